// The version-3 mirrored disk set: up to five copies, each a storage-server
// disk with its own header, AU descriptor, path table and file directory,
// on which the voting area lies at the same offset. This file holds the
// on-disk layout that identifies and checks a set, the process-wide set
// record `g_vtd_sys` with its per-copy objects, gathering the copies from
// a list of directories, adding, removing and failing copies, and the
// queries of the set.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define VTD3_EC_OPEN_FAIL (-4546)
#define VTD3_EC_READ (-4601)
#define VTD3_EC_TRUNC (-6108)
#define VTD3_EC_DIR_INVALID (-11002)
#define VTD3_EC_GRP_EXISTS (-11007)
#define VTD3_EC_DISK_INVALID (-11009)
#define VTD3_EC_NOT_EXIST (-11013)
#define VTD3_EC_TOO_MANY (-11055)
#define VTD3_EC_DISK_NUM (-11061)
#define VTD3_EC_PATH_DISACCORD (-11089)
#define VTD3_EC_GRP_INVALID (-11090)
#define VTD3_EC_CHECKSUM (-13217)
#define VTD3_EC_VERSION (-13218)
#define VTD3_EC_OPENED (-14007)
#define VTD3_EC_OOM (-503)

#define VTD3_SECTOR 512
#define VTD3_MAX_COPY 5
#define VTD3_MAX_PATHS 8
#define VTD3_PATH_MAX 256
#define VTD3_DISK_VER 12289u
#define VTD3_MAGIC 0x21352811u
#define VTD3_GROUP_ID 126
#define VTD3_MIB 0x100000u
#define VTD3_SKIP 100  // a candidate that belongs to no set, or an obsolete one

// Disk header (sector 0 of a copy).
#define VTD3_HDR_OFF_AU 0
#define VTD3_HDR_OFF_INDEX 2
#define VTD3_HDR_OFF_VER 8
#define VTD3_HDR_OFF_MAGIC 12
#define VTD3_HDR_OFF_GID 16
#define VTD3_HDR_OFF_GEN 18
#define VTD3_HDR_OFF_ONE 110
#define VTD3_HDR_CHECK_LEN 252

// AU descriptor (sector 0 of AU 1).
#define VTD3_AUD_OFF_GID 0
#define VTD3_AUD_OFF_GEN 2
#define VTD3_AUD_OFF_COUNTER 6
#define VTD3_AUD_OFF_TWO 10
#define VTD3_AUD_OFF_AU 44
#define VTD3_AUD_OFF_N_COPY 52
#define VTD3_AUD_OFF_SMALL 56
#define VTD3_AUD_OFF_DIR_AU 58
#define VTD3_SEC_CHECK_LEN 508

// Path table at 1 MiB + 1 KiB: one 512-byte slot per disk index.
#define VTD3_PATH_TABLE_OFF 0x100400u
#define VTD3_PATH_SLOT 512

// Directory entries (entry k at dir AU x AU bytes + (k - 1) x 512).
#define VTD3_DIR_OFF_K 0
#define VTD3_DIR_OFF_SMALL 263
#define VTD3_DIR_OFF_X 265
#define VTD3_VOTE_ENTRY_FIRST 13
#define VTD3_VOTE_ENTRY_LAST 17

// 32-byte descriptor of an AU, in the first AU of each run of AU / 32.
#define VTD3_XDESC_LEN 32
#define VTD3_XDESC_OFF_OWNER 24
#define VTD3_XDESC_OFF_FLAGS 26
#define VTD3_XDESC_OFF_CHECK 30
#define VTD3_XDESC_CHECK_ADD 0x1111u

// Copy states.
#define VTD3_STATE_OK 1
#define VTD3_STATE_UNUSED 2
#define VTD3_STATE_FAILED 3

#define VTD3_NO_INDEX 0xFFFFu
#define VTD3_N_THREAD 5

typedef struct vtd3_io_obj {
  udint2 n_io;   // I/O requests of this copy in flight
  udint2 index;  // disk index 0 .. 4, VTD3_NO_INDEX when unset
  sdint4 handle;
  sdint4 hdl_wait;  // a reopened handle waiting to replace a failed one
  udbyte state;
  char path[VTD3_PATH_MAX + 1];
  sdint8 offset;  // voting-area offset, -1 unset
} vtd3_io_obj;

// A list of I/O tasks (the tasks themselves belong to the I/O layer).
typedef struct vtd3_task_list {
  sdint4 count;
  void *first;
  void *last;
} vtd3_task_list;

