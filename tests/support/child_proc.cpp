// Child processes of the tests. See child_proc.h.
#include "tests/support/child_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// The whole environment of the test process; start() merges it with env_ to form the child's.
extern char **environ;

namespace testsupport {

std::string find_prog(const std::string &name) {
  // A name with a slash is taken as a path as it stands, so PATH is not searched for it.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // Appended last, so a program found in a PATH directory wins over one of the same name here.
  path += ":/usr/sbin:/sbin";
  std::stringstream ss(path);
  for (std::string d; std::getline(ss, d, ':');) {
    if (d.empty()) continue;
    std::string p = d + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

ChildProc::ChildProc(std::vector<std::string> argv, std::vector<std::string> env,
                     std::string out_path, std::string stdin_text)
    : argv_(std::move(argv)),
      env_(std::move(env)),
      out_(std::move(out_path)),
      in_(std::move(stdin_text)) {}

ChildProc::~ChildProc() { stop(); }

bool ChildProc::start() {
  std::string prog = find_prog(argv_[0]);
  if (prog.empty()) return false;
  // The environment: the test's, with the given entries in place.
  std::vector<std::string> envs;
  for (char **e = environ; *e; e++) {
    std::string s = *e;
    bool replaced = false;
    // The compared prefix includes the '=', so an entry "PATH=/x" replaces "PATH=..." but leaves
    // "PATHEXT=..." alone.
    for (const auto &n : env_)
      if (s.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(s);
  }
  for (const auto &n : env_) envs.push_back(n);
  // These arrays point into the strings of argv_ and envs, which must stay unchanged until execve.
  // They are built before the fork, so the child has no memory to allocate.
  std::vector<char *> av, ev;
  for (auto &a : argv_) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto &e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  int in_pipe[2] = {-1, -1};
  if ((hold_ || !in_.empty()) && pipe(in_pipe) != 0) return false;
  // O_TRUNC drops the output of an earlier run, which wait_for() could otherwise match. The child
  // loses this descriptor at execve, but its dup2 copies on 1 and 2 stay open.
  int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    int in = in_pipe[0] >= 0 ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    // If the child kept its own copy of the write end, it would never see the end of its input.
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    execve(prog.c_str(), av.data(), ev.data());
    // A failed execve shows up only later, as exit code 127 from wait(), since start() has already
    // returned true. _exit leaves the stdio buffers copied from the parent unflushed.
    _exit(127);
  }
  ::close(fd);
  if (in_pipe[0] >= 0) {
    ::close(in_pipe[0]);
    if (pid_ > 0) {
      ssize_t w = ::write(in_pipe[1], in_.data(), in_.size());
      (void)w;
    }
    if (hold_)
      held_fd_ = in_pipe[1];
    else
      ::close(in_pipe[1]);
  }
  return pid_ > 0;
}

std::string ChildProc::output() const {
  std::ifstream f(out_);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool ChildProc::wait_for(const std::string &text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (output().find(text) != std::string::npos) return true;
    // The child may write the text between the search above and its exit, so the output is
    // searched once more after reaping. status_ keeps the result for a later wait().
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return output().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int ChildProc::wait(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (pid_ > 0) {
    // Tried before the deadline is checked, so even with ms = 0 a child that has already ended
    // gives its exit code.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      stop();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Also reached when wait_for() or stop() has reaped the child. The initial status_ of -1 does
  // not count as exited, so a child never started gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProc::stop() {
  // Done before the pid check, because the held pipe can outlive a child that wait() has already
  // reaped.
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 200 rounds of 5 ms give the child about one second to act on SIGTERM.
  for (int i = 0; i < 200; i++) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
}

std::pair<int, std::string> run_prog(std::vector<std::string> argv, std::vector<std::string> env,
                                     const std::string &out_path, int ms,
                                     const std::string &stdin_text) {
  ChildProc p(std::move(argv), std::move(env), out_path, stdin_text);
  if (!p.start()) return {-1, "not started"};
  int rc = p.wait(ms);
  return {rc, p.output()};
}

std::pair<std::string, int> run_command(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

}  // namespace testsupport
