// The version-1 voting disk: one disk (a file or a raw device) with a disk
// header, a voting header and up to twenty group areas of sixteen endpoint
// slots, reached through one process-wide handle. Every process of a group
// keeps its identity, heartbeat, commands and flags in its slot; others read
// them to see who is alive. Each sector is read or written alone, so
// processes that write different sectors never undo each other.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"

ZQL_C_BEGIN

#define VTD_EC_OPEN_FAIL (-4546)
#define VTD_EC_TOO_MANY (-11055)
#define VTD_EC_CHECKSUM (-13217)
#define VTD_EC_READ (-14000)
#define VTD_EC_NOT_OPEN (-14001)
#define VTD_EC_FLUSH (-14003)
#define VTD_EC_NOT_EXIST (-14006)
#define VTD_EC_OPENED (-14007)
#define VTD_EC_GROUP_NO (-14008)
#define VTD_EC_CHECK (-14009)

#define VTD_SECTOR 512
#define VTD_HDR_LEN 1024
#define VTD_HEAD_SIZE_DEFAULT 0x800000u
#define VTD_MAX_GROUPS 20
#define VTD_MAX_EPS 16
#define VTD_GRP_AREA_LEN 0x21000u
#define VTD_GRP_HDR_LEN 4096
#define VTD_SLOT_LEN 8192
#define VTD_DISK_VER_4100 4100u
#define VTD_DISK_OFFSET_4100 0x100000u

// Voting header.
#define VTD_HDR_SIG "VTDSK"
#define VTD_HDR_VERSION 257
#define VTD_HDR_OFF_VERSION 5
#define VTD_HDR_OFF_N_GROUP 17
#define VTD_HDR_OFF_CHECKSUM 1020

// Sectors of an endpoint slot and of a group header.
#define VTD_SEC_INFO 0
#define VTD_SEC_TS 1
#define VTD_SEC_REQ 2
#define VTD_SEC_RES 3
#define VTD_SEC_CRASH_OVER 4
#define VTD_SEC_LINK_LOST 5
#define VTD_SEC_MASTER 6
#define VTD_SEC_WORK_STA 7
#define VTD_SEC_SLOT_USED 8
#define VTD_SEC_GRP_EPS 0
#define VTD_SEC_GRP_STAS 1
#define VTD_SEC_GRP_BINFO 2

// Offsets inside the sectors.
#define VTD_INFO_OFF_NAME 2
#define VTD_INFO_OFF_GUID 130
#define VTD_INFO_OFF_EP_FLAG 138
#define VTD_INFO_OFF_PID 142
#define VTD_EPS_OFF_VALUE 3
#define VTD_EPS_OFF_PAIR 11
#define VTD_NAME_LEN 128
#define VTD_TEXT_LEN 256

#define VTD_RES_CODE_INIT 100
#define VTD_EP_STATUS_SHUTDOWN 6
#define VTD_STATUS_SYSHALT 172
#define VTD_GRP_TYPE_CSS 2
#define VTD_GRP_TYPE_ASM 3
#define VTD_GRP_TYPE_DB 4

#define VTD_IO_TRIES 7
#define VTD_READ_HALT_MSG \
  "[!!!VLX INFO!!!]failed to read voting disk, suggest to check shared storage."
#define VTD_WRITE_HALT_MSG \
  "[!!!VLX INFO!!!]failed to write voting disk, suggest to check shared storage"

typedef struct vtd_blk_info {
  udbyte vtd_seqno;   // 255 when unused
  udbyte vtd_seqno2;  // 255 when unused
  char name[VTD_NAME_LEN + 1];
  udbyte work_sta;
  udint8 guid;
  kxtime time;  // filled by the version-3 layer only
  sdint4 pid;
  udint8 ts;
  sdint4 sys_status;
  sdint4 vtd_status;
  char text[VTD_TEXT_LEN + 1];  // filled by the version-3 layer only
  udbyte master_flag;
  udbyte crash_over;
  udbyte link_lost[VTD_MAX_EPS];
  udbyte link_lost_mark;
  sdint2 ep_flag;
} vtd_blk_info;

