// The sort on several keys: its edge cases, its failures, and random batches
// checked against SQLite's ORDER BY ... NULLS FIRST/LAST and DISTINCT.
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "batch_fixture.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_sess.h"

namespace bsort {
namespace {

// Runs the sort entry points over small typed batches and compares key order, surviving row count
// and error code with expected values. Each test builds a Batch, hands an array of row numbers to
// a sort that permutes it in place, then turns the first out rows into text with keys_of. Settings
// reach the sort through the library's globals (set_compat) or through a session record
// (with_session), which has to be detached by clearing ctx()->sess. The last test sends the same
// random rows to an in-memory SQLite database through Oracle, whose query prints keys in the
// format of keys_of.
constexpr udint2 kInt = 7, kVarchar = 2;

// The error stack is created after the base set-up and freed before the base tear-down, so it
// lives strictly inside the base fixture's lifetime; keep that mirrored order when adding more
// state.
class MultiKey : public Sorts {
 protected:
  void SetUp() override {
    Sorts::SetUp();
    rt_env_err_stk_create(ctx());
  }
  void TearDown() override {
    rt_env_err_stk_free(ctx());
    // The setter takes no environment, so a source left registered would carry over into the next
    // test; null clears it.
    bdta3_sort_set_stat_source(nullptr);
    Sorts::TearDown();
  }
  // A session whose parameter record holds the values in force and then v.
  void with_session(std::vector<std::pair<sdint4, udint4>> v) {
    // Starts from a full copy of the current settings, so parameters not named in v keep their
    // values. A second call begins from the globals again and loses the earlier overrides. The
    // session and its record are fixture members, so the pointers stay valid after the return.
    rec_ = global_ini_info;
    for (auto &[n, x] : v) ini_set_sess_value(ctx(), &rec_, n, x);
    sess_.ini_rec = &rec_;
    ctx()->sess = &sess_;
  }
  // The mode is held in two places, the parameter table and global_dta_var. Both are written
  // together so that the result does not depend on which of them a check reads.
  void set_compat(sdint4 m) {
    host.ini.set(INI_COMPATIBLE_MODE, m);
    global_dta_var.compatible_mode = m;
  }
  ini_info rec_{};
  ini_host_sess sess_{};
};

// Gives the identity order 0..n-1. The sorts permute this array in place, so a test that sorts
// again needs a fresh one.
std::vector<udint4> iota_rows(size_t n) {
  std::vector<udint4> r(n);
  for (size_t i = 0; i < n; i++) r[i] = (udint4)i;
  return r;
}

// The key cells of the first out rows, as text.
std::vector<std::string> keys_of(const Batch &b, const std::vector<udint4> &rows, udint4 out,
                                 const std::vector<udint2> &keys) {
  // Builds one string per surviving row, each cell closed by a bar. NULL becomes N and text is
  // quoted, so an empty string reads ''| and cannot be taken for a NULL.
  std::vector<std::string> r;
  for (udint4 i = 0; i < out; i++) {
    std::string s;
    for (udint2 c : keys) {
      const bdta3_coldata *cd = b.b->cols[c].coldata;
      // An entry of rows is a logical row. With a selector it is mapped once more: rows[i] = 2 and
      // row_sel[2] = 5 read the cell at position 5. States and values are both indexed by the
      // mapped position.
      udint4 p = b.b->cols[c].row_sel ? b.b->cols[c].row_sel[rows[i]] : rows[i];
      if (cd->states[p] == 0) {
        s += "N|";
      } else if (b.b->types[c] == kInt) {
        s += std::to_string(((const sdint4 *)cd->values)[p]) + "|";
      } else {
        // Text cells are elem_size bytes apart, so the address is computed in bytes. The string is
        // built from data and len and does not rely on a terminator.
        const colstr *cs = (const colstr *)((const udbyte *)cd->values + cd->funs->elem_size * p);
        s += "'" + std::string((const char *)cs->data, cs->len) + "'|";
      }
    }
    r.push_back(s);
  }
  return r;
}

TEST_F(MultiKey, EdgeCases) {
  Batch b(ctx(), mem, {kInt, kVarchar, kInt},
          {{1, std::string("x"), 1},
           {1, std::string("x"), 2},
           {1, std::string("y"), 3},
           {Cell{}, std::string("x"), 4},
           {Cell{}, std::string("x"), 5}});
  // The calls below pass key counts 0 and 2, so the third column never takes part in ordering or
  // in DISTINCT; it only makes the five rows differ.
  const udint2 ab[] = {0, 1, 2};
  const char asc[] = "AAA";
  udint4 out = 0;
  // No key: nothing moves.
  std::vector<udint4> rows = {4, 2, 0, 1, 3};
  // With zero keys the row array keeps its unsorted order and out still reports all 5 rows.
  EXPECT_EQ(bdta3_sort(ctx(), mem, b.b, 5, rows.data(), 5, 0, ab, asc, nullptr, nullptr, 0, nullptr,
                       &out, 0),
            0);
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(rows, (std::vector<udint4>{4, 2, 0, 1, 3}));
  // Distinct on (a, b) keeps three rows, NULL first.
  for (int bucket = 0; bucket < 2; bucket++) {
    rows = iota_rows(5);
    // Mode 2 drops repeats: rows 3 and 4 share (NULL, x), rows 0 and 1 share (1, x), and row 2
    // stands alone, so 5 rows become 3. The last argument 2 asks for the bucket path, which has to
    // agree with the comparison path.
    ASSERT_EQ(bdta3_sort_low(ctx(), mem, b.b, 5, rows.data(), 5, 1, 0, 2, ab, asc, nullptr, 2,
                             nullptr, &out, bucket ? 2 : 0),
              0);
    // Just the key text is compared, because it is not fixed here which row of a repeated pair
    // survives.
    EXPECT_EQ(keys_of(b, rows, out, {0, 1}),
              (std::vector<std::string>{"N|'x'|", "1|'x'|", "1|'y'|"}))
        << bucket;
  }
}

TEST_F(MultiKey, OneKeyAllNullDistinctAndModelCheck) {
  Batch nulls(ctx(), mem, {kInt}, {{Cell{}}, {Cell{}}, {Cell{}}});
  Batch twins(ctx(), mem, {kInt}, {{3}, {1}, {3}});
  const udint2 k0[] = {0};
  udint4 out = 0;
  // Mode 2 removes repeats and mode 3 fails on them. Three NULLs count as repeats of each other:
  // one row survives in mode 2, and mode 3 reports an error. A non-null nulls string selects the
  // driver that takes a NULL position per key.
  struct Case {
    Batch *b;
    udint4 mode;
    const char *nulls;
    udint4 sflags;
    sdint4 rc;
    udint4 out;
  } cases[] = {
      {&nulls, 2, nullptr, 0, 0, 1},
      {&nulls, 2, "\1", 0, 0, 1},
      {&nulls, 3, nullptr, 0, BDTA3_EC_MODEL_NOT_UNIQUE, 0},
      {&nulls, 3, "\1", 0, BDTA3_EC_MODEL_NOT_UNIQUE, 0},
      {&twins, 3, nullptr, 0, BDTA3_EC_MODEL_NOT_UNIQUE, 0},
      {&twins, 3, nullptr, 2, BDTA3_EC_MODEL_NOT_UNIQUE, 0},  // through the bitmap
      {&twins, 2, nullptr, 2, 0, 2},
      {&twins, 2, "\1", 0, 0, 2},
  };
  for (auto &c : cases) {
    auto rows = iota_rows(3);
    // sflags reaches bdta3_sort_low only; the other call passes 0 in that place, so a case that
    // sets nulls must leave sflags at 0 to mean what it says.
    sdint4 rc = c.nulls ? bdta3_sort_low_nullex(ctx(), mem, c.b->b, 3, rows.data(), 3, 1, 0, 1, k0,
                                                "A", c.nulls, nullptr, c.mode, nullptr, &out, 0)
                        : bdta3_sort_low(ctx(), mem, c.b->b, 3, rows.data(), 3, 1, 0, 1, k0, "A",
                                         nullptr, c.mode, nullptr, &out, c.sflags);
    EXPECT_EQ(rc, c.rc) << c.mode << " " << c.sflags;
    // The row count is compared on success alone; for the failing cases the table's 0 is just a
    // filler.
    if (rc == 0) {
      EXPECT_EQ(out, c.out) << c.mode;
    }
    if (rc < 0) {
      EXPECT_EQ(host.top_code(), rc);
    }
  }
}

// The unique check leaves out the rowid key; NULL groups never repeat at
// the top, a NULL under a value does, unless NULLs never repeat (4, 7).
TEST_F(MultiKey, UniqueCheckOverNullGroups) {
  // The first two columns are the checked keys and the third plays the rowid. In the third case
  // the two (1, NULL) rows are not neighbours in the input; sorting brings them together, and the
  // repeat is found under mode 2.
  struct Case {
    std::vector<std::vector<Cell>> rows;
    sdint4 compat;
    sdint4 rc;
  } cases[] = {
      {{{Cell{}, Cell{}, 1}, {Cell{}, Cell{}, 2}}, 2, 0},
      {{{1, Cell{}, 1}, {1, Cell{}, 2}}, 2, BDTA3_EC_NOT_UNIQUE},
      {{{1, Cell{}, 1}, {1, 5, 2}, {1, Cell{}, 3}, {1, 6, 4}}, 2, BDTA3_EC_NOT_UNIQUE},
      {{{1, Cell{}, 1}, {1, Cell{}, 2}}, 4, 0},
      {{{1, Cell{}, 1}, {1, 5, 2}, {1, Cell{}, 3}}, 7, 0},
      {{{1, 5, 1}, {1, 5, 2}}, 4, BDTA3_EC_NOT_UNIQUE},
      {{{1, 5, 1}, {2, 5, 2}, {1, 6, 3}}, 2, 0},
  };
  // The third column differs between all rows of a case. If it counted as a key, no case could
  // report a repeat.
  const udint2 keys[] = {0, 1, 2};
  for (int nullex = 0; nullex < 2; nullex++) {
    for (auto &c : cases) {
      set_compat(c.compat);
      Batch b(ctx(), mem, {kInt, kInt, kInt}, c.rows);
      auto rows = iota_rows(c.rows.size());
      udint4 out = 0, n = (udint4)rows.size();
      // One zero byte per key asks for NULLs first, which is also what the plain driver does, so
      // both rounds share the same expected codes. Mode 1 is the unique check, and the closing 0
      // leaves out just the last key.
      sdint4 rc = bdta3_sort(ctx(), mem, b.b, n, rows.data(), n, 3, keys, "AAA",
                             nullex ? "\0\0\0" : nullptr, nullptr, 1, nullptr, &out, 0);
      EXPECT_EQ(rc, c.rc) << c.rows.size() << " compat " << c.compat << " nullex " << nullex;
      if (rc < 0) {
        // The error carries the name of the outer entry point whichever of the two drivers found
        // the repeat.
        EXPECT_EQ(host.top_loc(), "bdta3_sort");
      }
      if (rc == 0) {
        // The unique check drops nothing, so a passing sort returns as many rows as it was given.
        EXPECT_EQ(out, n);
      }
    }
  }
  // One key with exclude-two 0 checks nothing; two with exclude-two 1 neither.
  set_compat(2);
  // Both rows are (3, 1). One key minus the last leaves none to check, and two keys minus two
  // leave none either. Two keys minus one leave column 0, where 3 meets 3 and the check fails.
  Batch d(ctx(), mem, {kInt, kInt}, {{3, 1}, {3, 1}});
  auto rows = iota_rows(2);
  udint4 out = 0;
  EXPECT_EQ(bdta3_sort(ctx(), mem, d.b, 2, rows.data(), 2, 1, keys, "A", nullptr, nullptr, 1,
                       nullptr, &out, 0),
            0);
  EXPECT_EQ(bdta3_sort(ctx(), mem, d.b, 2, rows.data(), 2, 2, keys, "AA", nullptr, nullptr, 1,
                       nullptr, &out, 1),
            0);
  EXPECT_EQ(bdta3_sort(ctx(), mem, d.b, 2, rows.data(), 2, 2, keys, "AA", nullptr, nullptr, 1,
                       nullptr, &out, 0),
            BDTA3_EC_NOT_UNIQUE);
}

// The session's COMPATIBLE_MODE decides the NULL rule of the unique check,
// whatever the library's settings say, on both last-key steps.
TEST_F(MultiKey, UniqueCheckObeysTheSessionsCompatibleMode) {
  // Every case gives session and library different modes whose results differ, so a check that
  // read the library's value would fail in each of them.
  struct Case {
    sdint4 session, library, rc;
  } cases[] = {
      {4, 2, 0},
      {7, 2, 0},
      {2, 4, BDTA3_EC_NOT_UNIQUE},
      {2, 7, BDTA3_EC_NOT_UNIQUE},
  };
  const udint2 keys[] = {0, 1, 2};
  for (udint4 bucket = 0; bucket < 2; bucket++) {
    for (int nullex = 0; nullex < 2; nullex++) {
      for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "session " << c.session << " library " << c.library
                                        << " bucket " << bucket << " nullex " << nullex);
        host.ini.set(INI_COMPATIBLE_MODE, c.library);
        global_dta_var.compatible_mode = c.library;
        with_session({{INI_SORT_FLAG, bucket * 4}});
        // Not a session parameter: a tenant's record holds its own copy.
        udint4 v = (udint4)c.session;
        // This has to come after with_session, which reassigns the whole record and would wipe the
        // value copied in here.
        memcpy((char *)&rec_ + kxini_alter_array_1[INI_COMPATIBLE_MODE].offset, &v, sizeof v);
        // Only rows 0 and 1 agree on the two checked keys, both being (NULL, 5). They are a repeat
        // under mode 2 and none under 4 or 7, so this pair alone decides the result.
        Batch b(ctx(), mem, {kInt, kInt, kInt},
                {{Cell{}, 5, 1}, {Cell{}, 5, 2}, {1, 5, 3}, {2, 6, 4}});
        auto rows = iota_rows(4);
        udint4 out = 0;
        EXPECT_EQ(bdta3_sort(ctx(), mem, b.b, 4, rows.data(), 4, 3, keys, "AAA",
                             nullex ? "\0\0\0" : nullptr, nullptr, 1, nullptr, &out, 0),
                  c.rc);
        // Detaches the record before the next case changes the library settings.
        ctx()->sess = nullptr;
      }
    }
  }
}

