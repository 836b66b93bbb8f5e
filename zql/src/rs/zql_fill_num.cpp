// The column fill's loops of integer, double and decimal columns. See
// zql_fill_run.h.
#include <string.h>

#include "zql/src/rs/zql_fill_run.h"

namespace zql_fillrun {

namespace {

// Fills one column whose stored values are V and whose bound elements are O. Two forms of the same
// conversion go to fast_loop: the first returns the cell's code, for any binding of the lengths;
// the second returns true only on plain success, so the usual bindings hand every other value to
// the plan, which records its code.
template <typename V, typename O>
void num_loop(col &x, const run &r, run_log &log) {
  // An element shorter than the target: each value's cell refuses it.
  if (x.e0.buf_len < (slength)sizeof(O)) return planned_loop(x, r, log);
  fast_loop(
      x, r, log,
      [](const udbyte *v, sdint4 len, void *dst, slength *w, slength *t) {
        *w = *t = (slength)sizeof(O);
        return zql_rbconv::num<V, O>(v, len, dst);
      },
      [](const udbyte *v, sdint4 len, void *dst, slength *t) {
        *t = (slength)sizeof(O);
        return zql_rbconv::num<V, O>(v, len, dst) == EC_ZQL_SUCCESS;
      });
}

// kPacked: the columns as group_packed lays them.
template <udint4 G, bool kSep, bool kClean, bool kPacked, typename V, typename O>
__attribute__((noinline)) udint4 group_loop(const group_args &a, udint4 i, udint4 *stop) {
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls;
  // Locals the stores cannot reach.
  ptrdiff_t dd[G], di[G], dl[G];
  // Packed columns get offsets from the constants alone: with 8-byte O and G of 3, data at 0, 8,
  // 16. Only dl[0] is still read at run time, because the lengths may start at any distance from
  // the indicators.
  for (udint4 c = 0; c < G; c++) {
    dd[c] = kPacked ? (ptrdiff_t)(c * sizeof(O)) : a.dd[c];
    di[c] = kPacked ? (ptrdiff_t)(c * sizeof(slength)) : a.di[c];
    dl[c] = kPacked ? a.dl[0] + (ptrdiff_t)(c * sizeof(slength)) : a.dl[c];
  }
  // group_walk calls again with the row after a stop, so the addresses are computed from i, not
  // from row 0.
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    // A row that fails while this group is walked needs no test here, even with kClean: the walk
    // resumes after it.
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec *row = fs + i * nc;
#pragma GCC unroll 8
    for (udint4 c = 0; c < G; c++) {
      const zql_fld_rec f = row[c];
      // The cast keeps the comparison signed; against an unsigned sizeof, a NULL's negative length
      // would look large and pass. Columns before c are already written, so the plan takes over at
      // c.
      if (f.len < (sdint4)sizeof(V)) {  // NULL (negative) too
        *stop = c;
        return i;
      }
      V x;
      memcpy(&x, base + f.at, sizeof x);
      // Widening keeps the sign: a 4-byte -5 becomes an 8-byte -5.
      const O o = (O)x;
      memcpy(d + dd[c], &o, sizeof o);
      if (kSep) {
        *(slength *)(li + di[c]) = 0;
        *(slength *)(li + dl[c]) = (slength)sizeof(O);
      } else {
        *(slength *)(li + di[c]) = (slength)sizeof(O);
      }
    }
  }
  return m;
}

using group_fn = udint4 (*)(const group_args &, udint4, udint4 *);

// Turns the two run-time flags into template arguments, so the loop tests neither for each value.
template <udint4 G, bool kPacked, typename V, typename O>
group_fn group_of(bool sep, bool clean) {
  return sep ? (clean ? group_loop<G, true, true, kPacked, V, O>
                      : group_loop<G, true, false, kPacked, V, O>)
             : (clean ? group_loop<G, false, true, kPacked, V, O>
                      : group_loop<G, false, false, kPacked, V, O>);
}

// group_size yields 2 to 6 here, so the last branch is exactly 6.
template <bool kPacked, typename V, typename O>
group_fn group_of(udint4 g, bool sep, bool clean) {
  return g == 2   ? group_of<2, kPacked, V, O>(sep, clean)
         : g == 3 ? group_of<3, kPacked, V, O>(sep, clean)
         : g == 4 ? group_of<4, kPacked, V, O>(sep, clean)
         : g == 5 ? group_of<5, kPacked, V, O>(sep, clean)
                  : group_of<6, kPacked, V, O>(sep, clean);
}

// Returns how many columns from cs[j] on were filled, or 0 when nothing was written and the column
// has to be filled alone.
template <typename V, typename O>
udint4 num_group(cols &cs, udint4 j, sdint4 fast, const run &r, run_log &log) {
  // The element length is checked once here, for each column; group_loop stores without checking
  // it.
  const udint4 g = group_size(cs, j, [fast](const col &x) {
    return x.plan.fast == fast && x.e0.buf_len >= (slength)sizeof(O);
  });
  if (g == 0) return 0;
  const col &x0 = cs[j];
  // The first column's layout speaks for the group, since group_size takes only columns whose
  // lengths are bound alike.
  const bool sep = x0.e0.oct != x0.e0.ind, clean = !log.failed();
  const group_args a = group_of_cols(cs, j, g, r, log);
  const group_fn loop = group_packed(a, g, (ptrdiff_t)sizeof(O))
                            ? group_of<true, V, O>(g, sep, clean)
                            : group_of<false, V, O>(g, sep, clean);
  group_walk(cs, j, g, a, r, log, [&](udint4 i, udint4 *stop) { return loop(a, i, stop); });
  return g;
}

}  // namespace

