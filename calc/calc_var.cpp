/*
 * Holds the process-wide calculation settings and the host's hook table, and answers reads of the
 * settings. A getter returns the host's value for a session when a session is given, the needed
 * hooks are filled and both predicates agree; otherwise it returns the field of the global struct.
 * The setters change that struct in place, so a new value reaches every getter call that falls
 * back to it. Until the hooks are registered, a session makes no difference.
 */
#include "calc/calc_var.h"

#include "base/kx_base.h"

// The initialiser is positional, so the values must stay in the field order of calc_var; otherwise
// a setting gets its neighbour's default.
calc_var global_calc_var = {
    0,  // char_code
    0,  // case_sensitive
    0,  // compatible_mode
    0,  // ro6_todate_fmt
    CALC_TZ_NONE,
    0,  // data_validate
    0,  // datetime_fast_restrict
    1,  // ifun_datetime_mode
    1,  // xdec_enhanced
    1,  // double_to_dec_mask
    1,  // case_conversion_enhanced
    0,  // time_mode
    1,  // oracle_reverse_mode
    1,  // xdec2double_mode
    0,  // oracle_date_fmt
};

calc_hook global_calc_hook = {};

namespace {

// field was already read from the global struct by the caller, so it is the fallback at each early
// exit. The three hook pointers are tested before the first call through them. para is the host's
// parameter index, such as 508, not a field position.
inline sdint4 calc_var_get(void *session, sdint4 para, sdint4 field) {
  if (session == nullptr) return field;
  const calc_hook &h = global_calc_hook;
  if (h.session_pred == nullptr || h.global_pred == nullptr || h.get_session_para == nullptr)
    return field;
  if (h.session_pred(session) == 0) return field;
  if (h.global_pred() == 0) return field;
  return h.get_session_para(session, para);
}

}  // namespace

calc_var *calc_dll_set_data_validate(sdint4 value) {
  global_calc_var.data_validate = value;
  return &global_calc_var;
}

calc_var *calc_dll_set_datetime_fast_restricts(sdint4 value) {
  global_calc_var.datetime_fast_restrict = value;
  return &global_calc_var;
}

calc_var *calc_dll_set_xdec2double_mode(sdint4 value) {
  global_calc_var.xdec2double_mode = value;
  return &global_calc_var;
}

calc_var *calc_dll_set_double_to_dec_mask(sdint4 value) {
  global_calc_var.double_to_dec_mask = value;
  return &global_calc_var;
}

// Replaces the whole table on each call. A null in any of the last three pointers sends the
// getters back to the process-wide values.
calc_hook *calc_dll_hook_init(void *host_ctx1, void *host_ctx2, calc_create_hash_fn create_hash,
                              calc_free_hash_fn free_hash, calc_get_para_fn get_session_para,
                              calc_session_pred_fn session_pred, calc_global_pred_fn global_pred) {
  global_calc_hook.host_ctx1 = host_ctx1;
  global_calc_hook.host_ctx2 = host_ctx2;
  global_calc_hook.create_hash = create_hash;
  global_calc_hook.free_hash = free_hash;
  global_calc_hook.get_session_para = get_session_para;
  global_calc_hook.session_pred = session_pred;
  global_calc_hook.global_pred = global_pred;
  return &global_calc_hook;
}

// Generates one getter per setting; the field is read at each call, so setter changes are seen.
#define CALC_VAR_GETTER(name, para, field) \
  sdint4 name(void *session) { return calc_var_get(session, para, global_calc_var.field); }

CALC_VAR_GETTER(calc_var_get_compatible_mode, CALC_PARA_COMPATIBLE_MODE, compatible_mode)
CALC_VAR_GETTER(calc_var_get_oracle_date_fmt, CALC_PARA_ORA_DATE_FMT, oracle_date_fmt)
CALC_VAR_GETTER(calc_var_get_ro6_todate_fmt, CALC_PARA_RO6_TODATE_FMT, ro6_todate_fmt)
CALC_VAR_GETTER(calc_var_get_datetime_fast_restrict, CALC_PARA_DATETIME_FAST_RESTRICT,
                datetime_fast_restrict)
CALC_VAR_GETTER(calc_var_get_ifun_datetime_mode, CALC_PARA_IFUN_DATETIME_MODE, ifun_datetime_mode)
CALC_VAR_GETTER(calc_var_get_xdec_enhanced, CALC_PARA_DECIMAL_ENHANCED, xdec_enhanced)
CALC_VAR_GETTER(calc_var_get_double_to_dec_mask, CALC_PARA_DOUBLE_TO_DEC_MASK, double_to_dec_mask)
CALC_VAR_GETTER(calc_var_get_case_conversion_enhanced, CALC_PARA_CASE_CONVERSION_ENHANCED,
                case_conversion_enhanced)
CALC_VAR_GETTER(calc_var_get_time_mode, CALC_PARA_TIME_MODE, time_mode)
CALC_VAR_GETTER(calc_var_get_oracle_reverse_mode, CALC_PARA_ORA_REVERSE_MODE, oracle_reverse_mode)
CALC_VAR_GETTER(calc_var_get_data_validate, CALC_PARA_DATA_VALIDATE, data_validate)
CALC_VAR_GETTER(calc_var_get_xdec2double_mode, CALC_PARA_XDEC2DOUBLE_MODE, xdec2double_mode)
