// kxtimer.ini (file type 6): the server's named timers, kept in creation
// order, validated through the host's date-time services (hook slots 2 to 6,
// 11 and 23), rewritten after every change, and packed into one message for
// the shared-storage cluster.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "os/os_sync.h"

// Declares the timer record, the list head that holds the timers, and the calls that load, look
// up, change, validate and pack them. The records form a doubly linked list in g_timer_cfg_sys,
// guarded by the mutex in the same struct. Calls that can fail return an sdint4 code, with the
// NTIMER_EC values below as the failures, and hand objects back through out parameters.
ZQL_C_BEGIN

#define NTIMER_NAME_MAX 128
#define NTIMER_VALUE_MAX 128
#define NTIMER_REPEAT_SIZE 4002
#define NTIMER_PARSED_SIZE 1864

#define NTIMER_EC_NO_HOOK -6  // a date-time service the host left empty
#define NTIMER_EC_NO_SECTION -104
#define NTIMER_EC_CANNOT_ACCESS -140
#define NTIMER_EC_INVALID_KEY -802
#define NTIMER_EC_INVALID_VALUE -803
#define NTIMER_EC_INVALID_PARA -820
#define NTIMER_EC_START_TIME -821
#define NTIMER_EC_START_DATE -822
#define NTIMER_EC_NOT_FOUND -823
#define NTIMER_EC_TYPE -824
#define NTIMER_EC_ALREADY_OPEN -826
#define NTIMER_EC_ALREADY_CLOSED -827
#define NTIMER_EC_DUPLICATE -828
#define NTIMER_EC_END_DATE -830
#define NTIMER_EC_END_TIME -831
#define NTIMER_EC_MONTH_WEEK -832
#define NTIMER_EC_DAY_INTERVAL -833
#define NTIMER_EC_REPEAT -849

typedef struct ntimer_cfg {
  char name[NTIMER_NAME_MAX + 2];
  udint2 type;
  sdint2 month_week_interval;
  sdint2 sub_interval;
  sdint2 minute_interval;
  // The repeat rule is held twice: as text here and in a parsed form in repeat_parsed. Code that
  // changes one has to bring the other in line.
  char repeat_interval[NTIMER_REPEAT_SIZE];
  udbyte repeat_parsed[NTIMER_PARSED_SIZE];
  kxtime start_time;
  kxtime end_time;
  kxtime during_start_date;
  kxtime during_end_date;
  udint4 no_end_date_flag;
  // 128 characters and the closing NUL, so 129 bytes.
  char describe[NTIMER_VALUE_MAX + 1];
  udint4 is_valid;
  struct ntimer_cfg *prev;
  struct ntimer_cfg *next;
} ntimer_cfg;

// The links sit inside ntimer_cfg itself, so a timer can be in one such list at a time. count,
// first, last and the links of the neighbours have to change together under the mutex.
typedef struct ntimer_cfg_sys_t {
  os_mutex2 mutex;
  udint4 count;
  ntimer_cfg *first;
  ntimer_cfg *last;
  sdint4 inited;
} ntimer_cfg_sys_t;

extern ntimer_cfg_sys_t g_timer_cfg_sys;

ZQL_EXPORT sdint4 ntimer_cfg_sys_init(void *ctx, sdint4 validate);
ZQL_EXPORT sdint4 ntimer_cfg_sys_check(void *ctx);
ZQL_EXPORT sdint4 ntimer_cfg_sys_destroy(void);
ZQL_EXPORT ntimer_cfg_sys_t *ntimer_cfg_sys_get(void);
ZQL_EXPORT void ntimer_cfg_sys_enter(void);
ZQL_EXPORT void ntimer_cfg_sys_exit(void);
ZQL_EXPORT ntimer_cfg_sys_t *ntimer_cfg_sys_open(void);
// Spelled without the leading n of ntimer_cfg_sys_open, its counterpart; callers depend on this
// exact name.
ZQL_EXPORT void timer_cfg_sys_close(void);

sdint4 ntimer_cfg_create(void *ctx, const char *name, ntimer_cfg **out);
sdint4 ntimer_cfg_add_value(void *ctx, ntimer_cfg *timer, const char *key, const char *value);
sdint4 ntimer_cfg_init(void *ctx, ntimer_cfg *timer, const char *name);
sdint4 ntimer_cfg_destroy(ntimer_cfg *timer);
ZQL_EXPORT ntimer_cfg *ntimer_cfg_find_by_name(const char *name);
ZQL_EXPORT sdint4 ntimer_cfg_validate(void *ctx, ntimer_cfg *timer);
// Takes the repeat rule as text only; there is no parameter for the parsed form.
ZQL_EXPORT sdint4 ntimer_cfg_add_timer(void *ctx, ntimer_cfg **out, const char *name, udint2 type,
                                       sdint2 month_week_interval, sdint2 sub_interval,
                                       sdint2 minute_interval, const char *repeat_interval,
                                       kxtime start_time, kxtime end_time, kxtime during_start_date,
                                       kxtime during_end_date, udint4 no_end_date_flag,
                                       const char *describe, udint4 is_valid);
ZQL_EXPORT sdint4 ntimer_cfg_drop(void *ctx, const char *name);
ZQL_EXPORT sdint4 ntimer_cfg_open_timer_cfg(void *ctx, const char *name);
ZQL_EXPORT sdint4 ntimer_cfg_close_timer_cfg(void *ctx, const char *name);
ZQL_EXPORT sdint4 ntimer_cfg_clear(void);
// Replaces kxtimer.ini crash-safely (the caller holds the mutex). 0, -140,
// or NTIMER_EC_NO_HOOK when a render service is empty.
ZQL_EXPORT sdint4 ntimer_cfg_sys_write_to_file(void *ctx);
udint4 ntimer_calc_timer_for_vlx(const ntimer_cfg_sys_t *sys);
// The message goes out through msg_out. The result is unsigned, so it cannot be tested for a
// negative NTIMER_EC code.
ZQL_EXPORT udint4 ntimer_build_timer_msg_for_vlx(void *mem_ctx, udbyte **msg_out);

ZQL_C_END
