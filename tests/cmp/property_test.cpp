// Properties over random pairs, one family at a time: every comparator is
// antisymmetric and transitive, agrees with an independent reference order
// and with its family's equality test. The float reference is PostgreSQL
// 15's float8 order (tests/cmp/pg_float8_order.txt, tools/pgref/float8_ref.py).
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3_cell.h"
#include "bdta/dta_cmp_val.h"
#include "bdta/sort2_cmp.h"
#include "cmp_fixture.h"

using namespace cmpt;

namespace {

// Draws random value sets from a fixed seed and runs the comparators over ordered pairs of them
// through check, which compares each answer with a reference built from the standard library or a
// rank file. Each test fills plain vectors first, then wraps the same values at the same positions
// as typed values or cells, so the lambdas for comparator, reference and equality can share the
// indexes i and j. The comparators receive pointers to vector elements, so a vector must be
// complete before check runs on it. The fixture sets the character set, and some tests also set
// fields of the process-wide global_dta_var before comparing, which the expected order depends on.
inline int sgn(long long c) { return (c > 0) - (c < 0); }

// Checks the three properties over n values with cmp(i, j) and ref(i, j)
// (both -1/0/1) and, when given, equ(i, j) (1 equal).
void check(const char *name, size_t n, const std::function<int(size_t, size_t)> &cmp,
           const std::function<int(size_t, size_t)> &ref,
           const std::function<int(size_t, size_t)> &equ = nullptr) {
  SCOPED_TRACE(name);
  // The matrix keeps every answer so that the second pass can test pairs and triples without
  // calling the comparator again.
  std::vector<std::vector<int>> c(n, std::vector<int>(n));
  int bad = 0;
  // Five failures end the pass, which keeps a broken comparator from flooding the log. The rest of
  // the matrix then stays 0, and the second pass is skipped because its loop tests the same
  // counter.
  for (size_t i = 0; i < n && bad < 5; i++)
    for (size_t j = 0; j < n && bad < 5; j++) {
      c[i][j] = cmp(i, j);
      // An exact match is asked for, so a comparator that returned 7 instead of 1 would fail here
      // even though its sign is right.
      if (c[i][j] != ref(i, j)) {
        ADD_FAILURE() << "order of " << i << " and " << j << ": " << c[i][j] << " vs reference "
                      << ref(i, j);
        bad++;
      }
      // equ must return exactly 1 or 0, since it is compared with a bool. A pair fails both when
      // equ misses a tie and when it reports one that the order does not have.
      if (equ && equ(i, j) != (c[i][j] == 0)) {
        ADD_FAILURE() << "equality of " << i << " and " << j << " disagrees with the order";
        bad++;
      }
    }
  for (size_t i = 0; i < n && bad < 5; i++)
    for (size_t j = 0; j < n; j++) {
      // With i equal to j this demands that a value compares equal to itself, because only 0 is
      // its own negative.
      if (c[i][j] != -c[j][i]) {
        ADD_FAILURE() << "not antisymmetric at " << i << ", " << j;
        bad++;
      }
      for (size_t k = 0; k < n; k++)
        if (c[i][j] <= 0 && c[j][k] <= 0 && c[i][k] > 0) {
          ADD_FAILURE() << "not transitive at " << i << ", " << j << ", " << k;
          bad++;
          break;
        }
    }
}

// gtest builds a new fixture for each test, so rng restarts from 57 and the data of one test does
// not depend on which tests ran before it. Adding or removing a draw shifts all later values in
// the same test.
class Props : public ::testing::Test {
 protected:
  void SetUp() override { use_charset(MBS_CHARSET_GB18030); }
  testsupport::TestHost host;
  rt_env *env() { return host.env(); }
  std::mt19937_64 rng{57};
  static constexpr size_t kN = 48;
};

TEST_F(Props, Integers) {
  std::vector<sdint4> v;
  std::vector<sdint8> w;
  for (size_t i = 0; i < kN; i++) {
    // Every fifth value lies within 2 of INT32_MIN and the others in -10 to 10. Comparing by
    // subtraction would overflow on such a pair, for example INT32_MIN - 10, and could give the
    // wrong sign. The small range also makes duplicates certain among 48 values.
    v.push_back(i % 5 == 0 ? INT32_MIN + (sdint4)(i % 3) : (sdint4)(rng() % 21) - 10);
    // The same idea at the upper end: INT64_MAX minus -20 does not fit in 64 bits.
    w.push_back(i % 7 == 0 ? INT64_MAX - (sdint8)(i % 2) : (sdint8)(rng() % 41) - 20);
  }
  std::vector<dop_int> tv;
  std::vector<dop_int64> tw;
  for (auto x : v) tv.push_back(di(x));
  for (auto x : w) tw.push_back(di8(x));
  std::less<sdint4> lt;
  auto ref = [&](size_t i, size_t j) { return lt(v[i], v[j]) ? -1 : lt(v[j], v[i]) ? 1 : 0; };
  auto ref8 = [&](size_t i, size_t j) { return sgn((w[i] > w[j]) - (w[i] < w[j])); };
  check(
      "dta_cmp_int", kN, [&](size_t i, size_t j) { return dta_cmp_int(env(), &tv[i], &tv[j], 0); },
      ref);
  // The _ex form takes a typed value on the left and the bare value on the right, so the right
  // side is read from v rather than tv.
  check(
      "dta_cmp_int_ex", kN,
      [&](size_t i, size_t j) { return dta_cmp_int_ex(env(), &tv[i], &v[j], 0); }, ref);
  // The equality function works on bare bytes, and its last argument is the width of the value: 4
  // here and 8 for the 64-bit case below.
  check(
      "sort2_cmp_simple_int", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_int(env(), &v[i], &v[j], 0); }, ref,
      [&](size_t i, size_t j) { return sort2_equ_normal_cmp(env(), &v[i], &v[j], 4); });
  check(
      "dta_cmp_int64", kN,
      [&](size_t i, size_t j) { return dta_cmp_int64(env(), &tw[i], &tw[j], 0); }, ref8);
  check(
      "sort2_cmp_simple_int64", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_int64(env(), &w[i], &w[j], 0); }, ref8,
      [&](size_t i, size_t j) { return sort2_equ_normal_cmp(env(), &w[i], &w[j], 8); });
}

