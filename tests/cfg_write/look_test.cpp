// The view message (decoded by a python struct reader), the temporary
// parameter file and the comparison of two files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_look.h"
#include "cfg_dll/ini_view.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "pub/utl_path.h"
#include "support/child_proc.h"
#include "support/fail_after.h"
#include "support/temp.h"

namespace {

// Reads a file whole in binary. A file that cannot be opened gives "", the same as an empty one.
std::string slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// Gives each test a directory as CONFIG_PATH with a small kx.ini in it. The file is not read into
// the records here, so the values in force and those in the file differ, which the view message
// has to show.
class Look : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    std::string tmpl = testsupport::disk_base() + "/kxlook_test_XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so tmpl holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // All three records are set again for each test, so no value carries over from the one before.
    for (ini_info *r : {&default_ini_info, &global_ini_info, &temp_ini_info})
      ini_set_default_value_low(r, 0);
    strcpy(global_ini_info.config_path, dir_.c_str());
    put("kx.ini", "MAX_SESSIONS = 300\nCKPT_FLUSH_RATE = 2.5\nCOMMIT_WRITE = IMMEDIATE,NOWAIT\n");
    strcpy(global_ini_info.ini_path, (dir_ + "/kx.ini").c_str());
    ctl_sys_init();
    mo_ = rt_memobj_vpool_create_ex(nullptr, "look", 64 * 1024, KX_FLINE);
  }
  void TearDown() override {
    rt_memobj_destroy(nullptr, mo_);
    ctl_sys_destory();
    ini_clear_trash(&temp_ini_info);
    testsupport::run_command("rm -rf '" + dir_ + "'");
    IniRecords::TearDown();
  }
  // Writes a file in the test directory, replacing any earlier text, and returns its full path.
  // The stream is a temporary that closes at the end of its statement, so the text is in the file
  // before the path is returned.
  std::string put(const std::string &name, const std::string &text) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // The python reader's lines for a message.
  std::string decode(const udbyte *m, udint4 len, udint4 header) {
    // The bytes go through a file to a reader in another language, so a layout mistake cannot hide
    // by being made the same way on both sides. The header count tells that reader how many
    // leading bytes come before the message.
    const std::string bin = put("view.bin", std::string((const char *)m, len));
    const auto [out, rc] = testsupport::run_command(
        "python3 " + std::string(ZQL_SOURCE_DIR) + "/tests/cfg_write/view_decode.py " +
        std::string(ZQL_SOURCE_DIR) + "/cfg_dll/kxini.tsv " + bin + " " + std::to_string(header));
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  std::string dir_;
  rt_memobj *mo_ = nullptr;
};

TEST_F(Look, ViewMessageDecodedByPython) {
  // 500 in force against 300 in kx.ini gives the row for MAX_SESSIONS columns that can be told
  // apart.
  global_ini_info.max_sessions = 500;
  std::string ctl = put("kx.ctl", "");
  ASSERT_EQ(ctl_sys_add_file(ctl.c_str(), 0), 0);
  strcpy(global_ini_info.instance_name, "KXV1");
  udbyte *m = nullptr;
  udint4 len = 0;
  ASSERT_EQ(ini_msg_build(nullptr, 8, &m, &len), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(len, 8 + 2 + 4 + ini_msg_len_calc(nullptr));
  const std::string d = decode(m, len, 8);
  mem_free(nullptr, m);
  // rfind with position 0 matches only at the very start, so this checks that the name and
  // CTL_PATH come first.
  EXPECT_EQ(d.rfind("name 'KXV1'\n0 CTL_PATH 1 " + ctl + "|" + ctl + "|\n", 0), 0u)
      << d.substr(0, 200);
  // In force, for the session (none: in force again), in the file.
  for (const char *line :
       {"\n282 MAX_SESSIONS 500 500 300\n", "\n273 CKPT_FLUSH_RATE 0.0 0.0 2.5\n",
        "\n712 COMMIT_WRITE [IMMEDIATE,WAIT] [IMMEDIATE,WAIT] [IMMEDIATE,NOWAIT]\n"})
    EXPECT_NE(d.find(line), std::string::npos) << line;
  size_t entries = 0;
  for (char c : d) entries += c == '\n';
  size_t shown = 0;
  for (sdint4 n = 0; n < ini_get_para_num(); n++) shown += ini_msg_is_shown(n);
  // The reader prints one line for each entry and one for the name, hence the 1 added to the
  // number of shown rows.
  EXPECT_EQ(entries, shown + 1);
  // These two parameters must not appear in the message at all.
  EXPECT_EQ(d.find("GLOBAL_SVR_KEY"), std::string::npos);
  EXPECT_EQ(d.find("SQL_TRACE_MASK"), std::string::npos);

  // No instance name, a DPC SP node: name length 0 and no CTL_PATH entry.
  ctl_sys_destory();
  global_ini_info.instance_name[0] = '\0';
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_SP);
  ASSERT_EQ(ini_msg_build(nullptr, 0, &m, &len), 0);
  const std::string sp = decode(m, len, 0);
  mem_free(nullptr, m);
  // The mode goes back to none, and the control file list is set up again because TearDown
  // destroys it once more.
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_NONE);
  ctl_sys_init();
  EXPECT_EQ(sp.rfind("name ''\n", 0), 0u);
  EXPECT_EQ(sp.find(" CTL_PATH "), std::string::npos);
}

