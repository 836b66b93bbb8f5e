/*
 * Makes the listening sockets of a TCP port, starts listening and turns accepted connections into
 * ports. comm_create_lsnr_sockets_low_ex settles the address to bind, then tries IPv6 and, failing
 * that, IPv4, waiting and trying again while the port is in use. The sockets it returns are only
 * bound: comm_listen_one_sock must run on one before comm_lsnr_accept_sock can take connections
 * from it, and check_new_connection then completes the accepted port. Failures travel through
 * errno between the socket helper and the retry loop, so it is saved before calls that could
 * change it.
 */
#include "comm/comm_listen.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "base/aq_print.h"
#include "comm/comm_addr.h"
#include "comm/comm_inet.h"
#include "comm/comm_zid.h"
#include "err/elog.h"
#include "os/os_thread.h"

namespace {

// Atomic, so the wait can be changed from another thread while a retry loop runs; the loop loads
// it anew before each wait.
std::atomic<udint4> g_retry_wait_ms{COMM_LSNR_RETRY_WAIT_MS};

bool ipv4_resolves_to_itself(const char *ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(ip, nullptr, &hints, &res);
  if (rc != 0) {
    aq_fprintf_inner(stderr,
                     "comm_lsnr_check_ip gethostbyname failed,error desc[%s], return empty ip.\n",
                     gai_strerror(rc));
    return false;
  }
  bool found = false;
  for (addrinfo *a = res; a != nullptr && !found; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
    found = strcmp(text, ip) == 0;
  }
  freeaddrinfo(res);
  return found;
}

// Writes ip into every entry of its family; true when one took it.
bool put_bind_address(addrinfo *list, const char *ip) {
  // A colon occurs only in IPv6 text, so it decides which family's entries are changed.
  bool v6 = strchr(ip, ':') != nullptr;
  bool any = false;
  // Only the address field is overwritten; the port that getaddrinfo put into each entry stays and
  // is what bind uses later.
  for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
    if (v6 && a->ai_family == AF_INET6) {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(a->ai_addr);
      any |= inet_pton(AF_INET6, ip, &in6->sin6_addr) == 1;
    } else if (!v6 && a->ai_family == AF_INET) {
      auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
      any |= inet_pton(AF_INET, ip, &in->sin_addr) == 1;
    }
  }
  return any;
}

}  // namespace

extern "C" {

udint4 comm_lsnr_set_retry_wait(udint4 ms) { return g_retry_wait_ms.exchange(ms); }

void comm_lsnr_check_ip(const char *ip, char *ip_out, udint4 cap) {
  if (cap == 0) return;
  ip_out[0] = 0;
  if (ip == nullptr || ip[0] == 0 || strcmp(ip, "localhost") == 0 || strcmp(ip, "127.0.0.1") == 0)
    return;
  bool ok = false;
  // An IPv4 address must also survive the round trip through the resolver, while for IPv6 the form
  // alone decides.
  if (ip_validate(ip))
    ok = ipv4_resolves_to_itself(ip);
  else if (ipv6_validate(ip))
    ok = true;
  else
    elog_report_ex(ELOG_ERROR, "comm_lsnr_check_ip invalid ip [%s]", ip);
  // An address that does not fit with its NUL is left out, not cut short, since a cut address
  // could name another host.
  if (ok && strlen(ip) < cap) snprintf(ip_out, cap, "%s", ip);
}

sdint4 comm_lsnr_create_sock(sdint8 *sock_out, const void *address_entry, udint2 port_no,
                             const char *ip) {
  (void)port_no;
  const auto *a = static_cast<const addrinfo *>(address_entry);
  *sock_out = -1;
  int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (fd < 0) return 0;
  int on = 1;
  // SO_REUSEADDR lets a restarted server bind while old connections of the port are still in
  // TIME_WAIT. IPV6_V6ONLY is set only for a configured address; otherwise the system's default
  // stands, which on Linux normally lets an IPv6 wildcard socket take IPv4 clients too.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (a->ai_family == AF_INET6 && ip != nullptr && ip[0] != 0 &&
       setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)) {
    aq_fprintf_inner(stderr, "KX Listener can not set the options of the socket:%d\n", errno);
    close(fd);
    return 0;
  }
  if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
    // close may change errno, and the caller needs bind's value to recognise EADDRINUSE.
    int e = errno;
    close(fd);
    errno = e;
    return 0;
  }
  *sock_out = fd;
  return 1;
}

