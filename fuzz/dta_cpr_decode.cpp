// Stored compressed values from outside through every decoder: no write or
// read outside the source (a block of exactly its length) or the
// destination (a block of exactly its capacity), and the lengths given back
// stay within the capacity.
//
// Input: a form byte (low 3 bits: 0 the 6-bit text, 1 word-packed text,
// 2 a zlib binary, 3 BMJ bitmap information, 4 the decimal form, 5 DOUBLE
// and DATE), a capacity byte (times 16 for the bitmap forms), then the
// stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dta/dta_cpr.h"
#include "pub/cpr.h"

namespace {

struct World {
  World() {
    cpr_zlib_load();
    if (dta_cpr_words_create(nullptr, 1031) != 0) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World world;
  if (size < 2 || size > 2 + 65535) return 0;
  const unsigned form = data[0] & 7;
  unsigned cap = data[1];
  std::vector<udbyte> src(data + 2, data + size);
  const udint2 len = udint2(src.size());
  switch (form) {
    case 0:
    case 1: {
      std::vector<udbyte> dst(cap);
      sdint4 n = sdint4(cap);
      sdint4 rc = dta_decompress(src.data(), len, dst.data(), &n, form == 0 ? 1 : 0);
      if (rc == DTA_CPR_OK ? (n < 0 || n > sdint4(cap)) : n != -1) abort();
      break;
    }
    case 2: {
      cap *= 40;
      std::vector<udbyte> dst(cap);
      udint2 n = 0;
      if (dta_decompress_binary(src.data(), len, dst.data(), udint2(cap), &n, 1) == CPR_OK &&
          n > cap)
        abort();
      break;
    }
    case 3: {
      cap *= 16;
      std::vector<udbyte> dst(cap);
      udint2 n = 0;
      const udbyte *bm =
          dta_decompress_bmj_bitmap_info(src.data(), len, dst.data(), udint2(cap), &n);
      if (bm != nullptr && bm == dst.data() &&
          (cap < DTA_BMJ_BITMAP_LEN || n != DTA_BMJ_BITMAP_LEN))
        abort();
      if (bm != nullptr && bm == src.data() + 1 && n != len - 1) abort();
      break;
    }
    case 4: {
      if (len < 3) return 0;
      std::vector<udbyte> dst((cap + 3) / 2);
      udint2 n = 0;
      if (dta_decompress_dec(src[0], udint2(cap), src.data() + 1, udint2(len - 1), dst.data(),
                             &n) == 0 &&
          n != dst.size())
        abort();
      break;
    }
    default: {
      double x;
      if (len == 1 || len == 3) dta_decompress_float(src.data(), &x, len);
      if (len == 2) {
        udbyte d[3];
        dta_decompress_date(src.data(), d);
      }
      break;
    }
  }
  return 0;
}
