/*
 * Writes the cluster configuration to disks and reads it back as a control header, fixed-size
 * group records and one area of endpoint records per group type. The write paths for a whole
 * configuration meet in dcr_ctl_write_copies, which builds the header once and then fills one copy
 * after another. Reading has a fixed order: the header's version and group count steer the group
 * reads, and a group's type and slot array then locate its endpoints. The _low functions take the
 * area base and the record from the caller, while their wrappers look up the base and use the
 * process-wide record. The password functions touch only the header.
 */
#include "dcr_dll/dcr_ctl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_rec.h"
#include "err/kxerr.h"
#include "os/os_file.h"
#include "os/os_mem.h"

namespace {

constexpr udint4 k_align = OS_FILE_DIO_ALIGN;
constexpr udint4 k_dfs_max_read = 32767;  // largest read the distributed file system takes

// A 512-aligned, zeroed buffer freed at the end of its scope.
struct abuf {
  // The size is rounded up to a whole number of alignment units, as aligned_alloc expects: with
  // 512, a len of 700 allocates 1024. Only the first len bytes are zeroed. A failed allocation
  // leaves p null, which the users test before the first access.
  explicit abuf(size_t len) : len(len) {
    p = (udbyte *)std::aligned_alloc(k_align, (len + k_align - 1) / k_align * k_align);
    if (p != nullptr) memset(p, 0, len);
  }
  ~abuf() { std::free(p); }
  abuf(const abuf &) = delete;
  abuf &operator=(const abuf &) = delete;
  udbyte *p;
  size_t len;
};

// Characters of src (at most cap) followed by a NUL.
void put_text(udbyte *dst, const char *src, size_t cap) {
  // The NUL comes on top of cap, so dst needs cap + 1 bytes; a longer src is cut without notice.
  size_t n = strnlen(src, cap);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Copies all len bytes, including those after an embedded NUL, so dst needs len + 1 bytes. The
// added NUL ends a field that fills its whole width on disk.
void get_text(char *dst, const udbyte *src, size_t len) {
  memcpy(dst, src, len);
  dst[len] = 0;
}

bool read_at(sdint4 h, udint8 off, udbyte *buf, udint4 len) {
  // The sign test comes first because a negative handle could also have the file system bit set. A
  // 65536-byte record is read here in three pieces: 32767, 32767 and 2 bytes.
  if (h >= 0 && (h & OS_FILE_DFS_BIT) != 0) {
    for (udint4 done = 0; done < len;) {
      udint4 chunk = len - done < k_dfs_max_read ? len - done : k_dfs_max_read;
      if (os_file_read_by_offset(h, (sdint8)(off + done), buf + done, chunk) == 0) return false;
      done += chunk;
    }
    return true;
  }
  return os_file_read_by_offset(h, (sdint8)off, buf, len) != 0;
}

// The control header of hdr on top of the one read at the first disk.
sdint4 build_hdr(sdint4 handle, udint8 base, const dcr_cfg_sys_t *hdr, udbyte *buf) {
  // The stored header is the starting point, so bytes that are not set below survive the rewrite.
  // They come from the first disk and reach the other copies too.
  memset(buf, 0, DCR_CTL_HDR_LEN);
  if (!read_at(handle, base, buf, DCR_CTL_HDR_LEN)) return DCR_CTL_EC_READ;
  kx_le_put_u32(buf + DCR_CTL_OFF_SIG, DCR_CTL_SIG);
  kx_le_put_u16(buf + DCR_CTL_OFF_VER, DCR_CTL_VERSION);
  kx_le_put_u16(buf + DCR_CTL_OFF_N_GROUP, hdr->n_grp);
  memcpy(buf + DCR_CTL_OFF_VTD_PATH, hdr->path, DCR_PATH_LEN);
  kx_le_put_u64(buf + DCR_CTL_OFF_OGUID, hdr->oguid);
  kx_le_put_u16(buf + DCR_CTL_OFF_MODE, hdr->mode);
  kx_le_put_u16(buf + DCR_CTL_OFF_MODE + 2, 0);
  memset(buf + 328, 0, DCR_CTL_OFF_CHECKSUM - 328);
  // Comes last because the checksum covers every byte in front of its own field.
  kx_le_put_u32(buf + DCR_CTL_OFF_CHECKSUM, dcr_rec_checksum(buf, DCR_CTL_OFF_CHECKSUM));
  return 0;
}

// Timestamps of every group and endpoint of a record, in list order.
std::vector<udint8> stamps_of(const dcr_cfg_sys_t *rec) {
  // Each group's stamp is followed by those of its endpoints. restore_stamps walks the same way
  // without checking the length, so no group or endpoint may be added, removed or moved between
  // the two calls.
  std::vector<udint8> v;
  for (const dcr_cfg_grp *g = rec->grp_lst.first; g != nullptr; g = g->next) {
    v.push_back(g->timestamp);
    for (const dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next)
      v.push_back(e->timestamp);
  }
  return v;
}

void restore_stamps(dcr_cfg_sys_t *rec, const std::vector<udint8> &v) {
  size_t i = 0;
  for (dcr_cfg_grp *g = rec->grp_lst.first; g != nullptr; g = g->next) {
    g->timestamp = v[i++];
    for (dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next) e->timestamp = v[i++];
  }
}

// Parallel to k_ep_areas: the same index gives a group type and the area of its endpoints, so both
// tables must change together.
const udint2 k_types[3] = {DCR_GRP_TYPE_CSS, DCR_GRP_TYPE_ASM, DCR_GRP_TYPE_DB};
const udint4 k_ep_areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};

// Reads the control header at off into rec (steps shared by the disk
// readers): signature, version, checksum, oguid, group count, path, mode.
sdint4 take_hdr(const udbyte *hdr, dcr_cfg_sys_t *rec) {
  // The fields are filled before any check, so rec holds the header's values even when a code is
  // returned. The caller has to check the signature itself.
  rec->ver = dcr_ctl_hdr_get_ver(hdr);
  rec->checksum = dcr_ctl_hdr_get_checksum(hdr);
  rec->oguid = dcr_ctl_hdr_get_oguid(hdr);
  rec->n_grp = dcr_ctl_hdr_get_n_group(hdr);
  get_text(rec->path, hdr + DCR_CTL_OFF_VTD_PATH, DCR_PATH_LEN);
  // Headers up to version 259 give mode 0 whatever their bytes hold.
  rec->mode = rec->ver > 259 ? dcr_ctl_hdr_get_dcr_mode(hdr) : 0;
  if (rec->n_grp == 0) return DCR_CTL_EC_CORRUPT;
  // Versions up to 257 are accepted without comparing the checksum; a group count of zero is
  // refused for every version.
  if (rec->ver > 257 && rec->checksum != dcr_rec_checksum(hdr, DCR_CTL_OFF_CHECKSUM))
    return DCR_CTL_EC_CORRUPT;
  return 0;
}

}  // namespace

