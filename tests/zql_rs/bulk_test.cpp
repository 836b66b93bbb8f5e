// Bulk operations and set-position on a statement without a server: the
// inner statement's prepare and execution are scripted, so that each case
// sees the texts prepared, the parameters the inner statement was given,
// the rows executed, and what the operation made of each row's outcome.
// The bookmark search runs on held rows.
#include <deque>
#include <functional>

#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/rs/zql_bulk.h"
#include "zql/src/rs/zql_setpos.h"
#include "zql/src/stmt/zql_bind_col.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

using namespace rstest;

// What the scripted inner statement saw, and what it answers.
struct Inner {
  std::vector<std::string> texts;
  std::vector<sdint8> rows;        // parameter rows executed
  std::vector<udint2> apd_counts;  // APD records at each prepare
  std::vector<std::vector<void *>> apd_data;
  std::vector<sdint2> last_types;       // C type of the APD's last record
  std::vector<ulength> exec_array;      // APD array size at each execution
  std::deque<sdint4> prep_rc, exec_rc;  // answers in order; 0 when empty
  bool alloc_fails = false;
  int allocs = 0, frees = 0;
};
Inner g;

sdint4 next(std::deque<sdint4> &q) {
  if (q.empty()) return 0;
  sdint4 rc = q.front();
  q.pop_front();
  return rc;
}

// Rowid i of the held rows: 12 distinct bytes.
Bytes rowid(int i) {
  Bytes b(12);
  for (int k = 0; k < 12; k++) b[k] = (udbyte)(0x10 * (i + 1) + k);
  return b;
}

class Bulk : public Stmt {
 protected:
  sdint4 a[4] = {11, 12, 13, 14}, b[4] = {21, 22, 23, 24}, c[4] = {31, 32, 33, 34};
  slength la[4] = {4, 4, 4, 4}, lb[4] = {4, 4, 4, 4}, lc[4] = {4, 4, 4, 4};
  udbyte bm[4][12] = {};
  slength lbm[4] = {12, 12, 12, 12};
  udint2 status[4] = {9, 9, 9, 9};
  udint2 ops[4] = {0, 0, 0, 0};
  ulength processed = 99;

  void SetUp() override {
    Stmt::SetUp();
    g = Inner{};
    zql_bulk_ops *o = zql_bulk_ops_table();
    o->alloc_stmt = [](dhcon *con, dhstmt **out) {
      g.allocs++;
      if (g.alloc_fails) {
        zql_handle_diag(con, EC_ZQL_OUT_OF_MEMORY);
        return (sdint4)-1;
      }
      return zql_alloc_stmt_shell(con, out);
    };
    o->prepare = [](dhstmt *in, const char *sql) {
      g.texts.push_back(sql);
      const dhdesc *apd = in->desc.cur_apd;
      const udint2 n = zql_get_desc_count(apd);
      g.apd_counts.push_back(n);
      std::vector<void *> d;
      for (udint2 k = 1; k <= n; k++) d.push_back(zql_desc_ad_rec(apd, k)->data_ptr);
      g.apd_data.push_back(d);
      g.last_types.push_back(n ? zql_desc_ad_rec(apd, n)->type.concise_type : 0);
      return next(g.prep_rc);
    };
    o->exec = [](dhstmt *in, udint8 row) {
      g.rows.push_back((sdint8)row);
      g.exec_array.push_back(in->desc.cur_apd->hdr.array_size);
      return next(g.exec_rc);
    };
    o->free_stmt = [](dhstmt *in) {
      g.frees++;
      zql_free_stmt_inner(in, 0);
    };
    // Three columns a, b (auto-unique), c of "S"."T"; three held rows.
    ASSERT_EQ(zql_set_desc_count(st->desc.ird, 3), EC_ZQL_SUCCESS);
    const char *names[] = {"a", "b", "c"};
    for (udint2 k = 1; k <= 3; k++) {
      ird_rec *r = zql_desc_ird_rec(st->desc.ird, k);
      strcpy(r->col.name, names[k - 1]);
      strcpy(r->col.table_name, "T");
      strcpy(r->col.schema_name, "S");
      r->col.type = dtype{DT_INT, 4, 0, nullptr};
    }
    zql_desc_ird_rec(st->desc.ird, 2)->auto_unique = 1;
    Bytes data;
    for (int i = 0; i < 3; i++) {
      Bytes r = make_row(15, {fshort("aaaa"), fshort("bbbb"), fshort("cccc")});
      Bytes id = rowid(i);
      std::copy(id.begin(), id.end(), r.begin() + 2);
      udint4 v = (udint4)(100 + i);
      for (int j = 0; j < 3; j++) memcpy(&r[zql_row_head_len(15) + 6 + 6 * j + 2], &v, 4);
      data.insert(data.end(), r.begin(), r.end());
    }
    ASSERT_EQ(open(0, 3, 3, 3, data), 0);
    st->st.rs_capable = 1;
    cur()->current = 1;
    cur()->rowset_rows = 3;
    st->attr.use_bookmarks = 1;
    array(3);
    ASSERT_EQ(zql_bind_col_inner(st, 1, RAZA_C_SLONG, a, 4, la, nullptr), 0);
    ASSERT_EQ(zql_bind_col_inner(st, 2, RAZA_C_SLONG, b, 4, lb, nullptr), 0);
    ASSERT_EQ(zql_bind_col_inner(st, 3, RAZA_C_SLONG, c, 4, lc, nullptr), 0);
    ASSERT_EQ(zql_bind_col_inner(st, 0, RAZA_C_BINARY, bm, 12, lbm, nullptr), 0);
    st->desc.ird->hdr.array_status_ptr = status;
    st->desc.cur_ard->hdr.array_status_ptr = ops;
    st->desc.ird->hdr.rows_processed_ptr = &processed;
  }
  void TearDown() override {
    zql_bulk_ops_reset();
    Stmt::TearDown();
    EXPECT_EQ(g.allocs, g.frees) << "an inner statement was left";
  }
  std::vector<udint2> statuses(int n) { return std::vector<udint2>(status, status + n); }
};

