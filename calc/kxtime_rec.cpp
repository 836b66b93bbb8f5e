// The seven stored forms of the date-time types. Every form is one
// little-endian bit string; the encoders and decoders do not validate.
#include <string.h>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

namespace {

// The value as two words (bytes 0-7 and 8-12): reading the fields from
// registers avoids the partial stores and wide reloads of the packed copy.
struct kx_words {
  udint8 lo;
  udint8 hi;
};

inline kx_words kx_words_of(const kxtime &v) {
  // One 13-byte copy into a 128-bit word stays in the argument registers.
  unsigned __int128 x = 0;
  memcpy(&x, &v, sizeof(kxtime));
  kx_words w;
  w.lo = (udint8)x;
  w.hi = (udint8)(x >> 64);
  return w;
}

inline udint4 kx_w_frac(const kx_words &w) {
  return (udint4)(w.lo >> 56) | ((udint4)(w.hi & 0xFFFF) << 8) |
         ((udint4)((w.hi >> 32) & 0xFF) << 24);
}

inline void kx_date_put_w(const kx_words &w, udbyte *o) {
  udint4 y = (udint4)(w.lo & 0xFFFF);
  udint4 m = (udint4)(w.lo >> 16) & 0xFF;
  udint4 d = (udint4)(w.lo >> 24) & 0xFF;
  o[0] = (udbyte)y;
  o[1] = (udbyte)(((y >> 8) & 0x7F) | ((m & 1) << 7));
  o[2] = (udbyte)(((m >> 1) & 7) | (d << 3));
}

inline void kx_time_put_w(const kx_words &w, udint4 f, bool nano, udbyte *o) {
  udint4 h = (udint4)(w.lo >> 32) & 0xFF;
  udint4 n = (udint4)(w.lo >> 40) & 0xFF;
  udint4 s = (udint4)(w.lo >> 48) & 0xFF;
  o[0] = (udbyte)(h | ((n & 7) << 5));
  o[1] = (udbyte)(((n >> 3) & 7) | (s << 3));
  o[2] = (udbyte)(((s >> 5) & 1) | ((f << 1) & 0xFE));
  o[3] = (udbyte)(f >> 7);
  o[4] = (udbyte)(f >> 15);
  if (nano) o[5] = (udbyte)(f >> 23);
}

inline void kx_date_put(const kxtime &v, udbyte *o) { kx_date_put_w(kx_words_of(v), o); }

inline void kx_time_put(const kxtime &v, udint4 f, bool nano, udbyte *o) {
  kx_time_put_w(kx_words_of(v), f, nano, o);
}

inline void kx_tz_put(sdint2 tz, udbyte *o) { kx_le_put_i16(o, tz); }

inline sdint2 kx_tz_get(const udbyte *in) { return kx_le_get_i16(in); }

inline void kx_date_get(const udbyte *in, kxtime *out) {
  sdint4 v = in[0] | ((in[1] & 0x7F) << 8);
  out->year = (sdint2)(v <= 9999 ? v : v - 32768);
  out->month = (udbyte)((in[1] >> 7) | ((in[2] & 7) << 1));
  out->day = (udbyte)(in[2] >> 3);
}

inline void kx_time_get(const udbyte *in, bool nano, kxtime *out) {
  out->hour = (udbyte)(in[0] & 0x1F);
  out->minute = (udbyte)((in[0] >> 5) | ((in[1] & 7) << 3));
  out->second = (udbyte)((in[1] >> 3) | ((in[2] & 1) << 5));
  udint4 f = (udint4)(in[2] >> 1) | ((udint4)in[3] << 7);
  if (nano)
    f |= ((udint4)in[4] << 15) | ((udint4)(in[5] & 0x7F) << 23);
  else
    f = (f | ((udint4)(in[4] & 0x1F) << 15)) * 1000;
  kxtime_set_frac_low(out, f);
}

inline void kxdt_put(const kxtime &v, bool nano, udbyte *out) {
  kx_words w = kx_words_of(v);
  kx_date_put_w(w, out);
  udint4 f = kx_w_frac(w);
  kx_time_put_w(w, nano ? f : f / 1000, nano, out + KX_DATE_LEN);
}

inline void kxdt_get(const udbyte *in, bool nano, kxtime *out) {
  kx_date_get(in, out);
  kx_time_get(in + KX_DATE_LEN, nano, out);
  out->tz = KXTIME_TZ_NONE;
}

inline void kxtime_set_date_1900(kxtime *out) {
  out->year = 1900;
  out->month = 1;
  out->day = 1;
}

}  // namespace

