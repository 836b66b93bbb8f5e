/*
 * Receives length-prefixed messages from a connection, several in one call when they arrive
 * together, and adds and checks the CRC of the service messages built on them.
 * comm_inet_msg_recv_for_ecs_low walks the length words to find where the last message begun ends
 * and reads up to there; comm_inet_msg_recv_for_ecs adds the port's counters. dcrs_msg_recv hands
 * that result to dcrs_msg_is_valid, which recomputes the CRC that dcrs_msg_send stored.
 */
#include "comm/comm_lenmsg.h"

#include <errno.h>
#include <string.h>

#include "base/utl_crc.h"
#include "comm/comm_inet.h"
#include "err/elog.h"
#include "os/os_time.h"

namespace {

udint4 load_u32(const udbyte *p) {
  // Copied bytewise because a length word behind another message can lie at any alignment.
  udint4 v;
  memcpy(&v, p, 4);
  return v;
}

udint2 load_u16(const udbyte *p) {
  udint2 v;
  memcpy(&v, p, 2);
  return v;
}

void log_recv_failure(comm_port *port) {
  // ENOENT stays out of the log unless ecs_log_all is set.
  if (port->err_code == ENOENT && port->ecs_log_all == 0) return;
  elog_report_ex(port->err_code == ECONNRESET ? ELOG_WARNING : ELOG_ERROR,
                 "comm_inet_msg_recv_for_ecs got error, port(%d)[%s:%d] %s",
                 static_cast<int>(port->vio.sd), port->vio.peer_host, port->peer_port,
                 port->err_text);
}

// The floor of 4 holds even for a smaller min_length; it makes each step of the walk over the
// messages move forward.
bool too_short(udint4 length, udint4 min_length) { return length < min_length || length < 4; }

}  // namespace

extern "C" {

sdint4 comm_inet_msg_recv_for_ecs_low(void *mem, rt_memobj *memobj, comm_port *port,
                                      udint4 min_length, udint4 *length_out, udbyte **buffer_in_out,
                                      udint4 capacity) {
  *length_out = 0;
  udbyte *buf = *buffer_in_out;
  // Also keeps the unsigned capacity - 4 - held below from wrapping, as held is at most 3 there.
  if (capacity <= 8) return 0;
  // Four bytes always stay free behind what is held, for the missing bytes of
  // a following length word.
  udint4 held = 0;
  while (held < 4) {
    udint4 n = 0;
    if (!data_recv_inet_once(port, buf + held, &n, capacity - 4 - held)) {
      log_recv_failure(port);
      return 0;
    }
    held += n;
  }
  udint4 len = load_u32(buf);
  if (too_short(len, min_length)) {
    elog_report_ex(ELOG_ERROR,
                   "comm_inet_msg_recv_for_ecs get msg with abnormal length. msg_len:%d, cmd:%d, "
                   "real_len:%d",
                   static_cast<int>(len), held >= 6 ? load_u16(buf + 4) : 65535,
                   static_cast<int>(held));
    return 0;
  }
  if (len > COMM_MSG_MAX_LEN) {
    comm_inet_set_oversize_error(port, len);
    return 0;
  }
  udint4 end = len;
  // More arrived than the first message. With 50 bytes held and lengths 20, 24 and 30, the walk
  // goes to 20, then 44, and finds the third message ending at 74, so 24 bytes remain to be read.
  if (held > len) {
    udint4 pos = len;
    for (;;) {
      if (held - pos < 4) {
        // One to three bytes of the next length word are held here, so at most three are read,
        // which fit in the four kept free.
        if (!data_recv_inet(port, buf + held, 4 - (held - pos))) {
          log_recv_failure(port);
          return 0;
        }
        held = pos + 4;
      }
      udint4 next = load_u32(buf + pos);
      if (too_short(next, min_length)) {
        // What follows is not a message: only those before it count.
        *length_out = pos;
        return 1;
      }
      // Bounds the whole run, not just this message; the subtraction cannot wrap because pos never
      // exceeds the maximum.
      if (next > COMM_MSG_MAX_LEN - pos) {
        comm_inet_set_oversize_error(port, next);
        return 0;
      }
      end = pos + next;
      if (end >= held) break;
      pos = end;
    }
  }
  if (held < end &&
      !comm_inet_msg_recv_more(mem, memobj, port, buffer_in_out, capacity, held, end)) {
    elog_report_ex(ELOG_ERROR, "comm_inet_msg_recv_for_ecs got error, msg_len:%u, real_len:%u", end,
                   held);
    return 0;
  }
  *length_out = end;
  return 1;
}

sdint4 comm_inet_msg_recv_for_ecs(void *mem, rt_memobj *memobj, comm_port *port, udint4 min_length,
                                  udint4 *length_out, udbyte **buffer_in_out, udint4 capacity) {
  udint8 t0 = port->stat_on == 1 ? kx_get_usec_tick_count() : 0;
  sdint4 ok = comm_inet_msg_recv_for_ecs_low(mem, memobj, port, min_length, length_out,
                                             buffer_in_out, capacity);
  if (ok && *length_out > 0) {
    // Counts one receive per successful call, even when it brought several messages.
    port->recv_count += 1;
    port->recv_bytes += *length_out;
    if (port->stat_on == 1) port->recv_usec += kx_get_usec_tick_count() - t0;
  }
  return ok;
}

udint4 dcrs_msg_calc_crc(const void *data, udint4 length) { return utl_calc_crc32(data, length); }

sdint4 dcrs_msg_send(comm_port *port, udbyte *message, udint4 length) {
  if (length < DCRS_MSG_HEAD_LEN) return 0;
  // The CRC covers its own field as zero, so the field is cleared first. The length and version
  // must already be in the head; the caller's buffer is changed.
  memset(message + DCRS_OFF_CRC, 0, 4);
  udint4 crc = dcrs_msg_calc_crc(message, length);
  memcpy(message + DCRS_OFF_CRC, &crc, 4);
  return comm_inet_msg_send(port, message, length);
}

sdint4 dcrs_msg_is_valid_version(udint2 version) { return version == DCRS_MSG_VERSION ? 1 : 0; }

sdint4 dcrs_msg_is_valid(const udbyte *message, udint4 length) {
  if (message == nullptr || length < DCRS_MSG_HEAD_LEN) return 0;
  // length is the total received, so two messages that arrived together do not pass.
  if (load_u32(message + DCRS_OFF_LEN) != length) return 0;
  if (!dcrs_msg_is_valid_version(load_u16(message + DCRS_OFF_VERSION))) return 0;
  // The CRC of the message with its CRC field read as zero.
  static const udbyte zero[4] = {0, 0, 0, 0};
  udint4 crc = kx::crc32_update(0, message, DCRS_OFF_CRC);
  crc = kx::crc32_update(crc, zero, 4);
  crc = kx::crc32_update(crc, message + DCRS_MSG_HEAD_LEN, length - DCRS_MSG_HEAD_LEN);
  return crc == load_u32(message + DCRS_OFF_CRC) ? 1 : 0;
}

sdint4 dcrs_msg_recv(void *mem, comm_port *port, udbyte **buffer_in_out, udint4 capacity,
                     udint4 *length_out) {
  if (!comm_inet_msg_recv_for_ecs(mem, nullptr, port, DCRS_MSG_HEAD_LEN, length_out, buffer_in_out,
                                  capacity))
    return 0;
  // Even when this gives 0, *buffer_in_out may already be a new block that the caller has to free.
  return dcrs_msg_is_valid(*buffer_in_out, *length_out);
}

}  // extern "C"
