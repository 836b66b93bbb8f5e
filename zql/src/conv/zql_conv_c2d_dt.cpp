// Application text into date-time and interval columns: DATE, TIME,
// DATETIME (with local time zone, or kept to whole seconds), TIME WITH TIME
// ZONE, DATETIME WITH TIME ZONE, and the year-month and day-time intervals.
//
// Date-times are read by the free-layout reader of calc/kxtime and packed
// in the column's stored form; the escape forms {d ...}, {t ...} and
// {ts ...} are rewritten first for the unzoned types. When the context
// holds a compiled format for the type, that format reads the text, with
// the column's scale as the precision of FF without digits. Intervals are read by the interval text
// reader with the column's type word. Unreadable or blank text is -70015 for the unzoned types and
// -70011 for the zoned ones and the intervals; nothing is written past dst_cap (-70018).
#include <cstring>

#include "calc/dfm_read.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_parse.h"
#include "zql/src/conv/zql_conv_c2d_text.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/types/zql_dtfmt.h"

namespace {

enum class D { date, tm, dt, tmtz, tstz };

// The format slot that would read the text into a column of this kind.
sdint4 fmt_slot(D d, sdint4 scale) {
  switch (d) {
    case D::date:
      return ZQL_FMT_DATE;
    case D::tm:
      return ZQL_FMT_TIME;
    case D::dt:
      return (scale & KXTIME_SCALE_LTZ) == 0 && (scale & KXTIME_SCALE_NO_FRAC) != 0
                 ? ZQL_FMT_DATE
                 : ZQL_FMT_TIMESTAMP;
    case D::tmtz:
      return ZQL_FMT_TIME_TZ;
    case D::tstz:
      return ZQL_FMT_TIMESTAMP_TZ;
  }
  return ZQL_FMT_DATE;
}

// Text of the canonical TIMESTAMP shape "dddd-dd-dd dd:dd:dd" with no
// fraction or one of 1..6 digits, nothing around it, for a context whose
// TIMESTAMP format is the default one: the free-layout reader reads it
// straight to the value the format would give (the format's FF stands for
// six digits), and refuses what the format refuses.
bool default_ts_text(const zone_info *ctx, const char *t, sdint4 n) {
  if (ctx == nullptr || !ctx->ts_fmt_is_default || (n != 19 && (n < 21 || n > 26))) return false;
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.dddddd";
  for (sdint4 i = 0; i < n; i++) {
    const char c = t[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// The fraction rounded by the column's scale word (bit 0x2000 drops it);
// `only_short`: only when the precision is 8 or less.
bool round_frac(kxtime *v, sdint4 scale, bool only_short) {
  if (only_short && (scale & KXTIME_SCALE_PREC_MASK) > 8) return true;
  kxtime r;
  if (kxtime_round_by_prec(nullptr, *v, scale & ~KXTIME_SCALE_LTZ, &r) < 0) return false;
  *v = r;
  return true;
}

// Reads the text (NUL-terminated, n bytes) for a column of kind d; the type
// to pack is left in *type.
sdint4 read_dt(D d, const char *text, sdint4 n, const dtype *t, const zone_info *ctx, kxtime *v,
               sdint4 *type) {
  kxtime_info info;
  sdint4 scale = t->scale;
  sdint4 tz = ctx ? ctx->sess_tz : KXTIME_TZ_NONE;
  const sdint4 prec = scale & KXTIME_SCALE_PREC_MASK;
  const udint4 len = (udint4)n;
  sdint4 rc;
  switch (d) {
    case D::date:
    case D::tm: {
      *type = d == D::date ? DT_TYPE_DATE : DT_TYPE_TIME;
      kxtime_info_set(nullptr, &info, *type);
      dfm local;  // this call's copy, when it needs one
      const dfm *f = zql_zone_dfm(ctx, fmt_slot(d, scale), d == D::date ? -1 : prec, &local);
      rc = f ? char_to_date_simple_with_alen(nullptr, text, len, f, &info, v)
             : kxtime_from_char_ex2_with_info(nullptr, text, n, &info, v, nullptr);
      if (rc < 0 || rc == EC_DT_BLANK) return EC_ZQL_INVALID_DATE_STR;
      if (d == D::tm && !round_frac(v, scale, false)) return EC_ZQL_INVALID_DATE_STR;
      return 0;
    }
    case D::dt:
      *type = t->type;
      if (scale & KXTIME_SCALE_LTZ) {
        // The text's zone, if any, is moved into the session's: the stored
        // value is the local date-time.
        kxtime_info_set_with_tz(nullptr, &info, DT_TYPE_DATETIME_TZ, tz);
        dfm local;  // this call's copy, when it needs one
        const dfm *f = zql_zone_dfm(ctx, ZQL_FMT_TIMESTAMP, scale & ~KXTIME_SCALE_LTZ, &local);
        rc = f ? kxtime_ltz_from_char_with_fmt(nullptr, text, len, f, &info, v, (udint2)scale)
               : kxtime_ltz_from_char(nullptr, text, n, &info, v, scale);
      } else {
        const bool whole = (scale & KXTIME_SCALE_NO_FRAC) != 0;
        kxtime_info_set(nullptr, &info, whole ? DT_TYPE_DATETIME : t->type);
        dfm local;  // this call's copy, when it needs one
        const dfm *f = !whole && default_ts_text(ctx, text, n)
                           ? nullptr
                           : zql_zone_dfm(ctx, fmt_slot(d, scale), whole ? -1 : prec, &local);
        rc = f ? char_to_date_simple_with_alen(nullptr, text, len, f, &info, v)
               : kxtime_from_char_ex2_with_info(nullptr, text, n, &info, v, nullptr);
      }
      if (rc < 0 || rc == EC_DT_BLANK || !round_frac(v, scale, true))
        return EC_ZQL_INVALID_DATE_STR;
      return 0;
    case D::tmtz:
    case D::tstz: {
      // A text without a zone takes the session's (the settings' default
      // when the session has none); a session zone out of range refuses.
      *type = d == D::tmtz ? DT_TYPE_TIME_TZ : t->type;
      kxtime_info_set_with_tz(nullptr, &info, *type, tz);
      dfm local;  // this call's copy, when it needs one
      const dfm *f = zql_zone_dfm(ctx, fmt_slot(d, scale), prec, &local);
      rc = f ? char_to_datetime_tz_simple_with_alen(nullptr, text, len, f, &info, v)
             : kxtime_from_char_with_tz2(nullptr, text, n, &info, v);
      if (rc < 0 || rc == EC_DT_BLANK || !round_frac(v, scale, d == D::tstz))
        return EC_ZQL_INVALID_CONVERT_STR;
      return 0;
    }
  }
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}

template <D d>
sdint4 dt_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
               zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  char buf[ZQL_C2D_TEXT_MAX + 1];
  const char *text;
  sdint4 n;
  slength chars = src_len;
  sdint4 rc = zql_c2d_prepare_text(src, src_len, ctx, buf, &text, &n, &chars);
  if (rc < 0) return rc;
  // The escape forms grow the text by at most five bytes.
  char esc[ZQL_C2D_TEXT_MAX + 6];
  if (d == D::date || d == D::tm || d == D::dt) {
    slength len = 0;
    zql_str_copy_escape(text, n, esc, &len);
    n = (sdint4)len;
  } else {
    memcpy(esc, text, (size_t)n);
    esc[n] = 0;
  }
  kxtime v;
  memset(&v, 0, sizeof v);
  sdint4 type = 0;
  rc = read_dt(d, esc, n, t, ctx, &v, &type);
  if (rc < 0) return rc;
  udbyte rec[KXDT2_TZ_LEN];
  sdint4 len = kxtime_write_to_rec4(nullptr, v, type, rec, 0, 0);
  if (len <= 0) return EC_ZQL_DATE_OVERFLOW;
  if (dst == nullptr || dst_cap < (ulength)len) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, rec, (size_t)len);
  if (written) *written = len;
  // The DATETIME cell reports the source length, the others the characters
  // read (for UTF-16 text, the characters converted).
  if (src_chars) *src_chars = d == D::dt ? src_len : chars;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

template <bool ym>
sdint4 iv_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
               zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  char buf[ZQL_C2D_TEXT_MAX + 1];
  const char *text;
  sdint4 n;
  slength chars = src_len;
  sdint4 rc = zql_c2d_prepare_text(src, src_len, ctx, buf, &text, &n, &chars);
  if (rc < 0) return rc;
  char copy[ZQL_C2D_TEXT_MAX + 1];
  memcpy(copy, text, (size_t)n);
  copy[n] = 0;
  udint4 word = (udint4)t->scale;
  udbyte rec[KX_INTERVAL_DT_LEN];
  sdint4 len;
  if constexpr (ym) {
    interval_ym v;
    memset(&v, 0, sizeof v);
    if (kx_interval_ym_from_char(nullptr, copy, &v, word) < 0) return EC_ZQL_INVALID_CONVERT_STR;
    v.type = word;
    kx_interval_ym_write_to_rec(&v, rec);
    len = KX_INTERVAL_YM_LEN;
  } else {
    interval_dt v;
    memset(&v, 0, sizeof v);
    if (kx_interval_dt_from_char(nullptr, copy, &v, word) < 0) return EC_ZQL_INVALID_CONVERT_STR;
    v.type = word;
    kx_interval_dt_write_to_rec(&v, rec);
    len = KX_INTERVAL_DT_LEN;
  }
  if (dst == nullptr || dst_cap < (ulength)len) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, rec, (size_t)len);
  if (written) *written = len;
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

}  // namespace

#define ZQL_C2DT_SIG                                                                             \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)
#define ZQL_C2DT_ARGS src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes

#define ZQL_C2DT_CELLS(X, Y) \
  X(zql_cchr2ddate, D::date) \
  X(zql_cchr2dtm, D::tm)     \
  X(zql_cchr2ddt, D::dt)     \
  X(zql_cchr2dtmtz, D::tmtz) \
  X(zql_cchr2dtstz, D::tstz) \
  Y(zql_cchr2divYM, true)    \
  Y(zql_cchr2divDT, false)

#define ZQL_C2DT_DT(name, d) \
  extern "C" sdint4 name ZQL_C2DT_SIG { return dt_cell<d>(ZQL_C2DT_ARGS); }
#define ZQL_C2DT_IV(name, ym) \
  extern "C" sdint4 name ZQL_C2DT_SIG { return iv_cell<ym>(ZQL_C2DT_ARGS); }
ZQL_C2DT_CELLS(ZQL_C2DT_DT, ZQL_C2DT_IV)

#define ZQL_C2DT_DEF(name, k) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
const zql_conv_cell_def zql_conv_c2d_dt_cells[] = {ZQL_C2DT_CELLS(ZQL_C2DT_DEF, ZQL_C2DT_DEF)};
const sdint4 zql_conv_c2d_dt_n_cells =
    sizeof zql_conv_c2d_dt_cells / sizeof zql_conv_c2d_dt_cells[0];
