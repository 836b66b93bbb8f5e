/*
 * Opens one cluster-resource disk, checks its headers, loads its bytes into memory and serves
 * header, group and endpoint records from there. All state sits in the one static S, which
 * dcr_sys_init fills and dcr_sys_destroy tears down, so a query needs a successful init before it.
 * The queries pass view() or k_ops to dcr_query, which calls back here to take the mutex, load a
 * record and flush a changed one. A failure during init is returned with a message, while a failed
 * record transfer later halts the process.
 */
#include "dcr_dll/dcr_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "comm/comm_zid.h"
#include "dcr_dll/dcr_query_common.h"
#include "err/halt.h"
#include "knl/rt_memobj.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "pub/utl_path.h"

namespace {

// Only block is allocated, from the heap mem; image points into it and is never freed by itself.
struct dcr_sys {
  os_mutex2 mutex;
  rt_memobj *mem;
  udbyte *block;
  udbyte *image;  // the image, then (once loaded) its cluster-resource area
  udint4 disk_ver;
  char path[DCR_PATH_LEN + 1];
  os_handle handle;
  // Taken from the header at init. Later header reads do not refresh it, so the group loops in
  // dcr_query keep this bound.
  udint2 n_group;
  // Set as the last step of a successful init. Init and destroy both test it, so a repeated call
  // returns 0 without doing anything.
  sdint4 inited;
  udint2 mode;
};

dcr_sys global_dcr_sys;
dcr_sys &S = global_dcr_sys;

// Handles of the distributed file system take at most this much per read.
constexpr udint4 k_dfs_piece = 32767;

// The sign is tested first because a negative handle such as -1 has the high bits set and would
// otherwise pass the bit test.
bool is_dfs_handle(os_handle h) { return h >= 0 && (h & OS_FILE_DFS_BIT) != 0; }

// Reads len bytes in pieces if the handle needs it: 70000 bytes on a DFS handle become 32767,
// 32767 and 4466, on any other handle a single read. On failure dst may already hold the earlier
// pieces.
bool disk_read(os_handle h, sdint8 off, udbyte *dst, udint4 len) {
  udint4 piece = is_dfs_handle(h) ? k_dfs_piece : len;
  while (len > 0) {
    udint4 n = std::min(piece, len);
    if (!os_file_read_by_offset(h, off, dst, n)) return false;
    off += n;
    dst += n;
    len -= n;
  }
  return true;
}

// Rounds up to a multiple of 512: address 1000 becomes 1024, and 1024 stays. The pointer moves by
// at most 511 bytes, so a buffer needs 512 to spare.
udbyte *align512(udbyte *p) { return (udbyte *)(((uintptr_t)p + 511) & ~(uintptr_t)511); }

// Turns an offset within the area into a disk position. S.disk_ver must be set by then, as the
// disk offset depends on it.
sdint8 area_disk_off(udint4 off) {
  return (sdint8)dcr_get_disk_offset() + DCR_AREA_DISK_OFFSET + off;
}

// The attribute lets the compiler check the values from argument 4 on against the format in
// argument 3.
void set_msg(char *msg, size_t room, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_msg(char *msg, size_t room, const char *fmt, ...) {
  if (msg == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  kx_vsnprintf(msg, room, fmt, ap);
  va_end(ap);
}

// Undoes a failed initialisation from the mutex on.
void init_undo() {
  // Init marks the handle invalid before its first possible failure, so this closes only a file
  // that was really opened.
  dcr_close_dcr_file();
  os_mutex2_free(&S.mutex);
  if (S.mem != nullptr) rt_memobj_destroy(nullptr, S.mem);
  S.mem = nullptr;
  S.block = S.image = nullptr;
  S.inited = 0;
}

// dst needs n + 1 bytes; src need not be terminated within its first n.
void copy_text(char *dst, const char *src, size_t n) {
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The version-1 disk as the shared queries reach it: every record is read
// again from the disk, and group records keep no timestamp.
dcr_query::area_view view() {
  // Built anew for each call because init moves S.image. The load callback drops the record kind,
  // which a plain read by offset has no use for.
  return {S.image,
          dcr_sys_enter,
          dcr_sys_exit,
          [](udbyte *dst, udint4 off, udint4 len, sdint4) { dcr_load_from_disk(dst, off, len); },
          dcr_flush_to_disk,
          DCR_EP_CHECK_LEN_V1,
          false,
          false};
}

// The reload argument of the group read is dropped, since this layer goes to the disk for each
// group read anyway. The group count is read from S at the time of the call.
const dcr_query::ops k_ops = {
    dcr_dll_get_hdr_info,
    [](udint2 g, dcr_grp_info *out, sdint4) { return dcr_dll_get_grp_info(g, out); },
    [](udint2 g, dcr_grp_info *info) { return dcr_dll_set_grp_info(g, info); },
    dcr_dll_get_ep_info_by_type,
    []() { return S.n_group; },
};

}  // namespace

// The mutex exists only from its creation in dcr_sys_init to dcr_sys_destroy or a failed init.
void dcr_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void dcr_sys_exit(void) { os_mutex2_exit(&S.mutex); }

udint4 dcr_get_disk_offset(void) {
  return S.disk_ver == DCR_DISK_VER_4100 ? DCR_DISK_OFFSET_4100 : 0;
}
udint2 dcr_get_dcr_mode(void) { return S.mode; }
// Changes the mode in memory only. dcr_dll_get_hdr_info passes no layer mode, so it goes on
// reporting the mode stored on the disk.
sdint4 dcr_set_dcr_mode(udint2 mode) {
  S.mode = mode;
  return 0;
}

// The handle belongs to the caller: init keeps it in S.handle, dcr_file_is_dcr_vote closes its
// own.
sdint4 dcr_open_dcr_file(const char *path) {
  if (!os_file_path_is_asm(path) && !os_file_path_is_dfs(path)) {
    // Only a regular file or a device holds a disk: a FIFO would block
    // and a directory opens read-only.
    struct stat st;
    // stat follows symbolic links, so a link to a device is judged by the device.
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return -1;
  }
  return os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
}

// Resetting the handle makes a second call do nothing.
void dcr_close_dcr_file(void) {
  if (S.handle != OS_INVALID_HANDLE) os_file_close(S.handle);
  S.handle = OS_INVALID_HANDLE;
}

void dcr_load_from_disk(udbyte *dst, udint4 off, udint4 len) {
  sdint8 at = area_disk_off(off);
  if (!disk_read(S.handle, at, dst, len)) {
    aq_fprintf_inner(stderr, "dcr_load_from_disk offset %d, length %d fail.\n", (int)at, (int)len);
    kx_sys_halt(DCR_HALT_MSG, -1);
  }
}

// The bytes come from the image, so the caller must have finished the record there, checksum
// included, before the call.
void dcr_flush_to_disk(udint4 off, udint4 len) {
  // Only the bytes that changed: a whole-image write would put back every
  // other record as this node last read it, undoing other nodes' changes.
  if (!os_file_write_by_offset(S.handle, area_disk_off(off), S.image + off, len)) {
    aq_fprintf_inner(stderr, "flush offset %d, length %d fail.\n", (int)off, (int)(udint2)len);
    kx_sys_halt(DCR_HALT_MSG, -1);
  }
}

// Answers 1 or 0 from the magic and group id of the first 1024 bytes. A kind other than the two
// defined ones accepts either id. A path that cannot be opened or read counts as no disk.
sdint4 dcr_file_is_dcr_vote(const char *path, sdint4 kind) {
  if (path == nullptr || os_file_path_is_asm(path)) return 0;
  os_handle h = dcr_open_dcr_file(path);
  if (h == OS_INVALID_HANDLE) return 0;
  // 1024 bytes for the header and 512 for the alignment shift.
  udbyte raw[1024 + 512];
  udbyte *buf = align512(raw);
  // Only a file is measured first; for a device the read itself decides.
  bool ok = os_file_type_via_path(path) == OS_FILE_TYPE_DEVICE || os_file_size_in_bytes(h) >= 1024;
  ok = ok && os_file_read_by_offset(h, 0, buf, 1024);
  os_file_close(h);
  if (!ok || dcr_disk_hdr_get_magic(buf) != DCR_DISK_MAGIC) return 0;
  udint2 id = dcr_disk_hdr_get_group_id(buf);
  if (kind == DCR_KIND_DCR) return id == DCR_DISK_GROUP_ID_DCR;
  if (kind == DCR_KIND_VTD) return id == DCR_DISK_GROUP_ID_VTD;
  return id == DCR_DISK_GROUP_ID_DCR || id == DCR_DISK_GROUP_ID_VTD;
}

// Cuts path at its last slash of either sort: /a/b/c gives /a/b, and /c gives an empty string,
// both with result 1. Without a separator the result is 0 and dst is untouched. strlen(path) + 1
// bytes are enough for dst.
sdint4 dcr_get_parent_dir(const char *path, char *dst) {
  const char *a = strrchr(path, '/');
  const char *b = strrchr(path, '\\');
  const char *sep = a > b ? a : b;
  if (sep == nullptr) return 0;
  size_t n = (size_t)(sep - path);
  memcpy(dst, path, n);
  dst[n] = 0;
  return 1;
}

// Looks through the directory of path for another disk of this kind and stops at the first. 0 also
// stands for an empty path, a path without a parent directory and a failed allocation.
sdint4 dcr_check_dcr_vtd_is_multi(rt_memobj *mem, const char *path, sdint4 kind) {
  if (path == nullptr || path[0] == 0) return 0;
  size_t plen = strlen(path);
  char *parent = (char *)os_malloc(plen + 1);
  if (parent == nullptr) return 0;
  sdint4 found = 0;
  char name[OS_DIR_NAME_SIZE];
  auto test = [&](const char *entry) {
    kx_snprintf(name, sizeof name, "%s/%s", parent, entry);
    // Comparing the rebuilt name leaves out the disk itself: /data/a.dcr has the parent /data, and
    // its entry a.dcr gives the same string again.
    return strcmp(name, path) != 0 && dcr_file_is_dcr_vote(name, kind) == 1;
  };
  // A disk directly under the root has an empty parent here, so the root directory is not
  // searched.
  if (dcr_get_parent_dir(path, parent) && parent[0] != 0 && !is_root_dir(parent)) {
    if (strncmp(parent, "/dev", 4) == 0) {
      constexpr sdint4 k_room = 24;
      // Static to keep the table off the stack, and per thread because no lock is held here.
      static thread_local char small[k_room * OS_DIR_NAME_SIZE];
      char *names = small;
      sdint4 count = 0;
      bool all = os_dir_get_raw_dev(parent, names, k_room, &count) != 0;
      bool taken = false;
      // A failed call with count above 24 means the table was too small. With 40 devices, a table
      // of 40 entries is allocated and the listing repeated.
      if (!all && count > k_room) {
        size_t bytes = (size_t)count * OS_DIR_NAME_SIZE;
        names = (char *)(mem != nullptr ? rt_memobj_alloc(nullptr, mem, bytes, KX_FLINE)
                                        : os_malloc(bytes));
        // Marks a table that must be given back below; the static one must not be.
        taken = names != nullptr;
        if (names != nullptr && !os_dir_get_raw_dev(parent, names, count, &count)) count = 0;
      }
      if (names != nullptr)
        for (sdint4 i = 0; i < count && !found; i++)
          if (test(names + (size_t)i * OS_DIR_NAME_SIZE)) found = 1;
      if (taken) {
        if (mem != nullptr)
          rt_memobj_release(nullptr, mem, names);
        else
          os_free(names);
      }
    } else {
      char entry[OS_DIR_NAME_SIZE];
      os_dir_walk *w = os_dir_get_first_file(parent, ".asm", entry);
      if (w != nullptr) {
        // The first entry was already fetched when the walk was opened, so it is tested before the
        // next one is asked for.
        do {
          if (test(entry)) found = 1;
        } while (!found && os_dir_get_next_file(w, parent, ".asm", entry));
        os_dir_close(w);
      }
    }
  }
  os_free(parent);
  return found;
}

// Every failure after the mutex is created goes through fail, which undoes the steps done so far.
// If the layer is already up, the result is 0 and disk_ver_out is not written. msg_len_out is
// written only on failure.
sdint4 dcr_sys_init(rt_memobj *mem, const char *path, udint4 *disk_ver_out, char *msg,
                    udint4 *msg_len_out) {
  if (msg != nullptr) msg[0] = 0;
  if (S.inited) return 0;
  os_thread_sleep_low(10);
  // Runs before S is set up, so it returns directly: fail would free a mutex that does not exist
  // yet.
  if (dcr_check_dcr_vtd_is_multi(mem, path, DCR_KIND_DCR)) {
    if (msg != nullptr) strcpy(msg, "Too many dcr disks\n");
    if (msg_len_out != nullptr) *msg_len_out = msg != nullptr ? (udint4)strlen(msg) : 0;
    return DCR_EC_TOO_MANY;
  }
  // The caller passes no buffer size, so the limit comes from the path: 20 characters give 180. A
  // null path counts as 0.
  const size_t room = 160 + (path != nullptr ? strlen(path) : 0);
  auto fail = [&](sdint4 code) {
    if (msg_len_out != nullptr) *msg_len_out = msg != nullptr ? (udint4)strlen(msg) : 0;
    init_undo();
    return code;
  };
  memset(&S, 0, sizeof S);
  // The memset leaves 0, which dcr_close_dcr_file would take for an open file.
  S.handle = OS_INVALID_HANDLE;
  os_mutex2_create(&S.mutex);
  os_mutex2_set_level(&S.mutex, DCR_MUTEX_LEVEL);
  // backing is a mem2_pool only if the object is of the pool kind, so the kind is tested before
  // the cast.
  mem2_pool *pool =
      mem != nullptr && mem->kind == RT_MEMOBJ_POOL ? (mem2_pool *)mem->backing : nullptr;
  S.mem = rt_memobj_heap_create_fast_ex(nullptr, pool, 0, nullptr, 0, KX_FLINE);
  if (S.mem == nullptr) {
    set_msg(msg, room, "Server is out of memory\n");
    return fail(DCR_EC_OOM);
  }
  if (path == nullptr || path[0] == 0) {
    set_msg(msg, room, "dcr file path is empty\n");
    return fail(DCR_EC_EMPTY_PATH);
  }
  S.handle = dcr_open_dcr_file(path);
  if (S.handle == OS_INVALID_HANDLE) {
    set_msg(msg, room, "Invalid file path[%s]\n", path);
    return fail(DCR_EC_OPEN);
  }
  S.block = (udbyte *)rt_memobj_alloc(nullptr, S.mem, DCR_IMAGE_BLOCK_LEN, KX_FLINE);
  if (S.block == nullptr) {
    set_msg(msg, room, "Server is out of memory\n");
    return fail(DCR_EC_OOM);
  }
  // The block is 512 bytes longer than the 0xC01000 of the image, which covers the shift.
  S.image = align512(S.block);
  copy_text(S.path, path, strnlen(path, DCR_PATH_LEN));

  // The start of the image serves as scratch space for the headers; the full load below overwrites
  // it.
  udbyte *hdr = S.image;
  if (!os_file_read_by_offset(S.handle, 0, hdr, DCR_DISK_HDR_LEN)) {
    set_msg(msg, room, "Read disk:[%s] failed\n", path);
    return fail(DCR_EC_READ);
  }
  auto hdr_sum_ok = [](const udbyte *h) {
    return dcr_disk_hdr_get_checksum(h) == dcr_rec_checksum(h, DCR_DISK_OFF_CHECKSUM);
  };
  // A bad checksum on version 4097 or lower is let through here, so that such a disk gets the
  // version message below, which asks for a new initialisation.
  if (!hdr_sum_ok(hdr) && dcr_disk_hdr_get_version(hdr) > 4097) {
    set_msg(msg, room, "Check dcr disk:[%s] checksum failed\n", path);
    return fail(DCR_EC_CHECKSUM);
  }
  // A version-4100 disk has a second header at its disk offset, which then replaces the first for
  // the checks below. If that read fails, the first header stands, and the image load from the
  // same offset decides.
  if (dcr_disk_hdr_get_version(hdr) == DCR_DISK_VER_4100) {
    udbyte *second = S.image + DCR_DISK_HDR_LEN;
    if (os_file_read_by_offset(S.handle, DCR_DISK_OFFSET_4100, second, DCR_DISK_HDR_LEN)) {
      if (!hdr_sum_ok(second) || dcr_disk_hdr_get_magic(second) != DCR_DISK_MAGIC ||
          dcr_disk_hdr_get_version(second) != DCR_DISK_VER_4100) {
        set_msg(msg, room, "Check dcr disk:[%s] checksum failed\n", path);
        return fail(DCR_EC_CHECKSUM);
      }
      hdr = second;
    }
  }
  udint4 ver = dcr_disk_hdr_get_version(hdr);
  if (ver != DCR_DISK_VER_4099 && ver != DCR_DISK_VER_4100) {
    set_msg(msg, room,
            "Check dcr disk:[%s] version mismatched, disk_version:(0x%x) cur_version:(0x%x), "
            "please reinit "
            "dcr.\n",
            path, ver, 0x1004);
    return fail(DCR_EC_DISK_VER);
  }
  if (disk_ver_out != nullptr) *disk_ver_out = ver;
  // Must be set before the image is loaded, because dcr_get_disk_offset depends on it.
  S.disk_ver = ver;
  udint2 gid = dcr_disk_hdr_get_group_id(hdr);
  if (gid != DCR_DISK_GROUP_ID_DCR) {
    set_msg(msg, room, "Check dcr disk:[%s] group_id:[%d] failed, expected id:[%d]\n", path, gid,
            DCR_DISK_GROUP_ID_DCR);
    return fail(DCR_EC_CHECKSUM);
  }
  // Goes through disk_read because the whole image is larger than one DFS read may be.
  if (!disk_read(S.handle, dcr_get_disk_offset(), S.image, DCR_IMAGE_LEN)) {
    set_msg(msg, room, "CRS load DCR %s metadata fail.\n", S.path);
    return fail(DCR_EC_READ);
  }
  // From here on S.image + off is the byte that area_disk_off(off) addresses on the disk. The view
  // needs this, so the step comes before the first query.
  S.image += DCR_AREA_DISK_OFFSET;
  dcr_hdr_info info;
  memset(&info, 0, sizeof info);
  // Takes the mutex itself, so init must not hold it here.
  sdint4 rc = dcr_dll_get_hdr_info(&info);
  if (rc < 0) {
    set_msg(msg, room, "DCR disk check checksum failed, please check and try again.");
    return fail(rc);
  }
  // Only a version newer than this layer is refused; older ones pass.
  if (info.version > DCR_CTL_VERSION) {
    set_msg(
        msg, room,
        "DCR version mismatched, server version:0x%x, dcr version:0x%x please check and try again",
        DCR_CTL_VERSION, info.version);
    return fail(DCR_EC_VER_MISMATCH);
  }
  if (info.sig != DCR_CTL_SIG) {
    set_msg(msg, room, "Decode DCR disk failed");
    return fail(DCR_EC_DECODE);
  }
  S.inited = 1;
  S.n_group = info.n_group;
  S.mode = info.mode;
  return 0;
}

// No query may still be running in another thread, since the mutex and the image both go. mem is
// used only for the last call; the layer's memory comes from S.mem.
sdint4 dcr_sys_destroy(rt_memobj *mem) {
  if (!S.inited) return 0;
  dcr_close_dcr_file();
  rt_memobj_destroy(nullptr, S.mem);
  S.mem = nullptr;
  S.block = S.image = nullptr;
  os_mutex2_free(&S.mutex);
  S.inited = 0;
  comm_global_zid_adapt_free(mem);
  return 0;
}

// hdr_read copies DCR_PATH_LEN bytes of the path whatever its length, which S.path has room for.
sdint4 dcr_dll_get_hdr_info(dcr_hdr_info *out) {
  return dcr_query::hdr_read(view(), true, S.path, nullptr, out);
}

sdint4 dcr_dll_get_vtd_path(char *dst) { return dcr_query::get_vtd_path(k_ops, dst); }

// Group numbers from 256 on have no record: they would read and write the
// endpoint records, and from 1024 on bytes past the image.
sdint4 dcr_dll_get_grp_info(udint2 g, dcr_grp_info *out) {
  if (g >= DCR_MAX_GROUPS) return DCR_EC_CHECKSUM;
  return dcr_query::grp_read(view(), g, true, out);
}

sdint4 dcr_dll_set_grp_info(udint2 g, const dcr_grp_info *info) {
  if (g >= DCR_MAX_GROUPS) return DCR_EC_CHECKSUM;
  return dcr_query::grp_write(view(), g, info);
}

// Neither locks nor checks the record: ep_read calls it with the mutex held and the checksum
// verified. Each text gets its terminator here, because a full field on disk may have none.
extern "C" void dcr_ep_info_from_rec(const udbyte *ep, udint2 slot, udint4 hdr_ver,
                                     dcr_ep_info *out) {
  out->ep_slot = slot;
  out->ep_seqno = dcr_ep_get_ep_seqno(ep);
  out->lsnr_port = dcr_ep_get_ep_lsnr_port(ep);
  out->check_port = dcr_ep_get_ep_check_port(ep);
  out->shm_key = dcr_ep_get_ep_shm_key(ep);
  out->shm_size = dcr_ep_get_ep_shm_size(ep);
  dcr_ep_get_ep_name(ep, out->name);
  out->name[DCR_NAME_LEN] = 0;
  dcr_ep_get_ep_hostname(ep, out->host);
  out->host[DCR_NAME_LEN] = 0;
  dcr_ep_get_asm_load_path(ep, out->asm_load_path);
  out->asm_load_path[DCR_PATH_LEN] = 0;
  dcr_ep_get_dcr_bak_path(ep, out->bak_path);
  out->bak_path[DCR_PATH_LEN] = 0;
  dcr_ep_get_ep_vip(ep, out->vip);
  out->vip[DCR_NAME_LEN] = 0;
  dcr_ep_get_ep_vip_netmask(ep, out->vip_netmask);
  out->vip_netmask[DCR_NAME_LEN] = 0;
  // Without a VIP the netmask is emptied. With one, the stored netmask counts only if it is not
  // empty and the header version is at least DCR_VER_OWN_NETMASK.
  if (out->vip[0] == 0)
    out->vip_netmask[0] = 0;
  else if (out->vip_netmask[0] == 0 || hdr_ver < DCR_VER_OWN_NETMASK)
    strcpy(out->vip_netmask, DCR_DEFAULT_NETMASK);
}

sdint4 dcr_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out) {
  return dcr_query::ep_read(view(), type, slot, true, out);
}

sdint4 dcr_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out, udbyte *ok_arr,
                                      udbyte *ep_arr, udbyte *ep_map) {
  return dcr_query::group_get_ok_ep_arr_ex(k_ops, g, n_ep_out, n_ok_out, ok_arr, ep_arr, ep_map, 0);
}

// The endpoint count and endpoint array are the two outputs that may be null.
sdint4 dcr_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr, udbyte *ep_map) {
  return dcr_dll_group_get_ok_ep_arr_ex(g, nullptr, n_ok_out, ok_arr, nullptr, ep_map);
}

