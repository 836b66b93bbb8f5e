/*
 * Checks the text that the kxtime writers produce for dates, times and zoned values, and how they
 * treat the caller's buffer. A table drives text(), which picks one of three writers, hands it a
 * marked buffer and returns the result, with each row run under its own mode. The remaining tests
 * call the writers directly, because they look at buffer bytes or at return codes other than those
 * text() expects.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "time_support.h"

namespace {

enum Writer { PLAIN, NO_ADJUST, NLS_COMMA };

// The buffer is filled with X first, so a writer that writes nothing or leaves out the terminator
// gives a visible mismatch.
std::string text(kxtime v, sdint4 type, sdint4 scale, Writer w = PLAIN) {
  char buf[64];
  memset(buf, 'X', sizeof(buf));
  sdint4 rc = w == PLAIN       ? kxtime_to_char(nullptr, v, type, scale, buf)
              : w == NO_ADJUST ? kxtime_to_char_without_adjust(nullptr, v, type, scale, buf)
                               : kxtime_to_char_with_nls(nullptr, v, type, scale, ',', buf);
  EXPECT_EQ(rc, 0);
  // The search stops at KXTIME_CHAR_BUF_LEN although buf has 64 bytes, so a terminator beyond that
  // length also counts as a failure.
  if (memchr(buf, '\0', KXTIME_CHAR_BUF_LEN) == nullptr) return "<unterminated or written nothing>";
  return buf;
}

TEST(KxtimeToChar, FormsPerTypeAndScale) {
  const kxtime ts = KT(2020, 1, 2, 3, 4, 5, 120000000);
  // Scale -1 drops trailing zeros of the fraction (.12) while scale 3 keeps them (.120). Digits
  // are cut, not rounded: 999999999 at scale 3 gives .999. In mode 4 the year is padded to four
  // characters with the sign counted, so -44 becomes -044.
  struct Case {
    sdint4 mode;
    kxtime v;
    sdint4 type, scale;
    Writer w;
    const char *want;
  } cases[] = {
      {0, KT(2020, 1, 2), 14, -1, PLAIN, "2020-01-02"},
      {0, KT(5, 1, 2), 14, -1, PLAIN, "5-01-02"},
      {4, KT(5, 1, 2), 14, -1, PLAIN, "0005-01-02"},
      {0, KT(-44, 3, 15), 14, -1, PLAIN, "-44-03-15"},
      {4, KT(-44, 3, 15), 14, -1, PLAIN, "-044-03-15"},
      {0, ts, 16, -1, PLAIN, "2020-01-02 03:04:05.12"},
      {0, ts, 16, 3, PLAIN, "2020-01-02 03:04:05.120"},
      {0, ts, 16, 1, PLAIN, "2020-01-02 03:04:05.1"},
      {0, ts, 16, 0, PLAIN, "2020-01-02 03:04:05"},
      {0, ts, 26, 9, PLAIN, "2020-01-02 03:04:05.120000000"},
      {4, ts, 16, 0, PLAIN, "2020-01-02 03:04:05"},
      {4, KT(99, 1, 2, 3, 4, 5), 26, 0, PLAIN, "0099-01-02 03:04:05"},
      {0, KT(2020, 1, 2, 3, 4, 5), 16, -1, PLAIN, "2020-01-02 03:04:05"},
      {0, KT(2020, 1, 2, 3, 4, 5, 500000000), 16, -1, PLAIN, "2020-01-02 03:04:05.5"},
      {0, KT(2020, 1, 2, 3, 4, 5, 1), 16, -1, PLAIN, "2020-01-02 03:04:05.000000001"},
      {0, KT(2020, 1, 2, 3, 4, 5, 999999999), 16, 3, PLAIN, "2020-01-02 03:04:05.999"},
      {0, KT(2020, 1, 2, 3, 4, 5, 1000), 16, 6, PLAIN, "2020-01-02 03:04:05.000001"},
      {0, KT(2020, 1, 2, 3, 4, 5, 123456789, -330), 23, 0, PLAIN, "2020-01-02 03:04:05 -05:30"},
      {0, KT(2020, 1, 2, 3, 4, 5, 0, 0), 27, -1, PLAIN, "2020-01-02 03:04:05 +00:00"},
      {0, KT(2020, 1, 2, 3, 4, 5, 0, -779), 27, -1, PLAIN, "2020-01-02 03:04:05 -12:59"},
      {0, KT(1900, 1, 1, 10, 0, 0, 0, 480), 22, -1, PLAIN, "10:00:00 +08:00"},
      {0, KT(1900, 1, 1, 10, 0, 0, 250000000), 15, -1, PLAIN, "10:00:00.25"},
      {0, ts, 16, -1, NLS_COMMA, "2020-01-02 03:04:05,12"},
      {0, KT(1900, 1, 1, 3, 4, 5, 120000000), 15, 2, NLS_COMMA, "03:04:05,12"},
      {0, KT(1582, 10, 10), 14, -1, PLAIN, "1582-10-15"},
      {0, KT(1582, 10, 10), 14, -1, NO_ADJUST, "1582-10-10"},
      {3, KT(1582, 10, 10), 14, -1, PLAIN, "1582-10-10"},
      {0, KT(1582, 10, 10, 1), 23, 0, PLAIN, "1582-10-15 01:00:00 +16:40"},
      {0, KT(1582, 10, 10, 1), 15, 0, PLAIN, "01:00:00"},
      {0, KT(2020, 1, 2, 3, 4, 5, 123456789), 16, 0x1006, PLAIN, "2020-01-02 03:04:05.123456"},
      {0, KT(1900, 1, 1, 3, 4, 5, 123456789), 15, 0x1006, PLAIN, "03:04:05.123456"},
      {0, KT(1900, 1, 1, 3, 4, 5, 123456789), 15, 12, PLAIN, "03:04:05.123456789"},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    EXPECT_EQ(text(c.v, c.type, c.scale, c.w), c.want) << "type " << c.type << " scale " << c.scale;
    char ref[64];
    // Format %d leaves the year unpadded, as mode 0 does, so a mode 4 row could not be compared
    // this way.
    if (c.type == 16 && c.scale == 0 && c.mode == 0) {
      snprintf(ref, sizeof(ref), "%d-%02d-%02d %02d:%02d:%02d", c.v.year, c.v.month, c.v.day,
               c.v.hour, c.v.minute, c.v.second);
      EXPECT_EQ(text(c.v, c.type, c.scale), ref);
    }
  }
}

// Type 20 returns 0 yet leaves the buffer as it was, so a return of 0 does not prove that text was
// written.
TEST(KxtimeToChar, OtherTypeWritesNothing) {
  char buf[8] = "keep";
  EXPECT_EQ(kxtime_to_char(nullptr, KT(2020, 1, 2), 20, -1, buf), 0);
  EXPECT_STREQ(buf, "keep");
}

// A corrupt value (from an unvalidated stored form) must stay inside the
// documented buffer.
TEST(KxtimeToChar, CorruptValueStaysInsideTheBuffer) {
  kxtime v;
  memset(&v, 0xFF, sizeof(v));
  v.year = -22768;
  v.tz = -32768;
  char buf[KXTIME_CHAR_BUF_LEN + 8];
  memset(buf, 'Z', sizeof(buf));
  kxtime_to_char(nullptr, v, DT_TYPE_DATETIME2_TZ, -1, buf);
  // The text fills the buffer exactly, with the terminator in its last byte. The eight extra bytes
  // behind it must keep their Z.
  EXPECT_EQ(strnlen(buf, sizeof(buf)), (size_t)KXTIME_CHAR_BUF_LEN - 1);
  for (size_t i = KXTIME_CHAR_BUF_LEN; i < sizeof(buf); i++) EXPECT_EQ(buf[i], 'Z');
}

// Success is 1 here, where kxtime_to_char returns 0. A fraction of 100 ns prints as .0000001, and
// the zone of 480 does not show in the literal.
TEST(KxtimeToChar, DatetimeLiteral) {
  char buf[KXTIME_DATETIME_CHAR_BUF_LEN];
  EXPECT_EQ(datetime_to_char(nullptr, KT(2020, 1, 2, 3, 4, 5), buf), 1);
  EXPECT_STREQ(buf, "DATETIME '2020-01-02 03:04:05'");
  EXPECT_EQ(datetime_to_char(nullptr, KT(2020, 1, 2, 3, 4, 5, 100, 480), buf), 1);
  EXPECT_STREQ(buf, "DATETIME '2020-01-02 03:04:05.0000001'");
}

}  // namespace
