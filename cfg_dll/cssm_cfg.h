// kxcssm.ini (file type 22): the monitor of the cluster-service processes of
// a shared-storage cluster: the cluster's identity, the addresses of its 1 to
// 16 cluster services and the monitor's log settings. No sections.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define CSSM_ADDR_MAX 16
#define CSSM_HOST_MAX 64
#define CSSM_PATH_MAX 256
#define CSSM_VALUE_MAX 128

typedef struct cssm_cfg_sys {
  sdint8 oguid;
  char log_path[CSSM_PATH_MAX + 1];
  sdint4 log_interval;
  sdint4 log_file_size;
  sdint4 log_space_limit;
  udint4 n_addr;
  char host[CSSM_ADDR_MAX][CSSM_HOST_MAX + 1];
  udint4 port[CSSM_ADDR_MAX];
  sdint4 message_check;
} cssm_cfg_sys;

// Reads the file at path (type 22) into sys and validates it: 0, -7039 for a
// null or empty path, the reader's negative code, or -803.
ZQL_EXPORT sdint4 cssm_cfg_sys_init(void *ctx, cssm_cfg_sys *sys, const char *path);
sdint4 cssm_cfg_sys_add_value(cssm_cfg_sys *sys, const char *key, const char *value);
sdint4 cssm_cfg_sys_validate(cssm_cfg_sys *sys);
// host_out holds CSSM_HOST_MAX + 1 bytes. 0 or -803.
sdint4 cssm_cfg_split_ip_port(const char *addr, char *host_out, udint4 *port_out);

ZQL_C_END
