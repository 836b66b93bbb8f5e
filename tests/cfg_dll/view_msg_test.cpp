// The pieces of the parameter view message: which rows are shown, the entry
// sizes with the session value and the control-file paths, and the text
// triple written within its capacity and read back within its length.
#include <string.h>

#include <string>
#include <vector>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sess.h"
#include "cfg_dll/ini_view.h"
#include "ini_fixture.h"
#include "knl/rt_env.h"

namespace {

class ViewMsg : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    rt_env_init(&env);
    ini_set_str_value(INI_SQLTUNE_CATEGORY, "DEFAULT");
    strcpy((char *)kxini_alter_array_1[INI_SQLTUNE_CATEGORY].file_value, "F");
    rec = global_ini_info;
    ini_set_sess_value_string(&rec, INI_SQLTUNE_CATEGORY, "TUNE");
    host.ini_rec = &rec;
  }
  void TearDown() override {
    global_ctl_sys.head = global_ctl_sys.tail = nullptr;
    global_ctl_sys.n_path = 0;
    IniRecords::TearDown();
  }
  rt_env env{};
  ini_info rec{};
  ini_host_sess host{nullptr, 0, nullptr};
};

TEST_F(ViewMsg, RowsShown) {
  struct Case {
    sdint4 n, dpc_mode, shown;
  } cases[] = {
      {INI_SYSTEM_PATH, INI_DPC_MODE_NONE, 1},
      {INI_DFS_PATH, INI_DPC_MODE_NONE, 0},  // hidden
      {INI_AUD_PATH, INI_DPC_MODE_NONE, 0},  // test mode only
      {INI_CTL_PATH, INI_DPC_MODE_NONE, 1},
      {INI_CTL_PATH, INI_DPC_MODE_SP, 0},  // not on an SP node
      {INI_CTL_PATH, INI_DPC_MODE_MP, 1},
      {-1, INI_DPC_MODE_NONE, 0},
      {KXINI_COUNT, INI_DPC_MODE_NONE, 0},
  };
  for (const Case &c : cases) {
    ini_set_value_low(INI_DPC_MODE, (udint4)c.dpc_mode, 0);
    EXPECT_EQ(ini_msg_is_shown(c.n), c.shown) << c.n << " " << c.dpc_mode;
  }
}

TEST_F(ViewMsg, EntrySizes) {
  ini_ha_inst_check_ip_set(&global_ini_info, "10.0.0.1");
  ini_ha_inst_check_ip_set(&global_ini_info, "10.0.0.2");
  struct Case {
    const char *what;
    sdint4 n;
    bool with_sess;
    udint4 len;
  } cases[] = {
      {"integer", INI_BF_SIZE, true, 12},
      {"double", INI_UNDO_RETENTION, true, 24},
      {"session text with a session", INI_SQLTUNE_CATEGORY, true, 12 + 7 + 4 + 1},
      {"session text without one", INI_SQLTUNE_CATEGORY, false, 12 + 7 + 7 + 1},
      {"joined check addresses", INI_HA_INST_CHECK_IP, false, 12 + 17 + 17},
      {"no row", KXINI_COUNT, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    env.sess = c.with_sess ? &host : nullptr;
    EXPECT_EQ(ini_msg_len_calc_by_index(&env, c.n), c.len);
  }

  // Control-file paths: 4, then per path twice its length, the file CTL_PATH and 12.
  strcpy((char *)kxini_alter_array_1[INI_CTL_PATH].file_value, "/f");
  EXPECT_EQ(ini_msg_len_calc_by_index(nullptr, INI_CTL_PATH), 4u);
  char p1[] = "/a/kx.ctl", p2[] = "/bb/kx.ctl";
  ctl_path_node b{p2, 10, nullptr, nullptr}, a{p1, 9, nullptr, &b};
  global_ctl_sys.head = &a;
  EXPECT_EQ(ini_msg_len_calc_by_index(nullptr, INI_CTL_PATH), 4u + (18 + 2 + 12) + (20 + 2 + 12));
}

TEST_F(ViewMsg, TotalFollowsShownRowsOnly) {
  const udint4 base = ini_msg_len_calc(nullptr);
  ini_set_str_value(INI_SYSTEM_PATH, "/abc");  // shown: in force, and again as the session value
  EXPECT_EQ(ini_msg_len_calc(nullptr), base + 8);
  ini_set_str_value(INI_DFS_PATH, "/hidden");  // hidden
  ini_set_str_value(INI_AUD_PATH, "/test");    // test rows outside test mode
  EXPECT_EQ(ini_msg_len_calc(nullptr), base + 8);
}

TEST_F(ViewMsg, TripleWrittenAndReadBackWithinItsBounds) {
  env.sess = &host;
  std::vector<udbyte> buf(64, 0xEE);
  const udint4 end =
      ini_msg_build_string(&env, INI_SQLTUNE_CATEGORY, 3, (udint4)buf.size(), nullptr, buf.data());
  ASSERT_EQ(end, 3u + 12 + 7 + 4 + 1);
  char a[16], b[16], c[16];
  EXPECT_EQ(ini_msg_parse_string(buf.data(), end, 3, a, b, c, sizeof a), (sdint4)end);
  EXPECT_STREQ(a, "DEFAULT");
  EXPECT_STREQ(b, "TUNE");
  EXPECT_STREQ(c, "F");

  // A path stands for the first two texts.
  const udint4 pend =
      ini_msg_build_string(nullptr, INI_CTL_PATH, 0, (udint4)buf.size(), "/a/kx.ctl", buf.data());
  ASSERT_EQ(ini_msg_parse_string(buf.data(), pend, 0, a, b, c, sizeof a), (sdint4)pend);
  EXPECT_STREQ(a, "/a/kx.ctl");
  EXPECT_STREQ(b, "/a/kx.ctl");

  // Not written at all when it does not fit.
  std::vector<udbyte> small(3 + 12 + 12 - 1, 0xEE);
  EXPECT_EQ(ini_msg_build_string(&env, INI_SQLTUNE_CATEGORY, 3, (udint4)small.size(), nullptr,
                                 small.data()),
            3u);
  EXPECT_EQ(small, std::vector<udbyte>(small.size(), 0xEE));

  // Cut anywhere, or a text longer than its buffer: refused, buffers untouched.
  ini_msg_build_string(&env, INI_SQLTUNE_CATEGORY, 0, (udint4)buf.size(), nullptr, buf.data());
  for (udint4 cut = 0; cut < end - 3; ++cut) {
    std::vector<udbyte> m(buf.begin(), buf.begin() + cut);
    strcpy(a, "x");
    ASSERT_EQ(ini_msg_parse_string(m.data(), cut, 0, a, b, c, sizeof a), INI_EC_BAD_MSG) << cut;
    ASSERT_STREQ(a, "x");
  }
  EXPECT_EQ(ini_msg_parse_string(buf.data(), end - 3, 0, a, b, c, 7), INI_EC_BAD_MSG);
  EXPECT_STREQ(a, "x");
  EXPECT_EQ(ini_msg_parse_string(buf.data(), end - 3, end, a, b, c, sizeof a), INI_EC_BAD_MSG);
}

}  // namespace
