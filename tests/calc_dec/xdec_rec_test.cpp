// The stored form: layout, order, validation, moves and precision checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "calc/calc_var.h"
#include "calc/xdec.h"
#include "dec_support.h"
#include "err/elog.h"

using namespace dec_test;

namespace {

// Pins down the bytes of a stored decimal and how the calls that read, write and check them
// behave. The first byte holds sign and weight, and base-100 pairs follow, stored plus one in a
// positive and as 101 minus the pair in a negative. A negative also ends in 0x66 when there is
// room. That layout lets plain byte comparison give numeric order. The tests build records from
// text, or damage them by hand, and then look at bytes, counts and return codes.
TEST(XdecRec, StoredFormsOfTheDocumentedValues) {
  // 123.45 has the pairs 1, 23 and 45, stored as 02 18 2E. Its first byte is 0xC1 plus the weight
  // 1. 0.05 has weight -1 and so starts with 0xC0.
  struct Case {
    const char *text, *bytes;
  } cases[] = {
      {"0", "80"},
      {"1", "C1 02"},
      {"-1", "3E 64 66"},
      {"123.45", "C2 02 18 2E"},
      {"0.05", "C0 06"},
      {"18446744073709551615", "CA 13 2D 44 2D 08 26 0A 38 11 10"},
      {"-9223372036854775808", "35 5C 4F 44 1D 62 21 2F 18 2B 5D 66"},
      {"9223372036854775808", "CA 0A 17 22 49 04 45 37 4E 3B 09"},
  };
  for (const auto &c : cases) EXPECT_EQ(rec(D(c.text)), c.bytes) << c.text;
  EXPECT_EQ(rec(xdec_max_ulint64_val), "CA 13 2D 44 2D 08 26 0A 38 11 10");
  EXPECT_EQ(rec(xdec_min_int64_val), "35 5C 4F 44 1D 62 21 2F 18 2B 5D 66");
  EXPECT_EQ(xdec_cmp(&xdec_min_int64_val, &(const xdec &)D("-9223372036854775808")), 0);
  EXPECT_EQ(xdec_is_8000000000000000(&(const xdec &)D("9223372036854775808")), 1);
  EXPECT_EQ(xdec_is_8000000000000000(&(const xdec &)D("9223372036854775807")), 0);
}

TEST(XdecRec, LengthAndScaleFields) {
  // ndigits does not follow the stored pairs. 100 is the single pair 1 with weight 1 but counts
  // three digits. 0.5 is stored as the pair 50 and counts one, while 0.05 counts the zero after
  // the point and has two.
  struct Case {
    const char *text;
    int ndigits, rscale, weight;
  } cases[] = {{"123.45", 5, 2, 1}, {"0.05", 2, 2, -1}, {"0.5", 1, 1, -1},
               {"100", 3, 0, 1},    {"-12.5", 3, 1, 0}, {"0", 0, 0, 0}};
  for (const auto &c : cases) {
    xdec x = D(c.text);
    EXPECT_EQ(x.ndigits, c.ndigits) << c.text;
    EXPECT_EQ(x.rscale, c.rscale) << c.text;
    EXPECT_EQ(x.weight, c.weight) << c.text;
  }
}

// Byte order of stored forms is numeric order.
TEST(XdecRec, StoredFormsSortAsNumbers) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<long double, xdec>> v;
  for (int i = 0; i < 3000; i++) {
    char t[64];
    int digits = 1 + (int)(rng() % 18);
    long long m = (long long)(rng() % 1000000000000000000ull);
    m %= (long long)std::pow(10.0L, digits);
    if (rng() & 1) m = -m;
    int e = (int)(rng() % 60) - 30;
    snprintf(t, sizeof t, "%lldE%d", m, e);
    v.push_back({std::strtold(t, nullptr), D(t)});
  }
  // With equal leading bytes the shorter form sorts first, so 1 comes before 1.5. For negatives
  // the final 0x66 does the work: -1.5 is 3E 64 33 66 and sorts before -1, 3E 64 66, because 0x33
  // is less than 0x66.
  std::sort(v.begin(), v.end(), [](auto &a, auto &b) {
    int n = std::min(a.second.len, b.second.len);
    int r = memcmp(a.second.value, b.second.value, n);
    return r ? r < 0 : a.second.len < b.second.len;
  });
  // Equal neighbours are allowed, because the draws can repeat and strtold may round two close
  // values to the same number.
  for (size_t i = 1; i < v.size(); i++) EXPECT_LE(v[i - 1].first, v[i].first) << i;
}

