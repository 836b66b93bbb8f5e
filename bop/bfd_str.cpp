// String folds and the single-string hashes they share with the LOB folds
// and the single-value folds.
#include <cstdlib>

#include "bop/bfd.h"
#include "bop/bfd_loop.h"
#include "os/os_mem.h"

using bfd::upper;

namespace {

// One round of the classic hash, in wrapping 32-bit arithmetic. The position j enters the
// multiplier, so the same bytes in another order generally hash differently. Starting from h = 1
// with b = 97 and j = 0, it yields 1 ^ (256 + 97 * 5) = 740.
inline udint4 step(udint4 h, udint4 b, udint4 j) {
  return h ^ ((h << 8) + b * ((h & 63) + 4 + 3 * j));
}

// Length once trailing blanks are dropped; eight bytes a step from the end.
inline udint4 trim(const udbyte *s, udint4 n) {
  // All eight bytes are equal, so the comparison does not depend on byte order. For "abc" and 17
  // blanks, n goes 20, 12, 4 in this loop and the byte loop then takes it to 3.
  static constexpr udint8 kBlanks = 0x2020202020202020ull;
  while (n >= 8) {
    udint8 w;
    std::memcpy(&w, s + n - 8, 8);
    if (w != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && s[n - 1] == 0x20) n--;
  return n;
}

// SQL Server binaries: 0x00 and 0x20 in any mix are dropped.
inline udint4 trim_sqlserver(const udbyte *s, udint4 n) {
  while (n > 0 && (s[n - 1] & 0xDF) == 0) n--;
  return n;
}

// FNV-1a rounds that start from 0 rather than the usual offset basis. FnvLanes repeats the same
// rounds, so a change here must be made there too.
inline udint4 fnv(const udbyte *s, udint4 n) {
  udint4 h = 0;
  for (udint4 i = 0; i < n; i++) h = (h ^ s[i]) * BFD_FNV_PRIME;
  return h;
}

inline udint4 fnv_upper(const udbyte *s, udint4 n) {
  udint4 h = 0;
  for (udint4 i = 0; i < n; i++) h = (h ^ upper(s[i])) * BFD_FNV_PRIME;
  return h;
}

// Hashes a long string from pairs of bytes taken outwards from the middle. n must be at least 64,
// or stride is 0 and the division fails. For n = 200 the stride is 3, mid is 100 and there are 33
// pairs, reaching from index 3 to index 196.
template <bool kUpper>
inline udint4 sample(const udbyte *s, udint4 n) {
  udint4 stride = n / 64;
  udint4 pairs = 32 + ((n % 64) / stride) / 2;
  udint4 mid = n / 2;
  udint4 h = 1, j = 0;
  for (udint4 k = 0; k < pairs; k++) {
    udbyte l = s[mid - 1 - k * stride], r = s[mid + k * stride];
    // The case-sensitive variant sign-extends each byte, so 0xE9 enters as 0xFFFFFFE9, while the
    // upper-cased variant uses the plain value 0 to 255.
    udint4 bl = kUpper ? upper(l) : (udint4)(sdint4)(sdbyte)l;
    udint4 br = kUpper ? upper(r) : (udint4)(sdint4)(sdbyte)r;
    h = step(h, bl, j++);
    h = step(h, br, j++);
  }
  return h;
}

// Rules A and B over a trimmed length m.
inline udint4 rule_a(const colstr &c) {
  // Empty or null data gives 0, which is also the hash of a NULL row in the folds using this rule.
  // Blanks trimmed to nothing give 1 instead, from bfd_varlen_low_cs.
  if (c.len == 0 || c.data == nullptr) return 0;
  if (c.len == 1) return c.data[0];
  return bfd_varlen_low_cs(c.data, trim(c.data, c.len));
}

// Same as rule_a except for the trim, whose mask 0xDF clears the one bit that separates 0x20 from
// 0x00, so a single test catches both.
inline udint4 rule_a_sqlserver(const colstr &c) {
  if (c.len == 0 || c.data == nullptr) return 0;
  if (c.len == 1) return c.data[0];
  return bfd_varlen_low_cs(c.data, trim_sqlserver(c.data, c.len));
}

// Needs no case for length 1, because bfd_varlen_low_ncs handles that length itself.
inline udint4 rule_b(const colstr &c) {
  if (c.len == 0 || c.data == nullptr) return 0;
  return bfd_varlen_low_ncs(c.data, trim(c.data, c.len));
}

inline udint4 rule_c(const colstr &c) { return bfd_varlen_low_cs_for_kxhash2(c.data, c.len); }
inline udint4 rule_d(const colstr &c) { return bfd_varlen_low_ncs_for_kxhash2(c.data, c.len); }

// The FNV-1a fold of rule C over many rows: the loop of one row is a chain
// of dependent multiplies, so rows that need it are hashed four at a time,
// interleaved over their common length, then each finishes alone.
struct FnvLanes {
  // The lanes borrow their input bytes and output slots. Both must stay valid until the flush,
  // which may come several rows after add.
  const udbyte *p[4];
  udint4 m[4];
  udint4 *dst[4];
  int n = 0;

  void add(const udbyte *s, udint4 len, udint4 *out) {
    p[n] = s, m[n] = len, dst[n] = out;
    if (++n == 4) flush4();
  }
  // Gives the same hashes as four calls of fnv. With lengths 5, 9, 7 and 12 the shared loop covers
  // 5 bytes, then the lanes finish their remaining 0, 4, 2 and 7 bytes one after another.
  void flush4() {
    udint4 mn = m[0];
    for (int k = 1; k < 4; k++) mn = m[k] < mn ? m[k] : mn;
    udint4 h0 = 0, h1 = 0, h2 = 0, h3 = 0;
    for (udint4 j = 0; j < mn; j++) {
      h0 = (h0 ^ p[0][j]) * BFD_FNV_PRIME;
      h1 = (h1 ^ p[1][j]) * BFD_FNV_PRIME;
      h2 = (h2 ^ p[2][j]) * BFD_FNV_PRIME;
      h3 = (h3 ^ p[3][j]) * BFD_FNV_PRIME;
    }
    udint4 h[4] = {h0, h1, h2, h3};
    for (int k = 0; k < 4; k++) {
      for (udint4 j = mn; j < m[k]; j++) h[k] = (h[k] ^ p[k][j]) * BFD_FNV_PRIME;
      *dst[k] = h[k];
    }
    n = 0;
  }
  // Hashes the up to three rows left waiting. Without this call their output slots would never be
  // written.
  void finish() {
    for (int k = 0; k < n; k++) *dst[k] = fnv(p[k], m[k]);
    n = 0;
  }
};

// Rule C without the FNV loop: true with the hash when a short case or an
// empty value decides it, else false with the trimmed length.
inline bool rule_c_short(const colstr &c, udint4 *h, udint4 *m) {
  // These cases must follow the same order and give the same results as
  // bfd_varlen_low_cs_for_kxhash2, since the batch size and selector decide which of the two paths
  // hashes a value.
  if (c.len == 0 || c.data == nullptr) return *h = 0, true;
  if (c.len == 1) return *h = c.data[0], true;
  *m = trim(c.data, c.len);
  if (*m == 0) return *h = 0, true;
  if (*m == 2) return *h = (udint4)c.data[0] | (udint4)c.data[1] << 8, true;
  return false;
}

// NULL rows and short cases are written at once, the others when their lane group is flushed, so
// out is not filled in order and is complete only after finish.
sdint4 fold_cs_fnv1a_rows(const bdta3_col *col, bool ann, udint4 n, udint4 *out) {
  const colstr *c = bfd::cells<colstr>(col);
  const udint2 *sel = col->row_sel;
  const udbyte *st = col->coldata->states;
  FnvLanes lanes;
  for (udint4 i = 0; i < n; i++) {
    udint4 r = sel != nullptr ? sel[i] : i;
    udint4 m = 0;
    if (!ann && st[r] != 1)
      out[i] = 0;
    else if (!rule_c_short(c[r], &out[i], &m))
      lanes.add(c[r].data, m, &out[i]);
  }
  lanes.finish();
  return 0;
}

// The classic fold of rule A over many rows, four rows interleaved like the
// FNV-1a lanes above; a long string's sampled bytes are gathered first, in
// sampling order, so that every lane runs the same loop.
struct ClassicLanes {
  const udbyte *p[4];
  udint4 m[4];
  udint4 *dst[4];
  // One gather buffer per lane, since sampled bytes must last until the flush. Sampling takes at
  // most 63 pairs, reached for example at len = 127 with stride 1, so 126 of the 128 bytes are
  // used.
  udbyte g[4][128];
  int n = 0;

  void add(const udbyte *s, udint4 len, udint4 *out) {
    if (len > 64) {
      // The same stride, pair count and middle as in sample, stored left byte then right byte. The
      // lane loop's j therefore matches the j that sample would use, and both give the same hash.
      udint4 stride = len / 64, pairs = 32 + ((len % 64) / stride) / 2, mid = len / 2;
      for (udint4 k = 0; k < pairs; k++) {
        g[n][2 * k] = s[mid - 1 - k * stride];
        g[n][2 * k + 1] = s[mid + k * stride];
      }
      s = g[n], len = 2 * pairs;
    }
    p[n] = s, m[n] = len, dst[n] = out;
    if (++n == 4) flush4();
  }
  // Sign-extends as bfd_varlen_low_cs does; bytes from 0x80 up would hash differently without it.
  static udint4 b(const udbyte *s, udint4 j) { return (udint4)(sdint4)(sdbyte)s[j]; }
  void flush4() {
    udint4 mn = m[0];
    for (int k = 1; k < 4; k++) mn = m[k] < mn ? m[k] : mn;
    udint4 h0 = 1, h1 = 1, h2 = 1, h3 = 1;
    for (udint4 j = 0; j < mn; j++) {
      h0 = step(h0, b(p[0], j), j);
      h1 = step(h1, b(p[1], j), j);
      h2 = step(h2, b(p[2], j), j);
      h3 = step(h3, b(p[3], j), j);
    }
    udint4 h[4] = {h0, h1, h2, h3};
    for (int k = 0; k < 4; k++) {
      for (udint4 j = mn; j < m[k]; j++) h[k] = step(h[k], b(p[k], j), j);
      *dst[k] = h[k];
    }
    n = 0;
  }
  // Runs the one to three waiting rows singly, from the same start value 1 as the interleaved
  // loop.
  void finish() {
    for (int k = 0; k < n; k++) {
      udint4 h = 1;
      for (udint4 j = 0; j < m[k]; j++) h = step(h, b(p[k], j), j);
      *dst[k] = h;
    }
    n = 0;
  }
};

sdint4 fold_cs_classic_rows(const bdta3_col *col, bool ann, udint4 n, udint4 *out) {
  const colstr *c = bfd::cells<colstr>(col);
  const udint2 *sel = col->row_sel;
  const udbyte *st = col->coldata->states;
  ClassicLanes lanes;
  for (udint4 i = 0; i < n; i++) {
    udint4 r = sel != nullptr ? sel[i] : i;
    const colstr &v = c[r];
    if (!ann && st[r] != 1) {
      out[i] = 0;
      continue;
    }
    // This and the length 1 case repeat rule_a, which hashes the same values when bfd_varlen_cs
    // goes through fold_cs. The two must stay in step.
    if (v.len == 0 || v.data == nullptr) {
      out[i] = 0;
      continue;
    }
    if (v.len == 1) {
      out[i] = v.data[0];
      continue;
    }
    udint4 m = trim(v.data, v.len);
    // Lengths 0 and 2 do not use the step loop, so they cannot enter a lane. "ab" followed by
    // blanks trims to 2 and gives 0x6261, or 25185.
    if (m == 0 || m == 2)
      out[i] = bfd_varlen_low_cs(v.data, m);
    else
      lanes.add(v.data, m, &out[i]);
  }
  lanes.finish();
  return 0;
}

// Case-sensitive folds: a selector repeating one row hashes it once.
template <udint4 (*Rule)(const colstr &)>
sdint4 fold_cs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  if (n == 0) return 0;
  bool ann = bfd::all_not_null(session, col, false);
  const colstr *c = bfd::cells<colstr>(col);
  if (bfd::constant_selection(col, n)) {
    // Reading row_sel is fine here: constant_selection is true only for a selector that exists and
    // has at least two entries.
    udint4 r = col->row_sel[0];
    udint4 h = (ann || col->coldata->states[r] == 1) ? Rule(c[r]) : 0;
    for (udint4 i = 0; i < n; i++) out[i] = h;
    return 0;
  }
  bfd::run(col, ann, n, out, 0, [c](udint4 r) { return Rule(c[r]); });
  return 0;
}

// Has no shortcut for a repeated row; every selected row that holds a value is hashed again.
template <udint4 (*Rule)(const colstr &)>
sdint4 fold_ncs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  if (n == 0) return 0;
  bool ann = bfd::all_not_null(session, col, false);
  const colstr *c = bfd::cells<colstr>(col);
  bfd::run(col, ann, n, out, 0, [c](udint4 r) { return Rule(c[r]); });
  return 0;
}