// PostgreSQL's dense ranks of the committed literals, with random doubles
// and NaNs of other bits ranked by the same rule.
TEST_F(Props, FloatsFollowPostgresFloat8Order) {
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/cmp/pg_float8_order.txt");
  ASSERT_TRUE(in.good());
  std::vector<double> v;
  std::vector<int> rank;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A data line holds a literal, a tab and its rank. Equal literals share a rank, so the sign of
    // a rank difference is 0 for them.
    auto tab = line.find('\t');
    v.push_back(std::strtod(line.substr(0, tab).c_str(), nullptr));
    rank.push_back(std::stoi(line.substr(tab + 1)));
  }
  // A fixed count makes the test fail if the file is cut short or grows without this line being
  // changed.
  ASSERT_EQ(v.size(), 20u);
  const size_t n_pg = v.size();
  // NaNs of other sign and payload rank as NaN; random numbers go between.
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  v.push_back(-qnan);
  v.push_back(std::copysign(std::nan("0x123"), -1.0));
  // The numbers are k * 2^e with k from -1000 to 1000 and e from -20 to 19, so they are exact,
  // cover both signs and mix magnitudes.
  for (int i = 0; i < 20; i++)
    v.push_back(std::ldexp((double)(rng() % 2001) - 1000, (int)(rng() % 40) - 20));
  // Two values from the file are ordered by their ranks. As soon as one is a generated value there
  // is no rank for it, so the rule is applied directly: NaNs tie with one another and sort above
  // every number, and numbers use < and >, under which -0.0 and 0.0 tie.
  auto ref = [&](size_t i, size_t j) {
    if (i < n_pg && j < n_pg) return sgn(rank[i] - rank[j]);
    bool ni = std::isnan(v[i]), nj = std::isnan(v[j]);
    if (ni || nj) return ni && nj ? 0 : ni ? 1 : -1;
    return sgn((v[i] > v[j]) - (v[i] < v[j]));
  };
  std::vector<dop_double> tv;
  for (double x : v) tv.push_back(dd(x));
  auto equ = sort2_equ_cmp_fun_cluster[NTYPE_DOUBLE];
  const size_t n = v.size();
  check(
      "dta_cmp_double", n,
      [&](size_t i, size_t j) { return dta_cmp_double(env(), &tv[i], &tv[j], 0); }, ref);
  // The descending comparator is negated and held to the ascending reference, so it must be the
  // exact mirror, with NaN first.
  check(
      "dta_cmp_double_desc", n,
      [&](size_t i, size_t j) { return -dta_cmp_double_desc(env(), &tv[i], &tv[j], 0); }, ref);
  check(
      "dta_cmp_double_ex", n,
      [&](size_t i, size_t j) { return dta_cmp_double_ex(env(), &tv[i], &v[j], 0); }, ref);
  check(
      "sort2_cmp_simple_double", n,
      [&](size_t i, size_t j) { return sort2_cmp_simple_double(env(), &v[i], &v[j], 0); }, ref,
      [&](size_t i, size_t j) { return equ(env(), &v[i], &v[j], 8); });
  check(
      "sort_cmp_double_simple", n,
      [&](size_t i, size_t j) { return sort_cmp_double_simple(env(), &v[i], &v[j], 0); }, ref);
  // REAL: the values that are floats exactly keep their order.
  std::vector<float> f;
  std::vector<size_t> idx;
  // A double is kept only if it survives the trip through float: 0.5 does, 0.1 does not. NaN needs
  // its own test because it never equals itself. The generated numbers all stay, as k needs at
  // most 10 bits. idx remembers the position in v, so that fref can reuse the double reference.
  for (size_t i = 0; i < n; i++)
    if (std::isnan(v[i]) || (double)(float)v[i] == v[i]) {
      f.push_back((float)v[i]);
      idx.push_back(i);
    }
  std::vector<dop_float> tf;
  for (float x : f) tf.push_back(df(x));
  auto fref = [&](size_t i, size_t j) { return ref(idx[i], idx[j]); };
  auto fequ = sort2_equ_cmp_fun_cluster[NTYPE_REAL];
  check(
      "dta_cmp_float", f.size(),
      [&](size_t i, size_t j) { return dta_cmp_float(env(), &tf[i], &tf[j], 0); }, fref);
  check(
      "sort2_cmp_simple_float", f.size(),
      [&](size_t i, size_t j) { return sort2_cmp_simple_float(env(), &f[i], &f[j], 0); }, fref,
      [&](size_t i, size_t j) { return fequ(env(), &f[i], &f[j], 4); });
}

