// Reading values in pieces: columns of the row the cursor stands on, held
// as a row buffer or as unpacked batches, and streamed output parameters
// from the kept output block. Pieces go on where the last stopped and the
// call after the last answers 100; refusals, NULLs, tiny buffers, the row
// set-position chose, LOB heads, and the output block's forms.
#include <optional>

#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "knl/di_mem.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_get_data.h"
#include "zql/src/rs/zql_more.h"

namespace {

using namespace rstest;

using Cell = std::optional<std::string>;  // nullopt: NULL; INT cells in decimal
using Row = std::vector<Cell>;

// Selects how result() holds the rows: kRowBuf goes through row_block() and opens with form 0,
// kBatch through batch_packets() and opens with form 2. The Pieces tests run once with each value,
// so what they expect must hold for both.
enum Form { kRowBuf, kBatch };

// Column kinds of the test results: INT, VARCHAR(300), CHAR(10).
struct Col {
  sdint4 type;
  // The declared length in bytes, copied with the type into the row descriptor. Cells may be
  // shorter than this.
  sdint4 len;
};
constexpr Col kInt = {DT_INT, 4};
constexpr Col kVarchar = {DT_VARCHAR, 300};
constexpr Col kChar = {DT_CHAR, 10};

// A CHAR value as the batch stores it: without its trailing blanks.
std::pair<std::string, udint4> trimmed(const std::string &v) {
  // For "ab" and eight blanks the last non-blank is at index 1, so the text kept is 2 bytes and
  // the blank count 8. A value of blanks alone finds npos and is kept as an empty text, its whole
  // size counted as blanks.
  size_t n = v.find_last_not_of(' ');
  n = n == std::string::npos ? 0 : n + 1;
  return {v.substr(0, n), (udint4)(v.size() - n)};
}

// Fills a column table cell by cell, packages rows 0 to k, and copies the packet into a Bytes. The
// table comes from a pool that lives just for this call, so the copy has to be made before the
// pool is destroyed.
Bytes batch_packets(const std::vector<Col> &cols, const std::vector<Row> &rows) {
  rt_env env;
  rt_env_init(&env);
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "pkt", 64 * 1024, KX_FLINE);
  std::vector<udint2> t;
  for (const Col &c : cols) t.push_back((udint2)c.type);
  const udint4 k = (udint4)rows.size();
  bdta3 *b = bdta3_create_with_col_data(&env, mo, (udint2)t.size(), t.data(), k);
  for (size_t j = 0; j < t.size(); j++) {
    bdta3_coldata *cd = b->cols[j].coldata;
    for (udint4 i = 0; i < k; i++) {
      const Cell &c = rows[i][j];
      // State 1 marks a value and 0 a NULL. A NULL cell gets no value bytes at all, hence the
      // continue that follows.
      cd->states[i] = c ? 1 : 0;
      if (!c) continue;
      if (t[j] == DT_INT) {
        // INT values sit side by side in the column's value area, 4 bytes a row, so row 2 starts
        // at byte 8.
        kx_le_put_i32((udbyte *)cd->values + 4 * i, (sdint4)std::stol(*c));
        continue;
      }
      // Only CHAR loses its trailing blanks. A VARCHAR's blanks are part of its value, so it is
      // stored whole with a blank count of 0.
      auto [v, blanks] = t[j] == DT_CHAR ? trimmed(*c) : std::make_pair(*c, 0u);
      // This call records the length and the blank count and returns the place for the text; the
      // bytes themselves are copied in by the memcpy below.
      udbyte *p = bdta3_colstr_assign_without_value(&env, mo, cd, i, (udint4)v.size(), blanks);
      EXPECT_NE(p, nullptr);
      if (p) memcpy(p, v.data(), v.size());
    }
  }
  b->n_rows = k;
  udint4 len = 0;
  udbyte *p = bdta3_package(&env, mo, b, &len, 0, k, 0);
  EXPECT_NE(p, nullptr);
  Bytes out;
  if (p) out.assign(p, p + len);
  bdta3_free2(&env, mo, b);
  rt_memobj_destroy(nullptr, mo);
  return out;
}

