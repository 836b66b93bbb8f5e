// kxmal.ini: mail sites, their validation against kx.ini and the lookups;
// see mal_cfg.h.
#include "cfg_dll/mal_cfg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "comm/comm_addr.h"
#include "comm/comm_zid.h"
#include "err/elog.h"
#include "os/os_dir.h"

extern "C" {
// The process-wide record. Slots 0 to n_site - 1 of sites are the live ones, self points into that
// table or is null, and the mutex guards both together with the global settings. Lookups hand out
// pointers into this storage, never copies, so what they show changes when the table is reloaded.
mal_cfg_sys_t mal_cfg_sys;
}

namespace {

// The keys that may stand anywhere and always set the global setting.
bool is_global_row(sdint4 row) {
  // The listed keys belong to one site and need a section. For the rest, the range test also turns
  // away -1, the row of an unknown key, and rows past the last key of this file.
  switch (row) {
    case MAL_ROW_INST_NAME:
    case MAL_ROW_HOST:
    case MAL_ROW_PORT:
    case MAL_ROW_INST_HOST:
    case MAL_ROW_INST_PORT:
    case MAL_ROW_DW_PORT:
    case MAL_ROW_LINK_MAGIC:
    case MAL_ROW_INST_DW_PORT:
      return false;
    default:
      return row >= 0 && row <= MAL_ROW_MSG_ENCRYPT;
  }
}

// For these keys the value 0 is let through even when the key table's minimum is higher, because a
// port of 0 counts as not configured.
bool is_port_row(sdint4 row) {
  return row == MAL_ROW_PORT || row == MAL_ROW_INST_PORT || row == MAL_ROW_DW_PORT ||
         row == MAL_ROW_INST_DW_PORT;
}

// Works in place and on ASCII letters only, so the caller must own a writable buffer, and the
// result does not depend on the locale.
void upper(char *s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// Copies at most size - 1 bytes of src and a NUL.
void copy_text(char *dst, size_t size, const char *src) {
  // The size must be at least 1, or size - 1 would wrap. A longer text is cut without notice, so
  // callers that must refuse long input check the length first.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A failed check: standard error with a newline, the event log, and the
// caller's buffer without the newline.
void report(char *errbuf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report(char *errbuf, const char *fmt, ...) {
  // The message is formatted once so that all receivers get the same text; anything past 1,023
  // characters is cut.
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s\n", text);
  // The text goes in as an argument and not as the format, so a percent sign in a name taken from
  // the file is printed as it stands.
  elog_report_ex(ELOG_ERROR, "%s", text);
  if (errbuf != nullptr) copy_text(errbuf, MAL_ERRBUF_SIZE, text);
}

void buf_only(char *errbuf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Serves the checks whose text for the caller differs from the reported one, such as a missing
// self instance, where the caller's text leaves out the file name. A null buffer means the caller
// wants no text.
void buf_only(char *errbuf, const char *fmt, ...) {
  if (errbuf == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errbuf, MAL_ERRBUF_SIZE, fmt, ap);
  va_end(ap);
}

// Stores an address text: a bracketed IPv6 address loses its brackets.
// False when the result does not fit the 64-character field.
bool store_addr(char *field, const char *value) {
  // The length is tested after the brackets are gone: "[::1]" has 5 characters and is stored as
  // "::1" with 3. A refused value leaves the field as it was.
  size_t len = strlen(value);
  if (value[0] == '[' && len >= 2 && ipv6_validate(value)) {
    value++;
    len -= 2;
  }
  if (len > MAL_HOST_MAX) return false;
  memcpy(field, value, len);
  field[len] = '\0';
  return true;
}

// Small sizes are raised to 128, so 100 becomes 128 while 0 stays 0. With RDMA on, the stored size
// is 0 whatever was asked for; the use_rdma key clears it as well, so the two keys may come in
// either order.
void set_combin(mal_cfg_sys_t *r, sdint4 v) {
  if (v >= 1 && v <= 127) v = 128;
  r->combin_buf_size = r->use_rdma == 1 ? 0 : v;
}

const char *ini_instance_name(void) { return ini_get_str_value(nullptr, INI_INSTANCE_NAME); }

sdint4 mal_ini_on(void *ctx) { return ini_get_value2(ctx, INI_MAL_INI); }

// Addresses are compared as text without regard to case, so a host name and its numeric address
// count as different. The caller has already skipped a site i without a host, which keeps two
// unset hosts from matching in the first comparison.
bool same_addr(const mal_cfg *i, const mal_cfg *j) {
  return strcasecmp(i->host, j->host) == 0 ||
         (i->inst_host[0] != '\0' && strcasecmp(i->inst_host, j->host) == 0) ||
         (j->inst_host[0] != '\0' && strcasecmp(i->host, j->inst_host) == 0) ||
         (i->inst_port != 0 && i->inst_host[0] != '\0' &&
          strcasecmp(i->inst_host, j->inst_host) == 0);
}

// Unlike mal_cfg_is_self, this has no fallback name: a process without an instance name matches no
// site here.
bool is_this_instance(const mal_cfg *site) {
  const char *name = ini_instance_name();
  return name != nullptr && name[0] != '\0' && strcasecmp(site->inst_name, name) == 0;
}

sdint4 fam_create(rt_env *, void *record, const char *name, void **h1, void **, const char *path) {
  // mal_cfg_create upper-cases the name in place, so it gets a private copy. The buffer is far
  // larger than the longest legal name, which means an overlong name is still overlong after the
  // copy and is refused. A null name is passed on as null for the same reason.
  char buf[4096];
  copy_text(buf, sizeof buf, name == nullptr ? "" : name);
  mal_cfg *site = nullptr;
  sdint4 rc = mal_cfg_create(name == nullptr ? nullptr : buf, &site, (mal_cfg_sys_t *)record, path);
  if (rc == 0) *h1 = site;
  return rc;
}

sdint4 fam_add_value(rt_env *, void *record, void *h1, void *, const char *key, const char *value,
                     const char *path) {
  // The value is const here, but the instance name key upper-cases its value in place, hence the
  // copy.
  char buf[4096];
  copy_text(buf, sizeof buf, value);
  return mal_cfg_add_value((mal_cfg_sys_t *)record, (mal_cfg *)h1, key, buf, path);
}

const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

// An index of the process-wide record's instance names: FNV-1a of the
// upper-cased name, linear probing, position + 1 per slot (0: empty). Every
// hit is checked against the site, and a miss falls back to the scan, so an
// index that lags behind the table never gives a wrong answer.
constexpr udint4 kIdxSlots = 4096;
// The slot count must stay a power of two because the probes use it minus one as a mask. One entry
// for each of at most 2,048 sites fills no more than half of the slots, which keeps the probe
// chains short.
udint2 g_idx[kIdxSlots];

// Letters are folded before hashing so that names which strcasecmp calls equal start at the same
// slot: "ep01" and "EP01" give one hash. Without the folding, a lookup in another case would miss
// the index.
udint4 name_hash(const char *s) {
  udint4 h = 2166136261u;
  for (; *s != '\0'; s++) {
    unsigned char c = (unsigned char)*s;
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    h = (h ^ c) * 16777619u;
  }
  return h;
}

mal_cfg *idx_find(const char *name) {
  // The first empty slot ends the search, because an insertion would have used it. The counter n
  // stops the loop if every slot is taken.
  for (udint4 i = name_hash(name) & (kIdxSlots - 1), n = 0; n < kIdxSlots;
       i = (i + 1) & (kIdxSlots - 1), n++) {
    udint2 v = g_idx[i];
    if (v == 0) return nullptr;
    // Slot value 1 means position 0. The position is checked against n_site since an entry can
    // outlive its site, and the name is compared since other names may share the probe chain; in
    // both cases the search moves on.
    udint2 pos = (udint2)(v - 1);
    if (pos < mal_cfg_sys.n_site && strcasecmp(mal_cfg_sys.sites[pos].inst_name, name) == 0)
      return &mal_cfg_sys.sites[pos];
  }
  return nullptr;
}

}  // namespace

extern "C" {

void mal_cfg_index_add(udint2 pos) {
  const char *name = mal_cfg_sys.sites[pos].inst_name;
  // Empty names stay out of the index, and a name that is already found keeps its first entry.
  // idx_find accepts only positions below n_site, so the site must be counted before it is added.
  if (name[0] == '\0' || idx_find(name) != nullptr) return;
  for (udint4 i = name_hash(name) & (kIdxSlots - 1), n = 0; n < kIdxSlots;
       i = (i + 1) & (kIdxSlots - 1), n++) {
    if (g_idx[i] == 0) {
      g_idx[i] = (udint2)(pos + 1);
      return;
    }
  }
}

// Entries are never removed one by one. After sites change position, clearing the index and adding
// each site again is what gets rid of the stale entries.
void mal_cfg_index_rebuild(void) {
  memset(g_idx, 0, sizeof g_idx);
  for (udint2 i = 0; i < mal_cfg_sys.n_site; i++) mal_cfg_index_add(i);
}

// ---- set-up -----------------------------------------------------------------

void mal_cfg_sys_pre_init(void) {
  // The zeroing covers the mutex as well, so the mutex is created after it. This must run before
  // any other use of the record, and not again while the mutex is in use.
  memset(&mal_cfg_sys, 0, sizeof mal_cfg_sys);
  memset(g_idx, 0, sizeof g_idx);
  os_mutex2_create(&mal_cfg_sys.mutex);
  mal_cfg_sys.config_owner = 0;
}

// Leaves a usable record with defaults and no sites, without reading the file. mal_cfg_sys_init
// does not create the mutex, so this function or mal_cfg_sys_pre_init has to come first.
sdint4 mal_cfg_sys_init_ex(void *ctx) {
  mal_cfg_sys_pre_init();
  mal_cfg_sys_set_def_ini(ctx);
  return 0;
}

// Four settings take their default from kx.ini: uthr_flag, buf_size, vpool_size and leak_check.
// The others are fixed here. Keys read from the file later overwrite these values, so this has to
// run before the read. Sites are not touched and no lock is taken.
void mal_cfg_sys_set_def_ini(void *ctx) {
  mal_cfg_sys_t *r = &mal_cfg_sys;
  r->check_interval = 30;
  r->combin_buf_size = 0;
  r->send_threshold = 2048;
  r->conn_fail_interval = 10;
  r->compress_level = 0;
  r->login_timeout = 15;
  r->uthr_flag = ini_get_value2(ctx, INI_MAL_UTHR_FLAG);
  r->buf_size = ini_get_value2(ctx, INI_MAIL_BUF_SIZE);
  r->vpool_size = ini_get_value2(ctx, INI_MAIL_VPOOL_SIZE);
  r->sys_buf_size = 0;
  r->temp_path[0] = '\0';
  r->leak_check = ini_get_value2(ctx, INI_MAL_LEAK_CHECK);
  r->message_check = 0;
  r->use_rdma = 0;
  r->rdma_n_tsk = 10;
  r->check_timeout = 0;
  r->check_ip[0] = '\0';
  r->msg_encrypt = 0;
  r->print_flag = 0;
  r->magic_flag = 0;
}

// Only the count, the self pointer and the index are reset. The slots keep their old bytes, which
// is harmless because readers stop at n_site and mal_cfg_init zeroes a slot before it is used
// again. The global settings keep their values.
void mal_cfg_sys_clear(void) {
  mal_cfg_sys.n_site = 0;
  mal_cfg_sys.self = nullptr;
  memset(g_idx, 0, sizeof g_idx);
}

// The sites live inside the record, so there is no memory to release. After this the mutex is
// gone, and nothing may lock the record until it is set up again.
void mal_cfg_sys_destroy(void) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg_sys_clear();
  os_mutex2_exit(&mal_cfg_sys.mutex);
  os_mutex2_free(&mal_cfg_sys.mutex);
}

// For callers that need several steps under one lock. The mal_cfg_sys_find_ functions take no lock
// and fit between the two calls, while most mal_cfg_get_ lookups lock by themselves.
void mal_cfg_sys_enter(void) { os_mutex2_enter(&mal_cfg_sys.mutex); }
void mal_cfg_sys_exit(void) { os_mutex2_exit(&mal_cfg_sys.mutex); }
mal_cfg_sys_t *mal_cfg_sys_get(void) { return &mal_cfg_sys; }

void mal_cfg_sys_info_get(sdint4 *check_interval, sdint4 *conn_fail_interval,
                          sdint4 *compress_level, sdint4 *buf_size, sdint4 *sys_buf_size,
                          sdint4 *vpool_size, sdint4 *combin_buf_size, sdint4 *send_threshold,
                          char *temp_path, sdint4 *check_timeout, char *check_ip,
                          sdint4 *send_threshold2, sdint4 *leak_check, sdint4 *login_timeout,
                          sdint4 *combin_buf_size2, udbyte *message_check, sdint4 *msg_encrypt,
                          sdint4 *use_rdma) {
  // All values are copied under one lock, so they belong together, which separate calls of the
  // single getters do not ensure. Every output pointer is written without a null check, and the
  // send threshold and the combined buffer size are each delivered twice.
  mal_cfg_sys_t *r = &mal_cfg_sys;
  os_mutex2_enter(&r->mutex);
  *check_interval = r->check_interval;
  *conn_fail_interval = r->conn_fail_interval;
  *compress_level = r->compress_level;
  *buf_size = r->buf_size;
  *sys_buf_size = r->sys_buf_size;
  *vpool_size = r->vpool_size;
  *combin_buf_size = r->combin_buf_size;
  *send_threshold = r->send_threshold;
  // The copy has no length limit, so the caller's buffers for this path and for check_ip must be
  // at least as large as the record's fields.
  strcpy(temp_path, r->temp_path);
  *check_timeout = r->check_timeout;
  strcpy(check_ip, r->check_ip);
  *send_threshold2 = r->send_threshold;
  *leak_check = r->leak_check;
  *login_timeout = r->login_timeout;
  *combin_buf_size2 = r->combin_buf_size;
  *message_check = r->message_check;
  *msg_encrypt = r->msg_encrypt;
  *use_rdma = r->use_rdma;
  os_mutex2_exit(&r->mutex);
}

sdint4 mal_cfg_sys_init(void *ctx, const char *path, sdint4 self_required, char *errbuf) {
  mal_cfg_sys_t *r = &mal_cfg_sys;
  // Each load starts from an empty table and default settings, so nothing from an earlier load
  // survives in a key that the new file leaves out.
  r->n_site = 0;
  r->self = nullptr;
  memset(r->sites, 0, sizeof r->sites);
  memset(g_idx, 0, sizeof g_idx);
  mal_cfg_sys_set_def_ini(ctx);
  // The 16 extra bytes hold "/kxmal.ini" and its NUL, 11 bytes, after a directory of full length.
  char file[MAL_PATH_MAX + 16];
  if (path != nullptr)
    copy_text(file, MAL_PATH_MAX + 1, path);
  else
    snprintf(file, sizeof file, "%s/kxmal.ini", ini_get_str_value(ctx, INI_CONFIG_PATH));
  struct stat st;
  // A file that exists is read even when the switch in kx.ini is off. With the switch on, the
  // reader is called for a missing file too, so that its error is returned instead of an empty
  // table passing unnoticed.
  if (mal_ini_on(ctx) != 0 || lstat(file, &st) == 0) {
    ini_other_family_set(INI_OTHER_MAL, &g_family);
    sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)ctx, file, INI_OTHER_MAL, nullptr);
    if (rc < 0) {
      mal_cfg_sys_clear();
      return MAL_EC_READ;
    }
  }
  sdint4 rc = mal_cfg_sys_validate(ctx, self_required, file, errbuf);
  if (rc == 0) return 0;
  // A table that failed a check is emptied, so later lookups find no sites rather than unchecked
  // ones.
  mal_cfg_sys_clear();
  fprintf(stderr, "Read %s error.\n", file);
  // A caller that supplies a buffer gets the exact code of the failed check; without a buffer
  // every validation failure comes back as MAL_EC_READ.
  return errbuf != nullptr ? rc : MAL_EC_READ;
}

// ---- reader callbacks --------------------------------------------------------

void mal_cfg_init(mal_cfg *site, char *name) {
  // The zeroes matter: a port of 0 and an empty text mean "not configured" to validation and to
  // the lookups. The name is upper-cased in the caller's buffer, and seqno is left for the caller
  // to set.
  memset(site, 0, sizeof *site);
  upper(name);
  copy_text(site->name, sizeof site->name, name);
}

sdint4 mal_cfg_create(char *name, mal_cfg **site_out, mal_cfg_sys_t *record,
                      const char *file_text) {
  // A null record stands for the process-wide one, which is then locked here. A caller that passes
  // a record, even the process-wide one, is responsible for the locking. mal_cfg_add_value follows
  // the same rule.
  mal_cfg_sys_t *r = record == nullptr ? &mal_cfg_sys : record;
  if (record == nullptr) os_mutex2_enter(&r->mutex);
  sdint4 rc = 0;
  if (name == nullptr || name[0] == '\0' || strlen(name) > MAL_NAME_MAX) {
    report(nullptr, "[subname] is error in %s.", file_text);
    rc = MAL_EC_BAD_SECTION;
  } else if (mal_cfg_sys_find_mal(r, name) != nullptr) {
    report(nullptr, "[%s] is duplicated in %s.", name, file_text);
    rc = MAL_EC_DUPLICATE;
  } else if (r->n_site >= MAL_MAX_SITE) {
    // The table holds 2,048 sites; a further section is refused as a
    // run-time add is.
    report(nullptr, "Too many mal sites in %s.", file_text);
    rc = MAL_EC_TABLE_FULL;
  } else {
    // The new site takes the first free slot, and its seqno is that slot's index.
    // mal_cfg_get_by_seqno and others use seqno directly as an index, so the two must stay equal.
    mal_cfg *site = &r->sites[r->n_site];
    mal_cfg_init(site, name);
    site->seqno = r->n_site;
    r->n_site++;
    *site_out = site;
  }
  if (record == nullptr) os_mutex2_exit(&r->mutex);
  return rc;
}

static sdint4 add_value_low(mal_cfg_sys_t *r, mal_cfg *site, const char *key, char *value,
                            const char *file_text) {
  sdint4 row = ini_get_other_ini_array_index(key);
  // Past this point site can be null only for a global key, which is why the site cases below use
  // it without a test. An unknown key ahead of the first section also ends here and is reported as
  // a missing section.
  if (site == nullptr && !(row >= 0 && is_global_row(row))) {
    report(nullptr, "Invalid [mal_name] or the file contains unrecognized characters in [%s]!",
           file_text);
    return MAL_EC_NO_SECTION;
  }
  // The length limit applies to numbers as well as texts, and it is tested before an unknown key
  // is refused, so an unknown key with an empty value gives MAL_EC_INVALID_VALUE.
  size_t vlen = strlen(value);
  if (vlen == 0 || vlen > MAL_NAME_MAX) {
    report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
    return MAL_EC_INVALID_VALUE;
  }
  if (row < 0) {
    report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
    return MAL_EC_INVALID_KEY;
  }
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  udint4 num = 0;
  if (!info->is_string) {
    if (!ini_is_integer(value)) {
      report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
      return MAL_EC_INVALID_VALUE;
    }
    num = (udint4)strtoul(value, nullptr, 0);
    // A port key may be 0 whatever its minimum is; any other number has to lie within the key
    // table's range, both ends included.
    if (!(is_port_row(row) && num == 0) && (num < info->min || num > info->max)) {
      report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
      return MAL_EC_INVALID_VALUE;
    }
  }
  // The key table can know rows beyond the last setting of this file; such a key is refused even
  // when its value is good.
  if (row > MAL_ROW_MSG_ENCRYPT) {
    report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
    return MAL_EC_INVALID_KEY;
  }
  // Some cases below narrow the number to udint2 or udbyte. That keeps the value only as long as
  // the maximum in the key table fits the field, so the two must be changed together.
  sdint4 v = (sdint4)num;
  switch (row) {
    case MAL_ROW_INST_NAME: {
      // The lookup ignores case and covers the current site too, so repeating the same name within
      // one section is also a duplicate.
      mal_cfg *other = mal_cfg_sys_find_inst(r, value);
      if (other != nullptr) {
        report(nullptr, "MAL_INST_NAME:[%s] is duplicated in [%s]!", value, file_text);
        return MAL_EC_DUPLICATE;
      }
      upper(value);
      copy_text(site->inst_name, sizeof site->inst_name, value);
      // The index covers the process-wide record only, and the range test makes sure that the
      // subtraction yields a real position. The name must be stored first, since both the index
      // and the self test read it from the site.
      if (r == &mal_cfg_sys && site >= r->sites && site < r->sites + r->n_site)
        mal_cfg_index_add((udint2)(site - r->sites));
      if (mal_cfg_is_self(site)) r->self = site;
      return 0;
    }
    case MAL_ROW_HOST:
    case MAL_ROW_INST_HOST: {
      char *field = row == MAL_ROW_HOST ? site->host : site->inst_host;
      if (!store_addr(field, value)) {
        // The field holds 64 characters while a value may have 128.
        report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
        return MAL_EC_INVALID_VALUE;
      }
      return 0;
    }
    case MAL_ROW_CHECK_IP:
      if (!store_addr(r->check_ip, value)) {
        report(nullptr, "Value of [%s] is invalid in [%s]!", key, file_text);
        return MAL_EC_INVALID_VALUE;
      }
      return 0;
    case MAL_ROW_PORT:
      site->port = (udint2)v;
      return 0;
    case MAL_ROW_INST_PORT:
      site->inst_port = (udint2)v;
      return 0;
    case MAL_ROW_DW_PORT:
      site->dw_port = (udint2)v;
      return 0;
    case MAL_ROW_INST_DW_PORT:
      site->inst_dw_port = (udint2)v;
      return 0;
    case MAL_ROW_LINK_MAGIC:
      site->link_magic = (udint2)v;
      return 0;
    case MAL_ROW_CHECK_INTERVAL:
      // Intervals of 1 and 2 are raised to 3, while 0 is stored as it is.
      r->check_interval = (v == 1 || v == 2) ? 3 : v;
      return 0;
    case MAL_ROW_COMBIN_BUF_SIZE:
      set_combin(r, v);
      return 0;
    case MAL_ROW_SEND_THRESHOLD:
      r->send_threshold = v;
      return 0;
    case MAL_ROW_CONN_FAIL_INTERVAL:
      r->conn_fail_interval = v;
      return 0;
    case MAL_ROW_COMPRESS_LEVEL:
      r->compress_level = (udbyte)v;
      return 0;
    case MAL_ROW_LOGIN_TIMEOUT:
      r->login_timeout = v;
      return 0;
    case MAL_ROW_UTHR_FLAG:
      r->uthr_flag = v;
      return 0;
    case MAL_ROW_BUF_SIZE:
      r->buf_size = v;
      return 0;
    case MAL_ROW_VPOOL_SIZE:
      r->vpool_size = v;
      return 0;
    case MAL_ROW_SYS_BUF_SIZE:
      r->sys_buf_size = v;
      return 0;
    case MAL_ROW_TEMP_PATH:
      copy_text(r->temp_path, sizeof r->temp_path, value);
      return 0;
    case MAL_ROW_LEAK_CHECK:
      r->leak_check = v;
      return 0;
    case MAL_ROW_MESSAGE_CHECK:
      r->message_check = (udbyte)v;
      return 0;
    case MAL_ROW_USE_RDMA:
      r->use_rdma = v;
      // Covers the case where the buffer size key came first; set_combin covers the opposite
      // order.
      if (v == 1) r->combin_buf_size = 0;
      return 0;
    case MAL_ROW_RDMA_N_TSK:
      r->rdma_n_tsk = v;
      return 0;
    case MAL_ROW_CHECK_TIMEOUT:
      r->check_timeout = v;
      return 0;
    case MAL_ROW_MSG_ENCRYPT:
      r->msg_encrypt = v;
      return 0;
    default:
      return 0;
  }
}

sdint4 mal_cfg_add_value(mal_cfg_sys_t *record, mal_cfg *site, const char *key, char *value,
                         const char *file_text) {
  mal_cfg_sys_t *r = record == nullptr ? &mal_cfg_sys : record;
  if (record == nullptr) os_mutex2_enter(&r->mutex);
  sdint4 rc = add_value_low(r, site, key, value, file_text);
  if (record == nullptr) os_mutex2_exit(&r->mutex);
  return rc;
}

// ---- validation --------------------------------------------------------------

sdint4 mal_cfg_has_same_port_in_cfg(udint2 port, const mal_cfg *site) {
  // A port of 0 would match every port the site leaves unset, so the caller has to skip zeros
  // before asking.
  return port == site->port || port == site->inst_port || port == site->dw_port ||
         port == site->inst_dw_port;
}

sdint4 mal_cfg_mal_check_name(char *name) {
  // Trailing blanks are cut in the caller's buffer, while leading ones are only skipped for the
  // test and stay in place. "EP01 " becomes "EP01" and gives 1; a blank name or one with a
  // bracket, such as "a]b", gives 0.
  size_t len = strlen(name);
  while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == '\t')) name[--len] = '\0';
  const char *p = name;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '\0') return 0;
  return strchr(p, '[') == nullptr && strchr(p, ']') == nullptr;
}

