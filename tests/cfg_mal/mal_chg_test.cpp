// Run-time changes of the mail sites and the writer of kxmal.ini.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "mal_env.h"
#include "support/kill_writer.h"

namespace {

// The own site and one more, neither with instance host or ports.
std::string site_file() {
  // EP01 is the name that SetUp gives this instance, so S1 becomes the own site. The missing
  // instance fields matter to the modify test, which sets them for the first time and then expects
  // a second change to be refused.
  return "[S1]\nMAL_INST_NAME = EP01\nMAL_HOST = 192.0.2.1\nMAL_PORT = 61141\n"
         "[S2]\nMAL_INST_NAME = EP02\nMAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n";
}

// Adds to MalEnv the steps shared by the change tests: load() brings in two sites and opens the
// configuration, add() calls the library with short defaults, and sites() turns the global table
// into one string. A test takes that string before a call and compares it afterwards to see
// whether the table moved.
class MalChange : public MalEnv {
 protected:
  // Reads kTwoSites and opens the configuration under code 1.
  void load() {
    // Passing 1 as self_required makes the read depend on EP01 being present, which kTwoSites
    // provides.
    ASSERT_EQ(init(kTwoSites, 1), 0) << err();
    // Adding a site needs the configuration open under code 1. OwnerCode shows that an add under
    // code 4 is refused just as if nothing were open.
    ASSERT_EQ(mal_cfg_try_config(1), 0);
  }
  // The strings come by value so that data() yields a writable buffer belonging to this call
  // alone. The nullptr between the two groups of ports is the target directory, and with it the
  // default kxmal.ini in CONFIG_PATH is written.
  sdint4 add(std::string name, std::string inst, std::string host, udint4 port,
             std::string inst_host = "", udint4 inst_port = 0, udint4 dw_port = 0,
             udint4 link_magic = 0, udint4 inst_dw_port = 0) {
    // Clearing the buffer first means err() can't show text left over from an earlier call.
    errbuf[0] = '\0';
    return mal_cfg_sys_add(&env, name.data(), inst.data(), host.data(), port, inst_host.data(),
                           inst_port, nullptr, dw_port, link_magic, inst_dw_port, errbuf);
  }
  std::string sites() const {
    std::string s;
    for (udint2 i = 0; i < mal_cfg_sys.n_site; i++) {
      const mal_cfg &c = mal_cfg_sys.sites[i];
      s += std::to_string(c.seqno) + ":" + c.name + "/" + c.inst_name + "@" + c.host + ":" +
           std::to_string(c.port) + " ";
    }
    return s;
  }
};

// Walks through the owner code: a code opens the configuration, other codes are refused while it
// is held, and the same code has to close it before another can open it.
TEST_F(MalChange, OwnerCode) {
  ASSERT_EQ(init(kTwoSites, 1), 0);
  EXPECT_EQ(add("S3", "EP03", "192.0.2.3", 61143), MAL_EC_NOT_IN_CONFIG);
  EXPECT_EQ(err(), "Mal not in config status");
  EXPECT_EQ(mal_cfg_reset_config(2), 0);  // nothing open
  EXPECT_EQ(mal_cfg_try_config(4), 0);
  EXPECT_EQ(mal_cfg_try_config(1), MAL_EC_IN_CONFIG);
  // The plain query answers for code 1, so it stays 0 while code 4 holds the configuration. The
  // low variant takes the code to ask about.
  EXPECT_EQ(mal_cfg_in_config(), 0);
  EXPECT_EQ(mal_cfg_in_config_low(4), 1);
  EXPECT_EQ(add("S3", "EP03", "192.0.2.3", 61143), MAL_EC_NOT_IN_CONFIG);
  // A reset under the wrong code must leave the holder in place, otherwise the reset under 4 on
  // the next line would have nothing to close.
  EXPECT_EQ(mal_cfg_reset_config(1), MAL_EC_OTHER_OWNER);
  EXPECT_EQ(mal_cfg_reset_config(4), 0);
  EXPECT_EQ(mal_cfg_try_config(1), 0);
  EXPECT_EQ(mal_cfg_in_config(), 1);
}

// Runs adds that must fail, some on a single argument and some on validation against the existing
// sites, and checks after each that table, own site, instance lookup and file are untouched.
TEST_F(MalChange, AddChecksLeaveTheTableAsItWas) {
  load();
  const std::string before = sites();
  // Both strings are one character over the limit: hosts may have 64 characters and names 128.
  std::string h65(65, 'h'), n129(129, 'n');
  // The call is stored as a lambda and not run while the array is built, so each add happens
  // inside the loop under its own trace and stderr capture.
  struct Case {
    sdint4 rc;
    const char *text;
    std::function<sdint4()> call;
  } cases[] = {
      {-803, "MAL_NAME IS INVALID", [&] { return add("  ", "EP03", "192.0.2.3", 61143); }},
      {-803, "MAL_NAME IS INVALID", [&] { return add(n129, "EP03", "192.0.2.3", 61143); }},
      {-803, "MAL_NAME IS INVALID", [&] { return add("S[3]", "EP03", "192.0.2.3", 61143); }},
      {-803, "INST_NAME IS INVALID", [&] { return add("S3", "", "192.0.2.3", 61143); }},
      {-803, "MAL_HOST IS INVALID", [&] { return add("S3", "EP03", h65, 61143); }},
      {-803, "MAL_PORT:80 IS INVALID", [&] { return add("S3", "EP03", "192.0.2.3", 80); }},
      {-803, "DW_PORT:65535 IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, "", 0, 65535); }},
      {-803, "INST_DW_PORT:1 IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, "", 0, 0, 0, 1); }},
      {-803, "INST_HOST OR INST_PORT IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, "", 5000); }},
      {-803, "INST_HOST OR INST_PORT IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, "192.0.2.3", 0); }},
      {-803, "INST_HOST OR INST_PORT IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, h65, 5000); }},
      {-803, "LINK_MAGIC IS INVALID",
       [&] { return add("S3", "EP03", "192.0.2.3", 61143, "", 0, 0, 65535); }},
      // Validation failures: a name in use, a port clash on one host.
      {-803, "has same mal name GRP1_EP01 in new mal configurations",
       [&] { return add("grp1_ep01", "EP03", "192.0.2.3", 61143); }},
      {-803,
       "mal_name 'GRP1_EP01' and mal_name 'S3' have same ip and mal_port:61141 in mal_name "
       "'GRP1_EP01' is same to port 61141 in mal_name 'S3' in new mal configurations!",
       [&] { return add("S3", "EP03", "192.0.2.10", 61141); }},
      {-2158, "can't use special ip address: 127.0.0.1",
       [&] { return add("S3", "EP03", "127.0.0.1", 61143); }},
  };
  // The table is loaded once for the whole loop. That works because a refused add leaves the two
  // sites behind, and a case that did change something would also upset those after it.
  for (Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Googletest allows one stderr capture at a time, so each has to be collected before the next
    // round starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.rc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err(), c.text);
    EXPECT_EQ(sites(), before);
    // The own site is compared by address, so it must still be the first record of the table and
    // not a copy.
    EXPECT_EQ(mal_cfg_get_self(), &mal_cfg_sys.sites[0]);
    // The lookup by instance name must not keep an entry for the refused site either.
    EXPECT_EQ(mal_cfg_get_by_inst_name("EP03"), nullptr);
  }
  // The file still has the lower-case "ep01" and "grp1_ep02" of kTwoSites. The writer puts names
  // out in upper case, so even a rewrite with the same sites would show up here.
  EXPECT_EQ(testsupport::read_file(path()), kTwoSites);
}

// Follows a change through memory and file: add two sites, reread, delete from the middle, reread,
// then delete the own site. The steps build on each other, so their order can't be changed.
TEST_F(MalChange, AddWritesTheFileAndDelRemovesTheNamedSite) {
  load();
  // Blanks on both sides of the name are cut and both names are raised to upper case, so " s3 "
  // and "ep03" are stored as S3 and EP03.
  ASSERT_EQ(add(" s3 ", "ep03", "192.0.2.3", 61143, "192.0.2.3", 5238), 0) << err();
  ASSERT_EQ(add("S4", "EP04", "192.0.2.4", 61144), 0) << err();
  EXPECT_EQ(sites(),
            "0:GRP1_EP01/EP01@192.0.2.10:61141 1:GRP1_EP02/EP02@2001:db8::2:61142 "
            "2:S3/EP03@192.0.2.3:61143 3:S4/EP04@192.0.2.4:61144 ");
  // The file holds every site now.
  ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err();
  // The reread has replaced the table in memory, so a count of 4 can only come from what the adds
  // wrote.
  EXPECT_EQ(mal_cfg_get_n_site(), 4);
  // A site in the middle: the named one goes, the later ones move up.
  EXPECT_EQ(mal_cfg_sys_del("nope", "EP03", nullptr), MAL_EC_NAME_NOT_FOUND);
  // Name and instance must belong to the same site. S3 and EP04 both exist here, but on different
  // sites, so nothing is deleted.
  EXPECT_EQ(mal_cfg_sys_del("S3", "EP04", nullptr), MAL_EC_INST_NOT_FOUND);
  EXPECT_EQ(mal_cfg_sys_del("", "EP04", nullptr), MAL_EC_INVALID_VALUE);
  // The instance name is matched without regard to case: "ep02" finds EP02.
  EXPECT_EQ(mal_cfg_sys_del("GRP1_EP02", "ep02", nullptr), 0);
  // Sequence numbers follow the position in the table. With number 1 gone, S3 goes from 2 to 1 and
  // S4 from 3 to 2.
  const std::string after =
      "0:GRP1_EP01/EP01@192.0.2.10:61141 1:S3/EP03@192.0.2.3:61143 2:S4/EP04@192.0.2.4:61144 ";
  EXPECT_EQ(sites(), after);
  EXPECT_EQ(mal_cfg_get_self_seqno(), 0);
  // The instance names follow the moved sites.
  EXPECT_EQ(mal_cfg_get_by_inst_name("EP02"), nullptr);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_name("ep04"), 2);
  ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err();
  // The same string after a reread shows that the delete was written to the file as well.
  EXPECT_EQ(sites(), after);
  // Removing the own site forgets it; a site after it keeps its record.
  ASSERT_EQ(mal_cfg_sys_del("GRP1_EP01", "EP01", nullptr), 0);
  EXPECT_EQ(mal_cfg_get_self(), nullptr);
  // EP04 was number 2 and moves to 1 once the own site at 0 is gone.
  EXPECT_EQ(mal_cfg_get_by_inst_name("EP04")->seqno, 1);
}

// A valid site whose file can't be written has to be taken out of the table again, and the caller
// gets the code of the failed write.
TEST_F(MalChange, AddReturnsTheWritesCode) {
  load();
  const std::string before = sites();
  std::string missing = dir / "no/such/dir";
  char name[] = "S3", inst[] = "EP03", host[] = "192.0.2.3", ih[] = "";
  testing::internal::CaptureStderr();
  // Calls the library directly because add() has no parameter for the directory.
  sdint4 rc =
      mal_cfg_sys_add(&env, name, inst, host, 61143, ih, 0, missing.c_str(), 0, 0, 0, errbuf);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, MAL_EC_CREATE_FILE);
  // The message has "/kxmal.ini" appended to the argument, which shows that the argument names a
  // directory and not a file.
  EXPECT_NE(out.find("fail to create file [" + missing + "/kxmal.ini]"), std::string::npos);
  EXPECT_EQ(sites(), before);
}

// With mail switched on and a table that lacks the own site, adding a site with this instance's
// name is refused.
TEST_F(MalChange, OwnSiteAddedWhileMailIsOn) {
  ini_set_value(INI_MAIL_INI, 1);
  // The file holds just EP02, so the read passes 0 for self_required; EP01 would otherwise be
  // missed.
  ASSERT_EQ(init("[S2]\nMAL_INST_NAME = EP02\nMAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n", 0), 0)
      << err();
  ASSERT_EQ(mal_cfg_try_config(1), 0);
  testing::internal::CaptureStderr();
  // "ep01" is compared after conversion to upper case, as the EP01 in the expected message shows.
  EXPECT_EQ(add("S1", "ep01", "192.0.2.1", 61141), -803);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "self instance has been configured\n");
  EXPECT_EQ(err(), "SELF INST_NAME:EP01 HAS BEEN CONFIGURED");
  EXPECT_EQ(mal_cfg_get_n_site(), 1);
  EXPECT_EQ(mal_cfg_get_self(), nullptr);
}

// The short form of add reports by return code alone and takes no error buffer. Each later call
// clashes in one respect, so the code tells which check refused it.
TEST_F(MalChange, AddExChecks) {
  load();
  EXPECT_EQ(mal_cfg_sys_add_ex("s3", "EP03", "192.0.2.3", 61143), 0);
  EXPECT_STREQ(mal_cfg_sys.sites[2].name, "S3");
  EXPECT_EQ(mal_cfg_sys_add_ex("S3", "EP04", "192.0.2.4", 61144), MAL_EC_NAME_EXISTS);
  EXPECT_EQ(mal_cfg_sys_add_ex("S4", "ep03", "192.0.2.4", 61144), MAL_EC_INST_EXISTS);
  EXPECT_EQ(mal_cfg_sys_add_ex("S4", "EP04", "192.0.2.3", 61143), MAL_EC_HOST_PORT_USED);
  EXPECT_EQ(mal_cfg_sys_add_ex("S4", "EP04", "", 61143), MAL_EC_INVALID_VALUE);
  EXPECT_EQ(mal_cfg_get_n_site(), 3);
}

// Changes one field of a site at a time. The fields tried here can be set while still empty or 0
// and are refused once they hold a value, so the order of the calls matters.
TEST_F(MalChange, ModifyOnePortOrTheInstanceHost) {
  ASSERT_EQ(init(site_file(), 1), 0) << err();
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP09", MAL_ROW_DW_PORT, 3000), MAL_EC_INST_NOT_FOUND);
  // MAL_PORT and, further down, MAL_HOST are refused as fields to change.
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_PORT, 3000), MAL_EC_CANNOT_CHANGE);
  // SetUp gave this instance port 5236. For the own site that value is accepted and 5300 is not.
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_INST_PORT, 5300), MAL_EC_INST_PORT);
  ASSERT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_INST_PORT, 5236), 0);
  // Setting the same value again is refused too, because the port is no longer 0.
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_INST_PORT, 5236), MAL_EC_CANNOT_CHANGE);
  // A clash found by validation puts the old value back.
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_DW_PORT, 61141), -803);
  // 61141 is already the MAL_PORT of S1, hence the clash. Going back to 0 is what lets the change
  // to 3000 on the next line count as a first setting.
  EXPECT_EQ(mal_cfg_sys.sites[0].dw_port, 0);
  ASSERT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_DW_PORT, 3000), 0);
  // Validation gave the own site its MAL_HOST as instance host.
  EXPECT_STREQ(mal_cfg_sys.sites[0].inst_host, "192.0.2.1");
  // The instance host was filled in by validation and not by the user, yet it counts as set and
  // can't be changed.
  EXPECT_EQ(mal_cfg_modify_str(&env, "EP01", MAL_ROW_INST_HOST, "192.0.2.7"), MAL_EC_CANNOT_CHANGE);
  EXPECT_EQ(mal_cfg_modify_str(&env, "EP02", MAL_ROW_HOST, "192.0.2.7"), MAL_EC_CANNOT_CHANGE);
  EXPECT_EQ(mal_cfg_modify_str(&env, "EP02", MAL_ROW_INST_HOST, std::string(65, 'h').c_str()),
            MAL_EC_INVALID_VALUE);
  // The refused 65-character host must leave the field empty, or the next call would fail with
  // MAL_EC_CANNOT_CHANGE.
  EXPECT_STREQ(mal_cfg_sys.sites[1].inst_host, "");
  // The brackets around the IPv6 address are dropped, so the reread below finds it without them.
  ASSERT_EQ(mal_cfg_modify_str(&env, "EP02", MAL_ROW_INST_HOST, "[2001:db8::1]"), 0);
  // Every change is in the file.
  ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err();
  EXPECT_EQ(mal_cfg_sys.sites[0].inst_port, 5236);
  EXPECT_EQ(mal_cfg_sys.sites[0].dw_port, 3000);
  EXPECT_STREQ(mal_cfg_sys.sites[1].inst_host, "2001:db8::1");
  // The watcher port of this instance is refused while kx.ini has one.
  ini_set_value(INI_DW_PORT, 4000);
  // The field itself was never set on EP01, so the refusal comes from the parameter set on the
  // line before and not from an older value.
  EXPECT_EQ(mal_cfg_modify_int(&env, "EP01", MAL_ROW_INST_DW_PORT, 4000), MAL_EC_CANNOT_CHANGE);
}

