// Start-up and login against the loopback test server, with the request
// layouts pinned by hand-written bytes.
#include <string.h>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "crypto/cyt_dh.h"
#include "pub/utl_rowid.h"
#include "tests/zql_login/login_fixture.h"
#include "zql/src/core/zql_mdl.h"

using namespace logintest;
using zqltestsrv::config;

namespace {

// Compares start-up and login requests with bytes written by hand, feeds a handmade start-up reply
// to the parser, then runs whole logins through zql_try_login. In the table-driven tests a case
// fills the server's config and sometimes the connection, serve() starts the server, and the
// return value, diagnostic records and port are checked. A message is a 64-byte head, with the
// body length as a u32 at offset 6, followed by the body. Numbers are little-endian: le4 turns
// 0x802 into 02 08 00 00.
void le4(std::vector<udbyte> &v, udint4 x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<udbyte>(x >> (8 * i)));
}

TEST_F(LoginFixture, StartupRequestWithoutKeyBlockMatchesHandWrittenBytes) {
  // With login encryption off the request carries no key block, so the device byte is followed
  // directly by the suites.
  con_->svc_conf.login_encrypt = 0;
  msgbuf buf;
  msgbuf_init(&buf, MSGBUF_KIND_EMBEDDED);
  ASSERT_EQ(zql_req_startup(con_, &buf, 0), 0);
  // Head: statement 0, command 200, fields as the client offers them.
  std::vector<udbyte> head(64, 0);
  head[4] = 200;
  // The sum is 20, which fits the low byte of the length at offset 6; the other three bytes stay
  // 0.
  head[6] = 9 + 4 + 1 + 2 + 4;  // version text, its length, device byte, suites
  head[31] = 255;               // no compression
  head[30] = 2;
  head[34] = 1;
  head[35] = 21;
  EXPECT_EQ(bytes_of(msgbuf_head(&buf), 64), head);
  std::vector<udbyte> body;
  le4(body, 9);
  for (char ch : std::string("1.0.12.06")) body.push_back(static_cast<udbyte>(ch));
  body.push_back(0);                            // no device
  // Three u16 values: the count 2, then suite 1, then suite 0.
  body.insert(body.end(), {2, 0, 1, 0, 0, 0});  // two suites: 1 then 0
  EXPECT_EQ(bytes_of(msgbuf_head(&buf) + 64, body.size()), body);
  // The comparison above covers just the expected bytes; this one, 64 + 20 = 84, also catches
  // extra bytes after them.
  EXPECT_EQ(buf.used, 64u + body.size());
  zql_deinit_msgbuf(&buf);
}

TEST_F(LoginFixture, StartupRequestOffersKeyAgreementAndCompression) {
  con_->svr_info[0].cpr_mode = 2;
  con_->attr.login_cert[0] = '/';
  con_->svr_info[0].port = nullptr;
  auto &s = serve();  // the port is made by a connect
  (void)s;
  comm_port port;
  comm_port_init(&port);
  // The port lives on the stack, while TearDown hands the connection to zql_free_con_svr_ports. It
  // has to be detached again before the test returns.
  con_->svr_info[0].port = &port;
  msgbuf buf;
  msgbuf_init(&buf, MSGBUF_KIND_EMBEDDED);
  ASSERT_EQ(zql_req_startup(con_, &buf, 0), 0);
  const udbyte *h = msgbuf_head(&buf);
  EXPECT_EQ(h[24], 2);
  EXPECT_EQ(h[28], 1);
  EXPECT_EQ(h[29], 2);
  EXPECT_EQ(h[31], zql_mdl_get_msgcpr_fun_id());
  EXPECT_EQ(h[32], 1);
  // version (4 + 9), device byte, then u32 64 and the public value
  const udbyte *kb = h + 64 + 13 + 1;
  EXPECT_EQ(kb[0], 64);
  // The bytes sent must be the port's own public value, because the private half that completes
  // the agreement stays with that port.
  EXPECT_EQ(memcmp(kb + 4, port.dh_public, 64), 0);
  con_->svr_info[0].port = nullptr;
  con_->attr.login_cert[0] = 0;
  zql_deinit_msgbuf(&buf);
}

