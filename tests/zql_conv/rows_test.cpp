// The n-row cells into C integers, BIT, FLOAT and DOUBLE: the per-row
// results, the rules where a batch fetch differs from a one-value fetch,
// the call-level refusals, and a property test over random rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "batch_fixture.h"
#include "zql/src/conv/zql_conv_cells.h"

using namespace convtest;

namespace {

// Most tests fill a column with a few values, bind output arrays and run one fetch over several
// rows, then compare the C elements, row status, lengths and diagnostic records. The return code
// speaks for the whole call: bad rows still give OK, and their errors are found in the status
// array or through row_code. Refused calls return another code and are checked to leave the output
// as it was. Output arrays start with fill values (0xAB in the buffer, 99 in lengths and
// indicators), so an untouched entry can be told from a written one. The property test at the end
// builds its own buffers and calls the conversion directly.
constexpr sdint4 OK = EC_ZQL_SUCCESS, RANGE = EC_ZQL_DATA_OUT_OF_RANGE,
                 FAIL = EC_ZQL_CONVERT_FAILURE, BADSTR = EC_ZQL_INVALID_CONVERT_STR;

// The check is non-fatal, since a fatal gtest assertion cannot be used in a function that returns
// a value. A text that does not parse marks the test as failed and x is still returned.
xdec dec(const char *text) {
  xdec x;
  EXPECT_GE(xdec_from_char(&x, text, (sdint4)strlen(text)), 0) << text;
  return x;
}

// The code recorded for position i (70000 when none).
sdint4 row_code(row_err_info &err, diag_area &diag, udint4 i) {
  // Diagnostic records count from 1 and carry absolute row numbers, hence first_row + i + 1: with
  // first_row 100, position 1 is looked up as row 102. The first record that matches wins.
  for (sdint4 k = 1; k <= zql_diag_count(&diag); ++k)
    if (zql_get_diag_nth_rec(&diag, k)->row == (sdint8)(err.first_row + i + 1))
      return zql_get_diag_nth_rec(&diag, k)->code;
  return OK;
}

TEST(RowCells, EveryNamedCellIsBuilt) {
  EXPECT_EQ(zql_conv_d2c_nrow_n_cells, 97);
  // A set folds duplicates, so reaching 97 proves both that the count reported above is right and
  // that no two cells share a name. Pairs without a name are skipped.
  std::set<std::string> named;
  for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t)
    for (int c = RAZA_C_SSHORT; c <= RAZA_C_UBIGINT; ++c)
      if (const char *nm = zql_conv_cell_name(ZQL_CONV_D2C_EX, c, t)) {
        named.insert(nm);
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C_EX, c, t), 1) << nm;
      }
  EXPECT_EQ(named.size(), 97u);
}

// A failing middle row is recorded with its row number; the others convert.
TEST(RowCells, FailingMiddleRow) {
  // Two bytes per element, exactly one sdint2, so the elements lie next to each other and a write
  // that is too wide would reach a neighbour.
  Rows<double> r({1.5, std::nullopt, 40000.0, -7.9}, 2);
  r.bind.ind = nullptr;  // a NULL without an indicator is an error of its row
  r.bind.oct_len = nullptr;
  zone_info z = default_ctx();
  dtype dbl = col(DT_DOUBLE);
  ASSERT_EQ(r.fetch(dbl, RAZA_C_SSHORT, &z), OK);
  // A double loses its fraction toward zero: 1.5 gives 1 and -7.9 gives -7. Decimals and texts
  // round instead, as later tests show.
  EXPECT_EQ(r.out<sdint2>(0), 1);
  EXPECT_EQ(r.out<sdint2>(3), -7);
  EXPECT_EQ(r.status, (std::vector<sdint2>{0, 5, 5, 0}));  // no warning for a fraction
  EXPECT_EQ(r.flags, (std::vector<udbyte>{0, 1, 1, 0}));
  EXPECT_EQ(r.err.n_err, 2u);
  EXPECT_EQ(r.err.n_warn, 0u);
  ASSERT_EQ(zql_diag_count(&r.diag), 2);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->code, EC_ZQL_INVALID_IND_PTR);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->row, 102);  // first row 100 + position 1 + 1
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 2)->code, RANGE);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 2)->row, 103);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 2)->column, 2);
  // The failed row's element is untouched; lengths only for converted rows.
  EXPECT_EQ(r.out<udint2>(2), 0xABAB);
  // The converted rows report 2 bytes written, the size of an sdint2, and 8 bytes used, the size
  // of the stored double. Both failed rows keep the 99 they started with.
  EXPECT_EQ(r.wlen, (std::vector<slength>{2, 99, 99, 2}));
  EXPECT_EQ(r.used, (std::vector<sdint4>{8, 99, 99, 8}));
  EXPECT_EQ(r.guard(), 0xAB);
}

