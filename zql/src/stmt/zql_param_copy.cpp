// The runs of copies of an execution's parameter rows: fixed sizes and text
// of the fast columns, a loop made for each shape of row. See
// zql_param_run.h.
#include <array>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_dec.h"
#include "zql/src/stmt/zql_param_run.h"
#include "zql/src/types/zql_util.h"

namespace zql_prow {

namespace {

// The copies of the runs, one form each; the same bytes and refusals as
// fast_value.
template <size_t N>
inline slength fix_copy(udbyte *__restrict out, const fast_col &h, ulength n) {
  const slength v = load_w<slength>(h.ind + n * h.lstep);
  if (v == DSQL_NULL_DATA) {
    put_len_word(out, PARAM_LEN_NULL);
    return 2;
  }
  if (v < 0) return -1;
  put_len_word(out, static_cast<sdint2>(N));
  memcpy(out + 2, h.data + n * h.dstep, N);
  return 2 + static_cast<slength>(N);
}

template <bool ascii>
inline slength text_copy(udbyte *__restrict out, const fast_col &h, ulength n) {
  slength v = load_w<slength>(h.ind + n * h.lstep);
  if (v == DSQL_NULL_DATA) {
    put_len_word(out, PARAM_LEN_NULL);
    return 2;
  }
  const udbyte *data = h.data + n * h.dstep;
  if (v == DSQL_NTS) v = nts_len(data, h.max_len);
  if (v <= 0 || v > h.max_len) return -1;
  put_len_word(out, static_cast<sdint2>(v));
#ifdef __SSE2__
  if (h.wide16) {
    // Bytes 0-15 and the last 16 of max(v, 16): both inside the element;
    // up to 15 bytes past the value are written too (the runs leave room).
    const size_t o = static_cast<size_t>(v > 16 ? v : 16) - 16;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 + o), b);
    if (ascii) {
      const udint8 high = static_cast<udint4>(_mm_movemask_epi8(a)) |
                          static_cast<udint8>(static_cast<udint4>(_mm_movemask_epi8(b))) << o;
      if ((high & ((1ull << v) - 1)) != 0) return -1;
    }
    return 2 + v;
  }
#endif
  udint8 acc;
  if (v <= 32) {
    acc = copy_short(out + 2, data, static_cast<size_t>(v));
  } else {
    memcpy(out + 2, data, static_cast<size_t>(v));
    acc = ascii && !is_ascii(data, v) ? 0x80 : 0;
  }
  if (ascii && (acc & 0x8080808080808080ull) != 0) return -1;
  return 2 + v;
}

inline slength run_copy(udbyte *__restrict out, const fast_col &h, ulength n) {
  switch (h.op) {
    case run_op::fix1:
      return fix_copy<1>(out, h, n);
    case run_op::fix2:
      return fix_copy<2>(out, h, n);
    case run_op::fix4:
      return fix_copy<4>(out, h, n);
    case run_op::fix8:
      return fix_copy<8>(out, h, n);
    case run_op::text:
      return text_copy<false>(out, h, n);
    case run_op::text_ascii:
      return text_copy<true>(out, h, n);
    default:
      return fast_value(out, h, n);
  }
}

// A DEC column from C DOUBLEs, its precision and scale read once a run:
// the stored form straight from the double; fast_value (the cell) for a
// NULL, a bad length and any value the direct form leaves to the decimal.
struct dec_of_double {
  sdint4 prec, scale;
};

inline slength dbl_dec_copy(udbyte *__restrict out, const fast_col &h, ulength n,
                            const dec_of_double &c, sdint4 mask) {
  const slength v = h.ind != nullptr ? load_w<slength>(h.ind + n * h.lstep) : 0;
  if (h.ind == nullptr || h.oct != nullptr || v < 0) return fast_value(out, h, n);
  const int w = zql_conv::dec_rec_of_double(load_w<double>(h.data + n * h.dstep), c.prec, c.scale,
                                            mask, out + 2);
  if (w == 0) return fast_value(out, h, n);
  put_len_word(out, static_cast<sdint2>(w));
  return 2 + w;
}

// One column of a run's loop, at the run's first row.
struct run_col {
  const udbyte *data, *ind;
  ulength dstep, lstep;
  udint8 max_len;  // text: 1 to max_len bytes
  udbyte fix_n;
  bool ascii, wide16;
  udbyte span;
};

