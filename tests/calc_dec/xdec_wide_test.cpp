// The word-wide routes of addition, subtraction, multiplication and division
// against the pair-by-pair routines they replace, on random operands: every
// digit count 1 .. 38 with mixed scales and signs, zero, runs of 99 and 00
// that carry and borrow across whole words, the weight edges, and records
// with stray bytes (which the wide reader hands back to the pair routines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "calc/xdec_impl.h"
#include "calc/xdec_wk.h"
#include "dec_support.h"

using namespace dec_test;

namespace {

typedef sdint4 (*binop)(const xdec *, const xdec *, xdec *);

sdint4 ref_add(const xdec *a, const xdec *b, xdec *o) { return xdec_impl::ref_add(a, b, 0, o); }
sdint4 ref_sub(const xdec *a, const xdec *b, xdec *o) { return xdec_impl::ref_add(a, b, 1, o); }

// The working form between a load and a store.
template <sdint4 (*F)(const xdec_wk *, const xdec_wk *, xdec_wk *)>
sdint4 wk_op(const xdec *a, const xdec *b, xdec *o) {
  xdec_wk x, y, r;
  xdec_wk_load(a, &x);
  xdec_wk_load(b, &y);
  sdint4 rc = F(&x, &y, &r);
  if (rc >= 0) xdec_wk_store(&r, o);
  return rc;
}

struct Op {
  const char *name;
  binop ours, ref;
} const kOps[] = {
    {"add", xdec_add, ref_add},
    {"sub", xdec_sub, ref_sub},
    {"mul", xdec_mul, xdec_impl::ref_mul},
    {"div", xdec_div, xdec_impl::ref_div},
    {"working add", wk_op<xdec_wk_add>, ref_add},
    {"working sub", wk_op<xdec_wk_sub>, ref_sub},
    {"working mul", wk_op<xdec_wk_mul>, xdec_impl::ref_mul},
    {"working div", wk_op<xdec_wk_div>, xdec_impl::ref_div},
};

// The result code and every field and stored byte of the result; an output
// that the routine leaves alone stays at its marker.
std::string outcome(binop f, const xdec &a, const xdec &b) {
  xdec out = D("-777");
  sdint4 rc = f(&a, &b, &out);
  std::string s = "rc " + std::to_string(rc) + " sign " + std::to_string(out.sign) + " nd " +
                  std::to_string(out.ndigits) + " rs " + std::to_string(out.rscale) + " w " +
                  std::to_string(out.weight) + " [" + rec(out) + "]";
  if (out.len < sizeof out.value) s += " end " + std::to_string(out.value[out.len]);
  return s;
}

// Digits with long runs of 9 and 0 as well as uniform ones.
std::string digits(std::mt19937_64 &rng, int n) {
  std::string s;
  int mode = (int)(rng() % 4);
  for (int i = 0; i < n; i++) {
    int d = (int)(rng() % 10);
    if (mode == 1 && rng() % 4) d = 9;
    if (mode == 2 && rng() % 4) d = 0;
    s += (char)('0' + d);
  }
  if (s[0] == '0') s[0] = (char)('1' + rng() % 9);
  return s;
}

// A decimal text of n significant digits, the point anywhere in or around
// them, sometimes with an exponent.
std::string text(std::mt19937_64 &rng, int n) {
  std::string d = digits(rng, n);
  int point = (int)(rng() % (n + 9)) - 4;  // digits before the point
  std::string s = rng() % 2 ? "-" : "";
  if (point <= 0)
    s += "0." + std::string(-point, '0') + d;
  else if (point >= n)
    s += d + std::string(point - n, '0');
  else
    s += d.substr(0, point) + "." + d.substr(point);
  if (rng() % 8 == 0) s += "E" + std::to_string((int)(rng() % 161) - 80);
  return s;
}

// A record straight from digit pairs: 1 .. 20 pairs, any weight of the range.
xdec record(std::mt19937_64 &rng) {
  xdec_impl::xmag m;
  m.n = 1 + (int)(rng() % 20);
  m.w = (int)(rng() % 127) - 64;
  for (int i = 0; i < m.n; i++) {
    int r = (int)(rng() % 8);
    m.d[i] = (unsigned char)(r == 0 ? 99 : r == 1 ? 0 : r == 2 ? 50 : rng() % 100);
  }
  if (m.d[0] == 0) m.d[0] = 1;
  if (m.d[m.n - 1] == 0) m.d[m.n - 1] = 7;
  xdec x;
  if (xdec_impl::pack((int)(rng() % 2), &m, &x)) x = xdec_zero;
  return x;
}

void compare(const xdec &a, const xdec &b, int c) {
  for (const Op &op : kOps)
    ASSERT_EQ(outcome(op.ours, a, b), outcome(op.ref, a, b))
        << op.name << " c=" << c << " a=[" << rec(a) << "] b=[" << rec(b) << "]";
}

class XdecWide : public ::testing::TestWithParam<int> {};

TEST_P(XdecWide, TextOperandsOfEveryDigitCount) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(42 + GetParam());
  for (int na = 1; na <= 38; na++)
    for (int nb = 1; nb <= 38; nb++)
      for (int k = 0; k < 6; k++) {
        xdec a = D(text(rng, na)), b = D(text(rng, nb));
        if (rng() % 16 == 0) (rng() % 2 ? a : b) = xdec_zero;
        compare(a, b, GetParam());
        if (HasFatalFailure()) return;
      }
}

