#include "dcr_dll/dcr_ctl.h"

#include <cstring>

#include "base/kx_le.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_rec.h"
#include "err/kxerr.h"
#include "os/os_file.h"
#include "os/os_mem.h"

namespace {

constexpr udint4 kChunk = 0x100000;

void put_text(udbyte *dst, const char *src, size_t room) {
  size_t n = strnlen(src, room - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

void seal(udbyte *rec, udint4 len) { kx_le_put_u32(rec + len, dcr_rec_checksum(rec, len)); }

// Endpoints of one group at area offset base, slots 0..15 (zeros after the
// list).
void build_eps(udbyte *area, udint4 base, const dcr_cfg_ep_lst *lst, udint4 disk_ver) {
  memset(area + base, 0, (size_t)DCR_MAX_EPS * DCR_EP_LEN);
  udint4 k = 0;
  for (dcr_cfg_ep *e = lst != nullptr ? lst->first : nullptr; e != nullptr && k < DCR_MAX_EPS;
       e = e->next, k++) {
    udbyte *r = area + base + k * DCR_EP_LEN;
    put_text(r + DCR_EP_OFF_NAME, e->name, DCR_NAME_LEN + 1);
    put_text(r + DCR_EP_OFF_HOST, e->host, DCR_NAME_LEN + 1);
    put_text(r + DCR_EP_OFF_ASM_LOAD_PATH,
             disk_ver > 0x3000 ? dcr_cfg_sys_get()->path : e->asm_load_path, DCR_PATH_LEN + 1);
    put_text(r + DCR_EP_OFF_BAK_PATH, e->crs_bak_path, DCR_PATH_LEN + 1);
    put_text(r + DCR_EP_OFF_VIP, e->vip, DCR_NAME_LEN + 1);
    put_text(r + DCR_EP_OFF_NETMASK, e->vip_netmask, DCR_NAME_LEN + 1);
    kx_le_put_u16(r + DCR_EP_OFF_GRP_SEQNO, e->grp != nullptr ? e->grp->seqno : 0);
    kx_le_put_u16(r + DCR_EP_OFF_SEQNO, e->seqno);
    kx_le_put_u16(r + DCR_EP_OFF_PORT, e->port);
    kx_le_put_u16(r + DCR_EP_OFF_CHECK_PORT, e->check_port);
    kx_le_put_u32(r + DCR_EP_OFF_SHM_KEY, (udint4)e->shm_key);
    kx_le_put_u32(r + DCR_EP_OFF_SHM_SIZE, (udint4)e->shm_size);
    e->timestamp++;
    kx_le_put_u64(r + DCR_EP_OFF_TIMESTAMP, e->timestamp);
    seal(r, DCR_EP_OFF_CHECKSUM);
  }
}

void build_grp(udbyte *r, dcr_cfg_grp *g) {
  memset(r, 0, DCR_GRP_LEN);
  put_text(r + DCR_GRP_OFF_NAME, g->name, DCR_NAME_LEN + 1);
  memcpy(r + DCR_GRP_OFF_EP_ARR, g->ep_arr, g->n_ep < DCR_MAX_EPS ? g->n_ep : DCR_MAX_EPS);
  memcpy(r + DCR_GRP_OFF_ERR_EP_ARR, g->err_ep_arr,
         g->n_err_ep < DCR_MAX_EPS ? g->n_err_ep : DCR_MAX_EPS);
  kx_le_put_u16(r + DCR_GRP_OFF_TYPE, g->type);
  r[DCR_GRP_OFF_N_EP] = g->n_ep;
  r[DCR_GRP_OFF_ERR_N_EP] = g->n_err_ep;
  kx_le_put_u32(r + DCR_GRP_OFF_DSKCHK_CNT, (udint4)g->dskchk_cnt);
  g->timestamp++;
  kx_le_put_u64(r + DCR_GRP_OFF_TIMESTAMP, g->timestamp);
  seal(r, DCR_GRP_OFF_CHECKSUM);
}

bool write_all(sdint4 h, udint8 base, const udbyte *area) {
  for (udint4 at = 0; at < DCR_AREA_LEN; at += kChunk) {
    udint4 len = DCR_AREA_LEN - at < kChunk ? DCR_AREA_LEN - at : kChunk;
    if (os_file_write_by_offset(h, (sdint8)(base + at), area + at, len) == 0) return false;
  }
  return true;
}

struct Handles {
  sdint4 h[DCR3_MAX_DISK] = {-1, -1, -1, -1, -1};
  ~Handles() {
    for (sdint4 x : h)
      if (x != OS_INVALID_HANDLE) os_file_close(x);
  }
};

struct Block {
  void *raw = nullptr;
  udbyte *p = nullptr;
  explicit Block(size_t len) {
    raw = os_malloc(len + 4096);
    if (raw != nullptr) p = (udbyte *)(((uintptr_t)raw + 4095) & ~(uintptr_t)4095);
  }
  ~Block() { os_free(raw); }
};

}  // namespace

extern "C" {

sdint4 dcr_ctl_write_to_file(sdint4 n, const char *const *paths, dcr_cfg_sys_t *rec) {
  if (n < 1 || n > DCR3_MAX_DISK) return DCR_CTL_EC_NO_DISK;
  Handles hs;
  for (sdint4 i = 0; i < n; i++) {
    if (!os_file_is_exist(paths[i])) return DCR_CTL_EC_NO_DISK;
    hs.h[i] = os_file_open_real(paths[i], OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
    if (hs.h[i] == OS_INVALID_HANDLE) return DCR_CTL_EC_NO_DISK;
  }
  udint8 bases[DCR3_MAX_DISK];
  udint4 ver = 0;
  if (dcr3_dcrv_check_and_get(n, hs.h, bases, nullptr, nullptr, &ver, nullptr, 0, nullptr) < 0)
    return DCR_CTL_EC_NO_DISK;
  Block area(DCR_AREA_LEN);
  if (area.p == nullptr) return DCR3_EC_OOM;
  udbyte *h = area.p;
  memset(h, 0, DCR_AREA_LEN);
  // Bytes 264-265 and the password blob stay as the first copy holds them.
  if (os_file_read_by_offset(hs.h[0], (sdint8)bases[0], h, DCR_CTL_HDR_LEN) == 0)
    return DCR_CTL_EC_READ;
  kx_le_put_u32(h + DCR_CTL_OFF_SIG, DCR_CTL_SIG);
  kx_le_put_u16(h + DCR_CTL_OFF_VER, DCR_CTL_VERSION);
  kx_le_put_u16(h + DCR_CTL_OFF_N_GROUP, rec->n_grp);
  memcpy(h + DCR_CTL_OFF_VTD_PATH, rec->path, DCR_PATH_LEN);
  kx_le_put_u64(h + DCR_CTL_OFF_OGUID, rec->oguid);
  kx_le_put_u16(h + DCR_CTL_OFF_MODE, rec->mode);
  kx_le_put_u16(h + DCR_CTL_OFF_MODE + 2, 0);
  memset(h + 328, 0, DCR_CTL_OFF_CHECKSUM - 328);
  seal(h, DCR_CTL_OFF_CHECKSUM);
  dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
  const udint4 areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};
  for (udint2 t = DCR_GRP_TYPE_CSS; t <= DCR_GRP_TYPE_DB; t++) {
    const dcr_cfg_grp *g = dcr_grp_find_by_type_low(sys, t);
    build_eps(area.p, areas[t - DCR_GRP_TYPE_CSS], g != nullptr ? &g->ep_lst : nullptr, ver);
  }
  udint4 k = 0;
  for (dcr_cfg_grp *g = sys->grp_lst.first; g != nullptr && k < DCR_MAX_GROUPS - 1; g = g->next)
    build_grp(area.p + DCR_GRP_AREA_OFF + (k++) * DCR_GRP_LEN, g);
  if (rec->n_grp <= 255)
    memset(area.p + DCR_GRP_AREA_OFF + (udint4)rec->n_grp * DCR_GRP_LEN, 0,
           (size_t)(255 - rec->n_grp) * DCR_GRP_LEN);
  // One copy after the other, each whole before the next: a crash leaves
  // copies that are each the old or the new configuration.
  for (sdint4 i = 0; i < n; i++)
    if (!write_all(hs.h[i], bases[i], area.p)) return DCR_CTL_EC_WRITE;
  return 0;
}

sdint4 dcr_cfg_sys_init_from_dcr(const char *path, udint4 version) {
  dcr_cfg_sys_destroy();
  dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
  dcr_cfg_sys_destroy_low(sys);
  memset((char *)sys + sizeof(os_mutex2), 0, sizeof *sys - sizeof(os_mutex2));
  Handles hs;
  hs.h[0] = path != nullptr ? os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE)
                            : OS_INVALID_HANDLE;
  if (hs.h[0] == OS_INVALID_HANDLE) return DCR_CTL_EC_NO_DISK;
  const sdint4 fd = hs.h[0];
  udint8 base = 0;
  udint4 ver = version;
  sdint4 rc = dcr3_dcrv_check_and_get(1, hs.h, &base, nullptr, nullptr, &ver, nullptr, 1, nullptr);
  if (rc < 0) return rc;
  Block buf(DCR_EP_LEN);
  if (buf.p == nullptr) return DCR3_EC_OOM;
  udbyte *h = buf.p;
  auto fail = [&](sdint4 code) {
    dcr_cfg_sys_destroy_low(sys);
    return code;
  };
  if (os_file_read_by_offset(fd, (sdint8)base, h, DCR_CTL_HDR_LEN) == 0)
    return fail(DCR_CTL_EC_READ);
  sys->sig = dcr_ctl_hdr_get_sig(h);
  if (sys->sig != DCR_CTL_SIG) {
    base = dcr3_get_old_disk_offset(ver);
    if (os_file_read_by_offset(fd, (sdint8)base, h, DCR_CTL_HDR_LEN) == 0)
      return fail(DCR_CTL_EC_READ);
  }
  sys->ver = dcr_ctl_hdr_get_ver(h);
  sys->checksum = dcr_ctl_hdr_get_checksum(h);
  sys->oguid = dcr_ctl_hdr_get_oguid(h);
  sys->n_grp = dcr_ctl_hdr_get_n_group(h);
  memcpy(sys->path, h + DCR_CTL_OFF_VTD_PATH, DCR_PATH_LEN);
  sys->path[DCR_PATH_LEN] = 0;
  sys->mode = sys->ver > 259 ? dcr_ctl_hdr_get_dcr_mode(h) : 0;
  const bool checked = sys->ver > 257;
  if (sys->n_grp == 0 || (checked && sys->checksum != dcr_rec_checksum(h, DCR_CTL_OFF_CHECKSUM)))
    return fail(DCR_CTL_EC_BAD_CFG);
  for (udint2 g = 0; g < sys->n_grp && g < DCR_MAX_GROUPS - 1; g++) {
    if (os_file_read_by_offset(fd, (sdint8)(base + dcr_grp_area_off(g)), h, DCR_GRP_LEN) == 0)
      return fail(DCR_CTL_EC_READ);
    dcr_cfg_grp *o = (dcr_cfg_grp *)os_malloc(sizeof *o);
    if (o == nullptr) return fail(DCR3_EC_OOM);
    memset(o, 0, sizeof *o);
    o->seqno = g;
    o->type = dcr_grp_get_group_type(h);
    o->n_ep = dcr_grp_get_n_ep(h);
    o->n_err_ep = dcr_grp_get_err_n_ep(h);
    o->timestamp = kx_le_get_u64(h + DCR_GRP_OFF_TIMESTAMP);
    o->dskchk_cnt = dcr_grp_get_disk_check_err_count(h);
    o->checksum = dcr_grp_get_checksum(h);
    memcpy(o->name, h + DCR_GRP_OFF_NAME, DCR_NAME_LEN);
    dcr_grp_get_ep_arr(h, o->ep_arr);
    dcr_grp_get_err_ep_arr(h, o->err_ep_arr);
    if (checked && o->checksum != dcr_rec_checksum(h, DCR_GRP_OFF_CHECKSUM)) {
      os_free(o);
      return fail(DCR_CTL_EC_BAD_CFG);
    }
    o->prev = sys->grp_lst.last;
    if (sys->grp_lst.last != nullptr)
      sys->grp_lst.last->next = o;
    else
      sys->grp_lst.first = o;
    sys->grp_lst.last = o;
    sys->grp_lst.count++;
  }
  for (dcr_cfg_grp *g = sys->grp_lst.first; g != nullptr; g = g->next) {
    udint4 ep_base = g->type == DCR_GRP_TYPE_CSS   ? DCR_EP_AREA_CSS
                     : g->type == DCR_GRP_TYPE_ASM ? DCR_EP_AREA_ASM
                     : g->type == DCR_GRP_TYPE_DB  ? DCR_EP_AREA_DB
                                                   : 0;
    if (ep_base == 0) return fail(DCR_CTL_EC_BAD_CFG);
    for (udint4 k = 0; k < g->n_ep && k < DCR_MAX_EPS; k++) {
      udbyte slot = g->ep_arr[k];
      if (slot >= DCR_MAX_EPS) return fail(DCR_CTL_EC_BAD_CFG);
      if (os_file_read_by_offset(fd, (sdint8)(base + ep_base + (udint4)slot * DCR_EP_LEN), h,
                                 DCR_EP_LEN) == 0)
        return fail(DCR_CTL_EC_READ);
      dcr_cfg_ep *e = (dcr_cfg_ep *)os_malloc(sizeof *e);
      if (e == nullptr) return fail(DCR3_EC_OOM);
      memset(e, 0, sizeof *e);
      e->kind = g->type;
      e->slot = slot;
      e->seqno = dcr_ep_get_ep_seqno(h);
      e->shm_key = dcr_ep_get_ep_shm_key(h);
      e->shm_size = dcr_ep_get_ep_shm_size(h);
      e->port = dcr_ep_get_ep_lsnr_port(h);
      e->check_port = dcr_ep_get_ep_check_port(h);
      e->timestamp = kx_le_get_u64(h + DCR_EP_OFF_TIMESTAMP);
      e->checksum = dcr_ep_get_ep_checksum(h);
      memcpy(e->name, h + DCR_EP_OFF_NAME, DCR_NAME_LEN);
      memcpy(e->host, h + DCR_EP_OFF_HOST, DCR_NAME_LEN);
      memcpy(e->asm_load_path, h + DCR_EP_OFF_ASM_LOAD_PATH, DCR_PATH_LEN);
      memcpy(e->crs_bak_path, h + DCR_EP_OFF_BAK_PATH, DCR_PATH_LEN);
      memcpy(e->vip, h + DCR_EP_OFF_VIP, DCR_NAME_LEN);
      if (e->vip[0] == 0)
        e->vip_netmask[0] = 0;
      else if (sys->ver <= 260)
        strcpy(e->vip_netmask, DCR_DEFAULT_NETMASK);
      else
        memcpy(e->vip_netmask, h + DCR_EP_OFF_NETMASK, DCR_NAME_LEN);
      udint4 len = ver > 0x3000 ? DCR_EP_CHECK_LEN_V3 : DCR_EP_CHECK_LEN_V1;
      if (checked && e->checksum != dcr_rec_checksum(h, len)) {
        os_free(e);
        return fail(DCR_CTL_EC_BAD_CFG);
      }
      e->grp = g;
      e->prev = g->ep_lst.last;
      if (g->ep_lst.last != nullptr)
        g->ep_lst.last->next = e;
      else
        g->ep_lst.first = e;
      g->ep_lst.last = e;
      g->ep_lst.count++;
    }
  }
  if (sys->ver <= 258) return 0;
  sdint4 too_many = 0;
  if (dcr_cfg_sys_validate(nullptr, ver, &too_many)) return 0;
  return fail(too_many ? DCR_CFG_EC_TOO_MANY_EP : DCR_CFG_EC_INVALID_PARA);
}

static sdint4 blob_fail(sdint4 code, const char *path, sdint4 *msg_len, char *msg) {
  return kxerr_get_err_desc(code, msg_len, msg, msg != nullptr ? KXERR_DESC_BUF_LEN : 0, 1, path);
}

sdint4 dcr_ctl_write_enc_passwd(const char *path, udint8 off, const udbyte *blob, sdint4 *msg_len,
                                char *msg) {
  if (path == nullptr || !os_file_is_exist(path))
    return blob_fail(DCR_CTL_EC_NO_DISK, path, msg_len, msg);
  Handles hs;
  hs.h[0] = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (hs.h[0] == OS_INVALID_HANDLE) return blob_fail(DCR_CTL_EC_NO_DISK, path, msg_len, msg);
  alignas(512) udbyte h[DCR_CTL_HDR_LEN] = {};
  if (os_file_read_by_offset(hs.h[0], (sdint8)off, h, DCR_CTL_HDR_LEN) == 0)
    return blob_fail(DCR_CTL_EC_READ, path, msg_len, msg);
  memcpy(h + DCR_CTL_OFF_ENC_PASSWD, blob, DCR_ENC_PASSWD_LEN);
  seal(h, DCR_CTL_OFF_CHECKSUM);
  if (os_file_write_by_offset(hs.h[0], (sdint8)off, h, DCR_CTL_HDR_LEN) == 0)
    return blob_fail(DCR_CTL_EC_WRITE, path, msg_len, msg);
  return 0;
}

sdint4 dcr_ctl_read_enc_passwd(const char *path, udint8 off, udbyte *blob, sdint4 *msg_len,
                               char *msg) {
  if (path == nullptr || !os_file_is_exist(path))
    return blob_fail(DCR_CTL_EC_NO_DISK, path, msg_len, msg);
  Handles hs;
  hs.h[0] = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (hs.h[0] == OS_INVALID_HANDLE) return blob_fail(DCR_CTL_EC_NO_DISK, path, msg_len, msg);
  if (dcr3_sys_get_ver() == DCR_DISK_VER_4100) off += DCR_DISK_OFFSET_4100;
  alignas(512) udbyte h[DCR_CTL_HDR_LEN] = {};
  if (os_file_read_by_offset(hs.h[0], (sdint8)off, h, DCR_CTL_HDR_LEN) == 0)
    return blob_fail(DCR_CTL_EC_READ, path, msg_len, msg);
  memcpy(blob, h + DCR_CTL_OFF_ENC_PASSWD, DCR_ENC_PASSWD_LEN);
  return 0;
}

}  // extern "C"
