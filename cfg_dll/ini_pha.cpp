/*
 * Fills the optimizer's parameter record in two steps: the field list is expanded once to copy
 * plain fields from the session record, from the environment or as zero, then computed words are
 * folded from several parameters on top. The second entry point writes dependent parameters
 * straight into the storage behind kxini_alter_array_1, applying the compatibility rules that
 * derived_sizes applies when the file is read.
 */
#include "cfg_dll/ini_pha.h"

#include <string.h>

#include <initializer_list>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_dpc.h"

namespace {

udint4 rec_u4(const void *rec, sdint4 n) { return ini_get_sess_value(rec, n); }

udint4 bit_if(udint4 word, udint4 bit, bool on) { return on ? word | bit : word & ~bit; }

void put_global(sdint4 n, udint4 v) { memcpy(kxini_alter_array_1[n].value, &v, sizeof v); }

}  // namespace

void ini_init_pha_para_value(void *env, const void *record, ini_pha_para *p) {
  if (p == nullptr) return;
  const void *rec = record != nullptr ? record : (const void *)ini_global_ini_info_get();
  const udint4 mpp_ini = (udint4)ini_get_value2(env, INI_MPP_INI);
  // The field list below can overwrite MERGE_OPT_FLAG, so the caller's value is saved here and put
  // back while MPP_INI is set.
  const udint4 merge_keep = p->MERGE_OPT_FLAG;
#define PHA_COPY_U4_S(name) p->name = rec_u4(rec, INI_##name);
#define PHA_COPY_U4_G(name) p->name = (udint4)ini_get_value2(env, INI_##name);
#define PHA_COPY_U4_X(name)
#define PHA_COPY_D8_S(name) p->name = ini_get_sess_value_double(rec, INI_##name);
#define PHA_COPY_D8_G(name) p->name = ini_get_double_value(env, INI_##name);
#define PHA_COPY_C8_S(name) p->name = (double)rec_u4(rec, INI_##name);
#define PHA_COPY_Z4_X(name) p->name = 0;
#define PHA_COPY_Z8_X(name) p->name = 0;
// S reads the chosen record, G asks through env, X has no source, and C8 widens a 4-byte value to
// double.
#define PHA_FIELD(name, w, src) PHA_COPY_##w##_##src(name)
#include "cfg_dll/ini_pha.inc"
#undef PHA_FIELD

  // The three join switches replace bits 2, 4 and 8 of the enforced word. With PHC_MODE_ENFORCE 0,
  // hash and index on and merge off, the word goes 1, 5, 7.
  udint4 join = rec_u4(rec, INI_PHC_MODE_ENFORCE);
  if (join == 0) join = 1;
  join = bit_if(join, INI_PHA_JOIN_HASH, rec_u4(rec, INI_ENABLE_HASH_JOIN) == 1);
  join = bit_if(join, INI_PHA_JOIN_INDEX, rec_u4(rec, INI_ENABLE_INDEX_JOIN) == 1);
  join = bit_if(join, INI_PHA_JOIN_MERGE, rec_u4(rec, INI_ENABLE_MERGE_JOIN) == 1);
  p->JOIN_WORD = join;

  p->AUDIT =
      global_cfg_hook.host_value != nullptr ? (udint4)(global_cfg_hook.host_value(env) & 0xFF) : 0;
  p->SQL_TRACE_MASK = (udint4)ini_global_ini_info_get()->sql_trace_bits;

  const udint4 policy = rec_u4(rec, INI_PARALLEL_POLICY) & 3u;
  p->PARALLEL_DEGREE =
      policy == 1 || (policy == 2 && is_dpc_sys()) ? rec_u4(rec, INI_MAX_PARALLEL_DEGREE) : 1u;

  p->QUERY_INFO_WORD = is_dpc_sys() ? rec_u4(rec, INI_QUERY_INFO_BITS) & ~256u : 0u;
  // Has to stay after the field list, which sets NEW_MOTION, and after QUERY_INFO_WORD above.
  if (p->NEW_MOTION != 0 || (mpp_ini != 0 && (p->QUERY_INFO_WORD & 64u) == 0))
    p->OPTIMIZER_MODE = 1;
  else
    p->OPTIMIZER_MODE = rec_u4(rec, INI_OPTIMIZER_MODE);

  udint4 subq = rec_u4(rec, INI_SUBQ_CVT_SPL_FLAG);
  subq = bit_if(subq, INI_PHA_SUBQ_RQ_TO_SPL, rec_u4(rec, INI_ENABLE_RQ_TO_SPL) == 1);
  subq = bit_if(subq, INI_PHA_SUBQ_MULTI_IN_EXISTS, rec_u4(rec, INI_MULTI_IN_CVT_EXISTS) == 1);
  subq |= INI_PHA_SUBQ_ALWAYS;
  subq = bit_if(subq, INI_PHA_SUBQ_RQ_TO_INV, rec_u4(rec, INI_ENABLE_RQ_TO_INV) == 1);
  subq = bit_if(subq, INI_PHA_SUBQ_DBLINK_TO_INV, rec_u4(rec, INI_ENABLE_DBLINK_TO_INV) == 1);
  p->SUBQ_WORD = subq;

  if (mpp_ini != 0) p->MERGE_OPT_FLAG = merge_keep;
  ini_reset_pha_ini_for_dpc(p);
  p->ZERO_D1 = 0;
  p->ZERO_D2 = 0;
}

void ini_dpc_adjust_related_param_value(void *env) {
  const udint4 mode = (udint4)ini_get_value2(env, INI_COMPATIBLE_MODE);
  if (mode == 1) {
    // Clears one bit and keeps the others, so 31 becomes 15.
    put_global(INI_SUBQ_CVT_SPL_FLAG,
               (udint4)ini_get_value2(nullptr, INI_SUBQ_CVT_SPL_FLAG) & ~16u);
    put_global(INI_DROP_CASCADE_VIEW, 1);
    put_global(INI_ENABLE_DIST_VIEW_UPDATE, 1);
    for (sdint4 n : {INI_COUNT_64BIT, INI_SLCT_ERR_PROCESS_FLAG, INI_VIEW_PULLUP_FLAG,
                     INI_ENABLE_RQ_TO_INV, INI_NUMBER_MODE})
      put_global(n, 0);
  } else if (mode == 3 && ini_get_value2(nullptr, INI_MS_PARSE_PERMIT) == 0) {
    put_global(INI_MS_PARSE_PERMIT, 2);
  }
  put_global(INI_DDL_AUTO_COMMIT, 1);
  if (ini_get_value2(nullptr, INI_STHD_FLAG) & 2)
    put_global(INI_STHD_GRP_NUM, (udint4)ini_get_value2(nullptr, INI_WORKER_THREADS));
}
