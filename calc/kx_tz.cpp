// Zone texts, the session zone and the lookup of region names.
#include "calc/kx_tz.h"

#include <string.h>
#include <strings.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"
#include "pub/hash_table.h"
#include "pub/utl_hash.h"

// Region rows; the full region list is filled in with the zone-region table.
const time_zone_region global_time_zone[] = {
    {"America/New_York", "-04:00"},
    {"America/St_Johns", "-02:30"},
    {"Asia/Calcutta", "+05:30"},
    {"Asia/Katmandu", "+05:45"},
    {"Asia/Shanghai", "+08:00"},
    {"Asia/Tokyo", "+09:00"},
    {"Canada/Newfoundland", "-01:29"},
    {"Etc/GMT", "+00:00"},
    {"Europe/London", "+01:00"},
    {"Factory GB", "+00:00"},
    {"GB-Eire GMT", "+00:00"},
    {"Pacific/Chatham", "+12:45"},
    {"UTC", "+00:00"},
};
const sdint4 global_time_zone_count =
    (sdint4)(sizeof(global_time_zone) / sizeof(global_time_zone[0]));

time_zone_info global_time_zone_info;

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
  if (info.built == 1 && info.hash != nullptr && info.hash->n_cells != 0) {
    char upper[KXTIME_TZ_NAME_MAX];
    for (size_t i = 0; i < len; i++) {
      char c = name[i];
      upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    upper[len] = '\0';
    udint4 fold = utl_hash_get_bkdr_fold(upper, (udint4)len);
    const time_zone_entry *e;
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