void kxdt_date_encode_fast(kxtime v, udbyte *out) { kx_date_put(v, out); }

void kxdt_time_encode_fast(kxtime v, udbyte *out) {
  kx_time_put(v, kxtime_frac_low(v) / 1000, false, out);
}

void kxdt_time_tz_encode_fast(kxtime v, udbyte *out) {
  kx_time_put(v, kxtime_frac_low(v) / 1000, false, out);
  kx_tz_put(v.tz, out + KX_TIME_LEN);
}

void kxdt_encode_fast_low(kxtime v, sdint4 type, udbyte *out) {
  kxdt_put(v, type == DT_TYPE_DATETIME2, out);
}

void kxdt_encode_fast(kxtime v, udbyte *out) { kxdt_encode_fast_low(v, DT_TYPE_DATETIME, out); }

void kxdt2_encode_fast(kxtime v, udbyte *out) { kxdt_encode_fast_low(v, DT_TYPE_DATETIME2, out); }

void kxdt_tz_encode_fast_low(kxtime v, sdint4 type, udbyte *out) {
  bool nano = type == DT_TYPE_DATETIME2_TZ;
  kxdt_put(v, nano, out);
  kx_tz_put(v.tz, out + (nano ? KXDT2_LEN : KXDT_LEN));
}

void kxdt_tz_encode_fast(kxtime v, udbyte *out) {
  kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME_TZ, out);
}

void kxdt2_tz_encode_fast(kxtime v, udbyte *out) {
  kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME2_TZ, out);
}

void kx_date_decode_fast(const udbyte *in, kxtime *out) {
  kx_date_get(in, out);
  out->hour = out->minute = out->second = 0;
  kxtime_set_frac_low(out, 0);
  out->tz = KXTIME_TZ_NONE;
}

void kx_time_decode_fast(const udbyte *in, kxtime *out) {
  kxtime_set_date_1900(out);
  kx_time_get(in, false, out);
  out->tz = KXTIME_TZ_NONE;
}

void kx_time_tz_decode_fast(const udbyte *in, kxtime *out) {
  kxtime_set_date_1900(out);
  kx_time_get(in, false, out);
  out->tz = kx_tz_get(in + KX_TIME_LEN);
}

void kxdt_decode_fast_low(const udbyte *in, sdint4 ns_flag, kxtime *out) {
  kxdt_get(in, ns_flag != 0, out);
}

void kxdt_decode_fast(const udbyte *in, kxtime *out) { kxdt_decode_fast_low(in, 0, out); }

void kxdt2_decode_fast(const udbyte *in, kxtime *out) { kxdt_decode_fast_low(in, 1, out); }

void kxdt_tz_decode_fast(const udbyte *in, kxtime *out) {
  kxdt_get(in, false, out);
  out->tz = kx_tz_get(in + KXDT_LEN);
}

void kxdt2_tz_decode_fast(const udbyte *in, kxtime *out) {
  kxdt_get(in, true, out);
  out->tz = kx_tz_get(in + KXDT2_LEN);
}