typedef struct vtd_group_info {
  sdint2 type;
  udint2 grp_seq;
  udbyte sta0;
  udbyte sta1;
  udbyte n_ep;
  vtd_blk_info ep[VTD_MAX_EPS];
  udbyte eps_b0;
  udbyte eps_b1;
  udbyte eps_pair[16];
  udbyte eps_b2;
  udint8 eps_value;
} vtd_group_info;

// Process-wide state (one voting disk per process).
extern sdint4 g_vtd_handle;
extern char g_vtd_path[257];
extern sdint4 g_vtd_type;
extern udint4 g_vtd_ver;
extern sdint4 g_n_group;
extern udint8 vtd_asm_head_size;

// Opening and closing.
ZQL_EXPORT sdint4 vtd_sys_open(const char *path, sdint4 check);
ZQL_EXPORT sdint4 vtd_sys_close(void);
ZQL_EXPORT sdint4 vtd_close(void);
ZQL_EXPORT sdint4 vtd_set_disk_version(void);
ZQL_EXPORT sdint4 vtd_set_disk_version_ex(udint4 version);
ZQL_EXPORT void vtd_asm_head_size_set(udint8 size);

// Positioned I/O of the open disk (offsets from D); seven attempts, then a
// halt. 0, -14001 with no disk open, -14003 when the flush fails.
ZQL_EXPORT sdint4 vtd_read_buf(udint8 offset, void *buf, udint4 len);
ZQL_EXPORT sdint4 vtd_write_buf(udint8 offset, const void *buf, udint4 len);
ZQL_EXPORT void vtd_enter(void);
ZQL_EXPORT void vtd_exit(void);

// Headers.
ZQL_EXPORT sdint4 vtd_hdr_check_checksum(void);
ZQL_EXPORT sdint4 vtd_hdr_set_checksum(void);
ZQL_EXPORT sdint4 vtd_n_group_get(udint2 *out);
ZQL_EXPORT sdint4 vtd_n_group_set(udint2 n);

// Sectors of a slot (g group, e slot); outputs may be null.
ZQL_EXPORT sdint4 vtd_blk_timestamp_read(udint2 g, udbyte e, udint8 *ts);
ZQL_EXPORT sdint4 vtd_blk_timestamp_flush(udint2 g, udbyte e, udint8 ts, sdint4 sys_status,
                                          sdint4 vtd_status);
ZQL_EXPORT sdint4 vtd_blk_master_ep_read(udint2 g, udbyte e, udbyte *flag);
ZQL_EXPORT sdint4 vtd_blk_master_ep_flush(udint2 g, udbyte e, udbyte flag);
ZQL_EXPORT sdint4 vtd_blk_req_cmd_read(udint2 g, udbyte e, udint8 *id, sdint2 *cmd, udint8 *arg,
                                       udbyte *b0, udbyte *b1, udbyte *pair);
// The id comes before the slot, unlike the read.
ZQL_EXPORT sdint4 vtd_blk_req_cmd_flush(udint2 g, udint8 id, udbyte e, sdint2 cmd, udint8 arg,
                                        udbyte b0, udbyte b1, const udbyte *pair);
ZQL_EXPORT sdint4 vtd_blk_res_cmd_read(udint2 g, udbyte e, sdint2 *cmd, sdint2 *word, sdint4 *code,
                                       udint8 *id);
ZQL_EXPORT sdint4 vtd_blk_res_cmd_flush(udint2 g, udbyte e, sdint2 cmd, sdint2 word, sdint4 code,
                                        udint8 id);
