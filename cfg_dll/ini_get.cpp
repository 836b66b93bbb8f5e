/*
 * Answers questions about configuration: plain lookups in the parameter table, values derived from
 * several parameters, and a few setters that keep related settings in step. Many integer reads go
 * through now or env_v, which pass a null or the caller's environment to the same lookup, so the
 * choice between them decides whose value is asked for. The derived time-outs and thread counts
 * build on each other, so a change to one can move those that call it. The last part deals with
 * the terminal title, the trace path and cluster information fetched through function pointers
 * that may be null.
 */
#include "cfg_dll/ini_get.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <initializer_list>

#include "base/aq_print.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "comm/comm_zid.h"
#include "err/elog.h"
#include "err/halt.h"
#include "err/kxerr.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "os/os_file.h"

udint4 global_dbg_show_info[4];

namespace {

udint4 now(sdint4 n) { return (udint4)ini_get_value2_inline(nullptr, n); }
udint4 env_v(void *env, sdint4 n) { return (udint4)ini_get_value2_inline(env, n); }

// The mysql tests: COMPATIBLE_MODE 4 with the given MY_STRICT_TABLES bit clear.
sdint4 mysql_lax(void *env, udint4 bit) {
  return env_v(env, INI_COMPATIBLE_MODE) == 4 && (env_v(env, INI_MY_STRICT_TABLES) & bit) == 0;
}

// The list is borrowed: the array given to ini_rac_forbid_set must stay valid while lookups run.
udint4 g_forbid_count;
const udint4 *g_forbid;

}  // namespace

udint4 ini_mem_pool_size(void) { return now(INI_MEMORY_POOL); }
udint4 ini_huge_buffer_size(void) { return now(INI_HUGE_BUFFER); }
udint4 ini_sys_buffer_size(void) { return now(INI_BUFFER); }
udint4 ini_sys_buffer_size_upper(void) { return now(INI_MAX_BUFFER); }
udint4 ini_sys_buffer_keep_size(void) { return now(INI_KEEP); }
udint4 ini_sys_buffer_recycle_size(void) { return now(INI_RECYCLE); }
udint4 ini_sys_buffer_rollseg_size(void) { return now(INI_ROLLSEG); }
const char *ini_temp_path(void) { return ini_get_str_value(nullptr, INI_TEMP_PATH); }
double ini_ckpt_flush_rate(void) { return ini_get_double_value(nullptr, INI_CKPT_FLUSH_RATE); }

double ini_ckpt_flush_rate_set(double rate) {
  const double old = ini_ckpt_flush_rate();
  // A rate outside 0 to 100, or 0 itself, is ignored without a sign; the old rate is returned
  // either way.
  if (rate > 0 && rate <= 100) ini_set_double_value_low(INI_CKPT_FLUSH_RATE, rate, 0);
  return old;
}

udint4 ini_get_ckpt_flush_pages(void) { return now(INI_CKPT_FLUSH_PAGES); }
udint4 ini_get_ckpt_interval(void) { return now(INI_CKPT_INTERVAL); }
udint4 ini_get_ckpt_rlog_size(void) {
  const udint4 v = now(INI_CKPT_RLOG_SIZE);
  // A setting of 0 is answered as 0xFFFFFFFE, so a caller comparing against it sees a huge size
  // rather than none; the dirty-page getter does likewise.
  return v == 0 ? 0xFFFFFFFEu : v;
}
udint4 ini_get_ckpt_dirty_pages(void) {
  const udint4 v = now(INI_CKPT_DIRTY_PAGES);
  return v == 0 ? 0xFFFFFFFEu : v;
}
udint4 ini_commit_batch_get(void) { return now(INI_COMMIT_BATCH); }
udint4 ini_commit_batch_timeout_get(void) { return now(INI_COMMIT_BATCH_TIMEOUT); }
const char *ini_get_svr_log_name(void) { return ini_get_str_value(nullptr, INI_SVR_LOG_NAME); }

void *ini_get_addr(void *, void *, sdint4 n) {
  if (n < 0 || n >= KXINI_COUNT) return nullptr;
  return kxini_alter_array_1[n].value;
}

sdint4 ini_get_compatible_mode(void) { return (sdint4)now(INI_COMPATIBLE_MODE); }
sdint4 ini_is_mysql_illegal_varchar_cast_digit(void) { return mysql_lax(nullptr, 2); }
sdint4 ini_is_mysql_div_zero(void) { return mysql_lax(nullptr, 4); }
sdint4 ini_is_mysql_cast_char_compatible(void) { return mysql_lax(nullptr, 8); }
sdint4 ini_is_mysql_cast_charn_compatible(void) { return mysql_lax(nullptr, 16); }
sdint4 ini_is_mysql_fault_tolerant_tenant(void *env) { return mysql_lax(env, 1); }

