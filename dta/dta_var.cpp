/*
 * Holds the value library's process-wide settings and its table of host callbacks, with the
 * functions that fill and read them. A host passes its settings through dta_dll_var_init and its
 * callbacks through one of the two hook initialisers, which differ in the slots they cover. These
 * write plain globals with no lock, so they must finish before other threads read. The getters
 * then choose per call between the tenant's parameter and the global field, and keep no copy of
 * the answer.
 */
#include "dta/dta_var.h"

#include "dta/ini_seam.h"

// Values are matched to fields by position, so their order must follow the declaration of dta_var.
// They apply as they stand when dta_dll_var_init is never called.
dta_var global_dta_var = {
    1000,  // bdta_size
    8912,  // aux_size
    0,     // blank_pad_mode
    1024,  // rec_len_limit
    1024,  // str_len_limit
    1,     // str_case_sensitive
    0,     // use_new_hash
    0,     // coldata_pool_size
    0,     // time_zone
    0,     // compatible_mode
    0,     // double_mode
    0,     // space_compare_mode
    0,     // my_fault_tolerant
    0,     // float_mode
};

dta_hook global_dta_hook = {};

void dta_dll_var_init(sdint4 bdta_size, sdint4 aux_size, sdint4 blank_pad_mode,
                      sdint4 rec_len_limit, sdint4 str_case_sensitive, sdint4 use_new_hash,
                      sdint4 coldata_pool_size, sdint4 time_zone, sdint4 compatible_mode,
                      sdint4 double_mode, sdint4 space_compare_mode, sdint4 my_fault_tolerant,
                      sdint4 float_mode) {
  dta_var &v = global_dta_var;
  v.bdta_size = bdta_size;
  v.aux_size = aux_size;
  v.blank_pad_mode = blank_pad_mode;
  v.rec_len_limit = rec_len_limit;
  // Unsigned: a negative limit is a huge one and is capped as well.
  v.str_len_limit =
      (udint4)rec_len_limit <= DTA_STR_LEN_LIMIT_MAX ? rec_len_limit : DTA_STR_LEN_LIMIT_MAX;
  v.str_case_sensitive = str_case_sensitive;
  // Only the low byte survives: 1 stays 1, but 256 becomes 0 although the argument was nonzero.
  v.use_new_hash = (udbyte)(use_new_hash & 0xFF);
  v.coldata_pool_size = coldata_pool_size;
  // The sign survives the narrowing: -480 masks to 65056, which reads back as -480 in 16 bits.
  v.time_zone = (sdint2)(udint2)(time_zone & 0xFFFF);
  v.compatible_mode = compatible_mode;
  v.double_mode = double_mode;
  v.space_compare_mode = space_compare_mode;
  v.my_fault_tolerant = my_fault_tolerant;
  v.float_mode = float_mode;
}

void dta_dll_hook_init(void *s0, void *s1, void *s2, void *s3, void *s4, void *s5, void *s6,
                       void *s7, void *s8, void *s9, void *s10, void *s11, void *s12, void *s13,
                       void *s15, void *s16, void *s17, void *s18, void *s22, void *s26, void *s27,
                       void *s28, void *s29) {
  void **h = global_dta_hook.slot;
  void *const args[] = {s0,  s1,  s2,  s3,  s4,  s5,  s6,  s7,  s8,  s9,  s10, s11,
                        s12, s13, s15, s16, s17, s18, s22, s26, s27, s28, s29};
  // Entry i names the slot that receives args[i], so both lists must change together. After the
  // gap at 14 position and slot differ: args[14] is s15 for slot 15, and args[18] is s22 for slot
  // 22.
  static const udbyte slots[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                 12, 13, 15, 16, 17, 18, 22, 26, 27, 28, 29};
  static_assert(sizeof slots == 23);
  // Null arguments are stored too, so passing null empties a slot filled earlier.
  for (size_t i = 0; i < sizeof slots; i++) h[slots[i]] = args[i];
}

void dta_dll_hook_init_for_exe(void *s0, void *s1, void *s2, void *s3, void *s4, void *s5, void *s6,
                               void *s7, void *s8, void *s9, void *s10, void *s11, void *s12,
                               void *s13, void *s14, void *s15, void *s16, void *s17, void *s18,
                               void *s19, void *s20, void *s21, void *s22, void *s23, void *s24,
                               void *s25, void *s27, void *s28, void *s29, void *s30, void *s31,
                               void *s32, void *s33, void *s34, void *s35, void *s36, void *s37,
                               void *s38) {
  void **h = global_dta_hook.slot;
  void *const args[] = {s0,  s1,  s2,  s3,  s4,  s5,  s6,  s7,  s8,  s9,  s10, s11, s12,
                        s13, s14, s15, s16, s17, s18, s19, s20, s21, s22, s23, s24, s25,
                        s27, s28, s29, s30, s31, s32, s33, s34, s35, s36, s37, s38};
  // One less than the table's 39 slots, since slot 26 has no argument here.
  static_assert(sizeof args / sizeof args[0] == 38);
  // Steps over slot 26: i = 25 fills slot 25, i = 26 puts s27 into slot 27, and i = 37 ends at
  // slot 38.
  for (int i = 0; i < 38; i++) h[i < 26 ? i : i + 1] = args[i];
}

namespace {

// Tests in the documented order: a session, an MP node, tenancy on.
inline bool tenant_node(void *session) {
  // The short circuit keeps a null session from reaching the node and tenancy checks.
  return session != nullptr && is_dpc_mp() && ini_get_dpc_tenancy();
}

// para and field must describe the same setting, as nothing here ties them together. The caller
// reads the global field before the test, even when the tenant's value is then returned.
inline sdint4 get(void *session, sdint4 para, sdint4 field) {
  return tenant_node(session) ? ini_get_value2(session, para) : field;
}

}  // namespace

sdint4 dta_var_get_bdta_size(void *session) {
  return get(session, INI_BDTA_SIZE, global_dta_var.bdta_size);
}

sdint4 dta_var_get_colbdta_pool_size(void *session) {
  return get(session, INI_COLDATA_POOL_SIZE, global_dta_var.coldata_pool_size);
}

sdint4 dta_var_get_compatible_mode(void *session) {
  return get(session, INI_COMPATIBLE_MODE, global_dta_var.compatible_mode);
}

sdint4 dta_var_get_double_mode(void *session) {
  return get(session, INI_DOUBLE_MODE, global_dta_var.double_mode);
}

sdint4 dta_var_get_space_compare_mode(void *session) {
  return get(session, INI_SPACE_COMPARE_MODE, global_dta_var.space_compare_mode);
}

sdint4 dta_var_get_float_mode(void *session) {
  return get(session, INI_FLOAT_MODE, global_dta_var.float_mode);
}

// Bypasses get because the tenant's answer comes from a function of its own instead of a parameter
// number.
sdint4 dta_var_get_my_fault_tolerant(void *session) {
  return tenant_node(session) ? ini_is_mysql_fault_tolerant_tenant(session)
                              : global_dta_var.my_fault_tolerant;
}
