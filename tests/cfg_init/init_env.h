// An environment with an error stack, started parameter records holding
// their defaults, console output on (the messages are read back) and a
// temporary directory, all put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_fixture.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"

class InitEnv : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    kxerr_sys_load();
    rt_env_init(&env_);
    ASSERT_EQ(rt_env_err_stk_create(&env_), 0);
    ini_mutex_create();
    ini_set_default_value_low(&global_ini_info, 0);
    aq_print_set_console(1);
  }
  void TearDown() override {
    aq_print_set_console(0);
    rt_env_err_stk_free(&env_);
    ini_test_reset();
  }
  testsupport::TempDir dir_{"initcfg"};
  rt_env env_{};
};
