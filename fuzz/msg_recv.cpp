// Random bytes arriving on a framing port (over a local socket pair whose
// sending end closes after them), with the compression, cipher, digest and
// check mode taken from the first bytes; on request the check of the first
// message is made right so the receive gets as far as decryption and
// expansion. A refused message is dumped relative to a scratch directory.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "knl/mem2_pool.h"
#include "pub/cpr.h"

namespace {

bool setup() {
  static char dir[] = "/tmp/zql_fuzz_msg_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("run", 0700) != 0 || chdir("run") != 0) abort();
  atexit([] {
    if (chdir("/") == 0) rmdir((std::string(dir) + "/run").c_str()), rmdir(dir);
  });
  return cyt_sys_init(nullptr) == 0 && cpr_zlib_load() == 1 && cpr_snpy_load() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setup();
  if (!ready || size < 4) return 0;
  static const udint2 cpr_modes[] = {0, 1, 1, 2, 2};
  static const udbyte cpr_algos[] = {255, 0, 1, 0, 1};
  static const sdint4 ciphers[] = {-1, 0x802, 0x42, 0x104, 0x1000, 0x208};
  static const sdint4 hashes[] = {-1, 0x900, 0xA80, 0x1100};
  comm_port p;
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) abort();
  comm_port_init(&p);
  kx_vio_setsocket(&p.vio, fd[0]);
  udbyte c = data[0] % 5;
  p.cpr_mode = cpr_modes[c];
  p.cpr_algo = cpr_algos[c];
  p.cipher_id = ciphers[data[1] % 6];
  p.hash_id = p.cipher_id == -1 ? -1 : hashes[(data[1] / 6) % 4];
  p.digest_len = p.hash_id == -1 ? 0 : cyt_find_cipher_by_id(udint4(p.hash_id))->key_size;
  p.crc_mode = data[2] % 3;
  p.heartbeat = data[2] & 0x80 ? 30 : 0;
  for (int i = 0; i < 64; i++) p.session_key[i] = udbyte(i * 7 + 1);

  std::basic_string<udbyte> b(data + 4, size - 4);
  if ((data[3] & 1) && b.size() >= 64) {
    udint4 body = udint4(b[6]) | udint4(b[7]) << 8 | udint4(b[8]) << 16 | udint4(b[9]) << 24;
    if (body > b.size() - 64) {
      // a short frame: nothing to make right
    } else if (p.crc_mode == 1 && body >= 4) {
      kx_le_put_u32(&b[60 + body], utl_calc_crc32(b.data(), 60 + body));
    } else {
      b[19] = comm_msg_internal::check_byte(b.data());
    }
  }
  if (!b.empty() && write(fd[1], b.data(), b.size()) != ssize_t(b.size())) abort();
  close(fd[1]);
  udbyte room[1024];
  udbyte *buf = room;
  udint4 len = 0;
  sdint4 rc = (data[3] & 2) ? comm_msg_mutil_recv(nullptr, &p, &len, &buf, sizeof room)
                            : comm_msg_recv_low(nullptr, &p, &len, &buf, sizeof room, data[3] & 4);
  if (rc == 0 && buf == room && len > sizeof room) abort();
  if (buf != room) mem_free(nullptr, buf);
  comm_server_disconnect_port(&p);
  comm_port_deinit(nullptr, &p);
  return 0;
}
