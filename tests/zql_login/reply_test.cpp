// The login reply, the RADIUS challenge and the bounds checks of both
// replies, fed straight from the server's reply writers.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "pub/mout.h"
#include "tests/support/sockets.h"
#include "tests/zql_login/login_fixture.h"

using namespace logintest;
using zqltestsrv::config;

namespace {

// Feeds login and start-up replies, built in memory, to the client's validators and parsers, with
// no server behind the connection. A typical test fills a config, has the reply writers turn it
// into bytes, puts these into buf_ with load and calls the validator, the parser or both on that
// buffer. Outcomes are read from con_ and its diagnostics. Both outlive a single reply, so a test
// that compares codes over several replies must clear the diagnostics in between. The last test
// turns to the sending side and makes zql_req_login fail while it prepares the request.
class ReplyFixture : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    comm_port_init(&port_);
    con_->svr_info[0].port = &port_;
    // No start-up reply runs before the login replies here, so the protocol level it would have
    // settled is set by hand.
    con_->login.protocol_level = 21;
    msgbuf_init(&buf_, MSGBUF_KIND_EMBEDDED);
    buf_.server = 0;
  }
  void TearDown() override {
    // port_ is a member of the fixture and only lent to the connection; the pointer goes before
    // the base class tears the connection down.
    con_->svr_info[0].port = nullptr;
    zql_deinit_msgbuf(&buf_);
    LoginFixture::TearDown();
  }
  // Sets reply_len to the bytes really present, which is separate from the body length stated at
  // offset 6 of the reply; tests make the two disagree on purpose. A failed ASSERT_LE leaves only
  // this helper, so the caller would go on with the previous reply.
  void load(const std::vector<udbyte> &r) {
    ASSERT_LE(r.size(), MSGBUF_REPLY_INLINE_SIZE);
    memcpy(buf_.reply, r.data(), r.size());
    buf_.reply_len = static_cast<udint4>(r.size());
  }
  comm_port port_;
  msgbuf buf_;
};

// Three replies on one connection, each replacing the schema of the one before. With no schema
// sent, the login user "abc" gives "ABC"; a real user named by the server takes precedence and
// gives "REALONE". A schema that is sent keeps its case.
TEST_F(ReplyFixture, EmptySchemaBecomesTheUserInUpperCase) {
  set_user("abc", "x");
  load(zqltestsrv::build_login_reply(config{}));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  EXPECT_STREQ(con_->svr_info[0].current_schema, "ABC");
  config c;
  c.real_user = "realone";
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  EXPECT_STREQ(con_->svr_info[0].current_schema, "REALONE");
  EXPECT_EQ(con_->svr_info[0].real_user_set, 1);
  c.schema = "MySchema";
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  EXPECT_STREQ(con_->svr_info[0].current_schema, "MySchema");
}

struct ret_case {
  sdint4 ret;
  // What zql_resp_login returns for ret; codes lists the records it must leave, in order.
  sdint4 result;
  std::vector<sdint4> codes;
};

TEST_F(ReplyFixture, ReturnCodesAndWarnings) {
  const ret_case cases[] = {
      {0, 0, {}},
      {121, 0, {}},     // per-row warnings of execute: nothing here
      {102, 1, {102}},  // a server warning
      {100, 0, {}},     // other positive codes are ignored
  };
  for (const ret_case &rc : cases) {
    // Without this the record of the 102 row would still be there when the 100 row expects none.
    zql_diag_clear(&con_->diag);
    config c;
    c.login_ret = rc.ret;
    load(zqltestsrv::build_login_reply(c));
    EXPECT_EQ(zql_resp_login(con_, &buf_), rc.result) << rc.ret;
    EXPECT_EQ(codes(), rc.codes) << rc.ret;
  }
}

TEST_F(ReplyFixture, ChangedIsolationWarnsAndIsTaken) {
  config c;
  c.reply_isolation = 3;
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  // Unlike server warning 102, this one leaves the result at 0, so the record is the only sign
  // that the level differs from the one asked for.
  EXPECT_EQ(codes(), std::vector<sdint4>{70006});
  EXPECT_EQ(con_->svr_info[0].isolation, 3);
}

