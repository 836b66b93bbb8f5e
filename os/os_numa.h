// NUMA nodes, through libnuma loaded at run time; without it the machine
// counts as one node.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// 1 when libnuma is loaded and the kernel supports NUMA.
ZQL_EXPORT sdint4 os_numa_is_available(void);
// Configured nodes; at least 1.
ZQL_EXPORT sdint4 os_numa_get_node_num(void);
// Node of a processor; 0 without NUMA or for a processor it does not know.
ZQL_EXPORT sdint4 os_numa_get_node_of_cpu(sdint4 cpu);

// Internal: loads libnuma from the first of the names that loads, in place
// of the default names; returns os_numa_is_available(). Not for use while
// other threads read the node calls.
sdint4 os_numa_load_from(const char *const *names, size_t count);

ZQL_C_END
