// Fixed-width folds: the documented values per family, null folds, the
// CAST_DIGIT_MODE exception, selectors and the combining step.
#include <cmath>
#include <functional>
#include <limits>

#include "dta/ini_seam.h"
#include "fold_fixture.h"
#include "support/test_host.h"

namespace {

// Pins the fold values of fixed-width columns. Tables of Case put one value into a one-row
// FoldCol, run a fold and compare with a literal number or with the FNV hash of a written-out byte
// image. The kFolds table then drives the null states, the row selector and the CAST_DIGIT_MODE
// setting through the same steps for each listed fold. The final tests cover the integer fold
// without a selector and the step that combines several folds into one.
kxtime ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, udint4 ns = 0, int tz = 0) {
  kxtime t{};
  t.year = (sdint2)y;
  t.month = (udbyte)mo;
  t.day = (udbyte)d;
  t.hour = (udbyte)h;
  t.minute = (udbyte)mi;
  t.second = (udbyte)s;
  t.frac_lo[0] = (udbyte)ns;
  t.frac_lo[1] = (udbyte)(ns >> 8);
  t.frac_lo[2] = (udbyte)(ns >> 16);
  t.frac_hi = (udbyte)(ns >> 24);
  t.tz = (sdint2)tz;
  return t;
}

// The length is the number of bytes given, and bytes past it stay 0.
xdec dec_bytes(std::initializer_list<udbyte> b) {
  xdec x{};
  x.len = (udbyte)b.size();
  udint4 i = 0;
  for (udbyte v : b) x.value[i++] = v;
  return x;
}

// One value in a one-row column of the family, folded.
struct Case {
  const char *name;
  bfd_fold_fun f;
  bdta3_family fam;
  // Type-erased so that rows with integers, times, intervals and decimals fit in one table.
  std::function<void(FoldCol &)> put;
  udint4 want;
};

template <class T>
std::function<void(FoldCol &)> V(T v) {
  // The value is captured by copy, since the row's temporary is gone when the setter runs. Row 0
  // is the one row these cases have.
  return [v](FoldCol &c) { c.set(0, v); };
}

const kxtime kDay = ts(2024, 1, 15);
const kxtime kStamp = ts(2024, 1, 15, 10, 20, 30, 123456789);
// A time of day is carried on the date 1900-01-01.
const kxtime kTime = ts(1900, 1, 1, 10, 20, 30, 123456789);

