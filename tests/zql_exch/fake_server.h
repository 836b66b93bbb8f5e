// A loopback peer that answers every message with a header-only reply and
// records what it received; kill() drops it in the middle of a session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/comm_port.h"
#include "knl/di_mem.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/zql_handles.h"

namespace exchtest {

struct Seen {
  uint32_t stmt;
  uint16_t cmd;
  uint32_t len;  // message bytes, head included
  uint64_t body_sum;
};

class FakeServer {
 public:
  std::atomic<int32_t> ret{0};   // return code of every reply
  std::atomic<int> delay_ms{0};  // before each reply
  std::atomic<int> accepted{0};
  std::atomic<uint32_t> reply_body{0};  // body bytes of each good reply

  FakeServer() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, (sockaddr *)&a, sizeof a);
    ::listen(lfd_, 16);
    socklen_t l = sizeof a;
    getsockname(lfd_, (sockaddr *)&a, &l);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeServer() { kill(); }

  uint16_t port() const { return port_; }

  // Closes the listener and every connection at once.
  void kill() {
    if (stop_.exchange(true)) return;
    ::shutdown(lfd_, SHUT_RDWR);
    // The acceptor ends first: a connection it takes after the shutdown
    // below would keep its worker waiting for ever.
    acceptor_.join();
    ::close(lfd_);
    {
      std::lock_guard<std::mutex> g(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  size_t count(uint16_t cmd) {
    size_t n = 0;
    for (auto &s : seen())
      if (s.cmd == cmd) n++;
    return n;
  }

 private:
  static bool read_all(int fd, void *p, size_t n) {
    char *c = (char *)p;
    while (n) {
      ssize_t r = ::recv(fd, c, n, 0);
      if (r <= 0) return false;
      c += r;
      n -= (size_t)r;
    }
    return true;
  }
  static bool write_all(int fd, const void *p, size_t n) {
    const char *c = (const char *)p;
    while (n) {
      ssize_t r = ::send(fd, c, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      c += r;
      n -= (size_t)r;
    }
    return true;
  }

  void accept_loop() {
    while (!stop_) {
      pollfd pf{lfd_, POLLIN, 0};
      if (poll(&pf, 1, 50) <= 0) continue;
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) continue;
      accepted++;
      std::lock_guard<std::mutex> g(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    for (;;) {
      unsigned char h[64];
      if (!read_all(fd, h, 64)) return;
      uint32_t body;
      memcpy(&body, h + 6, 4);
      std::vector<unsigned char> b(body);
      if (body && !read_all(fd, b.data(), body)) return;
      Seen s{};
      s.body_sum = 0;
      for (unsigned char c : b) s.body_sum += c;
      memcpy(&s.stmt, h, 4);
      memcpy(&s.cmd, h + 4, 2);
      s.len = 64 + body;
      {
        std::lock_guard<std::mutex> g(mu_);
        seen_.push_back(s);
      }
      if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      std::vector<unsigned char> r(64);
      memcpy(&r[4], h + 4, 2);
      int32_t rc = ret;
      memcpy(&r[10], &rc, 4);
      if (rc >= 0 && reply_body) {
        uint32_t bl = reply_body;
        r.resize(64 + bl);
        for (uint32_t i = 0; i < bl; i++) r[64 + i] = (unsigned char)(i * 7);
        memcpy(&r[6], &bl, 4);
      }
      if (rc < 0) {
        // Error block: three empty parts, then the counted text.
        static const char kText[] = "fake server error";
        uint32_t tl = sizeof kText - 1;
        r.resize(64 + 16 + tl, 0);
        memcpy(&r[76], &tl, 4);
        memcpy(&r[80], kText, tl);
        uint32_t bl = (uint32_t)r.size() - 64;
        memcpy(&r[6], &bl, 4);
      }
      for (int i = 0; i < 19; i++) r[19] ^= r[i];  // the head's check byte
      if (!write_all(fd, r.data(), r.size())) return;
    }
  }

  int lfd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::vector<Seen> seen_;
};

// The fake servers speak no start-up or login: connecting a port to the
// record's address is the whole login (the exchange's try_login slot).
inline sdint4 connect_only_login(dhcon *con, sdint4 standby) {
  auto &r = con->svr_info[standby ? 1 : 0];
  if (r.port == nullptr) {
    r.port = (comm_port *)di_malloc(nullptr, sizeof(comm_port), KX_FLINE);
    if (r.port == nullptr) return -70017;
  } else {
    comm_server_disconnect_port(r.port);
  }
  comm_port_init(r.port);
  if (!comm_server_connect_port(nullptr, r.port, r.host, r.svr_port)) {
    zql_diag_add_rec(&con->diag, -70019, -1, -1, r.port->err_text, con->cnvt_info.lang_id,
                     con->cnvt_info.local_code);
    return -70019;
  }
  return 70000;
}

}  // namespace exchtest
