// The connection's lists of its children: statements, descriptor and
// LOB-locator shells. Freeing a child unlinks it; freeing the connection
// frees them all (the leak check of the sanitizer build sees any left).
#include <atomic>
#include <set>
#include <vector>

#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQLTEST_FREE_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQLTEST_FREE_HOOK 1
#endif
#endif
#ifdef ZQLTEST_FREE_HOOK
// The sanitizer runtime's hook installer (not every compiler ships its
// header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace {

// Watches records as they go back to the allocator (a sanitizer free hook
// runs before the memory is released): at that moment a call on the handle
// must already answer -2.
struct free_watch {
  struct ent {
    const void *p;
    sdint2 kind;
    bool freed;
    bool rejected;
  };
  static constexpr int kMax = 16;
  static ent ents[kMax];
  static std::atomic<int> n;

  static bool available() {
#ifdef ZQLTEST_FREE_HOOK
    static bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
#else
    return false;
#endif
  }
  static void watch(const void *p, sdint2 kind) {
    int i = n.load();
    ASSERT_LT(i, kMax);
    ents[i] = {p, kind, false, false};
    n.store(i + 1);
  }
  static void clear() { n.store(0); }
  static const ent *find(const void *p) {
    for (int i = 0; i < n.load(); i++)
      if (ents[i].p == p) return &ents[i];
    return nullptr;
  }
  static void on_malloc(const volatile void *, size_t) {}
  static void on_free(const volatile void *vp) {
    // The interface's allocator keeps a small head before the record.
    auto block = (uintptr_t) const_cast<const void *>(vp);
    for (int i = 0; i < n.load(); i++) {
      ent &e = ents[i];
      if ((uintptr_t)e.p < block || (uintptr_t)e.p - block > 64) continue;
      const void *p = e.p;
      e.freed = true;
      if (e.kind == DSQL_HANDLE_STMT) {
        sdint8 v = 0;
        e.rejected = zql_get_stmt_attr((dhstmt *)p, RAZA_ATTR_MAX_ROWS, &v, 8, nullptr) ==
                     DSQL_INVALID_HANDLE;
      } else {
        // Descriptors and locators have no call of their own yet but the
        // free, which would take the connection's lock held right now.
        e.rejected = !hhead_magic_valid(p, (udint8)e.kind);
      }
    }
  }
};
free_watch::ent free_watch::ents[free_watch::kMax];
std::atomic<int> free_watch::n{0};

class ChildrenTest : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    for (auto &s : stmts_) ASSERT_EQ(zql_alloc_stmt_shell(con_, &s), 0);
    for (auto &d : descs_) ASSERT_EQ(zql_alloc_desc_shell(con_, &d), 0);
    for (auto &l : lobs_) ASSERT_EQ(zql_alloc_lob_shell(con_, &l), 0);
  }
  void TearDown() override {
    free_watch::clear();
    if (con_) {
      EXPECT_EQ(zql_free_con(con_), 0);
    }
    if (env_) {
      EXPECT_EQ(zql_free_env(env_), 0);
    }
    CoreFixture::TearDown();
  }
  void watch_all() {
    for (auto *s : stmts_) free_watch::watch(s, DSQL_HANDLE_STMT);
    for (auto *d : descs_) free_watch::watch(d, DSQL_HANDLE_DESC);
    for (auto *l : lobs_) free_watch::watch(l, DSQL_HANDLE_LOB_LOCATOR);
  }
  // The members of a list, checked for sound links and the count.
  template <class T>
  static std::set<const void *> members(T *first, sdint4 n) {
    std::set<const void *> out;
    T *prev = nullptr;
    for (T *c = first; c; prev = c, c = c->con_next) {
      EXPECT_EQ(c->con_prev, prev);
      EXPECT_TRUE(out.insert(c).second) << "a member twice";
      if (out.size() > 64) break;
    }
    EXPECT_EQ((sdint4)out.size(), n);
    return out;
  }
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmts_[3] = {};
  dhdesc *descs_[2] = {};
  dhloblctr *lobs_[2] = {};
};

