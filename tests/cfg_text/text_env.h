// A runtime environment with an error stack and started parameter records,
// put back afterwards, for the configuration text tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cfg_dll/ini_fixture.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"

class TextEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
  }
  void TearDown() override {
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }
  // Code and location of the latest error, "" when none.
  std::string top() const {
    const kxerr_stk_ent *e = kxerr_stk_get_nth(&env, 0);
    return e == nullptr ? "" : std::to_string(e->code) + "@" + e->loc;
  }
  rt_env env;
};
