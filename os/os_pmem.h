// Persistent-memory files: mapped through libpmem when it can be loaded,
// else through a plain shared mapping flushed with msync.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct os_pmem_map {
  void *addr;
  size_t len;
  sdint4 is_pmem;  // stores reach persistence with a cache flush only
  sdint4 via_lib;  // mapped by libpmem
} os_pmem_map;

// 1 when libpmem ("libpmem.so", then "libpmem.so.1") is loaded.
sdint4 os_pmem_load(void);
// Maps size bytes of path (created with mode 0664 when create is set and the
// file is missing; extended to size when shorter). 1, or 0 on failure.
sdint4 os_pmem_map_file(const char *path, sdint8 size, sdint4 create, os_pmem_map *out);
// Makes len bytes from off durable; 1, or 0 on failure.
sdint4 os_pmem_persist(const os_pmem_map *map, sdint8 off, sdint8 len);
sdint4 os_pmem_unmap(os_pmem_map *map);
// 0 makes later maps plain files even when libpmem is there.
void os_pmem_use_library(sdint4 on);

ZQL_C_END