// The rows in the server's row form: INT as 4 little-endian bytes, other
// values (LOB heads included) as they are.
Bytes row_block(const std::vector<Col> &cols, const std::vector<Row> &rows) {
  Bytes data;
  for (size_t i = 0; i < rows.size(); i++) {
    std::vector<Field> f;
    for (size_t j = 0; j < cols.size(); j++) {
      const Cell &c = rows[i][j];
      if (!c) {
        f.push_back(fnull());
      } else if (cols[j].type == DT_INT) {
        std::string v(4, '\0');
        kx_le_put_i32((udbyte *)v.data(), (sdint4)std::stol(*c));
        f.push_back(fshort(v));
      } else {
        // Longer values need the long field form: the 300-byte texts take flong, while the short
        // texts and the 15- to 19-byte in-row LOB cells take fshort.
        f.push_back(c->size() > 200 ? flong(*c) : fshort(*c));
      }
    }
    // The row's index is added to a fixed base, so each row has its own rowid; the bookmark test
    // rebuilds row 0 from the same base.
    Bytes r = make_row(15, f, true, 0x0A00000000000000ull + i);
    data.insert(data.end(), r.begin(), r.end());
  }
  return data;
}

// A diagnostic record: code, column, row.
struct Rec {
  sdint4 code;
  sdint8 col, row;
  // Lets the tests compare whole vectors of records, which checks the number and order of records
  // along with their contents.
  bool operator==(const Rec &) const = default;
};
// GoogleTest finds this function by its argument type and uses it to print records when a
// comparison fails.
void PrintTo(const Rec &r, std::ostream *os) {
  *os << "{" << r.code << ", col " << r.col << ", row " << r.row << "}";
}

// Shared steps for reading columns: result() describes the columns, opens the rows and fetches the
// first rowset, get() reads one piece, and recs() lists the diagnostics left behind. The tests
// expect each get() to start with a clean record list, since repeated refusals still leave a
// single record.
class GetData : public Stmt {
 protected:
  // A result of these columns and rows, held in form, its first rowset of
  // `array` rows fetched (scrollable: a cursor that is not forward-only).
  void result(Form form, const std::vector<Col> &cols, const std::vector<Row> &rows,
              ulength array_rows = 1, bool scrollable = false) {
    // The record count has to be set first, because the loop below writes the types straight into
    // the descriptor records.
    dhdesc *ird = st->desc.ird;
    ASSERT_EQ(zql_set_desc_count(ird, (udint4)cols.size()), EC_ZQL_SUCCESS);
    for (size_t j = 0; j < cols.size(); j++)
      zql_desc_ird_rec(ird, (udint4)j + 1)->col.type = {cols[j].type, cols[j].len, 0, nullptr};
    Bytes data = form == kRowBuf ? row_block(cols, rows) : batch_packets(cols, rows);
    ASSERT_EQ(open(form == kRowBuf ? 0 : 2, (udint2)cols.size(), (sdint8)rows.size(),
                   (udint4)rows.size(), data),
              0);
    // Needed for a rowset of more than one row: on a forward-only cursor get() refuses such
    // rowsets with -70046.
    if (scrollable) {
      st->attr.cursor_type = 1;
      st->attr.cursor_scrollable = 1;
    }
    // Set before the fetch, since it decides how many rows that first rowset takes.
    array(array_rows);
    fetch();
  }
  // The ASSERT macros return from the function they stand in, so a failure here ends this helper
  // and not the test that called it.
  void fetch(sdint4 rc = 0) {
    ulength n = 0;
    ASSERT_EQ(zql_fetch_inner(st, &n), rc);
  }
  sdint4 get(udint2 col, sdint2 c_type, void *buf, slength len, slength *ind,
             slength *oct = nullptr) {
    return zql_get_data_inner(st, col, c_type, buf, len, ind, oct, 0);
  }
  std::vector<Rec> recs() {
    std::vector<Rec> v;
    // Diagnostic records are numbered from 1, so the loop runs up to and including the count.
    for (sdint4 i = 1; i <= zql_diag_count(&st->diag); i++) {
      diag_rec *r = zql_get_diag_nth_rec(&st->diag, i);
      v.push_back({r->code, r->column, r->row});
    }
    return v;
  }
};

// Neighbouring pieces differ because the alphabet does not divide evenly into them: the piece at
// offset 49 starts with 'x' (49 % 26 = 23), so a repeated or skipped piece shows up in the
// comparison.
std::string long_text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)('a' + i % 26);
  return s;
}

// ---- refusals -----------------------------------------------------------------------

