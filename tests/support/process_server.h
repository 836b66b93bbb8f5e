// The stand-alone test server (zql_testsrv_run) as a child process, for
// fail-over and chaos tests that kill a server outright: engine mode on an
// SQLite file that several of them may share, on an ephemeral loopback
// port the child reports on its standard output.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "base/kx_base.h"

namespace testsupport {

// The program's path, as the build placed it.
const char *testsrv_program();

class ProcessServer {
 public:
  // db: the SQLite file; args: further options of the program (faults,
  // --ipv6 ...). The child stops by itself after idle_ms without a request.
  explicit ProcessServer(std::string db, std::vector<std::string> args = {}, int idle_ms = 10000);
  // Kills and reaps the child, if any, and removes its counts file.
  ~ProcessServer();
  ProcessServer(const ProcessServer &) = delete;
  ProcessServer &operator=(const ProcessServer &) = delete;

  // Starts the child and waits (at most 10 s) for its address; false with
  // the reason in error(), the child then already killed and reaped. The
  // child is killed as well when the thread that started it ends (so call
  // it from the test's own thread).
  bool start();
  // SIGKILL and reap; nothing when no child runs. The pid is kept in
  // last_pid() for the test's own checks.
  void kill();
  // Kills the running child, if any, and starts a new one (a new port).
  bool restart();
  // Reaps a child that ended by itself (idle): true when it has.
  bool ended();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  pid_t last_pid() const { return last_pid_; }
  // The wait status of the last child reaped.
  int last_status() const { return status_; }
  // As the child printed it ("[::1]" for IPv6), and the port.
  const std::string &host() const { return host_; }
  udint2 port() const { return port_; }
  // "host:port", a server text of a login or of a service's list.
  std::string addr() const { return host_ + ":" + std::to_string(port_); }
  const std::string &error() const { return error_; }
  // The requests per command the current (or the last killed) child
  // received; a child writes them before each reply.
  std::map<udint2, size_t> counts() const;
  size_t count(udint2 cmd) const;

 private:
  void reap();
  std::string db_, counts_path_;
  std::vector<std::string> args_;
  int idle_ms_;
  pid_t pid_ = -1, last_pid_ = -1;
  int out_ = -1;  // read end of the child's standard output
  int status_ = 0;
  std::string host_, error_;
  udint2 port_ = 0;
};

// A service of the service file (kx_svc.conf) listing servers in order:
// "NAME = (a, b)". Addresses as ProcessServer::addr() gives them, or
// host:port of an in-process server.
std::string service_line(const std::string &name, const std::vector<std::string> &addrs);

}  // namespace testsupport
