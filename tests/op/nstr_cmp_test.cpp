// Comparing and concatenating string values; the string tail rule.
#include <string>
#include <vector>

#include "dta/dta_cmp.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "nstr_fixture.h"

namespace {

#include "nstr_vectors.inc"

// One pair of texts with the results wanted from four comparators: cmp holds for nstr_cmp and its
// no_nullflag twin, with_blank for the two forms that also weigh the blank counts. The two results
// differ just where the texts are equal apart from trailing blanks, as in the first two rows.
struct CmpCase {
  const char *name;
  std::string l, r;  // trailing blanks become counts
  udint4 flags;
  sdint4 pad;  // blank_pad_mode
  sdint4 cmp, with_blank;
  bool flagged;  // nstr_cmp raises the trailing-blank flag
};

TEST_F(NstrTest, StringCompares) {
  Charset gb(MBS_CHARSET_GB18030);  // the case-insensitive map is set up
  const std::vector<CmpCase> cases = {
      {"a against a and a blank", "a", "a ", 0, 0, 0, -1, true},
      {"a and a blank against a", "a ", "a", 0, 0, 0, 1, true},
      {"equal", "ab  ", "ab  ", 0, 0, 0, 0, false},
      {"shorter is lower", "a", "ab", 0, 0, -1, -1, false},
      {"first difference", "b", "ab", 0, 0, 1, 1, false},
      {"case-sensitive bytes", "ABC", "abc", 0x100, 0, -1, -1, false},
      {"case-insensitive", "ABC", "abc", 0x200, 0, 0, 0, false},
      {"padded: tail above a blank", "ab", "a ", 0, 1, 1, 1, false},
      {"padded: tail below a blank", std::string("a\x01", 2), "a ", 0, 1, -1, -1, false},
      {"padded: blank then above", "a b", "a     ", 0, 1, 1, 1, false},
      {"padded: right longer", "a ", "ab", 0, 1, -1, -1, false},
      {"padded: no blanks to compare", "a", "ab", 0, 1, -1, -1, false},
      {"unpadded: tail below a blank still higher", std::string("a\x01", 2), "a ", 0, 0, 1, 1,
       false},
  };
  // The same pair shows what the pad mode does. Take "a\x01" against "a" with one counted blank:
  // padded, 0x01 is compared with the blank 0x20 and the left is lower, -1; unpadded, the left has
  // a byte left over and is higher, 1.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    global_dta_var.blank_pad_mode = c.pad;
    dop_str l = str(c.l), r = str(c.r);
    // The flag is zeroed before the call because the bit is read afterwards; one left over from an
    // earlier row would hide a missing one.
    env()->flag = 0;
    EXPECT_EQ(nstr_cmp(env(), &l, &r, c.flags), c.cmp);
    EXPECT_EQ((env()->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF) != 0, c.flagged);
    // Zeroed again so that the check for 0 below covers the next three calls together.
    env()->flag = 0;
    EXPECT_EQ(nstr_cmp_with_blank(env(), &l, &r, c.flags), c.with_blank);
    EXPECT_EQ(nstr_cmp_no_nullflag(env(), &l, &r, c.flags), c.cmp);
    EXPECT_EQ(nstr_cmp_with_blank_no_nullflag(env(), &l, &r, c.flags), c.with_blank);
    EXPECT_EQ(env()->flag, 0u) << "only nstr_cmp raises the flag";
    // A null session is fine.
    EXPECT_EQ(nstr_cmp(nullptr, &l, &r, c.flags), c.cmp);
  }
  // A NULL on either side gives 2, which is not an order, and so does a NULL against itself. Both
  // null states, the one from fresh() and DOP_STATE_NULL2, have to answer alike, so callers must
  // test for 2 before reading the sign.
  dop_str a = str("a"), n = fresh(), n8 = fresh();
  n8.state = DOP_STATE_NULL2;
  for (const dop_str *x : {&n, &n8}) {
    EXPECT_EQ(nstr_cmp(env(), x, &a, 0), 2);
    EXPECT_EQ(nstr_cmp(env(), &a, x, 0), 2);
    EXPECT_EQ(nstr_cmp_with_blank(env(), x, x, 0), 2);
  }
}