TEST_P(XdecWide, RecordsOverTheWholeRange) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(7 + GetParam());
  for (int i = 0; i < 100000; i++) {
    xdec a = record(rng), b = record(rng);
    if (rng() % 2) {  // near weights, where the sums overlap
      xdec_impl::xmag m;
      int neg = xdec_impl::unpack(&b, &m);
      m.w = a.weight + (int)(rng() % 7) - 3;
      if (m.n && xdec_impl::pack(neg, &m, &b)) b = xdec_zero;
    }
    compare(a, b, GetParam());
    if (HasFatalFailure()) return;
  }
}

TEST_P(XdecWide, CarriesAcrossTheWholeString) {
  const char *v[] = {"9999999999999999999999999999999999999999",
                     "999999999999999999999999999999999999.9999",
                     "0.000000000000000000000000000000000000001",
                     "1",
                     "-1",
                     "0.01",
                     "100000000000000000000000000000000000000",
                     "5",
                     "0.5",
                     "49.99999999999999999999999999999999999995",
                     "99999999999999999999999999999999999999",
                     "1E-128",
                     "1E124",
                     "-9.9E122",
                     "3",
                     "7"};
  std::vector<xdec> x;  // read at 40 digits
  for (const char *t : v) x.push_back(D(t));
  CalcLen len(GetParam());
  for (const xdec &a : x)
    for (const xdec &b : x) {
      compare(a, b, GetParam());
      if (HasFatalFailure()) return;
    }
}

// Sums whose smaller operand falls partly below the stored routine's window:
// the digits cut off there must not move the half-up rounding of the 38
// kept, whether the kept part ends just under, at or over a half, and the
// rounding may carry into a new first digit.
TEST_P(XdecWide, SumsCutByTheWindow) {
  const char *big[] = {
      "12345678901234567890123456789012345678", "99999999999999999999999999999999999999",
      "-99999999999999999999999999999999999999", "1234567890123456789012345678901234567.8",
      "10000000000000000000000000000000000000"};
  const char *small[] = {"0.4999999999999999",  "0.5",  "0.5000000000000001",     "0.4",
                         "0.9999999999999999",  "0.01", "0.0099999999999999",     "-0.5",
                         "-0.4999999999999999", "4.5",  "0.049999999999999999999"};
  CalcLen len(GetParam());
  for (const char *a : big)
    for (const char *b : small) {
      compare(D(a), D(b), GetParam());
      compare(D(b), D(a), GetParam());
      if (HasFatalFailure()) return;
    }
}

TEST_P(XdecWide, StrayBytesTakeThePairRoute) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; i++) {
    xdec a = record(rng), b = record(rng);
    xdec &t = rng() % 2 ? a : b;
    int at = (int)(rng() % t.len);
    t.value[at] = (udbyte)rng();
    if (rng() % 4 == 0) t.len = (udbyte)(rng() % 22);
    compare(a, b, GetParam());
    if (HasFatalFailure()) return;
  }
}

