// Message framing over a port: on the way out compress, encrypt and digest,
// then protect with a check byte or a CRC-32 tail; on the way in check, drop
// heartbeats, decrypt and verify, decompress.
#include "comm/comm_msg.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "comm/comm_inet.h"
#include "comm/comm_ipc.h"
#include "comm/comm_rudp.h"
#include "comm/comm_stream_inl.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "pub/cpr.h"
#include "pub/utl_path.h"

namespace {

constexpr udint4 kH = COMM_MSG_HEAD_LEN;
constexpr udint4 kLenOff = 6;
// Largest ratio of a decompressed to a compressed body (deflate's 1032:1;
// snappy stays below it).
constexpr udint8 kMaxExpansion = 1032;

udint4 cmd_of(const udbyte *m) { return kx_le_get_u16(m + 4); }
udint4 body_of(const udbyte *m) { return kx_le_get_u32(m + kLenOff); }

bool is_ipc(const comm_port *p) { return p->vio.type == VIO_TYPE_IPC; }

// The transports whose messages go through the stream layer: TCP, TLS,
// RDMA, Unix sockets and TLCP.
constexpr udint4 kStreamTypes = 1u << VIO_TYPE_TCP | 1u << VIO_TYPE_SSL | 1u << VIO_TYPE_RDMA |
                                1u << VIO_TYPE_UNIX | 1u << VIO_TYPE_TLCP;
inline bool is_stream(const comm_port *p) {
  return p->vio.type < 32 && (kStreamTypes >> p->vio.type & 1) != 0;
}

// A port whose messages take none of the framing's steps but the check byte:
// a stream transport without compression or cipher. Read from the port's
// fields for every message (they are set directly in many places), so the
// answer is never older than the message.
inline bool plain_send(const comm_port *p) {
  return p->cipher_id == -1 && p->cpr_mode == 0 && p->crc_mode == 0 && is_stream(p);
}
// The same for a receive: no tail to check, nothing to decrypt or expand.
inline bool plain_recv(const comm_port *p) {
  return p->cipher_id == -1 && p->cpr_mode == 0 && p->crc_mode != 1 && is_stream(p);
}

// The key of message bodies: the session key, or an external session handle.
const udbyte *body_key(const comm_port *p, udint4 *len) {
  if (p->ext_session) {
    *len = sizeof(void *);
    return reinterpret_cast<const udbyte *>(&p->ext_session);
  }
  *len = 64;
  return p->session_key;
}

// Bytes out by transport type; 1 sent.
[[gnu::always_inline]] inline sdint4 transport_send(comm_port *p, const udbyte *data, udint4 len) {
  switch (p->vio.type) {
    case VIO_TYPE_TCP:
    case VIO_TYPE_SSL:
    case VIO_TYPE_RDMA:
    case VIO_TYPE_UNIX:
    case VIO_TYPE_TLCP:
      return comm_stream::msg_send(p, data, len);
    case VIO_TYPE_UDP:
      return vioudp_msg_send(p, data, len);
    case VIO_TYPE_IPC:
      return comm_ipc_msg_send(p, data, len);
    default:
      // Closed and unknown types have no send path.
      return 0;
  }
}

// One or more whole messages in; 0 received, -6007 or -1. With kept, what
// does not fit cap comes in the port's keep_recv buffer.
[[gnu::always_inline]] inline sdint4 transport_recv(void *mem, comm_port *p, udint4 *len,
                                                    udbyte **buf, udint4 cap, bool kept = false) {
  switch (p->vio.type) {
    case VIO_TYPE_TCP:
    case VIO_TYPE_SSL:
    case VIO_TYPE_RDMA:
    case VIO_TYPE_UNIX:
    case VIO_TYPE_TLCP:
      return (kept ? comm_stream::msg_recv_kept(mem, p, len, buf, cap, kLenOff, kH)
                   : comm_inet_msg_recv(mem, nullptr, p, len, buf, cap, kLenOff, kH))
                 ? 0
                 : COMM_MSG_ERR_TRANS;
    case VIO_TYPE_UDP:
      return vioudp_msg_recv(mem, p, len, buf, cap, kept ? &p->keep_recv : nullptr)
                 ? 0
                 : COMM_MSG_ERR_TRANS;
    case VIO_TYPE_IPC:
      return comm_ipc_msg_recv(mem, p, len, buf, cap, kept ? &p->keep_recv : nullptr)
                 ? 0
                 : COMM_MSG_ERR_TRANS;
    default:
      return p->vio.type > VIO_TYPE_TLCP ? COMM_MSG_ERR_TYPE : COMM_MSG_ERR_TRANS;
  }
}

void console(const char *text) { aq_fprintf_inner(stderr, "%s", text); }

// A work buffer of at least need bytes (4 spare behind): the small one
// (freed again above COMM_WORK_BUF_KEEP bytes) or, for a large message, the
// one the port keeps; null when memory is short.
udbyte *work_buf(void *mem, udbyte **small, udint4 *small_cap, comm_keep_buf *big, udint4 need) {
  if (need > COMM_WORK_BUF_KEEP) return comm_keep_buf_get(mem, big, need, 0);
  comm_alloc_msg_buf(mem, small, small_cap, need);
  return *small;
}

// Compresses message (length L) into the port's compression buffer; 0 with
// *out/*out_len, 1 when it must go uncompressed, or -6009.
sdint4 compress(void *mem, comm_port *p, const udbyte *msg, udint4 L, const udbyte **out,
                udint4 *out_len) {
  const bool strict = p->cpr_mode == 1;
  const udint4 body = L - kH;
  udint4 comp = 0;
  udbyte *w = nullptr;
  if (p->cpr_algo == 0) {
    udint8 size = static_cast<udint8>(static_cast<double>(L) * 1.1) + 80;
    for (;;) {
      if (size > COMM_WORK_BUF_MAX) return strict ? COMM_MSG_ERR_CPR : 1;
      w = work_buf(mem, &p->cpr_buf, &p->cpr_buf_cap, &p->keep_cpr, static_cast<udint4>(size));
      if (!w) return strict ? COMM_MSG_ERR_CPR : 1;
      comp = static_cast<udint4>(size) - (kH + 4);
      sdint4 rc = cpr_compress(w + kH + 4, &comp, msg + kH, body);
      if (rc == CPR_OK) break;
      if (rc != CPR_BUF_TOO_SMALL || !strict) return strict ? COMM_MSG_ERR_CPR : 1;
      size = static_cast<udint8>(static_cast<double>(comp) * 1.1) + 80 + kH + 4;
    }
  } else if (p->cpr_algo == 1) {
    sdint8 bound = cpr_snpy_max_compressed_length(body);
    if (bound < 0 || static_cast<udint8>(bound) + kH + 4 > COMM_WORK_BUF_MAX)
      return strict ? COMM_MSG_ERR_CPR : 1;
    udint4 size = static_cast<udint4>(bound) + kH + 4;
    w = work_buf(mem, &p->cpr_buf, &p->cpr_buf_cap, &p->keep_cpr, size);
    if (!w) return strict ? COMM_MSG_ERR_CPR : 1;
    comp = static_cast<udint4>(bound);
    if (cpr_snpy_compress(msg + kH, body, w + kH + 4, &comp) != CPR_OK)
      return strict ? COMM_MSG_ERR_CPR : 1;
  } else {
    return COMM_MSG_ERR_CPR;
  }
  memcpy(w, msg, kH);
  w[18] = 1;
  kx_le_put_u32(w + kLenOff, comp + 4);
  kx_le_put_u32(w + kH, body);
  *out = w;
  *out_len = kH + 4 + comp;
  return 0;
}

// Encrypts the body of msg into the port's encryption buffer, the digest of
// the plain body behind it; 0 or -6148.
sdint4 encrypt(void *mem, comm_port *p, const udbyte *msg, udint4 len, const udbyte **out,
               udint4 *out_len) {
  const udint4 body = len - kH;
  const udint4 id = static_cast<udint4>(p->cipher_id);
  udint4 ct_size = cyt_get_cipher_text_size(id, body);
  udint4 dlen = p->hash_id != -1 ? p->digest_len : 0;
  if (ct_size == CYT_SIZE_UNKNOWN || static_cast<udint8>(ct_size) + dlen + kH > COMM_WORK_BUF_MAX) {
    console("encrypt fail!\n");
    return COMM_MSG_ERR_ENCRYPT;
  }
  udbyte *w = work_buf(mem, &p->crypt_buf, &p->crypt_buf_cap, &p->keep_crypt, ct_size + dlen + kH);
  if (!w) return COMM_MSG_ERR_ENCRYPT;
  memcpy(w, msg, kH);
  udint4 klen = 0;
  const udbyte *key = body_key(p, &klen);
  sdint4 n = cyt_do_encrypt(mem, id, key, klen, msg + kH, body, w + kH, ct_size);
  if (n < 0) {
    console("encrypt fail!\n");
    return COMM_MSG_ERR_ENCRYPT;
  }
  if (p->hash_id != -1) {
    sdint4 d = cyt_hash_gen_digest(static_cast<udint4>(p->hash_id), msg + kH, body,
                                   w + kH + static_cast<udint4>(n), dlen);
    if (d < 0 || static_cast<udint4>(d) != dlen) {
      console("gen digest fail!\n");
      return COMM_MSG_ERR_ENCRYPT;
    }
  }
  kx_le_put_u32(w + kLenOff, static_cast<udint4>(n) + dlen);
  *out = w;
  *out_len = kH + static_cast<udint4>(n) + dlen;
  return 0;
}

[[gnu::noinline]] void trim_each(void *mem, comm_port *p) {
  if (p->keep_recv.cap > COMM_PORT_KEEP_MAX) comm_keep_buf_trim(mem, &p->keep_recv);
  if (p->keep_cpr.cap > COMM_PORT_KEEP_MAX) comm_keep_buf_trim(mem, &p->keep_cpr);
  if (p->keep_crypt.cap > COMM_PORT_KEEP_MAX) comm_keep_buf_trim(mem, &p->keep_crypt);
}

// Gives the kept buffers above the cap back when an operation ends. The caps
// are tested here, together (no cap is above the limit unless their OR is):
// a message below them makes no call.
inline bool kept_over(const comm_port *p) {
  return KX_UNLIKELY((p->keep_recv.cap | p->keep_cpr.cap | p->keep_crypt.cap) > COMM_PORT_KEEP_MAX);
}
inline void trim_now(void *mem, comm_port *p) {
  if (kept_over(p)) trim_each(mem, p);
}

// trim_now when the operation ends, however it ends.
struct trim_kept {
  void *mem;
  comm_port *p;
  ~trim_kept() { trim_now(mem, p); }
};

// Decryption, the digest and decompression of a large message (len bytes
// at in: the port's keep_recv buffer, or the caller's buffer of capacity
// bytes when it held the message): every step writes straight into the
// next one's input, the last into the caller's buffer when the result fits
// it or else into one new block. A message that needs neither step is the
// received block itself, which becomes the caller's (unless it is more than
// twice the message's size). 0 with *out/*out_len,
// or the code; the caller's buffer and in are then left to the caller.
sdint4 decode_large(void *mem, comm_port *port, udbyte *in, udint4 len, udbyte *caller,
                    udint4 capacity, udbyte **out, udint4 *out_len) {
  const bool cpr_on =
      (port->cpr_mode == 1 && !is_ipc(port)) || (port->cpr_mode == 2 && in[18] == 1);
  const bool cipher_on = port->cipher_id != -1 && len > kH;
  if (!cipher_on && !(cpr_on && len > kH)) {
    if (in == port->keep_recv.p) {
      if (port->keep_recv.cap / 2 > len) {
        // Far larger than the message (from an earlier one): the port keeps
        // it, the caller gets a block of the message's size.
        auto *copy = static_cast<udbyte *>(mem_malloc_ex(mem, len, KX_FLINE));
        if (!copy) {
          port->err_code = CR_OUT_OF_MEMORY;
          return COMM_MSG_ERR_TRANS;
        }
        memcpy(copy, in, len);
        in = copy;
      } else {
        port->keep_recv.p = nullptr;
        port->keep_recv.cap = 0;
      }
    }
    *out = in;
    *out_len = len;
    return 0;
  }
  const udbyte *body = in + kH;
  udint4 blen = len - kH;
  udbyte *block = nullptr;  // a new block for the result
  if (cipher_on) {
    udint4 dlen = port->hash_id != -1 ? port->digest_len : 0;
    if (blen <= dlen) {
      elog_report_ex(ELOG_WARNING, "decrypt failed!\n");
      return COMM_MSG_ERR_DECRYPT;
    }
    const udint4 ct = blen - dlen;
    // Where the plain body goes: the input of the decompression, else its
    // place in the result (never in, which it is read from).
    udbyte *dst = nullptr;
    udint4 dcap = ct;
    if (cpr_on || in == caller) {
      dst = comm_keep_buf_get(mem, &port->keep_crypt, ct, 0);
    } else if (kH + ct <= capacity) {
      dst = caller + kH;
      dcap = capacity - kH;
    } else {
      block = static_cast<udbyte *>(mem_malloc_ex(mem, static_cast<size_t>(kH) + ct, KX_FLINE));
      dst = block ? block + kH : nullptr;
    }
    if (!dst) {
      elog_report_ex(ELOG_WARNING, "decrypt buf alloc failed!\n");
      return COMM_MSG_ERR_DECRYPT;
    }
    udint4 klen = 0;
    const udbyte *key = body_key(port, &klen);
    sdint4 n =
        cyt_do_decrypt(mem, static_cast<udint4>(port->cipher_id), key, klen, body, ct, dst, dcap);
    if (n < 0 || static_cast<udint4>(n) > ct) {
      mem_free(mem, block);
      console("decrypt fail!\n");
      elog_report_ex(ELOG_WARNING, "decrypt failed!\n");
      return COMM_MSG_ERR_DECRYPT;
    }
    if (port->hash_id != -1 &&
        cyt_hash_check_digest(static_cast<udint4>(port->hash_id), dst, static_cast<udint4>(n),
                              body + ct, dlen) != 1) {
      mem_free(mem, block);
      console("check digest fail!\n");
      elog_report_ex(ELOG_WARNING, "check digest failed!\n");
      return COMM_MSG_ERR_DECRYPT;
    }
    body = dst;
    blen = static_cast<udint4>(n);
    if (!cpr_on || blen == 0) {
      udbyte *res = block ? block : caller;
      if (body != res + kH) memcpy(res + kH, body, blen);
      if (res != in) memcpy(res, in, kH);
      kx_le_put_u32(res + kLenOff, blen);
      *out = res;
      *out_len = kH + blen;
      return 0;
    }
  }
  if (blen < 4) {
    elog_report_ex(ELOG_WARNING, "msg uncompress failed!\n");
    return COMM_MSG_ERR_UNCPR;
  }
  udint4 plain = kx_le_get_u32(body);
  if (plain > COMM_MSG_MAX_LEN - kH || plain > static_cast<udint8>(blen - 4) * kMaxExpansion + kH) {
    elog_report_ex(ELOG_WARNING, "msg uncompress buf alloc failed!\n");
    return COMM_MSG_ERR_UNCPR;
  }
  const udint4 total = kH + plain;
  udbyte *res = caller, *dst = nullptr;
  if (total > capacity) {
    block = static_cast<udbyte *>(mem_malloc_ex(mem, total, KX_FLINE));
    res = block;
    dst = block ? block + kH : nullptr;
  } else if (in == caller && !cipher_on) {
    // The compressed body is in the caller's buffer: it expands beside it.
    dst = comm_keep_buf_get(mem, &port->keep_cpr, plain, 0);
  } else {
    dst = caller + kH;
  }
  if (!dst) {
    elog_report_ex(ELOG_WARNING, "msg uncompress buf alloc failed!\n");
    return COMM_MSG_ERR_UNCPR;
  }
  udint4 got = plain;
  sdint4 rc = port->cpr_algo == 0   ? cpr_uncompress(dst, &got, body + 4, blen - 4)
              : port->cpr_algo == 1 ? cpr_snpy_uncompress(body + 4, blen - 4, dst, &got)
                                    : CPR_ERROR;
  if (rc != CPR_OK || got != plain) {
    mem_free(mem, block);
    console("msg uncompress fail!\n");
    elog_report_ex(ELOG_WARNING, "msg uncompress failed!\n");
    return COMM_MSG_ERR_UNCPR;
  }
  if (dst != res + kH) memcpy(res + kH, dst, plain);
  if (res != in) memcpy(res, in, kH);
  kx_le_put_u32(res + kLenOff, plain);
  *out = res;
  *out_len = total;
  return 0;
}

void release_big(void *mem, udbyte **buf, udint4 *cap) {
  if (*buf && *cap > COMM_WORK_BUF_KEEP) {
    mem_free(mem, *buf);
    *buf = nullptr;
    *cap = 0;
  }
}

[[gnu::noinline]] void release_each(void *mem, comm_port *p) {
  release_big(mem, &p->cpr_buf, &p->cpr_buf_cap);
  release_big(mem, &p->crypt_buf, &p->crypt_buf_cap);
}

// The work buffers above COMM_WORK_BUF_KEEP go back when a receive ends.
// One test for both: neither cap is above it unless their OR is.
inline bool work_over(const comm_port *p) {
  return KX_UNLIKELY((p->cpr_buf_cap | p->crypt_buf_cap) > COMM_WORK_BUF_KEEP);
}
inline void release_work(void *mem, comm_port *p) {
  if (work_over(p)) release_each(mem, p);
}

[[gnu::cold, gnu::noinline]] void log_refused(comm_port *p, const udbyte *msg, udint4 len) {
  char host[VIO_PEER_HOST_SIZE] = "";
  if (p->vio.proxy_client && p->vio.proxy_client[0]) {
    kx_snprintf(host, sizeof host, "%s", p->vio.proxy_client);
  } else if (p->vio.peer_host[0]) {
    kx_snprintf(host, sizeof host, "%s", p->vio.peer_host);
  } else {
    udint2 port_no = 0;
    if (p->vio.peer_addr && p->vio.peer_addr(&p->vio, host, &port_no, 0) != 0) host[0] = 0;
  }
  char where[VIO_PEER_HOST_SIZE + 16];
  kx_snprintf(where, sizeof where, "%s:%d", host, static_cast<int>(p->peer_port));
  elog_report_ex(ELOG_ERROR, "comm msg recv msg crc check(%d) failed! client_ip: %s\n",
                 static_cast<int>(p->crc_mode), where);
  comm_msg_dump(msg, len);
}

// Commands whose check byte is the byte sum of the body.
inline bool sum_checked(udint4 cmd) { return KX_UNLIKELY(cmd >= 379 && cmd <= 398); }

// The XOR of the eight bytes of x.
inline udbyte xor_bytes(udint8 x) {
  x ^= x >> 32;
  x ^= x >> 16;
  return static_cast<udbyte>(x ^ (x >> 8));
}

// The check byte: the XOR of header bytes 0 to 18 taken a word at a time (bytes
// 16 to 18 as one more word), or the byte sum of the body for commands 379 to
// 398.
inline udbyte check_byte_of(const udbyte *m) {
  if (sum_checked(cmd_of(m))) {
    udbyte v = 0;
    udint4 n = body_of(m);
    for (udint4 i = 0; i < n; i++) v = static_cast<udbyte>(v + m[kH + i]);
    return v;
  }
  return xor_bytes(kx_le_get_u64(m) ^ kx_le_get_u64(m + 8) ^ kx_le_get_u16(m + 16) ^
                   (static_cast<udint8>(m[18]) << 16));
}

// m[19] == check_byte_of(m): under the XOR rule the XOR of header bytes 0
// to 19 is zero.
inline bool check_byte_ok(const udbyte *m) {
  if (sum_checked(cmd_of(m))) return m[19] == check_byte_of(m);
  return xor_bytes(kx_le_get_u64(m) ^ kx_le_get_u64(m + 8) ^ kx_le_get_u32(m + 16)) == 0;
}

udint4 tail_len(const comm_port *p) {
  return p->crc_mode == 1 && !is_ipc(p) ? COMM_MSG_TAIL_LEN : 0;
}

// comm_msg_recv_check_crc, inline for the receive.
inline bool msg_checks(comm_port *port, udbyte *m) {
  if (port->crc_mode == 1 && !is_ipc(port) && cmd_of(m) != COMM_CMD_RIO) {
    udint4 body = body_of(m);
    if (body < COMM_MSG_TAIL_LEN) return false;
    udint4 n = kH + body - COMM_MSG_TAIL_LEN;
    if (utl_calc_crc32(m, n) != kx_le_get_u32(m + n)) return false;
    kx_le_put_u32(m + kLenOff, body - COMM_MSG_TAIL_LEN);
    return true;
  }
  return check_byte_ok(m);
}

// Frees a block of a receive (neither the caller's buffer nor the kept
// buffer, which stays the port's).
void drop_block(void *mem, comm_port *port, udbyte *caller, udbyte *b) {
  if (b != caller && b != port->keep_recv.p) mem_free(mem, b);
}

// A failed receive: the caller's buffer back, no length, rc. Out of line, so
// that the receive's common path sets nothing up for it.
[[gnu::cold, gnu::noinline]] sdint4 give_back_block(void *mem, comm_port *port, udbyte *caller,
                                                    udbyte **buffer_in_out, udint4 *length_in_out,
                                                    sdint4 rc) {
  if (*buffer_in_out != caller) {
    drop_block(mem, port, caller, *buffer_in_out);
    *buffer_in_out = caller;
  }
  *length_in_out = 0;
  return rc;
}

// Checks the messages of what arrived: the number of messages, or -6007.
sdint4 check_all(comm_port *p, udbyte *buf, udint4 len) {
  udint4 pos = 0;
  sdint4 count = 0;
  while (pos < len) {
    if (len - pos < kH) return COMM_MSG_ERR_TRANS;
    udbyte *m = buf + pos;
    if (body_of(m) > len - pos - kH) return COMM_MSG_ERR_TRANS;
    udint4 wire = kH + body_of(m);
    if (KX_UNLIKELY(!msg_checks(p, m))) {
      log_refused(p, m, wire);
      return COMM_MSG_ERR_TRANS;
    }
    pos += wire;
    count++;
  }
  return count;
}

}  // namespace

