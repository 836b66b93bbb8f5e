// The element matcher, precision words and the element classes.
#include <gtest/gtest.h>

#include <set>

#include "dfm_support.h"

namespace {

// Checks the format-element matcher, the contexts and records a compile works with, and the
// per-code predicates. Format text goes either straight to the low matcher, which reports a code
// and a length, or into a context whose position moves on with each match. A precision word given
// when the context is made decides what a bare FF means, and one that is out of range stops the
// compile. Contexts, nodes and formats live in the heap passed in and go when it is freed.
TEST(DfmMatch, ElementAtPosition) {
  struct Case {
    const char *text;
    sdint4 ro6;
    // took is how many characters the match uses up. The longest element that fits wins, so "MONT"
    // gives MON and 3. Text that begins no element gives DFM_NONE and 1.
    sdint4 code, took;
  } cases[] = {
      {"hh24", 0, DFM_HH24, 4},
      {"HH24", 0, DFM_HH24, 4},
      {"hh12", 0, DFM_HH12, 4},
      {"hhk", 0, DFM_HH, 2},
      {"HHK", 0, DFM_HHK, 3},
      {"hhL", 0, DFM_HHL, 3},
      {"HH", 0, DFM_HH, 2},
      {"HH", 1, DFM_HH24, 2},
      {"H", 0, DFM_NONE, 1},
      {"FF", 0, DFM_FF_DEFAULT, 2},
      {"FF0", 0, DFM_FF_DEFAULT, 2},
      {"FF7", 0, DFM_FF1 + 6, 3},
      {"ff1", 0, DFM_FF1, 3},
      {"FM", 0, DFM_FM, 2},
      {"FX", 0, DFM_FX, 2},
      {"F", 0, DFM_NONE, 1},
      {"Y,YY", 0, DFM_Y, 1},
      {"Y,YYY", 0, DFM_Y_YYY, 5},
      {"y,yyy", 0, DFM_Y_YYY, 5},
      {"YE", 0, DFM_Y, 1},
      {"YEAR", 0, DFM_YEAR, 4},
      {"YYYY", 0, DFM_YYYY, 4},
      {"YYY", 0, DFM_YYY, 3},
      {"YY", 0, DFM_YY, 2},
      {"Y2", 0, DFM_Y2, 2},
      {"Y3", 0, DFM_Y3, 2},
      {"SY", 0, DFM_NONE, 1},
      {"SYYY", 0, DFM_NONE, 1},
      {"SYYYY", 0, DFM_SYYYY, 5},
      {"syear", 0, DFM_SYEAR, 5},
      {"SSSSS", 0, DFM_SSSSS, 5},
      {"SSSS", 0, DFM_SS, 2},
      {"SCC", 0, DFM_SCC, 3},
      {"SC", 0, DFM_NONE, 1},
      {"DA", 0, DFM_D, 1},
      {"DAY", 0, DFM_DAY, 3},
      {"DDT", 0, DFM_DD, 2},
      {"DDTH", 0, DFM_DDTH, 4},
      {"DDD", 0, DFM_DDD, 3},
      {"DD3", 0, DFM_DD3, 3},
      {"DD4", 0, DFM_DD4, 3},
      {"D2", 0, DFM_D2, 2},
      {"DL", 0, DFM_DL, 2},
      {"ds", 0, DFM_DS, 2},
      {"DY", 0, DFM_DY, 2},
      {"JSp", 0, DFM_JSP_UPPER, 3},
      {"Jsp", 0, DFM_JSP_CAP, 3},
      {"jSP", 0, DFM_JSP_LOWER, 3},
      {"JS", 0, DFM_J, 1},
      {"j", 0, DFM_J, 1},
      {"MO", 0, DFM_NONE, 1},
      {"MON", 0, DFM_MON, 3},
      {"month", 0, DFM_MONTH, 5},
      {"MONT", 0, DFM_MON, 3},
      {"MM2", 0, DFM_MM2, 3},
      {"MI", 0, DFM_MI, 2},
      {"MS", 0, DFM_FF1 + 2, 2},
      {"MS ", 0, DFM_FF1 + 2, 3},
      {"A.D.", 0, DFM_AD_DOT, 4},
      {"a.m.", 0, DFM_AM_DOT, 4},
      {"A.D", 0, DFM_NONE, 1},
      {"AD", 0, DFM_AD, 2},
      {"am", 0, DFM_AM, 2},
      {"B.C.", 0, DFM_BC_DOT, 4},
      {"BC", 0, DFM_BC, 2},
      {"P.M.", 0, DFM_PM_DOT, 4},
      {"PM", 0, DFM_PM, 2},
      {"CC", 0, DFM_CC, 2},
      {"IYYY", 0, DFM_IYYY, 4},
      {"IYY", 0, DFM_IYY, 3},
      {"IY", 0, DFM_IY, 2},
      {"IW", 0, DFM_IW, 2},
      {"I", 0, DFM_I, 1},
      {"Q", 0, DFM_Q, 1},
      {"RRRR", 0, DFM_RRRR, 4},
      {"RRR", 0, DFM_RR, 2},
      {"R", 0, DFM_NONE, 1},
      {"TZH", 0, DFM_TZH, 3},
      {"tzm", 0, DFM_TZM, 3},
      {"TZ", 0, DFM_NONE, 1},
      {"WW", 0, DFM_WW, 2},
      {"W1", 0, DFM_W1, 2},
      {"W4", 0, DFM_W4, 2},
      {"W5", 0, DFM_W, 1},
      {"*", 0, DFM_STAR, 1},
      {"X", 0, DFM_NONE, 1},
      {"1", 0, DFM_NONE, 1},
      {"\xE5", 0, DFM_NONE, 1},
  };
  for (const Case &c : cases) {
    // The setting decides what a bare HH means: 0 gives DFM_HH and 1 gives DFM_HH24. The guard
    // restores the old value at the end of each pass, so no case affects the next.
    SettingGuard g(&global_calc_var.ro6_todate_fmt, c.ro6);
    ExactText t(c.text, false);  // the matcher must stay inside the n characters
    // The matcher must write the length even when nothing matches; a leftover -1 would fail the
    // check below.
    sdint4 took = -1;
    EXPECT_EQ(dfm_elem_match_low(nullptr, t.get(), sdint4(t.len), &took), c.code) << c.text;
    EXPECT_EQ(took, c.took) << c.text;
  }
}

// The low digit of the word is the precision: 0x2006 gives FF6, which is DFM_FF1 + 5 because the
// FF codes are consecutive. 0xFFFF means no precision was given, while 0 is a real one and gives
// DFM_FF0.
TEST(DfmMatch, FfTakesTheContextPrecision) {
  struct Case {
    udint2 word;
    sdint4 code;
  } cases[] = {{0xFFFF, DFM_FF_DEFAULT}, {0, DFM_FF0}, {1, DFM_FF1},
               {0x2006, DFM_FF1 + 5},    {9, DFM_FF9}, {0x1003, DFM_FF1 + 2}};
  for (const Case &c : cases) {
    mem_heap *heap =
        mem_heap_create_low2(nullptr, nullptr, nullptr, 1024, nullptr, __FILE__, __LINE__, 1, 0);
    dfm_ctx *ctx = dfm_ctx_create(nullptr, heap, c.word, DFM_FUN_TEXT);
    ASSERT_NE(ctx, nullptr);
    // The text is put straight into the context without a NUL, so len alone marks its end. The
    // first match takes "FF" and stops at 2, since an F follows and not a digit; the second takes
    // "FF7" and stops at 5.
    memcpy(ctx->text, "FFFF7", 5);
    ctx->len = 5;
    EXPECT_EQ(dfm_elem_match_new(nullptr, ctx), c.code) << c.word;
    EXPECT_EQ(ctx->pos, 2);
    EXPECT_EQ(dfm_elem_match_new(nullptr, ctx), DFM_FF1 + 6);  // digits given: no precision
    EXPECT_EQ(ctx->pos, 5);
    mem_heap_free(nullptr, heap);
  }
}

// The low digits here are 10 and 15. The heap is valid, so the null result comes from the
// precision and not from lack of memory.
TEST(DfmMatch, PrecisionAboveNineIsRefusedNotFatal) {
  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 1024, nullptr, __FILE__, __LINE__, 1, 0);
  EXPECT_EQ(dfm_ctx_create(nullptr, heap, 0x000A, DFM_FUN_TEXT), nullptr);
  EXPECT_EQ(dfm_ctx_create(nullptr, heap, 0x200F, DFM_FUN_TEXT), nullptr);
  // A marker address that is only compared, never followed. It shows that a failed compile leaves
  // the caller's pointer untouched.
  dfm *out = reinterpret_cast<dfm *>(0x1);
  EXPECT_EQ(parse_date_fmt_with_len(nullptr, "SS.FF", 5, heap, 0x000A, '.', DFM_FUN_TS, 6, &out),
            EC_DFM_INVALID);
  EXPECT_EQ(out, reinterpret_cast<dfm *>(0x1));
  mem_heap_free(nullptr, heap);
}