// Runs validation and parsing on a reply built in memory, with no socket involved, and checks
// where each field ends up: in the server entry, the port or the login state.
TEST_F(LoginFixture, StartupReplyFieldsReachConnectionAndPort) {
  comm_port port;
  comm_port_init(&port);
  con_->svr_info[0].port = &port;
  con_->svc_conf.login_encrypt = 0;
  con_->svc_conf.login_plain_pwd = 1;
  // Written from the reply table: TLS 0, life 30, charset 1 (UTF-8), no
  // compression, case-sensitive, no key, cipher+digest, rs format 1,
  // check mode 1, flag47 1, level 16, security level 3; body: empty error
  // block, version "8.1.3.62", cipher 0x802, digest 0x900, stamp, no suite.
  std::vector<udbyte> r(64, 0);
  r[4] = 228;
  r[24] = 30;
  r[28] = 1;
  r[36] = 1;
  r[41] = 2;
  r[42] = 1;
  r[45] = 1;
  r[47] = 1;
  r[48] = 16;
  r[50] = 3;
  // Four zero words make up the 16-byte empty error block, so what follows it starts at offset 64
  // + 16 = 80.
  for (int i = 0; i < 4; i++) le4(r, 0);
  le4(r, 8);
  for (char ch : std::string("8.1.3.62")) r.push_back(static_cast<udbyte>(ch));
  le4(r, 0x802);
  le4(r, 0x900);
  // The stamp is 64 bits wide and goes low word first, so these two words read back as
  // 0x1122334455667788.
  le4(r, 0x55667788);
  le4(r, 0x11223344);
  // The length is taken once the body is complete and leaves out the head; memcpy is used because
  // offset 6 is not aligned for a u32.
  udint4 body = static_cast<udint4>(r.size() - 64);
  memcpy(&r[6], &body, 4);
  msgbuf buf;
  msgbuf_init(&buf, MSGBUF_KIND_EMBEDDED);
  buf.server = 0;
  memcpy(buf.reply, r.data(), r.size());
  // Unlike the length inside the head, this one counts the head as well.
  buf.reply_len = static_cast<udint4>(r.size());
  EXPECT_EQ(zql_validate_startup(&buf, con_), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_resp_startup(con_, &buf), 0) << first_text();
  const con_svr_info &s = con_->svr_info[0];
  EXPECT_EQ(s.pwd_life_remaining, 30);
  EXPECT_EQ(s.svr_charset, 1);
  EXPECT_EQ(s.case_sensitive, 1);
  EXPECT_EQ(s.rs_format, 1);
  EXPECT_EQ(s.svr_flag47, 1);
  EXPECT_EQ(s.ssl_sec_level, 3);
  EXPECT_STREQ(s.svr_version, "8.1.3.62");
  // One byte per part: 8, 1, 3 and 62 become 08, 01, 03 and 3E.
  EXPECT_EQ(s.svr_version_no, 0x0801033Eu);  // parts are decimal
  EXPECT_EQ(s.startup_stamp, 0x1122334455667788ull);
  EXPECT_EQ(port.cipher_id, 0x802);
  EXPECT_EQ(port.hash_id, 0x900);
  EXPECT_EQ(port.digest_len, 32u);
  EXPECT_EQ(port.crc_mode, 1);
  EXPECT_EQ(port.login_key_only, 0u);
  EXPECT_EQ(con_->login.protocol_level, 16);
  EXPECT_EQ(con_->login.login_cipher_suite, 1);  // no suite word at level 16
  con_->svr_info[0].port = nullptr;
  zql_deinit_msgbuf(&buf);
}

