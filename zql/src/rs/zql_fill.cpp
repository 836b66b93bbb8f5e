// Filling bound columns from the held rows. See zql_fill.h.
//
// A row that fails in one column is not converted further: its other
// columns keep what they held, its status is 5, and each failure leaves a
// record with the column and the row number within the fetch. Failures of
// the whole call (a bad binding, memory, a batch conversion that refuses
// its column) record -1 for both and end the call with -1.
#include "zql/src/rs/zql_fill.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/fenc/zql_fenc.h"
#include "zql/src/lob/zql_lob_fill.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// ---- services ----------------------------------------------------------------------

// LOB columns of fetched rows go to the LOB layer, encrypted ones to the
// column-encryption layer.
const zql_fill_hooks kDefaults = {zql_lob_fill_value, zql_lob_fill_locator, zql_fenc_col_decrypt};
zql_fill_hooks g_hooks = kDefaults;

// ---- the call ----------------------------------------------------------------------

// What every row of one call reads: the bindings of the ARD header, the
// row-status array, whether a failing row ends the fetch.
struct call {
  dhstmt *stmt;
  zql_cursor *cur;
  const desc_hdr *ard;
  udint2 *status;
  ulength bind_type;
  ulength ind_bind_type;
  slength off;
  sdint8 array;
  bool stop_on_fail;
  sdint4 lang, cp;

  call(dhstmt *s)
      : stmt(s),
        cur(s->st.cursor),
        ard(&s->desc.cur_ard->hdr),
        status(s->desc.ird->hdr.array_status_ptr),
        bind_type(ard->bind_type),
        ind_bind_type(ard->ind_bind_type),
        off(ard->bind_offset_ptr ? (slength)*ard->bind_offset_ptr : 0),
        array(ard->array_size == 0 ? 1 : (sdint8)ard->array_size),
        stop_on_fail(s->con->env != nullptr && zql_is_oracle_client(s->con->env->client_kind)),
        lang(s->con->cnvt_info.lang_id),
        cp(s->con->cnvt_info.local_code) {}

  sdint4 fail(sdint4 code, sdint8 col = -1, sdint8 row = -1) const {
    zql_diag(stmt, code, nullptr, col, row);
    return -1;
  }
  void set_status(sdint8 i, udint2 v) const {
    if (status) status[i] = v;
  }
};

// The result of a fetch: with rows, -1 only for a single-row array whose
// row failed, else 1 on any failure or warning; without rows, -1 when the
// last row failed, else no data.
sdint4 result(const call &c, sdint8 fetched, bool failed, bool warned, bool last_failed) {
  if (fetched > 0) {
    if (c.array == 1 && failed) return -1;
    return failed || warned ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
  }
  return last_failed ? -1 : DSQL_NO_DATA;
}

bool is_lob(const dtype &t) { return t.type == DT_BLOB || t.type == DT_CLOB; }

// One bound column of the call.
struct col {
  udint2 no;  // 1-based
  const ird_rec *ird;
  ad_rec *ard;
  zql_bind_rec bind;
  sdint2 c_type;
  bool lob;
  bool enc;
  // Element 0 by the row-address routine, and how far each address moves
  // an element (the routine's own steps: element 1 minus element 0).
  zql_fill_elem e0;
  ptrdiff_t dstep, istep, ostep, sstep;
  zone_info ctx;
  // The conversion of the column's values as zql_dtype2ctype decides it
  // before it looks at a value (the row-buffer loops).
  zql_d2c_plan plan;
};

// The bound columns 1 .. min(IRD count, ARD count, limit), looked up once;
// ZQL_FILL_INLINE_COLS of them without an allocation.
class cols {
 public:
  cols() = default;
  cols(const cols &) = delete;
  cols &operator=(const cols &) = delete;
  ~cols() {
    for (udint4 i = 0; i < n_; i++) zql_release_dynamic_zone_info(&p_[i].ctx, con_);
    if (p_ != inline_) di_free(nullptr, p_);
  }

  // 0, or -70017.
  sdint4 load(const call &c, udint4 limit) {
    con_ = c.stmt->con;
    const dhdesc *ird = c.stmt->desc.ird;
    const dhdesc *ard = c.stmt->desc.cur_ard;
    udint4 top = ird->hdr.count < ard->hdr.count ? ird->hdr.count : ard->hdr.count;
    if (top > limit) top = limit;
    udint4 bound = 0;
    for (udint4 k = 1; k <= top; k++) {
      const ad_rec *a = zql_desc_ad_rec(ard, k);
      if (a != nullptr && a->bound && zql_desc_ird_rec(ird, k) != nullptr) bound++;
    }
    if (bound > ZQL_FILL_INLINE_COLS) {
      p_ = (col *)di_malloc(nullptr, sizeof(col) * bound, KX_FLINE);
      if (p_ == nullptr) {
        p_ = inline_;
        return EC_ZQL_OUT_OF_MEMORY;
      }
    }
    const sdint4 server = c.stmt->rpl.exec_server > 0 ? 1 : 0;
    const bool fe = con_->attr.fe_mode != 0;
    for (udint4 k = 1; k <= top && n_ < bound; k++) {
      ad_rec *a = zql_desc_ad_rec(ard, k);
      const ird_rec *r = zql_desc_ird_rec(ird, k);
      if (a == nullptr || !a->bound || r == nullptr) continue;
      col &x = p_[n_++];
      x.no = (udint2)k;
      x.ird = r;
      x.ard = a;
      x.bind = {a->data_ptr,          a->ind_ptr,           a->oct_len_ptr, a->second_ptr,
                a->type.octet_length, a->type.concise_type, a->charset};
      x.c_type = a->type.concise_type;
      x.lob = is_lob(r->col.type);
      x.enc = fe && r->col.fenc_flag != 0;
      zql_fill_elem e1;
      zql_get_nth_row_ad_data_ptr(&x.bind, c.bind_type, c.ind_bind_type, 0, c.off, &x.e0.data,
                                  &x.e0.buf_len, &x.e0.ind, &x.e0.oct, &x.e0.second);
      zql_get_nth_row_ad_data_ptr(&x.bind, c.bind_type, c.ind_bind_type, 1, c.off, &e1.data,
                                  &e1.buf_len, &e1.ind, &e1.oct, &e1.second);
      auto step = [](const void *a, const void *b) {
        return a ? (const udbyte *)b - (const udbyte *)a : 0;
      };
      x.dstep = step(x.e0.data, e1.data);
      x.istep = step(x.e0.ind, e1.ind);
      x.ostep = step(x.e0.oct, e1.oct);
      x.sstep = step(x.e0.second, e1.second);
      x.ctx = a->conv_ctx;
      x.ctx.src_port = server;
      zql_set_dynamic_zone_info(&x.ctx, con_, &r->col.type);
      zql_d2c_resolve(&r->col.type, x.c_type, x.e0.buf_len, &x.ctx, &x.plan);
    }
    return 0;
  }
  udint4 size() const { return n_; }
  col &operator[](udint4 i) { return p_[i]; }

 private:
  col inline_[ZQL_FILL_INLINE_COLS];
  col *p_ = inline_;
  udint4 n_ = 0;
  const dhcon *con_ = nullptr;
};

// The addresses of element n.
inline zql_fill_elem elem_of(const call &, const col &x, ulength n) {
  auto at = [n](void *p, ptrdiff_t step) -> void * {
    return p ? (udbyte *)p + (ptrdiff_t)n * step : nullptr;
  };
  return {at(x.e0.data, x.dstep), x.e0.buf_len, (slength *)at(x.e0.ind, x.istep),
          (slength *)at(x.e0.oct, x.ostep), (slength *)at(x.e0.second, x.sstep)};
}

// Indicator and length of a value (len) of which written bytes were placed.
inline void put_lens(const zql_fill_elem &e, slength len, slength written) {
  zql_set_ind_oct_len(len, written, e.ind, e.oct, e.second);
}
// A NULL value: indicator -1, a length apart from it 0.
inline void put_null(const zql_fill_elem &e) {
  *e.ind = DSQL_NULL_DATA;
  if (e.oct != nullptr && e.oct != e.ind) *e.oct = 0;
}

// Position 0 of a one-row run.
inline void row_code(row_err_info *err, sdint4 code) { zql_set_err_info_code(err, code, 0); }
inline bool row_failed(const row_err_info *err) { return err->fail_flags[0] == 1; }

// C type 999: the locator of a BLOB or CLOB value (value null: NULL).
void put_locator(const call &c, const col &x, const zql_fill_elem &e, const udbyte *value,
                 udint4 len, sdint8 row, row_err_info *err) {
  if (!x.lob) return row_code(err, EC_ZQL_INVALID_C_TYPE);
  if (e.data != nullptr && g_hooks.lob_locator(c.stmt, x.no, row, e.data, value, len) < 0)
    return row_code(err, EC_ZQL_INVALID_DATA_BUF);
  if (value == nullptr) {
    put_null(e);
  } else {
    put_lens(e, ZQL_LOCATOR_LEN, ZQL_LOCATOR_LEN);
  }
}

