#include "dcr_dll/dcr_disk.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "comm/comm_addr.h"
#include "comm/comm_zid.h"
#include "err/halt.h"
#include "knl/rt_memobj.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "pub/utl_path.h"

namespace {

struct dcr_sys {
  os_mutex2 mutex;
  rt_memobj *mem;
  udbyte *block;
  udbyte *image;  // the image, then (once loaded) its cluster-resource area
  udint4 disk_ver;
  char path[DCR_PATH_LEN + 1];
  os_handle handle;
  udint2 n_group;
  sdint4 inited;
  udint2 mode;
};

dcr_sys global_dcr_sys;
dcr_sys &S = global_dcr_sys;

// Handles of the distributed file system take at most this much per read.
constexpr udint4 k_dfs_piece = 32767;

bool is_dfs_handle(os_handle h) { return h >= 0 && (h & OS_FILE_DFS_BIT) != 0; }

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

udbyte *align512(udbyte *p) { return (udbyte *)(((uintptr_t)p + 511) & ~(uintptr_t)511); }

sdint8 area_disk_off(udint4 off) {
  return (sdint8)dcr_get_disk_offset() + DCR_AREA_DISK_OFFSET + off;
}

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
  dcr_close_dcr_file();
  os_mutex2_free(&S.mutex);
  if (S.mem != nullptr) rt_memobj_destroy(nullptr, S.mem);
  S.mem = nullptr;
  S.block = S.image = nullptr;
  S.inited = 0;
}

bool grp_record_ok(const udbyte *grp) {
  return dcr_rec_checksum_ok(grp, DCR_GRP_OFF_CHECKSUM, dcr_grp_get_checksum(grp));
}

