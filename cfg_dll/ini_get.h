// The small getters and tests through which the rest of the server reads
// single parameters: sizes, compatibility switches, monitor switches, redo
// parallelism, time-outs, debug switches and the pseudo-column names. "In
// force" getters read the record in force; those taking an environment read
// through ini_get_value2 (a bound tenant's copy first). None takes a lock.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Sizes and checkpoints, in force.
udint4 ini_mem_pool_size(void);
udint4 ini_huge_buffer_size(void);
udint4 ini_sys_buffer_size(void);
udint4 ini_sys_buffer_size_upper(void);
udint4 ini_sys_buffer_keep_size(void);
udint4 ini_sys_buffer_recycle_size(void);
udint4 ini_sys_buffer_rollseg_size(void);
const char *ini_temp_path(void);
double ini_ckpt_flush_rate(void);
// Stores a rate above 0 and at most 100 (others ignored); the previous rate.
double ini_ckpt_flush_rate_set(double rate);
udint4 ini_get_ckpt_flush_pages(void);
udint4 ini_get_ckpt_interval(void);
// 0 is answered as 0xFFFFFFFE (no limit).
udint4 ini_get_ckpt_rlog_size(void);
udint4 ini_get_ckpt_dirty_pages(void);
udint4 ini_commit_batch_get(void);
udint4 ini_commit_batch_timeout_get(void);
const char *ini_get_svr_log_name(void);
// The field of a parameter in the record in force; null outside the table.
void *ini_get_addr(void *env, void *unused, sdint4 n);

// Compatibility.
sdint4 ini_get_compatible_mode(void);
sdint4 ini_is_mysql_illegal_varchar_cast_digit(void);
sdint4 ini_is_mysql_div_zero(void);
sdint4 ini_is_mysql_cast_char_compatible(void);
sdint4 ini_is_mysql_cast_charn_compatible(void);
// 1 when COMPATIBLE_MODE is 4 and bit 0 of MY_STRICT_TABLES is clear, both
// read through env.
sdint4 ini_is_mysql_fault_tolerant_tenant(void *env);
// The tenant form on a multi-tenant MP node with an environment; else the
// same test on the values in force.
ZQL_EXPORT sdint4 ini_is_mysql_fault_tolerant(void *env);
// 1 when the global COMPATIBLE_MODE is 2 and the global ORA_DATE_FMT is 1.
sdint4 ini_enable_oracle_date_fmt(void);
// What to do with a cut multibyte character at the end of a text: 0 keep
// (CHAR_CHECK_INTEGRATED off), else 2 refuse under COMPATIBLE_MODE 7 and 1
// drop otherwise; both read for the environment's tenant.
#define INI_INCMP_KEEP 0
#define INI_INCMP_DROP 1
#define INI_INCMP_REFUSE 2
sdint4 ini_mbstr_get_incmp_flag_low(void *env);
sdint4 ini_mbstr_get_incmp_flag(void *env);

// Monitors and caches, in force. sess: a session's parameter record.
sdint4 ini_enable_monitor_time(void);
sdint4 ini_enable_monitor_sync_event(void);
sdint4 ini_enable_monitor_bp(void);
sdint4 ini_enable_monitor_sql_exec(const void *sess);
sdint4 ini_dyn_sql_can_cache(void);
sdint4 ini_vpd_can_cache(void);
sdint4 ini_get_test_mode(void);
udint4 ini_get_log_in_show_debug(udint4 mask);
sdint4 ini_check_global_page_enc_slice_size(udint4 n);
sdint4 ini_enable_pln_presearch(void *env);
sdint4 ini_is_hp_ddl_lock_mode(void *env);
udint4 ini_max_scan_pages_get(void *env, udint4 pages, void *unused, sdint4 keep);
udint4 ini_get_external_cipher_id_for_backup(void *env);
udint4 ini_get_external_hash_id_for_backup(void *env);

