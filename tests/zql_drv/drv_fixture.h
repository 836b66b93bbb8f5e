// A scripted set of servers behind the login driver's one-server login: each host
// answers with a code, a mode, a state and a rank flag; the fixture keeps
// the order servers were tried in and every pause the driver took.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/session.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace drvtest {

struct srv {
  sdint4 code = 70000;  // what the one-server login answers
  sdint4 mode = 1;      // primary
  sdint4 state = 4;     // open
  sdint4 rank = 0;
  sdint4 rw_on = 0;
  std::string text;  // the server's text for a failure or a challenge
};

inline std::map<std::string, srv> g_srv;
inline std::vector<std::string> g_tried;
inline std::vector<sdint4> g_sleeps;
inline sdint8 g_now = 1000000;
inline sdint4 g_standby_rc = 0;

inline sdint4 fake_switch(dhcon *con, const ip_info *a, zql_svr_answer *ans) {
  std::string hp = std::string(a->host) + ":" + std::to_string(a->port);
  g_tried.push_back(hp);
  auto it = g_srv.find(a->host);
  if (it == g_srv.end()) {
    zql_diag_add_rec(&con->diag, -70028, -1, -1, nullptr, 1, 0);
    return -70028;
  }
  srv &s = it->second;
  con->login.protocol_level = 21;  // as the login reply sets it
  ans->svr_mode = s.mode;
  ans->svr_state = s.state;
  ans->rank_flag = s.rank;
  ans->rw_on = s.rw_on;
  sdint4 code = s.code;
  // A challenged server takes the answer on the next call.
  const std::string answer = con->svr_info[0].radius_answer;
  if (code == 70016 && !answer.empty()) code = answer == "ok" ? 70000 : -1001;
  if (code != 70000)
    zql_diag_add_rec(&con->diag, code, -1, -1, s.text.empty() ? nullptr : s.text.c_str(), 1, 0);
  return code;
}

class DrvFixture : public zqltest::CoreFixture {
 public:
  void SetUp() override {
    CoreFixture::SetUp();
    g_srv.clear();
    g_tried.clear();
    g_sleeps.clear();
    g_now = 1000000;
    g_standby_rc = 0;
    zql_svc_ele_clear_all();
    zql_svc_ele_set_clock([] { return g_now; });
    zql_login_ops *o = zql_login_ops_table();
    o->switch_server = fake_switch;
    zql_set_pause([](udint4 ms) { g_sleeps.push_back((sdint4)ms); });
    o->standby_try = [](dhcon *) { return g_standby_rc; };
  }
  void TearDown() override {
    handles_.free_all([](dhcon *c) {
      c->logged_in = 0;  // logout belongs to the connection record
      zql_con_svc_free(c);
    });
    zql_login_ops_reset();
    zql_set_pause(nullptr);
    zql_svc_ele_set_clock(nullptr);
    zql_svc_ele_clear_all();
    CoreFixture::TearDown();
  }
  // A connection with the options of the file written so far.
  dhcon *con() { return handles_.con(); }
  static sdint4 login(dhcon *c, const char *server, const char *u = "SYSDBA",
                      const char *p = "secret") {
    return zql_login(c, (const sdbyte *)server, (const sdbyte *)u, (const sdbyte *)p);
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
};

}  // namespace drvtest
