// Small batches built column by column: a cell per value, nullopt for NULL,
// and state 2 through st2.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bsort_fixture.h"
#include "err/elog.h"

namespace bsort {

// One cell: an integer, a string, NULL (monostate) or state 2.
struct St2 {};
using Cell = std::variant<std::monostate, sdint4, std::string, St2, double>;

// Creates the batch in the constructor and frees it in the destructor with the same env and mo, so
// both must outlive it. Each row needs a cell for every type.
class Batch {
 public:
  Batch(rt_env *env, rt_memobj *mo, const std::vector<udint2> &types,
        const std::vector<std::vector<Cell>> &rows)
      : env_(env), mo_(mo) {
    // An empty row list still gets capacity 1, while n_rows becomes 0.
    udint4 cap = rows.empty() ? 1 : (udint4)rows.size();
    b = bdta3_create_with_col_data(env, mo, (udint2)types.size(), types.data(), cap);
    for (udint4 r = 0; r < rows.size(); r++)
      for (udint2 c = 0; c < types.size(); c++) put(r, c, rows[r][c]);
    b->n_rows = (udint4)rows.size();
  }
  ~Batch() { bdta3_free2(env_, mo_, b); }
  void put(udint4 r, udint2 c, const Cell &v) {
    dop_data d{};
    udint2 t = b->types[c];
    if (auto *i = std::get_if<sdint4>(&v)) {
      d.i.state = 1;
      // Type 8 takes the 64-bit member; other integer cells use the 32-bit one.
      if (t == 8)
        d.i8.v = *i;
      else
        d.i.v = *i;
    } else if (auto *x = std::get_if<double>(&v)) {
      d.d.state = 1;
      d.d.v = *x;
    } else if (auto *s = std::get_if<std::string>(&v)) {
      d.s.state = 1;
      d.s.len = (udint4)s->size();
      // Short strings are copied into the value; longer ones are passed as a pointer into the
      // caller's cell.
      if (s->size() <= DOP_STR_INLINE) memcpy(d.s.inl, s->data(), s->size());
      d.s.data = s->size() <= DOP_STR_INLINE ? d.s.inl : (udbyte *)s->data();
    }
    // NULL and state 2 set just the state byte; no value is stored for them.
    if (std::holds_alternative<std::monostate>(v) || std::holds_alternative<St2>(v)) {
      b->cols[c].coldata->states[r] = std::holds_alternative<St2>(v) ? 2 : 0;
      return;
    }
    // ASSERT_EQ needs a void function, which a constructor is not. A failure leaves this call
    // alone, and the constructor goes on with the next cell.
    ASSERT_EQ(bdta3_put_fld_data(env_, b, &d, mo_, r, c), 0);
    b->cols[c].coldata->states[r] = 1;
  }
  bdta3 *b = nullptr;

 private:
  rt_env *env_;
  rt_memobj *mo_;
};

// Event-log records while it lives.
struct LogLines {
  // The list is static because the hook captures nothing. A second object would clear it, and
  // whichever dies first removes the hook.
  LogLines() {
    lines().clear();
    elog_set_line_hook([](sdint4 level, const char *l,
                          void *) { lines().push_back(std::to_string(level) + " " + l); },
                       nullptr);
  }
  ~LogLines() { elog_set_line_hook(nullptr, nullptr); }
  static std::vector<std::string> &lines() {
    static std::vector<std::string> v;
    return v;
  }
  bool has(const std::string &text) const {
    for (auto &l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace bsort
