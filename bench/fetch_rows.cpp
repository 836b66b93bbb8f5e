// 1,000,000 rows of (INT, VARCHAR(20), DEC(18,2), TIMESTAMP) fetched into
// bound columns with a fetch array of 1,000: zql from the test server in
// engine mode (row buffers, and packed batches), against libpq fetching the
// same rows from a PostgreSQL 15 cluster through a cursor, 1,000 rows a
// FETCH, with PQgetvalue and the C conversions into the same four buffers:
// INT into a 32-bit integer, VARCHAR into a text buffer, DEC into a double,
// TIMESTAMP into its text (the client's date-time structures are not built
// yet, so both sides deliver the text).
// What counts is the client thread's CPU time per row (the servers run in
// other threads and processes). The floor is a memcpy of the bytes the
// client received plus the typed copies into the bound buffers alone.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/brief.h"
#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

#ifdef ZQL_BENCH_LIBPQ
#include <charconv>
#include <cmath>

#include "bench/pg_cluster.h"
#endif

namespace {

// A million rows; the brief CI run takes a tenth.
const size_t kRows = benchbrief::on() ? 100000 : 1000000;

// The text of a statement over the rows 0 to 999999, for kRows rows.
std::string rows_sql(const char *sql) {
  std::string s = sql;
  const size_t at = s.find("999999");
  if (at != std::string::npos) s.replace(at, 6, std::to_string(kRows - 1));
  return s;
}

constexpr size_t kArray = 1000;
constexpr slength kName = 21;  // VARCHAR(20) and its terminator
constexpr slength kTs = 27;    // "YYYY-MM-DD HH:MM:SS.ffffff" and its terminator

sdbyte *S(const char *s) { return (sdbyte *)s; }

double thread_cpu_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Page faults of the calling thread so far (first touches of fresh memory).
double thread_faults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_minflt + u.ru_majflt);
}

// Bytes this process has read so far (read and recv calls alike).
double read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double v = 0;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

// The bound buffers both clients fill: one fetch array.
struct Bound {
  std::vector<sdint4> id = std::vector<sdint4>(kArray);
  std::vector<char> name = std::vector<char>(kArray * kName);
  std::vector<double> amount = std::vector<double>(kArray);
  std::vector<char> ts = std::vector<char>(kArray * kTs);
  std::vector<slength> ind[4] = {std::vector<slength>(kArray), std::vector<slength>(kArray),
                                 std::vector<slength>(kArray), std::vector<slength>(kArray)};
  // A row whose values are not the ones generated: what it differs in.
  const char *check(size_t i, size_t row) const {
    if (id[i] != static_cast<sdint4>(row)) return "id";
    char want[kName];
    snprintf(want, sizeof want, "name-%zu", row * 13);
    if (strcmp(&name[i * kName], want) != 0) return "name";
    if (amount[i] != static_cast<double>(row) * 1.25) return "amount";
    const char *t = &ts[i * kTs];
    if (strncmp(t, "2026-", 5) != 0 || (t[17] - '0') * 10 + (t[18] - '0') != int(row % 60))
      return "ts";
    return nullptr;
  }
};

void report(benchmark::State &state, double cpu_ns, double bytes) {
  const double rows = double(state.iterations()) * double(kRows);
  state.counters["client_cpu_ns_per_row"] = rows > 0 ? cpu_ns / rows : 0;
  if (bytes > 0) state.counters["bytes_per_row"] = rows > 0 ? bytes / rows : 0;
}

// The first diagnostic of a statement, with its code.
std::string diag_of(dhstmt *st) {
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  if (zql_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, text, sizeof text, &len) != 0)
    return "no diagnostic";
  return "[" + std::to_string(code) + "] " + (const char *)text;
}

// The bytes per row the last zql run received, for the floor.
double g_zql_bytes_per_row = 0;

