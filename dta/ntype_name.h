// Type names and type definitions: the name of a code or descriptor in every
// compatibility mode, the full definition text, the SQL spellings of types
// and interval qualifiers, and the checks of a definition's precision,
// scale and length.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

// Bytes a definition text may take with its terminating zero (the longest,
// an interval's, takes 31).
#define NTYPE_TYPEDEF_NAME_LEN 48

#define NTYPE_EC_UNSUPPORTED_TYPE (-2004)
#define NTYPE_EC_INVALID_TYPE (-6119)
#define NTYPE_EC_PREC_OUT_OF_RANGE (-6121)
#define NTYPE_EC_PREC_NOT_POSITIVE (-6143)
#define NTYPE_EC_SCALE_EXCEEDS_PREC (-6144)
#define NTYPE_EC_VECTOR_DIMENSION (-15102)

// Short names (constant strings; "UNKNOWN DATATYPE" for codes without one).
ZQL_EXPORT const char *ntype_to_name(void *session, const ntype *t);
ZQL_EXPORT const char *sqltype_to_name(void *session, udint2 code);
ZQL_EXPORT const char *ntype_get_lt_timestamp_prefix(void *x, udint2 code);

// The definition text into out (NTYPE_TYPEDEF_NAME_LEN bytes) and 0, or
// -2004 with nothing written.
ZQL_EXPORT sdint4 ntype_to_typedef_name(void *session, const ntype *t, char *out);
// "VARCHAR(n)" into out (NTYPE_TYPEDEF_NAME_LEN bytes); the characters
// written.
ZQL_EXPORT sdint4 ntype_get_char_org_len(void *session, sdint4 x, udint2 len, udint2 org_len,
                                         char *out);
// The type text of a parameter into dst (dst_len bytes, cut to fit with its
// terminating zero); *named 1 for a named composite type. 0, or the code of
// ntype_to_typedef_name with nothing copied.
ZQL_EXPORT sdint4 ntype_get_para_type_str(void *session, const ntype *t, char *dst, sdint4 *named,
                                          sdint4 use_short, udint2 org_len, size_t dst_len);

// Spellings to codes: the code, or -1 (13 for no interval qualifier).
ZQL_EXPORT sdint4 ntype_from_name(const char *text);
// The i-th spelling ntype_from_name knows (upper case) and its code; null
// past the last.
const char *ntype_spelling_at(sdint4 i, sdint2 *code);
ZQL_EXPORT sdint4 ntype_from_name_for_sys(void *session, const char *text);
ZQL_EXPORT sdint4 ntype_name_is_ora_float(const char *text);
ZQL_EXPORT sdint4 ntype_number_mode_match(void *session, const ntype *t, const char *text);
ZQL_EXPORT sdint4 ntype_interval_qua_from_name(const char *text);

// Stores the numbers written after a type name into t and checks them; text
// "FLOAT" may be rewritten to "REAL". 0 or an error code (nothing pushed; t
// may be partly changed).
ZQL_EXPORT sdint4 ntype_set_and_check_prec(void *session, ntype *t, char *text,
                                           sdint4 allow_lob_len, sdint4 p, sdint4 s, udint2 count,
                                           sdint4 star);

ZQL_C_END
