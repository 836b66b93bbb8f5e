// The voting area of a mirrored disk set: the voting header, the group
// headers, one 4 KiB slot per endpoint and the failure versions, each
// sector read by agreement of the copies and written with the next write
// sequence. On a set that runs the version-1 voting disk, each operation
// with a version-1 twin calls it.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/vtd_disk.h"

ZQL_C_BEGIN

#define VTD3_VOTE_HDR_LEN 4096
#define VTD3_VOTE_SIG "VTDSK"
#define VTD3_VOTE_VERSION 258
#define VTD3_VOTE_OFF_SIG 8
#define VTD3_VOTE_OFF_VERSION 13
#define VTD3_VOTE_OFF_N_GROUP 25
#define VTD3_GRP_AREA 0x11000u
#define VTD3_SLOT_LEN 4096
#define VTD3_FAIL_VER_OFF 0x34000u
#define VTD3_PRE_FAIL_VER_OFF 0x34200u
// Group areas 3 and beyond would overlap the failure versions.
#define VTD3_MAX_GROUPS 3
#define VTD3_EC_GROUP_NO (-14008)

ZQL_EXPORT sdint4 vtd3_n_group_get(udint2 *out);
ZQL_EXPORT sdint4 vtd3_n_group_set(udint2 n);
ZQL_EXPORT sdint4 vtd3_hdr_set_checksum(void);
ZQL_EXPORT sdint4 vtd3_hdr_check_checksum(void);

// Heartbeat: the timestamp is the write sequence of the slot's sector 1.
ZQL_EXPORT sdint4 vtd3_blk_timestamp_read(udint2 g, udbyte e, udint8 *ts, sdint4 no_check);
// ver_arr: 32 values, or null; seq (may be null) gets ts, then the write's.
ZQL_EXPORT sdint4 vtd3_blk_timestamp_flush(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                                           sdint4 vtd_status, const udint8 *ver_arr, udint8 *seq);
ZQL_EXPORT sdint4 vtd3_blk_timestamp_check(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                                           sdint4 vtd_status);
ZQL_EXPORT sdint4 vtd3_check_css_active(udint2 g, udbyte e, udint8 *last, udint8 *cur, sdint4 count,
                                        sdint4 *err_cnt, sdint4 timeout);

// Base information of a group (sector 2 of its header) and its start.
ZQL_EXPORT sdint4 vtd3_group_binfo_read(udint2 g, vtd_group_info *info, udbyte *n_ep, sdint4 must);
ZQL_EXPORT sdint4 vtd3_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep);
ZQL_EXPORT sdint4 vtd3_group_init(udint2 g, vtd_group_info *info, sdint4 must);

// Failure versions of each group.
ZQL_EXPORT sdint4 vtd3_other_info_init(void);
ZQL_EXPORT sdint4 vtd3_grp_fail_ver_get(udint2 g);
ZQL_EXPORT sdint4 vtd3_grp_pre_fail_ver_get(udint2 g);
ZQL_EXPORT sdint4 vtd3_grp_fail_ver_set(udint2 g, sdint4 v);
ZQL_EXPORT sdint4 vtd3_grp_pre_fail_ver_set(udint2 g, sdint4 v);

ZQL_C_END