namespace comm_msg_internal {

udbyte check_byte(const udbyte *m) { return check_byte_of(m); }

}  // namespace comm_msg_internal

// Decryption and the digest, then decompression, of a message of *len_io
// bytes at buf that fits the work buffers: 0, or the failure's code with the
// caller's buffer given back.
[[gnu::noinline]] sdint4 decode_small(void *mem, comm_port *port, udbyte *caller,
                                      udbyte **buffer_in_out, udint4 *length_in_out,
                                      udint4 capacity, udbyte *buf, udint4 *len_io) {
  auto give_back = [&](sdint4 rc) {
    return give_back_block(mem, port, caller, buffer_in_out, length_in_out, rc);
  };
  udint4 len = *len_io;
  const udint4 buf_size = len > capacity ? len : capacity;

  // 6. Decryption and the digest.
  if (port->cipher_id != -1 && len > kH) {
    udint4 dlen = port->hash_id != -1 ? port->digest_len : 0;
    if (len - kH <= dlen) {
      elog_report_ex(ELOG_WARNING, "decrypt failed!\n");
      return give_back(COMM_MSG_ERR_DECRYPT);
    }
    udint4 ct = len - kH - dlen;
    comm_alloc_msg_buf(mem, &port->crypt_buf, &port->crypt_buf_cap, ct);
    if (!port->crypt_buf) {
      elog_report_ex(ELOG_WARNING, "decrypt buf alloc failed!\n");
      return give_back(COMM_MSG_ERR_DECRYPT);
    }
    udint4 klen = 0;
    const udbyte *key = body_key(port, &klen);
    sdint4 n = cyt_do_decrypt(mem, static_cast<udint4>(port->cipher_id), key, klen, buf + kH, ct,
                              port->crypt_buf, port->crypt_buf_cap);
    if (n < 0 || static_cast<udint4>(n) > ct) {
      console("decrypt fail!\n");
      elog_report_ex(ELOG_WARNING, "decrypt failed!\n");
      return give_back(COMM_MSG_ERR_DECRYPT);
    }
    if (port->hash_id != -1 &&
        cyt_hash_check_digest(static_cast<udint4>(port->hash_id), port->crypt_buf,
                              static_cast<udint4>(n), buf + kH + ct, dlen) != 1) {
      console("check digest fail!\n");
      elog_report_ex(ELOG_WARNING, "check digest failed!\n");
      return give_back(COMM_MSG_ERR_DECRYPT);
    }
    memcpy(buf + kH, port->crypt_buf, static_cast<udint4>(n));
    kx_le_put_u32(buf + kLenOff, static_cast<udint4>(n));
    len = kH + static_cast<udint4>(n);
  }

  // 7. Decompression.
  bool expand =
      len > kH && ((port->cpr_mode == 1 && !is_ipc(port)) || (port->cpr_mode == 2 && buf[18] == 1));
  if (expand) {
    if (len < kH + 4) {
      elog_report_ex(ELOG_WARNING, "msg uncompress failed!\n");
      return give_back(COMM_MSG_ERR_UNCPR);
    }
    udint4 plain = kx_le_get_u32(buf + kH);
    // No stream expands beyond the deflate limit: a length word above it
    // would only make the receive allocate what no body can fill.
    if (plain > COMM_MSG_MAX_LEN - kH ||
        plain > static_cast<udint8>(len - kH - 4) * kMaxExpansion + kH) {
      elog_report_ex(ELOG_WARNING, "msg uncompress buf alloc failed!\n");
      return give_back(COMM_MSG_ERR_UNCPR);
    }
    const udint4 total = kH + plain;
    const udint4 packed = len - kH - 4;
    // A result that does not fit the buffer goes straight into its new
    // buffer. For one that fits, the compressed bytes (fewer than the
    // result, as a rule) move to the work buffer and expand from there
    // straight into place.
    udbyte *grown = nullptr, *dst = nullptr;
    const udbyte *src = buf + kH + 4;
    if (total > buf_size) {
      grown = static_cast<udbyte *>(mem_malloc_ex(mem, total, KX_FLINE));
      dst = grown ? grown + kH : nullptr;
    } else {
      comm_alloc_msg_buf(mem, &port->cpr_buf, &port->cpr_buf_cap, packed);
      if (port->cpr_buf) {
        memcpy(port->cpr_buf, src, packed);
        src = port->cpr_buf;
        dst = buf + kH;
      }
    }
    if (!dst) {
      elog_report_ex(ELOG_WARNING, "msg uncompress buf alloc failed!\n");
      return give_back(COMM_MSG_ERR_UNCPR);
    }
    udint4 out = plain;
    sdint4 rc = port->cpr_algo == 0   ? cpr_uncompress(dst, &out, src, packed)
                : port->cpr_algo == 1 ? cpr_snpy_uncompress(src, packed, dst, &out)
                                      : CPR_ERROR;
    // A body whose length disagrees with its length word is refused too.
    if (rc != CPR_OK || out != plain) {
      mem_free(mem, grown);
      console("msg uncompress fail!\n");
      elog_report_ex(ELOG_WARNING, "msg uncompress failed!\n");
      return give_back(COMM_MSG_ERR_UNCPR);
    }
    if (grown) {
      memcpy(grown, buf, kH);
      if (buf != caller) mem_free(mem, buf);
      buf = grown;
      *buffer_in_out = grown;
    }
    kx_le_put_u32(buf + kLenOff, plain);
    len = total;
  }
  *len_io = len;
  return 0;
}

