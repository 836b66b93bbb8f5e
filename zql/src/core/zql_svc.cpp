/*
 * Remembers for a short time which servers of a service failed, so that logins in one process can
 * share that knowledge. A record is looked up by name, judged by age and address list, and added
 * when absent; a stale one has to be destroyed before a new one can be added under its name. The
 * zql_svc_* functions work on a state passed in, and the zql_mdl_* functions pass them the one
 * attached state, or do nothing when there is none. Records are guarded by the state's lock, while
 * the clock, the seed and the attached pointer are atomics.
 */
#include "zql/src/core/zql_svc.h"

#include <string.h>
#include <strings.h>

#include "os/os_mem.h"
#include "os/os_time.h"
#include "pub/utl_hash.h"
#include "pub/utl_misc.h"
#include "zql/src/types/zql_types_int.h"

namespace {

// State behind the zql_mdl_* calls; null until one is attached and again after that state is torn
// down.
zql_svc_state *g_state = nullptr;

// Whole seconds, cut down: 1,999,999 microseconds give 1.
sdint8 mono_seconds() { return (sdint8)(kx_get_usec_tick_count() / 1000000u); }

// Every login stores the driver's clock while others read it: atomic.
inline sdint8 now_sec(const zql_svc_state *st) {
  // Loaded once into a local, so that a clock changed by another thread cannot slip in between the
  // null test and the call.
  sdint8 (*clock)(void) = __atomic_load_n(&st->clock_sec, __ATOMIC_ACQUIRE);
  return clock ? clock() : mono_seconds();
}

bool same_ip(const ip_info &a, const ip_info &b) {
  return a.port == b.port && strncasecmp(a.host, b.host, ZQL_IP_HOST_SIZE) == 0;
}

// One free is enough: entries, status bytes and name lie in the record's own block (see
// zql_svc_add_ele).
void free_ele(svc_ele *e) { os_free(e); }

}  // namespace