TEST_F(GetData, RefusalsBeforeAnyValue) {
  char b[16];
  slength ind = 0;
  // No result at all.
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), -1);
  // A column and row of -1 mean that the record belongs to the call as a whole and not to a cell.
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70026, -1, -1}}));

  // Opened by hand because result() would also fetch, and the next check needs a cursor still
  // standing before its first row.
  ASSERT_EQ(open(0, 1, 2, 2, row_block({kInt}, {{"1"}, {"2"}})), 0);
  ASSERT_EQ(zql_set_desc_count(st->desc.ird, 1), EC_ZQL_SUCCESS);
  zql_desc_ird_rec(st->desc.ird, 1)->col.type = {DT_INT, 4, 0, nullptr};
  // Opened, not fetched: before the first row.
  EXPECT_EQ(get(1, RAZA_C_SLONG, b, 4, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70027, -1, -1}}));
  fetch();
  struct Case {
    const char *name;
    sdint8 bookmarks;
    // Applied after the fetch, so the rowset of 10 is refused for the array size in force at the
    // call, although the result has just 2 rows.
    ulength array;
    udint2 col;
    sdint2 c_type;
    slength len;
    sdint4 code;
  };
  const Case cases[] = {
      {"bookmark column without bookmarks", 0, 1, 0, RAZA_C_BINARY, 12, -70033},
      {"column past the result", 1, 1, 2, RAZA_C_SLONG, 4, -70033},
      {"forward-only rowset of 10", 0, 10, 1, RAZA_C_SLONG, 4, -70046},
      {"bookmark as text", 1, 1, 0, RAZA_C_NCHAR, 16, -70004},
      {"bookmark into 11 bytes", 1, 1, 0, RAZA_C_BINARY, 11, -70001},
  };
  for (const Case &c : cases) {
    st->attr.use_bookmarks = c.bookmarks;
    array(c.array);
    EXPECT_EQ(get(c.col, c.c_type, b, c.len, &ind), -1) << c.name;
    // An ASSERT, so that the index on the next line is not reached with an empty list.
    ASSERT_EQ(recs().size(), 1u) << c.name;
    EXPECT_EQ(recs()[0].code, c.code) << c.name;
  }
}

TEST_F(GetData, BookmarkIsTheRowsRowidOnce) {
  result(kRowBuf, {kInt}, {{"5"}, {"6"}});
  st->attr.use_bookmarks = 1;
  udbyte b[16] = {};
  slength ind = 0, oct = 0;
  ASSERT_EQ(get(0, RAZA_C_BINARY, b, sizeof b, &ind, &oct), 0);
  // The field's content does not matter here: the comparison takes bytes 2 to 13 of the row, which
  // hold the 12-byte rowid.
  const Bytes row = make_row(15, {fshort("1234")}, true, 0x0A00000000000000ull);
  EXPECT_EQ(Bytes(b, b + 12), Bytes(row.begin() + 2, row.begin() + 14));
  EXPECT_EQ(ind, 12);
  EXPECT_EQ(oct, 12);
  EXPECT_EQ(get(0, RAZA_C_BINARY, b, sizeof b, &ind), DSQL_NO_DATA);
}

// ---- pieces, in both forms ---------------------------------------------------------------

class Pieces : public GetData, public ::testing::WithParamInterface<Form> {};

TEST_P(Pieces, VarcharGoesOnWhereTheLastPieceStopped) {
  const std::string v = long_text(300);
  result(GetParam(), {kVarchar, kVarchar}, {{v, v}});
  // NCHAR: 49 bytes and a NUL a piece; the indicator the length still left.
  char b[51];
  slength ind = 0, oct = 0;
  size_t at = 0;
  // Six pieces of 49 make 294 of the 300 bytes. The indicator runs 300, 251, 202 and so on down to
  // 55, and the seventh call gets the last 6 bytes with return code 0.
  for (int k = 0; k < 6; k++, at += 49) {
    ASSERT_EQ(get(1, RAZA_C_NCHAR, b, 50, &ind, &oct), 1) << k;
    EXPECT_EQ(std::string(b), v.substr(at, 49)) << k;
    EXPECT_EQ(ind, (slength)(300 - at)) << k;
    EXPECT_EQ(oct, 49) << k;
  }
  ASSERT_EQ(get(1, RAZA_C_NCHAR, b, 50, &ind, &oct), 0);
  EXPECT_EQ(std::string(b), v.substr(294));
  EXPECT_EQ(ind, 6);
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, 50, &ind), DSQL_NO_DATA);
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, 50, &ind), DSQL_NO_DATA);

  // CHAR: 50 bytes a piece and no NUL after any of them.
  for (int k = 0; k < 6; k++) {
    // The buffer has one byte more than the length passed, and the filler shows whether the call
    // wrote past the 50 bytes it was given.
    memset(b, '#', sizeof b);
    // 300 is exactly six times 50, so the sixth piece fills the buffer and is still the last: it
    // answers 0, not 1.
    ASSERT_EQ(get(2, RAZA_C_CHAR, b, 50, &ind, &oct), k < 5 ? 1 : 0) << k;
    EXPECT_EQ(std::string(b, 50), v.substr(50 * k, 50)) << k;
    EXPECT_EQ(b[50], '#') << k;
    EXPECT_EQ(ind, 300 - 50 * k) << k;
  }
  EXPECT_EQ(get(2, RAZA_C_CHAR, b, 50, &ind), DSQL_NO_DATA);
}