// Reads a file with many settings, writes it out, reads that back and compares, then does the same
// with RDMA on.
TEST_F(MalChange, WriterRoundTripKeepsEverySetting) {
  // Where a default is known, the value differs from it (40 and not 30, 4096 and not 2048), so a
  // key lost by the writer would be noticed. The system buffer of 200 is above the buffer size of
  // 100, which keeps validation from raising it. The MAL_LINK_MAGIC at the end belongs to the last
  // section, GRP1_EP02.
  ASSERT_EQ(init(std::string("MAL_CHECK_INTERVAL = 40\nMAL_COMBIN_BUF_SIZE = 256\n"
                             "MAL_SEND_THRESHOLD = 4096\nMAL_CONN_FAIL_INTERVAL = 20\n"
                             "MAL_LOGIN_TIMEOUT = 30\nMAL_BUF_SIZE = 100\nMAL_SYS_BUF_SIZE = 200\n"
                             "MAL_VPOOL_SIZE = 300\nMAL_COMPRESS_LEVEL = 5\n"
                             "MAL_TEMP_PATH = ") +
                     (dir / "tmp") +
                     "\nMAL_UTHR_FLAG = 1\nMAL_LEAK_CHECK = 1\nMAL_MESSAGE_CHECK = 1\n"
                     "MAL_RDMA_N_TSK = 4\nMAL_CHECK_TIMEOUT = 9\nMAL_CHECK_IP = 192.0.2.99\n"
                     "MAL_MSG_ENCRYPT = 1\n" +
                     kTwoSites + "MAL_LINK_MAGIC = 0\n",
                 1),
            0)
      << err();
  // The copy has to be made before the reread, which fills mal_cfg_sys anew.
  mal_cfg_sys_t before;
  memcpy((void *)&before, (const void *)&mal_cfg_sys, sizeof before);
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  std::string text = testsupport::read_file(path());
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with this header.
  EXPECT_EQ(text.rfind("#TiRuso Database Mail Configuration file\n#this is comments\n"
                       "MAL_CHECK_INTERVAL     = 40\nMAL_COMBIN_BUF_SIZE    = 256\n"
                       "MAL_SEND_THRESHOLD = 4096\n",
                       0),
            0u);
  // Keys missing from the input, such as MAL_DW_PORT, are written with the value 0. Spacing is
  // part of the comparison.
  EXPECT_NE(text.find("\n[GRP1_EP01]\n    MAL_INST_NAME    = EP01\n    MAL_HOST         = "
                      "192.0.2.10\n    MAL_PORT         = 61141\n    MAL_INST_HOST    = "
                      "192.0.2.10\n    MAL_INST_PORT    = 5236\n    MAL_DW_PORT      = 0\n"
                      "    MAL_LINK_MAGIC   = 0\n    MAL_INST_DW_PORT = 0\n"),
            std::string::npos);
  // The leading line break makes the search match a key at the start of a line and not one inside
  // other text.
  for (const char *key : {"MAL_UTHR_FLAG", "MAL_LEAK_CHECK", "MAL_MESSAGE_CHECK", "MAL_RDMA_N_TSK",
                          "MAL_CHECK_TIMEOUT", "MAL_CHECK_IP", "MAL_MSG_ENCRYPT"})
    EXPECT_NE(text.find(std::string("\n") + key), std::string::npos) << key;
  ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err();
  EXPECT_EQ(mal_cfg_sys.n_site, before.n_site);
  // mal_cfg_cmp returns 1 for equal sites and 0 for different ones, the reverse of memcmp.
  for (udint2 i = 0; i < before.n_site; i++)
    EXPECT_EQ(mal_cfg_cmp(&mal_cfg_sys.sites[i], &before.sites[i]), 1) << i;
  EXPECT_EQ(mal_cfg_sys.check_interval, 40);
  EXPECT_EQ(mal_cfg_sys.combin_buf_size, 256);
  EXPECT_EQ(mal_cfg_sys.send_threshold, 4096);
  EXPECT_EQ(mal_cfg_sys.conn_fail_interval, 20);
  EXPECT_EQ(mal_cfg_sys.login_timeout, 30);
  EXPECT_EQ(mal_cfg_sys.buf_size, 100);
  EXPECT_EQ(mal_cfg_sys.sys_buf_size, 200);
  EXPECT_EQ(mal_cfg_sys.vpool_size, 300);
  EXPECT_EQ(mal_cfg_sys.compress_level, 5);
  EXPECT_STREQ(mal_cfg_sys.temp_path, before.temp_path);
  EXPECT_EQ(mal_cfg_sys.uthr_flag, 1);
  EXPECT_EQ(mal_cfg_sys.leak_check, 1);
  EXPECT_EQ(mal_cfg_sys.message_check, 1);
  EXPECT_EQ(mal_cfg_sys.rdma_n_tsk, 4);
  EXPECT_EQ(mal_cfg_sys.check_timeout, 9);
  EXPECT_STREQ(mal_cfg_sys.check_ip, "192.0.2.99");
  EXPECT_EQ(mal_cfg_sys.msg_encrypt, 1);
  // RDMA on: the combine buffer reads back as 0.
  mal_cfg_set_rdma_flag(1);
  // Set by hand so that the writer meets a 0 here and the reader has to accept the file that
  // results.
  mal_cfg_sys.combin_buf_size = 0;
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  ASSERT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err();
  EXPECT_EQ(mal_cfg_use_rdma(), 1);
  EXPECT_EQ(mal_cfg_get_combin_buf_size(), 0);
}

