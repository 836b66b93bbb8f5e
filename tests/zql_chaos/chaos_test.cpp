// Fail-over under fire, through the exported calls only: two test servers
// (child processes) on one SQLite file, a service listing both, automatic
// reconnection on. A client thread inserts one row per transaction and
// commits; the test's own thread kills the server the client is on, by
// pid, twenty times at random moments, and starts it again each time.
// Afterwards the file is read directly: every row whose commit succeeded
// is there exactly once, nothing else is, and the calls that failed are
// only those the fail-over has to fail.
//
// A restarted child listens on a new port while the client's address list
// is fixed at login, so each server sits behind a relay of this test
// whose address stays: the relay forwards to the current child and closes
// the client's side as soon as the child's side ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/relay.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using clk = std::chrono::steady_clock;

long ms_since(clk::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count());
}

// A fixed loopback address in front of a child server that changes ports.
using testsupport::Relay;

// key -> number of rows holding it.
std::map<int, int> rows_per_key(const std::string &db) {
  std::map<int, int> out;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT k, count(*) FROM t GROUP BY k", -1, &q, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW)
        out[sqlite3_column_int(q, 0)] = sqlite3_column_int(q, 1);
    } else {
      ADD_FAILURE() << sqlite3_errmsg(h);
    }
    sqlite3_finalize(q);
  } else {
    ADD_FAILURE() << "cannot open " << db;
  }
  sqlite3_close(h);
  return out;
}

sdint4 first_code(sdint2 type, dhandle h, std::string *text = nullptr) {
  sdint4 code = 0;
  sdbyte msg[512] = {0};
  sdint2 len = 0;
  if (zql_get_diag_rec(type, h, 1, &code, msg, sizeof msg, &len) != 0) return 0;
  if (text) *text = reinterpret_cast<const char *>(msg);
  return code;
}

// What one call of the client gave.
struct Outcome {
  sdint4 rc = 0;
  sdint4 code = 0;  // the first diagnostic record's, when rc < 0
  std::string text;
};

// One key's round: its insert, the liveness check made on some rounds,
// and the commit (or the rollback after a failed insert).
struct Round {
  int key = 0;
  Outcome insert, alive, end;
  bool checked_alive = false, committed_tried = false;
};

constexpr int kKills = 20;
constexpr long kCallLimitMs = 15000;  // one call past this counts as a hang

