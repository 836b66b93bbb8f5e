// Zone region names: the region table and its hash index.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct time_zone_region {
  const char *name;    // region name, such as "Asia/Shanghai"
  const char *offset;  // "+HH:MM" or "-HH:MM"
} time_zone_region;

typedef struct time_zone_entry {
  const time_zone_region *region;
  udint4 fold;  // BKDR fold of the upper-cased name
  struct time_zone_entry *prev;
  struct time_zone_entry *next;
  struct time_zone_entry *hash_next;
} time_zone_entry;

struct hash_table;

// The index over the table: entries chained through `hash_next` in the cells
// of `hash` by their fold. Lookups use it only while `built` is 1.
typedef struct time_zone_info {
  sdint4 built;
  sdint4 n_entries;
  time_zone_entry *head;
  time_zone_entry *tail;
  struct hash_table *hash;
} time_zone_info;

ZQL_EXPORT extern const time_zone_region global_time_zone[];
ZQL_EXPORT extern const sdint4 global_time_zone_count;
ZQL_EXPORT extern time_zone_info global_time_zone_info;

// Builds the index through the calc hook's hash table (1000 cells): 0, or
// the allocation's failure with nothing kept. Without the hook the table
// stays unindexed (0) and lookups scan it.
ZQL_EXPORT sdint4 kxtime_time_zone_init(void *mem_obj);
// Releases the index when it was built.
ZQL_EXPORT void kxtime_time_zone_deinit(void *mem_obj);
ZQL_EXPORT void kxtime_time_zone_deinit_low(void *mem_obj);

ZQL_C_END
