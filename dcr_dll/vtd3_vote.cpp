#include "dcr_dll/vtd3_vote.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_thread.h"

namespace {

struct alignas(VTD3_SECTOR) sector {
  udbyte b[VTD3_SECTOR];
};
struct alignas(VTD3_SECTOR) hdr_buf {
  udbyte b[VTD3_VOTE_HDR_LEN];
};

bool v1() { return vtd3_sys_get_version() < VTD3_DISK_VER; }

udint8 slot_sec(udint2 g, udbyte e, int s) {
  return 8192 + (udint8)g * VTD3_GRP_AREA + (udint8)e * VTD3_SLOT_LEN + (udint8)s * VTD3_SECTOR;
}

// The i32 of group g lies at 8 + 4g, before the sector kind.
bool fail_ver_slot(udint2 g) { return 8 + 4 * (udint4)g + 4 <= VTD3_SEC_OFF_KIND; }

sdint4 fail_ver_get(udint8 off, udint2 g) {
  sector s;
  if (!fail_ver_slot(g) || vtd3_read_buf_low(off, s.b, VTD3_SECTOR, 0, 0, nullptr) < 0) return 0;
  return kx_le_get_i32(s.b + 8 + 4 * g);
}

sdint4 fail_ver_set(udint8 off, udint2 g, sdint4 v) {
  if (!fail_ver_slot(g)) return VTD3_EC_GROUP_NO;
  sector s;
  sdint4 rc = vtd3_read_buf_low(off, s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  kx_le_put_i32(s.b + 8 + 4 * g, v);
  kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, 0);
  return vtd3_write_buf(off, s.b, VTD3_SECTOR, 0, nullptr);
}

}  // namespace

sdint4 vtd3_n_group_get(udint2 *out) {
  if (v1()) return vtd_n_group_get(out);
  if (out == nullptr) return 0;
  if (g_vtd_sys.n_group == 0xFFFF) {
    hdr_buf h;
    sdint4 rc = vtd3_read_buf(0, h.b, sizeof h.b);
    if (rc < 0) return rc;
    g_vtd_sys.n_group = kx_le_get_u16(h.b + VTD3_VOTE_OFF_N_GROUP);
  }
  *out = g_vtd_sys.n_group;
  return 0;
}

sdint4 vtd3_n_group_set(udint2 n) {
  if (n < 1 || n > VTD3_MAX_GROUPS) return VTD3_EC_GROUP_NO;
  hdr_buf h{};
  kx_le_put_u16(h.b + VTD3_VOTE_OFF_N_GROUP, n);
  sdint4 rc = vtd3_write_buf(0, h.b, sizeof h.b, 1, nullptr);
  if (rc < 0) return rc;
  g_vtd_sys.n_group = n;
  return 0;
}

sdint4 vtd3_hdr_set_checksum(void) {
  hdr_buf h{};
  std::memcpy(h.b + VTD3_VOTE_OFF_SIG, VTD3_VOTE_SIG, 5);
  kx_le_put_i32(h.b + VTD3_VOTE_OFF_VERSION, VTD3_VOTE_VERSION);
  kx_le_put_u16(h.b + VTD3_VOTE_OFF_N_GROUP, g_vtd_sys.n_group);
  return vtd3_write_buf(0, h.b, sizeof h.b, 1, nullptr);
}

sdint4 vtd3_hdr_check_checksum(void) {
  hdr_buf h;
  sdint4 rc = vtd3_read_buf(0, h.b, sizeof h.b);
  if (rc < 0) return rc;
  if (kx_le_get_u16(h.b + VTD3_VOTE_OFF_N_GROUP) == 0) {
    aq_fprintf_inner(stderr, "Vote disk check n_group:[0] failed, please check and try again.\n");
    return VTD3_EC_CHECKSUM;
  }
  if (kx_le_get_i32(h.b + VTD3_VOTE_OFF_VERSION) != VTD3_VOTE_VERSION) return 0;
  if (strncasecmp((const char *)h.b + VTD3_VOTE_OFF_SIG, VTD3_VOTE_SIG, 5) != 0) {
    aq_fprintf_inner(stderr, "Vote disk check sig failed, please check and try again.\n");
    return VTD3_EC_CHECKSUM;
  }
  return 0;
}

