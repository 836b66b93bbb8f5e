// Number format models: which formats compile and into what, the NLS
// parameter string, TO_CHAR and TO_NUMBER.
#include "calc/nfm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calc/calc_var.h"
#include "tests/calc_dec/dec_support.h"

namespace {

using dec_test::D;
using dec_test::S;

// Compiles a format without an NLS character pair.
sdint4 compile(const std::string &f, num_to_char_fmt *out) {
  return xdec_to_char_fmt_parse(nullptr, f.data(), (sdint4)f.size(), nullptr, out);
}

// TO_CHAR of a decimal text, or "ERR <code>".
std::string to_char(const std::string &v, const std::string &f) {
  // NFM_OUT_MAX is the buffer size used for TO_CHAR results throughout these tests.
  char out[NFM_OUT_MAX];
  xdec x = D(v);
  sdint4 n = -1;
  sdint4 rc = xdec_to_char_with_fmt(nullptr, &x, out, f.data(), (sdint4)f.size(), nullptr, &n);
  if (rc != 0) return "ERR " + std::to_string(rc);
  // The reported length must agree with the terminated text, so it does not count the terminator.
  EXPECT_EQ((size_t)n, strlen(out));
  return out;
}

// TO_NUMBER as the plain decimal text, or "ERR <code>".
std::string to_number(const std::string &t, const std::string &f) {
  xdec x;
  sdint4 rc = char_to_dec_with_fmt(nullptr, t.data(), (sdint4)t.size(), f.data(), (sdint4)f.size(),
                                   &x, nullptr);
  if (rc != 0) return "ERR " + std::to_string(rc);
  return S(x);
}

// The list covers formats with no body ("FM", "$"), a second decimal mark ("99.9.9"), a group mark
// after the decimal mark ("9.99G9"), literal marks mixed with letter marks ("9,9D9"), X or RN
// combined with elements they do not take, two sign elements ("9MIPR"), and elements out of place,
// such as FM after a digit or anything after EEEE except a sign.
TEST(NfmCompile, RefusedFormats) {
  const char *const refused[] = {
      "",      "FM",     "S",    "$",         ",999",  "9G9,9", "99.9.9",    "9.9V9",
      "9V9.9", "9.99G9", "X9",   "9XX",       "XXMI",  "XXS",   "XX$",       "XXB",
      "$FM9",  "$RN",    "RN9",  "9.99SEEEE", "9MIPR", "L9C",   "TM",        "TM99",
      "9M",    "EEE9",   "9EEE", "MI9",       "9FM",   "BB9",   "9,9D9",     "9G9.9",
      "9.9.",  "9V9V",   "90X",  "9S9",       "9MIS",  "$9$",   "9EEEEEEEE",
  };
  for (const char *f : refused) {
    num_to_char_fmt r;
    EXPECT_EQ(compile(f, &r), NFM_RC_INVALID_FORMAT) << "'" << f << "'";
  }
  // One character over the limit is refused. Dropping that character gives a format of exactly
  // NFM_FMT_MAX, which must compile, so both sides of the limit are tested.
  const std::string longest(NFM_FMT_MAX + 1, '9');
  num_to_char_fmt r;
  EXPECT_EQ(compile(longest, &r), NFM_RC_INVALID_FORMAT);
  EXPECT_EQ(compile(longest.substr(1), &r), 0);
}

TEST(NfmCompile, CompiledFormats) {
  struct {
    const char *fmt;
    int kind;
    // The digit elements on each side of the decimal mark. Group marks stay in the integer part
    // and G is stored as a comma, so "9G999D99" gives "9,999" and "99". A dollar sign is taken out
    // wherever it stands: "9$99" leaves "999" and sets a flag.
    const char *ints, *fracs;
    // Flag masks by position. The same element can land in either: S is in prefix for "FMS9" and
    // in postfix for "9.99EEEES". FM and S may come in either order and give the same mask.
    udint4 prefix, postfix;
  } const cases[] = {
      {"9", NFM_BODY_DIGITS, "9", "", 0, 0},
      {"9,999.99", NFM_BODY_DIGITS, "9,999", "99", 0, 0},
      {"9,,9", NFM_BODY_DIGITS, "9,,9", "", 0, 0},
      {"9G999D99", NFM_BODY_DIGITS, "9,999", "99", 0, 0},
      {".99", NFM_BODY_DIGITS, "", "99", 0, 0},
      {"9V99", NFM_BODY_V, "9", "99", 0, 0},
      {"FMS9", NFM_BODY_DIGITS, "9", "", NFM_FM | NFM_S, 0},
      {"SFM9", NFM_BODY_DIGITS, "9", "", NFM_FM | NFM_S, 0},
      {"FMRN", NFM_BODY_RN, "", "", NFM_FM | NFM_RN, 0},
      {"SRN", NFM_BODY_RN, "", "", NFM_S | NFM_RN, 0},
      {"fmrn", NFM_BODY_RN_LOWER, "", "", NFM_FM | NFM_RN_LOWER, 0},
      {"9$99", NFM_BODY_DIGITS, "999", "", NFM_DOLLAR, 0},
      {"99$", NFM_BODY_DIGITS, "99", "", NFM_DOLLAR, 0},
      {"B9.99", NFM_BODY_DIGITS, "9", "99", NFM_B, 0},
      {"9.99EEEES", NFM_BODY_DIGITS, "9", "99", 0, NFM_EEEE | NFM_S},
      {"9.99eeee", NFM_BODY_DIGITS, "9", "99", 0, NFM_EEEE},
      {"TM9", NFM_BODY_TM, "", "", NFM_TM9, 0},
      {"tme", NFM_BODY_TM, "", "", NFM_TME, 0},
      {"FMTM9", NFM_BODY_TM, "", "", NFM_FM | NFM_TM9, 0},
      {"L9", NFM_BODY_DIGITS, "9", "", NFM_L, 0},
      {"9C", NFM_BODY_DIGITS, "9", "", 0, NFM_C},
      {"9PR", NFM_BODY_DIGITS, "9", "", 0, NFM_PR},
      {"9MI", NFM_BODY_DIGITS, "9", "", 0, NFM_MI},
  };
  for (const auto &c : cases) {
    num_to_char_fmt r;
    ASSERT_EQ(compile(c.fmt, &r), 0) << c.fmt;
    EXPECT_EQ(r.body_kind, c.kind) << c.fmt;
    // The element arrays are read by count, so no terminator is assumed.
    EXPECT_EQ(std::string(r.int_elems, (size_t)r.n_int), c.ints) << c.fmt;
    EXPECT_EQ(std::string(r.frac_elems, (size_t)r.n_frac), c.fracs) << c.fmt;
    EXPECT_EQ(r.prefix, c.prefix) << c.fmt;
    EXPECT_EQ(r.postfix, c.postfix) << c.fmt;
  }
  struct {
    const char *fmt;
    // Counts of leading 0 and of X elements, then the letter case. A single lower case x makes the
    // whole output lower case: "Xx", "xX" and "XXx" all give upper 0.
    int zeros, xs, upper;
  } const hex[] = {
      {"0XX", 1, 2, 1}, {"XXx", 0, 3, 0}, {"xX", 0, 2, 0}, {"Xx", 0, 2, 0}, {"FM00X", 2, 1, 1}};
  for (const auto &h : hex) {
    num_to_char_fmt r;
    ASSERT_EQ(compile(h.fmt, &r), 0) << h.fmt;
    EXPECT_EQ(r.body_kind, NFM_BODY_X);
    EXPECT_EQ(r.x_zeros, h.zeros) << h.fmt;
    EXPECT_EQ(r.x_count, h.xs) << h.fmt;
    EXPECT_EQ(r.x_upper, h.upper) << h.fmt;
  }
}

TEST(NfmCompile, NlsCharactersAndTheFormatsOwnCharacters) {
  num_to_char_fmt r;
  // The pair holds the decimal character first and the group character second.
  ASSERT_EQ(xdec_to_char_fmt_parse(nullptr, "9G9D9", 5, ",.", &r), 0);
  EXPECT_EQ(r.dec_char, ',');
  EXPECT_EQ(r.group_char, '.');
  // "," and "." force their own characters over the NLS pair.
  ASSERT_EQ(xdec_to_char_fmt_parse(nullptr, "9,9.9", 5, ";:", &r), 0);
  // The pair ";:" is ignored here because the format writes its marks literally.
  EXPECT_EQ(r.dec_char, '.');
  EXPECT_EQ(r.group_char, ',');
}

// Parameter names match without regard to case, blanks may surround the equals sign, and a country
// name is turned into its currency code.
TEST(NfmNls, ParameterString) {
  num_to_char_fmt r;
  num_to_char_fmt_create(&r);
  const std::string s = "NLS_NUMERIC_CHARACTERS = ',.'  nls_iso_currency=japan";
  ASSERT_EQ(num_to_char_nls_str_parse(s.data(), (sdint4)s.size(), &r, 1), 0);
  EXPECT_EQ(r.dec_char, ',');
  EXPECT_EQ(r.group_char, '.');
  EXPECT_STREQ(r.iso_cur, "JPY");

  // Starts again from a fresh struct, so nothing parsed above carries over.
  num_to_char_fmt_create(&r);
  // The doubled quote stands for one quote, so the value has 13 bytes before the cut and keeps the
  // first 10.
  const std::string cur = "NLS_CURRENCY='a''bcdefghijkl'";
  ASSERT_EQ(num_to_char_nls_str_parse(cur.data(), (sdint4)cur.size(), &r, 1), 0);
  EXPECT_STREQ(r.local_cur, "a'bcdefghi");  // cut to 10 bytes

  struct {
    const char *text;
    // Passed as the last argument: 1 parses for TO_CHAR and 0 applies the stricter TO_NUMBER
    // rules, under which a sign or the letter E cannot serve as a separator or currency.
    int to_char;
  } const refused[] = {
      {"NLS_ISO_CURRENCY=atlantis", 1},
      {"NLS_CURRENCY=''", 1},
      {"NLS_CURRENCY=ab'c", 1},
      {"NLS_NUMERIC_CHARACTERS=',.' NLS_NUMERIC_CHARACTERS='.,'", 1},
      {"NLS_ISO_CURRENCY=japan NLS_ISO_CURRENCY=china", 1},
      {"NLS_NUMERIC_CHARACTERS='..'", 1},
      {"NLS_NUMERIC_CHARACTERS='.'", 1},
      {"NLS_NUMERIC_CHARACTERS='+,'", 0},  // strict for TO_NUMBER
      {"NLS_NUMERIC_CHARACTERS='E,'", 0},
      {"NLS_CURRENCY='E'", 0},
      {"NLS_CURRENCY='abc", 1},
      {"=x", 1},
      {"NLS_CURRENCY", 1},
      {"NLS_DATE_LANGUAGE=AMERICAN", 1},
      {"NLS_NUMERIC_CHARACTERS_AND_A_NAME_OF_32=',.'", 1},
  };
  // The struct is created anew for each case, so a refusal comes from that text and not from a
  // parameter left by the one before.
  for (const auto &c : refused) {
    num_to_char_fmt_create(&r);
    EXPECT_EQ(num_to_char_nls_str_parse(c.text, (sdint4)strlen(c.text), &r, c.to_char),
              NFM_RC_INVALID_NLS)
        << c.text;
  }
  num_to_char_fmt_create(&r);
  // The same text as in the strict case above, now accepted because TO_CHAR does not have to read
  // the plus sign back.
  const std::string lenient = "NLS_NUMERIC_CHARACTERS='+,'";
  EXPECT_EQ(num_to_char_nls_str_parse(lenient.data(), (sdint4)lenient.size(), &r, 1), 0);
  // A value of 120 bytes is refused outright, unlike the 13 byte one above, which is merely cut.
  const std::string too_long = "NLS_CURRENCY='" + std::string(120, 'a') + "'";
  EXPECT_EQ(num_to_char_nls_str_parse(too_long.data(), (sdint4)too_long.size(), &r, 1),
            NFM_RC_INVALID_NLS);
}

// The date parser has its own rules: it takes a language and the numeric characters, refuses
// currency parameters, and lets the last of a repeated parameter win where the number parser
// refuses the repeat.
TEST(NfmNls, DateParameterString) {
  struct {
    const char *text;
    // The expected language is 1 for American or English and 0 for simplified Chinese; -1 means
    // the output was left as it was.
    sdint4 rc, lang;
    // The first character of the pair, the decimal one; '?' means the string did not set it.
    char dchar;
  } const cases[] = {
      {"NLS_DATE_LANGUAGE=AMERICAN", 0, 1, '?'},
      {"nls_date_language='simplified chinese'", 0, 0, '?'},
      {"NLS_DATE_LANGUAGE=ENGLISH NLS_NUMERIC_CHARACTERS=',.'", 0, 1, ','},
      {"NLS_NUMERIC_CHARACTERS=',.' NLS_NUMERIC_CHARACTERS='.,'", 0, -1, '.'},  // last wins
      {"NLS_DATE_LANGUAGE=KLINGON", NFM_RC_INVALID_NLS, -1, '?'},
      {"NLS_ISO_CURRENCY=japan", NFM_RC_INVALID_NLS, -1, '?'},
      {"NLS_NUMERIC_CHARACTERS='..'", NFM_RC_INVALID_NLS, -1, '?'},
  };
  for (const auto &c : cases) {
    sdint4 lang = -1;
    char dchar = '?';
    EXPECT_EQ(to_char_nls_parse(c.text, (sdint4)strlen(c.text), 1, &lang, &dchar), c.rc) << c.text;
    // On refusal the two outputs are not checked, so callers cannot count on their contents.
    if (c.rc != 0) continue;
    EXPECT_EQ(lang, c.lang) << c.text;
    EXPECT_EQ(dchar, c.dchar) << c.text;
  }
}

TEST(NfmToChar, Outputs) {
  struct {
    // The output is padded to a fixed width unless FM is given. Format "9,999.99" takes 8 places
    // and one for the sign, so 123.4 gets three blanks: sign, unused digit and unused group mark.
    // A value that does not fit fills that same width with "#" and returns no error. V shifts the
    // decimal point, so 1.234 under "9V99" prints 123. Roman numerals are padded to 15 characters,
    // the length of 3888, and run from 1 to 3999.
    const char *value, *fmt, *want;
  } const cases[] = {
      {"1234.5", "9,999.99", " 1,234.50"},
      {"123.4", "9,999.99", "   123.40"},
      {"-0.5", "9.99", " -.50"},
      {"0", "99.99", "   .00"},
      {"0", "FM99.99", "0."},
      {"-0.04", "9.9", " -.0"},
      {"0.96", "9.9", " 1.0"},
      {"9.96", "9.9", "####"},
      {"12345", "999", "####"},
      {"12345", "$9,999.99", "##########"},
      {"5", "FM0999", "0005"},
      {"5", "0999", " 0005"},
      {"-5", "9S", "5-"},
      {"5", "9S", "5+"},
      {"-5", "S9", "-5"},
      {"5", "S9", "+5"},
      {"-5", "9PR", "<5>"},
      {"5", "9PR", " 5 "},
      {"-5", "9MI", "5-"},
      {"5", "9MI", "5 "},
      {"0", "B9.99", "     "},
      {"-0.001", "B9.99", "     "},
      {"1.5", "B9.99", " 1.50"},
      {"123456", "9.99EEEE", "  1.23E+05"},
      {"0.000123456", "9.99EEEE", "  1.23E-04"},
      {"9.999", "9.99EEEE", "  1.00E+01"},
      {"0", "9.99EEEE", "  0.00E+00"},
      {"-123456", "9.99EEEE", " -1.23E+05"},
      {"1E+100", "9.9EEEE", " 1.0E+100"},
      {"123456", "9EEEE", "  1E+05"},
      {"-1.5", "TM9", "-1.5"},
      {"1.5", "TM9", "1.5"},
      {"1234.5", "TME", "1.2345E+03"},
      {"255", "XX", " FF"},
      {"255", "xxx", "  ff"},
      {"255", "0XXX", " 00FF"},
      {"254.5", "XX", " FF"},
      {"-1", "XX", "###"},
      {"4096", "XX", "###"},
      {"18446744073709551615", "XXXXXXXXXXXXXXXX", " FFFFFFFFFFFFFFFF"},
      {"18446744073709551616", "XXXXXXXXXXXXXXXXX", " 10000000000000000"},
      {"1E+125", "XXX", "####"},
      {"-1E+100", "XXX", "####"},
      {"1E+90", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
       " 7DAC3C24A5671D2F8255A4502032E391F3266BC0C6ACDC3FE6EE40000000000000000000000"},
      {"1", "RN", "              I"},
      {"1", "FMrn", "i"},
      {"3888", "RN", "MMMDCCCLXXXVIII"},
      {"1994", "FMRN", "MCMXCIV"},
      {"0", "RN", "###############"},
      {"4000", "RN", "###############"},
      {"1", "FM9.90", "1.0"},
      {"1", "FM9.99", "1."},
      {"1.234", "9V99", " 123"},
      {"1.234", "9V99EEEE", "  123E+00"},
      {"5", "$99", "  $5"},
      {"-5", "$99", " -$5"},
      {"5", "99$", "  $5"},
      {"5", "C9", "     CNY5"},
      {"5", "9C", "     5CNY"},
      {"1234.5", "99G999D9", "  1,234.5"},
      {"-1234", "FM9,999", "-1,234"},
      {"0", "9,999", "     0"},
      {"0", "0,000", " 0,000"},
      {"0.5", "0.9", " 0.5"},
  };
  for (const auto &c : cases) EXPECT_EQ(to_char(c.value, c.fmt), c.want) << c.value << " " << c.fmt;
}

// The quotient by 16 of a value with more integer pairs than the working
// form holds is refused instead of written past it.
TEST(NfmToChar, QuotientBy16OfAHugeValue) {
  // The table above expects TO_CHAR of this same value under "XXX" to print "####" with return
  // code 0, so this overflow must not reach the user as an error.
  xdec x = D("1E+125"), q;
  sdint4 rem = -1;
  EXPECT_EQ(xdec_div_get_quotient_int_by_16(&x, &q, &rem), XDEC_RC_OVERFLOW);
  // The same x, q and rem are used again after the refusal: 4096 = 256 * 16, so the remainder goes
  // from its starting -1 to 0.
  x = D("4096");
  ASSERT_EQ(xdec_div_get_quotient_int_by_16(&x, &q, &rem), 0);
  EXPECT_EQ(S(q), "256");
  EXPECT_EQ(rem, 0);
}

TEST(NfmToChar, NlsStringAndRefusals) {
  xdec x = D("1234.5");
  char out[NFM_OUT_MAX];
  // With this pair G prints "." and D prints ",", and C prints the code of the named country, USD.
  const std::string nls = "NLS_NUMERIC_CHARACTERS=',.' NLS_ISO_CURRENCY=america";
  ASSERT_EQ(xdec_to_char_with_nls(nullptr, &x, out, "C9G999D99", 9, nls.data(), (sdint4)nls.size(),
                                  nullptr, nullptr),
            0);
  EXPECT_STREQ(out, "     USD1.234,50");
  // An unknown parameter name is an error of the NLS string, not of the format.
  EXPECT_EQ(xdec_to_char_with_nls(nullptr, &x, out, "9", 1, "X=1", 3, nullptr, nullptr),
            NFM_RC_INVALID_NLS);
  // One byte over the limit, all blanks, so no parameter in it can be the cause of the refusal.
  const std::string long_nls(NFM_NLS_MAX + 1, ' ');
  EXPECT_EQ(xdec_to_char_with_nls(nullptr, &x, out, "9", 1, long_nls.data(),
                                  (sdint4)long_nls.size(), nullptr, nullptr),
            NFM_RC_INVALID_NLS);
  // A bad format and a bad value have different codes: -6129 for the format, -6128 for the value.
  // Far out of range, 1E+20 under RN is an error, while 4000 in the table above fills with "#".
  EXPECT_EQ(to_char("1", "9.9.9"), "ERR -6129");
  EXPECT_EQ(to_char("1E+20", "RN"), "ERR -6128");
}

// The text must follow the format closely. Group marks must stand where the format has them, so
// "12,34.5" and "1234" both fail; a 0 element needs a digit, so "5" fails under "09"; and a
// currency sign or exponent in the format must be present in the text. Leading blanks are skipped,
// trailing ones are refused. Seventeen f digits give 16^17 - 1, which is beyond 64 bits. RN, TM9
// and V formats work for TO_CHAR but are refused here as formats, with -6129.
TEST(NfmToNumber, AcceptedAndRefused) {
  struct {
    const char *text, *fmt, *want;
  } const cases[] = {
      {"1,234.5", "9,999.99", "1234.5"},
      {"12,34.5", "9,999.99", "ERR -6128"},
      {"1234", "9,999", "ERR -6128"},
      {"-5", "9", "-5"},
      {"+5", "9", "5"},
      {"5-", "9", "ERR -6128"},
      {"5-", "9MI", "-5"},
      {"5+", "9MI", "5"},
      {"5-", "9S", "-5"},
      {"<5>", "9PR", "-5"},
      {"5", "09", "ERR -6128"},
      {"05", "09", "5"},
      {"$12", "$99", "12"},
      {"12", "$99", "ERR -6128"},
      {"1.5E3", "9.9EEEE", "1500"},
      {"1.5e-3", "9.9EEEE", "0.0015"},
      {"1.5", "9.9EEEE", "ERR -6128"},
      {"ff", "XX", "255"},
      {"FF", "xx", "255"},
      {"f", "0X", "ERR -6128"},
      {"0f", "0X", "15"},
      {"fff", "XX", "ERR -6128"},
      {"fffffffffffffffff", "XXXXXXXXXXXXXXXXX", "295147905179352825855"},
      {"123", "99", "ERR -6128"},
      {"1.234", "9.99", "ERR -6128"},
      {"  12", "99", "12"},
      {"12 ", "99", "ERR -6128"},
      {"", "99", "ERR -6128"},
      {"   ", "99", "ERR -6128"},
      {"1a", "99", "ERR -6128"},
      {"CNY12", "C99", "12"},
      {"12", "C99", "ERR -6128"},
      {"12cny", "99C", "12"},
      {"1", "RN", "ERR -6129"},
      {"1", "TM9", "ERR -6129"},
      {"1", "9V99", "ERR -6129"},
      {"1", "9..9", "ERR -6129"},
  };
  for (const auto &c : cases) EXPECT_EQ(to_number(c.text, c.fmt), c.want) << c.text << " " << c.fmt;

  // Forty digits are kept exactly and 41 are refused, even though the format has room for them.
  const std::string digits41(41, '1'), fmt41(41, '9');
  EXPECT_EQ(to_number(digits41, fmt41), "ERR -6128");
  EXPECT_EQ(to_number(std::string(40, '1'), std::string(40, '9')), std::string(40, '1'));
  // Too long a text counts as a bad value, while too long a format counts as a bad format.
  const std::string long_text(NFM_TEXT_MAX + 1, '1');
  EXPECT_EQ(to_number(long_text, "9"), "ERR -6128");
  EXPECT_EQ(to_number("1", std::string(NFM_FMT_MAX + 1, '9')), "ERR -6129");
  xdec x;
  const std::string long_nls(NFM_NLS_MAX + 1, ' ');
  // The text and format are both valid here, so the refusal can come only from the length of the
  // NLS string.
  EXPECT_EQ(char_to_dec_with_fmt_nls(nullptr, "1", 1, "9", 1, long_nls.data(),
                                     (sdint4)long_nls.size(), nullptr, &x),
            NFM_RC_INVALID_NLS);
  // The NLS group character, read only when the format's decimal is "D".
  const std::string nls = "NLS_NUMERIC_CHARACTERS=',.'";
  ASSERT_EQ(char_to_dec_with_fmt_nls(nullptr, "1.234,5", 7, "9G999D9", 7, nls.data(),
                                     (sdint4)nls.size(), nullptr, &x),
            0);
  EXPECT_EQ(S(x), "1234.5");
  // A refused text leaves zero behind, never a half-built value.
  EXPECT_NE(char_to_dec_with_fmt(nullptr, "1x", 2, "99", 2, &x, nullptr), 0);
  EXPECT_EQ(x.sign, XDEC_SIGN_ZERO);
}

// The compatible modes that change what TO_NUMBER accepts.
TEST(NfmToNumber, CompatibleModes) {
  // The mode is a process-wide global. The guard saves it before changing it and puts it back when
  // its block ends, so later cases and other tests are not affected.
  struct mode_guard {
    sdint4 old = global_calc_var.compatible_mode;
    explicit mode_guard(sdint4 m) { global_calc_var.compatible_mode = m; }
    ~mode_guard() { global_calc_var.compatible_mode = old; }
  };
  struct {
    // The text and format, followed by the result expected in each of the three modes. The Oracle
    // mode is stricter about signs: MI and PR refuse a leading minus, and S needs its sign at the
    // end. The PG mode is looser about shape and accepts "5" under "09" and "1234" under "9,999",
    // but a group mark in the wrong place, as in "12,34", is still refused.
    const char *text, *fmt, *plain, *oracle, *pg;
  } const cases[] = {
      {"-5", "9MI", "-5", "ERR -6128", "-5"},  // a leading sign where MI stands
      {"-5", "9PR", "-5", "ERR -6128", "-5"},
      {"5", "9S", "5", "ERR -6128", "5"},  // S needs its trailing sign
      {"5-", "9S", "-5", "-5", "-5"},
      {"5", "09", "ERR -6128", "ERR -6128", "5"},           // unfilled 0 positions
      {"1234", "9,999", "ERR -6128", "ERR -6128", "1234"},  // separators skipped
      {"12,34", "9,999", "ERR -6128", "ERR -6128", "ERR -6128"},
  };
  for (const auto &c : cases) {
    {
      // Each mode gets a block of its own, so that one guard has restored the old value before the
      // next one saves it.
      mode_guard g(CALC_COMPAT_NONE);
      EXPECT_EQ(to_number(c.text, c.fmt), c.plain) << c.text << " " << c.fmt;
    }
    {
      mode_guard g(CALC_COMPAT_ORACLE);
      EXPECT_EQ(to_number(c.text, c.fmt), c.oracle) << c.text << " " << c.fmt;
    }
    {
      mode_guard g(CALC_COMPAT_PG);
      EXPECT_EQ(to_number(c.text, c.fmt), c.pg) << c.text << " " << c.fmt;
    }
  }
}

}  // namespace