TEST_P(Pieces, WideTextCountsSourceBytes) {
  // The server's character set must be known before wide text is asked for, since the text is
  // converted from it.
  con->cnvt_info.server_code = PG_UTF8;
  result(GetParam(), {kVarchar}, {{"abcde"}});
  char b[6];
  slength ind = 0;
  // Six bytes hold two 2-byte characters and a 2-byte terminator, so five letters come as 2, 2 and
  // 1. The indicator counts two bytes for each source byte still left: 10, 6, 2.
  const char *want[] = {"ab", "cd", "e"};
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(get(1, RAZA_C_WCHAR, b, sizeof b, &ind), k < 2 ? 1 : 0) << k;
    std::string got;
    for (int i = 0; i + 1 < (int)sizeof b && b[i]; i += 2) {
      // The letters are ASCII, so the high byte of each little-endian wide character is zero.
      EXPECT_EQ(b[i + 1], 0);
      got += b[i];
    }
    EXPECT_EQ(got, want[k]) << k;
    EXPECT_EQ(ind, (slength)(2 * (5 - 2 * k))) << k;
  }
  EXPECT_EQ(get(1, RAZA_C_WCHAR, b, sizeof b, &ind), DSQL_NO_DATA);
}

TEST_P(Pieces, CharBlanksComeInPiecesToo) {
  result(GetParam(), {kChar}, {{"ab        "}});
  char b[4];
  slength ind = 0;
  // Ten characters in buffers of 4 come as 4, 4 and 2. The batch form stores only "ab" and a count
  // of 8 blanks, so there the second and third pieces are made from the count alone.
  const char *want[] = {"ab  ", "    ", "  "};
  for (int k = 0; k < 3; k++) {
    memset(b, '#', sizeof b);
    ASSERT_EQ(get(1, RAZA_C_CHAR, b, sizeof b, &ind), k < 2 ? 1 : 0) << k;
    EXPECT_EQ(std::string(b, strlen(want[k])), want[k]) << k;
    EXPECT_EQ(ind, 10 - 4 * k) << k;
  }
  EXPECT_EQ(get(1, RAZA_C_CHAR, b, sizeof b, &ind), DSQL_NO_DATA);
}

TEST_P(Pieces, FixedLengthValueOnceUntilTheNextFetch) {
  result(GetParam(), {kInt}, {{"42"}, {"-7"}});
  sdint4 x = 0;
  slength ind = 0;
  ASSERT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, 42);
  EXPECT_EQ(ind, 4);
  EXPECT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), DSQL_NO_DATA);
  char b[8];
  // Asking for another C type does not bring the value back: having been read is a state of the
  // column, and the next fetch clears it.
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), DSQL_NO_DATA);
  fetch();
  ASSERT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), 0);
  EXPECT_STREQ(b, "-7");
  EXPECT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), DSQL_NO_DATA);
}

