// The initialisation control file: the read through hook slots 17 and 18
// (a small host below keeps its record), the defaults, the checks and the
// directories made in a temporary tree.
#include "cfg_dll/init_ctl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/kxini_gen.h"
#include "init_env.h"
#include "support/temp.h"

namespace {

using testsupport::ChdirGuard;
using testsupport::write_file;

// The host tool: its record, and its reading of the key texts. Keys before
// the first section are the database's, later ones the last node's.
init_ctl_cfg g_rec;
// Every text the host is handed, in order and including those it then refuses. It lets a test tell
// a key the library stopped from one the host turned down.
std::vector<std::string> g_texts;

// A value longer than the field is cut to size - 1 characters and still terminated.
void put(char *field, size_t size, const std::string &v) { snprintf(field, size, "%s", v.c_str()); }

// Splits the text at its first '=', so a value may itself contain one. Key names are compared
// exactly, in upper case. Each return uses the comma operator to store the value and then answer
// 0; an unknown key gives -802, which the read passes on to its caller.
sdint4 host_key_value(void *, const char *text) {
  g_texts.push_back(text);
  std::string t = text, k = t.substr(0, t.find('=')), v = t.substr(t.find('=') + 1);
  init_ctl_cfg *r = &g_rec;
  // last_node is -1 from the start of a read until its first section. A freshly initialised record
  // holds 0 instead, so a test that calls the key function without a read must set -1 itself to
  // reach these database keys.
  if (r->last_node < 0) {
    if (k == "SYSTEM_PATH") return put(r->sys_path, sizeof r->sys_path, v), 0;
    if (k == "DB_NAME") return put(r->db_name, sizeof r->db_name, v), 0;
    if (k == "MAIN_SIZE") return r->main_size = atoi(v.c_str()), 0;
    if (k == "DCR_PATH") return put(r->dcr_path, sizeof r->dcr_path, v), 0;
    if (k == "DCR_SEQNO") return r->dcr_seqno = (sdint2)atoi(v.c_str()), 0;
    if (k == "CTL_PATH") return put(r->ctl_paths[r->n_ctl++], INIT_CTL_PATH_SIZE, v), 0;
    return -802;
  }
  // last_node is an index, not a count: with two sections read it is 1 and the keys go to
  // nodes[1].
  init_ctl_node *n = &r->nodes[r->last_node];
  if (k == "PORT_NUM") return n->port = atoi(v.c_str()), 0;
  if (k == "MAL_HOST") return put(n->mal_host, sizeof n->mal_host, v), 0;
  if (k == "MAL_PORT") return n->mal_port = atoi(v.c_str()), 0;
  if (k == "CONFIG_PATH") return put(n->node_path, sizeof n->node_path, v), 0;
  return -802;
}

// Must return the same record that parse() and validate() pass in. Otherwise the nodes made
// through this hook and the values stored by host_key_value would land in different places.
void *host_record(void *) { return &g_rec; }

// A system path of 128 characters under dir.
std::string long_sys(const std::string &dir) {
  // One slash plus 127 - dir.size() letters brings the total to 128 whatever the length of dir.
  // dir must not exceed 127 characters, because the unsigned subtraction would wrap.
  return dir + "/" + std::string(127 - dir.size(), 's');
}

// stat follows symbolic links, and a missing path simply counts as no directory.
bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Binds the host functions above to the library for each test. parse() and validate() both work on
// g_rec as it stands, so a test that wants a clean start between two calls has to run
// init_ctl_cfg_init itself.
class InitCtl : public InitEnv {
 protected:
  void SetUp() override {
    InitEnv::SetUp();
    // Set again for every test, since one of them clears both hooks to see the answer without a
    // host.
    global_cfg_hook.init_key_value = host_key_value;
    global_cfg_hook.init_ctl_get = host_record;
    init_ctl_cfg_init(&g_rec);
    g_texts.clear();
    msg_[0] = '\0';
  }
  sdint4 parse(const std::string &text) {
    std::string p = dir_ / "init.ini";
    EXPECT_TRUE(write_file(p, text));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Standard output is kept in out_ because the node limit is reported there; standard error is
    // captured only to keep the test log quiet. out_ holds the latest read only.
    sdint4 rc = init_ctl_cfg_parse(&env_, &g_rec, p.c_str(), msg_);
    out_ = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return rc;
  }
  // Can be called without a read before it: the initialised record already counts as one node.
  // Standard error goes to err_, since the DCR refusals are written there and not to msg_.
  sdint4 validate() {
    testing::internal::CaptureStderr();
    sdint4 rc = init_ctl_cfg_validate(&env_, &g_rec, msg_);
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  char msg_[INIT_CTL_MSG_SIZE];
  std::string out_, err_;
};

TEST_F(InitCtl, StartValues) {
  // The filler makes any checked field that the initialisation leaves alone stand out; zeroed
  // memory would hide a forgotten 0 or empty string.
  memset(&g_rec, 0x5a, sizeof g_rec);
  init_ctl_cfg_init(&g_rec);
  EXPECT_STREQ(g_rec.path_sep, "/");
  EXPECT_EQ(g_rec.main_size, -1);
  EXPECT_EQ(g_rec.roll_size, -1);
  EXPECT_EQ(g_rec.system_size, -1);
  EXPECT_EQ(g_rec.n_ctl, 0);
  EXPECT_EQ(g_rec.host_a[0], -1);
  EXPECT_EQ(g_rec.host_a[1], 1);
  EXPECT_EQ(g_rec.dcr_seqno, 255);
  const sdint4 host_b[7] = {0, 4096, 8000, 32, 64, 1, 1};
  for (int i = 0; i < 7; i++) EXPECT_EQ(g_rec.host_b[i], host_b[i]) << i;
  // 0 means one node, so a record that is never read can go straight to validation. Reading resets
  // it to -1 and counts up from there.
  EXPECT_EQ(g_rec.last_node, 0);
  EXPECT_EQ(g_rec.db_dir_flag, 1);
  EXPECT_EQ(g_rec.parse_flag, 0);
  EXPECT_STREQ(g_rec.sys_path, "");
  EXPECT_STREQ(g_rec.nodes[0].name, "");
}

TEST_F(InitCtl, ReadHandsKeysToTheHostAndSectionsBecomeNodes) {
  // The mixed case of ep01 and Ep02 shows that section names are stored in upper case, and the
  // blanks around '=' must be gone from the texts the host receives.
  ASSERT_EQ(parse("DB_NAME = demo\nSYSTEM_PATH = /x\n[ep01]\nPORT_NUM = 5300\n[Ep02]\n"
                  "MAL_HOST = 10.0.0.2\n"),
            0);
  EXPECT_EQ(g_rec.parse_flag, 1);
  EXPECT_EQ(g_texts, (std::vector<std::string>{"DB_NAME=demo", "SYSTEM_PATH=/x", "PORT_NUM=5300",
                                               "MAL_HOST=10.0.0.2"}));
  EXPECT_EQ(g_rec.last_node, 1);
  EXPECT_STREQ(g_rec.nodes[0].name, "EP01");
  EXPECT_EQ(g_rec.nodes[0].port, 5300);
  // 255 is the type before validation; the check later gives node 0 the type 0.
  EXPECT_EQ(g_rec.nodes[0].type, 255);
  EXPECT_STREQ(g_rec.nodes[1].name, "EP02");
  EXPECT_STREQ(g_rec.nodes[1].mal_host, "10.0.0.2");
  EXPECT_EQ(init_ctl_node_find_by_name(&g_rec, "ep02"), &g_rec.nodes[1]);
  EXPECT_EQ(init_ctl_node_find_by_name(&g_rec, "EP03"), nullptr);

  // No section: the count stays -1 until the check makes it node 0.
  init_ctl_cfg_init(&g_rec);
  // The record started at 0, so the -1 below comes from the read itself.
  ASSERT_EQ(parse("DB_NAME = demo\n"), 0);
  EXPECT_EQ(g_rec.last_node, -1);
}

TEST_F(InitCtl, ReadRefusals) {
  // A repeated name is tried against node 0 and against a later node, because a search that
  // skipped either end would pass one of them. In the last case the key has 7 characters and the
  // value 994, together 1,001 and one over the limit.
  struct Case {
    const char *what;
    std::string text;
    sdint4 rc;
  } cases[] = {
      {"a key the host refuses", "NO_SUCH = 1\n", -802},
      {"a fifth node", "[a]\n[b]\n[c]\n[d]\n[e]\n", -2206},
      {"node 0 again", "[a]\n[b]\n[A]\n", -801},
      {"a later node again", "[a]\n[b]\n[B]\n", -801},
      {"key and value over 1,000", "DB_NAME = " + std::string(994, 'n') + "\n", -2206},
  };
  for (const Case &c : cases) {
    // A failed read can leave nodes behind, as the four kept after the fifth is refused show, so
    // each case starts from a fresh record.
    init_ctl_cfg_init(&g_rec);
    EXPECT_EQ(parse(c.text), c.rc) << c.what;
    EXPECT_STREQ(msg_, "invalid control file.\n") << c.what;
  }
  // Covers the last case alone, because each parse replaces out_: an overlong key is refused
  // without a word on standard output.
  EXPECT_EQ(out_, "");
  init_ctl_cfg_init(&g_rec);
  parse("[a]\n[b]\n[c]\n[d]\n[e]\n");
  EXPECT_EQ(out_, "EP count of VLX can not exceed 4 with current release.\n");
  // Index 3 is the fourth node; the refused fifth did not advance it.
  EXPECT_EQ(g_rec.last_node, 3);

  // An empty file is a valid control file, even straight after a failed read into the same record.
  EXPECT_EQ(parse(""), 0);
  std::string missing = dir_ / "missing.ini";
  EXPECT_EQ(init_ctl_cfg_parse(&env_, &g_rec, missing.c_str(), msg_), -140);
  // 257 characters with the slash. A path too long to use gives the same code as a missing file.
  std::string long_path = "/" + std::string(256, 'p');
  EXPECT_EQ(init_ctl_cfg_parse(&env_, &g_rec, long_path.c_str(), msg_), -140);
}

TEST_F(InitCtl, KeyAndSectionActions) {
  // The initialised record has last_node 0, where the host would look for node keys and refuse
  // DB_NAME with -802.
  g_rec.last_node = -1;
  // 1,000 characters of key and value pass; 1,001 do not, and the host never sees them.
  EXPECT_EQ(init_ctl_cfg_add_value(&env_, "DB_NAME", std::string(993, 'n').c_str()), 0);
  EXPECT_EQ(init_ctl_cfg_add_value(&env_, "DB_NAME", std::string(994, 'n').c_str()), -2206);
  ASSERT_EQ(g_texts.size(), 1u);
  // 7 for the key, 1 for '=' and 993 for the value. The '=' is not counted against the limit of
  // 1,000, so the text handed over may be 1,001 characters long.
  EXPECT_EQ(g_texts[0].size(), 1001u);
  // Names of 1 to 128 characters are taken; an empty one and one of 129 give the same code.
  EXPECT_EQ(init_ctl_node_create(&env_, ""), -840);
  EXPECT_EQ(init_ctl_node_create(&env_, std::string(129, 'n').c_str()), -840);
  EXPECT_EQ(init_ctl_node_create(&env_, std::string(128, 'n').c_str()), 0);
  // With the hooks gone both actions answer -104 instead of calling through a null pointer.
  global_cfg_hook.init_key_value = nullptr;
  global_cfg_hook.init_ctl_get = nullptr;
  EXPECT_EQ(init_ctl_cfg_add_value(&env_, "DB_NAME", "x"), -104);
  EXPECT_EQ(init_ctl_node_create(&env_, "a"), -104);
}

TEST_F(InitCtl, DefaultsInAnEmptyTree) {
  // Without a SYSTEM_PATH the database goes under the working directory, so the test moves into
  // the temporary tree before anything is created.
  ChdirGuard cd(dir_.path);
  ASSERT_TRUE(cd.ok());
  char cwd[4096];
  // The expected paths are built from getcwd and not from dir_.path, because the two texts differ
  // when the temporary directory is reached through a symbolic link.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string base = std::string(cwd) + "/TIRUSO";
  // The empty read leaves last_node at -1; validation has to turn that into node 0 and fill in its
  // name, port and paths.
  ASSERT_EQ(parse(""), 0);
  ASSERT_EQ(validate(), 0) << msg_;
  EXPECT_STREQ(g_rec.db_name, "TIRUSO");
  EXPECT_EQ(std::string(g_rec.sys_path), base);
  EXPECT_EQ(std::string(g_rec.system_path), base + "/SYSTEM.DBF");
  EXPECT_EQ(std::string(g_rec.roll_path), base + "/ROLL.DBF");
  EXPECT_EQ(std::string(g_rec.main_path), base + "/MAIN.DBF");
  EXPECT_EQ(std::string(g_rec.hmain_path), base + "/HMAIN");
  // The smallest SYSTEM size follows the page size: 8192 / 256 = 32 here, and 16384 / 256 = 64
  // further down.
  EXPECT_EQ(g_rec.system_size, 8192 / 256);
  EXPECT_EQ(g_rec.roll_size, 128);
  EXPECT_EQ(g_rec.main_size, 128);
  ASSERT_EQ(g_rec.n_ctl, 1);
  EXPECT_EQ(std::string(g_rec.ctl_paths[0]), base + "/kx.ctl");
  EXPECT_EQ(g_rec.last_node, 0);
  const init_ctl_node &n = g_rec.nodes[0];
  EXPECT_STREQ(n.name, "ZEDAZAZU");
  EXPECT_EQ(n.type, 0);
  EXPECT_EQ(n.port, 5236);
  EXPECT_EQ(std::string(n.node_path), base);
  EXPECT_EQ(std::string(n.kxini_path), base + "/kx.ini");
  EXPECT_EQ(std::string(n.temp_path), base);
  EXPECT_EQ(std::string(n.sqllog_path), base + "/sqllog.ini");
  EXPECT_EQ(std::string(n.bak_path), base + "/bak");
  // Two log files are the minimum that validation accepts, so the default list has exactly two.
  ASSERT_EQ(n.n_log, 2);
  EXPECT_EQ(std::string(n.log_paths[0]), base + "/TIRUSO01.log");
  EXPECT_EQ(std::string(n.log_paths[1]), base + "/TIRUSO02.log");
  EXPECT_TRUE(is_dir(base));
  EXPECT_TRUE(is_dir(base + "/bak"));
  EXPECT_FALSE(is_dir(base + "/HMAIN"));  // only named

  // Without the database directory, into the system path itself; a larger
  // page raises the smallest SYSTEM size.
  init_ctl_cfg_init(&g_rec);
  g_rec.db_dir_flag = 0;
  ini_set_value_low(INI_GLOBAL_PAGE_SIZE, 16384, 0);
  ASSERT_EQ(validate(), 0) << msg_;
  // sys_path stays the bare working directory; with the flag set, the database name was appended
  // to it.
  EXPECT_EQ(std::string(g_rec.sys_path), cwd);
  EXPECT_EQ(std::string(g_rec.system_path), std::string(cwd) + "/SYSTEM.DBF");
  EXPECT_EQ(g_rec.system_size, 64);
  EXPECT_EQ(std::string(g_rec.nodes[0].log_paths[1]), std::string(cwd) + "/TIRUSO02.log");
}

TEST_F(InitCtl, NodesOfACluster) {
  std::string sys = dir_ / "db";
  // Node 0 leaves out PORT_NUM and CONFIG_PATH while node 1 gives both, so one read shows the
  // defaults and the given values side by side. More than one node needs the DCR path and number
  // as well.
  ASSERT_EQ(parse("SYSTEM_PATH = " + sys + "\nDB_NAME = vlx\nDCR_PATH = /dev/dcr\nDCR_SEQNO = 0\n" +
                  "[ep0]\nMAL_HOST = h0\nMAL_PORT = 7000\n" +
                  "[ep1]\nPORT_NUM = 5300\nMAL_HOST = h1\nMAL_PORT = 7001\nCONFIG_PATH = " + sys +
                  "/ep1\n"),
            0);
  ASSERT_EQ(validate(), 0) << msg_;
  const init_ctl_node &a = g_rec.nodes[0], &b = g_rec.nodes[1];
  EXPECT_EQ(a.type, 0);
  EXPECT_EQ(b.type, 255);  // only node 0 takes a type
  EXPECT_EQ(a.port, 5236);
  EXPECT_EQ(b.port, 5300);
  // CONFIG_PATH moves only the node's ini files. Its logs and backup directory remain in the
  // shared database directory, as the next lines show.
  EXPECT_EQ(std::string(b.kxini_path), sys + "/ep1/kx.ini");
  EXPECT_EQ(std::string(b.sqllog_path), sys + "/ep1/sqllog.ini");
  // The two digits are the node index and the log number: node 1 has vlx11 and vlx12, where a
  // single node 0 has 01 and 02.
  EXPECT_EQ(std::string(b.log_paths[0]), sys + "/vlx/vlx11.log");
  EXPECT_EQ(std::string(b.log_paths[1]), sys + "/vlx/vlx12.log");
  EXPECT_EQ(std::string(b.bak_path), sys + "/vlx/bak");

  // A cluster node without its mail address is refused after the defaults.
  init_ctl_cfg_init(&g_rec);
  // Only MAL_PORT of the second node is missing. The message is shared by several fields, so it
  // does not say which one was at fault.
  ASSERT_EQ(parse("SYSTEM_PATH = " + sys + "\nDCR_PATH = /dev/dcr\nDCR_SEQNO = 0\n" +
                  "[ep0]\nMAL_HOST = h0\nMAL_PORT = 7000\n[ep1]\nMAL_HOST = h1\n"),
            0);
  EXPECT_EQ(validate(), -1);
  EXPECT_STREQ(msg_, "inst_name, kxini_path, port, mal_host or mal_port error!\n");
  EXPECT_EQ(g_rec.nodes[1].port, 5236);  // the defaults stay
}

TEST_F(InitCtl, Refusals) {
  const std::string sys = dir_ / "db";
  // A plain file, used below as if it were a directory: nothing can be created beneath it,
  // whatever rights the test runs with.
  const std::string file = dir_ / "plain";
  ASSERT_TRUE(write_file(file, "x"));
  auto set = [](char *f, const std::string &v) {
    snprintf(f, INIT_CTL_PATH_SIZE, "%s", v.c_str());
  };
  // Each case starts from a record that differs from the defaults only in its system path and then
  // breaks it in one way. change is a plain function pointer, so its lambdas cannot capture and
  // receive both paths as arguments.
  struct Case {
    const char *what;
    void (*change)(init_ctl_cfg *r, const std::string &sys, const std::string &file);
    sdint4 rc;
    std::string msg;  // or, starting with "stderr:", standard error
  } cases[] = {
      {"system path on the distributed file system",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         strcpy(r->sys_path, "$/db");
       },
       -1, "system_path cannot be set in dfs.\n"},
      {"DCR path alone",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { strcpy(r->dcr_path, "/d"); },
       -1, "stderr:DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"DCR number alone",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->dcr_seqno = 1; }, -1,
       "stderr:DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"two nodes without DCR",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->last_node = 1; }, -1,
       "stderr:DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"database path over 256",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         r->sys_path[0] = '/';
         // The path has 251 characters. Appending /TIRUSO makes 258, over the 256 allowed, while
         // the message quotes the path without the database name.
         memset(r->sys_path + 1, 's', 250);
         r->sys_path[251] = '\0';
       },
       -1, "init database path /" + std::string(250, 's') + " is too long, more than 256.\n"},
      {"system path over 238",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         // With the database directory off, the 239 characters are used as they are and meet the
         // limit of 238 directly.
         r->db_dir_flag = 0;
         r->sys_path[0] = '/';
         memset(r->sys_path + 1, 's', 238);
         r->sys_path[239] = '\0';
       },
       -1, "/" + std::string(238, 's') + " is too long.\n"},
      {"system directory not made",
       [](init_ctl_cfg *r, const std::string &, const std::string &f) {
         // The parent is the plain file, so creation must fail; with the flag at 0 the failing
         // directory is exactly this path.
         snprintf(r->sys_path, sizeof r->sys_path, "%s/sub", f.c_str());
         r->db_dir_flag = 0;
       },
       -1, "create dir '" + file + "/sub' failed\n"},
      {"small SYSTEM",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->system_size = 31; }, -1,
       "invalid system_size.\n"},
      {"small ROLL",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->roll_size = 31; }, -1,
       "invalid roll_size.\n"},
      {"small MAIN",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->main_size = 31; }, -1,
       "invalid main_size.\n"},
      {"MAIN in the huge directory",
       [](init_ctl_cfg *r, const std::string &s, const std::string &) {
         snprintf(r->hmain_path, sizeof r->hmain_path, "%s/H", s.c_str());
         snprintf(r->main_path, sizeof r->main_path, "%s/H/MAIN.DBF", s.c_str());
       },
       -7039, "Invalid MAIN_DBF_PATH, cannot set dbf in huge path\n"},
      {"SYSTEM under the huge directory",
       [](init_ctl_cfg *r, const std::string &s, const std::string &) {
         snprintf(r->hmain_path, sizeof r->hmain_path, "%s/H", s.c_str());
         // One level deeper than the MAIN case: anything beneath the huge directory is refused,
         // not just its direct contents.
         snprintf(r->system_path, sizeof r->system_path, "%s/H/x/SYSTEM.DBF", s.c_str());
       },
       -7039, "Invalid SYSTEM_DBF_PATH, cannot set dbf path in huge path\n"},
      {"ROLL in the huge directory",
       [](init_ctl_cfg *r, const std::string &s, const std::string &) {
         snprintf(r->hmain_path, sizeof r->hmain_path, "%s/H", s.c_str());
         snprintf(r->roll_path, sizeof r->roll_path, "%s/H/ROLL.DBF", s.c_str());
       },
       -7039, "Invalid ROLL_DBF_PATH, cannot set dbf path in huge path\n"},
      {"temporary files in the huge directory",
       [](init_ctl_cfg *r, const std::string &s, const std::string &) {
         snprintf(r->hmain_path, sizeof r->hmain_path, "%s/H", s.c_str());
         // The same directory as the huge one counts as inside it.
         snprintf(r->nodes[0].temp_path, sizeof r->nodes[0].temp_path, "%s/H", s.c_str());
       },
       -7039, "Invalid TEMP_DBF_PATH, cannot set dbf path in huge path\n"},
      {"one log file",
       [](init_ctl_cfg *r, const std::string &, const std::string &) { r->nodes[0].n_log = 1; }, -1,
       "the log file number must be equal to or more than 2.\n"},
      {"log file name over 256",
       [](init_ctl_cfg *r, const std::string &s, const std::string &) {
         // Keeps the database name out of the directory part. The log path is then 128 + 1 + 128 +
         // 6 = 263 characters, whereas the fixed data file names still fit, so the log file is the
         // first to exceed 256.
         r->db_dir_flag = 0;
         memset(r->db_name, 'n', 128);
         r->db_name[128] = '\0';
         snprintf(r->sys_path, sizeof r->sys_path, "%s", long_sys(s).c_str());
       },
       -1, long_sys(sys) + "/" + std::string(128, 'n') + "01.log is too long, more than 256.\n"},
      {"a default path over 256",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         // The node path itself has 252 characters and fits, but the default built from it does
         // not: adding /kx.ini gives 259.
         r->nodes[0].node_path[0] = '/';
         memset(r->nodes[0].node_path + 1, 'p', 251);
         r->nodes[0].node_path[252] = '\0';
       },
       -1, "/" + std::string(251, 'p') + " is too long.\n"},
      {"backup on the distributed file system",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         strcpy(r->nodes[0].bak_path, "$/bak");
       },
       -7039, "bak_path cannot be set in dfs.\n"},
      {"more control files than the record holds",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         r->n_ctl = INIT_CTL_FILE_MAX + 1;
       },
       -1, "invalid control file.\n"},
      {"more nodes than the record holds",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         // last_node is an index, so INIT_CTL_NODE_MAX already points one past the last node. The
         // control and log file counts need + 1 to exceed their arrays.
         r->last_node = INIT_CTL_NODE_MAX;
       },
       -1, "invalid control file.\n"},
      {"more log files than the record holds",
       [](init_ctl_cfg *r, const std::string &, const std::string &) {
         r->nodes[0].n_log = INIT_CTL_FILE_MAX + 1;
       },
       -1, "invalid control file.\n"},
  };
  for (const Case &c : cases) {
    init_ctl_cfg_init(&g_rec);
    set(g_rec.sys_path, sys);
    c.change(&g_rec, sys, file);
    // Cleared so that the message of the previous case cannot satisfy this one.
    msg_[0] = '\0';
    EXPECT_EQ(validate(), c.rc) << c.what;
    // The prefix selects the stream to compare, and its 7 characters are cut off before the
    // comparison.
    if (c.msg.rfind("stderr:", 0) == 0)
      EXPECT_EQ(err_, c.msg.substr(7)) << c.what;
    else  // cut to the caller's buffer
      EXPECT_EQ(std::string(msg_), c.msg.substr(0, INIT_CTL_MSG_SIZE - 1)) << c.what;
  }
}

