// kxwatcher.ini: the watcher's groups, their validation against each
// watched instance's files, the rewrite after one setting changed and the
// matching monitor configuration; see dw2_cfg.h.
#include "cfg_dll/dw2_cfg.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "base/os_prcs.h"
#include "cfg_dll/cfg_text_util.h"
#include "cfg_dll/dwmon_cfg.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/mpp_cfg.h"
#include "err/elog.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_mem.h"

namespace {

// Loads the watcher's groups into one global list, checks each against the files of the instance
// it watches, rewrites the ini file when a setting is altered and prints a matching monitor
// configuration. dw2_cfg_sys_init drives loading: the reader's callbacks create and fill groups,
// then validation reads each instance's kx.ini, copies what the watcher needs into the group and
// releases the instance's state before the next group. Those parameter and archive modules are
// shared, so every read has to be paired with a release. The list is used without a lock here.
dw2_cfg_sys_t g_sys;

using cfg_text::is;
using cfg_text::put;
using cfg_text::say;
using cfg_text::say_logged;

// The number rule of this file: automatic base ("010" is 10, "0x10" is 0);
// a value beyond 64 bits reads as ~0.
bool read_number(const char *value, udint8 *out) {
  return cfg_text::read_number<DW2_VALUE_MAX>(value, 0, out) >= 0;
}

// A path spliced after a blank into a command line the watcher runs: a
// blank, quote, shell metacharacter or control character would change what
// runs.
bool path_fits_command(const char *path) {
  // Bytes are taken as unsigned so that those above 0x7f, as in UTF-8 names, are not mistaken for
  // control characters.
  for (const unsigned char *p = (const unsigned char *)path; *p != '\0'; p++) {
    if (*p < 0x20 || *p == 0x7f) return false;
    if (strchr(" '\"`|&;<>()$\\*?[]{}#~!", *p) != nullptr) return false;
  }
  return true;
}

// The start-command rule shared by the server and the VLX service: a
// command naming program (followed by the end or a blank) and not holding
// SERVICE gets the path as its argument.
sdint4 splice(const char *cmd, const char *program, const char *key, const char *path, char *work,
              udint2 *flag) {
  char up[DW2_CMD_MAX + 1];
  // The search runs on an uppercase copy, so the program name matches in either case while work
  // keeps its spelling.
  put(up, sizeof up, work);
  for (char *c = up; *c != '\0'; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
  bool named = false;
  size_t plen = strlen(program);
  // Each occurrence is tried until one ends the text or is followed by a blank. For KXDCS,
  // "/opt/kxdcsx/kxdcs" fails at the first hit, where X follows, and matches at the second.
  for (const char *hit = strstr(up, program); hit != nullptr && !named;
       hit = strstr(hit + 1, program))
    named = hit[plen] == '\0' || hit[plen] == ' ';
  if (strstr(up, "SERVICE") != nullptr || !named) {
    *flag = 0;
    return 0;
  }
  if (!path_fits_command(path)) {
    say(stderr,
        "%s invalid, path(%s) in a start command cannot hold blanks, quotes, shell "
        "metacharacters or control characters!\n",
        key, path);
    return DW2_EC_INVALID_VALUE;
  }
  *flag = 1;
  // Built from cmd, the text as configured, rather than from work, so validating a group twice
  // does not append the path twice.
  snprintf(work, DW2_WORK_CMD_MAX + 1, "%s %s", cmd, path);
  return 0;
}

// Fields not named here start at zero or empty. The -1 in inst_oguid means not configured, which
// full validation refuses and the rewrite leaves out.
void set_defaults(dw2_group_cfg *g, const char *name) {
  memset(g, 0, sizeof *g);
  put(g->name, sizeof g->name, name);
  g->inst_oguid = -1;
  g->inst_error_time = 15;
  g->dw_error_time = 15;
  g->inst_recover_time = 60;
  g->dw_reconnect = 1;
  g->dw_failover_force = 1;
  g->dw_suspend_check = 1;
}

// h1 carries the new group from this callback to fam_add_value, which is how a key line finds its
// section.
sdint4 fam_create(rt_env *, void *, const char *name, void **h1, void **, const char *path) {
  return dw2_group_cfg_create(name, (dw2_group_cfg **)h1, path);
}

sdint4 fam_add_value(rt_env *, void *, void *h1, void *, const char *key, const char *value,
                     const char *) {
  return dw2_group_cfg_add_value((dw2_group_cfg *)h1, key, value, 0);
}

const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

// Archive destinations of one type in the held record.
udint4 count_type(const arch_cfg_sys_t *arch, udint2 type) {
  udint4 n = 0;
  for (const arch_cfg *d = arch->dest_first; d != nullptr; d = d->next) n += d->arch_type == type;
  return n;
}

// What reading an instance's kx.ini took: the archive record held, the
// parameter module and the archive destinations.
void release_instance(bool arch_held) {
  if (arch_held) arch_cfg_sys_release();
  ini_destroy();
  arch_cfg_sys_destroy();
}

// Steps shared by validation and the monitor configuration: the instance's
// kx.ini with its companion files, and ARCH_INI and MAL_INI for a group that
// is not LOCAL. 0 or -104 (nothing left taken).
sdint4 read_instance(void *ctx, const dw2_group_cfg *g) {
  // kx.ini may name kxmpp.ini, whose reader takes the MPP lock; the watcher
  // holds no MPP state of its own, so the lock lives for this read only.
  mpp_cfg_sys_mutex_create();
  sdint4 rc = ini_read_info(ctx, g->inst_ini, 0);
  mpp_cfg_sys_mutex_free();
  if (rc < 0) {
    release_instance(false);
    say(stderr, "Read kx.ini(%s) failed, code = %d!\n", g->inst_ini, rc);
    return DW2_EC_INVALID_INI;
  }
  // A LOCAL group has no remote watchers to reach, so it may run without the archive and mail link
  // settings.
  if (!dw2_type_is_local(g->type) &&
      (ini_get_value2(ctx, INI_ARCH_INI) == 0 || ini_get_value2(ctx, INI_MAL_INI) == 0)) {
    release_instance(false);
    say(stderr, "kx.ini has not configured arch_ini or mal_ini!\n");
    return DW2_EC_INVALID_INI;
  }
  return 0;
}

void log_setup(const char *inst_name) {
  elog_dll_hooks hooks = {os_dir_create_without_log, os_prcs_get_real_path};
  elog_dll_hook_init(&hooks);
  // The prefix "kxwatcher_" takes 10 characters and the NUL one, so the 16 extra bytes leave room
  // for the longest instance name.
  char tag[DW2_INST_NAME_MAX + 16];
  snprintf(tag, sizeof tag, "kxwatcher_%s", inst_name);
  elog_dll_var_init(1, 0, "kxwatcher", tag, (sdint4)getpid(), 0);
}

// One MON_DW_IP address, appended to line after a '/' when it is not the
// first.
sdint4 add_addr(dw2_group_cfg *g, const char *inst, std::string *line) {
  char host[DW2_HOST_MAX + 1];
  sdint4 port = 0;
  sdint4 rc = dw2_cfg_get_ip_port(g, inst, host, &port);
  if (rc < 0) return rc;
  if (!line->empty()) *line += "/";
  *line += std::string(host) + ":" + std::to_string(port);
  return 0;
}

// The field of an alterable key.
struct AlterField {
  const char *key;
  sdint4 *i32;
  udint2 *u16;
};

// The eight keys here must stay the same as the alterable list in dw2_cfg_check_alter_for_dwmon.
// dw2_cfg_alter reads through u16 when i32 is null, so a key accepted there but absent here would
// dereference a null pointer.
AlterField alter_field(dw2_group_cfg *g, const char *key) {
  const AlterField all[] = {
      {"INST_AUTO_RESTART", &g->inst_auto_restart, nullptr},
      {"DW_ERROR_TIME", nullptr, &g->dw_error_time},
      {"INST_ERROR_TIME", nullptr, &g->inst_error_time},
      {"INST_SERVICE_IP_CHECK", &g->inst_service_ip_check, nullptr},
      {"INST_RECOVER_TIME", &g->inst_recover_time, nullptr},
      {"RLOG_SEND_THRESHOLD", &g->rlog_send_threshold, nullptr},
      {"RLOG_APPLY_THRESHOLD", &g->rlog_apply_threshold, nullptr},
      {"DW_RECOVER_MODE", nullptr, &g->dw_recover_mode},
  };
  for (const AlterField &f : all)
    if (is(key, f.key)) return f;
  return {nullptr, nullptr, nullptr};
}

}  // namespace

extern "C" {

// ---- names ---------------------------------------------------------------

udint2 dw2_cfg_get_type_by_name(const char *name) {
  if (name == nullptr || name[0] == '\0') return DW2_TYPE_UNKNOWN;
  if (is(name, "LOCAL")) return DW2_TYPE_LOCAL;
  // The archive kinds are accepted as other spellings of GLOBAL. The kind itself is not kept from
  // the name; dw2_set_tcp_conn_info derives it from the archive configuration.
  if (is(name, "GLOBAL") || is(name, "REALTIME") || is(name, "TIMELY") || is(name, "MARCH"))
    return DW2_TYPE_GLOBAL;
  return DW2_TYPE_UNKNOWN;
}

const char *dw2_cfg_get_type_name(udint2 type) {
  // Only the low byte holds the watch type. Masking it keeps the archive and MPP bits added during
  // validation from changing the name, which the rewritten file relies on.
  if ((type & 0xFF) == DW2_TYPE_GLOBAL) return "GLOBAL";
  if ((type & 0xFF) == DW2_TYPE_LOCAL) return "LOCAL";
  return "UNKNOWN";
}

sdint4 dw2_type_is_local(udint2 type) { return (type & 0xFF) == DW2_TYPE_LOCAL; }
sdint4 dw2_type_is_global(udint2 type) { return (type & 0xFF) == DW2_TYPE_GLOBAL; }
sdint4 dw2_type_is_unknown(udint2 type) { return (type & 0xFF) == DW2_TYPE_UNKNOWN; }

// Puts the archive kind above the low byte: type 0x01 with kind 2 gives 0x0201. The bits are ORed
// in and nothing is cleared, so the result is exact only when the kind bits were zero before.
udint2 dw2_cfg_set_arch_type(udint2 type, udint2 arch_type) {
  return (udint2)(type | (udint2)(arch_type << 8));
}

const char *dw2_cfg_get_arch_type_name(udint2 type) {
  switch ((type >> 8) & 0xF) {
    case DW2_ARCH_REALTIME:
      return "REALTIME";
    case DW2_ARCH_TIMELY:
      return "TIMELY";
    default:
      return "UNKNOWN";
  }
}

// The archive kind counts only for a GLOBAL type, so a LOCAL or unknown type is neither realtime
// nor timely whatever its upper bits hold.
sdint4 dw2_type_is_realtime(udint2 type) {
  return dw2_type_is_global(type) && ((type >> 8) & 0xF) == DW2_ARCH_REALTIME;
}
sdint4 dw2_type_is_timely(udint2 type) {
  return dw2_type_is_global(type) && ((type >> 8) & 0xF) == DW2_ARCH_TIMELY;
}
// A flag of 0 returns the type unchanged; it does not take the MPP bit away.
udint2 dw2_type_set_mpp(udint2 type, sdint4 flag) {
  return flag != 0 ? (udint2)(type | DW2_TYPE_MPP_BIT) : type;
}
// The MPP bit has a meaning only together with REALTIME; on another type it is ignored.
sdint4 dw2_type_is_mpp(udint2 type) {
  return dw2_type_is_realtime(type) && (type & DW2_TYPE_MPP_BIT) != 0;
}

udint2 dw2_cfg_get_dw_mode_by_name(const char *name) {
  if (name == nullptr || name[0] == '\0') return DW2_MODE_UNKNOWN;
  if (is(name, "AUTO")) return DW2_MODE_AUTO;
  if (is(name, "MANUAL")) return DW2_MODE_MANUAL;
  return DW2_MODE_UNKNOWN;
}

const char *dw2_cfg_get_mode_name(udint2 mode) {
  if (mode == DW2_MODE_MANUAL) return "MANUAL";
  if (mode == DW2_MODE_AUTO) return "AUTO";
  return "UNKNOWN";
}

// ---- the record ----------------------------------------------------------

dw2_cfg_sys_t *dw2_cfg_sys_get(void) { return &g_sys; }

// Frees all groups, so pointers obtained from dw2_cfg_find_by_name or dw2_group_cfg_create are
// dead afterwards. The zeroing also clears the kept path and the count, and calling it on an empty
// record is harmless.
sdint4 dw2_cfg_sys_destroy(void) {
  while (g_sys.first != nullptr) {
    dw2_group_cfg *g = g_sys.first;
    g_sys.first = g->next;
    if (g_sys.first != nullptr) g_sys.first->prev = nullptr;
    os_free(g);
  }
  memset(&g_sys, 0, sizeof g_sys);
  return 0;
}

dw2_group_cfg *dw2_cfg_find_by_name(const char *name) {
  if (name == nullptr) return nullptr;
  return cfg_text::find_named(g_sys.first, name);
}

sdint4 dw2_check_include_key_str(char *name) { return dwmon_is_command_word(name); }

// The list owns the new group, and out is only a borrowed pointer to it. The length, reserved word
// and duplicate checks all come before the allocation, so a refused name leaves the list as it
// was.
sdint4 dw2_group_cfg_create(const char *name, dw2_group_cfg **out, const char *path) {
  size_t n = name != nullptr ? strlen(name) : 0;
  if (n == 0 || n > DW2_NAME_MAX) {
    say_logged("Invalid dw group name, cannot be null and length should be less than 16.\n");
    return DW2_EC_INVALID_VALUE;
  }
  // The name as compared: trailing blanks cut.
  char word[DW2_NAME_MAX + 1];
  memcpy(word, name, n + 1);
  // Group names are typed in monitor commands, so a name equal to a command word would be
  // ambiguous there.
  if (dw2_check_include_key_str(word)) {
    say_logged(
        "Invalid dw group name[%s], cannot use same string which was used in kxmonitor "
        "command.\n",
        word);
    return DW2_EC_INVALID_VALUE;
  }
  if (dw2_cfg_find_by_name(word) != nullptr) {
    say_logged("subname [%s] is duplicated in %s.\n", word, path != nullptr ? path : "");
    return DW2_EC_DUPLICATE;
  }
  auto *g = (dw2_group_cfg *)os_malloc(sizeof(dw2_group_cfg));
  if (g == nullptr) return -503;
  set_defaults(g, word);
  cfg_text::append(g_sys.first, g_sys.last, g_sys.n_group, g);
  *out = g;
  return 0;
}

// Stores one key line in g. General checks come first: a section must be open, the value must fit,
// the key must be in the parameter table and a numeric key must hold a number. The chain then
// applies the key's own range, and a refused value leaves its field unchanged. Later lines with
// the same key overwrite earlier ones.
sdint4 dw2_group_cfg_add_value(dw2_group_cfg *g, const char *key, const char *value, sdint4) {
  const sdint4 bad = DW2_EC_INVALID_VALUE;
  if (g == nullptr) {
    say(stderr, "Invalid [group_name] or the file contains unrecognized characters!\n");
    return bad;
  }
  if (strlen(value) > DW2_VALUE_MAX) return bad;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  // A key unknown to the table stops here. One that the table knows for another file passes, and
  // is refused by the last branch of the chain.
  if (row == nullptr) return DW2_EC_INVALID_PARA;
  udint8 v = 0;
  if (row->is_string == 0 && !read_number(value, &v)) return bad;
  size_t len = strlen(value);
  if (is(key, "DW_TYPE")) {
    udint2 t = dw2_cfg_get_type_by_name(value);
    if (t >= 2)
      return say(stderr, "ERROR: DW_TYPE is invalid, must be LOCAL or GLOBAL!\n"),
             DW2_EC_INVALID_PARA;
    // Both start equal. Validation later adds archive and MPP bits to type, while cfg_type keeps
    // the value as configured.
    g->type = g->cfg_type = t;
  } else if (is(key, "DW_MODE")) {
    udint2 m = dw2_cfg_get_dw_mode_by_name(value);
    if (m >= 2) return say(stderr, "ERROR: DW_MODE is invalid, must be AUTO or MANUAL!\n"), bad;
    g->dw_mode = m;
  } else if (is(key, "INST_OGUID")) {
    if (v > 2147483647) return say(stderr, "oguid must between 0 and 2147483647!\n"), bad;
    g->inst_oguid = (sdint4)v;
  } else if (is(key, "INST_STARTUP_CMD") || is(key, "DCS_STARTUP_CMD")) {
    bool inst = is(key, "INST_STARTUP_CMD");
    const char *k = inst ? "INST_STARTUP_CMD" : "DCS_STARTUP_CMD";
    if (len == 0) return say(stderr, "%s value is invalid, can not set null\n", k), bad;
    if (len > DW2_CMD_MAX)
      return say(stderr, "%s value is invalid(value: %s), length must less than %d\n", k, value,
                 DW2_CMD_MAX),
             bad;
    // The text is kept twice: the configured copy is what a rewrite of the file prints, and the
    // work copy is what validation may extend with the ini path.
    put(inst ? g->inst_startup_cmd : g->dcs_startup_cmd, DW2_CMD_MAX + 1, value);
    put(inst ? g->work_cmd : g->work_dcs_cmd, DW2_WORK_CMD_MAX + 1, value);
  } else if (is(key, "INST_AUTO_RESTART")) {
    if (v > 1)
      return say(stderr, "INST_AUTO_RESTART is invalid, must be 0 or 1!\n"), DW2_EC_INVALID_PARA;
    g->inst_auto_restart = (sdint4)v;
  } else if (is(key, "DW_ERROR_TIME") || is(key, "INST_ERROR_TIME")) {
    bool dw = is(key, "DW_ERROR_TIME");
    // The bounds are inclusive: 3 and 1800 are accepted, 2 and 1801 are refused.
    if (v < 3 || v > 1800)
      return say(stderr, "%s invalid, must between %d and %d!\n",
                 dw ? "DW_ERROR_TIME" : "INST_ERROR_TIME", 3, 1800),
             bad;
    (dw ? g->dw_error_time : g->inst_error_time) = (udint2)v;
  } else if (is(key, "INST_INI") || is(key, "DCR_INI") || is(key, "DCS_INI")) {
    // Three keys share one rule, so the field and the name for the message are picked in the same
    // order and must stay in step.
    char *field = is(key, "INST_INI") ? g->inst_ini : is(key, "DCR_INI") ? g->dcr_ini : g->dcs_ini;
    const char *k = is(key, "INST_INI") ? "INST_INI" : is(key, "DCR_INI") ? "DCR_INI" : "DCS_INI";
    if (len > DW2_PATH_MAX) return say(stderr, "%s invalid, path length over 256!\n", k), bad;
    put(field, DW2_PATH_MAX + 1, value);
  } else if (is(key, "INST_HOST_CHECK")) {
    // Taken for older files; nothing depends on it.
  } else if (is(key, "INST_SERVICE_IP_CHECK")) {
    if (v > 1)
      return say(stderr, "ERROR: INST_SERVICE_IP_CHECK is invalid, must be 0 or 1!\n"), bad;
    g->inst_service_ip_check = (sdint4)v;
  } else if (is(key, "INST_RECOVER_TIME")) {
    // A value that is too small is raised instead of refused: 0 becomes 3. Only the upper bound is
    // an error.
    if (v < 3) v = 3;
    if (v > 86400)
      return say(stderr, "INST_RECOVER_TIME invalid, must between 3 and 86400(s)!\n"), bad;
    g->inst_recover_time = (sdint4)v;
  } else if (is(key, "RLOG_SEND_THRESHOLD")) {
    if (v > 86400)
      return say(stderr, "RLOG_SEND_THRESHOLD invalid, must between 0 and 86400!\n"), bad;
    g->rlog_send_threshold = (sdint4)v;
  } else if (is(key, "RLOG_APPLY_THRESHOLD")) {
    if (v > 600000)
      return say(stderr, "RLOG_APPLY_THRESHOLD invalid, must between 0 and 600000!\n"), bad;
    g->rlog_apply_threshold = (sdint4)v;
  } else if (is(key, "DW_RECONNECT")) {
    if (v > 2) return say(stderr, "DW_RECONNECT invalid, must be 0 or 1 or 2!\n"), bad;
    g->dw_reconnect = (sdint4)v;
  } else if (is(key, "DW_FAILOVER_FORCE")) {
    if (v > 1) return say(stderr, "DW_FAILOVER_FORCE invalid, must be 0 or 1!\n"), bad;
    g->dw_failover_force = (sdint4)v;
  } else if (is(key, "DW_SUSPEND_CHECK")) {
    if (v > 1) return say(stderr, "DW_SUSPEND_CHECK invalid, must be 0 or 1!\n"), bad;
    g->dw_suspend_check = (sdint4)v;
  } else if (is(key, "DW_RECOVER_MODE")) {
    if (v > 1) return say(stderr, "DW_RECOVER_MODE value invalid!\n"), bad;
    g->dw_recover_mode = (udint2)v;
  } else if (is(key, "DCS_PORT")) {
    // Unlike most ranges here, this one has a lower bound that excludes 0, so a port of 0 in the
    // record means not configured; the rewrite uses that to leave the key out.
    if (v < 1024 || v > 65534) return say(stderr, "DCS_PORT invalid!\n"), bad;
    g->dcs_port = (sdint4)v;
  } else if (is(key, "INST_RESTART_CNT")) {
    if (v > 1024) return say(stderr, "INST_RESTART_CNT value invalid!\n"), bad;
    g->inst_restart_cnt = (udint2)v;
  } else if (is(key, "DW_LOG_FLAG")) {
    if (v > 1) return say(stderr, "DW_LOG_FLAG must be 0 or 1!\n"), bad;
    g->dw_log_flag = (sdint4)v;
  } else {
    return DW2_EC_INVALID_PARA;
  }
  return 0;
}

// ---- validation ----------------------------------------------------------

sdint4 dw2_cfg_cmd_str_validate(dw2_group_cfg *g) {
  // Asking for automatic restart without a command is only reported: the load continues and the
  // start flag keeps its 0 from set_defaults.
  if (g->inst_auto_restart == 1 && g->work_cmd[0] == '\0') {
    say(stderr,
        "Group(%s) INST_AUTO_RESTART value is 1, but INST_STARTUP_CMD not configured in "
        "kxwatcher ini file!\n",
        g->name);
    return 0;
  }
  return splice(g->inst_startup_cmd, "ZEDAZAZU", "INST_INI", g->inst_ini, g->work_cmd,
                &g->svr_start_flag);
}

sdint4 dw2_cfg_dcs_cmd_str_validate(dw2_group_cfg *g) {
  // The VLX service is optional, so without a command there is nothing to check and the flag stays
  // as it was.
  if (g->work_dcs_cmd[0] == '\0') return 0;
  return splice(g->dcs_startup_cmd, "KXDCS", "DCS_INI", g->dcs_ini, g->work_dcs_cmd,
                &g->vlx_start_flag);
}

sdint4 dw2_cfg_get_ip_port(dw2_group_cfg *g, const char *inst_name, char *host_out,
                           sdint4 *port_out) {
  // Both outputs are reset first, so after an error the caller holds an empty host and port 0.
  // host_out needs room for DW2_HOST_MAX characters and the NUL.
  host_out[0] = '\0';
  *port_out = 0;
  mal_cfg *site = mal_cfg_get_by_inst_name(inst_name);
  if (site == nullptr) {
    say(stderr, "kxmal.ini not configure instance(%s)\n", inst_name);
    return DW2_EC_INVALID_VALUE;
  }
  // Only a LOCAL group may get a port of 0 back with success.
  if (!dw2_type_is_local(g->type) && site->dw_port == 0) {
    say(stderr, "instance(%s) in kxmal.ini not configure MAL_DW_PORT\n", inst_name);
    return DW2_EC_INVALID_VALUE;
  }
  put(host_out, DW2_HOST_MAX + 1, site->host);
  *port_out = site->dw_port;
  return 0;
}

// Turns the archive destinations into the group's member table and the list of watchers to connect
// to. It needs the instance's kxmal.ini loaded and the archive record held, which
// dw2_cfg_set_info_by_ini arranges.
sdint4 dw2_set_tcp_conn_info(arch_cfg_sys_t *arch, dw2_group_cfg *g, sdint4 mpp) {
  udint2 at;
  // REALTIME is looked for first, so with both kinds configured the group counts as realtime and
  // the TIMELY destinations are passed over below.
  if (count_type(arch, ARCH_TYPE_REALTIME) != 0) {
    at = ARCH_TYPE_REALTIME;
    g->type = dw2_type_set_mpp(dw2_cfg_set_arch_type(g->type, DW2_ARCH_REALTIME), mpp);
  } else if (count_type(arch, ARCH_TYPE_TIMELY) != 0) {
    at = ARCH_TYPE_TIMELY;
    g->type = dw2_cfg_set_arch_type(g->type, DW2_ARCH_TIMELY);
  } else {
    say(stderr,
        "Kxwatcher is GLOBAL type, but has not configured REALTIME or TIMELY archive in "
        "kxarch.ini\n");
    return DW2_EC_INVALID_VALUE;
  }
  // The instance's own entry is needed for its number and link, against which every member is
  // compared.
  mal_cfg *self = mal_cfg_get_by_inst_name(g->inst_name);
  if (self == nullptr) {
    say(stderr, "Self instance(%s) not configured in kxmal.ini\n", g->inst_name);
    return DW2_EC_INVALID_VALUE;
  }
  udint2 n_arch = 0, n_tcp = 0;
  for (const arch_cfg *d = arch->dest_first; d != nullptr; d = d->next) {
    if (d->arch_type != at) continue;
    // The archive reader allows fewer destinations and members than the
    // record holds; a bound all the same.
    if (n_arch >= DW2_ARCH_MAX || d->n_inst > DW2_ARCH_MEMBER_MAX) return DW2_EC_INVALID_VALUE;
    dw2_arch_dest *e = &g->arch[n_arch++];
    memset(e, 0, sizeof *e);
    e->n_member = d->n_inst;
    // All members go into the table, but only those numbered above this instance become
    // connections. With numbers 0, 1 and 2 in one destination, instance 0 connects to two
    // watchers, instance 1 to one and instance 2 to none.
    for (udbyte i = 0; i < d->n_inst; i++) {
      mal_cfg *site = mal_cfg_get_by_inst_name(d->inst_names[i]);
      if (site == nullptr) {
        say(stderr, "Archive dest(%s) not configured in kxmal.ini\n", d->inst_names[i]);
        return DW2_EC_INVALID_VALUE;
      }
      dw2_arch_member *m = &e->members[i];
      put(m->name, sizeof m->name, d->inst_names[i]);
      put(m->mal_host, sizeof m->mal_host, site->host);
      put(m->mal_inst_host, sizeof m->mal_inst_host, site->inst_host);
      m->mal_dw_port = site->dw_port;
      // Of two watchers only the one with the lower number connects.
      if (site->seqno <= self->seqno) continue;
      if (n_tcp >= DW2_TCP_MAX) return DW2_EC_INVALID_VALUE;
      dw2_tcp_peer *p = &g->tcp[n_tcp++];
      // A member on the same link is reached by its mail link host, one on another link by its
      // instance host.
      put(p->host, sizeof p->host,
          site->link_magic == self->link_magic ? site->host : site->inst_host);
      p->port = site->dw_port;
    }
  }
  // The counts are stored only after the whole walk, so on an early return they still have their
  // former values even though some slots were overwritten.
  g->n_arch = n_arch;
  g->n_tcp = n_tcp;
  return 0;
}

// Reads the watched instance's files, copies the names, ports and paths into the group and checks
// them against DW_TYPE. Everything has to be copied before release_instance, because the text
// returned by ini_get_str_value belongs to the parameter module that it destroys.
sdint4 dw2_cfg_set_info_by_ini(void *ctx, dw2_group_cfg *g) {
  if (g->inst_ini[0] == '\0') {
    say(stderr, "INST_INI has not configured in kxwatcher.ini!\n");
    return DW2_EC_INVALID_INI;
  }
  sdint4 rc = read_instance(ctx, g);
  if (rc < 0) return rc;
  put(g->inst_name, sizeof g->inst_name, ini_get_str_value(ctx, INI_INSTANCE_NAME));
  g->inst_dw_port = ini_get_value2(ctx, INI_DW_PORT);
  g->inst_port = ini_get_value2(ctx, INI_PORT_NUM);
  put(g->system_path, sizeof g->system_path, ini_get_str_value(ctx, INI_SYSTEM_PATH));
  put(g->system_path2, sizeof g->system_path2, g->system_path);
  const bool local = dw2_type_is_local(g->type);
  const sdint4 mpp = ini_get_value2(ctx, INI_MPP_INI);
  // A LOCAL group never checks a service address, whatever the file says, so the service_ip below
  // ends up empty for it.
  if (local) g->inst_service_ip_check = 0;
  mal_cfg *own = mal_cfg_get_self();
  if (g->inst_service_ip_check != 0 && own != nullptr)
    put(g->service_ip, sizeof g->service_ip, own->inst_host);
  else
    g->service_ip[0] = '\0';
  // From here on the archive record is held, so every error has to leave through fail; a plain
  // return would keep it held and the modules loaded.
  arch_cfg_sys_t *arch = arch_cfg_sys_get();
  auto fail = [&](sdint4 code) {
    release_instance(true);
    return code;
  };
  const udint4 realtime = count_type(arch, ARCH_TYPE_REALTIME);
  const udint4 timely = count_type(arch, ARCH_TYPE_TIMELY);
  // A REMOTE archive is the sign of a cluster node, and such a group must name its DCR_INI.
  // dw2_cfg_sys_validate later limits such groups to one.
  if (count_type(arch, ARCH_TYPE_REMOTE) != 0 && g->dcr_ini[0] == '\0') {
    say(stderr, "Local instance is VLX cluster, need configure DCR_INI in kxwatcher.ini!\n");
    return fail(DW2_EC_INVALID_INI);
  }
  const udint2 n_site = mal_cfg_get_n_site();
  // The two files contradict each other in this case: LOCAL means no partner watcher, while
  // REALTIME and TIMELY archives imply one.
  if (local && realtime + timely != 0) {
    say(stderr,
        "Local kxwatcher's DW_TYPE is LOCAL in kxwatcher.ini, cannot configured REALTIME or "
        "TIMELY archive in kxarch.ini, you need modify one of them!\n");
    return fail(DW2_EC_INVALID_VALUE);
  }
  if (!local && n_site == 0) {
    say(stderr, "kxmal.ini not configured or MAL_INI in kx.ini not configured\n");
    return fail(DW2_EC_INVALID_VALUE);
  }
  if (!local && mpp == 1 && realtime == 0) {
    say(stderr,
        "MPP_INI value is 1 in kx.ini, but not configured REALTIME archive in kxarch.ini\n");
    return fail(DW2_EC_INVALID_VALUE);
  }
  // Also applies to a LOCAL group: if its instance has a kxmal.ini at all, the instance must be
  // listed there with a watcher port. Without one, dw_port stays 0.
  if (n_site != 0) {
    mal_cfg *site = mal_cfg_get_by_inst_name(g->inst_name);
    if (site == nullptr) {
      say(stderr, "kxmal.ini not configured self instance(%s)\n", g->inst_name);
      return fail(DW2_EC_INVALID_VALUE);
    }
    if (site->dw_port == 0) {
      say(stderr, "instance(%s) in kxmal.ini not configured MAL_DW_PORT\n", g->inst_name);
      return fail(DW2_EC_INVALID_VALUE);
    }
    g->dw_port = site->dw_port;
    put(g->host, sizeof g->host, site->host);
  }
  // Waits until the instance name is known, as the log tag is made from it, and comes before the
  // first elog_report_ex below.
  log_setup(g->inst_name);
  if (local) {
    g->n_tcp = 0;
    elog_report_ex(ELOG_INFO,
                   "Kxwatcher(%s) is in LOCAL watch type, not need to connect remote kxwatchers.",
                   g->inst_name);
  } else {
    rc = dw2_set_tcp_conn_info(arch, g, mpp);
    if (rc < 0) return fail(rc);
    // No peers is a normal result, for instance for the highest numbered member, which waits for
    // the others to connect.
    if (g->n_tcp == 0)
      elog_report_ex(ELOG_INFO, "Kxwatcher(%s) do not need to connect remote kxwatchers.",
                     g->inst_name);
  }
  release_instance(true);
  return 0;
}

// With full_check 0 only the name is looked at and no instance file is opened. The full check runs
// from cheap to costly: the identifier, the two commands, then the instance's files, and last the
// ports that reading them filled in.
sdint4 dw2_cfg_group_validate(void *ctx, dw2_group_cfg *g, sdint4 full_check) {
  const sdint4 bad = DW2_EC_INVALID_VALUE;
  size_t n = strlen(g->name);
  if (n == 0 || n > DW2_NAME_MAX)
    return say(stderr, "Invalid group name, length must be less than 16.\n"), bad;
  if (full_check == 0) return 0;
  if (g->inst_oguid == -1)
    return say(stderr, "INST_OGUID not configured in kxwatcher.ini file.\n"), bad;
  // Compares with groups before and after this one. A group without an identifier cannot match,
  // since g's own value is known not to be -1 here.
  for (dw2_group_cfg *o = g_sys.first; o != nullptr; o = o->next)
    if (o != g && o->inst_oguid == g->inst_oguid)
      return say(stderr, "Can not configure same INST_OGUID value in different group!.\n"), bad;
  sdint4 rc = dw2_cfg_cmd_str_validate(g);
  if (rc < 0) return rc;
  if ((rc = dw2_cfg_dcs_cmd_str_validate(g)) < 0) return rc;
  if ((rc = dw2_cfg_set_info_by_ini(ctx, g)) < 0) return rc;
  // Tests cfg_type because type may carry extra bits by now, although dw2_type_is_global masks
  // them too.
  if (dw2_type_is_global(g->cfg_type) && g->dw_port == 0)
    return say(stderr, "Instance(%s) MAL_DW_PORT has not configured in kxmal.ini\n", g->inst_name),
           bad;
  // This has to come before the comparison below: a LOCAL group without a kxmal.ini has dw_port 0,
  // and an unset inst_dw_port would otherwise be reported as a port conflict.
  if (g->inst_dw_port == 0) {
    if (dw2_type_is_global(g->cfg_type))
      say(stderr, "Instance(%s) MAL_INST_DW_PORT in kxmal.ini has not configured\n", g->inst_name);
    else
      say(stderr, "Instance(%s) DW_PORT in kx.ini has not configured\n", g->inst_name);
    return bad;
  }
  if (g->inst_dw_port == g->dw_port)
    return say(stderr, "Instance(%s) DW_PORT(%d) in kx.ini is same with MAL_DW_PORT in kxmal.ini\n",
               g->inst_name, g->inst_dw_port),
           bad;
  return 0;
}

// Stops at the first group that fails. An empty list is an error as well, so a file without
// sections does not load.
sdint4 dw2_cfg_sys_validate(void *ctx, sdint4 full_check) {
  if (g_sys.n_group == 0) return DW2_EC_INVALID_VALUE;
  if (g_sys.n_group > DW2_GRP_MAX) return DW2_EC_TOO_MANY_GROUPS;
  udint4 with_dcr = 0;
  for (dw2_group_cfg *g = g_sys.first; g != nullptr; g = g->next) {
    sdint4 rc = dw2_cfg_group_validate(ctx, g, full_check);
    if (rc < 0) return rc;
    with_dcr += g->dcr_ini[0] != '\0';
  }
  // The limit is on groups naming a DCR_INI, so several groups are fine as long as at most one of
  // them does.
  if (with_dcr > 1) {
    say(stderr,
        "Can only configure one group in kxwatcher.ini if local instance is VLX cluster!\n");
    return DW2_EC_INVALID_VALUE;
  }
  return 0;
}

// Replaces the current groups: the old list is gone even when the new file fails, and after an
// error the record is empty. path must not point into the record itself, because the first call
// clears it.
sdint4 dw2_cfg_sys_init(void *ctx, const char *path, sdint4 full_check) {
  dw2_cfg_sys_destroy();
  // The path is kept for the rewrite; a longer one would be kept cut.
  if (path == nullptr || strlen(path) > DW2_FILE_PATH_MAX) return DW2_EC_INVALID_INI;
  ini_other_family_set(INI_OTHER_WATCHER, &g_family);
  sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)ctx, path, INI_OTHER_WATCHER, &g_sys);
  if (rc >= 0) rc = dw2_cfg_sys_validate(ctx, full_check);
  if (rc < 0) {
    dw2_cfg_sys_destroy();
    return rc;
  }
  // Stored last, so a kept path implies that the file was read and validated.
  put(g_sys.path, sizeof g_sys.path, path);
  return 0;
}