TEST_P(Pieces, NullsNeedAnIndicator) {
  result(GetParam(), {kVarchar, kInt}, {{std::nullopt, std::nullopt}});
  char b[8] = "keep";
  // The length starts at 5 so that the 0 expected below proves the call wrote it, just as "keep"
  // proves that a NULL leaves the buffer alone.
  slength ind = 0, oct = 5;
  ASSERT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind, &oct), 0);
  EXPECT_EQ(ind, DSQL_NULL_DATA);
  EXPECT_EQ(oct, 0);
  EXPECT_STREQ(b, "keep");
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), DSQL_NO_DATA);
  sdint4 x = 0;
  EXPECT_EQ(get(2, RAZA_C_SLONG, &x, 4, nullptr), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70032, 2, 1}}));
  // Refused, not read: with an indicator it is there.
  ASSERT_EQ(get(2, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(ind, DSQL_NULL_DATA);
}

TEST_P(Pieces, TinyAndMissingBuffersReadNothing) {
  const std::string v = long_text(300);
  result(GetParam(), {kVarchar, kInt}, {{v, "9"}});
  // Room for the 300 bytes and the NUL, so the final call can take the whole value at once.
  char b[301];
  slength ind = 0;
  b[0] = '#';
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, 0, &ind), 1);
  EXPECT_EQ(b[0], '#');
  EXPECT_EQ(ind, 300);
  // One byte has room for the NUL and no text, so the buffer becomes an empty string and the read
  // position stays at the start.
  EXPECT_EQ(get(1, RAZA_C_NCHAR, b, 1, &ind), 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(ind, 300);
  EXPECT_EQ(get(1, RAZA_C_NCHAR, nullptr, 0, &ind), 1);
  EXPECT_EQ(ind, 300);
  // The code is positive and the calls return 1: cut-off text is a warning here, not an error.
  EXPECT_EQ(recs(), (std::vector<Rec>{{70004, 1, 1}}));
  // The length of a fixed C type is known without converting.
  EXPECT_EQ(get(2, RAZA_C_SBIGINT, nullptr, 0, &ind), 1);
  EXPECT_EQ(ind, 8);
  // Nothing was read: the whole value is still there.
  ASSERT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), 0);
  EXPECT_EQ(std::string(b), v);
  sdint4 x = 0;
  ASSERT_EQ(get(2, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, 9);
}

TEST_P(Pieces, AFailedConversionKeepsTheReadPosition) {
  result(GetParam(), {kVarchar}, {{"12x"}});
  sdint4 x = 0;
  slength ind = 0;
  EXPECT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), -1);
  ASSERT_EQ(recs().size(), 1u);
  // Only the sign is checked: errors have negative codes, and which conversion error it is does
  // not matter here.
  EXPECT_LT(recs()[0].code, 0);
  EXPECT_EQ(recs()[0].col, 1);
  EXPECT_EQ(recs()[0].row, 1);
  char b[8];
  ASSERT_EQ(get(1, RAZA_C_NCHAR, b, sizeof b, &ind), 0);
  EXPECT_STREQ(b, "12x");
}

TEST_P(Pieces, TheRowTheRowsetPositionChose) {
  result(GetParam(), {kInt, kVarchar}, {{"10", "a"}, {"11", "b"}, {"12", "c"}, {"13", "d"}}, 3,
         true);
  sdint4 x = 0;
  slength ind = 0;
  ASSERT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, 10);
  // Set-position to the rowset's third row starts every column again.
  zql_set_cursor_rowset_off(cur(), 2);
  zql_reset_desc_ids_for_fetch(st->desc.ird);
  ASSERT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, 12);
  char b[2];
  EXPECT_EQ(get(2, RAZA_C_SLONG, &x, 4, &ind), -1);
  ASSERT_EQ(recs().size(), 1u);
  EXPECT_EQ(recs()[0].col, 2);
  // The record's row counts from 1 within the rowset, so offset 2 is reported as row 3.
  EXPECT_EQ(recs()[0].row, 3);
  ASSERT_EQ(get(2, RAZA_C_CHAR, b, 1, &ind), 0);
  EXPECT_EQ(b[0], 'c');
  // A forward-only cursor reads only rowsets of one row.
  st->attr.cursor_type = 0;
  // Column 1 has been read already, yet the answer is the refusal and not the end of data: the
  // cursor is checked before the column's read state. The scrollable attribute, still 1, does not
  // help.
  EXPECT_EQ(get(1, RAZA_C_SLONG, &x, 4, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70046, -1, -1}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, Pieces, ::testing::Values(kRowBuf, kBatch),
                         [](const ::testing::TestParamInfo<Form> &i) {
                           // These names become part of the test names, which GoogleTest allows to
                           // hold letters, digits and underscores only.
                           return std::string(i.param == kRowBuf ? "RowBuffer" : "Batches");
                         });

// ---- LOB columns (row buffer) ---------------------------------------------------------

// An in-row LOB head of 13 bytes: kind, LOB id, the data's length.
std::string inrow(const std::string &data) {
  // Byte 0 is the kind, 1 for in row. The 4-byte length fills bytes 9 to 12, so the data starts at
  // byte 13; the id between them stays zero.
  std::string h(13, '\0');
  h[0] = 1;
  kx_le_put_u32((udbyte *)&h[9], (udint4)data.size());
  return h + data;
}