// With-blank folds: T > 0 hashes the blank-padded image untrimmed.
enum Blank { kE, kF, kG, kH };

// kE and kF use the classic hash, kG and kH FNV-1a; kF and kH fold case. The image keeps its
// blanks, so "a" with one blank has length 2 and under kG gives 0x2061, or 8289.
template <Blank kRule>
inline udint4 image_hash(const udbyte *img, udint4 n) {
  switch (kRule) {
    case kE:
      return bfd_varlen_low_cs(img, n);
    case kF:
      return bfd_varlen_low_ncs(img, n);
    case kG:
      return n == 2 ? (udint4)img[0] | (udint4)img[1] << 8 : fnv(img, n);
    case kH:
      return n == 2 ? (udint4)upper(img[0]) | (udint4)upper(img[1]) << 8 : fnv_upper(img, n);
  }
  return 0;
}

// Without blanks to add, the value falls back to the ordinary trimming rule of the same hash and
// case.
template <Blank kRule>
inline udint4 no_blank(const colstr &c) {
  switch (kRule) {
    case kE:
      return rule_a(c);
    case kF:
      return rule_b(c);
    case kG:
      return rule_c(c);
    case kH:
      return rule_d(c);
  }
  return 0;
}

// 0 and the hash, or -503 when the image's heap block cannot be had.
template <Blank kRule>
inline sdint4 with_blank(const colstr &c, udbyte *buf, udint4 *h) {
  if (c.n_blanks == 0) {
    *h = no_blank<kRule>(c);
    return 0;
  }
  // An empty value gives 0 however many blanks it asks for, so no image of pure blanks is ever
  // built.
  if (c.len == 0 || c.data == nullptr) {
    *h = 0;
    return 0;
  }
  // Added in 64 bits so that the sum cannot wrap. A total beyond 32 bits is reported as out of
  // memory, because the hashes take a 32-bit length.
  udint8 total = (udint8)c.len + c.n_blanks;
  udbyte *img = buf;
  if (total > BFD_BLANK_BUF) {
    img = total > 0xFFFFFFFFull ? nullptr : static_cast<udbyte *>(os_malloc((size_t)total));
    if (img == nullptr) {
      *h = 0;
      return BFD_EC_OUT_OF_MEMORY;
    }
  }
  std::memcpy(img, c.data, c.len);
  std::memset(img + c.len, 0x20, c.n_blanks);
  *h = image_hash<kRule>(img, (udint4)total);
  // Only a heap image is freed; buf belongs to fold_blank, which reuses it for the next row.
  if (img != buf) os_free(img);
  return 0;
}

