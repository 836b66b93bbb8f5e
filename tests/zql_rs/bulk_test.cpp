// Bulk operations and set-position: the generated texts, the refusals and
// the bookmark search on a statement without a server, over held rows; the
// operations themselves against the loopback test server in engine mode,
// so that each case sees the texts prepared, the rows the table then holds,
// and what the operation made of each row's outcome.
#include <functional>

#include "tests/support/engine_session.h"
#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/rs/zql_bulk.h"
#include "zql/src/rs/zql_setpos.h"
#include "zql/src/stmt/zql_bind_col.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

using namespace rstest;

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
  EXPECT_EQ(zql_bulk_operation_inner(nullptr, RAZA_ADD), DSQL_INVALID_HANDLE);

  // The inner statement cannot be had (this connection is not open): the
  // connection's reason, no row done.
  zql_set_desc_count(st->desc.ird, 3);
  st->st.cursor_open = st->st.rs_capable = 1;
  EXPECT_EQ(zql_bulk_operation_inner(st, RAZA_ADD), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_CONN_NOT_OPENED}));
  EXPECT_EQ(status[0], 9);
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
}

// POSITION makes column calls address the row.
TEST_F(Bulk, SetPosPositions) {
  st->attr.cursor_type = 1;
  st->attr.concurrency = 2;
  EXPECT_EQ(zql_set_pos_inner(st, 3, RAZA_POSITION, RAZA_LOCK_EXCLUSIVE), 0);
  EXPECT_EQ(cur()->rowset_off, 2);
  EXPECT_EQ(zql_get_cursor_pos(cur()), 2);
  zql_desc_ird_rec(st->desc.ird, 1)->read_pos = 5;
  EXPECT_EQ(zql_set_pos_inner(st, 1, RAZA_POSITION, RAZA_LOCK_UNLOCK), 0);
  EXPECT_EQ(zql_desc_ird_rec(st->desc.ird, 1)->read_pos, 0);
}

// ---- the operations against the server --------------------------------------------

constexpr slength kAtExec = -2;  // a column's data sent at execution
constexpr sdint4 kNull = -999;   // a NULL cell in table()

// Three columns a, b (auto-unique), c of table t, rows (100, 1, 100) ..
// (102, 3, 102) fetched as one rowset with their bookmarks; then the bound
// arrays hold the values an operation is to send.
class BulkSrv : public testsupport::EngineSession {
 protected:
  sdint4 a[4], b[4], c[4];
  slength la[4], lb[4], lc[4];
  udbyte bm[4][12] = {};
  slength lbm[4] = {12, 12, 12, 12};
  udint2 status[4], ops[4] = {0, 0, 0, 0};
  ulength processed = 99;
  size_t seen = 0;  // requests before the case

  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    serve();
    // 71 in a fails the row that sends it.
    run("CREATE TABLE t(a INT CHECK (a <> 71), b INTEGER PRIMARY KEY AUTOINCREMENT, c INT)");
    run("INSERT INTO t VALUES (100, 1, 100), (101, 2, 101), (102, 3, 102)");
    attr(RAZA_ATTR_USE_BOOKMARKS, 1);
    attr(RAZA_ATTR_CURSOR_TYPE, 1);
    attr(RAZA_ATTR_CURSOR_SCROLLABLE, 1);
    attr(RAZA_ATTR_CONCURRENCY, 2);
    attr(RAZA_ATTR_ROW_ARRAY_SIZE, 3);
    attr(RAZA_ATTR_ROW_STATUS_PTR, (intptr_t)status);
    attr(RAZA_ATTR_ROW_OPERATION_PTR, (intptr_t)ops);
    attr(RAZA_ATTR_ROWS_FETCHED_PTR, (intptr_t)&processed);
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, a, 4, la), 0);
    ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_SLONG, b, 4, lb), 0);
    ASSERT_EQ(zql_bind_col(st_, 3, RAZA_C_SLONG, c, 4, lc), 0);
    ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, bm, 12, lbm), 0);
    run("SELECT a, b, c FROM t ORDER BY b");
    ulength n = 0;
    ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    ASSERT_EQ(n, 3u);
    for (int i = 0; i < 4; i++) {
      a[i] = 11 + i, b[i] = 21 + i, c[i] = 31 + i;
      la[i] = lb[i] = lc[i] = 4;
      status[i] = 9;
    }
    processed = 99;
    seen = srv_->requests().size();
  }
  void run(const char *sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql << ": " << first(st_);
  }
  void attr(sdint4 at, intptr_t v) { ASSERT_EQ(zql_set_stmt_attr(st_, at, (dpointer)v, 0), 0); }
  std::vector<udint2> statuses(int n) { return std::vector<udint2>(status, status + n); }
  std::vector<sdint4> codes() {
    std::vector<sdint4> v;
    for (sdint4 i = 1; i <= zql_diag_count(&st_->diag); i++)
      v.push_back(zql_get_diag_nth_rec(&st_->diag, i)->code);
    return v;
  }
  sdint8 row_count() {
    sdint8 n = -1;
    EXPECT_EQ(zql_row_count(st_, &n), 0);
    return n;
  }
  // The texts prepared since the case began, and the requests of cmd.
  std::vector<std::string> prepared() {
    std::vector<std::string> t;
    const auto all = srv_->requests();
    for (size_t i = seen; i < all.size(); i++) {
      if (all[i].cmd != CMD_PREPARE) continue;
      std::string sql;
      for (size_t k = 64; k < all[i].bytes.size() && all[i].bytes[k] != 0; k++)
        sql += (char)all[i].bytes[k];
      t.push_back(sql);
    }
    return t;
  }
  size_t sent(udint2 cmd) {
    const auto all = srv_->requests();
    size_t n = 0;
    for (size_t i = seen; i < all.size(); i++) n += all[i].cmd == cmd;
    return n;
  }
  // Every row of t as (a, b, c), on a statement of its own.
  std::vector<std::vector<sdint4>> table() {
    dhstmt *s = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&s), 0);
    sdint4 v[3];
    slength l[3];
    for (udint2 k = 0; k < 3; k++)
      EXPECT_EQ(zql_bind_col(s, k + 1, RAZA_C_SLONG, &v[k], 4, &l[k]), 0);
    EXPECT_EQ(zql_exec_direct(s, (sdbyte *)"SELECT a, b, c FROM t ORDER BY b"), 0) << first(s);
    std::vector<std::vector<sdint4>> rows;
    ulength n = 0;
    while (zql_fetch(s, &n) == 0) {
      std::vector<sdint4> r;
      for (int k = 0; k < 3; k++) r.push_back(l[k] == DSQL_NULL_DATA ? kNull : v[k]);
      rows.push_back(r);
    }
    zql_free_handle(DSQL_HANDLE_STMT, s);
    return rows;
  }
  using Rows = std::vector<std::vector<sdint4>>;
  const Rows kHeld = {{100, 1, 100}, {101, 2, 101}, {102, 3, 102}};
};

