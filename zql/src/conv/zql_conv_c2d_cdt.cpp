// The C DATE, TIME and TIMESTAMP structures (and C BINARY holding one of
// them) into DATE, TIME, DATETIME, TIME WITH TIME ZONE and DATETIME WITH
// TIME ZONE columns.
//
// Only the fields the target holds are read and set, each by its checking
// setter: a field out of range, a day not in its month or a fraction of
// 10^9 or more is -70016 "Date overflow". A DATE or TIME source carries no
// fraction; a TIMESTAMP's fraction is rounded by the column's scale word
// always into TIME and TIME WITH TIME ZONE, and into the DATETIME forms only
// for a precision of 8 or less. Values into a zoned column take the
// context's zone as it is, no DATETIME is moved between zones, and nothing
// is written past dst_cap (-70018). A source shorter than its structure
// (BINARY: not exactly its size) is -70012.
#include <cstring>

#include "calc/kxtime.h"
#include "zql/src/conv/zql_conv_cells.h"

namespace {

enum class S { date, tm, tmsp };            // what the source holds
enum class D { date, tm, dt, tmtz, tstz };  // the column's kind
enum class R { none, always, short_prec };  // fraction rounding

constexpr slength ssize(S s) { return s == S::tmsp ? 16 : 6; }

// The source's seven fields (those it does not hold 0, the date of a TIME
// 1900-01-01).
struct parts {
  sdint8 y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, ns = 0;
};

template <S s>
parts read_src(const void *src) {
  parts p;
  if constexpr (s == S::date) {
    raza_date_struct v;
    memcpy(&v, src, sizeof v);
    p.y = v.year;
    p.mo = v.month;
    p.d = v.day;
  } else if constexpr (s == S::tm) {
    raza_time_struct v;
    memcpy(&v, src, sizeof v);
    p.h = v.hour;
    p.mi = v.minute;
    p.s = v.second;
  } else {
    raza_timestamp_struct v;
    memcpy(&v, src, sizeof v);
    p = {v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction};
  }
  return p;
}

bool set_date(kxtime *v, const parts &p) {
  return kxtime_set_year(v, (sdint4)p.y) == 0 && kxtime_set_month(v, (sdint4)p.mo) == 0 &&
         kxtime_set_day(nullptr, v, (sdint4)p.d) == 0;
}
bool set_time(kxtime *v, const parts &p) {
  return kxtime_set_hour(v, (sdint4)p.h) == 0 && kxtime_set_min(v, (sdint4)p.mi) == 0 &&
         kxtime_set_sec(v, (sdint4)p.s) == 0;
}

template <S s, D d>
sdint4 cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
            zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes, bool bin) {
  if (t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  // A BINARY source is exactly the structure; no source is read past its
  // length (a DEFAULT value shorter than the structure is not one).
  if (bin ? src_len != ssize(s) : src_len < ssize(s)) return EC_ZQL_DATA_OUT_OF_RANGE;
  const parts p = read_src<s>(src);
  kxtime v;
  kxtime_encode_without_check(&v, 1900, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  sdint4 type;
  R round = R::none;
  bool ok;
  switch (d) {
    case D::date:
      type = DT_TYPE_DATE;
      ok = set_date(&v, p);
      break;
    case D::tm:
    case D::tmtz:
      // The date stays 1900-01-01 whatever a TIMESTAMP holds.
      type = d == D::tm ? DT_TYPE_TIME : DT_TYPE_TIME_TZ;
      kxtime_reset(nullptr, &v, type);
      ok = set_time(&v, p);
      round = s == S::tmsp ? R::always : R::none;
      break;
    default:  // the DATETIME forms, of the column's type
      type = t->type;
      ok = (s == S::tm || set_date(&v, p)) && set_time(&v, p);
      round = s == S::tmsp ? R::short_prec : R::none;
      break;
  }
  if (!ok) return EC_ZQL_DATE_OVERFLOW;
  // Into DATE a TIMESTAMP's time and fraction are not read.
  if (s == S::tmsp && d != D::date &&
      kxtime_set_msec(&v, (sdint4)(p.ns > 999999999 ? -1 : p.ns)) != 0)
    return EC_ZQL_DATE_OVERFLOW;
  if (d == D::tmtz || d == D::tstz) kxtime_set_tz(&v, ctx ? ctx->sess_tz : KXTIME_TZ_NONE);
  if (round == R::always || (round == R::short_prec && (t->scale & KXTIME_SCALE_PREC_MASK) <= 8)) {
    kxtime r;
    if (kxtime_round_by_prec(nullptr, v, t->scale & ~KXTIME_SCALE_LTZ, &r) < 0)
      return EC_ZQL_DATE_OVERFLOW;
    v = r;
  }
  udbyte rec[KXDT2_TZ_LEN];
  sdint4 len = kxtime_write_to_rec4(nullptr, v, type, rec, 0, 0);
  if (len <= 0) return EC_ZQL_TYPE_NOT_CONVERTIBLE;  // not a type of this kind
  if (dst == nullptr || dst_cap < (ulength)len) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, rec, (size_t)len);
  if (written) *written = len;
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

// The DATETIME cells serve 16 and 26 (23 and 27 the zoned ones); a column
// of another type is refused before a value is read.
template <D d>
bool type_ok(const dtype *t) {
  if (t == nullptr) return false;
  if constexpr (d == D::dt) return t->type == DT_DATETIME || t->type == DT_DATETIME2;
  if constexpr (d == D::tstz) return t->type == DT_DATETIME_TZ || t->type == DT_DATETIME2_TZ;
  return true;
}

}  // namespace

#define ZQL_CDT_SIG                                                                              \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)

// (name, source, column kind, BINARY source)
#define ZQL_CDT_CELLS(X)                      \
  X(zql_cdate2ddate, S::date, D::date, false) \
  X(zql_cbin2ddate, S::date, D::date, true)   \
  X(zql_ctmsp2ddate, S::tmsp, D::date, false) \
  X(zql_ctm2dtm, S::tm, D::tm, false)         \
  X(zql_cbin2dtm, S::tm, D::tm, true)         \
  X(zql_ctmsp2dtm, S::tmsp, D::tm, false)     \
  X(zql_cdate2ddt, S::date, D::dt, false)     \
  X(zql_ctm2ddt, S::tm, D::dt, false)         \
  X(zql_ctmsp2ddt, S::tmsp, D::dt, false)     \
  X(zql_cbin2ddt, S::tmsp, D::dt, true)       \
  X(zql_ctm2dtmtz, S::tm, D::tmtz, false)     \
  X(zql_ctmsp2dtmtz, S::tmsp, D::tmtz, false) \
  X(zql_ctm2dtstz, S::tm, D::tstz, false)     \
  X(zql_ctmsp2dtstz, S::tmsp, D::tstz, false)

#define ZQL_CDT_CELL(name, s, d, bin)                                                          \
  extern "C" sdint4 name ZQL_CDT_SIG {                                                         \
    if (!type_ok<d>(t)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;                                    \
    return cell<s, d>(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes, bin); \
  }
ZQL_CDT_CELLS(ZQL_CDT_CELL)

#define ZQL_CDT_DEF(name, s, d, bin) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
const zql_conv_cell_def zql_conv_c2d_cdt_cells[] = {ZQL_CDT_CELLS(ZQL_CDT_DEF)};
const sdint4 zql_conv_c2d_cdt_n_cells =
    sizeof zql_conv_c2d_cdt_cells / sizeof zql_conv_c2d_cdt_cells[0];