TEST(RowCells, IndicatorsAndLengths) {
  Rows<sdint4> r({7, std::nullopt, -3}, 4);
  zone_info z = default_ctx();
  dtype intc = col(DT_INT, 4);
  ASSERT_EQ(r.fetch(intc, RAZA_C_SLONG, &z), OK);
  // With an indicator array bound, the NULL is an ordinary result: -1 in the indicator, status 0,
  // and its length entry left at 99.
  EXPECT_EQ(r.ind, (std::vector<slength>{0, -1, 0}));
  EXPECT_EQ(r.oct, (std::vector<slength>{4, 99, 4}));
  EXPECT_EQ(r.status, (std::vector<sdint2>{0, 0, 0}));
  EXPECT_EQ(r.out<sdint4>(2), -3);
  // One array for indicators and lengths: it takes the length.
  Rows<sdint4> s({7}, 4);
  s.bind.oct_len = s.bind.ind;
  ASSERT_EQ(s.fetch(intc, RAZA_C_SLONG, &z), OK);
  // The same row gives indicator 0 and length 4 when the arrays are separate. Reading 4 here shows
  // that the length is what remains in a shared entry.
  EXPECT_EQ(s.ind[0], 4);
  // No data buffer: lengths only, 70004 for the row.
  Rows<sdint4> l({7}, 4);
  l.bind.base = nullptr;
  ASSERT_EQ(l.fetch(intc, RAZA_C_SLONG, &z), OK);
  EXPECT_EQ(l.oct[0], 4);
  EXPECT_EQ(l.wlen[0], 0);
  EXPECT_EQ(l.status[0], 6);
  // Rows from first on: position i reads row first + i.
  Rows<sdint4> f({1, 2, 3, 4, 5}, 4);
  // Starting at row 3 of five leaves two rows, values 4 and 5, and they land at positions 0 and 1.
  // Output positions do not move with the first row.
  ASSERT_EQ(f.fetch(intc, RAZA_C_SLONG, &z, 3), OK);
  EXPECT_EQ(f.out<sdint4>(0), 4);
  EXPECT_EQ(f.out<sdint4>(1), 5);
}

