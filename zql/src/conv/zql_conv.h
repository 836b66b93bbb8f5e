// Conversions between application C types and database types: the
// conversion context, the records of an n-row conversion, the three
// dispatchers and the per-row routines the n-row cells share.
//
// Every value crossing the interface goes through one dispatcher, which
// picks a cell from one of three fixed tables by (C type, client type):
// zql_ctype2dtype (application value into database form), zql_dtype2ctype
// (database value into an application buffer) and zql_dtype2ctype_ex (the
// rows of one batch column into bound arrays). Cells return 70000, a
// warning 70001..70005 or a negative client code, and add no diagnostic
// record; the single-value callers record the code, n-row cells record per
// row through zql_set_err_info_code.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "zql/src/types/zql_types_int.h"

ZQL_C_BEGIN

struct con_cnvt_info;
struct dhcon;
struct diag_area;

// ---- conversion context ---------------------------------------------------

// Date/time format kinds held by the context.
#define ZQL_FMT_DATE 0
#define ZQL_FMT_TIME 1
#define ZQL_FMT_TIMESTAMP 2
#define ZQL_FMT_TIME_TZ 3
#define ZQL_FMT_TIMESTAMP_TZ 4
#define ZQL_FMT_N 5

// The context of one conversion, filled from the connection by
// zql_init_zone_info; the formats and the zones of the session come with
// zql_set_dynamic_zone_info. Cells read it and never keep it.
typedef struct zone_info {
  // compiled date/time formats (the date-format layer's records) and their
  // presence flags
  const void *dt_fmt[ZQL_FMT_N];
  udbyte dt_fmt_set[ZQL_FMT_N];
  sdint2 sess_tz;                    // minutes
  sdint2 svr_tz;                     // minutes
  sdint4 client_kind;                // environment attribute 88888; 7 and 8 truncate
  const struct con_cnvt_info *cnvt;  // the connection's code-page record
  sdint4 local_code;                 // pg_encoding of application text; 12: UTF-16
  sdint4 lang_id;                    // language of message texts
  sdint4 src_port;                   // 0 primary, 1 standby, -1 unset
  udbyte chr_trunc;                  // C-to-database text may be cut
  udbyte chr_chk;                    // database-to-C text is checked for whole characters
  udbyte term;                       // character output is NUL-terminated
  udbyte space_trunc;
  udbyte compat_attr;     // the connection's compatible-mode attribute
  udbyte fnum2char_mode;  // float text mode 0..2
  udint2 num_chars;       // decimal character (low byte), group character (high byte)
  udbyte dec_with_zero;
  udbyte obj_adjust;
  sdint4 svr_compat_mode;  // the server's COMPATIBLE_MODE; 2: an empty string is NULL
  sdint4 protocol_level;
  // old 64-bit rowid layout, from the login
  sdint4 rowid_max_hpno;
  udint2 rowid_max_epno;
  udint2 rowid_epno_bits;
  udint2 rowid_hpno_shift;
  // The TIMESTAMP format is "YYYY-MM-DD HH24:MI:SS.FF", which writes the
  // default text of a TIMESTAMP with fraction digits (outside mode 3).
  udbyte ts_fmt_is_default;
  // The DATE format is "YYYY-MM-DD", which writes a DATE's default text.
  udbyte date_fmt_is_default;
  // The connection's slots of dt_fmt (zql_parse_dtfmt), which keep the
  // formats prepared for each language, word set and precision; null when
  // dt_fmt comes from elsewhere.
  const void *dt_fmt_slot[ZQL_FMT_N];
  // The connection's format set dt_fmt comes from, pinned until
  // zql_release_dynamic_zone_info; null when none is.
  const struct zql_fmt_set *dt_fmt_pin;
} zone_info;

// Fills ctx from the connection (a null connection gives the defaults of a
// fresh one: local code page and language of the module, switches of the
// module, no formats).
ZQL_EXPORT void zql_init_zone_info(zone_info *ctx, const struct dhcon *con);
// Copies the connection's compiled formats (presence flags 1 where the
// login stored one), the session's zones and the server's compatibility
// mode. col is the column's type, or null. The formats stay pinned, whatever
// another thread stores meanwhile, until zql_release_dynamic_zone_info.
ZQL_EXPORT void zql_set_dynamic_zone_info(zone_info *ctx, const struct dhcon *con,
                                          const dtype *col);
ZQL_EXPORT void zql_release_dynamic_zone_info(zone_info *ctx, const struct dhcon *con);

// The decimal character of a context.
static inline char zql_zone_dchar(const zone_info *ctx) {
  return ctx ? (char)(ctx->num_chars & 0xFF) : '.';
}