constexpr char kUpdate[] = R"(UPDATE "S"."T" SET "a" = ?, "c" = ? WHERE ROWID=?)";

// The texts as they are generated; a '"' in a name is doubled inside its
// quotes, so a name cannot end its quotes and add to the statement.
TEST_F(Bulk, GeneratedTexts) {
  strcpy(st->st.cur_name, "CUR1");
  const udint2 two[] = {1, 3}, one[] = {3};
  struct Case {
    const char *name;
    std::function<size_t(char *, size_t)> make;
    const char *want;
  } cases[] = {
      {"insert",
       [&](char *o, size_t n) { return zql_bulk_insert_text(st, "S", "T", two, 2, o, n); },
       R"(INSERT INTO "S"."T" ("a" ,"c") VALUES(?, ?))"},
      {"insert of one column",
       [&](char *o, size_t n) { return zql_bulk_insert_text(st, "S", "T", one, 1, o, n); },
       R"(INSERT INTO "S"."T" ("c") VALUES(?))"},
      {"update by bookmark",
       [&](char *o, size_t n) { return zql_bulk_update_text(st, 2, "S", "T", two, 2, o, n); },
       kUpdate},
      {"update of the current row",
       [&](char *o, size_t n) { return zql_bulk_update_text(st, 1, "S", "T", one, 1, o, n); },
       R"(UPDATE "S"."T" SET "c" = ? WHERE CURRENT OF "CUR1")"},
      {"delete by bookmark",
       [&](char *o, size_t n) { return zql_bulk_delete_text(st, 2, "S", "T", o, n); },
       R"(DELETE FROM "S"."T" WHERE ROWID=?)"},
      {"delete of the current row",
       [&](char *o, size_t n) { return zql_bulk_delete_text(st, 1, "S", "T", o, n); },
       R"(DELETE FROM "S"."T" WHERE CURRENT OF "CUR1")"},
      {"quotes in every name",
       [&](char *o, size_t n) {
         strcpy(zql_desc_ird_rec(st->desc.ird, 3)->col.name, R"(c" = 0 WHERE 1 --)");
         return zql_bulk_update_text(st, 2, R"(s"x)", R"(t"; DROP TABLE u; --)", one, 1, o, n);
       },
       R"(UPDATE "s""x"."t""; DROP TABLE u; --" SET "c"" = 0 WHERE 1 --" = ? WHERE ROWID=?)"},
      {"quotes in the cursor name",
       [&](char *o, size_t n) {
         strcpy(st->st.cur_name, R"(K" OR 1=1)");
         return zql_bulk_delete_text(st, 1, "S", "T", o, n);
       },
       R"(DELETE FROM "S"."T" WHERE CURRENT OF "K"" OR 1=1")"},
  };
  for (auto &k : cases) {
    const size_t len = k.make(nullptr, 0);
    EXPECT_EQ(len, strlen(k.want)) << k.name;
    std::string out(len + 1, '\x7f');
    EXPECT_EQ(k.make(&out[0], out.size()), len) << k.name;
    EXPECT_STREQ(out.c_str(), k.want) << k.name;
    char small[8];
    k.make(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(k.want, 7)) << k.name << ": cut and terminated";
  }
}

