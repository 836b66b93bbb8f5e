// Memory objects that show what the batch code does with memory, and a
// session with an error stack.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

// Pool kind (blocks released one by one) over malloc: counts live blocks,
// fills new blocks with 0xA5 so a missed zeroing shows, and can be told to
// fail from the n-th allocation on. With zero_heap it is a zero-filling heap
// kind instead: no release function, blocks go when it is destroyed.
class TestMem {
 public:
  explicit TestMem(bool zero_heap = false) {
    mo.kind = zero_heap ? RT_MEMOBJ_HEAP : RT_MEMOBJ_POOL;
    mo.zero_fill = zero_heap ? 1 : 0;
    mo.alloc = &TestMem::alloc;
    mo.free = zero_heap ? nullptr : &TestMem::release;
    mo.backing = this;
  }
  ~TestMem() {
    for (auto &[p, n] : live_) std::free(p);
  }
  TestMem(const TestMem &) = delete;
  TestMem &operator=(const TestMem &) = delete;

  rt_memobj *get() { return &mo; }

  size_t n_live() const { return mo.free ? live_.size() : 0; }
  size_t n_allocs() const { return n_allocs_; }
  size_t size_of(const void *p) const {
    auto it = live_.find(const_cast<void *>(p));
    return it == live_.end() ? 0 : it->second;
  }
  bool is_block(const void *p) const { return live_.count(const_cast<void *>(p)) != 0; }
  // Allocations from the n-th on (0: the next) fail; -1: none fails.
  void fail_from(long n) { fail_at_ = n < 0 ? -1 : (long)n_allocs_ + n; }
  std::vector<size_t> sizes;  // every size asked, in order
  // false: a zero-filling memory object that does not zero, to show which
  // zeroing steps are skipped for it
  bool really_zero = true;

  rt_memobj mo{};

 private:
  static void *alloc(void *, void *backing, size_t n, const char *file, sdint4) {
    auto *m = static_cast<TestMem *>(backing);
    EXPECT_STREQ(file, "dta/bdta3");
    m->sizes.push_back(n);
    if (m->fail_at_ >= 0 && (long)m->n_allocs_++ >= m->fail_at_) return nullptr;
    if (m->fail_at_ < 0) m->n_allocs_++;
    void *p = std::malloc(n ? n : 1);
    if (m->mo.zero_fill && m->really_zero)
      memset(p, 0, n);
    else
      memset(p, 0xA5, n);
    m->live_[p] = n;
    return p;
  }
  static void release(void *, void *backing, void *p) {
    auto *m = static_cast<TestMem *>(backing);
    auto it = m->live_.find(p);
    ASSERT_NE(it, m->live_.end()) << "free of a block not handed out (double free?)";
    std::free(p);
    m->live_.erase(it);
  }
  size_t n_allocs_ = 0;
  long fail_at_ = -1;
  std::map<void *, size_t> live_;
};

class Env {
 public:
  Env() {
    kxerr_sys_load();
    rt_env_init(&env);
    EXPECT_EQ(rt_env_err_stk_create(&env), 0);
  }
  ~Env() { rt_env_err_stk_free(&env); }
  rt_env *get() { return &env; }
  // Code and name of the latest pushed error; 0 and "" when none.
  sdint4 top_code() const {
    const kxerr_stk_ent *e = kxerr_stk_get_nth(&env, 0);
    return e ? e->code : 0;
  }
  std::string top_loc() const {
    const kxerr_stk_ent *e = kxerr_stk_get_nth(&env, 0);
    return e ? e->loc : "";
  }
  sdint4 depth() const { return kxerr_stk_get_n(&env); }
  rt_env env{};
};

inline colstr *cells_of(const bdta3_col &c) { return static_cast<colstr *>(c.coldata->values); }
inline udbyte *vals_of(const bdta3_col &c) { return static_cast<udbyte *>(c.coldata->values); }

// A string typed value of state st.
inline dop_data str_value(const std::string &s, udint4 st = 1, udint4 blanks = 0) {
  dop_data v{};
  v.s.state = st;
  v.s.len = (udint4)s.size();
  v.s.n_blanks = blanks;
  if (s.size() <= DOP_STR_INLINE) {
    memcpy(v.s.inl, s.data(), s.size());
    v.s.data = v.s.inl;
  } else {
    // Long data lives as long as the test program: values outlive temporaries.
    static std::deque<std::string> keep;
    keep.push_back(s);
    v.s.data = reinterpret_cast<udbyte *>(keep.back().data());
  }
  return v;
}

inline std::string cell_text(const colstr &c) {
  return c.data ? std::string(reinterpret_cast<const char *>(c.data), c.len) : std::string();
}
