// The instance list of an MPP initialisation; see minit_cfg.h.
#include "cfg_dll/minit_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "pub/utl_path.h"

namespace {

// Key numbers of the key table (ini_other_keys.tsv).
enum Key : sdint4 {
  // These numbers must match the index that ini_get_other_ini_array_index returns for a key, since
  // minit_cfg_add_value switches on it; a table row moved without its number here would send a
  // value to the wrong field.
  kArchFileSize = 29,
  kArchSpaceLimit = 30,
  kArchHangFlag = 31,
  kExtentSize = 194,
  kPageSize = 195,
  kLogSize = 196,
  kCaseSensitive = 197,
  kUnicodeFlag = 198,
  kDbName = 199,
  kTimeZone = 200,
  kPageCheck = 201,
  kInstHostAddr = 202,
  kInstLsnrPort = 203,
  kMalLsnrPort = 204,
  kDbPath = 205,
  kMppSeqno = 206,
  kArchPath = 207,
  kSysMode = 208,
  kPrimaryInst = 209,
};

// The one record behind the extern "C" functions below. It owns the instances, which are heap
// nodes chained from first to last.
minit_cfg_sys_t g_sys;

void reset_record() {
  // Comes before the memset, which would otherwise wipe the only pointers to the old instances and
  // leak them.
  minit_cfg_sys_destroy();
  memset(&g_sys, 0, sizeof g_sys);
  g_sys.extent_size = -1;
  g_sys.page_size = -1;
  g_sys.log_size = -1;
  g_sys.case_sensitive = -1;
  g_sys.unicode_flag = -1;
  g_sys.page_check = -1;
  // The archive settings start from working defaults instead of -1, so leaving those keys out
  // cannot be told apart from giving these values.
  g_sys.arch_file_size = 128;
  g_sys.arch_space_limit = 0;
  g_sys.arch_hang_flag = 1;
}

// Writes at most n + 1 bytes, so dst needs room for n characters and the NUL. Only ASCII a to z
// change; other bytes pass through as they are.
void upper_copy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != '\0'; i++) {
    char c = src[i];
    dst[i] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
  }
  dst[i] = '\0';
}

// MONITOR, in whatever case, is a reserved instance name: the role checks treat it apart from the
// database instances.
bool is_monitor(const char *name) { return strcasecmp(name, "MONITOR") == 0; }

// DB_PATH and ARCH_PATH: one trailing separator cut, then the path checks.
sdint4 take_path(char *field, const char *value, bool absolute_check, const char *what) {
  if (value[0] == '\0') return INI_EC_INVALID_VALUE;
  char path[MINIT_FIELD_SIZE];
  snprintf(path, sizeof path, "%s", value);
  cut_path_end_dir(path);
  bool ok = is_valid_pathname(path, 0) == 1;
  // The stricter absolute-path check applies only to a value that is absolute; a relative one
  // passes on the name check alone.
  if (ok && absolute_check && is_absolute_dir(path) == 1) ok = is_valid_absolute_path(path) == 1;
  if (!ok) {
    aq_fprintf_inner(stderr, "%s path value error\n", what);
    return INI_EC_INVALID_VALUE;
  }
  // The field is written after the last check, so a refused value leaves the earlier one in place.
  // It needs MINIT_FIELD_SIZE bytes, the size of the local buffer.
  memcpy(field, path, strlen(path) + 1);
  return 0;
}

}  // namespace

