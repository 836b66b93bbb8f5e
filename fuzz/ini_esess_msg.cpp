// The session parameter message decoder from peer bytes: no crash, no read
// past the buffer, and a refused message leaves the session and the position
// untouched.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_esess.h"
#include "cfg_dll/ini_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static bool started = [] {
    ini_mutex_create();
    return true;
  }();
  (void)started;
  // The first byte chooses whether compact messages are accepted.
  const sdint4 accept_compact = data[0] & 1;
  ++data, --size;
  static ini_info sess, before;
  sess = default_ini_info;
  before = sess;
  std::unique_ptr<udbyte[]> msg(new udbyte[size ? size : 1]);
  memcpy(msg.get(), data, size);
  udint4 pos = 0;
  const sdint4 rc =
      ini_esess_alloc_msg_decode(nullptr, msg.get(), (udint4)size, &pos, &sess, accept_compact);
  if (rc == INI_EC_BAD_MSG && (pos != 0 || memcmp(&before, &sess, sizeof sess) != 0)) abort();
  if (rc != INI_EC_BAD_MSG && pos > size) abort();
  return 0;
}
