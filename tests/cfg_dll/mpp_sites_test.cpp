// MPP sites: kxmpp.ini, validation, placement, lookups and the system state.
#include <stdlib.h>

#include <functional>
#include <string>

#include "mpp_env.h"
#include "support/temp.h"

namespace {

// Checks how the site list is read from kxmpp.ini, put in place, validated and then queried. The
// reader fills mpp_cfg_sys in file order, mpp_cfg_sys_adjust moves each site to the slot of its
// seqno, and mpp_cfg_sys_validate tests the result against the mail sites. Most of the query tests
// skip the file and use sites(), which builds an adjusted list directly. They then fail a site,
// cut a mail pointer or change the state, and look at the codes and arrays that come back; the
// changes add up within a test, so the order of its checks matters.
class MppSites : public MppEnv {
 protected:
  // The reader adds to whatever the record holds, so it is emptied first; otherwise the sites of
  // one case would clash with those of the next.
  sdint4 read_ini(const std::string &text) {
    mpp_cfg_sys_reset(&mpp_cfg_sys);
    EXPECT_TRUE(testsupport::write_file(ini_path(), text));
    return mpp_cfg_read_ini(&env, nullptr);
  }
  static std::string section(const std::string &name, const std::string &inst, const char *seq) {
    return "[" + name + "]\nMPP_SEQ_NO = " + seq + "\nMPP_INST_NAME = " + inst + "\n";
  }
};

TEST_F(MppSites, TextReaderRefusals) {
  const std::string long_name(129, 'n'), long_value(129, 'v');
  struct Case {
    const char *what;
    std::string text;
    udint4 max_sites;
    sdint4 rc;
  } cases[] = {
      {"same name in another case", section("S1", "EP01", "0") + section("s1", "EP02", "1"), 1024,
       -801},
      {"129-character name (the reader's own refusal)", "[" + long_name + "]\nMPP_SEQ_NO = 0\n",
       1024, -803},
      {"fifth section past MAX_EP_SITES 4",
       section("S0", "EP00", "0") + section("S1", "EP01", "1") + section("S2", "EP02", "2") +
           section("S3", "EP03", "3") + section("S4", "EP04", "4"),
       4, -901},
      {"same instance", section("S1", "EP01", "0") + section("S2", "ep01", "1"), 1024, -908},
      {"value over 128", "[S1]\nMPP_INST_NAME = " + long_value + "\n", 1024, -803},
      {"seqno not an integer", "[S1]\nMPP_SEQ_NO = 12a\n", 1024, -803},
      {"another file's key", "[S1]\nMAL_HOST = 192.0.2.1\n", 1024, -802},
      {"unknown key", "[S1]\nNO_SUCH_KEY = 1\n", 1024, -802},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is set for each case, since the one with five sections lowers it to 4 and the
    // cases after it need 1024 again.
    ini_set_value(INI_MAX_EP_SITES, c.max_sites);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_ini(c.text), c.rc);
    testing::internal::GetCapturedStderr();
  }
  mpp_cfg *site = nullptr;
  // Called directly because the reader refuses a long section name itself with -803 and does not
  // get as far as this -840.
  for (const std::string &name : {std::string(), long_name}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(mpp_cfg_create(&env, name.c_str(), &site, "kxmpp.ini"), -840);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[subname] is invalid in kxmpp.ini\n");
  }
}

TEST_F(MppSites, TextReaderTakesSitesInFileOrder) {
  ASSERT_EQ(read_ini(section("S3", "ep03", "3") + section("S1", "ep01", "0x400") +
                     section("S2", "EP02", "1024")),
            0);
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  ASSERT_EQ(r->n_site, 3);
  // Site 0 of the array has seqno 3: before the adjustment the index is the position in the file.
  // The instance was written as ep03 and is stored in capitals.
  EXPECT_STREQ(r->sites[0].inst_name, "EP03");
  // Base 10, as glibc reads it: "0x400" passes the integer test and is 0.
  EXPECT_EQ(r->sites[1].seqno, (udint2)strtoul("0x400", nullptr, 10));
  EXPECT_EQ(r->order[0], 3);
  EXPECT_EQ(r->order[2], 1024);
  // The own site is found regardless of case, ep01 against the instance name EP01, and points to
  // the file position 1.
  EXPECT_EQ(r->self, &r->sites[1]);
  // 1024 passes the reader and fails validation.
  mal_sites(4);
  EXPECT_EQ(mpp_cfg_sys_validate(), -902);
}

