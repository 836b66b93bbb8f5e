// Floating-point text: the shortest form against std::to_chars, the trimmed
// scientific form, the parser against std::from_chars, special values and
// the double-to-integer conversion.
#include "calc/dbl_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calc/xdec.h"

namespace {

std::string shortest(double x) {
  char b[KX_SHORTEST_DBL_BUF];
  int n = kx_double_to_shortest_decimal_buf('.', b, x);
  EXPECT_LT(n, KX_SHORTEST_DBL_BUF);
  return std::string(b, n);
}

std::string shortest_f(float x) {
  char b[KX_SHORTEST_FLT_BUF];
  int n = kx_float_to_shortest_decimal_buf('.', b, x);
  EXPECT_LT(n, KX_SHORTEST_FLT_BUF);
  return std::string(b, n);
}

template <typename T>
std::string reference(T x) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::scientific);
  std::string s(b, r.ptr);
  for (auto &c : s)
    if (c == 'e') c = 'E';
  return s;
}

TEST(DblText, ShortestFormTable) {
  struct Case {
    double x;
    const char *want;
  } cases[] = {{1, "1E+00"},
               {1.5, "1.5E+00"},
               {100, "1E+02"},
               {0.1, "1E-01"},
               {0.1 + 0.2, "3.0000000000000004E-01"},
               {1e-300, "1E-300"},
               {5e-324, "5E-324"},
               {-123.456, "-1.23456E+02"},
               {9007199254740992.0, "9.007199254740992E+15"},
               {1e23, "1E+23"},
               {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
               {0.0, "0"},
               {-0.0, "-0"},
               {std::numeric_limits<double>::infinity(), "Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"},
               {std::nan(""), "NaN"},
               {-std::nan(""), "NaN"}};
  for (const auto &c : cases) EXPECT_EQ(shortest(c.x), c.want) << c.want;
  EXPECT_EQ(shortest_f(0.1f), "1E-01");
  EXPECT_EQ(shortest_f(3.4028235e38f), "3.4028235E+38");
  EXPECT_EQ(shortest_f(1.0f), "1E+00");
  EXPECT_EQ(shortest_f(16777216.0f), "1.6777216E+07");
  char b[32];
  kx_double_to_shortest_decimal_buf(',', b, 1.5);
  EXPECT_STREQ(b, "1,5E+00");
}

TEST(DblText, ShortestDigitsMatchToCharsOnRandomDoubles) {
  std::mt19937_64 rng(20261226);
  int bad = 0;
  for (int i = 0; i < 1200000 && bad < 20; i++) {
    uint64_t bits = rng();
    if (i % 4 == 1)
      bits &= 0x800FFFFFFFFFFFFFull | ((uint64_t)(rng() % 2047) << 52);    // any exponent
    if (i % 8 == 2) bits = (bits & 0xFFF0000000000000ull) | (rng() % 16);  // tiny mantissa
    double x;
    memcpy(&x, &bits, 8);
    if (!std::isfinite(x) || x == 0) continue;
    std::string a = shortest(x), r = reference(x);
    if (a != r) {
      bad++;
      ADD_FAILURE() << std::hex << bits << ": " << a << " vs " << r;
    }
  }
  // Integers below 2^53 and round powers.
  for (int i = 0; i < 200000 && bad < 20; i++) {
    double x = (double)(rng() % (1ull << 53));
    if (i % 3 == 0) x = std::ldexp(1.0, (int)(rng() % 2000) - 1000);
    if (x == 0) continue;
    if (shortest(x) != reference(x)) {
      bad++;
      ADD_FAILURE() << x << ": " << shortest(x) << " vs " << reference(x);
    }
  }
}

// Neighbours of the powers of ten and large integers: where ties and
// trailing zeros of the exact value decide the digits.
TEST(DblText, ShortestDigitsMatchToCharsNearTies) {
  std::mt19937_64 rng(31);
  int bad = 0;
  auto check = [&](auto x) {
    if (!std::isfinite(x) || x == 0 || bad >= 20) return;
    std::string a;
    if constexpr (sizeof(x) == 4)
      a = shortest_f(x);
    else
      a = shortest(x);
    if (a != reference(x)) {
      bad++;
      ADD_FAILURE() << a << " vs " << reference(x);
    }
  };
  for (int k = -325; k <= 308; k++) {
    char t[16];
    int n = snprintf(t, sizeof t, "1e%d", k);
    double x = 0;
    std::from_chars(t, t + n, x);
    for (int s = -3; s <= 3; s++) {
      double y = x;
      for (int i = 0; i < (s < 0 ? -s : s); i++) y = std::nextafter(y, s < 0 ? 0.0 : HUGE_VAL);
      check(y);
      check((float)y);
    }
  }
  for (int i = 0; i < 200000; i++) {
    check((double)(rng() >> (rng() % 11)));
    check((double)(uint32_t)rng() * 1024.0);
    check((float)(rng() >> (rng() % 40)));
  }
}

TEST(DblText, ShortestDigitsMatchToCharsForEveryFloatExponent) {
  std::mt19937 rng(5);
  int bad = 0;
  for (uint32_t e = 0; e < 255 && bad < 20; e++) {
    for (int k = 0; k < 6000 && bad < 20; k++) {
      uint32_t mant;
      if (k < 8)
        mant = k;
      else if (k < 16)
        mant = (1u << 23) - 1 - (k - 8);
      else
        mant = rng() & ((1u << 23) - 1);
      uint32_t bits = (e << 23) | mant | ((k & 1) ? 0x80000000u : 0);
      float f;
      memcpy(&f, &bits, 4);
      if (f == 0) continue;
      std::string a = shortest_f(f), r = reference(f);
      if (a != r) {
        bad++;
        ADD_FAILURE() << std::hex << bits << ": " << a << " vs " << r;
      }
    }
  }
}

TEST(DblText, TrimmedScientificForm) {
  struct Case {
    int is_double;
    double x;
    const char *want;
    int len;
  } cases[] = {{1, 0.0, "0E0", 3},           {1, -0.0, "0E0", 3},
               {1, 1.5, "1.5E0", 5},         {1, 0.001, "1E-3", 4},
               {1, 123, "1.23E2", 6},        {1, 1e100, "1E100", 5},
               {1, -2.5e-7, "-2.5E-7", 7},   {1, 0.1, "1E-1", 4},
               {1, 1e-5, "1E-5", 4},         {1, 1.0 / 3, "3.333333333333333E-1", 20},
               {0, (double)0.1f, "1E-1", 4}, {1, 1e300, "1E300", 5}};
  for (const auto &c : cases) {
    char b[KX_DOU2CHAR_BUF];
    EXPECT_EQ(kx_dou2char(c.is_double, b, c.x), c.len) << c.want;
    EXPECT_STREQ(b, c.want);
  }
  char b[KX_DOU2CHAR_BUF];
  EXPECT_EQ(kx_dou2char_with_nls(1, ',', b, 1.5), 5);
  EXPECT_STREQ(b, "1,5E0");
  EXPECT_EQ(kx_dou2char(1, b, std::numeric_limits<double>::infinity()), 0);
  EXPECT_STREQ(b, "inf");
  EXPECT_EQ(kx_dou2char(1, b, -std::numeric_limits<double>::infinity()), 0);
  EXPECT_STREQ(b, "-inf");
}

TEST(DblText, ParserTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    int overflow_is_error, rc;
    double want;
  } cases[] = {
      {" 1.5 ", 0, 0, 1.5},
      {"1e3", 0, 0, 1000},
      {"-.5", 0, 0, -0.5},
      {"", 0, 109, 0},
      {" \t ", 0, 109, 0},
      {"1e", 0, -6128, 0},
      {"e1", 0, -6128, 0},
      {"1e1001", 0, -6128, 0},
      {"1 2", 0, -6128, 0},
      {"1e400", 1, -6102, 0},
      {"1e400", 0, 0, inf},
      {"-1e400", 0, 0, -inf},
      {"0e400", 1, 0, 0},
      {"1e-400", 1, 0, 0},
      {"+", 0, -6128, 0},
      {"1.2.3", 0, -6128, 0},
      {"1e5.5", 0, -6128, 0},
      {"1e+-5", 0, -6128, 0},
      {"1-5", 0, -6128, 0},
      {"abc", 0, -6128, 0},
      {".e5", 0, -6128, 0},
      {"inf", 0, -6128, 0},
      {"2.5e-3", 0, 0, 0.0025},
      {"1" + std::string(400, '0') + "e-400", 1, 0, 1.0},
      {"1" + std::string(400, '0'), 0, -6102, 0},
      {"0.1", 0, 0, 0.1},
      {"12\0"
       "34",
       0, 0, 12},
  };
  for (const auto &c : cases) {
    double out = 99;
    EXPECT_EQ(kx_double_from_char(c.text.data(), (sdint4)c.text.size(), &out, c.overflow_is_error),
              c.rc)
        << c.text.substr(0, 40);
    EXPECT_EQ(out, c.want) << c.text.substr(0, 40);
  }
  double out;
  EXPECT_EQ(kx_double_from_char_with_nls("3,25", 4, &out, 0, ','), 0);
  EXPECT_EQ(out, 3.25);
}