// ---- alteration ----------------------------------------------------------

sdint4 dw2_cfg_check_alter_for_dwmon(const char *key, const char *value_text, sdint4 value,
                                     sdint4 *key_index, sdint4 *new_value) {
  const sdint4 bad = DW2_EC_INVALID_VALUE;
  if (key == nullptr || key[0] == '\0' || strlen(key) > DW2_KEY_MAX) return bad;
  static const char *const alterable[] = {
      "INST_AUTO_RESTART", "DW_ERROR_TIME",       "INST_ERROR_TIME",      "INST_SERVICE_IP_CHECK",
      "INST_RECOVER_TIME", "RLOG_SEND_THRESHOLD", "RLOG_APPLY_THRESHOLD", "DW_RECOVER_MODE"};
  bool known = false;
  for (const char *k : alterable) known = known || is(key, k);
  if (!known) return DW2_EC_INVALID_PARA;
  sdint4 idx = ini_get_other_ini_array_index(key);
  const other_ini_info *row = ini_get_other_ini_info_by_index(idx);
  if (row == nullptr) return DW2_EC_INVALID_PARA;
  // Held in 64 bits so that it can be compared with the row's bounds without wrapping; the text
  // branch limits it to 0x7FFFFFFF, so the final cast keeps the value.
  sdint8 v = value;
  if (value_text != nullptr) {
    char buf[DW2_VALUE_MAX + 1];
    if (value_text[0] == '\0' || strlen(value_text) > DW2_VALUE_MAX) return bad;
    put(buf, sizeof buf, value_text);
    if (!ini_is_integer(buf)) return bad;
    errno = 0;
    unsigned long long u = strtoull(buf, nullptr, 0);
    if (errno == ERANGE || u > 0x7FFFFFFFull) return bad;
    v = (sdint8)u;
  }
  if (v < (sdint8)row->min || v > (sdint8)row->max) return bad;
  // Refuses what dw2_group_cfg_add_value would refuse, whatever minimum the table row gives;
  // otherwise the altered file could not be loaded again.
  if (is(key, "DW_ERROR_TIME") && v < 3) return bad;
  *key_index = idx;
  *new_value = (sdint4)v;
  return 0;
}