void num_column(col &x, const run &r, run_log &log, const zql_rbconv::dec_mode &dm) {
  const slength cap = x.e0.buf_len;
  switch (x.plan.fast) {
    case ZQL_D2C_FAST_INT_SLONG:
      return num_loop<sdint4, sdint4>(x, r, log);
    case ZQL_D2C_FAST_INT_SBIGINT:
      return num_loop<sdint4, sdint8>(x, r, log);
    case ZQL_D2C_FAST_BINT_SBIGINT:
      return num_loop<sdint8, sdint8>(x, r, log);
    case ZQL_D2C_FAST_DOUB_DOUB:
      return num_loop<double, double>(x, r, log);
    // No length check comes first, unlike in num_loop: cap goes to dec_doub with each value.
    case ZQL_D2C_FAST_DEC_DOUB: {
      auto conv = [&dm, cap](const udbyte *v, sdint4 len, void *dst, slength *w, slength *t) {
        *w = *t = 8;
        return zql_rbconv::dec_doub(v, len, dst, cap, dm);
      };
      return fast_loop(x, r, log, conv,
                       [&conv](const udbyte *v, sdint4 len, void *dst, slength *t) {
                         slength w;
                         return conv(v, len, dst, &w, t) == EC_ZQL_SUCCESS;
                       });
    }
    default:
      return planned_loop(x, r, log);
  }
}

// The form passed on must be the one of its case, as it admits the neighbouring columns that are
// read as V and written as O. Decimals get 0 and go through num_column.
udint4 num_group_at(cols &cs, udint4 j, const run &r, run_log &log) {
  switch (cs[j].plan.fast) {
    case ZQL_D2C_FAST_INT_SLONG:
      return num_group<sdint4, sdint4>(cs, j, ZQL_D2C_FAST_INT_SLONG, r, log);
    case ZQL_D2C_FAST_INT_SBIGINT:
      return num_group<sdint4, sdint8>(cs, j, ZQL_D2C_FAST_INT_SBIGINT, r, log);
    case ZQL_D2C_FAST_BINT_SBIGINT:
      return num_group<sdint8, sdint8>(cs, j, ZQL_D2C_FAST_BINT_SBIGINT, r, log);
    case ZQL_D2C_FAST_DOUB_DOUB:
      return num_group<double, double>(cs, j, ZQL_D2C_FAST_DOUB_DOUB, r, log);
    default:
      return 0;
  }
}

}  // namespace zql_fillrun
