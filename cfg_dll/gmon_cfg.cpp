// kxgrpmon.ini: the group monitor's configuration; see gmon_cfg.h.
#include "cfg_dll/gmon_cfg.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/cfg_text_util.h"
#include "cfg_dll/dwmon_cfg.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/mon_rules.h"
#include "comm/comm_addr.h"
#include "err/elog.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

extern "C" {
// Holds the group monitor's configuration in one global record and fills, checks and prints it.
// gmon_cfg_sys_init replaces the whole record from a file, while gmon_cfg_add_grp builds one
// further group from a command text and links it after it has passed its checks. Both routes share
// gmon_cfg_grp_create, gmon_cfg_grp_add_value and the rule functions; the error buffer passed
// along decides whether a message goes back to the command or to the console. Validation also
// derives data, such as the instance order, GMON_PORT and the start commands, so it has to run
// before those are used. gmon_cfg_sys_write_to_rec turns the record back into ini text.
gmon_cfg_sys g_gmon_cfg_sys;
}

namespace {

// Mostly used as the right side of a comma expression: emit reports the reason, and kBad is what
// the function returns.
constexpr sdint4 kBad = GMON_EC_INVALID_VALUE;

// A message of a command goes into its err_text, one of a file read to the
// console stream.
void emit(char *err_text, FILE *to, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void emit(char *err_text, FILE *to, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The buffer must hold GMON_ERR_TEXT_LEN bytes; a longer message is cut and still terminated. A
  // later message replaces an earlier one.
  if (err_text != nullptr)
    vsnprintf(err_text, GMON_ERR_TEXT_LEN, fmt, ap);
  else
    aq_vfprintf_inner(to, fmt, ap);
  va_end(ap);
}

using cfg_text::is;
using cfg_text::one_of;
using cfg_text::put;

// Keys stored in the record itself. MON_LOG_PATH and MON_MID are absent because they belong to a
// group here, while kxmonitor.ini treats them as global.
const char *const k_global_keys[] = {"GMON_PORT",
                                     "GMON_LOG_PATH",
                                     "GMON_STARTUP_CMD",
                                     "GMON_RESTART_INTERVAL",
                                     "GMON_LOG_FLAG",
                                     "MON_DW_CONFIRM",
                                     "MON_LOG_INTERVAL",
                                     "MON_LOG_FILE_SIZE",
                                     "MON_LOG_SPACE_LIMIT",
                                     "MON_LOG_FLAG",
                                     "MON_INST_NUM",
                                     "MON_HB_INTERVAL",
                                     "MON_BRO_INTERVAL",
                                     "MON_VOTE_INTERVAL",
                                     "MON_ID",
                                     "MON_NAME",
                                     "MON_TAKEOVER_SHUTDOWN",
                                     "MON_MESSAGE_CHECK",
                                     "MON_WALLET_LOCATION",
                                     nullptr};
// Keys stored in a group, and the full set that a command text may use.
const char *const k_grp_keys[] = {"MON_INST_OGUID",  "MON_DW_IP",     "MON_LOG_PATH",
                                  "MON_MID",         "MON_RAFT_PORT", "MON_RAFT_PRIORITY",
                                  "MON_STARTUP_CMD", nullptr};
// Instance keys. gmon_cfg_grp_add_value uses the list to tell a known but forbidden key in a
// command from an unknown one.
const char *const k_inst_keys[] = {"MON_INST_ID", "MON_HOST", "MON_VOTE_PRIORITY", "GMON_INST_PORT",
                                   nullptr};

// Blanks and tabs cut at both ends into out (cap bytes); false when it does
// not fit.
bool trim_into(const char *in, char *out, size_t cap) {
  while (*in == ' ' || *in == '\t') in++;
  size_t n = strlen(in);
  while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == '\t')) n--;
  // Equal to cap is already too long, because the terminator needs a byte. Input made of blanks
  // alone gives an empty string and true.
  if (n >= cap) return false;
  memcpy(out, in, n);
  out[n] = '\0';
  return true;
}

// The integer test, leading zeros skipped, the rest decimal.
bool read_number(const char *value, udint8 *out) {
  return cfg_text::read_number<GMON_VALUE_MAX>(value, 10, out) == 0;
}

bool take_path(const char *value, char *field) {
  return cfg_text::take_path(value, field, GMON_PATH_MAX);
}

// gmon_check_ip_port_exist and gmon_check_grp_ip_port_exist: in any group
// of the record, or in the group being built.
bool addr_exists(gmon_cfg_sys *sys, const gmon_grp *grp, const char *host, udint2 port) {
  // The group being built is checked separately because a group from a command is not linked yet.
  // A group from a file is in the list already and is just scanned twice.
  for (gmon_grp *g = sys->grp_first; g != nullptr; g = g->next)
    if (cfg_text::dw_addr_in(g, host, port)) return true;
  return grp != nullptr && cfg_text::dw_addr_in(grp, host, port);
}

// Adds one MON_DW_IP value as a watcher. It is assembled in a local gmon_dw and copied in at the
// end, so a refused value leaves the group unchanged; err is null for a file read.
sdint4 add_dw_ip(gmon_cfg_sys *sys, gmon_grp *grp, const char *value, char *err) {
  if (grp->n_dw >= GMON_DW_MAX)
    return emit(err, stderr, "cannot configure more than %d MON_DW_IP!\n", GMON_DW_MAX), kBad;
  char list[GMON_VALUE_MAX + 1];
  sdint4 prio = 0;
  // Kept per thread and off the stack. The content is valid until the next call on the same
  // thread.
  static thread_local char addrs[DWMON_ADDR_MAX][DWMON_ADDR_SLOT];
  udint4 n = 0;
  // An entry holds four addresses: a fifth is refused like a bad address.
  if (dwmon_cfg_get_takeover_priority(value, list, &prio) != 0 ||
      dwmon_cfg_get_ip_port_str(list, &n, addrs) != 0 || n > GMON_DW_ADDR_MAX)
    return emit(err, stderr, "Invalid MON_DW_IP value: %s!\n", value), kBad;
  // The count was limited to GMON_DW_ADDR_MAX above, so the loop stays within the address slots of
  // dw.
  gmon_dw dw;
  memset(&dw, 0, sizeof dw);
  for (udint4 i = 0; i < n; i++) {
    sdint4 v6 = 0;
    // A bracketed host has already passed the IPv6 check inside dwmon_addr_split; a host without
    // brackets must pass ip_validate.
    if (dwmon_addr_split(addrs[i], dw.host[i], GMON_HOST_MAX + 1, &dw.port[i], &v6) != 0 ||
        (!v6 && !ip_validate(dw.host[i])))
      return emit(err, stderr, "Invalid MON_DW_IP value: %s!\n", value), kBad;
    // The brackets are gone from the stored host, so the flag is kept for
    // gmon_cfg_sys_write_to_rec to put them back.
    dw.is_ipv6[i] = (udint4)v6;
    bool dup = addr_exists(sys, grp, dw.host[i], dw.port[i]);
    // Neither the list nor the group contains dw yet, so repeats within the same value are
    // searched here.
    for (udint4 j = 0; j < i && !dup; j++)
      dup = strcasecmp(dw.host[j], dw.host[i]) == 0 && dw.port[j] == dw.port[i];
    if (dup)
      return emit(err, stderr, "Configured same ip:port[%s:%d]!\n", dw.host[i], dw.port[i]), kBad;
  }
  dw.n_addr = n;
  dw.takeover_priority = (udint4)prio;
  grp->dw[grp->n_dw++] = dw;
  return 0;
}