// Strings over a small alphabet so that prefixes and ties are common.
// Padding off: bytewise the order of the texts without their blanks
// (std::lexicographical_compare over unsigned bytes); the blank forms then
// order equal texts by their blank count; 0x200 agrees with strcasecmp.
TEST_F(Props, StringsAndBinaries) {
  // The expected order below holds only with these modes at 0, so they must be set before the
  // first comparison.
  global_dta_var.blank_pad_mode = 0;
  global_dta_var.space_compare_mode = 0;
  // The tab lies below the blank, which tells padding from no padding: "a" sorts before "a\t" as a
  // prefix, but would sort after it if padded with a blank. The byte 0xE9 is negative where char
  // is signed, so it exposes a signed byte comparison.
  const char alpha[] = {'a', 'b', 'A', '\t', '\x7f', '\xe9', ' '};
  std::vector<std::string> s;
  std::vector<udint4> blanks;
  for (size_t i = 0; i < kN; i++) {
    std::string x;
    size_t len = rng() % (i % 9 == 0 ? 60 : 5);  // some past the inline 48
    for (size_t k = 0; k < len; k++) x += alpha[rng() % sizeof alpha];
    while (!x.empty() && x.back() == ' ') x.pop_back();
    // Trailing blanks were removed just above because Str and Cell carry them as a count beside
    // the text. The text may end up empty.
    s.push_back(x);
    blanks.push_back((udint4)(rng() % 3));
  }
  // Both vectors may move their elements while growing. The copy constructors of Str and Cell set
  // data anew, so that it points into the new object and not into the old one.
  std::vector<Str> tv;
  std::vector<Cell> cv;
  for (size_t i = 0; i < kN; i++) {
    tv.emplace_back(s[i], blanks[i]);
    cv.emplace_back(s[i], blanks[i]);
  }
  // Two one-way comparisons make a three-way answer. A proper prefix sorts first, and the blank
  // counts are ignored, so equal texts with 0 and 2 blanks must tie.
  auto lex = [&](size_t i, size_t j) {
    auto u = [](char c) { return (unsigned char)c; };
    bool a = std::lexicographical_compare(s[i].begin(), s[i].end(), s[j].begin(), s[j].end(),
                                          [&](char x, char y) { return u(x) < u(y); });
    bool b = std::lexicographical_compare(s[j].begin(), s[j].end(), s[i].begin(), s[i].end(),
                                          [&](char x, char y) { return u(x) < u(y); });
    return a ? -1 : b ? 1 : 0;
  };
  auto lex_blank = [&](size_t i, size_t j) {
    int c = lex(i, j);
    // The text decides first: "a" with 2 blanks sorts before "b" with none, but after "a" with 1.
    // Widening to long long keeps 0 - 1 negative, where unsigned arithmetic would wrap to a large
    // positive number.
    return c != 0 ? c : sgn((long long)blanks[i] - blanks[j]);
  };
  check(
      "dta_cmp_str 0x100", kN,
      [&](size_t i, size_t j) { return dta_cmp_str(env(), &tv[i].v, &tv[j].v, 0x100); }, lex);
  check(
      "dta_cmp_str_ex 0x100", kN,
      [&](size_t i, size_t j) { return dta_cmp_str_ex(env(), &tv[i].v, &cv[j].c, 0x100); }, lex);
  check(
      "bdta3_colstr_cmp 0x100", kN,
      [&](size_t i, size_t j) { return bdta3_colstr_cmp(env(), &cv[i].c, &cv[j].c, 0x100); }, lex);
  check(
      "sort2_cmp_simple_str", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_str(env(), &cv[i].c, &cv[j].c, 0x100); },
      lex, [&](size_t i, size_t j) { return sort2_equ_str_cmp(env(), &cv[i].c, &cv[j].c, 16); });
  check(
      "dta_cmp_str_with_blank 0x100", kN,
      [&](size_t i, size_t j) { return dta_cmp_str_with_blank(env(), &tv[i].v, &tv[j].v, 0x100); },
      lex_blank);
  check(
      "sort2_cmp_simple_str_with_blank", kN,
      [&](size_t i, size_t j) {
        return sort2_cmp_simple_str_with_blank(env(), &cv[i].c, &cv[j].c, 0x100);
      },
      lex_blank,
      [&](size_t i, size_t j) {
        return sort2_equ_str_cmp_with_blank(env(), &cv[i].c, &cv[j].c, 16);
      });
  // Case-insensitive on ASCII letters only.
  std::vector<std::string> t;
  std::vector<Str> tt;
  for (size_t i = 0; i < kN; i++) {
    std::string x;
    size_t len = rng() % 5;
    // Six letters and lengths of 0 to 4 give many pairs that differ only in case, such as "aB" and
    // "Ab", which must tie.
    for (size_t k = 0; k < len; k++) x += "aAbBzZ"[rng() % 6];
    t.push_back(x);
    tt.emplace_back(x);
  }
  check(
      "dta_cmp_str 0x200", kN,
      [&](size_t i, size_t j) { return dta_cmp_str(env(), &tt[i].v, &tt[j].v, 0x200); },
      [&](size_t i, size_t j) { return sgn(strcasecmp(t[i].c_str(), t[j].c_str())); });
  // Binaries: memcmp over the common bytes, then the shorter first.
  std::vector<std::string> b;
  std::vector<Str> tb;
  std::vector<Cell> cb;
  for (size_t i = 0; i < kN; i++) {
    std::string x;
    size_t len = rng() % 4;
    // Appending one char at a time keeps the zero bytes, which a C string would end at. Bytes 0x80
    // and 0xFF must sort above 0x01, so they need an unsigned comparison.
    for (size_t k = 0; k < len; k++) x += (char)"\x00\x01\x80\xff"[rng() % 4];
    b.push_back(x);
    tb.emplace_back(x);
    cb.emplace_back(x);
  }
  auto bref = [&](size_t i, size_t j) {
    size_t n = std::min(b[i].size(), b[j].size());
    // An empty value has no common bytes, so memcmp is skipped and the lengths decide: empty sorts
    // before a single zero byte.
    int c = n ? memcmp(b[i].data(), b[j].data(), n) : 0;
    return c != 0 ? sgn(c) : sgn((long long)b[i].size() - (long long)b[j].size());
  };
  check(
      "dta_cmp_bin", kN,
      [&](size_t i, size_t j) { return dta_cmp_bin(env(), &tb[i].v, &tb[j].v, 0); }, bref);
  check(
      "dta_cmp_bin_ex", kN,
      [&](size_t i, size_t j) { return dta_cmp_bin_ex(env(), &tb[i].v, &cb[j].c, 0); }, bref);
  check(
      "sort2_cmp_binary", kN,
      [&](size_t i, size_t j) { return sort2_cmp_binary(env(), &cb[i].c, &cb[j].c, 0); }, bref,
      [&](size_t i, size_t j) { return sort2_equ_binary_cmp(env(), &cb[i].c, &cb[j].c, 16); });
}