TEST(BopFixed, DocumentedValues) {
  // IVYM 3-2 is 3 * 16 + 2 = 50. IVDT 1 02:03:04 is 1 * 2^18 + 2 * 2^12 + 3 * 2^6 + 4 = 270532;
  // its last two fields, 999 and 7, do not enter. A decimal skips its first byte and adds
  // little-endian groups of four, the last one possibly shorter. The integer 538968129 is
  // 0x20200041, that is the bytes 41 00 20 20 in memory.
  const Case cases[] = {
      {"INTEGER 1", bfd_l4, BDTA3_FAM_INT, V<sdint4>(1), 1},
      {"INTEGER -1", bfd_ge4, BDTA3_FAM_INT, V<sdint4>(-1), 0xFFFFFFFF},
      {"INTEGER 1 FNV", bfd_l4_fnv1a, BDTA3_FAM_INT, V<sdint4>(1), 1345077009},
      {"INTEGER 1 FNV ge4", bfd_ge4_fnv1a, BDTA3_FAM_INT, V<sdint4>(1), 1345077009},
      {"41 00 20 20 FNV", bfd_l4_fnv1a, BDTA3_FAM_INT, V<sdint4>(538968129), 65},
      {"four blanks FNV", bfd_l4_fnv1a, BDTA3_FAM_INT, V<sdint4>(538976288), 0},
      {"BIGINT low word", bfd_int64, BDTA3_FAM_INT64, V<sdint8>(0x1234567887654321), 0x87654321},
      {"REAL -0.0", bfd_ge4, BDTA3_FAM_FLOAT, V<float>(-0.0f), 2147483648u},
      {"REAL 0.0", bfd_ge4, BDTA3_FAM_FLOAT, V<float>(0.0f), 0},
      {"DOUBLE 1.0", bfd_double, BDTA3_FAM_DOUBLE, V<double>(1.0), 1072693248},
      {"DOUBLE 1.0 lpq", bfd_double_lpq, BDTA3_FAM_DOUBLE, V<double>(1.0), 1072693248},
      {"DOUBLE 0.1", bfd_double, BDTA3_FAM_DOUBLE, V<double>(0.1), 3646108467u},
      {"DOUBLE 0.1 lpq", bfd_double_lpq, BDTA3_FAM_DOUBLE, V<double>(0.1), 1069167410},
      {"DOUBLE -0.0", bfd_double, BDTA3_FAM_DOUBLE, V<double>(-0.0), 0},
      {"DOUBLE -0.0 lpq", bfd_double_lpq, BDTA3_FAM_DOUBLE, V<double>(-0.0), 0},
      {"DOUBLE -0.0 FNV", bfd_double_fnv1a, BDTA3_FAM_DOUBLE, V<double>(-0.0), 0},
      {"DOUBLE via ge4 FNV", bfd_ge4_fnv1a, BDTA3_FAM_DOUBLE, V<double>(-0.0), 0},
      {"DOUBLE NaN by bits", bfd_double, BDTA3_FAM_DOUBLE, V<udint8>(0x7FF8000000000001ull),
       0x7FF80001},
      {"IVYM 3-2", bfd_ivym, BDTA3_FAM_IVYM, V(interval_ym{3, 2, 0}), 50},
      {"IVYM 2-3", bfd_ivym, BDTA3_FAM_IVYM, V(interval_ym{2, 3, 0}), 35},
      {"IVDT 1 02:03:04", bfd_ivdt, BDTA3_FAM_IVDT, V(interval_dt{1, 2, 3, 4, 999, 7}), 270532},
      {"DEC zero", bfd_dec, BDTA3_FAM_DEC, V(dec_bytes({0x80})), 0},
      {"DEC zero FNV", bfd_dec_fnv1a, BDTA3_FAM_DEC, V(dec_bytes({0x80})), 128},
      {"DEC one group", bfd_dec, BDTA3_FAM_DEC, V(dec_bytes({0xC1, 2, 3, 4, 5})), 0x05040302},
      {"DEC groups summed", bfd_dec, BDTA3_FAM_DEC, V(dec_bytes({0xC1, 1, 2, 3, 4, 5, 6})),
       0x04030201 + 0x0605},
      {"ROWID", bfd_rowid, BDTA3_FAM_ROWID, V(kxrd{7, 9, 0x123456789A}), 0x3456789A},
  };
  for (const auto &c : cases) {
    // A fresh column per case, so no value or state carries over from the row before.
    FoldCol col(c.fam, 1);
    c.put(col);
    EXPECT_EQ(col.run(c.f)[0], c.want) << c.name;
  }
}

TEST(BopFixed, DateTimeValues) {
  // A timestamp at midnight must give the same number as the plain date, 6160399. Through bfd_ge4
  // the first four bytes are read as they lie: 251725800 is 0x0F0107E8, with day 15, month 1 and
  // year 0x07E8 = 2024.
  const Case cases[] = {
      {"DATE", bfd_date, BDTA3_FAM_DATETIME, V(kDay), 6160399},
      {"TIMESTAMP midnight", bfd_datetime, BDTA3_FAM_DATETIME, V(kDay), 6160399},
      {"DATE FNV", bfd_date_fnv1a, BDTA3_FAM_DATETIME, V(kDay), 1097178897},
      {"DATE via ge4", bfd_ge4, BDTA3_FAM_DATETIME, V(kDay), 251725800},
      {"TIMESTAMP", bfd_datetime, BDTA3_FAM_DATETIME, V(kStamp), 2690557229u},
      {"TIME", bfd_time, BDTA3_FAM_DATETIME, V(kTime), 354292746},
      {"2024-01-31", bfd_datetime, BDTA3_FAM_DATETIME, V(ts(2024, 1, 31)), 0x7E001F},
  };
  for (const auto &c : cases) {
    FoldCol col(c.fam, 1);
    c.put(col);
    EXPECT_EQ(col.run(c.f)[0], c.want) << c.name;
  }
}

