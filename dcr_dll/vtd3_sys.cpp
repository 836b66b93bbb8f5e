/*
 * Finds, checks and keeps the process-wide record of a mirrored voting-disk set. vtd3_sys_open
 * scans the given directories, where vtd3_sys_load_disk weighs each candidate by generation and
 * counter and fills g_vtd_sys.copy; it then verifies the open handles together, derives the
 * voting-area offset and starts the I/O threads. Once the set is open, g_vtd_sys.mutex guards the
 * copy array, its count and the counter against concurrent adds, removals and queries. Live copies
 * fill positions 0 to n_copy - 1, and a copy's position may differ from its disk index. Closing
 * stops the threads before the handles and queue locks go away.
 */
#include "dcr_dll/vtd3_sys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_vote.h"
#include "dcr_dll/vtd_disk.h"
#include "err/elog.h"
#include "os/os_checksum.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "pub/utl_path.h"

vtd3_sys g_vtd_sys;

namespace {

// Filled by vtd3_sys_open and joined by vtd3_sys_close; entry j runs vtd3_pll_io_thread with j as
// its argument.
os_thread_t g_io_threads[VTD3_N_THREAD];

// The set mutex and the drain event outlive every open: callers of the
// queries may race an open or a close, and a mutex created per open would
// be freed under them.

struct alignas(VTD3_SECTOR) sector {
  udbyte b[VTD3_SECTOR];
};

bool read_at(sdint4 h, udint8 off, void *buf, udint4 len) {
  return os_file_read_by_offset(h, (sdint8)off, buf, len) != 0;
}

void close_handle(sdint4 h) {
  if (h != OS_INVALID_HANDLE) os_file_close(h);
}

// Cuts a path longer than 256 bytes without reporting it, so vtd3_sys_mod_disk checks the length
// beforehand. strncpy leaves no terminator on a full copy, hence the explicit last byte.
void copy_path(char *dst, const char *src) {
  std::strncpy(dst, src, VTD3_PATH_MAX);
  dst[VTD3_PATH_MAX] = '\0';
}

// Deinit has to come first: init only overwrites the handle fields, so a handle still open would
// be lost.
void reset_all_copies() {
  for (auto &c : g_vtd_sys.copy) {
    vtd3_io_obj_deinit(&c);
    vtd3_io_obj_init(&c);
  }
}

void ensure_sync() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together; later calls find it done.
  static const bool made = [] {
    os_mutex2_create(&g_vtd_sys.mutex);
    os_event2_create(&g_vtd_sys.drain);
    return true;
  }();
  (void)made;
}

// Drops positions without a path, keeping the order of the others.
void compact_copies() {
  // Runs after gathering, while a copy's position still equals its disk index. With paths at 0, 2
  // and 3, positions 2 and 3 move to 1 and 2; the index field moves along, so the disk index is
  // kept.
  int to = 0;
  for (int from = 0; from < VTD3_MAX_COPY; from++) {
    if (g_vtd_sys.copy[from].path[0] == '\0') continue;
    if (to != from) {
      vtd3_io_obj_copy(&g_vtd_sys.copy[from], &g_vtd_sys.copy[to]);
      // Initialised without a deinit on purpose: the handle now belongs to the target position and
      // must stay open.
      vtd3_io_obj_init(&g_vtd_sys.copy[from]);
    }
    to++;
  }
}

}  // namespace

// Closes nothing. An object that may hold open handles needs vtd3_io_obj_deinit before this.
void vtd3_io_obj_init(vtd3_io_obj *obj) {
  vtd3_io_obj_info_set(obj, 0, VTD3_NO_INDEX, OS_INVALID_HANDLE, OS_INVALID_HANDLE,
                       VTD3_STATE_UNUSED, "", -1);
}

// Keeps path, index and state. Both handles end up invalid, so a second call has nothing to close.
void vtd3_io_obj_deinit(vtd3_io_obj *obj) {
  close_handle(obj->handle);
  close_handle(obj->hdl_wait);
  obj->handle = OS_INVALID_HANDLE;
  obj->hdl_wait = OS_INVALID_HANDLE;
}

// Overwrites the old handles without closing them. A null path is stored as an empty one, which
// compact_copies and the path count in vtd3_sys_load_disks take for an unused position.
void vtd3_io_obj_info_set(vtd3_io_obj *obj, udint2 n_io, udint2 index, sdint4 handle,
                          sdint4 hdl_wait, udbyte state, const char *path, sdint8 offset) {
  obj->n_io = n_io;
  obj->index = index;
  obj->handle = handle;
  obj->hdl_wait = hdl_wait;
  obj->state = state;
  copy_path(obj->path, path ? path : "");
  obj->offset = offset;
}

// A plain structure copy, after which both objects name the same handles; one of them has to give
// them up, as compact_copies does.
void vtd3_io_obj_copy(const vtd3_io_obj *src, vtd3_io_obj *dst) { *dst = *src; }

