// Stream send and receive: retries, whole messages cut by the body length.
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_le.h"
#include "comm/comm_inet.h"
#include "comm/comm_stream_inl.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "os/os_thread.h"
#include "os/os_time.h"

namespace {

constexpr udint4 kStartupCmd = 200;

inline bool retries_by_rule(const comm_port *port) {
  // TLS and RDMA receives retry inside their own operations.
  return port->vio.recv == viosocket_recv || port->vio.type == VIO_TYPE_TLCP;
}

bool past_deadline(const comm_port *port) {
  return port->recv_deadline_us != 0 && kx_get_usec_tick_count() >= port->recv_deadline_us;
}

// One more receive attempt after r failed, when the retry rule allows it:
// counts the attempt and pauses a millisecond. A bounded receive whose time
// is up is not tried again.
bool retry_recv(comm_port *port, sdint8 r, sdint4 *attempt, udint4 start) {
  if (past_deadline(port)) {
    port->err_code = ETIMEDOUT;
    return false;
  }
  if (!retries_by_rule(port) ||
      !socket_err_should_retry(r, port, *attempt, 1,
                               kx_get_tick_count_interval(start, kx_get_tick_count())))
    return false;
  (*attempt)++;
  os_thread_sleep(1);
  return true;
}

// Under the port's bound (recv_deadline_us, which an exchange sets for its
// send and its receive alike), waits until the socket is ready for `events`
// (POLLIN or POLLOUT): true when it is (or reports an error or the end,
// which the read or send then gives), false with errno ETIMEDOUT when the
// bound passes, or EAGAIN when the socket's own time-out for that direction
// (`own_ms`) passes first, as SO_RCVTIMEO / SO_SNDTIMEO would have.
bool wait_ready(comm_port *port, short events, udint4 own_ms) {
  for (;;) {
    udint8 now = kx_get_usec_tick_count();
    if (now >= port->recv_deadline_us) {
      errno = ETIMEDOUT;
      return false;
    }
    udint8 left_ms = (port->recv_deadline_us - now + 999) / 1000;
    bool own = own_ms != 0 && own_ms < left_ms;
    int wait = static_cast<int>(own ? own_ms : left_ms);
    pollfd p = {static_cast<int>(port->vio.sd), events, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // the read or send reports it
    if (own) {
      errno = EAGAIN;
      return false;
    }
  }
}

bool wait_readable(comm_port *port) { return wait_ready(port, POLLIN, port->vio.recv_timeout); }

// For a bounded socket send that found the socket's buffer full.
bool wait_writable(comm_port *port) { return wait_ready(port, POLLOUT, port->vio.send_timeout); }

inline sdint8 do_recv(comm_port *port, void *buf, udint4 len) {
  errno = 0;
  if (port->recv_deadline_us != 0 && len > 0 && port->vio.recv == viosocket_recv &&
      !wait_readable(port))
    return -1;
  return port->vio.recv(&port->vio, buf, len);
}

void set_text(comm_port *port, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_text(comm_port *port, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  kx_vsnprintf(port->err_text, sizeof port->err_text, fmt, ap);
  va_end(ap);
}

void alloc_free(void *mem, rt_memobj *memobj, udbyte *p) {
  if (memobj != nullptr)
    rt_memobj_release(mem, memobj, p);
  else
    mem_free(mem, p);
}

udint4 msg_len_at(const udbyte *msg, udint4 len_offset, udint4 header_len) {
  return header_len + kx_le_get_u32(msg + len_offset);
}

// The rest of a header or the last message could not be received: keep the
// complete messages when a message time-out is set, else fail.
sdint4 comm_deal_msg_recv(comm_port *port, const udbyte *buf, udint4 valid, udint4 held,
                          udint4 len_offset, udint4 header_len, udint4 *length_out) {
  // The text ends in a lone percent sign; it is printed as it is.
  elog_report_ex(ELOG_WARNING, "%s", "comm_inet_msg_recv_low msg is incomplete, received len:%");
  udint4 n = 0;
  for (udint4 pos = 0; pos < valid; n++) pos += msg_len_at(buf + pos, len_offset, header_len);
  if (held > valid) {
    elog_report_ex(
        ELOG_WARNING,
        "comm_deal_msg_recv: the last msg is incomplete, valid len(%d), actual len(%d)\n",
        static_cast<int>(valid), static_cast<int>(held));
    elog_report_ex(ELOG_WARNING,
                   "comm_deal_msg_recv: the last msg is incomplete, last msg received len(%d)\n",
                   static_cast<int>(held - valid));
  }
  elog_report_ex(ELOG_WARNING,
                 "comm_deal_msg_recv: receive (%d) complete msg, total valid msg len (%d)\n",
                 static_cast<int>(n), static_cast<int>(valid));
  if (port->msg_recv_timeout != 0 && valid > 0) {
    *length_out = valid;
    return 1;
  }
  elog_report_ex(ELOG_ERROR, "comm_inet_msg_recv_low->comm_inet_msg_recv_more got error");
  return 0;
}

// The bodies of the exported send and receive calls. An exported function
// does not inline into another (either could be interposed), so the message
// calls use these: one call a message on the short path, with the same errno
// resets, statistics, retry state and texts as the exported ones.
// What send_all does after its first attempt gave r: the rest of the bytes,
// and the failures with their retries.
[[gnu::noinline]] sdint4 send_rest(comm_port *port, const udbyte *p, udint4 left, sdint8 r) {
  sdint4 retries = 0;
  udint4 first_fail = 0;
  const bool bounded = comm_stream::send_bounded(port);
  for (;;) {
    bool failed = r <= 0;
    if (r > 0) {
      p += r;
      left -= static_cast<udint4>(r);
      if (left == 0) return 1;
    } else if (bounded && r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The buffer is full: wait for room; past the bound the send ends
      // with 110 and no retry, the socket's own time-out goes to the rule.
      failed = !wait_writable(port);
      if (failed && errno == ETIMEDOUT) {
        comm_inet_set_errno(port);
        set_text(port, "Error occurs in data_send_inet, code %d", static_cast<int>(port->err_code));
        return 0;
      }
    }
    if (failed) {
      if (r == 0) errno = EPIPE;  // no progress is a failure, not a loop
      if (retries == 0) first_fail = kx_get_tick_count();
      comm_inet_set_errno(port);
      set_text(port, "Error occurs in data_send_inet, code %d", static_cast<int>(port->err_code));
      if (port->vio.type == VIO_TYPE_RDMA) return 0;
      udint4 elapsed = kx_get_tick_count_interval(first_fail, kx_get_tick_count());
      if (!socket_err_should_retry(r < 0 ? r : -1, port, retries, 0, elapsed)) return 0;
      retries++;
      os_thread_sleep(10);
      if (retries % 8 == 0)
        elog_report_ex(ELOG_WARNING, "data_send_inet retry %d time, data_len:%d, code:%d", retries,
                       static_cast<int>(left), static_cast<int>(port->err_code));
    }
    errno = 0;
    r = comm_stream::send_once(port, p, left);
  }
}

using comm_stream::send_all;

inline sdint4 recv_all(comm_port *port, void *buffer, udint4 length) {
  udbyte *p = static_cast<udbyte *>(buffer);
  udint4 got = 0;
  sdint4 attempt = 0;
  udint4 start = kx_get_tick_count();
  while (got < length) {
    sdint8 r = do_recv(port, p + got, length - got);
    if (r > 0) {
      got += static_cast<udint4>(r);
      continue;
    }
    comm_inet_set_errno(port);
    if (retry_recv(port, r, &attempt, start)) continue;
    set_text(port, "Error occurs in data_recv_inet, code %d", static_cast<int>(port->err_code));
    return 0;
  }
  return 1;
}

// What recv_once does after a first attempt that gave r (attempted), or
// from the start: the retries and the failure.
[[gnu::noinline]] sdint4 recv_once_rest(comm_port *port, void *buffer, udint4 *received_out,
                                        udint4 length, bool attempted, sdint8 r) {
  sdint4 attempt = 0;
  // The start only bounds the retries of a port with a receive time-out
  // (socket_err_should_retry): without one, no clock read per receive.
  udint4 start = port->vio.recv_timeout != 0 ? kx_get_tick_count() : 0;
  for (;;) {
    if (!attempted) r = do_recv(port, buffer, length);
    attempted = false;
    if (r > 0 || (r == 0 && length == 0)) {
      *received_out = static_cast<udint4>(r);
      return 1;
    }
    comm_inet_set_errno(port);
    if (retry_recv(port, r, &attempt, start)) continue;
    set_text(port, "Failure occurs in data_recv_inet_once, code(%d) len(%d, %d)",
             static_cast<int>(port->err_code), static_cast<int>(length), static_cast<int>(r));
    return 0;
  }
}

inline sdint4 recv_once(comm_port *port, void *buffer, udint4 *received_out, udint4 length) {
  *received_out = 0;
  // A port with a receive time-out reads the clock before its first read.
  if (port->vio.recv_timeout != 0)
    return recv_once_rest(port, buffer, received_out, length, false, 0);
  sdint8 r = do_recv(port, buffer, length);
  if (KX_LIKELY(r > 0)) {
    *received_out = static_cast<udint4>(r);
    return 1;
  }
  return recv_once_rest(port, buffer, received_out, length, true, r);
}

// recv_once when its first read (of a port without a receive time-out) was
// already made and gave r.
inline sdint4 recv_once_after(comm_port *port, void *buffer, udint4 *received_out, udint4 length,
                              sdint8 r) {
  *received_out = 0;
  if (KX_LIKELY(r > 0)) {
    *received_out = static_cast<udint4>(r);
    return 1;
  }
  return recv_once_rest(port, buffer, received_out, length, true, r);
}

}  // namespace

extern "C" {

udint4 comm_inet_deserved_timeout(udint4 need) {
  if (need <= 10485759u) return 10000;
  return 1000u * (need / 1048576u);
}

sdint4 socket_err_should_retry(sdint8 result, comm_port *port, sdint4 attempt, sdint4 direction,
                               udint4 elapsed_ms) {
  if (port->vio.type == VIO_TYPE_CLOSED || result >= 0) return 0;
  sdint4 e = static_cast<sdint4>(port->err_code);
  switch (e) {
    case EINTR:
    case EAGAIN: {
      if (direction == 0 || direction == 1) {
        udint4 limit = direction == 1 ? port->vio.recv_timeout : port->vio.send_timeout;
        if (limit == 0 || elapsed_ms < limit) return 1;
      }
      port->err_code = ETIMEDOUT;
      elog_report_ex(ELOG_INFO, "socket_err_should_retry false errno:%d, adjust to %d", e,
                     ETIMEDOUT);
      return 0;
    }
    case ETIMEDOUT:
      if (direction == 1) {
        if (port->vio.recv_timeout != 0) return 0;
        if (attempt <= 4) {
          elog_report_ex(ELOG_INFO, "socket_err_should_retry true errno:%d", e);
          return 1;
        }
      } else if (direction == 0 && port->vio.send_timeout != 0) {
        return 0;
      }
      elog_report_ex(ELOG_INFO, "socket_err_should_retry false errno:%d", e);
      return 0;
    case 0:
    case ENOENT:
      return 0;
    default:
      elog_report_ex(ELOG_INFO, "socket_err_should_retry false errno:%d", e);
      return 0;
  }
}

sdint4 comm_inet_set_errno(comm_port *port) {
  port->err_code = static_cast<udint4>(errno);
  return errno;
}

sdint4 data_send_inet(comm_port *port, const void *data, udint4 length) {
  return send_all(port, data, length);
}

sdint4 data_send_inet_ex(comm_port *port, const void *data, udint4 length) {
  port->vio.settimeout(&port->vio, 1, port->timed_send_timeout);
  errno = 0;
  sdint8 r = port->vio.send(&port->vio, data, length);
  if (r == static_cast<sdint8>(length)) return 1;
  comm_inet_set_errno(port);
  set_text(port, "Error occurs in data_send_inet_ex, code %d", static_cast<int>(port->err_code));
  return 0;
}

sdint4 comm_inet_msg_send(comm_port *port, const void *data, udint4 length) {
  return comm_stream::msg_send(port, data, length);
}

sdint4 data_recv_inet(comm_port *port, void *buffer, udint4 length) {
  return recv_all(port, buffer, length);
}

sdint4 data_recv_inet_once(comm_port *port, void *buffer, udint4 *received_out, udint4 length) {
  return recv_once(port, buffer, received_out, length);
}

sdint4 data_recv_inet_once_try(comm_port *port, void *buffer, udint4 *received_out, udint4 length) {
  *received_out = 0;
  sdint8 r = do_recv(port, buffer, length);
  if (r > 0 || length == 0) {
    *received_out = r > 0 ? static_cast<udint4>(r) : 0;
    return 1;
  }
  comm_inet_set_errno(port);
  // Nothing yet: the stream ended, a time-out, or a failure the rule retries.
  if (r == 0 || port->err_code == ETIMEDOUT) return COMM_POLL_TIMEOUT;
  if (port->vio.recv == viosocket_recv && (port->err_code == EINTR || port->err_code == EAGAIN))
    return COMM_POLL_TIMEOUT;
  set_text(port, "Failure occurs in data_recv_inet_once, code(%d) len(%d, %d)",
           static_cast<int>(port->err_code), static_cast<int>(length), static_cast<int>(r));
  return 0;
}

sdint4 data_recv_inet_ex(comm_port *port, void *buffer, udint4 length) {
  port->vio.settimeout(&port->vio, 0, port->msg_recv_timeout);
  if (length < 1) return 0;
  sdint4 attempt = 0;
  udint4 start = kx_get_tick_count();
  for (;;) {
    sdint8 r = do_recv(port, buffer, length);
    if (r > 0) {
      static_cast<udbyte *>(buffer)[r] = 0;
      return 1;
    }
    comm_inet_set_errno(port);
    if (retry_recv(port, r, &attempt, start)) continue;
    set_text(port, "Error occurs in data_recv_inet_ex, code %d", static_cast<int>(port->err_code));
    return 0;
  }
}

sdint4 data_recv_inet_ex2(void *thread, comm_port *port, void *buffer, udint4 length,
                          udint4 *received_out) {
  os_thread_is_running_reset_inner(thread, 83);
  udbyte *p = static_cast<udbyte *>(buffer);
  *received_out = 0;
  sdint4 attempt = 0, rc = 0;
  udint4 start = kx_get_tick_count();
  while (*received_out < length) {
    sdint8 r = do_recv(port, p + *received_out, length - *received_out);
    if (r > 0) {
      *received_out += static_cast<udint4>(r);
      continue;
    }
    comm_inet_set_errno(port);
    if (r == 0 && port->err_code == 0) break;  // the stream ended; the count tells
    if (retry_recv(port, r, &attempt, start)) continue;
    set_text(port, "Error occurs in data_recv_inet, code %d", static_cast<int>(port->err_code));
    rc = port->err_code == ETIMEDOUT ? COMM_EC_RECV_TIMEOUT : COMM_EC_NET_FAIL;
    break;
  }
  os_thread_is_running_set_inner(thread, 2);
  return rc;
}

sdint4 comm_inet_msg_recv_fixed(comm_port *port, void *buffer, udint4 length) {
  udbyte *p = static_cast<udbyte *>(buffer);
  udint4 got = 0;
  while (got < length) {
    udint4 n = 0;
    if (!data_recv_inet_once(port, p + got, &n, length - got)) return 0;
    got += n;
  }
  return 1;
}

sdint4 comm_rdma_msg_recv_once(comm_port *port, void *buffer, udint4 length) {
  udint4 n = 0;
  return data_recv_inet_once(port, buffer, &n, length);
}

void comm_inet_set_oversize_error(comm_port *port, udint4 length) {
  port->err_code = CR_MSG_TOO_LONG;
  set_text(port, "msg too long to %u", length);
}

}  // extern "C"

namespace {

// With keep, a message larger than capacity is received into the kept
// buffer, grown to the message's size at once up to COMM_PORT_KEEP_MAX (a
// header cannot make the port hold more than that before the bytes come),
// and by doubling beyond it. Without, it comes in new blocks.
sdint4 recv_more(void *mem, rt_memobj *memobj, comm_port *port, udbyte **buffer_in_out,
                 udint4 capacity, udint4 have, udint4 need, comm_keep_buf *keep) {
  if (need > capacity && need > COMM_MSG_MAX_LEN) {
    comm_inet_set_oversize_error(port, need);
    return 0;
  }
  udint4 t = port->msg_recv_timeout;
  udint4 deserved = comm_inet_deserved_timeout(need);
  bool raised = t != 0 && t < deserved;
  if (raised) port->vio.settimeout(&port->vio, 0, deserved);
  // The buffer grows as the bytes come: when it is full it doubles, never
  // beyond the message. What a header announces is never allocated before
  // half of it has arrived, so the last block is the message's size.
  udbyte *const orig = *buffer_in_out;
  udbyte *cur = orig;
  udbyte *grown = nullptr;  // cur when it is a block of this receive
  udint4 cap = capacity;
  sdint4 ok = 1;
  while (have < need) {
    if (keep != nullptr && (have >= cap || (cur != keep->p && need > cap))) {
      udint4 next = need <= COMM_PORT_KEEP_MAX || cap >= need / 2 ? need : 2 * cap;
      // Growing the kept buffer keeps its bytes; into it from elsewhere they
      // are copied.
      const bool in_kept = cur == keep->p;
      udbyte *kept = comm_keep_buf_get(mem, keep, next, in_kept ? have : 0);
      if (kept == nullptr) {
        port->err_code = CR_OUT_OF_MEMORY;
        set_text(port, "comm_inet_msg_recv_more msg mem alloc failed to %d",
                 static_cast<int>(next));
        ok = 0;
        break;
      }
      if (!in_kept) memcpy(kept, cur, have);
      cur = kept;
      cap = next;
    } else if (have >= cap) {
      udint4 next = cap >= need / 2 ? need : 2 * cap;
      auto *blk =
          static_cast<udbyte *>(memobj != nullptr ? rt_memobj_alloc(mem, memobj, next, KX_FLINE)
                                                  : mem_malloc_ex(mem, next, KX_FLINE));
      if (blk == nullptr) {
        port->err_code = CR_OUT_OF_MEMORY;
        set_text(port, "comm_inet_msg_recv_more msg mem alloc failed to %d",
                 static_cast<int>(next));
        ok = 0;
        break;
      }
      memcpy(blk, cur, have);
      if (grown != nullptr) alloc_free(mem, memobj, grown);
      cur = grown = blk;
      cap = next;
    }
    udint4 part = (need < cap ? need : cap) - have;
    if (!recv_all(port, cur + have, part)) {
      ok = 0;
      break;
    }
    have += part;
  }
  if (raised) port->vio.settimeout(&port->vio, 0, t);
  if (!ok) {
    if (grown != nullptr) alloc_free(mem, memobj, grown);
    *buffer_in_out = orig;
    return 0;
  }
  *buffer_in_out = cur;
  return 1;
}

// A proxy header ahead of the first message: -1 to fail, 1 to receive more,
// 0 when it is gone (its bytes dropped from the front) or there is none.
[[gnu::noinline]] sdint4 proxy_step(comm_port *port, udbyte *buf, udint4 *held_io, udint4 want) {
  comm_transport_plugins *pl = comm_get_transport_plugins();
  if (pl->proxy_header == nullptr) return 0;
  udint4 held = *held_io;
  udint4 consumed = 0;
  sdint4 pr = pl->proxy_header(port, buf, held, &consumed);
  if (pr < 0) return -1;
  // A header that does not fit the room can never be completed.
  if (pr == 1 && held >= want) return -1;
  if (pr == 1) return 1;
  if (consumed > 0) {
    memmove(buf, buf + consumed, held - consumed);
    *held_io = held - consumed;
  }
  return 0;
}

// The rest of recv_low when more than the first message of m bytes arrived
// (held bytes at buf).
[[gnu::noinline]] sdint4 recv_several(void *mem, rt_memobj *memobj, comm_port *port,
                                      udint4 *length_out, udbyte **buffer_in_out, udint4 capacity,
                                      udint4 len_offset, udint4 header_len, comm_keep_buf *keep,
                                      udbyte *buf, udint4 held, udint4 m) {
  const udint4 H = header_len;
  // More than one message arrived.
  udint4 cmd = kx_le_get_u16(buf + 4);
  if (cmd == kStartupCmd) {
    char peer[VIO_PEER_HOST_SIZE] = "";
    udint2 pp = 0;
    if (port->vio.peer_addr(&port->vio, peer, &pp, 0) == 0)
      elog_report_ex(ELOG_INFO, "receive RO6 connection from %s", peer);
    else
      elog_report_ex(ELOG_INFO, "receive RO6 connection from UNKNOWN ip");
    port->err_code = CR_UNKNOWN_ERROR;
    set_text(port, "%s", kx_client_error_text(CR_UNKNOWN_ERROR));
    return 0;
  }
  udint4 pos = m;
  for (;;) {
    if (held - pos < H) {
      if (!recv_all(port, buf + held, H - (held - pos)))
        return comm_deal_msg_recv(port, buf, pos, held, len_offset, H, length_out);
      held = pos + H;
    }
    udint4 b = kx_le_get_u32(buf + pos + len_offset);
    if (b > COMM_MSG_MAX_LEN - H || pos + H + b > COMM_MSG_MAX_LEN) {
      comm_inet_set_oversize_error(port, b);
      return 0;
    }
    udint4 next = pos + H + b;
    if (next <= held) {
      pos = next;
      if (pos == held) {
        *length_out = pos;
        return 1;
      }
      continue;
    }
    if (!recv_more(mem, memobj, port, buffer_in_out, capacity, held, next, keep)) {
      buf = *buffer_in_out;
      return comm_deal_msg_recv(port, buf, pos, held, len_offset, H, length_out);
    }
    *length_out = next;
    return 1;
  }
}

// first_done: the first read of the loop below was made (by the short path
// of comm_inet_msg_recv_kept) and gave first_r.
sdint4 recv_low(void *mem, rt_memobj *memobj, comm_port *port, udint4 *length_out,
                udbyte **buffer_in_out, udint4 capacity, udint4 len_offset, udint4 header_len,
                comm_keep_buf *keep, bool first_done = false, sdint8 first_r = 0) {
  *length_out = 0;
  udbyte *buf = *buffer_in_out;
  const udint4 H = header_len;
  if (capacity == 0) {
    udint4 n = 0;
    recv_once(port, buf, &n, 0);
    return 1;
  }
  if (len_offset + 4 > H || capacity < H) {
    port->err_code = CR_UNKNOWN_ERROR;
    set_text(port, "%s", kx_client_error_text(CR_UNKNOWN_ERROR));
    return 0;
  }
  // Room for the rest of one more header always stays behind what is held;
  // a receive of one message reads its header alone first.
  const udint4 room = capacity > 2 * H ? capacity - H : capacity;
  const udint4 want = port->recv_one && port->vio.proxy_state != 1 ? H : room;
  udint4 held = 0;
  for (;;) {
    udint4 n = 0;
    sdint4 got = first_done ? recv_once_after(port, buf + held, &n, want - held, first_r)
                            : recv_once(port, buf + held, &n, want - held);
    first_done = false;
    if (!got) return 0;
    held += n;
    if (KX_UNLIKELY(port->vio.proxy_state == 1)) {
      sdint4 pr = proxy_step(port, buf, &held, want);
      if (pr < 0) return 0;
      if (pr == 1) continue;
    }
    if (held >= H) break;
    if (held >= room) return 0;
  }
  udint4 body = kx_le_get_u32(buf + len_offset);
  if (body > COMM_MSG_MAX_LEN - H) {
    comm_inet_set_oversize_error(port, body);
    return 0;
  }
  udint4 m = H + body;
  if (held == m) {
    *length_out = m;
    return 1;
  }
  if (held < m) {
    if (!recv_more(mem, memobj, port, buffer_in_out, capacity, held, m, keep)) {
      elog_report_ex(ELOG_ERROR, "comm_inet_msg_recv_low got error, msg_len:%u, real_len:%u", m,
                     held);
      return 0;
    }
    *length_out = m;
    return 1;
  }
  return recv_several(mem, memobj, port, length_out, buffer_in_out, capacity, len_offset, H, keep,
                      buf, held, m);
}

}  // namespace

sdint4 comm_inet_send_rest(comm_port *port, const udbyte *p, udint4 left, sdint8 r) {
  return send_rest(port, p, left, r);
}

sdint4 comm_inet_recv_kept_rest(void *mem, comm_port *port, udint4 *length_out,
                                udbyte **buffer_in_out, udint4 capacity, udint4 len_offset,
                                udint4 header_len, bool first_done, sdint8 first_r) {
  udint8 t0 = !first_done && port->stat_on == 1 ? kx_get_usec_tick_count() : 0;
  sdint4 ok = recv_low(mem, nullptr, port, length_out, buffer_in_out, capacity, len_offset,
                       header_len, &port->keep_recv, first_done, first_r);
  if (ok && *buffer_in_out != nullptr && *length_out > 0) {
    port->recv_count += 1;
    port->recv_bytes += *length_out;
    if (port->stat_on == 1) port->recv_usec += kx_get_usec_tick_count() - t0;
  }
  return ok;
}

extern "C" {

sdint4 comm_inet_msg_recv_more(void *mem, rt_memobj *memobj, comm_port *port,
                               udbyte **buffer_in_out, udint4 capacity, udint4 have, udint4 need) {
  return recv_more(mem, memobj, port, buffer_in_out, capacity, have, need, nullptr);
}

sdint4 comm_inet_msg_recv_low(void *mem, rt_memobj *memobj, comm_port *port, udint4 *length_out,
                              udbyte **buffer_in_out, udint4 capacity, udint4 len_offset,
                              udint4 header_len) {
  return recv_low(mem, memobj, port, length_out, buffer_in_out, capacity, len_offset, header_len,
                  nullptr);
}

sdint4 comm_inet_msg_recv(void *mem, rt_memobj *memobj, comm_port *port, udint4 *length_out,
                          udbyte **buffer_in_out, udint4 capacity, udint4 len_offset,
                          udint4 header_len) {
  udint8 t0 = port->stat_on == 1 ? kx_get_usec_tick_count() : 0;
  sdint4 ok = recv_low(mem, memobj, port, length_out, buffer_in_out, capacity, len_offset,
                       header_len, nullptr);
  if (ok && *buffer_in_out != nullptr && *length_out > 0) {
    port->recv_count += 1;
    port->recv_bytes += *length_out;
    if (port->stat_on == 1) port->recv_usec += kx_get_usec_tick_count() - t0;
  }
  return ok;
}

sdint4 comm_inet_msg_recv_kept(void *mem, comm_port *port, udint4 *length_out,
                               udbyte **buffer_in_out, udint4 capacity, udint4 len_offset,
                               udint4 header_len) {
  return comm_stream::msg_recv_kept(mem, port, length_out, buffer_in_out, capacity, len_offset,
                                    header_len);
}

sdint4 comm_inet_msg_recv_one_mlet(comm_port *port, udbyte *buffer, udint4 limit,
                                   udint4 first_length, sdint4 wait, udint4 *received_out) {
  *received_out = 0;
  udint4 got = 0;
  if (first_length < 4 || first_length > limit) {
    comm_inet_set_oversize_error(port, first_length);
    return 0;
  }
  if (wait) {
    port->vio.settimeout(&port->vio, 0, 1000);
    port->msg_recv_timeout = 1000;
    udint4 n = 0;
    sdint4 r = data_recv_inet_once_try(port, buffer, &n, first_length);
    port->vio.settimeout(&port->vio, 0, 0);
    port->msg_recv_timeout = 0;
    if (r == COMM_POLL_TIMEOUT) return 1;
    if (r != 1) return 0;
    got = n;
  }
  if (got < first_length && !comm_inet_msg_recv_fixed(port, buffer + got, first_length - got))
    return 0;
  if (got < first_length) got = first_length;
  udint4 whole = kx_le_get_u32(buffer);
  if (whole > limit || whole < first_length) {
    comm_inet_set_oversize_error(port, whole);
    return 0;
  }
  if (whole > got && !comm_inet_msg_recv_fixed(port, buffer + got, whole - got)) return 0;
  *received_out = whole;
  return 1;
}

sdint4 comm_inet_msg_peek_retry(comm_port *port, udint4 *length_out, void *buffer, udint4 length) {
  *length_out = 0;
  sdint4 attempt = 0;
  udint4 start = kx_get_tick_count();
  for (;;) {
    errno = 0;
    sdint8 r = port->vio.peek(&port->vio, buffer, length);
    if (r > 0) {
      *length_out = static_cast<udint4>(r);
      return 1;
    }
    comm_inet_set_errno(port);
    if (port->vio.recv == viosocket_recv &&
        socket_err_should_retry(r, port, attempt, 1,
                                kx_get_tick_count_interval(start, kx_get_tick_count()))) {
      attempt++;
      os_thread_sleep(1);
      continue;
    }
    set_text(port, "Error occurs when msg peek, code %d", static_cast<int>(port->err_code));
    return 0;
  }
}

sdint4 comm_inet_msg_peek(comm_port *port, udint4 *length_out, void *buffer, udint4 length) {
  *length_out = 0;
  errno = 0;
  sdint8 r = port->vio.peek(&port->vio, buffer, length);
  if (r > 0) {
    *length_out = static_cast<udint4>(r);
    return 1;
  }
  comm_inet_set_errno(port);
  set_text(port, "Error occurs when msg peek, code %d", static_cast<int>(port->err_code));
  return (port->err_code == EINTR || port->err_code == EAGAIN) ? 1 : 0;
}

}  // extern "C"