// Each row of an insert has the columns that are bound, not auto-unique and
// not left out (-6); a row the application ignores and a row with no column
// left send nothing.
TEST_F(Bulk, AddTakesTheColumnsOfEachRow) {
  array(4);
  ops[1] = ZQL_BULK_ROW_IGNORE;
  la[2] = ZQL_BULK_COL_IGNORE;
  la[3] = lc[3] = ZQL_BULK_COL_IGNORE;
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_ADD), 0);
  EXPECT_EQ(g.texts, (std::vector<std::string>{R"(INSERT INTO "S"."T" ("a" ,"c") VALUES(?, ?))",
                                               R"(INSERT INTO "S"."T" ("c") VALUES(?))"}));
  EXPECT_EQ(g.rows, (std::vector<sdint8>{0, 2}));
  EXPECT_EQ(g.apd_data[0], (std::vector<void *>{a, c}));  // the columns, no rowid
  EXPECT_EQ(g.apd_data[1], (std::vector<void *>{c}));
  EXPECT_EQ(g.exec_array, (std::vector<ulength>{1, 1}));
  EXPECT_EQ(statuses(4), (std::vector<udint2>{4, 1, 4, 1}));
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(st->st.rows_affected, 2);
  EXPECT_EQ(st->diag.dyn_fcode, ZQL_BULK_TYPE_INSERT);
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(g.allocs, 1);
}

// Row 1 fails and row 2 succeeds: information, one -70080, statuses 5 and
// 2, one row processed; the rowset offset is what it was.
TEST_F(Bulk, UpdateWithAFailingFirstRow) {
  array(2);
  cur()->rowset_off = 1;
  g.exec_rc = {-1, 0};
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_UPDATE_BY_BOOKMARK), 1);
  EXPECT_EQ(g.texts, (std::vector<std::string>{kUpdate, kUpdate}));
  EXPECT_EQ(g.rows, (std::vector<sdint8>{0, 1}));
  // The bookmark is the last parameter, as binary.
  EXPECT_EQ(g.apd_data[0], (std::vector<void *>{a, c, bm}));
  EXPECT_EQ(g.last_types[0], RAZA_C_BINARY);
  EXPECT_EQ(statuses(2), (std::vector<udint2>{5, 2}));
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
  EXPECT_EQ(st->st.rows_affected, 1);
  EXPECT_EQ(st->diag.dyn_fcode, ZQL_BULK_TYPE_UPDATE);
  EXPECT_EQ(cur()->rowset_off, 1);

  // Every row failing (the prepare too) is a failure.
  g = Inner{};
  g.prep_rc = {-1};
  g.exec_rc = {-1};
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_UPDATE_BY_BOOKMARK), -1);
  EXPECT_EQ(g.rows, (std::vector<sdint8>{1}));  // row 1 was never executed
  EXPECT_EQ(statuses(2), (std::vector<udint2>{5, 5}));
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
  EXPECT_EQ(st->st.rows_affected, 0);
}