// Grows a scratch buffer for decrypted values.
struct scratch {
  udbyte *p = nullptr;
  udint4 cap = 0;
  ~scratch() { di_free(nullptr, p); }
  bool reserve(udint4 n) {
    if (n <= cap) return true;
    udbyte *q = (udbyte *)di_malloc(nullptr, n, KX_FLINE);
    if (q == nullptr) return false;
    di_free(nullptr, p);
    p = q;
    cap = n;
    return true;
  }
};

// One value of a row-buffer row (len ZQL_FLD_LEN_NULL for NULL) into its
// element; failures and warnings into err.
void put_row_value(const call &c, col &x, const zql_fill_elem &e, const udbyte *v, sdint4 len,
                   sdint8 row, row_err_info *err, scratch &s) {
  if (len == ZQL_FLD_LEN_NULL) {
    if (e.ind == nullptr) return row_code(err, EC_ZQL_INVALID_IND_PTR);
    if (x.c_type == RAZA_C_LOB_HANDLE) return put_locator(c, x, e, nullptr, 0, row, err);
    return put_null(e);
  }
  if (e.data == nullptr && e.buf_len != 0) return row_code(err, EC_ZQL_INVALID_DATA_BUF);
  if (x.c_type == RAZA_C_LOB_HANDLE) return put_locator(c, x, e, v, (udint4)len, row, err);
  if (x.lob) return row_code(err, g_hooks.lob_value(c.stmt, x.no, row, v, (udint4)len, &e));
  if (e.data == nullptr) return put_lens(e, len, 0);
  if (x.enc) {
    if (!s.reserve((udint4)len + 1)) return row_code(err, EC_ZQL_OUT_OF_MEMORY);
    sdint4 n = g_hooks.decrypt(c.stmt, x.ird, v, (udint4)len, s.p);
    if (n < 0) return row_code(err, n);
    v = s.p;
    len = n;
  }
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_dtype2ctype(&x.ird->col.type, v, (udint4)len, x.c_type, e.data, e.buf_len, &x.ctx,
                              0, &used, &written, &total);
  if (rc < 0) return row_code(err, rc);
  put_lens(e, total, written);
  if (rc != EC_ZQL_SUCCESS) row_code(err, rc);
}

// The row-status array and the counts of a fetch done row by row.
struct tally {
  bool failed = false, warned = false, last_failed = false;
  // The row's status; true when the fetch ends at it.
  bool row_done(const call &c, sdint8 i, const row_err_info &err) {
    const bool f = err.fail_flags[0] == 1 || err.n_err > 0;
    const bool w = !f && err.n_warn > 0;
    c.set_status(i, f ? ZQL_ROW_STATUS_ERROR : w ? ZQL_ROW_STATUS_WARNING : ZQL_ROW_STATUS_SUCCESS);
    failed |= f;
    warned |= w;
    last_failed = f;
    return f && c.stop_on_fail;
  }
};

// A one-row run for rowset row i.
void begin_row(row_err_info *err, sdint8 i) {
  err->first_row = (udint8)i;
  err->column = -1;
  err->fail_flags[0] = 0;
  err->n_err = 0;
  err->n_warn = 0;
}

// No bound record: the rows are counted (lookup gives the rows held from
// a row on, or 100), their statuses 0.
template <class Lookup>
sdint4 count_rows(const call &c, zql_fetch_req *req, Lookup &&lookup) {
  while (req->fetched < req->count) {
    sdint8 avail = 0;
    sdint4 rc = lookup(req->start + req->fetched, req->count - req->fetched, &avail);
    if (rc == DSQL_NO_DATA) break;
    if (rc != 0) return rc;
    if (avail <= 0) break;
    if (avail > req->count - req->fetched) avail = req->count - req->fetched;
    for (sdint8 i = 0; i < avail; i++) c.set_status(req->fetched + i, ZQL_ROW_STATUS_SUCCESS);
    req->fetched += avail;
  }
  return req->fetched > 0 ? DSQL_SUCCESS : DSQL_NO_DATA;
}

bool only_counted(const call &c) { return c.ard->count == 0 && !c.ard->bookmark.bound; }

// The batch column of result column no, or null when the batch has fewer.
const bdta3_col *batch_col(const bdta3 *b, udint2 no) {
  return no >= 1 && no <= b->n_cols ? &b->cols[no - 1] : nullptr;
}
const bdta3_col *rowid_col(const zql_cursor *cur) {
  const bdta3 *b = cur->bat.batch;
  sdint2 k = cur->bat.rowid_col;
  return k >= 0 && b != nullptr && k < b->n_cols ? &b->cols[k] : nullptr;
}
inline bool batch_null(const bdta3_col *bc, udint4 row) {
  return !bc->all_not_null && bc->coldata != nullptr && bc->coldata->states != nullptr &&
         bc->coldata->states[row] == 0;
}
// The bytes of a string cell (LOB heads), or false.
inline bool batch_bytes(const bdta3_col *bc, udint4 row, const udbyte **p, udint4 *len) {
  if (bc->coldata == nullptr || bc->coldata->values == nullptr) return false;
  const colstr &s = static_cast<const colstr *>(bc->coldata->values)[row];
  if (s.data == nullptr && s.len > 0) return false;
  *p = s.data;
  *len = s.len;
  return true;
}
inline kxrd rowid_at(const bdta3_col *rid, udint4 row) {
  if (rid == nullptr || rid->coldata == nullptr || rid->coldata->values == nullptr ||
      batch_null(rid, row))
    return g_kxrd_zero;
  return static_cast<const kxrd *>(rid->coldata->values)[row];
}

// Fixed-width types whose length without data is the declared one.
bool fixed_width(sdint4 t) {
  return t == DT_BIT || (t >= DT_TINYINT && t <= DT_DOUBLE) || (t >= DT_DATE && t <= DT_DATETIME) ||
         (t >= DT_INTERVAL_YM && t <= DT_DATETIME_TZ) || (t >= DT_DATETIME2 && t <= DT_ROWID);
}
bool own_length(sdint4 t) { return t <= DT_VARCHAR || t == DT_BINARY || t == DT_VARBINARY; }

// The bookmark record's addresses for element n.
sdint4 zql_get_bookmark_ad_info(const dhstmt *stmt, ulength n, slength off, void **data,
                                slength **ind, slength **oct, slength **second) {
  if (stmt->attr.use_bookmarks != 1) return EC_ZQL_INVALID_DESC_INDEX;
  const desc_hdr &h = stmt->desc.cur_ard->hdr;
  const desc_bookmark &b = h.bookmark;
  if (b.data_ptr != nullptr && b.buf_len < ZQL_BOOKMARK_LEN) return EC_ZQL_INVALID_DATA_BUF;
  const ulength dstep = h.bind_type ? h.bind_type : (ulength)b.buf_len;
  const ulength lstep = h.ind_bind_type ? h.ind_bind_type : h.bind_type ? h.bind_type : 8;
  auto at = [&](void *p, ulength step) -> void * {
    return p ? (udbyte *)p + off + n * step : nullptr;
  };
  *data = at(b.data_ptr, dstep);
  *ind = (slength *)at(b.ind_ptr, lstep);
  *oct = (slength *)at(b.oct_len_ptr, lstep);
  *second = (slength *)at(b.second_ptr, lstep);
  return 0;
}

}  // namespace

extern "C" zql_fill_hooks *zql_fill_hooks_table(void) { return &g_hooks; }
extern "C" void zql_fill_hooks_reset(void) { g_hooks = kDefaults; }

// ---- one run of rows ---------------------------------------------------------------

extern "C" void zql_row_err_info_start(row_err_info *err, diag_area *diag, sdint4 lang, sdint4 cp) {
  memset(err, 0, sizeof *err);
  err->diag = diag;
  err->column = -1;
  err->lang = lang;
  err->code_page = cp;
}

extern "C" void zql_row_err_info_start_buf(row_err_info *err, diag_area *diag, sdint4 lang,
                                           sdint4 cp, udbyte *buf, udint8 cap) {
  zql_row_err_info_start(err, diag, lang, cp);
  err->fail_flags = buf;
  err->flag_cap = cap;
}

namespace {
// Flags of a caller's buffer are marked by the top bit of flag_cap.
constexpr udint8 kOwned = 1ull << 63;
}  // namespace

extern "C" sdint4 zql_row_err_info_begin(row_err_info *err, udint8 row_base, udint8 rows,
                                         udint2 *status) {
  udint8 cap = err->flag_cap & ~kOwned;
  if (rows > cap) {
    udbyte *p = (udbyte *)di_malloc(nullptr, (size_t)rows, KX_FLINE);
    if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    if (err->flag_cap & kOwned) di_free(nullptr, err->fail_flags);
    err->fail_flags = p;
    cap = rows;
    err->flag_cap = cap | kOwned;
  }
  if (rows) memset(err->fail_flags, 0, (size_t)rows);
  err->first_row = row_base;
  err->column = -1;
  err->n_err = 0;
  err->n_warn = 0;
  err->row_status = status ? (sdint2 *)(status + row_base) : nullptr;
  if (status && rows) memset(status + row_base, 0, (size_t)rows * sizeof *status);
  return 0;
}