// The parser rounds correctly: every shortest text reads back to its double,
// and long random texts read as std::from_chars reads them.
TEST(DblText, ParserIsCorrectlyRounded) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 200000; i++) {
    uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
    double x;
    memcpy(&x, &bits, 8);
    if (!std::isfinite(x)) continue;
    char b[KX_SHORTEST_DBL_BUF];
    int n = kx_double_to_shortest_decimal_buf('.', b, x);
    double y = -1;
    ASSERT_EQ(kx_double_from_char(b, n, &y, 1), 0) << b;
    ASSERT_EQ(y, x) << b;
  }
  for (int i = 0; i < 50000; i++) {
    char t[128];
    int nd = 1 + (int)(rng() % 30);
    int p = 0;
    for (int k = 0; k < nd; k++) {
      t[p++] = (char)('0' + rng() % 10);
      if (k == (int)(rng() % 20)) t[p++] = '.';
    }
    p += snprintf(t + p, sizeof t - p, "e%d", (int)(rng() % 660) - 330);
    double a = 0, r = 0;
    sdint4 rc = kx_double_from_char(t, p, &a, 0);
    if (std::strchr(t, '.') && std::strchr(t, '.') != std::strrchr(t, '.')) continue;
    auto res = std::from_chars(t, t + p, r);
    if (res.ec == std::errc::result_out_of_range) continue;
    ASSERT_EQ(rc, 0) << t;
    EXPECT_EQ(a, r) << t;
  }
}