// Redo parallelism.
udint4 ini_get_real_redos_parallel_num(void *env);
udint4 ini_get_real_redos_recv_pll_num(void *env);
udint4 ini_get_max_redos_parallel_num(void *env);
udint4 ini_get_real_redo_recv_pll_num(void *env);

// Time-outs in seconds.
ZQL_EXPORT udint4 ini_rlog_write_timeout_get(void *env);
ZQL_EXPORT udint4 ini_calc_suspend_time(void *env, sdint4 sync);
udint4 ini_get_async_suspend_timeout(void *env);
// Aligns CONN_HEART_BEAT_TIMEOUT with CONN_HEART_BEAT_INTERVAL; 0.
ZQL_EXPORT sdint4 ini_check_heart_beat(void *env);
// Switches memory-leak checking (the live-heap registry with it); 0.
sdint4 ini_set_mem_leak_check(void *env, sdint4 n, udint4 value);

// 1 when the stack has grown from address by at least the worker stack
// limit. While no limit is set (no parameter file read) the calling
// thread's own stack bounds decide: 1 when less than INI_STACK_SLACK bytes
// are left below the current position, or address lies further away than
// the stack minus that slack.
#define INI_STACK_SLACK (64u * 1024u)
ZQL_EXPORT sdint4 ini_check_work_thrd_stack_overflow(const void *address);

// The parameters a cluster node may not change (the host's list).
void ini_rac_forbid_set(udint2 count, const udint4 *numbers);
sdint4 ini_rac_forbid_ini(udint4 n);

// Debug switches 1 to 4: 1, 2 and 4 hold 0 or 1; 3 holds 0 to 127 and less
// than MAX_PARALLEL_DEGREE.
extern udint4 global_dbg_show_info[4];
udint4 ini_get_global_dbg_show_info(sdint4 sw);
// 0, or -3503 for a value out of the switch's range; other switches: 0.
sdint4 ini_set_global_dbg_show_info(void *env, sdint4 sw, udint4 value);
// Halts with message and code when SYS_DEBUG_FLAG is at least level; else
// the flag.
sdint4 sys_debug_assert_fault_ex(void *env, const char *msg, sdint4 code, udint4 level);

// Pseudo-column names of a record (1 to 128 characters); reserved names and
// the other pseudo-column's name in force are ignored.
void ini_set_pseudo_trxid_name(void *env, void *record, const char *name);
void ini_set_pseudo_phyrowid_name(void *env, void *record, const char *name);

// The terminal title (under the console switch): the parameter file, the
// port and the socket path when set; the clear form names the host.
void ini_show_title_and_port(void);
void ini_clear_title_and_port(void);
// TRACE_PATH becomes SYSTEM_PATH (CONFIG_PATH when SYSTEM_PATH lies on the
// storage server or the distributed file system) and "/trace": 0, or -838
// when that does not fit the field (TRACE_PATH stays).
sdint4 ini_set_trace_default_path(void *env);

// Cluster-resource look-ups through the services of cfg_upper.h. Messages go
// into msg (msg_len bytes).
#define CFG_DCR_GRP_ASM 3
#define CFG_DCR_GRP_DB 4
#define CFG_DCR_HOST_LEN 65       // a host with its NUL
#define CFG_DCR_MAX_EP 16         // endpoints of a group read
#define CFG_EC_INVALID_EP -13209  // "invalid EP ID"
// Starts the transport layer for a server, then looks up endpoint ep of the
// storage-server group: *found 0 (and 0) when there is none; else its host
// and port (KXDCR_ASM_PORT when set), or the look-up's code with its text.
sdint4 cfg_get_asm_host_from_dcr(void *env, const char *caller, udint4 ep, sdint4 *found,
                                 char *host, sdint4 *port, char *msg, sdint4 msg_len);
// The endpoint count of the own database group and the own place in it (255
// when absent); count 1 and place 0 without a cluster-resource path. 0, or
// -13209 when no database group holds the own sequence number.
sdint4 cfg_get_db_from_dcr_by_instname(void *env, udint4 *count, udint4 *place, sdint4 msg_len,
                                       char *msg);

ZQL_C_END
