// UTF-8 texts in a code page. See zql_utf8.h.
#include "zql/src/core/zql_utf8.h"

#include <string.h>

#include "base/kx_base.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"

namespace {

// UTF-8 to the connection's code page through the character-set module.
// The output is cut on a whole character and terminated; out_len gets the
// length of the whole text in the target page.
sdint4 s_utf8_to_local(const char *src, sdint4 len, sdint4 cp, char *dst, sdint4 cap,
                       sdint4 *out_len) {
  slength n = len < 0 ? (slength)strlen(src) : (slength)len;
  slength whole = 0;
  if (kx_get_utf8_to_local_byte_num(src, n, cp, &whole) < 0) return EC_ZQL_CONVERT_FAILURE;
  if (out_len) *out_len = (sdint4)whole;
  if (dst == nullptr || cap <= 0) return 0;
  slength chars = 0, used = 0, written = 0;
  sdint4 rc = kx_UtfToLocal(src, n, cp, dst, (slength)cap - 1, &chars, &used, &written);
  if (rc < 0) {
    dst[0] = '\0';
    return EC_ZQL_CONVERT_FAILURE;
  }
  dst[written] = '\0';
  return 0;
}

}  // namespace

extern "C" sdint4 zql_utf8_to_local(const char *src, sdint4 len, sdint4 code_page, char *dst,
                                    sdint4 cap, sdint4 *out_len) {
  if (src == nullptr) {
    if (out_len) *out_len = 0;
    if (dst && cap > 0) dst[0] = '\0';
    return 0;
  }
  return s_utf8_to_local(src, len, code_page, dst, cap, out_len);
}