// Exact decimal text of m x 2^e: the digits of m x 2^e or of m x 5^-e,
// with the exponent that places the point.
std::string exact_text(uint64_t m, int e) {
  std::vector<uint64_t> limbs;  // base 10^9, least significant first
  for (uint64_t v = m; v; v /= 1000000000) limbs.push_back(v % 1000000000);
  auto mul = [&](uint64_t f) {
    uint64_t carry = 0;
    for (auto &l : limbs) {
      uint64_t t = l * f + carry;
      l = t % 1000000000;
      carry = t / 1000000000;
    }
    while (carry) {
      limbs.push_back(carry % 1000000000);
      carry /= 1000000000;
    }
  };
  for (int k = e < 0 ? -e : e; k > 0; k -= 12) {
    int s = k < 12 ? k : 12;
    uint64_t f = 1;
    for (int i = 0; i < s; i++) f *= e < 0 ? 5 : 2;
    mul(f);
  }
  std::string d = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string t = std::to_string(limbs[i]);
    d += std::string(9 - t.size(), '0') + t;
  }
  return e < 0 ? d + "e" + std::to_string(e) : d;
}

// What the parser gives for a text std::from_chars also reads: its value, or
// for a value beyond the range an overflow (overflow_is_error 1) or a zero
// of the text's sign.
struct Read {
  int rc;
  uint64_t bits;
};
Read reference_read(const std::string &text) {
  const char *b = text.data(), *e = b + text.size();
  bool neg = *b == '-';
  double v = 0;
  auto r = std::from_chars(b, e, v);
  EXPECT_TRUE(r.ptr == e) << text;
  if (r.ec == std::errc::result_out_of_range) {
    // Tiny or huge by the decimal magnitude: digits before the point from
    // the first nonzero one, plus the exponent.
    const char *x = std::strpbrk(b, "eE");
    const char *me = x ? x : e;
    const char *pt = std::find(b, me, '.');
    const char *nz = std::find_if(b, me, [](char c) { return c >= '1' && c <= '9'; });
    long mag = nz < pt ? (long)(pt - nz) : -(long)(nz - pt - 1);
    bool tiny = mag + (x ? std::atol(x + 1) : 0) <= 0;
    if (!tiny) return {XDEC_RC_OVERFLOW, 0};
    v = neg ? -0.0 : 0.0;
  }
  uint64_t bits;
  memcpy(&bits, &v, 8);
  return {0, bits};
}

