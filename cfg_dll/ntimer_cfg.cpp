// kxtimer.ini; see ntimer_cfg.h.
#include "cfg_dll/ntimer_cfg.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "base/kx_le.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "err/halt.h"
#include "knl/mem2_pool.h"

extern "C" {
// The set of timers: a doubly linked list with its count, a mutex and the inited mark. Being a
// global it starts as zeros, so inited reads 0 before the first ntimer_cfg_sys_init. The list owns
// its nodes, which come from calloc and go back with free.
ntimer_cfg_sys_t g_timer_cfg_sys;
}

namespace {

ntimer_cfg_sys_t &S = g_timer_cfg_sys;

// Goes through the host's parser like a value from the file, so a timer can't be initialized
// without the dt_parse hook.
const char kDefaultTime[] = "2000-1-1 00:00:00";

// Key rows of the shared key table.
enum {
  // These numbers serve in both directions: ntimer_cfg_add_value switches on the row found for a
  // key, and the writer takes the format of the row. They must follow the shared table if its rows
  // move.
  ROW_TYPE = 67,
  ROW_MONTH_WEEK = 68,
  ROW_SUB = 69,
  ROW_MINUTE = 70,
  ROW_REPEAT = 71,
  ROW_START_TIME = 72,
  ROW_END_TIME = 73,
  ROW_DURING_START = 74,
  ROW_DURING_END = 75,
  ROW_NO_END = 76,
  ROW_DESCRIBE = 77,
  ROW_IS_VALID = 78,
};

// Used for loading and for writing, so both meet the same file. Without a configured directory the
// path is relative to the working directory of the process.
std::string path_of(void *ctx) {
  const char *dir = ini_get_str_value(ctx, INI_CONFIG_PATH);
  if (dir == nullptr || dir[0] == '\0') return "kxtimer.ini";
  return std::string(dir) + "/kxtimer.ini";
}

// The host's date-time services; an empty slot is never called.
sdint4 parse(void *ctx, const char *text, kxtime *out) {
  // A missing hook has its own code, so callers can tell a host that lacks the service from a bad
  // text. A failure code from the hook itself is folded into NTIMER_EC_INVALID_VALUE.
  if (global_cfg_hook.dt_parse == nullptr) return NTIMER_EC_NO_HOOK;
  return global_cfg_hook.dt_parse(ctx, text, (udint4)strlen(text), out) == 0
             ? 0
             : NTIMER_EC_INVALID_VALUE;
}

// 0 valid, 1 invalid, or NTIMER_EC_NO_HOOK.
sdint4 invalid(const kxtime *t) {
  if (global_cfg_hook.dt_check == nullptr) return NTIMER_EC_NO_HOOK;
  // The hook's result is reduced to 1, which leaves negative results to the missing hook. Callers
  // rely on the sign: below 0 is passed on, 1 is replaced by the code of the field at fault.
  return global_cfg_hook.dt_check(t, 0) != 0 ? 1 : 0;
}

// Strict comparison: equal times give 0, so a range that starts and ends at the same moment passes
// the checks built on this.
sdint4 later(const kxtime *a, const kxtime *b, sdint4 *out) {
  if (global_cfg_hook.dt_cmp == nullptr) return NTIMER_EC_NO_HOOK;
  *out = global_cfg_hook.dt_cmp(a, b) > 0;
  return 0;
}

// The date-time as text: the date, and a blank and the time when the host
// gives a time.
sdint4 render(void *ctx, const kxtime *t, std::string *out) {
  if (global_cfg_hook.dt_decode == nullptr || global_cfg_hook.dt_to_str == nullptr)
    return NTIMER_EC_NO_HOOK;
  // Scratch space for the host's decoded form, whose layout is not known here. It is merely passed
  // from dt_decode to dt_to_str.
  alignas(16) udbyte value[256] = {};
  char date[128] = "", time[128] = "";
  global_cfg_hook.dt_decode(ctx, t, value);
  global_cfg_hook.dt_to_str(ctx, date, time, 0, value);
  // Puts a zero in the last byte, in case the hook used the full width of a buffer.
  date[sizeof date - 1] = '\0';
  time[sizeof time - 1] = '\0';
  *out = date;
  // The blank appears only together with a time, and callers search for it to learn whether the
  // text has a time part.
  if (time[0] != '\0') *out += std::string(" ") + time;
  return 0;
}

// Appending keeps the timers in creation order, which is also the order of the sections when the
// file is written. Both callers hold the mutex.
void link_last(ntimer_cfg *t) {
  t->prev = S.last;
  t->next = nullptr;
  if (S.last != nullptr)
    S.last->next = t;
  else
    S.first = t;
  S.last = t;
  S.count++;
}

// Takes the timer out of the list without freeing it. A neighbour that does not exist is replaced
// by the list's own end pointer, so the first, the last and a sole timer need no separate
// handling.
void unlink_timer(ntimer_cfg *t) {
  if (t->prev != nullptr)
    t->prev->next = t->next;
  else
    S.first = t->next;
  if (t->next != nullptr)
    t->next->prev = t->prev;
  else
    S.last = t->prev;
  t->prev = t->next = nullptr;
  S.count--;
}

void free_all(void) {
  ntimer_cfg *t = S.first;
  while (t != nullptr) {
    // The successor has to be fetched before the node is freed.
    ntimer_cfg *n = t->next;
    free(t);
    t = n;
  }
  S.first = S.last = nullptr;
  S.count = 0;
}

// Shared range checks of types 2 to 9. Start time and start date were tested by
// ntimer_cfg_validate before. An interval of 0 minutes ends the check at once, so the end time and
// the end date are not looked at; an unset interval of -1 goes through them.
sdint4 day_check(ntimer_cfg *t) {
  if (t->minute_interval == 0) return 0;
  sdint4 rc = invalid(&t->end_time);
  if (rc != 0) return rc < 0 ? rc : NTIMER_EC_END_TIME;
  sdint4 gt = 0;
  if ((rc = later(&t->start_time, &t->end_time, &gt)) != 0) return rc;
  if (gt) return NTIMER_EC_START_TIME;
  // With no end date the stored during_end_date has no meaning, so neither its validity nor its
  // order is tested.
  if (t->no_end_date_flag) return 0;
  rc = invalid(&t->during_end_date);
  if (rc != 0) return rc < 0 ? rc : NTIMER_EC_END_DATE;
  if ((rc = later(&t->during_start_date, &t->during_end_date, &gt)) != 0) return rc;
  return gt ? NTIMER_EC_START_DATE : 0;
}

sdint4 once_check(void *ctx, ntimer_cfg *t) {
  sdint4 rc, gt = 0;
  if (t->no_end_date_flag == 0) {
    rc = invalid(&t->during_end_date);
    if (rc != 0) return rc < 0 ? rc : NTIMER_EC_END_DATE;
    if ((rc = later(&t->during_start_date, &t->during_end_date, &gt)) != 0) return rc;
    if (gt) return NTIMER_EC_START_DATE;
  }
  if (global_cfg_hook.timer_once_check == nullptr) return NTIMER_EC_NO_HOOK;
  // Validation changes the timer here: the flag is cleared after it has been used above, so a type
  // 1 timer is later written with flag 0.
  t->no_end_date_flag = 0;
  std::string text;
  if ((rc = render(ctx, &t->end_time, &text)) != 0) return rc;
  // An end time that renders without a time part is replaced by the last second of the day before
  // the host's check runs.
  if (text.find(' ') == std::string::npos) {
    rc = parse(ctx, "23:59:59", &t->end_time);
    if (rc != 0) return rc == NTIMER_EC_NO_HOOK ? rc : NTIMER_EC_END_DATE;
  }
  return global_cfg_hook.timer_once_check(ctx, &t->during_start_date, &t->during_end_date);
}

// The overloads match the table's printf formats: this one is for rows that take a string, the
// next for rows that take an integer. A row passed to the wrong one would give the format an
// argument of the wrong type.
void line(ini_text_buf *b, sdint4 row, const char *text) {
  ini_text_buf_printf(b, ini_get_other_ini_info_by_index(row)->write_format, text);
}
void line(ini_text_buf *b, sdint4 row, sdint4 v) {
  ini_text_buf_printf(b, ini_get_other_ini_info_by_index(row)->write_format, v);
}

// Moves the caller's cursor on, so the message is written as a plain sequence of calls.
void put_u16(udbyte **p, udint2 v) {
  kx_le_put_u16(*p, v);
  *p += 2;
}

}  // namespace

