// Key comparison.
#include "bdta/tuple4_key_cmp.h"

#include <cstring>

#include "bdta/sort2_cmp.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "op/dop_cast.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "rec/nrec_read.h"

namespace {

// Capacity in bytes of the stack buffer that receives a decrypted column. It is below 65536, so
// any length that passes the check against it also fits a udint2.
constexpr udint4 kWork = 0x80FF;

bool is_null(const dop_data *v) { return DOP_IS_NULL(v->state); }

// The full column rule; false: next column, true: *r decides.
bool full_rule(rt_env *env, const dop_data *a, const dop_data *b, dta_cmp_fun cmp, sdint4 *r) {
  // Two nulls count as equal even where the column has no comparator. A single null is not settled
  // here: unless the other side is a key bound, it goes to the comparator.
  if (is_null(a) && is_null(b)) return false;
  if (!cmp) return false;
  // The bounds are tested before the comparator runs, left operand first, so the rule is not
  // symmetric: KEY_MIN against KEY_MIN gives -1 and KEY_MAX against KEY_MAX gives 1, never 0.
  if (a->state == DOP_STATE_KEY_MIN) {
    *r = -1;
    return true;
  }
  if (b->state == DOP_STATE_KEY_MIN || a->state == DOP_STATE_KEY_MAX) {
    *r = 1;
    return true;
  }
  if (b->state == DOP_STATE_KEY_MAX) {
    *r = -1;
    return true;
  }
  *r = cmp(env, a, b, 0);
  return *r != 0;
}

// Clears what an earlier comparison left behind: the environment flag must be down before the
// comparators run, because finish reads it as a result of this comparison alone.
void start(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  if (env) env->flag &= ~RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  k1->not_exact = 0;
  k2->not_exact = 0;
}

// Turns the flag raised during the comparison into not_exact on both keys, but only when they
// compare equal. With a non-zero r the flag stays as it is, and the next start clears it.
sdint4 finish(rt_env *env, tuple4_key *k1, tuple4_key *k2, sdint4 r) {
  if (r == 0 && env && (env->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF)) {
    env->flag &= ~RT_ENV_FLAG_TRAIL_BLANK_DIFF;
    k1->not_exact = 1;
    k2->not_exact = 1;
  }
  return r;
}

// Columns from .. to - 1 of a against b, comparators of c, the full rule.
sdint4 full(rt_env *env, tuple4_key *k1, tuple4_key *k2, const tuple4_key_col *a,
            const tuple4_key_col *b, const tuple4_key_col *c, udint2 to) {
  // The column count comes from the caller and usually from k1, so the second column array must be
  // at least that long.
  start(env, k1, k2);
  sdint4 r = 0;
  for (udint2 i = 0; i < to; i++)
    if (full_rule(env, a[i].value, b[i].value, c[i].cmp, &r)) break;
  return finish(env, k1, k2, r);
}

// Number of leading columns before the hidden ones. The last column is the rowid, and the hidden
// INTEGER, if carried, stands just before it: 5 columns with has_int_col 1 give 5 - 1 - 1 = 3.
udint2 key_part(const tuple4_key *k) {
  return static_cast<udint2>(k->n_cols - 1 - (k->has_int_col == 1 ? 1 : 0));
}

// Chooses only whose comparators are used; the operands keep their order, so the sign of the
// result still means k1 against k2.
const tuple4_key_col *cmp_side(const tuple4_key *k1, const tuple4_key *k2) {
  return global_dta_var.blank_pad_mode == 1 ? k2->cols : k1->cols;
}

// Pushes the code under two names, the column reader first and its caller second, and hands it
// back so that a failing path can push and return in one statement.
sdint4 push2(rt_env *env, sdint4 rc, const char *caller) {
  kxerr_stk_push(env, rc, "tuple4_key_fill_one_fld_from_nrec", KXERR_TYPE_DEFAULT);
  kxerr_stk_push(env, rc, caller, KXERR_TYPE_DEFAULT);
  return rc;
}

// The hidden columns of the image into tmp_cols.
void read_hidden(const udbyte *rec, const rec_desc *d, tuple4_key *key) {
  const udint2 nk = d->n_key_flds;
  // The hidden INTEGER takes the slot right after the key columns. Without a hook to read it, the
  // value is 0.
  if (key->has_int_col) {
    dop_data *v = key->tmp_cols[nk].value;
    auto fn = DTA_HOOK_FN(dta_hook_hidden_int_fn, DTA_HOOK_HIDDEN_INT);
    v->i.state = DOP_STATE_VALUE;
    v->i.v = fn ? fn(rec) : 0;
  }
  const udint4 len = nrec_get_len(rec);
  // Distance from the end of the image to the start of the rowid, which depends on the kind of
  // description. For a cluster image of 100 bytes the rowid is read at offset 100 - 19 = 81; an
  // image shorter than the distance yields row 0.
  const udint4 back = d->rowno_last == 1 ? 6 : d->cluster ? 19 : 12;
  dop_data *rd = key->tmp_cols[key->n_cols - 1].value;
  rd->rd.state = DOP_STATE_VALUE;
  rd->rd.v.epno = 0;
  rd->rd.v.hpno = 0;
  rd->rd.v.row = len >= back ? nrec_get_id6(rec + len - back) : 0;
}

// Decodes one key column at a time into tmp_cols and compares it at once, so columns after the
// first difference are never decoded and their tmp_cols slots keep old contents. If decoding
// fails, the negative code is returned with *result still 3 and *col still 0. The fast form hands
// values straight to the comparator, without the rules for nulls and key bounds.
template <bool kFast>
sdint4 cmp_rec(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d, tuple4_key *key,
               udint2 first, sdint4 no_hidden, sdint4 *result, udint2 *col, const char *loc) {
  *result = 3;
  *col = 0;
  // Shared by the successive column reads of this one image, so it must start afresh on each call.
  udint2 memo[3] = {0xFFFE, 0, 0};
  const udint2 nk = d->n_key_flds;
  for (udint2 i = first; i < nk; i++) {
    const tuple4_key_col &k = key->cols[i];
    // A column without a comparator counts as equal and is not decoded.
    if (!k.cmp) continue;
    dop_data *got = key->tmp_cols[i].value;
    // Maps the key position to the column of the description; without a map the key columns are
    // the first ones, in order.
    const udint2 f = d->key_flds ? d->key_flds[i] : i;
    const sdint4 rc = tuple4_key_fill_one_fld_from_nrec(env, mo, d, rec, f, i, got, memo, loc);
    if (rc < 0) return rc;
    sdint4 r = 0;
    if (kFast) {
      r = k.cmp(env, k.value, got, 0);
    } else {
      if (is_null(k.value) && is_null(got)) continue;
      if (k.value->state == DOP_STATE_KEY_MIN)
        r = -1;
      else if (k.value->state == DOP_STATE_KEY_MAX)
        r = 1;
      else
        r = k.cmp(env, k.value, got, 0);
    }
    if (r != 0) {
      *col = i;
      *result = r;
      return 0;
    }
  }
  *col = nk;
  // From here *col is n_key_flds, even when a hidden column then decides the result.
  sdint4 r = 0;
  if (no_hidden != 1) {
    read_hidden(rec, d, key);
    // Starts at first when the caller has already matched some hidden columns: with 3 key columns
    // and first 4, column 3 is skipped. The loop ends at the first non-zero r.
    for (udint2 j = first > nk ? first : nk; j < key->n_cols && r == 0; j++) {
      const dop_data *a = key->cols[j].value;
      if (!kFast && a->state == DOP_STATE_KEY_MIN)
        r = -1;
      else if (!kFast && a->state == DOP_STATE_KEY_MAX)
        r = 1;
      else if (key->cols[j].cmp)
        r = key->cols[j].cmp(env, a, key->tmp_cols[j].value, 0);
    }
  }
  *result = r;
  return 0;
}

// The left operand of a bound comparison: the cell form of the value.
const void *bound_operand(const dop_data *v, udint2 code, colstr *tmp) {
  // Fixed-width values are passed by address inside v, strings through tmp, which borrows the
  // bytes of v. The result is therefore valid only while both live. A type not listed gives null,
  // which the caller reports as a type mismatch.
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
      tmp->len = v->s.len;
      tmp->n_blanks = v->s.n_blanks;
      // Short strings are held inside the value itself, so the length decides which member holds
      // the bytes.
      tmp->data = const_cast<udbyte *>(v->s.len <= DOP_STR_INLINE ? v->s.inl : v->s.data);
      return tmp;
    case NTYPE_TINYINT:
    case NTYPE_SMALLINT:
    case NTYPE_INT:
      return &v->i.v;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      return &v->dec.v;
    case NTYPE_REAL:
      return &v->f.v;
    case NTYPE_DATE:
    case NTYPE_TIME:
    case NTYPE_DATETIME:
    case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ:
    case NTYPE_DATETIME2:
    case NTYPE_DATETIME2_TZ:
      return &v->dt.v;
    case NTYPE_BIGINT:
      return &v->i8.v;
    case NTYPE_DOUBLE:
      return &v->d.v;
    case NTYPE_ROWID:
      return &v->rd.v;
    default:
      return nullptr;
  }
}

