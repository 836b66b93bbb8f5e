// One connect plus start-up and login against the loopback test server,
// against a raw TCP connect plus one request/response to the same server;
// BM_LoginPaired_* do one of each in every iteration and report both and
// the ratio (raw / login) as counters.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// Times zql_try_login and a hand-written socket exchange against a server that runs inside the
// benchmark process. An env_t, built before the timed loop, sets up the client library, one
// connection object and the server. Slot 0 of the connection's svr_info carries address and
// credentials into the login, and afterwards the port that is disconnected before the next one.
// run_login and BM_RawConnectRequestResponse measure one side by itself; run_paired keeps its own
// clock for both.
struct env_t {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  std::unique_ptr<zqltestsrv::server> srv;
  explicit env_t(zqltestsrv::config c) {
    zql_init();
    cyt_sys_init(nullptr);
    zql_alloc_env_inner(&env);
    zql_alloc_con_inner(env, &con);
    zql_alloc_con_svr_info(con);
    c.idle_stop_ms = 60000;
    srv = std::make_unique<zqltestsrv::server>(c);
    srv->start();
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = srv->port();
    strcpy(con->svr_info[0].user, "SYSDBA");
    strcpy(con->svr_info[0].password, "secret123");
  }
  // Ports go before the connection that holds them, and the connection before its environment. The
  // reset is explicit because srv, as a member, would otherwise be destroyed only after
  // cyt_sys_destroy and zql_deinit had run.
  ~env_t() {
    zql_free_con_svr_ports(con);
    zql_free_con_inner(con);
    zql_free_env_inner(env);
    srv.reset();
    cyt_sys_destroy(nullptr);
    zql_deinit();
  }
};

void run_login(benchmark::State &state, zqltestsrv::config c, sdint4 login_encrypt) {
  env_t e(std::move(c));
  e.con->svc_conf.login_encrypt = login_encrypt;
  e.con->svc_conf.login_plain_pwd = 1;
  for (auto _ : state) {
    zql_diag_clear(&e.con->diag);
    if (zql_try_login(e.con, 0) != 0) {
      diag_rec *r = zql_get_diag_nth_rec(&e.con->diag, 1);
      fprintf(stderr, "login failed: %d %s\n", r ? r->code : 0, r && r->msg ? r->msg : "");
      state.SkipWithError("login failed");
      break;
    }
    // The close is timed with the login, as raw_exchange includes its own, and the same connection
    // object logs in again in the next iteration.
    comm_server_disconnect_port(e.con->svr_info[0].port);
  }
}

void BM_LoginKeyAgreed(benchmark::State &state) { run_login(state, {}, 1); }

void BM_LoginPlainCipherGranted(benchmark::State &state) {
  zqltestsrv::config c;
  c.key_exchange = 0;
  c.cipher_parts = 1;
  c.cipher_id = 0x802;
  run_login(state, c, 0);
}

// recv may hand over fewer bytes than asked, so the loop goes on from where it stopped: for n =
// 64, a first 40 leaves 24 to fetch. End of stream and an error both give false.
bool read_all(int fd, void *p, size_t n) {
  char *q = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = recv(fd, q, n, 0);
    if (r <= 0) return false;
    q += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reference: connect, one 64-byte request, read the whole reply, close.
bool raw_exchange(udint2 port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Zeroed so that the XOR of bytes 0..18 is just the 99 in byte 4; setting another header byte
  // means changing byte 19 too.
  unsigned char req[64] = {};
  req[4] = 99;   // a command the server answers with an error reply
  req[19] = 99;  // check byte: XOR of header bytes 0..18
  unsigned char reply[4096];
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            send(fd, req, sizeof req, MSG_NOSIGNAL) == 64 && read_all(fd, reply, 64);
  unsigned body = 0;
  // The body length sits at offset 6, unaligned for an unsigned, hence memcpy; it is taken in host
  // byte order.
  if (ok) memcpy(&body, &reply[6], 4);
  // At most 4096 - 64 = 4032 bytes may follow the header, which keeps the read inside reply; a
  // length of 0 reads nothing more.
  ok = ok && body <= sizeof reply - 64 && read_all(fd, reply + 64, body);
  close(fd);
  return ok;
}

void BM_RawConnectRequestResponse(benchmark::State &state) {
  env_t e(zqltestsrv::config{});
  for (auto _ : state) {
    if (!raw_exchange(e.srv->port())) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
}

// One login and one raw exchange to the same server in every iteration (the
// side that goes first alternates).
void run_paired(benchmark::State &state, zqltestsrv::config c, sdint4 login_encrypt) {
  env_t e(std::move(c));
  e.con->svc_conf.login_encrypt = login_encrypt;
  e.con->svc_conf.login_plain_pwd = 1;
  using clk = std::chrono::steady_clock;
  double t_login = 0, t_raw = 0;
  bool login_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int side = 0; side < 2 && ok; side++) {
      // With login_first true, side 0 is the login; with it false, side 0 is the raw exchange and
      // side 1 the login.
      const bool login = (side == 0) == login_first;
      auto t0 = clk::now();
      if (login) {
        zql_diag_clear(&e.con->diag);
        ok = zql_try_login(e.con, 0) == 0;
        comm_server_disconnect_port(e.con->svr_info[0].port);
      } else {
        ok = raw_exchange(e.srv->port());
      }
      (login ? t_login : t_raw) +=
          std::chrono::duration<double, std::micro>(clk::now() - t0).count();
    }
    login_first = !login_first;
    if (!ok) {
      state.SkipWithError("login or raw exchange failed");
      break;
    }
  }
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["login_us"] = t_login / n;
  state.counters["raw_us"] = t_raw / n;
  // Raw time as a share of login time: 50 us against 200 us gives 0.25.
  state.counters["ratio"] = t_login > 0 ? t_raw / t_login : 0;
}

void BM_LoginPaired_KeyAgreed(benchmark::State &state) { run_paired(state, {}, 1); }

void BM_LoginPaired_PlainCipherGranted(benchmark::State &state) {
  zqltestsrv::config c;
  c.key_exchange = 0;
  c.cipher_parts = 1;
  c.cipher_id = 0x802;
  run_paired(state, c, 0);
}

// Wall time is used because the benchmark thread waits on sockets, and its CPU time would leave
// that wait out.
BENCHMARK(BM_LoginKeyAgreed)->UseRealTime();
BENCHMARK(BM_LoginPlainCipherGranted)->UseRealTime();
BENCHMARK(BM_RawConnectRequestResponse)->UseRealTime();
BENCHMARK(BM_LoginPaired_KeyAgreed)->UseRealTime();
BENCHMARK(BM_LoginPaired_PlainCipherGranted)->UseRealTime();

}  // namespace
