/*
 * Packs parameter values into a byte buffer for other nodes and decides which parameters go in. A
 * parameter is picked either by flag bits in its table row or by a fixed list, one for DPC and one
 * that a hook supplies for the shared-storage cluster. A message takes two passes over the same
 * selection, one adding up sizes and one writing entries through put_entry, so the values must
 * stand still in between; ini_sync_msg_build holds the parameter mutex around both. A change to
 * the entry layout has to be made in the size functions and in put_entry together.
 */
#include "cfg_dll/ini_sync.h"

#include <string.h>

#include "base/kx_le.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_msg.h"
#include "err/elog.h"
#include "err/halt.h"
#include "knl/mem2_pool.h"

namespace {

// Numbers also come from hook lists and callers, so the range is tested before the table is read;
// a row with a null name counts as no parameter.
bool has_row(sdint4 n) {
  return n >= 0 && n < KXINI_COUNT && kxini_alter_array_1[n].name != nullptr;
}

udbyte type_of(sdint4 n) { return kxini_extra_array[n].type; }
bool is_text(sdint4 n) { return type_of(n) == INI_TYPE_STR || type_of(n) == INI_TYPE_LIST; }

sdint4 vlx_node(void *env) { return ini_get_value2(env, INI_VLX_NODE); }

// The file value sent for a number: the value in force when the file's lies
// outside the row's range.
udint4 file_int(void *env, sdint4 n) {
  const udint4 f = ini_get_tmp_ini_value(env, n);
  const kxini_alterable &r = kxini_alter_array_1[n];
  return f < r.min || f > r.max ? (udint4)ini_get_value2(env, n) : f;
}

double file_double(void *env, sdint4 n) {
  const double f = ini_get_tmp_ini_double_value(env, n);
  const kxini_alterable &r = kxini_alter_array_1[n];
  // Written so that a NaN fails both comparisons and gives way to the value in force; the reversed
  // test used for integers would let it through.
  return f >= (double)r.min && f <= (double)r.max ? f : ini_get_double_value(env, n);
}

// With names, the 6 bytes are the u16 name length and the u32 value length. An integer with an
// 8-character name takes 14 + 8 = 22 bytes, without names 4 + 8 = 12.
udint4 head_len(sdint4 n, sdint4 names) {
  return names ? (udint4)strlen(kxini_alter_array_1[n].name) + 6 : 4;
}

// Writes one entry at p; its length.
udint4 put_entry(void *env, sdint4 n, sdint4 names, udbyte *p) {
  // No bound is checked here: p must have room for head_len plus ini_calc_msg_len_by_index bytes,
  // which is what gets written while the values do not change.
  udbyte *at = p;
  const udint4 vlen = ini_calc_msg_len_by_index(env, n);
  if (names) {
    const char *name = kxini_alter_array_1[n].name;
    const udint2 nl = (udint2)strlen(name);
    kx_le_put_u16(at, nl);
    memcpy(at + 2, name, nl);
    kx_le_put_u32(at + 2 + nl, vlen);
    at += 6 + nl;
  } else {
    kx_le_put_u32(at, (udint4)n);
    at += 4;
  }
  if (is_text(n)) {
    // One text at a time: a tenant's texts come in one per-thread buffer.
    for (int file = 0; file < 2; ++file) {
      const char *t = file ? ini_get_tmp_ini_str_value(env, n) : ini_get_str_value(env, n);
      const udint4 tl = t != nullptr ? (udint4)strlen(t) : 0;
      kx_le_put_u32(at, tl);
      if (tl) memcpy(at + 4, t, tl);
      at += 4 + tl;
    }
  } else if (type_of(n) == INI_TYPE_DOUBLE) {
    const double v[2] = {ini_get_double_value(env, n), file_double(env, n)};
    memcpy(at, v, 16);
    at += 16;
  } else {
    kx_le_put_u32(at, (udint4)ini_get_value2(env, n));
    kx_le_put_u32(at + 4, file_int(env, n));
    at += 8;
  }
  return (udint4)(at - p);
}

// The shared-storage cluster's list from hook slot 28 (none while empty).
const udint4 *vlx_list(udint4 *cnt) {
  *cnt = 0;
  if (global_cfg_hook.vlx_sync_paras == nullptr) return nullptr;
  const udint4 *l = global_cfg_hook.vlx_sync_paras(cnt);
  if (l == nullptr) *cnt = 0;
  return l;
}

// Calls f(n) for every parameter of a necessary list that is not read-only.
template <class F>
void for_each_necessary(bool dpc, F f) {
  // Both passes share this filter, so a skipped number is skipped in both, and a number listed
  // twice is counted twice and written twice.
  auto one = [&](sdint4 n) {
    // Key material is never sent, whatever list names it.
    if (has_row(n) && kxini_alter_array_1[n].kind != INI_KIND_READ_ONLY && !ini_is_secret(n)) f(n);
  };
  if (dpc) {
    for (const mpp_kxini_check &c : mpp_kxini_check_arr) one((sdint4)c.para);
    return;
  }
  udint4 cnt;
  const udint4 *l = vlx_list(&cnt);
  for (udint4 i = 0; i < cnt; ++i) one((sdint4)l[i]);
}

udint4 calc_necessary(void *env, sdint4 names, bool dpc) {
  udint4 size = 0;
  for_each_necessary(
      dpc, [&](sdint4 n) { size += head_len(n, names) + ini_calc_msg_len_by_index(env, n); });
  return size;
}

udbyte *alloc_or_halt(void *env, udint4 size, const char *halt_msg) {
  // An empty selection still asks for 1 byte, so it yields a real buffer and a null result means
  // that the allocation failed.
  udbyte *b = (udbyte *)mem_malloc_ex(env, size ? size : 1, __FILE__, __LINE__);
  if (b == nullptr) kx_sys_halt(halt_msg, 0);
  return b;
}

void build_necessary(void *env, sdint4 names, bool dpc, udint4 *len, udbyte **buf,
                     const char *halt_msg) {
  const udint4 size = calc_necessary(env, names, dpc);
  udbyte *b = alloc_or_halt(env, size, halt_msg);
  udint4 at = 0;
  for_each_necessary(dpc, [&](sdint4 n) { at += put_entry(env, n, names, b + at); });
  *buf = b;
  *len = at;
}

}  // namespace

