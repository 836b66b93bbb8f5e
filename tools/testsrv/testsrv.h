// A loopback server that speaks the server side of the start-up and login
// exchanges, for tests and benchmarks. It listens only on 127.0.0.1, [::1]
// or a Unix socket in a temporary directory, on an ephemeral port, and
// stops by itself when idle.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kx_base.h"

namespace zqltestsrv {

enum class listen_on { ipv4, ipv6, unix_socket };

// What the server does to a connection at a step.
enum class fault {
  none,
  close_at_startup,  // close instead of answering the start-up request
  close_at_login,    // close instead of answering the login request
};

struct config {
  listen_on where = listen_on::ipv4;
  // start-up reply
  udint4 tls_mode = 0;
  udint4 charset = 1;    // success numbering: 0 GB18030, 1 UTF-8, 2 EUC-KR
  sdint4 cpr_mode = -1;  // -1: grant what the client asked for
  udbyte cpr_algo = 0;
  sdint4 key_exchange = -1;  // -1: agree a key when the client offers one
  udbyte cipher_parts = 0;   // byte 41
  udint4 cipher_id = 0xFFFFFFFFu;
  udint4 hash_id = 0xFFFFFFFFu;
  udbyte crc_mode = 0;
  udbyte svr_flag47 = 0;
  udint2 protocol_level = 21;
  std::string version = "8.1.3.62";
  bool send_stamp = true;
  udint8 stamp = 0x1122334455667788ull;
  sdint4 suite = 1;          // -1: none sent
  sdint4 startup_error = 0;  // non-zero: error form with this code
  udint4 error_charset = 0;  // error-form charset word
  // login reply
  sdint2 svr_mode = 0;
  sdint2 svr_state = 4;
  udbyte ctl_node = 1;
  sdint4 reply_isolation = 1;
  sdint4 login_ret = 0;  // negative: error reply 187; positive: a warning code
  std::string error_text = "server says no";
  std::string instance = "INST1";
  std::string schema = "";  // empty: the client derives it
  std::string catalog = "CAT1";
  std::string last_ip = "127.0.0.1";
  std::string last_time = "2026-12-26 06:00:00";
  std::string text5 = "t5";
  std::string standby_host;  // non-empty: read/write separation with this standby
  udint2 standby_port = 5237;
  std::string real_user;
  std::vector<std::string> formats = {"", "", "", "", ""};
  bool short_login_reply = false;  // nothing after the current catalog
  udbyte heartbeat = 0;
  udbyte dt_fmt_source = 1;
  udint2 separators = '.' | ',' << 8;
  udint4 compat_mode = 2;
  udint4 rowid_a = 0, rowid_b = 0, rowid_c = 0;
  std::string expect_password;  // non-empty: a different one gives -2501
  // RADIUS: the first login gets a challenge; the answer must match
  std::string radius_text;
  std::string radius_answer;
  fault fault_at = fault::none;
  // Crafted replies: called with the whole reply before it is sent.
  std::function<void(std::vector<udbyte> &)> mutate_startup;
  std::function<void(std::vector<udbyte> &)> mutate_login;
  int idle_stop_ms = 20000;
};

// What the server saw of the last login.
struct seen {
  std::vector<udbyte> startup_req;
  std::vector<udbyte> login_req;
  std::string user, password, app;
  bool creds_encrypted = false;
  int logins = 0;
};

class server {
 public:
  explicit server(config cfg);
  ~server();
  server(const server &) = delete;
  server &operator=(const server &) = delete;
  // False when the socket could not be made.
  bool start();
  void stop();
  // Host text for the client ("127.0.0.1", "::1" or the socket path) and port.
  const std::string &host() const { return host_; }
  udint2 port() const { return port_; }
  seen last();
  config &cfg() { return cfg_; }

 private:
  void run();
  void serve(int fd);
  config cfg_;
  int lfd_ = -1;
  std::string host_, dir_;
  udint2 port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread th_;
  std::mutex mu_;
  seen seen_;
};

// Builds a start-up reply or a login reply as the server sends it (tests
// use them to craft malformed replies from a sound one).
std::vector<udbyte> build_startup_reply(const config &c, const udbyte *dh_public);
std::vector<udbyte> build_login_reply(const config &c);
std::vector<udbyte> build_error_reply(udint2 code, sdint4 ret, const std::string &text,
                                      udint4 word20);

}  // namespace zqltestsrv
