/*
 * Checks the error texts, their formatting and the error stack of an environment. A code is looked
 * up in a table with one text per language, its %s marks are replaced by the arguments, and the
 * text may pass through a code page converter on its way to the caller's buffer. The language and
 * the converter are process-wide, so tests that depend on them set them first, run in a child
 * process or put them back. The stack tests share a fixture that builds an environment for each
 * test and loads the error system.
 */
#include "err/kxerr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "base/kx_cp_id.h"
#include "knl/rt_env.h"
#include "pub/mout.h"

namespace {

int count_args(const char *s) {
  int n = 0;
  for (const char *p = strstr(s, "%s"); p != nullptr; p = strstr(p + 2, "%s")) {
    n++;
  }
  return n;
}

TEST(KxerrTable, SortedUniqueAndArgumentCountsAgreeInEveryLanguage) {
  ASSERT_GT(kxerr_inf_count(), 0);
  // Strict order also proves the codes unique, since equal neighbours would fail. Lookup by code
  // must return the very entry that lookup by index gives.
  for (sdint4 i = 0; i < kxerr_inf_count(); i++) {
    const kxerr_inf *r = kxerr_inf_nth(i);
    if (i > 0) {
      EXPECT_LT(kxerr_inf_nth(i - 1)->code, r->code);
    }
    EXPECT_EQ(kxerr_inf_find(r->code), r);
    for (int l = 0; l < KXERR_N_LANG; l++) {
      ASSERT_NE(r->desc[l], nullptr) << r->code;
      EXPECT_GT(strlen(r->desc[l]), 0u) << r->code;
      EXPECT_EQ(count_args(r->desc[l]), r->n_args) << r->code << " lang " << l;
      // No other conversions: the texts are expanded, never printf'd.
      EXPECT_FALSE(std::regex_search(r->desc[l], std::regex("%[^s%]"))) << r->code;
    }
  }
  EXPECT_EQ(kxerr_inf_find(-70001), nullptr);
  EXPECT_EQ(kxerr_inf_find(0), nullptr);
  EXPECT_EQ(kxerr_inf_nth(-1), nullptr);
  EXPECT_EQ(kxerr_inf_nth(kxerr_inf_count()), nullptr);
}

struct TextCase {
  sdint4 code;
  const char *cn, *en, *tw;
};

TEST(KxerrTable, TextsVerbatim) {
  // The trailing space in the English text of -6135 is part of the expected value. Code 109 shows
  // that the table also holds positive codes.
  const TextCase cases[] = {
      {-503, "服务器内存不足", "Server is out of memory", "伺服器記憶體不足"},
      {-2255, "无效的BFILE数据", "Invalid BFILE data", "無效的BFILE資料"},
      {-6108, "字符串截断", "String truncated", "字串截斷"},
      {-6135, "小时必须介于0到23之间", "hour must be between 0 .. 23 ", "小時必須介於0到23之間"},
      {-990, "SSL证书已过期", "SSL cert has expired", "SSL憑證已過期"},
      {-2513, "LDAP认证失败", "LDAP authentication failed", "LDAP驗證失敗"},
      {-2731, "未找到要操作的分区", "NOT find partition to operate", "找不到要操作的分割區"},
      {-6174, "年中的日必须介于1和365之间（闰年为366）",
       "Day of year must be between 1 and 365 (366 for leap year)",
       "年中的日必須介於1和365之間（閏年為366）"},
      {-11089, "ASM磁盘的当前路径%s与预期路径%s不一致",
       "Current path %s of the ASM disk disaccord with expected path %s",
       "ASM磁碟的目前路徑%s與預期路徑%s不一致"},
      {-6182, "'HH24'不能与上午/下午标志同时使用", "'HH24' precludes use of meridian indicator",
       "'HH24'不能與上午/下午標記同時使用"},
      {109, "尝试转换空字符串", "Try convert empty string", "嘗試轉換空字串"},
  };
  for (const auto &c : cases) {
    const kxerr_inf *r = kxerr_inf_find(c.code);
    ASSERT_NE(r, nullptr) << c.code;
    EXPECT_STREQ(r->desc[KXERR_LANG_CN], c.cn);
    EXPECT_STREQ(r->desc[KXERR_LANG_EN], c.en);
    EXPECT_STREQ(r->desc[KXERR_LANG_TW], c.tw);
  }
}

TEST(KxerrDesc, FormatsArgumentsInEachLanguage) {
  char buf[KXERR_DESC_BUF_LEN];
  const struct {
    sdint4 lang;
    const char *expect;
  } cases[] = {
      {KXERR_LANG_EN, "Current path /a of the ASM disk disaccord with expected path /b"},
      {KXERR_LANG_CN, "ASM磁盘的当前路径/a与预期路径/b不一致"},
      {KXERR_LANG_TW, "ASM磁碟的目前路徑/a與預期路徑/b不一致"},
      {7, "Current path /a of the ASM disk disaccord with expected path /b"},
  };
  // Language 7 is outside the table and falls back to English.
  for (const auto &c : cases) {
    EXPECT_EQ(kxerr_get_err_desc_with_langage(-11089, c.lang, buf, sizeof buf, 2, "/a", "/b"), buf);
    EXPECT_STREQ(buf, c.expect) << c.lang;
  }
  // Missing and null arguments give nothing; extra ones are ignored; an
  // argument holding "%s" is not expanded again.
  kxerr_get_err_desc_with_langage(-11089, KXERR_LANG_EN, buf, sizeof buf, 1, "%s");
  // The text has two marks but the count is 1: the first becomes the literal "%s", the second
  // nothing.
  EXPECT_STREQ(buf, "Current path %s of the ASM disk disaccord with expected path ");
  kxerr_get_err_desc_with_langage(-2191, KXERR_LANG_EN, buf, sizeof buf, 2, nullptr, "x");
  // The null argument leaves the brackets empty, and "x" has no mark left to fill.
  EXPECT_STREQ(buf, "Invalid file path[]");
  kxerr_get_err_desc_with_langage(-1, KXERR_LANG_EN, buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "Unknown error code -1");
}

TEST(KxerrDesc, ProcessLanguageLengthAndCapacity) {
  kxerr_set_lang(KXERR_LANG_EN);
  char buf[KXERR_DESC_BUF_LEN];
  sdint4 len = -1;
  EXPECT_EQ(kxerr_get_err_desc(-2191, &len, buf, sizeof buf, 1, "/tmp/x"), -2191);
  EXPECT_STREQ(buf, "Invalid file path[/tmp/x]");
  EXPECT_EQ(len, static_cast<sdint4>(strlen(buf)));
  kxerr_set_lang(KXERR_LANG_TW);
  EXPECT_EQ(kxerr_get_err_desc(-503, &len, buf, sizeof buf, 0), -503);
  EXPECT_STREQ(buf, "伺服器記憶體不足");
  // An unknown language leaves the current one in place here, whereas the call that takes a
  // language falls back to English.
  kxerr_set_lang(99);  // ignored
  EXPECT_EQ(kxerr_get_lang(), KXERR_LANG_TW);

  // Too small: cut at a character boundary, never beyond the buffer.
  char small[8];
  memset(small, 'x', sizeof small);
  // Eight bytes leave seven for text once the NUL is counted. Two characters take six and a third
  // would need nine, so the cut falls at six and one place stays unused.
  kxerr_get_err_desc(-503, &len, small, 8, 0);  // 3 bytes a character
  EXPECT_STREQ(small, "伺服");
  EXPECT_EQ(len, 6);
  kxerr_set_lang(KXERR_LANG_EN);
  kxerr_get_err_desc(-503, &len, small, 8, 0);
  EXPECT_STREQ(small, "Server ");
  EXPECT_EQ(len, 7);
  // Null buffer or no room: nothing formatted.
  len = 5;
  // len was set to 5 to prove that it is cleared even when there is no buffer.
  EXPECT_EQ(kxerr_get_err_desc(-503, &len, nullptr, 512, 0), -503);
  EXPECT_EQ(len, 0);
  // With capacity 0 not even a NUL may be written, so this marker must survive.
  small[0] = 'q';
  kxerr_get_err_desc(-503, &len, small, 0, 0);
  EXPECT_EQ(small[0], 'q');
  EXPECT_EQ(len, 0);
  // A long argument is cut with the text.
  std::string arg(3000, 'p');
  kxerr_get_err_desc(-2191, &len, buf, sizeof buf, 1, arg.c_str());
  EXPECT_EQ(len, KXERR_DESC_BUF_LEN - 1);
  EXPECT_EQ(strncmp(buf, "Invalid file path[ppp", 21), 0);
}

// The language is read once per process, so each case runs in a child.
TEST(KxerrDesc, ProcessLanguageFromLocale) {
  // The threadsafe style runs the test program afresh for each child, so a language already read
  // by this process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *lc_all, *lang;
    int expect;
  } cases[] = {
      {"", "zh_CN.UTF-8", KXERR_LANG_CN}, {"", "zh_TW.UTF-8", KXERR_LANG_TW},
      {"", "zh_HK", KXERR_LANG_TW},       {"", "zh_SG.GBK", KXERR_LANG_CN},
      {"", "en_US.UTF-8", KXERR_LANG_EN}, {"", "", KXERR_LANG_EN},
      {"zh_TW", "en_US", KXERR_LANG_TW},  {"C", "zh_CN", KXERR_LANG_EN},
  };
  // An empty LC_ALL counts as unset and lets LANG decide, whereas "C" is a real value and hides
  // zh_CN. zh_HK counts as TW and zh_SG as CN. The child hands its language back as its exit
  // status.
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          setenv("LC_ALL", c.lc_all, 1);
          unsetenv("LC_MESSAGES");
          setenv("LANG", c.lang, 1);
          _exit(kxerr_get_lang());
        },
        ::testing::ExitedWithCode(c.expect), "")
        << c.lc_all << "/" << c.lang;
  }
}