// gmon_cfg_split_port_str and gmon_cfg_split_priority_str: 1 to 9 pieces
// joined by ':', each an integer in [lo, hi].
bool split_list(const char *value, udint8 lo, udint8 hi, udint2 *count, udint8 *vals) {
  // Counts the finished pieces: "7001:7002:7003" gives 3. The count goes to the caller on success
  // alone, while vals may be partly filled after a refusal.
  udint2 n = 0;
  const char *p = value;
  for (;;) {
    const char *colon = strchr(p, ':');
    size_t len = colon != nullptr ? (size_t)(colon - p) : strlen(p);
    char piece[GMON_VALUE_MAX + 1];
    // Tested before the copy into piece and before vals[n] is written, so a tenth piece is refused
    // without touching the array.
    if (n >= GMON_RAFT_MAX || len > GMON_VALUE_MAX) return false;
    memcpy(piece, p, len);
    piece[len] = '\0';
    udint8 v = 0;
    // The callers pass a lower bound of at least 1, so a piece with the value 0 is refused as
    // well.
    if (!read_number(piece, &v) || v < lo || v > hi) return false;
    vals[n++] = v;
    if (colon == nullptr) break;
    p = colon + 1;
  }
  *count = n;
  return true;
}

// Adapter for the file reader: the null error buffer and the 0 for detached send messages to the
// console and link the new group at once.
sdint4 fam_create(rt_env *, void *record, sdint4 kind, const char *name, void **out,
                  const char *path) {
  auto *sys = (gmon_cfg_sys *)record;
  if (kind == INI_MON_GROUP)
    return gmon_cfg_grp_create(sys, name, (gmon_grp **)out, path, nullptr, 0);
  return gmon_cfg_inst_create(sys, name, (gmon_inst **)out, path);
}

// Global keys take the group function too. The final 0 marks a file read, which may set global
// keys, unlike a command.
sdint4 fam_add_value(rt_env *, void *record, sdint4 kind, void *entry, const char *key,
                     const char *value) {
  auto *sys = (gmon_cfg_sys *)record;
  if (kind == INI_MON_INST) return gmon_cfg_inst_add_value(sys, (gmon_inst *)entry, key, value);
  return gmon_cfg_grp_add_value(sys, (gmon_grp *)entry, key, value, nullptr, 0);
}

// Registered by gmon_cfg_sys_init for INI_OTHER_GRPMON before the file is read.
const ini_other_family g_family = {nullptr, nullptr, fam_create, fam_add_value, nullptr};

// Resets the record without freeing its lists, so gmon_cfg_sys_destroy has to come first.
// gmon_cfg_sys_write_to_rec leaves out values equal to several of these defaults; change both
// places together.
void set_defaults(gmon_cfg_sys *sys) {
  memset(sys, 0, sizeof *sys);
  sys->GMON_RESTART_INTERVAL = 60;
  sys->MON_DW_CONFIRM = 1;
  sys->MON_LOG_INTERVAL = 1;
  sys->MON_LOG_FILE_SIZE = 64;
}

// Links a group at the tail and counts it. From then on the record owns it.
void grp_append(gmon_cfg_sys *sys, gmon_grp *g) {
  g->next = nullptr;
  cfg_text::append(sys->grp_first, sys->grp_last, sys->n_grp, g);
}

// Takes a group out of the list without freeing it. g must be a member of this sys, since the
// head, the tail and the count are adjusted on that assumption.
void grp_unlink(gmon_cfg_sys *sys, gmon_grp *g) {
  // No predecessor means that g was the head, so the head moves on; the tail is handled the same
  // way below.
  if (g->prev != nullptr)
    g->prev->next = g->next;
  else
    sys->grp_first = g->next;
  if (g->next != nullptr)
    g->next->prev = g->prev;
  else
    sys->grp_last = g->prev;
  g->prev = g->next = nullptr;
  sys->n_grp--;
}

// gmon_cfg_group_validate: the rules of one group against the others.
sdint4 group_rules(gmon_cfg_sys *sys, gmon_grp *g, char *err) {
  size_t n = strlen(g->name);
  if (n == 0 || n > GMON_NAME_MAX)
    return emit(err, stderr, "Invalid group_name(%s), length must between 1 and %d!\n", g->name,
                GMON_NAME_MAX),
           kBad;
  if (g->n_dw == 0)
    return emit(err, stderr, "Group(%s) must configure at least one MON_DW_IP!\n", g->name), kBad;
  if (g->n_dw > GMON_DW_MAX)
    return emit(err, stderr, "Num of MON_DW_IP in group(%s) invalid, cannot be more than %d!\n",
                g->name, GMON_DW_MAX),
           kBad;
  // The number of monitors decides how long the MON_RAFT lists of a group must be.
  udint2 num = sys->MON_INST_NUM;
  // A single monitor needs no MON_RAFT_PORT or MON_RAFT_PRIORITY, and one entry of each is the
  // limit.
  if (num <= 1) {
    if (g->n_raft_port > 1)
      return emit(err, stderr, "Invalid MON_RAFT_PORT in [%s], MON_INST_NUM is %d!\n", g->name,
                  num),
             kBad;
    if (g->n_raft_priority > 1)
      return emit(err, stderr, "Invalid MON_RAFT_PRIORITY in [%s], MON_INST_NUM is %d!\n", g->name,
                  num),
             kBad;
  } else {
    // With several monitors there is one port per instance, matched by position: with MON_INST_NUM
    // 3, "7001:7002:7003" fits and "7001:7002" does not.
    if (g->n_raft_port != num)
      return emit(err, stderr, "Invalid MON_RAFT_PORT in [%s], MON_INST_NUM is %d!\n", g->name,
                  num),
             kBad;
    // The priorities may be left out entirely, but a partial list is refused.
    if (g->n_raft_priority != 0 && g->n_raft_priority != num)
      return emit(err, stderr, "Invalid MON_RAFT_PRIORITY in [%s], MON_INST_NUM is %d!\n", g->name,
                  num),
             kBad;
    if (g->MON_MID == 0)
      return emit(err, stderr,
                  "Invalid MON_MID in group[%s]. MON_MID must be configurated if MON_INST_NUM > "
                  "1!\n",
                  g->name),
             kBad;
  }
  for (gmon_grp *o = sys->grp_first; o != nullptr; o = o->next) {
    // A group loaded from a file meets itself in the list; a detached group from a command does
    // not.
    if (o == g) continue;
    // A group that leaves the key out holds 0, so two such groups collide.
    if (o->MON_INST_OGUID == g->MON_INST_OGUID)
      return emit(err, stderr, "Can not configure same INST_OGUID[%d] value in different group!.\n",
                  (sdint4)g->MON_INST_OGUID),
             kBad;
    // 0 means not set and may repeat; that can happen only when MON_INST_NUM is at most 1.
    if (g->MON_MID != 0 && o->MON_MID == g->MON_MID)
      return emit(err, stderr, "Can not configure same MON_MID[%u] value in different group!.\n",
                  g->MON_MID),
             kBad;
    // Equal counts are required before the loop below reads the other group's ports with this
    // group's index.
    if (o->n_raft_port != g->n_raft_port)
      return emit(err, stderr,
                  "Must configure same number of ports with MON_RAFT_PORT in different group!.\n"),
             kBad;
    // Position i stands for the same instance in both groups, so an equal port there is a clash
    // whatever the host. Different positions depend on the hosts and are left to port_rules.
    for (udint2 i = 0; i < g->n_raft_port; i++)
      if (o->raft_port[i] == g->raft_port[i])
        return emit(err, stderr, "MON_RAFT_PORT in [%s] has been conflicted with which in [%s]!.\n",
                    g->name, o->name),
               kBad;
  }
  return 0;
}