sdint4 mal_cfg_check_has_same_port(void *ctx, mal_cfg *site, const char *file_text) {
  // The site's four ports are compared in all six pairs, and unset ports never clash. The own site
  // is also compared with dw_port of kx.ini, except for inst_dw_port, which is expected to equal
  // it. Details go to standard error only; the caller fills the error buffer.
  bool own = site == mal_cfg_sys.self;
  sdint4 dw = ini_get_value2(ctx, INI_DW_PORT);
  const char *n = site->name;
  const char *f = file_text;
  udint2 mp = site->port, ip = site->inst_port, idw = site->inst_dw_port, sdw = site->dw_port;
  if (mp != 0 && mp == ip) {
    fprintf(stderr, "%s mal_port[%d] cannot be equal with mal_inst_port[%d] in %s!\n", n, mp, ip,
            f);
    return MAL_EC_INVALID_VALUE;
  }
  if (mp != 0 && mp == idw) {
    fprintf(stderr, "%s mal_port[%d] cannot be equal with mal_inst_dw_port[%d] in %s!\n", n, mp,
            idw, f);
    return MAL_EC_INVALID_VALUE;
  }
  if (own && mp != 0 && mp == dw) {
    fprintf(stderr, "%s mal_port[%d] in %s cannot be equal with dw_port[%d] in kx.ini!\n", n, mp, f,
            dw);
    return MAL_EC_INVALID_VALUE;
  }
  if (mp != 0 && mp == sdw) {
    fprintf(stderr, "%s mal_port[%d] cannot be equal with mal_dw_port[%d] in %s!\n", n, mp, sdw, f);
    return MAL_EC_INVALID_VALUE;
  }
  if (ip != 0 && ip == idw) {
    fprintf(stderr, "%s mal_inst_port[%d] cannot be equal with mal_inst_dw_port[%d] in %s!\n", n,
            ip, idw, f);
    return MAL_EC_INVALID_VALUE;
  }
  if (own && ip != 0 && ip == dw) {
    fprintf(stderr, "%s mal_inst_port[%d] in %s cannot be equal with dw_port[%d] in kx.ini!\n", n,
            ip, f, dw);
    return MAL_EC_INVALID_VALUE;
  }
  if (ip != 0 && ip == sdw) {
    fprintf(stderr, "%s mal_inst_port[%d] cannot be equal with mal_dw_port[%d] in %s!\n", n, ip,
            sdw, f);
    return MAL_EC_INVALID_VALUE;
  }
  if (idw != 0 && idw == sdw) {
    fprintf(stderr, "%s mal_inst_dw_port[%d] cannot be equal with mal_dw_port[%d] in %s!\n", n, idw,
            sdw, f);
    return MAL_EC_INVALID_VALUE;
  }
  if (own && sdw != 0 && sdw == dw) {
    fprintf(stderr, "%s mal_dw_port[%d] in %s cannot be equal with dw_port[%d] in kx.ini!\n", n,
            sdw, f, dw);
    return MAL_EC_INVALID_VALUE;
  }
  return 0;
}