TEST_F(InitCtl, AcceptedNearTheLimits) {
  const std::string sys = dir_ / "db";
  init_ctl_cfg_init(&g_rec);
  snprintf(g_rec.sys_path, sizeof g_rec.sys_path, "%s", sys.c_str());
  // A huge directory that only shares a prefix, sizes at the minimum, given
  // control and log files whose directories are made.
  snprintf(g_rec.hmain_path, sizeof g_rec.hmain_path, "%s/TIRUSO/H", sys.c_str());
  // H2 begins with the text of H but is its sibling. Comparing the leading characters alone would
  // wrongly place MAIN in the huge directory.
  snprintf(g_rec.main_path, sizeof g_rec.main_path, "%s/TIRUSO/H2/MAIN.DBF", sys.c_str());
  // 32 is the lowest value accepted for each of the three; the refusals use 31.
  g_rec.system_size = g_rec.roll_size = g_rec.main_size = 32;
  g_rec.n_ctl = 2;
  snprintf(g_rec.ctl_paths[0], INIT_CTL_PATH_SIZE, "%s/c1/kx.ctl", sys.c_str());
  snprintf(g_rec.ctl_paths[1], INIT_CTL_PATH_SIZE, "%s/c2/kx.ctl", sys.c_str());
  // Given files replace the defaults entirely: three logs stay three, and their directories are
  // made although the data file's is not.
  g_rec.nodes[0].n_log = 3;
  for (int i = 0; i < 3; i++)
    snprintf(g_rec.nodes[0].log_paths[i], INIT_CTL_PATH_SIZE, "%s/log%d/a.log", sys.c_str(), i);
  ASSERT_EQ(validate(), 0) << msg_;
  for (const char *d : {"/c1", "/c2", "/log0", "/log1", "/log2", "/TIRUSO/bak"})
    EXPECT_TRUE(is_dir(sys + d)) << d;
  EXPECT_FALSE(is_dir(sys + "/TIRUSO/H2"));  // a data file's directory is the host's
  EXPECT_EQ(g_rec.n_ctl, 2);
  EXPECT_EQ(g_rec.nodes[0].n_log, 3);
}

