// CRC-32 (IEEE 802.3) and CRC-32C (Castagnoli), both reflected with the
// initial and final values complemented.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// CRC-32 of len bytes; a null pointer or a length of 0 gives 0.
ZQL_EXPORT udint4 utl_calc_crc32(const void *data, udint4 len);
// CRC-32C of len bytes; a null pointer or a length of 0 gives 0. Inline in
// C++ (below): one call through the processor's implementation.
#ifndef __cplusplus
udint4 utl_calc_crc32c(const void *data, udint4 len);
#endif

ZQL_C_END

#ifdef __cplusplus
#include <cstring>

namespace kx {
// Running forms: crc is the value of the bytes before (0 at the start), so
// crc32_update(crc32_update(0, a), b) is the CRC of a followed by b.
udint4 crc32_update(udint4 crc, const void *data, size_t len);
udint4 crc32c_update(udint4 crc, const void *data, size_t len);
// The portable table forms, used where the processor lacks the instructions.
udint4 crc32_update_table(udint4 crc, const void *data, size_t len);
udint4 crc32c_update_table(udint4 crc, const void *data, size_t len);

// The running form of CRC-32C for this processor, chosen once at load (before
// that, a stub that chooses); read with a relaxed atomic load.
using crc32c_fn = udint4 (*)(udint4 crc, const void *data, size_t len);
extern crc32c_fn crc32c_impl;
}  // namespace kx

extern "C" inline udint4 utl_calc_crc32c(const void *data, udint4 len) {
  return __atomic_load_n(&kx::crc32c_impl, __ATOMIC_RELAXED)(0, data, len);
}

namespace kx {
// Set once, at load, when the processor has the crc32 instruction; read with
// a relaxed atomic load.
extern bool crc32c_has_insn;

// The running form (crc32c_update) for short buffers, inline in the caller:
// a buffer under 384 bytes takes one chain of crc32 instructions (8 bytes a
// step, then 4, 2 and 1), with no call and none of the long path's set-up;
// anything else, or a processor without the instruction, crc32c_update.
// The instruction is written as assembly so that callers need no target
// attribute (a function with one cannot be inlined into them).
static inline udint4 crc32c_short(udint4 crc, const void *data, size_t len) {
  if (KX_LIKELY(__atomic_load_n(&crc32c_has_insn, __ATOMIC_RELAXED)) && len < 384 &&
      data != nullptr) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    unsigned long long r = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
      unsigned long long w;
      memcpy(&w, p, 8);
      __asm__("crc32q %1, %0" : "+r"(r) : "rm"(w));
    }
    udint4 r32 = static_cast<udint4>(r);
    if (KX_UNLIKELY(len != 0)) {
      if (len & 4) {
        udint4 w;
        memcpy(&w, p, 4);
        __asm__("crc32l %1, %0" : "+r"(r32) : "rm"(w));
        p += 4;
      }
      if (len & 2) {
        udint2 w;
        memcpy(&w, p, 2);
        __asm__("crc32w %1, %0" : "+r"(r32) : "rm"(w));
        p += 2;
      }
      if (len & 1) __asm__("crc32b %1, %0" : "+r"(r32) : "rm"(*p));
    }
    return ~r32;
  }
  return __atomic_load_n(&crc32c_impl, __ATOMIC_RELAXED)(crc, data, len);
}
}  // namespace kx
#endif