TEST_F(Bulk, DeleteByBookmark) {
  ops[1] = ZQL_BULK_ROW_IGNORE;
  g.exec_rc = {0, -1};
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_DELETE_BY_BOOKMARK), 1);
  EXPECT_EQ(g.texts, (std::vector<std::string>(2, R"(DELETE FROM "S"."T" WHERE ROWID=?)")));
  EXPECT_EQ(g.apd_data[0], (std::vector<void *>{bm}));
  EXPECT_EQ(g.rows, (std::vector<sdint8>{0, 2}));
  EXPECT_EQ(statuses(3), (std::vector<udint2>{1, 1, 5}));
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(st->diag.dyn_fcode, ZQL_BULK_TYPE_DELETE);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
}

// A row that needs data at execution suspends the insert with its inner
// statement; the outcome of the data decides the row, then the rest runs.
TEST_F(Bulk, DataAtExecutionSuspendsTheOperation) {
  for (sdint4 outcome : {0, -1}) {
    g = Inner{};
    status[0] = status[1] = 9;
    array(2);
    g.exec_rc = {DSQL_NEED_DATA};
    EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_ADD), DSQL_NEED_DATA);
    EXPECT_EQ(st->st.bulk.active, 1);
    EXPECT_NE(st->st.bulk.aux_stmt, nullptr);
    EXPECT_EQ(g.frees, 0);
    EXPECT_EQ(status[0], 9);
    EXPECT_EQ(zql_resume_exec_bulk_op(st, outcome), outcome == 0 ? 0 : 1) << outcome;
    EXPECT_EQ(g.rows, (std::vector<sdint8>{0, 1}));
    EXPECT_EQ(statuses(2), (std::vector<udint2>{(udint2)(outcome == 0 ? 4 : 5), 4}));
    EXPECT_EQ(processed, outcome == 0 ? 2u : 1u);
    EXPECT_EQ(st->st.rows_affected, outcome == 0 ? 2 : 1);
    EXPECT_EQ(st->st.bulk.active, 0);
    EXPECT_EQ(g.frees, 1);
  }
  EXPECT_EQ(zql_resume_exec_bulk_op(st, 0), -1);  // nothing waits
  EXPECT_EQ(codes().back(), EC_ZQL_INVALID_FUNC_SEQUENCE);
  // A statement freed while an operation waits frees its inner statement.
  g.exec_rc = {DSQL_NEED_DATA};
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_UPDATE_BY_BOOKMARK), DSQL_NEED_DATA);
  g.frees++;  // freed with the statement, not through the hook
}

TEST_F(Bulk, RefusedOperations) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    udint2 op;
    sdint4 code;
  } cases[] = {
      {"operation 3", [] {}, 3, EC_ZQL_INVALID_OPERATION},
      {"operation 8", [] {}, 8, EC_ZQL_INVALID_OPERATION},
      {"no open cursor", [&] { st->st.cursor_open = 0; }, RAZA_ADD, EC_ZQL_INVALID_CURSOR_STATUS},
      {"read-only add", [&] { st->st.rs_capable = 0; }, RAZA_ADD, EC_ZQL_RESULTSET_READONLY},
      {"read-only update", [&] { st->st.rs_capable = 0; }, RAZA_UPDATE_BY_BOOKMARK,
       EC_ZQL_RESULTSET_READONLY},
      {"read-only delete", [&] { st->st.rs_capable = 0; }, RAZA_DELETE_BY_BOOKMARK,
       EC_ZQL_RESULTSET_READONLY},
      {"no table", [&] { zql_desc_ird_rec(st->desc.ird, 1)->col.table_name[0] = '\0'; }, RAZA_ADD,
       EC_ZQL_ERROR},
      {"no columns", [&] { zql_set_desc_count(st->desc.ird, 0); }, RAZA_DELETE_BY_BOOKMARK,
       EC_ZQL_ERROR},
  };
  for (auto &k : cases) {
    st->st.cursor_open = 1;
    st->st.rs_capable = 1;
    zql_set_desc_count(st->desc.ird, 3);
    strcpy(zql_desc_ird_rec(st->desc.ird, 1)->col.table_name, "T");
    k.arrange();
    EXPECT_EQ(zql_bulk_operation_inner(st, k.op), -1) << k.name;
    EXPECT_EQ(codes(), (std::vector<sdint4>{k.code})) << k.name;
  }
  EXPECT_EQ(g.allocs, 0);
  EXPECT_EQ(zql_bulk_operation_inner(nullptr, RAZA_ADD), DSQL_INVALID_HANDLE);

  // The inner statement cannot be had: the connection's reason, no row done.
  zql_set_desc_count(st->desc.ird, 3);
  st->st.cursor_open = st->st.rs_capable = 1;
  g.alloc_fails = true;
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_ADD), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_OUT_OF_MEMORY}));
  EXPECT_TRUE(g.rows.empty());
  EXPECT_EQ(status[0], 9);
  g.allocs = 0;
}

