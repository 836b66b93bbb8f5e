// Spelled years and Julian days, the Julian day number, the day of the year,
// seconds of the day and the integer writer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "calc/dfm_locale.h"

namespace {

// Spells one year and checks the two ways the length is reported: the running total must grow by
// exactly the returned count, and that count must equal the length of the text. Starting the total
// at 100 shows that the function adds to it and does not simply set it.
std::string syear(sdint4 year, sdint4 sign_blank) {
  char buf[KXTIME_YEAR_STR_BUF_LEN];
  // Without this fill, a zero byte left on the stack could end the text by luck and hide a missing
  // terminator.
  memset(buf, 'x', sizeof buf);
  sdint4 total = 100;
  sdint4 n = kxtime_syear_to_str(year, buf, &total, sign_blank);
  EXPECT_EQ(total, 100 + n);
  EXPECT_EQ((size_t)n, strlen(buf));
  return buf;
}

// Year 1955 splits into 19 and 55, giving NINETEEN FIFTY-FIVE. When the last two digits are below
// ten the thousands form is used, so 2005 gives TWO THOUSAND FIVE, and a last pair of 00 leaves a
// trailing blank. A set sign_blank puts a blank before years from zero up, while negative years
// get "-" either way. The out of range years -12000 and 32767 give no text at all, not even that
// blank.
TEST(Spell, Years) {
  struct Case {
    sdint4 year, sign_blank;
    const char *want;
  } cases[] = {
      {-44, 0, "-FORTY-FOUR"},
      {-44, 1, "-FORTY-FOUR"},
      {0, 0, ""},
      {0, 1, " "},
      {7, 1, " SEVEN"},
      {20, 0, "TWENTY"},
      {1010, 0, "TEN TEN"},
      {2000, 0, "TWO THOUSAND "},
      {2005, 0, "TWO THOUSAND FIVE"},
      {1900, 0, "ONE THOUSAND NINE HUNDRED "},
      {1955, 0, "NINETEEN FIFTY-FIVE"},
      {1955, 1, " NINETEEN FIFTY-FIVE"},
      {2024, 0, "TWENTY TWENTY-FOUR"},
      {-2024, 1, "-TWENTY TWENTY-FOUR"},
      {-1905, 0, "-ONE THOUSAND NINE HUNDRED FIVE"},
      {100, 0, "ONE HUNDRED "},
      {9999, 0, "NINETY-NINE NINETY-NINE"},
      {777, 0, "SEVEN SEVENTY-SEVEN"},
      {-12000, 1, ""},
      {32767, 1, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(syear(c.year, c.sign_blank), c.want) << c.year;
}

// The plain form spells 1 to 99 and gives empty text for 0, 100 and negatives. The _ex form takes
// a count of hundreds, so 19 means 1900, and ends without a blank. The _hundred form spells up to
// three digits and keeps a trailing blank when nothing follows the hundreds, as in 100.
TEST(Spell, NumberPieces) {
  char buf[KXTIME_YEAR_STR_BUF_LEN];
  EXPECT_STREQ(kxtime_year_num_to_str(0, buf), "");
  EXPECT_STREQ(kxtime_year_num_to_str(13, buf), "THIRTEEN");
  EXPECT_STREQ(kxtime_year_num_to_str(40, buf), "FORTY");
  EXPECT_STREQ(kxtime_year_num_to_str(55, buf), "FIFTY-FIVE");
  EXPECT_STREQ(kxtime_year_num_to_str(99, buf), "NINETY-NINE");
  EXPECT_STREQ(kxtime_year_num_to_str(100, buf), "");
  EXPECT_STREQ(kxtime_year_num_to_str(-5, buf), "");
  EXPECT_STREQ(kxtime_year_num_to_str_ex(19, buf), "ONE THOUSAND NINE HUNDRED");
  EXPECT_STREQ(kxtime_year_num_to_str_ex(20, buf), "TWO THOUSAND");
  EXPECT_STREQ(kxtime_year_num_to_str_ex(5, buf), "FIVE HUNDRED");
  EXPECT_STREQ(kxtime_year_num_to_str_ex(0, buf), "");
  EXPECT_STREQ(kxtime_year_num_to_str_hundred(100, buf), "ONE HUNDRED ");
  EXPECT_STREQ(kxtime_year_num_to_str_hundred(312, buf), "THREE HUNDRED TWELVE");
  EXPECT_STREQ(kxtime_year_num_to_str_hundred(21, buf), "TWENTY-ONE");
  EXPECT_STREQ(kxtime_year_num_to_str_hundred(0, buf), "");
  EXPECT_STREQ(kxtime_year_num_to_str_hundred(1000, buf), "");
}

// October 4 and October 15 of 1582 get consecutive numbers, because the calendar change dropped
// the ten days between them. A date inside that gap, such as October 10, gives 0.
TEST(Spell, JulianDayNumber) {
  EXPECT_EQ(kxtime_calc_JDI(2000, 1, 1), 2451545);
  EXPECT_EQ(kxtime_calc_JDI(1582, 10, 15), 2299161);
  EXPECT_EQ(kxtime_calc_JDI(1582, 10, 4), 2299160);
  EXPECT_EQ(kxtime_calc_JDI(1582, 10, 10), 0);
  EXPECT_EQ(kxtime_calc_JDI(1970, 1, 1), 2440588);
  EXPECT_EQ(kxtime_calc_JDI(1, 1, 1), 1721424);
}

// Spells the Julian day of a date. The return code must be 0 even for a date in the 1582 gap,
// which shows up as empty text and an unchanged total.
std::string jsp(sdint4 y, sdint4 m, sdint4 d, sdint4 code) {
  char buf[KXTIME_JSP_BUF_LEN];
  sdint4 total = 3;
  EXPECT_EQ(kxtime_jsp_to_str(nullptr, y, m, d, code, buf, &total), 0);
  EXPECT_EQ((size_t)total, 3 + strlen(buf));
  return buf;
}

TEST(Spell, JulianDayInEachCase) {
  // 2024-03-05 is day 2,460,375; 1999-12-31 is 2,451,544; 2024-02-29 is 2,460,370.
  EXPECT_EQ(jsp(2024, 3, 5, DFM_CODE_JSP_UPPER),
            "TWO MILLION FOUR HUNDRED SIXTY THOUSAND THREE HUNDRED SEVENTY-FIVE");
  EXPECT_EQ(jsp(2024, 3, 5, DFM_CODE_JSP_LOWER),
            "two million four hundred sixty thousand three hundred seventy-five");
  EXPECT_EQ(jsp(2024, 3, 5, DFM_CODE_JSP_CAP),
            "Two Million Four Hundred Sixty Thousand Three Hundred Seventy-Five");
  EXPECT_EQ(jsp(1999, 12, 31, DFM_CODE_JSP_CAP),
            "Two Million Four Hundred Fifty-One Thousand Five Hundred Forty-Four");
  // A zero thousands part is left out, and its blank with it.
  EXPECT_EQ(jsp(763, 9, 14, DFM_CODE_JSP_UPPER), "TWO MILLION");
  // Day 2,000,001 has no thousands and no hundreds, so the units follow the millions after a
  // single blank.
  EXPECT_EQ(jsp(763, 9, 15, DFM_CODE_JSP_UPPER), "TWO MILLION ONE");
  // The day number of this missing date is 0, and the spelling of 0 is empty.
  EXPECT_EQ(jsp(1582, 10, 10, DFM_CODE_JSP_CAP), "");
  // The longest Julian day of the calendar fits the buffer.
  std::string longest = jsp(9999, 12, 31, DFM_CODE_JSP_UPPER);
  // Strictly less, because the terminator needs a byte of the buffer too.
  EXPECT_LT(longest.size(), (size_t)KXTIME_JSP_BUF_LEN);
}

// The mode decides which years have a day 366. Year 1500 has one in mode 2 but not in modes 3, 4
// and 7, and year 0 has one in modes 0 and 2 but not in mode 4. Day 60 shows the shift: 31 + 29
// makes it February 29 in 2024, while in 2023 it is March 1. Days 0 and 367 are refused.
TEST(Spell, DayOfYear) {
  struct Case {
    sdint4 mode, ddd, year, rc, month, day;
  } cases[] = {
      {2, 60, 2024, 0, 2, 29},     {2, 60, 2023, 0, 3, 1},       {2, 1, 2023, 0, 1, 1},
      {2, 365, 2023, 0, 12, 31},   {2, 366, 2024, 0, 12, 31},    {2, 366, 2023, -6174, 0, 0},
      {2, 31, 2023, 0, 1, 31},     {2, 32, 2023, 0, 2, 1},       {2, 61, 2024, 0, 3, 1},
      {2, 366, 1500, 0, 12, 31},   {3, 366, 1500, -6174, 0, 0},  {4, 366, 1500, -6174, 0, 0},
      {7, 366, 1500, -6174, 0, 0}, {0, 366, 0, 0, 12, 31},       {2, 366, 0, 0, 12, 31},
      {4, 366, 0, -6174, 0, 0},    {2, 366, -4712, -6174, 0, 0}, {2, 0, 2023, -6174, 0, 0},
      {2, 367, 2024, -6174, 0, 0},
  };
  // Year 1900 has no day 366 in any of these modes. The outputs are null, so the refusal must come
  // without storing through them.
  for (sdint4 mode : {0, 2, 3, 4, 7})
    EXPECT_EQ(kxtime_info_from_day_of_year(mode, 366, 1900, nullptr, nullptr), -6174) << mode;
  for (const Case &c : cases) {
    sdint4 m = 0, d = 0;
    EXPECT_EQ(kxtime_info_from_day_of_year(c.mode, c.ddd, c.year, &m, &d), c.rc)
        << c.mode << " " << c.ddd << " " << c.year;
    // A refused day makes no promise about the month and day outputs, so they are compared on
    // success alone.
    if (c.rc == 0) {
      EXPECT_EQ(m, c.month) << c.ddd << " " << c.year;
      EXPECT_EQ(d, c.day) << c.ddd << " " << c.year;
    }
  }
}

TEST(Spell, SecondsOfTheDay) {
  // Hour, minute and second sit at indexes 3 to 5: 10 * 3600 + 20 * 60 + 30 = 37230. The other
  // fields must not affect the sum.
  const sdint4 fields[8] = {2024, 3, 5, 10, 20, 30, 123, 99};
  EXPECT_EQ(kxtime_dfm_calc_sec_of_day(fields), 37230);
  sdint4 h, mi, s;
  kxtime_dfm_calc_time_by_sec_of_day(86399, &h, &mi, &s);
  // Packs the three parts into one number so that a single comparison checks them all; 86399 is
  // 23:59:59, the last second of a day.
  EXPECT_EQ(h * 10000 + mi * 100 + s, 235959);
  kxtime_dfm_calc_time_by_sec_of_day(3661, &h, &mi, &s);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 10101);
}

TEST(Spell, Itoa) {
  struct Case {
    sdint4 n;
    const char *want;
  } cases[] = {{-120, "-120"},
               {0, "0"},
               {7, "7"},
               {2147483647, "2147483647"},
               {(sdint4)-2147483648LL, "-2147483648"}};
  for (const Case &c : cases) {
    // Twelve bytes are just enough for the longest case: a minus sign, ten digits and the
    // terminator.
    char buf[12];
    EXPECT_EQ(kxtime_itoa(buf, c.n), (sdint4)strlen(c.want));
    EXPECT_STREQ(buf, c.want);
  }
}

}  // namespace
