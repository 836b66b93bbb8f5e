// The system data file SYSTEM.DBF and its mirror: opening, positioned reads
// of both copies, the page size of a file, and the system information page
// (page 4) with its check codes.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"
#include "os/os_file.h"

ZQL_C_BEGIN

#define INI_SYS_PROBE_LEN 32768u  // bytes of page 0 read to learn the page size
#define INI_SYSINFO_PAGE_NO 4
#define INI_SYS_OFF_PAGE_SIZE 132       // page 0
#define INI_SYS_OFF_PAGE_CHECK 516      // page 4: page check mode
#define INI_SYS_OFF_CHKSUM_POLICY 3313  // page 4: 2 bytes

// 1 for 4096, 8192, 16384 and 32768.
sdint4 ini_sys_page_size_is_valid(udint4 size);

// Opens the file (-124 when nothing regular is there: missing, a dangling
// link, a directory or a FIFO, never waiting on one; -122 when it cannot be
// opened) and, when mirror_path is not empty, the mirror (absent, without
// error, when it cannot be opened). Handles not opened are OS_INVALID_HANDLE.
sdint4 ini_sysinfo_open_file(rt_env *env, const char *path, const char *mirror_path, os_handle *fd,
                             os_handle *mirror_fd);
// Closes what ini_sysinfo_open_file opened.
void ini_sysinfo_close_file(os_handle *fd, os_handle *mirror_fd);

// len bytes at offset from the file and from the mirror when it is open;
// *ok and *mirror_ok say which reads succeeded; -122 when neither did.
sdint4 ini_page_read(rt_env *env, os_handle fd, os_handle mirror_fd, udint4 len, sdint8 offset,
                     udbyte *buf, udbyte *mirror_buf, sdint4 *ok, sdint4 *mirror_ok);

// Page 4 from both copies, each checked under the checksum policy it
// records; *use_mirror tells the copy taken. -8136 when no copy passes.
// The accepted copy's page check mode becomes the recorded one.
sdint4 ini_sysinfo_page_read(rt_env *env, os_handle fd, os_handle mirror_fd, udint4 page_size,
                             sdint4 *use_mirror, udbyte *buf, udbyte *mirror_buf);

// Page 0's header fields.
typedef struct ini_sys_header {
  udint4 page_size;
  udint2 extent_size;
  udint2 log_page_size;
} ini_sys_header;

// Both copies of page 4 as read from SYSTEM.DBF and its mirror.
typedef struct ini_sys_pages {
  os_handle fd, mirror_fd;
  udbyte *page, *mirror_page;  // page_size bytes each, 512-byte aligned
  sdint4 use_mirror;           // 1 when the mirror's copy is the one in use
  udint4 policy;               // checksum policy in use
} ini_sys_pages;

// Opens the file and its mirror, finds the page size from page 0 (checksum
// policies 1 then 0; reads of 32 KiB halved down to 4 KiB until one
// succeeds), checks page 0 in either copy and reads page 4. On success the
// files stay open in *out for the caller (ini_sys_pages_release).
// -124/-122 opening or reading, -128 when no copy of page 0 passes
// (event 365), -8136 when page 4 does not pass or records another policy.
sdint4 ini_sysinfo_read_pages(rt_env *env, const char *path, const char *mirror_path,
                              ini_sys_header *header, ini_sys_pages *out);
void ini_sys_pages_release(ini_sys_pages *p);

// The paths of SYSTEM.DBF and its mirror (CTL_PATH_LEN + 1 bytes each) from
// a control-file image, or from the control file itself when image is null.
// Both empty on a DPC SP node. -124 when the image has no file 0 of
// tablespace 0.
sdint4 ini_sysinfo_get_system_path(rt_env *env, void *image, char *path, char *mirror_path);

// ---- Reads of DPC nodes ---------------------------------------------------
// Page 0's header fields from either copy, without check codes; -122 when
// neither copy reads, -128 (event 365) for a page size not one of the four.
sdint4 ini_sysinfo_bp_size_read(rt_env *env, const char *path, const char *mirror_path,
                                udint4 *page_size, udint2 *extent_size, udint2 *log_page_size);
