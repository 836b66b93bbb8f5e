// What a session leaves in its logs: the message trace against the loopback
// test server, and no secret in any log, trace or dump file of a run that
// uses every kind of secret the library handles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "tests/support/temp.h"
#include "tests/wallet/wallet_writer.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

const sdbyte *T(const char *s) { return (const sdbyte *)s; }

std::string diag(dhcon *con) {
  sdint4 code = 0;
  sdbyte msg[512];
  sdint2 len = 0;
  if (zql_get_diag_rec(DSQL_HANDLE_DBC, con, 1, &code, msg, sizeof msg, &len) != 0) return "";
  return std::to_string(code) + " " + reinterpret_cast<char *>(msg);
}

std::string addr(const zqltestsrv::server &s) { return s.host() + ":" + std::to_string(s.port()); }

// One message of the message trace: its head line and the bytes of its
// hex dump.
struct traced_msg {
  std::string head;
  std::vector<udbyte> bytes;
  std::string tail;  // the line after the dump ("(body of n bytes not shown)")
};

std::vector<traced_msg> parse_msg_trace(const std::string &text) {
  static const std::regex hex_line("^[0-9a-f]{8} (( [0-9a-f]{2})+)$");
  std::vector<traced_msg> v;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) {
    std::smatch m;
    if (std::regex_match(l, m, hex_line)) {
      if (v.empty()) continue;
      std::stringstream h(m[1].str());
      for (std::string b; h >> b;) v.back().bytes.push_back((udbyte)std::stoul(b, nullptr, 16));
    } else if (l.find("] SEND cmd ") != std::string::npos ||
               l.find("] RECV cmd ") != std::string::npos) {
      v.push_back({l.substr(l.find("] ") + 2), {}, ""});
    } else if (!v.empty()) {
      v.back().tail = l;
    }
  }
  return v;
}

class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zql_init_count(), 0) << "the service file is read by the first zql_init";
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
    for (const char *d : {"etc", "log", "work", "wallet"})
      ASSERT_EQ(mkdir((dir_ + "/" + d).c_str(), 0700), 0);
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir((dir_ + "/etc").c_str());
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    // Records come from the test server's threads too.
    elog_set_line_hook(
        [](sdint4, const char *line, void *ctx) {
          auto *f = static_cast<Logs *>(ctx);
          std::lock_guard<std::mutex> g(f->lines_mu_);
          f->lines_.push_back(line);
        },
        this);
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    elog_disable();
    elog_set_log_dir(nullptr);
    while (zql_init_count() > 0) zql_deinit();
    cyt_sys_destroy(nullptr);
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
  }
  void write_conf(const std::string &text) { ASSERT_TRUE(write_file(dir_ + "/kx_svc.conf", text)); }
  std::string traces() const {
    return "ZQL_TRACE = 1\nZQL_TRACE_FILE = " + dir_ + "/trc.log\nZQL_MSG_TRACE = 1\n" +
           "ZQL_MSG_TRACE_FILE = " + dir_ + "/msg.log\n";
  }
  // A wallet holding one credential, under a fresh 2048-bit key.
  void write_wallet(const wallet_test::cred &c) {
    wallet_test::options o;
    o.creds = {c};
    wallet_test::bytes file = wallet_test::write_wallet_fresh_key(o);
    ASSERT_FALSE(file.empty()) << "no RSA key was made";
    std::string path = dir_ + "/wallet/kxwallet.prikey";
    ASSERT_TRUE(write_file(path, file));
    chmod(path.c_str(), 0600);
  }
  testsupport::TempDir tmp_{"zql_logs"};
  std::string dir_;
  std::mutex lines_mu_;
  std::vector<std::string> lines_;  // every event-log record
};

