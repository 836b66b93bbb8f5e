// A loopback datagram peer: a UDP socket on an ephemeral port of 127.0.0.1
// or [::1] that sends enveloped control messages and receives them through
// the sender check and the un-envelope step, as a host's receive loop does.
#pragma once

#include <sys/socket.h>

#include <vector>

#include "base/kx_base.h"

namespace testsupport {

class UdpPeer {
 public:
  explicit UdpPeer(int family);  // AF_INET or AF_INET6
  ~UdpPeer();
  UdpPeer(const UdpPeer &) = delete;
  UdpPeer &operator=(const UdpPeer &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const sockaddr_storage &addr() const { return addr_; }
  socklen_t addr_len() const { return addr_len_; }

  // Sends n bytes to to; flip_at < n XORs that byte with 0x40 on the way.
  bool send_to(const sockaddr_storage &to, const void *p, size_t n, size_t flip_at = SIZE_MAX);

  // Envelopes the message whose body ends at end (no block, no blobs) and
  // sends it.
  bool send_msg(const sockaddr_storage &to, udbyte *msg, udint4 end, sdint4 env_word = 0);

  enum Status { kOk, kBadSum, kDropped, kShort, kTimeout };
  struct Received {
    Status status = kTimeout;
    std::vector<udbyte> bytes;  // un-enveloped when kOk or kBadSum
    sockaddr_storage from{};
  };
  // One datagram within wait_ms: dropped unless it comes from one of peers,
  // refused when shorter than 5 bytes, else un-enveloped.
  Received recv_msg(int wait_ms, const std::vector<sockaddr_storage> &peers);

 private:
  int fd_ = -1;
  sockaddr_storage addr_{};
  socklen_t addr_len_ = 0;
};

}  // namespace testsupport
