// The login driver against loopback test servers: start positions, ranking,
// rounds, the process-wide failover record, the standby of read/write
// separation, and the refusals of bad input.
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "crypto/cyt.h"
#include "drv_fixture.h"
#include "pub/utl_misc.h"
#include "pub/utl_rowid.h"
#include "tests/support/fail_after.h"
#include "tests/wallet/wallet_writer.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_layouts.h"

namespace {

using drvtest::DrvFixture;
using drvtest::g_now;
using drvtest::g_sleeps;
using drvtest::g_srv;
using drvtest::g_tried;
using drvtest::srv;

using strs = std::vector<std::string>;

// The defaults describe a server that takes the login. Fields without a parameter here, such as
// rank and rw_on, keep the defaults of srv, and tests set them afterwards.
srv S(sdint4 mode, sdint4 state, sdint4 code = 70000, const char *text = "") {
  srv s;
  s.mode = mode;
  s.state = state;
  s.code = code;
  s.text = text;
  return s;
}

// The numeric order is no ranking; that depends on the login mode. Under mode 4 an open normal
// server ends the search at once, while an open primary does not.
constexpr sdint4 kPrimary = 1, kNormal = 0, kStandby = 2;
constexpr sdint4 kMount = 3, kOpen = 4, kSuspend = 5;

// tried lists the connects in order as host:port, including failed ones and a return to an earlier
// server. sleeps lists the pauses in order.
struct round_case {
  const char *what;
  std::map<std::string, srv> servers;  // hosts missing here refuse the connect
  const char *name;
  sdint4 login_mode, ep_selection, switch_time;
  sdint4 rc;
  strs tried;
  std::vector<sdint4> sleeps;
  sdint4 code;  // first diagnostic, 0 none
  const char *text;
};

// When a later server ranks worse, the driver has to connect to the earlier best again, so a
// mounted primary a and an open normal b under mode 0 give a, b, a. On equal levels the later
// session is kept and no third connect follows.
TEST_F(DrvFixture, StartRankAndRounds) {
  write_conf("S1 = a:1\nS2 = a:1,b:2\nS3 = a:1,b:2,c:3\n");
  const char *nomatch = "No matching server to login";
  // EP_SELECTION counts from 1: 2 starts at index 1, and 3 with two addresses is out of range and
  // starts at 0. With three rounds the interval of 200 is slept twice, between rounds, and a login
  // that fails altogether adds one sleep of 1000, even when SWITCH_TIME 0 ran no round.
  const round_case cases[] = {
      {"EP_SELECTION 3 of 2 starts at 0",
       {{"a", S(kNormal, kOpen)}, {"b", S(kNormal, kOpen)}},
       "S2",
       4,
       3,
       3,
       0,
       {"a:1"},
       {},
       0,
       ""},
      {"EP_SELECTION 2 starts at 1",
       {{"a", S(kNormal, kOpen)}, {"b", S(kNormal, kOpen)}},
       "S2",
       4,
       2,
       3,
       0,
       {"b:2"},
       {},
       0,
       ""},
      {"start wraps to 0",
       {{"a", S(kPrimary, kOpen)}, {"b", S(kPrimary, kMount)}, {"c", S(kNormal, kOpen)}},
       "S3",
       0,
       3,
       3,
       0,
       {"c:3", "a:1"},
       {},
       0,
       ""},
      {"level 0 ends the search",
       {{"a", S(kPrimary, kMount)}, {"b", S(kPrimary, kOpen)}},
       "S2",
       0,
       1,
       3,
       0,
       {"a:1", "b:2"},
       {},
       0,
       ""},
      {"primary in suspend beats normal open, one round",
       {{"a", S(kNormal, kOpen)}, {"b", S(kPrimary, kSuspend)}},
       "S2",
       0,
       1,
       3,
       1,
       {"a:1", "b:2"},
       {},
       70008,
       "<table>"},
      {"equal levels keep the later without reconnecting",
       {{"a", S(kPrimary, kMount)}, {"b", S(kPrimary, kMount)}},
       "S2",
       0,
       1,
       3,
       1,
       {"a:1", "b:2"},
       {},
       70009,
       "<table>"},
      {"an earlier best is switched to again",
       {{"a", S(kPrimary, kMount)}, {"b", S(kNormal, kOpen)}},
       "S2",
       0,
       1,
       3,
       1,
       {"a:1", "b:2", "a:1"},
       {},
       70009,
       "<table>"},
      {"level 3 or worse runs every round",
       {{"a", S(kPrimary, kOpen)}, {"b", S(kStandby, kOpen)}},
       "S2",
       4,
       1,
       2,
       0,
       {"a:1", "b:2", "a:1", "b:2", "a:1"},
       {200},
       0,
       ""},
      {"login mode 2 against primaries",
       {{"a", S(kPrimary, kOpen)}, {"b", S(kPrimary, kOpen)}},
       "S2",
       2,
       1,
       3,
       -1,
       {"a:1", "b:2", "a:1", "b:2", "a:1", "b:2"},
       {200, 200, 1000},
       -70019,
       nomatch},
      {"every connect fails: three rounds, marked ones in the second pass",
       {},
       "S2",
       4,
       1,
       3,
       -1,
       {"a:1", "b:2", "a:1", "b:2", "a:1", "b:2"},
       {200, 200, 1000},
       -70019,
       nomatch},
      {"standby with rank flag under login mode 2",
       {{"a", S(kStandby, kOpen)}, {"b", S(kStandby, kMount)}},
       "S2",
       2,
       1,
       3,
       1,
       {"a:1", "b:2", "a:1"},
       {},
       70011,
       "<table>"},
      {"one address keeps the server's own error",
       {{"a", S(kPrimary, kOpen, -2501, "Invalid user name or password")}},
       "S1",
       4,
       1,
       3,
       -1,
       {"a:1"},
       {1000},
       -2501,
       "Invalid user name or password"},
      {"two addresses turn it into no match",
       {{"a", S(kPrimary, kOpen, -2501, "Invalid user name or password")},
        {"b", S(kNormal, kOpen)}},
       "S2",
       4,
       1,
       3,
       -1,
       {"a:1"},
       {1000},
       -70019,
       nomatch},
      {"session limit passes on",
       {{"a", S(kPrimary, kOpen, -6001)}, {"b", S(kNormal, kOpen)}},
       "S2",
       4,
       1,
       3,
       0,
       {"a:1", "b:2"},
       {},
       0,
       ""},
      {"SWITCH_TIME 0 runs no round",
       {{"a", S(kNormal, kOpen)}},
       "S2",
       4,
       1,
       0,
       -1,
       {},
       {1000},
       -70019,
       nomatch},
      {"literal address", {{"a", S(kNormal, kOpen)}}, "a:1", 4, 0, 3, 0, {"a:1"}, {}, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_srv = c.servers;
    g_tried.clear();
    g_sleeps.clear();
    // Many rows share S2, and the failover record is process-wide. Marks left by a row whose
    // connects failed would change the order in which the next row tries its servers.
    zql_svc_ele_clear_all();
    dhcon *cn = con();
    cn->svc_conf.login_mode = c.login_mode;
    cn->svc_conf.ep_selection = c.ep_selection;
    cn->svc_conf.switch_time = c.switch_time;
    cn->svc_conf.switch_interval = 200;
    // Only one row meets both conditions; the other row with a standby at b uses login mode 4.
    // count() comes first because at() throws for rows without a b.
    if (g_srv.count("b") && c.servers.at("b").mode == kStandby && c.login_mode == 2)
      g_srv["a"].rank = 1;  // a: 0+f = 1, b: mount 2 -> a is the best, reached again
    // 0 is a plain success, 1 a login that leaves a warning such as 70009, and -1 a failure.
    EXPECT_EQ(login(cn, c.name), c.rc);
    EXPECT_EQ(g_tried, c.tried);
    EXPECT_EQ(g_sleeps, c.sleeps);
    EXPECT_EQ(diag_code(cn), c.code);
    if (c.code != 0) {
      EXPECT_EQ(diag_text(cn), c.text);
    }
    // A login with a warning still counts as logged in, so 1 passes along with 0.
    EXPECT_EQ(cn->logged_in, c.rc >= 0 ? 1 : 0);
  }
}

TEST_F(DrvFixture, ReconnectErrorsDecideOtherCodes) {
  write_conf("RECONNECTERRORS = (-7777)\nS2 = a:1,b:2\n");
  // Code -7777 is in RECONNECTERRORS, so the driver goes on to b and succeeds. Code -7778 is not,
  // so the login fails at a although b would have taken it.
  for (sdint4 listed : {1, 0}) {
    g_srv = {{"a", S(kPrimary, kOpen, listed ? -7777 : -7778)}, {"b", S(kNormal, kOpen)}};
    g_tried.clear();
    dhcon *cn = con();
    cn->svc_conf.ep_selection = 1;
    EXPECT_EQ(login(cn, "S2"), listed ? 0 : -1);
    EXPECT_EQ(g_tried, listed ? strs({"a:1", "b:2"}) : strs({"a:1"}));
  }
}

// One login of S2 with the round-robin start at seed; the servers tried.
strs rr_login(DrvFixture *f, dhcon *cn, udint4 seed, sdint4 login_mode = 4) {
  // The failover record is not cleared here. Successive calls in a test build on the marks that
  // earlier ones left, so their order matters.
  g_tried.clear();
  zql_svc_ele_set_seed(seed);
  // 0 selects the round-robin start, so the seed decides: with two addresses, 0 starts at a and 1
  // at b. Any other value would bypass the seed.
  cn->svc_conf.ep_selection = 0;
  // A single round keeps the result short: one pass over the unmarked servers, one over the
  // marked, and perhaps a return to the best.
  cn->svc_conf.switch_time = 1;
  cn->svc_conf.login_mode = login_mode;
  (void)f;
  DrvFixture::login(cn, "S2");
  return g_tried;
}

// Times below count seconds from the first failure of a. g_now is the clock the test moves by
// hand, so the steps of 5, 15 and 1 land at 5, 20 and 21 without waiting.
TEST_F(DrvFixture, FailoverRecordMarksServersForTwentySeconds) {
  write_conf("S2 = a:1,b:2\n");
  g_srv = {{"b", S(kPrimary, kOpen)}};  // a refuses the connect; b ranks 3
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1", "b:2"}));
  // a is marked: seed 1 starts at b, and a comes only in the second pass;
  // b, the best, is then reached again.
  EXPECT_EQ(rr_login(this, con(), 1), strs({"b:2", "a:1", "b:2"}));
  // From seed 0 the start moves past the marked a.
  g_now += 5;
  // Second 5: a is tried in the second pass and fails again, but its mark keeps the time of the
  // first failure.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"b:2", "a:1", "b:2"}));
  // A second-pass failure does not renew the record; at 20 s it holds.
  g_now += 15;
  // Second 20 is still inside the period. Had the failure at second 5 renewed the mark, the expiry
  // one second later would not happen.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"b:2", "a:1", "b:2"}));
  // After 20 s the record is gone: a is tried first again (and marked anew).
  g_now += 1;
  // Second 21: the old mark has lapsed, so a leads again. Its failure sets a new mark, which the
  // next block relies on.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1", "b:2"}));

  // A marked server that answers in the second pass is cleared.
  g_now += 1;
  g_srv["a"] = S(kPrimary, kOpen);
  // a now answers at the same level as b, so its later session is kept and there is no third
  // connect back to b.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"b:2", "a:1"}));
  g_now += 1;
  // Only two seconds after the new mark was set, a leads again, so the mark went because a
  // answered and not because it expired. The search still goes on to b, since an open primary is
  // not the best level under mode 4.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1", "b:2"}));
}

TEST_F(DrvFixture, FailoverRecordResetsWhenEveryServerIsMarked) {
  write_conf("S2 = a:1,b:2\nS2X = a:1,b:3\n");
  g_srv.clear();
  // Seed 0 tries index 0 and then 1, and both refuse, so the record holds a mark for each address
  // of S2.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1", "b:2"}));  // both marked
  g_srv = {{"a", S(kNormal, kOpen)}, {"b", S(kNormal, kOpen)}};
  // All marked: marks cleared, start after the old one.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"b:2"}));
  g_srv.clear();
  // The previous login cleared the marks, so seed 1 starts at b as usual. Both refuse and the
  // record is full again.
  EXPECT_EQ(rr_login(this, con(), 1), strs({"b:2", "a:1"}));
  g_srv = {{"a", S(kNormal, kOpen)}, {"b", S(kNormal, kOpen)}};
  // With all servers marked the start moves one place past the seed's, here from index 1 over the
  // end to index 0. The open normal server a ends the search there.
  EXPECT_EQ(rr_login(this, con(), 1), strs({"a:1"}));  // after the last comes 0
}

TEST_F(DrvFixture, FailoverRecordOfOtherAddressesIsDropped) {
  write_conf("S2 = a:1,b:2\n");
  g_srv.clear();
  // The result is not needed; the call only fills the record for S2.
  rr_login(this, con(), 0);  // a and b marked
  // The file now lists other addresses for S2: the old record no longer fits
  // (host case does not matter when records are compared: tests/zql_svc).
  write_conf("S2 = c:3,b:2\n");
  g_srv = {{"b", S(kNormal, kOpen)}, {"c", S(kNormal, kOpen)}};
  // Had the marks been carried over by position, both places would count as marked and the start
  // would move on to b:2, as in the test above. Starting at c:3 shows that the record was dropped.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"c:3"}));
}

TEST_F(DrvFixture, SessionLimitAndSecondPassFailuresLeaveNoMark) {
  write_conf("S2 = a:1,b:2\n");
  g_srv = {{"a", S(kPrimary, kOpen, -6001)}, {"b", S(kNormal, kOpen)}};
  // Code -6001 sends the driver on to b, as a refused connect would, but it must not mark a.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1", "b:2"}));
  g_srv["a"] = S(kNormal, kOpen);
  // With a mark on a, seed 0 would have started at b. a is tried first and, being open and normal,
  // ends the search.
  EXPECT_EQ(rr_login(this, con(), 0), strs({"a:1"}));
}

TEST_F(DrvFixture, StandbyOfReadWriteSeparation) {
  write_conf("S1 = a:1\n");
  // cur is 0 while the session is on the primary and 1 on the standby. At 100 percent it stays on
  // the primary, at 25 it starts on the standby. A standby that cannot be reached turns separation
  // off and puts the percentage back to 100.
  struct sb_case {
    sdint4 percent;
    bool standby_up;
    sdint4 rc, rw_on, cur, pct, code;
  } cases[] = {
      {100, true, 0, 1, 0, 100, 0},
      {25, true, 0, 1, 1, 25, 0},
      // Nothing listens at the standby: the session stays on the primary,
      // with the standby's record.
      {25, false, 1, 0, 0, 100, -70028},
  };
  for (const auto &c : cases) {
    srv s = S(kPrimary, kOpen);
    // Separation is switched on from the server's side of the login, so the test server has to
    // report it.
    s.rw_on = 1;
    g_srv = {{"a", s}};
    // Nothing in the loop starts the standby again, so the row that stops it has to stay last.
    if (!c.standby_up) standby_->stop();
    dhcon *cn = con();
    cn->svc_conf.rw_percent = c.percent;
    EXPECT_EQ(login(cn, "S1"), c.rc) << c.percent << " " << c.standby_up;
    EXPECT_EQ(cn->addr.rw_sep_on, c.rw_on);
    EXPECT_EQ(cn->addr.cur_server, c.cur);
    EXPECT_EQ(cn->addr.rw_percent, c.pct);
    EXPECT_EQ(diag_code(cn), c.code);
  }
}

TEST_F(DrvFixture, BadInputIsRefused) {
  write_conf("S1 = a:1\n");
  g_srv = {{"a", S(kNormal, kOpen)}};
  // 128 is the longest text accepted. As a server it passes that check but then fails as a host
  // over 64, so the code is -70064 and not -70023; as user and password it logs in further down.
  const std::string n129(129, 'x'), n128(128, 'x');
  struct bad_case {
    const char *what;
    const char *server, *user, *pwd;
    sdint4 code;
  } cases[] = {
      {"server over 128", n129.c_str(), "u", "p", -70023},
      {"null server", nullptr, "u", "p", -70023},
      {"user over 128", "S1", n129.c_str(), "p", -70023},
      {"password over 128", "S1", "u", n129.c_str(), -70023},
      {"null user", "S1", nullptr, "p", -70023},
      {"null password", "S1", "u", nullptr, -70023},
      {"port not a number", "host:port", "u", "p", -70064},
      {"bare IPv6", "fe80::1:5236", "u", "p", -70064},
      {"host over 64", n128.c_str(), "u", "p", -70064},
  };
  for (const auto &c : cases) {
    g_tried.clear();
    dhcon *cn = con();
    EXPECT_EQ(login(cn, c.server, c.user, c.pwd), -1) << c.what;
    EXPECT_EQ(diag_code(cn), c.code) << c.what;
    // The refusal must come before any connect, not as the result of one.
    EXPECT_TRUE(g_tried.empty()) << c.what;
    EXPECT_EQ(cn->logged_in, 0);
  }
  dhcon *cn = con();
  // This login must succeed, because the next call checks that a connection already logged in
  // refuses another.
  ASSERT_EQ(login(cn, "S1", n128.c_str(), n128.c_str()), 0);
  EXPECT_EQ(login(cn, "S1"), -1);
  EXPECT_EQ(diag_code(cn), -70024);
  // Without a connection there is nowhere to put a diagnostic record, so the return code alone
  // tells the caller.
  EXPECT_EQ(zql_login(nullptr, (const sdbyte *)"S1", (const sdbyte *)"u", (const sdbyte *)"p"), -2);

  // The crypto library's record as a failed load leaves it.
  cyt_lib_t *lib = cyt_get_ssl_lib();
  ASSERT_NE(lib, nullptr);
  // The library record is shared by the whole process, so its status is saved here and put back
  // after the loop. Later tests could not log in otherwise.
  const sdint4 loaded = lib->status;
  // Each load failure has a diagnostic of its own: status -115 gives -70089 and -116 gives -70090.
  for (auto [status, code] : {std::pair{-115, -70089}, std::pair{-116, -70090}}) {
    lib->status = status;
    dhcon *c2 = con();
    EXPECT_EQ(login(c2, "S1"), -1);
    EXPECT_EQ(diag_code(c2), code);
  }
  // The loop uses EXPECT and not ASSERT, so a failed check still gets to this line.
  lib->status = loaded;
}

// IPC ignores the server text: the one attempt goes to localhost:5236 (no
// test server listens there), and read/write separation is refused.
TEST_F(DrvFixture, IpcLogsInToLocalhost) {
  write_conf("S1 = a:1\n");
  g_srv = {{"a", S(kNormal, kOpen)}};
  dhcon *cn = con();
  cn->svc_conf.protocol_type = 2;
  // A null server name is refused with -70023 on other protocols; here it must get as far as the
  // attempt.
  EXPECT_EQ(login(cn, nullptr), -1);
  EXPECT_TRUE(g_tried.empty());
  bool at_localhost = false;
  // Comparing with 0 asks for a warning that begins with this text, not one that merely contains
  // it.
  for (const auto &w : warnings()) at_localhost |= w.find("login failed at localhost:5236") == 0;
  EXPECT_TRUE(at_localhost);
  dhcon *c2 = con();
  c2->svc_conf.protocol_type = 2;
  c2->svc_conf.rw_separate = 1;
  EXPECT_EQ(login(c2, "S1"), -1);
  EXPECT_EQ(diag_code(c2), -70088);
}

TEST_F(DrvFixture, RadiusChallengeIsAnsweredByTheNextCall) {
  write_conf("S2 = a:1,b:2\n");
  // a has no entry and refuses the connect, so the challenge comes from the second address. That
  // lets the test tell a return to b from a new walk through the list.
  g_srv = {{"b", S(kNormal, kOpen, 70016, "Enter the code")}};
  dhcon *cn = con();
  cn->svc_conf.ep_selection = 1;
  // 99 means that the server wants an answer: the challenge text is in the diagnostic and there is
  // no session yet.
  EXPECT_EQ(login(cn, "S2"), 99);
  EXPECT_EQ(diag_code(cn), 70016);
  EXPECT_EQ(diag_text(cn), "Enter the code");
  EXPECT_EQ(cn->logged_in, 0);
  g_tried.clear();
  // The password argument now carries the answer to the challenge. It goes straight to b, which
  // asked, so a does not show up among the servers tried.
  EXPECT_EQ(login(cn, "S2", "SYSDBA", "ok"), 0);
  EXPECT_EQ(g_tried, strs({"b:2"}));
  EXPECT_EQ(cn->logged_in, 1);

  dhcon *c2 = con();
  c2->svc_conf.ep_selection = 1;
  EXPECT_EQ(login(c2, "S2"), 99);
  EXPECT_EQ(login(c2, "S2", "SYSDBA", "wrong"), -1);
  EXPECT_EQ(diag_code(c2), -2501);
  EXPECT_EQ(c2->logged_in, 0);
  // A wrong answer ends the exchange as well. If the flag stayed set, the next login would be
  // taken for another answer.
  EXPECT_EQ(c2->addr.radius_pending, 0);
}

TEST_F(DrvFixture, CredentialsFromRemapAndWallet) {
  const std::string wdir = dir_ + "/wallet";
  ASSERT_EQ(mkdir(wdir.c_str(), 0700), 0);
  // The crypto library has to be up before the wallet is written, since that needs a fresh RSA
  // key. The matching destroy is at the end of the test.
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  wallet_test::options wo;
  // The credential is stored under the service name S1, so a login to S2 finds nothing.
  wo.creds = {{1, "S1", "walletuser", "walletpw"}};
  const wallet_test::bytes file = wallet_test::write_wallet_fresh_key(wo);
  ASSERT_FALSE(file.empty()) << "no RSA key was made";
  const std::string path = wdir + "/kxwallet.prikey";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()),
             static_cast<std::streamsize>(file.size()));
  chmod(path.c_str(), 0600);
  write_conf("USER_REMAP = (scott, tiger)\nWALLET_LOCATION = " + wdir + "\nS1 = a:1\nS2 = b:2\n");
  g_srv = {{"a", S(kNormal, kOpen)}, {"b", S(kNormal, kOpen)}};
  dhcon *cn = con();
  // The remap matches "SCOTT" against "scott" without regard to case, and the new name replaces
  // the user both in the login and in the connection's attributes.
  EXPECT_EQ(login(cn, "S1", "SCOTT", "pw"), 0);
  EXPECT_EQ(user_of(cn), "tiger");
  EXPECT_STREQ(cn->attr.login_user, "tiger");
  dhcon *c2 = con();
  // Empty user and password, unlike null ones, ask for the wallet's entry for the service.
  EXPECT_EQ(login(c2, "S1", "", ""), 0);
  EXPECT_EQ(user_of(c2), "walletuser");
  EXPECT_EQ(pwd_of(c2), "walletpw");
  // No credential for the service: refused rather than tried empty.
  dhcon *c3 = con();
  g_tried.clear();
  EXPECT_EQ(login(c3, "S2", "", ""), -1);
  EXPECT_EQ(diag_code(c3), -70023);
  EXPECT_TRUE(g_tried.empty());
  cyt_sys_destroy(nullptr);
}