// Page 4, checked: the persistent-memory and database magic numbers, the DPC
// mode, HUGE_WITH_DELTA, RLOG_GEN_FOR_HUGE and the page check mode; the DPC
// magic, RAFT_SHADOW and DPC_TENANCY are set in force.
sdint4 ini_sysinfo_bp_magic_read(rt_env *env, const char *path, const char *mirror_path,
                                 udint4 page_size, udint4 *pmnt_magic, udint4 *db_magic,
                                 udbyte *dpc_mode, udbyte *huge_with_delta,
                                 udbyte *rlog_gen_for_huge, udbyte *page_check);
// Page 4, checked: the DPC mode and the DPC magic.
sdint4 ini_sysinfo_mp_magic_read(rt_env *env, const char *path, const char *mirror_path,
                                 udint4 page_size, udbyte *dpc_mode, udint4 *dpc_magic);

// ---- Modify mode: the upgrades of page 4 and its write-back -------------
// Set once the system information is loaded: global_sysinfo_load by the
// adjustment of the values in force, sysinfo_load_assert also by
// ini_set_sysinfo_load and by the filling of the security bytes.
extern sdint4 global_sysinfo_load;
extern sdint4 sysinfo_load_assert;
ZQL_EXPORT void ini_set_sysinfo_load(void);

// -1 when a database of version 0x7000A or older was never started
// normally after its initialisation (offset 981 is 1).
sdint4 ini_pre_check_db_first_startup(rt_env *env, const udbyte *page, udint4 db_version);
// Clears the 321 bytes from offset 51 of a page an early server left with
// 100 at offset 52 or 34 at offset 51.
void ini_sysinfo_modify_if_neccessary(udbyte *page);
// The layout upgrade (offset 2373 becomes 17) on node 0; the other nodes of
// a shared-storage cluster re-read the page in use every 100 ms until node 0
// has written it, for at most the wait set below (-128 then). -128 for an
// older area longer than its 148 bytes, -122 for a failed re-read.
sdint4 ini_sysinfo_modify_for_rpkg_upgrade(rt_env *env, os_handle fd, os_handle mirror_fd,
                                           udbyte *page, udint4 page_size, udint4 upgrade_level,
                                           sdint4 use_mirror);
// Milliseconds the other nodes wait for node 0's upgrade (default 600 s).
void ini_sysinfo_set_upgrade_wait_ms(udint4 ms);
// Fills the security bytes 2378-2388 and 2418 from the values in force when
// the area was never filled (offset 2379 is 0); marks the information loaded.
void ini_sysinfo_modify_for_secini(udbyte *page);

// Stamps page 4 when its page check mode asks for it and writes it to both
// copies, each written and synced before the other is touched: first the
// copy not in use, then the one in use, so that a crash at any point leaves
// one whole page that passes its check. -4548 when a write or sync fails.
sdint4 ini_sysinfo_write_back(rt_env *env, ini_sys_pages *p, udint4 page_size);

// Writes and syncs of the write-back, replaceable by tests.
typedef struct ini_sys_io {
  sdint4 (*write)(os_handle fd, sdint8 offset, const void *buf, udint4 len);  // 1 on success
  sdint4 (*flush)(os_handle fd);                                              // 1 on success
} ini_sys_io;
extern ini_sys_io ini_sys_io_fns;

// The page size recorded in page 0 of a system file: -124 when missing,
// -122 when it cannot be opened or read or the size is not one of the four.
// *page_size gets the word whenever it was read.
ZQL_EXPORT sdint4 ini_get_sys_page_size(rt_env *env, const char *path, udint4 *page_size);

