// Codecs of the compressed stored-value forms and the word dictionary.
#include "dta/dta_cpr.h"

#include <cctype>
#include <cstring>

#include "base/kx_le.h"
#include "knl/mem_heap.h"
#include "pub/cpr.h"
#include "pub/hash_table.h"

extern "C" {
// Packs texts, doubles, dates, binaries and bitmaps into shorter stored forms and unpacks them
// again. The functions keep no state between calls except the word dictionary, held in the four
// globals here: dta_cpr_words_create fills them, word_decode reads the array, and
// dta_cpr_words_free empties them. Text has one encoder, the 6-bit form, and two decoders, which
// dta_decompress picks between by mode. Until the dictionary is built, word-packed text decodes
// only as far as it holds plain bytes, since a word code then meets a null entry and gives
// DTA_CPR_BAD.
dta_cpr_word *dta_cpr_words_array[DTA_CPR_WORDS_ARRAY_LEN];
hash_table *dta_cpr_words_tbl;
// Owns the entries and the hash table alike, and doubles as the "already built" mark that
// dta_cpr_words_create tests.
mem_heap *dta_cpr_word_heap;
// Stands at 614 after a build: code 613 goes to the last word and the counter steps once more.
udint4 dta_cpr_next_word_code = 1;
}

namespace {

// Index = 6-bit code of the one-code characters.
constexpr char k_six_chars[65] =
    "\0 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Code and bit count of one byte of the 6-bit form.
constexpr void six_code(udbyte b, udint4 &code, udint4 &bits) {
  // One-code characters take the values 1 to 63, in the order of k_six_chars: blank 1, digits 2 to
  // 11, capitals 12 to 37, small letters 38 to 63. Value 0 is kept free as the escape mark.
  if (b == ' ') {
    code = 1, bits = 6;
  } else if (b >= '0' && b <= '9') {
    code = b - '0' + 2u, bits = 6;
  } else if (b >= 'A' && b <= 'Z') {
    code = b - 'A' + 12u, bits = 6;
  } else if (b >= 'a' && b <= 'z') {
    code = b - 'a' + 38u, bits = 6;
  } else if (b >= 0x21 && b <= 0x2F) {
    // The shift by 6 leaves the low six bits zero, and those are read first, so the decoder meets
    // the escape mark and then the second code. The five ranges fill second codes 1 to 63 without
    // a gap: 1 to 15 here, then 16 to 22, 23 to 28, 29 to 32 and 33 to 63. A '-' (0x2D) gives
    // second code 13. six_escape undoes these offsets, so the two must change together.
    code = udint4(b - 32) << 6, bits = 12;
  } else if (b >= 0x3A && b <= 0x40) {
    code = udint4(b - 42) << 6, bits = 12;
  } else if (b >= 0x5B && b <= 0x60) {
    code = udint4(b - 68) << 6, bits = 12;
  } else if (b >= 0x7B && b <= 0x7E) {
    code = udint4(b - 94) << 6, bits = 12;
  } else if (b >= 0x01 && b <= 0x1F) {
    code = udint4(b + 32) << 6, bits = 12;
  } else {
    // Byte 0 and bytes from 0x7F up: twelve zero bits (two escape marks), then the byte itself in
    // eight bits.
    code = udint4(b) << 12, bits = 20;
  }
}

// six_code of every byte, looked up while packing.
struct SixTable {
  // Values are right-aligned, with the bits to be written first at the low end, so the packer can
  // OR them in at its current bit position.
  udint4 code[256];
  udbyte bits[256];
  // Runs at compile time for k_six, so packing costs a lookup and the ranges are written down
  // once, in six_code.
  constexpr SixTable() : code(), bits() {
    for (udint4 b = 0; b < 256; b++) {
      udint4 c = 0, n = 0;
      six_code(udbyte(b), c, n);
      code[b] = c;
      bits[b] = udbyte(n);
    }
  }
};
constexpr SixTable k_six;

// The n bits (at most 8) at bit position p of an LSB-first stream.
inline udint4 get_bits(const udbyte *s, udint4 p, udint4 n) {
  udint4 i = p >> 3, sh = p & 7;
  udint4 v = s[i] >> sh;
  // The next byte is touched only when the field crosses into it, so a field that ends within the
  // source never causes a read behind it.
  if (sh + n > 8) v |= udint4(s[i + 1]) << (8 - sh);
  return v & ((1u << n) - 1);
}

// The byte of a two-code escape 0, e (e not 0).
inline udbyte six_escape(udint4 e) {
  // Reverses the second codes of six_code range by range: 13 gives 45, '-'; 16 gives 58, ':'; 33
  // gives 1.
  return e <= 15   ? udbyte(e + 32)
         : e <= 22 ? udbyte(e + 42)
         : e <= 28 ? udbyte(e + 68)
         : e <= 32 ? udbyte(e + 94)
                   : udbyte(e - 32);
}

// Decodes in two stages that share p, the bit position, and n, the bytes written: a fast loop over
// 64-bit windows, then a bit-by-bit loop for the tail. On entry *out_len is the capacity; it is
// checked before each byte is stored.
sdint4 six_decode(const udbyte *src, udint2 len, udbyte *dst, sdint4 *out_len) {
  const udint4 total = udint4(len) * 8;
  const sdint4 cap = *out_len;
  sdint4 n = 0;
  udint4 p = 0;
  auto put = [&](udbyte b) {
    if (n >= cap) return false;
    dst[n++] = b;
    return true;
  };
  // While 8 source bytes can be read at p, decode from a 64-bit window (57
  // bits or more valid), at most 20 bits per character.
  if (len >= 8) {
    // The last bit position whose byte still has eight source bytes from it on; past it the 64-bit
    // load would run over the end.
    const udint4 fast_end = (udint4(len) - 8) * 8;
    while (p <= fast_end) {
      // Dropping up to 7 bits already consumed leaves at least 57 valid ones.
      udint8 w = kx_le_get_u64(src + (p >> 3)) >> (p & 7);
      udint4 used = 0;
      // A character is started only if its longest form, 20 bits, still lies within the 57 valid
      // bits, so no length check is needed inside. Seven one-code characters fit a window (they
      // use 42 bits). The window also ends at least 7 bits before the end of the source, so the
      // spare bits of the last byte are not met here.
      while (used + 20 <= 57) {
        udint4 c = udint4(w & 63);
        udbyte b;
        if (c != 0) {
          b = udbyte(k_six_chars[c]);
          w >>= 6, used += 6;
        } else if (udint4 e = udint4(w >> 6) & 63; e != 0) {
          b = six_escape(e);
          w >>= 12, used += 12;
        } else {
          b = udbyte(w >> 12);
          w >>= 20, used += 20;
        }
        if (n >= cap) return *out_len = -1, DTA_CPR_FULL;
        dst[n++] = b;
      }
      p += used;
    }
  }
  // Fewer than six bits left cannot hold a code, so they are passed over as filling.
  while (p + 6 <= total) {
    udint4 c = get_bits(src, p, 6);
    if (c != 0) {
      if (!put(udbyte(k_six_chars[c]))) return *out_len = -1, DTA_CPR_FULL;
      p += 6;
      continue;
    }
    // Code lengths are even, so the last byte has 0, 2, 4 or 6 spare bits, and only 6 look like a
    // code. "abc" takes 18 bits in 3 bytes and leaves exactly that. A zero code with more bits
    // behind it is an escape and must be complete.
    if (p + 6 >= total) break;  // spare zero bits end the text
    if (p + 12 > total) return *out_len = -1, DTA_CPR_BAD;
    udint4 e = get_bits(src, p + 6, 6);
    udbyte b;
    if (e != 0) {
      b = six_escape(e);
      p += 12;
    } else {
      if (p + 20 > total) return *out_len = -1, DTA_CPR_BAD;
      b = udbyte(get_bits(src, p + 12, 8));
      p += 20;
    }
    if (!put(b)) return *out_len = -1, DTA_CPR_FULL;
  }
  *out_len = n;
  return DTA_CPR_OK;
}

// Reads plain bytes below 0xF0 as themselves; a byte from 0xF0 up is either a literal, when a 0
// follows, or the flag byte that opens a run of word codes. For example F6 01 3D 00 gives "Almond
// ": two-byte code 317, first letter raised, a blank added, end of run.
sdint4 word_decode(const udbyte *src, udint2 len, udbyte *dst, sdint4 *out_len) {
  const sdint4 cap = *out_len;
  sdint4 n = 0;
  udint4 i = 0;
  auto fail = [&](sdint4 rc) {
    *out_len = -1;
    return rc;
  };
  while (i < len) {
    udbyte b = src[i];
    if (b < 0xF0) {
      if (n >= cap) return fail(DTA_CPR_FULL);
      dst[n++] = b;
      i++;
      continue;
    }
    if (i + 1 >= len) return fail(DTA_CPR_BAD);  // a flag byte with nothing after it
    // The 0 is part of the literal here, so both bytes are consumed; within a run the same 0 would
    // end the run.
    if (src[i + 1] == 0) {
      if (n >= cap) return fail(DTA_CPR_FULL);
      dst[n++] = b;
      i += 2;
      continue;
    }
    udbyte flag = b;
    i++;
    // A run lasts until a 0 byte or the end of the source, and one flag byte governs all codes
    // after it until another replaces it.
    while (i < len) {
      udbyte w = src[i];
      if (w == 0) {
        i++;
        break;
      }
      // Works because no code starts with such a byte: codes 240 to 255 are not given out, and the
      // high byte of a two-byte code is 1 or 2.
      if (w >= 0xF0) {
        flag = w;
        i++;
        continue;
      }
      udint4 code;
      // Bit 0x08 selects one-byte codes (1 to 239). Without it the code is two bytes, high byte
      // first; as a high byte of 0 would have ended the run above, this form reaches only codes
      // from 256 up.
      if (flag & 0x08) {
        code = w;
        i++;
      } else {
        if (i + 1 >= len) return fail(DTA_CPR_BAD);
        code = udint4(w) * 256 + src[i + 1];
        i += 2;
      }
      // The range test has to come before the array lookup: two stored bytes can spell numbers far
      // beyond the array's 5,000 entries.
      if (code == 0 || (code >= 240 && code <= 255) || code > DTA_CPR_WORD_CODE_MAX ||
          dta_cpr_words_array[code] == nullptr)
        return fail(DTA_CPR_BAD);
      const dta_cpr_word *e = dta_cpr_words_array[code];
      // The added blank is counted in, so a word is written whole with its blank or not at all.
      sdint4 need = sdint4(e->len) + ((flag & 0x04) ? 1 : 0);
      if (need > cap - n) return fail(DTA_CPR_FULL);
      std::memcpy(dst + n, e->str, e->len);
      // The low two bits set the case: 1 raises the whole word, 2 and 3 only its first letter, 0
      // keeps the spelling of the vocabulary. The change is made in dst because the dictionary
      // entry is shared.
      if ((flag & 0x03) == 1) {
        for (udint4 k = 0; k < e->len; k++) dst[n + k] = udbyte(std::toupper(dst[n + k]));
      } else if ((flag & 0x03) != 0 && e->len > 0) {
        dst[n] = udbyte(std::toupper(dst[n]));
      }
      n += e->len;
      if (flag & 0x04) dst[n++] = ' ';
    }
  }
  *out_len = n;
  return DTA_CPR_OK;
}

}  // namespace