// gmon_cfg_inst_validate.
sdint4 inst_rules(gmon_cfg_sys *sys) {
  // The section count must match MON_INST_NUM, except that a single monitor may do without a
  // section. With both at 0 the first comparison already passes.
  if (sys->n_inst != sys->MON_INST_NUM && !(sys->n_inst == 0 && sys->MON_INST_NUM == 1))
    return emit(nullptr, stderr,
                "Invalid MON_INST_NUM(%d), must equal to the number of instances configured!\n",
                sys->MON_INST_NUM),
           kBad;
  for (gmon_inst *i = sys->inst_first; i != nullptr; i = i->next) {
    size_t n = strlen(i->name);
    if (n == 0 || n > GMON_NAME_MAX)
      return emit(nullptr, stdout, "Invalid inst_name(%s), length must between 1 and %d!\n",
                  i->name, GMON_NAME_MAX),
             kBad;
    n = strlen(i->MON_HOST);
    if (n == 0 || n > GMON_HOST_MAX)
      return emit(nullptr, stdout, "Invalid MON_HOST in [%s]!\n", i->name), kBad;
    // A missing key leaves 0; the upper limit was checked when the value was stored.
    if (i->GMON_INST_PORT < 1024)
      return emit(nullptr, stdout, "Invalid GMON_INST_PORT in [%s]!\n", i->name), kBad;
    if (i->MON_INST_ID == 0)
      return emit(nullptr, stdout, "Invalid MON_INST_ID in [%s]!\n", i->name), kBad;
    // Looking at later instances alone covers each pair once. The id must be unique, and so must
    // the combination of host and port.
    for (gmon_inst *o = i->next; o != nullptr; o = o->next) {
      if (o->MON_INST_ID == i->MON_INST_ID)
        return emit(nullptr, stderr,
                    "Can not configure same MON_INST_ID value in different inst!.\n"),
               kBad;
      if (o->GMON_INST_PORT == i->GMON_INST_PORT && strcasecmp(o->MON_HOST, i->MON_HOST) == 0)
        return emit(nullptr, stderr,
                    "Can not configure same MON_HOST and GMON_INST_PORT value in different "
                    "inst!.\n"),
               kBad;
    }
  }
  // MON_ID says which section describes this monitor; without sections there is nothing to match.
  if (sys->n_inst > 0) {
    gmon_inst *self = nullptr;
    for (gmon_inst *i = sys->inst_first; i != nullptr && self == nullptr; i = i->next)
      if (i->MON_INST_ID == sys->MON_ID) self = i;
    if (self == nullptr)
      return emit(nullptr, stderr, "Invalid MON_ID(%d). No such inst!.\n", (sdint4)sys->MON_ID),
             kBad;
    // The port of the own section replaces whatever GMON_PORT the file gave. The start commands
    // and port_rules use this final value.
    sys->GMON_PORT = self->GMON_INST_PORT;
  }
  // Entries in the MON_RAFT lists are matched to instances by list position, so the list is put in
  // id order here: sections with ids 3, 1, 2 become 1, 2, 3.
  if (sys->MON_INST_NUM > 1) {
    std::vector<gmon_inst *> v;
    for (gmon_inst *i = sys->inst_first; i != nullptr; i = i->next) v.push_back(i);
    std::stable_sort(v.begin(), v.end(), [](const gmon_inst *a, const gmon_inst *b) {
      return a->MON_INST_ID < b->MON_INST_ID;
    });
    // Relinks the existing blocks in sorted order. Both directions and both list ends are
    // rewritten; nothing is allocated or freed for the entries themselves.
    gmon_inst *prev = nullptr;
    for (gmon_inst *i : v) {
      i->prev = prev;
      i->next = nullptr;
      if (prev != nullptr)
        prev->next = i;
      else
        sys->inst_first = i;
      prev = i;
    }
    sys->inst_last = prev;
  }
  return 0;
}

// gmon_cfg_port_check_conflict: hosts and ports are the instances' in list
// order.
sdint4 port_rules(gmon_cfg_sys *sys, gmon_grp *g, udint4 count, const udint2 *ports,
                  const char *const *hosts, char *err) {
  // Also fills the group's startup_cmd, which can contain GMON_PORT, so inst_rules must have run
  // before on a file load.
  sdint4 rc = gmon_cfg_cmd_str_validate(sys, g);
  if (rc < 0)
    return emit(err, stderr,
                "Must configure GMON_STARTUP_CMD when MON_STARTUP_CMD is not configured!.\n"),
           rc;
  udint2 n = g->n_raft_port;
  // Within one group, two instances on the same host cannot share a port: hosts A and A with
  // "7001:7001" fail, hosts A and B pass. The count limit keeps the index inside hosts.
  for (udint2 i = 0; i < n && i < count; i++)
    for (udint2 j = (udint2)(i + 1); j < n && j < count; j++)
      if (g->raft_port[i] == g->raft_port[j] && strcasecmp(hosts[i], hosts[j]) == 0)
        return emit(err, stderr,
                    "Can not configure same GMON_RAFT_PORT(%d) in [%s] when MON_HOST(%s) is same "
                    "too!\n",
                    g->raft_port[i], g->name, hosts[i]),
               kBad;
  // Compares each port with each port of the other groups, across positions, which group_rules
  // does not do.
  for (gmon_grp *o = sys->grp_first; o != nullptr; o = o->next) {
    if (o == g) continue;
    for (udint2 i = 0; i < n; i++)
      for (udint2 j = 0; j < o->n_raft_port; j++) {
        if (g->raft_port[i] != o->raft_port[j]) continue;
        // With no instance sections there are no hosts to compare, so an equal port counts as
        // being on the same host.
        bool same_host =
            count == 0 || (i < count && j < count && strcasecmp(hosts[i], hosts[j]) == 0);
        if (same_host)
          return emit(err, stderr,
                      "Can not configure same GMON_RAFT_PORT(%d) in [%s] and [%s] when "
                      "MON_HOST(%s) is same too!\n",
                      g->raft_port[i], g->name, o->name, count == 0 ? "" : hosts[i]),
                 kBad;
      }
  }
  // A single monitor must not reuse its own listening port. That is the port of its section if
  // there is one, otherwise GMON_PORT; n != 0 guards the read of raft_port[0].
  if (sys->MON_INST_NUM <= 1 && n != 0) {
    udint2 own = count == 1 ? ports[0] : sys->GMON_PORT;
    if ((count == 1 || count == 0) && g->raft_port[0] == own)
      return emit(err, stderr,
                  "Can not configure same GMON_PORT or GMON_INST_PORT with MON_RAFT_PORT "
                  "value(%d)!\n",
                  own),
             kBad;
  }
  // With several monitors a raft port is compared with the listening ports of all instances, and
  // equal values matter when the hosts are equal too.
  if (sys->MON_INST_NUM > 1)
    for (udint2 i = 0; i < n && i < count; i++)
      for (udint4 j = 0; j < count; j++)
        if (g->raft_port[i] == ports[j] && strcasecmp(hosts[i], hosts[j]) == 0)
          return emit(err, stderr,
                      "Invalid MON_RAFT_PORT in [%s], conflict with GMON_INST_PORT value(%d)!\n",
                      g->name, ports[j]),
                 kBad;
  return 0;
}