TEST_F(GetData, LobHeadsInRowOutOfRowAndLocators) {
  // No call reads this value. It puts an out-of-row head, kind 2, between the two in-row columns
  // that are read.
  std::string outrow(47, '\0');
  outrow[0] = 2;
  dhdesc *ird = st->desc.ird;
  ASSERT_EQ(zql_set_desc_count(ird, 3), EC_ZQL_SUCCESS);
  for (udint4 k = 1; k <= 3; k++) zql_desc_ird_rec(ird, k)->col.type = {DT_CLOB, 0, 0, nullptr};
  ASSERT_EQ(open(0, 3, 1, 1,
                 row_block({{DT_CLOB, 0}, {DT_CLOB, 0}, {DT_CLOB, 0}},
                           {{inrow("abcdef"), outrow, inrow("xy")}})),
            0);
  fetch();
  char b[4];
  slength ind = 0;
  ASSERT_EQ(get(1, RAZA_C_CHAR, b, sizeof b, &ind), 1);
  EXPECT_EQ(std::string(b, 4), "abcd");
  EXPECT_EQ(ind, 6);
  ASSERT_EQ(get(1, RAZA_C_CHAR, b, sizeof b, &ind), 0);
  EXPECT_EQ(std::string(b, 2), "ef");
  EXPECT_EQ(get(1, RAZA_C_CHAR, b, sizeof b, &ind), DSQL_NO_DATA);

  // Out of row: the LOB layer reads the value from the server
  // (tests/zql_lob, GetDataReadsOutOfRowValuesInPieces).

  // Locators: the length alone without a buffer; a buffer without a
  // locator in it fails, an allocated locator is filled with the value.
  void *handle[1] = {nullptr};
  EXPECT_EQ(get(3, RAZA_C_LOB_HANDLE, nullptr, 0, &ind), 1);
  // 8 is the size of the locator pointer, not of the 2-byte value behind it.
  EXPECT_EQ(ind, 8);
  EXPECT_EQ(get(3, RAZA_C_LOB_HANDLE, handle, 8, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70001, 3, 1}}));
  dhloblctr *l = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con, (dhandle *)&l), 0);
  // The buffer passed is an array holding the locator's pointer, so the application allocates the
  // locator and frees it itself at the end.
  handle[0] = l;
  ASSERT_EQ(get(3, RAZA_C_LOB_HANDLE, handle, 8, &ind), 0);
  EXPECT_EQ(ind, 8);
  EXPECT_EQ(l->lctr.filled, 1);
  EXPECT_EQ(std::string((const char *)l->lctr.info.data, l->lctr.info.data_len), "xy");
  EXPECT_EQ(get(3, RAZA_C_LOB_HANDLE, handle, 8, &ind), DSQL_NO_DATA);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, l), 0);
}

TEST_F(GetData, AnInRowHeadLongerThanItsValueIsRefused) {
  std::string bad = inrow("abc");
  // The head now promises 4 bytes while 3 follow it, which makes 17 bytes claimed in a value of
  // 16.
  kx_le_put_u32((udbyte *)&bad[9], 4);
  dhdesc *ird = st->desc.ird;
  ASSERT_EQ(zql_set_desc_count(ird, 1), EC_ZQL_SUCCESS);
  zql_desc_ird_rec(ird, 1)->col.type = {DT_BLOB, 0, 0, nullptr};
  ASSERT_EQ(open(0, 1, 1, 1, row_block({{DT_BLOB, 0}}, {{bad}})), 0);
  fetch();
  char b[8];
  slength ind = 0;
  EXPECT_EQ(get(1, RAZA_C_BINARY, b, sizeof b, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70101, 1, 1}}));
}

// ---- output parameters ---------------------------------------------------------------------

// An output value: NULL, "no row" (0xFFFD) or bytes.
struct OutV {
  // Any other number is written in place of the length, and no bytes follow it.
  udint2 mark;  // 0: the bytes
  std::string v;
};
OutV ov(const std::string &v) { return {0, v}; }
const OutV kNull = {0xFFFE, ""};
const OutV kNoRow = {0xFFFD, ""};

void put_value(Bytes &b, const OutV &v) {
  size_t at = b.size();
  // The position is kept as an index because resize may move the buffer. "abc" becomes the length
  // 3 in two bytes and then three letters; a NULL is just the two bytes of 0xFFFE.
  b.resize(at + 2);
  kx_le_put_u16(&b[at], v.mark ? v.mark : (udint2)v.v.size());
  if (!v.mark) b.insert(b.end(), v.v.begin(), v.v.end());
}
// Column-major: per parameter a count and its values.
Bytes column_major(const std::vector<std::vector<OutV>> &per_param) {
  Bytes b;
  for (const auto &vals : per_param) {
    size_t at = b.size();
    b.resize(at + 4);
    // The count is written even for a parameter without values, so the parameters after it can
    // still be found.
    kx_le_put_u32(&b[at], (udint4)vals.size());
    for (const OutV &v : vals) put_value(b, v);
  }
  return b;
}

