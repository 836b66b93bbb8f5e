// Shared fixture of the call interface core tests: a temporary service
// directory (KX_SVC_PATH), a fake /etc, and the WARNING records of the log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "err/elog.h"
#include "tests/support/env.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"

namespace zqltest {

// Guards g_warnings, since the log hook may run on any thread that logs. Being inline, both are
// shared by all sources of one test program.
inline std::mutex g_log_mu;
inline std::vector<std::string> g_warnings;

// Keeps a copy of the line, and only for records of exactly the WARNING level.
inline void log_hook(sdint4 level, const char *line, void *) {
  if (level != ELOG_WARNING) return;
  std::lock_guard<std::mutex> g(g_log_mu);
  g_warnings.emplace_back(line);
}

class CoreFixture : public ::testing::Test {
 protected:
  // Prepares the surroundings but does not start the library, so a test can still write its
  // configuration before its first zql_init.
  void SetUp() override {
    tmp_ = std::make_unique<testsupport::TempDir>("zql_core");
    ASSERT_TRUE(tmp_->ok());
    dir_ = tmp_->path;
    etc_ = dir_ + "/etc";
    std::filesystem::create_directories(etc_);
    svc_path_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_);
    conf_set_sys_dir(etc_.c_str());
    {
      // The inner scope releases the lock before the hook, which takes the same lock, is
      // installed.
      std::lock_guard<std::mutex> g(g_log_mu);
      g_warnings.clear();
    }
    elog_set_line_hook(log_hook, nullptr);
  }
  // Undoes the starts a test left open, even after a failed assertion, while the hook and the
  // directory still exist; the directory goes last.
  void TearDown() override {
    while (zql_init_count() > 0) zql_deinit();
    elog_set_line_hook(nullptr, nullptr);
    conf_set_sys_dir(nullptr);
    svc_path_.reset();
    tmp_.reset();
  }
  // The service file kx_svc.conf in the service directory or in where.
  void write_conf(const std::string &text, const std::string &where = "") {
    testsupport::write_file((where.empty() ? dir_ : where) + "/kx_svc.conf", text);
  }
  // Returns a copy made under the lock, so callers can walk it while other threads log.
  static std::vector<std::string> warnings() {
    std::lock_guard<std::mutex> g(g_log_mu);
    return g_warnings;
  }
  static bool warned(const std::string &part) {
    for (const auto &w : warnings())
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<testsupport::TempDir> tmp_;
  std::unique_ptr<testsupport::EnvGuard> svc_path_;
  std::string dir_, etc_;
};

}  // namespace zqltest
