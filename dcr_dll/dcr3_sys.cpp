/*
 * Brings the layer up and down, from a single version-1 disk file or from directories holding the
 * copies of a set, with its state in one global. For directories, dcr3_dll_load_disks scans for
 * candidates and dcr3_dll_load_disk keeps those of the newest set. dcr3_dcrv_check_and_get then
 * checks the opened copies against each other, locates the area and votes on its content, and
 * dcr3_sys_init reads the winning copy into memory. For a file the work passes to the version-1
 * layer, and just the disk version and the inited mark are kept here.
 */
#include "dcr_dll/dcr3_sys.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kx_le.h"
#include "comm/comm_zid.h"
#include "dcr_dll/dcr3_path.h"
#include "dcr_dll/dcr3_query.h"
#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "knl/rt_memobj.h"
#include "os/os_checksum.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

namespace {

// Sector buffer aligned to its own size, used for the single-sector reads of headers and
// descriptors.
struct alignas(512) sector {
  udbyte b[512];
};

bool read_at(sdint4 h, udint8 off, void *buf, udint4 len) {
  return os_file_read_by_offset(h, (sdint8)off, buf, len) != 0;
}

// Two 4,096-aligned area buffers of one allocation, freed with the object.
struct VoteBuffers {
  void *raw = nullptr;
  udbyte *a = nullptr;
  udbyte *b = nullptr;
  bool make() {
    // Aligning the start can cost 4095 bytes and rounding the first buffer's length up another
    // 4095; the three extra pages cover both.
    raw = os_malloc(2 * (size_t)DCR_AREA_LEN + 3 * 4096);
    if (raw == nullptr) return false;
    uintptr_t p = ((uintptr_t)raw + 4095) & ~(uintptr_t)4095;
    a = (udbyte *)p;
    b = a + ((DCR_AREA_LEN + 4095) & ~4095u);
    return true;
  }
  ~VoteBuffers() { os_free(raw); }
};

// The content vote: the first source whose area more than half of the
// copies hold byte for byte.
sdint4 vote(sdint4 n, const sdint4 *handles, const udint8 *offsets, const udint2 *ids,
            udint2 *src) {
  VoteBuffers buf;
  if (!buf.make()) return DCR3_EC_OOM;
  // Each source is compared with later copies alone. That is enough, because the first member of a
  // majority finds all the others after it. The last copy has nothing left to compare with, so
  // reaching it means the vote failed.
  for (sdint4 s = 0; s < n; s++) {
    if (!read_at(handles[s], offsets[s], buf.a, DCR_AREA_LEN)) continue;
    if (s == n - 1) return DCR3_EC_CHECKSUM;
    sdint4 count = 1;
    for (sdint4 j = s + 1; j < n; j++) {
      if (!read_at(handles[j], offsets[j], buf.b, DCR_AREA_LEN)) continue;
      if (memcmp(buf.a, buf.b, DCR_AREA_LEN) == 0) {
        // Unreadable copies still count in n. With n 3 the threshold n / 2 is 1, so two equal
        // copies win; with n 2 both must be equal.
        if (++count > n / 2) {
          if (src != nullptr) *src = (udint2)s;
          return 0;
        }
      } else {
        elog_report_ex(ELOG_WARNING, "dcr metadata check fail src_disk_id:%d dst_disk_id:%d",
                       (int)ids[s], (int)ids[j]);
      }
    }
  }
  return DCR3_EC_CHECKSUM;
}

// Marks each slot invalid after closing it, so the array can be filled again and a second call
// closes nothing twice.
void close_all(sdint4 *handles) {
  for (int k = 0; k < DCR3_MAX_DISK; k++)
    if (handles[k] != OS_INVALID_HANDLE) {
      os_file_close(handles[k]);
      handles[k] = OS_INVALID_HANDLE;
    }
}

// Cuts the text to fit and zeroes the rest of the slot, so the result is always terminated and no
// old bytes remain.
void set_path(char *dst, const char *src) {
  size_t len = strnlen(src, DCR3_PATH_LEN - 1);
  memcpy(dst, src, len);
  memset(dst + len, 0, DCR3_PATH_LEN - len);
}

// Collects the copies of the newest set seen so far across several directories. The handle and
// path arrays belong to the caller, who must close the handles if a scan fails.
struct Gather {
  udint4 gen = 0, counter = 0;
  sdint4 *handles;
  char (*paths)[DCR3_PATH_LEN];
  udint2 n_copy = 0;

