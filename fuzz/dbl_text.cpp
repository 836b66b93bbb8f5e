// The double parser on arbitrary bytes: its fast path (decimal character
// '.') and its general route alone (the same text with ';' for the point)
// give the same code and the same bits, and every finite value read prints
// in its shortest form and reads back to the same bits.
#include "calc/dbl_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4000 || memchr(data, ';', size)) return 0;
  std::string t(reinterpret_cast<const char *>(data), size), g = t;
  for (auto &c : g)
    if (c == '.') c = ';';
  for (int ovf = 0; ovf < 2; ovf++) {
    double a = 1, b = 2;
    sdint4 ra = kx_double_from_char_with_nls(t.data(), (sdint4)size, &a, ovf, '.');
    sdint4 rb = kx_double_from_char_with_nls(g.data(), (sdint4)size, &b, ovf, ';');
    if (ra != rb || memcmp(&a, &b, 8) != 0) abort();
    if (ra != 0 || !(a - a == 0)) continue;
    char buf[KX_SHORTEST_DBL_BUF];
    int n = kx_double_to_shortest_decimal_buf('.', buf, a);
    double c = 3;
    if (a != 0 && (kx_double_from_char(buf, n, &c, 1) != 0 || memcmp(&a, &c, 8) != 0)) abort();
  }
  return 0;
}
