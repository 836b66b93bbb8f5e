// Output parameter delivery. See zql_resp_out.h and docs/replies.md.
//
// The block is walked once with the message reader; the exec parser has
// measured it with the same parameters (zql_out_param_vparams), so a value
// that runs past it is a block that does not hold together.
#include "zql/src/net/zql_resp_out.h"

#include <string.h>

#include <vector>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// Protocol levels the block's form changes at.
constexpr sdint4 kLevelColumnMajor = 12;
// From this level a column-major value may use kLenNullFlag, and the top bit of a parameter's
// value count is no longer part of the count.
constexpr sdint4 kLevelNullFlag = 18;
// From this level the row id in a LOB head is LOB_ROWID_LEN bytes, ready to copy. Below it the id
// is an 8-byte number that has to be converted with the login's settings.
constexpr sdint4 kLevelRowid12 = 9;

// These values in the u16 length field are markers, not lengths. This one says that the real
// length follows as a u32.
constexpr udint2 kLenLong = RPL_VAL_LONG;
constexpr udint2 kLenNull = RPL_VAL_NULL;
constexpr udint2 kLenNullFlag = RPL_VAL_NULL_FLAG;  // from level 18, column-major
constexpr udint4 kCountMask = 0x7FFFFFFFu;

// What indicator and length say of a delivered cursor or locator.
constexpr slength kHandleLen = 8;

// LOB heads: the kinds of an out-of-row head, and the in-row head sizes.
constexpr udbyte kLobOutRow = 2;
constexpr udbyte kLobOutRow64 = 4;
// Which of the three sizes applies depends on whether the head carries a row identity and on the
// protocol level; zql_resp_out_read_inrow_head chooses.
constexpr udint4 kInrowHead = RPL_LOB_HEAD_INROW;
constexpr udint4 kInrowHeadIdOld = RPL_LOB_HEAD_INROW_ID_OLD;
constexpr udint4 kInrowHeadId = RPL_LOB_HEAD_INROW_ID;

bool out_type(sdint2 bt) { return bt == RAZA_PARAM_INPUT_OUTPUT || bt == RAZA_PARAM_OUTPUT; }
bool stream_type(sdint2 bt) {
  return bt == RAZA_PARAM_INPUT_OUTPUT_STREAM || bt == RAZA_PARAM_OUTPUT_STREAM;
}
bool lob_type(sdint4 t) { return t == DT_BLOB || t == DT_CLOB; }

// ---- stand-ins ------------------------------------------------------------------

sdint4 s_fill_loblctr_info(dhloblctr *lob, const udbyte *, slength len, const ipd_rec *, udbyte,
                           sdint4 server) {
  lob->lctr.server = server;
  lob->lctr.info.null_flag = len == DESC_FLD_NULL ? 1 : 0;
  return 0;
}

sdint4 s_fill_lob_data(dhstmt *stmt, const zql_out_lob *lob) {
  zql_diag(stmt, EC_ZQL_TYPE_NOT_CONVERTIBLE, nullptr, lob->param_no, lob->row_no);
  return -1;
}

// Constant-initialised: the LOB layer installs its calls while the library
// loads, which a later dynamic initialisation would undo.
constinit zql_resp_out_lob_calls g_lob = {s_fill_loblctr_info, s_fill_lob_data};

sdint4 s_more_results(dhstmt *bound, sdint4) { return zql_diag(bound, EC_ZQL_NOT_IMPLEMENTED); }
constinit zql_resp_out_more_fn g_more = s_more_results;

// ---- the block ------------------------------------------------------------------

// One value: its bytes at pos of the block and their length, or
// DESC_FLD_NULL; flagged: the NULL that sets the row's null flag.
struct value {
  // As constructed this is a NULL, which zql_fill_out_param2 relies on for rows without a value.
  // pos has no meaning while len is DESC_FLD_NULL.
  udint4 pos = 0;
  slength len = DESC_FLD_NULL;
  bool flagged = false;
};

// The state of one walk over a block. The reader moves forward through values whether or not they
// are delivered, and failed and warned gather the outcomes, so one bad value does not keep later
// ones from their buffers.
struct out_ctx {
  dhstmt *s = nullptr;
  dhcon *con = nullptr;
  const udbyte *block = nullptr;
  zql::msg_reader r;
  sdint4 level = 0;
  udbyte lob_cap = 0;
  udint8 rows = 0;          // the parameter set
  std::vector<sdint8> cnt;  // per parameter-set row, with the count array; else empty
  bool multi = false;       // some row's count is 2 or more
  sdint8 first_multi = -1;  // that row, 1-based
  bool failed = false;
  bool warned = false;

