// kxnetsvr.ini: sections, key lines, validation and the lookups.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "err/elog.h"
#include "netsvr_env.h"

namespace {

using Net = NetEnv;

// The NETCFG and one server on 127.0.0.1, then extra.
std::string one_svr(const std::string &extra, const std::string &svr_keys = "") {
  return "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG0\nNETSVR_ADDR = 127.0.0.1:7000\n"
         "[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = 127.0.0.1:7001\n" +
         svr_keys + extra;
}

TEST_F(Net, ReadsServersUsersAndGlobals) {
  ASSERT_EQ(init(kLoop), 0) << err();
  nts_cfg_sys_t *r = netsvr_cfg_sys_get();
  // The own server left the list; lookups still find it.
  ASSERT_NE(r->self, nullptr);
  EXPECT_STREQ(r->self->name, "SVR1");
  EXPECT_EQ(r->n_svr, 1u);
  EXPECT_STREQ(r->svr_first->name, "SVR2");
  EXPECT_STREQ(r->svr_first->sect_name, "netsvr");
  EXPECT_EQ(netsvr_cfg_find_by_id(1), r->self);
  EXPECT_EQ(netsvr_cfg_find_by_name("SVR1"), r->self);
  EXPECT_EQ(netsvr_cfg_find_by_id(0), r->netcfg);
  EXPECT_EQ(netsvr_cfg_find_id_by_name("CFG0"), 0);
  EXPECT_EQ(netsvr_cfg_find_id_by_name("NOPE"), -1);
  EXPECT_EQ(netsvr_cfg_self_is_netcfg(), 0);
  EXPECT_EQ(netsvr_cfg_get_netcfg_site_id(), 0);
  // Addresses, the port list and the users in file order.
  EXPECT_EQ(r->self->n_addr, 2u);
  EXPECT_STREQ(r->self->addr[1], "::1");
  EXPECT_EQ(r->self->port[1], 7011);
  sdint4 id;
  udint4 n;
  udint2 ids[NETSVR_MAX_SVR];
  netsvr_cfg_get_self_info(&id, &n, ids);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0], 7001);
  EXPECT_EQ(ids[1], 7011);
  netsvr_cfg_get_self_svr_uid_arr(&n, ids);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0], 10);
  EXPECT_EQ(ids[1], 11);
  netsvr_cfg_get_uid_arr_by_site_id(2, &n, ids);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ids[0], 20);
  netsvr_cfg_get_uid_arr_by_site_id(9, &n, ids);
  EXPECT_EQ(n, 0u);
  netsvr_cfg_get_site_id_arr(&n, ids);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ids[0], 2);
  char hosts[NETSVR_MAX_ADDR][NETSVR_HOST_MAX + 1];
  udint2 ports[NETSVR_MAX_ADDR];
  netsvr_cfg_get_site_info(2, &n, hosts[0], ports);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(hosts[0], "localhost");
  EXPECT_EQ(ports[0], 7002);
  netsvr_cfg_get_site_info(7, &n, hosts[0], ports);
  EXPECT_EQ(n, 0u);
  netusr_cfg *u = netsvr_cfg_find_usr_by_name("USR20");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->owner, r->svr_first);
  EXPECT_STREQ(u->host, "::1");
  EXPECT_EQ(u->port, 8020);
  EXPECT_EQ(netusr_cfg_find_by_id(11)->owner, r->self);
  sdint4 svr = 0;
  EXPECT_EQ(netusr_cfg_find_id_by_name("USR11", &svr), 11);
  EXPECT_EQ(svr, 1);
  EXPECT_STREQ(netsvr_cfg_get_name_by_id(1, 10), "USR10");
  EXPECT_EQ(netsvr_cfg_get_name_by_id(2, 10), nullptr);
  // The globals (automatic base) and those the file leaves out.
  EXPECT_EQ(r->svr_cell_num, 128);
  EXPECT_EQ(r->task_threads, (sdint4)strtoul("0x10", nullptr, 0));
  EXPECT_EQ(r->recv_threads, 0);
}

