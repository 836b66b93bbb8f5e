// Fast-loader, XA, link, subscription, interval and RIO replies. See
// zql_resp_fldr.h.
#include "zql/src/net/zql_resp_fldr.h"

#include <string.h>

#include "base/aq_print.h"
#include "calc/kxtime_pack.h"
#include "os/os_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"

namespace {

// Bytes per transaction id in a recover reply. It bounds the count the reply claims and is also
// the stride of the array handed to the caller.
constexpr udint4 kXid = 140;
// Longest host name accepted from a reply. It also sizes the stack buffer in zql_resp_xa, so the
// check there and the array must change together.
constexpr udint4 kHostMax = 64;

// Splits a reply into its fixed head and the body behind it. Nothing else here may be used until
// of() has returned true, since that is where the head is found whole and the body is bounded.
// body points at the reader's bytes; nothing is copied.
struct view {
  zql::msg_reader head;
  const udbyte *body = nullptr;
  udint4 len = 0;
  bool of(const msgbuf *buf) {
    head = zql::msg_reader::of_reply(buf);
    if (!head.has(MSG_HEAD_SIZE)) return false;
    const udint8 n = head.u32_at(MSG_HEAD_OFF_LEN);
    // The head was just found whole, so the subtraction cannot wrap. Bytes that arrived beyond n
    // are tolerated and stay out of len.
    if (n > head.size() - MSG_HEAD_SIZE) return false;
    body = head.data() + MSG_HEAD_SIZE;
    len = (udint4)n;
    return true;
  }
  sdint4 rc() const { return head.i32_at(MSG_HEAD_OFF_RET); }
};

// Gives -1 with or without a diagnostic area; without one nothing is recorded.
sdint4 bad(diag_area *diag, const con_cnvt_info *cnvt) {
  if (diag != nullptr) zql_diag(diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
  return -1;
}

// The diagnostic area is null when the caller reports through its return value, as
// zql_resp_fldr_col_fun_info and zql_resp_interval do by way of copy_body.
sdint4 too_small(diag_area *diag, const con_cnvt_info *cnvt) {
  if (diag != nullptr) zql_diag(diag, cnvt, EC_ZQL_INVALID_ARG);
  return -1;
}

// The body into the caller's buffer, bounded by it.
sdint4 copy_body(diag_area *diag, const view &v, udbyte *buffer, udint4 cap, udint4 *len_out,
                 const con_cnvt_info *cnvt) {
  // Cleared before the check, so a refused copy leaves 0 here and not an old length.
  if (len_out) *len_out = 0;
  // A null buffer is accepted for an empty body, whatever cap says.
  if (v.len > cap || (v.len && buffer == nullptr)) return too_small(diag, cnvt);
  if (v.len) memcpy(buffer, v.body, v.len);
  if (len_out) *len_out = v.len;
  return 0;
}

// The server text of a negative code into text; the code.
sdint4 text_of(const msgbuf *buf, const con_cnvt_info *cnvt, char *text, sdint4 rc) {
  // text must have room for RESP_ERR_BUF_SIZE bytes; a null text drops the message and still
  // returns the code.
  if (text != nullptr)
    zql_resp_get_err_msg(buf->reply, buf->reply_len, cnvt, text, RESP_ERR_BUF_SIZE);
  return rc;
}

// The value is stored before the copy, so a buffer that is too small gives -1 with *value already
// set and *len_out 0.
sdint4 value_and_body(diag_area *diag, msgbuf *buf, sdint4 *value, udbyte *buffer, udint4 cap,
                      udint4 *len_out, const con_cnvt_info *cnvt) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  if (value) *value = v.head.i32_at(20);
  return copy_body(diag, v, buffer, cap, len_out, cnvt);
}

// Records nothing: failures come back as codes, and a server error leaves its message in text.
// Head and body lie next to each other in the reply, so one copy moves both.
sdint4 link_reply(msgbuf *buf, udbyte *buffer, udint4 cap, udint4 *len_out,
                  const con_cnvt_info *cnvt, char *text) {
  if (len_out) *len_out = 0;
  view v;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  if (v.rc() < 0) return text_of(buf, cnvt, text, v.rc());
  const udint4 whole = MSG_HEAD_SIZE + v.len;
  if (whole > cap || buffer == nullptr) return EC_ZQL_INVALID_ARG;
  memcpy(buffer, v.head.data(), whole);
  if (len_out) *len_out = whole;
  return EC_ZQL_SUCCESS;
}

// A time of -1 stands for none and becomes the empty time. Other values go through the packed
// 8-byte form, which is then decoded into the fields of kxtime.
kxtime time_of(sdint8 secs) {
  kxtime t;
  if (secs == -1) {
    kxtime_fill_empty(nullptr, &t);
    return t;
  }
  udbyte dt[8];
  kxdt_from_time(nullptr, secs, dt);
  kxdt_decode_fast(dt, &t);
  return t;
}

}  // namespace