sdint4 ini_need_sync_for_all(void *env, sdint4 n) {
  if (!has_row(n)) return 0;
  if (n == INI_MAIL_INI || n == INI_MAL_INI || n == INI_ARCH_INI) return 0;
  if (n == INI_AUTO_STAT_OBJ || n == INI_MONITOR_MODIFICATIONS) return 0;
  const udbyte f = kxini_alter_array_1[n].sync_flags;
  // One flag bit applies per kind of node: bit 0 in a cluster, which is tested first, bit 2 on
  // DPC, bit 1 elsewhere. Flags 5 (binary 101) send a parameter in a cluster and on DPC but not
  // from other nodes.
  if (vlx_node(env) > 1) return f & 1;
  if (is_dpc_sys()) return (f >> 2) & 1;
  return (f >> 1) & 1;
}

sdint4 ini_is_necessary_for_vlx(void *, sdint4 n) {
  udint4 cnt;
  const udint4 *l = vlx_list(&cnt);
  for (udint4 i = 0; i < cnt; ++i)
    if ((sdint4)l[i] == n) return 1;
  return 0;
}

sdint4 ini_get_sync_level(void *env, sdint4 n) {
  // The necessary lists are asked first, so a parameter that is on one and also has its flag bit
  // set gets 2.
  if (is_dpc_sys() && ini_check_para_need_sync_for_dpc(n)) return 2;
  if (vlx_node(env) >= 2 && ini_is_necessary_for_vlx(env, n)) return 2;
  return ini_need_sync_for_all(env, n) ? 1 : 0;
}

udint4 ini_calc_msg_len_by_index(void *env, sdint4 n) {
  if (!has_row(n)) return 0;
  if (is_text(n)) {
    const char *v = ini_get_str_value(env, n);
    const udint4 vl = v ? (udint4)strlen(v) : 0;
    const char *f = ini_get_tmp_ini_str_value(env, n);
    // The 8 covers the two u32 length words; texts of 3 and 5 characters give 16.
    return 8 + vl + (udint4)(f ? strlen(f) : 0);
  }
  return type_of(n) == INI_TYPE_DOUBLE ? 16 : 8;
}

