// The DPC parameter message decoders from peer bytes: no crash, no read past
// the message, a refused message leaves the values in force untouched, and
// a check never changes them.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  static bool started = [] {
    ini_mutex_create();
    return true;
  }();
  (void)started;
  static ini_info before;
  before = global_ini_info;
  std::unique_ptr<udbyte[]> msg(new udbyte[size ? size : 1]);
  memcpy(msg.get(), data, size);
  if (ini_dpc_decode(nullptr, msg.get(), (udint4)size) < 0 &&
      memcmp(&before, &global_ini_info, sizeof before) != 0)
    abort();
  global_ini_info = before;
  // A check compares only.
  ini_dpc_decode_and_check(nullptr, msg.get(), (udint4)size);
  if (memcmp(&before, &global_ini_info, sizeof before) != 0) abort();
  return 0;
}