TEST(Chaos, PrimaryKilledTwentyTimesDuringInsertsAndCommits) {
  testsupport::TempDir dir("chaos");
  ASSERT_TRUE(dir.ok());
  while (zql_init_count() > 0) zql_deinit();  // the service file is read at the first start
  testsupport::EnvGuard svc("KX_SVC_PATH", dir.path);
  conf_set_sys_dir(dir.c_str());
  testsupport::real_login_slots();
  const std::string db = dir / "chaos.db";

  std::unique_ptr<testsupport::ProcessServer> srv[2];
  Relay relay[2];
  for (int i = 0; i < 2; i++) {
    srv[i] = std::make_unique<testsupport::ProcessServer>(db, std::vector<std::string>{}, 30000);
    ASSERT_TRUE(relay[i].ok());
    ASSERT_TRUE(srv[i]->start()) << srv[i]->error();
    relay[i].target(srv[i]->port());
  }
  ASSERT_TRUE(testsupport::write_file(
      dir / "kx_svc.conf",
      "AUTO_RECONNECT = 1\nSWITCH_TIME = 40\nSWITCH_INTERVAL = 50\n" +
          testsupport::service_line("CHAOS", {relay[0].addr(), relay[1].addr()})));

  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env), 0);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con), 0);
  // Transactions that commit ends, one row each.
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_AUTOCOMMIT, (dpointer)0, 0), 0);
  // Every exchange bounded: a server that stops answering is a lost one.
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_CONNECTION_TIMEOUT, (dpointer)3000, 0), 0);
  ASSERT_EQ(zql_login(con, (const sdbyte *)"CHAOS", (const sdbyte *)"SYSDBA",
                      (const sdbyte *)"secret123"),
            0)
      << first_code(DSQL_HANDLE_DBC, con);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"CREATE TABLE t(k INT NOT NULL, note INT)"), 0);
  ASSERT_EQ(zql_commit(con), 0);
  ASSERT_EQ(zql_prepare(st, (sdbyte *)"INSERT INTO t(k, note) VALUES (?, 7)"), 0);
  sdint4 key = 0;
  slength key_len = 4;
  ASSERT_EQ(
      zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &key, 4, &key_len), 0);
  const udint8 gen0 = con->login_gen;

  // The client: rounds until told to stop. call_start is when the call in
  // progress began (0: none), for the hang check of the test's thread.
  std::vector<Round> rounds;
  std::atomic<bool> stop{false}, done{false};
  std::atomic<long> call_start{0}, rounds_done{0};
  const auto t0 = clk::now();
  std::atomic<const char *> call_name{""};
  auto timed = [&](const char *name, auto f) {
    call_name = name;
    call_start = ms_since(t0) + 1;
    auto r = f();
    call_start = 0;
    return r;
  };
  std::thread client([&] {
    for (int k = 1; !stop; k++) {
      Round r;
      r.key = key = k;
      r.insert.rc = timed("zql_exec", [&] { return zql_exec(st); });
      if (r.insert.rc < 0) r.insert.code = first_code(DSQL_HANDLE_STMT, st, &r.insert.text);
      if (r.insert.rc >= 0 && k % 3 == 0) {
        r.checked_alive = true;
        r.alive.rc = timed("zql_con_is_active", [&] { return zql_con_is_active(con); });
      }
      r.committed_tried = r.insert.rc >= 0;
      r.end.rc = r.committed_tried ? timed("zql_commit", [&] { return zql_commit(con); })
                                   : timed("zql_rollback", [&] { return zql_rollback(con); });
      if (r.end.rc < 0) r.end.code = first_code(DSQL_HANDLE_DBC, con, &r.end.text);
      rounds.push_back(r);
      rounds_done++;
    }
    done = true;
  });
  // A failed assertion below leaves early: the client is stopped first.
  struct joiner {
    std::thread &t;
    std::atomic<bool> &stop, &done;
    ~joiner() {
      stop = true;
      for (int i = 0; i < kCallLimitMs / 10 && !done; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        fprintf(stderr, "FAILED: the client did not stop\n");
        std::_Exit(1);
      }
      if (t.joinable()) t.join();
    }
  } join_client{client, stop, done};

  // A call that runs past the limit fails the run here rather than
  // stalling it: the client thread cannot be stopped, so the process ends.
  auto watch = [&] {
    const long s = call_start;
    if (s != 0 && ms_since(t0) - (s - 1) > kCallLimitMs) {
      fprintf(stderr, "FAILED: %s did not return within %ld ms\n", call_name.load(), kCallLimitMs);
      fflush(stderr);
      std::_Exit(1);
    }
  };
  auto wait_until = [&](auto cond, long ms) {
    const auto until = clk::now() + std::chrono::milliseconds(ms);
    while (!cond() && clk::now() < until) {
      watch();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  };

  std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(time(nullptr)));
  std::uniform_int_distribution<int> pause(30, 150);
  std::vector<pid_t> killed;
  for (int n = 0; n < kKills; n++) {
    // The server the session is on: the one whose relay carries it.
    int on = -1;
    ASSERT_TRUE(wait_until(
        [&] {
          on = relay[0].live() > 0 ? 0 : relay[1].live() > 0 ? 1 : -1;
          return on >= 0 || done;
        },
        kCallLimitMs))
        << "no session on either server before kill " << n + 1;
    ASSERT_GE(on, 0) << "the client stopped before kill " << n + 1;
    const long before = rounds_done;
    wait_until([] { return false; }, pause(rng));
    // Some rounds went through since the session came back.
    ASSERT_TRUE(wait_until([&] { return rounds_done > before || done; }, kCallLimitMs));
    killed.push_back(srv[on]->pid());
    srv[on]->kill();
    ASSERT_TRUE(srv[on]->start()) << srv[on]->error();
    relay[on].target(srv[on]->port());
  }
  // The client goes on after the last switch.
  const long after = rounds_done;
  ASSERT_TRUE(wait_until([&] { return rounds_done > after + 20 || done; }, kCallLimitMs));
  stop = true;
  ASSERT_TRUE(wait_until([&] { return done.load(); }, kCallLimitMs));
  client.join();
  const long total_ms = ms_since(t0);

  EXPECT_GE(con->login_gen - gen0, static_cast<udint8>(kKills)) << "switches";
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, st), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DBC, con), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_ENV, env), 0);
  for (auto &s : srv) s->kill();
  EXPECT_EQ(killed.size(), static_cast<size_t>(kKills));
  EXPECT_EQ(std::set<pid_t>(killed.begin(), killed.end()).size(), killed.size());

  // The file against what the client saw.
  const std::map<int, int> file = rows_per_key(db);
  std::map<std::string, int> failures;  // "call code" -> count
  int committed = 0, unknown = 0;
  for (const Round &r : rounds) {
    const auto it = file.find(r.key);
    const int n = it == file.end() ? 0 : it->second;
    if (r.insert.rc < 0) {
      failures["insert " + std::to_string(r.insert.code)]++;
      // An insert that failed left nothing behind: its transaction died
      // with the server or was rolled back.
      EXPECT_EQ(n, 0) << "key " << r.key << ": " << r.insert.text;
      EXPECT_EQ(r.end.rc, 0) << "rollback after key " << r.key << ": " << r.end.text;
      continue;
    }
    if (r.checked_alive) {
      EXPECT_EQ(r.alive.rc, 1) << "liveness at key " << r.key;
    }
    if (r.end.rc == 0 || r.end.rc == 1) {
      committed++;
      EXPECT_EQ(n, 1) << "key " << r.key << " committed";
    } else {
      failures["commit " + std::to_string(r.end.code)]++;
      if (r.end.text.find("transaction was lost") != std::string::npos) {
        // Known not to have committed: the work died with its server.
        EXPECT_EQ(n, 0) << "key " << r.key << ": " << r.end.text;
      } else {
        // A commit whose reply was lost may have been carried out.
        unknown++;
        EXPECT_LE(n, 1) << "key " << r.key << ": " << r.end.text;
      }
    }
  }
  for (const auto &kv : file) {
    EXPECT_GE(kv.first, 1) << "a row never inserted";
    EXPECT_LE(kv.first, static_cast<int>(rounds.size())) << "a row never inserted";
    EXPECT_EQ(kv.second <= 1, true) << "key " << kv.first << " " << kv.second << " times";
  }
  // Only the switch's own code, and at most one failed call per kill.
  int failed = 0;
  for (const auto &kv : failures) {
    failed += kv.second;
    EXPECT_TRUE(kv.first == "insert -70019" || kv.first == "commit -70019") << kv.first;
  }
  EXPECT_LE(failed, kKills);
  EXPECT_GT(committed, 2 * kKills);
  EXPECT_LT(total_ms, 40000);
  printf(
      "chaos: %zu rounds, %d committed, %d commits of unknown outcome, %d failed calls, %ld ms\n",
      rounds.size(), committed, unknown, failed, total_ms);
  for (const auto &kv : failures) printf("  %s: %d\n", kv.first.c_str(), kv.second);

  while (zql_init_count() > 0) zql_deinit();
  conf_set_sys_dir(nullptr);
}

