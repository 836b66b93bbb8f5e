// Loading rows of (INT, VARCHAR(20), DOUBLE) into a table of the test
// server (engine mode, in memory): through the fast loader (the settings,
// row batches of 10,000 rows in the server's row form, a commit and the
// end of the load) against the array INSERT of a prepared statement (the
// rows bound as column-wise arrays, one execution). Every iteration loads
// the same rows both ways, back to back in alternating order, and empties
// the table between (untimed). The row batches are built inside the timed
// part: formatting the rows is the loading client's work. Counters: the
// wall time per row of each side and ratio = array INSERT / fast loader
// (above 1: the fast loader is faster); the client thread's CPU time per
// row of each side and cpu_ratio, the same quotient of those (the server
// runs in other threads). 1,000,000 rows; with a
// --benchmark_min_time argument below 1 s (the brief CI run) 20,000.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

size_t g_rows = 1000000;
constexpr size_t kBatch = 10000;
constexpr slength kName = 21;  // VARCHAR(20) and its terminator

sdbyte *S(const char *s) { return (sdbyte *)s; }

double thread_cpu_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}
udbyte *U(const char *s) { return (udbyte *)s; }

struct Rows {
  std::vector<sdint4> id;
  std::vector<slength> id_len;
  std::vector<char> name;
  std::vector<slength> name_len;
  std::vector<double> price;
  std::vector<slength> price_len;
  explicit Rows(size_t n)
      : id(n), id_len(n, 4), name(n * kName), name_len(n), price(n), price_len(n, 8) {
    for (size_t i = 0; i < n; i++) {
      id[i] = static_cast<sdint4>(i);
      name_len[i] = snprintf(&name[i * kName], kName, "name-%zu", i * 13);
      price[i] = static_cast<double>(i) / 4;
    }
  }
};

// Rows [from, from + n) in the test server's row form: per column a byte
// (0: a value), then an i64, a u16-counted text, a double.
void fill_batch(const Rows &r, size_t from, size_t n, std::vector<udbyte> &out) {
  out.resize(n * (1 + 8 + 1 + 2 + 20 + 1 + 8));
  udbyte *p = out.data();
  for (size_t i = from; i < from + n; i++) {
    *p++ = 0;
    kx_le_put_u64(p, static_cast<udint8>(static_cast<sdint8>(r.id[i])));
    p += 8;
    *p++ = 0;
    const udint2 l = static_cast<udint2>(r.name_len[i]);
    kx_le_put_u16(p, l);
    memcpy(p + 2, &r.name[i * kName], l);
    p += 2 + l;
    *p++ = 0;
    memcpy(p, &r.price[i], 8);
    p += 8;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

void BM_FldrLoad_vs_ArrayInsert(benchmark::State &state) {
  zqltestsrv::config c;
  c.engine = true;
  c.idle_stop_ms = 600000;
  zqltestsrv::server srv(c);
  if (!srv.start()) {
    state.SkipWithError(srv.start_error().c_str());
    return;
  }
  const std::string at = srv.host() + ":" + std::to_string(srv.port());
  const size_t rows = g_rows;
  Rows r(rows);
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr, *ddl = nullptr;
  ulength processed = 0;
  zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
  zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
  const char *failed = nullptr;
  if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
    failed = "login failed";
  } else {
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&ddl);
    if (zql_exec_direct(ddl, S("CREATE TABLE item(id INT, name VARCHAR(20), price DOUBLE)")) != 0 ||
        zql_prepare(st, S("INSERT INTO item(id, name, price) VALUES (?, ?, ?)")) != 0 ||
        zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, r.id.data(), 4,
                       r.id_len.data()) != 0 ||
        zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 20, 0, r.name.data(),
                       kName, r.name_len.data()) != 0 ||
        zql_bind_param(st, 3, RAZA_PARAM_INPUT, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, 0, r.price.data(), 8,
                       r.price_len.data()) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)rows, 0) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMS_PROCESSED_PTR, &processed, 0) != 0)
      failed = "table, prepare or binding failed";
  }
  std::vector<udbyte> batch;
  auto load = [&]() {
    zql_fldr_settings set = {};
    if (zql_fldr_set2(con, U("main"), U("item"), &set, U(""), 0, nullptr, nullptr, nullptr) != 0)
      return false;
    for (size_t from = 0; from < rows; from += kBatch) {
      const size_t n = rows - from < kBatch ? rows - from : kBatch;
      fill_batch(r, from, n, batch);
      if (zql_fldr_insert(con, static_cast<sdint4>(n), batch.data(),
                          static_cast<udint4>(batch.size())) != 0)
        return false;
    }
    sdint4 loaded = 0;
    udint4 len = 0;
    return zql_fldr_insert(con, -1, nullptr, 0) == 0 &&
           zql_fldr_clear(con, 0, &loaded, nullptr, 0, &len) == 0 &&
           loaded == static_cast<sdint4>(rows);
  };
  auto insert = [&]() { return zql_exec(st) == 0 && processed == rows; };
  using clock = std::chrono::steady_clock;
  double t_fldr = 0, t_ins = 0, cpu_fldr = 0, cpu_ins = 0;
  bool fldr_first = true;
  auto timed = [&](auto &&fn, double *acc) {
    const auto t0 = clock::now();
    const double c0 = thread_cpu_ns();
    const bool ok = fn();
    (acc == &t_fldr ? cpu_fldr : cpu_ins) += thread_cpu_ns() - c0;
    *acc += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    state.PauseTiming();
    const bool emptied = zql_exec_direct(ddl, S("DELETE FROM item")) == 0;
    state.ResumeTiming();
    return ok && emptied;
  };
  for (auto _ : state) {
    if (failed) break;
    bool ok;
    if (fldr_first)
      ok = timed(load, &t_fldr) && timed(insert, &t_ins);
    else
      ok = timed(insert, &t_ins) && timed(load, &t_fldr);
    fldr_first = !fldr_first;
    if (!ok) {
      failed = "a load or the array INSERT failed";
      break;
    }
  }
  if (failed) state.SkipWithError(failed);
  const double n = double(state.iterations()) * double(rows);
  state.counters["rows"] = double(rows);
  state.counters["fldr_ns_per_row"] = n > 0 ? t_fldr / n : 0;
  state.counters["insert_ns_per_row"] = n > 0 ? t_ins / n : 0;
  state.counters["ratio"] = t_fldr > 0 ? t_ins / t_fldr : 0;
  state.counters["fldr_cpu_ns_per_row"] = n > 0 ? cpu_fldr / n : 0;
  state.counters["insert_cpu_ns_per_row"] = n > 0 ? cpu_ins / n : 0;
  state.counters["cpu_ratio"] = cpu_fldr > 0 ? cpu_ins / cpu_fldr : 0;
  if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
  if (ddl) zql_free_handle(DSQL_HANDLE_STMT, ddl);
  zql_logout(con);
  zql_free_handle(DSQL_HANDLE_DBC, con);
  zql_free_handle(DSQL_HANDLE_ENV, env);
}
BENCHMARK(BM_FldrLoad_vs_ArrayInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // The brief run (a minimum time below a second) loads fewer rows.
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    const char *k = "--benchmark_min_time=";
    if (strncmp(a, k, strlen(k)) == 0 && atof(a + strlen(k)) < 1.0) g_rows = 20000;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
