// Scatter copy and scatter append, by family, their dispatchers and the
// batch-level forms.
#include "bdta/bdta3_scatter.h"

#include <cstring>

#include "err/elog.h"

namespace {

// Where the rows go and where they come from: d(i) = start + i,
// r(i) = pos[i] - base, read through the source selector when there is one.
struct Range {
  udint4 start;
  const udint4 *pos;
  // Subtracted from each position before it is used as a source row: with base 1000, position 1005
  // names row 5. Copy and plain append pass 0.
  udint4 base;
  udint4 n;
};

// The sum is taken in 64 bits, so a start + n beyond the 32-bit range is refused instead of
// wrapping to a small number. A column without data is refused even when n is 0.
bool fits(const bdta3_col *dst, const Range &r) {
  return dst->coldata != nullptr && (udint8)r.start + r.n <= dst->coldata->capacity;
}

sdint4 no_room(rt_env *env, const char *name) {
  kxerr_stk_push(env, BDTA3_EC_NO_ROOM_IN_DST, name, KXERR_TYPE_DEFAULT);
  return BDTA3_EC_NO_ROOM_IN_DST;
}

// The cell of a width, copied as whole words where the width allows.
template <size_t W>
struct Cell {
  // A byte array has alignment 1 and no padding, so odd widths such as 13 or 30 step through the
  // value array exactly; the static_assert in fixed_loop holds this.
  udbyte b[W];
};
template <size_t W>
struct CellOf {
  typedef Cell<W> type;
};
template <>
struct CellOf<4> {
  // Serves float cells as well as integers: the bits are moved unchanged, with no conversion.
  typedef udint4 type;
};
template <>
struct CellOf<8> {
  typedef udint8 type;
};

// Four loops: selector or not, times all-not-null or not, so that the common
// case copies cells without a look at a state byte.
template <size_t W, bool Sel, bool Ann>
void fixed_loop(bdta3_coldata *dcd, const bdta3_col *src, const Range &r) {
  typedef typename CellOf<W>::type C;
  static_assert(sizeof(C) == W, "cell width");
  const bdta3_coldata *scd = src->coldata;
  // The restrict qualifiers promise the compiler that the destination rows do not overlap the
  // source rows read, so a column must not be scattered onto itself.
  C *__restrict dv = static_cast<C *>(dcd->values) + r.start;
  const C *__restrict sv = static_cast<const C *>(scd->values);
  udbyte *__restrict ds = dcd->states + r.start;
  const udbyte *ss = scd->states;
  const udint2 *sel = src->row_sel;
  const udint4 *pos = r.pos;
  const udint4 base = r.base, n = r.n;
  // With an all-not-null source the states are filled in one go and the source's state bytes are
  // never read.
  if (Ann) memset(ds, 1, n);
#pragma GCC unroll 4
  for (udint4 i = 0; i < n; i++) {
    // The difference is unsigned and not range-checked, so each position must be at least base.
    // The selector is applied after the subtraction: base 1000 and position 1005 read sel[5],
    // which gives the physical row.
    udint4 row = pos[i] - base;
    if (Sel) row = sel[row];
    if (!Ann) {
      udbyte st = ss[row];
      ds[i] = st;
      // State 0 is null: the destination value keeps its earlier bytes, so readers must look at
      // the state first. Any other state is copied along with its value.
      if (st == 0) continue;
    }
    dv[i] = sv[row];
  }
}

template <size_t W>
sdint4 fixed(rt_env *env, bdta3_col *dst, bdta3_col *src, const Range &r, const char *name) {
  // The room check comes before the empty-range return, so n = 0 with a start beyond the capacity
  // still fails.
  if (!fits(dst, r)) return no_room(env, name);
  if (r.n == 0) return 0;
  // Both flags are settled once here and pick one of four compiled loops, which keeps these tests
  // out of the per-row work.
  bool sel = src->row_sel != nullptr, ann = src->all_not_null != 0;
  if (sel)
    ann ? fixed_loop<W, true, true>(dst->coldata, src, r)
        : fixed_loop<W, true, false>(dst->coldata, src, r);
  else
    ann ? fixed_loop<W, false, true>(dst->coldata, src, r)
        : fixed_loop<W, false, false>(dst->coldata, src, r);
  return 0;
}

// Deep copy: the destination gets its own bytes, except that an empty string takes no room and
// gets a null pointer. If no room can be had, length and blank count are already overwritten but
// the data pointer is not, so the caller must mark the cell null.
inline sdint4 colstr_copy(rt_env *env, rt_memobj *memobj, bdta3_coldata *dst_cd, colstr *dst,
                          const colstr *src) {
  dst->len = src->len;
  dst->n_blanks = src->n_blanks;
  if (src->len == 0) {
    dst->data = nullptr;
    return 0;
  }
  udbyte *room = bdta3_col_space_alloc(env, memobj, dst_cd, src->len);
  if (room == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  memcpy(room, src->data, src->len);
  dst->data = room;
  return 0;
}

template <bool Sel, bool Ann>
sdint4 str_loop(rt_env *env, rt_memobj *memobj, bdta3_coldata *dcd, const bdta3_col *src,
                const Range &r, const char *name) {
  const bdta3_coldata *scd = src->coldata;
  auto *dc = static_cast<colstr *>(dcd->values) + r.start;
  const auto *sc = static_cast<const colstr *>(scd->values);
  udbyte *ds = dcd->states + r.start;
  const udbyte *ss = scd->states;
  const udint2 *sel = src->row_sel;
  // This marks the whole range not null before any string has been copied; the failure branch
  // below has to take that back for the rows not reached.
  if (Ann) memset(ds, 1, r.n);
  for (udint4 i = 0; i < r.n; i++) {
    udint4 row = r.pos[i] - r.base;
    if (Sel) row = sel[row];
    if (!Ann) {
      udbyte st = ss[row];
      ds[i] = st;
      if (st == 0) continue;
    }
    if (colstr_copy(env, memobj, dcd, &dc[i], &sc[row]) < 0) {
      // With n = 10 and a failure at i = 6, rows 6 to 9 of the range become null while rows 0 to 5
      // keep their strings. No row is left marked valid with a half-written cell.
      memset(ds + i, 0, r.n - i);
      kxerr_stk_push(env, BDTA3_EC_OUT_OF_MEMORY, name, KXERR_TYPE_DEFAULT);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
  }
  return 0;
}

sdint4 str(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, const Range &r,
           const char *name) {
  if (!fits(dst, r)) return no_room(env, name);
  if (r.n == 0) return 0;
  bool sel = src->row_sel != nullptr, ann = src->all_not_null != 0;
  if (sel)
    return ann ? str_loop<true, true>(env, memobj, dst->coldata, src, r, name)
               : str_loop<true, false>(env, memobj, dst->coldata, src, r, name);
  return ann ? str_loop<false, true>(env, memobj, dst->coldata, src, r, name)
             : str_loop<false, false>(env, memobj, dst->coldata, src, r, name);
}

// A family: its cell copier over a range.
typedef sdint4 (*family_fn)(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src,
                            const Range &r, const char *name);

// Adapter that drops the memory object, which fixed-width cells do not need, so that they share
// the family_fn signature with strings.
template <size_t W>
sdint4 fixed_fn(rt_env *env, rt_memobj *, bdta3_col *dst, bdta3_col *src, const Range &r,
                const char *name) {
  return fixed<W>(env, dst, src, r, name);
}

struct Family {
  family_fn fn;
  // The three names are passed to the copier only to be pushed with an error, so that the error
  // stack tells which entry point failed.
  const char *copy_name;
  const char *append_name;
  const char *ex3_name;
};

#define BDTA3_FAM(f, fn)                                              \
  {                                                                   \
    fn, "bdta3_col_scatter_copy_" #f, "bdta3_col_scatter_append_" #f, \
        "bdta3_col_scatter_append_" #f "_ex3"                         \
  }
// By the rows of g_coldata_funs; bt_p and mvcc copy nothing.
const Family k_families[BDTA3_N_FAMILIES] = {
    BDTA3_FAM(int, fixed_fn<4>),
    BDTA3_FAM(int64, fixed_fn<8>),
    BDTA3_FAM(str, str),
    BDTA3_FAM(dec, fixed_fn<30>),
    BDTA3_FAM(float, fixed_fn<4>),
    BDTA3_FAM(double, fixed_fn<8>),
    BDTA3_FAM(datetime, fixed_fn<13>),
    BDTA3_FAM(iv_ym, fixed_fn<12>),
    BDTA3_FAM(iv_dt, fixed_fn<24>),
    BDTA3_FAM(rowid, fixed_fn<16>),
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
#undef BDTA3_FAM

// Null both for a type without a family and for a family whose table row is empty; the dispatchers
// treat the two alike.
const Family *family(udint2 type) {
  sdint4 f = bdta3_family_of(type);
  if (f < 0 || k_families[f].fn == nullptr) return nullptr;
  return &k_families[f];
}

void internal_err(const char *fn, int line) {
  elog_report_ex(ELOG_ERROR, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", fn, line);
}

}  // namespace

extern "C" {

sdint4 bdta3_colstr_copy(rt_env *env, rt_memobj *memobj, bdta3_coldata *dst_cd, colstr *dst,
                         const colstr *src) {
  return colstr_copy(env, memobj, dst_cd, dst, src);
}

// These members call the copier directly and leave dst->all_not_null alone; only the dispatchers
// maintain it. A direct caller must keep that flag in step itself.
#define BDTA3_DEFINE_SCATTER(f, fam, fn)                                                           \
  sdint4 bdta3_col_scatter_copy_##f(rt_env *env, rt_memobj *memobj, bdta3_col *dst,                \
                                    bdta3_col *src, const udint4 *pos, udint4 n) {                 \
    return fn(env, memobj, dst, src, Range{0, pos, 0, n}, k_families[fam].copy_name);              \
  }                                                                                                \
  sdint4 bdta3_col_scatter_append_##f(rt_env *env, rt_memobj *memobj, bdta3_col *dst,              \
                                      udint4 start, bdta3_col *src, const udint4 *pos, udint4 n) { \
    return fn(env, memobj, dst, src, Range{start, pos, 0, n}, k_families[fam].append_name);        \
  }                                                                                                \
  sdint4 bdta3_col_scatter_append_##f##_ex3(rt_env *env, rt_memobj *memobj, bdta3_col *dst,        \
                                            udint4 start, bdta3_col *src, const udint4 *pos,       \
                                            udint4 base, udint4 n) {                               \
    return fn(env, memobj, dst, src, Range{start, pos, base, n}, k_families[fam].ex3_name);        \
  }
// The copier is named here and again in k_families, so a changed cell width must be changed in
// both places.
BDTA3_DEFINE_SCATTER(int, BDTA3_FAM_INT, fixed_fn<4>)
BDTA3_DEFINE_SCATTER(int64, BDTA3_FAM_INT64, fixed_fn<8>)
BDTA3_DEFINE_SCATTER(dec, BDTA3_FAM_DEC, fixed_fn<30>)
BDTA3_DEFINE_SCATTER(float, BDTA3_FAM_FLOAT, fixed_fn<4>)
BDTA3_DEFINE_SCATTER(double, BDTA3_FAM_DOUBLE, fixed_fn<8>)
BDTA3_DEFINE_SCATTER(datetime, BDTA3_FAM_DATETIME, fixed_fn<13>)
BDTA3_DEFINE_SCATTER(iv_ym, BDTA3_FAM_IVYM, fixed_fn<12>)
BDTA3_DEFINE_SCATTER(iv_dt, BDTA3_FAM_IVDT, fixed_fn<24>)
BDTA3_DEFINE_SCATTER(rowid, BDTA3_FAM_ROWID, fixed_fn<16>)
BDTA3_DEFINE_SCATTER(str, BDTA3_FAM_STR, str)
#undef BDTA3_DEFINE_SCATTER

sdint4 bdta3_col_scatter_copy(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src,
                              const udint4 *pos, udint4 n, udint2 type) {
  // A copy starts again at row 0, so the old flag is overwritten rather than combined.
  dst->all_not_null = src->all_not_null;
  const Family *f = family(type);
  if (f == nullptr) return 0;
  return f->fn(env, memobj, dst, src, Range{0, pos, 0, n}, f->copy_name);
}

sdint4 bdta3_col_scatter_append(rt_env *env, rt_memobj *memobj, bdta3_col *dst, udint4 start,
                                bdta3_col *src, const udint4 *pos, udint4 n, udint2 type) {
  // The flag speaks for the whole column, so one source that may hold nulls clears it, and later
  // appends cannot set it again.
  dst->all_not_null = dst->all_not_null && src->all_not_null ? 1 : 0;
  const Family *f = family(type);
  if (f == nullptr) return 0;
  return f->fn(env, memobj, dst, src, Range{start, pos, 0, n}, f->append_name);
}

sdint4 bdta3_col_scatter_append_ex3(rt_env *env, rt_memobj *memobj, bdta3_col *dst, udint4 start,
                                    bdta3_col *src, const udint4 *pos, udint4 base, udint4 n,
                                    udint2 type) {
  dst->all_not_null = dst->all_not_null && src->all_not_null ? 1 : 0;
  const Family *f = family(type);
  if (f == nullptr) return 0;
  return f->fn(env, memobj, dst, src, Range{start, pos, base, n}, f->ex3_name);
}

sdint4 bdta3_append_with_site_ex(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 cap,
                                 udint4 start, udint4 count, const udint4 *pos, bdta3 *dst,
                                 udint4 *next) {
  udint4 k = dst->n_rows;
  // With cap 1000, 990 rows present and count 50, n is 10. With 1005 rows present, cap - k wraps
  // to 4294967291, which is above cap and is caught by the next test.
  udint4 n = (udint8)k + count <= cap ? count : cap - k;
  if (n > cap) {
    internal_err("bdta3_append_with_site_ex", __LINE__);
    kxerr_stk_push(env, BDTA3_EC_NO_ROOM_IN_DST, "bdta3_append_with_site_ex", KXERR_TYPE_DEFAULT);
    return BDTA3_EC_NO_ROOM_IN_DST;
  }
  *next = start + n;
  // A source without columns still adds to the row count.
  if (n == 0 || src->n_cols == 0) {
    dst->n_rows += n;
    return 0;
  }
  for (udint2 c = 0; c < src->n_cols; c++) {
    udint2 type = dst->types[c];
    // An empty destination takes the copy form so that its all-not-null flag is set afresh from
    // the source instead of being ANDed with an old value.
    sdint4 rc = k == 0 ? bdta3_col_scatter_copy(env, memobj, &dst->cols[c], &src->cols[c],
                                                pos + start, n, type)
                       : bdta3_col_scatter_append(env, memobj, &dst->cols[c], k, &src->cols[c],
                                                  pos + start, n, type);
    // The row count has not moved yet, so cells already written for earlier columns lie behind the
    // last row and the next append writes over them.
    if (rc < 0) {
      kxerr_stk_push(env, rc, "bdta3_append_with_site_ex", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  dst->n_rows += n;
  return 0;
}

static sdint4 scatter_append(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 start, bdta3 *dst,
                             udint4 dst_start, udint4 cap, const udint4 *pos, udint4 end,
                             udint4 *n_out, udint2 n_cols, const udint2 *cols) {
  if (start >= src->n_rows) return 0;
  // Both differences are unsigned, so callers need start <= end and dst->n_rows <= cap. With start
  // 10, end 60, cap 1000 and 970 rows present, a is 50, b is 30 and 30 rows are taken.
  udint4 a = end - start, b = cap - dst->n_rows;
  udint4 n = a < b ? a : b;
  *n_out = n;
  for (udint2 i = 0; i < n_cols; i++) {
    udint2 c = cols ? cols[i] : i;
    // Rows are written at dst_start, while the limit and the final count use dst->n_rows. The
    // append form is used even for an empty destination, so its flags must already be 1 to stay 1.
    sdint4 rc = bdta3_col_scatter_append(env, memobj, &dst->cols[c], dst_start, &src->cols[c],
                                         pos + start, n, dst->types[c]);
    if (rc < 0) {
      // A null list marks the whole-batch form, the only one that pushes the code here.
      if (cols == nullptr) kxerr_stk_push(env, rc, "bdta3_scatter_append", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  dst->n_rows += n;
  return 0;
}

sdint4 bdta3_scatter_append(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 start, bdta3 *dst,
                            udint4 dst_start, udint4 cap, const udint4 *pos, udint4 end,
                            udint4 *n_out) {
  return scatter_append(env, memobj, src, start, dst, dst_start, cap, pos, end, n_out, dst->n_cols,
                        nullptr);
}

sdint4 bdta3_scatter_append_for_model(rt_env *env, rt_memobj *memobj, bdta3 *src, udint4 start,
                                      bdta3 *dst, udint4 dst_start, udint4 cap, const udint4 *pos,
                                      udint4 end, udint4 *n_out, udint2 n_cols,
                                      const udint2 *cols) {
  // Replaces a null list so that scatter_append does not take the call for the whole-batch form.
  // It holds the single entry 0, so a null list goes with an n_cols of at most 1.
  static const udint2 k_none = 0;
  return scatter_append(env, memobj, src, start, dst, dst_start, cap, pos, end, n_out, n_cols,
                        cols ? cols : &k_none);
}

}  // extern "C"
