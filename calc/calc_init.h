// Start-up of the calc library in a host program (the server or a tool):
// the host's instance settings go into global_calc_var and the tables that
// depend on them are built. The call interface does not call these; its own
// start-up fills the word tables and the settings keep their defaults.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Stores the character set, case sensitivity, compatible mode and to-date
// hour system, then runs the initialisers. reserved goes to the decimal
// initialiser, which does not use it. 0, or the first initialiser's failure.
ZQL_EXPORT sdint4 calc_dll_var_init(void *session, sdint4 char_code, sdint4 case_sensitive,
                                    sdint4 compatible_mode, sdint4 ro6_todate_fmt, sdint4 reserved);

// Stores every setting but data validation and the decimal-to-double mode,
// then runs the initialisers.
ZQL_EXPORT sdint4 calc_dll_var_init_for_exe(void *session, sdint4 char_code, sdint4 case_sensitive,
                                            sdint4 compatible_mode, sdint4 ro6_todate_fmt,
                                            sdint2 time_zone, sdint4 datetime_fast_restrict,
                                            sdint4 ifun_datetime_mode, sdint4 xdec_enhanced,
                                            sdint4 double_to_dec_mask,
                                            sdint4 case_conversion_enhanced, sdint4 time_mode,
                                            sdint4 oracle_reverse_mode, sdint4 oracle_date_fmt);

ZQL_C_END
