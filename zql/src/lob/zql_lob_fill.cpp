// LOB columns of fetched rows: a value into a locator the application
// bound (C type RAZA_C_LOB_HANDLE), or into a bound buffer, an out-of-row
// value read from the server in pieces. The fill and get-data layers call
// these through their hook tables. See docs/lobs.md.
#include "zql/src/lob/zql_lob_fill.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_rs.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_get_data.h"
#include "zql/src/types/zql_util.h"

namespace {

sdint4 results_server(const dhstmt *s) { return s->rpl.exec_server > 0 ? 1 : 0; }
sdint4 row_identity(dhstmt *s) {
  return zql_svr_info(s->con, results_server(s))->login_flag43 ? 1 : 0;
}

// A locator of no application's, for reading one fetched value.
struct scratch {
  dhloblctr *l = nullptr;
  explicit scratch(dhcon *con) {
    l = static_cast<dhloblctr *>(di_malloc(nullptr, sizeof(dhloblctr), KX_FLINE));
    if (l == nullptr) return;
    memset(l, 0, sizeof *l);
    l->con = con;
    zql_init_diag(&l->diag, DSQL_HANDLE_LOB_LOCATOR, l);
    hhead_set_magic(l, DSQL_HANDLE_LOB_LOCATOR);
    zql_init_lob(l);
  }
  ~scratch() {
    if (l == nullptr) return;
    hhead_bzero(l);
    zql_deinit_diag(&l->diag);
    di_free(nullptr, l);
  }
  scratch(const scratch &) = delete;
  scratch &operator=(const scratch &) = delete;
  // The code of the failure the locator recorded.
  sdint4 code() const {
    const diag_rec *r = zql_get_diag_nth_rec(&l->diag, 1);
    return r && r->code < 0 ? r->code : EC_ZQL_INVALID_COMM_MSG;
  }
};

// An out-of-row value the array read of the held rows brought goes into
// the scratch locator as if it had come in the row, so it is converted
// from there; a value the cache does not hold (or one over 32 KiB) stays
// out of the row and is read by itself.
void from_cache(dhstmt *s, dhloblctr *l, sdint8 row, udint2 col) {
  const lob_rs_elem *c = zql_get_lob_rs_elmt(s, row, col);
  if (c == nullptr || c->len > LOB_INROW_MAX) return;
  lob_info &i = l->lctr.info;
  i.kind = LOB_HEAD_INROW;
  memcpy(i.data, c->data, c->len);
  i.data_len = c->len;
  i.lob_len = c->len;
  i.ended = 1;
}

// The indicator and the octet length as the fill layer sets them (one
// pointer may serve both).
void put(const zql_fill_elem *e, slength ind, slength oct) {
  zql_set_ind_oct_len(ind, oct, e->ind, e->oct, e->second);
}

// A cached BLOB value into the bound buffer, as a read of it would put it.
sdint4 cached_blob(const lob_rs_elem *c, const zql_fill_elem *e) {
  if (e->data == nullptr || e->buf_len == 0) {
    put(e, c->len, 0);
    return EC_ZQL_STR_TRUNC;
  }
  if (e->buf_len < 0) return EC_ZQL_INVALID_DATA_BUF;
  const udint4 n = (udint8)e->buf_len < c->len ? (udint4)e->buf_len : c->len;
  if (n) memcpy(e->data, c->data, n);
  put(e, c->len, n);
  return n < c->len ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
}

// A class-typed BLOB's value into an object handle (C CLASS) at dst of cap
// bytes: the whole value read, then converted by its cell like any other
// column's value. The cell's code; *whole and *written its lengths.
sdint4 class_value(scratch &sc, const dtype *t, sdint8 total, void *dst, slength cap,
                   slength *whole, slength *written) {
  if (dst == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  if (total < 0 || total > 0x7FFFFFFF) return EC_ZQL_INVALID_DATA_BUF;
  auto *buf = static_cast<udbyte *>(di_malloc(nullptr, total > 0 ? (size_t)total : 1, KX_FLINE));
  if (buf == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  slength units = 0, bytes = 0;
  if (total > 0 &&
      zql_lob_read_inner(sc.l, 1, RAZA_C_BINARY, 0, buf, (slength)total, &units, &bytes, 0) < 0) {
    di_free(nullptr, buf);
    return sc.code();
  }
  udint4 used = 0;
  const sdint4 rc = zql_dtype2ctype(t, buf, (udint4)bytes, RAZA_C_CLASS, dst, cap, nullptr, 0,
                                    &used, written, whole);
  di_free(nullptr, buf);
  return rc;
}

// One fetched LOB value to fill a bound element with: the column's
// records, the value as the row holds it (its head first), the element.
struct fill_args {
  dhstmt *s;
  const ird_rec *r;
  const ad_rec *a;
  const udbyte *value;
  udint4 len;
  const zql_fill_elem *e;
};

// The scratch locator filled from the value's head; then, for a cached
// value, the cached bytes put in as if they had come in the row (a value
// over 32 KiB stays out of the row and is read by itself). 0, or the code.
sdint4 load(scratch &sc, const fill_args &f, const lob_rs_elem *c) {
  if (sc.l == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (zql_fill_loblctr_info(sc.l, f.value, f.len, f.r->col.lob, &f.r->col.type, row_identity(f.s),
                            results_server(f.s)) < 0)
    return sc.code();
  if (c != nullptr && c->len <= LOB_INROW_MAX) {
    lob_info &i = sc.l->lctr.info;
    i.kind = LOB_HEAD_INROW;
    memcpy(i.data, c->data, c->len);
    i.data_len = c->len;
    i.lob_len = c->len;
    i.ended = 1;
  }
  return 0;
}

// The value the scratch locator holds into the bound buffer, converted to
// the bound C type, read from the server in pieces when it is out of the
// row. 70000, 70004 (cut, or no buffer: the indicator the whole length),
// or a negative code.
sdint4 into_buffer(scratch &sc, const fill_args &f) {
  const zql_fill_elem *e = f.e;
  const sdint2 c_type = f.a->type.concise_type;
  const bool utf16 = c_type == RAZA_C_WCHAR || f.a->charset == PG_UTF16;
  sdint8 total = 0;
  if (zql_lob_get_length_inner(sc.l, &total) < 0) return sc.code();
  // The length the application's form takes: UTF-16 doubles characters.
  const sdint8 shown = f.r->col.type.type == DT_CLOB && utf16 ? total * 2 : total;
  if (e->data == nullptr || e->buf_len == 0) {
    put(e, shown, 0);
    return EC_ZQL_STR_TRUNC;
  }
  if (total == 0) {
    put(e, 0, 0);
    if (c_type != RAZA_C_BINARY && e->buf_len > 0 && c_type != RAZA_C_CHAR) {
      static_cast<char *>(e->data)[0] = 0;
      if (utf16 && e->buf_len > 1) static_cast<char *>(e->data)[1] = 0;
    }
    return EC_ZQL_SUCCESS;
  }
  slength units = 0, bytes = 0;
  const sdint4 rc = zql_lob_read_inner(sc.l, 1, c_type, 0, e->data, e->buf_len, &units, &bytes,
                                       f.a->charset == PG_UTF16 ? 1 : 0);
  if (rc < 0) return sc.code();
  if (rc == DSQL_NO_DATA) {
    put(e, 0, 0);
    return EC_ZQL_SUCCESS;
  }
  if (rc == DSQL_SUCCESS_WITH_INFO) {
    put(e, shown, bytes);
    return EC_ZQL_STR_TRUNC;
  }
  put(e, bytes, bytes);
  return EC_ZQL_SUCCESS;
}

// The value the scratch locator holds, whole, into an object (C CLASS).
sdint4 into_obj(scratch &sc, const fill_args &f) {
  sdint8 total = 0;
  if (zql_lob_get_length_inner(sc.l, &total) < 0) return sc.code();
  slength whole = 0, written = 0;
  const sdint4 rc =
      class_value(sc, &f.r->col.type, total, f.e->data, f.e->buf_len, &whole, &written);
  if (rc >= 0) put(f.e, whole, written);
  return rc;
}

// A value of a fetched row (in the row, or out of it and read from the
// server in pieces) into the bound buffer.
sdint4 zql_fill_lob_data(const fill_args &f) {
  scratch sc(f.s->con);
  const sdint4 rc = load(sc, f, nullptr);
  return rc != 0 ? rc : into_buffer(sc, f);
}

// An out-of-row value the array read brought (c) into the bound buffer,
// as a read of it would put it: a BLOB bound as binary needs no
// conversion, so its bytes go straight into the buffer.
sdint4 zql_fill_lob_data_with_local_rs(const fill_args &f, const lob_rs_elem *c) {
  if (f.r->col.type.type == DT_BLOB && f.a->type.concise_type == RAZA_C_BINARY)
    return cached_blob(c, f.e);
  scratch sc(f.s->con);
  const sdint4 rc = load(sc, f, c);
  return rc != 0 ? rc : into_buffer(sc, f);
}

// The whole value into an object (C CLASS): read from the server, or
// from the array read's value c.
sdint4 zql_fill_lob_data_to_obj(const fill_args &f) {
  scratch sc(f.s->con);
  const sdint4 rc = load(sc, f, nullptr);
  return rc != 0 ? rc : into_obj(sc, f);
}
sdint4 zql_fill_lob_data_to_obj_with_local_rs(const fill_args &f, const lob_rs_elem *c) {
  scratch sc(f.s->con);
  const sdint4 rc = load(sc, f, c);
  return rc != 0 ? rc : into_obj(sc, f);
}

// ---- output parameters ---------------------------------------------------------

// A LOB output value into the locator bound to the parameter, as a fetched
// column's value fills one.
sdint4 out_locator(dhloblctr *l, const udbyte *value, slength len, const ipd_rec *p, udbyte cap,
                   sdint4 server) {
  const bool null = len == DESC_FLD_NULL;
  return zql_fill_loblctr_info(l, null ? nullptr : value, null ? 0 : (udint4)len, p->col.lob,
                               &p->col.type, cap ? 1 : 0, server);
}

// An out-of-row LOB output value into the bound buffer, read from the
// server as a fetched column's value is: 0, 1 after the truncation's
// record, -1 after a record.
sdint4 out_lob_data(dhstmt *s, const zql_out_lob *o) {
  ird_rec r;
  memset(&r, 0, sizeof r);
  r.col.type = *o->type;
  r.col.lob = o->info;
  ad_rec a = *o->apd;
  a.type.concise_type = (sdint2)o->c_type;
  const zql_fill_elem e = {o->data_ptr, o->buf_len, o->ind_ptr, o->oct_ptr, o->len_ptr};
  const fill_args f = {s, &r, &a, o->head, o->head_len, &e};
  sdint4 rc;
  if (o->c_type == RAZA_C_BINARY && o->type->type == DT_CLOB)
    rc = EC_ZQL_INVALID_C_TYPE;
  else if (o->c_type == RAZA_C_CLASS)
    rc = zql_fill_lob_data_to_obj(f);
  else
    rc = zql_fill_lob_data(f);
  if (rc == EC_ZQL_SUCCESS) return 0;
  zql_diag(s, rc, nullptr, o->param_no, o->row_no);
  return rc < 0 ? -1 : 1;
}

// The library's load stores them.
const struct out_installer {
  out_installer() { zql_lob_out_install(); }
} g_out_installer;

}  // namespace

extern "C" {

void zql_lob_out_install(void) {
  const zql_resp_out_lob_calls calls = {out_locator, out_lob_data};
  zql_resp_out_install_lob_calls(&calls);
}

sdint4 zql_lob_fill_locator(dhstmt *s, udint2 col, sdint8, void *handle, const udbyte *value,
                            udint4 len) {
  const ird_rec *r = zql_desc_ird_rec(s->desc.ird, col);
  if (r == nullptr || handle == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  dhloblctr *l = nullptr;
  memcpy(&l, handle, sizeof l);
  const sdint4 rc = zql_fill_loblctr_info(l, value, len, r->col.lob, &r->col.type, row_identity(s),
                                          results_server(s));
  return rc < 0 ? EC_ZQL_INVALID_DATA_BUF : 0;
}

sdint4 zql_lob_fill_value(dhstmt *s, udint2 col, sdint8 row, const udbyte *value, udint4 len,
                          const zql_fill_elem *e) {
  const ird_rec *r = zql_desc_ird_rec(s->desc.ird, col);
  const ad_rec *a = zql_desc_ad_rec(s->desc.cur_ard, col);
  if (r == nullptr || a == nullptr) return EC_ZQL_INVALID_COMM_MSG;
  const sdint2 c_type = a->type.concise_type;
  if (c_type == RAZA_C_BINARY && r->col.type.type == DT_CLOB) return EC_ZQL_INVALID_C_TYPE;
  const lob_rs_elem *c = nullptr;
  if (len >= 1 && value[0] != LOB_HEAD_INROW) c = zql_get_lob_rs_elmt(s, row, col);
  const fill_args f = {s, r, a, value, len, e};
  if (c_type == RAZA_C_CLASS)
    return c ? zql_fill_lob_data_to_obj_with_local_rs(f, c) : zql_fill_lob_data_to_obj(f);
  return c ? zql_fill_lob_data_with_local_rs(f, c) : zql_fill_lob_data(f);
}

sdint4 zql_lob_get_piece(dhstmt *s, const zql_get_lob *g) {
  sdint8 *pos = g->read_pos;
  if ((sdint4)(udint4)(udint8)*pos == DESC_READ_DONE) return DSQL_NO_DATA;
  const sdint8 col = g->row < 0 ? -1 : g->no, row = g->row < 0 ? -1 : g->row + 1;
  scratch sc(s->con);
  if (sc.l == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY, nullptr, col, row);
  if (zql_fill_loblctr_info(sc.l, g->head, g->head_len, g->info ? *g->info : nullptr, g->type,
                            g->lob_cap, results_server(s)) < 0)
    return zql_diag(s, sc.code(), nullptr, col, row);
  if (g->row >= 0) from_cache(s, sc.l, g->row, g->no);
  sdint8 total = 0;
  if (zql_lob_get_length_inner(sc.l, &total) < 0) return zql_diag(s, sc.code(), nullptr, col, row);
  const sdint8 from = *pos > 0 ? *pos : 0;
  const bool utf16 = g->ctx->local_code == PG_UTF16;
  const sdint8 rest = total - from;
  const sdint8 shown = g->type->type == DT_CLOB && utf16 ? rest * 2 : rest;
  if (total == 0 && from == 0) {
    zql_set_ind_oct_len(0, 0, g->ind, g->ind, g->oct);
    if (g->buf != nullptr) *pos = DESC_READ_DONE;
    return DSQL_SUCCESS;
  }
  if (rest <= 0) return DSQL_NO_DATA;
  if (g->c_type == RAZA_C_CLASS) {
    slength whole = 0, written = 0;
    const sdint4 rc = class_value(sc, g->type, total, g->buf, g->buf_len, &whole, &written);
    if (rc < 0) return zql_diag(s, rc, nullptr, col, row);
    *pos = DESC_READ_DONE;
    zql_set_ind_oct_len(whole, written, g->ind, g->ind, g->oct);
    return rc == EC_ZQL_SUCCESS ? DSQL_SUCCESS : zql_diag(s, rc, nullptr, col, row);
  }
  if (g->buf == nullptr || g->buf_len <= 0) {
    zql_set_ind_oct_len(shown, 0, g->ind, g->ind, g->oct);
    return zql_diag(s, EC_ZQL_STR_TRUNC, nullptr, col, row);
  }
  // The C type as the caller gave it: NCHAR in UTF-16 is WCHAR, without a
  // terminator CHAR.
  sdint2 c_type = g->c_type;
  if (c_type == RAZA_C_NCHAR && utf16) c_type = RAZA_C_WCHAR;
  if (c_type == RAZA_C_NCHAR && !g->ctx->term) c_type = RAZA_C_CHAR;
  slength units = 0, bytes = 0;
  const sdint4 rc =
      zql_lob_read_inner(sc.l, (udint8)from + 1, c_type, 0, g->buf, g->buf_len, &units, &bytes, 0);
  if (rc < 0) return zql_diag(s, sc.code(), nullptr, col, row);
  if (rc == DSQL_NO_DATA) return DSQL_NO_DATA;
  if (rc == DSQL_SUCCESS_WITH_INFO) {
    *pos = from + units;
    zql_set_ind_oct_len(shown, bytes, g->ind, g->ind, g->oct);
    return zql_diag(s, EC_ZQL_STR_TRUNC, nullptr, col, row);
  }
  *pos = DESC_READ_DONE;
  zql_set_ind_oct_len(bytes, bytes, g->ind, g->ind, g->oct);
  return DSQL_SUCCESS;
}

}  // extern "C"