// The entry of a value of a fixed size: the bytes written, or -1.
template <size_t size>
inline slength fix_entry(udbyte *__restrict out, const udbyte *data, slength v) {
  if (KX_UNLIKELY(v < 0)) {
    if (v != DSQL_NULL_DATA) return -1;
    put_len_word(out, PARAM_LEN_NULL);
    return 2;
  }
  if constexpr (size == 4) {
    // Length word and value in one move; its last 2 bytes are the next
    // value's place (the runs leave room).
    store_w<udint8>(out, 4u | static_cast<udint8>(load_w<udint4>(data)) << 16);
  } else {
    put_len_word(out, static_cast<sdint2>(size));
    memcpy(out + 2, data, size);
  }
  return 2 + static_cast<slength>(size);
}

// The entry of a text: the bytes written (up to 31 more may be written
// behind them), or -1.
inline slength text_entry(udbyte *__restrict out, const run_col &c, const udbyte *data, slength v) {
  if (KX_UNLIKELY(static_cast<udint8>(v) - 1 >= c.max_len)) {
    if (v == DSQL_NULL_DATA) {
      put_len_word(out, PARAM_LEN_NULL);
      return 2;
    }
    // A terminated text is measured here, then copied as a counted one.
    if (v != DSQL_NTS) return -1;
    v = nts_len(data, static_cast<slength>(c.max_len));
    if (static_cast<udint8>(v) - 1 >= c.max_len) return -1;
  }
  put_len_word(out, static_cast<sdint2>(v));
#ifdef __SSE2__
  if (KX_LIKELY(c.span != 0)) {
    // The element's first and last 16 bytes.
    const size_t o = c.span - 16u;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2), x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 + o), y);
    if (c.ascii) {
      const udint8 high = (static_cast<udint8>(static_cast<udint4>(_mm_movemask_epi8(x))) |
                           static_cast<udint8>(static_cast<udint4>(_mm_movemask_epi8(y))) << o) &
                          ((1ull << v) - 1);
      if (high != 0) return -1;
    }
    return 2 + v;
  }
  if (c.wide16) {
    // Bytes 0-15 and the last 16 of max(v, 16), both inside the element.
    const size_t o = static_cast<size_t>(v > 16 ? v : 16) - 16;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2), x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 + o), y);
    if (c.ascii) {
      // The high bits of the value's bytes: y holds all of them from 16 on.
      const udint4 hx = static_cast<udint4>(_mm_movemask_epi8(x));
      const udint4 hy = static_cast<udint4>(_mm_movemask_epi8(y));
      const udint4 high = v >= 16 ? hx | hy : hx & ((1u << v) - 1);
      if (high != 0) return -1;
    }
    return 2 + v;
  }
#endif
  udint8 acc;
  if (v <= 32) {
    acc = copy_short(out + 2, data, static_cast<size_t>(v));
  } else {
    memcpy(out + 2, data, static_cast<size_t>(v));
    acc = c.ascii && !is_ascii(data, v) ? 0x80 : 0;
  }
  if (c.ascii && (acc & 0x8080808080808080ull) != 0) return -1;
  return 2 + v;
}

template <bool text>
inline slength shape_entry(udbyte *__restrict out, const run_col &c, ulength n) {
  const slength v = load_w<slength>(c.ind + n * c.lstep);
  const udbyte *data = c.data + n * c.dstep;
  if constexpr (text) {
    return text_entry(out, c, data, v);
  } else {
    if (c.fix_n == 4) return fix_entry<4>(out, data, v);
    if (c.fix_n == 8) return fix_entry<8>(out, data, v);
    if (c.fix_n == 2) return fix_entry<2>(out, data, v);
    return fix_entry<1>(out, data, v);
  }
}

// A run's loop for one shape of row: n columns of copies, bit k of `texts`
// set when column k is text. The values of a row are written in order (a
// text's moves may spill into the next value's place, never into a place
// already written); a row fits while it finds its largest size and the
// slack free.
template <udint4 n, udint4 texts>
run_result encode_shape(const fast_col *hot, udbyte *dst, udint8 room, udint8 need, ulength at,
                        udint8 count) {
  run_col c[n];
  for (udint4 k = 0; k < n; k++) {
    const fast_col &h = hot[k];
    c[k] = run_col{h.data,
                   h.ind,
                   h.dstep,
                   h.lstep,
                   static_cast<udint8>(h.max_len > 0 ? h.max_len : 0),
                   h.fix_n,
                   h.ascii_only,
                   h.wide16,
                   h.span};
  }
  const udint8 row_max = need - kRunSlack;
  udbyte *__restrict out = dst;
  udint8 i = 0;
  bool refused = false;
  while (i < count && !refused) {
    // Rows that fit whatever their sizes.
    const udint8 left = room - static_cast<udint8>(out - dst);
    if (left < need) break;
    const udint8 fit = (left - need) / row_max + 1;
    const udint8 stop = count - i < fit ? count : i + fit;
    for (; i < stop; i++) {
      udbyte *const start = out;
      const ulength r = at + i;
      const bool whole = [&]<size_t... k>(std::index_sequence<k...>) {
        slength w = 0;
        return (
            (w = shape_entry<((texts >> k) & 1u) != 0>(out, c[k], r), w >= 0 && (out += w, true)) &&
            ...);
      }
      (std::make_index_sequence<n>{});
      if (KX_UNLIKELY(!whole)) {
        out = start;
        refused = true;
        break;
      }
    }
  }
  return run_result{i, static_cast<udint8>(out - dst), refused};
}

