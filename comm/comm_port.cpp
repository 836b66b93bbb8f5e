/*
 * Sets up, connects, closes and releases communication ports, and keeps their error state and
 * reusable work buffers. The transport type chosen at initialisation selects both the operation
 * table in the vio and the connect routine; transports supplied by modules are reached through one
 * shared plugin table, whose empty slots are tested before a call. A port must be initialised
 * before anything else, since release and disconnect rely on its pointers being either null or
 * owned. Failures are recorded in the port as a code, a formatted text and an optional OS reason,
 * which can later be turned into words. Plugins, hooks and the global encryption id are
 * process-wide and carry no locking here.
 */
#include "comm/comm_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_inet.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"

namespace {

// Indexed by code minus CR_FIRST, so the order is fixed: 2005 picks row 5, the unknown host text.
// The null row, 2014, keeps the later rows in place and reads as row 0. A new row must go at the
// end, together with a higher CR_LAST.
const char *const kClientErrors[] = {
    "Unknown Client error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local KX server through socket '%-.100s' (%d)",
    "Can't connect to KX server on '%-.100s' port(%d) errno(%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown KX server host '%-.100s' (%d)",
    "KX server has gone away",
    "Protocol mismatch; server version = %d, client version = %d",
    "KX client ran out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.100s via TCP/IP",
    "Error in server handshake",
    "SSL connection error",
    nullptr,
    "CR_BAD_HOST_ERROR",
    "CR_OUT_OF_RESOURCES",
    "CR_HOST_IS_BLOCKED",
    "CR_SIMPLE_CONNECTION_ERROR",
    "CR_RDMA_CREATE_EVENT_CHNL_ERROR",
    "CR_RDMA_CREATE_EP_ERROR",
    "CR_RDMA_BUILD_CONNECTION_ERROR",
    "CR_RDMA_CONNECT_ERROR",
    "CR_RDMA_WC_FAILED",
};

comm_transport_plugins g_plugins;
comm_hook_fn g_comm_hook[9];
sdint4 g_comm_encrypt_id;

// Clears the OS reason along with setting the code, so comm_port_set_os_err has to be called after
// this, not before. The arguments must match the format of the chosen row, which the compiler
// cannot check here.
void set_err_va(comm_port *port, udint4 code, udint4 row, va_list ap) {
  port->err_code = code;
  port->os_err_kind = COMM_OS_ERR_NONE;
  port->os_err = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  kx_vsnprintf(port->err_text, sizeof port->err_text, kx_client_error_text(row), ap);
#pragma GCC diagnostic pop
}

// A transport without its module: connect fails with the text of row 2000.
sdint4 absent_connect(comm_port *port, sdint4 log, const char *what) {
  comm_port_set_client_err(port, CR_UNKNOWN_ERROR);
  if (log) elog_report_ex(ELOG_WARNING, "%s connect is not available", what);
  return 0;
}

// Each pointer is cleared even when no plugin closes it, so a second call finds nothing to do.
void close_client_contexts(comm_port *port) {
  if (port->ssl_ctx != nullptr && g_plugins.ssl_ctx_close != nullptr)
    g_plugins.ssl_ctx_close(port->ssl_ctx);
  port->ssl_ctx = nullptr;
  if (port->tlcp_ctx != nullptr && g_plugins.tlcp_ctx_close != nullptr)
    g_plugins.tlcp_ctx_close(port->tlcp_ctx);
  port->tlcp_ctx = nullptr;
}

}  // namespace

