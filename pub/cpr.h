// Compression through zlib and snappy, both loaded at run time.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define CPR_OK 0
#define CPR_NOT_LOADED (-1)
#define CPR_ERROR (-2)
#define CPR_BUF_TOO_SMALL (-3)

// Loads zlib: the accelerator build in KX_KAEZIP_PATH when the system
// reports accelerator devices, else "libz.so" then "libz.so.1" (KX_HOME's
// bin folder, then the loader's path). 1 when loaded.
ZQL_EXPORT sdint4 cpr_zlib_load(void);
// Loads "libsnappy.so", then "libsnappy.so.1". 1 when loaded.
ZQL_EXPORT sdint4 cpr_snpy_load(void);
ZQL_EXPORT sdint4 cpr_zlib_is_loaded(void);
ZQL_EXPORT sdint4 cpr_snpy_is_loaded(void);
// 1 when the loaded zlib is the accelerator build.
ZQL_EXPORT sdint4 cpr_zlib_is_accelerated(void);
// Later calls answer -1. The libraries stay mapped until the process ends,
// so a call racing with the unload never runs unmapped code.
ZQL_EXPORT void cpr_unload(void);

// zlib. out_len: capacity in, compressed size out. 0; -3 when out is too
// small (out_len then holds what zlib produced, never less than the
// capacity, so a caller that grows from it always grows); -2 other errors;
// -1 when zlib is not loaded.
ZQL_EXPORT sdint4 cpr_compress(void *out, udint4 *out_len, const void *in, udint4 in_len);
// 0, -2 on any error (a too small out included), -1 when not loaded; never
// writes beyond the capacity.
ZQL_EXPORT sdint4 cpr_uncompress(void *out, udint4 *out_len, const void *in, udint4 in_len);

// snappy, with the same in/out length: 0, -2 on error, -1 when not loaded.
ZQL_EXPORT sdint4 cpr_snpy_compress(const void *in, udint4 in_len, void *out, udint4 *out_len);
ZQL_EXPORT sdint4 cpr_snpy_uncompress(const void *in, udint4 in_len, void *out, udint4 *out_len);
// snappy's bound for len input bytes; -1 when snappy is not loaded.
ZQL_EXPORT sdint8 cpr_snpy_max_compressed_length(udint4 len);

// Where accelerator devices are listed (tests point it elsewhere).
void cpr_set_accel_dev_dir(const char *dir);

ZQL_C_END
