// A column of a real batch filled with the values of a test, the bound
// arrays of an n-row fetch and the record the rows report into.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "bdta/bdta3.h"
#include "conv_test_util.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/core/zql_diag.h"

namespace convtest {

// A memory object of the pool kind over malloc: the batch gives its blocks
// back one by one; what it leaves goes with the object.
class BatchMem {
 public:
  BatchMem() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = &BatchMem::alloc;
    mo.free = &BatchMem::release;
    mo.backing = this;
  }
  ~BatchMem() {
    for (void *p : live_) std::free(p);
  }
  BatchMem(const BatchMem &) = delete;
  BatchMem &operator=(const BatchMem &) = delete;
  rt_memobj *get() { return &mo; }

 private:
  static void *alloc(void *, void *backing, size_t n, const char *, sdint4) {
    void *p = std::malloc(n ? n : 1);
    if (p != nullptr) {
      memset(p, 0xA5, n);  // nothing the batch leaves unset reads as zero
      static_cast<BatchMem *>(backing)->live_.insert(p);
    }
    return p;
  }
  static void release(void *, void *backing, void *p) {
    static_cast<BatchMem *>(backing)->live_.erase(p);
    std::free(p);
  }
  rt_memobj mo{};
  std::set<void *> live_;
};

// Column 0 of a one-column batch of type code `type` and `rows` rows, made
// by bdta3_create_with_col_data and filled as the packet reader fills it:
// state bytes and elements written straight into the column data, the bytes
// of a string cell into the column's string space. No row selector.
class BatchCol {
 public:
  BatchCol(udint2 type, udint4 rows) : n_rows_(rows) {
    rt_env_init(&env_);
    batch_ = bdta3_create_with_col_data(&env_, mem_.get(), 1, &type, rows);
    if (batch_ == nullptr || batch_->cols[0].coldata->funs == nullptr) abort();
    batch_->n_rows = rows;
    memset(data()->states, 1, rows);
  }
  ~BatchCol() { bdta3_free2(&env_, mem_.get(), batch_); }
  BatchCol(const BatchCol &) = delete;
  BatchCol &operator=(const BatchCol &) = delete;

  bdta3_col *col() { return &batch_->cols[0]; }
  bdta3_coldata *data() { return batch_->cols[0].coldata; }
  udint4 n_rows() const { return n_rows_; }
  size_t elem_size() { return data()->funs->elem_size; }
  // Row `row`: state st and the element at elem (elem_size bytes; a colstr
  // for a string column, whose bytes are copied into the column).
  void put(udint4 row, udbyte st, const void *elem) {
    if (data()->funs != &g_coldata_funs[BDTA3_FAM_STR]) return put_elem(row, st, elem);
    colstr c;
    memcpy(&c, elem, sizeof c);
    put_str(row, st, c);
  }
  void put_elem(udint4 row, udbyte st, const void *elem) {
    data()->states[row] = st;
    memcpy(static_cast<udbyte *>(data()->values) + row * elem_size(), elem, elem_size());
  }
  void put_str(udint4 row, udbyte st, const colstr &c) {
    data()->states[row] = st;
    if (c.data == nullptr) {  // a cell without data, as a failed set leaves it
      static_cast<colstr *>(data()->values)[row] = c;
      return;
    }
    udbyte *p =
        bdta3_colstr_assign_without_value(&env_, mem_.get(), data(), row, c.len, c.n_blanks);
    if (p == nullptr) abort();
    memcpy(p, c.data, c.len);
  }

 private:
  BatchMem mem_;
  rt_env env_{};
  bdta3 *batch_ = nullptr;
  udint4 n_rows_;
};

