// The stream layer's message send and the short path of its kept receive as
// inline functions, for the framing, which makes one of each a message. The
// exported calls (comm_inet_msg_send, comm_inet_msg_recv_kept) are these
// same bodies; what follows a first attempt that did not finish is out of
// line in comm_stream.cpp.
#pragma once

#include <errno.h>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "comm/comm_inet.h"
#include "os/os_time.h"

// The rest of a send whose first attempt gave r (not all of left bytes at
// p): 1 when every byte went, 0 after the retries failed.
sdint4 comm_inet_send_rest(comm_port *port, const udbyte *p, udint4 left, sdint8 r);

// The kept receive after its short path, or instead of it: with first_done
// its first read was made and gave first_r. Counts a message it receives.
sdint4 comm_inet_recv_kept_rest(void *mem, comm_port *port, udint4 *length_out,
                                udbyte **buffer_in_out, udint4 capacity, udint4 len_offset,
                                udint4 header_len, bool first_done, sdint8 first_r);

namespace comm_stream {

// A socket send under a bound (recv_deadline_us, which covers the whole
// exchange) never blocks: what does not go at once is waited for in poll().
inline bool send_bounded(const comm_port *port) {
  return port->recv_deadline_us != 0 && port->vio.send == viosocket_send;
}

// One send attempt through the port's operation, without blocking when
// the port is bounded.
inline sdint8 send_once(comm_port *port, const void *data, size_t length) {
  return send_bounded(port) ? viosocket_send_nowait(&port->vio, data, length)
                            : port->vio.send(&port->vio, data, length);
}

inline sdint4 send_all(comm_port *port, const void *data, udint4 length) {
  if (length == 0) return 1;
  errno = 0;
  sdint8 r = send_once(port, data, length);
  if (KX_LIKELY(r == static_cast<sdint8>(length))) return 1;
  return comm_inet_send_rest(port, static_cast<const udbyte *>(data), length, r);
}

// The send counters of one message: a failed send counts 100. Gives sent.
inline bool count_sent(comm_port *port, bool sent, udint8 length) {
  if (KX_UNLIKELY(!sent)) {
    port->sent_count += 100;
    return false;
  }
  port->sent_count += 1;
  port->sent_bytes += length;
  return true;
}

inline sdint4 msg_send(comm_port *port, const void *data, udint4 length) {
  const bool timed = KX_UNLIKELY(port->stat_on == 1);
  const udint8 t0 = timed ? kx_get_usec_tick_count() : 0;
  if (!count_sent(port, send_all(port, data, length) != 0, length)) return 0;
  if (timed) port->send_usec += kx_get_usec_tick_count() - t0;
  return 1;
}

// The kept receive's short path is for ports without statistics' times,
// time-outs, a proxy or a receive of one message at a time: its first read
// is made at once, and one whole message in it ends the receive.
inline bool short_recv_ok(const comm_port *port, const udbyte *buf, udint4 capacity,
                          udint4 len_offset, udint4 header_len) {
  return port->stat_on != 1 && (port->vio.recv_timeout | port->recv_deadline_us) == 0 &&
         port->vio.proxy_state != 1 && !port->recv_one && buf != nullptr &&
         capacity > 2 * header_len && len_offset + 4 <= header_len;
}

// The length of the message in buf when the r bytes a read gave are
// exactly one whole message, else 0.
inline udint4 whole_len(const udbyte *buf, sdint8 r, udint4 len_offset, udint4 header_len) {
  if (KX_LIKELY(r >= static_cast<sdint8>(header_len))) {
    udint4 body = kx_le_get_u32(buf + len_offset);
    if (KX_LIKELY(body <= COMM_MSG_MAX_LEN - header_len &&
                  header_len + body == static_cast<udint8>(r)))
      return header_len + body;
  }
  return 0;
}

// What the first read into buf gave (r), and the message's length when it
// is one whole message (then counted), else 0.
struct first_read {
  sdint8 r;
  udint4 whole;
};
inline first_read short_recv(comm_port *port, udbyte *buf, udint4 capacity, udint4 len_offset,
                             udint4 header_len) {
  errno = 0;
  sdint8 r = port->vio.recv(&port->vio, buf, capacity - header_len);
  const udint4 whole = whole_len(buf, r, len_offset, header_len);
  if (KX_LIKELY(whole != 0)) {
    port->recv_count += 1;
    port->recv_bytes += whole;
  }
  return {r, whole};
}

// Anything but one whole message in the first read goes on from that read.
inline sdint4 msg_recv_kept(void *mem, comm_port *port, udint4 *length_out, udbyte **buffer_in_out,
                            udint4 capacity, udint4 len_offset, udint4 header_len) {
  udbyte *const buf = *buffer_in_out;
  if (KX_LIKELY(short_recv_ok(port, buf, capacity, len_offset, header_len))) {
    const first_read got = short_recv(port, buf, capacity, len_offset, header_len);
    *length_out = got.whole;
    if (KX_LIKELY(got.whole != 0)) return 1;
    return comm_inet_recv_kept_rest(mem, port, length_out, buffer_in_out, capacity, len_offset,
                                    header_len, true, got.r);
  }
  return comm_inet_recv_kept_rest(mem, port, length_out, buffer_in_out, capacity, len_offset,
                                  header_len, false, 0);
}

}  // namespace comm_stream