  void result(sdint4 rc) {
    if (rc < 0) failed = true;
    if (rc == 1) warned = true;
  }
  // A failure outweighs a warning. The reader's position is reported in either case.
  sdint4 end(udint4 *consumed_out) const {
    if (consumed_out) *consumed_out = (udint4)r.pos();
    return failed ? -1 : warned ? 1 : 0;
  }
};

// A value at the reader's position: false when it runs past the block.
bool read_value(out_ctx &c, bool column_major, value *v) {
  // Reads the length field and steps over the bytes without copying them. A length of 5 moves the
  // reader 7 bytes; the long form spends 6 bytes before the value starts.
  udint2 l = c.r.u16();
  if (!c.r.ok()) return false;
  *v = value();
  if (l == kLenNull) return true;
  // Outside the column-major form, or below level 18, the same number is taken as an ordinary
  // length.
  if (column_major && c.level >= kLevelNullFlag && l == kLenNullFlag) {
    v->flagged = true;
    return true;
  }
  udint8 n = l;
  if (l == kLenLong) {
    n = c.r.u32();
    if (!c.r.ok()) return false;
  }
  v->pos = (udint4)c.r.pos();
  v->len = (slength)n;
  // The bound is tested here, after v has been filled, so v must not be used when this gives
  // false.
  return c.r.skip(n);
}

// Ends the walk for good: once a value runs past the block, the place of the next one is unknown.
sdint4 truncated(out_ctx &c, udint4 *consumed_out) {
  zql_diag(c.s, EC_ZQL_INVALID_COMM_MSG);
  c.failed = true;
  return c.end(consumed_out);
}

// The counts of the parameter-set rows: rows the count array names get
// theirs (through the row map of the request), the others count as 1.
void take_counts(out_ctx &c, const udbyte *counts, udint4 n) {
  // Leaves cnt empty, which count_of reads as 1 for each row.
  if (counts == nullptr) return;
  c.cnt.assign(c.rows, 1);
  const batch_info &m = c.s->req.batch;
  for (udint4 i = 0; i < n; i++) {
    // With a map of {0, 2, 5}, the second count belongs to row 2. An index beyond the map, or a
    // missing map, names the row directly.
    udint8 row = i < m.n_rows && m.rows ? m.rows[i] : i;
    // Rows outside the parameter set are dropped. The array must hold 8 bytes for each of the n
    // counts, as its size is not known here.
    if (row < c.rows) c.cnt[row] = kx_le_get_i64(counts + 8 * (size_t)i);
  }
  // The first such row is enough: it is the one the diagnostic names, counted from 1.
  for (udint8 row = 0; row < c.rows; row++)
    if (c.cnt[row] >= 2) {
      c.multi = true;
      c.first_multi = (sdint8)row + 1;
      break;
    }
}

sdint8 count_of(const out_ctx &c, udint8 row) { return row < c.cnt.size() ? c.cnt[row] : 1; }

// Row r (0-based) of the parameter's bound buffers.
struct bound_row {
  // Any of these pointers may be null, so users test them before writing.
  void *data = nullptr;
  slength buf_len = 0;
  slength *ind = nullptr, *oct = nullptr, *second = nullptr;
};

bound_row row_of(const dhstmt *s, const ad_rec *ad, udint8 r) {
  const desc_hdr &h = s->desc.cur_apd->hdr;
  zql_bind_rec b;
  zql_ad_bind_rec(ad, &b);
  bound_row out;
  // The offset is read through the application's pointer at delivery time, so a value changed
  // since binding takes effect.
  slength off = h.bind_offset_ptr ? (slength)*h.bind_offset_ptr : 0;
  zql_get_nth_row_ad_data_ptr(&b, h.bind_type, h.ind_bind_type, r, off, &out.data, &out.buf_len,
                              &out.ind, &out.oct, &out.second);
  return out;
}

// A handle stored in a bound buffer.
template <class T>
T *handle_at(const void *data) {
  // Copied bytewise because the application's buffer need not be aligned for a pointer. The handle
  // found is unchecked; callers validate it before use.
  T *h = nullptr;
  if (data) memcpy(&h, data, sizeof h);
  return h;
}

