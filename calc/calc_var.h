// Calculation settings of the calc library (date-time, decimals, multibyte
// strings) and the hook table through which a host lends its session values.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Server parameter indexes that the getters pass to the host.
#define CALC_PARA_DATA_VALIDATE 500
#define CALC_PARA_COMPATIBLE_MODE 508
#define CALC_PARA_ORA_DATE_FMT 509
#define CALC_PARA_RO6_TODATE_FMT 528
#define CALC_PARA_DATETIME_FAST_RESTRICT 541
#define CALC_PARA_IFUN_DATETIME_MODE 772
#define CALC_PARA_DECIMAL_ENHANCED 885
#define CALC_PARA_DOUBLE_TO_DEC_MASK 886
#define CALC_PARA_CASE_CONVERSION_ENHANCED 914
#define CALC_PARA_TIME_MODE 924
#define CALC_PARA_ORA_REVERSE_MODE 957
#define CALC_PARA_XDEC2DOUBLE_MODE 1008

// Compatible modes.
#define CALC_COMPAT_NONE 0
#define CALC_COMPAT_SQL92 1
#define CALC_COMPAT_ORACLE 2
#define CALC_COMPAT_MSSQL 3
#define CALC_COMPAT_MYSQL 4
#define CALC_COMPAT_RO6 5
#define CALC_COMPAT_TERADATA 6
#define CALC_COMPAT_PG 7
#define CALC_COMPAT_DB2 8

// Zone minutes meaning "no zone"; readers that need a zone take +08:00.
#define CALC_TZ_NONE 1000
#define CALC_TZ_DEFAULT_MINUTES 480

typedef struct calc_var {
  sdint4 char_code;                 // 0 GB18030, 1 UTF-8, other EUC-KR
  sdint4 case_sensitive;            // 1 byte-exact text comparison
  sdint4 compatible_mode;           // COMPATIBLE_MODE, 0..8
  sdint4 ro6_todate_fmt;            // RO6_TODATE_FMT: 0 twelve-hour HH, 1 twenty-four
  sdint2 time_zone;                 // minutes, 1000 none
  sdint4 data_validate;             // DATA_VALIDATE, 0..2
  sdint4 datetime_fast_restrict;    // DATETIME_FAST_RESTRICT, 0..1
  sdint4 ifun_datetime_mode;        // IFUN_DATETIME_MODE: 0 DATETIME(6), 1 DATETIME(9)
  sdint4 xdec_enhanced;             // DECIMAL_ENHANCED: 1 40 digits, else 38
  sdint4 double_to_dec_mask;        // DOUBLE_TO_DEC_MASK, 0..2
  sdint4 case_conversion_enhanced;  // CASE_CONVERSION_ENHANCED
  sdint4 time_mode;                 // TIME_MODE
  sdint4 oracle_reverse_mode;       // ORA_REVERSE_MODE: 0 byte, 1 character
  sdint4 xdec2double_mode;          // XDEC2DOUBLE_MODE: 0 own, 1 C library
  sdint4 oracle_date_fmt;           // ORA_DATE_FMT
} calc_var;

struct hash_table;

typedef struct hash_table *(*calc_create_hash_fn)(void *mem_obj, udint4 n_cells, const char *file,
                                                  sdint4 line);
typedef void (*calc_free_hash_fn)(void *mem_obj, struct hash_table *tab);
typedef sdint4 (*calc_get_para_fn)(void *session, sdint4 para_index);
typedef sdint4 (*calc_session_pred_fn)(void *session);
typedef sdint4 (*calc_global_pred_fn)(void);

typedef struct calc_hook {
  void *host_ctx1;                    // stored only
  void *host_ctx2;                    // stored only
  calc_create_hash_fn create_hash;    // builds the zone-name index
  calc_free_hash_fn free_hash;        // releases it
  calc_get_para_fn get_session_para;  // the session's value of a parameter
  calc_session_pred_fn session_pred;  // nonzero: this session's values may be used
  calc_global_pred_fn global_pred;    // nonzero: session values may be used at all
} calc_hook;

ZQL_EXPORT extern calc_var global_calc_var;
ZQL_EXPORT extern calc_hook global_calc_hook;

ZQL_EXPORT calc_var *calc_dll_set_data_validate(sdint4 value);
ZQL_EXPORT calc_var *calc_dll_set_datetime_fast_restricts(sdint4 value);
ZQL_EXPORT calc_var *calc_dll_set_xdec2double_mode(sdint4 value);
ZQL_EXPORT calc_var *calc_dll_set_double_to_dec_mask(sdint4 value);

ZQL_EXPORT calc_hook *calc_dll_hook_init(void *host_ctx1, void *host_ctx2,
                                         calc_create_hash_fn create_hash,
                                         calc_free_hash_fn free_hash,
                                         calc_get_para_fn get_session_para,
                                         calc_session_pred_fn session_pred,
                                         calc_global_pred_fn global_pred);

// Each returns the session's value when a session is given, the hooks are
// filled and both predicates hold; else the process-wide value.
ZQL_EXPORT sdint4 calc_var_get_compatible_mode(void *session);
ZQL_EXPORT sdint4 calc_var_get_oracle_date_fmt(void *session);
ZQL_EXPORT sdint4 calc_var_get_ro6_todate_fmt(void *session);
ZQL_EXPORT sdint4 calc_var_get_datetime_fast_restrict(void *session);
ZQL_EXPORT sdint4 calc_var_get_ifun_datetime_mode(void *session);
ZQL_EXPORT sdint4 calc_var_get_xdec_enhanced(void *session);
ZQL_EXPORT sdint4 calc_var_get_double_to_dec_mask(void *session);
ZQL_EXPORT sdint4 calc_var_get_case_conversion_enhanced(void *session);
ZQL_EXPORT sdint4 calc_var_get_time_mode(void *session);
ZQL_EXPORT sdint4 calc_var_get_oracle_reverse_mode(void *session);
ZQL_EXPORT sdint4 calc_var_get_data_validate(void *session);
ZQL_EXPORT sdint4 calc_var_get_xdec2double_mode(void *session);

ZQL_C_END