// Gives the connection settings that are easy to recognise in the head, builds the login request
// without sending it, and compares the whole 64 bytes. The request is then rebuilt in the same
// buffer after changing a setting, to show which bytes follow it.
TEST_F(LoginFixture, LoginRequestHeaderOffsets) {
  comm_port port;
  comm_port_init(&port);
  port.cipher_id = 0x802;  // bodies protected: credentials go as texts
  con_svr_info &s = con_->svr_info[0];
  s.port = &port;
  s.isolation = 2;
  s.read_only = 1;
  s.mpp_login = 0x101;
  con_->cnvt_info.lang_id = 1;
  con_->svc_conf.time_zone = 480;
  // Four different bytes, so the 4, 3, 2, 1 expected at offsets 35 to 38 prove both the position
  // and the byte order.
  con_->attr.con_timeout = 0x01020304;
  con_->svc_conf.rw_separate = 3;
  con_->attr.os_auth = 0;
  msgbuf buf;
  msgbuf_init(&buf, MSGBUF_KIND_EMBEDDED);
  ASSERT_EQ(zql_req_login(con_, &buf, nullptr, 0, 0), 0);
  const udbyte *h = msgbuf_head(&buf);
  std::vector<udbyte> want(64, 0);
  want[4] = 1;
  // The body length comes from the buffer itself, so this checks that head and buffer agree. Only
  // the credentials at the start of the body are compared byte by byte.
  udint4 body = buf.used - 64;
  memcpy(&want[6], &body, 4);
  want[20] = 1;
  want[24] = 2;
  want[28] = 1;
  want[32] = 1;
  // 480 is 0x1E0, so offset 33 holds 0xE0 and offset 34 holds 0x01.
  want[33] = 480 & 0xFF;
  want[34] = 480 >> 8;
  want[35] = 4, want[36] = 3, want[37] = 2, want[38] = 1;
  want[39] = 1;
  want[40] = 3;
  want[41] = 1;
  want[43] = 1;
  want[44] = 1;
  EXPECT_EQ(bytes_of(h, 64), want);
  // Body: u32-counted user and password.
  std::vector<udbyte> creds;
  le4(creds, 6);
  for (char ch : std::string("SYSDBA")) creds.push_back(static_cast<udbyte>(ch));
  le4(creds, 9);
  for (char ch : std::string("secret123")) creds.push_back(static_cast<udbyte>(ch));
  EXPECT_EQ(bytes_of(h + 64, creds.size()), creds);
  // Header word 20 follows the environment's client kind under flag 47.
  s.svr_flag47 = 1;
  env_->client_kind = 7;
  ASSERT_EQ(zql_req_login(con_, &buf, nullptr, 0, 0), 0);
  EXPECT_EQ(msgbuf_head(&buf)[20], 7);
  // OS authentication sends u32 0 for the password.
  con_->attr.os_auth = 1;
  ASSERT_EQ(zql_req_login(con_, &buf, nullptr, 0, 0), 0);
  EXPECT_EQ(msgbuf_head(&buf)[42], 1);
  // The first 10 bytes are the user part: a 4-byte count and the six letters of SYSDBA. The
  // password is still set on the connection but must not appear in the request.
  std::vector<udbyte> os_creds(creds.begin(), creds.begin() + 10);
  le4(os_creds, 0);
  EXPECT_EQ(bytes_of(msgbuf_head(&buf) + 64, os_creds.size()), os_creds);
  s.port = nullptr;
  zql_deinit_msgbuf(&buf);
}

// ---- full logins --------------------------------------------------------

struct login_case {
  const char *name;
  zqltestsrv::listen_on where;
  // 0 means the reply names no cipher, 1 a cipher alone, 2 a cipher and a digest. The test expects
  // an id of -1 on the port for a part that is not named.
  udbyte cipher_parts;
  udint4 cipher_id, hash_id;
  sdint4 compress;  // client asks
  udbyte crc_mode;
  // A negative value stands for no suite, and the connection is then expected to hold suite 0.
  sdint4 suite;
  udint2 level;
};
// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const login_case &c, std::ostream *os) { *os << c.name; }

class FullLogin : public LoginFixture, public ::testing::WithParamInterface<login_case> {};