// The error table and the process code page read the locale by one rule:
// LC_ALL, then LC_MESSAGES (LC_CTYPE for the code page), then LANG.
TEST(KxerrDesc, OneLocaleRuleForEveryTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *lc_all, *lc_messages, *lc_ctype, *lang;
    int lang_expect, cp_expect;
  } cases[] = {
      {"", "", "", "zh_TW.UTF-8", KXERR_LANG_TW, PG_UTF8},
      {"", "zh_CN.UTF-8", "", "en_US.UTF-8", KXERR_LANG_CN, PG_UTF8},
      {"en_US.UTF-8", "zh_CN.UTF-8", "", "zh_TW", KXERR_LANG_EN, PG_UTF8},
      {"zh_HK.UTF-8", "", "", "en_US", KXERR_LANG_TW, PG_UTF8},
      {"", "en_US", "zh_CN.GB18030", "zh_CN.UTF-8", KXERR_LANG_EN, PG_GB18030},
      {"", "", "", "zh_TWX", KXERR_LANG_CN, PG_UTF8},
      {"", "", "", "", KXERR_LANG_EN, PG_UTF8},
  };
  // Both calls must report the same language L, so L * 64 + L * 16 gives the L * 80 expected
  // below, plus the code page. An exit status keeps eight bits, so the sum has to stay below 256.
  // The GB18030 case takes its language from LC_MESSAGES and its code page from LC_CTYPE. "zh_TWX"
  // gives CN, so a region that merely starts with TW does not count as TW.
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          setenv("LC_ALL", c.lc_all, 1);
          setenv("LC_MESSAGES", c.lc_messages, 1);
          setenv("LC_CTYPE", c.lc_ctype, 1);
          setenv("LANG", c.lang, 1);
          sdint4 cp = -1;
          sdint4 lang = -1;
          mout_get_os_code(&cp, &lang);
          // Both languages and the code page in one exit status.
          _exit(kxerr_get_lang() * 64 + lang * 16 + cp);
        },
        ::testing::ExitedWithCode(c.lang_expect * 80 + c.cp_expect), "")
        << c.lc_all << "/" << c.lc_messages << "/" << c.lc_ctype << "/" << c.lang;
  }
}

