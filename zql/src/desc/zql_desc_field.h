// One field of a descriptor's header or of one of its records, read or
// written by its field id (RAZA_DESC_* of zql.h): which kinds accept which
// ids, the read-only ones, how setting one type field adjusts the others,
// and how the fields of result columns follow from the server's types.
// See docs/descriptors.md, "Fields".
//
// The _inner forms are what the exported calls run after the guard has
// checked the handle and cleared the descriptor's diagnostics; internal
// callers (records and copies of descriptors) use them directly. Failures
// are recorded on the descriptor.
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Field ids without a public name.
#define DESC_FLD_DATETIME_FORMAT2 10010  // second date-time format of an app record
#define DESC_FLD_TYPE_CODE 20000         // the described database type code
#define DESC_FLD_TYPE_LEN 20001          // its length or precision
#define DESC_FLD_TYPE_SCALE 20002        // its whole scale word

// Writes one field. Numeric values travel in value itself (taken as a
// 16-, 32- or 64-bit integer as the field needs), pointers are stored as
// given, texts are value with buf_len bytes (-3: NUL-terminated; a null
// text is empty). A record number above the count raises the count first
// (the new records initialised), also when the field is then refused.
// 0; 1 with the warning 70004 (an IPD name cut to 128 bytes); -1 with the
// code on the descriptor; -2 for an invalid handle.
//   -70026 an asynchronous call of the statement (or of the explicit
//          descriptor's connection) is pending
//   -70050 any id but 21 and 34 on an IRD; record 0 with a record field
//          (-70045 on an IPD); read-only ids; an id another kind takes;
//          RAZA_DESC_UNNAMED 0
//   -70041 unknown ids; -70042 RAZA_DESC_PARAMETER_TYPE of an IPD
//   -70002 a format over 75 bytes, an IPD name of a bad length
//   -70038 a bind parameter type other than 1, 2 or 4
//   -70023 a character set that is no known code page
//   -70095, -70017 the record count could not be raised
//   a date-time format the parser refuses: its code, the format emptied
sdint4 zql_set_desc_field_inner(dhdesc *desc, udint2 rec_num, sdint2 field_id, dpointer value,
                                sdint4 buf_len);

// Reads one field into value: numbers in the width of the field, pointers
// as 8 bytes, texts into buf_len bytes and terminated. string_length (may
// be null) receives the width of a number, the bytes copied of a name or
// format (the full length when value is null), the full length of a
// literal. 0; 1 with 70004 when a text was cut; 100 for a record number
// above the count (nothing recorded); -1 with the code on the descriptor
// (-70026, -70057 an IRD of a statement neither prepared nor holding a
// cursor, -70045 record 0 of an IPD or of an IRD without bookmarks, -70050
// an id the kind does not have); -2.
sdint4 zql_get_desc_field_inner(dhdesc *desc, udint2 rec_num, sdint2 field_id, dpointer value,
                                sdint4 buf_len, sdint4 *string_length);

// ---- shared with the record calls --------------------------------------------

// -1 with -70026 on the descriptor while an asynchronous call is pending on
// the owner statement (the connection for an explicit descriptor); else 0.
sdint4 zql_desc_check_async(dhdesc *desc);
// An IRD whose statement is neither prepared nor holding an open cursor
// has nothing described: 1 then, else 0 (also for a descriptor without a
// statement).
sdint4 zql_desc_ird_not_described(const dhdesc *desc);
// Copies a record's name (NUL-terminated) into buf of buf_len bytes as
// whole characters of the connection's code page, at most buf_len - 1
// bytes and a NUL; *copied (may be null) the bytes copied. buf_len 0
// writes nothing (*copied 0, returns 0); a name of buf_len bytes or more
// records 70004 and returns 1. Null buf: *copied the full length.
sdint4 zql_desc_copy_name(dhdesc *desc, const char *name, void *buf, slength buf_len,
                          slength *copied);

// Parses a date-time format of an application record (format kind 2 for
// RAZA_DESC_DATETIME_FORMAT, 3 for the second format) with the date format
// model's compiler (zql_parse_dtfmt) into *parsed (released with the
// descriptor's deinit_dtfmt slot): 70000 or a negative code with *parsed
// left null. A copy of a record parses its format texts again with it.
sdint4 zql_desc_parse_dtfmt(const char *text, void **parsed, sdint4 kind);

// Object types of IRD and IPD records, which the object layer above this
// one fills as the library loads (zql_obj_desc_install): a new object
// descriptor of the type on the connection (RAZA_DESC_OBJ_DESCRIPTOR) and
// the class id of the type (RAZA_DESC_OBJ_CLASSID). Both answer a return
// code of the interface and record their failure on the descriptor; a slot
// left empty records -70054 (the class id has no function yet). null
// restores those.
typedef struct zql_desc_obj_ops {
  sdint4 (*new_obj_desc)(dhdesc *desc, const dtype *type, void **obj_desc_out);
  sdint4 (*class_id)(dhdesc *desc, const dtype *type, udint4 *class_id_out);
} zql_desc_obj_ops;
void zql_desc_set_obj_ops(const zql_desc_obj_ops *ops);

ZQL_C_END