sdint4 ini_is_mysql_fault_tolerant(void *env) {
  // The caller's environment counts when both DPC tests hold; otherwise the lookup runs with a
  // null environment even though env was given.
  if (env != nullptr && ini_get_dpc_tenancy() && is_dpc_mp())
    return ini_is_mysql_fault_tolerant_tenant(env);
  return mysql_lax(nullptr, 1);
}

sdint4 ini_enable_oracle_date_fmt(void) {
  return now(INI_COMPATIBLE_MODE) == 2 && now(INI_ORA_DATE_FMT) == 1;
}

sdint4 ini_mbstr_get_incmp_flag_low(void *env) {
  return env_v(env, INI_COMPATIBLE_MODE) == 7 ? INI_INCMP_REFUSE : INI_INCMP_DROP;
}

sdint4 ini_mbstr_get_incmp_flag(void *env) {
  if (env_v(env, INI_CHAR_CHECK_INTEGRATED) == 0) return INI_INCMP_KEEP;
  return ini_mbstr_get_incmp_flag_low(env);
}

sdint4 ini_enable_monitor_time(void) { return now(INI_ENABLE_MONITOR) == 1; }
sdint4 ini_enable_monitor_sync_event(void) { return now(INI_ENABLE_MONITOR) == 1; }
sdint4 ini_enable_monitor_bp(void) {
  return now(INI_ENABLE_MONITOR) == 1 && now(INI_ENABLE_MONITOR_BP) == 1;
}
sdint4 ini_enable_monitor_sql_exec(const void *sess) {
  return now(INI_ENABLE_MONITOR) == 1 && ini_get_sess_value(sess, INI_MONITOR_SQL_EXEC) != 0;
}
sdint4 ini_dyn_sql_can_cache(void) {
  return now(INI_USE_PLN_POOL) != 0 && now(INI_DYN_SQL_CAN_CACHE) != 0;
}
sdint4 ini_vpd_can_cache(void) { return now(INI_USE_PLN_POOL) != 0 && now(INI_VPD_CAN_CACHE) != 0; }
sdint4 ini_get_test_mode(void) { return 0; }
udint4 ini_get_log_in_show_debug(udint4 mask) { return mask & now(INI_LOG_IN_SHOW_DEBUG); }
sdint4 ini_check_global_page_enc_slice_size(udint4 n) { return n == 0 || n == 512 || n == 4096; }

sdint4 ini_enable_pln_presearch(void *env) {
  if (env_v(env, INI_USE_PLN_POOL) == 0) return 0;
  return (sdint4)(env_v(env, INI_ENABLE_PLN_PRESEARCH) & 1u);
}

sdint4 ini_is_hp_ddl_lock_mode(void *env) {
  // Outside a DPC system a non-zero parallel policy rules the mode out; inside one the policy is
  // not looked at.
  return (env_v(env, INI_HP_DDL_LOCK_MODE) & 1u) && env_v(env, INI_MPP_INI) != 1 &&
         (is_dpc_sys() || env_v(env, INI_PARALLEL_POLICY) == 0);
}

udint4 ini_max_scan_pages_get(void *env, udint4 pages, void *, sdint4 keep) {
  const udint4 nodes = env_v(env, INI_VLX_NODE);
  if (nodes < 2 || keep) return pages;
  const udint4 q = pages / nodes;
  // With 4 nodes, 100 pages give 25 each; too few pages to share fall back to 1024 / 4 = 256.
  return q != 0 ? q : 1024u / nodes;
}

udint4 ini_get_external_cipher_id_for_backup(void *env) {
  const udint4 v = env_v(env, INI_EXTERNAL_CIPHER_ID);
  return v == 0 ? 2052u : v;
}

udint4 ini_get_external_hash_id_for_backup(void *env) {
  const udint4 v = env_v(env, INI_EXTERNAL_HASH_ID);
  return v == 0 ? 4608u : v;
}

udint4 ini_get_real_redos_parallel_num(void *env) {
  const udint4 n = env_v(env, INI_REDOS_PARALLEL_NUM);
  // Below 2 the second setting is ignored: 1 with 2 gives 1, while 4 with 2 gives 6. The next
  // function differs in that 1 with 2 gives 3.
  return n < 2 ? 1u : n + env_v(env, INI_REDOS_ROLL_PARALLEL_NUM);
}