namespace {

// The bodies of comm_msg_send_low and comm_msg_recv_low, inline into the
// exported calls (which do not inline into each other).
// The send of a port that is not plain: the steps in turn.
[[gnu::noinline]] sdint4 send_steps(void *mem, comm_port *port, udbyte *message, udint4 length,
                                    sdint4 single) {
  trim_kept trim{mem, port};
  const udbyte *cur = message;
  udint4 cur_len = length;

  // 1. Compression.
  bool squeeze = !is_ipc(port) && port->cpr_mode != 0 && !(port->cpr_mode == 1 && length <= kH) &&
                 !(port->cpr_mode == 2 && (port->vio.local_flag || length <= 8192));
  if (port->cpr_mode > 2) squeeze = false;
  if (!squeeze) {
    message[18] = 0;
  } else {
    sdint4 rc = compress(mem, port, message, length, &cur, &cur_len);
    if (rc < 0) return rc;
    if (rc == 1) {
      message[18] = 0;
      cur = message;
      cur_len = length;
    }
  }

  // 2. Encryption.
  if (port->cipher_id != -1 && !is_ipc(port) && cur_len > kH) {
    sdint4 rc = encrypt(mem, port, cur, cur_len, &cur, &cur_len);
    if (rc < 0) return rc;
  }

  // 3. Protection; the work buffers and the caller's buffer all have 4
  // spare bytes for the tail.
  udbyte *out = const_cast<udbyte *>(cur);
  bool tail = false;
  if (!is_ipc(port) && port->crc_mode == 1) {
    // Several messages in one buffer cannot each get their tail here, and
    // without one the peer refuses them: they are not sent.
    if (!single) return COMM_MSG_ERR_TRANS;
    kx_le_put_u32(out + kLenOff, body_of(out) + COMM_MSG_TAIL_LEN);
    kx_le_put_u32(out + cur_len, utl_calc_crc32(out, cur_len));
    cur_len += COMM_MSG_TAIL_LEN;
    tail = true;
  } else {
    out[19] = check_byte_of(out);
  }
  if (port->crc_mode == 2) port->crc_mode = 1;

  // 4. The bytes go out.
  sdint4 sent = transport_send(port, out, cur_len);

  // 5. The caller's header keeps the length without the tail (RDMA keeps it).
  if (tail && port->vio.type != VIO_TYPE_RDMA)
    kx_le_put_u32(out + kLenOff, body_of(out) - COMM_MSG_TAIL_LEN);
  return sent ? 0 : COMM_MSG_ERR_TRANS;
}

// The plain send of a port with statistics' times or a kept buffer to trim:
// the stream send as the exported call makes it, then the trim.
[[gnu::noinline]] sdint4 plain_send_full(void *mem, comm_port *port, const udbyte *message,
                                         udint4 length) {
  const sdint4 sent = comm_stream::msg_send(port, message, length);
  trim_now(mem, port);
  return sent ? 0 : COMM_MSG_ERR_TRANS;
}

// The plain send after a first attempt that gave r, not all of length: the
// stream send's retries and its counters.
[[gnu::noinline]] sdint4 plain_send_rest(comm_port *port, const udbyte *message, udint8 length,
                                         sdint8 r) {
  return comm_stream::count_sent(
             port, comm_inet_send_rest(port, message, static_cast<udint4>(length), r) != 0, length)
             ? 0
             : COMM_MSG_ERR_TRANS;
}

// single_of(message, length): whether the buffer is one message (asked only
// when a tail is due, on the steps' path).
template <class Single>
inline sdint4 send_low(void *mem, comm_port *port, udbyte *message, udint4 length,
                       Single single_of) {
  if (!port || !message || length < kH) return COMM_MSG_ERR_TRANS;
  if (KX_UNLIKELY(!plain_send(port)))
    return send_steps(mem, port, message, length, single_of(message, length));
  // A plain port: byte 18 (not compressed) and the check byte in one store,
  // and the bytes go out.
  const udbyte check = sum_checked(cmd_of(message))
                           ? check_byte_of(message)
                           : xor_bytes(kx_le_get_u64(message) ^ kx_le_get_u64(message + 8) ^
                                       kx_le_get_u16(message + 16));
  kx_le_put_u16(message + 18, static_cast<udint2>(check << 8));
  // The send touches neither the statistics' flag nor a kept buffer, so
  // both are decided before it, and the short path keeps only port, message
  // and length across the transport call (and no trim after it).
  if (KX_UNLIKELY(port->stat_on == 1 || kept_over(port)))
    return plain_send_full(mem, port, message, length);
  // comm_stream::msg_send without the times. errno is cleared first: the
  // retries read it after a failed attempt, which a port's operation need
  // not set.
  const udint8 n = length;
  errno = 0;
  const sdint8 r = comm_stream::send_once(port, message, n);
  if (KX_UNLIKELY(r != static_cast<sdint8>(n))) return plain_send_rest(port, message, n, r);
  comm_stream::count_sent(port, true, n);
  return 0;
}

// The receive, from its first transport receive when first_done (which gave
// first_rc and first_len), else from the start.
[[gnu::noinline]] sdint4 recv_rest(void *mem, comm_port *port, udint4 *length_in_out,
                                   udbyte **buffer_in_out, udint4 capacity, sdint4 drop_heartbeats,
                                   udbyte *const caller, bool first_done, sdint4 first_rc,
                                   udint4 first_len) {
  const udint4 tail = tail_len(port);
  trim_kept trim{mem, port};

  udint4 len = 0;
  for (;;) {
    // 1. Receive; 2. check every message that arrived.
    len = 0;
    sdint4 rc = first_rc;
    if (first_done)
      len = first_len;
    else
      rc = transport_recv(mem, port, &len, buffer_in_out, capacity, true);
    first_done = false;
    if (rc < 0 || len < kH)
      return give_back_block(mem, port, caller, buffer_in_out, length_in_out,
                             rc < 0 ? rc : COMM_MSG_ERR_TRANS);
    udbyte *buf = *buffer_in_out;
    // One message that stays (the common case) is the plain message.
    if (KX_LIKELY(body_of(buf) == len - kH) &&
        !(drop_heartbeats && port->heartbeat && cmd_of(buf) == COMM_CMD_HEARTBEAT)) {
      if (KX_UNLIKELY(!msg_checks(port, buf))) {
        log_refused(port, buf, len);
        return give_back_block(mem, port, caller, buffer_in_out, length_in_out, COMM_MSG_ERR_TRANS);
      }
      len = kH + body_of(buf);
      break;
    }
    sdint4 count = check_all(port, buf, len);
    if (count < 0) return give_back_block(mem, port, caller, buffer_in_out, length_in_out, count);

    // 3. Heartbeats; 4. one message must remain.
    udint4 pos = 0, first = len, others = 0;
    for (sdint4 i = 0; i < count; i++) {
      udint4 wire = kH + body_of(buf + pos) + (cmd_of(buf + pos) == COMM_CMD_RIO ? 0 : tail);
      bool beat = drop_heartbeats && port->heartbeat && cmd_of(buf + pos) == COMM_CMD_HEARTBEAT;
      if (!beat) {
        if (others == 0) first = pos;
        others++;
      }
      pos += wire;
    }
    if (others == 0) {
      // Only heartbeats: receive again into the caller's buffer.
      if (buf != caller) {
        drop_block(mem, port, caller, buf);
        *buffer_in_out = caller;
      }
      continue;
    }
    if (others > 1) {
      elog_report_ex(ELOG_ERROR, "comm msg recv empty msg! length %d\n", static_cast<int>(len));
      return give_back_block(mem, port, caller, buffer_in_out, length_in_out, COMM_MSG_ERR_TRANS);
    }
    // 5. The plain message, its tail gone.
    udint4 m = kH + body_of(buf + first);
    if (first) memmove(buf, buf + first, m);
    len = m;
    break;
  }
  udbyte *buf = *buffer_in_out;
  if (buf == port->keep_recv.p || len > COMM_WORK_BUF_KEEP) {
    udbyte *res = nullptr;
    udint4 res_len = 0;
    sdint4 rc = decode_large(mem, port, buf, len, caller, capacity, &res, &res_len);
    release_work(mem, port);
    if (rc < 0) return give_back_block(mem, port, caller, buffer_in_out, length_in_out, rc);
    *buffer_in_out = res;
    *length_in_out = res_len;
    return 0;
  }
  // 6. and 7. out of line: a message without cipher and compression takes
  // neither.
  if (port->cipher_id != -1 || port->cpr_mode == 1 || port->cpr_mode == 2) {
    sdint4 rc = decode_small(mem, port, caller, buffer_in_out, length_in_out, capacity, buf, &len);
    if (rc < 0) return rc;
  }
  release_work(mem, port);
  *length_in_out = len;
  return 0;
}

// What the receive needs after a short path's first read only when it goes
// on in the general receive.
struct recv_later {
  void *mem;
  udbyte **buffer_in_out;
  udint4 capacity;
};

// The general receive after the short path's first read (r bytes into
// caller) was not one whole, right message of the work size.
[[gnu::noinline]] sdint4 recv_after_first(comm_port *port, udint4 *length_in_out,
                                          const recv_later &k, sdint4 drop_heartbeats,
                                          udbyte *caller, sdint8 r) {
  // The stream layer counts one whole message, whatever the framing then
  // makes of it.
  const udint4 whole = comm_stream::whole_len(caller, r, kLenOff, kH);
  if (whole != 0) {
    port->recv_count += 1;
    port->recv_bytes += whole;
    return recv_rest(k.mem, port, length_in_out, k.buffer_in_out, k.capacity, drop_heartbeats,
                     caller, true, 0, whole);
  }
  // The stream receive goes on from that read.
  udint4 more = 0;
  const sdint4 rc = comm_inet_recv_kept_rest(k.mem, port, &more, k.buffer_in_out, k.capacity,
                                             kLenOff, kH, true, r)
                        ? 0
                        : COMM_MSG_ERR_TRANS;
  return recv_rest(k.mem, port, length_in_out, k.buffer_in_out, k.capacity, drop_heartbeats, caller,
                   true, rc, more);
}

[[gnu::always_inline]] inline sdint4 recv_low(void *mem, comm_port *port, udint4 *length_in_out,
                                              udbyte **buffer_in_out, udint4 capacity,
                                              sdint4 drop_heartbeats) {
  // The arguments' checks: the short path's capacity test is the stricter.
  udbyte *const caller = port && length_in_out && buffer_in_out ? *buffer_in_out : nullptr;
  // A plain port: one whole message in the caller's buffer whose check byte
  // is right is the message. Anything else (a refusal too) goes on in the
  // general receive from what arrived. The read changes neither which
  // buffer the caller's is nor the work and kept buffers, so what the end of
  // a receive does with them (the kept buffer's own path, the release above
  // the caps) is decided before it, and the short path has none of it to do
  // after the read.
  if (KX_LIKELY(caller != nullptr && plain_recv(port) && !(drop_heartbeats && port->heartbeat) &&
                comm_stream::short_recv_ok(port, caller, capacity, kLenOff, kH) &&
                caller != port->keep_recv.p && !work_over(port) && !kept_over(port))) {
    // The general receive's arguments wait in memory across the read (one
    // store each, where a saved register costs a push and a pop), so the
    // short path keeps only port, buffer and length in registers.
    recv_later k{mem, buffer_in_out, capacity};
    asm("" : "+m"(k));
    // The stream layer's first read (comm_stream::short_recv), its test of
    // one whole message narrowed to the work size, which also bounds it
    // below the largest message.
    errno = 0;
    const sdint8 r = port->vio.recv(&port->vio, caller, k.capacity - kH);
    if (KX_LIKELY(r >= static_cast<sdint8>(kH))) {
      const udint8 body = static_cast<udint8>(r) - kH;
      if (KX_LIKELY(body == body_of(caller) && body <= COMM_WORK_BUF_KEEP - kH &&
                    check_byte_ok(caller))) {
        port->recv_count += 1;
        port->recv_bytes += static_cast<udint8>(r);
        *length_in_out = static_cast<udint4>(r);
        return 0;
      }
    }
    return recv_after_first(port, length_in_out, k, drop_heartbeats, caller, r);
  }
  if (!caller || capacity < kH) return COMM_MSG_ERR_TRANS;
  return recv_rest(mem, port, length_in_out, buffer_in_out, capacity, drop_heartbeats, caller,
                   false, 0, 0);
}

}  // namespace

