// Tuples as text: diagnostic prints on the console or into a file, and the
// delimited lines of the unload tool (one line a row, "|" between fields,
// in-row LOB data gathered into a side buffer that the line refers to).
//
// Unload lines are lossless: a "|", CR, LF or backslash inside a value is
// written with a backslash before it, strings and binaries are written by
// their length (a zero byte included), and decimals from their decimal
// text. Encrypted columns are written decrypted: an unload file holds plain
// values and must be protected as the data is.
#pragma once

#include "base/kx_base.h"
#include "rec/tuple4.h"

ZQL_C_BEGIN

// Returned when an unload line would not fit its buffer.
#define TUPLE4_EC_LINE_FULL (-6108)  // "String truncated"

// One value on the console (nothing while console printing is off).
void tuple4_dop_data_print(const dop_data *v, udint2 code);
// The printed slots one after another: the columns and, for object tables,
// the object id (unless no_oid_slot) and the row info.
void tuple4_print_simple(const tuple4 *tp, const rec_desc *desc);
// A framed listing of the printed slots on the console, or appended to the
// file at path when to_file is nonzero (created owner-only, a symbolic link
// refused; nothing printed when it cannot be opened). Returns 0.
ZQL_EXPORT sdint4 tuple4_print(rt_env *env, const tuple4 *tp, const rec_desc *desc, sdint4 to_file,
                               const char *path);

// The columns of an image in a new tuple for the unload tool (the hidden
// fields are not read); *used grows by the bytes the columns take. Null
// with *code: -6105 for an image longer than max_rec_len (a limit of 0
// refuses every image; not pushed), -503, or the fill's code (pushed).
ZQL_EXPORT tuple4 *tuple4_from_nrec_for_kxdul(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                              const rec_desc *desc, udint4 *used, sdint4 *code);
// One unload line for the tuple into line: *line_len is the buffer's size
// on entry and the line's length (its final line feed included, the zero
// byte after it not) on return. In-row LOB data is fetched through slots 17
// and 16 and appended to lob_buf at *lob_len; the line refers to it as
// "lob_path:offset:length" and *lob_off and *lob_len grow by the length.
// 0; -1 for a day-to-second interval of a bad qualifier, TUPLE4_EC_LINE_FULL
// when the line does not fit, or the code of a failed fetch; on failure
// *line_len is 0, line holds an empty text and the LOB buffer, its length
// and the offset are as they were.
ZQL_EXPORT sdint4 tuple4_print_kxdul_file(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                          const rec_desc *desc, char *line, udint4 *line_len,
                                          const char *lob_path, udbyte *lob_buf, udint4 *lob_len,
                                          sdint8 *lob_off);

ZQL_C_END
