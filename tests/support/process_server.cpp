/*
 * Runs the test server as a child process, one child at a time. start() forks and execs it with
 * its standard output on a pipe, then reads the address line from that pipe. kill() and ended()
 * collect the exit status and go through reap(), which closes the pipe and marks the object idle.
 * Request counts travel separately, through a file the child is told to write and counts() parses
 * afresh on each call.
 */
#include "tests/support/process_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace testsupport {

const char *testsrv_program() { return ZQL_TESTSRV_PROGRAM; }

namespace {
std::atomic<unsigned> g_serial{0};
}

ProcessServer::ProcessServer(std::string db, std::vector<std::string> args, int idle_ms)
    : db_(std::move(db)), args_(std::move(args)), idle_ms_(idle_ms) {
  // The process id and a serial shared by the whole process keep the names apart when several
  // servers use one database file.
  counts_path_ =
      db_ + "." + std::to_string(::getpid()) + "." + std::to_string(g_serial++) + ".counts";
}

ProcessServer::~ProcessServer() {
  kill();
  ::unlink(counts_path_.c_str());
  ::unlink((counts_path_ + ".tmp").c_str());  // a child killed while it wrote
}

std::map<udint2, size_t> ProcessServer::counts() const {
  std::map<udint2, size_t> out;
  // No file means nothing counted yet: an empty map, and so 0 from count().
  FILE *f = fopen(counts_path_.c_str(), "r");
  if (f == nullptr) return out;
  unsigned cmd = 0;
  unsigned long n = 0;
  while (fscanf(f, "%u %lu", &cmd, &n) == 2) out[static_cast<udint2>(cmd)] = n;
  fclose(f);
  return out;
}

size_t ProcessServer::count(udint2 cmd) const {
  auto m = counts();
  auto it = m.find(cmd);
  return it == m.end() ? 0 : it->second;
}

bool ProcessServer::start() {
  if (running()) {
    error_ = "already running";
    return false;
  }
  error_.clear();
  host_.clear();
  port_ = 0;
  // Everything the child needs is made before the fork: after it, the child
  // of a threaded process only makes system calls.
  std::vector<std::string> words = {testsrv_program(),       "--engine", "--db", db_, "--idle-ms",
                                    std::to_string(idle_ms_)};
  words.push_back("--counts");
  words.push_back(counts_path_);
  ::unlink(counts_path_.c_str());  // a new child counts from 0
  words.insert(words.end(), args_.begin(), args_.end());
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes below lacks
  // that flag, so standard output survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // A test that dies takes its servers with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows that case.
    if (::getppid() != parent) ::_exit(126);
    if (::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Set before the wait, since the failure path below relies on kill() finding a pid.
  pid_ = last_pid_ = pid;
  out_ = fds[0];
  // The first line: "host port".
  std::string line;
  // One deadline for the whole line, so output arriving in pieces or interrupted polls cannot
  // extend the 10 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{out_, POLLIN, 0};
    const int r = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error_ = "no address from the server within 10 s";
      break;
    }
    char buf[256];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      error_ = "the server ended before it printed its address";
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  if (error_.empty()) {
    const size_t sp = line.find(' ');
    const long port = sp == std::string::npos ? 0 : strtol(line.c_str() + sp + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
      error_ = "unexpected first line: " + line;
    } else {
      host_ = line.substr(0, sp);
      port_ = static_cast<udint2>(port);
    }
  }
  if (!error_.empty()) {
    kill();
    return false;
  }
  return true;
}

void ProcessServer::reap() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  pid_ = -1;
}

void ProcessServer::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = st;
  reap();
}

bool ProcessServer::restart() {
  kill();
  return start();
}

bool ProcessServer::ended() {
  if (!running()) return true;
  int st = 0;
  // WNOHANG returns 0 while the child still runs, so only its own pid means it was reaped.
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  status_ = st;
  reap();
  return true;
}

std::string service_line(const std::string &name, const std::vector<std::string> &addrs) {
  std::string s = name + " = (";
  for (size_t i = 0; i < addrs.size(); i++) s += (i ? ", " : "") + addrs[i];
  return s + ")\n";
}

}  // namespace testsupport