// buf must hold n + 4 bytes, because the stored sum follows the summed ones. With
// VTD3_SEC_CHECK_LEN it sits in bytes 508 to 511, the end of the sector.
sdint4 vtdsk3_check_chksum(const void *buf, udint4 n) {
  udint4 sum = os_file_gen_checksum(buf, n, 4);
  return sum == kx_le_get_u32((const udbyte *)buf + n) ? 1 : 0;
}

// Sums the 30 bytes in front of the check field and adds 0x1111 modulo 65536. A low half of 0xF000
// gives 0x10111, which is cut to 0x0111.
udint2 vtdsk3_xdesc_check_value(const void *desc) {
  udint4 sum = os_file_gen_checksum(desc, VTD3_XDESC_OFF_CHECK, 4);
  return (udint2)((sum & 0xFFFFu) + VTD3_XDESC_CHECK_ADD);
}

// Splits x into the start of its run of per_au AUs and its place in that run. With a 1 MiB AU
// per_au is 32768, so x 32785 is place 17 of the run at 32768: its descriptor lies 544 bytes into
// AU 32768, which is byte 32 of that AU's second sector. au must be at least 32, or per_au would
// be 0.
sdint4 vtdsk3_read_xdesc_on_disk(sdint4 handle, udint4 x, void *buf, udbyte **desc, udint4 au) {
  udint4 per_au = au / VTD3_XDESC_LEN;
  udint8 at = (udint8)(x - x % per_au) * au + (udint8)(x % per_au) * VTD3_XDESC_LEN;
  // The read covers one whole sector; since 32 divides 512, a descriptor cannot cross a sector
  // end.
  udint8 sec = at - at % VTD3_SECTOR;
  if (!read_at(handle, sec, buf, VTD3_SECTOR)) return VTD3_EC_READ;
  udbyte *d = (udbyte *)buf + (at - sec);
  *desc = d;
  udint2 expect = vtdsk3_xdesc_check_value(d);
  udint2 stored = kx_le_get_u16(d + VTD3_XDESC_OFF_CHECK);
  if (expect != stored) {
    elog_report_ex(ELOG_ERROR,
                   "vtdsk3_read_xdesc_on_disk checksum fail calc chksum:%d read chksum:%d.\n",
                   (int)expect, (int)stored);
    return VTD3_EC_CHECKSUM;
  }
  return 0;
}

