// Services of the modules above this one (the configuration families, the
// archive settings, the transport's start-up) that the parameter code calls.
// They are registered at start-up by whoever links them; an empty slot has
// the fallback its comment gives, so a process without them (the call
// interface, the tests) runs the parameter code alone.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct cfg_upper {
  // Starts the transport layer for a server; 0 or a negative code. Empty: 0
  // (nothing to start).
  sdint4 (*comm_sys_init)(void *env);
  // The number of RAFT archive destinations configured. Empty: 0.
  udint4 (*arch_cfg_get_raft_cnt)(void);
  // Hands one key=value line of a configuration file to its family; 0 or a
  // negative code. Empty: the line is refused with -104.
  sdint4 (*family_add_value)(void *env, sdint4 family, const char *key, const char *value);
} cfg_upper;

// Copies the services (null: none). Set once at start-up, before other
// threads run the parameter code.
void cfg_upper_set(const cfg_upper *services);
// The services set; never null (empty slots when none were set).
const cfg_upper *cfg_upper_get(void);

ZQL_C_END