TEST_F(ReplyFixture, HeartbeatSetsTheReceiveTimeout) {
  int sv[2];
  ASSERT_TRUE(testsupport::unix_pair(&sv[0], &sv[1]));
  // The timeout is applied to a socket, so the port gets one end of a real pair.
  kx_vio_setsocket(&port_.vio, sv[0]);
  config c;
  c.heartbeat = 5;
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  EXPECT_EQ(port_.heartbeat, 5);
  // The heartbeat of 5 is scaled by 1000 for the port's timeout.
  EXPECT_EQ(port_.vio.recv_timeout, 5000u);
  close(sv[0]);
  close(sv[1]);
  // The descriptor is closed by now, and the port must not keep a number the system may hand out
  // again.
  port_.vio.sd = 0;
}

TEST_F(ReplyFixture, ShortReplyLeavesFormatsSeparatorsAndVersionAlone) {
  // Format and version are seeded with known values, so a parser that cleared or overwrote them
  // for lack of data would be caught.
  strcpy(con_->dtfmt.dt_fmt_text[0], "YYYY-MM-DD");
  strcpy(con_->svr_info[0].svr_version, "8.1.0.0");
  config c;
  c.short_login_reply = true;
  c.standby_host = "10.0.0.2";
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_validate_login(&buf_, con_), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  EXPECT_STREQ(con_->dtfmt.dt_fmt_text[0], "YYYY-MM-DD");
  EXPECT_EQ(con_->dtfmt.dt_fmt_source, 0);
  EXPECT_EQ(con_->dtfmt.num_decimal_sep, '.');
  EXPECT_STREQ(con_->svr_info[0].svr_version, "8.1.0.0");
  // The standby fields are still part of the short form, so they must arrive although everything
  // after them is absent.
  EXPECT_EQ(con_->login.rw_on, 1);
  EXPECT_STREQ(con_->login.standby_host, "10.0.0.2");
  EXPECT_EQ(con_->login.standby_port, 5237);
  EXPECT_EQ(con_->login.standby_companion, 9);
}

TEST_F(ReplyFixture, ServerFormatsAndSeparators) {
  config c;
  c.dt_fmt_source = 1;
  c.formats = {"YYYY/MM/DD", "", "", "", "HH24:MI"};
  // The decimal separator sits in the low byte and the group separator in the next one: 0x2C |
  // 0x2E << 8 gives 0x2E2C.
  c.separators = ',' | '.' << 8;
  load(zqltestsrv::build_login_reply(c));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 0);
  // The source is not copied as it stands: 1 in the reply is kept as 2 on the connection.
  EXPECT_EQ(con_->dtfmt.dt_fmt_source, 2);
  EXPECT_STREQ(con_->dtfmt.dt_fmt_text[0], "YYYY/MM/DD");
  EXPECT_STREQ(con_->dtfmt.dt_fmt_text[1], "HH12.MI.SS.FF AM");  // fixed set kept where empty
  EXPECT_STREQ(con_->dtfmt.dt_fmt_text[4], "HH24:MI");
  EXPECT_EQ(con_->dtfmt.num_decimal_sep, ',');
  EXPECT_EQ(con_->dtfmt.num_group_sep, '.');
}

TEST_F(ReplyFixture, ErrorReplyRecordsTheServerText) {
  config c;
  c.login_ret = -2501;
  c.error_text = "bad login";
  load(zqltestsrv::build_login_reply(c));
  // The validator judges only the form of the reply, so a well-formed refusal passes it; the
  // parser is what turns -2501 into a failure.
  EXPECT_EQ(zql_validate_login(&buf_, con_), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_resp_login(con_, &buf_), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-2501});
  EXPECT_EQ(first_text(), "bad login");
}

// Each text of the login reply one byte over its bound, and at it.
struct bound_case {
  const char *name;
  // Fills one text of the config with n bytes, leaving the others at their defaults so that only
  // this bound can be hit.
  std::function<void(config &, size_t)> set;
  size_t limit;
};

