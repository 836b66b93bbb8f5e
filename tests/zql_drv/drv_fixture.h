// Loopback test servers behind the login driver: each name of a test ("a",
// "b", "c") is a server whose login answers with a code, a mode, a state and
// a rank flag. Tokens "a:1", "b:2" and "c:3" in configuration and server
// texts become the servers' addresses; the order the servers were tried in
// comes from their try logs, and the fixture keeps every pause the driver
// took.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/session.h"
#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace drvtest {

struct srv {
  // What the login answers: 70000; 70016, a challenge whose answer "ok"
  // passes; or the server's error code, with text.
  sdint4 code = 70000;
  sdint4 mode = 1;   // primary
  sdint4 state = 4;  // open
  sdint4 rank = 0;
  sdint4 rw_on = 0;  // the reply names the fixture's standby
  std::string text;  // the server's text for a failure or a challenge
};

inline std::map<std::string, srv> g_srv;  // names missing here refuse the connect
inline std::vector<std::string> g_tried;  // "a:1", ...: appended by each login
inline std::vector<sdint4> g_sleeps;
inline sdint8 g_now = 1000000;

class DrvFixture : public zqltest::CoreFixture {
 public:
  static constexpr const char *kNames[3] = {"a", "b", "c"};
  static constexpr const char *kDown = "down";
  void SetUp() override {
    CoreFixture::SetUp();
    g_srv.clear();
    g_tried.clear();
    g_sleeps.clear();
    g_now = 1000000;
    zql_svc_ele_clear_all();
    zql_svc_ele_set_clock([] { return g_now; });
    testsupport::real_login_slots();
    zql_set_pause([](udint4 ms) { g_sleeps.push_back((sdint4)ms); });
    for (int i = 0; i < 3; i++) {
      servers_[i] = std::make_unique<zqltestsrv::server>(base_config());
      ASSERT_TRUE(servers_[i]->start()) << servers_[i]->start_error();
      ports_[i] = servers_[i]->port();
      addrs_[i] = servers_[i]->host() + ":" + std::to_string(ports_[i]);
      keys_[i].clear();
    }
    standby_ = std::make_unique<zqltestsrv::server>(base_config());
    ASSERT_TRUE(standby_->start()) << standby_->start_error();
    standby_port_ = standby_->port();
    self_ = this;
  }
  void TearDown() override {
    handles_.free_all([](dhcon *c) {
      c->logged_in = 0;  // logout belongs to the connection record
      zql_con_svc_free(c);
    });
    zql_set_pause(nullptr);
    zql_svc_ele_set_clock(nullptr);
    zql_svc_ele_clear_all();
    for (auto &s : servers_) s.reset();
    standby_.reset();
    self_ = nullptr;
    CoreFixture::TearDown();
  }
  // A connection with the options of the file written so far.
  dhcon *con() { return handles_.con(); }
  // The text with "a:1", "b:2" and "c:3" as the servers' addresses.
  static std::string real(const std::string &text) {
    static const std::regex tok("\\b([abc]):([123])\\b");
    std::string out;
    auto it = std::sregex_iterator(text.begin(), text.end(), tok);
    size_t at = 0;
    for (; it != std::sregex_iterator(); ++it) {
      const std::smatch &m = *it;
      const int i = m[1].str()[0] - 'a';
      out += text.substr(at, (size_t)m.position(0) - at);
      if (m[2].str()[0] - '1' == i)
        out += self_->addr(i);
      else
        out += m[0].str();
      at = (size_t)(m.position(0) + m.length(0));
    }
    return out + text.substr(at);
  }
  void write_conf(const std::string &text, const std::string &where = "") {
    CoreFixture::write_conf(real(text), where);
  }
  const std::string &addr(int i) const { return addrs_[i]; }
  // The servers answer as g_srv says from now on: one whose answer changes
  // is started again on its port (a running server's settings are not
  // changed under its threads).
  static void serve() {
    for (int i = 0; i < 3; i++) {
      auto it = g_srv.find(kNames[i]);
      zqltestsrv::config c = base_config();
      c.fixed_port = self_->ports_[i];
      c.fault_at = it == g_srv.end() ? zqltestsrv::fault::refuse : zqltestsrv::fault::none;
      const srv s = it == g_srv.end() ? srv{} : it->second;
      c.svr_mode = (sdint2)s.mode;
      c.svr_state = (sdint2)s.state;
      c.rank_flag = (udbyte)s.rank;
      c.login_ret = s.code == 70000 || s.code == 70016 ? 0 : s.code;
      c.error_text = s.text;
      c.radius_text = s.code == 70016 ? s.text : "";
      c.radius_answer = "ok";
      c.standby_host = s.rw_on ? self_->standby_->host() : "";
      c.standby_port = self_->standby_port_;
      const std::string k = std::to_string((int)c.fault_at) + "/" + std::to_string(s.mode) + "/" +
                            std::to_string(s.state) + "/" + std::to_string(s.rank) + "/" +
                            std::to_string(s.code) + "/" + std::to_string(s.rw_on) + "/" + s.text;
      if (k == self_->keys_[i] || self_->keys_[i] == kDown) continue;
      self_->servers_[i].reset();
      self_->servers_[i] = std::make_unique<zqltestsrv::server>(c);
      ASSERT_TRUE(self_->servers_[i]->start()) << self_->servers_[i]->start_error();
      self_->keys_[i] = k;
    }
  }
  // Nothing listens at server i from now on: its connects are refused.
  void no_listener(int i) {
    servers_[i]->stop();
    keys_[i] = kDown;
  }
  static zqltestsrv::config base_config() {
    zqltestsrv::config c;
    c.idle_stop_ms = 600000;
    return c;
  }
  // A login through the driver; the servers it tried go to g_tried.
  static sdint4 login(dhcon *c, const char *server, const char *u = "SYSDBA",
                      const char *p = "secret") {
    serve();
    const std::string where = server ? real(server) : "";
    const udint8 from = self_->seen_;
    const sdint4 rc = zql_login(c, server ? (const sdbyte *)where.c_str() : nullptr,
                                (const sdbyte *)u, (const sdbyte *)p);
    std::vector<std::pair<udint8, std::string>> tries;
    for (int i = 0; i < 3; i++)
      for (udint8 n : self_->servers_[i]->tries())
        if (n > from) tries.emplace_back(n, std::string(kNames[i]) + ":" + std::to_string(i + 1));
    std::sort(tries.begin(), tries.end());
    for (const auto &t : tries) {
      g_tried.push_back(t.second);
      self_->seen_ = std::max(self_->seen_, t.first);
    }
    return rc;
  }
  // The credential the login put in the primary server record.
  static std::string user_of(dhcon *c) { return c->svr_info[0].user; }
  static std::string pwd_of(dhcon *c) { return c->svr_info[0].password; }
  static std::string diag_text(dhcon *c, sdint4 n = 1) {
    diag_rec *r = zql_get_diag_nth_rec(&c->diag, n);
    if (r == nullptr) return "<none>";
    if (r->msg) return std::string(r->msg, (size_t)r->msg_len);
    return "<table>";
  }
  static sdint4 diag_code(dhcon *c, sdint4 n = 1) {
    diag_rec *r = zql_get_diag_nth_rec(&c->diag, n);
    return r ? r->code : 0;
  }
  testsupport::Handles handles_;
  std::unique_ptr<zqltestsrv::server> servers_[3];
  std::string addrs_[3];                         // kept when a test stops a server
  std::unique_ptr<zqltestsrv::server> standby_;  // the standby the replies name
  udint2 standby_port_ = 0;
  udint2 ports_[3] = {};
  std::string keys_[3];  // what each server answers, as serve() set it
  udint8 seen_ = 0;      // the last try counted

 private:
  static inline DrvFixture *self_ = nullptr;
};

}  // namespace drvtest