sdint4 mal_cfg_sys_validate(void *ctx, sdint4 self_required, const char *file_text, char *errbuf) {
  // Works on the process-wide record only and returns at the first failed check. It also completes
  // the record along the way, and later steps rely on that: the missing inst_host and inst_dw_port
  // values are filled in before the port comparisons read them.
  mal_cfg_sys_t *r = &mal_cfg_sys;
  const char *f = file_text;
  // An empty table is acceptable only when the switch in kx.ini is off and the caller does not
  // need its own site.
  if (r->n_site == 0) {
    if (mal_ini_on(ctx) == 0 && self_required == 0) return 0;
    report(errbuf, "no mal configured in %s", f);
    return MAL_EC_NO_SELF;
  }
  for (udint2 i = 0; i < r->n_site; i++) {
    const mal_cfg *s = &r->sites[i];
    bool host_special = s->host[0] != '\0' && comm_is_special_local_ip(s->host);
    bool inst_special = s->inst_host[0] != '\0' && comm_is_special_local_ip(s->inst_host);
    if (host_special || inst_special) {
      report(errbuf, "can't use special ip address: %s", host_special ? s->host : s->inst_host);
      return MAL_EC_SPECIAL_IP;
    }
  }
  sdint4 port_num = ini_get_value2(ctx, INI_PORT_NUM);
  if (self_required == 1) {
    const char *inst = ini_instance_name();
    mal_cfg *self = r->self;
    if (self == nullptr) {
      report(nullptr, "self instance(%s) not found in %s", inst, f);
      buf_only(errbuf, "self instance(%s) not found", inst);
      return MAL_EC_NO_SELF;
    }
    if (self->port == 0 || self->host[0] == '\0') {
      report(nullptr, "self instance(%s) not configured MAL_HOST or MAL_PORT in %s", inst, f);
      buf_only(errbuf, "self instance(%s) not configured MAL_HOST or MAL_PORT", inst);
      return MAL_EC_NO_SELF;
    }
    if (self->inst_host[0] != '\0') {
      // This is checked only when the own site names an instance host. With config_owner 4, a port
      // of 0 is accepted as not given; any other port must still equal port_num.
      if (self->inst_port != port_num && !(r->config_owner == 4 && self->inst_port == 0)) {
        report(errbuf,
               "%s mal_inst_port[%d] in %s not equal with port_num[%d] in kx.ini or DCR_EP_PORT "
               "in kxdcr_cfg.ini",
               self->name, self->inst_port, f, port_num);
        return MAL_EC_INVALID_VALUE;
      }
      const char *listen = ini_get_str_value(ctx, INI_LISTEN_IP);
      if (listen != nullptr && listen[0] != '\0' && strcasecmp(self->inst_host, listen) != 0) {
        report(errbuf, "%s mal_inst_host[%s] in %s not equal with listen_ip[%s] in kx.ini",
               self->name, self->inst_host, f, listen);
        return MAL_EC_INVALID_VALUE;
      }
    }
    sdint4 dw = ini_get_value2(ctx, INI_DW_PORT);
    // A conflict needs both values to be set. If only one is set, it is carried over to the other
    // side further down.
    if (self->inst_dw_port != 0 && dw != 0 && self->inst_dw_port != dw) {
      report(errbuf, "%s mal_inst_dw_port[%d] in %s not equal with dw_port[%d] in kx.ini",
             self->name, self->inst_dw_port, f, dw);
      return MAL_EC_INVALID_VALUE;
    }
    sdint4 arch = ini_get_value2(ctx, INI_ARCH_INI);
    // This is a warning only, and validation goes on.
    if ((self->inst_dw_port != 0 || dw != 0) && arch == 0) {
      fprintf(stderr, "MAL_INST_DW_PORT has been configured in self mal %s, but arch_flag = 0\n",
              self->name);
      elog_st_report(200, 1, self->name);
    }
    // The side that has a value supplies the other: with inst_dw_port 0 and dw_port 4236, the site
    // gets 4236. The opposite direction needs both the archive and the mail switch on. The port
    // check below reads dw_port again instead of using the local copy.
    if (self->inst_dw_port != 0 && dw == 0 && arch != 0 && mal_ini_on(ctx) != 0)
      ini_set_value(INI_DW_PORT, self->inst_dw_port);
    else if (self->inst_dw_port == 0 && dw != 0)
      self->inst_dw_port = (udint2)dw;
  }
  if (r->config_owner != 4) {
    for (udint2 i = 0; i < r->n_site; i++) {
      mal_cfg *s = &r->sites[i];
      // A site that gives an instance port but no instance host is taken to use its mail host.
      // This comes before the address comparison and the link magic check, both of which look at
      // inst_host.
      if (s->port != 0 && s->host[0] != '\0' && s->inst_port != 0 && s->inst_host[0] == '\0')
        memcpy(s->inst_host, s->host, sizeof s->inst_host);
    }
  }
  static const char *const kWords[4] = {"mal_port", "inst_port", "dw_port", "inst_dw_port"};
  for (udint2 i = 0; i < r->n_site; i++) {
    mal_cfg *s = &r->sites[i];
    s->seqno = i;
    if (mal_cfg_check_has_same_port(ctx, s, f) != 0) {
      buf_only(errbuf, "repeat port value in %s", s->name);
      return MAL_EC_INVALID_VALUE;
    }
    // The flag tells that the sites do not all share one link magic: values 0, 0, 5 set it, while
    // 5, 5, 5 leave it at 0.
    if (s->link_magic != r->sites[0].link_magic) r->magic_flag = 1;
    if (s->inst_name[0] == '\0') {
      report(errbuf, "MAL_INST_NAME not configured in %s", f);
      return MAL_EC_INVALID_VALUE;
    }
    if (is_this_instance(s) && s->port == port_num) {
      report(errbuf, "%s mal_port[%d] in %s cannot be same with instance port_num[%d] in kx.ini",
             s->name, s->port, f, port_num);
      return MAL_EC_INVALID_VALUE;
    }
    // Starting at i + 1 visits each pair of sites once.
    for (udint2 j = (udint2)(i + 1); j < r->n_site; j++) {
      const mal_cfg *t = &r->sites[j];
      if (strcasecmp(s->name, t->name) == 0) {
        report(errbuf, "has same mal name %s in %s", s->name, f);
        return MAL_EC_INVALID_VALUE;
      }
      if (strcasecmp(s->inst_name, t->inst_name) == 0) {
        report(errbuf, "has same mal_inst_name %s in %s", s->inst_name, f);
        return MAL_EC_INVALID_VALUE;
      }
      // Equal ports clash only on the same host, so other pairs are skipped. The test for an empty
      // host must come before same_addr, which relies on it.
      if (s->port == 0 || s->host[0] == '\0' || !same_addr(s, t)) continue;
      const udint2 ports[4] = {s->port, s->inst_port, s->dw_port, s->inst_dw_port};
      for (int k = 0; k < 4; k++) {
        // Each port of one site is tested against all four of the other. If s has inst_port 5000
        // and t has port 5000 on the same host, k is 1 and the message names inst_port:5000.
        if (ports[k] == 0 || !mal_cfg_has_same_port_in_cfg(ports[k], t)) continue;
        char text[1024];
        snprintf(text, sizeof text,
                 "mal_name '%s' and mal_name '%s' have same ip and %s:%d in mal_name '%s' is "
                 "same to port %d in mal_name '%s' in %s!",
                 s->name, t->name, kWords[k], ports[k], s->name, ports[k], t->name, f);
        fprintf(stderr, "%s\n", text);
        if (errbuf != nullptr) copy_text(errbuf, MAL_ERRBUF_SIZE, text);
        elog_st_report(201, 8, s->name, t->name, kWords[k], (int)ports[k], s->name, (int)ports[k],
                       t->name, f);
        return MAL_EC_INVALID_VALUE;
      }
    }
  }
  bool any_magic = false;
  for (udint2 i = 0; i < r->n_site; i++) any_magic = any_magic || r->sites[i].link_magic != 0;
  // One site with a link magic is enough to make an instance host mandatory for every site. Hosts
  // filled in from the mail host above count as configured.
  if (any_magic) {
    for (udint2 i = 0; i < r->n_site; i++) {
      if (r->sites[i].inst_host[0] == '\0') {
        report(errbuf, "%s mal_inst_host not configured when mal_link_magic set in %s",
               r->sites[i].name, f);
        return MAL_EC_INVALID_VALUE;
      }
    }
  }
  // A size of 0 is kept. Any other size is raised to at least buf_size: with buf_size 100, a value
  // of 50 becomes 100.
  if (r->sys_buf_size != 0 && r->sys_buf_size < r->buf_size) r->sys_buf_size = r->buf_size;
  if (r->temp_path[0] != '\0') {
    struct stat st;
    // A missing directory is created, and if that fails the path is emptied and validation still
    // succeeds. Users of the path must therefore be ready for an empty text.
    if (stat(r->temp_path, &st) != 0 && os_dir_create(r->temp_path) != 1) r->temp_path[0] = '\0';
  }
  return 0;
}