constexpr char kSrvUpdate[] = R"(UPDATE "main"."t" SET "a" = ?, "c" = ? WHERE ROWID=?)";
constexpr char kSrvDelete[] = R"(DELETE FROM "main"."t" WHERE ROWID=?)";

// Each row of an insert has the columns that are bound, not auto-unique and
// not left out (-6); a row the application ignores and a row with no column
// left send nothing. One inner statement serves every row.
TEST_F(BulkSrv, AddTakesTheColumnsOfEachRow) {
  attr(RAZA_ATTR_ROW_ARRAY_SIZE, 4);
  ops[1] = ZQL_BULK_ROW_IGNORE;
  la[2] = ZQL_BULK_COL_IGNORE;
  la[3] = lc[3] = ZQL_BULK_COL_IGNORE;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_ADD), 0) << first(st_);
  EXPECT_EQ(prepared(),
            (std::vector<std::string>{R"(INSERT INTO "main"."t" ("a" ,"c") VALUES(?, ?))",
                                      R"(INSERT INTO "main"."t" ("c") VALUES(?))"}));
  EXPECT_EQ(statuses(4), (std::vector<udint2>{4, 1, 4, 1}));
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(st_->diag.dyn_fcode, ZQL_BULK_TYPE_INSERT);
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(sent(CMD_STMT_ALLOCATE), 1u);
  Rows want = kHeld;
  want.push_back({11, 4, 31});
  want.push_back({kNull, 5, 33});
  EXPECT_EQ(table(), want);
}

// Row 1 fails and row 2 succeeds: information, one -70080, statuses 5 and
// 2, one row processed; the rowset offset is what it was. Every row failing
// is a failure.
TEST_F(BulkSrv, UpdateWithAFailingFirstRow) {
  attr(RAZA_ATTR_ROW_ARRAY_SIZE, 2);
  st_->st.cursor->rowset_off = 1;
  srv_->script({.fail_next = 1});
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), 1);
  EXPECT_EQ(prepared(), (std::vector<std::string>{kSrvUpdate, kSrvUpdate}));
  EXPECT_EQ(statuses(2), (std::vector<udint2>{5, 2}));
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(st_->diag.dyn_fcode, ZQL_BULK_TYPE_UPDATE);
  EXPECT_EQ(st_->st.cursor->rowset_off, 1);
  EXPECT_EQ(table(), (Rows{{100, 1, 100}, {12, 2, 32}, {102, 3, 102}}));

  srv_->script({.fail_next = 2});
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), -1);
  EXPECT_EQ(statuses(2), (std::vector<udint2>{5, 5}));
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
  EXPECT_EQ(row_count(), 0);
}