TEST_F(ChildrenTest, FreeingAChildUnlinksItAndNothingElse) {
  EXPECT_EQ(members(con_->stmt_first, con_->n_stmt).size(), 3u);
  EXPECT_EQ(members(con_->desc_first, con_->n_desc).size(), 2u);
  EXPECT_EQ(members(con_->lob_first, con_->n_lob).size(), 2u);
  for (auto *s : stmts_) EXPECT_EQ(s->con, con_);
  for (auto *d : descs_) EXPECT_TRUE(hhead_magic_valid(d, DSQL_HANDLE_DESC));
  for (auto *l : lobs_) EXPECT_TRUE(hhead_magic_valid(l, DSQL_HANDLE_LOB_LOCATOR));

  // A child given under another kind is refused and stays on its list.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, lobs_[0]), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, descs_[0]), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, descs_[0]), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, stmts_[0]), DSQL_INVALID_HANDLE);
  EXPECT_EQ(con_->n_stmt + con_->n_desc + con_->n_lob, 7);

  bool hook = free_watch::available();
  // The middle statement (a link on both sides), the first descriptor on the
  // list and the last locator on it.
  dhstmt *s = stmts_[1];
  dhdesc *d = con_->desc_first;
  dhloblctr *l = con_->lob_first->con_next;
  free_watch::watch(s, DSQL_HANDLE_STMT);
  free_watch::watch(d, DSQL_HANDLE_DESC);
  free_watch::watch(l, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, s), DSQL_SUCCESS);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, d), DSQL_SUCCESS);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, l), DSQL_SUCCESS);
  if (hook) {
    for (const void *p : {(const void *)s, (const void *)d, (const void *)l}) {
      const free_watch::ent *e = free_watch::find(p);
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(e->freed) << e->kind;
      EXPECT_TRUE(e->rejected) << "kind " << e->kind << " accepted while its memory went back";
    }
  }
  free_watch::clear();

  auto st = members(con_->stmt_first, con_->n_stmt);
  EXPECT_EQ(st, (std::set<const void *>{stmts_[0], stmts_[2]}));
  auto ds = members(con_->desc_first, con_->n_desc);
  EXPECT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds.count(d), 0u);
  auto ls = members(con_->lob_first, con_->n_lob);
  EXPECT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls.count(l), 0u);
  // The statements left still answer.
  EXPECT_EQ(zql_set_stmt_attr(stmts_[0], RAZA_ATTR_MAX_ROWS, (dpointer)5, 0), DSQL_SUCCESS);
  EXPECT_EQ(zql_set_stmt_attr(stmts_[2], RAZA_ATTR_MAX_ROWS, (dpointer)5, 0), DSQL_SUCCESS);
}

TEST_F(ChildrenTest, FreeingTheConnectionFreesEveryChild) {
  bool hook = free_watch::available();
  watch_all();
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DBC, con_), DSQL_SUCCESS);
  con_ = nullptr;
  if (!hook) return;  // the leak check at exit still sees a child left over
  for (int i = 0; i < free_watch::n.load(); i++) {
    const free_watch::ent &e = free_watch::ents[i];
    EXPECT_TRUE(e.freed) << "child " << i << " of kind " << e.kind << " not freed";
    EXPECT_TRUE(e.rejected) << "child " << i << " accepted while its memory went back";
  }
}

TEST_F(ChildrenTest, ChildrenFreedBeforeTheConnectionLeaveEmptyLists) {
  // Freed one by one in allocation order (the last of each list first).
  for (auto *s : stmts_) EXPECT_EQ(zql_free_stmt(s), DSQL_SUCCESS);
  for (auto *d : descs_) EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, d), DSQL_SUCCESS);
  for (auto *l : lobs_) EXPECT_EQ(zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, l), DSQL_SUCCESS);
  EXPECT_EQ(con_->stmt_first, nullptr);
  EXPECT_EQ(con_->desc_first, nullptr);
  EXPECT_EQ(con_->lob_first, nullptr);
  EXPECT_EQ(con_->n_stmt + con_->n_desc + con_->n_lob, 0);
}

}  // namespace