// Logs in once per negotiation and checks three things: what the server saw, what the port keeps
// for later messages, and what the login reply stored on the connection. For Aes128CfbNoDigest,
// cipher_parts is 1 and crc_mode 2, so the port should end with cipher 0x204, hash -1 and crc_mode
// 1.
TEST_P(FullLogin, LogsInAndStoresTheNegotiation) {
  const login_case &lc = GetParam();
  config c;
  c.where = lc.where;
  c.cipher_parts = lc.cipher_parts;
  c.cipher_id = lc.cipher_id;
  c.hash_id = lc.hash_id;
  c.crc_mode = lc.crc_mode;
  c.suite = lc.suite;
  c.protocol_level = lc.level;
  c.expect_password = "secret123";
  c.rowid_a = 1, c.rowid_b = 16, c.rowid_c = 0;
  c.fixed_formats = true;  // the source-1 set, checked below
  // Set before the login because the client offers its compression mode in the start-up request.
  con_->svr_info[0].cpr_mode = lc.compress;
  auto &srv = serve(c);
  ASSERT_EQ(zql_try_login(con_, 0), 0) << first_text();
  zqltestsrv::seen seen = srv.last();
  EXPECT_EQ(seen.user, "SYSDBA");
  EXPECT_EQ(seen.password, "secret123");
  const con_svr_info &s = con_->svr_info[0];
  comm_port *port = s.port;
  ASSERT_NE(port, nullptr);
  // The cast turns 0xFFFFFFFF into -1, which is how the port's signed field shows that there is no
  // cipher.
  EXPECT_EQ(port->cipher_id, static_cast<sdint4>(lc.cipher_parts ? lc.cipher_id : 0xFFFFFFFFu));
  EXPECT_EQ(port->hash_id, static_cast<sdint4>(lc.cipher_parts == 2 ? lc.hash_id : 0xFFFFFFFFu));
  // The port's flag is compared with what the server observed, so both ends must agree on whether
  // the credentials came encrypted under the login key.
  EXPECT_EQ(port->login_key_only, seen.creds_encrypted ? 1u : 0u);
  // Mode 2 turns into the tail once the login request has gone.
  EXPECT_EQ(port->crc_mode, lc.crc_mode == 2 ? 1 : lc.crc_mode);
  EXPECT_EQ(port->cpr_mode, lc.compress);
  EXPECT_EQ(con_->login.protocol_level, lc.level);
  EXPECT_EQ(con_->login.login_cipher_suite, lc.suite >= 0 ? lc.suite : 0);
  // stored login results
  EXPECT_STREQ(s.instance_name, "INST1");
  EXPECT_STREQ(s.current_schema, "SYSDBA");
  EXPECT_STREQ(s.current_catalog, "CAT1");
  EXPECT_STREQ(s.last_login_ip, "127.0.0.1");
  EXPECT_EQ(s.pwd_grace_time, 7u);
  EXPECT_EQ(s.svr_mode, 0);
  EXPECT_EQ(s.svr_state, 4);
  EXPECT_EQ(s.max_row_size, 65535);
  EXPECT_EQ(s.login_flag43, 1);
  EXPECT_EQ(con_->login.svr_tz, 480);
  EXPECT_EQ(con_->login.stmt_default, 3);
  EXPECT_EQ(con_->dtfmt.dt_fmt_source, 1);
  EXPECT_STREQ(con_->dtfmt.dt_fmt_text[3], "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM");
  for (int k = 0; k < ZQL_DTFMT_KINDS; k++)  // the fixed set, compiled
    EXPECT_NE(zql_dtfmt_compiled(con_->dtfmt.parsed[k]), nullptr) << k;
  EXPECT_EQ(con_->dtfmt.num_decimal_sep, '.');
  EXPECT_EQ(con_->dtfmt.num_group_sep, ',');
  EXPECT_EQ(con_->compatible_mode, 2);
  EXPECT_STREQ(s.svr_version, "8.1.3.62");
  // The helper takes the configured values in the order b, a, c: 16, 1, 0.
  EXPECT_EQ(con_->login.rowid_real_bits, utl_rowid_get_n_bits_for_real_org(16, 1, 0));
  EXPECT_EQ(con_->login.rowid_epno_bits, utl_rowid_get_n_bits_for_epno_org(16, 1, 0));
  EXPECT_EQ(port->stamp_on, 1);
}

