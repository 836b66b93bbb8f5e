/*
 * Reads and writes the voting area of the mirrored set: a 4 KiB area header, then for each group a
 * 4 KiB header page followed by its slots. The accessors compute a byte offset with grp_sec or
 * slot_sec, encode or decode little-endian fields in an aligned buffer, and leave the transfer to
 * the vtd3_read_buf and vtd3_write_buf family. Many of them first ask v1() and pass the call to
 * the matching vtd_ function. In group and slot sectors the payload starts at byte 8, because the
 * first eight bytes hold the stamp that vtd3_blk_timestamp_read returns. The group count is cached
 * in g_vtd_sys.
 */
#include "dcr_dll/vtd3_vote.h"

#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_thread.h"

namespace {

// One aligned sector for the I/O layer. Writers start from a zeroed one, so fields they do not set
// reach the disk as 0.
struct alignas(VTD3_SECTOR) sector {
  udbyte b[VTD3_SECTOR];
};
// 4 KiB: the area header or one slot.
struct alignas(VTD3_SECTOR) page {
  udbyte b[VTD3_SLOT_LEN];
};

// True for version 4100 and also for 0, the value left by vtd3_sys_reset, so without an open
// version-3 set the calls go to the vtd_ functions.
bool v1() { return vtd3_sys_get_version() < VTD3_DISK_VER; }

// Slots start one 4 KiB page after the group header that grp_sec addresses. Group 0, slot 2,
// sector 1 lies at 8192 + 8192 + 512 = 16896.
udint8 slot_sec(udint2 g, udbyte e, int s) {
  return 8192 + (udint8)g * VTD3_GRP_AREA + (udint8)e * VTD3_SLOT_LEN + (udint8)s * VTD3_SECTOR;
}

// The i32 of group g lies at 8 + 4g, before the sector kind.
bool fail_ver_slot(udint2 g) { return 8 + 4 * (udint4)g + 4 <= VTD3_SEC_OFF_KIND; }

// Returns 0 for a group that has no place in the sector and for a failed read, so a caller cannot
// tell these from a stored 0.
sdint4 fail_ver_get(udint8 off, udint2 g) {
  sector s;
  if (!fail_ver_slot(g) || vtd3_read_buf_low(off, s.b, VTD3_SECTOR, 0, 0, nullptr) < 0) return 0;
  return kx_le_get_i32(s.b + 8 + 4 * g);
}

sdint4 fail_ver_set(udint8 off, udint2 g, sdint4 v) {
  if (!fail_ver_slot(g)) return VTD3_EC_GROUP_NO;
  sector s;
  // The groups share this sector, so it is read first and just four bytes change. Group 3 owns
  // bytes 20 to 23; writing a fresh sector would wipe the other groups.
  sdint4 rc = vtd3_read_buf_low(off, s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  kx_le_put_i32(s.b + 8 + 4 * g, v);
  kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, 0);
  return vtd3_write_buf(off, s.b, VTD3_SECTOR, 0, nullptr);
}

}  // namespace

// Reads the area header once and then answers from g_vtd_sys.n_group. A failed read leaves the
// cache at 0xFFFF, so the next call tries again. On a version-3 set a null out returns 0 without
// reading.
sdint4 vtd3_n_group_get(udint2 *out) {
  if (v1()) return vtd_n_group_get(out);
  if (out == nullptr) return 0;
  if (g_vtd_sys.n_group == 0xFFFF) {
    page h;
    sdint4 rc = vtd3_read_buf(0, h.b, sizeof h.b);
    if (rc < 0) return rc;
    g_vtd_sys.n_group = kx_le_get_u16(h.b + VTD3_VOTE_OFF_N_GROUP);
  }
  *out = g_vtd_sys.n_group;
  return 0;
}

// Writes a header that holds nothing but the count, which clears the signature and version.
// vtd3_hdr_set_checksum puts them back and takes the count from the cache, so it has to run after
// this.
sdint4 vtd3_n_group_set(udint2 n) {
  if (n < 1 || n > VTD3_MAX_GROUPS) return VTD3_EC_GROUP_NO;
  page h{};
  kx_le_put_u16(h.b + VTD3_VOTE_OFF_N_GROUP, n);
  sdint4 rc = vtd3_write_buf(0, h.b, sizeof h.b, 1, nullptr);
  if (rc < 0) return rc;
  // Cached after the write succeeded, so a failed one leaves the former count in use.
  g_vtd_sys.n_group = n;
  return 0;
}

