// Type codes and the type descriptor: one numbering of database types for
// columns, expressions, typed values, batch columns and record images; the
// widths every other module reads per type; one-line predicates; the
// overflow checks of the integer and floating types. Everything is a pure
// function of its arguments, the library settings (dta_var.h) and a few
// server parameters (ini_seam.h): nothing allocates, nothing pushes errors.
// An unknown code gives 0 from every size and every predicate.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"

ZQL_C_BEGIN

// Type codes.
#define NTYPE_CHAR 0
#define NTYPE_VARCHAR2 1  // declared CHAR, stored with variable length
#define NTYPE_VARCHAR 2
#define NTYPE_BIT 3
#define NTYPE_NONE 4
#define NTYPE_TINYINT 5
#define NTYPE_SMALLINT 6
#define NTYPE_INT 7
#define NTYPE_BIGINT 8
#define NTYPE_DEC 9
#define NTYPE_REAL 10
#define NTYPE_DOUBLE 11
#define NTYPE_BLOB 12
#define NTYPE_BOOLEAN 13
#define NTYPE_DATE 14
#define NTYPE_TIME 15
#define NTYPE_DATETIME 16
#define NTYPE_BINARY 17
#define NTYPE_VARBINARY 18
#define NTYPE_TEXT 19
#define NTYPE_INTERVAL_YM 20
#define NTYPE_INTERVAL_DT 21
#define NTYPE_TIME_TZ 22
#define NTYPE_DATETIME_TZ 23
#define NTYPE_DEC_INT 24    // DEC held in a record as a scaled 32-bit integer
#define NTYPE_DEC_INT64 25  // ... as a scaled 64-bit integer
#define NTYPE_DATETIME2 26  // TIMESTAMP with a nanosecond fraction
#define NTYPE_DATETIME2_TZ 27
#define NTYPE_ROWID 28
#define NTYPE_NULL 29
#define NTYPE_OBJTYPE 41
#define NTYPE_REF 42
#define NTYPE_BTR_POINTER 52
#define NTYPE_MVCC 53  // row-version value
#define NTYPE_UNKNOWN 54
#define NTYPE_PL101 101
#define NTYPE_PL116 116
#define NTYPE_ARR 117
#define NTYPE_CLASS 119
#define NTYPE_PL120 120
#define NTYPE_RECORD 121
#define NTYPE_SARR 122

// Entries of the per-code flag tables: codes 0 .. 122.
#define NTYPE_N_CODES 123

// prec words.
#define NTYPE_PREC_CLEN 7      // CHAR/VARCHAR length counted in characters
#define NTYPE_PREC_FIX_CLEN 8  // ... and blank-padded to clen characters
#define NTYPE_PREC_BFILE 6     // VARCHAR of len 512
#define NTYPE_BFILE_LEN 512
#define NTYPE_PREC_FLOAT 129  // DEC: FLOAT, len is the binary precision
#define NTYPE_PREC_BLOB_CLASS 5
#define NTYPE_PREC_BLOB_VECTOR 21  // low byte
#define NTYPE_PREC_BLOB_JSON 0x2000
#define NTYPE_PREC_BLOB_JSONB 0x4000
#define NTYPE_PREC_XMLTYPE 8        // TEXT
#define NTYPE_PREC_LOCAL_TZ 0x1000  // TIMESTAMP WITH LOCAL TIME ZONE
#define NTYPE_PREC_ORA_DATE 0x2000  // a DATE held as a timestamp
#define NTYPE_PREC_FRAC_MASK 0xFFF

// Interval qualifiers (high byte of prec for codes 20 and 21).
#define NTYPE_IV_YEAR 0
#define NTYPE_IV_YEAR_TO_MONTH 1
#define NTYPE_IV_MONTH 2
#define NTYPE_IV_DAY 3
#define NTYPE_IV_DAY_TO_HOUR 4
#define NTYPE_IV_DAY_TO_MINUTE 5
#define NTYPE_IV_DAY_TO_SECOND 6
#define NTYPE_IV_HOUR 7
#define NTYPE_IV_HOUR_TO_MINUTE 8
#define NTYPE_IV_HOUR_TO_SECOND 9
#define NTYPE_IV_MINUTE 10
#define NTYPE_IV_MINUTE_TO_SECOND 11
#define NTYPE_IV_SECOND 12