extern "C" void zql_row_err_info_set_col(row_err_info *err, sdint2 col) { err->column = col; }

extern "C" void zql_row_err_info_free(row_err_info *err) {
  if (err->flag_cap & kOwned) di_free(nullptr, err->fail_flags);
  err->fail_flags = nullptr;
  err->flag_cap = 0;
}

// ---- bookmarks -----------------------------------------------------------------------

extern "C" sdint4 zql_fill_bookmark_with_kxrd_bin(dhstmt *stmt, const udbyte bin[ZQL_BOOKMARK_LEN],
                                                  ulength elem, slength off) {
  void *data;
  slength *ind, *oct, *second;
  sdint4 rc = zql_get_bookmark_ad_info(stmt, elem, off, &data, &ind, &oct, &second);
  if (rc != 0) return rc;
  if (data != nullptr) memcpy(data, bin, ZQL_BOOKMARK_LEN);
  zql_set_ind_oct_len(ZQL_BOOKMARK_LEN, data ? ZQL_BOOKMARK_LEN : 0, ind, oct, second);
  return 0;
}

extern "C" sdint4 zql_fill_bookmark_with_kxrd(dhstmt *stmt, const kxrd *rd, ulength elem,
                                              slength off) {
  udbyte bin[ZQL_BOOKMARK_LEN];
  kxrd_to_bin(rd, bin);
  return zql_fill_bookmark_with_kxrd_bin(stmt, bin, elem, off);
}

extern "C" void zql_fill_bookmark_by_col(dhstmt *stmt, const bdta3_col *rid, udint4 row, udint4 n,
                                         ulength first_elem, slength off, row_err_info *err) {
  zql_row_err_info_set_col(err, 0);
  for (udint4 i = 0; i < n; i++) {
    if (err->fail_flags != nullptr && i < (err->flag_cap & ~kOwned) && err->fail_flags[i] == 1)
      continue;
    kxrd rd = rowid_at(rid, row + i);
    sdint4 rc = zql_fill_bookmark_with_kxrd(stmt, &rd, first_elem + i, off);
    if (rc < 0) zql_set_err_info_code(err, rc, i);
  }
}

// ---- lengths without data ----------------------------------------------------------

