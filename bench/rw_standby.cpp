// A read routed to the standby of a read/write-separated connection against
// the same read on a primary alone. Three in-process loopback test servers
// in engine mode on one SQLite file: a read-only standby, a primary whose
// login reply names it (the separated session, RW_PERCENT 0: every read goes
// to the standby) and a primary without a standby (the plain session). One
// call is zql_exec_direct of a one-row SELECT, its row fetched and the
// cursor closed. BM_RwStandby_paired times one call of each session in
// every iteration, back to back, the order turning each iteration, and
// reports both times (real and the client thread's CPU) and their ratios
// as counters, with the share of the separated session's statement
// requests that reached the standby.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/zql.h"

namespace {

sdbyte *S(const char *s) { return (sdbyte *)s; }

constexpr int kRows = 1000;

std::string query(int id) {
  return "SELECT name, price FROM item WHERE id = " + std::to_string(id);
}

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::unique_ptr<zqltestsrv::server> engine_server(const std::string &db, bool read_only,
                                                  const zqltestsrv::server *standby) {
  zqltestsrv::config c;
  c.engine = true;
  c.db_path = db;
  c.idle_stop_ms = 600000;
  if (read_only) {
    c.read_only = true;
    c.svr_mode = 2;
  }
  if (standby != nullptr) {
    c.standby_host = standby->host();
    c.standby_port = standby->port();
  }
  auto s = std::make_unique<zqltestsrv::server>(c);
  if (!s->start()) s.reset();
  return s;
}

struct Session {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::string err;

  explicit Session(const zqltestsrv::server &srv) {
    const std::string at = srv.host() + ":" + std::to_string(srv.port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      err = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
  }
  ~Session() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
  bool call(const std::string &sql) {
    if (zql_exec_direct(st, S(sql.c_str())) != 0) return false;
    ulength n = 0;
    const bool ok = zql_fetch(st, &n) == 0 && n == 1;
    zql_close_cursor(st);
    return ok;
  }
};

size_t statement_requests(zqltestsrv::server &s) { return s.count(CMD_PREPARE); }

void BM_RwStandby_paired(benchmark::State &state) {
  char dir[] = "/tmp/zql_rw_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string db = std::string(dir) + "/rw.db";
  // The service file of the library's first start: every read to the standby.
  std::ofstream(std::string(dir) + "/kx_svc.conf") << "RW_PERCENT = 0\n";
  setenv("KX_SVC_PATH", dir, 1);
  conf_set_sys_dir(dir);
  {
    auto standby = engine_server(db, true, nullptr);
    auto primary = standby ? engine_server(db, false, standby.get()) : nullptr;
    auto alone = engine_server(db, false, nullptr);
    if (!standby || !primary || !alone) {
      state.SkipWithError("a server did not start");
      return;
    }
    Session rw(*primary), plain(*alone);
    if (!rw.err.empty() || !plain.err.empty()) {
      state.SkipWithError((rw.err + plain.err).c_str());
      return;
    }
    if (zql_exec_direct(plain.st, S("CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(20), "
                                    "price DEC(10,2))")) != 0 ||
        zql_exec_direct(plain.st,
                        S("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 1000) INSERT INTO item SELECT i, 'name' || i, i * 0.5 "
                          "FROM n")) != 0) {
      state.SkipWithError("the table could not be made");
      return;
    }
    const size_t sb0 = statement_requests(*standby), pr0 = statement_requests(*primary);
    using clock = std::chrono::steady_clock;
    double t[2] = {0, 0}, cpu[2] = {0, 0};
    int k = 0;
    for (auto _ : state) {
      const std::string sql = query(1 + k % kRows);
      bool ok = true;
      for (int turn = 0; turn < 2; turn++) {
        const int side = turn == (k & 1) ? 0 : 1;  // 0 separated, 1 plain
        Session &s = side == 0 ? rw : plain;
        const auto t0 = clock::now();
        const double c0 = thread_cpu();
        ok = s.call(sql) && ok;
        cpu[side] += thread_cpu() - c0;
        t[side] += std::chrono::duration<double>(clock::now() - t0).count();
      }
      if (!ok) {
        state.SkipWithError("a call failed");
        break;
      }
      k++;
    }
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["standby_us"] = t[0] / n * 1e6;
    state.counters["primary_us"] = t[1] / n * 1e6;
    state.counters["standby_over_primary"] = t[1] > 0 ? t[0] / t[1] : 0;
    state.counters["standby_cpu_us"] = cpu[0] / n * 1e6;
    state.counters["primary_cpu_us"] = cpu[1] / n * 1e6;
    state.counters["cpu_standby_over_primary"] = cpu[1] > 0 ? cpu[0] / cpu[1] : 0;
    const double sb = double(statement_requests(*standby) - sb0);
    const double pr = double(statement_requests(*primary) - pr0);
    state.counters["standby_share"] = sb + pr > 0 ? sb / (sb + pr) : 0;
  }
  unlink(db.c_str());
  for (const char *ext : {"-wal", "-shm"}) unlink((db + ext).c_str());
  unlink((std::string(dir) + "/kx_svc.conf").c_str());
  rmdir(dir);
}
BENCHMARK(BM_RwStandby_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