// Decimals k / 100 against the order of k; date-times against calendar
// tuples and UTC instants (std::chrono), zone-less values in time_zone.
TEST_F(Props, DecimalsAndDateTimes) {
  std::vector<long long> k;
  std::vector<dop_dec> d;
  for (size_t i = 0; i < kN; i++) {
    long long x = (long long)(rng() % 4001) - 2000;
    // The factor stretches every sixth value to as much as 13 digits, so that short and long
    // decimals meet in one set.
    if (i % 6 == 0) x *= 1000000007LL;
    k.push_back(x);
    char buf[64];
    // The sign is printed apart because integer division loses it for small values: -5 / 100 is 0,
    // yet the text must be "-0.05". The remainder is padded to two digits for the same reason, as
    // "0.5" would be ten times too large.
    snprintf(buf, sizeof buf, "%s%lld.%02lld", x < 0 ? "-" : "", std::llabs(x) / 100,
             std::llabs(x) % 100);
    d.push_back(ddec(buf));
  }
  auto kref = [&](size_t i, size_t j) { return sgn((k[i] > k[j]) - (k[i] < k[j])); };
  check(
      "dta_cmp_dec", kN, [&](size_t i, size_t j) { return dta_cmp_dec(env(), &d[i], &d[j], 0); },
      kref);
  check(
      "sort2_cmp_simple_dec", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_dec(env(), &d[i].v, &d[j].v, 0); }, kref,
      [&](size_t i, size_t j) { return sort2_equ_xdec_cmp(env(), &d[i].v, &d[j].v, 30); });

  // The zone is in minutes. Both possible values also occur among the explicit zones below, so a
  // zone-less value can tie with a zoned one.
  global_dta_var.time_zone = (sdint2)(rng() % 2 ? 480 : -300);
  std::vector<kxtime> t;
  for (size_t i = 0; i < kN; i++) {
    // Few values per field make ties and near misses common, and days 1 to 3 exist in every month.
    kxtime x = kt((sdint2)(1999 + rng() % 3), (udbyte)(1 + rng() % 2), (udbyte)(1 + rng() % 3),
                  (udbyte)(rng() % 3 * 8), (udbyte)(rng() % 2 * 30), (udbyte)(rng() % 2));
    sdint2 zones[] = {KXTIME_TZ_NONE, 0, 480, -300, 330};
    x.tz = zones[rng() % 5];
    t.push_back(x);
  }
  // The zone is left out, so values with equal fields but different zones must tie for the
  // comparators that use this reference.
  auto tuple_ref = [&](size_t i, size_t j) {
    auto a = std::make_tuple((int)t[i].year, (int)t[i].month, (int)t[i].day, (int)t[i].hour,
                             (int)t[i].minute, (int)t[i].second);
    auto b = std::make_tuple((int)t[j].year, (int)t[j].month, (int)t[j].day, (int)t[j].hour,
                             (int)t[j].minute, (int)t[j].second);
    return a < b ? -1 : b < a ? 1 : 0;
  };
  // Gives seconds since 1970 in UTC by taking the zone offset off the local minutes. For example,
  // 08:00 at zone 480 is 8 * 60 - 480 = 0 minutes into the day, the same instant as 00:00 at zone
  // 0.
  auto instant = [&](const kxtime &x) {
    using namespace std::chrono;
    sys_days dn = year{x.year} / month{x.month} / day{x.day};
    long long z = x.tz == KXTIME_TZ_NONE ? global_dta_var.time_zone : x.tz;
    return ((long long)dn.time_since_epoch().count() * 1440 + x.hour * 60 + x.minute - z) * 60 +
           x.second;
  };
  auto utc_ref = [&](size_t i, size_t j) {
    long long a = instant(t[i]), b = instant(t[j]);
    return sgn((a > b) - (a < b));
  };
  std::vector<dop_dt> tv;
  for (auto &x : t) tv.push_back(ddt(x));
  check(
      "dta_cmp_timestamp", kN,
      [&](size_t i, size_t j) { return dta_cmp_timestamp(env(), &tv[i], &tv[j], 0); }, tuple_ref);
  check(
      "sort2_cmp_simple_datetime", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_datetime(env(), &t[i], &t[j], 0); },
      tuple_ref,
      [&](size_t i, size_t j) { return sort2_equ_datetime_cmp(env(), &t[i], &t[j], 13); });
  // The same values as before now follow the instant, so a later clock time may sort first if its
  // zone lies further east.
  check(
      "dta_cmp_datetime_tz", kN,
      [&](size_t i, size_t j) { return dta_cmp_datetime_tz(env(), &tv[i], &tv[j], 0); }, utc_ref);
  check(
      "sort2_cmp_simple_datetime_tz", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_datetime_tz(env(), &t[i], &t[j], 0); },
      utc_ref);
  // Only the day counts here: two values of the same day tie whatever their time and zone.
  auto date_ref = [&](size_t i, size_t j) {
    auto a = std::make_tuple((int)t[i].year, (int)t[i].month, (int)t[i].day);
    auto b = std::make_tuple((int)t[j].year, (int)t[j].month, (int)t[j].day);
    return a < b ? -1 : b < a ? 1 : 0;
  };
  check(
      "sort2_cmp_simple_date", kN,
      [&](size_t i, size_t j) { return sort2_cmp_simple_date(env(), &t[i], &t[j], 0); }, date_ref,
      [&](size_t i, size_t j) { return sort2_equ_date_cmp(env(), &t[i], &t[j], 13); });
  // These ranges allow just 2 * 2 * 3 = 12 different row ids for 48 entries, so ties are certain
  // and each field gets to decide some pairs.
  std::vector<dop_rowid> r;
  for (size_t i = 0; i < kN; i++)
    r.push_back(dop_rowid{
        DOP_STATE_VALUE,
        {(udint2)(rng() % 2), (udint4)(rng() % 2), (sdint8)(rng() % 3)}});  // rows are 48-bit
  check(
      "dta_cmp_rowid", kN,
      [&](size_t i, size_t j) { return dta_cmp_rowid(env(), &r[i], &r[j], 0); },
      [&](size_t i, size_t j) {
        auto a = std::make_tuple(r[i].v.epno, r[i].v.hpno, r[i].v.row);
        auto b = std::make_tuple(r[j].v.epno, r[j].v.hpno, r[j].v.row);
        return a < b ? -1 : b < a ? 1 : 0;
      });
}

}  // namespace