TEST_F(Net, UserLookupsAndAddressChecks) {
  ASSERT_EQ(init(kLoop), 0) << err();
  sdint4 usr = 0, svr = 0;
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("USR20", &usr, &svr), 0);
  EXPECT_EQ(usr, 20);
  EXPECT_EQ(svr, 2);
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("USR99", &usr, &svr), NETSVR_EC_NO_USR);
  EXPECT_EQ(usr, -1);
  EXPECT_EQ(svr, -1);
  struct C {
    sdint4 svr, usr, rc;
  };
  const C checks[] = {{1, -1, 0},       {1, 10, 0},      {2, 20, 0},      {0, -1, 0},
                      {-1, 10, -11204}, {5, -1, -11204}, {1, 20, -11206}, {1, 99, -11206}};
  for (const C &c : checks)
    EXPECT_EQ(netsvr_cfg_check_addr(c.svr, c.usr), c.rc) << c.svr << " " << c.usr;
  EXPECT_EQ(netsvsr_cfg_get_one_local_usr(1, 10), 11);
  EXPECT_EQ(netsvsr_cfg_get_one_local_usr(1, 11), 10);
  EXPECT_EQ(netsvsr_cfg_get_one_local_usr(2, 20), -1);
  netsvsr_cfg_get_one_far_usr(&usr, &svr);
  EXPECT_EQ(svr, 2);
  EXPECT_EQ(usr, 20);
  // The host's own server number excludes that server too.
  netsvr_cfg_set_self_usr_id(20, 2);
  netsvsr_cfg_get_one_far_usr(&usr, &svr);
  EXPECT_EQ(svr, -1);
  EXPECT_EQ(usr, -1);
  udint2 uid;
  sdint2 sid;
  netsvr_cfg_get_self_usr_id(&uid, &sid);
  EXPECT_EQ(uid, 20);
  EXPECT_EQ(sid, 2);
}

TEST_F(Net, NamesFollowTheCaseRule) {
  ASSERT_EQ(init(kLoop), 0) << err();
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
  EXPECT_EQ(netsvr_cfg_find_by_name("svr2"), nullptr);
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("usr10"), nullptr);
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
  EXPECT_NE(netsvr_cfg_find_by_name("svr2"), nullptr);
  EXPECT_NE(netsvr_cfg_find_usr_by_name("usr10"), nullptr);
}

TEST_F(Net, NothingAnswersBeforeInit) {
  sdint4 usr, svr;
  EXPECT_EQ(netsvr_cfg_sys_inited(), 0);
  EXPECT_EQ(netsvr_cfg_find_by_id(1), nullptr);
  EXPECT_EQ(netsvr_cfg_find_id_by_name("SVR1"), -1);
  EXPECT_EQ(netusr_cfg_find_id_by_name("USR10", nullptr), -1);
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("USR10", &usr, &svr), NETSVR_EC_NOT_INITED);
  EXPECT_EQ(netsvr_cfg_sys_unpack(&env, 0, nullptr, nullptr), NETSVR_EC_NOT_INITED);
}

// Section lines: the three kinds, any other name refused.
TEST_F(Net, SectionsAreRefused) {
  struct C {
    std::string text;
    const char *msg;
  };
  const C cases[] = {
      {one_svr("[NETSVR1]\n"),
       "subname [NETSVR1] is invalid, the string must begin with NETSVR or NETUSR\n"},
      {one_svr("[NETCFG]\n"), "Only one NETCFG allowed!\n"},
      {one_svr("[" + std::string(128, 'N') + "X]\n"), "Invalid [subname]"},
  };
  for (const C &c : cases) {
    EXPECT_EQ(init(c.text), NETSVR_EC_INVALID_VALUE) << c.text;
    EXPECT_NE(err().find(c.msg), std::string::npos) << err();
  }
  // 1,024 servers are taken; a 1,025th server or a user after them is not.
  std::string many = "[NETCFG]\n";
  for (int i = 0; i < NETSVR_MAX_SVR; i++) many += "[NETSVR]\n";
  for (const char *last : {"[NETSVR]\n", "[NETUSR]\n"}) {
    EXPECT_EQ(init(many + last), NETSVR_EC_INVALID_VALUE);
    EXPECT_NE(err().find("Too many netsvrs in ini file\n"), std::string::npos);
    EXPECT_EQ(netsvr_cfg_sys_inited(), 1);  // read failures keep what was read
    EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, (udint4)NETSVR_MAX_SVR);
  }
}

