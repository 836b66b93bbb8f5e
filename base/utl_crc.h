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
#endif
