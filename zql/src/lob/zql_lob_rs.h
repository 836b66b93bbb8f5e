// The LOB values of a result read many at a time (CMD_GET_DATA_ARR): one
// request entry per out-of-row value the cursor asks for.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct lob_req_elem {
  sdint8 row;     // where the value goes in the cache, not sent
  sdint2 col;     // likewise
  udbyte clob;    // 1: a CLOB, measured in characters
  sdint8 lob_id;  // the identity from the value's head
  sdint8 length;  // the LOB's length, -1 unknown; not sent
  udint4 table_id;
  udint2 col_id;
  udint2 first_group;  // first storage position
  udint2 first_file;
  udint4 first_page;
} lob_req_elem;

// The size hint of an array read, in KiB: the bytes of LOB data asked for,
// divided by 1,024 (rounded down), plus one.
static inline udint4 zql_lob_req_size_kb(udint8 total_bytes) {
  const udint8 kb = total_bytes / 1024u;
  return kb < 0xFFFFFFFFu ? (udint4)kb + 1u : 0xFFFFFFFFu;
}

ZQL_C_END