// Collects ports and hosts in list order and passes them to port_rules. The host pointers refer to
// the instances themselves, so the list must not change during the call.
sdint4 ports_of_group(gmon_cfg_sys *sys, gmon_grp *g, char *err) {
  // gmon_cfg_inst_ip_arr_get.
  std::vector<udint2> ports;
  std::vector<const char *> hosts;
  for (gmon_inst *i = sys->inst_first; i != nullptr; i = i->next) {
    ports.push_back(i->GMON_INST_PORT);
    hosts.push_back(i->MON_HOST);
  }
  return port_rules(sys, g, (udint4)ports.size(), ports.data(), hosts.data(), err);
}

// Pads the key to 21 characters, the length of MON_TAKEOVER_SHUTDOWN and GMON_RESTART_INTERVAL, so
// the equal signs line up. Eight blanks follow the value.
void line_d(std::string &out, const char *key, long long v) {
  char buf[128];
  snprintf(buf, sizeof buf, "\t%-21s= %lld        \n", key, v);
  out += buf;
}

// The same layout for a string. The value is appended directly rather than formatted into a fixed
// buffer, so a long path or command is not cut.
void line_s(std::string &out, const char *key, const char *v) {
  out += '\t';
  char pad[32];
  snprintf(pad, sizeof pad, "%-21s= ", key);
  out += pad;
  out += v;
  out += "        \n";
}

}  // namespace

