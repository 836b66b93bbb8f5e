// Reliable UDP: packets, the handshake, the liveness thread and the
// transfer of whole messages in single or multi mode.
#include "comm/comm_rudp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "comm/comm_inet.h"
#include "knl/mem2_pool.h"
#include "os/os_mem.h"
#include "os/os_thread.h"
#include "os/os_time.h"

namespace {

// Turns a datagram socket into a message transport that cuts each message into numbered blocks,
// acknowledges them and repeats lost ones. A connection starts with one request and one response,
// which fix the mode, the idle limit and the window size; a message then goes block by block or
// through a sliding window. After a complete receive the port joins a list whose thread probes the
// peer, and the next send or receive takes it off first, so that one thread at a time reads the
// socket. Both ends must keep the same sequence number, held in the port's state.
std::atomic<udint4> g_unit_ms{1000};
// The process-wide record that vioudp_get_sys sets up on first use, as the client side (side 1). A
// server passes its own record to vioudp_accept.
udp_sys g_sys;

// Stands for "no tick taken". vioudp_err_need_retry then counts tries instead of measuring elapsed
// time.
constexpr udint4 kNone = 0xFFFFFFFFu;

udint4 now() { return kx_get_tick_count(); }
udint4 since(udint4 tc) { return kx_get_tick_count_interval(tc, now()); }
// Milliseconds in one protocol second. Time-outs, idle limits and probe intervals all scale with
// it, so a unit of 10 makes a 3-second wait last 30 ms.
udint4 unit() { return g_unit_ms.load(std::memory_order_relaxed); }

vioudp_state *st_of(comm_port *p) { return static_cast<vioudp_state *>(p->vio.udp); }
int fd_of(const vio *v) { return static_cast<int>(v->sd); }

void vioudp_print(vioudp_state *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes one trace line, cut at 1023 characters, straight to the descriptor. A negative trace_file
// means no tracing, so callers need no test of their own.
void vioudp_print(vioudp_state *s, const char *fmt, ...) {
  if (s == nullptr || s->trace_file < 0) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  ssize_t w = ::write(s->trace_file, line, len);
  (void)w;
}

void vioudp_logfile_flush(vioudp_state *s) {
  if (s->trace_file < 0) return;
  ::fsync(s->trace_file);
  struct stat sb;
  // Keeps a trace bounded: once the file has passed VIOUDP_TRACE_MAX it is reopened empty,
  // dropping what it held. If the reopening fails, trace_file becomes -1 and the port goes on
  // without a trace.
  if (fstat(s->trace_file, &sb) == 0 && sb.st_size > VIOUDP_TRACE_MAX) {
    ::close(s->trace_file);
    s->trace_file = ::open(s->trace_name, O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  }
}

void vioudp_logfile_close(vioudp_state *s) {
  if (s->trace_file >= 0) ::close(s->trace_file);
  s->trace_file = -1;
}

void logfile_open(vioudp_state *s) {
  s->trace_file = -1;
  if (!s->trace_on) return;
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  // The tick and the address of the state tell apart ports opened within the same second.
  snprintf(s->trace_name, sizeof s->trace_name, "%s_udp_%04d%02d%02d_%02d%02d%02d_%u_%p.log",
           s->sys->side ? "kxclient" : "zedazazu", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_hour, tmv.tm_min, tmv.tm_sec, now(), static_cast<void *>(s));
  // A file of that name already there: this port traces nothing.
  s->trace_file = ::open(s->trace_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Whole protocol seconds and milliseconds to wait, as poll() milliseconds.
int wait_ms(udint4 seconds, udint4 ms) {
  // Computed in 64 bits and clamped to the largest int, because poll() takes a negative time-out
  // as "wait for ever". With a unit of 1000, 3 seconds and 0 ms give 3000.
  udint8 t = static_cast<udint8>(seconds) * unit() + static_cast<udint8>(ms) * unit() / 1000;
  return t > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(t);
}

// Records the error and yields 0, the failure value of most callers, so that they can write
// "return fail(p)". With code 0 the current errno is recorded, so nothing that changes errno may
// come between the failing call and this one.
sdint4 fail(comm_port *p, udint4 code = 0) { return vioudp_set_last_err(p, KX_FLINE, code); }

// A datagram goes whole or not at all, so any count other than len is a failure.
sdint4 send_pkt(comm_port *p, const udbyte *buf, udint4 len) {
  sdint8 r = p->vio.send(&p->vio, buf, len);
  if (r != static_cast<sdint8>(len)) {
    fail(p);
    return 0;
  }
  return 1;
}

// One packet within the wait: 0 with *len, 1 time-out, -1 failed read, -2
// poll error, hang-up or an empty read.
sdint4 vioudp_do_poll(vio *v, udint4 seconds, udint4 ms, udbyte *buf, udint4 *len) {
  if (v->sd <= 0) return -2;
  pollfd pfd = {fd_of(v), POLLIN, 0};
  int r = ::poll(&pfd, 1, wait_ms(seconds, ms));
  if (r == 0) {
    // Set by hand because poll() leaves errno alone on a time-out. retryable_errno reads it next
    // and must not find the error of some earlier call.
    errno = ETIMEDOUT;
    return 1;
  }
  // An interrupted poll counts as a time-out, which the callers answer with a retry.
  if (r < 0) return errno == EINTR ? 1 : -2;
  // A packet that is already waiting is read even if the socket also reports an error; without one
  // the error ends the wait.
  if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    if (!(pfd.revents & POLLIN)) return -2;
  }
  // May write VIOUDP_PKT_MAX bytes, so buf must have at least that much room whatever the caller
  // expects to get.
  sdint8 n = v->recv(v, buf, VIOUDP_PKT_MAX);
  if (n < 0) return -1;
  if (n == 0) return -2;
  *len = static_cast<udint4>(n);
  return 0;
}

bool retryable_errno() {
  int e = errno;
  // Zero is included because a round in which no call failed leaves errno at 0, as in the connect
  // loop, which clears it first.
  return e == 0 || e == EINTR || e == EAGAIN || e == ETIMEDOUT;
}

// Decides whether a silent wait may be repeated. Without a start tick it allows try counts 0 to 3,
// so the fifth time-out in a row fails. With one it goes by time: for a max_idle of 15, retries go
// on until 15 protocol seconds have passed since that tick.
bool vioudp_err_need_retry(vioudp_state *s, sdint4 try_cnt, udint4 since_tc) {
  if (!retryable_errno()) return false;
  if (since_tc == kNone) return try_cnt <= 3;
  udint4 passed = since(since_tc);
  if (passed <= static_cast<udint4>(s->max_idle) * unit()) return true;
  vioudp_print(s, "MAX_SECOND: cur_tc: %u, last_detect_tc: %u\n", now(), since_tc);
  return false;
}

void ctl(udbyte *buf, udbyte type, udint4 seq, udint4 tc) { vioudp_init_hdr(buf, type, seq, tc); }

// The range both ends accept in a handshake. The window arithmetic relies on the block count
// staying within 4 to 32, and the liveness check on an idle limit of at least 5.
bool valid_mode(udbyte mode, udbyte idle, udbyte btu) {
  return mode != 0 && idle >= 5 && idle <= 60 && btu >= 4 && btu <= 32;
}

// The message buffer of a receive, grown as bytes come (never beyond the
// announced length before they arrive).
struct sink {
  void *mem;
  comm_port *port;
  // The caller's buffer pointer, updated in place whenever the data moves to a larger block.
  udbyte **buf;
  // Usable bytes of *buf. The four extra bytes allocated in sink_room are not counted.
  udint4 cap;
  // When set, growth goes through this kept buffer instead of the pool, and own stays null.
  comm_keep_buf *keep;
  // Upper limit of the growth: the length the message announces, or for a receive VIOUDP_MSG_MAX
  // until its header has been read.
  udint4 total;
  udbyte *own;  // a block of this receive, freed when replaced
};

// Makes room for need bytes while keeping the first have bytes. need must not exceed total, since
// the new size is cut to total.
sdint4 sink_room(sink *k, udint4 have, udint4 need) {
  if (need <= k->cap) return 1;
  // Small buffers jump to 65536 and larger ones double. For a total of 200000, a buffer of 65536
  // grows to 131072 and then to 200000, not 262144.
  udint8 next = k->cap < 4096 ? 65536 : static_cast<udint8>(k->cap) * 2;
  if (next < need) next = need;
  if (next > k->total) next = k->total;
  udbyte *nb = nullptr;
  if (k->keep != nullptr) {
    // Compared before the call, while keep->p still names the block that was in use. Data in the
    // kept block is left for comm_keep_buf_get to preserve; data in the caller's buffer is copied
    // over here.
    const bool in_kept = *k->buf == k->keep->p;
    nb = comm_keep_buf_get(k->mem, k->keep, static_cast<udint4>(next), in_kept ? have : 0);
    if (nb != nullptr && !in_kept && have > 0) memcpy(nb, *k->buf, have);
  } else {
    nb = static_cast<udbyte *>(mem_malloc_ex(k->mem, next + 4, KX_FLINE));
    if (nb != nullptr && have > 0) memcpy(nb, *k->buf, have);
    // Frees the previous block only if this receive allocated it. The buffer the caller handed in
    // is never in own and so is left alone.
    if (nb != nullptr && k->own != nullptr) mem_free(k->mem, k->own);
    if (nb != nullptr) k->own = nb;
  }
  if (nb == nullptr) return fail(k->port, CR_OUT_OF_MEMORY);
  *k->buf = nb;
  k->cap = static_cast<udint4>(next);
  return 1;
}

// ---- sequence reset ----

// Sender: #RESET with the connection's seq, then #ACK_RESET with it.
sdint4 vioudp_req_reset_seq(comm_port *p, vioudp_state *s) {
  // Brings both ends back to sequence 0 before a message that would run past the limit. The peer
  // answers from its receive loop, so this must come before the first block.
  udbyte pkt[VIOUDP_PKT_MAX];
  udbyte in[VIOUDP_PKT_MAX + 4];
  // The old number is kept for all repeats, because the answer is matched against it and s->seq
  // changes only on success.
  const udint4 want = s->seq;
  sdint4 retries = 0;
  for (;;) {
    ctl(pkt, VIOUDP_RESET, want, 0);
    vioudp_print(s, "#RESET, seq: %u\n", want);
    if (!send_pkt(p, pkt, VIOUDP_CTL_LEN)) return 0;
    sdint4 wait = rtt_start(&s->rtt);
    for (;;) {
      udint4 n = 0;
      sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(wait), 0, in, &n);
      if (r == 1 || (r == -1 && retryable_errno())) {
        vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n", retries, wait);
        if (!vioudp_err_need_retry(s, retries, kNone)) return fail(p);
        retries++;
        // Leaving the inner loop sends #RESET again, now with a doubled wait.
        rtt_backup(&s->rtt);
        break;
      }
      if (r < 0 || n < VIOUDP_CTL_LEN) {
        if (r < 0) return fail(p);
        continue;
      }
      udbyte t = vioudp_hdr_get_type(in);
      if (t == VIOUDP_DISCONN) return fail(p);
      if (t == VIOUDP_ACK_RESET && vioudp_hdr_get_seq(in) == want) {
        s->seq = 0;
        return 1;
      }
      if (t != VIOUDP_ACK_RESET) vioudp_print(s, "need #ACK_RESET => %s\n", vioudp_get_msg_type(t));
      // Any other packet of sufficient size shows that the peer is alive, so the count of silent
      // waits starts over.
      retries = 0;
    }
  }
}

// Blocks of a message of len bytes.
udint4 blocks_of(udint4 len) { return (len + VIOUDP_BLOCK - 1) / VIOUDP_BLOCK; }
// Bytes in block index, which must be below blocks_of(total) or the subtraction wraps. With blocks
// of 1000 bytes and a total of 2500, index 1 gives 1000 and index 2 gives 500.
udint4 block_len(udint4 total, udint4 index) {
  udint4 off = index * VIOUDP_BLOCK;
  return total - off < VIOUDP_BLOCK ? total - off : VIOUDP_BLOCK;
}

struct recv_state;
sdint4 vioudp_resp_reset_seq(comm_port *p, vioudp_state *s, udint4 seq, recv_state *rs);

// ---- single mode ----

sdint4 vioudp_send_single(comm_port *p, vioudp_state *s, const udbyte *data, udint4 len) {
  vioudp_print(s, "\n%s\n##############start_seq: %u, msg_len: %d##############\n",
               "vioudp_send_single", s->seq, static_cast<sdint4>(len));
  // An empty message puts nothing on the wire and uses no sequence number.
  if (len == 0) return 1;
  const udint4 nb = blocks_of(len);
  // Keeps the whole message below the limit, so that the ordering comparisons on sequence numbers
  // never meet a wrap. With a limit of 1000 and 10 blocks, a seq of 990 still goes ahead and 991
  // resets first.
  if (s->seq > VIOUDP_SEQ_LIMIT - nb && !vioudp_req_reset_seq(p, s)) return 0;
  udbyte pkt[VIOUDP_PKT_MAX];
  udbyte in[VIOUDP_PKT_MAX + 4];
  for (udint4 b = 0; b < nb; b++) {
    const udint4 bseq = s->seq;
    // Moved on before the acknowledgement, so that within the loop bseq is the block in flight and
    // s->seq the number the peer will use or expect next.
    s->seq++;
    const udint4 bl = block_len(len, b);
    udint4 plen = vioudp_init_send(data + static_cast<udint8>(b) * VIOUDP_BLOCK, bl, bseq, pkt);
    vioudp_hdr_set_type(pkt, VIOUDP_DATA);
    vioudp_hdr_set_len(pkt, len);
    sdint4 retries = 0;
    bool acked = false;
    while (!acked) {
      udint4 tc = now();
      // A fresh tick for each copy. The acknowledgement echoes it, so the round trip is measured
      // from the copy being answered even after a repeat.
      vioudp_hdr_set_tc(pkt, tc);
      vioudp_print(s, "#DATA, seq: %u\n", bseq);
      if (!send_pkt(p, pkt, plen)) return 0;
      sdint4 wait = rtt_start(&s->rtt);
      udint4 waited_from = now();
      // Unrelated packets do not extend the wait: after each one only the remainder of the wait is
      // polled for.
      sdint4 left = wait;
      for (;;) {
        udint4 n = 0;
        sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(left), 0, in, &n);
        if (r == 1 || (r == -1 && retryable_errno())) {
          vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n", retries, wait);
          if (!vioudp_err_need_retry(s, retries, kNone)) return fail(p);
          retries++;
          rtt_backup(&s->rtt);
          break;
        }
        if (r < 0) return fail(p);
        if (n < VIOUDP_CTL_LEN) continue;
        const udbyte t = vioudp_hdr_get_type(in);
        const udint4 q = vioudp_hdr_get_seq(in);
        if (t == VIOUDP_DISCONN) {
          vioudp_print(s, "#DISCONN, seq: %u\n", q);
          return fail(p);
        }
        if (b + 1 == nb && t == VIOUDP_DATA && q == s->seq && n >= VIOUDP_HDR_LEN) {
          // The peer's next message has begun: our last block arrived.
          vioudp_print(s, "#DATA, seq: %u\n", q);
          // The packet belongs to the receive that follows, and the socket will not deliver it
          // twice. It is parked in the state, where that receive takes it as its first input.
          memcpy(s->saved_pkt, in, n);
          s->saved_len = n;
          return 1;
        }
        // The peer probes or resets with the number after our last block, which it can only have
        // reached by receiving the whole message. Its final acknowledgement was lost, and this
        // packet stands in for it.
        if (b + 1 == nb && (t == VIOUDP_DETECT || t == VIOUDP_RESET) && q == s->seq) {
          vioudp_print(s, "#DETECT, seq: %u\n", q);
          if (t == VIOUDP_RESET) {
            // A reset is not answered here; the next receive finds it in saved_pkt and replies.
            memcpy(s->saved_pkt, in, n);
            s->saved_len = n;
            return 1;
          }
          return vioudp_resp_detect(p, q, vioudp_hdr_get_tc(in));
        }
        if ((t == VIOUDP_ACK || t == VIOUDP_DATA || t == VIOUDP_DETECT) && q == bseq) {
          vioudp_print(s, "#ACK, seq: %u\n", q);
          // An acknowledgement echoes our own tick. The other two types carry a tick of the peer,
          // which says nothing about our round trip.
          if (t == VIOUDP_ACK) rtt_stop(&s->rtt, vioudp_hdr_get_tc(in));
          acked = true;
          break;
        }
        vioudp_print(s, "need #ACK => %s\n", vioudp_get_msg_type(t));
        udint4 passed = since(waited_from) / unit();
        // With a wait of 3 and 2 whole seconds gone, 1 is left. Fractions are dropped, so the
        // total may run slightly over the wait.
        left = wait - static_cast<sdint4>(passed);
        if (left <= 0) {
          // The peer is sending something, so this repeat does not count as a silent try and the
          // wait is not doubled.
          retries = 0;
          break;  // send the block again
        }
      }
    }
  }
  return 1;
}

// The blocks after the first of a message of total bytes: each prompted by
// the #ACK of the one before. 0 failed.
sdint4 vioudp_recv_more(comm_port *p, vioudp_state *s, sink *k, udint4 total, udint4 first,
                        udint4 &have, udint4 &last_seq, udint4 &last_tc) {
  udbyte in[VIOUDP_PKT_MAX + 4];
  udint4 n = 0;
  udbyte ack[VIOUDP_CTL_LEN];
  const udint4 nb = blocks_of(total);
  sdint4 retries = 0;
  for (udint4 b = 1; b < nb; b++) {
    // The acknowledgement of the previous block is also the request for the next one. The one for
    // the last block is left to the caller, after this returns.
    ctl(ack, VIOUDP_ACK, last_seq, last_tc);
    vioudp_print(s, "#ACK, seq: %u\n", last_seq);
    if (!send_pkt(p, ack, VIOUDP_CTL_LEN)) return 0;
    udint4 ack_tc = now();
    // Remembers whether the request went out more than once, in which case the arriving block
    // cannot be matched to one of the copies.
    bool resent = false;
    retries = 0;
    sdint4 wait = rtt_start(&s->rtt);
    sdint4 left = wait;
    udint4 waited_from = now();
    for (;;) {
      sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(left), 0, in, &n);
      if (r == 1 || (r == -1 && retryable_errno())) {
        vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n", retries, wait);
        if (!vioudp_err_need_retry(s, retries, kNone)) return fail(p);
        retries++;
        rtt_backup(&s->rtt);
      resend:
        if (!send_pkt(p, ack, VIOUDP_CTL_LEN)) return 0;
        resent = true;
        wait = left = rtt_start(&s->rtt);
        waited_from = now();
        continue;
      }
      if (r < 0) return fail(p);
      if (n < VIOUDP_CTL_LEN) continue;
      const udbyte t = vioudp_hdr_get_type(in);
      const udint4 q = vioudp_hdr_get_seq(in);
      if (t == VIOUDP_DISCONN) {
        vioudp_print(s, "#DISCONN, seq: %u\n", q);
        return fail(p);
      }
      // Accepts exactly the block expected next: right number, the same announced length as the
      // first block, and precisely the bytes that position must hold. Testing n first keeps the
      // subtraction from wrapping.
      if (t == VIOUDP_DATA && q == s->seq && n > VIOUDP_HDR_LEN &&
          vioudp_hdr_get_len(in) == total && n - VIOUDP_HDR_LEN == block_len(total, q - first))
        break;
      // A block seen before lost its acknowledgement: answer it again.
      if (t == VIOUDP_DATA && q == last_seq) goto resend;
      vioudp_print(s, "#DATA, seq: %u => need_seq: %u\n", q, s->seq);
      left = wait - static_cast<sdint4>(since(waited_from) / unit());
      if (left <= 0) goto resend;
    }
    last_seq = s->seq;
    s->seq = last_seq + 1;
    // Samples the time from our acknowledgement to the block it prompted, and skips it after a
    // repeat, where the start would be ambiguous.
    if (!resent) rtt_stop(&s->rtt, ack_tc);
    const udint4 bl = n - VIOUDP_HDR_LEN;
    // Grows the buffer before the copy, and only for bytes that have arrived, so a large announced
    // length alone allocates little.
    if (!sink_room(k, have, have + bl)) return 0;
    memcpy(*k->buf + have, in + VIOUDP_HDR_LEN, bl);
    have += bl;
    last_tc = vioudp_hdr_get_tc(in);
  }
  return 1;
}

// The trace is flushed where a wait costs nothing: the client when it starts
// sending, the server when it starts receiving. A client that flushed when
// its receive starts would sit in fsync() while the server's reply comes,
// long enough for the server's retries to run out.
sdint4 vioudp_recv_single(comm_port *p, vioudp_state *s, sink *k, udint4 *length_out) {
  if (s->sys->side == 0) vioudp_logfile_flush(s);
  vioudp_print(s, "\n%s\n##############start_seq: %u##############\n", "vioudp_recv_single",
               s->seq);
  udbyte in[VIOUDP_PKT_MAX + 4];
  udint4 n = 0;
  sdint4 retries = 0;
  // Until a packet has come, five silent waits end the receive; afterwards the idle limit counts
  // from the latest packet. A peer that takes long to prepare its reply but keeps probing thus
  // holds the receive open.
  udint4 last_pkt = kNone;
  udbyte ack[VIOUDP_CTL_LEN];
  // The first block.
  if (s->saved_len > 0) {
    // A preceding send may have caught the start of this message while waiting for its last
    // acknowledgement. It is consumed once, as if just read.
    n = s->saved_len;
    memcpy(in, s->saved_pkt, n);
    s->saved_len = 0;
  }
  for (;;) {
    if (n == 0) {
      sdint4 wait = rtt_start(&s->rtt);
      sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(wait), 0, in, &n);
      if (r == 1 || (r == -1 && retryable_errno())) {
        vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n", retries, wait);
        if (!vioudp_err_need_retry(s, retries, last_pkt)) return fail(p);
        retries++;
        rtt_backup(&s->rtt);
        n = 0;
        continue;
      }
      if (r < 0) return fail(p);
    }
    const udint4 got = n;
    // Clearing n makes the next pass poll again; the exit below puts it back when the first block
    // has been found.
    n = 0;
    if (got < VIOUDP_CTL_LEN) continue;
    last_pkt = now();
    retries = 0;
    const udbyte t = vioudp_hdr_get_type(in);
    const udint4 q = vioudp_hdr_get_seq(in);
    if (t == VIOUDP_DISCONN) {
      vioudp_print(s, "#DISCONN, seq: %u\n", q);
      return fail(p);
    }
    // The peer's liveness thread is asking while its reply is being prepared. The answer keeps the
    // connection from being closed on that side.
    if (t == VIOUDP_DETECT && q == s->seq) {
      vioudp_print(s, "#DETECT, seq: %u\n", q);
      if (!vioudp_resp_detect(p, q, vioudp_hdr_get_tc(in))) return 0;
      continue;
    }
    // Answered at once, after which s->seq is 0 and the first block is expected under that number.
    if (t == VIOUDP_RESET && q == s->seq) {
      if (!vioudp_resp_reset_seq(p, s, q, nullptr)) return 0;
      continue;
    }
    if (t == VIOUDP_DATA && q == s->seq && got > VIOUDP_HDR_LEN) {
      n = got;
      break;
    }
    vioudp_print(s, "need #DATA => %s\n", vioudp_get_msg_type(t));
  }
  const udint4 total = vioudp_hdr_get_len(in);
  if (total > VIOUDP_MSG_MAX) return fail(p, CR_MSG_TOO_LONG);
  // The first block must be full, or hold the entire message if that is shorter. This also rules
  // out a total of 0, for which no block exists.
  if (total == 0 || n - VIOUDP_HDR_LEN != block_len(total, 0)) return fail(p, CR_UNKNOWN_ERROR);
  // Set before the first sink_room call, which uses it to limit how far the buffer grows.
  k->total = total;
  const udint4 first = s->seq;
  udint4 have = 0;
  if (!sink_room(k, 0, n - VIOUDP_HDR_LEN)) return 0;
  memcpy(*k->buf, in + VIOUDP_HDR_LEN, n - VIOUDP_HDR_LEN);
  have = n - VIOUDP_HDR_LEN;
  udint4 last_seq = s->seq;
  udint4 last_tc = vioudp_hdr_get_tc(in);
  s->seq++;
  vioudp_print(s, "#DATA, seq: %u\n", last_seq);
  if (!vioudp_recv_more(p, s, k, total, first, have, last_seq, last_tc)) return 0;
  ctl(ack, VIOUDP_ACK, last_seq, last_tc);
  vioudp_print(s, "#ACK, seq: %u\n", last_seq);
  if (!send_pkt(p, ack, VIOUDP_CTL_LEN)) return 0;
  // Joined after the last acknowledgement went out. If that one is lost, the probes carry the
  // number after the message and tell the waiting sender that all of it arrived.
  vioudp_add_detect(&p->vio);
  *length_out = total;
  return 1;
}