// Compares the parser with std::from_chars on one text, also spelled with
// blanks around it, a '+' sign, an upper-case exponent letter and a comma.
void check_read(const std::string &text, int *bad) {
  Read want = reference_read(text);
  std::string up = text, comma = text;
  for (auto &c : up)
    if (c == 'e') c = 'E';
  for (auto &c : comma)
    if (c == '.') c = ',';
  std::string plus = text[0] == '-' ? text : "+" + text;
  const std::string forms[] = {text, " \t" + up + "  ", plus};
  for (int k = 0; k < 4; k++) {
    double out = 99;
    const std::string &t = k < 3 ? forms[k] : comma;
    sdint4 rc = k < 3 ? kx_double_from_char(t.data(), (sdint4)t.size(), &out, 1)
                      : kx_double_from_char_with_nls(t.data(), (sdint4)t.size(), &out, 1, ',');
    uint64_t bits;
    memcpy(&bits, &out, 8);
    if ((rc != want.rc || bits != want.bits) && ++*bad <= 20)
      ADD_FAILURE() << t.substr(0, 60) << " (" << t.size() << " chars): rc " << rc << " bits "
                    << std::hex << bits << ", want rc " << std::dec << want.rc << " bits "
                    << std::hex << want.bits;
  }
}

// Differential runs against std::from_chars, each bounded in time: shortest
// and longer texts of random doubles, long mantissas, the exact midpoints
// between neighbouring doubles and texts just beside them, subnormals and
// the ends of the exponent range.
TEST(DblText, ParserMatchesFromCharsDifferential) {
  using clk = std::chrono::steady_clock;
  std::mt19937_64 rng(4242);
  int bad = 0;
  auto random_double = [&](int i) {
    uint64_t bits = rng();
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull | (uint64_t)(900 + rng() % 250) << 52;
    if (i % 8 == 3) bits &= 0x800FFFFFFFFFFFFFull;                                   // subnormal
    if (i % 16 == 5) bits = (bits & 0x800FFFFFFFFFFFFFull) | 0x7FE0000000000000ull;  // top
    if (i % 16 == 7) bits = (bits & 0xFFF0000000000000ull) | (rng() % 64);  // short mantissa
    if (i % 16 == 9)  // 2^50 .. 2^64: midpoints of up to 20 digits, ties to even
      bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t)(1073 + rng() % 15) << 52;
    double x;
    memcpy(&x, &bits, 8);
    return x;
  };
  auto deadline = clk::now() + std::chrono::milliseconds(1500);
  int n = 0;
  // At least 100,000 cases however loaded the machine, more while time is left.
  for (int i = 0; bad < 20 && (i % 1024 || n < 100000 || clk::now() < deadline); i++, n++) {
    double x = random_double(i);
    if (!std::isfinite(x)) continue;
    char b[64];
    std::string t;
    switch (i % 6) {
      case 0:
      case 1:
        t.assign(b, std::to_chars(b, b + sizeof b, x).ptr);
        break;
      case 2:
        t.assign(b, kx_double_to_shortest_decimal_buf('.', b, x));
        break;
      case 3:
        t.assign(b, snprintf(b, sizeof b, "%.17g", x));
        break;
      case 4:
        t.assign(b, snprintf(b, sizeof b, "%.19e", x));
        break;
      default:
        t.assign(b, snprintf(b, sizeof b, "%.*e", 19 + (int)(rng() % 12), x));
        break;
    }
    check_read(t, &bad);
  }
  EXPECT_GT(n, 100000);

  // Long mantissas: 20 to 800 random digits, a point anywhere, any exponent.
  deadline = clk::now() + std::chrono::milliseconds(800);
  for (int i = 0; bad < 20 && (i % 64 || clk::now() < deadline); i++) {
    int nd = 20 + (int)(rng() % (i % 4 ? 40 : 781));
    std::string t;
    if (i & 1) t += '-';
    if (i % 5 == 0) t += "0.000";
    for (int k = 0; k < nd; k++) t += (char)('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
    if (i % 3 == 0) t.append(rng() % 30, '0');
    if (i % 5 != 0 && i % 2 == 0) t.insert(1 + rng() % nd, ".");
    t += "e" + std::to_string((int)(rng() % 700) - 350 - (i % 7 == 0 ? std::min(nd, 600) : 0));
    check_read(t, &bad);
  }

  // Midpoints between a double and the next one up, and texts just below
  // and just above them: the cases a fast path must not decide wrongly.
  deadline = clk::now() + std::chrono::milliseconds(1000);
  for (int i = 0; bad < 20 && (i % 64 || clk::now() < deadline); i++) {
    double x = std::fabs(random_double(i));
    if (!std::isfinite(x) || x == 0) continue;
    int e2;
    uint64_t m2;
    uint64_t bits;
    memcpy(&bits, &x, 8);
    if (bits >> 52) {
      m2 = (bits & ((1ull << 52) - 1)) | (1ull << 52);
      e2 = (int)(bits >> 52) - 1075;
    } else {
      m2 = bits;
      e2 = -1074;
    }
    // The midpoint D x 10^E, written d.ddd...e(E + digits - 1) so that the
    // exponent stays within the type's limit, and D x 10^E as it is when E
    // does.
    std::string mid = exact_text(2 * m2 + 1, e2 - 1);
    size_t epos = mid.find('e');
    std::string digits = mid.substr(0, epos);
    int exp = epos == std::string::npos ? 0 : std::stoi(mid.substr(epos + 1));
    auto sci = [](const std::string &d, int e) {
      return d.substr(0, 1) + "." + d.substr(1) + "e" + std::to_string(e + (int)d.size() - 1);
    };
    if (exp >= -1000) check_read(mid, &bad);
    check_read(sci(digits, exp), &bad);
    check_read(sci(digits + "000001", exp - 6), &bad);  // just above
    // Just below: the last digit lowered, a run of nines after it.
    std::string below = digits;
    size_t k = below.size() - 1;
    while (below[k] == '0') below[k--] = '9';
    below[k]--;
    if (below[0] == '0') below.erase(0, 1);
    if (!below.empty()) check_read(sci(below + "99999", exp - 5), &bad);
  }

  // The ends of the range and fixed cases around them.
  const char *edges[] = {"1.7976931348623157e308",
                         "1.7976931348623158e308",
                         "1.7976931348623159e308",
                         "179769313486231580793728971405301e276",
                         "2.2250738585072014e-308",
                         "2.2250738585072011e-308",
                         "2.2250738585072012e-308",
                         "4.9406564584124654e-324",
                         "2.4703282292062328e-324",
                         "2.4703282292062327e-324",
                         "1e-324",
                         "1e-400",
                         "1e308",
                         "1e309",
                         "9.999999999999999e22",
                         "1e23",
                         "8.98846567431158e307",
                         "0.0000000000000000000000000001e-300",
                         "9007199254740993",
                         "9007199254740993.0000000000000000001",
                         "18446744073709551615",
                         "18446744073709551616e-1",
                         "1000000000000000000000000000000e-30",
                         "123456789012345678901234567890",
                         "0.1000000000000000055511151231257827021181583404541015625",
                         "0.1000000000000000055511151231257827021181583404541015624",
                         "0.1000000000000000055511151231257827021181583404541015626"};
  for (const char *t : edges) check_read(t, &bad);
  for (int e = -345; e <= 310; e++)
    for (const char *m : {"1", "9.999999999999999", "4.9", "2.5", "7.2057594037927933"})
      check_read(std::string(m) + "e" + std::to_string(e), &bad);
}

