// The control file kx.ctl: the in-memory image (ctl_info) of the database's
// tablespaces, data files and huge tablespaces, its byte layout, the reader
// with every check and the serialiser; the service that keeps the paths
// under one mutex, flushes with a safety copy, a read-back check and dated
// backups; and the per-node temporary control files kxtemp.ctl.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "os/os_sync.h"

// The header fields from 0 to 194 follow each other without padding, so several wide ones start at
// odd offsets (server mode 135, oguid 139). They have to be copied byte by byte; laying a struct
// over the buffer would misplace them.
ZQL_C_BEGIN

// Layout of the file: a 2,048-byte header, then the body (a multiple of 512).
#define CTL_HDR_LEN 2048
#define CTL_BODY_MAX 0x4000000
#define CTL_TS_REC_LEN 288
#define CTL_FIL_REC_LEN 284
#define CTL_HPATH_REC_LEN 268
#define CTL_TIME_LEN 12
#define CTL_NAME_LEN 128
#define CTL_PATH_LEN 256
#define CTL_EXTRA_MAX 148
#define CTL_TIME_FLAG 0xAA
#define CTL_MDIR_FLAG 31
#define CTL_HTS_FREE_SLOTS 127
#define CTL_TSID_SYS_MAX 4
#define CTL_TSID_FIRST 5
#define CTL_TSID_READ_MAX 65517

// Header offsets (from the start of the file).
#define CTL_OFF_BODY_LEN 0
#define CTL_OFF_NAME 4
#define CTL_OFF_TS_COUNT 132
#define CTL_OFF_CHKSUM 134
#define CTL_OFF_SVR_MODE 135
#define CTL_OFF_OGUID 139
#define CTL_OFF_GLOBAL_VERSION 143
#define CTL_OFF_DB_VERSION 147
#define CTL_OFF_SGUID 151
#define CTL_OFF_NEXT_TSID 155
#define CTL_OFF_HPC_NODE 157
#define CTL_OFF_TIME_FLAG 161
#define CTL_OFF_TIME_OFF 162
#define CTL_OFF_PSEG_VERSION 166
#define CTL_OFF_STARTUP_CNT 170
#define CTL_OFF_LAST_STARTUP 178
#define CTL_OFF_SYS_WORD 190
#define CTL_OFF_RPKG_LEVEL 194
#define CTL_OFF_HTS_COUNT 256
#define CTL_OFF_HTS_OFF 258
#define CTL_OFF_NEXT_HTSID 262
#define CTL_OFF_HTS_FLAG_BYTE 264
#define CTL_OFF_MDIR_FLAG 265
#define CTL_OFF_MDIR_OFF 266

// Codes of this module.
#define CTL_EC_INVALID (-105)
#define CTL_EC_NOMEM (-503)
#define CTL_EC_PATH (-2191)
#define CTL_EC_EXISTS (-3401)
#define CTL_EC_OPEN_HALT (-4546)
#define CTL_EC_WRITE (-4548)
#define CTL_EC_TOO_LONG (-4552)
#define CTL_EC_TSID (-4564)
#define CTL_EC_RESTORE (-8250)

typedef struct ctl_fil {
  udint4 id;
  // Path fields have one byte more than CTL_PATH_LEN, so a path of the full 256 bytes still ends
  // in a NUL.
  char path[CTL_PATH_LEN + 1];
  char mirror_path[CTL_PATH_LEN + 1];
  udint4 attr_b;
  udint4 attr_1;
  udint4 attr_2;
  kxtime create_time;
  kxtime modify_time;
  udint4 flag;
  // ctl_add_file_low has no argument for this field, while temp_ctl_add_file_low takes it last.
  udint4 attr_3;
  // Links within the list of the owning ctl_ts; adding or removing a file has to keep files_head,
  // files_tail and n_files in step.
  struct ctl_fil *prev;
  struct ctl_fil *next;
} ctl_fil;