// Returns 1 on success and 0 on failure, the reverse of the 0-or-code convention used by its
// callers. It stops at the first failing disk, and the disks before it keep the new data.
sdint4 dcr_ctl_write(sdint4 n, const sdint4 *handles, const udint8 *bases, udint8 off,
                     const void *buf, udint4 len) {
  for (sdint4 i = 0; i < n; i++)
    if (os_file_write_by_offset(handles[i], (sdint8)(bases[i] + off), buf, len) == 0) return 0;
  return 1;
}

sdint4 dcr_ctl_write_ep_infos(sdint4 n, const sdint4 *handles, const udint8 *bases, udint8 area,
                              dcr_cfg_ep_lst *lst, udbyte *buf, udint4 disk_ver) {
  // For disk versions above 0x3000 the load path of each endpoint is the single path of the
  // process-wide record, even when lst belongs to another record.
  const char *load_path = dcr_cfg_sys_get()->path;
  udint4 k = 0;
  // The slot on disk is the position in the list, not e->slot: the third endpoint goes to area + 2
  // * DCR_EP_LEN.
  for (dcr_cfg_ep *e = lst->first; e != nullptr; e = e->next, k++) {
    memset(buf, 0, DCR_EP_LEN);
    put_text(buf + DCR_EP_OFF_NAME, e->name, DCR_NAME_LEN);
    put_text(buf + DCR_EP_OFF_HOST, e->host, DCR_NAME_LEN);
    put_text(buf + DCR_EP_OFF_ASM_LOAD_PATH, disk_ver > 0x3000 ? load_path : e->asm_load_path,
             DCR_PATH_LEN);
    put_text(buf + DCR_EP_OFF_BAK_PATH, e->crs_bak_path, DCR_PATH_LEN);
    put_text(buf + DCR_EP_OFF_VIP, e->vip, DCR_NAME_LEN);
    put_text(buf + DCR_EP_OFF_NETMASK, e->vip_netmask, DCR_NAME_LEN);
    kx_le_put_u16(buf + DCR_EP_OFF_GRP_SEQNO, e->grp != nullptr ? e->grp->seqno : 0);
    kx_le_put_u16(buf + DCR_EP_OFF_SEQNO, e->seqno);
    kx_le_put_u16(buf + DCR_EP_OFF_PORT, e->port);
    kx_le_put_u16(buf + DCR_EP_OFF_CHECK_PORT, e->check_port);
    kx_le_put_i32(buf + DCR_EP_OFF_SHM_KEY, e->shm_key);
    kx_le_put_i32(buf + DCR_EP_OFF_SHM_SIZE, e->shm_size);
    // The stamp is raised in memory before the write and stays raised if the write fails. It has
    // to be in the buffer before the checksum is taken.
    e->timestamp++;
    kx_le_put_u64(buf + DCR_EP_OFF_TIMESTAMP, e->timestamp);
    kx_le_put_u32(buf + DCR_EP_OFF_CHECKSUM, dcr_rec_checksum(buf, DCR_EP_CHECK_LEN_V3));
    if (dcr_ctl_write(n, handles, bases, area + (udint8)k * DCR_EP_LEN, buf, DCR_EP_LEN) == 0)
      return DCR_CTL_EC_WRITE;
  }
  // Slots behind the last endpoint are overwritten with zeros so that no earlier endpoint remains
  // there. With two endpoints, slots 2 to DCR_MAX_EPS - 1 are cleared; an empty list clears the
  // whole area.
  if (k < DCR_MAX_EPS) {
    memset(buf, 0, DCR_EP_LEN);
    for (; k < DCR_MAX_EPS; k++)
      if (dcr_ctl_write(n, handles, bases, area + (udint8)k * DCR_EP_LEN, buf, DCR_EP_LEN) == 0)
        return DCR_CTL_EC_WRITE;
  }
  return 0;
}