TEST_F(MultiKey, EmptyStringsKeepCompanyWithNullsUnderOrderByNullsFlag3) {
  Batch b(ctx(), mem, {kVarchar},
          {{std::string("a")}, {std::string("")}, {Cell{}}, {std::string("b")}});
  const udint2 k0[] = {0};
  udint4 out = 0;
  auto rows = iota_rows(4);
  with_session({{INI_ORDER_BY_NULLS_FLAG, 3}});
  // Direction D reverses the values but leaves NULL in front. With flag 3 the empty string stays
  // right behind the NULLs instead of sorting below 'a', where descending order would put it last.
  ASSERT_EQ(bdta3_sort_low(ctx(), mem, b.b, 4, rows.data(), 4, 1, 0, 1, k0, "D", nullptr, 0,
                           nullptr, &out, 0),
            0);
  EXPECT_EQ(keys_of(b, rows, out, {0}), (std::vector<std::string>{"N|", "''|", "'b'|", "'a'|"}));
  // Without the flag the empty string is the lowest value: last descending.
  with_session({{INI_ORDER_BY_NULLS_FLAG, 0}});
  // The first sort permuted rows, so the second starts from the identity order again.
  rows = iota_rows(4);
  ASSERT_EQ(bdta3_sort_low(ctx(), mem, b.b, 4, rows.data(), 4, 1, 0, 1, k0, "D", nullptr, 0,
                           nullptr, &out, 0),
            0);
  EXPECT_EQ(keys_of(b, rows, out, {0}), (std::vector<std::string>{"N|", "'b'|", "'a'|", "''|"}));
  ctx()->sess = nullptr;
}

