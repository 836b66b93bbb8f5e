// Sort comparators, equality tests, their tables and lookups, row compares.
#include "bdta/sort2_cmp.h"

#include <cmath>
#include <cstring>

#include "bdta/bdta3_cell.h"
#include "bdta/dta_cmp_val.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_var.h"
#include "dta/ntype.h"
#include "pub/mbs/kx_rowid.h"

namespace {

// Orders and equality tests for two raw batch cells, chosen by type code through tables and
// lookups, then applied key by key to order two batch rows. A caller fetches a comparator per key
// column and hands the array to sort2_row_cmp or sort2_col_cmp, which both run rows_cmp. The
// comparators expect real values, so rows_cmp settles nulls, and state 2 where asked, before it
// calls them. No state is kept between calls, but the blank padding mode and time_zone come from
// global_dta_var, so a change there alters later results.
template <class T>
inline T load(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
// Compares rather than subtracts, because a difference can overflow: -2147483648 against 1 gives 0
// - 1 = -1 here. Floating-point cells go through fcmp instead, since a NaN would come out equal to
// every number.
template <class T>
inline sdint4 cmp3(T a, T b) {
  return (a > b) - (a < b);
}
// Cuts a compare result of any size down to -1, 0 or 1, so that rows_cmp can negate it for a
// descending key without overflow.
inline sdint4 sgn(sdint4 c) { return (c > 0) - (c < 0); }
// The NaN tests must come before the last line, where a NaN would make both comparisons false and
// so equal every number, which is no usable sort order. (5, NaN) gives -1, (NaN, 5) gives 1 and
// (NaN, NaN) gives 0; -0.0 and 0.0 reach the last line and give 0.
template <class F>
inline sdint4 fcmp(F a, F b) {
  if (std::isnan(b)) return std::isnan(a) ? 0 : -1;
  if (std::isnan(a)) return 1;
  return (a > b) - (a < b);
}
// Works on a copy, so the stored cell keeps its missing zone.
inline kxtime with_zone(kxtime v) {
  if (v.tz == KXTIME_TZ_NONE) v.tz = global_dta_var.time_zone;
  return v;
}
inline const colstr *C(const void *p) { return static_cast<const colstr *>(p); }
// The global mode is tested first; the session's mode is asked for only when the global one is not
// 1.
inline bool blank_pad(rt_env *s) {
  return global_dta_var.blank_pad_mode == 1 || dta_var_get_space_compare_mode(s) == 1;
}

// Turns both cells into dop_str form and hands them to the shared LOB compare. name is the calling
// comparator's own name, under which a failing hook's code is pushed. In the branch without a
// context the session is passed as null and both is_text and json as 0, so a JSON compare was
// asked for in vain there and plain byte order decides.
sdint4 lob_cmp(rt_env *s, const void *l, const void *r, sdint4 is_text, sdint4 json,
               const char *name) {
  dop_str a, b;
  bdta3_colstr_to_nstr_fast(C(l), &a);
  bdta3_colstr_to_nstr_fast(C(r), &b);
  // Without an execution context the byte order answers (no hook call).
  if (s == nullptr || s->host2 == nullptr) return dta_cmp_lob_values(nullptr, &a, &b, 0, 0, name);
  return dta_cmp_lob_values(s, &a, &b, is_text, json, name);
}

// off and n count bytes within the stored value, which lets the date-time tests below leave out
// fields that must not count.
inline bool same(const void *l, const void *r, size_t off, size_t n) {
  return memcmp(static_cast<const udbyte *>(l) + off, static_cast<const udbyte *>(r) + off, n) == 0;
}

}  // namespace

extern "C" {

sdint4 sort2_cmp_simple_int(rt_env *, const void *l, const void *r, udint2) {
  return cmp3(load<sdint4>(l), load<sdint4>(r));
}
sdint4 sort_cmp_int_simple(rt_env *, const void *l, const void *r, udint2) {
  return cmp3(load<sdint4>(l), load<sdint4>(r));
}
sdint4 sort2_cmp_simple_ulint(rt_env *, const void *l, const void *r, udint2) {
  return cmp3(load<udint4>(l), load<udint4>(r));
}
sdint4 sort2_cmp_simple_int64(rt_env *, const void *l, const void *r, udint2) {
  return cmp3(load<sdint8>(l), load<sdint8>(r));
}
sdint4 sort2_cmp_simple_float(rt_env *, const void *l, const void *r, udint2) {
  return fcmp(load<float>(l), load<float>(r));
}
sdint4 sort2_cmp_simple_double(rt_env *, const void *l, const void *r, udint2) {
  return fcmp(load<double>(l), load<double>(r));
}
sdint4 sort_cmp_double_simple(rt_env *, const void *l, const void *r, udint2) {
  return fcmp(load<double>(l), load<double>(r));
}
sdint4 sort2_cmp_simple_dec(rt_env *, const void *l, const void *r, udint2) {
  return sgn(xdec_cmp(static_cast<const xdec *>(l), static_cast<const xdec *>(r)));
}
sdint4 sort2_cmp_simple_date(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxtime_date_cmp(load<kxtime>(l), load<kxtime>(r)));
}
sdint4 sort2_cmp_simple_time(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxtime_time_cmp(load<kxtime>(l), load<kxtime>(r)));
}
sdint4 sort2_cmp_simple_datetime(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxtime_cmp(load<kxtime>(l), load<kxtime>(r)));
}
// Both sides get a zone before the compare. Skipping with_zone on one side would let a zone-less
// value be ordered by a different rule from the other.
sdint4 sort2_cmp_simple_time_tz(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxtime_time_tz_cmp(with_zone(load<kxtime>(l)), with_zone(load<kxtime>(r)),
                                global_dta_var.time_zone));
}
sdint4 sort2_cmp_simple_datetime_tz(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxtime_datetime_tz_cmp(with_zone(load<kxtime>(l)), with_zone(load<kxtime>(r))));
}
sdint4 sort2_cmp_simple_ivym(rt_env *, const void *l, const void *r, udint2) {
  interval_ym a = load<interval_ym>(l), b = load<interval_ym>(r);
  return sgn(interval_ym_cmp(&a, &b));
}
sdint4 sort2_cmp_simple_ivdt(rt_env *, const void *l, const void *r, udint2) {
  interval_dt a = load<interval_dt>(l), b = load<interval_dt>(r);
  return sgn(interval_dt_cmp(&a, &b));
}
// The cells are read in place through the pointer, as for decimals, and not copied out with load.
sdint4 sort2_cmp_simple_rowid(rt_env *, const void *l, const void *r, udint2) {
  return sgn(kxrd_cmp(static_cast<const kxrd *>(l), static_cast<const kxrd *>(r)));
}
// The cell function's result is handed on as it is, without sgn. flags reach it unchanged, so a
// caller can ask for a case-insensitive order.
sdint4 sort2_cmp_simple_str(rt_env *s, const void *l, const void *r, udint2 flags) {
  return bdta3_colstr_cmp(s, C(l), C(r), flags);
}
sdint4 sort2_cmp_simple_str_with_blank(rt_env *s, const void *l, const void *r, udint2 flags) {
  return bdta3_colstr_cmp_with_blank(s, C(l), C(r), flags);
}
sdint4 sort2_cmp_binary(rt_env *s, const void *l, const void *r, udint2) {
  return bdta3_col_bin_cmp(s, C(l), C(r));
}
// Only the 0x400 bit of flags matters here: it selects the JSON compare, and without it the cells
// are compared as binary LOBs.
sdint4 sort2_cmp_blob(rt_env *s, const void *l, const void *r, udint2 flags) {
  return lob_cmp(s, l, r, 0, (flags & DTA_CMP_FLAG_JSON) != 0, "sort2_cmp_blob");
}
sdint4 sort2_cmp_clob(rt_env *s, const void *l, const void *r, udint2) {
  return lob_cmp(s, l, r, 1, 0, "sort2_cmp_clob");
}

