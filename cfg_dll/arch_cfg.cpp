// kxarch.ini: the process record, the reader's hooks, the lookups, counts,
// lists and made-up names.
#include "cfg_dll/arch_cfg.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/arch_edit.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "pub/utl_path.h"

extern "C" {
// The one process record. Its mutex guards the list of archive records and the option values
// beside it, while raft_cnt, RAFT_VOTE_INTERVAL, raft_learner and inited are also touched with
// atomics so that they can be read without it. Several lookups and counts below walk the list
// without locking, so their callers must hold the mutex themselves whenever another thread may add
// or remove records.
arch_cfg_sys_t arch_cfg_sys;
}

namespace {

arch_cfg_sys_t &S = arch_cfg_sys;
// Tells a first set-up, where there is no mutex to free, from a repeated one, and keeps a teardown
// from freeing the same mutex twice.
bool g_mutex_live = false;  // S.mutex created and not yet freed

// Key rows of the shared key table.
enum {
  // These numbers are compared with what ini_get_other_ini_array_index returns, so they must move
  // together with the rows of that table.
  ROW_ARCH_TYPE = 26,
  ROW_ARCH_DEST = 27,
  ROW_ARCH_TIMER_NAME = 28,
  ROW_ARCH_FILE_SIZE = 29,
  ROW_ARCH_SPACE_LIMIT = 30,
  ROW_ARCH_HANG_FLAG = 31,
  ROW_ARCH_WAIT_APPLY = 32,
  ROW_ARCH_RESERVE_TIME = 33,
  ROW_ARCH_INCOMING_PATH = 34,
  ROW_ARCH_FLUSH_BUF_SIZE = 35,
  ROW_XMAL_HB_INTERVAL = 36,
  ROW_RAFT_HB_INTERVAL = 37,
  ROW_RAFT_VOTE_INTERVAL = 38,
  ROW_ARCH_DEST_IP = 39,
  ROW_ARCH_DEST_PORT = 40,
  ROW_XMAL_IP = 41,
  ROW_XMAL_PORT = 42,
  ROW_ARCH_LOCAL_SHARE = 43,
  ROW_ARCH_LOCAL_SHARE_CHECK = 44,
  ROW_ARCH_SEND_DELAY = 45,
  ROW_RAFT_SELF_ID = 46,
  ROW_ARCH_DEST_ID = 47,
  ROW_RAFT_LEARNER = 48,
  ROW_WAIT_APPLY = 49,
  ROW_ARCH_RECOVER_TIME = 50,
  ROW_RAFT_PKG_INTERVAL = 51,
  ROW_SELF_CENTER_ID = 52,
  ROW_ARCH_CENTER_ID = 53,
  ROW_ARCH_FAILOVER = 54,
  ROW_ARCH_SUBSCRIBE_MODE = 55,
  ROW_ARCH_THRESHOLD = 56,
  ROW_ARCH_RECV_PATH = 57,
  ROW_ARCH_STANDBY_APPLY = 58,
  ROW_ARCH_SEND_POLICY = 59,
  ROW_SELF_DISTRICT_ID = 60,
  ROW_ARCH_DISTRICT_ID = 61,
  ROW_SELF_CENTER_COMMIT = 62,
  ROW_ARCH_CENTER_COMMIT = 63,
  ROW_SELF_VOTE_PRIORITY = 64,
  ROW_ARCH_VOTE_PRIORITY = 65,
  ROW_ARCH_ASM_MIRROR = 284,
  ROW_ARCH_ASM_STRIPING = 285,
};

// The key table is shared with other ini files, so a key can be known there and still not belong
// here. Rows 26 to 65 and the two ASM rows are accepted; row 66, for example, is refused.
bool is_arch_row(sdint4 row) {
  return (row >= ROW_ARCH_TYPE && row <= ROW_ARCH_VOTE_PRIORITY) || row == ROW_ARCH_ASM_MIRROR ||
         row == ROW_ARCH_ASM_STRIPING;
}

// The 19 keys that may stand outside a section.
const char *const kGlobalKeys[] = {
    "ARCH_WAIT_APPLY",        "ARCH_RESERVE_TIME", "XMAL_HB_INTERVAL",  "RAFT_HB_INTERVAL",
    "RAFT_VOTE_INTERVAL",     "XMAL_IP",           "XMAL_PORT",         "ARCH_LOCAL_SHARE",
    "ARCH_LOCAL_SHARE_CHECK", "RAFT_SELF_ID",      "RAFT_LEARNER",      "RAFT_PKG_INTERVAL",
    "SELF_CENTER_ID",         "ARCH_SEND_POLICY",  "SELF_DISTRICT_ID",  "SELF_CENTER_COMMIT",
    "SELF_VOTE_PRIORITY",     "ARCH_ASM_MIRROR",   "ARCH_ASM_STRIPING",
};

// A key accepted here may arrive with no archive record. The cases of add_value_locked for these
// keys therefore write to cfg or S and must not touch dest; a key added to this list needs a case
// that keeps to that.
bool is_global_key(const char *key) {
  for (const char *g : kGlobalKeys)
    if (strcasecmp(g, key) == 0) return true;
  return false;
}

// Both texts of an archive type, found by using the type code as the index into kTypes.
struct type_row {
  const char *name;
  const char *prefix;  // of made-up names; null: none
};

// The order must follow the ARCH_TYPE_ codes, because lookups by name return the index and lookups
// by code use it directly. A null prefix makes arch_cfg_get_name leave its output alone for that
// type.
const type_row kTypes[ARCH_TYPE_MAX + 1] = {
    {"NONE", nullptr},
    {"LOCAL", "ARCHIVE_LOCAL"},
    {"REALTIME", "ARCHIVE_REALTIME"},
    {"SYNC", "ARCHIVE_SYNC"},
    {"ASYNC", "ARCHIVE_ASYNC"},
    {"TIMELY", "ARCH_TIMELY"},
    {"REMOTE", "ARCH_REMOTE"},
    {"RAFT", nullptr},
    {"LEARNER", nullptr},
    {"SUBSCRIBE", "ARCHIVE_SUBSCRIBE"},
};

// Copies at most max characters of src into dst (max + 1 bytes).
void copy_text(char *dst, const char *src, size_t max) { arch_copy_text(dst, max + 1, src); }

void upper(char *s) {
  // The cast matters: toupper is undefined for negative values, which a plain char holds for bytes
  // above 127 where char is signed.
  for (; *s != '\0'; s++) *s = (char)toupper((unsigned char)*s);
}

// Adds at the tail, so the list keeps the order in which the records were created; searches that
// return the first match depend on that order. Takes no lock.
void link_append(arch_cfg_sys_t *cfg, arch_cfg *d) {
  d->prev = cfg->dest_last;
  d->next = nullptr;
  if (cfg->dest_last != nullptr)
    cfg->dest_last->next = d;
  else
    cfg->dest_first = d;
  cfg->dest_last = d;
  cfg->dest_count++;
}

// Unlinks without freeing; the record belongs to the caller afterwards. The record must be on this
// very list, since a missing neighbour is taken to mean that it is the first or the last one and
// the list ends are rewritten.
void link_remove(arch_cfg_sys_t *cfg, arch_cfg *d) {
  if (d->prev != nullptr)
    d->prev->next = d->next;
  else
    cfg->dest_first = d->next;
  if (d->next != nullptr)
    d->next->prev = d->prev;
  else
    cfg->dest_last = d->prev;
  d->prev = d->next = nullptr;
  cfg->dest_count--;
}

// Empties the list from its head and takes no lock. It does not touch raft_cnt, so callers that
// keep the process record in use must clear that counter themselves.
void free_all(arch_cfg_sys_t *cfg) {
  while (cfg->dest_first != nullptr) {
    arch_cfg *d = cfg->dest_first;
    link_remove(cfg, d);
    arch_cfg_destroy(d);
    free(d);
  }
}

// Decides whether a name means this record, and the field compared depends on the type: the
// destination for LOCAL, RAFT and LEARNER, timer_name for REMOTE because ARCH_DEST is stored
// there, and any one of the instance names for the four types that may list several. SUBSCRIBE
// records match no name.
bool designates(const arch_cfg *d, const char *name) {
  switch (d->arch_type) {
    case ARCH_TYPE_LOCAL:
    case ARCH_TYPE_RAFT:
    case ARCH_TYPE_LEARNER:
      return strcasecmp(d->arch_dest, name) == 0;
    case ARCH_TYPE_REMOTE:
      return strcasecmp(d->timer_name, name) == 0;
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_SYNC:
    case ARCH_TYPE_ASYNC:
    case ARCH_TYPE_TIMELY:
      for (udint4 i = 0; i < d->n_inst && i < ARCH_N_INST_MAX; i++)
        if (strcasecmp(d->inst_names[i], name) == 0) return true;
      return false;
    default:
      return false;
  }
}

// The integer of a key line: the row's bounds, 0 also for three keys.
sdint4 read_integer(const other_ini_info *row, sdint4 row_no, const char *key, const char *value,
                    udint4 *out) {
  char buf[ARCH_VALUE_LONG_MAX + 1];
  copy_text(buf, value, ARCH_VALUE_LONG_MAX);
  if (ini_is_integer(buf) == 0) return ARCH_EC_INVALID_VALUE;
  // Base 0 lets the prefix choose the base: 0x10 gives 16, and a leading zero means octal, so 010
  // gives 8, as far as ini_is_integer lets such text through.
  const udint4 v = (udint4)strtoul(buf, nullptr, 0);
  const bool zero_ok = row_no == ROW_ARCH_SPACE_LIMIT || row_no == ROW_XMAL_HB_INTERVAL ||
                       row_no == ROW_RAFT_VOTE_INTERVAL;
  // The exemption covers exactly the value 0. With a row minimum of 10, say, 0 passes for the
  // three keys and 5 is still refused.
  if (!(zero_ok && v == 0) && (v < row->min || v > row->max)) {
    arch_cfg_report("arch_cfg %s value %s is invalid\n", key, value);
    return ARCH_EC_INVALID_VALUE;
  }
  *out = v;
  return 0;
}

sdint4 before_type(const char *key, const char *value) {
  // Without a type an ARCH_DEST may still be a connect string: no password
  // goes to the console or the log.
  char shown[ARCH_VALUE_LONG_MAX + 16];
  // The at sign is what marks a possible connect string; a value without one is shown as it is.
  if (strchr(value, '@') != nullptr)
    arch_cfg_mask_connect_str(value, shown, sizeof shown);
  else
    copy_text(shown, value, ARCH_VALUE_LONG_MAX);
  arch_cfg_report("%s %s can not config before ARCH_TYPE\n", key, shown);
  return ARCH_EC_INVALID_PARA;
}

// A key line on a record whose lock the caller holds.
sdint4 add_value_locked(void *ctx, arch_cfg_sys_t *cfg, arch_cfg *dest, const char *key,
                        const char *value) {
  const sdint4 row_no = ini_get_other_ini_array_index(key);
  if (row_no < 0 || !is_arch_row(row_no)) return ARCH_EC_INVALID_PARA;
  const other_ini_info *row = ini_get_other_ini_info_by_index(row_no);
  udint4 v = 0;
  // Done before the switch, so the numeric cases below can store v without further checks of the
  // row's bounds; v stays 0 for string rows.
  if (row->is_string == 0) {
    sdint4 rc = read_integer(row, row_no, key, value, &v);
    if (rc < 0) return rc;
  }
  const size_t len = strlen(value);
  switch (row_no) {
    case ROW_ARCH_TYPE: {
      dest->arch_type = arch_cfg_get_arch_type_by_name(value);
      // The text NONE ends here as well as an unknown word, so a record cannot be given that type
      // explicitly.
      if (dest->arch_type == ARCH_TYPE_NONE) return ARCH_EC_INVALID_PARA;
      // The counter goes up as the line is read, not when the file is complete; that is how the
      // set-up code can tell right after reading that RAFT was configured.
      if (dest->arch_type == ARCH_TYPE_RAFT)
        __atomic_add_fetch(&cfg->raft_cnt, 1, __ATOMIC_SEQ_CST);
      return 0;
    }
    case ROW_ARCH_DEST: {
      char buf[ARCH_VALUE_LONG_MAX + 1];
      copy_text(buf, value, ARCH_VALUE_LONG_MAX);
      switch (dest->arch_type) {
        case ARCH_TYPE_NONE:
          return before_type("ARCH_DEST", value);
        case ARCH_TYPE_LOCAL: {
          sdint4 rc = arch_cfg_check_dest_validate(cfg, buf, ARCH_TYPE_LOCAL);
          if (rc < 0) return rc;
          cut_path_end_dir(buf);
          copy_text(dest->arch_dest, buf, ARCH_DEST_MAX);
          return 0;
        }
        // For REMOTE the destination is an instance name, and it is kept in timer_name. arch_dest
        // stays free for the local directory that ARCH_INCOMING_PATH supplies, and the lookups and
        // lists below rely on this split.
        case ARCH_TYPE_REMOTE: {
          sdint4 rc = arch_cfg_check_dest_validate(cfg, buf, ARCH_TYPE_REMOTE);
          if (rc < 0) return rc;
          upper(buf);
          copy_text(dest->timer_name, buf, ARCH_DEST_MAX);
          return 0;
        }
        case ARCH_TYPE_SUBSCRIBE: {
          // Blanks are trimmed at both ends before the check, so the text that is checked is also
          // the text that is stored.
          char *b = buf;
          while (*b == ' ' || *b == '\t') b++;
          size_t n = strlen(b);
          while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t')) b[--n] = '\0';
          sdint4 rc = arch_cfg_check_subscb_dest(ctx, b);
          if (rc < 0) return rc;
          copy_text(dest->arch_dest, b, ARCH_DEST_MAX);
          return 0;
        }
        // The remaining types name instances, one or several parted by slashes.
        default:
          return arch_cfg_inst_dests_validate(cfg, dest, buf);
      }
    }
    case ROW_ARCH_TIMER_NAME:
      if (dest->arch_type == ARCH_TYPE_NONE) return before_type("ARCH_TIMER_NAME", value);
      // An ASYNC archive depends on a timer, so an empty name is refused for it; the other types
      // may leave the name empty.
      if (dest->arch_type == ARCH_TYPE_ASYNC && len == 0) return ARCH_EC_NO_TIMER;
      copy_text(dest->timer_name, value, ARCH_DEST_MAX);
      return 0;
    case ROW_ARCH_INCOMING_PATH: {
      if (dest->arch_type == ARCH_TYPE_NONE) return before_type("ARCH_INCOMING_PATH", value);
      // The value is checked as it was written; the cut of a directory separator at the end is
      // made afterwards on a copy, because value is const.
      sdint4 rc = arch_cfg_check_dest_validate(cfg, value, dest->arch_type);
      if (rc < 0) return rc;
      char buf[ARCH_VALUE_LONG_MAX + 1];
      copy_text(buf, value, ARCH_VALUE_LONG_MAX);
      cut_path_end_dir(buf);
      copy_text(dest->arch_dest, buf, ARCH_DEST_MAX);
      return 0;
    }
    case ROW_ARCH_DEST_IP:
      if (len > ARCH_IP_MAX) {
        aq_fprintf_inner(stderr, "ARCH_DEST_IP value is too long, must be smaller than %d!\n",
                         ARCH_IP_MAX);
        return ARCH_EC_INVALID_VALUE;
      }
      copy_text(dest->dest_ip, value, ARCH_IP_MAX);
      return 0;
    case ROW_XMAL_IP:
      if (len > ARCH_IP_MAX) {
        aq_fprintf_inner(stderr, "XMAL_IP value is too long, must be smaller than %d!\n",
                         ARCH_IP_MAX);
        return ARCH_EC_INVALID_VALUE;
      }
      copy_text(S.XMAL_IP, value, ARCH_IP_MAX);
      return 0;
    case ROW_ARCH_RECV_PATH:
      if (len > ARCH_RECV_PATH_MAX) {
        aq_fprintf_inner(stderr, "ARCH_RECV_PATH is too long!\n");
        return ARCH_EC_INVALID_VALUE;
      }
      copy_text(dest->recv_path, value, ARCH_RECV_PATH_MAX);
      return 0;
    case ROW_ARCH_ASM_STRIPING:
      // 8 and 16 are named by the message but are no striping this
      // storage server makes.
      if (v != 0 && v != 32 && v != 64 && v != 128 && v != 256) {
        aq_fprintf_inner(stderr,
                         "ARCH_ASM_STRIPING value is invalid(must be 0/8/16/32/64/128/256\n");
        return ARCH_EC_INVALID_VALUE;
      }
      cfg->ARCH_ASM_STRIPING = (udint2)v;
      return 0;
    case ROW_ARCH_ASM_MIRROR:
      cfg->ARCH_ASM_MIRROR = (udbyte)v;
      return 0;
    case ROW_ARCH_WAIT_APPLY:
      cfg->ARCH_WAIT_APPLY = v;
      return 0;
    case ROW_ARCH_RESERVE_TIME:
      cfg->ARCH_RESERVE_TIME = (sdint4)v;
      return 0;
    // The value read: an explicit 0 keeps sharing off.
    case ROW_ARCH_LOCAL_SHARE:
      cfg->ARCH_LOCAL_SHARE = (sdint4)v;
      return 0;
    case ROW_ARCH_LOCAL_SHARE_CHECK:
      cfg->ARCH_LOCAL_SHARE_CHECK = (sdint4)v;
      return 0;
    case ROW_XMAL_HB_INTERVAL:
      S.XMAL_HB_INTERVAL = (sdint4)v;
      return 0;
    case ROW_RAFT_HB_INTERVAL:
      S.RAFT_HB_INTERVAL = v;
      return 0;
    case ROW_RAFT_VOTE_INTERVAL:
      __atomic_store_n(&S.RAFT_VOTE_INTERVAL, (sdint4)v, __ATOMIC_SEQ_CST);
      return 0;
    case ROW_XMAL_PORT:
      S.XMAL_PORT = (udint2)v;
      return 0;
    case ROW_RAFT_SELF_ID:
      S.RAFT_SELF_ID = v;
      return 0;
    case ROW_RAFT_LEARNER:
      __atomic_store_n(&S.raft_learner, v, __ATOMIC_SEQ_CST);
      return 0;
    case ROW_RAFT_PKG_INTERVAL:
      S.RAFT_PKG_INTERVAL = v;
      return 0;
    case ROW_SELF_CENTER_ID:
      S.SELF_CENTER_ID = (udint2)v;
      return 0;
    case ROW_ARCH_SEND_POLICY:
      S.ARCH_SEND_POLICY = v;
      return 0;
    case ROW_SELF_DISTRICT_ID:
      S.SELF_DISTRICT_ID = (sdint4)v;
      return 0;
    case ROW_SELF_CENTER_COMMIT:
      S.SELF_CENTER_COMMIT = (sdint4)v;
      return 0;
    case ROW_SELF_VOTE_PRIORITY:
      S.SELF_VOTE_PRIORITY = (sdint4)v;
      return 0;
    case ROW_ARCH_FILE_SIZE:
      dest->file_size = v;
      return 0;
    case ROW_ARCH_SPACE_LIMIT:
      dest->space_limit = v;
      return 0;
    case ROW_ARCH_HANG_FLAG:
      dest->hang_flag = (udint2)v;
      return 0;
    case ROW_ARCH_FLUSH_BUF_SIZE:
      dest->flush_buf_size = v;
      return 0;
    case ROW_ARCH_DEST_PORT:
      dest->dest_port = (udint2)v;
      return 0;
    case ROW_ARCH_SEND_DELAY:
      dest->send_delay = v;
      return 0;
    case ROW_ARCH_DEST_ID:
      dest->dest_id = (udint2)v;
      return 0;
    case ROW_WAIT_APPLY:
      dest->dest_wait_apply = v;
      return 0;
    case ROW_ARCH_RECOVER_TIME:
      // The configured time and the current one start out equal.
      dest->recover_time = v;
      dest->recover_time_cur = v;
      return 0;
    case ROW_ARCH_CENTER_ID:
      dest->center_id = (udint2)v;
      return 0;
    case ROW_ARCH_FAILOVER:
      __atomic_store_n(&dest->failover, v, __ATOMIC_SEQ_CST);
      return 0;
    case ROW_ARCH_SUBSCRIBE_MODE:
      dest->subscribe_mode = v;
      return 0;
    case ROW_ARCH_THRESHOLD:
      dest->threshold = v;
      return 0;
    case ROW_ARCH_STANDBY_APPLY:
      dest->standby_apply = v;
      return 0;
    case ROW_ARCH_DISTRICT_ID:
      dest->district_id = (sdint4)v;
      return 0;
    case ROW_ARCH_CENTER_COMMIT:
      dest->center_commit = (sdint4)v;
      return 0;
    case ROW_ARCH_VOTE_PRIORITY:
      dest->vote_priority = (sdint4)v;
      return 0;
    default:
      return ARCH_EC_INVALID_PARA;
  }
}

sdint4 fam_create(rt_env *, void *record, const char *name, void **h1, void **, const char *) {
  // Seeded from h1 because arch_cfg_create leaves its output alone when it refuses the name or has
  // no memory, while the value is written back to h1 on every path.
  arch_cfg *d = (arch_cfg *)*h1;
  sdint4 rc = arch_cfg_create((arch_cfg_sys_t *)record, name, &d);
  *h1 = d;
  return rc;
}

sdint4 fam_add_value(rt_env *env, void *record, void *h1, void *, const char *key,
                     const char *value, const char *) {
  return arch_cfg_add_value(env, (arch_cfg_sys_t *)record, (arch_cfg *)h1, key, value);
}

// The two hooks through which the ini reader builds records: one opens a section, the other
// delivers a key line.
const ini_other_family kFamily = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

// The default file, created empty (0600: SUBSCRIBE strings may hold a
// password) when missing. Opened without waiting, so a FIFO is left for
// the reader to refuse.
sdint4 default_path(void *ctx, std::string *out) {
  const char *dir = ini_get_str_value(ctx, INI_CONFIG_PATH);
  *out = (dir == nullptr || dir[0] == '\0') ? std::string(ARCH_INI_FILE_NAME)
                                            : std::string(dir) + "/" + ARCH_INI_FILE_NAME;
  int fd = open(out->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // O_EXCL means that an existing file is not opened for writing here. A file that exists but
  // cannot be read fails both opens and gives ARCH_EC_CANNOT_ACCESS.
  if (fd < 0) fd = open(out->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ARCH_EC_CANNOT_ACCESS;
  close(fd);
  return 0;
}

}  // namespace

extern "C" {

// The console gets the whole message, the log a trimmed one: cut 1 drops a final newline, cut 2
// also a full stop before it. With cut 2, "Done.\n" is logged as "Done". Text beyond 1023 bytes is
// lost in both. The caller owns ap and ends it.
void arch_cfg_vreport(sdint4 cut, const char *fmt, va_list ap) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, ap);
  aq_fprintf_inner(stderr, "%s", buf);
  size_t n = strlen(buf);
  if (cut > 0 && n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
  if (cut > 1 && n > 0 && buf[n - 1] == '.') buf[--n] = '\0';
  elog_report_ex(ELOG_ERROR, "%s", buf);
}

void arch_cfg_report(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  arch_cfg_vreport(0, fmt, ap);
  va_end(ap);
}

// ---- set-up, reading, teardown -------------------------------------------

void arch_cfg_sys_init_env(void) {
  // A second set-up (a fresh re-read) lets go of what the first one held.
  free_all(&S);
  if (g_mutex_live) os_mutex2_free(&S.mutex);
  memset(&S, 0, sizeof S);
  os_mutex2_create(&S.mutex);
  g_mutex_live = true;
  os_mutex2_set_level(&S.mutex, ARCH_MUTEX_LEVEL);
  // Options where 0 could be a real setting start from a not-set mark instead, so that a value
  // read from the file can be told from a missing one. The rest keep the 0 of the memset.
  S.ARCH_WAIT_APPLY = ARCH_NOT_SET_U8;
  S.XMAL_HB_INTERVAL = ARCH_NOT_SET_I32;
  S.RAFT_VOTE_INTERVAL = ARCH_NOT_SET_I32;
  S.RAFT_SELF_ID = ARCH_NOT_SET_U16;
  S.SELF_CENTER_ID = ARCH_NOT_SET_U16;
  S.ARCH_RESERVE_TIME = ARCH_NOT_SET_I32;
  S.ARCH_LOCAL_SHARE = ARCH_NOT_SET_U8;
  S.ARCH_LOCAL_SHARE_CHECK = ARCH_NOT_SET_U8;
  S.ARCH_ASM_MIRROR = ARCH_NOT_SET_U8;
  S.ARCH_ASM_STRIPING = ARCH_NOT_SET_U16;
  S.SELF_DISTRICT_ID = ARCH_NOT_SET_I32;
  S.SELF_VOTE_PRIORITY = ARCH_NOT_SET_I32;
  S.SELF_CENTER_COMMIT = ARCH_NOT_SET_I32;
}

sdint4 arch_cfg_sys_init(void *ctx, const char *path, sdint4 timer_check, sdint4 no_asm) {
  return arch_cfg_sys_init_with_check(ctx, path, timer_check, 1, no_asm, 1);
}

// Reads the file and then validates it. A nonzero fresh sets up the process record first; with 0
// the existing record and its mutex are used, so they must already have been set up. On failure
// fresh 1 tears everything down, while fresh 0 keeps the mutex and empties the record if
// validation was what failed.
sdint4 arch_cfg_sys_init_with_check(void *ctx, const char *path, sdint4 timer_check,
                                    sdint4 check_mode, sdint4 no_asm, sdint4 fresh) {
  if (fresh != 0) arch_cfg_sys_init_env();
  // With the feature switched off the call succeeds without reading; the record stays as set up
  // and loaded is not set.
  if (ini_get_value2(ctx, INI_ARCH_INI) == 0) return 0;
  std::string file;
  if (path != nullptr && path[0] != '\0') {
    file = path;
  } else {
    sdint4 rc = default_path(ctx, &file);
    if (rc < 0) {
      if (fresh == 1) arch_cfg_sys_destroy();
      return rc;
    }
  }
  ini_other_family_set(INI_OTHER_ARCH, &kFamily);
  sdint4 rc =
      ini_read_other_info_for_posix_low((rt_env *)ctx, file.c_str(), INI_OTHER_ARCH, nullptr);
  if (rc < 0) {
    if (fresh == 1) arch_cfg_sys_destroy();
    return rc;
  }
  // A read into a live record may not bring in RAFT. What it added is taken out again, and the
  // caller learns of it through ARCH_EC_IN_RAFT. The test looks at the low 16 bits of the counter.
  if (fresh == 0 && (arch_cfg_get_raft_cnt() & 0xFFFF) != 0) {
    arch_delete_raft_info();
    return ARCH_EC_IN_RAFT;
  }
  S.loaded = 1;
  // check_mode 0 skips validation and 2 forces it. Any other value, such as the 1 passed by
  // arch_cfg_sys_init, validates only while INI_NETSVR_SHM_KEY is 0.
  if (check_mode == 0 || (ini_get_value2(ctx, INI_NETSVR_SHM_KEY) != 0 && check_mode != 2))
    return 0;
  rc = arch_cfg_sys_validate(ctx, timer_check, no_asm);
  if (rc >= 0) return rc;
  // The branch turns on who owns the set-up: a fresh start removes the mutex too, whereas a record
  // that was already in use must keep it for the other users.
  if (fresh == 1)
    arch_cfg_sys_destroy();
  else
    arch_cfg_sys_reset();
  aq_fprintf_inner(stderr, "Validate kxarch.ini error, code=%d\n", (int)rc);
  return rc;
}

// Creates an empty record with default values at the end of the list. A null cfg means the process
// record, locked here; with a cfg given the caller is expected to hold the lock. The list owns the
// new record, and out merely points to it.
sdint4 arch_cfg_create(arch_cfg_sys_t *cfg, const char *name, arch_cfg **out) {
  if (strstr(name, "STANDBY_ARCHIVE") != nullptr) {
    aq_fprintf_inner(stderr, "Invalid archive name, cannot include 'STANDBY_ARCHIVE'!\n");
    return ARCH_EC_INVALID_VALUE;
  }
  const bool own = cfg == nullptr;
  if (own) {
    cfg = &S;
    os_mutex2_enter(&S.mutex);
  }
  sdint4 rc = 0;
  for (arch_cfg *d = cfg->dest_first; d != nullptr; d = d->next) {
    // Names are unique without regard to case, so ARCH1 and arch1 collide.
    if (strcasecmp(d->name, name) == 0) {
      *out = nullptr;
      rc = ARCH_EC_DUPLICATE_OPTION;
      break;
    }
  }
  if (rc == 0) {
    // Records come from calloc, so the places that remove them release them with free, not with
    // mem_free.
    arch_cfg *d = (arch_cfg *)calloc(1, sizeof(arch_cfg));
    if (d == nullptr) {
      rc = ARCH_EC_OUT_OF_MEMORY;
    } else {
      arch_init(d, name);
      link_append(cfg, d);
      *out = d;
    }
  }
  if (own) os_mutex2_exit(&S.mutex);
  return rc;
}

// The checks that need no lock come first: whether the key may stand without a record, and the
// length. Then the line goes to add_value_locked, under the mutex if cfg is null and under the
// caller's lock otherwise.
sdint4 arch_cfg_add_value(void *ctx, arch_cfg_sys_t *cfg, arch_cfg *dest, const char *key,
                          const char *value) {
  // This test is what keeps the record cases of add_value_locked from writing through a null dest.
  if (dest == nullptr && !is_global_key(key)) {
    aq_fprintf_inner(stderr, "Invalid [arch_name] or the file contains unrecognized characters!\n");
    return ARCH_EC_INVALID_INI;
  }
  // The longer limit applies to LOCAL and REMOTE, and it is the type already stored that counts: a
  // long value that comes before the ARCH_TYPE line is measured against the short limit.
  const bool long_value = dest != nullptr && (dest->arch_type == ARCH_TYPE_LOCAL ||
                                              dest->arch_type == ARCH_TYPE_REMOTE);
  if (strlen(value) > (long_value ? ARCH_VALUE_LONG_MAX : ARCH_VALUE_MAX))
    return ARCH_EC_INVALID_VALUE;
  if (cfg != nullptr) return add_value_locked(ctx, cfg, dest, key, value);
  os_mutex2_enter(&S.mutex);
  sdint4 rc = add_value_locked(ctx, &S, dest, key, value);
  os_mutex2_exit(&S.mutex);
  return rc;
}

// Overwrites the whole record, links included, so it must run before link_append. A fresh record
// has status 1, which arch_cfg_get_stat_str shows as INVALID.
void arch_init(arch_cfg *dest, const char *name) {
  memset(dest, 0, sizeof *dest);
  copy_text(dest->name, name, ARCH_NAME_MAX);
  dest->n_inst = 1;
  dest->file_size = 1024;
  dest->hang_flag = 1;
  dest->flush_buf_size = 2;
  dest->status = 1;
  // These marks mean that the file gave no value; a plain 0 would look like a configured one.
  dest->dest_id = ARCH_NOT_SET_U16;
  dest->center_id = ARCH_NOT_SET_U16;
  dest->recover_time = 60;
  dest->recover_time_cur = 60;
  dest->dest_wait_apply = ARCH_NOT_SET_U8;
  dest->failover = ARCH_NOT_SET_U8;
  dest->district_id = ARCH_NOT_SET_I32;
  dest->vote_priority = ARCH_NOT_SET_I32;
  dest->center_commit = ARCH_NOT_SET_I32;
}

sdint4 arch_cfg_destroy(arch_cfg *) { return 0; }

// For use when no other thread works with the record any more, as the mutex goes first and the
// list is emptied without it. The option values remain until the next arch_cfg_sys_init_env clears
// them.
void arch_cfg_sys_destroy(void) {
  if (g_mutex_live) os_mutex2_free(&S.mutex);
  g_mutex_live = false;
  S.loaded = 0;
  __atomic_store_n(&S.raft_cnt, 0u, __ATOMIC_SEQ_CST);
  free_all(&S);
}

// Drops the records but keeps the mutex and the option values, so the process record stays usable
// for another read.
void arch_cfg_sys_reset(void) {
  os_mutex2_enter(&S.mutex);
  __atomic_store_n(&S.raft_cnt, 0u, __ATOMIC_SEQ_CST);
  S.loaded = 0;
  free_all(&S);
  os_mutex2_exit(&S.mutex);
}

// dest must be on the process list. After the call the pointer is dead, and so is any copy of it
// that a lookup handed out earlier.
void arch_cfg_destroy_for_drs(arch_cfg *dest) {
  os_mutex2_enter(&S.mutex);
  link_remove(&S, dest);
  os_mutex2_exit(&S.mutex);
  arch_cfg_destroy(dest);
  free(dest);
}

// Removes the first record with this ep_seqno; if there is none, nothing happens.
void arch_cfg_sys_destroy_one_ep(udint2 ep) {
  os_mutex2_enter(&S.mutex);
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    if (d->ep_seqno == ep) {
      link_remove(&S, d);
      arch_cfg_destroy(d);
      free(d);
      // The loop has to stop here: d is freed, and its step would read d->next.
      break;
    }
  }
  os_mutex2_exit(&S.mutex);
}

void arch_cfg_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void arch_cfg_sys_exit(void) { os_mutex2_exit(&S.mutex); }
// Returns with the mutex held. Each call must be paired with arch_cfg_sys_release once the caller
// has finished with the record.
arch_cfg_sys_t *arch_cfg_sys_get(void) {
  os_mutex2_enter(&S.mutex);
  return &S;
}
void arch_cfg_sys_release(void) { os_mutex2_exit(&S.mutex); }
// Reports inited, which is a different field from the loaded flag that reading the file sets.
sdint4 arch_cfg_sys_get_hasinit(void) { return __atomic_load_n(&S.inited, __ATOMIC_SEQ_CST); }

// ---- RAFT information (the reader's part of it) ---------------------------

void arch_cfg_sys_delete_raft_info(void) {
  os_mutex2_enter(&S.mutex);
  __atomic_store_n(&S.raft_cnt, 0u, __ATOMIC_SEQ_CST);
  S.RAFT_HB_INTERVAL = 0;
  S.XMAL_PORT = 0;
  __atomic_store_n(&S.RAFT_VOTE_INTERVAL, 0, __ATOMIC_SEQ_CST);
  S.XMAL_HB_INTERVAL = ARCH_NOT_SET_I32;
  S.XMAL_IP[0] = '\0';
  S.RAFT_SELF_ID = ARCH_NOT_SET_U16;
  S.RAFT_PKG_INTERVAL = 0;
  S.SELF_CENTER_ID = ARCH_NOT_SET_U16;
  S.SELF_DISTRICT_ID = ARCH_NOT_SET_I32;
  S.SELF_VOTE_PRIORITY = ARCH_NOT_SET_I32;
  S.SELF_CENTER_COMMIT = ARCH_NOT_SET_I32;
  os_mutex2_exit(&S.mutex);
}

// Works in three steps: unlink the records, clear the values, and call arch_cfg_sys_write_to_file
// last so that it finds the record already without RAFT. The mutex is released after the first
// step because the second one takes it itself.
void arch_delete_raft_info(void) {
  __atomic_store_n(&S.raft_cnt, 0u, __ATOMIC_SEQ_CST);
  os_mutex2_enter(&S.mutex);
  for (arch_cfg *d = S.dest_first; d != nullptr;) {
    // Read before the record may be freed, since its links are gone afterwards.
    arch_cfg *next = d->next;
    if (d->arch_type == ARCH_TYPE_RAFT || d->arch_type == ARCH_TYPE_LEARNER) {
      link_remove(&S, d);
      arch_cfg_destroy(d);
      free(d);
    }
    d = next;
  }
  os_mutex2_exit(&S.mutex);
  arch_cfg_sys_delete_raft_info();
  arch_cfg_sys_write_to_file();
}

// ---- lookups and counts ----------------------------------------------------

udint2 arch_cfg_get_arch_type_by_name(const char *text) {
  if (text == nullptr) return ARCH_TYPE_NONE;
  // MARCH is a second spelling of REALTIME; the reverse lookup gives REALTIME for both.
  if (strcasecmp(text, "MARCH") == 0) return ARCH_TYPE_REALTIME;
  for (udint2 t = 1; t <= ARCH_TYPE_MAX; t++)
    if (strcasecmp(text, kTypes[t].name) == 0) return t;
  return ARCH_TYPE_NONE;
}

const char *arch_cfg_get_arch_name_by_type(udint2 code) {
  // Codes beyond the table show as NONE instead of reading past its end.
  return code <= ARCH_TYPE_MAX ? kTypes[code].name : kTypes[0].name;
}

// Counts by walking the list without the mutex; hold it if records may change meanwhile.
udint4 arch_cfg_get_cnt_by_type(udint2 type) {
  udint4 n = 0;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == type) n++;
  return n;
}