// The type code of a batch column whose elements are V.
template <typename V>
constexpr udint2 batch_type() {
  if constexpr (std::is_same_v<V, sdint4>) return DT_INT;
  if constexpr (std::is_same_v<V, sdint8>) return DT_BIGINT;
  if constexpr (std::is_same_v<V, float>) return DT_FLOAT;
  if constexpr (std::is_same_v<V, double>) return DT_DOUBLE;
  if constexpr (std::is_same_v<V, xdec>) return DT_DEC;
  if constexpr (std::is_same_v<V, kxtime>) return DT_DATETIME;
  if constexpr (std::is_same_v<V, interval_ym>) return DT_INTERVAL_YM;
  if constexpr (std::is_same_v<V, interval_dt>) return DT_INTERVAL_DT;
  if constexpr (std::is_same_v<V, kxrd>) return DT_ROWID;
  static_assert(std::is_same_v<V, colstr> || std::is_same_v<V, sdint4> ||
                    std::is_same_v<V, sdint8> || std::is_same_v<V, float> ||
                    std::is_same_v<V, double> || std::is_same_v<V, xdec> ||
                    std::is_same_v<V, kxtime> || std::is_same_v<V, interval_ym> ||
                    std::is_same_v<V, interval_dt> || std::is_same_v<V, kxrd>,
                "no batch family holds this element");
  return DT_VARCHAR;
}

template <typename V>
struct Rows {
  BatchCol column;
  bdta3_col &slot;
  V *values;  // the column's value array
  diag_area diag;
  std::vector<udbyte> flags;
  std::vector<sdint2> status;
  row_err_info err{};
  // bound column
  std::vector<udbyte> buf;
  std::vector<slength> ind, oct, wlen;
  std::vector<sdint4> used;
  col_bind_buf bind{};

  // nullopt rows are NULL; elem is the element length of the bound column.
  Rows(std::vector<std::optional<V>> rows, slength elem)
      : column(batch_type<V>(), (udint4)rows.size()),
        slot(*column.col()),
        values(static_cast<V *>(slot.coldata->values)) {
    if (column.elem_size() != sizeof(V)) abort();
    for (size_t i = 0; i < rows.size(); ++i) {
      V v = rows[i].value_or(V{});
      if constexpr (std::is_same_v<V, colstr>)
        column.put_str((udint4)i, rows[i].has_value(), v);
      else
        column.put_elem((udint4)i, rows[i].has_value(), &v);
    }
    size_t n = rows.size();
    flags.assign(n, 0);
    status.assign(n, 0);
    zql_init_diag(&diag, 3, nullptr);
    err.diag = &diag;
    err.first_row = 100;
    err.column = 2;
    err.fail_flags = flags.data();
    err.flag_cap = n;
    err.row_status = status.data();
    err.lang = 1;
    err.code_page = PG_UTF8;
    buf.assign(n * (size_t)elem + 1, 0xAB);  // one guard byte after the last element
    ind.assign(n, 99);
    oct.assign(n, 99);
    wlen.assign(n, 99);
    used.assign(n, 99);
    bind = col_bind_buf{buf.data(), elem, ind.data(), oct.data(), wlen.data()};
  }
  ~Rows() { zql_deinit_diag(&diag); }
  Rows(const Rows &) = delete;

  sdint4 fetch(const dtype &t, sdint2 c, zone_info *ctx, udint4 first = 0,
               std::optional<udint4> count = std::nullopt) {
    udint4 n = count ? *count : column.n_rows() - first;
    return zql_dtype2ctype_ex(&t, &slot, first, n, c, ctx, used.data(), wlen.data(), &bind, &err);
  }
  udbyte *at(size_t i) { return buf.data() + i * (size_t)bind.elem_len; }
  template <typename O>
  O out(size_t i) {
    O v;
    memcpy(&v, at(i), sizeof v);
    return v;
  }
  std::string text(size_t i) { return std::string(reinterpret_cast<const char *>(at(i))); }
  udbyte guard() const { return buf.back(); }
};

// Text entries of a batch: the stored bytes and the blanks it leaves out.
struct Texts {
  std::vector<std::string> keep;
  std::vector<std::optional<colstr>> rows;
  void add(const char *s, udint4 blanks = 0) {
    if (s == nullptr) {
      rows.push_back(std::nullopt);
      return;
    }
    keep.reserve(64);  // the entries point into keep
    keep.emplace_back(s);
    rows.push_back(
        colstr{(udint4)keep.back().size(), blanks, reinterpret_cast<udbyte *>(keep.back().data())});
  }
};

}  // namespace convtest
