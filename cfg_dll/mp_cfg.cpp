// mp.ini and kxthrd.ini; see mp_cfg.h.
#include "cfg_dll/mp_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "comm/comm_addr.h"
#include "err/elog.h"
#include "os/os_cpu.h"
#include "os/os_mem.h"
#include "pub/utl_hash.h"

extern "C" {
// The process's mp.ini record. The nodes in use are the first n_inst of insts, and the last of
// them is the section being read.
mp_cfg_sys_t mp_cfg_sys;
}

namespace {

// path, else CONFIG_PATH/<file>; false when the result does not fit.
bool config_file(const char *path, const char *file, char *out, size_t size) {
  if (path != nullptr && path[0] != '\0') {
    // An explicit path is limited to 256 characters, well within the 600-byte buffers the callers
    // pass.
    if (strlen(path) > 256) return false;
    snprintf(out, size, "%s", path);
    return true;
  }
  int n = snprintf(out, size, "%s/%s", ini_get_str_value(nullptr, INI_CONFIG_PATH), file);
  // snprintf returns the length it wanted to write, so a result of size or more means the path was
  // cut and must not be opened.
  return n > 0 && (size_t)n < size;
}

// Replaces cpu_get_cpu_num when set. It lives outside g_thd so that the memset in
// kxthd_cpu_cfg_sys_destory does not clear it.
sdint4 (*g_cpu_num_seam)(void) = nullptr;
kxthd_cpu_cfg_sys_t g_thd;

}  // namespace

