// Hostile servers: the start-up, login and later replies damaged, cut,
// withheld or extended, over TCP and Unix sockets. Every case must end
// within its time bound with a client code (or succeed where the reply it
// needs was whole), never hang, never crash. Cases run side by side so the
// stalls overlap.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_SAN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_SAN_HEAP 1
#endif
#endif
#ifdef HOSTILE_SAN_HEAP
// The sanitizer runtime's heap counter (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<udbyte>;
using zqltestsrv::listen_on;

constexpr int kLimitMs = 300;    // login and connection time-outs of the cases
constexpr int kFileMs = 400;     // CONNECT_TIMEOUT of the service file
constexpr int kMarginMs = 1000;  // scheduling under sanitizers and parallel cases

const sdbyte *T(const char *s) { return reinterpret_cast<const sdbyte *>(s); }

// Bytes the heap holds now.
size_t heap_in_use() {
#ifdef HOSTILE_SAN_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The largest heap growth seen while alive, sampled every millisecond.
class HeapPeak {
 public:
  HeapPeak() : base_(heap_in_use()) {
    th_ = std::thread([this] {
      while (!stop_) {
        size_t now = heap_in_use();
        if (now > base_ && now - base_ > peak_) peak_ = now - base_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeapPeak() { finish(); }
  size_t finish() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    return peak_;
  }

 private:
  size_t base_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread th_;
};

// ---- what a hostile server does to the bytes of one reply ----------------

using wire_fn = std::function<bool(Bytes &)>;  // false: close after the bytes

Bytes header(udint2 cmd, udint4 body) {
  Bytes h(64, 0);
  kx_le_put_u16(&h[4], cmd);
  kx_le_put_u32(&h[6], body);
  return h;
}

// A header changed after the server framed it gets its check byte again, so
// that the client reads on into the damage.
void reframe(Bytes &w) { w[19] = comm_msg_internal::check_byte(w.data()); }

const wire_fn kSilent = [](Bytes &w) {
  w.clear();
  return true;
};
const wire_fn kCutInHeader = [](Bytes &w) {
  w.resize(30);
  return true;
};
const wire_fn kCutInBody = [](Bytes &w) {
  kx_le_put_u32(&w[6], kx_le_get_u32(&w[6]) + 100);  // announces more than it sends
  reframe(w);
  return true;
};
const wire_fn kAnnounceHuge = [](Bytes &w) {
  kx_le_put_u32(&w[6], 0x1FFFFF00u);  // 512 MiB less a little, within the limit
  reframe(w);
  return true;
};
const wire_fn kCutAndClose = [](Bytes &w) {
  w.resize(40);
  return false;
};
const wire_fn kBadCheckByte = [](Bytes &w) {
  w[19] ^= 0x5A;
  return true;
};
const wire_fn kExtraHeader = [](Bytes &w) {
  Bytes h = header(kx_le_get_u16(&w[4]), 100);
  reframe(h);
  w.insert(w.end(), h.begin(), h.end());
  return true;
};
const wire_fn kExtraReply = [](Bytes &w) {
  Bytes copy = w;
  w.insert(w.end(), copy.begin(), copy.end());
  return true;
};
const wire_fn kShortLength = [](Bytes &w) {
  udint4 body = kx_le_get_u32(&w[6]);
  kx_le_put_u32(&w[6], body - 8);  // the last 8 bytes stay behind the reply
  reframe(w);
  return true;
};

enum class step { startup, login, alive, commit };

const char *step_name(step s) {
  return s == step::startup ? "start-up"
         : s == step::login ? "login"
         : s == step::alive ? "alive"
                            : "commit";
}

udint2 cmd_of(step s) {
  switch (s) {
    case step::startup:
      return CMD_STARTUP;
    case step::login:
      return CMD_LOGIN;
    case step::alive:
      return CMD_ALIVE;
    default:
      return CMD_COMMIT;
  }
}

// One case: the server's behaviour at one step and the outcome it must
// give; want 0 is success.
struct hcase {
  std::string name;
  step at = step::startup;
  wire_fn wire = nullptr;      // applied to the first reply of the step's command
  int delay_ms = 0;            // every reply of the server waits this long
  sdint4 want = 0;             // the client code of the failing call, 0 success
  sdint4 after = 1;            // the next liveness check after a call that succeeded
  sdint4 login_ms = kLimitMs;  // RAZA_ATTR_LOGIN_TIMEOUT; -1 leaves the file's
  int bound_ms = kLimitMs;     // the call ends within bound_ms + kMarginMs
  bool waits = false;          // and only once bound_ms has passed
};

struct outcome {
  std::string what;
  sdint4 rc = 0;
  sdint4 code = 0;
  std::string text;
  long ms = 0;
  long reuse_ms = 0;  // a liveness check after a failed later exchange
  sdint4 reuse = -2;
  bool ran = false;
};

sdint4 first_code(dhcon *con) {
  diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
  return r ? r->code : 0;
}

std::string first_text(dhcon *con) {
  diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
  return r && r->msg ? std::string(r->msg, r->msg_len > 0 ? (size_t)r->msg_len : strlen(r->msg))
                     : "";
}

std::string svc_file(zqltestsrv::server &s) {
  return s.cfg().where == listen_on::unix_socket ? s.host()
                                                 : s.host() + ":" + std::to_string(s.port());
}

// A per-connection service file naming the servers, one login round.
void write_svc(const testsupport::TempDir &dir, const std::string &list, bool unix_socket,
               const std::string &more = "") {
  std::ofstream(dir / "kx_svc.conf") << "HOSTILE = (" << list << ")\n[HOSTILE]\nSWITCH_TIME = 1\n"
                                     << (unix_socket ? "PROTOCOL_TYPE = 4\n" : "") << more;
}

dhcon *new_con(dhenv *env, const testsupport::TempDir &dir, sdint4 login_ms) {
  dhcon *con = nullptr;
  if (zql_alloc_con(env, &con) != 0) return nullptr;
  snprintf(con->addr.cfg_dir, sizeof con->addr.cfg_dir, "%s", dir.c_str());
  if (login_ms >= 0)
    zql_set_con_attr(con, RAZA_ATTR_LOGIN_TIMEOUT, (dpointer)(intptr_t)login_ms, 0);
  zql_set_con_attr(con, RAZA_ATTR_CONNECTION_TIMEOUT, (dpointer)(intptr_t)kLimitMs, 0);
  return con;
}

long ms_since(Clock::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

outcome run_case(dhenv *env, const hcase &c, listen_on where) {
  outcome o;
  o.what =
      c.name + " at " + step_name(c.at) + (where == listen_on::unix_socket ? " (unix)" : " (tcp)");
  zqltestsrv::config cfg;
  cfg.where = where;
  cfg.idle_stop_ms = 60000;
  if (c.wire) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    const udint2 cmd = cmd_of(c.at);
    wire_fn f = c.wire;
    cfg.on_wire = [fired, cmd, f](udint2 got, Bytes &w) {
      if (got != cmd || fired->exchange(true)) return true;
      return f(w);
    };
  }
  zqltestsrv::server srv(cfg);
  if (!srv.start()) return o;
  srv.delay_ms = c.delay_ms;
  srv.reply_body = 64;  // later replies carry a body to damage
  testsupport::TempDir dir("zql_hostile");
  write_svc(dir, svc_file(srv), where == listen_on::unix_socket);
  dhcon *con = new_con(env, dir, c.login_ms);
  if (con == nullptr) return o;
  auto t0 = Clock::now();
  o.rc = zql_login(con, T("HOSTILE"), T("SYSDBA"), T("secret123"));
  o.ms = ms_since(t0);
  o.code = o.rc == 0 ? 0 : first_code(con);
  o.text = first_text(con);
  const bool later = c.at == step::alive || c.at == step::commit;
  if (later && o.rc != 0) {
    o.code = 1;  // the login had to succeed
  } else if (later) {
    t0 = Clock::now();
    if (c.at == step::alive) {
      o.rc = zql_con_is_active(con) == 1 ? 0 : -1;
    } else {
      con->exch.trx_dirty = 1;  // a transaction the server has to end
      o.rc = zql_commit(con);
    }
    o.ms = ms_since(t0);
    o.code = o.rc == 0 ? 0 : first_code(con);
    o.text = first_text(con);
  }
  if (o.rc == 0 || later) {
    // The next request on the connection.
    t0 = Clock::now();
    o.reuse = zql_con_is_active(con);
    o.reuse_ms = ms_since(t0);
  }
  zql_logout(con);
  zql_free_con(con);
  srv.stop();
  o.ran = true;
  return o;
}

class HostileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directories(dir_ / "etc");
    std::ofstream(dir_ / "kx_svc.conf") << "CONNECT_TIMEOUT = " << kFileMs << "\n";
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir((dir_ / "etc").c_str());
    testsupport::real_login_slots();
    // The driver's pause after a failed search is not what is measured.
    zql_set_pause([](udint4) {});
    ASSERT_EQ(zql_alloc_env(&env_), 0);
  }
  void TearDown() override {
    if (env_) zql_free_env(env_);
    zql_set_pause(nullptr);
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
  }
  // Runs every case over both transports, a few at a time.
  std::vector<outcome> run_all(const std::vector<hcase> &cases) {
    std::vector<std::pair<const hcase *, listen_on>> jobs;
    for (const hcase &c : cases)
      for (listen_on w : {listen_on::ipv4, listen_on::unix_socket}) jobs.push_back({&c, w});
    std::vector<outcome> out(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
      pool.emplace_back([&] {
        for (size_t i; (i = next++) < jobs.size();)
          out[i] = run_case(env_, *jobs[i].first, jobs[i].second);
      });
    for (auto &t : pool) t.join();
    return out;
  }
  testsupport::TempDir dir_{"zql_hostile_env"};
  dhenv *env_ = nullptr;
};

TEST_F(HostileFixture, EveryCaseEndsInTimeWithACode) {
  const sdint4 lost = EC_ZQL_COMM_FAILURE, bad = EC_ZQL_INVALID_COMM_MSG;
  std::vector<hcase> cases;
  for (step s : {step::startup, step::login, step::alive, step::commit}) {
    const bool first = s == step::startup;
    for (auto [name, fn] : {std::pair{"silent", kSilent},
                            {"stops inside the header", kCutInHeader},
                            {"announces a body and stalls", kCutInBody},
                            {"announces 512 MiB and stalls", kAnnounceHuge}})
      cases.push_back({.name = name, .at = s, .wire = fn, .want = lost, .waits = true});
    cases.push_back({.name = "cut and closed", .at = s, .wire = kCutAndClose, .want = lost});
    cases.push_back({.name = "check byte damaged", .at = s, .wire = kBadCheckByte, .want = lost});
    // A whole reply is taken without waiting for what follows it; the next
    // request finds the extra bytes waiting and ends the connection (behind
    // the start-up reply, that request is the login).
    cases.push_back({.name = "one more header behind the reply",
                     .at = s,
                     .wire = kExtraHeader,
                     .want = first ? lost : 0,
                     .after = 0});
    cases.push_back({.name = "the reply twice",
                     .at = s,
                     .wire = kExtraReply,
                     .want = first ? lost : 0,
                     .after = 0});
    // The start-up and login replies cut by 8 bytes fail their checks; a
    // liveness or commit reply needs none of its body.
    cases.push_back({.name = "length word short of the body",
                     .at = s,
                     .wire = kShortLength,
                     .want = s == step::startup || s == step::login ? bad : 0,
                     .after = 0});
  }
  cases.push_back({.name = "every reply later than the time-out",
                   .at = step::startup,
                   .delay_ms = 600,
                   .want = lost,
                   .waits = true});
  cases.push_back(
      {.name = "every reply late, but within the time-out", .at = step::alive, .delay_ms = 100});
  // The bound comes from the service file without the attribute, and from
  // the default when the attribute is 0.
  cases.push_back({.name = "silent, the file's time-out",
                   .at = step::startup,
                   .wire = kSilent,
                   .want = lost,
                   .login_ms = -1,
                   .bound_ms = kFileMs,
                   .waits = true});
  cases.push_back({.name = "silent, time-out 0",
                   .at = step::login,
                   .wire = kSilent,
                   .want = lost,
                   .login_ms = 0,
                   .bound_ms = (int)ZQL_LOGIN_TIMEOUT_DFLT,
                   .waits = true});

  HeapPeak heap;
  std::vector<outcome> out = run_all(cases);
  size_t peak = heap.finish();
  size_t i = 0;
  for (const hcase &c : cases)
    for (int k = 0; k < 2; k++, i++) {
      const outcome &o = out[i];
      SCOPED_TRACE(o.what);
      ASSERT_TRUE(o.ran);
      EXPECT_EQ(o.code, c.want) << "rc " << o.rc;
      EXPECT_LT(o.ms, c.bound_ms + kMarginMs);
      if (c.waits) {
        EXPECT_GE(o.ms + 20, c.bound_ms);
        EXPECT_EQ(o.text, "The server did not answer in time");
      }
      // The next request: on a connection whose exchange failed it finds
      // the port closed at once.
      if (c.want == 0 || c.at == step::alive || c.at == step::commit) {
        EXPECT_EQ(o.reuse, c.want == 0 ? c.after : 0);
        EXPECT_LT(o.reuse_ms, kLimitMs + kMarginMs);
      }
    }
  // The 512 MiB announcements were never allocated.
  EXPECT_LT(peak, size_t(64) << 20);
}

// A service of two servers whose first stalls: the driver moves on after
// the login time-out and logs in to the second.
TEST_F(HostileFixture, StalledFirstServerIsPassedOver) {
  for (listen_on where : {listen_on::ipv4, listen_on::unix_socket}) {
    SCOPED_TRACE(where == listen_on::unix_socket ? "unix" : "tcp");
    zqltestsrv::config stall;
    stall.where = where;
    stall.on_wire = [](udint2, Bytes &w) { return kSilent(w); };
    zqltestsrv::server first(stall);
    zqltestsrv::config sound;
    sound.where = where;
    zqltestsrv::server second(sound);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    testsupport::TempDir dir("zql_hostile");
    write_svc(dir, svc_file(first) + "," + svc_file(second), where == listen_on::unix_socket,
              "EP_SELECTION = 1\n");
    dhcon *con = new_con(env_, dir, kLimitMs);
    ASSERT_NE(con, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(zql_login(con, T("HOSTILE"), T("SYSDBA"), T("secret123")), 0) << first_code(con);
    long took = ms_since(t0);
    EXPECT_GE(took, kLimitMs - 20);
    EXPECT_LT(took, kLimitMs + kMarginMs);
    EXPECT_EQ(first.count(CMD_STARTUP), 1u);
    EXPECT_EQ(second.last().logins, 1);
    EXPECT_EQ(zql_con_is_active(con), 1);
    zql_logout(con);
    zql_free_con(con);
  }
}

}  // namespace
