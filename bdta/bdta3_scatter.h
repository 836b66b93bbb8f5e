// Scattering: entry i of a position array names the source row that becomes
// row i of the destination range. A copy fills the destination from row 0,
// an append from a start row on, and the ex3 append takes positions that
// count from a base. The source is read through its row selector; the
// destination is written at physical rows. State bytes are copied as they
// stand (marks included) unless the source is all-not-null, when every
// destination row of the range gets state 1.
//
// Every member and dispatcher checks start + n against the destination's
// capacity and refuses a range that does not fit with -543 (pushed with its
// name) before writing anything. String members take room for each value
// from the destination's string space (or the memory object once it is full);
// when none can be had the rows from the failing one to the end of the range
// are set to null and -503 is pushed with the member's name.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"

ZQL_C_BEGIN

#define BDTA3_EC_NO_ROOM_IN_DST (-543)

#define BDTA3_DECLARE_SCATTER(f)                                                                  \
  ZQL_EXPORT sdint4 bdta3_col_scatter_copy_##f(rt_env *env, rt_memobj *memobj, bdta3_col *dst,    \
                                               bdta3_col *src, const udint4 *pos, udint4 n);      \
  ZQL_EXPORT sdint4 bdta3_col_scatter_append_##f(rt_env *env, rt_memobj *memobj, bdta3_col *dst,  \
                                                 udint4 start, bdta3_col *src, const udint4 *pos, \
                                                 udint4 n);                                       \
  ZQL_EXPORT sdint4 bdta3_col_scatter_append_##f##_ex3(                                           \
      rt_env *env, rt_memobj *memobj, bdta3_col *dst, udint4 start, bdta3_col *src,               \
      const udint4 *pos, udint4 base, udint4 n);
BDTA3_DECLARE_SCATTER(int)
BDTA3_DECLARE_SCATTER(int64)
BDTA3_DECLARE_SCATTER(dec)
BDTA3_DECLARE_SCATTER(float)
BDTA3_DECLARE_SCATTER(double)
BDTA3_DECLARE_SCATTER(datetime)
BDTA3_DECLARE_SCATTER(iv_ym)
BDTA3_DECLARE_SCATTER(iv_dt)
BDTA3_DECLARE_SCATTER(rowid)
BDTA3_DECLARE_SCATTER(str)
#undef BDTA3_DECLARE_SCATTER

// One string cell: length and blank count, then room for the bytes in the
// destination column data. 0 or -503 (not pushed).
ZQL_EXPORT sdint4 bdta3_colstr_copy(rt_env *env, rt_memobj *memobj, bdta3_coldata *dst_cd,
                                    colstr *dst, const colstr *src);

// Dispatchers by type code. The all-not-null flag is set to the source's
// (copy) or ANDed with it (append) first, also for a type without a family,
// for which nothing else is done and 0 returned.
ZQL_EXPORT sdint4 bdta3_col_scatter_copy(rt_env *env, rt_memobj *memobj, bdta3_col *dst,
                                         bdta3_col *src, const udint4 *pos, udint4 n, udint2 type);
ZQL_EXPORT sdint4 bdta3_col_scatter_append(rt_env *env, rt_memobj *memobj, bdta3_col *dst,
                                           udint4 start, bdta3_col *src, const udint4 *pos,
                                           udint4 n, udint2 type);
ZQL_EXPORT sdint4 bdta3_col_scatter_append_ex3(rt_env *env, rt_memobj *memobj, bdta3_col *dst,
                                               udint4 start, bdta3_col *src, const udint4 *pos,
                                               udint4 base, udint4 n, udint2 type);

// Takes up to count positions from pos[start] on into dst behind its rows,
// bounded by cap rows in all; *next = start + the number taken. -543 (with
// an event-log record) when dst already holds more than cap rows; a column's
// code is pushed and returned with the row count unchanged.
ZQL_EXPORT sdint4 bdta3_append_with_site_ex(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 cap,
                                            udint4 start, udint4 count, const udint4 *pos,
                                            bdta3 *dst, udint4 *next);
// Appends positions pos[start .. end) (at most cap - dst rows) at dst_start;
// *n_out = the number taken. A start at or past src's row count gives 0
// and leaves *n_out untouched.
ZQL_EXPORT sdint4 bdta3_scatter_append(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 start,
                                       bdta3 *dst, udint4 dst_start, udint4 cap, const udint4 *pos,
                                       udint4 end, udint4 *n_out);
// The same for the listed columns only; a column's code is returned unpushed.
ZQL_EXPORT sdint4 bdta3_scatter_append_for_model(rt_env *env, rt_memobj *memobj, bdta3 *src,
                                                 udint4 start, bdta3 *dst, udint4 dst_start,
                                                 udint4 cap, const udint4 *pos, udint4 end,
                                                 udint4 *n_out, udint2 n_cols, const udint2 *cols);

ZQL_C_END