// The zone folds normalise to UTC: one instant in two zones folds alike,
// while the local-field folds of the descriptor selector tell them apart.
TEST(BopFixed, ZoneFoldsNormalise) {
  FoldCol c(BDTA3_FAM_DATETIME, 2);
  // The zone is in minutes: 10:30 at +480 is 02:30 UTC, the instant row 1 gives with zone 0.
  c.set(0, ts(2024, 3, 5, 10, 30, 0, 0, 480));
  c.set(1, ts(2024, 3, 5, 2, 30, 0, 0, 0));
  for (auto f : {bfd_datetime_with_tz, bfd_time_with_tz, bfd_datetime_with_tz_fnv1a,
                 bfd_time_with_tz_fnv1a}) {
    auto out = c.run(f);
    EXPECT_EQ(out[0], out[1]);
  }
  auto local = c.run(bfd_datetime);
  EXPECT_NE(local[0], local[1]);
}

// The FNV-1a folds over their byte images, the images written out here.
TEST(BopFixed, FnvImages) {
  // Hashes a byte image directly, so that a mismatch points to the image a fold builds and not to
  // the hash function.
  auto F = [](std::vector<udbyte> b) {
    return bfd_varlen_low_cs_for_kxhash2(b.data(), (udint4)b.size());
  };
  // Integers and doubles are hashed in little-endian order, rowids in big-endian order with widths
  // 2, 4 and 6. The third rowid part therefore loses its top byte 0x7F. With 0x2020 as its third
  // part a rowid ends in two blanks, which are cut off, leaving 10 of the 12 bytes. The interval
  // images hold every field, including those the plain interval folds leave out.
  const Case cases[] = {
      {"BIGINT", bfd_int64_fnv1a, BDTA3_FAM_INT64, V<sdint8>(0x0102030405060708),
       F({8, 7, 6, 5, 4, 3, 2, 1})},
      {"DOUBLE 1.0", bfd_double_fnv1a, BDTA3_FAM_DOUBLE, V<double>(1.0),
       F({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"DEC", bfd_dec_fnv1a, BDTA3_FAM_DEC, V(dec_bytes({0xC1, 2, 3})), F({0xC1, 2, 3})},
      // 123,456,789 ns are 123,456 us, 0x01E240.
      {"TIME microseconds", bfd_time_fnv1a, BDTA3_FAM_DATETIME, V(kTime),
       F({10, 20, 30, 0x40, 0xE2, 0x01})},
      {"TIMESTAMP microseconds", bfd_datetime_fnv1a, BDTA3_FAM_DATETIME, V(kStamp),
       F({0xE8, 0x07, 1, 15, 10, 20, 30, 0x40, 0xE2, 0x01})},
      {"IVYM", bfd_ivym_fnv1a, BDTA3_FAM_IVYM, V(interval_ym{3, 2, 9}),
       F({3, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0})},
      {"IVDT", bfd_ivdt_fnv1a, BDTA3_FAM_IVDT, V(interval_dt{1, 2, 3, 4, 5, 6}),
       F({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0})},
      {"ROWID big-endian", bfd_rowid_fnv1a, BDTA3_FAM_ROWID,
       V(kxrd{0x0102, 0x03040506, (sdint8)0x7F0708090A0B0Cll}),
       F({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"ROWID trailing blanks", bfd_rowid_fnv1a, BDTA3_FAM_ROWID, V(kxrd{1, 2, 0x2020}),
       F({0, 1, 0, 0, 0, 2, 0, 0, 0, 0})},
  };
  for (const auto &c : cases) {
    FoldCol col(c.fam, 1);
    c.put(col);
    EXPECT_EQ(col.run(c.f)[0], c.want) << c.name;
  }
}

TEST(BopFixed, CharOfLengthOne) {
  FoldCol c(BDTA3_FAM_STR, 4);
  // No bytes at all and a counted blank both fold as the blank, 32.
  c.set_str(0, "");
  c.set_str(1, "", 1);
  c.set_str(2, "x");
  // Must come out as 0xE9; reading the byte as a signed char would give 0xFFFFFFE9.
  c.set_str(3, "\xE9");
  EXPECT_EQ(c.run(bfd_char1), (std::vector<udint4>{32, 32, 'x', 0xE9}));
}

struct Fam {
  bfd_fold_fun f;
  bdta3_family fam;
  // The result expected for a null row: 0 for the plain folds, BFD_FNV_NULL for the FNV ones.
  udint4 null_fold;
  // True where CAST_DIGIT_MODE makes the fold read the states even though the column claims to
  // have no nulls.
  bool cast_digit;
};
// bfd_ge4_fnv1a is listed twice, with cast_digit true for integers and false for doubles: the
// exception follows the family of the column, not just the function.
const Fam kFolds[] = {
    {bfd_l4, BDTA3_FAM_INT, 0, true},
    {bfd_ge4, BDTA3_FAM_INT, 0, true},
    {bfd_int64, BDTA3_FAM_INT64, 0, true},
    {bfd_double, BDTA3_FAM_DOUBLE, 0, false},
    {bfd_double_lpq, BDTA3_FAM_DOUBLE, 0, false},
    {bfd_dec, BDTA3_FAM_DEC, 0, true},
    {bfd_date, BDTA3_FAM_DATETIME, 0, true},
    {bfd_time, BDTA3_FAM_DATETIME, 0, false},
    {bfd_datetime, BDTA3_FAM_DATETIME, 0, false},
    {bfd_time_with_tz, BDTA3_FAM_DATETIME, 0, false},
    {bfd_datetime_with_tz, BDTA3_FAM_DATETIME, 0, false},
    {bfd_ivym, BDTA3_FAM_IVYM, 0, false},
    {bfd_ivdt, BDTA3_FAM_IVDT, 0, false},
    {bfd_rowid, BDTA3_FAM_ROWID, 0, false},
    {bfd_l4_fnv1a, BDTA3_FAM_INT, BFD_FNV_NULL, true},
    {bfd_ge4_fnv1a, BDTA3_FAM_INT, BFD_FNV_NULL, true},
    {bfd_ge4_fnv1a, BDTA3_FAM_DOUBLE, BFD_FNV_NULL, false},
    {bfd_int64_fnv1a, BDTA3_FAM_INT64, BFD_FNV_NULL, true},
    {bfd_double_fnv1a, BDTA3_FAM_DOUBLE, BFD_FNV_NULL, false},
    {bfd_dec_fnv1a, BDTA3_FAM_DEC, BFD_FNV_NULL, true},
    {bfd_date_fnv1a, BDTA3_FAM_DATETIME, BFD_FNV_NULL, true},
    {bfd_time_fnv1a, BDTA3_FAM_DATETIME, BFD_FNV_NULL, false},
    {bfd_datetime_fnv1a, BDTA3_FAM_DATETIME, BFD_FNV_NULL, false},
    {bfd_time_with_tz_fnv1a, BDTA3_FAM_DATETIME, BFD_FNV_NULL, false},
    {bfd_datetime_with_tz_fnv1a, BDTA3_FAM_DATETIME, BFD_FNV_NULL, false},
    {bfd_ivym_fnv1a, BDTA3_FAM_IVYM, BFD_FNV_NULL, false},
    {bfd_ivdt_fnv1a, BDTA3_FAM_IVDT, BFD_FNV_NULL, false},
    {bfd_rowid_fnv1a, BDTA3_FAM_ROWID, BFD_FNV_NULL, false},
};

// Rows of distinct non-zero values of every family.
void fill(FoldCol &c, bdta3_family fam) {
  for (udint4 r = 0; r < c.size(); r++) {
    // Counting from 1 keeps row 0 away from zero, whose plain fold could not be told from a null.
    udint4 k = r + 1;
    switch (fam) {
      case BDTA3_FAM_INT:
        c.set(r, (sdint4)(k * 1001));
        break;
      case BDTA3_FAM_INT64:
        c.set(r, (sdint8)k * 100003);
        break;
      case BDTA3_FAM_DOUBLE:
        c.set(r, k * 1.25);
        break;
      case BDTA3_FAM_DEC:
        c.set(r, dec_bytes({0xC1, (udbyte)(k + 1), 7}));
        break;
      case BDTA3_FAM_DATETIME:
        // Date and time parts both change from row to row, so a fold that reads only one of them
        // still sees different values.
        c.set(r, ts(2000 + (int)k, 1 + k % 12, 1 + k % 28, k % 24, k % 60, k % 60, k * 1000, 60));
        break;
      case BDTA3_FAM_IVYM:
        c.set(r, interval_ym{(sdint4)k, (sdint4)(k % 12), 0});
        break;
      case BDTA3_FAM_IVDT:
        c.set(r, interval_dt{(sdint4)k, 1, 2, 3, 4, 0});
        break;
      case BDTA3_FAM_ROWID:
        c.set(r, kxrd{1, 2, (sdint8)k * 77});
        break;
      default:
        // This ends fill alone; the calling test goes on but is marked as failed.
        FAIL();
    }
  }
}

TEST(BopFixed, NullsMarksSelectorsAndCastDigitMode) {
  testsupport::TestHost host;
  for (const auto &fd : kFolds) {
    SCOPED_TRACE(testing::Message() << "family " << fd.fam << " null " << fd.null_fold);
    FoldCol c(fd.fam, 9);
    fill(c, fd.fam);
    auto vals = c.run(fd.f, host.env());
    // Neighbouring rows must differ, or a fold that read the wrong row could pass the later
    // checks.
    for (udint4 r = 1; r < 9; r++) EXPECT_NE(vals[r], vals[r - 1]);
    // All six of these state bytes count as null for a fold, not just 0.
    const udbyte marks[] = {0, 8, 2, 3, 5, 6};
    for (udint4 r = 0; r < 6; r++) c.state(r, marks[r]);
    auto out = c.run(fd.f, host.env());
    for (udint4 r = 0; r < 6; r++) EXPECT_EQ(out[r], fd.null_fold) << "state " << (int)marks[r];
    for (udint4 r = 6; r < 9; r++) EXPECT_EQ(out[r], vals[r]);

    // Rows come out of order and repeated, and results follow positions in the selector: entry 1
    // is row 0, which is null by now.
    c.select({8, 0, 8, 7, 7});
    EXPECT_EQ(c.run(fd.f, host.env()),
              (std::vector<udint4>{vals[8], fd.null_fold, vals[8], vals[7], vals[7]}));

    // all_not_null: states unread, unless CAST_DIGIT_MODE makes the fold read them.
    c.all_not_null(true);
    host.ini.set(INI_CAST_DIGIT_MODE, 0);
    EXPECT_EQ(c.run(fd.f, host.env()),
              (std::vector<udint4>{vals[8], vals[0], vals[8], vals[7], vals[7]}));
    host.ini.set(INI_CAST_DIGIT_MODE, 1);
    // Index 1 is a position in the selector and leads to row 0, the one null row selected.
    udint4 r1 = c.run(fd.f, host.env())[1];
    EXPECT_EQ(r1, fd.cast_digit ? fd.null_fold : vals[0]);
    // The host outlives the loop pass, so the mode must be off again before the next fold is
    // checked.
    host.ini.set(INI_CAST_DIGIT_MODE, 0);

    // Starts at 1 so that the 0 checked below must have come from the fold.
    sdint4 rc = 1;
    EXPECT_TRUE(c.run(fd.f, host.env(), &rc, 0).empty());
    EXPECT_EQ(rc, 0);
  }
}

TEST(BopFixed, L4WithoutSelectorCopiesThenClearsNulls) {
  FoldCol c(BDTA3_FAM_INT, 1000);
  for (udint4 r = 0; r < 1000; r++) c.set(r, (sdint4)(r * 3 - 7));
  // Every seventh row is null, alternating between states 5 and 0, so both kinds must be cleared
  // after the values are copied.
  for (udint4 r = 0; r < 1000; r += 7) c.state(r, r % 2 ? 0 : 5);
  auto out = c.run(bfd_l4);
  // The value stored at row 0 is -7, so its expected 0 can come only from the clearing step.
  for (udint4 r = 0; r < 1000; r++) EXPECT_EQ(out[r], r % 7 ? (udint4)(r * 3 - 7) : 0u) << r;
}

TEST(BopFixed, MakeupFolds) {
  udint4 a[] = {5, 7}, b[] = {5, 7}, c3[] = {1, 2, 3};
  udint4 *folds[] = {a, b};
  udint4 out[] = {0, 1};
  // Each output is multiplied by 4 and the next fold added, in turn. folds holds one array per
  // output: from 0 with 5 and 7 it is (0 * 4 + 5) * 4 + 7 = 27, and from 1 it is (1 * 4 + 5) * 4 +
  // 7 = 43.
  bfd_makeup_folds(folds, 2, out, 2);
  EXPECT_EQ(out[0], 27u);
  EXPECT_EQ(out[1], 43u);
  // With no folds to add the outputs keep their values.
  bfd_makeup_folds(folds, 0, out, 2);
  EXPECT_EQ(out[0], 27u);
  udint4 *f3[] = {c3};
  udint4 w[] = {0xFFFFFFFF};
  bfd_makeup_folds(f3, 3, w, 1);
  // Three steps multiply the start value by 64, and the sum wraps modulo 2^32.
  EXPECT_EQ(w[0], 0xFFFFFFFFu * 64 + 1 * 16 + 2 * 4 + 3);
}

}  // namespace