// Chains kept in the working form round after every step as the stored
// routines do: the same codes and, stored at the end, the same records.
TEST_P(XdecWide, WorkingFormChains) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(5 + GetParam());
  for (int i = 0; i < 20000; i++) {
    xdec acc = D(text(rng, 1 + (int)(rng() % 38)));
    xdec_wk wacc;
    xdec_wk_load(&acc, &wacc);
    for (int step = 0; step < 8; step++) {
      xdec b = rng() % 4 ? D(text(rng, 1 + (int)(rng() % 38))) : record(rng);
      xdec_wk wb;
      xdec_wk_load(&b, &wb);
      int k = (int)(rng() % 4);
      xdec r = D("-777");
      xdec_wk wr;
      sdint4 rc = k == 0   ? xdec_add(&acc, &b, &r)
                  : k == 1 ? xdec_sub(&acc, &b, &r)
                  : k == 2 ? xdec_mul(&acc, &b, &r)
                           : xdec_div(&acc, &b, &r);
      sdint4 wrc = k == 0   ? xdec_wk_add(&wacc, &wb, &wr)
                   : k == 1 ? xdec_wk_sub(&wacc, &wb, &wr)
                   : k == 2 ? xdec_wk_mul(&wacc, &wb, &wr)
                            : xdec_wk_div(&wacc, &wb, &wr);
      ASSERT_EQ(wrc, rc) << "step " << step << " op " << k << " [" << rec(acc) << "] [" << rec(b)
                         << "]";
      if (rc < 0) break;
      acc = r;
      wacc = wr;
      xdec ws;
      xdec_wk_store(&wacc, &ws);
      ASSERT_EQ(rec(ws), rec(acc)) << "step " << step << " op " << k;
      ASSERT_EQ(ws.ndigits, acc.ndigits);
      ASSERT_EQ(ws.rscale, acc.rscale);
      ASSERT_EQ(ws.weight, acc.weight);
    }
  }
}

// Same-sign sums whose aligned operands span more than 38 digits are cut
// straight to 38: every width of the cut (the smaller operand's first digit
// from just under the larger's last to far below it), the digit that
// decides just under, at and over a half, a cut sum that reaches a new
// first digit before rounding, and one that reaches it by rounding.
TEST_P(XdecWide, SameSignSumsPastThirtyEightDigits) {
  const char *big[] = {"12345678901234567890123456789012345678",
                       "99999999999999999999999999999999999999",
                       "50000000000000000000000000000000000000", "1234567", "-9"};
  const char *small[] = {"5",
                         "4",
                         "49",
                         "50",
                         "51",
                         "66",
                         "95",
                         "9999999999",
                         "44999999999999999999",
                         "99999999999999999999999999999999999999",
                         "50000000000000000000000000000000000001",
                         "123456789012345678901234"};
  CalcLen len(GetParam());
  for (const char *a : big)
    for (const char *b : small)
      for (int shift = -4; shift <= 45; shift++) {
        // b's digits moved until its first digit lies shift places under
        // a's last (over it when negative), with a's sign.
        std::string t = std::string(a[0] == '-' ? "-" : "") + b + "E" +
                        std::to_string(-(shift + (int)strlen(b)));
        xdec x = D(a), y = D(t);
        compare(x, y, GetParam());
        compare(y, x, GetParam());
        if (HasFatalFailure()) return;
      }
}

