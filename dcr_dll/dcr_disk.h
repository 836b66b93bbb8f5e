// The version-1 cluster-resource disk: one disk (a file or a raw device) of
// disk version 4099 or 4100. The layer checks the disk's headers, refuses to
// start when a second disk is visible beside it, keeps an image of the
// 0xC01000 bytes from the disk offset on, answers queries by re-reading the
// record concerned into the image, and writes back only the record a change
// touched, so nodes that change different records never undo each other.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/dcr_rec.h"

ZQL_C_BEGIN

struct rt_memobj;

#define DCR_EC_OOM (-503)
#define DCR_EC_OPEN (-4546)
#define DCR_EC_READ (-4601)
#define DCR_EC_VER_MISMATCH (-11033)
#define DCR_EC_TOO_MANY (-11055)
#define DCR_EC_NO_GRP_TYPE (-13203)
#define DCR_EC_NO_EP_NAME (-13209)
#define DCR_EC_NO_GRP_NAME (-13211)
#define DCR_EC_CHECKSUM (-13217)
#define DCR_EC_DISK_VER (-13218)
#define DCR_EC_DECODE (-13306)
#define DCR_EC_EMPTY_PATH (-13307)

#define DCR_MUTEX_LEVEL (-51)
#define DCR_IMAGE_BLOCK_LEN 0xC01200u
#define DCR_HALT_MSG "[!!!VLX INFO!!!]flush dcr file fail, suggest to check shared storage.\n"
// Attempts of a group read and the sleep between them.
#define DCR_GRP_READ_TRIES 6
#define DCR_GRP_RETRY_MS 1000

// Kinds of dcr_file_is_dcr_vote and dcr_check_dcr_vtd_is_multi.
#define DCR_KIND_DCR 1
#define DCR_KIND_VTD 2

// msg (optional) must hold about 100 characters plus the path.
ZQL_EXPORT sdint4 dcr_sys_init(struct rt_memobj *mem, const char *path, udint4 *disk_ver_out,
                               char *msg, udint4 *msg_len_out);
ZQL_EXPORT sdint4 dcr_sys_destroy(struct rt_memobj *mem);
void dcr_sys_enter(void);
void dcr_sys_exit(void);
udint4 dcr_get_disk_offset(void);
udint2 dcr_get_dcr_mode(void);
sdint4 dcr_set_dcr_mode(udint2 mode);

sdint4 dcr_open_dcr_file(const char *path);
void dcr_close_dcr_file(void);
// Both with the mutex held; a failed transfer halts the process. The flush
// writes the image bytes [off, off + len) of the area at their disk place.
void dcr_load_from_disk(udbyte *dst, udint4 off, udint4 len);
void dcr_flush_to_disk(udint4 off, udint4 len);

sdint4 dcr_file_is_dcr_vote(const char *path, sdint4 kind);
sdint4 dcr_get_parent_dir(const char *path, char *dst);
sdint4 dcr_check_dcr_vtd_is_multi(struct rt_memobj *mem, const char *path, sdint4 kind);

ZQL_EXPORT sdint4 dcr_dll_get_hdr_info(dcr_hdr_info *out);
ZQL_EXPORT sdint4 dcr_dll_get_vtd_path(char *dst);
ZQL_EXPORT sdint4 dcr_dll_get_grp_info(udint2 g, dcr_grp_info *out);
ZQL_EXPORT sdint4 dcr_dll_set_grp_info(udint2 g, const dcr_grp_info *info);
ZQL_EXPORT sdint4 dcr_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out);
// The fields of an endpoint record (either disk version) into out; the
// netmask of a VIP defaults below header version hdr_ver's own netmask.
void dcr_ep_info_from_rec(const udbyte *ep, udint2 slot, udint4 hdr_ver, dcr_ep_info *out);
ZQL_EXPORT sdint4 dcr_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out,
                                                 udbyte *ok_arr, udbyte *ep_arr, udbyte *ep_map);
ZQL_EXPORT sdint4 dcr_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr,
                                              udbyte *ep_map);
ZQL_EXPORT sdint4 dcr_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr,
                                               udbyte *ep_map);
ZQL_EXPORT sdint4 dcr_dll_group_append_err_ep(udint2 g, udbyte pos);
ZQL_EXPORT sdint4 dcr_dll_group_remove_err_ep(udint2 g, udbyte pos);
ZQL_EXPORT sdint4 dcr_dll_group_err_ep_clear(udint2 g);
ZQL_EXPORT sdint4 dcr_dll_find_group_seqno(udint2 type, udint2 slot);
ZQL_EXPORT sdint4 dcr_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out);
ZQL_EXPORT sdint4 dcr_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                                udint2 *seqno_out, udint2 *grp_out);
ZQL_EXPORT sdint4 dcr_dll_get_group_seq_by_name(const char *name, udbyte *grp_out);
ZQL_EXPORT sdint4 dcr_dll_get_n_group(udint2 type);
ZQL_EXPORT sdint4 dcr_dll_get_disk_err_cnt(udint2 g);

ZQL_C_END
