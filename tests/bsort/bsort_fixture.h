// Items over plain value arrays, a budget and parameters per test, and the
// row order an item array or row array holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bdta/bdta3_sort.h"
#include "bdta/sort_buf.h"
#include "support/test_host.h"

namespace bsort {

class Sorts : public ::testing::Test {
 protected:
  void SetUp() override {
    sort_init_global_sort_buf(4096);
    host.ini.set(INI_SORT_OPT_SIZE, 16);
  }
  void TearDown() override {
    EXPECT_EQ(mem.n_live(), 0u);
    EXPECT_EQ(mem.n_bad_frees(), 0u);
    // every reservation given back
    EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), 4096);
    sort_deinit_global_sort_buf();
  }
  rt_env *ctx() { return host.env(); }
  testsupport::TestHost host;
  testsupport::TestMem mem;
};

// One item per element of v, rows 0..n-1.
template <class T>
std::vector<bdta3_sort_item> items_of(std::vector<T> &v) {
  std::vector<bdta3_sort_item> it(v.size());
  for (size_t i = 0; i < v.size(); i++) it[i] = {&v[i], (udint4)i, 0};
  return it;
}

inline std::vector<udint4> rows_of(const std::vector<bdta3_sort_item> &it) {
  std::vector<udint4> r;
  for (auto &x : it) r.push_back(x.row);
  return r;
}

}  // namespace bsort