void fill_grp_info(udint2 g, const udbyte *grp, dcr_grp_info *out) {
  out->group_seqno = g;
  out->type = dcr_grp_get_group_type(grp);
  out->n_ep = dcr_grp_get_n_ep(grp);
  out->err_n_ep = dcr_grp_get_err_n_ep(grp);
  out->disk_check_err_count = dcr_grp_get_disk_check_err_count(grp);
  dcr_grp_get_grp_name(grp, out->name);
  out->name[DCR_NAME_LEN] = out->name[DCR_NAME_LEN + 1] = 0;
  dcr_grp_get_ep_arr(grp, out->ep_arr);
  dcr_grp_get_err_ep_arr(grp, out->err_ep_arr);
  memset(out->ep_map, 0xFF, sizeof out->ep_map);
  udbyte n = std::min<udbyte>(out->n_ep, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (out->ep_arr[k] < DCR_MAX_EPS) out->ep_map[out->ep_arr[k]] = k;
}

void copy_text(char *dst, const char *src, size_t n) {
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool slot_in(const udbyte *arr, udbyte n, udbyte slot) {
  n = std::min<udbyte>(n, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (arr[k] == slot) return true;
  return false;
}

}  // namespace

void dcr_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void dcr_sys_exit(void) { os_mutex2_exit(&S.mutex); }

udint4 dcr_get_disk_offset(void) {
  return S.disk_ver == DCR_DISK_VER_4100 ? DCR_DISK_OFFSET_4100 : 0;
}
udint2 dcr_get_dcr_mode(void) { return S.mode; }
sdint4 dcr_set_dcr_mode(udint2 mode) {
  S.mode = mode;
  return 0;
}

sdint4 dcr_open_dcr_file(const char *path) {
  if (!os_file_path_is_asm(path) && !os_file_path_is_dfs(path)) {
    // Only a regular file or a device holds a disk: a FIFO would block
    // and a directory opens read-only.
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return -1;
  }
  return os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
}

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

void dcr_flush_to_disk(udint4 off, udint4 len) {
  // Only the bytes that changed: a whole-image write would put back every
  // other record as this node last read it, undoing other nodes' changes.
  if (!os_file_write_by_offset(S.handle, area_disk_off(off), S.image + off, len)) {
    aq_fprintf_inner(stderr, "flush offset %d, length %d fail.\n", (int)off, (int)(udint2)len);
    kx_sys_halt(DCR_HALT_MSG, -1);
  }
}

sdint4 dcr_file_is_dcr_vote(const char *path, sdint4 kind) {
  if (path == nullptr || os_file_path_is_asm(path)) return 0;
  os_handle h = dcr_open_dcr_file(path);
  if (h == OS_INVALID_HANDLE) return 0;
  udbyte raw[1024 + 512];
  udbyte *buf = align512(raw);
  bool ok = os_file_type_via_path(path) == OS_FILE_TYPE_DEVICE || os_file_size_in_bytes(h) >= 1024;
  ok = ok && os_file_read_by_offset(h, 0, buf, 1024);
  os_file_close(h);
  if (!ok || dcr_disk_hdr_get_magic(buf) != DCR_DISK_MAGIC) return 0;
  udint2 id = dcr_disk_hdr_get_group_id(buf);
  if (kind == DCR_KIND_DCR) return id == DCR_DISK_GROUP_ID_DCR;
  if (kind == DCR_KIND_VTD) return id == DCR_DISK_GROUP_ID_VTD;
  return id == DCR_DISK_GROUP_ID_DCR || id == DCR_DISK_GROUP_ID_VTD;
}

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

sdint4 dcr_check_dcr_vtd_is_multi(rt_memobj *mem, const char *path, sdint4 kind) {
  if (path == nullptr || path[0] == 0) return 0;
  size_t plen = strlen(path);
  char *parent = (char *)os_malloc(plen + 1);
  if (parent == nullptr) return 0;
  sdint4 found = 0;
  char name[OS_DIR_NAME_SIZE];
  auto test = [&](const char *entry) {
    kx_snprintf(name, sizeof name, "%s/%s", parent, entry);
    return strcmp(name, path) != 0 && dcr_file_is_dcr_vote(name, kind) == 1;
  };
  if (dcr_get_parent_dir(path, parent) && parent[0] != 0 && !is_root_dir(parent)) {
    if (strncmp(parent, "/dev", 4) == 0) {
      constexpr sdint4 k_room = 24;
      static thread_local char small[k_room * OS_DIR_NAME_SIZE];
      char *names = small;
      sdint4 count = 0;
      bool all = os_dir_get_raw_dev(parent, names, k_room, &count) != 0;
      bool taken = false;
      if (!all && count > k_room) {
        size_t bytes = (size_t)count * OS_DIR_NAME_SIZE;
        names = (char *)(mem != nullptr ? rt_memobj_alloc(nullptr, mem, bytes, KX_FLINE)
                                        : os_malloc(bytes));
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

sdint4 dcr_sys_init(rt_memobj *mem, const char *path, udint4 *disk_ver_out, char *msg,
                    udint4 *msg_len_out) {
  if (msg != nullptr) msg[0] = 0;
  if (S.inited) return 0;
  os_thread_sleep_low(10);
  if (dcr_check_dcr_vtd_is_multi(mem, path, DCR_KIND_DCR)) {
    if (msg != nullptr) strcpy(msg, "Too many dcr disks\n");
    if (msg_len_out != nullptr) *msg_len_out = msg != nullptr ? (udint4)strlen(msg) : 0;
    return DCR_EC_TOO_MANY;
  }
  const size_t room = 160 + (path != nullptr ? strlen(path) : 0);
  auto fail = [&](sdint4 code) {
    if (msg_len_out != nullptr) *msg_len_out = msg != nullptr ? (udint4)strlen(msg) : 0;
    init_undo();
    return code;
  };
  memset(&S, 0, sizeof S);
  S.handle = OS_INVALID_HANDLE;
  os_mutex2_create(&S.mutex);
  os_mutex2_set_level(&S.mutex, DCR_MUTEX_LEVEL);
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
  S.image = align512(S.block);
  copy_text(S.path, path, strnlen(path, DCR_PATH_LEN));

  udbyte *hdr = S.image;
  if (!os_file_read_by_offset(S.handle, 0, hdr, DCR_DISK_HDR_LEN)) {
    set_msg(msg, room, "Read disk:[%s] failed\n", path);
    return fail(DCR_EC_READ);
  }
  auto hdr_sum_ok = [](const udbyte *h) {
    return dcr_disk_hdr_get_checksum(h) == dcr_rec_checksum(h, DCR_DISK_OFF_CHECKSUM);
  };
  if (!hdr_sum_ok(hdr) && dcr_disk_hdr_get_version(hdr) > 4097) {
    set_msg(msg, room, "Check dcr disk:[%s] checksum failed\n", path);
    return fail(DCR_EC_CHECKSUM);
  }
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
  S.disk_ver = ver;
  udint2 gid = dcr_disk_hdr_get_group_id(hdr);
  if (gid != DCR_DISK_GROUP_ID_DCR) {
    set_msg(msg, room, "Check dcr disk:[%s] group_id:[%d] failed, expected id:[%d]\n", path, gid,
            DCR_DISK_GROUP_ID_DCR);
    return fail(DCR_EC_CHECKSUM);
  }
  if (!disk_read(S.handle, dcr_get_disk_offset(), S.image, DCR_IMAGE_LEN)) {
    set_msg(msg, room, "CRS load DCR %s metadata fail.\n", S.path);
    return fail(DCR_EC_READ);
  }
  S.image += DCR_AREA_DISK_OFFSET;
  dcr_hdr_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_hdr_info(&info);
  if (rc < 0) {
    set_msg(msg, room, "DCR disk check checksum failed, please check and try again.");
    return fail(rc);
  }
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

sdint4 dcr_dll_get_hdr_info(dcr_hdr_info *out) {
  udbyte *h = S.image;
  dcr_sys_enter();
  dcr_load_from_disk(h, 0, DCR_CTL_HDR_LEN);
  out->version = dcr_ctl_hdr_get_ver(h);
  out->n_group = dcr_ctl_hdr_get_n_group(h);
  out->sig = dcr_ctl_hdr_get_sig(h);
  out->checksum = dcr_ctl_hdr_get_checksum(h);
  out->oguid = dcr_ctl_hdr_get_oguid(h);
  out->mode = out->version >= DCR_VER_MODE ? dcr_ctl_hdr_get_dcr_mode(h) : 0;
  memcpy(out->enc_passwd, h + DCR_CTL_OFF_ENC_PASSWD, DCR_ENC_PASSWD_LEN);
  dcr_hdr_get_vtd_path(h, out->vtd_path);
  out->vtd_path[DCR_PATH_LEN] = 0;
  copy_text(out->disk_path, S.path, DCR_PATH_LEN);
  udint4 stored = out->checksum;
  dcr_sys_exit();
  if (out->version >= DCR_VER_HDR_CHECKSUM && stored != dcr_rec_checksum(h, DCR_CTL_OFF_CHECKSUM))
    return DCR_EC_CHECKSUM;
  return 0;
}

sdint4 dcr_dll_get_vtd_path(char *dst) {
  dcr_hdr_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_hdr_info(&info);
  if (rc != 0) return rc;
  copy_text(dst, info.vtd_path, strnlen(info.vtd_path, DCR_PATH_LEN));
  return 0;
}

sdint4 dcr_dll_get_grp_info(udint2 g, dcr_grp_info *out) {
  udint4 off = dcr_grp_area_off(g);
  udbyte *grp = S.image + off;
  dcr_sys_enter();
  dcr_load_from_disk(grp, off, DCR_GRP_LEN);
  for (int tries = 1; !grp_record_ok(grp); tries++) {
    if (tries == DCR_GRP_READ_TRIES) {
      dcr_sys_exit();
      return DCR_EC_CHECKSUM;
    }
    // A writer on another node may be half-way: wait and read again,
    // letting other threads use the layer meanwhile.
    dcr_sys_exit();
    os_thread_sleep_low(DCR_GRP_RETRY_MS);
    dcr_sys_enter();
    dcr_load_from_disk(grp, off, DCR_GRP_LEN);
  }
  fill_grp_info(g, grp, out);
  dcr_sys_exit();
  return 0;
}

sdint4 dcr_dll_set_grp_info(udint2 g, const dcr_grp_info *info) {
  udint4 off = dcr_grp_area_off(g);
  udbyte *grp = S.image + off;
  dcr_sys_enter();
  memset(grp, 0, DCR_GRP_LEN);
  dcr_grp_set_group_type(grp, info->type);
  dcr_grp_set_n_ep(grp, info->n_ep);
  dcr_grp_set_err_n_ep(grp, info->err_n_ep);
  dcr_grp_set_disk_check_err_count(grp, info->disk_check_err_count);
  memcpy(grp + DCR_GRP_OFF_NAME, info->name, DCR_NAME_LEN);
  dcr_grp_set_ep_arr(grp, info->ep_arr);
  dcr_grp_set_err_ep_arr(grp, info->err_ep_arr);
  dcr_grp_set_checksum(grp, dcr_rec_checksum(grp, DCR_GRP_OFF_CHECKSUM));
  dcr_flush_to_disk(off, DCR_GRP_LEN);
  dcr_sys_exit();
  return 0;
}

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
  if (out->vip[0] == 0)
    out->vip_netmask[0] = 0;
  else if (out->vip_netmask[0] == 0 || hdr_ver < DCR_VER_OWN_NETMASK)
    strcpy(out->vip_netmask, DCR_DEFAULT_NETMASK);
}

sdint4 dcr_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out) {
  udint4 off = dcr_ep_area_off(type, slot);
  if (off == 0 || slot >= DCR_MAX_EPS) return DCR_EC_NO_GRP_TYPE;
  udbyte *ep = S.image + off;
  dcr_sys_enter();
  dcr_load_from_disk(ep, off, DCR_EP_LEN);
  if (!dcr_rec_checksum_ok(ep, DCR_EP_CHECK_LEN_V1, dcr_ep_get_ep_checksum(ep))) {
    dcr_sys_exit();
    return DCR_EC_CHECKSUM;
  }
  dcr_ep_info_from_rec(ep, slot, dcr_ctl_hdr_get_ver(S.image), out);
  dcr_sys_exit();
  size_t n = strlen(out->host);
  if (n >= 2 && out->host[0] == '[' && out->host[n - 1] == ']') {
    char inner[DCR_NAME_LEN + 1];
    copy_text(inner, out->host + 1, n - 2);
    if (ipv6_validate(inner) || ipv6_validate(out->host)) strcpy(out->host, inner);
  }
  return 0;
}

sdint4 dcr_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out, udbyte *ok_arr,
                                      udbyte *ep_arr, udbyte *ep_map) {
  if (n_ep_out != nullptr) *n_ep_out = 0;
  *n_ok_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  if (n_ep_out != nullptr) *n_ep_out = info.n_ep;
  udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS), ok = 0;
  for (udbyte k = 0; k < n; k++)
    if (!slot_in(info.err_ep_arr, info.err_n_ep, info.ep_arr[k])) ok_arr[ok++] = info.ep_arr[k];
  *n_ok_out = ok;
  if (ep_arr != nullptr) memcpy(ep_arr, info.ep_arr, DCR_MAX_EPS);
  memcpy(ep_map, info.ep_map, DCR_MAX_EPS);
  return 0;
}

sdint4 dcr_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr, udbyte *ep_map) {
  return dcr_dll_group_get_ok_ep_arr_ex(g, nullptr, n_ok_out, ok_arr, nullptr, ep_map);
}

sdint4 dcr_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr, udbyte *ep_map) {
  *n_err_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  *n_err_out = info.err_n_ep;
  if (info.err_n_ep != 0) memcpy(err_arr, info.err_ep_arr, DCR_MAX_EPS);
  memcpy(ep_map, info.ep_map, DCR_MAX_EPS);
  return 0;
}

sdint4 dcr_dll_group_append_err_ep(udint2 g, udbyte pos) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  // The arrays hold 16 entries; nothing beyond them is touched.
  if (pos >= DCR_MAX_EPS || info.err_n_ep >= DCR_MAX_EPS) return 0;
  udbyte slot = info.ep_arr[pos];
  if (slot_in(info.err_ep_arr, info.err_n_ep, slot)) return 0;
  info.err_ep_arr[info.err_n_ep++] = slot;
  return dcr_dll_set_grp_info(g, &info);
}

