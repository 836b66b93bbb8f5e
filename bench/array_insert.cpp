// 100,000 rows of (INT, VARCHAR(20), DOUBLE) inserted in one execution: zql
// binding them as column-wise arrays and executing a prepared INSERT
// against the test server in engine mode, against libpq's COPY FROM STDIN
// (text) of the same rows into a PostgreSQL 15 table. And rows of (INT,
// VARCHAR(20), DOUBLE, DECIMAL(18,4), DATE, TIMESTAMP) bound as an
// application would, against libpq's binary COPY, text COPY and prepared
// multi-row INSERT of the same rows, all four timed in every iteration. What counts is the
// client thread's CPU time per row: the servers run in other threads and
// processes. The PostgreSQL reference starts a throwaway cluster of its own
// (a temporary directory, a Unix socket there, no TCP) and is skipped with
// a message when the binaries or libpq are missing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

#ifdef ZQL_BENCH_LIBPQ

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

// Page faults of the calling thread so far (first touches of fresh memory).
double thread_faults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_minflt + u.ru_majflt);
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

// The six-column rows: an id, a name, a price, an amount of four decimals
// kept as a double, a day and a time stamp of microseconds.
struct Rows6 {
  std::vector<sdint4> id = std::vector<sdint4>(kRows);
  std::vector<char> name = std::vector<char>(kRows * kName);
  std::vector<slength> name_len = std::vector<slength>(kRows, DSQL_NTS);
  std::vector<double> price = std::vector<double>(kRows);
  std::vector<double> amount = std::vector<double>(kRows);
  std::vector<raza_date_struct> day = std::vector<raza_date_struct>(kRows);
  std::vector<raza_timestamp_struct> stamp = std::vector<raza_timestamp_struct>(kRows);
  std::vector<slength> id_len = std::vector<slength>(kRows, 4);
  std::vector<slength> dbl_len = std::vector<slength>(kRows, 8);
  std::vector<slength> day_len = std::vector<slength>(kRows, 6);
  std::vector<slength> stamp_len = std::vector<slength>(kRows, 16);
  explicit Rows6(bool nts) {
    for (size_t i = 0; i < kRows; i++) {
      id[i] = static_cast<sdint4>(i);
      const int n = snprintf(&name[i * kName], kName, "name-%zu", i * 13);
      if (!nts) name_len[i] = n;
      price[i] = static_cast<double>(i) / 4;
      amount[i] = static_cast<double>(i % 1000000) * 1.0001 + 0.25;
      day[i] = raza_date_struct{static_cast<sdint2>(2000 + i % 25), static_cast<udint2>(1 + i % 12),
                                static_cast<udint2>(1 + i % 28)};
      stamp[i] = raza_timestamp_struct{static_cast<sdint2>(2020 + i % 5),
                                       static_cast<udint2>(1 + i % 12),
                                       static_cast<udint2>(1 + (i / 12) % 28),
                                       static_cast<udint2>(i % 24),
                                       static_cast<udint2>((i / 24) % 60),
                                       static_cast<udint2>(i % 60),
                                       static_cast<udint4>((i * 7919) % 1000000) * 1000};
    }
  }
};