// ---- equality ---------------------------------------------------------------

sdint4 sort2_equ_normal_cmp(rt_env *, const void *l, const void *r, udint2 len) {
  return memcmp(l, r, len) == 0;
}
// Goes through fcmp rather than the raw bytes, so that -0.0 equals 0.0 and NaNs with different bit
// patterns are equal, just as in the sort order.
sdint4 sort2_equ_float_cmp(rt_env *, const void *l, const void *r, udint2) {
  return fcmp(load<float>(l), load<float>(r)) == 0;
}
sdint4 sort2_equ_double_cmp(rt_env *, const void *l, const void *r, udint2) {
  return fcmp(load<double>(l), load<double>(r)) == 0;
}
// The last parameter of an equality test is a length, not flags, so it is dropped and 0 goes to
// the string compare. Forwarding it would let a length such as 512 (0x200) switch on
// case-insensitive matching.
sdint4 sort2_equ_str_cmp(rt_env *s, const void *l, const void *r, udint2) {
  return bdta3_colstr_cmp(s, C(l), C(r), 0) == 0;
}
sdint4 sort2_equ_str_cmp_with_blank(rt_env *s, const void *l, const void *r, udint2) {
  return bdta3_colstr_cmp_with_blank(s, C(l), C(r), 0) == 0;
}
sdint4 sort2_equ_binary_cmp(rt_env *s, const void *l, const void *r, udint2) {
  return bdta3_col_bin_cmp(s, C(l), C(r)) == 0;
}
sdint4 sort2_equ_xdec_cmp(rt_env *, const void *l, const void *r, udint2) {
  return xdec_cmp(static_cast<const xdec *>(l), static_cast<const xdec *>(r)) == 0;
}
sdint4 sort2_equ_rowid_cmp(rt_env *, const void *l, const void *r, udint2) {
  return kxrd_cmp(static_cast<const kxrd *>(l), static_cast<const kxrd *>(r)) == 0;
}
sdint4 sort2_equ_date_cmp(rt_env *, const void *l, const void *r, udint2) {
  return same(l, r, 0, 4);
}
// Two ranges are compared so that bytes 10 and 11, which hold the zone, are stepped over.
sdint4 sort2_equ_time_cmp(rt_env *, const void *l, const void *r, udint2) {
  return same(l, r, 4, 6) && same(l, r, 12, 1);
}
sdint4 sort2_equ_datetime_cmp(rt_env *, const void *l, const void *r, udint2) {
  return same(l, r, 0, 10) && same(l, r, 12, 1);
}
// One range of 9 bytes from offset 4 covers the time and its zone. There is no with_zone step, so
// a missing zone matches only another missing zone.
sdint4 sort2_equ_time_tz_cmp(rt_env *, const void *l, const void *r, udint2) {
  return same(l, r, 4, 9);
}
sdint4 sort2_equ_datetime_tz_cmp(rt_env *, const void *l, const void *r, udint2) {
  return same(l, r, 0, 13);
}
// Passes 0 as flags, so this test uses the plain LOB compare and never the JSON one.
sdint4 sort2_equ_blob_cmp(rt_env *s, const void *l, const void *r, udint2) {
  return sort2_cmp_blob(s, l, r, 0) == 0;
}
sdint4 sort2_equ_clob_cmp(rt_env *s, const void *l, const void *r, udint2) {
  return sort2_cmp_clob(s, l, r, 0) == 0;
}

