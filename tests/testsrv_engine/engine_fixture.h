// What the engine tests share: a framed bare connection, execute requests
// written field by field, parameter rows and stored decimals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "knl/mem2_pool.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"

namespace enginetest {

using Bytes = std::vector<udbyte>;
using zqltestsrv::msg_writer;

// One framed connection to the server, requests in and replies out.
class Client {
 public:
  bool connect(const zqltestsrv::server &s) {
    comm_port_init(&port_);
    open_ = comm_server_connect_port(nullptr, &port_, s.host().c_str(), s.port()) != 0;
    return open_;
  }
  ~Client() {
    if (open_) comm_server_disconnect_port(&port_);
    comm_port_deinit(nullptr, &port_);
  }
  Bytes call(Bytes req) {
    size_t n = req.size();
    req.resize(n + 4);
    if (comm_msg_send(nullptr, &port_, req.data(), static_cast<udint4>(n)) != 0) return {};
    Bytes own(65536);
    udbyte *b = own.data();
    udint4 len = 0;
    if (comm_msg_recv(nullptr, &port_, &len, &b, static_cast<udint4>(own.size())) != 0) return {};
    Bytes r(b, b + len);
    if (b != own.data()) mem_free(nullptr, b);
    return r;
  }

 private:
  comm_port port_{};
  bool open_ = false;
};

inline sdint4 ret(const Bytes &r) { return static_cast<sdint4>(kx_le_get_u32(&r[10])); }
// The text of an error reply (the fourth part of its error block).
inline std::string err_text(const Bytes &r) {
  size_t off = 64;
  for (int k = 0; k < 3; k++) off += 4 + kx_le_get_u32(&r[off]);
  return std::string(reinterpret_cast<const char *>(&r[off + 4]), kx_le_get_u32(&r[off]));
}

// An execute request (6, 13, or 91 with its SQL text): the head, the
// parameter descriptions and the rows' bytes as given.
struct Desc {
  udbyte mode;
  udint4 type, prec, scale;
};
inline Bytes exec_req(udint4 id, const std::vector<Desc> &d, udint8 rows, const Bytes &values,
                      udint2 cmd = CMD_EXECUTE2, const char *sql = nullptr) {
  msg_writer w;
  w.stmt(id).at8(20, 1).at16(21, static_cast<udint2>(d.size())).at8(23, 1);
  w.at32(24, static_cast<udint4>(rows)).at32(28, static_cast<udint4>(rows >> 32));
  if (sql) w.text(sql).u8(0);
  for (const Desc &x : d) w.u8(x.mode).u32(x.type).u32(x.prec).u32(x.scale);
  w.raw(values.data(), values.size());
  return w.done(cmd, 0);
}
// Row entries: a length word and the bytes.
struct Row {
  Bytes b;
  Row &val(const void *p, size_t n) {
    b.push_back(static_cast<udbyte>(n));
    b.push_back(static_cast<udbyte>(n >> 8));
    auto *q = static_cast<const udbyte *>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  template <typename T>
  Row &num(T v) {
    return val(&v, sizeof v);
  }
  Row &str(const std::string &s) { return val(s.data(), s.size()); }
  Row &word(sdint2 w) {
    b.push_back(static_cast<udbyte>(w));
    b.push_back(static_cast<udbyte>(static_cast<udint2>(w) >> 8));
    return *this;
  }
  Row &null() { return word(-2); }
};
// The stored form of a decimal text.
inline Bytes dec(const char *text, sdint4 prec, sdint4 scale) {
  xdec x;
  udbyte rec[XDEC_MAX_REC_LEN];
  udint2 n = 0;
  EXPECT_EQ(xdec_from_char_with_len_prec(nullptr, text, static_cast<sdint4>(strlen(text)), prec,
                                         scale, '.', &x),
            0);
  EXPECT_EQ(xdec_write_to_rec(nullptr, &x, rec, &n), 0);
  return Bytes(rec, rec + n);
}

}  // namespace enginetest