// Indicator and length may share one variable. It then receives the indicator, so a NULL shows as
// DSQL_NULL_DATA and is not overwritten by the length 0.
void set_both(const bound_row &b, slength ind, slength len) {
  if (b.oct && b.oct != b.ind) *b.oct = len;
  if (b.ind) *b.ind = ind;
}

// A cursor into the statement handle bound to it.
sdint4 deliver_cursor(out_ctx &c, sdint4 i, udint8 r, const ipd_rec *ipd, const bound_row &b) {
  dhstmt *s = c.s;
  const sdint8 row = (sdint8)r + 1;
  // The server's type is a cursor already; this tests that the application bound the parameter as
  // one.
  if (ipd->type.concise_type != RAZA_RSET) {
    zql_diag(s, EC_ZQL_PARAM_TYPE_MISMATCH, nullptr, i, row);
    return -1;
  }
  // Other bindings count as delivered, with the buffer and indicator left alone.
  if (ipd->bind_param_type != RAZA_PARAM_INPUT_OUTPUT) return 0;
  dhstmt *h = handle_at<dhstmt>(b.data);
  // The executing statement is refused as its own target, since the steps below reset the handle's
  // result state.
  if (!zql_stmt_valid(h) || h == s) {
    zql_diag(s, EC_ZQL_INVALID_DATA_BUF, nullptr, i, row);
    return -1;
  }
  // The bound statement must look ready for another result, and must ask the server that ran the
  // procedure, before g_more is called on it.
  h->st.no_more_results = 0;
  h->diag.dyn_fcode = 0;
  h->rpl.exec_server = s->rpl.exec_server;
  sdint4 rc = g_more(h, 1);
  // No data still counts as a delivered cursor; the handle is usable.
  if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO || rc == DSQL_NO_DATA) {
    set_both(b, kHandleLen, kHandleLen);
    return 0;
  }
  if (rc == DSQL_INVALID_HANDLE) {
    zql_diag(s, EC_ZQL_INVALID_DATA_BUF, nullptr, i, row);
    return -1;
  }
  // The failure was recorded on the bound statement. It moves to the executing one, whose call is
  // failing, and the copy has to come before the clearing.
  zql_copy_diag_info(&h->diag, &s->diag);
  zql_diag_clear(&h->diag);
  return -1;
}

// A LOB value into the locator bound to it.
sdint4 deliver_locator(out_ctx &c, sdint4 i, udint8 r, const ipd_rec *ipd, const bound_row &b,
                       const value &v) {
  dhstmt *s = c.s;
  const sdint8 row = (sdint8)r + 1;
  dhloblctr *lob = handle_at<dhloblctr>(b.data);
  if (!hhead_magic_valid(lob, DSQL_HANDLE_LOB_LOCATOR)) {
    zql_diag(s, EC_ZQL_INVALID_DATA_BUF, nullptr, i, row);
    return -1;
  }
  // The locator can stand for a BLOB or CLOB alone; other parameter types cannot be put into it.
  if (!lob_type(ipd->col.type.type)) {
    zql_diag(s, EC_ZQL_INVALID_C_TYPE, nullptr, i, row);
    return -1;
  }
  const sdint4 server = s->rpl.exec_server > 0 ? 1 : 0;
  const udbyte cap = zql_svr_info(s->con, server)->login_flag43;
  const slength len = v.len == DESC_FLD_NULL ? DESC_FLD_NULL : v.len;
  if (g_lob.fill_loblctr_info(lob, c.block + v.pos, len, ipd, cap, server) < 0) {
    zql_diag(s, EC_ZQL_INVALID_DATA_BUF, nullptr, i, row);
    return -1;
  }
  if (v.len == DESC_FLD_NULL)
    set_both(b, DSQL_NULL_DATA, 0);
  else
    set_both(b, kHandleLen, kHandleLen);
  return 0;
}

