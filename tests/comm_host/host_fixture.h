// Shared helpers of the host-networking tests: a port on one end of a
// loopback TCP pair, framed messages, and a listener made by the library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/comm_inet.h"
#include "comm/comm_listen.h"
#include "comm/comm_port.h"
#include "knl/mem2_pool.h"
#include "os/os_time.h"
#include "tests/support/sockets.h"

namespace hosttest {

// A 64-byte header with the body length at offset 6, then the body.
inline std::vector<udbyte> framed(udint4 body_len, udbyte fill = 7) {
  std::vector<udbyte> m(64 + body_len, fill);
  for (int i = 0; i < 64; i++) m[i] = 0;
  for (int i = 0; i < 4; i++) m[6 + i] = static_cast<udbyte>(body_len >> (8 * i));
  return m;
}

// A TCP port over the server end of a loopback pair; peer() is the other end.
class PairPort {
 public:
  PairPort() {
    ok_ = testsupport::tcp_pair(&peer_, &own_);
    comm_port_init(&port);
    if (ok_) kx_vio_setsocket(&port.vio, own_);
    // No test waits for ever.
    port.recv_deadline_us = kx_get_usec_tick_count() + 5000000ull;
  }
  ~PairPort() {
    comm_port_deinit(nullptr, &port);
    if (peer_ >= 0) ::close(peer_);
    if (own_ >= 0) ::close(own_);
  }
  bool ok() const { return ok_; }
  int peer() const { return peer_; }
  comm_port port;

 private:
  bool ok_ = false;
  int peer_ = -1, own_ = -1;
};

// A listener of the library on every address and an ephemeral port.
class LibListener {
 public:
  explicit LibListener(sdint4 ipv6_flag = 1) {
    if (comm_create_lsnr_sockets_low_ex("", 0, &v6_, &v4_, &len4_, &len6_, SOCK_STREAM,
                                        ipv6_flag) != 0)
      return;
    fd_ = v6_ >= 0 ? v6_ : v4_;
    sockaddr_storage a{};
    socklen_t l = sizeof a;
    getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr *>(&a), &l);
    port_ = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    ok_ = comm_listen_one_sock(nullptr, fd_) == 1;
  }
  ~LibListener() {
    if (v6_ >= 0) ::close(static_cast<int>(v6_));
    if (v4_ >= 0) ::close(static_cast<int>(v4_));
  }
  bool ok() const { return ok_; }
  udint2 port() const { return port_; }
  sdint8 fd() const { return fd_; }
  udint4 addrlen() const { return v6_ >= 0 ? len6_ : len4_; }
  bool is_v6() const { return v6_ >= 0; }

 private:
  bool ok_ = false;
  sdint8 v6_ = -1, v4_ = -1, fd_ = -1;
  udint4 len4_ = 0, len6_ = 0;
  udint2 port_ = 0;
};

// A client socket bound to from (a loopback address), connected to
// 127.0.0.1:port; -1 on failure. A refused connect is tried again for a
// while (a listener that has bound its port but not yet listens).
inline int connect_from_once(const char *from, udint2 port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int connect_from(const char *from, udint2 port) {
  for (int i = 0; i < 100; i++) {
    int fd = connect_from_once(from, port);
    if (fd >= 0) return fd;
    usleep(20000);
  }
  return -1;
}

// Disconnects and releases a port at the end of a scope.
struct PortGuard {
  comm_port *p;
  ~PortGuard() {
    comm_server_disconnect_port(p);
    comm_port_deinit(nullptr, p);
  }
};

inline udint2 local_port(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
  return ntohs(a.sin_port);
}

}  // namespace hosttest