// ---- lookups -----------------------------------------------------------------

mal_cfg *mal_cfg_sys_find_mal(mal_cfg_sys_t *record, const char *name) {
  // The caller holds the mutex if the table may change meanwhile, since the mal_cfg_sys_find_
  // functions lock nothing.
  mal_cfg_sys_t *r = record == nullptr ? &mal_cfg_sys : record;
  if (name == nullptr) return nullptr;
  for (udint2 i = 0; i < r->n_site; i++)
    if (strcasecmp(r->sites[i].name, name) == 0) return &r->sites[i];
  return nullptr;
}

mal_cfg *mal_cfg_sys_find_inst(mal_cfg_sys_t *record, const char *inst_name) {
  mal_cfg_sys_t *r = record == nullptr ? &mal_cfg_sys : record;
  if (inst_name == nullptr) return nullptr;
  // The index describes the process-wide table, so its positions mean nothing for another record,
  // which is always scanned.
  if (r == &mal_cfg_sys) {
    mal_cfg *hit = idx_find(inst_name);
    if (hit != nullptr) return hit;
  }
  for (udint2 i = 0; i < r->n_site; i++)
    if (strcasecmp(r->sites[i].inst_name, inst_name) == 0) return &r->sites[i];
  return nullptr;
}

mal_cfg *mal_cfg_sys_find_host_port(const char *host, udint2 port) {
  if (host == nullptr) return nullptr;
  mal_cfg_sys_t *r = &mal_cfg_sys;
  for (udint2 i = 0; i < r->n_site; i++)
    if (r->sites[i].port == port && strcasecmp(r->sites[i].host, host) == 0) return &r->sites[i];
  return nullptr;
}

