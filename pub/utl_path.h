// Path texts: checks, cutting, the working and installation directories.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Room for one path or path part: 256 bytes and the NUL. Every output of
// these calls without a size argument must hold this many bytes.
#define KX_PATH_SIZE 257
#define KX_PATH_MAX_LEN 256

// 1 when the path may name a file on its back-end: local paths 1 to 256
// characters without ';'; storage-server and distributed paths through the
// check their back-end registered (0 when it is absent).
ZQL_EXPORT sdint4 is_valid_pathname(const char *path, sdint4 flag);
// 1 for '+', '$' or '/' first.
ZQL_EXPORT sdint4 is_absolute_dir(const char *path);
// 1 for an absolute path other than a one-character path or one whose
// characters after the first are all '.' or '/'.
ZQL_EXPORT sdint4 is_valid_absolute_path(const char *path);
// 1 for "/", "+" and "$/".
ZQL_EXPORT sdint4 is_root_dir(const char *path);
// Removes one trailing '/' or '\' from a path of two or more characters.
ZQL_EXPORT void cut_path_end_dir(char *path);
// The file-name part: after the last '/' or '\', else after a '+' or '$'
// prefix, else the whole text. 1, or 0 (out empty) when it does not fit.
ZQL_EXPORT sdint4 utl_cut_path(const char *path, char *out);
// The directory part, before the last '/' or '\' ("/" for a file in the
// root); a bare name gives a lone '+' or '$' prefix, else the working
// directory. 1, or 0 (out empty) when it does not fit or cannot be read.
ZQL_EXPORT sdint4 utl_cut_path_filename(const char *path, char *out);
// The part before the last '/' ("/" for a file in the root), the whole path
// when there is none; 0, or -6108 when it does not fit size bytes.
ZQL_EXPORT sdint4 utl_path_get_dir(const char *path, char *out, sdint4 size);
// The working directory with a trailing '/'; 1, or 0 on failure.
ZQL_EXPORT sdint4 get_current_dir(char *buf, sdint4 size);
// KX_HOME (1 to 256 bytes) into buf (KX_PATH_SIZE bytes); 1, or 0 when unset
// or too long.
ZQL_EXPORT sdint4 get_env_kxhome(char *buf);
// The name when that file exists, else KX_HOME's bin/<name> when it exists;
// 1, or 0 when neither (or the result does not fit KX_PATH_SIZE).
ZQL_EXPORT sdint4 kx_get_valid_file_name(const char *name, char *out);
// Splits text at sep into at most max items of up to 256 bytes, blanks
// trimmed, into items_out (max slots of KX_PATH_SIZE bytes). Empty items are
// kept when exact is set and skipped otherwise. 0; -3503 an item too long;
// -5402 more than max items.
ZQL_EXPORT sdint4 utl_path_arg_decode(const char *text, char sep, sdint4 max, sdint4 exact,
                                      sdint4 *count_out, char *items_out);

ZQL_C_END
