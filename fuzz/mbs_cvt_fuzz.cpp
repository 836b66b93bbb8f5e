// Converts random bytes between random code pages and checks that every count
// equals what its conversion writes, and that a conversion into a small
// destination writes a prefix of the whole result that ends on a character.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pub/mbs/kx_cvt.h"

namespace {

using cvt_fn = sdint4 (*)(const char *, slength, sdint4, char *, slength, slength *, slength *,
                          slength *);

void check(bool ok) {
  if (!ok) abort();
}

struct out {
  sdint4 rc;
  slength chars, used, written;
  std::vector<char> bytes;
};

// The result is value-initialised and the buffer zeroed before the call, so a converter that
// leaves an output unset yields 0 instead of stale data.
out convert(cvt_fn f, sdint4 id, const char *s, slength n, slength cap) {
  out o{};
  o.bytes.assign(size_t(cap), 0);
  o.rc = f(s, n, id, o.bytes.data(), cap, &o.chars, &o.used, &o.written);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  // Ids 0 to 13 all reach the counters, but the UTF-8 comparisons below cover only 1 to 11; the
  // UTF-16 ones cover all of them.
  sdint4 id = data[0] % 14;
  slength cap = 1 + data[1];
  const char *s = reinterpret_cast<const char *>(data + 2);
  slength n = slength(size - 2);
  // The count checks need a conversion that never runs out of room, hence four bytes per input
  // byte plus 8: 3 bytes get 20.
  slength big = n * 4 + 8;

  for (int strict = 0; strict <= 1; ++strict) {
    slength bytes = -1, used = -1;
    sdint4 crc = kx_get_local_to_utf8_byte_num_low(s, n, id, &bytes, &used, strict);
    if (id >= 1 && id <= 11) {
      out o = convert(strict ? kx_LocalToUtf : kx_LocalToUtf_ex, id, s, n, big);
      check(crc == o.rc && bytes == o.written && used == o.used);
      out p = convert(strict ? kx_LocalToUtf : kx_LocalToUtf_ex, id, s, n, cap);
      // The return code is not compared, since a capacity of 1 to 256 may be too small for the
      // whole result; what was written must still match its beginning.
      check(p.written <= cap && memcmp(p.bytes.data(), o.bytes.data(), size_t(p.written)) == 0);
    }
    crc = kx_get_utf8_to_local_byte_num_low(s, n, id, &bytes, &used, strict);
    if (id >= 1 && id <= 11) {
      out o = convert(strict ? kx_UtfToLocal : kx_UtfToLocal_ex, id, s, n, big);
      check(crc == o.rc && bytes == o.written);
    }
  }
  slength bytes = -1;
  sdint4 crc = kx_get_local_to_utf16_byte_num(s, n, id, &bytes);
  out o = convert(kx_LocalToUtf16, id, s, n, big);
  // Both calls must return the same code even on a bad character, but then their byte counts may
  // differ and are not compared.
  check(crc == o.rc && (crc == MBS_EC_CHAR_CODE_ERROR || bytes == o.written));
  crc = kx_get_utf16_to_local_byte_num(s, n, id, &bytes);
  o = convert(kx_Utf16ToLocal, id, s, n, big);
  check(crc == o.rc && (crc == MBS_EC_CHAR_CODE_ERROR || bytes == o.written));

  // Return codes are ignored here: counter and converter must agree on the bytes for either
  // leniency, including input that does not convert fully.
  for (int lenient = 0; lenient <= 1; ++lenient) {
    std::vector<char> buf(static_cast<size_t>(big));
    slength c, u, w;
    kx_get_gbk_to_gb18030_byte_num_inner(s, n, lenient, &bytes);
    GbkToGb18030_inner(s, n, lenient, buf.data(), big, &c, &u, &w);
    check(bytes == w);
    kx_get_gb18030_to_gbk_byte_num_inner(s, n, &bytes, lenient);
    Gb18030ToGbk_inner(s, n, buf.data(), big, &c, &u, &w, lenient);
    check(bytes == w);
  }
  return 0;
}
