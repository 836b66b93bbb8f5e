// TCP and Unix-socket connect and the socket operations.
#include "comm/comm_inet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "err/elog.h"

namespace {

inline int fd_of(const vio *v) { return static_cast<int>(v->sd); }

// Closes the descriptors kept aside so that the port never holds 0, 1 or 2.
struct KeptAside {
  // Three places suffice, since only descriptors 0, 1 and 2 are ever kept.
  int fds[3];
  int n = 0;
  ~KeptAside() {
    for (int i = 0; i < n; i++) ::close(fds[i]);
  }
};

// A socket numbered above 2, or -1 with errno.
int socket_above_std(int family, int type, int proto, KeptAside &aside) {
  // A low descriptor is held open while the next is requested, so the system cannot hand it out
  // again. With 0 and 1 free and 2 in use, the calls give 0, then 1, then one above 2. The low
  // ones close when aside goes out of scope. This matters beyond the standard streams, because the
  // vio functions read sd == 0 as having no socket.
  for (;;) {
    int fd = ::socket(family, type, proto);
    if (fd < 0 || fd > 2) return fd;
    aside.fds[aside.n++] = fd;
  }
}

// Returns 0 or -1 with errno set. Without a time-out it blocks for as long as the system does;
// with one it goes through port->vio, which must already hold fd.
sdint4 connect_loop(comm_port *port, int fd, const sockaddr *sa, socklen_t sl,
                    sdint4 retry_inprogress) {
  if (port->connect_timeout == 0) {
    int r;
    do r = ::connect(fd, sa, sl);
    while (r != 0 && errno == EINTR);
    return r;
  }
  // The send time-out also limits connect on Linux: when it runs out, connect fails with
  // EINPROGRESS while the attempt goes on.
  port->vio.settimeout(&port->vio, 1, port->connect_timeout);
  sdint4 retries = 0;
  bool inprogress = false;
  for (;;) {
    int r = ::connect(fd, sa, sl);
    if (r == 0) {
      if (inprogress) kx_conn_process_einprogss(&port->vio, 0, retries);
      return 0;
    }
    if (errno == EINTR) continue;
    // Calling connect again on the same socket waits for the attempt under way instead of starting
    // a new one. At most five such repeats are made, and only when the caller asks for them.
    if (errno == EINPROGRESS && retry_inprogress && retries < 5) {
      inprogress = true;
      retries++;
      continue;
    }
    if (inprogress) {
      // The logging below may change errno, which connect_attempt still has to report.
      int saved = errno;
      kx_conn_process_einprogss(&port->vio, -1, retries);
      errno = saved;
    }
    return -1;
  }
}

// One attempt on host_text; 1 connected, 0 failed, -1 the connect must end
// (the address could not be resolved or no socket could be made).
sdint4 connect_attempt(comm_port *port, const char *host_text, udint2 port_no, sdint4 log,
                       sdint4 retry_inprogress, bool *tried, int *err_out) {
  size_t hl = strlen(host_text);
  if (hl >= sizeof port->host) {
    comm_port_set_client_err(port, CR_UNKNOWN_HOST, host_text, ENAMETOOLONG);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, ENAMETOOLONG);
    return -1;
  }
  // hl + 1 takes the NUL along; the test above made sure that it fits.
  memcpy(port->host, host_text, hl + 1);
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port_no));
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *res = nullptr;
  // The lookup takes names and numeric addresses of either family. Only the first result is used
  // below.
  int gai = getaddrinfo(host_text, service, &hints, &res);
  if (gai != 0 || res == nullptr) {
    aq_fprintf_inner(stderr,
                     "comm_inet_server_connect_port cannot get the address information, "
                     "servername is %s, port is %s.\n",
                     host_text, service);
    if (log)
      elog_report_ex(ELOG_WARNING,
                     "comm_inet_server_connect_port cannot get the address information, "
                     "servername is %s, port is %s.\n",
                     host_text, service);
    comm_port_set_client_err(port, CR_UNKNOWN_HOST, host_text, gai);
    comm_port_set_os_err(port, COMM_OS_ERR_RESOLVER, gai);
    if (res != nullptr) freeaddrinfo(res);
    return -1;
  }
  KeptAside aside;
  int fd = socket_above_std(res->ai_family, res->ai_socktype, res->ai_protocol, aside);
  if (fd < 0) {
    int e = errno;
    comm_port_set_client_err(port, CR_IPSOCK_ERROR, e);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, e);
    if (log) elog_report_ex(ELOG_WARNING, "%s", port->err_text);
    freeaddrinfo(res);
    return -1;
  }
  // The vio gets the descriptor before the connect because connect_loop sets the time-out through
  // it. From here a failed attempt leaves an open socket in port->vio, and tried tells the caller
  // to close it.
  kx_vio_setsocket(&port->vio, fd);
  *tried = true;
  // errno is saved straight after the connect, before freeaddrinfo can change it; it means
  // something only when the attempt failed.
  sdint4 r = connect_loop(port, fd, res->ai_addr, res->ai_addrlen, retry_inprogress);
  *err_out = errno;
  freeaddrinfo(res);
  return r == 0 ? 1 : 0;
}

