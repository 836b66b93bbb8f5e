/*
 * Forks one child per round and lets a probe in it count steps and raise SIGKILL at the k-th; each
 * round runs the writer from its start again.
 */
#include "tests/support/kill_writer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfg_dll/ini_file.h"

namespace testsupport {

namespace {
int g_target = 0;
int g_seen = 0;
void stop_at_target(sdint4) {
  if (++g_seen == g_target) raise(SIGKILL);
}
}  // namespace

int kill_at_every_step(const std::function<void()> &writer,
                       const std::function<void(int k)> &after_kill, int max_k) {
  for (int k = 1; k <= max_k; k++) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // Set after the fork, so the counters and the probe change only in the child.
      g_target = k;
      g_seen = 0;
      ini_file_set_probe(stop_at_target);
      writer();
      _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A clean exit in round k means fewer than k steps: a writer with 4 steps ends in round 5 and
    // gives 4.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return k - 1;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return -1;
    after_kill(k);
  }
  return -1;
}

}  // namespace testsupport
