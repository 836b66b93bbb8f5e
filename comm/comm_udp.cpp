/*
 * Opens IPv4 or IPv6 datagram sockets and moves datagrams through them, with all state kept in the
 * caller's udp_port. Set-up wipes the port, opens the socket and stores an address; a send port
 * stores its destination, which each send reads back, since the socket is not connected. Receive
 * sockets get a one-second timeout, so a quiet line gives -1 rather than an endless wait. IPv4
 * groups are joined in the wildcard receive set-up and left on destroy. Destroy a port before
 * setting it up again, because set-up overwrites the descriptor without closing it.
 */
#include "comm/comm_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "err/elog.h"

// The record is copied byte for byte into udp_port.mreq, which has 8 bytes.
static_assert(sizeof(ip_mreq) == 8, "the membership record is 8 bytes");
static_assert(sizeof(sockaddr_storage) == 128, "the address slot is 128 bytes");

namespace {

// Reads errno as it stands at the call, so a caller that prints something else first has to put
// errno back.
void print_err(const char *prefix) {
  aq_fprintf_inner(stderr, "%s: %s\n", prefix, strerror(errno));
}

// AI_NUMERICHOST accepts address literals alone, so no name server is asked. The family is left
// open and the literal decides between IPv4 and IPv6. A null host is refused here, because
// getaddrinfo would take it as the loopback address. The caller frees the result.
addrinfo *numeric_lookup(const char *host, udint2 port_no, int *rc_out) {
  char port_text[8];
  snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(port_no));
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo *res = nullptr;
  *rc_out = host == nullptr ? EAI_NONAME : getaddrinfo(host, port_text, &hints, &res);
  return *rc_out == 0 ? res : nullptr;
}

void set_recv_timeout(int fd) {
  timeval tv{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    aq_fprintf_inner(stderr, "warning: Couldn't set socket option for set timeout.\n");
}

// The TTL limits how many routers a multicast datagram may cross; it has no effect on unicast.
bool set_ttl(int fd, udbyte ttl) {
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0) return true;
  aq_fprintf_inner(stderr, "Set MULTICAST TTL failed!\n");
  print_err("Set MULTICAST TTL failed!");
  return false;
}

void close_fd(udp_port *port) {
  if (port->sd >= 0) {
    shutdown(static_cast<int>(port->sd), SHUT_RDWR);
    close(static_cast<int>(port->sd));
  }
  // Marks the port closed, so a second destroy does nothing and cannot close a descriptor number
  // that was reused meanwhile.
  port->sd = -1;
}

}  // namespace

extern "C" {

sdint4 comm_udp_send_port_init(udp_port *port, const char *host, udint2 port_no, udint2 multicast,
                               udbyte ttl) {
  if (port == nullptr) return 1;
  memset(port, 0, sizeof *port);
  // The memset left 0 here, which is a valid descriptor; -1 keeps a failed set-up from closing
  // standard input on destroy.
  port->sd = -1;
  int rc = 0;
  addrinfo *res = numeric_lookup(host, port_no, &rc);
  if (res == nullptr) {
    aq_fprintf_inner(stderr, "Can not get the remote address information\n");
    return 1;
  }
  int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP send socket create error:%d\n", errno);
    freeaddrinfo(res);
    return 1;
  }
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The option belongs to the IPv4 level, so an IPv6 destination skips it.
  if (res->ai_family == AF_INET && multicast == 1 && !set_ttl(fd, ttl)) {
    close(fd);
    freeaddrinfo(res);
    return 1;
  }
  memcpy(port->addr, res->ai_addr, res->ai_addrlen <= sizeof port->addr ? res->ai_addrlen : 0);
  freeaddrinfo(res);
  port->sd = fd;
  port->multicast = multicast;
  return 0;
}

sdint4 comm_udp_recv_port_init_not_null(udp_port *port, const char *host, udint2 port_no) {
  if (port == nullptr) return 1;
  memset(port, 0, sizeof *port);
  port->sd = -1;
  int rc = 0;
  addrinfo *res = numeric_lookup(host, port_no, &rc);
  if (res == nullptr) {
    aq_fprintf_inner(stderr, "Can not get the local address information: %d\n", rc);
    return 1;
  }
  int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP recv socket create error:%d\n", errno);
    freeaddrinfo(res);
    return 1;
  }
  set_recv_timeout(fd);
  if (bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    aq_fprintf_inner(stderr, "UDP recv can not bind port %d!\n", port_no);
    print_err("Err:");
    close(fd);
    freeaddrinfo(res);
    return 1;
  }
  // Keeps the bound address; with port 0 it still holds 0, not the port the system picked.
  memcpy(port->addr, res->ai_addr, res->ai_addrlen <= sizeof port->addr ? res->ai_addrlen : 0);
  freeaddrinfo(res);
  port->sd = fd;
  return 0;
}