extern "C" {

// ---- the family --------------------------------------------------------------

ntimer_cfg_sys_t *ntimer_cfg_sys_get(void) { return &S; }
void ntimer_cfg_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void ntimer_cfg_sys_exit(void) { os_mutex2_exit(&S.mutex); }
// Returns with the mutex held, so the list can be walked until timer_cfg_sys_close. Leaving out
// that call would block the others that lock the set.
ntimer_cfg_sys_t *ntimer_cfg_sys_open(void) {
  os_mutex2_enter(&S.mutex);
  return &S;
}
void timer_cfg_sys_close(void) { os_mutex2_exit(&S.mutex); }

// Adapter between the general ini reader and the timers. The new timer is stored in *h1, and
// fam_add_value casts h1 back to that type, so the two have to agree.
static sdint4 fam_create(rt_env *env, void *, const char *name, void **h1, void **, const char *) {
  ntimer_cfg *t = nullptr;
  sdint4 rc = ntimer_cfg_create(env, name, &t);
  if (rc == 0) *h1 = t;
  return rc;
}

static sdint4 fam_add_value(rt_env *env, void *, void *h1, void *, const char *key,
                            const char *value, const char *) {
  return ntimer_cfg_add_value(env, (ntimer_cfg *)h1, key, value);
}

// Registered by address in ntimer_cfg_sys_init, hence the static storage.
static const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

// Loads the file once; a repeated call returns 0 without looking at its arguments. inited is set
// as the last step, and each failure after the mutex was created releases it, so a failed call can
// be repeated from the start.
sdint4 ntimer_cfg_sys_init(void *ctx, sdint4 validate) {
  if (S.inited) return 0;
  memset(&S, 0, sizeof S);
  os_mutex2_create(&S.mutex);
  os_mutex2_set_level(&S.mutex, -51);
  std::string path = path_of(ctx);
  // O_NONBLOCK keeps the open from waiting if the path is a FIFO. The descriptor only shows that
  // the file can be opened, since the reader gets the path.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Creates an empty file if there is none. O_EXCL makes this fail when the file exists but could
  // not be read, so existing content is not touched.
  if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    os_mutex2_free(&S.mutex);
    return NTIMER_EC_CANNOT_ACCESS;
  }
  close(fd);
  // The callbacks must be in place before the read below, which creates the timers through them.
  ini_other_family_set(INI_OTHER_TIMER, &g_family);
  sdint4 rc =
      ini_read_other_info_for_posix_low((rt_env *)ctx, path.c_str(), INI_OTHER_TIMER, nullptr);
  // Only negative results count as failure. Timers from sections read before the error are already
  // linked and have to be freed.
  if (rc < 0) {
    free_all();
    os_mutex2_free(&S.mutex);
    return rc;
  }
  // Each timer is checked after the whole file is in, because the checks compare several keys of a
  // section and these may come in a different order.
  if (validate == 1) {
    for (ntimer_cfg *t = S.first; t != nullptr; t = t->next) {
      rc = ntimer_cfg_validate(ctx, t);
      if (rc != 0) {
        free_all();
        os_mutex2_free(&S.mutex);
        return rc;
      }
    }
  }
  S.inited = 1;
  return 0;
}