// Checks n open copies as one set, then looks for the voting area. A single copy that fails its
// checks fails the call, as does one whose AU size or counter differs from the first copy's.
// offsets needs n entries; indexes, counter, version and au may be null, and the last three are
// written on success only.
sdint4 vtdsk3_dcrv_check_and_get(sdint4 n, const sdint4 *handles, udint8 *offsets, udint2 *indexes,
                                 udint4 *counter, udint4 *version, udint4 *au) {
  sector hdr, aud;
  bool seen[VTD3_MAX_COPY] = {};
  udint4 au_bytes = 0;
  udint2 au_mib = 0;
  udint4 set_counter = 0;
  if (n < 1) return VTD3_EC_DISK_NUM;
  for (sdint4 i = 0; i < n; i++) {
    if (!read_at(handles[i], 0, hdr.b, VTD3_SECTOR)) return VTD3_EC_READ;
    if (!vtdsk3_check_chksum(hdr.b, VTD3_HDR_CHECK_LEN) ||
        kx_le_get_u32(hdr.b + VTD3_HDR_OFF_VER) != VTD3_DISK_VER ||
        kx_le_get_u32(hdr.b + VTD3_HDR_OFF_MAGIC) != VTD3_MAGIC)
      return VTD3_EC_CHECKSUM;
    udint2 index = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_INDEX);
    udint2 gid = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_GID);
    if (index == VTD3_NO_INDEX && gid == VTD3_GROUP_ID) return VTD3_EC_TOO_MANY;
    if (index >= VTD3_MAX_COPY || gid != VTD3_GROUP_ID) return VTD3_EC_DISK_INVALID;
    // Two copies with one disk index cannot both belong to the set; passing the same disk twice
    // ends here too.
    if (seen[index]) return VTD3_EC_TOO_MANY;
    seen[index] = true;
    udint2 mib = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_AU);
    if (i == 0) {
      au_mib = mib;
      au_bytes = (udint4)mib * VTD3_MIB;
    }
    if (mib != au_mib || mib == 0 || kx_le_get_u16(hdr.b + VTD3_HDR_OFF_ONE) != 1)
      return VTD3_EC_DISK_INVALID;
    // The descriptor opens AU 1, so its offset equals the AU size. The check for a zero mib has to
    // precede this, as offset 0 would read the header again.
    if (!read_at(handles[i], au_bytes, aud.b, VTD3_SECTOR)) return VTD3_EC_READ;
    if (!vtdsk3_check_chksum(aud.b, VTD3_SEC_CHECK_LEN)) return VTD3_EC_CHECKSUM;
    if (kx_le_get_u16(aud.b + VTD3_AUD_OFF_TWO) != 2 ||
        kx_le_get_u16(aud.b + VTD3_AUD_OFF_GID) != VTD3_GROUP_ID ||
        kx_le_get_u32(aud.b + VTD3_AUD_OFF_GEN) != kx_le_get_u32(hdr.b + VTD3_HDR_OFF_GEN) ||
        kx_le_get_u16(aud.b + VTD3_AUD_OFF_AU) != mib)
      return VTD3_EC_DISK_INVALID;
    udint4 c = kx_le_get_u32(aud.b + VTD3_AUD_OFF_COUNTER);
    if (i == 0) set_counter = c;
    if (c != set_counter) return VTD3_EC_DISK_INVALID;
    if (indexes) indexes[i] = index;
  }
  if (kx_le_get_u16(aud.b + VTD3_AUD_OFF_SMALL) > 4) return VTD3_EC_DISK_INVALID;
  udint8 dir = (udint8)kx_le_get_u32(aud.b + VTD3_AUD_OFF_DIR_AU) * au_bytes;
  // Entries 13 to 17 are tried in turn, the first at dir + 6144. A damaged or mismatching entry is
  // passed over, but a failed read or a bad AU descriptor ends the search, and running out of
  // entries gives VTD3_EC_CHECKSUM.
  for (udint2 k = VTD3_VOTE_ENTRY_FIRST; k <= VTD3_VOTE_ENTRY_LAST; k++) {
    sector ent, xs;
    if (!read_at(handles[0], dir + (udint8)(k - 1) * VTD3_SECTOR, ent.b, VTD3_SECTOR))
      return VTD3_EC_READ;
    if (!vtdsk3_check_chksum(ent.b, VTD3_SEC_CHECK_LEN) ||
        kx_le_get_u16(ent.b + VTD3_DIR_OFF_K) != k || kx_le_get_u16(ent.b + VTD3_DIR_OFF_SMALL) > 4)
      continue;
    udint4 x = kx_le_get_u32(ent.b + VTD3_DIR_OFF_X);
    udbyte *d = nullptr;
    sdint4 rc = vtdsk3_read_xdesc_on_disk(handles[0], x, xs.b, &d, au_bytes);
    if (rc < 0) return rc;
    udint2 owner = kx_le_get_u16(d + VTD3_XDESC_OFF_OWNER);
    // The AU has to confirm what the entry claims: its owner must lie in 13 to 17 and its three
    // flag bytes must be zero.
    if (owner < VTD3_VOTE_ENTRY_FIRST || owner > VTD3_VOTE_ENTRY_LAST) continue;
    if (d[VTD3_XDESC_OFF_FLAGS] || d[VTD3_XDESC_OFF_FLAGS + 1] || d[VTD3_XDESC_OFF_FLAGS + 2])
      continue;
    // x counts AUs: x 40 with a 1 MiB AU gives byte 41943040. The search used the first copy
    // alone, and its result is given to all n.
    for (sdint4 i = 0; i < n; i++) offsets[i] = (udint8)x * au_bytes;
    if (counter) *counter = set_counter;
    if (version) *version = VTD3_DISK_VER;
    if (au) *au = au_bytes;
    return 0;
  }
  return VTD3_EC_CHECKSUM;
}

