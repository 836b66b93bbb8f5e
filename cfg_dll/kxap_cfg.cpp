// kxap.ini: the AP service settings; see kxap_cfg.h.
#include "cfg_dll/kxap_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "base/aq_print.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"

extern "C" {
// Loads the AP service settings into one process-wide record and hands them out. kxap_cfg_init
// clears the record, stores the path and the caller's port, then gives the shared reader a
// callback that sends key lines to kxap_cfg_add_value. The getters read that same record without a
// lock, so they give zeros or old values until the init has run.
kxap_cfg_sys_t g_kxap_cfg_sys;
}

namespace {

// The switch in kxap_cfg_add_value picks the field by these rows, so they must match what
// ini_get_other_ini_array_index returns.
constexpr sdint4 kRowPort = 286;
constexpr sdint4 kRowLogFlag = 287;
constexpr sdint4 kRowLogSize = 288;
constexpr sdint4 kRowSwitchMode = 289;

sdint4 fam_add_value(rt_env *, void *record, void *, void *, const char *key, const char *value,
                     const char *) {
  return kxap_cfg_add_value((kxap_cfg_sys_t *)record, key, value);
}

const ini_other_family g_family = {nullptr, fam_add_value, nullptr, nullptr, nullptr};

}  // namespace

extern "C" {

sdint4 kxap_cfg_add_value(kxap_cfg_sys_t *record, const char *key, const char *value) {
  const sdint4 row = ini_get_other_ini_array_index(key);
  if (row < 0) return INI_EC_INVALID_PARA;
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  unsigned long long v = 0;
  if (!info->is_string) {
    // The reader's lines are shorter than its line buffer.
    char buf[INI_LINE_BUF];
    snprintf(buf, sizeof buf, "%s", value);
    if (!ini_is_integer(buf)) return INI_EC_INVALID_VALUE;
    v = strtoull(buf, nullptr, 0);
    // A log size of 0 passes even when the table's minimum is higher.
    if ((v < info->min || v > info->max) && !(row == kRowLogSize && v == 0))
      return INI_EC_INVALID_VALUE;
  }
  kxap_cfg_sys_t *r = record != nullptr ? record : &g_kxap_cfg_sys;
  switch (row) {
    case kRowPort:
      r->AP_PORT = (udint4)v;
      return 0;
    case kRowLogFlag:
      r->AP_LOG_FLAG = (udint4)v;
      return 0;
    case kRowLogSize:
      r->AP_LOG_SIZE = (udint4)v;
      return 0;
    case kRowSwitchMode:
      r->AP_LOG_SWITCH_MODE = (udint4)v;
      return 0;
    default:
      return INI_EC_INVALID_PARA;
  }
}

sdint4 kxap_cfg_init(void *ctx, const char *path, udint4 port) {
  memset(&g_kxap_cfg_sys, 0, sizeof g_kxap_cfg_sys);
  if (path != nullptr && path[0] != '\0') {
    if (strlen(path) > KXAP_PATH_MAX) return INI_EC_INVALID_VALUE;
    memcpy(g_kxap_cfg_sys.path, path, strlen(path) + 1);
  }
  // Set before the read, so an AP_PORT line in the file replaces the caller's port.
  g_kxap_cfg_sys.AP_PORT = port;
  if (path == nullptr || path[0] == '\0') return 0;
  struct stat st;
  if (stat(path, &st) != 0) {
    aq_fprintf_inner(stdout, "Invalid parameter KXAP_INI, kxap_ini file path not exist.\n");
    return INI_EC_INVALID_PARA;
  }
  // The match ignores case and may fall anywhere in the path, so "/etc/KXAP.INI" passes.
  if (strcasestr(path, "kxap.ini") == nullptr) {
    aq_fprintf_inner(stdout, "Invalid kxap_ini file path.\n");
    return -103;
  }
  ini_other_family_set(INI_OTHER_AP, &g_family);
  const sdint4 rc =
      ini_read_other_info_for_posix_low((rt_env *)ctx, path, INI_OTHER_AP, &g_kxap_cfg_sys);
  // The record is not reset here: values stored before the failure stay.
  if (rc < 0) {
    aq_fprintf_inner(stderr, "kxap_ini read error! code:%d\n", rc);
    return rc;
  }
  return 0;
}

kxap_cfg_sys_t *kxap_cfg_get_sys(void) { return &g_kxap_cfg_sys; }

udint4 kxap_cfg_get_port_num(void) { return g_kxap_cfg_sys.AP_PORT; }

udint4 kxap_cfg_get_log_flag(void) { return g_kxap_cfg_sys.AP_LOG_FLAG; }

const char *kxap_cfg_get_kxap_ini(void) { return g_kxap_cfg_sys.path; }

}  // extern "C"