template <Blank kRule>
sdint4 fold_blank(void *session, const bdta3_col *col, udint4 n, udint4 *out, const char *name) {
  if (n == 0) return 0;
  bool ann = bfd::all_not_null(session, col, false);
  const colstr *c = bfd::cells<colstr>(col);
  const udint2 *sel = col->row_sel;
  const udbyte *st = col->coldata->states;
  udbyte buf[BFD_BLANK_BUF];
  bool cs = kRule == kE || kRule == kG;
  bool once = cs && bfd::constant_selection(col, n);
  udint4 todo = once ? 1 : n;
  for (udint4 i = 0; i < todo; i++) {
    udint4 r = sel != nullptr ? sel[i] : i;
    if (!ann && st[r] != 1) {
      // NULL rows get BFD_FNV_NULL here, unlike the 0 of the other string folds.
      out[i] = BFD_FNV_NULL;
      continue;
    }
    sdint4 rc = with_blank<kRule>(c[r], buf, &out[i]);
    // The failing row holds 0 and later rows are not written, including the copies a repeated row
    // would have received.
    if (rc < 0) {
      kxerr_stk_push(static_cast<rt_env *>(session), rc, name, 5);
      return rc;
    }
  }
  if (once)
    for (udint4 i = 1; i < n; i++) out[i] = out[0];
  return 0;
}

}  // namespace