// Without a state array a cell reads as state 0.
udbyte bound_state(const bdta3 *b, udint2 c, udint4 row) {
  const bdta3_coldata *cd = b->cols[c].coldata;
  return cd && cd->states ? cd->states[row] : 0;
}

const void *bound_cell(const bdta3 *b, udint2 c, udint4 row) {
  const bdta3_coldata *cd = b->cols[c].coldata;
  if (!cd || !cd->values || !cd->funs) return nullptr;
  // The row is widened before the multiplication so that the offset is not computed in 32 bits.
  return static_cast<const udbyte *>(cd->values) + static_cast<size_t>(row) * cd->funs->elem_size;
}

}  // namespace

sdint4 tuple4_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  return full(env, k1, k2, k1->cols, k2->cols, k1->cols, k1->n_cols);
}
sdint4 tuple4_key_cmp_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  return full(env, k1, k2, k1->cols, k2->cols, cmp_side(k1, k2), k1->n_cols);
}
// Leaves out both the hidden INTEGER and the rowid, as counted by key_part of k1.
sdint4 tuple4_key_cmp_without_rowid(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  return full(env, k1, k2, k1->cols, k2->cols, k1->cols, key_part(k1));
}
sdint4 tuple4_key_cmp_without_rowid_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  return full(env, k1, k2, k1->cols, k2->cols, cmp_side(k1, k2), key_part(k1));
}
// n is capped at the column count of k1: asking for 9 columns of a 4-column key compares 4.
sdint4 tuple4_prefix_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 n) {
  return full(env, k1, k2, k1->cols, k2->cols, k1->cols, n < k1->n_cols ? n : k1->n_cols);
}
// Compares the key with its own tmp_cols, which must have been filled beforehand. Both operands
// are the same key, so not_exact is simply set twice.
sdint4 tuple4_key_cmp_tmp_key(rt_env *env, tuple4_key *key) {
  return full(env, key, key, key->cols, key->tmp_cols, key->cols, key->n_cols);
}
sdint4 tuple4_key_cmp_tmp_key_without_rowid(rt_env *env, tuple4_key *key) {
  return full(env, key, key, key->cols, key->tmp_cols, key->cols, key_part(key));
}