extern "C" sdint4 zql_fill_outlen_from_col_ex(const dtype *t, const bdta3_col *col, udint4 first,
                                              udint4 n, col_bind_buf *fill, row_err_info *err) {
  const bool fixed = fixed_width(t->type);
  if (!fixed && !own_length(t->type)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (!fixed && n > 0 && (col->coldata == nullptr || col->coldata->values == nullptr))
    return EC_ZQL_INVALID_DATA_BUF;
  const colstr *s = fixed ? nullptr : static_cast<const colstr *>(col->coldata->values);
  const udint8 cap = err ? err->flag_cap & ~kOwned : 0;
  for (udint4 i = 0; i < n; i++) {
    if (err && err->fail_flags && i < cap && err->fail_flags[i] == 1) continue;
    const zql_fill_elem e = {nullptr, 0, fill->ind ? fill->ind + i : nullptr,
                             fill->oct_len ? fill->oct_len + i : nullptr,
                             fill->written_len ? fill->written_len + i : nullptr};
    if (batch_null(col, first + i)) {
      if (e.ind == nullptr) {
        zql_set_err_info_code(err, EC_ZQL_INVALID_IND_PTR, i);
      } else {
        put_null(e);
      }
      continue;
    }
    const slength len = fixed ? t->len : (slength)s[first + i].len + s[first + i].n_blanks;
    put_lens(e, len, 0);
  }
  return EC_ZQL_SUCCESS;
}

// ---- row buffer --------------------------------------------------------------------
//
// Rows are filled in runs of up to kRun rows, one column at a time: each
// column's conversion is resolved once (zql_d2c_resolve) and its loop walks
// the run's field offsets and lengths. What the rows record is kept per row
// in the run and added after the run in the order a row-by-row fill adds it
// (row by row, within a row by column, the bookmark last), so the records,
// statuses and elements are those of the row-by-row fill (kept below: it
// serves the runs that the column loops do not, and a run whose records do
// not fit the memory at hand is done again by it).

namespace {

// One row-buffer row's fill, column by column, as it is recorded straight
// away (row_err_info of one row).
void put_row(const call &c, cols &cs, zql_cursor *cur, sdint8 idx, sdint8 row, ulength n,
             bool bookmark, row_err_info *err, scratch &s) {
  zql_rowbuf_split(&cur->buf);
  const zql_rowbuf &rb = cur->buf;
  const udbyte *p = rb.row_ptrs[idx];
  const udint4 *offs = rb.fld_offs[idx];
  const sdint4 *lens = rb.fld_lens[idx];
  for (udint4 j = 0; j < cs.size() && !row_failed(err); j++) {
    col &x = cs[j];
    err->column = (sdint2)x.no;
    put_row_value(c, x, elem_of(c, x, n), p + offs[x.no - 1], lens[x.no - 1], row, err, s);
  }
  if (bookmark && !row_failed(err)) {
    udbyte bin[ZQL_BOOKMARK_LEN];
    err->column = 0;
    sdint4 rc = zql_rowbuf_rowid(c.stmt->con, cur, idx, bin) == 0
                    ? zql_fill_bookmark_with_kxrd_bin(c.stmt, bin, n, c.off)
                    : EC_ZQL_INVALID_COMM_MSG;
    if (rc < 0) row_code(err, rc);
  }
}

// Rows of a run: a run's rows, index slices and elements stay in the first
// cache level across its columns (row-wise elements lie a structure apart).
// With the column groups a run takes few passes; 128 rows measured faster
// than 64 with them.
constexpr udint4 kRun = 128;

// What the rows of a run record, until the run is done: a state per row
// (0 clean, 1 failed, 2 warned) and each row's codes in the order they came.
class run_log {
 public:
  static constexpr udbyte kFailed = 1, kWarned = 2;
  udbyte state[kRun];

  run_log() = default;
  run_log(const run_log &) = delete;
  run_log &operator=(const run_log &) = delete;
  ~run_log() {
    if (ev_ != inline_) di_free(nullptr, ev_);
  }
  void begin(udint4 m) {
    memset(state, 0, m);
    n_ = 0;
    lost_ = false;
    failed_ = false;
  }
  // The code of a cell for row i of column col (zql_set_err_info_code's
  // rule: 0 .. 70000 are not recorded).
  void rec(udint4 i, sdint2 col, sdint4 code) {
    if (code >= 0 && code <= EC_ZQL_SUCCESS) return;
    if (code < 0) {
      state[i] = kFailed;
      failed_ = true;
    } else if (state[i] == 0) {
      state[i] = kWarned;
    }
    if (lost_) return;
    if (n_ == cap_ && !grow()) {
      lost_ = true;
      return;
    }
    ev_[n_] = {code, col, kNone};
    if (!seen(i)) {
      head_[i] = n_;
    } else {
      ev_[tail_[i]].next = n_;
    }
    tail_[i] = n_;
    mark(i);
    n_++;
  }
  // False when a code could not be kept (the run is done again row by row).
  bool kept() const { return !lost_; }
  // A row of the run has failed.
  bool failed() const { return failed_; }
  // No row of the run has recorded anything.
  bool none() const { return n_ == 0 && !lost_; }
  // Row i's records, the row's number within the fetch row_no.
  void flush(const call &c, udint4 i, sdint8 row_no) {
    if (!seen(i)) return;
    for (udint4 e = head_[i]; e != kNone; e = ev_[e].next)
      zql_diag(c.stmt, ev_[e].code, nullptr, ev_[e].col, row_no);
  }

 private:
  static constexpr udint4 kNone = 0xFFFFFFFFu;
  struct ev {
    sdint4 code;
    sdint2 col;
    udint4 next;
  };
  // Rows with records of this run: a generation mark, so that a run clears
  // nothing but the state bytes.
  bool seen(udint4 i) const { return gen_of_[i] == gen_ && gen_ != 0; }
  void mark(udint4 i) { gen_of_[i] = gen_; }
  bool grow() {
    const udint4 cap = cap_ * 2;
    ev *p = (ev *)di_malloc(nullptr, sizeof(ev) * cap, KX_FLINE);
    if (p == nullptr) return false;
    memcpy(p, ev_, sizeof(ev) * n_);
    if (ev_ != inline_) di_free(nullptr, ev_);
    ev_ = p;
    cap_ = cap;
    return true;
  }

  static constexpr udint4 kInline = 2 * kRun;
  ev inline_[kInline];
  ev *ev_ = inline_;
  udint4 n_ = 0, cap_ = kInline;
  bool lost_ = false;
  bool failed_ = false;
  udint4 head_[kRun], tail_[kRun];
  udint4 gen_of_[kRun] = {};
  udint4 gen_ = 0;

 public:
  // Starts a run's generation (call with begin).
  void next_gen() {
    if (++gen_ == 0) {
      memset(gen_of_, 0, sizeof gen_of_);
      gen_ = 1;
    }
  }
};

// The rows of a run as the column loops read them.
struct run {
  const udbyte *base;    // the held block
  const zql_fld_rec *f;  // row i's fields at f + i * nc
  udint4 nc;
  udint4 m;           // rows
  ulength n0;         // element of row 0
  const udbyte *end;  // the end of the held block
};

// The element of n, stepped from element 0.
struct elem_walk {
  udbyte *d, *i, *o, *s;
  ptrdiff_t ds, is, os, ss;
  slength cap;
  elem_walk(const col &x, ulength n) : ds(x.dstep), is(x.istep), os(x.ostep), ss(x.sstep) {
    auto at = [n](void *p, ptrdiff_t step) -> udbyte * {
      return p ? (udbyte *)p + (ptrdiff_t)n * step : nullptr;
    };
    d = at(x.e0.data, ds);
    i = at(x.e0.ind, is);
    o = at(x.e0.oct, os);
    s = at(x.e0.second, ss);
    cap = x.e0.buf_len;
  }
  zql_fill_elem elem() const { return {d, cap, (slength *)i, (slength *)o, (slength *)s}; }
  // A null address stays null: its step is 0.
  void next() {
    d += ds;
    i += is;
    o += os;
    s += ss;
  }
};

// put_lens without the call.
inline void lens_of(const elem_walk &w, slength total, slength written) {
  slength *ind = (slength *)w.i, *oct = (slength *)w.o;
  if (ind != oct) {
    if (total == DSQL_NULL_DATA) {
      if (ind) *ind = DSQL_NULL_DATA;
    } else {
      if (ind) *ind = 0;
      if (oct) *oct = total;
    }
  } else if (ind) {
    *ind = total;
  }
  if (w.s) *(slength *)w.s = written;
}

// A value through the column's plan (put_row_value for a column that is
// neither a LOB nor encrypted, nor bound as a locator).
inline void put_planned(col &x, const zql_fill_elem &e, const udbyte *v, sdint4 len, run_log &log,
                        udint4 i) {
  if (len == ZQL_FLD_LEN_NULL) {
    if (e.ind == nullptr) return log.rec(i, (sdint2)x.no, EC_ZQL_INVALID_IND_PTR);
    return put_null(e);
  }
  if (e.data == nullptr && e.buf_len != 0) return log.rec(i, (sdint2)x.no, EC_ZQL_INVALID_DATA_BUF);
  if (e.data == nullptr) return put_lens(e, len, 0);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, e.data, e.buf_len, &x.ctx,
                           &used, &written, &total);
  if (rc < 0) return log.rec(i, (sdint2)x.no, rc);
  put_lens(e, total, written);
  if (rc != EC_ZQL_SUCCESS) log.rec(i, (sdint2)x.no, rc);
}

// Every value of a column through its plan.
__attribute__((noinline)) void planned_loop(col &x, const run &r, run_log &log) {
  const udint4 k = x.no - 1u;
  elem_walk w(x, r.n0);
  for (udint4 i = 0; i < r.m; i++, w.next()) {
    if (log.state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = r.f[(size_t)i * r.nc + k];
    put_planned(x, w.elem(), r.base + f.at, f.len, log, i);
  }
}

// A column of a fast form: conv(v, len, dst, &written, &total) for each
// value that is not NULL (the element's length is the column's, checked by
// the caller where the cell checks it); NULL, and any other negative
// length, through the plan. Any binding of the lengths.
template <class Conv>
__attribute__((noinline)) void any_lens_loop(col &x, const run &r, run_log &log, Conv conv) {
  const udint4 k = x.no - 1u;
  const udint4 nc = r.nc;
  const sdint2 no = (sdint2)x.no;
  elem_walk w(x, r.n0);
  const udbyte *base = r.base;
  const zql_fld_rec *fs = r.f + k;
  for (udint4 i = 0; i < r.m; i++, w.next()) {
    if (log.state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[(size_t)i * nc];
    const sdint4 len = f.len;
    const udbyte *v = base + f.at;
    if (len < 0) {
      put_planned(x, w.elem(), v, len, log, i);
      continue;
    }
    slength written, total;
    const sdint4 rc = conv(v, len, w.d, &written, &total);
    if (rc < 0) {
      log.rec(i, no, rc);
      continue;
    }
    lens_of(w, total, written);
    if (rc != EC_ZQL_SUCCESS) log.rec(i, no, rc);
  }
}

// The usual bindings of the lengths: one array of indicators that are the
// lengths too (kSep false), or indicators and lengths apart; no second
// length. kClean: no row of the run has failed before this column.
//
// The loop takes the values conv(v, len, dst, &total) places (true) and
// stops at the first it does not, or at a NULL, for the caller to put that
// one value through the plan; it keeps nothing else live, so that every
// invariant stays in a register.
struct tight_args {
  const udbyte *base;
  const zql_fld_rec *f;  // the column's first field; row i's at f[i * nc]
  size_t nc;
  udint4 m;
  const udbyte *state;
  udbyte *d;  // element of row 0
  udbyte *li;
  ptrdiff_t ds, ls, apart;  // apart: lengths from indicators (kSep)
};

template <bool kSep, bool kClean, class Conv>
__attribute__((noinline)) udint4 tight_loop(const tight_args &a, udint4 i, const Conv &fit) {
  const Conv conv = fit;  // a local the stores cannot reach
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls, apart = a.apart;
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[i * nc];
    const sdint4 len = f.len;
    slength total;
    if (len < 0 || !conv(base + f.at, len, d, &total)) return i;
    if (kSep) {
      *(slength *)li = 0;
      *(slength *)(li + apart) = total;
    } else {
      *(slength *)li = total;
    }
  }
  return m;
}

// The usual bindings through tight(a, i): the index of the first value
// from i on that the tight loop leaves to the plan, or m.
template <bool kSep, class Tight>
void usual_lens_walk(col &x, const run &r, run_log &log, const Tight &tight) {
  const udint4 k = x.no - 1u;
  const ptrdiff_t ds = x.dstep, ls = x.istep;
  const tight_args a = {r.base,
                        r.f + k,
                        r.nc,
                        r.m,
                        log.state,
                        (udbyte *)x.e0.data + (ptrdiff_t)r.n0 * ds,
                        (udbyte *)x.e0.ind + (ptrdiff_t)r.n0 * ls,
                        ds,
                        ls,
                        kSep ? (udbyte *)x.e0.oct - (udbyte *)x.e0.ind : 0};
  for (udint4 i = 0; (i = tight(a, i)) < r.m; i++) {
    const zql_fld_rec f = r.f[(size_t)i * r.nc + k];
    udbyte *li = a.li + (ptrdiff_t)i * ls;
    put_planned(
        x,
        {a.d + (ptrdiff_t)i * ds, x.e0.buf_len, (slength *)li, (slength *)(li + a.apart), nullptr},
        r.base + f.at, f.len, log, i);
  }
}

template <bool kSep, bool kClean, class Conv>
void usual_lens_loop(col &x, const run &r, run_log &log, const Conv &conv) {
  usual_lens_walk<kSep>(x, r, log, [&conv](const tight_args &a, udint4 i) {
    return tight_loop<kSep, kClean>(a, i, conv);
  });
}

bool g_groups = true;  // zql_fill_int_groups

#if defined(__x86_64__) && defined(__GNUC__)
const bool g_has_avx512bw = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}();
bool g_text_512 = true;  // zql_fill_text_512

// One value of len bytes at v into the element at d, len below 16 (kNarrow:
// an element of 16 bytes) or below 32: the bytes by a load under the mask
// of bytes 0 .. len - 1, stored with the terminator under bytes 0 .. len.
// Both masks come from comparing the byte positions with the length, which
// keeps the mask registers' moves off the value's path.
template <bool kNarrow>
__attribute__((always_inline, target("avx512bw,avx512vl"))) inline void put_text_512(
    const udbyte *v, sdint4 len, udbyte *d) {
  if (kNarrow) {
    const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i n = _mm_set1_epi8((char)len);
    const __m128i x = _mm_maskz_loadu_epi8(_mm_cmplt_epu8_mask(at, n), v);
    _mm_mask_storeu_epi8(d, _mm_cmple_epu8_mask(at, n), x);
  } else {
    const __m256i at = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i n = _mm256_set1_epi8((char)len);
    const __m256i x = _mm256_maskz_loadu_epi8(_mm256_cmplt_epu8_mask(at, n), v);
    _mm256_mask_storeu_epi8(d, _mm256_cmple_epu8_mask(at, n), x);
  }
}

// Server text into terminated elements of 16 to 32 bytes with AVX-512: the
// value's n bytes by a masked load (the bytes after them neither read nor
// faulted on, so no check of the block's end) and a masked store of them
// and the terminator, which leaves the element's bytes after the
// terminator as they were: the bytes text_blocks writes, without its masks,
// the element's old bytes or the end check. A value of cap bytes or more,
// or NULL, stops the loop for the plan.
template <bool kSep, bool kClean, bool kNarrow, bool kDecl>
__attribute__((noinline, target("avx512bw,avx512vl"))) udint4 text_loop_512(const tight_args &a,
                                                                            udint4 i, udint4 cap,
                                                                            slength decl) {
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls, apart = a.apart;
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[i * nc];
    const sdint4 len = f.len;
    if ((udint4)len >= cap) return i;  // NULL (negative) too
    put_text_512<kNarrow>(base + f.at, len, d);
    const slength total = kDecl && decl > len ? decl : len;
    if (kSep) {
      *(slength *)li = 0;
      *(slength *)(li + apart) = total;
    } else {
      *(slength *)li = total;
    }
  }
  return m;
}