extern "C" {

// ---- mp.ini ----------------------------------------------------------------

void mp_cfg_inst_init(mp_cfg_inst *node) { memset(node, 0, sizeof *node); }

// Returns the last node, making a nameless node 0 when there is none. mp_cfg_add_value refuses
// node keys before the first section so that it does not trigger this.
mp_cfg_inst *mp_cfg_get_curr_inst(void) {
  if (mp_cfg_sys.n_inst == 0) {
    mp_cfg_inst_init(&mp_cfg_sys.insts[0]);
    mp_cfg_sys.n_inst = 1;
  }
  return &mp_cfg_sys.insts[mp_cfg_sys.n_inst - 1];
}

mp_cfg_inst *mp_cfg_get(udint4 index) {
  return index < mp_cfg_sys.n_inst ? &mp_cfg_sys.insts[index] : nullptr;
}

udint4 mp_cfg_get_reconn_timeout(void) { return mp_cfg_sys.reconn_timeout; }

// The first empty name ends the search. With take_empty set that node is returned whatever name
// was asked for, so a caller that needs a true match must pass 0 or check the name.
mp_cfg_inst *mp_cfg_find_by_name_ex(mp_cfg_sys_t *record, const char *name, sdint4 take_empty) {
  // Clamped because the caller supplies the record, and its count could exceed the array.
  udint4 n = record->n_inst < MP_CFG_MAX_INST ? record->n_inst : MP_CFG_MAX_INST;
  for (udint4 i = 0; i < n; i++) {
    mp_cfg_inst *node = &record->insts[i];
    if (node->name[0] == '\0') return take_empty ? node : nullptr;
    if (strcasecmp(node->name, name) == 0) return node;
  }
  return nullptr;
}

mp_cfg_inst *mp_cfg_find_by_name(const char *name) {
  return mp_cfg_find_by_name_ex(&mp_cfg_sys, name, 1);
}

mp_cfg_sys_t *mp_cfg_sys_get(void) { return &mp_cfg_sys; }

// Copies between ini_enter and ini_leave, as mp_cfg_sys_refresh does when it overwrites the
// record, so the two do not interleave. mp_cfg_sys_get hands out the live record without that.
void mp_cfg_sys_get2(mp_cfg_sys_t *out) {
  ini_enter();
  memcpy(out, &mp_cfg_sys, sizeof *out);
  ini_leave();
}

// The section action of mp.ini. Refusals go to both standard error and the log, and the record is
// unchanged by them, since the node is taken after the last check.
sdint4 mp_cfg_inst_create(const char *name, const char *path) {
  size_t len = strlen(name);
  if (len == 0 || len > MP_CFG_NAME_MAX) {
    fprintf(stderr, "[subname] is error in %s.\n", path);
    elog_report_ex(ELOG_ERROR, "[subname] is error in %s", path);
    return INI_EC_INVALID_OPTION;
  }
  if (mp_cfg_sys.n_inst >= MP_CFG_MAX_INST) {
    fprintf(stderr, "Too many mp config in %s.\n", path);
    elog_report_ex(ELOG_ERROR, "Too many mp config in %s", path);
    return INI_EC_TOO_MANY_MP;
  }
  if (mp_cfg_find_by_name(name) != nullptr) {
    fprintf(stderr, "[%s] is duplicated in %s.\n", name, path);
    elog_report_ex(ELOG_ERROR, "[%s] is duplicated in %s", name, path);
    return INI_EC_DUPLICATE;
  }
  mp_cfg_inst *node = &mp_cfg_sys.insts[mp_cfg_sys.n_inst++];
  mp_cfg_inst_init(node);
  // len + 1 brings the terminating NUL along.
  memcpy(node->name, name, len + 1);
  return 0;
}

// Looks the key up in the shared key table, converts a numeric value once, then stores by name.
// MP_RECONN_TIMEOUT belongs to the record, while MP_HOST and MP_PORT go to the current node.
sdint4 mp_cfg_add_value(const char *key, const char *value) {
  size_t vlen = strlen(value);
  // Keeps the value and its NUL within the 257-byte buffers used below.
  if (vlen > 256) return INI_EC_INVALID_VALUE;
  sdint4 idx = ini_get_other_ini_array_index(key);
  if (idx < 0) return INI_EC_INVALID_PARA;
  const other_ini_info *row = ini_get_other_ini_info_by_index(idx);
  udint8 num = 0;
  if (!row->is_string) {
    char buf[257];
    memcpy(buf, value, vlen + 1);
    if (!ini_is_integer(buf)) return INI_EC_INVALID_VALUE;
    num = strtoul(buf, nullptr, 0);
  }
  // From here on the table's own spelling is compared, not the key as the file wrote it.
  const char *name = row->name;
  bool node_key = strcmp(name, "MP_PORT") == 0 || strcmp(name, "MP_HOST") == 0;
  // A node key needs its [name]: a nameless node 0 would make every later
  // section a duplicate.
  if (node_key && mp_cfg_sys.n_inst == 0) return INI_EC_INVALID_INI;
  if (strcmp(name, "MP_PORT") == 0) {
    // The port limits are fixed here and have their own error code; they also guarantee that the
    // cast to 16 bits loses nothing.
    if (num < 1024 || num > 65534) return INI_EC_INVALID_PORT;
    mp_cfg_get_curr_inst()->port = (udint2)num;
    return 0;
  }
  if (strcmp(name, "MP_RECONN_TIMEOUT") == 0) {
    if (num > row->max) return INI_EC_INVALID_VALUE;
    // 0 is stored as 1, the same substitution mp_cfg_sys_decode makes.
    mp_cfg_sys.reconn_timeout = num == 0 ? 1 : (udint4)num;
    return 0;
  }
  if (strcmp(name, "MP_HOST") == 0) {
    char host[257];
    mp_cfg_ipv6_format(value, (udint4)vlen, host, sizeof host);
    // Measured after the brackets are gone, so they do not count towards the host limit.
    if (strlen(host) > MP_CFG_HOST_MAX) return INI_EC_INVALID_VALUE;
    strcpy(mp_cfg_get_curr_inst()->host, host);
    return 0;
  }
  return INI_EC_INVALID_PARA;
}

// Strips the brackets from a valid IPv6 literal and returns 1: [::1] becomes ::1. Other text is
// copied as it stands, cut to out_size - 1 characters, and gives 0. The output is terminated
// unless out_size is 0.
sdint4 mp_cfg_ipv6_format(const char *text, udint4 len, char *out, udint4 out_size) {
  if (out_size == 0) return 0;
  if (len >= 2 && text[0] == '[' && text[len - 1] == ']' && len - 2 < out_size) {
    char inner[257];
    if (len - 2 < sizeof inner) {
      memcpy(inner, text + 1, len - 2);
      inner[len - 2] = '\0';
      if (ipv6_validate(inner) == 1) {
        // len - 1 bytes are the len - 2 inner characters and their NUL; for [::1], len is 5 and
        // four bytes are copied.
        memcpy(out, inner, len - 1);
        return 1;
      }
    }
  }
  // out_size is at least 1 here thanks to the first test, so the subtraction cannot wrap.
  udint4 n = len < out_size - 1 ? len : out_size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
  return 0;
}

sdint4 mp_cfg_sys_init(rt_env *env, const char *path) {
  char file[600];
  memset(&mp_cfg_sys, 0, sizeof mp_cfg_sys);
  // Stands for a file without MP_RECONN_TIMEOUT, so it must be set before the read, which
  // overwrites it if the key is present.
  mp_cfg_sys.reconn_timeout = MP_CFG_NO_TIMEOUT;
  if (!config_file(path, "mp.ini", file, sizeof file)) return INI_EC_CANNOT_ACCESS;
  sdint4 rc = ini_read_other_info_for_posix_low(env, file, INI_OTHER_MP, &mp_cfg_sys);
  return rc < 0 ? rc : 0;
}

// Appends to a record the caller is building. Unlike mp_cfg_inst_create it looks for no duplicate,
// and an overlong name or host is cut to its field.
sdint4 mp_cfg_inst_create2(mp_cfg_sys_t *record, const char *name, const char *host, udint2 port) {
  if (record->n_inst >= MP_CFG_MAX_INST) return INI_EC_TOO_MANY_MP;
  mp_cfg_inst *node = &record->insts[record->n_inst++];
  mp_cfg_inst_init(node);
  snprintf(node->name, sizeof node->name, "%s", name);
  snprintf(node->host, sizeof node->host, "%s", host);
  node->port = port;
  return 0;
}

void mp_cfg_sys_text(const mp_cfg_sys_t *record, ini_text_buf *out) {
  // An unset timeout writes no line, so reading the text back restores MP_CFG_NO_TIMEOUT.
  if (record->reconn_timeout < MP_CFG_NO_TIMEOUT)
    ini_text_buf_printf(out, "MP_RECONN_TIMEOUT       = %u\n", record->reconn_timeout);
  udint4 count = record->n_inst < MP_CFG_MAX_INST ? record->n_inst : MP_CFG_MAX_INST;
  for (udint4 i = 0; i < count; i++) {
    const mp_cfg_inst *node = &record->insts[i];
    ini_text_buf_printf(out, "\n[%s]\nMP_HOST                 = %s\nMP_PORT                 = %d\n",
                        node->name, node->host, node->port);
  }
}

// Replaces the record in memory first and then, if write is set, the file. A failed write is
// returned as an error, but the new record stays in force.
sdint4 mp_cfg_sys_refresh(rt_env *env, const mp_cfg_sys_t *record, sdint4 write) {
  elog_report_print(ELOG_INFO, "mp_cfg_sys_refresh refresh mp.ini");
  ini_enter();
  memcpy(&mp_cfg_sys, record, sizeof mp_cfg_sys);
  sdint4 rc = 0;
  if (write) {
    char file[600];
    ini_text_buf text;
    ini_text_buf_init(&text);
    mp_cfg_sys_text(&mp_cfg_sys, &text);
    if (!config_file(nullptr, "mp.ini", file, sizeof file) || text.failed) {
      kxerr_stk_push(env, INI_EC_CREATE_FILE, "mp_cfg_sys_refresh", KXERR_TYPE_DEFAULT);
      rc = INI_EC_CREATE_FILE;
    } else {
      // The buffer has no data when the record yields no text, that is, with no timeout and no
      // nodes; the file is then replaced by an empty one.
      rc = ini_file_replace(env, file, text.data != nullptr ? text.data : "", text.len);
    }
    ini_text_buf_free(&text);
  }
  ini_leave();
  return rc;
}

// Little-endian layout: timeout (4 bytes), node count (2), then per node a 2-byte length and the
// name, the same for the host, and the port (2). One node A on host h1 takes 6 + 3 + 4 + 2 = 15
// bytes. The caller must supply a large enough buf; its size is not known here.
udint4 mp_cfg_sys_encode(const mp_cfg_sys_t *record, udbyte *buf) {
  udint4 n = 0;
  kx_le_put_u32(buf, record->reconn_timeout);
  udint4 count = record->n_inst < MP_CFG_MAX_INST ? record->n_inst : MP_CFG_MAX_INST;
  kx_le_put_u16(buf + 4, (udint2)count);
  n = 6;
  for (udint4 i = 0; i < count; i++) {
    const mp_cfg_inst *node = &record->insts[i];
    // Texts travel without a NUL, their length capped at the limits mp_cfg_sys_decode enforces.
    udint2 nl = (udint2)strnlen(node->name, MP_CFG_NAME_MAX);
    udint2 hl = (udint2)strnlen(node->host, MP_CFG_HOST_MAX);
    kx_le_put_u16(buf + n, nl);
    memcpy(buf + n + 2, node->name, nl);
    n += 2u + nl;
    kx_le_put_u16(buf + n, hl);
    memcpy(buf + n + 2, node->host, hl);
    n += 2u + hl;
    kx_le_put_u16(buf + n, node->port);
    n += 2;
  }
  return n;
}

// Decodes into a local record and assigns it at the end, so a malformed message leaves *record
// untouched. Bytes after the last node are ignored.
sdint4 mp_cfg_sys_decode(mp_cfg_sys_t *record, const udbyte *buf, udint4 len) {
  if (buf == nullptr || len < 6) return INI_EC_BAD_MSG;
  mp_cfg_sys_t r;
  // The zeroes also terminate the names and hosts, which arrive without a NUL.
  memset(&r, 0, sizeof r);
  r.reconn_timeout = kx_le_get_u32(buf);
  if (r.reconn_timeout == 0) r.reconn_timeout = 1;
  udint4 count = kx_le_get_u16(buf + 4);
  if (count > MP_CFG_MAX_INST) return INI_EC_BAD_MSG;
  r.n_inst = (udint2)count;
  udint4 pos = 6;
  for (udint4 i = 0; i < count; i++) {
    mp_cfg_inst *node = &r.insts[i];
    // pos stays at or below len because each advance was checked first, so this unsigned
    // difference does not wrap.
    if (len - pos < 2) return INI_EC_BAD_MSG;
    udint4 nl = kx_le_get_u16(buf + pos);
    pos += 2;
    if (nl > MP_CFG_NAME_MAX || len - pos < nl) return INI_EC_BAD_MSG;
    memcpy(node->name, buf + pos, nl);
    pos += nl;
    if (len - pos < 2) return INI_EC_BAD_MSG;
    udint4 hl = kx_le_get_u16(buf + pos);
    pos += 2;
    if (hl > MP_CFG_HOST_MAX || len - pos < hl) return INI_EC_BAD_MSG;
    memcpy(node->host, buf + pos, hl);
    pos += hl;
    if (len - pos < 2) return INI_EC_BAD_MSG;
    node->port = kx_le_get_u16(buf + pos);
    pos += 2;
  }
  *record = r;
  return 0;
}

// ---- kxthrd.ini ----------------------------------------------------------------

const char *const kxthd_name_map[KXTHD_N_TYPES] = {
    "kx_audit_thd",  "kx_timwrk_thd",     "kx_rapply_thd",  "kx_rapredo_thd", "kx_iocp_thd",
    "kx_wrkgrp_thd", "kx_sqllog_thd",     "kx_rtrd_thd",    "kx_gbswrk_thd",  "kx_glswrk_thd",
    "kx_gtvwrk_thd", "kx_aux_thd",        "kx_hio_thd",     "kx_osio_thd",    "kx_purge_thd",
    "kx_lbswrk_thd", "kx_llswrk_thd",     "kx_ltvwrk_thd",  "kx_redolog_thd", "rlog4_enc_cmpr_thd",
    "kx_asm_io_thd", "kx_async_send_thd", "kx_rsyswrk_thd", "kx_llog_thd",    "kx_sched_thd",
    "kx_pwr_thd",    "kx_chkpnt_thd",     "kx_trxbro_thd",  "kx_lpq_thd",     "kx_tskwrk_thd",
    "kx_sql_thd"};

// Takes effect at the next kxthd_cpu_cfg_sys_init, which is where the count is read.
void kxthd_cpu_cfg_set_cpu_num_seam(sdint4 (*fn)(void)) { g_cpu_num_seam = fn; }

kxthd_cpu_cfg_sys_t *kxthd_cpu_cfg_sys_get(void) { return &g_thd; }

// The hash links point into the single ents block, so freeing the two arrays releases everything.
// Clearing g_thd afterwards makes lookups return null and lets init call this on a table that was
// not yet built.
void kxthd_cpu_cfg_sys_destory(rt_env *) {
  os_free(g_thd.ents);
  os_free(g_thd.cells);
  memset(&g_thd, 0, sizeof g_thd);
}

kxthd_cpu_cfg *kxthd_cpu_cfg_find_hash_node(const char *name) {
  if (g_thd.cells == nullptr || name == nullptr) return nullptr;
  // The cell formula must stay the same as the one in kxthd_cpu_cfg_sys_init, or entries would be
  // looked for in the wrong cell.
  udint4 c = (kx_hash_get_fold(name) ^ HASH_RANDOM_MASK) % g_thd.n_cells;
  for (kxthd_cpu_cfg *e = g_thd.cells[c]; e != nullptr; e = e->link)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

// Builds an entry for each known thread type before reading the file, because the file's lines set
// existing entries and do not add new ones. A failure leaves the table empty.
sdint4 kxthd_cpu_cfg_sys_init(rt_env *env, const char *path) {
  char file[600];
  kxthd_cpu_cfg_sys_destory(env);
  if (!config_file(path, "kxthrd.ini", file, sizeof file)) return INI_EC_CANNOT_ACCESS;
  g_thd.n_cells = ini_find_prime(KXTHD_N_TYPES);
  g_thd.cells = (kxthd_cpu_cfg **)os_malloc(g_thd.n_cells * sizeof(kxthd_cpu_cfg *));
  g_thd.ents = (kxthd_cpu_cfg *)os_malloc(KXTHD_N_TYPES * sizeof(kxthd_cpu_cfg));
  if (g_thd.cells == nullptr || g_thd.ents == nullptr) {
    // Either allocation may have succeeded; the cleanup frees whichever did.
    kxthd_cpu_cfg_sys_destory(env);
    return -503;
  }
  memset(g_thd.cells, 0, g_thd.n_cells * sizeof(kxthd_cpu_cfg *));
  memset(g_thd.ents, 0, KXTHD_N_TYPES * sizeof(kxthd_cpu_cfg));
  for (udint4 i = 0; i < KXTHD_N_TYPES; i++) {
    kxthd_cpu_cfg *e = &g_thd.ents[i];
    snprintf(e->name, sizeof e->name, "%s", kxthd_name_map[i]);
    // Marks the type as unbound; it stays so unless the file gives it a range.
    e->low = e->high = e->next = KXTHD_NO_CORE;
    udint4 c = (kx_hash_get_fold(e->name) ^ HASH_RANDOM_MASK) % g_thd.n_cells;
    e->link = g_thd.cells[c];
    g_thd.cells[c] = e;
  }
  sdint4 cpus = g_cpu_num_seam != nullptr ? g_cpu_num_seam() : cpu_get_cpu_num();
  // Forced into 1 to 0xFFFF to fit 16 bits. It must be known before the read, since ranges are cut
  // to it as they are parsed.
  g_thd.cpu_num = (udint2)(cpus <= 0 ? 1 : cpus > 0xFFFF ? 0xFFFF : cpus);
  sdint4 rc = ini_read_other_info_for_posix_low(env, file, INI_OTHER_THRD, nullptr);
  if (rc < 0) {
    kxthd_cpu_cfg_sys_destory(env);
    return rc;
  }
  return 0;
}

// Accepts [n] or [low,high]. Bad syntax is refused, whereas numbers beyond the machine are cut
// with a warning. With 8 CPUs, [2,5] stays as it is, [6,12] becomes 6 to 7, and [9,12] first gets
// 7 on the right and then 7 on the left, binding core 7 alone.
sdint4 kxthd_cpu_cfg_set_seq_value(const char *value, kxthd_cpu_cfg *entry) {
  const char *open = value[0] == '[' ? value : nullptr;
  const char *close = open != nullptr ? strchr(open + 1, ']') : nullptr;
  if (close == nullptr || memchr(open + 1, '[', (size_t)(close - open - 1)) != nullptr) {
    fprintf(stderr, "Bind cpu core range value %s is invalid!\n", value);
    return INI_EC_INVALID_VALUE;
  }
  const char *comma = nullptr;
  for (const char *p = open + 1; p < close; p++) {
    if (*p == ',') {
      if (comma != nullptr) {
        fprintf(stderr, "Bind cpu core range value %s is invalid!\n", value);
        return INI_EC_INVALID_VALUE;
      }
      comma = p;
    } else if (*p != ' ' && *p != '\t' && (*p < '0' || *p > '9')) {
      fprintf(stderr, "Bind cpu core range value %s is invalid! Range format error\n", value);
      return INI_EC_INVALID_VALUE;
    }
  }
  // Trims blanks at both ends and fails on an empty number. The scan above lets blanks through
  // anywhere, so "1 2" is caught here by the digit test.
  auto number = [](const char *b, const char *e, udint8 *out) {
    while (b < e && (*b == ' ' || *b == '\t')) b++;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
    if (b == e) return false;
    udint8 v = 0;
    for (const char *p = b; p < e; p++) {
      if (*p < '0' || *p > '9') return false;
      // Stops accumulating once v reaches 0x10000, which avoids overflow on long input. The result
      // still exceeds any possible CPU count: 99999999 ends as 99999 and is cut later.
      if (v < 0x10000) v = v * 10 + (udint8)(*p - '0');
    }
    *out = v;
    return true;
  };
  udint8 left = 0;
  udint8 right = 0;
  bool ok = comma != nullptr ? number(open + 1, comma, &left) && number(comma + 1, close, &right)
                             : number(open + 1, close, &left);
  if (!ok) {
    fprintf(stderr, "Bind cpu core range value %s is invalid! Range format error\n", value);
    return INI_EC_INVALID_VALUE;
  }
  if (comma == nullptr) right = left;
  // cpu_num is 0 until init has run; 1 keeps cpus - 1 from wrapping.
  udint8 cpus = g_thd.cpu_num != 0 ? g_thd.cpu_num : 1;
  if (right >= cpus) {
    fprintf(stderr, "%s is invalid! Right value %d should be less than machine cpu num %d\n", value,
            (int)right, (int)cpus);
    elog_report_ex(ELOG_WARNING,
                   "%s is invalid! Right value %d should be less than machine cpu num %d\n", value,
                   (int)right, (int)cpus);
    right = cpus - 1;
  }
  // Tested after the right end was cut, so it also catches a left value beyond the last core. A
  // reversed range such as [5,2] shrinks to its right end, core 2.
  if (left > right) {
    fprintf(stderr, "%s is invalid! Left value should be less than right value \n", value);
    elog_report_ex(ELOG_WARNING, "%s is invalid! Left value should be less than right value\n",
                   value);
    left = right;
  }
  entry->low = (udint2)left;
  entry->high = (udint2)right;
  // The rotation of kxthd_cpu_cfg_find_seq_next starts at the low end.
  entry->next = (udint2)left;
  return 0;
}

sdint4 kxthd_cpu_cfg_add_value(const char *name, const char *value) {
  kxthd_cpu_cfg *e = kxthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr) {
    fprintf(stderr, "Thread type name value %s is invalid!\n", name);
    return INI_EC_INVALID_VALUE;
  }
  return kxthd_cpu_cfg_set_seq_value(value, e);
}

// Hands out the cores of a thread type's range in turn: for 2 to 4, successive calls give 2, 3, 4,
// 2. It returns -1, meaning no core to bind, when INI_KXTHRD_INI is 0, the table is not built, or
// the type is unknown or unbound.
sdint4 kxthd_cpu_cfg_find_seq_next(rt_env *, const char *name) {
  if (ini_get_value2(nullptr, INI_KXTHRD_INI) == 0 || g_thd.cells == nullptr) return -1;
  kxthd_cpu_cfg *e = kxthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr) {
    fprintf(stderr, "Thread type name value %s is invalid!\n", name != nullptr ? name : "");
    return -1;
  }
  if (e->low == KXTHD_NO_CORE) return -1;
  sdint4 core = e->next;
  // Wraps to low after high; a one-core range keeps returning that core.
  e->next = e->next >= e->high ? e->low : (udint2)(e->next + 1);
  return core;
}

// Reports the range without advancing the rotation. Both outputs are set to -1 on failure, so they
// hold defined values either way.
sdint4 kxthd_cpu_cfg_get_by_name(rt_env *, const char *name, sdint4 *low, sdint4 *high) {
  kxthd_cpu_cfg *e = kxthd_cpu_cfg_find_hash_node(name);
  if (e == nullptr || e->low == KXTHD_NO_CORE) {
    *low = *high = -1;
    return -1;
  }
  *low = e->low;
  *high = e->high;
  return 0;
}

}  // extern "C"