// A zql session of the test server in engine mode with the six-column
// INSERT prepared and bound.
struct Zql6 {
  zqltestsrv::server srv;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr, *ddl = nullptr;
  ulength processed = 0;
  double faults = 0;  // the client thread's page faults in the executions
  const char *failed = nullptr;
  static zqltestsrv::config conf() {
    zqltestsrv::config c;
    c.engine = true;
    c.idle_stop_ms = 600000;
    return c;
  }
  explicit Zql6(Rows6 &r) : srv(conf()) {
    if (!srv.start()) {
      failed = "the test server did not start";
      return;
    }
    const std::string at = srv.host() + ":" + std::to_string(srv.port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      failed = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&ddl);
    if (zql_exec_direct(ddl, S("CREATE TABLE item6(id INT, name VARCHAR(20), price DOUBLE, "
                               "amount DECIMAL(18,4), day DATE, stamp TIMESTAMP)")) != 0 ||
        zql_prepare(st, S("INSERT INTO item6 VALUES (?, ?, ?, ?, ?, ?)")) != 0 ||
        zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, r.id.data(), 4,
                       r.id_len.data()) != 0 ||
        zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 20, 0, r.name.data(),
                       kName, r.name_len.data()) != 0 ||
        zql_bind_param(st, 3, RAZA_PARAM_INPUT, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, 0, r.price.data(), 8,
                       r.dbl_len.data()) != 0 ||
        zql_bind_param(st, 4, RAZA_PARAM_INPUT, RAZA_C_DOUBLE, RAZA_DEC, 18, 4, r.amount.data(), 8,
                       r.dbl_len.data()) != 0 ||
        zql_bind_param(st, 5, RAZA_PARAM_INPUT, RAZA_C_DATE, RAZA_DATE, 0, 0, r.day.data(), 6,
                       r.day_len.data()) != 0 ||
        zql_bind_param(st, 6, RAZA_PARAM_INPUT, RAZA_C_TIMESTAMP, RAZA_TIMESTAMP, 26, 6,
                       r.stamp.data(), 16, r.stamp_len.data()) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)kRows, 0) != 0 ||
        zql_set_stmt_attr(st, RAZA_ATTR_PARAMS_PROCESSED_PTR, &processed, 0) != 0)
      failed = "table, prepare or binding failed";
  }
  // The client thread's CPU for one execution of all rows (0 on failure);
  // the table is emptied after it.
  double insert() {
    const double f0 = thread_faults();
    const double t0 = thread_cpu_ns();
    const DPRETURN rc = zql_exec(st);
    const double t = thread_cpu_ns() - t0;
    faults += thread_faults() - f0;
    if (rc != 0 || processed != kRows) {
      failed = "the array INSERT failed";
      return 0;
    }
    if (zql_exec_direct(ddl, S("DELETE FROM item6")) != 0) failed = "DELETE failed";
    return t;
  }
  ~Zql6() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (ddl) zql_free_handle(DSQL_HANDLE_STMT, ddl);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
};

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

// ---- the six-column rows through libpq ------------------------------------------

inline char *put_be16(char *p, udint2 v) {
  p[0] = static_cast<char>(v >> 8), p[1] = static_cast<char>(v);
  return p + 2;
}
inline char *put_be32(char *p, udint4 v) {
  for (int k = 3; k >= 0; k--) *p++ = static_cast<char>(v >> (8 * k));
  return p;
}
inline char *put_be64(char *p, udint8 v) {
  for (int k = 7; k >= 0; k--) *p++ = static_cast<char>(v >> (8 * k));
  return p;
}

// Days from 1970-01-01 of a civil date.
inline sdint8 days_from_civil(sdint8 y, udint4 m, udint4 d) {
  y -= m <= 2;
  const sdint8 era = (y >= 0 ? y : y - 399) / 400;
  const udint4 yoe = static_cast<udint4>(y - era * 400);
  const udint4 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const udint4 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<sdint8>(doe) - 719468;
}
constexpr sdint8 kPgEpochDays = 10957;  // 2000-01-01

// A double as NUMERIC of four decimals, binary form: base-10000 digits.
char *put_numeric4(char *p, double v) {
  const sdint8 scaled = std::llround(v * 10000.0);
  udint8 mag = static_cast<udint8>(scaled < 0 ? -scaled : scaled);
  udint2 groups[6];
  int n = 0;
  const udint2 frac = static_cast<udint2>(mag % 10000);
  mag /= 10000;
  while (mag) groups[n++] = static_cast<udint2>(mag % 10000), mag /= 10000;
  char *len = p;
  p += 4;
  p = put_be16(p, static_cast<udint2>(n + 1));  // digits
  p = put_be16(p, static_cast<udint2>(n - 1));  // weight
  p = put_be16(p, scaled < 0 ? 0x4000 : 0);     // sign
  p = put_be16(p, 4);                           // dscale
  for (int k = n - 1; k >= 0; k--) p = put_be16(p, groups[k]);
  p = put_be16(p, frac);
  put_be32(len, static_cast<udint4>(p - len - 4));
  return p;
}