TEST(RowCells, ElementShorterThanTheTarget) {
  Rows<sdint8> r({1, 2}, 4);
  zone_info z = default_ctx();
  dtype b = col(DT_BIGINT);
  // An sdint8 needs 8 bytes and the element has 4. This is an error of the call and not of a row,
  // so no status, element or error count changes.
  EXPECT_EQ(r.fetch(b, RAZA_C_SBIGINT, &z), EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(r.status, (std::vector<sdint2>{0, 0}));
  EXPECT_EQ(r.buf[0], 0xAB);
  EXPECT_EQ(r.err.n_err, 0u);
}

// Where a batch fetch differs from a one-value fetch of the same value.
TEST(RowCells, BatchRules) {
  zone_info z = default_ctx();
  // One value and its expected outcome. rc is the code of the row, as the call itself must return
  // OK in each case. want holds the result's bits widened with zeros: SMALLINT -1 into ULONG is
  // 2^32 - 1, and TINYINT 70000 into SSHORT is 70000 - 65536 = 4464. It is not compared when the
  // row fails.
  struct Case {
    const char *what;
    dtype t;
    sdint2 c;
    sdint8 value;  // for the 32-bit group and BIGINT
    sdint4 rc;
    udint8 want;
  } cases[] = {
      {"SMALLINT -1 into ULONG: the bits", col(DT_SMALLINT, 2), RAZA_C_ULONG, -1, OK, 4294967295u},
      {"INT -1 into UBIGINT", col(DT_INT, 4), RAZA_C_UBIGINT, -1, RANGE, 0},
      {"BIT 5 into BIT", col(DT_BIT, 1), RAZA_C_BIT, 5, OK, 1},
      {"BIT 300 into SSHORT (range test)", col(DT_BIT, 1), RAZA_C_SSHORT, 300, OK, 300},
      {"BIT 40000 into SSHORT", col(DT_BIT, 1), RAZA_C_SSHORT, 40000, RANGE, 0},
      {"TINYINT into SSHORT: the low bits", col(DT_TINYINT, 1), RAZA_C_SSHORT, 70000, OK, 4464},
      {"TINYINT -1 into UTINYINT", col(DT_TINYINT, 1), RAZA_C_UTINYINT, -1, RANGE, 0},
      {"BIT 3 into UTINYINT (no upper test)", col(DT_BIT, 1), RAZA_C_UTINYINT, 3, OK, 3},
      {"SMALLINT 300 into STINYINT", col(DT_SMALLINT, 2), RAZA_C_STINYINT, 300, RANGE, 0},
      {"SMALLINT 255 into UTINYINT", col(DT_SMALLINT, 2), RAZA_C_UTINYINT, 255, OK, 255},
      {"INT 2^31-1 into FLOAT", col(DT_INT, 4), RAZA_C_FLOAT, INT32_MAX, OK, 0},
      {"BIGINT -1 into ULONG", col(DT_BIGINT), RAZA_C_ULONG, -1, RANGE, 0},
      {"BIGINT 2^32-1 into ULONG", col(DT_BIGINT), RAZA_C_ULONG, 4294967295LL, OK, 4294967295u},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sdint4 rc;
    // Zeroed first because the copy below fills just the low size bytes. Comparing the whole
    // udint8 this way counts on a little-endian host.
    udint8 got = 0;
    // The element is 8 bytes wide even for a one-byte target, so only the target's own size is
    // copied; the bytes after it are not part of the result.
    size_t size = zql_get_fix_ctype_len(k.c);
    // The stored element width must match the column type: BIGINT values are read as 8 bytes, the
    // other types in this table as 4.
    if (k.t.type == DT_BIGINT) {
      Rows<sdint8> r({k.value}, 8);
      ASSERT_EQ(r.fetch(k.t, k.c, &z), OK);
      rc = row_code(r.err, r.diag, 0);
      memcpy(&got, r.at(0), size);
    } else {
      Rows<sdint4> r({(sdint4)k.value}, 8);
      ASSERT_EQ(r.fetch(k.t, k.c, &z), OK);
      rc = row_code(r.err, r.diag, 0);
      memcpy(&got, r.at(0), size);
    }
    EXPECT_EQ(rc, k.rc);
    // FLOAT is left out because got would hold the bit pattern of a float, not its numeric value.
    // That case checks only that the row converts.
    if (rc == OK && k.c != RAZA_C_FLOAT) {
      EXPECT_EQ(got, k.want);
    }
  }
}

TEST(RowCells, FloatingPointDecimalsAndText) {
  zone_info z = default_ctx();
  {
    Rows<double> r({-0.5, 127.5, 255.0, std::nan(""), -0.9, 2e19}, 8);
    dtype d = col(DT_DOUBLE);
    ASSERT_EQ(r.fetch(d, RAZA_C_UTINYINT, &z), OK);
    EXPECT_EQ(r.status, (std::vector<sdint2>{5, 0, 0, 5, 5, 5}));  // -0.5 refused here
    EXPECT_EQ(r.at(1)[0], 127);
    EXPECT_EQ(r.at(2)[0], 255);
    // The range test looks at the value before the fraction is dropped: 127.5 exceeds 127 and is
    // refused, although cutting it would give 127. UTINYINT took the same value above.
    Rows<double> s({127.5, -128.0, 9223372036854775808.0, -9223372036854775808.0}, 8);
    ASSERT_EQ(s.fetch(d, RAZA_C_STINYINT, &z, 0, 2), OK);
    EXPECT_EQ(s.status[0], 5);
    EXPECT_EQ((sdbyte)s.at(1)[0], -128);
    // The second fetch starts at row 2, so position 0 is 2^63, one above the largest sdint8, and
    // position 1 is -2^63, which fits exactly.
    ASSERT_EQ(s.fetch(d, RAZA_C_SBIGINT, &z, 2, 2), OK);
    EXPECT_EQ(s.status[0], 5);  // 2^63 does not fit
    EXPECT_EQ(s.out<sdint8>(1), INT64_MIN);
    // 1e39 is above the largest float, and 1e-40 is below the smallest normal one, so both are
    // refused. An exact zero is not treated as too small.
    Rows<double> f({1e39, 1e-40, 0.0, -1.5}, 8);
    ASSERT_EQ(f.fetch(d, RAZA_C_FLOAT, &z), OK);
    EXPECT_EQ(f.status, (std::vector<sdint2>{5, 5, 0, 0}));
    EXPECT_EQ(f.out<float>(3), -1.5f);
  }
  {
    Rows<xdec> r({dec("0.4"), dec("0"), dec("2.5"), dec("-32768.4"), dec("1E20")}, 8);
    dtype d = col(DT_DEC, 38, 10);
    ASSERT_EQ(r.fetch(d, RAZA_C_BIT, &z, 0, 2), OK);
    EXPECT_EQ(r.at(0)[0], 1);  // not zero: 1, without rounding
    EXPECT_EQ(r.at(1)[0], 0);
    ASSERT_EQ(r.fetch(d, RAZA_C_SSHORT, &z, 2, 3), OK);
    EXPECT_EQ(r.out<sdint2>(0), 3);  // rounded half away from zero
    // Decimals round before the range test: -32768.4 becomes -32768 and fits. 1E20 is still far
    // too large, and its code is FAIL, where a double out of range gives RANGE.
    EXPECT_EQ(r.out<sdint2>(1), -32768);
    EXPECT_EQ(row_code(r.err, r.diag, 2), FAIL);
    Rows<xdec> dd({dec("-0.125")}, 8);
    ASSERT_EQ(dd.fetch(d, RAZA_C_DOUBLE, &z), OK);
    // -0.125 is a power of two, so a double holds it exactly and the plain equality is sound.
    EXPECT_EQ(dd.out<double>(0), -0.125);
  }
  {
    Texts tx;
    for (const char *s : {"3,5", " 12 ", "abc", "3.5", "1e39"}) tx.add(s, 2);
    Rows<colstr> r(tx.rows, 8);
    dtype v = col(DT_VARCHAR, 10);
    zone_info comma = default_ctx();
    // The low byte carries the decimal character, here a comma, so "3,5" is read as 3.5 and rounds
    // to 4 in the integer fetch.
    comma.num_chars = (udint2)(',' | ('.' << 8));
    ASSERT_EQ(r.fetch(v, RAZA_C_SSHORT, &comma, 0, 3), OK);
    EXPECT_EQ(r.out<sdint2>(0), 4);  // the context's decimal character
    EXPECT_EQ(r.out<sdint2>(1), 12);
    EXPECT_EQ(row_code(r.err, r.diag, 2), BADSTR);
    EXPECT_EQ(r.used[0], 5);  // the stored bytes and the blanks
    Rows<colstr> d(tx.rows, 8);
    ASSERT_EQ(d.fetch(v, RAZA_C_DOUBLE, &comma), OK);
    EXPECT_EQ(d.status, (std::vector<sdint2>{5, 0, 5, 0, 0}));  // '.' whatever the context
    EXPECT_EQ(d.out<double>(3), 3.5);
    Rows<colstr> f(tx.rows, 8);
    ASSERT_EQ(f.fetch(v, RAZA_C_FLOAT, &comma, 4, 1), OK);
    // The text 1e39 becomes infinity in a float, while the same value from a DOUBLE column was
    // refused above.
    EXPECT_TRUE(std::isinf(f.out<float>(0)));  // no range test for text
  }
}

TEST(RowCells, IntervalsRowidsAndBinary) {
  zone_info z = default_ctx();
  // A kind of more fields refuses the call before any row.
  Rows<interval_dt> bad({interval_dt{1, 2, 0, 0, 0, 0}}, 8);
  dtype dh = iv_col(DT_INTERVAL_DT, ITV_KIND_DAY_TO_HOUR);
  EXPECT_EQ(bad.fetch(dh, RAZA_C_SLONG, &z), EC_ZQL_TYPE_NOT_CONVERTIBLE);
  EXPECT_EQ(bad.buf[0], 0xAB);
  EXPECT_EQ(bad.status[0], 0);
  EXPECT_EQ(bad.err.n_err, 0u);
  EXPECT_EQ(bad.ind[0], 99);
  Rows<interval_ym> ym({interval_ym{1, 2, 0}}, 8);
  dtype ymc = iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH);
  EXPECT_EQ(ym.fetch(ymc, RAZA_C_SLONG, &z), EC_ZQL_TYPE_NOT_CONVERTIBLE);
  // Two equal rows are stored but only the first is fetched. The same -3 is out of range for
  // UBIGINT, yet passes into ULONG below as 2^32 - 3 = 4294967293.
  Rows<interval_dt> day({interval_dt{-3, 0, 0, 0, 0, 0}, interval_dt{-3, 0, 0, 0, 0, 0}}, 8);
  dtype dc = iv_col(DT_INTERVAL_DT, ITV_KIND_DAY);
  ASSERT_EQ(day.fetch(dc, RAZA_C_UBIGINT, &z, 0, 1), OK);
  EXPECT_EQ(row_code(day.err, day.diag, 0), RANGE);
  Rows<interval_dt> day2({interval_dt{-3, 0, 0, 0, 0, 0}}, 8);
  ASSERT_EQ(day2.fetch(dc, RAZA_C_ULONG, &z), OK);
  EXPECT_EQ(day2.out<udint4>(0), 4294967293u);  // the bits, as one value at a time
  Rows<interval_ym> m({interval_ym{2, 27, 0}}, 8);
  dtype mc = iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH);
  ASSERT_EQ(m.fetch(mc, RAZA_C_SSHORT, &z), OK);
  // A MONTH interval yields its month field alone: 27, not 2 * 12 + 27 = 51.
  EXPECT_EQ(m.out<sdint2>(0), 27);
  EXPECT_EQ(m.used[0], 12);
  // Rowids pack by the login's layout; a refusal is out of range.
  z.rowid_hpno_shift = 48;
  z.rowid_max_hpno = 0xFFFE;
  z.rowid_epno_bits = 2;
  z.rowid_max_epno = 3;
  // The second field is the part shifted by 48 bits: 1 and 5 pack to (1 << 48) | 5. The middle
  // rowid has 0xFFFFF there, above the maximum of 0xFFFE, and is refused.
  Rows<kxrd> rd({kxrd{0, 1, 5}, kxrd{0, 0xFFFFF, 5}, kxrd{0, 0, 7}}, 8);
  dtype rc = col(DT_ROWID);
  ASSERT_EQ(rd.fetch(rc, RAZA_C_SBIGINT, &z), OK);
  EXPECT_EQ(rd.out<sdint8>(0), (sdint8)((1ull << 48) | 5));
  EXPECT_EQ(rd.status[1], 5);
  EXPECT_EQ(rd.out<sdint8>(2), 7);
  EXPECT_EQ(rd.used[0], 16);
  // Binary: big-endian bytes, at most eight significant.
  Texts bin;
  bin.add("\x01\x02");
  bin.add("\x01\x02\x03\x04\x05\x06\x07\x08\x09");
  bin.add("\xff\xff\xff\xff\xff\xff\xff\xff");
  Rows<colstr> b(bin.rows, 8);
  dtype bc = col(DT_BINARY, 16);
  // Bytes 01 02 read as 0x0102 = 258. Nine bytes with a nonzero first one do not fit in eight, and
  // eight bytes of 0xFF set the top bit, which is refused even for an unsigned target.
  ASSERT_EQ(b.fetch(bc, RAZA_C_UBIGINT, &z), OK);
  EXPECT_EQ(b.out<udint8>(0), 0x0102u);
  EXPECT_EQ(row_code(b.err, b.diag, 1), FAIL);
  EXPECT_EQ(b.status[2], 5);  // the sign bit into UBIGINT
}