mal_cfg *mal_cfg_sys_find_inst_host_port(const char *inst_host, udint2 port) {
  // An empty host with port 0 is refused because it would match the first site that has neither
  // configured.
  if (inst_host == nullptr || (inst_host[0] == '\0' && port == 0)) return nullptr;
  mal_cfg_sys_t *r = &mal_cfg_sys;
  for (udint2 i = 0; i < r->n_site; i++)
    if (r->sites[i].inst_port == port && strcasecmp(r->sites[i].inst_host, inst_host) == 0)
      return &r->sites[i];
  return nullptr;
}

mal_cfg *mal_cfg_get_by_seqno(udint2 seqno) {
  // The lock covers the lookup and not the use of the returned pointer. A caller that needs the
  // site to stay unchanged must keep the table from being reloaded meanwhile.
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = seqno < mal_cfg_sys.n_site ? &mal_cfg_sys.sites[seqno] : nullptr;
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return s;
}

sdint4 mal_cfg_get_info_by_seqno(udint2 seqno, udint2 *port, char *host, char *inst_host,
                                 udint2 *link_magic) {
  *port = 0;
  // The outputs are cleared first, and the result is 0 in every case. An unknown seqno or a site
  // without host or port therefore shows only as port 0, which the caller has to test.
  host[0] = '\0';
  inst_host[0] = '\0';
  *link_magic = 0;
  os_mutex2_enter(&mal_cfg_sys.mutex);
  if (seqno < mal_cfg_sys.n_site) {
    const mal_cfg *s = &mal_cfg_sys.sites[seqno];
    if (s->port != 0 && s->host[0] != '\0') {
      *port = s->port;
      strcpy(host, s->host);
      strcpy(inst_host, s->inst_host);
      *link_magic = s->link_magic;
    }
  }
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return 0;
}

