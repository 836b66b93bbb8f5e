/*
 * Stores the session's calculation settings in global_calc_var and then runs the initialisers that
 * depend on them. Both entry points follow that order and share run_initialisers, whose result
 * they return. The settings are process-wide, so a later call replaces those of an earlier one.
 */
#include "calc/calc_init.h"

#include "calc/calc_var.h"
#include "calc/dfm_locale.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_mbstr.h"

namespace {

// Decimal limits and currency, the word tables, then the character
// functions for the character set and case sensitivity just stored.
sdint4 run_initialisers(void *session) {
  sdint4 dec = xdec_sys_init(session);  // answers the digit mode, not a code
  sdint4 rc = kxtime_init_date_str();
  // The date table's error wins; a negative decimal answer is reported only when there is none,
  // and a digit mode of 0 or more is dropped. No step is skipped after a failure.
  if (dec < 0 && rc == 0) rc = dec;
  kx_init_mb_char_fun(&global_calc_var);
  kx_init_mb_char_fun_ex();
  return rc;
}

}  // namespace

// Leaves the settings that only the longer entry point takes, such as time_zone, at their present
// values. The unnamed last argument is ignored.
sdint4 calc_dll_var_init(void *session, sdint4 char_code, sdint4 case_sensitive,
                         sdint4 compatible_mode, sdint4 ro6_todate_fmt, sdint4) {
  calc_var &v = global_calc_var;
  v.char_code = char_code;
  v.case_sensitive = case_sensitive;
  v.compatible_mode = compatible_mode;
  v.ro6_todate_fmt = ro6_todate_fmt;
  return run_initialisers(session);
}

sdint4 calc_dll_var_init_for_exe(void *session, sdint4 char_code, sdint4 case_sensitive,
                                 sdint4 compatible_mode, sdint4 ro6_todate_fmt, sdint2 time_zone,
                                 sdint4 datetime_fast_restrict, sdint4 ifun_datetime_mode,
                                 sdint4 xdec_enhanced, sdint4 double_to_dec_mask,
                                 sdint4 case_conversion_enhanced, sdint4 time_mode,
                                 sdint4 oracle_reverse_mode, sdint4 oracle_date_fmt) {
  calc_var &v = global_calc_var;
  v.char_code = char_code;
  v.case_sensitive = case_sensitive;
  v.compatible_mode = compatible_mode;
  v.ro6_todate_fmt = ro6_todate_fmt;
  v.time_zone = time_zone;
  v.datetime_fast_restrict = datetime_fast_restrict;
  v.ifun_datetime_mode = ifun_datetime_mode;
  v.xdec_enhanced = xdec_enhanced;
  v.double_to_dec_mask = double_to_dec_mask;
  v.case_conversion_enhanced = case_conversion_enhanced;
  v.time_mode = time_mode;
  v.oracle_reverse_mode = oracle_reverse_mode;
  v.oracle_date_fmt = oracle_date_fmt;
  // Must stay last, since the character functions are chosen from the fields stored above.
  return run_initialisers(session);
}
