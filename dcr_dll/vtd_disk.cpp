/*
 * Keeps one voting disk open and moves its group headers and endpoint slots between 512-byte
 * sectors and C structures. The typed functions turn a group and endpoint number into an offset,
 * encode or decode little-endian fields and hand the buffer to vtd_io, which retries, halts when
 * the tries run out and flushes unless the disk is a device. The handle, file type, version and
 * cached group count are shared globals, so the disk must be opened before any transfer. The group
 * count has to be known before vtd_hdr_set_checksum, which rebuilds the voting header from it. The
 * liveness checks sample the timestamp of a slot over time and judge whether it still moves.
 */
#include "dcr_dll/vtd_disk.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_rec.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_checksum.h"
#include "os/os_file.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "pub/utl_misc.h"
#include "pub/utl_path.h"

// OS_INVALID_HANDLE means closed: vtd_io then refuses the transfer, and vtd_sys_open refuses to
// open while any other value is held.
sdint4 g_vtd_handle = OS_INVALID_HANDLE;
char g_vtd_path[257];
// Decides how vtd_io writes: sector by sector on OS_FILE_TYPE_DFS, and without the final flush on
// OS_FILE_TYPE_DEVICE.
sdint4 g_vtd_type = OS_FILE_TYPE_OTHER;
// Only the value VTD_DISK_VER_4100 has an effect on I/O: it shifts each offset by
// VTD_DISK_OFFSET_4100.
udint4 g_vtd_ver;
// -1 means not read yet; vtd_n_group_get then loads the count from the voting header, and
// vtd_sys_close puts -1 back so that the next disk is read afresh.
sdint4 g_n_group = -1;
// Offset of the voting header. The groups and slots are placed relative to it, so a change moves
// the whole voting area, but not the disk header at offset 0.
udint8 vtd_asm_head_size = VTD_HEAD_SIZE_DEFAULT;

namespace {

// Held for one transfer attempt at a time, and lent to callers through vtd_enter and vtd_exit.
os_mutex2 g_vtd_spin;
// Covers the read and the write of a link-lost update together, which g_vtd_spin cannot do because
// it is released between the two.
os_mutex2 g_vtd_link_mutex;

// A 512-byte aligned sector on the stack, as direct I/O wants.
struct alignas(VTD_SECTOR) sector {
  udbyte b[VTD_SECTOR];
};

// Widening g first keeps the product in 64 bits. Group 0 starts right after the voting header,
// group 1 one VTD_GRP_AREA_LEN later. The number is not checked here, so g must be a group of the
// disk.
udint8 grp_off(udint2 g) { return vtd_asm_head_size + VTD_HDR_LEN + (udint8)g * VTD_GRP_AREA_LEN; }
// Slots follow the group header back to back: endpoint 2 starts two VTD_SLOT_LEN after the end of
// that header. An e beyond the group's slots would address whatever lies behind them.
udint8 slot_off(udint2 g, udbyte e) {
  return grp_off(g) + VTD_GRP_HDR_LEN + (udint8)e * VTD_SLOT_LEN;
}
udint8 slot_sec(udint2 g, udbyte e, int s) { return slot_off(g, e) + (udint8)s * VTD_SECTOR; }
udint8 grp_sec(udint2 g, int s) { return grp_off(g) + (udint8)s * VTD_SECTOR; }

sdint4 read_sec(udint8 off, sector &s) { return vtd_read_buf(off, s.b, VTD_SECTOR); }
sdint4 write_sec(udint8 off, const sector &s) { return vtd_write_buf(off, s.b, VTD_SECTOR); }

// One attempt of a transfer; a write on a distributed file system goes 512
// bytes at a time and *done tells a retry where to resume.
bool io_attempt(bool write, sdint8 at, udbyte *buf, udint4 len, udint4 *done) {
  // The lock spans a single attempt, so the pauses between tries in vtd_io leave other threads
  // free to use the disk.
  os_mutex2_enter(&g_vtd_spin);
  bool ok = true;
  if (!write) {
    ok = os_file_read_by_offset(g_vtd_handle, at, buf, len) != 0;
  } else if (g_vtd_type != OS_FILE_TYPE_DFS) {
    ok = os_file_write_by_offset(g_vtd_handle, at, buf, len) != 0;
  } else {
    // If the third sector of a 4096-byte write fails, *done stays at 1024 and the next attempt
    // starts there. Each round writes a full sector, so len must be a multiple of VTD_SECTOR.
    while (ok && *done < len) {
      ok = os_file_write_by_offset(g_vtd_handle, at + *done, buf + *done, VTD_SECTOR) != 0;
      if (ok) *done += VTD_SECTOR;
    }
  }
  os_mutex2_exit(&g_vtd_spin);
  return ok;
}

// Common path of all reads and writes. Its own return codes are VTD_EC_NOT_OPEN, VTD_EC_FLUSH and
// 0; a transfer that still fails after VTD_IO_TRIES attempts ends in the halt call instead.
sdint4 vtd_io(bool write, udint8 offset, udbyte *buf, udint4 len) {
  if (g_vtd_handle == OS_INVALID_HANDLE) return VTD_EC_NOT_OPEN;
  // Callers pass offsets as if the disk began at 0; the shift for version 4100 is added here and
  // nowhere else.
  sdint8 at = (sdint8)offset + (g_vtd_ver == VTD_DISK_VER_4100 ? VTD_DISK_OFFSET_4100 : 0);
  udint4 done = 0;
  bool ok = false;
  for (int attempt = 0; attempt < VTD_IO_TRIES && !ok; attempt++) {
    // The pause doubles with each retry: 1 ms before the second attempt, 2 before the third, 4
    // before the fourth.
    if (attempt > 0) os_thread_sleep_low(1u << (attempt - 1));
    ok = io_attempt(write, at, buf, len, &done);
  }
  if (!ok) {
    if (write) kx_sys_halt_low_inner(VTD_WRITE_HALT_MSG, VTD_EC_FLUSH, 0, 0);
    kx_sys_halt_low_inner(VTD_READ_HALT_MSG, VTD_EC_READ, 0, 0);
  }
  // Files that are not devices need the flush to get the data out of the system cache, where other
  // nodes would not see it. A failed flush is returned at once, without a retry or a halt.
  if (write && g_vtd_type != OS_FILE_TYPE_DEVICE && !os_file_flush(g_vtd_handle))
    return VTD_EC_FLUSH;
  return 0;
}

bool disk_hdr_sum_ok(const udbyte *h) {
  return dcr_disk_hdr_get_checksum(h) == dcr_rec_checksum(h, DCR_DISK_OFF_CHECKSUM);
}

// Builds the image of a whole slot in p, which must hold VTD_SLOT_LEN bytes. Bytes that no field
// covers become zero. The request and response sectors have no counterpart in info and are reset,
// so writing this image drops any command pending there.
void encode_slot(const vtd_blk_info *info, udbyte *p) {
  memset(p, 0, VTD_SLOT_LEN);
  udbyte *s = p;
  s[0] = info->vtd_seqno;
  s[1] = info->vtd_seqno2;
  memcpy(s + VTD_INFO_OFF_NAME, info->name, VTD_NAME_LEN);
  kx_le_put_u64(s + VTD_INFO_OFF_GUID, info->guid);
  kx_le_put_i16(s + VTD_INFO_OFF_EP_FLAG, info->ep_flag);
  kx_le_put_i32(s + VTD_INFO_OFF_PID, info->pid);
  s = p + VTD_SEC_TS * VTD_SECTOR;
  kx_le_put_u64(s, info->ts);
  kx_le_put_i32(s + 8, info->sys_status);
  kx_le_put_i32(s + 12, info->vtd_status);
  s = p + VTD_SEC_REQ * VTD_SECTOR;
  // The cleared request has an id of all ones, command 0 (NONE) and 0xFF in both single bytes.
  kx_le_put_u64(s, ~(udint8)0);
  s[18] = s[19] = 0xFF;
  s = p + VTD_SEC_RES * VTD_SECTOR;
  kx_le_put_i32(s + 4, VTD_RES_CODE_INIT);
  p[VTD_SEC_CRASH_OVER * VTD_SECTOR] = info->crash_over;
  s = p + VTD_SEC_LINK_LOST * VTD_SECTOR;
  memcpy(s, info->link_lost, VTD_MAX_EPS);
  // The mark behind the flags is written as 1 whatever info->link_lost_mark holds, so a slot that
  // is read and flushed again does not keep its old mark.
  s[VTD_MAX_EPS] = 1;
  p[VTD_SEC_MASTER * VTD_SECTOR] = info->master_flag;
  p[VTD_SEC_WORK_STA * VTD_SECTOR] = info->work_sta;
}

// Buffers of whole slots or group areas, aligned for direct I/O.
udbyte *alloc_aligned(size_t len) { return (udbyte *)aligned_alloc(VTD_SECTOR, len); }

void print_err(const char *msg) { aq_fprintf_inner(stderr, "%s", msg); }

}  // namespace