TEST(XdecRec, ValidateAcceptsWellFormedAndRefusesTheRest) {
  // A pair runs from 0 to 99, so digit bytes are 1 to 100 in a positive and 2 to 101 in a
  // negative. Both 0x65 in a positive and 0x01 in a negative would mean a pair of 100. The zero
  // byte 0x80 must stand alone.
  struct Case {
    std::vector<udbyte> bytes;
    int rc;
  } cases[] = {
      {{0x80}, 0},
      {{0xC1, 0x02}, 0},
      {{0x3E, 0x64, 0x66}, 0},
      {{0xFF, 0x02}, 0},  // weight 62, the largest positive weight
      {{}, -6151},
      {{0xC1, 0x02, 0x01}, -6151},  // trailing zero pair
      {{0xC1, 0x01, 0x02}, -6151},  // leading zero pair
      {{0x00, 0x02}, -6151},
      {{0x7F, 0x02}, -6151},
      {{0x80, 0x02}, -6151},
      {{0xC1}, -6151},
      {{0xC1, 0x65}, -6151},  // digit byte 101 in a positive
      {{0x3E, 0x64}, -6151},  // negative without terminator
      {{0x3E, 0x65, 0x66}, -6151},
      {{0x3E, 0x66}, -6151},
      {{0x3E, 0x01, 0x66}, -6151},
      {{0x3E, 0x64, 0x65, 0x66}, -6151},  // trailing zero pair before the terminator
  };
  for (const auto &c : cases)
    EXPECT_EQ(xdec_validate(c.bytes.data(), (sdint4)c.bytes.size()), c.rc)
        << hex(c.bytes.data(), (int)c.bytes.size());
  // Negative values of 20 pairs: 21 bytes with a digit byte last; 20 bytes
  // without terminator are refused.
  std::vector<udbyte> n21(21, 50);
  n21[0] = 0x3E;
  EXPECT_EQ(xdec_validate(n21.data(), 21), 0);
  EXPECT_EQ(xdec_validate(n21.data(), 20), -6151);
  // The first byte and each digit byte are valid here, so the refusal can only come from the
  // length, one over the 21 bytes a record may have.
  std::vector<udbyte> long22(22, 2);
  long22[0] = 0xC1;
  EXPECT_EQ(xdec_validate(long22.data(), 22), -6151);
}

TEST(XdecRec, EveryCanonicalRecordValidatesAndReloads) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; i++) {
    char t[80];
    snprintf(t, sizeof t, "%s%llu%llu.%lluE%d", (rng() & 1) ? "-" : "",
             (unsigned long long)(rng() % 100000000000ull),
             (unsigned long long)(rng() % 1000000000ull),
             (unsigned long long)(rng() % 100000000000ull), (int)(rng() % 200) - 100);
    xdec x = D(t), y;
    ASSERT_EQ(xdec_validate(x.value, x.len), 0) << t;
    // Only the value bytes and their length pass through out. The load therefore has to work out
    // sign, weight, ndigits and rscale again, and the checks below compare those with the fields
    // set from text.
    udbyte out[21];
    udint2 ol = 0;
    ASSERT_EQ(xdec_write_to_rec(nullptr, &x, out, &ol), 0);
    ASSERT_EQ(xdec_move_from_nrec(nullptr, &y, out, ol), 0);
    EXPECT_EQ(rec(x), rec(y)) << t;
    EXPECT_EQ(x.sign, y.sign);
    EXPECT_EQ(x.weight, y.weight);
    EXPECT_EQ(x.ndigits, y.ndigits);
    EXPECT_EQ(x.rscale, y.rscale);
  }
}