// One huge path of an ordinary tablespace, held as a list node of its own. A huge tablespace
// (ctl_hts) keeps its paths in a slot block instead, so code for one does not fit the other.
typedef struct ctl_huge_path {
  char path[CTL_PATH_LEN + 1];
  kxtime create_time;
  kxtime modify_time;
  struct ctl_huge_path *prev;
  struct ctl_huge_path *next;
} ctl_huge_path;

typedef struct ctl_ts {
  // CTL_TSID_SYS_MAX is 4 and CTL_TSID_FIRST is 5, so the two id ranges meet without a gap.
  udint2 id;
  udint2 state;
  char name[CTL_NAME_LEN + 1];
  char text2[CTL_NAME_LEN + 1];
  char extra_text[CTL_NAME_LEN + 1];
  // Raw bytes, not a terminated text: extra_len says how many are in use, and it must not pass
  // CTL_EXTRA_MAX (148).
  udbyte extra_value[CTL_EXTRA_MAX];
  udint4 extra_len;
  // ctl_find_ts_by_id_low takes a sequence number beside the id; the form without _low takes the
  // id alone.
  udint2 vlx_seqno;
  kxtime create_time;
  kxtime modify_time;
  // attr_w and attr_b are arguments of the _ex calls; the plain add and reset calls have no place
  // for them.
  udint2 attr_w;
  udint4 attr_b;
  // One flag serves the whole tablespace, though ctl_ts_add_huge_path takes a size flag with each
  // path.
  udint4 huge_size_flag;
  udint2 attr_h;
  udint2 attr_c;
  udint4 n_files;
  ctl_fil *files_head;
  ctl_fil *files_tail;
  udint4 n_huge_paths;
  ctl_huge_path *hpath_head;
  ctl_huge_path *hpath_tail;
  struct ctl_ts *prev;
  struct ctl_ts *next;
} ctl_ts;

typedef struct ctl_hts {
  char name[CTL_NAME_LEN + 1];
  udint2 id;
  udint2 n_path;
  // One block: n_slot pointers, then n_slot slots of 257 bytes; pointer i
  // points at slot i. The first n_path slots are in use.
  char **paths;
  // n_path must not exceed n_slot. With 8-byte pointers and 128 slots the block is 1,024 + 32,896
  // = 33,920 bytes, and slot 1 starts at 1,024 + 257 = 1,281. A larger block at a new address
  // needs its pointers set again, and path pointers kept from the old one no longer hold.
  udint2 n_slot;
  udint4 flag;
  kxtime create_time;
  kxtime modify_time;
  udint2 dfs_w;
  udint4 dfs_d;
  struct ctl_hts *prev;
  struct ctl_hts *next;
} ctl_hts;

// The root of one control file in memory: both lists hang from it, and the pointers that the find
// calls return lead into it.
typedef struct ctl_info {
  // The file gives the name bytes 4 to 131, 128 in all, with no room for a NUL after a full-length
  // name; the copy here adds it.
  char name[CTL_NAME_LEN + 1];
  udint4 svr_mode;
  udint4 oguid;
  udint4 global_version;
  udint4 sys_word;
  udint4 rpkg_level;
  udint4 db_version;
  udint4 pseg_version;
  udint4 sguid;
  // Two bytes in the header (155 and 156), as wide as here. Huge tablespaces have their own
  // counter, next_htsid.
  udint2 next_tsid;
  udint2 next_htsid;
  udint4 hts_count;
  ctl_hts *hts_head;
  ctl_hts *hts_tail;
  // The header has two bytes for this count (132 and 133), so the file can hold fewer than this
  // 32-bit field can.
  udint4 ts_count;
  ctl_ts *ts_head;
  ctl_ts *ts_tail;
  udint4 hpc_node;
  // max_tsid and max_nfiles have no header offset of their own above.
  udint2 max_tsid;
  udint2 max_nfiles;
  // ctl_info_serialize zeroes its buffer, so a flag byte left unwritten reads 0, which differs
  // from CTL_TIME_FLAG (0xAA) and CTL_MDIR_FLAG (31). Each flag sits right before its offset
  // field: 161 and 162, 265 and 266.
  udbyte time_flag;
  udbyte mdir_flag;
  // Eight bytes at 170 bring the header to 178, where the last start-up time takes CTL_TIME_LEN
  // (12) bytes up to 190.
  udint8 startup_cnt;
  kxtime last_startup_time;
  // Not taken from the file's bytes: ctl_parse_image gets the number as an argument.
  udbyte n_copy;
} ctl_info;

