// CLOB text helpers. See zql_lob_text.h.
#include "zql/src/lob/zql_lob_text.h"

#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/zql_ctypes.h"

namespace {

// Bytes of the character at p[i] (n bytes in all) in cp.
udint4 char_len(const udbyte *p, udint4 i, udint4 n, sdint4 cp) {
  if (cp == PG_UTF16) return 2;
  int k = kx_mb_lead_len(cp, p[i]);
  if (k == 0) k = i + 1 < n && p[i + 1] >= 0x30 && p[i + 1] <= 0x39 ? 4 : 2;
  return k < 1 ? 1u : (udint4)k;
}

}  // namespace

extern "C" udint4 zql_lob_chars_prefix(const udbyte *p, udint4 n, sdint4 cp, udint8 max_chars,
                                       udint8 *chars_out) {
  udint4 i = 0;
  udint8 c = 0;
  while (i < n && c < max_chars) {
    const udint4 k = char_len(p, i, n, cp);
    if (k > n - i) break;
    i += k;
    c++;
  }
  *chars_out = c;
  return i;
}

extern "C" lob_text_out zql_lob_text_to_c(zone_info *ctx, const udbyte *p, udint4 n, void *dst,
                                          slength cap) {
  lob_text_out o = {0, 0, 0};
  const dtype t = {DT_VARCHAR, (sdint4)n, 0, nullptr};
  slength total = 0;
  const sdint4 rc =
      zql_dtype2ctype(&t, p, n, RAZA_C_NCHAR, dst, cap, ctx, 0, &o.used, &o.written, &total);
  if (rc < 0) {
    o.rc = rc;
  } else if (o.used < n) {
    o.rc = EC_ZQL_STR_TRUNC;
  }
  return o;
}
