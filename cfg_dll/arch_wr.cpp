// kxarch.ini written back and changed at run time: the rendering, the file,
// the numbered backups, the adds and drops, and the definition texts of
// statements. See arch_cfg.h and arch_edit.h.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/arch_edit.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/ntimer_cfg.h"
#include "err/elog.h"
#include "os/os_file.h"
#include "os/os_interlock.h"
#include "pub/utl_str.h"

namespace {

// Shared archive state: the global settings plus a doubly linked list of destinations from
// dest_first to dest_last, counted in dest_count. The adds and arch_cfg_drop_low change it under
// the mutex that Hold takes; the list and render functions take no lock themselves.
arch_cfg_sys_t &S = arch_cfg_sys;

// Rows of the shared key table.
enum : sdint4 {
  // These numbers index the table behind ini_get_other_ini_info_by_index, so they have to move
  // with it. A wrong row would write a value with another key's format, or check it in in_row
  // against another key's limits.
  R_TYPE = 26,
  R_DEST = 27,
  R_TIMER = 28,
  R_FILE_SIZE = 29,
  R_SPACE_LIMIT = 30,
  R_HANG_FLAG = 31,
  R_ARCH_WAIT_APPLY = 32,
  R_RESERVE_TIME = 33,
  R_INCOMING = 34,
  R_FLUSH = 35,
  R_XMAL_HB = 36,
  R_RAFT_HB = 37,
  R_VOTE = 38,
  R_DEST_IP = 39,
  R_DEST_PORT = 40,
  R_XMAL_IP = 41,
  R_XMAL_PORT = 42,
  R_SHARE = 43,
  R_SHARE_CHECK = 44,
  R_SEND_DELAY = 45,
  R_SELF_ID = 46,
  R_DEST_ID = 47,
  R_LEARNER = 48,
  R_WAIT_APPLY = 49,
  R_RECOVER = 50,
  R_PKG = 51,
  R_SELF_CENTER = 52,
  R_CENTER = 53,
  R_FAILOVER = 54,
  R_SUB_MODE = 55,
  R_THRESHOLD = 56,
  R_STANDBY = 58,
  R_SEND_POLICY = 59,
  R_SELF_DISTRICT = 60,
  R_DISTRICT = 61,
  R_SELF_COMMIT = 62,
  R_COMMIT = 63,
  R_SELF_PRIO = 64,
  R_PRIO = 65,
  R_MIRROR = 284,
  R_STRIPING = 285,
};

const char *fmt_of(sdint4 row) { return ini_get_other_ini_info_by_index(row)->write_format; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format comes from the table at run time, which is why the nonliteral warning is switched off
// around these two helpers. The row has to be one whose format takes a string.
void line_s(ini_text_buf *b, sdint4 row, const char *v) { ini_text_buf_printf(b, fmt_of(row), v); }
// The table gives each number key its own conversion ("%u" or "%d").
void line_n(ini_text_buf *b, sdint4 row, sdint8 v) {
  const char *f = fmt_of(row);
  // A variadic call needs an argument of the type the conversion names, so the 64-bit v is
  // narrowed to unsigned or int to match the row's format.
  if (strstr(f, "%u") != nullptr)
    ini_text_buf_printf(b, f, (unsigned)v);
  else
    ini_text_buf_printf(b, f, (int)v);
}
#pragma GCC diagnostic pop

void blank(ini_text_buf *b) { ini_text_buf_printf(b, "\n"); }

// Builds the DEST value of the instance types: two instances A and B give "A/B", none gives an
// empty string. The count is capped at the array size, and strnlen stops at the field size in case
// a name fills its field without a terminator.
std::string joined_names(const arch_cfg *d) {
  std::string s;
  for (udbyte k = 0; k < d->n_inst && k < ARCH_N_INST_MAX; k++) {
    if (k) s += '/';
    s.append(d->inst_names[k], strnlen(d->inst_names[k], ARCH_INST_NAME_MAX));
  }
  return s;
}

void section(ini_text_buf *b, const arch_cfg *d) {
  ini_text_buf_printf(b, "[%s]\n", d->name);
  // parse_pair compares TYPE values with the names from this same function, so what is written
  // here is also what a definition text may use.
  line_s(b, R_TYPE, arch_cfg_get_arch_name_by_type(d->arch_type));
}

void render_global(ini_text_buf *b) {
  // Writes one key followed by a blank line, or nothing when the setting is unset. "Unset" differs
  // by field: some use an ARCH_NOT_SET marker, so a 0 there is a real value and is written, while
  // others use 0 itself and a 0 never reaches the file.
  auto g = [&](bool set, sdint4 row, sdint8 v) {
    if (!set) return;
    line_n(b, row, v);
    blank(b);
  };
  g(S.ARCH_WAIT_APPLY != ARCH_NOT_SET_U8, R_ARCH_WAIT_APPLY, S.ARCH_WAIT_APPLY);
  g(S.ARCH_RESERVE_TIME != ARCH_NOT_SET_I32, R_RESERVE_TIME, S.ARCH_RESERVE_TIME);
  g(S.ARCH_LOCAL_SHARE != ARCH_NOT_SET_U8, R_SHARE, S.ARCH_LOCAL_SHARE);
  g(S.ARCH_LOCAL_SHARE_CHECK != ARCH_NOT_SET_U8, R_SHARE_CHECK, S.ARCH_LOCAL_SHARE_CHECK);
  g(S.XMAL_HB_INTERVAL != ARCH_NOT_SET_I32, R_XMAL_HB, S.XMAL_HB_INTERVAL);
  g(S.RAFT_HB_INTERVAL != 0, R_RAFT_HB, S.RAFT_HB_INTERVAL);
  // Read once into a local, so the value tested and the value written are the same even if another
  // thread changes the interval in between.
  sdint4 vote = os_interlock_read((volatile sdint4 *)&S.RAFT_VOTE_INTERVAL);
  g(vote != ARCH_NOT_SET_I32, R_VOTE, vote);
  if (S.XMAL_IP[0] != '\0') {
    line_s(b, R_XMAL_IP, S.XMAL_IP);
    blank(b);
  }
  g(S.XMAL_PORT != 0, R_XMAL_PORT, S.XMAL_PORT);
  g(S.RAFT_SELF_ID != ARCH_NOT_SET_U16, R_SELF_ID, S.RAFT_SELF_ID);
  g(S.ARCH_ASM_MIRROR != ARCH_NOT_SET_U8, R_MIRROR, S.ARCH_ASM_MIRROR);
  g(S.ARCH_ASM_STRIPING != ARCH_NOT_SET_U16, R_STRIPING, S.ARCH_ASM_STRIPING);
  g(S.RAFT_PKG_INTERVAL != 0, R_PKG, S.RAFT_PKG_INTERVAL);
  g(S.SELF_CENTER_ID != ARCH_NOT_SET_U16, R_SELF_CENTER, S.SELF_CENTER_ID);
  g(S.ARCH_SEND_POLICY != 0, R_SEND_POLICY, S.ARCH_SEND_POLICY);
  g(S.SELF_VOTE_PRIORITY != ARCH_NOT_SET_I32, R_SELF_PRIO, S.SELF_VOTE_PRIORITY);
  g(S.SELF_DISTRICT_ID != ARCH_NOT_SET_I32, R_SELF_DISTRICT, S.SELF_DISTRICT_ID);
  g(S.SELF_CENTER_COMMIT != ARCH_NOT_SET_I32, R_SELF_COMMIT, S.SELF_CENTER_COMMIT);
  // Only a learner gets this line, with the constant 1; any other state is expressed by leaving
  // the key out.
  g(os_interlock_read((volatile sdint4 *)&S.raft_learner) == 1, R_LEARNER, 1);
}

void render_local(ini_text_buf *b, const arch_cfg *d) {
  section(b, d);
  line_s(b, R_DEST, d->arch_dest);
  line_n(b, R_FILE_SIZE, d->file_size);
  line_n(b, R_SPACE_LIMIT, d->space_limit);
  line_n(b, R_FLUSH, d->flush_buf_size);
  line_n(b, R_HANG_FLAG, d->hang_flag);
  blank(b);
}

// For this type the fields swap roles: timer_name holds the remote instance name and is written as
// DEST, while arch_dest holds the local incoming path. arch_cfg_add_remote fills them the same
// way. No hang flag is written, since that add fixes it at 1.
void render_remote(ini_text_buf *b, const arch_cfg *d) {
  section(b, d);
  line_s(b, R_DEST, d->timer_name);
  line_s(b, R_INCOMING, d->arch_dest);
  line_n(b, R_FILE_SIZE, d->file_size);
  line_n(b, R_SPACE_LIMIT, d->space_limit);
  line_n(b, R_FLUSH, d->flush_buf_size);
  blank(b);
}

// A standby_apply of 0 leaves the key out, and the blank line with it.
void render_standby(ini_text_buf *b, const arch_cfg *d, bool with_blank) {
  if (d->standby_apply == 0) return;
  line_n(b, R_STANDBY, d->standby_apply);
  if (with_blank) blank(b);
}

void render_instances(ini_text_buf *b, const arch_cfg *d) {
  section(b, d);
  line_s(b, R_DEST, joined_names(d).c_str());
  switch (d->arch_type) {
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY:
      blank(b);
      // Left out while unset, so that an absent setting does not come back from the file as an
      // explicit one.
      if (d->dest_wait_apply != ARCH_NOT_SET_U8) line_n(b, R_WAIT_APPLY, d->dest_wait_apply);
      line_n(b, R_FAILOVER, os_interlock_read((volatile sdint4 *)&d->failover));
      blank(b);
      render_standby(b, d, true);
      break;
    case ARCH_TYPE_ASYNC:
      line_s(b, R_TIMER, d->timer_name);
      line_n(b, R_SEND_DELAY, d->send_delay);
      blank(b);
      render_standby(b, d, true);
      break;
    // render_one sends only REALTIME, TIMELY, ASYNC and SYNC here, so the default can be nothing
    // but SYNC. A new type routed to this function needs its own case, or it would be written with
    // a recover time.
    default:  // SYNC
      line_n(b, R_RECOVER, d->recover_time_cur);
      blank(b);
      render_standby(b, d, false);
      break;
  }
}

// Serves RAFT and LEARNER alike, except that only RAFT may carry the standby key. The optional
// keys are skipped at their own unset value: an empty IP, port 0, or the ARCH_NOT_SET marker. The
// destination id is always written.
void render_raft(ini_text_buf *b, const arch_cfg *d) {
  section(b, d);
  line_s(b, R_DEST, d->arch_dest);
  if (d->dest_ip[0] != '\0') line_s(b, R_DEST_IP, d->dest_ip);
  if (d->dest_port != 0) line_n(b, R_DEST_PORT, d->dest_port);
  line_n(b, R_DEST_ID, d->dest_id);
  if (d->center_id != ARCH_NOT_SET_U16) line_n(b, R_CENTER, d->center_id);
  if (d->arch_type == ARCH_TYPE_RAFT) render_standby(b, d, false);
  if (d->district_id != ARCH_NOT_SET_I32) line_n(b, R_DISTRICT, d->district_id);
  if (d->vote_priority != ARCH_NOT_SET_I32) line_n(b, R_PRIO, d->vote_priority);
  if (d->center_commit != ARCH_NOT_SET_I32) line_n(b, R_COMMIT, d->center_commit);
  blank(b);
}

void render_subscribe(ini_text_buf *b, const arch_cfg *d) {
  section(b, d);
  line_n(b, R_SUB_MODE, d->subscribe_mode);
  line_s(b, R_DEST, d->arch_dest);
  line_s(b, R_TIMER, d->timer_name);
  line_n(b, R_THRESHOLD, d->threshold);
  line_n(b, R_SEND_DELAY, d->send_delay);
  blank(b);
}

void render_one(ini_text_buf *b, const arch_cfg *d) {
  switch (d->arch_type) {
    case ARCH_TYPE_LOCAL:
      render_local(b, d);
      break;
    case ARCH_TYPE_REMOTE:
      render_remote(b, d);
      break;
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY:
    case ARCH_TYPE_ASYNC:
    case ARCH_TYPE_SYNC:
      render_instances(b, d);
      break;
    case ARCH_TYPE_RAFT:
    case ARCH_TYPE_LEARNER:
      render_raft(b, d);
      break;
    case ARCH_TYPE_SUBSCRIBE:
      render_subscribe(b, d);
      break;
    // Such a record stays in the list but leaves no trace in the file, so the next write drops any
    // section it had there.
    default:  // untyped: skipped
      break;
  }
}

// Appends what b holds to a caller's text of ARCH_TEXT_MAX bytes; the text
// is left as it was when the rest would not fit.
void append_to(char *text, const ini_text_buf *b) {
  // A buffer that failed while being filled may hold only part of its text, so none of it is
  // copied.
  if (text == nullptr || b->failed) return;
  size_t at = strnlen(text, ARCH_TEXT_MAX);
  // The 1 is for the terminator: 10 bytes present and 5 to add need 16. If text has no terminator
  // within ARCH_TEXT_MAX, at equals the limit and the append is refused.
  if (at + b->len + 1 > ARCH_TEXT_MAX) return;
  memcpy(text + at, b->data, b->len);
  text[at + b->len] = '\0';
}

// Runs f on a temporary buffer and appends the result in one piece. text has to be a terminated
// string beforehand, because the new part goes after what it already holds. Failure is not
// reported; the caller only sees text unchanged.
template <typename F>
void render_into(char *text, F f) {
  ini_text_buf b;
  ini_text_buf_init(&b);
  f(&b);
  append_to(text, &b);
  ini_text_buf_free(&b);
}

// Replaces the whole configuration file with len bytes of data. Whatever goes wrong in the
// replacement, the caller gets the single code ARCH_EC_CANNOT_ACCESS.
sdint4 write_text(const char *data, size_t len) {
  char path[600];
  arch_cfg_file_path(path, sizeof path);
  return ini_file_replace_mode(nullptr, path, data, len, ARCH_FILE_MODE) == 0
             ? 0
             : ARCH_EC_CANNOT_ACCESS;
}

// Backup number 3 becomes ARCH_BAK_NAME followed by "_3.log" in the configuration directory, or in
// the working directory when none is set. arch_file_gen_bak and arch_file_delete_bak both build
// the name here, so a number given to one finds the same file in the other.
std::string bak_path(sdint8 n) {
  const char *dir = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  char buf[600];
  if (dir == nullptr || dir[0] == '\0')
    snprintf(buf, sizeof buf, "%s_%lld.log", ARCH_BAK_NAME, (long long)n);
  else
    snprintf(buf, sizeof buf, "%s%s%s_%lld.log", dir, "/", ARCH_BAK_NAME, (long long)n);
  return buf;
}

// ---- adds ----

bool in_list(const arch_cfg *d) {
  // Compares addresses only and never reads through d, so it can answer for a pointer whose record
  // may already have left the list.
  for (const arch_cfg *p = S.dest_first; p != nullptr; p = p->next)
    if (p == d) return true;
  return false;
}

udint4 cnt(udint2 type) { return arch_cfg_get_cnt_by_type(type); }

// Returns a zeroed, initialised record with a generated name, or null when memory runs out. It is
// not in the list yet: until arch_cfg_list_append the caller owns it and has to hand it to
// free_dest on every failure path.
arch_cfg *new_dest(udint2 type) {
  arch_cfg *d = (arch_cfg *)calloc(1, sizeof(arch_cfg));
  if (d == nullptr) return nullptr;
  char name[ARCH_NAME_MAX + 1] = {};
  arch_cfg_get_name(type, name);
  arch_init(d, name);
  d->arch_type = type;
  return d;
}

// arch_cfg_destroy works on the record's contents, so it has to run before the memory is released.
// A listed record must be unlinked first, or its neighbours would keep pointing at freed memory.
void free_dest(arch_cfg *d) {
  arch_cfg_destroy(d);
  free(d);
}

// Holds the archive mutex for a scope.
struct Hold {
  Hold() { arch_cfg_sys_enter(); }
  ~Hold() { arch_cfg_sys_exit(); }
  // A copy would run the destructor a second time and leave the mutex once more than it was
  // entered.
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
};

// Strips spaces at both ends but not tabs or line breaks; "  a b " gives "a b". Null and all-space
// texts give an empty string, which arch_cfg_parse_sql then rejects as a missing key or value.
std::string trimmed(const char *text) {
  if (text == nullptr) return "";
  const char *s = text;
  while (*s == ' ') s++;
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') n--;
  return std::string(s, n);
}

// The common tail of the adds from a prepared record: made-up name,
// check, copy, append, write.
sdint4 add_prepared(void *ctx, arch_cfg *tmpl, udint2 type, const char *dest_text, arch_cfg **out) {
  // The caller's template is changed too: its name and type, and for SUBSCRIBE its destination,
  // are overwritten here. The mutex has to be held already, since the name, the checks and the
  // append all depend on the current list.
  char name[ARCH_NAME_MAX + 1] = {};
  arch_cfg_get_name(type, name);
  arch_copy_text(tmpl->name, sizeof tmpl->name, name);
  tmpl->arch_type = type;
  if (type == ARCH_TYPE_SUBSCRIBE)
    arch_copy_text(tmpl->arch_dest, sizeof tmpl->arch_dest, dest_text);
  // Validation runs on the template before anything is allocated, so a rejected record needs no
  // cleanup.
  sdint4 rc = arch_cfg_validate(ctx, tmpl, 1, 1);
  if (rc < 0) return rc;
  arch_cfg *d = (arch_cfg *)calloc(1, sizeof(arch_cfg));
  if (d == nullptr) return ARCH_EC_OUT_OF_MEMORY;
  memcpy(d, tmpl, sizeof *d);
  // The links copied from the template mean nothing for the new record.
  d->prev = d->next = nullptr;
  if (type != ARCH_TYPE_SUBSCRIBE) {
    // With one instance its name doubles as arch_dest. With several, arch_dest is emptied and
    // inst_names alone tells the targets; with none, arch_dest stays as the template had it. The
    // terminator is set by hand because the name may fill its field.
    if (d->n_inst == 1) {
      size_t n = strnlen(d->inst_names[0], ARCH_INST_NAME_MAX);
      memcpy(d->arch_dest, d->inst_names[0], n);
      d->arch_dest[n] = '\0';
    } else if (d->n_inst > 1)
      d->arch_dest[0] = '\0';
  }
  arch_cfg_list_append(d);
  *out = d;
  // The record is already in the list and in *out by now, so a caller can get a write error
  // together with a valid record.
  return arch_cfg_sys_write_to_file();
}

// ---- the definition text ----

bool integer(const std::string &v, udint4 *out) {
  std::string t = v;
  if (t.empty() || ini_is_integer(t.data()) == 0) return false;
  *out = (udint4)strtoull(t.c_str(), nullptr, 0);
  return true;
}

// A number after one optional '+': -818 for a '-' or anything else.
sdint4 positive(const std::string &v, udint4 *out) {
  // Only one '+' is dropped, and the sign test comes after it, so "+5" gives 5 while "-5" and
  // "+-5" are both refused. An empty v is fine: v[0] is then the terminator.
  std::string t = v[0] == '+' ? v.substr(1) : v;
  if (t.empty() || t[0] == '-' || !integer(t, out)) return ARCH_EC_NOT_INTEGER;
  return 0;
}

// Both limits are inclusive and come from the shared key table, so changing a range there changes
// what definition texts accept.
bool in_row(sdint4 row, sdint8 v) {
  const other_ini_info *r = ini_get_other_ini_info_by_index(row);
  return v >= (sdint8)r->min && v <= (sdint8)r->max;
}

// Stores one KEY=VALUE pair, with the key matched without regard to case. flags collects which
// groups of settings were named; TYPE, DEST and the ARCH_DEST_IP and id keys set none. Several
// keys store their value before the range check, so after a negative result rec must not be used
// as valid settings.
sdint4 parse_pair(const std::string &key, const std::string &value, arch_cfg *rec, char *dest_buf,
                  udint2 *flags, sdint4 *vote_interval, bool *at_once) {
  auto is = [&](const char *k) { return strcasecmp(key.c_str(), k) == 0; };
  udint4 v = 0;
  sdint4 rc = 0;
  if (is("TYPE")) {
    for (udint2 t = ARCH_TYPE_LOCAL; t <= ARCH_TYPE_MAX; t++)
      if (strcasecmp(value.c_str(), arch_cfg_get_arch_name_by_type(t)) == 0) {
        rec->arch_type = t;
        return 0;
      }
    return ARCH_EC_INVALID_TYPE;
  }
  if (is("DEST")) {
    if (value.size() > ARCH_PARSE_DEST_MAX) {
      *at_once = true;
      return ARCH_EC_DEST_TOO_LONG;
    }
    // The copy includes the terminator, so dest_buf needs room for ARCH_PARSE_DEST_MAX + 1 bytes.
    memcpy(dest_buf, value.c_str(), value.size() + 1);
    return 0;
  }
  if (is("INCOMING_PATH") || is("ARCH_TIMER_NAME")) {
    bool incoming = is("INCOMING_PATH");
    if (value.size() > (incoming ? (size_t)ARCH_DEST_MAX : 127u))
      return incoming ? ARCH_EC_DEST_TOO_LONG : ARCH_EC_TIMER_NAME_LONG;
    // Both keys land in the same field, so if a text names both, the later one wins.
    arch_copy_text(rec->timer_name, sizeof rec->timer_name, value.c_str());
    *flags |= ARCH_CHG_OTHER;
    return 0;
  }
  if (is("FILE_SIZE") || is("SPACE_LIMIT") || is("ARCH_RECOVER_TIME") ||
      is("ARCH_FLUSH_BUF_SIZE") || is("ARCH_SEND_DELAY") || is("ARCH_SUBSCRIBE_MODE") ||
      is("ARCH_THRESHOLD_PER_SECOND")) {
    if ((rc = positive(value, &v)) != 0) return rc;
    if (is("FILE_SIZE")) {
      rec->file_size = (udint2)v;
      *flags |= ARCH_CHG_FILE_SIZE;
    } else if (is("SPACE_LIMIT")) {
      rec->space_limit = v;
      *flags |= ARCH_CHG_SPACE_LIMIT;
    } else if (is("ARCH_RECOVER_TIME")) {
      if (v < 1 || v > 86400) return ARCH_EC_OUT_OF_RANGE;
      // The configured and the current value start out equal; render_instances writes the current
      // one.
      rec->recover_time = rec->recover_time_cur = v;
      *flags |= ARCH_CHG_RECOVER_TIME;
    } else if (is("ARCH_FLUSH_BUF_SIZE")) {
      rec->flush_buf_size = v;
      *flags |= ARCH_CHG_OTHER;
    } else if (is("ARCH_SEND_DELAY")) {
      rec->send_delay = (udint2)v;
      *flags |= ARCH_CHG_SEND_DELAY;
    } else {
      if (is("ARCH_SUBSCRIBE_MODE")) {
        rec->subscribe_mode = (udint2)v;
        *flags |= ARCH_CHG_SUBSCRIBE_MODE;
      } else {
        rec->threshold = (udint2)v;
        *flags |= ARCH_CHG_THRESHOLD;
      }
      // These two keys exist only for subscriptions, so they imply the type when no TYPE has been
      // read yet. A TYPE later in the text still overrides it.
      if (rec->arch_type == ARCH_TYPE_NONE) rec->arch_type = ARCH_TYPE_SUBSCRIBE;
    }
    return 0;
  }
  if (is("HANG_FLAG")) {
    std::string t = value[0] == '+' ? value.substr(1) : value;
    // Exactly one digit may remain after an optional '+': "1" and "+1" pass, "10" and "01" do not.
    // Every failure here gets the hang flag's own code instead of the general integer error.
    if (t.size() != 1 || positive(t, &v) != 0) return ARCH_EC_HANG_FLAG;
    rec->hang_flag = (udint2)v;
    *flags |= ARCH_CHG_OTHER;
    return 0;
  }
  if (is("RAFT_VOTE_INTERVAL")) {
    if (!integer(value, &v)) return ARCH_EC_NOT_INTEGER;
    *vote_interval = (sdint4)v;
    // 0 is accepted as a special case. Otherwise the interval must lie in 10 to 3600000 and be at
    // least twice the heartbeat: with a heartbeat of 500, 999 is refused and 1000 passes. The
    // 64-bit arithmetic keeps the doubling from overflowing.
    if (v != 0 && (v < 10 || v > 3600000 || (udint8)v < 2 * (udint8)S.RAFT_HB_INTERVAL))
      return ARCH_EC_OUT_OF_RANGE;
    *flags |= ARCH_CHG_VOTE_INTERVAL;
    return 0;
  }
  if (is("WAIT_APPLY") || is("ARCH_FAILOVER")) {
    if (!integer(value, &v)) return ARCH_EC_NOT_INTEGER;
    if (is("WAIT_APPLY"))
      rec->dest_wait_apply = v;
    else
      rec->failover = v;
    // The test uses the parsed v and not the field, so a value too wide for the field cannot slip
    // through by being cut down.
    if (v > 1) return ARCH_EC_OUT_OF_RANGE;
    *flags |= is("WAIT_APPLY") ? ARCH_CHG_OTHER : ARCH_CHG_FAILOVER;
    return 0;
  }
  if (is("ARCH_DEST_IP")) {
    if (value.size() > ARCH_IP_MAX) return ARCH_EC_DEST_IP_LONG;
    arch_copy_text(rec->dest_ip, sizeof rec->dest_ip, value.c_str());
    return 0;
  }
  // Ties each key to its table row. The row then selects both the field in the switch below and
  // the limits in in_row, so a new key needs an entry here and a case there; without the case it
  // would land in vote_priority.
  struct {
    const char *key;
    sdint4 row;
  } nums[] = {{"ARCH_DEST_PORT", R_DEST_PORT},  {"ARCH_DEST_ID", R_DEST_ID},
              {"ARCH_CENTER_ID", R_CENTER},     {"ARCH_DISTRICT_ID", R_DISTRICT},
              {"ARCH_CENTER_COMMIT", R_COMMIT}, {"ARCH_VOTE_PRIORITY", R_PRIO}};
  for (const auto &n : nums) {
    if (!is(n.key)) continue;
    if (!integer(value, &v)) return ARCH_EC_NOT_INTEGER;
    sdint8 stored;
    switch (n.row) {
      case R_DEST_PORT:
        stored = rec->dest_port = (udint2)v;
        break;
      case R_DEST_ID:
        stored = rec->dest_id = (udint2)v;
        break;
      case R_CENTER:
        stored = rec->center_id = (udint2)v;
        break;
      case R_DISTRICT:
        // The signed cast brings negatives back before the range check: "-1", once accepted as an
        // integer, arrives as 4294967295 and is stored and compared as -1.
        stored = rec->district_id = (sdint4)v;
        break;
      case R_COMMIT:
        stored = rec->center_commit = (sdint4)v;
        break;
      default:
        stored = rec->vote_priority = (sdint4)v;
        break;
    }
    return in_row(n.row, stored) ? 0 : ARCH_EC_OUT_OF_RANGE;
  }
  return ARCH_EC_INVALID_ATTR;
}

}  // namespace

extern "C" {

// ---- list and rendering ----

void arch_cfg_list_append(arch_cfg *d) {
  // Adds d at the tail, which also fixes its place in the file, as sections are written in list
  // order. d must not be in the list already, and the caller holds the mutex.
  d->next = nullptr;
  d->prev = S.dest_last;
  if (S.dest_last != nullptr)
    S.dest_last->next = d;
  else
    S.dest_first = d;
  S.dest_last = d;
  S.dest_count++;
}

// Takes d out without freeing it. d must really be in the list: a record with both links null that
// is not a member would set dest_first and dest_last to null and lose every destination.
// arch_cfg_drop_low checks membership first for this reason.
void arch_cfg_list_unlink(arch_cfg *d) {
  if (d->prev != nullptr)
    d->prev->next = d->next;
  else
    S.dest_first = d->next;
  if (d->next != nullptr)
    d->next->prev = d->prev;
  else
    S.dest_last = d->prev;
  d->prev = d->next = nullptr;
  if (S.dest_count > 0) S.dest_count--;
}

void arch_cfg_list_remove(arch_cfg *d) {
  arch_cfg_list_unlink(d);
  free_dest(d);
}

// Without a configured directory the bare file name is used, which means the working directory.
void arch_cfg_file_path(char *out, size_t size) {
  const char *dir = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  if (dir == nullptr || dir[0] == '\0')
    snprintf(out, size, "%s", ARCH_INI_FILE_NAME);
  else
    snprintf(out, size, "%s/%s", dir, ARCH_INI_FILE_NAME);
}

// Builds the complete file from memory, so hand-written comments in the old file do not survive a
// write. Globals go first because they belong to no section; a key after a [name] line would count
// as that destination's.
void arch_cfg_render(ini_text_buf *b) {
  ini_text_buf_printf(b, "#TiRuso Database Archive Configuration file\n#this is comments\n\n");
  render_global(b);
  for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next) render_one(b, d);
}

// Gives the full text or an empty string, never a cut one. ARCH_EC_OUT_OF_MEMORY covers both a
// failed buffer and a result that does not fit in ARCH_TEXT_MAX with its terminator. A null text
// counts as success.
sdint4 arch_cfg_render_to_text(char *text) {
  if (text == nullptr) return 0;
  text[0] = '\0';
  ini_text_buf b;
  ini_text_buf_init(&b);
  arch_cfg_render(&b);
  sdint4 rc = 0;
  if (b.failed || b.len + 1 > ARCH_TEXT_MAX)
    rc = ARCH_EC_OUT_OF_MEMORY;
  else
    append_to(text, &b);
  ini_text_buf_free(&b);
  return rc;
}

sdint4 arch_cfg_sys_write_to_rec(char *text) { return arch_cfg_render_to_text(text); }

void arch_cfg_write_global_ini(char *text, char *line) {
  (void)line;
  render_into(text, [](ini_text_buf *b) { render_global(b); });
}

void arch_cfg_write_local_ini(char *text, char *line, arch_cfg *dest) {
  (void)line;
  render_into(text, [dest](ini_text_buf *b) { render_local(b, dest); });
}

void arch_cfg_write_raft_ini(char *text, char *line, arch_cfg *dest) {
  (void)line;
  render_into(text, [dest](ini_text_buf *b) { render_raft(b, dest); });
}

void arch_cfg_write_subscribe_ini(char *text, char *line, arch_cfg *dest) {
  (void)line;
  render_into(text, [dest](ini_text_buf *b) { render_subscribe(b, dest); });
}

void arch_cfg_write_all_local_ini(char *text, char *line) {
  (void)line;
  render_into(text, [](ini_text_buf *b) {
    for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
      if (d->arch_type == ARCH_TYPE_LOCAL) render_local(b, d);
  });
}

// ---- the file and its backups ----

sdint4 arch_cfg_sys_write_to_file(void) {
  // Does not take the mutex: the adds and the drop call it while holding it, and the rendering
  // walks the list, which must not change meanwhile. If rendering fails, the file on disk is left
  // alone.
  ini_text_buf b;
  ini_text_buf_init(&b);
  arch_cfg_render(&b);
  sdint4 rc = b.failed ? ARCH_EC_OUT_OF_MEMORY : write_text(b.data, b.len);
  ini_text_buf_free(&b);
  return rc;
}

// Writes a ready-made text, at most ARCH_TEXT_MAX bytes of it, and leaves the settings in memory
// as they are. lock is 1 for callers that do not hold the mutex; any other value means no locking
// here.
sdint4 arch_cfg_sys_write_by_rec(const char *text, sdint4 lock) {
  if (text == nullptr) return ARCH_EC_CANNOT_ACCESS;
  if (lock == 1) arch_cfg_sys_enter();
  sdint4 rc = write_text(text, strnlen(text, ARCH_TEXT_MAX));
  if (lock == 1) arch_cfg_sys_exit();
  return rc;
}

// The copy is written like the file itself (crash-safe, mode 0600), since it
// holds the same connect strings.
sdint4 arch_file_gen_bak(sdint8 n) {
  char path[600];
  arch_cfg_file_path(path, sizeof path);
  std::string text;
  bool ok = false;
  // O_NONBLOCK keeps the open from hanging if the path turns out to be a pipe. The type is then
  // checked on the open descriptor, so the file tested is the file read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[8192];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)got);
    // read ends with 0 at the end of the file and -1 on an error. Only the first counts, so a
    // partly read configuration is never stored as a backup.
    ok = got == 0;
  }
  if (fd >= 0) close(fd);
  if (ok)
    ok = ini_file_replace_mode(nullptr, bak_path(n).c_str(), text.data(), text.size(),
                               ARCH_FILE_MODE) == 0;
  if (!ok) {
    elog_report_ex(ELOG_ERROR, "arch_file_gen_bak, os_file_copy failed!");
    return -1;
  }
  return 0;
}