sdint4 dcr_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr, udbyte *ep_map) {
  return dcr_query::group_get_err_ep_arr(k_ops, g, n_err_out, err_arr, ep_map);
}

// pos is a position in the group's endpoint array, not a slot number.
sdint4 dcr_dll_group_append_err_ep(udint2 g, udbyte pos) {
  return dcr_query::group_append_err_ep(k_ops, g, pos);
}

sdint4 dcr_dll_group_remove_err_ep(udint2 g, udbyte pos) {
  return dcr_query::group_remove_err_ep(k_ops, g, pos);
}

sdint4 dcr_dll_group_err_ep_clear(udint2 g) { return dcr_query::group_err_ep_clear(k_ops, g); }

sdint4 dcr_dll_find_group_seqno(udint2 type, udint2 slot) {
  return dcr_query::find_group_seqno(k_ops, type, slot);
}

sdint4 dcr_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out) {
  return dcr_query::get_ep_info_by_name(k_ops, type, name, out);
}

sdint4 dcr_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                     udint2 *seqno_out, udint2 *grp_out) {
  return dcr_query::get_group_seq_by_type(k_ops, type, name, slot_out, seqno_out, grp_out);
}

sdint4 dcr_dll_get_group_seq_by_name(const char *name, udbyte *grp_out) {
  return dcr_query::get_group_seq_by_name(k_ops, name, grp_out);
}

sdint4 dcr_dll_get_n_group(udint2 type) { return dcr_query::get_n_group(k_ops, type); }

// Reads the image without going to the disk, so the count is as old as the last load or write of
// group g.
sdint4 dcr_dll_get_disk_err_cnt(udint2 g) {
  if (g >= DCR_MAX_GROUPS) return 0;
  return dcr_query::disk_err_cnt(view(), g);
}