extern "C" {

const char *kx_client_error_text(udint4 code) {
  if (code < CR_FIRST || code > CR_LAST || kClientErrors[code - CR_FIRST] == nullptr)
    return kClientErrors[0];
  return kClientErrors[code - CR_FIRST];
}

// The code also selects the text, so the variable arguments must follow that row's format, for
// instance host, port and errno for 2003.
void comm_port_set_client_err(comm_port *port, udint4 code, ...) {
  va_list ap;
  va_start(ap, code);
  set_err_va(port, code, code, ap);
  va_end(ap);
}

// Takes the text from another row than the code. Codes share one table, so 2019 used as its own
// row would give the RDMA event channel text.
void comm_port_set_client_err_as(comm_port *port, udint4 code, udint4 row, ...) {
  va_list ap;
  va_start(ap, row);
  set_err_va(port, code, row, ap);
  va_end(ap);
}

void comm_port_set_os_err(comm_port *port, udint4 kind, sdint4 err) {
  port->os_err_kind = static_cast<udbyte>(kind);
  port->os_err = err;
}

// Picks the wording from os_err_kind first and from err_code second. The result is out itself, cut
// to cap bytes; a null out or a zero cap returns before anything is written.
const char *comm_port_connect_reason(const comm_port *port, char *out, size_t cap) {
  if (out == nullptr || cap == 0) return out;
  const sdint4 e = port->os_err;
  char sys[128];
  switch (port->os_err_kind) {
    case COMM_OS_ERR_RESOLVER:
      switch (e) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_SERVICE:
        case EAI_ADDRFAMILY:
          kx_snprintf(out, cap, "name not known");
          break;
        default:
          kx_snprintf(out, cap, "name resolution failed: %s", gai_strerror(e));
          break;
      }
      return out;
    case COMM_OS_ERR_ERRNO: {
      // This is the GNU form of strerror_r: the text may lie outside sys, so only the returned
      // pointer is used.
      const char *t = strerror_r(e, sys, sizeof sys);
      if (port->err_code == CR_UNKNOWN_HOST) {
        kx_snprintf(out, cap, "host name: %s", t);
      } else if (port->err_code == CR_SOCKET_CREATE_ERROR || port->err_code == CR_IPSOCK_ERROR) {
        // A send time-out on a blocking connect shows up as one of these errno values instead of
        // ETIMEDOUT. With connect_timeout 0 there is no bound to report, and the plain errno text
        // is used.
        kx_snprintf(out, cap, "socket: %s", t);
      } else if ((e == EINPROGRESS || e == EALREADY || e == EAGAIN) && port->connect_timeout > 0) {
        // The connect waits connect_timeout ms as the socket's send time-out.
        kx_snprintf(out, cap, "connect: no answer within %u ms (time-out)", port->connect_timeout);
      } else {
        kx_snprintf(out, cap, "connect: %s", t);
      }
      return out;
    }
    default:
      kx_snprintf(out, cap, "%s", port->err_text[0] ? port->err_text : "connect failed");
      return out;
  }
}

comm_transport_plugins *comm_get_transport_plugins(void) { return &g_plugins; }

// Installs the plain socket operations first and then replaces those that differ by type, so every
// slot is filled whatever the type. Only the type and the function pointers change; the
// descriptor, the peer data and the module pointers stay.
void kx_vio_reset(vio *v, udint4 type) {
  v->type = type;
  v->vio_errno = viosocket_errno;
  v->recv = viosocket_recv;
  v->peek = viosocket_peek;
  v->send = viosocket_send;
  v->setkeepalive = viosocket_setkeepalive;
  v->setnodelay = viosocket_setnodelay;
  v->peer_addr = viosocket_peer_addr;
  v->close = viosocket_close;
  v->settimeout = viosocket_settimeout;
  v->free = viosocket_free;
  v->reset_linger = viosocket_reset_linger;
  switch (type) {
    case VIO_TYPE_SSL:
    case VIO_TYPE_TLCP:
    case VIO_TYPE_RDMA:
      // Their modules install the real set when they switch a port.
      v->recv = vio_absent_recv;
      v->peek = vio_absent_recv;
      v->send = vio_absent_send;
      break;
    case VIO_TYPE_UNIX:
      v->peer_addr = viounixsocket_peer_addr;
      v->settimeout = viounixsocket_settimeout;
      break;
    case VIO_TYPE_UDP:
      v->setnodelay = vioudp_setnodelay_absent;
      v->setkeepalive = vioudp_setkeepalive_absent;
      v->reset_linger = vioudp_reset_linger_absent;
      break;
    default:
      break;
  }
}

void kx_vio_setsocket(vio *v, sdint8 descriptor) { v->sd = descriptor; }

// Wipes the port without freeing anything, so a port in use must go through comm_port_deinit
// first. The fields set below are those whose starting value is not zero.
void comm_port_init_low(comm_port *port, udint4 type) {
  memset(port, 0, sizeof *port);
  kx_vio_reset(&port->vio, type);
  port->tag = COMM_PORT_TAG;
  port->connect_timeout = COMM_DEFAULT_CONNECT_TIMEOUT;
  port->cpr_algo = 255;
  port->cipher_id = -1;
  port->hash_id = -1;
  port->ecs_log_all = 1;
  if (type == VIO_TYPE_IPC) port->ipc.side = 'C';
}

void comm_port_init(comm_port *port) { comm_port_init_low(port, VIO_TYPE_TCP); }