// Returns 0 when the candidate joined g_vtd_sys, VTD3_SKIP when it is ignored, and a negative code
// on error. generation and counter carry the best pair found so far from one candidate to the
// next. On success the record owns the handle; the other exits after the open close it through
// fail.
sdint4 vtd3_sys_load_disk(const char *path, udint4 *generation, udint4 *counter) {
  sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (h == OS_INVALID_HANDLE) return VTD3_EC_OPEN_FAIL;
  sector hdr, aud;
  static_assert(VTD3_MAX_COPY * VTD3_PATH_SLOT % VTD3_SECTOR == 0);
  struct alignas(VTD3_SECTOR) {
    char b[VTD3_MAX_COPY][VTD3_PATH_SLOT];
  } table;
  auto fail = [h](sdint4 rc) {
    os_file_close(h);
    return rc;
  };
  if (!read_at(h, 0, hdr.b, VTD3_SECTOR)) return fail(VTD3_EC_READ);
  if (!vtdsk3_check_chksum(hdr.b, VTD3_HDR_CHECK_LEN)) return fail(VTD3_EC_CHECKSUM);
  if (kx_le_get_u32(hdr.b + VTD3_HDR_OFF_MAGIC) != VTD3_MAGIC ||
      kx_le_get_u32(hdr.b + VTD3_HDR_OFF_VER) != VTD3_DISK_VER)
    return fail(VTD3_EC_VERSION);
  if (kx_le_get_u16(hdr.b + VTD3_HDR_OFF_GID) != VTD3_GROUP_ID) return fail(VTD3_SKIP);
  udint2 index = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_INDEX);
  udint4 gen = kx_le_get_u32(hdr.b + VTD3_HDR_OFF_GEN);
  // Narrower than vtdsk3_dcrv_check_and_get: the AU must be 1 MiB here, so the descriptor can be
  // read at the fixed offset VTD3_MIB.
  if (kx_le_get_u16(hdr.b + VTD3_HDR_OFF_AU) != 1 || index >= VTD3_MAX_COPY)
    return fail(VTD3_EC_DISK_INVALID);
  // With older generations refused here, gen is equal to or above the best one in the comparisons
  // below.
  if (gen < *generation) return fail(VTD3_EC_GRP_EXISTS);
  if (!read_at(h, VTD3_MIB, aud.b, VTD3_SECTOR)) return fail(VTD3_EC_READ);
  if (!vtdsk3_check_chksum(aud.b, VTD3_SEC_CHECK_LEN)) return fail(VTD3_EC_CHECKSUM);
  if (kx_le_get_u16(aud.b + VTD3_AUD_OFF_TWO) != 2 ||
      kx_le_get_u16(aud.b + VTD3_AUD_OFF_GID) != VTD3_GROUP_ID ||
      kx_le_get_u32(aud.b + VTD3_AUD_OFF_GEN) != gen || kx_le_get_u16(aud.b + VTD3_AUD_OFF_AU) != 1)
    return fail(VTD3_EC_DISK_INVALID);
  if (!read_at(h, VTD3_PATH_TABLE_OFF, &table, sizeof table)) return fail(VTD3_EC_READ);
  // A slot read from disk may lack a terminator, which strcmp and copy_path rely on.
  for (auto &slot : table.b) slot[VTD3_PATH_SLOT - 1] = '\0';
  // The disk must list itself under exactly the path it was found by, so a renamed disk or a
  // differently spelled directory is refused.
  if (std::strcmp(table.b[index], path) != 0) return fail(VTD3_EC_PATH_DISACCORD);
  udint4 c = kx_le_get_u32(aud.b + VTD3_AUD_OFF_COUNTER);
  udint2 n = kx_le_get_u16(aud.b + VTD3_AUD_OFF_N_COPY);
  vtd3_io_obj *obj = &g_vtd_sys.copy[index];
  // A newer generation, or the same one with a higher counter, replaces what was gathered so far.
  // With 3/7 held, 3/8 and 4/1 both replace it, 3/6 is skipped and another 3/7 joins.
  if (gen > *generation || c > *counter) {
    *generation = gen;
    *counter = c;
    // Each position takes its path from the table but no handle yet; later candidates of the same
    // set supply their own. This is how a listed disk that is never found stays visible as a path
    // without a handle.
    for (int k = 0; k < VTD3_MAX_COPY; k++) {
      vtd3_io_obj_deinit(&g_vtd_sys.copy[k]);
      vtd3_io_obj_init(&g_vtd_sys.copy[k]);
      copy_path(g_vtd_sys.copy[k].path, table.b[k]);
      g_vtd_sys.copy[k].index = (udint2)k;
    }
    g_vtd_sys.n_copy = n;
    vtd3_io_obj_info_set(obj, 0, index, h, OS_INVALID_HANDLE, VTD3_STATE_OK, path, -1);
    elog_st_report(107, 5, path, (int)index, gen, c, (int)n);
    return 0;
  }
  if (c < *counter) {
    elog_st_report(109, 1, path);
    return fail(VTD3_SKIP);
  }
  if (std::strcmp(obj->path, path) != 0) return fail(VTD3_EC_PATH_DISACCORD);
  // A different copy count, or a second disk for a position already open, contradicts the set as a
  // whole. What was gathered is closed, and offer ends the search on this code.
  if (n != g_vtd_sys.n_copy || obj->handle != OS_INVALID_HANDLE) {
    reset_all_copies();
    return fail(VTD3_EC_GRP_INVALID);
  }
  vtd3_io_obj_info_set(obj, 0, index, h, OS_INVALID_HANDLE, VTD3_STATE_OK, path, -1);
  elog_st_report(108, 2, path, (int)index);
  return 0;
}