extern "C" {

// Hands out the live record, not a copy, so a caller sees later changes and a reload frees the
// groups it may still point to.
gmon_cfg_sys *gmon_cfg_sys_get(void) { return &g_gmon_cfg_sys; }
udint4 gmon_cfg_get_self_id(void) { return g_gmon_cfg_sys.MON_ID; }

// Searches groups first, then instances, and returns an untyped pointer. A detached group is not
// found until it has been linked.
void *gmon_cfg_find_by_name(gmon_cfg_sys *sys, const char *name) {
  if (gmon_grp *g = cfg_text::find_named(sys->grp_first, name)) return g;
  return cfg_text::find_named(sys->inst_first, name);
}

// Creates a zeroed group. With detached 0 it is linked at once and belongs to sys; otherwise the
// caller owns it and must link it or release it with os_free. err_text is used for a detached
// group alone.
sdint4 gmon_cfg_grp_create(gmon_cfg_sys *sys, const char *name, gmon_grp **out, const char *source,
                           char *err_text, sdint4 detached) {
  char *err = detached ? err_text : nullptr;
  size_t n = strlen(name);
  if (n == 0 || n > GMON_NAME_MAX)
    return emit(err, stderr, "Invalid [group_name], empty or length more than 16!\n"), kBad;
  char word[GMON_NAME_MAX + 1];
  // Compares a trimmed copy without regard to case, so " State" is refused as well. The name
  // itself is stored as it was given.
  if (trim_into(name, word, sizeof word) &&
      (strcasecmp(word, "state") == 0 || strcasecmp(word, "global") == 0))
    return emit(err, stderr,
                "Invalid group name[%s], cannot use same string which was used in kxgrpmon "
                "command.\n",
                name),
           kBad;
  if (gmon_cfg_find_by_name(sys, name) != nullptr)
    return emit(err, stderr, "subname [%s] is duplicated in %s.\n", name,
                source != nullptr ? source : ""),
           GMON_EC_DUPLICATE;
  auto *g = (gmon_grp *)os_malloc(sizeof(gmon_grp));
  // Out of memory returns -503 without a message, so an error buffer stays as the caller prepared
  // it.
  if (g == nullptr) return -503;
  memset(g, 0, sizeof *g);
  memcpy(g->name, name, n + 1);
  if (!detached) grp_append(sys, g);
  *out = g;
  return 0;
}

// Creates an instance and links it at once; there is no detached form, since a command text can
// configure groups alone.
sdint4 gmon_cfg_inst_create(gmon_cfg_sys *sys, const char *name, gmon_inst **out,
                            const char *source) {
  size_t n = strlen(name);
  if (n == 0 || n > GMON_NAME_MAX) {
    cfg_text::say_logged("Invalid [inst_name], empty or length more than 16!\n");
    return kBad;
  }
  if (gmon_cfg_find_by_name(sys, name) != nullptr) {
    cfg_text::say_logged("subname [%s] is duplicated in %s.\n", name,
                         source != nullptr ? source : "");
    return GMON_EC_DUPLICATE;
  }
  auto *i = (gmon_inst *)os_malloc(sizeof(gmon_inst));
  if (i == nullptr) return -503;
  memset(i, 0, sizeof *i);
  memcpy(i->name, name, n + 1);
  // The default for a section without MON_VOTE_PRIORITY; gmon_cfg_sys_write_to_rec omits the value
  // 1 for the same reason.
  i->MON_VOTE_PRIORITY = 1;
  cfg_text::append(sys->inst_first, sys->inst_last, sys->n_inst, i);
  *out = i;
  return 0;
}

// Stores one global or group key. A nonzero from_command limits the keys to those of a group and
// sends messages to err_text. Key and value are trimmed into local copies, so the input stays
// unchanged.
sdint4 gmon_cfg_grp_add_value(gmon_cfg_sys *sys, gmon_grp *grp, const char *key_in,
                              const char *value_in, char *err_text, sdint4 from_command) {
  char *err = from_command ? err_text : nullptr;
  char key[INI_LINE_BUF];
  char value[GMON_VALUE_MAX + 1];
  if (!trim_into(key_in, key, sizeof key)) return GMON_EC_INVALID_PARA;
  if (!trim_into(value_in, value, sizeof value))
    return emit(err, stderr, "Value is overlength.\n"), kBad;
  bool global = one_of(key, k_global_keys);
  bool group = one_of(key, k_grp_keys);
  // A known global or instance key gets its own message here; an unknown key falls through to the
  // general refusal below.
  if (from_command && !group) {
    if (global || one_of(key, k_inst_keys))
      return emit(err, stderr, "Only allow configure group info!\n"), kBad;
  }
  if (!global && !group) {
    if (grp == nullptr)
      return emit(err, stderr,
                  "Invalid [group_name] or the file contains unrecognized characters!\n"),
             kBad;
    return emit(err, stderr, "Invalid configuration para.\n"), GMON_EC_INVALID_PARA;
  }
  // The group branches below use grp without a further test and rely on this one.
  if (group && grp == nullptr)
    return emit(err, stderr,
                "Invalid [group_name] or the file contains unrecognized characters!\n"),
           kBad;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  if (row == nullptr)
    return emit(err, stderr, "Invalid configuration para.\n"), GMON_EC_INVALID_PARA;
  udint8 v = 0;
  // The key table decides whether the value is a number. For a string key v stays 0.
  if (row->is_string == 0 && !read_number(value, &v))
    return emit(err, stderr, "This configuration para should be integer.\n"), kBad;
  // The ranges shared with the other monitor file first; the chain stores.
  if (const char *why = cfg_text::mon_number_refusal(key, v))
    return emit(err, stderr, "%s", why), kBad;
  if (is(key, "GMON_PORT")) {
    if (v < 1024 || v > 65534)
      return emit(err, stderr, "GMON_PORT is invalid(must between %d~%d)!\n", 1024, 65534), kBad;
    sys->GMON_PORT = (udint2)v;
  } else if (is(key, "GMON_LOG_PATH")) {
    if (!take_path(value, sys->GMON_LOG_PATH))
      return emit(err, stderr, "GMON_LOG_PATH is invalid!\n"), kBad;
  } else if (is(key, "GMON_STARTUP_CMD")) {
    // An empty command is refused because gmon_cfg_cmd_str_validate reads an empty string as not
    // configured.
    if (value[0] == '\0')
      return emit(err, stderr, "GMON_STARTUP_CMD value is invalid, can not set null\n"), kBad;
    put(sys->GMON_STARTUP_CMD, sizeof sys->GMON_STARTUP_CMD, value);
  } else if (is(key, "GMON_RESTART_INTERVAL")) {
    if (v < 3 || v > 86400)
      return emit(err, stderr, "GMON_RESTART_INTERVAL value is invalid(must be 3~86400)!\n"), kBad;
    sys->GMON_RESTART_INTERVAL = (udint4)v;
  } else if (is(key, "GMON_LOG_FLAG")) {
    if (v > 1) return emit(err, stderr, "GMON_LOG_FLAG must be 0 or 1!\n"), kBad;
    sys->GMON_LOG_FLAG = (udint4)v;
  } else if (is(key, "MON_DW_CONFIRM")) {
    if (v > 1) return emit(err, stderr, "MON_DW_CONFIRM must be 1 or 0!\n"), kBad;
    sys->MON_DW_CONFIRM = (udint4)v;
  } else if (is(key, "MON_LOG_INTERVAL")) {
    sys->MON_LOG_INTERVAL = (udint4)v;
  } else if (is(key, "MON_LOG_FILE_SIZE")) {
    sys->MON_LOG_FILE_SIZE = (udint4)v;
  } else if (is(key, "MON_LOG_SPACE_LIMIT")) {
    sys->MON_LOG_SPACE_LIMIT = (udint4)v;
  } else if (is(key, "MON_LOG_FLAG")) {
    if (v > 1) return emit(err, stderr, "MON_LOG_FLAG must be 0 or 1!"), kBad;
    sys->MON_LOG_FLAG = (udint4)v;
  } else if (is(key, "MON_INST_NUM")) {
    sys->MON_INST_NUM = (udint2)v;
  } else if (is(key, "MON_HB_INTERVAL")) {
    sys->MON_HB_INTERVAL = (udint2)v;
  } else if (is(key, "MON_BRO_INTERVAL")) {
    sys->MON_BRO_INTERVAL = (udint2)v;
  } else if (is(key, "MON_VOTE_INTERVAL")) {
    sys->MON_VOTE_INTERVAL = (udint4)v;
  } else if (is(key, "MON_ID")) {
    sys->MON_ID = (udint4)v;
  } else if (is(key, "MON_NAME")) {
    if (strlen(value) > GMON_NAME_MAX) return emit(err, stderr, "MON_NAME is invalid!\n"), kBad;
    put(sys->MON_NAME, sizeof sys->MON_NAME, value);
  } else if (is(key, "MON_TAKEOVER_SHUTDOWN")) {
    sys->MON_TAKEOVER_SHUTDOWN = (udint4)v;
  } else if (is(key, "MON_MESSAGE_CHECK")) {
    sys->MON_MESSAGE_CHECK = (udint4)v;
  } else if (is(key, "MON_WALLET_LOCATION")) {
    if (!take_path(value, sys->MON_WALLET_LOCATION))
      return emit(err, stderr, "MON_WALLET_LOCATION is invalid!\n"), kBad;
  } else if (is(key, "MON_INST_OGUID")) {
    grp->MON_INST_OGUID = (udint4)v;
  } else if (is(key, "MON_MID")) {
    grp->MON_MID = (udint4)v;
  } else if (is(key, "MON_DW_IP")) {
    // Adds a watcher on each call, while the other keys overwrite the earlier value.
    return add_dw_ip(sys, grp, value, err);
  } else if (is(key, "MON_RAFT_PORT") || is(key, "MON_RAFT_PRIORITY")) {
    bool port = is(key, "MON_RAFT_PORT");
    // Parsed into a local array first, so a bad list leaves the group's earlier list in place.
    udint8 vals[GMON_RAFT_MAX];
    udint2 n = 0;
    // One branch serves both keys: ports run from 1024 to 65534, priorities from 1 to 9.
    if (!split_list(value, port ? 1024 : 1, port ? 65534 : 9, &n, vals))
      return emit(err, stderr,
                  port ? "Invalid MON_RAFT_PORT value: %s!\n"
                       : "Invalid MON_RAFT_PRIORITY value: %s!\n",
                  value),
             kBad;
    // Copies the list in its given order, which later ties entry i to instance i. When the key is
    // repeated, the new count hides leftover entries of a longer earlier list.
    for (udint2 i = 0; i < n; i++) {
      if (port)
        grp->raft_port[i] = (udint2)vals[i];
      else
        grp->raft_priority[i] = (sdint4)vals[i];
    }
    (port ? grp->n_raft_port : grp->n_raft_priority) = n;
  } else if (is(key, "MON_STARTUP_CMD")) {
    if (value[0] == '\0')
      return emit(err, stderr, "MON_STARTUP_CMD value is invalid, can not set null\n"), kBad;
    put(grp->MON_STARTUP_CMD, sizeof grp->MON_STARTUP_CMD, value);
  } else if (is(key, "MON_LOG_PATH")) {
    if (!take_path(value, grp->MON_LOG_PATH))
      return emit(err, stderr, "MON_LOG_PATH is invalid!\n"), kBad;
  }
  // Reached after a successful store. The chain has a branch for each key of the global and group
  // lists, so a key added to a list needs a branch too, or it is accepted and dropped.
  return 0;
}

// Stores one key of an instance section. Required keys that are missing are found later by
// inst_rules, where the field is still 0 or empty.
sdint4 gmon_cfg_inst_add_value(gmon_cfg_sys *, gmon_inst *inst, const char *key_in,
                               const char *value_in) {
  char key[INI_LINE_BUF];
  char value[GMON_VALUE_MAX + 1];
  if (!trim_into(key_in, key, sizeof key) || inst == nullptr) return GMON_EC_INVALID_PARA;
  if (!trim_into(value_in, value, sizeof value)) return kBad;
  const other_ini_info *row = ini_get_other_ini_info_by_index(ini_get_other_ini_array_index(key));
  if (row == nullptr) return GMON_EC_INVALID_PARA;
  udint8 v = 0;
  if (row->is_string == 0 && !read_number(value, &v)) return kBad;
  if (is(key, "MON_INST_ID")) {
    if (v < 1 || v > 9)
      return emit(nullptr, stderr, "MON_INST_ID must between %d and %d!\n", 1, 9), kBad;
    inst->MON_INST_ID = (udint4)v;
  } else if (is(key, "MON_HOST")) {
    // The record holds 64 characters: a longer host is refused here with
    // the message validation gives an empty one.
    if (strlen(value) > GMON_HOST_MAX)
      return emit(nullptr, stdout, "Invalid MON_HOST in [%s]!\n", inst->name), kBad;
    put(inst->MON_HOST, sizeof inst->MON_HOST, value);
  } else if (is(key, "MON_VOTE_PRIORITY")) {
    if (v < 1 || v > 9)
      return emit(nullptr, stderr, "MON_VOTE_PRIORITY must between %d and %d!\n", 1, 9), kBad;
    inst->MON_VOTE_PRIORITY = (udint4)v;
  } else if (is(key, "GMON_INST_PORT")) {
    // Same limits as GMON_PORT, which takes this value when the section is the monitor's own.
    if (v < 1024 || v > 65534)
      return emit(nullptr, stderr, "GMON_INST_PORT is invalid(must between %d~%d)!\n", 1024, 65534),
             kBad;
    inst->GMON_INST_PORT = (udint2)v;
  } else {
    return GMON_EC_INVALID_PARA;
  }
  return 0;
}

// Works out the command that starts the group's monitor and stores it in startup_cmd. The group's
// own command wins over GMON_STARTUP_CMD; kBad means that neither is set.
sdint4 gmon_cfg_cmd_str_validate(gmon_cfg_sys *sys, gmon_grp *grp) {
  const char *cmd = grp->MON_STARTUP_CMD[0] != '\0' ? grp->MON_STARTUP_CMD : sys->GMON_STARTUP_CMD;
  if (cmd[0] == '\0') return kBad;
  // An upper-case copy for searching alone; the stored command keeps its original spelling.
  char up[GMON_VALUE_MAX + 1];
  put(up, sizeof up, cmd);
  for (char *p = up; *p != '\0'; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  // Reset first, because the function may run again for a group that already has a result.
  grp->is_kxmonitor = 0;
  put(grp->startup_cmd, sizeof grp->startup_cmd, cmd);
  // A command containing SERVICE in any letter case is kept as it is, without added arguments.
  if (strstr(up, "SERVICE") != nullptr) return 0;
  for (const char *p = strstr(up, "KXMONITOR"); p != nullptr; p = strstr(p + 1, "KXMONITOR")) {
    // KXMONITOR has nine letters, so p[9] is the character behind it, at the latest the
    // terminator. In "/opt/kxmonitor/bin/kxmonitor a.ini" the first hit is followed by '/' and
    // skipped; the second is followed by a blank and counts.
    char after = p[9];
    if (after == ' ' || after == '\0') {
      // The arguments go at the end of the whole command: with GMON_PORT 5000 and OGUID 42,
      // "kxmonitor a.ini" becomes "kxmonitor a.ini MON_TYPE=1 GMON_PORT=5000 OGUID=42".
      snprintf(grp->startup_cmd, sizeof grp->startup_cmd, "%s MON_TYPE=1 GMON_PORT=%d OGUID=%u",
               cmd, sys->GMON_PORT, grp->MON_INST_OGUID);
      grp->is_kxmonitor = 1;
      break;
    }
  }
  return 0;
}

// With single set, checks just grp against a record that is already loaded. Otherwise it checks
// the whole record and ignores grp and err_text.
sdint4 gmon_cfg_sys_validate(gmon_cfg_sys *sys, gmon_grp *grp, sdint4 single, char *err_text) {
  if (single) {
    // grp is not linked yet, so a full list is already one too many.
    if (sys->n_grp >= GMON_GRP_MAX)
      return emit(err_text, stderr, "Group num cannot be more than 128 in kxgrpmon.ini!\n"), kBad;
    sdint4 rc = group_rules(sys, grp, err_text);
    return rc < 0 ? rc : ports_of_group(sys, grp, err_text);
  }
  // Checked before inst_rules, which may replace GMON_PORT with the port of the monitor's own
  // section.
  if (sys->MON_INST_NUM <= 1) {
    if (sys->GMON_PORT == 0)
      return emit(nullptr, stderr, "Must configure GMON_PORT when MON_INST_NUM <= 1.\n"), kBad;
  } else if (sys->MON_VOTE_INTERVAL == 0) {
    return emit(nullptr, stderr,
                "Invalid MON_VOTE_INTERVAL(%d). MON_VOTE_INTERVAL must configurated if "
                "MON_INST_NUM > 1.\n",
                0),
           kBad;
  }
  // The cap comes before the zero test, so that test sees the final value. The cast is lossless
  // because the smaller number fits in 16 bits.
  if (sys->MON_BRO_INTERVAL > sys->MON_VOTE_INTERVAL)
    sys->MON_BRO_INTERVAL = (udint2)sys->MON_VOTE_INTERVAL;
  if (sys->MON_INST_NUM > 1 && sys->MON_BRO_INTERVAL == 0)
    return emit(nullptr, stderr,
                "Invalid MON_BRO_INTERVAL(%d). MON_BRO_INTERVAL must configurated if "
                "MON_INST_NUM > 1.\n",
                0),
           kBad;
  if (sys->MON_NAME[0] == '\0')
    return emit(nullptr, stderr, "MON_NAME must be configured.\n"), kBad;
  if (sys->n_grp == 0)
    return emit(nullptr, stderr, "Group num cannot be less than 1 in kxgrpmon.ini!\n"), kBad;
  if (sys->n_grp > GMON_GRP_MAX)
    return emit(nullptr, stderr, "Group num cannot be more than 128 in kxgrpmon.ini!\n"), kBad;
  // The rules that need no instance data run first, for all groups.
  for (gmon_grp *g = sys->grp_first; g != nullptr; g = g->next) {
    sdint4 rc = group_rules(sys, g, nullptr);
    if (rc < 0) return rc;
  }
  // Has to stand between the two loops: it sorts the instances and settles GMON_PORT, and both are
  // needed by the port checks that follow.
  sdint4 rc = inst_rules(sys);
  if (rc < 0) return rc;
  for (gmon_grp *g = sys->grp_first; g != nullptr; g = g->next) {
    rc = ports_of_group(sys, g, nullptr);
    if (rc < 0) return rc;
  }
  return 0;
}

// Removes a linked group from the global record and frees it; null is ignored. Do not pass a
// detached group, because the count and the list ends would be changed for a group that was not in
// the list.
void gmon_cfg_grp_free(gmon_grp *grp) {
  if (grp == nullptr) return;
  grp_unlink(&g_gmon_cfg_sys, grp);
  os_free(grp);
}

// Empties both lists and leaves the plain settings alone. On an empty record it does nothing
// harmful, so it can run before the first load.
void gmon_cfg_sys_destroy(gmon_cfg_sys *sys) {
  while (sys->grp_first != nullptr) {
    gmon_grp *g = sys->grp_first;
    grp_unlink(sys, g);
    os_free(g);
  }
  cfg_text::free_all(sys->inst_first, sys->inst_last, sys->n_inst);
}

sdint4 gmon_cfg_sys_init(void *ctx, const char *path) {
  // Refused before the record is touched, so the loaded configuration survives a call without a
  // path.
  if (path == nullptr || path[0] == '\0') return GMON_EC_NO_PATH;
  gmon_cfg_sys *sys = &g_gmon_cfg_sys;
  // Frees the old lists before set_defaults zeroes their heads. From here on the former
  // configuration is gone, even if the new file turns out to be bad.
  gmon_cfg_sys_destroy(sys);
  set_defaults(sys);
  ini_other_family_set(INI_OTHER_GRPMON, &g_family);
  sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)ctx, path, INI_OTHER_GRPMON, sys);
  if (rc >= 0) rc = gmon_cfg_sys_validate(sys, nullptr, 0, nullptr);
  if (rc < 0) {
    gmon_cfg_sys_destroy(sys);
    return rc;
  }
  return 0;
}