extern "C" {

sdint4 zql_resp_fldr_get_tab_info(diag_area *diag, msgbuf *buf, udint2 *count1, udint2 *count2,
                                  udint2 *count3, udbyte *buffer, udint4 buffer_len,
                                  udint4 *len_out, const con_cnvt_info *cnvt, udbyte *byte1,
                                  udbyte *byte2) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  *count1 = v.head.u16_at(20);
  *count2 = v.head.u16_at(22);
  *count3 = v.head.u16_at(24);
  *byte1 = v.head.u8_at(26);
  *byte2 = v.head.u8_at(27);
  // The three counts and two bytes are already stored through pointers that are not tested, so the
  // caller must supply all five. They stay set when the body does not fit.
  return copy_body(diag, v, buffer, buffer_len, len_out, cnvt);
}

sdint4 zql_resp_fldr_get_index_info(diag_area *diag, msgbuf *buf, sdint4 *value, udbyte *buffer,
                                    udint4 buffer_len, udint4 *len_out, const con_cnvt_info *cnvt) {
  return value_and_body(diag, buf, value, buffer, buffer_len, len_out, cnvt);
}

sdint4 zql_resp_fldr_clear(diag_area *diag, msgbuf *buf, sdint4 *value, udbyte *buffer,
                           udint4 buffer_len, udint4 *len_out, const con_cnvt_info *cnvt) {
  return value_and_body(diag, buf, value, buffer, buffer_len, len_out, cnvt);
}

sdint4 zql_resp_fldr_get_col_info(diag_area *diag, msgbuf *buf, udbyte *buffer, udint4 buffer_len,
                                  udint4 *len_out, const con_cnvt_info *cnvt) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  // Without conversion the lengths in the body stay right and it can be copied whole. Otherwise
  // each name may change its length, so the body is rebuilt field by field in the same layout: one
  // byte, two names, then n times a name and 8 bytes.
  if (cnvt->s2c_mode == 0) return copy_body(diag, v, buffer, buffer_len, len_out, cnvt);
  *len_out = 0;
  const udint2 n = v.head.u16_at(20);
  zql::msg_reader r(v.body, v.len);
  udint4 at = 0;
  auto room = [&](udint4 k) { return at + k <= buffer_len; };
  // One name: its u16 length and bytes, converted into the space left.
  auto name = [&]() {
    // The name is read before the room is tested. When this gives false, r.ok() therefore tells
    // the two causes apart: still true means the buffer is full, false means the reply is short.
    const udint2 l = r.u16();
    const udbyte *p = r.bytes(l);
    if (!r.ok() || !room(2)) return false;
    // With buffer_len 20 and at 10, left is 8. A longer name is cut to 8 bytes and at becomes 20,
    // so a following 8-byte tail no longer fits and the call gives -70084.
    const udint4 left = buffer_len - at - 2;
    char *dst = (char *)buffer + at + 2;
    const udint4 w = left ? zql_resp_s2c(cnvt, 1, p, l, dst, left, left) : 0;
    // The length written is that of the converted name, not the l of the reply.
    kx_le_put_u16(buffer + at, (udint2)w);
    at += 2 + w;
    return true;
  };
  const udbyte first = r.u8();
  if (!r.ok()) return bad(diag, cnvt);
  if (!room(1)) return too_small(diag, cnvt);
  buffer[at++] = first;
  if (!name() || !name()) return r.ok() ? too_small(diag, cnvt) : bad(diag, cnvt);
  for (udint2 i = 0; i < n; i++) {
    if (!name()) return r.ok() ? too_small(diag, cnvt) : bad(diag, cnvt);
    // These bytes follow each of the n names and are carried over unconverted.
    const udbyte *tail = r.bytes(8);
    if (!r.ok()) return bad(diag, cnvt);
    if (!room(8)) return too_small(diag, cnvt);
    memcpy(buffer + at, tail, 8);
    at += 8;
  }
  *len_out = at;
  return 0;
}

sdint4 zql_resp_fldr_col_fun_info(msgbuf *buf, udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                                  const con_cnvt_info *cnvt, char *text) {
  view v;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  if (v.rc() < 0) return text_of(buf, cnvt, text, v.rc());
  // copy_body can fail here for the buffer alone, so its -1 translates to one code.
  return copy_body(nullptr, v, buffer, buffer_len, len_out, cnvt) == 0 ? 0 : EC_ZQL_INVALID_ARG;
}

