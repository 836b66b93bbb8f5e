/*
 * Small socket helpers that hide partial transfers and set-up steps: send_all() and recv_all()
 * loop until n bytes have moved or a call fails, drain() collects until the line goes quiet, and
 * the rest make connected pairs or find an unused port.
 */
#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/testsrv/loopback.h"

namespace testsupport {

bool send_all(int fd, const void *p, size_t n) {
  auto *c = static_cast<const char *>(p);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the test program.
    ssize_t r = ::send(fd, c, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool recv_all(int fd, void *p, size_t n) {
  auto *c = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = ::recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::vector<udbyte> drain(int fd, int wait_ms) {
  std::vector<udbyte> out;
  udbyte buf[65536];
  for (;;) {
    pollfd pf{fd, POLLIN, 0};
    // The full wait applies only until the first bytes; afterwards 30 ms of silence ends the read.
    if (poll(&pf, 1, out.empty() ? wait_ms : 30) <= 0) break;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bool tcp_pair(int *a, int *b) {
  zqltestsrv::listener l;
  if (!l.open(zqltestsrv::listen_on::ipv4, 0, 1)) return false;
  *a = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  // The connect completes against the listen backlog, so one thread can connect first and accept
  // afterwards.
  if (*a < 0 || getsockname(l.fd(), reinterpret_cast<sockaddr *>(&sa), &n) != 0 ||
      ::connect(*a, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
    return false;
  *b = ::accept(l.fd(), nullptr, nullptr);
  return *b >= 0;
}

udint2 closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t sl = sizeof sa;
  // The bind asked for port 0, so the number the kernel chose has to be read back before the
  // close.
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &sl);
  ::close(s);
  return ntohs(sa.sin_port);
}

bool unix_pair(int *a, int *b) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  *a = sv[0];
  *b = sv[1];
  return true;
}

}  // namespace testsupport