sdint4 arch_file_delete_bak(sdint8 n) {
  // os_file_delete reports failure as 0, the reverse of this function's own result.
  if (os_file_delete(bak_path(n).c_str()) == 0) {
    elog_report_ex(ELOG_ERROR, "arch_file_delete_bak, os_file_delete failed!");
    return -1;
  }
  return 0;
}

// ---- adds and drops ----

sdint4 arch_cfg_add_local(void *ctx, const char *path, udint4 space_limit, udint4 file_size,
                          udint2 hang_flag, udint4 flush_buf_size, arch_cfg **out) {
  Hold h;
  *out = nullptr;
  sdint4 rc = arch_cfg_check_dest_validate(nullptr, path, ARCH_TYPE_LOCAL);
  if (rc < 0) return rc;
  // This check returns 0 for a bad path, unlike the one before it, which returns a negative code.
  if (arch_cfg_check_local_path_validate(path, 1) == 0) return ARCH_EC_INVALID_DEST;
  // Taken before the append and used twice: 7 existing destinations still allow an eighth, and 0
  // means the new one is the first, which is reported below if it does not hang.
  udint4 n_local = cnt(ARCH_TYPE_LOCAL);
  if (n_local > 7) return ARCH_EC_TOO_MANY_LOCAL;
  arch_cfg *d = new_dest(ARCH_TYPE_LOCAL);
  if (d == nullptr) return ARCH_EC_OUT_OF_MEMORY;
  arch_copy_text(d->arch_dest, sizeof d->arch_dest, path);
  d->file_size = (udint2)file_size;
  d->space_limit = space_limit;
  d->hang_flag = hang_flag;
  d->flush_buf_size = flush_buf_size;
  if ((rc = arch_cfg_validate(ctx, d, 1, 1)) < 0) {
    // The record is not in the list yet, so freeing it is all the cleanup needed.
    free_dest(d);
    return rc;
  }
  arch_cfg_list_append(d);
  if (n_local == 0 && hang_flag != 1) elog_st_report(140, 2, d->name, (sdint4)hang_flag);
  *out = d;
  return arch_cfg_sys_write_to_file();
}