void comm_port_init2(comm_port *port, udint4 type, udint4 stat_on) {
  comm_port_init_low(port, type);
  // Set after the init call, which would otherwise wipe it.
  port->stat_on = stat_on;
}

void comm_port_init_with_ack_timeout(comm_port *port, udint4 seconds) {
  comm_port_init_low(port, VIO_TYPE_TCP);
  port->ack_timeout = seconds;
}

void comm_port_set_msg_cpr(comm_port *port, udint2 mode, udbyte algorithm) {
  port->cpr_mode = mode;
  port->cpr_algo = algorithm;
}

udbyte comm_port_get_crc_flag(comm_port *port) { return port->crc_mode; }

// Marks the port local when the peer is a loopback address or equals the socket's own address, as
// when a client reaches this host through its network address. Returns 0 only for a local peer;
// the flag is never cleared here.
sdint4 comm_port_set_local_flag(comm_port *port) {
  vio *v = &port->vio;
  udint2 peer_port = 0;
  sdint4 rc = viosocket_peer_addr(v, v->peer_host, &peer_port, 0);
  if (rc != 0) return rc;
  const char *h = v->peer_host;
  if (strcasecmp(h, "127.0.0.1") == 0 || strcasecmp(h, "::1") == 0 ||
      strcasecmp(h, "::ffff:127.0.0.1") == 0) {
    v->local_flag = 1;
    return 0;
  }
  sockaddr_storage ss;
  socklen_t sl = sizeof ss;
  // The peer is not loopback, so the address this end is bound to decides.
  if (getsockname(static_cast<int>(v->sd), reinterpret_cast<sockaddr *>(&ss), &sl) != 0)
    return errno != 0 ? errno : -1;
  char local[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, local, sizeof local);
  else if (ss.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, local, sizeof local);
  // Both sides are compared as text. For a family other than IPv4 or IPv6, local stays empty and
  // matches only an empty peer host. For a different address the non-zero strcmp result is
  // returned.
  sdint4 cmp = strcmp(local, h);
  if (cmp == 0) {
    v->local_flag = 1;
    return 0;
  }
  return cmp;
}

udint4 comm_port_get_local_flag(comm_port *port) { return port->vio.local_flag; }

// Dispatches on the type given at initialisation. SSL and TLCP connect as plain TCP. A null port
// or a type without a case, such as VIO_TYPE_CLOSED, returns 0, and no error text is written for
// these.
sdint4 comm_server_connect_port_low(void *mem, comm_port *port, const char *host, udint2 port_no,
                                    sdint4 log, void *rdma_arg, sdint4 retry_inprogress,
                                    zid_adapt *zone_list) {
  if (port == nullptr) return 0;
  // Without a list from the caller the shared one is used; only the TCP family and UDP receive it.
  zid_adapt *zones = zone_list != nullptr ? zone_list : comm_get_zid_adapt();
  switch (port->vio.type) {
    case VIO_TYPE_TCP:
    case VIO_TYPE_SSL:
    case VIO_TYPE_TLCP:
      return comm_inet_server_connect_port(mem, port, host, port_no, log, retry_inprogress, zones);
    case VIO_TYPE_IPC:
      if (g_plugins.ipc_connect == nullptr) return absent_connect(port, log, "IPC");
      return g_plugins.ipc_connect(mem, port, host, port_no);
    case VIO_TYPE_UDP:
      if (g_plugins.udp_connect == nullptr) return absent_connect(port, log, "UDP");
      return g_plugins.udp_connect(mem, port, host, port_no, zones);
    case VIO_TYPE_RDMA:
      if (g_plugins.rdma_connect == nullptr) return absent_connect(port, log, "RDMA");
      return g_plugins.rdma_connect(mem, port, host, port_no, log, rdma_arg);
    case VIO_TYPE_UNIX:
      return comm_unix_socket_server_connect(port, host, log);
    default:
      return 0;
  }
}

sdint4 comm_server_connect_port_inner(void *mem, comm_port *port, const char *host, udint2 port_no,
                                      zid_adapt *zone_list) {
  return comm_server_connect_port_low(mem, port, host, port_no, 1, nullptr, 0, zone_list);
}

sdint4 comm_server_connect_port(void *mem, comm_port *port, const char *host, udint2 port_no) {
  return comm_server_connect_port_low(mem, port, host, port_no, 1, nullptr, 0, nullptr);
}