TEST(KxerrDesc, SetInt) {
  char buf[KXERR_INT_BUF_LEN];
  // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
  // applied.
  EXPECT_STREQ(kxerr_set_int(buf, -2147483647 - 1), "-2147483648");
  EXPECT_STREQ(kxerr_set_int(buf, 0), "0");
  EXPECT_EQ(kxerr_set_int(nullptr, 1), nullptr);
}

// Stands in for the character-set module: marks what it converted.
sdint4 marking_cvt(const char *src, sdint4 len, sdint4 cp, char *dst, sdint4 cap, sdint4 *out) {
  if (cp == 99) return -6819;
  // Whole bytes as far as they fit; 101 when the output is full.
  std::string s = std::string("L:") + std::string(src, static_cast<size_t>(len));
  sdint4 n = static_cast<sdint4>(s.size()) < cap ? static_cast<sdint4>(s.size()) : cap;
  memcpy(dst, s.data(), static_cast<size_t>(n));
  *out = n;
  return n < static_cast<sdint4>(s.size()) ? 101 : 0;
}

TEST(KxerrDesc, LocalCodePageConversion) {
  // The converter table is global, so a copy is kept and put back at the end; otherwise later
  // tests in this process could get "L:" texts.
  kxerr_ucvt saved = g_kxerr_cvt_space;
  g_kxerr_cvt_space.utf_to_local = marking_cvt;
  char buf[64];
  const struct {
    sdint4 local_code, lang, code;
    const char *expect;
  } cases[] = {
      {10, KXERR_LANG_CN, -6108, "L:字符串截断"},
      {10, KXERR_LANG_EN, -6108, "String truncated"},  // ASCII: nothing to convert
      {1, KXERR_LANG_CN, -6108, "字符串截断"},         // UTF-8 process
      {99, KXERR_LANG_CN, -6108, "字符串截断"},        // failed conversion
  };
  // The "L:" mark shows whether the converter's output was used. Code page 99 makes it fail, and
  // the UTF-8 text must then remain.
  for (const auto &c : cases) {
    g_kxerr_cvt_space.local_code = c.local_code;
    kxerr_get_err_desc_with_langage(c.code, c.lang, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, c.expect) << c.local_code;
  }
  g_kxerr_cvt_space.local_code = 10;
  char small[6];
  // The marked text is 2 + 15 = 17 bytes, but the buffer holds 5 and a NUL: "L:" and one character
  // of 3 bytes. The converter reports 101 for this, yet its partial output is kept, unlike after a
  // real failure.
  kxerr_get_err_desc_with_langage(-6108, KXERR_LANG_CN, small, sizeof small, 0);
  EXPECT_STREQ(small, "L:字");  // the converter's own cut
  g_kxerr_cvt_space = saved;
}