udint4 arch_cfg_get_local_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_LOCAL); }
udint4 arch_cfg_get_realtime_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_REALTIME); }
udint4 arch_cfg_get_sync_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_SYNC); }
udint4 arch_cfg_get_async_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_ASYNC); }
udint4 arch_cfg_get_timely_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_TIMELY); }
udint4 arch_cfg_get_remote_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_REMOTE); }
// Unlike the other counts this one reads the atomic counter and not the list, so it needs no lock.
udint4 arch_cfg_get_raft_cnt(void) { return __atomic_load_n(&S.raft_cnt, __ATOMIC_SEQ_CST); }

sdint4 arch_cfg_has_local_or_sync(void) {
  os_mutex2_enter(&S.mutex);
  sdint4 r = 0;
  for (arch_cfg *d = S.dest_first; d != nullptr && r == 0; d = d->next)
    if (d->arch_type == ARCH_TYPE_LOCAL || d->arch_type == ARCH_TYPE_SYNC) r = 1;
  os_mutex2_exit(&S.mutex);
  return r;
}

// The caller holds the lock of the list. The first match in creation order wins, and a null name
// finds nothing.
arch_cfg *arch_cfg_find_by_dest_low_without_enter(arch_cfg_sys_t *cfg, const char *name) {
  if (cfg == nullptr) cfg = &S;
  if (name == nullptr) return nullptr;
  for (arch_cfg *d = cfg->dest_first; d != nullptr; d = d->next)
    if (designates(d, name)) return d;
  return nullptr;
}

