// A login and statements through the call interface over reliable UDP and
// over IPC, against the loopback test server's engine.
#include "support/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "comm/comm_rudp.h"
#include "support/env.h"
#include "support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

#define T(s) (sdbyte *)(s)

// Logs in by a per-connection service file naming the protocol, runs a
// statement and reads its row, logs out.
void session_over(int protocol, zqltestsrv::server &srv, const testsupport::TempDir &dir) {
  std::ofstream(dir / "kx_svc.conf")
      << "OVER = (127.0.0.1:" << (protocol == 1 ? srv.udp_port() : srv.port())
      << ")\n[OVER]\nPROTOCOL_TYPE = " << protocol << "\n";
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  snprintf(con->addr.cfg_dir, sizeof con->addr.cfg_dir, "%s", dir.c_str());
  ASSERT_EQ(zql_login(con, T("OVER"), T("SYSDBA"), T("secret123")), 0);
  EXPECT_EQ(con->svr_info[0].port->vio.type,
            static_cast<udint4>(protocol == 1 ? VIO_TYPE_UDP : VIO_TYPE_IPC));
  dhstmt *stmt = nullptr;
  ASSERT_EQ(zql_alloc_stmt(con, &stmt), 0);
  EXPECT_EQ(zql_exec_direct(stmt, T("CREATE TABLE t (a INT, b VARCHAR(20))")), 0);
  EXPECT_EQ(zql_exec_direct(stmt, T("INSERT INTO t VALUES (42, 'over the wire')")), 0);
  ASSERT_EQ(zql_exec_direct(stmt, T("SELECT a, b FROM t")), 0);
  ulength rows = 0;
  ASSERT_EQ(zql_fetch(stmt, &rows), 0);
  sdint4 a = 0;
  char b[32] = "";
  slength ind = 0;
  EXPECT_EQ(zql_get_data(stmt, 1, RAZA_C_SLONG, &a, sizeof a, &ind), 0);
  EXPECT_EQ(zql_get_data(stmt, 2, RAZA_C_NCHAR, b, sizeof b, &ind), 0);
  EXPECT_EQ(a, 42);
  EXPECT_STREQ(b, "over the wire");
  zql_free_handle(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(zql_logout(con), 0);
  zql_free_handle(DSQL_HANDLE_DBC, con);
  zql_free_handle(DSQL_HANDLE_ENV, env);
}

TEST(TransportSessionTest, LoginAndStatements) {
  testsupport::real_login_slots();
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    testsupport::TempDir dir{"over"};
    testsupport::EnvGuard home{"KX_HOME", dir.path};
    zqltestsrv::config c;
    c.engine = true;
    c.udp = protocol == 1;
    c.ipc = protocol == 2;
    zqltestsrv::server srv{c};
    ASSERT_TRUE(srv.start()) << srv.start_error();
    session_over(protocol, srv, dir);
  }
}

// The liveness threads of this process (names are cut to 15 characters).
int liveness_threads() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    if (name == "vioudp_detect_t") n++;
  }
  return n;
}

// The first UDP login starts the liveness thread; the library's last
// shut-down ends it, and after a new start-up the next UDP login starts
// one again.
TEST(TransportSessionTest, ShutDownEndsTheLivenessThread) {
  testsupport::real_login_slots();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    testsupport::TempDir dir{"over"};
    testsupport::EnvGuard home{"KX_HOME", dir.path};
    zqltestsrv::config c;
    c.engine = true;
    c.udp = true;
    zqltestsrv::server srv{c};
    ASSERT_TRUE(srv.start()) << srv.start_error();
    session_over(1, srv, dir);
    EXPECT_EQ(liveness_threads(), 1);
    while (zql_init_count() > 0) zql_deinit();
    EXPECT_EQ(liveness_threads(), 0);
  }
}

}  // namespace
