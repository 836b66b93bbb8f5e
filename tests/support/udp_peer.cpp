/*
 * Binds a loopback UDP socket for a test and passes messages through the nmsg envelope calls. A
 * failed construction leaves fd_ at -1, so callers test ok() before they send or receive.
 * Receiving checks the sender first, then the length, then the envelope, and the status names the
 * step that ended it.
 */
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "cfg_dll/nmsg.h"

namespace testsupport {

UdpPeer::UdpPeer(int family) {
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_storage a{};
  socklen_t len;
  if (family == AF_INET) {
    auto *v4 = (sockaddr_in *)&a;
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *v4;
  } else {
    auto *v6 = (sockaddr_in6 *)&a;
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    len = sizeof *v6;
  }
  // The port is still 0, so bind picks a free one and getsockname reads it back into addr_.
  if (bind(fd, (sockaddr *)&a, len) != 0 || getsockname(fd, (sockaddr *)&addr_, &len) != 0) {
    close(fd);
    return;
  }
  addr_len_ = len;
  fd_ = fd;
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
}

bool UdpPeer::send_to(const sockaddr_storage &to, const void *p, size_t n, size_t flip_at) {
  std::vector<udbyte> b((const udbyte *)p, (const udbyte *)p + n);
  // The flip is made in the copy; the default SIZE_MAX is never below n.
  if (flip_at < n) b[flip_at] ^= 0x40;
  socklen_t len = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return sendto(fd_, b.data(), b.size(), 0, (const sockaddr *)&to, len) == (ssize_t)n;
}

bool UdpPeer::send_msg(const sockaddr_storage &to, udbyte *msg, udint4 end, sdint4 env_word) {
  udint4 n = nmsg_udp_envelope(msg, end, env_word, nullptr, nullptr, 0, 0, nullptr);
  return send_to(to, msg, n);
}

UdpPeer::Received UdpPeer::recv_msg(int wait_ms, const std::vector<sockaddr_storage> &peers) {
  Received r;
  pollfd pf{fd_, POLLIN, 0};
  // A poll error also ends as kTimeout, the default status.
  if (poll(&pf, 1, wait_ms) <= 0) return r;
  // Larger than the 16-bit UDP length can state.
  r.bytes.resize(65536);
  socklen_t len = sizeof r.from;
  ssize_t n = recvfrom(fd_, r.bytes.data(), r.bytes.size(), 0, (sockaddr *)&r.from, &len);
  if (n < 0) return r;
  r.bytes.resize((size_t)n);
  if (nmsg_udp_sender_check((sockaddr *)&r.from, len, peers.data(), (udint4)peers.size()) != 0) {
    r.status = kDropped;
    r.bytes.clear();
    return r;
  }
  if (n < 5) {
    r.status = kShort;
    return r;
  }
  r.status = nmsg_udp_unenvelope(r.bytes.data(), (udint4)n) == 0 ? kOk : kBadSum;
  return r;
}

}  // namespace testsupport