// Takes one KEY=value pair off the front of *text and moves *text to the next pair, or sets it to
// null after the last one. key must hold 129 bytes and value GMON_CMD_MAX + 1.
sdint4 gmon_cfg_parse_key_value_str(const char **text, char *key, char *value) {
  key[0] = value[0] = '\0';
  const char *p = *text;
  while (*p == ' ') p++;
  const char *end = p + strlen(p);
  while (end > p && end[-1] == ' ') end--;
  const char *eq = (const char *)memchr(p, '=', (size_t)(end - p));
  // No '=' or a bad key gives GMON_EC_INVALID_OPTION; a problem with the value gives kBad.
  if (eq == nullptr) return GMON_EC_INVALID_OPTION;
  const char *kb = p;
  const char *ke = eq;
  while (kb < ke && *kb == ' ') kb++;
  while (ke > kb && ke[-1] == ' ') ke--;
  if (ke == kb || ke - kb > 128) return GMON_EC_INVALID_OPTION;
  memcpy(key, kb, (size_t)(ke - kb));
  key[ke - kb] = '\0';
  const char *rest = eq + 1;
  // A value may contain blanks, so its end is found from the next '=': the last blank before that
  // sign separates the value from the next key.
  const char *next = (const char *)memchr(rest, '=', (size_t)(end - rest));
  const char *ve;
  // No further '=' means that this is the last pair, and the value runs to the end of the trimmed
  // text.
  if (next == nullptr) {
    ve = end;
    *text = nullptr;
  } else {
    size_t stretch = (size_t)(next - rest);
    if (stretch <= 3 || stretch > GMON_CMD_MAX) return kBad;
    const char *blank = nullptr;
    // Walks back over the next key. In "GROUP_NAME=G1 MON_MID=7" it stops at the blank behind G1,
    // so the value is "G1" and *text becomes "MON_MID=7".
    for (const char *q = next - 1; q > rest && blank == nullptr; q--)
      if (*q == ' ') blank = q;
    if (blank == nullptr) return kBad;
    ve = blank;
    *text = blank + 1;
  }
  while (rest < ve && *rest == ' ') rest++;
  while (ve > rest && ve[-1] == ' ') ve--;
  // Checked after trimming, so a value of blanks alone counts as empty, and the length test
  // protects the copy into value.
  if (ve == rest || ve - rest > GMON_CMD_MAX) return kBad;
  memcpy(value, rest, (size_t)(ve - rest));
  value[ve - rest] = '\0';
  return 0;
}

