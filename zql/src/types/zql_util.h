// Shared helpers of the call interface: type and C-type predicates and
// mappings, text copies and character counts, code-page conversion modes,
// indicator and octet lengths, the addressing of bound rows and the
// parameter row list.
#pragma once

#include "base/kx_base.h"
#include "zql/src/types/zql_types_int.h"

ZQL_C_BEGIN

// ---- C types ---------------------------------------------------------------

ZQL_EXPORT sdint4 zql_ctype_is_fix_len(sdint4 c_type);
// Byte size of a fixed-size C type; 0 for the others.
ZQL_EXPORT sdint4 zql_get_fix_ctype_len(sdint4 c_type);
// False for the C types no conversion serves (999, 1000, 1001, 1003).
ZQL_EXPORT sdint4 zql_is_valid_c_type(sdint4 c_type);
ZQL_EXPORT sdint4 zql_ctype_is_obj(sdint4 c_type);
// 1..3 for the date, time and timestamp C types, 1..13 for the interval
// C types, else 0.
ZQL_EXPORT sdint4 zql_get_interval_code_from_ctype(sdint4 c_type);
// The SQL type that binds a C type (RAZA_* numbering; RAZA_UNKNOWN_TYPE
// for a C type without one).
ZQL_EXPORT sdint4 zql_ctype_dtype_mapping(sdint4 c_type);

// ---- database and SQL types -------------------------------------------------

// The default C type of a database type; intervals by the kind in bits 8..15
// of the scale. The SQL interval codes 100..112 map directly. Character and
// unknown types give RAZA_C_NCHAR (0).
ZQL_EXPORT sdint4 zql_dtype_ctype_mapping(sdint4 type, sdint4 scale);
// 1..3 for the SQL date, time and timestamp types, 1..13 for the SQL
// interval types, else 0.
ZQL_EXPORT sdint4 zql_get_interval_code_from_dtype(sdint4 sql_type);
ZQL_EXPORT sdint4 zql_dtype_is_fix_len(sdint4 type);
ZQL_EXPORT sdint4 zql_dtype_is_lob(sdint4 type);
ZQL_EXPORT sdint4 zql_dtype_is_obj_low(sdint4 type);
// An object type, or a BLOB of scale 5 that carries an object.
ZQL_EXPORT sdint4 zql_dtype_is_obj(const dtype *t);
// True for a class (119) or a class-typed BLOB.
sdint4 zql_dtype_is_cls(const dtype *t);
// The client type that indexes the conversion tables.
ZQL_EXPORT sdint4 zql_get_client_dtype(sdint4 type);
ZQL_EXPORT sdint4 zql_is_support_dtype(sdint4 type, sdint4 allow_boolean);
sdint4 zql_is_bfile_dtype(const dtype *t);

// Verbose type 50 takes codes 1..3, 51 takes 1..13.
ZQL_EXPORT sdint4 zql_is_valid_datetime_interval_sub_type(sdint4 verbose_type, sdint4 code);
// The concise type of a verbose type and code: an SQL type for a parameter
// descriptor (kind 2), a C type for the others; -1 when the pair is invalid.
ZQL_EXPORT sdint4 zql_datetime_interval_2_concise_type(sdint4 desc_kind, sdint4 verbose_type,
                                                       sdint4 code);

// The descriptor type fields of a database type. char_in_chars: the
// connection counts character lengths in characters; max_char_bytes: the
// most bytes one character of the connection's code page takes (octet
// lengths of character types are the length times it; below 1 counts as 1).
ZQL_EXPORT void zql_dtype_2_desc_type(const dtype *t, desc_type *out, sdint4 char_in_chars,
                                      sdint4 max_char_bytes);
// Characters needed to show a value. The connection's display setting is
// taken for later forms; no size depends on it yet.
ZQL_EXPORT sdint8 zql_get_column_display_size_by_dtype(const dtype *t, sdint4 setting);
ZQL_EXPORT sdint4 zql_is_type_unsigned(sdint4 type);
ZQL_EXPORT sdint4 zql_is_sensitive_dtype(sdint4 type);
// 0 not searchable, 1 only with LIKE, 2 all but LIKE, 3 searchable.
ZQL_EXPORT sdint4 zql_dtype_search_type(sdint4 type);
// Bytes a database value of value_len bytes takes in a C type, or -1 when
// that cannot be told without converting.
ZQL_EXPORT slength zql_get_d2c_val_len(sdint4 c_type, sdint4 type, slength value_len);

// -2, or -100 and below: data at execution.
ZQL_EXPORT sdint4 zql_is_need_data_len(slength len);
// Client kinds 7 and 8 truncate instead of rounding.
ZQL_EXPORT sdint4 zql_is_oracle_client(sdint4 client_kind);
// Largest leading field of an interval of leading precision p (0..9):
// 1 for 0, 10^p - 1 above; 0 for a precision outside 0..9.
ZQL_EXPORT sdint4 zql_get_intv_max_lead(sdint4 p);

// ---- text ------------------------------------------------------------------

// Copies src (len bytes, or NUL-terminated with -3) into dst of cap bytes.
// A limit other than 0 and not above cap replaces cap. With terminate a
// source of cap bytes or more is cut to cap - 1 and a NUL follows; without,
// a source longer than cap is cut to cap and nothing follows. *result is
// 70000, or 70004 when cut (also for a source of 1 byte or more with cap
// below 1, which copies nothing). Returns the bytes copied without the NUL.
ZQL_EXPORT slength zql_strcpy_n(char *dst, slength cap, const char *src, slength len, slength limit,
                                sdint4 terminate, sdint4 *result);