// --- opening and closing ----------------------------------------------------

sdint4 vtd_set_disk_version_ex(udint4 version) {
  // Sets the version without looking at the disk; the next transfer already uses the matching
  // offset.
  g_vtd_ver = version;
  return 0;
}

// Reads the disk header and switches to the shifted layout only if magic, checksum and version all
// match. Any other content is no error here and leaves the version as it was; refusing a foreign
// disk is left to vtd_hdr_check_checksum. Once switched, offset 0 means VTD_DISK_OFFSET_4100, so
// that later check reads the header found there.
sdint4 vtd_set_disk_version(void) {
  sector h;
  sdint4 rc = read_sec(0, h);
  if (rc < 0) return rc;
  if (dcr_disk_hdr_get_magic(h.b) == DCR_DISK_MAGIC && disk_hdr_sum_ok(h.b) &&
      dcr_disk_hdr_get_version(h.b) == VTD_DISK_VER_4100)
    g_vtd_ver = VTD_DISK_VER_4100;
  return 0;
}

// Must be set before the first access to the voting area, since the offsets are computed from it
// on each call.
void vtd_asm_head_size_set(udint8 size) { vtd_asm_head_size = size; }

// Opens the disk at path and finds out its file type and version. With check equal to 1 the
// headers are verified too, and a disk that fails is closed again; with any other value a disk
// with bad headers stays open.
sdint4 vtd_sys_open(const char *path, sdint4 check) {
  if (g_vtd_handle != OS_INVALID_HANDLE) {
    aq_fprintf_inner(stderr, "VOTE DISK (%s) has been opened!\n", g_vtd_path);
    return VTD_EC_OPENED;
  }
  if (path == nullptr || !os_file_is_exist(path)) {
    print_err("VOTE DISK not exist, please check and try again!\n");
    return VTD_EC_NOT_EXIST;
  }
  if (vtd_check_dcr_vtd_is_multi(path, DCR_KIND_VTD)) {
    print_err("VOTE DISK more than one in load path!\n");
    return VTD_EC_TOO_MANY;
  }
  // A FIFO or a device-less special file is refused here, as by the
  // cluster-resource layer: only a regular file or a device holds a disk.
  os_handle h = dcr_open_dcr_file(path);
  if (h == OS_INVALID_HANDLE) {
    aq_fprintf_inner(stderr, "VOTE DISK (%s) open failed!\n", path);
    return VTD_EC_OPEN_FAIL;
  }
  g_vtd_handle = h;
  g_vtd_type = os_file_type_via_id(h);
  // Clearing first and copying at most 256 bytes leaves a terminating zero; a longer path is cut.
  memset(g_vtd_path, 0, sizeof g_vtd_path);
  memcpy(g_vtd_path, path, strnlen(path, sizeof g_vtd_path - 1));
  // The mutexes must exist before vtd_set_disk_version, whose read already takes g_vtd_spin.
  os_mutex2_create(&g_vtd_spin);
  os_mutex2_create(&g_vtd_link_mutex);
  // The version comes before the header check because it decides where the headers are read.
  sdint4 rc = vtd_set_disk_version();
  if (rc < 0) return rc;
  if (check == 1) {
    rc = vtd_hdr_check_checksum();
    // A refused disk is not left open: it would then be written at 8 MiB
    // and beyond whatever it holds.
    if (rc < 0) vtd_sys_close();
  }
  return rc;
}

