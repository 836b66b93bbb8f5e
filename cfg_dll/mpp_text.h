// What the kxmpp.ini and kxmpp.ctl readers share: the bounded copy into a
// fixed field, ASCII upper case and the own-instance test.
#pragma once

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include "cfg_dll/ini_derive.h"

namespace mpp_text {

// At most size - 1 bytes of src, always terminated.
inline void copy_text(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// ASCII only: instance names compare the same in every locale.
inline void upper(char *s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

inline bool is_own_instance(const char *inst) {
  const char *own = ini_get_instance_name();
  return own != nullptr && strcasecmp(inst, own) == 0;
}

}  // namespace mpp_text