sdint4 dcr_ctl_write_grp_infos(dcr_cfg_sys_t *rec, sdint4 n, const sdint4 *handles,
                               const udint8 *bases, udint8 off, udbyte *buf, void *) {
  udint4 k = 0;
  // A group's number is not stored in its record. The reader derives it from the slot, so the list
  // order written here decides the numbers read back.
  for (dcr_cfg_grp *g = rec->grp_lst.first; g != nullptr; g = g->next, k++) {
    memset(buf, 0, DCR_GRP_LEN);
    put_text(buf + DCR_GRP_OFF_NAME, g->name, DCR_NAME_LEN);
    // The limits keep the two copies below within the slot arrays.
    udbyte n_ep = g->n_ep < DCR_MAX_EPS ? g->n_ep : DCR_MAX_EPS;
    udbyte n_err = g->n_err_ep < DCR_MAX_EPS ? g->n_err_ep : DCR_MAX_EPS;
    memcpy(buf + DCR_GRP_OFF_EP_ARR, g->ep_arr, n_ep);
    memcpy(buf + DCR_GRP_OFF_ERR_EP_ARR, g->err_ep_arr, n_err);
    kx_le_put_u16(buf + DCR_GRP_OFF_TYPE, g->type);
    buf[DCR_GRP_OFF_N_EP] = g->n_ep;
    buf[DCR_GRP_OFF_ERR_N_EP] = g->n_err_ep;
    kx_le_put_i32(buf + DCR_GRP_OFF_DSKCHK_CNT, g->dskchk_cnt);
    g->timestamp++;
    kx_le_put_u64(buf + DCR_GRP_OFF_TIMESTAMP, g->timestamp);
    kx_le_put_u32(buf + DCR_GRP_OFF_CHECKSUM, dcr_rec_checksum(buf, DCR_GRP_OFF_CHECKSUM));
    if (dcr_ctl_write(n, handles, bases, off + (udint8)k * DCR_GRP_LEN, buf, DCR_GRP_LEN) == 0)
      return DCR_CTL_EC_WRITE;
  }
  return 0;
}

