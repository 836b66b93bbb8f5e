// Crash tests: runs a function in a child traced by this process and kills
// the child with SIGKILL on entry of its nth write, fsync or rename system
// call (write, pwrite64, writev, pwritev, fsync, fdatasync, rename, renameat,
// renameat2), so a test can look at the files after a crash at each step.
#pragma once

#include <functional>

namespace testsupport {

struct KillRun {
  bool killed = false;  // the child reached the nth call and was killed there
  bool ran = false;     // the child ran fn to its end (exit status 0)
  int steps = 0;        // calls of the kinds above that the child entered
};

// n counts from 1. With n 0 nothing is killed: steps tells how many calls a
// whole run makes.
KillRun run_killed_at(int n, const std::function<void()> &fn);

}  // namespace testsupport
