// Packet readers: a new batch from one packet, the rows of a following
// packet appended to a batch, the value readers per encoding and the
// readers of the auto form's compact encodings.
//
// Packets come from the network or from another node, so nothing in them
// is trusted: every read is checked against the body's end first (need(),
// or once for a whole fixed-size section), a header that disagrees with
// itself or with its body is refused, and no value is written outside the
// rows the caller's capacity gives.
#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/kx_le.h"
#include "bdta/bdta3_pack.h"
#include "bdta/bdta3_pkt_impl.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_var.h"
#include "pub/cpr.h"

#define BDTA3_FILE "dta/bdta3"
#define BDTA3_FL BDTA3_FILE, __LINE__

using namespace bdta3_pkt;

namespace {

// A zlib stream inflates to at most 1032 times its size: a body that claims
// more is refused before its buffer is taken.
constexpr udint8 kMaxInflateRatio = 1032;

// pos never passes len, so len - pos cannot wrap.
inline bool need(udint4 len, udint4 pos, udint8 n) { return n <= (udint8)(len - pos); }

inline udbyte *vals(const bdta3_coldata *cd) { return static_cast<udbyte *>(cd->values); }

struct Head {
  udint4 rows;
  udint2 cols;
  udint4 total;
  udint4 plain;
  udbyte flags;
};

Head read_head(const udbyte *p) {
  Head h;
  h.rows = kx_le_get_u32(p + BDTA3_PKT_OFF_ROWS);
  h.cols = kx_le_get_u16(p + BDTA3_PKT_OFF_COLS);
  h.total = kx_le_get_u32(p + BDTA3_PKT_OFF_TOTAL);
  h.plain = kx_le_get_u32(p + BDTA3_PKT_OFF_PLAIN);
  h.flags = p[BDTA3_PKT_OFF_FLAGS];
  return h;
}

// The header agrees with itself: known flags, a total that covers the
// header, an uncompressed body whose plain_len is total_len.
bool head_ok(const Head &h, bool autoform) {
  if (h.flags & ~(BDTA3_PKT_F_ZIP | BDTA3_PKT_F_AUTO)) return false;
  if (((h.flags & BDTA3_PKT_F_AUTO) != 0) != autoform) return false;
  if (h.total < BDTA3_PKT_HEAD_LEN) return false;
  if (!(h.flags & BDTA3_PKT_F_ZIP)) return h.plain == h.total;
  return (udint8)h.plain <= kMaxInflateRatio * (h.total - BDTA3_PKT_HEAD_LEN);
}

// The body of a packet: in place, or inflated into a buffer that is the
// cache's (kept) or a temporary one (*tmp, given back by the caller).
struct Body {
  const udbyte *p = nullptr;
  udint4 len = 0;
  udbyte *tmp = nullptr;
};

// 0, -503 (not pushed; with a cache its buf_size becomes 0), an inflation
// code or BDTA3_EC_BAD_PACKET (both pushed under name).
sdint4 get_body(rt_env *env, rt_memobj *mo, const udbyte *pkt, const Head &h,
                bdta3_pack_cache *cache, const char *name, Body *b) {
  if (!(h.flags & BDTA3_PKT_F_ZIP)) {
    b->p = pkt + BDTA3_PKT_HEAD_LEN;
    b->len = h.total - BDTA3_PKT_HEAD_LEN;
    return 0;
  }
  udbyte *out;
  if (cache) {
    if (cache->buf_size < h.plain || cache->buf == nullptr) {
      bdta3_free(env, mo, cache->buf);
      cache->buf = static_cast<udbyte *>(rt_memobj_alloc(env, mo, h.plain ? h.plain : 1, BDTA3_FL));
      cache->buf_size = cache->buf ? h.plain : 0;
      if (cache->buf == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
    }
    out = cache->buf;
  } else {
    out = b->tmp = static_cast<udbyte *>(rt_memobj_alloc(env, mo, h.plain ? h.plain : 1, BDTA3_FL));
    if (out == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  }
  udint4 n = h.plain;
  sdint4 rc = cpr_uncompress(out, &n, pkt + BDTA3_PKT_HEAD_LEN, h.total - BDTA3_PKT_HEAD_LEN);
  if (rc == 0 && n != h.plain) rc = BDTA3_EC_BAD_PACKET;  // plain_len lied
  if (rc != 0) {
    kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
    return rc;
  }
  b->p = out;
  b->len = n;
  return 0;
}

// The type codes: u16 each (or one byte each in the auto form), into a fixed
// array for up to 100 columns, else an array of the memory object.
struct Types {
  udint2 fixed[BDTA3_PKT_TYPES_ON_STACK];
  udint2 *v = fixed;
  udint2 *heap = nullptr;
};

sdint4 read_types(rt_env *env, rt_memobj *mo, const Body &b, udint4 *pos, udint2 cols,
                  bool one_byte, Types *t) {
  udint4 w = one_byte ? 1 : 2;
  if (!need(b.len, *pos, (udint8)w * cols)) return BDTA3_EC_BAD_PACKET;
  if (cols > BDTA3_PKT_TYPES_ON_STACK) {
    t->heap = static_cast<udint2 *>(rt_memobj_alloc(env, mo, sizeof(udint2) * cols, BDTA3_FL));
    if (t->heap == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
    t->v = t->heap;
  }
  const udbyte *p = b.p + *pos;
  for (udint2 j = 0; j < cols; j++) t->v[j] = one_byte ? p[j] : kx_le_get_u16(p + 2 * j);
  *pos += w * cols;
  return 0;
}

void release(rt_env *env, rt_memobj *mo, Body *b, Types *t) {
  bdta3_free(env, mo, b->tmp);
  bdta3_free(env, mo, t->heap);
  b->tmp = nullptr;
  t->heap = nullptr;
}

// ---- value readers ----
//
// Each reads one value for each row of start .. start + n - 1 whose state
// is nonzero and stores it in the row's element. A row whose value is not
// all there gives BDTA3_EC_BAD_PACKET.
//
// The fixed-size readers check the column's whole section against the body
// once and then run without a test per row; a section that does not fit is
// read by the checked loop, which fails at the same row, with the same code
// and position as it always did. all_set: the caller knows that every row of
// the range has a nonzero state (the all-not-null word), so no state byte is
// read.

struct Col {
  bdta3_col *slot;
  bdta3_coldata *cd;
  udint4 start;
  udint4 n;
  const udbyte *body;
  udint4 len;
  udint4 *pos;
  bool all_set;
};

// Rows of a value reader that failed at row r keep no state: their cells were
// never filled, and a later release must not take them for strings.
void drop_rows_from(Col &c, udint4 r) { memset(c.cd->states + r, 0, c.start + c.n - r); }

// Rows of the range that carry a value.
udint4 count_values(const Col &c) {
  if (c.all_set) return c.n;
  const udbyte *st = c.cd->states + c.start;
  udint4 k = 0;
  for (udint4 i = 0; i < c.n; i++) k += st[i] != 0;
  return k;
}

// Row by row, each value checked against the body before it is decoded.
template <typename D>
sdint4 read_fixed_checked(Col &c, udint4 packed, udint4 elem, D decode) {
  const udbyte *st = c.cd->states;
  udbyte *v = vals(c.cd);
  udint4 pos = *c.pos;
  for (udint4 r = c.start; r < c.start + c.n; r++) {
    if (st[r] == 0) continue;
    if (!need(c.len, pos, packed)) {
      *c.pos = pos;
      return BDTA3_EC_BAD_PACKET;
    }
    sdint4 rc = decode(c.body + pos, v + (size_t)r * elem, st[r]);
    if (rc < 0) {
      *c.pos = pos;
      return rc;
    }
    pos += packed;
  }
  *c.pos = pos;
  return 0;
}

template <bool AllSet, typename D>
sdint4 read_fixed_run(Col &c, udint4 packed, udint4 elem, D decode) {
  const udbyte *st = c.cd->states;
  udbyte *e = vals(c.cd) + (size_t)c.start * elem;
  const udbyte *in = c.body + *c.pos;
  for (udint4 r = c.start; r < c.start + c.n; r++, e += elem) {
    if (!AllSet && st[r] == 0) continue;
    sdint4 rc = decode(in, e, st[r]);
    if (rc < 0) {
      *c.pos = (udint4)(in - c.body);
      return rc;
    }
    in += packed;
  }
  *c.pos = (udint4)(in - c.body);
  return 0;
}

// Fixed-size values: decode(in, elem, state) for each row that carries one.
// same: the packed form is the element itself, so a range whose every row
// carries a value is one block copy.
template <typename D>
sdint4 read_fixed(Col &c, udint4 packed, udint4 elem, bool same, D decode) {
  udint4 k = count_values(c);
  if (!need(c.len, *c.pos, (udint8)packed * k)) return read_fixed_checked(c, packed, elem, decode);
  if (k == c.n) {
    if (same) {
      memcpy(vals(c.cd) + (size_t)c.start * elem, c.body + *c.pos, (size_t)c.n * packed);
      *c.pos += packed * c.n;
      return 0;
    }
    return read_fixed_run<true>(c, packed, elem, decode);
  }
  return read_fixed_run<false>(c, packed, elem, decode);
}

// Up to 32 bytes copied as two 16-byte moves; both sides have the room.
inline void copy32(udbyte *dst, const udbyte *src) {
#ifdef __SSE2__
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), b);
#else
  memcpy(dst, src, 32);
#endif
}

// One string value the way bdta3_col_assign_str (bin: bdta3_col_assign_bin)
// stores it, for the rows the quick path of read_str leaves: empty values,
// values over 31 bytes, and the last ones before the end of the body or the
// space. used: the space's offset, which the caller keeps in a register
// (and so is handed over and back by value). rc: 1 when the row became NULL,
// 0 when stored, or -503 (pushed).
struct Stored {
  sdint4 rc;
  udint4 used;
};

template <bool Bin>
__attribute__((noinline)) Stored store_str(rt_env *env, rt_memobj *mo, Col &c, udint4 r,
                                           const udbyte *bytes, udint4 l, udint4 blanks,
                                           bool empty_null, udint4 used) {
  bdta3_coldata *cd = c.cd;
  if (l == 0 && blanks == 0 && empty_null && cd->states[r] == 1) {
    // The empty string is NULL in this mode.
    cd->states[r] = 0;
    c.slot->all_not_null = 0;
    return {1, used};
  }
  if (!Bin)
    while (l > 0 && bytes[l - 1] == ' ') {
      l--;
      blanks++;
    }
  udbyte *p;
  if (l < cd->space_end - used) {
    p = vals(cd) + used;
    used += l;
  } else {
    cd->space_used = used;
    p = bdta3_col_space_alloc(env, mo, cd, l);
    used = cd->space_used;
  }
  auto *cells = static_cast<colstr *>(cd->values);
  cells[r].len = l;
  cells[r].n_blanks = blanks;
  cells[r].data = p;
  if (p != nullptr) {
    memcpy(p, bytes, l);
    return {0, used};
  }
  kxerr_stk_push(env, BDTA3_EC_OUT_OF_MEMORY, Bin ? "bdta3_unpack_col_bin" : "bdta3_unpack_col_str",
                 KXERR_TYPE_DEFAULT);
  return {BDTA3_EC_OUT_OF_MEMORY, used};
}

// The string cells of the range. The lengths chain the values, so a row
// costs at least a load and an add after the previous one; everything else
// stays off that chain: the space's offset in a register, room that fits the
// space taken without a call, and a value of 1 to 31 bytes moved as 32 when
// the body and the space both have them (the bytes past it are room no cell
// holds yet, written over by the next value).
template <bool Bin, bool AllSet>
sdint4 read_str(rt_env *env, rt_memobj *mo, Col &c) {
  bdta3_coldata *cd = c.cd;
  const udbyte *st = cd->states;
  udbyte *v = vals(cd);
  auto *cells = static_cast<colstr *>(cd->values);
  const bool empty_null = dta_var_get_compatible_mode(env) == 2;
  const udbyte *const body = c.body;
  const udbyte *const bend = body + c.len;
  const udint4 end = cd->space_end;
  udint4 used = cd->space_used;
  const udbyte *q = body + *c.pos;
  const udint4 last = c.start + c.n;
  sdint4 rc = 0;
  udint4 r = c.start;
  for (; r < last; r++) {
    if (!AllSet && st[r] == 0) continue;
    size_t left = (size_t)(bend - q);
    // 40 bytes left: the head and 32 bytes of any value under 32 are there.
    if (left >= 40) {
      udint4 l = kx_le_get_u32(q + 4);
      if (l - 1 < 31 && end - used >= 32) {
        udint4 blanks = Bin ? 0 : kx_le_get_u32(q);
        const udbyte *bytes = q + 8;
        q = bytes + l;
        udbyte *p = v + used;
        copy32(p, bytes);
        if (!Bin)
          while (l > 0 && bytes[l - 1] == ' ') {
            l--;
            blanks++;
          }
        static_assert(offsetof(colstr, n_blanks) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                      "a cell's length and blank count as one word");
        udint8 len_blanks = l | (udint8)blanks << 32;
        memcpy(&cells[r], &len_blanks, 8);
        cells[r].data = p;
        used += l;
        continue;
      }
    }
    if (left < 8) {
      rc = BDTA3_EC_BAD_PACKET;
      break;
    }
    udint4 blanks = Bin ? 0 : kx_le_get_u32(q);
    udint4 l = kx_le_get_u32(q + 4);
    const udbyte *bytes = q + 8;
    if (l > left - 8) {
      rc = BDTA3_EC_BAD_PACKET;
      break;
    }
    q = bytes + l;
    Stored s = store_str<Bin>(env, mo, c, r, bytes, l, blanks, empty_null, used);
    used = s.used;
    if (s.rc < 0) {
      rc = s.rc;
      break;
    }
  }
  cd->space_used = used;
  *c.pos = (udint4)(q - body);
  if (rc < 0) drop_rows_from(c, r);
  return rc;
}

sdint4 bdta3_unpack_col_str(rt_env *env, rt_memobj *mo, Col &c, bool bin) {
  if (bin) return c.all_set ? read_str<true, true>(env, mo, c) : read_str<true, false>(env, mo, c);
  return c.all_set ? read_str<false, true>(env, mo, c) : read_str<false, false>(env, mo, c);
}

// dec_from_plain: the 28 bytes around the record's alignment byte, both
// zero bytes written, as two 16-byte stores.
inline void dec_record_from_plain(const udbyte *in, udbyte *rec) {
#ifdef __SSE2__
  static_assert(sizeof(xdec) == 30 && kDecPlain == 28, "the plain DEC layout");
  const __m128i keep_head = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  // Bytes 0-2 as they are, byte 3 zero, bytes 3-14 moved up one.
  const __m128i keep_tail = _mm_slli_si128(_mm_set1_epi32(-1), 4);
  __m128i lo =
      _mm_or_si128(_mm_and_si128(a, keep_head), _mm_and_si128(_mm_slli_si128(a, 1), keep_tail));
  // Bytes 13-27 into record bytes 14-28, record byte 29 zero.
  __m128i hi = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(rec), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(rec + 14), hi);
#else
  dec_from_plain(in, rec);
#endif
}

sdint4 bdta3_unpack_col_xdec(Col &c) {
  return read_fixed(c, kDecPlain, sizeof(xdec), false, [](const udbyte *in, udbyte *e, udbyte st) {
    dec_record_from_plain(in, e);
    // A value's stored length must lie within its record.
    udbyte l = in[5];  // the stored length
    if ((udbyte)(l - 1) < XDEC_MAX_REC_LEN) return 0;
    if (st == 1) return XDEC_RC_PREC_LENGTH;
    // A mark row's record is not a value: it reads as zero.
    xdec_fill_zero(reinterpret_cast<xdec *>(e));
    return 0;
  });
}

// What the digit count and scale need of a stored digit byte, as the
// decimal routines read it (bytes outside the digit range are pair 0): bit 0
// the pair is not 0, bit 1 it is 10 or more, bit 2 it ends in a 0 digit. One
// table for positive values (pair = byte - 1), one for negative (101 - byte).
struct PairFlags {
  udbyte pos[256];
  udbyte neg[256];
  static constexpr udbyte of(int pair) {
    return (udbyte)((pair != 0 ? 1 : 0) | (pair >= 10 ? 2 : 0) | (pair % 10 == 0 ? 4 : 0));
  }
  constexpr PairFlags() : pos(), neg() {
    for (int b = 0; b < 256; b++) {
      pos[b] = of(b >= 1 && b <= 100 ? b - 1 : 0);
      neg[b] = of(b >= 2 && b <= 101 ? 101 - b : 0);
    }
  }
};
constexpr PairFlags kPairFlags;

// The head of a record (sign, digit count, scale, weight; the alignment
// byte holds what the pairs may change) for each first stored byte and
// number of pairs n (0 .. 20), as xdec_set_len_prec gives them when the
// first pair is below 10 and the last does not end in a 0 digit. Alignment
// byte: bit 0 a first pair of 10 or more adds a digit, bit 1 a last pair
// ending in 0 takes one digit of scale (and of the count), bit 2 there are
// pairs to check for zero.
struct DecHeads {
  udint8 v[256][XDEC_MAX_REC_LEN];
  constexpr DecHeads() : v() {
    for (int b0 = 0; b0 < 256; b0++)
      for (int n = 0; n < XDEC_MAX_REC_LEN; n++) {
        if (b0 == 0x80) continue;  // zero: all 0 but the sign
        int w = b0 > 0x80 ? b0 - 193 : 62 - b0;
        udint8 sign = b0 > 0x80 ? XDEC_SIGN_POS : XDEC_SIGN_NEG;
        int rs = 0, idig = 0, aux = 0;
        if (n > 0) {
          rs = 2 * (n - w - 1);
          aux = 4 | 2;
          if (w >= 0) {
            idig = 2 * w + 1;
            aux |= 1;
            if (w + 1 >= n) {
              rs = 0;
              aux &= ~2;
            }
          }
        }
        v[b0][n] = sign | (udint8)(udbyte)(idig + rs) << 8 | (udint8)(udbyte)rs << 16 |
                   (udint8)aux << 24 | (udint8)(udint2)(sdint2)w << 32;
      }
    for (int n = 0; n < XDEC_MAX_REC_LEN; n++) v[0x80][n] = XDEC_SIGN_ZERO;
  }
};
constexpr DecHeads kDecHeads;

// xdec_move_from_nrec for a stored length already known to lie in 1..21:
// the head from kDecHeads, adjusted by the first and last pair, as one
// 8-byte store with the length and the first stored byte. A form whose first
// or last pair is zero (not one a writer makes) goes through
// xdec_set_len_prec, which strips them. room22: 22 bytes may be read at src.
inline void dec_from_stored(xdec *x, const udbyte *src, udint4 len, bool room22) {
  static_assert(offsetof(xdec, weight) == 4 && offsetof(xdec, len) == 6 &&
                    offsetof(xdec, value) == 7 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "the xdec record head as one word");
  auto *rec = reinterpret_cast<udbyte *>(x);
  if (room22)
    memcpy(rec + 7, src, sizeof x->value);
  else
    memcpy(rec + 7, src, len);
  const udbyte b0 = src[0];
  udint4 n = len - 1;
  const udbyte *flags = kPairFlags.pos;
  if (b0 < 0x80) {
    // The pairs end at the terminator 102 or at the end of the form.
    n = 0;
    while (n + 1 < len && src[n + 1] != 102) n++;
    flags = kPairFlags.neg;
  }
  udint8 e = kDecHeads.v[b0][n];
  udint4 aux = (udint4)(e >> 24) & 0xFF;
  udbyte f0 = flags[src[n > 0 ? 1 : 0]], fl = flags[src[n]];
  udint8 big = (f0 >> 1) & aux & 1;
  udint8 tz = (fl >> 2) & (aux >> 1) & 1;
  udint8 head =
      ((e & ~0xFF000000ull) + (big << 8) - tz * 0x010100) | (udint8)len << 48 | (udint8)b0 << 56;
  memcpy(rec, &head, 8);
  rec[7 + len] = 0;
  if ((aux & 4) && !(f0 & fl & 1)) xdec_set_len_prec(x);
}

template <bool AllSet>
sdint4 read_xdec_ex(Col &c) {
  const udbyte *st = c.cd->states;
  auto *x = reinterpret_cast<xdec *>(vals(c.cd));
  const udbyte *const body = c.body;
  const udbyte *const bend = body + c.len;
  const udbyte *q = body + *c.pos;
  const udint4 last = c.start + c.n;
  sdint4 rc = 0;
  for (udint4 r = c.start; r < last; r++) {
    if (!AllSet && st[r] == 0) continue;
    size_t left = (size_t)(bend - q);
    // 26 bytes left: the length and 22 bytes of any stored form are there.
    if (left >= 4 + sizeof x->value) {
      udint4 l = kx_le_get_u32(q);
      if (l - 1 < XDEC_MAX_REC_LEN) {
        dec_from_stored(&x[r], q + 4, l, true);
        q += 4 + l;
        continue;
      }
    }
    if (left < 4) {
      rc = BDTA3_EC_BAD_PACKET;
      break;
    }
    udint4 l = kx_le_get_u32(q);
    // Checked here: the stored-form loader would report (or halt) on it.
    if (l - 1 >= XDEC_MAX_REC_LEN) {
      rc = XDEC_RC_PREC_LENGTH;
      break;
    }
    if (l > left - 4) {
      rc = BDTA3_EC_BAD_PACKET;
      break;
    }
    dec_from_stored(&x[r], q + 4, l, false);
    q += 4 + l;
  }
  *c.pos = (udint4)(q - body);
  return rc;
}

sdint4 bdta3_unpack_col_xdec_ex(Col &c) {
  return c.all_set ? read_xdec_ex<true>(c) : read_xdec_ex<false>(c);
}

sdint4 read_values(rt_env *env, rt_memobj *mo, udint2 type, Col &c, sdint4 ext) {
  switch (kind_of(type)) {
    case K_STR:
      return bdta3_unpack_col_str(env, mo, c, false);
    case K_BIN:
      return bdta3_unpack_col_str(env, mo, c, true);
    case K_INT:
    case K_FLOAT:
      return read_fixed(c, 4, 4, true, [](const udbyte *in, udbyte *e, udbyte) {
        memcpy(e, in, 4);
        return 0;
      });
    case K_INT64:
    case K_DOUBLE:
      return read_fixed(c, 8, 8, true, [](const udbyte *in, udbyte *e, udbyte) {
        memcpy(e, in, 8);
        return 0;
      });
    case K_DEC:
      return ext ? bdta3_unpack_col_xdec_ex(c) : bdta3_unpack_col_xdec(c);
    case K_DATE12:
      return read_fixed(c, 12, sizeof(kxtime), false, [](const udbyte *in, udbyte *e, udbyte) {
        kxtime_from_org12(in, reinterpret_cast<kxtime *>(e));
        return 0;
      });
    case K_DATE13:
      return read_fixed(c, 13, 13, true, [](const udbyte *in, udbyte *e, udbyte) {
        memcpy(e, in, 13);
        return 0;
      });
    case K_IVYM:
      return read_fixed(c, 12, 12, true, [](const udbyte *in, udbyte *e, udbyte) {
        memcpy(e, in, 12);
        return 0;
      });
    case K_IVDT:
      if (ext)
        return read_fixed(c, 24, 24, false, [](const udbyte *in, udbyte *e, udbyte) {
          kx_interval_dt_read_from_rec(reinterpret_cast<interval_dt *>(e), in);
          return 0;
        });
      return read_fixed(c, 24, 24, false, [](const udbyte *in, udbyte *e, udbyte) {
        interval_dt d;
        d.day = kx_le_get_i32(in);
        d.fraction = kx_le_get_i32(in + 4);
        d.hour = kx_le_get_i32(in + 8);
        d.minute = kx_le_get_i32(in + 12);
        d.type = kx_le_get_u32(in + 16);
        d.second = kx_le_get_i32(in + 20);
        memcpy(e, &d, sizeof d);
        return 0;
      });
    case K_ROWID:
      return read_fixed(c, 12, sizeof(kxrd), false, [](const udbyte *in, udbyte *e, udbyte) {
        kxrd rd;
        kxrd_from_bin(in, &rd);
        memcpy(e, &rd, sizeof rd);
        return 0;
      });
    case K_BTP:
      return read_fixed(c, 6, 6, true, [](const udbyte *in, udbyte *e, udbyte) {
        memcpy(e, in, 6);
        return 0;
      });
    case K_MVCC:
      return read_fixed(c, kMvccPacked, 32, false, [](const udbyte *in, udbyte *e, udbyte) {
        mvcc_unpack(in, e);
        return 0;
      });
    case K_NONE:
      break;
  }
  return 0;
}

// The column can take rows start .. start + n - 1 and has an element array
// when its type carries values.
sdint4 check_col(const bdta3_col *slot, udint2 type, udint4 start, udint4 n) {
  const bdta3_coldata *cd = slot->coldata;
  if (cd == nullptr) return BDTA3_EC_INVALID_PARAM;
  if ((udint8)start + n > cd->capacity) return BDTA3_EC_SIZE_MISMATCH;
  if (kind_of(type) != K_NONE && cd->values == nullptr) return BDTA3_EC_INVALID_PARAM;
  return 0;
}

// bdta3_unpack_col; all_set: the section's word said that every row of the
// range holds a value.
sdint4 unpack_col(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint2 col, udint4 start, udint4 n,
                  const udbyte *body, udint4 body_len, udint4 *pos, sdint4 ext, bool all_set) {
  bdta3_col *slot = &batch->cols[col];
  udint2 type = batch->types[col];
  sdint4 rc = check_col(slot, type, start, n);
  if (rc < 0) return rc;
  if (*pos > body_len) return BDTA3_EC_BAD_PACKET;
  Col c{slot, slot->coldata, start, n, body, body_len, pos, all_set};
  rc = read_values(env, memobj, type, c, ext);
  if (rc == BDTA3_EC_OUT_OF_MEMORY) kxerr_stk_push(env, rc, "bdta3_unpack_col", KXERR_TYPE_DEFAULT);
  return rc;
}

// ---- compact encodings ----

sdint4 bdta3_unpack_col_int_optimize(Col &c, udbyte flag, bool wide) {
  udint4 w = wide ? 8 : 4;
  udint4 enc = BDTA3_CF_ENC(flag);
  udint8 bytes = enc == BDTA3_ENC_CONST || enc == BDTA3_ENC_SEQ ? w : w + 2ull * c.n;
  if (!need(c.len, *c.pos, bytes)) return BDTA3_EC_BAD_PACKET;
  const udbyte *in = c.body + *c.pos;
  udint8 v = wide ? kx_le_get_u64(in) : (udint8)(sdint8)kx_le_get_i32(in);
  udbyte *e = vals(c.cd);
  // Unsigned arithmetic: values wrap as the stored integers do.
  for (udint4 k = 0; k < c.n; k++) {
    udint8 x = enc == BDTA3_ENC_CONST ? v
               : enc == BDTA3_ENC_SEQ ? v + k
                                      : v + kx_le_get_u16(in + w + 2 * k);
    udbyte *dst = e + (size_t)(c.start + k) * w;
    if (wide)
      kx_le_put_u64(dst, x);
    else
      kx_le_put_u32(dst, (udint4)x);
  }
  *c.pos += (udint4)bytes;
  return 0;
}

sdint4 bdta3_unpack_col_str_optimize(rt_env *env, rt_memobj *mo, Col &c) {
  if (!need(c.len, *c.pos, 8)) return BDTA3_EC_BAD_PACKET;
  udint4 blanks = kx_le_get_u32(c.body + *c.pos);
  udint4 l = kx_le_get_u32(c.body + *c.pos + 4);
  if (!need(c.len, *c.pos + 8, l)) return BDTA3_EC_BAD_PACKET;
  const udbyte *bytes = c.body + *c.pos + 8;
  *c.pos += 8 + l;
  // bdta3_col_duplicate_str: one value into every row of the range.
  if (l == 0 && blanks == 0 && dta_var_get_compatible_mode(env) == 2 &&
      c.cd->states[c.start] == 1) {
    memset(c.cd->states + c.start, 0, c.n);
    c.slot->all_not_null = 0;
    return 0;
  }
  while (l > 0 && bytes[l - 1] == ' ') {
    l--;
    blanks++;
  }
  auto *cells = static_cast<colstr *>(c.cd->values);
  for (udint4 r = c.start; r < c.start + c.n; r++) {
    udbyte *p = bdta3_col_space_alloc(env, mo, c.cd, l);
    cells[r].len = l;
    cells[r].n_blanks = blanks;
    cells[r].data = p;
    if (p == nullptr) {
      drop_rows_from(c, r);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
    if (l) memcpy(p, bytes, l);
  }
  return 0;
}

// ---- sections ----

// Failures of the packet's own checks, which no inner reader has pushed.
inline bool own_check(sdint4 rc) { return rc == BDTA3_EC_BAD_PACKET || rc == XDEC_RC_PREC_LENGTH; }

// The extended form's column offset table, which readers step over.
sdint4 skip_offsets(const Body &b, udint4 *pos, udint2 cols) {
  if (!need(b.len, *pos, 4ull * cols)) return BDTA3_EC_BAD_PACKET;
  *pos += 4u * cols;
  return 0;
}

// The states of rows start .. start + n - 1 from a bitmap (1 = value).
void states_from_bitmap(const udbyte *in, udbyte *states, udint4 n) {
  for (udint4 i = 0; i < n; i++) states[i] = (in[i / 8] >> (i % 8)) & 1;
}

// One column of the plain or extended form: the all-not-null word, the
// state bytes, the values. and_word: all_not_null becomes the AND of its
// value and the word, else the word.
sdint4 read_plain_col(rt_env *env, rt_memobj *mo, bdta3 *batch, udint2 j, udint4 start, udint4 rows,
                      const Body &b, udint4 *pos, sdint4 ext, bool and_word) {
  bdta3_col *slot = &batch->cols[j];
  bdta3_coldata *cd = slot->coldata;
  if (!need(b.len, *pos, 4)) return BDTA3_EC_BAD_PACKET;
  udint4 word = kx_le_get_u32(b.p + *pos) != 0 ? 1 : 0;
  *pos += 4;
  if (word) {
    memset(cd->states + start, 1, rows);
  } else {
    if (!need(b.len, *pos, rows)) return BDTA3_EC_BAD_PACKET;
    memcpy(cd->states + start, b.p + *pos, rows);
    *pos += rows;
  }
  slot->all_not_null = and_word ? (slot->all_not_null && word ? 1 : 0) : word;
  return unpack_col(env, mo, batch, j, start, rows, b.p, b.len, pos, ext, word != 0);
}

// One column of the auto form: the flag byte, the null section, the values.
sdint4 read_auto_col(rt_env *env, rt_memobj *mo, bdta3 *batch, udint2 j, udint4 start, udint4 rows,
                     const Body &b, udint4 *pos, bool and_word) {
  bdta3_col *slot = &batch->cols[j];
  bdta3_coldata *cd = slot->coldata;
  if (!need(b.len, *pos, 1)) return BDTA3_EC_BAD_PACKET;
  udbyte flag = b.p[(*pos)++];
  // Writers give a compact encoding only to a column whose every row holds
  // a value; another flag would fill rows the null section calls NULL.
  udint4 enc = BDTA3_CF_ENC(flag);
  if ((flag & 0xE0) || enc > BDTA3_ENC_DELTA ||
      (enc != BDTA3_ENC_PLAIN && (flag & 3) != (BDTA3_CF_NOT_NULL | BDTA3_CF_BITMAP)))
    return BDTA3_EC_BAD_PACKET;
  udint4 word = flag & BDTA3_CF_NOT_NULL;
  if (word) {
    memset(cd->states + start, 1, rows);
  } else if (flag & BDTA3_CF_BITMAP) {
    udint4 nb = (rows + 7) / 8;
    if (!need(b.len, *pos, nb)) return BDTA3_EC_BAD_PACKET;
    states_from_bitmap(b.p + *pos, cd->states + start, rows);
    *pos += nb;
  } else {
    if (!need(b.len, *pos, rows)) return BDTA3_EC_BAD_PACKET;
    memcpy(cd->states + start, b.p + *pos, rows);
    *pos += rows;
  }
  slot->all_not_null = and_word ? (slot->all_not_null && word ? 1 : 0) : word;
  if (enc == BDTA3_ENC_PLAIN)
    return unpack_col(env, mo, batch, j, start, rows, b.p, b.len, pos, 0, word != 0);
  return bdta3_unpack_col_optimize(env, mo, batch->types[j], slot, start, rows, b.p, b.len, pos,
                                   flag);
}

// After a failed append the rows past n_rows give back what strings they
// took, so nothing is lost and a later append starts clean.
void undo_append(rt_env *env, rt_memobj *mo, bdta3 *batch, udint2 upto, udint4 start, udint4 rows) {
  for (udint2 j = 0; j <= upto && j < batch->n_cols; j++) {
    bdta3_coldata *cd = batch->cols[j].coldata;
    if (cd == nullptr || cd->funs != &g_coldata_funs[BDTA3_FAM_STR]) continue;
    for (udint4 r = start; r < start + rows; r++) bdta3_col_space_free(env, mo, cd, r);
  }
}

// A new batch of the packet. autoform: one-byte codes and flag bytes.
bdta3 *unpack_new(rt_env *env, rt_memobj *mo, const udbyte *pkt, udint4 capacity, sdint4 ext,
                  sdint4 *err, bdta3_pack_cache *cache, bool autoform) {
  const char *name = autoform ? "bdta3_unpack_auto_mode" : "bdta3_unpack_low";
  sdint4 dummy;
  if (err == nullptr) err = &dummy;
  *err = 0;
  Head h = read_head(pkt);
  if (capacity == 0) capacity = h.rows;
  if (capacity < h.rows || h.rows == 0) return nullptr;
  if (!head_ok(h, autoform)) {
    kxerr_stk_push(env, BDTA3_EC_BAD_PACKET, name, KXERR_TYPE_DEFAULT);
    *err = BDTA3_EC_BAD_PACKET;
    return nullptr;
  }
  Body b;
  Types t;
  // get_body pushes what it must (-503 is not pushed).
  sdint4 rc = get_body(env, mo, pkt, h, autoform ? cache : nullptr, name, &b);
  bool pushed = rc != 0;
  udint4 pos = 0;
  if (rc == 0) rc = read_types(env, mo, b, &pos, h.cols, autoform, &t);
  if (rc == 0 && ext) rc = skip_offsets(b, &pos, h.cols);
  bdta3 *batch = nullptr;
  if (rc == 0) {
    batch = bdta3_create(env, mo, h.cols, t.v);
    if (batch == nullptr) rc = BDTA3_EC_OUT_OF_MEMORY;
  }
  bool in_cols = batch != nullptr;
  if (batch) {
    batch->n_rows = h.rows;
    for (udint2 j = 0; j < h.cols && rc == 0; j++) {
      rc = bdta3_col_data_create_low(env, mo, &batch->cols[j], batch->types[j], capacity);
      if (rc == 0)
        rc = autoform ? read_auto_col(env, mo, batch, j, 0, h.rows, b, &pos, false)
                      : read_plain_col(env, mo, batch, j, 0, h.rows, b, &pos, ext, false);
    }
    if (rc == 0 && pos != b.len) rc = BDTA3_EC_BAD_PACKET;  // bytes no column accounts for
  }
  release(env, mo, &b, &t);
  if (rc == 0) return batch;
  // A column's failure is pushed under the plain reader's name; the auto
  // reader adds no push but for the packet checks nobody else pushed.
  if (!pushed && ((in_cols && !autoform) || own_check(rc)))
    kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
  bdta3_free2(env, mo, batch);
  *err = rc;
  return nullptr;
}

// Rows of the packet appended as rows start ... quiet: the auto form's
// reader, which pushes none of its own checks.
sdint4 unpack_append(rt_env *env, rt_memobj *mo, bdta3 *batch, const udbyte *pkt, udint4 start,
                     udint4 capacity, sdint4 ext, bdta3_pack_cache *cache, bool autoform) {
  const char *name = autoform ? "bdta3_unpack_with_bdta_auto_mode" : "bdta3_unpack_with_bdta_low";
  auto fail = [&](sdint4 rc, bool push) {
    if (push) kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
    return rc;
  };
  Head h = read_head(pkt);
  // A peer's column count never stops the process, whatever the mode.
  if (h.cols != batch->n_cols) return fail(BDTA3_EC_FLDS_MISMATCH, !autoform);
  // 64-bit, so start + rows cannot wrap past the capacity.
  if ((udint8)start + h.rows > capacity) return fail(BDTA3_EC_SIZE_MISMATCH, !autoform);
  if (!head_ok(h, autoform)) return fail(BDTA3_EC_BAD_PACKET, true);
  for (udint2 j = 0; j < batch->n_cols; j++) {
    sdint4 rc = check_col(&batch->cols[j], batch->types[j], start, h.rows);
    if (rc < 0) return fail(rc, !autoform);
  }
  Body b;
  Types t;
  sdint4 rc = get_body(env, mo, pkt, h, autoform ? cache : nullptr, name, &b);
  bool pushed = rc != 0 && rc != BDTA3_EC_OUT_OF_MEMORY;
  udint4 pos = 0;
  if (rc == 0) rc = read_types(env, mo, b, &pos, h.cols, autoform, &t);
  if (rc == 0 && ext) rc = skip_offsets(b, &pos, h.cols);
  if (rc != 0) {
    release(env, mo, &b, &t);
    // The auto reader pushes a missing inflation buffer; -503 of the plain
    // one goes unpushed.
    bool push = !pushed && (own_check(rc) || (autoform && rc == BDTA3_EC_OUT_OF_MEMORY));
    return fail(rc, push);
  }
  for (udint2 j = 0; j < h.cols; j++) {
    udint2 mine = batch->types[j], theirs = t.v[j];
    if (mine == theirs) continue;
    if (is_dec_code(mine) && is_dec_code(theirs)) {
      batch->types[j] = 9;  // the DEC family reads alike
      continue;
    }
    release(env, mo, &b, &t);
    return fail(BDTA3_EC_INVALID_PARAM, !autoform);
  }
  bool and_word = start > 0 || ext;
  udint2 j = 0;
  for (; j < h.cols && rc == 0; j++)
    rc = autoform ? read_auto_col(env, mo, batch, j, start, h.rows, b, &pos, and_word)
                  : read_plain_col(env, mo, batch, j, start, h.rows, b, &pos, ext, and_word);
  if (rc == 0 && pos != b.len) rc = BDTA3_EC_BAD_PACKET;
  release(env, mo, &b, &t);
  if (rc != 0) {
    undo_append(env, mo, batch, j, start, h.rows);
    return fail(rc, !autoform || own_check(rc));
  }
  batch->status += h.rows;
  batch->n_rows += h.rows;
  return 0;
}

}  // namespace

sdint4 bdta3_unpack_col(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint2 col, udint4 start,
                        udint4 n, const udbyte *body, udint4 body_len, udint4 *pos, sdint4 ext) {
  return unpack_col(env, memobj, batch, col, start, n, body, body_len, pos, ext, false);
}

sdint4 bdta3_unpack_col_optimize(rt_env *env, rt_memobj *memobj, udint2 type, bdta3_col *slot,
                                 udint4 start, udint4 n, const udbyte *body, udint4 body_len,
                                 udint4 *pos, udbyte flag) {
  sdint4 rc = check_col(slot, type, start, n);
  if (rc < 0) return rc;
  if (*pos > body_len) return BDTA3_EC_BAD_PACKET;
  if (n == 0) return 0;
  Col c{slot, slot->coldata, start, n, body, body_len, pos, false};
  switch (kind_of(type)) {
    case K_INT:
      return bdta3_unpack_col_int_optimize(c, flag, false);
    case K_INT64:
      return bdta3_unpack_col_int_optimize(c, flag, true);
    case K_STR:
      return bdta3_unpack_col_str_optimize(env, memobj, c);
    default:
      return BDTA3_EC_INTERNAL;
  }
}

bdta3 *bdta3_unpack_low(rt_env *env, rt_memobj *memobj, const udbyte *packet, udint4 capacity,
                        sdint4 ext, sdint4 *err) {
  return unpack_new(env, memobj, packet, capacity, ext, err, nullptr, false);
}

bdta3 *bdta3_unpack(rt_env *env, rt_memobj *memobj, const udbyte *packet, udint4 capacity,
                    sdint4 *err, bdta3_pack_cache *cache) {
  if (packet[BDTA3_PKT_OFF_FLAGS] & BDTA3_PKT_F_AUTO)
    return unpack_new(env, memobj, packet, capacity, 0, err, cache, true);
  return unpack_new(env, memobj, packet, capacity, 0, err, nullptr, false);
}

sdint4 bdta3_unpack_with_bdta_low(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                  const udbyte *packet, udint4 start, void *unused, udint4 capacity,
                                  sdint4 ext) {
  (void)unused;
  return unpack_append(env, memobj, batch, packet, start, capacity, ext, nullptr, false);
}

sdint4 bdta3_unpack_with_bdta_auto_mode(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                        const udbyte *packet, udint4 start, void *unused,
                                        udint4 capacity, bdta3_pack_cache *cache) {
  (void)unused;
  return unpack_append(env, memobj, batch, packet, start, capacity, 0, cache, true);
}

sdint4 bdta3_unpack_with_bdta(rt_env *env, rt_memobj *memobj, bdta3 *batch, const udbyte *packet,
                              udint4 start, void *unused, udint4 capacity,
                              bdta3_pack_cache *cache) {
  if (packet[BDTA3_PKT_OFF_FLAGS] & BDTA3_PKT_F_AUTO)
    return bdta3_unpack_with_bdta_auto_mode(env, memobj, batch, packet, start, unused, capacity,
                                            cache);
  return bdta3_unpack_with_bdta_low(env, memobj, batch, packet, start, unused, capacity, 0);
}
