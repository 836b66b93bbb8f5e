/*
 * Exercises the pipe send, receive and read calls on a real kernel pipe within one process. Each
 * test owns a Pipe and closes one end early to stage a missing reader or writer. The calls report
 * 1 for success and 0 for failure, a time-out included.
 */
#include "os/os_pipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct Pipe {
  os_pipe p{-1, -1};
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) p = {fds[0], fds[1]};
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (p.fd_read >= 0) close(p.fd_read);
    // The -1 keeps the destructor from closing a descriptor number that may since have been
    // reused.
    p.fd_read = -1;
  }
  void close_write() {
    if (p.fd_write >= 0) close(p.fd_write);
    p.fd_write = -1;
  }
};

TEST(OsPipe, SendsInPiecesAndReceivesExactly) {
  Pipe a;
  std::string msg(100000, '\0');
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<char>(i * 13);
  // 100000 bytes exceed the usual 65536-byte Linux pipe buffer, so the sender needs a reader
  // running beside it.
  std::thread writer([&] { EXPECT_EQ(os_pipe_send(&a.p, msg.data(), msg.size()), 1); });
  std::string got(msg.size(), '\0');
  EXPECT_EQ(os_pipe_recv(&a.p, got.data(), 18, 5000), 1);
  EXPECT_EQ(os_pipe_recv(&a.p, got.data() + 18, got.size() - 18, 5000), 1);
  writer.join();
  EXPECT_EQ(got, msg);
}

TEST(OsPipe, ReadReturnsWhatCameAndFailsOnTimeOutOrEnd) {
  Pipe a;
  ASSERT_EQ(os_pipe_send(&a.p, "hello", 5), 1);
  char buf[4096];
  udint4 n = 99;
  EXPECT_EQ(os_pipe_read(&a.p, buf, sizeof buf, &n, 1000), 1);
  EXPECT_EQ(std::string(buf, n), "hello");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_pipe_read(&a.p, buf, sizeof buf, &n, 50), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
  ASSERT_EQ(os_pipe_send(&a.p, "abc", 3), 1);
  EXPECT_EQ(os_pipe_recv(&a.p, buf, 5, 50), 0);  // only 3 of 5 ever come
  a.close_write();
  // The failed receive must have consumed its 3 bytes, or this read would still deliver them.
  EXPECT_EQ(os_pipe_read(&a.p, buf, sizeof buf, &n, 1000), 0);  // end of pipe
  EXPECT_EQ(os_pipe_read(nullptr, buf, sizeof buf, &n, 0), 0);
}

TEST(OsPipe, SendToAGoneReaderFailsWithoutASignal) {
  Pipe a;
  a.close_read();
  struct sigaction old {};
  struct sigaction dfl {};
  // Under the default action a SIGPIPE would kill the test process.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  EXPECT_EQ(os_pipe_send(&a.p, "x", 1), 0);
  EXPECT_EQ(os_pipe_send(&a.p, std::string(10000, 'y').data(), 10000), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