// --- the image and its bytes ------------------------------------------------
void *ctl_mem_alloc(size_t size);
void ctl_mem_free(void *p);
ZQL_EXPORT ctl_info *ctl_info_create(void);
ZQL_EXPORT void ctl_info_destory_low(ctl_info *image);
void ctl_ts_destory(ctl_ts *ts, sdint4 del_files, sdint4 del_dirs);
void ctl_fil_destory(ctl_fil *file, sdint4 del);
void ctl_huge_path_destory(ctl_huge_path *path, sdint4 del);
void ctl_hts_destory(ctl_hts *hts);
// Call this first to size the buffer for ctl_info_serialize. As the body is a multiple of 512,
// records of 700 bytes make a body of 1,024 and a file of 3,072.
ZQL_EXPORT udint4 ctl_info_len_calc(const ctl_info *image);
// The result is a single byte because the header has just one for it: 134, with the server mode
// starting at 135.
udbyte ctl_calc_chksum(udint4 seed, const udbyte *bytes, udint4 len);
// Serialises the image into buf (zeroed here, cap bytes, at least
// ctl_info_len_calc); the file length, or -105 when the image has no
// serialised form (a huge tablespace without a path) or does not fit.
sdint4 ctl_info_serialize(ctl_info *image, udbyte *buf, udint4 cap);
udint4 ctl_write_crt_modify_time_info(udbyte *buf, udint4 offset, const ctl_info *image);
udint4 ctl_write_mdir_info(udbyte *buf, udint4 offset, const ctl_info *image);
// Parses whole file bytes (header and body) into a new image; now stands in
// for stamps the file lacks. 0, or -105 with *out NULL. *chksum_bad is set
// when the body's XOR disagrees with the header (may be null).
sdint4 ctl_parse_image(const char *path, const udbyte *file, udint8 len, udint4 n_copy,
                       const kxtime *now, ctl_info **out, sdint4 *chksum_bad);
ZQL_EXPORT sdint4 ctl_read_from_file(void *ctx, const char *path, ctl_info **out, sdint4 strict);

// --- the service -------------------------------------------------------------
typedef struct ctl_path_node {
  // One node type serves both the service's list of control files and the list of backups found in
  // a directory.
  char *path;
  udint4 len;
  struct ctl_path_node *prev;
  struct ctl_path_node *next;
} ctl_path_node;

// The mutex guards the list, so walks and changes belong between ctl_sys_enter and ctl_sys_exit.
// The temporary control files use a second object of this type with its own mutex; holding one
// does not protect the other.
typedef struct ctl_sys {
  os_mutex2 mutex;
  udint4 n_path;
  ctl_path_node *head;
  ctl_path_node *tail;
  udint2 tsid_hint;
} ctl_sys;

// Has no mutex: it belongs to the caller, who fills it with ctl_collect_bak_files and releases it
// with ctl_free_bak_files.
typedef struct ctl_bak_list {
  udint4 count;
  ctl_path_node *head;
  ctl_path_node *tail;
} ctl_bak_list;

extern ctl_sys global_ctl_sys;
// The start-up count and time live outside any image, so they last when an image is destroyed;
// ctl_set_database_startup_info takes both together.
extern udint8 g_startup_cnt;
extern kxtime g_last_startup_time;

// Has to run before ctl_sys_enter, which needs the mutex to exist.
ZQL_EXPORT void ctl_sys_init(void);
ctl_sys *ctl_sys_get(void);
ZQL_EXPORT void ctl_sys_destory(void);
void ctl_sys_enter(void);
// Owed on each way out after ctl_sys_enter, error returns included; a missed call blocks the next
// thread that enters.
void ctl_sys_exit(void);
ZQL_EXPORT sdint4 ctl_sys_file_exist(const char *path);
ZQL_EXPORT sdint4 ctl_sys_add_file(const char *path, sdint4 force);