// ---- tables and lookups -----------------------------------------------------

const sort2_cmp_fun sort2_cmp_fun_cluster[SORT2_N_CODES] = {
    sort2_cmp_simple_str,
    sort2_cmp_simple_str,
    sort2_cmp_simple_str,
    sort2_cmp_simple_int,
    nullptr,
    sort2_cmp_simple_int,
    sort2_cmp_simple_int,
    sort2_cmp_simple_int,
    sort2_cmp_simple_int64,
    sort2_cmp_simple_dec,
    sort2_cmp_simple_float,
    sort2_cmp_simple_double,
    sort2_cmp_blob,
    sort2_cmp_simple_int,
    sort2_cmp_simple_date,
    sort2_cmp_simple_time,
    sort2_cmp_simple_datetime,
    sort2_cmp_binary,
    sort2_cmp_binary,
    sort2_cmp_clob,
    sort2_cmp_simple_ivym,
    sort2_cmp_simple_ivdt,
    sort2_cmp_simple_time_tz,
    sort2_cmp_simple_datetime_tz,
    sort2_cmp_simple_dec,
    sort2_cmp_simple_dec,
    sort2_cmp_simple_datetime,
    sort2_cmp_simple_datetime_tz,
    sort2_cmp_simple_rowid,
    nullptr,
};
// Builds both equality tables, which differ only in the function for codes 0 to 2. The position in
// the list is the type code, so an entry added or moved shifts all that follow. Codes 4 and 29 are
// null as in the order table; code 13 is null here although it has an order. The entries with
// sort2_equ_normal_cmp need the caller to pass the right byte length.
#define SORT2_EQU_TABLE(STR)                                                                       \
  {                                                                                                \
    STR, STR, STR, sort2_equ_normal_cmp, nullptr, sort2_equ_normal_cmp, sort2_equ_normal_cmp,      \
        sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_xdec_cmp, sort2_equ_float_cmp,       \
        sort2_equ_double_cmp, sort2_equ_blob_cmp, nullptr, sort2_equ_date_cmp, sort2_equ_time_cmp, \
        sort2_equ_datetime_cmp, sort2_equ_binary_cmp, sort2_equ_binary_cmp, sort2_equ_clob_cmp,    \
        sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_time_tz_cmp,                         \
        sort2_equ_datetime_tz_cmp, sort2_equ_xdec_cmp, sort2_equ_xdec_cmp, sort2_equ_datetime_cmp, \
        sort2_equ_datetime_tz_cmp, sort2_equ_rowid_cmp, nullptr                                    \
  }
