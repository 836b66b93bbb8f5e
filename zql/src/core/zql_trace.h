// The call trace (zql_trace.log) and the message trace (zql_msg_trc.log).
// Both are off until the service file switches them on; their files are
// created with mode 0600.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

extern volatile sdint4 g_zql_trc_on;
static inline sdint4 zql_trc_on(void) { return __atomic_load_n(&g_zql_trc_on, __ATOMIC_RELAXED); }

// Opens the call trace file (appending); 0, or -1 when it cannot be opened.
sdint4 zql_trc_open(const char *path);
void zql_trc_close(void);
// The same for the message trace.
sdint4 zql_msg_trc_open(const char *path);
void zql_msg_trc_close(void);
sdint4 zql_msg_trc_on(void);

// One line of the call trace, when it is on.
ZQL_EXPORT void zql_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// One message of the exchange: direction 0 sent, 1 received. With secret
// set (login and password bodies) only the header and the length are shown.
void zql_msg_trc(sdint4 direction, udint2 cmd, const void *buf, udint4 len, sdint4 secret);
// 1 for the requests whose messages, sent and answered, the message trace
// shows as headers only: the login and the password change carry
// credentials.
sdint4 zql_msg_trc_secret(udint2 request_cmd);

// Names of codes in the trace; "NOT IMP" (param type: "UNKNOWN") otherwise.
ZQL_EXPORT const char *zql_trc_get_c_type(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_d_type(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_cmd(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_param_type(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_fetch_type(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_setpos_op(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_setpos_locktype(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_bulk_op(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_obj_desc_attr_id(sdint4 code);
ZQL_EXPORT const char *zql_trc_get_obj_attr_id(sdint4 code);
const char *zql_trc_get_handle_type(sdint4 code);
const char *zql_trc_get_con_attr_id(sdint4 code);
const char *zql_trc_get_stmt_attr_id(sdint4 code);
const char *zql_trc_get_diag_field_id(sdint4 code);
// The attributes of zql_col_attr (RAZA_DESC_* and RAZA_COLUMN_*).
ZQL_EXPORT const char *zql_trc_get_col_attr_id(sdint4 code);
// The field ids of zql_set_desc_field and zql_get_desc_field.
ZQL_EXPORT const char *zql_trc_get_desc_field_id(sdint4 code);

ZQL_C_END

#ifdef __cplusplus
#include <string>

// One ENTER or EXIT block: the head line, then one line an argument with
// three leading tabs, written at once so blocks of threads never mix.
class zql_trc_blk {
 public:
  explicit zql_trc_blk(const char *name);    // ENTER name
  zql_trc_blk(const char *name, sdint4 rc);  // EXIT name with return code (rc)
  void ptr(const char *type, const void *p);
  void num(const char *type, sdint8 v);
  void num_named(const char *type, sdint8 v, const char *name);
  // A text with its pointer, or "NULL"; at most max_chars bytes (0: all).
  // Length -3: the text ends at its NUL, looked for within max_chars.
  void text(const char *type, const void *p, sdint8 len, sdint4 max_chars);
  // An output text: its pointer and at most n bytes, up to a NUL; nothing
  // past the n bytes is read.
  void text_n(const char *type, const void *p, size_t n);
  // A secret: its pointer and "****".
  void secret(const char *type, const void *p);
  // A line without the three tabs.
  void raw(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void write();

 private:
  void head(const char *what);
  void put_text(const void *p, size_t n);
  std::string s_;
};
#endif