sdint4 dcr_dll_group_remove_err_ep(udint2 g, udbyte pos) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  if (pos >= DCR_MAX_EPS || info.err_n_ep == 0) return 0;
  udbyte slot = info.ep_arr[pos];
  udbyte n = std::min<udbyte>(info.err_n_ep, DCR_MAX_EPS);
  udbyte k = 0;
  while (k < n && info.err_ep_arr[k] != slot) k++;
  if (k == n) return 0;
  memmove(info.err_ep_arr + k, info.err_ep_arr + k + 1, (size_t)(n - k - 1));
  info.err_n_ep = (udbyte)(n - 1);
  return dcr_dll_set_grp_info(g, &info);
}

sdint4 dcr_dll_group_err_ep_clear(udint2 g) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  info.err_n_ep = 0;
  memset(info.err_ep_arr, 0xFF, DCR_MAX_EPS);
  return dcr_dll_set_grp_info(g, &info);
}

sdint4 dcr_dll_find_group_seqno(udint2 type, udint2 slot) {
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr_dll_get_grp_info(g, &info) != 0) continue;
    if (info.type == type && slot < DCR_MAX_EPS && slot_in(info.ep_arr, info.n_ep, (udbyte)slot))
      return g;
  }
  return -1;
}

sdint4 dcr_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out) {
  sdint4 g = dcr_dll_find_group_seqno(type, 0);
  if (g < 0) return DCR_EC_NO_EP_NAME;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr_dll_get_grp_info((udint2)g, &info);
  if (rc != 0) return rc;
  udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
  for (udint2 s = 0; s < n; s++)
    if (dcr_dll_get_ep_info_by_type(type, s, out) == 0 && strcasecmp(out->name, name) == 0)
      return 0;
  return DCR_EC_NO_EP_NAME;
}

