// The LOB layer's part of a LOB locator (dhloblctr's `lctr`): which server
// the value came from, the column's type and what its head said. The LOB
// layer fills it when a locator is filled from a row or assigned; the LOB
// requests read it.
#pragma once

#include "base/kx_base.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/types/zql_types_int.h"

ZQL_C_BEGIN

typedef struct lob_lctr_state {
  udbyte filled;     // the locator names a LOB value (fetched or assigned)
  udbyte len_known;  // info.lob_len is current (until a write)
  udbyte truncated;  // a truncation reply came since the locator was filled
  dtype type;        // the LOB column's type (BLOB or CLOB); comp is never owned
  // The server the value was fetched from: 0 the primary, otherwise the
  // standby; -1 before the locator is filled. Length and read requests go
  // to it and take its capabilities, write and truncate the primary's.
  sdint4 server;
  lob_info info;
} lob_lctr_state;

ZQL_C_END