const udint4 kNone = 0xFFFFFFFFu;
// The last argument names each test after its case, so case names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Negotiations, FullLogin,
    ::testing::Values(
        login_case{"KeyOnlyAes", zqltestsrv::listen_on::ipv4, 0, kNone, kNone, 0, 0, 1, 21},
        login_case{"KeyOnlyDesDefaultSuite", zqltestsrv::listen_on::ipv4, 0, kNone, kNone, 0, 0, 0,
                   21},
        login_case{"Ipv6", zqltestsrv::listen_on::ipv6, 0, kNone, kNone, 0, 0, 1, 21},
        login_case{"UnixSocket", zqltestsrv::listen_on::unix_socket, 0, kNone, kNone, 0, 0, 1, 21},
        login_case{"Aes256CbcSha256", zqltestsrv::listen_on::ipv4, 2, 0x802, 0x900, 0, 0, 1, 21},
        login_case{"Sm4CbcSm3", zqltestsrv::listen_on::ipv4, 2, 0x42, 0xA80, 0, 1, 1, 21},
        login_case{"Aes128CfbNoDigest", zqltestsrv::listen_on::ipv4, 1, 0x204, kNone, 0, 2, 1, 21},
        login_case{"WeakDesMd5", zqltestsrv::listen_on::ipv4, 2, 0x84, 0x1100, 0, 0, 1, 21},
        login_case{"Rc4Sha1", zqltestsrv::listen_on::ipv4, 2, 0x1000, 0x1200, 0, 0, 1, 21},
        login_case{"Compressed", zqltestsrv::listen_on::ipv4, 0, kNone, kNone, 2, 1, 1, 21},
        login_case{"Compressed1", zqltestsrv::listen_on::ipv4, 2, 0x808, 0x980, 1, 0, 1, 21},
        login_case{"CipherPresentButNone", zqltestsrv::listen_on::ipv4, 1, kNone, kNone, 0, 0, 1,
                   21},
        login_case{"OldLevelVersionInStartup", zqltestsrv::listen_on::ipv4, 0, kNone, kNone, 0, 0,
                   1, 12}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- failures --------------------------------------------------------------

struct fail_case {
  const char *name;
  // Runs twice per test, so it has to be repeatable, and it may change the server's config, the
  // connection or both.
  std::function<void(config &, dhcon *)> setup;
  sdint4 code;  // first diagnostic record
};
void PrintTo(const fail_case &c, std::ostream *os) { *os << c.name; }

class LoginFails : public LoginFixture, public ::testing::WithParamInterface<fail_case> {};

// A failed login has to return -1, put the expected code in the first diagnostic record and leave
// no open connection behind. Later records are allowed and not checked.
TEST_P(LoginFails, RecordsItsCodeAndClosesThePort) {
  const fail_case &fc = GetParam();
  config c;
  fc.setup(c, con_);
  serve(c);
  // Again for the connection fields that serve() set; the server's copy of
  // the config is not touched once it runs.
  config unused;
  // serve() writes the host and port into the server entry. NoServer depends on this second run,
  // which puts its port 1 back over the one serve() stored.
  fc.setup(unused, con_);
  EXPECT_EQ(zql_try_login(con_, 0), -1);
  std::vector<sdint4> got = codes();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], fc.code) << first_text();
  comm_port *p = con_->svr_info[0].port;
  // A login refused before a port was made leaves null here, which is fine; a port that does exist
  // must be closed.
  if (p) {
    EXPECT_EQ(p->vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
  }
}

// Overwrites four bytes in place, so off + 4 must not pass the end of the reply.
void put4(std::vector<udbyte> &r, size_t off, udint4 v) { memcpy(&r[off], &v, 4); }
// Call it after the body has grown or shrunk; otherwise the head's length disagrees with the bytes
// sent, and the reply fails for that reason and not for the one under test.
void set_len(std::vector<udbyte> &r) { put4(r, 6, static_cast<udint4>(r.size() - 64)); }