#define NTYPE_EC_DATA_OVERFLOW (-6102)

// Longest length counted in bytes (and the answer for "too long").
#define NTYPE_MAX_STR_LEN 32767
// Record width of large objects and class values.
#define NTYPE_MAX_LOB_REC_LEN 32635

// The descriptor of a column, parameter, expression or field; copied by
// value, owns nothing it points to.
typedef struct ntype {
  udint2 type;    // type code
  udint2 len;     // bytes of strings; digits of DEC; elements of a SARR; VECTOR dimension
  udint2 prec;    // precision, scale, unit or qualifier by family
  udint2 clen;    // characters, when prec is 7 or 8
  void *desc;     // class, array or record description (see below)
  void *desc2;    // cursor class: the record description of its rows
  udint8 cls_id;  // class of a class-typed BLOB (prec 5)
} ntype;

// What this layer reads of the procedural layer's descriptions.
typedef struct ntype_fld {  // a field of a record description
  ntype type;
  struct ntype_fld *next;
  const char *name;
} ntype_fld;

typedef struct ntype_rec_desc {  // desc of a RECORD (121)
  const char *name;
  udint2 n_flds;
  ntype_fld *first;
  udint4 sch_id;
} ntype_rec_desc;

typedef struct ntype_arr_desc {  // desc of an ARR (117) or SARR (122)
  udint8 head;
  ntype elem;      // right after the 8-byte head
  udint2 n_elems;  // static arrays
  const char *name;
  udint4 sch_id;
} ntype_arr_desc;

// Flags by code (NTYPE_N_CODES entries): stored at a fixed width in a
// record; held as a string value with length and trailing-blank count.
ZQL_EXPORT extern const udbyte ntype_represent_fixed_flag_arr[NTYPE_N_CODES];
ZQL_EXPORT extern const udbyte ntype_represent_nstr_flag_arr[NTYPE_N_CODES];
// The len of a descriptor built for a typed value, codes 0 .. 28.
ZQL_EXPORT extern const sdint4 ntype_default_len_arr[29];
// A CHAR of exactly this length is never stored as code 1 (500).
ZQL_EXPORT extern sdint4 ntype_non_varchar2_len;

// ---- setters and builders ----
ZQL_EXPORT void ntype_set_ntype(ntype *t, udint2 code);
ZQL_EXPORT void ntype_set_len(ntype *t, udint2 len);
ZQL_EXPORT void ntype_set_prec(ntype *t, udint2 prec);
// The descriptor of a typed value of the code (value may be null for DEC
// and the intervals only when the code says it is not read).
ZQL_EXPORT void ntype_get_data_ntype(udint2 code, const dop_data *value, ntype *out);

// ---- sizes ----
ZQL_EXPORT sdint4 ntype_get_max_len(const ntype *t);    // width in a record
ZQL_EXPORT sdint4 ntype_get_mem_len_low(udint2 code);   // batch cell
ZQL_EXPORT sdint4 ntype_get_bdta_len_low(udint2 code);  // bytes per batch row
ZQL_EXPORT sdint4 ntype_get_bdta_len(const ntype *t);
ZQL_EXPORT sdint4 ntype_get_dop_length_by_plsql_type(udint2 code);  // typed value bytes
ZQL_EXPORT sdint4 ntype_get_length_low(udint2 code);                // 8-byte slots
ZQL_EXPORT sdint4 ntype_get_length(const ntype *t);
ZQL_EXPORT sdint4 ntype_get_pop_size_by_plsql_type(udint4 code);
ZQL_EXPORT sdint4 ntype_get_length2(const ntype *t);   // slots of a whole composite
ZQL_EXPORT sdint4 ntype_get_char_len(const ntype *t);  // characters of the text form
ZQL_EXPORT sdint4 ntype_length_char2byte(void *session, sdint4 n);