TEST(DfmRecords, InitialValues) {
  // Must be set before dfm_create, which copies the current mode into the new format; the 3 is
  // expected back below.
  SettingGuard g(&global_calc_var.compatible_mode, 3);
  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 1, 0);
  dfm *f = dfm_create(nullptr, heap, DFM_FUN_TS, 5);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fast_type, -1);
  EXPECT_EQ(f->lang, 1);
  EXPECT_EQ(f->charset, 0);
  EXPECT_EQ(f->msec, -1);
  EXPECT_EQ(f->dec_char, '.');
  EXPECT_EQ(f->compatible_mode, 3);
  EXPECT_EQ(f->fun_type, DFM_FUN_TS);
  EXPECT_EQ(f->origin, 5);
  EXPECT_EQ(f->count, 0);
  EXPECT_EQ(f->first, nullptr);
  dfm_set_lang(f, 2, 1000);  // traditional Chinese takes the localised words
  EXPECT_EQ(f->lang, 0);
  EXPECT_EQ(f->charset, 1000);
  dfm_set_lang(f, 1, 1);
  EXPECT_EQ(f->lang, 1);
  dfm_set_msec(f, 4);
  EXPECT_EQ(f->msec, 4);
  dfm_ctx *ctx = dfm_ctx_create(nullptr, heap, 0xFFFF, DFM_FUN_DATE);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->msec, -1);
  EXPECT_EQ(ctx->pos, 0);
  EXPECT_EQ(ctx->fx, 0);
  dfm_node *n = dfm_node_create(nullptr, heap);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->code, 0);
  EXPECT_EQ(n->literal.match_len, 0);
  // Frees the format, the context and the node together, so none of them may be used after this
  // line.
  mem_heap_free(nullptr, heap);
  // No heap: nothing is made, and a compile reports the memory code.
  EXPECT_EQ(dfm_create(nullptr, nullptr, 1, 1), nullptr);
  dfm *out = nullptr;
  // "DD" is a valid format, so the missing heap is the only cause of failure, and it has a
  // different code from a bad precision.
  EXPECT_EQ(parse_date_fmt_with_len(nullptr, "DD", 2, nullptr, 0xFFFF, '.', 1, 6, &out),
            EC_OUT_OF_MEMORY);
}

