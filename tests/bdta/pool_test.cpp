// The column-data pool: creation sizes and retries, the mutex, caching by
// kind while memory is plentiful and freeing once it is short, and the
// register's release.
#include <gtest/gtest.h>

#include <vector>

#include "bdta/bdta3_pool.h"
#include "bdta_fixture.h"
#include "dta/ntype.h"
#include "knl/mem2_pool.h"

namespace {

// Records the size of every pool creation; the first `fails` attempts fail
// (-1: all). A creation that succeeds gets a small real pool, whatever the
// size asked.
struct Creator {
  static std::vector<size_t> &sizes() {
    static std::vector<size_t> v;
    return v;
  }
  static long &fails() {
    static long f = 0;
    return f;
  }
  static rt_memobj *create(void *ctx, rt_memobj *owner, const char *name, size_t initial,
                           size_t extension, size_t, udint4, udint4, udint4, void *, size_t,
                           const char *file, sdint4 line) {
    EXPECT_STREQ(name, "BDTA COLDATA POOL");
    EXPECT_EQ(initial, extension);
    sizes().push_back(initial);
    if (fails() < 0 || (long)sizes().size() <= fails()) return nullptr;
    return rt_memobj_mem2_pool_create_low(ctx, owner, name, 65536, 65536, 0, 0, 0, 0, nullptr, 0,
                                          file, line);
  }
  Creator(long f) {
    sizes().clear();
    fails() = f;
    bdta3_coldata_pool_set_creator(&create);
  }
  ~Creator() { bdta3_coldata_pool_set_creator(nullptr); }
};

constexpr size_t MiB = 1048576;

TEST(BdtaPool, CreationSizesAndRetries) {
  struct Case {
    udint4 mb;
    long fails;
    std::vector<size_t> tried;
    bool made;
    udint4 sized;
  };
  const Case cases[] = {
      {0, 0, {8192}, true, 0},
      {0, -1, {8192}, false, 0},  // the default is tried once
      {1, 0, {MiB}, true, 1},
      {1, -1, {MiB}, false, 0},
      {64, -1, {64 * MiB, 32 * MiB, 16 * MiB, 8 * MiB, 4 * MiB, 2 * MiB, MiB}, false, 0},
      {64, 2, {64 * MiB, 32 * MiB, 16 * MiB}, true, 1},
      {100,
       -1,
       {104857600, 52428800, 26214400, 13107200, 6553600, 3276800, 1638400, 819200},
       false,
       0},
      // 4,096 MB and more would wrap in 32 bits to no size: capped instead.
      {4095, 0, {4095 * MiB}, true, 1},
      {4096, 0, {4095 * MiB}, true, 1},
      {0xFFFFFFFFu, 0, {4095 * MiB}, true, 1},
  };
  Env env;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mb << " MB, fails " << c.fails);
    Creator cr(c.fails);
    bdta3_coldata_pool *p = bdta3_coldata_pool_create(env.get(), 1, c.mb);
    EXPECT_EQ(Creator::sizes(), c.tried);
    ASSERT_EQ(p != nullptr, c.made);
    if (p == nullptr) continue;
    EXPECT_EQ(p->sized, c.sized);
    EXPECT_EQ(p->memobj->kind, RT_MEMOBJ_POOL);
    EXPECT_EQ(p->has_mutex, 0u);
    EXPECT_EQ(p->spare.count, 0u);
    for (auto &l : p->kinds) EXPECT_TRUE(l.count == 0 && l.first == nullptr && l.last == nullptr);
    bdta3_coldata_pool_free(env.get(), p);
  }
  // The low form: one attempt at the bytes given, never sized.
  Creator cr(-1);
  EXPECT_EQ(bdta3_coldata_pool_create_low(env.get(), nullptr, 1, 3 * MiB), nullptr);
  EXPECT_EQ(Creator::sizes(), std::vector<size_t>{3 * MiB});
  Creator ok(0);
  bdta3_coldata_pool *p = bdta3_coldata_pool_create_low(env.get(), nullptr, 1, 3 * MiB);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->sized, 0u);
  bdta3_coldata_pool_free(env.get(), p);
}

// A pool whose record cannot be allocated gives none and destroys its
// memory object (a caller-held one is cleared by the destruction).
rt_memobj g_bare{};
TestMem *g_bare_mem = nullptr;

