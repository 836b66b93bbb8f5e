// The version-3 cluster-resource layer: the area of dcr_rec.h inside a
// mirrored disk set (vtd3_sys.h), found through the set's file directory
// and checked on every copy. The same checks accept a single version-1
// disk (dcr_disk.h) so that one entry point serves both generations.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define DCR3_DISK_VER 12289u
#define DCR3_DCR_ENTRY_FIRST 8  // directory entries of the cluster-resource area
#define DCR3_DCR_ENTRY_LAST 12
#define DCR3_V1_RESULT 100  // dcr3_dcrv_check_and_get found a version-1 disk

#define DCR3_MAX_DISK 5
#define DCR3_PATH_LEN 257  // a disk path with its NUL

#define DCR3_LOAD_TIMEOUT_MS 60000
#define DCR3_MUTEX_LEVEL (-51)

#define DCR3_EC_OOM (-503)
#define DCR3_EC_VER_MISMATCH (-11033)
#define DCR3_EC_DECODE (-13306)
#define DCR3_EC_EMPTY_PATH (-13307)
#define DCR3_EC_DIR_INVALID (-11002)
#define DCR3_EC_DISK_NUM (-11061)
#define DCR3_EC_READ (-4601)
#define DCR3_EC_DISK_INVALID (-11009)
#define DCR3_EC_DUPLICATE (-11055)
#define DCR3_EC_CHECKSUM (-13217)
#define DCR3_EC_VERSION (-13218)

// The layer state, one per process; zero before initialisation.
typedef struct dcr3_sys_t {
  os_mutex2 mutex;  // the state and the in-memory area
  void *memobj;
  udint4 disk_ver;   // 4099, 4100 or 12289
  void *area_block;  // the raw block
  udbyte *area;      // 4,096-aligned inside it, DCR_AREA_LEN used
  udint2 n_disk;
  udint4 counter;  // set counter as last seen or changed
  char paths[DCR3_MAX_DISK][DCR3_PATH_LEN];
  sdint4 handles[DCR3_MAX_DISK];
  udint8 offsets[DCR3_MAX_DISK];
  udint2 disk_ids[DCR3_MAX_DISK];
  udint2 n_group;
  udint2 own_group;
  udint2 own_ep;
  udint4 au_size;
  sdint4 cmd_flag;
  udint4 load_timeout_ms;
  sdint4 inited;
  udint2 dcr_mode;
} dcr3_sys_t;

extern dcr3_sys_t global_dcr3_sys;

// 1 MiB for a version-4100 disk, where its counting disk header lies; else 0.
udint4 dcr3_get_old_disk_offset(udint4 version);
// 1 when the u32 at len equals the checksum of the first len bytes.
sdint4 dcr3_check_chksum(const void *buf, udint4 len);
// 1 when the two texts are equal byte for byte.
sdint4 dcr3_path_cmp(const char *a, const char *b);

// Reads the 512-byte sector holding extent descriptor x into buf; *desc
// points at it. 0, -4601 or -13217 (its check value).
sdint4 dcr3_read_xdesc_on_disk(sdint4 handle, udint4 x, void *buf, udbyte **desc, udint4 au);
// The version-1 check of a disk header sector: 100 with the area offset
// (8 MiB, 9 MiB for 4100) and the version, -13218 or -13217.
sdint4 dcr3_old_dcr_check_and_get(const void *sector, udint8 *offset, udint4 *version);
// Checks n open handles (1 to 5) as one set and finds the area offset.
// With compare 1 and n >= 2 the copies' areas are voted on and *src gets
// the position of a copy that more than half agree with. 0 (version 3),
// 100 (one version-1 disk) or a code. Takes no lock.
sdint4 dcr3_dcrv_check_and_get(sdint4 n, const sdint4 *handles, udint8 *offsets, udint2 *index,
                               udint4 *counter, udint4 *version, udint4 *au, sdint4 compare,
                               udint2 *src);

struct rt_memobj;

// Start-up. A load path that is one file (not a directory, no comma) runs
// the version-1 layer; directories gather the set, check every copy, vote
// on the area and keep it in memory. With an own group type (0: none) the
// load time-out becomes that group's disk-check error count in seconds.
// 0 or a code, with a message in msg (160 bytes plus the path) when given.
ZQL_EXPORT sdint4 dcr3_sys_init(struct rt_memobj *mem, const char *path, udint2 grp_type, udint2 ep,
                                char *msg, udint4 *msg_len_out);
ZQL_EXPORT sdint4 dcr3_sys_destroy(struct rt_memobj *mem);
void dcr3_sys_enter(void);
void dcr3_sys_exit(void);
// The disk version; 0 before start-up.
ZQL_EXPORT udint4 dcr3_sys_get_ver(void);
// -1 before start-up, 8 MiB in version-1 mode, else the first copy's area
// offset.
ZQL_EXPORT sdint8 dcr3_sys_get_dcr_offset(void);
ZQL_EXPORT udint2 dcr3_get_dcr_mode(void);
ZQL_EXPORT sdint4 dcr3_set_dcr_mode(udint2 mode);
ZQL_EXPORT void dcr3_sys_set_cmd_flag(sdint4 flag);
// The paths of the set (at most 5, 256 bytes and a NUL each). 0.
ZQL_EXPORT sdint4 dcr3_dll_get_disk_path(udint2 *count, char (*paths)[DCR3_PATH_LEN]);

// Gathering. Offers one disk to the set being gathered: 1 to go on (taken
// or skipped), 0 on a conflict (every handle then closed).
sdint4 dcr3_dll_load_disk(const char *path, udint4 *best_gen, udint4 *best_counter, sdint4 *handles,
                          char (*paths)[DCR3_PATH_LEN], udint2 *n_copy);
// Gathers the set from up to 8 directories (raw devices under "/dev", else
// "*.asm" files). With handles: the opened set packed to the front (disk ids
// in global_dcr3_sys); without: the paths of the copies that opened.
// 0, -11002, -4601, -11055, -11061 or -503.
sdint4 dcr3_dll_load_disks(const char *load_path, sdint4 *handles, char (*paths)[DCR3_PATH_LEN],
                           udint2 *n_opened, udint2 *n_copy, udint4 *counter);

ZQL_C_END