// The message trace holds the commands of a session with their bodies; the
// login's messages, out and back, show their header only.
TEST_F(Logs, MessageTraceShowsTheSessionButNotTheLogin) {
  zqltestsrv::config cfg;
  cfg.key_exchange = 0;  // the password travels in the clear body
  zqltestsrv::server srv{cfg};
  ASSERT_TRUE(srv.start());
  srv.reply_body = 16;
  write_conf(traces() + "LOGIN_ENCRYPT = 0\nLOGIN_PLAIN_PWD = 1\n");
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_TRUE(zql_msg_trc_on());
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(zql_login(con, T(addr(srv).c_str()), T("SYSDBA"), T("Secret#Login1")), 0);
  ASSERT_EQ(srv.last().password, "Secret#Login1") << "the login body holds the password";
  // Work the server has not committed: both calls go to the server.
  con->exch.trx_dirty = 1;
  EXPECT_EQ(zql_commit(con), 0);
  con->exch.trx_dirty = 1;
  EXPECT_EQ(zql_rollback(con), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);

  std::vector<traced_msg> msgs = parse_msg_trace(read_file(dir_ + "/msg.log"));
  std::vector<std::string> heads;
  for (const auto &m : msgs) heads.push_back(m.head.substr(0, m.head.find(',')));
  const std::vector<std::string> want = {"SEND cmd 200 (CMD_STARTUP)", "RECV cmd 228 (NOT IMP)",
                                         "SEND cmd 1 (CMD_LOGIN)",     "RECV cmd 163 (NOT IMP)",
                                         "SEND cmd 8 (CMD_COMMIT)",    "RECV cmd 8 (CMD_COMMIT)",
                                         "SEND cmd 9 (CMD_ROLLBACK)",  "RECV cmd 9 (CMD_ROLLBACK)"};
  ASSERT_EQ(heads, want);
  for (const auto &m : msgs) {
    SCOPED_TRACE(m.head);
    udint4 len = (udint4)std::stoul(m.head.substr(m.head.find(", ") + 2));
    ASSERT_GE(len, 64u);
    ASSERT_GE(m.bytes.size(), 64u);
    // The header as sent or received: the command and the body length.
    EXPECT_EQ(m.bytes[4] | m.bytes[5] << 8, std::stoi(m.head.substr(9)));
    if (m.head.rfind("RECV", 0) == 0) {
      EXPECT_EQ(kx_le_get_u32(m.bytes.data() + 10), 0u);
    }
    EXPECT_EQ(kx_le_get_u32(m.bytes.data() + 6), len - 64);
    bool login = m.head.find("CMD_LOGIN") != std::string::npos || m.head.find("163") == 9;
    if (login) {
      EXPECT_EQ(m.bytes.size(), 64u) << "a login message shows its header only";
      EXPECT_EQ(m.tail, "(body of " + std::to_string(len - 64) + " bytes not shown)");
    } else {
      EXPECT_EQ(m.bytes.size(), len) << "an ordinary message shows its body";
    }
  }
  // The server's plain replies: body byte i is i * 7.
  const traced_msg &commit = msgs[5];
  ASSERT_EQ(commit.bytes.size(), 64u + 16u);
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(commit.bytes[64 + i], (udbyte)(i * 7)) << i;
  std::string all(reinterpret_cast<const char *>(msgs[2].bytes.data()), msgs[2].bytes.size());
  EXPECT_EQ(all.find("Secret#Login1"), std::string::npos);
}