TEST_F(MultiKey, BadKeyColumnAndDeepKeyList) {
  Batch b(ctx(), mem, {kInt}, {{1}, {1}});
  // The batch has a single column, number 0, so key 1 lies just past the end. Both drivers return
  // -543 and log their own name, but only the nulls-position driver leaves an entry on the error
  // stack.
  const udint2 bad[] = {1};
  udint4 out = 0;
  auto rows = iota_rows(2);
  {
    LogLines log;
    EXPECT_EQ(bdta3_sort_low(ctx(), mem, b.b, 2, rows.data(), 2, 1, 0, 1, bad, "A", nullptr, 0,
                             nullptr, &out, 0),
              -543);
    EXPECT_TRUE(log.has("EC_INTERNAL_ERR_DURING_EXEC raise at bdta3_sort_low:"));
    EXPECT_EQ(host.depth(), 0);  // this driver does not push it
    EXPECT_EQ(bdta3_sort_low_nullex(ctx(), mem, b.b, 2, rows.data(), 2, 1, 0, 1, bad, "A", "\0",
                                    nullptr, 0, nullptr, &out, 0),
              -543);
    EXPECT_EQ(host.top_loc(), "bdta3_sort_low_nullex");
    EXPECT_TRUE(log.has("EC_INTERNAL_ERR_DURING_EXEC raise at bdta3_sort_low_nullex:"));
  }
  // Equal rows on every key recurse once a key: a long key list meets the
  // stack check, for both drivers.
  std::vector<udint2> deep(4000, 0);
  // The length is given explicitly because the NULL positions are zero bytes, one for each of the
  // 4000 keys; a plain literal would end at the first of them.
  std::string dirs(4000, 'A'), nulls(4000, '\0');
  // The limit is global and is put back after the loop. The loop checks with EXPECT, not ASSERT,
  // so a mismatch cannot return early and leave the 256 KB limit to later tests.
  const udint8 was = global_ini_info.work_thrd_stack_limit;
  global_ini_info.work_thrd_stack_limit = 256 * 1024;
  for (int nullex = 0; nullex < 2; nullex++) {
    host.clear_errors();
    rows = iota_rows(2);
    sdint4 rc = bdta3_sort(ctx(), mem, b.b, 2, rows.data(), 2, 4000, deep.data(), dirs.c_str(),
                           nullex ? nulls.c_str() : nullptr, nullptr, 0, nullptr, &out, 0);
    EXPECT_EQ(rc, BDTA3_EC_NESTED);
  }
  global_ini_info.work_thrd_stack_limit = was;
}