namespace {

// Offers one candidate; false when the gathering must end with -11090.
bool offer(const char *dir, const char *name, udint4 *gen, udint4 *counter) {
  char cand[VTD3_PATH_MAX + 2];
  int len = std::snprintf(cand, sizeof cand, "%s/%s", dir, name);
  // snprintf returns the full length even when it cuts the text, so an overlong path shows as len
  // above 256 and is passed over.
  if (len < 0 || len > VTD3_PATH_MAX) return true;
  sdint4 rc = vtd3_sys_load_disk(cand, gen, counter);
  if (rc == VTD3_EC_GRP_INVALID) return false;
  // Other errors concern this candidate alone, so they are logged and the scan goes on; VTD3_SKIP
  // is positive and passes silently.
  if (rc < 0) elog_st_report(110, 2, (int)rc, cand);
  return true;
}

// Offers the candidates of one directory; 0, -503 or -11090.
sdint4 scan_dir(const char *dir, udint4 *gen, udint4 *counter) {
  // Chosen by the first four characters of the path: there the raw devices are the candidates,
  // elsewhere the files found with ".asm".
  if (std::strncmp(dir, "/dev", 4) == 0) {
    sdint4 room = 24;
    for (;;) {
      char *names = (char *)std::calloc((size_t)room, OS_DIR_NAME_SIZE);
      if (!names) return VTD3_EC_OOM;
      sdint4 count = 0;
      sdint4 all = os_dir_get_raw_dev(dir, names, room, &count);
      // The array was too small, and count becomes the new size. If 30 is reported for the first
      // 24 places, the next round allocates 30.
      if (!all && count > room) {
        std::free(names);
        room = count;
        continue;
      }
      sdint4 rc = 0;
      for (sdint4 i = 0; i < count && i < room && rc == 0; i++)
        if (!offer(dir, names + (size_t)i * OS_DIR_NAME_SIZE, gen, counter))
          rc = VTD3_EC_GRP_INVALID;
      std::free(names);
      return rc;
    }
  }
  char name[OS_DIR_NAME_SIZE];
  os_dir_walk *w = os_dir_get_first_file(dir, ".asm", name);
  if (!w) return 0;
  sdint4 rc = 0;
  do {
    if (!offer(dir, name, gen, counter)) rc = VTD3_EC_GRP_INVALID;
  } while (rc == 0 && os_dir_get_next_file(w, dir, ".asm", name));
  os_dir_close(w);
  return rc;
}

}  // namespace

// Checks the whole directory list before scanning the first one, so a bad entry is refused before
// a disk is opened. Success needs a path for each copy the set claims and open handles for more
// than half of them.
sdint4 vtd3_sys_load_disks(const char *paths) {
  char items[VTD3_MAX_PATHS][KX_PATH_SIZE];
  sdint4 count = 0;
  sdint4 rc = utl_path_arg_decode(paths, ',', VTD3_MAX_PATHS, 1, &count, &items[0][0]);
  if (rc < 0) return rc;
  if (count <= 0) return VTD3_EC_READ;
  for (sdint4 i = 0; i < count; i++) {
    size_t len = std::strlen(items[i]);
    if (len == 0 || len > VTD3_PATH_MAX || items[i][0] == '+' || !os_path_is_dir(items[i]))
      return VTD3_EC_DIR_INVALID;
  }
  udint4 gen = 0, counter = 0;
  for (sdint4 i = 0; i < count; i++) {
    size_t len = std::strlen(items[i]);
    // Candidates are named dir/name and compared with the path table, so a trailing slash would
    // produce a double one and miss the entry. A lone "/" is kept.
    if (len > 1 && items[i][len - 1] == '/') items[i][len - 1] = '\0';
    rc = scan_dir(items[i], &gen, &counter);
    if (rc < 0) return rc;
  }
  if (gen == 0) return VTD3_EC_READ;
  g_vtd_sys.counter = counter;
  compact_copies();
  int with_path = 0, with_handle = 0;
  for (auto &c : g_vtd_sys.copy) {
    if (c.path[0]) with_path++;
    if (c.handle != OS_INVALID_HANDLE) with_handle++;
  }
  // The majority is strict: 3 of 5, 3 of 4, 2 of 3. The path count must equal n_copy because later
  // loops walk positions 0 to n_copy - 1 after compact_copies has closed the gaps.
  if (with_path != g_vtd_sys.n_copy || with_handle * 2 <= g_vtd_sys.n_copy) {
    reset_all_copies();
    return VTD3_EC_DISK_NUM;
  }
  return 0;
}

