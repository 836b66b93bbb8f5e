// Values derived from the system file: the system information record filled
// from page 4 (keys decrypted through the host's hooks), the database's fixed
// settings made values in force, the sizes that follow from the page size,
// and their getters.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/ini_sysinfo.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// Fills rec from a system information page: 0, -128 when a length of the
// page exceeds its field, a key cannot be decrypted or PAGE_CHECK_ID is set
// without page check mode 2; -803 when a decryption hook is empty. v1 and v2
// go to the server-key hook.
sdint4 ini_fill_sysinfo2_low(rt_env *env, sysinfo_rec *rec, const udbyte *page, sdint4 v1,
                             sdint4 v2);
sdint4 ini_fill_sysinfo2(rt_env *env, sysinfo_rec *rec, const udbyte *page);
// Zeroes a record's key material.
void ini_sysinfo_rec_clear(sysinfo_rec *rec);

// Turns the record into values in force (the database's settings override
// kx.ini's) and derives the page-size sizes. 0, or -803 when a security
// setting of the page is outside its row's range (the start stops).
sdint4 ini_sysinfo_adjust_global_ini(rt_env *env, const ini_sys_header *header,
                                     const sysinfo_rec *rec, udint4 global_version,
                                     udint4 db_version, udint4 pseg_version, udint4 n_nodes,
                                     udint4 ver4, udint4 ver5, sdint4 modify);
// A security parameter from the system file, in force and in the file
// record: 0, or -803 (nothing stored) outside the row's range.
sdint4 ini_set_secini(sdint4 row, udint4 value);
// Recomputes the sizes that follow from the page size in force.
void ini_other_init_after_sysinfo_read(void);

// ---- Getters ---------------------------------------------------------------
ZQL_EXPORT udint4 ini_get_global_version(void);
// "V%d.%d.%d.%d", cut to len characters, NUL at buf[len] (buf holds len + 1).
ZQL_EXPORT void ini_get_global_version_str(char *buf, udint4 len);
ZQL_EXPORT udint4 ini_get_db_version(void);
ZQL_EXPORT udint4 ini_get_pseg_version(void);
ZQL_EXPORT udint4 ini_get_db_version_ddl_lock(void);
ZQL_EXPORT void ini_set_db_version_ddl_lock(udint4 v);
// Stores a new database version in the control file and in force.
ZQL_EXPORT void ini_ctl_update_db_version(rt_env *env, udint4 version);
ZQL_EXPORT const char *ini_get_instance_name(void);
ZQL_EXPORT const char *ini_get_instance_addr(void);
ZQL_EXPORT udint4 ini_get_instance_port(void);
ZQL_EXPORT udint4 ini_get_global_page_size(void);
ZQL_EXPORT void ini_set_global_page_size(udint4 size);
ZQL_EXPORT udint4 ini_get_global_page_tail_size(void);
ZQL_EXPORT udint4 ini_get_global_extent_size(void);
ZQL_EXPORT udint4 ini_get_global_log_page_size(void);
ZQL_EXPORT udint4 ini_max_data_len_calc(void);
ZQL_EXPORT udint4 ini_get_max_data_len(void);
ZQL_EXPORT udint4 ini_get_max_innr_data_len(void);
ZQL_EXPORT udint4 ini_get_page_free_size(void);
ZQL_EXPORT udint4 ini_get_max_rec_len(void);
// size -1: page size, policy and hash size in force.
ZQL_EXPORT udint4 ini_get_def_page_tail_size(sdint4 size, sdint4 policy, udint4 hash_size);
ZQL_EXPORT udint4 ini_calc_page_tail_size(udint4 base);
ZQL_EXPORT udint4 ini_get_db_magic(void);
ZQL_EXPORT udint4 ini_get_pmnt_magic(void);
ZQL_EXPORT sdint8 ini_get_cur_time(void);
void ini_set_cur_time(sdint8 t);  // the host's
ZQL_EXPORT udint4 ini_get_timer_flag(void);
ZQL_EXPORT udint4 ini_get_svr_log_switch_count(void);
// REDO_UNTIL_LSN as a decimal number; 0 when empty or not all digits (or
// beyond 64 bits).
ZQL_EXPORT udint8 ini_get_redo_until_lsn(void);
ZQL_EXPORT void ini_get_old_rowid_info(rt_env *env, udint2 *ep_bits, udint2 *real_bits,
                                       udint4 *max_hp, udint2 *max_ep);
// The server key kept outside the system file (a storage-server or a
// shared-storage node): empty with USBKEY_FLAG set, else from the external
// cipher's configuration when EXTERNAL_CRYPTO_NAME is set, else from the key
// file. *len: the buffer's size in, the key's length out. 0, or -128 (event
// 365) when it cannot be read.
ZQL_EXPORT sdint4 ini_sysinfo_get_svrkey_file_for_sbpc(rt_env *env, udbyte *key, udint4 *len);
// SYSTEM_PATH/"kx_service.prikey" whole into buf when it fits (*len: size
// in, length out); *copies: the mirror copies (0 locally). From a
// storage-server path copy number copy (8,192 bytes each). 1, or 0.
sdint4 ini_get_dbctrl_svr_key_file_cipher(rt_env *env, udbyte *buf, udint4 *len, udint4 *copies,
                                          udint4 copy);
// SYSTEM_PATH/"kx_external.config": the length word at offset 1,024, then
// that many bytes (at most 8,187 and *len) at 1,028. 1, or 0.
sdint4 ini_get_dbctrl_svr_key_external_cipher(rt_env *env, udbyte *buf, udint4 *len);

// 1 once the derived sizes were computed.
udint4 ini_sizes_derived(void);
// Back to the state of a process that has read no system file (tests).
void ini_derive_reset(void);

ZQL_C_END