TEST_F(DrvFixture, TraceMasksUserAndPassword) {
  std::string path = dir_ + "/trc.log";
  write_conf("ZQL_TRACE = 1\nZQL_TRACE_FILE = " + path + "\nS1 = a:1\n");
  g_srv = {{"a", S(kNormal, kOpen)}};
  dhcon *cn = con();
  EXPECT_EQ(login(cn, "S1", "TraceUser", "Hunter2pw"), 0);
  // The file is read while the connection is still open, so the trace lines must have reached it
  // by the time zql_login returns.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string t = ss.str();
  EXPECT_NE(t.find("ENTER zql_login"), std::string::npos) << t;
  EXPECT_NE(t.find("EXIT zql_login with return code (0)"), std::string::npos) << t;
  EXPECT_NE(t.find(" S1"), std::string::npos) << t;
  // The service name may appear in the trace, but neither user nor password may, in any line. The
  // check for the asterisks then shows that the arguments were masked and not just left out.
  EXPECT_EQ(t.find("TraceUser"), std::string::npos);
  EXPECT_EQ(t.find("Hunter2pw"), std::string::npos);
  EXPECT_NE(t.find("****"), std::string::npos);
}

// Callers fill this record as raw memory, so its layout is fixed. A field moved or resized stops
// the build here instead of silently shifting the fields after it.
static_assert(sizeof(zql_login_opts) == 34448);
static_assert(offsetof(zql_login_opts, ssl_dir) == 6 && offsetof(zql_login_opts, ssl_pwd) == 263 &&
              offsetof(zql_login_opts, ukey_name) == 776 &&
              offsetof(zql_login_opts, ukey_pin) == 905 &&
              offsetof(zql_login_opts, shake_crypto) == 1418 &&
              offsetof(zql_login_opts, new_pwd) == 1547 &&
              offsetof(zql_login_opts, fe_mode) == 1676 &&
              offsetof(zql_login_opts, svr_opt) == 1677 &&
              offsetof(zql_login_opts, svr_opt_len) == 34444);

