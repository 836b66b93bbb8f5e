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

// Fields of the slot's information sector (sector 0); the date-time is
// written whole at 146, then the flag and the process id over its tail.
#define VTD3_INFO_OFF_NAME 10
#define VTD3_INFO_OFF_GUID 138
#define VTD3_INFO_OFF_TIME 146
#define VTD3_INFO_OFF_EP_FLAG 154
#define VTD3_INFO_OFF_PID 158
// Request sector: the parameters read back as text.
#define VTD3_REQ_OFF_PARAMS 44
#define VTD3_PARAMS_LEN 256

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
ZQL_EXPORT sdint4 vtd3_check_self_started(udbyte e, udint2 g, sdint4 *code);
ZQL_EXPORT void vtd3_guid_ts_gen(udint8 old, udint8 *out);

// The other sectors of a slot; outputs may be null.
ZQL_EXPORT sdint4 vtd3_blk_master_ep_read(udint2 g, udbyte e, udbyte *flag);
ZQL_EXPORT sdint4 vtd3_blk_master_ep_flush(udint2 g, udbyte e, udbyte flag);
// text: 257 bytes. 100 when the copies disagreed (the fields then come
// from the highest sequence).
ZQL_EXPORT sdint4 vtd3_blk_req_cmd_read(udint2 g, udbyte e, udint8 *id, sdint2 *cmd, udint8 *arg,
                                        udbyte *b0, udbyte *b1, udbyte *pair, char *text);
// The id comes before the slot, unlike the read; params: text of at most
// 256 bytes, or null.
ZQL_EXPORT sdint4 vtd3_blk_req_cmd_flush(udint2 g, udint8 id, udbyte e, sdint2 cmd, udint8 arg,
                                         udbyte b0, udbyte b1, const udbyte *pair,
                                         const char *params);
ZQL_EXPORT sdint4 vtd3_blk_res_cmd_read(udint2 g, udbyte e, sdint2 *cmd, sdint2 *word, sdint4 *code,
                                        udint8 *id);
ZQL_EXPORT sdint4 vtd3_blk_res_cmd_flush(udint2 g, udbyte e, sdint2 cmd, sdint2 word, sdint4 code,
                                         udint8 id);
ZQL_EXPORT sdint4 vtd3_blk_crash_over_read(udint2 g, udbyte e, udbyte *out);
ZQL_EXPORT sdint4 vtd3_blk_crash_over_flush(udint2 g, udbyte e, udbyte value);
// k = 255 clears every flag without reading; k of 16 or more sets none.
ZQL_EXPORT sdint4 vtd3_blk_mal_link_lost_flush(udint2 g, udbyte e, udbyte k, udbyte mark);
ZQL_EXPORT sdint4 vtd3_blk_work_sta_flush(udint2 g, udbyte e, udbyte k, udbyte status);

// The whole slot. ctx: the settings context of the date-time written.
ZQL_EXPORT sdint4 vtd3_blk_info_get(udint2 g, udbyte e, vtd_blk_info *info);
ZQL_EXPORT void vtd3_blk_info_get_low(const udbyte *slot, vtd_blk_info *info);
ZQL_EXPORT sdint4 vtd3_blk_info_flush(void *ctx, udint2 g, udbyte e, const vtd_blk_info *info);
ZQL_EXPORT sdint4 vtd3_blk_info_init(void *ctx, udint2 g, udbyte e, udint8 *guid, sdint4 sys_status,
                                     sdint4 kind, sdint2 ep_flag, const char *name);

// Base information of a group (sector 2 of its header) and its start.
ZQL_EXPORT sdint4 vtd3_group_binfo_read(udint2 g, vtd_group_info *info, udbyte *n_ep, sdint4 must);
ZQL_EXPORT sdint4 vtd3_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep);
ZQL_EXPORT sdint4 vtd3_group_init(udint2 g, vtd_group_info *info, sdint4 must);

// The other sectors of a group header and the whole group.
ZQL_EXPORT sdint4 vtd3_group_eps_read(udint2 g, udbyte *b0, udbyte *b1, udbyte *pair, udbyte *b2,
                                      udint8 *value);
ZQL_EXPORT sdint4 vtd3_group_eps_flush(udint2 g, udbyte b0, udbyte b1, const udbyte *pair,
                                       udbyte b2, udint8 value);
ZQL_EXPORT sdint4 vtd3_group_stas_read(udint2 g, udbyte *unused, udbyte *s0, udbyte *s1);
ZQL_EXPORT sdint4 vtd3_group_stas_flush(udint2 g, udbyte s0, udbyte s1);
ZQL_EXPORT sdint4 vtd3_group_hdr_flush(const vtd_group_info *info);
// Reads the header and the info->n_ep slots (n_ep as vtd3_group_init set it).
ZQL_EXPORT sdint4 vtd3_group_info_get(udint2 g, vtd_group_info *info);
// *refresh 1 first re-reads the base information (and is set to 0); a
// read whose copies disagreed returns 100 undecoded.
ZQL_EXPORT sdint4 vtd3_group_info_get_ex(udint2 g, vtd_group_info *info, sdint4 *refresh);
ZQL_EXPORT void vtd3_group_info_get_low(const udbyte *hdr, vtd_group_info *info);

// Failure versions of each group.
ZQL_EXPORT sdint4 vtd3_other_info_init(void);
ZQL_EXPORT sdint4 vtd3_grp_fail_ver_get(udint2 g);
ZQL_EXPORT sdint4 vtd3_grp_pre_fail_ver_get(udint2 g);
ZQL_EXPORT sdint4 vtd3_grp_fail_ver_set(udint2 g, sdint4 v);
ZQL_EXPORT sdint4 vtd3_grp_pre_fail_ver_set(udint2 g, sdint4 v);

// Names: those of the version-1 disk, with two more commands.
ZQL_EXPORT char *vtd3_cmd_str_get(sdint4 cmd, char *buf);  // buf: 32 bytes or more
ZQL_EXPORT const char *vtd3_ep_status_to_str(sdint4 status);
ZQL_EXPORT const char *vtd3_status_str_get(sdint4 status);

ZQL_C_END