  // false on a conflict.
  bool offer(const char *dir, const char *name) {
    char cand[DCR3_PATH_LEN + 1];
    int len = snprintf(cand, sizeof cand, "%s/%s", dir, name);
    // snprintf returns the length the full text would have, so this catches a cut path. Such a
    // name is passed over and the scan goes on.
    if (len < 0 || len > DCR3_PATH_LEN - 1) return true;
    return dcr3_dll_load_disk(cand, &gen, &counter, handles, paths, &n_copy) != 0;
  }

  sdint4 scan(const char *dir) {
    // Paths that start with "/dev" are listed as raw devices; other directories are walked for
    // ".asm" names.
    if (strncmp(dir, "/dev", 4) == 0) {
      sdint4 room = 24;
      for (;;) {
        char *names = (char *)calloc((size_t)room, OS_DIR_NAME_SIZE);
        if (names == nullptr) return DCR3_EC_OOM;
        sdint4 count = 0;
        sdint4 all = os_dir_get_raw_dev(dir, names, room, &count);
        // The first list has room for 24 names. If the listing is incomplete and reports, say, 40
        // devices, it is repeated with room for 40.
        if (!all && count > room) {
          free(names);
          room = count;
          continue;
        }
        sdint4 rc = 0;
        for (sdint4 i = 0; i < count && i < room && rc == 0; i++)
          if (!offer(dir, names + (size_t)i * OS_DIR_NAME_SIZE)) rc = DCR3_EC_DUPLICATE;
        free(names);
        return rc;
      }
    }
    char name[OS_DIR_NAME_SIZE];
    os_dir_walk *w = os_dir_get_first_file(dir, ".asm", name);
    if (w == nullptr) return 0;
    sdint4 rc = 0;
    do {
      if (!offer(dir, name)) rc = DCR3_EC_DUPLICATE;
    } while (rc == 0 && os_dir_get_next_file(w, dir, ".asm", name));
    os_dir_close(w);
    return rc;
  }
};

dcr3_sys_t &S3 = global_dcr3_sys;

// Zero could be a real handle, so after the wipe the handles are set to the invalid value and the
// disk ids to 0xFFFF. The mutex is wiped too, so it must be freed before this runs.
void state_clear() {
  memset(&S3, 0, sizeof S3);
  for (int k = 0; k < DCR3_MAX_DISK; k++) {
    S3.handles[k] = OS_INVALID_HANDLE;
    S3.disk_ids[k] = 0xFFFF;
  }
}

// Formats a start-up message into the caller's buffer and reports its length. It does nothing when
// the caller gave no buffer.
struct Msg {
  char *buf;
  udint4 *len_out;
  size_t room;
  void set(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (buf == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, room, fmt, ap);
    va_end(ap);
    if (len_out != nullptr) *len_out = (udint4)strlen(buf);
  }
};

bool is_dir(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

dcr3_sys_t global_dcr3_sys;

udint4 dcr3_get_old_disk_offset(udint4 version) {
  return version == DCR_DISK_VER_4100 ? DCR_DISK_OFFSET_4100 : 0;
}

// The stored checksum follows directly after the covered bytes, so buf must hold len + 4 bytes.
sdint4 dcr3_check_chksum(const void *buf, udint4 len) {
  return os_file_gen_checksum(buf, len, 4) == kx_le_get_u32((const udbyte *)buf + len) ? 1 : 0;
}

// Returns 1 for equal paths, the reverse of strcmp's sense; case matters here.
sdint4 dcr3_path_cmp(const char *a, const char *b) { return strcmp(a, b) == 0 ? 1 : 0; }

// On success desc points into buf, so it lives no longer than the caller's sector buffer. It is
// also set when the descriptor's checksum fails.
sdint4 dcr3_read_xdesc_on_disk(sdint4 handle, udint4 x, void *buf, udbyte **desc, udint4 au) {
  udint4 per_au = au / VTD3_XDESC_LEN;
  if (per_au == 0) return DCR3_EC_DISK_INVALID;
  // Descriptors sit at the start of the first AU of each run of per_au AUs. If per_au were 4,
  // descriptor 6 would be entry 2 of AU 4. The sum is done in 64 bits because AU number times AU
  // size can pass 32 bits.
  udint8 at = (udint8)(x - x % per_au) * au + (udint8)(x % per_au) * VTD3_XDESC_LEN;
  udint8 sec = at - at % VTD3_SECTOR;
  if (!read_at(handle, sec, buf, VTD3_SECTOR)) return DCR3_EC_READ;
  udbyte *d = (udbyte *)buf + (at - sec);
  *desc = d;
  udint2 expect = vtdsk3_xdesc_check_value(d);
  udint2 stored = kx_le_get_u16(d + VTD3_XDESC_OFF_CHECK);
  if (expect != stored) {
    elog_report_ex(ELOG_ERROR,
                   "dcr3_read_xdesc_on_disk checksum fail calc chksum:%d read chksum:%d.\n",
                   (int)expect, (int)stored);
    return DCR3_EC_CHECKSUM;
  }
  return 0;
}

// Recognises a version-1 header by version, checksum and group id, and yields the disk offset of
// its area. The outputs are set just on a match.
sdint4 dcr3_old_dcr_check_and_get(const void *sector, udint8 *offset, udint4 *version) {
  const udbyte *s = (const udbyte *)sector;
  udint4 v = kx_le_get_u32(s + DCR_DISK_OFF_VERSION);
  if (v != DCR_DISK_VER_4099 && v != DCR_DISK_VER_4100) return DCR3_EC_VERSION;
  if (!dcr3_check_chksum(s, DCR_DISK_OFF_CHECKSUM) ||
      kx_le_get_u16(s + DCR_DISK_OFF_GROUP_ID) != DCR_DISK_GROUP_ID_DCR)
    return DCR3_EC_CHECKSUM;
  *offset = DCR_AREA_DISK_OFFSET + dcr3_get_old_disk_offset(v);
  if (version != nullptr) *version = v;
  return DCR3_V1_RESULT;
}

// Checks n open copies as one set and gives the area's offset on each. A nonzero *version on entry
// overrides the header's version when looking for the version-1 layout; on success it receives the
// version found. A single version-1 disk is reported by DCR3_V1_RESULT instead of 0, with
// offsets[0] alone filled.
sdint4 dcr3_dcrv_check_and_get(sdint4 n, const sdint4 *handles, udint8 *offsets, udint2 *index,
                               udint4 *counter, udint4 *version, udint4 *au, sdint4 compare,
                               udint2 *src) {
  if (src != nullptr) *src = 0;
  if (n < 1 || n > VTD3_MAX_COPY) return DCR3_EC_DISK_INVALID;
  // An offset of all ones marks a copy whose area was not located, so a failed check leaves no
  // plausible offset behind.
  for (sdint4 i = 0; i < n; i++) offsets[i] = ~(udint8)0;
  sector hdr, hdr2, aud;
  bool seen[VTD3_MAX_COPY] = {};
  udint2 ids[VTD3_MAX_COPY] = {};
  udint4 au_bytes = 0;
  udint2 au_mib = 0;
  udint4 set_counter = 0;
  for (sdint4 i = 0; i < n; i++) {
    if (!read_at(handles[i], 0, hdr.b, VTD3_SECTOR)) return DCR3_EC_READ;
    udint4 ver =
        version != nullptr && *version != 0 ? *version : kx_le_get_u32(hdr.b + VTD3_HDR_OFF_VER);
    bool v4100 = ver == DCR_DISK_VER_4100;
    if (v4100 && !read_at(handles[i], DCR_DISK_OFFSET_4100, hdr2.b, VTD3_SECTOR))
      return DCR3_EC_READ;
    udint4 magic = kx_le_get_u32(hdr.b + VTD3_HDR_OFF_MAGIC);
    bool v1 = false;
    if (!dcr3_check_chksum(hdr.b, VTD3_HDR_CHECK_LEN)) {
      // A version-1 header keeps its checksum under another layout, so a mismatch here can still
      // be a valid old disk, but just when it stands alone. Old disks are not accepted as members
      // of a set.
      if (n > 1) return DCR3_EC_CHECKSUM;
      v1 = true;
    } else if (magic == DCR_DISK_MAGIC) {
      if (n != 1 || (ver != DCR_DISK_VER_4099 && ver != DCR_DISK_VER_4100)) return DCR3_EC_CHECKSUM;
      v1 = true;
    }
    if (v1) {
      udint8 off = 0;
      udint4 v = 0;
      sdint4 rc = dcr3_old_dcr_check_and_get(hdr.b, &off, &v);
      // The 4100 layout has a second header, which must pass as well; its offset and version
      // replace those of the first.
      if (rc == DCR3_V1_RESULT && v4100) rc = dcr3_old_dcr_check_and_get(hdr2.b, &off, &v);
      if (rc != DCR3_V1_RESULT) return rc;
      offsets[0] = off;
      if (version != nullptr) *version = v;
      return DCR3_V1_RESULT;
    }
    if (kx_le_get_u32(hdr.b + VTD3_HDR_OFF_VER) != DCR3_DISK_VER || magic != VTD3_MAGIC)
      return DCR3_EC_CHECKSUM;
    udint2 id = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_INDEX);
    udint2 gid = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_GID);
    if (id == VTD3_NO_INDEX && gid == VTD3_GROUP_ID) return DCR3_EC_DUPLICATE;
    if (id >= VTD3_MAX_COPY || gid != VTD3_GROUP_ID) return DCR3_EC_DISK_INVALID;
    // Two handles with the same index would let one copy be counted twice in the vote.
    if (seen[id]) return DCR3_EC_DUPLICATE;
    seen[id] = true;
    udint2 mib = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_AU);
    // The first copy sets the AU size that the others must match. Its bytes also give the place of
    // the AU descriptor, read after the size has been found nonzero.
    if (i == 0) {
      au_mib = mib;
      au_bytes = (udint4)mib * VTD3_MIB;
    }
    if (mib != au_mib || mib == 0 || kx_le_get_u16(hdr.b + VTD3_HDR_OFF_ONE) != 1)
      return DCR3_EC_DISK_INVALID;
    if (!read_at(handles[i], au_bytes, aud.b, VTD3_SECTOR)) return DCR3_EC_READ;
    if (!dcr3_check_chksum(aud.b, VTD3_SEC_CHECK_LEN)) return DCR3_EC_CHECKSUM;
    // The descriptor must agree with its own header on generation and AU size, which ties the two
    // sectors together.
    if (kx_le_get_u16(aud.b + VTD3_AUD_OFF_TWO) != 2 ||
        kx_le_get_u16(aud.b + VTD3_AUD_OFF_GID) != VTD3_GROUP_ID ||
        kx_le_get_u32(aud.b + VTD3_AUD_OFF_GEN) != kx_le_get_u32(hdr.b + VTD3_HDR_OFF_GEN) ||
        kx_le_get_u16(aud.b + VTD3_AUD_OFF_AU) != mib)
      return DCR3_EC_DISK_INVALID;
    udint4 c = kx_le_get_u32(aud.b + VTD3_AUD_OFF_COUNTER);
    // The set counter must be equal on all copies; a single copy left behind fails the whole
    // check.
    if (i == 0) set_counter = c;
    if (c != set_counter) return DCR3_EC_DISK_INVALID;
    ids[i] = id;
  }
  // aud still holds the last copy's descriptor. From here on the directory and the extent
  // descriptor are read from the first copy alone.
  if (kx_le_get_u16(aud.b + VTD3_AUD_OFF_SMALL) > 4) return DCR3_EC_DISK_INVALID;
  udint8 dir = (udint8)kx_le_get_u32(aud.b + VTD3_AUD_OFF_DIR_AU) * au_bytes;
  bool found = false;
  // Entry numbers start at 1, hence k - 1 in the offset. A damaged or foreign entry is passed
  // over, but a failed descriptor read or checksum ends the check. The first entry whose
  // descriptor has an owner in the range and clear flags wins.
  for (udint2 k = DCR3_DCR_ENTRY_FIRST; k <= DCR3_DCR_ENTRY_LAST && !found; k++) {
    sector ent, xs;
    if (!read_at(handles[0], dir + (udint8)(k - 1) * VTD3_SECTOR, ent.b, VTD3_SECTOR))
      return DCR3_EC_READ;
    if (!dcr3_check_chksum(ent.b, VTD3_SEC_CHECK_LEN) ||
        kx_le_get_u16(ent.b + VTD3_DIR_OFF_K) != k || kx_le_get_u16(ent.b + VTD3_DIR_OFF_SMALL) > 4)
      continue;
    udint4 x = kx_le_get_u32(ent.b + VTD3_DIR_OFF_X);
    udbyte *d = nullptr;
    sdint4 rc = dcr3_read_xdesc_on_disk(handles[0], x, xs.b, &d, au_bytes);
    if (rc < 0) return rc;
    udint2 owner = kx_le_get_u16(d + VTD3_XDESC_OFF_OWNER);
    if (owner < DCR3_DCR_ENTRY_FIRST || owner > DCR3_DCR_ENTRY_LAST) continue;
    if (d[VTD3_XDESC_OFF_FLAGS] || d[VTD3_XDESC_OFF_FLAGS + 1] || d[VTD3_XDESC_OFF_FLAGS + 2])
      continue;
    // The area starts at the same AU on each copy, so one lookup serves the whole set.
    for (sdint4 i = 0; i < n; i++) offsets[i] = (udint8)x * au_bytes;
    found = true;
  }
  if (!found) return DCR3_EC_CHECKSUM;
  // A lone copy has nothing to be compared with, so src keeps the 0 set at the start.
  if (n >= 2 && compare == 1) {
    sdint4 rc = vote(n, handles, offsets, ids, src);
    if (rc < 0) return rc;
  }
  // This is the index of the last copy given, so it is of use mainly when a single disk is
  // checked.
  if (index != nullptr) *index = ids[n - 1];
  if (version != nullptr) *version = DCR3_DISK_VER;
  if (au != nullptr) *au = au_bytes;
  if (counter != nullptr) *counter = set_counter;
  return 0;
}