// Key lines: codes and messages at and over every limit.
TEST_F(Net, KeyLinesAreRefused) {
  struct C {
    std::string text;
    sdint4 rc;
    const char *msg;
  };
  const std::string u = "[NETUSR]\nNETSVR_ID = 1\n";
  const C cases[] = {
      {one_svr("NETSVR_ID = 895\n"), -803, "NETSVR_ID must between 0 and 894!\n"},
      {one_svr(u + "NETUSR_ID = 16255\n"), -803, "NETUSR_ID must between 0 and 16254!\n"},
      {one_svr("SVR_CELL_NUM = 129\n"), -803, "SVR_CELL_NUM must between 1 and 127!\n"},
      {one_svr("CLIENT_CELL_NUM = 0\n"), -803, "CLIENT_CELL_NUM must between 1 and 127!\n"},
      {one_svr("RESVD_LET_PER_CELL = 127\n"), -803,
       "RESVD_LET_PER_CELL must between 128 and 2048!\n"},
      {one_svr("RECV_THREADS = 513\n"), -803, "RECV_THREADS must between 1 and 512!\n"},
      {one_svr("TASK_THREADS = 1025\n"), -803, "TASK_THREADS must between 1 and 1024!\n"},
      {one_svr("MLNK_PER_ECARD = 65\n"), -803, "MLNK_PER_ECARD must between 1 and 64!\n"},
      {one_svr("NETSVR_ID = 0xFF\n"), -803, ""},
      {one_svr("NETSVR_ID = -1\n"), -803, ""},
      {one_svr("NO_SUCH_KEY = 1\n"), -802, ""},
      {one_svr("MAL_PORT = 5000\n"), -802, ""},
      {one_svr("MAL_HOST = 192.0.2.1\n"), -802, ""},
      {one_svr("NETSVR_NAME = " + std::string(257, 'A') + "\n"), -803, ""},
      {one_svr("NETSVR_NAME = " + std::string(129, 'A') + "\n"), -803, ""},
      {one_svr(u + "NETUSR_NAME = " + std::string(129, 'A') + "\n"), -803, ""},
      {one_svr("[NETSVR]\nNETSVR_ID = 1\n"), -11203, "Same NETSVR_ID value: 1!\n"},
      {one_svr("[NETSVR]\nNETSVR_NAME = svr1\n"), -11203, ""},
      {one_svr(u + "NETUSR_ID = 5\n" + u + "NETUSR_ID = 5\n"), -11205,
       "Configured same NETUSR_ID[5]!\n"},
      {one_svr(u + "NETUSR_NAME = a\n" + u + "NETUSR_NAME = A\n"), -11205,
       "Configured same NETUSR_NAME[A]!\n"},
      {one_svr("NETSVR_ADDR = 192.0.2.1:1/192.0.2.2:2/192.0.2.3:3/192.0.2.4:4/192.0.2.5:5\n"), -803,
       "The number of ip:port reach the limit!\n"},
      {one_svr("NETSVR_ADDR = 192.0.2.1:5000/192.0.2.2:5000\n"), -803,
       "Configured same ip:port[192.0.2.2:5000]!\n"},
      {one_svr("NETSVR_ADDR = 192.0.2.1:5000/192.0.2.1:5001\n"), -803,
       "Configured same ip:port[192.0.2.1:5001]!\n"},
      {one_svr("NETSVR_ADDR = 192.0.2.1\n"), -803, "Invalid NETSVR_ADDR value: 192.0.2.1!\n"},
      {one_svr("NETSVR_ADDR = " + std::string(65, 'h') + ":1\n"), -803, "Invalid NETSVR_ADDR"},
      {one_svr(u + "NETSVR_ADDR = 192.0.2.1:1\n"), -803, "Netusr cannot configure NETSVR_ADDR\n"},
      {one_svr(u + "NETUSR_ADDR = 192.0.2.1:1/192.0.2.2:2\n"), -803,
       "The number of ip:port in NETUSR_ADDR item reach the limit!\n"},
      {one_svr(u + "NETUSR_ADDR = [2001:db8::1]\n"), -803,
       "Invalid NETUSR_ADDR value: [2001:db8::1]!\n"},
      {one_svr(u + "NETUSR_ADDR = 192.0.2.1:1\nNETUSR_ADDR = 192.0.2.1:1\n"), -803,
       "Configured same ip:port[192.0.2.1:1]!\n"},
  };
  for (const C &c : cases) {
    EXPECT_EQ(init(c.text), c.rc) << c.text;
    EXPECT_NE(err().find(c.msg), std::string::npos) << c.text << err();
  }
}