// Written copy by copy rather than record by record across the copies: a
// writer killed half-way then leaves at most one copy that is neither the
// old nor the new configuration, and the copies still vote one of them (or
// none). Record by record, every copy would hold the same mix of old and new
// records, which the content vote accepts.
sdint4 dcr_ctl_write_copies(sdint4 n, const sdint4 *handles, const udint8 *bases, udint4 disk_ver,
                            const dcr_cfg_sys_t *hdr, dcr_cfg_sys_t *body, sdint4 clear_absent) {
  if (n <= 0) return 0;
  abuf hbuf(DCR_CTL_HDR_LEN);
  abuf gbuf(DCR_GRP_LEN);
  abuf ebuf(DCR_EP_LEN);
  if (hbuf.p == nullptr || gbuf.p == nullptr || ebuf.p == nullptr) return DCR_CTL_EC_OOM;
  // Built before the first write, so a failure to read the old header leaves the disks unchanged.
  sdint4 rc = build_hdr(handles[0], bases[0], hdr, hbuf.p);
  if (rc != 0) return rc;
  // The record writers raise the stamps in body on each pass. Starting every copy from the saved
  // values keeps the copies identical: a stamp of 7 becomes 8 on all of them, instead of 8, 9 and
  // 10 on three disks. After a complete run body holds the values raised once.
  const std::vector<udint8> before = stamps_of(body);
  dcr_cfg_ep_lst empty{};
  for (sdint4 i = 0; i < n; i++) {
    restore_stamps(body, before);
    const sdint4 *h = handles + i;
    const udint8 *b = bases + i;
    if (dcr_ctl_write(1, h, b, 0, hbuf.p, DCR_CTL_HDR_LEN) == 0) return DCR_CTL_EC_WRITE;
    for (int t = 0; t < 3; t++) {
      dcr_cfg_grp *g = dcr_grp_find_by_type_low(body, k_types[t]);
      // Without clear_absent, the endpoint area of a type that body lacks keeps its old contents;
      // with it, the empty list zeroes that area.
      if (g == nullptr && clear_absent == 0) continue;
      rc = dcr_ctl_write_ep_infos(1, h, b, k_ep_areas[t], g != nullptr ? &g->ep_lst : &empty,
                                  ebuf.p, disk_ver);
      if (rc != 0) return rc;
    }
    rc = dcr_ctl_write_grp_infos(body, 1, h, b, DCR_GRP_AREA_OFF, gbuf.p, nullptr);
    if (rc != 0) return rc;
    // Zeroes the group slots from hdr->n_grp up to DCR_MAX_GROUPS, so groups from a larger earlier
    // configuration do not linger. The start comes from hdr, not from the length of body's list.
    if (hdr->n_grp <= 255) {
      memset(gbuf.p, 0, DCR_GRP_LEN);
      for (udint4 k = hdr->n_grp; k < DCR_MAX_GROUPS; k++)
        if (dcr_ctl_write(1, h, b, dcr_grp_area_off((udint2)k), gbuf.p, DCR_GRP_LEN) == 0)
          return DCR_CTL_EC_WRITE;
    }
  }
  return 0;
}

sdint4 dcr_ctl_write_to_file_low(sdint4 handle, udint8 base, dcr_cfg_sys_t *rec) {
  // The same record supplies header and groups, and endpoint areas of group types it lacks stay as
  // they are.
  return dcr_ctl_write_copies(1, &handle, &base, DCR_CTL_EP_VER_V3, rec, rec, 0);
}