TEST_F(MppSites, WriterTextReadsBack) {
  mal_sites(4);
  sites({0, 1, 3});
  ASSERT_EQ(mpp_cfg_write_to_file(), 0);
  // n_site 3: slots 0 to 2 in slot order, so slot 2 (free) is written too.
  const std::string want =
      "#TiRuso Database MPP Configuration file\n#this is comments\n"
      "\n[SVC_EP00]\n    mpp_inst_name = EP00\n    mpp_seq_no    = 0\n"
      "\n[SVC_EP01]\n    mpp_inst_name = EP01\n    mpp_seq_no    = 1\n"
      "\n[]\n    mpp_inst_name = \n    mpp_seq_no    = 65535\n";
  EXPECT_EQ(testsupport::read_file(ini_path()), want);

  mpp_cfg_sys_reset(&mpp_cfg_sys);
  // Slots 0 and 1 are used without a gap, so this list can go out and come back. Writing what was
  // read must give the same text to the byte.
  sites({0, 1});
  ASSERT_EQ(mpp_cfg_write_to_file(), 0);
  const std::string text = testsupport::read_file(ini_path());
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  ASSERT_EQ(mpp_cfg_read_ini(&env, nullptr), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  EXPECT_STREQ(mpp_cfg_sys.sites[1].name, "SVC_EP01");
  EXPECT_EQ(mpp_cfg_sys.order[1], 1);
  EXPECT_EQ(mpp_cfg_write_to_file(), 0);
  EXPECT_EQ(testsupport::read_file(ini_path()), text);

  // The file goes to CONFIG_PATH, so a directory that does not exist there makes the write fail.
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (dir / "missing").c_str()), 0);
  EXPECT_EQ(mpp_cfg_write_to_file(), -140);
}

TEST_F(MppSites, ValidationCodes) {
  mal_sites(4);
  // spoil runs on a fresh valid list of sites 0, 1 and 2, so a case shows the code of one fault
  // alone. EP03 has a mail site but is no MPP site, which is why 3 serves as the unconfigured
  // seqno. The map case uses slot 9999, the last one, so the check has to run to the end.
  struct Case {
    const char *what;
    std::function<void()> spoil;
    sdint4 rc;
  } cases[] = {
      {"no site", [] { mpp_cfg_sys_reset(&mpp_cfg_sys); }, -909},
      {"seqno 1024", [] { mpp_cfg_sys.sites[1].seqno = 1024; }, -902},
      {"empty instance", [] { mpp_cfg_sys.sites[1].inst_name[0] = '\0'; }, -904},
      {"no mail site", [] { strcpy(mpp_cfg_sys.sites[1].inst_name, "EP09"); }, -904},
      {"seqno twice", [] { mpp_cfg_sys.sites[2].seqno = 0; }, -903},
      {"instance twice", [] { strcpy(mpp_cfg_sys.sites[2].inst_name, "ep00"); }, -903},
      {"map names an unconfigured site", [] { mpp_cfg_sys.cur_map[9999] = 3; }, -911},
      {"error site not configured", [] { mpp_cfg_add_err_site(nullptr, 3); }, -902},
      {"valid", [] {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    mpp_cfg_sys_reset(&mpp_cfg_sys);
    sites({0, 1, 2});
    c.spoil();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mpp_cfg_sys_validate(), c.rc);
    testing::internal::GetCapturedStderr();
  }
  // This looks at the list left by the last case, so the valid one has to stay at the end.
  // Validation has tied site 2 to its mail site.
  EXPECT_EQ(mpp_cfg_sys.sites[2].mal, &mal_cfg_sys.sites[2]);
}

TEST_F(MppSites, AdjustPlacesEachSiteAtItsSeqno) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // File order: seqno 3, then 0 (the own site).
  mpp_cfg_init(&r->sites[0], "A");
  strcpy(r->sites[0].inst_name, "EP03");
  r->sites[0].seqno = 3;
  mpp_cfg_init(&r->sites[1], "B");
  strcpy(r->sites[1].inst_name, "EP01");
  r->sites[1].seqno = 0;
  r->self = &r->sites[1];
  r->order[0] = 3;
  r->order[1] = 0;
  r->n_site = 2;
  // A goes from index 0 to slot 3, and B from index 1 to slot 0, which A held before. Moving B
  // first without saving A would lose A. Index 1 ends up free, and self has to follow B to its new
  // slot.
  mpp_cfg_sys_adjust();
  EXPECT_STREQ(r->sites[3].name, "A");
  EXPECT_STREQ(r->sites[0].name, "B");
  EXPECT_EQ(r->sites[1].seqno, MPP_SEQNO_FREE);
  // order is left as listed, so the master is still 3 although site 0 now comes first in the
  // array.
  EXPECT_EQ(r->order[0], 3);
  EXPECT_EQ(r->order[1], 0);
  EXPECT_EQ(mpp_cfg_get_master_seqno(), 3);
  EXPECT_EQ(r->self, &r->sites[0]);
  EXPECT_EQ(mpp_cfg_get_self_seqno(), 0u);
  EXPECT_EQ(mpp_cfg_find_by_service_new("a"), &r->sites[3]);
  EXPECT_EQ(mpp_cfg_find_by_inst_name("ep03"), &r->sites[3]);
}

