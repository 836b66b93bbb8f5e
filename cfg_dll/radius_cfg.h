// kxradius.ini (file type 27): the RADIUS server a host authenticates users
// with: its address, port and shared secret. Section lines are ignored.
// The secret is never printed or logged; a file that group or others may
// read gets a WARNING in the event log.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define RADIUS_INI_FILE_NAME "kxradius.ini"
#define RADIUS_SERVER_MAX 131
#define RADIUS_SECRET_MAX 1027

#define RADIUS_ITEM_SERVER 0
#define RADIUS_ITEM_PORT 1
#define RADIUS_ITEM_SECRET 2

#define RADIUS_EC_NOT_LOADED -992

typedef struct radius_sys_t {
  sdint4 loaded;
  char server[RADIUS_SERVER_MAX + 1];
  sdint4 port;
  char secret[RADIUS_SECRET_MAX + 1];
} radius_sys_t;

typedef struct radius_item_t {
  sdint4 type;
  const char *key;
  void *value;
} radius_item_t;

extern radius_sys_t g_radius_sys;
extern const radius_item_t g_radius_item_arr[3];

// Reads CONFIG_PATH/kxradius.ini: 0 without the file (nothing loaded), else
// the reader's code; loaded becomes 1 on success.
ZQL_EXPORT sdint4 radius_cfg_sys_init(void *ctx);
// One KEY = value line: 0, -802 for another key, -803 for an address over
// 131 or a secret over 1027 characters.
sdint4 radius_cfg_add_value(const char *key, const char *value);
// Copies a value out: the address (132 bytes) or the secret (1028 bytes)
// as text, the port as an sdint4. -992 while nothing is loaded, -802 for
// another item type.
ZQL_EXPORT sdint4 radius_cfg_get_value(sdint4 item_type, void *out);

ZQL_C_END
