// kxmonitor.ini: the monitor configuration from a file or a text; see
// dwmon_cfg.h.
#include "cfg_dll/dwmon_cfg.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "cfg_dll/cfg_text_util.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/mon_rules.h"
#include "comm/comm_addr.h"
#include "err/elog.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

namespace {

using cfg_text::is;
using cfg_text::one_of;
using cfg_text::put;
using cfg_text::say;
using cfg_text::say_logged;

// Builds a dwmon_cfg_sys record from kxmonitor.ini, read either from a file or from a text in
// memory. The file path runs through the callbacks in g_family and the text path through
// MsgReader, and both end in the same create and add_value functions, which check a value and
// store it. Groups and instances are heap blocks linked into two lists that the record owns.
// dwmon_cfg_sys_validate must run after the last value, because it checks settings against one
// another and fills in or lowers a few of them. A failed read or validation frees both lists
// again.
const char *const k_global_keys[] = {"MON_DW_CONFIRM",
                                     "MON_LOG_PATH",
                                     "MON_LOG_INTERVAL",
                                     "MON_LOG_FILE_SIZE",
                                     "MON_LOG_SPACE_LIMIT",
                                     "MON_LOG_FLAG",
                                     "MON_TAKEOVER_SHUTDOWN",
                                     "MON_HB_INTERVAL",
                                     "MON_BRO_INTERVAL",
                                     "MON_VOTE_INTERVAL",
                                     "MON_INST_NUM",
                                     "MON_ID",
                                     "MON_MID",
                                     "MON_MESSAGE_CHECK",
                                     "MON_WALLET_LOCATION",
                                     "MON_NAME",
                                     nullptr};
// Keys that turn a pending section into a group in MsgReader. Like the other two lists it ends
// with nullptr, so a new key goes before that entry.
const char *const k_grp_keys[] = {"MON_INST_OGUID", "MON_DW_IP", nullptr};
// Keys that turn a pending section into an instance. A key must not stand in both this list and
// k_grp_keys, since MsgReader tests the group list first.
const char *const k_inst_keys[] = {"MON_INST_ID", "MON_HOST", "MON_PORT", "MON_VOTE_PRIORITY",
                                   nullptr};

// The number rule of this file: automatic base ("010" is 10, "0x10" is 0).
bool read_number(const char *value, udint8 *out) {
  return cfg_text::read_number<DWMON_VALUE_MAX>(value, 0, out) == 0;
}

// A path value: checked, one trailing separator cut.
bool take_path(const char *value, char *field) {
  return cfg_text::take_path(value, field, DWMON_PATH_MAX);
}

// A group and an instance share one name space; a name taken is said.
bool name_used(dwmon_cfg_sys *sys, const char *name, const char *path) {
  // The lookup covers groups and instances together, so an instance cannot take a group's name
  // either.
  if (dwmon_cfg_find_by_name(sys, name) == nullptr) return false;
  // path is null when the name comes from a memory text or from the built-in MON0 instance; there
  // is no file to name then.
  if (path != nullptr)
    say_logged("subname [%s] is duplicated in %s.\n", name, path);
  else
    say_logged("subname [%s] is duplicated. Check kxgrpmon.ini\n", name);
  return true;
}

sdint4 add_dw_ip(dwmon_cfg_sys *sys, dwmon_grp *grp, const char *value) {
  // Tested before anything is parsed, because n_dw is the index written at the end; the valid
  // slots are 0 to DWMON_DW_MAX - 1.
  if (grp->n_dw >= DWMON_DW_MAX) {
    say(stderr, "cannot configure more than %d MON_DW_IP!\n", DWMON_DW_MAX);
    return DWMON_EC_INVALID_VALUE;
  }
  char list[DWMON_VALUE_MAX + 1];
  sdint4 prio = 0;
  // 16 slots of 257 bytes are 4112 bytes, kept off the stack. Each thread has its own copy, and
  // the next call on that thread overwrites it.
  static thread_local char addrs[DWMON_ADDR_MAX][DWMON_ADDR_SLOT];
  udint4 n = 0;
  // The order matters: the first call strips the "(p," and ")" wrapper into list, and the second
  // cuts that list at its slashes.
  if (dwmon_cfg_get_takeover_priority(value, list, &prio) != 0 ||
      dwmon_cfg_get_ip_port_str(list, &n, addrs) != 0) {
    say(stderr, "Invalid MON_DW_IP value: %s!\n", value);
    return DWMON_EC_INVALID_VALUE;
  }
  dwmon_dw dw;
  // Address slots beyond n stay empty strings with port 0.
  memset(&dw, 0, sizeof dw);
  for (udint4 i = 0; i < n; i++) {
    if (dwmon_cfg_split_ip_port(addrs[i], dw.host[i], &dw.port[i]) != 0) {
      say(stderr, "Invalid MON_DW_IP value: %s!\n", value);
      return DWMON_EC_INVALID_VALUE;
    }
    // The group being filled is already linked into sys, so this also finds an address from an
    // earlier MON_DW_IP line of the same group.
    bool dup = dwmon_check_ip_port_exist(sys, dw.host[i], dw.port[i]) != 0;
    // dw is not in the group yet, so the addresses before i on this same line have to be compared
    // separately. Host names match without regard to case.
    for (udint4 j = 0; j < i && !dup; j++)
      dup = strcasecmp(dw.host[j], dw.host[i]) == 0 && dw.port[j] == dw.port[i];
    if (dup) {
      say(stderr, "Configured same ip:port[%s:%d]!\n", dw.host[i], dw.port[i]);
      return DWMON_EC_INVALID_VALUE;
    }
  }
  dw.n_addr = n;
  dw.takeover_priority = prio;
  grp->dw[grp->n_dw++] = dw;
  return 0;
}

// Zeroes the record, list heads included, without freeing anything. A record that still holds
// groups or instances must go through dwmon_cfg_sys_destroy first.
void set_defaults(dwmon_cfg_sys *sys) {
  memset(sys, 0, sizeof *sys);
  // These two settings have a nonzero default; a key that the input leaves out keeps the value set
  // here.
  sys->log_interval = 1;
  sys->log_file_size = 64;
}

// Adapter from the file reader's untyped callback to the typed create functions. record is the sys
// that dwmon_cfg_sys_init handed to the reader.
sdint4 fam_create(rt_env *, void *record, sdint4 kind, const char *name, void **out,
                  const char *path) {
  auto *sys = (dwmon_cfg_sys *)record;
  if (kind == INI_MON_GROUP) return dwmon_cfg_grp_create(sys, name, (dwmon_grp **)out, path);
  return dwmon_cfg_inst_create(sys, name, (dwmon_inst **)out, path);
}

// Everything that is not an instance entry takes the group function, because that one also stores
// the global keys and accepts a null group for them.
sdint4 fam_add_value(rt_env *, void *record, sdint4 kind, void *entry, const char *key,
                     const char *value) {
  auto *sys = (dwmon_cfg_sys *)record;
  if (kind == INI_MON_INST) return dwmon_cfg_inst_add_value(sys, (dwmon_inst *)entry, key, value);
  return dwmon_cfg_grp_add_value(sys, (dwmon_grp *)entry, key, value);
}

// The callback table that dwmon_cfg_sys_init registers for INI_OTHER_MONITOR before it starts the
// file read.
const ini_other_family g_family = {nullptr, nullptr, fam_create, fam_add_value, nullptr};

// The text reader's dispatch: the pending section becomes a group or an
// instance with its first deciding key; a key of the other kind is skipped.
struct MsgReader {
  dwmon_cfg_sys *sys;
  // Name of a section whose kind is still open; empty when none is waiting. A section without a
  // group or instance key creates nothing, and the next header overwrites its name.
  char pending[DWMON_NAME_MAX + 1] = {0};
  // Last group and last instance created. Both are borrowed pointers: the lists in sys own the
  // blocks.
  dwmon_grp *grp = nullptr;
  dwmon_inst *inst = nullptr;
  // Kind of the section being filled, 0 until the first one has been created.
  sdint4 state = 0;