sdint4 arch_cfg_add_remote(void *ctx, const char *incoming_path, const char *inst_name,
                           udint4 space_limit, udint4 file_size, udint2 hang_flag,
                           udint4 flush_buf_size, arch_cfg **out) {
  (void)hang_flag;  // a REMOTE destination always hangs
  Hold h;
  *out = nullptr;
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  if (cnt(ARCH_TYPE_REMOTE) > 2) return ARCH_EC_TOO_MANY_REMOTE;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  if (inst_name == nullptr || incoming_path == nullptr) return ARCH_EC_INVALID_DEST;
  const char *self = ini_get_instance_name();
  if (self != nullptr && strcasecmp(inst_name, self) == 0) {
    aq_fprintf_inner(stderr, "archive_dest can not be self instance!\n");
    return ARCH_EC_SELF_INSTANCE;
  }
  sdint4 rc = arch_cfg_check_dest_validate(nullptr, inst_name, ARCH_TYPE_REMOTE);
  if (rc < 0) return rc;
  // No two LOCAL or REMOTE destinations may share a directory, and for both types arch_dest is
  // that directory. The comparison ignores case, so paths differing only in case count as the
  // same.
  for (const arch_cfg *p = S.dest_first; p != nullptr; p = p->next)
    if ((p->arch_type == ARCH_TYPE_LOCAL || p->arch_type == ARCH_TYPE_REMOTE) &&
        strcasecmp(p->arch_dest, incoming_path) == 0)
      return ARCH_EC_INCOMING_EXISTS;
  if (arch_cfg_check_local_path_validate(incoming_path, 1) == 0) return ARCH_EC_INVALID_DEST;
  arch_cfg *d = new_dest(ARCH_TYPE_REMOTE);
  if (d == nullptr) return ARCH_EC_OUT_OF_MEMORY;
  d->space_limit = space_limit;
  d->hang_flag = 1;
  d->file_size = (udint2)file_size;
  d->flush_buf_size = flush_buf_size;
  arch_copy_text(d->arch_dest, sizeof d->arch_dest, incoming_path);
  arch_copy_text(d->timer_name, sizeof d->timer_name, inst_name);
  // The instance name is kept in upper case, whatever the caller typed, and is written to the file
  // that way.
  kx_strupr(d->timer_name);
  if ((rc = arch_cfg_validate(ctx, d, 1, 1)) < 0) {
    free_dest(d);
    return rc;
  }
  arch_cfg_list_append(d);
  *out = d;
  return arch_cfg_sys_write_to_file();
}

