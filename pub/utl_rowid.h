// Numbers of the old rowid layout, from the number of ep sites and two layout
// flags. With both flags clear the layout has no ep number (0 bits, largest
// ep number 0) and keeps 0xFFFE as the largest hp number and 48 row bits.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Smallest n with 2^n >= n_sites; 0 when both flags are clear or n_sites < 2.
ZQL_EXPORT udint4 utl_rowid_get_n_bits_for_epno_org(udint4 n_sites, sdint4 flag1, sdint4 flag2);
// 2^bits - 1 when either flag is set (bits of 32 or more: 0xFFFFFFFF), else 0.
ZQL_EXPORT udint4 utl_rowid_get_max_epno_org(udint4 bits, sdint4 flag1, sdint4 flag2);
// 0xFFFE when both flags are clear; else 2^(20 - n) - 1 with flag 2 and
// 2^(16 - n) - 1 without, n the ep bits (0 when n fills the width).
ZQL_EXPORT udint4 utl_rowid_get_max_hpno_org(udint4 n_sites, sdint4 flag1, sdint4 flag2);
// 44 with flag 2, else 48; the first two arguments are not read.
ZQL_EXPORT udint4 utl_rowid_get_n_bits_for_real_org(udint4 n_sites, sdint4 flag1, sdint4 flag2);

ZQL_C_END