// Every secret of a run with both traces on, the event log written to a
// file, dumps of refused messages on, bad service-file lines holding
// secrets, a wallet and logins with passwords: none of them is in any file
// the run wrote, nor in any event-log record.
TEST_F(Logs, NoSecretInAnyLogTraceOrDump) {
  write_wallet({1, "WSVC", "wallet_user", "Wallet#Pw9"});
  // A server whose start-up reply says "no CRC" while it checks one: it
  // refuses the login message that follows, and dumps it.
  zqltestsrv::config refusing;
  refusing.key_exchange = 0;
  refusing.crc_mode = 1;
  refusing.mutate_startup = [](std::vector<udbyte> &r) { r[45] = 0; };
  zqltestsrv::config plain;
  plain.key_exchange = 0;
  plain.expect_password = "Secret#Login1";
  zqltestsrv::config by_wallet;
  by_wallet.key_exchange = 0;
  by_wallet.expect_password = "Wallet#Pw9";
  zqltestsrv::server srv_refusing{refusing}, srv{plain}, srv_wallet{by_wallet};
  ASSERT_TRUE(srv_refusing.start() && srv.start() && srv_wallet.start());
  srv.reply_body = 16;
  const std::vector<std::string> secrets = {
      "Secret#Login1", "Wallet#Pw9",  "Wallet#Pass1", "KeyPw_Ssl1", "KeyPw_Ssl2",
      "KeyPw_Ssl3",    "KeyPw#Attr4", "RemapPw_1",    "RemapPw_2",  "RemapPw_3",
  };
  write_conf(traces() +
             "LOGIN_ENCRYPT = 0\nLOGIN_PLAIN_PWD = 1\nSSL_ALLOW_PLAIN = 1\n"
             "WALLET_LOCATION = " +
             dir_ +
             "/wallet\n"
             "SSL_CONFIG (alice, /certs/alice, KeyPw_Ssl1)\n"  // no '='
             "SSL_CONFIG = (bob, /certs/bob, KeyPw_Ssl2), (carol\n"
             "SSL_CONFIG = (SYSDBA, " +
             dir_ +
             "/ssl, KeyPw_Ssl3)\n"
             "USER_REMAP (scott, RemapPw_1)\n"
             "USER_REMAP = (dave, RemapPw_2, x)\n"
             "REFUSING = " +
             addr(srv_refusing) + "\nPLAIN = " + addr(srv) + "\nWSVC = " + addr(srv_wallet) +
             "\nNOCRED = " + addr(srv_wallet) + "\n[S1]\nUSER_REMAP = (erin,RemapPw_3)\n");
  // The event log in a file of the run; refused messages are dumped to
  // "../log" of the working directory.
  elog_set_log_dir((dir_ + "/log").c_str());
  ASSERT_EQ(elog_dll_var_init(1, 1, "zqllogs", nullptr, 0, 0), 0);
  testsupport::ChdirGuard in(dir_ + "/work");
  ASSERT_TRUE(in.ok());

  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_TRUE(zql_trc_on() && zql_msg_trc_on());
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  EXPECT_EQ(zql_login(con, T("REFUSING"), T("SYSDBA"), T("Secret#Login1")), -1);
  EXPECT_EQ(zql_login(con, T("PLAIN"), T("SYSDBA"), T("Secret#Login1")), 0) << diag(con);
  char key_dir[300], key_pwd[300];
  EXPECT_EQ(zql_mdl_get_ssl_user("SYSDBA", key_dir, sizeof key_dir, key_pwd, sizeof key_pwd), 1);
  EXPECT_STREQ(key_pwd, "KeyPw_Ssl3") << "the key password is in the module's state";
  EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_SSL_PWD, (dpointer) "KeyPw#Attr4", DSQL_NTS), 0);
  EXPECT_EQ(zql_commit(con), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_login(con, T("WSVC"), T(""), T("")), 0);
  EXPECT_EQ(srv_wallet.last().password, "Wallet#Pw9");
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_login(con, T("NOCRED"), T(""), T("")), -1);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
  while (zql_init_count() > 0) zql_deinit();
  elog_disable();

  // What the run wrote, but the two inputs that hold the secrets.
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir_)) {
    if (!e.is_regular_file()) continue;
    std::string p = e.path().string();
    if (p == dir_ + "/kx_svc.conf" || p == dir_ + "/wallet/kxwallet.prikey") continue;
    files[p] = read_file(p);
  }
  auto named = [&](const std::string &part) {
    for (const auto &f : files)
      if (f.first.find(part) != std::string::npos && !f.second.empty()) return true;
    return false;
  };
  // Each kind of output was written, so that the search below means something.
  ASSERT_TRUE(named("/trc.log"));
  ASSERT_TRUE(named("/msg.log"));
  ASSERT_TRUE(named("/log/comm_msg_")) << "no dump of the refused login";
  ASSERT_TRUE(named("/log/zqllogs"));
  std::string all_lines;
  {
    std::lock_guard<std::mutex> g(lines_mu_);
    for (const auto &l : lines_) all_lines += l + "\n";
  }
  EXPECT_NE(all_lines.find("SSL_CONFIG (****"), std::string::npos) << all_lines;
  EXPECT_NE(all_lines.find("crc check"), std::string::npos) << all_lines;
  EXPECT_NE(all_lines.find("holds no credential for service NOCRED"), std::string::npos)
      << all_lines;
  // The message trace and the dumps hold bytes: searched as bytes too.
  std::vector<std::string> msg_bytes;
  for (const auto &m : parse_msg_trace(files[dir_ + "/msg.log"]))
    msg_bytes.emplace_back(m.bytes.begin(), m.bytes.end());
  for (const auto &s : secrets) {
    SCOPED_TRACE(s);
    for (const auto &f : files) EXPECT_EQ(f.second.find(s), std::string::npos) << f.first;
    for (const auto &b : msg_bytes) EXPECT_EQ(b.find(s), std::string::npos) << "message trace";
    EXPECT_EQ(all_lines.find(s), std::string::npos) << "event log";
  }
}

}  // namespace