TEST(BdtaPool, RecordFailureDestroysTheMemoryObject) {
  TestMem mem;
  g_bare_mem = &mem;
  mem.fail_from(0);
  bdta3_coldata_pool_set_creator([](void *, rt_memobj *, const char *, size_t, size_t, size_t,
                                    udint4, udint4, udint4, void *, size_t, const char *,
                                    sdint4) -> rt_memobj * {
    g_bare = *g_bare_mem->get();
    return &g_bare;
  });
  Env env;
  EXPECT_EQ(bdta3_coldata_pool_create(env.get(), 0, 1), nullptr);
  EXPECT_EQ(g_bare.alloc, nullptr);  // destroyed
  bdta3_coldata_pool_set_creator(nullptr);
}

TEST(BdtaPool, MutexFollowsTheFlag) {
  Env env;
  sdint8 before = os_mutex2_get_count();
  bdta3_coldata_pool *with = bdta3_coldata_pool_create(env.get(), 0, 0);
  bdta3_coldata_pool *without = bdta3_coldata_pool_create(env.get(), 1, 0);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->has_mutex, 1u);
  EXPECT_EQ(without->has_mutex, 0u);
  EXPECT_EQ(os_mutex2_get_count(), before + 1);
  os_mutex2_enter(&with->mutex);
  os_mutex2_exit(&with->mutex);
  bdta3_coldata_pool_free(env.get(), with);
  bdta3_coldata_pool_free(env.get(), without);
  EXPECT_EQ(os_mutex2_get_count(), before);
  bdta3_coldata_pool_free(env.get(), nullptr);
}

// Real mem2 pools: the caller's memory object counts as short when its pool
// has a target it passes.
struct Pools {
  Env env;
  bdta3_coldata_pool *pool = bdta3_coldata_pool_create(env.get(), 1, 1);
  rt_memobj *plenty = rt_memobj_mem2_pool_create_low(env.get(), nullptr, "plenty", 65536, 65536, 0,
                                                     0, 0, 0, nullptr, 0, "t", 1);
  rt_memobj *shortm = rt_memobj_mem2_pool_create_low(env.get(), nullptr, "short", 65536, 65536, 1,
                                                     0, 0, 0, nullptr, 0, "t", 1);
  ~Pools() {
    bdta3_coldata_pool_free(env.get(), pool);
    rt_memobj_destroy(env.get(), plenty);
    rt_memobj_destroy(env.get(), shortm);
  }
  size_t pool_used() const { return mem2_pool_get_used((mem2_pool *)pool->memobj->backing); }
  static size_t used(rt_memobj *m) { return mem2_pool_get_used((mem2_pool *)m->backing); }
  bdta3_coldata *make(udint2 type, udint4 cap = 4) {
    bdta3_col slot{};
    EXPECT_EQ(bdta3_col_data_create_low(env.get(), pool->memobj, &slot, type, cap), 0);
    return slot.coldata;
  }
};

TEST(BdtaPool, CachedByKindWithRowidLast) {
  const struct {
    udint2 type;
    bdta3_pool_kind kind;
  } rows[] = {
      {NTYPE_INT, BDTA3_POOL_INT},          {NTYPE_BIGINT, BDTA3_POOL_INT64},
      {NTYPE_VARCHAR, BDTA3_POOL_STR},      {NTYPE_DEC, BDTA3_POOL_DEC},
      {NTYPE_REAL, BDTA3_POOL_FLOAT},       {NTYPE_DOUBLE, BDTA3_POOL_DOUBLE},
      {NTYPE_DATE, BDTA3_POOL_DATETIME},    {NTYPE_INTERVAL_YM, BDTA3_POOL_IVYM},
      {NTYPE_INTERVAL_DT, BDTA3_POOL_IVDT}, {NTYPE_BTR_POINTER, BDTA3_POOL_BT_P},
      {NTYPE_MVCC, BDTA3_POOL_MVCC},        {NTYPE_ROWID, BDTA3_POOL_ROWID},
  };
  Pools p;
  for (auto &r : rows) {
    SCOPED_TRACE(r.type);
    bdta3_coldata *cd = p.make(r.type);
    EXPECT_EQ(bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.plenty, cd, 0), 0);
    const bdta3_coldata_list &l = p.pool->kinds[r.kind];
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.first->coldata, cd);
    EXPECT_EQ(l.first->zero, 0u);
    EXPECT_EQ(cd->values != nullptr, true);  // cached with its value array
  }
  // Two of one kind: the later one first, doubly linked.
  bdta3_coldata *a = p.pool->kinds[BDTA3_POOL_INT].first->coldata;
  bdta3_coldata *b = p.make(NTYPE_SMALLINT);
  bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.plenty, b, 0);
  const bdta3_coldata_list &l = p.pool->kinds[BDTA3_POOL_INT];
  EXPECT_EQ(l.count, 2u);
  EXPECT_EQ(l.first->coldata, b);
  EXPECT_EQ(l.last->coldata, a);
  EXPECT_EQ(l.first->next, l.last);
  EXPECT_EQ(l.last->prev, l.first);
  EXPECT_EQ(l.first->prev, nullptr);
  EXPECT_EQ(l.last->next, nullptr);
}

