// The server and watcher message readers from datagram bytes, each on a
// block of exactly their length and with outputs of the sizes the readers
// name: no crash, no read or write outside either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cfg_dll/nmsg.h"

namespace {

// Destinations grouped by width and shared by all the calls below. Within one call each slot is
// passed once, so outputs never alias; between calls slots are reused, and their values are never
// checked.
struct Out {
  udint8 q[8];
  udint4 w[8];
  udint2 h[8];
  sdint2 s[4];
  sdint4 i[8];
  udbyte b[16];
  char n[4][17];
  char t[8][256];
  // The readers that fill sql, err and key are passed no capacity, so these dimensions must hold
  // the longest output each may write.
  char sql[NMSG_SQL_MAX + 1];
  char err[NMSG_ERR_TEXT_CAP];
  udbyte key[64];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The cap is the largest 16-bit length, so the cast to udint4 below cannot truncate.
  if (size > 65535) return 0;
  std::vector<udbyte> v(data, data + size);
  // Drops spare capacity so the heap block ends with the input and a read past n leaves it. An
  // empty input goes on too, with n 0 and a pointer that may be null.
  v.shrink_to_fit();
  const udbyte *m = v.data();
  udint4 n = (udint4)size;
  // Value-initialised, so every slot starts as zero.
  auto o = std::make_unique<Out>();
  Out &x = *o;
  // Output arrays of the slot counts passed, each a block of its own, so
  // that a write past a count is a report.
  std::vector<char> names(8 * 17), f25(4 * 25), f65(4 * 65), texts(4 * 129);
  std::vector<udint8> pa(8), pb(8), ea(4), eb(4);
  std::vector<sdint4> vals(8), ew(4);
  std::vector<udbyte> flags(8), ebyte(4);
  std::vector<udint2> halves(4);
  // Return codes are ignored from here on: each reader gets the same bytes whether or not the one
  // before refused them.
  nmsg_udp_get_svr_info(m, n, &x.h[0], &x.w[0], x.n[0], &x.q[0], &x.q[1], &x.q[2], &x.q[3], &x.q[4],
                        &x.q[5], &x.b[0], &x.b[1], &x.b[2], &x.w[1], &x.b[3], &x.w[2], &x.b[4],
                        x.n[1], &x.w[3], x.n[2]);
  nmsg_udp_get_svr_info_new(m, n, &x.h[0], &x.w[0], x.n[0], &x.q[0], &x.q[1], &x.q[2], &x.q[3],
                            &x.q[4], &x.b[0], &x.b[1], &x.b[2], &x.w[1], &x.b[3], &x.b[4], &x.b[5],
                            &x.w[2], x.t[0], &x.b[6]);
  // The 8 counts names of 17 bytes, not bytes: 8 * 17 = 136, the size of the vector.
  nmsg_udp_get_detach_info(m, n, &x.h[0], names.data(), 8);
  // The size given is 255 for arrays of 256, leaving one byte beyond what the reader is told.
  nmsg_udp_get_vlx_info(m, n, &x.b[0], &x.b[1], &x.b[2], x.t[0], 255, x.t[1], 255, &x.b[3]);
  nmsg_udp_get_primary_vlx_info(m, n, &x.b[0], &x.b[1], &x.b[2], x.t[0], 255);
  nmsg_udp_get_pub_key_info(m, n, x.n[0], x.key);
  nmsg_udp_get_mpp_ctl_info_len(m, n, &x.w[0], &x.h[0]);
  nmsg_udp_get_mppctl_update_msg(m, n, &x.i[0], &x.w[0], &x.w[1]);
  nmsg_udp_get_watch_global_msg(m, n, x.t[0], 256, f25.data(), &x.b[0], &x.b[1], &x.q[0], &x.w[0],
                                &x.w[1], &x.h[0], &x.h[1], &x.h[2], &x.w[2], &x.h[3], &x.b[2],
                                &x.b[3], x.t[1], 256, x.t[2], 256, x.t[3], 256, &x.w[3], &x.w[4],
                                &x.w[5], x.t[4], 256, x.t[5], 256, &x.h[4]);
  nmsg_udp_get_primary_global_msg(m, n, &x.w[0], x.t[0], 256, &x.b[0], &x.h[0], &x.h[1], &x.h[2]);
  nmsg_udp_get_watch_ep_msg(m, n, x.t[0], 256, &x.b[0], &x.b[1], &x.b[2], &x.w[0], &x.b[3], &x.b[4],
                            &x.b[5], &x.q[0], &x.q[1], &x.q[2], &x.q[3], &x.w[1], &x.w[2], &x.w[3],
                            x.t[1], 256);
  nmsg_udp_get_primary_ep_msg(m, n, x.t[0], 256, &x.b[0], &x.b[1], &x.b[2], &x.b[3], &x.q[0],
                              &x.q[1], &x.q[2], &x.q[3]);
  nmsg_udp_get_dw_sql_msg(m, n, &x.i[0], x.sql);
  nmsg_udp_get_dw_stat_msg(m, n, &x.i[0], &x.i[1], &x.i[2]);
  nmsg_udp_get_inst_shutdown_msg(m, n, &x.i[0]);
  nmsg_udp_get_chk_login_msg(m, n, &x.i[0]);
  nmsg_udp_get_clear_msg(m, n, &x.i[0], &x.i[1]);
  nmsg_udp_get_chg_march_msg(m, n, &x.i[0], &x.b[0], &x.i[1], &x.h[0], names.data(), 8);
  // One count of 8 covers three parallel arrays, so flags, pa and pb must keep equal lengths.
  nmsg_udp_mdw_get_last_log_buf_msg(m, n, &x.i[0], &x.h[0], x.n[0], &x.h[1], flags.data(),
                                    pa.data(), pb.data(), 8);
  // Two limits apply: 8 for vals, and 4 for the seven arrays from ebyte to texts, whose text slots
  // take 25, 65 and 129 bytes.
  nmsg_upd_get_svr2_bro_msg(m, n, &x.w[0], &x.h[0], x.n[0], &x.i[0], &x.h[1], &x.h[2], &x.i[1],
                            &x.h[3], &x.h[4], &x.h[5], &x.i[2], &x.s[0], &x.s[1], &x.s[2], &x.h[6],
                            vals.data(), 8, &x.h[7], ebyte.data(), ea.data(), ew.data(), eb.data(),
                            f25.data(), f65.data(), texts.data(), 4, halves.data(), &x.i[3]);
  nmsg_udp_get_log_info(m, n, x.n[0], x.t[0], 256, &x.h[0]);
  sdint4 st;
  nmsg_udp_parse_check_suspend_msg(m, n, &x.i[0], x.n[0], &x.i[1], &x.h[0], pa.data(), pb.data(), 8,
                                   &st);
  nmsg_resp_get_err_msg(m, n, x.err);
  return 0;
}
