// The control-file reader from file bytes. The body's XOR byte is put right
// first (unless the first byte is odd), so that the parse behind the checksum
// is reached: no crash, no read outside the body, nothing leaked.
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<udbyte> b(data, data + size);
  if (size >= CTL_HDR_LEN && (b[0] & 1) == 0) {
    udint4 len = kx_le_get_u32(b.data());
    if (len <= size - CTL_HDR_LEN)
      b[CTL_OFF_CHKSUM] = ctl_calc_chksum(0, b.data() + CTL_HDR_LEN, len);
  }
  static const std::string path = "/tmp/fuzz_ctl_read." + std::to_string(getpid()) + ".ctl";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  ctl_info *c = nullptr;
  if (ctl_read_from_file(nullptr, path.c_str(), &c, 0) == 0) {
    std::vector<udbyte> out(ctl_info_len_calc(c) + 1024);
    ctl_info_serialize(c, out.data(), (udint4)out.size());
    ctl_info_destory_low(c);
  }
  return 0;
}