// Needs rec->n_grp and rec->ver from the header, and a buf of at least DCR_GRP_LEN bytes. On
// failure the groups already appended stay in rec for the caller to release.
sdint4 dcr_cfg_get_grp_info_low(sdint4 handle, udint8 base, dcr_cfg_sys_t *rec, udbyte *buf) {
  for (udint4 k = 0; k < rec->n_grp; k++) {
    if (!read_at(handle, base + dcr_grp_area_off((udint2)k), buf, DCR_GRP_LEN))
      return DCR_CTL_EC_READ;
    dcr_cfg_grp *g = (dcr_cfg_grp *)os_malloc(sizeof *g);
    if (g == nullptr) return DCR_CTL_EC_OOM;
    memset(g, 0, sizeof *g);
    // The slot number becomes the group number, by which dcr_cfg_get_ep_info_low finds the group
    // again.
    g->seqno = (udint2)k;
    g->type = dcr_grp_get_group_type(buf);
    g->n_ep = dcr_grp_get_n_ep(buf);
    g->n_err_ep = dcr_grp_get_err_n_ep(buf);
    g->timestamp = kx_le_get_u64(buf + DCR_GRP_OFF_TIMESTAMP);
    g->dskchk_cnt = dcr_grp_get_disk_check_err_count(buf);
    g->checksum = dcr_grp_get_checksum(buf);
    get_text(g->name, buf + DCR_GRP_OFF_NAME, DCR_NAME_LEN);
    dcr_grp_get_ep_arr(buf, g->ep_arr);
    dcr_grp_get_err_ep_arr(buf, g->err_ep_arr);
    // A group that fails the check is not in the list yet, so it must be freed here; destroying
    // rec would not reach it.
    if (rec->ver > 257 && g->checksum != dcr_rec_checksum(buf, DCR_GRP_OFF_CHECKSUM)) {
      os_free(g);
      return DCR_CTL_EC_CORRUPT;
    }
    dcr_cfg_grp_append(rec, g);
  }
  return 0;
}

// The groups must have been read into rec first. As with groups, endpoints appended before a
// failure stay in rec for the caller to release.
sdint4 dcr_cfg_get_ep_info_low(sdint4 handle, udint8 base, udint4 disk_ver, dcr_cfg_sys_t *rec,
                               udint2 gno, udbyte *buf, udint2 hdr_ver) {
  dcr_cfg_grp *g = rec->grp_lst.first;
  while (g != nullptr && g->seqno != gno) g = g->next;
  if (g == nullptr) return DCR_CTL_EC_FAIL;
  udint4 area = dcr_ep_area_off(g->type, 0);
  // An area offset of 0 marks a group type that has no endpoint area, which is treated as
  // corruption.
  if (area == 0) return DCR_CTL_EC_CORRUPT;
  // The length covered by an endpoint checksum depends on the disk version, not on the header
  // version.
  udint4 check_len = disk_ver > 0x3000 ? DCR_EP_CHECK_LEN_V3 : DCR_EP_CHECK_LEN_V1;
  for (udint4 k = 0; k < g->n_ep && k < DCR_MAX_EPS; k++) {
    // The slot array, not the loop index, picks the record: with n_ep 2 and ep_arr {3, 0}, slot 3
    // is read first and then slot 0. The list follows that order.
    udbyte slot = g->ep_arr[k];
    if (!read_at(handle, base + area + (udint8)slot * DCR_EP_LEN, buf, DCR_EP_LEN))
      return DCR_CTL_EC_READ;
    dcr_cfg_ep *e = (dcr_cfg_ep *)os_malloc(sizeof *e);
    if (e == nullptr) return DCR_CTL_EC_OOM;
    memset(e, 0, sizeof *e);
    e->kind = g->type;
    e->slot = slot;
    e->seqno = dcr_ep_get_ep_seqno(buf);
    e->shm_key = dcr_ep_get_ep_shm_key(buf);
    e->shm_size = dcr_ep_get_ep_shm_size(buf);
    e->port = dcr_ep_get_ep_lsnr_port(buf);
    e->check_port = dcr_ep_get_ep_check_port(buf);
    e->timestamp = kx_le_get_u64(buf + DCR_EP_OFF_TIMESTAMP);
    e->checksum = dcr_ep_get_ep_checksum(buf);
    get_text(e->name, buf + DCR_EP_OFF_NAME, DCR_NAME_LEN);
    get_text(e->host, buf + DCR_EP_OFF_HOST, DCR_NAME_LEN);
    get_text(e->asm_load_path, buf + DCR_EP_OFF_ASM_LOAD_PATH, DCR_PATH_LEN);
    get_text(e->crs_bak_path, buf + DCR_EP_OFF_BAK_PATH, DCR_PATH_LEN);
    get_text(e->vip, buf + DCR_EP_OFF_VIP, DCR_NAME_LEN);
    // An endpoint without a VIP gets no netmask. For headers up to version 260 the default mask
    // stands in for the stored field.
    if (e->vip[0] == 0)
      e->vip_netmask[0] = 0;
    else if (hdr_ver <= 260)
      strcpy(e->vip_netmask, DCR_DEFAULT_NETMASK);
    else
      get_text(e->vip_netmask, buf + DCR_EP_OFF_NETMASK, DCR_NAME_LEN);
    if (rec->ver > 257 && e->checksum != dcr_rec_checksum(buf, check_len)) {
      os_free(e);
      return DCR_CTL_EC_CORRUPT;
    }
    dcr_cfg_ep_append(g, e);
  }
  return 0;
}