sdint4 zql_resp_fldr_get_tab_mpp_info(diag_area *diag, msgbuf *buf, udbyte *buffer,
                                      udint4 buffer_len, udint4 *len_out,
                                      const con_cnvt_info *cnvt) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  *len_out = 0;
  // Widened so that adding 2 cannot wrap. A null buffer is refused even for an empty body, because
  // the trailing u16 is written regardless: a body of 100 bytes needs 102, with the u16 at 100.
  if ((udint8)v.len + 2 > buffer_len || buffer == nullptr) return too_small(diag, cnvt);
  if (v.len) memcpy(buffer, v.body, v.len);
  kx_le_put_u16(buffer + v.len, v.head.u16_at(20));
  *len_out = v.len + 2;
  return 0;
}

// The reply carries no data for the caller; its return code is the whole answer.
sdint4 zql_resp_fldr_set2(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  return v.rc() < 0 ? zql_resp_record_err(diag, buf, cnvt) : 0;
}

sdint4 zql_resp_fldr_set(diag_area *diag, msgbuf *buf, sdint4 *value, const con_cnvt_info *cnvt) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  if (value) *value = v.head.i32_at(20);
  return 0;
}

sdint4 zql_resp_check_tab_fast_ins(msgbuf *buf, udint4 *accept, char *schema, char *table,
                                   udint4 name_cap, udint2 *count, udint2 *ids, udint4 ids_cap) {
  view v;
  *accept = 0;
  if (count) *count = 0;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  zql::msg_reader r(v.body, v.len);
  const udint4 a = r.u32();
  if (!r.ok()) return EC_ZQL_INVALID_COMM_MSG;
  *accept = a;
  // A refusal ends the reply's useful part: schema, table and ids are left untouched.
  if (a == 0) return 0;
  auto name = [&](char *out) {
    const udint4 l = r.u32();
    const udbyte *p = r.bytes(l);
    // Equality is refused too, as the NUL needs a byte: a name_cap of 129 takes names up to 128
    // bytes.
    if (!r.ok() || l >= name_cap) return false;
    memcpy(out, p, l);
    out[l] = '\0';
    return true;
  };
  if (!name(schema) || !name(table)) return EC_ZQL_INVALID_COMM_MSG;
  const udint2 n = r.u16();
  const udbyte *p = r.bytes(2ull * n);
  // Checked before the loop writes to ids. By now *accept and both names may be set, so the caller
  // must look at the return value before using them.
  if (!r.ok() || n > ids_cap) return EC_ZQL_INVALID_COMM_MSG;
  for (udint2 i = 0; i < n; i++) ids[i] = kx_le_get_u16(p + 2 * i);
  if (count) *count = n;
  return 0;
}

sdint4 zql_resp_fldr_lob_put(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt, udbyte *head,
                             udint4 *head_len) {
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  if (v.rc() < 0) return zql_resp_record_err(diag, buf, cnvt);
  // The i32 at 73 (byte 9 of the head) tells the long form.
  const udint4 need = v.head.has(77) && v.head.i32_at(73) == -1 ? 29 : 21;
  // The test for 77 bytes covers reading the i32, not the whole LOB head. This one settles that
  // all 21 or 29 bytes belong to the body before head is written.
  if (v.len < need) return bad(diag, cnvt);
  memcpy(head, v.body, need);
  if (head_len) *head_len = need;
  return 0;
}

