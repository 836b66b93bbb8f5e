/*
 * Gives tests a runtime environment and an allocator they can inspect. TestHost saves the global
 * variables, hook table and own-site pointer, and its destructor restores them, so a test may
 * change them in between; its error queries read the stack of env_. TestMem plugs its static alloc
 * and release into a memory object, whose backing pointer leads back to the instance that tracks
 * live blocks and injects failures.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cfg_dll/mpp_cfg.h"
#include "err/kxerr.h"

namespace testsupport {

namespace {
// The own site a test lends the MPP record (only its seqno is read).
mpp_cfg g_self_site;
}  // namespace

TestMem::TestMem(Kind kind) {
  mo_.kind = kind == kHeap ? RT_MEMOBJ_HEAP : RT_MEMOBJ_POOL;
  mo_.alloc = &TestMem::alloc;
  // A heap object gets no free function, so its blocks stay in live_ until the destructor.
  mo_.free = kind == kHeap ? nullptr : &TestMem::release;
  mo_.backing = this;
}

TestMem::~TestMem() {
  for (auto &kv : live_) std::free(kv.first);
}

size_t TestMem::size_of(const void *p) const {
  auto it = live_.find(const_cast<void *>(p));
  return it == live_.end() ? 0 : it->second;
}

// Counted from now: after 3 allocations, fail_nth(2) fails the 5th only, fail_from(2) the 5th and
// later ones. 0 switches either off.
void TestMem::fail_nth(size_t n) { fail_at_ = n ? n_allocs_ + n : 0; }
void TestMem::fail_from(size_t n) { fail_from_ = n ? n_allocs_ + n : 0; }

void *TestMem::alloc(void *, void *backing, size_t n, const char *file, sdint4) {
  auto *m = static_cast<TestMem *>(backing);
  size_t nth = ++m->n_allocs_;
  m->files.push_back(file ? file : "");
  if (nth == m->fail_at_ || (m->fail_from_ != 0 && nth >= m->fail_from_)) return nullptr;
  void *p = std::malloc(n ? n : 1);
  if (p == nullptr) return nullptr;
  memset(p, 0xA5, n);
  m->live_[p] = n;
  return p;
}

void TestMem::release(void *, void *backing, void *p) {
  auto *m = static_cast<TestMem *>(backing);
  auto it = m->live_.find(p);
  // Looked up before freeing, so an unknown pointer fails the test instead of reaching std::free.
  if (it == m->live_.end()) {
    m->n_bad_frees_++;
    ADD_FAILURE() << "release of a block not handed out (double free?)";
    return;
  }
  std::free(p);
  m->live_.erase(it);
  m->n_frees_++;
}

TestHost::TestHost() : var_(global_dta_var), hooks_(global_dta_hook), self_(mpp_cfg_sys.self) {
  kxerr_sys_load();
  rt_env_init(&env_);
  EXPECT_EQ(rt_env_err_stk_create(&env_), 0);
}

TestHost::~TestHost() {
  global_dta_var = var_;
  global_dta_hook = hooks_;
  mpp_cfg_sys.self = self_;
  rt_env_err_stk_free(&env_);
}

void TestHost::set_self_seqno(udint4 v) {
  if (v == MPP_SEQNO_NONE) {
    mpp_cfg_sys.self = nullptr;
    return;
  }
  g_self_site.seqno = (udint2)v;
  mpp_cfg_sys.self = &g_self_site;
}

sdint4 TestHost::top_code() const {
  const kxerr_stk_ent *e = kxerr_stk_get_nth(&env_, 0);
  return e ? e->code : 0;
}

std::string TestHost::top_loc() const {
  const kxerr_stk_ent *e = kxerr_stk_get_nth(&env_, 0);
  return e ? e->loc : "";
}

sdint4 TestHost::depth() const { return kxerr_stk_get_n(&env_); }

void TestHost::clear_errors() { kxerr_stk_clear(&env_); }

}  // namespace testsupport
