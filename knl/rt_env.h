// The runtime environment record that every runtime call receives first: the
// host's session and its records, status words read by the value and record
// code, and the session's error stack.
#pragma once

#include "base/kx_base.h"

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

ZQL_C_END