ZQL_EXPORT sdint4 vtd_blk_crash_over_read(udint2 g, udbyte e, udbyte *out);
ZQL_EXPORT sdint4 vtd_blk_crash_over_flush(udint2 g, udbyte e, udbyte value);
ZQL_EXPORT sdint4 vtd_blk_mal_link_lost_flush(udint2 g, udbyte e, udbyte k, udbyte mark);
ZQL_EXPORT sdint4 vtd_blk_work_sta_flush(udint2 g, udbyte e, udbyte k, udbyte status);
ZQL_EXPORT sdint4 vtd_blk_info_get(udint2 g, udbyte e, vtd_blk_info *info);
ZQL_EXPORT sdint4 vtd_blk_info_flush(udint2 g, udbyte e, const vtd_blk_info *info);
ZQL_EXPORT void vtd_blk_info_get_low(const udbyte *slot, vtd_blk_info *info);

// Sectors of a group header.
ZQL_EXPORT sdint4 vtd_group_eps_read(udint2 g, udbyte *b0, udbyte *b1, udbyte *pair, udbyte *b2,
                                     udint8 *value);
ZQL_EXPORT sdint4 vtd_group_eps_flush(udint2 g, udbyte b0, udbyte b1, const udbyte *pair, udbyte b2,
                                      udint8 value);
ZQL_EXPORT sdint4 vtd_group_stas_read(udint2 g, udbyte *s0, udbyte *s1);
ZQL_EXPORT sdint4 vtd_group_stas_flush(udint2 g, udbyte s0, udbyte s1);
ZQL_EXPORT sdint4 vtd_group_binfo_read(udint2 g, vtd_group_info *info, udbyte *n_ep);
ZQL_EXPORT sdint4 vtd_group_binfo_flush(udint2 g, sdint2 type, udbyte n_ep);

// Group and endpoint records.
ZQL_EXPORT sdint4 vtd_group_info_get(udint2 g, vtd_group_info *info);
ZQL_EXPORT void vtd_group_info_get_low(const udbyte *hdr, vtd_group_info *info);
ZQL_EXPORT sdint4 vtd_group_init(udint2 g, vtd_group_info *info, sdint4 must);
ZQL_EXPORT sdint4 vtd_group_hdr_flush(const vtd_group_info *info);
ZQL_EXPORT sdint4 vtd_blk_info_init(udint2 g, udbyte e, udint8 *guid, sdint4 sys_status,
                                    sdint4 kind, sdint2 ep_flag);

// Checks over time.
ZQL_EXPORT sdint4 vtd_check_self_started(udbyte e, udint2 g, sdint4 *code);
// The self-started check over a timestamp reader of either version.
sdint4 vtd_self_started_by(sdint4 (*read)(udint2, udbyte, udint8 *), udbyte e, udint2 g,
                           sdint4 *code);
ZQL_EXPORT sdint4 vtd_check_css_active(udint2 g, udbyte e, udint8 *last, udint8 *cur, sdint4 count,
                                       sdint4 *err_cnt, sdint4 timeout);
// One liveness step after a timestamp read of rc: 1 while the CSS lives
// (the count of still readings reset when the stamp moved), 0 past timeout.
sdint4 vtd_css_active_judge(sdint4 rc, udint8 last, udint8 cur, sdint4 count, sdint4 *err_cnt,
                            sdint4 timeout);
ZQL_EXPORT void vtd_guid_ts_gen(udint8 old, udint8 *out);

// Paths. Kinds: 1 cluster-resource disk, 2 voting disk, other either.
ZQL_EXPORT sdint4 vtd_file_is_dcr_vote(const char *path, sdint4 kind);
ZQL_EXPORT sdint4 vtd_get_parent_dir(const char *path, char *out);
ZQL_EXPORT sdint4 vtd_check_dcr_vtd_is_multi(const char *path, sdint4 kind);

// Names of statuses, commands and group types.
ZQL_EXPORT const char *vtd_ep_status_to_str(sdint4 status);
ZQL_EXPORT const char *vtd_status_str_get(sdint4 status);
ZQL_EXPORT char *vtd_cmd_str_get(sdint4 cmd, char *buf);  // buf: 32 bytes or more
ZQL_EXPORT const char *vtd_type_str_get(sdint4 type);

ZQL_C_END