// Argument: the server's result mode (0 row buffers, 2 packed batches).
void BM_Fetch_zql(benchmark::State &state) {
  zqltestsrv::config c;
  c.engine = true;
  c.idle_stop_ms = 600000;
  c.result_mode = static_cast<udbyte>(state.range(0));
  zqltestsrv::server srv(c);
  if (!srv.start()) {
    state.SkipWithError(srv.start_error().c_str());
    return;
  }
  const std::string at = srv.host() + ":" + std::to_string(srv.port());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ulength fetched = 0;
  Bound b;
  zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
  zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
  const char *failed = nullptr;
  std::string why;
  if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
    failed = "login failed";
  } else {
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    if (zql_exec_direct(st, S("CREATE TABLE t(id INT, name VARCHAR(20), amount DEC(18,2), "
                              "ts TIMESTAMP)")) != 0 ||
        zql_exec_direct(st, S(rows_sql("INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL "
                                       "SELECT x + 1 FROM c WHERE x < 999999) "
                                       "SELECT x, 'name-' || (x * 13), printf('%.2f', x * 1.25), "
                                       "strftime('%Y-%m-%d %H:%M:%f', '2026-01-01', '+' || x || "
                                       "' seconds') FROM c")
                                  .c_str())) != 0 ||
        zql_prepare(st, S("SELECT id, name, amount, ts FROM t")) != 0 ||
        zql_bind_col(st, 1, RAZA_C_SLONG, b.id.data(), 4, b.ind[0].data()) != 0 ||
        zql_bind_col(st, 2, RAZA_C_CHAR, b.name.data(), kName, b.ind[1].data()) != 0 ||
        zql_bind_col(st, 3, RAZA_C_DOUBLE, b.amount.data(), 8, b.ind[2].data()) != 0 ||
        zql_bind_col(st, 4, RAZA_C_CHAR, b.ts.data(), kTs, b.ind[3].data()) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)kArray, 0) != 0)
      failed = "table, prepare or binding failed";
    if (failed && st) {
      why = std::string(failed) + ": " + diag_of(st);
      failed = why.c_str();
    }
  }
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    if (failed) break;
    const double r0 = read_bytes();
    const double t0 = thread_cpu_ns();
    DPRETURN rc = zql_exec(st);
    size_t rows = 0;
    while (rc == DSQL_SUCCESS && (rc = zql_fetch(st, &fetched)) == DSQL_SUCCESS) {
      if (const char *bad = b.check(0, rows)) {
        failed = bad;
        break;
      }
      rows += fetched;
    }
    const std::string last = rc == DSQL_NO_DATA ? std::string() : diag_of(st);
    zql_close_cursor(st);
    cpu += thread_cpu_ns() - t0;
    bytes += read_bytes() - r0;
    if (!failed && (rc != DSQL_NO_DATA || rows != kRows)) {
      why = "the fetch failed (" + std::to_string(rc) + ") after " + std::to_string(rows) +
            " rows: " + last;
      failed = why.c_str();
    }
    if (failed) break;
  }
  if (failed) state.SkipWithError(failed);
  report(state, cpu, bytes);
  if (state.iterations() > 0) g_zql_bytes_per_row = bytes / double(state.iterations() * kRows);
  if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
  zql_logout(con);
  zql_free_handle(DSQL_HANDLE_DBC, con);
  zql_free_handle(DSQL_HANDLE_ENV, env);
}
BENCHMARK(BM_Fetch_zql)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The six-column row (INT, VARCHAR(20), DOUBLE, DEC(18,4), DATE,
// TIMESTAMP) from row buffers. Arguments: the binding (0 typed: SLONG,
// CHAR, DOUBLE, DOUBLE, date and timestamp structures; 1 every column as
// CHAR), the fetch package in KiB (0: the default) and whether one
// execution on the connection runs untimed first (1: a session's later
// executions, 0: its first).
void BM_Fetch6_zql(benchmark::State &state) {
  const bool chars = state.range(0) != 0;
  const intptr_t pkg = (intptr_t)state.range(1);
  const bool warm = state.range(2) != 0;
  zqltestsrv::config c;
  c.engine = true;
  c.idle_stop_ms = 600000;
  zqltestsrv::server srv(c);
  if (!srv.start()) {
    state.SkipWithError(srv.start_error().c_str());
    return;
  }
  const std::string at = srv.host() + ":" + std::to_string(srv.port());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ulength fetched = 0;
  // Per column: element bytes, elements, indicators.
  const slength typed[6] = {
      4, kName, 8, 8, sizeof(raza_date_struct), sizeof(raza_timestamp_struct)};
  const slength text[6] = {12, kName, 32, 24, 11, kTs};
  const sdint2 c_typed[6] = {RAZA_C_SLONG,  RAZA_C_CHAR, RAZA_C_DOUBLE,
                             RAZA_C_DOUBLE, RAZA_C_DATE, RAZA_C_TIMESTAMP};
  std::vector<char> data[6];
  std::vector<slength> ind[6];
  zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
  zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
  const char *failed = nullptr;
  std::string why;
  if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
    failed = "login failed";
  } else {
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    bool ok =
        zql_exec_direct(st, S("CREATE TABLE t6(id INT, name VARCHAR(20), d DOUBLE, "
                              "amount DEC(18,4), day DATE, ts TIMESTAMP)")) == 0 &&
        zql_exec_direct(st, S(rows_sql("INSERT INTO t6 WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL "
                                       "SELECT x + 1 FROM c WHERE x < 999999) "
                                       "SELECT x, 'name-' || (x * 13), x * 0.5, "
                                       "printf('%.4f', x * 1.25), "
                                       "date('2026-01-01', '+' || (x % 3650) || ' days'), "
                                       "strftime('%Y-%m-%d %H:%M:%f', '2026-01-01', '+' || x || "
                                       "' seconds') FROM c")
                                  .c_str())) == 0 &&
        zql_prepare(st, S("SELECT id, name, d, amount, day, ts FROM t6")) == 0 &&
        zql_set_stmt_attr(st, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)kArray, 0) == 0 &&
        (pkg == 0 || zql_set_stmt_attr(st, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)pkg, 0) == 0);
    for (udint2 k = 0; ok && k < 6; k++) {
      const slength cap = chars ? text[k] : typed[k];
      data[k].assign((size_t)cap * kArray, 0);
      ind[k].assign(kArray, 0);
      ok = zql_bind_col(st, k + 1, chars ? RAZA_C_CHAR : c_typed[k], data[k].data(), cap,
                        ind[k].data()) == 0;
    }
    if (!ok) {
      why = "table, prepare or binding failed: " + diag_of(st);
      failed = why.c_str();
    }
  }
  double cpu = 0, bytes = 0, faults = 0;
  // One execution fetched to its end; its client CPU, page faults and bytes
  // read added when timed.
  auto fetch_all = [&](bool timed) {
    const double r0 = read_bytes();
    const double f0 = thread_faults();
    const double t0 = thread_cpu_ns();
    DPRETURN rc = zql_exec(st);
    size_t rows = 0;
    while (rc == DSQL_SUCCESS && (rc = zql_fetch(st, &fetched)) == DSQL_SUCCESS) {
      // Spot checks: the first row's id, and that no value was NULL.
      const sdint4 id = chars ? atoi(data[0].data()) : *(const sdint4 *)data[0].data();
      if (id != (sdint4)rows || ind[4][0] < 0 || ind[5][fetched - 1] < 0) {
        failed = "wrong values";
        break;
      }
      rows += fetched;
    }
    const std::string last = rc == DSQL_NO_DATA ? std::string() : diag_of(st);
    zql_close_cursor(st);
    if (timed) {
      cpu += thread_cpu_ns() - t0;
      faults += thread_faults() - f0;
      bytes += read_bytes() - r0;
    }
    if (!failed && (rc != DSQL_NO_DATA || rows != kRows)) {
      why = "the fetch failed (" + std::to_string(rc) + ") after " + std::to_string(rows) +
            " rows: " + last;
      failed = why.c_str();
    }
  };
  if (warm && !failed) fetch_all(false);
  for (auto _ : state) {
    if (failed) break;
    fetch_all(true);
    if (failed) break;
  }
  if (failed) state.SkipWithError(failed);
  report(state, cpu, bytes);
  state.counters["faults_per_row"] = faults / (double(state.iterations()) * double(kRows));
  if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
  zql_logout(con);
  zql_free_handle(DSQL_HANDLE_DBC, con);
  zql_free_handle(DSQL_HANDLE_ENV, env);
}
BENCHMARK(BM_Fetch6_zql)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 65536, 0})
    ->Args({0, 0, 1})
    ->Args({0, 65536, 1})
    ->Unit(benchmark::kMillisecond);

