// Reading kxmal.ini: sites, global settings, number and address forms,
// refused lines, lookups and site arrays.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cfg_dll/ini_other.h"
#include "mal_env.h"

namespace {

using MalRead = MalEnv;

// Reads one file with two sites and global keys before and after them, then uses the loaded table
// to try the getters, lookups and site arrays.
TEST_F(MalRead, ReadsSitesGlobalsAndFindsTheOwnSite) {
  // MAL_LOGIN_TIMEOUT and MAL_CHECK_IP come after the last section header, so the reader meets
  // them while GRP1_EP02 is the current site.
  ASSERT_EQ(init(std::string("MAL_CHECK_INTERVAL = 60\nMAL_MSG_ENCRYPT = 1\n") + kTwoSites +
                     "MAL_LOGIN_TIMEOUT = 20\nMAL_CHECK_IP = [2001:db8::9]\n",
                 1),
            0)
      << err();
  ASSERT_EQ(mal_cfg_get_n_site(), 2);
  // Both pointers lead into the table and are compared by address below, which shows that the
  // lookups return the record itself.
  mal_cfg *a = mal_cfg_get_by_seqno(0);
  mal_cfg *b = mal_cfg_get_by_seqno(1);
  ASSERT_NE(a, nullptr);
  // Sequence numbers start at 0, so with two sites 2 is the first one without a record.
  EXPECT_EQ(mal_cfg_get_by_seqno(2), nullptr);
  // Names are kept in upper case; the instance name of the own site too.
  EXPECT_STREQ(a->name, "GRP1_EP01");
  EXPECT_STREQ(a->inst_name, "EP01");
  EXPECT_STREQ(b->name, "GRP1_EP02");
  EXPECT_EQ(mal_cfg_get_self(), a);
  EXPECT_EQ(mal_cfg_get_self_seqno(), 0);
  EXPECT_STREQ(mal_cfg_get_self_inst_name(), "EP01");
  // A global key after a section still sets the global setting.
  EXPECT_EQ(mal_cfg_get_check_interval(), 60);
  EXPECT_EQ(mal_cfg_get_login_timeout(), 20);
  EXPECT_EQ(mal_cfg_get_mal_msg_encrypt(), 1);
  char ip[MAL_HOST_MAX + 1];
  mal_cfg_get_check_ip(ip);
  // The brackets of the IPv6 address in the file are gone from the stored value.
  EXPECT_STREQ(ip, "2001:db8::9");
  // Defaults of the keys the file leaves out.
  EXPECT_EQ(mal_cfg_get_send_threshold(), 2048);
  EXPECT_EQ(mal_cfg_get_conn_fail_interval(), 10);
  EXPECT_EQ(mal_cfg_rdma_n_tsk(), 10);
  // Validation copied MAL_HOST into the empty MAL_INST_HOST of a site with
  // an instance port.
  EXPECT_STREQ(b->inst_host, "2001:db8::2");

  // Instance names are looked up without regard to case.
  EXPECT_EQ(mal_cfg_get_by_inst_name("ep02"), b);
  EXPECT_EQ(mal_cfg_get_by_inst_name("EP03"), nullptr);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_name("Ep02"), 1);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_name("nope"), -1);
  EXPECT_STREQ(mal_cfg_get_inst_name_by_site(1), "EP02");
  EXPECT_EQ(mal_cfg_get_inst_name_by_site(2), nullptr);
  // Host names ignore case as well, but the port has to match too: the same address with 61141,
  // the port of the other site, finds nothing.
  EXPECT_EQ(mal_cfg_get_by_host_name("2001:DB8::2", 61142), b);
  EXPECT_EQ(mal_cfg_get_by_host_name("2001:db8::2", 61141), nullptr);
  EXPECT_EQ(mal_cfg_get_seqno_by_mal_info("192.0.2.10", 61141), 0);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_info("192.0.2.10", 5236), 0);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_info("", 0), -1);
  EXPECT_EQ(mal_cfg_on_one_site(0, 1), 0);
  EXPECT_EQ(mal_cfg_on_one_site(0, 0), 1);
  // A sequence number without a site gives 0 and not an error.
  EXPECT_EQ(mal_cfg_on_one_site(0, 7), 0);
  EXPECT_EQ(mal_cfg_inst_dw_port_get(), 0);

  // The 9s make sure that a port of 0 further down was written by the call and wasn't there from
  // the start.
  udint2 port = 9, magic = 9;
  char host[MAL_HOST_MAX + 1], ihost[MAL_HOST_MAX + 1];
  EXPECT_EQ(mal_cfg_get_info_by_seqno(1, &port, host, ihost, &magic), 0);
  EXPECT_EQ(port, 61142);
  EXPECT_STREQ(host, "2001:db8::2");
  // An unknown sequence number also returns 0. A caller recognises it by the port 0 and the empty
  // host, not by the return code.
  EXPECT_EQ(mal_cfg_get_info_by_seqno(5, &port, host, ihost, &magic), 0);
  EXPECT_EQ(port, 0);
  EXPECT_STREQ(host, "");

  // The second argument decides whether the own site is included: 1 gives both sites, 0 leaves out
  // number 0, so the single entry is 1. The third argument is the room in the array.
  udint2 arr[4] = {}, n = 0;
  EXPECT_EQ(mal_cfg_get_site_arr(0, 1, 4, &n, arr), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(mal_cfg_get_site_arr(0, 0, 4, &n, arr), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(arr[0], 1);
  // Two sites don't fit into room for one, and the call fails instead of returning a shortened
  // list.
  EXPECT_EQ(mal_cfg_get_site_arr(0, 1, 1, &n, arr), MAL_EC_ARRAY_SMALL);
  // Site 1 is found at position 0 because the array still holds the result of the call before the
  // refused one.
  EXPECT_EQ(mal_cfg_find_pos_by_site(1, arr, 1), 0);
  // The last argument is the number of valid entries. With 0 nothing is searched, although the
  // value is in the array.
  EXPECT_EQ(mal_cfg_find_pos_by_site(1, arr, 0), -1);
  EXPECT_EQ(mal_cfg_cmp(a, a), 1);
  EXPECT_EQ(mal_cfg_cmp(a, b), 0);
}

// B has a host but no port, so mode 1 returns the numbers 0 and 2. The entries are sequence
// numbers and may have gaps.
TEST_F(MalRead, SiteArrayModeOneSkipsSitesWithoutHostOrPort) {
  ASSERT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = 192.0.2.1\nMAL_PORT = 2000\n"
                 "[B]\nMAL_INST_NAME = X2\nMAL_HOST = 192.0.2.2\n"
                 "[C]\nMAL_INST_NAME = X3\nMAL_HOST = 192.0.2.3\nMAL_PORT = 2003\n"),
            0)
      << err();
  udint2 arr[3] = {}, n = 0;
  ASSERT_EQ(mal_cfg_get_site_arr(1, 1, 3, &n, arr), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(arr[0], 0);
  EXPECT_EQ(arr[1], 2);
}