mal_cfg *mal_cfg_get_by_inst_name(const char *inst_name) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = mal_cfg_sys_find_inst(&mal_cfg_sys, inst_name);
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return s;
}

sdint4 mal_cfg_get_seqno_by_inst_name(const char *inst_name) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = mal_cfg_sys_find_inst(&mal_cfg_sys, inst_name);
  // The number is read while the lock is still held; -1 means that no site matched.
  sdint4 n = s == nullptr ? -1 : s->seqno;
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return n;
}

const char *mal_cfg_get_inst_name_by_site(udint2 seqno) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  // The result points to the name inside the table, so the caller must not free it.
  const char *n = seqno < mal_cfg_sys.n_site ? mal_cfg_sys.sites[seqno].inst_name : nullptr;
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return n;
}

mal_cfg *mal_cfg_get_by_host_name(const char *host, udint2 port) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = mal_cfg_sys_find_host_port(host, port);
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return s;
}

sdint4 mal_cfg_get_seqno_by_mal_info(const char *host, udint2 port) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = mal_cfg_sys_find_host_port(host, port);
  sdint4 n = s == nullptr ? -1 : s->seqno;
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return n;
}

sdint4 mal_cfg_get_seqno_by_inst_info(const char *inst_host, udint2 inst_port) {
  os_mutex2_enter(&mal_cfg_sys.mutex);
  mal_cfg *s = mal_cfg_sys_find_inst_host_port(inst_host, inst_port);
  sdint4 n = s == nullptr ? -1 : s->seqno;
  os_mutex2_exit(&mal_cfg_sys.mutex);
  return n;
}

