/*
 * Checks a comm_port apart from message framing: its defaults, the functions chosen for each
 * transport type, connecting and disconnecting, error texts, the local-peer flag, detection of a
 * closed peer and the release of its buffers. A port gets its socket either from a real connect or
 * by hand through kx_vio_setsocket, and then its fields and return codes are compared. Return
 * conventions differ: connect and disconnect answer 1 for success, while creating a handle and
 * setting the local flag answer 0. Hooks and the encrypt id are process-wide, so the test that
 * sets them clears them before it ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "comm_fixture.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"

namespace {

using commtest::Family;
using commtest::Listener;

// Takes a plain number so that tests can also pass types that no transport has, such as 9.
std::unique_ptr<comm_port> new_port(udint4 type = VIO_TYPE_TCP) {
  std::unique_ptr<comm_port> p(new comm_port);
  comm_port_init_low(p.get(), type);
  return p;
}

// F_GETFD fails on a closed descriptor and changes nothing on an open one.
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(PortTest, NewPortDefaults) {
  auto p = new_port();
  EXPECT_EQ(p->tag, 'P');
  EXPECT_EQ(p->connect_timeout, 5000u);
  EXPECT_EQ(p->cpr_algo, 255);
  EXPECT_EQ(p->cipher_id, -1);
  EXPECT_EQ(p->hash_id, -1);
  EXPECT_EQ(p->crc_mode, 0);
  EXPECT_EQ(comm_port_get_crc_flag(p.get()), 0);
  EXPECT_EQ(p->ecs_log_all, 1u);
  // A descriptor of 0 stands for no socket in a port; the connect and close tests below rely on
  // the same value.
  EXPECT_EQ(p->vio.sd, 0);
  auto a = std::unique_ptr<comm_port>(new comm_port);
  comm_port_init_with_ack_timeout(a.get(), 7);
  EXPECT_EQ(a->ack_timeout, 7u);
  // Initialising the same port again must overwrite what the earlier call left: the 7 goes back to
  // 0.
  comm_port_init2(a.get(), VIO_TYPE_IPC, 1);
  EXPECT_EQ(a->stat_on, 1u);
  EXPECT_EQ(a->ack_timeout, 0u);
  EXPECT_EQ(a->ipc.side, 'C');
}

// Which operations each transport type gets; types without their module
// fail their I/O instead of touching a socket as if it were theirs.
TEST(PortTest, OperationTablePerType) {
  struct C {
    udint4 type;
    vio_recv_fn recv;
    vio_send_fn send;
    vio_peer_addr_fn peer;
    vio_settimeout_fn settimeout;
    vio_linger_fn linger;
  };
  // The rows differ in few places: Unix has its own peer address and time-out functions, UDP its
  // own linger function, and SSL, TLCP and RDMA get receive and send functions that fail while the
  // remaining three stay those of a socket.
  const C cases[] = {
      {VIO_TYPE_TCP, viosocket_recv, viosocket_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
      {VIO_TYPE_CLOSED, viosocket_recv, viosocket_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
      {VIO_TYPE_IPC, viosocket_recv, viosocket_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
      {VIO_TYPE_UNIX, viosocket_recv, viosocket_send, viounixsocket_peer_addr,
       viounixsocket_settimeout, viosocket_reset_linger},
      {VIO_TYPE_UDP, viosocket_recv, viosocket_send, viosocket_peer_addr, viosocket_settimeout,
       vioudp_reset_linger_absent},
      {VIO_TYPE_SSL, vio_absent_recv, vio_absent_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
      {VIO_TYPE_TLCP, vio_absent_recv, vio_absent_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
      {VIO_TYPE_RDMA, vio_absent_recv, vio_absent_send, viosocket_peer_addr, viosocket_settimeout,
       viosocket_reset_linger},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.type);
    auto p = new_port(c.type);
    EXPECT_EQ(p->vio.recv, c.recv);
    EXPECT_EQ(p->vio.send, c.send);
    EXPECT_EQ(p->vio.peer_addr, c.peer);
    EXPECT_EQ(p->vio.settimeout, c.settimeout);
    EXPECT_EQ(p->vio.reset_linger, c.linger);
  }
}

TEST(PortTest, UnixPortHasNoPeerAddress) {
  auto p = new_port(VIO_TYPE_UNIX);
  char host[VIO_PEER_HOST_SIZE];
  udint2 port = 0;
  // The port has no socket attached here; the Unix variant answers 1 all the same.
  EXPECT_EQ(p->vio.peer_addr(&p->vio, host, &port, 0), 1);
}

TEST(PortTest, DisconnectOfIpcOrClosedPortDoesNotClose) {
  for (udint4 type : {2u, 3u, 9u}) {
    auto p = new_port(type);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The socket is attached by hand because no connect is involved for these types.
    kx_vio_setsocket(&p->vio, fd);
    // Disconnect reports success yet leaves the descriptor open and still stored in the port, so
    // the test has to close it itself.
    EXPECT_EQ(comm_server_disconnect_port(p.get()), 1);
    EXPECT_TRUE(fd_open(fd)) << type;
    EXPECT_EQ(p->vio.sd, fd);
    ::close(fd);
  }
}

TEST(PortTest, ConnectOfClosedOrUnknownTypeFailsWithoutNetwork) {
  // Failure must come with sd still 0, meaning that no socket was left in the port. A null port is
  // refused in the same way.
  for (udint4 type : {3u, 8u}) {
    auto p = new_port(type);
    EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), "127.0.0.1", 1), 0);
    EXPECT_EQ(p->vio.sd, 0);
  }
  EXPECT_EQ(comm_server_connect_port(nullptr, nullptr, "127.0.0.1", 1), 0);
}

TEST(PortTest, TransportsWithoutTheirModuleFailTheirConnect) {
  // These types fail already at connect, with the generic error 2000. SSL is checked below at its
  // receive and send instead, which return -1.
  for (udint4 type : {VIO_TYPE_IPC, VIO_TYPE_UDP, VIO_TYPE_RDMA}) {
    auto p = new_port(type);
    EXPECT_EQ(comm_server_connect_port(nullptr, p.get(), "127.0.0.1", 1), 0);
    EXPECT_EQ(p->err_code, 2000u);
    EXPECT_STREQ(p->err_text, "Unknown Client error");
  }
  auto p = new_port(VIO_TYPE_SSL);
  char b[4];
  EXPECT_EQ(p->vio.recv(&p->vio, b, 4), -1);
  EXPECT_EQ(p->vio.send(&p->vio, b, 4), -1);
}

TEST(PortTest, ClientErrorTexts) {
  struct C {
    udint4 code;
    const char *text;
  };
  // The rows include codes on the edges of the known ranges: 2013 and 2023 have texts, while 2014,
  // 2024 and 1999 fall back to the unknown error. The templates keep their printf conversions, as
  // nothing is formatted yet.
  const C cases[] = {{2000, "Unknown Client error"},
                     {2002, "Can't connect to local KX server through socket '%-.100s' (%d)"},
                     {2003, "Can't connect to KX server on '%-.100s' port(%d) errno(%d)"},
                     {2008, "KX client ran out of memory"},
                     {2013, "SSL connection error"},
                     {2014, "Unknown Client error"},
                     {2019, "CR_RDMA_CREATE_EVENT_CHNL_ERROR"},
                     {2023, "CR_RDMA_WC_FAILED"},
                     {2024, "Unknown Client error"},
                     {1999, "Unknown Client error"}};
  for (const C &c : cases) EXPECT_STREQ(kx_client_error_text(c.code), c.text) << c.code;
  auto p = new_port();
  std::string host(300, 'h');
  // The %-.100s in the template cuts the 300 character host to 100, so the port and errno after it
  // still fit into the message.
  comm_port_set_client_err(p.get(), 2003, host.c_str(), 5236, 111);
  EXPECT_EQ(p->err_code, 2003u);
  EXPECT_EQ(std::string(p->err_text),
            "Can't connect to KX server on '" + std::string(100, 'h') + "' port(5236) errno(111)");
}

TEST(PortTest, LocalFlagForMappedLoopbackPeer) {
  // A dual-stack socket bound to the mapped loopback address: the accepted
  // peer shows as ::ffff:127.0.0.1.
  int ls = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  // An IPv6 socket restricted to IPv6 cannot bind a mapped IPv4 address, so the option has to be
  // off before bind.
  setsockopt(ls, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &sa.sin6_addr);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ls, 1), 0);
  socklen_t sl = sizeof sa;
  // The bind asked for port 0, so the kernel chose one; it is read back here in network byte
  // order.
  getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &sl);
  auto client = new_port();
  ASSERT_EQ(
      comm_server_connect_port(nullptr, client.get(), "::ffff:127.0.0.1", ntohs(sa.sin6_port)), 1);
  // The connect above could return before this accept because the kernel completes the handshake
  // for a listening socket by itself.
  int c = ::accept(ls, nullptr, nullptr);
  auto server = new_port();
  kx_vio_setsocket(&server->vio, c);
  // The 0 means that the peer address was determined, not that the peer is remote; the answer
  // itself comes from comm_port_get_local_flag.
  EXPECT_EQ(comm_port_set_local_flag(server.get()), 0);
  EXPECT_STREQ(server->vio.peer_host, "::ffff:127.0.0.1");
  EXPECT_EQ(comm_port_get_local_flag(server.get()), 1u);
  // The client side sees its peer as the listener's address.
  EXPECT_EQ(comm_port_set_local_flag(client.get()), 0);
  EXPECT_EQ(comm_port_get_local_flag(client.get()), 1u);
  comm_server_disconnect_port(client.get());
  comm_server_disconnect_port(server.get());
  ::close(ls);
  auto none = new_port();
  EXPECT_EQ(comm_port_set_local_flag(none.get()), 1);  // no socket
}

TEST(PortTest, CheckPortClosed) {
  Listener l(Family::V4);
  ASSERT_TRUE(l.ok());
  int peer_fd = -1;
  // The duplicate keeps the connection open beyond the callback, so the test decides when the peer
  // closes.
  l.serve([&](int c) { peer_fd = ::dup(c); });
  auto p = new_port();
  ASSERT_TRUE(l.connect(p.get()));
  l.join();
  EXPECT_EQ(comm_check_port_closed(p.get()), 0);  // idle
  commtest::send_all(peer_fd, "x", 1);
  usleep(20000);
  EXPECT_EQ(comm_check_port_closed(p.get()), 0);  // readable
  ::close(peer_fd);
  // Gives the end of the stream time to arrive before the port is looked at.
  usleep(20000);
  udbyte b[1];
  // Unread data comes before the end of a stream, so the port would still count as readable with
  // the byte in place.
  p->vio.recv(&p->vio, b, 1);  // drain the byte; the stream has ended now
  // Finding the peer gone also changes the port: its type becomes closed and its descriptor 0. The
  // repeated call below must answer 1 from that state, without a socket to ask.
  EXPECT_EQ(comm_check_port_closed(p.get()), 1);
  EXPECT_EQ(p->vio.type, VIO_TYPE_CLOSED);
  EXPECT_EQ(p->vio.sd, 0);
  EXPECT_EQ(comm_check_port_closed(p.get()), 1);
}

TEST(PortTest, PeekByType) {
  udbyte b[8];
  udint4 n = 5;
  auto closed = new_port(VIO_TYPE_CLOSED);
  // A closed port gives the network failure code, which callers can tell from the plain -1 of
  // types that cannot peek.
  EXPECT_EQ(comm_msg_peek(closed.get(), &n, b, 8, 0), COMM_EC_NET_FAIL);
  auto ipc = new_port(VIO_TYPE_IPC);
  EXPECT_EQ(comm_msg_peek(ipc.get(), &n, b, 8, 0), -1);
  auto unknown = new_port(9);
  EXPECT_EQ(comm_msg_peek(unknown.get(), &n, b, 8, 0), -1);
}

TEST(PortTest, HandleCreateAndDestroy) {
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "comm test", 65536, KX_FLINE);
  ASSERT_NE(mo, nullptr);
  comm_hdl *h = nullptr;
  ASSERT_EQ(comm_hdl_create(nullptr, mo, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->port->tag, 'P');
  EXPECT_EQ(h->port->vio.type, static_cast<udint4>(VIO_TYPE_TCP));
  EXPECT_EQ(comm_hdl_destory(nullptr, mo, h), 0);
  rt_memobj empty;
  rt_memobj_init(&empty, RT_MEMOBJ_POOL, nullptr);
  // Without an allocation function the object cannot supply memory, which forces the failure path.
  empty.alloc = nullptr;
  EXPECT_EQ(comm_hdl_create(nullptr, &empty, &h), COMM_EC_NO_MEMORY);
  // Before the failed call h still held the address of the destroyed handle, so null here shows
  // that the call clears its output.
  EXPECT_EQ(h, nullptr);
  rt_memobj_destroy(nullptr, mo);
}

TEST(PortTest, HooksAndEncryptId) {
  int a, b;
  // The nine arguments fill slots 1 to 9 in order: the first is read back from slot 1 and the last
  // from slot 9, and slot 10 does not exist.
  comm_dll_hook_init(&a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &b);
  EXPECT_EQ(comm_get_hook(1), &a);
  EXPECT_EQ(comm_get_hook(9), &b);
  EXPECT_EQ(comm_get_hook(10), nullptr);
  // The hooks point to local variables, so they must be cleared before this function returns.
  comm_dll_hook_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
  comm_set_global_comm_encrypt_id(77);
  EXPECT_EQ(comm_get_global_comm_encrypt_id(), 77);
  comm_set_global_comm_encrypt_id(0);
}

}  // namespace

namespace {

TEST(PortTest, DeinitReleasesWorkBuffers) {
  auto p = new_port();
  udbyte initial[16];
  // This array lives on the stack and must survive the release: deinit frees the separate recv_buf
  // block and points recv_buf back here.
  p->recv_buf_init = initial;
  p->recv_buf = static_cast<udbyte *>(mem_malloc_ex(nullptr, 100, KX_FLINE));
  p->cpr_buf = static_cast<udbyte *>(mem_malloc_ex(nullptr, 100, KX_FLINE));
  p->cpr_buf_cap = 100;
  p->crypt_buf = static_cast<udbyte *>(mem_malloc_ex(nullptr, 100, KX_FLINE));
  p->crypt_buf_cap = 100;
  int ctx;
  // Another stack address, so deinit may clear this pointer but must not free what it points to.
  p->ssl_ctx = &ctx;
  comm_port_deinit(nullptr, p.get());
  EXPECT_EQ(p->recv_buf, initial);
  EXPECT_EQ(p->cpr_buf, nullptr);
  EXPECT_EQ(p->cpr_buf_cap, 0u);
  EXPECT_EQ(p->crypt_buf, nullptr);
  EXPECT_EQ(p->crypt_buf_cap, 0u);
  EXPECT_EQ(p->ssl_ctx, nullptr);
  comm_port_init(p.get());  // a released port may be initialised again
  EXPECT_EQ(p->tag, 'P');
}

TEST(PortTest, EinprogressOutcomeLines) {
  struct C {
    sdint4 result;
    const char *line;
  };
  // The handle and flags are filled in at run time, and n_retry[3] matches the count passed to the
  // call. A result of 1 must log nothing, marked by a null line.
  const C cases[] = {
      {-1, "kx_connect_async connection fail because EINPROGRESS. hndl[%d] flag[%d] n_retry[3]."},
      {0, "kx_connect_async connection success with EINPROGRESS. hndl[%d] flag[%d] n_retry[3]."},
      {1, nullptr}};
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int flags = fcntl(fd, F_GETFL);
  for (const C &c : cases) {
    auto p = new_port();
    kx_vio_setsocket(&p->vio, fd);
    // A new capture for each row, so lines logged for an earlier result cannot satisfy this one.
    commtest::LogCapture log;
    kx_conn_process_einprogss(&p->vio, c.result, 3);
    if (c.line == nullptr) {
      EXPECT_TRUE(log.lines.empty());
      continue;
    }
    char want[200];
    snprintf(want, sizeof want, c.line, fd, flags);
    EXPECT_TRUE(log.has(want)) << want;
  }
  ::close(fd);
}

}  // namespace
