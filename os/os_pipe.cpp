#include "os/os_pipe.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "base/kx_base.h"
#include "os/os_file.h"

namespace {

// Waits until fd is readable; false on time-out or error.
bool wait_readable(int fd, sdint4 wait) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, wait < 0 ? -1 : wait);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Blocks SIGPIPE in this thread for the life of the guard; a SIGPIPE raised
// meanwhile is taken off the thread before it is unblocked.
struct sigpipe_guard {
  sigset_t old;
  bool was_pending = false;
  sigpipe_guard() {
    sigset_t pending, set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~sigpipe_guard() {
    sigset_t pending, set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

sdint4 os_pipe_read(os_pipe *pipe, void *buf, udint4 size, udint4 *received_out, sdint4 wait) {
  if (received_out != nullptr) *received_out = 0;
  if (pipe == nullptr || pipe->fd_read < 0 || (buf == nullptr && size > 0)) return 0;
  if (size == 0) return 1;
  if (!wait_readable(pipe->fd_read, wait)) return 0;
  ssize_t n;
  do {
    n = ::read(pipe->fd_read, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  if (received_out != nullptr) *received_out = static_cast<udint4>(n);
  return 1;
}

sdint4 os_pipe_recv(os_pipe *pipe, void *buf, udint4 length, sdint4 wait) {
  auto *p = static_cast<char *>(buf);
  while (length > 0) {
    udint4 got = 0;
    if (!os_pipe_read(pipe, p, length, &got, wait)) return 0;
    p += got;
    length -= got;
  }
  return pipe != nullptr ? 1 : 0;
}

sdint4 os_pipe_send(os_pipe *pipe, const void *data, udint4 length) {
  if (pipe == nullptr || pipe->fd_write < 0 || (data == nullptr && length > 0)) return 0;
  sigpipe_guard guard;
  const auto *p = static_cast<const char *>(data);
  // no write call carries more than a piece, so that pieces stay whole
  while (length > 0) {
    udint4 piece = length > OS_PIPE_SEND_PIECE ? OS_PIPE_SEND_PIECE : length;
    if (!os_file_write_normal(pipe->fd_write, p, piece)) return 0;
    p += piece;
    length -= piece;
  }
  return 1;
}