TEST(RowCells, CallLevelRefusals) {
  zone_info z = default_ctx();
  dtype intc = col(DT_INT, 4);
  Rows<sdint4> r({1}, 4);
  r.slot.coldata->values = nullptr;
  EXPECT_EQ(r.fetch(intc, RAZA_C_SLONG, &z), EC_ZQL_INVALID_DATA_BUF);
  // Each refusal is undone before the next one is tried; otherwise a later call could be refused
  // for the earlier reason and prove nothing.
  r.slot.coldata->values = r.values;
  EXPECT_EQ(
      zql_dtype2ctype_ex(&intc, &r.slot, 0, 1, RAZA_C_SLONG, &z, nullptr, nullptr, nullptr, &r.err),
      EC_ZQL_INVALID_NULL_PTR);
  // A column read through a row selector: element first + i is not its
  // row first + i, so the call is refused before any row.
  udint2 sel[1] = {0};
  r.slot.row_sel = sel;
  EXPECT_EQ(r.fetch(intc, RAZA_C_SLONG, &z), EC_ZQL_INVALID_DATA_BUF);
  EXPECT_EQ(r.buf[0], 0xAB);
  EXPECT_EQ(r.ind[0], 99);
  r.slot.row_sel = nullptr;
  // BOOLEAN and TEXT columns are fetched one value at a time.
  dtype boolc = col(DT_BOOLEAN);
  EXPECT_EQ(r.fetch(boolc, RAZA_C_SLONG, &z), EC_ZQL_TYPE_NOT_CONVERTIBLE);
}