// Every allocation failing in turn: -503 (or the same result when only the
// bucket sort's scratch failed) and nothing left behind.
TEST_F(MultiKey, EachAllocationFailingInTurn) {
  // The rows cover NULLs in both leading columns and two full repeats, (1, x, 2) and (2, NULL, 3),
  // so DISTINCT has something to remove. The batch lives in the fixture's memory; just the sort's
  // own allocations go through the failing one.
  Batch b(ctx(), mem, {kInt, kVarchar, kInt},
          {{1, std::string("x"), 1},
           {Cell{}, std::string("x"), 4},
           {1, std::string("x"), 2},
           {2, Cell{}, 3},
           {Cell{}, std::string("x"), 5},
           {1, std::string("x"), 2},
           {2, Cell{}, 3},
           {Cell{}, std::string("y"), 5}});
  const udint2 keys[] = {0, 1, 2};
  // Variant 0 is the comparison sort, 1 asks for the bucket path, and 2 uses the driver with NULL
  // positions.
  for (int variant = 0; variant < 3; variant++) {
    bool saw_oom = false;
    for (size_t i = 1; i < 80; i++) {
      testsupport::TestMem m;
      // Allocation i fails in a fresh memory object each round. Once i exceeds the number of
      // allocations a sort makes, nothing fails and the result is 0.
      m.fail_nth(i);
      auto rows = iota_rows(8);
      udint4 out = 0;
      sdint4 rc = variant == 2
                      ? bdta3_sort_low_nullex(ctx(), m, b.b, 8, rows.data(), 8, 1, 0, 3, keys,
                                              "ADA", "\1\0\1", nullptr, 2, nullptr, &out, 0)
                      : bdta3_sort_low(ctx(), m, b.b, 8, rows.data(), 8, 1, 0, 3, keys, "ADA",
                                       nullptr, 2, nullptr, &out, variant ? 2 : 0);
      EXPECT_TRUE(rc == 0 || rc == BDTA3_EC_OUT_OF_MEMORY) << rc;
      // Checked after success as well as failure: the sort must return every block it took from m.
      EXPECT_EQ(m.n_live(), 0u) << i;
      saw_oom = saw_oom || rc < 0;
    }
    // Guards against an empty proof: if no round had failed, the loop would have passed without
    // reaching an error path.
    EXPECT_TRUE(saw_oom) << variant;
  }
}

