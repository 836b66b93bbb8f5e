// Intervals across the interface: integers and C interval structures into
// interval columns (leading precision, fraction rounding and its carry,
// folding and splitting of fields), and numbers, interval columns and text
// into the C interval structures, one value and the rows of a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "calc/kxtime_interval.h"
#include "conv_test_util.h"
#include "zql/src/conv/zql_conv_cells.h"

using namespace convtest;

namespace {

// Conversions run both ways here, from C values into interval records and from records, numbers
// and text into the C interval structure, each checked against tables of cases. put() drives the
// inbound direction and decodes what was stored, get() drives the outbound direction for one
// value, and the Rows fixture drives it for a batch. civ() builds both the source structures and
// the expected ones, and show() turns a structure into a string so that one comparison covers it
// whole. Output buffers are filled with 0xAB before a call, which lets a refused conversion be
// told from one that wrote something. In the case tables client type 20 is a year-month column and
// 21 a day-time column.
constexpr sdint4 OK = EC_ZQL_SUCCESS, RANGE = EC_ZQL_DATA_OUT_OF_RANGE,
                 NOCONV = EC_ZQL_TYPE_NOT_CONVERTIBLE, FAIL = EC_ZQL_CONVERT_FAILURE;

// The code picks the half of the union that gets filled: for 1, 2 and 7 the arguments a and b are
// years and months, and c, d and frac are ignored. For the other codes a to d are days, hours,
// minutes and seconds, and frac is in billionths of a second. So civ(12, 1, 0, 26, 3, 4,
// 500000000) is minus 26:03:04.5 as HOUR TO SECOND.
raza_interval_struct civ(int code, int sign, udint4 a = 0, udint4 b = 0, udint4 c = 0, udint4 d = 0,
                         udint4 frac = 0) {
  raza_interval_struct s;
  // Zeroing comes first because show() prints words that a year-month value never sets, and the
  // padding too. Without it two equal intervals could compare as different.
  memset(&s, 0, sizeof s);
  s.interval_type = code;
  s.interval_sign = (sdint2)sign;
  if (code == 1 || code == 2 || code == 7) {
    s.intval.year_month.year = a;
    s.intval.year_month.month = b;
  } else {
    s.intval.day_second.day = a;
    s.intval.day_second.hour = b;
    s.intval.day_second.minute = c;
    s.intval.day_second.second = d;
    s.intval.day_second.fraction = frac;
  }
  return s;
}

// The day-second half of the union is printed whatever the code is, so years and months appear in
// the first two places. A word the converter should have cleared, or padding it left dirty, then
// shows up as a difference from the zeroed structure that civ() makes.
std::string show(const raza_interval_struct &s) {
  char b[160];
  snprintf(b, sizeof b, "code %d sign %d [%u %u %u %u %u] pad %u", s.interval_type, s.interval_sign,
           s.intval.day_second.day, s.intval.day_second.hour, s.intval.day_second.minute,
           s.intval.day_second.second, s.intval.day_second.fraction, s.align_);
  return b;
}

// ---- application values into interval columns ----

struct put_result {
  sdint4 rc;
  interval_dt dt;  // also the year-month fields in day/hour and the word in minute
  slength written;
};

// Converts one C value into a record and decodes it by the column's family. On success the source
// must be reported as consumed in full. On failure the first record byte must still hold the fill
// and dt stays all zero, so callers have to look at rc before they trust the fields.
put_result put(sdint2 c_type, const std::vector<udbyte> &src, sdint4 client, udint4 word) {
  dtype t = col(client, 0, (sdint4)word);
  zone_info z = default_ctx();
  udbyte out[32];
  memset(out, 0xAB, sizeof out);
  // The lengths start at -1 so that one the call never set cannot pass for a real length.
  slength written = -1, chars = -1, bytes = -1;
  put_result r;
  r.rc = zql_ctype2dtype(src.data(), (slength)src.size(), c_type, out, sizeof out, &t, &z, &written,
                         &chars, &bytes);
  r.written = written;
  memset(&r.dt, 0, sizeof r.dt);
  if (r.rc == OK) {
    EXPECT_EQ(bytes, (slength)src.size());
    if (client == DT_TYPE_INTERVAL_YM) {
      interval_ym v = kx_interval_ym_read_from_rec(out);
      // Years and months borrow the day and hour fields, so that both families fit one result
      // type. The year-month tests read them back from there.
      r.dt.day = v.year;
      r.dt.hour = v.month;
      r.dt.type = v.type;
    } else {
      kx_interval_dt_read_from_rec(&r.dt, out);
    }
  } else {
    EXPECT_EQ(out[0], 0xAB) << "nothing is written on an error";
  }
  return r;
}

// The whole structure is passed, with the fields its C type does not use. That is how the cases
// below can plant values there and see that they are ignored.
std::vector<udbyte> cbytes(const raza_interval_struct &s) { return bytes_of(&s, sizeof s); }

// An integer fills the single field of a one-field interval. It must fit a signed 32-bit field,
// and for day-time columns also the leading precision: 99 fits DAY(2), 100 does not. Year-month
// columns skip the second test, so 12345 goes into YEAR(2). Range is tested before the kind of
// column, which is why 700 into DAY TO HOUR(2) is RANGE while 7 is NOCONV.
TEST(ConvIv, IntegersIntoIntervalColumns) {
  // The arguments of IV_WORD are the kind, the digits of the leading field and the digits of the
  // fraction. BADLEAD asks for 12 leading digits, and even the value 1 is refused for it.
  const udint4 YEAR = IV_WORD(IV_YEAR, 2, 0), MONTH = IV_WORD(IV_MONTH, 2, 0),
               YM = IV_WORD(IV_YEAR_TO_MONTH, 2, 0), DAY2 = IV_WORD(IV_DAY, 2, 0),
               DH = IV_WORD(IV_DAY_TO_HOUR, 2, 0), SEC9 = IV_WORD(IV_SECOND, 9, 6),
               HOUR1 = IV_WORD(IV_HOUR, 1, 0), BADLEAD = IV_WORD(IV_DAY, 12, 0);
  struct {
    const char *name;
    sdint2 c;
    std::vector<udbyte> src;
    sdint4 client;
    udint4 word;
    sdint4 rc;
    sdint4 f0, f1;  // years, months; or the kind's field and 0
  } const cases[] = {
      {"SLONG into MONTH", RAZA_C_SLONG, le<sdint4>(5), 20, MONTH, OK, 0, 5},
      {"SLONG into YEAR, no leading test", RAZA_C_SLONG, le<sdint4>(12345), 20, YEAR, OK, 12345, 0},
      {"SLONG into YEAR TO MONTH", RAZA_C_SLONG, le<sdint4>(5), 20, YM, NOCONV, 0, 0},
      {"SBIGINT above int32", RAZA_C_SBIGINT, le<sdint8>(2147483648LL), 20, YEAR, RANGE, 0, 0},
      {"SBIGINT below int32", RAZA_C_SBIGINT, le<sdint8>(-2147483649LL), 20, YEAR, RANGE, 0, 0},
      {"SBIGINT in range", RAZA_C_SBIGINT, le<sdint8>(-2147483648LL), 20, YEAR, OK, INT32_MIN, 0},
      {"ULONG 3e9", RAZA_C_ULONG, le<udint4>(3000000000u), 20, YEAR, RANGE, 0, 0},
      {"UBIGINT 2^31-1", RAZA_C_UBIGINT, le<udint8>(2147483647u), 20, MONTH, OK, 0, 2147483647},
      {"UBIGINT 2^64-1", RAZA_C_UBIGINT, le<udint8>(~0ull), 20, MONTH, RANGE, 0, 0},
      {"STINYINT -7", RAZA_C_STINYINT, le<sdbyte>(-7), 20, YEAR, OK, -7, 0},
      {"SLONG 99 into DAY(2)", RAZA_C_SLONG, le<sdint4>(99), 21, DAY2, OK, 99, 0},
      {"SLONG 100 into DAY(2)", RAZA_C_SLONG, le<sdint4>(100), 21, DAY2, RANGE, 0, 0},
      {"SLONG -99 into DAY(2)", RAZA_C_SLONG, le<sdint4>(-99), 21, DAY2, OK, -99, 0},
      {"SLONG -100 into DAY(2)", RAZA_C_SLONG, le<sdint4>(-100), 21, DAY2, RANGE, 0, 0},
      {"SLONG into DAY TO HOUR", RAZA_C_SLONG, le<sdint4>(7), 21, DH, NOCONV, 0, 0},
      {"range before kind", RAZA_C_SLONG, le<sdint4>(700), 21, DH, RANGE, 0, 0},
      {"SSHORT into SECOND(9)", RAZA_C_SSHORT, le<sdint2>(-32768), 21, SEC9, OK, -32768, 0},
      {"USHORT into HOUR(1)", RAZA_C_USHORT, le<udint2>(9), 21, HOUR1, OK, 9, 0},
      {"UBIGINT 2^64-1 into SECOND", RAZA_C_UBIGINT, le<udint8>(~0ull), 21, SEC9, RANGE, 0, 0},
      {"leading precision above 9", RAZA_C_SLONG, le<sdint4>(1), 21, BADLEAD, RANGE, 0, 0},
  };
  for (const auto &c : cases) {
    put_result r = put(c.c, c.src, c.client, c.word);
    ASSERT_EQ(r.rc, c.rc) << c.name;
    if (r.rc != OK) continue;
    EXPECT_EQ(r.dt.type, 0u) << c.name;  // integer sources store type word 0
    if (c.client == 20) {
      EXPECT_EQ(r.written, KX_INTERVAL_YM_LEN);
      EXPECT_EQ(r.dt.day, c.f0) << c.name;
      EXPECT_EQ(r.dt.hour, c.f1) << c.name;
    } else {
      EXPECT_EQ(r.written, KX_INTERVAL_DT_LEN);
      // The cases that succeed on day-time columns are of kind DAY, HOUR or SECOND. A new case of
      // another kind, such as MINUTE, needs its own branch here, or it would be compared with the
      // seconds.
      const sdint4 kind = (sdint4)IV_WORD_KIND(c.word);
      const sdint4 got = kind == IV_DAY ? r.dt.day : kind == IV_HOUR ? r.dt.hour : r.dt.second;
      EXPECT_EQ(got, c.f0) << c.name;
      // The named field has just been matched with f0, so an equal sum shows that the value was
      // not spread into the other fields as well.
      EXPECT_EQ(r.dt.day + r.dt.hour + r.dt.minute + r.dt.second + r.dt.fraction, c.f0) << c.name;
    }
  }
}

// Months are not folded into years on the way in: 1-15 is stored as 1 and 15, and MONTH 30 into a
// YEAR column gives 0 years and 30 months. A sign of 1 negates both fields, so 3-4 becomes -3 and
// -4. The structure's fields are unsigned and the record's signed, which makes 2147483648 years a
// range error.
TEST(ConvIv, CIntervalsIntoYearMonthColumns) {
  const udint4 YM = IV_WORD(IV_YEAR_TO_MONTH, 2, 0), YEAR = IV_WORD(IV_YEAR, 9, 0);
  struct {
    sdint2 c;
    raza_interval_struct s;
    udint4 word;
    sdint4 rc, year, month;
  } const cases[] = {
      {RAZA_C_INTERVAL_YEAR_TO_MONTH, civ(7, 0, 1, 15), YM, OK, 1, 15},  // months kept
      {RAZA_C_INTERVAL_YEAR_TO_MONTH, civ(7, 1, 3, 4), YM, OK, -3, -4},
      {RAZA_C_INTERVAL_YEAR, civ(1, 1, 7, 99), YEAR, OK, -7, 0},    // the month is not read
      {RAZA_C_INTERVAL_MONTH, civ(2, 2, 99, 30), YEAR, OK, 0, 30},  // sign 2 is positive
      {RAZA_C_INTERVAL_YEAR, civ(1, 0, 2147483648u), YEAR, RANGE, 0, 0},
      {RAZA_C_DEFAULT, civ(7, 0, 5, 6), YM, OK, 5, 6},
  };
  for (const auto &c : cases) {
    put_result r = put(c.c, cbytes(c.s), 20, c.word);
    ASSERT_EQ(r.rc, c.rc) << show(c.s);
    if (r.rc != OK) continue;
    EXPECT_EQ(r.dt.day, c.year) << show(c.s);
    EXPECT_EQ(r.dt.hour, c.month) << show(c.s);
    // Structures store the column's own type word, while the integer sources above store 0.
    EXPECT_EQ(r.dt.type, c.word) << "the column's type word";
  }
  // No day-time C interval has a year-month cell, nor the reverse.
  EXPECT_EQ(put(RAZA_C_INTERVAL_DAY, cbytes(civ(3, 0, 1)), 20, YM).rc, NOCONV);
  EXPECT_EQ(put(RAZA_C_INTERVAL_YEAR, cbytes(civ(1, 0, 1)), 21, IV_WORD(IV_DAY, 2, 0)).rc, NOCONV);
  // RAZA_C_DEFAULT is accepted for a year-month column in the table above, but a day-time column
  // has no conversion for it.
  EXPECT_EQ(put(RAZA_C_DEFAULT, cbytes(civ(3, 0, 1)), 21, IV_WORD(IV_DAY, 2, 0)).rc, NOCONV);
}

// The order of work shows in the results: fields are folded or split to suit the column, the
// fraction is rounded to its digits, the carry moves upward, and the leading precision is tested
// last. With no fraction digits 5 23:59:59.7 becomes 6 days, while 99 23:59:59.7 becomes 100 days
// and no longer fits DAY(2).
TEST(ConvIv, CIntervalsIntoDayTimeColumns) {
  // Fields above the column's leading field are folded down into it: 11574 days are 11574 * 86400
  // = 999993600 seconds, which still fits nine digits, while 50000 days do not. A single large
  // field is split upward: 90061 seconds are 1 day, 1 hour, 1 minute and 1 second, and the parts
  // below DAY stay in the record even for a DAY column.
  struct {
    const char *name;
    // The C type decides which fields are read. HOUR 30 is split into 1 day 6 hours, but 30 hours
    // that come as the second field of DAY TO HOUR stay 30, because only the leading field is
    // split.
    sdint2 c;
    raza_interval_struct s;
    udint4 word;
    sdint4 rc;
    // The fraction here is in millionths of a second, against billionths in the C structure:
    // 123456789 cut to three digits is 123000, and 123500000 rounds up to 124000.
    interval_dt want;  // type is filled from word
  } const cases[] = {
      {"HOUR 30 into DAY TO HOUR(2)",
       RAZA_C_INTERVAL_HOUR,
       civ(4, 0, 0, 30),
       IV_WORD(IV_DAY_TO_HOUR, 2, 0),
       OK,
       {1, 6, 0, 0, 0, 0}},
      {"negative HOUR 30",
       RAZA_C_INTERVAL_HOUR,
       civ(4, 1, 0, 30),
       IV_WORD(IV_DAY_TO_HOUR, 2, 0),
       OK,
       {-1, -6, 0, 0, 0, 0}},
      {"DAY 50000 into SECOND(9)",
       RAZA_C_INTERVAL_DAY,
       civ(3, 0, 50000),
       IV_WORD(IV_SECOND, 9, 6),
       RANGE,
       {}},
      {"DAY 11574 into SECOND(9)",
       RAZA_C_INTERVAL_DAY,
       civ(3, 0, 11574),
       IV_WORD(IV_SECOND, 9, 6),
       OK,
       {0, 0, 0, 999993600, 0, 0}},
      {"SECOND 59.9999996 into MINUTE TO SECOND(2,6)",
       RAZA_C_INTERVAL_SECOND,
       civ(6, 0, 0, 0, 0, 59, 999999600),
       IV_WORD(IV_MINUTE_TO_SECOND, 2, 6),
       OK,
       {0, 0, 1, 0, 0, 0}},
      {"fraction to 3 digits",
       RAZA_C_INTERVAL_DAY_TO_SECOND,
       civ(10, 0, 0, 0, 0, 0, 123456789),
       IV_WORD(IV_DAY_TO_SECOND, 2, 3),
       OK,
       {0, 0, 0, 0, 123000, 0}},
      {"fraction half up",
       RAZA_C_INTERVAL_DAY_TO_SECOND,
       civ(10, 0, 0, 0, 0, 0, 123500000),
       IV_WORD(IV_DAY_TO_SECOND, 2, 3),
       OK,
       {0, 0, 0, 0, 124000, 0}},
      {"carry into the days",
       RAZA_C_INTERVAL_DAY_TO_SECOND,
       civ(10, 0, 5, 23, 59, 59, 700000000),
       IV_WORD(IV_DAY_TO_SECOND, 2, 0),
       OK,
       {6, 0, 0, 0, 0, 0}},
      {"carry past the leading precision",
       RAZA_C_INTERVAL_DAY_TO_SECOND,
       civ(10, 0, 99, 23, 59, 59, 700000000),
       IV_WORD(IV_DAY_TO_SECOND, 2, 0),
       RANGE,
       {}},
      {"fraction 1e9 into SECOND",
       RAZA_C_INTERVAL_SECOND,
       civ(6, 0, 0, 0, 0, 5, 1000000000),
       IV_WORD(IV_SECOND, 2, 6),
       RANGE,
       {}},
      {"fraction 1e9 into MINUTE",
       RAZA_C_INTERVAL_SECOND,
       civ(6, 0, 0, 0, 0, 5, 1000000000),
       IV_WORD(IV_MINUTE, 2, 6),
       OK,
       {0, 0, 0, 6, 0, 0}},
      {"SECOND splits over DAY, remainders kept",
       RAZA_C_INTERVAL_SECOND,
       civ(6, 0, 0, 0, 0, 90061),
       IV_WORD(IV_DAY, 2, 6),
       OK,
       {1, 1, 1, 1, 0, 0}},
      {"DAY TO SECOND folds into HOUR TO SECOND",
       RAZA_C_INTERVAL_DAY_TO_SECOND,
       civ(10, 1, 1, 2, 3, 4, 500000000),
       IV_WORD(IV_HOUR_TO_SECOND, 2, 6),
       OK,
       {0, -26, -3, -4, -500000, 0}},
      {"MINUTE TO SECOND into HOUR TO SECOND",
       RAZA_C_INTERVAL_MINUTE_TO_SECOND,
       civ(13, 0, 0, 0, 125, 7),
       IV_WORD(IV_HOUR_TO_SECOND, 2, 6),
       OK,
       {0, 2, 5, 7, 0, 0}},
      {"lower fields not tested",
       RAZA_C_INTERVAL_DAY_TO_HOUR,
       civ(8, 0, 1, 30),
       IV_WORD(IV_DAY_TO_HOUR, 2, 0),
       OK,
       {1, 30, 0, 0, 0, 0}},
      {"DAY TO MINUTE into SECOND",
       RAZA_C_INTERVAL_DAY_TO_MINUTE,
       civ(9, 0, 1, 1, 1),
       IV_WORD(IV_SECOND, 9, 0),
       OK,
       {0, 0, 0, 90060, 0, 0}},
      {"fields the C type lacks are not read",
       RAZA_C_INTERVAL_HOUR,
       civ(4, 0, 7, 5, 9, 9, 9),
       IV_WORD(IV_DAY_TO_SECOND, 2, 6),
       OK,
       {0, 5, 0, 0, 0, 0}},
      {"leading field over DAY(1)",
       RAZA_C_INTERVAL_HOUR,
       civ(4, 0, 0, 240),
       IV_WORD(IV_DAY, 1, 0),
       RANGE,
       {}},
      {"year-month kind of column",
       RAZA_C_INTERVAL_DAY,
       civ(3, 0, 1),
       IV_WORD(IV_YEAR, 2, 0),
       NOCONV,
       {}},
  };
  for (const auto &c : cases) {
    put_result r = put(c.c, cbytes(c.s), 21, c.word);
    ASSERT_EQ(r.rc, c.rc) << c.name;
    if (r.rc != OK) continue;
    EXPECT_EQ(r.written, KX_INTERVAL_DT_LEN);
    const interval_dt &g = r.dt;
    // Comparing the five fields as one list makes a failure print them all, which shows at once
    // where a carry or a fold went.
    EXPECT_EQ(std::vector<sdint4>({g.day, g.hour, g.minute, g.second, g.fraction}),
              std::vector<sdint4>(
                  {c.want.day, c.want.hour, c.want.minute, c.want.second, c.want.fraction}))
        << c.name;
    EXPECT_EQ(g.type, c.word) << c.name;
  }
}

// ---- into the C interval structures, one value ----

struct got {
  sdint4 rc;
  raza_interval_struct s;
  slength written, total;
  udint4 used;
};

// Converts one column value into a C structure and hands back the raw result with its lengths. The
// default capacity of 28 is the size of the structure; a smaller one tests the refusal.
got get(const dtype &t, const std::vector<udbyte> &src, sdint2 c, slength cap = 28) {
  zone_info z = default_ctx();
  got g;
  // The fill makes any field the converter leaves unset differ from the zeroed structure it is
  // compared with.
  memset(&g.s, 0xAB, sizeof g.s);
  g.written = g.total = -1;
  g.used = 77;
  // An empty vector may give a null data pointer, so a zero-length source is passed as a pointer
  // to an empty string instead.
  g.rc = zql_dtype2ctype(&t, src.empty() ? static_cast<const void *>("") : src.data(),
                         (udint4)src.size(), c, &g.s, cap, &z, 1, &g.used, &g.written, &g.total);
  return g;
}

// A failed ASSERT in a helper leaves only the helper, so the caller's loop goes on to its next
// checks and cases. The name is what identifies the case in the output.
void expect_struct(const got &g, const raza_interval_struct &want, const std::string &name) {
  ASSERT_EQ(g.rc, OK) << name;
  EXPECT_EQ(show(g.s), show(want)) << name;
  EXPECT_EQ(g.written, 28) << name;
  EXPECT_EQ(g.total, 28) << name;
}

// The sign goes into interval_sign and the magnitude into the one field, which is unsigned, so the
// smallest INT becomes 2147483648. DOUBLE and FLOAT are cut toward zero (-2.75 gives 2, 9.9 gives
// 9), while DEC rounds half away from zero (12.5 gives 13). Negative zero comes out with sign 0.
TEST(ConvIv, NumbersIntoCIntervals) {
  struct {
    const char *name;
    dtype t;
    std::vector<udbyte> src;
    sdint2 c;
    // The code for a value that does not fit depends on the source: BIGINT and DOUBLE give RANGE,
    // DEC gives FAIL. The DEC case of 3000000000 fails although the number would fit an unsigned
    // 32-bit field.
    sdint4 rc;
    raza_interval_struct want;
  } const cases[] = {
      {"INT -5 into HOUR", col(DT_INT, 4), le<sdint4>(-5), RAZA_C_INTERVAL_HOUR, OK,
       civ(4, 1, 0, 5)},
      {"TINYINT -128 into YEAR", col(DT_TINYINT, 1), le<sdbyte>(-128), RAZA_C_INTERVAL_YEAR, OK,
       civ(1, 1, 128)},
      {"SMALLINT 300 into MONTH", col(DT_SMALLINT, 2), le<sdint2>(300), RAZA_C_INTERVAL_MONTH, OK,
       civ(2, 0, 0, 300)},
      {"INT min into DAY", col(DT_INT, 4), le<sdint4>(INT32_MIN), RAZA_C_INTERVAL_DAY, OK,
       civ(3, 1, 2147483648u)},
      {"BIGINT -7 into SECOND", col(DT_BIGINT, 8), le<sdint8>(-7), RAZA_C_INTERVAL_SECOND, OK,
       civ(6, 1, 0, 0, 0, 7)},
      {"BIGINT over 32 bits",
       col(DT_BIGINT, 8),
       le<sdint8>(1LL << 32),
       RAZA_C_INTERVAL_SECOND,
       RANGE,
       {}},
      {"DOUBLE -2.75 into SECOND", col(DT_DOUBLE, 8), le<double>(-2.75), RAZA_C_INTERVAL_SECOND, OK,
       civ(6, 1, 0, 0, 0, 2)},
      {"DOUBLE -0.0 into MONTH", col(DT_DOUBLE, 8), le<double>(-0.0), RAZA_C_INTERVAL_MONTH, OK,
       civ(2, 0)},
      {"DOUBLE NaN", col(DT_DOUBLE, 8), le<double>(NAN), RAZA_C_INTERVAL_DAY, RANGE, {}},
      {"DOUBLE 5e9", col(DT_DOUBLE, 8), le<double>(5e9), RAZA_C_INTERVAL_DAY, RANGE, {}},
      {"FLOAT 9.9 into MINUTE", col(DT_FLOAT, 4), le<float>(9.9f), RAZA_C_INTERVAL_MINUTE, OK,
       civ(5, 0, 0, 0, 9)},
      {"DEC 12.5 into MINUTE", col(DT_DEC, 10), dec_rec("12.5"), RAZA_C_INTERVAL_MINUTE, OK,
       civ(5, 0, 0, 0, 13)},
      {"DEC -12.5 into MINUTE", col(DT_DEC, 10), dec_rec("-12.5"), RAZA_C_INTERVAL_MINUTE, OK,
       civ(5, 1, 0, 0, 13)},
      {"DEC 3e9 into DAY", col(DT_DEC, 10), dec_rec("3000000000"), RAZA_C_INTERVAL_DAY, FAIL, {}},
      {"DEC malformed", col(DT_DEC, 10), {0xC1, 0xFF}, RAZA_C_INTERVAL_DAY, FAIL, {}},
  };
  for (const auto &c : cases) {
    got g = get(c.t, c.src, c.c);
    // For a refused value only the return code is compared; the empty want of those rows is never
    // looked at.
    if (c.rc != OK) {
      EXPECT_EQ(g.rc, c.rc) << c.name;
      continue;
    }
    expect_struct(g, c.want, c.name);
    EXPECT_EQ(g.used, (udint4)c.src.size()) << c.name;
  }
  // A buffer below the structure is refused, nothing written.
  got small = get(col(DT_INT, 4), le<sdint4>(1), RAZA_C_INTERVAL_DAY, 27);
  EXPECT_EQ(small.rc, EC_ZQL_BUF_NOT_ENOUGH);
  // The type word still holding the fill shows that the capacity was tested before the structure
  // was touched.
  EXPECT_EQ(small.s.interval_type, (sdint4)0xABABABAB);
}

// Fields are totalled and laid out again for the target, and what is below its last field is
// dropped. The column value -1 02:03:04.5 gives 26 hours for HOUR TO SECOND, and 1440 + 120 + 3 =
// 1563 for MINUTE.
TEST(ConvIv, IntervalColumnsIntoCIntervals) {
  const dtype ym_ym = iv_col(DT_TYPE_INTERVAL_YM, IV_YEAR_TO_MONTH),
              ym_m = iv_col(DT_TYPE_INTERVAL_YM, IV_MONTH),
              ym_y = iv_col(DT_TYPE_INTERVAL_YM, IV_YEAR),
              ds = iv_col(DT_TYPE_INTERVAL_DT, IV_DAY_TO_SECOND),
              hr = iv_col(DT_TYPE_INTERVAL_DT, IV_HOUR),
              sec = iv_col(DT_TYPE_INTERVAL_DT, IV_SECOND),
              dmi = iv_col(DT_TYPE_INTERVAL_DT, IV_DAY_TO_MINUTE);
  struct {
    const char *name;
    dtype t;
    std::vector<udbyte> src;
    sdint2 c;
    // A value that shrinks to zero is treated differently by the two families: -5 months as YEAR
    // is 0 with sign 1, while -0.000001 seconds as MINUTE is 0 with sign 0. Record fractions are
    // scaled by 1000 on the way out, so one millionth is 1000 here.
    raza_interval_struct want;
  } const cases[] = {
      {"-1-6 into YEAR TO MONTH", ym_ym, ym_rec(-1, -6), RAZA_C_INTERVAL_YEAR_TO_MONTH,
       civ(7, 1, 1, 6)},
      {"-1-6 into YEAR", ym_ym, ym_rec(-1, -6), RAZA_C_INTERVAL_YEAR, civ(1, 1, 1)},
      {"-1-6 into MONTH", ym_ym, ym_rec(-1, -6), RAZA_C_INTERVAL_MONTH, civ(2, 1, 0, 18)},
      {"MONTH 30 into YEAR TO MONTH", ym_m, ym_rec(0, 30), RAZA_C_INTERVAL_YEAR_TO_MONTH,
       civ(7, 0, 2, 6)},
      {"MONTH -5 into YEAR keeps the sign", ym_m, ym_rec(0, -5), RAZA_C_INTERVAL_YEAR,
       civ(1, 1, 0)},
      {"YEAR 3 into MONTH", ym_y, ym_rec(3, 0), RAZA_C_INTERVAL_MONTH, civ(2, 0, 0, 36)},
      {"DAY TO SECOND into HOUR TO SECOND", ds, dt_rec(-1, -2, -3, -4, -500000),
       RAZA_C_INTERVAL_HOUR_TO_SECOND, civ(12, 1, 0, 26, 3, 4, 500000000)},
      {"DAY TO SECOND into DAY", ds, dt_rec(-1, -2, -3, -4, -500000), RAZA_C_INTERVAL_DAY,
       civ(3, 1, 1)},
      {"DAY TO SECOND into MINUTE", ds, dt_rec(-1, -2, -3, -4, -500000), RAZA_C_INTERVAL_MINUTE,
       civ(5, 1, 0, 0, 1563)},
      {"HOUR 49 into DAY TO HOUR", hr, dt_rec(0, 49, 0, 0, 0), RAZA_C_INTERVAL_DAY_TO_HOUR,
       civ(8, 0, 2, 1)},
      {"HOUR 49 into DAY", hr, dt_rec(0, 49, 0, 0, 0), RAZA_C_INTERVAL_DAY, civ(3, 0, 2)},
      {"SECOND -0.000001 into MINUTE", sec, dt_rec(0, 0, 0, 0, -1), RAZA_C_INTERVAL_MINUTE,
       civ(5, 0)},
      {"SECOND -0.000001 into SECOND", sec, dt_rec(0, 0, 0, 0, -1), RAZA_C_INTERVAL_SECOND,
       civ(6, 1, 0, 0, 0, 0, 1000)},
      {"SECOND into DAY TO MINUTE", sec, dt_rec(0, 0, 0, 90061, 0), RAZA_C_INTERVAL_DAY_TO_MINUTE,
       civ(9, 0, 1, 1, 1)},
      {"DAY TO MINUTE into DAY TO SECOND", dmi, dt_rec(1, 2, 3, 0, 0),
       RAZA_C_INTERVAL_DAY_TO_SECOND, civ(10, 0, 1, 2, 3, 0, 0)},
      // One value clears what the column's kind does not carry.
      {"HOUR column with stray minutes", hr, dt_rec(0, 5, 59, 59, 999999),
       RAZA_C_INTERVAL_HOUR_TO_SECOND, civ(12, 0, 0, 5)},
  };
  for (const auto &c : cases) expect_struct(get(c.t, c.src, c.c), c.want, c.name);
  // The two families do not convert into each other, and a day-time column has no default C form.
  EXPECT_EQ(get(ym_ym, ym_rec(1, 1), RAZA_C_INTERVAL_DAY).rc, NOCONV);
  EXPECT_EQ(get(ds, dt_rec(1, 1, 1, 1, 1), RAZA_C_INTERVAL_YEAR).rc, NOCONV);
  EXPECT_EQ(get(ds, dt_rec(1, 1, 1, 1, 1), RAZA_C_DEFAULT).rc, NOCONV);
  // Three bytes are too short for a day-time record, and the call reports a failure instead of a
  // value.
  EXPECT_EQ(get(ds, {1, 2, 3}, RAZA_C_INTERVAL_DAY).rc, FAIL);
}

// The requested C type decides how the text is read: "90" is 90 minutes for MINUTE, and "1-6" is
// valid for YEAR TO MONTH but refused for DAY. The minus sign belongs to the whole value, so
// "-0-6" and "-0.5" keep sign 1 although their leading field is 0. "26:03" stays 26 hours, since
// HOUR TO MINUTE has no day to carry into.
TEST(ConvIv, TextIntoCIntervals) {
  const dtype t = col(DT_VARCHAR, 50);
  struct {
    const char *text;
    sdint2 c;
    sdint4 rc;
    raza_interval_struct want;
  } const cases[] = {
      {"1-6", RAZA_C_INTERVAL_YEAR_TO_MONTH, OK, civ(7, 0, 1, 6)},
      {"-0-6", RAZA_C_INTERVAL_YEAR_TO_MONTH, OK, civ(7, 1, 0, 6)},
      {"-18", RAZA_C_INTERVAL_MONTH, OK, civ(2, 1, 0, 18)},
      {"-1 02", RAZA_C_INTERVAL_DAY_TO_HOUR, OK, civ(8, 1, 1, 2)},
      {"-1 00", RAZA_C_INTERVAL_DAY_TO_HOUR, OK, civ(8, 1, 1, 0)},
      {"12.5", RAZA_C_INTERVAL_SECOND, OK, civ(6, 0, 0, 0, 0, 12, 500000000)},
      {"-0.5", RAZA_C_INTERVAL_SECOND, OK, civ(6, 1, 0, 0, 0, 0, 500000000)},
      {"90", RAZA_C_INTERVAL_MINUTE, OK, civ(5, 0, 0, 0, 90)},
      {"INTERVAL '3' DAY", RAZA_C_INTERVAL_DAY, OK, civ(3, 0, 3)},
      {"1 02:03:04.5", RAZA_C_INTERVAL_DAY_TO_SECOND, OK, civ(10, 0, 1, 2, 3, 4, 500000000)},
      {"26:03", RAZA_C_INTERVAL_HOUR_TO_MINUTE, OK, civ(11, 0, 0, 26, 3)},
      {"abc", RAZA_C_INTERVAL_DAY, NOCONV, {}},
      {"1-6", RAZA_C_INTERVAL_DAY, NOCONV, {}},
  };
  for (const auto &c : cases) {
    std::vector<udbyte> src(c.text, c.text + strlen(c.text));
    got g = get(t, src, c.c);
    if (c.rc != OK) {
      EXPECT_EQ(g.rc, c.rc) << c.text;
      continue;
    }
    expect_struct(g, c.want, c.text);
    EXPECT_EQ(g.used, (udint4)src.size());
  }
  // A text longer than the work buffer keeps its first 32,767 bytes.
  std::string longtext = "5" + std::string(40000, ' ');
  got g = get(t, std::vector<udbyte>(longtext.begin(), longtext.end()), RAZA_C_INTERVAL_DAY);
  EXPECT_EQ(g.rc, OK);
  EXPECT_EQ(g.s.intval.day_second.day, 5u);
}

// ---- n rows ----

TEST(ConvIv, RowsIntoCIntervals) {
  // One context serves all the blocks. A bad row does not fail the fetch itself: the call returns
  // OK and the row's status carries the error, so both have to be checked.
  zone_info z = default_ctx();
  {  // DEC: half away from zero, a row out of range fails alone.
    xdec a, b, c;
    xdec_from_char(&a, "12.5", 4);
    xdec_from_char(&b, "3000000000", 10);
    xdec_from_char(&c, "-12.5", 5);
    // The empty optional is a NULL row. It must give the indicator -1 and must not stop the row
    // after it from being converted.
    Rows<xdec> r({a, b, std::nullopt, c}, 28);
    ASSERT_EQ(r.fetch(col(DT_DEC, 10), RAZA_C_INTERVAL_MINUTE, &z), OK);
    EXPECT_EQ(show(r.out<raza_interval_struct>(0)), show(civ(5, 0, 0, 0, 13)));
    EXPECT_EQ(r.status[1], ZQL_ROW_STATUS_ERROR);
    EXPECT_EQ(r.ind[2], -1);
    EXPECT_EQ(show(r.out<raza_interval_struct>(3)), show(civ(5, 1, 0, 0, 13)));
    EXPECT_EQ(r.used[3], 30);
    EXPECT_EQ(r.oct[3], 28);
    EXPECT_EQ(r.guard(), 0xAB);
  }
  {  // TINYINT rows are held as int32 and take the INT cell.
    // Elements of 32 bytes leave four spare bytes after each structure, so the second row is found
    // only if the writer steps by the element size.
    Rows<sdint4> r({-5, 7}, 32);
    ASSERT_EQ(r.fetch(col(DT_TINYINT, 1), RAZA_C_INTERVAL_HOUR, &z), OK);
    EXPECT_EQ(show(r.out<raza_interval_struct>(0)), show(civ(4, 1, 0, 5)));
    EXPECT_EQ(show(r.out<raza_interval_struct>(1)), show(civ(4, 0, 0, 7)));
    // The used length is that of the TINYINT column, one byte, and not that of the int32 the row
    // is held in.
    EXPECT_EQ(r.used[0], 1);
  }
  {  // Intervals: the rows as they stand (no clearing of stray fields).
    Rows<interval_ym> ym({interval_ym{-1, -6, 0}, interval_ym{0, 30, 0}}, 28);
    ASSERT_EQ(
        ym.fetch(iv_col(DT_TYPE_INTERVAL_YM, IV_YEAR_TO_MONTH), RAZA_C_INTERVAL_YEAR_TO_MONTH, &z),
        OK);
    EXPECT_EQ(show(ym.out<raza_interval_struct>(0)), show(civ(7, 1, 1, 6)));
    EXPECT_EQ(ym.used[0], 12);
    // 30 months after the years is no YEAR TO MONTH value: the row fails.
    EXPECT_EQ(ym.status[1], ZQL_ROW_STATUS_ERROR);
    // The failed row's element keeps its fill, so no partly built structure is left behind.
    EXPECT_EQ(ym.at(1)[0], 0xAB);
    // The column is of kind HOUR, so the 59 minutes in the row are stray and the result is 5 hours
    // 0 minutes.
    Rows<interval_dt> dt({interval_dt{0, 5, 59, 0, 0, 0}}, 28);
    ASSERT_EQ(dt.fetch(iv_col(DT_TYPE_INTERVAL_DT, IV_HOUR), RAZA_C_INTERVAL_HOUR_TO_MINUTE, &z),
              OK);
    // Only the fields the column's kind carries are read.
    EXPECT_EQ(show(dt.out<raza_interval_struct>(0)), show(civ(11, 0, 0, 5, 0)));
    EXPECT_EQ(dt.used[0], 24);
    EXPECT_EQ(dt.wlen[0], 28);
  }
  {  // Text: a bad row fails alone; used lengths count the blanks.
    Texts tx;
    // The second argument adds two trailing blanks: three characters and two blanks make the used
    // length of 5 checked below.
    tx.add("-18", 2);
    tx.add("abc");
    tx.add("90");
    tx.add("");
    Rows<colstr> r(tx.rows, 28);
    ASSERT_EQ(r.fetch(col(DT_VARCHAR, 10), RAZA_C_INTERVAL_MONTH, &z), OK);
    EXPECT_EQ(show(r.out<raza_interval_struct>(0)), show(civ(2, 1, 0, 18)));
    EXPECT_EQ(r.used[0], 5);
    EXPECT_EQ(r.status[1], ZQL_ROW_STATUS_ERROR);
    EXPECT_EQ(r.ind[1], 99);  // no lengths for a failed row
    EXPECT_EQ(show(r.out<raza_interval_struct>(2)), show(civ(2, 0, 0, 90)));
    EXPECT_EQ(r.status[3], ZQL_ROW_STATUS_ERROR);  // empty text stops at the dispatcher
    Texts t2;
    t2.add("1:30");
    t2.add("x");
    Rows<colstr> r2(t2.rows, 28);
    ASSERT_EQ(r2.fetch(col(DT_VARCHAR, 10), RAZA_C_INTERVAL_MINUTE_TO_SECOND, &z), OK);
    EXPECT_EQ(show(r2.out<raza_interval_struct>(0)), show(civ(13, 0, 0, 0, 1, 30)));
    EXPECT_EQ(r2.status[1], ZQL_ROW_STATUS_ERROR);
  }
  {  // An element shorter than the structure refuses the whole call.
    // The element is one byte short of the 28 the structure needs. This is a fault of the call and
    // not of a row, so nothing is converted.
    Rows<sdint4> r({1, 2}, 27);
    EXPECT_EQ(r.fetch(col(DT_INT, 4), RAZA_C_INTERVAL_DAY, &z), EC_ZQL_BUF_NOT_ENOUGH);
    EXPECT_EQ(r.at(0)[0], 0xAB);
  }
}

// Walks the conversion tables and demands a built cell for each interval pair listed here. The
// outer loop relies on the interval C codes being consecutive from YEAR to MINUTE TO SECOND.
TEST(ConvIv, EveryIntervalCellIsBuilt) {
  for (int c = RAZA_C_INTERVAL_YEAR; c <= RAZA_C_INTERVAL_MINUTE_TO_SECOND; ++c) {
    for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t) {
      // This local hides the helper iv_col() inside the loop.
      const bool iv_col = t == DT_TYPE_INTERVAL_YM || t == DT_TYPE_INTERVAL_DT;
      for (int table = 0; table < 3; ++table) {
        const char *nm = zql_conv_cell_name(table, c, t);
        // A pair without a name has no cell in that table, so there is nothing to demand.
        if (nm == nullptr) continue;
        // Into the database only the interval columns count. The other two tables also take the
        // client types of numbers and text listed by value. A named cell outside this set is
        // passed over, not reported.
        const bool ours = table == ZQL_CONV_C2D
                              ? iv_col
                              : (iv_col || (t >= 0 && t <= 2) || t == 19 || (t >= 5 && t <= 11));
        if (ours) {
          EXPECT_EQ(zql_conv_cell_built(table, c, t), 1) << nm;
        }
      }
    }
  }
  // The integer C types lie outside the range of the loop above, so their cells into both interval
  // families are checked separately.
  for (int c : {RAZA_C_SSHORT, RAZA_C_USHORT, RAZA_C_SLONG, RAZA_C_ULONG, RAZA_C_STINYINT,
                RAZA_C_UTINYINT, RAZA_C_SBIGINT, RAZA_C_UBIGINT})
    for (int t : {DT_TYPE_INTERVAL_YM, DT_TYPE_INTERVAL_DT}) {
      EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, c, t), 1) << zql_conv_cell_name(0, c, t);
    }
}

}  // namespace