// Automatic base as glibc strtoul reads it; ports accept 0 (not set).
TEST_F(MalRead, PortNumbersAndRanges) {
  // Accepted values are 0 and 1024 to 65534. "02000" is octal for 1024, the lowest port allowed;
  // "0xFF" is 255 and too small; "0x10000" is 65536 and too large.
  struct Case {
    const char *text;
    sdint4 rc;
  } cases[] = {
      {"0", 0},
      {"1024", 0},
      {"65534", 0},
      {"0x1000", 0},
      {"02000", 0},
      {"80", -803},
      {"1023", -803},
      {"65535", -803},
      {"0xFF", -803},
      {"12a", -803},
      {"-1", -803},
      {"0x10000", -803},
      // Kept as 32 bits: 2^32 + 1024 reads as 1024.
      {"4294968320", 0},
  };
  for (const Case &c : cases) {
    std::string file =
        std::string("[A]\nMAL_INST_NAME = X1\nMAL_HOST = 192.0.2.1\nMAL_PORT = ") + c.text + "\n";
    sdint4 rc = init(file);
    SCOPED_TRACE(c.text);
    // The code in the table just selects the failing branch. init() reports a refused line as
    // MAL_EC_READ, and the line's own code is checked in RefusedLines.
    if (c.rc != 0) {
      EXPECT_EQ(rc, MAL_EC_READ);
      // The accepted cases before have left a site in the table, so a count of 0 shows that a
      // failed read empties it.
      EXPECT_EQ(mal_cfg_get_n_site(), 0);
      continue;
    }
    ASSERT_EQ(rc, 0) << err();
    // Base 0 lets strtoul choose the base by prefix, as the reader does. The casts repeat the
    // narrowing: 4294968320 minus 4294967296 leaves 1024.
    EXPECT_EQ(mal_cfg_sys.sites[0].port, (udint2)(udint4)strtoul(c.text, nullptr, 0));
  }
}