TEST_F(Net, KeyLinesAtTheirLimitsAreTaken) {
  const std::string u = "[NETUSR]\nNETSVR_ID = 1\nNETUSR_NAME = U1\n";
  const std::string four = "NETSVR_ADDR = 127.0.0.1:1/localhost:2/[::1]:3/127.0.0.2:4\n";
  ASSERT_EQ(init(one_svr(u +
                         "NETUSR_ID = 16254\nSVR_CELL_NUM = 128\nCLIENT_CELL_NUM = 128\n"
                         "RESVD_LET_PER_CELL = 2048\nRECV_THREADS = 512\n"
                         "MLNK_PER_ECARD = 1\n[NETSVR]\nNETSVR_ID = 894\n"
                         "NETSVR_NAME = " +
                         std::string(16, 'S') + "\n" + four)),
            0)
      << err();
  nts_cfg_sys_t *r = netsvr_cfg_sys_get();
  EXPECT_EQ(r->svr_cell_num, 128);
  EXPECT_EQ(r->client_cell_num, 128);
  EXPECT_EQ(r->resvd_let_per_cell, 2048);
  EXPECT_EQ(netsvr_cfg_find_by_id(894)->n_port, 4u);
  EXPECT_NE(netusr_cfg_find_by_id(16254), nullptr);
  // Automatic base, as strtoul reads it: leading 0 is octal.
  ASSERT_EQ(init(one_svr(u + "NETUSR_ID = 02000\n")), 0) << err();
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("U1")->id, strtoul("02000", nullptr, 0));
}

// Keys outside their section have no effect; a key repeated in one section
// takes its last value and the lookups follow it.
TEST_F(Net, KeysOutsideTheirSectionAndRepeated) {
  ASSERT_EQ(init("NETSVR_ID = 5\nNETUSR_ID = 6\nNETSVR_NAME = X\nRECV_THREADS = 3\n" +
                 one_svr("NETUSR_ID = 7\nNETUSR_NAME = ZZ\nNETUSR_ADDR = 192.0.2.1:9\n")),
            0)
      << err();
  EXPECT_EQ(netsvr_cfg_find_by_id(5), nullptr);
  EXPECT_EQ(netusr_cfg_find_by_id(7), nullptr);
  EXPECT_EQ(netsvr_cfg_sys_get()->recv_threads, 3);
  ASSERT_EQ(init(one_svr("",
                         "NETSVR_ID = 4\nNETSVR_NAME = SVR1\nNETSVR_NAME = SVRX\n"
                         "NETSVR_ADDR = 127.0.0.1:7100/localhost:7101\n"),
                 "SVRX"),
            0)
      << err();
  nts_cfg_sys_t *r = netsvr_cfg_sys_get();
  EXPECT_EQ(netsvr_cfg_find_by_id(1), nullptr);
  EXPECT_EQ(netsvr_cfg_find_by_id(4), r->self);
  EXPECT_EQ(netsvr_cfg_find_by_name("SVR1"), nullptr);
  EXPECT_STREQ(r->self->name, "SVRX");
  // The later address line replaced the first.
  EXPECT_EQ(r->self->n_addr, 2u);
  EXPECT_EQ(r->self->port[0], 7100);
}

std::vector<std::pair<sdint4, std::string>> g_lines;
void keep_line(sdint4 level, const char *line, void *) { g_lines.emplace_back(level, line); }