sdint4 vtd3_blk_timestamp_read(udint2 g, udbyte e, udint8 *ts, sdint4 no_check) {
  if (v1()) return vtd_blk_timestamp_read(g, e, ts);
  sector s;
  sdint4 rc = vtd3_read_buf_low(slot_sec(g, e, 1), s.b, VTD3_SECTOR, no_check, 0, nullptr);
  if (rc < 0) return rc;
  if (ts) *ts = kx_le_get_u64(s.b);
  return 0;
}

sdint4 vtd3_blk_timestamp_flush(udint2 g, udbyte e, udint8 ts, sdint4 sys_status, sdint4 vtd_status,
                                const udint8 *ver_arr, udint8 *seq) {
  if (v1()) return vtd_blk_timestamp_flush(g, e, ts, sys_status, vtd_status);
  if (seq) *seq = ts;
  sector s{};
  kx_le_put_i32(s.b + 8, sys_status);
  kx_le_put_i32(s.b + 12, vtd_status);
  if (ver_arr)
    for (int i = 0; i < 32; i++) kx_le_put_u64(s.b + 16 + 8 * i, ver_arr[i]);
  kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, VTD3_KIND_TS);
  return vtd3_write_buf(slot_sec(g, e, 1), s.b, VTD3_SECTOR, 0, seq);
}

sdint4 vtd3_blk_timestamp_check(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                                sdint4 vtd_status) {
  if (v1()) return 1;
  for (int attempt = 1;; attempt++) {
    sector s{};
    udint8 vers[VTD3_N_THREAD] = {};
    sdint4 rc = vtd3_read_buf_low(slot_sec(g, e, 1), s.b, VTD3_SECTOR, 0, 0, vers);
    if (rc == VTD3_NO_AGREEMENT) return 1;
    udint8 got = kx_le_get_u64(s.b);
    sdint4 sys = kx_le_get_i32(s.b + 8), vtd = kx_le_get_i32(s.b + 12);
    if (rc == 0 && got == ts && sys == sys_status && vtd == vtd_status) return 1;
    elog_report_ex(ELOG_WARNING,
                   "vtd3_blk_timestamp_check ts(%llu, %llu)/sys_status(%d, %d)/vtd_status(%d, %d) "
                   "check failed, ver_arr[%llu, %llu, %llu, %llu, %llu], retry again",
                   (unsigned long long)ts, (unsigned long long)got, sys_status, sys, vtd_status,
                   vtd, (unsigned long long)vers[0], (unsigned long long)vers[1],
                   (unsigned long long)vers[2], (unsigned long long)vers[3],
                   (unsigned long long)vers[4]);
    if (attempt == 3) return 0;
    os_thread_sleep(200);
  }
}

sdint4 vtd3_check_css_active(udint2 g, udbyte e, udint8 *last, udint8 *cur, sdint4 count,
                             sdint4 *err_cnt, sdint4 timeout) {
  if (v1()) return vtd_check_css_active(g, e, last, cur, count, err_cnt, timeout);
  *last = *cur;
  sdint4 rc = vtd3_blk_timestamp_read(g, e, cur, 1);
  return vtd_css_active_judge(rc, *last, *cur, count, err_cnt, timeout);
}

namespace {

udint8 grp_sec(udint2 g, int s) {
  return 4096 + (udint8)g * VTD3_GRP_AREA + (udint8)s * VTD3_SECTOR;
}

[[noreturn]] void halt_with(const char *msg, sdint4 code) {
  aq_fprintf_inner(stderr, "%s\n", msg);
  kx_sys_halt(msg, code);
}

}  // namespace

