/*
 * Relays TCP connections with one background thread that owns the session sockets. The constructor
 * opens a loopback listener on a port the kernel picks and starts loop(), which polls the listener
 * and both ends of each session, moves bytes, drops finished sessions and then accepts a new one.
 * While it runs, it shares the atomics target_, stop_ and live_ with other threads. The destructor
 * sets stop_ and joins before it closes the listener.
 */
#include "tests/support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/sockets.h"

namespace testsupport {

Relay::Relay(udint2 target, rewrite_fn rewrite) : rewrite_(std::move(rewrite)), target_(target) {
  lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  // On failure port_ stays 0 and no thread starts; ok() reports this and the destructor allows for
  // it.
  if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(lfd_, 16) != 0 || ::getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &l) != 0)
    return;
  port_ = ntohs(a.sin_port);
  th_ = std::thread([this] { loop(); });
}

Relay::~Relay() {
  stop_ = true;
  if (th_.joinable()) th_.join();
  if (lfd_ >= 0) ::close(lfd_);
}

void Relay::loop() {
  struct pair {
    int client, server;
    size_t from_server = 0;  // bytes of the server passed on
  };
  std::vector<pair> pairs;
  while (!stop_) {
    // Entry 0 is the listener; session i has its client at 1 + 2i and its server at 2 + 2i, so
    // session 1 uses entries 3 and 4.
    std::vector<pollfd> p{{lfd_, POLLIN, 0}};
    for (const auto &x : pairs) {
      p.push_back({x.client, POLLIN, 0});
      p.push_back({x.server, POLLIN, 0});
    }
    // The 20 ms limit bounds how long a set stop_ goes unnoticed while nothing arrives.
    if (::poll(p.data(), p.size(), 20) <= 0) continue;
    std::vector<bool> dead(pairs.size(), false);
    for (size_t i = 0; i < pairs.size(); i++) {
      for (int side = 0; side < 2 && !dead[i]; side++) {
        if (p[1 + 2 * i + side].revents == 0) continue;
        pair &x = pairs[i];
        udbyte buf[65536];
        const ssize_t n = ::recv(side ? x.server : x.client, buf, sizeof buf, 0);
        if (n > 0 && side) {
          if (rewrite_) rewrite_(x.from_server, buf, static_cast<size_t>(n));
          x.from_server += static_cast<size_t>(n);
        }
        dead[i] = n <= 0 || !send_all(side ? x.client : x.server, buf, static_cast<size_t>(n));
      }
    }
    // Backwards, so an erase does not shift the indexes still to be visited.
    for (size_t i = pairs.size(); i-- > 0;) {
      if (!dead[i]) continue;
      ::close(pairs[i].client);
      ::close(pairs[i].server);
      pairs.erase(pairs.begin() + static_cast<long>(i));
    }
    // Accepted last, because a pair added earlier would have no entry in p or dead.
    if (p[0].revents & POLLIN) {
      const int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      const int s = c >= 0 ? connect_target() : -1;
      if (s >= 0)
        pairs.push_back({c, s});
      else if (c >= 0)
        ::close(c);  // nothing there: the client's login fails at once
    }
    live_ = static_cast<int>(pairs.size());
  }
  for (const auto &x : pairs) {
    ::close(x.client);
    ::close(x.server);
  }
  live_ = 0;
}

int Relay::connect_target() const {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(target_);
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

}  // namespace testsupport
