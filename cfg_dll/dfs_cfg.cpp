// kxdfs.ini: the distributed file system client settings; see dfs_cfg.h.
#include "cfg_dll/dfs_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "err/elog.h"

extern "C" {
// Reads the client settings into one global record and moves that record between processes in
// packed form. dfs_cfg_sys_init sets defaults, then the ini reader calls back through g_family: a
// section line opens a node, a key line fills a setting or the node opened last. dfs_cfg_sys_pack
// and dfs_cfg_sys_unpack must agree byte for byte on the layout. No lock is taken here, so callers
// have to keep loading, unpacking and reading apart.
dfs_cfg_sys_t dfs_cfg_sys;
}

namespace {

constexpr sdint4 kBad = INI_EC_INVALID_VALUE;
// These rows must match the positions that ini_get_other_ini_array_index returns for the DFS keys.
// They also have to stay contiguous, since dfs_cfg_add_value tests only the first and the last.
constexpr sdint4 kRowHost = 273;
constexpr sdint4 kRowPort = 274;
constexpr sdint4 kRowCopyNum = 275;
constexpr sdint4 kRowTrace = 276;
constexpr sdint4 kRowHbInterval = 277;
constexpr sdint4 kRowSwitchTimes = 278;
constexpr sdint4 kRowSwitchInterval = 279;
constexpr sdint4 kRowReadCopyNum = 280;

const char *const k_keys[] = {
    "DFS_HOST",        "DFS_PORT",         "DFS_COPY_NUM",        "DFS_TRACE",
    "DFS_HB_INTERVAL", "DFS_SWITCH_TIMES", "DFS_SWITCH_INTERVAL", "DFS_READ_COPY_NUM"};

// Needed only when no record is passed: it separates a DFS key from unrecognized text before the
// parameter table is asked.
bool is_dfs_key(const char *key) {
  for (const char *k : k_keys)
    if (strcasecmp(key, k) == 0) return true;
  return false;
}

// To standard error and the event log.
void report(const char *text) {
  aq_fprintf_inner(stderr, "%s", text);
  elog_report_ex(ELOG_ERROR, "%s", text);
}

sdint4 fam_create(rt_env *, void *record, const char *name, void **, void **, const char *) {
  return dfs_node_create((dfs_cfg_sys_t *)record, name);
}

sdint4 fam_add_value(rt_env *, void *record, void *, void *, const char *key, const char *value,
                     const char *) {
  return dfs_cfg_add_value((dfs_cfg_sys_t *)record, key, value);
}

const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

void set_defaults(dfs_cfg_sys_t *r) {
  memset(r, 0, sizeof *r);
  r->copy_num = 3;
  r->hb_interval = 60;
  r->switch_times = 5;
  r->switch_interval = 2000;
  r->read_copy_num = 1;
}

// The node DFS_HOST and DFS_PORT apply to: the last one opened, node 1
// before any section.
udint2 current_node(dfs_cfg_sys_t *r) {
  if (r->n_node == 0) r->n_node = 1;
  return (udint2)(r->n_node - 1);
}

}  // namespace

