// The column-data pool and the release of column data into it.
#include "bdta/bdta3_pool.h"

#include <cstring>

// Creates memory pools that hold their own bookkeeping record, and parks released column data in
// them on one doubly linked list per kind. Creation goes through a replaceable function pointer,
// so both public creators share one path for allocation, zeroing and mutex setup. A release works
// out the kind from the column's get function, then either links the data into that list or frees
// it. Because record, nodes and cached data are allocated from the pool's memory object,
// destroying that object ends them together.
#define BDTA3_FILE "dta/bdta3"
#define BDTA3_FL BDTA3_FILE, __LINE__

namespace {

bdta3_pool_creator_fn g_creator = &rt_memobj_mem2_pool_create_low;

const char k_pool_name[] = "BDTA COLDATA POOL";

bdta3_coldata_pool *make(rt_env *env, rt_memobj *owner, udint4 no_mutex, udint4 bytes, bool retry,
                         udint4 sized) {
  rt_memobj *mo = nullptr;
  for (;;) {
    mo = g_creator(env, owner, k_pool_name, bytes, bytes, 0, 0, 0, 0, nullptr, 0, BDTA3_FL);
    // With retry set, 3 MiB is tried, then 1.5 MiB, then 768 KiB; that last size is no longer
    // above the floor, so a failure there ends the loop. The 8,192-byte default gets a single
    // attempt.
    if (mo != nullptr || !retry || bytes <= BDTA3_POOL_MIN_HALVED) break;
    bytes >>= 1;
  }
  if (mo == nullptr) return nullptr;
  auto *pool = static_cast<bdta3_coldata_pool *>(
      rt_memobj_alloc(env, mo, sizeof(bdta3_coldata_pool), BDTA3_FL));
  if (pool == nullptr) {
    rt_memobj_destroy(env, mo);
    return nullptr;
  }
  // Zeroing is what makes the lists valid and empty, and leaves has_mutex at 0 for a pool made
  // without a mutex.
  memset(pool, 0, sizeof *pool);
  pool->memobj = mo;
  if (!no_mutex) {
    os_mutex2_create(&pool->mutex);
    pool->has_mutex = 1;
  }
  pool->sized = sized;
  return pool;
}

void push_front(bdta3_coldata_list &l, bdta3_coldata_node *n) {
  n->prev = nullptr;
  n->next = l.first;
  if (l.first)
    l.first->prev = n;
  else
    l.last = n;
  l.first = n;
  l.count++;
}

bdta3_coldata_node *pop_front(bdta3_coldata_list &l) {
  bdta3_coldata_node *n = l.first;
  if (n == nullptr) return nullptr;
  l.first = n->next;
  if (l.first)
    l.first->prev = nullptr;
  else
    l.last = nullptr;
  n->next = nullptr;
  l.count--;
  return n;
}

}  // namespace

void bdta3_coldata_pool_set_creator(bdta3_pool_creator_fn fn) {
  g_creator = fn ? fn : &rt_memobj_mem2_pool_create_low;
}

bdta3_coldata_pool *bdta3_coldata_pool_create(rt_env *env, udint4 no_mutex, udint4 mb) {
  // 64-bit, and capped: 4,096 MB would otherwise wrap to no size at all.
  udint8 mbs = mb > BDTA3_POOL_MAX_MB ? BDTA3_POOL_MAX_MB : mb;
  udint4 bytes = (udint4)(mbs * 1048576u);
  // Taken before the default replaces a zero size, so it records whether the caller chose the
  // size.
  udint4 sized = bytes != 0 ? 1 : 0;
  if (bytes == 0) bytes = BDTA3_POOL_DEFAULT_SIZE;
  return make(env, nullptr, no_mutex, bytes, true, sized);
}

bdta3_coldata_pool *bdta3_coldata_pool_create_low(rt_env *env, rt_memobj *owner, udint4 no_mutex,
                                                  udint4 bytes) {
  return make(env, owner, no_mutex, bytes, false, 0);
}

void bdta3_coldata_pool_free(rt_env *env, bdta3_coldata_pool *pool) {
  if (pool == nullptr) return;
  if (pool->has_mutex) {
    // The mutex lives in the pool's own memory, so it must be freed before the memory object is
    // destroyed.
    pool->has_mutex = 0;
    os_mutex2_free(&pool->mutex);
  }
  rt_memobj_destroy(env, pool->memobj);  // the record, nodes and cached data go with it
}

sdint4 bdta3_coldata_pool_kind(const bdta3_coldata *cd) {
  if (cd == nullptr || cd->funs == nullptr) return -1;
  bdta3_get_fn g = cd->funs->get;
  // The order must match enum bdta3_pool_kind, since the index found here is used directly as the
  // list number.
  static const bdta3_get_fn k_gets[BDTA3_POOL_N_KINDS] = {
      bdta3_get_int,   bdta3_get_int64,  bdta3_get_str,      bdta3_get_dec,
      bdta3_get_float, bdta3_get_double, bdta3_get_datetime, bdta3_get_ivym,
      bdta3_get_ivdt,  bdta3_get_bt_p,   bdta3_get_mvcc,     bdta3_get_rowid};
  for (sdint4 k = 0; k < BDTA3_POOL_N_KINDS; k++)
    if (k_gets[k] == g) return k;
  return -1;
}

sdint4 bdta3_coldata_dealloc_low(rt_env *env, bdta3_coldata_pool *pool, rt_memobj *memobj,
                                 bdta3_coldata *cd, udint4 rows) {
  sdint4 kind = bdta3_coldata_pool_kind(cd);
  if (kind == BDTA3_POOL_STR) bdta3_coldata_str_free(env, memobj, cd, rows);
  // The space check looks at the caller's memobj, although the node and the cached data belong to
  // the pool's memory object.
  if (kind >= 0 && rt_memobj_has_enough_space(env, memobj, BDTA3_POOL_SPARE_BYTES, nullptr)) {
    bdta3_coldata_node *n = pop_front(pool->spare);
    if (n == nullptr) {
      n = static_cast<bdta3_coldata_node *>(
          rt_memobj_alloc(env, pool->memobj, sizeof(bdta3_coldata_node), BDTA3_FL));
      if (n != nullptr) n->zero = 0;
    }
    if (n != nullptr) {
      n->coldata = cd;
      push_front(pool->kinds[kind], n);
      return 0;
    }
    // No node: freed below rather than left in the pool until it ends.
  }
  // The array goes first because its pointer is read from the block released next.
  if (cd->values) rt_memobj_release(env, pool->memobj, cd->values);
  rt_memobj_release(env, pool->memobj, cd);
  return 0;
}

sdint4 bdta3_coldata_dealloc(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd) {
  if (cd->values) rt_memobj_release(env, memobj, cd->values);
  rt_memobj_release(env, memobj, cd);
  return 0;
}
