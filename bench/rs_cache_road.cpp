// A SELECT of 20 rows (INT, VARCHAR(20), DOUBLE) served from the client's
// result-set cache, against the same SELECT through the test server over
// loopback TCP (engine mode on an in-memory SQLite database). Each call is
// the execution, a fetch of every row into bound columns and the close.
// The two sessions share one process and one server; the second has its
// cache turned off. BM_Paired makes a batch of each kind in every iteration
// (in turns) and reports both times and server / cached as "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "tools/testsrv/testsrv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr const char *kQuery = "SELECT id, name, price FROM item ORDER BY id";
constexpr int kRows = 20;

sdbyte *S(const char *s) { return (sdbyte *)s; }

struct Session {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  sdint4 id = 0;
  char name[24] = {};
  double price = 0;
  slength ind[3] = {};
  bool login(const std::string &at) {
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) return false;
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    return zql_bind_col(st, 1, RAZA_C_SLONG, &id, sizeof id, &ind[0]) == 0 &&
           zql_bind_col(st, 2, RAZA_C_CHAR, name, sizeof name, &ind[1]) == 0 &&
           zql_bind_col(st, 3, RAZA_C_DOUBLE, &price, sizeof price, &ind[2]) == 0;
  }
  // One execution with all its rows: the rows fetched, or -1.
  int query() {
    if (zql_exec_direct(st, S(kQuery)) != 0) return -1;
    int n = 0;
    ulength got = 0;
    while (zql_fetch(st, &got) == 0) n++;
    zql_close_cursor(st);
    return n;
  }
  ~Session() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
};

struct Fixture {
  std::string dir;
  std::unique_ptr<zqltestsrv::server> srv;
  Session cached, direct;
  std::string err;
  Fixture() {
    // The process reads its service file once, at the first handle.
    char tmpl[] = "/tmp/zql_bench_rscache_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      err = "no temporary directory";
      return;
    }
    dir = tmpl;
    std::ofstream(dir + "/kx_svc.conf") << "ENABLE_RS_CACHE = 1\nRS_REFRESH_FREQ = 3600\n";
    setenv("KX_SVC_PATH", dir.c_str(), 1);
    zqltestsrv::config c;
    c.engine = true;
    c.rs_cache = true;
    c.idle_stop_ms = 600000;
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) {
      err = srv->start_error();
      return;
    }
    const std::string at = srv->host() + ":" + std::to_string(srv->port());
    if (!cached.login(at) || !direct.login(at)) {
      err = "login failed";
      return;
    }
    direct.con->svc_conf.enable_rs_cache = 0;
    std::string fill = "INSERT INTO item VALUES ";
    for (int i = 1; i <= kRows; i++)
      fill += "(" + std::to_string(i) + ", 'item " + std::to_string(i) + "', " + std::to_string(i) +
              ".25)" + (i < kRows ? ", " : "");
    if (zql_exec_direct(direct.st,
                        S("CREATE TABLE item(id INT, name VARCHAR(20), price DOUBLE)")) != 0 ||
        zql_exec_direct(direct.st, S(fill.c_str())) != 0 || cached.query() != kRows ||
        cached.query() != kRows || direct.query() != kRows)
      err = "set-up queries failed";
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_Cached(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.err.empty()) return state.SkipWithError(f.err.c_str());
  const size_t before = f.srv->requests().size();
  for (auto _ : state)
    if (f.cached.query() != kRows) return state.SkipWithError("cached query failed");
  state.counters["requests"] = double(f.srv->requests().size() - before);
}

void BM_Server(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.err.empty()) return state.SkipWithError(f.err.c_str());
  for (auto _ : state)
    if (f.direct.query() != kRows) return state.SkipWithError("query failed");
}

void BM_Paired(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.err.empty()) return state.SkipWithError(f.err.c_str());
  using clock = std::chrono::steady_clock;
  constexpr int kBatch = 16;
  double t_cached = 0, t_server = 0;
  size_t calls = 0;
  bool cached_first = true;
  auto batch = [](Session &s) {
    auto t0 = clock::now();
    for (int k = 0; k < kBatch; k++) s.query();
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
  };
  for (auto _ : state) {
    if (cached_first) {
      t_cached += batch(f.cached);
      t_server += batch(f.direct);
    } else {
      t_server += batch(f.direct);
      t_cached += batch(f.cached);
    }
    cached_first = !cached_first;
    calls += kBatch;
  }
  state.counters["cached_ns"] = t_cached / double(calls);
  state.counters["server_ns"] = t_server / double(calls);
  state.counters["ratio"] = t_cached > 0 ? t_server / t_cached : 0;
}

BENCHMARK(BM_Cached);
BENCHMARK(BM_Server);
BENCHMARK(BM_Paired);

}  // namespace