  // Routes one pair to its entry. After "[G1]", MON_INST_OGUID creates the group G1 and sets state
  // to INI_MON_GROUP; a MON_HOST that follows in the same section returns 0 without being stored.
  sdint4 key(const char *k, const char *v) {
    sdint4 kind = one_of(k, k_grp_keys) ? INI_MON_GROUP : one_of(k, k_inst_keys) ? INI_MON_INST : 0;
    // Global and unknown keys leave pending alone, so a global key placed right after a header
    // does not decide what the section is.
    if (kind == 0) return dwmon_cfg_grp_add_value(sys, grp, k, v);
    if (pending[0] != '\0') {
      sdint4 rc = kind == INI_MON_GROUP ? dwmon_cfg_grp_create(sys, pending, &grp, nullptr)
                                        : dwmon_cfg_inst_create(sys, pending, &inst, nullptr);
      if (rc < 0) return rc;
      // Cleared once the entry exists, so the next key of this section adds to it instead of
      // creating it again.
      pending[0] = '\0';
    } else if (state != kind) {
      // With no section pending and state still 0, a group or instance key ahead of the first
      // header is skipped here as well.
      return 0;
    }
    state = kind;
    return kind == INI_MON_GROUP ? dwmon_cfg_grp_add_value(sys, grp, k, v)
                                 : dwmon_cfg_inst_add_value(sys, inst, k, v);
  }
};

}  // namespace

