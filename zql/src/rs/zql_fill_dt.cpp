// The column fill's loops of DATE and TIMESTAMP columns into their C
// structures. See zql_fill_run.h.
#include <string.h>

#include "base/kx_le.h"
#include "calc/kxtime.h"
#include "zql/src/rs/zql_fill_run.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/zql_ctypes.h"

// The cells the plan names for these targets (conv/zql_conv_d2c_dt.cpp):
// a value these loops do not take goes through them.
extern "C" {
sdint4 zql_ddate2cdate(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                       slength *, slength *);
sdint4 zql_ddt2ctmsp(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                     slength *, slength *);
}

namespace zql_fillrun {

namespace {

// A DATE into a date structure: false for a value the cell must take.
inline bool date_fit(const udbyte *v, sdint4 len, void *dst, slength *total) {
  if (len < KX_DATE_LEN) return false;
  parts p{};
  date_parts(kx_le_get_u16(v) | (udint8)v[2] << 16, &p);
  if (!valid(p)) return false;
  const raza_date_struct d{p.year, (udint2)p.month, (udint2)p.day};
  memcpy(dst, &d, sizeof d);
  *total = (slength)sizeof d;
  return true;
}

// A TIMESTAMP (with nanoseconds: kNano) into a timestamp structure.
template <bool kNano>
inline bool tmsp_fit(const udbyte *v, sdint4 len, void *dst, slength *total) {
  if (len < (kNano ? KXDT2_LEN : KXDT_LEN)) return false;
  parts p;
  tmsp_parts<kNano>(v, &p);
  if (!valid(p)) return false;
  const raza_timestamp_struct s{p.year,           (udint2)p.month,  (udint2)p.day, (udint2)p.hour,
                                (udint2)p.minute, (udint2)p.second, p.frac};
  memcpy(dst, &s, sizeof s);
  *total = (slength)sizeof s;
  return true;
}

template <class Fit>
void dt_loop(col &x, const run &r, run_log &log, const Fit &fit) {
  // Every value the loop leaves (NULL, a short record, a value outside the
  // calendar) goes through the plan, whose cell answers for it.
  fast_loop(
      x, r, log,
      [&x, &fit](const udbyte *v, sdint4 len, void *dst, slength *w, slength *t) {
        if (fit(v, len, dst, t)) {
          *w = *t;
          return (sdint4)EC_ZQL_SUCCESS;
        }
        udint4 used = 0;
        return zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, dst, x.e0.buf_len, &x.ctx,
                            &used, w, t);
      },
      fit);
}

}  // namespace

bool dt_column(col &x, const run &r, run_log &log) {
  const zql_d2c_plan &p = x.plan;
  if (p.refuse != 0 || p.late != 0 || p.chr_check) return false;
  const dtype &t = x.ird->col.type;
  if (p.cell == zql_ddate2cdate && t.type == DT_DATE &&
      x.e0.buf_len >= (slength)sizeof(raza_date_struct)) {
    dt_loop(x, r, log, [](const udbyte *v, sdint4 len, void *dst, slength *total) {
      return date_fit(v, len, dst, total);
    });
    return true;
  }
  // A local-time-zone TIMESTAMP is moved into the session's zone: the cell's.
  if (p.cell == zql_ddt2ctmsp && (t.scale & KXTIME_SCALE_LTZ) == 0 &&
      x.e0.buf_len >= (slength)sizeof(raza_timestamp_struct)) {
    if (t.type == DT_DATETIME) {
      dt_loop(x, r, log, [](const udbyte *v, sdint4 len, void *dst, slength *total) {
        return tmsp_fit<false>(v, len, dst, total);
      });
      return true;
    }
    if (t.type == DT_DATETIME2) {
      dt_loop(x, r, log, [](const udbyte *v, sdint4 len, void *dst, slength *total) {
        return tmsp_fit<true>(v, len, dst, total);
      });
      return true;
    }
  }
  return false;
}

}  // namespace zql_fillrun