// Validation, step by step, with the text on standard error and in the event
// log.
TEST_F(Net, ValidationFailures) {
  const std::string cfg = "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG0\nNETSVR_ADDR = ";
  auto user = [](int id, int svr, const std::string &name = "") {
    return "[NETUSR]\nNETSVR_ID = " + std::to_string(svr) + "\nNETUSR_ID = " + std::to_string(id) +
           "\nNETUSR_NAME = " + (name.empty() ? "U" + std::to_string(id) : name) + "\n";
  };
  std::string seventeen;
  for (int i = 0; i < 17; i++) seventeen += user(100 + i, 1);
  struct C {
    std::string text;
    const char *self;
    const char *msg;
  };
  const C cases[] = {
      {one_svr("[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 3\n"), "SVR1",
       "Netusr[:3] config is not completed netsvr[id:1]\n"},
      {one_svr(user(3, 1, "9U")), "SVR1", "Netusr[9U:3] config is not completed netsvr[id:1]\n"},
      {one_svr("[NETUSR]\nNETUSR_ID = 3\nNETUSR_NAME = U3\n"), "SVR1",
       "Netusr[U3:3] config is not completed netsvr[id:65535]\n"},
      {one_svr(user(3, 0)), "SVR1", "Netusr[U3:3] cannot belongs to netcfg[id:0]\n"},
      {one_svr(user(3, 9)), "SVR1", "Netusr[U3:3] cannot find netsvr[id:9]\n"},
      {one_svr(seventeen), "SVR1", "Too many netusrs on netsvr[name:SVR1 id:1]\n"},
      {one_svr("[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = S23456789ABCDEFGH\n"), "SVR1",
       "Netsvr name S23456789ABCDEFGH is invalid,the length of the name should be less than or "
       "equal to 16, and the name can only consist of _$A-Za-z0-9, the first character can't be a "
       "number\n"},
      {one_svr("[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = 2S\n"), "SVR1", "Netsvr name 2S is invalid"},
      {one_svr("[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = S2\n"), "SVR1",
       "Netsvr[S2:2] config is not completed\n"},
      {one_svr("[NETSVR]\nNETSVR_NAME = S2\nNETSVR_ADDR = 127.0.0.1:1\n"), "SVR1",
       "Netsvr[S2:65535] config is not completed\n"},
      {"[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = 127.0.0.1:7001\n", "SVR1",
       "Netcfg[SVR1] config is not completed"},
      {"[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG0\n[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = "
       "SVR1\nNETSVR_ADDR = 127.0.0.1:7001\n",
       "SVR1", "Netcfg[SVR1] config is not completed"},
      {cfg + "192.0.2.1:7000\n[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = "
             "localhost:7001\n",
       "SVR1", "Netcfg must be localhost when netsvr use localhost\n"},
      {cfg + "127.0.0.1:7000\n[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = "
             "127.0.0.1:7001\n[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = SVR2\nNETSVR_ADDR = "
             "192.0.2.2:7002\n",
       "SVR1", "Localhost is not allowed when external ip exists\n"},
      {one_svr(""), "NOBODY", "Cannot find self[NOBODY] in ini file.\n"},
      {cfg + "127.0.0.1:7000\n", "CFG0", "Netcfg requires at least one netsvr\n"},
      {one_svr(""), "CFG0", "Netcfg requires at least one netusr\n"},
  };
  g_lines.clear();
  elog_set_line_hook(keep_line, nullptr);
  for (const C &c : cases) {
    EXPECT_EQ(init(c.text, c.self), NETSVR_EC_INVALID_VALUE) << c.text;
    // The check's text, then the reader's line; the configuration is gone.
    std::string want = std::string(c.msg);
    EXPECT_EQ(err().find(want), 0u) << c.text << err();
    EXPECT_NE(err().find("Read " + path() + " error.\n"), std::string::npos) << err();
    EXPECT_EQ(netsvr_cfg_sys_inited(), 0);
    // The same text in the event log at ERROR.
    while (!want.empty() && want.back() == '\n') want.pop_back();
    bool logged = false;
    for (const auto &l : g_lines) logged |= l.first == ELOG_ERROR && l.second.find(want) == 0;
    EXPECT_TRUE(logged) << want;
    g_lines.clear();
  }
  elog_set_line_hook(nullptr, nullptr);
}