std::string int_bytes(sdint4 x) {
  std::string s(4, '\0');
  kx_le_put_i32((udbyte *)s.data(), x);
  return s;
}

// Builds a statement whose output parameters are read like columns. params() describes them,
// block() installs the values as if a reply had brought them, and name() picks the one to read.
// The row comes from zql_more_results or is set directly in st->st.out_row.
class OutParams : public GetData {
 protected:
  // Parameters: 1 input, 2 a VARCHAR and 3 an INT returned as streams.
  void params(udint4 rows2, udint4 rows3) {
    dhdesc *ipd = st->desc.ipd;
    ASSERT_EQ(zql_set_desc_count(ipd, 3), EC_ZQL_SUCCESS);
    ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, 3), EC_ZQL_SUCCESS);
    const sdint4 types[] = {DT_INT, DT_VARCHAR, DT_INT};
    for (udint4 k = 1; k <= 3; k++) {
      ipd_rec *p = zql_desc_ipd_rec(ipd, k);
      p->described = 1;
      p->col.type = {types[k - 1], k == 2 ? 100 : 4, 0, nullptr};
      p->col.param_mode = k == 1 ? 0 : 1;
      p->bind_param_type = k == 1 ? RAZA_PARAM_INPUT : RAZA_PARAM_OUTPUT_STREAM;
      // How many values the output block holds for this parameter; the input parameter has none.
      p->out_rows = k == 2 ? rows2 : k == 3 ? rows3 : 0;
      zql_desc_ad_rec(st->desc.cur_apd, k)->bound = 1;
    }
  }
  void block(sdint4 level, const Bytes &b) {
    // The level decides how the block is read: the tests use column-major blocks at 15 and 18 and
    // a row-major one at 11.
    con->route.resp_level = level;
    // The statement owns its output block, so the old one is released before another takes its
    // place; one test calls this in a loop.
    di_free(nullptr, st->rpl.out_block);
    st->rpl.out_block = (udbyte *)di_malloc(nullptr, b.size() ? b.size() : 1, KX_FLINE);
    if (!b.empty()) memcpy(st->rpl.out_block, b.data(), b.size());
    st->rpl.out_block_len = (udint4)b.size();
    st->exec.stream_out = 1;
    st->st.no_more_results = 1;
  }
  // The application names the parameter to read (zql_param_data's part).
  void name(sdint2 param) { st->st.cur_out_param = param; }
};

