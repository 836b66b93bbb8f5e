// The cursor's LOB result set: the out-of-row values of the held rows read
// in one array exchange within the fetch package, kept until the next
// block of rows. See zql_lob_rs.h and docs/lobs.md.
#include "zql/src/lob/zql_lob_rs.h"

#include <string.h>

#include "bdta/bdta3.h"
#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_req.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

// The result's column limit: the work array the LOB columns are collected
// in.
constexpr udint4 kColsMax = 2048;
// Request entries grow by this many at a time.
constexpr udint4 kEntriesStep = 100;

sdint4 results_server(const dhstmt *s) { return s->rpl.exec_server > 0 ? 1 : 0; }

void no_range(zql_lob_rs *rs) {
  rs->first_row = rs->end_row = -1;
  rs->first_idx = rs->end_idx = -1;
}

// The entries collected from (row, cols[idx]) on over the held rows.
struct entries {
  lob_req_elem *v = nullptr;
  udint4 n = 0, cap = 0;
  ~entries() { di_free(nullptr, v); }
  bool push(const lob_req_elem &e) {
    if (n == cap) {
      auto *w = static_cast<lob_req_elem *>(
          di_malloc(nullptr, sizeof(lob_req_elem) * (cap + kEntriesStep), KX_FLINE));
      if (w == nullptr) return false;
      if (n) memcpy(w, v, sizeof(lob_req_elem) * n);
      di_free(nullptr, v);
      v = w;
      cap += kEntriesStep;
    }
    v[n++] = e;
    return true;
  }
};

// The held rows as the collection walks them: row k (0-based from the
// first held row) of the row buffer's index or of the batch, and the value
// of column c there (false for NULL or a value the rows do not hold).
struct held {
  const zql_cursor *cur;
  sdint8 rows = 0;
  explicit held(zql_cursor *c) : cur(c) {
    if (c->form == 0) {
      zql_rowbuf_split(&c->buf);
      rows = c->held_rows;
    } else if (c->bat.batch != nullptr) {
      const sdint8 n = c->bat.batch->n_rows;
      rows = c->held_rows < n ? c->held_rows : n;
    }
  }
  // The 0-based index of result row row among the held rows, or -1.
  sdint8 index(sdint8 row) const {
    if (cur->form == 0) return zql_row_in_rowbuf(cur, row);
    if (row < cur->held_first || row - cur->held_first >= rows) return -1;
    return row - cur->held_first;
  }
  bool value(sdint8 k, udint2 c, const udbyte **v, udint4 *len) const {
    if (cur->form == 0) {
      const zql_rowbuf &rb = cur->buf;
      const sdint4 n = rb.fld_lens[k][c - 1];
      if (n == ZQL_FLD_LEN_NULL || n < 1) return false;
      *v = rb.row_ptrs[k] + rb.fld_offs[k][c - 1];
      *len = (udint4)n;
      return true;
    }
    const bdta3 *b = cur->bat.batch;
    if (c < 1 || c > b->n_cols) return false;
    const bdta3_col &bc = b->cols[c - 1];
    const bdta3_coldata *d = bc.coldata;
    if (d == nullptr || d->values == nullptr) return false;
    if (!bc.all_not_null && d->states != nullptr && d->states[k] == 0) return false;
    const colstr &s = static_cast<const colstr *>(d->values)[k];
    if (s.data == nullptr || s.len < 1) return false;
    *v = s.data;
    *len = s.len;
    return true;
  }
};

}  // namespace