void sock_warn(const char *text) {
  aq_fprintf_inner(stderr, "warning: %s", text);
  elog_report_ex(ELOG_WARNING, "%s", text);
}

}  // namespace

extern "C" {

sdint4 kx_net_init(comm_port *port) {
  port->timed_send_timeout = 0;
  port->msg_recv_timeout = 0;
  port->err_text[0] = 0;
  port->err_code = 0;
  port->vio.setnodelay(&port->vio);
  return 1;
}

// Only writes a log line: a negative result reports failure, 0 a success after waiting, and a
// positive one nothing. The descriptor flags are read just for that line.
void kx_conn_process_einprogss(vio *v, sdint4 result, sdint4 retries) {
  if (result > 0) return;
  int flags = fcntl(fd_of(v), F_GETFL);
  if (result < 0)
    elog_report_ex(ELOG_INFO,
                   "kx_connect_async connection fail because EINPROGRESS. hndl[%d] flag[%d] "
                   "n_retry[%d].",
                   fd_of(v), flags, retries);
  else
    elog_report_ex(ELOG_INFO,
                   "kx_connect_async connection success with EINPROGRESS. hndl[%d] flag[%d] "
                   "n_retry[%d].",
                   fd_of(v), flags, retries);
}

sdint4 comm_inet_init(void) { return 1; }
void comm_inet_destroy(void) {}

udint4 comm_get_host_addr(const char *name) {
  if (name == nullptr) return INADDR_NONE;
  in_addr a;
  if (inet_pton(AF_INET, name, &a) == 1) return a.s_addr;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in valid.
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return INADDR_NONE;
  udint4 out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return out;
}

void kx_vio_inet_ntoa(udint4 address, char *text_out) {
  in_addr a;
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text_out, 16);
}

