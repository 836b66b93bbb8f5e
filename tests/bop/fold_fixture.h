// A batch column built by hand for the fold tests: state bytes, a value
// array of the family's element size, string cells over bytes the fixture
// keeps, and a row selector.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "bop/bfd.h"

class FoldCol {
 public:
  FoldCol(bdta3_family fam, udint4 rows) : states_(rows, 1), values_((size_t)rows * 32 + 16) {
    cd_.funs = &g_coldata_funs[fam];
    cd_.capacity = rows;
    cd_.states = states_.data();
    cd_.values = values_.data();
    col_.all_not_null = 1;
    col_.coldata = &cd_;
  }
  FoldCol(const FoldCol &) = delete;
  FoldCol &operator=(const FoldCol &) = delete;

  const bdta3_col *col() const { return &col_; }
  udint4 size() const { return cd_.capacity; }

  template <class T>
  void set(udint4 row, const T &v) {
    ASSERT_EQ(sizeof(T) <= cd_.funs->elem_size, true);
    std::memcpy(static_cast<udbyte *>(cd_.values) + (size_t)row * cd_.funs->elem_size, &v,
                sizeof(T));
  }
  void set_raw(udint4 row, const std::string &b) {
    ASSERT_EQ(b.size(), cd_.funs->elem_size);
    std::memcpy(static_cast<udbyte *>(cd_.values) + (size_t)row * b.size(), b.data(), b.size());
  }
  // A string cell holding bytes (no data pointer when no_data) and t blanks.
  void set_str(udint4 row, const std::string &bytes, udint4 t = 0, bool no_data = false) {
    bytes_.push_back(bytes);
    colstr c{(udint4)bytes.size(), t,
             no_data ? nullptr : reinterpret_cast<udbyte *>(bytes_.back().data())};
    set(row, c);
  }
  // A state byte other than 1 turns the column into one with states.
  void state(udint4 row, udbyte s) {
    states_[row] = s;
    col_.all_not_null = 0;
  }
  void all_not_null(bool on) { col_.all_not_null = on ? 1 : 0; }
  void select(std::vector<udint2> rows) {
    sel_ = std::move(rows);
    col_.row_sel = sel_.data();
  }

  // Runs a fold over n output entries (the column's size by default); entries
  // not written keep the marker.
  static constexpr udint4 kUnwritten = 0xDEADBEEF;
  std::vector<udint4> run(bfd_fold_fun f, void *session = nullptr, sdint4 *rc = nullptr,
                          udint4 n = ~0u) {
    if (n == ~0u) n = col_.row_sel != nullptr ? (udint4)sel_.size() : size();
    std::vector<udint4> out(n + 1, kUnwritten);
    sdint4 r = f(session, &col_, n, out.data());
    if (rc != nullptr) *rc = r;
    EXPECT_EQ(out[n], kUnwritten) << "written past the row count";
    out.pop_back();
    return out;
  }

 private:
  bdta3_coldata cd_{};
  bdta3_col col_{};
  std::vector<udbyte> states_;
  std::vector<udbyte> values_;
  std::vector<udint2> sel_;
  std::deque<std::string> bytes_;
};

// A column of one string cell.
inline udint4 fold_one_str(bfd_fold_fun f, const std::string &bytes, udint4 t = 0) {
  FoldCol c(BDTA3_FAM_STR, 1);
  c.set_str(0, bytes, t);
  return c.run(f)[0];
}
