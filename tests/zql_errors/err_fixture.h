// Failed logins read back as an application reads them: the record's
// code and text through zql_get_diag_rec, its detail through
// zql_get_diag_field, and the WARNING lines of the event log.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/session.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/zql.h"

namespace errtest {

// Runs f on a thread in a network namespace of its own, with nothing but
// its loopback: a name lookup there fails on this machine and sends
// nothing anywhere, and closed loopback ports refuse as usual. False when
// no namespace can be made here.
inline bool in_private_net(const std::function<void()> &f) {
  bool made = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
              (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) ::close(s);
    if (!up) return;
    made = true;
    f();
  });
  t.join();
  return made;
}

class ErrFixture : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The driver's pauses between rounds would only make the tests slow.
    zql_set_pause([](udint4) {});
  }
  void TearDown() override {
    handles_.free_all();
    zql_set_pause(nullptr);
    CoreFixture::TearDown();
  }
  dhcon *con() { return handles_.con(); }
  static DPRETURN login(dhcon *c, const std::string &server) {
    return zql_login(c, (const sdbyte *)server.c_str(), (const sdbyte *)"SYSDBA",
                     (const sdbyte *)kPassword);
  }
  // Record n's code and message text.
  static std::pair<sdint4, std::string> rec(dhcon *c, sdint2 n = 1) {
    sdint4 code = 0;
    sdbyte msg[512] = {0};
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_DBC, c, n, &code, msg, sizeof msg, &len) < 0) return {0, ""};
    return {code, reinterpret_cast<char *>(msg)};
  }
  static std::string detail(dhcon *c, sdint2 n = 1) {
    char buf[8192];
    slength len = -1;
    DPRETURN rc =
        zql_get_diag_field(DSQL_HANDLE_DBC, c, n, RAZA_DIAG_DETAIL, buf, sizeof buf, &len);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(len, static_cast<slength>(strlen(buf)));
    return buf;
  }
  // WARNING lines that contain part.
  static int warned_n(const std::string &part) {
    int n = 0;
    for (const auto &w : warnings())
      if (w.find(part) != std::string::npos) n++;
    return n;
  }
  static void clear_warnings() {
    std::lock_guard<std::mutex> g(zqltest::g_log_mu);
    zqltest::g_warnings.clear();
  }
  static bool leaks_password() {
    for (const auto &w : warnings())
      if (w.find(kPassword) != std::string::npos) return true;
    return false;
  }
  static constexpr const char *kPassword = "Pw#never-shown9";
  testsupport::Handles handles_;
};

}  // namespace errtest
