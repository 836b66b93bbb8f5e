/*
 * Reads, writes, copies and points at typed values in columns that hold a state byte per row
 * beside an array of fixed-size elements. The fam_ templates do the work for the fixed-size types,
 * with a traits struct supplying what differs by type, and a macro turns them into named
 * functions. Strings have their own code, because their cells refer to bytes placed in the
 * column's spare space or, once that is full, in a memory object. Reads and copy sources pass
 * through the row selection, while writes address elements directly. A table gathers the functions
 * by family, and a switch maps type numbers to families.
 */
#include "bdta/bdta3.h"

#include <cstdio>
#include <cstring>

#include "bdta/bdta3_cell.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/ntype.h"
#include "err/elog.h"
#include "err/halt.h"
#include "pub/mbs/kx_rowid.h"

// Allocations and internal-error reports name this module.
#define BDTA3_FILE "dta/bdta3"
// Expands to two arguments, the file and line an allocation takes; __LINE__ is that of the use,
// which tells the call sites apart.
#define BDTA3_FL BDTA3_FILE, __LINE__

namespace {

constexpr udint4 k_elog_row_beyond = 46;

inline udbyte *vals(const bdta3_coldata *cd) { return static_cast<udbyte *>(cd->values); }

// Turns a logical row into a position in the arrays. With row_sel {4, 7}, row 1 reads element 7;
// without a selection it reads element 1.
inline udint4 sel(const bdta3_col *slot, udint4 row) {
  return slot->row_sel ? slot->row_sel[row] : row;
}

inline void *mo_alloc(rt_env *env, rt_memobj *mo, size_t n, const char *file, sdint4 line) {
  return rt_memobj_alloc(env, mo, n, file, line);
}

[[noreturn]] void row_beyond(udint4 row, udint4 cap) {
  elog_st_report(k_elog_row_beyond, 2, (sdint4)row, (sdint4)cap);
  kx_sys_halt("bdta coldata access row beyond size", -1);
}

// Valid rows run from 0 to capacity - 1: with a capacity of 100, row 100 already halts, and the
// call does not return.
inline void check_row(const bdta3_coldata *cd, udint4 row) {
  if (KX_UNLIKELY(row >= cd->capacity)) row_beyond(row, cd->capacity);
}

// ---- fixed-size families ----
//
// Each family is a traits struct: the element type, how set stores a value
// of a state, and whether get reads the value for a state.

template <typename V, typename D>
struct Plain {
  using Elem = V;
  using Dop = D;
  static constexpr bool has_states = true;
  static constexpr bool check_values = true;  // cpy copies states only without a value array
  static void get(rt_env *, const Elem *e, Dop *out) { memcpy(&out->v, e, sizeof(Elem)); }
};

struct IntFam : Plain<sdint4, dop_int> {
  // States 2, 5 and 6 store 0 whatever in->v holds; the other states, 0 included, copy in->v as
  // given.
  static void set(rt_env *, udbyte st, Elem *e, const Dop *in) {
    *e = (st == 2 || st == 5 || st == 6) ? 0 : in->v;
  }
};

struct Int64Fam : Plain<sdint8, dop_int64> {
  static void set(rt_env *, udbyte st, Elem *e, const Dop *in) {
    *e = (st == 2 || st == 5 || st == 6) ? 0 : in->v;
  }
};

struct FloatFam : Plain<float, dop_float> {
  // Unlike the integer families, only state 2 is zeroed; states 5 and 6 keep in->v.
  static void set(rt_env *, udbyte st, Elem *e, const Dop *in) { *e = st == 2 ? 0.0f : in->v; }
};

struct DoubleFam : Plain<double, dop_double> {
  static void set(rt_env *, udbyte st, Elem *e, const Dop *in) { *e = st == 2 ? 0.0 : in->v; }
};

struct DecFam : Plain<xdec, dop_dec> {
  static_assert(sizeof(xdec) == 30);
  static bool bad_len(const xdec *x) { return x->len < 1 || x->len > XDEC_MAX_REC_LEN; }
  static void get(rt_env *env, const Elem *e, Dop *out) {
    memcpy(&out->v, e, sizeof(Elem));
    // The check runs on the copy in out, so the column's element is not touched. A null is skipped
    // because set stores its value without checking the length.
    if (!DOP_IS_NULL(out->state) && bad_len(&out->v))
      xdec_validate_for_calc(env, &out->v, "bdta3_get_dec");
  }
  static void set(rt_env *env, udbyte st, Elem *e, const Dop *in) {
    if (st == 2)
      xdec_fill_zero(e);
    else
      memcpy(e, &in->v, sizeof(Elem));
    // Runs after either branch and on the stored element, so a length outside 1 to
    // XDEC_MAX_REC_LEN is handled in the column itself.
    if (st != 0 && bad_len(e)) xdec_validate_for_calc(env, e, "bdta3_set_dec");
  }
};

struct DatetimeFam : Plain<kxtime, dop_dt> {
  static_assert(sizeof(kxtime) == 13);
  static void set(rt_env *env, udbyte st, Elem *e, const Dop *in) {
    if (st == 2)
      kxtime_fill_empty(env, e);
    else
      memcpy(e, &in->v, sizeof(Elem));
  }
};

template <typename V, typename D>
struct ZeroOnUnknown : Plain<V, D> {
  static void set(rt_env *, udbyte st, V *e, const D *in) {
    if (st == 2)
      memset(e, 0, sizeof(V));
    else
      memcpy(e, &in->v, sizeof(V));
  }
};
using IvymFam = ZeroOnUnknown<interval_ym, dop_ivym>;
using IvdtFam = ZeroOnUnknown<interval_dt, dop_ivdt>;
static_assert(sizeof(interval_ym) == 12 && sizeof(interval_dt) == 24);

struct RowidFam : Plain<kxrd, dop_rowid> {
  static_assert(sizeof(kxrd) == 16);
  // For a null, out->v stays as the caller had it, whereas the plain get copies the element's
  // bytes in any state.
  static void get(rt_env *, const Elem *e, Dop *out) {
    if (!DOP_IS_NULL(out->state)) memcpy(&out->v, e, sizeof(Elem));
  }
  static void set(rt_env *, udbyte st, Elem *e, const Dop *in) {
    if (st == 1)
      memcpy(e, &in->v, sizeof(Elem));
    else if (st == 2)
      *e = kxrd_zero_create();
    // other states leave the element as it was
  }
};

// Records without a state word: get and set move the bytes alone.
template <typename R>
struct RawFam {
  using Elem = R;
  using Dop = R;
  // Lets fam_get and fam_set drop the state handling at compile time, so the record type needs no
  // state member.
  static constexpr bool has_states = false;
  static constexpr bool check_values = false;
};
using BtpFam = RawFam<bdta3_bt_p>;
using MvccFam = RawFam<bdta3_mvcc>;
static_assert(sizeof(bdta3_bt_p) == 6 && sizeof(bdta3_mvcc) == 32);

template <typename F>
sdint4 fam_get(rt_env *env, rt_memobj *, bdta3_col *slot, udint4 row, void *out) {
  bdta3_coldata *cd = slot->coldata;
  udint4 e = sel(slot, row);
  const auto *elem = reinterpret_cast<const typename F::Elem *>(vals(cd)) + e;
  if constexpr (F::has_states) {
    auto *o = static_cast<typename F::Dop *>(out);
    o->state = cd->states[e];
    F::get(env, elem, o);
  } else {
    memcpy(out, elem, sizeof(typename F::Elem));
  }
  return 0;
}

template <typename F>
sdint4 fam_set(rt_env *env, rt_memobj *, bdta3_col *slot, udint4 row, const void *in) {
  bdta3_coldata *cd = slot->coldata;
  // Here row is the position in the arrays: row_sel is not consulted on a write.
  auto *elem = reinterpret_cast<typename F::Elem *>(vals(cd)) + row;
  if constexpr (F::has_states) {
    // Has to precede the stores below, which would otherwise land outside the arrays.
    check_row(cd, row);
    const auto *i = static_cast<const typename F::Dop *>(in);
    // The state array holds one byte per row: a state of 0x0101 is stored as 1, and F::set picks
    // its case from that same byte.
    udbyte st = (udbyte)(i->state & 0xFF);
    cd->states[row] = st;
    F::set(env, st, elem, i);
  } else {
    memcpy(elem, in, sizeof(typename F::Elem));
  }
  return 0;
}

template <typename F>
sdint4 fam_cpy(rt_env *, rt_memobj *, bdta3_col *src, udint4 src_start, bdta3_col *dst,
               udint4 dst_start, const udint4 *pos, udint4 count) {
  constexpr size_t es = sizeof(typename F::Elem);
  const bdta3_coldata *s = src->coldata;
  bdta3_coldata *d = dst->coldata;
  bool with_values = !F::check_values || s->values != nullptr;
  // With neither positions nor a selection the source rows are contiguous, so block copies do.
  // memcpy requires that the source and destination ranges do not overlap.
  if (pos == nullptr && src->row_sel == nullptr) {
    memcpy(d->states + dst_start, s->states + src_start, count);
    if (with_values) memcpy(vals(d) + dst_start * es, vals(s) + src_start * es, count * es);
    return 0;
  }
  // The four addressing cases apart, so the common ones stay simple loops.
  const udint2 *rs = src->row_sel;
  for (udint4 i = 0; i < count; i++) {
    // Positions apply first, then the selection. When pos is given, src_start is an offset into
    // pos and not a row: with src_start 2, pos[2] = 5 and rs[5] = 40, the first element copied is
    // 40.
    udint4 r = pos ? pos[src_start + i] : src_start + i;
    if (rs) r = rs[r];
    udint4 t = dst_start + i;
    d->states[t] = s->states[r];
    if (with_values) memcpy(vals(d) + (size_t)t * es, vals(s) + (size_t)r * es, es);
  }
  return 0;
}

template <typename F>
void *fam_ptr(bdta3_col *slot, udint4 row) {
  bdta3_coldata *cd = slot->coldata;
  udint4 e = sel(slot, row);
  // A nonzero all_not_null skips the state lookup, so it must be cleared once a null is stored.
  // Otherwise any state but 1 gives nullptr, state 2 included.
  if (slot->all_not_null == 0 && cd->states[e] != 1) return nullptr;
  // Points into the column, not at a copy: a write through it changes the element and leaves the
  // state byte alone.
  return vals(cd) + (size_t)e * F::size;
}

// ptr needs the element size of the str family too.
template <typename F>
struct Sized : F {
  static constexpr size_t size = sizeof(typename F::Elem);
};

// Serves fam_ptr alone, through Sized; it has no get or set, since string cells need their bytes
// placed separately.
struct StrFam {
  using Elem = colstr;
};

}  // namespace