// Byte compares of equal lengths take a word-at-a-time path: the first
// differing byte decides, as unsigned, wherever it lies.
TEST_F(NstrTest, ByteCompareFindsTheFirstDifference) {
  // Lengths sit one below, at and one above multiples of 8, so that whole words, leftover bytes
  // and the step between them all get a difference.
  for (udint4 len :
       {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 63u, 64u, 65u, 100u}) {
    for (udint4 pos = 0; pos < len; pos++) {
      // 'm' is 0x6d, so 0x01 lies below it and 0xf0 above. Read as signed bytes 0xf0 would be
      // negative and turn the answer round.
      for (char d : {'\x01', '\xf0'}) {
        std::string a(len, 'm'), b = a;
        b[pos] = d;
        // With 0xf0 at pos the left text is lower, while 0xff in its last byte would make it
        // higher, so a compare that looks at the wrong end of a word fails. When pos is the last
        // byte this is skipped, since it would overwrite the very difference under test.
        if (pos + 1 < len) a[len - 1] = '\xff';  // a later difference the other way
        dop_str l = str(a), r = str(b);
        sdint4 want = (unsigned char)'m' < (unsigned char)d ? -1 : 1;
        EXPECT_EQ(nstr_cmp(env(), &l, &r, 0x100), want) << len << "/" << pos;
        EXPECT_EQ(nstr_cmp(env(), &r, &l, 0x100), -want) << len << "/" << pos;
        // Texts over 48 bytes own a block, and the fixture's TearDown fails if one is still live.
        drop(l);
        drop(r);
      }
    }
  }
}

// Calls the tail compare directly; each side is given as data, length and count of trailing
// blanks. In mode 0 a longer text wins whatever its tail holds, while in mode 1 the tail is
// compared with the other side's counted blanks.
TEST_F(NstrTest, TailRuleReadsTheSessionsSpaceCompareMode) {
  const udbyte ab[] = {'a', 'b'}, a[] = {'a'};
  EXPECT_EQ(dta_str_cmp_phase2(env(), ab, 2, 0, a, 1, 3), 1);
  EXPECT_EQ(dta_str_cmp_phase2(env(), a, 1, 3, ab, 2, 0), -1);
  const udbyte a1[] = {'a', 0x01};
  EXPECT_EQ(dta_str_cmp_phase2(env(), a1, 2, 0, a, 1, 3), 1);
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(dta_str_cmp_phase2(env(), a1, 2, 0, a, 1, 3), -1);
  EXPECT_EQ(dta_str_cmp_phase2(env(), a, 1, 3, a1, 2, 0), 1);
  // The shorter text's blanks run out before the longer one's tail: higher.
  const udbyte abl[] = {'a', ' ', ' ', 0x01};
  // Two counted blanks match the two blank bytes, then the right side is used up and the left
  // still has 0x01, so the left is higher. With three blanks, as in the next call, 0x01 meets the
  // third one and is lower.
  EXPECT_EQ(dta_str_cmp_phase2(env(), abl, 4, 0, a, 1, 2), 1);
  EXPECT_EQ(dta_str_cmp_phase2(env(), abl, 4, 0, a, 1, 3), -1);
  // A tenant's SPACE_COMPARE_MODE answers on a multi-tenant node.
  global_dta_var.space_compare_mode = 0;
  host.ini.multi_tenant();
  host.ini.set_tenant(INI_SPACE_COMPARE_MODE, 1);
  // The global mode is 0 here, so -1 can come just from the tenant's value 1. Without a session
  // the next call falls back to the mode 0 answer.
  EXPECT_EQ(dta_str_cmp_phase2(env(), a1, 2, 0, a, 1, 3), -1);
  EXPECT_EQ(dta_str_cmp_phase2(nullptr, a1, 2, 0, a, 1, 3), 1);
}