extern "C" {

udint4 bfd_varlen_low_cs_max(const udbyte *s, udint4 n) { return sample<false>(s, n); }
udint4 bfd_varlen_low_ncs_max(const udbyte *s, udint4 n) { return sample<true>(s, n); }

// Hashes exactly n bytes without trimming, so callers trim first when blanks must not count. s is
// not checked for null, and lengths above 64 are sampled rather than read in full.
udint4 bfd_varlen_low_cs(const udbyte *s, udint4 n) {
  if (n == 0) return 1;
  if (n == 2) return (udint4)s[0] | (udint4)s[1] << 8;
  if (n > 64) return bfd_varlen_low_cs_max(s, n);
  udint4 h = 1;
  for (udint4 j = 0; j < n; j++) h = step(h, (udint4)(sdint4)(sdbyte)s[j], j);
  return h;
}

udint4 bfd_varlen_low_ncs(const udbyte *s, udint4 n) {
  if (n == 0) return 1;
  // Length 1 gives the upper-cased byte itself, a case that bfd_varlen_low_cs leaves to its
  // callers.
  if (n == 1) return upper(s[0]);
  if (n == 2) return (udint4)upper(s[0]) | (udint4)upper(s[1]) << 8;
  if (n > 64) return bfd_varlen_low_ncs_max(s, n);
  udint4 h = 1;
  for (udint4 j = 0; j < n; j++) h = step(h, upper(s[j]), j);
  return h;
}

udint4 bfd_varlen_low_cs_for_kxhash2(const udbyte *s, udint4 n) {
  if (s == nullptr || n == 0) return 0;
  // Tested before trimming, so a lone blank gives 32, while two blanks trim to nothing and give 0.
  if (n == 1) return s[0];
  udint4 m = trim(s, n);
  if (m == 0) return 0;
  if (m == 2) return (udint4)s[0] | (udint4)s[1] << 8;
  return fnv(s, m);
}

udint4 bfd_varlen_low_ncs_for_kxhash2(const udbyte *s, udint4 n) {
  if (s == nullptr || n == 0) return 0;
  // Trims before looking at lengths 1 and 2, so "a" and "a" followed by blanks both give 0x41.
  udint4 m = trim(s, n);
  if (m == 0) return 0;
  if (m == 1) return upper(s[0]);
  if (m == 2) return (udint4)upper(s[0]) | (udint4)upper(s[1]) << 8;
  return fnv_upper(s, m);
}

sdint4 bfd_varlen_cs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  // Fewer than two rows gain nothing from lanes and a repeated row needs one hash. An empty batch
  // also goes this way, and fold_cs returns before it touches col.
  if (n < 2 || bfd::constant_selection(col, n)) return fold_cs<rule_a>(session, col, n, out);
  return fold_cs_classic_rows(col, bfd::all_not_null(session, col, false), n, out);
}
sdint4 bfd_get_binary_fold_in_sqlserver_mode(void *session, const bdta3_col *col, udint4 n,
                                             udint4 *out) {
  return fold_cs<rule_a_sqlserver>(session, col, n, out);
}
sdint4 bfd_varlen_ncs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_ncs<rule_b>(session, col, n, out);
}
sdint4 bfd_varlen_cs_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  // The same split as in bfd_varlen_cs, with rule_c for the single hash and the FNV lanes for the
  // rest.
  if (n < 2 || bfd::constant_selection(col, n)) return fold_cs<rule_c>(session, col, n, out);
  return fold_cs_fnv1a_rows(col, bfd::all_not_null(session, col, false), n, out);
}
sdint4 bfd_varlen_ncs_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_ncs<rule_d>(session, col, n, out);
}
// This and the three folds below can fail with -503 when a padded image needs the heap, so their
// result has to be checked.
sdint4 bfd_varlen_with_blank_cs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_blank<kE>(session, col, n, out, "bfd_varlen_with_blank_cs");
}
sdint4 bfd_varlen_with_blank_ncs(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_blank<kF>(session, col, n, out, "bfd_varlen_with_blank_ncs");
}
sdint4 bfd_varlen_cs_with_blank_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_blank<kG>(session, col, n, out, "bfd_varlen_cs_with_blank_fnv1a");
}
sdint4 bfd_varlen_ncs_with_blank_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fold_blank<kH>(session, col, n, out, "bfd_varlen_ncs_with_blank_fnv1a");
}

}  // extern "C"