// ---- the named accessors ----

#define BDTA3_FAMILY(f, F)                                                                        \
  sdint4 bdta3_get_##f(rt_env *env, rt_memobj *mo, bdta3_col *slot, udint4 row, void *out) {      \
    return fam_get<F>(env, mo, slot, row, out);                                                   \
  }                                                                                               \
  sdint4 bdta3_set_##f(rt_env *env, rt_memobj *mo, bdta3_col *slot, udint4 row, const void *in) { \
    return fam_set<F>(env, mo, slot, row, in);                                                    \
  }                                                                                               \
  sdint4 bdta3_cpy_##f(rt_env *env, rt_memobj *mo, bdta3_col *src, udint4 src_start,              \
                       bdta3_col *dst, udint4 dst_start, const udint4 *pos, udint4 count) {       \
    return fam_cpy<F>(env, mo, src, src_start, dst, dst_start, pos, count);                       \
  }                                                                                               \
  void *bdta3_ptr_##f(bdta3_col *slot, udint4 row) { return fam_ptr<Sized<F>>(slot, row); }

// Each use defines four functions, get, set, cpy and ptr, with the family's suffix. The str family
// is absent because its four are written out below.
BDTA3_FAMILY(int, IntFam)
BDTA3_FAMILY(int64, Int64Fam)
BDTA3_FAMILY(dec, DecFam)
BDTA3_FAMILY(float, FloatFam)
BDTA3_FAMILY(double, DoubleFam)
BDTA3_FAMILY(datetime, DatetimeFam)
BDTA3_FAMILY(ivym, IvymFam)
BDTA3_FAMILY(ivdt, IvdtFam)
BDTA3_FAMILY(rowid, RowidFam)
BDTA3_FAMILY(bt_p, BtpFam)
BDTA3_FAMILY(mvcc, MvccFam)
#undef BDTA3_FAMILY

