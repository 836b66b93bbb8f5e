// CLOB text helpers. See zql_lob_text.h.
#include "zql/src/lob/zql_lob_text.h"

#include <string.h>

#include <string>

#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/zql_handles.h"
#include "zql/zql_ctypes.h"

namespace {

// Bytes of the character at p[i] (n bytes in all) in cp.
udint4 char_len(const udbyte *p, udint4 i, udint4 n, sdint4 cp) {
  if (cp == PG_UTF16) {
    // A pair of surrogates is one character (units in the machine's order).
    const udint4 u = i + 1 < n ? (udint4)p[i] | (udint4)p[i + 1] << 8 : 0;
    return u >= 0xD800 && u <= 0xDBFF ? 4 : 2;
  }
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
  const sdint4 svr = ctx->cnvt ? ctx->cnvt->server_code : PG_UTF8;
  const bool utf16 = ctx->local_code == PG_UTF16;
  const slength nul = ctx->term ? (utf16 ? 2 : 1) : 0;
  const slength room = cap - nul;
  char *d = static_cast<char *>(dst);
  if (room < 0) {
    o.rc = n ? EC_ZQL_STR_TRUNC : 0;
    return o;
  }
  if (utf16) {
    slength chars = 0, used = 0, w = 0;
    const sdint4 rc =
        kx_LocalToUtf16((const char *)p, n, svr, d, room & ~(slength)1, &chars, &used, &w);
    if (rc < 0 && rc != MBS_EC_STR_NOT_INTEGRATED) {
      o.rc = EC_ZQL_CONVERT_FAILURE;
      return o;
    }
    o.used = (udint4)used;
    o.written = w;
  } else if (ctx->local_code == svr) {
    // The same code page: whole characters as they are.
    udint8 chars = 0;
    o.used = zql_lob_chars_prefix(p, n, svr, ~0ull, &chars);
    if ((slength)o.used > room) {
      o.used = zql_lob_chars_prefix(p, (udint4)room, svr, ~0ull, &chars);
    }
    memcpy(d, p, o.used);
    o.written = o.used;
  } else {
    // Another code page: the whole piece converted, then cut at a whole
    // character of the application's page; characters map one to one, so
    // the characters kept are the characters consumed.
    const slength big = 4 * (slength)n + 4;
    std::string tmp((size_t)big, '\0');
    const dtype t = {DT_VARCHAR, (sdint4)n, 0, nullptr};
    zone_info z = *ctx;
    z.term = 0;
    udint4 used = 0;
    slength w = 0, total = 0;
    const sdint4 rc =
        zql_dtype2ctype(&t, p, n, RAZA_C_NCHAR, tmp.data(), big, &z, 0, &used, &w, &total);
    if (rc < 0) {
      o.rc = rc;
      return o;
    }
    udint8 kept = 0, all = 0;
    const udint4 fit = zql_lob_chars_prefix(
        (const udbyte *)tmp.data(), (udint4)(w < room ? w : room), ctx->local_code, ~0ull, &kept);
    memcpy(d, tmp.data(), fit);
    o.written = fit;
    o.used = zql_lob_chars_prefix(p, n, svr, kept, &all);
  }
  if (nul) memset(d + o.written, 0, (size_t)nul);
  if (o.used < n) o.rc = EC_ZQL_STR_TRUNC;
  return o;
}