// Returns 1 with the vio connected and tuned, or 0 with the error stored in the port. Each
// candidate goes through connect_attempt: 1 ends the loop, 0 moves on to the next zone, and -1
// gives up, since another zone would not help. On failure the port's TLS contexts are closed and
// cleared as well, so the caller must not use them afterwards.
sdint4 comm_inet_server_connect_port(void *mem, comm_port *port, const char *host, udint2 port_no,
                                     sdint4 log, sdint4 retry_inprogress, zid_adapt *zone_list) {
  (void)mem;
  const char *h = (host == nullptr || host[0] == 0) ? "127.0.0.1" : host;
  if (port_no == 0) port_no = COMM_DEFAULT_PORT;
  port->peer_port = port_no;

  // Link-local hosts without a zone try the zone list: the cached zone
  // first, else every name in turn.
  char hosts[ZID_MAX_NAMES][ZID_NAME_SLOT];
  char zones[ZID_MAX_NAMES][ZID_NAME_SLOT];
  udint4 total = 0;
  bool from_names = false;
  bool use_zones = zone_list != nullptr && zone_list->count > 0 && kx_vio_is_ipv6_link_local(h) &&
                   strchr(h, '%') == nullptr && strlen(h) < ZID_NAME_SLOT;
  if (use_zones) {
    snprintf(hosts[0], sizeof hosts[0], "%s", h);
    // On a hit hosts[0] is the only candidate.
    if (comm_search_zid_from_lst(zone_list, hosts[0], h)) {
      total = 1;
    } else {
      // The names are copied under the mutex so that the connects, which can take long, run
      // without it. The count must not exceed ZID_MAX_NAMES, the size of the local arrays.
      os_mutex2_enter(&zone_list->mutex);
      total = zone_list->count;
      memcpy(zones, zone_list->names, sizeof(zones[0]) * total);
      os_mutex2_exit(&zone_list->mutex);
      for (udint4 i = 0; i < total; i++) {
        // "fe80::1" with the zone "eth0" gives "fe80::1%eth0". A result that was cut is emptied,
        // because it would name a different zone.
        int n = snprintf(hosts[i], sizeof hosts[i], "%s%%%s", h, zones[i]);
        if (n < 0 || static_cast<size_t>(n) >= sizeof hosts[i]) hosts[i][0] = 0;
      }
      from_names = true;
    }
  }

  bool tried = false;
  int last_err = 0;
  sdint4 rc = 0;
  if (!use_zones) total = 1;
  for (udint4 i = 0; i < total; i++) {
    const char *text = use_zones ? hosts[i] : h;
    if (text[0] == 0) continue;  // host and zone do not fit 129 bytes
    rc = connect_attempt(port, text, port_no, log, retry_inprogress, &tried, &last_err);
    if (rc == 1) {
      // Remembers the zone that worked, so a later connect to this host can find it first.
      if (from_names) comm_add_ipv6_zid_lst(mem, h, zones[i], zone_list);
      break;
    }
    if (rc < 0) break;
    // Closed directly, since viosocket_close_low would also mark the vio as closed while more
    // zones remain. The last socket is left to the vio.close further down.
    if (i + 1 < total && port->vio.sd > 0) {
      ::close(fd_of(&port->vio));
      port->vio.sd = 0;
    }
  }
  if (rc == 1) {
    kx_net_init(port);
    port->vio.setkeepalive(&port->vio, 1);
    if (port->ack_timeout != 0) viosocket_set_tcp_ack_timeout(&port->vio, port->ack_timeout);
    return 1;
  }
  // After -1 connect_attempt has already stored a more exact error, which must not be overwritten.
  if (rc == 0) {
    comm_port_set_client_err(port, CR_CONN_HOST_ERROR, h, static_cast<int>(port_no), last_err);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, last_err);
    if (log) elog_report_ex(ELOG_ERROR, "%s", port->err_text);
  }
  if (tried) port->vio.close(&port->vio);
  if (port->ssl_ctx != nullptr || port->tlcp_ctx != nullptr) {
    comm_transport_plugins *pl = comm_get_transport_plugins();
    if (port->ssl_ctx != nullptr && pl->ssl_ctx_close != nullptr) pl->ssl_ctx_close(port->ssl_ctx);
    if (port->tlcp_ctx != nullptr && pl->tlcp_ctx_close != nullptr)
      pl->tlcp_ctx_close(port->tlcp_ctx);
  }
  port->ssl_ctx = nullptr;
  port->tlcp_ctx = nullptr;
  return 0;
}