// Builds a group from pairs such as "GROUP_NAME=G1 MON_MID=7", starting with its name. The group
// stays outside the record until it has passed validation, so a refused text changes nothing
// there. err_text and name_out must both be real buffers.
sdint4 gmon_cfg_add_grp(gmon_grp **out, const char *text, const char *source, char *err_text,
                        char *name_out) {
  gmon_cfg_sys *sys = &g_gmon_cfg_sys;
  err_text[0] = '\0';
  name_out[0] = '\0';
  char key[129];
  char value[GMON_CMD_MAX + 1];
  const char *p = text;
  sdint4 rc = gmon_cfg_parse_key_value_str(&p, key, value);
  if (rc == 0) {
    // Filled before the checks, so the caller can name the group even when the text is refused. A
    // long name is shown as 13 characters plus "...", 16 in total, which fits the buffer.
    if (strlen(value) > GMON_NAME_MAX)
      snprintf(name_out, GMON_NAME_MAX + 1, "%.13s...", value);
    else
      put(name_out, GMON_NAME_MAX + 1, value);
  }
  // p is null when the text has a single pair, and a name alone does not make a group.
  if (rc < 0 || p == nullptr)
    return emit(err_text, stderr, "Invalid configuration format.\n"), kBad;
  if (strcasecmp(key, "GROUP_NAME") != 0)
    return emit(err_text, stderr, "The first configuration item should be GROUP_NAME!\n"), kBad;
  gmon_grp *g = nullptr;
  rc = gmon_cfg_grp_create(sys, value, &g, source, err_text, 1);
  if (rc < 0) return rc;
  // The functions called here write their own message into err_text, so the first failure ends the
  // loop and its message stays.
  while (p != nullptr) {
    rc = gmon_cfg_parse_key_value_str(&p, key, value);
    if (rc < 0) {
      emit(err_text, stderr, "Invalid configuration format.\n");
      break;
    }
    rc = gmon_cfg_grp_add_value(sys, g, key, value, err_text, 1);
    if (rc < 0) break;
  }
  // Runs while g is still detached; the checks for the group limit and for clashes with other
  // groups count on that.
  if (rc >= 0) rc = gmon_cfg_sys_validate(sys, g, 1, err_text);
  if (rc < 0) {
    // Plain os_free rather than gmon_cfg_grp_free, which would unlink a group that is not in the
    // list.
    os_free(g);
    return rc;
  }
  grp_append(sys, g);
  // A start command chosen by a command text runs later: never silently.
  if (g->MON_STARTUP_CMD[0] != '\0')
    elog_report_ex(ELOG_WARNING, "Start command of group[%s] changed by a command text from %s: %s",
                   g->name, source != nullptr ? source : "", g->MON_STARTUP_CMD);
  *out = g;
  return 0;
}