// Offers one disk to the best set found so far. Returns 1 when the scan may go on, whether the
// disk was taken or passed over, and 0 on a conflict, after closing all handles. A handle that is
// kept moves into handles[index].
sdint4 dcr3_dll_load_disk(const char *path, udint4 *best_gen, udint4 *best_counter, sdint4 *handles,
                          char (*paths)[DCR3_PATH_LEN], udint2 *n_copy) {
  sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (h == OS_INVALID_HANDLE) return 1;
  sector hdr, aud;
  struct alignas(VTD3_SECTOR) {
    char b[DCR3_MAX_DISK][VTD3_PATH_SLOT];
  } table;
  auto skip = [h]() {
    os_file_close(h);
    return 1;
  };
  if (!read_at(h, 0, hdr.b, VTD3_SECTOR) || !dcr3_check_chksum(hdr.b, VTD3_HDR_CHECK_LEN) ||
      kx_le_get_u32(hdr.b + VTD3_HDR_OFF_MAGIC) != VTD3_MAGIC ||
      kx_le_get_u32(hdr.b + VTD3_HDR_OFF_VER) != DCR3_DISK_VER ||
      kx_le_get_u16(hdr.b + VTD3_HDR_OFF_AU) != 1 ||
      kx_le_get_u16(hdr.b + VTD3_HDR_OFF_GID) != VTD3_GROUP_ID)
    return skip();
  udint4 gen = kx_le_get_u32(hdr.b + VTD3_HDR_OFF_GEN);
  udint2 index = kx_le_get_u16(hdr.b + VTD3_HDR_OFF_INDEX);
  // An older generation is dropped before the further reads; the index must be in range because it
  // selects a slot of the path table and of handles.
  if (gen < *best_gen || index >= DCR3_MAX_DISK) return skip();
  if (!read_at(h, VTD3_MIB, aud.b, VTD3_SECTOR) || !dcr3_check_chksum(aud.b, VTD3_SEC_CHECK_LEN) ||
      kx_le_get_u16(aud.b + VTD3_AUD_OFF_TWO) != 2 ||
      kx_le_get_u16(aud.b + VTD3_AUD_OFF_GID) != VTD3_GROUP_ID ||
      kx_le_get_u32(aud.b + VTD3_AUD_OFF_GEN) != gen || kx_le_get_u16(aud.b + VTD3_AUD_OFF_AU) != 1)
    return skip();
  if (!read_at(h, VTD3_PATH_TABLE_OFF, &table, sizeof table)) return skip();
  for (auto &slot : table.b) slot[DCR3_PATH_LEN - 1] = '\0';  // 256 significant bytes
  // The disk's own path table must name it, at its index, by the path it was opened with. A copy
  // reached under another name is passed over.
  if (!dcr3_path_cmp(table.b[index], path)) return skip();
  udint4 c = kx_le_get_u32(aud.b + VTD3_AUD_OFF_COUNTER);
  udint2 n = kx_le_get_u16(aud.b + VTD3_AUD_OFF_N_COPY);
  // A newer generation wins whatever its counter; within one generation the higher counter wins.
  // Going from counter 7 to 8 closes the handles gathered at 7 and replaces the paths and the copy
  // count, so members of two sets never mix.
  if (gen > *best_gen || c > *best_counter) {
    *best_gen = gen;
    *best_counter = c;
    close_all(handles);
    for (int k = 0; k < DCR3_MAX_DISK; k++) set_path(paths[k], table.b[k]);
    *n_copy = n;
    handles[index] = h;
    return 1;
  }
  if (c < *best_counter) return skip();
  // Same generation and counter: the disk must agree on the copy count and path and find its slot
  // free. Otherwise two disks claim the same place and the gathering is given up.
  if (n == *n_copy && handles[index] == OS_INVALID_HANDLE && dcr3_path_cmp(paths[index], path)) {
    handles[index] = h;
    return 1;
  }
  os_file_close(h);
  close_all(handles);
  return 0;
}