// Returns 1 or 0. port->vio receives the descriptor only after a successful connect, so on failure
// there is nothing in it to close.
sdint4 comm_unix_socket_server_connect(comm_port *port, const char *path, sdint4 log) {
  const char *p = path != nullptr ? path : "";
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  size_t pl = strlen(p);
  // A path the address cannot hold whole is refused, never cut.
  if (pl == 0 || pl >= sizeof sa.sun_path) {
    comm_port_set_client_err_as(port, CR_CONN_HOST_ERROR, CR_CONNECTION_ERROR, p,
                                pl == 0 ? ENOENT : ENAMETOOLONG);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, pl == 0 ? ENOENT : ENAMETOOLONG);
    if (log) elog_report_ex(ELOG_ERROR, "%s", port->err_text);
    return 0;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    int e = errno;
    comm_port_set_client_err(port, CR_SOCKET_CREATE_ERROR, e);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, e);
    if (log) elog_report_ex(ELOG_WARNING, "%s", port->err_text);
    return 0;
  }
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, p, pl + 1);
  // A listener whose queue is full is waited for no longer than the connect
  // time-out, as on TCP; the send time-out stays set afterwards.
  if (port->connect_timeout != 0) {
    // 2500 ms becomes 2 s and 500000 microseconds.
    timeval tv = {static_cast<time_t>(port->connect_timeout / 1000),
                  static_cast<suseconds_t>((port->connect_timeout % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  int r;
  // The address length covers the path and its NUL, not the whole structure.
  do
    r = ::connect(fd, reinterpret_cast<sockaddr *>(&sa),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pl + 1));
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, because the calls that store and log the error may change errno.
    int e = errno;
    comm_port_set_client_err_as(port, CR_CONN_HOST_ERROR, CR_CONNECTION_ERROR, p, e);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, e);
    if (log) {
      aq_fprintf_inner(stderr, "%s\n", port->err_text);
      elog_report_ex(ELOG_ERROR, "%s", port->err_text);
    }
    ::close(fd);
    return 0;
  }
  kx_vio_setsocket(&port->vio, fd);
  return 1;
}

// Must be called right after the failed operation, before any other call can set errno anew.
sdint4 viosocket_errno(vio *) { return errno; }

// Returns the bytes read, which may be fewer than asked for, 0 when the peer has closed, or -1.
// Only an interrupted read is repeated.
sdint8 viosocket_recv(vio *v, void *buffer, size_t length) {
  if (v->sd == 0) return -1;
  ssize_t r;
  do r = ::read(fd_of(v), buffer, length);
  while (r < 0 && errno == EINTR);
  return r;
}

sdint8 viosocket_peek(vio *v, void *buffer, size_t length) {
  if (v->sd == 0) return -1;
  // Leaves the bytes in the queue for the next read and does not wait: with nothing there it gives
  // -1 and EAGAIN.
  return ::recv(fd_of(v), buffer, length, MSG_PEEK | MSG_DONTWAIT);
}

sdint8 viosocket_send(vio *v, const void *data, size_t length) {
  if (v->sd == 0) return -1;
  // A peer that has gone must give EPIPE, not end the process by SIGPIPE.
  ssize_t r = ::send(fd_of(v), data, length, MSG_NOSIGNAL);
  // send works on sockets only; a descriptor of another kind gets a plain write. The count may be
  // below length, so the caller has to send the rest.
  if (r < 0 && errno == ENOTSOCK) r = ::write(fd_of(v), data, length);
  return r;
}

sdint8 viosocket_send_nowait(vio *v, const void *data, size_t length) {
  if (v->sd == 0) return -1;
  // With a full send buffer this returns -1 and EAGAIN instead of waiting.
  ssize_t r = ::send(fd_of(v), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0 && errno == ENOTSOCK) r = ::write(fd_of(v), data, length);
  return r;
}