TEST_F(ReplyFixture, EveryLoginReplyBoundOneBytePast) {
  const bound_case cases[] = {
      {"instance", [](config &c, size_t n) { c.instance.assign(n, 'i'); }, 128},
      {"schema", [](config &c, size_t n) { c.schema.assign(n, 's'); }, 128},
      {"last ip", [](config &c, size_t n) { c.last_ip.assign(n, '1'); }, 64},
      {"last time", [](config &c, size_t n) { c.last_time.assign(n, 't'); }, 32},
      {"text5", [](config &c, size_t n) { c.text5.assign(n, 'x'); }, 40},
      {"catalog", [](config &c, size_t n) { c.catalog.assign(n, 'c'); }, 128},
      {"standby host", [](config &c, size_t n) { c.standby_host.assign(n, 'h'); }, 128},
      {"real user", [](config &c, size_t n) { c.real_user.assign(n, 'u'); }, 128},
      {"version",
       [](config &c, size_t n) {
         // Starts with a real version number and pads it with zeros, so that only the length is
         // out of the ordinary.
         c.version = "8.1.3.62";
         c.version.resize(n, '0');
       },
       128},
  };
  for (const bound_case &bc : cases) {
    // Both sides of each bound are tried: a last ip of 64 bytes passes and one of 65 gives -70101.
    for (size_t n : {bc.limit, bc.limit + 1}) {
      zql_diag_clear(&con_->diag);
      config c;
      bc.set(c, n);
      load(zqltestsrv::build_login_reply(c));
      sdint4 want = n > bc.limit ? -70101 : EC_ZQL_SUCCESS;
      EXPECT_EQ(zql_validate_login(&buf_, con_), want) << bc.name << " " << n;
      // The parser keeps its own bounds even without the check.
      if (n > bc.limit) {
        EXPECT_EQ(zql_resp_login(con_, &buf_), -1) << bc.name;
        EXPECT_EQ(codes(), std::vector<sdint4>{-70101}) << bc.name;
      }
    }
  }
}

TEST_F(ReplyFixture, TruncatedLoginRepliesAreRefused) {
  std::vector<udbyte> good = zqltestsrv::build_login_reply(config{});
  // Cuts start after the 64-byte header; below that, cut - 64 would wrap around.
  for (size_t cut = 64; cut < good.size(); cut++) {
    std::vector<udbyte> r(good.begin(), good.begin() + static_cast<long>(cut));
    udint4 body = static_cast<udint4>(cut - 64);
    // The stated body length is lowered to match the cut, for instance 6 for a cut at 70. The
    // lengths then agree, and only the missing fields can give the reply away.
    memcpy(&r[6], &body, 4);
    load(r);
    sdint4 v = zql_validate_login(&buf_, con_);
    sdint4 p = zql_resp_login(con_, &buf_);
    // What the check refuses, the parser refuses too (never reads past).
    if (v != EC_ZQL_SUCCESS) {
      EXPECT_EQ(p, -1) << cut;
    }
  }
  // A body length beyond what arrived never reads past it.
  std::vector<udbyte> r = good;
  // Uses the size with the header included, so the reply claims 64 bytes more than were loaded.
  udint4 body = static_cast<udint4>(good.size());
  memcpy(&r[6], &body, 4);
  load(r);
  EXPECT_EQ(zql_validate_login(&buf_, con_), -70101);
  EXPECT_EQ(zql_resp_login(con_, &buf_), -1);
}

// Builds a challenge by hand: the 64-byte header, 16 zero bytes, a 4-byte text length and n bytes
// of text. For n = 8 that makes 92 bytes with a stated body of 28. The text comes last, which lets
// a caller overwrite it from the end.
std::vector<udbyte> radius_reply(size_t n) {
  std::vector<udbyte> r(64, 0);
  r[4] = ZQL_REPLY_RADIUS;
  r[35] = 2;  // standby
  r[37] = 4;  // open
  r[50] = 1;
  for (int i = 0; i < 16; i++) r.push_back(0);
  udint4 len = static_cast<udint4>(n);
  r.insert(r.end(), reinterpret_cast<udbyte *>(&len), reinterpret_cast<udbyte *>(&len) + 4);
  r.resize(r.size() + n, 'q');
  udint4 body = static_cast<udint4>(r.size() - 64);
  memcpy(&r[6], &body, 4);
  return r;
}

