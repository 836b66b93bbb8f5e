// Crash tests of the configuration writers: a writer runs in a child process
// that stops itself with SIGKILL just before its k-th write, fsync or rename
// (the probe of cfg_dll/ini_file.h), for k = 1, 2, ... until the writer
// completes. After each kill the caller checks what is on disk.
#pragma once

#include <functional>

namespace testsupport {

// Returns the number of kills before the writer completed (its child exited
// with 0), or -1 when a child ended any other way. after_kill(k) runs in the
// test process after the k-th kill; max_k bounds the loop.
int kill_at_every_step(const std::function<void()> &writer,
                       const std::function<void(int k)> &after_kill, int max_k = 1000);

}  // namespace testsupport