// The column through text_loop_512, or false (another binding of the
// lengths, or a processor without it).
bool text_512(col &x, const run &r, run_log &log, slength decl) {
  const zql_fill_elem &e = x.e0;
  if (!g_has_avx512bw || !g_text_512 || e.ind == nullptr || e.second != nullptr || x.sstep != 0 ||
      e.oct == nullptr || x.ostep != x.istep)
    return false;
  const udint4 cap = (udint4)e.buf_len;
  const bool sep = e.oct != e.ind, clean = !log.failed();
  auto walk = [&](auto tight) {
    if (sep) {
      usual_lens_walk<true>(x, r, log, tight);
    } else {
      usual_lens_walk<false>(x, r, log, tight);
    }
  };
  // Each binding's loop, for elements of 16 bytes (values of up to 15 and
  // the terminator in one 16-byte store) or more, and for columns with a
  // declared length (CHAR) or without.
  auto by_size = [&](auto sep_c, auto clean_c) {
    constexpr bool kS = decltype(sep_c)::value, kC = decltype(clean_c)::value;
    using T = std::true_type;
    using F = std::false_type;
    auto pick = [&](auto narrow, auto with_decl) {
      walk([=](const tight_args &a, udint4 i) {
        return text_loop_512<kS, kC, decltype(narrow)::value, decltype(with_decl)::value>(a, i, cap,
                                                                                          decl);
      });
    };
    if (cap <= 16) {
      if (decl > 0) return pick(T{}, T{});
      return pick(T{}, F{});
    }
    if (decl > 0) return pick(F{}, T{});
    pick(F{}, F{});
  };
  using T = std::true_type;
  using F = std::false_type;
  if (sep && clean)
    by_size(T{}, T{});
  else if (sep)
    by_size(T{}, F{});
  else if (clean)
    by_size(F{}, T{});
  else
    by_size(F{}, F{});
  return true;
}
#else
const bool g_has_avx512bw = false;
bool g_text_512 = false;
bool text_512(col &, const run &, run_log &, slength) { return false; }
#endif

// A column of a fast form. conv(v, len, dst, &written, &total) converts a
// value that is not NULL and returns the cell's code (the element's length
// is the column's, checked by the caller where the cell checks it); fit(v,
// len, dst, &total) places the values that need nothing but the element
// and its length, and leaves every other to conv's loop or the plan.
template <class Conv, class Fit>
void fast_loop(col &x, const run &r, run_log &log, const Conv &conv, const Fit &fit) {
  const zql_fill_elem &e = x.e0;
  const bool usual = e.ind != nullptr && e.second == nullptr && x.sstep == 0;
  const bool clean = !log.failed();
  if (usual && e.oct == e.ind && x.ostep == x.istep)
    return clean ? usual_lens_loop<false, true>(x, r, log, fit)
                 : usual_lens_loop<false, false>(x, r, log, fit);
  // Apart in every element: distinct at element 0 and stepped alike.
  if (usual && e.oct != nullptr && e.oct != e.ind && x.ostep == x.istep)
    return clean ? usual_lens_loop<true, true>(x, r, log, fit)
                 : usual_lens_loop<true, false>(x, r, log, fit);
  any_lens_loop(x, r, log, conv);
}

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

// Columns next to each other of one integer or double form, their lengths
// bound alike and their elements stepped alike: a row's values of G of
// them in one pass, one row start and one element step for the group. A
// value the loop does not take (NULL, a short field) stops it at row i and
// column *stop, for the caller to put the row's values from there on
// through the plan.
constexpr udint4 kGroup = 6;
struct group_args {
  const udbyte *base;
  const zql_fld_rec *f;  // the group's first field of row 0
  size_t nc;
  udint4 m;
  const udbyte *state;
  udbyte *d, *li;  // the first column's element and indicator of row 0
  ptrdiff_t ds, ls;
  ptrdiff_t dd[kGroup], di[kGroup], dl[kGroup];  // column c's from the first's
};