sdint4 arch_cfg_add_march(void *ctx, arch_cfg *tmpl, arch_cfg **out) {
  Hold h;
  *out = nullptr;
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  // REALTIME and TIMELY exclude each other; arch_cfg_add_timely makes the same test the other way
  // round. The limit below lets an eighth destination in and refuses the ninth.
  if (cnt(ARCH_TYPE_TIMELY) != 0) return ARCH_EC_REALTIME_AND_TIMELY;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  if (cnt(ARCH_TYPE_REALTIME) > 7) return ARCH_EC_TOO_MANY_REALTIME;
  return add_prepared(ctx, tmpl, ARCH_TYPE_REALTIME, nullptr, out);
}

sdint4 arch_cfg_add_timely(void *ctx, arch_cfg *tmpl, arch_cfg **out) {
  Hold h;
  *out = nullptr;
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  if (cnt(ARCH_TYPE_REALTIME) != 0) return ARCH_EC_REALTIME_AND_TIMELY;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  if (cnt(ARCH_TYPE_TIMELY) > 7) return ARCH_EC_TOO_MANY_TIMELY;
  return add_prepared(ctx, tmpl, ARCH_TYPE_TIMELY, nullptr, out);
}

sdint4 arch_cfg_add_timer(void *ctx, arch_cfg *tmpl, arch_cfg **out) {
  Hold h;
  *out = nullptr;
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  // An ASYNC destination refers to its timer by name, so the timer has to be defined before the
  // destination is added.
  if (ntimer_cfg_find_by_name(tmpl->timer_name) == nullptr) return ARCH_EC_NO_TIMER;
  if (cnt(ARCH_TYPE_ASYNC) > 7) return ARCH_EC_TOO_MANY_ASYNC;
  return add_prepared(ctx, tmpl, ARCH_TYPE_ASYNC, nullptr, out);
}