sdint4 dcr_cfg_init_from_dcrv(sdint4 handle, udint4 au, dcr_cfg_sys_t *rec, udint8 *area_off) {
  // Clears the record without releasing anything, so groups it still held would be lost; pass a
  // fresh or already destroyed one.
  memset(rec, 0, sizeof *rec);
  // The buffer also receives the 64 KiB endpoint records, so it is never
  // smaller than one even for an allocation unit that is.
  abuf buf((au > DCR_EP_LEN ? au : DCR_EP_LEN) + k_align);
  if (buf.p == nullptr) return DCR_CTL_EC_OOM;
  if (!read_at(handle, 0, buf.p, au)) return DCR_CTL_EC_READ;
  udint4 n_desc = au / 32;
  // The scan starts at descriptor 8, so the unit must hold at least nine descriptors of 32 bytes,
  // that is 288 bytes.
  if (n_desc < 9) return DCR_CTL_EC_AU;
  udint8 area = 0;
  bool found = false;
  // The first descriptor whose 16-bit value at byte 24 lies from 8 to 12 gives the area, its index
  // being the number of the allocation unit. A match at index 10 with units of 1048576 bytes puts
  // the area at 10485760.
  for (udint4 i = 8; i < n_desc && !found; i++) {
    udint2 fno = kx_le_get_u16(buf.p + i * 32 + 24);
    if (fno >= 8 && fno <= 12) {
      area = (udint8)i * au;
      found = true;
    }
  }
  if (!found) return DCR_CTL_EC_AU;
  // Set as soon as the area is found, so the caller may receive an offset even when a later step
  // fails.
  if (area_off != nullptr) *area_off = area;
  // The descriptors are no longer needed, and from here on the same buffer takes header, group and
  // endpoint records in turn.
  if (!read_at(handle, area, buf.p, DCR_CTL_HDR_LEN)) return DCR_CTL_EC_READ;
  rec->sig = dcr_ctl_hdr_get_sig(buf.p);
  if (rec->sig != DCR_CTL_SIG) return DCR_CTL_EC_CORRUPT;
  sdint4 rc = take_hdr(buf.p, rec);
  if (rc == 0) rc = dcr_cfg_get_grp_info_low(handle, area, rec, buf.p);
  for (udint4 g = 0; rc == 0 && g < rec->n_grp; g++)
    rc = dcr_cfg_get_ep_info_low(handle, area, DCR_CTL_EP_VER_V3, rec, (udint2)g, buf.p, rec->ver);
  // Only versions above 258 go through validation; older ones are accepted once their records have
  // been read.
  if (rc == 0 && rec->ver > 258) {
    sdint4 too_many = 0;
    if (dcr_cfg_sys_validate_low(rec, nullptr, DCR_CTL_EP_VER_V3, &too_many) == 0)
      rc = too_many != 0 ? DCR_CFG_EC_TOO_MANY_EP : DCR_CFG_EC_INVALID_PARA;
  }
  if (rc != 0) dcr_cfg_sys_destroy_low(rec);
  return rc;
}

