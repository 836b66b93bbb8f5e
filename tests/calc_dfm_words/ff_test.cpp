// The SQL Server rule for "." before FF, on format records built by hand.
#include <gtest/gtest.h>
#include <string.h>

#include "calc/calc_var.h"
#include "calc/dfm_locale_ff.h"

namespace {

// saved is initialised before the constructor body writes the new mode, so guards can be nested
// and each one puts back the mode that it found.
struct Mode {
  sdint4 saved = global_calc_var.compatible_mode;
  explicit Mode(sdint4 m) { global_calc_var.compatible_mode = m; }
  ~Mode() { global_calc_var.compatible_mode = saved; }
};

// SS then FF, with the literal between them.
struct Pair {
  // The nodes point at each other inside this object, so a copied Pair would still link to the
  // original's nodes. Keep it in place while it is used.
  dfm_node ss{}, ff{};
  Pair(const char *match, udint4 quoted) {
    ff.prev = &ss;
    ss.next = &ff;
    size_t n = strlen(match);
    memcpy(ss.literal.match, match, n);
    ss.literal.match_len = (udbyte)n;
    ss.literal.quoted = quoted;
  }
};

TEST(SqlServerFraction, DropsThePointOnlyWhenTheRuleHolds) {
  // The two value arrays differ only in the last element, the fraction.
  const sdint4 zero[7] = {2024, 1, 1, 10, 20, 30, 0};
  const sdint4 some[7] = {2024, 1, 1, 10, 20, 30, 5000};
  Mode m(3);
  Pair dot(".", 0);
  // With DFM_FF1 + 2 the answer depends on the fraction: 0 drops the point and 5000 keeps it. With
  // DFM_FF0 the point goes even for 5000.
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &dot.ff, DFM_FF1 + 2, zero), 1);
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &dot.ff, DFM_FF1 + 2, some), 0);
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &dot.ff, DFM_FF0, some), 1);
  Pair quoted(".", 1), comma(",", 0), two(". ", 0);
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &quoted.ff, DFM_FF0, zero), 0);
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &comma.ff, DFM_FF0, zero), 0);
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &two.ff, DFM_FF0, zero), 0);
  // FF first: no previous node.
  EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &dot.ss, DFM_FF0, zero), 0);
  for (sdint4 mode : {0, 2, 4, 7}) {
    // This inner guard ends with each pass and brings mode 3 back before the next one.
    Mode other(mode);
    EXPECT_EQ(dfm_result_need_trunc_ff_for_sqlserver(nullptr, &dot.ff, DFM_FF0, zero), 0) << mode;
  }
}

}  // namespace