// The usual course is to get an image, edit it with the calls further down, flush it and destroy
// it. Edits alone change memory, not the file.
ZQL_EXPORT sdint4 ctl_info_get_low(void *ctx, ctl_info **out, sdint4 strict);
ZQL_EXPORT sdint4 ctl_info_get(void *ctx, ctl_info **out);
ZQL_EXPORT sdint4 ctl_info_get_for_backup(void *ctx, ctl_info **out);
ZQL_EXPORT void ctl_info_destory(ctl_info *image);
ZQL_EXPORT sdint4 ctl_info_flush_low(void *ctx, ctl_info *image);
ZQL_EXPORT sdint4 ctl_info_flush(void *ctx, ctl_info *image);
ZQL_EXPORT sdint4 ctl_write_to_file(void *ctx, const char *path, ctl_info *image);
ZQL_EXPORT void ctl_set_database_startup_info(udint8 count, const kxtime *time);
ZQL_EXPORT void ctl_get_database_startup_info(udint8 *count_out, kxtime *time_out);

// No size is passed, so the buffer must be large enough. A stamp as in a backup name has 14
// digits, an underscore and 6 digits: 21 characters, 22 bytes with the NUL.
void ctl_get_local_time_str(void *ctx, char *buffer);
ZQL_EXPORT sdint4 ctl_backup(void *ctx, const char *ctl_path, const char *bak_dir, sdint4 n_copy,
                             const udbyte *bytes, udint4 len);
// Backup names hold digits of fixed width, largest unit first, so comparing them as text puts the
// oldest first.
sdint4 ctl_collect_bak_files(void *ctx, const char *dir, ctl_bak_list *list);
ZQL_EXPORT sdint4 ctl_del_bak_files_if_necessary(void *ctx, const char *dir);
void ctl_free_bak_files(ctl_bak_list *list);
// 1 when name is a backup name kx_YYYYMMDDhhmmss_uuuuuu.ctl (any case).
sdint4 ctl_is_bak_name(const char *name);

// This and the getters after it return the value and the error code in one sdint4, so test for a
// negative result before using it.
ZQL_EXPORT sdint4 ctl_get_svr_mode(void *ctx);
ZQL_EXPORT sdint4 ctl_get_hpc_node(void *ctx);
ZQL_EXPORT sdint4 ctl_get_sguid(void *ctx);
ZQL_EXPORT sdint4 ctl_get_oguid(void *ctx);
ZQL_EXPORT sdint4 ctl_get_n_copy(void *ctx);
ZQL_EXPORT sdint4 ctl_read_next_tsid(void *ctx);
ZQL_EXPORT sdint4 ctl_file_exist(void *ctx, const char *path);
// The setters take no image. One fetched earlier keeps its old mode, so fetch again before editing
// and flushing.
ZQL_EXPORT sdint4 ctl_set_svr_mode(void *ctx, udint4 mode);
ZQL_EXPORT sdint4 ctl_set_hpc_node(void *ctx, udint4 n);
ZQL_EXPORT sdint4 ctl_set_oguid(void *ctx, udint4 oguid);
ZQL_EXPORT sdint4 ctl_update_ts_state(void *ctx, udint2 id, udint2 state, const kxtime *time);
// The id has its own output, which keeps it apart from the result code.
ZQL_EXPORT sdint4 ctl_get_next_tsid(void *ctx, udint2 *id_out);
ZQL_EXPORT sdint4 ctl_adjust_next_tsid(void *ctx, udint2 tsid);
udint4 ctl_get_next_tsid_with_check(void *ctx, ctl_info *image);

