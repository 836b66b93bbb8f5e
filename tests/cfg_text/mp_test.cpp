// mp.ini, the MP node message, kxthrd.ini and the crash-safe rewrite.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/mp_cfg.h"
#include "support/kill_writer.h"
#include "support/temp.h"
#include "text_env.h"

namespace {

// Runs each test against its own temporary directory, set as INI_CONFIG_PATH, so that loads and
// rewrites called without a path find mp.ini there.
class MpFile : public TextEnv {
 protected:
  void SetUp() override {
    TextEnv::SetUp();
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
  }
  void TearDown() override {
    // The thread settings and the processor count hook are global and would leak into the next
    // test. They are dropped first, while env has not yet been torn down by the base class.
    kxthd_cpu_cfg_sys_destory(&env);
    kxthd_cpu_cfg_set_cpu_num_seam(nullptr);
    TextEnv::TearDown();
  }
  // Replaces mp.ini and loads it through the configured directory, since no path is passed. Tests
  // call it repeatedly, so a load has to cope with what an earlier one, even a refused one, left
  // behind.
  sdint4 init(const std::string &text) {
    EXPECT_TRUE(testsupport::write_file(dir / "mp.ini", text));
    return mp_cfg_sys_init(&env, nullptr);
  }
  testsupport::TempDir dir;
};

// Flattens a record to "timeout count" and one line per node, so two records can be compared as
// text. The second loop bound keeps a wrong n_inst from reading past the array.
std::string nodes(const mp_cfg_sys_t &r) {
  std::string s = std::to_string(r.reconn_timeout) + " " + std::to_string(r.n_inst);
  for (udint4 i = 0; i < r.n_inst && i < MP_CFG_MAX_INST; i++)
    s += std::string("\n") + r.insts[i].name + " " + r.insts[i].host + " " +
         std::to_string(r.insts[i].port);
  return s;
}

TEST_F(MpFile, ReadsNodesAndTheTimeout) {
  // 0x10000 is 65536, above the highest port. The same file with 0x1024, which is 4132, loads.
  ASSERT_EQ(init("MP_RECONN_TIMEOUT = 0\n[MP1]\nMP_HOST = 10.0.0.1\nMP_PORT = 5236\n"
                 "[mp2]\nMP_HOST = [fe80::1]\nmp_port = 0x10000\n"),
            INI_EC_INVALID_PORT);
  ASSERT_EQ(init("MP_RECONN_TIMEOUT = 0\n[MP1]\nMP_HOST = 10.0.0.1\nMP_PORT = 5236\n"
                 "[mp2]\nMP_HOST = [fe80::1]\nmp_port = 0x1024\n"),
            0);
  // The time-out of 0 is raised to 1, the brackets around the IPv6 address are removed, and the
  // lower-case key is accepted. Node names keep their case but are found without regard to it.
  EXPECT_EQ(nodes(mp_cfg_sys), "1 2\nMP1 10.0.0.1 5236\nmp2 fe80::1 4132");
  EXPECT_EQ(mp_cfg_get(1), &mp_cfg_sys.insts[1]);
  EXPECT_EQ(mp_cfg_get(2), nullptr);
  EXPECT_EQ(mp_cfg_find_by_name("MP2"), &mp_cfg_sys.insts[1]);
  // This file has no time-out key, so the value from the previous load must not survive.
  ASSERT_EQ(init("[A]\nMP_PORT = 2000\n"), 0);
  EXPECT_EQ(mp_cfg_get_reconn_timeout(), MP_CFG_NO_TIMEOUT);
}

// The limits are tested just outside: ten nodes where nine fit, ports 1023 and 65535 around the
// range 1024 to 65534, and a host of 65 characters where 64 fit. MAL_PORT is a real key of another
// file and is refused here like an unknown one. "[A]" and "[a]" count as the same node.
TEST_F(MpFile, RefusedFiles) {
  std::string ten;
  for (int i = 0; i < 10; i++) ten += "[N" + std::to_string(i) + "]\n";
  struct Case {
    std::string text;
    sdint4 rc;
  } cases[] = {
      {ten, INI_EC_TOO_MANY_MP},
      {"[A]\nMP_PORT = 1023\n", INI_EC_INVALID_PORT},
      {"[A]\nMP_PORT = 65535\n", INI_EC_INVALID_PORT},
      {"[A]\nMP_PORT = 12a\n", INI_EC_INVALID_VALUE},
      {"[A]\nMP_HOST = " + std::string(65, 'h') + "\n", INI_EC_INVALID_VALUE},
      {"[A]\nMP_HOST = " + std::string(257, 'h') + "\n", INI_EC_INVALID_VALUE},
      {"[A]\nMP_NONE = 1\n", INI_EC_INVALID_PARA},
      {"[A]\nMAL_PORT = 1\n", INI_EC_INVALID_PARA},
      {"[A]\n[a]\n", INI_EC_DUPLICATE},
      // Node keys need their section: a nameless node 0 would refuse every
      // later section as a duplicate.
      {"MP_HOST = h\n[A]\n", INI_EC_INVALID_INI},
      {"MP_PORT = 2000\n", INI_EC_INVALID_INI},
  };
  for (const Case &c : cases) EXPECT_EQ(init(c.text), c.rc) << c.text;
}

// Has a Python script read the message and returns what it prints, less the final line end. A
// round trip alone would miss a mistake made the same way in encoding and decoding; a separate
// reader does not.
std::string py_read(const std::vector<udbyte> &msg, const std::string &dir) {
  std::string path = dir + "/msg.bin";
  EXPECT_TRUE(testsupport::write_file(path, msg));
  std::string cmd = "python3 " ZQL_SOURCE_DIR "/tests/cfg_text/mp_msg_read.py " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p != nullptr) pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The second node has the longest name and host and the highest port, the third has empty strings
// and port 0. In the expected text that third node is just two blanks and a 0.
TEST_F(MpFile, MessageRoundTripsAndIsReadByStruct) {
  mp_cfg_sys_t r{};
  r.reconn_timeout = 30;
  ASSERT_EQ(mp_cfg_inst_create2(&r, "MP1", "10.0.0.1", 5236), 0);
  ASSERT_EQ(
      mp_cfg_inst_create2(&r, std::string(128, 'n').c_str(), std::string(64, 'h').c_str(), 65534),
      0);
  ASSERT_EQ(mp_cfg_inst_create2(&r, "", "", 0), 0);
  std::vector<udbyte> msg(MP_CFG_MSG_MAX);
  // The buffer has the largest message size because the real length is known only after encoding;
  // it is then cut to that length.
  udint4 len = mp_cfg_sys_encode(&r, msg.data());
  msg.resize(len);
  EXPECT_EQ(py_read(msg, dir.path), "30 3\nMP1 10.0.0.1 5236\n" + std::string(128, 'n') + " " +
                                        std::string(64, 'h') + " 65534\n  0");
  mp_cfg_sys_t back{};
  ASSERT_EQ(mp_cfg_sys_decode(&back, msg.data(), len), 0);
  EXPECT_EQ(nodes(back), nodes(r));
  // Every truncation is refused, and the record is left alone.
  for (udint4 cut = 0; cut < len; cut++) {
    std::vector<udbyte> shortm(msg.begin(), msg.begin() + cut);
    mp_cfg_sys_t into{};
    // The 7 is a marker: if decoding stored anything in the count before finding the message too
    // short, it would change.
    into.n_inst = 7;
    EXPECT_EQ(mp_cfg_sys_decode(&into, shortm.data(), cut), INI_EC_BAD_MSG) << cut;
    EXPECT_EQ(into.n_inst, 7) << cut;
  }
  // A time-out of 0 becomes 1.
  msg[0] = msg[1] = msg[2] = msg[3] = 0;
  ASSERT_EQ(mp_cfg_sys_decode(&back, msg.data(), len), 0);
  EXPECT_EQ(back.reconn_timeout, 1u);
}

TEST_F(MpFile, MessageWithLengthsBeyondTheRecordIsRefused) {
  // Builds a message by hand, low byte first: a four-byte time-out, a two-byte count, then for
  // each node a two-byte length and the name, the same for the host, and a two-byte port. The port
  // bytes 0 and 4 make 1024.
  auto msg = [](udint2 count, udint2 nl, udint2 hl) {
    std::vector<udbyte> m = {1, 0, 0, 0, (udbyte)count, (udbyte)(count >> 8)};
    for (udint2 i = 0; i < count; i++) {
      m.push_back((udbyte)nl);
      m.push_back((udbyte)(nl >> 8));
      m.insert(m.end(), nl, 'n');
      m.push_back((udbyte)hl);
      m.push_back((udbyte)(hl >> 8));
      m.insert(m.end(), hl, 'h');
      m.push_back(0);
      m.push_back(4);
    }
    return m;
  };
  // Each message holds all the bytes its lengths promise, so a refusal comes from the limits and
  // not from missing data. Nine nodes with 128 and 64 characters pass; one more of any of the
  // three fails.
  struct Case {
    udint2 count, nl, hl;
    sdint4 rc;
  } cases[] = {
      {9, 128, 64, 0},
      {10, 1, 1, INI_EC_BAD_MSG},
      {1, 129, 1, INI_EC_BAD_MSG},
      {1, 1, 65, INI_EC_BAD_MSG},
  };
  for (const Case &c : cases) {
    std::vector<udbyte> m = msg(c.count, c.nl, c.hl);
    mp_cfg_sys_t r{};
    EXPECT_EQ(mp_cfg_sys_decode(&r, m.data(), (udint4)m.size()), c.rc)
        << c.count << " " << c.nl << " " << c.hl;
  }
}

std::string entries(const std::string &path) {
  std::string out;
  DIR *d = opendir(path.c_str());
  // When the directory could not be opened, e is null at once and the result is empty. The order
  // of readdir is not fixed, so only a listing of at most one name compares reliably.
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    out += (out.empty() ? "" : " ") + std::string(e->d_name);
  }
  if (d != nullptr) closedir(d);
  return out;
}

