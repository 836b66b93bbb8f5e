// Parameters changed and read by name at run time: in force (scope 0), in
// force and in kx.ini (1), or in kx.ini only (2).
#pragma once

#include <stddef.h>

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// Re-reads kx.ini (the file read at start-up) into temp_ini_info, so that a
// change made by hand since the start is kept. A missing file leaves the file
// record at its defaults (the next write creates it). The caller holds
// ini_mutex.
sdint4 ini_read_tmp_ini_info(void *env);

// Stores a file value by row, unchecked and unlocked: value points to a text,
// a double or a 32-bit integer by the row's type. Not for the five lists.
void ini_set_tmp_para_value(sdint4 index, const void *value);

// Whether a change of row index is allowed, without making it. *scope may be
// narrowed (a row kx.ini does not hold: 1 becomes 0); *no_file_change is set
// to 1 when scope 2 would leave the file as it is. value points to the udint4,
// the double or the text (NLS_NUMERIC_CHARACTERS is cut to its pair in
// place). 0, the non-negative result of an address-list check, or a negative
// code (not pushed).
ZQL_EXPORT sdint4 ini_set_para_value_check_valid(void *env, sdint4 *scope, sdint4 index,
                                                 void *value, sdint4 *no_file_change);

// Changes a parameter by name. kx.ini is rewritten through the crash-safe
// replacement (its old text kept as kx.ini.kxbak beside it) before anything
// changes in force; when the write fails the records are as they were. 0 (or
// the non-negative result of an address-list step) or a negative code,
// pushed with "ini_set_para_value".
ZQL_EXPORT sdint4 ini_set_para_value(void *env, sdint4 scope, const char *name, void *value);

// A value by name: which 1 the value kx.ini holds, else the value in force
// (the text reader takes 1 or 2 only). 0 or a negative code, pushed.
ZQL_EXPORT sdint4 ini_get_para_value(void *env, sdint4 which, const char *name, udint4 *out);
ZQL_EXPORT sdint4 ini_get_para_double_value(void *env, sdint4 which, const char *name, double *out);
// out holds the whole text (32,767 bytes for a list).
ZQL_EXPORT sdint4 ini_get_para_string_value(void *env, sdint4 which, const char *name, char *out);

// Tests: the replacement of a file (null: ini_file_replace).
void ini_para_set_replace(sdint4 (*replace)(rt_env *env, const char *path, const char *data,
                                            size_t len));

ZQL_C_END