// Closes the handle and clears the path, and hands back the result of the close. Calling it on a
// closed disk returns 0.
sdint4 vtd_close(void) {
  sdint4 rc = 0;
  if (g_vtd_handle != OS_INVALID_HANDLE) rc = os_file_close(g_vtd_handle);
  g_vtd_handle = OS_INVALID_HANDLE;
  g_vtd_path[0] = 0;
  return rc;
}

// Full shutdown: also forgets the cached group count and frees the mutexes. It returns 0 even if
// closing the file failed, and a second call does nothing more.
sdint4 vtd_sys_close(void) {
  g_vtd_path[0] = 0;
  g_n_group = -1;
  if (g_vtd_handle != OS_INVALID_HANDLE) {
    // The handle goes before the mutexes, so that a later transfer is turned away by the handle
    // test in vtd_io instead of locking a freed mutex.
    vtd_close();
    os_mutex2_free(&g_vtd_spin);
    os_mutex2_free(&g_vtd_link_mutex);
  }
  return 0;
}

// --- raw I/O ----------------------------------------------------------------

sdint4 vtd_read_buf(udint8 offset, void *buf, udint4 len) {
  return vtd_io(false, offset, (udbyte *)buf, len);
}
sdint4 vtd_write_buf(udint8 offset, const void *buf, udint4 len) {
  // The const is cast away only to share vtd_io; on a write the buffer is just read.
  return vtd_io(true, offset, (udbyte *)buf, len);
}
// Takes the same lock as each transfer, so transfers of other threads wait until vtd_exit; hold it
// briefly.
void vtd_enter(void) { os_mutex2_enter(&g_vtd_spin); }
void vtd_exit(void) { os_mutex2_exit(&g_vtd_spin); }

// --- headers ------------------------------------------------------------------

sdint4 vtd_hdr_check_checksum(void) {
  // Checks the disk header first and then the voting header, stopping at the first mismatch.
  // Nothing is written, and a mismatch gives VTD_EC_CHECKSUM with a message on stderr.
  sector d;
  sdint4 rc = read_sec(0, d);
  if (rc < 0) return rc;
  // A wrong magic is refused: any file would otherwise pass as a voting
  // disk and be written at 8 MiB and beyond.
  if (dcr_disk_hdr_get_magic(d.b) != DCR_DISK_MAGIC) {
    print_err("Check vote disk magic failed\n");
    return VTD_EC_CHECKSUM;
  }
  // Disk headers older than 4098 are accepted on their magic alone; the voting header is not
  // looked at either.
  if (dcr_disk_hdr_get_version(d.b) < 4098) return 0;
  udint4 stored = dcr_disk_hdr_get_checksum(d.b);
  // A stored checksum of 0 counts as not recorded and skips the comparison.
  if (stored != 0 && !disk_hdr_sum_ok(d.b)) {
    print_err("Check vote disk checksum failed\n");
    return VTD_EC_CHECKSUM;
  }
  udint2 gid = dcr_disk_hdr_get_group_id(d.b);
  if (gid != DCR_DISK_GROUP_ID_VTD) {
    aq_fprintf_inner(stderr, "Check vote disk group_id:[%d] failed, expected id:[%d].\n", gid,
                     DCR_DISK_GROUP_ID_VTD);
    return VTD_EC_CHECKSUM;
  }
  alignas(VTD_SECTOR) udbyte v[VTD_HDR_LEN];
  rc = vtd_read_buf(vtd_asm_head_size, v, VTD_HDR_LEN);
  if (rc < 0) return rc;
  // The header left by vtd_n_group_set passes this test but fails the version test below, so such
  // a disk is accepted only after vtd_hdr_set_checksum has run.
  if (kx_le_get_u16(v + VTD_HDR_OFF_N_GROUP) == 0) {
    print_err("Vote disk check n_group:[0] failed, please check and try again.\n");
    return VTD_EC_CHECKSUM;
  }
  sdint4 ver = kx_le_get_i32(v + VTD_HDR_OFF_VERSION);
  if (ver != VTD_HDR_VERSION) {
    aq_fprintf_inner(stderr, "Vote disk check version:[%d] failed, please check and try again.\n",
                     ver);
    return VTD_EC_CHECKSUM;
  }
  if (strncasecmp((const char *)v, VTD_HDR_SIG, 5) != 0) {
    print_err("Vote disk check sig failed, please check and try again.\n");
    return VTD_EC_CHECKSUM;
  }
  // The CRC covers the bytes in front of the checksum field, the same range that
  // vtd_hdr_set_checksum sums.
  if (kx_le_get_u32(v + VTD_HDR_OFF_CHECKSUM) !=
      os_file_gen_checksum(v, VTD_HDR_OFF_CHECKSUM, OS_CHECKSUM_CRC16)) {
    print_err("Vote disk check checksum failed, please check and try again.\n");
    return VTD_EC_CHECKSUM;
  }
  return 0;
}