char *put_date_text(char *p, const raza_date_struct &d) {
  return p + snprintf(p, 16, "%04d-%02u-%02u", d.year, d.month, d.day);
}
char *put_stamp_text(char *p, const raza_timestamp_struct &t) {
  return p + snprintf(p, 40, "%04d-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, t.fraction / 1000);
}

// One row's six values as text, each followed by sep (the last by end).
char *row_text(char *p, const Rows6 &r, size_t i, char sep, char end) {
  p = std::to_chars(p, p + 12, r.id[i]).ptr;
  *p++ = sep;
  const char *nm = &r.name[i * kName];
  const size_t n = r.name_len[i] == DSQL_NTS ? strlen(nm) : static_cast<size_t>(r.name_len[i]);
  memcpy(p, nm, n);
  p += n;
  *p++ = sep;
  p = std::to_chars(p, p + 32, r.price[i]).ptr;
  *p++ = sep;
  p = std::to_chars(p, p + 40, r.amount[i], std::chars_format::fixed, 4).ptr;
  *p++ = sep;
  p = put_date_text(p, r.day[i]);
  *p++ = sep;
  p = put_stamp_text(p, r.stamp[i]);
  *p++ = end;
  return p;
}

bool copy_end(PGconn *c, const std::vector<char> &buf, size_t len) {
  for (size_t off = 0; off < len; off += 65536) {
    const size_t n = std::min<size_t>(65536, len - off);
    if (PQputCopyData(c, buf.data() + off, static_cast<int>(n)) != 1) return false;
  }
  if (PQputCopyEnd(c, nullptr) != 1) return false;
  PGresult *res = PQgetResult(c);
  const bool ok =
      PQresultStatus(res) == PGRES_COMMAND_OK && strcmp(PQcmdTuples(res), "100000") == 0;
  PQclear(res);
  while ((res = PQgetResult(c)) != nullptr) PQclear(res);
  return ok;
}

bool copy_start(PGconn *c, const char *sql) {
  PGresult *res = PQexec(c, sql);
  const bool in = PQresultStatus(res) == PGRES_COPY_IN;
  PQclear(res);
  return in;
}

// Binary COPY: every value in its binary form, big-endian, as an
// application builds it from the same C values.
bool copy6_binary(PGconn *c, const Rows6 &r, std::vector<char> &buf) {
  if (!copy_start(c, "COPY item6 FROM STDIN (FORMAT binary)")) return false;
  buf.resize(kRows * 112 + 64);
  char *p = buf.data();
  memcpy(p, "PGCOPY\n\377\r\n\0", 11);
  p = put_be32(p + 11, 0);
  p = put_be32(p, 0);
  for (size_t i = 0; i < kRows; i++) {
    p = put_be16(p, 6);
    p = put_be32(p, 4);
    p = put_be32(p, static_cast<udint4>(r.id[i]));
    const char *nm = &r.name[i * kName];
    const size_t n = r.name_len[i] == DSQL_NTS ? strlen(nm) : static_cast<size_t>(r.name_len[i]);
    p = put_be32(p, static_cast<udint4>(n));
    memcpy(p, nm, n);
    p += n;
    udint8 bits;
    memcpy(&bits, &r.price[i], 8);
    p = put_be32(p, 8);
    p = put_be64(p, bits);
    p = put_numeric4(p, r.amount[i]);
    const raza_date_struct &d = r.day[i];
    p = put_be32(p, 4);
    p = put_be32(p, static_cast<udint4>(days_from_civil(d.year, d.month, d.day) - kPgEpochDays));
    const raza_timestamp_struct &t = r.stamp[i];
    const sdint8 us = ((days_from_civil(t.year, t.month, t.day) - kPgEpochDays) * 86400 +
                       t.hour * 3600 + t.minute * 60 + t.second) *
                          1000000 +
                      t.fraction / 1000;
    p = put_be32(p, 8);
    p = put_be64(p, static_cast<udint8>(us));
  }
  p = put_be16(p, 0xFFFF);
  return copy_end(c, buf, static_cast<size_t>(p - buf.data()));
}

bool copy6_text(PGconn *c, const Rows6 &r, std::vector<char> &buf) {
  if (!copy_start(c, "COPY item6 FROM STDIN")) return false;
  buf.resize(kRows * 128);
  char *p = buf.data();
  for (size_t i = 0; i < kRows; i++) p = row_text(p, r, i, '\t', '\n');
  return copy_end(c, buf, static_cast<size_t>(p - buf.data()));
}

constexpr size_t kInsertRows = 1000;  // rows of one multi-row INSERT

// A prepared INSERT of kInsertRows rows, executed with text parameters.
bool insert6_multi(PGconn *c, const Rows6 &r, std::vector<char> &buf) {
  static bool prepared = false;
  if (!prepared) {
    std::string sql = "INSERT INTO item6 VALUES ";
    for (size_t i = 0; i < kInsertRows; i++) {
      sql += i ? ",(" : "(";
      for (size_t k = 1; k <= 6; k++) sql += "$" + std::to_string(i * 6 + k) + (k < 6 ? "," : ")");
    }
    PGresult *res = PQprepare(c, "ins6", sql.c_str(), 0, nullptr);
    prepared = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!prepared) return false;
  }
  buf.resize(kInsertRows * 128);
  std::vector<const char *> values(kInsertRows * 6);
  for (size_t at = 0; at < kRows; at += kInsertRows) {
    char *p = buf.data();
    for (size_t i = 0; i < kInsertRows; i++) {
      char *start = p;
      p = row_text(p, r, at + i, '\0', '\0');
      for (size_t k = 0; k < 6; k++) {
        values[i * 6 + k] = start;
        start += strlen(start) + 1;
      }
    }
    PGresult *res = PQexecPrepared(c, "ins6", static_cast<int>(values.size()), values.data(),
                                   nullptr, nullptr, 0);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!ok) return false;
  }
  return true;
}

