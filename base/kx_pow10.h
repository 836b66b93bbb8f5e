// The powers of ten that fit 64 bits, for digit counts and scaling.
#pragma once

#include "base/kx_base.h"

#ifdef __cplusplus
// Entry i is 10^i, so a value has i + 1 digits when it is at least entry i and below entry i + 1:
// 12345 lies between entries 4 and 5 and has 5 digits. The last index is 19, since 10^20 passes
// the unsigned 64-bit limit of about 1.8 * 10^19; a 20-digit value has no upper entry to compare
// with. Entry 19 is also too large for a signed 64-bit integer.
inline constexpr udint8 kx_pow10_u64[20] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
#endif