// Prints one group in the form the reader accepts. A new key has to be added here too, or the next
// alteration drops it from the file, since the rewrite is made from the records alone and not from
// the old text.
void dw2_cfg_to_buf(ini_text_buf *b, const dw2_group_cfg *g) {
  ini_text_buf_printf(b, "\n[%s]\n", g->name);
  ini_text_buf_printf(b, "    DW_TYPE               = %s\n", dw2_cfg_get_type_name(g->type));
  ini_text_buf_printf(b, "    DW_MODE               = %s\n", dw2_cfg_get_mode_name(g->dw_mode));
  ini_text_buf_printf(b, "    DW_ERROR_TIME         = %d\n", g->dw_error_time);
  ini_text_buf_printf(b, "    INST_ERROR_TIME       = %d\n", g->inst_error_time);
  ini_text_buf_printf(b, "    INST_RECOVER_TIME     = %d\n", g->inst_recover_time);
  ini_text_buf_printf(b, "    INST_INI              = %s\n", g->inst_ini);
  ini_text_buf_printf(b, "    DCR_INI               = %s\n", g->dcr_ini);
  // Not configured (-1, which the reader would refuse): left out, the
  // reader's default is the same.
  if (g->inst_oguid != -1)
    ini_text_buf_printf(b, "    INST_OGUID            = %d\n", g->inst_oguid);
  // The configured command, not work_cmd: the ini path appended for starting must not end up in
  // the file.
  ini_text_buf_printf(b, "    INST_STARTUP_CMD      = %s\n", g->inst_startup_cmd);
  ini_text_buf_printf(b, "    INST_AUTO_RESTART     = %d\n", g->inst_auto_restart);
  ini_text_buf_printf(b, "    INST_SERVICE_IP_CHECK = %d\n", g->inst_service_ip_check);
  ini_text_buf_printf(b, "    RLOG_SEND_THRESHOLD   = %d\n", g->rlog_send_threshold);
  ini_text_buf_printf(b, "    RLOG_APPLY_THRESHOLD  = %d\n\n", g->rlog_apply_threshold);
  ini_text_buf_printf(b, "    DW_RECONNECT          = %d\n", g->dw_reconnect);
  ini_text_buf_printf(b, "    DW_FAILOVER_FORCE     = %d\n", g->dw_failover_force);
  ini_text_buf_printf(b, "    DW_SUSPEND_CHECK      = %d\n", g->dw_suspend_check);
  ini_text_buf_printf(b, "    INST_RESTART_CNT      = %d\n", g->inst_restart_cnt);
  ini_text_buf_printf(b, "    DW_LOG_FLAG           = %d\n", g->dw_log_flag);
  ini_text_buf_printf(b, "    DW_RECOVER_MODE       = %d\n", g->dw_recover_mode);
  // The VLX service keys, when configured, so a rewrite keeps them.
  if (g->dcs_startup_cmd[0] != '\0')
    ini_text_buf_printf(b, "    DCS_STARTUP_CMD       = %s\n", g->dcs_startup_cmd);
  if (g->dcs_ini[0] != '\0') ini_text_buf_printf(b, "    DCS_INI               = %s\n", g->dcs_ini);
  if (g->dcs_port != 0) ini_text_buf_printf(b, "    DCS_PORT              = %d\n", g->dcs_port);
}

