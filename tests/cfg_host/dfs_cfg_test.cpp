// kxdfs.ini: nodes and settings with their refusals, the default node, and
// the packed form between processes with its bounds.
#include "cfg_dll/dfs_cfg.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_env.h"
#include "support/bounded.h"

namespace {

// Tests write a DFS file, load it through init and look at the one record that dfs_cfg_sys_get
// returns. That pointer stays usable across later loads, so a test fetches it once and reads new
// contents through it. The packed form is checked in both directions against a fixed byte image,
// k_two_nodes.
class Dfs : public HostEnv {
 protected:
  // The record outlives the test, so it is cleared here; otherwise the next test would start with
  // this one's nodes.
  void TearDown() override {
    dfs_cfg_sys_deinit();
    HostEnv::TearDown();
  }
  sdint4 init(const std::string &text) {
    file(DFS_INI_FILE_NAME, text);
    capture();
    // With no path given, the file is looked up under its fixed name in CONFIG_PATH, which HostEnv
    // has pointed at the temporary directory. What the call prints is afterwards in out and err.
    sdint4 rc = dfs_cfg_sys_init(nullptr);
    release();
    return rc;
  }
  // Field by field: copies need not carry the padding.
  static void expect_same(const dfs_cfg_sys_t &a, const dfs_cfg_sys_t &b) {
    EXPECT_EQ(a.copy_num, b.copy_num);
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_EQ(a.hb_interval, b.hb_interval);
    EXPECT_EQ(a.switch_times, b.switch_times);
    EXPECT_EQ(a.switch_interval, b.switch_interval);
    EXPECT_EQ(a.read_copy_num, b.read_copy_num);
    // The loop below indexes by this count, so a mismatch has to stop here. ASSERT_EQ leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(a.n_node, b.n_node);
    for (udint2 i = 0; i < a.n_node; i++) {
      EXPECT_STREQ(a.host[i], b.host[i]);
      EXPECT_EQ(a.port[i], b.port[i]);
    }
  }
  // Compares the entire record with a zero one, so a single value left over from a refused file is
  // noticed.
  static bool zeroed() {
    static const dfs_cfg_sys_t zero{};
    return memcmp(dfs_cfg_sys_get(), &zero, sizeof zero) == 0;
  }
};

TEST_F(Dfs, WithoutNodesTheDefaultNode) {
  ASSERT_EQ(init("DFS_TRACE = 1\n"), 0) << err;
  const dfs_cfg_sys_t *s = dfs_cfg_sys_get();
  // The file set only the trace flag. Having named no node, it gets one default node, and the
  // settings it did not name have their defaults.
  EXPECT_EQ(s->n_node, 1);
  EXPECT_STREQ(s->host[0], "LOCALHOST");
  EXPECT_EQ(s->port[0], 3333);
  EXPECT_EQ(s->copy_num, 3);
  EXPECT_EQ(s->trace, 1);
  EXPECT_EQ(s->hb_interval, 60);
  EXPECT_EQ(s->switch_times, 5);
  EXPECT_EQ(s->switch_interval, 2000);
  EXPECT_EQ(s->read_copy_num, 1);
  // An empty file too, and a path given by the caller.
  const std::string other = file("other.ini", "# none\n");
  ASSERT_EQ(dfs_cfg_sys_init(other.c_str()), 0);
  EXPECT_STREQ(s->host[0], "LOCALHOST");
}

TEST_F(Dfs, NodesFromSectionsAndBeforeThem) {
  // Host lines before any section fill node 1.
  ASSERT_EQ(init("DFS_HOST = 192.0.2.1\nDFS_PORT = 4000\nDFS_HOST = 192.0.2.2\n"), 0) << err;
  const dfs_cfg_sys_t *s = dfs_cfg_sys_get();
  EXPECT_EQ(s->n_node, 1);
  // The second host line overwrites the first instead of adding a node; only a section starts
  // another one.
  EXPECT_STREQ(s->host[0], "192.0.2.2");
  EXPECT_EQ(s->port[0], 4000);
  // The copy count before the first section must not create a node of its own, or there would be
  // four. The second section name and the third host have the longest lengths accepted, 128 and
  // 64. Settings written inside a section still apply to the whole record.
  ASSERT_EQ(init("DFS_COPY_NUM = 2\n"
                 "[RS_A]\nDFS_HOST = h1\nDFS_PORT = 1234\n"
                 "[" +
                 std::string(128, 'n') +
                 "]\nDFS_HOST = h2\nDFS_PORT = 0x929\n"
                 "[c]\nDFS_HOST = " +
                 std::string(64, 'h') +
                 "\n"
                 "DFS_SWITCH_TIMES = 100000\nDFS_SWITCH_INTERVAL = 10\n"
                 "DFS_HB_INTERVAL = 4294967294\n"),
            0)
      << err;
  EXPECT_EQ(s->n_node, 3);
  EXPECT_STREQ(s->host[1], "h2");
  // The file has 0x929: 9 * 256 + 2 * 16 + 9 = 2345.
  EXPECT_EQ(s->port[1], 2345);
  // A node from a section gets no default port, unlike the node made up for a file without any.
  EXPECT_EQ(s->port[2], 0);
  EXPECT_EQ(std::string(s->host[2]), std::string(64, 'h'));
  EXPECT_EQ(s->copy_num, 2);
  EXPECT_EQ(s->switch_times, 100000);
  EXPECT_EQ(s->switch_interval, 10);
  // The cast is needed because this value, the largest accepted, does not fit a positive signed
  // 32-bit number.
  EXPECT_EQ((udint4)s->hb_interval, 4294967294u);
}

// A number outside 1 to 10 is not refused like other settings but replaced by 10. Text that is no
// number is still an error.
TEST_F(Dfs, ReadCopyCountOutsideItsRangeIsTen) {
  for (const char *t : {"0", "11", "99999999999", "1", "10", "07"}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(init(std::string("DFS_READ_COPY_NUM = ") + t + "\n"), 0) << err;
    // Base 0 takes the base from the prefix, so "07" is octal 7 and within the range.
    const unsigned long v = strtoul(t, nullptr, 0);
    EXPECT_EQ(dfs_cfg_sys_get()->read_copy_num, v >= 1 && v <= 10 ? (sdint4)v : 10);
  }
  EXPECT_EQ(init("DFS_READ_COPY_NUM = ten\n"), -803);
}

TEST_F(Dfs, RefusalsZeroTheRecord) {
  // Three sections fill all the node places, so one more section is the first that must fail.
  const std::string sect = "[S1]\n[S2]\n[S3]\n";
  struct Case {
    std::string text;
    sdint4 rc;
    const char *message;  // on standard error
  } cases[] = {
      {sect + "[S4]\n", -803, "Too many RS configured, should not be more than 3\n"},
      {"[" + std::string(129, 'n') + "]\n", -803,
       "Invalid [subname], empty or length more than 128!\n"},
      {"DFS_HOST = " + std::string(65, 'h') + "\n", -803, "Invalid DFS_HOST value!\n"},
      {"DFS_HOST = " + std::string(129, 'h') + "\n", -803, "Read ini file("},
      {"DFS_HOST = ''\n", -803, "Read ini file("},
      {"DFS_PORT = 1023\n", -803, "Invalid DFS_PORT value!\n"},
      {"DFS_PORT = 65535\n", -803, "Invalid DFS_PORT value!\n"},
      {"DFS_COPY_NUM = 0\n", -803, "Invalid DFS_COPY_NUM value!\n"},
      {"DFS_TRACE = 2\n", -803, "Invalid DFS_TRACE value!\n"},
      {"DFS_HB_INTERVAL = 4294967295\n", -803, "Invalid DFS_HB_INTERVAL value!\n"},
      {"DFS_SWITCH_TIMES = 100001\n", -803, "Invalid DFS_SWITCH_TIMES value!\n"},
      {"DFS_SWITCH_INTERVAL = 9\n", -803, "Invalid DFS_SWITCH_INTERVAL value!\n"},
      {"DFS_PORT = 12ab\n", -803, "Read ini file("},
      {"DFS_NONE = 1\n", -802, "Invalid para:[DFS_NONE]\n"},
      {"AP_PORT = 6000\n", -802, "Read ini file("},
  };
  // Most number cases lie one step outside their range. Hosts of 65 and 129 characters fail with
  // different messages: the first is rejected as a host value, the second already while the line
  // is read. A key that belongs to no file and a key of another file both give -802.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(init(c.text), c.rc);
    // Holds for the case with four sections too, where three nodes had been taken before the
    // refusal: a failed load never leaves part of a file behind.
    EXPECT_TRUE(zeroed());
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The node messages go to the event log as well.
  init(sect + "[S4]\n");
  EXPECT_TRUE(logged(ELOG_ERROR, "Too many RS configured, should not be more than 3"));
  // A record local to the test, to call the node function directly, past the checks made while
  // reading a file.
  dfs_cfg_sys_t r{};
  capture();
  EXPECT_EQ(dfs_node_create(&r, ""), -803);
  EXPECT_EQ(dfs_node_create(&r, std::string(129, 'n').c_str()), -803);
  // Without a record, a key of another file is refused before anything.
  EXPECT_EQ(dfs_cfg_add_value(nullptr, "AP_PORT", "6000"), -104);
  release();
  // Neither refused name may have used up a node place.
  EXPECT_EQ(r.n_node, 0);
  EXPECT_NE(err.find("Invalid [drs_name], empty or length more than 128!\n"), std::string::npos);
  EXPECT_TRUE(logged(ELOG_ERROR, "Invalid [drs_name], empty or length more than 128!"));
  EXPECT_NE(err.find("Invalid [cfg_name] or the file contains unrecognized characters!\n"),
            std::string::npos);
}

TEST_F(Dfs, MissingFifoAndLongPathsAreRefused) {
  // A good load first, so that there is something for the failed loads to clear.
  ASSERT_EQ(init("DFS_TRACE = 1\n"), 0);
  const std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &p : {fifo, dir / "none.ini"}) {
    SCOPED_TRACE(p);
    bool blocked = false;
    capture();
    // Opening a FIFO for reading waits for a writer, and there is none here. The call therefore
    // runs under a time bound, and blocked tells whether it hung.
    sdint4 rc = testsupport::call_bounded([&] { return dfs_cfg_sys_init(p.c_str()); },
                                          p == fifo ? fifo : "", &blocked);
    release();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(rc, -140);
    EXPECT_TRUE(zeroed());
  }
  // The first path has 257 characters and is refused for its length. The second has 256, passes
  // that check and fails only because no such file exists.
  EXPECT_EQ(dfs_cfg_sys_init(("/" + std::string(256, 'p')).c_str()), -803);
  EXPECT_EQ(dfs_cfg_sys_init(("/" + std::string(255, 'p')).c_str()), -140);
}

