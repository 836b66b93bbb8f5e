// A batch column of one value form with its NULL rows, the bound arrays of
// an n-row fetch and the record the rows report into.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "zql/src/core/zql_diag.h"

namespace convtest {

template <typename V>
struct Rows {
  std::vector<udbyte> state;
  std::vector<V> values;
  bdta3_coldata data{};
  bdta3_colslot slot{};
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
  Rows(std::vector<std::optional<V>> rows, slength elem) {
    for (const auto &r : rows) {
      state.push_back(r.has_value());
      values.push_back(r.value_or(V{}));
    }
    data.state = state.data();
    data.values = values.data();
    slot.data = &data;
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
    udint4 n = count ? *count : (udint4)values.size() - first;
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
  std::vector<std::optional<bdta3_str>> rows;
  void add(const char *s, udint4 blanks = 0) {
    if (s == nullptr) {
      rows.push_back(std::nullopt);
      return;
    }
    keep.reserve(64);  // the entries point into keep
    keep.emplace_back(s);
    rows.push_back(bdta3_str{(udint4)keep.back().size(), blanks,
                             reinterpret_cast<const udbyte *>(keep.back().data())});
  }
};

}  // namespace convtest
