// Bounded receives and sends: a deadline waited out in poll() on TCP and
// Unix sockets alike, one-message receives, and buffers that grow only as
// bytes arrive.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>

#include "comm/comm_msg.h"
#include "comm_fixture.h"
#include "knl/rt_memobj.h"
#include "os/os_time.h"

namespace {

using commtest::Family;
using commtest::Listener;
using commtest::make_msg;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A memory object that counts what the receive asks of it.
struct CountingMem {
  rt_memobj mo{};
  std::map<void *, size_t> live;
  size_t now = 0, peak = 0;
  std::vector<size_t> sizes;
  CountingMem() {
    mo.alloc = [](void *, void *self, size_t n, const char *, sdint4) -> void * {
      auto *m = static_cast<CountingMem *>(self);
      void *p = malloc(n);
      m->live[p] = n;
      m->sizes.push_back(n);
      m->now += n;
      if (m->now > m->peak) m->peak = m->now;
      return p;
    };
    mo.free = [](void *, void *self, void *p) {
      auto *m = static_cast<CountingMem *>(self);
      m->now -= m->live[p];
      m->live.erase(p);
      free(p);
    };
    mo.backing = this;
  }
};

struct Connected {
  Listener l;
  comm_port port;
  int peer = -1;
  explicit Connected(Family f) : l(f) {
    l.serve([this](int c) { peer = ::dup(c); });
    EXPECT_TRUE(l.connect(&port));
    l.join();
  }
  ~Connected() {
    comm_server_disconnect_port(&port);
    comm_port_deinit(nullptr, &port);
    if (peer >= 0) ::close(peer);
  }
};

sdint4 recv_msg(comm_port *p, CountingMem *mem, udbyte **buf, udint4 *len) {
  return comm_inet_msg_recv(nullptr, mem ? &mem->mo : nullptr, p, len, buf, 32768, 6, 64);
}

class BoundTest : public testing::TestWithParam<Family> {};

// Peers that stop before the message is whole: the receive ends at its
// deadline with 110, whatever the header announced, and never allocates
// more than twice what arrived.
TEST_P(BoundTest, StalledPeersEndAtTheDeadline) {
  struct C {
    const char *name;
    Bytes sent;
  };
  Bytes big = make_msg(40000);
  const udint4 huge = 0x1FFFFF00u;  // 512 MiB less a little: within the limit
  for (int i = 0; i < 4; i++) big[6 + i] = static_cast<unsigned char>(huge >> (8 * i));
  Bytes mid = make_msg(100);
  const C cases[] = {
      {"silent", {}},
      {"inside the header", Bytes(mid.begin(), mid.begin() + 30)},
      {"inside the body", Bytes(mid.begin(), mid.begin() + 64 + 50)},
      {"512 MiB announced, 40,000 bytes sent", big},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.name);
    Connected s(GetParam());
    if (!c.sent.empty()) commtest::send_all(s.peer, c.sent.data(), c.sent.size());
    CountingMem mem;
    udbyte room[32768];
    udbyte *buf = room;
    udint4 len = 7;
    auto t0 = Clock::now();
    s.port.recv_deadline_us = kx_get_usec_tick_count() + 300 * 1000;
    EXPECT_EQ(recv_msg(&s.port, &mem, &buf, &len), 0);
    auto took = Clock::now() - t0;
    EXPECT_EQ(s.port.err_code, static_cast<udint4>(ETIMEDOUT));
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(800));
    EXPECT_EQ(buf, room);
    EXPECT_EQ(len, 0u);
    EXPECT_LE(mem.peak, 2 * c.sent.size());
    EXPECT_EQ(mem.now, 0u);  // a grown block is given back
  }
}

// A message that trickles in within the deadline arrives whole; its blocks
// double from the caller's capacity and the last one is the message's size.
TEST_P(BoundTest, TrickledMessageWithinTheDeadline) {
  Connected s(GetParam());
  Bytes m = make_msg(300000, 7, 3);
  std::thread t([&] {
    for (size_t off = 0; off < m.size(); off += 50000) {
      commtest::send_all(s.peer, m.data() + off, std::min<size_t>(50000, m.size() - off));
      usleep(10000);
    }
  });
  CountingMem mem;
  udbyte room[32768];
  udbyte *buf = room;
  udint4 len = 0;
  s.port.recv_deadline_us = kx_get_usec_tick_count() + 5000 * 1000;
  EXPECT_EQ(recv_msg(&s.port, &mem, &buf, &len), 1);
  t.join();
  ASSERT_EQ(len, m.size());
  EXPECT_EQ(Bytes(buf, buf + len), m);
  EXPECT_EQ(mem.sizes, (std::vector<size_t>{65536, 131072, 262144, m.size()}));
  if (buf != room) mem.mo.free(nullptr, &mem, buf);
}