// Rebuilds the voting header from zero instead of patching the one on disk, taking the group count
// from g_n_group. The count must have been read or set before: an unread -1 would be stored as
// 65535.
sdint4 vtd_hdr_set_checksum(void) {
  alignas(VTD_SECTOR) udbyte v[VTD_HDR_LEN];
  memset(v, 0, sizeof v);
  memcpy(v, VTD_HDR_SIG, 5);
  kx_le_put_i32(v + VTD_HDR_OFF_VERSION, VTD_HDR_VERSION);
  kx_le_put_u16(v + VTD_HDR_OFF_N_GROUP, (udint2)g_n_group);
  kx_le_put_u32(v + VTD_HDR_OFF_CHECKSUM,
                os_file_gen_checksum(v, VTD_HDR_OFF_CHECKSUM, OS_CHECKSUM_CRC16));
  sdint4 rc = vtd_write_buf(vtd_asm_head_size, v, VTD_HDR_LEN);
  return rc < 0 ? rc : 0;
}

// The disk is read on the first call only; later calls answer from the cache. A null out returns 0
// without reading.
sdint4 vtd_n_group_get(udint2 *out) {
  if (out == nullptr) return 0;
  if (g_n_group == -1) {
    alignas(VTD_SECTOR) udbyte v[VTD_HDR_LEN];
    sdint4 rc = vtd_read_buf(vtd_asm_head_size, v, VTD_HDR_LEN);
    if (rc < 0) return rc;
    g_n_group = kx_le_get_u16(v + VTD_HDR_OFF_N_GROUP);
  }
  *out = (udint2)g_n_group;
  return 0;
}

// Writes a header that holds nothing but the count: signature, version and checksum are zero until
// vtd_hdr_set_checksum fills them in. Call the two in this order.
sdint4 vtd_n_group_set(udint2 n) {
  if (n < 1 || n > VTD_MAX_GROUPS) return VTD_EC_GROUP_NO;
  alignas(VTD_SECTOR) udbyte v[VTD_HDR_LEN];
  memset(v, 0, sizeof v);
  kx_le_put_u16(v + VTD_HDR_OFF_N_GROUP, n);
  sdint4 rc = vtd_write_buf(vtd_asm_head_size, v, VTD_HDR_LEN);
  if (rc < 0) return rc;
  // The cache changes only after the write succeeded, so it does not run ahead of the disk.
  g_n_group = n;
  return 0;
}

// --- slot sectors -------------------------------------------------------------

sdint4 vtd_blk_timestamp_read(udint2 g, udbyte e, udint8 *ts) {
  sector s;
  sdint4 rc = read_sec(slot_sec(g, e, VTD_SEC_TS), s);
  if (rc < 0) return rc;
  // After a failed read *ts keeps its old value. vtd_check_css_active relies on this: the
  // unchanged timestamp is then judged like a missing heartbeat.
  if (ts != nullptr) *ts = kx_le_get_u64(s.b);
  return 0;
}

sdint4 vtd_blk_timestamp_flush(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                               sdint4 vtd_status) {
  // The sector is rebuilt without reading it first, so both statuses have to be passed with each
  // heartbeat or the previous ones are lost.
  sector s{};
  kx_le_put_u64(s.b, ts);
  kx_le_put_i32(s.b + 8, sys_status);
  kx_le_put_i32(s.b + 12, vtd_status);
  return write_sec(slot_sec(g, e, VTD_SEC_TS), s);
}

namespace {
sdint4 byte_read(udint8 off, udbyte *out) {
  sector s;
  sdint4 rc = read_sec(off, s);
  if (rc < 0) return rc;
  if (out != nullptr) *out = s.b[0];
  return 0;
}
// Writes the value in byte 0 and zeros in the rest of the sector; it suits only sectors that hold
// a single byte.
sdint4 byte_flush(udint8 off, udbyte v) {
  sector s{};
  s.b[0] = v;
  return write_sec(off, s);
}
}  // namespace

sdint4 vtd_blk_master_ep_read(udint2 g, udbyte e, udbyte *flag) {
  return byte_read(slot_sec(g, e, VTD_SEC_MASTER), flag);
}
sdint4 vtd_blk_master_ep_flush(udint2 g, udbyte e, udbyte flag) {
  return byte_flush(slot_sec(g, e, VTD_SEC_MASTER), flag);
}

// The fields are packed without padding: id at 0, command at 8, argument at 10, the two bytes at
// 18 and 19, and the pair at 20 to 35. The argument is therefore unaligned and must go through the
// kx_le functions.
sdint4 vtd_blk_req_cmd_read(udint2 g, udbyte e, udint8 *id, sdint2 *cmd, udint8 *arg, udbyte *b0,
                            udbyte *b1, udbyte *pair) {
  sector s;
  sdint4 rc = read_sec(slot_sec(g, e, VTD_SEC_REQ), s);
  if (rc < 0) return rc;
  if (id != nullptr) *id = kx_le_get_u64(s.b);
  if (cmd != nullptr) *cmd = kx_le_get_i16(s.b + 8);
  if (arg != nullptr) *arg = kx_le_get_u64(s.b + 10);
  if (b0 != nullptr) *b0 = s.b[18];
  if (b1 != nullptr) *b1 = s.b[19];
  if (pair != nullptr) memcpy(pair, s.b + 20, 16);
  return 0;
}

// The id stands before the endpoint here, but after it in the read. Both are integers, so swapped
// arguments compile and would address another slot.
sdint4 vtd_blk_req_cmd_flush(udint2 g, udint8 id, udbyte e, sdint2 cmd, udint8 arg, udbyte b0,
                             udbyte b1, const udbyte *pair) {
  sector s{};
  kx_le_put_u64(s.b, id);
  kx_le_put_i16(s.b + 8, cmd);
  kx_le_put_u64(s.b + 10, arg);
  s.b[18] = b0;
  s.b[19] = b1;
  // A null pair is stored as 16 zero bytes; the old pair is not kept.
  if (pair != nullptr) memcpy(s.b + 20, pair, 16);
  return write_sec(slot_sec(g, e, VTD_SEC_REQ), s);
}