// A bucket sort refused by the budget falls back to the comparison sort with
// the same key order; one that runs gives its budget back to the last MB.
TEST_F(MultiKey, BucketSortFallbackAndBudget) {
  std::mt19937 rng(7);
  const udint4 n = 65100;  // bitmap and nodes cross a megabyte only together
  std::vector<std::vector<Cell>> data(n);
  // There are at most 50 * 1000 = 50,000 different pairs for 65,100 rows, so DISTINCT must drop at
  // least 15,100 of them in both rounds.
  for (auto &r : data) r = {(sdint4)(rng() % 50), (sdint4)(rng() % 1000)};
  Batch b(ctx(), mem, {kInt, kInt}, data);
  const udint2 keys[] = {0, 1};
  std::vector<std::string> by[2];
  udint4 outs[2];
  for (int refuse = 0; refuse < 2; refuse++) {
    sort_deinit_global_sort_buf();
    // The global budget is torn down and rebuilt for each round: 4096 lets the bucket sort run, 0
    // refuses it.
    sort_init_global_sort_buf(refuse ? 0 : 4096);
    auto rows = iota_rows(n);
    ASSERT_EQ(bdta3_sort_low(ctx(), mem, b.b, n, rows.data(), n, 1, 0, 2, keys, "DA", nullptr, 2,
                             nullptr, &outs[refuse], 2),
              0);
    by[refuse] = keys_of(b, rows, outs[refuse], {0, 1});
    if (!refuse) {
      // Whatever the bucket sort charged must be credited in full; a shortfall would shrink the
      // budget with every sort.
      EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), 4096);
    }
  }
  sort_deinit_global_sort_buf();
  // The refused round ended with a budget of 0, so a usable one is set up again for the tests that
  // follow.
  sort_init_global_sort_buf(4096);
  EXPECT_EQ(outs[0], outs[1]);
  // Key text is compared instead of row numbers, since the two methods may keep different rows of
  // a repeated pair.
  EXPECT_EQ(by[0], by[1]);
}

