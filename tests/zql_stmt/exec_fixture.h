// A statement on a connection without a server, with parameters described
// as a prepare reply leaves them and bound as an application binds them,
// for the execute-request tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "os/os_mem.h"
#include "tests/support/hex.h"
#include "tests/support/msgbuf_fixture.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_exec_req.h"

namespace exectest {

using testsupport::FailAfter;
using Buf = testsupport::MsgBuf;
using testsupport::message;

inline std::string body_hex(msgbuf *b) {
  auto m = message(b);
  return testsupport::hex(m.data() + MSG_HEAD_SIZE, m.size() - MSG_HEAD_SIZE);
}
inline std::string head_hex(msgbuf *b) { return testsupport::hex(message(b).data(), 64); }
inline std::string h(std::string_view s) { return testsupport::hex(testsupport::from_hex(s)); }

class ExecReq : public ::testing::Test {
 protected:
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  Buf buf;

  void SetUp() override {
    zql_param_set_runs(1);
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
    con->svr_info[0].svr_version_no = 0x7010600;
    con->login.protocol_level = 15;
    con->cnvt_info.local_code = con->cnvt_info.server_code = PG_UTF8;
    con->attr.autocommit = 1;
    st->svr_stmt_id = 0x11;
  }
  void TearDown() override {
    zql_param_set_runs(1);
    zql_free_stmt_inner(st, 0);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }

  // Parameter k described with type t (SQL type sql) and bound with c_type:
  // column-wise arrays, len the indicator/length array (may be null).
  ad_rec *bind(udint4 k, sdint4 c_type, dtype t, sdint2 sql, void *data, slength buf_len,
               slength *len) {
    if (zql_get_desc_count(st->desc.ipd) < k) {
      EXPECT_EQ(zql_set_desc_count(st->desc.ipd, k), EC_ZQL_SUCCESS);
    }
    if (zql_get_desc_count(st->desc.cur_apd) < k) {
      EXPECT_EQ(zql_set_desc_count(st->desc.cur_apd, k), EC_ZQL_SUCCESS);
    }
    ipd_rec *ip = zql_desc_ipd_rec(st->desc.ipd, k);
    ip->described = 1;
    ip->bind_param_type = 1;
    ip->col.desc_state = 1;
    ip->col.type = t;
    ip->type.concise_type = sql;
    ad_rec *a = zql_desc_ad_rec(st->desc.cur_apd, k);
    a->bound = 1;
    a->type.concise_type = static_cast<sdint2>(c_type);
    a->data_ptr = data;
    a->type.octet_length = buf_len;
    a->ind_ptr = a->oct_len_ptr = len;
    return a;
  }
  ipd_rec *ipd(udint4 k) { return zql_desc_ipd_rec(st->desc.ipd, k); }
  void rows(udint8 n) { st->desc.cur_apd->hdr.array_size = n; }

  // Builds the whole execute message: the loop's result, then final's.
  sdint4 build(sdint4 *final_out = nullptr) {
    sdint4 r = zql_req_exec(st, buf.get(), 0);
    sdint4 f = r == 0 || r == 1 ? zql_req_exec_final(st, buf.get()) : -99;
    if (final_out) *final_out = f;
    return r;
  }
  // The first diagnostic: code, column, row.
  std::vector<sdint8> first_diag() {
    diag_rec *d = zql_get_diag_nth_rec(&st->diag, 1);
    if (d == nullptr) return {};
    return {d->code, d->column, d->row};
  }
};

}  // namespace exectest