// Adding opens and checks the disk before it takes the mutex to append; removing first hides the
// copy and closes it afterwards. Both counts stay 0 on an error, and the change is made to the
// record in memory, with no disk write here.
sdint4 vtd3_sys_mod_disk(sdint4 mode, const char *path, udint2 *old_count, udint2 *new_count) {
  *old_count = 0;
  *new_count = 0;
  ensure_sync();
  if (mode == 0) {
    if (std::strlen(path) > VTD3_PATH_MAX) return VTD3_EC_TRUNC;
    if (vtd3_dcrv_is_exist(path)) {
      elog_report_ex(ELOG_WARNING, "vtd3_sys_mod_disk disk[%s] already exist.\n", path);
      return VTD3_EC_TOO_MANY;
    }
    sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
    if (h == OS_INVALID_HANDLE) return VTD3_EC_OPEN_FAIL;
    udint8 off = 0;
    udint2 index = 0;
    udint4 counter = 0, version = 0;
    sdint4 rc = vtdsk3_dcrv_check_and_get(1, &h, &off, &index, &counter, &version, nullptr);
    if (rc == 0 && version != g_vtd_sys.version) rc = VTD3_EC_VERSION;
    if (rc < 0) {
      os_file_close(h);
      return rc;
    }
    os_mutex2_enter(&g_vtd_sys.mutex);
    // A disk whose counter lies behind the set's carries an older state and is refused; an equal
    // or higher counter is taken over below.
    if (g_vtd_sys.n_copy >= VTD3_MAX_COPY || counter < g_vtd_sys.counter) {
      os_mutex2_exit(&g_vtd_sys.mutex);
      os_file_close(h);
      return VTD3_EC_TOO_MANY;
    }
    *old_count = g_vtd_sys.n_copy;
    vtd3_io_obj_info_set(&g_vtd_sys.copy[g_vtd_sys.n_copy], 0, index, h, OS_INVALID_HANDLE,
                         VTD3_STATE_OK, path, (sdint8)off);
    g_vtd_sys.counter = counter;
    g_vtd_sys.n_copy++;
    *new_count = g_vtd_sys.n_copy;
    os_mutex2_exit(&g_vtd_sys.mutex);
    return 0;
  }
  os_mutex2_enter(&g_vtd_sys.mutex);
  int pos = -1;
  for (int i = 0; i < g_vtd_sys.n_copy; i++)
    if (std::strcmp(g_vtd_sys.copy[i].path, path) == 0) pos = i;
  if (pos < 0) {
    os_mutex2_exit(&g_vtd_sys.mutex);
    return VTD3_EC_NOT_EXIST;
  }
  int last = g_vtd_sys.n_copy - 1;
  // Swapping with the last position keeps the live ones dense. Removing position 1 of 4 moves the
  // copy at 3 to 1 and the removed one to 3, which an n_copy of 3 no longer covers.
  if (pos != last) {
    vtd3_io_obj t = g_vtd_sys.copy[pos];
    g_vtd_sys.copy[pos] = g_vtd_sys.copy[last];
    g_vtd_sys.copy[last] = t;
  }
  vtd3_io_obj *gone = &g_vtd_sys.copy[last];
  bool busy = gone->n_io > 0;
  // Reset while the mutex is still held, so a signal that comes after the release is not wiped
  // out. The wait itself comes after the release and does not block other users of the mutex.
  if (busy) os_event2_reset(&g_vtd_sys.drain);
  *old_count = g_vtd_sys.n_copy;
  g_vtd_sys.counter++;
  g_vtd_sys.n_copy--;
  *new_count = g_vtd_sys.n_copy;
  os_mutex2_exit(&g_vtd_sys.mutex);
  if (busy) os_event2_wait(&g_vtd_sys.drain);
  os_mutex2_enter(&g_vtd_sys.mutex);
  vtd3_io_obj_deinit(gone);
  vtd3_io_obj_init(gone);
  os_mutex2_exit(&g_vtd_sys.mutex);
  return 0;
}

// Closes no handle: it marks the copy with this disk index as failed if its handle is open. An
// index that matches nothing also returns 0.
sdint4 vtd3_sys_close_handle(udint2 index) {
  ensure_sync();
  os_mutex2_enter(&g_vtd_sys.mutex);
  for (auto &c : g_vtd_sys.copy) {
    if (c.index != index || c.handle == OS_INVALID_HANDLE) continue;
    elog_report_ex(ELOG_WARNING,
                   "vtd3_sys_close_handle set dcrv[%d]'s state to error, disk path: %s", (int)index,
                   c.path);
    c.state = VTD3_STATE_FAILED;
    aq_fprintf_inner(stdout, "+++vtd3_sys_close_handle:%d\n", (int)c.handle);
  }
  os_mutex2_exit(&g_vtd_sys.mutex);
  return 0;
}

sdint4 vtd3_dcrv_is_exist(const char *path) {
  ensure_sync();
  sdint4 found = 0;
  os_mutex2_enter(&g_vtd_sys.mutex);
  for (int i = 0; i < g_vtd_sys.n_copy && !found; i++)
    found = std::strcmp(g_vtd_sys.copy[i].path, path) == 0;
  os_mutex2_exit(&g_vtd_sys.mutex);
  return found;
}