TEST_F(InitCtl, NodeRolesSkipTheirFiles) {
  const std::string sys = dir_ / "db";
  struct Case {
    sdint4 mode;
    bool main, ctl, logs, bak;
  } cases[] = {
      {INI_DPC_MODE_NONE, true, true, true, true},  {INI_DPC_MODE_MP, true, true, true, true},
      {INI_DPC_MODE_BP, false, true, true, true},   {INI_DPC_MODE_BS, false, true, true, true},
      {INI_DPC_MODE_SP, true, false, false, false},
  };
  for (const Case &c : cases) {
    // Set before the record is validated, since the role decides which files receive defaults. The
    // fixture's teardown puts the parameter back.
    ini_set_value_low(INI_DPC_MODE, (udint4)c.mode, 0);
    init_ctl_cfg_init(&g_rec);
    // Each role gets its own directory, so files and directories of one case cannot influence the
    // next.
    snprintf(g_rec.sys_path, sizeof g_rec.sys_path, "%s/%d", sys.c_str(), c.mode);
    g_rec.main_size = 1;  // checked only where MAIN is made
    // A role that makes MAIN must stumble over the size 1; one that does not must pass with it,
    // which shows the size check is skipped together with the file.
    ASSERT_EQ(validate(), c.main ? -1 : 0) << c.mode;
    if (c.main) {
      // -1 asks for the default size. The second validation runs on the record the failed one
      // left, so defaults already filled in must be acceptable as input.
      g_rec.main_size = -1;
      ASSERT_EQ(validate(), 0) << c.mode << msg_;
    }
    // A skipped file shows as an empty path or a count of 0. INI_DPC_MODE_SP keeps MAIN but has no
    // control file, logs or backup path.
    EXPECT_EQ(g_rec.main_path[0] != '\0', c.main) << c.mode;
    EXPECT_EQ(g_rec.n_ctl == 1, c.ctl) << c.mode;
    EXPECT_EQ(g_rec.nodes[0].n_log == 2, c.logs) << c.mode;
    EXPECT_EQ(g_rec.nodes[0].bak_path[0] != '\0', c.bak) << c.mode;
  }
}