TEST_F(ReplyFixture, RadiusChallengeBounds) {
  load(radius_reply(512));
  EXPECT_EQ(zql_resp_login(con_, &buf_), 99);
  EXPECT_EQ(con_->addr.radius_pending, 1);
  EXPECT_EQ(con_->svr_info[0].svr_mode, 2);
  EXPECT_EQ(con_->svr_info[0].svr_state, 4);
  EXPECT_EQ(codes(), std::vector<sdint4>{70016});
  // All 512 bytes are accepted, yet the diagnostic record keeps 511 of them.
  EXPECT_EQ(first_text(), std::string(511, 'q'));
  // Under s2c mode 1 the challenge is UTF-16.
  zql_diag_clear(&con_->diag);
  std::vector<udbyte> r = radius_reply(8);
  // Little-endian units: the pair 0x2D, 0x4E is U+4E2D, which becomes the three bytes E4 B8 AD in
  // UTF-8.
  const udbyte u16[8] = {'a', 0, 'b', 0, 0x2D, 0x4E, 'c', 0};  // "ab\u4e2dc"
  memcpy(&r[r.size() - 8], u16, 8);
  load(r);
  con_->cnvt_info.s2c_mode = 1;
  con_->cnvt_info.local_code = PG_UTF8;
  EXPECT_EQ(zql_resp_login(con_, &buf_), 99);
  // The expected literal is split because c is a hex digit and would otherwise be read as part of
  // the \xad escape.
  EXPECT_EQ(first_text(),
            "ab\xe4\xb8\xad"
            "c");
  con_->cnvt_info.s2c_mode = 0;
  zql_diag_clear(&con_->diag);
  load(radius_reply(513));
  EXPECT_EQ(zql_resp_login(con_, &buf_), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-70101});
}

// ---- start-up reply ---------------------------------------------------------

TEST_F(ReplyFixture, StartupTrailingBytesAfterTheKeyBlock) {
  con_->svc_conf.login_encrypt = 0;
  config c;
  c.key_exchange = 0;
  // Suite -1 and no stamp leave out the optional items at the end, so the bytes appended below are
  // the first ones after the key block.
  c.suite = -1;
  c.send_stamp = false;
  std::vector<udbyte> base = zqltestsrv::build_startup_reply(c, nullptr);
  for (size_t extra : {0, 1, 7, 8, 9, 10, 11}) {
    std::vector<udbyte> r = base;
    for (size_t i = 0; i < extra; i++) r.push_back(static_cast<udbyte>(i + 1));
    udint4 body = static_cast<udint4>(r.size() - 64);
    memcpy(&r[6], &body, 4);
    load(r);
    // The accepted sizes fit an 8-byte item followed by a 2-byte one, each present whole or not at
    // all. 1 and 7 stop inside the first and 9 inside the second, while 11 has one spare byte
    // after both, which is tolerated.
    bool ok = extra == 0 || extra == 8 || extra >= 10;
    EXPECT_EQ(zql_validate_startup(&buf_, con_), ok ? EC_ZQL_SUCCESS : -70101) << extra;
  }
}

struct suite_case {
  udint2 level;
  udint2 suite;
};

TEST_F(ReplyFixture, LoginSuiteWithoutItsWordFollowsTheLevel) {
  con_->svc_conf.login_encrypt = 0;
  // The rows sit on the edges of the range that implies suite 1: 15 and 17 give 1, their outer
  // neighbours 14 and 18 give 0.
  const suite_case cases[] = {{14, 0}, {15, 1}, {17, 1}, {18, 0}, {21, 0}};
  for (const suite_case &sc : cases) {
    config c;
    c.key_exchange = 0;
    c.cipher_parts = 1;
    c.cipher_id = 0x802;
    c.protocol_level = sc.level;
    c.suite = -1;
    load(zqltestsrv::build_startup_reply(c, nullptr));
    ASSERT_EQ(zql_resp_startup(con_, &buf_), 0) << sc.level;
    EXPECT_EQ(con_->login.login_cipher_suite, sc.suite) << sc.level;
  }
}

struct charset_case {
  bool error_form;
  udint4 word;
  sdint4 page;  // server_code afterwards
};

