// Random text through the hex and rowid readers, each output a heap block of
// exactly the size its reader documents; a rowid that reads must write back
// to a text that reads to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  sdint4 prefix = data[0] & 1;
  std::string s(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *t = s.c_str();
  udint4 n = udint4(s.size());

  // Two hex digits make one byte, and the extra byte leaves room for an odd digit: 5 characters
  // get 3 bytes. An empty text skips this reader.
  std::vector<udbyte> half(n / 2 + 1);
  udint4 count = 0;
  if (n && nbin_from_char_low_with_len(t, n, half.data(), &count) >= 0) check(count <= n / 2 + 1);
  // This reader is given no length and stops at the terminator, so its buffer is sized by strlen,
  // which is shorter than n when the input holds a NUL.
  std::vector<udbyte> low(strlen(t) / 2 + 1);
  nbin_from_char_low(t, low.data(), &count);
  std::vector<udbyte> out(4 + NBIN_MAX_LEN);
  nbin_from_char_ex(t, sdint4(n), out.data(), prefix);
  nbin_from_char(t, out.data());
  // Bit 0 already chose the prefix mode, so the other seven bits give a capacity of 0 to 127.
  sdint4 cap = data[0] >> 1;
  std::vector<udbyte> bytes(size_t(cap) + 1);
  sdint4 got = -1;
  if (nbin_from_char_ex2(t, sdint4(n), prefix, bytes.data(), cap, &got) >= 0) check(got <= cap);
  udint8 v;
  nbin_to_lint64(reinterpret_cast<const udbyte *>(t), n, &v);
  nbin_to_int_by_ntype_len(reinterpret_cast<const udbyte *>(t), n, data[0] & 15, &v);

  sdint4 len = sdint4(n);
  kxrd_base64_is_valid(t, len, prefix);
  std::vector<udbyte> bin(KXRD_BIN_LEN);
  if (kxrd_base64_to_kxrd_bin(t, len, bin.data(), KXRD_BIN_LEN) >= 0) {
    std::vector<char> text(KXRD_TEXT_LEN);
    std::vector<udbyte> again(KXRD_BIN_LEN);
    check(kxrd_base64_from_kxrd_bin(bin.data(), KXRD_BIN_LEN, text.data(), KXRD_TEXT_LEN) >= 0);
    check(kxrd_base64_to_kxrd_bin(text.data(), KXRD_TEXT_LEN, again.data(), KXRD_BIN_LEN) >= 0);
    // Bytes are compared rather than text, so an input spelled differently from what the encoder
    // writes still passes.
    check(again == bin);
  }
  kxrd rec;
  if (kxrd_base64_to_kxrd(t, len, &rec) >= 0) {
    std::vector<char> text(KXRD_TEXT_LEN + 1);
    // The parts of a decoded rowid must always encode; here only success is required, not the same
    // text.
    check(kxrd_base64_encode(text.data(), KXRD_TEXT_LEN + 1, rec.epno, rec.hpno, rec.row) >= 0);
  }
  return 0;
}