// Forms with a zero pair at either end are not canonical: their counts are
// those of the value without the zero pairs, as for the canonical form.
TEST(XdecRec, CountsOfFormsWithZeroEndPairs) {
  // The load accepts forms that xdec_validate refuses, so its counting must skip zero pairs by
  // itself. C2 01 18 2E has the pairs 0, 23 and 45 and counts as 23.45: four digits, scale 2.
  struct Case {
    std::vector<udbyte> form;
    const char *same_as;
  } cases[] = {
      {{0xC1, 0x02, 0x01}, "1"},            // a trailing zero pair
      {{0xC2, 0x01, 0x18, 0x2E}, "23.45"},  // a leading one
      {{0xC1, 0x01, 0x01}, "0"},            // nothing but zero pairs
      {{0x3E, 0x64, 0x65, 0x66}, "-1"},     // negative, a trailing zero pair
      {{0x3D, 0x65, 0x64, 0x66}, "-1"},     // negative, a leading one
      {{0x3E, 0x66}, "0"},                  // negative without digits
  };
  for (const auto &c : cases) {
    xdec x;
    ASSERT_EQ(xdec_move_from_nrec(nullptr, &x, c.form.data(), (sdint4)c.form.size()), 0);
    xdec want = D(c.same_as);
    EXPECT_EQ(x.ndigits, want.ndigits) << c.same_as;
    EXPECT_EQ(x.rscale, want.rscale) << c.same_as;
  }
}

// A refused length sets the target to zero, so the old 5 does not survive the error. The buffer
// has 23 bytes, which keeps a length of 22 inside the array.
TEST(XdecRec, MoveFromRecordRefusesBadLengthsWithZero) {
  udbyte b[23] = {0xC1, 0x02};
  for (int len : {0, 22}) {
    xdec x = D("5");
    EXPECT_EQ(xdec_move_from_nrec(nullptr, &x, b, len), -6122);
    EXPECT_EQ(rec(x), "80");
  }
  xdec x;
  ASSERT_EQ(xdec_move_from_nrec(nullptr, &x, b, 2), 0);
  EXPECT_EQ(S(x), "1");
}

// The caller is not told about the damage: the code is 0 and the one-byte zero is written in place
// of 5.
TEST(XdecRec, WriteToRecordRepairsABadLength) {
  xdec x = D("5");
  x.len = 0;
  udbyte out[22] = {0};
  udint2 ol = 0;
  EXPECT_EQ(xdec_write_to_rec(nullptr, &x, out, &ol), 0);
  EXPECT_EQ(ol, 1);
  EXPECT_EQ(out[0], 0x80);
}

TEST(XdecRec, CheckFormat) {
  // The code separates two ways of not fitting. 123.45 in (5,1) would only need rounding and
  // leaves 0, while (4,2) has too few places before the point and gives -6102. Precision 0 with
  // scale 0 sets no limit, but with another scale the scale still counts.
  struct Case {
    const char *v;
    int p, s, fits, code;
  } cases[] = {
      {"123.45", 5, 2, 1, 0}, {"123.45", 5, 1, 0, 0},       {"123.45", 4, 2, 0, -6102},
      {"123.45", 0, 0, 1, 0}, {"123.45", 0, 2, 1, 0},       {"123.45", 0, 1, 0, 0},
      {"0", 1, 1, 1, 0},      {"123456789", 10, 129, 0, 0}, {"123400000", 10, 129, 1, 0},
  };
  for (const auto &c : cases) {
    xdec x = D(c.v);
    sdint4 code = 99;
    EXPECT_EQ(xdec_check_format(nullptr, &x, c.p, c.s, &code), c.fits)
        << c.v << " " << c.p << "," << c.s;
    EXPECT_EQ(code, c.code) << c.v << " " << c.p << "," << c.s;
  }
}

