// The own MPP site's sequence number as the value library reads it. The
// MPP site configuration is not read in this library yet: until it is, the
// answer is "none" (0xFFFFFFFF) unless a host or test lends a callback.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define MPP_SEQNO_NONE 0xFFFFFFFFu

// The sequence number of the own MPP site, MPP_SEQNO_NONE when there is none.
udint4 mpp_cfg_get_self_seqno(void);

// Lends the answer; null goes back to none. Set once at start.
void mpp_seam_set(udint4 (*self_seqno)(void));

ZQL_C_END