// With autocommit the server commits an insert before it answers: when
// the server dies before the answer arrives, the insert must not be sent
// again to the other server. Both servers hold every execute reply back
// for a while; the one the session is on is killed meanwhile.
TEST(Chaos, InsertWhoseReplyWasLostIsNotAppliedTwice) {
  testsupport::TempDir dir("chaos1");
  ASSERT_TRUE(dir.ok());
  while (zql_init_count() > 0) zql_deinit();
  testsupport::EnvGuard svc("KX_SVC_PATH", dir.path);
  conf_set_sys_dir(dir.c_str());
  testsupport::real_login_slots();
  const std::string db = dir / "once.db";
  const std::vector<std::string> slow = {"--slow", std::to_string(CMD_EXECUTE2), "800"};
  testsupport::ProcessServer a(db, slow), b(db, slow);
  ASSERT_TRUE(a.start()) << a.error();
  ASSERT_TRUE(b.start()) << b.error();
  ASSERT_TRUE(testsupport::write_file(
      dir / "kx_svc.conf", "AUTO_RECONNECT = 1\nSWITCH_TIME = 10\nSWITCH_INTERVAL = 50\n" +
                               testsupport::service_line("ONCE", {a.addr(), b.addr()})));
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env), 0);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con), 0);
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_CONNECTION_TIMEOUT, (dpointer)5000, 0), 0);
  ASSERT_EQ(
      zql_login(con, (const sdbyte *)"ONCE", (const sdbyte *)"SYSDBA", (const sdbyte *)"secret123"),
      0);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"CREATE TABLE t(k INT NOT NULL, note INT)"), 0);
  ASSERT_EQ(zql_prepare(st, (sdbyte *)"INSERT INTO t(k, note) VALUES (?, 7)"), 0);
  sdint4 key = 1;
  slength key_len = 4;
  ASSERT_EQ(
      zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &key, 4, &key_len), 0);
  testsupport::ProcessServer &on = con->svr_info[0].svr_port == a.port() ? a : b;
  const udint8 gen = con->login_gen;

  Outcome first;
  std::atomic<bool> done{false};
  std::thread client([&] {
    first.rc = zql_exec(st);
    if (first.rc < 0) first.code = first_code(DSQL_HANDLE_STMT, st, &first.text);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // executed, not answered
  on.kill();
  for (int i = 0; i < kCallLimitMs / 10 && !done; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    fprintf(stderr, "FAILED: zql_exec did not return within %ld ms\n", kCallLimitMs);
    std::_Exit(1);
  }
  client.join();
  EXPECT_EQ(first.rc, -1);
  EXPECT_EQ(first.code, -70019);
  EXPECT_NE(first.text.find("outcome of the request is unknown"), std::string::npos) << first.text;
  EXPECT_EQ(con->login_gen, gen + 1);
  // The statement was prepared again on the other server and runs there.
  key = 2;
  EXPECT_EQ(zql_exec(st), 0);
  EXPECT_EQ(rows_per_key(db), (std::map<int, int>{{1, 1}, {2, 1}}));

  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, st), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DBC, con), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_ENV, env), 0);
  while (zql_init_count() > 0) zql_deinit();
  conf_set_sys_dir(nullptr);
}

}  // namespace