TEST(XdecRec, CheckFloatFormatCountsSignificantDigits) {
  // FLOAT(10) keeps floor(10 * 0.30103) + 1 = 4 digits.
  struct Case {
    // The position of the point does not matter and neither do zeros at the end. One binary digit
    // keeps one decimal digit, so 50 fits and 55 does not.
    const char *v;
    int b, fits;
  } cases[] = {{"1234", 10, 1},   {"12345", 10, 0}, {"12.34", 10, 1}, {"1.234", 10, 1},
               {"1.2345", 10, 0}, {"5", 1, 1},      {"50", 1, 1},     {"55", 1, 0}};
  for (const auto &c : cases) {
    xdec x = D(c.v);
    EXPECT_EQ(xdec_check_float_format(&x, c.b), c.fits) << c.v << " " << c.b;
  }
}

TEST(XdecRec, FillMaxOne) {
  // An odd scale ends in half a pair. 999.9 is stored as 9, 99 and 90, yet ndigits must be 4 and
  // not 5.
  struct Case {
    int p, s;
    const char *v;
  } cases[] = {{5, 2, "999.99"},
               {3, 3, "0.999"},
               {1, 0, "9"},
               {4, 1, "999.9"},
               {38, 0, "99999999999999999999999999999999999999"}};
  for (const auto &c : cases) {
    xdec x;
    xdec_fill_max_with_len_prec(&x, c.p, c.s);
    EXPECT_EQ(S(x), c.v);
    EXPECT_EQ(x.ndigits, c.p);
    EXPECT_EQ(x.rscale, c.s);
  }
  xdec one;
  EXPECT_EQ(xdec_fill_one(&one), 0);
  EXPECT_EQ(rec(one), "C1 02");
  EXPECT_EQ(xdec_cmp(&one, &(const xdec &)D("1")), 0);
}

TEST(XdecRec, Dumps) {
  char buf[XDEC_DUMP_SIZE];
  xdec one = D("1");
  xdec_dump(&one, buf);
  EXPECT_STREQ(buf, "sign:193, ndigits:1, rscale:0, weight:0, len:2, value:{193, 2, 0}");
  // A length beyond the record must shorten the dump, which has to stay within XDEC_DUMP_SIZE.
  one.len = 40;
  xdec_dump(&one, buf);
  EXPECT_NE(strstr(buf, "...}"), nullptr);
  EXPECT_LT(strlen(buf), (size_t)XDEC_DUMP_SIZE);
  // Filling the buffer with 0xFF shows that the closing 0 of the dump is not read from the bytes,
  // and that bytes are printed as signed numbers.
  udbyte b[30];
  memset(b, 0xFF, sizeof b);
  xdec_value_dump(b, 2, buf);
  EXPECT_STREQ(buf, "len:2, value:{-1, -1, 0}");
  xdec_value_dump(b, 30, buf);
  EXPECT_NE(strstr(buf, "...}"), nullptr);
}

TEST(XdecRec, RangeAndInspection) {
  // The limits follow from the first byte. Weight 62 makes 0xFF in a positive, but 0x00 in a
  // negative, which is refused, so negatives stop at 61. Weight -65 in a positive would give 0x80,
  // the byte of zero.
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_POS, 62), 0);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_NEG, 62), 1);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_NEG, 61), 0);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_POS, -65), 1);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_ZERO, 100), 0);
  EXPECT_EQ(xdec_in_ulint64(&(const xdec &)D("18446744073709551615")), 1);
  EXPECT_EQ(xdec_in_ulint64(&(const xdec &)D("18446744073709551616")), 0);
  EXPECT_EQ(xdec_in_ulint64(&(const xdec &)D("-1")), 0);
  // Zero is answered with 0, as a negative is, so a caller has to deal with zero separately.
  EXPECT_EQ(xdec_in_ulint64(&xdec_zero), 0);
  EXPECT_EQ(xdec_is_integer(&(const xdec &)D("1.5")), 0);
  EXPECT_EQ(xdec_is_integer(&(const xdec &)D("100")), 1);
}

