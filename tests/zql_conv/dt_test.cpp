// Application text into date-time and interval columns: the free-layout
// reader and the stored forms, the escape forms, the fraction rounding, the
// zones, the format seam, the capacity, and round trips through the text
// the character fetch writes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "conv_fmt.h"
#include "conv_test_util.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/zql_handles.h"

using namespace convtest;

namespace {

// Text that a plain DATE, TIME or DATETIME column can't read gives BADDATE; the columns with a
// time zone and the intervals give BADSTR. Source faults found ahead of the reading, such as too
// long a text, give BADSTR for the plain columns too.
constexpr sdint4 OK = EC_ZQL_SUCCESS, BADDATE = EC_ZQL_INVALID_DATE_STR,
                 BADSTR = EC_ZQL_INVALID_CONVERT_STR;

// The outcome of one bind: the code, the record area and the three lengths the converter reports.
// The lengths start without a value, so a test that reads written after a refusal relies on the
// converter having set it.
struct stored {
  sdint4 rc;
  udbyte out[32];
  slength written, chars, bytes;
};

// Binds s by pointer and length, so a NUL inside it counts as data. cap is only the capacity told
// to the converter; out keeps its 32 bytes, so a test may pass a smaller cap but not a larger one.
stored put_text(const dtype &t, const std::string &s, zone_info *z, sdint2 c = RAZA_C_NCHAR,
                ulength cap = 32) {
  stored r;
  // The fill lets a test tell from out[0] that a refused conversion left the destination alone.
  memset(r.out, 0xAB, sizeof r.out);
  r.rc = zql_ctype2dtype(s.data(), (slength)s.size(), c, r.out, cap, &t, z, &r.written, &r.chars,
                         &r.bytes);
  return r;
}

// The stored value as the character fetch writes it.
std::string as_text(const dtype &t, const udbyte *rec, slength n, zone_info *z) {
  char buf[128];
  udint4 used = 0;
  slength w = 0, total = 0;
  sdint4 rc =
      zql_dtype2ctype(&t, rec, (udint4)n, RAZA_C_NCHAR, buf, sizeof buf, z, 1, &used, &w, &total);
  if (rc != OK) return "<rc " + std::to_string(rc) + ">";
  return std::string(buf, (size_t)w);
}

// Scale words: fraction digits, local time zone, whole seconds.
constexpr sdint4 LTZ = 0x1000, NOFRAC = 0x2000;

// Each accepted text is bound, then fetched back through the same context, so one string checks
// both the stored value and its scale. Fractions round with carry: 12:00:00.9996 at three digits
// becomes 12:00:01.000, and .125 at two digits becomes .13.
TEST(DateTimeText, IntoEachColumn) {
  struct tc {
    const char *name;
    dtype t;
    // Minutes east of UTC: 480 is +08:00 and -60 is -01:00. In the local-zone row, 10:00 at +00:00
    // therefore becomes 18:00. The value 2000 lies outside the accepted zones and makes the bind
    // fail when the text brings no zone of its own.
    sdint2 sess_tz;
    const char *in;
    sdint4 rc;
    const char *text;  // the stored value fetched as text
  } cases[] = {
      {"date", col(DT_DATE), 480, "2024-01-31", OK, "2024-01-31"},
      {"date escape", col(DT_DATE), 480, "{d '2024-01-02'}", OK, "2024-01-02"},
      {"date escape upper", col(DT_DATE), 480, "{D '2024-01-02'}", OK, "2024-01-02"},
      {"date with trailing NUL", col(DT_DATE), 480, "2024-03-04", OK, "2024-03-04"},
      {"date not in the month", col(DT_DATE), 480, "2023-02-29", BADDATE, nullptr},
      {"date unreadable", col(DT_DATE), 480, "abc", BADDATE, nullptr},
      {"date blank", col(DT_DATE), 480, "   ", BADDATE, nullptr},
      {"time", col(DT_TIME, 0, 0), 480, "10:20:30", OK, "10:20:30"},
      {"time escape", col(DT_TIME, 0, 0), 480, "{t '10:20:30'}", OK, "10:20:30"},
      {"time rounded by the scale", col(DT_TIME, 0, 3), 480, "12:00:00.9996", OK, "12:00:01.000"},
      {"time fraction kept", col(DT_TIME, 0, 6), 480, "01:02:03.123456", OK, "01:02:03.123456"},
      {"time out of range", col(DT_TIME), 480, "25:00:00", BADDATE, nullptr},
      {"datetime", col(DT_DATETIME, 0, 6), 480, "2024-05-06 10:20:30.1234567", OK,
       "2024-05-06 10:20:30.123457"},
      {"datetime escape", col(DT_DATETIME, 0, 0), 480, "{ts '2024-01-31 10:00:00'}", OK,
       "2024-01-31 10:00:00"},
      {"datetime precision 9 kept", col(DT_DATETIME2, 0, 9), 480, "2024-05-06 10:20:30.123456789",
       OK, "2024-05-06 10:20:30.123456789"},
      {"datetime whole seconds", col(DT_DATETIME, 0, 6 | NOFRAC), 480, "2024-05-06 10:20:30", OK,
       "2024-05-06"},
      {"datetime local zone moved", col(DT_DATETIME, 0, 0 | LTZ), 480, "2024-05-06 10:00:00 +00:00",
       OK, "2024-05-06 18:00:00"},
      {"datetime local zone, no zone", col(DT_DATETIME, 0, 0 | LTZ), 480, "2024-05-06 10:00:00", OK,
       "2024-05-06 10:00:00"},
      {"datetime unreadable", col(DT_DATETIME, 0, 6), 480, "2024-05-06 xx", BADDATE, nullptr},
      {"datetime blank", col(DT_DATETIME, 0, 6), 480, "  ", BADDATE, nullptr},
      {"time zone from the session", col(DT_TIME_TZ, 0, 0), 480, "10:20:30", OK, "10:20:30 +08:00"},
      {"time zone from the text", col(DT_TIME_TZ, 0, 0), 480, "10:20:30 +02:00", OK,
       "10:20:30 +02:00"},
      {"time zone, session zone out of range", col(DT_TIME_TZ, 0, 0), 2000, "10:20:30", BADSTR,
       nullptr},
      {"time zone rounded", col(DT_TIME_TZ, 0, 2), 0, "10:20:30.125", OK, "10:20:30.13 +00:00"},
      {"time zone unreadable", col(DT_TIME_TZ, 0, 0), 480, "abc", BADSTR, nullptr},
      {"time zone blank", col(DT_TIME_TZ, 0, 0), 480, " ", BADSTR, nullptr},
      {"time zone escape not rewritten", col(DT_TIME_TZ, 0, 0), 480, "{t '10:20:30'}", BADSTR,
       nullptr},
      {"timestamp zone", col(DT_DATETIME_TZ, 0, 3), 480, "2024-01-31 10:00:00.5 -05:30", OK,
       "2024-01-31 10:00:00.500 -05:30"},
      {"timestamp zone from the session", col(DT_DATETIME_TZ, 0, 0), -60, "2024-01-31 10:00:00", OK,
       "2024-01-31 10:00:00 -01:00"},
      {"timestamp zone unreadable", col(DT_DATETIME2_TZ, 0, 9), 480, "2024-13-01 00:00:00", BADSTR,
       nullptr},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    zone_info z = default_ctx();
    // Session and server zone are set alike, so the expected text does not depend on which of the
    // two a conversion uses.
    z.sess_tz = z.svr_tz = c.sess_tz;
    // A char pointer in the table would lose the NUL, so this row is picked by its name and built
    // with an explicit length of 11: ten characters and the NUL. Renaming the row without changing
    // this line would drop the NUL and the case would test nothing special.
    std::string in = strcmp(c.name, "date with trailing NUL") == 0 ? std::string("2024-03-04\0", 11)
                                                                   : std::string(c.in);
    stored r = put_text(c.t, in, &z);
    ASSERT_EQ(r.rc, c.rc);
    if (c.rc != OK) {
      EXPECT_EQ(r.out[0], 0xAB);
      EXPECT_EQ(r.written, 0);
      continue;
    }
    // Both counts cover the whole source, blanks, escape braces and trailing NUL included. They
    // are equal because these texts are single-byte.
    EXPECT_EQ(r.bytes, (slength)in.size());
    EXPECT_EQ(r.chars, (slength)in.size());
    EXPECT_EQ(as_text(c.t, r.out, r.written, &z), c.text);
  }
}

// The record length belongs to the type, not to the text: "10:00:00" into a six-digit TIME still
// takes the full KX_TIME_LEN.
TEST(DateTimeText, StoredLengths) {
  zone_info z = default_ctx();
  const struct {
    dtype t;
    const char *in;
    slength len;
  } cases[] = {
      {col(DT_DATE), "2024-02-29", KX_DATE_LEN},
      {col(DT_TIME, 0, 6), "10:00:00", KX_TIME_LEN},
      {col(DT_DATETIME, 0, 6), "2024-02-29 10:00:00", KXDT_LEN},
      {col(DT_DATETIME2, 0, 9), "2024-02-29 10:00:00", KXDT2_LEN},
      {col(DT_TIME_TZ, 0, 6), "10:00:00", KX_TIME_TZ_LEN},
      {col(DT_DATETIME_TZ, 0, 6), "2024-02-29 10:00:00", KXDT_TZ_LEN},
      {col(DT_DATETIME2_TZ, 0, 9), "2024-02-29 10:00:00", KXDT2_TZ_LEN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.t.type);
    stored r = put_text(c.t, c.in, &z);
    ASSERT_EQ(r.rc, OK);
    EXPECT_EQ(r.written, c.len);
    // One byte short: refused, nothing written.
    r = put_text(c.t, c.in, &z, RAZA_C_NCHAR, (ulength)c.len - 1);
    EXPECT_EQ(r.rc, EC_ZQL_BUF_NOT_ENOUGH);
    EXPECT_EQ(r.out[0], 0xAB);
  }
}

// A compiled format for the type means the date-format layer reads the
// text; until it is built those cells answer the seam's code. Each column
// looks at its own slot only.
TEST(DateTimeText, FormatSlotReadsTheText) {
  // Formats of each kind that refuse the free-layout texts below.
  const char *const refusing[ZQL_FMT_N] = {"DD.MM.YYYY", "HH24.MI", "DD.MM.YYYY HH24.MI",
                                           "HH24 TZH", "DD.MM.YYYY HH24.MI TZH"};
  const struct {
    dtype t;
    // The one slot this column consults. A DATETIME flagged NOFRAC looks at the date slot, and one
    // flagged LTZ looks at the plain timestamp slot, not at the zoned one.
    sdint4 slot;
    const char *in;
  } cases[] = {
      {col(DT_DATE), ZQL_FMT_DATE, "2024-01-31"},
      {col(DT_TIME), ZQL_FMT_TIME, "10:00:00"},
      {col(DT_DATETIME, 0, 6), ZQL_FMT_TIMESTAMP, "2024-01-31 10:00:00"},
      {col(DT_DATETIME, 0, 6 | LTZ), ZQL_FMT_TIMESTAMP, "2024-01-31 10:00:00"},
      {col(DT_DATETIME, 0, NOFRAC), ZQL_FMT_DATE, "2024-01-31 10:00:00"},
      {col(DT_TIME_TZ), ZQL_FMT_TIME_TZ, "10:00:00"},
      {col(DT_DATETIME_TZ, 0, 6), ZQL_FMT_TIMESTAMP_TZ, "2024-01-31 10:00:00"},
  };
  for (const auto &c : cases) {
    // Each column meets a refusing format in each slot in turn. Only the column's own slot may
    // turn the bind into a refusal; with the format elsewhere the free-layout reader must still
    // accept the text.
    for (sdint4 slot = 0; slot < ZQL_FMT_N; ++slot) {
      SCOPED_TRACE(testing::Message()
                   << "type " << c.t.type << " scale " << c.t.scale << " slot " << slot);
      // A fresh context for each slot, so that a format from the previous pass does not stay
      // behind and cause the refusal.
      zone_info z = default_ctx();
      ConvFmt f(refusing[slot], slot);
      f.into(&z, slot);
      const sdint4 refused = c.slot == ZQL_FMT_TIME_TZ || c.slot == ZQL_FMT_TIMESTAMP_TZ
                                 ? EC_ZQL_INVALID_CONVERT_STR
                                 : EC_ZQL_INVALID_DATE_STR;
      EXPECT_EQ(put_text(c.t, c.in, &z).rc, slot == c.slot ? refused : OK);
      // A flag without a format is no format.
      z.dt_fmt[slot] = nullptr;
      EXPECT_EQ(put_text(c.t, c.in, &z).rc, OK);
    }
  }
  // The C structures into character columns: the same slots.
  zone_info z = default_ctx();
  ConvFmt df("DD.MM.YYYY", ZQL_FMT_DATE);
  df.into(&z, ZQL_FMT_DATE);
  // The format reads its own layout into the column.
  stored r = put_text(col(DT_DATE), "31.01.2024", &z);
  ASSERT_EQ(r.rc, OK);
  // Fetched without a context, so the value appears in the default form and not in the
  // connection's DD.MM.YYYY.
  EXPECT_EQ(as_text(col(DT_DATE), r.out, r.written, nullptr), "2024-01-31");
  raza_date_struct d{2024, 1, 31};
  raza_time_struct tm{10, 0, 0};
  dtype vch = col(DT_VARCHAR, 40);
  char out[64];
  slength w = 0, ch = 0, by = 0;
  ASSERT_EQ(zql_ctype2dtype(&d, sizeof d, RAZA_C_DATE, out, sizeof out, &vch, &z, &w, &ch, &by),
            OK);
  EXPECT_EQ(std::string(out, (size_t)w), "31.01.2024");
  // Only the date slot is filled, so the time structure finds no format of its own and is written
  // in the default form.
  EXPECT_EQ(zql_ctype2dtype(&tm, sizeof tm, RAZA_C_TIME, out, sizeof out, &vch, &z, &w, &ch, &by),
            OK);
  EXPECT_EQ(std::string(out, (size_t)w), "10:00:00");
}

TEST(DateTimeText, SourceForms) {
  zone_info z = default_ctx();
  dtype d = col(DT_DATE);
  // Longer than the 1,024 bytes a text may have.
  std::string long_text = "2024-01-31" + std::string(1100, ' ');
  // Ten characters and 1,100 blanks make 1,110 bytes. The blanks count towards the limit although
  // a short run of them around a date is accepted, and the DATE column answers BADSTR here, not
  // BADDATE.
  EXPECT_EQ(put_text(d, long_text, &z).rc, BADSTR);
  EXPECT_EQ(put_text(col(DT_TIME_TZ), long_text, &z).rc, BADSTR);
  EXPECT_EQ(put_text(col(DT_INTERVAL_YM, 0, 0x0020), long_text, &z).rc, BADSTR);
  // Blanks around the value are read.
  EXPECT_EQ(put_text(d, "  2024-01-31  ", &z).rc, OK);
  // An empty text never reaches a cell: a fixed-length column answers 70001.
  EXPECT_EQ(put_text(d, "", &z).rc, EC_ZQL_EMPTY_STR_CAST);
  // DEFAULT into the zoned types is text.
  stored r = put_text(col(DT_TIME_TZ), "10:20:30 +01:00", &z, RAZA_C_DEFAULT);
  ASSERT_EQ(r.rc, OK);
  EXPECT_EQ(as_text(col(DT_TIME_TZ), r.out, r.written, &z), "10:20:30 +01:00");
  // UTF-16 text: converted first; the characters converted are reported,
  // except by the DATETIME cell, which reports the source length.
  con_cnvt_info cv{PG_UTF16, 0, 0, PG_UTF8, ZQL_CNVT_NONE, 0};
  // From here on z converts its source from UTF-16, so the single-byte binds have to come before
  // this line. z keeps the address of cv, which must outlive the calls.
  z.cnvt = &cv, z.local_code = PG_UTF16;
  std::u16string u = u"2024-01-31";
  // Copies the code units in the machine's byte order: ten characters become 20 bytes, and
  // put_text passes the byte count.
  std::string u16(reinterpret_cast<const char *>(u.data()), u.size() * 2);
  r = put_text(d, u16, &z);
  ASSERT_EQ(r.rc, OK);
  EXPECT_EQ(r.chars, 10);
  EXPECT_EQ(r.bytes, 20);
  zone_info plain = default_ctx();
  // Read back through a context without the conversion, so the result can be compared with a plain
  // literal.
  EXPECT_EQ(as_text(d, r.out, r.written, &plain), "2024-01-31");
  r = put_text(col(DT_DATETIME, 0, 0), u16, &z);
  ASSERT_EQ(r.rc, OK);
  EXPECT_EQ(r.chars, 20);
  // Five bytes are two characters and half of a third. The answer is BADSTR, where a readable but
  // wrong text in a DATETIME column gives BADDATE.
  r = put_text(col(DT_DATETIME, 0, 0), u16.substr(0, 5), &z);  // half a character
  EXPECT_EQ(r.rc, BADSTR);
}

// Interval type words: leading precision * 16 + kind * 256 + fraction digits.
constexpr sdint4 ivw(sdint4 kind, sdint4 lead, sdint4 frac) { return kind << 8 | lead << 4 | frac; }

// The type word sets what is accepted: ivw(6, 2, 6) is 0x626, day to second with two leading
// digits and six fraction digits. With two leading digits "100" is refused, while "-15" fits the
// three of the month column.
TEST(IntervalText, IntoYearMonthAndDayTime) {
  struct tc {
    const char *name;
    dtype t;
    const char *in;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {"year literal", col(DT_INTERVAL_YM, 0, ivw(0, 2, 0)), "interval '3' year", OK, nullptr},
      {"year bare", col(DT_INTERVAL_YM, 0, ivw(0, 2, 0)), "3", OK, nullptr},
      {"year to month bare", col(DT_INTERVAL_YM, 0, ivw(1, 4, 0)), "12-5", OK, nullptr},
      {"negative month", col(DT_INTERVAL_YM, 0, ivw(2, 3, 0)), "-15", OK, nullptr},
      {"year beyond its precision", col(DT_INTERVAL_YM, 0, ivw(0, 2, 0)), "100", BADSTR, nullptr},
      {"year unreadable", col(DT_INTERVAL_YM, 0, ivw(0, 2, 0)), "abc", BADSTR, nullptr},
      {"day to second", col(DT_INTERVAL_DT, 0, ivw(6, 2, 6)), "1 02:03:04.5", OK, nullptr},
      {"hour", col(DT_INTERVAL_DT, 0, ivw(7, 2, 0)), "interval '30' hour", OK, nullptr},
      {"day beyond its precision", col(DT_INTERVAL_DT, 0, ivw(3, 2, 0)), "100", BADSTR, nullptr},
      {"day-time blank", col(DT_INTERVAL_DT, 0, ivw(3, 2, 0)), "  ", BADSTR, nullptr},
  };
  zone_info z = default_ctx();
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    stored r = put_text(c.t, c.in, &z);
    ASSERT_EQ(r.rc, c.rc);
    if (c.rc != OK) {
      EXPECT_EQ(r.out[0], 0xAB);
      continue;
    }
    // The type decides the record's shape: the type word follows two 4-byte fields in a year-month
    // record, at offset 8, and five in a day-time record, at offset 20.
    bool ym = c.t.type == DT_INTERVAL_YM;
    ASSERT_EQ(r.written, ym ? KX_INTERVAL_YM_LEN : KX_INTERVAL_DT_LEN);
    // The whole literal counts, keywords and quotes included: "interval '3' year" is 17
    // characters.
    EXPECT_EQ(r.chars, (slength)strlen(c.in));
    // The type word stored is the column's.
    udint4 word;
    memcpy(&word, r.out + (ym ? 8 : 20), 4);
    EXPECT_EQ(word, (udint4)c.t.scale);
  }
  // The fields themselves.
  stored r = put_text(col(DT_INTERVAL_YM, 0, ivw(1, 4, 0)), "12-5", &z);
  // Only the fields are compared, since the type word that ym_rec puts after them need not be this
  // column's.
  EXPECT_EQ(bytes_of(r.out, 8), bytes_of(ym_rec(12, 5).data(), 8));
  r = put_text(col(DT_INTERVAL_DT, 0, ivw(6, 2, 6)), "1 02:03:04.5", &z);
  // The half second is stored as 500,000 microseconds, the fifth field.
  EXPECT_EQ(bytes_of(r.out, 20), bytes_of(dt_rec(1, 2, 3, 4, 500000).data(), 20));
  // Too small a destination.
  r = put_text(col(DT_INTERVAL_DT, 0, ivw(6, 2, 6)), "1 02:03:04.5", &z, RAZA_C_NCHAR, 23);
  EXPECT_EQ(r.rc, EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(r.out[0], 0xAB);
}

// Random stored values fetched as text and bound back as text store the
// same bytes (the default text forms read back).
TEST(DateTimeText, RoundTrips) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 g(0xd7);
  zone_info z = default_ctx();
  const dtype cols[] = {
      col(DT_DATE),           col(DT_TIME, 0, 0),        col(DT_TIME, 0, 6),
      col(DT_DATETIME, 0, 3), col(DT_DATETIME, 0, 6),    col(DT_DATETIME2, 0, 9),
      col(DT_TIME_TZ, 0, 2),  col(DT_DATETIME_TZ, 0, 6), col(DT_DATETIME2_TZ, 0, 9)};
  int n = 0;
  for (const dtype &t : cols) {
    for (int round = 0; round < 300; ++round) {
      kxtime v;
      memset(&v, 0, sizeof v);
      v.year = (sdint2)(1600 + g() % 8400);
      v.month = (udbyte)(1 + g() % 12);
      // Days stop at 28, which exists in each month, so no drawn date falls outside the calendar.
      v.day = (udbyte)(1 + g() % 28);
      v.hour = (udbyte)(g() % 24);
      v.minute = (udbyte)(g() % 60);
      v.second = (udbyte)(g() % 60);
      // The mask leaves the digit count of the scale word. Digits beyond it would not appear in
      // the text and could not come back.
      udint4 ns = kxtime_trunc_msec(g() % 1000000000u, t.scale & 0xFFF);
      // Keeps the fraction below a whole second: 1,000,000,000 would become 999,999,000.
      if (ns > 999999999u) ns = 999999999u / 1000 * 1000;
      kxtime_set_msec(&v, (sdint4)ns);
      // The remainder is made signed before the minimum is added, so zones west of UTC come out
      // negative; both ends of the range can be drawn.
      kxtime_set_tz(&v, (sdint4)(g() % (KXTIME_TZ_MAX - KXTIME_TZ_MIN + 1)) + KXTIME_TZ_MIN);
      if (t.type == DT_DATE || t.type == DT_TIME || t.type == DT_DATETIME || t.type == DT_DATETIME2)
        kxtime_set_tz(&v, KXTIME_TZ_NONE);
      kxtime norm;
      // Rounds to the column's scale before storing, so the record is one that a bind into this
      // column can produce.
      ASSERT_EQ(kxtime_round_by_prec(nullptr, v, t.scale, &norm), 0);
      // The text of a time carries no date, so the random year, month and day must go, or the
      // bytes could not match after the way back.
      if (t.type == DT_TIME || t.type == DT_TIME_TZ) kxtime_reset(nullptr, &norm, t.type);
      udbyte rec[16];
      sdint4 len = kxtime_write_to_rec4(nullptr, norm, t.type, rec, 0, 0);
      ASSERT_GT(len, 0);
      std::string text = as_text(t, rec, len, &z);
      SCOPED_TRACE(text);
      stored r = put_text(t, text, &z);
      ASSERT_EQ(r.rc, OK);
      EXPECT_EQ(bytes_of(r.out, (size_t)r.written), bytes_of(rec, (size_t)len));
      ++n;
    }
  }
  // Intervals: the fetched text reads back into the same column.
  const dtype ivs[] = {col(DT_INTERVAL_YM, 0, ivw(1, 9, 0)), col(DT_INTERVAL_YM, 0, ivw(2, 5, 0)),
                       col(DT_INTERVAL_DT, 0, ivw(6, 4, 6)), col(DT_INTERVAL_DT, 0, ivw(9, 6, 3)),
                       col(DT_INTERVAL_DT, 0, ivw(12, 7, 6))};
  for (const dtype &t : ivs) {
    for (int round = 0; round < 200; ++round) {
      // One sign serves all fields of a value, because the text has a single sign in front.
      sdint4 sign = g() % 2 ? -1 : 1;
      std::vector<udbyte> rec;
      // Undoes ivw: 0x963 >> 8 gives kind 9.
      sdint4 kind = t.scale >> 8;
      if (t.type == DT_INTERVAL_YM) {
        // The ranges stay within the leading precision: at most 99,999 years for nine digits, and
        // 99,998 months for five.
        rec = kind == 1 ? ym_rec(sign * (sdint4)(g() % 100000), sign * (sdint4)(g() % 12))
                        : ym_rec(0, sign * (sdint4)(g() % 99999));
        // Puts the column's type word in place of the helper's, because the bind stores the
        // column's word and the comparison below covers the whole record.
        memcpy(rec.data() + 8, &t.scale, 4);
      } else {
        sdint4 us = (sdint4)(g() % 1000000);
        // This column keeps three fraction digits, so 123,456 microseconds are cut to 123,000
        // before storing.
        if (kind == 9) us = us / 1000 * 1000;
        // Fields above the leading one must be zero: kind 6 starts at days, kind 9 at hours, and
        // the remaining kind holds seconds alone, up to 9,999,998 for its seven digits.
        rec = kind == 6   ? dt_rec(sign * (sdint4)(g() % 9999), sign * (sdint4)(g() % 24),
                                   sign * (sdint4)(g() % 60), sign * (sdint4)(g() % 60), sign * us)
              : kind == 9 ? dt_rec(0, sign * (sdint4)(g() % 999999), sign * (sdint4)(g() % 60),
                                   sign * (sdint4)(g() % 60), sign * us)
                          : dt_rec(0, 0, 0, sign * (sdint4)(g() % 9999999), sign * us);
        memcpy(rec.data() + 20, &t.scale, 4);
      }
      std::string text = as_text(t, rec.data(), (slength)rec.size(), &z);
      SCOPED_TRACE(text);
      stored r = put_text(t, text, &z);
      ASSERT_EQ(r.rc, OK);
      EXPECT_EQ(bytes_of(r.out, (size_t)r.written), rec);
      ++n;
    }
  }
  // Nine columns of 300 rounds and five of 200 make 3,700, so this fails if a list or a loop is
  // cut down far.
  EXPECT_GT(n, 3000);
}

}  // namespace