sdint4 comm_udp_recv_port_init_null(udp_port *port, const char *group, udint2 port_no,
                                    udint2 multicast, udbyte ttl) {
  if (port == nullptr) return 1;
  memset(port, 0, sizeof *port);
  port->sd = -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP recv socket create error:%d\n", errno);
    return 1;
  }
  set_recv_timeout(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port_no);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    aq_fprintf_inner(stderr, "UDP recv can not bind port: %d!\n", port_no);
    print_err("binding datagram socket err");
    close(fd);
    return 1;
  }
  memcpy(port->addr, &a, sizeof a);
  port->sd = fd;
  // port->multicast is still 0 at this point and is set once the join has worked, so destroy drops
  // a membership that exists.
  if (multicast != 1) return 0;
  if (!set_ttl(fd, ttl)) {
    close_fd(port);
    return 1;
  }
  ip_mreq m{};
  if (group == nullptr || inet_pton(AF_INET, group, &m.imr_multiaddr) != 1) {
    // inet_pton returns 0 for a malformed address without setting errno, so the report below needs
    // a code of its own.
    errno = EINVAL;
  } else {
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) {
      port->multicast = 1;
      memcpy(port->mreq, &m, sizeof m);
      return 0;
    }
  }
  // The prints below may change errno, so the join's code is saved here and restored for
  // print_err.
  int e = errno;
  aq_fprintf_inner(stderr, "setsockopt IP_ADD_MEMBERSHIP(%d) error! desc: %s, code: %d\n",
                   IP_ADD_MEMBERSHIP, strerror(e), e);
  aq_fprintf_inner(stderr, "ADD to MULTICAST group %s failed!!\n", group ? group : "");
  errno = e;
  print_err("ADD to MULTICAST group failed");
  aq_fprintf_inner(stderr, "Please check multicast address 224.0.0.0 in route table!\n");
  elog_report_ex(ELOG_ERROR, "Please check multicast address 224.0.0.0 in route table!");
  close_fd(port);
  return 1;
}

// Leaves the group while the socket is still open, then closes it. Repeated calls are harmless.
void comm_udp_port_destory(udp_port *port) {
  if (port == nullptr) return;
  if (port->multicast == 1 && port->sd >= 0) {
    ip_mreq m;
    memcpy(&m, port->mreq, sizeof m);
    setsockopt(static_cast<int>(port->sd), IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    port->multicast = 0;
  }
  close_fd(port);
}

sdint8 comm_udp_sendto(udp_port *port, const void *data, udint4 length) {
  if (port == nullptr) return -1;
  const auto *sa = reinterpret_cast<const sockaddr *>(port->addr);
  // The slot has 128 bytes, but the system wants the length of the real address, so it follows the
  // stored family.
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return sendto(static_cast<int>(port->sd), data, length, 0, sa, len);
}

sdint8 comm_udp_recvfrom_ret_ip(udp_port *port, sdint8 *length_out, udint4 *sender_out,
                                void *buffer, udint4 size) {
  if (port == nullptr) return 1;
  sockaddr_storage from{};
  socklen_t fl = sizeof from;
  ssize_t r = recvfrom(static_cast<int>(port->sd), buffer, size, 0,
                       reinterpret_cast<sockaddr *>(&from), &fl);
  if (length_out != nullptr) *length_out = r;
  if (sender_out != nullptr) {
    *sender_out = 0;
    if (r >= 0 && from.ss_family == AF_INET)
      *sender_out = ntohl(reinterpret_cast<sockaddr_in *>(&from)->sin_addr.s_addr);
  }
  return r;
}

sdint8 comm_udp_recvfrom(udp_port *port, sdint8 *length_out, void *buffer, udint4 size) {
  return comm_udp_recvfrom_ret_ip(port, length_out, nullptr, buffer, size);
}

sdint8 comm_udp_broadcast(udp_port *port, const void *data, udint4 length) {
  if (port == nullptr) return -1;
  if (port->multicast != 1) {
    int on = 1;
    // Without this option the system refuses a broadcast destination with EACCES; a multicast port
    // does not need it.
    setsockopt(static_cast<int>(port->sd), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  return comm_udp_sendto(port, data, length);
}

}  // extern "C"