const sort2_equ_fun sort2_equ_cmp_fun_cluster[SORT2_N_CODES] = SORT2_EQU_TABLE(sort2_equ_str_cmp);
const sort2_equ_fun sort2_equ_cmp_fun_cluster_2[SORT2_N_CODES] =
    SORT2_EQU_TABLE(sort2_equ_str_cmp_with_blank);
#undef SORT2_EQU_TABLE

// The range check must stay ahead of the table read. A null result is also possible inside the
// range, for codes 4 and 29, so callers have to test for it.
sort2_cmp_fun sort2_simple_fun_search(rt_env *s, udint2 type) {
  if (type >= SORT2_N_CODES) return nullptr;
  if (type == NTYPE_VARCHAR && blank_pad(s)) return sort2_cmp_simple_str_with_blank;
  return sort2_cmp_fun_cluster[type];
}
// For callers without a session: only the global blank_pad_mode counts.
sort2_cmp_fun sort2_simple_fun_search_ex(udint2 type) {
  if (type >= SORT2_N_CODES) return nullptr;
  if (type == NTYPE_VARCHAR && global_dta_var.blank_pad_mode == 1)
    return sort2_cmp_simple_str_with_blank;
  return sort2_cmp_fun_cluster[type];
}
// The range test comes first, since type indexes the flag array. BLOB and the codes from BINARY to
// TEXT are excluded because they have their own comparators. Everything else, codes past the table
// included, falls through to the ordinary lookup.
sort2_cmp_fun sort2_simple_fun_search_2(rt_env *s, udint2 type) {
  if (type < SORT2_N_CODES && ntype_represent_nstr_flag_arr[type] && type != NTYPE_BLOB &&
      !(type >= NTYPE_BINARY && type <= NTYPE_TEXT))
    return sort2_cmp_simple_str_with_blank;
  return sort2_simple_fun_search(s, type);
}
sort2_equ_fun sort2_equ_fun_search(rt_env *s, udint2 type) {
  if (type >= SORT2_N_CODES) return nullptr;
  if (type == NTYPE_VARCHAR && blank_pad(s)) return sort2_equ_str_cmp_with_blank;
  return sort2_equ_cmp_fun_cluster[type];
}
sort2_equ_fun sort2_equ_fun_search_ex(udint2 type) {
  if (type >= SORT2_N_CODES) return nullptr;
  if (type == NTYPE_VARCHAR && global_dta_var.blank_pad_mode == 1)
    return sort2_equ_str_cmp_with_blank;
  return sort2_equ_cmp_fun_cluster[type];
}
// The first parameter is ignored; it only keeps the same call shape as sort2_equ_fun_search.
sort2_equ_fun sort2_equ_fun_search_2(void *, udint2 type) {
  return type < SORT2_N_CODES ? sort2_equ_cmp_fun_cluster_2[type] : nullptr;
}

