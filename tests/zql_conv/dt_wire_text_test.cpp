// Date-times outside the calendar into text, as a reply can carry them (a
// stored form's bits hold a month of 15, 31:63:31 or a fraction of a whole
// second; a batch holds any 13 bytes): one value, a row-buffer value
// through its column's plan (the fast form first, as the fill's loop takes
// it) and a batch row are refused with -70013 and nothing is written, with
// the default text forms and with connection formats that write every
// field; the good values beside them, the ends of the calendar included,
// are written.
#include <gtest/gtest.h>

#include <string>

#include "batch_fixture.h"
#include "calc/kxtime.h"
#include "conv_fmt.h"
#include "zql/src/conv/zql_conv_rowbuf.h"

using namespace convtest;

namespace {

constexpr sdint4 OK = EC_ZQL_SUCCESS, FAIL = EC_ZQL_CONVERT_FAILURE;

kxtime kx(sdint4 y, sdint4 mo, sdint4 d, sdint4 h, sdint4 mi, sdint4 s, udint4 ns,
          sdint4 tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, mo, d, h, mi, s, 0, tz);
  v.frac_lo[0] = (udbyte)ns;
  v.frac_lo[1] = (udbyte)(ns >> 8);
  v.frac_lo[2] = (udbyte)(ns >> 16);
  v.frac_hi = (udbyte)(ns >> 24);
  return v;
}

std::vector<udbyte> rec(sdint4 type, const kxtime &v) {
  udbyte b[KXDT2_TZ_LEN];
  const sdint4 n = kxtime_write_to_rec4(nullptr, v, type, b, 0, 0);
  return bytes_of(b, (size_t)n);
}

struct text_out {
  sdint4 rc;
  std::string text;
  bool untouched;
};

constexpr slength kCap = 64;

text_out one_value(const dtype &t, const std::vector<udbyte> &src, zone_info *z) {
  char out[kCap];
  memset(out, 0xAB, sizeof out);
  udint4 used = 0;
  slength w = 0, total = 0;
  text_out o;
  o.rc = zql_dtype2ctype(&t, src.data(), (udint4)src.size(), RAZA_C_NCHAR, out, kCap, z, 0, &used,
                         &w, &total);
  o.untouched = (udbyte)out[0] == 0xAB;
  if (o.rc == OK) o.text = out;
  return o;
}

// A row-buffer value as the fill's column loop converts it.
text_out planned(const dtype &t, const std::vector<udbyte> &src, zone_info *z) {
  zql_d2c_plan p;
  zql_d2c_resolve(&t, RAZA_C_NCHAR, kCap, z, &p);
  char out[kCap];
  memset(out, 0xAB, sizeof out);
  udint4 used = 0;
  slength w = 0, total = 0;
  text_out o;
  if (p.fast == ZQL_D2C_FAST_DT_NCHR &&
      zql_rbconv::dt_nchr(src.data(), (sdint4)src.size(), t.type, t.scale, out, kCap, &total))
    o.rc = OK;
  else
    o.rc = zql_d2c_call(&p, &t, src.data(), (udint4)src.size(), out, kCap, z, &used, &w, &total);
  o.untouched = (udbyte)out[0] == 0xAB;
  if (o.rc == OK) o.text = out;
  return o;
}

sdint4 row_code(row_err_info &err, diag_area &diag, udint4 i) {
  for (sdint4 k = 1; k <= zql_diag_count(&diag); ++k)
    if (zql_get_diag_nth_rec(&diag, k)->row == (sdint8)(err.first_row + i + 1))
      return zql_get_diag_nth_rec(&diag, k)->code;
  return OK;
}