// Sums and differences whose operands lie whole in a string of up to c - 2
// pairs are written with no cut or rounding. At and around that edge (strings
// of c - 3 to c + 1 pairs, either operand the higher) they must match the pair routine: carries
// into a new first pair, borrows that clear leading pairs, equal first weights (a result of zero,
// the second operand the larger), a carry past the top weight (overflow), negative records with and
// without their end byte.
TEST_P(XdecWide, ShortSumsAtTheWindowEdge) {
  const int c = GetParam();
  CalcLen len(c);
  auto pair = [](int pat, int i, int n, int seed) {
    switch (pat) {
      case 0:
        return 99;
      case 1:
        return i == 0 || i == n - 1 ? 1 : 0;
      case 2:
        return i == n - 1 ? 50 : 99;
      default:
        return 1 + (i * 37 + seed * 11) % 99;
    }
  };
  auto make = [&](int pat, int n, int w, int neg) {
    xdec_impl::xmag m;
    m.n = n;
    m.w = w;
    for (int i = 0; i < n; i++) m.d[i] = (unsigned char)pair(pat, i, n, n + w);
    xdec x;
    if (xdec_impl::pack(neg, &m, &x)) x = xdec_zero;
    return x;
  };
  for (int na = 1; na <= 20; na++)
    for (int nb = 1; nb <= 20; nb++)
      for (int k = 0; k <= 20; k++) {
        int span = std::max(na, k + nb);
        if (span < c - 3 || span > c + 1) continue;
        for (int pa = 0; pa < 4; pa++)
          for (int pb = 0; pb < 4; pb++)
            for (int wa : {2, 61, 62})
              for (int signs = 0; signs < 4; signs++) {
                if (wa != 2 && (pa | pb) != 0) continue;  // the top weights: carries only
                xdec a = make(pa, na, wa, signs & 1), b = make(pb, nb, wa - k, signs >> 1);
                for (int swap = 0; swap < 2; swap++) {
                  const xdec &x = swap ? b : a, &y = swap ? a : b;
                  ASSERT_EQ(outcome(xdec_add, x, y), outcome(ref_add, x, y))
                      << "add c=" << c << " a=[" << rec(x) << "] b=[" << rec(y) << "]";
                  ASSERT_EQ(outcome(xdec_sub, x, y), outcome(ref_sub, x, y))
                      << "sub c=" << c << " a=[" << rec(x) << "] b=[" << rec(y) << "]";
                }
              }
      }
}

// A result kept in the working form carries its digit count into the next
// operation, where it sets the width of the cut: results that gain a digit
// (carries, rounding up to a power of ten), lose digits (borrows,
// cancellation) or sit at 38 and 39 digits, each followed by a sum, a
// product and a quotient that have to be cut.
TEST_P(XdecWide, DigitCountsCarriedThroughChains) {
  const char *v[] = {"99",
                     "1",
                     "-1",
                     "0.01",
                     "9999999999999999999",
                     "-10000000000000000000",
                     "99999999999999999999999999999999999999",
                     "-99999999999999999999999999999999999999",
                     "0.5",
                     "49999999999999999999.5",
                     "5E37",
                     "1234567890123456789012345678901234567.8",
                     "0.0000000000000000000000000000000000001",
                     "3",
                     "4",
                     "25",
                     "9",
                     "3333333333333333333333333333333333334",
                     "9999999999999999999999999999999999999"};
  std::vector<xdec> x;
  for (const char *t : v) x.push_back(D(t));
  CalcLen len(GetParam());
  auto stored = [](int k, const xdec *a, const xdec *b, xdec *o) {
    return k == 0   ? xdec_add(a, b, o)
           : k == 1 ? xdec_sub(a, b, o)
           : k == 2 ? xdec_mul(a, b, o)
                    : xdec_div(a, b, o);
  };
  auto working = [](int k, const xdec_wk *a, const xdec_wk *b, xdec_wk *o) {
    return k == 0   ? xdec_wk_add(a, b, o)
           : k == 1 ? xdec_wk_sub(a, b, o)
           : k == 2 ? xdec_wk_mul(a, b, o)
                    : xdec_wk_div(a, b, o);
  };
  for (const xdec &a : x)
    for (const xdec &b : x)
      for (const xdec &c : x)
        for (int k1 = 0; k1 < 4; k1++)
          for (int k2 = 0; k2 < 4; k2++) {
            xdec r1, r2;
            xdec_wk wa, wb, wc, w1, w2;
            xdec_wk_load(&a, &wa);
            xdec_wk_load(&b, &wb);
            xdec_wk_load(&c, &wc);
            sdint4 rc = stored(k1, &a, &b, &r1);
            ASSERT_EQ(working(k1, &wa, &wb, &w1), rc) << "[" << rec(a) << "] [" << rec(b) << "]";
            if (rc < 0) continue;
            rc = stored(k2, &r1, &c, &r2);
            ASSERT_EQ(working(k2, &w1, &wc, &w2), rc)
                << k1 << " " << k2 << " [" << rec(a) << "] [" << rec(b) << "] [" << rec(c) << "]";
            if (rc < 0) continue;
            xdec ws;
            xdec_wk_store(&w2, &ws);
            ASSERT_EQ(rec(ws), rec(r2))
                << k1 << " " << k2 << " [" << rec(a) << "] [" << rec(b) << "] [" << rec(c) << "]";
          }
}

