// Internal: the per-row loop the n-row cells share. For each position i the
// loop takes batch row first + i, skips it when it is NULL or failed
// before, converts it, stores its lengths and records its code; one failing
// row never stops the others.
//
// The NULL and failure tests and the length stores are inlined for the
// common row (not NULL, not failed); the exported per-row routines run only
// for the rows that need them, so a batch costs one conversion and a few
// stores a row.
#pragma once

#include <cstring>

#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_util.h"

namespace zql_rows {

// True when position i is to be converted (see zql_check_data_valid).
inline bool row_valid(const bdta3_colslot *col, udint4 row, row_err_info *err, slength *ind,
                      udint4 i) {
  bool flagged = err && err->fail_flags && i < err->flag_cap && err->fail_flags[i] == 1;
  bool null = !col->all_not_null && col->data->state && col->data->state[row] == 0;
  if (!flagged && !null) return true;
  return zql_check_data_valid(col, row, err, ind, i) != 0;
}

// zql_set_ind_oct_len_ex for a value that is not NULL.
inline void set_lens(const col_bind_buf *b, udint4 i, slength total, slength written) {
  if (b->ind != b->oct_len) {
    if (b->ind) b->ind[i] = 0;
    if (b->oct_len) b->oct_len[i] = total;
  } else if (b->ind) {
    b->ind[i] = total;
  }
  if (b->written_len) b->written_len[i] = written;
}

inline void record(row_err_info *err, sdint4 code, udint4 i) {
  if (code != EC_ZQL_SUCCESS) zql_set_err_info_code(err, code, i);
}

// Call-level checks: a bound column and a value array to read.
inline sdint4 check_call(const bdta3_colslot *col, udint4 n, const col_bind_buf *bind) {
  if (bind == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  if (n > 0 && (col->data == nullptr || col->data->values == nullptr))
    return EC_ZQL_INVALID_DATA_BUF;
  return EC_ZQL_SUCCESS;
}

template <typename V>
inline const V *values(const bdta3_colslot *col) {
  return static_cast<const V *>(col->data->values);
}

// Rows into a fixed-size target of `size` bytes. conv(row, out, used)
// converts batch row `row` into out (size bytes) and returns 70000 or a
// negative code; used receives the source length. An element shorter than
// the target is refused for the whole call (nothing is written past an
// element); a null data base stores the lengths only, with 70004.
template <slength size, typename Conv>
sdint4 fixed_rows(const bdta3_colslot *col, udint4 first, udint4 n, sdint4 *used_lens,
                  slength *written_lens, col_bind_buf *bind, row_err_info *err, Conv conv) {
  sdint4 rc = check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  udbyte *base = static_cast<udbyte *>(bind->base);
  if (base != nullptr && bind->elem_len < size) return EC_ZQL_BUF_NOT_ENOUGH;
  for (udint4 i = 0; i < n; ++i) {
    udint4 row = first + i;
    if (!row_valid(col, row, err, bind->ind, i)) continue;
    udbyte out[size];
    sdint4 used = 0;
    sdint4 code = conv(row, out, &used);
    if (code < 0) {
      zql_set_err_info_code(err, code, i);
      continue;
    }
    slength w = 0;
    if (base != nullptr) {
      memcpy(base + (size_t)i * (size_t)bind->elem_len, out, size);
      w = size;
    } else {
      code = EC_ZQL_STR_TRUNC;
    }
    set_lens(bind, i, size, w);
    if (used_lens) used_lens[i] = used;
    if (written_lens) written_lens[i] = w;
    record(err, code, i);
  }
  return EC_ZQL_SUCCESS;
}

}  // namespace zql_rows
