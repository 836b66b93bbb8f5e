/*
 * Derives bit widths and largest numbers for the rowid layout; the hp limit takes the ep width
 * from the first function, so both must agree.
 */
#include "pub/utl_rowid.h"

#include "base/kx_base.h"

udint4 utl_rowid_get_n_bits_for_epno_org(udint4 n_sites, sdint4 flag1, sdint4 flag2) {
  if ((!flag1 && !flag2) || n_sites < 2) return 0;
  udint4 n = 0;
  while ((1ull << n) < n_sites) n++;
  return n;
}

udint4 utl_rowid_get_max_epno_org(udint4 bits, sdint4 flag1, sdint4 flag2) {
  if (!flag1 && !flag2) return 0;
  if (bits >= 32) return 0xFFFFFFFFu;
  return static_cast<udint4>((1ull << bits) - 1);
}

udint4 utl_rowid_get_max_hpno_org(udint4 n_sites, sdint4 flag1, sdint4 flag2) {
  if (!flag1 && !flag2) return 0xFFFE;
  udint4 n = utl_rowid_get_n_bits_for_epno_org(n_sites, flag1, flag2);
  udint4 width = flag2 ? 20 : 16;
  if (n >= width) return 0;
  // Five sites need 3 ep bits, leaving 2^17 - 1 = 131071 with flag2 and 2^13 - 1 = 8191 without.
  return (1u << (width - n)) - 1;
}

udint4 utl_rowid_get_n_bits_for_real_org(udint4 n_sites, sdint4 flag1, sdint4 flag2) {
  return flag2 ? 44 : 48;
}
