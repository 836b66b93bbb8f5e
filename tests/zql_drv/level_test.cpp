// The rank of a server for each login mode, server mode and state.
#include <gtest/gtest.h>

#include "zql/src/net/zql_login_drv.h"

namespace {

constexpr udint4 X = ZQL_SWITCH_LEVEL_NONE;

TEST(SwitchLevel, TableOfModesStatesAndRankFlag) {
  // Columns: primary open/mount/suspend, normal ..., standby ... (rank_flag 0);
  // the standby columns take one more with rank_flag set.
  const udint4 want[5][9] = {
      {0, 1, 2, 3, 4, 5, 6, 8, 10},  {0, 1, 2, X, X, X, X, X, X},  {X, X, X, X, X, X, 0, 2, 4},
      {6, 7, 8, 9, 10, 11, 0, 2, 4}, {3, 4, 5, 0, 1, 2, 6, 8, 10},
  };
  const sdint4 modes[3] = {1, 0, 2}, states[3] = {4, 3, 5};
  for (sdint4 lm = 0; lm < 5; lm++)
    for (sdint4 m = 0; m < 3; m++)
      for (sdint4 s = 0; s < 3; s++)
        for (sdint4 f = 0; f < 2; f++) {
          udint4 lv = 0;
          ASSERT_EQ(zql_adjust_switch_level(lm, modes[m], states[s], f ? 7 : 0, &lv), 0);
          udint4 w = want[lm][m * 3 + s];
          if (f && m == 2 && w != X) w++;
          EXPECT_EQ(lv, w) << "login mode " << lm << " server mode " << modes[m] << " state "
                           << states[s] << " flag " << f;
        }
}

TEST(SwitchLevel, UnknownModesStatesAndLoginModesAcceptNothing) {
  struct {
    sdint4 lm, mode, state;
  } cases[] = {
      {5, 1, 4}, {-1, 1, 4}, {0, 3, 4}, {0, -1, 4}, {0, 1, 0}, {4, 0, 6}, {4, 0, 2},
  };
  for (const auto &c : cases) {
    udint4 lv = 0;
    EXPECT_EQ(zql_adjust_switch_level(c.lm, c.mode, c.state, 0, &lv), 0);
    EXPECT_EQ(lv, X) << c.lm << " " << c.mode << " " << c.state;
  }
  EXPECT_EQ(zql_adjust_switch_level(0, 1, 4, 0, nullptr), -1);
}

}  // namespace