// ---- row compares -----------------------------------------------------------

}  // extern "C"

namespace {

// With a row selection, row is a position in that selection and must be mapped to the stored entry
// first: row 2 with row_sel {4, 7, 9} reads states[9].
inline udbyte state_of(const bdta3_col *slot, udint4 row) {
  udint4 e = slot->row_sel ? slot->row_sel[row] : row;
  return slot->coldata->states[e];
}

// Walks the keys in order and returns at the first one that differs; 0 means all were equal or
// n_keys was 0. keys[k] is a column number, while cmps and orders are indexed by the key's
// position k. Each cmps[k] must be non-null once both cells hold values.
sdint4 rows_cmp(rt_env *s, bdta3 *a, udint4 ra, bdta3 *b, udint4 rb, const udint2 *keys,
                const sort2_cmp_fun *cmps, const sdint2 *orders, udint2 n_keys, bool state2,
                bool own_ptr) {
  for (udint2 k = 0; k < n_keys; k++) {
    udint2 c = keys[k];
    bdta3_col *ca = &a->cols[c], *cb = &b->cols[c];
    if (state2) {
      bool a2 = state_of(ca, ra) == 2, b2 = state_of(cb, rb) == 2;
      // Returns before the direction is applied, so state 2 sorts last for descending keys too.
      if (a2 != b2) return a2 ? 1 : -1;
      if (a2) {
        if (k == 0) return 0;
        continue;  // both 2 at a later key: equal here, the next key decides
      }
    }
    bdta3_ptr_fn pa = ca->coldata->funs->ptr;
    // With own_ptr false, batch b's column is read through a's accessor, so both columns must have
    // a layout that accessor can read.
    bdta3_ptr_fn pb = own_ptr ? cb->coldata->funs->ptr : pa;
    void *va = pa(ca, ra), *vb = pb(cb, rb);
    sdint4 r;
    if (va && vb) {
      // flags are always 0 here, so a BLOB key is ordered as plain LOB data and strings get no
      // special flags.
      r = cmps[k](s, va, vb, 0);
      if (r == 0) continue;
    } else if (va || vb) {
      // A null accessor result marks a null cell. For null against a value r is -1, and a
      // descending key turns it into 1, so nulls come first ascending and last descending.
      r = va ? 1 : -1;
    } else {
      continue;
    }
    return orders[k] == SORT2_ORDER_DESC ? -r : r;
  }
  return 0;
}

}  // namespace

extern "C" {

sdint4 sort2_row_cmp(rt_env *s, bdta3 *a, udint4 row_a, bdta3 *b, udint4 row_b, const udint2 *keys,
                     const sort2_cmp_fun *cmps, const sdint2 *orders, udint2 n_keys) {
  return rows_cmp(s, a, row_a, b, row_b, keys, cmps, orders, n_keys, true, true);
}
sdint4 sort2_col_cmp(rt_env *s, bdta3 *a, udint4 row_a, bdta3 *b, udint4 row_b, const udint2 *keys,
                     const sort2_cmp_fun *cmps, const sdint2 *orders, udint2 n_keys) {
  return rows_cmp(s, a, row_a, b, row_b, keys, cmps, orders, n_keys, false, false);
}

}  // extern "C"
