// The MPP site list with its mail sites, in a temporary CONFIG_PATH and
// SYSTEM_PATH; EP01 is this instance. A fresh record for every test.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/mpp_cfg.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"

class MppEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_SYSTEM_PATH, dir.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP01"), 0);
    ini_set_value(INI_MAX_EP_SITES, 1024);
    mal_cfg_sys_pre_init();
    mpp_cfg_sys_mutex_create();
    mpp_cfg_sys_reset(&mpp_cfg_sys);
  }
  void TearDown() override {
    mpp_cfg_sys_reset(&mpp_cfg_sys);
    mpp_cfg_sys_mutex_free();
    mal_cfg_sys_destroy();
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }

  static std::string inst(udint4 i) {
    char b[16];
    snprintf(b, sizeof b, "EP%02u", i);
    return b;
  }
  // Mail sites EP00 .. EP(n-1), mail seqno i, on documentation addresses.
  static void mal_sites(udint4 n) {
    mal_cfg_sys.n_site = (udint2)n;
    for (udint4 i = 0; i < n; i++) {
      mal_cfg &m = mal_cfg_sys.sites[i];
      memset(&m, 0, sizeof m);
      snprintf(m.name, sizeof m.name, "MAL_%s", inst(i).c_str());
      snprintf(m.inst_name, sizeof m.inst_name, "%s", inst(i).c_str());
      snprintf(m.host, sizeof m.host, "192.0.2.%u", i % 250 + 1);
      m.port = (udint2)(61000 + i);
      m.seqno = (udint2)i;
    }
    mal_cfg_index_rebuild();
  }
  // An adjusted list: site k (name SVC_EPkk, instance EPkk) at index k for
  // each k of seqnos, order as given, cur_map and old_map round-robin over
  // order.
  static void sites(const std::vector<udint2> &seqnos) {
    mpp_cfg_sys_t *r = &mpp_cfg_sys;
    for (udint2 q : seqnos) {
      mpp_cfg &s = r->sites[q];
      mpp_cfg_init(&s, ("SVC_" + inst(q)).c_str());
      snprintf(s.inst_name, sizeof s.inst_name, "%s", inst(q).c_str());
      s.seqno = q;
      s.mal = mal_cfg_get_by_inst_name(s.inst_name);
      if (q == 1) r->self = &s;
    }
    for (size_t k = 0; k < seqnos.size(); k++) r->order[k] = seqnos[k];
    r->n_site = (udint2)seqnos.size();
    std::vector<udint2> scratch(MPP_MAP_SLOTS);
    mpp_cfg_hash_map_init(r->n_site, r->order, MPP_MAP_SLOTS, scratch.data(), r->cur_map);
    memcpy(r->old_map, r->cur_map, sizeof r->old_map);
  }
  static std::vector<udint2> range(udint2 n) {
    std::vector<udint2> v;
    for (udint2 i = 0; i < n; i++) v.push_back(i);
    return v;
  }
  std::string ctl_path() const { return dir / "kxmpp.ctl"; }
  std::string ini_path() const { return dir / "kxmpp.ini"; }

  rt_env env;
  testsupport::TempDir dir;
};
