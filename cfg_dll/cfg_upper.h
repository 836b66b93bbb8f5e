// Services of the modules above this one (the configuration families, the
// transport's start-up, the client service file) that the parameter code
// calls.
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
  // Hands one key=value line of a configuration file to its family; 0 or a
  // negative code. Empty: the line is refused with -104.
  sdint4 (*family_add_value)(void *env, sdint4 family, const char *key, const char *value);

  // The cluster-resource disk and kxdcr.ini.
  // The number of groups of a type (3 storage servers, 4 databases). Empty: 0.
  udint4 (*dcr_get_n_group)(udint2 type);
  // Endpoint ep of the group of a type: its host (host_size bytes with the
  // NUL) and port; 0 or a negative code. Empty: -13209.
  sdint4 (*dcr_get_ep_info_by_type)(void *env, udint2 type, udint4 ep, char *host, udint4 host_size,
                                    sdint4 *port);
  // The group of a type whose endpoints hold a sequence number: 0 or more,
  // negative for none. Empty: none.
  sdint4 (*dcr_find_group_seqno)(udint2 type, udint2 seqno);
  // A group's endpoint count and the sequence numbers of its first max
  // endpoints; 0 or a negative code. Empty: -13209.
  sdint4 (*dcr_get_grp_info)(sdint4 group, udint4 *n_ep, udint2 *seqnos, udint4 max);
  // The group of a type holding the endpoint named name (DB groups; other
  // types: the first group), with that endpoint's slot; 0 or a negative
  // code. Empty: -13209.
  sdint4 (*dcr_get_group_seq_by_type)(udint2 type, const char *name, udint2 *slot_out,
                                      udint2 *grp_out);
  // A group's working (which 0) or failed (which 1) endpoint slots, at most
  // 16; 0 or a negative code. Empty: -13209.
  sdint4 (*dcr_group_get_ep_arr)(udint2 group, sdint4 which, udint4 *n_out, udbyte *slots);
  // The name (name_size bytes with the NUL) and sequence number of the
  // endpoint in a slot of a type; 0 or a negative code. Empty: -13209.
  sdint4 (*dcr_get_ep_name_by_type)(udint2 type, udint2 slot, char *name, udint4 name_size,
                                    udint2 *seqno);
  // kxdcr.ini: the cluster-resource path (null or "" when none),
  // KXDCR_ASM_PORT (0 when not set) and KXDCR_SEQNO. Empty: none, 0, 0.
  const char *(*kxdcr_path)(void);
  sdint4 (*kxdcr_asm_port)(void);
  udint2 (*kxdcr_seqno)(void);

  // The client service file (kx_svc.conf) of the call interface: visit gets
  // the server list of every service named service (case ignored), in file
  // order; a non-zero result of visit ends the walk and is returned. 0 after
  // a walk over one or more services, 1 when no service has that name.
  // Empty: 1.
  sdint4 (*svc_server_lists)(const char *service, sdint4 (*visit)(void *arg, const char *list),
                             void *arg);
} cfg_upper;

// Copies the services (null: none). Set once at start-up, before other
// threads run the parameter code.
void cfg_upper_set(const cfg_upper *services);
// The services set; never null (empty slots when none were set).
const cfg_upper *cfg_upper_get(void);

ZQL_C_END
