// Value comparators: the rules every compare of strings, binaries and
// typed values ends with.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Orders two texts whose common part compared equal and whose lengths
// (trailing blanks not included) differ. With blank padding on
// (blank_pad_mode 1 or the session's SPACE_COMPARE_MODE 1) the shorter text
// goes on with its counted blanks: the first byte of the longer one's tail
// that is not a blank decides (below 0x20 lower, above higher); otherwise,
// and when those blanks or the tail run out, the longer text is higher.
// -1 when the left text is lower, 1 when higher; equal lengths give 0.
ZQL_EXPORT sdint4 dta_str_cmp_phase2(void *session, const udbyte *l, udint4 l_len, udint4 l_blanks,
                                     const udbyte *r, udint4 r_len, udint4 r_blanks);

ZQL_C_END