// The floor: the bytes received copied once, and each value copied into
// its bound buffer from an already typed form.
void BM_Fetch_floor(benchmark::State &state) {
  const size_t per_row = g_zql_bytes_per_row > 0 ? size_t(g_zql_bytes_per_row) : 48;
  std::vector<char> wire(per_row * kArray), in(per_row * kArray, 'x');
  std::vector<sdint4> ids(kArray);
  std::vector<double> amounts(kArray);
  std::vector<std::string> stamps(kArray);
  std::vector<std::string> names(kArray);
  for (size_t i = 0; i < kArray; i++) {
    ids[i] = sdint4(i);
    amounts[i] = double(i) * 1.25;
    char t[kTs];
    snprintf(t, sizeof t, "2026-01-01 00:00:%02zu.000000", i % 60);
    stamps[i] = t;
    names[i] = "name-" + std::to_string(i * 13);
  }
  Bound b;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ns();
    for (size_t done = 0; done < kRows; done += kArray) {
      memcpy(wire.data(), in.data(), wire.size());
      benchmark::DoNotOptimize(wire.data());
      for (size_t i = 0; i < kArray; i++) {
        b.id[i] = ids[i];
        const std::string &n = names[i];
        memcpy(&b.name[i * kName], n.data(), n.size() + 1);
        b.amount[i] = amounts[i];
        memcpy(&b.ts[i * kTs], stamps[i].data(), stamps[i].size() + 1);
        b.ind[0][i] = 4;
        b.ind[1][i] = slength(n.size());
        b.ind[2][i] = 8;
        b.ind[3][i] = slength(stamps[i].size());
      }
      benchmark::ClobberMemory();
    }
    cpu += thread_cpu_ns() - t0;
  }
  report(state, cpu, 0);
  state.counters["bytes_per_row"] = double(per_row);
}
BENCHMARK(BM_Fetch_floor)->Unit(benchmark::kMillisecond);