// Memory short at any allocation gives -503 and no message, never a halt.
TEST_F(Look, ViewMessageOutOfMemoryIsAnError) {
  int refused = 0;
  // Each round moves the failure one allocation further on, so low values of n fail early in the
  // build and high ones may let it finish.
  for (int n = 0; n < 64; n++) {
    udbyte *m = nullptr;
    udint4 len = 0;
    sdint4 rc;
    {
      // The inner block ends the induced failure before the checks and mem_free below run.
      testsupport::FailAfter fail(n);
      rc = ini_msg_build(nullptr, 0, &m, &len);
    }
    if (m == nullptr) {
      EXPECT_EQ(rc, -503) << n;
      refused++;
    }
    mem_free(nullptr, m);
  }
  // At least one round must have failed, otherwise the error path was never reached.
  EXPECT_GT(refused, 0);
}

TEST_F(Look, TemporaryFileIsNewPrivateAndNamedByASafeTag) {
  char path[KX_PATH_SIZE];
  // An empty tag, or one with a dot, slash or blank, is refused, so a tag cannot lead out of the
  // directory. Letters, digits and underscore pass below.
  for (const char *bad : {"", "../up", "a/b", "x.y", "sp ace"})
    EXPECT_EQ(ini_gen_tmp_ini_path(path, bad), -8078) << bad;
  ASSERT_GT(ini_gen_tmp_ini_path(path, "Chk_01"), 0);
  const std::string p = path;
  EXPECT_EQ(p.rfind(dir_ + "/##kx_Chk_01_", 0), 0u) << p;
  EXPECT_EQ(p.substr(p.size() - 4), ".ini");

  ASSERT_EQ(ini_gen_tmp_ini_file(path), 0);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = slurp(path);
  EXPECT_NE(text.find("\nMAX_SESSIONS = 300\n"), std::string::npos);
  EXPECT_EQ(ini_gen_tmp_ini_file(path), -140) << "never over an existing file";
  const std::string victim = put("victim", "keep");
  // A link already standing at the name counts as an existing file. It must not be followed, so
  // the file it points to keeps its text.
  const std::string link = dir_ + "/##kx_link_1.ini";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(ini_gen_tmp_ini_file(link.c_str()), -140);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(ini_gen_tmp_ini_file((dir_ + "/no/such/dir.ini").c_str()), -140);
}

