// Parameter messages from a child process over a pipe: the header layout,
// the error reply, and whole messages into the caller's buffer or a grown
// one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "comm/comm_pipe_msg.h"
#include "knl/mem2_pool.h"

namespace {

// A pipe whose write end a forked child uses; the parent reads.
class ChildPipe {
 public:
  // The callback runs in the child process, so gtest checks made there would not reach the
  // parent's results. If pipe() fails, both descriptors and pid_ stay -1 and the destructor has
  // nothing to undo.
  explicit ChildPipe(const std::function<void(os_pipe *)> &child) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      os_pipe w{-1, fds[1]};
      child(&w);
      // _exit skips static destructors, atexit handlers and the flush of stdio buffers copied by
      // fork, so the child neither repeats the parent's output nor goes on into the test runner.
      _exit(0);
    }
    // The parent gives up its copy of the write end; while it stayed open, a read would block
    // instead of reporting end of file after the child exits.
    close(fds[1]);
    p.fd_read = fds[0];
  }
  ~ChildPipe() {
    // Closing comes before waitpid: a child blocked on a full pipe then gets a broken pipe and
    // ends, where the reverse order could wait on it forever.
    if (p.fd_read >= 0) close(p.fd_read);
    int st = 0;
    if (pid_ > 0) waitpid(pid_, &st, 0);
  }
  os_pipe p{-1, -1};

 private:
  pid_t pid_ = -1;
};

std::vector<udbyte> message(udint4 data_len) {
  std::vector<udbyte> m(CMSG_HEAD_LEN + data_len);
  cmsg_set_retcode(m.data(), -6001);
  cmsg_set_param_num(m.data(), 3);
  cmsg_set_ret_type(m.data(), 8);
  cmsg_set_ret_len(m.data(), 22);
  cmsg_set_ret_prec(m.data(), 5);
  cmsg_set_data_len(m.data(), data_len);
  // The payload runs 1, 32, 63 and so on modulo 256, so a shifted or lost piece shows up in the
  // comparison.
  for (udint4 i = 0; i < data_len; i++) m[CMSG_HEAD_LEN + i] = static_cast<udbyte>(i * 31 + 1);
  return m;
}

TEST(PipeMsg, HeaderLayout) {
  std::vector<udbyte> m = message(0);
  cmsg_set_data_len(m.data(), 0x01020304);
  // -6001 is 0xFFFFE88F, stored low byte first at offset 2. The two leading zeros are bytes that
  // message() leaves as the vector made them.
  const udbyte want[CMSG_HEAD_LEN] = {0, 0,  0x8F, 0xE8, 0xFF, 0xFF, 3,    0,    8,
                                      0, 22, 0,    5,    0,    0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::vector<udbyte>(m.begin(), m.begin() + CMSG_HEAD_LEN),
            std::vector<udbyte>(want, want + CMSG_HEAD_LEN));
  EXPECT_EQ(cmsg_get_retcode(m.data()), -6001);
  EXPECT_EQ(cmsg_get_param_num(m.data()), 3);
  EXPECT_EQ(cmsg_get_ret_type(m.data()), 8);
  EXPECT_EQ(cmsg_get_ret_len(m.data()), 22);
  EXPECT_EQ(cmsg_get_ret_prec(m.data()), 5);
  EXPECT_EQ(cmsg_get_data_len(m.data()), 0x01020304u);
}

TEST(PipeMsg, ErrorReplyCompletesAtOnce) {
  ChildPipe cp([](os_pipe *w) {
    // The header starts with code -6001 and 500 data bytes; the error call has to replace both,
    // while parameter number 3 survives.
    std::vector<udbyte> m = message(500);
    cmsg_send_err_msg(w, m.data(), -2513);
  });
  std::vector<udbyte> own(CMSG_READ_MAX);
  udbyte *buf = own.data();
  udint4 cap = CMSG_READ_MAX;
  ASSERT_EQ(cmsg_recv_buf(nullptr, &cp.p, &buf, &cap, 5000), 1);
  EXPECT_EQ(buf, own.data());
  EXPECT_EQ(cmsg_get_retcode(buf), -2513);
  EXPECT_EQ(cmsg_get_data_len(buf), 0u);
  EXPECT_EQ(cmsg_get_param_num(buf), 3);
}

TEST(PipeMsg, WholeMessagesFromAChild) {
  struct {
    const char *name;
    udint4 data_len;
    // The caller's buffer; one above 4,096 bytes is the library's to free
    // when it grows, a smaller one (a vector here: freeing it would halt)
    // stays the caller's.
    udint4 capacity;
    bool grown;
  } cases[] = {
      {"fits_the_first_read", 1000, 4096, false},
      {"fits_the_buffer", 6000, 8192, false},
      {"grows_from_the_callers_buffer", 10000, 4096, true},
      {"grows_from_a_larger_buffer", 20000, 8192, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<udbyte> m = message(c.data_len);
    ChildPipe cp([&](os_pipe *w) { os_pipe_send(w, m.data(), static_cast<udint4>(m.size())); });
    std::vector<udbyte> own(CMSG_READ_MAX, 0xAB);
    // A buffer above the limit may be freed by the receive, so it comes from the library's
    // allocator.
    udbyte *given = c.capacity > CMSG_READ_MAX
                        ? static_cast<udbyte *>(mem_malloc_ex(nullptr, c.capacity, KX_FLINE))
                        : own.data();
    udbyte *buf = given;
    udint4 cap = c.capacity;
    ASSERT_EQ(cmsg_recv_buf(nullptr, &cp.p, &buf, &cap, 5000), 1);
    EXPECT_EQ(buf != given, c.grown);
    // Growth is to the exact message size: 10000 data bytes end with a capacity of 10000 +
    // CMSG_HEAD_LEN.
    EXPECT_EQ(cap, c.grown ? m.size() : c.capacity);
    EXPECT_EQ(std::vector<udbyte>(buf, buf + m.size()), m);
    if (buf != own.data()) mem_free(nullptr, buf);
  }
}

TEST(PipeMsg, WriterGoneBeforeTheEnd) {
  // The three lengths stop before the header, inside it, and inside the data after a complete
  // header.
  for (size_t sent : {size_t{0}, size_t{10}, size_t{5000}}) {
    SCOPED_TRACE(sent);
    const std::vector<udbyte> m = message(9000);
    ChildPipe cp([&](os_pipe *w) { os_pipe_send(w, m.data(), static_cast<udint4>(sent)); });
    std::vector<udbyte> own(CMSG_READ_MAX);
    udbyte *buf = own.data();
    udint4 cap = CMSG_READ_MAX;
    EXPECT_EQ(cmsg_recv_buf(nullptr, &cp.p, &buf, &cap, 5000), 0);
    // The buffer may already have grown before the writer's end was noticed, so a failed receive
    // can still leave one to free.
    if (buf != own.data()) mem_free(nullptr, buf);
  }
}

}  // namespace