template <udint4 G, bool kSep, bool kClean, typename V, typename O>
__attribute__((noinline)) udint4 group_loop(const group_args &a, udint4 i, udint4 *stop) {
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls;
  // Locals the stores cannot reach.
  ptrdiff_t dd[G], di[G], dl[G];
  for (udint4 c = 0; c < G; c++) {
    dd[c] = a.dd[c];
    di[c] = a.di[c];
    dl[c] = a.dl[c];
  }
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec *row = fs + i * nc;
#pragma GCC unroll 8
    for (udint4 c = 0; c < G; c++) {
      const zql_fld_rec f = row[c];
      if (f.len < (sdint4)sizeof(V)) {  // NULL (negative) too
        *stop = c;
        return i;
      }
      V x;
      memcpy(&x, base + f.at, sizeof x);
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

// The columns of a group from cs[j] on, each one that kind(x) takes and
// whose lengths are bound the usual way, like the first's and stepped like
// it: how many (2 to kGroup; a longer row of such columns is taken 5 and 2,
// or 6 at a time), or 0.
template <class Kind>
udint4 group_size(cols &cs, udint4 j, const Kind &kind) {
  const col &x0 = cs[j];
  const zql_fill_elem &e0 = x0.e0;
  auto fits = [&](const col &x) {
    const zql_fill_elem &e = x.e0;
    return kind(x) && e.data != nullptr && e.ind != nullptr && e.second == nullptr &&
           x.sstep == 0 && e.oct != nullptr && x.ostep == x.istep &&
           (e.oct == e.ind) == (e0.oct == e0.ind) && x.dstep == x0.dstep && x.istep == x0.istep;
  };
  if (!fits(x0)) return 0;
  udint4 g = 1;
  while (g < 2 * kGroup && j + g < cs.size() && cs[j + g].no == x0.no + g && fits(cs[j + g])) g++;
  if (g < 2) return 0;
  return g <= kGroup ? g : g == kGroup + 1 ? kGroup - 1 : kGroup;
}

using group_fn = udint4 (*)(const group_args &, udint4, udint4 *);

template <udint4 G, typename V, typename O>
group_fn group_of(bool sep, bool clean) {
  return sep ? (clean ? group_loop<G, true, true, V, O> : group_loop<G, true, false, V, O>)
             : (clean ? group_loop<G, false, true, V, O> : group_loop<G, false, false, V, O>);
}

// The group of g columns from cs[j] on as its loops read it.
group_args group_of_cols(cols &cs, udint4 j, udint4 g, const run &r, const run_log &log) {
  const col &x0 = cs[j];
  group_args a;
  a.base = r.base;
  a.f = r.f + (x0.no - 1u);
  a.nc = r.nc;
  a.m = r.m;
  a.state = log.state;
  a.ds = x0.dstep;
  a.ls = x0.istep;
  a.d = (udbyte *)x0.e0.data + (ptrdiff_t)r.n0 * a.ds;
  a.li = (udbyte *)x0.e0.ind + (ptrdiff_t)r.n0 * a.ls;
  for (udint4 c = 0; c < kGroup; c++) {
    const zql_fill_elem &e = cs[j + (c < g ? c : 0)].e0;
    a.dd[c] = (udbyte *)e.data - (udbyte *)x0.e0.data;
    a.di[c] = (udbyte *)e.ind - (udbyte *)x0.e0.ind;
    a.dl[c] = (udbyte *)e.oct - (udbyte *)x0.e0.ind;
  }
  return a;
}

// A group's run through loop(i, &stop); the rest of each row it stops at
// goes through the plan (a failed row takes no more).
template <class Loop>
void group_walk(cols &cs, udint4 j, udint4 g, const group_args &a, const run &r, run_log &log,
                const Loop &loop) {
  udint4 stop = 0;
  for (udint4 i = 0; (i = loop(i, &stop)) < r.m; i++) {
    udbyte *li = a.li + (ptrdiff_t)i * a.ls;
    for (udint4 c = stop; c < g && log.state[i] != run_log::kFailed; c++) {
      col &x = cs[j + c];
      const zql_fld_rec f = a.f[(size_t)i * r.nc + c];
      put_planned(x,
                  {a.d + a.dd[c] + (ptrdiff_t)i * a.ds, x.e0.buf_len, (slength *)(li + a.di[c]),
                   (slength *)(li + a.dl[c]), nullptr},
                  r.base + f.at, f.len, log, i);
    }
  }
}

template <typename V, typename O>
udint4 num_group(cols &cs, udint4 j, sdint4 fast, const run &r, run_log &log) {
  const udint4 g = group_size(cs, j, [fast](const col &x) {
    return x.plan.fast == fast && x.e0.buf_len >= (slength)sizeof(O);
  });
  if (g == 0) return 0;
  const col &x0 = cs[j];
  const bool sep = x0.e0.oct != x0.e0.ind, clean = !log.failed();
  const group_args a = group_of_cols(cs, j, g, r, log);
  const group_fn loop = g == 2   ? group_of<2, V, O>(sep, clean)
                        : g == 3 ? group_of<3, V, O>(sep, clean)
                        : g == 4 ? group_of<4, V, O>(sep, clean)
                        : g == 5 ? group_of<5, V, O>(sep, clean)
                                 : group_of<6, V, O>(sep, clean);
  group_walk(cs, j, g, a, r, log, [&](udint4 i, udint4 *stop) { return loop(a, i, stop); });
  return g;
}

// The declared length a text column's total length is at least (CHAR and
// VARCHAR2 columns), or 0.
slength text_decl(const col &x) {
  const dtype &t = x.ird->col.type;
  return (t.type == DT_CHAR || t.type == DT_VARCHAR2) ? t.len : 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Server text columns next to each other into terminated elements of one
// size from 16 to 32 bytes: a row's values of G of them in one pass, each
// copied as text_loop_512 copies it. A value the loop does not take (NULL,
// a text as long as its element or longer) stops it at row i and column
// *stop, as group_loop does.
struct text_group_args {
  group_args g;
  slength decl[kGroup];
  udint4 cap;
};

template <udint4 G, bool kSep, bool kClean, bool kNarrow, bool kDecl>
__attribute__((noinline, target("avx512bw,avx512vl"))) udint4 text_group_loop(
    const text_group_args &t, udint4 i, udint4 *stop) {
  const group_args &a = t.g;
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m, cap = t.cap;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls;
  ptrdiff_t dd[G], di[G], dl[G];
  slength decl[G];
  for (udint4 c = 0; c < G; c++) {
    dd[c] = a.dd[c];
    di[c] = a.di[c];
    dl[c] = a.dl[c];
    decl[c] = t.decl[c];
  }
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec *row = fs + i * nc;
#pragma GCC unroll 8
    for (udint4 c = 0; c < G; c++) {
      const zql_fld_rec f = row[c];
      const sdint4 len = f.len;
      if ((udint4)len >= cap) {  // NULL (negative) too
        *stop = c;
        return i;
      }
      put_text_512<kNarrow>(base + f.at, len, d + dd[c]);
      const slength total = kDecl && decl[c] > len ? decl[c] : len;
      if (kSep) {
        *(slength *)(li + di[c]) = 0;
        *(slength *)(li + dl[c]) = total;
      } else {
        *(slength *)(li + di[c]) = total;
      }
    }
  }
  return m;
}

using text_group_fn = udint4 (*)(const text_group_args &, udint4, udint4 *);

template <udint4 G, bool kNarrow, bool kDecl>
text_group_fn text_group_of(bool sep, bool clean) {
  return sep ? (clean ? text_group_loop<G, true, true, kNarrow, kDecl>
                      : text_group_loop<G, true, false, kNarrow, kDecl>)
             : (clean ? text_group_loop<G, false, true, kNarrow, kDecl>
                      : text_group_loop<G, false, false, kNarrow, kDecl>);
}

template <bool kNarrow, bool kDecl>
text_group_fn text_group_of(udint4 g, bool sep, bool clean) {
  return g == 2   ? text_group_of<2, kNarrow, kDecl>(sep, clean)
         : g == 3 ? text_group_of<3, kNarrow, kDecl>(sep, clean)
         : g == 4 ? text_group_of<4, kNarrow, kDecl>(sep, clean)
         : g == 5 ? text_group_of<5, kNarrow, kDecl>(sep, clean)
                  : text_group_of<6, kNarrow, kDecl>(sep, clean);
}

// Server text columns from cs[j] on that one text group loop converts, or 0.
udint4 text_group(cols &cs, udint4 j, const run &r, run_log &log) {
  if (!g_has_avx512bw || !g_text_512) return 0;
  const slength cap = cs[j].e0.buf_len;
  if (cap < 16 || cap > 32) return 0;
  const udint4 g = group_size(cs, j, [cap](const col &x) {
    return x.plan.fast == ZQL_D2C_FAST_CHR_NCHR && x.ctx.term != 0 && x.e0.buf_len == cap;
  });
  if (g == 0) return 0;
  const col &x0 = cs[j];
  const bool sep = x0.e0.oct != x0.e0.ind, clean = !log.failed();
  text_group_args t;
  t.g = group_of_cols(cs, j, g, r, log);
  t.cap = (udint4)cap;
  bool with_decl = false;
  for (udint4 c = 0; c < kGroup; c++) {
    t.decl[c] = c < g ? text_decl(cs[j + c]) : 0;
    with_decl |= t.decl[c] > 0;
  }
  const text_group_fn loop = cap == 16   ? (with_decl ? text_group_of<true, true>(g, sep, clean)
                                                      : text_group_of<true, false>(g, sep, clean))
                             : with_decl ? text_group_of<false, true>(g, sep, clean)
                                         : text_group_of<false, false>(g, sep, clean);
  group_walk(cs, j, g, t.g, r, log, [&](udint4 i, udint4 *stop) { return loop(t, i, stop); });
  return g;
}
#else
udint4 text_group(cols &, udint4, const run &, run_log &) { return 0; }
#endif

// The columns from cs[j] on that one group loop converts, or 0.
udint4 column_group(cols &cs, udint4 j, const run &r, run_log &log) {
  if (!g_groups) return 0;
  switch (cs[j].plan.fast) {
    case ZQL_D2C_FAST_INT_SLONG:
      return num_group<sdint4, sdint4>(cs, j, ZQL_D2C_FAST_INT_SLONG, r, log);
    case ZQL_D2C_FAST_INT_SBIGINT:
      return num_group<sdint4, sdint8>(cs, j, ZQL_D2C_FAST_INT_SBIGINT, r, log);
    case ZQL_D2C_FAST_BINT_SBIGINT:
      return num_group<sdint8, sdint8>(cs, j, ZQL_D2C_FAST_BINT_SBIGINT, r, log);
    case ZQL_D2C_FAST_DOUB_DOUB:
      return num_group<double, double>(cs, j, ZQL_D2C_FAST_DOUB_DOUB, r, log);
    case ZQL_D2C_FAST_CHR_NCHR:
      return text_group(cs, j, r, log);
    default:
      return 0;
  }
}

// One column of a run.
void column_loop(col &x, const run &r, run_log &log, const zql_rbconv::dec_mode &dm) {
  if (x.e0.data == nullptr) return planned_loop(x, r, log);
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
    case ZQL_D2C_FAST_CHR_NCHR: {
      const slength decl = text_decl(x);
      const bool term = x.ctx.term != 0;
      auto conv = [decl, term, cap](const udbyte *v, sdint4 len, void *dst, slength *w,
                                    slength *total) {
        return zql_rbconv::chr_nchr(v, len, (char *)dst, cap, decl, term, w, total);
      };
      if (term && cap >= 16 && cap <= 32) {
        if (text_512(x, r, log, decl)) return;
        const zql_rbconv::text_blocks tb(cap, r.end, decl);
        if (cap == 16)
          return fast_loop(x, r, log, conv,
                           [tb](const udbyte *v, sdint4 len, void *dst, slength *total) {
                             return tb.put<false>(v, len, (char *)dst, total);
                           });
        return fast_loop(x, r, log, conv,
                         [tb](const udbyte *v, sdint4 len, void *dst, slength *total) {
                           return tb.put<true>(v, len, (char *)dst, total);
                         });
      }
      return fast_loop(x, r, log, conv,
                       [&conv](const udbyte *v, sdint4 len, void *dst, slength *t) {
                         slength w;
                         return conv(v, len, dst, &w, t) == EC_ZQL_SUCCESS;
                       });
    }
    case ZQL_D2C_FAST_DT_NCHR: {
      const sdint4 type = x.ird->col.type.type, scale = x.ird->col.type.scale;
      auto fit = [type, scale, cap](const udbyte *v, sdint4 len, void *dst, slength *total) {
        return zql_rbconv::dt_nchr(v, len, type, scale, (char *)dst, cap, total);
      };
      auto conv = [&x, &fit, cap](const udbyte *v, sdint4 len, void *dst, slength *w, slength *t) {
        if (fit(v, len, dst, t)) {
          *w = *t;
          return (sdint4)EC_ZQL_SUCCESS;
        }
        udint4 used = 0;
        return zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, dst, cap, &x.ctx, &used, w,
                            t);
      };
      return fast_loop(x, r, log, conv, fit);
    }
    default:
      return planned_loop(x, r, log);
  }
}