// Does the validation that ntimer_cfg_sys_init leaves out unless it was asked for with 1. A single
// bad timer destroys the whole set, so the loop must return at once: t has been freed along with
// the rest.
sdint4 ntimer_cfg_sys_check(void *ctx) {
  for (ntimer_cfg *t = S.first; t != nullptr; t = t->next) {
    sdint4 rc = ntimer_cfg_validate(ctx, t);
    if (rc != 0) {
      ntimer_cfg_sys_destroy();
      return rc;
    }
  }
  return 0;
}

// The mutex is released along with the list, so no other thread may still be using the set. A
// later ntimer_cfg_sys_init starts afresh.
sdint4 ntimer_cfg_sys_destroy(void) {
  if (!S.inited) return 0;
  S.inited = 0;
  os_mutex2_free(&S.mutex);
  free_all();
  return 0;
}

sdint4 ntimer_cfg_init(void *ctx, ntimer_cfg *t, const char *name) {
  memset(t, 0, sizeof *t);
  // A longer name is cut to NTIMER_NAME_MAX bytes; the memset above has provided the closing zero.
  size_t n = strnlen(name, NTIMER_NAME_MAX);
  memcpy(t->name, name, n);
  t->type = 1;
  // -1 stands for "not set". The writer leaves such intervals out, and a reload comes back to -1
  // through here.
  t->month_week_interval = t->sub_interval = t->minute_interval = -1;
  for (kxtime *k : {&t->start_time, &t->end_time, &t->during_start_date, &t->during_end_date}) {
    sdint4 rc = parse(ctx, kDefaultTime, k);
    if (rc != 0) return rc;
  }
  return 0;
}