udint4 ini_sync_msg_len_calc_for_all(void *env, sdint4 names) {
  udint4 size = 0;
  for (sdint4 n = 0; n < KXINI_COUNT; ++n)
    if (ini_need_sync_for_all(env, n))
      size += head_len(n, names) + ini_calc_msg_len_by_index(env, n);
  return size;
}

udint4 ini_sync_calc_necessary_vlx(void *env, sdint4 names) {
  return calc_necessary(env, names, false);
}

udint4 ini_sync_calc_necessary_dpc(void *env, sdint4 names) {
  return calc_necessary(env, names, true);
}

udint4 ini_sync_calc_necessary_dw(void *, sdint4) { return 12; }

void ini_sync_msg_build_for_all_low(void *env, udint4 size, sdint4 names, udbyte *buf,
                                    udint4 *len) {
  udint4 at = 0;
  for (sdint4 n = 0; n < KXINI_COUNT; ++n) {
    if (!ini_need_sync_for_all(env, n)) continue;
    // at grows only by entries that fit, so size - at cannot wrap below zero. The first entry that
    // does not fit ends the loop, which leaves a shorter message of whole entries.
    if (size - at < head_len(n, names) + ini_calc_msg_len_by_index(env, n)) break;
    at += put_entry(env, n, names, buf + at);
  }
  *len = at;
}

void ini_sync_msg_build_for_all(void *env, sdint4 names, udint4 *len, udbyte **buf) {
  const udint4 size = ini_sync_msg_len_calc_for_all(env, names);
  udbyte *b = alloc_or_halt(env, size, "ini_sync_msg_build_for_all, alloc msg failed!");
  ini_sync_msg_build_for_all_low(env, size, names, b, len);
  *buf = b;
}

void ini_sync_msg_build_vlx(void *env, sdint4 names, udint4 *len, udbyte **buf) {
  build_necessary(env, names, false, len, buf, "ini_sync_msg_build_vlx, alloc msg failed!");
}

void ini_sync_msg_build_dpc(void *env, sdint4 names, udint4 *len, udbyte **buf) {
  build_necessary(env, names, true, len, buf, "ini_sync_msg_build_dpc, alloc msg failed!");
}

void ini_sync_msg_build_for_necessary(void *env, sdint4 names, udint4 *len, udbyte **buf,
                                      sdint4 *code) {
  *code = 0;
  if (is_dpc_sys()) {
    ini_sync_msg_build_dpc(env, names, len, buf);
  } else if (vlx_node(env) < 2) {
    *len = 0;
    *buf = nullptr;
    *code = INI_SYNC_NONE;
  } else {
    ini_sync_msg_build_vlx(env, names, len, buf);
  }
}

sdint4 ini_sync_msg_build(void *env, sdint4 all, sdint4 names, udbyte **buf, udint4 *len,
                          sdint4 *code) {
  *buf = nullptr;
  *len = 0;
  // For the two flags the file values count, for NETSVR_SHM_KEY the value in force. With arch 1
  // and mal, raft and the key all 0 nothing is sent; with arch 0 the others do not matter.
  const udint4 arch = ini_get_tmp_ini_value(env, INI_ARCH_INI);
  const udint4 mal = ini_get_tmp_ini_value(env, INI_MAL_INI);
  const udint4 raft = arch_cfg_get_raft_cnt();
  if (arch == 0 || (mal == 0 && raft == 0 && ini_get_value2(env, INI_NETSVR_SHM_KEY) == 0)) {
    elog_report_ex(ELOG_INFO,
                   "ini_sync_msg_build, file_value arch_flag = %d, mal_flag = %d, cancel sync ini!",
                   (int)arch, (int)mal);
    *code = INI_SYNC_NONE;
    return *code;
  }
  *code = 0;
  // Held from the size pass to the last byte written; a text that grew in between would overrun
  // the buffer.
  ini_enter();
  if (all)
    ini_sync_msg_build_for_all(env, names, len, buf);
  else
    ini_sync_msg_build_for_necessary(env, names, len, buf, code);
  ini_leave();
  return *code;
}