sdint4 viosocket_setnodelay(vio *v) {
  if (v->sd == 0) return -1;
  int one = 1;
  if (setsockopt(fd_of(v), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    sock_warn("Couldn't set socket option for set nodelay.\n");
  // Linger on with zero seconds makes close drop unsent data and reset a TCP connection. Call
  // viosocket_reset_linger before a close whose last bytes must still reach the peer.
  linger lg = {1, 0};
  if (setsockopt(fd_of(v), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
    sock_warn("Couldn't set socket option for SO_LINGER.\n");
    return -1;
  }
  return 0;
}

// Goes back to the ordinary close, in which the system still delivers queued data after close
// returns.
sdint4 viosocket_reset_linger(vio *v) {
  linger lg = {0, 0};
  if (setsockopt(fd_of(v), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
    sock_warn("Couldn't reset socket option for SO_LINGER.\n");
    return -1;
  }
  return 0;
}

sdint4 viosocket_setkeepalive(vio *v, sdint4 on) {
  if (v->sd == 0) return -1;
  int flag = on ? 1 : 0;
  if (setsockopt(fd_of(v), SOL_SOCKET, SO_KEEPALIVE, &flag, sizeof flag) != 0) {
    sock_warn("Couldn't set socket option for set keeplive.\n");
    return -1;
  }
  if (!on) return 0;
  // The first probe goes out after 5 idle seconds, then one every 3; five unanswered ones end the
  // connection, about 5 + 5 * 3 = 20 seconds after the peer went silent. A failure here is only
  // logged, as keepalive itself is already on.
  int idle = 5, intvl = 3, cnt = 5;
  if (setsockopt(fd_of(v), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
    elog_report_ex(ELOG_WARNING, "Couldn't set TCP option for TCP_KEEPIDLE.\n");
  if (setsockopt(fd_of(v), IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0)
    elog_report_ex(ELOG_WARNING, "Couldn't set TCP option for TCP_KEEPINTVL.\n");
  if (setsockopt(fd_of(v), IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt) != 0)
    elog_report_ex(ELOG_WARNING, "Couldn't set TCP option for TCP_KEEPCNT.\n");
  return 0;
}

sdint4 viosocket_set_tcp_ack_timeout(vio *v, udint4 seconds) {
  if (v->sd == 0) return -1;
  // The option takes milliseconds; values up to 4294967 seconds fit in 32 bits.
  unsigned int ms = seconds * 1000u;
  if (setsockopt(fd_of(v), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) != 0) {
    sock_warn("Couldn't set socket option for set TCP_USER_TIMEOUT.\n");
    return -1;
  }
  return 0;
}

// which is 0 for receiving, anything else for sending. A time-out of 0 ms means waiting without
// limit. The value is noted in the vio only after the system has accepted it.
sdint4 viosocket_settimeout(vio *v, sdint4 which, udint4 ms) {
  if (v->type == VIO_TYPE_IPC) return 0;
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  int r = setsockopt(fd_of(v), SOL_SOCKET, which == 0 ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv);
  if (r != 0) {
    int e = errno;
    aq_fprintf_inner(
        stderr, "warning: Couldn't set socket option for set timeout: %u, err_code: %d.\n", ms, e);
    elog_report_ex(ELOG_WARNING,
                   "warning: Couldn't set socket option for set timeout: %u, err_code: %d, "
                   "which:%d, r:%d.\n",
                   ms, e, which, r);
    return -1;
  }
  if (which == 0)
    v->recv_timeout = ms;
  else
    v->send_timeout = ms;
  return 0;
}

// host_out must hold VIO_PEER_HOST_SIZE bytes. For a family other than IPv4 and IPv6 both outputs
// stay as they were, so callers should set them beforehand.
void comm_sockaddr_text(const sockaddr *sa, char *host_out, udint2 *port_out) {
  if (sa->sa_family == AF_INET) {
    auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    *port_out = ntohs(in->sin_port);
    inet_ntop(AF_INET, &in->sin_addr, host_out, VIO_PEER_HOST_SIZE);
  } else if (sa->sa_family == AF_INET6) {
    auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    *port_out = ntohs(in6->sin6_port);
    inet_ntop(AF_INET6, &in6->sin6_addr, host_out, VIO_PEER_HOST_SIZE);
  }
}

// Returns 0 on success and 1 on failure, unlike the -1 of its neighbours.
sdint4 viosocket_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4 with_mac) {
  if (v->sd == 0) return 1;
  socklen_t sl = sizeof v->peer_sockaddr;
  auto *sa = reinterpret_cast<sockaddr *>(v->peer_sockaddr);
  if (getpeername(fd_of(v), sa, &sl) != 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "viosocket_peer_addr getpeername error: %d\n", e);
    elog_report_ex(ELOG_WARNING, "viosocket_peer_addr getpeername error: %d\n", e);
    return 1;
  }
  comm_sockaddr_text(sa, host_out, port_out);
  if (with_mac) {
    // kx_vio_get_mac is given only the vio, so the host text is put there first. The test avoids
    // printing a buffer onto itself, which is undefined for snprintf.
    if (host_out != v->peer_host) snprintf(v->peer_host, sizeof v->peer_host, "%s", host_out);
    kx_vio_get_mac(v);
  }
  return 0;
}

sdint4 viosocket_close(vio *v) { return viosocket_close_low(v, 1); }

sdint4 viosocket_close_low(vio *v, sdint4 flag) {
  // The closed type makes a second call do nothing, so closing twice is harmless.
  if (v->type == VIO_TYPE_CLOSED) return 0;
  if (v->udp != nullptr) {
    comm_transport_plugins *pl = comm_get_transport_plugins();
    if (pl->udp_destroy != nullptr) pl->udp_destroy(v, flag);
  }
  v->type = VIO_TYPE_CLOSED;
  if (v->sd > 0) {
    int fd = fd_of(v);
    // Cleared before the close, so that even a failed close leaves no stale number that could by
    // then belong to another file.
    v->sd = 0;
    if (::close(fd) != 0) return -1;
  }
  return 0;
}

void viosocket_free(vio *) {}

// Reports that there is no address, with the same 1 that viosocket_peer_addr gives on failure.
sdint4 viounixsocket_peer_addr(vio *, char *, udint2 *, sdint4) { return 1; }
sdint4 viounixsocket_settimeout(vio *, sdint4, udint4) { return 0; }

sdint4 vio_close_sock(sdint8 descriptor) {
  // shutdown ends the connection even if another descriptor still refers to the socket. Its result
  // is ignored, since it fails on a socket that is not connected.
  int fd = static_cast<int>(descriptor);
  ::shutdown(fd, SHUT_RDWR);
  return ::close(fd) != 0 ? -1 : 0;
}

sdint4 vio_close_unix_sock(sdint8 descriptor, const char *path) {
  sdint4 r = vio_close_sock(descriptor);
  // The socket file outlives its descriptor, and a later bind to the path would fail while it
  // exists. With a path the result is that of unlink.
  if (path != nullptr && path[0] != 0) return ::unlink(path);
  return r;
}

// Returns 0 when there is something to read, COMM_POLL_TIMEOUT when the wait ran out and
// COMM_EC_NET_FAIL on an error, which wins over waiting data. 1 second and 500 ms wait 1500 ms.
sdint4 viosocket_poll(vio *v, udint4 seconds, udint4 ms) {
  if (v->sd == 0) return COMM_EC_NET_FAIL;
  pollfd pfd = {fd_of(v), POLLIN | POLLERR, 0};
  int r = ::poll(&pfd, 1, static_cast<int>(seconds * 1000 + ms));
  if (r < 0 || (pfd.revents & POLLERR)) return COMM_EC_NET_FAIL;
  if (r > 0 && (pfd.revents & POLLIN)) return 0;
  return COMM_POLL_TIMEOUT;
}

sdint4 viosocket_set_nonblock(vio *v, sdint4 on) {
  int fl = fcntl(fd_of(v), F_GETFL);
  if (fl < 0) return -1;
  // Changes one bit of the flags just read, so the other status flags survive.
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return fcntl(fd_of(v), F_SETFL, fl) < 0 ? -1 : 0;
}

sdint8 vio_absent_recv(vio *, void *, size_t) {
  // Set so that viosocket_errno gives a reason for this failure, not a value left by an earlier
  // call.
  errno = ENOTCONN;
  return -1;
}
sdint8 vio_absent_send(vio *, const void *, size_t) {
  errno = ENOTCONN;
  return -1;
}
sdint4 vioudp_setnodelay_absent(vio *) { return -1; }
sdint4 vioudp_setkeepalive_absent(vio *, sdint4) { return -1; }
sdint4 vioudp_reset_linger_absent(vio *) { return -1; }

}  // extern "C"