sdint4 dcr_ctl_write_enc_passwd(const char *path, udint8 off, const udbyte *blob, sdint4 *len_out,
                                char *msg) {
  sdint4 h = OS_INVALID_HANDLE;
  // Existence is tested before opening, so a missing path gives the open error. For that error,
  // and for read and write errors, the return value and text come from kxerr_get_err_desc; running
  // out of memory returns the bare code and leaves msg alone.
  if (path != nullptr && os_file_is_exist(path) != 0)
    h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
  if (h == OS_INVALID_HANDLE)
    return kxerr_get_err_desc(DCR_CTL_EC_OPEN, len_out, msg, KXERR_DESC_BUF_LEN, 1, path);
  abuf buf(DCR_CTL_HDR_LEN);
  sdint4 rc = 0;
  if (buf.p == nullptr) {
    rc = DCR_CTL_EC_OOM;
  } else if (!read_at(h, off, buf.p, DCR_CTL_HDR_LEN)) {
    rc = kxerr_get_err_desc(DCR_CTL_EC_READ, len_out, msg, KXERR_DESC_BUF_LEN, 0);
  } else {
    // The whole header is read, changed and written back, so its other fields are kept. The
    // checksum must follow the copy, so that it is taken over the header as it will be stored.
    memcpy(buf.p + DCR_CTL_OFF_ENC_PASSWD, blob, DCR_ENC_PASSWD_LEN);
    kx_le_put_u32(buf.p + DCR_CTL_OFF_CHECKSUM, dcr_rec_checksum(buf.p, DCR_CTL_OFF_CHECKSUM));
    if (os_file_write_by_offset(h, (sdint8)off, buf.p, DCR_CTL_HDR_LEN) == 0)
      rc = kxerr_get_err_desc(DCR_CTL_EC_WRITE, len_out, msg, KXERR_DESC_BUF_LEN, 0);
  }
  os_file_close(h);
  return rc;
}

namespace {

sdint4 open_disk(const char *path) {
  if (path == nullptr || os_file_is_exist(path) == 0) return OS_INVALID_HANDLE;
  return os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
}

// The area base and disk version of one open disk.
sdint4 one_disk(sdint4 handle, udint8 *base, udint4 *ver) {
  udint4 v = 0;
  // The check may return positive values, which count as success here; only negative ones are
  // passed on. The local v receives the version when the caller does not want it.
  sdint4 rc = dcr3_dcrv_check_and_get(1, &handle, base, nullptr, nullptr, ver != nullptr ? ver : &v,
                                      nullptr, 1, nullptr);
  return rc < 0 ? rc : 0;
}

}  // namespace

sdint4 dcr_ctl_write_to_file(sdint4 n, const char *const *paths, dcr_cfg_sys_t *rec) {
  if (n < 1 || n > DCR_CTL_MAX_DISKS) return DCR_CTL_EC_OPEN;
  sdint4 handles[DCR_CTL_MAX_DISKS];
  udint8 bases[DCR_CTL_MAX_DISKS] = {};
  sdint4 opened = 0;
  sdint4 rc = 0;
  // opened stops at the index of the disk that failed, so the closing loop touches only handles
  // that were really opened.
  for (; opened < n; opened++) {
    handles[opened] = open_disk(paths[opened]);
    if (handles[opened] == OS_INVALID_HANDLE) {
      rc = DCR_CTL_EC_OPEN;
      break;
    }
  }
  udint4 ver = 0;
  if (rc == 0 &&
      dcr3_dcrv_check_and_get(n, handles, bases, nullptr, nullptr, &ver, nullptr, 0, nullptr) < 0)
    rc = DCR_CTL_EC_OPEN;
  // The header fields come from rec, but the groups and endpoints come from the process-wide
  // record, which must be filled beforehand. Areas of absent group types are cleared.
  if (rc == 0) rc = dcr_ctl_write_copies(n, handles, bases, ver, rec, dcr_cfg_sys_get(), 1);
  for (sdint4 i = 0; i < opened; i++) os_file_close(handles[i]);
  return rc;
}

// Appends to the process-wide record, whose n_grp and ver must already be set from the header. The
// base is looked up again from the handle on each call.
sdint4 dcr_cfg_get_grp_info(sdint4 handle) {
  udint8 base = 0;
  sdint4 rc = one_disk(handle, &base, nullptr);
  if (rc != 0) return rc;
  abuf buf(DCR_GRP_LEN);
  if (buf.p == nullptr) return DCR_CTL_EC_OOM;
  return dcr_cfg_get_grp_info_low(handle, base, dcr_cfg_sys_get(), buf.p);
}

