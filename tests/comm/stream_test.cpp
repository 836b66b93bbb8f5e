/*
 * Runs the send, receive and peek paths over real sockets while the test writes raw bytes on the
 * peer side: whole, in pieces, cut off, too long or late. Port owns a comm_port, Pair joins one to
 * a raw peer descriptor, and Recv performs a receive and tracks who owns the resulting buffer.
 * Messages have a 64-byte header with the body length at offset 6. The tests then compare the
 * return code, the bytes, the counters and the port's error. Where a stall is needed, a second
 * thread sleeps between writes, so time-outs and sleeps must stay well apart.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "comm_fixture.h"
#include "knl/mem2_pool.h"

namespace {

using commtest::Family;
using commtest::Listener;
using commtest::make_msg;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Disconnects before releasing the buffers, also when a test leaves early on a failed assertion.
// Some tests have disconnected already, so the port must accept a second disconnect.
struct Port {
  std::unique_ptr<comm_port> p{new comm_port};
  Port() { comm_port_init(p.get()); }
  ~Port() {
    comm_server_disconnect_port(p.get());
    comm_port_deinit(nullptr, p.get());
  }
  comm_port *operator->() { return p.get(); }
  comm_port *get() { return p.get(); }
};

// Receives messages into a 32 KiB buffer as the call interface does; a longer
// message comes back in its own block, or with kept (the framing's receive,
// whose short path reads a whole message at once) in the port's kept buffer.
struct Recv {
  bool kept = false;
  std::vector<udbyte> inline_buf = std::vector<udbyte>(32768);
  // Starts at the inline buffer, and the receive may point it elsewhere. Copying a Recv would
  // leave the copy pointing into the original's vector.
  udbyte *buf = inline_buf.data();
  udint4 len = 0;
  sdint4 rc = 0;
  bool owned = false;  // a block of its own, not the port's kept buffer
  explicit Recv(bool k = false) : kept(k) {}
  // The 6 is the offset of the body length and 64 the header size. cap is the room in the inline
  // buffer and must not exceed 32768.
  void run(comm_port *p, udint4 cap = 32768) {
    rc = kept ? comm_inet_msg_recv_kept(nullptr, p, &len, &buf, cap, 6, 64)
              : comm_inet_msg_recv(nullptr, nullptr, p, &len, &buf, cap, 6, 64);
    // Three outcomes: the inline buffer, the port's kept buffer, or a separate block. Only the
    // last must be freed here. A kept result is read from the port's memory, so the port has to
    // outlive its use.
    owned = buf != inline_buf.data() && !(kept && buf == p->keep_recv.p);
  }
  Bytes bytes() const { return Bytes(buf, buf + len); }
  ~Recv() {
    if (owned) mem_free(nullptr, buf);
  }
};

TEST(RetryRuleTest, Table) {
  struct C {
    udint4 err;
    // 1 is receiving and 0 sending; it selects which of the two time-outs applies.
    sdint4 direction;
    udint4 recv_to, send_to;
    sdint4 attempt;
    udint4 elapsed;
    sdint8 result;
    sdint4 retry;
    udint4 err_after;
  };
  // With a receive time-out of 1000, an elapsed 999 retries, while 1000 gives up and turns the
  // error into 110. A time-out of 0 sets no limit for EAGAIN, so attempt 50 still retries.
  // ETIMEDOUT is retried only when receiving without a time-out, on attempts 0 to 4 but not 5.
  const C cases[] = {
      {EAGAIN, 1, 0, 0, 50, 999999, -1, 1, EAGAIN},  // no time-out: always
      {EINTR, 1, 1000, 0, 0, 999, -1, 1, EINTR},
      {EAGAIN, 1, 1000, 0, 0, 1000, -1, 0, 110},     // time-out reached
      {EAGAIN, 0, 1000, 0, 0, 5000, -1, 1, EAGAIN},  // send reads send_timeout
      {EAGAIN, 0, 0, 200, 0, 200, -1, 0, 110},
      {EAGAIN, 2, 0, 0, 0, 0, -1, 0, 110},  // other direction
      {ETIMEDOUT, 1, 0, 0, 0, 0, -1, 1, 110},
      {ETIMEDOUT, 1, 0, 0, 4, 0, -1, 1, 110},
      {ETIMEDOUT, 1, 0, 0, 5, 0, -1, 0, 110},
      {ETIMEDOUT, 1, 1000, 0, 0, 0, -1, 0, 110},
      {ETIMEDOUT, 0, 0, 0, 0, 0, -1, 0, 110},
      {ETIMEDOUT, 0, 0, 1000, 0, 0, -1, 0, 110},
      {0, 1, 0, 0, 0, 0, -1, 0, 0},
      {ENOENT, 1, 0, 0, 0, 0, -1, 0, ENOENT},
      {ECONNRESET, 1, 0, 0, 0, 0, -1, 0, ECONNRESET},
      {EAGAIN, 1, 0, 0, 0, 0, 0, 0, EAGAIN},  // not a failure
  };
  for (const C &c : cases) {
    Port p;
    p->err_code = c.err;
    p->vio.recv_timeout = c.recv_to;
    p->vio.send_timeout = c.send_to;
    EXPECT_EQ(socket_err_should_retry(c.result, p.get(), c.attempt, c.direction, c.elapsed),
              c.retry)
        << "err " << c.err << " dir " << c.direction << " attempt " << c.attempt;
    EXPECT_EQ(p->err_code, c.err_after) << "err " << c.err;
  }
  // The same EAGAIN without a time-out is retried on an open port; the closed type alone stops it.
  Port closed;
  closed->vio.type = VIO_TYPE_CLOSED;
  closed->err_code = EAGAIN;
  EXPECT_EQ(socket_err_should_retry(-1, closed.get(), 0, 1, 0), 0);
}

TEST(RetryRuleTest, DeservedTimeout) {
  struct C {
    udint4 need, ms;
  };
  // The result is 1000 ms for each MiB but at least 10000: 10485760 bytes are 10 MiB and meet the
  // floor exactly, 20 MiB give 20000 and 512 MiB give 512000.
  const C cases[] = {
      {1, 10000}, {10485759, 10000}, {10485760, 10000}, {20971520, 20000}, {536870912, 512000}};
  for (const C &c : cases) EXPECT_EQ(comm_inet_deserved_timeout(c.need), c.ms) << c.need;
}

struct Pair {
  Port port;
  // -1 means no descriptor. Tests that close the peer early set it back to -1, since a second
  // close could hit a descriptor number already reused.
  int peer = -1;
  Listener l{Family::V4};
  Pair() {
    l.serve([this](int c) { peer = ::dup(c); });
    EXPECT_TRUE(l.connect(port.get()));
    // Waits until the callback has stored peer, so the tests can use it without a lock.
    l.join();
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
};

TEST(StreamTest, EagainWithoutTimeoutWaitsForData) {
  Pair s;
  // In non-blocking mode the first read finds nothing and fails with EAGAIN at once. With no
  // time-out set, the receive has to keep trying until the bytes arrive 80 ms later.
  viosocket_set_nonblock(&s.port->vio, 1);
  std::thread t([&] {
    usleep(80000);
    commtest::send_all(s.peer, "abcd", 4);
  });
  char b[4];
  EXPECT_EQ(data_recv_inet(s.port.get(), b, 4), 1);
  EXPECT_EQ(0, memcmp(b, "abcd", 4));
  t.join();
}

TEST(StreamTest, ReceiveTimeoutGivesUpWith110) {
  Pair s;
  ASSERT_EQ(s.port->vio.settimeout(&s.port->vio, 0, 1000), 0);
  auto t0 = Clock::now();
  char b[4];
  EXPECT_EQ(data_recv_inet(s.port.get(), b, 4), 0);
  auto took = Clock::now() - t0;
  EXPECT_EQ(s.port->err_code, 110u);
  // The lower bound leaves 50 ms for timer rounding, the upper one room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_STREQ(s.port->err_text, "Error occurs in data_recv_inet, code 110");
}

TEST(StreamTest, SendCounters) {
  Pair s;
  Bytes m = make_msg(1000);
  EXPECT_EQ(comm_inet_msg_send(s.port.get(), m.data(), static_cast<udint4>(m.size())), 1);
  EXPECT_EQ(s.port->sent_count, 1u);
  // 1000 bytes of body and the 64-byte header.
  EXPECT_EQ(s.port->sent_bytes, 1064u);
  ::shutdown(static_cast<int>(s.port->vio.sd), SHUT_WR);
  EXPECT_EQ(comm_inet_msg_send(s.port.get(), m.data(), static_cast<udint4>(m.size())), 0);
  // A failed send adds 100 to the count, from 1 to 101, and leaves the byte total as it was.
  EXPECT_EQ(s.port->sent_count, 101u);
  EXPECT_EQ(s.port->sent_bytes, 1064u);
  EXPECT_EQ(s.port->err_code, static_cast<udint4>(EPIPE));
  EXPECT_STREQ(s.port->err_text, "Error occurs in data_send_inet, code 32");
}

TEST(StreamTest, PeekFindingNothing) {
  Pair s;
  udbyte b[8];
  udint4 n = 9;
  // Finding nothing is a success with a length of 0; n starts at 9 to show that it is written.
  EXPECT_EQ(comm_inet_msg_peek(s.port.get(), &n, b, 8), 1);
  EXPECT_EQ(n, 0u);
  commtest::send_all(s.peer, "xy", 2);
  EXPECT_EQ(comm_inet_msg_peek_retry(s.port.get(), &n, b, 8), 1);
  EXPECT_EQ(n, 2u);
  // This wrapper answers 0 for success where the inet peeks answer 1.
  EXPECT_EQ(comm_msg_peek(s.port.get(), &n, b, 8, 0), 0);
  EXPECT_EQ(n, 2u);  // a peek leaves the bytes
}

// Messages as a peer writes them, and what one receive must return.
class MsgRecvTest : public testing::TestWithParam<Family> {};

TEST_P(MsgRecvTest, CutsMessagesByBodyLength) {
  struct C {
    const char *name;
    std::vector<udint4> bodies;  // written back to back in one write
    bool split;                  // written in small pieces with pauses
  };
  // 32704 and the header make 32768, which just fills the buffer; the bodies of 50000 and 70000
  // need more room. Messages that arrive together are returned by one receive.
  const C cases[] = {
      {"one", {100}, false},
      {"empty body", {0}, false},
      {"exactly the buffer", {32704}, false},
      {"two in one write", {100, 200}, false},
      {"three, the last one long", {10, 20, 50000}, false},
      {"trickled", {300}, true},
      {"long, trickled", {70000}, true},
  };
  for (bool kept : {false, true})
    for (const C &c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(kept ? "kept" : "own block");
      Bytes all;
      for (size_t i = 0; i < c.bodies.size(); i++) {
        Bytes m = make_msg(c.bodies[i], 1, static_cast<unsigned char>(i + 1));
        all.insert(all.end(), m.begin(), m.end());
      }
      Listener l(GetParam());
      ASSERT_TRUE(l.ok());
      l.serve([&](int fd) {
        if (!c.split) {
          commtest::send_all(fd, all.data(), all.size());
        } else {
          // The 70064 bytes of the longest message go out as ten pieces of 7000 and a last one of
          // 64.
          for (size_t off = 0; off < all.size(); off += 7000) {
            commtest::send_all(fd, all.data() + off, std::min<size_t>(7000, all.size() - off));
            usleep(5000);
          }
        }
        char b;
        ::recv(fd, &b, 1, 0);  // hold the connection until the client is done
      });
      Port p;
      ASSERT_TRUE(l.connect(p.get()));
      Recv r(kept);
      r.run(p.get());
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.bytes(), all);
      // Counts receives, not messages, so three messages taken together still give 1.
      EXPECT_EQ(p->recv_count, 1u);
      EXPECT_EQ(p->recv_bytes, all.size());
      // Ends the recv in the listener's callback, which otherwise keeps waiting for the client.
      comm_server_disconnect_port(p.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, MsgRecvTest,
                         testing::Values(Family::V4, Family::V6, Family::Unix),
                         [](const auto &i) { return std::string(commtest::family_name(i.param)); });

TEST(MsgRecvBadTest, BodyLengthLimit) {
  struct C {
    udint4 body;
    bool refused;
  };
  // The largest accepted body is 536870848, which with the header makes exactly 512 MiB; one byte
  // more is refused. 0xFFFFFFFF covers a length whose sum with 64 would wrap to 63 in 32 bits.
  const C cases[] = {{536870849u, true}, {0xFFFFFFFFu, true}, {536870848u, false}};
  for (bool kept : {false, true})
    for (const C &c : cases) {
      SCOPED_TRACE(c.body);
      SCOPED_TRACE(kept ? "kept" : "own block");
      Pair s;
      Bytes h = make_msg(0);
      // Writes the claimed length in little-endian order over an empty message's header. For
      // 536870848, which is 0x1FFFFFC0, bytes 6 to 9 become C0 FF FF 1F.
      for (int i = 0; i < 4; i++) h[6 + i] = static_cast<unsigned char>(c.body >> (8 * i));
      commtest::send_all(s.peer, h.data(), h.size());
      ::shutdown(s.peer, SHUT_WR);  // nothing follows the header
      Recv r(kept);
      r.run(s.port.get());
      EXPECT_EQ(r.rc, 0);
      // After a failure the caller's own buffer must be back in place, so there is nothing to
      // free.
      EXPECT_EQ(r.buf, r.inline_buf.data());
      if (c.refused) {
        EXPECT_EQ(s.port->err_code, 2019u);
        EXPECT_EQ(std::string(s.port->err_text), "msg too long to " + std::to_string(c.body));
      } else {
        EXPECT_NE(s.port->err_code, 2019u);  // accepted, then the stream ended
      }
      EXPECT_EQ(s.port->recv_count, 0u);
    }
}

TEST(MsgRecvBadTest, PeerClosesMidMessage) {
  struct C {
    const char *name;
    size_t cut;  // bytes written before the close
    udint4 body;
  };
  // The last cut lies beyond the 32768 bytes of the buffer, so the receive has already moved to a
  // larger block when the stream ends.
  const C cases[] = {{"inside the header", 30, 100},
                     {"inside the body", 64 + 50, 100},
                     {"inside a long body", 64 + 40000, 60000}};
  for (bool kept : {false, true})
    for (const C &c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(kept ? "kept" : "own block");
      Pair s;
      Bytes m = make_msg(c.body);
      commtest::send_all(s.peer, m.data(), c.cut);
      ::close(s.peer);
      s.peer = -1;
      Recv r(kept);
      r.run(s.port.get());
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.len, 0u);
      EXPECT_EQ(r.buf, r.inline_buf.data());  // a grown block is given back
      EXPECT_EQ(s.port->err_code, 0u);        // the stream ended, no error number
      EXPECT_NE(s.port->err_text[0], 0);
    }
}

// A complete message followed by a broken one: with a message time-out the
// complete one is delivered alone, without one the receive fails.
TEST(MsgRecvBadTest, IncompleteTailAfterCompleteMessages) {
  for (udint4 mrt : {0u, 3000u}) {
    SCOPED_TRACE(mrt);
    Pair s;
    s.port->msg_recv_timeout = mrt;
    Bytes a = make_msg(100), b = make_msg(500);
    Bytes w = a;
    // The tail has a full header but only 200 of its 500 body bytes. The peer sends 164 + 264 =
    // 428 bytes in all.
    w.insert(w.end(), b.begin(), b.begin() + 64 + 200);
    commtest::send_all(s.peer, w.data(), w.size());
    ::close(s.peer);
    s.peer = -1;
    commtest::LogCapture log;
    Recv r;
    r.run(s.port.get());
    EXPECT_TRUE(log.ends_with("received len:%"));
    EXPECT_TRUE(log.has("receive (1) complete msg, total valid msg len (164)"));
    if (mrt != 0) {
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.bytes(), a);
    } else {
      EXPECT_EQ(r.rc, 0);
      EXPECT_TRUE(log.has("comm_inet_msg_recv_low->comm_inet_msg_recv_more got error"));
    }
  }
}

TEST(MsgRecvBadTest, PartialSecondHeader) {
  Pair s;
  Bytes a = make_msg(10), b = make_msg(20);
  Bytes w = a;
  // Ten bytes are less than a header, so the receive has to wait for the remainder, sent 50 ms
  // later, and then return both messages, 74 + 84 bytes.
  w.insert(w.end(), b.begin(), b.begin() + 10);
  commtest::send_all(s.peer, w.data(), w.size());
  std::thread t([&] {
    usleep(50000);
    commtest::send_all(s.peer, b.data() + 10, b.size() - 10);
  });
  Recv r;
  r.run(s.port.get());
  t.join();
  EXPECT_EQ(r.rc, 1);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(r.bytes(), both);
}

TEST(MsgRecvBadTest, StartupCommandWithTrailingBytesIsRefused) {
  Pair s;
  // The second argument, 200, makes this the startup command. Another message in the same write is
  // enough to have the whole receive refused.
  Bytes a = make_msg(10, 200), b = make_msg(5);
  a.insert(a.end(), b.begin(), b.end());
  commtest::send_all(s.peer, a.data(), a.size());
  commtest::LogCapture log;
  Recv r;
  r.run(s.port.get());
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(log.has("receive RO6 connection from 127.0.0.1"));
}

// A peer that stalls inside a long message: the message time-out is raised
// for it and put back afterwards.
TEST(MsgRecvBadTest, StallInsideALongMessageUnderMessageTimeout) {
  Pair s;
  s.port->msg_recv_timeout = 200;
  ASSERT_EQ(s.port->vio.settimeout(&s.port->vio, 0, 200), 0);
  Bytes m = make_msg(100000);
  std::thread t([&] {
    // 40000 bytes exceed the inline buffer, so the stall falls into the part of the receive that
    // handles a long message.
    commtest::send_all(s.peer, m.data(), 40000);
    usleep(600000);  // longer than 200 ms
    commtest::send_all(s.peer, m.data() + 40000, m.size() - 40000);
  });
  Recv r;
  r.run(s.port.get());
  t.join();
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.bytes(), m);
  EXPECT_EQ(s.port->vio.recv_timeout, 200u);
  timeval tv{};
  socklen_t l = sizeof tv;
  // The port's field and the socket's own option are separate, so both are checked for the
  // restored 200 ms.
  getsockopt(static_cast<int>(s.port->vio.sd), SOL_SOCKET, SO_RCVTIMEO, &tv, &l);
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 200);
}

TEST(MsgRecvBadTest, StallWithoutRaisingTimesOut) {
  Pair s;
  ASSERT_EQ(s.port->vio.settimeout(&s.port->vio, 0, 200), 0);
  Bytes m = make_msg(1000);
  // 500 of 1064 bytes, in a message that fits the buffer. msg_recv_timeout is left alone, so the
  // 200 ms limit applies as it stands and ends the receive with 110.
  commtest::send_all(s.peer, m.data(), 500);
  Recv r;
  r.run(s.port.get());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(s.port->err_code, 110u);
}

TEST(StreamTest, FixedAndOnceReceives) {
  Pair s;
  // The ten bytes are used up in turn: the fixed receive takes 0123, the next takes 456, and the
  // last asks for 9 but gets the remaining 789.
  commtest::send_all(s.peer, "0123456789", 10);
  char b[11] = {};
  udint4 n = 0;
  EXPECT_EQ(comm_inet_msg_recv_fixed(s.port.get(), b, 4), 1);
  EXPECT_EQ(data_recv_inet_once(s.port.get(), b, &n, 3), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(data_recv_inet_ex(s.port.get(), b, 9), 1);
  EXPECT_STREQ(b, "789");  // NUL after the bytes received
  ::shutdown(s.peer, SHUT_WR);
  // At the end of the stream this variant answers COMM_POLL_TIMEOUT, where data_recv_inet_once
  // fails with 0 and sets the error text.
  EXPECT_EQ(data_recv_inet_once_try(s.port.get(), b, &n, 4), COMM_POLL_TIMEOUT);
  EXPECT_EQ(data_recv_inet_once(s.port.get(), b, &n, 4), 0);
  EXPECT_STREQ(s.port->err_text, "Failure occurs in data_recv_inet_once, code(0) len(4, 0)");
  EXPECT_EQ(data_recv_inet_ex(s.port.get(), b, 0), 0);
}

TEST(StreamTest, ReceiveToEndOfStreamCountsWhatCame) {
  Pair s;
  commtest::send_all(s.peer, "abc", 3);
  ::close(s.peer);
  s.peer = -1;
  char b[8];
  udint4 n = 0;
  // Returns 0 because 8 bytes were asked for, yet n still tells the caller that 3 arrived.
  EXPECT_EQ(data_recv_inet_ex2(nullptr, s.port.get(), b, 8, &n), 0);
  EXPECT_EQ(n, 3u);
}

TEST(StreamTest, LengthPrefixedUnit) {
  Pair s;
  Bytes u(40);
  // The length counts its own four bytes; the other three stay 0 from the vector's initial values.
  u[0] = 40;  // whole length, little-endian
  for (size_t i = 4; i < u.size(); i++) u[i] = static_cast<unsigned char>(i);
  commtest::send_all(s.peer, u.data(), u.size());
  udbyte b[64];
  udint4 n = 0;
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(s.port.get(), b, sizeof b, 8, 0, &n), 1);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(0, memcmp(b, u.data(), 40));
  // With 1 as the fifth argument an empty socket is a success with a length of 0; with 0 there the
  // call waits for a unit.
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(s.port.get(), b, sizeof b, 8, 1, &n), 1);  // nothing yet
  EXPECT_EQ(n, 0u);
  u[0] = 65;  // above the limit
  // Only 8 of the claimed 65 bytes are sent, so the refusal must come from the length alone,
  // against the 64-byte buffer, without waiting for the rest.
  commtest::send_all(s.peer, u.data(), 8);
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(s.port.get(), b, sizeof b, 8, 0, &n), 0);
  EXPECT_EQ(s.port->err_code, 2019u);
}

}  // namespace