// ---- multi mode ----

struct window {
  // Slots start to last are in use, and slot start + i stands for sequence base + i. With base 100
  // and start 3, slot 5 is block 102.
  udbyte start, last;
  udint4 base;
  // 1 marks a block as acknowledged when sending and as received when receiving.
  udbyte flags[VIOUDP_WIN_SLOTS];
};

void vioudp_init_env(window *w, udint4 base) {
  memset(w, 0, sizeof *w);
  w->base = base;
}
// Slots in use less one.
udint4 vioudp_get_last_block(const window *w) { return static_cast<udint4>(w->last - w->start); }
// At least 1: a new window already counts its first slot, which stands for the block at base.
udint4 win_used(const window *w) { return vioudp_get_last_block(w) + 1; }
// Slots and base advance together, so the remaining slots keep their sequence numbers.
void vioudp_move_start_by_offset(window *w, udint4 n) {
  w->start = static_cast<udbyte>(w->start + n);
  w->base += n;
}
// One cleared slot after last.
void vioudp_send_end_move_next(window *w) {
  // Does not check the end of the array; vioudp_adjust_send_start makes room beforehand.
  w->last++;
  w->flags[w->last] = 0;
}
// Used flags down to slot 0.
void vioudp_move_start(window *w) {
  if (w->start == 0) return;
  // Taken before start and last change. With start 5 and last 8 the four flags move to slots 0 to
  // 3, while base stays, since the slots still stand for the same blocks.
  const udint4 used = win_used(w);
  memmove(w->flags, w->flags + w->start, used);
  memset(w->flags + used, 0, VIOUDP_WIN_SLOTS - used);
  w->last = static_cast<udbyte>(used - 1);
  w->start = 0;
}
void vioudp_move_last_to_next(window *w) {
  // Must come before the slots are cleared, because the step is the number in use. A base of 100
  // with 8 slots becomes 108.
  w->base += win_used(w);
  w->start = w->last = 0;
  memset(w->flags, 0, sizeof w->flags);
}

