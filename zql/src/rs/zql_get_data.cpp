// Reading values in pieces. See zql_get_data.h.
//
// A piece is the value from its read position on, converted by the same
// conversions as bound columns; a conversion that fails leaves the read
// state where it was, so the piece can be asked for again with another
// buffer. Values of the output block are read with the message reader: the
// block was measured when the reply arrived, but a value that runs past it
// still records -70101 rather than being read.
#include "zql/src/rs/zql_get_data.h"

#include <string.h>

#include <string>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/lob/zql_lob_fill.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// The output block's forms (as the execute reply writes it).
constexpr sdint4 kLevelColumnMajor = 12;
constexpr sdint4 kLevelNullFlag = 18;
constexpr udint2 kLenLong = RPL_VAL_LONG;
constexpr udint2 kLenNull = RPL_VAL_NULL;
constexpr udint2 kLenNoRow = RPL_VAL_NULL_FLAG;  // from level 18: a parameter row without a value
constexpr udint4 kCountMask = 0x7FFFFFFFu;

// LOB heads: the kinds of an out-of-row head, the in-row head sizes.
constexpr udbyte kLobOutRow = 2;
constexpr udbyte kLobOutRow64 = 4;
constexpr udint4 kInrowHead = RPL_LOB_HEAD_INROW;
constexpr udint4 kInrowHeadIdOld = RPL_LOB_HEAD_INROW_ID_OLD;  // protocol level 8 and below
constexpr udint4 kInrowHeadId = RPL_LOB_HEAD_INROW_ID;
constexpr sdint4 kLevelOldHead = 8;
constexpr udint4 kInrowLenOff = RPL_LOB_HEAD_LEN;

// -2 in the low 32 bits: delivered whole.
inline bool done(sdint8 state) { return (sdint4)(udint4)(udint8)state == DESC_READ_DONE; }

bool is_lob(sdint4 t) { return t == DT_BLOB || t == DT_CLOB; }

// One call: where records go (column and 1-based row; -1 for a parameter),
// the application's outputs, and the conversion context of the connection
// and the statement's results server with the C type rewritten.
struct reader {
  dhstmt *stmt;
  dhcon *con;
  sdint8 col = -1, row = -1;
  sdint2 c_type;
  void *buf;
  slength buf_len;
  slength *ind;
  slength *oct;
  zone_info ctx;
  bool ctx_dyn = false;

  reader(dhstmt *s, sdint2 c, void *b, slength bl, slength *i, slength *o, sdint4 utf16)
      : stmt(s), con(s->con), c_type(c), buf(b), buf_len(bl), ind(i), oct(o) {
    zql_init_zone_info(&ctx, con);
    ctx.src_port = s->rpl.exec_server > 0 ? 1 : 0;
    if (utf16) ctx.local_code = PG_UTF16;
    if (c_type == RAZA_C_WCHAR) {
      c_type = RAZA_C_NCHAR;
      ctx.local_code = PG_UTF16;
    } else if (c_type == RAZA_C_CHAR) {
      c_type = RAZA_C_NCHAR;
      ctx.term = 0;
    }
  }
  ~reader() {
    if (ctx_dyn) zql_release_dynamic_zone_info(&ctx, con);
  }
  reader(const reader &) = delete;
  reader &operator=(const reader &) = delete;

  // The session's zones and formats for a value of type t.
  void for_type(const dtype *t) {
    if (ctx_dyn) return;
    zql_set_dynamic_zone_info(&ctx, con, t);
    ctx_dyn = true;
  }
  sdint4 fail(sdint4 code) {
    zql_diag(stmt, code, nullptr, col, row);
    return DSQL_ERROR;
  }
  sdint4 warn(sdint4 code) {
    zql_diag(stmt, code, nullptr, col, row);
    return DSQL_SUCCESS_WITH_INFO;
  }
  // The indicator (what was left, converted) and the bytes written.
  void lens(slength total, slength written) { zql_set_ind_oct_len(total, written, ind, ind, oct); }
  // NULL: indicator -1, nothing written; -70032 without an indicator.
  sdint4 null_value(sdint8 *state) {
    if (ind == nullptr) return fail(EC_ZQL_INVALID_IND_PTR);
    *ind = DSQL_NULL_DATA;
    if (oct) *oct = 0;
    *state = DESC_READ_DONE;
    return DSQL_SUCCESS;
  }
  udbyte lob_cap() { return zql_svr_info(con, stmt->rpl.exec_server > 0 ? 1 : 0)->login_flag43; }
};