// The pointer outlives the lock: it is good only until some thread removes the record.
arch_cfg *arch_cfg_find_by_dest_low(const char *name) {
  os_mutex2_enter(&S.mutex);
  arch_cfg *d = arch_cfg_find_by_dest_low_without_enter(&S, name);
  os_mutex2_exit(&S.mutex);
  return d;
}

// Finds the record meant by a single name or by a list such as EP01/EP02. The text is tried whole
// first, because a LOCAL destination is a path with slashes of its own. Otherwise it is split, and
// every piece must lead to the same record: if EP01 and EP02 belong to two different records, the
// result is null.
arch_cfg *arch_cfg_find_by_dest(const char *text, sdint4 subscribe) {
  if (subscribe == 1) return arch_cfg_find_subscribe();
  if (text == nullptr) return nullptr;
  arch_cfg *whole = arch_cfg_find_by_dest_low(text);
  if (whole != nullptr) return whole;
  char pieces[ARCH_N_INST_MAX][ARCH_NAME_READ_MAX + 1];
  udint4 n = 0;
  const char *cur = text;
  while (cur != nullptr) {
    if (n == ARCH_N_INST_MAX) return nullptr;
    if (arch_cfg_calc_next_inst_dest(&cur, pieces[n]) < 0) return nullptr;
    n++;
  }
  // A single piece equals the whole text, which has already been looked up in vain.
  if (n < 2) return nullptr;
  arch_cfg *found = nullptr;
  for (udint4 i = 0; i < n; i++) {
    arch_cfg *d = arch_cfg_find_by_dest_low(pieces[i]);
    if (d == nullptr || (found != nullptr && d != found)) return nullptr;
    found = d;
  }
  return found;
}