// Some global values are adjusted and not refused. An interval of 1 or 2 becomes 3 while 0 stays
// 0, and a combine buffer of 100 becomes 128. With RDMA on the buffer becomes 0, whichever of the
// two keys comes first.
TEST_F(MalRead, GlobalAdjustments) {
  struct Case {
    const char *lines;
    sdint4 check_interval, combin, use_rdma;
  } cases[] = {
      {"MAL_CHECK_INTERVAL = 2\n", 3, 0, 0},
      {"MAL_CHECK_INTERVAL = 1\n", 3, 0, 0},
      {"MAL_CHECK_INTERVAL = 0\n", 0, 0, 0},
      {"MAL_CHECK_INTERVAL = 4\n", 4, 0, 0},
      {"MAL_COMBIN_BUF_SIZE = 100\n", 30, 128, 0},
      {"MAL_COMBIN_BUF_SIZE = 128\n", 30, 128, 0},
      {"MAL_COMBIN_BUF_SIZE = 100\nMAL_USE_RDMA = 1\n", 30, 0, 1},
      {"MAL_USE_RDMA = 1\nMAL_COMBIN_BUF_SIZE = 100\n", 30, 0, 1},
      {"MAL_USE_RDMA = 0\nMAL_COMBIN_BUF_SIZE = 4096\n", 30, 4096, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    // Each read starts from the defaults again: the buffer cases expect an interval of 30 although
    // the case before them set 4.
    ASSERT_EQ(init(c.lines), 0) << err();
    EXPECT_EQ(mal_cfg_get_n_site(), 0);
    EXPECT_EQ(mal_cfg_get_check_interval(), c.check_interval);
    EXPECT_EQ(mal_cfg_get_combin_buf_size(), c.combin);
    EXPECT_EQ(mal_cfg_use_rdma(), c.use_rdma);
  }
}

// Parameters from kx.ini supply the values that kxmal.ini leaves out, while a key in the file
// wins. They are set before init() because the read picks them up.
TEST_F(MalRead, DefaultsFromKxIni) {
  ini_set_value(INI_MAL_UTHR_FLAG, 1);
  ini_set_value(INI_MAIL_BUF_SIZE, 300);
  ini_set_value(INI_MAIL_VPOOL_SIZE, 200);
  ini_set_value(INI_MAL_LEAK_CHECK, 1);
  // Validation raises it only when there are sites.
  const std::string one = "[A]\nMAL_INST_NAME = X1\n";
  // Without a site the 10 stays, though it is below the buffer size of 300.
  ASSERT_EQ(init("MAL_SYS_BUF_SIZE = 10\n"), 0);
  EXPECT_EQ(mal_cfg_get_sys_buf_size(), 10);
  ASSERT_EQ(init("MAL_SYS_BUF_SIZE = 10\n" + one), 0) << err();
  EXPECT_EQ(mal_cfg_get_uthr_flag(), 1);
  EXPECT_EQ(mal_cfg_get_buf_size(), 300);
  EXPECT_EQ(mal_cfg_get_vpool_size(), 200);
  EXPECT_EQ(mal_cfg_get_leak_check(), 1);
  // A non-zero system buffer below the buffer size is raised to it.
  EXPECT_EQ(mal_cfg_get_sys_buf_size(), 300);
  // A system buffer of 0 is left alone even though it is below 50. The buffer size of 50 comes
  // from the file and takes precedence over the 300 set above.
  ASSERT_EQ(init("MAL_SYS_BUF_SIZE = 0\nMAL_BUF_SIZE = 50\n" + one), 0);
  EXPECT_EQ(mal_cfg_get_sys_buf_size(), 0);
  EXPECT_EQ(mal_cfg_get_buf_size(), 50);
}

TEST_F(MalRead, AddressForms) {
  ASSERT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = [2001:db8::1]\nMAL_PORT = 2000\n"
                 "MAL_INST_HOST = [192.0.2.1]\n"),
            0)
      << err();
  EXPECT_STREQ(mal_cfg_sys.sites[0].host, "2001:db8::1");
  // Brackets go only around an IPv6 address.
  EXPECT_STREQ(mal_cfg_sys.sites[0].inst_host, "[192.0.2.1]");
  // One host at the limit of 64 characters and one just over it.
  std::string h64(64, 'h'), h65(65, 'h');
  ASSERT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = " + h64 + "\n"), 0) << err();
  // Comparing the whole string shows that the longest host is stored without being cut.
  EXPECT_EQ(mal_cfg_sys.sites[0].host, h64);
  EXPECT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = " + h65 + "\n"), MAL_EC_READ);
  // The limit also holds for the global check address, which needs no section.
  EXPECT_EQ(init("MAL_CHECK_IP = " + h65 + "\n"), MAL_EC_READ);
}