// The rest of a value of len bytes at v from *state on, converted as type
// t. With a buffer the state moves: to DESC_READ_DONE for a fixed-length
// type, else by the source bytes converted (done once they reach len).
sdint4 plain(reader &r, const dtype *t, const udbyte *v, udint4 len, sdint8 *state) {
  const udint4 from = *state > 0 && (udint8)*state < len ? (udint4)*state : 0;
  const udint4 rest = len - from;
  if (r.buf == nullptr) {
    const slength need = zql_get_d2c_val_len(r.c_type, t->type, (slength)rest);
    if (need != -1) {
      r.lens(need, 0);
      return r.warn(EC_ZQL_STR_TRUNC);
    }
  }
  r.for_type(t);
  // A CHAR value reports its declared length; a later piece only the rest.
  dtype piece = *t;
  if (from > 0 && piece.len > (sdint4)rest) piece.len = (sdint4)rest;
  udint4 used = 0;
  slength written = 0, total = 0;
  const sdint4 rc = zql_dtype2ctype(&piece, v ? v + from : v, rest, r.c_type, r.buf, r.buf_len,
                                    &r.ctx, 0, &used, &written, &total);
  if (rc < 0) return r.fail(rc);
  if (r.buf != nullptr) {
    if (zql_dtype_is_fix_len(t->type) || (udint8)from + used >= len)
      *state = DESC_READ_DONE;
    else
      *state = (sdint8)from + used;
  }
  r.lens(total, written);
  return rc > EC_ZQL_SUCCESS ? r.warn(rc) : DSQL_SUCCESS;
}

// A BLOB or CLOB value (len bytes at v, its head first) that is not read
// as a locator: an out-of-row value through the LOB layer, an in-row one
// as a plain value of the bytes after its head.
sdint4 lob_value(reader &r, const dtype *t, lob_info **info, udint2 no, sdint8 row, const udbyte *v,
                 udint4 len, sdint8 *state) {
  if (len < 1) return r.fail(EC_ZQL_INVALID_COMM_MSG);
  const udbyte cap = r.lob_cap();
  if (v[0] == kLobOutRow || v[0] == kLobOutRow64) {
    r.for_type(t);
    const zql_get_lob l = {no,  row, info,  t,         r.c_type, &r.ctx, v,
                           len, cap, r.buf, r.buf_len, r.ind,    r.oct,  state};
    return zql_lob_get_piece(r.stmt, &l);
  }
  const udint4 head = !cap                                       ? kInrowHead
                      : r.con->route.resp_level <= kLevelOldHead ? kInrowHeadIdOld
                                                                 : kInrowHeadId;
  if (len < head) return r.fail(EC_ZQL_INVALID_COMM_MSG);
  const udint4 n = zql::msg_reader(v, len).u32_at(kInrowLenOff);
  if (n > len - head) return r.fail(EC_ZQL_INVALID_COMM_MSG);
  return plain(r, t, v + head, n, state);
}

// ---- columns ------------------------------------------------------------------