TEST(InitPath, IsParent) {
  // The match must end at a separator, so /a/bc is not under /a/b. Equal paths count as inside,
  // with or without a trailing slash, and case matters.
  struct Case {
    const char *path, *dir;
    sdint4 want;
  } cases[] = {
      {"/a/bc", "/a/b", 0}, {"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b", 1},
      {"/a", "/a/b", 0},    {"/A/b", "/a/b", 0},   {"/a/b/", "/a/b", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(init_path_is_parent(c.path, c.dir), c.want) << c.path << " " << c.dir;
}

TEST(InitPath, IsHelp) {
  // Only the bare word counts, in any case. HELP=1 is an ordinary key with a value and HELPS
  // merely begins with it.
  struct Case {
    const char *text;
    sdint4 want;
  } cases[] = {{"HELP", 1}, {"help", 1}, {"HeLp", 1}, {"HELP=1", 0}, {"HELPS", 0}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(init_para_str_is_help(c.text), c.want) << c.text;
}

TEST(InitPath, ParentDirectories) {
  testsupport::TempDir dir("initdir");
  ASSERT_TRUE(dir.ok());
  char msg[INIT_CTL_MSG_SIZE] = "";
  // Paths starting with + or $ are answered with 0 and need no local directory.
  EXPECT_EQ(init_cfg_create_parent_dir("+DATA/db/x.dbf", msg), 0);
  EXPECT_EQ(init_cfg_create_parent_dir("$/dfs/db/x.dbf", msg), 0);
  // Creates all three missing levels and stops before the last component, which is taken as the
  // file name.
  EXPECT_EQ(init_cfg_create_parent_dir((dir / "a/b/c/x.dbf").c_str(), msg), 0);
  EXPECT_TRUE(is_dir(dir / "a/b/c"));
  EXPECT_FALSE(is_dir(dir / "a/b/c/x.dbf"));
  {
    // The inner scope ends the change of directory before the remaining checks and before the
    // temporary tree is removed.
    ChdirGuard cd(dir.path);
    EXPECT_EQ(init_cfg_create_parent_dir("bare.dbf", msg), 0);  // the working directory
    EXPECT_FALSE(is_dir(dir / "bare.dbf"));
  }
  ASSERT_TRUE(write_file(dir / "f", "x"));
  // The parent exists but is a plain file, so being present is not enough; the message names the
  // parent and not the requested file.
  EXPECT_EQ(init_cfg_create_parent_dir((dir / "f/x.dbf").c_str(), msg), -1);
  EXPECT_STREQ(msg, ("create dir '" + (dir / "f") + "' failed\n").c_str());
}

}  // namespace