TEST_F(DrvFixture, Login2AppliesTheOptionsRecord) {
  write_conf("S1 = a:1\n");
  g_srv = {{"a", S(kNormal, kOpen)}};
  // Any non-zero mpp gives 1 except 65535, which gives 0 like a 16-bit -1. For os_auth, 0 keeps
  // the preset 2 while -1 sets 0. Transport 0 is a real value and replaces the preset 3.
  struct opt_case {
    udint2 mpp, transport;
    sdint2 os_auth;
    sdint4 want_mpp, want_proto, want_auth;
  } cases[] = {
      {0, 0, 0, 0, 0, 2}, {7, 1, 3, 1, 1, 3}, {65535, 65535, -1, 0, 0, 0},
      {1, 4, 5, 1, 4, 5}, {1, 9, 6, 1, 3, 2},  // 9 and 6 leave the values
  };
  // The record takes over 34,000 bytes, so it lives on the heap and is cleared and reused for each
  // row.
  auto o = std::make_unique<zql_login_opts>();
  serve();
  for (const auto &c : cases) {
    memset(o.get(), 0, sizeof *o);
    o->mpp_login = c.mpp;
    o->transport = c.transport;
    o->os_auth_type = c.os_auth;
    dhcon *cn = con();
    // The presets 3 and 2 differ from what the valid rows set, so a value left alone can be told
    // from one written.
    cn->svc_conf.protocol_type = 3;
    cn->attr.os_auth = 2;
    ASSERT_EQ(zql_login2_inner(cn, o.get()), 0);
    EXPECT_EQ(cn->attr.mpp_login, c.want_mpp);
    EXPECT_EQ(cn->svc_conf.protocol_type, c.want_proto) << c.transport;
    EXPECT_EQ(cn->attr.os_auth, c.want_auth) << c.os_auth;
  }
  memset(o.get(), 0, sizeof *o);
  strcpy(o->ssl_dir, "/certs");
  strcpy(o->ukey_pin, "2468");
  o->fe_mode = 1;
  std::string big(1000, 'o');
  memcpy(o->svr_opt, big.data(), big.size());
  o->svr_opt_len = (udint4)big.size();
  dhcon *cn = con();
  strcpy(cn->attr.ssl_pwd, "kept");
  // A certificate directory makes the login expect TLS, which the server
  // does not speak: the record's fields are checked before any login.
  EXPECT_EQ(zql_login2_inner(cn, o.get()), 0);
  EXPECT_STREQ(cn->attr.ssl_path, "/certs");
  EXPECT_STREQ(cn->attr.ssl_pwd, "kept");  // an empty text leaves the setting
  EXPECT_STREQ(cn->attr.ukey_pin, "2468");
  EXPECT_EQ(cn->attr.fe_mode, 1);
  EXPECT_EQ(std::string(cn->addr.svr_opt, cn->addr.svr_opt_len), big);
  // 1000 bytes of options need a capacity of at least 1001, one byte beyond the text.
  EXPECT_GE(cn->addr.svr_opt_cap, 1001u);
  // A logged-in connection takes no record.
  auto plain = std::make_unique<zql_login_opts>();
  memset(plain.get(), 0, sizeof *plain);
  memcpy(plain->svr_opt, big.data(), big.size());
  plain->svr_opt_len = (udint4)big.size();
  dhcon *in = con();
  // This record names no certificate directory, so the login runs without TLS and can succeed
  // against the test server.
  EXPECT_EQ(
      zql_login2(in, (const sdbyte *)"S1", (const sdbyte *)"u", (const sdbyte *)"p", plain.get()),
      0);
  EXPECT_EQ(std::string(in->addr.svr_opt, in->addr.svr_opt_len), big);
  EXPECT_EQ(zql_login2(in, (const sdbyte *)"S1", (const sdbyte *)"u", (const sdbyte *)"p", o.get()),
            -1);
  EXPECT_EQ(diag_code(in), -70024);
  o->svr_opt_len = 0;
  EXPECT_EQ(zql_login2_inner(cn, o.get()), 0);
  // Length 0 drops the long text and returns to the inline buffer.
  EXPECT_EQ(cn->addr.svr_opt, cn->addr.svr_opt_inline);
  EXPECT_EQ(cn->addr.svr_opt_len, 0u);
  // One byte more than the array can hold: the length has to be refused before anything is copied,
  // or the copy would read past the array.
  o->svr_opt_len = sizeof o->svr_opt + 1;
  EXPECT_EQ(zql_login2_inner(cn, o.get()), -1);
  EXPECT_EQ(diag_code(cn), -70023);
}

}  // namespace

