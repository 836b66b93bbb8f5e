// A connection record ready to log in to a loopback test server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cyt.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace logintest {

// Gives a test an initialised library, an environment and a connection whose first server entry
// holds the user and password. A test calls serve() to start a loopback server and point that
// entry at it, runs the login code, then reads the outcome through codes() and first_text().
class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zql_init(), 0);
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    ASSERT_EQ(zql_alloc_env_inner(&env_), 0);
    ASSERT_EQ(zql_alloc_con_inner(env_, &con_), 0);
    zql_alloc_con_svr_info(con_);
    set_user("SYSDBA", "secret123");
  }
  void TearDown() override {
    // The server stops first, then ports, connection and environment go in that order, since each
    // is reached through the next. The null checks cover a SetUp that stopped halfway.
    srv_.reset();
    if (con_) {
      zql_free_con_svr_ports(con_);
      zql_free_con_inner(con_);
    }
    if (env_) zql_free_env_inner(env_);
    cyt_sys_destroy(nullptr);
    zql_deinit();
  }
  void set_user(const char *u, const char *p) {
    snprintf(con_->svr_info[0].user, sizeof con_->svr_info[0].user, "%s", u);
    snprintf(con_->svr_info[0].password, sizeof con_->svr_info[0].password, "%s", p);
  }
  zqltestsrv::server &serve(zqltestsrv::config c = {}) {
    // Assigning here destroys the server of an earlier call, so a reference returned before is no
    // longer valid.
    srv_ = std::make_unique<zqltestsrv::server>(std::move(c));
    EXPECT_TRUE(srv_->start());
    con_svr_info *s = &con_->svr_info[0];
    snprintf(s->host, sizeof s->host, "%s", srv_->host().c_str());
    s->svr_port = srv_->port();
    if (srv_->cfg().where == zqltestsrv::listen_on::unix_socket) con_->svc_conf.protocol_type = 4;
    return *srv_;
  }
  // Codes of the connection's diagnostic records, in order.
  std::vector<sdint4> codes() const {
    std::vector<sdint4> v;
    // Records count from 1, and a null record ends the list.
    for (sdint4 i = 1;; i++) {
      diag_rec *r = zql_get_diag_nth_rec(&con_->diag, i);
      if (!r) break;
      v.push_back(r->code);
    }
    return v;
  }
  std::string first_text() const {
    diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
    // A message length of zero or less means the text is measured up to its terminator.
    return r && r->msg ? std::string(r->msg, r->msg_len > 0 ? r->msg_len : strlen(r->msg)) : "";
  }
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  std::unique_ptr<zqltestsrv::server> srv_;
};

inline std::vector<udbyte> bytes_of(const udbyte *p, size_t n) { return {p, p + n}; }

}  // namespace logintest
