/*
 * Copies a host's 34 pointers into one global table with a single memcpy and returns that table's
 * address, so later readers share the same slots. The copy treats the struct as a plain array of
 * pointers. A separate helper fills a caller's buffer with a fixed run of bytes.
 */
#include "cfg_dll/cfg_hook.h"

#include <string.h>

cfg_hook global_cfg_hook;

// A member added to the struct without raising CFG_HOOK_SLOTS stops the build here.
static_assert(sizeof(cfg_hook) == CFG_HOOK_SLOTS * sizeof(void *), "one pointer per slot");

cfg_hook *cfg_dll_hook_init(void *s0, void *s1, void *s2, void *s3, void *s4, void *s5, void *s6,
                            void *s7, void *s8, void *s9, void *s10, void *s11, void *s12,
                            void *s13, void *s14, void *s15, void *s16, void *s17, void *s18,
                            void *s19, void *s20, void *s21, void *s22, void *s23, void *s24,
                            void *s25, void *s26, void *s27, void *s28, void *s29, void *s30,
                            void *s31, void *s32, void *s33) {
  void *const slots[CFG_HOOK_SLOTS] = {s0,  s1,  s2,  s3,  s4,  s5,  s6,  s7,  s8,  s9,  s10, s11,
                                       s12, s13, s14, s15, s16, s17, s18, s19, s20, s21, s22, s23,
                                       s24, s25, s26, s27, s28, s29, s30, s31, s32, s33};
  // A second call replaces the whole table, null slots included.
  memcpy(&global_cfg_hook, slots, sizeof slots);
  return &global_cfg_hook;
}

void cfg_rand_data(udbyte *out) {
  for (int i = 0; i < 13; i++) out[i] = (udbyte)(i + 1);
}