TEST_F(OutParams, RowsOfStreamedParametersAfterMoreResults) {
  params(2, 2);
  block(15, column_major({{ov("first-value"), ov("second")}, {ov(int_bytes(7)), kNull}}));
  st->rpl.max_out_rows = 2;
  ASSERT_EQ(zql_more_results(st), DSQL_PARAM_DATA_AVAILABLE);
  char b[6];
  slength ind = 0;
  // None named yet.
  EXPECT_EQ(get(2, RAZA_C_NCHAR, b, sizeof b, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70045, -1, -1}}));
  name(2);
  // Five letters and a NUL fit the buffer, so the 11 bytes come as 5, 5 and 1, with the indicator
  // at 11, 6 and 1.
  const char *want[] = {"first", "-valu", "e"};
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(get(2, RAZA_C_NCHAR, b, sizeof b, &ind), k < 2 ? 1 : 0) << k;
    EXPECT_STREQ(b, want[k]) << k;
    EXPECT_EQ(ind, 11 - 5 * k) << k;
  }
  EXPECT_EQ(get(2, RAZA_C_NCHAR, b, sizeof b, &ind), DSQL_NO_DATA);
  EXPECT_EQ(get(3, RAZA_C_SLONG, b, 4, &ind), -1);  // another than the one named
  name(3);
  sdint4 x = 0;
  ASSERT_EQ(get(3, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(get(3, RAZA_C_SLONG, &x, 4, &ind), DSQL_NO_DATA);

  // The second row: every parameter from its start again.
  ASSERT_EQ(zql_more_results(st), DSQL_PARAM_DATA_AVAILABLE);
  name(2);
  ASSERT_EQ(get(2, RAZA_C_NCHAR, b, sizeof b, &ind), 1);
  EXPECT_STREQ(b, "secon");
  // The second value still has its "d" unread: a parameter need not be read to its end before
  // another is named.
  name(3);
  EXPECT_EQ(get(3, RAZA_C_SLONG, &x, 4, nullptr), -1);
  // Records for output parameters carry no column or row, unlike the same refusal on a result
  // column.
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70032, -1, -1}}));
  ASSERT_EQ(get(3, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(ind, DSQL_NULL_DATA);
  EXPECT_EQ(zql_more_results(st), DSQL_NO_DATA);
}

TEST_F(OutParams, RowMajorBlockBelowLevel12) {
  params(1, 1);
  Bytes b;
  // Row by row there are no counts, just the values one after another, and the input parameter
  // adds nothing to them.
  put_value(b, ov("abc"));
  put_value(b, ov(int_bytes(-5)));
  block(11, b);
  st->st.out_data_pending = 1;
  st->st.out_row = 1;
  // Parameter 3 is read first, so the 5 bytes of "abc" with its length must be stepped over to
  // reach the INT.
  name(3);
  sdint4 x = 0;
  slength ind = 0;
  ASSERT_EQ(get(3, RAZA_C_SLONG, &x, 4, &ind), 0);
  EXPECT_EQ(x, -5);
  name(2);
  char t[8];
  ASSERT_EQ(zql_get_output_data(st, 2, RAZA_C_NCHAR, t, sizeof t, &ind, nullptr), 0);
  EXPECT_STREQ(t, "abc");
}

// From level 18 the rows of an insert, update or delete that returned
// nothing (0xFFFD) are not rows; any other statement reads them as NULL.
TEST_F(OutParams, RowsWithoutValuesFromLevel18) {
  struct Case {
    udint2 fcode;
    sdint4 out_row;
    sdint4 rc;
    const char *value;  // null: NULL
  };
  // The block holds no row, a, no row, no row, b. Codes 2, 3 and 4 count only a and b, so row 2 is
  // b and row 3 is past the end. Code 28 counts each entry, so row 1 is NULL and row 2 is a.
  const Case cases[] = {
      {2, 1, 0, "a"},      {3, 2, 0, "b"},  {4, 3, DSQL_NO_DATA, nullptr},
      {28, 1, 0, nullptr}, {28, 2, 0, "a"},
  };
  for (const Case &c : cases) {
    params(4, 0);
    block(18, column_major({{kNoRow, ov("a"), kNoRow, kNoRow, ov("b")}, {}}));
    st->diag.dyn_fcode = c.fcode;
    st->st.out_data_pending = 1;
    st->st.out_row = c.out_row;
    zql_desc_ipd_rec(st->desc.ipd, 2)->out_rows = 5;
    // The descriptor is used again for each case, so the position left by the case before has to
    // be cleared.
    zql_desc_ipd_rec(st->desc.ipd, 2)->out_read_pos = 0;
    name(2);
    char b[8] = "";
    slength ind = 0;
    EXPECT_EQ(get(2, RAZA_C_NCHAR, b, sizeof b, &ind), c.rc) << c.fcode << "/" << c.out_row;
    if (c.rc != 0) continue;
    if (c.value) {
      EXPECT_STREQ(b, c.value) << c.fcode << "/" << c.out_row;
    } else {
      EXPECT_EQ(ind, DSQL_NULL_DATA) << c.fcode << "/" << c.out_row;
    }
  }
}

TEST_F(OutParams, ABlockThatRunsOutIsRefused) {
  params(2, 1);
  Bytes b = column_major({{ov("abc"), ov("defgh")}, {ov(int_bytes(1))}});
  // The cut leaves 13 bytes: the count, the whole of "abc", and a second value whose length says 5
  // with only "de" behind it.
  b.resize(4 + 2 + 3 + 2 + 2);  // the second value cut short
  block(15, b);
  st->st.out_data_pending = 1;
  st->st.out_row = 2;
  name(2);
  char t[8];
  slength ind = 0;
  EXPECT_EQ(get(2, RAZA_C_NCHAR, t, sizeof t, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70101, -1, -1}}));
  // The parameter after it cannot be found either.
  name(3);
  // Even the first row of parameter 3 is out of reach, because its place is found by walking over
  // the values of parameter 2.
  st->st.out_row = 1;
  EXPECT_EQ(get(3, RAZA_C_SLONG, t, 4, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70101, -1, -1}}));
  // A parameter the statement does not have.
  name(9);
  EXPECT_EQ(get(9, RAZA_C_SLONG, t, 4, &ind), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{-70045, -1, -1}}));
}

}  // namespace
