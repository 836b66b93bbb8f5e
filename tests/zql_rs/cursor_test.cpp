// Movement of the cursor by every orientation over a result held whole (no
// server is asked), and the refusals of the fetch calls.
#include <limits>

#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/rs/zql_fill.h"

namespace {

using namespace rstest;

constexpr sdint8 kMin = std::numeric_limits<sdint8>::min();
constexpr sdint8 kMax = std::numeric_limits<sdint8>::max();

struct Move {
  const char *name;
  sdint8 total, array;
  sdint8 cur, rows;  // the cursor before
  sdint2 orient;
  sdint8 n;
  sdint4 rc;
  sdint8 want_cur, want_rows;
  bool conflict;  // 70013 recorded
};

const std::vector<Move> &moves() {
  using M = Move;
  enum : sdint2 { NX = 1, FI, LA, PR, AB, RE, BK = 8 };
  static const std::vector<M> m = {
      // An empty result: every orientation answers 100 after the last row.
      {"empty_next", 0, 5, -1, 0, NX, 0, 100, -2, 0, false},
      {"empty_first", 0, 5, -1, 0, FI, 0, 100, -2, 0, false},
      {"empty_last", 0, 5, -1, 0, LA, 0, 100, -2, 0, false},
      {"empty_prior", 0, 5, -1, 0, PR, 0, 100, -2, 0, false},
      {"empty_absolute", 0, 5, -1, 0, AB, 1, 100, -2, 0, false},
      {"empty_relative", 0, 5, -1, 0, RE, 1, 100, -2, 0, false},
      {"empty_bookmark", 0, 5, -1, 0, BK, 0, 100, -2, 0, false},
      // 7 rows, 5 a rowset: 1-5, 6-7, then no data.
      {"next_fresh", 7, 5, -1, 0, NX, 0, 0, 1, 5, false},
      {"next_second", 7, 5, 1, 5, NX, 0, 0, 6, 2, false},
      {"next_past_the_end", 7, 5, 6, 2, NX, 0, 100, -2, 0, false},
      {"next_after_the_end", 7, 5, -2, 0, NX, 0, 100, -2, 0, false},
      {"first", 7, 5, 6, 2, FI, 0, 0, 1, 5, false},
      {"last", 7, 5, -1, 0, LA, 0, 0, 3, 5, false},
      {"last_fewer_than_a_rowset", 3, 5, -1, 0, LA, 0, 0, 1, 3, false},
      {"prior_before_the_first", 7, 5, -1, 0, PR, 0, 100, -1, 0, false},
      {"prior_from_row_3", 7, 5, 3, 5, PR, 0, 1, 1, 5, true},
      {"prior_after_the_end_short_result", 3, 5, -2, 0, PR, 0, 1, 1, 3, true},
      {"prior_after_the_end", 7, 5, -2, 0, PR, 0, 0, 3, 5, false},
      {"prior_from_row_1", 7, 5, 1, 5, PR, 0, 100, -1, 0, false},
      {"prior_from_row_6", 7, 5, 6, 2, PR, 0, 0, 1, 5, false},
      {"prior_from_row_11", 20, 5, 11, 5, PR, 0, 0, 6, 5, false},
      {"absolute_minus_1_is_the_last_row", 7, 5, -1, 0, AB, -1, 0, 7, 1, false},
      {"absolute_0_before_the_first", 7, 5, 3, 5, AB, 0, 100, -1, 0, false},
      {"absolute_3", 7, 5, -1, 0, AB, 3, 0, 3, 5, false},
      {"absolute_past_the_end", 7, 5, -1, 0, AB, 8, 100, -2, 0, false},
      {"absolute_minus_8_past_the_start", 7, 5, 3, 5, AB, -8, 100, -1, 0, false},
      {"absolute_minus_8_within_a_rowset", 7, 10, 3, 5, AB, -8, 0, 1, 7, false},
      {"absolute_smallest", 7, 5, 3, 5, AB, kMin, 100, -1, 0, false},
      {"relative_0_after_the_end", 7, 5, -2, 0, RE, 0, 100, -2, 0, false},
      {"relative_from_before_the_first", 7, 5, -1, 0, RE, 2, 0, 2, 5, false},
      {"relative_back_from_before_the_first", 7, 5, -1, 0, RE, -1, 100, -1, 0, false},
      {"relative_back_from_after_the_end", 7, 5, -2, 0, RE, -2, 0, 6, 2, false},
      {"relative_back_from_row_1", 7, 5, 1, 5, RE, -1, 100, -1, 0, false},
      {"relative_back_past_the_start_within_a_rowset", 7, 5, 3, 5, RE, -3, 0, 1, 5, false},
      {"relative_back_past_the_start", 7, 5, 3, 5, RE, -9, 100, -1, 0, false},
      {"relative_forward", 7, 5, 3, 5, RE, 2, 0, 5, 3, false},
      {"relative_past_the_end", 7, 5, 3, 5, RE, 10, 100, -2, 0, false},
      {"relative_largest", 7, 5, 3, 5, RE, kMax, 100, -2, 0, false},
  };
  return m;
}

// The results here hold every row, each with its own rowid: the filler
// delivers every row asked for, so that the movement alone decides the
// rowset.
class Moves : public Stmt {
 protected:
  static constexpr udint8 kRowid = 0x0C00000000000000ull;
  sdint4 hold(sdint8 total) {
    Bytes b;
    for (sdint8 i = 0; i < total; i++) {
      Bytes r = make_row(15, {fshort(value_of(i))}, true, kRowid + (udint8)i);
      b.insert(b.end(), r.begin(), r.end());
    }
    return open(0, 1, total, (udint4)total, b);
  }
  // The bookmark of row i (0-based): the rowid its row holds.
  static Bytes bookmark(sdint8 i) {
    Bytes r = make_row(15, {}, true, kRowid + (udint8)i);
    return Bytes(r.begin() + 2, r.begin() + 2 + ZQL_BOOKMARK_LEN);
  }
};

class Movement : public Moves, public ::testing::WithParamInterface<Move> {};

TEST_P(Movement, ByTheRules) {
  const Move &m = GetParam();
  ASSERT_EQ(hold(m.total), 0);
  array((ulength)m.array);
  cur()->current = m.cur;
  cur()->rowset_rows = m.rows;
  cur()->rowset_off = 2;
  st->attr.use_bookmarks = 1;
  Bytes first = bookmark(0);  // BK counts from row 0
  st->attr.fetch_bookmark_ptr = first.data();
  ulength fetched = 99;
  EXPECT_EQ(zql_fetch_cursor(st, m.orient, m.n, &fetched), m.rc);
  EXPECT_EQ(cur()->current, m.want_cur);
  EXPECT_EQ(cur()->rowset_rows, m.want_rows);
  if (m.rc == 0 || m.rc == 1) {
    EXPECT_EQ(fetched, (ulength)m.want_rows);
    EXPECT_EQ(cur()->rowset_off, 0);
  } else {
    EXPECT_EQ(fetched, 0u);
  }
  EXPECT_EQ(codes(),
            m.conflict ? std::vector<sdint4>{EC_ZQL_CURSOR_OP_CONFLICT} : std::vector<sdint4>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Movement, ::testing::ValuesIn(moves()),
                         [](const auto &i) { return std::string(i.param.name); });

using Fetch = Moves;

TEST_F(Fetch, BookmarkRowsAndRefusals) {
  ASSERT_EQ(hold(10), 0);
  array(3);
  // Without bookmarks, without a bookmark and with one no row has.
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 0, nullptr), -1);
  st->attr.use_bookmarks = 1;
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 0, nullptr), -1);
  Bytes none(ZQL_BOOKMARK_LEN, 0x77);
  st->attr.fetch_bookmark_ptr = none.data();
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 0, nullptr), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{EC_ZQL_INVALID_FETCH_TYPE, EC_ZQL_INVALID_BOOKMARK_VALUE,
                                          EC_ZQL_INVALID_BOOKMARK_VALUE}));
  EXPECT_EQ(cur()->current, -1);
  // The bookmark names row 4 (0-based): the offset counts from it.
  Bytes fifth = bookmark(4);
  st->attr.fetch_bookmark_ptr = fifth.data();
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 1, nullptr), 0);
  EXPECT_EQ(cur()->current, 6);
  EXPECT_EQ(cur()->rowset_rows, 3);
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, -6, nullptr), 100);
  EXPECT_EQ(cur()->current, -1);
  cur()->current = 6;
  cur()->rowset_rows = 3;
  // Past the end the rowset keeps its size.
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_BOOKMARK, 6, nullptr), 100);
  EXPECT_EQ(cur()->current, -2);
  EXPECT_EQ(cur()->rowset_rows, 3);
}

