// A listening socket on 127.0.0.1, [::1] (an ephemeral port unless one is
// asked for) or a Unix socket in a new directory under /tmp; closing it
// removes the socket file and its directory.
#pragma once

#include <string>

#include "base/kx_base.h"

namespace zqltestsrv {

enum class listen_on { ipv4, ipv6, unix_socket };

class listener {
 public:
  listener() = default;
  ~listener() { close(); }
  listener(const listener &) = delete;
  listener &operator=(const listener &) = delete;
  // False when the socket could not be made, bound or put to listen.
  bool open(listen_on where, udint2 fixed_port = 0, int backlog = 16);
  void close();
  int fd() const { return fd_; }
  listen_on where() const { return where_; }
  // "127.0.0.1", "::1" or the socket path.
  const std::string &host() const { return host_; }
  udint2 port() const { return port_; }

 private:
  int fd_ = -1;
  listen_on where_ = listen_on::ipv4;
  std::string host_, dir_;
  udint2 port_ = 0;
};

}  // namespace zqltestsrv