TEST_F(MppSites, StateRules) {
  EXPECT_EQ(mpp_cfg_check_can_login(), -607);  // not loaded
  // Login needs both a loaded record and state 0, so the flag is set before the states are tried
  // one by one.
  mpp_cfg_sys.loaded = 1;
  for (udint2 st = 0; st < 8; st++) {
    SCOPED_TRACE(st);
    ASSERT_EQ(mpp_cfg_sys_set_state(st), 0);
    // 99 is outside the states tried, so a getter that did not write its result would be noticed.
    udint2 got = 99;
    ASSERT_EQ(mpp_cfg_sys_get_state(&got), 0);
    EXPECT_EQ(got, st);
    // State 0 alone allows login and the hash choice. DDL is stricter on one state only: 4 refuses
    // it with -5009 and the others let it through.
    EXPECT_EQ(mpp_cfg_check_can_login(), st == 0 ? 0 : -607);
    EXPECT_EQ(mpp_cfg_check_can_ddl(), st == 4 ? -5009 : 0);
    EXPECT_EQ(mpp_cfg_check_can_hash_opt(), st == 0 ? 1 : 0);
  }
  const char *names[] = {"OK", "ERROR", "RECOVERY", "UNKNOWN", "CORRUPT", "UNKNOWN"};
  for (udint2 st = 0; st < 6; st++) EXPECT_STREQ(mpp_cfg_get_status_name(st), names[st]);
  mpp_cfg_sys_destroy();
  EXPECT_EQ(mpp_cfg_has_mppctl(), 0u);
}

TEST_F(MppSites, NextOkSiteWraps) {
  mal_sites(8);
  sites({0, 1, 2, 5});
  mpp_cfg_add_err_site(nullptr, 2);
  const struct {
    udint2 from;
    sdint4 want;
  } cases[] = {{1, 5}, {5, 0}, {0, 1}, {2, 5}, {3, -1}, {1024, -1}};
  // From 1 the search skips the failed 2 and finds 5; from 5 it wraps to 0. A failed site may be
  // the start, so 2 also gives 5. Seqno 3 is not configured and 1024 is out of range, so both give
  // -1.
  for (const auto &c : cases) EXPECT_EQ(mpp_cfg_get_next_ok_ep(c.from), c.want) << c.from;
  // Seqno 0 alone: the wrap tries slot 0 itself. Seqno 1 with only 0 and 1:
  // the search ends after slot 0, which is failed.
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites({0});
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(0), 0);
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites({0, 1});
  mpp_cfg_add_err_site(nullptr, 0);
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(1), -1);
}