// Frees the memory and nothing else. A timer still in the list has to be unlinked first, or its
// neighbours and the count would keep referring to it.
sdint4 ntimer_cfg_destroy(ntimer_cfg *t) {
  free(t);
  return 0;
}

// Ignores case, so "Daily" and "DAILY" are the same timer. It takes no lock; callers hold the
// mutex across the search and whatever they do with the result.
ntimer_cfg *ntimer_cfg_find_by_name(const char *name) {
  if (name == nullptr) return nullptr;
  for (ntimer_cfg *t = S.first; t != nullptr; t = t->next)
    if (strcasecmp(t->name, name) == 0) return t;
  return nullptr;
}

// Used while loading: the timer is linked with default values and not validated, since its keys
// arrive afterwards through ntimer_cfg_add_value. *out is written on success only.
sdint4 ntimer_cfg_create(void *ctx, const char *name, ntimer_cfg **out) {
  os_mutex2_enter(&S.mutex);
  sdint4 rc = 0;
  if (ntimer_cfg_find_by_name(name) != nullptr) {
    rc = NTIMER_EC_DUPLICATE;
  } else {
    ntimer_cfg *t = (ntimer_cfg *)calloc(1, sizeof(ntimer_cfg));
    if (t == nullptr) {
      rc = -503;
    } else if ((rc = ntimer_cfg_init(ctx, t, name)) != 0) {
      free(t);
    } else {
      link_last(t);
      *out = t;
    }
  }
  os_mutex2_exit(&S.mutex);
  return rc;
}