sdint4 dcr_cfg_get_ep_info(sdint4 handle, udint2 g, udint2 hdr_ver) {
  udint8 base = 0;
  udint4 ver = 0;
  sdint4 rc = one_disk(handle, &base, &ver);
  if (rc != 0) return rc;
  abuf buf(DCR_EP_LEN);
  if (buf.p == nullptr) return DCR_CTL_EC_OOM;
  return dcr_cfg_get_ep_info_low(handle, base, ver, dcr_cfg_sys_get(), g, buf.p, hdr_ver);
}

sdint4 dcr_cfg_sys_init_from_dcr(const char *path, udint4 version) {
  // The old contents go before the path is even tried, so a failed open leaves the record empty
  // rather than unchanged.
  dcr_cfg_sys_reset();
  dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
  sdint4 h = path != nullptr
                 ? os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__)
                 : OS_INVALID_HANDLE;
  if (h == OS_INVALID_HANDLE) return DCR_CTL_EC_OPEN;
  udint8 base = 0;
  udint4 ver = version;
  sdint4 rc = dcr3_dcrv_check_and_get(1, &h, &base, nullptr, nullptr, &ver, nullptr, 1, nullptr);
  abuf buf(DCR_CTL_HDR_LEN);
  // Folds any non-negative result into 0, because the steps below run only while rc is exactly 0.
  if (rc >= 0) rc = buf.p != nullptr ? 0 : DCR_CTL_EC_OOM;
  if (rc == 0 && !read_at(h, base, buf.p, DCR_CTL_HDR_LEN)) rc = DCR_CTL_EC_READ;
  if (rc == 0) {
    sys->sig = dcr_ctl_hdr_get_sig(buf.p);
    // A header not found at the set's base is looked for once where the
    // older disks kept it, and taken as found there.
    if (sys->sig != DCR_CTL_SIG) {
      if (!read_at(h, dcr3_get_old_disk_offset(ver), buf.p, DCR_CTL_HDR_LEN))
        rc = DCR_CTL_EC_READ;
      else
        sys->sig = dcr_ctl_hdr_get_sig(buf.p);
    }
  }
  if (rc == 0) rc = take_hdr(buf.p, sys);
  if (rc == 0) rc = dcr_cfg_get_grp_info(h);
  for (udint4 g = 0; rc == 0 && g < sys->n_grp; g++)
    rc = dcr_cfg_get_ep_info(h, (udint2)g, sys->ver);
  if (rc == 0 && sys->ver > 258) {
    sdint4 too_many = 0;
    if (dcr_cfg_sys_validate(nullptr, ver, &too_many) == 0)
      rc = too_many != 0 ? DCR_CFG_EC_TOO_MANY_EP : DCR_CFG_EC_INVALID_PARA;
  }
  os_file_close(h);
  // Releases whatever the steps above had already appended, so the caller sees either a complete
  // configuration or none.
  if (rc != 0) dcr_cfg_sys_destroy();
  return rc;
}

sdint4 dcr_ctl_read_enc_passwd(const char *path, udint8 off, udbyte *blob, sdint4 *len_out,
                               char *msg) {
  sdint4 h = open_disk(path);
  if (h == OS_INVALID_HANDLE)
    return kxerr_get_err_desc(DCR_CTL_EC_OPEN, len_out, msg, KXERR_DESC_BUF_LEN, 1, path);
  // The caller passes the offset without the shift; it is added here when dcr3_sys_get_ver reports
  // DCR_DISK_VER_4100.
  if (dcr3_sys_get_ver() == DCR_DISK_VER_4100) off += DCR_DISK_OFFSET_4100;
  abuf buf(DCR_CTL_HDR_LEN);
  sdint4 rc = 0;
  if (buf.p == nullptr)
    rc = DCR_CTL_EC_OOM;
  else if (!read_at(h, off, buf.p, DCR_CTL_HDR_LEN))
    rc = kxerr_get_err_desc(DCR_CTL_EC_READ, len_out, msg, KXERR_DESC_BUF_LEN, 0);
  else
    memcpy(blob, buf.p + DCR_CTL_OFF_ENC_PASSWD, DCR_ENC_PASSWD_LEN);
  os_file_close(h);
  return rc;
}