struct send_state {
  window w;
  // Distance of next_seq from the window's base at the time it was chosen.
  sdint4 offset;
  // 0: the window has been emptied and the next block must be chosen anew; 1: more blocks may
  // follow without waiting; 2: an acknowledgement is needed first.
  udbyte mode;
  udbyte retries;
  udbyte done;
  udint4 first_seq, end_seq, next_seq;
  // 0 until the message's last block enters the window, 1 when it has just entered and still has
  // to be sent, 2 once that send is due or done. The window stops growing from 1 on.
  udint4 all_in_window;
  // Largest number of blocks in flight, as agreed in the handshake.
  udbyte btu;
  udint4 max_sent;  // newest block sent
  const udbyte *data;
  udint4 len;
};

// The window and send state of a message of nb blocks from the
// connection's seq.
void vioudp_send_init(send_state *ss, const vioudp_state *s, const udbyte *data, udint4 len,
                      udint4 nb) {
  memset(ss, 0, sizeof *ss);
  ss->btu = s->btu_count;
  ss->data = data;
  ss->len = len;
  vioudp_init_env(&ss->w, s->seq);
  ss->first_seq = ss->next_seq = s->seq;
  ss->end_seq = s->seq + nb;
  // A message of one block waits at once; a longer one starts by filling the window.
  ss->mode = nb == 1 ? 2 : 1;
}

// Block next_seq into pkt; its length.
udint4 send_build(const send_state *ss, udbyte *pkt) {
  // Block position within the message, which also gives the data offset, widened to 64 bits before
  // the multiplication.
  const udint4 idx = ss->next_seq - ss->first_seq;
  const udint4 plen = vioudp_init_send(ss->data + static_cast<udint8>(idx) * VIOUDP_BLOCK,
                                       block_len(ss->len, idx), ss->next_seq, pkt);
  vioudp_hdr_set_type(pkt, VIOUDP_DATA);
  vioudp_hdr_set_len(pkt, ss->len);
  // Every block carries its own tick, so that round-trip samples are of
  // one block and not of the message so far.
  vioudp_hdr_set_tc(pkt, now());
  return plen;
}

// Drops k acknowledged blocks from the front of the window.
void vioudp_adjust_send_start(send_state *ss, udint4 k) {
  window *w = &ss->w;
  if (k == 0) return;
  if (k >= win_used(w)) {
    // Nothing is left in flight. Mode 0 makes vioudp_adjust_send_mode start from the new base.
    vioudp_move_last_to_next(w);
    ss->offset = 0;
    ss->mode = 0;
  } else {
    vioudp_move_start_by_offset(w, k);
    ss->offset = ss->offset > static_cast<sdint4>(k) ? ss->offset - static_cast<sdint4>(k) : 0;
  }
  // Shifts the flags down while there is still space for btu more slots, so that later one-slot
  // extensions stay inside the array.
  if (w->start + ss->btu > VIOUDP_WIN_SLOTS - 1) vioudp_move_start(w);
}

// Chooses the next block to send and whether to wait after it. For btu 4 and blocks 100 to 105,
// blocks 100 to 103 go out in mode 1; the window is then full and mode 2 points at 100. Once 100
// is acknowledged, the window is extended and 104 goes next.
void vioudp_adjust_send_mode(send_state *ss) {
  window *w = &ss->w;
  if (ss->mode == 0) {
    ss->next_seq = w->base;
    // No block is in flight here, so this counts everything still to be sent, and 0 means the
    // message is through.
    const udint4 left = ss->end_seq - w->base;
    if (left > 1) {
      ss->mode = 1;
    } else if (left == 1) {
      ss->all_in_window = 1;
      ss->mode = 2;
    } else {
      ss->done = 1;
    }
    return;
  }
  // The window may not grow, either because btu blocks are out or because the last block is in it.
  // next_seq goes back to the oldest block, the one to repeat if the wait brings nothing.
  if (vioudp_get_last_block(w) >= static_cast<udint4>(ss->btu) - 1 || ss->all_in_window) {
    ss->mode = 2;
    ss->offset = 0;
    ss->next_seq = w->base;
    return;
  }
  vioudp_send_end_move_next(w);
  ss->offset = static_cast<sdint4>(vioudp_get_last_block(w));
  ss->next_seq = w->base + static_cast<udint4>(ss->offset);
  // The slot just added is the last block, so sending it is followed by a wait even if the window
  // is not full.
  if (ss->end_seq == w->base + win_used(w)) {
    ss->mode = 2;
    ss->all_in_window = 1;
  } else {
    ss->mode = 1;
  }
}

// Applies a windowed #ACK; true when the sender may proceed.
bool vioudp_adjust_send(vioudp_state *s, send_state *ss, const udbyte *a, udint4 alen) {
  window *w = &ss->w;
  // The shortest windowed acknowledgement: the header, a count at byte 9 and the first missing
  // number at bytes 10 to 13. Further missing blocks take one byte each, as offsets from the
  // first.
  if (alen < 14) return false;
  const udint4 cnt = a[9];
  if (cnt == 0 || alen < 14 + cnt - 1) return false;
  const udint4 need = kx_le_get_u32(a + 10);
  const udint4 aseq = vioudp_hdr_get_seq(a);
  // Nothing beyond what was sent can be acknowledged.
  if (need - w->base > win_used(w) && need > w->base) return false;
  // Everything before need has arrived, so the window can advance that far even if earlier
  // acknowledgements were lost.
  if (need > w->base) {
    if (need == ss->end_seq) {
      ss->done = 1;
      return true;
    }
    vioudp_adjust_send_start(ss, need - w->base);
  }
  if (ss->mode != 0) {
    // The block that prompted the acknowledgement has arrived as well, even when it lies past the
    // last one listed as missing.
    if (aseq >= w->base && aseq - w->base < win_used(w)) w->flags[w->start + (aseq - w->base)] = 1;
    if (cnt >= 2) {
      if (s->trace_file >= 0) {
        vioudp_print(s, "LOST_CNT: %d, LOST_ARR: %u, ", static_cast<sdint4>(cnt), need);
        for (udint4 i = 1; i < cnt; i++)
          vioudp_print(s, " %u%s", a[13 + i], i + 1 == cnt ? "\n\n" : "");
      }
      // Blocks between two listed gaps were received. With need 101 and an offset of 2, blocks 101
      // and 103 are missing and 102 is marked. Nothing is concluded about blocks after the last
      // gap.
      udint4 prev = need;
      for (udint4 i = 1; i < cnt; i++) {
        const udint4 miss = need + a[13 + i];
        if (miss <= prev) break;  // not ascending: the rest is not trusted
        for (udint4 q = prev + 1; q < miss; q++)
          if (q >= w->base && q - w->base < win_used(w)) w->flags[w->start + (q - w->base)] = 1;
        prev = miss;
      }
    }
    // The marks may have closed a gap at the front, so the leading run of acknowledged slots
    // leaves the window now.
    udint4 c = 0;
    while (w->start + c <= w->last && w->flags[w->start + c]) c++;
    vioudp_adjust_send_start(ss, c);
  }
  // An emptied window lets the sender go on. While it is still filling there is no wait to end,
  // and in mode 2 the wait ends once the block at next_seq is acknowledged or already behind the
  // window.
  if (ss->mode == 0) return true;
  if (ss->mode == 1) return false;
  return ss->next_seq < w->base ||
         (ss->next_seq - w->base < win_used(w) && w->flags[w->start + (ss->next_seq - w->base)]);
}