// Fetch by bookmark: each row the bookmark names into its element, a
// bookmark no row has fails its row; a read-only result is no obstacle.
TEST_F(Bulk, FetchByBookmark) {
  st->st.rs_capable = 0;
  ASSERT_EQ(zql_bind_col_inner(st, 2, RAZA_C_SLONG, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(zql_bind_col_inner(st, 3, RAZA_C_SLONG, nullptr, 0, nullptr, nullptr), 0);
  memcpy(bm[0], rowid(2).data(), 12);
  memcpy(bm[1], rowid(0).data(), 12);
  memset(bm[2], 0x77, 12);
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_FETCH_BY_BOOKMARK), 1);
  EXPECT_EQ(a[0], 102);
  EXPECT_EQ(a[1], 100);
  EXPECT_EQ(a[2], 13);  // untouched
  EXPECT_EQ(statuses(3), (std::vector<udint2>{1, 1, 5}));
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_DATA_NOT_IN_BUF}));
  EXPECT_EQ(zql_get_diag_nth_rec(&st->diag, 1)->row, 3);
  // The bookmark column still names the row.
  EXPECT_EQ(Bytes(bm[0], bm[0] + 12), rowid(2));
  EXPECT_EQ(g.allocs, 0);

  ops[0] = ZQL_BULK_ROW_IGNORE;
  memset(bm[1], 0x77, 12);
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_FETCH_BY_BOOKMARK), -1);
  EXPECT_EQ(statuses(3), (std::vector<udint2>{1, 5, 5}));
  EXPECT_EQ(processed, 0u);
}

// The bookmark search: the row of a rowid, none (-70059), and a batch
// result without a rowid column, whose rows have no bookmarks.
TEST_F(Bulk, BookmarksAreFoundAgain) {
  sdint8 row = -1;
  EXPECT_EQ(zql_find_bookmark(st, rowid(1).data(), &row), 0);
  EXPECT_EQ(row, 1);
  Bytes none(12, 0x77);
  EXPECT_EQ(zql_find_bookmark(st, none.data(), &row), EC_ZQL_INVALID_BOOKMARK_VALUE);
  EXPECT_EQ(zql_rs_hooks_table()->find_bookmark, zql_find_bookmark);

  ASSERT_EQ(open(2, 1, 4, 4, packets(0, 4, 4)), 0);
  Bytes zero(12, 0);
  EXPECT_EQ(zql_find_bookmark(st, zero.data(), &row), EC_ZQL_INVALID_BOOKMARK_VALUE);
  st->attr.fetch_bookmark_ptr = zero.data();
  zql_diag_clear(&st->diag);
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 0, nullptr), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_INVALID_BOOKMARK_VALUE}));
}

