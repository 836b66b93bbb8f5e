// Test peers: listeners on 127.0.0.1, [::1] and Unix sockets in a temporary
// directory, each accepting in a thread that runs the test's behaviour.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_inet.h"
#include "comm/comm_port.h"
#include "err/elog.h"
#include "tests/support/sockets.h"
#include "tests/support/temp.h"
#include "tools/testsrv/loopback.h"

namespace commtest {

enum class Family { V4, V6, Unix };

// The test suites use these names as parameter suffixes, where GoogleTest takes only letters,
// digits and underscores.
inline const char *family_name(Family f) {
  return f == Family::V4 ? "v4" : f == Family::V6 ? "v6" : "unix";
}
inline void PrintTo(Family f, std::ostream *os) { *os << family_name(f); }

using testsupport::recv_all;
using testsupport::send_all;

// A message: 64-byte header with the body length at offset 6, then the body.
inline std::vector<unsigned char> make_msg(uint32_t body_len, uint16_t cmd = 1,
                                           unsigned char fill = 0) {
  // The vector starts zeroed, so header bytes not set below stay 0. Numbers go in low byte first:
  // a body_len of 300 (0x12C) gives 2C 01 00 00 at offsets 6 to 9.
  std::vector<unsigned char> m(64 + body_len);
  m[4] = static_cast<unsigned char>(cmd);
  m[5] = static_cast<unsigned char>(cmd >> 8);
  for (int i = 0; i < 4; i++) m[6 + i] = static_cast<unsigned char>(body_len >> (8 * i));
  for (uint32_t i = 0; i < body_len; i++) m[64 + i] = static_cast<unsigned char>(fill + i * 13);
  return m;
}

// One listener; accept() runs the behaviour on the accepted descriptor in a
// thread, for each of `accepts` connections.
class Listener {
 public:
  // A failed open is only recorded in ok_, so a test has to look at ok() itself.
  explicit Listener(Family f, int fixed_port = 0) : family_(f) {
    ok_ = ls_.open(f == Family::Unix ? zqltestsrv::listen_on::unix_socket
                   : f == Family::V4 ? zqltestsrv::listen_on::ipv4
                                     : zqltestsrv::listen_on::ipv6,
                   static_cast<udint2>(fixed_port));
    fd_ = ls_.fd();
    port_ = ls_.port();
    if (f == Family::Unix) path_ = ls_.host();
  }
  // Destroying a joinable std::thread ends the program, and the thread uses this object's members,
  // so it has to finish first.
  ~Listener() { join(); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  const std::string &path() const { return path_; }
  std::string host() const {
    return family_ == Family::V4 ? "127.0.0.1" : family_ == Family::V6 ? "::1" : path_;
  }

  // Call join() before a second serve(): assigning to a thread that is still joinable ends the
  // program. The descriptor is closed once fn returns, so a test that keeps the connection must
  // dup it.
  void serve(std::function<void(int)> fn, int accepts = 1) {
    thread_ = std::thread([this, fn, accepts] {
      for (int i = 0; i < accepts; i++) {
        pollfd p{fd_, POLLIN, 0};
        // Bounds the wait for each connection to 10 seconds, so join() does not hang when nobody
        // connects.
        if (::poll(&p, 1, 10000) <= 0) return;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        fn(c);
        ::close(c);
      }
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // A connected comm_port of the matching type (connect_timeout as given).
  bool connect(comm_port *port, udint4 connect_timeout = 5000) {
    comm_port_init_low(port, family_ == Family::Unix ? VIO_TYPE_UNIX : VIO_TYPE_TCP);
    // Set after the init call, so that the init cannot overwrite it.
    port->connect_timeout = connect_timeout;
    if (family_ == Family::Unix)
      return comm_server_connect_port_inner(nullptr, port, path_.c_str(), 0, nullptr) == 1;
    return comm_server_connect_port_inner(nullptr, port, host().c_str(), port_, nullptr) == 1;
  }

 private:
  Family family_;
  zqltestsrv::listener ls_;
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::string path_;
  std::thread thread_;
};

// Collects event-log records while alive.
struct LogCapture {
  std::vector<std::string> lines;
  // The hook holds this object's address, so the object must not move. The destructor sets the
  // hook to null, not to an earlier one, so captures must not be nested.
  LogCapture() { elog_set_line_hook(&LogCapture::hook, this); }
  ~LogCapture() { elog_set_line_hook(nullptr, nullptr); }
  static void hook(sdint4, const char *line, void *ctx) {
    static_cast<LogCapture *>(ctx)->lines.emplace_back(line);
  }
  bool has(const std::string &part) const {
    for (const auto &l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // The length test comes first because the subtraction is unsigned and would wrap for a line
  // shorter than tail.
  bool ends_with(const std::string &tail) const {
    for (const auto &l : lines)
      if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
};

}  // namespace commtest