// Classifies one packet while sending; 0 failed, 1 go on, 2 proceed.
sdint4 vioudp_ack_send(comm_port *p, vioudp_state *s, send_state *ss, const udbyte *in, udint4 n) {
  if (n < VIOUDP_CTL_LEN) return 1;
  const udbyte t = vioudp_hdr_get_type(in);
  const udint4 q = vioudp_hdr_get_seq(in);
  // A packet of any type proves the peer is there, so the count of silent waits starts over.
  ss->retries = 0;
  switch (t) {
    case VIOUDP_DISCONN:
      vioudp_print(s, "#DISCONN, seq: %u\n", q);
      return fail(p);
    case VIOUDP_ACK:
      if (q >= ss->first_seq && q < ss->end_seq) {
        vioudp_print(s, "#ACK, seq: %u\n", q);
        rtt_stop(&s->rtt, vioudp_hdr_get_tc(in));
        return vioudp_adjust_send(s, ss, in, n) ? 2 : 1;
      }
      vioudp_print(s, "#ACK, seq: %u => need_seq:(%u, %u)\n", q, ss->first_seq, ss->end_seq);
      return 1;
    case VIOUDP_DETECT:
      // The peer is past the message and probing from its list. It needs its answer, and the probe
      // replaces the lost final acknowledgement.
      if (q == ss->end_seq) {
        vioudp_print(s, "OVER=>#DETECT, seq: %u\n\n", q);
        if (!vioudp_resp_detect(p, q, vioudp_hdr_get_tc(in))) return 0;
        ss->done = 1;
        return 2;
      }
      vioudp_print(s, "#DETECT, seq: %u => need_seq: %u\n", q, ss->end_seq);
      return 1;
    case VIOUDP_RESET:
    case VIOUDP_DATA:
      // The peer has begun its next message or wants to reset before it, either of which implies
      // it has all of this one. A span of numbers is accepted because the first block of that
      // message may itself be lost or overtaken.
      if ((t == VIOUDP_RESET && q == ss->end_seq) ||
          (t == VIOUDP_DATA && q >= ss->end_seq && q - ss->end_seq <= VIOUDP_NEXT_SPAN &&
           n > VIOUDP_HDR_LEN)) {
        vioudp_print(s, "OVER=>%s, seq: %u\n\n", vioudp_get_msg_type(t), q);
        memcpy(s->saved_pkt, in, n);
        s->saved_len = n;
        ss->done = 1;
        return 2;
      }
      vioudp_print(s, "%s, seq: %u => need_min_seq: %u\n", vioudp_get_msg_type(t), q, ss->end_seq);
      return 1;
    default:
      return 1;
  }
}

// Reads every packet already waiting, without blocking; 0 failed.
sdint4 vioudp_send_nowait(comm_port *p, vioudp_state *s, send_state *ss) {
  udbyte in[VIOUDP_PKT_MAX + 4];
  for (;;) {
    udint4 n = 0;
    // A zero wait makes this a look at the queue. It empties the queue between two sends, so
    // acknowledgements are applied early without slowing the filling of the window.
    sdint4 r = vioudp_do_poll(&p->vio, 0, 0, in, &n);
    if (r == 1) return 1;
    if (r == -1 && retryable_errno()) {
      if (++ss->retries > 4) return fail(p);
      return 1;
    }
    if (r < 0) return fail(p);
    if (vioudp_ack_send(p, s, ss, in, n) == 0) return 0;
    // Stops at once, since further packets may belong to the peer's next message and saved_pkt
    // holds just one.
    if (ss->done) return 1;
  }
}

// Waits up to rtt_start seconds for an acknowledgement that lets the sender
// proceed; *timed_out when none came. 0 failed.
sdint4 vioudp_send_wait(comm_port *p, vioudp_state *s, send_state *ss, udbyte *pkt, udint4 *plen,
                        bool *timed_out) {
  udbyte in[VIOUDP_PKT_MAX + 4];
  // Fixed for the whole call, so irrelevant packets cannot stretch the wait.
  const sdint4 wait = rtt_start(&s->rtt);
  const udint4 from = now();
  *timed_out = false;
  for (;;) {
    sdint4 left = wait - static_cast<sdint4>(since(from) / unit());
    if (left < 0) left = 0;
    udint4 n = 0;
    // With nothing left a thousandth of a protocol second is still polled, so a packet that is
    // already there is taken before a time-out is declared.
    sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(left), left == 0 ? 1 : 0, in, &n);
    if (r == 1 || (r == -1 && retryable_errno())) {
      vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n\n", ss->retries, wait);
      if (!vioudp_err_need_retry(s, ss->retries, kNone)) return fail(p);
      ss->retries++;
      rtt_backup(&s->rtt);
      *timed_out = true;
      return 1;
    }
    if (r < 0) return fail(p);
    sdint4 c = vioudp_ack_send(p, s, ss, in, n);
    if (c == 0) return 0;
    if (ss->done) return 1;
    if (c == 2) {
      // Picks the next block before returning; the caller sees the change in next_seq and builds
      // that one.
      vioudp_adjust_send_mode(ss);
      return 1;
    }
    // The receiver has seen the newest block and still lists the oldest
    // one as missing: it was lost, so it goes again now rather than after
    // the time-out.
    if (n >= 14 && in[0] == VIOUDP_ACK && vioudp_hdr_get_seq(in) == ss->max_sent &&
        kx_le_get_u32(in + 10) == ss->w.base && ss->next_seq == ss->w.base) {
      *plen = send_build(ss, pkt);
      if (!send_pkt(p, pkt, *plen)) return 0;
    }
  }
}

// Sends through a sliding window: in mode 1 it sends and glances at the queue, in mode 2 it sends
// and waits. s->seq stays at the message's first number until all blocks are acknowledged.
sdint4 vioudp_send_multi(comm_port *p, vioudp_state *s, const udbyte *data, udint4 len) {
  vioudp_print(s, "\n%s\n##############start_seq: %u, msg_len: %d##############\n",
               "vioudp_send_multi", s->seq, static_cast<sdint4>(len));
  const udint4 nb = blocks_of(len);
  if (len > 0 && s->seq > VIOUDP_SEQ_LIMIT - nb && !vioudp_req_reset_seq(p, s)) return 0;
  send_state ss;
  vioudp_send_init(&ss, s, data, len, nb);
  udbyte pkt[VIOUDP_PKT_MAX];
  udint4 plen = 0;
  for (;;) {
    // Also the way out for an empty message, whose first and end numbers are equal.
    if (ss.next_seq >= ss.end_seq && ss.w.base >= ss.end_seq) break;
    plen = send_build(&ss, pkt);
  again:
    if (!send_pkt(p, pkt, plen)) return 0;
    // Compared as a signed difference, so a repeated older block does not lower it. The second
    // test sets the starting value, since max_sent begins at 0 whatever the first number is.
    if (static_cast<sdint4>(ss.next_seq - ss.max_sent) > 0 || ss.next_seq == ss.first_seq)
      ss.max_sent = ss.next_seq;
    if (ss.mode == 1) {
      vioudp_print(s, "NOWAIT: seq: %u\n", ss.next_seq);
      if (!vioudp_send_nowait(p, s, &ss)) return 0;
      if (!ss.done) vioudp_adjust_send_mode(&ss);
      if (ss.done) break;
      // The last block has just been chosen but not sent. Marking it 2 and looping sends it, after
      // which mode 2 leads to the wait.
      if (ss.all_in_window == 1) {
        ss.all_in_window = 2;
        continue;
      }
      if (ss.mode != 2) continue;
    }
    vioudp_print(s, "WAIT: seq: %u\n", ss.next_seq);
    const udint4 before = ss.next_seq;
    bool timed_out = false;
    if (!vioudp_send_wait(p, s, &ss, pkt, &plen, &timed_out)) return 0;
    if (ss.done) break;
    // An acknowledgement moved the sender on to another block, which the top of the loop builds.
    if (!timed_out && ss.next_seq != before) {
      if (ss.all_in_window == 1) ss.all_in_window = 2;
      continue;
    }
    if (ss.next_seq >= ss.end_seq && ss.w.base >= ss.end_seq) break;
    // A time-out while waiting for the last block's acknowledgement goes
    // back to the oldest block not acknowledged. Repeating the last block
    // may never end: a receiver that has it answers with its latest
    // acknowledgement, which need not name it (another block may have come
    // after it), while the block it lists as missing is never sent.
    if (timed_out && ss.next_seq != ss.w.base) ss.next_seq = ss.w.base;
    // Block next_seq again, with a new tick: after a full window it is the
    // oldest one not acknowledged, not sent yet in this round.
    plen = send_build(&ss, pkt);
    goto again;
  }
  // Now equal to the number the peer reaches after delivering the message, so its probes and its
  // next message match.
  s->seq = ss.end_seq;
  return 1;
}

// One multi-mode receive. Flags are indexed by slot but buf by distance from base, so the two must
// be advanced separately.
struct recv_state {
  window w;
  // The pending acknowledgement, kept so that a time-out or a duplicate block can send it again;
  // ack_len 0 means there is none yet.
  udbyte ack[VIOUDP_PKT_MAX];
  udint4 ack_len;
  udint4 total;  // 0 until the first block
  udint4 first;  // sequence of the message's first block
  // Bytes already moved to the caller's buffer; they end where the block at w.base begins.
  udint4 delivered;
  // Byte 0 belongs to the block at w.base whatever w.start is, so blocks that arrive early wait
  // here until the gap before them closes.
  udbyte buf[VIOUDP_WIN_SLOTS * VIOUDP_BLOCK];
};

// The receiver's answer to a #RESET of its seq: #ACK_RESET of that seq
// with tick 0, and the sequence from 0. Single mode (rs null) sends it at
// once; multi mode makes it the pending acknowledgement, which the
// receive loop sends. 0 when the answer could not be sent.
sdint4 vioudp_resp_reset_seq(comm_port *p, vioudp_state *s, udint4 seq, recv_state *rs) {
  if (rs == nullptr) {
    udbyte ack[VIOUDP_CTL_LEN];
    ctl(ack, VIOUDP_ACK_RESET, seq, 0);
    if (!send_pkt(p, ack, VIOUDP_CTL_LEN)) return 0;
    s->seq = 0;
    return 1;
  }
  ctl(rs->ack, VIOUDP_ACK_RESET, seq, 0);
  rs->ack_len = VIOUDP_CTL_LEN;
  s->seq = 0;
  // The window was set up for the old number; base and first must follow s->seq or the peer's
  // first block would be dropped.
  rs->w.base = 0;
  rs->first = 0;
  return 1;
}

// Delivers what is contiguous; 1 complete, 0 not yet, -1 failed.
sdint4 vioudp_flush_msg(recv_state *rs, sink *k, vioudp_state *s) {
  window *w = &rs->w;
  udint4 c = 0;
  while (w->start + c <= w->last && w->flags[w->start + c]) c++;
  // The run reaches the end of the message. The last block may be short, so the count is compared
  // in full blocks while only the remaining bytes are copied.
  if (rs->delivered + static_cast<udint8>(c) * VIOUDP_BLOCK >= rs->total) {
    const udint4 rest = rs->total - rs->delivered;
    if (!sink_room(k, rs->delivered, rs->total)) return -1;
    memcpy(*k->buf + rs->delivered, rs->buf, rest);
    rs->delivered = rs->total;
    return 1;
  }
  // Delivery waits for a run of btu blocks, which keeps the shifting of buf below rare. For a btu
  // of 8, seven blocks in a row stay in the window.
  if (c < s->btu_count) return 0;
  const udint4 bytes = c * VIOUDP_BLOCK;
  vioudp_print(s, "FLUSH: %d\n", static_cast<sdint4>(bytes));
  if (!sink_room(k, rs->delivered, rs->delivered + bytes)) return -1;
  memcpy(*k->buf + rs->delivered, rs->buf, bytes);
  rs->delivered += bytes;
  const udint4 used = win_used(w);
  if (c == used) {
    vioudp_move_last_to_next(w);
  } else {
    // Closes up the buffer to match the new base. The flags are not moved, because start advances
    // over the delivered slots instead.
    memmove(rs->buf, rs->buf + bytes, (used - c) * VIOUDP_BLOCK);
    vioudp_move_start_by_offset(w, c);
  }
  return 0;
}