typedef struct vtd3_sys {
  sdint4 inited;
  os_mutex2 mutex;  // copy objects, n_copy and the set counter
  os_mutex2 pool_mutex;
  os_mutex2 queue_mutex[VTD3_N_THREAD];
  udint8 seq;  // write-sequence counter
  udint2 n_copy;
  udint4 counter;  // set counter of the loaded set
  vtd3_io_obj copy[VTD3_MAX_COPY];
  udint2 n_group;  // cached voting group count, 0xFFFF unknown
  os_semaphore queue_sem[VTD3_N_THREAD];
  udint4 io_tick[VTD3_N_THREAD];
  vtd3_task_list pool;
  vtd3_task_list queue[VTD3_N_THREAD];
  udint2 own_grp;
  udint2 own_ep;
  udint4 au;
  udint4 version;   // 12289, or 4100 with the version-1 voting disk
  os_event2 drain;  // set by the last I/O of a removed copy
  sdint4 n_thread;  // running I/O threads
  udint4 timeout_ms;
  sdint4 no_halt;
  sdint4 ts_cnt[VTD3_MAX_COPY];
  os_mutex2 link_mutex;
} vtd3_sys;

extern vtd3_sys g_vtd_sys;

// Copy objects.
ZQL_EXPORT void vtd3_io_obj_init(vtd3_io_obj *obj);
ZQL_EXPORT void vtd3_io_obj_deinit(vtd3_io_obj *obj);
ZQL_EXPORT void vtd3_io_obj_info_set(vtd3_io_obj *obj, udint2 n_io, udint2 index, sdint4 handle,
                                     sdint4 hdl_wait, udbyte state, const char *path,
                                     sdint8 offset);
ZQL_EXPORT void vtd3_io_obj_copy(const vtd3_io_obj *src, vtd3_io_obj *dst);

// On-disk checks. 1 when Checksum(n) of buf matches the u32 at n.
ZQL_EXPORT sdint4 vtdsk3_check_chksum(const void *buf, udint4 n);
// The check value a descriptor carries at 30.
ZQL_EXPORT udint2 vtdsk3_xdesc_check_value(const void *desc);
// buf: 512 bytes, 512-byte aligned; *desc points into it.
ZQL_EXPORT sdint4 vtdsk3_read_xdesc_on_disk(sdint4 handle, udint4 x, void *buf, udbyte **desc,
                                            udint4 au);
ZQL_EXPORT sdint4 vtdsk3_dcrv_check_and_get(sdint4 n, const sdint4 *handles, udint8 *offsets,
                                            udint2 *indexes, udint4 *counter, udint4 *version,
                                            udint4 *au);

// Opening and closing. paths: up to eight directories separated by commas,
// or one disk, which opens the version-1 voting disk instead.
ZQL_EXPORT sdint4 vtd3_sys_open(const char *paths, sdint4 check, udint2 grp, udint2 ep,
                                udint4 timeout_s, sdint4 no_halt);
ZQL_EXPORT sdint4 vtd3_sys_close(void);

// Gathering the copies of a set.
ZQL_EXPORT sdint4 vtd3_sys_load_disks(const char *paths);
ZQL_EXPORT sdint4 vtd3_sys_load_disk(const char *path, udint4 *generation, udint4 *counter);

// Adding (mode 0) and removing (any other mode) a copy.
ZQL_EXPORT sdint4 vtd3_sys_mod_disk(sdint4 mode, const char *path, udint2 *old_count,
                                    udint2 *new_count);
ZQL_EXPORT sdint4 vtd3_sys_close_handle(udint2 index);

// Queries.
ZQL_EXPORT sdint4 vtd3_dcrv_is_exist(const char *path);
ZQL_EXPORT udbyte vtd3_get_dcrv_stat(udbyte *states, sdint4 index);
ZQL_EXPORT udint2 vtd3_get_dcrv_path(char (*paths)[VTD3_PATH_MAX + 1]);
ZQL_EXPORT sdint4 vtd3_sys_inited(void);
ZQL_EXPORT vtd3_sys *vtd3_sys_get(void);
ZQL_EXPORT udint4 vtd3_sys_get_au_size(void);
ZQL_EXPORT udint4 vtd3_sys_get_version(void);
ZQL_EXPORT const char *vtd3_dcrv_status_to_str(sdint4 state);
ZQL_EXPORT const char *vtd3_mdcrv_type_str_get(sdint4 mode);

// Resets the record with its five copy objects, closing their handles; the
// set mutex and the drain event are created once. Open starts from here.
ZQL_EXPORT void vtd3_sys_reset(void);

ZQL_C_END
