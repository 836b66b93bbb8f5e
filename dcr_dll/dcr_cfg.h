// kxdcr_cfg.ini (file type 20): the cluster's groups and endpoints as an
// administrator writes them before they go onto the cluster-resource disk.
// One process-wide record, dcr_cfg_sys, holds the groups in file order and
// each group its endpoints; the file is read into it through the generic
// reader, validated group by group, copied and released. A caller may hold
// further records of the same layout (a copy, a configuration read from a
// disk).
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define DCR_CFG_NAME_MAX 128  // group, endpoint, host and VIP texts
#define DCR_CFG_PATH_MAX 256  // the disk path and the endpoint paths
#define DCR_CFG_MAX_GRP 48
#define DCR_CFG_ARR_LEN 16     // entries of the endpoint and failed arrays
#define DCR_CFG_NAME_CHECK 32  // names the validation accepts
#define DCR_CFG_EP_KIND 5      // the first field of an endpoint object
#define DCR_CFG_DSKCHK_DEFAULT 60

#define DCR_CFG_GRP_CSS 2
#define DCR_CFG_GRP_ASM 3
#define DCR_CFG_GRP_DB 4

#define DCR_CFG_EC_FAIL -1
#define DCR_CFG_EC_NO_MEMORY -503
#define DCR_CFG_EC_INVALID_PARA -802
#define DCR_CFG_EC_INVALID_VALUE -803
#define DCR_CFG_EC_INVALID_NAME -840
#define DCR_CFG_EC_INVALID_ITEM -902
#define DCR_CFG_EC_DUP_EP_NAME -904
#define DCR_CFG_EC_TOO_MANY_EP -1502
#define DCR_CFG_EC_INVALID_PORT -2129
#define DCR_CFG_EC_GRP_NAME_GRP -2174
#define DCR_CFG_EC_DUP_GRP_NAME -2176
#define DCR_CFG_EC_PATH_TOO_LONG -4552
#define DCR_CFG_EC_INVALID_TYPE -13213
#define DCR_CFG_EC_NOT_EP -13214
#define DCR_CFG_EC_NOT_GRP -13215

// Rows of the file's keys in the shared key table.
enum {
  DCR_CFG_ROW_FIRST = 223,
  DCR_CFG_ROW_VER = 223,
  DCR_CFG_ROW_SIG = 224,
  DCR_CFG_ROW_CHECKSUM = 225,
  DCR_CFG_ROW_VTD_PATH = 226,
  DCR_CFG_ROW_DISK_LOAD_PATH = 227,
  DCR_CFG_ROW_N_GRP = 228,
  DCR_CFG_ROW_OGUID = 229,
  DCR_CFG_ROW_MODE = 230,
  DCR_CFG_ROW_GRP_TYPE = 231,
  DCR_CFG_ROW_GRP_NAME = 232,
  DCR_CFG_ROW_GRP_DSKCHK_CNT = 233,
  DCR_CFG_ROW_GRP_N_EP = 234,
  DCR_CFG_ROW_GRP_EP_ARR = 235,
  DCR_CFG_ROW_GRP_N_ERR_EP = 236,
  DCR_CFG_ROW_GRP_ERR_EP_ARR = 237,
  DCR_CFG_ROW_EP_NAME = 238,
  DCR_CFG_ROW_EP_SEQNO = 239,
  DCR_CFG_ROW_EP_HOST = 240,
  DCR_CFG_ROW_EP_PORT = 241,
  DCR_CFG_ROW_EP_SHM_KEY = 242,
  DCR_CFG_ROW_EP_SHM_SIZE = 243,
  DCR_CFG_ROW_EP_ASM_LOAD_PATH = 244,
  DCR_CFG_ROW_EP_CRS_BAK_PATH = 245,
  DCR_CFG_ROW_VIP = 246,
  DCR_CFG_ROW_CHECK_PORT = 247,
  DCR_CFG_ROW_VIP_NETMASK = 248,
  DCR_CFG_ROW_LAST = 248,
};

struct dcr_cfg_grp;

typedef struct dcr_cfg_ep {
  udint2 kind;  // DCR_CFG_EP_KIND from the file; the group's type from a disk
  char name[DCR_CFG_NAME_MAX + 2];
  udint2 slot;
  udint2 seqno;
  char host[DCR_CFG_NAME_MAX + 2];
  udint2 port;
  sdint4 shm_key;
  sdint4 shm_size;
  char asm_load_path[DCR_CFG_PATH_MAX + 1];
  char crs_bak_path[DCR_CFG_PATH_MAX + 1];
  udint4 checksum;
  char vip[DCR_CFG_NAME_MAX + 1];
  char vip_netmask[DCR_CFG_NAME_MAX + 1];
  udint2 check_port;  // 0: not set
  udint8 timestamp;
  struct dcr_cfg_grp *grp;
  struct dcr_cfg_ep *prev;
  struct dcr_cfg_ep *next;
} dcr_cfg_ep;

typedef struct dcr_cfg_ep_lst {
  udint4 count;
  dcr_cfg_ep *first;
  dcr_cfg_ep *last;
} dcr_cfg_ep_lst;

typedef struct dcr_cfg_grp {
  udint2 type;  // 0 until set; DCR_CFG_GRP_*
  char name[DCR_CFG_NAME_MAX + 2];
  udint2 seqno;  // the group number
  udbyte n_ep;
  udbyte ep_arr[DCR_CFG_ARR_LEN];
  udbyte n_err_ep;
  udbyte err_ep_arr[DCR_CFG_ARR_LEN];
  sdint4 dskchk_cnt;
  udint4 checksum;
  udint8 timestamp;
  dcr_cfg_ep_lst ep_lst;
  struct dcr_cfg_grp *prev;
  struct dcr_cfg_grp *next;
} dcr_cfg_grp;