// Computes no sum: it stamps signature and version and rewrites the header page. The count comes
// from the cache, so that must be known before the call, or 0xFFFF would be stored.
sdint4 vtd3_hdr_set_checksum(void) {
  page h{};
  std::memcpy(h.b + VTD3_VOTE_OFF_SIG, VTD3_VOTE_SIG, 5);
  kx_le_put_i32(h.b + VTD3_VOTE_OFF_VERSION, VTD3_VOTE_VERSION);
  kx_le_put_u16(h.b + VTD3_VOTE_OFF_N_GROUP, g_vtd_sys.n_group);
  return vtd3_write_buf(0, h.b, sizeof h.b, 1, nullptr);
}

// Rejects a group count of 0, then compares the signature without regard to case. vtd3_sys_open
// calls it as its last step when check is 1.
sdint4 vtd3_hdr_check_checksum(void) {
  page h;
  sdint4 rc = vtd3_read_buf(0, h.b, sizeof h.b);
  if (rc < 0) return rc;
  if (kx_le_get_u16(h.b + VTD3_VOTE_OFF_N_GROUP) == 0) {
    aq_fprintf_inner(stderr, "Vote disk check n_group:[0] failed, please check and try again.\n");
    return VTD3_EC_CHECKSUM;
  }
  // A header with another version is accepted without a look at the signature; one written by
  // vtd3_n_group_set alone is such a case, with version 0.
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

// The stamp in bytes 0 to 7 is not encoded here but left to vtd3_write_buf. seq goes in holding ts
// and is passed on to that call; when seq is null, ts has no effect on a version-3 set.
sdint4 vtd3_blk_timestamp_flush(udint2 g, udbyte e, udint8 ts, sdint4 sys_status, sdint4 vtd_status,
                                const udint8 *ver_arr, udint8 *seq) {
  if (v1()) return vtd_blk_timestamp_flush(g, e, ts, sys_status, vtd_status);
  if (seq) *seq = ts;
  sector s{};
  kx_le_put_i32(s.b + 8, sys_status);
  kx_le_put_i32(s.b + 12, vtd_status);
  // ver_arr must have 32 entries; they fill bytes 16 to 271.
  if (ver_arr)
    for (int i = 0; i < 32; i++) kx_le_put_u64(s.b + 16 + 8 * i, ver_arr[i]);
  kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, VTD3_KIND_TS);
  return vtd3_write_buf(slot_sec(g, e, 1), s.b, VTD3_SECTOR, 0, seq);
}

// Compares a slot's stamp and both states with the expected ones, up to three times with 200 ms
// between, and returns 0 after the third mismatch. A version-1 disk counts as a match without a
// read.
sdint4 vtd3_blk_timestamp_check(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                                sdint4 vtd_status) {
  if (v1()) return 1;
  for (int attempt = 1;; attempt++) {
    // Zeroed on each attempt, so the values compared and logged do not come from the attempt
    // before.
    sector s{};
    udint8 vers[VTD3_N_THREAD] = {};
    sdint4 rc = vtd3_read_buf_low(slot_sec(g, e, 1), s.b, VTD3_SECTOR, 0, 0, vers);
    // Copies that disagree give no basis for a mismatch, so this counts as passed; a read error,
    // in contrast, is retried like a wrong value.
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

// Each call shifts the reading: the former *cur becomes *last, then the slot's stamp is read into
// *cur. If the read fails *cur keeps its value, so both are equal, and the judge also receives the
// error code.
sdint4 vtd3_check_css_active(udint2 g, udbyte e, udint8 *last, udint8 *cur, sdint4 count,
                             sdint4 *err_cnt, sdint4 timeout) {
  if (v1()) return vtd_check_css_active(g, e, last, cur, count, err_cnt, timeout);
  *last = *cur;
  sdint4 rc = vtd3_blk_timestamp_read(g, e, cur, 1);
  return vtd_css_active_judge(rc, *last, *cur, count, err_cnt, timeout);
}

namespace {

// The header page of a group, eight sectors, directly in front of its slots: group 0, sector 2
// lies at 4096 + 1024 = 5120.
udint8 grp_sec(udint2 g, int s) {
  return 4096 + (udint8)g * VTD3_GRP_AREA + (udint8)s * VTD3_SECTOR;
}

[[noreturn]] void halt_with(const char *msg, sdint4 code) {
  aq_fprintf_inner(stderr, "%s\n", msg);
  kx_sys_halt(msg, code);
}

}  // namespace

// Reads a group's type and slot count, checking just the fields the caller asked for. With must
// set, a failed read halts at once and bad contents halt after the sixth attempt, about one second
// in all; without it the first problem is returned. A rejected value has then already been stored
// in info or n_ep.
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
    // Five waits of 200 ms lie before this point, time for a group header still being written to
    // become valid.
    if (attempt == 6)
      halt_with("vtd_group_init check group info failed, please check and retry", VTD_EC_CHECK);
    os_thread_sleep(200);
  }
}

