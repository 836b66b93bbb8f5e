// Test ends of reliable UDP: an echo peer that accepts on a loopback port
// and sends every message back, and a relay between a client and a server
// that drops, duplicates and reorders datagrams by rule. Header-only so the
// benchmarks use the same ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "comm/comm_port.h"
#include "comm/comm_rudp.h"
#include "knl/mem2_pool.h"

namespace rudptest {

inline int udp_socket_on(const char *ip, udint2 *port_out) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
  if (port_out != nullptr) *port_out = ntohs(a.sin_port);
  return fd;
}

inline udp_sys *server_sys() {
  static udp_sys s;
  static std::once_flag once;
  std::call_once(once, [] { vioudp_init_sys(&s, 0); });
  return &s;
}

// Receives one message on a reliable-UDP port into out; false on failure.
inline bool recv_msg(comm_port *p, std::vector<udbyte> *out) {
  udbyte small[64];
  udbyte *buf = small;
  udint4 len = 0;
  if (!vioudp_msg_recv(nullptr, p, &len, &buf, sizeof small, nullptr)) return false;
  out->assign(buf, buf + len);
  if (buf != small) mem_free(nullptr, buf);
  return true;
}

// Accepts one connection and echoes each message until a receive fails;
// with answer_probes false it accepts and then stays silent.
class EchoPeer {
 public:
  // With keep, each message is kept (last()) and answered with one byte.
  explicit EchoPeer(bool echo = true, bool keep = false) {
    fd_ = udp_socket_on("127.0.0.1", &port_);
    th_ = std::thread([this, echo, keep] {
      comm_port p;
      comm_port_init_low(&p, VIO_TYPE_UDP);
      bool in = false;
      while (!stop_ && !(in = vioudp_accept(nullptr, fd_, &p, server_sys(), 50))) {
      }
      if (!in) return;
      accepted_ = true;
      std::vector<udbyte> m;
      while (echo && !stop_ && recv_msg(&p, &m)) {
        messages_++;
        udbyte one = 1;
        if (keep) {
          std::lock_guard<std::mutex> g(mu_);
          last_.swap(m);
        }
        if (!vioudp_msg_send(&p, keep ? &one : m.data(), keep ? 1 : static_cast<udint4>(m.size())))
          break;
      }
      while (!echo && !stop_) usleep(1000);
      server_seq_ = static_cast<vioudp_state *>(p.vio.udp)->seq;
      p.vio.free(&p.vio);
      p.vio.close(&p.vio);
    });
  }
  ~EchoPeer() {
    stop_ = true;
    th_.join();
    ::close(fd_);
  }
  udint2 port() const { return port_; }
  int messages() const { return messages_; }
  bool accepted() const { return accepted_; }
  void stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
  }
  udint4 server_seq() const { return server_seq_; }
  std::vector<udbyte> last() {
    std::lock_guard<std::mutex> g(mu_);
    return last_;
  }

 private:
  int fd_ = -1;
  udint2 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<int> messages_{0};
  std::atomic<udint4> server_seq_{0};
  std::thread th_;
  std::mutex mu_;
  std::vector<udbyte> last_;
};

// What the relay does with one datagram.
struct Rule {
  double drop = 0;     // probability of dropping it
  double dup = 0;      // of sending it twice
  double reorder = 0;  // of holding it back behind the next one
  unsigned seed = 1;
  // Extra rule by content, before the random ones: kPass, kDrop, or kHold
  // (held back until the next datagram has passed, however long that
  // takes). dir 0 client to server.
  std::function<int(int dir, const udbyte *p, size_t n)> filter;
};
enum { kPass = 0, kDrop = 1, kHold = 2 };

