/*
 * Gives field-level access to the raw byte images of disk, control, group and endpoint records, so
 * that offsets and byte order stay in one place. A caller finds a group or endpoint record with
 * the two area-offset functions, then hands its start address to the getters and setters. No state
 * is kept between calls. The setters leave the stored checksum as it was, so a writer changes its
 * fields first, computes the checksum over the result and stores that last.
 */
#include "dcr_dll/dcr_rec.h"

#include <cstring>

#include "base/kx_le.h"
#include "os/os_checksum.h"

namespace {

// Copies the full field width and adds no NUL. A 128-byte name that fills its field arrives
// unterminated, so the caller needs a larger buffer with a zero after the copied bytes.
void copy_bytes(const udbyte *rec, udint4 off, char *dst, size_t n) { memcpy(dst, rec + off, n); }

}  // namespace

// len must end before the record's own checksum field, or the stored value would enter its own
// sum. For a group record that is 4092 bytes.
udint4 dcr_rec_checksum(const udbyte *rec, udint4 len) {
  return os_file_gen_checksum(rec, len, OS_CHECKSUM_CRC16);
}

sdint4 dcr_rec_checksum_ok(const udbyte *rec, udint4 len, udint4 stored) {
  // A stored 0 passes before anything is computed, so a fully zeroed record passes too. Passing
  // therefore does not show that a record is in use.
  return stored == 0 || stored == dcr_rec_checksum(rec, len);
}

udint2 dcr_disk_hdr_get_group_id(const udbyte *hdr) {
  return kx_le_get_u16(hdr + DCR_DISK_OFF_GROUP_ID);
}
udint4 dcr_disk_hdr_get_version(const udbyte *hdr) {
  return kx_le_get_u32(hdr + DCR_DISK_OFF_VERSION);
}
udint4 dcr_disk_hdr_get_magic(const udbyte *hdr) { return kx_le_get_u32(hdr + DCR_DISK_OFF_MAGIC); }
udint4 dcr_disk_hdr_get_checksum(const udbyte *hdr) {
  return kx_le_get_u32(hdr + DCR_DISK_OFF_CHECKSUM);
}

udint4 dcr_ctl_hdr_get_sig(const udbyte *hdr) { return kx_le_get_u32(hdr + DCR_CTL_OFF_SIG); }
udint2 dcr_ctl_hdr_get_ver(const udbyte *hdr) { return kx_le_get_u16(hdr + DCR_CTL_OFF_VER); }
udint2 dcr_ctl_hdr_get_n_group(const udbyte *hdr) {
  return kx_le_get_u16(hdr + DCR_CTL_OFF_N_GROUP);
}
udint8 dcr_ctl_hdr_get_oguid(const udbyte *hdr) { return kx_le_get_u64(hdr + DCR_CTL_OFF_OGUID); }
udint2 dcr_ctl_hdr_get_dcr_mode(const udbyte *hdr) { return kx_le_get_u16(hdr + DCR_CTL_OFF_MODE); }
udint4 dcr_ctl_hdr_get_checksum(const udbyte *hdr) {
  return kx_le_get_u32(hdr + DCR_CTL_OFF_CHECKSUM);
}
void dcr_hdr_get_vtd_path(const udbyte *hdr, char *dst) {
  copy_bytes(hdr, DCR_CTL_OFF_VTD_PATH, dst, DCR_PATH_LEN);
}

udint2 dcr_grp_get_group_type(const udbyte *grp) { return kx_le_get_u16(grp + DCR_GRP_OFF_TYPE); }
udbyte dcr_grp_get_n_ep(const udbyte *grp) { return grp[DCR_GRP_OFF_N_EP]; }
void dcr_grp_get_ep_arr(const udbyte *grp, udbyte *dst) {
  // All 16 entries are copied whatever the count says; the count from dcr_grp_get_n_ep tells how
  // many of them matter.
  memcpy(dst, grp + DCR_GRP_OFF_EP_ARR, DCR_MAX_EPS);
}
udbyte dcr_grp_get_err_n_ep(const udbyte *grp) { return grp[DCR_GRP_OFF_ERR_N_EP]; }
void dcr_grp_get_err_ep_arr(const udbyte *grp, udbyte *dst) {
  memcpy(dst, grp + DCR_GRP_OFF_ERR_EP_ARR, DCR_MAX_EPS);
}
sdint4 dcr_grp_get_disk_check_err_count(const udbyte *grp) {
  return kx_le_get_i32(grp + DCR_GRP_OFF_DSKCHK_CNT);
}
void dcr_grp_get_grp_name(const udbyte *grp, char *dst) {
  copy_bytes(grp, DCR_GRP_OFF_NAME, dst, DCR_NAME_LEN);
}
udint4 dcr_grp_get_checksum(const udbyte *grp) { return kx_le_get_u32(grp + DCR_GRP_OFF_CHECKSUM); }