// Stores one #DATA; 1 new, 0 duplicate, -1 dropped.
sdint4 vioudp_adjust_recv(recv_state *rs, const udbyte *in, udint4 n) {
  window *w = &rs->w;
  const udint4 q = vioudp_hdr_get_seq(in);
  // Unsigned, so a number before base becomes huge and fails the window test along with those too
  // far ahead.
  const udint4 dist = q - w->base;
  // Blocks beyond the window or the message, or of another length, are
  // dropped: nothing may land outside the window buffer.
  if (dist >= VIOUDP_WIN_SLOTS) return -1;
  const udint4 idx = q - rs->first;
  if (static_cast<udint8>(idx) * VIOUDP_BLOCK >= rs->total) return -1;
  // Requires the exact size for that position. An accepted block therefore fills its place and
  // leaves no stale bytes that would be delivered later.
  if (n - VIOUDP_HDR_LEN != block_len(rs->total, idx)) return -1;
  if (vioudp_hdr_get_len(in) != rs->total) return -1;
  // Moves the flags to slot 0 when the block would fall off the end. Since dist is below
  // VIOUDP_WIN_SLOTS, it fits afterwards.
  if (w->start + dist > VIOUDP_WIN_SLOTS - 1) vioudp_move_start(w);
  const udint4 slot = w->start + dist;
  if (slot > VIOUDP_WIN_SLOTS - 1) return -1;
  if (slot > w->last) {
    // Skipped slots may hold flags of an earlier use; cleared, they are reported as missing. For
    // last 2 and slot 5, slots 3 to 5 are cleared.
    for (udint4 i = w->last + 1u; i <= slot; i++) w->flags[i] = 0;
    w->last = static_cast<udbyte>(slot);
  }
  if (w->flags[slot]) return 0;
  w->flags[slot] = 1;
  // Placed by dist and not by slot, because buf starts at base.
  memcpy(rs->buf + dist * VIOUDP_BLOCK, in + VIOUDP_HDR_LEN, n - VIOUDP_HDR_LEN);
  return 1;
}

// What one #DATA did to a receive in multi mode.
enum recv_step {
  RECV_FAILED = -1,
  RECV_SKIP = 0,  // not a block of a message: polling goes on
  RECV_OLD = 1,   // dropped or a duplicate (the acknowledgement is sent again)
  RECV_NEW = 2,   // stored
  RECV_DONE = 3,  // the message is complete and acknowledged
};

// Stores a block, builds the acknowledgement it prompts and delivers what
// is contiguous; complete, the message's last acknowledgement goes, seq
// moves past it and the port joins the liveness list.
sdint4 recv_block(comm_port *p, vioudp_state *s, recv_state *rs, sink *k, const udbyte *in,
                  udint4 n, udint4 *length_out) {
  const sdint4 stored = vioudp_adjust_recv(rs, in, n);
  // The acknowledgement built earlier stays as it was, and the receive loop sends that one again
  // if there is one.
  if (stored < 0) return RECV_OLD;
  // A block again: the current acknowledgement, prompted by it, so that a
  // sender waiting for this block's acknowledgement gets it even when other
  // blocks came after its first copy.
  rs->ack_len = vioudp_init_ack_multi(rs->ack, vioudp_hdr_get_seq(in), vioudp_hdr_get_tc(in),
                                      rs->w.base, rs->w.start, rs->w.last, rs->w.flags);
  if (stored == 0) return RECV_OLD;
  const sdint4 f = vioudp_flush_msg(rs, k, s);
  if (f < 0) return RECV_FAILED;
  if (f == 0) return RECV_NEW;
  // Sent here because the receive loop ends with this block. The window has no gaps at this point,
  // so it names the message's end as the first missing number.
  if (!send_pkt(p, rs->ack, rs->ack_len)) return RECV_FAILED;
  s->seq = rs->first + blocks_of(rs->total);
  vioudp_add_detect(&p->vio);
  *length_out = rs->total;
  return RECV_DONE;
}

// The first block of a message fixes its length (a block announcing 0
// bytes is not one); then it is stored as any other, and a message of one
// block is complete with it.
sdint4 vioudp_recv_first(comm_port *p, vioudp_state *s, recv_state *rs, sink *k, const udbyte *in,
                         udint4 n, udint4 *length_out) {
  const udint4 total = vioudp_hdr_get_len(in);
  if (total > VIOUDP_MSG_MAX) {
    fail(p, CR_MSG_TOO_LONG);
    return RECV_FAILED;
  }
  if (total == 0) return RECV_SKIP;
  // Blocks may arrive out of order, so the length comes from whichever one arrives first; all of
  // them carry it.
  rs->total = total;
  k->total = total;
  return recv_block(p, s, rs, k, in, n, length_out);
}

sdint4 vioudp_recv_multi(comm_port *p, vioudp_state *s, sink *k, udint4 *length_out) {
  if (s->sys->side == 0) vioudp_logfile_flush(s);
  vioudp_print(s, "\n%s\n##############start_seq: %u##############\n", "vioudp_recv_multi", s->seq);
  // Taken from the heap, as it holds the blocks of an entire window. The guard below releases it
  // on every return.
  recv_state *rs = static_cast<recv_state *>(os_malloc(sizeof(recv_state)));
  if (rs == nullptr) return fail(p, CR_OUT_OF_MEMORY);
  struct guard {
    recv_state *r;
    ~guard() { os_free(r); }
  } g{rs};
  // The block buffer and acknowledgement are left uninitialised; the flags and ack_len say which
  // parts of them hold data.
  memset(&rs->w, 0, sizeof rs->w);
  rs->w.base = s->seq;
  rs->ack_len = 0;
  rs->total = 0;
  rs->first = s->seq;
  rs->delivered = 0;
  // Tick of the last probe answered before the message began. While it is set, the idle limit
  // rather than the number of tries decides how long to wait.
  udint4 probe_tc = kNone;
  sdint4 retries = 0;
  udbyte in[VIOUDP_PKT_MAX + 4];
  udint4 n = 0;
  bool have_saved = false;
  if (s->saved_len > 0) {
    n = s->saved_len;
    memcpy(in, s->saved_pkt, n);
    s->saved_len = 0;
    have_saved = true;
  }
  for (;;) {
    const udint4 round_tc = now();
    // Each round opens by sending the pending acknowledgement, and so a time-out, a new block and
    // a duplicate are all answered by starting another round.
    if (rs->ack_len > 0 && !have_saved && !send_pkt(p, rs->ack, rs->ack_len)) return 0;
    bool timed_out = false;
    const sdint4 wait = rtt_start(&s->rtt);
    bool to_top = false;
    while (!to_top) {
      if (!have_saved) {
        sdint4 r = vioudp_do_poll(&p->vio, static_cast<udint4>(wait), 0, in, &n);
        if (r == 1 || (r == -1 && retryable_errno())) {
          vioudp_print(s, "FAIL, try_cnt: %d, wait_sec: %d\n", retries, wait);
          if (!vioudp_err_need_retry(s, retries, probe_tc)) return fail(p);
          retries++;
          rtt_backup(&s->rtt);
          timed_out = true;
          break;
        }
        if (r < 0) return fail(p);
      }
      have_saved = false;
      if (n < VIOUDP_CTL_LEN) continue;
      retries = 0;
      const udbyte t = vioudp_hdr_get_type(in);
      const udint4 q = vioudp_hdr_get_seq(in);
      if (t == VIOUDP_DISCONN) {
        vioudp_print(s, "#DISCONN, seq: %u\n", q);
        return fail(p);
      }
      if (t == VIOUDP_DETECT) {
        // Answered only before the message starts. From then on the peer is sending, and s->seq
        // still names the first block.
        if (q == s->seq && rs->total == 0) {
          vioudp_print(s, "#DETECT, seq: %u\n", q);
          if (!vioudp_resp_detect(p, q, vioudp_hdr_get_tc(in))) return 0;
          probe_tc = now();
        } else {
          vioudp_print(s, "#DETECT, seq: %u => need_seq: %u\n", q, s->seq);
        }
        continue;
      }
      if (t == VIOUDP_RESET) {
        // Valid only between messages, since it discards the numbering the window is built on.
        if (q == s->seq && rs->total == 0) {
          vioudp_print(s, "#RESET, seq: %u\n", q);
          vioudp_resp_reset_seq(p, s, q, rs);
        } else {
          vioudp_print(s, "#RESET, seq: %u => need_seq: %u\n", q, s->seq);
        }
        // Holds for a repeated #RESET too. After the first one s->seq is 0 and no longer matches,
        // but the pending answer is still #ACK_RESET, so it goes out again.
        if (rs->ack_len == VIOUDP_CTL_LEN && vioudp_hdr_get_type(rs->ack) == VIOUDP_ACK_RESET)
          to_top = true;
        continue;
      }
      if (t != VIOUDP_DATA || n <= VIOUDP_HDR_LEN) {
        vioudp_print(s, "need #DATA => %s\n", vioudp_get_msg_type(t));
        continue;
      }
      // Older blocks were delivered already, and those far ahead cannot belong to this message's
      // window.
      if (q < rs->w.base || q - s->seq > VIOUDP_NEXT_SPAN) {
        vioudp_print(s, "#DATA, seq: %u => need_min_seq: %u\n", q, rs->w.base);
        // A block delivered before lost its acknowledgement: answer again.
        if (rs->ack_len > 0 && q < rs->w.base && rs->w.base - q <= VIOUDP_WIN_SLOTS) to_top = true;
        continue;
      }
      vioudp_print(s, "#DATA, seq: %u\n", q);
      const sdint4 b = rs->total == 0 ? vioudp_recv_first(p, s, rs, k, in, n, length_out)
                                      : recv_block(p, s, rs, k, in, n, length_out);
      if (b == RECV_FAILED) return 0;
      if (b == RECV_DONE) return 1;
      if (b == RECV_SKIP) continue;
      // Data has arrived, so the wait for the following blocks is again limited by tries.
      probe_tc = kNone;
      if (b == RECV_NEW && !timed_out) rtt_stop(&s->rtt, round_tc);
      to_top = true;
    }
  }
}

udp_sys *sys_or_default(udp_sys *sys) { return sys != nullptr ? sys : vioudp_get_sys(); }

void *vioudp_detect_thread(void *arg);

void set_vio_slots(vio *v);

}  // namespace

// ---- packets ----

udint4 vioudp_init_hdr(udbyte *buf, udbyte type, udint4 seq, udint4 tc) {
  // Common to all packets after the handshake: type in byte 0, sequence number in bytes 1 to 4 and
  // tick in bytes 5 to 8, both little-endian.
  buf[0] = type;
  kx_le_put_u32(buf + 1, seq);
  kx_le_put_u32(buf + 5, tc);
  return VIOUDP_CTL_LEN;
}

// Fills in the sequence number and payload alone. The type, tick and message length must be set by
// the caller before sending, or those bytes keep what the buffer held.
udint4 vioudp_init_send(const udbyte *payload, udint4 length, udint4 seq, udbyte *buf) {
  kx_le_put_u32(buf + 1, seq);
  if (length > 0) memcpy(buf + VIOUDP_HDR_LEN, payload, length);
  return length + VIOUDP_HDR_LEN;
}

