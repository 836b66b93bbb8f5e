// Value comparators: state order, NaN and signed zeros, binaries, the tail
// rule, zones, rowids, LOBs and JSON through the hooks, lookups, fractions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bdta/dta_cmp_val.h"
#include "cmp_fixture.h"
#include "cmp_ref_types.h"
#include "dta/ntype.h"

using namespace cmpt;

namespace {

// Checks the comparators for values that carry a state beside their payload, the lookups that hand
// them out, and the functions that place a value as a fraction of a range. Many tests run a table
// of operand pairs through several variants at once: plain, descending, state-ignoring, and the
// _ex forms, whose right operand is a raw cell without a state. Modes live in the shared
// global_dta_var, so table rows that depend on one set it before comparing. LobCmp adds hooks that
// record their calls in globals and a context on env()->host2; taking away either one makes the
// byte order answer instead.
class ValueCmp : public ::testing::Test {
 protected:
  void SetUp() override { use_charset(MBS_CHARSET_GB18030); }
  testsupport::TestHost host;
  rt_env *env() { return host.env(); }
};

TEST_F(ValueCmp, StatesOrderBeforeValuesInEveryNullAwareKind) {
  // The order is null, then low mark, then value, and the two null states count as equal to each
  // other.
  const udint4 kNull = DOP_STATE_NULL, kNull8 = DOP_STATE_NULL2, kMark = DOP_STATE_LOW_MARK,
               kVal = DOP_STATE_VALUE;
  struct {
    udint4 l, r;
    sdint4 want;
  } cases[] = {{kNull, kNull, 0}, {kNull, kNull8, 0}, {kNull, kMark, -1},
               {kMark, kNull, 1}, {kMark, kMark, 0},  {kMark, kVal, -1},
               {kVal, kMark, 1},  {kNull8, kVal, -1}, {kVal, kNull, 1}};
  for (auto &c : cases) {
    // The payloads would order the other way: the states decide first.
    dop_int a = di(9, c.l), b = di(1, c.r);
    EXPECT_EQ(dta_cmp_int(env(), &a, &b, 0), c.want) << c.l << " " << c.r;
    // The same result is expected as for the ascending form: a descending comparator reverses
    // values but not states. This differs from sort2_row_cmp, where a descending key moves nulls
    // to the other end.
    EXPECT_EQ(dta_cmp_int_desc(env(), &a, &b, 0), c.want) << c.l << " " << c.r;
    dop_double x = dd(9, c.l), y = dd(1, c.r);
    EXPECT_EQ(dta_cmp_double_desc(env(), &x, &y, 0), c.want);
    Str s("b", 0, c.l), t("a", 0, c.r);
    EXPECT_EQ(dta_cmp_str(env(), &s.v, &t.v, 0), c.want);
    EXPECT_EQ(dta_cmp_str_desc(env(), &s.v, &t.v, 0), c.want);
    EXPECT_EQ(dta_cmp_bin_desc(env(), &s.v, &t.v, 0), c.want);
    EXPECT_EQ(dta_cmp_clob(env(), &s.v, &t.v, 0), c.want);
    EXPECT_EQ(dta_cmp_jsonb(env(), &s.v, &t.v, 0), c.want);
    dop_dt d1 = ddt(kt(2001, 1, 1), c.l), d2 = ddt(kt(2000, 1, 1), c.r);
    EXPECT_EQ(dta_cmp_timestamp_desc(env(), &d1, &d2, 0), c.want);
  }
  // With two real values the payload decides, and here the descending form does reverse the sign.
  dop_int a = di(9), b = di(1);
  EXPECT_EQ(dta_cmp_int(env(), &a, &b, 0), 1);
  EXPECT_EQ(dta_cmp_int_desc(env(), &a, &b, 0), -1);
}

// NaN equals NaN and sorts above every number; -0.0 equals 0.0; the
// descending forms negate. Every float member, typed and raw.
TEST_F(ValueCmp, NanAboveEveryNumberAndSignedZerosEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1e30 serves as the large number because these pairs are also narrowed to float below; it still
  // fits there, so it stays finite and below infinity.
  struct {
    double l, r;
    sdint4 want;
  } cases[] = {{nan, nan, 0},    {nan, 1e30, 1}, {1e30, nan, -1}, {nan, inf, 1},
               {-nan, 1.0, 1},   {-nan, nan, 0}, {-0.0, 0.0, 0},  {0.0, -0.0, 0},
               {-1.0, -0.0, -1}, {inf, 1e30, 1}, {2.0, 1.0, 1}};
  for (auto &c : cases) {
    dop_double a = dd(c.l), b = dd(c.r);
    dop_float fa = df((float)c.l), fb = df((float)c.r);
    float rawf = (float)c.r;
    EXPECT_EQ(dta_cmp_double(env(), &a, &b, 0), c.want) << c.l << " " << c.r;
    EXPECT_EQ(dta_cmp_double_without_nullflag(env(), &a, &b, 0), c.want);
    // The _ex form takes the bare double on the right, with no state around it.
    EXPECT_EQ(dta_cmp_double_ex(env(), &a, &c.r, 0), c.want);
    // Negating also moves NaN: it sorts above numbers ascending and therefore comes first
    // descending.
    EXPECT_EQ(dta_cmp_double_desc(env(), &a, &b, 0), -c.want);
    EXPECT_EQ(dta_cmp_double_desc_without_nullflag(env(), &a, &b, 0), -c.want);
    EXPECT_EQ(dta_cmp_float(env(), &fa, &fb, 0), c.want);
    EXPECT_EQ(dta_cmp_float_ex(env(), &fa, &rawf, 0), c.want);
    EXPECT_EQ(dta_cmp_float_desc(env(), &fa, &fb, 0), -c.want);
    EXPECT_EQ(dta_cmp_float_desc_without_nullflag(env(), &fa, &fb, 0), -c.want);
  }
}

TEST_F(ValueCmp, BinaryRuleAndCompatibleModeThree) {
  // Operands with zero bytes are built with explicit lengths, since a plain literal would stop at
  // the first zero. In mode 3 trailing zeros are disregarded, so 01 00 00 equals 01, but an empty
  // operand still sorts below one that holds only zeros.
  struct {
    sdint4 mode;
    std::string l, r;
    sdint4 want;
  } cases[] = {
      {3, std::string("\x01\x00\x00", 3), "\x01", 0},
      {3, std::string("\x00\x00", 2), std::string("\x00", 1), 0},
      {3, std::string("\x00\x00", 2), "", 1},  // the empty test comes first
      {3, "", std::string("\x00", 1), -1},
      {0, std::string("\x01\x00\x00", 3), "\x01", 1},
      {0, "\x80", "\x7f", 1},  // unsigned bytes
      {0, "ab", "abc", -1},
      {0, "", "", 0},
  };
  for (auto &c : cases) {
    // Set for each row, because the mode stays in force until it is overwritten.
    global_dta_var.compatible_mode = c.mode;
    Str a(c.l), b(c.r);
    Cell cb(c.r);
    EXPECT_EQ(dta_cmp_bin(env(), &a.v, &b.v, 0), c.want) << c.mode;
    EXPECT_EQ(dta_cmp_bin_without_nullflag(env(), &a.v, &b.v, 0), c.want);
    EXPECT_EQ(dta_cmp_bin_ex(env(), &a.v, &cb.c, 0), c.want);
    EXPECT_EQ(dta_cmp_bin_desc(env(), &a.v, &b.v, 0), -c.want);
  }
}

// The tail rule with and without blank padding; lengths exclude blanks.
TEST_F(ValueCmp, TailRuleWithAndWithoutBlankPadding) {
  // lb and rb are blank counts kept outside the text. With either mode on, "ab" with one blank
  // against "ab\tx" compares blank (0x20) with tab (0x09) and gives 1; with both off, the shorter
  // text sorts first whatever its count. A count of 0 gives nothing to pad with, so that row is -1
  // even in pad mode. The last row shows that a counted blank is not the same as a blank stored in
  // the text.
  struct {
    sdint4 pad, space;
    const char *l;
    udint4 lb;
    const char *r;
    udint4 rb;
    sdint4 want;
  } cases[] = {
      {0, 0, "ab", 0, "ab\tx", 0, -1}, {0, 0, "ab", 3, "ab\tx", 0, -1},
      {1, 0, "ab", 2, "ab c", 0, -1},  {1, 0, "ab", 1, "ab\tx", 0, 1},
      {1, 0, "ab", 0, "ab\tx", 0, -1}, {0, 1, "ab", 1, "ab\tx", 0, 1},
      {1, 0, "ab\tx", 0, "ab", 1, -1}, {1, 0, "ab", 1, "ab ", 0, -1},
  };
  for (auto &c : cases) {
    global_dta_var.blank_pad_mode = c.pad;
    global_dta_var.space_compare_mode = c.space;
    Str a(c.l, c.lb), b(c.r, c.rb);
    Cell cb(c.r, c.rb);
    SCOPED_TRACE(std::string(c.l) + "|" + c.r);
    EXPECT_EQ(dta_cmp_str(env(), &a.v, &b.v, 0), c.want);
    EXPECT_EQ(dta_cmp_str_without_nullflag(env(), &a.v, &b.v, 0), c.want);
    EXPECT_EQ(dta_cmp_str_ex(env(), &a.v, &cb.c, 0), c.want);
    // The blank-aware form agrees here because the texts already differ; the blank count only
    // breaks ties.
    EXPECT_EQ(dta_cmp_str_with_blank(env(), &a.v, &b.v, 0), c.want);
    EXPECT_EQ(dta_cmp_str_desc(env(), &a.v, &b.v, 0), -c.want);
  }
}

TEST_F(ValueCmp, BlankFormsOrderByTheBlankCount) {
  // Equal text with 1 and 2 trailing blanks: the plain forms return 0 and leave a flag bit in env
  // as the only trace of the difference, while the blank forms return the order of the counts.
  Str one("ab", 1), two("ab", 2);
  Cell ctwo("ab", 2);
  EXPECT_EQ(dta_cmp_str(env(), &one.v, &two.v, 0), 0);
  EXPECT_NE(env()->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF, 0u);  // nstr_cmp marks it
  EXPECT_EQ(dta_cmp_str_ex(env(), &one.v, &ctwo.c, 0), 0);
  EXPECT_EQ(dta_cmp_str_with_blank(env(), &one.v, &two.v, 0), -1);
  EXPECT_EQ(dta_cmp_str_with_blank_without_nullflag(env(), &two.v, &one.v, 0), 1);
  EXPECT_EQ(dta_cmp_str_ex_with_blank(env(), &one.v, &ctwo.c, 0), -1);
  EXPECT_EQ(dta_cmp_str_desc_with_blank(env(), &one.v, &two.v, 0), 1);
}

TEST_F(ValueCmp, CaseInsensitiveFlagOnAscii) {
  // With flag 0x200 case is folded: "HeLLo" equals "hello" and sorts before "help", since 'l' <
  // 'p' at the fourth letter. Flag 0x100 does not fold.
  Str a("HeLLo"), b("hello"), c("help");
  EXPECT_EQ(dta_cmp_str(env(), &a.v, &b.v, 0x200), 0);
  EXPECT_EQ(dta_cmp_str(env(), &a.v, &c.v, 0x200), -1);
  EXPECT_EQ(dta_cmp_str(env(), &a.v, &b.v, 0x100), -1);  // 'H' < 'h' bytewise
}

// The zone rule: a value without a zone takes time_zone (F18), here 480
// as the +08:00 cases assume and 0, the library's default.
TEST_F(ValueCmp, ZonelessValuesTakeTheLibraryZone) {
  dop_dt none = ddt(kt(2000, 1, 1, 10, 0, 0));
  // 10:00 at +480 minutes is 02:00 at zone 0, so this value and utc2 are the same instant and tie
  // under either library zone.
  dop_dt plus8 = ddt(kt(2000, 1, 1, 10, 0, 0, 480));
  dop_dt utc2 = ddt(kt(2000, 1, 1, 2, 0, 0, 0));
  global_dta_var.time_zone = 480;
  EXPECT_EQ(dta_cmp_time_tz(env(), &none, &plus8, 0), 0);
  EXPECT_EQ(dta_cmp_time_tz(env(), &utc2, &plus8, 0), 0);
  EXPECT_EQ(dta_cmp_time_tz_ex(env(), &none, &plus8.v, 0), 0);
  EXPECT_EQ(dta_cmp_datetime_tz(env(), &none, &utc2, 0), 0);
  // Changing the library zone moves only the zoneless value: it now means 10:00 at zone 0, eight
  // hours after the other two.
  global_dta_var.time_zone = 0;
  EXPECT_EQ(dta_cmp_time_tz(env(), &none, &utc2, 0), 1);  // 10:00Z after 02:00Z
  EXPECT_EQ(dta_cmp_time_tz(env(), &none, &plus8, 0), 1);
  EXPECT_EQ(dta_cmp_datetime_tz(env(), &none, &plus8, 0), 1);
  EXPECT_EQ(dta_cmp_datetime_tz_desc(env(), &none, &plus8, 0), -1);
  dop_dt none2 = ddt(kt(2000, 1, 1, 2, 0, 0));
  EXPECT_EQ(dta_cmp_datetime_tz(env(), &none2, &utc2, 0), 0);
  // TIMESTAMP ignores zones; DATE only the date; TIME only the time.
  EXPECT_EQ(dta_cmp_timestamp(env(), &none, &plus8, 0), 0);
  // One pair gives opposite signs: the 1st is before the 2nd by date, but 23:00 is after 01:00 by
  // time.
  dop_dt d1 = ddt(kt(2000, 1, 1, 23)), d2 = ddt(kt(2000, 1, 2, 1));
  EXPECT_EQ(dta_cmp_date(env(), &d1, &d2, 0), -1);
  EXPECT_EQ(dta_cmp_time(env(), &d1, &d2, 0), 1);
}

TEST_F(ValueCmp, RealRowidIgnoresSiteAndPage) {
  // The full compare is decided by the first field, 1 against 2. The real-rowid compare looks only
  // at the last one, so a and b tie at 100, and c is lower with 99 despite its larger leading
  // fields.
  dop_rowid a{DOP_STATE_VALUE, {1, 7, 100}}, b{DOP_STATE_VALUE, {2, 7, 100}};
  dop_rowid c{DOP_STATE_VALUE, {9, 9, 99}};
  EXPECT_EQ(dta_cmp_real_rowid(env(), &a, &b, 0), 0);
  EXPECT_EQ(dta_cmp_rowid(env(), &a, &b, 0), -1);
  EXPECT_EQ(dta_cmp_real_rowid(env(), &a, &c, 0), 1);
  EXPECT_EQ(dta_cmp_real_rowid_desc(env(), &a, &c, 0), -1);
  EXPECT_EQ(dta_cmp_rowid_ex(env(), &a, &b.v, 0), -1);
}

TEST_F(ValueCmp, DecimalsAndIntervals) {
  // The same number written with a different scale, 10 and 10.000, must tie.
  dop_dec a = ddec("-2.5"), b = ddec("10"), c = ddec("10.000");
  EXPECT_EQ(dta_cmp_dec(env(), &a, &b, 0), -1);
  EXPECT_EQ(dta_cmp_dec(env(), &b, &c, 0), 0);
  EXPECT_EQ(dta_cmp_dec_desc(env(), &a, &b, 0), 1);
  EXPECT_EQ(dta_cmp_dec_ex(env(), &b, &a.v, 0), 1);
  // The leading field decides before the later ones: 1 and 11 sorts below 2 and 0.
  dop_ivym y1{DOP_STATE_VALUE, {1, 11, 0}}, y2{DOP_STATE_VALUE, {2, 0, 0}};
  EXPECT_EQ(dta_cmp_ivym(env(), &y1, &y2, 0), -1);
  // Only the fifth field differs, so a compare that stopped earlier would report a tie.
  dop_ivdt t1{DOP_STATE_VALUE, {1, 0, 0, 0, 1, 0}}, t2{DOP_STATE_VALUE, {1, 0, 0, 0, 0, 0}};
  EXPECT_EQ(dta_cmp_ivdt(env(), &t1, &t2, 0), 1);
  EXPECT_EQ(dta_cmp_ivdt_ex(env(), &t1, &t2.v, 0), 1);
}

// ---- LOBs and JSON ----------------------------------------------------------

struct LobCall {
  // Holds both directions of the exchange: rc and result are set by a test to steer the hook, and
  // the remaining fields record what the last call passed in.
  int n = 0;
  void *session, *handle, *rest;
  sdint8 limit;
  sdint4 z1, z2, is_text;
  sdint4 rc = 0, result = 0;
} g_lob;

sdint4 lob_hook(void *s, void *handle, void *rest, const void *, const void *, sdint8 limit,
                sdint4 z1, sdint4 z2, sdint4 is_text, sdint4 *out) {
  g_lob.n++;
  g_lob.session = s;
  g_lob.handle = handle;
  g_lob.rest = rest;
  g_lob.limit = limit;
  g_lob.z1 = z1;
  g_lob.z2 = z2;
  g_lob.is_text = is_text;
  *out = g_lob.result;
  return g_lob.rc;
}

sdint4 g_json_rc, g_json_res, g_json_n, g_json_preset;
// Reads *out before writing it, which captures the value the comparator placed there. On a
// negative code the hook leaves that value alone, so a test can see what becomes of it.
sdint4 json_hook(void *, const void *, const void *, sdint4 *out) {
  g_json_n++;
  g_json_preset = *out;
  if (g_json_rc >= 0) *out = g_json_res;
  return g_json_rc;
}

class LobCmp : public ValueCmp {
 protected:
  void SetUp() override {
    ValueCmp::SetUp();
    // The hook records are globals that outlive a test, so the counters and return codes start
    // afresh each time.
    g_lob = LobCall{};
    g_json_rc = g_json_res = g_json_n = 0;
    host.hook(DTA_HOOK_LOB_CMP, lob_hook);
    host.hook(DTA_HOOK_JSON_CMP, json_hook);
    env()->host2 = &ctx;
  }
  // ctx belongs to this derived fixture and is destroyed before the host in the base, so the
  // pointer is dropped first.
  void TearDown() override { env()->host2 = nullptr; }
  ExecCtx ctx;
};

TEST_F(LobCmp, HookGetsTheContextAndItsAnswerStands) {
  Str a("aaa"), b("bbb");
  Cell cb("bbb");
  g_lob.result = 1;  // the host says a > b although the bytes say less
  EXPECT_EQ(dta_cmp_clob(env(), &a.v, &b.v, 0), 1);
  EXPECT_EQ(g_lob.session, env());
  EXPECT_EQ(g_lob.handle, ctx.handle);
  EXPECT_EQ(g_lob.rest, &ctx.rest);
  // The limit does not fit in 32 bits, so it has to travel as sdint8 all the way to the hook.
  EXPECT_EQ(g_lob.limit, 107374182399LL);
  // Joining the two with OR checks both at once: a bit set in either would make the result
  // nonzero.
  EXPECT_EQ(g_lob.z1 | g_lob.z2, 0);
  EXPECT_EQ(g_lob.is_text, 1);
  EXPECT_EQ(dta_cmp_blob(env(), &a.v, &b.v, 0), 1);
  EXPECT_EQ(g_lob.is_text, 0);
  EXPECT_EQ(dta_cmp_clob_ex(env(), &a.v, &cb.c, 0), 1);
  EXPECT_EQ(dta_cmp_blob_without_nullflag(env(), &a.v, &b.v, 0x400), 1);  // flags unread
  // One LOB call for each of the four compares above. The last passed 0x400 and still did not
  // reach the JSON hook.
  EXPECT_EQ(g_lob.n, 4);
  EXPECT_EQ(g_json_n, 0);
  EXPECT_EQ(host.depth(), 0);
}

// F13: a failure never reads as "equal". The code is pushed and the byte
// order answers; without a context or a hook the byte order answers with
// no call.
TEST_F(LobCmp, FailureOrMissingContextOrdersByLengthAndBytes) {
  Str a("abc"), b("abd"), shorter("zz");
  Cell ca("abc"), cb("abd");
  // The hook's answer stays 0 here, so a comparator that ignored the failure code would report
  // "abc" and "abd" as equal.
  g_lob.rc = -7001;
  EXPECT_EQ(dta_cmp_clob(env(), &a.v, &b.v, 0), -1);
  EXPECT_EQ(host.top_code(), -7001);
  EXPECT_EQ(host.top_loc(), "dta_cmp_clob");
  EXPECT_EQ(dta_cmp_blob_ex(env(), &b.v, &ca.c, 0), 1);
  EXPECT_EQ(host.top_loc(), "dta_cmp_blob_ex");
  EXPECT_EQ(dta_cmp_clob_without_nullflag(env(), &a.v, &a.v, 0), 0);  // same bytes only
  host.clear_errors();
  // The call count is kept so that the check further down can prove that no compare without a
  // context reached the hook.
  int calls = g_lob.n;
  env()->host2 = nullptr;
  EXPECT_EQ(dta_cmp_clob(env(), &a.v, &b.v, 0), -1);
  // "zz" would sort after "abc" by bytes, but with 2 bytes against 3 it comes first.
  EXPECT_EQ(dta_cmp_clob(env(), &shorter.v, &a.v, 0), -1);  // length first
  EXPECT_EQ(dta_cmp_blob(env(), &a.v, &a.v, 0), 0);
  // A null env is accepted as well and counts as having no context.
  EXPECT_EQ(dta_cmp_clob(nullptr, &b.v, &a.v, 0), 1);
  EXPECT_EQ(g_lob.n, calls);
  EXPECT_EQ(host.depth(), 0);
  env()->host2 = &ctx;
  // The second way to the byte order: the context is back but the hook is gone.
  host.clear_hook(DTA_HOOK_LOB_CMP);
  EXPECT_EQ(dta_cmp_clob_ex(env(), &a.v, &cb.c, 0), -1);
}

TEST_F(LobCmp, JsonThroughSlot25) {
  Str a("{}"), b("[]");
  g_json_res = -1;
  // By bytes '{' sorts after '[', so -1 must have come from the JSON hook.
  EXPECT_EQ(dta_cmp_blob(env(), &a.v, &b.v, DTA_CMP_FLAG_JSON), -1);
  // The comparator presets 2, a value outside -1, 0 and 1, before it calls the hook.
  EXPECT_EQ(g_json_preset, 2);
  EXPECT_EQ(g_lob.n, 0);
  EXPECT_EQ(dta_cmp_jsonb(env(), &a.v, &b.v, 0), -1);
  g_json_rc = -9;
  // On failure the preset 2 comes back. Unlike the LOB compares, this one does not fall back to
  // the byte order, so a caller that looks only at the sign would take 2 for "greater".
  EXPECT_EQ(dta_cmp_jsonb(env(), &a.v, &b.v, 0), 2);
  EXPECT_EQ(host.top_code(), -9);
  EXPECT_EQ(host.top_loc(), "dta_cmp_jsonb");
  // dta_cmp_blob tests the context before it goes to JSON.
  env()->host2 = nullptr;
  int n = g_json_n;
  EXPECT_EQ(dta_cmp_blob(env(), &a.v, &b.v, DTA_CMP_FLAG_JSON), 1);  // '{' > '['
  EXPECT_EQ(g_json_n, n);
}

// ---- tables and lookups -----------------------------------------------------

TEST_F(ValueCmp, LookupsSwitchOnlyVarcharAndStopPastTheTables) {
  // Pass 0 has both modes off, pass 1 only blank_pad_mode on, pass 2 only space_compare_mode on.
  // Lookups that take env switch code 2 on either mode, and dta_cmp_fun_search_ex on
  // blank_pad_mode alone.
  for (int pad = 0; pad < 3; pad++) {
    global_dta_var.blank_pad_mode = pad == 1;
    global_dta_var.space_compare_mode = pad == 2;
    bool on = pad != 0;
    EXPECT_EQ(dta_cmp_fun_search(env(), 2), on ? dta_cmp_str_with_blank : dta_cmp_str);
    EXPECT_EQ(dta_cmp_fun_search(env(), 0), dta_cmp_str);
    EXPECT_EQ(dta_cmp_fun_search(env(), 1), dta_cmp_str);
    EXPECT_EQ(dta_cmp_fun_search_ex(2), pad == 1 ? dta_cmp_str_with_blank : dta_cmp_str);
    EXPECT_EQ(dta_cmp_fun_ex_search(env(), 2), on ? dta_cmp_str_ex_with_blank : dta_cmp_str_ex);
    // This lookup ignores the modes: code 2 gets the blank form in all three passes.
    EXPECT_EQ(dta_cmp_fun_ex_search2(2), dta_cmp_str_ex_with_blank);
    EXPECT_EQ(dta_cmp_fun_ex_search2(0), dta_cmp_str_ex);
    EXPECT_EQ(dta_cmp_fun_without_nullflag_search(env(), 2),
              on ? dta_cmp_str_with_blank_without_nullflag : dta_cmp_str_without_nullflag);
  }
  for (udint2 code : {31, 32, 119, 65535}) {
    EXPECT_EQ(dta_cmp_fun_search(env(), code), nullptr);
    EXPECT_EQ(dta_cmp_fun_search_ex(code), nullptr);
    EXPECT_EQ(dta_cmp_with_blank_fun_search(code), nullptr);
    EXPECT_EQ(dta_cmp_fun_ex_search(env(), code), nullptr);
    EXPECT_EQ(dta_cmp_fun_ex_search2(code), nullptr);
    EXPECT_EQ(dta_cmp_fun_without_nullflag_search(env(), code), nullptr);
  }
  // Code 30 has a comparator, as the last line shows, but no fraction function, so the two lookups
  // cannot share one range check.
  EXPECT_EQ(dta_cmp_percent_fun_search(30), nullptr);
  EXPECT_EQ(dta_cmp_percent_fun_search(29), nullptr);
  EXPECT_EQ(dta_cmp_fun_search(env(), 30), dta_cmp_str);
}

// Cells that carry meaning: empty codes, the shared cells, the zone forms.
TEST_F(ValueCmp, TableCells) {
  // Code 13 is empty in these tables although the sort order table holds an integer compare for
  // it.
  for (udint2 empty : {4, 13, 29}) {
    EXPECT_EQ(dta_cmp_fun_cluster[empty], nullptr);
    EXPECT_EQ(dta_cmp_with_blank_fun_cluster[empty], nullptr);
    EXPECT_EQ(dta_cmp_fun_ex_cluster[empty], nullptr);
    EXPECT_EQ(dta_cmp_fun_without_nullflag_cluster[empty], nullptr);
    EXPECT_EQ(dta_cmp_percent_fun_cluster[empty], nullptr);
  }
  for (udint2 none : {12, 19, 28}) EXPECT_EQ(dta_cmp_percent_fun_cluster[none], nullptr);
  EXPECT_EQ(dta_cmp_fun_cluster[NTYPE_BLOB], dta_cmp_blob);
  EXPECT_EQ(dta_cmp_fun_cluster[NTYPE_TEXT], dta_cmp_clob);
  EXPECT_EQ(dta_cmp_fun_cluster[26], dta_cmp_timestamp);
  EXPECT_EQ(dta_cmp_fun_cluster[27], dta_cmp_datetime_tz);
  EXPECT_EQ(dta_cmp_fun_cluster[24], dta_cmp_dec);
  EXPECT_EQ(dta_cmp_fun_ex_cluster[22], dta_cmp_time_tz_ex);
  // The blank table also serves types that have no blanks to count, by holding their ordinary
  // comparator.
  EXPECT_EQ(dta_cmp_with_blank_fun_cluster[3], dta_cmp_int);
  EXPECT_EQ(dta_cmp_with_blank_fun_cluster[30], dta_cmp_str_with_blank);
  // Code 22 compares with its zone but takes its fraction from the plain time function.
  EXPECT_EQ(dta_cmp_percent_fun_cluster[22], dta_cmp_percent_time);
  EXPECT_EQ(dta_cmp_percent_fun_cluster[23], dta_cmp_percent_timestamp);
  EXPECT_EQ(dta_cmp_fun_without_nullflag_cluster[18], dta_cmp_bin_without_nullflag);
}

// ---- position fractions -----------------------------------------------------

#include "cmp_ref.inc"

TEST_F(ValueCmp, PositionFractions) {
  // The fraction is (v - lo) / (hi - lo): 5 / 10 gives 0.5. An empty range gives 1.0 instead of
  // dividing by zero, and a value past hi is not clamped: 20 / 10 gives 2.0.
  dop_int lo = di(10), v = di(15), hi = di(20), far = di(30);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int(env(), &lo, &v, &hi), 0.5);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int(env(), &lo, &v, &lo), 1.0);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int(env(), &lo, &far, &hi), 2.0);
  // The range is 2^41 wide, so the subtraction has to be done in more than 32 bits.
  dop_int64 l8 = di8(-(1LL << 40)), v8 = di8(0), h8 = di8(1LL << 40);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_int64(env(), &l8, &v8, &h8), 0.5);
  Str a("a"), b("b"), c("c"), z("z");
  EXPECT_DOUBLE_EQ(dta_cmp_percent_str(env(), &a.v, &b.v, &c.v), 0.5);
  // The string form stops at 1.0, while the binary form on the next line runs on: 'z' - 'a' is 25,
  // over 'c' - 'a' = 2, which gives 12.5.
  EXPECT_DOUBLE_EQ(dta_cmp_percent_str(env(), &a.v, &z.v, &c.v), 1.0);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(env(), &a.v, &z.v, &c.v), 12.5);
  // Equal common bytes: the continuation with plain bytes.
  Str p("ab"), pv("abc"), ph("abef");
  // After the shared "ab", the low bound has no byte left and counts as 0, v continues with 'c'
  // (99) and the high bound with 'e' (101), hence 99 / 101.
  EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(env(), &p.v, &pv.v, &ph.v), 99.0 / 101.0);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(env(), &p.v, &pv.v, &pv.v), 1.0);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_bin(env(), &pv.v, &pv.v, &ph.v), 0.0);
  // A NaN has no position in the range and is reported as 1.0.
  dop_double dl = dd(0), dv = dd(std::nan("")), dh = dd(4);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_double(env(), &dl, &dv, &dh), 1.0);
  dop_double dv2 = dd(1);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_double(env(), &dl, &dv2, &dh), 0.25);
  // hi - lo is 2e308, beyond the largest double; a plain division by that infinity would give 0,
  // but 1.0 is expected.
  dop_double big = dd(-1e308), big2 = dd(1e308);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_double(env(), &big, &dl, &big2), 1.0);  // range overflows
  dop_float fl = df(0), fv = df(3), fh = df(4);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_float(env(), &fl, &fv, &fh), 0.75);
  // 0.5 of a range of 2 gives 0.25, and the empty range below again gives 1.0.
  dop_dec xl = ddec("1"), xv = ddec("1.5"), xh = ddec("3");
  EXPECT_DOUBLE_EQ(dta_cmp_percent_dec(env(), &xl, &xv, &xh), 0.25);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_dec(env(), &xl, &xv, &xl), 1.0);
  for (auto &r : kRefDate) {
    dop_dt l = ddt(kt(r.lo.y, r.lo.m, r.lo.d)), x = ddt(kt(r.v.y, r.v.m, r.v.d)),
           h = ddt(kt(r.hi.y, r.hi.m, r.hi.d));
    // The reference fractions are checked with a small tolerance, so a rounding difference in the
    // last digits does not fail the test.
    EXPECT_NEAR(dta_cmp_percent_date(env(), &l, &x, &h), r.frac, 1e-12) << r.v.y;
  }
  dop_dt t0 = ddt(kt(2000, 1, 1, 10)), t1 = ddt(kt(2000, 1, 1, 11)), t2 = ddt(kt(2000, 1, 1, 14));
  EXPECT_DOUBLE_EQ(dta_cmp_percent_time(env(), &t0, &t1, &t2), 0.25);
  dop_dt s0 = ddt(kt(2000, 1, 1)), s1 = ddt(kt(2000, 1, 2)), s2 = ddt(kt(2000, 1, 5));
  EXPECT_DOUBLE_EQ(dta_cmp_percent_timestamp(env(), &s0, &s1, &s2), 0.25);
  EXPECT_DOUBLE_EQ(dta_cmp_percent_timestamp(env(), &s0, &s1, &s0), 1.0);
  // 3 months out of 1 year: the years must be turned into 12 months before dividing to reach 0.25.
  dop_ivym y0{DOP_STATE_VALUE, {0, 0, 0}}, y1{DOP_STATE_VALUE, {0, 3, 0}},
      y2{DOP_STATE_VALUE, {1, 0, 0}};
  EXPECT_DOUBLE_EQ(dta_cmp_percent_ivym(env(), &y0, &y1, &y2), 0.25);
  // Likewise 6 hours out of 1 day, which needs the day counted as 24 hours.
  dop_ivdt d0{DOP_STATE_VALUE, {0, 0, 0, 0, 0, 0}}, d1{DOP_STATE_VALUE, {0, 6, 0, 0, 0, 0}},
      d2{DOP_STATE_VALUE, {1, 0, 0, 0, 0, 0}};
  EXPECT_DOUBLE_EQ(dta_cmp_percent_ivdt(env(), &d0, &d1, &d2), 0.25);
}

}  // namespace
