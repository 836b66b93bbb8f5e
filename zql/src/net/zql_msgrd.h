// Message reader: a bounded little-endian cursor over a reply, the read side
// of the message buffer's writer. A read past the end yields 0 (or an empty
// range) and sets a sticky failure flag; from then on every read yields 0,
// so a parser reads a whole block and checks ok() once at the end.
#pragma once

#ifndef __cplusplus
#error "zql_msgrd.h is a C++ header"
#endif

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "zql/src/net/msgbuf.h"

namespace zql {

// A length-prefixed text or byte field as it lies in the reply (not
// NUL-terminated). p is null only after a failed read.
struct msg_text {
  const udbyte *p;
  udint4 len;
};

class msg_reader {
 public:
  msg_reader() = default;
  // The bytes [p, p + len), read from pos (past the end: failed at once).
  msg_reader(const udbyte *p, udint8 len, udint8 pos = 0) : p_(p), end_(p ? len : 0) { seek(pos); }
  // A reader that has already failed.
  static msg_reader failed_reader() {
    msg_reader r;
    r.failed_ = true;
    return r;
  }
  // The reply of a buffer, head included, read from pos: only the bytes that
  // arrived (none without a reply).
  static msg_reader of_reply(const msgbuf *buf, udint8 pos = 0) {
    return buf && buf->reply ? msg_reader(buf->reply, buf->reply_len, pos)
                             : msg_reader(nullptr, 0, pos);
  }

  bool ok() const { return !failed_; }
  bool failed() const { return failed_; }
  // Marks the reader failed (a field out of its allowed range, say).
  bool fail() {
    failed_ = true;
    return false;
  }

  udint8 pos() const { return pos_; }
  udint8 size() const { return end_; }
  // Bytes left to read; 0 once failed.
  udint8 remaining() const { return failed_ ? 0 : end_ - pos_; }
  // True when n more bytes can be read (never after a failure).
  bool has(udint8 n) const { return !failed_ && n <= end_ - pos_; }
  const udbyte *data() const { return p_; }

  // Moves to an absolute offset (at most size()).
  bool seek(udint8 pos) {
    if (failed_ || pos > end_) return fail();
    pos_ = pos;
    return true;
  }
  bool skip(udint8 n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }

  udbyte u8() {
    const udbyte *q = take(1);
    return q ? *q : 0;
  }
  udint2 u16() {
    const udbyte *q = take(2);
    return q ? kx_le_get_u16(q) : 0;
  }
  udint4 u32() {
    const udbyte *q = take(4);
    return q ? kx_le_get_u32(q) : 0;
  }
  udint8 u64() {
    const udbyte *q = take(8);
    return q ? kx_le_get_u64(q) : 0;
  }
  sdbyte i8() { return static_cast<sdbyte>(u8()); }
  sdint2 i16() { return static_cast<sdint2>(u16()); }
  sdint4 i32() { return static_cast<sdint4>(u32()); }
  sdint8 i64() { return static_cast<sdint8>(u64()); }

  // Fields at an absolute offset (head fields, say), without moving: 0 when
  // the field does not lie inside the bytes; the failure flag is untouched.
  udbyte u8_at(udint8 off) const { return in(off, 1) ? p_[off] : 0; }
  udint2 u16_at(udint8 off) const { return in(off, 2) ? kx_le_get_u16(p_ + off) : 0; }
  udint4 u32_at(udint8 off) const { return in(off, 4) ? kx_le_get_u32(p_ + off) : 0; }
  udint8 u64_at(udint8 off) const { return in(off, 8) ? kx_le_get_u64(p_ + off) : 0; }
  sdint2 i16_at(udint8 off) const { return static_cast<sdint2>(u16_at(off)); }
  sdint4 i32_at(udint8 off) const { return static_cast<sdint4>(u32_at(off)); }

  // n bytes in place, or null (failed).
  const udbyte *bytes(udint8 n) { return take(n); }

  // A length word of 1, 2 or 4 bytes and that many bytes; a length above max
  // fails the reader like a field past the end.
  msg_text text8(udint8 max = ~0ull) { return text(u8(), max); }
  msg_text text16(udint8 max = ~0ull) { return text(u16(), max); }
  msg_text text32(udint8 max = ~0ull) { return text(u32(), max); }

  // A reader over the next n bytes (positions counted from its own start);
  // this reader moves past them. Without n bytes both are failed.
  msg_reader sub(udint8 n) {
    if (!need(n)) return failed_reader();
    msg_reader r(p_ + pos_, n);
    pos_ += n;
    return r;
  }

 private:
  bool in(udint8 off, udint8 n) const { return off <= end_ && n <= end_ - off; }
  bool need(udint8 n) { return !failed_ && n <= end_ - pos_ ? true : fail(); }
  const udbyte *take(udint8 n) {
    if (!need(n)) return nullptr;
    const udbyte *q = p_ + pos_;
    pos_ += n;
    return q;
  }
  msg_text text(udint8 n, udint8 max) {
    if (n > max) fail();
    const udbyte *q = take(n);
    return q ? msg_text{q, static_cast<udint4>(n)} : msg_text{nullptr, 0};
  }

  const udbyte *p_ = nullptr;
  udint8 end_ = 0;
  udint8 pos_ = 0;
  bool failed_ = false;
};

}  // namespace zql

#include "zql/src/net/zql_layouts.h"

namespace zql {

// The error block every reply body starts with, read from the reader's
// position: three parts and the message text. bounded: the parts at most
// RESP_ERR_PART_MAX bytes, else the reader fails. The text may have any
// length inside the reply: the server's code must survive a long one, and
// zql_resp_get_err_msg keeps its whole characters up to RESP_ERR_TEXT_MAX.
// text (may be null) receives the message text.
inline bool read_err_block(msg_reader &r, bool bounded, msg_text *text) {
  for (int i = 0; i < RPL_ERR_PARTS; i++) r.text32(bounded ? RESP_ERR_PART_MAX : ~0ull);
  msg_text t = r.text32();
  if (text) *text = t;
  return r.ok();
}

}  // namespace zql
