// Zone texts, the session zone and the lookup of region names.
#include "calc/kx_tz.h"

#include <string.h>
#include <strings.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"
#include "knl/mem2_pool.h"
#include "pub/hash_table.h"
#include "pub/utl_hash.h"

// Answers three questions about zones: which offset in minutes applies to a session, how an offset
// is written as text, and which offset text belongs to a region name. Name lookups use a hash
// index over the region table once kxtime_time_zone_init has built it and scan the table
// otherwise, so they also work before init and after deinit. Init, lookup and deinit share the
// index state held here.
time_zone_info global_time_zone_info;

// The session's zone wins and is returned as stored; only the process-wide setting has
// KXTIME_TZ_NONE replaced by the default of 480. The result is unsigned, so a caller must cast it
// back to sdint2: -300 comes out as 65236.
udint2 kxtime_get_timezone(void *env) {
  if (env != nullptr) {
    const calc_sess_rec *sess = ((const calc_env *)env)->sess;
    if (sess != nullptr) return (udint2)sess->time_zone;
  }
  sdint2 tz = global_calc_var.time_zone;
  if (tz == KXTIME_TZ_NONE) tz = KXTIME_TZ_DEFAULT;
  return (udint2)tz;
}

sdint4 kxtime_tz_to_str(sdint4 tz, char *out) {
  if (kxtime_tz_check_low(tz) != 0) return EC_DT_TZ;
  sdint4 z = (sdint2)tz;
  char sign = '+';
  // The sign is taken off first so that the division and remainder give plain digits: -330 becomes
  // 330, then 5 and 30, written "-05:30".
  if (z < 0) {
    sign = '-';
    z = -z;
  }
  // 1000 passes the check and is written by the same rule: "+16:40".
  sdint4 h = z / 60, m = z % 60;
  out[0] = sign;
  out[1] = (char)('0' + h / 10);
  out[2] = (char)('0' + h % 10);
  out[3] = ':';
  out[4] = (char)('0' + m / 10);
  out[5] = (char)('0' + m % 10);
  out[6] = '\0';
  return 0;
}

sdint4 kxtime_time_zone_is_valid(const char *name, char *offset_out) {
  if (name == nullptr) return 0;
  // Longer names cannot be region names and would not fit the fold buffer.
  size_t len = strnlen(name, KXTIME_TZ_NAME_MAX);
  if (len >= KXTIME_TZ_NAME_MAX) return 0;
  const time_zone_region *found = nullptr;
  const time_zone_info &info = global_time_zone_info;
  // With a usable index a miss is final; the table is not scanned as well.
  if (info.built == 1 && info.hash != nullptr && info.hash->n_cells != 0) {
    char upper[KXTIME_TZ_NAME_MAX];
    for (size_t i = 0; i < len; i++) {
      char c = name[i];
      upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    upper[len] = '\0';
    udint4 fold = utl_hash_get_bkdr_fold(upper, (udint4)len);
    const time_zone_entry *e;
    // Different names can share a fold, so the name itself is compared too.
    HASH_SEARCH(hash_next, info.hash, fold, const time_zone_entry, e,
                strcasecmp(e->region->name, name) == 0);
    if (e != nullptr) found = e->region;
  } else {
    for (sdint4 i = 0; i < global_time_zone_count; i++) {
      if (strcasecmp(global_time_zone[i].name, name) == 0) {
        found = &global_time_zone[i];
        break;
      }
    }
  }
  if (found == nullptr) return 0;
  memcpy(offset_out, found->offset, strlen(found->offset) + 1);
  return 1;
}

namespace {

// Must upper-case exactly as kxtime_time_zone_is_valid does, or indexed names would not be found.
udint4 region_fold(const char *name) {
  char upper[KXTIME_TZ_NAME_MAX];
  size_t len = strnlen(name, KXTIME_TZ_NAME_MAX - 1);
  for (size_t i = 0; i < len; i++) {
    char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  upper[len] = '\0';
  return utl_hash_get_bkdr_fold(upper, (udint4)len);
}

}  // namespace

sdint4 kxtime_time_zone_init(void *mem_obj) {
  time_zone_info &info = global_time_zone_info;
  // Stays 0 until every entry is chained, so an early return leaves lookups on the table scan.
  info.built = 0;
  if (global_calc_hook.create_hash == nullptr) return 0;
  info.hash = global_calc_hook.create_hash(mem_obj, 1000, __FILE__, __LINE__);
  if (info.hash == nullptr) return 0;
  for (sdint4 i = 0; i < global_time_zone_count; i++) {
    auto *e = (time_zone_entry *)mem2_talloc_with_flinfo(mem_obj, sizeof(time_zone_entry), nullptr,
                                                         __FILE__, __LINE__);
    e->region = &global_time_zone[i];
    e->fold = region_fold(e->region->name);
    e->prev = info.tail;
    e->next = nullptr;
    if (info.tail)
      info.tail->next = e;
    else
      info.head = e;
    info.tail = e;
    info.n_entries++;
    HASH_INSERT(time_zone_entry, hash_next, info.hash, e->fold, e);
  }
  info.built = 1;
  return 0;
}

void kxtime_time_zone_deinit(void *mem_obj) {
  if (global_time_zone_info.built == 1) kxtime_time_zone_deinit_low(mem_obj);
}

void kxtime_time_zone_deinit_low(void *mem_obj) {
  time_zone_info &info = global_time_zone_info;
  while (info.head != nullptr) {
    time_zone_entry *e = info.head;
    // The link is read before the entry that holds it is freed.
    info.head = e->next;
    mem2_tfree(mem_obj, e);
  }
  info.tail = nullptr;
  info.n_entries = 0;
  if (info.hash != nullptr && global_calc_hook.free_hash != nullptr)
    global_calc_hook.free_hash(mem_obj, info.hash);
  // The lookup also tests this pointer, so clearing it sends later lookups back to the scan.
  info.hash = nullptr;
}
