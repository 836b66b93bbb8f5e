// Types built for the object tests, released with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/hex.h"
#include "zql/src/obj/zql_type.h"

namespace objtest {

// A dtype that releases its composite part.
struct Type {
  dtype t{0, 0, 0, nullptr};
  Type() = default;
  Type(const Type &) = delete;
  Type &operator=(const Type &) = delete;
  ~Type() { zql_free_type_desc(&t); }
  dtype *operator->() { return &t; }
  const dtype *get() const { return &t; }
};

inline dtype scalar(sdint4 type, sdint4 len, sdint4 scale = 0) {
  return dtype{type, len, scale, nullptr};
}
inline dtype int_t() { return scalar(DT_INT, 4); }

// A record or class of the given field types.
inline void fields(Type &out, bool cls, std::initializer_list<dtype> f, const char *name = "R") {
  if (cls)
    ASSERT_EQ(zql_dtype_make_cls(&out.t, name, 0), EC_ZQL_SUCCESS);
  else
    ASSERT_EQ(zql_dtype_make_rec(&out.t, name), EC_ZQL_SUCCESS);
  for (const dtype &d : f) ASSERT_EQ(zql_dtype_add_fld(&out.t, &d), EC_ZQL_SUCCESS);
}

inline std::vector<udbyte> compact(const dtype *t) {
  std::vector<udbyte> b(zql_calc_type_desc_len(t));
  EXPECT_EQ(zql_get_type_desc(t, b.data()), b.size());
  return b;
}

// Little-endian builders of golden bytes.
struct Bytes {
  std::vector<udbyte> b;
  Bytes &u8(udbyte v) {
    b.push_back(v);
    return *this;
  }
  Bytes &u16(udint2 v) { return u8((udbyte)v).u8((udbyte)(v >> 8)); }
  Bytes &u32(udint4 v) { return u16((udint2)v).u16((udint2)(v >> 16)); }
  Bytes &name(const std::string &s) {
    u16((udint2)s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes &zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes &raw(const std::vector<udbyte> &v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

}  // namespace objtest