namespace {

// The stored forms as bit strings in one or two words: the date is 24 bits
// (year 15, month 4, day 5), the time 40 bits (hour 5, minute 6, second 6,
// microseconds 23) or 48 (nanoseconds 31). Each form is then one copy of
// its length, and a decoded value leaves in registers instead of being
// assembled byte by byte in memory (which costs a store-forwarding stall).
inline udint8 kx_date_bits(const kx_words &w) {
  udint4 y = (udint4)(w.lo & 0x7FFF);
  udint4 m = (udint4)(w.lo >> 16) & 0xF;
  udint4 d = (udint4)(w.lo >> 24) & 0x1F;
  return y | (m << 15) | (d << 19);
}

inline udint8 kx_time_bits(const kx_words &w, udint4 f) {
  udint8 h = (w.lo >> 32) & 0xFF;
  udint8 n = (w.lo >> 40) & 0x3F;
  udint8 s = (w.lo >> 48) & 0x3F;
  return h | (n << 5) | (s << 11) | ((udint8)f << 17);
}

inline udint8 kx_w_tz(const kx_words &w) { return (w.hi >> 16) & 0xFFFF; }

inline void kx_put_bytes(udbyte *out, udint8 bits, size_t n) { memcpy(out, &bits, n); }

// The first n bytes of a form as one little-endian word, from whole loads
// put together in registers (bytes copied into a word in memory would be
// reloaded across two stores).
inline udint8 kx_get_bytes(const udbyte *in, size_t n) {
  switch (n) {
    case 2:
      return kx_le_get_u16(in);
    case 3:
      return kx_le_get_u16(in) | ((udint8)in[2] << 16);
    case 5:
      return kx_le_get_u32(in) | ((udint8)in[4] << 32);
    case 7:
      return kx_le_get_u32(in) | ((udint8)kx_le_get_u32(in + 3) << 24);
    default:
      return kx_le_get_u64(in);
  }
}

// Year, month and day bytes of the value's first word from the date bits.
inline udint8 kx_lo_of_date(udint8 bits) {
  udint8 raw = bits & 0x7FFF;
  udint8 year = raw <= 9999 ? raw : raw | 0x8000;  // 10000.. are the negative years
  return year | (((bits >> 15) & 0xF) << 16) | (((bits >> 19) & 0x1F) << 24);
}

// 1900-01-01, the date of the time types.
constexpr udint8 kLoDate1900 = 1900 | (1u << 16) | (1u << 24);

// Written as 8, 4 and 1 bytes, the parts in which the value is returned:
// the compiler then keeps it in the two return registers (one 13-byte copy
// would go through the stack).
inline kxtime kx_of_words(udint8 lo, udint8 hi) {
  kxtime v;
  udint4 mid = (udint4)hi;
  memcpy(&v, &lo, 8);
  memcpy((udbyte *)&v + 8, &mid, 4);
  v.frac_hi = (udbyte)(hi >> 32);
  return v;
}

// The value's two words from the date word, the time bits and the zone.
inline kx_words kx_words_of_parts(udint8 lo_date, udint8 tbits, bool nano, udint4 tz) {
  udint4 f = nano ? (udint4)(tbits >> 17) & 0x3FFFFFFF : ((udint4)(tbits >> 17) & 0xFFFFF) * 1000;
  kx_words w;
  w.lo = lo_date | ((tbits & 0x1F) << 32) | (((tbits >> 5) & 0x3F) << 40) |
         (((tbits >> 11) & 0x3F) << 48) | ((udint8)(f & 0xFF) << 56);
  w.hi = ((f >> 8) & 0xFFFF) | ((udint8)(tz & 0xFFFF) << 16) | ((udint8)(f >> 24) << 32);
  return w;
}

// The local-zone shift of a read value, out of line. A value that cannot
// be moved stays unmoved.
__attribute__((noinline)) void kx_shift_minutes(void *env, kx_words *w, sdint4 shift_min) {
  kxtime v = kx_of_words(w->lo, w->hi), moved;
  if (kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, (sdint2)shift_min, &moved) == 0)
    *w = kx_words_of(moved);
}

// The same for a value to be stored: 0 when it cannot be moved.
__attribute__((noinline)) bool kx_shift_minutes_strict(void *env, kx_words *w, sdint4 shift_min) {
  kxtime v = kx_of_words(w->lo, w->hi), moved;
  if (kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, (sdint2)shift_min, &moved) != 0) return false;
  *w = kx_words_of(moved);
  return true;
}

}  // namespace

sdint4 kxtime_write_to_rec4(void *env, kxtime v, sdint4 type, udbyte *out, sdint4 shift_flag,
                            sdint4 shift_min) {
  // Every field is read from the two words, so the value never needs a
  // trip through memory on the common paths.
  kx_words w = kx_words_of(v);
  switch (type) {
    case DT_TYPE_DATE:
      kx_put_bytes(out, kx_date_bits(w), KX_DATE_LEN);
      return KX_DATE_LEN;
    case DT_TYPE_TIME:
      kx_put_bytes(out, kx_time_bits(w, kx_w_frac(w) / 1000), KX_TIME_LEN);
      return KX_TIME_LEN;
    case DT_TYPE_TIME_TZ:
      kx_put_bytes(out, kx_time_bits(w, kx_w_frac(w) / 1000) | (kx_w_tz(w) << 40), KX_TIME_TZ_LEN);
      return KX_TIME_TZ_LEN;
    case DT_TYPE_DATETIME_TZ:
      kx_put_bytes(out, kx_date_bits(w) | (kx_time_bits(w, kx_w_frac(w) / 1000) << 24), 8);
      kx_put_bytes(out + KXDT_LEN, kx_w_tz(w), 2);
      return KXDT_TZ_LEN;
    case DT_TYPE_DATETIME2_TZ: {
      udint8 t = kx_time_bits(w, kx_w_frac(w));
      kx_put_bytes(out, kx_date_bits(w) | (t << 24), 8);
      kx_put_bytes(out + 8, ((t >> 40) & 0xFF) | (kx_w_tz(w) << 8), 3);
      return KXDT2_TZ_LEN;
    }
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2: {
      // A value that cannot be moved is not stored unmoved.
      if (KX_UNLIKELY(shift_flag != 0 && (sdint2)shift_min != 0) &&
          !kx_shift_minutes_strict(env, &w, shift_min))
        return 0;
      const bool nano = type == DT_TYPE_DATETIME2;
      const udint4 f = kx_w_frac(w);
      udint8 t = kx_time_bits(w, nano ? f : f / 1000);
      kx_put_bytes(out, kx_date_bits(w) | (t << 24), 8);
      if (!nano) return KXDT_LEN;
      out[8] = (udbyte)(t >> 40);
      return KXDT2_LEN;
    }
    default:
      return 0;
  }
}