// Products cut by 10^k: at each width where the cut changes its route (k 1,
// 2; 18, 19, 20, where the dividend's shift turns from left to right; 27,
// 28, past which 5^k no longer fits a word; 37, 38), the part cut off at
// half of 10^k, one under and one over it, 1 and 10^k - 1, and a quotient
// of 38 nines that the rounding carries into a 39th digit; products of
// exactly 38 and 39 digits and 2^128 on either side. Each pair with every
// sign and scaled, so that the products' exponents differ.
TEST_P(XdecWide, ProductsCutAtEveryRoute) {
  // a x b has 38 + k digits; the comment gives k and the part cut off.
  const char *pairs[][2] = {
      {"2172197945885", "47240786286699986945922203"},                              // 1 half
      {"36", "3373883877146821279659319861895598799"},                              // 1 half-1
      {"74", "1527323983276855526970336345730122959"},                              // 1 half+1
      {"51", "2095876273084159587843117033087412271"},                              // 1 1
      {"17", "8572460565859105068161983864085246467"},                              // 1 M-1
      {"58823529411764705882352941176470588235", "17"},                             // 1 carry
      {"5649923134075", "645080930495581510035424494"},                             // 2 half
      {"59", "87619315340707578465413434674145268811"},                             // 2 half-1
      {"5419", "186399789948289840562719343383577129"},                             // 2 half+1
      {"1123", "960181769510241574096608090661929487"},                             // 2 1
      {"73", "85821847876480550838589231847240861963"},                             // 2 M-1
      {"81300813008130081300813008130081300813", "123"},                            // 2 carry
      {"1948723586147308349609375", "6332945392716686065681123115008"},             // 18 half
      {"1465976288075430689", "9712077551406115147538383097923925791"},             // 18 half-1
      {"2616177138396154379", "5191002894876525519043849356378829219"},             // 18 half+1
      {"515693418814241999", "21963575345326200928821448058621757999"},             // 18 1
      {"110519802292842220541", "91094211457512891859535695153632939"},             // 18 M-1
      {"26670990479980359904187931235582593658", "3749392062325599781"},            // 18 carry
      {"13515038821659088134765625", "9397473611008830716090615857152"},            // 19 half
      {"1422025770646731478993", "70585536171038986492875496301928143"},            // 19 half-1
      {"7080551011470626243", "30400544867637777290199757079648144107"},            // 19 half+1
      {"9516605859126070539", "86962647886339915146455061655435613859"},            // 19 1
      {"413115883670622858193", "245485956869311296327909987993268943"},            // 19 M-1
      {"21315959454790672171075003315591295562", "46913206141197374481"},           // 19 carry
      {"4336353580570220947265625", "2080139281629802512407260109996032"},          // 20 half
      {"4772082102682554688771", "213106222251307148682740338242998869"},           // 20 half-1
      {"46566273091794215981", "47038622921205102330504490131829312421"},           // 20 half+1
      {"117541897599518766053", "29171093351611647351148364666278580717"},          // 20 1
      {"19116837776661821928467", "52492543221356032746168618629876197"},           // 20 M-1
      {"73365452157166768464307824425076397008", "136303937425173235843"},          // 20 carry
      {"260071904741227626800537109375", "327319260163141258861557488910598144"},   // 27 half
      {"1533045687385796198674558267", "7883785937891464045905128357781904397"},    // 27 half-1
      {"1098301620120332922459380183", "10232419700048735560560091854097295847"},   // 27 half+1
      {"20525404720463143055829925727", "503795894283299882377996847865109663"},    // 27 1
      {"161298119983399582661853383567", "62205486989419846714541638777982097"},    // 27 M-1
      {"97235564697623391331318944636244273861", "1028430289997011518794018679"},   // 27 carry
      {"11372518722601234912872314453125", "10069038933012170545596212336132096"},  // 28 half
      {"8903803401191086190247682539", "88954121255671310511560988720980558141"},   // 28 half-1
      {"13256786498835547676879798441", "26405451585150511057264773501305611161"},  // 28 half+1
      {"2488590112331739693224450303", "60008478654423855250222809111773619967"},   // 28 1
      {"2572938487492531359945857853", "40244127508700217344789314376699669483"},   // 28 M-1
      {"95551210654456368517207460717013193867", "10465592148448215026731550731"},  // 28 carry
      {"12781759558201883919537067413330078125",
       "46081513212991692232864900430363099136"},  // 37 half
      {"2108859777179466309114461951733983343",
       "58849181042178724078298787479724263793"},  // 37 half-1
      {"26807479510542662412341999501377450883",
       "4473477099841933805584141022181749547"},  // 37 half+1
      {"16777116419510448061462764741498037783", "9679105536083533611836000801055617447"},  // 37 1
      {"11643740058287039270739417666745851011",
       "9865892028558508745734956184268221909"},  // 37 M-1
      {"24482031627595062218029972260667789568",
       "40846283315509006635431733619077742209"},  // 37 carry
      {"66562686452743946574628353118896484375",
       "23914769787540688925249400482155200512"},  // 38 half
      {"97412076168112546718209740450816119953",
       "58202580884713766470870165486231786383"},  // 38 half-1
      {"93857679796985633578882761351618209543",
       "54754712188714749604546352430199412407"},  // 38 half+1
      {"49066896109565089333197404726884789461", "24472814085914390121384214141536726141"},  // 38 1
      {"76843362923280747208724859922972899457",
       "45148804574746808511471457770909153407"},        // 38 M-1
      {"3", "33333333333333333333333333333333333333"},   // 38 digits
      {"18446744073709551615", "18446744073709551617"},  // 2^128 - 1
      {"18446744073709551616", "18446744073709551616"},  // 2^128
  };
  CalcLen len(GetParam());
  for (const auto &p : pairs)
    for (int sa = 0; sa < 2; sa++)
      for (int sb = 0; sb < 2; sb++)
        for (const char *scale : {"", "E-40", "E17"}) {
          xdec a = D(std::string(sa ? "-" : "") + p[0] + scale);
          xdec b = D(std::string(sb ? "-" : "") + p[1]);
          compare(a, b, GetParam());
          compare(b, a, GetParam());
          if (HasFatalFailure()) return;
        }
}