// ---- property: random rows, element lengths and NULLs for every pair ----

TEST(RowProperty, RandomRows) {
  // The fixed seed makes each run draw the same sequence, so a failure can be repeated. Adding or
  // removing a draw changes all the values after it.
  std::mt19937_64 g(0x5eed2);
  zone_info z = default_ctx();
  z.rowid_hpno_shift = 48;
  z.rowid_max_hpno = 0xFFFE;
  z.rowid_epno_bits = 2;
  z.rowid_max_epno = 3;
  const sdint2 targets[] = {RAZA_C_SSHORT,   RAZA_C_USHORT,  RAZA_C_SLONG,  RAZA_C_ULONG,
                            RAZA_C_FLOAT,    RAZA_C_DOUBLE,  RAZA_C_BIT,    RAZA_C_STINYINT,
                            RAZA_C_UTINYINT, RAZA_C_SBIGINT, RAZA_C_UBIGINT};
  std::vector<dtype> sources = {col(DT_BIT, 1),     col(DT_TINYINT, 1), col(DT_SMALLINT, 2),
                                col(DT_INT, 4),     col(DT_BIGINT),     col(DT_DEC, 38, 10),
                                col(DT_FLOAT),      col(DT_DOUBLE),     col(DT_VARCHAR, 20),
                                col(DT_BINARY, 16), col(DT_ROWID)};
  // Kinds 0 to 2 are year-month intervals and 3 to 12 day-time ones. Kinds of several fields are
  // included on purpose, to exercise the refusal of the call.
  for (sdint4 kind = 0; kind <= 12; ++kind)
    sources.push_back(iv_col(kind <= 2 ? DT_INTERVAL_YM : DT_INTERVAL_DT, kind));
  static const char *const kTexts[] = {"1", " -2.5 ", "1e30", "abc", "99999", "+", "0.5", "-7"};
  constexpr int kRows = 16;
  int pairs = 0, converted = 0;
  for (const dtype &t : sources) {
    for (sdint2 c : targets) {
      if (zql_conv_cell_name(ZQL_CONV_D2C_EX, c, zql_get_client_dtype(t.type)) == nullptr) continue;
      ++pairs;
      for (int round = 0; round < 20; ++round) {
        // Values of the batch form of the column, a third of them NULL.
        std::vector<udbyte> state(kRows);
        // Each row gets a 32-byte zeroed slot whatever its type; the real element size is applied
        // later, when the values are put into the column.
        std::vector<udbyte> vals(kRows * 32);
        std::vector<std::string> texts(kRows);
        for (int i = 0; i < kRows; ++i) {
          state[i] = g() % 3 != 0;
          udbyte *v = vals.data() + i * 32;
          // The shift is 0 to 56 bits in steps of 8, leaving values of 8 to 64 bits. Without it
          // nearly all 64-bit values would be too large for the small targets and few rows would
          // convert.
          udint8 bits = g() >> (g() % 8) * 8;
          switch (t.type) {
            case DT_BIGINT:
            case DT_DOUBLE:
              memcpy(v, &bits, 8);
              break;
            case DT_DEC: {
              char text[40];
              // Shifting by 4 keeps the integer part to 18 digits at most, so the text with sign,
              // point and two decimals fits the buffer and the column's precision.
              snprintf(text, sizeof text, "%lld.%02d", (long long)bits >> 4, (int)(g() % 100));
              xdec x = dec(text);
              memcpy(v, &x, sizeof x);
              break;
            }
            case DT_VARCHAR:
            case DT_BINARY: {
              texts[i] = kTexts[g() % 8];
              // The stored element points into texts[i]. That vector gets its full size up front
              // and lives until the round ends, so the pointer holds through the fetch.
              colstr s{(udint4)texts[i].size(), (udint4)(g() % 3),
                       reinterpret_cast<udbyte *>(texts[i].data())};
              memcpy(v, &s, sizeof s);
              break;
            }
            case DT_ROWID: {
              kxrd k{(udint2)(g() % 5), (udint4)(g() % 0x10000), (sdint8)(g() % 1000)};
              memcpy(v, &k, sizeof k);
              break;
            }
            default:
              // Only the first four bytes are set. For an interval that is its first field, and
              // the others stay zero.
              memcpy(v, &bits, 4);
          }
        }
        // Repack to the element size of the form.
        size_t esz = t.type == DT_BIGINT || t.type == DT_DOUBLE    ? 8
                     : t.type == DT_DEC                            ? sizeof(xdec)
                     : t.type == DT_VARCHAR || t.type == DT_BINARY ? sizeof(colstr)
                     : t.type == DT_ROWID                          ? sizeof(kxrd)
                     : t.type == DT_INTERVAL_YM                    ? sizeof(interval_ym)
                     : t.type == DT_INTERVAL_DT                    ? sizeof(interval_dt)
                                                                   : 4;
        BatchCol column(t.type, kRows);
        ASSERT_EQ(column.elem_size(), esz);
        for (int i = 0; i < kRows; ++i) column.put(i, state[i], vals.data() + i * 32);
        const bdta3_col &slot = *column.col();
        slength size = zql_get_fix_ctype_len(c);
        // Lengths 0 to 9 cover elements too short, exact and too long. Odd lengths also place
        // elements at unaligned addresses.
        slength elem = (slength)(g() % 10);
        // Exactly the elements, so that a write past them is caught.
        std::vector<udbyte> out(kRows * (size_t)elem + (elem == 0));
        std::vector<slength> ind(kRows, 99), oct(kRows, 99);
        std::vector<udbyte> flags(kRows, 0);
        std::vector<sdint2> status(kRows, 0);
        row_err_info err{};
        err.fail_flags = flags.data();
        err.flag_cap = kRows;
        err.row_status = status.data();
        col_bind_buf bind{out.data(), elem, ind.data(), oct.data(), nullptr};
        udint4 first = (udint4)(g() % 4);
        sdint4 rc = zql_dtype2ctype_ex(&t, &slot, first, kRows - first, c, &z, nullptr, nullptr,
                                       &bind, &err);
        SCOPED_TRACE(testing::Message() << "type " << t.type << " scale " << t.scale << " c " << c
                                        << " elem " << elem);
        sdint4 kind = (t.scale >> 8) & 0xFF;
        // A call may be refused as not convertible only for intervals of several fields; any other
        // type, or a single-field kind, fails the test here.
        if (rc == EC_ZQL_TYPE_NOT_CONVERTIBLE) {
          ASSERT_TRUE(t.type == DT_INTERVAL_YM || t.type == DT_INTERVAL_DT) << kind;
          ASSERT_TRUE(kind != ITV_KIND_YEAR && kind != ITV_KIND_MONTH && kind != ITV_KIND_DAY &&
                      kind != ITV_KIND_HOUR && kind != ITV_KIND_MINUTE && kind != ITV_KIND_SECOND);
          continue;
        }
        if (elem < size) {
          ASSERT_EQ(rc, EC_ZQL_BUF_NOT_ENOUGH);
          continue;
        }
        ASSERT_EQ(rc, OK);
        udint4 n_err = 0;
        for (udint4 i = 0; i < kRows - first; ++i) {
          bool null = state[first + i] == 0;
          if (null) {
            ASSERT_EQ(ind[i], -1);
            ASSERT_EQ(status[i], 0);
          } else if (status[i] == 5) {
            ++n_err;
            // A failed row leaves its indicator at 99, which sets it apart from both a NULL (-1)
            // and a converted row (0).
            ASSERT_EQ(ind[i], 99);
          } else {
            ASSERT_EQ(status[i], 0);  // never a warning
            ASSERT_EQ(ind[i], 0);
            ASSERT_EQ(oct[i], size);
            if (c == RAZA_C_BIT) {
              ASSERT_LE(out[i * elem], 1);
            }
            ++converted;
          }
        }
        ASSERT_EQ(err.n_err, n_err);
      }
    }
  }
  // The loops skip pairs without a cell and refused calls, so they could pass without checking
  // anything. These floors make sure enough was tried: 24 sources by 11 targets allow at most 264
  // pairs.
  EXPECT_GT(pairs, 200);
  EXPECT_GT(converted, 3000);
}

}  // namespace