// ---- predicates on codes (1 or 0) ----
ZQL_EXPORT sdint4 ntype_is_integer(udint2 code);
ZQL_EXPORT sdint4 ntype_is_present_by_integer(udint2 code);
ZQL_EXPORT sdint4 ntype_is_digit(udint2 code);
ZQL_EXPORT sdint4 ntype_is_interval(udint2 code);
ZQL_EXPORT sdint4 ntype_is_binary(udint2 code);
ZQL_EXPORT sdint4 ntype_is_time(udint2 code);
ZQL_EXPORT sdint4 ntype_is_date_tz(udint2 code);
ZQL_EXPORT sdint4 ntype_is_define_datetime(udint2 code);
ZQL_EXPORT sdint4 ntype_is_define_datetime_tz(udint2 code);
ZQL_EXPORT sdint4 ntype_is_datetime(void *session, udint2 code);
ZQL_EXPORT sdint4 ntype_is_datetime_with_prec(void *session, udint2 code);
ZQL_EXPORT sdint4 ntype_is_dt2_low(udint2 code, udint2 prec);
ZQL_EXPORT sdint4 ntype_is_dt2(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_dt2_tz_low(udint2 code, udint2 prec);
ZQL_EXPORT sdint4 ntype_is_dt2_tz(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_pltype(udint2 code);
ZQL_EXPORT sdint4 ntype_is_packable(udint2 code);
ZQL_EXPORT sdint4 ntype_is_packable_vertical(udint2 code);
ZQL_EXPORT sdint4 ntype_can_be_json_path(udint2 code);
ZQL_EXPORT sdint4 ntype_need_cast2(udint2 a, udint2 b);
ZQL_EXPORT sdint4 ntype_param_can_cvt_double_to_dec(udint2 code, sdint4 flag);
ZQL_EXPORT sdint4 ntype_param_is_double_to_dec(udint2 a, udint2 b);
ZQL_EXPORT sdint4 ntype_check_date_to_oracle_date(void *x, udint2 code, const udint2 *other);
ZQL_EXPORT sdint4 ntype_check_date_to_oracle_date_for_desc(void *x, udint2 code);

// ---- predicates on descriptors ----
ZQL_EXPORT sdint4 ntype_is_float_dec(void *session, const ntype *t);
ZQL_EXPORT sdint4 ntype_is_number_00(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_empty_str(void *session, const ntype *t);
ZQL_EXPORT sdint4 ntype_is_varchar2(void *session, const ntype *t);
ZQL_EXPORT sdint4 ntype_is_clen(void *session, const ntype *t);
ZQL_EXPORT sdint4 ntype_is_fix_clen(void *session, const ntype *t);
ZQL_EXPORT sdint4 ntype_varchar_need_adjust_len(void *session, const ntype *t, sdint4 a);
ZQL_EXPORT sdint4 ntype_can_using_outtext(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_real_compatible(const ntype *a, const ntype *b);
// A fixed-character-length CHAR/VARCHAR becomes a VARCHAR (prec 0): 1; else 0.
ZQL_EXPORT sdint4 ntype_fix_clen_to_vchar(void *session, ntype *t);

// ---- overflow checks: 0, or -6102 (not pushed) ----
ZQL_EXPORT sdint4 ntype_is_tint_overflow(sdint8 v);
ZQL_EXPORT sdint4 ntype_is_sint_overflow(sdint8 v);
ZQL_EXPORT sdint4 ntype_is_lint_overflow(sdint8 v);
ZQL_EXPORT sdint4 ntype_is_lint64_overflow(double v);
ZQL_EXPORT sdint4 ntype_is_double_overflow(double v);
ZQL_EXPORT sdint4 ntype_is_float_overflow(double v);

ZQL_C_END