// Opens the copies found under the load path and packs them to the front of the arrays. With
// handles given, the caller owns the open handles after a result of 0; on an error none stay open.
sdint4 dcr3_dll_load_disks(const char *load_path, sdint4 *handles, char (*paths)[DCR3_PATH_LEN],
                           udint2 *n_opened, udint2 *n_copy, udint4 *counter) {
  char items[DCR3_MAX_LOAD_DIRS][KX_PATH_SIZE];
  sdint4 count = 0;
  sdint4 rc = utl_path_arg_decode(load_path, ',', DCR3_MAX_LOAD_DIRS, 1, &count, &items[0][0]);
  if (rc < 0) return rc;
  if (count <= 0) return DCR3_EC_READ;
  for (sdint4 i = 0; i < count; i++) {
    size_t len = strlen(items[i]);
    // A name beginning with '+' is a path inside the storage server.
    if (len == 0 || len > DCR3_PATH_LEN - 1 || items[i][0] == '+' || !os_path_is_dir(items[i]))
      return DCR3_EC_DIR_INVALID;
  }
  if (!dcr3_check_multipath_validate(load_path)) return DCR3_EC_DIR_INVALID;
  sdint4 own[DCR3_MAX_DISK];
  for (sdint4 &h : own) h = OS_INVALID_HANDLE;
  for (int k = 0; k < DCR3_MAX_DISK; k++) paths[k][0] = '\0';
  Gather g{0, 0, own, paths, 0};
  for (sdint4 i = 0; i < count; i++) {
    size_t len = strlen(items[i]);
    // Strips one trailing slash, since the joined path must match the on-disk table byte for byte.
    // A lone "/" is left as it is.
    if (len > 1 && items[i][len - 1] == '/') items[i][len - 1] = '\0';
    rc = g.scan(items[i]);
    if (rc < 0) {
      close_all(own);
      return rc;
    }
  }
  if (g.gen == 0) return DCR3_EC_READ;
  *counter = g.counter;
  *n_copy = g.n_copy;
  // Pack the slots to the front in slot order.
  char packed[DCR3_MAX_DISK][DCR3_PATH_LEN];
  sdint4 ph[DCR3_MAX_DISK];
  udint2 from[DCR3_MAX_DISK];
  int n_path = 0, opened = 0;
  for (int k = 0; k < DCR3_MAX_DISK; k++) {
    // With handles wanted, a named copy keeps its place even if it did not open. Without them,
    // just the opened ones are listed. If slots 0 and 2 are named, they move to positions 0 and 1,
    // and from[1] is 2.
    bool keep = handles != nullptr ? paths[k][0] != '\0' : own[k] != OS_INVALID_HANDLE;
    if (!keep) continue;
    memcpy(packed[n_path], paths[k], DCR3_PATH_LEN);
    ph[n_path] = own[k];
    from[n_path] = (udint2)k;
    if (own[k] != OS_INVALID_HANDLE) opened++;
    n_path++;
  }
  for (int k = 0; k < DCR3_MAX_DISK; k++) {
    if (k < n_path)
      memcpy(paths[k], packed[k], DCR3_PATH_LEN);
    else
      memset(paths[k], 0, DCR3_PATH_LEN);
  }
  *n_opened = (udint2)opened;
  // Without a handle array the call is a probe: it closes what it opened and reports whether a
  // majority was reachable.
  if (handles == nullptr) {
    close_all(own);
    return opened * 2 > g.n_copy ? 0 : DCR3_EC_DISK_NUM;
  }
  // The table must name as many paths as the set has copies, and more than half must be open: 2 of
  // 3 pass, 2 of 4 do not.
  if (n_path == g.n_copy && opened * 2 > g.n_copy) {
    for (int k = 0; k < DCR3_MAX_DISK; k++) {
      handles[k] = k < n_path ? ph[k] : OS_INVALID_HANDLE;
      // Keeps the original slot number of each packed position in the shared state. A caller that
      // clears the state must do so before this call.
      if (k < n_path) global_dcr3_sys.disk_ids[k] = from[k];
    }
    return 0;
  }
  close_all(own);
  elog_report_ex(ELOG_WARNING, "dcr3 load disks load %d fail %d copy %d.", opened,
                 DCR3_MAX_DISK - n_path, (int)g.n_copy);
  return DCR3_EC_DISK_NUM;
}

