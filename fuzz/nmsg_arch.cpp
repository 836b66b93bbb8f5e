// The archive and apply message readers from datagram bytes, each on a
// block of exactly their length and with outputs of the sizes the readers
// name: no crash, no read or write outside either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cfg_dll/nmsg.h"

namespace {

constexpr udint4 kSlots = 4;

struct Out {
  udint2 h[8];
  udbyte b[8];
  sdint4 i[8];
  udint4 w[4];
  udbyte kinds[kSlots];
  nmsg_arch_state st[2][kSlots];
  nmsg_arch_send_info si[2][kSlots];
  udint8 pa[kSlots], pb[kSlots];
  char names[NMSG_ARCH_ARR_MAX][17];
  udbyte s1[NMSG_ARCH_ARR_MAX], s2[NMSG_ARCH_ARR_MAX];
  udint8 v[kSlots];
  sdint4 a[kSlots], bb[kSlots], c[kSlots], d[kSlots];
  char texts[kSlots][NMSG_RECOV_TEXT];
  char n17[kSlots][17], t65[kSlots][65];
  char inst[17];
  nmsg_rapply_stat rs[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65535) return 0;
  std::vector<udbyte> v(data, data + size);
  v.shrink_to_fit();
  const udbyte *m = v.data();
  udint4 n = (udint4)size;
  auto o = std::make_unique<Out>();
  Out &x = *o;
  nmsg_udp_arch_send_info_get(m, n, &x.si[0][0]);
  for (udint4 mode = 0; mode < 2; mode++)
    nmsg_udp_get_arch_info_ex(m, n, &x.h[0], &x.h[1], &x.h[2], x.kinds, x.st[0], kSlots, mode);
  nmsg_udp_get_arch_info(m, n, &x.h[0], &x.h[1], x.kinds, x.st[0], x.si[0], kSlots, &x.h[2],
                         x.st[1], x.si[1], kSlots);
  nmsg_udp_get_sync_arch_info(m, n, &x.h[0], x.kinds, x.st[0], x.si[0], kSlots);
  nmsg_udp_get_subscb_arch_info(m, n, &x.h[0], x.st[0], x.si[0], kSlots, &x.h[1], &x.h[2], x.pa,
                                x.pb, kSlots);
  nmsg_udp_get_arch_arr_info(m, n, &x.h[0], &x.b[0], x.names[0], x.s1, x.s2);
  nmsg_udp_get_arch_arr_info(m, n, &x.h[0], &x.b[0], x.names[0], x.s1, nullptr);
  nmsg_udp_get_last_recov_info(m, n, &x.h[0], x.v, x.a, x.bb, x.c, x.texts[0], kSlots);
  nmsg_udp_get_arch_send_pll_msg(m, n, &x.i[0], x.inst);
  nmsg_udp_get_recovery_msg(m, n, &x.i[0], x.inst);
  nmsg_rlog_apply_info_parse(m, n, &x.i[0], &x.i[1], &x.b[0], &x.i[2], &x.b[1], x.pa, x.pb, kSlots);
  nmsg_primary_rlog_apply_info_parse(m, n, &x.b[0], &x.i[0], &x.b[1], x.pa, x.pb, kSlots);
  nmsg_rapply_stat_parse(m, n, x.rs, 2, &x.h[0]);
  nmsg_udp_get_mraft_info(m, n, &x.w[0], x.n17[0], x.a, x.bb, x.c, x.t65[0], x.d, kSlots, &x.i[0],
                          &x.i[1], &x.b[0]);
  return 0;
}
