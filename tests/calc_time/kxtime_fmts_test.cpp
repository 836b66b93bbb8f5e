// MySQL format conversion and the default format models.
#include "calc/kxtime_fmts.h"

#include <gtest/gtest.h>

#include <string>

#include "time_support.h"

namespace {

// Also checks that the returned length matches the terminated text. A negative return becomes a
// marker string, so the tables can expect it like any other result.
std::string conv(const char *mysql) {
  char out[80];
  const sdint4 n = kxtime_convert_fmt(mysql, out);
  if (n < 0) return "<too long>";
  EXPECT_EQ((size_t)n, strlen(out));
  return out;
}

TEST(MysqlFormats, CodesLiteralsAndLimits) {
  // Literal text comes out in double quotes, a percent sign before a letter that is no code yields
  // the bare letter, and a lone one at the end is quoted by itself.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"%Y-%m-%d %H:%i:%s", "YYYY\"-\"MM\"-\"DD\" \"HH24\":\"MI\":\"SS"},
      {"%q", "q"},
      {"100%", "\"100\"\"%\""},
      {"%%", "%"},
      {"%a %b %e, %r", "DY\" \"MON\" \"DD3\", \"hh12:mi:ss AM"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(conv(c.in), c.out) << c.in;
  EXPECT_EQ(conv("%U%u%V%v%X%x%w%D%c%k%l%j%f"), "W1W2W3W4Y2Y3D2DD4MM2HHKHHLDDDFF");
  char out[80];
  EXPECT_EQ(kxtime_convert_fmt(nullptr, out), 0);
  // 25 codes of 4 characters: 100 characters.
  std::string many;
  for (int i = 0; i < 25; i++) many += "%Y";
  EXPECT_EQ(conv(many.c_str()), "<too long>");
  // 80 characters would fill the buffer even without quotes and leave no room for the terminator.
  EXPECT_EQ(conv(std::string(80, 'x').c_str()), "<too long>");
}

TEST(DefaultFormats, KindsLanguagesAndDefaults) {
  EXPECT_EQ(kxtime_fmt_get(0, 0), nullptr) << "nothing before start-up";
  ASSERT_EQ(
      kxtime_fmts_init(nullptr, "", nullptr, "YYYY-MM-DD HH24:MI:SS.FF", nullptr, nullptr, "."), 0);
  for (sdint4 lang : {0, 1})
    for (sdint4 k = 0; k < KXTIME_FMT_KINDS; k++) {
      const dfm *f = kxtime_fmt_get(k, lang);
      ASSERT_NE(f, nullptr) << k << " " << lang;
      EXPECT_EQ(f->fun_type, kxtime_get_fun_type_by_idx(k));
    }
  EXPECT_EQ(kxtime_fmt_get(0, 1)->lang, 1);
  EXPECT_EQ(kxtime_fmt_get(5, 0), nullptr);
  EXPECT_EQ(kxtime_get_fun_type_by_idx(9), 1);
  // A text the compiler refuses leaves its slots empty.
  EXPECT_LT(kxtime_fmt_init(nullptr, "YYYY-QQQ-Q", 0, '.'), 0);
  // This slot was filled a few lines above, so the failed call must have emptied it.
  EXPECT_EQ(kxtime_fmt_get(0, 1), nullptr);
  // The formats are shared state; without this the check for nothing before start-up would fail on
  // a repeated run.
  kxtime_fmts_deinit(nullptr);
  EXPECT_EQ(kxtime_fmt_get(2, 0), nullptr);
}

TEST(DefaultFormats, DescriptionsForDecimalsAndDates) {
  // The low 16 bits of 0x10001 equal kind 1, yet 0 is expected: the whole kind counts.
  struct {
    sdint4 kind, both;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {-1, 0}, {0x10001, 0}};
  for (const auto &c : cases) {
    const kxtime_dt_fmt_desc d{c.kind};
    EXPECT_EQ(kxtime_dt_fmt_is_for_xdec_and_date(&d), c.both) << c.kind;
  }
}

}  // namespace