// The six-column rows by zql (argument 1: names terminated) and by libpq's
// binary COPY, text COPY and multi-row INSERT, all four in every iteration
// in a rotating order; the table is emptied outside the timing. Counters:
// client thread CPU per row of each, and zql / binary COPY.
void BM_ArrayInsert6_paired(benchmark::State &state) {
  Rows6 r(state.range(0) != 0);
  Zql6 z(r);
  if (z.failed) {
    state.SkipWithError(z.failed);
    return;
  }
  Cluster &pg = Cluster::get();
  if (pg.conn() == nullptr || PQstatus(pg.conn()) != CONNECTION_OK) {
    state.SkipWithError(("PostgreSQL reference skipped: " + pg.why()).c_str());
    return;
  }
  static const bool table = pg.exec(
      "CREATE TABLE item6(id int, name varchar(20), price double precision, amount "
      "numeric(18,4), day date, stamp timestamp)");
  if (!table) {
    state.SkipWithError(pg.why().c_str());
    return;
  }
  std::vector<char> buf;
  double t[4] = {0, 0, 0, 0};
  const char *names[4] = {"zql", "binary COPY", "text COPY", "multi-row INSERT"};
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t j = 0; j < 4; j++) {
      const size_t side = (turn + j) % 4;
      double cpu = 0;
      bool ok = true;
      if (side == 0) {
        cpu = z.insert();
        ok = z.failed == nullptr;
      } else {
        const double t0 = thread_cpu_ns();
        ok = side == 1   ? copy6_binary(pg.conn(), r, buf)
             : side == 2 ? copy6_text(pg.conn(), r, buf)
                         : insert6_multi(pg.conn(), r, buf);
        cpu = thread_cpu_ns() - t0;
        ok = ok && pg.exec("TRUNCATE item6");
      }
      if (!ok) {
        state.SkipWithError(
            side == 0
                ? z.failed
                : (std::string(names[side]) + " failed: " + PQerrorMessage(pg.conn())).c_str());
        return;
      }
      t[side] += cpu;
    }
    turn++;
  }
  const double rows = double(state.iterations()) * double(kRows);
  state.counters["zql_ns_per_row"] = t[0] / rows;
  state.counters["pg_binary_ns_per_row"] = t[1] / rows;
  state.counters["pg_text_ns_per_row"] = t[2] / rows;
  state.counters["pg_insert_ns_per_row"] = t[3] / rows;
  state.counters["zql_over_binary"] = t[1] > 0 ? t[0] / t[1] : 0;
  state.counters["zql_faults_per_exec"] = z.faults / double(state.iterations());
}
BENCHMARK(BM_ArrayInsert6_paired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#else

void BM_ArrayInsert_libpq_copy(benchmark::State &state) {
  state.SkipWithError("PostgreSQL reference skipped: built without libpq");
}
BENCHMARK(BM_ArrayInsert_libpq_copy);

// zql alone: client thread CPU per row.
void BM_ArrayInsert6_paired(benchmark::State &state) {
  Rows6 r(state.range(0) != 0);
  Zql6 z(r);
  double cpu = 0;
  for (auto _ : state) {
    if (!z.failed) cpu += z.insert();
    if (z.failed) {
      state.SkipWithError(z.failed);
      return;
    }
  }
  report(state, cpu);
}
BENCHMARK(BM_ArrayInsert6_paired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