TEST_F(MppSites, SiteArrays) {
  mal_sites(8);
  sites({0, 1, 3, 4});
  mpp_cfg_add_err_site(nullptr, 3);
  udint2 out[8] = {}, n = 0;
  // The first argument is the room in out and the last one leaves failed sites out. Four sites
  // with room for 3 give -523 below instead of a shortened list.
  ASSERT_EQ(mpp_cfg_get_eq_seqno_arr(8, &n, out, 1), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<udint2>(out, out + 3), (std::vector<udint2>{0, 1, 4}));
  ASSERT_EQ(mpp_cfg_get_eq_seqno_arr(8, &n, out, 0), 0);
  EXPECT_EQ(std::vector<udint2>(out, out + 4), (std::vector<udint2>{0, 1, 3, 4}));
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(3, &n, out, 0), -523);
  // Mail seqnos of the others: own mail seqno 1 skipped.
  ASSERT_EQ(mpp_cfg_get_mal_site_arr(8, &n, out, 1, 1), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::vector<udint2>(out, out + 2), (std::vector<udint2>{0, 4}));
  EXPECT_EQ(mpp_cfg_get_mal_site_arr(1, &n, out, 1, 1), -523);
  mpp_cfg_sys.sites[4].mal = nullptr;
  EXPECT_EQ(mpp_cfg_get_mal_site_arr(8, &n, out, 1, 1), -9501);
  // Site 0 was stored before site 4 was found to have no mail site, so n is 1 although the call
  // failed. A caller must look at the code before using n.
  EXPECT_EQ(n, 1);
  // Once the own site is failed, both functions stop with -900, whatever the state of the others.
  mpp_cfg_sys.sites[1].err = 1;
  EXPECT_EQ(mpp_cfg_get_mal_site_arr(8, &n, out, 1, 1), -900);
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(8, &n, out, 1), -900);
  mpp_cfg_sys.self = nullptr;
  mpp_cfg_sys.mode = 2;
  // With n_site and n_err both 0 there is no site to return, and the call has its own code and
  // message for that.
  mpp_cfg_sys.n_err = mpp_cfg_sys.n_site = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(8, &n, out, 1), -913);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No invalid instance in kxmpp.ctl file!"),
            std::string::npos);
}

TEST_F(MppSites, LookupsThroughTheMailSites) {
  mal_sites(4);
  sites({0, 1, 2});
  EXPECT_EQ(mpp_cfg_get_n_site(), 3);
  EXPECT_EQ(mpp_cfg_get_mal_seqno(2), 2);
  EXPECT_EQ(mpp_cfg_get_mal_seqno(3), -1);
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_mal_site(2), 2);
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_mal_site(3), -1);  // mail site without an MPP site
  // Only four mail sites exist, so 7 comes back as given, without a lookup.
  EXPECT_EQ(mpp_cfg_get_phy_mal_site(7), 7);
  EXPECT_EQ(mpp_cfg_chk_svr("192.0.2.3", 61002), 1);
  EXPECT_EQ(mpp_cfg_chk_svr("192.0.2.3", 61003), 0);
  EXPECT_EQ(mpp_cfg_chk_svr("svc_ep02", 0), 1);
  EXPECT_EQ(mpp_cfg_chk_svr("ep02", 0), 1);
  EXPECT_EQ(mpp_cfg_have_in_one_site(), 0);
  // Site 2 gets the host of site 0. The hosts were all different until now, so one shared pair is
  // enough to turn the answer to 1.
  strcpy(mal_cfg_sys.sites[2].host, "192.0.2.1");
  EXPECT_EQ(mpp_cfg_have_in_one_site(), 1);
  EXPECT_EQ(mpp_cfg_find_by_service("SVC_EP02"), &mpp_cfg_sys.sites[2]);
  EXPECT_EQ(mpp_cfg_find_by_inst_name_ex2("ep02"), &mpp_cfg_sys.sites[2]);
}

TEST_F(MppSites, StartUpLoadsTheControlFile) {
  testing::internal::CaptureStderr();
  // Without a path the file is looked for in SYSTEM_PATH, where this test has not yet written one.
  EXPECT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), -2211);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mpp_cfg_has_mppctl(), 0u);
  mal_sites(4);
  sites({0, 1, 2});
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  // The record in memory is emptied, so what the checks below find must have come from the file.
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  ASSERT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), 0);
  EXPECT_EQ(mpp_cfg_has_mppctl(), 1u);
  EXPECT_EQ(mpp_cfg_get_self_seqno(), 1u);
  EXPECT_EQ(mpp_cfg_check_can_login(), 0);
  // A refused file leaves no site and nothing loaded.
  mal_sites(2);
  // The file is unchanged, but mail sites are now EP00 and EP01 alone, so site EP02 no longer has
  // one. The load has to clear the earlier good record as well, or callers would go on with sites
  // that were just refused.
  EXPECT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), -904);
  EXPECT_EQ(mpp_cfg_has_mppctl(), 0u);
  EXPECT_EQ(mpp_cfg_sys.n_site, 0);
  EXPECT_EQ(mpp_cfg_sys.self, nullptr);
}

}  // namespace