// Quotients at the edges of the working form's division: exact and
// repeating ones, the 39th digit exactly at a half (which only a divisor of
// 2 can leave with operands of 38 digits) and the remainder one under and
// one over it for divisors of one word, of just over one word and of two
// words, quotient words whose first estimate is two over, divisors of 1, of 2^64 - 1 and 2^64 and
// larger than the dividend, zero on either side. Each with every sign, both ways round, and scaled
// to the ends of the range, where quotients leave it.
TEST_P(XdecWide, QuotientsAtEveryEdge) {
  const char *pairs[][2] = {
      {"1", "4"},                                                          // exact, fewer digits
      {"6", "3"},                                                          // exact integer
      {"123456789012345678901234567890", "5"},                             // exact, 30 digits
      {"1", "3"},                                                          // repeating, rounds down
      {"2", "3"},                                                          // repeating, rounds up
      {"1", "7"},                                                          // repeating
      {"98765432109876543210987654321098765433", "2"},                     // at half
      {"30000000000000000000000000000000000001", "2"},                     // at half
      {"32190288767206698995133172197981096652", "12345678901234567"},     // half-1
      {"90656030174824125402144929067624685283", "12345678901234567"},     // half+1
      {"34225819501700060390346349434463594964", "18446744073709551617"},  // half-1
      {"83034722763890128487111086107427269550", "18446744073709551617"},  // half+1
      {"59376573583192117084543513060661206500",
       "98765432109876543210987654321098765431"},  // half-1, two words
      {"39388858526684426126444141260437558931",
       "98765432109876543210987654321098765431"},                // half+1, two words
      {"6700308161156", "10410702932722909929437"},              // two-word estimate two over
      {"6300128116806", "50355197134251797021530760511496548"},  // the same
      {"12345678901234567890", "1"},
      {"7", "98765432109876543210987654321098765431"},
      {"1", "99999999999999999999999999999999999999"},
      {"99999999999999999999999999999999999999", "18446744073709551615"},
      {"99999999999999999999999999999999999999", "18446744073709551616"},
      {"1", "18446744073709551616"},
      {"0", "7"},
      {"0", "0"},
  };
  CalcLen len(GetParam());
  for (const auto &p : pairs)
    for (int sa = 0; sa < 2; sa++)
      for (int sb = 0; sb < 2; sb++)
        for (const char *scale : {"", "E-40", "E17", "E-88", "E85"})
          for (const char *bscale : {"", "E-88", "E85"}) {
            xdec a = D(std::string(sa ? "-" : "") + p[0] + scale);
            xdec b = D(std::string(sb ? "-" : "") + p[1] + bscale);
            compare(a, b, GetParam());
            compare(b, a, GetParam());
            if (HasFatalFailure()) return;
          }
}

