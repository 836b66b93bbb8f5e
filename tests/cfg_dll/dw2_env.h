// A watcher's files under the build directory (archive directories may not
// lie in an OS temporary directory): kxwatcher.ini beside one directory per
// watched instance holding its kx.ini, kxmal.ini, kxarch.ini and archive
// directory. The console is on, the event log goes to a directory of the
// test and its lines are kept; every record is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/dw2_cfg.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/mal_cfg.h"
#include "err/elog.h"
#include "support/temp.h"

namespace dw2test {

inline sdint4 exists_dir(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
inline sdint4 exists_file(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// Mail sites of three instances EP00, EP01 and EP02 (numbers 0, 1, 2), each
// with its watcher port.
inline std::string sites(const std::string &extra = "") {
  std::string s;
  for (int i = 0; i < 3; i++) {
    std::string n = std::to_string(i);
    s += "[S" + n + "]\nMAL_INST_NAME = EP0" + n + "\nMAL_HOST = 192.0.2.1" + n +
         "\nMAL_PORT = 6114" + n + "\nMAL_INST_HOST = 198.51.100.1" + n + "\nMAL_INST_PORT = 523" +
         n + "\nMAL_DW_PORT = 5240" + n + "\nMAL_INST_DW_PORT = 5250" + n + "\n";
    if (i == 0) s += extra;
  }
  return s;
}

class Dw2Env : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    std::string tmpl = testsupport::disk_base() + "/dw2_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    ASSERT_EQ(mkdir((root + "/ostmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/log").c_str(), 0700), 0);
    old_tmp_ = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (root + "/ostmp").c_str(), 1);
    global_cfg_hook.dir_exist = exists_dir;
    global_cfg_hook.file_exist = exists_file;
    ctl_sys_init();
    temp_ctl_sys_init();
    elog_set_log_dir((root + "/log").c_str());
    elog_set_line_hook(
        [](sdint4, const char *line, void *ctx) {
          static_cast<std::vector<std::string> *>(ctx)->push_back(line);
        },
        &log);
    aq_print_set_console(1);
  }
  void TearDown() override {
    aq_print_set_console(0);
    dw2_cfg_sys_destroy();
    elog_set_line_hook(nullptr, nullptr);
    elog_disable();
    elog_set_log_dir(nullptr);
    arch_cfg_sys_destroy();
    memset(&arch_cfg_sys, 0, sizeof arch_cfg_sys);
    temp_ctl_sys_destory();
    ctl_sys_destory();
    ini_get_exclude_db_name_deinit();
    if (old_tmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmp_.c_str(), 1);
    testsupport::remove_tree(root);
    IniRecords::TearDown();
  }

  // An instance directory: kx.ini (with body appended), kxmal.ini and
  // kxarch.ini when given. Returns the kx.ini path.
  std::string instance(const std::string &name, const std::string &kx_body,
                       const std::string &mal = "", const std::string &arch = "") {
    const std::string d = root + "/" + name;
    mkdir(d.c_str(), 0700);
    mkdir((d + "/arch").c_str(), 0700);
    EXPECT_TRUE(testsupport::write_file(d + "/kx.ctl", ""));
    EXPECT_TRUE(testsupport::write_file(
        d + "/kx.ini", "INSTANCE_NAME = " + name + "\nSYSTEM_PATH = " + d + "\nCTL_PATH = " + d +
                           "/kx.ctl\nTEMP_PATH = " + d + "\n" + kx_body));
    if (!mal.empty()) {
      EXPECT_TRUE(testsupport::write_file(d + "/kxmal.ini", mal));
    }
    if (!arch.empty()) {
      EXPECT_TRUE(testsupport::write_file(d + "/kxarch.ini", arch));
    }
    return d + "/kx.ini";
  }
  // kxarch.ini: a LOCAL destination in the instance's own directory, then
  // the given sections.
  std::string arch(const std::string &name, const std::string &more) const {
    return "[LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = " + root + "/" + name + "/arch\n" + more;
  }
  // A GLOBAL instance EPnn whose REALTIME destination names dest.
  std::string global_instance(const std::string &name, const std::string &dest,
                              const std::string &kx_extra = "") {
    return instance(name,
                    "PORT_NUM = 523" + name.substr(3) + "\nDW_PORT = 5250" + name.substr(3) +
                        "\nMAL_INI = 1\nARCH_INI = 1\n" + kx_extra,
                    sites(), arch(name, "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = " + dest + "\n"));
  }
  std::string watcher_path() const { return root + "/kxwatcher.ini"; }
  // Writes kxwatcher.ini and reads it; err gets the error stream.
  sdint4 read(const std::string &text, sdint4 full = 1, const std::string &path = "") {
    const std::string p = path.empty() ? watcher_path() : path;
    EXPECT_TRUE(testsupport::write_file(p, text));
    testing::internal::CaptureStderr();
    sdint4 rc = dw2_cfg_sys_init(nullptr, p.c_str(), full);
    err = testing::internal::GetCapturedStderr();
    return rc;
  }
  bool logged(const std::string &text) const {
    for (const std::string &l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  dw2_group_cfg *first() const { return dw2_cfg_sys_get()->first; }

  std::string root, err;
  std::vector<std::string> log;

 private:
  std::string old_tmp_;
};

}  // namespace dw2test