TEST_F(MalChange, DefaultsWriteAReadableFile) {
  // kx.ini's MAIL_VPOOL_SIZE 0 is below MAL_VPOOL_SIZE's range.
  ASSERT_EQ(init(kTwoSites, 1), 0) << err();
  // The test means something only if the value in memory really is the out-of-range 0.
  ASSERT_EQ(mal_cfg_get_vpool_size(), 0);
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  std::string text = testsupport::read_file(path());
  // Message encryption is left out of the file while it is at its default; the round trip test
  // finds the key when it is 1.
  EXPECT_EQ(text.find("MAL_MSG_ENCRYPT"), std::string::npos);
  EXPECT_EQ(mal_cfg_sys_init(&env, nullptr, 1, errbuf), 0) << err() << "\n" << text;
}

// This writer puts out the sites without global settings, and the result must still be a file the
// reader takes.
TEST_F(MalChange, SitesOnlyWriter) {
  ASSERT_EQ(init(kTwoSites, 1), 0) << err();
  std::string other = dir / "sites.ini";
  // The argument is the full file name, whereas mal_cfg_sys_add takes a directory.
  ASSERT_EQ(mal_cfg_write_to_file_with_name(other.c_str()), 0);
  std::string text = testsupport::read_file(other);
  EXPECT_EQ(text.find("MAL_CHECK_INTERVAL"), std::string::npos);
  EXPECT_EQ(mal_cfg_sys_init(&env, other.c_str(), 1, errbuf), 0) << err();
  EXPECT_EQ(mal_cfg_get_n_site(), 2);
  EXPECT_EQ(mal_cfg_write_to_file_with_name((dir / "none/x.ini").c_str()), MAL_EC_CREATE_FILE);
}

// Stops the writer at one step after another and checks that kxmal.ini holds either the complete
// old text or the complete new one.
TEST_F(MalChange, WriterIsCrashSafe) {
  ASSERT_EQ(init(kTwoSites, 1), 0) << err();
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  // The old text is the writer's own output and not kTwoSites, so the two versions differ just by
  // the changed interval.
  const std::string old_text = testsupport::read_file(path());
  mal_cfg_sys.check_interval = 77;
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  const std::string new_text = testsupport::read_file(path());
  // With equal texts the check after each kill would pass whatever the writer did.
  ASSERT_NE(old_text, new_text);
  std::vector<int> seen;
  int kills = testsupport::kill_at_every_step(
      [&] {
        // The old text is put back before each write, so a run doesn't start from the result of
        // the one before.
        testsupport::write_file(path(), old_text);
        mal_cfg_write_to_file(nullptr);
      },
      [&](int k) {
        std::string now = testsupport::read_file(path());
        // An empty, cut or mixed file equals neither text and fails here.
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
        seen.push_back(now == new_text);
      });
  // Guards against a run in which the writer was hardly interrupted and the check above rarely
  // ran.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(testsupport::read_file(path()), new_text);
}

}  // namespace
