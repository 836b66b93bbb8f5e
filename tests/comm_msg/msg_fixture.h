// Two framing ports joined over TCP loopback, and a raw end for looking at
// or forging the bytes on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "crypto/cyt_dh.h"
#include "knl/mem2_pool.h"
#include "pub/cpr.h"
#include "tests/support/sockets.h"

namespace msgtest {

using bytes = std::vector<udbyte>;

using testsupport::drain;
using testsupport::tcp_pair;

inline void port_on(comm_port *p, int fd) {
  comm_port_init(p);
  kx_vio_setsocket(&p->vio, fd);
}

inline void port_off(comm_port *p) {
  comm_server_disconnect_port(p);
  comm_port_deinit(nullptr, p);
}

// A message: header with command and body length, then the body; 4 spare
// bytes behind it for a tail.
inline bytes make_msg(udint4 body_len, udint2 cmd = 7, udbyte seed = 3) {
  bytes m(64 + body_len + 4, 0);
  memset(m.data(), 0xFF, 4);
  m[4] = static_cast<udbyte>(cmd);
  m[5] = static_cast<udbyte>(cmd >> 8);
  for (int i = 0; i < 4; i++) m[6 + i] = static_cast<udbyte>(body_len >> (8 * i));
  m[30] = 0x5A;
  // Compressible but not trivial.
  for (udint4 i = 0; i < body_len; i++)
    m[64 + i] = static_cast<udbyte>(seed + (i % 251) * ((i / 997) % 7 + 1));
  return m;
}

inline udint4 body_len(const udbyte *m) {
  return m[6] | static_cast<udint4>(m[7]) << 8 | static_cast<udint4>(m[8]) << 16 |
         static_cast<udint4>(m[9]) << 24;
}

// Framing settings of one end.
struct setup {
  udint2 cpr_mode = 0;
  udbyte cpr_algo = 255;
  sdint4 cipher = -1, hash = -1;
  udbyte crc = 0;
  udint4 local = 0;
};

inline void apply(comm_port *p, const setup &s, const udbyte *key) {
  p->cpr_mode = s.cpr_mode;
  p->cpr_algo = s.cpr_algo;
  p->cipher_id = s.cipher;
  p->hash_id = s.hash;
  p->digest_len = 0;
  if (s.hash != -1) p->digest_len = cyt_find_cipher_by_id(static_cast<udint4>(s.hash))->key_size;
  p->crc_mode = s.crc;
  p->vio.local_flag = s.local;
  if (key) memcpy(p->session_key, key, 64);
}

}  // namespace msgtest