#ifdef ZQL_BENCH_LIBPQ

using zqlbench::Cluster;

// A text value into a bound text buffer of cap bytes, cut to fit, with its
// terminator; its length.
slength put_text(char *dst, slength cap, const char *v, int n) {
  size_t k = size_t(n);
  if (k > size_t(cap - 1)) k = size_t(cap - 1);
  memcpy(dst, v, k);
  dst[k] = '\0';
  return slength(k);
}

void BM_Fetch_libpq(benchmark::State &state) {
  Cluster &pg = Cluster::get();
  if (pg.conn() == nullptr || PQstatus(pg.conn()) != CONNECTION_OK) {
    state.SkipWithError(("PostgreSQL reference skipped: " + pg.why()).c_str());
    return;
  }
  static const bool table =
      pg.exec("CREATE TABLE t(id int, name varchar(20), amount numeric(18,2), ts timestamp)") &&
      pg.exec(rows_sql("INSERT INTO t SELECT x, 'name-' || (x * 13), x * 1.25, "
                       "timestamp '2026-01-01' + x * interval '1 second' "
                       "FROM generate_series(0, 999999) AS x")
                  .c_str());
  if (!table) {
    state.SkipWithError(pg.why().c_str());
    return;
  }
  PGconn *c = pg.conn();
  Bound b;
  double cpu = 0, bytes = 0;
  const char *failed = nullptr;
  for (auto _ : state) {
    const double r0 = read_bytes();
    const double t0 = thread_cpu_ns();
    size_t rows = 0;
    if (!pg.exec("BEGIN") ||
        !pg.exec("DECLARE c NO SCROLL CURSOR FOR SELECT id, name, amount, ts FROM t")) {
      failed = "DECLARE failed";
      break;
    }
    for (;;) {
      PGresult *res = PQexec(c, "FETCH 1000 FROM c");
      if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        PQclear(res);
        failed = "FETCH failed";
        break;
      }
      const int n = PQntuples(res);
      for (int i = 0; i < n; i++) {
        const char *v = PQgetvalue(res, i, 0);
        const int vl = PQgetlength(res, i, 0);
        std::from_chars(v, v + vl, b.id[i]);
        b.ind[0][i] = 4;
        b.ind[1][i] = put_text(&b.name[size_t(i) * kName], kName, PQgetvalue(res, i, 1),
                               PQgetlength(res, i, 1));
        v = PQgetvalue(res, i, 2);
        std::from_chars(v, v + PQgetlength(res, i, 2), b.amount[i]);
        b.ind[2][i] = 8;
        b.ind[3][i] =
            put_text(&b.ts[size_t(i) * kTs], kTs, PQgetvalue(res, i, 3), PQgetlength(res, i, 3));
      }
      PQclear(res);
      if (n > 0) {
        if (const char *bad = b.check(0, rows)) {
          failed = bad;
          break;
        }
      }
      rows += size_t(n);
      if (n == 0) break;
    }
    pg.exec("CLOSE c");
    pg.exec("COMMIT");
    cpu += thread_cpu_ns() - t0;
    bytes += read_bytes() - r0;
    if (!failed && rows != kRows) failed = "wrong row count";
    if (failed) break;
  }
  if (failed) state.SkipWithError(failed);
  report(state, cpu, bytes);
}
BENCHMARK(BM_Fetch_libpq)->Unit(benchmark::kMillisecond);

