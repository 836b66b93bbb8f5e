// Bounded cursors over a message buffer, shared by the message builders and
// readers. A reader's cursor never moves past the bytes it was given: the
// first read that would go beyond them marks it bad and yields zeros, and the
// reader then answers NMSG_EC_BAD_MSG.
#pragma once

#include <string.h>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "cfg_dll/nmsg.h"

namespace nmsg_io {

struct Rd {
  const udbyte *p;
  udint4 n;  // bytes that may be read, from p
  udint4 pos;
  bool bad = false;

  Rd(const udbyte *buf, udint4 len, udint4 at = 0) : p(buf), n(len), pos(at) {
    if (at > len) bad = true;
  }
  bool need(udint4 k) {
    if (bad || pos > n || k > n - pos) {
      bad = true;
      return false;
    }
    return true;
  }
  bool at_end() const { return pos >= n; }
  udbyte u8() { return need(1) ? p[pos++] : 0; }
  udint2 u16() {
    if (!need(2)) return 0;
    udint2 v = kx_le_get_u16(p + pos);
    pos += 2;
    return v;
  }
  udint4 u32() {
    if (!need(4)) return 0;
    udint4 v = kx_le_get_u32(p + pos);
    pos += 4;
    return v;
  }
  sdint4 i32() { return (sdint4)u32(); }
  udint8 u64() {
    if (!need(8)) return 0;
    udint8 v = kx_le_get_u64(p + pos);
    pos += 8;
    return v;
  }
  // k raw bytes into out (skipped when out is null).
  bool bytes(void *out, udint4 k) {
    if (!need(k)) return false;
    if (out && k) memcpy(out, p + pos, k);
    pos += k;
    return true;
  }
  // k bytes and a terminating zero into a slot of cap bytes.
  bool text(char *out, udint4 k, udint4 cap) {
    if (k >= cap) {
      bad = true;
      return false;
    }
    if (!bytes(out, k)) return false;
    if (out) out[k] = 0;
    return true;
  }
  void fail() { bad = true; }
};

struct Wr {
  udbyte *p;
  udint4 pos;
  void u8(udbyte v) { p[pos++] = v; }
  void u16(udint2 v) {
    kx_le_put_u16(p + pos, v);
    pos += 2;
  }
  void u32(udint4 v) {
    kx_le_put_u32(p + pos, v);
    pos += 4;
  }
  void i32(sdint4 v) { u32((udint4)v); }
  void u64(udint8 v) {
    kx_le_put_u64(p + pos, v);
    pos += 8;
  }
  void bytes(const void *s, udint4 k) {
    if (k && s)
      memcpy(p + pos, s, k);
    else if (k)
      memset(p + pos, 0, k);
    pos += k;
  }
  void zero(udint4 k) {
    memset(p + pos, 0, k);
    pos += k;
  }
  // The first min(strlen, width) bytes of a text, zero-padded to width.
  void fixed(const char *s, udint4 width) {
    size_t l = s ? strnlen(s, width) : 0;
    memset(p + pos, 0, width);
    if (l) memcpy(p + pos, s, l);
    pos += width;
  }
};

// Length of a text, 0 for null.
inline size_t tlen(const char *s) { return s ? strlen(s) : 0; }

}  // namespace nmsg_io

namespace nmsg_io {

template <class T, class V>
inline void set(T *p, V v) {
  if (p) *p = (T)v;
}

// A writer past the header of a message with one.
inline Wr header(udbyte *msg, udint2 cmd, udint4 word, const char *name) {
  return Wr{msg, nmsg_udp_fill_msg_header(msg, cmd, word, name)};
}

// A text of at most max bytes, stored as uint16 length and bytes.
inline void short_text(Wr &w, const char *s, size_t max) {
  size_t l = s ? strnlen(s, max) : 0;
  w.u16((udint2)l);
  w.bytes(s, (udint4)l);
}

// A uint16 length and its text into a slot of cap bytes with a zero; a
// length above max is refused.
inline bool read_text16(Rd &r, char *out, udint4 cap, udint4 max) {
  udint2 l = r.u16();
  if (r.bad || l > max) {
    r.fail();
    return false;
  }
  return r.text(out, l, cap);
}

}  // namespace nmsg_io