// Two nodes h1:1234 and h2:2345: 22 + (2 + 3) + (2 + 3) bytes.
const std::vector<udbyte> k_two_nodes = {
    0x02, 0x00,                    // copy count
    0x01, 0x00, 0x00, 0x00,        // trace
    0x2C, 0x01, 0x00, 0x00,        // heartbeat interval 300
    0x05, 0x00, 0x00, 0x00,        // switch times
    0xD0, 0x07, 0x00, 0x00,        // switch interval 2000
    0x02, 0x00,                    // nodes
    0x04, 0x00,                    // read copy count
    'h',  '1',  0x00, 0xD2, 0x04,  // h1:1234
    'h',  '2',  0x00, 0x29, 0x09,  // h2:2345
};

TEST_F(Dfs, PackedFormRoundTrip) {
  ASSERT_EQ(init("DFS_COPY_NUM = 2\nDFS_TRACE = 1\nDFS_HB_INTERVAL = 300\n"
                 "DFS_READ_COPY_NUM = 4\n"
                 "[A]\nDFS_HOST = h1\nDFS_PORT = 1234\n[B]\nDFS_HOST = h2\nDFS_PORT = 2345\n"),
            0)
      << err;
  // Filled with 0xEE so that a byte written past the end of the form can be seen.
  std::vector<udbyte> buf(DFS_PACK_MAX, 0xEE);
  ASSERT_EQ(dfs_cfg_sys_pack(buf.data()), 32);
  EXPECT_EQ(std::vector<udbyte>(buf.begin(), buf.begin() + 32), k_two_nodes);
  EXPECT_EQ(buf[32], 0xEE);
  const dfs_cfg_sys_t sent = *dfs_cfg_sys_get();
  // Elsewhere: a process that read nothing takes the same record.
  dfs_cfg_sys_deinit();
  ASSERT_EQ(dfs_cfg_sys_unpack(k_two_nodes.data(), (udint4)k_two_nodes.size()), 0);
  expect_same(*dfs_cfg_sys_get(), sent);
  // The longest form: three hosts of 64 characters.
  dfs_cfg_sys_t *s = dfs_cfg_sys_get();
  // The record is changed in place, as this checks only packing. The length is 22 for the head and
  // 3 * (64 + 1 + 2) for the nodes, 223 in all, which must be exactly DFS_PACK_MAX.
  s->n_node = 3;
  for (int i = 0; i < 3; i++)
    snprintf(s->host[i], sizeof s->host[i], "%s", std::string(64, (char)('a' + i)).c_str());
  const dfs_cfg_sys_t full = *s;
  ASSERT_EQ(dfs_cfg_sys_pack(buf.data()), DFS_PACK_MAX);
  dfs_cfg_sys_deinit();
  ASSERT_EQ(dfs_cfg_sys_unpack(buf.data(), DFS_PACK_MAX), 0);
  expect_same(*dfs_cfg_sys_get(), full);
  // No node: nothing written.
  dfs_cfg_sys_deinit();
  buf.assign(DFS_PACK_MAX, 0xEE);
  EXPECT_EQ(dfs_cfg_sys_pack(buf.data()), 0);
  EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(Dfs, PackAndUnpackAreBounded) {
  // A record over the form's limits is not packed.
  dfs_cfg_sys_t *s = dfs_cfg_sys_get();
  std::vector<udbyte> buf(DFS_PACK_MAX + 64, 0xEE);
  // One more node than the form can carry. The count must be checked before anything is written,
  // as buf[0] shows below.
  s->n_node = 4;
  EXPECT_EQ(dfs_cfg_sys_pack(buf.data()), -6006);
  s->n_node = 1;
  memset(s->host[0], 'h', sizeof s->host[0]);  // no NUL in the field
  EXPECT_EQ(dfs_cfg_sys_pack(buf.data()), -6006);
  EXPECT_EQ(buf[0], 0xEE);

  // Replaces the spoiled record with a known one, which each refused form below must leave as it
  // is.
  ASSERT_EQ(init("[A]\nDFS_HOST = keep\nDFS_PORT = 1111\n"), 0);
  const dfs_cfg_sys_t before = *dfs_cfg_sys_get();
  // Takes the first at bytes of the good form and appends others. 22 keeps just the head, 27 the
  // head and the first node, and 21 is one byte short of a head.
  auto with = [](size_t at, std::vector<udbyte> bytes) {
    std::vector<udbyte> f(k_two_nodes.begin(), k_two_nodes.begin() + (long)at);
    f.insert(f.end(), bytes.begin(), bytes.end());
    return f;
  };
  std::vector<udbyte> nodes4 = k_two_nodes, nodes0 = k_two_nodes;
  // Offset 18 is the low byte of the node count: 2 bytes of copy count and four 4-byte fields come
  // before it.
  nodes4[18] = 4;
  nodes0[18] = 0;
  std::vector<udbyte> long_host = with(22, std::vector<udbyte>(65, 'x'));
  long_host.insert(long_host.end(), {0x00, 0x01, 0x02});
  std::vector<udbyte> host64 = with(22, std::vector<udbyte>(64, 'x'));
  host64.insert(host64.end(), {0x00, 0x01, 0x02});
  // This form carries a single node, so the count of 2 copied from the head has to be lowered.
  host64[18] = 1;
  struct Case {
    const char *what;
    std::vector<udbyte> form;
    sdint4 rc;
  } cases[] = {
      {"head cut short", with(21, {}), -6006},
      {"four nodes", nodes4, -6006},
      {"no node", nodes0, -6006},
      {"host over 64", long_host, -6006},
      {"host without its NUL", with(22, {'h', '1'}), -6006},
      {"port cut short", with(22, {'h', '1', 0x00, 0xD2}), -6006},
      {"second node missing", with(27, {}), -6006},
      {"host of 64", host64, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dfs_cfg_sys_unpack(c.form.data(), (udint4)c.form.size()), c.rc);
    if (c.rc != 0) {
      // A form can fail as late as its second node, so nothing may reach the record until all of
      // it has been read. The one accepted form comes last in the table because it replaces the
      // record.
      expect_same(*dfs_cfg_sys_get(), before);
    }
  }
  // The form ends in the bytes 0x01, 0x02, low byte first.
  EXPECT_EQ(dfs_cfg_sys_get()->port[0], 0x0201);
  EXPECT_EQ(dfs_cfg_sys_unpack(nullptr, 100), -6006);
}

}  // namespace
