// The runtime environment record that every runtime call receives first: the
// host's session and its records, status words read by the value and record
// code, and the session's error stack.
#pragma once

#include "base/kx_base.h"
#include "err/kxerr.h"

ZQL_C_BEGIN

struct kxerr_stk;

// Bits of rt_env.flag.
#define RT_ENV_FLAG_TRAIL_BLANK_DIFF 0x400u  // a comparison differed only in trailing blanks

// rt_env.sub.mode: the record reader tells the host about large-object values.
#define RT_ENV_SUB_MODE_NOTIFY_LOB 2u

// Written before a system-file read; the read counts only when it is 0 after.
#define RT_ENV_IO_STATUS_PENDING 0xFFFFFFFFull

typedef struct rt_env_sub {
  udint4 mode;
} rt_env_sub;

typedef struct rt_env {
  void *sess;        // the host's session record
  void *tenant_ini;  // the tenant parameter record bound to the session
  void *host2;       // the second host record beside the session
  volatile udint8 io_status;
  udint4 flag;
  udint4 keep_stored;  // non-zero: stored forms are kept when a record is read
  rt_env_sub sub;
  struct kxerr_stk *err_stk;  // null: errors are not recorded (the call interface)
  void *mem_ctx;              // memory context of the session, owned by the host
} rt_env;

// Clears the record; no error stack.
void rt_env_init(rt_env *env);
// Gives the record an empty error stack; 0, or -503 when memory is short.
// A record that has one keeps it.
sdint4 rt_env_err_stk_create(rt_env *env);
// Frees the error stack and its messages; the record then has none.
void rt_env_err_stk_free(rt_env *env);

// ---- The session error stack --------------------------------------------
// Server-side code records the codes it returns here, with the reporting
// function's name; the stack lives in the record (err_stk).

#define KXERR_STK_MAX 100
#define KXERR_LOC_LEN 64  // location names beyond 63 bytes are cut
#define KXERR_TYPE_DEFAULT 5

typedef struct kxerr_stk_ent {
  sdint4 code;
  udbyte type;
  char loc[KXERR_LOC_LEN];
  char *msg;  // kxerr_report_ex's message, or null
} kxerr_stk_ent;

// At most KXERR_STK_MAX entries; a push onto a full stack drops the oldest
// entry and counts it in n_dropped, so the top is always the latest error.
typedef struct kxerr_stk {
  udint4 n;
  udint4 first;  // slot of the oldest entry
  udint4 n_dropped;
  kxerr_stk_ent ents[KXERR_STK_MAX];
} kxerr_stk;

// Records code with the reporting function's name. Nothing before the error
// table is loaded (kxerr_sys_load), for a null env or one without a stack, or when the top entry
// already holds the same code from the same location.
ZQL_EXPORT void kxerr_stk_push(rt_env *env, sdint4 code, const char *loc, sdint4 type);
// Records code with a printf-formatted message of at most KXERR_MSG_MAX
// bytes under the same rules (an entry equal to the top replaces the top's
// message). Returns code.
ZQL_EXPORT sdint4 kxerr_report_ex(rt_env *env, sdint4 type, sdint4 code, const char *fn,
                                  const char *fmt, ...) __attribute__((format(printf, 5, 6)));
ZQL_EXPORT void kxerr_stk_clear(rt_env *env);

// Entries counted from the top (0 = latest); null beyond the stack.
sdint4 kxerr_stk_get_n(const rt_env *env);
const kxerr_stk_ent *kxerr_stk_get_nth(const rt_env *env, sdint4 from_top);

// Frees the messages of a stack that is going away.
void kxerr_stk_release(kxerr_stk *stk);

ZQL_C_END