sdint4 ntimer_cfg_add_value(void *ctx, ntimer_cfg *t, const char *key, const char *value) {
  // There is no timer to put the value into, so the call ends before the mutex is taken.
  if (t == nullptr) {
    fprintf(stderr, "Invalid [timer_name] or the file contains unrecognized characters!\n");
    return NTIMER_EC_NO_SECTION;
  }
  size_t vlen = strlen(value);
  // Bounds the copies further down: buf has NTIMER_VALUE_MAX + 1 bytes, which leaves room for the
  // zero.
  if (vlen > NTIMER_VALUE_MAX) return NTIMER_EC_INVALID_VALUE;
  os_mutex2_enter(&S.mutex);
  sdint4 rc = 0;
  sdint4 row = ini_get_other_ini_array_index(key);
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  udint4 num = 0;
  if (info == nullptr) {
    rc = NTIMER_EC_INVALID_KEY;
  } else if (!info->is_string) {
    char buf[NTIMER_VALUE_MAX + 1];
    memcpy(buf, value, vlen + 1);
    if (!ini_is_integer(buf)) {
      rc = NTIMER_EC_INVALID_VALUE;
    } else {
      // Base 0 lets the prefix decide, so "010" would be 8, as far as ini_is_integer accepts it.
      // The limits of the table row are applied before the value is narrowed to the 16-bit fields
      // below.
      num = (udint4)strtoul(buf, nullptr, 0);
      if (num < info->min || num > info->max) rc = NTIMER_EC_INVALID_VALUE;
    }
  }
  if (rc == 0) {
    switch (row) {
      case ROW_TYPE:
        t->type = (udint2)num;
        break;
      case ROW_MONTH_WEEK:
        t->month_week_interval = (sdint2)num;
        break;
      case ROW_SUB:
        t->sub_interval = (sdint2)num;
        break;
      case ROW_MINUTE:
        t->minute_interval = (sdint2)num;
        break;
      case ROW_NO_END:
        t->no_end_date_flag = num;
        break;
      case ROW_IS_VALID:
        t->is_valid = num;
        break;
      case ROW_REPEAT:
        memcpy(t->repeat_interval, value, vlen + 1);
        break;
      case ROW_DESCRIBE:
        memcpy(t->describe, value, vlen + 1);
        break;
      case ROW_START_TIME:
        rc = parse(ctx, value, &t->start_time);
        break;
      case ROW_END_TIME:
        rc = parse(ctx, value, &t->end_time);
        break;
      case ROW_DURING_START:
        rc = parse(ctx, value, &t->during_start_date);
        break;
      case ROW_DURING_END:
        rc = parse(ctx, value, &t->during_end_date);
        break;
      // The key table is shared, so a key can be known there and still belong to no timer field.
      default:
        rc = NTIMER_EC_INVALID_KEY;
        break;
    }
  }
  os_mutex2_exit(&S.mutex);
  return rc;
}

// The first error found is returned, so the order of the tests decides which code a timer with
// several faults gets. For type 1 the call may also alter the timer, see once_check.
sdint4 ntimer_cfg_validate(void *ctx, ntimer_cfg *t) {
  sdint4 rc = invalid(&t->start_time);
  if (rc != 0) return rc < 0 ? rc : NTIMER_EC_START_TIME;
  rc = invalid(&t->during_start_date);
  if (rc != 0) return rc < 0 ? rc : NTIMER_EC_START_DATE;
  if (t->type == 10) {
    // Type 10 is described by repeat_interval and judged by the host. Without the hook it is
    // accepted as it stands, even with an empty repeat_interval.
    if (global_cfg_hook.timer10_check == nullptr) return 0;
    if (t->repeat_interval[0] == '\0' || global_cfg_hook.timer10_check(ctx, t) < 0)
      return NTIMER_EC_REPEAT;
    return 0;
  }
  if (t->type < 1 || t->type > 9) return NTIMER_EC_TYPE;
  // Unsigned copies for the range tests: an unset -1 becomes 65535 and so fails the upper limit.
  udint2 mw = (udint2)t->month_week_interval, sub = (udint2)t->sub_interval;
  // "Above" tests compare signed, so an interval left at -1 (not set)
  // passes them; the range tests fail it either way.
  if (t->type == 1) {
    if (t->sub_interval > 127) return NTIMER_EC_DAY_INTERVAL;
    if (t->minute_interval > 1440) return NTIMER_EC_INVALID_PARA;
  } else {
    if (mw < 1 || mw > 100) return NTIMER_EC_MONTH_WEEK;
    if (t->sub_interval > 127) return NTIMER_EC_DAY_INTERVAL;
    if (t->minute_interval > 1440) return NTIMER_EC_INVALID_PARA;
    // Types 3 and 5 to 9 need a sub interval here already. Type 2 does without one, and type 4
    // gets its own range further down.
    if ((t->type == 3 || t->type >= 5) && (sub < 1 || sub > 127)) return NTIMER_EC_INVALID_PARA;
  }
  if (t->no_end_date_flag > 1) return NTIMER_EC_INVALID_PARA;
  switch (t->type) {
    case 1:
      return once_check(ctx, t);
    case 2:
      if (t->month_week_interval <= 0) return NTIMER_EC_INVALID_PARA;
      return day_check(t);
    case 3:
      if (mw < 1 || mw > 100 || t->sub_interval <= 0) return NTIMER_EC_INVALID_PARA;
      return day_check(t);
    case 4:
      if (mw < 1 || mw > 100 || sub < 1 || sub > 31) return NTIMER_EC_INVALID_PARA;
      return day_check(t);
    // Types 5 to 9. A sub interval of 9 passes the wider limit of 127 above and is refused here,
    // where 7 is the highest value.
    default:
      if (t->month_week_interval > 100 || sub < 1 || sub > 7) return NTIMER_EC_INVALID_PARA;
      return day_check(t);
  }
}

