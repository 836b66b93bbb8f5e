// Event log: one line a record, nothing written until a host enables it.
#pragma once

#include <stdarg.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

enum elog_level {
  ELOG_TRACE = 0,
  ELOG_DEBUG = 1,
  ELOG_INFO = 2,
  ELOG_WARNING = 3,
  ELOG_ERROR = 4,
  ELOG_FATAL = 5,
};

// Longest record text; longer texts are cut.
#define ELOG_LINE_MAX 4096
// Watched error codes the log holds at most.
#define ELOG_KXERR_MAX 10
// Returned by elog_kxerr_set when the watched list is full.
#define ELOG_EC_KXERR_FULL (-3878)

// Writes one printf-formatted record at the level. Levels 0 and 1, and any
// level outside 0..5, are dropped; nothing is written while the log is
// disabled. Line breaks inside the text become blanks and trailing ones are
// removed, so a record is always one line.
ZQL_EXPORT void elog_report_ex(sdint4 level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
ZQL_EXPORT void elog_report_vex(sdint4 level, const char *fmt, va_list ap);
// As elog_report_ex, and prints the text on standard output (under the
// console switch).
ZQL_EXPORT void elog_report_print(sdint4 level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Numbered templates: written at the template's own level when argc equals
// the number of arguments the template declares. An unknown id or another
// count writes a WARNING that says so instead.
ZQL_EXPORT void elog_st_report(sdint4 event_id, sdint4 argc, ...);
// As elog_st_report; the Chinese text when the log language is Chinese.
ZQL_EXPORT void elog_st_report_cn(sdint4 event_id, sdint4 reserved, sdint4 argc, ...);
// An INFO record of an information class, with the caller's format.
ZQL_EXPORT void elog_info_report(sdint4 info_class, sdint4 sub, sdint4 argc, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// "fail to load %s, %s" at WARNING with the loader's error text.
ZQL_EXPORT void elog_report_dlerror(const char *name);
// Appends raw bytes to the binary dump file beside the log; nothing while
// the log is disabled.
ZQL_EXPORT void elog_report_binary(const void *buf, sdint4 len, sdint4 flag);

// The local time in seven integers (any pointer may be null).
ZQL_EXPORT void elog_time_now(sdint4 *year, sdint4 *month, sdint4 *day, sdint4 *hour,
                              sdint4 *minute, sdint4 *second, sdint4 *millisecond);

// Host set-up. With enable set, the log file is opened in the log
// directory (the directory set by elog_set_log_dir, else "log" beside the
// executable's directory: <exe dir>/../log), created when missing.
// Returns 0, or -1 when the log cannot be opened (it then stays disabled).
ZQL_EXPORT sdint4 elog_dll_var_init(sdint4 enable, sdint4 dump, const char *prog_name,
                                    const char *inst_tag, sdint4 pid, sdint4 history);
typedef struct elog_dll_hooks {
  sdint4 (*dir_create)(const char *path);   // 1 when the directory exists afterwards
  sdint4 (*get_real_path)(char *path_out);  // executable path, 256-byte buffer; 1 or 0
} elog_dll_hooks;
// Copies the callbacks; null slots fall back to the log's own defaults.
ZQL_EXPORT void elog_dll_hook_init(const elog_dll_hooks *hooks);
// One undated file per instance when set, else one file per month.
ZQL_EXPORT void elog_dll_set_elog_flag(sdint4 flag);
ZQL_EXPORT void elog_dll_set_inst_name(const char *name);
// Backtrace of the halting thread into the log at halt.
ZQL_EXPORT void elog_dll_set_gdb_flag(sdint4 flag);
ZQL_EXPORT void elog_dll_set_ulock_inited(sdint4 flag);

// Watched error codes: op 1 adds (0; -3878 when ELOG_KXERR_MAX are held; a
// code already held is not added twice), op 0 removes (0), others give -1.
ZQL_EXPORT sdint4 elog_kxerr_set(sdint4 code, sdint4 op);
ZQL_EXPORT void elog_kxerr_clear(void);

// Observer of every record that passes the level filter, called whether or
// not the log file is enabled (hosts forward records; tests read them).
typedef void (*elog_line_hook_fn)(sdint4 level, const char *line, void *ctx);
ZQL_EXPORT void elog_set_line_hook(elog_line_hook_fn hook, void *ctx);

// Internal to the runtime.
// 1 when the code is in the watched list.
sdint4 elog_kxerr_is_watched(sdint4 code);
// Log directory used when the log is next enabled (null: the default).
void elog_set_log_dir(const char *dir);
// Message language of the log: 0 simplified Chinese, 1 English (default),
// 2 traditional Chinese.
void elog_set_lang(sdint4 lang);
// 1 while the log file is open.
sdint4 elog_is_enabled(void);
// Path of the open log file ("" when disabled).
const char *elog_get_file_path(void);
sdint4 elog_get_gdb_flag(void);
// Closes the log; later records are not written until it is enabled again.
void elog_disable(void);
// Writes the calling thread's stack into the log (halt).
void elog_write_backtrace(void);

ZQL_C_END
