// A TCP relay on 127.0.0.1 in front of a loopback port: each connection
// it accepts is joined to a new connection to the target, and bytes pass
// both ways. A test changes the target while sessions run (a server that
// moved) or rewrites what a server sends (a peer in between).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/kx_base.h"

namespace testsupport {

class Relay {
 public:
  // Sees the bytes a server sends on one session before they are passed
  // on; `offset` counts that session's server bytes before these.
  using rewrite_fn = std::function<void(size_t offset, udbyte *buf, size_t n)>;

  explicit Relay(udint2 target = 0, rewrite_fn rewrite = nullptr);
  ~Relay();
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  bool ok() const { return port_ != 0; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // New sessions go there; a connection with nothing there is closed.
  void target(udint2 port) { target_ = port; }
  // Sessions relayed now.
  int live() const { return live_; }

 private:
  void loop();
  int connect_target() const;

  rewrite_fn rewrite_;
  int lfd_ = -1;
  udint2 port_ = 0;
  std::atomic<udint2> target_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> live_{0};
  std::thread th_;
};

}  // namespace testsupport
