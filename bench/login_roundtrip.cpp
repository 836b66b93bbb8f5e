// One connect plus start-up and login against the loopback test server,
// against a raw TCP connect plus one request/response to the same server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
void BM_RawConnectRequestResponse(benchmark::State &state) {
  env_t e(zqltestsrv::config{});
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(e.srv->port());
  std::vector<unsigned char> req(64, 0);
  req[4] = 99;   // a command the server answers with an error reply
  req[19] = 99;  // check byte: XOR of header bytes 0..18
  std::vector<unsigned char> reply(4096);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        send(fd, req.data(), req.size(), MSG_NOSIGNAL) != 64 || !read_all(fd, reply.data(), 64)) {
      state.SkipWithError("raw exchange failed");
      close(fd);
      break;
    }
    unsigned body;
    memcpy(&body, &reply[6], 4);
    if (body > reply.size() - 64 || !read_all(fd, reply.data() + 64, body)) {
      state.SkipWithError("raw body failed");
      close(fd);
      break;
    }
    close(fd);
  }
}

BENCHMARK(BM_LoginKeyAgreed)->UseRealTime();
BENCHMARK(BM_LoginPlainCipherGranted)->UseRealTime();
BENCHMARK(BM_RawConnectRequestResponse)->UseRealTime();

}  // namespace