TEST_F(Fetch, UnknownOrientationsAreRefused) {
  ASSERT_EQ(hold(10), 0);
  for (sdint2 o : {0, 7, 9, -1}) {
    zql_diag_clear(&st->diag);
    EXPECT_EQ(zql_fetch_cursor(st, o, 0, nullptr), -1) << o;
    EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_OPERATION}) << o;
    EXPECT_EQ(cur()->current, -1);
  }
}

// The exported calls: an open cursor, and scrolling only where the cursor
// allows it.
TEST_F(Fetch, ExportedCallsCheckTheCursor) {
  ulength n = 0;
  EXPECT_EQ(zql_fetch(st, &n), -1);
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_NEXT, 0, &n), -1);
  EXPECT_EQ(zql_close_cursor(st), -1);
  diag_rec *r = zql_get_diag_nth_rec(&st->diag, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, EC_ZQL_INVALID_CURSOR_STATUS);
  EXPECT_EQ(zql_diag_count(&st->diag), 1);  // every call cleared the one before

  ASSERT_EQ(hold(7), 0);
  array(5);
  // Forward-only: NEXT alone.
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_FIRST, 0, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_FETCH_TYPE});
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_NEXT, 0, &n), 0);
  EXPECT_EQ(n, 5u);
  // Scrollable but of the forward-only type is still forward-only.
  st->attr.cursor_scrollable = 1;
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_LAST, 0, &n), -1);
  st->attr.cursor_type = 3;
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_LAST, 0, &n), 0);
  EXPECT_EQ(cur()->current, 3);
  EXPECT_EQ(zql_fetch(st, &n), 100);
  EXPECT_EQ(zql_fetch_scroll(st, RAZA_FETCH_PRIOR, 0, &n), 0);
  EXPECT_EQ(cur()->current, 3);
  // Another call pending on the statement.
  st->exec.async_fcode = ZQL_ASYNC_EXEC;
  EXPECT_EQ(zql_fetch(st, &n), -1);
  st->exec.async_fcode = ZQL_ASYNC_NONE;
  // A known total: closing sends nothing (there is no server here).
  EXPECT_EQ(zql_close_cursor(st), 0);
  EXPECT_EQ(st->st.cursor_open, 0);
  EXPECT_EQ(zql_fetch(st, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_CURSOR_STATUS});
}

TEST_F(Fetch, PositionOfColumnCalls) {
  ASSERT_EQ(hold(10), 0);
  EXPECT_EQ(zql_get_cursor_pos(cur()), -1);
  array(4);
  ASSERT_EQ(zql_fetch_cursor(st, RAZA_FETCH_ABSOLUTE, 3, nullptr), 0);
  zql_set_cursor_rowset_off(cur(), 2);
  EXPECT_EQ(zql_get_cursor_pos(cur()), 4);
  EXPECT_EQ(zql_get_cursor_rowset_sz(cur()), 4);
  EXPECT_EQ(zql_get_cursor_valid(cur()), 1);
  EXPECT_EQ(zql_get_cursor_valid(nullptr), 0);
}

}  // namespace