ZQL_EXPORT slength zql_strcpy_n_bytes(char *dst, slength cap, const char *src, slength len,
                                      sdint4 terminate, sdint4 *result);
// As zql_strcpy_n, but only whole characters of the code page are copied:
// with terminate into at most cap - 1 bytes and a NUL (two NUL bytes for
// UTF-16), without into at most cap bytes (a LOB chunk). *result 70004 when
// the source was cut.
ZQL_EXPORT slength zql_strcpy_n_chars(char *dst, slength cap, const char *src, slength len,
                                      sdint4 code_page, sdint4 terminate, sdint4 *result);
// Whole characters of text in len bytes (-3: NUL-terminated): 70000, or
// -70037 when the last character is incomplete (not counted) or text is null.
ZQL_EXPORT sdint4 zql_cacl_chars(const char *text, slength len, sdint4 code_page,
                                 slength *chars_out, slength *bytes_out);
// Lower-cases the ASCII letters of a NUL-terminated text in place; the
// bytes of multi-byte characters of the code page are left alone.
ZQL_EXPORT void zql_lower_case(sdint4 code_page, char *text);
// True when len (-3: NUL-terminated) is below 1 or every byte is a blank.
ZQL_EXPORT sdint4 zql_is_str_empty(const char *text, slength len);
// Blanks from len up to target (the buffer holds target bytes).
ZQL_EXPORT void zql_fill_space(char *buf, slength len, slength target);
// 1 when the first len characters of a non-empty text are decimal digits
// (len 0: any non-empty text); 0 otherwise.
ZQL_EXPORT sdint4 zql_is_valid_num_str(const char *text, sdint4 len);

// Bytes of the character at p with at most remain bytes left: its length by
// the code page's rule, or 0 when remain is shorter (incomplete). Unknown
// code pages count every byte as a character.
sdint4 zql_mbchar_len(sdint4 code_page, const udbyte *p, slength remain);

// ---- code-page conversion modes ----------------------------------------------

#define ZQL_CNVT_NONE 0
#define ZQL_CNVT_FROM_UTF8 1
#define ZQL_CNVT_TO_UTF8 2
#define ZQL_CNVT_GBK_TO_GB18030 3
#define ZQL_CNVT_GB18030_TO_GBK 4

#define ZQL_CNVT_DIR_TO_SERVER 1
#define ZQL_CNVT_DIR_FROM_SERVER 2

ZQL_EXPORT sdint4 zql_get_cnvt_mode(sdint4 from_code, sdint4 to_code);
// Text of len bytes converted by mode into out (out_len bytes): 1 UTF-8
// to local_code, 2 server_code to UTF-8, 3 GBK to GB18030, 4 GB18030 to
// GBK; the converter's result (MBS_OK, MBS_DST_FULL or a negative code)
// with the characters read, the bytes read and the bytes written. Any
// other mode writes nothing and gives 70000. The names say the direction
// of a reply; a request passes its source page as server_code and the
// server's as local_code.
sdint4 zql_charset_convert(sdint4 mode, sdint4 server_code, sdint4 local_code, const char *text,
                           slength len, char *out, slength out_len, slength *chars, slength *used,
                           slength *written);
// The mode of text between the application's and the server's code pages
// for one direction; a GB18030 application with a GBK server needs none.
ZQL_EXPORT sdint4 zql_need_cnvt(sdint4 local_code, sdint4 server_code, sdint4 direction);

// ---- lengths, indicators and bound rows --------------------------------------

ZQL_EXPORT void zql_set_ind_oct_len(slength len, slength second, slength *ind, slength *oct,
                                    slength *second_ptr);
ZQL_EXPORT void zql_set_ind_oct_len_ex(slength len, slength second, slength *ind, slength *oct,
                                       slength *second_arr, ulength pos);

// What a bound application record tells about its rows.
typedef struct zql_bind_rec {
  void *data_ptr;
  slength *ind_ptr;
  slength *oct_len_ptr;
  slength *second_ptr;
  slength octet_length;  // the bound buffer length
  sdint4 c_type;
  sdint4 charset;  // 12: UTF-16 text
} zql_bind_rec;

// Data address and length/indicator of row n. Data steps by bind_type
// (row-wise) or by the buffer length (column-wise); the length targets by
// ind_bind_type, else bind_type, else their own size; all are shifted by
// bind_offset. Without a length target a character value's length is its
// string length, a fixed-size value's its size, another value's the buffer
// length; without data either it is -1 (NULL). A length of -3 becomes the
// string length.
ZQL_EXPORT void zql_get_nth_row_ad_data(const zql_bind_rec *rec, ulength bind_type,
                                        ulength ind_bind_type, ulength n, slength bind_offset,
                                        void **data_out, slength *len_out);
// The addresses of element n; unset pointers stay null.
ZQL_EXPORT void zql_get_nth_row_ad_data_ptr(const zql_bind_rec *rec, ulength bind_type,
                                            ulength ind_bind_type, ulength n, slength bind_offset,
                                            void **data_out, slength *buf_len_out,
                                            slength **ind_out, slength **oct_out,
                                            slength **second_out);

// The parameter rows placed in the execute request being built.
typedef struct batch_info {
  udint8 n_rows;
  udint8 cap;
  udint8 *rows;
} batch_info;

ZQL_EXPORT void zql_init_batch_info(batch_info *list);
ZQL_EXPORT void zql_reset_batch_info(batch_info *list);
ZQL_EXPORT void zql_reset_batch_row_cnt(batch_info *list);
// 70000, or -70017 when the list cannot grow (nothing changed).
ZQL_EXPORT sdint4 zql_inc_batch_row_cnt(batch_info *list, udint8 row);

ZQL_C_END
