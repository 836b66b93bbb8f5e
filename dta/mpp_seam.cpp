/*
 * Forwards the site number lookup to one callback pointer shared process-wide.
 */
#include "dta/mpp_seam.h"

namespace {
udint4 (*g_self_seqno)(void) = nullptr;
}

udint4 mpp_cfg_get_self_seqno(void) { return g_self_seqno ? g_self_seqno() : MPP_SEQNO_NONE; }

void mpp_seam_set(udint4 (*self_seqno)(void)) { g_self_seqno = self_seqno; }