// ---- changes -----------------------------------------------------------------

sdint4 ntimer_cfg_add_timer(void *ctx, ntimer_cfg **out, const char *name, udint2 type,
                            sdint2 month_week_interval, sdint2 sub_interval, sdint2 minute_interval,
                            const char *repeat_interval, kxtime start_time, kxtime end_time,
                            kxtime during_start_date, kxtime during_end_date,
                            udint4 no_end_date_flag, const char *describe, udint4 is_valid) {
  *out = nullptr;
  // Overlong texts are refused, not cut as in ntimer_cfg_init. The strcpy calls below depend on
  // these limits.
  if (name == nullptr || name[0] == '\0' || strlen(name) > NTIMER_NAME_MAX ||
      (repeat_interval != nullptr && strlen(repeat_interval) >= NTIMER_REPEAT_SIZE) ||
      (describe != nullptr && strlen(describe) > NTIMER_VALUE_MAX))
    return NTIMER_EC_INVALID_VALUE;
  ntimer_cfg *t = (ntimer_cfg *)calloc(1, sizeof(ntimer_cfg));
  if (t == nullptr) return -503;
  memcpy(t->name, name, strlen(name));
  t->type = type;
  t->month_week_interval = month_week_interval;
  t->sub_interval = sub_interval;
  t->minute_interval = minute_interval;
  if (repeat_interval != nullptr) strcpy(t->repeat_interval, repeat_interval);
  t->start_time = start_time;
  t->end_time = end_time;
  t->during_start_date = during_start_date;
  t->during_end_date = during_end_date;
  t->no_end_date_flag = no_end_date_flag;
  if (describe != nullptr) strcpy(t->describe, describe);
  t->is_valid = is_valid;
  // Runs before the mutex is taken, while the timer is still private to this call, so a refusal
  // just frees it.
  sdint4 rc = ntimer_cfg_validate(ctx, t);
  if (rc != 0) {
    free(t);
    return rc;
  }
  os_mutex2_enter(&S.mutex);
  // Search and linking happen under one hold of the mutex. Otherwise two calls with the same name
  // could both find it free.
  if (ntimer_cfg_find_by_name(name) != nullptr) {
    os_mutex2_exit(&S.mutex);
    free(t);
    return NTIMER_EC_DUPLICATE;
  }
  link_last(t);
  *out = t;
  // The list is changed first and the file follows. If writing fails, the timer stays linked and
  // *out stays set, and the result reports the file error.
  rc = ntimer_cfg_sys_write_to_file(ctx);
  os_mutex2_exit(&S.mutex);
  return rc;
}

