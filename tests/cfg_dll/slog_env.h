// sqllog.ini in a temporary CONFIG_PATH, the file mutex, hook slot 24 (a
// decimal text-to-number service that refuses with -6859, and with -7777
// for the text "ERR"), and the loaded record freed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/slog_cfg.h"
#include "err/kxerr.h"
#include "support/temp.h"

inline sdint4 slog_test_str_to_int64(const char *text, udint4 len, sdint8 *out) {
  std::string s(text, len);
  if (s == "ERR") return -7777;
  if (s.empty()) return -6859;
  char *end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (*end != '\0') return -6859;
  *out = v;
  return 0;
}

class SlogEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    ini_mutex_create();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
    sqllog_ini_mutex_create();
    global_cfg_hook.str_to_int64 = slog_test_str_to_int64;
    slog_cfg_set_default(&cfg);
  }
  void TearDown() override {
    slog_cfg_free(nullptr, &cfg);
    sqllog_ini_mutex_free();
    ini_test_reset();
  }
  std::string path() const { return dir / "sqllog.ini"; }
  void file(const std::string &text) { ASSERT_TRUE(testsupport::write_file(path(), text)); }
  // Loads the named logs into cfg.
  sdint4 load(const char *svr_log_name) {
    ini_set_str_value(INI_SVR_LOG_NAME, svr_log_name);
    return slog_cfg_load_info(nullptr, &cfg, 1, nullptr);
  }
  // cfg back to the defaults, for a second load within a test.
  void reset() {
    slog_cfg_free(nullptr, &cfg);
    slog_cfg_set_default(&cfg);
  }
  slog_mode *mode(udint4 i) {
    slog_mode *m = cfg.first;
    while (m != nullptr && i-- > 0) m = m->next;
    return m;
  }
  std::string names() const { return ini_get_str_value(nullptr, INI_SVR_LOG_NAME); }

  testsupport::TempDir dir;
  slog_cfg cfg;
};
