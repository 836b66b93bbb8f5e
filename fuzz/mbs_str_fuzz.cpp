// Random text through the multibyte string operations and the searches:
// Boyer-Moore must find the first match that starts a character, Shift-Or the
// first byte match, reversal twice gives the text back, padding stays within
// its capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "knl/kxstr.h"
#include "knl/rt_memobj.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_search.h"

namespace {
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Byte 3 is both the text's first byte and the source of the pattern length and padding
  // capacity, so four bytes are the least that works.
  if (size < 4) return 0;
  kx_mb_calc_var cv = {data[0] % 3, data[1] & 1};
  kx_mb_ini ini = {(data[1] >> 1) & 1, (data[1] >> 2) & 1 ? 2 : 0, 0};
  // The later calls take no mode argument, so both settings must be in place before any text is
  // handled.
  kx_mb_set_ini(&ini);
  kx_init_mb_char_fun(&cv);
  size_t split = 2 + data[2] % (size - 2);
  std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
  // The pattern is cut from the text itself, so it occurs at least once unless empty. With size 10
  // the text has 7 bytes: data[2] = 9 gives split 3, while data[2] = 5 gives split 7, the text's
  // end, and an empty pattern.
  std::string pat = text.substr(split % (text.size() + 1));
  pat = pat.substr(0, 1 + data[3] % 40);
  sdint4 n = sdint4(text.size()), m = sdint4(pat.size());

  std::vector<udbyte> starts(text.size() + 1);
  kx_mbstrlen_cflag_arr(text.data(), udint4(n), starts.data());
  // A match inside a character cut by the end of the text counts as one on a
  // boundary.
  sdint4 tail = 0;
  kx_mbstrlen_end(text.data(), n, &tail);
  // With n = 5 and a cut tail of 2, offsets 3 and 4 are marked as starts.
  for (sdint4 k = n - tail; k < n; ++k) starts[size_t(k)] = 1;
  sdint4 first_byte = 0, first_char = 0;
  // A plain scan gives the reference answers, counted from 1 so that 0 can mean no match; an empty
  // pattern leaves both at 0.
  for (sdint4 k = 0; m > 0 && k + m <= n; ++k) {
    if (memcmp(text.data() + k, pat.data(), size_t(m)) != 0) continue;
    if (!first_byte) first_byte = k + 1;
    if (!first_char && starts[size_t(k)]) first_char = k + 1;
  }
  sdint4 pos = 0;
  sdint4 hit = kx_strbmncmp(nullptr, text.data(), n, pat.data(), m, &pos, 1, 1);
  check(hit ? pos == first_char : first_char == 0);
  // Shift-Or keeps one state bit per pattern byte, so only patterns of 1 to 31 bytes are tried,
  // though a pattern can reach 40.
  if (m > 0 && m < 32) {
    hit = kx_mbshiftor_ncmp(nullptr, text.data(), n, pat.data(), m, &pos, 1, 1);
    check(hit ? pos == first_byte : first_byte == 0);
  }
  kx_get_occur_num(nullptr, text.data(), n, pat.data(), m);
  sdint4 found[4];
  kx_strbmncmp_arrex(nullptr, text.data(), n, pat.data(), m, found, 4, 0);

  std::string r = text;
  // A null return means the text was not reversed, and the check is skipped; once one reversal
  // succeeds, the second must too.
  if (kx_mbsrev_ex(r.data(), udint4(n))) {
    check(kx_mbsrev_ex(r.data(), udint4(n)) != nullptr && r == text);
  }
  sdint4 cut = 0;
  sdint4 chars = kx_mbstrlen_end(text.data(), n, &cut);
  udint4 vc = 0, vb = 0;
  kx_mbget_valid_chars(text.data(), udint4(n), &vc, &vb);
  // Valid bytes and the cut tail must account for the whole text: 7 bytes with 2 cut leave 5
  // valid.
  check(vc == udint4(chars) && vb + udint4(cut) == udint4(n));

  std::string up = text;
  kx_mbsupper_ex(nullptr, up.data(), udint4(n), nullptr);
  kx_mbsncmp_ncs(nullptr, up.data(), text.data(), udint4(n));

  // The pool is created once and kept across runs, so each run has to free its string.
  static rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "fuzz", 64 * 1024, KX_FLINE);
  kxstr *buf = kxstr_create(nullptr, mo, 16);
  ulength cap = data[3];
  if (buf && kx_get_lpad_str(nullptr, buf, text.data(), udint4(n), data[2], 0, data[1] & 8,
                             pat.data(), udint4(m), 0, cap, 0) == 0)
    check(kxstr_get_len(buf) <= cap);
  kxstr_free(nullptr, mo, buf);

  udint4 p2, b2, c2;
  kx_mbstr_get_valid_chars_with_blank(text.data(), udint4(n), data[2] % 4, &p2, &b2, &c2, 2);
  return 0;
}