extern "C" {

// Compares the whole name without regard to case: "Global Info " is cut to "Global Info" and
// matches. The cut writes into name, so the caller must pass a writable copy.
sdint4 dwmon_is_command_word(char *name) {
  static const char *const words[] = {"version",
                                      "global info",
                                      "database",
                                      "i",
                                      "interval",
                                      "open info",
                                      "arch send info",
                                      "apply stat",
                                      "monitor",
                                      "state",
                                      "mpp",
                                      "all",
                                      "force",
                                      "auto restart on",
                                      "auto restart off",
                                      "recover time",
                                      "arch invalid",
                                      nullptr};
  size_t n = strlen(name);
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = '\0';
  for (const char *const *w = words; *w != nullptr; w++)
    if (strcasecmp(name, *w) == 0) return 1;
  return 0;
}

// Checks the port before the host and writes the port last. host_cap counts the terminator and
// must be at least 1, because host_out[0] is written at once.
sdint4 dwmon_addr_split(const char *addr, char *host_out, udint4 host_cap, udint2 *port_out,
                        sdint4 *bracketed) {
  // Cleared up front, so a refusal hands back an empty host and port 0 instead of stale data.
  host_out[0] = '\0';
  *port_out = 0;
  *bracketed = 0;
  // The last colon is taken because an IPv6 host contains colons itself: "[::1]:5000" splits into
  // "[::1]" and "5000".
  const char *colon = strrchr(addr, ':');
  // A colon in first position would mean an empty host.
  if (colon == nullptr || colon == addr) return DWMON_EC_INVALID_VALUE;
  // The port: decimal digits only, and 65535 (the 16-bit -1) refused.
  const char *port = colon + 1;
  size_t plen = strlen(port);
  // strtoul would accept blanks and a sign, so the digits are tested first. Five digits are at
  // most 99999, which cannot overflow the conversion.
  if (plen == 0 || plen > 5 || strspn(port, "0123456789") != plen) return DWMON_EC_INVALID_VALUE;
  unsigned long pv = strtoul(port, nullptr, 10);
  if (pv >= 65535) return DWMON_EC_INVALID_VALUE;
  const char *h = addr;
  size_t hlen = (size_t)(colon - addr);
  // Drops the brackets: "[::1]" has length 5 and becomes "::1" with length 3. "[]" becomes length
  // 0 and is refused by the next test.
  if (hlen >= 2 && h[0] == '[' && h[hlen - 1] == ']') {
    h++;
    hlen -= 2;
    *bracketed = 1;
  }
  // The >= keeps one byte for the terminator: with a capacity of 65 the longest host is 64
  // characters.
  if (hlen == 0 || hlen >= host_cap) return DWMON_EC_INVALID_VALUE;
  memcpy(host_out, h, hlen);
  host_out[hlen] = '\0';
  // Validation needs the terminated copy, so it comes after the memcpy, and the host has to be
  // emptied again when it fails.
  if (*bracketed && !ipv6_validate(host_out)) {
    host_out[0] = '\0';
    return DWMON_EC_INVALID_VALUE;
  }
  *port_out = (udint2)pv;
  return 0;
}

// The same split for callers that do not need to know whether the host stood in brackets; host_out
// must hold DWMON_HOST_MAX + 1 bytes.
sdint4 dwmon_cfg_split_ip_port(const char *addr, char *host_out, udint2 *port_out) {
  sdint4 bracketed = 0;
  return dwmon_addr_split(addr, host_out, DWMON_HOST_MAX + 1, port_out, &bracketed);
}

// Accepts two forms: a bare list, which gets priority 8, or "(p,list)" with p from 1 to 8. Blanks
// and tabs around the value are ignored, and priority_out is written on success alone.
sdint4 dwmon_cfg_get_takeover_priority(const char *value, char *list_out, sdint4 *priority_out) {
  list_out[0] = '\0';
  const char *b = value;
  while (*b == ' ' || *b == '\t') b++;
  size_t n = strlen(b);
  while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t')) n--;
  // Bounds both copies below, since list_out holds DWMON_VALUE_MAX + 1 bytes.
  if (n > DWMON_VALUE_MAX) return DWMON_EC_INVALID_VALUE;
  // Searching from the end and then requiring position 2 means that the list itself cannot contain
  // a comma.
  const char *comma = (const char *)memrchr(b, ',', n);
  if (comma != nullptr) {
    // The shortest wrapped value has five characters, such as "(1,x)". In "(3,a:1)" n is 7, so the
    // 3 characters from b + 3 are copied, giving "a:1".
    if (n <= 4 || b[0] != '(' || b[n - 1] != ')' || comma != b + 2 || b[1] < '1' || b[1] > '8')
      return DWMON_EC_INVALID_VALUE;
    memcpy(list_out, b + 3, n - 4);
    list_out[n - 4] = '\0';
    *priority_out = b[1] - '0';
    return 0;
  }
  // Without a comma there is no priority, so a bracket at either end is a malformed wrapper.
  if (n < 2 || b[0] == '(' || b[n - 1] == ')') return DWMON_EC_INVALID_VALUE;
  memcpy(list_out, b, n);
  list_out[n] = '\0';
  *priority_out = 8;
  return 0;
}

// Cuts the list at '/' into terminated slots; count_out is set on success alone. An empty piece,
// as in "a:1//b:2", is kept as an empty string, and dwmon_addr_split then refuses it for lack of a
// colon.
sdint4 dwmon_cfg_get_ip_port_str(const char *list, udint4 *count_out, char (*addrs_out)[257]) {
  udint4 n = 0;
  const char *p = list;
  for (;;) {
    const char *slash = strchr(p, '/');
    size_t len = slash != nullptr ? (size_t)(slash - p) : strlen(p);
    // Both limits are tested before the copy: the slot index and the piece length, with room for
    // the terminator.
    if (n >= DWMON_ADDR_MAX || len >= DWMON_ADDR_SLOT) return DWMON_EC_INVALID_VALUE;
    memcpy(addrs_out[n], p, len);
    addrs_out[n][len] = '\0';
    n++;
    if (slash == nullptr) break;
    p = slash + 1;
  }
  *count_out = n;
  return 0;
}

// Scans the groups linked into sys, so it does not see a watcher that is still being assembled in
// add_dw_ip.
sdint4 dwmon_check_ip_port_exist(dwmon_cfg_sys *sys, const char *host, udint2 port) {
  for (dwmon_grp *g = sys->grp_first; g != nullptr; g = g->next)
    if (cfg_text::dw_addr_in(g, host, port)) return 1;
  return 0;
}

// Returns a dwmon_grp or a dwmon_inst as an untyped pointer. The result does not tell which, so
// use it as a test for null unless the kind is known.
void *dwmon_cfg_find_by_name(dwmon_cfg_sys *sys, const char *name) {
  if (dwmon_grp *g = cfg_text::find_named(sys->grp_first, name)) return g;
  return cfg_text::find_named(sys->inst_first, name);
}

// Creates a zeroed group and links it into sys, which owns it from then on. *out is set on success
// alone; a refused or duplicate name leaves the lists unchanged.
sdint4 dwmon_cfg_grp_create(dwmon_cfg_sys *sys, const char *name, dwmon_grp **out,
                            const char *path) {
  size_t n = strlen(name);
  if (n == 0 || n > DWMON_NAME_MAX) {
    say_logged("Invalid [group_name], empty or length more than 16!\n");
    return DWMON_EC_INVALID_VALUE;
  }
  // A copy, because dwmon_is_command_word cuts trailing blanks in place while name is const and is
  // stored as given.
  char word[DWMON_NAME_MAX + 1];
  memcpy(word, name, n + 1);
  if (dwmon_is_command_word(word)) {
    say_logged(
        "Invalid group name[%s], cannot use same string which was used in kxmonitor command.\n",
        name);
    return DWMON_EC_INVALID_VALUE;
  }
  if (name_used(sys, name, path)) return DWMON_EC_DUPLICATE;
  auto *g = (dwmon_grp *)os_malloc(sizeof(dwmon_grp));
  if (g == nullptr) return -503;
  memset(g, 0, sizeof *g);
  memcpy(g->name, name, n + 1);
  // Once linked, the group is freed by dwmon_cfg_sys_destroy, so a later error in its values needs
  // no cleanup of its own.
  cfg_text::append(sys->grp_first, sys->grp_last, sys->n_grp, g);
  *out = g;
  return 0;
}

// Works like dwmon_cfg_grp_create, except that an instance name may equal a monitor command word.
sdint4 dwmon_cfg_inst_create(dwmon_cfg_sys *sys, const char *name, dwmon_inst **out,
                             const char *path) {
  size_t n = strlen(name);
  if (n == 0 || n > DWMON_NAME_MAX) {
    say_logged("Invalid [inst_name], empty or length more than 16!\n");
    return DWMON_EC_INVALID_VALUE;
  }
  if (name_used(sys, name, path)) return DWMON_EC_DUPLICATE;
  auto *i = (dwmon_inst *)os_malloc(sizeof(dwmon_inst));
  if (i == nullptr) return -503;
  memset(i, 0, sizeof *i);
  memcpy(i->name, name, n + 1);
  // Used when the section has no MON_VOTE_PRIORITY, whose accepted range starts at 1.
  i->vote_priority = 1;
  cfg_text::append(sys->inst_first, sys->inst_last, sys->n_inst, i);
  *out = i;
  return 0;
}

// Stores one global or group key. grp may be null for a global key; the value goes through the
// length test, the key table, the number conversion and the range checks before it is stored.
sdint4 dwmon_cfg_grp_add_value(dwmon_cfg_sys *sys, dwmon_grp *grp, const char *key,
                               const char *value) {
  bool global = one_of(key, k_global_keys);
  if (!global && grp == nullptr) {
    say(stderr, "Invalid [group_name] or the file contains unrecognized characters!\n");
    return DWMON_EC_INVALID_VALUE;
  }
  if (strlen(value) > DWMON_VALUE_MAX) return DWMON_EC_INVALID_VALUE;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  if (row == nullptr) return DWMON_EC_INVALID_PARA;
  udint8 v = 0;
  // Numeric keys are converted once here and the chain below uses v. For a string key v stays 0.
  if (row->is_string == 0 && !read_number(value, &v)) return DWMON_EC_INVALID_VALUE;
  // The error returns use the comma operator: the message is printed first, and bad is the value
  // returned.
  const sdint4 bad = DWMON_EC_INVALID_VALUE;
  // The ranges shared with the other monitor file first; the chain stores.
  if (const char *why = cfg_text::mon_number_refusal(key, v)) return say(stderr, "%s", why), bad;
  if (is(key, "MON_DW_CONFIRM")) {
    if (v > 1) return say(stderr, "MON_DW_CONFIRM must be 0 or 1!\n"), bad;
    sys->dw_confirm = (sdint4)v;
  } else if (is(key, "MON_MESSAGE_CHECK")) {
    sys->message_check = (sdint4)v;
  } else if (is(key, "MON_LOG_PATH")) {
    if (!take_path(value, sys->log_path)) return say(stderr, "MON_LOG_PATH is invalid!\n"), bad;
  } else if (is(key, "MON_LOG_INTERVAL")) {
    sys->log_interval = (sdint4)v;
  } else if (is(key, "MON_LOG_FILE_SIZE")) {
    sys->log_file_size = (sdint4)v;
  } else if (is(key, "MON_LOG_SPACE_LIMIT")) {
    sys->log_space_limit = (sdint4)v;
  } else if (is(key, "MON_LOG_FLAG")) {
    if (v > 1) return say(stderr, "MON_LOG_FLAG must be 0 or 1!\n"), bad;
    sys->log_flag = (sdint4)v;
  } else if (is(key, "MON_TAKEOVER_SHUTDOWN")) {
    sys->takeover_shutdown = (sdint4)v;
  } else if (is(key, "MON_HB_INTERVAL")) {
    sys->hb_interval = (udint2)v;
  } else if (is(key, "MON_BRO_INTERVAL")) {
    sys->bro_interval = (udint2)v;
  } else if (is(key, "MON_VOTE_INTERVAL")) {
    sys->vote_interval = (udint4)v;
  } else if (is(key, "MON_INST_NUM")) {
    sys->inst_num = (udint2)v;
  } else if (is(key, "MON_ID")) {
    sys->mon_id = (sdint4)v;
  } else if (is(key, "MON_MID")) {
    sys->mon_mid = (sdint4)v;
  } else if (is(key, "MON_WALLET_LOCATION")) {
    if (!take_path(value, sys->wallet_location))
      return say(stderr, "MON_WALLET_LOCATION is invalid!\n"), bad;
  } else if (is(key, "MON_NAME")) {
    if (strlen(value) > DWMON_NAME_MAX) return say(stderr, "MON_NAME is invalid!\n"), bad;
    put(sys->mon_name, sizeof sys->mon_name, value);
  } else if (is(key, "MON_INST_OGUID")) {
    // grp cannot be null here, since a key outside the global list with a null grp was refused at
    // the top.
    grp->inst_oguid = (udint4)v;
  } else if (is(key, "MON_DW_IP")) {
    // MON_DW_IP appends, so repeating the key adds a watcher, while a repeated plain setting
    // overwrites the earlier value.
    return add_dw_ip(sys, grp, value);
  } else {
    // Reached by keys that the table knows but that do not belong here, such as MON_HOST.
    return DWMON_EC_INVALID_PARA;
  }
  return 0;
}

// Stores one key of an instance section. Ranges are checked on arrival; whether a required key is
// missing shows up in dwmon_cfg_sys_validate, where the field is still 0 or empty.
sdint4 dwmon_cfg_inst_add_value(dwmon_cfg_sys *, dwmon_inst *inst, const char *key,
                                const char *value) {
  if (strlen(value) > DWMON_VALUE_MAX) return DWMON_EC_INVALID_VALUE;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  if (row == nullptr || inst == nullptr) return DWMON_EC_INVALID_PARA;
  udint8 v = 0;
  if (row->is_string == 0 && !read_number(value, &v)) return DWMON_EC_INVALID_VALUE;
  const sdint4 bad = DWMON_EC_INVALID_VALUE;
  if (is(key, "MON_HOST")) {
    // The record holds 64 characters; a longer host is refused at
    // validation, so it is kept long enough to fail there.
    if (strlen(value) > DWMON_HOST_MAX)
      return say(stderr, "Invalid MON_HOST in [%s]!\n", inst->name), bad;
    put(inst->host, sizeof inst->host, value);
  } else if (is(key, "MON_INST_ID")) {
    if (v < 1 || v > 9) return say(stderr, "MON_INST_ID must between %d and %d!\n", 1, 9), bad;
    inst->inst_id = (sdint4)v;
  } else if (is(key, "MON_PORT")) {
    // 65535 is excluded here just as in dwmon_addr_split.
    if (v < 1024 || v > 65534)
      return say(stderr, "MON_PORT is invalid(must between %d~%d)!\n", 1024, 65534), bad;
    inst->port = (udint2)v;
  } else if (is(key, "MON_VOTE_PRIORITY")) {
    if (v < 1 || v > 9)
      return say(stderr, "MON_VOTE_PRIORITY must between %d and %d!\n", 1, 9), bad;
    inst->vote_priority = (sdint4)v;
  } else {
    return DWMON_EC_INVALID_PARA;
  }
  return 0;
}

// Checks the groups first, then the instances, then the settings needed when MON_INST_NUM is 2 or
// more. It also changes sys: it may add the instance MON0 and may lower bro_interval.
sdint4 dwmon_cfg_sys_validate(dwmon_cfg_sys *sys) {
  const sdint4 bad = DWMON_EC_INVALID_VALUE;
  if (sys->n_grp == 0)
    return say(stdout, "Group num cannot be less than 1 in kxmonitor.ini!\n"), bad;
  if (sys->n_grp > DWMON_GRP_MAX)
    return say(stderr, "Group num cannot be more than 16 in kxmonitor.ini!\n"), bad;
  for (dwmon_grp *g = sys->grp_first; g != nullptr; g = g->next) {
    size_t n = strlen(g->name);
    if (n == 0 || n > DWMON_NAME_MAX)
      return say(stdout, "Invalid group_name(%s), length must between 1 and %d!\n", g->name,
                 DWMON_NAME_MAX),
             bad;
    if (g->n_dw == 0)
      return say(stdout, "Group(%s) must configure at least one MON_DW_IP!\n", g->name), bad;
    if (g->n_dw > DWMON_DW_MAX) return bad;
    // Comparing with the later groups alone covers each pair once. Two groups that both leave out
    // MON_INST_OGUID collide as well, as both hold 0.
    for (dwmon_grp *o = g->next; o != nullptr; o = o->next)
      if (o->inst_oguid == g->inst_oguid)
        return say(stderr, "Can not configure same INST_OGUID value in different group!.\n"), bad;
  }
  // Without an instance section one instance named MON0 is added, and the two intervals are
  // overwritten even if the input set them.
  if (sys->n_inst == 0) {
    dwmon_inst *inst = nullptr;
    sdint4 rc = dwmon_cfg_inst_create(sys, "MON0", &inst, nullptr);
    if (rc < 0) return rc;
    sys->bro_interval = 100;
    sys->vote_interval = 300;
  } else {
    for (dwmon_inst *i = sys->inst_first; i != nullptr; i = i->next) {
      size_t n = strlen(i->name);
      if (n == 0 || n > DWMON_NAME_MAX)
        return say(stdout, "Invalid inst_name(%s), length must between 1 and %d!\n", i->name,
                   DWMON_NAME_MAX),
               bad;
      n = strlen(i->host);
      if (n == 0 || n > DWMON_HOST_MAX)
        return say(stdout, "Invalid MON_HOST in [%s]!\n", i->name), bad;
      // Catches a missing MON_PORT, which leaves 0; a port that was given has already passed its
      // range check.
      if (i->port < 1024) return say(stdout, "Invalid MON_PORT in [%s]!\n", i->name), bad;
      for (dwmon_inst *o = i->next; o != nullptr; o = o->next) {
        if (o->inst_id == i->inst_id)
          return say(stderr, "Can not configure same MON_INST_ID value in different inst!.\n"), bad;
        if (o->port == i->port && strcasecmp(o->host, i->host) == 0)
          return say(stderr,
                     "Can not configure same MON_HOST and MON_PORT value in different inst!.\n"),
                 bad;
      }
      // 0 means that MON_INST_ID was not given, which is tolerated while MON_INST_NUM is below 2.
      if (sys->inst_num >= 2 && i->inst_id == 0)
        return say(stdout, "Invalid MON_INST_ID in [%s]!\n", i->name), bad;
    }
    // mon_id must name one of the sections. A lone section without MON_INST_ID matches an absent
    // MON_ID, as both are 0.
    bool own = false;
    for (dwmon_inst *i = sys->inst_first; i != nullptr; i = i->next)
      own = own || i->inst_id == sys->mon_id;
    if (!own) return say(stderr, "Invalid MON_ID(%d). No such inst!.\n", sys->mon_id), bad;
    // With instance sections present MON_INST_NUM has to be set: the default 0 is already less
    // than one section.
    if (sys->n_inst > sys->inst_num)
      return say(stderr, "Invalid MON_INST_NUM(%d). There are more instances!.\n", sys->inst_num),
             bad;
  }
  if (sys->inst_num >= 2) {
    // Together with the opposite test above, this makes the number of sections equal to
    // MON_INST_NUM.
    if (sys->n_inst < sys->inst_num)
      return say(stderr,
                 "MON_INST_NUM(%d) is larger than 1, but total instance number(%d) is less than "
                 "it!.\n",
                 sys->inst_num, (sdint4)sys->n_inst),
             bad;
    if (sys->dw_confirm == 0)
      return say(stderr,
                 "Invalid MON_DW_CONFIRM(%d). Current monitor must be in CONFIRM mode if "
                 "MON_INST_NUM > 1.\n",
                 0),
             bad;
    if (sys->vote_interval == 0)
      return say(stderr,
                 "Invalid MON_VOTE_INTERVAL(%d). MON_VOTE_INTERVAL must configurated if "
                 "MON_INST_NUM > 1.\n",
                 0),
             bad;
  }
  // Caps the first interval at the second: 500 against 300 becomes 300. The cast loses nothing, as
  // the new value is below one that fitted in 16 bits.
  if (sys->bro_interval > sys->vote_interval) sys->bro_interval = (udint2)sys->vote_interval;
  if (sys->inst_num < 2) return 0;
  // Tested after the cap. vote_interval is known to be nonzero here, so a 0 means that
  // MON_BRO_INTERVAL itself was 0 or absent.
  if (sys->bro_interval == 0)
    return say(stderr,
               "Invalid MON_BRO_INTERVAL(%d). MON_BRO_INTERVAL must configurated if MON_INST_NUM "
               "> 1.\n",
               0),
           bad;
  if (sys->mon_name[0] == '\0')
    return say(stderr, "Invalid MON_NAME. MON_NAME must configurated if MON_INST_NUM > 1.\n"), bad;
  if (sys->hb_interval == 0)
    return say(stderr,
               "Invalid MON_HB_INTERVAL. MON_HB_INTERVAL must configurated if MON_INST_NUM > "
               "1.\n"),
           bad;
  return 0;
}

// Frees the groups and instances. The record itself belongs to the caller, and its plain settings
// keep their values.
void dwmon_cfg_sys_destroy(dwmon_cfg_sys *sys) {
  cfg_text::free_all(sys->grp_first, sys->grp_last, sys->n_grp);
  cfg_text::free_all(sys->inst_first, sys->inst_last, sys->n_inst);
}

// A missing path is refused before sys is touched; after that point the earlier content of sys is
// overwritten.
sdint4 dwmon_cfg_sys_init(void *ctx, dwmon_cfg_sys *sys, const char *path) {
  if (path == nullptr || path[0] == '\0') return DWMON_EC_NO_PATH;
  set_defaults(sys);
  // The callbacks have to be registered before the read, which calls them for the sections and
  // keys it finds.
  ini_other_family_set(INI_OTHER_MONITOR, &g_family);
  sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)ctx, path, INI_OTHER_MONITOR, sys);
  if (rc >= 0) rc = dwmon_cfg_sys_validate(sys);
  if (rc < 0) {
    dwmon_cfg_sys_destroy(sys);
    return rc;
  }
  return 0;
}