// xdec_div takes the operands' binary coefficients at both working lengths
// (20 pairs rounded at the 21st at length 21); the limb route it replaces
// gives every result, code and byte. Random digit counts, points and signs,
// divisors near powers of ten and of two, and quotients of the form q + 1/2
// their last kept digit, which decide the rounding.
TEST_P(XdecWide, QuotientsMatchTheLimbRoute) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(99 + GetParam());
  auto same = [&](const xdec &a, const xdec &b) {
    std::string ours = outcome(xdec_div, a, b), limb = outcome(xdec_impl::fast_div, a, b);
    EXPECT_EQ(ours, limb) << "a=[" << rec(a) << "] b=[" << rec(b) << "]";
    return ours == limb;
  };
  for (int i = 0; i < 200000; i++) {
    xdec a = D(text(rng, 1 + (int)(rng() % 38))), b = D(text(rng, 1 + (int)(rng() % 38)));
    if (!same(a, b)) return;
  }
  // 1 / (2^(m + 1) 10^-m) is 5^m / 2 exactly: a last digit 5 right after
  // the 36 to 43 digits of 5^m / 2, on the rounding digit at some scale of
  // the dividend; a divisor one unit off puts the quotient either side.
  for (int m = 50; m <= 61; m++)
    for (int off = -1; off <= 1; off++)
      for (const char *a : {"1", "10", "-1", "1E-30", "10E21"}) {
        std::string b = std::to_string((1ULL << (m + 1)) + off) + "E-" + std::to_string(m);
        if (!same(D(a), D(b))) return;
      }
}

// xdec_mul likewise (at length 21 the exact product cut to 20 pairs): random
// operands, and products 5^m b with b odd, whose last digit 5 falls on the
// rounding digit at some digit count and scale.
TEST_P(XdecWide, ProductsMatchTheLimbRoute) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(17 + GetParam());
  auto same = [&](const xdec &a, const xdec &b) {
    std::string ours = outcome(xdec_mul, a, b), limb = outcome(xdec_impl::fast_mul, a, b);
    EXPECT_EQ(ours, limb) << "a=[" << rec(a) << "] b=[" << rec(b) << "]";
    return ours == limb;
  };
  for (int i = 0; i < 200000; i++) {
    xdec a = D(text(rng, 1 + (int)(rng() % 38))), b = D(text(rng, 1 + (int)(rng() % 38)));
    if (!same(a, b)) return;
  }
  xdec five = D("5");
  for (int m = 20; m <= 54; m++) {
    xdec p = D("1"), t;
    for (int i = 0; i < m; i++) {
      ASSERT_EQ(xdec_mul(&p, &five, &t), 0);
      p = t;
    }
    for (int k = 0; k < 40; k++) {
      std::string d = digits(rng, 38 - (int)(rng() % 24));
      d.back() = (char)('1' + 2 * (rng() % 5));  // odd
      for (const char *scale : {"", "E1", "E-7"}) {
        xdec b = D(d + scale);
        if (!same(p, b) || !same(b, p)) return;
      }
    }
  }
}