extern "C" {

sdint4 dfs_node_create(dfs_cfg_sys_t *record, const char *name) {
  dfs_cfg_sys_t *r = record != nullptr ? record : &dfs_cfg_sys;
  // The name is only checked for length; the record has no field for it, and nodes are told apart
  // by position.
  const size_t len = name != nullptr ? strlen(name) : 0;
  if (len == 0 || len > DFS_NAME_MAX)
    return report("Invalid [drs_name], empty or length more than 128!\n"), kBad;
  if (r->n_node >= DFS_NODE_MAX) {
    char text[96];
    snprintf(text, sizeof text, "Too many RS configured, should not be more than %d\n",
             DFS_NODE_MAX);
    return report(text), kBad;
  }
  // The slot is cleared before n_node counts it, so a section without keys leaves an empty host
  // and port 0.
  r->host[r->n_node][0] = '\0';
  r->port[r->n_node] = 0;
  r->n_node++;
  return 0;
}

sdint4 dfs_cfg_add_value(dfs_cfg_sys_t *record, const char *key, const char *value) {
  if (record == nullptr && !is_dfs_key(key)) {
    aq_fprintf_inner(stderr, "Invalid [cfg_name] or the file contains unrecognized characters!\n");
    return INI_EC_INVALID_INI;
  }
  dfs_cfg_sys_t *r = record != nullptr ? record : &dfs_cfg_sys;
  const size_t len = strlen(value);
  if (len == 0 || len > DFS_VALUE_MAX) return kBad;
  const sdint4 row = ini_get_other_ini_array_index(key);
  if (row < 0) {
    aq_fprintf_inner(stderr, "Invalid para:[%s]\n", key);
    return INI_EC_INVALID_PARA;
  }
  // The table also holds rows of other ini files; a key known there but outside 273 to 280 is
  // refused.
  if (row < kRowHost || row > kRowReadCopyNum) return INI_EC_INVALID_PARA;
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  unsigned long long v = 0;
  // Only numeric rows are converted. For a string row v stays 0 and in_range means nothing, which
  // is why the host case tests the length instead.
  if (!info->is_string) {
    char buf[DFS_VALUE_MAX + 1];
    memcpy(buf, value, len + 1);
    if (!ini_is_integer(buf)) return kBad;
    v = strtoull(buf, nullptr, 0);
  }
  const bool in_range = v >= info->min && v <= info->max;
  switch (row) {
    case kRowHost:
      if (len > DFS_HOST_MAX) return aq_fprintf_inner(stderr, "Invalid DFS_HOST value!\n"), kBad;
      memcpy(r->host[current_node(r)], value, len + 1);
      return 0;
    case kRowPort:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_PORT value!\n"), kBad;
      r->port[current_node(r)] = (udint2)v;
      return 0;
    case kRowCopyNum:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_COPY_NUM value!\n"), kBad;
      r->copy_num = (udint2)v;
      return 0;
    case kRowTrace:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_TRACE value!\n"), kBad;
      r->trace = (sdint4)v;
      return 0;
    case kRowHbInterval:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_HB_INTERVAL value!\n"), kBad;
      r->hb_interval = (sdint4)(udint4)v;
      return 0;
    case kRowSwitchTimes:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_SWITCH_TIMES value!\n"), kBad;
      r->switch_times = (sdint4)v;
      return 0;
    case kRowSwitchInterval:
      if (!in_range) return aq_fprintf_inner(stderr, "Invalid DFS_SWITCH_INTERVAL value!\n"), kBad;
      r->switch_interval = (sdint4)v;
      return 0;
    default:  // DFS_READ_COPY_NUM
      // Out of range is not an error for this key: the value becomes 10 and the load goes on.
      r->read_copy_num = in_range ? (sdint4)v : 10;
      return 0;
  }
}

sdint4 dfs_cfg_sys_init(const char *path) {
  std::string p;
  if (path != nullptr && path[0] != '\0') {
    p = path;
  } else {
    const char *dir = ini_get_str_value(nullptr, INI_CONFIG_PATH);
    p = dir == nullptr || dir[0] == '\0' ? std::string(DFS_INI_FILE_NAME)
                                         : std::string(dir) + "/" + DFS_INI_FILE_NAME;
  }
  if (p.size() > DFS_PATH_MAX) {
    memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys);
    return kBad;
  }
  // Defaults go in before the reader runs, so a key missing from the file keeps its default.
  set_defaults(&dfs_cfg_sys);
  ini_other_family_set(INI_OTHER_DFS, &g_family);
  const sdint4 rc =
      ini_read_other_info_for_posix_low(nullptr, p.c_str(), INI_OTHER_DFS, &dfs_cfg_sys);
  if (rc < 0) {
    memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys);
    return rc;
  }
  if (dfs_cfg_sys.n_node == 0) {
    dfs_cfg_sys.n_node = 1;
    memcpy(dfs_cfg_sys.host[0], "LOCALHOST", sizeof "LOCALHOST");
    dfs_cfg_sys.port[0] = 3333;
  }
  return 0;
}