extern "C" {

minit_cfg_sys_t *minit_cfg_sys_get(void) { return &g_sys; }

// Call it after minit_cfg_sys_init: the reset at the start of that function clears tz_minutes back
// to 0.
minit_cfg_sys_t *minit_cfg_set_tz(sdint2 minutes) {
  g_sys.tz_minutes = minutes;
  return &g_sys;
}

// Only the list goes; the database-wide settings keep their values until the next reset. Pointers
// obtained from minit_cfg_create or minit_cfg_find_by_name dangle afterwards. A second call finds
// an empty list and does nothing.
void minit_cfg_sys_destroy(void) {
  for (minit_inst *i = g_sys.first; i != nullptr;) {
    // The link is read before the node holding it is freed.
    minit_inst *next = i->next;
    free(i);
    i = next;
  }
  g_sys.first = g_sys.last = nullptr;
  g_sys.n_inst = 0;
}

minit_inst *minit_cfg_find_by_name(const char *name) {
  if (name == nullptr) return nullptr;
  for (minit_inst *i = g_sys.first; i != nullptr; i = i->next)
    if (strcasecmp(i->name, name) == 0) return i;
  return nullptr;
}

sdint4 minit_cfg_create(const char *name, minit_inst **out) {
  size_t len = name != nullptr ? strlen(name) : 0;
  if (len == 0 || len > MINIT_NAME_MAX) return INI_EC_INVALID_OPTION;
  // The lookup ignores case, so [ep01] after [EP01] is a duplicate.
  if (minit_cfg_find_by_name(name) != nullptr) return INI_EC_DUPLICATE;
  // Zeroed memory already means normal mode, empty texts, no standbys and null links; just the
  // fields whose "not given" value differs from 0 are set below.
  minit_inst *inst = (minit_inst *)calloc(1, sizeof *inst);
  if (inst == nullptr) return MINIT_EC_OUT_OF_MEMORY;
  upper_copy(inst->name, name, MINIT_NAME_MAX);
  inst->lsnr_port = -1;
  inst->mpp_seqno = MINIT_SEQNO_NONE;
  inst->prev = g_sys.last;
  if (g_sys.last != nullptr)
    g_sys.last->next = inst;
  else
    g_sys.first = inst;
  g_sys.last = inst;
  g_sys.n_inst++;
  if (out != nullptr) *out = inst;
  // Tested after the append, so the 1,025th instance is refused yet already linked and counted,
  // and minit_cfg_sys_destroy frees it with the others.
  return g_sys.n_inst > MINIT_INST_MAX ? MINIT_EC_TOO_MANY : 0;
}

// Works in two stages. The first switch stores database-wide keys, which need no instance, and
// rejects keys of other files; the second handles instance keys and needs inst. A numeric value
// has passed the table's range before either switch sees it.
sdint4 minit_cfg_add_value(minit_inst *inst, const char *key, const char *value) {
  if (key == nullptr || value == nullptr) return INI_EC_INVALID_PARA;
  size_t vlen = strlen(value);
  // This bound is what lets the later copies of vlen + 1 bytes fit: 255 characters and the NUL
  // fill a 256-byte field exactly.
  if (vlen > MINIT_VALUE_MAX) return INI_EC_INVALID_VALUE;
  sdint4 k = ini_get_other_ini_array_index(key);
  if (k < 0) return INI_EC_INVALID_PARA;
  const other_ini_info *row = ini_get_other_ini_info_by_index(k);
  sdint4 num = 0;
  if (row->is_string == 0) {
    char text[MINIT_VALUE_MAX + 1];
    memcpy(text, value, vlen + 1);
    if (ini_is_integer(text) != 1) return INI_EC_INVALID_VALUE;
    // Base 0 takes the radix from the prefix, so text that passes the integer check as 0x10 gives
    // 16, and 010 gives 8.
    unsigned long v = strtoul(text, nullptr, 0);
    // A space limit of 0 is accepted even where the table's minimum is higher.
    bool zero_ok = k == kArchSpaceLimit && v == 0;
    if (!zero_ok && (v < row->min || v > row->max)) return INI_EC_INVALID_VALUE;
    num = (sdint4)v;
  }
  switch (k) {
    case kExtentSize:
      // The table can express just a range, so the permitted sizes are listed here: 16 and 32
      // pass, 24 does not.
      if (num != 16 && num != 32) return INI_EC_INVALID_VALUE;
      g_sys.extent_size = num;
      return 0;
    case kPageSize:
      if (num != 4 && num != 8 && num != 16 && num != 32) return INI_EC_INVALID_VALUE;
      g_sys.page_size = num;
      return 0;
    case kLogSize:
      g_sys.log_size = num;
      return 0;
    case kCaseSensitive:
      g_sys.case_sensitive = num;
      return 0;
    case kUnicodeFlag:
      g_sys.unicode_flag = num;
      return 0;
    case kPageCheck:
      g_sys.page_check = num;
      return 0;
    case kArchFileSize:
      g_sys.arch_file_size = num;
      return 0;
    case kArchSpaceLimit:
      g_sys.arch_space_limit = num;
      return 0;
    case kArchHangFlag:
      g_sys.arch_hang_flag = num;
      return 0;
    case kDbName:
    case kTimeZone:
      // The fields hold 128 characters: a longer text is refused, not cut.
      if (vlen >= MINIT_TEXT_SIZE) return INI_EC_INVALID_VALUE;
      // Both fields are MINIT_TEXT_SIZE bytes, so the one length test above covers either target.
      memcpy(k == kDbName ? g_sys.db_name : g_sys.time_zone, value, vlen + 1);
      return 0;
    case kInstHostAddr:
    case kInstLsnrPort:
    case kMalLsnrPort:
    case kDbPath:
    case kMppSeqno:
    case kArchPath:
    case kSysMode:
    case kPrimaryInst:
      // Instance keys are named here so that a foreign key gets INI_EC_INVALID_PARA even before
      // the first section, while a known one goes on to the check for a section.
      break;
    default:
      return INI_EC_INVALID_PARA;
  }
  if (inst == nullptr) return INI_EC_INVALID_INI;
  switch (k) {
    case kInstHostAddr:
      if (vlen == 0) return INI_EC_INVALID_VALUE;
      memcpy(inst->host, value, vlen + 1);
      return 0;
    case kInstLsnrPort:
      inst->lsnr_port = num;
      return 0;
    case kMalLsnrPort:
      inst->mal_port = num;
      return 0;
    case kMppSeqno:
      inst->mpp_seqno = (udint2)num;
      return 0;
    case kDbPath:
      return take_path(inst->db_path, value, true, "db");
    case kArchPath:
      return take_path(inst->arch_path, value, false, "arch");
    case kSysMode:
      if (vlen == 0) return INI_EC_INVALID_VALUE;
      if (strcasecmp(value, "NORMAL") == 0) {
        inst->sys_mode = MINIT_MODE_NORMAL;
      } else if (strcasecmp(value, "PRIMARY") == 0) {
        inst->sys_mode = MINIT_MODE_PRIMARY;
      } else if (strcasecmp(value, "STANDBY") == 0) {
        inst->sys_mode = MINIT_MODE_STANDBY;
      } else {
        aq_fprintf_inner(stderr, "%s sys mode invalid\n", inst->name);
        return INI_EC_INVALID_INI;
      }
      return 0;
    // The first switch has returned for the other keys, so nothing but kPrimaryInst arrives here.
    // An empty value is stored; minit_resolve_lst_stdbys refuses it later if the instance turns
    // out to be a standby.
    default:  // kPrimaryInst
      if (vlen > MINIT_PRIMARY_MAX) return INI_EC_INVALID_INI;
      upper_copy(inst->primary_inst, value, MINIT_PRIMARY_MAX);
      return 0;
  }
}

// Runs once the whole list is read, so a standby may name a primary whose section comes later in
// the file. It appends to the primaries' lists and counts, so it must run once per reading; a
// second run would link the standbys again.
sdint4 minit_resolve_lst_stdbys(void) {
  bool all_normal = true;
  bool monitor_seen = false;
  for (minit_inst *i = g_sys.first; i != nullptr; i = i->next) {
    if (is_monitor(i->name)) {
      if (i->sys_mode != MINIT_MODE_NORMAL) {
        aq_fprintf_inner(stderr, "monitor inst %s mode is not normal\n", i->name);
        return INI_EC_INVALID_INI;
      }
      monitor_seen = true;
      // The monitor skips the role rules and leaves all_normal alone, so its normal mode does not
      // clash with primaries and standbys.
      continue;
    }
    if (i->sys_mode == MINIT_MODE_NORMAL) {
      if (!all_normal) {
        aq_fprintf_inner(stderr, "%s is normal mode, mpp system is primary&standby mode.\n",
                         i->name);
        return INI_EC_INVALID_INI;
      }
      continue;
    }
    if (i->sys_mode == MINIT_MODE_PRIMARY && i->mpp_seqno == MINIT_SEQNO_NONE) {
      aq_fprintf_inner(stderr, "%s primary inst does not configured mpp seqno\n", i->name);
      return INI_EC_INVALID_INI;
    }
    if (i->sys_mode == MINIT_MODE_STANDBY) {
      if (i->primary_inst[0] == '\0') {
        aq_fprintf_inner(stderr, "standby %s does not configured primary inst\n", i->name);
        return INI_EC_INVALID_INI;
      }
      // The mode test further down would also refuse a standby naming itself; testing here gives
      // the user the precise reason.
      if (is_monitor(i->primary_inst) || strcasecmp(i->primary_inst, i->name) == 0) {
        aq_fprintf_inner(stderr, "%s's primary inst is monitor or self.\n", i->name);
        return INI_EC_INVALID_INI;
      }
      minit_inst *p = minit_cfg_find_by_name(i->primary_inst);
      if (p == nullptr) {
        aq_fprintf_inner(stderr, "can't find primary inst of %s\n", i->name);
        return INI_EC_INVALID_INI;
      }
      if (p->sys_mode != MINIT_MODE_PRIMARY) {
        aq_fprintf_inner(stderr, "%s inst not in primary mode\n", p->name);
        return INI_EC_INVALID_INI;
      }
      if (p->n_stdby >= MINIT_STDBY_MAX) {
        aq_fprintf_inner(stderr, "%s inst has too many standby\n", p->name);
        return INI_EC_INVALID_INI;
      }
      // Appends to the tail through the separate stdby links, so the instance stays in the main
      // list as well, and that list alone is used for freeing.
      i->stdby_prev = p->stdby_last;
      i->stdby_next = nullptr;
      if (p->stdby_last != nullptr)
        p->stdby_last->stdby_next = i;
      else
        p->stdby_first = i;
      p->stdby_last = i;
      p->n_stdby++;
    }
    all_normal = false;
  }
  if (!all_normal) {
    if (!monitor_seen) {
      aq_fprintf_inner(stderr, "mpp system does not configured monitor\n");
      return INI_EC_INVALID_INI;
    }
    // Set here and cleared by reset_record, so it describes the latest reading.
    g_sys.primary_standby = 1;
  }
  // Needs its own pass: a primary listed before its standbys still has n_stdby 0 when the loop
  // above visits it.
  if (g_sys.primary_standby == 1)
    for (minit_inst *i = g_sys.first; i != nullptr; i = i->next)
      if (i->sys_mode == MINIT_MODE_PRIMARY && i->n_stdby == 0) {
        aq_fprintf_inner(stderr, "primary %s does not configured standby\n", i->name);
        return INI_EC_INVALID_INI;
      }
  return 0;
}

// Compares each instance with every other, so a pair is met twice, once from either side. Port and
// path clashes matter on one host; sequence numbers must differ across the whole system.
sdint4 minit_cfg_sys_validate(void) {
  if (g_sys.n_inst == 0) {
    aq_fprintf_inner(stderr, "ERROR: minit_cfg_sys contains 0 inst\n");
    return INI_EC_INVALID_VALUE;
  }
  for (minit_inst *a = g_sys.first; a != nullptr; a = a->next) {
    if (a->lsnr_port == a->mal_port) {
      aq_fprintf_inner(stderr, "ERROR: lsnr port is same with mal port\n");
      return INI_EC_INVALID_VALUE;
    }
    for (minit_inst *b = g_sys.first; b != nullptr; b = b->next) {
      if (b == a) continue;
      if (strcmp(a->host, b->host) == 0) {
        // The two kinds of port share one number space per host, hence four comparisons: with
        // ports 5000/5001 and 5001/5002, the first's mal port meets the second's listener port and
        // is refused.
        if (a->lsnr_port == b->lsnr_port || a->lsnr_port == b->mal_port ||
            a->mal_port == b->lsnr_port || a->mal_port == b->mal_port) {
          aq_fprintf_inner(stderr, "ERROR: port is same on same host\n");
          return INI_EC_INVALID_VALUE;
        }
        if (strcasecmp(a->db_path, b->db_path) == 0) {
          aq_fprintf_inner(stderr, "ERROR: db path is same on same host\n");
          return INI_EC_INVALID_VALUE;
        }
        // An instance without an archive path is left out; otherwise two that omit it would clash
        // on the empty text.
        if (a->arch_path[0] != '\0' && strcmp(a->arch_path, b->arch_path) == 0) {
          aq_fprintf_inner(stderr, "ERROR: arch path is same on same host\n");
          return INI_EC_INVALID_VALUE;
        }
      }
      // Instances that gave no number share MINIT_SEQNO_NONE, which must not count as a clash.
      if (a->mpp_seqno != MINIT_SEQNO_NONE && a->mpp_seqno == b->mpp_seqno) {
        aq_fprintf_inner(stderr, "ERROR: mpp_seqno is same between instance %s and %s\n", a->name,
                         b->name);
        return INI_EC_INVALID_VALUE;
      }
    }
  }
  return 0;
}

}  // extern "C"