// ---- The system information record ------------------------------------
// What page 4 holds, as the host supplies it (zero-filled) and
// ini_fill_sysinfo2 fills it; the page offset of each field in brackets.
#define SYSINFO_TEXT_LEN 132
#define SYSINFO_KEY_LEN 128
#define SYSINFO_HMAC_KEY_LEN 64
typedef struct sysinfo_rec {
  udint4 case_sensitive;                        // [44]
  udbyte charset;                               // [45]
  udint4 usbkey_flag;                           // [976]
  udint4 external_cipher_id;                    // [1239]
  udint4 external_hash_id;                      // [1243]
  char external_crypto_name[SYSINFO_TEXT_LEN];  // [1247] length, [1248] text
  udint4 global_priv_flag;                      // [517]
  udbyte page_check;                            // [516]
  udint4 blank_pad_mode;                        // [53]
  udint4 char_fix_storage;                      // [58]
  udint4 sql_log_forbid;                        // [59]
  udint4 secur_flag;                            // [60]
  udint4 page_check_id;                         // [61]
  udint2 db_enc_extend_size;                    // [65]
  udint2 page_check_hash_size;                  // [67]
  udint2 page_tail_size;                        // [69], 0 read as 8
  udint4 pmnt_magic;                            // [977]
  udint4 db_magic;                              // [47]
  udbyte svr_key[SYSINFO_KEY_LEN];
  udint4 svr_key_len;
  udbyte db_key[SYSINFO_KEY_LEN];
  udint4 db_key_len;
  udbyte rlog_key[SYSINFO_KEY_LEN];
  udint4 rlog_key_len;
  udint4 rlog_enc_id;                 // [2419]
  udbyte block_key[SYSINFO_KEY_LEN];  // [340] when kept in clear
  udint4 block_key_len;
  udint4 db_block_enc_id;          // [972]
  udint4 page_enc_slice_size;      // [54]
  udint4 v372;                     // [372]
  udint4 v376;                     // [376]
  char text380[SYSINFO_TEXT_LEN];  // [380] length, [381] text
  udint4 v509;                     // [509]
  sdint2 time_zone;                // [513]
  udint4 restrict_dba;             // [515]
  udint4 length_in_char;           // [51]
  udint4 use_new_hash;             // [52]
  udbyte env_label;                // [2423]
  udbyte audit;                    // [2043]
  udbyte huge_with_delta;          // [2374]
  udbyte rlog_gen_for_huge;        // [2375]
  udbyte pseg_level;               // [2377]
  udbyte layout_flag;              // [2376]
  udbyte sec[11];                  // [2378-2388]
  udbyte dpc_mode;                 // [2389]
  udint4 dpc_magic;                // [2390]
  udbyte enable_svi;               // [2418]
  udint4 raft_shadow;              // [2427]
  udint4 password_verification;    // [2429]
  udbyte hmac_key[SYSINFO_HMAC_KEY_LEN];
  udint4 hmac_key_len;
  udbyte enable_mac;          // [2580]
  udbyte restrict_localhost;  // [2581]
  udbyte dpc_tenancy;         // [2712]
  udint2 page_chksum_policy;  // [3313]
  udbyte lockid_mode;         // [3315]
} sysinfo_rec;

// ---- The start-up read ------------------------------------------------
// Pages 0 and 4 of the file or its mirror, checked; in modify mode page 4 is
// upgraded and written back to both copies; the record is filled from the
// copy in use. Codes as ini_sysinfo_read_pages, the upgrades and
// ini_fill_sysinfo2 give them.
sdint4 ini_sysinfo_read(rt_env *env, const char *path, const char *mirror_path,
                        ini_sys_header *header, sysinfo_rec *rec, sdint4 modify,
                        udint4 upgrade_level, udint4 db_version);
// The whole start: the control file, the paths, ini_sysinfo_read and the
// adjustment of the values in force. A null record: one of its own.
ZQL_EXPORT sdint4 ini_sysinfo_read_and_check(rt_env *env, sdint4 modify, sysinfo_rec *rec);

// Copies the writable fields of a record into page 4; when any differs, the
// page is stamped (when its page check mode asks for it) and written and
// synced to the file, then to the mirror. -4548 when a write fails.
sdint4 ini_sysinfo_modify_para(os_handle fd, os_handle mirror_fd, udbyte *page, udint4 size,
                               const sysinfo_rec *rec);
// A BP node's page 4 rewritten from its MP node's record.
ZQL_EXPORT sdint4 ini_sysinfo_modify_bp_from_mp(rt_env *env, udint4 page_size,
                                                const sysinfo_rec *rec);
// A DPC node's read: the header from page 0 (learnt when size_arg is 1, else
// page_size is used), then the magic numbers of page 4. With size_arg and
// flag 1 and no page size found: 0 with the DPC mode 0.
ZQL_EXPORT sdint4 ini_sysinfo_read_for_bp(rt_env *env, udint4 page_size, sdint4 size_arg,
                                          sdint4 flag, udint4 *page_size_out, udint4 *pmnt_magic,
                                          udint4 *db_magic, udbyte *dpc_mode,
                                          udbyte *huge_with_delta, udbyte *rlog_gen_for_huge,
                                          udbyte *page_check);

ZQL_C_END
