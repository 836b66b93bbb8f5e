// What the conversion targets share: the date-time types and their stored
// lengths, a one-row batch column per element family over malloc, and a
// bound column of exactly its size with the records an n-row call fills.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bdta/bdta3.h"
#include "calc/kxtime.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/types/zql_types_int.h"

namespace fuzzconv {

inline bool is_dt(sdint4 type) {
  return type == DT_DATE || type == DT_TIME || type == DT_DATETIME || type == DT_TIME_TZ ||
         type == DT_DATETIME_TZ || type == DT_DATETIME2 || type == DT_DATETIME2_TZ;
}
inline bool zoned(sdint4 type) { return zql_conv_dt_zoned(type) != 0; }
inline sdint4 rec_len(sdint4 type) { return zql_conv_dt_rec_len(type); }

inline void *fz_alloc(void *, void *, size_t n, const char *, sdint4) { return malloc(n ? n : 1); }
inline void fz_free(void *, void *, void *p) { free(p); }

// One row of column type `type` (a fixed-size family), made once; set()
// writes the element's bytes and a not-null state.
class OneRow {
 public:
  explicit OneRow(udint2 type) {
    rt_env_init(&env_);
    mo_.kind = RT_MEMOBJ_POOL;
    mo_.alloc = fz_alloc;
    mo_.free = fz_free;
    mo_.backing = this;
    batch_ = bdta3_create_with_col_data(&env_, &mo_, 1, &type, 1);
    if (batch_ == nullptr || batch_->cols[0].coldata->funs == nullptr) abort();
    batch_->n_rows = 1;
  }
  size_t elem_size() const { return batch_->cols[0].coldata->funs->elem_size; }
  bdta3_col *set(const udbyte *elem, size_t n) {
    bdta3_coldata *d = batch_->cols[0].coldata;
    d->states[0] = 1;
    memset(d->values, 0, elem_size());
    memcpy(d->values, elem, n < elem_size() ? n : elem_size());
    return &batch_->cols[0];
  }

 private:
  rt_env env_{};
  rt_memobj mo_{};
  bdta3 *batch_ = nullptr;
};

// The bound column of one n-row call: an element of exactly cap bytes (none
// when cap is negative: lengths only) and the per-row records.
struct Bound {
  std::vector<udbyte> elem;
  slength ind = 99, oct = 99, wlen = 99;
  sdint4 used = 99;
  udbyte flag = 0;
  sdint2 status = 0;
  diag_area diag;
  row_err_info err{};
  col_bind_buf bind{};
  explicit Bound(slength cap) {
    elem.assign(cap > 0 ? (size_t)cap : 0, 0xAB);
    zql_init_diag(&diag, 3, nullptr);
    err.diag = &diag;
    err.column = 1;
    err.fail_flags = &flag;
    err.flag_cap = 1;
    err.row_status = &status;
    err.lang = 1;
    err.code_page = PG_UTF8;
    bind = col_bind_buf{cap < 0 ? nullptr : elem.data(), cap < 0 ? 0 : cap, &ind, &oct, &wlen};
  }
  ~Bound() { zql_deinit_diag(&diag); }
  Bound(const Bound &) = delete;
  // The row was delivered: neither failed nor left alone.
  bool delivered() const { return status != ZQL_ROW_STATUS_ERROR && flag == 0 && ind != 99; }
};

}  // namespace fuzzconv
