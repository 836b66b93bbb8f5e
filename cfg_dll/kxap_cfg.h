// kxap.ini (file type 28): the AP service's port and log settings, read
// from the file the host names by its KXAP_INI setting. No sections.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define KXAP_PATH_MAX 259

typedef struct kxap_cfg_sys_t {
  udint4 AP_PORT;
  udint4 AP_LOG_FLAG;
  udint4 AP_LOG_SIZE;
  udint4 AP_LOG_SWITCH_MODE;
  char path[KXAP_PATH_MAX + 1];
} kxap_cfg_sys_t;

extern kxap_cfg_sys_t g_kxap_cfg_sys;

// Zeroes the record, keeps path and port, and reads the file: 0 for an
// empty path (no file) or a good read; -802 for a path that does not exist,
// -103 for one without "kxap.ini" in it, -803 for one over 259 characters,
// else the reader's code.
ZQL_EXPORT sdint4 kxap_cfg_init(void *ctx, const char *path, udint4 port);
// One KEY = value line: 0, -802 or -803. No messages.
sdint4 kxap_cfg_add_value(kxap_cfg_sys_t *record, const char *key, const char *value);
ZQL_EXPORT kxap_cfg_sys_t *kxap_cfg_get_sys(void);
ZQL_EXPORT udint4 kxap_cfg_get_port_num(void);
ZQL_EXPORT udint4 kxap_cfg_get_log_flag(void);
ZQL_EXPORT const char *kxap_cfg_get_kxap_ini(void);

ZQL_C_END