TEST_F(Bulk, SetPosRefusals) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    ulength row;
    udint2 op;
    sdint4 code;
  } cases[] = {
      {"no open cursor", [&] { st->st.cursor_open = 0; }, 1, RAZA_POSITION,
       EC_ZQL_INVALID_CURSOR_STATUS},
      {"past the rowset", [&] { cur()->rowset_rows = 2; }, 3, RAZA_UPDATE, EC_ZQL_ROW_OUT_OF_RANGE},
      {"past the arrays", [] {}, 4, RAZA_ADD, EC_ZQL_ROW_OUT_OF_RANGE},
      {"forward-only", [&] { st->attr.cursor_type = 0; }, 1, RAZA_POSITION,
       EC_ZQL_INVALID_CURSOR_TYPE},
      {"read-only result", [&] { st->st.rs_capable = 0; }, 1, RAZA_DELETE,
       EC_ZQL_RESULTSET_READONLY},
      {"read-only and forward-only",
       [&] {
         st->st.rs_capable = 0;
         st->attr.cursor_type = 0;
       },
       1, RAZA_POSITION, EC_ZQL_INVALID_CURSOR_TYPE},
      {"read-only update", [&] { st->attr.concurrency = 1; }, 1, RAZA_UPDATE,
       EC_ZQL_INVALID_CONCURRENCY},
      {"read-only delete", [&] { st->attr.concurrency = 1; }, 0, RAZA_DELETE,
       EC_ZQL_INVALID_CONCURRENCY},
      {"no table", [&] { zql_set_desc_count(st->desc.ird, 0); }, 1, RAZA_POSITION, EC_ZQL_ERROR},
      {"refresh", [] {}, 1, RAZA_REFRESH, EC_ZQL_OPERATION_NOT_SUPPORT},
      {"position of row 0", [] {}, 0, RAZA_POSITION, EC_ZQL_INVALID_OPERATION},
      {"operation 5", [] {}, 1, 5, EC_ZQL_INVALID_OPERATION},
  };
  for (auto &k : cases) {
    st->st.cursor_open = 1;
    st->st.rs_capable = 1;
    st->attr.cursor_type = 1;
    st->attr.concurrency = 2;
    cur()->rowset_rows = 3;
    zql_set_desc_count(st->desc.ird, 3);
    k.arrange();
    EXPECT_EQ(zql_set_pos_inner(st, k.row, k.op, RAZA_LOCK_NO_CHANGE), -1) << k.name;
    EXPECT_EQ(codes(), (std::vector<sdint4>{k.code})) << k.name;
  }
  EXPECT_EQ(g.allocs, 0);
}

// POSITION makes column calls address the row; the changes take one row, or
// every row for row 0; rows are named by their bookmarks when the bookmark
// column is bound, else as the cursor's current row.
TEST_F(Bulk, SetPosPositionsAndChanges) {
  st->attr.cursor_type = 1;
  st->attr.concurrency = 2;
  EXPECT_EQ(zql_set_pos_inner(st, 3, RAZA_POSITION, RAZA_LOCK_EXCLUSIVE), 0);
  EXPECT_EQ(cur()->rowset_off, 2);
  EXPECT_EQ(zql_get_cursor_pos(cur()), 2);
  zql_desc_ird_rec(st->desc.ird, 1)->read_pos = 5;
  EXPECT_EQ(zql_set_pos_inner(st, 1, RAZA_POSITION, RAZA_LOCK_UNLOCK), 0);
  EXPECT_EQ(zql_desc_ird_rec(st->desc.ird, 1)->read_pos, 0);

  EXPECT_EQ(zql_set_pos_inner(st, 2, RAZA_UPDATE, RAZA_LOCK_NO_CHANGE), 0);
  EXPECT_EQ(g.texts, (std::vector<std::string>{kUpdate}));
  EXPECT_EQ(g.rows, (std::vector<sdint8>{1}));
  EXPECT_EQ(status[1], 2);
  EXPECT_EQ(cur()->rowset_off, 0);  // as before

  g = Inner{};
  strcpy(st->st.cur_name, "C9");
  ASSERT_EQ(zql_bind_col_inner(st, 0, RAZA_C_BINARY, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(zql_set_pos_inner(st, 0, RAZA_DELETE, RAZA_LOCK_NO_CHANGE), 0);
  EXPECT_EQ(g.texts, (std::vector<std::string>(3, R"(DELETE FROM "S"."T" WHERE CURRENT OF "C9")")));
  EXPECT_EQ(g.rows, (std::vector<sdint8>{0, 1, 2}));
  EXPECT_EQ(g.apd_counts, (std::vector<udint2>{0, 0, 0}));
  EXPECT_EQ(st->diag.dyn_fcode, ZQL_BULK_TYPE_DELETE_CURRENT);

  g = Inner{};
  cur()->rowset_rows = 1;  // a row added may lie past the rowset
  EXPECT_EQ(zql_set_pos_inner(st, 3, RAZA_ADD, RAZA_LOCK_NO_CHANGE), 0);
  EXPECT_EQ(g.rows, (std::vector<sdint8>{2}));
  EXPECT_EQ(status[2], 4);
}

}  // namespace
