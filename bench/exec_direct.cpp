// zql_exec_direct of a one-row INSERT over loopback TCP, against a raw
// socket ping-pong of the same byte counts. The server answers the execution
// with the reply SQLite gave the first time (canned: no SQL runs), so the
// round trip is the client, the kernel and the test server's loop; the raw
// exchanges send the request bytes the library sent and read the reply's
// bytes, once to the same test server on a bare connection (same server
// work) and once to a peer that only reads and writes (the floor). CPU
// time is the client thread's own. BM_ExecDirect_paired makes one exchange
// of each kind in every iteration (in turns) and reports the three times
// and zql / raw, zql / floor as counters.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsrv/engine.h"
#include "tools/testsrv/loopback.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/zql.h"

namespace {

constexpr const char *kInsert = "INSERT INTO item VALUES (1, 'apple', 2.5)";

sdbyte *S(const char *s) { return (sdbyte *)s; }

// A test server whose statement requests run on its own in-memory engine
// until canned is set; from then on a prepare-and-execute request gets the
// last reply the engine gave to one.
struct Canned {
  zqltestsrv::engine eng;
  std::unique_ptr<zqltestsrv::server> srv;
  std::mutex mu;
  bool canned = false;
  std::vector<udbyte> req, reply;  // the last prepare-and-execute exchange
  std::string err;

  Canned() {
    if (!eng.open("", &err)) return;
    zqltestsrv::config c;
    c.idle_stop_ms = 600000;
    c.answer = [this](const zqltestsrv::request &rq) {
      std::lock_guard<std::mutex> g(mu);
      if (canned && rq.cmd == CMD_PREPARE) return reply;
      std::vector<udbyte> r = eng.answer(rq);
      if (r.empty()) r = zqltestsrv::build_plain_reply(rq.cmd, 0, 0, "");
      if (rq.cmd == CMD_PREPARE) req = rq.bytes, reply = r;
      return r;
    };
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) err = srv->start_error();
  }
};

struct Session {
  Canned peer;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::string err;

