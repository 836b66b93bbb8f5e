// Parameter records started for a test and put back to their state at load
// (zeroed, not started, no hooks, no tenant registry) afterwards.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_tenant.h"

inline void ini_test_reset() {
  ini_tenant_sys_deinit(nullptr);
  for (ini_info *rec : {&global_ini_info, &temp_ini_info, &default_ini_info}) {
    ini_info_free(rec);
    memset(rec, 0, sizeof *rec);
  }
  ini_set_infile_value();
  ini_mutex_free();
  memset(&global_cfg_hook, 0, sizeof global_cfg_hook);
}

class IniRecords : public testing::Test {
 protected:
  void SetUp() override { ini_mutex_create(); }
  void TearDown() override { ini_test_reset(); }
};
