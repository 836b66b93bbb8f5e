// Server parameters: the descriptor table kxini_alter_array_1 (one row per
// parameter, numbered 0 to 1,082), the three parameter records, access by
// number and by name, the classification tests and the parameter mutex.
// Code of other modules reads parameters only through these getters.
//
// Until the records start (ini_mutex_create, which the start-up readers run
// before the first read, or the first write) and again after ini_mutex_free,
// the integer getters answer the built-in default of the catalogue and the
// text getters the empty text, as in a process without a host. Numbers
// outside 0..1,082 read 0 or "".
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/kxini_gen.h"

ZQL_C_BEGIN

// Row kinds.
#define INI_KIND_READ_ONLY 0
#define INI_KIND_STATIC 1
#define INI_KIND_DYNAMIC 2
#define INI_KIND_SESSION 4  // 3 counts as session as well

// Value types of kxini_extra.type.
#define INI_TYPE_INT 0
#define INI_TYPE_DOUBLE 1
#define INI_TYPE_STR 2
#define INI_TYPE_LIST 3  // a long list: the value pointers address its text pointer

// DPC_MODE values.
#define INI_DPC_MODE_NONE 0
#define INI_DPC_MODE_MP 1
#define INI_DPC_MODE_BP 2
#define INI_DPC_MODE_SP 3
#define INI_DPC_MODE_BS 4

// Codes.
#define INI_EC_TOO_LONG -838

// The heap buffer of RS_CACHE_TABLES and CLT_CACHE_TABLES.
#define INI_CACHE_LIST_SIZE 32768

typedef struct kxini_alterable {
  udbyte kind;
  udbyte class_no;
  udbyte visibility;  // 0 listed, 1 hidden, 2 listed in test mode only
  udbyte sync_flags;
  const char *name;
  udint4 write_flag;    // 0 when present in the file read last, 1 always, 2 when not the default
  void *value;          // the field in global_ini_info
  void *file_value;     // ... in temp_ini_info
  void *default_value;  // ... in default_ini_info
  udint4 max;
  udint4 min;
  udint4 offset;  // of the field in an ini_info
  const char *desc;
  const char *write_format;
} kxini_alterable;

// What the catalogue gives beside the descriptor row.
typedef struct kxini_extra {
  udbyte type;            // INI_TYPE_*
  udbyte secret;          // key material: never written, listed, sent or traced; zeroed on free
  udint4 width;           // text field size with its NUL (512: a list's inline buffer)
  double dflt;            // built-in default of a number
  const char *dflt_text;  // built-in default of a text (null: empty)
} kxini_extra;

extern kxini_alterable kxini_alter_array_1[KXINI_COUNT];
extern const kxini_extra kxini_extra_array[KXINI_COUNT];
extern const udint2 kxini_name_index[2048];
extern ini_info global_ini_info;
extern ini_info temp_ini_info;
extern ini_info default_ini_info;

// ---- Values by number --------------------------------------------------
// ctx is the caller's runtime environment (rt_env), null for the value in
// force. session is the session's parameter record (laid out like ini_info
// at the rows' offsets), or null.
ZQL_EXPORT udint4 ini_get_value(void *ctx, void *session, sdint4 n);
ZQL_EXPORT sdint4 ini_get_value2(void *ctx, sdint4 n);
// The getters' state word: INI_VALUE2_FAST while the records have started
// and no source is lent. Read only by ini_get_value2_inline.
#define INI_VALUE2_FAST 1
extern int ini_value2_flags;
// ini_get_value2 for the per-row tests of this folder, inline: the field in
// force when the records have started, nothing is lent and no tenant copy
// can answer for ctx; otherwise the call. The same answer either way.
static inline sdint4 ini_get_value2_inline(void *ctx, sdint4 n) {
  if (KX_LIKELY(__atomic_load_n(&ini_value2_flags, __ATOMIC_RELAXED) == INI_VALUE2_FAST &&
                (udint4)n < KXINI_COUNT &&
                (ctx == nullptr || global_cfg_hook.env_reads_tenant == nullptr)))
    return *(const sdint4 *)kxini_alter_array_1[n].value;
  return ini_get_value2(ctx, n);
}
// what 0 the value, 1 min, 2 max, other the default record's value.
ZQL_EXPORT udint4 ini_get_value_ex(void *ctx, sdint4 n, sdint4 what);
double ini_get_double_value(void *ctx, sdint4 n);
ZQL_EXPORT const char *ini_get_str_value(void *ctx, sdint4 n);
udint4 ini_get_tmp_ini_value(void *ctx, sdint4 n);
double ini_get_tmp_ini_double_value(void *ctx, sdint4 n);
const char *ini_get_tmp_ini_str_value(void *ctx, sdint4 n);
udint4 ini_get_sess_value(const void *buf, sdint4 n);
double ini_get_sess_value_double(const void *buf, sdint4 n);
const char *ini_get_sess_value_string(const void *buf, sdint4 n);
double ini_get_default_double_value(sdint4 n);
// The built-in default of the catalogue (0 for a text or an unknown number).
sdint4 ini_default_value(sdint4 n);

ZQL_EXPORT void ini_set_value(sdint4 n, udint4 v);
// log 1: a real change of a row with write_flag 1 writes event-log record
// 103 first (never for a secret row).
void ini_set_value_low(sdint4 n, udint4 v, sdint4 log);
void ini_set_double_value_low(sdint4 n, double v, sdint4 log);
void ini_set_file_value(sdint4 n, udint4 v);
// 0, or -838 (nothing stored) when the text does not fit the field. A null
// text stores the empty text. Long lists go to ini_set_long_str_value.
ZQL_EXPORT sdint4 ini_set_str_value(sdint4 n, const char *text);
sdint4 ini_set_str_value_with_len(sdint4 n, const char *text, udint4 len);
// One of the five long lists into the file record (to_file) or the record in
// force; other numbers and over-long cache lists are ignored.
void ini_set_long_str_value(sdint4 n, sdint4 to_file, const char *text, udint4 len);
sdint4 ini_dynamic_version_inc(void);