// Local addresses are refused for the mail host and the instance host. The code is
// MAL_EC_SPECIAL_IP and not MAL_EC_READ, so a caller can tell this from a line that couldn't be
// read.
TEST_F(MalRead, SpecialLocalAddressesAreRefused) {
  for (const char *host : {"127.0.0.1", "::1", "localhost", "0.0.0.0", "[::1]"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(
        init(std::string("[A]\nMAL_INST_NAME = X1\nMAL_HOST = ") + host + "\nMAL_PORT = 2000\n"),
        MAL_EC_SPECIAL_IP);
    // The message shows the address as stored, so "[::1]" is reported as "::1".
    EXPECT_EQ(err(),
              std::string("can't use special ip address: ") + (host[0] == '[' ? "::1" : host));
    // A table refused for its address is emptied, just like one with a bad line.
    EXPECT_EQ(mal_cfg_get_n_site(), 0);
  }
  EXPECT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = 192.0.2.1\nMAL_INST_HOST = 127.0.0.2\n"),
            MAL_EC_SPECIAL_IP);
  EXPECT_EQ(err(), "can't use special ip address: 127.0.0.2");
}

// Each refused line through the callbacks: its code and its message.
TEST_F(MalRead, RefusedLines) {
  std::string v128(128, 'v'), v129(129, 'v');
  // text is a part of the message on stderr and rc the code printed with it. In these cases -104
  // stands for a line that isn't allowed before the first section, -802 for an unknown key inside
  // a section, -803 for a bad value and -801 for a duplicate. The temporary path is a slash plus
  // 128 characters, one over the limit.
  struct Case {
    std::string file;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {"MAL_HOST = 192.0.2.1\n[A]\n", -104,
       "Invalid [mal_name] or the file contains unrecognized characters in ["},
      {"MAL_CHEK_INTERVAL = 3\n", -104, "Invalid [mal_name]"},
      {"MAL_DW_PORT = 3000\n", -104, "Invalid [mal_name]"},
      {"[A]\nMAL_TEMP_PATH = /" + v128 + "\n", -803, "Value of [MAL_TEMP_PATH] is invalid"},
      {"[A]\nMAL_NOKEY = 1\n", -802, "Value of [MAL_NOKEY] is invalid"},
      {"[A]\nARCH_TYPE = LOCAL\n", -802, "Value of [ARCH_TYPE] is invalid"},
      {"[A]\nMAL_RDMA_N_TSK = 0\n", -803, "Value of [MAL_RDMA_N_TSK]"},
      {"[A]\nMAL_RDMA_N_TSK = 33\n", -803, "Value of [MAL_RDMA_N_TSK]"},
      {"MAL_SEND_THRESHOLD = 1023\n", -803, "Value of [MAL_SEND_THRESHOLD]"},
      {"MAL_LINK_MAGIC = 1\n", -104, "Invalid [mal_name]"},
      {"[A]\nMAL_LINK_MAGIC = 65535\n", -803, "Value of [MAL_LINK_MAGIC]"},
      {"[A]\n[a]\n", -801, "[a] is duplicated in "},
      {"[A]\nMAL_INST_NAME = x1\n[B]\nMAL_INST_NAME = X1\n", -801,
       "MAL_INST_NAME:[X1] is duplicated in ["},
      // A key repeated in one section: a second instance name is a
      // duplicate like any other.
      {"[A]\nMAL_INST_NAME = X1\nMAL_INST_NAME = X1\n", -801, "MAL_INST_NAME:[X1] is duplicated"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    sdint4 rc = init(c.file);
    std::string out = testing::internal::GetCapturedStderr();
    // The caller sees the same code whatever the reason; the detail goes to stderr.
    EXPECT_EQ(rc, MAL_EC_READ);
    // Several cases have created a site before the bad line, and none of it may remain.
    EXPECT_EQ(mal_cfg_get_n_site(), 0);
    EXPECT_EQ(mal_cfg_get_self(), nullptr);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_NE(out.find("code(" + std::to_string(c.rc) + ")"), std::string::npos) << out;
  }
  // Values of exactly 128 characters pass the length check.
  ASSERT_EQ(init("[A]\nMAL_INST_NAME = " + v128 + "\n"), 0) << err();
  EXPECT_EQ(strlen(mal_cfg_sys.sites[0].inst_name), 128u);
}

// The reader drops a line without a value; the callback refuses it.
TEST_F(MalRead, EmptyValueThroughTheCallback) {
  // The callbacks are called directly, without a file, on the empty record that SetUp prepared.
  mal_cfg *site = nullptr;
  char name[] = "A", empty[] = "";
  // Creating the section hands back the record through site, and the values that follow are stored
  // in it.
  ASSERT_EQ(mal_cfg_create(name, &site, nullptr, "f"), 0);
  EXPECT_EQ(mal_cfg_add_value(nullptr, site, "MAL_HOST", empty, "f"), MAL_EC_INVALID_VALUE);
  std::string v129(129, '1');
  // With 129 characters the value is one over the length limit.
  EXPECT_EQ(mal_cfg_add_value(nullptr, site, "MAL_PORT", v129.data(), "f"), MAL_EC_INVALID_VALUE);
  // A global key before any section is taken.
  char v[] = "7";
  // Without a current site just global keys can be taken. The key is matched without regard to
  // case.
  EXPECT_EQ(mal_cfg_add_value(nullptr, nullptr, "mal_compress_level", v, "f"), 0);
  EXPECT_EQ(mal_cfg_get_compress_level(), 7);
}

// For host and port the later line replaces the earlier one, unlike MAL_INST_NAME, where a second
// line is refused as a duplicate.
TEST_F(MalRead, RepeatedSiteKeyKeepsTheLastValue) {
  ASSERT_EQ(init("[A]\nMAL_INST_NAME = X1\nMAL_HOST = 192.0.2.1\nMAL_HOST = 192.0.2.2\n"
                 "MAL_PORT = 2000\nMAL_PORT = 2001\n"),
            0);
  EXPECT_STREQ(mal_cfg_sys.sites[0].host, "192.0.2.2");
  EXPECT_EQ(mal_cfg_sys.sites[0].port, 2001);
}

// Tries the section callback with missing, empty and overlong names, then fills the table to its
// last place.
TEST_F(MalRead, SectionCallbackLimits) {
  mal_cfg *site = nullptr;
  std::string n128(128, 'n'), n129(129, 'n');
  EXPECT_EQ(mal_cfg_create(nullptr, &site, nullptr, "f"), MAL_EC_BAD_SECTION);
  char empty[1] = "";
  EXPECT_EQ(mal_cfg_create(empty, &site, nullptr, "f"), MAL_EC_BAD_SECTION);
  EXPECT_EQ(mal_cfg_create(n129.data(), &site, nullptr, "f"), MAL_EC_BAD_SECTION);
  ASSERT_EQ(mal_cfg_create(n128.data(), &site, nullptr, "f"), 0);
  EXPECT_EQ(strlen(site->name), 128u);
  // The stored name is in upper case, while the input was 128 small letters.
  EXPECT_EQ(site->name[0], 'N');
  // Counting starts at 1 because the long name already holds place 0. The loop therefore fills the
  // table exactly.
  for (int i = 1; i < MAL_MAX_SITE; i++) {
    std::string name = "S" + std::to_string(i);
    ASSERT_EQ(mal_cfg_create(name.data(), &site, nullptr, "f"), 0) << i;
    EXPECT_EQ(site->seqno, i);
  }
  char extra[] = "S2049";
  // The name has to be a new one, so that the refusal is about the full table and not about a
  // duplicate.
  EXPECT_EQ(mal_cfg_create(extra, &site, nullptr, "f"), MAL_EC_TABLE_FULL);
  EXPECT_EQ(mal_cfg_get_n_site(), MAL_MAX_SITE);
}

// Goes through the combinations of missing file, mail switch and required own site. The order
// matters, since the file written halfway is used by the checks after it.
TEST_F(MalRead, MissingFileAndMailSwitch) {
  // No file, MAL_INI 0: an empty table passes unless the own site is needed.
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), 0);
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 1, nullptr), MAL_EC_READ);
  // The same situation gives MAL_EC_NO_SELF and a text once an error buffer is passed.
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), MAL_EC_NO_SELF);
  EXPECT_EQ(err(), "no mal configured in " + path());
  // MAL_INI set (shared with MAIL_INI): the file must be read.
  ini_set_value(INI_MAIL_INI, 1);
  EXPECT_EQ(ini_get_value2(nullptr, INI_MAL_INI), 1);
  // With the switch on, a missing file is a failure even if the own site isn't required.
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), MAL_EC_READ);
  // Only global keys with MAL_INI 1: no sites is a failure.
  ASSERT_TRUE(testsupport::write_file(path(), "MAL_CHECK_INTERVAL = 5\n"));
  // This time the file can be read but has no site, hence a different code from the line above.
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, errbuf), MAL_EC_NO_SELF);
  ini_set_value(INI_MAIL_INI, 0);
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), 0);
  // The same file passes with the switch off, and its global setting is taken although there are
  // no sites.
  EXPECT_EQ(mal_cfg_get_check_interval(), 5);
  // An explicit path.
  std::string other = dir / "other.ini";
  ASSERT_TRUE(testsupport::write_file(other, kTwoSites));
  // kxmal.ini still has no sites at this point, so the two sites must come from the path given.
  EXPECT_EQ(mal_cfg_sys_init(&env, other.c_str(), 1, errbuf), 0) << err();
  EXPECT_EQ(mal_cfg_get_n_site(), 2);
}