// Forwards between a client (who sends to port()) and a server at
// server_port; the handshake's two datagrams always pass.
class Relay {
 public:
  Relay(udint2 server_port, Rule rule) : rule_(std::move(rule)), rng_(rule_.seed) {
    a_ = udp_socket_on("127.0.0.1", &port_);
    b_ = udp_socket_on("127.0.0.1", nullptr);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(server_port);
    inet_pton(AF_INET, "127.0.0.1", &server_.sin_addr);
    th_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    th_.join();
    ::close(a_);
    ::close(b_);
  }
  udint2 port() const { return port_; }
  // Datagrams of type DATA seen from the client, with their lengths.
  std::vector<size_t> client_blocks() {
    std::lock_guard<std::mutex> g(mu_);
    return blocks_;
  }
  int passed() const { return passed_; }

 private:
  struct held {
    int dir;
    std::vector<udbyte> b;
  };
  void out(int dir, const udbyte *p, size_t n) {
    if (dir == 0)
      ::sendto(b_, p, n, 0, reinterpret_cast<sockaddr *>(&server_), sizeof server_);
    else
      ::sendto(a_, p, n, 0, reinterpret_cast<sockaddr *>(&client_), sizeof client_);
  }
  void handle(int dir, const udbyte *p, size_t n) {
    if (dir == 0 && n > VIOUDP_HDR_LEN && p[0] == VIOUDP_DATA && count_ >= 2) {
      std::lock_guard<std::mutex> g(mu_);
      blocks_.push_back(n - VIOUDP_HDR_LEN);
    }
    if (count_++ < 2) return out(dir, p, n);
    std::uniform_real_distribution<double> u(0, 1);
    const int action = rule_.filter ? rule_.filter(dir, p, n) : kPass;
    if (action == kDrop) return;
    if (action == kHold && !hold_) {
      hold_ = pinned_ = true;
      held_ = {dir, std::vector<udbyte>(p, p + n)};
      return;
    }
    if (u(rng_) < rule_.drop) return;
    if (u(rng_) < rule_.reorder && !hold_) {
      hold_ = true;
      held_ = {dir, std::vector<udbyte>(p, p + n)};
      return;
    }
    out(dir, p, n);
    passed_++;
    if (u(rng_) < rule_.dup) out(dir, p, n);
    if (hold_) {
      hold_ = pinned_ = false;
      out(held_.dir, held_.b.data(), held_.b.size());
    }
  }
  void run() {
    udbyte buf[2048];
    while (!stop_) {
      pollfd f[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (::poll(f, 2, 5) <= 0) {
        if (hold_ && !pinned_) {
          hold_ = false;
          out(held_.dir, held_.b.data(), held_.b.size());
        }
        continue;
      }
      if (f[0].revents & POLLIN) {
        socklen_t l = sizeof client_;
        ssize_t n = ::recvfrom(a_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&client_), &l);
        if (n > 0) handle(0, buf, static_cast<size_t>(n));
      }
      if (f[1].revents & POLLIN) {
        socklen_t l = sizeof server_;
        ssize_t n = ::recvfrom(b_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&server_), &l);
        if (n > 0) handle(1, buf, static_cast<size_t>(n));
      }
    }
  }
  Rule rule_;
  std::mt19937 rng_;
  int a_ = -1, b_ = -1;
  udint2 port_ = 0;
  sockaddr_in server_{};
  sockaddr_in client_{};
  std::atomic<bool> stop_{false};
  std::thread th_;
  std::mutex mu_;
  std::vector<size_t> blocks_;
  int count_ = 0;
  std::atomic<int> passed_{0};
  bool hold_ = false;
  bool pinned_ = false;  // held by the filter: no release by time
  held held_;
};

// A client port connected over reliable UDP.
struct Client {
  comm_port p;
  Client(udbyte mode, udbyte btu, udbyte idle = 5) {
    comm_port_init_low(&p, VIO_TYPE_UDP);
    vioudp_udp_create(nullptr, &p, nullptr, 0, mode, idle, btu);
  }
  ~Client() {
    p.vio.close(&p.vio);
    comm_port_deinit(nullptr, &p);
  }
  bool connect(udint2 port) {
    return vioudp_connect_server(nullptr, &p, "127.0.0.1", port, nullptr);
  }
  vioudp_state *st() { return static_cast<vioudp_state *>(p.vio.udp); }
};

}  // namespace rudptest