// The mutex exists just while a version-3 layer is up or being started, so these two must not be
// called on a version-1 or uninitialised layer.
void dcr3_sys_enter(void) { os_mutex2_enter(&S3.mutex); }
void dcr3_sys_exit(void) { os_mutex2_exit(&S3.mutex); }

sdint4 dcr3_sys_init(rt_memobj *mem, const char *path, udint2 grp_type, udint2 ep, char *msg,
                     udint4 *msg_len_out) {
  if (msg != nullptr) msg[0] = 0;
  // A repeated call succeeds without looking at its arguments; the first setup stays in force.
  if (S3.inited) return 0;
  // The caller's buffer must hold 160 bytes plus the length of the path, the limit used when
  // formatting.
  Msg m{msg, msg_len_out, 160 + (path != nullptr ? strlen(path) : 0)};
  if (path == nullptr || path[0] == 0) {
    m.set("dcr file path is empty\n");
    return DCR3_EC_EMPTY_PATH;
  }
  if (strchr(path, ',') == nullptr && !is_dir(path)) {
    udint4 ver = 0;
    sdint4 rc = dcr_sys_init(mem, path, &ver, msg, msg_len_out);
    if (rc == 0) {
      // No mutex, area or disk list is set up for a version-1 file; the low disk_ver sends later
      // queries to the version-1 layer.
      state_clear();
      S3.disk_ver = ver;
      S3.inited = 1;
    }
    return rc;
  }
  state_clear();
  udint2 opened = 0;
  sdint4 rc = dcr3_dll_load_disks(path, S3.handles, S3.paths, &opened, &S3.n_disk, &S3.counter);
  if (rc < 0) {
    m.set("dcr get disk from load dir failed\n");
    state_clear();
    return rc;
  }
  sdint4 listed[DCR3_MAX_DISK];
  sdint4 from[DCR3_MAX_DISK];
  sdint4 n = 0;
  // Closes the gaps left by copies that did not open. With slots 1 and 2 of 3 open, from is {1,
  // 2}, so a vote for source 1 means slot 2.
  for (int k = 0; k < S3.n_disk && k < DCR3_MAX_DISK; k++)
    if (S3.handles[k] != OS_INVALID_HANDLE) {
      from[n] = k;
      listed[n++] = S3.handles[k];
    }
  // Undoes the setup and returns the code. It frees the mutex, so it may be used just after the
  // mutex was created, and it clears the state last because the handles and the memory object are
  // still needed before that.
  auto fail = [&](sdint4 code) {
    if (msg != nullptr && msg_len_out != nullptr) *msg_len_out = (udint4)strlen(msg);
    os_mutex2_free(&S3.mutex);
    if (S3.memobj != nullptr) rt_memobj_destroy(nullptr, (rt_memobj *)S3.memobj);
    for (sdint4 &h : S3.handles)
      if (h != OS_INVALID_HANDLE) os_file_close(h);
    state_clear();
    return code;
  };
  os_mutex2_create(&S3.mutex);
  os_mutex2_set_level(&S3.mutex, DCR3_MUTEX_LEVEL);
  mem2_pool *pool =
      mem != nullptr && mem->kind == RT_MEMOBJ_POOL ? (mem2_pool *)mem->backing : nullptr;
  S3.memobj = rt_memobj_heap_create_fast_ex(nullptr, pool, 0, nullptr, 0, KX_FLINE);
  if (S3.memobj != nullptr)
    S3.area_block =
        rt_memobj_alloc(nullptr, (rt_memobj *)S3.memobj, DCR_AREA_LEN + 0x1000 + 0x1000, KX_FLINE);
  if (S3.area_block == nullptr) {
    m.set("Server is out of memory\n");
    return fail(DCR3_EC_OOM);
  }
  // The block is two pages larger than the area, which leaves room for rounding up: a block at
  // 0x12345 gives an area at 0x13000.
  S3.area = (udbyte *)(((uintptr_t)S3.area_block + 4095) & ~(uintptr_t)4095);
  udint8 offs[DCR3_MAX_DISK];
  udint4 ver = 0;
  udint2 src = 0;
  rc = dcr3_dcrv_check_and_get(n, listed, offs, nullptr, nullptr, &ver, &S3.au_size, 1, &src);
  if (rc < 0) {
    m.set("DCR disk check failed, please check and try again.");
    return fail(rc);
  }
  // All slots get the offset, also those whose disk is not open now.
  for (udint8 &o : S3.offsets) o = offs[0];
  if (ver <= 12288) {
    m.set("DCR path must be a valid dir for ASM %x.", ver);
    return fail(DCR3_EC_VER_MISMATCH);
  }
  // Reads from the copy the vote chose, not simply from the first one, which may differ from the
  // majority.
  if (!read_at(S3.handles[from[src]], S3.offsets[0], S3.area, DCR_AREA_LEN)) {
    m.set("CRS load DCR %s metadata fail.", S3.paths[0]);
    return fail(DCR3_EC_READ);
  }
  // Must be set before the queries below, which would otherwise go to the version-1 layer. They
  // also need the mutex and the filled area.
  S3.disk_ver = ver;
  S3.cmd_flag = 0;
  S3.load_timeout_ms = DCR3_LOAD_TIMEOUT_MS;
  dcr_hdr_info hdr;
  memset(&hdr, 0, sizeof hdr);
  rc = dcr3_dll_get_hdr_info(&hdr);
  if (rc < 0) {
    m.set("DCR disk check checksum failed, please check and try again.");
    return fail(rc);
  }
  if (hdr.version > DCR_CTL_VERSION) {
    m.set(
        "DCR version mismatched, server version:0x%x, dcr version:0x%x please check and try "
        "again",
        DCR_CTL_VERSION, (unsigned)hdr.version);
    return fail(DCR3_EC_VER_MISMATCH);
  }
  // The signature is examined after the version, so a newer header is reported as a version
  // mismatch first.
  if (hdr.sig != DCR_CTL_SIG) {
    m.set("Decode DCR disk failed");
    return fail(DCR3_EC_DECODE);
  }
  S3.n_group = hdr.n_group;
  S3.dcr_mode = dcr_ctl_hdr_get_dcr_mode(S3.area);
  // A zero group type starts the layer without a group of its own. Otherwise the first group of
  // that type becomes the caller's own.
  if (grp_type != 0) {
    udint2 g = 0;
    rc = dcr3_dll_get_group_seq_by_type(grp_type, nullptr, nullptr, nullptr, &g);
    if (rc < 0) {
      m.set("DCR get group seq from type %d fail.", (int)grp_type);
      return fail(rc);
    }
    S3.own_group = g;
    S3.own_ep = ep;
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    // The group's error count is taken as seconds: 60 gives 60000 ms. If the group cannot be read,
    // the default time-out stays.
    if (dcr3_dll_get_grp_info(g, &info) == 0)
      S3.load_timeout_ms = (udint4)info.disk_check_err_count * 1000u;
  }
  S3.inited = 1;
  return 0;
}

