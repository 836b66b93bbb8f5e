/*
 * Forks a child that asks to be traced, then moves it from one system call stop to the next,
 * counting the entries into file-changing calls until the chosen one.
 */
#include "tests/support/kill_harness.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool is_step(long nr) {
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
      return true;
    default:
      return false;
  }
}

}  // namespace

KillRun run_killed_at(int n, const std::function<void()> &fn) {
  KillRun r;
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Stopping here lets the parent set the trace options before fn makes its first call.
    raise(SIGSTOP);
    fn();
    _exit(0);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return r;
  // TRACESYSGOOD adds 0x80 to the signal of system call stops, which tells them from a real
  // SIGTRAP; EXITKILL ends the child if the test process dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool entry = true;
  int sig = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, (void *)(long)sig) != 0) break;
    sig = 0;
    if (waitpid(pid, &st, 0) != pid) break;
    if (WIFEXITED(st)) {
      r.ran = WEXITSTATUS(st) == 0;
      return r;
    }
    if (WIFSIGNALED(st)) return r;
    if (!WIFSTOPPED(st)) continue;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(st);  // a signal of the child's own: hand it on
      continue;
    }
    // Stops alternate between entry and exit. At entry the call has not run yet: with n 3, two
    // steps are done and the third is not.
    if (entry) {
      user_regs_struct regs;
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      if (is_step((long)regs.orig_rax) && ++r.steps == n) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        r.killed = true;
        return r;
      }
    }
    entry = !entry;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return r;
}

}  // namespace testsupport