sdint4 vtd_blk_res_cmd_read(udint2 g, udbyte e, sdint2 *cmd, sdint2 *word, sdint4 *code,
                            udint8 *id) {
  sector s;
  sdint4 rc = read_sec(slot_sec(g, e, VTD_SEC_RES), s);
  if (rc < 0) return rc;
  if (cmd != nullptr) *cmd = kx_le_get_i16(s.b);
  if (word != nullptr) *word = kx_le_get_i16(s.b + 2);
  if (code != nullptr) *code = kx_le_get_i32(s.b + 4);
  if (id != nullptr) *id = kx_le_get_u64(s.b + 8);
  return 0;
}

// Layout: command at 0, word at 2, code at 4, id at 8. The whole sector is replaced, so the
// previous response is gone.
sdint4 vtd_blk_res_cmd_flush(udint2 g, udbyte e, sdint2 cmd, sdint2 word, sdint4 code, udint8 id) {
  sector s{};
  kx_le_put_i16(s.b, cmd);
  kx_le_put_i16(s.b + 2, word);
  kx_le_put_i32(s.b + 4, code);
  kx_le_put_u64(s.b + 8, id);
  return write_sec(slot_sec(g, e, VTD_SEC_RES), s);
}

sdint4 vtd_blk_crash_over_read(udint2 g, udbyte e, udbyte *out) {
  udbyte v = 0;
  sdint4 rc = byte_read(slot_sec(g, e, VTD_SEC_CRASH_OVER), &v);
  if (rc < 0) return rc;
  // Anything but 1 reads as 0, while vtd_blk_info_get_low passes the raw byte on. A stored 2 is 0
  // here and 2 there.
  if (out != nullptr) *out = v == 1 ? 1 : 0;
  return 0;
}
sdint4 vtd_blk_crash_over_flush(udint2 g, udbyte e, udbyte value) {
  return byte_flush(slot_sec(g, e, VTD_SEC_CRASH_OVER), value);
}

// Changes one flag and keeps the others, which takes a read and a write. The mutex stops two
// threads from reading the same old flags and losing one update. With k = 3 byte 3 becomes 1; with
// 0xFF the flags are cleared; any other k from VTD_MAX_EPS up changes only the mark. If the read
// fails, nothing is written.
sdint4 vtd_blk_mal_link_lost_flush(udint2 g, udbyte e, udbyte k, udbyte mark) {
  os_mutex2_enter(&g_vtd_link_mutex);
  sector s;
  udint8 off = slot_sec(g, e, VTD_SEC_LINK_LOST);
  sdint4 rc = read_sec(off, s);
  if (rc >= 0) {
    if (s.b[0] == 0xFF) memset(s.b, 0, VTD_MAX_EPS);  // never initialised
    if (k == 0xFF)
      memset(s.b, 0, VTD_MAX_EPS);
    else if (k < VTD_MAX_EPS)
      s.b[k] = 1;
    s.b[VTD_MAX_EPS] = mark;
    rc = write_sec(off, s);
  }
  os_mutex2_exit(&g_vtd_link_mutex);
  return rc;
}

// The argument k is ignored; the status goes to byte 0 of the sector of endpoint e.
sdint4 vtd_blk_work_sta_flush(udint2 g, udbyte e, udbyte /*k*/, udbyte status) {
  return byte_flush(slot_sec(g, e, VTD_SEC_WORK_STA), status);
}

// Decodes a slot image of VTD_SLOT_LEN bytes, the reverse of encode_slot. The request and response
// sectors are skipped; they have read functions of their own.
void vtd_blk_info_get_low(const udbyte *p, vtd_blk_info *info) {
  info->vtd_seqno = p[0];
  info->vtd_seqno2 = p[1];
  memcpy(info->name, p + VTD_INFO_OFF_NAME, VTD_NAME_LEN);
  // The name on disk fills its field without a terminator, so info->name needs VTD_NAME_LEN + 1
  // bytes.
  info->name[VTD_NAME_LEN] = 0;
  info->guid = kx_le_get_u64(p + VTD_INFO_OFF_GUID);
  info->ep_flag = kx_le_get_i16(p + VTD_INFO_OFF_EP_FLAG);
  info->pid = kx_le_get_i32(p + VTD_INFO_OFF_PID);
  const udbyte *s = p + VTD_SEC_TS * VTD_SECTOR;
  info->ts = kx_le_get_u64(s);
  info->sys_status = kx_le_get_i32(s + 8);
  info->vtd_status = kx_le_get_i32(s + 12);
  info->crash_over = p[VTD_SEC_CRASH_OVER * VTD_SECTOR];
  s = p + VTD_SEC_LINK_LOST * VTD_SECTOR;
  // Only an exact 1 counts as lost, so flags still at 0xFF from an unset sector come out as 0.
  for (int k = 0; k < VTD_MAX_EPS; k++) info->link_lost[k] = s[k] == 1 ? 1 : 0;
  info->link_lost_mark = s[VTD_MAX_EPS];
  info->master_flag = p[VTD_SEC_MASTER * VTD_SECTOR];
  info->work_sta = p[VTD_SEC_WORK_STA * VTD_SECTOR];
}

sdint4 vtd_blk_info_get(udint2 g, udbyte e, vtd_blk_info *info) {
  udbyte *p = alloc_aligned(VTD_SLOT_LEN);
  if (p == nullptr) return DCR_EC_OOM;
  sdint4 rc = vtd_read_buf(slot_off(g, e), p, VTD_SLOT_LEN);
  if (rc >= 0) vtd_blk_info_get_low(p, info);
  free(p);
  return rc < 0 ? rc : 0;
}