arch_cfg *arch_cfg_find_subscribe_without_enter(void) {
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_SUBSCRIBE) return d;
  return nullptr;
}

arch_cfg *arch_cfg_find_subscribe(void) {
  os_mutex2_enter(&S.mutex);
  arch_cfg *d = arch_cfg_find_subscribe_without_enter();
  os_mutex2_exit(&S.mutex);
  return d;
}

arch_cfg *arch_cfg_find_remote_by_inst_name(const char *name) {
  if (name == nullptr) return nullptr;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_REMOTE && strcasecmp(d->timer_name, name) == 0) return d;
  return nullptr;
}

arch_cfg *arch_cfg_find_remote_by_mal_seqno(udint2 seqno) {
  // Before the system is marked as initialised no site number is resolved at all.
  if (arch_cfg_sys_get_hasinit() != 1) return nullptr;
  return arch_cfg_find_remote_by_inst_name(mal_cfg_get_inst_name_by_site(seqno));
}

udint4 arch_cfg_get_wait_apply(void) { return S.ARCH_WAIT_APPLY; }
udint4 arch_cfg_get_send_policy(void) { return S.ARCH_SEND_POLICY; }

void arch_cfg_get_asm_mirror_striping(udbyte *mirror, udint2 *striping) {
  if (mirror != nullptr) *mirror = S.ARCH_ASM_MIRROR;
  if (striping != nullptr) *striping = S.ARCH_ASM_STRIPING;
}