using shape_fn = run_result (*)(const fast_col *, udbyte *, udint8, udint8, ulength, udint8);
constexpr udint4 kShapeMaxCols = 4;

template <udint4 n, size_t... m>
constexpr std::array<shape_fn, sizeof...(m)> shapes_of(std::index_sequence<m...>) {
  return {&encode_shape<n, static_cast<udint4>(m)>...};
}
template <size_t a, size_t b, size_t c, size_t d>
constexpr std::array<shape_fn, a + b + c + d> join(const std::array<shape_fn, a> &w,
                                                   const std::array<shape_fn, b> &x,
                                                   const std::array<shape_fn, c> &y,
                                                   const std::array<shape_fn, d> &z) {
  std::array<shape_fn, a + b + c + d> out{};
  size_t i = 0;
  for (shape_fn f : w) out[i++] = f;
  for (shape_fn f : x) out[i++] = f;
  for (shape_fn f : y) out[i++] = f;
  for (shape_fn f : z) out[i++] = f;
  return out;
}
// The loops of n columns from index 2^n - 2 on, by their text bits.
constexpr auto kShapes =
    join(shapes_of<1>(std::make_index_sequence<2>{}), shapes_of<2>(std::make_index_sequence<4>{}),
         shapes_of<3>(std::make_index_sequence<8>{}), shapes_of<4>(std::make_index_sequence<16>{}));

}  // namespace

sdint4 pick_shape(const fast_col *hot, udint4 n) {
  if (n == 0 || n > kShapeMaxCols) return -1;
  udint4 texts = 0;
  for (udint4 k = 0; k < n; k++) {
    if (hot[k].op == run_op::any) return -1;
    if (hot[k].kind == fastp::text) texts |= 1u << k;
  }
  return static_cast<sdint4>((1u << n) - 2 + texts);
}

// Rows at..at + count - 1 of copies into dst (room bytes), while each row
// finds its largest size and the slack free; a row with a value the copies
// refuse is left whole to the general path.
run_result encode_rows(const param_plan *p, udbyte *dst, udint8 room, ulength at, udint8 count) {
  run_result res{0, 0, false};
  const udint8 need = p->fast_row_max + kRunSlack;
  if (room < need) return res;
  if (p->shape >= 0)
    return kShapes[static_cast<size_t>(p->shape)](p->hot, dst, room, need, at, count);
  const udint4 n = p->n;
  const fast_col *hot = p->hot;
  // DEC columns of C DOUBLEs (among the first 32), converted in the loop.
  const zql_c2d_cell dbl_cell =
      zql_conv_c2d_map()[RAZA_C_DOUBLE * ZQL_CONV_N_CLIENT + zql_get_client_dtype(DT_DEC)];
  dec_of_double dd[32];
  udint4 dd_cols = 0;
  for (udint4 k = 0; k < n && k < 32; k++) {
    const fast_col &h = hot[k];
    if (h.kind != fastp::cell || h.cell != dbl_cell || h.dt_form != dt_none || h.text_src) continue;
    zql_conv::dec_prec_scale(h.dt, &dd[k].prec, &dd[k].scale);
    dd_cols |= 1u << k;
  }
  const sdint4 mask = dd_cols != 0 ? calc_var_get_double_to_dec_mask(nullptr) : 0;
  udbyte *__restrict out = dst;
  const udbyte *const last = dst + (room - need);  // the last start a row may have
  udint8 i = 0;
  for (; i < count && out <= last; i++) {
    udbyte *const start = out;
    const ulength r = at + i;
    udint4 k = 0;
    for (; k < n; k++) {
      const slength w = ((dd_cols >> k) & 1u) != 0 ? dbl_dec_copy(out, hot[k], r, dd[k], mask)
                                                   : run_copy(out, hot[k], r);
      if (w < 0) break;
      out += w;
    }
    if (KX_UNLIKELY(k < n)) {
      out = start;
      res.refused = true;
      break;
    }
  }
  res.rows = i;
  res.bytes = static_cast<udint8>(out - dst);
  return res;
}

}  // namespace zql_prow