// Replaces all sectors of the slot at once, including the request and response, which encode_slot
// resets. To change one field of a live slot, use the flush function of its sector.
sdint4 vtd_blk_info_flush(udint2 g, udbyte e, const vtd_blk_info *info) {
  udbyte *p = alloc_aligned(VTD_SLOT_LEN);
  if (p == nullptr) return DCR_EC_OOM;
  encode_slot(info, p);
  sdint4 rc = vtd_write_buf(slot_off(g, e), p, VTD_SLOT_LEN);
  free(p);
  return rc;
}

// --- group header sectors -----------------------------------------------------

sdint4 vtd_group_eps_read(udint2 g, udbyte *b0, udbyte *b1, udbyte *pair, udbyte *b2,
                          udint8 *value) {
  sector s;
  if (read_sec(grp_sec(g, VTD_SEC_GRP_EPS), s) < 0) return 0;
  if (b0 != nullptr) *b0 = s.b[0];
  if (b1 != nullptr) *b1 = s.b[1];
  if (b2 != nullptr) *b2 = s.b[2];
  if (value != nullptr) *value = kx_le_get_u64(s.b + VTD_EPS_OFF_VALUE);
  if (pair != nullptr) memcpy(pair, s.b + VTD_EPS_OFF_PAIR, 16);
  return 0;
}

sdint4 vtd_group_eps_flush(udint2 g, udbyte b0, udbyte b1, const udbyte *pair, udbyte b2,
                           udint8 value) {
  sector s{};
  s.b[0] = b0;
  s.b[1] = b1;
  s.b[2] = b2;
  kx_le_put_u64(s.b + VTD_EPS_OFF_VALUE, value);
  if (pair != nullptr) memcpy(s.b + VTD_EPS_OFF_PAIR, pair, 16);
  return write_sec(grp_sec(g, VTD_SEC_GRP_EPS), s);
}

sdint4 vtd_group_stas_read(udint2 g, udbyte *s0, udbyte *s1) {
  sector s;
  sdint4 rc = read_sec(grp_sec(g, VTD_SEC_GRP_STAS), s);
  if (rc < 0) return rc;
  if (s0 != nullptr) *s0 = s.b[0];
  if (s1 != nullptr) *s1 = s.b[1];
  return 0;
}

sdint4 vtd_group_stas_flush(udint2 g, udbyte s0, udbyte s1) {
  sector s{};
  s.b[0] = s0;
  s.b[1] = s1;
  return write_sec(grp_sec(g, VTD_SEC_GRP_STAS), s);
}

// Only what the caller asks for is checked: a null info skips the type and a null n_ep skips the
// count. The value is stored before it is tested, so after VTD_EC_CHECK the output may hold the
// rejected one.
sdint4 vtd_group_binfo_read(udint2 g, vtd_group_info *info, udbyte *n_ep) {
  sector s;
  sdint4 rc = read_sec(grp_sec(g, VTD_SEC_GRP_BINFO), s);
  if (rc < 0) return rc;
  if (info != nullptr) {
    info->type = kx_le_get_i16(s.b);
    if (info->type < VTD_GRP_TYPE_CSS || info->type > VTD_GRP_TYPE_DB) {
      elog_st_report(609, 2, (int)g, "group_type");
      return VTD_EC_CHECK;
    }
  }
  if (n_ep != nullptr) {
    *n_ep = s.b[2];
    // The range matters beyond this function: vtd_group_info_get sizes its buffer and indexes
    // info->ep with this count.
    if (*n_ep < 1 || *n_ep > VTD_MAX_EPS) {
      elog_st_report(609, 2, (int)g, "seqno");
      return VTD_EC_CHECK;
    }
  }
  return 0;
}

sdint4 vtd_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep) {
  sector s{};
  kx_le_put_i16(s.b, type);
  // Stored as 16 bits, low byte first, so the count lands in byte 2, where vtd_group_binfo_read
  // looks for it, and byte 3 is 0.
  kx_le_put_u16(s.b + 2, n_ep);
  return write_sec(grp_sec(g, VTD_SEC_GRP_BINFO), s);
}

// --- group and endpoint records -----------------------------------------------

void vtd_group_info_get_low(const udbyte *hdr, vtd_group_info *info) {
  // Fills only the fields of these two sectors; type and n_ep come from vtd_group_binfo_read.
  const udbyte *s = hdr + VTD_SEC_GRP_EPS * VTD_SECTOR;
  info->eps_b0 = s[0];
  info->eps_b1 = s[1];
  info->eps_b2 = s[2];
  info->eps_value = kx_le_get_u64(s + VTD_EPS_OFF_VALUE);
  memcpy(info->eps_pair, s + VTD_EPS_OFF_PAIR, 16);
  s = hdr + VTD_SEC_GRP_STAS * VTD_SECTOR;
  info->sta0 = s[0];
  info->sta1 = s[1];
}

// Reads twice: first the base information to learn the number of endpoints, then the header and
// that many slots in one transfer. Entries of info->ep from n_ep on keep what they held before.
sdint4 vtd_group_info_get(udint2 g, vtd_group_info *info) {
  udbyte n_ep = 0;
  sdint4 rc = vtd_group_binfo_read(g, info, &n_ep);
  if (rc < 0) return rc;
  info->n_ep = n_ep;
  // With two endpoints this is the group header plus two slots, not the whole group area.
  udint4 len = VTD_GRP_HDR_LEN + (udint4)n_ep * VTD_SLOT_LEN;
  udbyte *p = alloc_aligned(len);
  if (p == nullptr) return DCR_EC_OOM;
  rc = vtd_read_buf(grp_off(g), p, len);
  if (rc >= 0) {
    vtd_group_info_get_low(p, info);
    for (udbyte e = 0; e < n_ep; e++)
      vtd_blk_info_get_low(p + VTD_GRP_HDR_LEN + (size_t)e * VTD_SLOT_LEN, &info->ep[e]);
    info->grp_seq = g;
  }
  free(p);
  return rc < 0 ? rc : 0;
}