// The same word means different pages in the two forms, the error form counting one higher: word 2
// is page 6 in a normal reply but page 1 in an error reply. Word 0 has no page in the error form
// and must leave the old one.
TEST_F(ReplyFixture, TwoCharsetNumberings) {
  const charset_case cases[] = {
      {false, 0, 10}, {false, 1, 1}, {false, 2, 6}, {true, 1, 10},
      {true, 2, 1},   {true, 3, 6},  {true, 0, 77},
  };
  for (const charset_case &cc : cases) {
    // No row maps to 77, so finding it afterwards proves that the field was not touched.
    con_->cnvt_info.server_code = 77;
    con_->svr_info[0].svr_charset = 77;
    config c;
    c.key_exchange = 0;
    c.charset = cc.word;
    // The word goes into both fields; startup_error decides which form is written.
    c.error_charset = cc.word;
    c.startup_error = cc.error_form ? -6001 : 0;
    con_->svc_conf.login_encrypt = 0;
    load(zqltestsrv::build_startup_reply(c, nullptr));
    // The result is not compared, since the rows mix successful replies and errors and only the
    // page matters.
    zql_resp_startup(con_, &buf_);
    EXPECT_EQ(con_->cnvt_info.server_code, cc.page) << cc.error_form << " " << cc.word;
  }
}

TEST_F(ReplyFixture, StartupVersionLengthBound) {
  config c;
  c.protocol_level = 20;
  c.key_exchange = 0;
  c.version = std::string("8.1.3.62").append(120, '0');  // 128
  load(zqltestsrv::build_startup_reply(c, nullptr));
  EXPECT_EQ(zql_validate_startup(&buf_, con_), EC_ZQL_SUCCESS);
  c.version.push_back('0');
  load(zqltestsrv::build_startup_reply(c, nullptr));
  EXPECT_EQ(zql_validate_startup(&buf_, con_), -70101);
  // The reply validation applies the same check, before any login ran.
  con_->svc_conf.msg_validate = 1;
  // buf_ still holds the 129-byte version. Through this entry the refusal comes back as a
  // different code from the validator's -70101.
  EXPECT_EQ(zql_msg_validate(CMD_STARTUP, &buf_, con_), EC_ZQL_INVALID_COMM_MSG);
}

}  // namespace

namespace {

// ---- login request failures -------------------------------------------------

struct req_fail_case {
  const char *name;
  std::function<void(dhcon *, comm_port *)> setup;
  sdint4 code;
};

// The request converts user, password and application name in that order and stops at the first
// failure. Each conversion row therefore empties the texts before the one it aims at, as an empty
// text does not fail.
TEST_F(ReplyFixture, LoginRequestFailures) {
  const req_fail_case cases[] = {
      // A server page the client has no table for: nothing converts.
      {"user not convertible",
       [](dhcon *con, comm_port *) {
         con->cnvt_info.c2s_mode = 1;
         con->cnvt_info.server_code = 77;
       },
       -70096},
      {"password not convertible",
       [](dhcon *con, comm_port *) {
         con->cnvt_info.c2s_mode = 1;
         con->cnvt_info.server_code = 77;
         con->svr_info[0].user[0] = 0;
       },
       -70096},
      {"application name not convertible",
       [](dhcon *con, comm_port *) {
         con->cnvt_info.c2s_mode = 1;
         con->cnvt_info.server_code = 77;
         con->svr_info[0].user[0] = 0;
         con->svr_info[0].password[0] = 0;
       },
       -70053},
      {"texts convert under a known page",
       [](dhcon *con, comm_port *) {
         con->cnvt_info.c2s_mode = 1;
         // With a page the client knows, all three texts convert and the request gets as far as
         // the device step, hence the device's code and not a conversion error.
         con->cnvt_info.server_code = PG_GB18030;
         con->login.device_mode = 1;  // stops after the texts, with the device seam
       },
       -70094},
      {"device signature", [](dhcon *con, comm_port *) { con->login.device_mode = 1; }, -70094},
  };
  const con_cnvt_info ci = con_->cnvt_info;
  for (const req_fail_case &rc : cases) {
    zql_diag_clear(&con_->diag);
    // The setups change the page, the texts and the device mode, so all of these are put back
    // before each row; otherwise the unknown page 77 would fail the later rows too.
    con_->cnvt_info = ci;
    set_user("SYSDBA", "secret123");
    strcpy(con_->attr.app_name, "app");
    con_->login.device_mode = 0;
    port_.cipher_id = 0x802;  // the password may travel as text
    rc.setup(con_, &port_);
    EXPECT_EQ(zql_req_login(con_, &buf_, nullptr, 0, 0), -1) << rc.name;
    ASSERT_FALSE(codes().empty()) << rc.name;
    EXPECT_EQ(codes()[0], rc.code) << rc.name;
  }
  // The last row leaves the device mode on, and the fixture's teardown should not meet it.
  con_->login.device_mode = 0;
}

}  // namespace