sdint4 ntimer_cfg_drop(void *ctx, const char *name) {
  os_mutex2_enter(&S.mutex);
  ntimer_cfg *t = ntimer_cfg_find_by_name(name);
  sdint4 rc = NTIMER_EC_NOT_FOUND;
  if (t != nullptr) {
    unlink_timer(t);
    free(t);
    // The file is rewritten from the remaining list, which is how the section disappears. Pointers
    // to the dropped timer are invalid from here on.
    rc = ntimer_cfg_sys_write_to_file(ctx);
  }
  os_mutex2_exit(&S.mutex);
  return rc;
}

static sdint4 set_valid(void *ctx, const char *name, udint4 v) {
  os_mutex2_enter(&S.mutex);
  ntimer_cfg *t = ntimer_cfg_find_by_name(name);
  sdint4 rc;
  if (t == nullptr)
    rc = NTIMER_EC_NOT_FOUND;
  else if (t->is_valid == v)
    rc = v ? NTIMER_EC_ALREADY_OPEN : NTIMER_EC_ALREADY_CLOSED;
  else {
    t->is_valid = v;
    rc = ntimer_cfg_sys_write_to_file(ctx);
  }
  os_mutex2_exit(&S.mutex);
  return rc;
}

sdint4 ntimer_cfg_open_timer_cfg(void *ctx, const char *name) { return set_valid(ctx, name, 1); }
sdint4 ntimer_cfg_close_timer_cfg(void *ctx, const char *name) { return set_valid(ctx, name, 0); }

// Empties the list in memory and leaves the file as it is; the next write would store the empty
// set.
sdint4 ntimer_cfg_clear(void) {
  os_mutex2_enter(&S.mutex);
  free_all();
  os_mutex2_exit(&S.mutex);
  return 0;
}

// ---- the file and the message ------------------------------------------------

sdint4 ntimer_cfg_sys_write_to_file(void *ctx) {
  // The text is completed in memory before the file is touched, so a failed rendering leaves the
  // old file in place. No lock is taken here; the callers above hold the mutex.
  ini_text_buf b;
  ini_text_buf_init(&b);
  ini_text_buf_printf(&b, "#TiRuso Database Timer Configuration file\n#this is comments\n\n");
  sdint4 rc = 0;
  for (ntimer_cfg *t = S.first; t != nullptr && rc == 0; t = t->next) {
    ini_text_buf_printf(&b, "[%s]\n", t->name);
    line(&b, ROW_TYPE, t->type);
    if (t->month_week_interval != -1) line(&b, ROW_MONTH_WEEK, t->month_week_interval);
    if (t->sub_interval != -1) line(&b, ROW_SUB, t->sub_interval);
    if (t->minute_interval != -1) line(&b, ROW_MINUTE, t->minute_interval);
    line(&b, ROW_REPEAT, t->repeat_interval);
    std::string s, e, ds, de;
    if ((rc = render(ctx, &t->start_time, &s)) != 0 || (rc = render(ctx, &t->end_time, &e)) != 0 ||
        (rc = render(ctx, &t->during_start_date, &ds)) != 0 ||
        (rc = render(ctx, &t->during_end_date, &de)) != 0)
      break;
    size_t at = s.find(' ');
    // The pointer starts at the blank, so "2000-01-01 08:30:00" is passed on as " 08:30:00". A
    // missing time becomes the start of the day here and the end of the day for the end time.
    line(&b, ROW_START_TIME, at != std::string::npos ? s.c_str() + at : "00:00:00");
    at = e.find(' ');
    line(&b, ROW_END_TIME, at != std::string::npos ? e.c_str() + at : "23:59:59");
    line(&b, ROW_DURING_START,
         ds.find(' ') != std::string::npos ? ds.c_str() : "2000-01-01 00:00:00");
    line(&b, ROW_DURING_END,
         t->no_end_date_flag == 0 && de.find(' ') != std::string::npos ? de.c_str()
                                                                       : "9999-12-31 23:59:59");
    line(&b, ROW_NO_END, (sdint4)t->no_end_date_flag);
    line(&b, ROW_DESCRIBE, t->describe);
    line(&b, ROW_IS_VALID, (sdint4)t->is_valid);
    ini_text_buf_printf(&b, "\n");
  }
  // Failures of the buffer are collected in b.failed, so one test after the loop replaces a check
  // after each line.
  if (rc == 0 && b.failed) rc = -503;
  if (rc == 0) {
    std::string path = path_of(ctx);
    if (ini_file_replace((rt_env *)ctx, path.c_str(), b.data, b.len) != 0)
      rc = NTIMER_EC_CANNOT_ACCESS;
  }
  ini_text_buf_free(&b);
  return rc;
}