// states needs VTD3_MAX_COPY entries and is ordered by disk index. Pass index -1 to fill it
// completely; with a real index the loop stops at that copy and entries not yet reached stay
// UNUSED.
udbyte vtd3_get_dcrv_stat(udbyte *states, sdint4 index) {
  ensure_sync();
  if (states) std::memset(states, VTD3_STATE_UNUSED, VTD3_MAX_COPY);
  if (!g_vtd_sys.inited) return VTD3_STATE_UNUSED;
  udbyte result = VTD3_STATE_UNUSED;
  os_mutex2_enter(&g_vtd_sys.mutex);
  for (int i = 0; i < g_vtd_sys.n_copy; i++) {
    const vtd3_io_obj &c = g_vtd_sys.copy[i];
    if (states && c.index < VTD3_MAX_COPY) states[c.index] = c.state;
    if (index != -1 && c.index == (udint2)index) {
      result = c.state;
      break;
    }
  }
  os_mutex2_exit(&g_vtd_sys.mutex);
  return result;
}

// Paths come in position order, not by disk index. The caller provides room for n_copy entries,
// VTD3_MAX_COPY at most.
udint2 vtd3_get_dcrv_path(char (*paths)[VTD3_PATH_MAX + 1]) {
  ensure_sync();
  os_mutex2_enter(&g_vtd_sys.mutex);
  udint2 n = g_vtd_sys.n_copy;
  for (int i = 0; i < n; i++) copy_path(paths[i], g_vtd_sys.copy[i].path);
  os_mutex2_exit(&g_vtd_sys.mutex);
  return n;
}

sdint4 vtd3_sys_inited(void) { return g_vtd_sys.inited; }
vtd3_sys *vtd3_sys_get(void) { return &g_vtd_sys; }
udint4 vtd3_sys_get_au_size(void) { return g_vtd_sys.au; }
udint4 vtd3_sys_get_version(void) { return g_vtd_sys.version; }

const char *vtd3_dcrv_status_to_str(sdint4 state) {
  switch (state) {
    case VTD3_STATE_OK:
      return "OK";
    case VTD3_STATE_UNUSED:
      return "UNUSED";
    case VTD3_STATE_FAILED:
      return "FAILED";
    default:
      return "UNKNOWN";
  }
}

const char *vtd3_mdcrv_type_str_get(sdint4 mode) {
  if (mode == 0) return "ADD_DCRV";
  if (mode == 1) return "DEL_DCRV";
  return "UNKNOWN";
}

// The steps depend on their order: reset, gather, joint check, offset, locks, threads, inited,
// then the timestamp writes. An error before the threads start leaves inited at 0. An error in the
// timestamp step returns with inited set and the threads running, so vtd3_sys_close is still
// needed.
sdint4 vtd3_sys_open(const char *paths, sdint4 check, udint2 grp, udint2 ep, udint4 timeout_s,
                     sdint4 no_halt) {
  ensure_sync();
  if (!os_path_is_dir(paths) && !std::strchr(paths, ',')) {
    // vtd3_sys_close recognises this kind of open by version 4100 together with inited 0.
    g_vtd_sys.version = VTD_DISK_VER_4100;
    return vtd_sys_open(paths, check);
  }
  if (g_vtd_sys.inited) {
    aq_fprintf_inner(stderr, "VTD sys has been opened!\n");
    return VTD3_EC_OPENED;
  }
  vtd3_sys_reset();
  g_vtd_sys.seq = 0;
  std::memset(g_vtd_sys.io_tick, 0, sizeof g_vtd_sys.io_tick);
  g_vtd_sys.pool = vtd3_task_list{};
  for (auto &q : g_vtd_sys.queue) q = vtd3_task_list{};
  g_vtd_sys.n_thread = 0;
  sdint4 rc = vtd3_sys_load_disks(paths);
  if (rc < 0) return rc;
  sdint4 hs[VTD3_MAX_COPY];
  udint8 offs[VTD3_MAX_COPY] = {};
  sdint4 n = 0;
  for (int i = 0; i < g_vtd_sys.n_copy; i++) {
    vtd3_io_obj &c = g_vtd_sys.copy[i];
    // A listed disk that was not found does not stop the open, as the majority test has passed; it
    // keeps its position in the failed state.
    if (c.handle == OS_INVALID_HANDLE) {
      elog_report_ex(ELOG_WARNING, "vtd3_sys_open set dcrv[%d]'s state to error, disk path: %s",
                     (int)c.index, c.path);
      c.state = VTD3_STATE_FAILED;
    } else {
      hs[n++] = c.handle;
    }
  }
  rc = vtdsk3_dcrv_check_and_get(n, hs, offs, nullptr, nullptr, &g_vtd_sys.version, &g_vtd_sys.au);
  if (rc < 0) {
    aq_fprintf_inner(stderr, "VTD sys check failed!\n");
    for (int i = 0; i < g_vtd_sys.n_copy; i++) vtd3_io_obj_deinit(&g_vtd_sys.copy[i]);
    return rc;
  }
  // Copies without a handle get the offset as well, since it is the same across the set.
  for (int i = 0; i < g_vtd_sys.n_copy; i++) g_vtd_sys.copy[i].offset = (sdint8)offs[0];
  vtd3_io_pool_fill(VTD3_POOL_MAX);
  g_vtd_sys.n_group = 0xFFFF;
  g_vtd_sys.no_halt = no_halt;
  g_vtd_sys.own_grp = grp;
  g_vtd_sys.own_ep = ep;
  // A timeout of 0 selects 60 seconds; 5 becomes 5000 ms.
  g_vtd_sys.timeout_ms = timeout_s ? timeout_s * 1000 : 60000;
  os_mutex2_create(&g_vtd_sys.pool_mutex);
  os_mutex2_create(&g_vtd_sys.link_mutex);
  // Set to the full number before the threads exist; vtd3_sys_close later waits for it to fall to
  // 0.
  g_vtd_sys.n_thread = VTD3_N_THREAD;
  for (int j = 0; j < VTD3_N_THREAD; j++) {
    // The lock and semaphore of queue j must be ready before thread j is created, because the
    // thread may run at once.
    os_mutex2_create(&g_vtd_sys.queue_mutex[j]);
    os_semaphore_create2(&g_vtd_sys.queue_sem[j], 0);
    g_vtd_sys.queue[j] = vtd3_task_list{};
    g_io_threads[j] = os_thread_create(vtd3_pll_io_thread, (void *)(uintptr_t)j, OS_THREAD_JOINABLE,
                                       "vtd3_pll_io_thread");
  }
  std::memset(g_vtd_sys.ts_cnt, 0, sizeof g_vtd_sys.ts_cnt);
  g_vtd_sys.inited = 1;
  if (grp != 0xFFFF) {
    // Later writes of this process continue from the own timestamp plus
    // 10,000, past anything an earlier incarnation may have had in flight.
    udint8 ts = 0;
    rc = vtd3_blk_timestamp_read(grp, (udbyte)ep, &ts, 0);
    if (rc < 0) return rc;
    // For ts 500 seq becomes 499. With one step per flush it is 500 after the first, is raised to
    // 10499, and reaches 10500 with the second.
    g_vtd_sys.seq = ts - 1;
    rc = vtd3_blk_timestamp_flush(grp, (udbyte)ep, 0, -1, -1, nullptr, nullptr);
    if (rc < 0) return rc;
    g_vtd_sys.seq += 9999;
    rc = vtd3_blk_timestamp_flush(grp, (udbyte)ep, 0, -1, -1, nullptr, nullptr);
    if (rc < 0) return rc;
    elog_report_ex(ELOG_INFO, "VTD tick_count:%u timeout:%u.", kx_get_tick_count(),
                   g_vtd_sys.timeout_ms);
  }
  return check == 1 ? vtd3_hdr_check_checksum() : 0;
}