TEST(XdecRec, SettingsFollowDecimalEnhanced) {
  CalcLen keep(21);
  sdint4 saved = global_calc_var.xdec_enhanced;
  // Each change of the flag is followed by xdec_sys_init, which returns the flag and leaves the
  // matching calculation length, 20 or 21.
  global_calc_var.xdec_enhanced = 0;
  EXPECT_EQ(xdec_sys_init(nullptr), 0);
  EXPECT_EQ(g_xdec_calcing_len, 20);
  EXPECT_EQ(xdec_get_max_def_len(), 38);
  global_calc_var.xdec_enhanced = 1;
  EXPECT_EQ(xdec_sys_init(nullptr), 1);
  EXPECT_EQ(g_xdec_calcing_len, 21);
  EXPECT_EQ(xdec_get_max_def_len(), 40);
  global_calc_var.xdec_enhanced = saved;
  sdint4 cs = global_calc_var.char_code;
  struct Case {
    int cs;
    const char *sign;
  } cases[] = {{1, "\xEF\xBF\xA5"}, {0, "\xA3\xA4"}, {2, "\xA3\xDC"}};
  for (const auto &c : cases) {
    global_calc_var.char_code = c.cs;
    // local_currency is set by this call from char_code, so the call has to come after the change.
    xdec_init_rmb_flag();
    EXPECT_STREQ(local_currency, c.sign);
  }
  global_calc_var.char_code = cs;
}

// The hook is a plain function pointer, so it must be static and gets its object through ctx.
// push_back copies each line into a string of its own.
struct LogCapture {
  std::vector<std::string> lines;
  static void hook(sdint4, const char *line, void *ctx) {
    static_cast<LogCapture *>(ctx)->lines.push_back(line);
  }
};

TEST(XdecRec, ValidateForCalcRepairsUnderSetting1) {
  LogCapture cap;
  // cap is local, so the hook has to go before the test returns, or a later log line would reach a
  // dead object. Only EXPECT checks stand in between, since a failing ASSERT would skip the
  // removal.
  elog_set_line_hook(&LogCapture::hook, &cap);
  xdec x = D("7");
  x.len = 0;
  calc_dll_set_data_validate(0);
  xdec_validate_for_calc(nullptr, &x, "xdec_add");
  EXPECT_EQ(x.len, 0);  // no checks with 0
  calc_dll_set_data_validate(1);
  // Under setting 1 the bad length is logged with the caller's name and the record becomes zero.
  xdec_validate_for_calc(nullptr, &x, "xdec_add");
  calc_dll_set_data_validate(0);
  elog_set_line_hook(nullptr, nullptr);
  EXPECT_EQ(rec(x), "80");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_NE(cap.lines.back().find("xdec_add error. sign:"), std::string::npos);
}

TEST(XdecRecDeathTest, DataValidate2Halts) {
  // The threadsafe style runs the test again in a child process. Setting 2 is changed only there,
  // and the empty pattern accepts whatever the child prints.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        calc_dll_set_data_validate(2);
        xdec x = D("7");
        x.len = 30;
        xdec_validate_for_calc(nullptr, &x, "xdec_check_format");
      },
      "");
  // The same zero length that elsewhere returns -6122 must end the process under setting 2.
  EXPECT_DEATH(
      {
        calc_dll_set_data_validate(2);
        xdec x;
        udbyte b[1] = {0x80};
        xdec_move_from_nrec(nullptr, &x, b, 0);
      },
      "");
}

}  // namespace
