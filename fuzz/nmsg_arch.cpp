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
  char inst[17];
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
  // Output arrays of the slot counts passed, each a block of its own, so
  // that a write past a count is a report.
  std::vector<udbyte> kinds(kSlots), s1(NMSG_ARCH_ARR_MAX), s2(NMSG_ARCH_ARR_MAX);
  std::vector<nmsg_arch_state> st1(kSlots), st2(kSlots);
  std::vector<nmsg_arch_send_info> si1(kSlots), si2(kSlots);
  std::vector<udint8> pa(kSlots), pb(kSlots), vals(kSlots);
  std::vector<sdint4> a(kSlots), bb(kSlots), c(kSlots), d(kSlots);
  std::vector<char> names(NMSG_ARCH_ARR_MAX * 17), texts(kSlots * NMSG_RECOV_TEXT);
  std::vector<char> n17(kSlots * 17), t65(kSlots * 65);
  std::vector<nmsg_rapply_stat> rs(2);
  nmsg_udp_arch_send_info_get(m, n, si1.data());
  for (udint4 mode = 0; mode < 2; mode++)
    nmsg_udp_get_arch_info_ex(m, n, &x.h[0], &x.h[1], &x.h[2], kinds.data(), st1.data(), kSlots,
                              mode);
  nmsg_udp_get_arch_info(m, n, &x.h[0], &x.h[1], kinds.data(), st1.data(), si1.data(), kSlots,
                         &x.h[2], st2.data(), si2.data(), kSlots);
  nmsg_udp_get_sync_arch_info(m, n, &x.h[0], kinds.data(), st1.data(), si1.data(), kSlots);
  nmsg_udp_get_subscb_arch_info(m, n, &x.h[0], st1.data(), si1.data(), kSlots, &x.h[1], &x.h[2],
                                pa.data(), pb.data(), kSlots);
  nmsg_udp_get_arch_arr_info(m, n, &x.h[0], &x.b[0], names.data(), s1.data(), s2.data());
  nmsg_udp_get_arch_arr_info(m, n, &x.h[0], &x.b[0], names.data(), s1.data(), nullptr);
  nmsg_udp_get_last_recov_info(m, n, &x.h[0], vals.data(), a.data(), bb.data(), c.data(),
                               texts.data(), kSlots);
  nmsg_udp_get_arch_send_pll_msg(m, n, &x.i[0], x.inst);
  nmsg_udp_get_recovery_msg(m, n, &x.i[0], x.inst);
  nmsg_rlog_apply_info_parse(m, n, &x.i[0], &x.i[1], &x.b[0], &x.i[2], &x.b[1], pa.data(),
                             pb.data(), kSlots);
  nmsg_primary_rlog_apply_info_parse(m, n, &x.b[0], &x.i[0], &x.b[1], pa.data(), pb.data(), kSlots);
  nmsg_rapply_stat_parse(m, n, rs.data(), 2, &x.h[0]);
  nmsg_udp_get_mraft_info(m, n, &x.w[0], n17.data(), a.data(), bb.data(), c.data(), t65.data(),
                          d.data(), kSlots, &x.i[0], &x.i[1], &x.b[0]);
  return 0;
}