// 70 is the fixed part of a timer: three 2-byte lengths, the type (2), three intervals (12), four
// date-times (48) and two flag bytes. A timer with a 5-byte name and no other text takes 75. It
// must change together with the writing loop below.
udint4 ntimer_calc_timer_for_vlx(const ntimer_cfg_sys_t *sys) {
  udint4 n = 0;
  for (const ntimer_cfg *t = sys->first; t != nullptr; t = t->next)
    n += (udint2)strlen(t->name) + (udint2)strlen(t->describe) +
         (udint2)strlen(t->repeat_interval) + 70;
  return n;
}

udint4 ntimer_build_timer_msg_for_vlx(void *mem_ctx, udbyte **msg_out) {
  // Held from the size calculation to the last byte, since a timer added in between would make the
  // message longer than the buffer.
  os_mutex2_enter(&S.mutex);
  udint4 len = 2 + ntimer_calc_timer_for_vlx(&S);
  udbyte *buf = (udbyte *)mem_malloc_ex(mem_ctx, len, __FILE__, __LINE__);
  if (buf == nullptr) {
    os_mutex2_exit(&S.mutex);
    kx_sys_halt("ntimer_build_timer_msg_for_vlx, alloc msg failed!", 0);
  }
  udbyte *p = buf;
  put_u16(&p, (udint2)S.count);
  for (const ntimer_cfg *t = S.first; t != nullptr; t = t->next) {
    udint2 l = (udint2)strlen(t->name);
    put_u16(&p, l);
    memcpy(p, t->name, l);
    p += l;
    put_u16(&p, t->type);
    for (sdint2 v : {t->sub_interval, t->month_week_interval, t->minute_interval}) {
      // Widened with its sign, so an unset interval of -1 goes out as four bytes of 0xFF. The sub
      // interval comes first, before the month or week interval.
      kx_le_put_u32(p, (udint4)(sdint4)v);
      p += 4;
    }
    // Bytes 0..11 of each date-time; the high byte of the fraction stays.
    for (const kxtime *k :
         {&t->start_time, &t->end_time, &t->during_start_date, &t->during_end_date}) {
      memcpy(p, k, 12);
      p += 12;
    }
    *p++ = (udbyte)(t->no_end_date_flag & 0xFF);
    *p++ = (udbyte)(t->is_valid & 0xFF);
    udint2 d = (udint2)strlen(t->describe);
    put_u16(&p, d);
    memcpy(p, t->describe, d);
    p += d;
    udint2 r = (udint2)strlen(t->repeat_interval);
    put_u16(&p, r);
    memcpy(p, t->repeat_interval, r);
    p += r;
  }
  os_mutex2_exit(&S.mutex);
  *msg_out = buf;
  // Equals the number of bytes written, count included. The buffer was allocated from mem_ctx and
  // now belongs to the caller.
  return len;
}

}  // extern "C"
