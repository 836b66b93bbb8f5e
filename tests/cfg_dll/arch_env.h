// kxarch.ini in a CONFIG_PATH under the build directory (archive directories
// may not lie in an OS temporary directory), with TMPDIR pointing at a
// directory of the test's own, kx_svc.conf found through KX_SVC_PATH, the
// mail record set up, and the archive record freed after every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"
#include "zql/src/core/zql_conf.h"

namespace archtest {

class EnvSave {
 public:
  explicit EnvSave(const char *name) : name_(name) {
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvSave() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

class ArchEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
    std::string tmpl = testsupport::disk_base() + "/arch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    tmpdir = root + "/ostmp";
    svcdir = root + "/svc";
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(svcdir.c_str(), 0700), 0);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    setenv("KX_SVC_PATH", svcdir.c_str(), 1);
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, root.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP01"), 0);
    ini_set_value(INI_PORT_NUM, 5236);
    ini_set_value(INI_ARCH_INI, 1);
    mal_cfg_sys_init_ex(&env);
    cfg_upper up{};
    up.svc_server_lists = zql_conf_svc_server_lists;
    cfg_upper_set(&up);
    aq_print_set_console(1);
  }
  void TearDown() override {
    aq_print_set_console(0);
    arch_cfg_sys_destroy();
    memset(&arch_cfg_sys, 0, sizeof arch_cfg_sys);
    mal_cfg_sys_destroy();
    cfg_upper_set(nullptr);
    testsupport::remove_tree(root);
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }
  std::string path() const { return root + "/kxarch.ini"; }
  // A directory for archives, outside the OS temporary directories.
  std::string dir(const std::string &name) const { return root + "/" + name; }
  // Writes kxarch.ini and reads it afresh.
  sdint4 read(const std::string &text, sdint4 check_mode = 1, sdint4 timer_check = 0) {
    EXPECT_TRUE(testsupport::write_file(path(), text));
    return arch_cfg_sys_init_with_check(&env, nullptr, timer_check, check_mode, 0, 1);
  }
  // Reads text and gives what the console got.
  sdint4 read_logged(const std::string &text, std::string *console, sdint4 check_mode = 1) {
    testing::internal::CaptureStderr();
    sdint4 rc = read(text, check_mode);
    *console = testing::internal::GetCapturedStderr();
    return rc;
  }
  // kxmal.ini with the given sites; MAL_INI on.
  void mal(const std::string &text) {
    ASSERT_TRUE(testsupport::write_file(root + "/kxmal.ini", text));
    ini_set_value(INI_MAL_INI, 1);
    char errbuf[MAL_ERRBUF_SIZE] = {};
    ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 0, errbuf), 0) << errbuf;
  }
  void svc(const std::string &text) {
    ASSERT_TRUE(testsupport::write_file(svcdir + "/kx_svc.conf", text));
  }
  // A LOCAL section on a directory of the test.
  std::string local(const std::string &name, const std::string &d) const {
    return "[" + name + "]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir(d) + "\n";
  }
  arch_cfg *first() const { return arch_cfg_sys.dest_first; }
  arch_cfg *nth(int i) const {
    arch_cfg *d = arch_cfg_sys.dest_first;
    while (d != nullptr && i-- > 0) d = d->next;
    return d;
  }

  rt_env env;
  std::string root, tmpdir, svcdir;
  EnvSave save_tmp{"TMPDIR"}, save_svc{"KX_SVC_PATH"};
};

// Sites EP02 to EP04 (EP04 without MAL_INST_HOST); EP01 is this server.
inline const char *kSites =
    "[S1]\nMAL_INST_NAME = EP01\nMAL_HOST = 192.0.2.1\nMAL_PORT = 61141\n"
    "MAL_INST_HOST = 192.0.2.1\nMAL_INST_PORT = 5236\n"
    "[S2]\nMAL_INST_NAME = EP02\nMAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n"
    "MAL_INST_HOST = 192.0.2.2\nMAL_INST_PORT = 5237\n"
    "[S3]\nMAL_INST_NAME = EP03\nMAL_HOST = 192.0.2.3\nMAL_PORT = 61143\n"
    "MAL_INST_HOST = 192.0.2.3\nMAL_INST_PORT = 5238\n"
    "[S4]\nMAL_INST_NAME = EP04\nMAL_HOST = 192.0.2.4\nMAL_PORT = 61144\n";

}  // namespace archtest