// Changes one setting of one group in memory and in the file together. The whole file is written
// anew from all groups, so comments and layout of the old one are lost. msg must hold DW2_MSG_SIZE
// bytes; it gets the outcome, except that -503 leaves it untouched.
sdint4 dw2_cfg_alter(const char *path, const char *grp_name, const char *key, sdint4 value,
                     char *msg) {
  sdint4 idx = -1, nv = 0;
  sdint4 rc = dw2_cfg_check_alter_for_dwmon(key, nullptr, value, &idx, &nv);
  if (rc < 0) {
    snprintf(msg, DW2_MSG_SIZE,
             "Invalid parameter name or parameter value, parameter name: %s value:%d.\n",
             key != nullptr ? key : "", value);
    return rc;
  }
  dw2_group_cfg *g = dw2_cfg_find_by_name(grp_name);
  if (g == nullptr) {
    snprintf(msg, DW2_MSG_SIZE, "Group(%s)'s configuration info not found!\n",
             grp_name != nullptr ? grp_name : "");
    return DW2_EC_INVALID_VALUE;
  }
  // Refused before anything changes, so file and memory keep agreeing.
  if (path == nullptr || !os_file_check_postfix(path)) {
    snprintf(msg, DW2_MSG_SIZE, "Kxwatcher ini file %s should be postfixed with ini\n",
             path != nullptr ? path : "");
    return DW2_EC_POSTFIX;
  }
  AlterField f = alter_field(g, key);
  // The new value is set before the text is made, because dw2_cfg_to_buf prints from the record.
  // The old one is kept for the failure path and for the message.
  const sdint4 old = f.i32 != nullptr ? *f.i32 : *f.u16;
  if (f.i32 != nullptr)
    *f.i32 = nv;
  else
    *f.u16 = (udint2)nv;
  ini_text_buf text;
  ini_text_buf_init(&text);
  ini_text_buf_printf(&text, "#Kxwatcher Configuration file\n");
  for (const dw2_group_cfg *o = g_sys.first; o != nullptr; o = o->next) dw2_cfg_to_buf(&text, o);
  // A text that ran out of memory is not written, so the file is not replaced by a shortened one.
  rc = text.failed ? -503 : ini_file_replace(nullptr, path, text.data, text.len);
  ini_text_buf_free(&text);
  if (rc < 0) {
    // Puts the old value back, so that the running watcher does not use a setting the file does
    // not have.
    if (f.i32 != nullptr)
      *f.i32 = old;
    else
      *f.u16 = (udint2)old;
    if (rc == -503) return rc;
    snprintf(msg, DW2_MSG_SIZE, "Open kxwatcher ini file failed, path: %s.\n", path);
    return DW2_EC_INVALID_INI;
  }
  snprintf(msg, DW2_MSG_SIZE, "Set kxwatcher parameter(%s) from %d to %d success.\n", key, old, nv);
  return 0;
}

