// The parameter file reader kx.ini: the read into a record, the two
// start-up sequences, the whole-record validation, and what they use: the
// test for paths in a temporary directory, the excluded database names and
// the validity test of a text value.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// 1 when path lies in an operating-system temporary directory (/tmp,
// /var/tmp or $TMPDIR), compared by whole path components and
// case-sensitively, after resolving the first symbolic link met walking up
// from the path. strip_name: test the directory of the path. 0 for a null
// or empty path, one without '/', or one elsewhere.
ZQL_EXPORT sdint4 ini_path_is_os_tmpdir(const char *path, sdint4 strip_name);

typedef struct ini_exclude_node {
  char *name;
  udint4 zero;
  struct ini_exclude_node *prev;
  struct ini_exclude_node *next;
} ini_exclude_node;

typedef struct ini_exclude_list {
  udint4 count;
  ini_exclude_node *head;
  ini_exclude_node *tail;
  sdint4 built;
} ini_exclude_list;

extern ini_exclude_list global_exclude_db_name;

// Rebuilds the list from a comma-separated text: items of 1 to 128
// characters in order (an empty item between commas is an empty name, one
// after the last comma is none); longer items are dropped.
void ini_exclude_db_name_calc(const char *text);
ini_exclude_list *ini_get_exclude_db_name(void);
void ini_get_exclude_db_name_deinit(void);
// 1 when name is in the list: exactly when GLOBAL_STR_CASE_SENSITIVE is 1,
// else ignoring case.
ZQL_EXPORT sdint4 is_exclude_db_name(const char *name);

// 0 when text is a valid value of text parameter n, else -838 (the address
// lists: their validator's code).
sdint4 ini_str_para_is_valid(void *ctx, sdint4 n, const char *text);

ZQL_C_END

ZQL_C_BEGIN

struct ini_info;

// Reads the parameter file at path into rec (file_mode: the file record,
// values as written) for the DPC role dpc_mode. 0, or a negative code: the
// opening codes (-6108, -140, -104, -503) pushed, the codes that stop the
// line loop returned (the end-of-file steps still run).
sdint4 ini_read_info_for_posix_low(void *ctx, const char *path, struct ini_info *rec,
                                   sdint4 file_mode, sdint4 dpc_mode);
// The same; a failure also frees the excluded-name list.
sdint4 ini_read_info_for_posix(void *ctx, const char *path, struct ini_info *rec, sdint4 file_mode,
                               sdint4 dpc_mode);
// The record in force zeroed, the mutex created, the defaults filled, and
// the file read into it.
sdint4 ini_read_info_low(void *ctx, const char *path);
// Start-up A: ini_read_info_low, the dependent files and ini_info_valid.
ZQL_EXPORT sdint4 ini_read_info(void *ctx, const char *path, sdint4 arch_flag);
// Start-up B: the server's reader for a DPC role.
ZQL_EXPORT sdint4 ini_read_info_for_startup(void *ctx, const char *path, sdint4 dpc_mode,
                                            sdint4 keep_dw_port);
// A command-line argument "path" or "PATH=path" (a leading part of PATH, any
// case; another key: -103), read by ini_read_info_for_startup.
ZQL_EXPORT sdint4 kx_ini_path_process(void *ctx, const char *arg, sdint4 keep_dw_port);
// Validates and adjusts the record in force: 0 or -803.
ZQL_EXPORT sdint4 ini_info_valid(void *ctx);
// Checks one NLS format (which: 0 date, 1 time, 2 timestamp, 3 timestamp
// with zone, 4 time with zone) and empties it when illegal.
void ini_info_valid_for_nls_format(void *ctx, sdint4 which, char *value, const char *name);
// The kernel release the reader compares with "2.6.0" (tests).
void ini_read_set_release(const char *(*release)(void));

ZQL_C_END