// Each set holds raw element codes, and a code may be in several: 40 both needs digits and is a
// time element.
TEST(DfmClasses, Predicates) {
  const std::set<sdint4> digit = {7,  9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                  21, 22, 23, 29, 30, 38, 39, 40, 41, 44, 47, 48,
                                  49, 50, 51, 53, 55, 56, 57, 58, 59, 61};
  // This set is the reverse of the others: it lists the codes for which the predicate must return
  // 0.
  const std::set<sdint4> no_to_date = {5, 6, 24, 25, 26, 27, 28, 37, 42, 43, 45, 46};
  const std::set<sdint4> time = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                 22, 23, 29, 33, 34, 35, 36, 40, 58};
  // Codes in no set are run too, so a predicate that accepts too much also fails. The results must
  // be exactly 0 or 1, not just nonzero.
  for (sdint4 c = 0; c <= 80; ++c) {
    EXPECT_EQ(dfm_elem_is_need_digit_param(c), digit.count(c) ? 1 : 0) << c;
    EXPECT_EQ(dfm_to_date_support(c), no_to_date.count(c) ? 0 : 1) << c;
    EXPECT_EQ(kxtime_is_mysql_fmt(c), (c >= 63 && c <= 74) ? 1 : 0) << c;
    EXPECT_EQ(dfm_elem_is_time(c), time.count(c) ? 1 : 0) << c;
  }
}

}  // namespace
