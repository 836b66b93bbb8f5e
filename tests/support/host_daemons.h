// Real programs the host-networking tests run beside them: each started in
// a temporary directory on loopback with its own ports, its output in a log
// file there, and stopped by its pid. A program that is not installed gives
// a start failure that names it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/kx_base.h"
#include "tests/support/temp.h"

namespace testsupport {

// One child process, killed (SIGTERM, then SIGKILL) and reaped at the end.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { stop(); }
  Daemon(const Daemon &) = delete;
  Daemon &operator=(const Daemon &) = delete;
  // argv[0] is a path; output goes to log. false when it cannot start.
  bool start(const std::vector<std::string> &argv, const std::string &log);
  void stop();
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit code, -1 when it did not exit.
int run_program(const std::vector<std::string> &argv, const std::string &log,
                const std::vector<std::string> &env = {});
bool program_exists(const std::string &path);
// Waits up to ms for a TCP listener on 127.0.0.1:port.
bool wait_tcp(udint2 port, int ms);
// Waits up to ms for 127.0.0.1:port to be bound by someone else.
bool wait_bound(udint2 port, int ms);
// Waits up to ms for a path to exist.
bool wait_path(const std::string &path, int ms);

// haproxy in TCP mode: a front end on 127.0.0.1 that forwards to
// 127.0.0.1:backend with a PROXY header of version 1 or 2.
class HaproxyFront {
 public:
  // Empty on success, else why not.
  std::string start(udint2 backend, int version);
  udint2 port() const { return port_; }

 private:
  TempDir dir_{"haproxy"};
  Daemon d_;
  udint2 port_ = 0;
};

// socat joining two pseudo-terminals in raw mode: a serial line whose ends
// are end_a() and end_b().
class PtyPair {
 public:
  std::string start();
  std::string end_a() const { return dir_ / "a"; }
  std::string end_b() const { return dir_ / "b"; }

 private:
  TempDir dir_{"pty"};
  Daemon d_;
};

// slapd with a generated configuration, a test tree loaded with slapadd and
// a certificate for 127.0.0.1 from its own CA (StartTLS). Users
// uid=<name>,ou=people,dc=zql,dc=test.
class Slapd {
 public:
  std::string start(const std::vector<std::pair<std::string, std::string>> &users);
  udint2 port() const { return port_; }
  std::string url() const;
  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string dir() const { return dir_.path; }
  static std::string user_dn(const std::string &name);

 private:
  TempDir dir_{"slapd"};
  Daemon d_;
  udint2 port_ = 0;
};

}  // namespace testsupport
