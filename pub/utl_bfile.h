// BFILE locator texts: "dir:file" or "dir:file:id", the id 10 characters.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define UTL_BFILE_DIR_MAX 128   // bytes of a directory name
#define UTL_BFILE_FILE_MAX 256  // bytes of a file name
#define UTL_BFILE_ID_LEN 10

// Drops trailing blanks from *len_io; 1 when the text then holds exactly one
// ':' with at most 128 bytes before it and at most 256 after it, else 0.
// *empty_out (when given) is 1 when a valid text has an empty part.
ZQL_EXPORT sdint4 utl_is_valid_bfile_str(const char *text, udint4 *len_io, sdint4 *empty_out);

// Splits a stored text into directory, file and id. The directory must be
// shorter than 129 bytes and the file at most 256; the id is read only when
// exactly 10 characters follow the second ':' (blanks skipped, digits as a
// number; any other character gives 0); without one it is 0. 0, -2255 for a
// text without ':' or with an over-long part, -6108 when dir or file does not
// fit its buffer (sizes include the NUL).
ZQL_EXPORT sdint4 utl_get_bfile_info(const char *text, udint4 len, char *dir, udint4 dir_size,
                                     char *file, udint4 file_size, udint8 *id_out);

// For texts of 10 bytes or more, cuts *len_io at the second ':' (nothing
// when there is none). 0.
ZQL_EXPORT sdint4 utl_trunc_bfile_id(const char *text, udint4 *len_io);

// dir:file:id with a directory of 1 to 128 bytes, a file of 1 to 256 and an
// id of exactly 10 digits or blanks: *len_io becomes the length of dir:file.
// dir:file without a second ':': unchanged. 0, else -2255.
ZQL_EXPORT sdint4 utl_trunc_bfile_id_ex(const char *text, udint2 *len_io);

ZQL_C_END