// ---- Node roles ----------------------------------------------------------
sdint4 ini_get_dpc_mode(void);
sdint4 ini_get_dpc_tenancy(void);
sdint4 ini_get_dpc_log_interval(void);
udint4 ini_get_dpc_magic(void);
void ini_set_dpc_magic(udint4 v);
sdint4 ini_get_dpc_mode_by_name(const char *name);
sdint4 is_dpc_sys(void);
sdint4 is_dpc_mp(void);
sdint4 is_dpc_bp(void);
sdint4 is_dpc_sp(void);
sdint4 is_dpc_bs(void);
sdint4 is_dpc_bp_or_mp(void);
sdint4 is_dpc_mp_or_bs(void);
sdint4 is_dpc_bp_or_bs(void);
sdint4 is_dpc_sp_or_bs(void);
sdint4 is_dpc_sp_or_mp(void);
sdint4 is_dpc_sp_or_bp(void);  // BS included
sdint4 is_dpc_bp_or_mp_or_bs(void);
sdint4 is_dpc_sp_or_mp_or_bs(void);

// ---- Descriptors and names ----------------------------------------------
kxini_alterable *ini_get_kxini_alterable_by_index(sdint4 n);
kxini_alterable *ini_get_ini_info_by_index(sdint4 n);
// The number of the row named name ignoring case; -1 when none.
ZQL_EXPORT sdint4 ini_get_kxini_array_index(const char *name);
// The same by a scan in number order.
sdint4 ini_get_kxini_array_index_scan(const char *name);
const char *ini_get_para_name(sdint4 n);
ZQL_EXPORT sdint4 ini_get_para_num(void);
sdint4 ini_get_kxini_count(void);
void ini_get_integer_min_max_value(sdint4 n, udint4 *min_out, udint4 *max_out);
ini_info *ini_info_get(void);
ini_info *ini_global_ini_info_get(void);
ini_info *ini_global_temp_ini_info_get(void);
ini_info *ini_default_ini_info_get(void);
void ini_get_ini_path(char *buf);
const char *ini_get_class_str(sdint4 cls);
sdint4 ini_para_is_integer(sdint4 n);
sdint4 ini_para_is_double(sdint4 n);
sdint4 ini_para_is_string(sdint4 n);
sdint4 ini_para_is_integer_from_name(const char *name);
sdint4 ini_para_is_double_from_name(const char *name);
sdint4 ini_maybe_zero(sdint4 n, udint4 v);
// 1 for the key rows and their lengths.
sdint4 ini_is_secret(sdint4 n);

// ---- Classification ------------------------------------------------------
ZQL_EXPORT sdint4 ini_is_visible(sdint4 n);
ZQL_EXPORT sdint4 ini_is_secini(sdint4 n);
sdint4 ini_is_kxinit_option_ini(sdint4 n);
sdint4 ini_is_dpc_tenant_forbid_ini(sdint4 n);
sdint4 ini_is_xbox(sdint4 n);
ZQL_EXPORT sdint4 ini_can_not_modify(sdint4 n);
sdint4 ini_is_sys_para(sdint4 n);
sdint4 ini_index_invalid_for_sp(sdint4 n);

typedef struct kxini_option_para {
  udint4 para;
  udint4 type;  // 0 integer, 2 text
} kxini_option_para;
const kxini_option_para *ini_get_option_paras(void);
sdint4 ini_get_option_paras_count(void);

// Numbers whose write_flag the last read raised to 1.
extern udint4 infile_arr[360];
extern udint4 infile_num;
// Marks a key met by the reader: write_flag 0 becomes 1 and is recorded.
void ini_mark_infile(sdint4 n);
// Puts every recorded write_flag back to 0 and empties the record.
void ini_set_infile_value(void);

// Frees the heap buffers of a record's long lists (back to the inline ones)
// and zeroes its secret fields.
void ini_info_free(ini_info *rec);

// ---- The parameter mutex --------------------------------------------------
void ini_mutex_create(void);
void ini_mutex_free(void);
ZQL_EXPORT void ini_enter(void);
ZQL_EXPORT void ini_leave(void);

// ---- A lent source of values --------------------------------------------
// Modules above this one are tested without parameter records: a test (or a
// host without a parameter file) lends the getters a source. While one is
// lent, ini_get_value2 and the DPC readers answer from it; any member may be
// null (null global_value: the built-in default).
typedef struct ini_seam {
  sdint4 (*global_value)(sdint4 para);
  sdint4 (*tenant_value)(void *session, sdint4 para);
  // 1 when the parameter has a value per tenant.
  sdint4 (*is_tenant_para)(sdint4 para);
  sdint4 (*dpc_mode)(void);
  sdint4 (*dpc_tenancy)(void);
} ini_seam;
// Copies the callbacks; null goes back to the records. Set before other
// threads read parameters.
void ini_seam_set(const ini_seam *seam);

ZQL_C_END

// The compatibility test of a COMPATIBLE_MODE value: 1 for 3, 4 and 7 (a
// text with a null gives null). The C form, by a host record and an
// environment, is in ini_sess.h.
sdint4 ini_get_str_add_as_null(sdint4 compatible_mode);