// n_ep is stored as 16 bits while the reader takes byte 10 alone; little-endian order puts the low
// byte there, so 4 is written as 04 00 and read as 4.
sdint4 vtd3_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep) {
  sector s{};
  kx_le_put_i16(s.b + 8, type);
  kx_le_put_u16(s.b + 10, n_ep);
  return vtd3_write_buf(grp_sec(g, 2), s.b, VTD3_SECTOR, 1, nullptr);
}

// Fills info with the group's type and slot count from disk and with defaults for the rest; the
// slots themselves are not read. vtd3_group_info_get can follow, as it needs n_ep to be set.
sdint4 vtd3_group_init(udint2 g, vtd_group_info *info, sdint4 must) {
  if (v1()) return vtd_group_init(g, info, must);
  std::memset(info, 0, sizeof *info);
  udint2 n = 0;
  // A missing group count or a group number beyond it halts whatever must says; with 4 groups the
  // valid numbers are 0 to 3.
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

// Zeroes two sectors from VTD3_FAIL_VER_OFF on, after which vtd3_grp_fail_ver_get reads 0 for a
// group.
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

sdint4 vtd3_check_self_started(udbyte e, udint2 g, sdint4 *code) {
  if (v1()) return vtd_check_self_started(e, g, code);
  // The judging is shared with the version-1 code; the lambda gives it the version-3 timestamp
  // read, with no_check set. Mind the argument order, slot before group here and group before slot
  // in the lambda.
  return vtd_self_started_by(
      [](udint2 gg, udbyte ee, udint8 *ts) { return vtd3_blk_timestamp_read(gg, ee, ts, 1); }, e, g,
      code);
}

void vtd3_guid_ts_gen(udint8 old, udint8 *out) { vtd_guid_ts_gen(old, out); }

// --- the other sectors of a slot -------------------------------------------

namespace {

// The payload byte at 8 of a slot's flag sectors.
sdint4 byte_read(udint8 off, udbyte *out) {
  sector s;
  sdint4 rc = vtd3_read_buf(off, s.b, VTD3_SECTOR);
  if (rc < 0) return rc;
  if (out) *out = s.b[8];
  return 0;
}

// Writes a fresh sector, so anything else the sector held in its payload becomes 0.
sdint4 byte_flush(udint8 off, udbyte v) {
  sector s{};
  s.b[8] = v;
  return vtd3_write_buf(off, s.b, VTD3_SECTOR, 0, nullptr);
}

// Copies text of at most n bytes; the rest of the field stays zero, so a
// short source is never read past its end.
void put_text(udbyte *dst, const char *src, size_t n) {
  // A text that fills all n bytes gets no terminator, so readers have to bound their length
  // themselves.
  if (src) std::memcpy(dst, src, strnlen(src, n));
}

}  // namespace

sdint4 vtd3_blk_master_ep_read(udint2 g, udbyte e, udbyte *flag) {
  if (v1()) return vtd_blk_master_ep_read(g, e, flag);
  return byte_read(slot_sec(g, e, VTD_SEC_MASTER), flag);
}

sdint4 vtd3_blk_master_ep_flush(udint2 g, udbyte e, udbyte flag) {
  if (v1()) return vtd_blk_master_ep_flush(g, e, flag);
  return byte_flush(slot_sec(g, e, VTD_SEC_MASTER), flag);
}

// Returns the result of the low-level read itself, so a positive code such as VTD3_NO_AGREEMENT
// can reach the caller, whereas vtd3_blk_res_cmd_read turns it into 0. On a version-1 disk text is
// left untouched.
sdint4 vtd3_blk_req_cmd_read(udint2 g, udbyte e, udint8 *id, sdint2 *cmd, udint8 *arg, udbyte *b0,
                             udbyte *b1, udbyte *pair, char *text) {
  if (v1()) return vtd_blk_req_cmd_read(g, e, id, cmd, arg, b0, b1, pair);
  sector s;
  sdint4 rc = vtd3_read_buf_low(slot_sec(g, e, VTD_SEC_REQ), s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  if (id) *id = kx_le_get_u64(s.b + 8);
  if (cmd) *cmd = kx_le_get_i16(s.b + 16);
  if (arg) *arg = kx_le_get_u64(s.b + 18);
  if (b0) *b0 = s.b[26];
  if (b1) *b1 = s.b[27];
  if (pair) std::memcpy(pair, s.b + 28, 16);
  if (text) {
    const char *p = (const char *)s.b + VTD3_REQ_OFF_PARAMS;
    // The field may be full and unterminated, so the length is bounded here; text needs
    // VTD3_PARAMS_LEN + 1 bytes.
    size_t n = strnlen(p, VTD3_PARAMS_LEN);
    std::memcpy(text, p, n);
    text[n] = 0;
  }
  return rc;
}

// Fields are packed without alignment gaps: id at 8, cmd at 16, arg at 18 to 25, b0 and b1 at 26
// and 27, pair at 28 to 43. vtd3_blk_req_cmd_read uses the same offsets, so both must change
// together. params is not passed on for a version-1 disk.
sdint4 vtd3_blk_req_cmd_flush(udint2 g, udint8 id, udbyte e, sdint2 cmd, udint8 arg, udbyte b0,
                              udbyte b1, const udbyte *pair, const char *params) {
  if (v1()) return vtd_blk_req_cmd_flush(g, id, e, cmd, arg, b0, b1, pair);
  sector s{};
  kx_le_put_u64(s.b + 8, id);
  kx_le_put_i16(s.b + 16, cmd);
  kx_le_put_u64(s.b + 18, arg);
  s.b[26] = b0;
  s.b[27] = b1;
  if (pair) std::memcpy(s.b + 28, pair, 16);
  put_text(s.b + VTD3_REQ_OFF_PARAMS, params, VTD3_PARAMS_LEN);
  kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, VTD3_KIND_REQ);
  return vtd3_write_buf(slot_sec(g, e, VTD_SEC_REQ), s.b, VTD3_SECTOR, 0, nullptr);
}

sdint4 vtd3_blk_res_cmd_read(udint2 g, udbyte e, sdint2 *cmd, sdint2 *word, sdint4 *code,
                             udint8 *id) {
  if (v1()) return vtd_blk_res_cmd_read(g, e, cmd, word, code, id);
  sector s;
  sdint4 rc = vtd3_read_buf(slot_sec(g, e, VTD_SEC_RES), s.b, VTD3_SECTOR);
  if (rc < 0) return rc;
  if (cmd) *cmd = kx_le_get_i16(s.b + 8);
  if (word) *word = kx_le_get_i16(s.b + 10);
  if (code) *code = kx_le_get_i32(s.b + 12);
  if (id) *id = kx_le_get_u64(s.b + 16);
  return 0;
}

// The answer to a request: cmd at 8, word at 10, code at 12 and id at 16, as vtd3_blk_res_cmd_read
// expects them.
sdint4 vtd3_blk_res_cmd_flush(udint2 g, udbyte e, sdint2 cmd, sdint2 word, sdint4 code, udint8 id) {
  if (v1()) return vtd_blk_res_cmd_flush(g, e, cmd, word, code, id);
  sector s{};
  kx_le_put_i16(s.b + 8, cmd);
  kx_le_put_i16(s.b + 10, word);
  kx_le_put_i32(s.b + 12, code);
  kx_le_put_u64(s.b + 16, id);
  return vtd3_write_buf(slot_sec(g, e, VTD_SEC_RES), s.b, VTD3_SECTOR, 0, nullptr);
}

sdint4 vtd3_blk_crash_over_read(udint2 g, udbyte e, udbyte *out) {
  if (v1()) return vtd_blk_crash_over_read(g, e, out);
  udbyte v = 0;
  sdint4 rc = byte_read(slot_sec(g, e, VTD_SEC_CRASH_OVER), &v);
  if (rc < 0) return rc;
  // Reduces the byte to 0 or 1; a stored 0xFF, for instance, reads as 0.
  if (out) *out = v == 1 ? 1 : 0;
  return 0;
}

sdint4 vtd3_blk_crash_over_flush(udint2 g, udbyte e, udbyte value) {
  if (v1()) return vtd_blk_crash_over_flush(g, e, value);
  return byte_flush(slot_sec(g, e, VTD_SEC_CRASH_OVER), value);
}

// Sets the lost-link flag of slot k and the mark behind the flags. k 0xFF skips the read and
// writes a fresh sector, which clears the flags; any other k of 16 or more leaves the flags as
// they are and updates the mark.
sdint4 vtd3_blk_mal_link_lost_flush(udint2 g, udbyte e, udbyte k, udbyte mark) {
  if (v1()) return vtd_blk_mal_link_lost_flush(g, e, k, mark);
  udint8 off = slot_sec(g, e, VTD_SEC_LINK_LOST);
  sector s{};
  // Held across the read and the write, so two threads that flag different links do not overwrite
  // each other's change. vtd3_sys_open creates this mutex.
  os_mutex2_enter(&g_vtd_sys.link_mutex);
  sdint4 rc = k == 0xFF ? 0 : vtd3_read_buf(off, s.b, VTD3_SECTOR);
  if (rc >= 0) {
    if (k != 0xFF) {
      if (s.b[8] == 0xFF) std::memset(s.b + 8, 0, VTD_MAX_EPS);  // never initialised
      // The flags are sixteen bytes before the mark.
      if (k < VTD_MAX_EPS) s.b[8 + k] = 1;
    }
    // With flags in bytes 8 to 23 the mark is byte 24; k 3 above sets byte 11.
    s.b[8 + VTD_MAX_EPS] = mark;
    kx_le_put_i32(s.b + VTD3_SEC_OFF_KIND, 0);
    rc = vtd3_write_buf(off, s.b, VTD3_SECTOR, 0, nullptr);
  }
  os_mutex2_exit(&g_vtd_sys.link_mutex);
  return rc;
}

sdint4 vtd3_blk_work_sta_flush(udint2 g, udbyte e, udbyte k, udbyte status) {
  if (v1()) return vtd_blk_work_sta_flush(g, e, k, status);
  // k matters to the version-1 call alone; here each slot has a sector of its own for the status.
  return byte_flush(slot_sec(g, e, VTD_SEC_WORK_STA), status);
}

// --- the whole slot ----------------------------------------------------------

namespace {

// Builds a complete 4 KiB slot, sector by sector, from one record. The page is cleared first, so
// the stamps and unset fields are 0; info->ts is not encoded. Kind values are set just for the
// timestamp and request sectors.
void encode_slot(void *ctx, const vtd_blk_info *info, udbyte *p) {
  std::memset(p, 0, VTD3_SLOT_LEN);
  udbyte *s = p;
  s[8] = info->vtd_seqno;
  s[9] = info->vtd_seqno2;
  put_text(s + VTD3_INFO_OFF_NAME, info->name, VTD_NAME_LEN);
  kx_le_put_u64(s + VTD3_INFO_OFF_GUID, info->guid);
  kxtime now = kxtime_now(ctx, 0);
  // Has to precede the flag and the process id: both lie over the tail of the date-time, so
  // copying it later would destroy them.
  std::memcpy(s + VTD3_INFO_OFF_TIME, &now, sizeof now);
  kx_le_put_i16(s + VTD3_INFO_OFF_EP_FLAG, info->ep_flag);
  kx_le_put_i32(s + VTD3_INFO_OFF_PID, info->pid);
  s = p + VTD_SEC_TS * VTD3_SECTOR;
  kx_le_put_i32(s + 8, info->sys_status);
  kx_le_put_i32(s + 12, info->vtd_status);
  kx_le_put_i32(s + VTD3_SEC_OFF_KIND, VTD3_KIND_TS);
  s = p + VTD_SEC_REQ * VTD3_SECTOR;
  // A new slot holds no request yet: the id is all ones and both bytes are 0xFF, so a command
  // flushed later differs by its id.
  kx_le_put_u64(s + 8, ~(udint8)0);
  s[26] = s[27] = 0xFF;
  kx_le_put_i32(s + VTD3_SEC_OFF_KIND, VTD3_KIND_REQ);
  kx_le_put_i32(p + VTD_SEC_RES * VTD3_SECTOR + 12, VTD_RES_CODE_INIT);
  p[VTD_SEC_CRASH_OVER * VTD3_SECTOR + 8] = info->crash_over;
  s = p + VTD_SEC_LINK_LOST * VTD3_SECTOR;
  std::memcpy(s + 8, info->link_lost, VTD_MAX_EPS);
  s[8 + VTD_MAX_EPS] = 1;
  p[VTD_SEC_MASTER * VTD3_SECTOR + 8] = info->master_flag;
  p[VTD_SEC_WORK_STA * VTD3_SECTOR + 8] = info->work_sta;
}

// Sector 0 of a slot into the identity fields of a record.
void decode_info_sector(const udbyte *s, vtd_blk_info *info) {
  info->vtd_seqno = s[8];
  info->vtd_seqno2 = s[9];
  std::memcpy(info->name, s + VTD3_INFO_OFF_NAME, VTD_NAME_LEN);
  info->name[VTD_NAME_LEN] = 0;
  info->guid = kx_le_get_u64(s + VTD3_INFO_OFF_GUID);
  // The flag and the process id lie over the date-time's fraction: only
  // its first eight bytes and its zone are kept, the fraction reads as 0.
  std::memset(&info->time, 0, sizeof info->time);
  std::memcpy(&info->time, s + VTD3_INFO_OFF_TIME, 8);
  info->time.tz = kx_le_get_i16(s + VTD3_INFO_OFF_TIME + offsetof(kxtime, tz));
  info->time.frac_lo[0] = 0;
  info->ep_flag = kx_le_get_i16(s + VTD3_INFO_OFF_EP_FLAG);
  info->pid = kx_le_get_i32(s + VTD3_INFO_OFF_PID);
}

}  // namespace

// Decodes a slot page already in memory, for a single slot as well as for the group read. The
// request and response sectors are not decoded, since they have readers of their own.
void vtd3_blk_info_get_low(const udbyte *p, vtd_blk_info *info) {
  decode_info_sector(p, info);
  const udbyte *s = p + VTD_SEC_TS * VTD3_SECTOR;
  info->ts = kx_le_get_u64(s);
  info->sys_status = kx_le_get_i32(s + 8);
  info->vtd_status = kx_le_get_i32(s + 12);
  // The text may lack a terminator on disk, so its length is bounded and info->text is closed by
  // hand; it needs VTD_TEXT_LEN + 1 bytes.
  size_t n = strnlen((const char *)s + 16, VTD_TEXT_LEN);
  std::memcpy(info->text, s + 16, n);
  info->text[n] = 0;
  info->crash_over = p[VTD_SEC_CRASH_OVER * VTD3_SECTOR + 8];
  s = p + VTD_SEC_LINK_LOST * VTD3_SECTOR;
  // Just the value 1 counts as a lost link, so a sector never initialised, filled with 0xFF, gives
  // no false flags.
  for (int k = 0; k < VTD_MAX_EPS; k++) info->link_lost[k] = s[8 + k] == 1 ? 1 : 0;
  info->link_lost_mark = s[8 + VTD_MAX_EPS];
  info->master_flag = p[VTD_SEC_MASTER * VTD3_SECTOR + 8];
  info->work_sta = p[VTD_SEC_WORK_STA * VTD3_SECTOR + 8];
}

// Fetches the eight sectors of the slot in one read, then decodes them; on an error info is left
// unchanged.
sdint4 vtd3_blk_info_get(udint2 g, udbyte e, vtd_blk_info *info) {
  if (v1()) return vtd_blk_info_get(g, e, info);
  page h;
  sdint4 rc = vtd3_read_buf(slot_sec(g, e, 0), h.b, VTD3_SLOT_LEN);
  if (rc < 0) return rc;
  vtd3_blk_info_get_low(h.b, info);
  return 0;
}

// Replaces the whole slot, including its request and response sectors, with what encode_slot makes
// of info. There is no version-1 branch, so it needs an open version-3 set.
sdint4 vtd3_blk_info_flush(void *ctx, udint2 g, udbyte e, const vtd_blk_info *info) {
  page h;
  encode_slot(ctx, info, h.b);
  return vtd3_write_buf(slot_sec(g, e, 0), h.b, VTD3_SLOT_LEN, 1, nullptr);
}

// Claims a slot for this process at startup: it confirms the identity on disk, takes over the
// former vtd_status, makes a new id, and rewrites all eight sectors. *guid is all ones after an
// early error; once the id is made it holds that id, even if the final write fails.
sdint4 vtd3_blk_info_init(void *ctx, udint2 g, udbyte e, udint8 *guid, sdint4 sys_status,
                          sdint4 kind, sdint2 ep_flag, const char *name) {
  if (v1()) return vtd_blk_info_init(g, e, guid, sys_status, kind, ep_flag);
  if (guid) *guid = ~(udint8)0;
  vtd_blk_info info;
  std::memset(&info, 0, sizeof info);
  const char *want = name ? name : "";
  sector s;
  sdint4 rc = vtd3_read_buf_low(slot_sec(g, e, VTD_SEC_INFO), s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  // Tested after negative codes have returned: the copies could be read but do not agree.
  if (rc == VTD3_NO_AGREEMENT) {
    // No copy of the identity can be trusted: start a fresh one.
    info.vtd_seqno = info.vtd_seqno2 = e;
    put_text((udbyte *)info.name, want, VTD_NAME_LEN);
  } else {
    decode_info_sector(s.b, &info);
    // Slot number and name must both match, so a process cannot take a slot set up for another.
    // Names are compared over VTD_NAME_LEN bytes, the length that is stored.
    if (info.vtd_seqno != e || info.vtd_seqno2 != e || std::strncmp(info.name, want, VTD_NAME_LEN))
      return VTD_EC_CHECK;
  }
  rc = vtd3_read_buf_low(slot_sec(g, e, VTD_SEC_TS), s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  // Without agreement the less favourable state is assumed, here a halted system and below a work
  // status of 1, and each can lead to the wait.
  info.vtd_status = rc == VTD3_NO_AGREEMENT ? VTD_STATUS_SYSHALT : kx_le_get_i32(s.b + 12);
  rc = vtd3_read_buf_low(slot_sec(g, e, VTD_SEC_WORK_STA), s.b, VTD3_SECTOR, 0, 0, nullptr);
  if (rc < 0) return rc;
  udbyte work = rc == VTD3_NO_AGREEMENT ? 1 : s.b[8];
  udint8 id = 0;
  // Derived from the id found in the slot, or from 0 when the identity was started afresh, as info
  // was cleared.
  vtd3_guid_ts_gen(info.guid, &id);
  if (guid) *guid = id;
  info.guid = info.ts = id;
  info.pid = (sdint4)getpid();
  // The two seconds pass before the slot is rewritten, so until then others still see the former
  // contents. The work status matters for a CSS group alone.
  if (info.vtd_status == VTD_STATUS_SYSHALT || (kind == VTD_GRP_TYPE_CSS && work == 1))
    os_thread_sleep(2000);
  info.ep_flag = ep_flag;
  info.sys_status = sys_status;
  std::memset(info.link_lost, 0, sizeof info.link_lost);
  info.master_flag = 0xFF;
  info.work_sta = 0;
  // A database group starts with 0 here, the other kinds with 1.
  info.crash_over = kind == VTD_GRP_TYPE_DB ? 0 : 1;
  page h;
  encode_slot(ctx, &info, h.b);
  return vtd3_write_buf(slot_sec(g, e, 0), h.b, VTD3_SLOT_LEN, 0, nullptr);
}

// --- group headers and whole groups ------------------------------------------

sdint4 vtd3_group_eps_read(udint2 g, udbyte *b0, udbyte *b1, udbyte *pair, udbyte *b2,
                           udint8 *value) {
  if (v1()) return vtd_group_eps_read(g, b0, b1, pair, b2, value);
  sector s;
  sdint4 rc = vtd3_read_buf(grp_sec(g, VTD_SEC_GRP_EPS), s.b, VTD3_SECTOR);
  if (rc < 0) return rc;
  if (b0) *b0 = s.b[8];
  if (b1) *b1 = s.b[9];
  if (b2) *b2 = s.b[10];
  // An unaligned field, bytes 11 to 18, with pair following in 19 to 34; hence the byte-wise
  // accessor.
  if (value) *value = kx_le_get_u64(s.b + 11);
  if (pair) std::memcpy(pair, s.b + 19, 16);
  return 0;
}

namespace {

// The counterpart of vtd3_group_eps_read and vtd3_group_info_get_low, which use the same offsets.
// A null pair leaves its sixteen bytes as they are, zero in the callers here.
void encode_eps(udbyte *s, udbyte b0, udbyte b1, const udbyte *pair, udbyte b2, udint8 value) {
  s[8] = b0;
  s[9] = b1;
  s[10] = b2;
  kx_le_put_u64(s + 11, value);
  if (pair) std::memcpy(s + 19, pair, 16);
}

}  // namespace

sdint4 vtd3_group_eps_flush(udint2 g, udbyte b0, udbyte b1, const udbyte *pair, udbyte b2,
                            udint8 value) {
  if (v1()) return vtd_group_eps_flush(g, b0, b1, pair, b2, value);
  sector s{};
  encode_eps(s.b, b0, b1, pair, b2, value);
  return vtd3_write_buf(grp_sec(g, VTD_SEC_GRP_EPS), s.b, VTD3_SECTOR, 0, nullptr);
}

sdint4 vtd3_group_stas_read(udint2 g, udbyte * /*unused*/, udbyte *s0, udbyte *s1) {
  if (v1()) return vtd_group_stas_read(g, s0, s1);
  sector s;
  sdint4 rc = vtd3_read_buf(grp_sec(g, VTD_SEC_GRP_STAS), s.b, VTD3_SECTOR);
  if (rc < 0) return rc;
  if (s0) *s0 = s.b[8];
  if (s1) *s1 = s.b[9];
  return 0;
}

sdint4 vtd3_group_stas_flush(udint2 g, udbyte s0, udbyte s1) {
  if (v1()) return vtd_group_stas_flush(g, s0, s1);
  sector s{};
  s.b[8] = s0;
  s.b[9] = s1;
  return vtd3_write_buf(grp_sec(g, VTD_SEC_GRP_STAS), s.b, VTD3_SECTOR, 0, nullptr);
}

// Writes a whole group header page in four steps: type and slot count, eps, stas, then the unused
// rest. It stops at the first error, and sectors written before that keep their new contents, so a
// failed call should be followed by another.
sdint4 vtd3_group_hdr_flush(const vtd_group_info *info) {
  udint2 g = info->grp_seq;
  sdint4 rc = vtd3_group_binfo_flush(g, info->type, info->n_ep);
  if (rc < 0) return rc;
  sector s{};
  encode_eps(s.b, info->eps_b0, info->eps_b1, info->eps_pair, info->eps_b2, info->eps_value);
  rc = vtd3_write_buf(grp_sec(g, VTD_SEC_GRP_EPS), s.b, VTD3_SECTOR, 1, nullptr);
  if (rc < 0) return rc;
  s = sector{};
  s.b[8] = info->sta0;
  s.b[9] = info->sta1;
  rc = vtd3_write_buf(grp_sec(g, VTD_SEC_GRP_STAS), s.b, VTD3_SECTOR, 1, nullptr);
  if (rc < 0) return rc;
  struct alignas(VTD3_SECTOR) {
    udbyte b[5 * VTD3_SECTOR];
  } z{};
  // Three sectors are written above and five here, sectors 3 to 7, which makes up the 8 x 512
  // bytes of the page.
  rc = vtd3_write_buf(grp_sec(g, 3), z.b, sizeof z.b, 1, nullptr);
  return rc < 0 ? rc : 0;
}

// hdr is the start of the header page. Type and slot count are not taken from it, so info must
// have them from vtd3_group_binfo_read.
void vtd3_group_info_get_low(const udbyte *hdr, vtd_group_info *info) {
  const udbyte *s = hdr + VTD_SEC_GRP_EPS * VTD3_SECTOR;
  info->eps_b0 = s[8];
  info->eps_b1 = s[9];
  info->eps_b2 = s[10];
  info->eps_value = kx_le_get_u64(s + 11);
  std::memcpy(info->eps_pair, s + 19, 16);
  s = hdr + VTD_SEC_GRP_STAS * VTD3_SECTOR;
  info->sta0 = s[8];
  info->sta1 = s[9];
}

namespace {

// One checked read of the header and info->n_ep slots; with decode, a
// read whose copies disagreed is decoded as well.
sdint4 group_read(udint2 g, vtd_group_info *info, bool decode_disagreed) {
  // The record holds sixteen slots, and a group area no more.
  if (info->n_ep > VTD_MAX_EPS) return VTD_EC_CHECK;
  // One header page plus n_ep slots: 4 slots give 5 x 4096 = 20480 bytes. It is a multiple of 512,
  // as aligned_alloc wants for this alignment. n_ep comes from the caller's record, not from the
  // disk.
  udint4 len = VTD3_SLOT_LEN * ((udint4)info->n_ep + 1);
  udbyte *p = (udbyte *)std::aligned_alloc(VTD3_SECTOR, len);
  if (p == nullptr) return VTD3_EC_OOM;
  sdint4 rc = vtd3_read_buf_low(grp_sec(g, 0), p, len, 0, 0, nullptr);
  // Nothing is decoded on an error or on a disagreement the caller did not accept; info then keeps
  // its former contents and the code is returned.
  if (rc == 0 || (rc == VTD3_NO_AGREEMENT && decode_disagreed)) {
    vtd3_group_info_get_low(p, info);
    for (udbyte e = 0; e < info->n_ep; e++)
      vtd3_blk_info_get_low(p + VTD3_SLOT_LEN * ((size_t)e + 1), &info->ep[e]);
    info->grp_seq = g;
    rc = 0;
  }
  std::free(p);
  return rc;
}

}  // namespace

// Accepts a read whose copies disagreed and reports it as 0; vtd3_group_info_get_ex returns
// VTD3_NO_AGREEMENT instead.
sdint4 vtd3_group_info_get(udint2 g, vtd_group_info *info) {
  if (v1()) return vtd_group_info_get(g, info);
  return group_read(g, info, true);
}

// With *refresh 1 it renews type and slot count before the group is read, so that a changed n_ep
// sizes the read. The flag is cleared once that succeeded, which keeps later calls to a single
// read; on a version-1 disk it is ignored.
sdint4 vtd3_group_info_get_ex(udint2 g, vtd_group_info *info, sdint4 *refresh) {
  if (v1()) return vtd_group_info_get(g, info);
  if (refresh && *refresh == 1) {
    udbyte n_ep = 0;
    // must is 1, so a header that stays invalid halts the process instead of returning.
    sdint4 rc = vtd3_group_binfo_read(g, info, &n_ep, 1);
    info->n_ep = n_ep;
    elog_report_ex(ELOG_INFO, "vtd3_group_info_get_ex grp_seq:%d n_ep:%d code:%d", (int)g,
                   (int)n_ep, (int)rc);
    if (rc < 0) return rc;
    *refresh = 0;
  }
  return group_read(g, info, false);
}

// --- names ---------------------------------------------------------------------

char *vtd3_cmd_str_get(sdint4 cmd, char *buf) {
  // These two codes are named here and the others by vtd_cmd_str_get. buf needs at least 16 bytes,
  // the length of "SELF_LINK_CHECK" with its terminator.
  if (cmd == 18) return std::strcpy(buf, "PRE SUSPEND");
  if (cmd == 36) return std::strcpy(buf, "SELF_LINK_CHECK");
  return vtd_cmd_str_get(cmd, buf);
}

const char *vtd3_ep_status_to_str(sdint4 status) { return vtd_ep_status_to_str(status); }
const char *vtd3_status_str_get(sdint4 status) { return vtd_status_str_get(status); }
