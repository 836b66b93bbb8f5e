// The watcher configuration: sections and keys, validation against the
// watched instances' files, peers, the rewrite after one change and the
// monitor configuration it prints.
#include <gtest/gtest.h>

#include <string>

#include "cfg_dll/dw2_env.h"

namespace {

using dw2test::Dw2Env;

std::string group(const std::string &name, const std::string &body) {
  return "[" + name + "]\n" + body;
}

// Two GLOBAL watchers, of EP01 (mail number 1) and EP02 (2), whose REALTIME
// destinations name each other: only the watcher of EP01 connects.
TEST_F(Dw2Env, OnlyTheLowerNumberConnects) {
  const std::string kx1 = global_instance("EP01", "EP02");
  const std::string kx2 = global_instance("EP02", "EP01");
  ASSERT_EQ(read(group("G1", "DW_TYPE = GLOBAL\nINST_OGUID = 7\nINST_INI = " + kx1 + "\n")), 0)
      << err;
  dw2_group_cfg *g = first();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->inst_name, "EP01");
  EXPECT_EQ(g->dw_port, 52401);
  EXPECT_EQ(g->inst_dw_port, 52501);
  EXPECT_STREQ(g->host, "192.0.2.11");
  EXPECT_TRUE(dw2_type_is_realtime(g->type));
  ASSERT_EQ(g->n_arch, 1);
  ASSERT_EQ(g->arch[0].n_member, 1);
  EXPECT_STREQ(g->arch[0].members[0].name, "EP02");
  EXPECT_STREQ(g->arch[0].members[0].mal_inst_host, "198.51.100.12");
  ASSERT_EQ(g->n_tcp, 1);
  EXPECT_STREQ(g->tcp[0].host, "192.0.2.12");
  EXPECT_EQ(g->tcp[0].port, 52402);

  ASSERT_EQ(read(group("G2", "DW_TYPE = GLOBAL\nINST_OGUID = 7\nINST_INI = " + kx2 + "\n")), 0)
      << err;
  g = first();
  EXPECT_STREQ(g->inst_name, "EP02");
  EXPECT_EQ(g->n_arch, 1);
  EXPECT_EQ(g->n_tcp, 0);
  EXPECT_TRUE(logged("Kxwatcher(EP02) do not need to connect remote kxwatchers."));
}

}  // namespace