mal_cfg *mal_cfg_get_self(void) { return mal_cfg_sys.self; }
sdint4 mal_cfg_get_self_seqno(void) {
  return mal_cfg_sys.self == nullptr ? -1 : mal_cfg_sys.self->seqno;
}
const char *mal_cfg_get_self_inst_name(void) {
  return mal_cfg_sys.self == nullptr ? nullptr : mal_cfg_sys.self->inst_name;
}

sdint4 mal_cfg_is_self(const mal_cfg *site) {
  const char *name = ini_instance_name();
  // A process without an instance name takes the site whose instance name is "monitor" as its own,
  // in any case of letters.
  if (name == nullptr || name[0] == '\0') name = "monitor";
  return strcasecmp(site->inst_name, name) == 0;
}

udint2 mal_cfg_get_n_site(void) { return mal_cfg_sys.n_site; }

sdint4 mal_cfg_get_site_arr(sdint4 mode, sdint4 with_self, udint2 capacity, udint2 *count,
                            udint2 *arr) {
  mal_cfg_sys_t *r = &mal_cfg_sys;
  // The capacity must cover all sites, even when the filters would pick fewer: with 3 sites, room
  // for 2 is refused although only 1 might qualify. On this return neither count nor the array is
  // written.
  if (capacity < r->n_site) return MAL_EC_ARRAY_SMALL;
  udint2 n = 0;
  for (udint2 i = 0; i < r->n_site; i++) {
    const mal_cfg *s = &r->sites[i];
    if (!with_self && s == r->self) continue;
    // Mode 1 leaves out sites that have no mail address; other modes keep them.
    if (mode == 1 && (s->port == 0 || s->host[0] == '\0')) continue;
    arr[n++] = s->seqno;
  }
  *count = n;
  return 0;
}