dfs_cfg_sys_t *dfs_cfg_sys_get(void) { return &dfs_cfg_sys; }

void dfs_cfg_sys_deinit(void) { memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys); }

sdint4 dfs_cfg_sys_pack(udbyte *buf) {
  const dfs_cfg_sys_t &r = dfs_cfg_sys;
  // The count and host lengths are checked before the first write, so a refused record leaves buf
  // untouched.
  if (r.n_node == 0) return 0;
  if (r.n_node > DFS_NODE_MAX) return DFS_EC_BAD_FORM;
  for (udint2 i = 0; i < r.n_node; i++)
    if (strnlen(r.host[i], sizeof r.host[i]) > DFS_HOST_MAX) return DFS_EC_BAD_FORM;
  kx_le_put_u16(buf, r.copy_num);
  kx_le_put_u32(buf + 2, (udint4)r.trace);
  kx_le_put_u32(buf + 6, (udint4)r.hb_interval);
  kx_le_put_u32(buf + 10, (udint4)r.switch_times);
  kx_le_put_u32(buf + 14, (udint4)r.switch_interval);
  kx_le_put_u16(buf + 18, r.n_node);
  kx_le_put_u16(buf + 20, (udint2)r.read_copy_num);
  udint4 at = DFS_PACK_HEAD;
  for (udint2 i = 0; i < r.n_node; i++) {
    // Each node takes its host, the NUL and two port bytes. A single LOCALHOST node packs to 22 +
    // 10 + 2 = 34 bytes.
    const size_t n = strlen(r.host[i]) + 1;
    memcpy(buf + at, r.host[i], n);
    at += (udint4)n;
    kx_le_put_u16(buf + at, r.port[i]);
    at += 2;
  }
  return (sdint4)at;
}

sdint4 dfs_cfg_sys_unpack(const udbyte *buf, udint4 len) {
  if (buf == nullptr || len < DFS_PACK_HEAD) return DFS_EC_BAD_FORM;
  // Parsed into a local record and copied over the global one only at the end, so a bad form
  // changes nothing.
  dfs_cfg_sys_t r;
  memset(&r, 0, sizeof r);
  r.copy_num = kx_le_get_u16(buf);
  r.trace = kx_le_get_i32(buf + 2);
  r.hb_interval = kx_le_get_i32(buf + 6);
  r.switch_times = kx_le_get_i32(buf + 10);
  r.switch_interval = kx_le_get_i32(buf + 14);
  r.n_node = kx_le_get_u16(buf + 18);
  r.read_copy_num = kx_le_get_u16(buf + 20);
  if (r.n_node < 1 || r.n_node > DFS_NODE_MAX) return DFS_EC_BAD_FORM;
  udint4 at = DFS_PACK_HEAD;
  for (udint2 i = 0; i < r.n_node; i++) {
    // at never passes len, so this cannot wrap. The NUL must lie within the remaining bytes and
    // within 65, which also caps the host at 64 characters.
    const udint4 room = len - at;
    const void *nul = memchr(buf + at, '\0', room < DFS_HOST_MAX + 1 ? room : DFS_HOST_MAX + 1);
    if (nul == nullptr) return DFS_EC_BAD_FORM;
    const udint4 n = (udint4)((const udbyte *)nul - (buf + at));
    // The NUL was found inside room, so room - n - 1 cannot go below 0; it counts the bytes left
    // for the port.
    if (room - n - 1 < 2) return DFS_EC_BAD_FORM;
    memcpy(r.host[i], buf + at, n + 1);
    at += n + 1;
    r.port[i] = kx_le_get_u16(buf + at);
    at += 2;
  }
  memcpy(&dfs_cfg_sys, &r, sizeof r);
  return 0;
}

}  // extern "C"