// One value (NULL included) of parameter i, row r (0-based) bound for
// output.
sdint4 deliver(out_ctx &c, sdint4 i, udint8 r, const ad_rec *ad, ipd_rec *ipd, const value &v) {
  // The server's cursor type is tested before the C type, so a cursor never reaches the
  // conversion. Rows are 0-based up to here and 1-based in diagnostics.
  bound_row b = row_of(c.s, ad, r);
  if (ipd->col.type.type == DT_CURSOR) return deliver_cursor(c, i, r, ipd, b);
  if (ad->type.concise_type == RAZA_C_LOB_HANDLE) return deliver_locator(c, i, r, ipd, b, v);
  return zql_fill_single_out_param(c.s, i, (sdint8)r + 1, c.lob_cap, c.block, v.pos, v.len, ad, ipd,
                                   b.data, b.buf_len, b.ind, b.oct, b.second);
}

// The parameters that return values: IPD records whose mode is not 0.
template <class F>
void each_returning(const dhstmt *s, F f) {
  // Visits parameters in ascending number, the order in which both forms of the block are read. f
  // returns false to end the walk.
  const dhdesc *ipd = s->desc.ipd;
  const udint4 n = zql_get_desc_count(ipd);
  for (udint4 i = 1; i <= n; i++) {
    ipd_rec *p = zql_desc_ipd_rec(ipd, i);
    // A mode of 0 has no value in the block. Calling f for it would shift every value after it.
    if (p == nullptr || p->col.param_mode == 0) continue;
    if (!f(i, p)) return;
  }
}

// The application's record of parameter i when it is bound, else null.
const ad_rec *bound_rec(const dhstmt *s, udint4 i) {
  const dhdesc *apd = s->desc.cur_apd;
  // The application may have bound fewer parameters than the statement has. Their values are in
  // the block all the same and still have to be read.
  if (i > zql_get_desc_count(apd)) return nullptr;
  const ad_rec *a = zql_desc_ad_rec(apd, i);
  return a && a->bound ? a : nullptr;
}

// False for a statement without descriptors: nothing to deliver to.
bool start(out_ctx &c, dhstmt *s, const udbyte *block, udint4 len, const udbyte *counts,
           udint4 n_counts) {
  // The statement is stored first, and false leaves the reader untouched, so the callers can
  // finish with end and a result of 0.
  c.s = s;
  if (s->desc.ipd == nullptr || s->desc.cur_apd == nullptr) return false;
  c.con = s->con;
  c.block = block;
  c.r = zql::msg_reader(block, block ? len : 0);
  c.level = s->con->route.resp_level;
  const sdint4 server = s->rpl.exec_server > 0 ? 1 : 0;
  c.lob_cap = zql_svr_info(s->con, server)->login_flag43;
  c.rows = s->desc.cur_apd->hdr.array_size;
  // Reset for each delivery; zql_fill_out_param2 raises it when a parameter brings more values.
  s->rpl.max_out_rows = 1;
  take_counts(c, counts, n_counts);
  return true;
}

// A new null-flag array of the parameter set, cleared: false after -70017.
bool clear_null_flags(out_ctx &c, udint4 i, ipd_rec *p) {
  // The size of the parameter set may differ from the last execution, so the old array is not
  // reused. The pointer is nulled at once, so a failed allocation does not leave it dangling.
  di_free(nullptr, p->out_null_flags);
  p->out_null_flags = nullptr;
  if (c.rows == 0) return true;
  p->out_null_flags = (udbyte *)di_malloc(nullptr, (size_t)c.rows, KX_FLINE);
  if (p->out_null_flags == nullptr) {
    zql_diag(c.s, EC_ZQL_OUT_OF_MEMORY, nullptr, i, -1);
    return false;
  }
  memset(p->out_null_flags, 0, (size_t)c.rows);
  return true;
}

}  // namespace

extern "C" void zql_resp_out_install_lob_calls(const zql_resp_out_lob_calls *calls) {
  // The table is copied, so the caller's struct need not outlive the call.
  g_lob = *calls;
}
extern "C" void zql_resp_out_install_more_results(zql_resp_out_more_fn fn) { g_more = fn; }

