// The frame of the inter-server messages from datagram bytes: un-enveloping
// any length (under 5 bytes included), then the header and the envelope's
// block and blobs, the bytes in a block of exactly their length: no crash,
// no read outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/nmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65535) return 0;
  std::vector<udbyte> b(data, data + size);
  b.shrink_to_fit();
  udint4 n = (udint4)size;
  nmsg_udp_unenvelope(b.data(), n);
  if (n >= NMSG_HDR_LEN) {
    udint2 cmd, off;
    udint4 word;
    sdint4 ew;
    char name[17];
    nmsg_udp_get_msg_header(b.data(), &cmd, &word, name, &ew, &off);
    nmsg_udp_get_cmd_str(cmd);
  }
  nmsg_envelope env;
  if (nmsg_udp_get_envelope(b.data(), n, &env) == 0) {
    // Touch every byte the envelope points at: ASan sees a pointer past the block.
    udbyte sink = 0;
    for (udint4 i = 0; i < env.len1; i++) sink ^= env.blob1[i];
    for (udint4 i = 0; i < env.len2; i++) sink ^= env.blob2[i];
    for (udint4 i = 0; env.block && i < env.block_len; i++) sink ^= env.block[i];
    asm volatile("" : : "r"(sink));
  }
  return 0;
}
