// zql_exec_direct of a SELECT with literals, its value changing each time
// (a repeated statement), with the literal rewrite (the server's login reply
// asks for literals as parameters: the rewritten text and its values go as
// command 91) against the plain text (the same call, a server that does not
// ask). Two in-process loopback test servers in engine mode, each on its
// own in-memory SQLite copy of the table; one row fetched and the cursor
// closed in every call. BM_Lit2Param_paired times one call of each in every
// iteration, back to back, the order turning each iteration, and reports
// both times and rewrite / plain as counters. What the rewrite buys a
// server: the distinct texts each server received (one for the rewritten
// form, one per value for the plain text), and the time SQLite takes to
// prepare the plain text, the parse and plan that a server keeping plans
// by text does once for the rewritten form and again for every plain text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/zql.h"

namespace {

sdbyte *S(const char *s) { return (sdbyte *)s; }

constexpr int kRows = 1000;

std::string query(int id) {
  return "SELECT name, price FROM item WHERE id = " + std::to_string(id) +
         " AND name <> 'it''s' AND price > -1.5";
}

struct Side {
  std::unique_ptr<zqltestsrv::server> srv;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::string err;

  explicit Side(bool lit2param) {
    zqltestsrv::config c;
    c.engine = true;
    c.lit2param = lit2param ? 1 : 0;
    c.idle_stop_ms = 600000;
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) {
      err = srv->start_error();
      return;
    }
    const std::string at = srv->host() + ":" + std::to_string(srv->port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      err = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    if (zql_exec_direct(st, S("CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(20), "
                              "price DEC(10,2))")) != 0 ||
        zql_exec_direct(st, S("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 1000) INSERT INTO item SELECT i, 'name' || i, i * 0.5 "
                              "FROM n")) != 0)
      err = "the table could not be made";
  }
  ~Side() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
  // One call: the text executed, its row fetched, the cursor closed.
  bool call(const std::string &sql) {
    if (zql_exec_direct(st, S(sql.c_str())) != 0) return false;
    ulength n = 0;
    const bool ok = zql_fetch(st, &n) == 0 && n == 1;
    zql_close_cursor(st);
    return ok;
  }
  // The distinct SQL texts of the statement requests received, and their
  // count.
  size_t distinct_texts(size_t *n_reqs) {
    std::set<std::string> texts;
    *n_reqs = 0;
    for (const zqltestsrv::request &rq : srv->requests()) {
      if (rq.cmd != CMD_PREPARE && rq.cmd != CMD_EXEC_DIR) continue;
      ++*n_reqs;
      std::string sql;
      for (size_t i = RPL_BODY; i < rq.bytes.size() && rq.bytes[i] != 0; i++)
        sql += static_cast<char>(rq.bytes[i]);
      texts.insert(sql);
    }
    return texts.size();
  }
};

void BM_Lit2Param_paired(benchmark::State &state) {
  Side rw(true), plain(false);
  if (!rw.err.empty() || !plain.err.empty()) {
    state.SkipWithError((rw.err + plain.err).c_str());
    return;
  }
  size_t before_rw = 0, before_plain = 0;
  rw.distinct_texts(&before_rw);
  plain.distinct_texts(&before_plain);
  using clock = std::chrono::steady_clock;
  double t_rw = 0, t_plain = 0;
  int k = 0;
  for (auto _ : state) {
    const std::string sql = query(1 + k % kRows);
    bool ok = true;
    for (int turn = 0; turn < 2; turn++) {
      Side &s = (turn == (k & 1)) ? rw : plain;
      const auto t0 = clock::now();
      ok = s.call(sql) && ok;
      const double dt = std::chrono::duration<double>(clock::now() - t0).count();
      (&s == &rw ? t_rw : t_plain) += dt;
    }
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
    k++;
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["rewrite_us"] = t_rw / n * 1e6;
  state.counters["plain_us"] = t_plain / n * 1e6;
  state.counters["rewrite_over_plain"] = t_plain > 0 ? t_rw / t_plain : 0;
  size_t reqs_rw = 0, reqs_plain = 0;
  const size_t texts_rw = rw.distinct_texts(&reqs_rw);
  const size_t texts_plain = plain.distinct_texts(&reqs_plain);
  // The table's set-up texts are counted on both sides alike.
  state.counters["rewrite_texts"] = double(texts_rw);
  state.counters["plain_texts"] = double(texts_plain);
  state.counters["rewrite_reqs_per_call"] = double(reqs_rw - before_rw) / n;
  state.counters["plain_reqs_per_call"] = double(reqs_plain - before_plain) / n;
}
BENCHMARK(BM_Lit2Param_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a server keeping plans by text saves on each repeated call of the
// rewritten form: SQLite's prepare of the plain text (parse and plan), on a
// copy of the table.
void BM_Lit2Param_server_prepare(benchmark::State &state) {
  sqlite3 *db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(20), price DEC(10,2))",
               nullptr, nullptr, nullptr);
  int k = 0;
  for (auto _ : state) {
    const std::string sql = query(1 + k++ % kRows);
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Lit2Param_server_prepare)->Unit(benchmark::kMicrosecond);

}  // namespace