// Parses line by line and stops at the first error. A null or zero-length text reads no line and
// then fails validation, because no group exists.
sdint4 dwmon_cfg_sys_init_by_msg(void *, dwmon_cfg_sys *sys, const char *text, udint4 len) {
  set_defaults(sys);
  // One block serves as three buffers of INI_LINE_BUF bytes each, so a single os_free releases
  // them.
  char *bufs = (char *)os_malloc(3 * INI_LINE_BUF);
  if (bufs == nullptr) return -503;
  char *line = bufs;
  char *key = line + INI_LINE_BUF;
  char *value = key + INI_LINE_BUF;
  char name[INI_SUBNAME_MAX + 1];
  MsgReader rd{sys};
  udint4 pos = 0;
  sdint4 line_no = 0;
  sdint4 rc = 0;
  while (text != nullptr && pos < len && rc >= 0) {
    udint4 rest = len - pos;
    // The length handed over is capped by what is left of the text and by INI_LINE_MAX; pos is
    // advanced through the pointer.
    ini_read_line(text, pos, line, rest < INI_LINE_MAX ? rest : INI_LINE_MAX, &pos, len);
    line_no++;
    if (ini_decode_subname(line, name)) {
      size_t n = strlen(name);
      if (n == 0 || n > DWMON_NAME_MAX) {
        say(stderr, "Invalid [group_name], empty or length more than 16!\n");
        rc = DWMON_EC_INVALID_VALUE;
      } else {
        // A header just notes the name; MsgReader creates the entry when a deciding key arrives.
        // The length test above keeps the copy within pending.
        memcpy(rd.pending, name, n + 1);
      }
      continue;
    }
    if (!ini_decode_line(line, key, value)) {
      say(stderr, "Invalid config para.\n");
      rc = DWMON_EC_INVALID_VALUE;
      // continue goes back to the loop condition, where the negative rc ends the loop, so line_no
      // still names the failing line.
      continue;
    }
    rc = rd.key(key, value);
  }
  // Freed before validation so that success and failure share the same release.
  os_free(bufs);
  if (rc >= 0) rc = dwmon_cfg_sys_validate(sys);
  if (rc < 0) {
    dwmon_cfg_sys_destroy(sys);
    // For a parse error line_no is the offending line; for a validation error it is the number of
    // lines read.
    say(stderr, "Read ini msg error in line %d, code(%d)\n", line_no, rc);
    return rc;
  }
  return 0;
}

}  // extern "C"
