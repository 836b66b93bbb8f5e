// Typed values built for the cast, pack, arithmetic and fitting tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calc/xdec.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "support/test_host.h"

using testsupport::TestHost;
using testsupport::TestMem;

// Fields not given are zero, so ty(NTYPE_INT) is a bare type with no length or precision.
inline ntype ty(udint2 code, udint2 len = 0, udint2 prec = 0, udint2 clen = 0) {
  ntype t{};
  t.type = code;
  t.len = len;
  t.prec = prec;
  t.clen = clen;
  return t;
}

// Room for any typed value, string-held ones on their inline bytes.
struct Val {
  alignas(8) dop_data v;
  udbyte room[16];  // a class image (dop_cls, 88 bytes) fits too
  // A new Val has state 0 and an empty string on its own inline bytes, so builders must set state
  // 1 themselves.
  Val() {
    memset(&v, 0, sizeof v);
    memset(room, 0, sizeof room);
    v.s.data = v.s.inl;
  }
  dop_data *operator->() { return &v; }
  // With this overload, &val yields the typed value and not a Val pointer, so it can be passed
  // directly to the pack functions.
  dop_data *operator&() { return &v; }
};

inline Val int_val(sdint4 x, udint4 state = 1) {
  Val r;
  r->i.v = x;
  r->state = state;
  return r;
}
inline Val int64_val(sdint8 x) {
  Val r;
  r->i8.v = x;
  r->state = 1;
  return r;
}
inline Val double_val(double x) {
  Val r;
  r->d.v = x;
  r->state = 1;
  return r;
}
inline Val float_val(float x) {
  Val r;
  r->f.v = x;
  r->state = 1;
  return r;
}
inline Val dec_val(const char *text) {
  Val r;
  EXPECT_EQ(xdec_from_char(&r->dec.v, text, (sdint4)strlen(text)), 0) << text;
  r->state = 1;
  return r;
}
inline std::string dec_text(const dop_data *v) {
  char buf[160];
  sdint4 n = 0;
  // One byte of the buffer is held back from the converter, and the string is built from the
  // returned length n.
  EXPECT_EQ(xdec_to_char2(&v->dec.v, buf, sizeof buf - 1, &n), 0);
  return std::string(buf, (size_t)n);
}
// Inline strings only (up to 48 bytes of data), blanks counted.
inline Val str_val(const std::string &data, udint4 blanks = 0) {
  Val r;
  EXPECT_LE(data.size(), (size_t)DOP_STR_INLINE);
  memcpy(r->s.inl, data.data(), data.size());
  r->s.len = (udint4)data.size();
  r->s.n_blanks = blanks;
  r->state = 1;
  return r;
}
inline std::string str_data(const dop_data *v) {
  // The choice goes by length, so short strings do not depend on data, which after a copy still
  // points at the source's inline bytes.
  const udbyte *p = v->s.len <= DOP_STR_INLINE ? v->s.inl : v->s.data;
  return std::string(reinterpret_cast<const char *>(p), v->s.len);
}

struct ValueFixture : ::testing::Test {
  TestHost host;
  TestMem mem{TestMem::kHeap};
  // Members are initialised in declaration order, so host must stay declared above env.
  rt_env *env = host.env();
};