udint4 vioudp_init_disconn(udbyte *buf) { return vioudp_init_hdr(buf, VIOUDP_DISCONN, 0, 0); }

// Layout of the connection request: magic number at byte 6, mode at 10, window size at 18 and idle
// limit at 19, with zeros between. Returns 0 if the buffer is too small.
udint4 vioudp_build_req_conn(udbyte *buf, udint4 size, udbyte udp_mode, udbyte max_idle,
                             udbyte btu_count) {
  if (size < VIOUDP_REQ_LEN) return 0;
  memset(buf, 0, VIOUDP_REQ_LEN);
  kx_le_put_u32(buf + 6, VIOUDP_MAGIC);
  buf[10] = udp_mode;
  buf[18] = btu_count;
  buf[19] = max_idle;
  return VIOUDP_REQ_LEN;
}

// The outputs are written only when the whole request is valid, so after -1 they keep the caller's
// values.
sdint4 vioudp_parse_req_conn(const udbyte *buf, udint4 size, udbyte *udp_mode, udbyte *max_idle,
                             udbyte *btu_count) {
  if (size < VIOUDP_REQ_LEN || kx_le_get_u32(buf + 6) != VIOUDP_MAGIC) return -1;
  if (!valid_mode(buf[10], buf[19], buf[18])) return -1;
  *udp_mode = buf[10];
  *btu_count = buf[18];
  *max_idle = buf[19];
  return 0;
}

// The result goes at byte 10, and a negative one refuses the connection. The agreed mode, idle
// limit and window size follow at bytes 64 to 66.
udint4 vioudp_build_res_conn(udbyte *buf, udint4 size, udbyte udp_mode, udbyte max_idle,
                             udbyte btu_count, sdint4 result) {
  if (size < VIOUDP_RES_LEN) return 0;
  memset(buf, 0, VIOUDP_RES_LEN);
  kx_le_put_u32(buf + 10, static_cast<udint4>(result));
  buf[64] = udp_mode;
  buf[65] = max_idle;
  buf[66] = btu_count;
  return VIOUDP_RES_LEN;
}

sdint4 vioudp_parse_res_conn(const udbyte *buf, udint4 size, udbyte *udp_mode, udbyte *max_idle,
                             udbyte *btu_count) {
  if (size < VIOUDP_RES_LEN) return -1;
  const sdint4 result = static_cast<sdint4>(kx_le_get_u32(buf + 10));
  // A refusal carries no settings worth checking, so the peer's own code goes back before the
  // range test.
  if (result < 0) return result;
  if (!valid_mode(buf[64], buf[65], buf[66])) return -1;
  *udp_mode = buf[64];
  *max_idle = buf[65];
  *btu_count = buf[66];
  return 0;
}

void vioudp_hdr_set_type(udbyte *buf, udbyte type) { buf[0] = type; }
udbyte vioudp_hdr_get_type(const udbyte *buf) { return buf[0]; }
void vioudp_hdr_set_seq(udbyte *buf, udint4 seq) { kx_le_put_u32(buf + 1, seq); }
udint4 vioudp_hdr_get_seq(const udbyte *buf) { return kx_le_get_u32(buf + 1); }
void vioudp_hdr_set_tc(udbyte *buf, udint4 tc) { kx_le_put_u32(buf + 5, tc); }
udint4 vioudp_hdr_get_tc(const udbyte *buf) { return kx_le_get_u32(buf + 5); }
void vioudp_hdr_set_len(udbyte *buf, udint4 len) { kx_le_put_u32(buf + 9, len); }
udint4 vioudp_hdr_get_len(const udbyte *buf) { return kx_le_get_u32(buf + 9); }

const char *vioudp_get_msg_type(udint4 type) {
  // Indexed by the packet type, so the order must follow the type values.
  static const char *const names[] = {"#DATA",    "#ACK",   "#DETECT",   "#ACK_DETECT",
                                      "#DISCONN", "#RESET", "#ACK_RESET"};
  return type < 7 ? names[type] : "#UNKNOWN";
}

udint2 vioudp_get_port(const struct sockaddr *a) {
  if (a == nullptr) return 0;
  if (a->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(a)->sin_port);
  if (a->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(a)->sin6_port);
  return 0;
}

udint4 vioudp_init_ack_multi(udbyte *buf, udint4 seq, udint4 tc, udint4 base, udbyte start,
                             udbyte last, const udbyte *flags) {
  vioudp_init_hdr(buf, VIOUDP_ACK, seq, tc);
  udint4 cnt = 0;
  udint4 first = 0;
  // The counter is wider than last, so the loop also ends when last is 255.
  for (udint4 i = start; i <= last; i++) {
    if (flags[i]) continue;
    if (cnt == 0) {
      first = i;
      // The first gap is given as a full sequence number and later ones as one-byte offsets from
      // it. For base 100, start 0, last 4 and flags 1,0,1,0,1 this writes 101, then offset 2 for
      // block 103, with a count of 2.
      kx_le_put_u32(buf + 10, base + (i - start));
    } else {
      buf[13 + cnt] = static_cast<udbyte>(i - first);
    }
    cnt++;
  }
  if (cnt == 0) {
    // No gap: the block after the newest is named, which tells the sender that everything up to
    // there has arrived.
    kx_le_put_u32(buf + 10, base + static_cast<udint4>(last - start) + 1);
    cnt = 1;
  }
  buf[9] = static_cast<udbyte>(cnt);
  return 14 + cnt - 1;
}

// ---- estimator ----

void rtt_init(vioudp_rtt *r) {
  r->rtt = 0;
  r->srtt = 0;
  // Chosen to agree with the first time-out: 0 plus 4 times 0.75 gives the 3.0 below.
  r->rttvar = 0.75;
  r->rto = 3.0;
}

// Time-outs stay between 3 and 10 protocol seconds however fast or slow the samples are.
double rtt_minmax(double x) { return x < 3.0 ? 3.0 : x > 10.0 ? 10.0 : x; }

sdint4 rtt_start(vioudp_rtt *r) {
  r->rto = rtt_minmax(r->rto);
  // Rounded to whole seconds, so 6.75 becomes 7.
  return static_cast<sdint4>(r->rto + 0.5);
}

// Smoothed mean and deviation, with weights of 1/8 and 1/4. A first sample of 4 seconds gives a
// mean of 0.5, a deviation of 1.5625 and thus a time-out of 6.75.
void rtt_sample(vioudp_rtt *r, double sample) {
  r->rtt = sample;
  const double delta = sample - r->srtt;
  r->srtt += delta / 8;
  r->rttvar += ((delta < 0 ? -delta : delta) - r->rttvar) / 4;
  r->rto = rtt_minmax(r->srtt + 4 * r->rttvar);
}

void rtt_stop(vioudp_rtt *r, udint4 sent_tick) {
  rtt_sample(r, static_cast<double>(since(sent_tick)) / unit());
}

void rtt_backup(vioudp_rtt *r) {
  // Doubles after a silent wait, from 3 to 6 to 10. Starting at 3, five silent waits last 3 + 6 +
  // 10 + 10 + 10 = 39 protocol seconds before the connection fails.
  if (r->rto < 10.0) r->rto = rtt_minmax(2 * r->rto);
}

// ---- process record and liveness ----

udp_sys *vioudp_get_sys(void) {
  // Concurrent first callers wait until the record is complete.
  static std::once_flag once;
  std::call_once(once, [] { vioudp_init_sys(&g_sys, 1); });
  return &g_sys;
}

void vioudp_init_sys(udp_sys *sys, udbyte side) {
  memset(sys, 0, sizeof *sys);
  sys->side = side;
  os_mutex2_create(&sys->mutex);
  os_event2_create(&sys->event);
  sys->def_mode = 2;
  sys->def_idle = 15;
  sys->def_btu = 8;
  // Set last, and it gates vioudp_detect_thread_stop and vioudp_deinit_sys, which do nothing for a
  // record that is not set up.
  sys->ready = 1;
}

void vioudp_detect_thread_stop(udp_sys *sys) {
  if (!sys->ready) return;
  // Under the mutex, so that a login that starts the thread meanwhile is
  // either before (and stopped here) or after (and starts a new one).
  vioudp_enter(sys);
  const udbyte st = __atomic_load_n(&sys->thread_state, __ATOMIC_ACQUIRE);
  if (st == 0) {
    vioudp_leave(sys);
    return;
  }
  __atomic_store_n(&sys->thread_state, 2, __ATOMIC_RELEASE);
  // Wakes the thread from its wait so that it sees the stop request now. The mutex is released
  // before the join, because the thread takes it in each round and could not finish otherwise.
  os_event2_set(&sys->event);
  vioudp_leave(sys);
  // Both sides wait: a thread left running would go on using the record
  // (and, once the library is unloaded, code that is gone). It ends within
  // one probe round.
  os_thread_join(sys->thread);
  __atomic_store_n(&sys->thread_state, 0, __ATOMIC_RELEASE);
}

void vioudp_deinit_sys(udp_sys *sys) {
  if (!sys->ready) return;
  // The thread uses both the event and the mutex, so it has to be gone before they are freed.
  vioudp_detect_thread_stop(sys);
  os_event2_free(&sys->event);
  os_mutex2_free(&sys->mutex);
  sys->ready = 0;
}

void vioudp_enter(udp_sys *sys) { os_mutex2_enter(&sys->mutex); }
void vioudp_leave(udp_sys *sys) { os_mutex2_exit(&sys->mutex); }

// Values out of range are ignored and leave the earlier default in place, whereas the trace
// setting is always taken. Open connections keep the values copied when they were created.
void vioudp_set_conf(udp_sys *sys, sdint4 udp_mode, sdint4 max_idle, sdint4 btu_count,
                     sdint4 trace_on) {
  sys = sys_or_default(sys);
  if (udp_mode == 1 || udp_mode == 2) sys->def_mode = static_cast<udbyte>(udp_mode);
  if (max_idle >= 5 && max_idle <= 60) sys->def_idle = static_cast<udbyte>(max_idle);
  if (btu_count >= 4 && btu_count <= 32) sys->def_btu = static_cast<udbyte>(btu_count);
  sys->def_trace = trace_on;
}

// Zero becomes 1 because the unit is used as a divisor.
void vioudp_set_time_unit_ms(udint4 ms) { g_unit_ms.store(ms == 0 ? 1 : ms); }
udint4 vioudp_get_time_unit_ms(void) { return unit(); }

void vioudp_detect_thread_create(udp_sys *sys) {
  // Stored before the thread exists, so that this write cannot overwrite a state the thread sets
  // itself.
  __atomic_store_n(&sys->thread_state, 1, __ATOMIC_RELEASE);
  sys->thread =
      os_thread_create(vioudp_detect_thread, sys, OS_THREAD_JOINABLE, "vioudp_detect_thread");
}

// Hands an idle port to the liveness thread, which from then on reads its socket. Callers do this
// as the last step of a complete receive.
void vioudp_add_detect(vio *v) {
  vioudp_state *s = static_cast<vioudp_state *>(v->udp);
  if (s == nullptr) return;
  udp_sys *sys = s->sys;
  vioudp_print(s, "\n%s\n##############seq: %u##############\n", "vioudp_add_detect", s->seq);
  vioudp_enter(sys);
  // Linking a port twice would corrupt the list, so a port already on it is left as it is.
  if (s->in_detect) {
    vioudp_leave(sys);
    return;
  }
  s->next = nullptr;
  s->prev = sys->tail;
  if (sys->tail != nullptr)
    sys->tail->next = s;
  else
    sys->head = s;
  sys->tail = s;
  sys->count++;
  s->in_detect = 1;
  // Equal ticks start the idle count at zero; time spent off the list is not held against the
  // peer.
  s->detect_send_tc = s->detect_ack_tc = now();
  vioudp_leave(sys);
  os_event2_set(&sys->event);
}