// Puts things that aren't readable files in place of kxmal.ini and expects a prompt error for
// each.
TEST_F(MalRead, FifoDirectoryAndUnreadableDoNotBlock) {
  // Opening a FIFO for reading normally waits until a writer appears, and there is none here.
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  // A steady clock isn't affected if the system time is changed during the test.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), MAL_EC_READ);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The low-level reader has a code of its own, -140, where mal_cfg_sys_init reports MAL_EC_READ
  // for the same FIFO.
  EXPECT_EQ(ini_read_other_info_for_posix_low(&env, path().c_str(), INI_OTHER_MAL, nullptr), -140);
  // The name has to be free again before a directory can be made under it.
  unlink(path().c_str());
  ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), MAL_EC_READ);
  rmdir(path().c_str());
  // Root may read a file whatever its mode, so the refusal can be tested only as another user.
  if (geteuid() != 0) {
    ASSERT_TRUE(testsupport::write_file(path(), kTwoSites));
    chmod(path().c_str(), 0);
    EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 0, nullptr), MAL_EC_READ);
  }
}

TEST(MalName, CheckName) {
  // after is the buffer once the call is done. Trailing blanks are cut and leading ones stay, so "
  // GRP1  " becomes "  GRP1". A name of blanks alone shrinks to nothing and is refused, as is one
  // with a square bracket, the character that encloses section names.
  struct Case {
    const char *in;
    sdint4 ok;
    const char *after;
  } cases[] = {
      {"GRP1", 1, "GRP1"}, {"  GRP1  ", 1, "  GRP1"}, {"   ", 0, ""},
      {"", 0, ""},         {"A[1", 0, "A[1"},         {"A]", 0, "A]"},
  };
  for (const Case &c : cases) {
    // The check shortens the name in place, so it needs a writable copy and not the literal from
    // the table.
    char buf[32];
    strcpy(buf, c.in);
    EXPECT_EQ(mal_cfg_mal_check_name(buf), c.ok) << c.in;
    EXPECT_STREQ(buf, c.after) << c.in;
  }
}

}  // namespace
