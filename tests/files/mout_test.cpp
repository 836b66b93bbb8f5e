/*
 * Tables the code page and language that mout_get_os_code and mout_get_os_code_ex derive from the
 * LANG environment variable.
 */
#include "pub/mout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files_fixture.h"

using files_test::ScopedEnv;

namespace {

// The two calls differ for simplified Chinese: zh_CN.GBK gives PG_GB18030 from the first and
// PG_GBK from the _ex form. Without a charset the locale decides, so zh_TW means Big5; C, POSIX,
// an empty or unset variable and an unknown charset all give UTF-8. A modifier such as @euro is
// ignored.
TEST(MoutOsCode, CodePageAndLanguageFromLang) {
  struct Case {
    std::optional<std::string> lang;
    int cp, cp_ex, language;
  } cases[] = {
      {"zh_CN.UTF-8", PG_UTF8, PG_UTF8, KX_LANG_CN},
      {"zh_CN.GBK", PG_GB18030, PG_GBK, KX_LANG_CN},
      {"zh_CN.gb2312", PG_GB18030, PG_GBK, KX_LANG_CN},
      {"zh_CN.GB18030", PG_GB18030, PG_GB18030, KX_LANG_CN},
      {"zh_CN", PG_GB18030, PG_GBK, KX_LANG_CN},
      {"zh_TW.Big5", PG_BIG5, PG_BIG5, KX_LANG_TW},
      {"zh_HK.UTF-8", PG_UTF8, PG_UTF8, KX_LANG_TW},
      {"zh_TW", PG_BIG5, PG_BIG5, KX_LANG_TW},
      {"en_US.UTF-8", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"en_US.utf8", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"en_US", PG_ISO_8859_1, PG_ISO_8859_1, KX_LANG_EN},
      {"de_DE.ISO-8859-1@euro", PG_ISO_8859_1, PG_ISO_8859_1, KX_LANG_EN},
      {"tr_TR.ISO-8859-9", PG_ISO_8859_9, PG_ISO_8859_9, KX_LANG_EN},
      {"ja_JP.eucJP", PG_EUC_JP, PG_EUC_JP, KX_LANG_EN},
      {"ko_KR.EUC-KR", PG_EUC_KR, PG_EUC_KR, KX_LANG_EN},
      {"ru_RU.KOI8-R", PG_KOI8R, PG_KOI8R, KX_LANG_EN},
      {"th_TH.TIS-620", PG_ISO_8859_11, PG_ISO_8859_11, KX_LANG_EN},
      {"C.UTF-8", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"en_US.ANSI_X3.4-1968", PG_SQL_ASCII, PG_SQL_ASCII, KX_LANG_EN},
      {"C", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"POSIX", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {"xx_YY.NOSUCH", PG_UTF8, PG_UTF8, KX_LANG_EN},
      {std::nullopt, PG_UTF8, PG_UTF8, KX_LANG_EN},
  };
  // By the POSIX rules LC_ALL and the single categories outrank LANG, so they are unset here to
  // let the table's value decide.
  ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt),
      msgs("LC_MESSAGES", std::nullopt);
  for (const auto &c : cases) {
    ScopedEnv env("LANG", c.lang);
    std::string name = c.lang.value_or("(unset)");
    sdint4 cp = -1, lang = -1;
    EXPECT_EQ(mout_get_os_code(&cp, &lang), 0);
    EXPECT_EQ(cp, c.cp) << name;
    EXPECT_EQ(lang, c.language) << name;
    // Reset so that the results of the first call cannot pass for those of the second.
    cp = lang = -1;
    EXPECT_EQ(mout_get_os_code_ex(&cp, &lang), 0);
    EXPECT_EQ(cp, c.cp_ex) << name;
    EXPECT_EQ(lang, c.language) << name;
  }
  // Either result may be left out by passing null.
  EXPECT_EQ(mout_get_os_code(nullptr, nullptr), 0);
}

}  // namespace
