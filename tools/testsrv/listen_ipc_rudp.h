// The test server's listeners beside its socket: reliable UDP on a loopback
// port and a System V IPC listener in the key directory (KX_HOME). Each
// connection is handed, as a connected port, to the server's serve in a
// thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/kx_base.h"
#include "comm/comm_ipc.h"
#include "comm/comm_port.h"
#include "comm/comm_rudp.h"

namespace zqltestsrv {

class side_listeners {
 public:
  using serve_fn = std::function<void(comm_port *)>;
  side_listeners() = default;
  ~side_listeners() { close(); }
  side_listeners(const side_listeners &) = delete;
  side_listeners &operator=(const side_listeners &) = delete;
  // False when a listener asked for could not be opened.
  bool open(bool udp, bool ipc, serve_fn serve);
  // Stops accepting, wakes every connection's receive and waits for them.
  void close();
  udint2 udp_port() const { return udp_port_; }
  int accepted() const { return accepted_; }

 private:
  struct conn {
    comm_port port;
    std::thread th;
    bool done = false;  // under mu_
  };
  void run();
  void start(std::unique_ptr<conn> c);
  serve_fn serve_;
  int udp_fd_ = -1;
  udint2 udp_port_ = 0;
  bool ipc_ = false;
  ipc_listener lsn_{};
  udp_sys sys_{};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread th_;
  std::mutex mu_;
  std::list<std::unique_ptr<conn>> conns_;
};

}  // namespace zqltestsrv
