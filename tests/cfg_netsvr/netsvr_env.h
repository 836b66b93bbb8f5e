// kxnetsvr.ini in a temporary CONFIG_PATH, with a started parameter record,
// the local address table and a fresh network-server record for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/netsvr_cfg.h"
#include "comm/comm_zid.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"

class NetEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
    ASSERT_EQ(comm_localhost_init(), 0);
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
  }
  void TearDown() override {
    netsvr_cfg_sys_destroy(&env);
    comm_localhost_destroy();
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }
  std::string path() const { return dir / "kxnetsvr.ini"; }
  // Writes kxnetsvr.ini and reads it as self; err() then holds what went to
  // standard error.
  sdint4 init(const std::string &text, const char *self = "SVR1") {
    netsvr_cfg_sys_destroy(&env);
    EXPECT_TRUE(testsupport::write_file(path(), text));
    testing::internal::CaptureStderr();
    sdint4 rc = netsvr_cfg_sys_init(&env, self, nullptr);
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Reads text as the configuration server and returns its packed form.
  std::vector<udbyte> packed(const std::string &text) {
    EXPECT_EQ(init(text, "CFG0"), 0) << err_;
    netsvr_cfg_sys_enter();
    udint4 len = 0;
    std::vector<udbyte> buf(netsvr_cfg_sys_len_calc_low());
    EXPECT_EQ(netsvr_cfg_sys_pack(buf.data(), &len), 0);
    netsvr_cfg_sys_exit();
    EXPECT_EQ(len, buf.size());
    netsvr_cfg_sys_destroy(&env);
    return buf;
  }
  const std::string &err() const { return err_; }
  rt_env env;
  testsupport::TempDir dir;
  std::string err_;
};

// One row of the address reference (netsvr_ref.inc).
struct AddrRef {
  const char *text;
  int accepted;
  const char *host;
  unsigned port;
};

// A configuration server, two servers on loopback addresses and three users.
inline const char *kLoop =
    "[NETCFG]\n"
    "NETSVR_ID = 0\n"
    "NETSVR_NAME = cfg0\n"
    "NETSVR_ADDR = 127.0.0.1:7000\n"
    "[NETSVR]\n"
    "NETSVR_ID = 1\n"
    "NETSVR_NAME = svr1\n"
    "NETSVR_ADDR = 127.0.0.1:7001/[::1]:7011\n"
    "[netsvr]\n"
    "NETSVR_ID = 2\n"
    "NETSVR_NAME = Svr2\n"
    "NETSVR_ADDR = localhost:7002\n"
    "[NETUSR]\n"
    "NETSVR_ID = 1\n"
    "NETUSR_ID = 10\n"
    "NETUSR_NAME = usr10\n"
    "NETUSR_ADDR = 127.0.0.1:8010\n"
    "[NETUSR]\n"
    "NETSVR_ID = 1\n"
    "NETUSR_ID = 11\n"
    "NETUSR_NAME = usr11\n"
    "[NETUSR]\n"
    "NETSVR_ID = 2\n"
    "NETUSR_ID = 20\n"
    "NETUSR_NAME = usr20\n"
    "NETUSR_ADDR = [::1]:8020\n"
    "SVR_CELL_NUM = 128\n"
    "TASK_THREADS = 0x10\n";

// The same network on documentation addresses of other machines.
inline const char *kFar =
    "[NETCFG]\n"
    "NETSVR_ID = 0\n"
    "NETSVR_NAME = CFG0\n"
    "NETSVR_ADDR = 192.0.2.1:7000\n"
    "[NETSVR]\n"
    "NETSVR_ID = 1\n"
    "NETSVR_NAME = SVR1\n"
    "NETSVR_ADDR = 192.0.2.11:7001/[2001:db8::11]:7011\n"
    "[NETSVR]\n"
    "NETSVR_ID = 2\n"
    "NETSVR_NAME = SVR2\n"
    "NETSVR_ADDR = 192.0.2.12:7002\n"
    "[NETSVR]\n"
    "NETSVR_ID = 3\n"
    "NETSVR_NAME = SVR3\n"
    "NETSVR_ADDR = 192.0.2.13:7003\n"
    "[NETUSR]\n"
    "NETSVR_ID = 1\n"
    "NETUSR_ID = 10\n"
    "NETUSR_NAME = USR10\n"
    "[NETUSR]\n"
    "NETSVR_ID = 3\n"
    "NETUSR_ID = 30\n"
    "NETUSR_NAME = USR30\n"
    "NETUSR_ADDR = 192.0.2.130:8030\n";
