// Key comparison and key-value copies.
#include "bop/hc_cmp.h"

#include "dta/dta_var.h"

namespace {

// Compares the key columns of two rows, held as pointer arrays or as hash entries, and copies
// single key values. A host picks one comparator per key column by type code, then passes the
// array to a comparison routine that walks the columns in order and stops at the first one that
// decides. The routines differ in where the values lie and in how nulls count: a null may end the
// comparison, match another null, or be left to the comparator. Nothing here keeps state between
// calls.
inline const dop_data *at(const hc_item *e, udint2 off) {
  return reinterpret_cast<const dop_data *>(e->values + off);
}

inline bool is_null(const dop_data *v) { return DOP_IS_NULL(v->state); }

// Nulls never match: the left value is tested first.
template <class L, class R>
sdint4 keys_cmp(rt_env *s, udint2 count, L left, R right, const dta_cmp_fun *cmps) {
  for (udint2 k = 0; k < count; k++) {
    const dop_data *a = left(k), *b = right(k);
    // Nulls are tested before the comparator is called, because a comparator that treats two nulls
    // as equal would otherwise let null keys join.
    if (is_null(a) || is_null(b)) return HC_CMP_NULL;
    sdint4 r = cmps[k](s, a, b, 0);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

extern "C" {

dta_cmp_fun hc_get_cmp_fun(rt_env *session, udint2 type) {
  switch (type) {
    case 2:
      // Either setting is enough to select the comparison with blank handling; the session is
      // asked only when the global mode is not 1.
      if (global_dta_var.blank_pad_mode == 1 || dta_var_get_space_compare_mode(session) == 1)
        return &dta_cmp_str_with_blank;
      return &dta_cmp_str;
    case 0:
    case 1:
    case 17:
    case 18:
    case 52:
      return &dta_cmp_str;
    case 3:
    case 5:
    case 6:
    case 7:
      return &dta_cmp_int;
    case 8:
      return &dta_cmp_int64;
    case 9:
    case 24:
    case 25:
      return &dta_cmp_dec;
    case 10:
      return &dta_cmp_float;
    case 11:
      return &dta_cmp_double;
    case 12:
      return &dta_cmp_blob;
    case 14:
      return &dta_cmp_date;
    case 15:
      return &dta_cmp_time;
    case 16:
    case 26:
      return &dta_cmp_timestamp;
    case 19:
      return &dta_cmp_clob;
    case 20:
      return &dta_cmp_ivym;
    case 21:
      return &dta_cmp_ivdt;
    case 22:
      return &dta_cmp_time_tz;
    case 23:
    case 27:
      return &dta_cmp_datetime_tz;
    case 28:
      return &dta_cmp_rowid;
    default:
      // A caller has to test for this before storing the result, since the comparison loops call
      // each entry unchecked.
      return nullptr;
  }
}

sdint4 hc_data_cmp(rt_env *session, udint2 count, dop_data *const *a, dop_data *const *b,
                   const dta_cmp_fun *cmps) {
  for (udint2 k = 0; k < count; k++) {
    const dop_data *x = a[k], *y = b[k];
    // One test for both nulls: a state of 0 or 8 on either side.
    if (((x->state & ~8u) == 0) | ((y->state & ~8u) == 0)) return HC_CMP_NULL;
    sdint4 r = cmps[k](session, x, y, 0);
    if (r != 0) return r;
  }
  return 0;
}

sdint4 hc_data_cmp_null_equ(rt_env *session, udint2 count, dop_data *const *a, dop_data *const *b,
                            const dta_cmp_fun *cmps) {
  for (udint2 k = 0; k < count; k++) {
    bool an = is_null(a[k]), bn = is_null(b[k]);
    if (an || bn) {
      // Two nulls settle this column only, so the later ones still decide: (null, 5) against
      // (null, 6) gives the comparator's result for 5 and 6, while (null) against (5) gives 2.
      if (an && bn) continue;
      return HC_CMP_NULL;
    }
    sdint4 r = cmps[k](session, a[k], b[k], 0);
    if (r != 0) return r;
  }
  return 0;
}

sdint4 hc_item_item_cmp_for_key(rt_env *session, const hc_item *e1, const hc_item *e2, udint2 count,
                                udint2 start, const udint2 *offsets, const dta_cmp_fun *cmps) {
  // Only the offsets are shifted by start. With start 2 and count 2 the values at offsets[2] and
  // offsets[3] are compared by cmps[0] and cmps[1].
  return keys_cmp(
      session, count, [&](udint2 k) { return at(e1, offsets[start + k]); },
      [&](udint2 k) { return at(e2, offsets[start + k]); }, cmps);
}

sdint4 hc_mini_item_cmp_for_key(rt_env *session, const hc_item *entry, udint2 start, udint2 count,
                                const udint2 *offsets, dop_data *const *values,
                                const dta_cmp_fun *cmps) {
  return keys_cmp(
      session, count, [&](udint2 k) { return at(entry, offsets[start + k]); },
      [values](udint2 k) { return values[k]; }, cmps);
}

sdint4 hc_item_mini_cmp_mini(rt_env *session, const hc_item *e1, const hc_item *e2, udint2 count,
                             const udint2 *offsets, const dta_cmp_fun *cmps) {
  for (udint2 k = 0; k < count; k++) {
    // No null test comes first, so HC_CMP_NULL is not produced by this loop itself; the
    // comparators see the nulls.
    sdint4 r = cmps[k](session, at(e1, offsets[k]), at(e2, offsets[k]), 0);
    if (r != 0) return r;
  }
  return 0;
}

sdint4 hc_item_is_probed(const hc_item *entry) {
  // All four bits of the mask must be set: flags of 0x30 give 0, flags of 0xF3 give 1.
  return (entry->flags & HC_ITEM_PROBED) == HC_ITEM_PROBED ? 1 : 0;
}

sdint4 hc_cmp_is_opt_for_grp_disintct(udint4 options) {
  return (options & HC_OPT_GRP_DISTINCT) ? 1 : 0;
}
sdint4 hc_cmp_is_opt_for_grp(udint4 options) { return (options & HC_OPT_GRP) ? 1 : 0; }
sdint4 hc_cmp_is_opt_for_disintct(udint4 options) { return (options & HC_OPT_DISTINCT) ? 1 : 0; }

// Each of these copies writes just the state and the one member of its type, so source and
// destination must both be of that type.
void hc_put_int(rt_env *, dop_data *dst, const dop_data *src) {
  dst->i.state = src->i.state;
  dst->i.v = src->i.v;
}
void hc_put_float(rt_env *, dop_data *dst, const dop_data *src) {
  dst->f.state = src->f.state;
  dst->f.v = src->f.v;
}
void hc_put_int64(rt_env *, dop_data *dst, const dop_data *src) {
  dst->i8.state = src->i8.state;
  dst->i8.v = src->i8.v;
}
void hc_put_double(rt_env *, dop_data *dst, const dop_data *src) {
  dst->d.state = src->d.state;
  dst->d.v = src->d.v;
}
void hc_put_rowid(rt_env *, dop_data *dst, const dop_data *src) {
  dst->rd.state = src->rd.state;
  dst->rd.v = src->rd.v;
}
void hc_put_dec(rt_env *, dop_data *dst, const dop_data *src) {
  dst->dec.state = src->dec.state;
  dst->dec.v = src->dec.v;
}
void hc_int_put_int64(rt_env *, dop_data *dst, const dop_data *src) {
  // The state is copied: writing 1 would turn a null key into a value.
  dst->i8.state = src->i.state;
  dst->i8.v = (sdint8)src->i.v;
}

}  // extern "C"
