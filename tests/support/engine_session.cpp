/*
 * Builds one client session on a test server and takes it down layer by layer. SetUp brings the
 * library's init count to zero and points its system directory at the fixture's own; serve() then
 * starts the server and hands its port to connect(), which makes the handles from environment to
 * statement. TearDown goes the other way: handles, hooks, library, server, and last the
 * environment variable.
 */
#include "tests/support/engine_session.h"

#include "tests/support/session.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"

namespace testsupport {

void EngineSession::SetUp() {
  ASSERT_TRUE(dir_.ok());
  while (zql_init_count() > 0) zql_deinit();
  svc_ = std::make_unique<EnvGuard>("KX_SVC_PATH", dir_.path);
  conf_set_sys_dir(dir_.c_str());
  real_login_slots();
}

void EngineSession::TearDown() {
  release();
  free_handles();
  zql_exch_hooks_reset();
  while (zql_init_count() > 0) zql_deinit();
  conf_set_sys_dir(nullptr);
  stop_server();
  svc_.reset();
}

void EngineSession::free_handles() {
  // Children go before their parents. Null handles are skipped, so this also works after a
  // connect() that failed halfway, and when called twice.
  if (st_) zql_free_handle(DSQL_HANDLE_STMT, st_);
  if (con_) {
    zql_logout(con_);
    zql_free_handle(DSQL_HANDLE_DBC, con_);
  }
  if (env_) zql_free_handle(DSQL_HANDLE_ENV, env_);
  st_ = nullptr;
  con_ = nullptr;
  env_ = nullptr;
}

void EngineSession::serve(zqltestsrv::config c) {
  c.engine = true;
  c.db_path = db_path();
  srv_ = std::make_unique<zqltestsrv::server>(c);
  ASSERT_TRUE(srv_->start()) << srv_->start_error();
  connect(srv_->host() + ":" + std::to_string(srv_->port()));
}

void EngineSession::connect(const std::string &at) {
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env_), 0);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&con_), 0);
  ASSERT_EQ(zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                      (const sdbyte *)"secret123"),
            0);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&st_), 0);
}

std::string EngineSession::first(void *h, sdint2 type) {
  sdint4 code = 0;
  sdbyte msg[512] = {0};
  sdint2 len = 0;
  if (zql_get_diag_rec(type, h, 1, &code, msg, sizeof msg, &len) != 0) return "none";
  return std::to_string(code) + " " + (const char *)msg;
}

}  // namespace testsupport
