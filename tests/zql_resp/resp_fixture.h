// Handles and replies for the reply tests: a connection and a statement
// record without a server, and a little-endian reply builder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pub/mout.h"
#include "tests/support/reply.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/zql_handles.h"

namespace resptest {

using testsupport::Bytes;
// A reply: the 64-byte head, then whatever is appended; done() writes the
// body length.
using testsupport::Reply;

class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = (dhcon *)calloc(1, sizeof(dhcon));
    stmt_ = (dhstmt *)calloc(1, sizeof(dhstmt));
    buf_ = (msgbuf *)calloc(1, sizeof(msgbuf));
    zql_init_diag(&con_->diag, 2, con_);
    zql_init_diag(&stmt_->diag, 3, stmt_);
    stmt_->con = con_;
    ASSERT_EQ(zql_stmt_desc_init(stmt_), 0);
    con_->svc_conf.msg_validate = 1;
    con_->cnvt_info.local_code = PG_UTF8;
    con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.lang_id = 1;
    con_->route.resp_level = 20;
    msgbuf_init(buf_, MSGBUF_KIND_EMBEDDED);
    buf_->server = 0;
    buf_->stmt = stmt_;
  }
  void TearDown() override {
    buf_->reply = nullptr;  // the test owns the reply bytes
    buf_->reply_len = 0;
    zql_deinit_msgbuf(buf_);
    zql_deinit_diag(&stmt_->diag);
    zql_deinit_diag(&con_->diag);
    free(buf_);
    zql_stmt_desc_free(stmt_);
    free(stmt_);
    free(con_);
  }
  // Points the buffer at a copy of the reply.
  msgbuf *put(const Bytes &r) {
    reply_ = r;
    buf_->reply = reply_.data();
    buf_->reply_len = (udint4)reply_.size();
    return buf_;
  }
  // The request head's byte at an offset (request command fields).
  void req_byte(size_t off, udbyte v) {
    if (buf_->first_chunk.used < off + 1) buf_->first_chunk.used = (udint4)off + 1;
    buf_->first_chunk.data[off] = v;
  }
  static std::string msg(const diag_area &a, int n) {
    diag_rec *r = zql_get_diag_nth_rec(&a, n);
    return r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : std::string();
  }
  static sdint4 code(const diag_area &a, int n) {
    diag_rec *r = zql_get_diag_nth_rec(&a, n);
    return r ? r->code : 0;
  }
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  msgbuf *buf_ = nullptr;
  Bytes reply_;
};

}  // namespace resptest
