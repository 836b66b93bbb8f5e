/*
 * Formats text into bounded buffers and onto streams, dropping console output while a shared
 * atomic flag is off; the variadic forms only build a va_list, so the null checks, the flag test
 * and the result rules sit in the two va_list functions.
 */
#include "base/aq_print.h"

#include <atomic>

namespace {
std::atomic<bool> g_console_on{false};

bool is_console(FILE *stream) {
  if (stream == stdout || stream == stderr) return true;
  // A FILE other than stdout or stderr can still sit on descriptor 1 or 2, through fdopen for
  // instance.
  int fd = fileno(stream);
  return fd == 1 || fd == 2;
}
}  // namespace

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
  // vsnprintf returns the length the whole text needs, so a cut text is reported as what was
  // stored: size 8 and an 11-byte text give 7.
  return (size_t)n >= size ? (sdint4)(size - 1) : n;
}

extern "C" sdint4 kx_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sdint4 n = kx_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

extern "C" void aq_print_set_console(sdint4 on) { g_console_on.store(on != 0); }

extern "C" sdint4 aq_print_get_console(void) { return g_console_on.load() ? 1 : 0; }

extern "C" sdint4 aq_vfprintf_inner(FILE *stream, const char *fmt, va_list ap) {
  if (stream == nullptr || fmt == nullptr) return -1;
  if (is_console(stream) && !g_console_on.load(std::memory_order_relaxed)) return 0;
  int n = vfprintf(stream, fmt, ap);
  return n < 0 ? -1 : n;
}

extern "C" sdint4 aq_fprintf_inner(FILE *stream, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sdint4 n = aq_vfprintf_inner(stream, fmt, ap);
  va_end(ap);
  return n;
}

extern "C" sdint4 aq_printf_inner(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sdint4 n = aq_vfprintf_inner(stdout, fmt, ap);
  va_end(ap);
  return n;
}
