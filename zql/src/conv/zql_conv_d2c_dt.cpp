// Database date-times and text into the C DATE, TIME and TIMESTAMP
// structures, one value at a time and for the rows of a batch column.
//
// One value is decoded from its stored form; the rows of a batch are
// already kxtime values. A DATE source has time 00:00:00, a TIME source the
// date 1900-01-01; whatever the target does not hold (the time into DATE,
// the date and fraction into TIME, the zone of a TIMESTAMP WITH TIME ZONE)
// is dropped without a warning. Only the one-value cells of TIMESTAMP move
// a local-time-zone value into the session's zone; a batch never does.
//
// Stored forms and batch values come from the wire: a value shorter than
// its form, or one outside the calendar (a month of 15, 31 February, 31:63
// or a fraction of a whole second fit the stored bits; a packed batch holds
// any bytes), is -70013 rather than delivered. Text is read by the
// free-layout reader, or by the connection's format for the target when the
// context holds one (the format's own fraction precision). Unreadable or
// blank text is -70015. Nothing is written past the buffer: a one-value
// buffer below the structure is -70018, an n-row element below it refuses
// the whole call with -70018.
#include <cstring>

#include "calc/dfm_read.h"
#include "calc/kxtime.h"
#include "calc/kxtime_parse.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/types/zql_dtfmt.h"