// Short texts of the parser's alphabet read with '.' (the fast path first)
// and, with the point spelled ';', by the general route alone: the same code
// and the same bits, errors included.
TEST(DblText, ParserFastPathAgreesWithGeneralRoute) {
  std::mt19937_64 rng(606);
  static const char alphabet[] = "0000123456789..eE+-  \t\0x,";
  int bad = 0;
  for (int i = 0; i < 300000 && bad < 20; i++) {
    std::string t;
    int n = (int)(rng() % (i % 2 ? 8 : 30));
    for (int k = 0; k < n; k++) t += alphabet[rng() % (sizeof alphabet - 1)];
    if (i % 3 == 0) t += "e" + std::to_string((int)(rng() % 2100) - 1050);
    std::string g = t;
    for (auto &c : g)
      if (c == '.') c = ';';
    double a = 99, b = 99;
    sdint4 ra = kx_double_from_char_with_nls(t.data(), (sdint4)t.size(), &a, i & 4 ? 1 : 0, '.');
    sdint4 rb = kx_double_from_char_with_nls(g.data(), (sdint4)g.size(), &b, i & 4 ? 1 : 0, ';');
    if ((ra != rb || memcmp(&a, &b, 8) != 0) && ++bad <= 20)
      ADD_FAILURE() << "[" << t << "]: " << ra << " " << a << " vs " << rb << " " << b;
  }
}