// Nothing may still be using the area or the mutex, as both are released here. Without a prior
// successful start it does nothing and returns 0.
sdint4 dcr3_sys_destroy(rt_memobj *mem) {
  if (!S3.inited) return 0;
  // The version decides which layer is torn down, so it must be read before state_clear resets it.
  if (S3.disk_ver < DCR3_DISK_VER) {
    sdint4 rc = dcr_sys_destroy(mem);
    state_clear();
    return rc;
  }
  for (sdint4 &h : S3.handles)
    if (h != OS_INVALID_HANDLE) os_file_close(h);
  if (S3.memobj != nullptr) rt_memobj_destroy(nullptr, (rt_memobj *)S3.memobj);
  os_mutex2_free(&S3.mutex);
  comm_global_zid_adapt_free(nullptr);
  state_clear();
  return 0;
}

udint4 dcr3_sys_get_ver(void) { return S3.disk_ver; }

// Gives -1 before start-up. For version 1 it is the fixed area offset; for version 3 slot 0
// answers for all, since the slots share one offset at start-up.
sdint8 dcr3_sys_get_dcr_offset(void) {
  if (!S3.inited) return -1;
  if (S3.disk_ver < DCR3_DISK_VER) return DCR_AREA_DISK_OFFSET;
  return (sdint8)S3.offsets[0];
}

