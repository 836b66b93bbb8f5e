// kxmal.ini in a temporary CONFIG_PATH, with a started parameter record
// and a fresh mail record for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"

class MalEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP01"), 0);
    ini_set_value(INI_PORT_NUM, 5236);
    mal_cfg_sys_init_ex(&env);
  }
  void TearDown() override {
    mal_cfg_sys_destroy();
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }
  std::string path() const { return dir / "kxmal.ini"; }
  // Writes kxmal.ini and reads it; err receives the buffer text.
  sdint4 init(const std::string &text, sdint4 self_required = 0) {
    EXPECT_TRUE(testsupport::write_file(path(), text));
    errbuf[0] = '\0';
    return mal_cfg_sys_init(&env, nullptr, self_required, errbuf);
  }
  std::string err() const { return errbuf; }
  rt_env env;
  testsupport::TempDir dir;
  char errbuf[MAL_ERRBUF_SIZE] = {};
};

// Two sites on documentation addresses; EP01 is this instance.
inline const char *kTwoSites =
    "[GRP1_EP01]\n"
    "MAL_INST_NAME = ep01\n"
    "MAL_HOST = 192.0.2.10\n"
    "MAL_PORT = 61141\n"
    "MAL_INST_HOST = 192.0.2.10\n"
    "MAL_INST_PORT = 5236\n"
    "[grp1_ep02]\n"
    "MAL_INST_NAME = EP02\n"
    "MAL_HOST = 2001:db8::2\n"
    "MAL_PORT = 61142\n"
    "MAL_INST_PORT = 5237\n"
    "MAL_DW_PORT = 4236\n";
