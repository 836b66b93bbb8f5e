// The test server's reliable-UDP and IPC listeners.
#include "tools/testsrv/listen_ipc_rudp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zqltestsrv {

bool side_listeners::open(bool udp, bool ipc, serve_fn serve) {
  serve_ = std::move(serve);
  if (udp) {
    vioudp_init_sys(&sys_, 0);
    udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back for udp_port_.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (udp_fd_ < 0 || ::bind(udp_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(udp_fd_, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
      close();
      return false;
    }
    udp_port_ = ntohs(a.sin_port);
  }
  if (ipc) {
    if (!comm_ipc_listener_create(&lsn_)) {
      close();
      return false;
    }
    ipc_ = true;
  }
  // Started last, so the thread sees the socket and ipc_ already settled.
  th_ = std::thread([this] { run(); });
  return true;
}

void side_listeners::start(std::unique_ptr<conn> c) {
  accepted_++;
  conn *raw = c.get();
  // Held until raw->th is assigned, so close cannot find the entry without its thread. raw stays
  // valid as the list changes, since the list holds only the pointer.
  std::lock_guard<std::mutex> g(mu_);
  conns_.push_back(std::move(c));
  raw->th = std::thread([this, raw] {
    serve_(&raw->port);
    std::lock_guard<std::mutex> g2(mu_);
    raw->done = true;
  });
}

void side_listeners::run() {
  // The listeners are polled in turn with short waits, shorter when both are open, so that stop_
  // is noticed soon. A conn that accepted nothing is dropped at the end of its block.
  while (!stop_) {
    if (udp_fd_ >= 0) {
      auto c = std::make_unique<conn>();
      if (vioudp_accept(nullptr, udp_fd_, &c->port, &sys_, ipc_ ? 10 : 20)) start(std::move(c));
    }
    if (ipc_) {
      auto c = std::make_unique<conn>();
      if (comm_ipc_listener_accept(&lsn_, &c->port, udp_fd_ >= 0 ? 10 : 20)) start(std::move(c));
    }
  }
}

void side_listeners::close() {
  stop_ = true;
  // The accepting thread ends first; after that no connection can join the list.
  if (th_.joinable()) th_.join();
  std::list<std::unique_ptr<conn>> cs;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto &c : conns_) {
      if (c->done) continue;
      // A receive in progress wakes: the UDP socket is shut, the IPC port
      // is marked closed and its semaphore raised.
      if (c->port.vio.type == VIO_TYPE_UDP && c->port.vio.sd > 0) {
        ::shutdown(static_cast<int>(c->port.vio.sd), SHUT_RDWR);
      } else if (c->port.vio.type == VIO_TYPE_IPC) {
        c->port.vio.type = VIO_TYPE_CLOSED;
        ipc_sema_v(&comm_ipc_info(&c->port)->read_sem);
      }
    }
    // The threads are joined outside the lock, because each takes mu_ to set done as it ends and
    // would wait forever for a close that held it.
    cs.swap(conns_);
  }
  for (auto &c : cs)
    if (c->th.joinable()) c->th.join();
  if (udp_fd_ >= 0) {
    ::close(udp_fd_);
    udp_fd_ = -1;
    vioudp_deinit_sys(&sys_);
  }
  if (ipc_) {
    comm_ipc_listener_free(&lsn_);
    ipc_ = false;
  }
}

}  // namespace zqltestsrv
