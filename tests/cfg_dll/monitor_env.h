// The monitor configuration files in a temporary directory, with the console
// on and both of its streams captured, and the event log's records kept.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "err/elog.h"
#include "support/temp.h"

// One row of monitor_addr_ref.inc.
struct MonAddrRef {
  const char *text;
  int mon_ok;
  const char *mon_host;
  unsigned mon_port;
  int mon_bracketed;
  int gmon_ok;
  const char *gmon_host;
  unsigned gmon_port;
  int gmon_bracketed;
};

class MonEnv : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    was_ = aq_print_get_console();
    aq_print_set_console(1);
    elog_set_line_hook(
        [](sdint4, const char *line, void *ctx) {
          static_cast<std::vector<std::string> *>(ctx)->push_back(line);
        },
        &log);
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    aq_print_set_console(was_);
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string p = dir / name;
    EXPECT_TRUE(testsupport::write_file(p, text));
    return p;
  }
  void capture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void release() {
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  testsupport::TempDir dir;
  std::string out, err;
  std::vector<std::string> log;

 private:
  sdint4 was_ = 0;
};
