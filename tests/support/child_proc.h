// Outside programs of the tests (openssl, the Kerberos tools) as child
// processes: run to the end, or started in the background and stopped by
// their pid. Output (standard output and error together) goes to a file
// the test may read.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ChildProc {
 public:
  // argv[0] is looked up on PATH; env entries "NAME=value" are added to
  // (or replace those of) the test's environment; out_path receives the
  // output; stdin_text, when not empty, is written to the child's input,
  // which is then closed (else the input is /dev/null).
  ChildProc(std::vector<std::string> argv, std::vector<std::string> env, std::string out_path,
            std::string stdin_text = "");
  ~ChildProc();  // stops a child still running
  ChildProc(const ChildProc &) = delete;
  ChildProc &operator=(const ChildProc &) = delete;
  // The child's input stays open (and empty) until it is stopped, for
  // programs that end at the end of their input.
  void hold_input() { hold_ = true; }
  bool start();
  // Waits up to ms for text in the output; false when the child ended or
  // the time passed first.
  bool wait_for(const std::string &text, int ms);
  // Waits up to ms for the end: the exit code, or -1 (killed, time-out).
  int wait(int ms);
  // SIGTERM, then SIGKILL after a while; reaped.
  void stop();
  std::string output() const;
  pid_t pid() const { return pid_; }

 private:
  std::vector<std::string> argv_, env_;
  std::string out_, in_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool hold_ = false;
  int held_fd_ = -1;
};

// Runs a program to its end (at most ms): exit code and output.
std::pair<int, std::string> run_prog(std::vector<std::string> argv, std::vector<std::string> env,
                                     const std::string &out_path, int ms = 20000,
                                     const std::string &stdin_text = "");

// Where a program lives on PATH or in /usr/sbin; "" when it does not.
std::string find_prog(const std::string &name);

// Standard output and exit status of a shell command run to its end (-1
// when it could not run or did not exit).
std::pair<std::string, int> run_command(const std::string &cmd);

}  // namespace testsupport