// ---- strings ----

udbyte *bdta3_col_space_alloc(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 n) {
  // space_used never passes space_end, so the difference cannot wrap (the
  // plain sum could, for a huge n).
  if (n < cd->space_end - cd->space_used) {
    // The comparison is strict: with space_used 100 and space_end 160, n = 59 is served here and
    // moves space_used to 159, while n = 60 goes to memobj. Offsets count from the start of
    // values, the block that also holds the cells.
    udbyte *p = vals(cd) + cd->space_used;
    cd->space_used += n;
    return p;
  }
  // An empty string gets an address without an allocation, because str_store takes a null pointer
  // as a failure.
  if (n == 0) return vals(cd) + cd->space_start;
  // One string that does not fit closes the column's space: with space_used at space_end, later
  // non-empty strings go to memobj too, even short ones that would have fitted before.
  cd->space_used = cd->space_end;
  return static_cast<udbyte *>(mo_alloc(env, memobj, n, BDTA3_FL));
}

namespace {

inline colstr *cells(const bdta3_coldata *cd) { return static_cast<colstr *>(cd->values); }

// Strings of up to DOP_STR_INLINE bytes are copied into the value itself in both forms; Alloc
// decides only whether a longer one gets its own block from memobj or shares the cell's pointer.
template <bool Alloc>
sdint4 str_get(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, void *out) {
  bdta3_coldata *cd = slot->coldata;
  udint4 e = sel(slot, row);
  auto *v = static_cast<dop_str *>(out);
  v->state = cd->states[e];
  // A null sets the state alone; len, n_blanks and data keep whatever the caller had there.
  if (DOP_IS_NULL(v->state)) return 0;
  const colstr &c = cells(cd)[e];
  v->len = c.len;
  v->n_blanks = c.n_blanks;
  if (c.len <= DOP_STR_INLINE) {
    if (c.data) memcpy(v->inl, c.data, c.len);
    // data now points into the same object, so a bytewise copy of the dop_str would still refer to
    // the first one's inl.
    v->data = v->inl;
  } else if (!Alloc) {
    v->data = c.data;
  } else {
    auto *p = static_cast<udbyte *>(mo_alloc(env, memobj, c.len, BDTA3_FL));
    if (p == nullptr) {
      kxerr_stk_push(env, BDTA3_EC_OUT_OF_MEMORY, "bdta3_get_str", KXERR_TYPE_DEFAULT);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
    if (c.data) memcpy(p, c.data, c.len);
    v->data = p;
  }
  // The block belongs to memobj, not to the value.
  if (Alloc) v->owner = nullptr;
  return 0;
}

// Copies len bytes into the destination column's space; false when no room
// can be had for a non-empty string (the cell then has no data).
inline bool str_store(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, colstr *cell,
                      const udbyte *bytes) {
  // The caller must already have set cell->len, which is the size requested here. Storing into a
  // cell again takes new room; the earlier bytes are not reclaimed.
  udbyte *p = bdta3_col_space_alloc(env, memobj, cd, cell->len);
  if (p == nullptr) {
    cell->data = nullptr;
    return false;
  }
  if (cell->len != 0 && bytes != nullptr) memcpy(p, bytes, cell->len);
  cell->data = p;
  return true;
}

}  // namespace

void bdta3_check_row(const bdta3_coldata *cd, udint4 row) { check_row(cd, row); }

sdint4 bdta3_get_str(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, void *out) {
  return str_get<true>(env, memobj, slot, row, out);
}

// A long string still lies where the cell points, so the value is usable only while those bytes
// stay in place.
sdint4 bdta3_get_str2(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, void *out) {
  return str_get<false>(env, memobj, slot, row, out);
}

sdint4 bdta3_set_str(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, const void *in) {
  bdta3_coldata *cd = slot->coldata;
  check_row(cd, row);
  const auto *v = static_cast<const dop_str *>(in);
  udbyte st = (udbyte)(v->state & 0xFF);
  cd->states[row] = st;
  colstr *cell = &cells(cd)[row];
  // The cell keeps its earlier length and pointer for these states, so a reader must look at the
  // state before the cell.
  if (st == 0 || st == 8) return 0;
  if (st == 2) {
    *cell = colstr{0, 0, nullptr};
    return 0;
  }
  cell->len = v->len;
  cell->n_blanks = v->n_blanks;
  // The same length limit as in str_get decides which member holds the bytes; v->data is not read
  // for a short string.
  const udbyte *bytes = v->len <= DOP_STR_INLINE ? v->inl : v->data;
  return str_store(env, memobj, cd, cell, bytes) ? 0 : BDTA3_EC_OUT_OF_MEMORY;
}

sdint4 bdta3_cpy_str(rt_env *env, rt_memobj *memobj, bdta3_col *src, udint4 src_start,
                     bdta3_col *dst, udint4 dst_start, const udint4 *pos, udint4 count) {
  const bdta3_coldata *s = src->coldata;
  bdta3_coldata *d = dst->coldata;
  const udint2 *rs = src->row_sel;
  // Row by row: every copied string takes its own room in the destination.
  for (udint4 i = 0; i < count; i++) {
    udint4 r = pos ? pos[src_start + i] : src_start + i;
    if (rs) r = rs[r];
    udint4 t = dst_start + i;
    udbyte st = s->states[r];
    d->states[t] = st;
    // Only states 1 and 2 bring a string along. For the rest the cell is not filled, and clearing
    // all_not_null makes bdta3_ptr_str check the state instead of handing that cell out.
    if (st != 1 && st != 2) {
      dst->all_not_null = 0;
      continue;
    }
    const colstr &from = cells(s)[r];
    colstr *to = &cells(d)[t];
    to->len = from.len;
    to->n_blanks = from.n_blanks;
    // The copy stops at the first failed allocation, with the earlier rows already in place.
    if (!str_store(env, memobj, d, to, from.data)) return BDTA3_EC_OUT_OF_MEMORY;
  }
  return 0;
}

// Gives the address of the colstr cell, not of its text.
void *bdta3_ptr_str(bdta3_col *slot, udint4 row) { return fam_ptr<Sized<StrFam>>(slot, row); }

// ---- the accessor table ----

#define BDTA3_ROW(f, size) \
  { bdta3_get_##f, bdta3_set_##f, bdta3_cpy_##f, bdta3_ptr_##f, size }
// The number ending each row is the element size in bytes, written by hand; it has to agree with
// the sizeof that fam_ptr steps by, such as 30 for xdec and 13 for kxtime. For strings it counts
// the cell, not the text.
const coldata_funs g_coldata_funs[BDTA3_N_FAMILIES] = {
    BDTA3_ROW(int, 4),   BDTA3_ROW(int64, 8),  BDTA3_ROW(str, 16),      BDTA3_ROW(dec, 30),
    BDTA3_ROW(float, 4), BDTA3_ROW(double, 8), BDTA3_ROW(datetime, 13), BDTA3_ROW(ivym, 12),
    BDTA3_ROW(ivdt, 24), BDTA3_ROW(rowid, 16), BDTA3_ROW(bt_p, 6),      BDTA3_ROW(mvcc, 32),
};
#undef BDTA3_ROW

// Several type numbers share one family when their values are stored alike: 3 and 13 both use the
// int accessors.
sdint4 bdta3_family_of(udint2 type) {
  switch (type) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 13:
    case 29:
      return BDTA3_FAM_INT;
    case 8:
      return BDTA3_FAM_INT64;
    case 0:
    case 1:
    case 2:
    case 12:
    case 17:
    case 18:
    case 19:
      return BDTA3_FAM_STR;
    case 9:
    case 24:
    case 25:
      return BDTA3_FAM_DEC;
    case 10:
      return BDTA3_FAM_FLOAT;
    case 11:
      return BDTA3_FAM_DOUBLE;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27:
      return BDTA3_FAM_DATETIME;
    case 20:
      return BDTA3_FAM_IVYM;
    case 21:
      return BDTA3_FAM_IVDT;
    case 28:
      return BDTA3_FAM_ROWID;
    case 52:
      return BDTA3_FAM_BT_P;
    case 53:
      return BDTA3_FAM_MVCC;
    // A type with no column storage here, such as 4 or 30, gives -1, so a caller must test the
    // result before using it as an index.
    default:
      return -1;
  }
}