udint4 ini_get_real_redos_recv_pll_num(void *env) {
  const udint4 n = env_v(env, INI_REDOS_RECV_PLL_NUM);
  return n == 0 ? 0u : n + env_v(env, INI_REDOS_RECV_ROLL_PLL_NUM);
}

udint4 ini_get_max_redos_parallel_num(void *env) {
  const udint4 a = ini_get_real_redos_parallel_num(env), b = ini_get_real_redos_recv_pll_num(env);
  return a > b ? a : b;
}

udint4 ini_get_real_redo_recv_pll_num(void *env) {
  const udint4 a = env_v(env, INI_REDO_PARALLEL_NUM), b = ini_get_real_redos_parallel_num(env);
  return a > b ? a : b;
}

udint4 ini_rlog_write_timeout_get(void *env) {
  const udint4 io = env_v(env, INI_IO_TIMEOUT);
  udint4 t = io;
  if (env_v(env, INI_VLX_N_OK_EP) > 1) {
    const udint4 half = io / 2, slot = env_v(env, INI_VLX_SLOT_WAIT_TIMEOUT) / 2;
    t = half;
    // The shorter half wins, unless the I/O half is 0: settings of 100 and 60 give the smaller of
    // 50 and 30, while 0 and 60 give 30. A slot setting of 0 leaves the I/O half alone.
    if (env_v(env, INI_VLX_SLOT_WAIT_TIMEOUT) != 0)
      t = half == 0 ? slot : (slot < half ? slot : half);
  }
  // Small answers are lifted to 15, but 0 passes through unchanged, so callers still have to
  // expect it.
  return t >= 1 && t <= 14 ? 15u : t;
}

udint4 ini_calc_suspend_time(void *env, sdint4 sync) {
  const udint4 t = ini_rlog_write_timeout_get(env);
  if (sync) {
    const udint4 w = env_v(env, INI_REDOS_WAIT_TIMEOUT);
    // With t at 30, a wait of 20 gives 10 and a wait of 40 gives 30, so the result stays below a
    // non-zero wait.
    return t >= w ? w / 2 : t;
  }
  const udint4 d = env_v(env, INI_DW_SUSPEND_TIME);
  return t >= d ? d : t;
}

udint4 ini_get_async_suspend_timeout(void *env) {
  const udint4 t = ini_calc_suspend_time(env, 0);
  return t > 15 ? t : 15u;
}

sdint4 ini_check_heart_beat(void *env) {
  const udint4 iv = env_v(env, INI_CONN_HEART_BEAT_INTERVAL);
  const udint4 to = env_v(env, INI_CONN_HEART_BEAT_TIMEOUT);
  // Either setting at 0 switches the pair off, so the other is zeroed too. With both set, the
  // time-out is raised to at least three intervals: interval 10 with time-out 20 becomes 10 with
  // 30.
  if (iv == 0 && to != 0) {
    ini_set_value(INI_CONN_HEART_BEAT_TIMEOUT, 0);
  } else if (to == 0 && iv != 0) {
    ini_set_value(INI_CONN_HEART_BEAT_INTERVAL, 0);
  } else if (iv != 0 && (udint8)to < 3ull * iv) {
    // Three intervals that do not fit 32 bits are the largest time-out.
    const udint8 three = 3ull * iv;
    ini_set_value(INI_CONN_HEART_BEAT_TIMEOUT, three > 0xFFFFFFFFull ? 0xFFFFFFFFu : (udint4)three);
  }
  return 0;
}

sdint4 ini_set_mem_leak_check(void *env, sdint4 n, udint4 value) {
  // The old value comes from MEMORY_LEAK_CHECK whatever n is, so n has to name that parameter.
  const udint4 was = now(INI_MEMORY_LEAK_CHECK);
  // The bookkeeping is set up before the switch reads 1 and taken down after it reads 0; the
  // reverse order would leave the switch on without it.
  if (was == 0 && value == 1) mem_heap_info_reinit(env);
  ini_set_value_low(n, value, 1);
  if (was == 1 && value == 0) mem_heap_info_deinit(env);
  return 0;
}