// Edits of an image held by the caller.
sdint4 ctl_add_table_space_low(ctl_info *image, udint2 id, udint2 seqno, udint2 attr_h,
                               udint2 state, const char *name, const char *text2,
                               const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                               const kxtime *create, const kxtime *modify, udint2 attr_c);
// Leaves out the sequence number, attr_h and both times that the _low form asks its caller for.
ZQL_EXPORT sdint4 ctl_add_table_space(void *ctx, ctl_info *image, udint2 id, udint2 state,
                                      const char *name, const char *text2, const char *extra_text,
                                      const udbyte *extra_value, udint4 extra_len, udint2 attr_c);
sdint4 ctl_add_table_space_ex_low(ctl_info *image, udint2 id, udint2 seqno, udint2 attr_h,
                                  udint2 state, const char *name, const char *text2,
                                  const char *extra_text, const udbyte *extra_value,
                                  udint4 extra_len, const kxtime *create, const kxtime *modify,
                                  udint2 attr_w, udint4 attr_b, udint2 attr_c);
ZQL_EXPORT sdint4 ctl_add_table_space_ex(void *ctx, ctl_info *image, udint2 id, udint2 state,
                                         const char *name, const char *text2,
                                         const char *extra_text, const udbyte *extra_value,
                                         udint4 extra_len, udint2 attr_w, udint4 attr_b,
                                         udint2 attr_c);
// Works on a tablespace already found and takes a single time, where adding one takes a creation
// and a modification time.
sdint4 ctl_reset_ts(ctl_ts *ts, udint2 attr_h, udint2 state, const char *name, const char *text2,
                    const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                    const kxtime *time, udint2 attr_c);
sdint4 ctl_reset_ts_ex(ctl_ts *ts, udint2 attr_h, udint2 state, const char *name, const char *text2,
                       const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                       udint2 attr_w, udint4 attr_b, const kxtime *time, udint2 attr_c);
sdint4 ctl_rename_ts_name_low(ctl_info *image, udint2 id, udint2 seqno, const char *name,
                              const kxtime *time);
sdint4 ctl_rename_ts_name(ctl_info *image, udint2 id, const char *name, const kxtime *time);
void ctl_reset_file(ctl_info *image, udint2 ts_id, ctl_fil *file, const char *path,
                    const char *mirror_path, udint4 attr_b, udint4 attr_1, udint4 attr_2,
                    const kxtime *time);
// paths must hold count pointers; no end mark is asked for.
sdint4 ctl_ts_reset_huge_path(ctl_ts *ts, const char *const *paths, udint4 count, udint4 size_flag,
                              const kxtime *time);
sdint4 ctl_drop_ts_huge_path(void *ctx, ctl_info *image, udint2 ts_id);
sdint4 ctl_check_huge_size_flag(void *ctx, ctl_info *image, udint2 ts_id, udint2 seqno,
                                sdint4 *flag_io);
// Unlike the edits around it, this and the two file renames take no image, so a copy the caller
// holds does not follow the change.
ZQL_EXPORT sdint4 ctl_info_disable_mirror_file(void *ctx, udint2 ts_id, udint4 file_id,
                                               const kxtime *time);
sdint4 ctl_rename_file_name_low(void *ctx, udint2 ts_id, udint2 seqno, udint4 file_id,
                                const char *old_path, const char *new_path, const kxtime *time);
ZQL_EXPORT sdint4 ctl_rename_file_name(void *ctx, udint2 ts_id, udint4 file_id,
                                       const char *old_path, const char *new_path,
                                       const kxtime *time);
void ctl_del_table_space_low(ctl_info *image, udint2 id, udint2 seqno, sdint4 del_files,
                             sdint4 del_dirs);