// Returns 1 on success, the reverse of the vio's close, which gives 0. IPC and already closed
// ports have no socket to close here and count as success.
sdint4 comm_server_disconnect_port(comm_port *port) {
  // A closed port keeps no large work buffers (a new connect grows them
  // again).
  comm_keep_buf_release(nullptr, &port->keep_recv);
  comm_keep_buf_release(nullptr, &port->keep_cpr);
  comm_keep_buf_release(nullptr, &port->keep_crypt);
  switch (port->vio.type) {
    case VIO_TYPE_TCP:
    case VIO_TYPE_SSL:
    case VIO_TYPE_UDP:
    case VIO_TYPE_RDMA:
    case VIO_TYPE_UNIX:
    case VIO_TYPE_TLCP:
      return port->vio.close(&port->vio) == 0 ? 1 : 0;
    default:
      return 1;
  }
}

// Releases what the port owns but not the comm_port block itself. Pointers are nulled as they go,
// so these blocks are not freed twice.
void comm_port_deinit(void *mem, comm_port *port) {
  close_client_contexts(port);
  port->vio.free(&port->vio);
  if (port->vio.type == VIO_TYPE_IPC) {
    if (g_plugins.ipc_release != nullptr) g_plugins.ipc_release(port);
  } else if (port->recv_buf != port->recv_buf_init) {
    mem_free(mem, port->recv_buf);
    port->recv_buf = port->recv_buf_init;
  }
  if (port->vio.udp != nullptr && g_plugins.udp_destroy != nullptr)
    g_plugins.udp_destroy(&port->vio, 1);
  port->vio.udp = nullptr;
  if (port->vio.rdma_conn != nullptr && g_plugins.rdma_release != nullptr)
    g_plugins.rdma_release(&port->vio);
  port->vio.rdma_conn = nullptr;
  mem_free(mem, port->vio.proxy_client);
  port->vio.proxy_client = nullptr;
  mem_free(mem, port->cpr_buf);
  port->cpr_buf = nullptr;
  port->cpr_buf_cap = 0;
  mem_free(mem, port->crypt_buf);
  port->crypt_buf = nullptr;
  port->crypt_buf_cap = 0;
  comm_keep_buf_release(mem, &port->keep_recv);
  comm_keep_buf_release(mem, &port->keep_cpr);
  comm_keep_buf_release(mem, &port->keep_crypt);
}

// May move the buffer, so a pointer taken from b earlier is stale after a call that grows it.
udbyte *comm_keep_buf_get(void *mem, comm_keep_buf *b, udint4 need, udint4 keep) {
  if (b->p != nullptr && b->cap >= need) return b->p;
  // Grows by half at least, so sizes that creep up do not reallocate each
  // time; never beyond the cap unless the message needs it.
  udint8 want = static_cast<udint8>(b->cap) + b->cap / 2;
  if (want > COMM_PORT_KEEP_MAX) want = COMM_PORT_KEEP_MAX;
  if (want < need) want = need;
  if (want > COMM_MSG_MAX_LEN) return nullptr;
  // The 4 extra bytes leave room for the CRC-32 tail and are not counted in cap.
  auto *n = static_cast<udbyte *>(mem_malloc_ex(mem, static_cast<size_t>(want) + 4, KX_FLINE));
  if (n == nullptr) return nullptr;
  if (keep > 0 && b->p != nullptr) memcpy(n, b->p, keep < b->cap ? keep : b->cap);
  mem_free(mem, b->p);
  b->p = n;
  b->cap = static_cast<udint4>(want);
  return n;
}

// A buffer of exactly COMM_PORT_KEEP_MAX bytes is kept. Call it once the message is done, since
// the contents go with the buffer.
void comm_keep_buf_trim(void *mem, comm_keep_buf *b) {
  if (b->cap > COMM_PORT_KEEP_MAX) comm_keep_buf_release(mem, b);
}

void comm_keep_buf_release(void *mem, comm_keep_buf *b) {
  mem_free(mem, b->p);
  b->p = nullptr;
  b->cap = 0;
}

// The session is destroyed by the library that is named, so without a name or a plugin it stays
// attached to the port.
void comm_port_free_psess(comm_port *port, const char *library_name) {
  if (port->ext_session == nullptr || library_name == nullptr || library_name[0] == 0) return;
  if (g_plugins.ext_session_destroy == nullptr) return;
  g_plugins.ext_session_destroy(library_name, port->ext_session);
  port->ext_session = nullptr;
}