// Requires a comparator on every column and applies no rule for nulls or key bounds. Columns are
// taken four at a time, the rest singly: with 6 columns the first loop handles 0 to 3 and the
// second 4 and 5.
sdint4 tuple4_key_cmp_tmp_key_fast(rt_env *env, tuple4_key *key) {
  start(env, key, key);
  const tuple4_key_col *a = key->cols, *b = key->tmp_cols;
  const udint2 n = key->n_cols;
  sdint4 r = 0;
  udint2 i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((r = a[i].cmp(env, a[i].value, b[i].value, 0)) != 0) return finish(env, key, key, r);
    if ((r = a[i + 1].cmp(env, a[i + 1].value, b[i + 1].value, 0)) != 0)
      return finish(env, key, key, r);
    if ((r = a[i + 2].cmp(env, a[i + 2].value, b[i + 2].value, 0)) != 0)
      return finish(env, key, key, r);
    if ((r = a[i + 3].cmp(env, a[i + 3].value, b[i + 3].value, 0)) != 0)
      return finish(env, key, key, r);
  }
  for (; i < n; i++)
    if ((r = a[i].cmp(env, a[i].value, b[i].value, 0)) != 0) break;
  return finish(env, key, key, r);
}

// Compares columns first to end - 1. kinds is indexed by the column number itself, not relative to
// first, so it must reach end - 1.
sdint4 tuple4_n_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 first, udint2 end,
                        const udbyte *kinds) {
  start(env, k1, k2);
  sdint4 r = 0;
  for (udint2 i = first; i < end; i++) {
    const dop_data *a = k1->cols[i].value, *b = k2->cols[i].value;
    // A null in k1 matches anything in k2.
    if (is_null(a)) continue;
    // With kinds given, a null only in k2 is passed over for kind 2 and otherwise makes k1 the
    // greater. Without kinds it goes to the comparator.
    if (is_null(b) && kinds) {
      if (kinds[i] == 2) continue;
      r = 1;
      break;
    }
    if (!k1->cols[i].cmp) continue;
    if ((r = k1->cols[i].cmp(env, a, b, 0)) != 0) break;
  }
  return finish(env, k1, k2, r);
}