  Session() {
    if (!peer.err.empty()) {
      err = peer.err;
      return;
    }
    const std::string at = peer.srv->host() + ":" + std::to_string(peer.srv->port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      err = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    if (zql_exec_direct(st, S("CREATE TABLE item(id INT, name VARCHAR(20), price DOUBLE)")) != 0 ||
        zql_exec_direct(st, S(kInsert)) != 0) {
      err = "the first INSERT failed";
      return;
    }
    std::lock_guard<std::mutex> g(peer.mu);
    peer.canned = true;
  }
  ~Session() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
  // The sizes of the last exchange.
  size_t req_bytes() {
    std::lock_guard<std::mutex> g(peer.mu);
    return peer.req.size();
  }
};

void BM_ExecDirect_zql(benchmark::State &state) {
  Session s;
  if (!s.err.empty()) {
    state.SkipWithError(s.err.c_str());
    return;
  }
  const size_t before = s.peer.srv->requests().size();
  for (auto _ : state) {
    if (zql_exec_direct(s.st, S(kInsert)) != 0) {
      state.SkipWithError("zql_exec_direct failed");
      break;
    }
  }
  // One request per call, nothing else on the wire.
  const double per_call = double(s.peer.srv->requests().size() - before) /
                          double(state.iterations() ? state.iterations() : 1);
  state.counters["requests_per_call"] = per_call;
  state.counters["request_bytes"] = double(s.req_bytes());
  state.counters["reply_bytes"] = double(s.peer.reply.size());
}

int connect_to(udint2 port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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

bool write_all(int fd, const void *p, size_t n) {
  const char *q = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t r = send(fd, q, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    q += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// framed: each exchange makes the system calls the library's makes (a
// poll without waiting for bytes that came unasked, the send, then the
// reply's head and its body in two reads), so that what is left between
// the two is the library's own work.
void ping_pong(benchmark::State &state, int fd, const std::vector<udbyte> &req, size_t reply_len,
               bool framed = false) {
  std::vector<udbyte> in(reply_len);
  const size_t head = framed && reply_len > 64 ? 64 : reply_len;
  for (auto _ : state) {
    if (framed) {
      pollfd pf = {fd, POLLIN, 0};
      if (poll(&pf, 1, 0) != 0) {
        state.SkipWithError("bytes came unasked");
        break;
      }
    }
    if (!write_all(fd, req.data(), req.size()) || !read_all(fd, in.data(), head) ||
        !read_all(fd, in.data() + head, reply_len - head)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.counters["request_bytes"] = double(req.size());
  state.counters["reply_bytes"] = double(reply_len);
}

// The library's request bytes to the same test server on a bare
// connection: the same server loop and canned reply, no client library.
void BM_ExecDirect_raw_testsrv(benchmark::State &state) {
  Session s;
  if (!s.err.empty()) {
    state.SkipWithError(s.err.c_str());
    return;
  }
  int fd = connect_to(s.peer.srv->port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  ping_pong(state, fd, s.peer.req, s.peer.reply.size());
  close(fd);
}

// The floor: a peer thread that reads the request's byte count and writes
// the reply's, nothing else. Argument 1: the library's system calls.
void BM_ExecDirect_raw_peer(benchmark::State &state) {
  Session s;  // only for the bytes of one real exchange
  if (!s.err.empty()) {
    state.SkipWithError(s.err.c_str());
    return;
  }
  const std::vector<udbyte> req = s.peer.req, reply = s.peer.reply;
  zqltestsrv::listener ls;
  if (!ls.open(zqltestsrv::listen_on::ipv4)) {
    state.SkipWithError("listen failed");
    return;
  }
  std::thread peer([&] {
    int fd = accept(ls.fd(), nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<udbyte> in(req.size());
    while (read_all(fd, in.data(), in.size()) && write_all(fd, reply.data(), reply.size())) {
    }
    close(fd);
  });
  int fd = connect_to(ls.port());
  if (fd >= 0) {
    ping_pong(state, fd, req, reply.size(), state.range(0) != 0);
    close(fd);
  } else {
    state.SkipWithError("connect failed");
    shutdown(ls.fd(), SHUT_RDWR);
  }
  peer.join();
}

void BM_ExecDirect_paired(benchmark::State &state) {
  Session s;
  if (!s.err.empty()) {
    state.SkipWithError(s.err.c_str());
    return;
  }
  const std::vector<udbyte> req = s.peer.req, reply = s.peer.reply;
  zqltestsrv::listener ls;
  if (!ls.open(zqltestsrv::listen_on::ipv4)) {
    state.SkipWithError("listen failed");
    return;
  }
  std::thread floor_peer([&] {
    int fd = accept(ls.fd(), nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<udbyte> in(req.size());
    while (read_all(fd, in.data(), in.size()) && write_all(fd, reply.data(), reply.size())) {
    }
    close(fd);
  });
  int to_srv = connect_to(s.peer.srv->port());
  int to_floor = connect_to(ls.port());
  std::vector<udbyte> in(reply.size());
  auto raw = [&](int fd) {
    return write_all(fd, req.data(), req.size()) && read_all(fd, in.data(), in.size());
  };
  using clk = std::chrono::steady_clock;
  double t[3] = {0, 0, 0};  // zql, raw to the test server, floor
  int first = 0;
  bool ok = to_srv >= 0 && to_floor >= 0;
  if (!ok) state.SkipWithError("connect failed");
  for (auto _ : state) {
    if (!ok) break;
    for (int i = 0; i < 3 && ok; i++) {
      const int side = (first + i) % 3;
      auto t0 = clk::now();
      ok = side == 0 ? zql_exec_direct(s.st, S(kInsert)) == 0 : raw(side == 1 ? to_srv : to_floor);
      t[side] += std::chrono::duration<double, std::micro>(clk::now() - t0).count();
    }
    first = (first + 1) % 3;
    if (!ok) state.SkipWithError("an exchange failed");
  }
  if (to_srv >= 0) close(to_srv);
  if (to_floor >= 0) close(to_floor);
  shutdown(ls.fd(), SHUT_RDWR);
  floor_peer.join();
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["zql_us"] = t[0] / n;
  state.counters["raw_us"] = t[1] / n;
  state.counters["floor_us"] = t[2] / n;
  state.counters["zql_over_raw"] = t[1] > 0 ? t[0] / t[1] : 0;
  state.counters["zql_over_floor"] = t[2] > 0 ? t[0] / t[2] : 0;
}

BENCHMARK(BM_ExecDirect_zql)->UseRealTime();
BENCHMARK(BM_ExecDirect_paired)->UseRealTime();
BENCHMARK(BM_ExecDirect_raw_testsrv)->UseRealTime();
BENCHMARK(BM_ExecDirect_raw_peer)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