typedef struct dcr_cfg_grp_lst {
  udint4 count;
  dcr_cfg_grp *first;
  dcr_cfg_grp *last;
} dcr_cfg_grp_lst;

typedef struct dcr_cfg_sys_t {
  os_mutex2 mutex;  // object creation and key stores while the file is read
  udint2 n_grp;
  char path[DCR_CFG_PATH_MAX + 1];  // DCR_VTD_PATH and DCR_DISK_LOAD_PATH
  udint4 sig;
  udint2 ver;
  udint4 checksum;
  udint8 oguid;
  udint2 mode;
  dcr_cfg_grp_lst grp_lst;
} dcr_cfg_sys_t;

// Objects. A section named GRP (any case) creates a group, any other an
// endpoint of the group of that name. 0, -840, -1 or -503.
sdint4 dcr_obj_create(const char *name, void **out);
sdint4 dcr_obj_init(void *obj, const char *name);
// Stores one key line into obj (a group, an endpoint or null before the
// first section). 0 or a code.
sdint4 dcr_cfg_add_value(void *obj, const char *key, const char *value);

// Endpoint lists "{a, b, ...}" against count into the 16-entry array; the
// text is edited in place. 0, -803 or -902.
sdint4 dcr_cfg_encode_to_byte_array(udint2 count, udbyte *arr, char *text);
// "a,b,..." of the first count entries (at most 16), into text (64 bytes
// suffice).
char *dcr_cfg_decode_from_byte_array(char *text, sdint4 ignored, udint2 count, const udbyte *arr);

// Reads path into dcr_cfg_sys without validating it, and copies it into
// copy when given. 0 or the reader's code (the record then destroyed).
ZQL_EXPORT sdint4 dcr_cfg_init_from_ctl(void *env, const char *path, dcr_cfg_sys_t *copy);
// Reads and validates for the disk initialisation: 0, the reader's code,
// -802 or -1502 (too many endpoints); on failure the record is destroyed.
ZQL_EXPORT sdint4 dcr_cfg_sys_init_from_ctl(void *env, const char *path, udint4 disk_ver);
// 1 valid, 0 invalid; *too_many is 1 when a group's endpoint count failed.
ZQL_EXPORT sdint4 dcr_cfg_sys_validate(void *ignored, udint4 disk_ver, sdint4 *too_many);
sdint4 dcr_cfg_sys_validate_low(dcr_cfg_sys_t *sys, void *ignored, udint4 disk_ver,
                                sdint4 *too_many);
sdint4 dcr_grp_validate(dcr_cfg_sys_t *sys, dcr_cfg_grp *grp, udint4 disk_ver);
sdint4 dcr_css_grp_validate(dcr_cfg_grp *grp);
sdint4 dcr_asm_grp_validate(dcr_cfg_grp *grp, udint4 disk_ver);
sdint4 dcr_db_grp_validate(dcr_cfg_sys_t *sys, dcr_cfg_grp *grp);

// Copies groups and endpoints (not timestamps, checksums or the mutex).
// 0, or -503 with dst left empty when memory runs out.
ZQL_EXPORT sdint4 dcr_cfg_copy(dcr_cfg_sys_t *dst, const dcr_cfg_sys_t *src);
ZQL_EXPORT sdint4 dcr_cfg_sys_destroy(void);
ZQL_EXPORT void dcr_cfg_sys_destroy_low(dcr_cfg_sys_t *sys);
void dcr_cfg_lst_free(dcr_cfg_ep_lst *lst);
ZQL_EXPORT dcr_cfg_sys_t *dcr_cfg_sys_get(void);
// A group at the end of a configuration's list, an endpoint at the end of
// its group's.
void dcr_cfg_grp_append(dcr_cfg_sys_t *sys, dcr_cfg_grp *g);
void dcr_cfg_ep_append(dcr_cfg_grp *g, dcr_cfg_ep *e);
// Releases dcr_cfg_sys and leaves it empty with its mutex created, as a
// read into it begins.
void dcr_cfg_sys_reset(void);
void dcr_cfg_sys_enter(void);
void dcr_cfg_sys_exit(void);

// Lookups in dcr_cfg_sys (names ignoring case); null when none.
dcr_cfg_grp *dcr_grp_find_by_name(const char *name);
dcr_cfg_grp *dcr_grp_find_by_type(udint2 type);
dcr_cfg_grp *dcr_grp_find_by_seqno(udint2 seqno);
dcr_cfg_grp *dcr_grp_find_by_type_low(const dcr_cfg_sys_t *sys, udint2 type);
dcr_cfg_ep *dcr_cfg_find_by_inst_name(const dcr_cfg_grp *grp, const char *name);
dcr_cfg_ep *dcr_cfg_find_by_dcr_seqno(const dcr_cfg_grp *grp, udint2 slot);
udint4 dcr_cfg_get_n_ep(udint2 type);

sdint4 dcr_cfg_type_by_label(const char *text);
const char *dcr_get_type_str_by_id(udint2 type);
sdint4 dcr_port_is_valid(udint4 port);
// 1 when a and b lie in one segment under mask (dotted texts), else 0.
sdint4 dcr_cfg_check_ip_netseg(const char *a, const char *b, const char *mask);

ZQL_C_END