extern "C" {

// Packs codes from the low bit up, the order get_bits and the 64-bit window read them in. "AB" has
// codes 12 and 13: 12 | 13 << 6 is 0x34C, stored as 4C 03.
udint4 dta_compress_padded(const udbyte *src, udint4 len, udint4 n_blanks, udbyte *dst) {
  // Codes gather in 64 bits and leave four bytes at a time.
  udint8 acc = 0;
  udint4 have = 0, n = 0;
  auto put = [&](udint4 code, udint4 bits) {
    acc |= udint8(code) << have;  // have < 32, bits <= 20: fits 64 bits
    have += bits;
    // Emptying at 32 bits restores have < 32 before the next code, which the shift above depends
    // on. The low half goes out first, keeping the stream's order.
    if (have >= 32) {
      kx_le_put_u32(dst + n, udint4(acc));
      n += 4;
      acc >>= 32;
      have -= 32;
    }
  };
  for (udint4 i = 0; i < len; i++) put(k_six.code[src[i]], k_six.bits[src[i]]);
  for (udint4 i = 0; i < n_blanks; i++) put(k_six.code[udbyte(' ')], k_six.bits[udbyte(' ')]);
  // Writes the last 1 to 31 bits with just as many bytes as they need; the unused high bits are
  // zero, which six_decode relies on to find the end.
  while (have > 0) {
    dst[n++] = udbyte(acc);
    acc >>= 8;
    have = have > 8 ? have - 8 : 0;
  }
  return n;
}

// The return value is the full count, while *out_len keeps only its low 16 bits.
sdint4 dta_compress(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len, udint2 *out_mode) {
  const udint4 n = dta_compress_padded(src, len, 0, dst);
  *out_len = udint2(n);
  *out_mode = 1;
  return sdint4(n);
}

// Has to agree with the lengths in six_code. For the three bytes 'a', '-' and 0 it gives 6 + 12 +
// 20 = 38 bits, so 5 bytes packed.
udint4 dta_compress_bits(const udbyte *src, udint4 len) {
  // 6 bits a byte, 6 more for the two-code bytes and 14 more for the raw
  // ones, counted without a branch or a table so that the loop vectorises.
  udint4 extra = 0;
  for (udint4 i = 0; i < len; i++) {
    const udbyte c = src[i];
    // The casts to udbyte wrap values below the range's start to large numbers, so one comparison
    // tests both ends.
    const udint4 one =
        (c == ' ') | (udbyte(c - '0') < 10) | (udbyte(c - 'A') < 26) | (udbyte(c - 'a') < 26);
    // Raw bytes also count as not one-code, so they get 6 + 6 + 8 = 20 bits.
    const udint4 raw = (c == 0) | (c >= 0x7F);
    extra += (1 - one) * 6 + raw * 8;
  }
  return 6 * len + extra;
}

sdint4 dta_decompress(const udbyte *src, udint2 len, udbyte *dst, sdint4 *out_len, udint2 mode) {
  // A negative capacity counts as zero: an empty text still decodes, any other output gives
  // DTA_CPR_FULL.
  if (*out_len < 0) *out_len = 0;
  return mode == 1 ? six_decode(src, len, dst, out_len) : word_decode(src, len, dst, out_len);
}

// Tries the forms from shortest to longest. 5 becomes the byte 05; 1.25 becomes FD (0x80 | 125);
// 200.25 becomes 20025 hundredths, stored as 39 4E 00 with kind 2. On kind 0 dst is left
// unwritten.
sdint4 dta_compress_float(const double *px, udbyte *dst, udint2 *out_len) {
  const double x = *px;
  *out_len = 8;
  // Range tests before the conversions: out-of-range ones are undefined.
  if (x >= 0 && x <= 127 && double(sdint4(x)) == x) {
    dst[0] = udbyte(sdint4(x));
    *out_len = 1;
    return 1;
  }
  const double h = x * 100;
  // 16777215 is the largest number three bytes hold, so the form ends at 167772.15. Being written
  // as a negated range test, it turns NaN away before the integer conversion.
  if (!(h >= 0 && h <= 16777215.0)) return 0;  // NaN and negatives too
  const sdint4 c = sdint4(h);
  // The product must be a whole number as computed; a value with more than two decimals, such as
  // 0.125 (12.5 hundredths), is refused.
  if (double(c) != h) return 0;
  // Bit 0x80 tells hundredths from whole numbers in the one-byte form, which leaves seven bits for
  // the count: 0.00 to 1.27.
  if (c <= 127) {
    dst[0] = udbyte(0x80 | c);
    *out_len = 1;
    return 1;
  }
  dst[0] = udbyte(c), dst[1] = udbyte(c >> 8), dst[2] = udbyte(c >> 16);
  *out_len = 3;
  return 2;
}

void dta_decompress_float(const udbyte *src, double *x, udint2 len) {
  if (len == 1) {
    *x = (src[0] & 0x80) ? double(src[0] & 0x7F) / 100 : double(src[0]);
    return;
  }
  // The caller must supply three bytes for any length other than 1; the low byte comes first.
  udint4 c = src[0] | udint4(src[1]) << 8 | udint4(src[2]) << 16;
  *x = double(c) / 100;
}

// The year sits in the low 15 bits of the first two bytes. It shrinks to 7 bits as an offset from
// 1970, while the top bit of d[1] and the whole of d[2] are carried over unchanged. Year 2024
// gives offset 54, so the first byte is 36 or B6.
sdint4 dta_compress_date(const udbyte *d, udbyte *dst) {
  sdint4 y = sdint4((d[0] | udint4(d[1]) << 8) & 0x7FFF);
  if (y - 1970 < 0 || y - 1970 > 127) return 0;
  dst[0] = udbyte((y - 1970) | (d[1] & 0x80));
  dst[1] = d[2];
  return 1;
}

// Puts the year back from its offset: 54 gives 2024, 0x07E8, so d[0] is E8 and d[1] is 07 plus the
// carried top bit.
void dta_decompress_date(const udbyte *s, udbyte *d) {
  udint4 y = (s[0] & 0x7Fu) + 1970;
  d[0] = udbyte(y);
  d[1] = udbyte((y >> 8) | (s[0] & 0x80));
  d[2] = s[1];
}

// n goes in as the source length and comes back as the packed size. A result longer than the
// source counts as a failure, one of equal length is kept.
sdint4 dta_compress_binary_normal(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len) {
  udint4 n = len;
  if (cpr_compress(dst, &n, src, len) != CPR_OK || n > len) return 0;
  *out_len = udint2(n);
  return 1;
}

// The result means different things on the two paths: with bmj set, 0 is returned although dst and
// *out_len have been written; without it, 0 means the value was not compressed.
sdint4 dta_compress_binary(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len, udint2,
                           sdint4 bmj) {
  return bmj ? dta_compress_bmj_bitmap_info(src, len, dst, out_len)
             : dta_compress_binary_normal(src, len, dst, out_len);
}

sdint4 dta_decompress_binary_normal(const udbyte *src, udint2 len, udbyte *dst, udint2 cap,
                                    udint2 *out_len) {
  // The limit holds however large cap is, so a body that inflates to more than 8,000 bytes is not
  // returned whole.
  udint4 n = cap < 8000 ? cap : 8000;
  sdint4 rc = cpr_uncompress(dst, &n, src, len);
  *out_len = rc == CPR_OK ? udint2(n) : 0;
  return rc;
}

// With a mode other than 1, *out_len and dst stay as they were, so a result of 0 alone does not
// show that bytes were produced.
sdint4 dta_decompress_binary(const udbyte *src, udint2 len, udbyte *dst, udint2 cap,
                             udint2 *out_len, udint2 mode) {
  return mode == 1 ? dta_decompress_binary_normal(src, len, dst, cap, out_len) : 0;
}

void dta_bmj_set_compress_type(udbyte *dst, udbyte type) { dst[0] = type; }

udbyte dta_bmj_get_compress_type(const udbyte *src, udbyte *out) { return *out = src[0]; }

// Writes a type byte and then the body. The length alone picks the form: exactly 2,048 bytes are
// taken as a bitmap, zlib first and raw if that fails or grows; any other length is taken as a
// list of bit numbers and copied as it stands.
sdint4 dta_compress_bmj_bitmap_info(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len) {
  if (len == DTA_BMJ_BITMAP_LEN) {
    udint2 n = 0;
    if (dta_compress_binary_normal(src, len, dst + 1, &n) == 1) {
      dta_bmj_set_compress_type(dst, DTA_BMJ_TYPE_ZLIB);
      *out_len = udint2(n + 1);
      return 0;
    }
    dta_bmj_set_compress_type(dst, DTA_BMJ_TYPE_RAW);
    // Overwrites the whole body area, so nothing a failed compression may have put there remains.
    std::memcpy(dst + 1, src, DTA_BMJ_BITMAP_LEN);
    *out_len = DTA_BMJ_BITMAP_LEN + 1;
    return 0;
  }
  dta_bmj_set_compress_type(dst, DTA_BMJ_TYPE_LIST);
  std::memcpy(dst + 1, src, len);
  *out_len = udint2(len + 1);
  return 0;
}

sdint4 dta_bitmap_info_set_nth_bit_in_str(udbyte *bitmap, udint2 n) {
  if (n >= DTA_BMJ_BIT_CNT) return DTA_CPR_BAD;
  // Bits count from the high end of each byte: bit 0 is 0x80 of byte 0, and bit 10 is 0x20 of byte
  // 1.
  udbyte m = udbyte(0x80 >> (n & 7));
  if (bitmap[n >> 3] & m) return DTA_EC_BMJ_DUP;
  bitmap[n >> 3] |= m;
  return 0;
}

// Returns dst for types 1 and 2, but a pointer into src for any other type, so the caller must use
// the returned pointer and keep src alive as long as it does. Failure shows in the null result;
// *out_len may be left untouched then.
const udbyte *dta_decompress_bmj_bitmap_info(const udbyte *src, udint2 len, udbyte *dst, udint2 cap,
                                             udint2 *out_len) {
  // Without this the type byte would be read from an empty source and len - 1 would wrap to 65535.
  if (len == 0) return nullptr;
  udbyte type;
  dta_bmj_get_compress_type(src, &type);
  const udint2 pl = udint2(len - 1);
  if (type == DTA_BMJ_TYPE_ZLIB) {
    // Anything but a whole bitmap would leave the caller reading past it.
    if (cap < DTA_BMJ_BITMAP_LEN) return nullptr;
    if (dta_decompress_binary_normal(src + 1, pl, dst, cap, out_len) != CPR_OK ||
        *out_len != DTA_BMJ_BITMAP_LEN)
      return nullptr;
    return dst;
  }
  if (type == DTA_BMJ_TYPE_LIST) {
    if (cap < DTA_BMJ_BITMAP_LEN) return nullptr;
    // The list names only the bits that are set, so all others have to start at zero.
    std::memset(dst, 0, DTA_BMJ_BITMAP_LEN);
    // Steps over whole two-byte numbers; an odd byte at the end is ignored.
    for (udint4 o = 0; o + 1 < pl; o += 2) {
      udint2 bit;
      // Copied rather than read through a pointer, because the list starts one byte into the
      // source and may be unaligned. The number is taken in the machine's byte order.
      std::memcpy(&bit, src + 1 + o, 2);
      if (bit >= DTA_BMJ_BIT_CNT) return nullptr;
      (void)dta_bitmap_info_set_nth_bit_in_str(dst, bit);  // a repeat stays set
    }
    *out_len = DTA_BMJ_BITMAP_LEN;
    return dst;
  }
  *out_len = pl;
  return src + 1;
}

sdint4 dta_compress_dec(void) { return 0; }

sdint4 dta_decompress_dec(udbyte first, udint2 prec, const udbyte *src, udint2 n, udbyte *dst,
                          udint2 *out_len) {
  // Precision 5 gives 4 bytes: the first byte, then three more. With n = 2 the result is first, 0,
  // src[0], src[1], so the stored bytes end up right-aligned.
  const udint4 size = (udint4(prec) + 3) / 2;
  // One byte is reserved for first; a larger n would make the fill length below wrap to a huge
  // count.
  if (size == 0 || n > size - 1) return DTA_CPR_BAD;
  dst[0] = first;
  std::memset(dst + 1, 0, size - 1 - n);
  std::memcpy(dst + size - n, src, n);
  *out_len = udint2(size);
  return 0;
}

// Builds everything in a local heap and publishes the globals only after the last step that can
// fail, so a failed build leaves them unchanged. Entries point at the strings of dta_cpr_tpch_strs
// without copying them.
sdint4 dta_cpr_words_create(void *session, udint4 n_cells) {
  if (dta_cpr_word_heap != nullptr) return 0;
  if (n_cells == 0) n_cells = 1;
  mem_heap *heap =
      mem_heap_create_low(session, nullptr, nullptr, 0, nullptr, __FILE__, __LINE__, 0);
  if (heap == nullptr) return -503;
  auto *ents = static_cast<dta_cpr_word *>(mem_heap_alloc_low(
      session, heap, sizeof(dta_cpr_word) * DTA_CPR_WORD_CNT, 0, __FILE__, __LINE__));
  hash_table *tbl = ents ? hash_create_in_heap(session, heap, n_cells) : nullptr;
  if (tbl == nullptr) {
    // Entries and table live in this heap, so one call releases whatever had been made.
    mem_heap_free(session, heap);
    return -503;
  }
  udint4 code = 1;
  for (udint4 i = 0; i < DTA_CPR_WORD_CNT; i++) {
    dta_cpr_word *e = &ents[i];
    e->str = dta_cpr_tpch_strs[i];
    e->len = udint2(std::strlen(e->str));
    e->code = code;
    udint4 f = 0;
    // The fold takes up to four leading bytes, upper-cased, first byte highest: "AIR" gives
    // 0x414952. Words alike in those bytes share a cell whatever their case, so all the "Brand#"
    // entries form one chain, and a lookup must use the same fold and constant.
    for (udint4 k = 0; k < e->len && k < 4; k++)
      f = f * 256 + udbyte(std::toupper(udbyte(e->str[k])));
    hash_cell *cell = hash_get_nth_cell(tbl, (f ^ 0x62946A4Fu) % tbl->n_cells);
    // New entries go to the head, so of two equal words the one with the higher code comes first
    // in the chain: "FURNITURE" is met as 70 before 48.
    e->next = static_cast<dta_cpr_word *>(cell->node);
    cell->node = e;
    dta_cpr_words_array[code] = e;
    // Skips 240 to 255, since a one-byte code in that range would read as a flag byte.
    code = code == 239 ? 256 : code + 1;
  }
  dta_cpr_next_word_code = code;
  dta_cpr_words_tbl = tbl;
  dta_cpr_word_heap = heap;
  return 0;
}

// Must not overlap a word decode, which reads entries from this heap. Clearing the array matters
// as much as freeing: its pointers lead into the released memory, and a null entry is what makes
// word_decode refuse a code. The cleared heap pointer lets a later build run.
void dta_cpr_words_free(void *session) {
  mem_heap_free(session, dta_cpr_word_heap);
  dta_cpr_word_heap = nullptr;
  dta_cpr_words_tbl = nullptr;
  std::memset(dta_cpr_words_array, 0, sizeof dta_cpr_words_array);
  dta_cpr_next_word_code = 1;
}

}  // extern "C"