sdint4 comm_create_lsnr_sockets_low_ex(const char *ip, udint2 port_no, sdint8 *ipv6_sock_out,
                                       sdint8 *ipv4_sock_out, udint4 *ipv4_addrlen_out,
                                       udint4 *ipv6_addrlen_out, sdint4 socket_type,
                                       sdint4 ipv6_flag) {
  *ipv6_sock_out = -1;
  *ipv4_sock_out = -1;
  char bind_ip[128];
  comm_lsnr_check_ip(ip, bind_ip, sizeof bind_ip);
  char port_text[8];
  // The longest text, "65535", takes 6 of the 8 bytes.
  snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(port_no));
  int err = 0;
  for (sdint4 attempt = 0;; attempt++) {
    addrinfo hints{};
    // With a null host name, AI_PASSIVE yields the wildcard addresses, which put_bind_address then
    // replaces when an address is configured.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socket_type;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(nullptr, port_text, &hints, &list);
    if (rc != 0) {
      aq_fprintf_inner(stderr, "Listener can not get the address information: %d\n", rc);
      elog_st_report(325, 2, "Listener get address information (getaddrinfo)", rc);
      return COMM_EC_INVALID_PORT;
    }
    if (bind_ip[0] != 0 && !put_bind_address(list, bind_ip)) {
      aq_fprintf_inner(stderr,
                       "nsvr_create_lsnr_sockets_low, Invalid ip addr:[%s] or create socket "
                       "failed, errno:%d\n",
                       bind_ip, errno);
      elog_report_ex(ELOG_ERROR,
                     "nsvr_create_lsnr_sockets_low, Invalid ip addr:[%s] or create socket "
                     "failed, errno:%d",
                     bind_ip, errno);
      bind_ip[0] = 0;
      freeaddrinfo(list);
      attempt--;
      continue;
    }
    const addrinfo *v6 = nullptr, *v4 = nullptr;
    // A configured IPv4 address is bound alone: an IPv6 wildcard socket
    // would take every address of both families instead.
    const bool v4_only = bind_ip[0] != 0 && strchr(bind_ip, ':') == nullptr;
    // When a family has several entries, the last one is used.
    for (const addrinfo *a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET6 && ipv6_flag == 1 && !v4_only) v6 = a;
      if (a->ai_family == AF_INET) v4 = a;
    }
    err = 0;
    if (v6 != nullptr) {
      sdint4 r = comm_lsnr_create_sock(ipv6_sock_out, v6, port_no, bind_ip);
      // Taken before the log call, which could change errno.
      if (!r) err = errno;
      elog_report_ex(ELOG_INFO,
                     "comm_create_lsnr_sockets_low, create ipv6 sock for port[%d] ret:%d, sock:%d",
                     port_no, r, static_cast<int>(*ipv6_sock_out));
      *ipv6_addrlen_out = static_cast<udint4>(v6->ai_addrlen);
    }
    // IPv4 is tried only when no IPv6 socket was made, so a successful call returns exactly one
    // descriptor.
    if (*ipv6_sock_out < 0 && v4 != nullptr) {
      sdint4 r = comm_lsnr_create_sock(ipv4_sock_out, v4, port_no, bind_ip);
      // The IPv4 error replaces the IPv6 one and alone decides on a retry: if IPv6 is unsupported
      // but the IPv4 port is in use, the loop waits and tries again.
      if (!r) err = errno;
      elog_report_ex(ELOG_INFO,
                     "comm_create_lsnr_sockets_low, create ipv4 sock for port[%d] ret:%d, sock:%d",
                     port_no, r, static_cast<int>(*ipv4_sock_out));
    }
    // Set from the entry even when no IPv4 socket was made, so callers have to look at the
    // descriptor, not at the length.
    if (v4 != nullptr) *ipv4_addrlen_out = static_cast<udint4>(v4->ai_addrlen);
    freeaddrinfo(list);
    if (*ipv6_sock_out >= 0 || *ipv4_sock_out >= 0) {
      if (attempt > 0)
        elog_report_ex(ELOG_WARNING,
                       "comm_create_lsnr_sockets_low used to conflict with others port:%d, "
                       "times:%d",
                       port_no, attempt);
      return 0;
    }
    // Only a port in use is worth waiting for. attempt runs from 0 to 6, which makes seven tries
    // and six waits, 12 seconds in all at the default 2000 ms. Other errors end the loop at once,
    // as does a list without a usable entry, where err is 0.
    if (err != EADDRINUSE || attempt >= COMM_LSNR_RETRIES) break;
    // The retries keep a configured address: a listener meant for one
    // address never takes every address.
    os_thread_sleep(g_retry_wait_ms.load());
  }
  aq_fprintf_inner(stderr,
                   "comm_create_lsnr_sockets_low failed to create socket or listen port:%d, "
                   "errno:%d.\n",
                   port_no, err);
  elog_st_report(324, 2, static_cast<int>(port_no), err);
  if (err == EADDRINUSE) nsvr_log_port_cflt(port_no);
  return COMM_EC_INVALID_PORT;
}

