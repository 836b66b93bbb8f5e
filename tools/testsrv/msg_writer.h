// Writes a message as it goes over the wire: the 64-byte head, then a body
// appended in little-endian order. The server builds its replies with it
// and the tests build crafted replies and requests with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/kx_base.h"
#include "base/kx_le.h"

namespace zqltestsrv {

class msg_writer {
 public:
  std::vector<udbyte> b = std::vector<udbyte>(64, 0);

  // Fields at an offset (the head's or anywhere already written).
  msg_writer &at8(size_t o, udbyte v) {
    b[o] = v;
    return *this;
  }
  msg_writer &at16(size_t o, udint2 v) {
    kx_le_put_u16(&b[o], v);
    return *this;
  }
  msg_writer &at32(size_t o, udint4 v) {
    kx_le_put_u32(&b[o], v);
    return *this;
  }
  msg_writer &stmt(udint4 v) { return at32(0, v); }
  msg_writer &cmd(udint2 v) { return at16(4, v); }
  msg_writer &rc(sdint4 v) { return at32(10, static_cast<udint4>(v)); }
  msg_writer &kind(udint2 v) { return at16(20, v); }

  // The body.
  msg_writer &u8(udbyte v) {
    b.push_back(v);
    return *this;
  }
  msg_writer &u16(udint2 v) {
    b.resize(b.size() + 2);
    kx_le_put_u16(&b[b.size() - 2], v);
    return *this;
  }
  msg_writer &u32(udint4 v) {
    b.resize(b.size() + 4);
    kx_le_put_u32(&b[b.size() - 4], v);
    return *this;
  }
  msg_writer &u64(udint8 v) {
    b.resize(b.size() + 8);
    kx_le_put_u64(&b[b.size() - 8], v);
    return *this;
  }
  msg_writer &raw(const void *p, size_t n) {
    auto *q = static_cast<const udbyte *>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  msg_writer &fill(size_t n, udbyte v = 'x') {
    b.insert(b.end(), n, v);
    return *this;
  }
  msg_writer &text(const std::string &s) { return raw(s.data(), s.size()); }
  msg_writer &text1(const std::string &s) { return u8(static_cast<udbyte>(s.size())).text(s); }
  msg_writer &text4(const std::string &s) { return u32(static_cast<udint4>(s.size())).text(s); }
  // Error block: three counted parts the client passes over, then the text.
  msg_writer &err(size_t l1, size_t l2, size_t l3, const std::string &msg) {
    u32(static_cast<udint4>(l1)).fill(l1).u32(static_cast<udint4>(l2)).fill(l2);
    u32(static_cast<udint4>(l3)).fill(l3);
    return text4(msg);
  }
  msg_writer &err(const std::string &msg) { return err(0, 0, 0, msg); }

  // The message with its body length written.
  std::vector<udbyte> done() const {
    std::vector<udbyte> r = b;
    udint4 n = static_cast<udint4>(r.size() - 64);
    kx_le_put_u32(&r[6], n);
    return r;
  }
  // The same with the command and the return code.
  std::vector<udbyte> done(udint2 code, sdint4 ret) {
    cmd(code).rc(ret);
    return done();
  }
  // The same, the message moved out instead of copied (large replies);
  // the writer is left empty.
  std::vector<udbyte> take(udint2 code, sdint4 ret) {
    cmd(code).rc(ret);
    kx_le_put_u32(&b[6], static_cast<udint4>(b.size() - 64));
    return std::move(b);
  }
};

// Little-endian fields of a message.
inline udint2 rd16(const udbyte *p) { return kx_le_get_u16(p); }
inline udint4 rd32(const udbyte *p) { return kx_le_get_u32(p); }

}  // namespace zqltestsrv