// Big-endian words of a binary value.
inline udint4 be32(const char *p) {
  udint4 v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline udint8 be64(const char *p) {
  udint8 v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
// Days since 2000-01-01 as a civil date.
raza_date_struct civil(sdint8 days) {
  const sdint8 z = days + 10957 + 719468;  // from 0000-03-01
  const sdint8 era = (z >= 0 ? z : z - 146096) / 146097;
  const sdint8 doe = z - era * 146097;
  const sdint8 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const sdint8 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const sdint8 mp = (5 * doy + 2) / 153;
  const udint2 d = (udint2)(doy - (153 * mp + 2) / 5 + 1);
  const udint2 m = (udint2)(mp < 10 ? mp + 3 : mp - 9);
  return {(sdint2)(yoe + era * 400 + (m <= 2)), m, d};
}
// A binary NUMERIC (base-10000 digits) as a double.
double numeric_of(const char *p) {
  const int n = (sdint2)(be32(p) >> 16), weight = (sdint2)(be32(p) & 0xFFFF);
  const udint4 sign = be32(p + 4) >> 16;
  double v = 0;
  for (int i = 0; i < n; i++) v = v * 10000 + (double)(be32(p + 8 + 2 * i - 2) & 0xFFFF);
  const int exp = 4 * (weight - n + 1);
  v = exp >= 0 ? v * std::pow(10.0, exp) : v / std::pow(10.0, -exp);
  return sign == 0x4000 ? -v : v;
}

// The six-column row as libpq's binary single-row mode delivers it, into
// the typed buffers of BM_Fetch6_zql's typed binding.
void BM_Fetch6_libpq(benchmark::State &state) {
  Cluster &pg = Cluster::get();
  if (pg.conn() == nullptr || PQstatus(pg.conn()) != CONNECTION_OK) {
    state.SkipWithError(("PostgreSQL reference skipped: " + pg.why()).c_str());
    return;
  }
  static const bool table =
      pg.exec(
          "CREATE TABLE t6(id int, name varchar(20), d float8, amount numeric(18,4), "
          "day date, ts timestamp)") &&
      pg.exec(
          rows_sql(
              "INSERT INTO t6 SELECT x, 'name-' || (x * 13), x * 0.5, x * 1.25, "
              "date '2026-01-01' + (x % 3650), timestamp '2026-01-01' + x * interval '1 second' "
              "FROM generate_series(0, 999999) AS x")
              .c_str());
  if (!table) {
    state.SkipWithError(pg.why().c_str());
    return;
  }
  PGconn *c = pg.conn();
  std::vector<sdint4> id(kArray);
  std::vector<char> name(kArray * kName);
  std::vector<double> d(kArray), amount(kArray);
  std::vector<raza_date_struct> day(kArray);
  std::vector<raza_timestamp_struct> ts(kArray);
  std::vector<slength> ind[6];
  for (auto &v : ind) v.assign(kArray, 0);
  double cpu = 0, bytes = 0;
  const char *failed = nullptr;
  for (auto _ : state) {
    const double r0 = read_bytes();
    const double t0 = thread_cpu_ns();
    size_t rows = 0;
    if (!PQsendQueryParams(c, "SELECT id, name, d, amount, day, ts FROM t6", 0, nullptr, nullptr,
                           nullptr, nullptr, 1) ||
        !PQsetSingleRowMode(c)) {
      failed = "query failed";
      break;
    }
    size_t i = 0;
    while (PGresult *res = PQgetResult(c)) {
      if (PQresultStatus(res) == PGRES_SINGLE_TUPLE) {
        id[i] = (sdint4)be32(PQgetvalue(res, 0, 0));
        ind[0][i] = 4;
        ind[1][i] =
            put_text(&name[i * kName], kName, PQgetvalue(res, 0, 1), PQgetlength(res, 0, 1));
        const udint8 dbits = be64(PQgetvalue(res, 0, 2));
        memcpy(&d[i], &dbits, 8);
        ind[2][i] = 8;
        amount[i] = numeric_of(PQgetvalue(res, 0, 3));
        ind[3][i] = 8;
        day[i] = civil((sdint4)be32(PQgetvalue(res, 0, 4)));
        ind[4][i] = sizeof(raza_date_struct);
        const sdint8 us = (sdint8)be64(PQgetvalue(res, 0, 5));
        const sdint8 sec = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
        const sdint8 days = sec >= 0 ? sec / 86400 : (sec - 86399) / 86400,
                     tod = sec - days * 86400;
        const raza_date_struct dd = civil(days);
        ts[i] = {dd.year,
                 dd.month,
                 dd.day,
                 (udint2)(tod / 3600),
                 (udint2)(tod / 60 % 60),
                 (udint2)(tod % 60),
                 (udint4)(us - sec * 1000000) * 1000};
        ind[5][i] = sizeof(raza_timestamp_struct);
        if (++i == kArray) {
          if (id[0] != (sdint4)rows) failed = "wrong values";
          rows += i;
          i = 0;
        }
      } else if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        failed = "fetch failed";
      }
      PQclear(res);
    }
    rows += i;
    cpu += thread_cpu_ns() - t0;
    bytes += read_bytes() - r0;
    if (!failed && rows != kRows) failed = "wrong row count";
    if (failed) break;
  }
  if (failed) state.SkipWithError(failed);
  report(state, cpu, bytes);
}
BENCHMARK(BM_Fetch6_libpq)->Unit(benchmark::kMillisecond);

#else

void BM_Fetch_libpq(benchmark::State &state) {
  state.SkipWithError("PostgreSQL reference skipped: built without libpq");
}
BENCHMARK(BM_Fetch_libpq);
void BM_Fetch6_libpq(benchmark::State &state) {
  state.SkipWithError("PostgreSQL reference skipped: built without libpq");
}
BENCHMARK(BM_Fetch6_libpq);

#endif

}  // namespace
