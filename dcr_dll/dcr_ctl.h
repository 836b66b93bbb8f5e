// The cluster-resource configuration on disk: the configuration record of
// dcr_cfg.h written into the area of dcr_rec.h on one disk or on every copy
// of a set, read back from a disk's extent descriptors, and the 48-byte
// encrypted-password blob of the control header placed and read. No lock is
// taken: hosts call these from one thread.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/dcr_cfg.h"

ZQL_C_BEGIN

#define DCR_CTL_MAX_DISKS 5
#define DCR_CTL_EP_VER_V3 0x3001u  // endpoints written or read in the version-3 form

#define DCR_CTL_EC_FAIL (-1)
#define DCR_CTL_EC_OOM (-503)
#define DCR_CTL_EC_OPEN (-2191)
#define DCR_CTL_EC_READ (-4601)
#define DCR_CTL_EC_WRITE (-4602)
#define DCR_CTL_EC_AU (-11009)
#define DCR_CTL_EC_CORRUPT (-13210)

// Writes len bytes of buf at bases[i] + off of every disk in order: 1 when
// all are written (also for n 0), 0 at the first failure.
sdint4 dcr_ctl_write(sdint4 n, const sdint4 *handles, const udint8 *bases, udint8 off,
                     const void *buf, udint4 len);
// The endpoints of lst at area + k × 64 KiB, then zeros up to slot 15.
// Each endpoint's timestamp is raised by one. 0 or -4602.
sdint4 dcr_ctl_write_ep_infos(sdint4 n, const sdint4 *handles, const udint8 *bases, udint8 area,
                              dcr_cfg_ep_lst *lst, udbyte *buf, udint4 disk_ver);
// The groups of rec at off + k × 4 KiB, each timestamp raised by one.
// 0 or -4602.
sdint4 dcr_ctl_write_grp_infos(dcr_cfg_sys_t *rec, sdint4 n, const sdint4 *handles,
                               const udint8 *bases, udint8 off, udbyte *buf, void *ignored);
// The whole configuration of body (header fields and the count of cleared
// group slots from hdr) onto n open disks, each copy whole before the next
// begins; every timestamp is raised once whatever n is. clear_absent 1
// writes an empty endpoint area for a type without a group, 0 leaves it.
// 0, -4601 or -4602.
sdint4 dcr_ctl_write_copies(sdint4 n, const sdint4 *handles, const udint8 *bases, udint4 disk_ver,
                            const dcr_cfg_sys_t *hdr, dcr_cfg_sys_t *body, sdint4 clear_absent);
// rec onto one open disk whose area lies at base (endpoints in the
// version-3 form; a type without a group keeps its old endpoint area).
// 0, -4601 or -4602.
ZQL_EXPORT sdint4 dcr_ctl_write_to_file_low(sdint4 handle, udint8 base, dcr_cfg_sys_t *rec);

// rec onto the n disks at paths (1 to 5), which must form one set (or be
// one version-1 disk); groups and endpoints come from dcr_cfg_sys, the
// header fields from rec. 0, -2191, -4601 or -4602; the disks are closed.
ZQL_EXPORT sdint4 dcr_ctl_write_to_file(sdint4 n, const char *const *paths, dcr_cfg_sys_t *rec);

// Reads the configuration of the disk at path into dcr_cfg_sys (version 0:
// the disk's own) and validates it. 0 or a code; on failure dcr_cfg_sys is
// destroyed.
ZQL_EXPORT sdint4 dcr_cfg_sys_init_from_dcr(const char *path, udint4 version);
// Appends the groups of one open disk to dcr_cfg_sys; 0 or a code.
sdint4 dcr_cfg_get_grp_info(sdint4 handle);
// Appends the endpoints of group g of dcr_cfg_sys from one open disk.
sdint4 dcr_cfg_get_ep_info(sdint4 handle, udint2 g, udint2 hdr_ver);

// Appends the rec->n_grp groups read at base to rec. 0, -4601, -503 or
// -13210 (checksum under a header version above 257).
sdint4 dcr_cfg_get_grp_info_low(sdint4 handle, udint8 base, dcr_cfg_sys_t *rec, udbyte *buf);
// Appends the endpoints of group g of rec. 0, -1 (no such group), -4601,
// -503 or -13210.
sdint4 dcr_cfg_get_ep_info_low(sdint4 handle, udint8 base, udint4 disk_ver, dcr_cfg_sys_t *rec,
                               udint2 g, udbyte *buf, udint2 hdr_ver);
// Reads the configuration of a version-3 disk whose first allocation unit
// of au bytes holds its extent descriptors; *area_off (optional) gets the
// area offset. 0 or a code; on failure rec holds no group.
ZQL_EXPORT sdint4 dcr_cfg_init_from_dcrv(sdint4 handle, udint4 au, dcr_cfg_sys_t *rec,
                                         udint8 *area_off);

// Places the 48-byte blob into the control header at byte off of the disk
// at path and renews the header checksum. 0, -2191, -4601 or -4602; on
// failure the code's message is formatted into msg (KXERR_DESC_BUF_LEN
// bytes) with its length in *len_out.
ZQL_EXPORT sdint4 dcr_ctl_write_enc_passwd(const char *path, udint8 off, const udbyte *blob,
                                           sdint4 *len_out, char *msg);

// Copies the 48-byte blob of the control header at byte off (1 MiB further
// on a version-4100 layer) into blob, without a checksum test. 0, -2191 or
// -4601 with the message as above.
ZQL_EXPORT sdint4 dcr_ctl_read_enc_passwd(const char *path, udint8 off, udbyte *blob,
                                          sdint4 *len_out, char *msg);

ZQL_C_END