TEST_F(NstrTest, BinaryCompares) {
  // The mode goes into compatible_mode. In mode 3 trailing zero bytes do not count, so 01 00
  // equals 01; in mode 0 the longer value is higher.
  struct Case {
    std::string l, r;
    sdint4 mode, want;
  };
  using S = std::string;
  const Case cases[] = {
      {S("\x01\x00", 2), S("\x01"), 3, 0},
      {S("\x01\x00", 2), S("\x01"), 0, 1},
      {S("\x01"), S("\x01\x00", 2), 0, -1},
      {S(""), S(""), 0, 0},
      {S(""), S("x"), 0, -1},
      {S("x"), S(""), 0, 1},
      {S("\x00", 1), S(""), 3, 1},  // empty before zeros are dropped
      {S("\x00", 1), S("\x01"), 3, -1},
      {S("\x00", 1), S("\x00\x00", 2), 3, 0},
      {S("\x00", 1), S("\x00\x00", 2), 0, -1},
      {S("\xff"), S("\x01"), 0, 1},  // unsigned bytes
      {S("ab  "), S("ab"), 0, 1},    // blanks are bytes here
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.l) + " vs " + testing::PrintToString(c.r));
    global_dta_var.compatible_mode = c.mode;
    dop_str l = fresh(), r = fresh();
    // The size is passed along because the values hold zero bytes, at which a C string would end.
    ASSERT_EQ(binary_assign_const_ex(env(), mem, &l, (udint4)c.l.size(), c.l.data()), 0);
    ASSERT_EQ(binary_assign_const_ex(env(), mem, &r, (udint4)c.r.size(), c.r.data()), 0);
    EXPECT_EQ(nbin_cmp(env(), &l, &r), c.want);
  }
  dop_str n = fresh(), x = fresh();
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &x, 1, "x"), 0);
  EXPECT_EQ(nbin_cmp(env(), &n, &x), 2);
  EXPECT_EQ(nbin_cmp(env(), &x, &n), 2);
}

// ---- Concatenating ----------------------------------------------------------------

TEST_F(NstrTest, ConcatenationNullRules) {
  // The mode goes into compatible_mode, where 2 turns an empty result into NULL. Two blanks are
  // stored as length 0 and count 2, so the emptiness test has to look at the count as well as the
  // length.
  struct Case {
    const char *name;
    const char *l, *r;  // null: a NULL input
    sdint4 strict, mode;
    bool null_result;
    std::string text;
  };
  const Case cases[] = {
      {"NULL and x, lenient", nullptr, "x", 0, 0, false, "x"},
      {"x and NULL, lenient", "x", nullptr, 0, 0, false, "x"},
      {"NULL and x, strict", nullptr, "x", 1, 0, true, ""},
      {"both NULL, lenient", nullptr, nullptr, 0, 0, true, ""},
      {"two empties, mode 2", "", "", 0, 2, true, ""},
      {"NULL and empty, mode 2", nullptr, "", 0, 2, true, ""},
      {"two empties, mode 0", "", "", 0, 0, false, ""},
      {"blanks are not empty in mode 2", "  ", "", 0, 2, false, "  "},
      {"inner blanks", "a ", "b", 0, 0, false, "a b"},
      {"trailing blanks become the count", "ab", "  ", 0, 0, false, "ab  "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    global_dta_var.compatible_mode = c.mode;
    dop_str l = c.l ? str(c.l) : fresh(), r = c.r ? str(c.r) : fresh();
    // A left-over length of 7 on a NULL input must neither reach the result nor survive: the
    // lenient path zeroes it, which is checked below.
    l.len += c.l ? 0 : 7;  // a NULL input's length and count are set to 0 in place
    // The result starts out owning a 60-byte block, so an nstr_add that overwrites the pointer
    // without giving the block back shows up as a leak in TearDown.
    dop_str res = str(std::string(60, 'o'));
    ASSERT_EQ(nstr_add(env(), mem, &res, &l, &r, c.strict), 0);
    EXPECT_EQ(DOP_IS_NULL(res.state), c.null_result);
    if (!c.null_result) {
      EXPECT_EQ(text(res), c.text);
    }
    if (!c.l && !c.strict && c.r) {
      EXPECT_EQ(l.len, 0u);
    }
    drop(res);
  }
}

TEST_F(NstrTest, ConcatenationLengthLimit) {
  // 20,000 + 20,000 = 40,000 bytes, over the limit of 32,767. The result stays at length 0, with
  // no partial text.
  dop_str a = str(std::string(20000, 'a')), b = str(std::string(20000, 'b'));
  dop_str res = fresh();
  EXPECT_EQ(nstr_add(env(), mem, &res, &a, &b, 0), NSTR_EC_STR_TRUNCATED);
  EXPECT_EQ(res.len, 0u);
  EXPECT_EQ(host.top_loc(), "nstr_add");
  // Blanks count toward the limit.
  dop_str c = str(std::string(12767, 'c') + std::string(1, ' '));
  EXPECT_EQ(nstr_add(env(), mem, &res, &a, &c, 0), NSTR_EC_STR_TRUNCATED);
  // 32,767 bytes exactly is fine.
  dop_str d = str(std::string(12767, 'd'));
  ASSERT_EQ(nstr_add(env(), mem, &res, &a, &d, 0), 0);
  EXPECT_EQ(res.len, 32767u);
  // Inputs far beyond any work buffer fail the same way.
  dop_str huge = fresh();
  ASSERT_EQ(nstr_skeleton_create(env(), mem, &huge, 70000), 0);
  EXPECT_EQ(nstr_add(env(), mem, &res, &huge, &d, 0), NSTR_EC_STR_TRUNCATED);
  // The result may be one of the inputs.
  ASSERT_EQ(nstr_add(env(), mem, &d, &d, &d, 0), 0);
  EXPECT_EQ(d.len, 25534u);
  for (dop_str *v : {&a, &b, &c, &d, &res, &huge}) drop(*v);
  // Bytes: the same limit, not pushed.
  host.clear_errors();
  dop_str x = fresh(), y = fresh(), z = fresh();
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &x, 20000, std::string(20000, 'x').data()), 0);
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &y, 20000, std::string(20000, 'y').data()), 0);
  EXPECT_EQ(nbin_add(env(), mem, &z, &x, &y, 0), NSTR_EC_STR_TRUNCATED);
  EXPECT_EQ(z.len, 0u);
  EXPECT_EQ(host.depth(), 0);
  dop_str w = fresh();
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &w, 100, std::string(100, ' ').data()), 0);
  // The next allocation fails. 200 bytes cannot go inline, so nbin_add needs a block; it returns
  // the code and leaves z NULL but pushes no error, so its caller has to report it.
  mem.fail_nth(1);
  EXPECT_EQ(nbin_add(env(), mem, &z, &w, &w, 0), NSTR_EC_OUT_OF_MEMORY);
  EXPECT_EQ(z.state, DOP_STATE_NULL);
  EXPECT_EQ(host.depth(), 0);
  ASSERT_EQ(nbin_add(env(), mem, &z, &w, &w, 0), 0);
  EXPECT_EQ(z.len, 200u);
  EXPECT_EQ(z.n_blanks, 0u);  // blanks stay bytes
  for (dop_str *v : {&x, &y, &z, &w}) drop(*v);
}