ZQL_C_BEGIN

void comm_alloc_msg_buf(void *mem, udbyte **buffer, udint4 *capacity, udint4 needed) {
  if (needed > COMM_WORK_BUF_MAX) {
    mem_free(mem, *buffer);
    *buffer = nullptr;
    *capacity = 0;
    return;
  }
  if (*buffer && *capacity >= static_cast<udint8>(needed) + 4) return;
  udint4 want = needed;
  if (!*buffer) {
    if (want < COMM_WORK_BUF_MIN) want = COMM_WORK_BUF_MIN;
  } else {
    mem_free(mem, *buffer);
  }
  *buffer = static_cast<udbyte *>(mem_malloc_ex(mem, static_cast<size_t>(want) + 4, KX_FLINE));
  *capacity = *buffer ? want : 0;
}

udint4 comm_msg_tail_len_get(comm_port *port) { return port ? tail_len(port) : 0; }

sdint4 comm_msg_recv_check_crc(comm_port *port, udbyte *m) { return msg_checks(port, m) ? 1 : 0; }

sdint4 comm_msg_send_low(void *mem, comm_port *port, udbyte *message, udint4 length,
                         sdint4 single) {
  return send_low(mem, port, message, length, [single](const udbyte *, udint4) { return single; });
}

sdint4 comm_msg_send(void *mem, comm_port *port, udbyte *message, udint4 length) {
  if (!message || length < kH) return COMM_MSG_ERR_TRANS;
  return send_low(mem, port, message, length,
                  [](const udbyte *m, udint4 n) -> sdint4 { return n == body_of(m) + kH; });
}

