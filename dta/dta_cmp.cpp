/*
 * Orders two strings by what follows their common prefix, which is not compared here: by length,
 * or under blank padding by the longer text's extra bytes against the shorter's counted blanks.
 */
#include "dta/dta_cmp.h"

#include "dta/dta_var.h"

sdint4 dta_str_cmp_phase2(void *session, const udbyte *l, udint4 l_len, udint4 l_blanks,
                          const udbyte *r, udint4 r_len, udint4 r_blanks) {
  if (l_len == r_len) return 0;
  // L: the longer text; sign: the result when L sorts after S.
  const bool left_longer = l_len > r_len;
  const sdint4 after = left_longer ? 1 : -1;
  if (global_dta_var.blank_pad_mode != 1 && dta_var_get_space_compare_mode(session) != 1)
    return after;
  const udbyte *lp = left_longer ? l : r;
  const udint4 s_len = left_longer ? r_len : l_len;
  const udint4 s_blanks = left_longer ? r_blanks : l_blanks;
  const udint4 l_total = left_longer ? l_len : r_len;
  udint4 n = l_total - s_len;
  // Bytes beyond those blanks face nothing, so the longer text sorts after.
  if (n > s_blanks) n = s_blanks;
  for (udint4 i = 0; i < n; i++) {
    udbyte c = lp[s_len + i];
    if (c == 0x20) continue;
    // A tab (0x09) sorts below a blank, so a longer left text gives -1.
    return c < 0x20 ? -after : after;
  }
  return after;
}