TEST(BdtaPool, SpareNodesAreTakenFirst) {
  Pools p;
  bdta3_coldata *a = p.make(NTYPE_INT);
  bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.plenty, a, 0);
  // Move the node to the spare list as a host taking the data back would.
  bdta3_coldata_node *n = p.pool->kinds[BDTA3_POOL_INT].first;
  p.pool->kinds[BDTA3_POOL_INT] = bdta3_coldata_list{};
  n->next = n->prev = nullptr;
  p.pool->spare = bdta3_coldata_list{1, n, n};
  size_t used = p.pool_used();
  bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.plenty, a, 0);
  EXPECT_EQ(p.pool_used(), used);  // no new node
  EXPECT_EQ(p.pool->spare.count, 0u);
  EXPECT_EQ(p.pool->spare.first, nullptr);
  EXPECT_EQ(p.pool->kinds[BDTA3_POOL_INT].first, n);
}

TEST(BdtaPool, FreedWhenTheCallerIsShort) {
  Pools p;
  bdta3_coldata *cd = p.make(NTYPE_VARCHAR, 2);
  // Fill the space so that the next strings come from the caller's memory.
  bdta3_col slot{0, 0, nullptr, cd};
  const std::string big(200, 'q');
  for (udint4 r = 0; r < 2; r++) {
    ASSERT_EQ(bdta3_col_assign_str(p.env.get(), p.shortm, &slot, r, (const udbyte *)big.data(),
                                   (udint4)big.size(), 0),
              0);
    cd->states[r] = 1;
  }
  size_t caller = Pools::used(p.shortm);
  size_t before = p.pool_used();
  ASSERT_GT(caller, 0u);
  EXPECT_EQ(bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.shortm, cd, 0), 0);
  EXPECT_LT(Pools::used(p.shortm), caller);  // its outside strings went back
  EXPECT_LT(p.pool_used(), before);          // value array and block freed
  for (auto &l : p.pool->kinds) EXPECT_EQ(l.count, 0u);
}

TEST(BdtaPool, NodeFailureFreesInsteadOfLeaking) {
  Pools p;
  // A pool memory object that cannot give a node but releases blocks.
  TestMem mem;
  bdta3_col slot{};
  ASSERT_EQ(bdta3_col_data_create_low(p.env.get(), mem.get(), &slot, NTYPE_INT, 4), 0);
  rt_memobj *real = p.pool->memobj;
  p.pool->memobj = mem.get();
  mem.fail_from(0);
  EXPECT_EQ(bdta3_coldata_dealloc_low(p.env.get(), p.pool, p.plenty, slot.coldata, 0), 0);
  EXPECT_EQ(p.pool->kinds[BDTA3_POOL_INT].count, 0u);
  EXPECT_EQ(mem.n_live(), 0u);
  p.pool->memobj = real;
}

TEST(BdtaPool, DeallocThroughAnOwner) {
  Env env;
  TestMem pool;
  bdta3_col slot{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), pool.get(), &slot, NTYPE_BIGINT, 4), 0);
  EXPECT_EQ(bdta3_coldata_dealloc(env.get(), pool.get(), slot.coldata), 0);
  EXPECT_EQ(pool.n_live(), 0u);
  // A heap kind frees nothing (its blocks go with it).
  TestMem heap(true);
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), heap.get(), &slot, NTYPE_BIGINT, 4), 0);
  EXPECT_EQ(bdta3_coldata_dealloc(env.get(), heap.get(), slot.coldata), 0);
}

TEST(BdtaPool, EmptyRegisterFreesOnlyItself) {
  Env env;
  TestMem mem;
  auto *reg = static_cast<bdta3_reginfo *>(
      rt_memobj_alloc(env.get(), mem.get(), sizeof(bdta3_reginfo), "dta/bdta3", __LINE__));
  *reg = bdta3_reginfo{};
  size_t allocs = mem.n_allocs();
  bdta3_reginfo_free(env.get(), mem.get(), reg);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_allocs(), allocs);
}

}  // namespace