sdint4 comm_create_lsnr_sockets_low(const char *ip, udint2 port_no, sdint8 *ipv6_sock_out,
                                    sdint8 *ipv4_sock_out, udint4 *ipv4_addrlen_out,
                                    udint4 *ipv6_addrlen_out, sdint4 socket_type) {
  return comm_create_lsnr_sockets_low_ex(ip, port_no, ipv6_sock_out, ipv4_sock_out,
                                         ipv4_addrlen_out, ipv6_addrlen_out, socket_type,
                                         comm_get_ipv6_lsnr());
}

sdint4 comm_listen_one_sock(udint8 *descriptor_set, sdint8 descriptor) {
  if (listen(static_cast<int>(descriptor), COMM_LSNR_BACKLOG) != 0) {
    // Saved before the print and the report, which could change errno.
    int e = errno;
    aq_fprintf_inner(stderr, "KX Listener's unable to listen on socket, errno:%d\n", e);
    elog_st_report(416, 1, e);
    return 0;
  }
  // Descriptor 130 sets bit 2 of word 2. The size of the set is not checked, so the caller must
  // provide a word for the highest descriptor.
  if (descriptor_set != nullptr && descriptor >= 0)
    descriptor_set[descriptor / 64] |= 1ull << (descriptor % 64);
  return 1;
}

sdint4 comm_lsnr_accept_sock(sdint8 listen_sock, udint4 address_length, comm_port *port) {
  // Runs before accept, so the port is reset even when no connection comes.
  comm_port_init_low(port, VIO_TYPE_TCP);
  sockaddr_storage peer{};
  // The length tells accept how much it may write, so it is capped at the size of peer.
  socklen_t len = address_length <= sizeof peer ? address_length : sizeof peer;
  int fd = accept(static_cast<int>(listen_sock), reinterpret_cast<sockaddr *>(&peer), &len);
  if (fd < 0) {
    int e = errno;
    const char *text = e == EMFILE   ? "EMFILE error! The per-process limit of open file "
                                       "descriptors has been reached."
                       : e == ENFILE ? "ENFILE error! The system limit on the total number of "
                                       "open files has been reached."
                                     : nullptr;
    // When descriptors run out, the connection stays queued and the listening socket stays ready;
    // the short sleep keeps a caller's accept loop from spinning at full speed.
    if (text != nullptr) {
      aq_fprintf_inner(stderr, "%s\n", text);
      elog_report_ex(ELOG_WARNING, "%s", text);
      os_thread_sleep(1);
    }
    return 0;
  }
  sockaddr_storage self{};
  socklen_t sl = sizeof self;
  // The local address itself is not used; the call only has to succeed for the connection to be
  // kept.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) != 0) {
    int e = errno;
    elog_report_ex(ELOG_ERROR,
                   "comm_lsnr_accept_sock getsockname failed! error code [%d], err_desc [%s].\n", e,
                   strerror(e));
    close(fd);
    return 0;
  }
  // From here the port holds the descriptor. The error paths above close it themselves.
  kx_vio_setsocket(&port->vio, fd);
  kx_net_init(port);
  return 1;
}

sdint4 check_new_connection(comm_port *port, udint4 ack_timeout, sdint4 with_mac) {
  // A failure returns without closing the connection here, so the caller still has the port to
  // clean up.
  if (port->vio.peer_addr(&port->vio, port->vio.peer_host, &port->peer_port, with_mac) != 0)
    return 0;
  port->vio.setkeepalive(&port->vio, 1);
  // A time-out of 0 leaves the system's own setting in place.
  if (port->vio.type == VIO_TYPE_TCP && ack_timeout != 0)
    viosocket_set_tcp_ack_timeout(&port->vio, ack_timeout);
  return 1;
}

void nsvr_log_port_cflt(udint2) {}

sdint4 nsvr_popen(const char *command, char *buffer, udint4 length) {
  if (command == nullptr || buffer == nullptr) return 0;
  buffer[0] = 0;
  FILE *f = popen(command, "r");
  if (f == nullptr) return 0;
  // Reads at most length bytes, so the NUL lands at index length at the latest, which is why the
  // buffer needs one byte more.
  size_t n = fread(buffer, 1, length, f);
  buffer[n] = 0;
  // The exit status is ignored: a command that fails but printed something still gives 1.
  pclose(f);
  return n > 0 ? 1 : 0;
}

}  // extern "C"