// Compares the first count columns except skip; a negative skip leaves none out. Nulls on either
// side are passed over but remembered.
sdint4 tuple4_n_key_cmp_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 count, sdint4 skip,
                           sdint4 *col) {
  start(env, k1, k2);
  bool null_seen = false;
  for (udint2 i = 0; i < count; i++) {
    if (i == skip) continue;
    const dop_data *a = k1->cols[i].value, *b = k2->cols[i].value;
    if (is_null(a) || is_null(b)) {
      null_seen = true;
      continue;
    }
    if (!k1->cols[i].cmp) continue;
    const sdint4 r = k1->cols[i].cmp(env, a, b, 0);
    if (r != 0) {
      // A difference after a null column returns -1 whatever its sign, and *col is left untouched.
      // With a null in column 0 and a difference in column 1 the answer is -1; with the difference
      // in column 0 and the null in column 1, the loop stops before the null and returns r with
      // *col 0.
      if (null_seen) return -1;
      *col = i;
      return r;
    }
  }
  return finish(env, k1, k2, 0);
}

// *n_equal ends as the number of columns found equal, less one: two equal columns and then a
// difference give 1, a difference at once gives -1. The rowid is left out, but a hidden INTEGER
// takes part. Columns without a comparator are not counted.
sdint4 tuple4_key_cmp_for_stat(rt_env *env, tuple4_key *k1, tuple4_key *k2, sdint4 *n_equal) {
  start(env, k1, k2);
  *n_equal = -1;
  sdint4 r = 0;
  for (udint2 i = 0; i + 1 < k1->n_cols; i++) {
    const dop_data *a = k1->cols[i].value, *b = k2->cols[i].value;
    if (is_null(a) && is_null(b)) {
      ++*n_equal;
      continue;
    }
    if (!k1->cols[i].cmp) continue;
    if ((r = k1->cols[i].cmp(env, a, b, 0)) != 0) break;
    ++*n_equal;
  }
  return finish(env, k1, k2, r);
}

sdint4 tuple4_key_full_same(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  // not_exact may be read only after the comparison, which resets and sets it; the && keeps that
  // order.
  return tuple4_key_cmp(env, k1, k2) == 0 && k1->not_exact == 0 ? 1 : 0;
}

sdint4 tuple4_key_cmp_for_assert(rt_env *env, tuple4_key *k1, tuple4_key *k2) {
  // Saves the marks that the comparison overwrites, so that it leaves neither the keys nor the
  // environment flag changed.
  const udbyte n1 = k1->not_exact, n2 = k2->not_exact;
  const udint4 flag = env ? env->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF : 0;
  (void)tuple4_key_cmp(env, k1, k2);
  k1->not_exact = n1;
  k2->not_exact = n2;
  if (env) env->flag = (env->flag & ~RT_ENV_FLAG_TRAIL_BLANK_DIFF) | flag;
  return 1;
}