// Needs some record with standby_apply 1. Then flag 1 is enough; without it there must be an ASYNC
// record and no REALTIME or TIMELY one. For example, standby plus ASYNC gives 1, and adding a
// TIMELY record turns it to 0 unless flag is 1.
sdint4 arch_cfg_check_standby_wait(sdint4 flag) {
  os_mutex2_enter(&S.mutex);
  bool standby = false, realtime_or_timely = false, async = false;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    if (d->standby_apply == 1) standby = true;
    if (d->arch_type == ARCH_TYPE_REALTIME || d->arch_type == ARCH_TYPE_TIMELY)
      realtime_or_timely = true;
    if (d->arch_type == ARCH_TYPE_ASYNC) async = true;
  }
  os_mutex2_exit(&S.mutex);
  return standby && (flag == 1 || (!realtime_or_timely && async)) ? 1 : 0;
}

sdint4 arch_cfg_has_vlx_arch_dest(void) {
  if (arch_cfg_sys_get_hasinit() != 1) return 0;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if ((d->arch_type == ARCH_TYPE_REALTIME || d->arch_type == ARCH_TYPE_ASYNC ||
         d->arch_type == ARCH_TYPE_TIMELY) &&
        d->n_inst >= 2)
      return 1;
  return 0;
}

// The caller provides room in names for every record of the type, as count is output only. A
// record with several instances yields an empty text, since its arch_dest is blank.
void arch_cfg_get_arch_arr_by_type(udint2 type, udint2 *count,
                                   char (*names)[ARCH_NAME_READ_MAX + 1]) {
  os_mutex2_enter(&S.mutex);
  udint2 n = 0;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == type) copy_text(names[n++], d->arch_dest, ARCH_NAME_READ_MAX);
  *count = n;
  os_mutex2_exit(&S.mutex);
}