TEST_F(Net, OwnNodeIsAUserOrTheConfigurationServer) {
  ASSERT_EQ(init(kLoop, "USR10"), 0) << err();
  EXPECT_EQ(netsvr_cfg_get_self(), nullptr);
  EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 2u);
  EXPECT_EQ(netsvr_cfg_chk_self_ip(), NETSVR_EC_NOT_LOCAL);
  udbyte buf[64];
  udint4 len = 0;
  EXPECT_EQ(netsvr_cfg_sys_pack(buf, &len), NETSVR_EC_INVALID_VALUE);  // nothing to pack
  ASSERT_EQ(init(kLoop, "CFG0"), 0) << err();
  EXPECT_EQ(netsvr_cfg_self_is_netcfg(), 1);
  EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 2u);  // the NETCFG is not in the list
  // No servers at all: nothing to find, no own server.
  ASSERT_EQ(
      init("[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG0\nNETSVR_ADDR = 192.0.2.1:7000\n", "ANY"), 0)
      << err();
  EXPECT_EQ(netsvr_cfg_get_self(), nullptr);
}

// This machine's own addresses, as `ip -j addr` lists them, are local; an
// address of another machine is not.
TEST_F(Net, OwnAddressesAreLocal) {
  FILE *p = popen("ip -j addr 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::string json;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) json.append(chunk, n);
  pclose(p);
  std::vector<std::string> addrs;
  std::regex local("\"local\":\"([^\"]+)\"");
  for (std::sregex_iterator it(json.begin(), json.end(), local), end; it != end; ++it) {
    std::string a = (*it)[1];
    if (a.rfind("fe80:", 0) != 0) addrs.push_back(a);  // link-local needs a zone
  }
  if (addrs.empty()) GTEST_SKIP() << "ip -j addr lists nothing";
  for (const std::string &a : addrs) {
    std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
    ASSERT_EQ(init("[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG0\nNETSVR_ADDR = localhost:7000\n"
                   "[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = " +
                   host + ":7001\n"),
              0)
        << a << err();
    EXPECT_EQ(netsvr_cfg_chk_self_ip(), 0) << a;
  }
  ASSERT_EQ(init(kFar), 0) << err();
  EXPECT_EQ(netsvr_cfg_chk_self_ip(), NETSVR_EC_NOT_LOCAL);
}

TEST_F(Net, FileThatCannotBeReadGives140) {
  std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  for (const std::string &p : {fifo, sub, dir / "missing.ini"}) {
    netsvr_cfg_sys_destroy(&env);
    EXPECT_EQ(netsvr_cfg_sys_init(&env, "SVR1", p.c_str()), -140) << p;
  }
  netsvr_cfg_sys_destroy(&env);
  EXPECT_EQ(netsvr_cfg_sys_init(&env, "SVR1", (std::string(257, 'p')).c_str()),
            NETSVR_EC_INVALID_VALUE);
}

}  // namespace

namespace {

#include "netsvr_ref.inc"

// Address texts as Python's ipaddress and inet_pton judge them
// (netsvr_ref.py), for a server's and a user's address.
TEST_F(Net, AddressTextsFollowTheReference) {
  ASSERT_EQ(netsvr_cfg_sys_init_raw(&env, "SVR1"), 0);
  for (const AddrRef &c : k_addr_ref) {
    netsvr_cfg *svr;
    netusr_cfg *usr;
    ASSERT_EQ(netsvr_cfg_create("NETSVR", &svr, &usr), 0);
    testing::internal::CaptureStderr();
    sdint4 rc = netsvr_cfg_add_value(nullptr, svr, nullptr, "NETSVR_ADDR", c.text);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc == 0, c.accepted == 1) << c.text;
    if (rc == 0) {
      EXPECT_EQ(svr->n_addr, 1u) << c.text;
      EXPECT_STREQ(svr->addr[0], c.host) << c.text;
      EXPECT_EQ(svr->port[0], c.port) << c.text;
    }
    ASSERT_EQ(netsvr_cfg_create("NETUSR", &svr, &usr), 0);
    testing::internal::CaptureStderr();
    rc = netsvr_cfg_add_value(nullptr, nullptr, usr, "NETUSR_ADDR", c.text);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc == 0, c.accepted == 1) << c.text;
    if (rc == 0) {
      EXPECT_STREQ(usr->host, c.host) << c.text;
      EXPECT_EQ(usr->port, c.port) << c.text;
    }
  }
}

}  // namespace