// The environment is initialised before its stack is created, and the stack is freed after each
// test. TearDown does not unload the error system, and SetUp loads it again for the next test.
class KxerrStack : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    kxerr_sys_load();
  }
  void TearDown() override { rt_env_err_stk_free(&env); }
  rt_env env;
};

TEST_F(KxerrStack, NothingBeforeLoadOrWithoutStack) {
  kxerr_sys_unload();
  kxerr_stk_push(&env, -6108, "f", 5);
  // The code comes back even when nothing is stored, so a caller can return the result of the call
  // directly.
  EXPECT_EQ(kxerr_report_ex(&env, 5, -503, "f", "x %d", 1), -503);
  EXPECT_EQ(kxerr_stk_get_n(&env), 0);
  // Loaded again so that the empty count below is due to the missing stack alone.
  kxerr_sys_load();
  rt_env bare;
  rt_env_init(&bare);
  kxerr_stk_push(&bare, -6108, "f", 5);
  EXPECT_EQ(kxerr_report_ex(&bare, 5, -503, "f", "x"), -503);
  EXPECT_EQ(kxerr_stk_get_n(&bare), 0);
  kxerr_stk_push(nullptr, -6108, "f", 5);
  EXPECT_EQ(kxerr_report_ex(nullptr, 5, -503, "f", "x"), -503);
}