void dcr_grp_set_group_type(udbyte *grp, udint2 type) {
  kx_le_put_u16(grp + DCR_GRP_OFF_TYPE, type);
}
// The count and the array are set separately and neither is checked against the other, so the
// caller keeps them in step and the count within 16.
void dcr_grp_set_n_ep(udbyte *grp, udbyte n) { grp[DCR_GRP_OFF_N_EP] = n; }
void dcr_grp_set_ep_arr(udbyte *grp, const udbyte *arr) {
  memcpy(grp + DCR_GRP_OFF_EP_ARR, arr, DCR_MAX_EPS);
}
void dcr_grp_set_err_n_ep(udbyte *grp, udbyte n) { grp[DCR_GRP_OFF_ERR_N_EP] = n; }
void dcr_grp_set_err_ep_arr(udbyte *grp, const udbyte *arr) {
  memcpy(grp + DCR_GRP_OFF_ERR_EP_ARR, arr, DCR_MAX_EPS);
}
void dcr_grp_set_disk_check_err_count(udbyte *grp, sdint4 n) {
  kx_le_put_i32(grp + DCR_GRP_OFF_DSKCHK_CNT, n);
}
void dcr_grp_set_grp_name(udbyte *grp, const char *name) {
  // A shorter source is never read past its NUL.
  size_t n = strnlen(name, DCR_NAME_LEN);
  // The whole field is cleared first, so a short name leaves no tail of a longer one behind. A
  // name of 128 bytes or more fills the field without a NUL.
  memset(grp + DCR_GRP_OFF_NAME, 0, DCR_NAME_LEN);
  memcpy(grp + DCR_GRP_OFF_NAME, name, n);
}
void dcr_grp_set_checksum(udbyte *grp, udint4 checksum) {
  kx_le_put_u32(grp + DCR_GRP_OFF_CHECKSUM, checksum);
}

udint2 dcr_ep_get_ep_seqno(const udbyte *ep) { return kx_le_get_u16(ep + DCR_EP_OFF_SEQNO); }
void dcr_ep_get_ep_name(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_NAME, dst, DCR_NAME_LEN);
}
void dcr_ep_get_ep_hostname(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_HOST, dst, DCR_NAME_LEN);
}
udint2 dcr_ep_get_ep_lsnr_port(const udbyte *ep) { return kx_le_get_u16(ep + DCR_EP_OFF_PORT); }
void dcr_ep_get_ep_vip(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_VIP, dst, DCR_NAME_LEN);
}
udint2 dcr_ep_get_ep_check_port(const udbyte *ep) {
  return kx_le_get_u16(ep + DCR_EP_OFF_CHECK_PORT);
}
void dcr_ep_get_ep_vip_netmask(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_NETMASK, dst, DCR_NAME_LEN);
}
sdint4 dcr_ep_get_ep_shm_key(const udbyte *ep) { return kx_le_get_i32(ep + DCR_EP_OFF_SHM_KEY); }
sdint4 dcr_ep_get_ep_shm_size(const udbyte *ep) { return kx_le_get_i32(ep + DCR_EP_OFF_SHM_SIZE); }
void dcr_ep_get_asm_load_path(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_ASM_LOAD_PATH, dst, DCR_PATH_LEN);
}
void dcr_ep_get_dcr_bak_path(const udbyte *ep, char *dst) {
  copy_bytes(ep, DCR_EP_OFF_BAK_PATH, dst, DCR_PATH_LEN);
}
udint4 dcr_ep_get_ep_checksum(const udbyte *ep) { return kx_le_get_u32(ep + DCR_EP_OFF_CHECKSUM); }

// Group 2 lies at 0x1000 + 2 * 4096 = 0x3000. g must stay below 256: group 255 ends at 0x101000,
// where the CSS endpoints begin.
udint4 dcr_grp_area_off(udint2 g) { return DCR_GRP_AREA_OFF + (udint4)g * DCR_GRP_LEN; }

udint4 dcr_ep_area_off(udint2 type, udint2 slot) {
  udint4 base;
  switch (type) {
    case DCR_GRP_TYPE_CSS:
      base = DCR_EP_AREA_CSS;
      break;
    case DCR_GRP_TYPE_ASM:
      base = DCR_EP_AREA_ASM;
      break;
    case DCR_GRP_TYPE_DB:
      base = DCR_EP_AREA_DB;
      break;
    default:
      return 0;
  }
  // ASM slot 3 gives 0x201000 + 3 * 65536 = 0x231000. Sixteen slots fill one type's area exactly,
  // so slot 16 would already be slot 0 of the next type.
  return base + (udint4)slot * DCR_EP_LEN;
}

// The arrays hold 16 entries: a position beyond them reads as the absent
// mark instead of the bytes that follow the array.
udbyte dcr_dll_get_dcr_seqno_by_ep_seqno(udint4 pos, const udbyte *arr) {
  // Only the low byte counts, so 0x103 reads entry 3. An absent mark of 0xFF used as a position
  // fails the bound and comes back as 0xFF, so lookups can be chained without a test between them.
  udint4 i = pos & 0xFF;
  return i < DCR_MAX_EPS ? arr[i] : 0xFF;
}

udbyte dcr_dll_get_ep_seqno_by_dcr_seqno(udint4 pos, const udbyte *arr) {
  // Same lookup as above; the direction of the mapping depends solely on which table the caller
  // passes.
  udint4 i = pos & 0xFF;
  return i < DCR_MAX_EPS ? arr[i] : 0xFF;
}

udint2 dcr_dll_get_version(void) { return DCR_CTL_VERSION; }