TEST_F(NstrTest, ConcatenationOfCutCharacters) {
  for (const CutCase &c : kCutCases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.len) + " bytes");
    Charset cs(c.charset);
    const std::string in(c.bytes, c.len);
    struct Rule {
      sdint4 check, mode;
      sdint4 rc;
      std::string out;
    };
    // With the check off the cut bytes stay. With it on, mode 0 drops the last c.cut bytes without
    // an error and mode 7 refuses the input, but just when something is cut; a row with cut 0
    // passes unchanged under all three rules.
    const Rule rules[] = {
        {0, 7, 0, in + "x"},  // CHAR_CHECK_INTEGRATED off: kept
        {1, 0, 0, in.substr(0, c.len - c.cut) + "x"},
        {1, 7, c.cut ? NSTR_EC_NOT_INTEGRATED : 0, in + "x"},
    };
    for (const Rule &rule : rules) {
      SCOPED_TRACE(rule.check * 10 + rule.mode);
      // Both settings go in through the host's ini here, not through global_dta_var as in the
      // tests above.
      host.ini.set(INI_CHAR_CHECK_INTEGRATED, rule.check);
      host.ini.set(INI_COMPATIBLE_MODE, rule.mode);
      host.clear_errors();
      dop_str l = fresh(), r = str("x"), res = fresh();
      ASSERT_EQ(binary_assign_const_ex(env(), mem, &l, c.len, c.bytes), 0);
      EXPECT_EQ(nstr_add(env(), mem, &res, &l, &r, 0), rule.rc);
      if (rule.rc == 0)
        EXPECT_EQ(text(res), rule.out);
      else
        EXPECT_EQ(host.top_loc(), "nstr_add");
      // A cut character on the right input.
      dop_str res2 = fresh();
      sdint4 rc2 = nstr_add(env(), mem, &res2, &r, &l, 0);
      EXPECT_EQ(rc2, rule.rc);
      if (rc2 == 0) {
        // rule.out ends in the "x" of the first call; taking that off leaves what should survive
        // of the cut input, now behind the "x".
        EXPECT_EQ(text(res2), "x" + rule.out.substr(0, rule.out.size() - 1));
      }
      drop(res);
      drop(res2);
    }
  }
}

}  // namespace