sdint4 arch_cfg_add_sync(void *ctx, arch_cfg *tmpl, sdint4 role, arch_cfg **out) {
  Hold h;
  *out = nullptr;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  if (cnt(ARCH_TYPE_RAFT) != 0) return ARCH_EC_SYNC_WITH_RAFT;
  // Role 2 is refused only while there is neither a REALTIME nor a TIMELY destination; one of
  // either is enough to pass.
  if (cnt(ARCH_TYPE_REALTIME) == 0 && cnt(ARCH_TYPE_TIMELY) == 0 && role == 2) {
    arch_cfg_report("Can not configure sync arch on SYNC or ASYNC standby database\n");
    return ARCH_EC_INVALID_TYPE;
  }
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  if (cnt(ARCH_TYPE_SYNC) > 7) return ARCH_EC_TOO_MANY_SYNC;
  return add_prepared(ctx, tmpl, ARCH_TYPE_SYNC, nullptr, out);
}

// A subscription needs a LOCAL archive, tolerates none of the types listed below, and can exist
// only once. Unlike the other adds, this one leaves *out untouched when no record was made.
sdint4 arch_cfg_add_subscribe(void *ctx, arch_cfg *tmpl, const char *dest_text, arch_cfg **out) {
  Hold h;
  if (cnt(ARCH_TYPE_LOCAL) == 0) return ARCH_EC_NO_LOCAL;
  static const udint2 others[] = {ARCH_TYPE_REALTIME, ARCH_TYPE_SYNC,   ARCH_TYPE_ASYNC,
                                  ARCH_TYPE_TIMELY,   ARCH_TYPE_REMOTE, ARCH_TYPE_RAFT,
                                  ARCH_TYPE_LEARNER};
  for (udint2 t : others)
    if (cnt(t) != 0) return ARCH_EC_SUBSCRIBE_ALONE;
  if (cnt(ARCH_TYPE_SUBSCRIBE) != 0) return ARCH_EC_TOO_MANY_SUBSCRIBE;
  std::string text = trimmed(dest_text);
  sdint4 rc = arch_cfg_check_subscb_dest(ctx, text.c_str());
  if (rc < 0) return rc;
  arch_cfg *d = nullptr;
  rc = add_prepared(ctx, tmpl, ARCH_TYPE_SUBSCRIBE, text.c_str(), &d);
  if (d != nullptr) *out = d;
  return rc;
}