TEST_F(BulkSrv, DeleteByBookmark) {
  ops[1] = ZQL_BULK_ROW_IGNORE;
  srv_->script({.fail_next = 1});
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_DELETE_BY_BOOKMARK), 1);
  EXPECT_EQ(prepared(), (std::vector<std::string>(2, kSrvDelete)));
  EXPECT_EQ(statuses(3), (std::vector<udint2>{5, 1, 1}));
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(st_->diag.dyn_fcode, ZQL_BULK_TYPE_DELETE);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_ERROR_IN_ROW}));
  EXPECT_EQ(table(), (Rows{{100, 1, 100}, {101, 2, 101}}));
}

// A row that needs data at execution suspends the insert with its inner
// statement; the outcome of the data decides the row, then the rest runs.
TEST_F(BulkSrv, DataAtExecutionSuspendsTheOperation) {
  attr(RAZA_ATTR_ROW_ARRAY_SIZE, 2);
  for (bool fails : {false, true}) {
    status[0] = status[1] = 9;
    la[0] = kAtExec;
    EXPECT_EQ(zql_bulk_operation(st_, RAZA_ADD), DSQL_NEED_DATA) << first(st_);
    EXPECT_EQ(st_->st.bulk.active, 1);
    EXPECT_NE(st_->st.bulk.aux_stmt, nullptr);
    EXPECT_EQ(status[0], 9);
    dpointer at = nullptr;
    ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << first(st_);
    EXPECT_EQ(at, &a[0]);
    sdint4 v = fails ? 71 : 70;
    ASSERT_EQ(zql_put_data(st_, &v, 4), 0) << first(st_);
    EXPECT_EQ(zql_param_data(st_, &at), fails ? 1 : 0) << fails;
    EXPECT_EQ(statuses(2), (std::vector<udint2>{(udint2)(fails ? 5 : 4), 4}));
    EXPECT_EQ(processed, fails ? 1u : 2u);
    EXPECT_EQ(row_count(), fails ? 1 : 2);
    EXPECT_EQ(st_->st.bulk.active, 0);
    EXPECT_EQ(st_->st.bulk.aux_stmt, nullptr);
  }
  Rows want = kHeld;
  want.push_back({70, 4, 31});
  want.push_back({12, 5, 32});
  want.push_back({12, 6, 32});  // the second round's first row failed
  EXPECT_EQ(table(), want);
  EXPECT_EQ(zql_resume_exec_bulk_op(st_, 0), -1);  // nothing waits
  EXPECT_EQ(codes().back(), EC_ZQL_INVALID_FUNC_SEQUENCE);
  // A statement freed while an operation waits frees its inner statement
  // (the leak check sees the rest).
  la[0] = kAtExec;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), DSQL_NEED_DATA);
}

// The changes of set-position take one row, or every row for row 0; rows
// are named by their bookmarks when the bookmark column is bound, else as
// the cursor's current row; a row added may lie past the rowset.
TEST_F(BulkSrv, SetPosChanges) {
  EXPECT_EQ(zql_set_pos(st_, 2, RAZA_UPDATE, RAZA_LOCK_NO_CHANGE), 0) << first(st_);
  EXPECT_EQ(prepared(), (std::vector<std::string>{kSrvUpdate}));
  EXPECT_EQ(status[1], 2);
  EXPECT_EQ(st_->st.cursor->rowset_off, 0);
  EXPECT_EQ(table(), (Rows{{100, 1, 100}, {12, 2, 32}, {102, 3, 102}}));

  seen = srv_->requests().size();
  ASSERT_EQ(zql_set_cursor_name(st_, (sdbyte *)"C9", DSQL_NTS), 0) << first(st_);
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, nullptr, 0, nullptr), 0);
  zql_set_pos(st_, 0, RAZA_DELETE, RAZA_LOCK_NO_CHANGE);  // the store has no CURRENT OF
  EXPECT_EQ(prepared(),
            (std::vector<std::string>(3, R"(DELETE FROM "main"."t" WHERE CURRENT OF "C9")")));
  EXPECT_EQ(st_->diag.dyn_fcode, ZQL_BULK_TYPE_DELETE_CURRENT);

  st_->st.cursor->rowset_rows = 1;
  EXPECT_EQ(zql_set_pos(st_, 3, RAZA_ADD, RAZA_LOCK_NO_CHANGE), 0) << first(st_);
  EXPECT_EQ(status[2], 4);
  EXPECT_EQ(table().back(), (std::vector<sdint4>{13, 4, 33}));
}

}  // namespace