extern "C" sdint4 zql_resp_out_read_inrow_head(const dhcon *con, lob_info *info, const udbyte *head,
                                               udint4 avail, sdint4 row_identity) {
  const sdint4 level = con->route.resp_level;
  const udint4 n = !row_identity            ? kInrowHead
                   : level >= kLevelRowid12 ? kInrowHeadId
                                            : kInrowHeadIdOld;
  // Tested before info is touched. With a row identity the required size is larger, and that
  // covers the reads from 21 on.
  if (head == nullptr || avail < n) return -1;
  info->kind = head[0];
  info->lob_id = kx_le_get_i64(head + 1);
  info->lob_len = kx_le_get_u32(head + 9);
  // Without an identity the table, column and row id keep whatever info held before.
  if (row_identity) {
    info->table_id = kx_le_get_u32(head + 21);
    info->col_id = kx_le_get_u16(head + 25);
    if (level >= kLevelRowid12) {
      memcpy(info->rowid, head + 27, LOB_ROWID_LEN);
    } else {
      // The 8-byte id packs its parts in widths the server announced at login, so the conversion
      // needs that connection's values.
      const con_login_state &g = con->login;
      kxrd_bin_from_old_rowid((udint2)g.rowid_epno_bits, (sdint4)g.rowid_real_bits,
                              g.rowid_max_hpno, (udint2)g.rowid_max_epno, kx_le_get_i64(head + 27),
                              info->rowid);
    }
  }
  info->null_flag = 0;
  info->parsed = 1;
  return (sdint4)n;
}

extern "C" sdint4 zql_fill_single_out_param(dhstmt *stmt, sdint4 param_no, sdint8 row_no,
                                            udbyte lob_cap, const udbyte *data, udint4 pos,
                                            slength len, const ad_rec *apd, ipd_rec *ipd,
                                            void *data_ptr, slength buffer_len, slength *ind_ptr,
                                            slength *oct_ptr, slength *len_ptr) {
  dhcon *con = stmt->con;
  // NULL can be reported through the indicator alone, so a missing one is an error. The data
  // buffer and the other lengths are not written.
  if (len == DESC_FLD_NULL) {
    if (ind_ptr == nullptr) {
      zql_diag(stmt, EC_ZQL_INVALID_IND_PTR, nullptr, param_no, row_no);
      return -1;
    }
    *ind_ptr = DSQL_NULL_DATA;
    return 0;
  }
  // A working copy: filling in a type for an undescribed parameter must not change the descriptor.
  dtype t = ipd->col.type;
  if (!ipd->described || t.type == DT_UNKNOWN) zql_set_dtype_info(&t, apd, ipd);
  sdint4 c_type = apd->type.concise_type;
  if (c_type == RAZA_C_DEFAULT) c_type = zql_dtype_ctype_mapping(t.type, t.scale);
  zone_info ctx;
  zql_init_zone_info(&ctx, con);
  if (apd->charset == PG_UTF16) ctx.local_code = PG_UTF16;

  const udbyte *src = data + pos;
  udint4 src_len = (udint4)len;
  if (lob_type(t.type)) {
    col_desc &col = ipd->col;
    // Allocated on first use and kept on the IPD record, so later rows and executions overwrite
    // the same block.
    if (col.lob == nullptr) {
      col.lob = (lob_info *)di_malloc(nullptr, sizeof(lob_info), KX_FLINE);
      if (col.lob == nullptr) {
        zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY, nullptr, param_no, row_no);
        return -1;
      }
      zql_init_lob_info(col.lob);
    }
    // The first byte tells the kind. The value goes to the LOB layer with its head still on, and
    // the zone info is released on this path separately because it returns early.
    if (src_len > 0 && (src[0] == kLobOutRow || src[0] == kLobOutRow64)) {
      zql_set_dynamic_zone_info(&ctx, con, &t);
      zql_out_lob l = {param_no, row_no,   lob_cap,    col.lob, c_type,  &t,      &ctx, src,
                       src_len,  data_ptr, buffer_len, ind_ptr, oct_ptr, len_ptr, apd};
      sdint4 rc = g_lob.fill_lob_data(stmt, &l);
      zql_release_dynamic_zone_info(&ctx, con);
      return rc;
    }
    sdint4 hl = zql_resp_out_read_inrow_head(con, col.lob, src, src_len, lob_cap);
    // Catches the -1 of a head that is too short. It also guarantees that the subtraction below
    // does not wrap.
    if (hl < (sdint4)kInrowHead || (udint4)hl > src_len) {
      zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG, nullptr, param_no, row_no);
      return -1;
    }
    udint8 inrow = kx_le_get_u32(src + 9);
    if (inrow > src_len - (udint4)hl) {
      zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG, nullptr, param_no, row_no);
      return -1;
    }
    // From here src is the bare value, converted like any other type. Bytes after the length given
    // in the head are ignored.
    src += hl;
    src_len = (udint4)inrow;
  }

  // Without a buffer the caller learns the length it needs and gets a truncation warning. When
  // that length cannot be told (-1), the conversion below decides.
  if (data_ptr == nullptr) {
    slength need = zql_get_d2c_val_len(c_type, t.type, (slength)src_len);
    if (need != -1) {
      zql_set_ind_oct_len(need, need, ind_ptr, oct_ptr, len_ptr);
      zql_diag(stmt, EC_ZQL_STR_TRUNC, nullptr, param_no, row_no);
      return 1;
    }
  }
  zql_set_dynamic_zone_info(&ctx, con, &t);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_dtype2ctype(&t, src, src_len, (sdint2)c_type, data_ptr, buffer_len, &ctx, 1,
                              &used, &written, &total);
  zql_release_dynamic_zone_info(&ctx, con);
  // On an error the lengths stay unwritten. A positive code is recorded as a warning, the lengths
  // are set and the result is 1.
  if (rc < 0) {
    zql_diag(stmt, rc, nullptr, param_no, row_no);
    return -1;
  }
  sdint4 res = 0;
  if (rc > EC_ZQL_SUCCESS) {
    zql_diag(stmt, rc, nullptr, param_no, row_no);
    res = 1;
  }
  zql_set_ind_oct_len(total, written, ind_ptr, oct_ptr, len_ptr);
  return res;
}

