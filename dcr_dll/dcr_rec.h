// Records of the cluster-resource disk: the disk header shared with the
// voting disk, the control header, the group and endpoint records, where they
// lie, their checksums, the version rules of the readers, single-field
// accessors and the information records that the queries fill for hosts.
// Records are byte images (little-endian); accessors do no checks and take
// no lock.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Disk header (512 bytes) of a version-1 cluster-resource or voting disk.
#define DCR_DISK_HDR_LEN 512
#define DCR_DISK_GROUP_ID_DCR 126
#define DCR_DISK_GROUP_ID_VTD 125
#define DCR_DISK_MAGIC 0x75658377u
#define DCR_DISK_VER_4099 4099u
#define DCR_DISK_VER_4100 4100u
#define DCR_DISK_OFF_GROUP_ID 0
#define DCR_DISK_OFF_VERSION 8
#define DCR_DISK_OFF_MAGIC 12
#define DCR_DISK_OFF_CHECKSUM 508

// Disk layout: D is 1 MiB on a 4100 disk (whose second header at 1 MiB is the
// one that counts), else 0; the area lies at D + 8 MiB.
#define DCR_DISK_OFFSET_4100 0x100000u
#define DCR_AREA_DISK_OFFSET 0x800000u
#define DCR_AREA_LEN 0x401000u
#define DCR_IMAGE_LEN 0xC01000u

// Offsets in the cluster-resource area.
#define DCR_CTL_HDR_LEN 4096
#define DCR_GRP_LEN 4096
#define DCR_EP_LEN 65536
#define DCR_MAX_GROUPS 256
#define DCR_MAX_EPS 16
#define DCR_GRP_AREA_OFF 0x1000u
#define DCR_EP_AREA_CSS 0x101000u
#define DCR_EP_AREA_ASM 0x201000u
#define DCR_EP_AREA_DB 0x301000u

#define DCR_GRP_TYPE_CSS 2
#define DCR_GRP_TYPE_ASM 3
#define DCR_GRP_TYPE_DB 4

// Control header (4 KiB at area offset 0).
// The value spells "KxHR" from its most significant byte; stored
// little-endian like every integer, the disk holds "RHxK".
#define DCR_CTL_SIG 0x4B784852u
#define DCR_CTL_VERSION 261
#define DCR_CTL_OFF_SIG 0
#define DCR_CTL_OFF_VER 4
#define DCR_CTL_OFF_N_GROUP 6
#define DCR_CTL_OFF_VTD_PATH 8
#define DCR_CTL_OFF_OGUID 266
#define DCR_CTL_OFF_ENC_PASSWD 274
#define DCR_CTL_OFF_MODE 322
#define DCR_CTL_OFF_CHECKSUM 4092
#define DCR_PATH_LEN 256
#define DCR_NAME_LEN 128
#define DCR_ENC_PASSWD_LEN 48

// Group record (4 KiB).
#define DCR_GRP_OFF_TYPE 0
#define DCR_GRP_OFF_NAME 2
#define DCR_GRP_OFF_N_EP 130
#define DCR_GRP_OFF_EP_ARR 131
#define DCR_GRP_OFF_ERR_N_EP 147
#define DCR_GRP_OFF_ERR_EP_ARR 148
#define DCR_GRP_OFF_DSKCHK_CNT 164
#define DCR_GRP_OFF_TIMESTAMP 176
#define DCR_GRP_OFF_CHECKSUM 4092

// Endpoint record (64 KiB).
#define DCR_EP_OFF_GRP_SEQNO 0
#define DCR_EP_OFF_SEQNO 2
#define DCR_EP_OFF_NAME 4
#define DCR_EP_OFF_HOST 0x200
#define DCR_EP_OFF_PORT 0x280
#define DCR_EP_OFF_VIP 0x284
#define DCR_EP_OFF_CHECK_PORT 0x304
#define DCR_EP_OFF_TIMESTAMP 0x306
#define DCR_EP_OFF_NETMASK 0x30E
#define DCR_EP_OFF_SHM_KEY 0x400
#define DCR_EP_OFF_SHM_SIZE 0x404
#define DCR_EP_OFF_ASM_LOAD_PATH 0x600
#define DCR_EP_OFF_BAK_PATH 0x700
#define DCR_EP_OFF_CHECKSUM 0xFFFC
// Version-1 readers verify an endpoint over its first 4,092 bytes only;
// writers and version-3 readers cover every byte before the checksum.
#define DCR_EP_CHECK_LEN_V1 4092u
#define DCR_EP_CHECK_LEN_V3 0xFFFCu

// Header versions at which readers change behaviour.
#define DCR_VER_REFUSED 262       // and above: -11033
#define DCR_VER_OWN_NETMASK 261   // above 260: the stored netmask counts
#define DCR_VER_MODE 260          // above 259: the mode field counts
#define DCR_VER_HDR_CHECKSUM 259  // above 258: the query layers test the header
#define DCR_VER_CFG_CHECKSUM 258  // above 257: the configuration readers test every record
#define DCR_DEFAULT_NETMASK "255.255.255.0"

typedef struct dcr_hdr_info {
  udint4 sig;
  udint2 version;
  udint4 checksum;
  udint2 n_group;
  char vtd_path[DCR_PATH_LEN + 1];
  char disk_path[DCR_PATH_LEN + 1];
  udint8 oguid;
  udint2 mode;
  udbyte enc_passwd[DCR_ENC_PASSWD_LEN];
} dcr_hdr_info;