// ---- random batches against SQLite ----

struct Oracle {
  Oracle() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    exec("CREATE TABLE t(c0 INTEGER, c1 TEXT, c2 INTEGER, c3 TEXT)");
  }
  ~Oracle() { sqlite3_close(db); }
  // ASSERT returns from this helper only, so the calling test goes on after a failed statement.
  // query returns a value, where ASSERT cannot be used, and so checks with EXPECT.
  void exec(const std::string &q) { ASSERT_EQ(sqlite3_exec(db, q.c_str(), 0, 0, 0), SQLITE_OK); }
  // Reads the first n_keys result columns by their stored type, using the bar and quote format of
  // keys_of so that both lists compare directly.
  std::vector<std::string> query(const std::string &q, size_t n_keys) {
    std::vector<std::string> r;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string s;
      for (int c = 0; c < (int)n_keys; c++) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL)
          s += "N|";
        else if (sqlite3_column_type(st, c) == SQLITE_INTEGER)
          s += std::to_string(sqlite3_column_int(st, c)) + "|";
        else
          s += "'" + std::string((const char *)sqlite3_column_text(st, c)) + "'|";
      }
      r.push_back(s);
    }
    // A statement still open would keep the sqlite3_close in the destructor from closing the
    // database.
    sqlite3_finalize(st);
    return r;
  }
  sqlite3 *db = nullptr;
};

