// kxllog.ini and kxrep.ini in a temporary CONFIG_PATH: hash hooks (slots 0
// and 1) filled, two mail sites (EP01 and EP02) and one timer ("T1"), the
// error console captured.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/llog_cfg.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/ntimer_cfg.h"
#include "cfg_dll/rep_cfg.h"
#include "pub/hash_table.h"
#include "support/temp.h"

// Builds the surroundings the configuration code reads from global state: ini paths, hash hooks,
// two mail sites and a timer. A derived fixture calls this SetUp before its own steps and this
// TearDown after them, since its clean-up may still use the hooks. Tests exchange files with the
// code through put() and get(), and quiet() collects what it prints.
class LlogRepEnv : public testing::Test {
 protected:
  void SetUp() override {
    ini_mutex_create();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.path.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_SYSTEM_PATH, "/data/sys"), 0);
    global_cfg_hook.hash_create = [](void *, udint4 n, const char *, sdint4) -> void * {
      return hash_create_from_os(n);
    };
    global_cfg_hook.hash_free = [](void *, void *t) { hash_table_free_from_os((hash_table *)t); };
    mal_cfg_sys_pre_init();
    mal_cfg_sys.n_site = 2;
    strcpy(mal_cfg_sys.sites[0].inst_name, "EP01");
    strcpy(mal_cfg_sys.sites[1].inst_name, "EP02");
    mal_cfg_sys.sites[1].seqno = 1;
    timer = ntimer_cfg{};
    strcpy(timer.name, "T1");
    // The global list points into this fixture object, so TearDown has to unlink it before the
    // object goes.
    g_timer_cfg_sys.first = g_timer_cfg_sys.last = &timer;
    g_timer_cfg_sys.count = 1;
    was_console_ = aq_print_get_console();
    // Turned on so that messages reach standard error, where quiet() can capture them; TearDown
    // restores the former setting.
    aq_print_set_console(1);
  }
  void TearDown() override {
    aq_print_set_console(was_console_);
    g_timer_cfg_sys.first = g_timer_cfg_sys.last = nullptr;
    g_timer_cfg_sys.count = 0;
    mal_cfg_sys_destroy();
    ini_test_reset();
  }
  std::string path(const char *name) const { return dir / name; }
  void put(const char *name, const std::string &text) {
    ASSERT_TRUE(testsupport::write_file(path(name), text));
  }
  std::string get(const char *name) const { return testsupport::read_file(path(name)); }
  // Runs fn with standard error captured into err.
  template <class F>
  auto quiet(F fn) {
    testing::internal::CaptureStderr();
    auto r = fn();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  testsupport::TempDir dir;
  ntimer_cfg timer;
  std::string err;

 private:
  sdint4 was_console_ = 0;
};
