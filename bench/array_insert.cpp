// 100,000 rows of (INT, VARCHAR(20), DOUBLE) inserted in one execution: zql
// binding them as column-wise arrays and executing a prepared INSERT
// against the test server in engine mode, against libpq's COPY FROM STDIN
// (text) of the same rows into a PostgreSQL 15 table. What counts is the
// client thread's CPU time per row: the servers run in other threads and
// processes. The PostgreSQL reference starts a throwaway cluster of its own
// (a temporary directory, a Unix socket there, no TCP) and is skipped with
// a message when the binaries or libpq are missing.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

#ifdef ZQL_BENCH_LIBPQ
#include <algorithm>
#include <charconv>

#include "bench/pg_cluster.h"
#endif

namespace {

constexpr size_t kRows = 100000;
constexpr slength kName = 21;  // VARCHAR(20) and its terminator

sdbyte *S(const char *s) { return (sdbyte *)s; }

double thread_cpu_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The rows both sides insert.
struct Rows {
  std::vector<sdint4> id = std::vector<sdint4>(kRows);
  std::vector<slength> id_len = std::vector<slength>(kRows, 4);
  std::vector<char> name = std::vector<char>(kRows * kName);
  std::vector<slength> name_len = std::vector<slength>(kRows, DSQL_NTS);
  std::vector<double> price = std::vector<double>(kRows);
  std::vector<slength> price_len = std::vector<slength>(kRows, 8);
  // nts: the texts' lengths are DSQL_NTS (terminated), else their byte counts.
  explicit Rows(bool nts = false) {
    for (size_t i = 0; i < kRows; i++) {
      id[i] = static_cast<sdint4>(i);
      const int n = snprintf(&name[i * kName], kName, "name-%zu", i * 13);
      if (!nts) name_len[i] = n;
      price[i] = static_cast<double>(i) / 4;
    }
  }
};

void report(benchmark::State &state, double cpu_ns) {
  const double rows = double(state.iterations()) * double(kRows);
  state.counters["client_cpu_ns_per_row"] = rows > 0 ? cpu_ns / rows : 0;
}

void BM_ArrayInsert_zql(benchmark::State &state) {
  zqltestsrv::config c;
  c.engine = true;
  c.idle_stop_ms = 600000;
  zqltestsrv::server srv(c);
  if (!srv.start()) {
    state.SkipWithError(srv.start_error().c_str());
    return;
  }
  const std::string at = srv.host() + ":" + std::to_string(srv.port());
  Rows r(state.range(0) != 0);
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
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)kRows, 0) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMS_PROCESSED_PTR, &processed, 0) != 0)
      failed = "table, prepare or binding failed";
  }
  double cpu = 0;
  for (auto _ : state) {
    if (failed) break;
    const double t0 = thread_cpu_ns();
    const DPRETURN rc = zql_exec(st);
    cpu += thread_cpu_ns() - t0;
    if (rc != 0 || processed != kRows) {
      failed = "the array INSERT failed";
      break;
    }
    state.PauseTiming();
    if (zql_exec_direct(ddl, S("DELETE FROM item")) != 0) failed = "DELETE failed";
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError(failed);
  report(state, cpu);
  if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
  if (ddl) zql_free_handle(DSQL_HANDLE_STMT, ddl);
  zql_logout(con);
  zql_free_handle(DSQL_HANDLE_DBC, con);
  zql_free_handle(DSQL_HANDLE_ENV, env);
}
// Argument 1: the texts terminated (DSQL_NTS) instead of counted.
BENCHMARK(BM_ArrayInsert_zql)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef ZQL_BENCH_LIBPQ

using zqlbench::Cluster;

// The rows as COPY's text form (std::to_chars: the shortest text that reads
// back as the same double), written into one buffer and sent in 64 KiB
// pieces: the formatting is the client's work as much as the sending.
// *format_ns: the formatting's share of the thread's CPU time.
bool copy_rows(PGconn *c, const Rows &r, std::vector<char> &text, double *format_ns) {
  PGresult *res = PQexec(c, "COPY item(id, name, price) FROM STDIN");
  const bool in = PQresultStatus(res) == PGRES_COPY_IN;
  PQclear(res);
  if (!in) return false;
  const double t0 = thread_cpu_ns();
  text.resize(kRows * 64);
  char *p = text.data();
  for (size_t i = 0; i < kRows; i++) {
    p = std::to_chars(p, p + 12, r.id[i]).ptr;
    *p++ = '\t';
    const char *nm = &r.name[i * kName];
    const size_t n = strlen(nm);
    memcpy(p, nm, n);
    p += n;
    *p++ = '\t';
    p = std::to_chars(p, p + 32, r.price[i]).ptr;
    *p++ = '\n';
  }
  const size_t len = static_cast<size_t>(p - text.data());
  *format_ns += thread_cpu_ns() - t0;
  for (size_t off = 0; off < len; off += 65536) {
    const size_t n = std::min<size_t>(65536, len - off);
    if (PQputCopyData(c, text.data() + off, static_cast<int>(n)) != 1) return false;
  }
  if (PQputCopyEnd(c, nullptr) != 1) return false;
  res = PQgetResult(c);
  const bool ok =
      PQresultStatus(res) == PGRES_COMMAND_OK && strcmp(PQcmdTuples(res), "100000") == 0;
  PQclear(res);
  while ((res = PQgetResult(c)) != nullptr) PQclear(res);
  return ok;
}

void BM_ArrayInsert_libpq_copy(benchmark::State &state) {
  Cluster &pg = Cluster::get();
  if (pg.conn() == nullptr || PQstatus(pg.conn()) != CONNECTION_OK) {
    state.SkipWithError(("PostgreSQL reference skipped: " + pg.why()).c_str());
    return;
  }
  static const bool table =
      pg.exec("CREATE TABLE item(id int, name varchar(20), price double precision)");
  if (!table) {
    state.SkipWithError(pg.why().c_str());
    return;
  }
  Rows r;
  std::vector<char> text;
  double cpu = 0, format = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ns();
    const bool ok = copy_rows(pg.conn(), r, text, &format);
    cpu += thread_cpu_ns() - t0;
    if (!ok) {
      state.SkipWithError((std::string("COPY failed: ") + PQerrorMessage(pg.conn())).c_str());
      break;
    }
    state.PauseTiming();
    const bool emptied = pg.exec("TRUNCATE item");
    state.ResumeTiming();
    if (!emptied) {
      state.SkipWithError(pg.why().c_str());
      break;
    }
  }
  report(state, cpu);
  state.counters["format_ns_per_row"] =
      state.iterations() ? format / (double(state.iterations()) * double(kRows)) : 0;
}
BENCHMARK(BM_ArrayInsert_libpq_copy)->Unit(benchmark::kMillisecond);

#else

void BM_ArrayInsert_libpq_copy(benchmark::State &state) {
  state.SkipWithError("PostgreSQL reference skipped: built without libpq");
}
BENCHMARK(BM_ArrayInsert_libpq_copy);

#endif

}  // namespace
