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

#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/fenc/zql_fenc.h"
#include "zql/src/lob/zql_lob_fill.h"
#include "zql/src/rs/zql_fill_run.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

using namespace zql_fillrun;

namespace {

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

// Position 0 of a one-row run.
inline void row_code(row_err_info *err, sdint4 code) { zql_set_err_info_code(err, code, 0); }
inline bool row_failed(const row_err_info *err) { return err->fail_flags[0] == 1; }

// C type 999: the locator of a BLOB or CLOB value (value null: NULL).
void put_locator(const call &c, const col &x, const zql_fill_elem &e, const udbyte *value,
                 udint4 len, sdint8 row, row_err_info *err) {
  if (!x.lob) return row_code(err, EC_ZQL_INVALID_C_TYPE);
  if (e.data != nullptr && zql_lob_fill_locator(c.stmt, x.no, row, e.data, value, len) < 0)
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
  if (x.lob) return row_code(err, zql_lob_fill_value(c.stmt, x.no, row, v, (udint4)len, &e));
  if (e.data == nullptr) return put_lens(e, len, 0);
  if (x.enc) {
    if (!s.reserve((udint4)len + 1)) return row_code(err, EC_ZQL_OUT_OF_MEMORY);
    sdint4 n = zql_fenc_col_decrypt(c.stmt, x.ird, v, (udint4)len, s.p);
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

bool g_groups = true;  // zql_fill_int_groups

// The columns from cs[j] on that one group loop converts, or 0.
udint4 column_group(cols &cs, udint4 j, const run &r, run_log &log) {
  if (!g_groups) return 0;
  switch (cs[j].plan.fast) {
    case ZQL_D2C_FAST_INT_SLONG:
    case ZQL_D2C_FAST_INT_SBIGINT:
    case ZQL_D2C_FAST_BINT_SBIGINT:
    case ZQL_D2C_FAST_DOUB_DOUB:
      return num_group_at(cs, j, r, log);
    case ZQL_D2C_FAST_CHR_NCHR:
      return text_group(cs, j, r, log);
    default:
      return 0;
  }
}

// One column of a run.
void column_loop(col &x, const run &r, run_log &log, const zql_rbconv::dec_mode &dm) {
  if (x.e0.data == nullptr) return planned_loop(x, r, log);
  switch (x.plan.fast) {
    case ZQL_D2C_FAST_INT_SLONG:
    case ZQL_D2C_FAST_INT_SBIGINT:
    case ZQL_D2C_FAST_BINT_SBIGINT:
    case ZQL_D2C_FAST_DOUB_DOUB:
    case ZQL_D2C_FAST_DEC_DOUB:
      return num_column(x, r, log, dm);
    case ZQL_D2C_FAST_CHR_NCHR:
    case ZQL_D2C_FAST_DT_NCHR:
    case ZQL_D2C_FAST_NUM_NCHR:
      return text_column(x, r, log);
    default:
      if (!dt_column(x, r, log)) planned_loop(x, r, log);
      return;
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

extern "C" sdint4 zql_fill_int_groups(sdint4 on) {
  const sdint4 was = g_groups ? 1 : 0;
  g_groups = on != 0;
  return was;
}

bool zql_fillrun::g_packed = true;

extern "C" sdint4 zql_fill_packed_groups(sdint4 on) {
  const sdint4 was = g_packed ? 1 : 0;
  g_packed = on != 0;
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
      row_code(err, zql_lob_fill_value(c.stmt, x.no, row, v, len, &e));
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
            zql_lob_fill_locator(c.stmt, x.no, row, e.data, nullptr, 0) < 0) {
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
            zql_lob_fill_locator(c.stmt, x.no, row, e.data, v ? v : (const udbyte *)"", len) < 0) {
          zql_set_err_info_code(err, EC_ZQL_INVALID_DATA_BUF, i);
          continue;
        }
        put_lens(e, ZQL_LOCATOR_LEN, ZQL_LOCATOR_LEN);
        continue;
      }
      zql_set_err_info_code(err, zql_lob_fill_value(c.stmt, x.no, row, v, len, &e), i);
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