sdint4 mal_cfg_on_one_site(udint2 a, udint2 b) {
  // Each lookup takes and releases the mutex by itself. The hosts are then compared exactly, so a
  // difference in case makes them different, unlike in the port check of validation.
  mal_cfg *x = mal_cfg_get_by_seqno(a);
  mal_cfg *y = mal_cfg_get_by_seqno(b);
  return x != nullptr && y != nullptr && strcmp(x->host, y->host) == 0;
}

sdint4 mal_cfg_find_pos_by_site(udint2 n, const udint2 *arr, udint2 seqno) {
  for (udint2 i = 0; i < n; i++)
    if (arr[i] == seqno) return i;
  return -1;
}

sdint4 mal_cfg_cmp(const mal_cfg *a, const mal_cfg *b) {
  // The result is 1 for equal sites, the reverse of strcmp. Texts are compared with case, and
  // seqno counts too, so the same settings at another position are not equal.
  return strcmp(a->name, b->name) == 0 && strcmp(a->host, b->host) == 0 && a->port == b->port &&
         strcmp(a->inst_name, b->inst_name) == 0 && strcmp(a->inst_host, b->inst_host) == 0 &&
         a->inst_port == b->inst_port && a->inst_dw_port == b->inst_dw_port &&
         a->dw_port == b->dw_port && a->seqno == b->seqno && a->link_magic == b->link_magic;
}

udint2 mal_cfg_inst_dw_port_get(void) {
  // After a successful validation that required the own site, this also reflects dw_port of kx.ini
  // when the site gave no port itself. 0 means no own site or no port.
  return mal_cfg_sys.self == nullptr ? 0 : mal_cfg_sys.self->inst_dw_port;
}

// ---- global settings ----------------------------------------------------------

sdint4 mal_cfg_get_check_interval(void) { return mal_cfg_sys.check_interval; }
// The single getters and setters take no lock; mal_cfg_sys_info_get is the way to read several
// settings that belong together.
sdint4 mal_cfg_get_conn_fail_interval(void) { return mal_cfg_sys.conn_fail_interval; }
sdint4 mal_cfg_get_login_timeout(void) { return mal_cfg_sys.login_timeout; }
sdint4 mal_cfg_get_uthr_flag(void) { return mal_cfg_sys.uthr_flag; }
sdint4 mal_cfg_get_combin_buf_size(void) { return mal_cfg_sys.combin_buf_size; }
sdint4 mal_cfg_get_send_threshold(void) { return mal_cfg_sys.send_threshold; }
sdint4 mal_cfg_get_check_timeout(void) { return mal_cfg_sys.check_timeout; }
// The buffer must be at least as large as the record's field, as the copy has no limit.
void mal_cfg_get_check_ip(char *buf) { strcpy(buf, mal_cfg_sys.check_ip); }
sdint4 mal_cfg_get_sys_buf_size(void) { return mal_cfg_sys.sys_buf_size; }
sdint4 mal_cfg_get_buf_size(void) { return mal_cfg_sys.buf_size; }
sdint4 mal_cfg_get_vpool_size(void) { return mal_cfg_sys.vpool_size; }
udbyte mal_cfg_get_compress_level(void) { return mal_cfg_sys.compress_level; }
// Points into the record and is empty when no path was configured or validation could not create
// the directory.
const char *mal_cfg_get_tmp_path(void) { return mal_cfg_sys.temp_path; }
sdint4 mal_cfg_get_leak_check(void) { return mal_cfg_sys.leak_check; }
void mal_cfg_set_leak_check(sdint4 v) { mal_cfg_sys.leak_check = v; }
udbyte mal_cfg_get_message_check(void) { return mal_cfg_sys.message_check; }
sdint4 mal_cfg_get_mal_msg_encrypt(void) { return mal_cfg_sys.msg_encrypt; }
sdint4 mal_cfg_use_rdma(void) { return mal_cfg_sys.use_rdma; }
// Changes the flag alone. The combined buffer size is zeroed only when the setting arrives as a
// key of the file.
void mal_cfg_set_rdma_flag(sdint4 v) { mal_cfg_sys.use_rdma = v; }
sdint4 mal_cfg_rdma_n_tsk(void) { return mal_cfg_sys.rdma_n_tsk; }
void mal_cfg_set_rdma_n_tsk(sdint4 v) { mal_cfg_sys.rdma_n_tsk = v; }
sdint4 mal_cfg_get_print_flag(void) { return mal_cfg_sys.print_flag; }
void mal_cfg_set_print_flag(sdint4 v) { mal_cfg_sys.print_flag = v; }
sdint4 mal_cfg_sys_get_magic_flag(void) { return mal_cfg_sys.magic_flag; }

}  // extern "C"