// Fills one group per record other than LOCAL and moves pos on by one each time, so a later call
// can continue behind the earlier groups. The caller provides enough groups and zeroes their
// counts, because names are added after those already there; a full group takes no more.
void arch_cfg_collect_inst_name(udint4 *pos, arch_inst_group *groups) {
  os_mutex2_enter(&S.mutex);
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL) continue;
    arch_inst_group *g = &groups[*pos];
    if (d->arch_type == ARCH_TYPE_REMOTE) {
      if (g->count < ARCH_N_INST_MAX)
        copy_text(g->names[g->count++], d->timer_name, ARCH_NAME_READ_MAX);
    } else {
      for (udint4 i = 0; i < d->n_inst && g->count < ARCH_N_INST_MAX; i++)
        copy_text(g->names[g->count++], d->inst_names[i], ARCH_NAME_READ_MAX);
    }
    (*pos)++;
  }
  os_mutex2_exit(&S.mutex);
}

// ---- lists -----------------------------------------------------------------

void arch_cfg_dest_list_free(void *mem, arch_dest_list *list) {
  while (list->first != nullptr) {
    arch_dest_item *it = list->first;
    list->first = it->next;
    mem_free(mem, it);
  }
  list->last = nullptr;
  list->count = 0;
}

// Appends a copy of the two texts. If memory runs out the whole list is freed, including items
// from earlier calls, so callers simply return the code and have nothing to clean up.
static sdint4 list_add(void *mem, arch_dest_list *list, const char *path, const char *inst) {
  arch_dest_item *it =
      (arch_dest_item *)mem_malloc_ex(mem, sizeof(arch_dest_item), __FILE__, __LINE__);
  if (it == nullptr) {
    arch_cfg_dest_list_free(mem, list);
    return ARCH_EC_OUT_OF_MEMORY;
  }
  memset(it, 0, sizeof *it);
  copy_text(it->path, path, ARCH_DEST_MAX);
  copy_text(it->inst_name, inst != nullptr ? inst : "", ARCH_NAME_READ_MAX);
  it->prev = list->last;
  if (list->last != nullptr)
    list->last->next = it;
  else
    list->first = it;
  list->last = it;
  list->count++;
  return 0;
}