// Takes the port off the list if it is there. lock must be 0 when the caller already holds the
// mutex, as the liveness thread does. Once a locking call returns, the thread no longer touches
// the port.
void vioudp_remove_detect(vio *v, sdint4 lock) {
  vioudp_state *s = static_cast<vioudp_state *>(v->udp);
  if (s == nullptr) return;
  udp_sys *sys = s->sys;
  if (lock) vioudp_enter(sys);
  if (s->in_detect) {
    vioudp_print(s, "\n%s\n##############seq: %u##############\n", "vioudp_remove_detect", s->seq);
    if (s->prev != nullptr)
      s->prev->next = s->next;
    else
      sys->head = s->next;
    if (s->next != nullptr)
      s->next->prev = s->prev;
    else
      sys->tail = s->prev;
    sys->count--;
    s->next = s->prev = nullptr;
    s->in_detect = 0;
  }
  if (lock) vioudp_leave(sys);
}

sdint4 vioudp_resp_detect(comm_port *port, udint4 seq, udint4 tc) {
  udbyte pkt[VIOUDP_CTL_LEN];
  // Sends back the peer's own tick, by which the peer knows which of its probes was answered.
  ctl(pkt, VIOUDP_ACK_DETECT, seq, tc);
  return send_pkt(port, pkt, VIOUDP_CTL_LEN);
}

sdint4 vioudp_set_last_err(comm_port *port, const char *file, sdint4 line, udint4 code) {
  if (code != 0) {
    port->err_code = code;
    snprintf(port->err_text, sizeof port->err_text, "kx err_code: %d\n", static_cast<sdint4>(code));
  } else {
    port->err_code = static_cast<udint4>(errno);
    snprintf(port->err_text, sizeof port->err_text, "socket err_code: %d\n", errno);
  }
  vioudp_print(st_of(port), "%s: %d, %s\n", file, line, port->err_text);
  return 0;
}

namespace {

sdint8 udp_recv(vio *v, void *buf, size_t len) {
  if (v->sd <= 0) return -1;
  return ::recv(fd_of(v), buf, len, 0);
}
// Options of a TCP socket, which a datagram socket has not.
sdint4 vioudp_setnodelay(vio *) { return 0; }
sdint4 vioudp_setkeepalive(vio *, sdint4) { return 0; }
sdint4 vioudp_reset_linger(vio *) { return 0; }
// Unlike vioudp_udp_destroy, which leaves the state allocated, this releases it and clears the
// pointer. A later destroy then finds nothing to do.
void udp_free(vio *v) {
  vioudp_state *s = static_cast<vioudp_state *>(v->udp);
  if (s == nullptr) return;
  vioudp_udp_destroy(v, 1);
  os_free(s);
  v->udp = nullptr;
}

void set_vio_slots(vio *v) {
  v->recv = udp_recv;
  v->setnodelay = vioudp_setnodelay;
  v->reset_linger = vioudp_reset_linger;
  v->setkeepalive = vioudp_setkeepalive;
  v->free = udp_free;
}

// Closes a port of the liveness list; the caller holds the mutex.
void close_locked(vioudp_state *s) { viosocket_close_low(s->vio, 0); }

// Reads the answers to the probes of a port of the list without waiting;
// a port whose socket failed or whose peer left is closed. The caller
// holds the mutex.
void vioudp_detect_thread_poll(vioudp_state *s) {
  // Reads until the queue is empty, so that several late answers are handled in one round.
  for (;;) {
    udbyte in[VIOUDP_PKT_MAX + 4];
    udint4 n = 0;
    sdint4 r = vioudp_do_poll(s->vio, 0, 0, in, &n);
    if (r == 1) return;
    if (r == -2 && n == 0 && s->vio->sd > 0) {
      vioudp_print(s, "viosocket_poll FAIL, socket err_code: %d\n", errno);
      close_locked(s);
      return;
    }
    if (r == -1) {
      vioudp_print(s, "FAIL, socket err_code: %d\n", errno);
      if (!retryable_errno()) close_locked(s);
      return;
    }
    if (r < 0) {
      close_locked(s);
      return;
    }
    if (n < VIOUDP_CTL_LEN) continue;
    const udbyte t = vioudp_hdr_get_type(in);
    const udint4 q = vioudp_hdr_get_seq(in);
    if (t == VIOUDP_ACK_DETECT) {
      // An answer with another number comes from an earlier point in the conversation and does not
      // prove that the peer is at this one.
      if (q == s->seq) {
        const udint4 tc = vioudp_hdr_get_tc(in);
        vioudp_print(s, "#ACK_DETECT, seq: %u, tc: %u\n", q, tc);
        // The echoed send tick counts, not the time of arrival. The signed comparison keeps the
        // newest, so an answer that was overtaken does not set it back.
        if (static_cast<sdint4>(tc - s->detect_ack_tc) > 0) s->detect_ack_tc = tc;
      } else {
        vioudp_print(s, "#ACK_DETECT, seq: %u => need_seq: %u\n", q, s->seq);
      }
    } else if (t == VIOUDP_DISCONN) {
      vioudp_print(s, "#DISCONN, seq: %u\n", q);
      close_locked(s);
      return;
    } else {
      vioudp_print(s, "need #ACK_DETECT => %s\n", vioudp_get_msg_type(t));
    }
  }
}

// The outer loop idles while the list is empty, woken by the event or once per protocol second.
// The inner one runs a probe round and a read round until the list is empty again or a stop is
// requested.
void *vioudp_detect_thread(void *arg) {
  udp_sys *sys = static_cast<udp_sys *>(arg);
  int here = 0;
  srand(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&here)) ^
        static_cast<unsigned>(time(nullptr)));
  for (;;) {
    os_event2_wait_timeout(&sys->event, static_cast<sdint4>(unit()));
    os_event2_reset(&sys->event);
    for (;;) {
      if (__atomic_load_n(&sys->thread_state, __ATOMIC_ACQUIRE) == 2) {
        __atomic_store_n(&sys->thread_state, 3, __ATOMIC_RELEASE);
        return nullptr;
      }
      // Held for the whole round. A send or receive that wants its port back waits in
      // vioudp_remove_detect until the round is over.
      vioudp_enter(sys);
      if (sys->head == nullptr) {
        vioudp_leave(sys);
        break;
      }
      for (vioudp_state *s = sys->head; s != nullptr;) {
        // Read ahead, because closing the port may unlink it and clear its next pointer.
        vioudp_state *next = s->next;
        if (since(s->detect_send_tc) > unit()) {
          // Compares the newest probe with the newest one answered. If the last answer was to the
          // probe of tick 10000 and max_idle is 15, the port is closed once a probe of tick 25000
          // or later is out.
          if (s->detect_send_tc - s->detect_ack_tc >= static_cast<udint4>(s->max_idle) * unit()) {
            vioudp_print(s, "MAX_SECOND: send_tc: %u, ack_tc: %u\n", s->detect_send_tc,
                         s->detect_ack_tc);
            close_locked(s);
          } else {
            s->detect_send_tc = now();
            udbyte pkt[VIOUDP_CTL_LEN];
            ctl(pkt, VIOUDP_DETECT, s->seq, s->detect_send_tc);
            vioudp_print(s, "#DETECT, seq: %u, send_tc: %u\n", s->seq, s->detect_send_tc);
            s->vio->send(s->vio, pkt, VIOUDP_CTL_LEN);
          }
        }
        s = next;
      }
      // A separate pass, so that a slow read does not delay the probes. Answers to the probes just
      // sent are usually found in a later round.
      for (vioudp_state *s = sys->head; s != nullptr;) {
        vioudp_state *next = s->next;
        vioudp_detect_thread_poll(s);
        s = next;
      }
      vioudp_leave(sys);
      // A second between rounds; a shut-down ends it at once.
      os_event2_wait_timeout(&sys->event, static_cast<sdint4>(unit()));
      os_event2_reset(&sys->event);
    }
  }
}

// Address of the response equals the one the request went to (its port may
// differ: the server answers from a socket of the connection).
bool same_host(const sockaddr *a, const sockaddr *b) {
  // Families must match first, since the address fields lie at different places in the two
  // structures.
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// Traces the socket's own port and the peer; 0 when the socket has no
// address.
sdint4 vioudp_addr_info(vio *v) {
  vioudp_state *s = static_cast<vioudp_state *>(v->udp);
  sockaddr_storage self;
  socklen_t self_len = sizeof self;
  if (getsockname(fd_of(v), reinterpret_cast<sockaddr *>(&self), &self_len) != 0) return 0;
  sockaddr_storage peer_addr;
  memcpy(&peer_addr, v->peer_sockaddr, sizeof v->peer_sockaddr);
  const auto *peer = reinterpret_cast<const sockaddr *>(&peer_addr);
  char host[INET6_ADDRSTRLEN] = "";
  if (peer->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(peer)->sin_addr, host, sizeof host);
  else if (peer->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr, host,
              sizeof host);
  vioudp_print(s, "local port: %u, peer: %s, peer port: %u\n",
               static_cast<unsigned>(vioudp_get_port(reinterpret_cast<sockaddr *>(&self))), host,
               static_cast<unsigned>(vioudp_get_port(peer)));
  return 1;
}

// A descriptor above 2 (0, 1 and 2 kept aside while trying).
int socket_above_2(int family) {
  int kept[3];
  int nk = 0;
  int fd = -1;
  for (;;) {
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // Low descriptors are held until a higher one turns up, which forces the system to move on.
    // With 0 and 2 free, both are kept, 3 is returned, and 0 and 2 are closed again.
    if (fd < 0 || fd > 2 || nk == 3) break;
    kept[nk++] = fd;
  }
  int e = errno;
  for (int i = 0; i < nk; i++) ::close(kept[i]);
  // The caller reports the error of socket(), which the closes might have changed.
  errno = e;
  return fd;
}

}  // namespace

// Creates the protocol state and attaches it to the port, replacing the port's transport
// functions. Null means out of memory, with the port unchanged.
vioudp_state *vioudp_udp_create(void *, comm_port *port, udp_sys *sys, sdint4 trace_on,
                                udbyte udp_mode, udbyte max_idle, udbyte btu_count) {
  // A null record selects the process-wide one.
  sys = sys_or_default(sys);
  auto *s = static_cast<vioudp_state *>(os_malloc(sizeof(vioudp_state)));
  if (s == nullptr) return nullptr;
  memset(s, 0, sizeof *s);
  s->sys = sys;
  s->trace_on = trace_on;
  s->vio = &port->vio;
  s->port = port;
  s->udp_mode = udp_mode;
  s->max_idle = max_idle;
  s->btu_count = btu_count;
  rtt_init(&s->rtt);
  logfile_open(s);
  port->vio.udp = s;
  set_vio_slots(&port->vio);
  // The socket close ends the protocol through the transport slot.
  static std::once_flag slot;
  std::call_once(slot, [] { comm_get_transport_plugins()->udp_destroy = vioudp_udp_destroy; });
  return s;
}

// Ends the protocol without freeing the state. Repeating it does no harm: an unlinked port is not
// unlinked again and a closed trace stays closed.
void vioudp_udp_destroy(vio *v, sdint4 lock) {
  vioudp_state *s = static_cast<vioudp_state *>(v->udp);
  if (s == nullptr) return;
  vioudp_print(s, "\n%s: thread_id: %u\n##############seq: %d##############\n",
               "vioudp_udp_destroy", static_cast<unsigned>(gettid()), static_cast<sdint4>(s->seq));
  // Sent once and without waiting for an answer. If it is lost, the peer finds out through its own
  // time-outs.
  if (v->sd > 0 && v->type == VIO_TYPE_UDP) {
    udbyte pkt[VIOUDP_CTL_LEN];
    vioudp_init_disconn(pkt);
    v->send(v, pkt, VIOUDP_CTL_LEN);
  }
  vioudp_remove_detect(v, lock);
  vioudp_logfile_close(s);
}

