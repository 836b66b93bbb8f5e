// Raw socket ends for the tests: whole sends and receives, what arrives
// within a wait, connected pairs, and a port nothing listens on.
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"

namespace testsupport {

bool send_all(int fd, const void *p, size_t n);
inline bool send_all(int fd, const std::vector<udbyte> &b) {
  return send_all(fd, b.data(), b.size());
}
bool recv_all(int fd, void *p, size_t n);
// Whatever arrives on fd within wait_ms (then while more follows quickly).
std::vector<udbyte> drain(int fd, int wait_ms = 200);

// A connected pair of TCP sockets on 127.0.0.1.
bool tcp_pair(int *a, int *b);
// A connected pair of Unix stream sockets.
bool unix_pair(int *a, int *b);

// A loopback TCP port nothing listens on: bound, its number taken, closed
// (a connect to it is refused).
udint2 closed_port();

}  // namespace testsupport