sdint4 comm_msg_send_simple(comm_port *port, udbyte *message, udint4 length) {
  if (!port || !message || length < kH) return 0;
  message[19] = check_byte_of(message);
  return transport_send(port, message, length);
}

sdint4 comm_msg_send_rio(void *mem, comm_port *port, udbyte *message, udint4 length,
                         const udbyte *extra, udint4 extra_length) {
  (void)mem;
  if (!port || !message || length < kH) return COMM_MSG_ERR_TRANS;
  message[18] = 0;
  message[19] = check_byte_of(message);
  if (!transport_send(port, message, length)) return COMM_MSG_ERR_TRANS;
  if (extra && extra_length && !transport_send(port, extra, extra_length))
    return COMM_MSG_ERR_TRANS;
  return 0;
}

sdint4 comm_msg_mutil_recv(void *mem, comm_port *port, udint4 *length, udbyte **buffer,
                           udint4 capacity) {
  if (!port || !length || !buffer) return COMM_MSG_ERR_TRANS;
  *length = 0;
  udint4 got = 0;
  sdint4 rc = transport_recv(mem, port, &got, buffer, capacity);
  if (rc < 0) return rc;
  if (got == 0) return 0;
  sdint4 n = check_all(port, *buffer, got);
  if (n < 0) return n;
  *length = got;
  return 0;
}