ZQL_EXPORT void ctl_del_table_space(ctl_info *image, udint2 id);
// The result points into the image. It is not the caller's to free, and it is dead once the
// tablespace is deleted or the image destroyed.
ctl_ts *ctl_find_ts_by_id_low(ctl_info *image, udint2 id, udint2 seqno);
ZQL_EXPORT ctl_ts *ctl_find_ts_by_id(ctl_info *image, udint2 id);
ctl_fil *ctl_ts_find_file_by_id_low(ctl_ts *ts, udint4 file_id);
ctl_fil *ctl_find_file_by_id_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id);
ZQL_EXPORT ctl_fil *ctl_find_file_by_id(ctl_info *image, udint2 ts_id, udint4 file_id);
ctl_fil *ctl_find_file_by_name(ctl_info *image, udint2 ts_id, udint2 seqno, const char *path);
sdint4 ctl_add_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id,
                        const char *path, const char *mirror_path, udint4 attr_b, udint4 attr_1,
                        udint4 attr_2, const kxtime *create, const kxtime *modify, udint4 flag);
ZQL_EXPORT sdint4 ctl_add_file(void *ctx, ctl_info *image, udint2 ts_id, udint4 file_id,
                               const char *path, const char *mirror_path, udint4 attr_b,
                               udint4 attr_1, udint4 attr_2, udint4 flag);
void ctl_del_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id, sdint4 del,
                      const kxtime *time);
ZQL_EXPORT void ctl_del_file(ctl_info *image, udint2 ts_id, udint4 file_id, const kxtime *time);
// A first path is asked for at creation because a huge tablespace without one cannot be
// serialised: ctl_info_serialize answers -105.
ZQL_EXPORT sdint4 ctl_add_huge_table_space_low(ctl_info *image, udint2 id, const char *name,
                                               const char *first_path, udint4 flag,
                                               const kxtime *create, const kxtime *modify,
                                               udint2 dfs_w, udint4 dfs_d);
ZQL_EXPORT sdint4 ctl_add_hts_path(ctl_info *image, udint2 id, const char *path, sdint4 grow,
                                   const kxtime *time);
sdint4 ctl_ts_add_huge_path_low(ctl_info *image, udint2 ts_id, udint2 seqno, const char *path,
                                udint4 size_flag, const kxtime *create, const kxtime *modify);
ZQL_EXPORT sdint4 ctl_ts_add_huge_path(void *ctx, ctl_info *image, udint2 ts_id, const char *path,
                                       udint4 size_flag);
sdint4 ctl_calc_ts_with_huge_path(const ctl_info *image);
// 1 when dir was made ready (missing or empty, then created); 0 when it
// cannot be created or is an existing directory that is not empty.
ZQL_EXPORT sdint4 ctl_path_create_for_hts(const char *dir, const char *hmain_dir);

// --- temporary control files --------------------------------------------------
extern ctl_sys global_temp_ctl_sys;
// The temporary files have their own set of calls over their own list; do not mix these with the
// ctl_sys ones, since each set locks its own mutex.
ZQL_EXPORT void temp_ctl_sys_init(void);
ctl_sys *temp_ctl_sys_get(void);
ZQL_EXPORT void temp_ctl_sys_destory(void);
void temp_ctl_sys_enter(void);
void temp_ctl_sys_exit(void);
ZQL_EXPORT sdint4 temp_ctl_sys_file_exist(const char *path);
ZQL_EXPORT sdint4 temp_ctl_sys_add_file(const char *path, sdint4 force);
ZQL_EXPORT void temp_ctl_path_adjust_for_vlx(void *ctx);
ZQL_EXPORT sdint4 temp_ctl_info_get_low(void *ctx, ctl_info **out, sdint4 strict);
ZQL_EXPORT sdint4 temp_ctl_info_get(void *ctx, ctl_info **out);
ZQL_EXPORT void temp_ctl_info_destory(ctl_info *image);
ZQL_EXPORT sdint4 temp_ctl_info_flush_low(void *ctx, ctl_info *image);
ZQL_EXPORT sdint4 temp_ctl_file_exist(const char *name, const ctl_info *image);
ZQL_EXPORT sdint4 temp_ctl_add_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id,
                                        const char *path, const char *mirror_path, udint4 attr_b,
                                        udint4 attr_1, udint4 attr_2, const kxtime *create,
                                        const kxtime *modify, udint4 flag, udint4 attr_3);

ZQL_C_END
