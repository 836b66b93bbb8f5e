// What the packet writers and readers share: the value encoding of a type
// code and the forms of date-times that the calc layer does not carry yet.
#pragma once

#include <cstring>

#include "bdta/bdta3_pack.h"
#include "calc/kxtime.h"

namespace bdta3_pkt {

enum Kind {
  K_NONE,
  K_STR,  // 0, 1, 2
  K_BIN,  // 12, 17, 18, 19: written as strings, read with blank count 0
  K_INT,
  K_INT64,
  K_FLOAT,
  K_DOUBLE,
  K_DEC,
  K_DATE12,  // 14, 15, 16, 22, 23
  K_DATE13,  // 26, 27
  K_IVYM,
  K_IVDT,
  K_ROWID,
  K_BTP,
  K_MVCC,
};

inline Kind kind_of(udint2 type) {
  switch (type) {
    case 0:
    case 1:
    case 2:
      return K_STR;
    case 12:
    case 17:
    case 18:
    case 19:
      return K_BIN;
    case 3:
    case 5:
    case 6:
    case 7:
    case 13:
    case 29:
      return K_INT;
    case 8:
      return K_INT64;
    case 10:
      return K_FLOAT;
    case 11:
      return K_DOUBLE;
    case 9:
    case 24:
    case 25:
      return K_DEC;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
      return K_DATE12;
    case 26:
    case 27:
      return K_DATE13;
    case 20:
      return K_IVYM;
    case 21:
      return K_IVDT;
    case 28:
      return K_ROWID;
    case 52:
      return K_BTP;
    case 53:
      return K_MVCC;
    default:
      return K_NONE;
  }
}

inline bool is_dec_code(udint2 t) { return t == 9 || t == 24 || t == 25; }

// The 12-byte date-time form: the kxtime bytes with the fraction in
// microseconds (24 bits) instead of nanoseconds.
inline void kxtime_to_org12(const kxtime *t, udbyte *out) {
  udint4 ns = (udint4)t->frac_lo[0] | (udint4)t->frac_lo[1] << 8 | (udint4)t->frac_lo[2] << 16 |
              (udint4)t->frac_hi << 24;
  udint4 us = ns / 1000;
  memcpy(out, t, 7);
  out[7] = (udbyte)us;
  out[8] = (udbyte)(us >> 8);
  out[9] = (udbyte)(us >> 16);
  memcpy(out + 10, &t->tz, 2);
}

inline void kxtime_from_org12(const udbyte *in, kxtime *t) {
  udint4 us = (udint4)in[7] | (udint4)in[8] << 8 | (udint4)in[9] << 16;
  udint4 ns = us * 1000;  // below 2^24 * 1000 < 2^34: wraps only for a bad value
  memcpy(t, in, 7);
  t->frac_lo[0] = (udbyte)ns;
  t->frac_lo[1] = (udbyte)(ns >> 8);
  t->frac_lo[2] = (udbyte)(ns >> 16);
  t->frac_hi = (udbyte)(ns >> 24);
  memcpy(&t->tz, in + 10, 2);
}

// The 28 bytes of a DEC in the plain form: the record without its alignment
// byte (offset 3) and its last byte.
constexpr udint4 kDecPlain = 28;
inline void dec_to_plain(const udbyte *rec, udbyte *out) {
  memcpy(out, rec, 3);
  memcpy(out + 3, rec + 4, 25);
}
inline void dec_from_plain(const udbyte *in, udbyte *rec) {
  memcpy(rec, in, 3);
  rec[3] = 0;
  memcpy(rec + 4, in + 3, 25);
  rec[29] = 0;
}

// The row-version cell: u64 @0, u64 @8, i16 @16, u32 @20, i16 @24 in memory;
// packed as u64, u64, i16, i16, u32.
constexpr udint4 kMvccPacked = 24;
inline void mvcc_pack(const udbyte *cell, udbyte *out) {
  memcpy(out, cell, 18);
  memcpy(out + 18, cell + 24, 2);
  memcpy(out + 20, cell + 20, 4);
}
inline void mvcc_unpack(const udbyte *in, udbyte *cell) {
  memset(cell, 0, 32);
  memcpy(cell, in, 18);
  memcpy(cell + 24, in + 18, 2);
  memcpy(cell + 20, in + 20, 4);
}

// The auto form's running ratio after a packet whose compressed size is r
// percent of its body: the first of a cycle as it is, later the mean with the
// old one, truncated; only the low 8 bits count, held within 1 .. 100.
inline udbyte next_ratio(udbyte old, double r) {
  double v = old == 0 ? r : (old + r) * 0.5;
  udint4 low = v < 0 || v >= 4294967296.0 ? 0 : (udint4)v & 0xFF;
  return (udbyte)(low == 0 ? 1 : low > 100 ? 100 : low);
}

}  // namespace bdta3_pkt