// Resolves the host, sends a request and waits for the response. The socket stays unconnected
// until then, because the response comes from a port the client cannot know beforehand.
sdint4 vioudp_connect_server(void *mem, comm_port *port, const char *host, udint2 port_no,
                             zid_adapt *) {
  udp_sys *sys = vioudp_get_sys();
  vioudp_state *s = st_of(port);
  // A state made beforehand is kept, and its mode, idle limit and window size are what the request
  // offers.
  if (s == nullptr) {
    s = vioudp_udp_create(mem, port, sys, sys->def_trace, sys->def_mode, sys->def_idle,
                          sys->def_btu);
    if (s == nullptr) {
      comm_port_set_client_err(port, CR_OUT_OF_MEMORY);
      return 0;
    }
  }
  const char *h = host != nullptr && host[0] != '\0' ? host : "127.0.0.1";
  if (port_no == 0) port_no = COMM_DEFAULT_PORT;
  snprintf(port->host, sizeof port->host, "%s", h);
  port->peer_port = port_no;
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port_no));
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *res = nullptr;
  int gai = getaddrinfo(h, service, &hints, &res);
  if (gai != 0 || res == nullptr) {
    aq_fprintf_inner(stderr, "Can not get the address information, servername is %s, port is %s.\n",
                     h, service);
    comm_port_set_client_err(port, CR_UNKNOWN_HOST, h, gai);
    comm_port_set_os_err(port, COMM_OS_ERR_RESOLVER, gai);
    return 0;
  }
  sockaddr_storage to;
  socklen_t to_len = static_cast<socklen_t>(res->ai_addrlen);
  // Uses the first address found and copies it, since the list is freed on the next line.
  memcpy(&to, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  int fd = socket_above_2(to.ss_family);
  if (fd < 0) {
    comm_port_set_client_err(port, CR_IPSOCK_ERROR, errno);
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, errno);
    return 0;
  }
  port->vio.sd = fd;
  port->vio.type = VIO_TYPE_UDP;
  auto give_up = [&](udint4 code) {
    // Saved first, because the calls below may change errno. The closing step comes last, after
    // the error has been recorded.
    const int e = errno;
    if (port->err_code == 0 || code != 0) {
      if (code == CR_CONN_HOST_ERROR)
        comm_port_set_client_err(port, code, h, static_cast<sdint4>(port_no), e);
      else if (code != 0)
        comm_port_set_client_err(port, code);
    }
    comm_port_set_os_err(port, COMM_OS_ERR_ERRNO, e != 0 ? e : ETIMEDOUT);
    port->vio.close(&port->vio);
    return 0;
  };
  udbyte req[VIOUDP_REQ_LEN];
  vioudp_build_req_conn(req, sizeof req, s->udp_mode, s->max_idle, s->btu_count);
  if (::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), to_len) !=
      static_cast<ssize_t>(sizeof req))
    return give_up(CR_CONN_HOST_ERROR);
  udbyte in[1024];
  sockaddr_storage from;
  socklen_t from_len = 0;
  ssize_t n = 0;
  for (sdint4 tries = 0;;) {
    // Cleared so that the retry decision below goes by this round and not by an older error.
    errno = 0;
    pollfd pfd = {fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, wait_ms(1, 0));
    if (r < 0 && errno != EINTR) return give_up(CR_CONN_HOST_ERROR);
    if (r > 0) {
      from_len = sizeof from;
      n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
      if (n == 0) return give_up(CR_CONN_HOST_ERROR);
      // Another host answering first does not take the connection.
      if (n > 0 &&
          same_host(reinterpret_cast<sockaddr *>(&from), reinterpret_cast<sockaddr *>(&to)))
        break;
      // A stray packet from another host is ignored and does not use up a try.
      if (n > 0) continue;
    } else {
      errno = ETIMEDOUT;
    }
    // Tries 0 to 3 allow another wait, so in silence the connect gives up after five waits of one
    // protocol second.
    if (!vioudp_err_need_retry(s, tries, kNone)) return give_up(CR_CONN_HOST_ERROR);
    tries++;
  }
  udbyte mode = 0, idle = 0, btu = 0;
  sdint4 pr = vioudp_parse_res_conn(in, static_cast<udint4>(n), &mode, &idle, &btu);
  if (pr != 0) {
    errno = ECONNREFUSED;
    return give_up(CR_CONN_HOST_ERROR);
  }
  // The server's values take the place of those offered, so both ends work with the same mode and
  // window size.
  s->udp_mode = mode;
  s->max_idle = idle;
  s->btu_count = btu;
  // Connects to where the response came from, which is the server's socket for this connection.
  // From here on the kernel filters out other senders, and send and recv need no address.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&from), from_len) != 0)
    return give_up(CR_CONN_HOST_ERROR);
  memcpy(port->vio.peer_sockaddr, &from,
         from_len < sizeof port->vio.peer_sockaddr ? from_len : sizeof port->vio.peer_sockaddr);
  vioudp_addr_info(&port->vio);
  vioudp_print(s,
               "##############ENABLE_UDP=%d, UDP_MAX_IDLE=%d, UDP_BTU_COUNT=%d##############\n\n",
               mode, idle, btu);
  return 1;
}

// Takes at most one request from the listening socket and gives the connection a socket of its
// own. wait is in real milliseconds, not protocol time. 0 means no connection, be it for silence,
// a bad request or a failure.
sdint4 vioudp_accept(void *mem, int listen_fd, comm_port *port, udp_sys *sys, sdint4 wait) {
  pollfd pfd = {listen_fd, POLLIN, 0};
  if (::poll(&pfd, 1, wait) <= 0) return 0;
  udbyte in[1024];
  sockaddr_storage from;
  socklen_t from_len = sizeof from;
  ssize_t n =
      ::recvfrom(listen_fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
  if (n <= 0) return 0;
  udbyte mode = 0, idle = 0, btu = 0;
  udbyte res[VIOUDP_RES_LEN];
  if (vioudp_parse_req_conn(in, static_cast<udint4>(n), &mode, &idle, &btu) != 0) {
    // An invalid request is refused from the listening socket, as there is no other yet.
    vioudp_build_res_conn(res, sizeof res, 0, 0, 0, -1);
    ::sendto(listen_fd, res, sizeof res, 0, reinterpret_cast<sockaddr *>(&from), from_len);
    return 0;
  }
  sockaddr_storage self;
  socklen_t self_len = sizeof self;
  // The new socket binds to the listener's local address with port 0, which lets the system choose
  // a free port.
  if (getsockname(listen_fd, reinterpret_cast<sockaddr *>(&self), &self_len) != 0) return 0;
  if (self.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(&self)->sin_port = 0;
  else
    reinterpret_cast<sockaddr_in6 *>(&self)->sin6_port = 0;
  int fd = socket_above_2(self.ss_family);
  if (fd < 0) return 0;
  // Connected before the response goes out, so the client learns the new port from the sender
  // address and no other sender can reach this socket.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&self), self_len) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&from), from_len) != 0) {
    ::close(fd);
    return 0;
  }
  comm_port_init_low(port, VIO_TYPE_UDP);
  port->vio.sd = fd;
  memcpy(port->vio.peer_sockaddr, &from,
         from_len < sizeof port->vio.peer_sockaddr ? from_len : sizeof port->vio.peer_sockaddr);
  if (vioudp_udp_create(mem, port, sys, 0, mode, idle, btu) == nullptr) {
    ::close(fd);
    // The descriptor is closed already; 0 marks the port as having no socket.
    port->vio.sd = 0;
    return 0;
  }
  vioudp_build_res_conn(res, sizeof res, mode, idle, btu, 0);
  if (::send(fd, res, sizeof res, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof res)) {
    // Freed before the close, while the socket can still carry the disconnect notice. The close
    // then finds no state left to end.
    port->vio.free(&port->vio);
    port->vio.close(&port->vio);
    return 0;
  }
  return 1;
}

// ---- messages ----

sdint4 vioudp_msg_send(comm_port *port, const udbyte *data, udint4 length) {
  vioudp_state *s = st_of(port);
  if (s == nullptr || port->vio.type != VIO_TYPE_UDP) {
    errno = ENOTCONN;
    return fail(port);
  }
  // From here the caller alone reads the socket; otherwise the liveness thread could take the
  // acknowledgements meant for this send.
  vioudp_remove_detect(&port->vio, 1);
  if (port->vio.type != VIO_TYPE_UDP) {  // closed by the liveness thread
    errno = ENOTCONN;
    return fail(port);
  }
  if (s->sys->side == 1) vioudp_logfile_flush(s);
  // Drops a packet left over from an earlier send, so that the receive after this one does not
  // take it for its own start.
  s->saved_len = 0;
  if (length > VIOUDP_MSG_MAX) return fail(port, CR_MSG_TOO_LONG);
  return s->udp_mode == 1 ? vioudp_send_single(port, s, data, length)
                          : vioudp_send_multi(port, s, data, length);
}

// Ensures a buffer of at least length bytes without keeping old contents. The block obtained
// belongs to the caller, and a buffer that is already large enough is left alone.
sdint4 vioudp_alloc_recvbuf(void *mem, comm_port *port, udbyte **buffer, udint4 *size,
                            udint4 length, comm_keep_buf *keep) {
  if (length > VIOUDP_MSG_MAX) return fail(port, CR_MSG_TOO_LONG);
  if (*size >= length) return 1;
  sink k = {mem, port, buffer, *size, keep, length, nullptr};
  if (!sink_room(&k, 0, length)) return 0;
  *size = k.cap;
  return 1;
}

sdint4 vioudp_msg_recv(void *mem, comm_port *port, udint4 *length_out, udbyte **buffer_inout,
                       udint4 buffer_size, comm_keep_buf *keep) {
  *length_out = 0;
  vioudp_state *s = st_of(port);
  if (s == nullptr || port->vio.type != VIO_TYPE_UDP) {
    errno = ENOTCONN;
    return fail(port);
  }
  // Taken off the list before the type is looked at again, because the liveness thread may have
  // closed the port up to that moment.
  vioudp_remove_detect(&port->vio, 1);
  if (port->vio.type != VIO_TYPE_UDP) {
    errno = ENOTCONN;
    return fail(port);
  }
  // Remembered because growth replaces the pointer. After a failure the caller gets its own buffer
  // back and not a freed block.
  udbyte *orig = *buffer_inout;
  sink k = {mem, port, buffer_inout, buffer_size, keep, VIOUDP_MSG_MAX, nullptr};
  sdint4 ok = s->udp_mode == 1 ? vioudp_recv_single(port, s, &k, length_out)
                               : vioudp_recv_multi(port, s, &k, length_out);
  // A kept buffer is not covered, as own is null in that case. On success the block stays with the
  // caller, who reaches it through *buffer_inout.
  if (!ok && k.own != nullptr) {
    mem_free(mem, k.own);
    *buffer_inout = orig;
  }
  return ok;
}

// Installs the connect and destroy entries once; repeated calls change nothing.
void vioudp_register(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    comm_transport_plugins *pl = comm_get_transport_plugins();
    pl->udp_connect = vioudp_connect_server;
    pl->udp_destroy = vioudp_udp_destroy;
  });
}