// ---- the monitor configuration -------------------------------------------

sdint4 dw2_cfg_group_show_mon_conf(void *ctx, dw2_group_cfg *g) {
  const bool local = dw2_type_is_local(g->type);
  if (local)
    aq_printf_inner(
        "Group(%s) kxwatcher type is local, kxmonitor's configuration info may be not full\n",
        g->name);
  aq_printf_inner("[%s]\n", g->name);
  aq_printf_inner("MON_INST_OGUID          = %d\n", g->inst_oguid);
  sdint4 rc = read_instance(ctx, g);
  if (rc < 0) return rc;
  // Copied out of the parameter module, as the name is used for the address lookups that follow.
  char inst[DW2_INST_NAME_MAX + 1];
  put(inst, sizeof inst, ini_get_str_value(ctx, INI_INSTANCE_NAME));
  const sdint4 mpp = ini_get_value2(ctx, INI_MPP_INI);
  arch_cfg_sys_t *arch = arch_cfg_sys_get();
  auto fail = [&](sdint4 code) {
    release_instance(true);
    return code;
  };
  const udint2 n_site = mal_cfg_get_n_site();
  if (!local && n_site == 0) {
    say(stderr, "kxmal.ini not configured or MAL_INI in kx.ini not configured\n");
    return fail(DW2_EC_INVALID_VALUE);
  }
  if (!local && mpp == 1 && count_type(arch, ARCH_TYPE_REALTIME) == 0) {
    say(stderr,
        "MPP_INI value is 1 in kx.ini, but not configured REALTIME archive in kxarch.ini\n");
    return fail(DW2_EC_INVALID_VALUE);
  }
  // The first address line stands for this instance: its own watcher and, on a cluster, those of
  // the REMOTE destinations, joined as host:port/host:port.
  if (n_site != 0) {
    std::string line;
    if ((rc = add_addr(g, inst, &line)) < 0) return fail(rc);
    for (const arch_cfg *d = arch->dest_first; d != nullptr; d = d->next)
      if (d->arch_type == ARCH_TYPE_REMOTE && (rc = add_addr(g, d->timer_name, &line)) < 0)
        return fail(rc);
    aq_printf_inner("MON_DW_IP               = %s\n", line.c_str());
  }
  // Each remaining destination gets its own address line with its members joined by a slash. LOCAL
  // and SUBSCRIBE have no watcher to list, and REMOTE ones are on the first line already.
  for (const arch_cfg *d = arch->dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL || d->arch_type == ARCH_TYPE_REMOTE ||
        d->arch_type == ARCH_TYPE_SUBSCRIBE)
      continue;
    std::string line;
    for (udbyte i = 0; i < d->n_inst; i++)
      if ((rc = add_addr(g, d->inst_names[i], &line)) < 0) return fail(rc);
    aq_printf_inner("MON_DW_IP               = %s\n", line.c_str());
  }
  aq_printf_inner("\n");
  release_instance(true);
  return 0;
}

// A group that fails does not stop the ones after it, which is possible because each call releases
// its instance's modules on every path.
sdint4 dw2_cfg_sys_show_mon_conf(void *ctx) {
  sdint4 rc = 0;
  for (dw2_group_cfg *g = g_sys.first; g != nullptr; g = g->next)
    rc = dw2_cfg_group_show_mon_conf(ctx, g);
  return rc;
}

}  // extern "C"