namespace {

using zql_rows::fixed_rows;
using zql_rows::values;

enum class C { date, tm, tmsp };

constexpr slength csize(C c) { return c == C::tmsp ? 16 : 6; }

// The stored length of a date-time type code, or -1.

// The fraction of a kxtime (nanoseconds), read in place.
inline udint4 frac_of(const kxtime &v) {
  return (udint4)v.frac_lo[0] | (udint4)v.frac_lo[1] << 8 | (udint4)v.frac_lo[2] << 16 |
         (udint4)v.frac_hi << 24;
}

// zql_ddt_set_cdt_val, inline for the row loops.
inline void set_cdt_val(const kxtime &v, void *out) {
  raza_timestamp_struct s;
  s.year = v.year;
  s.month = v.month;
  s.day = v.day;
  s.hour = v.hour;
  s.minute = v.minute;
  s.second = v.second;
  s.fraction = frac_of(v);
  memcpy(out, &s, sizeof s);
}

template <C c>
inline void put(const kxtime &v, udbyte *o) {
  if constexpr (c == C::date) {
    raza_date_struct d{(sdint2)v.year, v.month, v.day};
    memcpy(o, &d, sizeof d);
  } else if constexpr (c == C::tm) {
    raza_time_struct t{v.hour, v.minute, v.second};
    memcpy(o, &t, sizeof t);
  } else {
    set_cdt_val(v, o);
  }
}

// A batch row (the 13 bytes of a kxtime at p) into target c: the bytes as
// two overlapping words; false when the value is not one of the calendar
// (kxtime_value_is_valid, whose loads the compiler shares with these;
// nothing is written then).
template <C c>
inline bool put_row(const udbyte *p, udbyte *o, int zoned) {
  kxtime v;
  memcpy(&v, p, sizeof v);
  if (!kxtime_value_is_valid(&v, zoned)) return false;
  udint8 lo, hi;
  memcpy(&lo, p, 8);      // year 0-1, month 2, day 3, hour 4, minute 5, second 6, fraction 7
  memcpy(&hi, p + 5, 8);  // bytes 5-12: the fraction's bytes 7-9 and 12
  const udint4 month = (udint4)(lo >> 16) & 0xFF, day = (udint4)(lo >> 24) & 0xFF,
               hour = (udint4)(lo >> 32) & 0xFF, minute = (udint4)(lo >> 40) & 0xFF,
               second = (udint4)(lo >> 48) & 0xFF;
  const udint4 frac = (udint4)((hi >> 16) & 0xFFFFFF) | (udint4)(hi >> 56) << 24;
  if constexpr (c == C::tmsp) {
    const udint8 w0 = (lo & 0xFFFF) | (udint8)month << 16 | (udint8)day << 32 | (udint8)hour << 48;
    const udint8 w1 = (udint8)minute | (udint8)second << 16 | (udint8)frac << 32;
    memcpy(o, &w0, 8);
    memcpy(o + 8, &w1, 8);
  } else if constexpr (c == C::date) {
    const udint8 w = (lo & 0xFFFF) | (udint8)month << 16 | (udint8)day << 32;
    memcpy(o, &w, 6);
  } else {
    const udint8 w = (udint8)hour | (udint8)minute << 16 | (udint8)second << 32;
    memcpy(o, &w, 6);
  }
  return true;
}

// The stored value of a one-value cell, decoded; shift: the cell moves a
// local-time-zone TIMESTAMP into the session's zone.
sdint4 decode(const void *src, udint4 src_len, const dtype *t, const zone_info *ctx, bool shift,
              kxtime *v) {
  if (t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  sdint4 need = zql_conv_dt_rec_len(t->type);
  if (need < 0) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (src == nullptr || src_len < (udint4)need) return EC_ZQL_CONVERT_FAILURE;
  const udbyte *rec = static_cast<const udbyte *>(src);
  *v = kxtime_from_rec4(nullptr, rec, t->type, 0, 0);
  // Checked before it is moved: a value outside the calendar is never
  // shifted nor delivered.
  if (!kxtime_value_is_valid(v, zql_conv_dt_zoned(t->type))) return EC_ZQL_CONVERT_FAILURE;
  bool ltz = shift && (t->type == DT_DATETIME || t->type == DT_DATETIME2) &&
             (t->scale & KXTIME_SCALE_LTZ) != 0 && ctx != nullptr;
  if (ltz) *v = kxtime_from_rec4(nullptr, rec, t->type, 1, ctx->sess_tz - ctx->svr_tz);
  return EC_ZQL_SUCCESS;
}

// The database type a text is read as for target c.
constexpr sdint4 text_type(C c) {
  return c == C::date ? DT_TYPE_DATE : (c == C::tm ? DT_TYPE_TIME : DT_TYPE_DATETIME);
}
constexpr sdint4 fmt_slot(C c) {
  return c == C::date ? ZQL_FMT_DATE : (c == C::tm ? ZQL_FMT_TIME : ZQL_FMT_TIMESTAMP);
}
// The stored size of the target's database type (the n-row text cells'
// used length).
constexpr sdint4 text_used(C c) {
  return c == C::date ? KX_DATE_LEN : (c == C::tm ? KX_TIME_LEN : KXDT_LEN);
}

// The text work buffer: at most this many bytes are read, NUL-terminated.
constexpr slength kTextBuf = 32768;

// Reads len bytes of text; buf holds kTextBuf bytes.
sdint4 read_text(const char *text, slength len, const kxtime_info &info, char *buf, kxtime *v,
                 const dfm *fmt = nullptr) {
  sdint4 cut = 0;
  slength n = zql_strcpy_n(buf, kTextBuf, text, len, 0, 1, &cut);
  memset(v, 0, sizeof *v);
  kxtime_info in = info;
  sdint4 rc = fmt ? char_to_date_simple_with_alen(nullptr, buf, (udint4)n, fmt, &in, v)
                  : kxtime_from_char_ex2_with_info(nullptr, buf, n, &info, v, nullptr);
  if (rc < 0 || rc == EC_DT_BLANK) return EC_ZQL_INVALID_DATE_STR;
  return EC_ZQL_SUCCESS;
}

template <C c>
sdint4 deliver(const kxtime &v, udint4 src_len, void *dst, slength dst_cap, udint4 *src_used,
               slength *written, slength *total) {
  constexpr slength size = csize(c);
  if (dst == nullptr) {
    if (total) *total = size;
    return EC_ZQL_STR_TRUNC;
  }
  if (dst_cap < size) return EC_ZQL_BUF_NOT_ENOUGH;
  put<c>(v, static_cast<udbyte *>(dst));
  if (src_used) *src_used = src_len;
  if (written) *written = size;
  if (total) *total = size;
  return EC_ZQL_SUCCESS;
}

template <C c, bool shift>
sdint4 dt_cell(const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap,
               zone_info *ctx, udint4 *src_used, slength *written, slength *total) {
  kxtime v;
  sdint4 rc = decode(src, src_len, t, ctx, shift, &v);
  if (rc < 0) return rc;
  return deliver<c>(v, src_len, dst, dst_cap, src_used, written, total);
}

template <C c>
sdint4 chr_cell(const void *src, udint4 src_len, const dtype *, void *dst, slength dst_cap,
                zone_info *ctx, udint4 *src_used, slength *written, slength *total) {
  if (src == nullptr) return EC_ZQL_INVALID_DATE_STR;
  dfm local;  // this call's copy, when it needs one
  const dfm *fmt = zql_zone_dfm(ctx, fmt_slot(c), -1, &local);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, text_type(c));
  char buf[kTextBuf];
  kxtime v;
  sdint4 rc = read_text(static_cast<const char *>(src), (slength)src_len, info, buf, &v, fmt);
  if (rc < 0) return rc;
  return deliver<c>(v, src_len, dst, dst_cap, src_used, written, total);
}

// ---- n rows ----

template <C c>
sdint4 dt_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *,
               sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  // The DATE and TIME cells report the column's length, the TIMESTAMP cell
  // the stored length of a TIMESTAMP with nanoseconds.
  const sdint4 used_len = c == C::tmsp ? KXDT2_LEN : (t ? t->len : 0);
  const int zoned = zql_conv_dt_zoned(t ? t->type : -1);
  return fixed_rows<csize(c)>(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
        *used = used_len;
        const udbyte *p = reinterpret_cast<const udbyte *>(&values<kxtime>(vals, row));
        return put_row<c>(p, o, zoned) ? EC_ZQL_SUCCESS : EC_ZQL_CONVERT_FAILURE;
      });
}