extern "C" sdint4 zql_fill_out_param(dhstmt *stmt, const udbyte *block, udint4 len,
                                     const udbyte *counts, udint4 n_counts, udint4 *consumed_out) {
  out_ctx c;
  if (!start(c, stmt, block, len, counts, n_counts)) return c.end(consumed_out);
  // Row-major form: all values of the first row, then all of the second. Each value is read before
  // it is known whether anyone wants it, which keeps the reader in step past unbound, stream and
  // zero-count rows.
  for (udint8 r = 0; r < c.rows; r++) {
    bool ok = true;
    each_returning(stmt, [&](udint4 i, ipd_rec *p) {
      p->out_rows = 1;
      value v;
      if (!read_value(c, false, &v)) return ok = false;
      const ad_rec *a = bound_rec(stmt, i);
      if (a == nullptr) return true;
      if (stream_type(p->bind_param_type)) {
        stmt->exec.stream_out = 1;
      } else if (out_type(p->bind_param_type) && count_of(c, r) != 0) {
        c.result(deliver(c, (sdint4)i, r, a, p, v));
      }
      return true;
    });
    if (!ok) return truncated(c, consumed_out);
  }
  return c.end(consumed_out);
}

extern "C" sdint4 zql_fill_out_param2(dhstmt *stmt, const udbyte *block, udint4 len,
                                      const udbyte *counts, udint4 n_counts, udint4 *consumed_out) {
  out_ctx c;
  if (!start(c, stmt, block, len, counts, n_counts)) return c.end(consumed_out);
  // With counts of at most 1 a row that changed nothing has no value.
  const bool skip_zero = !c.cnt.empty() && !c.multi;
  // runs_out still needs the invalid-message record; stop means that the cause was recorded where
  // it was found.
  enum { go, runs_out, stop } how = go;
  each_returning(stmt, [&](udint4 i, ipd_rec *p) {
    // Column-major form: each parameter starts with the number of its values, followed by the
    // values themselves.
    udint4 m = c.r.u32();
    if (!c.r.ok()) {
      how = runs_out;
      return false;
    }
    if (c.level >= kLevelNullFlag) m &= kCountMask;
    const ad_rec *a = bound_rec(stmt, i);
    const bool out = a && out_type(p->bind_param_type);
    // More values than bound rows is an error just for a parameter that would be delivered. Others
    // are read past, whatever their count.
    if (out && m > c.rows) {
      zql_diag(stmt, EC_ZQL_INVALID_PARAM_BIND_TYPE, nullptr, i, -1);
      c.failed = true;
      how = stop;
      return false;
    }
    p->out_rows = m;
    if (m > stmt->rpl.max_out_rows) stmt->rpl.max_out_rows = m;
    // The flags must be fresh before the rows are filled, since null_row and flagged values only
    // ever set them.
    if (!clear_null_flags(c, i, p)) {
      c.failed = true;
      how = stop;
      return false;
    }
    if (a && stream_type(p->bind_param_type)) stmt->exec.stream_out = 1;
    // Delivery can be switched off without stopping the walk: the values must still be consumed so
    // that the next parameter's count is found.
    bool take = out;
    if (out && c.multi) {
      // A row that changed several rows returned several values; one
      // bound row cannot hold them.
      zql_diag(stmt, EC_ZQL_INVALID_PARAM_BIND_TYPE, nullptr, i, c.first_multi);
      c.failed = true;
      take = false;
    }
    udbyte *nulls = p->out_null_flags;
    const value null_value;
    auto null_row = [&](udint8 r) {
      nulls[r] = 1;
      if (take) c.result(deliver(c, (sdint4)i, r, a, p, null_value));
    };
    // A count of 0 has no values behind it and makes the parameter NULL in every row.
    if (m == 0) {
      for (udint8 r = 0; r < c.rows; r++) null_row(r);
      return true;
    }
    // r is the target row and k the value's number, and they drift apart when rows are skipped.
    // With counts {1, 0, 1} and m 2, the first value goes to row 0, row 1 becomes NULL, and the
    // second value goes to row 2.
    udint8 r = 0;
    for (udint4 k = 0; k < m; k++) {
      if (skip_zero)
        while (r < c.rows && count_of(c, r) == 0) null_row(r++);
      value v;
      if (!read_value(c, true, &v)) {
        how = runs_out;
        return false;
      }
      // Surplus values are read and dropped, as nulls and the bound buffers end at c.rows.
      if (r < c.rows) {
        if (v.flagged) nulls[r] = 1;
        if (take) c.result(deliver(c, (sdint4)i, r, a, p, v));
      }
      r++;
    }
    // Zero-count rows after the last value were not reached by the loop above: counts {1, 0} with
    // one value leave row 1 to be set here.
    if (skip_zero)
      for (; r < c.rows; r++)
        if (count_of(c, r) == 0) null_row(r);
    return true;
  });
  if (how == runs_out) return truncated(c, consumed_out);
  return c.end(consumed_out);
}

