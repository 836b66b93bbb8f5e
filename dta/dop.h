// The typed value: a 32-bit state word and the value of one type code laid
// out after it. Only the layout lives here; the operations on typed values
// build on it. Every member of the union begins with the state word, so
// `state` may be read whatever the type.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "knl/rt_memobj.h"
#include "pub/mbs/kx_rowid.h"

ZQL_C_BEGIN

// States. A value is null when its state with bit 3 cleared is 0.
#define DOP_STATE_NULL 0u
#define DOP_STATE_VALUE 1u
#define DOP_STATE_UNKNOWN 2u   // BOOLEAN only
#define DOP_STATE_LOW_MARK 3u  // above every null, below every value
#define DOP_STATE_KEY_MIN 5u
#define DOP_STATE_KEY_MAX 6u
#define DOP_STATE_NULL2 8u

#define DOP_IS_NULL(st) ((((udint4)(st)) & ~8u) == 0)

// Strings of up to this many bytes live inside the value.
#define DOP_STR_INLINE 48

typedef struct dop_int {  // codes 3, 5, 6, 7; BOOLEAN 13 keeps its truth in the state
  udint4 state;
  sdint4 v;
} dop_int;

typedef struct dop_int64 {
  udint4 state;
  sdint8 v;
} dop_int64;

typedef struct dop_float {
  udint4 state;
  float v;
} dop_float;

typedef struct dop_double {
  udint4 state;
  double v;
} dop_double;

typedef struct dop_dec {  // codes 9, 24, 25
  udint4 state;
  xdec v;
} dop_dec;

typedef struct dop_dt {  // codes 14, 15, 16, 22, 23, 26, 27
  udint4 state;
  kxtime v;
} dop_dt;

typedef struct dop_ivym {
  udint4 state;
  interval_ym v;
} dop_ivym;

typedef struct dop_ivdt {
  udint4 state;
  interval_dt v;
} dop_ivdt;

typedef struct dop_rowid {
  udint4 state;
  kxrd v;
} dop_rowid;

// The string form (codes 0, 1, 2, 12, 17, 18, 19): data holds len bytes,
// trailing blanks not included, in inl when len is at most 48, else in a
// block of owner (or of whoever the caller says).
typedef struct dop_str {
  udint4 state;
  udint4 len;
  udint4 n_blanks;
  udbyte inl[DOP_STR_INLINE];
  udbyte *data;
  rt_memobj *owner;
} dop_str;

typedef union dop_data {
  udint4 state;
  dop_int i;
  dop_int64 i8;
  dop_float f;
  dop_double d;
  dop_dec dec;
  dop_dt dt;
  dop_ivym ym;
  dop_ivdt ds;
  dop_rowid rd;
  dop_str s;
} dop_data;

ZQL_C_END

#ifdef __cplusplus
static_assert(sizeof(dop_int) == 8 && sizeof(dop_int64) == 16 && sizeof(dop_dec) == 36 &&
                  sizeof(dop_dt) == 20 && sizeof(dop_ivym) == 16 && sizeof(dop_ivdt) == 28 &&
                  sizeof(dop_rowid) == 24 && sizeof(dop_str) == 80,
              "typed value node sizes");
#endif
