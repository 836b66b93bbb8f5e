// kxcssm.ini: the cluster-service monitor's configuration; see cssm_cfg.h.
#include "cfg_dll/cssm_cfg.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "cfg_dll/cfg_text_util.h"
#include "cfg_dll/dwmon_cfg.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "pub/utl_path.h"

namespace {

constexpr sdint4 kBad = -803;

using cfg_text::is;

// Decimal, after the integer test; a value beyond 64 bits is refused.
bool read_decimal(const char *value, udint8 *out) {
  // read_number answers 1 beyond 64 bits and -1 for a non-integer, so testing for 0 refuses both.
  // "0064" is read as 64.
  return cfg_text::read_number<CSSM_VALUE_MAX>(value, 10, out) == 0;
}

// The record is the sys that cssm_cfg_sys_init gave the reader, so values land straight in the
// caller's struct.
sdint4 fam_add_value(rt_env *, void *record, void *, void *, const char *key, const char *value,
                     const char *) {
  return cssm_cfg_sys_add_value((cssm_cfg_sys *)record, key, value);
}

const ini_other_family g_family = {nullptr, fam_add_value, nullptr, nullptr, nullptr};

}  // namespace

extern "C" {

sdint4 cssm_cfg_split_ip_port(const char *addr, char *host_out, udint4 *port_out) {
  udint2 port = 0;
  sdint4 bracketed = 0;
  // The port comes back in 16 bits and is widened for the caller; whether the host stood in
  // brackets is not passed on.
  sdint4 rc = dwmon_addr_split(addr, host_out, CSSM_HOST_MAX + 1, &port, &bracketed);
  *port_out = rc == 0 ? port : 0;
  return rc;
}

sdint4 cssm_cfg_sys_add_value(cssm_cfg_sys *sys, const char *key, const char *value) {
  // This must come before the number is read: read_number cuts its copy at CSSM_VALUE_MAX bytes,
  // so a longer run of digits would otherwise be taken as its first 128.
  if (strlen(value) > CSSM_VALUE_MAX) return kBad;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  if (row == nullptr) {
    aq_fprintf_inner(stderr,
                     "Invalid para_name:[%s] or the file contains unrecognized characters!\n", key);
    return -802;
  }
  udint8 v = 0;
  // For a string key v stays 0 and the branch below works on value itself.
  if (row->is_string == 0 && !read_decimal(value, &v)) return kBad;
  if (is(key, "CSSM_OGUID")) {
    // The bound is the largest sdint8, so the cast below cannot turn negative.
    if (v > 9223372036854775807ull)
      return aq_fprintf_inner(stderr, "Invalid CSSM_OGUID value!\n"), kBad;
    sys->oguid = (sdint8)v;
  } else if (is(key, "CSSM_CSS_IP")) {
    // The record has room for 16 addresses; a 17th line is refused with the
    // count message of validation.
    if (sys->n_addr >= CSSM_ADDR_MAX)
      return aq_fprintf_inner(stdout,
                              "the number of CSSM_IP must between 1 and 16 in kxcssm.ini!\n"),
             kBad;
    // The split writes into the first free slot, and n_addr grows only after success, so a refused
    // address is never counted.
    sdint4 rc = cssm_cfg_split_ip_port(value, sys->host[sys->n_addr], &sys->port[sys->n_addr]);
    if (rc != 0) return rc;
    sys->n_addr++;
  } else if (is(key, "CSSM_LOG_PATH")) {
    if (!is_valid_pathname(value, 0) || strlen(value) > CSSM_PATH_MAX)
      return aq_fprintf_inner(stderr, "CSSM_LOG_PATH is invalid!\n"), kBad;
    snprintf(sys->log_path, sizeof sys->log_path, "%s", value);
    cut_path_end_dir(sys->log_path);
  } else if (is(key, "CSSM_LOG_INTERVAL")) {
    // 0 and 1 pass the first test; 2 to 4 fail the second, 5 to 3600 pass.
    if (v > 1 && (v < 5 || v > 3600))
      return aq_fprintf_inner(stderr,
                              "CSSM_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n"),
             kBad;
    sys->log_interval = (sdint4)v;
  } else if (is(key, "CSSM_LOG_FILE_SIZE")) {
    if (v < 16 || v > 2048)
      return aq_fprintf_inner(stderr,
                              "CSSM_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n"),
             kBad;
    sys->log_file_size = (sdint4)v;
  } else if (is(key, "CSSM_LOG_SPACE_LIMIT")) {
    // 0 passes on its own; 255 is refused and 256 accepted.
    if (v != 0 && (v < 256 || v > 4096))
      return aq_fprintf_inner(stderr,
                              "CSSM_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n"),
             kBad;
    sys->log_space_limit = (sdint4)v;
  } else if (is(key, "CSSM_MESSAGE_CHECK")) {
    if (v > 1)
      return aq_fprintf_inner(stderr, "CSSM_MESSAGE_CHECK value is invalid(must be 0 or 1)!\n"),
             kBad;
    sys->message_check = (sdint4)v;
  } else {
    // A key the parameter table knows but this chain does not is refused as unknown, without a
    // message.
    return -802;
  }
  return 0;
}

sdint4 cssm_cfg_sys_validate(cssm_cfg_sys *sys) {
  if (sys->n_addr == 0 || sys->n_addr > CSSM_ADDR_MAX)
    return aq_fprintf_inner(stdout, "the number of CSSM_IP must between 1 and 16 in kxcssm.ini!\n"),
           kBad;
  // Each pair is compared once: three addresses give 0-1, 0-2 and 1-2. One host may appear twice
  // with different ports.
  for (udint4 i = 0; i < sys->n_addr; i++)
    for (udint4 j = i + 1; j < sys->n_addr; j++)
      if (sys->port[i] == sys->port[j] && strcasecmp(sys->host[i], sys->host[j]) == 0)
        return aq_fprintf_inner(stderr, "Has same CSSM_IP value kxcssm.ini!\n"), kBad;
  return 0;
}

sdint4 cssm_cfg_sys_init(void *ctx, cssm_cfg_sys *sys, const char *path) {
  if (path == nullptr || path[0] == '\0') return -7039;
  // Clearing comes before the defaults. A key absent from the file keeps its start value: interval
  // 1, file size 64, the rest 0.
  memset(sys, 0, sizeof *sys);
  sys->log_interval = 1;
  sys->log_file_size = 64;
  // The family is registered before the read, so that the reader can pass its lines to
  // fam_add_value.
  ini_other_family_set(INI_OTHER_CSSM, &g_family);
  sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)ctx, path, INI_OTHER_CSSM, sys);
  if (rc < 0) return rc;
  return cssm_cfg_sys_validate(sys);
}

}  // extern "C"