sdint4 arch_cfg_get_all_remote_dest(void *mem, arch_dest_list *list) {
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    if (d->arch_type != ARCH_TYPE_REMOTE) continue;
    sdint4 rc = list_add(mem, list, d->arch_dest, d->timer_name);
    if (rc < 0) return rc;
  }
  return 0;
}

// With first_local_only 1, a list of LOCAL, LOCAL, REMOTE gives two items: the first LOCAL and the
// REMOTE. A LOCAL item carries the name of this instance, a REMOTE one its source; without
// with_inst 1 the name is left empty.
sdint4 arch_cfg_get_all_local_and_remote_dest(void *mem, arch_dest_list *list, sdint4 with_inst,
                                              sdint4 first_local_only) {
  bool local_seen = false;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    const char *inst = nullptr;
    if (d->arch_type == ARCH_TYPE_REMOTE) {
      inst = d->timer_name;
    } else if (d->arch_type == ARCH_TYPE_LOCAL) {
      if (first_local_only == 1 && local_seen) continue;
      local_seen = true;
      inst = ini_get_instance_name();
    } else {
      continue;
    }
    sdint4 rc = list_add(mem, list, d->arch_dest, with_inst == 1 ? inst : nullptr);
    if (rc < 0) return rc;
  }
  return 0;
}

// Appends one path, growing the array by 16 entries when it is full: at count 16 and capacity 16 a
// block of 32 is made and the 16 old entries are copied over. If that fails, the old array and its
// count are unchanged and still belong to the caller.
sdint4 rarch_cfg_arch_path_arr_fill(void *mem, udint4 *capacity, udint4 *count,
                                    char (**paths)[ARCH_DEST_MAX + 1], const char *path) {
  if (*count == *capacity) {
    const udint4 cap = *capacity + 16;
    auto *bigger = (char(*)[ARCH_DEST_MAX + 1])
        mem_malloc_ex(mem, (size_t)cap * (ARCH_DEST_MAX + 1), __FILE__, __LINE__);
    if (bigger == nullptr) return ARCH_EC_OUT_OF_MEMORY;
    if (*paths != nullptr) {
      memcpy(bigger, *paths, (size_t)*count * (ARCH_DEST_MAX + 1));
      mem_free(mem, *paths);
    }
    *paths = bigger;
    *capacity = cap;
  }
  copy_text((*paths)[(*count)++], path, ARCH_DEST_MAX);
  return 0;
}

// Collects the first LOCAL destination and every REMOTE one. On success the caller owns the array
// and frees it from the same pool; on an error there is nothing to free.
sdint4 rarch_cfg_arch_path_get(void *mem, udint4 *count, char (**paths)[ARCH_DEST_MAX + 1]) {
  udint4 cap = 0;
  *count = 0;
  *paths = nullptr;
  bool local_seen = false;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL) {
      if (local_seen) continue;
      local_seen = true;
    } else if (d->arch_type != ARCH_TYPE_REMOTE) {
      continue;
    }
    sdint4 rc = rarch_cfg_arch_path_arr_fill(mem, &cap, count, paths, d->arch_dest);
    if (rc < 0) {
      if (*paths != nullptr) mem_free(mem, *paths);
      *paths = nullptr;
      *count = 0;
      return rc;
    }
  }
  // No array has been allocated in this case, because the first append makes it; paths is still
  // null.
  if (*count == 0) {
    elog_report_ex(ELOG_ERROR, "rarch_cfg_arch_path_get arr_size=0");
    return ARCH_EC_NO_ARCH_LOG;
  }
  return 0;
}

// ---- names, comparison, status ---------------------------------------------

