// A bounded text for thread-local "why it failed" notes. It has no
// destructor on purpose: a thread-local object with one registers an exit
// handler that keeps the library from unloading at dlclose.
#pragma once

#include <stddef.h>
#include <string.h>

template <size_t N>
struct kx_tls_text {
  char buf[N];
  size_t n;

  bool empty() const { return n == 0; }
  void clear() {
    n = 0;
    buf[0] = '\0';
  }
  const char *c_str() const { return n == 0 ? "" : buf; }
  // Appends what fits; a text that does not fit is cut.
  kx_tls_text &operator+=(const char *s) {
    size_t len = s == nullptr ? 0 : strlen(s);
    if (len > N - 1 - n) len = N - 1 - n;
    memcpy(buf + n, s, len);
    n += len;
    buf[n] = '\0';
    return *this;
  }
  kx_tls_text &operator=(const char *s) {
    clear();
    return *this += s;
  }
};
