// Shared fixture of the call interface core tests: a temporary service
// directory (KX_SVC_PATH), a fake /etc, and the WARNING records of the log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "err/elog.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_seam.h"

namespace zqltest {

inline std::mutex g_log_mu;
inline std::vector<std::string> g_warnings;

inline void log_hook(sdint4 level, const char *line, void *) {
  if (level != ELOG_WARNING) return;
  std::lock_guard<std::mutex> g(g_log_mu);
  g_warnings.emplace_back(line);
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zql_core_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    etc_ = dir_ + "/etc";
    std::filesystem::create_directories(etc_);
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir(etc_.c_str());
    {
      std::lock_guard<std::mutex> g(g_log_mu);
      g_warnings.clear();
    }
    elog_set_line_hook(log_hook, nullptr);
  }
  void TearDown() override {
    while (zql_init_count() > 0) zql_deinit();
    elog_set_line_hook(nullptr, nullptr);
    zql_seam_reset();
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write_conf(const std::string &text, const std::string &where = "") {
    std::ofstream f((where.empty() ? dir_ : where) + "/kx_svc.conf",
                    std::ios::binary | std::ios::trunc);
    f << text;
  }
  static std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> g(g_log_mu);
    return g_warnings;
  }
  static bool warned(const std::string &part) {
    for (const auto &w : warnings())
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dir_, etc_;
};

}  // namespace zqltest