const bdta3_col *rowid_col(const zql_cursor *cur) {
  const bdta3 *b = cur->bat.batch;
  const sdint2 k = cur->bat.rowid_col;
  return k >= 0 && b != nullptr && k < b->n_cols ? &b->cols[k] : nullptr;
}
inline bool batch_null(const bdta3_col *bc, udint4 row) {
  return !bc->all_not_null && bc->coldata != nullptr && bc->coldata->states != nullptr &&
         bc->coldata->states[row] == 0;
}
const colstr *batch_str(const bdta3_col *bc, udint4 row) {
  if (bc->coldata == nullptr || bc->coldata->values == nullptr) return nullptr;
  const colstr *s = static_cast<const colstr *>(bc->coldata->values) + row;
  return s->data == nullptr && s->len > 0 ? nullptr : s;
}
// Types whose batch cells are strings: text, binary and LOB heads.
bool str_type(sdint4 t) { return t <= DT_VARCHAR || t == DT_BINARY || t == DT_VARBINARY; }

// Column 0: the row's 12-byte rowid, only as binary into 12 bytes or more.
sdint4 bookmark(reader &r, const udbyte bin[ZQL_BOOKMARK_LEN], sdint8 *state) {
  if (r.c_type != RAZA_C_BINARY) return r.fail(EC_ZQL_INVALID_C_TYPE);
  if (r.buf == nullptr || r.buf_len < (slength)ZQL_BOOKMARK_LEN)
    return r.fail(EC_ZQL_INVALID_DATA_BUF);
  memcpy(r.buf, bin, ZQL_BOOKMARK_LEN);
  r.lens(ZQL_BOOKMARK_LEN, ZQL_BOOKMARK_LEN);
  *state = DESC_READ_DONE;
  return DSQL_SUCCESS;
}

// C type 999 on a LOB column: the locator whose handle is in the buffer.
sdint4 locator(reader &r, udint2 no, sdint8 row, const udbyte *v, udint4 len, sdint8 *state) {
  if (r.buf == nullptr) {
    if (r.ind) *r.ind = ZQL_LOCATOR_LEN;
    return r.warn(EC_ZQL_STR_TRUNC);
  }
  if (zql_lob_fill_locator(r.stmt, no, row, r.buf, v, len) < 0)
    return r.fail(EC_ZQL_INVALID_DATA_BUF);
  r.lens(ZQL_LOCATOR_LEN, ZQL_LOCATOR_LEN);
  *state = DESC_READ_DONE;
  return DSQL_SUCCESS;
}

// A value held in the row buffer: len bytes at v, or ZQL_FLD_LEN_NULL.
sdint4 row_value(reader &r, ird_rec *ird, udint2 no, sdint8 row, const udbyte *v, sdint4 len,
                 sdint8 *state) {
  if (len == ZQL_FLD_LEN_NULL) return r.null_value(state);
  const dtype *t = &ird->col.type;
  if (is_lob(t->type)) {
    if (r.c_type == RAZA_C_LOB_HANDLE) return locator(r, no, row, v, (udint4)len, state);
    return lob_value(r, t, &ird->col.lob, no, row, v, (udint4)len, state);
  }
  return plain(r, t, v, (udint4)len, state);
}