// Cases that use mutate_startup alter the finished start-up reply just before it is used, which
// gives replies the config fields alone do not describe. Offsets are written as 64 for the head
// plus 16 for the empty error block, which is where the length of the server's public value
// stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFails,
    ::testing::Values(
        fail_case{"NoServer", [](config &, dhcon *con) { con->svr_info[0].svr_port = 1; }, -70028},
        fail_case{"WrongReplyCode",
                  [](config &c, dhcon *) { c.mutate_startup = [](auto &r) { r[4] = 163; }; }, -70028},
        fail_case{"PositiveCodeUnderErrorReply",
                  [](config &c, dhcon *) { c.mutate_startup = [](auto &r) { r[4] = 187; r[10] = 5; }; },
                  -70028},
        fail_case{"StartupErrorForm", [](config &c, dhcon *) { c.startup_error = -6001; }, -6001},
        fail_case{"OldServerVersion",
                  [](config &c, dhcon *) { c.protocol_level = 20; c.version = "6.15.2.1"; }, -70030},
        fail_case{"OldServerVersionInLoginReply",
                  [](config &c, dhcon *) { c.version = "6.0.0.0"; }, -70030},
        fail_case{"UnknownCipher",
                  [](config &c, dhcon *) { c.cipher_parts = 1; c.cipher_id = 0x7777; }, -70083},
        fail_case{"DigestThatIsACipher",
                  [](config &c, dhcon *) { c.cipher_parts = 2; c.cipher_id = 0x802; c.hash_id = 0x802; },
                  -70083},
        fail_case{"UnknownDigest",
                  [](config &c, dhcon *) { c.cipher_parts = 2; c.cipher_id = 0x802; c.hash_id = 0x9999; },
                  -70083},
        fail_case{"PublicValueOf63Bytes",
                  [](config &c, dhcon *) {
                    c.send_stamp = false;
                    // The count says 63 and one byte is removed to match, with the head's length
                    // corrected too, so the size of the public value is the thing left to object
                    // to.
                    c.mutate_startup = [](auto &r) { put4(r, 64 + 16, 63); r.pop_back(); set_len(r); };
                  },
                  -70101},
        fail_case{"NineTrailingBytes",
                  [](config &c, dhcon *) {
                    // Without a suite word the 8-byte stamp ends the body, so the byte pushed on
                    // next leaves nine bytes after the public value.
                    c.suite = -1;
                    c.mutate_startup = [](auto &r) { r.push_back(0); set_len(r); };
                  },
                  -70101},
        fail_case{"DegenerateServerValue",
                  [](config &c, dhcon *) {
                    c.mutate_startup = [](auto &r) {
                      // The public value starts at 64 + 16 + 4 = 84. Clearing it and setting its
                      // last byte gives the number 1, for which the shared key would be 1 whatever
                      // the client's private value is.
                      for (int i = 0; i < 64; i++) r[64 + 16 + 4 + i] = 0;
                      r[64 + 16 + 4 + 63] = 1;
                    };
                  },
                  -70019},
        fail_case{"ServerValueAboveTheModulus",
                  [](config &c, dhcon *) {
                    c.mutate_startup = [](auto &r) {
                      // All bits set is the largest 64-byte number, so it lies above the modulus.
                      for (int i = 0; i < 64; i++) r[64 + 16 + 4 + i] = 0xFF;
                    };
                  },
                  -70019},
        fail_case{"ServerValuePMinusOne",
                  [](config &c, dhcon *) {
                    c.mutate_startup = [](auto &r) {
                      memcpy(&r[64 + 16 + 4], cyt_internal::dh_modulus(), 64);
                      // The modulus is an odd prime, so its last byte is not 0 and the subtraction
                      // needs no borrow.
                      r[64 + 16 + 4 + 63] -= 1;
                    };
                  },
                  -70019},
        // A framing failure is recorded as its client code, not as it came.
        fail_case{"CompressionTheServerDoesNotApply",
                  [](config &c, dhcon *) {
                    c.cpr_mode = 0;
                    // The head announces compression in the word at offset 32 while the server,
                    // with mode 0, sends the body as it is.
                    c.mutate_startup = [](auto &r) { put4(r, 32, 1); };
                  },
                  -70069},
        fail_case{"CloseAtStartup",
                  [](config &c, dhcon *) { c.fault_at = zqltestsrv::fault::close_at_startup; }, -70019},
        fail_case{"CloseAtLogin",
                  [](config &c, dhcon *) { c.fault_at = zqltestsrv::fault::close_at_login; }, -70019},
        fail_case{"WrongPassword", [](config &c, dhcon *) { c.expect_password = "other"; }, -2501},
        fail_case{"TlsAsked", [](config &c, dhcon *) { c.tls_mode = 1; }, -70070},
        fail_case{"TlcpAsked", [](config &c, dhcon *) { c.tls_mode = 3; }, -70070},
        fail_case{"Kerberos",
                  [](config &, dhcon *con) { strcpy(con->svr_info[0].user, "///krbuser"); }, -70073},
        fail_case{"UkeyLoginWithoutDevice",
                  [](config &, dhcon *con) { con->svc_conf.ukey_login = 1; }, -70115},
        fail_case{"UnknownDeviceLibrary",
                  [](config &, dhcon *con) { strcpy(con->svr_info[0].ukey_name, "nodev"); }, -70092},
        fail_case{"UnknownEngine",
                  [](config &, dhcon *con) { strcpy(con->svc_conf.shake_crypto, "noengine"); }, -70098},
        fail_case{"NotAControlNode",
                  [](config &c, dhcon *con) { c.ctl_node = 0; con->svc_conf.login_vlx_ctrl = 1; },
                  -70019},
        fail_case{"InstanceNameOf129",
                  [](config &c, dhcon *) { c.instance = std::string(129, 'i'); }, -70101},
        fail_case{"RadiusOf513",
                  [](config &c, dhcon *) { c.radius_text = std::string(513, 'r'); }, -70101}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A server that refuses the start-up or the login with a text over 2,048
// bytes: the record keeps the server's code and the whole characters of
// the text up to 2,048 bytes, the 3-byte character across the limit left
// out.
struct long_text_case {
  const char *name;
  // Chooses the stage that fails; the long text itself is the same for both cases.
  std::function<void(config &)> refuse;
  sdint4 code;
};

TEST_F(LoginFixture, LongServerTextKeepsTheServerCode) {
  // The text has 2046 + 3 + 951 = 3000 bytes. The 3-byte character fills bytes 2047 to 2049, so a
  // plain cut at 2,048 would split it, and the text kept must end at 2,046.
  const std::string text = std::string(2046, 'e') + "\xE2\x82\xAC" + std::string(951, 'f');
  const long_text_case cases[] = {
      {"start-up",
       [](config &c) {
         c.startup_error = -6001;
         c.error_charset = 2;  // UTF-8
       },
       -6001},
      {"login", [](config &c) { c.login_ret = -2501; }, -2501},
  };
  for (const long_text_case &lc : cases) {
    SCOPED_TRACE(lc.name);
    config c;
    c.error_text = text;
    lc.refuse(c);
    serve(c);
    // The whole list of codes is compared below, so a record left from the previous round must not
    // be in it.
    zql_diag_clear(&con_->diag);
    EXPECT_EQ(zql_try_login(con_, 0), -1);
    // Exactly one record is expected: shortening the text must neither replace the server's code
    // nor add a record of its own.
    EXPECT_EQ(codes(), std::vector<sdint4>{lc.code});
    EXPECT_EQ(first_text(), std::string(2046, 'e'));
  }
}

}  // namespace