// ---- n-row records ----------------------------------------------------------

// Where an n-row conversion reports, filled by the fetch before the call.
typedef struct row_err_info {
  struct diag_area *diag;
  udint8 first_row;    // rows of the rowset before this batch
  sdint2 column;       // column number of the records (-1 until set)
  udbyte *fail_flags;  // one per position; 1: failed, not converted further
  udint8 flag_cap;
  sdint2 *row_status;  // this batch's entries, or null
  udint4 n_err;
  udint4 n_warn;
  sdint4 lang;
  sdint4 code_page;
} row_err_info;

// Row-status entries set by the per-row routines.
#define ZQL_ROW_STATUS_ERROR 5
#define ZQL_ROW_STATUS_WARNING 6

// The bound column of an n-row conversion: row i at base + i * elem_len,
// at most elem_len bytes.
typedef struct col_bind_buf {
  void *base;  // null: lengths only
  slength elem_len;
  slength *ind;
  slength *oct_len;
  slength *written_len;
} col_bind_buf;

// ---- cells and dispatchers ----------------------------------------------------

typedef sdint4 (*zql_c2d_cell)(const void *src, slength src_len, void *dst, ulength dst_cap,
                               const dtype *t, zone_info *ctx, slength *written, slength *src_chars,
                               slength *src_bytes);
typedef sdint4 (*zql_d2c_cell)(const void *src, udint4 src_len, const dtype *t, void *dst,
                               slength dst_cap, zone_info *ctx, udint4 *src_used, slength *written,
                               slength *total);
typedef sdint4 (*zql_d2c_ex_cell)(const bdta3_col *col, udint4 first, udint4 n, const dtype *t,
                                  zone_info *ctx, sdint4 *used_lens, slength *written_lens,
                                  col_bind_buf *bind, row_err_info *err);

ZQL_EXPORT sdint4 zql_ctype2dtype(const void *src, slength src_len, sdint2 c_type, void *dst,
                                  ulength dst_cap, const dtype *t, zone_info *ctx, slength *written,
                                  slength *src_chars, slength *src_bytes);
ZQL_EXPORT sdint4 zql_dtype2ctype(const dtype *t, const void *src, udint4 src_len, sdint2 c_type,
                                  void *dst, slength dst_cap, zone_info *ctx, sdint4 flag,
                                  udint4 *src_used, slength *written, slength *total);
// col is one column of a batch the fetch decoded (a bdta3_col of its
// bdta3): position i takes row first + i, read straight from the column data
// (its state byte, 0 for NULL, and element first + i of the value array;
// strings as colstr cells). A decoded batch has no row selector; a column
// with one is refused with -70001 before any row, since reading its raw rows
// would convert the wrong values.
ZQL_EXPORT sdint4 zql_dtype2ctype_ex(const dtype *t, const bdta3_col *col, udint4 first, udint4 n,
                                     sdint2 c_type, zone_info *ctx, sdint4 *used_lens,
                                     slength *written_lens, col_bind_buf *bind, row_err_info *err);

// ---- per-row routines -----------------------------------------------------------

// True when batch row `row` is to be converted into position i; a NULL row
// sets indicators[i] to -1, or records -70032 without an indicator array.
ZQL_EXPORT sdint4 zql_check_data_valid(const bdta3_col *col, udint4 row, row_err_info *err,
                                       slength *indicators, udint4 i);
// Records a cell code for position i: a negative code fails the row (status
// 5), a code above 70000 is a warning (status 6); both add a record whose
// row is first_row + i + 1.
ZQL_EXPORT void zql_set_err_info_code(row_err_info *err, sdint4 code, udint4 i);
// Marks position i failed by a call-level return code (its low 16 bits
// neither 0 nor 1), without a record.
ZQL_EXPORT void zql_set_err_info_code_ex(row_err_info *err, sdint4 code, udint4 i);

// ---- tables -----------------------------------------------------------------------

#define ZQL_CONV_N_CTYPE 35
#define ZQL_CONV_N_CLIENT 29

// The name of the routine a table names for a pair, or null for an empty
// cell. table: 0 c2d_map, 1 d2c_map, 2 d2c_map_ex.
const char *zql_conv_cell_name(sdint4 table, sdint4 c_type, sdint4 client_type);
// 1 when the named routine of the pair is built, 0 when it is still the
// seam (answers -70008), -1 for an empty cell.
sdint4 zql_conv_cell_built(sdint4 table, sdint4 c_type, sdint4 client_type);

ZQL_C_END
