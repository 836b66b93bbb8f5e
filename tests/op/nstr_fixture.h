// The string-value tests' fixture: a test host, a counting pool and
// helpers to build and read values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "op/nstr.h"
#include "pub/mbs/kx_mbstr.h"
#include "support/test_host.h"

using testsupport::TestHost;
using testsupport::TestMem;

struct CutCase {
  int charset;
  const char *codec;
  const char *bytes;
  unsigned len;
  unsigned chars;
  unsigned cut;
};
struct LobCase {
  const char *mem;
  unsigned mem_len;
  const char *stored;
  unsigned stored_len;
};

// The database character set for one scope (back to GB18030 after).
class Charset {
 public:
  explicit Charset(int cs) { set(cs); }
  ~Charset() { set(MBS_CHARSET_GB18030); }
  static void set(int cs) {
    kx_mb_calc_var cv{cs, 1};
    kx_init_mb_char_fun(&cv);
  }
};

class NstrTest : public ::testing::Test {
 protected:
  // Every block handed out comes back by the end of each test.
  void TearDown() override {
    EXPECT_EQ(mem.n_live(), 0u) << "blocks not given back";
    EXPECT_EQ(mem.n_bad_frees(), 0u);
  }
  rt_env *env() { return host.env(); }

  static dop_str fresh() {
    dop_str v{};
    v.data = v.inl;
    return v;
  }
  // The value's text: data and counted blanks.
  static std::string text(const dop_str &v) {
    const udbyte *p = v.len <= DOP_STR_INLINE ? v.inl : v.data;
    return std::string(reinterpret_cast<const char *>(p), v.len) + std::string(v.n_blanks, ' ');
  }
  static std::string data(const dop_str &v) {
    const udbyte *p = v.len <= DOP_STR_INLINE ? v.inl : v.data;
    return std::string(reinterpret_cast<const char *>(p), v.len);
  }
  dop_str str(const std::string &s) {
    dop_str v = fresh();
    EXPECT_EQ(nstr_assign_const_ex(env(), mem, &v, (udint4)s.size(), s.data()), 0);
    return v;
  }
  void drop(dop_str &v) { nstr_clear(env(), mem, &v); }

  TestHost host;
  TestMem mem;
};
