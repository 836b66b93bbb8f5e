/*
 * Checks that kx_snprintf cuts its text to the buffer size, zero byte included, and returns the
 * length it stored. Standard snprintf would return the length the whole text needed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/aq_print.h"

namespace {

struct SnprintfCase {
  size_t size;
  const char *arg;
  const char *stored;
  int ret;
};

TEST(KxSnprintf, StoresBoundedTextAndReturnsStoredLength) {
  const SnprintfCase cases[] = {
      {4, "hello", "hel", 3}, {6, "hello", "hello", 5}, {5, "hello", "hell", 4},
      {1, "hello", "", 0},    {16, "", "", 0},
  };
  for (const auto &c : cases) {
    // Filling the buffer with 'x' makes a write past the bound visible. With size 4, "hello" is
    // stored as "hel" and returns 3.
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kx_snprintf(buf, c.size, "%s", c.arg), c.ret) << c.size << " " << c.arg;
    EXPECT_STREQ(buf, c.stored);
    // Nothing past the bound is touched.
    for (size_t i = c.size; i < sizeof buf; i++) EXPECT_EQ(buf[i], 'x') << i;
  }
}

TEST(KxSnprintf, CutsNumbersAndMixedFormatsAtTheBound) {
  char buf[8];
  // The full text "123456-tail" has 11 characters; 7 of them fit in 8 bytes beside the zero byte.
  EXPECT_EQ(kx_snprintf(buf, sizeof buf, "%d-%s", 123456, "tail"), 7);
  EXPECT_STREQ(buf, "123456-");
  EXPECT_EQ(kx_snprintf(buf, sizeof buf, "%lld", -1234567LL), 7);
  EXPECT_STREQ(buf, "-123456");
}

TEST(KxSnprintf, ZeroSizeAndNullFormatWriteNothingHarmful) {
  char buf[4] = {'a', 'b', 'c', 0};
  // With size 0 there is no room even for the zero byte, so the old text stays. A null format with
  // room available leaves an empty text instead.
  EXPECT_EQ(kx_snprintf(buf, 0, "%s", "x"), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(kx_snprintf(nullptr, 8, "%s", "x"), 0);
  EXPECT_EQ(kx_snprintf(buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "");
}

}  // namespace