// Sums, differences and products of the exported calls against the pair
// routines on the shapes the word reader and writer see most and their edges:
// 18, 19, 36 .. 40 digits, an operand next to the other (borrows to zero and
// to a few last digits), runs of 9 that carry through every pair, results
// rounded at the working length, both signs, negative zeros and records with
// a stray byte or length.
TEST_P(XdecWide, SumsAndProductsMatchThePairRoutes) {
  CalcLen len(GetParam());
  std::mt19937_64 rng(23 + GetParam());
  const int counts[] = {1, 2, 17, 18, 19, 20, 35, 36, 37, 38, 39, 40};
  auto operand = [&](int n) {
    std::string d =
        digits(rng, std::min(n, GetParam() == 20 ? 38 : 40));  // what the text reader takes
    n = (int)d.size();
    int point = (int)(rng() % (n + 3));  // digits before the point
    std::string t = rng() % 2 ? "-" : "";
    t += point == 0 ? "0." + d : point >= n ? d : d.substr(0, point) + "." + d.substr(point);
    return D(t);
  };
  xdec neg_zero = xdec_zero;  // a negative sign byte and one pair of zero
  neg_zero.len = 3;
  neg_zero.value[0] = 62;
  neg_zero.value[1] = 101;
  neg_zero.value[2] = 102;
  for (int i = 0; i < 200000; i++) {
    int na = rng() % 2 ? counts[rng() % 12] : 1 + (int)(rng() % 40);
    int nb = rng() % 2 ? counts[rng() % 12] : 1 + (int)(rng() % 40);
    xdec a = operand(na), b = operand(nb);
    switch (rng() % 8) {
      case 0:  // the same magnitude, either sign: zero or a doubled value
        b = a;
        if (rng() % 2) xdec_impl::ref_add(&xdec_zero, &a, 1, &b);
        break;
      case 1: {  // a few units of the last place apart
        xdec u;
        xdec_impl::xmag m;
        xdec_impl::unpack(&a, &m);
        if (m.n == 0) break;
        m.w = m.w - m.n + 1;
        m.n = 1;
        m.d[0] = (unsigned char)(1 + rng() % 99);
        if (xdec_impl::pack((int)(rng() % 2), &m, &u) == 0 && xdec_add(&a, &u, &b) < 0) b = a;
        break;
      }
      case 2:
        (rng() % 2 ? a : b) = rng() % 2 ? neg_zero : D("-0");
        break;
      case 3: {  // a stray byte or length, or an unnormalised end, in either operand
        xdec &t = rng() % 2 ? a : b;
        int r = (int)(rng() % 4);
        if (r == 0)
          t.len = (udbyte)(rng() % 23);
        else if (r == 1 && t.len > 1)  // a last pair of zero
          t.value[t.len - 1] = t.value[0] < 0x80 ? 101 : 1;
        else
          t.value[rng() % (t.len ? t.len : 1)] = (udbyte)rng();
        break;
      }
      default:
        break;
    }
    for (const Op &op : {kOps[0], kOps[1], kOps[2]}) {
      ASSERT_EQ(outcome(op.ours, a, b), outcome(op.ref, a, b))
          << op.name << " c=" << GetParam() << " a=[" << rec(a) << "] b=[" << rec(b) << "]";
      ASSERT_EQ(outcome(op.ours, b, a), outcome(op.ref, b, a))
          << op.name << " c=" << GetParam() << " a=[" << rec(b) << "] b=[" << rec(a) << "]";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WorkingLengths, XdecWide, ::testing::Values(20, 21));

}  // namespace
