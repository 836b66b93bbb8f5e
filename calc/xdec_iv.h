// Decimal numbers into day-time and year-month intervals.
#pragma once

#include "calc/kxtime.h"
#include "calc/xdec.h"

ZQL_C_BEGIN

#define XDEC_IVDT_TYPE 1686  // DAY(9) TO SECOND(6)
#define XDEC_IVYM_TYPE 406   // YEAR(9) TO MONTH

// x counted in the unit ("DAY", "HOUR", "MINUTE", "SECOND"; "YEAR",
// "MONTH"), compared without regard to case.
ZQL_EXPORT sdint4 xdec_to_ivdt(void *session, const xdec *x, const char *unit, sdint4 unit_len,
                               interval_dt *iv);
ZQL_EXPORT sdint4 xdec_to_ivym(void *session, const xdec *x, const char *unit, sdint4 unit_len,
                               interval_ym *iv);

ZQL_C_END