sdint4 comm_msg_recv_low(void *mem, comm_port *port, udint4 *length_in_out, udbyte **buffer_in_out,
                         udint4 capacity, sdint4 drop_heartbeats) {
  return recv_low(mem, port, length_in_out, buffer_in_out, capacity, drop_heartbeats);
}

sdint4 comm_msg_recv(void *mem, comm_port *port, udint4 *length, udbyte **buffer, udint4 capacity) {
  return recv_low(mem, port, length, buffer, capacity, 0);
}

sdint4 comm_msg_dump(const udbyte *data, udint4 length) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  localtime_r(&t, &tmv);
  char stamp[32];
  kx_snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", tmv.tm_year + 1900,
              tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
              static_cast<int>(tv.tv_usec / 1000));
  char name[512];
  int n = kx_snprintf(name, sizeof name, "..%s%s%scomm_msg_%s.dmp", "/", "log", "/", stamp);
  if (n < 0 || n > KX_PATH_MAX_LEN || !is_valid_pathname(name, 0)) return COMM_MSG_ERR_DUMP_NAME;
  // Never an existing file or a link: a name that is taken is not reused.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return COMM_MSG_ERR_DUMP_OPEN;
  udint4 w = length < COMM_DUMP_MAX ? length : COMM_DUMP_MAX;
  // Login and password-change bodies carry credentials: their header and
  // lengths only.
  if (data && length >= kH) {
    udint4 cmd = cmd_of(data);
    if (cmd == COMM_CMD_LOGIN || cmd == COMM_CMD_PASSWD_CHG) w = kH;
  }
  const udbyte *p = data;
  while (p && w > 0) {
    ssize_t r = write(fd, p, w);
    if (r <= 0) break;
    p += r;
    w -= static_cast<udint4>(r);
  }
  close(fd);
  return 0;
}

ZQL_C_END