kxtime kxtime_from_rec4(void *env, const udbyte *in, sdint4 type, sdint4 shift_flag,
                        sdint4 shift_min) {
  // One construction of the result at the end: with a return per case the
  // compiler assembles the value in a common stack slot.
  kx_words w;
  switch (type) {
    case DT_TYPE_DATE:
      w.lo = kx_lo_of_date(kx_get_bytes(in, KX_DATE_LEN));
      w.hi = (udint8)KXTIME_TZ_NONE << 16;
      break;
    case DT_TYPE_TIME:
      w = kx_words_of_parts(kLoDate1900, kx_get_bytes(in, KX_TIME_LEN), false, KXTIME_TZ_NONE);
      break;
    case DT_TYPE_TIME_TZ: {
      udint8 x = kx_get_bytes(in, KX_TIME_TZ_LEN);
      w = kx_words_of_parts(kLoDate1900, x, false, (udint4)(x >> 40));
      break;
    }
    case DT_TYPE_DATETIME_TZ: {
      udint8 x = kx_get_bytes(in, 8);
      w = kx_words_of_parts(kx_lo_of_date(x), x >> 24, false, (udint4)kx_get_bytes(in + 8, 2));
      break;
    }
    case DT_TYPE_DATETIME2_TZ: {
      udint8 x = kx_get_bytes(in, 8), y = kx_get_bytes(in + 8, 3);
      w = kx_words_of_parts(kx_lo_of_date(x), (x >> 24) | ((y & 0xFF) << 40), true,
                            (udint4)(y >> 8));
      break;
    }
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2: {
      const bool nano = type == DT_TYPE_DATETIME2;
      udint8 x = kx_get_bytes(in, 8);
      udint8 t = x >> 24;
      if (nano) t |= (udint8)in[8] << 40;
      w = kx_words_of_parts(kx_lo_of_date(x), t, nano, KXTIME_TZ_NONE);
      if (KX_UNLIKELY(shift_flag != 0 && (shift_min & 0xFFFF) != 0))
        kx_shift_minutes(env, &w, shift_min);
      break;
    }
    default:
      w.lo = 0;
      w.hi = (udint8)KXTIME_TZ_NONE << 16;
      break;
  }
  return kx_of_words(w.lo, w.hi);
}

sdint4 kxtime_is_equ_low(kxtime a, kxtime b, sdint4 type) {
  const udbyte *pa = (const udbyte *)&a;
  const udbyte *pb = (const udbyte *)&b;
  switch (type) {
    case DT_TYPE_DATE:
      return memcmp(pa, pb, 4) == 0;
    case DT_TYPE_TIME:
      return memcmp(pa + 4, pb + 4, 6) == 0;
    case DT_TYPE_DATETIME:
      return memcmp(pa, pb, 10) == 0;
    case DT_TYPE_TIME_TZ:
      return memcmp(pa + 4, pb + 4, 8) == 0;
    case DT_TYPE_DATETIME_TZ:
      return memcmp(pa, pb, 12) == 0;
    case DT_TYPE_DATETIME2:
      return memcmp(pa, pb, 10) == 0 && pa[12] == pb[12];
    case DT_TYPE_DATETIME2_TZ:
      return memcmp(pa, pb, 13) == 0;
    default:
      return 1;
  }
}