extern "C" sdint4 zql_deliver_out_params(dhstmt *stmt, const udbyte *block, udint4 len,
                                         const udbyte *counts, udint4 n_counts) {
  // The level alone picks the form; the block does not say which one it is in, so a wrong level
  // would misread it from the start.
  if (stmt->con->route.resp_level < kLevelColumnMajor)
    return zql_fill_out_param(stmt, block, len, counts, n_counts, nullptr);
  return zql_fill_out_param2(stmt, block, len, counts, n_counts, nullptr);
}

// Describes the parameters for measuring the block before it is walked. The test on param_mode
// must stay the same as in each_returning, or the measured length and the walk would disagree.
extern "C" udint4 zql_out_param_vparams(dhstmt *stmt, const zql_vparam **params_out) {
  *params_out = nullptr;
  const dhdesc *ipd = stmt->desc.ipd;
  const udint4 n = ipd && stmt->desc.cur_apd ? zql_get_desc_count(ipd) : 0;
  if (n == 0) return 0;
  // Kept on the statement, not per thread: a thread-local vector would keep
  // the library mapped after dlclose.
  stmt_rpl_state &r = stmt->rpl;
  // The array grows and is never shrunk here. The new one is obtained before the old is freed, so
  // a failed allocation leaves the statement's array intact and gives 0.
  if (r.vparams_cap < n) {
    auto *v = (zql_vparam *)di_malloc(nullptr, sizeof(zql_vparam) * n, KX_FLINE);
    if (v == nullptr) return 0;
    di_free(nullptr, r.vparams);
    r.vparams = v;
    r.vparams_cap = n;
  }
  for (udint4 i = 1; i <= n; i++) {
    const ipd_rec *p = zql_desc_ipd_rec(ipd, i);
    zql_vparam e = {};
    if (p && p->col.param_mode != 0) {
      e.returns = 1;
      e.is_lob = lob_type(p->col.type.type) ? 1 : 0;
      e.stream = bound_rec(stmt, i) && stream_type(p->bind_param_type) ? 1 : 0;
    }
    // Records count from 1 and the array from 0. The statement owns the array, and the next call
    // overwrites or replaces it, so callers must not free it or keep the pointer.
    r.vparams[i - 1] = e;
  }
  *params_out = r.vparams;
  return n;
}