// A non-null hash marks a state as set up. When the hash cannot be made no lock exists yet, and
// deinit leaves such a state alone.
sdint4 zql_svc_state_init(zql_svc_state *st) {
  // Zero also means: no seed chosen yet, and the system's clock.
  memset(st, 0, sizeof(*st));
  st->hash = hash_create_from_os(ZQL_SVC_HASH_CELLS);
  if (st->hash == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  os_mutex2_create(&st->lock);
  return EC_ZQL_SUCCESS;
}

void zql_svc_state_deinit(zql_svc_state *st) {
  if (st == nullptr || st->hash == nullptr) return;
  for (udint4 i = 0; i < st->hash->n_cells; ++i) {
    svc_ele *e = (svc_ele *)hash_get_nth_cell(st->hash, i)->node;
    while (e != nullptr) {
      // Read before the free, since the link lies in the freed block.
      svc_ele *next = e->next;
      free_ele(e);
      e = next;
    }
  }
  hash_table_free_from_os(st->hash);
  st->hash = nullptr;
  os_mutex2_free(&st->lock);
  // Detaches st only if it is the attached state; another one that is attached stays.
  zql_svc_state *expect = st;
  __atomic_compare_exchange_n(&g_state, &expect, nullptr, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
}

void zql_svc_state_attach(zql_svc_state *st) { __atomic_store_n(&g_state, st, __ATOMIC_RELEASE); }
zql_svc_state *zql_svc_state_get(void) { return __atomic_load_n(&g_state, __ATOMIC_ACQUIRE); }

void zql_svc_set_clock(zql_svc_state *st, sdint8 (*clock_sec)(void)) {
  if (st != nullptr) __atomic_store_n(&st->clock_sec, clock_sec, __ATOMIC_RELEASE);
}

void zql_svc_set_seed(zql_svc_state *st, udint4 next) {
  if (st == nullptr) return;
  // The getter adds one before it returns, so next - 1 is stored: 5 is kept as 4 and handed out as
  // 5. The flag follows the seed, so that a thread that sees 1 also sees the value.
  __atomic_store_n(&st->ip_seed, next - 1, __ATOMIC_RELEASE);
  __atomic_store_n(&st->seed_set, 1, __ATOMIC_RELEASE);
}

svc_ele *zql_svc_find_ele(zql_svc_state *st, const char *name) {
  if (st == nullptr || name == nullptr) return nullptr;
  udint4 fold = kx_hash_get_fold(name);
  svc_ele *e;
  // The stored fold is compared first, so names are compared only where the folds agree. Null when
  // no record matches.
  HASH_SEARCH(next, st->hash, fold, svc_ele, e, e->fold == fold && strcasecmp(e->name, name) == 0);
  return e;
}

sdint4 zql_svc_add_ele(zql_svc_state *st, const char *name, const zql_svc_addr_view *list) {
  if (st == nullptr || name == nullptr || list == nullptr ||
      (list->count && list->entries == nullptr))
    return EC_ZQL_ERROR;
  // A present record is kept as it is, even when its addresses differ from list.
  if (zql_svc_find_ele(st, name) != nullptr) return EC_ZQL_SUCCESS;
  size_t nlen = strlen(name);
  size_t ents = sizeof(ip_info) * list->count;
  // one block: record, entries, status bytes, name
  svc_ele *e = (svc_ele *)os_malloc(sizeof(svc_ele) + ents + list->count + nlen + 1);
  if (e == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  // Entries come first because the bytes behind them need no alignment. With 3 addresses of 68
  // bytes the status bytes start at offset 204 after the record and the name at 207.
  char *p = (char *)(e + 1);
  e->entries = (ip_info *)p;
  memcpy(e->entries, list->entries, ents);
  e->stats = (udbyte *)(p + ents);
  memset(e->stats, 0, list->count);
  e->name = p + ents + list->count;
  memcpy(e->name, name, nlen + 1);
  e->count = list->count;
  e->fold = kx_hash_get_fold(name);
  e->create_time = now_sec(st);
  HASH_INSERT(svc_ele, next, st->hash, e->fold, e);
  return EC_ZQL_SUCCESS;
}

void zql_svc_destory_ele(zql_svc_state *st, svc_ele *ele, udint4 fold) {
  if (st == nullptr || ele == nullptr) return;
  // fold selects the cell to unlink from, so it must be the one the record was inserted under.
  HASH_DELETE(svc_ele, next, st->hash, fold, ele);
  free_ele(ele);
}

sdint4 zql_svc_reset_ele_stat(zql_svc_state *st, const char *name) {
  if (st == nullptr) return 0;
  os_mutex2_enter(&st->lock);
  svc_ele *e = zql_svc_find_ele(st, name);
  if (e != nullptr) memset(e->stats, 0, e->count);
  os_mutex2_exit(&st->lock);
  return e != nullptr;
}

sdint4 zql_svc_set_stat(zql_svc_state *st, const zql_svc_addr_view *list, udint4 pos,
                        const ip_info *ip, udbyte status) {
  if (st == nullptr || list == nullptr || ip == nullptr) return 0;
  sdint4 done = 0;
  os_mutex2_enter(&st->lock);
  svc_ele *e = zql_svc_find_ele(st, list->svc_name);
  if (e != nullptr) {
    // pos is only a hint: the record may have been made from another list, so both its range and
    // the address there are checked before the search from the start. Of equal addresses the
    // search marks the first.
    if (pos < e->count && same_ip(e->entries[pos], *ip)) {
      e->stats[pos] = status;
      done = 1;
    } else {
      for (udint4 i = 0; i < e->count && !done; ++i)
        if (same_ip(e->entries[i], *ip)) {
          e->stats[i] = status;
          done = 1;
        }
    }
  }
  os_mutex2_exit(&st->lock);
  return done;
}

// seed_set goes from 0 (none) through 2 (being stored) to 1 (ready).
udint4 zql_svc_get_ip_seed(zql_svc_state *st) {
  if (st == nullptr) return 0;
  // Lock-free, so that callers inside and outside the service lock agree.
  if (!__atomic_load_n(&st->seed_set, __ATOMIC_ACQUIRE)) {
    udint4 r = (udint4)(utl_rand() * 4294967296.0);
    sdint4 expect = 0;
    // the first caller to publish a seed wins; the others use it
    if (__atomic_compare_exchange_n(&st->seed_set, &expect, 2, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      __atomic_store_n(&st->ip_seed, r, __ATOMIC_RELEASE);
      __atomic_store_n(&st->seed_set, 1, __ATOMIC_RELEASE);
      return r;
    }
    // Another thread has claimed the seed but may not have stored it yet; the wait covers just
    // those two stores.
    while (__atomic_load_n(&st->seed_set, __ATOMIC_ACQUIRE) != 1) {
    }
  }
  // Wraps from 4294967295 to 0.
  return __atomic_add_fetch(&st->ip_seed, 1u, __ATOMIC_ACQ_REL);
}

sdint4 zql_svc_ele_is_valid(const zql_svc_state *st, const svc_ele *ele,
                            const zql_svc_addr_view *list) {
  if (st == nullptr || ele == nullptr || list == nullptr) return 0;
  if (ele->count != list->count) return 0;
  // An age of 20 is still valid, 21 is not. A negative age, possible after the clock was changed,
  // counts as expired.
  sdint8 age = now_sec(st) - ele->create_time;
  if (age < 0 || age > ZQL_SVC_ELE_LIFE_SEC) return 0;
  for (udint4 i = 0; i < ele->count; ++i)
    if (!same_ip(ele->entries[i], list->entries[i])) return 0;
  return 1;
}

// ---- the attached state ------------------------------------------------------

hash_table *zql_mdl_get_svc_hash(void) {
  zql_svc_state *st = zql_svc_state_get();
  return st ? st->hash : nullptr;
}

// Enter and exit each read the attached state, so it must stay the same between the two.
void zql_mdl_svc_enter(void) {
  zql_svc_state *st = zql_svc_state_get();
  if (st) os_mutex2_enter(&st->lock);
}

void zql_mdl_svc_exit(void) {
  zql_svc_state *st = zql_svc_state_get();
  if (st) os_mutex2_exit(&st->lock);
}

sdint4 zql_mdl_add_svc_ele(const char *name, const zql_svc_addr_view *list) {
  return zql_svc_add_ele(zql_svc_state_get(), name, list);
}

void zql_mdl_destory_svc_ele(svc_ele *ele, udint4 fold) {
  zql_svc_destory_ele(zql_svc_state_get(), ele, fold);
}

sdint4 zql_mdl_reset_svc_ele_stat(const char *name) {
  return zql_svc_reset_ele_stat(zql_svc_state_get(), name);
}

sdint4 zql_mdl_svc_set_stat(const zql_svc_addr_view *list, udint4 pos, const ip_info *ip,
                            udbyte status) {
  return zql_svc_set_stat(zql_svc_state_get(), list, pos, ip, status);
}

// 0 when no state is attached.
udint4 zql_mdl_get_svc_ip_seed(void) { return zql_svc_get_ip_seed(zql_svc_state_get()); }