namespace {

// Rowid layouts as the connection keeps them: epno bits, real bits, largest
// hp-number, largest ep-number.
std::vector<udint4> layout_of(sdint4 sites, sdint4 mpp, sdint4 dpc) {
  // The largest ep-number is worked out from the bit count and not from the number of sites, so
  // the bits have to be computed first.
  const udint4 ep = utl_rowid_get_n_bits_for_epno_org((udint4)sites, mpp, dpc);
  return {ep, utl_rowid_get_n_bits_for_real_org((udint4)sites, mpp, dpc),
          utl_rowid_get_max_hpno_org((udint4)sites, mpp, dpc),
          utl_rowid_get_max_epno_org(ep, mpp, dpc)};
}
// Same four values in the same order as the overload above, so the two vectors can be compared
// directly.
std::vector<udint4> layout_of(const dhcon *c) {
  return {c->login.rowid_epno_bits, c->login.rowid_real_bits, c->login.rowid_max_hpno,
          c->login.rowid_max_epno};
}

// Logins to real servers of each protocol level: the parameter query runs
// below level 16, with autocommit on, and levels up to 8 take the rowid
// layout from it; the login reply's compatibility mode is 7, its rowid
// layout (levels 9 and above) that of 64 sites, MPP and DPC.
TEST_F(DrvFixture, ParameterQueryOnlyForOldServers) {
  using params = std::vector<std::pair<std::string, sdint4>>;
  // The mixed spellings check that parameter names match without regard to case, and OTHER that an
  // unknown name does no harm.
  const params all = {
      {"mpp_ini", 1}, {"MAX_EP_SITES", 16}, {"DPC_MODE", 0}, {"Compatible_Mode", 2}, {"OTHER", 9}};
  const auto reply = layout_of(64, 1, 1), sixteen = layout_of(16, 1, 0),
             dflt = layout_of(1024, 0, 0);
  // At level 15 the query's compatibility mode 2 replaces the 7 of the login reply, while the
  // reply's rowid layout stays. At level 8 the layout comes from the query too, here for 16 sites,
  // and whatever the query does not supply takes its default.
  struct ini_case {
    udint2 level;
    params kx_ini;
    bool query_fails;
    size_t queries;
    sdint4 compat;
    std::vector<udint4> layout;
  } cases[] = {
      {16, all, false, 0, 7, reply},
      {20, all, false, 0, 7, reply},
      {15, all, false, 1, 2, reply},
      {9, all, false, 1, 2, reply},
      {8, all, false, 1, 2, sixteen},
      {8, all, true, 1, 0, dflt},  // defaults when the query fails
      {3, {{"COMPATIBLE_MODE", 4}}, false, 1, 4, dflt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    zqltestsrv::config cfg;
    cfg.engine = true;
    cfg.protocol_level = c.level;
    cfg.compat_mode = 7;
    // These make the login reply describe the layout that the reply vector above expects.
    cfg.rowid_a = 1, cfg.rowid_b = 64, cfg.rowid_c = 1;
    cfg.kx_ini = c.kx_ini;
    if (c.query_fails) {
      cfg.faults.fail_next = 1;
      cfg.faults.fail_code = -2106;  // a code no execution retries
    }
    zqltestsrv::server srv{cfg};
    ASSERT_TRUE(srv.start()) << srv.start_error();
    dhcon *cn = con();
    // Autocommit starts off so that both halves show: the prepare must carry it as on, and the
    // connection must have it off again afterwards.
    cn->attr.autocommit = 0;
    const std::string at = srv.host() + ":" + std::to_string(srv.port());
    // The query's records stay on its statement.
    EXPECT_EQ(login(cn, at.c_str(), "SYSDBA", "secret123"), 0)
        << diag_code(cn) << " " << diag_text(cn);
    std::vector<zqltestsrv::request> queries;
    for (const auto &r : srv.requests()) {
      const std::string body(r.bytes.begin(), r.bytes.end());
      // The query is recognised by its text in the raw request bytes, so rewording it in the
      // driver means changing this string too.
      if (body.find("FROM V$KX_INI WHERE") != std::string::npos) queries.push_back(r);
    }
    ASSERT_EQ(queries.size(), c.queries);
    if (!queries.empty()) {
      EXPECT_EQ(queries[0].cmd, CMD_PREPARE);
      EXPECT_EQ(queries[0].bytes.at(RQL_PREP_AUTOCOMMIT), 1);
    }
    EXPECT_EQ(cn->attr.autocommit, 0);
    EXPECT_EQ(cn->compatible_mode, c.compat);
    EXPECT_EQ(layout_of(cn), c.layout);
    // No statement to be had: levels 9 to 15 drop the compatibility mode,
    // lower ones take the defaults.
    if (c.level < 16) {
      // The login may have left another mode here. Starting from 7 makes the fall to 0 visible in
      // each row.
      cn->compatible_mode = 7;
      {
        // The inner braces end the forced failure before the checks, which may need memory
        // themselves.
        testsupport::FailAfter none(0);
        // Missing parameters are no reason to refuse the connection, so the call still reports
        // success.
        EXPECT_EQ(zql_get_ini_info(cn), 0);
      }
      EXPECT_EQ(cn->compatible_mode, 0);
      EXPECT_EQ(layout_of(cn), c.level >= 9 ? reply : dflt);
      EXPECT_EQ(cn->attr.autocommit, 0);
    }
  }
}

TEST_F(DrvFixture, OsAuthenticationLogsInAsTheProcessUser) {
  write_conf("S1 = a:1\n");
  g_srv = {{"a", S(kNormal, kOpen)}};
  char os_user[256];
  ASSERT_EQ(utl_get_os_login_name(os_user, sizeof os_user), 1);
  dhcon *cn = con();
  cn->attr.os_auth = 1;
  serve();
  // Null user and password would be refused with -70023; with os_auth set to 1 they are allowed,
  // and the name comes from the operating system. The password then goes out empty.
  EXPECT_EQ(zql_login(cn, (const sdbyte *)"S1", nullptr, nullptr), 0);
  EXPECT_EQ(user_of(cn), os_user);
  EXPECT_EQ(pwd_of(cn), "");
}

}  // namespace
