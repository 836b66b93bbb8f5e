/*
 * Formats text into a caller's buffer and turns vsnprintf's would-be length into the length
 * actually stored, with errors yielding an empty string.
 */
#include "pub/aq_print.h"

extern "C" sdint4 kx_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
  if (buf == nullptr || size == 0) return 0;
  if (fmt == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  // With size 8 and n 12, 7 bytes were stored.
  return (size_t)n >= size ? (sdint4)(size - 1) : n;
}

extern "C" sdint4 kx_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sdint4 n = kx_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