template <C c>
sdint4 chr_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *, zone_info *ctx,
                sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  if (n == 0) return EC_ZQL_SUCCESS;
  dfm local;  // this call's copy, when it needs one
  const dfm *fmt = zql_zone_dfm(ctx, fmt_slot(c), -1, &local);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, text_type(c));
  char buf[kTextBuf];
  return fixed_rows<csize(c)>(col, first, n, used_lens, written_lens, bind, err,
                              [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                                *used = text_used(c);
                                const colstr &s = values<colstr>(vals, row);
                                if (s.data == nullptr || s.len > 0x7FFFFFFFu)
                                  return EC_ZQL_INVALID_DATE_STR;
                                kxtime v;
                                sdint4 rc = read_text(reinterpret_cast<const char *>(s.data),
                                                      (slength)s.len, info, buf, &v, fmt);
                                if (rc < 0) return rc;
                                put<c>(v, o);
                                return EC_ZQL_SUCCESS;
                              });
}

}  // namespace

extern "C" void zql_ddt_set_cdt_val(const kxtime *time, void *out) { set_cdt_val(*time, out); }

// ---- the cells, by name ----

#define ZQL_D2CDT_SIG                                                                           \
  (const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap, zone_info *ctx, \
   udint4 *src_used, slength *written, slength *total)
#define ZQL_D2CDT_ARGS src, src_len, t, dst, dst_cap, ctx, src_used, written, total
#define ZQL_D2CDT_EX_SIG                                                         \
  (const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *ctx, \
   sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err)
#define ZQL_D2CDT_EX_ARGS col, first, n, t, ctx, used_lens, written_lens, bind, err

// One value: (name, target, shift) for stored forms, (name, target) for text.
#define ZQL_D2CDT_CELLS(X, Y)        \
  X(zql_ddate2cdate, C::date, false) \
  X(zql_ddt2cdate, C::date, true)    \
  X(zql_dtm2ctm, C::tm, false)       \
  X(zql_ddt2ctm, C::tm, true)        \
  X(zql_ddt2ctmsp, C::tmsp, true)    \
  X(zql_dtstz2ctmsp, C::tmsp, false) \
  Y(zql_dchr2cdate, C::date)         \
  Y(zql_dchr2ctm, C::tm)             \
  Y(zql_dchr2ctmsp, C::tmsp)
#define ZQL_D2CDT_EX_CELLS(X, Y) \
  X(zql_ddate2cdate_ex, C::date) \
  X(zql_dtm2ctm_ex, C::tm)       \
  X(zql_ddt2cdt_ex, C::tmsp)     \
  Y(zql_dchr2cdate_ex, C::date)  \
  Y(zql_dchr2ctm_ex, C::tm)      \
  Y(zql_dchr2ctmsp_ex, C::tmsp)

#define ZQL_D2CDT_DT(name, c, shift) \
  extern "C" sdint4 name ZQL_D2CDT_SIG { return dt_cell<c, shift>(ZQL_D2CDT_ARGS); }
#define ZQL_D2CDT_CHR(name, c) \
  extern "C" sdint4 name ZQL_D2CDT_SIG { return chr_cell<c>(ZQL_D2CDT_ARGS); }
#define ZQL_D2CDT_DT_EX(name, c) \
  extern "C" sdint4 name ZQL_D2CDT_EX_SIG { return dt_rows<c>(ZQL_D2CDT_EX_ARGS); }
#define ZQL_D2CDT_CHR_EX(name, c) \
  extern "C" sdint4 name ZQL_D2CDT_EX_SIG { return chr_rows<c>(ZQL_D2CDT_EX_ARGS); }
ZQL_D2CDT_CELLS(ZQL_D2CDT_DT, ZQL_D2CDT_CHR)
ZQL_D2CDT_EX_CELLS(ZQL_D2CDT_DT_EX, ZQL_D2CDT_CHR_EX)

#define ZQL_D2CDT_DEF3(name, c, shift) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
#define ZQL_D2CDT_DEF2(name, c) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
#define ZQL_D2CDT_EX_DEF(name, c) ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name),
const zql_conv_cell_def zql_conv_d2c_dt_cells[] = {ZQL_D2CDT_CELLS(
    ZQL_D2CDT_DEF3, ZQL_D2CDT_DEF2) ZQL_D2CDT_EX_CELLS(ZQL_D2CDT_EX_DEF, ZQL_D2CDT_EX_DEF)};
const sdint4 zql_conv_d2c_dt_n_cells =
    sizeof zql_conv_d2c_dt_cells / sizeof zql_conv_d2c_dt_cells[0];