sdint4 vtd3_group_binfo_read(udint2 g, vtd_group_info *info, udbyte *n_ep, sdint4 must) {
  for (int attempt = 1;; attempt++) {
    sector s;
    sdint4 rc = vtd3_read_buf(grp_sec(g, 2), s.b, VTD3_SECTOR);
    if (rc < 0) {
      if (must) halt_with("vtd_group_init read buf failed, please check and retry", VTD3_EC_READ);
      return rc;
    }
    bool bad = false;
    if (info) {
      info->type = kx_le_get_i16(s.b + 8);
      if (info->type < VTD_GRP_TYPE_CSS || info->type > VTD_GRP_TYPE_DB) {
        elog_report_binary(s.b, VTD3_SECTOR, 0);
        elog_st_report(609, 2, (int)g, "group_type");
        bad = true;
      }
    }
    if (n_ep) {
      *n_ep = s.b[10];
      if (*n_ep < 1 || *n_ep > VTD_MAX_EPS) {
        elog_st_report(609, 2, (int)g, "seqno");
        bad = true;
      }
    }
    if (!bad) return 0;
    if (!must) return VTD_EC_CHECK;
    if (attempt == 6)
      halt_with("vtd_group_init check group info failed, please check and retry", VTD_EC_CHECK);
    os_thread_sleep(200);
  }
}

sdint4 vtd3_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep) {
  sector s{};
  kx_le_put_i16(s.b + 8, type);
  kx_le_put_u16(s.b + 10, n_ep);
  return vtd3_write_buf(grp_sec(g, 2), s.b, VTD3_SECTOR, 1, nullptr);
}

sdint4 vtd3_group_init(udint2 g, vtd_group_info *info, sdint4 must) {
  if (v1()) return vtd_group_init(g, info, must);
  std::memset(info, 0, sizeof *info);
  udint2 n = 0;
  if (vtd3_n_group_get(&n) < 0 || g >= n)
    halt_with("vtd3_group_init check group seq failed, please check and retry", VTD_EC_CHECK);
  info->grp_seq = g;
  udbyte n_ep = 0;
  sdint4 rc = vtd3_group_binfo_read(g, info, &n_ep, must);
  info->n_ep = n_ep;
  if (rc < 0 && must == 1)
    halt_with("vtd3_group_init check group info failed, please check and retry", VTD_EC_CHECK);
  info->eps_b0 = info->eps_b2 = 0xFF;
  info->eps_b1 = 0;
  std::memset(info->eps_pair, 0xFF, sizeof info->eps_pair);
  info->eps_value = 0;
  info->sta0 = info->type == VTD_GRP_TYPE_CSS ? 0 : 1;
  info->sta1 = 0;
  for (auto &ep : info->ep) {
    ep.vtd_seqno = ep.vtd_seqno2 = 0xFF;
    ep.name[0] = 0;
    ep.master_flag = 0xFF;
    ep.crash_over = 0;
    ep.sys_status = VTD_EP_STATUS_SHUTDOWN;
  }
  return 0;
}

sdint4 vtd3_other_info_init(void) {
  struct alignas(VTD3_SECTOR) {
    udbyte b[2 * VTD3_SECTOR];
  } z{};
  return vtd3_write_buf(VTD3_FAIL_VER_OFF, z.b, sizeof z.b, 1, nullptr);
}

sdint4 vtd3_grp_fail_ver_get(udint2 g) { return fail_ver_get(VTD3_FAIL_VER_OFF, g); }
sdint4 vtd3_grp_pre_fail_ver_get(udint2 g) { return fail_ver_get(VTD3_PRE_FAIL_VER_OFF, g); }
sdint4 vtd3_grp_fail_ver_set(udint2 g, sdint4 v) { return fail_ver_set(VTD3_FAIL_VER_OFF, g, v); }
sdint4 vtd3_grp_pre_fail_ver_set(udint2 g, sdint4 v) {
  return fail_ver_set(VTD3_PRE_FAIL_VER_OFF, g, v);
}