// A value of batch row brow. Text and binary cells go through the value
// converter from their read position (the blanks the batch does not store
// put back first); other types, read whole, through the n-row converter for
// one row.
sdint4 batch_value(reader &r, ird_rec *ird, const bdta3_col *bc, udint2 no, sdint8 row, udint4 brow,
                   sdint8 *state) {
  if (batch_null(bc, brow)) return r.null_value(state);
  const dtype *t = &ird->col.type;
  if (is_lob(t->type) || str_type(t->type)) {
    const colstr *s = batch_str(bc, brow);
    if (s == nullptr) return r.fail(EC_ZQL_INVALID_DATA_BUF);
    const udbyte *v = s->data ? s->data : (const udbyte *)"";
    if (is_lob(t->type)) {
      if (r.c_type == RAZA_C_LOB_HANDLE) return locator(r, no, row, v, s->len, state);
      return lob_value(r, t, &ird->col.lob, no, row, v, s->len, state);
    }
    if (s->n_blanks == 0) return plain(r, t, v, s->len, state);
    std::string whole((const char *)v, s->len);
    whole.append(s->n_blanks, ' ');
    return plain(r, t, (const udbyte *)whole.data(), (udint4)whole.size(), state);
  }
  if (r.buf == nullptr) {
    const slength need = zql_get_d2c_val_len(r.c_type, t->type, t->len);
    if (need != -1) {
      r.lens(need, 0);
      return r.warn(EC_ZQL_STR_TRUNC);
    }
  }
  r.for_type(t);
  udbyte flag = 0;
  row_err_info err;
  zql_row_err_info_start_buf(&err, &r.stmt->diag, r.con->cnvt_info.lang_id,
                             r.con->cnvt_info.local_code, &flag, 1);
  err.first_row = (udint8)row;
  err.column = (sdint2)no;
  slength ind = 0, written = 0;
  sdint4 used = 0;
  col_bind_buf b = {r.buf, r.buf_len, &ind, &ind, nullptr};
  const sdint4 rc = zql_dtype2ctype_ex(t, bc, brow, 1, r.c_type, &r.ctx, &used, &written, &b, &err);
  if (rc < 0) return r.fail(rc);
  if (err.n_err > 0) return DSQL_ERROR;
  if (r.buf != nullptr) *state = DESC_READ_DONE;
  r.lens(ind, r.buf ? written : 0);
  return err.n_warn > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
}

// ---- output parameters ----------------------------------------------------------

// A value of the output block.
struct out_value {
  bool null = true;
  bool no_row = false;  // 0xFFFD
  const udbyte *p = nullptr;
  udint4 len = 0;
};

bool read_value(zql::msg_reader &rd, sdint4 level, bool column_major, out_value *v) {
  *v = out_value();
  const udint2 l = rd.u16();
  if (!rd.ok()) return false;
  if (l == kLenNull) return true;
  if (column_major && level >= kLevelNullFlag && l == kLenNoRow) {
    v->no_row = true;
    return true;
  }
  udint8 n = l;
  if (l == kLenLong) {
    n = rd.u32();
    if (!rd.ok()) return false;
  }
  v->p = rd.bytes(n);
  v->len = (udint4)n;
  v->null = false;
  return rd.ok();
}

// Finds the value of output parameter k (0-based among the parameters that
// return one) in parameter row out_row (1-based): 0 with *v, 100 when the
// parameter has none there, -70101 when the block runs out.
sdint4 find_out_value(const dhstmt *stmt, udint4 k, udint4 n_out, sdint4 out_row, out_value *v) {
  const sdint4 level = stmt->con->route.resp_level;
  zql::msg_reader rd(stmt->rpl.out_block, stmt->rpl.out_block_len);
  if (level < kLevelColumnMajor) {
    // One value per returning parameter of the first parameter row.
    for (udint4 i = 0; i < k; i++)
      if (!read_value(rd, level, false, v)) return EC_ZQL_INVALID_COMM_MSG;
    return read_value(rd, level, false, v) ? 0 : EC_ZQL_INVALID_COMM_MSG;
  }
  auto count = [&]() {
    udint4 n = rd.u32();
    return level >= kLevelNullFlag ? n & kCountMask : n;
  };
  for (udint4 i = 0; i < k && i < n_out; i++) {
    const udint4 n = count();
    for (udint4 j = 0; j < n && rd.ok(); j++)
      if (!read_value(rd, level, true, v)) return EC_ZQL_INVALID_COMM_MSG;
  }
  const udint4 n = count();
  if (!rd.ok()) return EC_ZQL_INVALID_COMM_MSG;
  const udint2 fc = stmt->diag.dyn_fcode;
  const bool skip_no_rows = level >= kLevelNullFlag && (fc == 2 || fc == 3 || fc == 4);
  // Rows of an insert, update or delete that returned nothing are not rows
  // of the block: only values count.
  udint4 seen = 0;
  for (udint4 j = 0; j < n; j++) {
    if (!read_value(rd, level, true, v)) return EC_ZQL_INVALID_COMM_MSG;
    if (skip_no_rows && v->no_row) continue;
    if (++seen == (udint4)out_row) return 0;
  }
  return DSQL_NO_DATA;
}

}  // namespace