// Locates the column in the image, decrypts it if it is stored encrypted, converts it into v and
// reports large objects. Every failure is pushed twice through push2, with caller as the outer
// name.
sdint4 tuple4_key_fill_one_fld_from_nrec(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                         const udbyte *rec, udint2 col, sdint4 pos, dop_data *v,
                                         udint2 *memo, const char *caller) {
  const rec_fld_desc &f = desc->flds[col];
  udint2 len = 0;
  sdint4 code = 0;
  const udbyte *p = tuple4_get_rec_nth_fld(env, desc, rec, col, &len, &code, memo);
  // A null pointer is legitimate only together with the null length; that case goes on to the
  // conversion as a null column.
  if (!p && len != DOP_FLD_LEN_NULL) return push2(env, NREC_EC_BAD_IMAGE, caller);
  udbyte work[kWork];
  if (p && code == NREC_CODE_STORED) {
    auto dec = DTA_HOOK_FN(dta_hook_fld_decrypt_fn, DTA_HOOK_FLD_DECRYPT);
    if (!dec) return push2(env, NREC_EC_BAD_IMAGE, caller);
    udint4 n = 0;
    const sdint4 rc = dec(env, memobj, &f.cipher, p, len, work, &n);
    if (rc < 0) return push2(env, rc, caller);
    // Tested before the length is narrowed to udint2 below.
    if (n > kWork) return push2(env, NREC_EC_BAD_IMAGE, caller);
    p = work;
    len = static_cast<udint2>(n);
  }
  const sdint4 rc = dop_from_rec_fld(env, memobj, p, len, v, &f.type);
  if (rc < 0) return push2(env, rc, caller);
  // Only non-null TEXT and BLOB values are reported. The hook gets pos, the position in the key,
  // not the column number of the description.
  if ((f.type.type == NTYPE_TEXT || f.type.type == NTYPE_BLOB) && !is_null(v)) {
    auto note = DTA_HOOK_FN(dta_hook_lob_read_notice_fn, DTA_HOOK_LOB_READ_NOTICE);
    if (note) note(v->s.len <= DOP_STR_INLINE ? v->s.inl : v->s.data, pos, desc, rec, nullptr);
  }
  return 0;
}

sdint4 tuple4_key_cmp_rec_with_prefix(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                      const rec_desc *desc, tuple4_key *key, udint2 first,
                                      sdint4 no_hidden, sdint4 *result, udint2 *col) {
  return cmp_rec<false>(env, memobj, rec, desc, key, first, no_hidden, result, col,
                        "tuple4_key_cmp_rec_with_prefix");
}

// For keys whose values are not KEY_MIN or KEY_MAX, since these states are not looked at here, and
// whose comparators can take nulls.
sdint4 tuple4_key_cmp_rec_with_prefix_fast(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                           const rec_desc *desc, tuple4_key *key, udint2 first,
                                           sdint4 no_hidden, sdint4 *result, udint2 *col) {
  return cmp_rec<true>(env, memobj, rec, desc, key, first, no_hidden, result, col,
                       "tuple4_key_cmp_rec_with_prefix_fast");
}

sdint4 tuple4_key_cmp_with_rec(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                               const rec_desc *desc, tuple4_key *key, sdint4 *result) {
  // The deciding column is of no interest to this caller; the comparison starts at column 0 and
  // includes the hidden columns.
  udint2 col = 0;
  return tuple4_key_cmp_rec_with_prefix(env, memobj, rec, desc, key, 0, 0, result, &col);
}

// Turns the place of the values relative to the bound row into a choice of row. In modes 1 and 9,
// positions 1 and 2 take this row, 3 takes the next and 4 means there is none: row 2 at position 3
// becomes row 3.
sdint4 tuple4_cmp_with_bdta_low(sdint4 *found, udint4 *row, sdint4 position, sdint4 mode) {
  switch (mode) {
    case 1:
    case 9:
      if (position == 1 || position == 2) *found = 1;
      if (position == 3) {
        *found = 1;
        ++*row;
      }
      if (position == 4) return TUPLE4_EC_NO_PARTITION;
      return 0;
    case 7:
      // Here even positions 1 and 2 move on to the next row.
      if (position >= 1 && position <= 3) {
        *found = 1;
        ++*row;
      }
      if (position == 4) return TUPLE4_EC_NO_PARTITION;
      return 0;
    // Modes 8 and 10 report a find at any position, 4 included, where the other modes return an
    // error.
    case 8:
      *found = 1;
      return 0;
    case 10:
      *found = 1;
      if (position == 3) ++*row;
      return 0;
    default:
      return 0;
  }
}

