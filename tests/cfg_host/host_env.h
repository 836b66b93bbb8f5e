// The RADIUS, AP and DFS files in a temporary CONFIG_PATH, with a started
// parameter record, the console on, both of its streams captured and the
// event log's records kept with their levels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "err/elog.h"
#include "support/temp.h"

class HostEnv : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ini_mutex_create();
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
    was_ = aq_print_get_console();
    aq_print_set_console(1);
    elog_set_line_hook(
        [](sdint4 level, const char *line, void *ctx) {
          static_cast<HostEnv *>(ctx)->log.emplace_back(level, line);
        },
        this);
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    aq_print_set_console(was_);
    ini_test_reset();
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string p = dir / name;
    EXPECT_TRUE(testsupport::write_file(p, text));
    return p;
  }
  void capture() {
    log.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void release() {
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  // Everything printed or logged since capture().
  std::string all() const {
    std::string t = out + err;
    for (const auto &l : log) t += l.second;
    return t;
  }
  bool logged(sdint4 level, const std::string &part) const {
    for (const auto &l : log)
      if (l.first == level && l.second.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TempDir dir;
  std::string out, err;
  std::vector<std::pair<sdint4, std::string>> log;

 private:
  sdint4 was_ = 0;
};
