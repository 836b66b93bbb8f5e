// A host for the value library's tests: the library settings and the hook
// table saved and put back at the end of a test, hook slots filled per test,
// the server parameters through IniFake, the own MPP site's sequence number,
// a session record with an error stack, and memory objects of the heap and
// the pool kind.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "cfg_dll/mpp_cfg.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "ini_fake.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

namespace testsupport {

// A memory object over malloc. Heap kind: no release function, blocks go
// when the object goes. Pool kind: blocks are released one by one; it counts
// them and records a release of a block it does not hold (a double free).
// Either kind can fail chosen allocations. New blocks are filled with 0xA5
// so that a missed initialisation shows.
class TestMem {
 public:
  enum Kind { kHeap, kPool };
  explicit TestMem(Kind kind = kPool);
  ~TestMem();
  TestMem(const TestMem &) = delete;
  TestMem &operator=(const TestMem &) = delete;

  rt_memobj *get() { return &mo_; }
  operator rt_memobj *() { return &mo_; }

  // Blocks handed out and not released (pool kind; the heap kind keeps
  // every block until it goes).
  size_t n_live() const { return live_.size(); }
  size_t n_allocs() const { return n_allocs_; }
  size_t n_frees() const { return n_frees_; }
  // Releases of a block not handed out or already released.
  size_t n_bad_frees() const { return n_bad_frees_; }
  bool is_block(const void *p) const { return live_.count(const_cast<void *>(p)) != 0; }
  size_t size_of(const void *p) const;
  // Only the n-th allocation from now fails (1: the next one); 0: none.
  void fail_nth(size_t n);
  // Every allocation from the n-th from now on fails (1: the next); 0: none.
  void fail_from(size_t n);
  // The source tag of every allocation, in order.
  std::vector<std::string> files;

 private:
  static void *alloc(void *ctx, void *backing, size_t n, const char *file, sdint4 line);
  static void release(void *ctx, void *backing, void *p);
  rt_memobj mo_{};
  std::map<void *, size_t> live_;
  size_t n_allocs_ = 0, n_frees_ = 0, n_bad_frees_ = 0;
  size_t fail_at_ = 0;    // allocation number (1-based) that fails, 0 none
  size_t fail_from_ = 0;  // allocation number from which all fail, 0 none
};

// One per test. Saves global_dta_var and global_dta_hook and restores them
// (and the parameter seam and the own MPP site) when it goes.
class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  // Fills slot with fn (a function of the slot's dta_hook_*_fn type, or a
  // captureless lambda converted to it); null empties it.
  template <class F>
  void hook(dta_hook_slot slot, F fn) {
    global_dta_hook.slot[slot] = reinterpret_cast<void *>(fn);
  }
  void clear_hook(dta_hook_slot slot) { global_dta_hook.slot[slot] = nullptr; }

  // mpp_cfg_get_self_seqno answers v, a site's 16-bit seqno (MPP_SEQNO_NONE:
  // no own site).
  void set_self_seqno(udint4 v);

  rt_env *env() { return &env_; }
  // Code and function name of the latest pushed error; 0 and "" for none.
  sdint4 top_code() const;
  std::string top_loc() const;
  sdint4 depth() const;
  void clear_errors();

  IniFake ini;

 private:
  dta_var var_;
  dta_hook hooks_;
  mpp_cfg *self_;
  rt_env env_{};
};

}  // namespace testsupport
