// Session values of the session parameters (kinds 3 and 4): a session keeps
// its own copy of each in its parameter record, laid out like ini_info at the
// rows' offsets. By row the setters take no lock (a session's record belongs
// to one thread); by name they hold the parameter mutex and push their errors
// onto the environment's error stack with the function's name.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define INI_EC_NO_PARA -837      // "Parameter not existed"
#define INI_EC_BAD_VALUE -838    // "Invalid parameter value": integer out of range, wrong type read
#define INI_EC_NOT_SESS -842     // "Parameter is not a session-level ini parameter"
#define INI_EC_BAD_DOUBLE -843   // "Invalid parameter value": double out of range
#define INI_EC_NOT_DOUBLE -6803  // "Invalid parameter value": double setter on another type
#define INI_EC_NO_SESS_HOOK -6   // hook slot 29 is needed and empty

// The head of the host's session record as this module reads it. The linked
// object's flag 0 means the host must see a setting by name first (slot 29).
typedef struct ini_sess_link {
  udbyte host_skip;
} ini_sess_link;
typedef struct ini_host_sess {
  ini_sess_link *link;      // may be null: nothing to ask
  udint4 tenant_id;         // 0: the session has no tenant
  void *ini_rec = nullptr;  // the session's parameter record, or null
} ini_host_sess;

// The head of the host's second record beside the session (rt_env.host2),
// a record of the session's kind, as this module reads it.
typedef struct ini_host_rec_link {
  udbyte flag1, flag2;  // either set: a text with a null never gives null
} ini_host_rec_link;
typedef struct ini_host_rec {
  ini_host_rec_link *link;  // may be null
  udbyte str_null_ops;      // copy of STR_NULL_OPS_COMPATIBLE
  udbyte compatible_mode;   // copy of COMPATIBLE_MODE
  udint4 parallel_policy;   // copy of PARALLEL_POLICY
} ini_host_rec;

// 1 when a text concatenated with a null gives null: by rec (the host's
// second record; null: the environment's), else by the session's
// STR_NULL_OPS_COMPATIBLE and COMPATIBLE_MODE in force, else the values in
// force. The one-argument form (ini.h) tests a COMPATIBLE_MODE value.
sdint4 ini_get_str_add_as_null(const void *rec, void *env);

sdint4 ini_is_sess_para(sdint4 n);

// keep_file 0 stores the same value in temp_ini_info as well (the next file
// write writes it; a caller that gives 0 holds the parameter mutex, as the
// by-name setters do). A row that is not a session row, of another type, or a
// null record is ignored.
void ini_set_sess_value_ex(void *env, void *buf, sdint4 n, udint4 v, sdint4 keep_file);
void ini_set_sess_value(void *env, void *buf, sdint4 n, udint4 v);
void ini_set_sess_value_double_ex(void *env, void *buf, sdint4 n, sdint4 keep_file, double v);
void ini_set_sess_value_double(void *env, void *buf, sdint4 n, double v);
// 0; -838 for a text that does not fit the field (128 characters), nothing stored.
sdint4 ini_set_sess_value_string_ex(void *buf, sdint4 n, const char *text, sdint4 keep_file);
sdint4 ini_set_sess_value_string(void *buf, sdint4 n, const char *text);

// By name. session is the host's session record (ini_host_sess head) or null.
// The answer of slot 29 (0 without a call) or a negative code.
ZQL_EXPORT sdint4 ini_set_sess_ini_para_value(void *env, void *session, void *buf, const char *name,
                                              udint4 value, sdint4 keep_file);
sdint4 ini_set_sess_ini_para_value_string(void *env, void *buf, const char *name, const char *text,
                                          sdint4 keep_file);
sdint4 ini_set_sess_ini_para_value_double(void *env, void *buf, const char *name, sdint4 keep_file,
                                          double value);
ZQL_EXPORT sdint4 ini_get_sess_ini_para_value(void *env, void *buf, const char *name, udint4 *out);
sdint4 ini_get_sess_ini_para_value_double(void *env, void *buf, const char *name, double *out);
// *out points at the text in buf (or in force for a row the record does not keep).
sdint4 ini_get_sess_ini_para_value_string(void *env, void *buf, const char *name, const char **out);
// Gives the session the value in force (keep_file 1).
ZQL_EXPORT sdint4 ini_reset_sess_ini_para_value(void *env, void *buf, const char *name);

// DDL_AUTO_COMMIT in force, read under the parameter mutex.
void ini_set_sess_para_value(udint4 *out);

// Stores the session in the environment; on a multi-tenant DPC MP node also
// binds the copy of the session's tenant (or unbinds for no tenant).
void ini_kxenv_attr_set_sess(rt_env *env, void *session);
void ini_kxenv_attr_reset_sess(rt_env *env);

ZQL_C_END