// Allocates the handle and its port as two blocks; if the second fails the first is given back and
// the caller's handle stays null. The new port is a TCP one, not yet connected.
sdint4 comm_hdl_create(void *mem, rt_memobj *memobj, comm_hdl **handle_out) {
  *handle_out = nullptr;
  auto *h = static_cast<comm_hdl *>(rt_memobj_alloc(mem, memobj, sizeof(comm_hdl), KX_FLINE));
  if (h == nullptr) return COMM_EC_NO_MEMORY;
  auto *p = static_cast<comm_port *>(rt_memobj_alloc(mem, memobj, sizeof(comm_port), KX_FLINE));
  if (p == nullptr) {
    rt_memobj_release(mem, memobj, h);
    return COMM_EC_NO_MEMORY;
  }
  comm_port_init(p);
  h->reserved = nullptr;
  h->port = p;
  *handle_out = h;
  return 0;
}

// Must get the same memobj as comm_hdl_create, because both blocks go back to it. The port is
// disconnected before its resources are released, and a failed close does not stop the release.
sdint4 comm_hdl_destory(void *mem, rt_memobj *memobj, comm_hdl *handle) {
  if (handle == nullptr) return 0;
  if (handle->port != nullptr) {
    comm_server_disconnect_port(handle->port);
    // With this null, close_client_contexts skips the SSL context, so it is not closed along with
    // the handle; a TLCP context still is.
    handle->port->ssl_ctx = nullptr;
    comm_port_deinit(mem, handle->port);
    rt_memobj_release(mem, memobj, handle->port);
  }
  rt_memobj_release(mem, memobj, handle);
  return 0;
}

// Replaces all nine slots at once, so a null argument empties its slot.
void comm_dll_hook_init(comm_hook_fn h1, comm_hook_fn h2, comm_hook_fn h3, comm_hook_fn h4,
                        comm_hook_fn h5, comm_hook_fn h6, comm_hook_fn h7, comm_hook_fn h8,
                        comm_hook_fn h9) {
  comm_hook_fn all[9] = {h1, h2, h3, h4, h5, h6, h7, h8, h9};
  memcpy(g_comm_hook, all, sizeof all);
}

// Slots count from 1: slot 9 reads element 8, and a number outside 1 to 9 gives null.
comm_hook_fn comm_get_hook(sdint4 slot) {
  return (slot >= 1 && slot <= 9) ? g_comm_hook[slot - 1] : nullptr;
}

sdint4 comm_get_global_comm_encrypt_id(void) { return g_comm_encrypt_id; }
void comm_set_global_comm_encrypt_id(sdint4 id) { g_comm_encrypt_id = id; }

// Returns 1 when the connection is gone, and then has also closed it; 0 means it still looks open.
sdint4 comm_check_port_closed(comm_port *port) {
  vio *v = &port->vio;
  if (v->type == VIO_TYPE_CLOSED) return 1;
  pollfd pfd = {static_cast<int>(v->sd), POLLIN, 0};
  // Waits at most 1 ms. Silence counts as open, since an idle peer sends nothing.
  int r = poll(&pfd, 1, 1);
  if (r < 0) {
    v->close(v);
    return 1;
  }
  if (r == 0) return 0;
  udbyte tmp[8];
  // A readable socket holds either data or the end of the stream. Peeking tells them apart without
  // taking bytes from the next message.
  if (v->peek(v, tmp, sizeof tmp) <= 0) {
    v->close(v);
    return 1;
  }
  return 0;
}

// Turns the non-zero success of the inet peek routines into 0. A closed port gives the same
// network failure code as a failed peek, while IPC, which has no peek here, gives -1.
sdint4 comm_msg_peek(comm_port *port, udint4 *length_out, udbyte *buffer, udint4 length,
                     sdint4 retry) {
  switch (port->vio.type) {
    case VIO_TYPE_TCP:
    case VIO_TYPE_SSL:
    case VIO_TYPE_UDP:
    case VIO_TYPE_RDMA:
    case VIO_TYPE_UNIX:
    case VIO_TYPE_TLCP: {
      sdint4 ok = retry ? comm_inet_msg_peek_retry(port, length_out, buffer, length)
                        : comm_inet_msg_peek(port, length_out, buffer, length);
      return ok ? 0 : COMM_EC_NET_FAIL;
    }
    case VIO_TYPE_CLOSED:
      return COMM_EC_NET_FAIL;
    default:
      return -1;
  }
}

}  // extern "C"