namespace {

// Hands the new instance back as the section's handle, which fam_add_value receives as h1; it is
// null when no instance was made.
sdint4 fam_create(rt_env *, void *, const char *name, void **h1, void **, const char *) {
  minit_inst *inst = nullptr;
  sdint4 rc = minit_cfg_create(name, &inst);
  *h1 = inst;
  return rc;
}

sdint4 fam_add_value(rt_env *, void *, void *h1, void *, const char *key, const char *value,
                     const char *) {
  return minit_cfg_add_value((minit_inst *)h1, key, value);
}

// Positional, so the order must follow the members of ini_other_family.
const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr,
                                   minit_cfg_sys_destroy};

}  // namespace

// The order matters: the callbacks must be registered before the reader runs, and roles are
// resolved on the complete list before the clash checks. A failure at any step after the reset
// frees the instances, though settings already read stay in the record.
extern "C" sdint4 minit_cfg_sys_init(rt_env *env, const char *path) {
  reset_record();
  ini_other_family_set(INI_OTHER_MINIT, &g_family);
  sdint4 rc = ini_read_other_info_for_posix_low(env, path, INI_OTHER_MINIT, nullptr);
  if (rc >= 0) rc = minit_resolve_lst_stdbys();
  if (rc >= 0) rc = minit_cfg_sys_validate();
  if (rc < 0) {
    minit_cfg_sys_destroy();
    return rc;
  }
  return 0;
}