udint2 dcr3_get_dcr_mode(void) {
  if (S3.disk_ver < DCR3_DISK_VER) return dcr_get_dcr_mode();
  return S3.dcr_mode;
}

// In version 3 this changes the mode in memory alone; nothing is written to the copies.
sdint4 dcr3_set_dcr_mode(udint2 mode) {
  if (S3.disk_ver < DCR3_DISK_VER) return dcr_set_dcr_mode(mode);
  S3.dcr_mode = mode;
  return 0;
}

void dcr3_sys_set_cmd_flag(sdint4 flag) { S3.cmd_flag = flag; }

sdint4 dcr3_dll_get_disk_path(udint2 *count, char (*paths)[DCR3_PATH_LEN]) {
  // The lock is taken just where a mutex was created. A version-1 or uninitialised layer has
  // n_disk 0, so it reports no paths.
  bool locked = S3.inited && S3.disk_ver >= DCR3_DISK_VER;
  if (locked) dcr3_sys_enter();
  udint2 n = S3.n_disk < DCR3_MAX_DISK ? S3.n_disk : DCR3_MAX_DISK;
  for (udint2 k = 0; k < n; k++) set_path(paths[k], S3.paths[k]);
  *count = n;
  if (locked) dcr3_sys_exit();
  return 0;
}

}  // extern "C"