// A one-message receive stops at the end of the announced message: bytes
// behind it are neither waited for nor taken, and the next receive gets them.
TEST_P(BoundTest, OneMessageLeavesWhatFollows) {
  Connected s(GetParam());
  s.port.recv_one = 1;
  Bytes a = make_msg(100, 1, 1), b = make_msg(200, 2, 2);
  Bytes w = a;
  w.insert(w.end(), b.begin(), b.begin() + 64);  // b's header alone, then a stall
  commtest::send_all(s.peer, w.data(), w.size());
  udbyte room[32768];
  udbyte *buf = room;
  udint4 len = 0;
  auto t0 = Clock::now();
  ASSERT_EQ(recv_msg(&s.port, nullptr, &buf, &len), 1);
  EXPECT_LT(Clock::now() - t0, milliseconds(500));
  EXPECT_EQ(Bytes(buf, buf + len), a);
  commtest::send_all(s.peer, b.data() + 64, b.size() - 64);
  ASSERT_EQ(recv_msg(&s.port, nullptr, &buf, &len), 1);
  EXPECT_EQ(Bytes(buf, buf + len), b);
}

// A send whose peer stops reading: under a bound it ends at the deadline
// with 110 (the framing's -6007, the exchange's -70019) whatever the
// socket's own send time-out; without one a TCP socket's time-out ends it
// as before (a Unix socket has no time-out setter). A peer that reads
// slowly but keeps up gets the whole message.
TEST_P(BoundTest, SendsEndAtTheDeadline) {
  struct C {
    const char *name;
    udint4 bound_ms, own_ms;  // 0 none
    bool reads, tcp_only;
    milliseconds at_least, below;
  };
  const C cases[] = {
      {"bound, no socket time-out", 300, 0, false, false, milliseconds(290), milliseconds(1000)},
      {"bound, longer socket time-out", 300, 5000, false, false, milliseconds(290),
       milliseconds(1000)},
      {"no bound, socket time-out", 0, 200, false, true, milliseconds(190), milliseconds(2000)},
      {"bound, a slow reader", 10000, 0, true, false, milliseconds(0), milliseconds(9000)},
  };
  // Larger than what the socket buffers of both ends can hold.
  Bytes m = make_msg(32u << 20, 5, 1);
  for (const C &c : cases) {
    if (c.tcp_only && GetParam() == Family::Unix) continue;
    SCOPED_TRACE(c.name);
    Connected s(GetParam());
    s.port.vio.settimeout(&s.port.vio, 1, c.own_ms);
    size_t got = 0;
    std::thread reader;
    if (c.reads)
      reader = std::thread([&] {
        std::vector<unsigned char> b(1 << 20);
        while (got < m.size()) {
          usleep(2000);
          ssize_t n = ::read(s.peer, b.data(), b.size());
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
      });
    const udint8 sent_before = s.port.sent_count;
    auto t0 = Clock::now();
    if (c.bound_ms != 0) s.port.recv_deadline_us = kx_get_usec_tick_count() + c.bound_ms * 1000ull;
    const sdint4 rc = comm_msg_send(nullptr, &s.port, m.data(), static_cast<udint4>(m.size()));
    auto took = Clock::now() - t0;
    s.port.recv_deadline_us = 0;
    if (reader.joinable()) reader.join();
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    if (c.reads) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, m.size());
      EXPECT_EQ(s.port.sent_count, sent_before + 1);
    } else {
      EXPECT_EQ(rc, COMM_MSG_ERR_TRANS);
      EXPECT_EQ(s.port.err_code, static_cast<udint4>(ETIMEDOUT));
      EXPECT_EQ(s.port.sent_count, sent_before + 100);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, BoundTest, testing::Values(Family::V4, Family::Unix),
                         [](const auto &i) { return std::string(commtest::family_name(i.param)); });

// A Unix listener whose queue is full is waited for only the connect
// time-out, as a TCP one.
TEST(BoundConnectTest, UnixListenerWithAFullQueue) {
  zqltestsrv::listener ls;
  ASSERT_TRUE(ls.open(zqltestsrv::listen_on::unix_socket, 0, 0));
  // Fill the queue: nobody accepts.
  std::vector<std::unique_ptr<comm_port>> filled;
  for (int i = 0; i < 4; i++) {
    auto p = std::make_unique<comm_port>();
    comm_port_init_low(p.get(), VIO_TYPE_UNIX);
    p->connect_timeout = 100;
    if (comm_server_connect_port_inner(nullptr, p.get(), ls.host().c_str(), 0, nullptr) != 1) {
      comm_port_deinit(nullptr, p.get());
      break;
    }
    filled.push_back(std::move(p));
  }
  comm_port p;
  comm_port_init_low(&p, VIO_TYPE_UNIX);
  p.connect_timeout = 300;
  auto t0 = Clock::now();
  EXPECT_EQ(comm_server_connect_port_inner(nullptr, &p, ls.host().c_str(), 0, nullptr), 0);
  auto took = Clock::now() - t0;
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(1000));
  comm_port_deinit(nullptr, &p);
  for (auto &f : filled) {
    comm_server_disconnect_port(f.get());
    comm_port_deinit(nullptr, f.get());
  }
}

}  // namespace
