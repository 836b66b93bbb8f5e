// Keys: comparator choice, creation in one block, values, clearing and
// freeing.
#include "bdta/tuple4_key.h"

#include <cstdarg>
#include <cstring>

#include "dta/dta_var.h"
#include "op/dop_adjust.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "rec/tuple4_print.h"

namespace {

// The file tag handed to rt_memobj_alloc by the creators whose callers pass no file and line of
// their own.
const char kFile[] = "dta/tuple4";

// Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 16, and 16
// stays 16. The block's parts and cells are sized with it, so each starts at a multiple of 8 from
// the block's start.
constexpr udint4 round8(udint4 n) { return (n + 7u) & ~7u; }

// Any character other than these three selects the descending comparator in pick.
bool ascending(char order) { return order == 'A' || order == 'a' || order == 'L'; }

// A description without an order array has all its key columns ascending.
char key_order(const rec_desc *d, udint2 i) { return d->key_order ? d->key_order[i] : 'A'; }

// Without a key list the key columns are the first columns, as the record
// writer reads it.
const rec_fld_desc &key_fld(const rec_desc *d, udint2 i) {
  return d->flds[d->key_flds ? d->key_flds[i] : i];
}

// The range test must come first, since the flag array is indexed by the code.
bool is_nstr(udint2 code) { return code < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[code]; }

// The kind follows the declared length of the column, not the value held. The two free functions
// without a description rely on it: tuple4_key_free_no_desc clears kinds 1 and 2,
// tuple4_key_free_ex_no_desc only kind 2.
udbyte str_kind_of(const ntype &t) {
  return is_nstr(t.type) ? (t.len <= DOP_STR_INLINE ? 1 : 2) : 0;
}

// A code without a positive length still gets 8 bytes, so the cell cursor advances for every
// column. The sizing in cells_len and the carving in the creators must both use this function, or
// cells would run past the block.
udint4 cell_len(udint2 code) {
  const sdint4 n = ntype_get_dop_length_by_plsql_type(code);
  return round8(n > 0 ? static_cast<udint4>(n) : 8u);
}

// The comparators of one row of the choice table: ascending, ascending
// with the not-null flag, descending.
struct CmpRow {
  dta_cmp_fun asc, asc_nn, desc;
};

// False for codes that are no key type.
bool cmp_row(udint2 code, sdint4 real_rowid, CmpRow *out) {
  // The mode is read when the comparator is chosen, so a key keeps its comparators if the mode
  // changes later. Only NTYPE_VARCHAR depends on it.
  const bool blank = global_dta_var.blank_pad_mode == 1;
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
      *out = {dta_cmp_str, tuple4_key_nstr_cmp, dta_cmp_str_desc};
      return true;
    case NTYPE_VARCHAR:
      *out = blank ? CmpRow{dta_cmp_str_with_blank, tuple4_key_nstr_cmp_with_blank,
                            dta_cmp_str_desc_with_blank}
                   : CmpRow{dta_cmp_str, tuple4_key_nstr_cmp, dta_cmp_str_desc};
      return true;
    case NTYPE_BIT:
    case NTYPE_TINYINT:
    case NTYPE_SMALLINT:
    case NTYPE_INT:
      *out = {dta_cmp_int, dta_cmp_int_not_null, dta_cmp_int_desc};
      return true;
    case NTYPE_BIGINT:
      *out = {dta_cmp_int64, dta_cmp_int64_not_null, dta_cmp_int64_desc};
      return true;
    // From here on, most rows name the same comparator twice: for those types the not-null flag
    // changes nothing.
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      *out = {dta_cmp_dec, dta_cmp_dec, dta_cmp_dec_desc};
      return true;
    case NTYPE_REAL:
      *out = {dta_cmp_float, dta_cmp_float, dta_cmp_float_desc};
      return true;
    case NTYPE_DOUBLE:
      *out = {dta_cmp_double, dta_cmp_double, dta_cmp_double_desc};
      return true;
    case NTYPE_DATE:
      *out = {dta_cmp_date, dta_cmp_date, dta_cmp_date_desc};
      return true;
    case NTYPE_TIME:
      *out = {dta_cmp_time, dta_cmp_time, dta_cmp_time_desc};
      return true;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      *out = {dta_cmp_timestamp, dta_cmp_timestamp, dta_cmp_timestamp_desc};
      return true;
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      *out = {dta_cmp_bin, tuple4_key_nbin_cmp, dta_cmp_bin_desc};
      return true;
    case NTYPE_INTERVAL_YM:
      *out = {dta_cmp_ivym, dta_cmp_ivym, dta_cmp_ivym_desc};
      return true;
    case NTYPE_INTERVAL_DT:
      *out = {dta_cmp_ivdt, dta_cmp_ivdt, dta_cmp_ivdt_desc};
      return true;
    case NTYPE_TIME_TZ:
      *out = {dta_cmp_time_tz, dta_cmp_time_tz, dta_cmp_time_tz_desc};
      return true;
    case NTYPE_DATETIME_TZ:
    case NTYPE_DATETIME2_TZ:
      *out = {dta_cmp_datetime_tz, dta_cmp_datetime_tz, dta_cmp_datetime_tz_desc};
      return true;
    case NTYPE_ROWID:
      *out = real_rowid ? CmpRow{dta_cmp_real_rowid, dta_cmp_real_rowid, dta_cmp_real_rowid_desc}
                        : CmpRow{dta_cmp_rowid, dta_cmp_rowid, dta_cmp_rowid_desc};
      return true;
    case NTYPE_BTR_POINTER:
      *out = {dta_cmp_str, dta_cmp_str, dta_cmp_str_desc};
      return true;
    // These codes succeed with null comparators, which differs from the default case: the entry
    // still gets its cell, but is never compared.
    case NTYPE_BLOB:
    case NTYPE_MVCC:
      *out = {nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

// The not-null flag counts only for ascending columns. NTYPE_INT with order 'D' and not_null 1
// gives dta_cmp_int_desc; with 'A' it gives dta_cmp_int_not_null. On false *out is left unset, so
// callers must test the result before using it.
bool pick(udint2 code, char order, sdint4 not_null, sdint4 real_rowid, dta_cmp_fun *out) {
  CmpRow row;
  if (!cmp_row(code, real_rowid, &row)) return false;
  *out = !ascending(order) ? row.desc : not_null ? row.asc_nn : row.asc;
  return true;
}

// Codes whose cell is set up as a string: it needs its data pointer aimed at its inline buffer
// before use.
bool is_str_cell_code(udint2 c) {
  return c <= NTYPE_VARCHAR || c == NTYPE_BLOB || c == NTYPE_BINARY || c == NTYPE_VARBINARY;
}

// The value is null when the column's code is no key type, because the assigning function then
// leaves the zeroed entry as it was.
void set_state(tuple4_key_col &e, udint4 st) {
  if (e.value) e.value->state = st;
}

// How a key with values is built.
struct Build {
  const udint2 *plan = nullptr;  // the seek operator's types while blank padding is on
  sdint4 all_first = 0;
  udint4 n_not_null = 0;  // key columns 0 .. n_not_null - 1 take the not-null comparators
  bool kinds = true;      // str_kind set
};

// Bytes for one cell per column, hidden ones included. The larger of this sum and the
// description's key_data_len is taken, so the cells always fit even if the description's figure is
// smaller.
udint4 cells_len(const rec_desc *d, udint2 n_int) {
  udint4 n = 0;
  for (udint2 i = 0; i < d->n_key_flds; i++) n += cell_len(key_fld(d, i).type.type);
  n += n_int * cell_len(NTYPE_INT) + cell_len(NTYPE_ROWID);
  return d->key_data_len > n ? d->key_data_len : n;
}

// Entry count and byte sizes of the parts in front of the cells, in block order: record, both
// entry arrays, string kinds.
struct Layout {
  udint2 n;
  udint4 head, arrays, kinds;
};
Layout layout(const rec_desc *d) {
  Layout l;
  // Three key columns with has_int_slot 1 give 3 + 1 + 1 = 5 entries: 0 to 2 the key columns, 3
  // the INTEGER, 4 the rowid. The rowid is thus at n - 1 in every key.
  l.n = static_cast<udint2>(d->n_key_flds + (d->has_int_slot == 1 ? 1 : 0) + 1);
  l.head = round8(sizeof(tuple4_key));
  l.arrays = 2u * l.n * static_cast<udint4>(sizeof(tuple4_key_col));
  l.kinds = round8(l.n);
  return l;
}

// Sets up the record and its inner pointers at the front of a new block. Because those pointers
// lead into the block itself, a key cannot be moved or duplicated by copying its bytes.
tuple4_key *carve(void *blk, const Layout &l, const rec_desc *d) {
  auto *b = static_cast<udbyte *>(blk);
  auto *k = reinterpret_cast<tuple4_key *>(b);
  // Covers everything but the cells, which each creator zeroes itself. Null values and
  // comparators, zero string kinds for the hidden columns and own_data 0 all come from here.
  std::memset(b, 0, l.head + l.arrays + l.kinds);
  k->n_cols = l.n;
  k->has_int_col = d->has_int_slot == 1 ? 1 : 0;
  k->cols = reinterpret_cast<tuple4_key_col *>(b + l.head);
  k->tmp_cols = k->cols + l.n;
  k->str_kind = b + l.head + l.arrays;
  return k;
}

// Shared by the creators of keys that hold their own values. Each column takes two adjacent cells
// of its type, first the one for tmp_cols, then the one for cols, which is why the cell area is
// twice cells_len.
tuple4_key *create_with_values(rt_env *env, rt_memobj *mo, const rec_desc *d, const char *file,
                               sdint4 line, const Build &how) {
  const Layout l = layout(d);
  // The subtraction leaves the number of hidden INTEGER columns, 0 or 1.
  const udint4 data = cells_len(d, l.n - d->n_key_flds - 1u);
  void *blk = rt_memobj_alloc(env, mo, l.head + l.arrays + l.kinds + 2u * data, file, line);
  if (!blk) return nullptr;
  tuple4_key *k = carve(blk, l, d);
  udbyte *cell = static_cast<udbyte *>(blk) + l.head + l.arrays + l.kinds;
  // Uses up the next two cells, so calls must follow the column order that cells_len summed. The
  // cells are sized by the column's own code, never by the plan's.
  auto assign = [&](udint2 i, udint2 cmp_code, udint2 own_code, char order, sdint4 nn,
                    sdint4 real) {
    const udint4 len = cell_len(own_code);
    std::memset(cell, 0, 2u * len);
    auto *tmp = reinterpret_cast<dop_data *>(cell);
    auto *val = reinterpret_cast<dop_data *>(cell + len);
    cell += 2u * len;
    tuple4_key_data_and_func_asgn_low(own_code, order, &k->tmp_cols[i], tmp, nn, real);
    tuple4_key_data_and_func_asgn_low(own_code, order, &k->cols[i], val, nn, real);
    // A plan type other than the column's own chooses only the comparator;
    // the cell stays the column's.
    dta_cmp_fun f;
    // If the plan's code is no key type, pick fails and the column's own comparator stays.
    if (cmp_code != own_code && pick(cmp_code, order, nn, real, &f))
      k->tmp_cols[i].cmp = k->cols[i].cmp = f;
    // String cells come out of the assignment in the NULL state; this puts them at 0 like the
    // rest, while length 0 and the inline data pointer remain.
    set_state(k->tmp_cols[i], 0);
    set_state(k->cols[i], 0);
  };
  const udint2 nk = d->n_key_flds;
  for (udint2 i = 0; i < nk; i++) {
    const ntype &t = key_fld(d, i).type;
    if (how.kinds) k->str_kind[i] = str_kind_of(t);
    udint2 code = t.type;
    if (how.plan) {
      // With entries 124 and 125 holding 6 and 2 and all_first 0, column 1 reads entry 127, and
      // column 2 reads 126 + 2 + (6 - 2) / 2 = 130. The signed casts keep the difference correct
      // when it is negative.
      const udint2 e124 = how.plan[124], e125 = how.plan[125];
      const sdint4 at = how.all_first || i < e125
                            ? 126 + i
                            : 126 + i + (static_cast<sdint4>(e124) - static_cast<sdint4>(e125)) / 2;
      if (how.plan[at] != NTYPE_UNKNOWN) code = how.plan[at];
    }
    // Both conditions are needed: the description must allow not-null comparators and the column
    // must be among the first n_not_null.
    const sdint4 nn = d->key_not_null && i < how.n_not_null ? 1 : 0;
    assign(i, code, t.type, key_order(d, i), nn, 0);
  }
  if (k->has_int_col) assign(nk, NTYPE_INT, NTYPE_INT, 'A', 0, 0);
  // The last argument selects the dta_cmp_real_rowid comparators for the key's own rowid; a ROWID
  // that is an ordinary key column goes through the loop with 0 and gets dta_cmp_rowid.
  assign(static_cast<udint2>(l.n - 1), NTYPE_ROWID, NTYPE_ROWID, 'A', 0, 1);
  // Tells the clearing functions that the values of cols belong to this key and may be cleared
  // with it.
  k->own_data = 1;
  return k;
}

// Step 3 of the creators: one source value into a key column.
sdint4 put_value(rt_env *env, rt_memobj *mo, dop_data *dst, const dop_data *v, udint2 code) {
  // A column whose code is no key type has no cell, so there is nothing to store and this is no
  // failure.
  if (!dst) return 0;
  // Tested before the type, because a range-end marker carries only its state and the value behind
  // it must not be read.
  if (v->state == DOP_STATE_KEY_MIN || v->state == DOP_STATE_KEY_MAX) {
    dst->state = v->state;
    return 0;
  }
  if (code > NTYPE_ROWID) return 0;
  // Strings leave before the NULL test below, so nstr_assign also receives NULL strings. It is the
  // only step here that can return a failure.
  if (code <= NTYPE_VARCHAR || code == NTYPE_BINARY || code == NTYPE_VARBINARY)
    return nstr_assign(env, mo, &dst->s, &v->s);
  if (code == NTYPE_NONE || code == NTYPE_BLOB || code == NTYPE_BOOLEAN || code == NTYPE_TEXT)
    return 0;
  if (DOP_IS_NULL(v->state)) {
    dst->state = DOP_STATE_NULL;
    return 0;
  }
  dst->state = DOP_STATE_VALUE;
  switch (code) {
    case NTYPE_BIGINT:
      dst->i8.v = v->i8.v;
      break;
    case NTYPE_DOUBLE:
      dst->d.v = v->d.v;
      break;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      dst->dec.v = v->dec.v;
      break;
    case NTYPE_INTERVAL_YM:
      dst->ym.v = v->ym.v;
      break;
    case NTYPE_INTERVAL_DT:
      dst->ds.v = v->ds.v;
      break;
    case NTYPE_ROWID:
      dst->rd.v = v->rd.v;
      break;
    case NTYPE_REAL:
      dst->f.v = v->f.v;
      break;
    case NTYPE_BIT:
    case NTYPE_TINYINT:
    case NTYPE_SMALLINT:
    case NTYPE_INT:
      dst->i.v = v->i.v;
      break;
    default:  // the date-time codes
      dst->dt.v = v->dt.v;
      break;
  }
  return 0;
}

// Builds a key and fills its first count columns from what next yields. It calls next exactly once
// per column in rising order, which the callers with variable arguments depend on. Columns from
// count on keep state 0.
template <class Next>
tuple4_key *create_filled(rt_env *env, rt_memobj *mo, const rec_desc *d, const char *file,
                          sdint4 line, const kxrd &rowid, udint2 count, Next next) {
  tuple4_key *k = tuple4_key_space_create_with_flinfo(env, mo, d, file, line);
  if (!k) return nullptr;
  dop_data *rd = k->cols[k->n_cols - 1].value;
  rd->rd.state = DOP_STATE_VALUE;
  rd->rd.v = rowid;
  for (udint2 i = 0; i < count; i++) {
    const dop_data *v = next(i);
    if (put_value(env, mo, k->cols[i].value, v, key_fld(d, i).type.type) < 0) {
      // Columns not reached yet hold empty strings, so freeing a partly filled key is the same as
      // freeing a full one.
      tuple4_key_free(env, mo, k, d);
      return nullptr;
    }
  }
  return k;
}

// The tmp_cols value always lives in the block. The cols value is cleared only when the key owns
// it; otherwise it points into a tuple whose strings belong to someone else.
void clear_strings(rt_env *env, rt_memobj *mo, tuple4_key *k, udint2 i) {
  if (k->tmp_cols[i].value) nstr_clear(env, mo, &k->tmp_cols[i].value->s);
  if (k->own_data && k->cols[i].value) nstr_clear(env, mo, &k->cols[i].value->s);
}

}  // namespace

sdint4 tuple4_key_nstr_cmp(rt_env *s, const void *l, const void *r, udint2 flags) {
  return nstr_cmp(s, static_cast<const dop_str *>(l), static_cast<const dop_str *>(r), flags);
}
sdint4 tuple4_key_nstr_cmp_with_blank(rt_env *s, const void *l, const void *r, udint2 flags) {
  return nstr_cmp_with_blank(s, static_cast<const dop_str *>(l), static_cast<const dop_str *>(r),
                             flags);
}
// nbin_cmp takes no flags, so they are dropped here; the signature only has to match dta_cmp_fun.
sdint4 tuple4_key_nbin_cmp(rt_env *s, const void *l, const void *r, udint2 flags) {
  return nbin_cmp(s, static_cast<const dop_str *>(l), static_cast<const dop_str *>(r));
}

void tuple4_key_data_and_func_asgn_low(udint2 code, char order, tuple4_key_col *entry,
                                       dop_data *cell, sdint4 not_null, sdint4 real_rowid) {
  dta_cmp_fun f;
  if (!pick(code, order, not_null, real_rowid, &f)) return;
  entry->cmp = f;
  entry->value = cell;
  // The cell's data pointer must lead to its own inline buffer before anything is assigned to it.
  // This makes the cell tied to its address: a byte copy elsewhere would still point at this one.
  if (is_str_cell_code(code)) {
    dop_str *s = &cell->s;
    s->state = DOP_STATE_NULL;
    s->len = 0;
    s->n_blanks = 0;
    s->owner = nullptr;
    s->data = s->inl;
  }
}

void tuple4_key_data_and_func_asgn(const ntype *t, char order, tuple4_key_col *entry,
                                   dop_data *cell, sdint4 real_rowid) {
  tuple4_key_data_and_func_asgn_low(t->type, order, entry, cell, 0, real_rowid);
}

void tuple4_key_data_and_func_asgn_not_null(const ntype *t, char order, tuple4_key_col *entry,
                                            dop_data *cell, sdint4 real_rowid) {
  tuple4_key_data_and_func_asgn_low(t->type, order, entry, cell, 1, real_rowid);
}

// For entries whose value is pointed at a foreign cell later; until then the null value marks the
// column as unset.
void tuple4_key_func_asgn_low(const ntype *t, char order, tuple4_key_col *entry, sdint4 not_null,
                              sdint4 real_rowid) {
  dta_cmp_fun f;
  if (!pick(t->type, order, not_null, real_rowid, &f)) return;
  entry->cmp = f;
  entry->value = nullptr;
}

tuple4_key *tuple4_key_space_create_with_flinfo(rt_env *env, rt_memobj *memobj,
                                                const rec_desc *desc, const char *file,
                                                sdint4 line) {
  return create_with_values(env, memobj, desc, file, line, Build{});
}

// Only the low byte of with_kinds counts, so 0x100 means no kinds. A key built without kinds has
// zero in every str_kind byte, and the free functions without a description then find no strings
// in it; tuple4_key_free goes by the description instead.
tuple4_key *tuple4_key_space_create_for_csek2(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                              udint4 n_not_null, udint4 with_kinds) {
  Build how;
  how.n_not_null = n_not_null;
  how.kinds = (with_kinds & 0xFFu) != 0;
  return create_with_values(env, memobj, desc, kFile, __LINE__, how);
}

tuple4_key *tuple4_key_space_create_for_csek2_ex(rt_env *env, rt_memobj *memobj,
                                                 const rec_desc *desc, const udint2 *plan_types,
                                                 sdint4 all_first, udint4 with_kinds) {
  // Without blank padding the plan's types would not matter, so only entry 125, the number of
  // not-null columns, is passed on.
  if (global_dta_var.blank_pad_mode != 1)
    return tuple4_key_space_create_for_csek2(env, memobj, desc, plan_types[125],
                                             with_kinds & 0xFFu);
  Build how;
  how.plan = plan_types;
  how.all_first = all_first;
  how.n_not_null = plan_types[125];
  return create_with_values(env, memobj, desc, kFile, __LINE__, how);
}

// The key columns get one cell each, for tmp_cols, since their cols values will point elsewhere.
// The hidden columns get two, because their values are copied into the key. The second set lies
// after the first, hence data + own.
tuple4_key *tuple4_key_space_without_data_create(rt_env *env, rt_memobj *memobj,
                                                 const rec_desc *d) {
  const Layout l = layout(d);
  const udint2 n_int = static_cast<udint2>(l.n - d->n_key_flds - 1u);
  const udint4 data = cells_len(d, n_int);
  const udint4 own = n_int * cell_len(NTYPE_INT) + cell_len(NTYPE_ROWID);
  void *blk =
      rt_memobj_alloc(env, memobj, l.head + l.arrays + l.kinds + data + own, kFile, __LINE__);
  if (!blk) return nullptr;
  tuple4_key *k = carve(blk, l, d);
  udbyte *cell = static_cast<udbyte *>(blk) + l.head + l.arrays + l.kinds;
  std::memset(cell, 0, data + own);
  // Here the description's flag applies to all key columns; there is no leading count as in
  // create_with_values.
  const sdint4 nn = d->key_not_null != 0 ? 1 : 0;
  for (udint2 i = 0; i < d->n_key_flds; i++) {
    const ntype &t = key_fld(d, i).type;
    k->str_kind[i] = str_kind_of(t);
    tuple4_key_data_and_func_asgn_low(t.type, key_order(d, i), &k->tmp_cols[i],
                                      reinterpret_cast<dop_data *>(cell), nn, 0);
    cell += cell_len(t.type);
    tuple4_key_func_asgn_low(&t, key_order(d, i), &k->cols[i], nn, 0);
  }
  // The hidden columns: a tmp cell each, then the key's own cells.
  udbyte *own_cell = static_cast<udbyte *>(blk) + l.head + l.arrays + l.kinds + data;
  // Advances both cursors. It relies on the loop above having left cell just past the key columns'
  // cells, where cells_len counted the hidden ones.
  auto hidden = [&](udint2 i, udint2 code, sdint4 real) {
    tuple4_key_data_and_func_asgn_low(code, 'A', &k->tmp_cols[i],
                                      reinterpret_cast<dop_data *>(cell), 1, real);
    cell += cell_len(code);
    tuple4_key_data_and_func_asgn_low(code, 'A', &k->cols[i],
                                      reinterpret_cast<dop_data *>(own_cell), 1, real);
    own_cell += cell_len(code);
  };
  if (n_int) hidden(d->n_key_flds, NTYPE_INT, 0);
  hidden(static_cast<udint2>(l.n - 1), NTYPE_ROWID, 1);
  // From here on clearing or freeing the key leaves the cols values alone, since they will belong
  // to a tuple.
  k->own_data = 0;
  return k;
}

// *has_long_str is only ever raised to 1, never reset, so the caller must set it to 0 first.
udint4 tuple4_key_space_calc(const rec_desc *desc, sdint4 *has_long_str) {
  const Layout l = layout(desc);
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    if (str_kind_of(key_fld(desc, i).type) == 2) *has_long_str = 1;
  return l.head + l.arrays + 2u * desc->key_data_len;
}

// The caller must pass exactly n_key_flds value pointers in key order, as their number is read
// from the description. The lambda ignores its index because va_arg itself moves to the next
// argument.
tuple4_key *tuple4_key_create(rt_env *env, rt_memobj *memobj, const rec_desc *desc, sdint8 rowno,
                              const char *file, sdint4 line, ...) {
  va_list ap;
  va_start(ap, line);
  tuple4_key *k = create_filled(env, memobj, desc, file, line, kxrd{0, 0, rowno}, desc->n_key_flds,
                                [&](udint2) { return va_arg(ap, const dop_data *); });
  va_end(ap);
  return k;
}

tuple4_key *tuple4_key_create_with_kxrd(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                        const kxrd *rowid, ...) {
  va_list ap;
  va_start(ap, rowid);
  tuple4_key *k = create_filled(env, memobj, desc, kFile, __LINE__, *rowid, desc->n_key_flds,
                                [&](udint2) { return va_arg(ap, const dop_data *); });
  va_end(ap);
  return k;
}

tuple4_key *tuple4_key_create2(rt_env *env, rt_memobj *memobj, const rec_desc *desc, sdint8 rowno,
                               dop_data *const *values, udint2 count) {
  // Without the cap, a larger count would write into the hidden columns. With three key columns a
  // count of 5 becomes 3; a count of 1 leaves columns 1 and 2 at state 0.
  if (count > desc->n_key_flds) count = desc->n_key_flds;
  return create_filled(env, memobj, desc, kFile, __LINE__, kxrd{0, 0, rowno}, count,
                       [&](udint2 i) { return values[i]; });
}

// The block and the hidden columns stay, so the key can be filled again.
void tuple4_key_clear_data(rt_env *env, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++) {
    const ntype &t = key_fld(desc, i).type;
    if (key->tmp_cols[i].value) dop_data_clear(env, memobj, key->tmp_cols[i].value, &t);
    if (key->own_data && key->cols[i].value) dop_data_clear(env, memobj, key->cols[i].value, &t);
  }
}

// The strings must go first: their cells, which hold the pointers to any heap data, lie inside the
// block released last.
void tuple4_key_free(rt_env *env, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc) {
  if (!key || !desc) return;
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    if (is_nstr(key_fld(desc, i).type.type)) clear_strings(env, memobj, key, i);
  rt_memobj_release(env, memobj, key);
}

void tuple4_key_free_no_desc(rt_env *env, rt_memobj *memobj, tuple4_key *key) {
  if (!key) return;
  for (udint2 i = 0; i < key->n_cols; i++)
    if (key->str_kind[i]) clear_strings(env, memobj, key, i);
  rt_memobj_release(env, memobj, key);
}

void tuple4_key_free_ex(rt_env *env, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++) {
    const ntype &t = key_fld(desc, i).type;
    if (is_nstr(t.type) && t.len > DOP_STR_INLINE) clear_strings(env, memobj, key, i);
  }
}