typedef struct dcr_grp_info {
  udint2 type;
  char name[DCR_NAME_LEN + 2];
  udint2 group_seqno;
  udbyte n_ep;
  udbyte ep_arr[DCR_MAX_EPS];
  udbyte ep_map[DCR_MAX_EPS];  // slot -> position in ep_arr, 0xFF when absent
  udbyte err_n_ep;
  udbyte err_ep_arr[DCR_MAX_EPS];
  sdint4 disk_check_err_count;
  udint8 timestamp;  // filled by the version-3 layer only
} dcr_grp_info;

typedef struct dcr_ep_info {
  udint2 ep_slot;
  udint2 ep_seqno;
  char name[DCR_NAME_LEN + 1];
  char host[DCR_NAME_LEN + 1];
  udint2 lsnr_port;
  sdint4 shm_key;
  sdint4 shm_size;
  char asm_load_path[DCR_PATH_LEN + 1];
  char bak_path[DCR_PATH_LEN + 1];
  char reserved[DCR_NAME_LEN + 1];
  char vip_netmask[DCR_NAME_LEN + 1];
  char vip[DCR_NAME_LEN + 1];
  udint2 check_port;
} dcr_ep_info;

// The kind-4 checksum of the len bytes before a record's checksum field.
udint4 dcr_rec_checksum(const udbyte *rec, udint4 len);
// A group or endpoint record passes the query layers when its stored value
// is 0 (never written with a checksum) or matches the first len bytes.
sdint4 dcr_rec_checksum_ok(const udbyte *rec, udint4 len, udint4 stored);

// Disk header.
udint2 dcr_disk_hdr_get_group_id(const udbyte *hdr);
udint4 dcr_disk_hdr_get_version(const udbyte *hdr);
udint4 dcr_disk_hdr_get_magic(const udbyte *hdr);
udint4 dcr_disk_hdr_get_checksum(const udbyte *hdr);

// Control header.
udint4 dcr_ctl_hdr_get_sig(const udbyte *hdr);
udint2 dcr_ctl_hdr_get_ver(const udbyte *hdr);
udint2 dcr_ctl_hdr_get_n_group(const udbyte *hdr);
udint8 dcr_ctl_hdr_get_oguid(const udbyte *hdr);
udint2 dcr_ctl_hdr_get_dcr_mode(const udbyte *hdr);
udint4 dcr_ctl_hdr_get_checksum(const udbyte *hdr);
void dcr_hdr_get_vtd_path(const udbyte *hdr, char *dst);  // 256 bytes

// Group record.
udint2 dcr_grp_get_group_type(const udbyte *grp);
udbyte dcr_grp_get_n_ep(const udbyte *grp);
void dcr_grp_get_ep_arr(const udbyte *grp, udbyte *dst);  // 16 bytes
udbyte dcr_grp_get_err_n_ep(const udbyte *grp);
void dcr_grp_get_err_ep_arr(const udbyte *grp, udbyte *dst);  // 16 bytes
sdint4 dcr_grp_get_disk_check_err_count(const udbyte *grp);
void dcr_grp_get_grp_name(const udbyte *grp, char *dst);  // 128 bytes
udint4 dcr_grp_get_checksum(const udbyte *grp);
void dcr_grp_set_group_type(udbyte *grp, udint2 type);
void dcr_grp_set_n_ep(udbyte *grp, udbyte n);
void dcr_grp_set_ep_arr(udbyte *grp, const udbyte *arr);  // 16 bytes
void dcr_grp_set_err_n_ep(udbyte *grp, udbyte n);
void dcr_grp_set_err_ep_arr(udbyte *grp, const udbyte *arr);  // 16 bytes
void dcr_grp_set_disk_check_err_count(udbyte *grp, sdint4 n);
// Stores at most 128 bytes of the name, NUL-padded.
void dcr_grp_set_grp_name(udbyte *grp, const char *name);
void dcr_grp_set_checksum(udbyte *grp, udint4 checksum);

// Endpoint record.
udint2 dcr_ep_get_ep_seqno(const udbyte *ep);
void dcr_ep_get_ep_name(const udbyte *ep, char *dst);      // 128 bytes
void dcr_ep_get_ep_hostname(const udbyte *ep, char *dst);  // 128 bytes
udint2 dcr_ep_get_ep_lsnr_port(const udbyte *ep);
void dcr_ep_get_ep_vip(const udbyte *ep, char *dst);  // 128 bytes
udint2 dcr_ep_get_ep_check_port(const udbyte *ep);
void dcr_ep_get_ep_vip_netmask(const udbyte *ep, char *dst);  // 128 bytes
sdint4 dcr_ep_get_ep_shm_key(const udbyte *ep);
sdint4 dcr_ep_get_ep_shm_size(const udbyte *ep);
void dcr_ep_get_asm_load_path(const udbyte *ep, char *dst);  // 256 bytes
void dcr_ep_get_dcr_bak_path(const udbyte *ep, char *dst);   // 256 bytes
udint4 dcr_ep_get_ep_checksum(const udbyte *ep);

// Area offset of group g and of endpoint slot s of a group type (2, 3, 4);
// 0 for another type, which has no endpoint area.
udint4 dcr_grp_area_off(udint2 g);
udint4 dcr_ep_area_off(udint2 type, udint2 slot);

// Byte arr[pos & 0xFF] of a 16-byte endpoint array or index map.
ZQL_EXPORT udbyte dcr_dll_get_dcr_seqno_by_ep_seqno(udint4 pos, const udbyte *arr);
ZQL_EXPORT udbyte dcr_dll_get_ep_seqno_by_dcr_seqno(udint4 pos, const udbyte *arr);
// The header version this code writes, 261.
ZQL_EXPORT udint2 dcr_dll_get_version(void);

ZQL_C_END
