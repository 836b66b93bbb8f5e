// Date formats and number separators of a connection (con->dtfmt). The
// login stores the format texts; parsing them into format slots comes with
// the date-format layer, which adds its fields to this record.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct con_dtfmt {
  udbyte dt_fmt_source;     // 0 own, 1 fixed set, 2 sent by the server
  char dt_fmt_text[5][64];  // kinds 0..4 as stored by the login
  udint2 num_decimal_sep;
  udint2 num_group_sep;
} con_dtfmt;

ZQL_C_END