TEST_F(KxerrStack, SameCodeSameLocationIsNotPushedTwice) {
  const struct {
    sdint4 code;
    const char *loc;
    sdint4 n_after;
  } steps[] = {
      {-6108, "str_cpy", 1}, {-6108, "str_cpy", 1},  // repeat of the top
      {-6108, "str_cat", 2},                         // other location
      {-6102, "str_cat", 3},                         // other code
      {-6108, "str_cpy", 4},                         // not the top any more
      {-6108, nullptr, 5},   {-6108, "", 5},         // null counts as empty
  };
  // A push is skipped when both code and location equal those of the top entry. Older entries do
  // not matter, so the later "str_cpy" raises the count to 4.
  for (const auto &s : steps) {
    kxerr_stk_push(&env, s.code, s.loc, 5);
    EXPECT_EQ(kxerr_stk_get_n(&env), s.n_after) << s.code << " " << (s.loc ? s.loc : "null");
  }
  // Index 0 is the latest entry, so 1 is the one below it, and five entries make 0 to 4 the valid
  // indexes.
  const kxerr_stk_ent *t = kxerr_stk_get_nth(&env, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->code, -6108);
  EXPECT_STREQ(t->loc, "str_cpy");
  EXPECT_EQ(t->type, 5);
  EXPECT_EQ(kxerr_stk_get_nth(&env, 5), nullptr);
  EXPECT_EQ(kxerr_stk_get_nth(&env, -1), nullptr);
  kxerr_stk_clear(&env);
  EXPECT_EQ(kxerr_stk_get_n(&env), 0);
}

TEST_F(KxerrStack, LongLocationIsCutAndStillMatches) {
  std::string loc(200, 'L');
  kxerr_stk_push(&env, -1, loc.c_str(), 5);
  // The comparison has to allow for the cut: 200 bytes are passed but KXERR_LOC_LEN - 1 are
  // stored, and comparing them whole would push a second entry.
  kxerr_stk_push(&env, -1, loc.c_str(), 5);
  EXPECT_EQ(kxerr_stk_get_n(&env), 1);
  EXPECT_EQ(strlen(kxerr_stk_get_nth(&env, 0)->loc), static_cast<size_t>(KXERR_LOC_LEN - 1));
}

TEST_F(KxerrStack, HundredAndFirstPushDropsTheOldest) {
  for (int i = 1; i <= KXERR_STK_MAX; i++) kxerr_stk_push(&env, -i, "f", 5);
  EXPECT_EQ(kxerr_stk_get_n(&env), KXERR_STK_MAX);
  EXPECT_EQ(env.err_stk->n_dropped, 0u);
  // Codes from -1 down fill the stack, so this push drops -1 and the oldest left is -2.
  kxerr_stk_push(&env, -101, "f", 5);
  EXPECT_EQ(kxerr_stk_get_n(&env), KXERR_STK_MAX);
  EXPECT_EQ(env.err_stk->n_dropped, 1u);
  EXPECT_EQ(kxerr_stk_get_nth(&env, 0)->code, -101);
  EXPECT_EQ(kxerr_stk_get_nth(&env, KXERR_STK_MAX - 1)->code, -2);
  // Messages of dropped entries are freed (the sanitizer checks for leaks).
  for (int i = 0; i < 250; i++) kxerr_report_ex(&env, 5, -1000 - i, "g", "message %d", i);
  // The last report has i = 249, hence -1249; the oldest of the 100 entries kept came 99 reports
  // earlier, hence -1150.
  EXPECT_EQ(kxerr_stk_get_nth(&env, 0)->code, -1249);
  EXPECT_STREQ(kxerr_stk_get_nth(&env, 0)->msg, "message 249");
  EXPECT_EQ(kxerr_stk_get_nth(&env, KXERR_STK_MAX - 1)->code, -1150);
}

TEST_F(KxerrStack, ReportKeepsAtMost2048Bytes) {
  std::string big(5000, 'm');
  // The long text comes in through "%s", so the limit applies to the formatted message, not to the
  // format.
  EXPECT_EQ(kxerr_report_ex(&env, 5, -6108, "fn", "%s", big.c_str()), -6108);
  const kxerr_stk_ent *t = kxerr_stk_get_nth(&env, 0);
  ASSERT_NE(t->msg, nullptr);
  EXPECT_EQ(strlen(t->msg), static_cast<size_t>(KXERR_MSG_MAX));
  // The same code and place again replaces the message, not the entry.
  kxerr_report_ex(&env, 5, -6108, "fn", "second");
  EXPECT_EQ(kxerr_stk_get_n(&env), 1);
  EXPECT_STREQ(kxerr_stk_get_nth(&env, 0)->msg, "second");
}

}  // namespace