sdint4 dcr_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                     udint2 *seqno_out, udint2 *grp_out) {
  if (grp_out != nullptr) *grp_out = (udint2)-1;
  if (S.n_group == 0) return DCR_EC_NO_GRP_TYPE;
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr_dll_get_grp_info(g, &info) != 0 || info.type != type) continue;
    if (type != DCR_GRP_TYPE_DB || name == nullptr) {
      if (grp_out != nullptr) *grp_out = g;
      return 0;
    }
    udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
    for (udbyte k = 0; k < n; k++) {
      dcr_ep_info ep;
      memset(&ep, 0, sizeof ep);
      sdint4 rc = dcr_dll_get_ep_info_by_type(type, info.ep_arr[k], &ep);
      if (rc != 0) return rc;
      if (strcasecmp(ep.name, name) == 0) {
        if (slot_out != nullptr) *slot_out = info.ep_arr[k];
        if (seqno_out != nullptr) *seqno_out = ep.ep_seqno;
        if (grp_out != nullptr) *grp_out = g;
        return 0;
      }
    }
  }
  return DCR_EC_NO_GRP_TYPE;
}

sdint4 dcr_dll_get_group_seq_by_name(const char *name, udbyte *grp_out) {
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr_dll_get_grp_info(g, &info) == 0 && strcasecmp(info.name, name) == 0) {
      *grp_out = (udbyte)g;
      return 0;
    }
  }
  return DCR_EC_NO_GRP_NAME;
}

sdint4 dcr_dll_get_n_group(udint2 type) {
  sdint4 n = 0;
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr_dll_get_grp_info(g, &info) == 0 && info.type == type) n++;
  }
  return n;
}

sdint4 dcr_dll_get_disk_err_cnt(udint2 g) {
  dcr_sys_enter();
  sdint4 n = dcr_grp_get_disk_check_err_count(S.image + dcr_grp_area_off(g));
  dcr_sys_exit();
  return n;
}
