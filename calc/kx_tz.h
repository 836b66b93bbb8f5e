// Zone region names: the region table and its hash index.
#pragma once

#include "pub/kx_base.h"

ZQL_C_BEGIN

typedef struct time_zone_region {
    const char *name;   // region name, such as "Asia/Shanghai"
    const char *offset; // "+HH:MM" or "-HH:MM"
} time_zone_region;

typedef struct time_zone_entry {
    const time_zone_region *region;
    udint4 fold; // BKDR fold of the upper-cased name
    struct time_zone_entry *prev;
    struct time_zone_entry *next;
    struct time_zone_entry *hash_next;
} time_zone_entry;

struct hash_table;

// The index over the table. Lookups use it only while `built` is 1; then
// `cells` holds `n_cells` chains of entries.
typedef struct time_zone_info {
    sdint4 built;
    sdint4 n_entries;
    time_zone_entry *head;
    time_zone_entry *tail;
    struct hash_table *hash;
    udint4 n_cells;
    time_zone_entry **cells;
} time_zone_info;

#define KX_TZ_CELL_MASK 0x62946a4f

ZQL_EXPORT extern const time_zone_region global_time_zone[];
ZQL_EXPORT extern const sdint4 global_time_zone_count;
ZQL_EXPORT extern time_zone_info global_time_zone_info;

// BKDR fold of at most 10,000 bytes.
udint4 kx_tz_bkdr_fold(const udbyte *s, udint4 len);

ZQL_C_END
