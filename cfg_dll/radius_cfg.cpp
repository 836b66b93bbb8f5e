// kxradius.ini: the RADIUS server and its shared secret; see radius_cfg.h.
#include "cfg_dll/radius_cfg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "err/elog.h"

extern "C" {
// Loads the RADIUS settings into one global struct and copies them out on request.
// radius_cfg_sys_init clears the struct, registers a line handler with the shared ini reader and
// lets it feed each key and value to radius_cfg_add_value. Readers get nothing until a load has
// succeeded and set loaded. No lock is taken here.
radius_sys_t g_radius_sys;
// The entries stand in the order of their RADIUS_ITEM numbers, and their value pointers lead into
// g_radius_sys.
const radius_item_t g_radius_item_arr[3] = {
    {RADIUS_ITEM_SERVER, "RADIUS_SERVER", g_radius_sys.server},
    {RADIUS_ITEM_PORT, "RADIUS_PORT", &g_radius_sys.port},
    {RADIUS_ITEM_SECRET, "RADIUS_SECRET", g_radius_sys.secret},
};
}

namespace {

// Adapts the reader's callback to radius_cfg_add_value, which needs only the key and the value.
sdint4 fam_add_value(rt_env *, void *, void *, void *, const char *key, const char *value,
                     const char *) {
  return radius_cfg_add_value(key, value);
}

const ini_other_family g_family = {nullptr, fam_add_value, nullptr, nullptr, nullptr};

// Copies a text into its field; a longer text is refused, so a value is
// never cut into something the server did not configure.
sdint4 copy_bounded(char *field, size_t max, const char *value) {
  const size_t len = strlen(value);
  // max leaves out the closing NUL: an address of 131 characters fills its 132 bytes exactly, one
  // of 132 is refused and the field keeps what it had.
  if (len > max) return INI_EC_INVALID_VALUE;
  memcpy(field, value, len + 1);
  return 0;
}

}  // namespace

extern "C" {

sdint4 radius_cfg_add_value(const char *key, const char *value) {
  for (const radius_item_t &item : g_radius_item_arr) {
    // Keys match in any letter case, and a key given twice keeps its last accepted value.
    if (strcasecmp(key, item.key) != 0) continue;
    switch (item.type) {
      case RADIUS_ITEM_SERVER:
        return copy_bounded(g_radius_sys.server, RADIUS_SERVER_MAX, value);
      case RADIUS_ITEM_SECRET:
        return copy_bounded(g_radius_sys.secret, RADIUS_SECRET_MAX, value);
      default:
        // Decimal up to the first non-digit: "1812x" is 1812.
        g_radius_sys.port = (sdint4)strtoul(value, nullptr, 10);
        return 0;
    }
  }
  return INI_EC_INVALID_PARA;
}

sdint4 radius_cfg_sys_init(void *ctx) {
  // Clears loaded as well, so after a reload without the file the old server and secret are gone.
  memset(&g_radius_sys, 0, sizeof g_radius_sys);
  const char *dir = ini_get_str_value(ctx, INI_CONFIG_PATH);
  const std::string path = dir == nullptr || dir[0] == '\0'
                               ? std::string(RADIUS_INI_FILE_NAME)
                               : std::string(dir) + "/" + RADIUS_INI_FILE_NAME;
  struct stat st;
  // lstat looks at the name itself, so a link whose target is missing does not count as an absent
  // file and still goes to the reader.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  // The secret is only as safe as the file's rights.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)))
    elog_report_ex(ELOG_WARNING, "RADIUS file %s is readable by group or others", path.c_str());
  ini_other_family_set(INI_OTHER_RADIUS, &g_family);
  const sdint4 rc = ini_read_other_info_for_posix((rt_env *)ctx, path.c_str(), INI_OTHER_RADIUS);
  // A failed read may already have filled some fields; loaded stays 0 and keeps them from being
  // handed out.
  if (rc >= 0) g_radius_sys.loaded = 1;
  return rc;
}

sdint4 radius_cfg_get_value(sdint4 item_type, void *out) {
  if (!g_radius_sys.loaded) return RADIUS_EC_NOT_LOADED;
  switch (item_type) {
    case RADIUS_ITEM_SERVER:
      // Copies up to and including the NUL; the rest of the caller's buffer stays as it was.
      memcpy(out, g_radius_sys.server, strlen(g_radius_sys.server) + 1);
      return 0;
    case RADIUS_ITEM_PORT:
      memcpy(out, &g_radius_sys.port, sizeof g_radius_sys.port);
      return 0;
    case RADIUS_ITEM_SECRET:
      memcpy(out, g_radius_sys.secret, strlen(g_radius_sys.secret) + 1);
      return 0;
    default:
      return INI_EC_INVALID_PARA;
  }
}

}  // extern "C"