extern "C" {

sdint4 zql_fetch_lob_data_low(dhstmt *s, udint4 count, const lob_req_elem *reqs, udint4 size_kb) {
  dhcon *con = s->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  sdint4 rc = zql_req_get_data_arr(b, count, reqs, s, size_kb);
  if (rc == 0) {
    b->server = results_server(s);
    rc = zql_msg(con, b);
    rc = rc == EC_ZQL_SUCCESS ? zql_resp_get_data_arr(b, s, reqs, count) : zql_diag(s, rc);
  } else {
    rc = zql_diag(s, rc);
  }
  zql_release_con_msgbuf(con, b);
  return rc;
}

sdint4 zql_fetch_lob_data(dhstmt *s, zql_lob_rs *rs, sdint8 row, sdint2 idx) {
  zql_cursor *cur = s->st.cursor;
  const udint8 budget = (udint8)s->attr.fetch_pkg_size * 1024u;
  zql_free_lob_rs_elmts(rs);
  no_range(rs);
  const held h(cur);
  const sdint8 at = h.index(row);
  if (at < 0) return 0;
  lob_info *info = static_cast<lob_info *>(di_malloc(nullptr, sizeof(lob_info), KX_FLINE));
  if (info == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  const sdint4 ident = zql_svr_info(s->con, results_server(s))->login_flag43 ? 1 : 0;
  const sdint8 first = row - at;  // the result row of held row 0
  entries es;
  udint8 total = 0;
  sdint8 stop_row = first + h.rows;
  sdint2 stop_idx = 0;
  bool full = false;
  for (sdint8 k = at; k < h.rows && !full; k++) {
    for (sdint2 j = k == at ? idx : 0; j < (sdint2)rs->ncols; j++) {
      const udint2 c = rs->cols[j];
      const udbyte *v = nullptr;
      udint4 len = 0;
      if (!h.value(k, c, &v, &len)) continue;
      if (v[0] != LOB_HEAD_OUTROW && v[0] != LOB_HEAD_OUTROW64) continue;
      const ird_rec *r = zql_desc_ird_rec(s->desc.ird, c);
      zql_init_lob_info(info);
      if (r == nullptr || zql_read_outrow_lob_info(s->con, info, v, len, ident) != 0) continue;
      if (!ident && r->col.lob != nullptr) {
        info->table_id = r->col.lob->table_id;
        info->col_id = r->col.lob->col_id;
      }
      const udint8 n = info->lob_len < 0 ? budget + 1 : (udint8)info->lob_len;
      if (n > budget) continue;  // never collected: read by itself
      if (total + n > budget && es.n > 0) {
        stop_row = first + k;
        stop_idx = j;
        full = true;
        break;
      }
      const lob_req_elem e = {
          first + k,       (sdint2)c,         (udbyte)(r->col.type.type == DT_CLOB ? 1 : 0),
          info->lob_id,    info->lob_len,     info->table_id,
          info->col_id,    info->first_group, info->first_file,
          info->first_page};
      if (!es.push(e)) {
        stop_row = first + k;
        stop_idx = j;
        full = true;
        break;
      }
      total += n;
    }
  }
  di_free(nullptr, info);
  rs->first_row = row;
  rs->first_idx = idx;
  rs->end_row = stop_row;
  rs->end_idx = stop_idx;
  if (es.n == 0) return 0;
  // A failed read keeps its range: the values in it are read by themselves
  // rather than asked for again in arrays that fail the same way.
  return zql_fetch_lob_data_low(s, es.n, es.v, zql_lob_req_size_kb(total));
}

void zql_free_lob_rs_elmts(zql_lob_rs *rs) {
  for (udint4 k = 0; k < rs->nelems; k++) di_free(nullptr, rs->elems[k].data);
  di_free(nullptr, rs->elems);
  rs->elems = nullptr;
  rs->nelems = 0;
}

sdint4 zql_create_lob_rs_elmts(zql_lob_rs *rs, udint4 n) {
  zql_free_lob_rs_elmts(rs);
  auto *el = static_cast<lob_rs_elem *>(di_malloc(nullptr, sizeof(lob_rs_elem) * n, KX_FLINE));
  if (el == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  memset(el, 0, sizeof(lob_rs_elem) * n);
  rs->elems = el;
  return 0;
}

sdint4 zql_create_lob_rs_if_necessary(dhstmt *s) {
  zql_cursor *cur = s->st.cursor;
  if (cur == nullptr || cur->lob != nullptr || cur->ncols == 0) return 0;
  udint2 work[kColsMax];
  udint2 n = 0;
  for (udint2 c = 1; c <= cur->ncols && n < kColsMax; c++) {
    const ird_rec *r = zql_desc_ird_rec(s->desc.ird, c);
    if (r != nullptr && (r->col.type.type == DT_BLOB || r->col.type.type == DT_CLOB)) work[n++] = c;
  }
  if (n == 0) return 0;
  auto *rs = static_cast<zql_lob_rs *>(di_malloc(nullptr, sizeof(zql_lob_rs), KX_FLINE));
  auto *cols = static_cast<udint2 *>(di_malloc(nullptr, sizeof(udint2) * n, KX_FLINE));
  if (rs == nullptr || cols == nullptr) {
    di_free(nullptr, rs);
    di_free(nullptr, cols);
    return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  }
  memset(rs, 0, sizeof *rs);
  memcpy(cols, work, sizeof(udint2) * n);
  rs->cols = cols;
  rs->ncols = n;
  no_range(rs);
  cur->lob = rs;
  return 0;
}

sdint2 zql_colidx_in_lob_rs(const zql_lob_rs *rs, udint2 col) {
  for (udint2 j = 0; j < rs->ncols; j++)
    if (rs->cols[j] == col) return (sdint2)j;
  return -1;
}

sdint4 zql_lob_in_cache(const zql_lob_rs *rs, sdint8 row, udint2 col) {
  if (rs->first_row < 0 || row < rs->first_row || row > rs->end_row) return 0;
  if (row > rs->first_row && row < rs->end_row) return 1;
  bool in = true;
  if (row == rs->first_row) in = rs->first_idx >= 0 && col >= rs->cols[rs->first_idx];
  if (row == rs->end_row)
    in = in && rs->end_idx >= 0 && rs->end_idx < (sdint2)rs->ncols && col < rs->cols[rs->end_idx];
  return in ? 1 : 0;
}

const lob_rs_elem *zql_get_lob_rs_elmt(dhstmt *s, sdint8 row, udint2 col) {
  zql_cursor *cur = s->st.cursor;
  if (s->attr.fetch_pkg_size <= 0 || cur == nullptr || cur->form == 1) return nullptr;
  if (zql_create_lob_rs_if_necessary(s) < 0 || cur->lob == nullptr) return nullptr;
  zql_lob_rs *rs = cur->lob;
  if (!zql_lob_in_cache(rs, row, col)) {
    const sdint2 idx = zql_colidx_in_lob_rs(rs, col);
    if (idx < 0) return nullptr;
    // The caller reads what the cache lacks by itself, and that read
    // reports its own failure: the array read's records are taken back,
    // so a fetch that loses nothing reports nothing. A reply the exchange
    // refused has taken the connection with it: its record stays, as the
    // reason the reads that follow fail.
    const sdint4 before = zql_diag_count(&s->diag);
    if (zql_fetch_lob_data(s, rs, row, idx) < 0) {
      if (__atomic_load_n(&s->con->alive, __ATOMIC_ACQUIRE))
        while (zql_diag_count(&s->diag) > before) zql_diag_del_last_rec(&s->diag);
      return nullptr;
    }
  }
  // The values are in row order, within a row in column order.
  udint4 lo = 0, hi = rs->nelems;
  while (lo < hi) {
    const udint4 mid = lo + (hi - lo) / 2;
    const lob_rs_elem &e = rs->elems[mid];
    if (e.row < row || (e.row == row && e.col < (sdint2)col))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < rs->nelems && rs->elems[lo].row == row && rs->elems[lo].col == (sdint2)col)
    return &rs->elems[lo];
  return nullptr;
}

void zql_clear_lob_rs_data(zql_lob_rs *rs) {
  if (rs == nullptr) return;
  zql_free_lob_rs_elmts(rs);
  no_range(rs);
}

void zql_free_lob_rs(zql_lob_rs *rs) {
  if (rs == nullptr) return;
  zql_free_lob_rs_elmts(rs);
  di_free(nullptr, rs->cols);
  di_free(nullptr, rs);
}

sdint4 zql_resp_get_data_arr(msgbuf *b, dhstmt *s, const lob_req_elem *reqs, udint4 count) {
  const zql::msg_reader head = zql::msg_reader::of_reply(b);
  if (!head.has(MSG_HEAD_SIZE)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  if (head.i32_at(MSG_HEAD_OFF_RET) < 0)
    return zql_resp_record_err(&s->diag, b, &s->con->cnvt_info);
  zql_cursor *cur = s->st.cursor;
  if (cur == nullptr || cur->lob == nullptr) return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
  zql_lob_rs *rs = cur->lob;
  zql_free_lob_rs_elmts(rs);
  const sdint2 n = head.i16_at(RPL_DATA_ARR_COUNT);
  if (n < 1) return 0;
  if ((udint4)n > count) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  // Every item is checked against the reply before anything is kept.
  zql::msg_reader r = zql::msg_reader::of_reply(b, RPL_BODY);
  for (sdint2 k = 0; k < n; k++) r.bytes(r.u32());
  if (!r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  if (zql_create_lob_rs_elmts(rs, (udint4)n) != 0) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  lob_rs_elem *el = rs->elems;
  r.seek(RPL_BODY);
  for (sdint2 k = 0; k < n; k++) {
    const udint4 len = r.u32();
    const udbyte *p = r.bytes(len);
    udbyte *d = static_cast<udbyte *>(di_malloc(nullptr, len ? len : 1, KX_FLINE));
    if (d == nullptr) {
      zql_clear_lob_rs_data(rs);
      return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    }
    if (len) memcpy(d, p, len);
    el[k] = {reqs[k].row, reqs[k].col, len, d};
    rs->nelems = (udint4)k + 1;
  }
  return 0;
}

}  // extern "C"