sdint4 ini_check_work_thrd_stack_overflow(const void *address) {
  char here;
  // The address of a local stands in for the stack pointer, and the distance is absolute, so
  // address may lie on either side of it.
  const uintptr_t sp = (uintptr_t)&here, at = (uintptr_t)address;
  const uintptr_t dist = at > sp ? at - sp : sp - at;
  const udint8 limit = global_ini_info.work_thrd_stack_limit;
  if (limit != 0) return dist >= limit;
  // The thread's own bounds, looked up once per thread.
  thread_local uintptr_t lo = 0, size = 0;
  // size 0 marks bounds not yet known, so a failed lookup is tried again on the next call.
  if (size == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void *base = nullptr;
      size_t sz = 0;
      if (pthread_attr_getstack(&attr, &base, &sz) == 0) {
        lo = (uintptr_t)base;
        size = sz;
      }
      pthread_attr_destroy(&attr);
    }
    if (size == 0) return 0;  // bounds unknown: no answer but "room left"
  }
  // Keeps the subtraction below from wrapping on a stack smaller than the slack.
  if (size <= INI_STACK_SLACK) return 0;
  // lo is the low end, towards which the stack grows on the usual platforms, so this tests the
  // room left whatever address was passed.
  if (sp >= lo && sp - lo < INI_STACK_SLACK) return 1;
  return dist >= size - INI_STACK_SLACK;
}

void ini_rac_forbid_set(udint2 count, const udint4 *numbers) {
  g_forbid = numbers;
  g_forbid_count = numbers != nullptr ? count : 0;
}

sdint4 ini_rac_forbid_ini(udint4 n) {
  for (udint4 i = 0; i < g_forbid_count; ++i)
    if (g_forbid[i] == n) return 1;
  return 0;
}

udint4 ini_get_global_dbg_show_info(sdint4 sw) {
  return sw >= 1 && sw <= 4 ? global_dbg_show_info[sw - 1] : 0;
}

sdint4 ini_set_global_dbg_show_info(void *env, sdint4 sw, udint4 value) {
  if (sw < 1 || sw > 4) return 0;
  // Switch 3 takes a number, the others 0 or 1. With a maximum degree of 16, switch 3 accepts 15
  // and refuses 16; a degree above 127 leaves 127 as the top.
  const bool ok = sw == 3 ? value <= 127 && value < now(INI_MAX_PARALLEL_DEGREE) : value <= 1;
  if (!ok) {
    kxerr_stk_push((rt_env *)env, -3503, "ini_set_global_dbg_show_info", KXERR_TYPE_DEFAULT);
    return -3503;
  }
  global_dbg_show_info[sw - 1] = value;
  return 0;
}

sdint4 sys_debug_assert_fault_ex(void *, const char *msg, sdint4 code, udint4 level) {
  const udint4 flag = now(INI_SYS_DEBUG_FLAG);
  if (flag >= level) kx_sys_halt(msg, code);
  return (sdint4)flag;
}

namespace {

void set_pseudo(void *env, void *record, const char *name, sdint4 row, sdint4 other) {
  if (record == nullptr || name == nullptr) return;
  const size_t len = strnlen(name, 129);
  if (len == 0 || len > 128) return;
  // Names are refused without an error, as the function returns nothing; the comparison ignores
  // case, so rowid is refused as well.
  for (const char *reserved : {"ROWID", "ROWNUM", "SYS_HIDE_COL_TABID"})
    if (strcasecmp(name, reserved) == 0) return;
  // The two pseudo-column names must differ, and the test is against the value in force, not the
  // one in record.
  if (strcasecmp(name, ini_get_str_value(nullptr, other)) == 0) return;
  if (row == INI_PESUDO_PHYROWID_NAME && strcasecmp(name, ini_get_str_value(nullptr, row)) == 0)
    return;
  ini_set_ini_info_value_string((rt_env *)env, (ini_info *)record, row, name);
}

}  // namespace

void ini_set_pseudo_trxid_name(void *env, void *record, const char *name) {
  set_pseudo(env, record, name, INI_PESUDO_TRXID_NAME, INI_PESUDO_PHYROWID_NAME);
}

void ini_set_pseudo_phyrowid_name(void *env, void *record, const char *name) {
  set_pseudo(env, record, name, INI_PESUDO_PHYROWID_NAME, INI_PESUDO_TRXID_NAME);
}

void ini_show_title_and_port(void) {
  char path[257];
  ini_get_ini_path(path);
  const char *sock = ini_get_str_value(nullptr, INI_UNIX_SOCKET_PATHNAME);
  const int port = (int)ini_get_value2(nullptr, INI_PORT_NUM);
  if (sock != nullptr && sock[0] != '\0')
    aq_printf_inner("\033]0;ZEDAZAZU %s : %d (%s)\a", path, port, sock);
  else
    aq_printf_inner("\033]0;ZEDAZAZU %s : %d \a", path, port);
  // The title sequence, ESC ]0; up to BEL, holds no newline, so line buffering could keep it back
  // without this flush.
  fflush(stdout);
}