extern "C" sdint4 zql_deal_col_get(dhstmt *stmt, udint2 column, sdint2 c_type, void *buf,
                                   slength buf_len, slength *ind, slength *oct, sdint4 utf16) {
  reader r(stmt, c_type, buf, buf_len, ind, oct, utf16);
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr || !stmt->st.cursor_open || cur->form == 1)
    return r.fail(EC_ZQL_INVALID_FUNC_SEQUENCE);
  const sdint8 pos = zql_get_cursor_pos(cur);
  if (pos < 0) return r.fail(EC_ZQL_INVALID_CURSOR_STATUS);
  dhdesc *ird = stmt->desc.ird;
  const udint4 ncols = zql_get_desc_count(ird);
  const sdint8 marks = stmt->attr.use_bookmarks;
  // A column the rows do not have is refused whatever the bookmark setting.
  const bool ok = (column == 0 ? marks != 0 : true) && column <= ncols && column <= cur->ncols;
  if (!ok) return r.fail(EC_ZQL_INVALID_COL_INDEX);
  if (stmt->attr.cursor_type == 0 && stmt->desc.cur_ard->hdr.array_size > 1)
    return r.fail(EC_ZQL_INVALID_CURSOR_POS);
  ird_rec *rec = column ? zql_desc_ird_rec(ird, column) : nullptr;
  if (column != 0 && rec == nullptr) return r.fail(EC_ZQL_INVALID_COL_INDEX);
  slength *slot = column ? &rec->read_pos : &ird->hdr.bookmark.read_pos;
  if (done(*slot)) return DSQL_NO_DATA;

  sdint8 state = *slot;
  sdint4 rc;
  if (cur->form == 0) {
    udbyte *p = nullptr;
    const udint4 *offs = nullptr;
    const sdint4 *lens = nullptr;
    sdint8 avail = 0;
    rc = zql_get_rec_arr_from_rowbuf(stmt, pos, &p, &offs, &lens, &avail);
    if (rc == DSQL_NO_DATA) return r.fail(EC_ZQL_INVALID_CURSOR_STATUS);
    if (rc != 0) return DSQL_ERROR;
    r.col = column;
    r.row = pos + 1;
    if (column == 0) {
      udbyte bin[ZQL_BOOKMARK_LEN];
      if (zql_rowbuf_rowid(stmt->con, cur, zql_row_in_rowbuf(cur, pos), bin) != 0)
        return r.fail(EC_ZQL_INVALID_COMM_MSG);
      rc = bookmark(r, bin, &state);
    } else {
      rc = row_value(r, rec, column, pos, p + offs[column - 1], lens[column - 1], &state);
    }
  } else {
    sdint8 avail = 0, idx = 0;
    rc = zql_get_rs_bdta_by_row_pos(stmt, pos, 1, &avail, &idx);
    if (rc == DSQL_NO_DATA) return r.fail(EC_ZQL_INVALID_CURSOR_STATUS);
    if (rc != 0) return DSQL_ERROR;
    r.col = column;
    r.row = pos + 1;
    const bdta3 *b = cur->bat.batch;
    if (b == nullptr || idx < 0 || (udint8)idx >= b->n_rows) return r.fail(EC_ZQL_INVALID_COMM_MSG);
    if (column == 0) {
      const bdta3_col *rid = rowid_col(cur);
      kxrd rd = g_kxrd_zero;
      if (rid != nullptr && rid->coldata != nullptr && rid->coldata->values != nullptr &&
          !batch_null(rid, (udint4)idx))
        rd = static_cast<const kxrd *>(rid->coldata->values)[idx];
      udbyte bin[ZQL_BOOKMARK_LEN];
      kxrd_to_bin(&rd, bin);
      rc = bookmark(r, bin, &state);
    } else {
      if (column > b->n_cols) return r.fail(EC_ZQL_INVALID_COMM_MSG);
      rc = batch_value(r, rec, &b->cols[column - 1], column, pos, (udint4)idx, &state);
    }
  }
  if (rc >= 0) *slot = (slength)state;
  return rc;
}