// Prepares info in memory with start values, keeping only the type and the endpoint count from
// disk; nothing is written. A group number outside the disk halts the system. Unreadable base
// information does so only if must is 1; otherwise 0 is returned all the same.
sdint4 vtd_group_init(udint2 g, vtd_group_info *info, sdint4 must) {
  memset(info, 0, sizeof *info);
  udint2 n = 0;
  if (vtd_n_group_get(&n) < 0 || g >= n) {
    print_err("vtd_group_init check group seq failed, please check and retry\n");
    kx_sys_halt("vtd_group_init check group seq failed, please check and retry", VTD_EC_CHECK);
  }
  info->grp_seq = g;
  udbyte n_ep = 0;
  sdint4 rc = vtd_group_binfo_read(g, info, &n_ep);
  info->n_ep = n_ep;
  if (rc < 0 && must == 1) {
    print_err("vtd_group_init check group info failed, please check and retry\n");
    kx_sys_halt("vtd_group_init check group info failed, please check and retry", VTD_EC_CHECK);
  }
  info->eps_b0 = info->eps_b2 = 0xFF;
  info->eps_b1 = 0;
  memset(info->eps_pair, 0xFF, sizeof info->eps_pair);
  info->eps_value = 0;
  // A CSS group starts with 0 in this state, the other types with 1.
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

// Writes the three sectors in turn and stops at the first error, so a failure can leave the
// earlier ones already new. The group is taken from info->grp_seq, and the endpoint slots are not
// touched.
sdint4 vtd_group_hdr_flush(const vtd_group_info *info) {
  udint2 g = info->grp_seq;
  sdint4 rc = vtd_group_binfo_flush(g, info->type, info->n_ep);
  if (rc >= 0)
    rc = vtd_group_eps_flush(g, info->eps_b0, info->eps_b1, info->eps_pair, info->eps_b2,
                             info->eps_value);
  if (rc >= 0) rc = vtd_group_stas_flush(g, info->sta0, info->sta1);
  return rc < 0 ? rc : 0;
}

// Claims a slot for the calling process: reads it, gives it a new guid, process id and start
// values, and writes it back whole. Name, sequence numbers and vtd_status are carried over from
// the disk.
sdint4 vtd_blk_info_init(udint2 g, udbyte e, udint8 *guid, sdint4 sys_status, sdint4 kind,
                         sdint2 ep_flag) {
  // Set first, so that the caller finds all ones in *guid if the read or the slot check fails.
  if (guid != nullptr) *guid = ~(udint8)0;
  vtd_blk_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = vtd_blk_info_get(g, e, &info);
  if (rc < 0) return rc;
  // A slot must carry its own number; a mismatch means it was not set up for endpoint e, and it is
  // left unwritten.
  if (info.vtd_seqno != e) return VTD_EC_CHECK;
  udint8 id = 0;
  vtd_guid_ts_gen(info.guid, &id);
  if (guid != nullptr) *guid = id;
  // The timestamp starts at the new guid, which differs from the old guid.
  info.guid = info.ts = id;
  info.ep_flag = ep_flag;
  info.sys_status = sys_status;
  info.pid = (sdint4)getpid();
  // If the slot was left in the halt status, the takeover waits 2000 ms before writing.
  if (info.vtd_status == VTD_STATUS_SYSHALT) os_thread_sleep_low(2000);
  info.master_flag = 0xFF;
  info.work_sta = 0;
  info.crash_over = kind == VTD_GRP_TYPE_DB ? 0 : 1;
  memset(info.link_lost, 0, sizeof info.link_lost);
  return vtd_blk_info_flush(g, e, &info);
}

// --- checks over time -----------------------------------------------------------

void vtd_guid_ts_gen(udint8 old, udint8 *out) {
  // Scales the tick count by one random number and adds another: 1000 ticks with 0.5 and 0.3 give
  // 500. The draw is repeated if it equals the old value or 0, so the result differs from old but
  // is not guaranteed unique across endpoints.
  udint8 v;
  do {
    double r1 = utl_rand(), r2 = utl_rand();
    v = (udint8)((double)kx_get_tick_count() * r1 + r2);
  } while (v == old || v == 0);
  *out = v;
}

// Returns 1 as soon as the timestamp differs from the first sample, which means something is
// writing to the slot. The timestamp reader is passed in, so the same timing serves another disk
// format. A failed read also returns 0, so *code must be preset and examined: it is set only on
// failure.
sdint4 vtd_self_started_by(sdint4 (*read)(udint2, udbyte, udint8 *), udbyte e, udint2 g,
                           sdint4 *code) {
  udint8 first = 0, now = 0;
  sdint4 rc = read(g, e, &first);
  if (rc < 0) {
    if (code != nullptr) *code = rc;
    return 0;
  }
  // Samples fall at 1000, 1500, 2000 and 2500 ms after the first; with the final pause an
  // unchanged slot takes 3000 ms to report.
  const udint4 sleeps[] = {1000, 500, 500, 500};
  for (udint4 ms : sleeps) {
    os_thread_sleep_low(ms);
    rc = read(g, e, &now);
    if (rc < 0) {
      if (code != nullptr) *code = rc;
      return 0;
    }
    if (now != first) return 1;
  }
  os_thread_sleep_low(500);
  return 0;
}

sdint4 vtd_check_self_started(udbyte e, udint2 g, sdint4 *code) {
  return vtd_self_started_by(vtd_blk_timestamp_read, e, g, code);
}

// Judges one sample: 1 means alive or still tolerated, 0 means silent for too long. A read error
// is only logged; what counts is whether the timestamp moved. With count 0, a standstill is not
// counted at all.
sdint4 vtd_css_active_judge(sdint4 rc, udint8 last, udint8 cur, sdint4 count, sdint4 *err_cnt,
                            sdint4 timeout) {
  if (rc < 0) elog_report_ex(ELOG_WARNING, "unable to access VOTE DISK, code=%d", rc);
  if (cur != last) {
    *err_cnt = 0;
    return 1;
  }
  if (count != 0) {
    ++*err_cnt;
    // With a timeout of 30, the first 30 misses in a row still return 1, with a warning at 10, 20
    // and 30; the 31st returns 0. Despite the message nothing is halted here, that is up to the
    // caller.
    if (*err_cnt > timeout) {
      elog_report_ex(ELOG_ERROR, "check css is not active, err_cnt(%d) > timeout(%d), halt now!",
                     *err_cnt, timeout);
      return 0;
    }
    // The miss count is printed as seconds, which is right only if the check runs once a second.
    if (*err_cnt % 10 == 0)
      elog_report_ex(ELOG_WARNING,
                     "Local CSS has not been detected for about %d seconds, new timestamp:%llu, "
                     "instance may halt after %d seconds",
                     *err_cnt, (unsigned long long)cur, timeout - *err_cnt);
  }
  return 1;
}

sdint4 vtd_check_css_active(udint2 g, udbyte e, udint8 *last, udint8 *cur, sdint4 count,
                            sdint4 *err_cnt, sdint4 timeout) {
  *last = *cur;
  // The old value was saved to *last just before, so a failed read leaves the two equal and adds a
  // miss. The caller must keep *cur and *err_cnt between calls.
  sdint4 rc = vtd_blk_timestamp_read(g, e, cur);
  return vtd_css_active_judge(rc, *last, *cur, count, err_cnt, timeout);
}

// --- paths ------------------------------------------------------------------------

sdint4 vtd_file_is_dcr_vote(const char *path, sdint4 kind) {
  return dcr_file_is_dcr_vote(path, kind);
}

// Cuts the path at its last separator of either kind: "/dev/raw/vote" gives "/dev/raw" and 1.
// Without a separator, or for a root directory, it returns 0 and out holds the full path. out
// needs room for the whole of path.
sdint4 vtd_get_parent_dir(const char *path, char *out) {
  strcpy(out, path);
  char *a = strrchr(out, '/');
  char *b = strrchr(out, '\\');
  char *sep = a > b ? a : b;
  if (sep == nullptr || is_root_dir(path)) return 0;
  *sep = 0;
  return 1;
}

sdint4 vtd_check_dcr_vtd_is_multi(const char *path, sdint4 kind) {
  return dcr_check_dcr_vtd_is_multi(nullptr, path, kind);
}

// --- names ------------------------------------------------------------------------

const char *vtd_ep_status_to_str(sdint4 status) {
  static const char *const names[] = {"STARTUP", "AFTER_REDO", "MOUNT",     "OPEN",
                                      "SUSPEND", "SHUTDOWN",   "CRASH_RECV"};
  // Statuses count from 1 and the table from 0: status 4 picks names[3], "OPEN". The order of the
  // names is therefore part of their meaning.
  return status >= 1 && status <= 7 ? names[status - 1] : "INVALID EP STATUS";
}

const char *vtd_status_str_get(sdint4 status) {
  switch (status) {
    case 160:
      return "STARTUP";
    case 161:
      return "STARTUP2";
    case 169:
      return "WORKING";
    case 170:
      return "TO_SHUTDOWN";
    case 171:
      return "SHUTDOWN";
    case 172:
      return "SYSHALT";
    case 173:
      return "STOP";
    case 174:
      return "ADD_DCRV";
    case 175:
      return "DEL_DCRV";
    case 176:
      return "READ_ERR";
    case 177:
      return "WRITE_ERR";
    default:
      return "UNKNOWN";
  }
}

namespace {
struct cmd_name {
  sdint4 code;
  const char *name;
};
// Looked up by code, not by position, so gaps such as 18, 19 and 36 are allowed and come out as
// the unknown text.
const cmd_name k_cmd_names[] = {
    {0, "NONE"},
    {1, "EP START"},
    {2, "EP EXIT"},
    {3, "CRASH RECV"},
    {4, "ERROR EP ADD"},
    {5, "EP RECV"},
    {6, "EP OPEN"},
    {7, "SYS HALT"},
    {8, "SUSPEND EP WORKER THREAD"},
    {9, "RESUME EP WORKER THREAD"},
    {10, "START NOTIFY"},
    {11, "EP REAL OPEN"},
    {12, "CMD CLEAR"},
    {13, "EP START2"},
    {14, "CONFIG VIP"},
    {15, "EXTEND_NODE"},
    {16, "DCR_LOAD"},
    {17, "ADJUST MASTER EP"},
    {20, "EP_CRASH"},
    {21, "EP_CRASH_STEP2"},
    {33, "LINK_CHECK"},
    {34, "MOD_DCRV"},
    {35, "AUTO_RECOVER"},
    {37, "CRASH_ROLLBACK"},
    {38, "CRASH_WAKEUP"},
    {39, "ONE_NODE_AUTO_RESTART"},
    {40, "TRANSFER_MODE"},
    {41, "RELOCATE_NODE"},
    {42, "SET MASTER CSS"},
};
}  // namespace

// The longest name has 24 characters, so buf needs at least 25 bytes; a longer name added to the
// table raises that.
char *vtd_cmd_str_get(sdint4 cmd, char *buf) {
  const char *name = "UNKNOW CMD";
  for (const auto &c : k_cmd_names)
    if (c.code == cmd) name = c.name;
  strcpy(buf, name);
  return buf;
}

const char *vtd_type_str_get(sdint4 type) {
  switch (type) {
    case VTD_GRP_TYPE_CSS:
      return "CSS";
    case VTD_GRP_TYPE_ASM:
      return "ASM";
    case VTD_GRP_TYPE_DB:
      return "DB";
    default:
      return "UNKNOWN";
  }
}