sdint4 arch_cfg_drop(const char *text, sdint4 subscribe) {
  // The lookup runs before the mutex is taken, so the record may be gone by the time
  // arch_cfg_drop_low gets it; that function looks for it in the list again under the lock.
  arch_cfg *d = arch_cfg_find_by_dest(text, subscribe);
  if (d == nullptr) return ARCH_EC_RAFT_NODE;
  return arch_cfg_drop_low(d);
}

sdint4 arch_cfg_drop_low(arch_cfg *dest) {
  Hold h;
  if (dest == nullptr || !in_list(dest)) return ARCH_EC_RAFT_NODE;
  // dest is freed here, so the caller's pointer is dead from now on, even if the write that
  // follows fails.
  arch_cfg_list_remove(dest);
  return arch_cfg_sys_write_to_file();
}

// ---- the definition text of a statement ----

sdint4 arch_cfg_parse_sql(const char *text, arch_cfg *rec, char *dest_buf, udint2 *flags,
                          sdint4 *vote_interval) {
  *vote_interval = -1;
  *flags = 0;
  // Done before the text is looked at, so rec is initialised even when the definition is missing
  // or malformed.
  arch_init(rec, "");
  sdint4 rc = 0;
  bool at_once = false;
  if (text == nullptr || text[0] == '\0') {
    rc = ARCH_EC_DEFINITION;
  } else {
    for (const char *p = text;;) {
      const char *comma = strchr(p, ',');
      const char *eq = strchr(p, '=');
      // The '=' must come before the next comma. In "TYPE=LOCAL,FILE_SIZE" the second round finds
      // no '=' and fails; in "A,B=1" the first '=' lies past the comma and fails too. Only the
      // first '=' splits, so a value may contain more of them, but never a comma.
      if (eq == nullptr || eq == p || (comma != nullptr && eq > comma)) {
        rc = ARCH_EC_DEFINITION;
        break;
      }
      std::string key = trimmed(std::string(p, (size_t)(eq - p)).c_str());
      const char *vend = comma != nullptr ? comma : p + strlen(p);
      std::string value = trimmed(std::string(eq + 1, (size_t)(vend - eq - 1)).c_str());
      if (key.empty() || value.empty()) {
        rc = ARCH_EC_DEFINITION;
        break;
      }
      rc = parse_pair(key, value, rec, dest_buf, flags, vote_interval, &at_once);
      if (rc < 0 || comma == nullptr) break;
      p = comma + 1;
      // A trailing comma makes the definition invalid, although the pairs before it have already
      // been stored in rec.
      if (*p == '\0') {
        rc = ARCH_EC_DEFINITION;
        break;
      }
    }
  }
  // Outside a subscription a send delay also counts as a general change. This has to wait until
  // the loop is over, because TYPE may come after ARCH_SEND_DELAY in the text.
  if (!at_once && rec->arch_type != ARCH_TYPE_SUBSCRIBE && (*flags & ARCH_CHG_SEND_DELAY) != 0)
    *flags |= ARCH_CHG_OTHER;
  return rc;
}

}  // extern "C"
