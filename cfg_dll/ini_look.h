// Looking at the parameters from outside: the view message, a temporary
// parameter file and the comparison of two parameter files.
#pragma once

#include <stddef.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

struct rt_memobj;

// The view message: header_len bytes left to the caller, a u16 instance-name
// length and the name, then per parameter shown its u16 number and its value
// in force, for the session and in the file (i32 x 3, f64 x 3, a text triple,
// or for CTL_PATH a u32 path count and a triple per path). *msg comes from
// mem_malloc_ex(env) and is the caller's; *msg_len is its used length.
// The result of re-reading the file record, or -503 (pushed) when the message
// cannot be allocated (*msg null).
ZQL_EXPORT sdint4 ini_msg_build(void *env, udint4 header_len, udbyte **msg, udint4 *msg_len);

// The name of a temporary parameter file: "<CONFIG_PATH>/##kx_<tag>_<secs>.ini"
// into buf (KX_PATH_SIZE bytes). The tag is letters, digits and '_' only
// (-8078 otherwise). The length written, or -8078 when it does not fit.
sdint4 ini_gen_tmp_ini_path(char *buf, const char *tag);
// Writes the file record as a parameter file to a new path: created with
// O_EXCL and O_NOFOLLOW, mode 0600 (-140 when it exists or cannot be
// created); a failed write, flush or close gives -523 and removes it.
ZQL_EXPORT sdint4 ini_gen_tmp_ini_file(const char *path);

// The numeric optimizer and query rows the comparison looks at: 86 to 268.
sdint4 ini_diff_ini_concerned(sdint4 n);
#define INI_DIFF_ROWS 1082
#define INI_DIFF_TEXT 16
typedef struct ini_diff_entry {
  char text[INI_DIFF_TEXT];  // the value's first 15 characters
  sdint4 state;              // 0 not in the file, 1 shorter than 16, 2 longer
} ini_diff_entry;
// The default of a concerned row into entry->text ("%u" or "%.6f", 15
// characters at most). 0, or -2 for another row.
sdint4 ini_get_concerned_ini_default_value_2str(void *env, ini_diff_entry *entry, sdint4 n);
// One file into a table of INI_DIFF_ROWS entries. The path must end in
// ".ini" (any case), lie inside CONFIG_PATH once canonical, and name a
// regular file of at most 102,400 bytes: -8078, -140, -7119, -503.
sdint4 ini_read_info_for_diff_ini_low(void *env, const char *path, ini_diff_entry *table);
sdint4 ini_read_info_for_diff_ini(void *env, const char *first, const char *second,
                                  ini_diff_entry *first_table, ini_diff_entry *second_table);
// The concerned parameters whose values differ, "NAME(first value) " each
// ("NAME() " for a first value of 16 characters or more), into out: at most
// out_len - 1 bytes and a NUL, inside out_len. 0 or a negative code.
ZQL_EXPORT sdint4 ini_diff_ini_file(void *env, struct rt_memobj *mo, const char *first,
                                    const char *second, char *out, udint4 out_len);

ZQL_C_END