void ini_clear_title_and_port(void) {
  char host[129] = {0};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[128] = '\0';
  aq_printf_inner("\033]0; %s \a", host);
  fflush(stdout);
}

sdint4 ini_set_trace_default_path(void *env) {
  const char *sys = ini_get_str_value(env, INI_SYSTEM_PATH);
  // Traces go below the configuration path when the system path lies on ASM or DFS; otherwise a
  // system path of /data gives /data/trace.
  const char *base = os_file_path_is_asm(sys) || os_file_path_is_dfs(sys)
                         ? ini_get_str_value(env, INI_CONFIG_PATH)
                         : sys;
  char path[600];
  snprintf(path, sizeof path, "%s/trace", base);
  ini_enter();
  const sdint4 rc = ini_set_str_value(INI_TRACE_PATH, path);
  ini_leave();
  return rc;
}

sdint4 cfg_get_asm_host_from_dcr(void *env, const char *caller, udint4 ep, sdint4 *found,
                                 char *host, sdint4 *port, char *msg, sdint4 msg_len) {
  *found = 0;
  // The outputs are set before anything can fail: an early return leaves not found, an empty host
  // and port -1.
  host[0] = '\0';
  *port = -1;
  comm_sys_init(env, 0, 1, "", (sdint4)now(INI_MAX_SEND_WR), (sdint4)now(INI_MAX_RECV_WR),
                (sdint4)now(INI_CQ_MOD));
  const cfg_upper *up = cfg_upper_get();
  // Having no ASM group is no error: the return value is 0, so a caller has to read *found to tell
  // it from success.
  if (up->dcr_get_n_group == nullptr || up->dcr_get_n_group(CFG_DCR_GRP_ASM) == 0) {
    elog_report_ex(ELOG_WARNING, "cfg_get_asm_host_from_crs(%d,%s): \n [ASM does not configured]\n",
                   (int)ep, caller ? caller : "");
    return 0;
  }
  *found = 1;
  char h[CFG_DCR_HOST_LEN] = {0};
  sdint4 p = -1;
  const sdint4 rc = up->dcr_get_ep_info_by_type
                        ? up->dcr_get_ep_info_by_type(env, CFG_DCR_GRP_ASM, ep, h, sizeof h, &p)
                        : CFG_EC_INVALID_EP;
  if (rc < 0) {
    kxerr_get_err_desc(rc, nullptr, msg, msg_len, 0);
    return rc;
  }
  h[CFG_DCR_HOST_LEN - 1] = '\0';
  memcpy(host, h, strlen(h) + 1);
  const sdint4 asm_port = up->kxdcr_asm_port ? up->kxdcr_asm_port() : 0;
  *port = asm_port != 0 ? asm_port : p;
  return 0;
}

sdint4 cfg_get_db_from_dcr_by_instname(void *, udint4 *count, udint4 *place, sdint4 msg_len,
                                       char *msg) {
  *count = 1;
  *place = 0;
  const cfg_upper *up = cfg_upper_get();
  const char *path = up->kxdcr_path ? up->kxdcr_path() : nullptr;
  // Without a path the node counts as a single instance: count 1 and place 0 from above stand.
  if (path == nullptr || path[0] == '\0') return 0;
  const udint2 self = up->kxdcr_seqno ? up->kxdcr_seqno() : 0;
  const sdint4 grp = up->dcr_find_group_seqno ? up->dcr_find_group_seqno(CFG_DCR_GRP_DB, self) : -1;
  udint4 n = 0;
  udint2 seqnos[CFG_DCR_MAX_EP];
  const sdint4 rc = grp < 0                ? CFG_EC_INVALID_EP
                    : up->dcr_get_grp_info ? up->dcr_get_grp_info(grp, &n, seqnos, CFG_DCR_MAX_EP)
                                           : CFG_EC_INVALID_EP;
  if (rc < 0) {
    kxerr_get_err_desc(rc, nullptr, msg, msg_len, 0);
    return rc;
  }
  *count = n;
  *place = 255;
  // The extra bound protects the array when n exceeds its size. With numbers 7, 3, 9 and self 3
  // the place is 1; without a match 255 remains.
  for (udint4 i = 0; i < n && i < CFG_DCR_MAX_EP; ++i)
    if (seqnos[i] == self) {
      *place = i;
      break;
    }
  return 0;
}