// Prints the global record as ini text. Settings at their default are mostly left out, since
// reading the text back restores them. text must hold GMON_TEXT_MAX bytes.
sdint4 gmon_cfg_sys_write_to_rec(char *text) {
  const gmon_cfg_sys *s = &g_gmon_cfg_sys;
  std::string out = "#grpmon configuration file\n\n";
  line_d(out, "MON_DW_CONFIRM", s->MON_DW_CONFIRM);
  // The 1 and 64 here, and the 60 further down, mirror set_defaults. If they differ, a value equal
  // to the old default is lost when the text is read again.
  if (s->MON_LOG_INTERVAL != 1) line_d(out, "MON_LOG_INTERVAL", s->MON_LOG_INTERVAL);
  if (s->MON_LOG_FILE_SIZE != 64) line_d(out, "MON_LOG_FILE_SIZE", s->MON_LOG_FILE_SIZE);
  if (s->MON_LOG_SPACE_LIMIT != 0) line_d(out, "MON_LOG_SPACE_LIMIT", s->MON_LOG_SPACE_LIMIT);
  if (s->MON_LOG_FLAG != 0) line_d(out, "MON_LOG_FLAG", s->MON_LOG_FLAG);
  if (s->MON_INST_NUM != 0) line_d(out, "MON_INST_NUM", s->MON_INST_NUM);
  if (s->MON_HB_INTERVAL != 0) line_d(out, "MON_HB_INTERVAL", s->MON_HB_INTERVAL);
  if (s->MON_BRO_INTERVAL != 0) line_d(out, "MON_BRO_INTERVAL", s->MON_BRO_INTERVAL);
  if (s->MON_VOTE_INTERVAL != 0) line_d(out, "MON_VOTE_INTERVAL", s->MON_VOTE_INTERVAL);
  if (s->MON_ID != 0) line_d(out, "MON_ID", s->MON_ID);
  // Written without a test, because a record read from a file cannot pass validation with an empty
  // name.
  line_s(out, "MON_NAME", s->MON_NAME);
  if (s->MON_TAKEOVER_SHUTDOWN != 0) line_d(out, "MON_TAKEOVER_SHUTDOWN", s->MON_TAKEOVER_SHUTDOWN);
  if (s->MON_MESSAGE_CHECK != 0) line_d(out, "MON_MESSAGE_CHECK", s->MON_MESSAGE_CHECK);
  if (s->MON_WALLET_LOCATION[0] != '\0') line_s(out, "MON_WALLET_LOCATION", s->MON_WALLET_LOCATION);
  // After a load with instance sections this is the port of the monitor's own section, not
  // necessarily the one in the file.
  if (s->GMON_PORT != 0) line_d(out, "GMON_PORT", s->GMON_PORT);
  if (s->GMON_LOG_PATH[0] != '\0') line_s(out, "GMON_LOG_PATH", s->GMON_LOG_PATH);
  if (s->GMON_STARTUP_CMD[0] != '\0') line_s(out, "GMON_STARTUP_CMD", s->GMON_STARTUP_CMD);
  if (s->GMON_RESTART_INTERVAL != 60)
    line_d(out, "GMON_RESTART_INTERVAL", s->GMON_RESTART_INTERVAL);
  if (s->GMON_LOG_FLAG != 0) line_d(out, "GMON_LOG_FLAG", s->GMON_LOG_FLAG);
  char buf[128];
  for (const gmon_grp *g = s->grp_first; g != nullptr; g = g->next) {
    out += "\n[";
    out += g->name;
    out += "]\n";
    if (g->MON_LOG_PATH[0] != '\0') line_s(out, "MON_LOG_PATH", g->MON_LOG_PATH);
    if (g->MON_MID != 0) line_d(out, "MON_MID", g->MON_MID);
    // Written even when it is 0, so a group section always contains a group key.
    line_d(out, "MON_INST_OGUID", g->MON_INST_OGUID);
    for (udint4 d = 0; d < g->n_dw; d++) {
      const gmon_dw &w = g->dw[d];
      std::string v;
      // Priority 8 is what a list without a wrapper is read as, so the "(p," and ")" are written
      // for lower values alone.
      if (w.takeover_priority < 8) {
        snprintf(buf, sizeof buf, "(%u,", w.takeover_priority);
        v += buf;
      }
      for (udint4 a = 0; a < w.n_addr; a++) {
        snprintf(buf, sizeof buf, w.is_ipv6[a] ? "%s[%s]:%d" : "%s%s:%d", a == 0 ? "" : "/",
                 w.host[a], w.port[a]);
        v += buf;
      }
      if (w.takeover_priority < 8) v += ")";
      line_s(out, "MON_DW_IP", v.c_str());
    }
    if (g->n_raft_port != 0) {
      std::string v;
      // Joins the ports with ':' in stored order, the form split_list reads back.
      for (udint2 i = 0; i < g->n_raft_port; i++) {
        snprintf(buf, sizeof buf, i == 0 ? "%d" : ":%d", g->raft_port[i]);
        v += buf;
      }
      line_s(out, "MON_RAFT_PORT", v.c_str());
    }
    if (g->n_raft_priority != 0) {
      std::string v;
      for (udint2 i = 0; i < g->n_raft_priority; i++) {
        snprintf(buf, sizeof buf, i == 0 ? "%d" : ":%d", g->raft_priority[i]);
        v += buf;
      }
      line_s(out, "MON_RAFT_PRIORITY", v.c_str());
    }
    if (g->MON_STARTUP_CMD[0] != '\0') line_s(out, "MON_STARTUP_CMD", g->MON_STARTUP_CMD);
  }
  // Instances follow the groups in list order, which is by id when MON_INST_NUM is above 1.
  for (const gmon_inst *i = s->inst_first; i != nullptr; i = i->next) {
    out += "\n[";
    out += i->name;
    out += "]\n";
    if (i->MON_HOST[0] != '\0') line_s(out, "MON_HOST", i->MON_HOST);
    if (i->MON_INST_ID != 0) line_d(out, "MON_INST_ID", i->MON_INST_ID);
    if (i->MON_VOTE_PRIORITY != 1) line_d(out, "MON_VOTE_PRIORITY", i->MON_VOTE_PRIORITY);
    if (i->GMON_INST_PORT != 0) line_d(out, "GMON_INST_PORT", i->GMON_INST_PORT);
  }
  // At most GMON_TEXT_MAX - 1 bytes are copied so that the terminator fits; a longer text is cut
  // there.
  size_t n = std::min(out.size(), (size_t)GMON_TEXT_MAX - 1);
  memcpy(text, out.data(), n);
  text[n] = '\0';
  return 0;
}

}  // extern "C"
