/*
 * Turns error-code text into the event log's watched list and settles parallel-policy values from
 * the node's role. One parser serves both list entry points: the check runs it with a null
 * environment and install off, so both apply identical rules. The policy routines combine stored
 * values with is_dpc_sys and either answer a question or rewrite the record handed to them. The
 * per-environment questions first find a policy value and then pass it to is_new_lpq.
 */
#include "cfg_dll/ini_dpc.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_sess.h"
#include "err/elog.h"
#include "knl/rt_env.h"

namespace {

constexpr char k_elog_loc[] = "ini_elog_err_arr_init";

sdint4 elog_fail(void *env, sdint4 code) {
  kxerr_stk_push((rt_env *)env, code, k_elog_loc, KXERR_TYPE_DEFAULT);
  return code;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

udint4 rec_u4(const void *rec, sdint4 n) { return ini_get_sess_value(rec, n); }

void rec_put(void *rec, sdint4 n, const void *v, size_t len) {
  // Copies raw bytes to the field's offset, so len has to match the field's width: 4 for the
  // integers and 8 for the double written below.
  memcpy((char *)rec + kxini_alter_array_1[n].offset, v, len);
}

bool any_mpp(const void *rec) {
  for (sdint4 n : {INI_ENABLE_ECS, INI_MPP_INI, INI_MPP_FILE_INI, INI_DFS_INI})
    if (rec_u4(rec, n) != 0) return true;
  return false;
}

}  // namespace

namespace {

// Parses the list; install 0 only checks it (nothing pushed or changed).
sdint4 elog_err_arr_parse(void *env, const char *text, bool install) {
  auto fail = [&](sdint4 code) { return install ? elog_fail(env, code) : code; };
  if (text == nullptr) return fail(-843);
  // Looking one character past the limit is enough to tell 75 from too long without scanning the
  // rest.
  const size_t len = strnlen(text, INI_ELOG_ERR_ARR_MAX_LEN + 1);
  if (len > INI_ELOG_ERR_ARR_MAX_LEN) return fail(-843);
  if (len == 0) return 0;
  udint4 commas = 0;
  for (size_t i = 0; i < len; ++i) commas += text[i] == ',';
  if (commas >= INI_ELOG_ERR_ARR_MAX_ITEMS) return fail(-843);

  if (install) elog_kxerr_clear();
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < len && text[end] != ',') ++end;
    size_t b = at, e = end;
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    // Also catches a trailing comma: for "1," the second round starts at len and finds nothing.
    if (b == e) return fail(-843);
    if (global_cfg_hook.str_to_int64 == nullptr) return fail(-6);
    sdint8 v = 0;
    const sdint4 rc = global_cfg_hook.str_to_int64(text + b, (udint4)(e - b), &v);
    if (rc < 0) return fail(rc);
    // Both signed and unsigned spellings pass, so 4294966453 is installed as -843 by the cast
    // below.
    if (v < INT32_MIN || v > (sdint8)UINT32_MAX) return fail(-843);
    if (install) elog_kxerr_set((sdint4)v, 1);
    if (end == len) break;
    at = end + 1;
  }
  return 0;
}

}  // namespace

sdint4 ini_elog_err_arr_init(void *env, const char *text) {
  return elog_err_arr_parse(env, text, true);
}

sdint4 ini_elog_err_arr_check(const char *text) { return elog_err_arr_parse(nullptr, text, false); }

sdint4 ini_parallel_policy_need_adjust(void) {
  return any_mpp(ini_global_ini_info_get()) || is_dpc_sys();
}

sdint4 ini_adjust_parallel_policy_value(void *record) {
  if (record == nullptr) return 0;
  const bool dpc = is_dpc_sys();
  udint4 policy = rec_u4(record, INI_PARALLEL_POLICY);
  // policy is updated in place, so the next test sees the cleared bit: 6 becomes 2, and the motion
  // factor is then left alone.
  if ((policy & INI_PARALLEL_POLICY_LPQ) && (any_mpp(record) || dpc)) {
    policy &= ~INI_PARALLEL_POLICY_LPQ;
    rec_put(record, INI_PARALLEL_POLICY, &policy, sizeof policy);
  }
  if ((policy & INI_PARALLEL_POLICY_LPQ) && !dpc) {
    const double two = 2.0;
    rec_put(record, INI_LPQ_MOTION_FACTOR, &two, sizeof two);
  }
  if (!dpc && rec_u4(record, INI_SQC_GI_NUM_PER_TAB) < 2) {
    const udint4 v = 2;
    rec_put(record, INI_SQC_GI_NUM_PER_TAB, &v, sizeof v);
  }
  return 0;
}

sdint4 is_new_lpq(udint4 policy) { return !is_dpc_sys() && (policy & INI_PARALLEL_POLICY_LPQ); }

udint4 ini_get_parallel_policy_by_env(void *env) {
  const rt_env *e = (const rt_env *)env;
  if (e != nullptr && e->host2 != nullptr) return ((const ini_host_rec *)e->host2)->parallel_policy;
  const ini_host_sess *s = e != nullptr ? (const ini_host_sess *)e->sess : nullptr;
  if (s != nullptr && s->ini_rec != nullptr)
    return ini_get_sess_value(s->ini_rec, INI_PARALLEL_POLICY);
  return (udint4)ini_get_value2(env, INI_PARALLEL_POLICY);
}

sdint4 is_new_lpq_by_env(void *env) { return is_new_lpq(ini_get_parallel_policy_by_env(env)); }

sdint4 is_trx_pll_validate_by_env(void *env) {
  if (is_dpc_sys()) return 1;
  if (global_cfg_hook.ptx_off != nullptr && global_cfg_hook.ptx_off(env) == 1) return 0;
  return is_new_lpq_by_env(env);
}

void ini_reset_pha_ini_for_dpc(ini_pha_para *p) {
  if (p == nullptr) return;
  if (is_dpc_sys() || is_new_lpq(p->PARALLEL_POLICY)) {
    p->NEW_MOTION = 0;
    p->OPTIMIZER_MODE = 1;
    // Drops one bit and keeps the others: 0x45 becomes 0x05.
    p->HASH_PLL_OPT_FLAG &= ~0x40u;
    p->USE_MD_STAT = 0;
    p->HASH_CMP_OPT_FLAG = 0;
    p->MERGE_OPT_FLAG = 0;
  } else {
    p->DPC_OPT_FLAG = 0;
  }
}