// MP_CFG_NO_TIMEOUT writes no time-out line, so the first text starts with the blank line that
// goes before each section.
TEST_F(MpFile, RefreshRewritesTheFile) {
  mp_cfg_sys_t r{};
  r.reconn_timeout = MP_CFG_NO_TIMEOUT;
  mp_cfg_inst_create2(&r, "A", "h1", 2000);
  ASSERT_EQ(mp_cfg_sys_refresh(&env, &r, 1), 0);
  EXPECT_EQ(testsupport::read_file(dir / "mp.ini"),
            "\n[A]\nMP_HOST                 = h1\nMP_PORT                 = 2000\n");
  r.reconn_timeout = 5;
  ASSERT_EQ(mp_cfg_sys_refresh(&env, &r, 1), 0);
  // The first 30 characters are the 27 of the time-out line, two line ends and the opening
  // bracket.
  EXPECT_EQ(testsupport::read_file(dir / "mp.ini").substr(0, 30),
            "MP_RECONN_TIMEOUT       = 5\n\n[");
  // Nothing but the file is left in the directory.
  EXPECT_EQ(entries(dir.path), "mp.ini");
  // What was written reads back as the same record.
  ASSERT_EQ(mp_cfg_sys_init(&env, nullptr), 0);
  EXPECT_EQ(nodes(mp_cfg_sys), nodes(r));
  // Without write the file stays.
  r.reconn_timeout = 6;
  // With 0 as the last argument only the record in memory changes: it holds 6 while the file still
  // says 5.
  ASSERT_EQ(mp_cfg_sys_refresh(&env, &r, 0), 0);
  EXPECT_EQ(mp_cfg_sys.reconn_timeout, 6u);
  EXPECT_EQ(testsupport::read_file(dir / "mp.ini").substr(0, 29),
            "MP_RECONN_TIMEOUT       = 5\n\n");
}