void arch_cfg_get_name(udint2 type, char *out) {
  if (type > ARCH_TYPE_MAX || kTypes[type].prefix == nullptr) return;
  const char *prefix = kTypes[type].prefix;
  const size_t plen = strlen(prefix);
  udint8 best = 0;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    // The prefix may stand anywhere in the name, so MY_ARCHIVE_LOCAL3 counts as 3 as well.
    const char *at = strstr(d->name, prefix);
    if (at == nullptr) continue;
    const char *num = at + plen;
    const size_t digits = strspn(num, "0123456789");
    // More than 18 digits is no number this search counts.
    if (digits == 0 || num[digits] != '\0' || digits > 18) continue;
    const udint8 v = strtoull(num, nullptr, 10);
    if (v > best) best = v;
  }
  snprintf(out, ARCH_NAME_MAX + 1, "%s%llu", prefix, (unsigned long long)(best + 1));
}

// Returns 1 for equal and 0 for different, the reverse of strcmp. Names are compared with regard
// to case here, although arch_cfg_create treats them without it.
sdint4 arch_cfg_cmp(const arch_cfg *a, const arch_cfg *b) {
  return strcmp(a->name, b->name) == 0 && a->arch_type == b->arch_type && a->n_inst == b->n_inst &&
                 strcmp(a->arch_dest, b->arch_dest) == 0 && a->space_limit == b->space_limit &&
                 a->file_size == b->file_size && a->hang_flag == b->hang_flag &&
                 a->flush_buf_size == b->flush_buf_size &&
                 strcmp(a->timer_name, b->timer_name) == 0 && a->ep_seqno == b->ep_seqno &&
                 a->send_delay == b->send_delay
             ? 1
             : 0;
}

void arch_cfg_set_dest(arch_cfg *dest, const char *text) {
  copy_text(dest->arch_dest, text, ARCH_DEST_MAX);
}

const char *arch_cfg_get_stat_str(udint4 status) {
  // Only the low byte holds the state: 0x101 reads as 1 and gives INVALID.
  switch (status & 0xFF) {
    case 0:
      return "VALID";
    case 1:
      return "INVALID";
    case 2:
      return "ASYNC_SEND";
    default:
      return "UNKNOWN";
  }
}

const char *arch_get_name_by_status(udint4 status) { return arch_cfg_get_stat_str(status); }

// Copies the settings out under one lock, so they belong together. Each output pointer may be
// null. If the system is not initialised, has_init becomes 0 and the other outputs are left as
// they were, so a caller has to look at has_init first.
void arch_cfg_sys_get_info(sdint4 *has_init, udint2 *dest_count, udint4 *wait_apply,
                           udint2 *changing, udbyte *self_id, char *xmal_ip, udint2 *xmal_port,
                           sdint4 *xmal_hb_interval, udint4 *raft_hb_interval,
                           sdint4 *raft_vote_interval, udint2 *raft_cnt, sdint4 *reserve_time,
                           sdint4 *local_share, sdint4 *local_share_check, udbyte *asm_mirror,
                           udint2 *asm_striping, udint4 *raft_learner, udint2 *self_center_id,
                           sdint4 *self_district_id, sdint4 *self_vote_priority,
                           sdint4 *self_center_commit) {
  os_mutex2_enter(&S.mutex);
  const sdint4 init = arch_cfg_sys_get_hasinit();
  if (has_init != nullptr) *has_init = init != 0 ? 1 : 0;
  if (init != 0) {
// The value is evaluated only if the pointer is given. It expands to a bare if, so it must not be
// placed in front of an else.
#define ARCH_PUT(p, v) \
  if ((p) != nullptr) *(p) = (v)
    ARCH_PUT(dest_count, (udint2)S.dest_count);
    ARCH_PUT(wait_apply, S.ARCH_WAIT_APPLY);
    ARCH_PUT(changing, S.arch_cfg_changing);
    ARCH_PUT(self_id, (udbyte)S.RAFT_SELF_ID);
    if (xmal_ip != nullptr) copy_text(xmal_ip, S.XMAL_IP, ARCH_IP_MAX + 1);
    ARCH_PUT(xmal_port, S.XMAL_PORT);
    ARCH_PUT(xmal_hb_interval, S.XMAL_HB_INTERVAL);
    ARCH_PUT(raft_hb_interval, S.RAFT_HB_INTERVAL);
    ARCH_PUT(raft_vote_interval, S.RAFT_VOTE_INTERVAL);
    ARCH_PUT(raft_cnt, (udint2)arch_cfg_get_raft_cnt());
    ARCH_PUT(reserve_time, S.ARCH_RESERVE_TIME);
    ARCH_PUT(local_share, S.ARCH_LOCAL_SHARE);
    ARCH_PUT(local_share_check, S.ARCH_LOCAL_SHARE_CHECK);
    ARCH_PUT(asm_mirror, S.ARCH_ASM_MIRROR);
    ARCH_PUT(asm_striping, S.ARCH_ASM_STRIPING);
    ARCH_PUT(raft_learner, S.raft_learner);
    ARCH_PUT(self_center_id, S.SELF_CENTER_ID);
    ARCH_PUT(self_district_id, S.SELF_DISTRICT_ID);
    ARCH_PUT(self_vote_priority, S.SELF_VOTE_PRIORITY);
    ARCH_PUT(self_center_commit, S.SELF_CENTER_COMMIT);
#undef ARCH_PUT
  }
  os_mutex2_exit(&S.mutex);
}

// ---- the instance list of ARCH_DEST ----------------------------------------

sdint4 arch_cfg_calc_next_inst_dest(const char **cursor, char *out) {
  const char *p = *cursor;
  const char *slash = strchr(p, '/');
  const size_t n = slash != nullptr ? (size_t)(slash - p) : strlen(p);
  if (n > ARCH_NAME_READ_MAX) return ARCH_EC_DEST_TOO_LONG;
  memcpy(out, p, n);
  out[n] = '\0';
  *cursor = slash != nullptr ? slash + 1 : nullptr;
  return 0;
}

// Checks and stores the names one by one, in upper case. If a later name is refused, the earlier
// ones have already been written to inst_names, but n_inst and arch_dest still have their old
// values.
sdint4 arch_cfg_inst_dests_validate(arch_cfg_sys_t *cfg, arch_cfg *dest, const char *text) {
  udint4 n = 0;
  const char *cur = text;
  while (cur != nullptr) {
    char piece[ARCH_NAME_READ_MAX + 1];
    sdint4 rc = arch_cfg_calc_next_inst_dest(&cur, piece);
    if (rc < 0) return rc;
    rc = arch_cfg_check_dest_validate(cfg, piece, dest->arch_type);
    if (rc < 0) return rc;
    if (strlen(piece) > ARCH_INST_NAME_MAX) {
      aq_fprintf_inner(stderr, "ARCH_DEST name %s too long(max %d)\n", piece, ARCH_INST_NAME_MAX);
      return ARCH_EC_INVALID_DEST;
    }
    // Tested before the store, so an index past the end of inst_names is not reached.
    if (n == ARCH_N_INST_MAX) return ARCH_EC_TOO_MANY_INST;
    upper(piece);
    copy_text(dest->inst_names[n], piece, ARCH_INST_NAME_MAX);
    n++;
  }
  dest->n_inst = (udbyte)n;
  // arch_dest holds the name only when there is exactly one; for a list it is blank, and readers
  // must go through inst_names and n_inst.
  if (n > 1)
    dest->arch_dest[0] = '\0';
  else
    copy_text(dest->arch_dest, dest->inst_names[0], ARCH_INST_NAME_MAX);
  return 0;
}

}  // extern "C"
