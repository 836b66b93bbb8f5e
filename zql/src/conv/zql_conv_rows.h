// Internal: the per-row loop the n-row cells share. For each position i the
// loop takes batch row first + i, skips it when it is NULL or failed
// before, converts it, stores its lengths and records its code; one failing
// row never stops the others.
//
// The NULL and failure tests and the length stores are inlined for the
// common row (not NULL, not failed); the exported per-row routines run only
// for the rows that need them, so a batch costs one conversion and a few
// stores a row.
//
// A call whose positions hold no NULL row and none failed before (one scan
// of the state bytes and the failure flags, or the column's all-not-null
// flag) takes a clean pass: no per-row tests, and, unless written lengths
// or the used/written arrays are asked for, no pointer tests either (one
// loop for each layout of the indicator and length arrays: none, either
// alone, one array for both, two arrays). A row that fails in it is recorded as in the other loop;
// that sets only its own flag, so the rows after it stay clean.
#pragma once

#include <cstring>
#include <type_traits>

#include "zql/src/conv/zql_conv.h"
#include "zql/src/conv/zql_conv_fast.h"
#include "zql/src/types/zql_util.h"

namespace zql_rows {

inline void record(row_err_info *err, sdint4 code, udint4 i) {
  if (code != EC_ZQL_SUCCESS) zql_set_err_info_code(err, code, i);
}

// Call-level checks: a bound column and a value array to read.
inline sdint4 check_call(const bdta3_col *col, udint4 n, const col_bind_buf *bind) {
  if (bind == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  if (n > 0 && (col->coldata == nullptr || col->coldata->values == nullptr))
    return EC_ZQL_INVALID_DATA_BUF;
  return EC_ZQL_SUCCESS;
}

// Row `row` of a column's value array (read once a call by the loops).
template <typename V>
inline const V &values(const void *vals, udint4 row) {
  return static_cast<const V *>(vals)[row];
}

// The row loop's view of the call, read once: stores into the bound arrays
// could otherwise alias the records and make every row reload them.
struct loop {
  const udbyte *state;  // null: no NULL rows
  const udbyte *flags;
  udint8 flag_cap;
  slength *ind, *oct, *wlen;
  udbyte *base;
  size_t elem;

  loop(const bdta3_col *col, const row_err_info *err, const col_bind_buf *b)
      : state(col->all_not_null || col->coldata == nullptr ? nullptr : col->coldata->states),
        flags(err ? err->fail_flags : nullptr),
        flag_cap(err ? err->flag_cap : 0),
        ind(b->ind),
        oct(b->oct_len),
        wlen(b->written_len),
        base(static_cast<udbyte *>(b->base)),
        elem((size_t)b->elem_len) {}

  // True when position i is to be converted (see zql_check_data_valid).
  bool valid(const bdta3_col *col, udint4 row, row_err_info *err, udint4 i) const {
    bool flagged = flags && i < flag_cap && flags[i] == 1;
    bool null = state && state[row] == 0;
    if (!flagged && !null) return true;
    return zql_check_data_valid(col, row, err, ind, i) != 0;
  }
  // zql_set_ind_oct_len_ex for a value that is not NULL.
  void lens(udint4 i, slength total, slength written) const {
    if (ind != oct) {
      if (ind) ind[i] = 0;
      if (oct) oct[i] = total;
    } else if (ind) {
      ind[i] = total;
    }
    if (wlen) wlen[i] = written;
  }
};

// Where a call stores a value's lengths (loop::lens), decided once a call:
// the clean loops are made for each layout, so that a row's stores carry no
// tests. `extra`: written lengths or the used/written arrays are asked for
// too, and the loops keep the tests of loop::lens.
enum class lens_at { none, ind, oct, shared, both, extra };

inline lens_at lens_layout(const loop &L, const void *used_lens, const void *written_lens) {
  if (L.wlen != nullptr || used_lens != nullptr || written_lens != nullptr) return lens_at::extra;
  if (L.ind == L.oct) return L.ind ? lens_at::shared : lens_at::none;
  if (L.ind == nullptr) return lens_at::oct;
  return L.oct ? lens_at::both : lens_at::ind;
}

// loop::lens for layout m (for lens_at::extra, loop::lens itself).
template <lens_at m>
inline void put_lens(const loop &L, slength *ind, slength *oct, udint4 i, slength total,
                     slength written) {
  if constexpr (m == lens_at::ind) {
    ind[i] = 0;
  } else if constexpr (m == lens_at::oct) {
    oct[i] = total;
  } else if constexpr (m == lens_at::shared) {
    ind[i] = total;
  } else if constexpr (m == lens_at::both) {
    ind[i] = 0;
    oct[i] = total;
  } else if constexpr (m == lens_at::extra) {
    L.lens(i, total, written);
  }
}

// f(std::integral_constant<lens_at, m>{}) for the layout m.
template <typename F>
inline decltype(auto) by_layout(lens_at m, F &&f) {
  using K = lens_at;
  switch (m) {
    case K::none:
      return f(std::integral_constant<K, K::none>{});
    case K::ind:
      return f(std::integral_constant<K, K::ind>{});
    case K::oct:
      return f(std::integral_constant<K, K::oct>{});
    case K::shared:
      return f(std::integral_constant<K, K::shared>{});
    case K::both:
      return f(std::integral_constant<K, K::both>{});
    default:
      return f(std::integral_constant<K, K::extra>{});
  }
}

// True when no position of the call is NULL or failed before.
inline bool clean(const bdta3_col *col, udint4 first, udint4 n, const row_err_info *err) {
  const udbyte *state =
      col->all_not_null || col->coldata == nullptr ? nullptr : col->coldata->states;
  if (state != nullptr && memchr(state + first, 0, n) != nullptr) return false;
  if (err != nullptr && err->fail_flags != nullptr) {
    udint8 m = n < err->flag_cap ? n : err->flag_cap;
    if (memchr(err->fail_flags, 1, (size_t)m) != nullptr) return false;
  }
  return true;
}

// Rows into a fixed-size target of `size` bytes. conv(vals, row, out, used)
// converts batch row `row` into out (size bytes) and returns 70000 or a
// negative code; used receives the source length. An element shorter than
// the target is refused for the whole call (nothing is written past an
// element); a null data base stores the lengths only, with 70004.
template <bool kClean, slength size, typename Conv>
void fixed_loop(const loop &L, const bdta3_col *col, udint4 first, udint4 n, const void *vals,
                sdint4 *used_lens, slength *written_lens, row_err_info *err, Conv &conv) {
  for (udint4 i = 0; i < n; ++i) {
    udint4 row = first + i;
    if constexpr (!kClean) {
      if (!L.valid(col, row, err, i)) continue;
    }
    udbyte out[size];
    sdint4 used = 0;
    sdint4 code = conv(vals, row, out, &used);
    if (code < 0) {
      zql_set_err_info_code(err, code, i);
      continue;
    }
    slength w = 0;
    if (L.base != nullptr) {
      memcpy(L.base + (size_t)i * L.elem, out, size);
      w = size;
    } else {
      code = EC_ZQL_STR_TRUNC;
    }
    L.lens(i, size, w);
    if (used_lens) used_lens[i] = used;
    if (written_lens) written_lens[i] = w;
    if (code != EC_ZQL_SUCCESS) zql_set_err_info_code(err, code, i);
  }
}

template <slength size, typename Conv>
sdint4 fixed_rows(const bdta3_col *col, udint4 first, udint4 n, sdint4 *used_lens,
                  slength *written_lens, col_bind_buf *bind, row_err_info *err, Conv conv) {
  sdint4 rc = check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  const loop L(col, err, bind);
  if (L.base != nullptr && bind->elem_len < size) return EC_ZQL_BUF_NOT_ENOUGH;
  if (n == 0) return EC_ZQL_SUCCESS;
  const void *vals = col->coldata->values;
  if (!clean(col, first, n, err)) {
    fixed_loop<false, size>(L, col, first, n, vals, used_lens, written_lens, err, conv);
    return EC_ZQL_SUCCESS;
  }
  const lens_at m = lens_layout(L, used_lens, written_lens);
  if (L.base == nullptr || m == lens_at::extra) {
    fixed_loop<true, size>(L, col, first, n, vals, used_lens, written_lens, err, conv);
    return EC_ZQL_SUCCESS;
  }
  // Clean rows with data and no extra arrays: one conversion and the stores
  // of the layout a row.
  by_layout(m, [&](auto k) {
    constexpr lens_at kM = decltype(k)::value;
    udbyte *base = L.base;
    const size_t elem = L.elem;
    slength *ind = L.ind, *oct = L.oct;
    for (udint4 i = 0; i < n; ++i) {
      udbyte out[size];
      sdint4 used;
      sdint4 code = conv(vals, first + i, out, &used);
      if (code < 0) {
        zql_set_err_info_code(err, code, i);
        continue;
      }
      memcpy(base + (size_t)i * elem, out, size);
      put_lens<kM>(L, ind, oct, i, size, size);
      if (code != EC_ZQL_SUCCESS) zql_set_err_info_code(err, code, i);
    }
  });
  return EC_ZQL_SUCCESS;
}

// ---- text targets ----

// The clean pass of the rows of a value made into single-byte text and
// delivered NUL-terminated (the connection's usual form): true when it
// applies, with the call's code in *rc. write is one of the writers of
// zql_conv_fast.h; used_len is the source length a row reports. A text that
// does not fit with its NUL is -70018 for its row, or, for a client that
// truncates, the cut text with 70004: the rule of the other text loop.
template <typename V, typename Writer>
bool text_clean_rows(const bdta3_col *col, udint4 first, udint4 n, const zone_info &z,
                     sdint4 *used_lens, slength *written_lens, col_bind_buf *bind,
                     row_err_info *err, sdint4 used_len, const Writer &write, sdint4 *rc) {
  if (n == 0 || bind == nullptr || bind->base == nullptr || col->coldata == nullptr ||
      col->coldata->values == nullptr || z.local_code == PG_UTF16 || !z.term ||
      !clean(col, first, n, err))
    return false;
  const loop L(col, err, bind);
  const void *vals = col->coldata->values;
  const slength cap = (slength)L.elem;
  const bool cuts = zql_is_oracle_client(z.client_kind) != 0;
  for (udint4 i = 0; i < n; ++i) {
    char buf[512];
    char *dst = reinterpret_cast<char *>(L.base) + (size_t)i * L.elem;
    slength len = 0, written;
    bool placed = false;
    sdint4 code = write(values<V>(vals, first + i), dst, cap, buf, &len, &placed);
    if (code < 0) {
      zql_set_err_info_code(err, code, i);
      continue;
    }
    if (placed) {
      written = len;
    } else if (len < cap) {
      zql_fast::copy_small(dst, buf, len);
      dst[len] = 0;
      written = len;
    } else if (!cuts) {
      zql_set_err_info_code(err, EC_ZQL_BUF_NOT_ENOUGH, i);
      continue;
    } else {
      written = zql_strcpy_n(dst, cap, buf, len, 0, 1, &code);
      if (code < 0) {
        zql_set_err_info_code(err, code, i);
        continue;
      }
    }
    L.lens(i, len, written);
    if (used_lens) used_lens[i] = used_len;
    if (written_lens) written_lens[i] = written;
    record(err, code, i);
  }
  *rc = EC_ZQL_SUCCESS;
  return true;
}

}  // namespace zql_rows
