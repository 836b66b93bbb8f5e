// Number format models on arbitrary bytes: the first byte gives the format's
// length, the format follows, the rest is a text. No crash; a compiled
// format writes a bounded, terminated text for every value, and every text
// it reads is a well-formed decimal.
#include "calc/nfm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calc/xdec.h"

namespace {

void check_text(const char *out, sdint4 n) {
  if (n < 0 || n >= NFM_OUT_MAX || out[n] != 0 || strlen(out) != (size_t)n) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  size_t flen = data[0] % (NFM_FMT_MAX + 2);
  if (flen > size - 1) flen = size - 1;
  const char *fmt = reinterpret_cast<const char *>(data + 1);
  const char *text = fmt + flen;
  const sdint4 tlen = (sdint4)(size - 1 - flen);

  num_to_char_fmt f;
  if (xdec_to_char_fmt_parse(nullptr, fmt, (sdint4)flen, nullptr, &f) == 0) {
    if (f.body_kind < NFM_BODY_DIGITS || f.body_kind > NFM_BODY_RN_LOWER) abort();
    static const char *const values[] = {
        "0",      "1",         "-1",   "0.5",
        "-0.04",  "1234.5678", "255",  "-99999999999999999999999999999999999999",
        "1E+125", "1E-130",    "3999", "18446744073709551616"};
    for (const char *v : values) {
      xdec x;
      if (xdec_from_char(&x, v, (sdint4)strlen(v)) < 0) continue;
      char out[NFM_OUT_MAX];
      sdint4 n = -1;
      if (xdec_to_char_with_fmt_low(nullptr, &x, out, &f, &n) == 0) check_text(out, n);
    }
    xdec x;
    if (xdec_from_char(&x, text, tlen) >= 0) {
      char out[NFM_OUT_MAX];
      sdint4 n = -1;
      if (xdec_to_char_with_fmt_low(nullptr, &x, out, &f, &n) == 0) check_text(out, n);
    }
  }
  xdec y;
  if (char_to_dec_with_fmt(nullptr, text, tlen, fmt, (sdint4)flen, &y, nullptr) == 0 &&
      y.sign != XDEC_SIGN_ZERO && xdec_validate(y.value, y.len) != 0)
    abort();
  num_to_char_fmt g;
  num_to_char_fmt_create(&g);
  num_to_char_nls_str_parse(text, tlen < NFM_NLS_MAX ? tlen : NFM_NLS_MAX, &g, size & 1);
  return 0;
}
