// The monitor message readers from datagram bytes (un-enveloped first, as a
// receiver does), each on a block of exactly their length and with outputs
// of the sizes the readers name: no crash, no read or write outside either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/nmsg.h"

namespace {

void read_all(const udbyte *m, udint4 n) {
  char b1[64], b2[64], name[17], mname[17], t1[65], t2[128], text[17];
  udbyte block[64], mdata[64];
  char gdata[64];
  udint2 l1, l2, bl, cmd, h1, h2;
  udint8 v1, v2, pv;
  sdint4 w1, w2, w3, ew, val;
  udint4 word, g, off, gn;
  udbyte f1, f2;
  nmsg_udp_get_monitor_msg(m, n, b1, sizeof b1, &l1, b2, sizeof b2, &l2, block, &bl, &v1, &w3, &v2,
                           &ew, &word, &w1, &cmd, name, mname, &w2, &h1, &pv, &h2, t1, t2,
                           sizeof t2, &g, &off, mdata, sizeof mdata);
  nmsg_udp_get_monitor_confirm_msg(m, n, nullptr, &word, &cmd, name, &ew, text, &val);
  nmsg_udp_get_gmon_msg(m, n, &word, &val, &f1, &f2, name, gdata, &gn, sizeof gdata);
  nmsg_udp_get_gmon_msg(m, n, &word, &val, &f1, &f2, name, nullptr, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65535) return 0;
  std::vector<udbyte> v(data, data + size);
  v.shrink_to_fit();
  udint4 n = (udint4)size;
  read_all(v.data(), n);
  // As a receiver reads it: un-enveloped first.
  if (nmsg_udp_unenvelope(v.data(), n) == 0) read_all(v.data(), n);
  return 0;
}