// The shortest printer against std::to_chars over a time-bounded run of
// random doubles of every exponent.
TEST(DblText, ShortestMatchesToCharsDifferential) {
  using clk = std::chrono::steady_clock;
  std::mt19937_64 rng(977);
  int bad = 0, n = 0;
  auto deadline = clk::now() + std::chrono::milliseconds(1500);
  // At least 100,000 cases however loaded the machine, more while time is left.
  for (int i = 0; bad < 20 && (i % 1024 || n < 100000 || clk::now() < deadline); i++, n++) {
    uint64_t bits = rng();
    if (i % 3 == 1) bits &= 0x800FFFFFFFFFFFFFull | (uint64_t)(rng() % 2047) << 52;
    if (i % 7 == 2) bits &= ~(((1ull << (rng() % 53)) - 1));  // trailing zero bits
    double x;
    memcpy(&x, &bits, 8);
    if (!std::isfinite(x) || x == 0) continue;
    std::string a = shortest(x), r = reference(x);
    if (a != r && ++bad <= 20) ADD_FAILURE() << std::hex << bits << ": " << a << " vs " << r;
  }
  EXPECT_GT(n, 100000);
}

TEST(DblText, SpecialValues) {
  struct Case {
    const char *text;
    int rc;
    double want;
  } cases[] = {{"INF", 0, HUGE_VAL},        {"Infinity", 0, HUGE_VAL}, {"-INF", 0, -HUGE_VAL},
               {"-infinity", 0, -HUGE_VAL}, {"+inf", 100, 0},          {"infin", 100, 0}};
  for (const auto &c : cases) {
    double out = 0;
    EXPECT_EQ(kx_double_special_from_str(1, c.text, (sdint4)strlen(c.text), &out), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.want);
    }
  }
  double out;
  ASSERT_EQ(kx_double_special_from_str(1, "NaN", 3, &out), 0);
  uint64_t bits;
  memcpy(&bits, &out, 8);
  EXPECT_EQ(bits, 0x7FF8000000000000ull);
  EXPECT_EQ(kx_double_special_from_str(0, "inf", 3, &out), 100);
  char b[8];
  sdint4 n = 0;
  ASSERT_EQ(kx_double_special_to_str(1, b, &n, -HUGE_VAL), 0);
  EXPECT_STREQ(b, "-Inf");
  EXPECT_EQ(n, 4);
  ASSERT_EQ(kx_double_special_to_str(1, b, &n, std::nan("")), 0);
  EXPECT_STREQ(b, "Nan");
  EXPECT_EQ(kx_double_special_to_str(1, b, &n, 1.5), 100);
  EXPECT_EQ(kx_double_special_to_str(0, b, &n, HUGE_VAL), 100);
}

TEST(DblText, DoubleToInt64) {
  struct Case {
    int round;
    double x;
    int rc;
    sdint8 want;
  } cases[] = {{1, 2.5, 0, 3},
               {1, -2.5, 0, -3},
               {1, 2.4, 0, 2},
               {0, 2.9, 0, 2},
               {0, -2.9, 0, -2},
               {1, 9.3e18, -6102, 0},
               {1, std::nan(""), -6102, 0},
               {1, HUGE_VAL, -6102, 0},
               {1, 9223372036854775808.0, -6102, 0},
               {1, -9223372036854775808.0, 0, INT64_MIN},
               {1, 9223372036854774784.0, 0, 9223372036854774784LL}};
  for (const auto &c : cases) {
    sdint8 out = 7;
    EXPECT_EQ(dou2int64(c.round, &out, c.x), c.rc) << c.x;
    EXPECT_EQ(out, c.want) << c.x;
  }
}

}  // namespace