// The column loops serve the call: no failing row ends it, and no column
// goes to a later layer (LOB values, locators, decryption).
bool by_columns(const call &c, cols &cs) {
  if (c.stop_on_fail) return false;
  for (udint4 j = 0; j < cs.size(); j++) {
    const col &x = cs[j];
    if (x.lob || x.enc || x.c_type == RAZA_C_LOB_HANDLE) return false;
  }
  return true;
}

}  // namespace

extern "C" sdint4 zql_fill_ard_from_rowbuf_ex(dhstmt *stmt, zql_fetch_req *req, ulength elem_off,
                                              sdint4 per_value) {
  req->fetched = 0;
  call c(stmt);
  zql_cursor *cur = c.cur;
  if (cur == nullptr) return c.fail(EC_ZQL_INVALID_CURSOR_STATUS);
  if (only_counted(c)) {
    return count_rows(c, req, [&](sdint8 row, sdint8, sdint8 *avail) {
      udbyte *p;
      const udint4 *o;
      const sdint4 *l;
      return zql_get_rec_arr_from_rowbuf(stmt, row, &p, &o, &l, avail);
    });
  }
  cols cs;
  if (cs.load(c, cur->ncols) != 0) return c.fail(EC_ZQL_OUT_OF_MEMORY);
  const bool bookmark = c.ard->bookmark.bound != 0;
  const bool columns = per_value == 0 && by_columns(c, cs);
  const zql_rbconv::dec_mode dm = zql_rbconv::dec_mode_now();
  udbyte flag = 0;
  row_err_info err;
  zql_row_err_info_start_buf(&err, &stmt->diag, c.lang, c.cp, &flag, 1);
  scratch s;
  tally t;
  run_log log;
  sdint8 done = 0;
  while (done < req->count) {
    sdint8 avail = 0, held = 0;
    const sdint8 first = req->start + done;
    sdint4 rc = zql_rowbuf_hold_row(stmt, first, &held, &avail);
    if (rc == DSQL_NO_DATA) break;
    if (rc != 0) {
      req->fetched = done;
      return rc;
    }
    const zql_rowbuf &rb = cur->buf;
    const sdint8 idx0 = zql_row_in_rowbuf(cur, first);
    if (idx0 < 0) {
      req->fetched = done;
      return c.fail(EC_ZQL_INVALID_COMM_MSG);
    }
    if (avail > req->count - done) avail = req->count - done;
    for (sdint8 k = 0; k < avail;) {
      const udint4 m = (udint4)(avail - k < (sdint8)kRun ? avail - k : (sdint8)kRun);
      const sdint8 idx = idx0 + k;
      const udint4 nc = rb.rec_ncols;
      bool redo = !columns || rb.fld_recs == nullptr;
      if (!redo) {
        log.begin(m);
        log.next_gen();
        const run r = {rb.data, rb.fld_recs + (size_t)idx * nc, nc,
                       m,       elem_off + (ulength)done,       rb.data + rb.used};
        for (udint4 j = 0; j < cs.size();) {
          const udint4 g = column_group(cs, j, r, log);
          if (g == 0) column_loop(cs[j], r, log, dm);
          j += g ? g : 1;
        }
        if (bookmark) {
          for (udint4 i = 0; i < m; i++) {
            if (log.state[i] == run_log::kFailed) continue;
            udbyte bin[ZQL_BOOKMARK_LEN];
            rc = zql_rowbuf_rowid(stmt->con, cur, idx + i, bin) == 0
                     ? zql_fill_bookmark_with_kxrd_bin(stmt, bin, r.n0 + i, c.off)
                     : EC_ZQL_INVALID_COMM_MSG;
            if (rc < 0) log.rec(i, 0, rc);
          }
        }
        redo = !log.kept();
        if (!redo && log.none()) {
          // Nothing recorded: every row converted.
          if (c.status != nullptr)
            for (udint4 i = 0; i < m; i++) c.status[done + i] = ZQL_ROW_STATUS_SUCCESS;
          t.last_failed = false;
        } else if (!redo) {
          for (udint4 i = 0; i < m; i++) {
            const udbyte st = log.state[i];
            log.flush(c, i, done + i + 1);
            c.set_status(done + i, st == run_log::kFailed   ? ZQL_ROW_STATUS_ERROR
                                   : st == run_log::kWarned ? ZQL_ROW_STATUS_WARNING
                                                            : ZQL_ROW_STATUS_SUCCESS);
            t.failed |= st == run_log::kFailed;
            t.warned |= st == run_log::kWarned;
            t.last_failed = st == run_log::kFailed;
          }
        }
      }
      if (redo) {
        for (udint4 i = 0; i < m; i++) {
          const sdint8 d = done + i;
          begin_row(&err, d);
          put_row(c, cs, cur, idx + i, first + k + i, elem_off + (ulength)d, bookmark, &err, s);
          if (t.row_done(c, d, err)) {
            // A failing row ends the fetch: the rows before it are delivered.
            req->fetched = d;
            return result(c, d, true, t.warned, true);
          }
        }
      }
      k += m;
      done += m;
    }
  }
  req->fetched = done;
  return result(c, done, t.failed, t.warned, t.last_failed);
}

extern "C" sdint4 zql_fill_text_512(sdint4 on) {
  const sdint4 was = g_has_avx512bw && g_text_512 ? 1 : 0;
  g_text_512 = on != 0;
  return was;
}

extern "C" sdint4 zql_fill_int_groups(sdint4 on) {
  const sdint4 was = g_groups ? 1 : 0;
  g_groups = on != 0;
  return was;
}

extern "C" sdint4 zql_fill_ard_from_rowbuf(dhstmt *stmt, zql_fetch_req *req, ulength elem_off) {
  return zql_fill_ard_from_rowbuf_ex(stmt, req, elem_off, 0);
}

// ---- batches -----------------------------------------------------------------------

namespace {

// One value of batch row brow into its element (row-wise batch path): 0,
// or a code that ends the call (recorded by the caller).
sdint4 put_batch_value(const call &c, col &x, const zql_fill_elem &e, const bdta3_col *bc,
                       udint4 brow, sdint8 row, row_err_info *err) {
  if (batch_null(bc, brow)) {
    if (e.ind == nullptr) {
      row_code(err, EC_ZQL_INVALID_IND_PTR);
    } else if (x.c_type == RAZA_C_LOB_HANDLE) {
      put_locator(c, x, e, nullptr, 0, row, err);
    } else {
      put_null(e);
    }
    return 0;
  }
  if (e.data == nullptr && e.buf_len != 0) {
    row_code(err, EC_ZQL_INVALID_DATA_BUF);
    return 0;
  }
  if (x.c_type == RAZA_C_LOB_HANDLE || x.lob) {
    const udbyte *v = nullptr;
    udint4 len = 0;
    if (!x.lob) {
      row_code(err, EC_ZQL_INVALID_C_TYPE);
    } else if (!batch_bytes(bc, brow, &v, &len)) {
      row_code(err, EC_ZQL_INVALID_DATA_BUF);
    } else if (x.c_type == RAZA_C_LOB_HANDLE) {
      put_locator(c, x, e, v ? v : (const udbyte *)"", len, row, err);
    } else {
      row_code(err, g_hooks.lob_value(c.stmt, x.no, row, v, len, &e));
    }
    return 0;
  }
  col_bind_buf b = {e.data, e.buf_len, e.ind, e.oct, e.second};
  if (e.data == nullptr) {
    if (e.ind == nullptr && e.oct == nullptr) return 0;
    return zql_fill_outlen_from_col_ex(&x.ird->col.type, bc, brow, 1, &b, err) < 0
               ? EC_ZQL_TYPE_NOT_CONVERTIBLE
               : 0;
  }
  sdint4 rc = zql_dtype2ctype_ex(&x.ird->col.type, bc, brow, 1, x.c_type, &x.ctx, nullptr, nullptr,
                                 &b, err);
  return rc < 0 ? rc : 0;
}

// A run of n batch rows from brow of one column into elements from elem0
// (column-wise path): 0, or a code that ends the call.
sdint4 put_batch_run(const call &c, col &x, const bdta3_col *bc, udint4 brow, udint4 n,
                     ulength elem0, sdint8 row0, row_err_info *err) {
  const zql_fill_elem e0 = elem_of(c, x, elem0);
  if (x.bind.data_ptr != nullptr && e0.buf_len < 0) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  if (e0.data == nullptr && e0.buf_len != 0) return EC_ZQL_INVALID_DATA_BUF;
  if (x.c_type == RAZA_C_LOB_HANDLE && !x.lob) return EC_ZQL_INVALID_C_TYPE;
  if (x.lob) {
    for (udint4 i = 0; i < n; i++) {
      if (err->fail_flags[i] == 1) continue;
      const zql_fill_elem e = elem_of(c, x, elem0 + i);
      const sdint8 row = row0 + i;
      if (batch_null(bc, brow + i)) {
        if (e.ind == nullptr) {
          zql_set_err_info_code(err, EC_ZQL_INVALID_IND_PTR, i);
          continue;
        }
        if (x.c_type == RAZA_C_LOB_HANDLE && e.data != nullptr &&
            g_hooks.lob_locator(c.stmt, x.no, row, e.data, nullptr, 0) < 0) {
          zql_set_err_info_code(err, EC_ZQL_INVALID_DATA_BUF, i);
          continue;
        }
        put_null(e);
        continue;
      }
      const udbyte *v = nullptr;
      udint4 len = 0;
      if (!batch_bytes(bc, brow + i, &v, &len)) {
        zql_set_err_info_code(err, EC_ZQL_INVALID_DATA_BUF, i);
        continue;
      }
      if (x.c_type == RAZA_C_LOB_HANDLE) {
        if (e.data != nullptr &&
            g_hooks.lob_locator(c.stmt, x.no, row, e.data, v ? v : (const udbyte *)"", len) < 0) {
          zql_set_err_info_code(err, EC_ZQL_INVALID_DATA_BUF, i);
          continue;
        }
        put_lens(e, ZQL_LOCATOR_LEN, ZQL_LOCATOR_LEN);
        continue;
      }
      zql_set_err_info_code(err, g_hooks.lob_value(c.stmt, x.no, row, v, len, &e), i);
    }
    return 0;
  }
  col_bind_buf b = {e0.data, e0.buf_len, e0.ind, e0.oct, e0.second};
  if (e0.data == nullptr) {
    if (e0.ind == nullptr && e0.oct == nullptr) return 0;
    sdint4 rc = zql_fill_outlen_from_col_ex(&x.ird->col.type, bc, brow, n, &b, err);
    return rc < 0 ? rc : 0;
  }
  sdint4 rc = zql_dtype2ctype_ex(&x.ird->col.type, bc, brow, n, x.c_type, &x.ctx, nullptr, nullptr,
                                 &b, err);
  return rc < 0 ? rc : 0;
}

// The columns the batch must hold: 0, or -70101 for a batch with fewer.
sdint4 check_batch(const zql_cursor *cur, cols &cs) {
  const bdta3 *b = cur->bat.batch;
  for (udint4 j = 0; j < cs.size(); j++)
    if (b == nullptr || batch_col(b, cs[j].no) == nullptr) return EC_ZQL_INVALID_COMM_MSG;
  return 0;
}

sdint4 batch_lookup(dhstmt *stmt, sdint8 row, sdint8 wanted, sdint8 *avail, sdint8 *idx) {
  return zql_get_rs_bdta_by_row_pos(stmt, row, wanted, avail, idx);
}

}  // namespace

