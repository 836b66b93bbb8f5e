// Decimal and floating-point text readers on arbitrary bytes: no crash, and
// every accepted value is a well-formed record that prints and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calc/dbl_text.h"
#include "calc/xdec.h"

// Runs one input through the xdec reader under three kinds, with round-trip checks, then through
// the double and integer readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 40000) return 0;
  const char *t = reinterpret_cast<const char *>(data);
  sdint4 len = (sdint4)size;
  for (int kind = 0; kind < 3; kind++) {
    xdec x;
    // A leading comma selects the comma as decimal separator, as in ",5"; size is tested first
    // because empty input has no data[0].
    sdint4 rc = xdec_from_char_with_nls_low(&x, t, len, size && data[0] == ',' ? ',' : '.', kind);
    if (rc < 0) continue;
    if (xdec_validate(x.value, x.len) != 0) abort();
    char buf[256];
    sdint4 n = 0;
    if (xdec_to_char(&x, buf, sizeof buf, &n) != 0) abort();
    xdec y;
    // Rereading must return exactly 0, while the first read may also return a positive code.
    if (xdec_from_char(&y, buf, n) != 0 || xdec_cmp(&x, &y) != 0) abort();
    if (xdec_to_char2(&x, buf, 255, &n) != 0) abort();
    if (xdec_from_char(&y, buf, n) != 0 || xdec_cmp(&x, &y) != 0) abort();
  }
  // Results are ignored from here on, so arbitrary text may be rejected freely.
  double d;
  kx_double_from_char(t, len, &d, 1);
  nstr_to_digit(t, len, &d);
  sdint8 v;
  char sign;
  str2int64(t, len, &v);
  str2int64_with_blank(t, len, '.', &v);
  str2int64_directly(t, len, '.', &v, &sign);
  sdint4 code;
  nstr_to_lint64_for_cmp(t, len, '.', &code);
  return 0;
}