TEST_F(MultiKey, RandomBatchesOrderAndDistinctAsSqlite) {
  Oracle sql;
  // The fixed seed makes every run draw the same batches, so the iteration number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(67);
  const char *strs[] = {"", "a", "b", "ab", "ba", "abc", "b"};
  const udint2 types[] = {kInt, kVarchar, kInt, kVarchar};
  for (int iter = 0; iter < 10000; iter++) {
    // Between 0 and 23 rows, so empty and one-row batches come up too.
    udint4 n = rng() % 24;
    std::vector<std::vector<Cell>> data(n);
    sql.exec("DELETE FROM t");
    std::string ins;
    for (auto &r : data) {
      std::string vals;
      for (int c = 0; c < 4; c++) {
        bool null = rng() % 4 == 0;
        if (null) {
          r.emplace_back(std::in_place_type<std::monostate>);
          vals += "NULL";
        } else if (types[c] == kInt) {
          // The cast comes before the subtraction because the generator's result is unsigned: a
          // draw of 0 has to give -2, not a huge number. Five possible values make ties frequent.
          sdint4 v = (sdint4)(rng() % 5) - 2;
          r.push_back(v);
          vals += std::to_string(v);
        } else {
          std::string s = strs[rng() % 7];
          r.push_back(s);
          vals += "'" + s + "'";
        }
        if (c < 3) vals += ",";
      }
      sql.exec("INSERT INTO t VALUES(" + vals + ")");
    }
    Batch b(ctx(), mem, {types, types + 4}, data);
    // A selector over the rows: positions name selector entries.
    bool use_sel = rng() % 3 == 0;
    std::vector<udint2> sel(n);
    for (udint4 i = 0; i < n; i++) sel[i] = (udint2)i;
    std::shuffle(sel.begin(), sel.end(), rng);
    udint2 k = (udint2)(1 + rng() % 4);
    std::vector<udint2> keys(k);
    std::string dirs, nulls;
    bool nullex = rng() % 2;
    std::string order;
    for (udint2 i = 0; i < k; i++) {
      // A column can be drawn twice. The later use then decides nothing, as rows that reach it are
      // already equal on that column.
      keys[i] = (udint2)(rng() % 4);
      bool desc = rng() % 2;
      bool last = nullex && rng() % 2;
      // These sorts take L as ascending and l as descending. The letter does not move the NULLs:
      // the expected order has them first unless the nulls byte for that key is 1.
      dirs += desc ? "Ddl"[rng() % 3] : "AaL"[rng() % 3];
      nulls += last ? '\1' : '\0';
      order += (i ? ", c" : "c") + std::to_string(keys[i]) + (desc ? " DESC" : " ASC") +
               (last ? " NULLS LAST" : " NULLS FIRST");
    }
    udint4 mode = rng() % 2 ? 2 : 0;
    std::string cols;
    for (udint2 i = 0; i < k; i++) cols += (i ? ", c" : "c") + std::to_string(keys[i]);
    // DISTINCT over the key columns; the ORDER BY names them again.
    std::string q = std::string("SELECT ") + (mode == 2 ? "DISTINCT " : "") + cols +
                    " FROM (SELECT * FROM t ORDER BY rowid) ORDER BY " + order;
    auto want = sql.query(q, k);
    std::vector<udint4> rows = iota_rows(n);
    // With the selector, logical row i is physical row sel[i].
    std::vector<std::string> phys_keys;
    if (use_sel)
      for (udint2 c = 0; c < 4; c++) b.b->cols[c].row_sel = sel.data();
    udint4 out = 0;
    sdint4 rc;
    bool bucket = rng() % 2;
    host.ini.set(INI_SORT_FLAG, bucket ? 4 : 0);
    // The nulls-position driver takes the bucket sort from a session only.
    if (nullex && bucket)
      with_session({{INI_SORT_FLAG, 4}});
    else
      ctx()->sess = nullptr;
    if (use_sel)
      rc =
          bdta3_sort_with_selector(ctx(), mem, b.b, n, rows.data(), n, k, keys.data(), dirs.c_str(),
                                   nullex ? nulls.c_str() : nullptr, mode, nullptr, &out);
    else if (nullex)
      rc = bdta3_sort(ctx(), mem, b.b, n, rows.data(), n, k, keys.data(), dirs.c_str(),
                      nulls.c_str(), nullptr, mode, nullptr, &out, 0);
    else
      rc = bdta3_sort_low(ctx(), mem, b.b, n, rows.data(), n, 1, 0, k, keys.data(), dirs.c_str(),
                          nullptr, mode, nullptr, &out, bucket ? 2 : 0);
    ASSERT_EQ(rc, 0) << q;
    // Has to run while the selector is still attached, because keys_of maps rows through it. The
    // pointers are cleared afterwards, before sel goes out of scope.
    auto got = keys_of(b, rows, out, keys);
    if (use_sel)
      for (udint2 c = 0; c < 4; c++) b.b->cols[c].row_sel = nullptr;
    // SQLite's rows use the logical order of the values; with a selector the
    // value of logical row i is the one stored at sel[i], so the oracle's
    // table is read through it as well.
    if (use_sel) {
      // Refills the table in logical order: with sel = {2, 0, 1} the first row inserted is
      // data[2]. The earlier answer in want came from the unmapped rows and is replaced.
      sql.exec("DELETE FROM t");
      for (udint4 i = 0; i < n; i++) {
        std::string vals;
        for (int c = 0; c < 4; c++) {
          const Cell &v = data[sel[i]][c];
          if (std::holds_alternative<std::monostate>(v))
            vals += "NULL";
          else if (auto *x = std::get_if<sdint4>(&v))
            vals += std::to_string(*x);
          else
            vals += "'" + std::get<std::string>(v) + "'";
          if (c < 3) vals += ",";
        }
        sql.exec("INSERT INTO t VALUES(" + vals + ")");
      }
      want = sql.query(q, k);
    }
    ctx()->sess = nullptr;
    // Both sides list key columns alone, so rows tied on all keys give the same text and their
    // order among themselves cannot cause a mismatch.
    ASSERT_EQ(got, want) << q << " sel " << use_sel << " bucket " << bucket << " iter " << iter;
  }
}

}  // namespace
}  // namespace bsort
