// The row loops every batch fold shares: the choice between selector or
// not and all-not-null or not is made once per call, each of the four loops
// is instantiated for the fold's per-value function.
#pragma once

#include <cstring>

#include "bop/bfd.h"
#include "dta/ini_seam.h"

namespace bfd {

inline udint4 le32(const udbyte *p) {
  udint4 v;
  std::memcpy(&v, p, 4);
  return v;
}

inline udbyte upper(udbyte b) { return b >= 0x61 ? (udbyte)(b - 0x20) : b; }

// The folds marked as reading CAST_DIGIT_MODE treat an all-not-null column
// as one with states when that parameter is set.
inline bool all_not_null(void *session, const bdta3_col *col, bool reads_cast_digit) {
  if (col->all_not_null == 0) return false;
  if (reads_cast_digit && ini_get_value2(session, INI_CAST_DIGIT_MODE) != 0) return false;
  return true;
}

// fold(row) gives the hash of a row that holds a value.
template <class Fold>
inline void run(const bdta3_col *col, bool ann, udint4 n, udint4 *out, udint4 null_fold,
                Fold fold) {
  const udint2 *sel = col->row_sel;
  const udbyte *st = col->coldata->states;
  if (sel != nullptr) {
    if (ann) {
      for (udint4 i = 0; i < n; i++) out[i] = fold(sel[i]);
    } else {
      for (udint4 i = 0; i < n; i++) {
        udint4 r = sel[i];
        out[i] = st[r] == 1 ? fold(r) : null_fold;
      }
    }
  } else if (ann) {
    for (udint4 i = 0; i < n; i++) out[i] = fold(i);
  } else {
    for (udint4 i = 0; i < n; i++) out[i] = st[i] == 1 ? fold(i) : null_fold;
  }
}

// A selector of at least two entries that all name one row.
inline bool constant_selection(const bdta3_col *col, udint4 n) {
  const udint2 *sel = col->row_sel;
  if (sel == nullptr || n < 2) return false;
  for (udint4 i = 1; i < n; i++)
    if (sel[i] != sel[0]) return false;
  return true;
}

inline udint4 one_row(const bdta3_col *col, bool ann, udint4 r, udint4 null_fold,
                      udint4 (*fold)(const bdta3_col *, udint4)) {
  if (!ann && col->coldata->states[r] != 1) return null_fold;
  return fold(col, r);
}

template <class T>
inline const T *cells(const bdta3_col *col) {
  return static_cast<const T *>(col->coldata->values);
}

}  // namespace bfd