// The file in the configured directory is a link into a second directory. A plain rename onto
// mp.ini would replace the link itself, so the rewrite has to resolve it first, and it must carry
// mode 0640 over to the new file.
TEST_F(MpFile, RefreshThroughALinkReplacesTheTargetAndKeepsTheMode) {
  testsupport::TempDir real;
  std::string target = real / "mp.ini";
  ASSERT_TRUE(testsupport::write_file(target, "old\n"));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir / "mp.ini").c_str()), 0);
  mp_cfg_sys_t r{};
  r.reconn_timeout = 9;
  ASSERT_EQ(mp_cfg_sys_refresh(&env, &r, 1), 0);
  struct stat st;
  // lstat looks at the link itself; the stat further down follows it to the target.
  ASSERT_EQ(lstat((dir / "mp.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::read_file(target), "MP_RECONN_TIMEOUT       = 9\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A directory where the file should be: refused, nothing left behind.
  ASSERT_EQ(unlink((dir / "mp.ini").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "mp.ini").c_str(), 0700), 0);
  EXPECT_EQ(mp_cfg_sys_refresh(&env, &r, 1), INI_EC_CREATE_FILE);
}

// The new text, with nine nodes and long hosts, is much longer than the old one, so a partly
// written file cannot pass for either.
TEST_F(MpFile, KilledRewriteLeavesTheOldTextOrTheNewOneWhole) {
  const std::string old_text = "MP_RECONN_TIMEOUT       = 3\n";
  mp_cfg_sys_t r{};
  r.reconn_timeout = 4;
  for (int i = 0; i < 9; i++)
    mp_cfg_inst_create2(&r, ("NODE" + std::to_string(i)).c_str(), std::string(64, 'h').c_str(),
                        (udint2)(2000 + i));
  ini_text_buf nb;
  ini_text_buf_init(&nb);
  mp_cfg_sys_text(&r, &nb);
  // The text is copied with its length before the buffer is freed, as it is needed in the
  // callbacks below.
  const std::string new_text(nb.data, nb.len);
  ini_text_buf_free(&nb);
  std::string path = dir / "mp.ini";
  std::vector<int> seen;
  int kills = testsupport::kill_at_every_step(
      [&] {
        // Each run starts from the old text again, otherwise a file finished by an earlier run
        // would hide a later failure.
        testsupport::write_file(path, old_text);
        // The old text is on disk before the writer starts: reset the probe
        // count by writing it through the same path the test reads.
        mp_cfg_sys_refresh(&env, &r, 1);
      },
      [&](int k) {
        // Checks the file as a kill left it and notes 1 for the new text, 0 for anything else.
        std::string now = testsupport::read_file(path);
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k << ": " << now.size();
        seen.push_back(now == new_text ? 1 : 0);
      });
  EXPECT_GE(kills, 3);  // at least a write, an fsync and the rename
  ASSERT_FALSE(seen.empty());
  // The first kill comes before the new file is in place, so it must still find the old text; the
  // end of the whole sequence must show the new one.
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(testsupport::read_file(path), new_text);
}

class ThreadFile : public MpFile {
 protected:
  void SetUp() override {
    MpFile::SetUp();
    // A fixed count of 8 processors makes 7 the highest core on whatever machine runs the test.
    kxthd_cpu_cfg_set_cpu_num_seam([] { return (sdint4)8; });
    ini_set_value(INI_KXTHRD_INI, 1);
  }
  sdint4 load(const std::string &text) {
    EXPECT_TRUE(testsupport::write_file(dir / "kxthrd.ini", text));
    return kxthd_cpu_cfg_sys_init(&env, nullptr);
  }
  std::vector<sdint4> take(const char *name, int n) {
    std::vector<sdint4> v;
    for (int i = 0; i < n; i++) v.push_back(kxthd_cpu_cfg_find_seq_next(&env, name));
    return v;
  }
};

// Each name keeps its own turn and starts again after its last core. [2,9] is cut to 2 to 7 by the
// eight processors, and the reversed [6,3] gives core 3 each time. A name with no line in the file
// and an unknown name both give -1.
TEST_F(ThreadFile, CoresAreTakenInTurn) {
  ASSERT_EQ(load("kx_sql_thd = [2,5]\nKX_AUX_THD = [2, 9]\nkx_hio_thd = [6,3]\n"
                 "kx_osio_thd = [4]\n"),
            0);
  EXPECT_EQ(take("kx_sql_thd", 6), (std::vector<sdint4>{2, 3, 4, 5, 2, 3}));
  EXPECT_EQ(take("kx_aux_thd", 7), (std::vector<sdint4>{2, 3, 4, 5, 6, 7, 2}));
  EXPECT_EQ(take("kx_hio_thd", 2), (std::vector<sdint4>{3, 3}));
  EXPECT_EQ(take("kx_osio_thd", 2), (std::vector<sdint4>{4, 4}));
  EXPECT_EQ(take("kx_purge_thd", 1), (std::vector<sdint4>{-1}));
  EXPECT_EQ(take("no_such_thd", 1), (std::vector<sdint4>{-1}));
  sdint4 lo = 0, hi = 0;
  EXPECT_EQ(kxthd_cpu_cfg_get_by_name(&env, "kx_aux_thd", &lo, &hi), 0);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 7);
  EXPECT_EQ(kxthd_cpu_cfg_get_by_name(&env, "kx_purge_thd", &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  // Every name of the map is found, whatever its cell.
  for (const char *name : kxthd_name_map) EXPECT_NE(kxthd_cpu_cfg_find_hash_node(name), nullptr);
  // Switching the setting off gives -1 even for a name whose range is still loaded.
  ini_set_value(INI_KXTHRD_INI, 0);
  EXPECT_EQ(take("kx_sql_thd", 1), (std::vector<sdint4>{-1}));
}

// A bad line fails the whole load and leaves no table behind, so no range read before the error
// stays in use. Text after the closing bracket is ignored, and the last load shows that a good
// file works after the failures.
TEST_F(ThreadFile, RefusedLines) {
  const char *bad[] = {
      "kx_sql_thd = 2,5\n",  "kx_sql_thd = [2,3,4]\n", "kx_sql_thd = [2;5]\n", "kx_sql_thd = [a]\n",
      "kx_sql_thd = [2,5\n", "kx_sql_thd = [[2]\n",    "kx_no_thd = [1]\n",    "[S]\n",
      "kx_sql_thd = [,]\n",
  };
  for (const char *text : bad) {
    EXPECT_EQ(load(text), INI_EC_INVALID_VALUE) << text;
    EXPECT_EQ(kxthd_cpu_cfg_sys_get()->cells, nullptr) << text;  // destroyed
  }
  EXPECT_EQ(load("kx_sql_thd = [1] tail\n"), 0);
}

}  // namespace
