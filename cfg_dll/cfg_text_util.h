// Small helpers of the monitor, watcher and cluster-service configuration
// readers: key matching, bounded copies, console messages, the number rule
// and path values. Internal to cfg_dll.
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "cfg_dll/ini_line.h"
#include "err/elog.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

namespace cfg_text {

inline bool is(const char *key, const char *name) { return strcasecmp(key, name) == 0; }

// names ends with nullptr.
inline bool one_of(const char *key, const char *const *names) {
  for (; *names != nullptr; names++)
    if (is(key, *names)) return true;
  return false;
}

// Copies a terminated text, cut to cap - 1 bytes. strlen, not
// strnlen(src, cap - 1): a bound past a shorter source array is a warning
// at -O3.
inline void put(char *dst, size_t cap, const char *src) {
  size_t n = strlen(src);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

inline void say(FILE *to, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void say(FILE *to, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  aq_vfprintf_inner(to, fmt, ap);
  va_end(ap);
}

// Printed on standard error and logged at ERROR.
inline void say_logged(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void say_logged(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  aq_vfprintf_inner(stderr, fmt, ap);
  va_end(ap);
  va_start(ap, fmt);
  elog_report_vex(ELOG_ERROR, fmt, ap);
  va_end(ap);
}

// The integer test on a copy of at most Max bytes, then leading zero digits
// skipped and the rest read in base (0: automatic, so "010" is 10 and
// "0x10" is 0). 0 when read, 1 beyond 64 bits (*out is then ~0), -1 when
// not an integer.
template <size_t Max>
sdint4 read_number(const char *value, int base, udint8 *out) {
  char buf[Max + 1];
  put(buf, sizeof buf, value);
  if (!ini_is_integer(buf)) return -1;
  const char *p = buf;
  while (*p == '0') p++;
  errno = 0;
  unsigned long long v = strtoull(p, nullptr, base);
  *out = v;
  return errno == ERANGE ? 1 : 0;
}

// A path value of at most max bytes into field (max + 1 bytes): checked,
// one trailing separator cut.
inline bool take_path(const char *value, char *field, size_t max) {
  if (!is_valid_pathname(value, 0) || strlen(value) > max) return false;
  put(field, max + 1, value);
  cut_path_end_dir(field);
  return true;
}

// The first node of a next list named name, case ignored.
template <class T>
T *find_named(T *first, const char *name) {
  for (T *node = first; node != nullptr; node = node->next)
    if (strcasecmp(node->name, name) == 0) return node;
  return nullptr;
}

// A node at the end of a prev/next list.
template <class T, class N>
void append(T *&first, T *&last, N &count, T *node) {
  node->prev = last;
  if (last != nullptr)
    last->next = node;
  else
    first = node;
  last = node;
  count++;
}

// Every node of a prev/next list freed, front first.
template <class T, class N>
void free_all(T *&first, T *&last, N &count) {
  while (first != nullptr) {
    T *node = first;
    first = node->next;
    count--;
    os_free(node);
  }
  last = nullptr;
}

}  // namespace cfg_text
