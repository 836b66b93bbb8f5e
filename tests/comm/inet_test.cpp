/*
 * Drives connects, socket options, polling and closing through comm_port, mostly against live
 * local listeners, and checks both what the port records and what the kernel reports for the
 * descriptor. Port owns a comm_port for one test and tears it down at scope end, while Listener
 * plays the peer in its own thread. The refused and failed connects are judged by err_code, by the
 * error text or log line, and by vio.sd being back at 0. Some tests that need no connection put a
 * bare socket into the port with kx_vio_setsocket.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "comm_fixture.h"

namespace {

using commtest::Family;
using commtest::Listener;

// The destructor disconnects before the deinit, so a test that closes the descriptor itself, or
// stores a false one, must first set the port's socket back to 0.
struct Port {
  std::unique_ptr<comm_port> p{new comm_port};
  explicit Port(udint4 type = VIO_TYPE_TCP) { comm_port_init_low(p.get(), type); }
  ~Port() {
    comm_server_disconnect_port(p.get());
    comm_port_deinit(nullptr, p.get());
  }
  comm_port *operator->() { return p.get(); }
  comm_port *get() { return p.get(); }
  int fd() { return static_cast<int>(p->vio.sd); }
};

// v starts at -1, so a failed getsockopt does not pass for a real 0 or 1.
int int_opt(int fd, int level, int name) {
  int v = -1;
  socklen_t l = sizeof v;
  getsockopt(fd, level, name, &v, &l);
  return v;
}

timeval tv_opt(int fd, int name) {
  timeval tv{};
  socklen_t l = sizeof tv;
  getsockopt(fd, SOL_SOCKET, name, &tv, &l);
  return tv;
}

class ConnectTest : public testing::TestWithParam<Family> {};

TEST_P(ConnectTest, ConnectsAndCarriesBytes) {
  Listener l(GetParam());
  ASSERT_TRUE(l.ok());
  l.serve([](int c) {
    char b[5];
    if (commtest::recv_all(c, b, 5)) commtest::send_all(c, b, 5);
  });
  Port p;
  ASSERT_TRUE(l.connect(p.get()));
  EXPECT_GT(p->vio.sd, 2);
  EXPECT_EQ(p->vio.send(&p->vio, "hello", 5), 5);
  // The receive fills five bytes and the sixth stays 0 as the NUL for EXPECT_STREQ.
  char b[6] = {};
  EXPECT_EQ(data_recv_inet(p.get(), b, 5), 1);
  EXPECT_STREQ(b, "hello");
  if (GetParam() != Family::Unix) {
    EXPECT_EQ(p->peer_port, l.port());
    EXPECT_EQ(std::string(p->host), l.host());
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ConnectTest,
                         testing::Values(Family::V4, Family::V6, Family::Unix),
                         [](const auto &i) { return std::string(commtest::family_name(i.param)); });

TEST(InetTest, EmptyHostAndPortZeroGoTo127001Port5236) {
  // The test must hold the default port itself, so it is skipped when another process has it.
  Listener l(Family::V4, 5236);
  if (!l.ok()) GTEST_SKIP() << "port 5236 on 127.0.0.1 is taken on this machine";
  l.serve([](int) {});
  Port p;
  ASSERT_EQ(comm_server_connect_port(nullptr, p.get(), "", 0), 1);
  EXPECT_EQ(p->peer_port, 5236);
  EXPECT_STREQ(p->host, "127.0.0.1");
  Port q;
  // The first thread must be joined before serve() starts another. The second connect passes a
  // null host, which has to act like the empty one.
  l.join();
  l.serve([](int) {});
  ASSERT_EQ(comm_server_connect_port(nullptr, q.get(), nullptr, 0), 1);
}

TEST(InetTest, SocketOptionsAfterConnect) {
  Listener l(Family::V4);
  ASSERT_TRUE(l.ok());
  l.serve([](int) {});
  Port p;
  // Has to be set before the connect, which applies it: 7 seconds become the 7000 ms read back as
  // TCP_USER_TIMEOUT.
  p->ack_timeout = 7;
  ASSERT_EQ(comm_server_connect_port(nullptr, p.get(), "127.0.0.1", l.port()), 1);
  int fd = p.fd();
  timeval snd = tv_opt(fd, SO_SNDTIMEO);
  EXPECT_EQ(snd.tv_sec, 5);  // the connect time-out stays as the send time-out
  EXPECT_EQ(snd.tv_usec, 0);
  EXPECT_EQ(p->vio.send_timeout, 5000u);
  EXPECT_EQ(int_opt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
  EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 7000);
  EXPECT_EQ(int_opt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  linger lg{};
  socklen_t ll = sizeof lg;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &ll);
  // Linger on with time 0 makes a close drop unsent data and reset the connection; reset_linger
  // turns that off.
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
  EXPECT_EQ(p->vio.reset_linger(&p->vio), 0);
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &ll);
  EXPECT_EQ(lg.l_onoff, 0);
  EXPECT_EQ(p->vio.setkeepalive(&p->vio, 0), 0);
  EXPECT_EQ(int_opt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(InetTest, SetTimeoutSplitsMilliseconds) {
  struct C {
    udint4 ms;
    long sec, usec;
  };
  const C cases[] = {{0, 0, 0}, {500, 0, 500000}, {1000, 1, 0}, {1500, 1, 500000}, {5000, 5, 0}};
  Port p;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  kx_vio_setsocket(&p->vio, fd);
  for (const C &c : cases) {
    // 0 selects the receive time-out, 1 the send one. 1500 ms must come back as 1 s and 500000 us,
    // while the port records plain milliseconds.
    for (int which : {0, 1}) {
      ASSERT_EQ(p->vio.settimeout(&p->vio, which, c.ms), 0);
      timeval tv = tv_opt(fd, which == 0 ? SO_RCVTIMEO : SO_SNDTIMEO);
      EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
      EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
      EXPECT_EQ(which == 0 ? p->vio.recv_timeout : p->vio.send_timeout, c.ms);
    }
  }
  // A failure records nothing.
  Port bad;
  kx_vio_setsocket(&bad->vio, 1000000);
  EXPECT_NE(bad->vio.settimeout(&bad->vio, 0, 300), 0);
  EXPECT_EQ(bad->vio.recv_timeout, 0u);
  // Takes the false descriptor out before bad's destructor disconnects the port.
  kx_vio_setsocket(&bad->vio, 0);
  // The IPC port never takes one.
  Port ipc(VIO_TYPE_IPC);
  EXPECT_EQ(viosocket_settimeout(&ipc->vio, 0, 300), 0);
  EXPECT_EQ(ipc->vio.recv_timeout, 0u);
}

TEST(InetTest, RefusedConnectLeavesPortClosedWith2003) {
  const udint2 port_no = testsupport::closed_port();
  // The secured types fail at the same TCP connect, so all three give the same code and text;
  // errno 111 is ECONNREFUSED on Linux.
  for (udint4 type : {VIO_TYPE_TCP, VIO_TYPE_SSL, VIO_TYPE_TLCP}) {
    Port p(type);
    // Only its address is used, as a non-null context that the failure has to clear.
    int marker;
    p->ssl_ctx = &marker;  // contexts are cleared on every failure
    commtest::LogCapture log;
    EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), "127.0.0.1", port_no), 0);
    EXPECT_EQ(p->err_code, 2003u);
    EXPECT_EQ(std::string(p->err_text), "Can't connect to KX server on '127.0.0.1' port(" +
                                            std::to_string(port_no) + ") errno(111)");
    EXPECT_EQ(p->vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
    EXPECT_EQ(p->vio.sd, 0);
    EXPECT_EQ(p->ssl_ctx, nullptr);
    EXPECT_TRUE(log.has(p->err_text));
  }
}

TEST(InetTest, UnresolvableHostEndsTheConnect) {
  Port p;
  // A DNS label may have 63 characters at most, so this name cannot resolve.
  std::string long_host(200, 'a');
  EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), long_host.c_str(), 1), 0);
  EXPECT_EQ(p->err_code, 2005u);
  EXPECT_EQ(p->vio.sd, 0);
}

TEST(InetTest, AddressLookupFailureEndsTheConnectWithItsLine) {
  Port p;
  commtest::LogCapture log;
  // Port 0 is passed, yet the expected line names 5236: the default is filled in before the
  // lookup.
  EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), "fe80::2%nosuchif0", 0), 0);
  EXPECT_EQ(p->err_code, 2005u);
  EXPECT_TRUE(
      log.has("comm_inet_server_connect_port cannot get the address information, "
              "servername is fe80::2%nosuchif0, port is 5236."));
  EXPECT_EQ(p->vio.sd, 0);
  // An unknown zone name ends the walk through the zone list at once.
  zid_adapt *zones = comm_zid_adapt_create(nullptr, 0, "nosuchif0,lo");
  Port q;
  // The zone name is appended to the address for the attempt. host still shows the first zone
  // afterwards, so the walk did not go on to lo.
  EXPECT_EQ(comm_server_connect_port_inner(nullptr, q.get(), "fe80::2", 1, zones), 0);
  EXPECT_EQ(q->err_code, 2005u);
  EXPECT_STREQ(q->host, "fe80::2%nosuchif0");
  EXPECT_EQ(zones->cache_count, 0u);
  comm_zid_adapt_free(nullptr, zones);
}

TEST(InetTest, UnixPathTooLongIsRefusedNotCut) {
  testsupport::TempDir tmp("zql_unix");
  std::string dir = tmp.path;
  // Comes to 121 characters whatever the directory's length, over the 107 that sun_path holds
  // besides its NUL.
  std::string path = dir + "/" + std::string(120 - dir.size(), 'p');
  // A listener at the path cut to 107 characters would catch a cut address.
  std::string cut = path.substr(0, 107);
  int ls = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, cut.c_str(), cut.size() + 1);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ls, 1), 0);
  Port p(VIO_TYPE_UNIX);
  EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), path.c_str(), 0), 0);
  EXPECT_EQ(p->err_code, 2003u);
  // The text quotes only the first 100 characters of the path; 36 is ENAMETOOLONG on Linux.
  EXPECT_EQ(std::string(p->err_text),
            "Can't connect to local KX server through socket '" + path.substr(0, 100) + "' (36)");
  EXPECT_EQ(p->vio.sd, 0);
  // A waiting connection would make the listener readable, so a time-out (0) shows that none was
  // made. The connect through q below proves that the listener works.
  pollfd pf{ls, POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 50), 0) << "the cut path was connected";
  // The 107-character path itself fits (with the NUL, 108 bytes).
  Port q(VIO_TYPE_UNIX);
  EXPECT_EQ(comm_server_connect_port(nullptr, q.get(), cut.c_str(), 0), 1);
  ::close(ls);
}

TEST(InetTest, UnixConnectWithoutListener) {
  Port p(VIO_TYPE_UNIX);
  EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), "/tmp/zql_no_such_dir/x.sock", 0), 0);
  EXPECT_EQ(p->err_code, 2003u);
  EXPECT_STREQ(p->err_text,
               "Can't connect to local KX server through socket '/tmp/zql_no_such_dir/x.sock' (2)");
}

TEST(InetTest, PollResults) {
  Listener l(Family::V4);
  ASSERT_TRUE(l.ok());
  int peer = -1;
  // serve() closes its descriptor when the lambda returns, so the dup keeps the connection open.
  // The join below makes sure peer is set before it is used.
  l.serve([&](int c) { peer = ::dup(c); });
  Port p;
  ASSERT_TRUE(l.connect(p.get()));
  l.join();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(viosocket_poll(&p->vio, 0, 150), COMM_POLL_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
  ::close(peer);
  EXPECT_EQ(viosocket_poll(&p->vio, 1, 0), 0);  // end of stream reads as readable
  Port none;
  EXPECT_EQ(viosocket_poll(&none->vio, 0, 1), COMM_EC_NET_FAIL);
}

TEST(InetTest, CloseLowOnClosedPortClosesNothing) {
  Port p(VIO_TYPE_CLOSED);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  kx_vio_setsocket(&p->vio, fd);
  EXPECT_EQ(viosocket_close_low(&p->vio, 1), 0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(p->vio.sd, fd);
  ::close(fd);
  // The test closed fd itself, so p's destructor must not find its number in the port.
  p->vio.sd = 0;
  Port q;
  int fd2 = ::socket(AF_INET, SOCK_STREAM, 0);
  // Unlike p, this port is not marked closed, so the close must release the descriptor and change
  // the type.
  kx_vio_setsocket(&q->vio, fd2);
  EXPECT_EQ(viosocket_close(&q->vio), 0);
  EXPECT_EQ(fcntl(fd2, F_GETFD), -1);
  EXPECT_EQ(q->vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
}

TEST(InetTest, OperationsOnAPortWithoutSocket) {
  Port p;
  char b[4];
  udint2 port_no;
  EXPECT_EQ(viosocket_recv(&p->vio, b, 4), -1);
  EXPECT_EQ(viosocket_peek(&p->vio, b, 4), -1);
  EXPECT_EQ(viosocket_send(&p->vio, b, 4), -1);
  EXPECT_EQ(viosocket_setnodelay(&p->vio), -1);
  EXPECT_EQ(viosocket_setkeepalive(&p->vio, 1), -1);
  EXPECT_EQ(viosocket_set_tcp_ack_timeout(&p->vio, 1), -1);
  // Failure is 1 here, not -1 as in the calls above.
  EXPECT_EQ(viosocket_peer_addr(&p->vio, b, &port_no, 0), 1);
}

TEST(InetTest, HostAddressHelpers) {
  EXPECT_EQ(comm_get_host_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(comm_get_host_addr("localhost"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(comm_get_host_addr(nullptr), INADDR_NONE);
  char t[16];
  kx_vio_inet_ntoa(htonl(0x0A010203), t);
  EXPECT_STREQ(t, "10.1.2.3");
}

TEST(InetTest, PortNeverTakesStandardDescriptors) {
  // The threadsafe style starts the test program again for the child, which runs this test from
  // the top and so has a listener of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Listener l(Family::V4);
  ASSERT_TRUE(l.ok());
  udint2 port_no = l.port();
  // The kernel gives out the lowest free descriptor, so closing 0 makes the next socket land
  // there. Exit codes tell the failures apart: 3 for no connection, 4 for a standard descriptor
  // kept, 5 for descriptor 0 left open.
  EXPECT_EXIT(
      {
        ::close(0);
        comm_port p;
        comm_port_init(&p);
        // The kernel completes the connect from the listen queue; the accept
        // comes after the checks so that it cannot take descriptor 0 first.
        if (comm_server_connect_port(nullptr, &p, "127.0.0.1", port_no) != 1) _exit(3);
        if (p.vio.sd <= 2) _exit(4);
        if (fcntl(0, F_GETFD) != -1) _exit(5);  // the kept-aside descriptor is closed
        l.serve([](int) {});
        l.join();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