TEST(DateTimeWireText, ValuesOutsideTheCalendarAreRefused) {
  struct tc {
    const char *name;
    dtype t;
    kxtime v;
    const char *text;  // the default text of a good value; null: refused
  } cases[] = {
      {"microsecond 1,000,000", col(DT_DATETIME, 8, 6), kx(2024, 5, 6, 7, 8, 9, 1000000000u),
       nullptr},
      {"microsecond 1,048,575", col(DT_DATETIME, 8, 6), kx(2024, 5, 6, 7, 8, 9, 1048575000u),
       nullptr},
      {"nanoseconds 10^9", col(DT_DATETIME2, 9, 9), kx(2024, 5, 6, 7, 8, 9, 1000000000u), nullptr},
      {"month 15", col(DT_DATETIME, 8, 6), kx(2024, 15, 6, 7, 8, 9, 0), nullptr},
      {"31:63:31", col(DT_DATETIME, 8, 6), kx(2024, 5, 6, 31, 63, 31, 0), nullptr},
      {"day 0", col(DT_DATE, 3), kx(2024, 5, 0, 0, 0, 0, 0), nullptr},
      {"31 February", col(DT_DATE, 3), kx(2024, 2, 31, 0, 0, 0, 0), nullptr},
      {"29 February 2023", col(DT_DATETIME, 8, 6), kx(2023, 2, 29, 0, 0, 0, 0), nullptr},
      {"year 12000", col(DT_DATE, 3), kx(12000, 1, 1, 0, 0, 0, 0), nullptr},
      {"time 24:00", col(DT_TIME, 5, 0), kx(1900, 1, 1, 24, 0, 0, 0), nullptr},
      {"zone +14:01", col(DT_DATETIME_TZ, 10, 6), kx(2024, 5, 6, 7, 8, 9, 0, 841), nullptr},
      {"time zone -13:00", col(DT_TIME_TZ, 7, 0), kx(1900, 1, 1, 7, 8, 9, 0, -780), nullptr},
      // The ends of the calendar and the last of each field.
      {"last instant", col(DT_DATETIME, 8, 6), kx(9999, 12, 31, 23, 59, 59, 999999000u),
       "9999-12-31 23:59:59.999999"},
      {"29 February 2024", col(DT_DATETIME2, 9, 9), kx(2024, 2, 29, 0, 0, 0, 999999999u),
       "2024-02-29 00:00:00.999999999"},
      {"first day", col(DT_DATE, 3), kx(-4712, 1, 1, 0, 0, 0, 0), "-4712-01-01"},
      {"zone +14:00", col(DT_DATETIME_TZ, 10, 6), kx(2024, 5, 6, 7, 8, 9, 0, 840),
       "2024-05-06 07:08:09.000000 +14:00"},
  };
  // The connection's formats of every kind, writing every field the kind has.
  ConvFmt date("DD MONTH YYYY DAY J", ZQL_FMT_DATE), time("HH24:MI:SS.FF", ZQL_FMT_TIME),
      ts("YYYY-MM-DD HH24:MI:SS.FF DDD IW", ZQL_FMT_TIMESTAMP),
      ttz("HH24:MI:SS.FF TZH:TZM", ZQL_FMT_TIME_TZ),
      tstz("YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", ZQL_FMT_TIMESTAMP_TZ);
  for (bool formats : {false, true}) {
    zone_info z = default_ctx();
    if (formats) {
      date.into(&z, ZQL_FMT_DATE);
      time.into(&z, ZQL_FMT_TIME);
      ts.into(&z, ZQL_FMT_TIMESTAMP);
      ttz.into(&z, ZQL_FMT_TIME_TZ);
      tstz.into(&z, ZQL_FMT_TIMESTAMP_TZ);
    }
    for (const tc &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (formats ? ", formats" : ", default forms"));
      const std::vector<udbyte> src = rec(c.t.type, c.v);
      const text_out one = one_value(c.t, src, &z), plan = planned(c.t, src, &z);
      Rows<kxtime> r({c.v, kx(2001, 2, 3, 4, 5, 6, 500000000u, 60)}, kCap);
      ASSERT_EQ(r.fetch(c.t, RAZA_C_NCHAR, &z), OK);
      if (c.text == nullptr) {
        EXPECT_EQ(one.rc, FAIL);
        EXPECT_TRUE(one.untouched);
        EXPECT_EQ(plan.rc, FAIL);
        EXPECT_TRUE(plan.untouched);
        EXPECT_EQ(r.status[0], ZQL_ROW_STATUS_ERROR);
        EXPECT_EQ(row_code(r.err, r.diag, 0), FAIL);
        EXPECT_EQ(r.ind[0], 99);
        EXPECT_EQ(r.at(0)[0], 0xAB);
      } else {
        ASSERT_EQ(one.rc, OK);
        EXPECT_EQ(plan.rc, OK);
        EXPECT_EQ(plan.text, one.text);
        EXPECT_EQ(r.status[0], 0);
        EXPECT_EQ(r.text(0), one.text);
        if (!formats) {
          EXPECT_EQ(one.text, c.text);
        }
      }
      EXPECT_EQ(r.status[1], 0);  // the row after it is written
      EXPECT_FALSE(r.text(1).empty());
    }
  }
}

}  // namespace