sdint4 zql_resp_xa(msgbuf *buf, const con_cnvt_info *cnvt, char *text, sdint4 *result, sdint4 op,
                   udint4 *count, udbyte **xids) {
  if (count) *count = 0;
  if (xids) *xids = nullptr;
  view v;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  if (v.rc() < 0) return text_of(buf, cnvt, text, v.rc());
  zql::msg_reader r(v.body, v.len);
  // There are two results: the head's code for the request and this word for the XA operation. A
  // negative word other than ZQL_XA_OTHER_SERVER still returns EC_ZQL_SUCCESS, so the caller must
  // examine *result.
  const sdint4 res = (sdint4)r.u32();
  if (!r.ok()) return EC_ZQL_INVALID_COMM_MSG;
  *result = res;
  if (op == ZQL_XA_RECOVER && res >= 0) {
    r.skip(4);
    const udint4 n = r.u32();
    // The product is taken in 64 bits: 40,000,000 ids would be 5,600,000,000 bytes, which 32 bits
    // cannot hold. Passing this bound also keeps a false count from reaching the allocation.
    const udbyte *p = r.bytes((udint8)n * kXid);
    if (!r.ok()) return EC_ZQL_INVALID_COMM_MSG;
    if (count) *count = n;
    // The caller owns the array. When it cannot be allocated, *count already holds n while *xids
    // is null.
    if (n > 0 && xids != nullptr) {
      *xids = (udbyte *)os_malloc((size_t)n * kXid);
      if (*xids == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      memcpy(*xids, p, (size_t)n * kXid);
    }
    return EC_ZQL_SUCCESS;
  }
  if (res == ZQL_XA_OTHER_SERVER) {
    const udint4 hl = r.u32();
    const udbyte *h = r.bytes(hl);
    const udint2 port = r.u16();
    // The length is tested before the copy into host, whose last byte is kept for the NUL.
    if (!r.ok() || hl > kHostMax) return EC_ZQL_INVALID_COMM_MSG;
    char host[kHostMax + 1];
    memcpy(host, h, hl);
    host[hl] = '\0';
    if (text) kx_snprintf(text, RESP_ERR_BUF_SIZE, "[%s]:%d", host, (int)port);
    return ZQL_XA_OTHER_SERVER;
  }
  return EC_ZQL_SUCCESS;
}

sdint4 zql_resp_link_get_tv(msgbuf *buf, udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                            const con_cnvt_info *cnvt, char *text) {
  return link_reply(buf, buffer, buffer_len, len_out, cnvt, text);
}

sdint4 zql_resp_link_get_proc(msgbuf *buf, udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                              const con_cnvt_info *cnvt, char *text) {
  return link_reply(buf, buffer, buffer_len, len_out, cnvt, text);
}

sdint4 zql_resp_get_subscribe_log(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt,
                                  udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                                  zql_subscribe_head *h) {
  *len_out = 0;
  memset(h, 0, sizeof *h);
  view v;
  if (!v.of(buf)) return bad(diag, cnvt);
  // On a server error *len_out takes the i32 at 20, not a number of bytes in buffer. Test the
  // result before using it as a length.
  if (v.rc() < 0) {
    *len_out = (udint4)v.head.i32_at(20);
    return zql_resp_record_err(diag, buf, cnvt);
  }
  // The words lie at 20, 28, 36 and 44, so i1 follows at 52. The single byte at 56 leaves i2
  // unaligned at 57.
  for (int i = 0; i < 4; i++) h->w[i] = (sdint8)v.head.u64_at(20 + 8 * i);
  h->i1 = v.head.i32_at(52);
  h->b = v.head.u8_at(56);
  h->i2 = v.head.i32_at(57);
  const udbyte flags = v.head.u8_at(61);
  // The zeroes from memset are not the empty time, so both times are filled explicitly.
  kxtime_fill_empty(nullptr, &h->start);
  kxtime_fill_empty(nullptr, &h->end);
  udint4 data = v.len;
  // The times sit at the end of the body, behind the data. With 116 bytes, start is at 100, end at
  // 108, and 100 bytes of data remain. An empty body has no times even when the flag is set.
  if ((flags & 0x1) && v.len > 0) {
    if (v.len < 16) return bad(diag, cnvt);
    const sdint8 st = kx_le_get_i64(v.body + v.len - 16);
    const sdint8 en = kx_le_get_i64(v.body + v.len - 8);
    h->start = time_of(st);
    h->end = time_of(en);
    h->start_set = st != -1;
    data = v.len - 16;
  }
  // The head fields and times are complete by now and stay valid for the caller when the data does
  // not fit.
  if (data > buffer_len || (data && buffer == nullptr)) return too_small(diag, cnvt);
  if (data) memcpy(buffer, v.body, data);
  *len_out = data;
  return 0;
}

sdint4 zql_resp_interval(msgbuf *buf, udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                         const con_cnvt_info *cnvt, char *text) {
  view v;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  if (v.rc() < 0) return text_of(buf, cnvt, text, v.rc());
  return copy_body(nullptr, v, buffer, buffer_len, len_out, cnvt) == 0 ? EC_ZQL_SUCCESS
                                                                       : EC_ZQL_INVALID_ARG;
}

sdint4 zql_resp_rio(dhcon *con, msgbuf *buf, const con_cnvt_info *cnvt, udbyte *buffer,
                    udint4 buffer_len, udint4 *len_out) {
  if (len_out) *len_out = 0;
  view v;
  // The comma drops the -1 of bad, so the caller gets the code itself while the record goes to the
  // connection.
  if (!v.of(buf)) return bad(&con->diag, cnvt), EC_ZQL_INVALID_COMM_MSG;
  if (v.rc() < 0) {
    zql_resp_record_err(&con->diag, buf, cnvt);
    return EC_ZQL_ERROR;
  }
  // Success with *len_out still 0; the body is not looked at.
  if (v.head.u16_at(MSG_HEAD_OFF_CMD) == ZQL_RPL_RIO_EMPTY) return EC_ZQL_SUCCESS;
  if (v.len > buffer_len || (v.len && buffer == nullptr)) {
    too_small(&con->diag, cnvt);
    return EC_ZQL_INVALID_ARG;
  }
  if (v.len) memcpy(buffer, v.body, v.len);
  if (len_out) *len_out = v.len;
  return EC_ZQL_SUCCESS;
}

}  // extern "C"