// Compares the values column by column with one row of the bounds and sets *result to the side on
// which they fall. *found is only ever set to 1, so the caller must clear it first; *row may be
// advanced on a full tie.
sdint4 tuple4_cmp_with_bdta(rt_env *env, dop_data *const *values, bdta3 *bounds, udint4 *row,
                            sdint4 *result, sdint4 *found, sdint4 mode, sdint4 list_mode,
                            sdint4 end_mark) {
  *result = 0;
  const udint2 c = bounds->n_cols;
  if (c <= 2) return 0;
  if (*row >= bounds->n_rows) return TUPLE4_EC_NO_PARTITION;
  const void *kind_cell = bound_cell(bounds, static_cast<udint2>(c - 1), *row);
  const sdint4 kind = kind_cell ? *static_cast<const sdint4 *>(kind_cell) : -1;
  // The last batch column holds the kind and the one before it is not read here, so the bounds are
  // columns 0 to c - 3: with 5 columns, 0, 1 and 2.
  const udint2 last = static_cast<udint2>(c - 3);
  udint2 i = 0;
  // A null pointer ends the values early; otherwise exactly last + 1 entries are read.
  for (; i <= last && values[i]; i++) {
    const udint2 code = bounds->types[i];
    sort2_cmp_fun cmpf = sort2_simple_fun_search_ex(code);
    colstr tmp{};
    const void *left = bound_operand(values[i], code, &tmp);
    const void *cell = bound_cell(bounds, i, *row);
    if (!cmpf || !left || !cell) return DOP_EC_TYPE_MISMATCH;
    const udbyte s = bound_state(bounds, i, *row);
    // A bound in state 2 lies above every value. It is tested before the state of the value, so
    // even KEY_MAX gives -1.
    if (s == 2) {
      *result = -1;
      return 0;
    }
    // A bound in state 0 lies below every value, KEY_MIN included.
    if (s == 0) {
      *result = 1;
      return 0;
    }
    if (values[i]->state == DOP_STATE_KEY_MAX) {
      *result = 1;
      return 0;
    }
    if (values[i]->state == DOP_STATE_KEY_MIN) {
      *result = -1;
      return 0;
    }
    *result = cmpf(env, left, cell, 0);
    // List mode is decided by the first column alone.
    if (list_mode) {
      if (*result == 0) *found = 1;
      return 0;
    }
    if (*result != 0) return 0;
    if (i == last) {
      // All columns tie, so kind and mode choose the row. Kind 0 asks for the next row, which the
      // last row does not have: row 4 of 5 gives position 4 instead of 3. Kind 1 needs the same
      // check only in mode 7, the mode that advances at position 2.
      const bool last_row = *row + 1 == bounds->n_rows;
      if (kind == 1)
        return tuple4_cmp_with_bdta_low(found, row, last_row && mode == 7 ? 4 : 2, mode);
      if (kind == 0) return tuple4_cmp_with_bdta_low(found, row, last_row ? 4 : 3, mode);
      return 0;
    }
  }
  // Past this point the values ran out before the bound columns did, and the end mark decides: 6
  // places them above the bound, 5 below, anything else level.
  if (i > last) return 0;
  *result = end_mark == 6 ? 1 : end_mark == 5 ? -1 : 0;
  if (!list_mode) return 0;
  // The loop returns at its first value in list mode, so here i is 0 and no value was given. If
  // row 0 has state 0, it is the match, and later rows answer -1. Otherwise the answer is 1, and a
  // row in state 2 is taken as the match.
  if (bound_state(bounds, i, 0) != 0) {
    *result = 1;
    if (bound_state(bounds, i, *row) == 2) *found = 1;
  } else if (*row == 0) {
    *result = 0;
    *found = 1;
  } else {
    *result = -1;
  }
  return 0;
}