extern "C" sdint4 zql_fill_ard_from_bdta_row(dhstmt *stmt, zql_fetch_req *req, ulength elem_off) {
  req->fetched = 0;
  call c(stmt);
  zql_cursor *cur = c.cur;
  if (cur == nullptr) return c.fail(EC_ZQL_INVALID_CURSOR_STATUS);
  if (only_counted(c)) {
    return count_rows(c, req, [&](sdint8 row, sdint8 wanted, sdint8 *avail) {
      sdint8 idx;
      return batch_lookup(stmt, row, wanted, avail, &idx);
    });
  }
  cols cs;
  if (cs.load(c, 0xFFFF) != 0) return c.fail(EC_ZQL_OUT_OF_MEMORY);
  const bool bookmark = c.ard->bookmark.bound != 0;
  udbyte flag = 0;
  row_err_info err;
  zql_row_err_info_start_buf(&err, &stmt->diag, c.lang, c.cp, &flag, 1);
  tally t;
  sdint8 done = 0;
  while (done < req->count) {
    sdint8 avail = 0, idx0 = 0;
    const sdint8 first = req->start + done;
    sdint4 rc = batch_lookup(stmt, first, req->count - done, &avail, &idx0);
    if (rc == DSQL_NO_DATA) break;
    if (rc != 0) {
      req->fetched = done;
      return rc;
    }
    if ((rc = check_batch(cur, cs)) != 0) {
      req->fetched = done;
      return c.fail(rc);
    }
    const bdta3 *b = cur->bat.batch;
    const bdta3_col *rid = rowid_col(cur);
    for (sdint8 k = 0; k < avail && done < req->count; k++, done++) {
      const udint4 brow = (udint4)(idx0 + k);
      const ulength n = elem_off + (ulength)done;
      begin_row(&err, done);
      for (udint4 j = 0; j < cs.size() && !row_failed(&err); j++) {
        col &x = cs[j];
        err.column = (sdint2)x.no;
        rc = put_batch_value(c, x, elem_of(c, x, n), batch_col(b, x.no), brow, first + k, &err);
        if (rc != 0) {
          req->fetched = done;
          return c.fail(rc, x.no, done + 1);
        }
      }
      if (bookmark && !row_failed(&err)) {
        kxrd rd = rowid_at(rid, brow);
        err.column = 0;
        rc = zql_fill_bookmark_with_kxrd(stmt, &rd, n, c.off);
        if (rc < 0) row_code(&err, rc);
      }
      if (t.row_done(c, done, err)) {
        req->fetched = done;
        return result(c, done, true, t.warned, true);
      }
    }
  }
  req->fetched = done;
  return result(c, done, t.failed, t.warned, t.last_failed);
}

extern "C" sdint4 zql_fill_ard_from_bdta_col(dhstmt *stmt, zql_fetch_req *req, ulength elem_off) {
  req->fetched = 0;
  call c(stmt);
  zql_cursor *cur = c.cur;
  if (cur == nullptr) return c.fail(EC_ZQL_INVALID_CURSOR_STATUS);
  if (only_counted(c)) {
    return count_rows(c, req, [&](sdint8 row, sdint8 wanted, sdint8 *avail) {
      sdint8 idx;
      return batch_lookup(stmt, row, wanted, avail, &idx);
    });
  }
  cols cs;
  if (cs.load(c, 0xFFFF) != 0) return c.fail(EC_ZQL_OUT_OF_MEMORY);
  const bool bookmark = c.ard->bookmark.bound != 0;
  // Flags of a run up to a usual rowset's size without an allocation.
  udbyte flags[256];
  row_err_info err;
  zql_row_err_info_start_buf(&err, &stmt->diag, c.lang, c.cp, flags, sizeof flags);
  bool failed = false, warned = false, stopped = false;
  sdint4 rc = 0;
  sdint8 done = 0;
  while (done < req->count) {
    sdint8 avail = 0, idx0 = 0;
    rc = batch_lookup(stmt, req->start + done, req->count - done, &avail, &idx0);
    if (rc == DSQL_NO_DATA) {
      rc = 0;
      break;
    }
    if (rc != 0) break;
    if ((rc = check_batch(cur, cs)) != 0) {
      rc = c.fail(rc);
      break;
    }
    if (avail <= 0) break;
    if (zql_row_err_info_begin(&err, (udint8)done, (udint8)avail, c.status) != 0) {
      rc = c.fail(EC_ZQL_OUT_OF_MEMORY);
      break;
    }
    const bdta3 *b = cur->bat.batch;
    const udint4 brow = (udint4)idx0, n = (udint4)avail;
    const ulength elem0 = elem_off + (ulength)done;
    for (udint4 j = 0; j < cs.size() && err.n_err < n; j++) {
      col &x = cs[j];
      zql_row_err_info_set_col(&err, (sdint2)x.no);
      rc = put_batch_run(c, x, batch_col(b, x.no), brow, n, elem0, req->start + done, &err);
      if (rc != 0) break;
    }
    if (rc != 0) {
      rc = c.fail(rc);
      break;
    }
    if (bookmark) zql_fill_bookmark_by_col(stmt, rowid_col(cur), brow, n, elem0, c.off, &err);
    failed |= err.n_err > 0;
    warned |= err.n_warn > 0;
    if (failed && c.stop_on_fail) {
      // The fetch ends at the first failing row of the run: the rows before
      // it are delivered.
      udint4 i = 0;
      while (i < n && err.fail_flags[i] != 1) i++;
      done += i;
      stopped = true;
      break;
    }
    done += avail;
  }
  zql_row_err_info_free(&err);
  req->fetched = done;
  if (rc != 0) return rc;
  return result(c, done, failed, warned, stopped && done == 0);
}

extern "C" sdint4 zql_fill_ard(dhstmt *stmt, zql_fetch_req *req, ulength elem_off) {
  const zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr || cur->form != 2) return zql_fill_ard_from_rowbuf(stmt, req, elem_off);
  const desc_hdr &h = stmt->desc.cur_ard->hdr;
  // A run of a column goes to the conversions as one array of elements and
  // arrays of 8-byte lengths; other length steps go row by row.
  const bool by_col = h.bind_type == 0 && (h.ind_bind_type == 0 || h.ind_bind_type == 8);
  return by_col ? zql_fill_ard_from_bdta_col(stmt, req, elem_off)
                : zql_fill_ard_from_bdta_row(stmt, req, elem_off);
}

extern "C" sdint4 zql_fill_cols(dhstmt *stmt, zql_fetch_req *req) {
  return zql_fill_ard(stmt, req, 0);
}