TEST_F(Look, ComparisonListsDifferingOptimizerValues) {
  struct Case {
    const char *what, *first, *second, *want;
  };
  // The result names each optimizer parameter whose text differs and gives the first file's value
  // in brackets. An absent or empty value stands for the default text, and texts are compared, not
  // numbers: 00 against the default 0 differs. MAX_SESSIONS with 5 and 9 is not listed, and a
  // 16-character value leaves the brackets empty.
  const Case cases[] = {
      {"order and comments", "# one\nUSE_PLN_POOL = 0\nOPTIMIZER_MODE = 1\nMAX_SESSIONS = 5\n",
       "OPTIMIZER_MODE = 1\n\n; other\nMAX_SESSIONS = 9\nUSE_PLN_POOL = 0\n", ""},
      {"absent equals the default text", "USE_PLN_POOL = 0\n", "OPTIMIZER_MODE = 0\n", ""},
      {"written otherwise than the default", "USE_PLN_POOL = 00\n", "\n", "USE_PLN_POOL(00) "},
      {"both differ", "USE_PLN_POOL = 1\nOPTIMIZER_MODE = 2\n", "OPTIMIZER_MODE = 1\n",
       "USE_PLN_POOL(1) OPTIMIZER_MODE(2) "},
      {"long first value by name alone", "OPTIMIZER_MODE = 1234567890123456\n", "\n",
       "OPTIMIZER_MODE() "},
      {"empty value is the default", "USE_PLN_POOL = \n", "USE_PLN_POOL = 0\n", ""},
  };
  for (const Case &c : cases) {
    // The second name ends in .INI, so the extension is accepted in capitals too.
    const std::string a = put("a.ini", c.first), b = put("b.INI", c.second);
    char out[256];
    ASSERT_EQ(ini_diff_ini_file(nullptr, mo_, a.c_str(), b.c_str(), out, sizeof out), 0) << c.what;
    EXPECT_STREQ(out, c.want) << c.what;
  }
  // Cut to out_len, the NUL inside it.
  const std::string a = put("a.ini", "USE_PLN_POOL = 1\nOPTIMIZER_MODE = 2\n"),
                    b = put("b.ini", "");
  char out[8];
  // The buffer is filled with X to show where writing stops. With length 6 the result is five
  // characters and the NUL, and out[6] keeps its X.
  memset(out, 'X', sizeof out);
  ASSERT_EQ(ini_diff_ini_file(nullptr, mo_, a.c_str(), b.c_str(), out, 6), 0);
  EXPECT_STREQ(out, "USE_P");
  EXPECT_EQ(out[6], 'X');
}

TEST_F(Look, ComparisonRefusesPathsOutsideAndOddFiles) {
  const std::string ok = put("ok.ini", "USE_PLN_POOL = 1\n");
  // The file lies beside the test directory and is otherwise valid, so only its place can be the
  // reason for refusal, whether it is reached directly, through ".." or through the link.
  const std::string outside = testsupport::disk_base() + "/kxlook_outside.ini";
  std::ofstream(outside) << "USE_PLN_POOL = 1\n";
  const std::string fifo = dir_ + "/pipe.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte more than the 102,400 allowed.
  const std::string big = put("big.ini", std::string(102401, '#'));
  const std::string link = dir_ + "/out.ini";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    sdint4 code;
  };
  const Case cases[] = {
      {put("kx.ini.kxbak", ""), -8078},
      {dir_ + "/noext", -8078},
      {std::string(300, 'a') + ".ini", -8078},
      {outside, -8078},
      {dir_ + "/../kxlook_outside.ini", -8078},
      {link, -8078},  // a link out of CONFIG_PATH
      {dir_ + "/missing.ini", -140},
      {fifo, -140},  // refused at once, never waited on
      {big, -7119},
  };
  for (const Case &c : cases) {
    char out[64] = "";
    // The first path is good every time, so the code must come from the second.
    EXPECT_EQ(ini_diff_ini_file(nullptr, mo_, ok.c_str(), c.path.c_str(), out, sizeof out), c.code)
        << c.path;
  }
  // The 18 bytes taken off are the newline and the 17-byte parameter line, so the file has exactly
  // 102,400 bytes.
  put("edge.ini", std::string(102400 - 18, '#') + "\nUSE_PLN_POOL = 1\n");
  char out[64];
  EXPECT_EQ(
      ini_diff_ini_file(nullptr, mo_, ok.c_str(), (dir_ + "/edge.ini").c_str(), out, sizeof out), 0)
      << "102,400 bytes is allowed";
  // This file is outside the test directory, so TearDown would not remove it.
  unlink(outside.c_str());
}

}  // namespace
