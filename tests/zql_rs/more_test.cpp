// Rows affected and the rowid calls.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/rs/zql_more.h"
#include "zql/zql.h"

namespace rstest {
namespace {

// Checks what a statement reports after execution, and how rowids are built and turned into text
// and back. The statement tests write fields of the fixture's statement by hand, some after
// opening a cursor over a prepared block of rows, so they need no server to answer. The rowid
// tests use just the connection, whose diagnostics they read through con_codes, while statement
// errors come from codes(). The tests at the end step through further results and streamed output
// rows until DSQL_NO_DATA.
class RowCount : public Stmt {};

TEST_F(RowCount, BeforeAnyExecutionIsASequenceError) {
  sdint8 n = 7;
  EXPECT_EQ(zql_row_count(st, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-70026});
  // A refused call must leave the caller's variable alone, so the 7 survives.
  EXPECT_EQ(n, 7);
}

// For the last two codes, 16 and 0, the call still succeeds but answers -1, even with 8 rows
// recorded.
TEST_F(RowCount, ByStatementType) {
  struct Case {
    udint2 fc;
    sdint8 affected, want;
  } cases[] = {{2, 3, 3},  {3, 0, 0},  {4, 5, 5},   {28, 2, 2}, {43, 1, 1},
               {44, 9, 9}, {69, 4, 4}, {16, 8, -1}, {0, 8, -1}};
  for (const Case &c : cases) {
    st->diag.dyn_fcode = c.fc;
    st->st.rows_affected = c.affected;
    sdint8 n = 0;
    EXPECT_EQ(zql_row_count(st, &n), 0) << c.fc;
    EXPECT_EQ(n, c.want) << c.fc;
    // A null count pointer is accepted.
    EXPECT_EQ(zql_row_count(st, nullptr), 0);
  }
}

// The total is known before any fetch here, unlike for the forward-only cursor in the next test.
TEST_F(RowCount, ScrollableQueryAnswersItsTotal) {
  ASSERT_EQ(open(0, 1, 10, 10, rows_block(15, 0, 10)), 0);
  st->st.rows_affected = 10;
  st->attr.cursor_type = 3;
  st->attr.cursor_scrollable = 1;
  sdint8 n = 0;
  EXPECT_EQ(zql_row_count(st, &n), 0);
  EXPECT_EQ(n, 10);
}

TEST_F(RowCount, ForwardOnlyKnowsItsRowsOnlyAtTheEnd) {
  ASSERT_EQ(open(0, 1, 10, 10, rows_block(15, 0, 10)), 0);
  st->st.rows_affected = 10;
  array(3);
  sdint8 n = 0;
  EXPECT_EQ(zql_row_count(st, &n), 0);
  EXPECT_EQ(n, -1);  // before the first row
  ASSERT_EQ(zql_fetch_cursor(st, RAZA_FETCH_NEXT, 0, nullptr), 0);
  EXPECT_EQ(zql_row_count(st, &n), 0);
  EXPECT_EQ(n, -1);  // in the middle of the held block
  // With three rows a fetch, the first call took rows 1 to 3; these take 4 to 6, 7 to 9 and then
  // row 10 alone, which reaches the end.
  for (int i = 0; i < 3; i++) ASSERT_EQ(zql_fetch_cursor(st, RAZA_FETCH_NEXT, 0, nullptr), 0);
  EXPECT_EQ(zql_row_count(st, &n), 0);
  EXPECT_EQ(n, 10);
}

// The recorded 0 must not be reported as a count of zero rows.
TEST_F(RowCount, QueryWithoutACursorIsMinusOne) {
  st->diag.dyn_fcode = 1;
  st->st.rows_affected = 0;
  sdint8 n = 0;
  EXPECT_EQ(zql_row_count(st, &n), 0);
  EXPECT_EQ(n, -1);
}

// ---- rowids ----

std::vector<sdint4> con_codes(dhcon *con) {
  std::vector<sdint4> c;
  // Diagnostic records are numbered from 1, so the count itself is a valid index.
  for (sdint4 i = 1; i <= zql_diag_count(&con->diag); i++)
    c.push_back(zql_get_diag_nth_rec(&con->diag, i)->code);
  return c;
}

// The endpoint fills bytes 0 and 1, the part bytes 2 to 5 and the row bytes 6 to 11. An endpoint
// or part of -1 is written as zeros.
TEST_F(RowCount, BuildRowidWritesBigEndianParts) {
  struct Case {
    sdint4 ep;
    sdint8 part;
    udint8 row;
    udbyte want[12];
  } cases[] = {
      {-1, -1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {0x1234,
       0x5678,
       0x0A0B0C0D0E0Full,
       {0x12, 0x34, 0, 0, 0x56, 0x78, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
      {65535,
       65534,
       (1ull << 48) - 1,
       {0xFF, 0xFF, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    udbyte buf[12] = {};
    udint4 len = 0;
    ASSERT_EQ(zql_build_rowid(con, c.ep, c.part, c.row, (sdbyte *)buf, 12, &len), 0);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(memcmp(buf, c.want, 12), 0) << c.ep;
  }
}

// Each case breaks one limit. With the extremes accepted above, the ranges are -1 to 65535 for the
// endpoint, -1 to 65534 for the part and 1 to 2^48 - 1 for the row.
TEST_F(RowCount, BuildRowidRefusesPartsOutOfRange) {
  struct Case {
    sdint4 ep;
    sdint8 part;
    udint8 row;
    udint4 buf_len;
    bool with_len;
  } cases[] = {{-2, 0, 1, 12, true},    {65536, 0, 1, 12, true}, {0, -2, 1, 12, true},
               {0, 65535, 1, 12, true}, {0, 0, 0, 12, true},     {0, 0, 1ull << 48, 12, true},
               {0, 0, 1, 11, true},     {0, 0, 1, 12, false}};
  for (const Case &c : cases) {
    udbyte buf[12];
    udint4 len = 0;
    EXPECT_EQ(zql_build_rowid(con, c.ep, c.part, c.row, (sdbyte *)buf, c.buf_len,
                              c.with_len ? &len : nullptr),
              -1);
    // Exactly one record is expected on every pass, so each call has to drop the records of the
    // one before.
    EXPECT_EQ(con_codes(con), std::vector<sdint4>{-70084});
  }
  udint4 len = 0;
  EXPECT_EQ(zql_build_rowid(con, 0, 0, 1, nullptr, 12, &len), -1);
}

TEST_F(RowCount, RowidTextRoundTrip) {
  udbyte bin[12];
  udint4 len = 0;
  ASSERT_EQ(zql_build_rowid(con, 3, 7, 123456789, (sdbyte *)bin, 12, &len), 0);
  // 18 characters and the terminating zero; the reported length leaves the zero out.
  char text[19];
  ASSERT_EQ(zql_rowid_to_char(con, (sdbyte *)bin, 12, (sdbyte *)text, 19, &len), 0);
  EXPECT_EQ(len, 18u);
  EXPECT_EQ(strlen(text), 18u);
  udint4 need = 0;
  // A null target with a length pointer only asks for the size needed.
  EXPECT_EQ(zql_rowid_to_char(con, (sdbyte *)bin, 12, nullptr, 0, &need), 0);
  EXPECT_EQ(need, 18u);
  udbyte back[12] = {};
  ASSERT_EQ(zql_char_to_rowid(con, (sdbyte *)text, 18, (sdbyte *)back, 12, &len), 0);
  EXPECT_EQ(len, 12u);
  EXPECT_EQ(memcmp(bin, back, 12), 0);
  EXPECT_EQ(zql_char_to_rowid(con, (sdbyte *)text, 18, nullptr, 0, &need), 0);
  EXPECT_EQ(need, 12u);
}

TEST_F(RowCount, ZeroAndUndefinedRowidsHaveTheEmptyText) {
  udbyte zero[12] = {};
  udbyte undef[12];
  memset(undef, 0xFF, 12);
  for (const udbyte *r : {(const udbyte *)zero, (const udbyte *)undef}) {
    // Text and length start with other values, so the call must write both the terminator and the
    // 0.
    char text[19] = "x";
    udint4 len = 99;
    ASSERT_EQ(zql_rowid_to_char(con, (sdbyte *)r, 12, (sdbyte *)text, 19, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(text, "");
  }
}

TEST_F(RowCount, RowidTextRefusals) {
  udbyte bin[12] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3};
  char text[19];
  udint4 len = 0;
  // Gives 0 when there is no record, which matches none of the expected codes and avoids back() on
  // an empty vector.
  auto last = [&] { return con_codes(con).empty() ? 0 : con_codes(con).back(); };
  // 18 bytes would hold the characters but not the terminator.
  EXPECT_EQ(zql_rowid_to_char(con, (sdbyte *)bin, 12, (sdbyte *)text, 18, &len), -1);
  EXPECT_EQ(last(), -70047);
  EXPECT_EQ(zql_rowid_to_char(con, (sdbyte *)bin, 11, (sdbyte *)text, 19, &len), -1);
  EXPECT_EQ(last(), -70084);
  EXPECT_EQ(zql_rowid_to_char(con, nullptr, 12, (sdbyte *)text, 19, &len), -1);
  EXPECT_EQ(last(), -70084);
  // With neither a target nor a length pointer there is nowhere to put an answer, which has its
  // own code.
  EXPECT_EQ(zql_rowid_to_char(con, (sdbyte *)bin, 12, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last(), -70032);
  EXPECT_EQ(zql_char_to_rowid(con, (sdbyte *)"AAAAAAAAAAAAAAAAA", 17, (sdbyte *)bin, 12, &len), -1);
  EXPECT_EQ(last(), -70084);
  EXPECT_EQ(zql_char_to_rowid(con, (sdbyte *)"AAAAAAAAAAAAAAAAAA", 18, (sdbyte *)bin, 11, &len),
            -1);
  EXPECT_EQ(last(), -70084);
  // The length is right but '!' is not a rowid character, so the code differs from that for a
  // wrong length.
  EXPECT_EQ(zql_char_to_rowid(con, (sdbyte *)"AAAAAAAAAAAAAAAA!A", 18, (sdbyte *)bin, 12, &len),
            -1);
  EXPECT_EQ(last(), -70011);
  EXPECT_EQ(zql_char_to_rowid(con, (sdbyte *)"AAAAAAAAAAAAAAAAAA", 18, nullptr, 0, nullptr), -1);
  EXPECT_EQ(last(), -70032);
}

}  // namespace
}  // namespace rstest

namespace rstest {
namespace {

class MoreResults : public Stmt {};

TEST_F(MoreResults, AfterTheLastResultTheCursorCloses) {
  ASSERT_EQ(open(0, 1, 3, 3, rows_block(15, 0, 3)), 0);
  st->st.no_more_results = 1;
  EXPECT_EQ(zql_more_results(st), DSQL_NO_DATA);
  EXPECT_EQ(st->st.cursor_open, 0);
  ulength n = 0;
  // The cursor is closed by now, so a fetch is an error and not another DSQL_NO_DATA.
  EXPECT_EQ(zql_fetch(st, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-70027});
}

// With max_out_rows at 2, two calls announce rows 1 and 2 and the third ends the results. Each new
// row sets the current parameter back to -1.
TEST_F(MoreResults, StreamedOutputParametersGoRowByRow) {
  st->st.no_more_results = 1;
  st->exec.stream_out = 1;
  st->rpl.max_out_rows = 2;
  for (int row = 1; row <= 2; row++) {
    EXPECT_EQ(zql_more_results(st), DSQL_PARAM_DATA_AVAILABLE) << row;
    EXPECT_EQ(st->st.out_row, row);
    EXPECT_EQ(st->st.out_data_pending, 1);
    EXPECT_EQ(st->st.cur_out_param, -1);
  }
  EXPECT_EQ(zql_more_results(st), DSQL_NO_DATA);
}

TEST_F(MoreResults, WithoutASessionTheRequestFails) {
  // With 0 here the next result has to be requested from the server, which fails without a session
  // and must leave a record.
  st->st.no_more_results = 0;
  EXPECT_EQ(zql_more_results(st), -1);
  EXPECT_FALSE(codes().empty());
}

}  // namespace
}  // namespace rstest