sdint4 vtd3_sys_close(void) {
  g_vtd_sys.n_group = 0xFFFF;
  if (g_vtd_sys.version == VTD_DISK_VER_4100 && !g_vtd_sys.inited) return vtd_sys_close();
  if (!g_vtd_sys.inited) return 0;
  // Cleared before the shutdown starts, so vtd3_get_dcrv_stat already answers UNUSED while the
  // threads are ending.
  g_vtd_sys.inited = 0;
  vtd3_pll_io_exit();
  // Gives the threads about 3 seconds, 30 waits of 100 ms, to leave on their own; the joins that
  // follow have no time limit.
  for (int k = 0; k < 30 && __atomic_load_n(&g_vtd_sys.n_thread, __ATOMIC_ACQUIRE) > 0; k++)
    os_thread_sleep(100);
  // Joined before anything is freed: a thread still running would use the
  // queues, the pool and the copies.
  for (auto &t : g_io_threads) os_thread_join(t);
  vtd3_io_pool_drain();
  os_mutex2_free(&g_vtd_sys.pool_mutex);
  os_mutex2_free(&g_vtd_sys.link_mutex);
  for (int j = 0; j < VTD3_N_THREAD; j++) {
    os_mutex2_free(&g_vtd_sys.queue_mutex[j]);
    os_semaphore_free(&g_vtd_sys.queue_sem[j]);
  }
  vtd3_sys_reset();
  return 0;
}

void vtd3_sys_reset(void) {
  ensure_sync();
  os_mutex2_enter(&g_vtd_sys.mutex);
  reset_all_copies();
  g_vtd_sys.n_copy = 0;
  g_vtd_sys.counter = 0;
  g_vtd_sys.inited = 0;
  g_vtd_sys.n_group = 0xFFFF;
  g_vtd_sys.au = 0;
  // Version 0 lies below VTD3_DISK_VER, so voting calls that branch on the version go to the vtd_
  // functions until the next open.
  g_vtd_sys.version = 0;
  std::memset(g_vtd_sys.ts_cnt, 0, sizeof g_vtd_sys.ts_cnt);
  os_mutex2_exit(&g_vtd_sys.mutex);
}