extern "C" sdint4 zql_get_output_data_inner(dhstmt *stmt, udint2 param, sdint2 c_type, void *buf,
                                            slength buf_len, slength *ind, slength *oct,
                                            sdint4 utf16) {
  reader r(stmt, c_type, buf, buf_len, ind, oct, utf16);
  const dhdesc *ipd = stmt->desc.ipd;
  const udint4 n_ipd = zql_get_desc_count(ipd);
  ipd_rec *p = param >= 1 && param <= n_ipd ? zql_desc_ipd_rec(ipd, param) : nullptr;
  if (p == nullptr) return r.fail(EC_ZQL_INVALID_DESC_INDEX);
  const sdint4 out_row = stmt->st.out_row < 1 ? 1 : stmt->st.out_row;
  if (p->out_rows < (udint4)out_row || done((sdint8)p->out_read_pos)) return DSQL_NO_DATA;
  if (p->col.param_mode == 0) return r.fail(EC_ZQL_INVALID_DESC_INDEX);
  udint4 k = 0, n_out = 0;
  for (udint4 i = 1; i <= n_ipd; i++) {
    const ipd_rec *q = zql_desc_ipd_rec(ipd, i);
    if (q == nullptr || q->col.param_mode == 0) continue;
    if (i < param) k++;
    n_out++;
  }
  out_value v;
  sdint4 rc = find_out_value(stmt, k, n_out, out_row, &v);
  if (rc == DSQL_NO_DATA) return rc;
  if (rc < 0) return r.fail(rc);
  sdint8 state = (sdint8)p->out_read_pos;
  if (v.null || v.no_row) {
    rc = r.null_value(&state);
  } else {
    const dhdesc *apd = stmt->desc.cur_apd;
    const ad_rec *a = param <= zql_get_desc_count(apd) ? zql_desc_ad_rec(apd, param) : nullptr;
    dtype t = p->col.type;
    if ((!p->described || t.type == DT_UNKNOWN) && a != nullptr) zql_set_dtype_info(&t, a, p);
    if (is_lob(t.type)) {
      if (r.c_type > RAZA_C_DEFAULT) return r.fail(EC_ZQL_INVALID_C_TYPE);
      rc = lob_value(r, &t, &p->col.lob, param, -1, v.p, v.len, &state);
    } else {
      rc = plain(r, &t, v.p, v.len, &state);
    }
  }
  if (rc >= 0) p->out_read_pos = (udint8)state;
  return rc;
}

extern "C" sdint4 zql_get_output_data(dhstmt *stmt, udint2 param, sdint2 c_type, void *buf,
                                      slength buf_len, slength *ind, slength *oct) {
  return zql_get_output_data_inner(stmt, param, c_type, buf, buf_len, ind, oct, 0);
}

extern "C" sdint4 zql_get_data_inner(dhstmt *stmt, udint2 column, sdint2 c_type, void *buf,
                                     slength buf_len, slength *ind, slength *oct, sdint4 utf16) {
  if (!zql_stmt_valid(stmt)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&stmt->diag);
  if (zql_check_async(stmt, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (stmt->st.out_data_pending) {
    if ((sdint4)column != (sdint4)stmt->st.cur_out_param) {
      return zql_diag(stmt, EC_ZQL_INVALID_DESC_INDEX);
    }
    return zql_get_output_data_inner(stmt, column, c_type, buf, buf_len, ind, oct, utf16);
  }
  return zql_deal_col_get(stmt, column, c_type, buf, buf_len, ind, oct, utf16);
}
