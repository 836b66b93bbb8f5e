/*
 * Checks the packed byte forms of a date-time value: 3 bytes of date, 5 or 6 of clock time and 2
 * of zone, joined as the type code asks. Most tests write through pack, which returns just the
 * bytes used, and read back with kxtime_from_rec4 or with the decoder of one form. Whole values
 * are compared through the text of kt_str. The last tests cover the zone shift, a type code
 * without a form, and equality by type.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "time_support.h"

namespace {

// Filling the buffer with 0xCC first exposes a writer that runs past the length it returns. A type
// without a form gives length 0 and so an empty vector.
std::vector<udbyte> pack(kxtime v, sdint4 type, sdint4 shift_flag = 0, sdint4 shift = 0) {
  udbyte buf[16];
  memset(buf, 0xCC, sizeof(buf));
  sdint4 n = kxtime_write_to_rec4(nullptr, v, type, buf, shift_flag, shift);
  for (sdint4 i = n; i < (sdint4)sizeof(buf); i++)
    EXPECT_EQ(buf[i], 0xCC) << "byte " << i << " written past the form";
  return std::vector<udbyte>(buf, buf + n);
}

// The date packs 15 bits of year, 4 of month and 5 of day, low bits first: 2024 + (2 << 15) + (29
// << 19) is 0xE907E8, stored as E8 07 E9. The time packs 5, 6 and 6 bits, then the fraction from
// bit 17 in microseconds or nanoseconds. The zone is a 16-bit number, so -300 is 0xFED4, stored as
// D4 FE.
TEST(KxtimeRec, GoldenBytes) {
  struct Case {
    const char *what;
    kxtime v;
    sdint4 type;
    std::vector<udbyte> bytes;
  } cases[] = {
      {"date 2024-02-29", KT(2024, 2, 29), 14, {0xE8, 0x07, 0xE9}},
      {"date -4712-01-01", KT(-4712, 1, 1), 14, {0x98, 0xED, 0x08}},
      {"time 23:59:59.999999",
       KT(1900, 1, 1, 23, 59, 59, 999999000),
       15,
       {0x77, 0xDF, 0x7F, 0x84, 0x1E}},
      {"time midnight", KT(1900, 1, 1), 15, {0, 0, 0, 0, 0}},
      {"time tz -300", KT(1900, 1, 1, 0, 0, 0, 0, -300), 22, {0, 0, 0, 0, 0, 0xD4, 0xFE}},
      {"timestamp",
       KT(2024, 2, 29, 23, 59, 59, 999999999),
       16,
       {0xE8, 0x07, 0xE9, 0x77, 0xDF, 0x7F, 0x84, 0x1E}},
      {"timestamp tz -300",
       KT(2024, 2, 29, 0, 0, 0, 0, -300),
       23,
       {0xE8, 0x07, 0xE9, 0, 0, 0, 0, 0, 0xD4, 0xFE}},
      {"nano timestamp",
       KT(2024, 2, 29, 0, 0, 0, 999999999),
       26,
       {0xE8, 0x07, 0xE9, 0x00, 0x00, 0xFE, 0x93, 0x35, 0x77}},
      {"nano timestamp tz 840",
       KT(2024, 2, 29, 0, 0, 0, 0, 840),
       27,
       {0xE8, 0x07, 0xE9, 0, 0, 0, 0, 0, 0, 0x48, 0x03}},
      {"another type", KT(2024, 2, 29), 20, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(pack(c.v, c.type), c.bytes) << c.what;
}

TEST(KxtimeRec, LengthsAndRoundTripPerType) {
  struct Case {
    sdint4 type, len;
    bool has_date, has_zone, nano;
  } cases[] = {
      {14, 3, true, false, false}, {15, 5, false, false, false}, {16, 8, true, false, false},
      {22, 7, false, true, false}, {23, 10, true, true, false},  {26, 9, true, false, true},
      {27, 11, true, true, true},
  };
  // These sit at the edges: first and last year, zones -779 and 840, a day inside the October 1582
  // gap, and the fraction 16777216, which is 2^24 and so sets only the top byte.
  const kxtime values[] = {
      KT(-4712, 1, 1, 0, 0, 0, 0, -779), KT(9999, 12, 31, 23, 59, 59, 999999999, 840),
      KT(0, 2, 29, 12, 30, 45, 123456789, 0), KT(1582, 10, 10, 1, 2, 3, 16777216, 1000)};
  for (const Case &c : cases) {
    for (const kxtime &v : values) {
      std::vector<udbyte> b = pack(v, c.type);
      ASSERT_EQ((sdint4)b.size(), c.len) << "type " << c.type;
      kxtime back = kxtime_from_rec4(nullptr, b.data(), c.type, 0, 0);
      // Microsecond forms cut the fraction and do not round it: 123456789 comes back as 123456000.
      udint4 frac =
          c.type == 14 ? 0 : (c.nano ? kxtime_get_msec(v) : kxtime_get_msec(v) / 1000 * 1000);
      kxtime want = c.has_date ? KT(v.year, v.month, v.day, 0, 0, 0, 0) : KT(1900, 1, 1);
      if (c.type != 14) {
        want.hour = v.hour;
        want.minute = v.minute;
        want.second = v.second;
        kxtime_set_msec(&want, (sdint4)frac);
      }
      want.tz = c.has_zone ? v.tz : 1000;
      EXPECT_EQ(kt_str(back), kt_str(want)) << "type " << c.type << " " << kt_str(v);
    }
  }
}

TEST(KxtimeRec, DecodersDoNotValidate) {
  // Years above 9999 in the 15 bits come back less 32768, so 28056 gives -4712 and 10000 gives
  // -22768. No error is raised, so a range check has to follow the decoder.
  const udbyte year10000[3] = {0x10, 0x27, 0x08};  // 15-bit 10000
  kxtime v;
  kx_date_decode_fast(year10000, &v);
  EXPECT_EQ(v.year, -22768);
  const udbyte year28056[3] = {0x98, 0xED, 0x08};
  kx_date_decode_fast(year28056, &v);
  EXPECT_EQ(v.year, -4712);
  EXPECT_EQ(v.month, 1);
  EXPECT_EQ(v.day, 1);
  const udbyte month15[3] = {0xE8, 0x87, 0x0F};
  kx_date_decode_fast(month15, &v);
  EXPECT_EQ(v.month, 15);
  EXPECT_EQ(kxtime_date_validate(nullptr, v.year, v.month, v.day), EC_DT_MONTH);
  const udbyte time_hi[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // unused top bits ignored
  kx_time_decode_fast(time_hi, &v);
  EXPECT_EQ(v.hour, 31);
  EXPECT_EQ(v.minute, 63);
  EXPECT_EQ(v.second, 63);
  EXPECT_EQ(kxtime_get_msec(v), 1048575u * 1000);
  // The nanoseconds fill bits 17 to 46 of the time part. Bit 47 is set here as well and must be
  // dropped.
  const udbyte nano_hi[9] = {0xE8, 0x07, 0xE9, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  kxdt2_decode_fast(nano_hi, &v);
  EXPECT_EQ(kxtime_get_msec(v), (1u << 30) - 1);
}

TEST(KxtimeRec, FractionUnitsPerForm) {
  kxtime v = KT(2000, 1, 1, 1, 2, 3, 123456789);
  udbyte b[16];
  kxdt_encode_fast(v, b);
  kxtime back;
  kxdt_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456000u);
  kxdt2_encode_fast(v, b);
  kxdt2_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456789u);
  kxdt_tz_encode_fast(v, b);
  kxdt_tz_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456000u);
  kxdt2_tz_encode_fast(v, b);
  kxdt2_tz_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456789u);
  kxdt_time_encode_fast(v, b);
  kx_time_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456000u);
  kxdt_time_tz_encode_fast(v, b);
  kx_time_tz_decode_fast(b, &back);
  EXPECT_EQ(kxtime_get_msec(back), 123456000u);
  // back still holds the clock time of the decode before, so the date decoder has to overwrite
  // that too.
  kxdt_date_encode_fast(v, b);
  kx_date_decode_fast(b, &back);
  EXPECT_EQ(kt_str(back), kt_str(KT(2000, 1, 1)));
}

TEST(KxtimeRec, ZoneShiftOnlyForTimestamps) {
  struct Case {
    sdint4 type;
    // The shift is in minutes and is cut to 16 bits: 65536 counts as 0, and 65536 + 60 as 60.
    sdint4 flag, shift;
    kxtime in, want;
  } cases[] = {
      {16, 1, 480, KT(2000, 12, 31, 20), KT(2001, 1, 1, 4)},
      {26, 1, -480, KT(2001, 1, 1, 4, 0, 0, 5), KT(2000, 12, 31, 20, 0, 0, 5)},
      {16, 0, 480, KT(2000, 12, 31, 20), KT(2000, 12, 31, 20)},
      {16, 1, 65536, KT(2000, 12, 31, 20), KT(2000, 12, 31, 20)},
      {16, 1, 65536 + 60, KT(2000, 12, 31, 20), KT(2000, 12, 31, 21)},
      {23, 1, 480, KT(2000, 12, 31, 20, 0, 0, 0, 0), KT(2000, 12, 31, 20, 0, 0, 0, 0)},
      {14, 1, 480, KT(2000, 12, 31), KT(2000, 12, 31)},
  };
  // Each case runs twice, shifted while written and then shifted while read, and both ways must
  // give the same value.
  for (const Case &c : cases) {
    std::vector<udbyte> stored = pack(c.in, c.type, c.flag, c.shift);
    kxtime back = kxtime_from_rec4(nullptr, stored.data(), c.type, 0, 0);
    EXPECT_EQ(kt_str(back), kt_str(c.want)) << "write type " << c.type << " shift " << c.shift;
    std::vector<udbyte> plain = pack(c.in, c.type);
    kxtime read = kxtime_from_rec4(nullptr, plain.data(), c.type, c.flag, c.shift);
    EXPECT_EQ(kt_str(read), kt_str(c.want)) << "read type " << c.type << " shift " << c.shift;
  }
  // A value that the shift would carry out of the calendar is not stored.
  udbyte buf[16];
  memset(buf, 0xCC, sizeof(buf));
  // 23:00 plus 120 minutes would be 01:00 on 1 January 10000. Length 0 tells the caller that
  // nothing was stored.
  EXPECT_EQ(kxtime_write_to_rec4(nullptr, KT(9999, 12, 31, 23), 16, buf, 1, 120), 0);
  EXPECT_EQ(buf[0], 0xCC);
}

TEST(KxtimeRec, OtherTypeCodeGivesZeroedValue) {
  udbyte b[16];
  memset(b, 0xAA, sizeof(b));
  kxtime v = kxtime_from_rec4(nullptr, b, 20, 0, 0);
  // Bytes 10 and 11 are left out of the zero check because they hold the zone, which is 1000.
  const udbyte *p = (const udbyte *)&v;
  for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(v.tz, 1000);
}

TEST(KxtimeRec, EqualityByType) {
  // b differs from a only in the zone, c only in the top byte of the fraction and d only in the
  // day, so the columns show which fields count for a type.
  kxtime a = KT(2000, 1, 1, 10, 0, 0, 5, 480);
  kxtime b = KT(2000, 1, 1, 10, 0, 0, 5, 0);
  kxtime c = KT(2000, 1, 1, 10, 0, 0, 5 + 16777216, 480);
  kxtime d = KT(2000, 1, 2, 10, 0, 0, 5, 480);
  struct Case {
    sdint4 type;
    bool ab, ac, ad;
  } cases[] = {
      {14, true, true, false},   {15, true, true, true},   {16, true, true, false},
      {22, false, true, true},   {23, false, true, false}, {26, true, false, false},
      {27, false, false, false}, {20, true, true, true},
  };
  for (const Case &t : cases) {
    EXPECT_EQ(kxtime_is_equ_low(a, b, t.type), t.ab ? 1 : 0) << "type " << t.type;
    EXPECT_EQ(kxtime_is_equ_low(a, c, t.type), t.ac ? 1 : 0) << "type " << t.type;
    EXPECT_EQ(kxtime_is_equ_low(a, d, t.type), t.ad ? 1 : 0) << "type " << t.type;
  }
}

}  // namespace