namespace {

// Every message cipher and every digest of the crypto layer's table that a
// server can choose: a whole login with bodies under it.
TEST_F(LoginFixture, LoginUnderEveryTableCipherAndDigest) {
  sdint4 n = 0;
  cyt_cipher *all = cyt_get_syscips(&n);
  ASSERT_GT(n, 0);
  std::vector<udint4> ciphers, digests;
  for (sdint4 i = 0; i < n; i++) {
    // An HMAC entry is not taken as a digest, since a server names a plain digest here.
    if (cyt_cipher_is_hash(&all[i]) && !cyt_cipher_is_hmac(&all[i]))
      digests.push_back(all[i].id);
    else if (cyt_cipher_is_encrypt(&all[i]))
      ciphers.push_back(all[i].id);
  }
  // With an empty list the loops below would run no login and the test would pass without checking
  // a thing.
  ASSERT_FALSE(ciphers.empty());
  ASSERT_FALSE(digests.empty());
  // Goes with key_exchange = 0 in the server's config: neither side takes part in a key agreement
  // in these logins.
  con_->svc_conf.login_encrypt = 0;
  auto login_with = [&](udint4 cipher, udint4 digest) {
    config c;
    c.key_exchange = 0;
    c.cipher_parts = 2;
    c.cipher_id = cipher;
    c.hash_id = digest;
    c.expect_password = "secret123";
    serve(c);
    zql_diag_clear(&con_->diag);
    sdint4 r = zql_try_login(con_, 0);
    // The connection is reused with a new server in the next round, so the port of this login is
    // disconnected first. A login that failed early may have no port.
    if (con_->svr_info[0].port) comm_server_disconnect_port(con_->svr_info[0].port);
    return r;
  };
  for (udint4 id : ciphers) {
    const cyt_cipher *c = cyt_find_cipher_by_id(id);
    // A cipher without padding takes whole blocks only, while message bodies have arbitrary
    // lengths.
    if (cyt_cipher_is_nopad(c)) {
      // Bodies of any length cannot go under it: refused at start-up.
      EXPECT_EQ(login_with(id, 0x900), -1) << c->name;
      EXPECT_EQ(codes(), std::vector<sdint4>{-70083}) << c->name;
    } else {
      EXPECT_EQ(login_with(id, 0x900), 0) << c->name << " " << first_text();
    }
  }
  for (udint4 id : digests)
    EXPECT_EQ(login_with(0x802, id), 0) << cyt_find_cipher_by_id(id)->name << " " << first_text();
}

}  // namespace