// The counterpart of tuple4_key_free_ex for callers without the description. The hidden columns
// have kind 0, so running over all entries is harmless.
void tuple4_key_free_ex_no_desc(rt_env *env, rt_memobj *memobj, tuple4_key *key) {
  for (udint2 i = 0; i < key->n_cols; i++)
    if (key->str_kind[i] == 2) clear_strings(env, memobj, key, i);
}

// Not for keys made by the creators above: there cols is an address inside the block and cannot be
// released by itself. The cells are reached through cols, so they are freed before it.
sdint4 tuple4_key_free_for_stat(rt_env *env, rt_memobj *memobj, tuple4_key *key,
                                const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    tuple4_fld_data_free(env, memobj, key->cols[i].value, &key_fld(desc, i).type);
  rt_memobj_release(env, memobj, key->cols);
  rt_memobj_release(env, memobj, key);
  return 0;
}

// Stops at the first failure; the columns before it stay adjusted.
sdint4 tuple4_key_adjust_fbi(rt_env *env, rt_memobj *memobj, tuple4_key *key,
                             const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++) {
    const sdint4 rc =
        dop_adjust_value(env, memobj, &key_fld(desc, i).type, key->cols[i].value, &key->cols[i]);
    if (rc < 0) {
      kxerr_stk_push(env, rc, "tuple4_key_adjust_fbi", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  return 0;
}

// The key counts as null only if each entry does, hidden columns and rowid included. A missing
// value and the low mark both count as null, so a rowid holding a value already gives 0.
sdint4 tuple4_key_is_null(const tuple4_key *key) {
  for (udint2 i = 0; i < key->n_cols; i++) {
    const udint4 st = key->cols[i].value ? key->cols[i].value->state : DOP_STATE_NULL;
    if (!DOP_IS_NULL(st) && st != DOP_STATE_LOW_MARK) return 0;
  }
  return 1;
}

// One such entry among all n_cols is enough, in contrast to tuple4_key_is_null.
sdint4 tuple4_key_has_null_or_maxmin(const tuple4_key *key) {
  for (udint2 i = 0; i < key->n_cols; i++) {
    const udint4 st = key->cols[i].value ? key->cols[i].value->state : DOP_STATE_NULL;
    if (DOP_IS_NULL(st) || st == DOP_STATE_LOW_MARK || st == DOP_STATE_KEY_MIN ||
        st == DOP_STATE_KEY_MAX)
      return 1;
  }
  return 0;
}

sdint4 tuple4_key_has_nstr_type(const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    if (is_nstr(key_fld(desc, i).type.type)) return 1;
  return 0;
}

void tuple4_key_print_simple(const tuple4_key *key, const rec_desc *desc) {
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    if (key->cols[i].value) tuple4_dop_data_print(key->cols[i].value, key_fld(desc, i).type.type);
}
