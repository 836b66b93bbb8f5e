// Parameter descriptions and rows. See zql_param_row.h and docs/requests.md.
#include "zql/src/stmt/zql_param_row.h"

#include <cstring>

#include "base/kx_le.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_param_run.h"
#include "zql/src/stmt/zql_put_data.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"

using namespace zql_prow;

namespace {

// ---- services the rows call ------------------------------------------------------

bool g_runs = true;

// ---- records of parameter k ---------------------------------------------------------

struct param_recs {
  // The pair of descriptor records one parameter is read from. Either pointer may be null: a null
  // apd counts as unbound, while a null ipd is refused by the callers with
  // EC_ZQL_INVALID_DESC_INDEX.
  dhdesc *apd_desc;
  ad_rec *apd;
  ipd_rec *ipd;
  udbyte fe;
};

// Parameter k takes the next record of the column-encryption pair when its
// flag is set, else of the ordinary pair; each pair counts on its own.
param_recs next_recs(dhstmt *s, udint4 k, udint4 *rec, udint4 *fe_rec) {
  param_recs p{};
  p.fe = zql_stmt_get_fe_flag(s, k) ? 1 : 0;
  if (p.fe) {
    // The counter goes up before the look-up, so a counter that starts at 0 first asks for record
    // 1. With flags 0, 1, 0 the three parameters take ordinary record 1, encryption record 1 and
    // ordinary record 2.
    ++*fe_rec;
    p.apd_desc = s->desc.fe_apd;
    p.ipd = zql_desc_ipd_rec(s->desc.fe_ipd, *fe_rec);
    p.apd = zql_desc_ad_rec(s->desc.fe_apd, *fe_rec);
  } else {
    ++*rec;
    p.apd_desc = s->desc.cur_apd;
    p.ipd = zql_desc_ipd_rec(s->desc.ipd, *rec);
    p.apd = zql_desc_ad_rec(s->desc.cur_apd, *rec);
  }
  return p;
}

// ---- descriptions ------------------------------------------------------------------

bool is_bound(const ad_rec *apd) { return apd != nullptr && apd->bound; }

// The precision of a BLOB carrying an object: the number behind the first
// five characters of its type name.
sdint4 blob_obj_prec(const col_desc &c) {
  // A name of five characters or fewer carries no number and gives 0. Reading stops at the first
  // character that is not a digit, so five letters followed by "218" give 218.
  if (strlen(c.type_name) <= 5) return 0;
  sdint4 v = 0;
  for (const char *p = c.type_name + 5; *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
  return v;
}

// Picks the type announced to the server for one parameter. A record in state 1 dictates its own
// type; otherwise a bound parameter gets a type derived from its application buffer, and an
// unbound one the record's type in state 2 or the default VARCHAR.
sdint4 describe(dhstmt *s, const param_recs &p, dtype *out) {
  ipd_rec *ipd = p.ipd;
  const col_desc &c = ipd->col;
  // State 1 returns before the binding is looked at, so what the application bound has no
  // influence on the type announced here. An encrypted parameter is announced as VARBINARY
  // instead, since its bytes travel as ciphertext.
  if (c.desc_state == 1) {
    if (p.fe || ipd->encrypted) {
      *out = dtype{DT_VARBINARY, PARAM_FE_PREC, 0, nullptr};
      return EC_ZQL_SUCCESS;
    }
    *out = c.type;
    if (c.type.type == DT_BLOB && c.type.scale == DT_BLOB_OBJ_SCALE)
      out->len = blob_obj_prec(c);
    else if (c.type.type >= DT_CHAR && c.type.type <= DT_VARCHAR &&
             ((c.type.scale & 0xFFFF) == 7 || (c.type.scale & 0xFFFF) == 8))
      out->len = c.char_len;
    return EC_ZQL_SUCCESS;
  }
  if (!is_bound(p.apd)) {
    *out = c.desc_state == 2 ? c.type : dtype{DT_VARCHAR, PARAM_DEFAULT_VARCHAR_PREC, 0, nullptr};
    return EC_ZQL_SUCCESS;
  }
  sdint4 r = zql_set_dtype_info(out, p.apd, ipd);
  if (r < 0) return r;
  const udint2 level = s->con->login.protocol_level;
  // Lower protocol levels get neither this DEC scale nor the ROWID type. The first is announced
  // with length and scale 0, the second as an 8-byte BIGINT.
  if (level < PROTO_LEVEL_FLOAT_SCALE && out->type == DT_DEC && out->scale == 129)
    out->len = out->scale = 0;
  if (level < PROTO_LEVEL_ROWID && out->type == DT_ROWID) *out = dtype{DT_BIGINT, 8, 0, nullptr};
  // An output value comes back in the type that was sent. The composite
  // part of an object type is the object descriptor's: the record keeps a
  // copy of its own, which it releases with the record.
  if (c.param_mode != 0) {
    dtype &own = ipd->col.type;
    if (zql_dtype_is_obj_low(out->type)) {
      // An unchanged type is left alone, which spares the duplicate and the release of the
      // composite part. The null tests come before type_is_same, which is reached only when both
      // composite parts exist.
      const bool same = own.type == out->type && own.len == out->len && own.scale == out->scale &&
                        (own.comp == nullptr) == (out->comp == nullptr) &&
                        (own.comp == nullptr || zql_stmt_upper_table()->type_is_same(&own, out));
      if (!same) {
        // The duplicate is made before the old composite part is released, so running out of
        // memory leaves the record with its former type intact.
        dtype copy = *out;
        copy.comp = out->comp ? zql_desc_owned_ops()->dup_type_comp(out) : nullptr;
        if (out->comp && copy.comp == nullptr) return EC_ZQL_OUT_OF_MEMORY;
        if (own.comp) zql_desc_owned_ops()->free_type_desc(&own);
        own = copy;
      }
    } else {
      own.type = out->type;
      own.len = out->len;
      own.scale = out->scale;
    }
  }
  return EC_ZQL_SUCCESS;
}

// Writes one parameter's description: a 13-byte head (mode at 0, type at 1, length at 5, scale at
// 9, little-endian) and, for an object type, its packed form behind it.
sdint4 write_description(dhstmt *s, msgbuf *buf, const param_recs &p) {
  dtype t{};
  sdint4 r = describe(s, p, &t);
  if (r < 0) return r;
  udbyte mode = static_cast<udbyte>(p.ipd->col.param_mode);
  // A bound object whose bind_param_type is 2 is announced with mode 2, whatever mode its record
  // holds.
  if (p.ipd->col.type.type == DT_CLASS && p.ipd->bind_param_type == 2 && is_bound(p.apd)) mode = 2;
  udbyte *pack = nullptr;
  sdint4 pack_len = 0;
  if (zql_dtype_is_obj_low(t.type)) {
    // type_pack is called twice: with a null buffer it gives the size needed, then it fills a
    // block of that size.
    pack_len = zql_stmt_upper_table()->type_pack(s->con, &t, nullptr, 0);
    if (pack_len < 0) return pack_len;
    // At least one byte is asked for, so that a null result can only mean a failed allocation and
    // not an empty packed form.
    pack = static_cast<udbyte *>(os_malloc(pack_len ? pack_len : 1));
    if (pack == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    r = zql_stmt_upper_table()->type_pack(s->con, &t, pack, static_cast<udint4>(pack_len));
    if (r < 0) {
      os_free(pack);
      return r;
    }
    // For an object type the length field of the head carries the size of the packed form. It must
    // be set before the head is built, as the reader needs it to find the end of the bytes that
    // follow.
    t.len = pack_len;
  }
  udbyte head[13];
  head[0] = mode;
  kx_le_put_u32(head + 1, static_cast<udint4>(t.type));
  kx_le_put_u32(head + 5, static_cast<udint4>(t.len));
  kx_le_put_u32(head + 9, static_cast<udint4>(t.scale));
  msgbuf_write(buf, head, sizeof head);
  if (pack) {
    msgbuf_write(buf, pack, static_cast<udint4>(pack_len));
    os_free(pack);
  }
  // The result of the writes above is not looked at one by one; the buffer's status is read once,
  // after the last of them.
  return msgbuf_status(buf) == 0 ? EC_ZQL_SUCCESS : EC_ZQL_OUT_OF_MEMORY;
}

// ---- values ---------------------------------------------------------------------------

bool is_char_ctype(sdint4 c) { return c == RAZA_C_NCHAR || c == RAZA_C_CHAR || c == RAZA_C_WCHAR; }

// Counts bytes, not code units, and leaves out the two-byte terminator: two units before the
// terminator give 4. The result is even, and a null pointer gives 0.
slength utf16_len(const udbyte *p) {
  if (p == nullptr) return 0;
  slength n = 0;
  while (p[n] != 0 || p[n + 1] != 0) n += 2;
  return n;
}

// The bytes of a LOB reference at dst (room for PARAM_LOB_REF_LEN), or a
// negative code.
sdint4 write_lob_ref(dhcon *con, const param_lob_src &l, udbyte *dst) {
  // Kinds 1 and 2 are kept and any other value is sent as 4. The later fields depend on this
  // reduced kind: the length is real only for kind 1, and the closing eight bytes are all ones
  // only for kind 4.
  const udbyte kind = l.kind == 1 ? 1 : l.kind == 2 ? 2 : 4;
  udbyte *p = dst;
  *p++ = kind;
  kx_le_put_u64(p, l.lob_id), p += 8;
  kx_le_put_u32(p, kind == 1 ? static_cast<udint4>(l.length) : 0xFFFFFFFFu), p += 4;
  kx_le_put_u16(p, l.group), p += 2;
  kx_le_put_u16(p, l.file), p += 2;
  kx_le_put_u32(p, l.page), p += 4;
  kx_le_put_u32(p, l.table_id), p += 4;
  kx_le_put_u16(p, l.col_id), p += 2;
  // The size of the reference depends on the protocol level. The fields so far take 27 bytes; a
  // 12-byte row id and the closing 8 make 47, while the older 8-byte row id makes 43. Callers must
  // go by the returned size.
  if (con->login.protocol_level >= PROTO_LEVEL_ROWID) {
    memcpy(p, l.rowid, 12), p += 12;
  } else {
    udint8 old = 0;
    // The old row id is packed with the bit widths and limits the connection got at login. A row
    // id that does not fit them fails the value.
    const con_login_state &g = con->login;
    if (kxrd_bin_to_old_rowid(static_cast<udint2>(g.rowid_epno_bits),
                              static_cast<sdint4>(g.rowid_real_bits), g.rowid_max_hpno,
                              static_cast<udint2>(g.rowid_max_epno), l.rowid, &old) < 0)
      return EC_ZQL_ROWID_VERSION_MISMATCH;
    kx_le_put_u64(p, old), p += 8;
  }
  kx_le_put_u64(p, kind == 4 ? ~0ull : 0ull), p += 8;
  return static_cast<sdint4>(p - dst);
}

// ---- the conversion context and the route of a value ---------------------------------

// The context of a connection, once per execution; a record with a code
// page of its own gets a copy with that page as the application's and its
// own mode towards the server.
void init_ctx(dhcon *con, zone_info *ctx) {
  zql_init_zone_info(ctx, con);
  // The dynamic part set here is given back through zql_release_dynamic_zone_info: by plan_close
  // for a plan's context, and by the caller itself for a context on the stack.
  zql_set_dynamic_zone_info(ctx, con, nullptr);
}

// Builds a context for a buffer in another code page. ctx keeps a pointer to cv, so the two must
// live equally long and cv must not move. The rest is a plain copy of base, dynamic part included,
// so base must outlive ctx and only base is released.
void own_page_ctx(const zone_info &base, const dhcon *con, sdint4 charset, con_cnvt_info *cv,
                  zone_info *ctx) {
  *cv = con->cnvt_info;
  cv->local_code = charset;
  cv->c2s_mode = zql_need_cnvt(charset, cv->server_code, ZQL_CNVT_DIR_TO_SERVER);
  *ctx = base;
  ctx->cnvt = cv;
  ctx->local_code = charset;
}

// Charset 0 means that the record names no page. Naming the connection's own page counts the same,
// so such a record shares the common context.
bool has_own_page(const dhcon *con, sdint4 charset) {
  return charset != 0 && charset != con->cnvt_info.local_code;
}

// The conversion layer takes a pair once it has built its cell; until then
// the pairs the built-in conversion knows keep working.
bool conv_built(sdint4 c_type, const dtype &t) {
  // A BFILE type is accepted before the table is consulted. For other types both indexes are
  // checked against the table's bounds first, and a pair outside them counts as not built.
  if (zql_is_bfile_dtype(&t)) return true;
  const sdint4 client = zql_get_client_dtype(t.type);
  if (c_type < 0 || c_type >= ZQL_CONV_N_CTYPE || client < 0 || client >= ZQL_CONV_N_CLIENT)
    return false;
  return zql_conv_cell_built(0, c_type, client) == 1;
}

// A null base stays null for any row, so the null tests of value_len still recognise an array that
// was not given.
udbyte *at(udbyte *base, ulength n, ulength step) { return base ? base + n * step : nullptr; }

// Tells whether the C type has exactly the column's own form, so that a value can be copied
// unchanged. Only the signed integer types listed match. *n is set for a known column type even
// when the answer is false, so it means something only after true.
bool same_width(sdint4 c, sdint4 t, udbyte *n) {
  switch (t) {
    case DT_TINYINT:
      *n = 1;
      return c == RAZA_C_STINYINT;
    case DT_SMALLINT:
      *n = 2;
      return c == RAZA_C_SSHORT;
    case DT_INT:
      *n = 4;
      return c == RAZA_C_SLONG;
    case DT_BIGINT:
      *n = 8;
      return c == RAZA_C_SBIGINT;
    case DT_FLOAT:
      *n = 4;
      return c == RAZA_C_FLOAT;
    case DT_DOUBLE:
      *n = 8;
      return c == RAZA_C_DOUBLE;
    default:
      return false;
  }
}

// Pairs a row converts by a call of their cell: DEC from a C number, the
// NUMERIC structure, a one-field interval or text; the date-times from the
// C DATE, TIME and TIMESTAMP structures. *out_max: the longest value the
// cell writes.
bool cell_pair(sdint4 c, sdint4 t, udbyte *out_max) {
  // As in same_width, *out_max is set before the answer is known. The range tests lean on the
  // numeric order of the C type constants, so a constant placed inside a range would be accepted
  // here too.
  switch (t) {
    case DT_DEC:
      *out_max = XDEC_MAX_REC_LEN;
      return c == RAZA_C_NCHAR || (c >= RAZA_C_SSHORT && c <= RAZA_C_UBIGINT) ||
             (c >= RAZA_C_NUMERIC && c <= RAZA_C_INTERVAL_MINUTE_TO_SECOND);
    case DT_DATE:
    case DT_TIME:
    case DT_DATETIME:
    case DT_DATETIME2:
    case DT_TIME_TZ:
    case DT_DATETIME_TZ:
    case DT_DATETIME2_TZ:
      *out_max = KXDT2_TZ_LEN;
      return c == RAZA_C_DATE || c == RAZA_C_TIME || c == RAZA_C_TIMESTAMP;
    default:
      return false;
  }
}

// Everything about parameter k that does not depend on the row.
void resolve(dhstmt *s, param_col *c, ad_rec *apd, ipd_rec *ipd, udbyte fe, zone_info *base) {
  c->apd = apd;
  c->ipd = ipd;
  c->fe = fe;
  c->skip = 0;
  c->dt_code = 0;
  // A kind of none is the general path, and it is set first because of the early returns below: a
  // column that leaves early must not look like one that can be copied.
  c->hot.kind = fastp::none;
  c->data = c->ind = c->oct = nullptr;
  c->dstep = c->lstep = 0;
  c->buf_len = 0;
  c->ctx = base;
  // A missing record is not reported here, as no row is known yet; fill_row reports it when it
  // reaches the parameter.
  if (ipd == nullptr) return;
  const col_desc &d = ipd->col;
  // 1-2: output values send nothing; an object goes whenever it is bound for input.
  if (d.type.type == DT_CLASS ? !is_bound(apd) || ipd->bind_param_type == 4 : d.param_mode == 1) {
    // fill_value returns success for such a column without writing even a length word, so the
    // column takes no place in the row.
    c->skip = 1;
    return;
  }
  // 3: the value's type.
  c->dt = dtype{};
  if (d.desc_state == 1) {
    c->dt = d.type;
  } else if (apd == nullptr) {
    c->dt = dtype{DT_VARCHAR, PARAM_DEFAULT_VARCHAR_PREC, 0, nullptr};
  } else {
    sdint4 r = zql_set_dtype_info(&c->dt, apd, ipd);
    // The error is kept instead of returned. fill_value raises it when a row is filled, where the
    // row number for the diagnostic is known.
    if (r < 0) c->dt_code = r;
  }
  sdint4 ct = apd ? apd->type.concise_type : RAZA_C_DEFAULT;
  // The default C type is derived from the column's type, so this has to follow the choice of
  // c->dt above.
  if (ct == RAZA_C_DEFAULT) ct = zql_dtype_ctype_mapping(c->dt.type, c->dt.scale);
  c->c_type = ct;
  c->charset = apd ? apd->charset : 0;
  dhcon *con = s->con;
  const sdint4 page = c->charset ? c->charset : con->cnvt_info.local_code;
  c->wide = ct == RAZA_C_NCHAR && page == PG_UTF16;
  // The context is built inside the column's own record and c->ctx points into it, so a param_col
  // must stay where it is once resolved.
  if (has_own_page(con, c->charset)) {
    own_page_ctx(*base, con, c->charset, &c->own_cv, &c->own_ctx);
    c->ctx = &c->own_ctx;
  }
  if (apd != nullptr) {
    const desc_hdr &h = s->desc.cur_apd->hdr;
    // The bind offset comes from the ordinary descriptor also for a parameter of the encryption
    // pair; only the steps below are taken from the pair's own descriptor.
    const slength off = h.bind_offset_ptr ? static_cast<slength>(*h.bind_offset_ptr) : 0;
    const desc_hdr &own = fe ? s->desc.fe_apd->hdr : h;
    // A bind type of 0 means column-wise arrays, stepping by the element's size; otherwise it is
    // the size of the application's row structure. For row index 3, an element of 20 bytes with
    // bind type 0 lies at offset 60, and with bind type 64 at offset 192.
    c->dstep = own.bind_type
                   ? own.bind_type
                   : static_cast<ulength>(apd->type.octet_length > 0 ? apd->type.octet_length : 0);
    c->lstep =
        own.ind_bind_type ? own.ind_bind_type : (own.bind_type ? own.bind_type : sizeof(slength));
    // Null is tested before the offset is added; otherwise an array not given would become a small
    // non-null address and be read.
    auto shift = [off](void *p) { return p ? static_cast<udbyte *>(p) + off : nullptr; };
    c->data = shift(apd->data_ptr);
    c->ind = shift(apd->ind_ptr);
    c->oct = shift(apd->oct_len_ptr);
    c->buf_len = apd->type.octet_length;
  }
  if (!g_runs)
    c->how = route::each;
  else
    c->how = conv_built(ct, c->dt) ? route::conv : route::builtin;
  if (c->how == route::each || c->dt_code != 0 || apd == nullptr || c->data == nullptr || fe ||
      d.fenc_flag)
    return;
  fast_col &h = c->hot;
  h.wide16 = h.ascii_only = false;
  h.max_len = 0;
  h.span = 0;
  // What follows sorts the column into a copy, a text or a cell call. A column that fits none
  // keeps kind none and goes through fill_value, which gives the full checks and diagnostics.
  if (same_width(ct, c->dt.type, &h.fix_n)) {
    h.kind = fastp::fixed;
  } else if (ct == RAZA_C_NCHAR && c->how == route::conv && !c->wide &&
             c->ctx->local_code != PG_UTF16 && c->ctx->cnvt != nullptr &&
             c->ctx->cnvt->c2s_mode == ZQL_CNVT_NONE && c->dt.type == DT_VARCHAR && c->dt.len > 0 &&
             c->dt.len <= PARAM_VALUE_MAX) {
    h.kind = fastp::text;
    // With chr_trunc set, the copies accept only bytes below 0x80. A text with a higher byte is
    // refused by them and goes to the general conversion.
    h.ascii_only = c->ctx->chr_trunc != 0;
    h.max_len = c->dt.len;
    // Two 16-byte moves carry any text of up to 32 bytes without reading
    // past the application's element.
    h.wide16 = h.max_len <= 32 && c->buf_len >= 16 && c->buf_len >= h.max_len;
    // An element of 16 to 32 bytes that holds any value of the column is
    // moved whole, by moves that do not wait for the value's length.
    if (c->buf_len >= 16 && c->buf_len <= 32 && h.max_len <= c->buf_len)
      h.span = static_cast<udbyte>(c->buf_len);
  } else if (c->how == route::conv && !c->wide && cell_pair(ct, c->dt.type, &h.out_max)) {
    // The table is laid out by C type, with ZQL_CONV_N_CLIENT entries to a type. A null entry
    // leaves the column on the general path.
    h.cell = zql_conv_c2d_map()[ct * ZQL_CONV_N_CLIENT + zql_get_client_dtype(c->dt.type)];
    if (h.cell == nullptr) return;
    h.kind = fastp::cell;
    // hot keeps pointers to this column's type and context. The copy of hot that plan_build makes
    // is therefore good only while the column record stays in place.
    h.dt = &c->dt;
    h.ctx = c->ctx;
    h.text_src = ct == RAZA_C_NCHAR;
    h.src_len = h.text_src ? 0 : static_cast<udbyte>(zql_get_fix_ctype_len(ct));
    // The plain forms of DATE and TIMESTAMP(p) columns are packed by the runs.
    const sdint4 sc = c->dt.scale;
    const bool of_date = ct == RAZA_C_DATE, of_tmsp = ct == RAZA_C_TIMESTAMP;
    h.dt_form = dt_none;
    h.dt_prec = static_cast<udbyte>(sc & KXTIME_SCALE_PREC_MASK);
    if (c->dt.type == DT_DATE && (of_date || of_tmsp))
      h.dt_form = of_date ? dt_date_of_date : dt_date_of_tmsp;
    else if (c->dt.type == DT_DATETIME && (of_date || of_tmsp) && sc >= 0 &&
             (sc & ~KXTIME_SCALE_PREC_MASK) == 0 && h.dt_prec <= 9)
      h.dt_form = of_date ? dt_dt_of_date : dt_dt_of_tmsp;
  } else {
    return;
  }
  h.data = c->data;
  h.ind = c->ind;
  h.oct = c->oct == c->ind ? nullptr : c->oct;  // one array read once
  h.dstep = c->dstep;
  h.lstep = c->lstep;
  // The run copies read the indicator without a null test and know no separate length array.
  // Unless exactly that layout is bound, op stays any and the value goes through fast_value, as
  // cells do.
  h.op = run_op::any;
  if (h.ind != nullptr && h.oct == nullptr && h.kind != fastp::cell) {
    if (h.kind == fastp::text)
      h.op = h.ascii_only ? run_op::text_ascii : run_op::text;
    else
      h.op = h.fix_n == 1   ? run_op::fix1
             : h.fix_n == 2 ? run_op::fix2
             : h.fix_n == 4 ? run_op::fix4
                            : run_op::fix8;
  }
}

// Sends one value down the route chosen by resolve. The conv route uses the context already
// prepared for the column; the default route calls zql_param_cvt_conv, which sets up and releases
// a context for that one value.
sdint4 convert(dhstmt *s, const param_col &c, const void *data, slength len, void *dst, ulength cap,
               slength *written) {
  switch (c.how) {
    case route::conv:
      return zql_ctype2dtype(data, len, static_cast<sdint2>(c.c_type), dst, cap, &c.dt, c.ctx,
                             written, nullptr, nullptr);
    case route::builtin:
      return zql_param_cvt_builtin(s, c.apd, data, len, static_cast<sdint2>(c.c_type), dst, cap,
                                   &c.dt, written);
    default:
      return zql_param_cvt_conv(s, c.apd, data, len, static_cast<sdint2>(c.c_type), dst, cap, &c.dt,
                                written);
  }
}

// The value's length (or indicator) in row n.
slength value_len(const param_col &c, ulength n, void **data_out) {
  // The address is handed out before any return, so the caller gets it for a NULL value as well.
  void *data = at(c.data, n, c.dstep);
  *data_out = data;
  if (c.apd == nullptr) return DSQL_NULL_DATA;
  auto *ind = reinterpret_cast<slength *>(at(c.ind, n, c.lstep));
  auto *oct = reinterpret_cast<slength *>(at(c.oct, n, c.lstep));
  // A NULL indicator wins over whatever the length array says. Apart from that the length array is
  // preferred and the indicator array is read only in its absence.
  if (ind != nullptr && *ind == DSQL_NULL_DATA) return DSQL_NULL_DATA;
  if (oct != nullptr || ind != nullptr) return *(oct != nullptr ? oct : ind);
  // With neither array bound the length follows from the buffer: no buffer is NULL, text is taken
  // as terminated, a fixed type has its own size and the rest fills the whole buffer.
  if (data == nullptr) return DSQL_NULL_DATA;
  if (is_char_ctype(c.c_type)) return DSQL_NTS;
  if (zql_ctype_is_fix_len(c.c_type)) return zql_get_fix_ctype_len(c.c_type);
  return c.buf_len;
}

// One value (the steps of docs/requests.md); the row buffer has room for it.
sdint4 fill_value(dhstmt *stmt, msgbuf *buf, udint8 row, udint4 k, const param_col &c,
                  udint8 row_offset, sdint4 *code_out) {
  dhcon *con = stmt->con;
  // Diagnostics count rows from 1 and leave out row_offset, which only shifts the position in the
  // application's arrays.
  const sdint8 row_no = static_cast<sdint8>(row) + 1;
  // Records the error against this parameter and row. code_out may be null; when given, it gets
  // the code for a caller that reports on the row as a whole.
  auto fail = [&](sdint4 code) {
    zql_diag(stmt, code, nullptr, k, row_no);
    if (code_out) *code_out = code;
    return PARAM_ROW_FAILED;
  };
  if (c.skip) return PARAM_ROW_OK;
  if (c.dt_code != 0) return fail(c.dt_code);
  const dtype &dt = c.dt;
  const sdint4 c_type = c.c_type;
  const col_desc &d = c.ipd->col;
  void *data = nullptr;
  slength len = value_len(c, row + row_offset, &data);
  // 4: a value needs its data unless it comes later, is NULL or is empty text.
  if (data == nullptr && !zql_is_need_data_len(len) && len != DSQL_NULL_DATA &&
      !(len == 0 && !zql_ctype_is_fix_len(c_type)))
    return fail(EC_ZQL_INVALID_DATA_BUF);
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  udint8 room = 0;
  // The branches below write at pos and then move the buffer on by the bytes written. A refusal
  // returns before that move, so a half-written value is overwritten by whatever comes next.
  udbyte *pos = zql_get_cnvt_rowbuf(rb, &room);
  const udint4 ver = con->svr_info[0].svr_version_no;
  // 5: a LOB locator.
  if (c_type == RAZA_C_LOB_HANDLE && len != DSQL_NULL_DATA) {
    if (!zql_dtype_is_lob(dt.type) || ver <= SVR_VER_LOB_HANDLE)
      return fail(EC_ZQL_TYPE_NOT_CONVERTIBLE);
    void *h = nullptr;
    if (data == nullptr) return fail(EC_ZQL_INVALID_DATA_BUF);
    // The application's buffer holds the handle itself. It is copied out bytewise because the
    // buffer need not be aligned for a pointer.
    memcpy(&h, data, sizeof h);
    param_lob_src l{};
    sdint4 r = zql_param_lob_locator(h, &l);
    if (r < 0) return fail(r);
    // A locator without a value is sent as a bare length word: 0 to servers below
    // SVR_VER_LOB_EMPTY, the marker for an empty LOB to the others.
    if (!l.filled) {
      put_len_word(pos, ver < SVR_VER_LOB_EMPTY ? 0 : PARAM_LEN_LOB_EMPTY);
      zql_add_cnvt_rowbuf(rb, 2);
      return PARAM_ROW_OK;
    }
    if (l.is_null) {
      put_len_word(pos, PARAM_LEN_NULL);
      zql_add_cnvt_rowbuf(rb, 2);
      return PARAM_ROW_OK;
    }
    if (l.type != c.ipd->type.concise_type) return fail(EC_ZQL_INVALID_DB_TYPE);
    // The two codes differ on purpose here: the diagnostic says that the type cannot be converted,
    // while the caller receives EC_ZQL_INVALID_DB_TYPE.
    if (d.desc_state == 1 && l.type != dt.type) {
      zql_diag(stmt, EC_ZQL_TYPE_NOT_CONVERTIBLE, nullptr, k, row_no);
      if (code_out) *code_out = EC_ZQL_INVALID_DB_TYPE;
      return PARAM_ROW_FAILED;
    }
    // Only kind 1 brings its data along in the row; for the others the reference alone is sent.
    const udint4 inrow = l.kind == 1 ? l.inrow_len : 0;
    // Like any value in the row, the reference must fit the room the
    // writer keeps free before each value, whatever the buffer has now.
    if (static_cast<udint8>(PARAM_LOB_REF_LEN) + inrow > PARAM_VALUE_MAX ||
        2u + PARAM_LOB_REF_LEN + static_cast<udint8>(inrow) > room)
      return fail(EC_ZQL_ROW_DATA_TOO_LONG);
    sdint4 n = write_lob_ref(con, l, pos + 2);
    if (n < 0) return fail(n);
    if (inrow) memcpy(pos + 2 + n, l.inrow, inrow);
    // The length word holds a marker, not a size. The space taken is counted separately: a 47-byte
    // reference with 100 bytes of data moves the buffer on by 149.
    put_len_word(pos, PARAM_LEN_LOB_REF);
    zql_add_cnvt_rowbuf(rb, 2u + static_cast<udint8>(n) + inrow);
    return PARAM_ROW_OK;
  }
  // 6: UTF-16 text comes in whole code units; an odd length is refused
  // rather than cut.
  if (c.wide && len > 0 && (len & 1)) return fail(EC_ZQL_STR_NOT_INTEGRATED);
  // 7: data at execution.
  if (zql_is_need_data_len(len)) {
    // Notes where the row stopped and writes nothing for this value. The record indexes include
    // this parameter, which is the form plan_build expects when filling starts at a later
    // parameter.
    zql_create_stmt_dyn_info(stmt);
    stmt_dyn_info &dy = stmt->req.dyn;
    dy.active = 1;
    dy.row = row;
    dy.param_no = k;
    dy.rec_index = c.rec_index;
    dy.fe_rec_index = c.fe_rec_index;
    dy.buf = buf;
    dy.row_offset = row_offset;
    return PARAM_ROW_NEED_DATA;
  }
  // 8: NUL-terminated.
  if (len == DSQL_NTS && !zql_ctype_is_fix_len(c_type))
    len = c.wide ? utf16_len(static_cast<const udbyte *>(data))
                 : (data ? static_cast<slength>(strlen(static_cast<const char *>(data))) : 0);
  // 9
  if (len == -5) return fail(EC_ZQL_INVALID_DEFAULT_PARAM);
  // 10: a long LOB value goes ahead of the message.
  if (len > PARAM_LOB_INROW_MAX && zql_dtype_is_lob(dt.type)) {
    // A longer value is refused before anything of it is sent, as its length would not fit 32
    // bits.
    if (static_cast<udint8>(len) > 0xFFFFFFFFull) return fail(EC_ZQL_LOB_TOO_LONG);
    udint8 written = 0;
    sdint4 r = zql_bind_lob_inrow_to_out(stmt, buf, c_type, &dt, data, len, k, row, &written);
    if (r != 0) {
      if (r == PARAM_ROW_FAILED && code_out) *code_out = EC_ZQL_NOT_IMPLEMENTED;
      return r;
    }
    // written is what the helper put into the row in place of the data, so the row grows by that
    // and not by len.
    zql_add_cnvt_rowbuf(rb, written);
    return PARAM_ROW_OK;
  }
  // 11: NULL.
  if (len == DSQL_NULL_DATA) {
    put_len_word(pos, PARAM_LEN_NULL);
    zql_add_cnvt_rowbuf(rb, 2);
    return PARAM_ROW_OK;
  }
  // 12: a result set: the server id of the statement given.
  if (c_type == RAZA_C_RSET) {
    dhstmt *h = nullptr;
    if (data) memcpy(&h, data, sizeof h);
    // The handle comes from the application's memory, so it is validated before its server id is
    // read.
    if (!zql_stmt_valid(h) || con->login.rw_on == 1) return fail(EC_ZQL_INVALID_DATA_BUF);
    put_len_word(pos, 4);
    kx_le_put_u32(pos + 2, static_cast<udint4>(h->svr_stmt_id));
    zql_add_cnvt_rowbuf(rb, 6);
    return PARAM_ROW_OK;
  }
  // 13-14: converted into the row buffer behind the length word. A value
  // of an encrypted column (the encryption pair's, or one the server marked)
  // is never sent in clear.
  if ((c.fe || d.fenc_flag) && !con->attr.fe_mode) {
    zql_diag(stmt, EC_ZQL_FE_MODE_REQUIRED, nullptr, k, row_no);
    if (code_out) *code_out = EC_ZQL_FE_MODE_REQUIRED;
    return -1;
  }
  slength written = 0;
  // Two bytes are left free for the length word, which can only be written once the final size is
  // known.
  sdint4 r = convert(stmt, c, data, len, pos + 2, static_cast<ulength>(room - 2), &written);
  if (r < 0) return fail(r);
  // Input cut to fit (or a text filled only in part) would be stored cut:
  // the row fails instead.
  if (r == EC_ZQL_STR_TRUNC || r == EC_ZQL_BUF_NOT_ENOUGH_WARN) return fail(EC_ZQL_STR_TRUNC_ERROR);
  // A conversion may turn empty text into NULL. That is success, and the row then gets the NULL
  // word alone.
  if (r == EC_ZQL_EMPTY_STR_CAST) {
    put_len_word(pos, PARAM_LEN_NULL);
    zql_add_cnvt_rowbuf(rb, 2);
    return PARAM_ROW_OK;
  }
  // A positive result that is not handled above is a warning: it is recorded and the value is
  // still sent.
  if (r != EC_ZQL_SUCCESS) zql_diag(stmt, r, nullptr, k, row_no);
  // The length word cannot say more than 32,767 bytes.
  if (written > PARAM_VALUE_MAX) return fail(EC_ZQL_ROW_DATA_TOO_LONG);
  // 15: column encryption.
  if (c.fe) {
    // The ciphertext may be longer than the plain value, so it is made in a separate block,
    // checked against the length word's limit and the room left, and only then copied over the
    // plain bytes.
    auto *work = static_cast<udbyte *>(os_malloc(room));
    if (work == nullptr) {
      zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY, nullptr, k, row_no);
      return -1;
    }
    sdint4 e = zql_stmt_upper_table()->fe_encrypt(stmt, c.ipd, pos + 2, written, work,
                                                  static_cast<slength>(room));
    if (e >= 0 && (e > PARAM_VALUE_MAX || static_cast<udint8>(e) > room - 2)) {
      os_free(work);
      return fail(EC_ZQL_FE_DATA_OVERFLOW);
    }
    if (e < 0) {
      os_free(work);
      return fail(e);
    }
    memcpy(pos + 2, work, static_cast<size_t>(e));
    os_free(work);
    // From here on the ciphertext's size is the value's length, which is why the length word is
    // written after this step.
    written = e;
  }
  // 16
  put_len_word(pos, static_cast<sdint2>(written));
  zql_add_cnvt_rowbuf(rb, 2u + static_cast<udint8>(written));
  return PARAM_ROW_OK;
}

}  // namespace

namespace {

// Resolves parameters first..n, rec and fe_rec records of the two pairs
// already consumed.
sdint4 plan_build(dhstmt *s, udint4 first, udint4 rec, udint4 fe_rec) {
  // p refers to the statement's own pointer, so a new plan belongs to the statement at once, also
  // when a later step fails. The zeroed block has capacity 0 and is not active.
  param_plan *&p = s->req.plan;
  if (p == nullptr) {
    p = static_cast<param_plan *>(os_malloc(sizeof *p));
    if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    memset(p, 0, sizeof *p);
  }
  const udint4 n = zql_get_all_param_count(s);
  // The block only grows, and the old one is freed after the new one was had, so a failed
  // allocation leaves the plan as it was. With fewer parameters than before, hot stays behind the
  // larger capacity.
  if (n > p->cap) {
    // One block: the records, then the copies' parts.
    auto *cols = static_cast<param_col *>(os_malloc(n * (sizeof(param_col) + sizeof(fast_col))));
    if (cols == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    os_free(p->cols);
    p->cols = cols;
    p->hot = reinterpret_cast<fast_col *>(cols + n);
    p->cap = n;
  }
  init_ctx(s->con, &p->ctx);
  p->n = n;
  // A plan that starts at a later parameter leaves the earlier entries unresolved, so it must not
  // be used for copying whole rows.
  p->all_fast = first == 1 && n > 0;
  p->fast_row_max = 0;
  for (udint4 k = first; k <= n; k++) {
    param_recs r = next_recs(s, k, &rec, &fe_rec);
    param_col *c = &p->cols[k - 1];
    resolve(s, c, r.apd, r.ipd, r.fe, &p->ctx);
    c->rec_index = rec;
    c->fe_rec_index = fe_rec;
    p->hot[k - 1] = c->hot;
    if (c->hot.kind == fastp::none) p->all_fast = false;
    // Adds up the largest row: a length word for each column plus its longest value, with 8 bytes
    // for any fixed size. INT, VARCHAR(20) and BIGINT give 10 + 22 + 10 = 42.
    p->fast_row_max += 2u + (c->hot.kind == fastp::text   ? static_cast<udint8>(c->hot.max_len)
                             : c->hot.kind == fastp::cell ? c->hot.out_max
                                                          : 8u);
  }
  // The shape is an index into the table of ready-made loops, or -1 for the general loop. An INT
  // followed by a VARCHAR, both with one indicator array, gives (1 << 2) - 2 + 2 = 4.
  p->shape = p->all_fast ? pick_shape(p->hot, n) : -1;
  // Active also means that the context is open and owed a release, so it is set only after
  // init_ctx.
  p->active = 1;
  return 0;
}

// Releases the context and keeps the arrays for the next execution. A second call does nothing, as
// the flag is cleared.
void plan_close(dhstmt *s) {
  param_plan *p = s->req.plan;
  if (p == nullptr || !p->active) return;
  zql_release_dynamic_zone_info(&p->ctx, s->con);
  p->active = 0;
}

sdint4 fill_row(dhstmt *stmt, const param_plan *p, msgbuf *buf, udint8 row, udint4 first,
                udint8 row_offset, sdint4 *code_out) {
  // Fills one row, or its rest from parameter first on. The row counts as complete only when
  // zql_set_cnvt_rowbuf_row_off is reached; an early return leaves its values behind the last
  // complete row.
  const udint4 n = p->n;
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  // A row of copies with room for all of them: no value would find the
  // buffer nearly full, so none looks.
  if (first == 1 && p->all_fast && rb->cap - rb->used >= CNVT_ROWBUF_FREE_MIN + p->fast_row_max) {
    udbyte *__restrict out = rb->data + rb->used;
    const udbyte *start = out;
    const ulength at_row = row + row_offset;
    const fast_col *hot = p->hot;
    udint4 k = 0;
    for (; k < n; k++) {
      const slength w = fast_value(out, hot[k], at_row);
      if (w < 0) break;
      out += w;
    }
    // The values copied before a refusal are kept. If the third of five columns refuses, the first
    // two stay in the buffer and the loop below goes on with parameter 3.
    rb->used += static_cast<udint8>(out - start);
    if (k == n) {
      zql_set_cnvt_rowbuf_row_off(rb);
      return PARAM_ROW_OK;
    }
    first = k + 1;  // this one takes the general path
  }
  for (udint4 k = first; k <= n; k++) {
    // Room is made before the value is written, as neither fast_value nor the NULL branches test
    // for it. The test is repeated because one flush or one growth may not be enough.
    while (KX_UNLIKELY(zql_cnvt_rowbuf_nearly_full(rb))) {
      sdint4 r = EC_ZQL_SUCCESS;
      // Complete rows in the buffer can be moved into the message. With none there, a single row
      // fills the buffer and it has to grow.
      if (rb->row_off > 0) {
        zql_flush_rowbuf(stmt, buf);
        if (msgbuf_status(buf) != 0) r = EC_ZQL_OUT_OF_MEMORY;
      } else {
        r = zql_inc_cnvt_rowbuf(rb);
      }
      if (r < 0) {
        zql_diag(stmt, r);
        return -1;
      }
    }
    const param_col &c = p->cols[k - 1];
    if (c.hot.kind != fastp::none) {
      const slength w = fast_value(rb->data + rb->used, c.hot, row + row_offset);
      // A negative result is not yet an error: the value falls through to fill_value, which
      // converts it or reports why it cannot.
      if (w >= 0) {
        rb->used += static_cast<udint8>(w);
        continue;
      }
    }
    if (c.ipd == nullptr) {
      zql_diag(stmt, EC_ZQL_INVALID_DESC_INDEX, nullptr, k, static_cast<sdint8>(row) + 1);
      return -1;
    }
    sdint4 r = fill_value(stmt, buf, row, k, c, row_offset, code_out);
    if (r != 0) return r;
  }
  zql_set_cnvt_rowbuf_row_off(rb);
  return PARAM_ROW_OK;
}

}  // namespace

extern "C" {

// The switch is process-wide and read by resolve, so a plan already built keeps its routes.
// Switched off, it also stops the copying of whole rows.
void zql_param_set_runs(udbyte on) { g_runs = on != 0; }

sdint4 zql_param_lob_locator(void *handle, param_lob_src *out) {
  // The handle is checked before it is cast, since it comes from the application's memory.
  if (!hhead_magic_valid(handle, DSQL_HANDLE_LOB_LOCATOR)) return EC_ZQL_INVALID_DATA_BUF;
  const lob_lctr_state &l = static_cast<const dhloblctr *>(handle)->lctr;
  const lob_info &i = l.info;
  *out = param_lob_src{};
  out->filled = l.filled;
  out->is_null = i.null_flag;
  out->type = l.type.type;
  out->kind = i.kind;
  out->lob_id = static_cast<udint8>(i.lob_id);
  out->length = static_cast<udint8>(i.lob_len);
  out->group = i.first_group;
  out->file = i.first_file;
  out->page = i.first_page;
  out->table_id = i.table_id;
  out->col_id = i.col_id;
  memcpy(out->rowid, i.rowid, sizeof out->rowid);
  // The data is borrowed from the locator, not copied, so *out is good only while the locator
  // keeps its value.
  out->inrow = i.data;
  out->inrow_len = i.data_len;
  return 0;
}

sdint4 zql_clear_svr_blob(dhstmt *stmt, sdint4 server, udint8 login_gen) {
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) {
    zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  zql_req_nsimple(b, CMD_CLEAR_BLOB, stmt);
  // The server and login generation are set after the request is built and before it is sent, so
  // that the message carries the caller's values.
  b->server = server;
  b->login_gen = login_gen;
  sdint4 r = zql_msg(con, b);
  if (r < 0) {
    zql_diag(stmt, r);
    r = -1;
  } else {
    // The reply is read from the same buffer the request was sent in, so the buffer is released
    // only after this, on the failing path too.
    r = zql_resp_nsimple(&stmt->diag, b, &con->cnvt_info);
  }
  zql_release_con_msgbuf(con, b);
  return r < 0 ? -1 : 0;
}

sdint4 zql_param_fe_encrypt(dhstmt *stmt, const ipd_rec *ipd, udbyte *value, udint8 len,
                            udint8 room) {
  // Encrypts a value in place by way of a work block 32 bytes larger than the room. The result is
  // copied back only when it fits both the room and the length word, so a failure leaves the value
  // unchanged. Returns the new length or a negative code; recording it is the caller's.
  auto *work = static_cast<udbyte *>(os_malloc(room + 32));
  if (work == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  const sdint4 e = zql_stmt_upper_table()->fe_encrypt(stmt, ipd, value, static_cast<slength>(len),
                                                      work, static_cast<slength>(room + 32));
  sdint4 r = e;
  if (e >= 0 && (e > PARAM_VALUE_MAX || static_cast<udint8>(e) > room))
    r = EC_ZQL_FE_DATA_OVERFLOW;
  else if (e >= 0)
    memcpy(value, work, static_cast<size_t>(e));
  os_free(work);
  return r;
}

sdint8 zql_param_cursor_pos(dhstmt *stmt) {
  // A statement without a cursor gives -1.
  return stmt->st.cursor ? zql_stmt_upper_table()->cursor_pos(stmt->st.cursor) : -1;
}

sdint4 zql_param_cvt_conv(dhstmt *stmt, const ad_rec *apd, const void *src, slength src_len,
                          sdint2 c_type, void *dst, ulength cap, const dtype *t, slength *written) {
  *written = 0;
  // Pairs without a built cell fall back to plain copying, and this is decided before a context is
  // set up.
  if (!conv_built(c_type, *t))
    return zql_param_cvt_builtin(stmt, apd, src, src_len, c_type, dst, cap, t, written);
  dhcon *con = stmt->con;
  zone_info ctx;
  init_ctx(con, &ctx);
  zone_info own;
  con_cnvt_info cv;
  zone_info *use = &ctx;
  if (apd != nullptr && has_own_page(con, apd->charset)) {
    own_page_ctx(ctx, con, apd->charset, &cv, &own);
    use = &own;
  }
  sdint4 r = zql_ctype2dtype(src, src_len, c_type, dst, cap, t, use, written, nullptr, nullptr);
  // Only the common context is released. The one with its own code page is a copy that shares the
  // same dynamic part, and a second release would give that back twice.
  zql_release_dynamic_zone_info(&ctx, con);
  return r;
}

sdint4 zql_param_cvt_builtin(dhstmt *stmt, const ad_rec *apd, const void *src, slength src_len,
                             sdint2 c_type, void *dst, ulength cap, const dtype *t,
                             slength *written) {
  *written = 0;
  // Copies the whole value or nothing: one that is too long gives EC_ZQL_STR_TRUNC with *written
  // still 0. fill_value turns that code into a failed row.
  auto copy = [&](ulength n) -> sdint4 {
    if (n > cap) return EC_ZQL_STR_TRUNC;
    if (n) memcpy(dst, src, n);
    *written = static_cast<slength>(n);
    return EC_ZQL_SUCCESS;
  };
  // Handles just the pairs whose bytes can go out unchanged. An unmatched pair leaves the switch
  // and is refused at the end.
  switch (t->type) {
    case DT_TINYINT:
      if (c_type == RAZA_C_STINYINT) return copy(1);
      break;
    case DT_SMALLINT:
      if (c_type == RAZA_C_SSHORT) return copy(2);
      break;
    case DT_INT:
      if (c_type == RAZA_C_SLONG) return copy(4);
      break;
    case DT_BIGINT:
      if (c_type == RAZA_C_SBIGINT) return copy(8);
      break;
    case DT_FLOAT:
      if (c_type == RAZA_C_FLOAT) return copy(4);
      break;
    case DT_DOUBLE:
      if (c_type == RAZA_C_DOUBLE) return copy(8);
      break;
    case DT_CHAR:
    case DT_VARCHAR2:
    case DT_VARCHAR:
    case DT_CLOB: {
      if (c_type != RAZA_C_NCHAR && c_type != RAZA_C_CHAR) break;
      const con_cnvt_info &cv = stmt->con->cnvt_info;
      // The record's own code page comes before the connection's. Text is copied only under the
      // two modes tested below; another mode would need a real conversion.
      const sdint4 from = apd && apd->charset ? apd->charset : cv.local_code;
      const sdint4 mode = zql_get_cnvt_mode(from, cv.server_code);
      if (mode != ZQL_CNVT_NONE && mode != ZQL_CNVT_GB18030_TO_GBK) break;
      return copy(src_len > 0 ? static_cast<ulength>(src_len) : 0);
    }
    case DT_BINARY:
    case DT_VARBINARY:
    case DT_BLOB:
      if (c_type == RAZA_C_BINARY) return copy(src_len > 0 ? static_cast<ulength>(src_len) : 0);
      break;
    default:
      break;
  }
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}

sdint4 zql_fill_param_info_if_necessary(msgbuf *buf, dhstmt *stmt) {
  const udint4 n = zql_get_all_param_count(stmt);
  udint4 rec = 0, fe_rec = 0;
  for (udint4 k = 1; k <= n; k++) {
    param_recs p = next_recs(stmt, k, &rec, &fe_rec);
    // Stops at the first failure. Descriptions already written stay in buf, so a message that
    // failed here must not be sent.
    if (p.ipd == nullptr) return EC_ZQL_INVALID_DESC_INDEX;
    sdint4 r = write_description(stmt, buf, p);
    if (r < 0) return r;
  }
  return EC_ZQL_SUCCESS;
}

udint8 zql_param_plan_row_max(const dhstmt *stmt) {
  const param_plan *p = stmt->req.plan;
  // 0 says that rows cannot be copied whole; fast_row_max means something only when every column
  // has a fast form.
  return p != nullptr && p->active && p->all_fast ? p->fast_row_max : 0;
}

udint8 zql_fill_rows_copied(dhstmt *stmt, msgbuf *buf, udint8 row, udint8 end, udint8 row_offset,
                            sdint4 *fatal) {
  *fatal = 0;
  // Copies rows from row up to but not including end, and returns how many were done. The caller
  // goes on at row plus that count with the general path, unless *fatal is set.
  const param_plan *p = stmt->req.plan;
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  if (p == nullptr || !p->active || !p->all_fast) return 0;
  auto fail = [&](sdint4 code) {
    zql_diag(stmt, code);
    *fatal = 1;
  };
  // The row buffer is had first: a row the run refuses goes there next.
  if (rb->data == nullptr) {
    sdint4 c = zql_alloc_cnvt_rowbuf(stmt);
    if (c < 0) {
      fail(c);
      return 0;
    }
  }
  const udint8 need = p->fast_row_max + kRunSlack;
  run_result res{};
  udint8 r = row;
  if (need <= kDirectRowMax) {
    // Straight into the message's chunks, behind the complete rows the
    // row buffer still holds.
    if (rb->row_off > 0) {
      // Rows waiting in the row buffer are older than those written next, so they have to enter
      // the message first to keep the order.
      zql_flush_rowbuf(stmt, buf);
      if (msgbuf_status(buf) != 0) {
        fail(EC_ZQL_OUT_OF_MEMORY);
        return 0;
      }
    }
    while (r < end) {
      udint4 room = 0;
      udbyte *dst = msgbuf_reserve(buf, static_cast<udint4>(need), &room);
      if (dst == nullptr) {
        fail(EC_ZQL_OUT_OF_MEMORY);
        break;
      }
      res = encode_rows(p, dst, room, r + row_offset, end - r);
      // Only whole rows are committed. encode_rows steps back to the start of a refused row, so
      // its partial bytes are not part of res.bytes.
      msgbuf_commit(buf, static_cast<udint4>(res.bytes));
      r += res.rows;
      // The refused row is left out of the count and so becomes the first one for the general
      // path.
      if (res.refused) break;
    }
    return r - row;
  }
  // Rows too long for that go through the row buffer.
  while (r < end) {
    const udint8 free = rb->cap - rb->used;
    if (free < CNVT_ROWBUF_FREE_MIN + need) {
      // Growing is the general path's; a flush leaves the room.
      if (rb->row_off == 0) break;
      zql_flush_rowbuf(stmt, buf);
      if (msgbuf_status(buf) != 0) {
        fail(EC_ZQL_OUT_OF_MEMORY);
        break;
      }
      // If the flush did not leave enough room, the loop ends here; without this test it could
      // turn forever.
      if (rb->cap - rb->used < CNVT_ROWBUF_FREE_MIN + need) break;
      continue;
    }
    // The reserve is held back from the room offered, so the buffer still has it free for the
    // general path afterwards.
    res = encode_rows(p, rb->data + rb->used, free - CNVT_ROWBUF_FREE_MIN, r + row_offset, end - r);
    rb->used += res.bytes;
    // The run adds only complete rows, so the end of the used part is also the end of the last
    // complete row.
    rb->row_off = rb->used;
    r += res.rows;
    if (res.refused) break;
  }
  return r - row;
}

sdint4 zql_param_plan_begin(dhstmt *stmt) {
  // An earlier plan still open is closed first, since building a new one would overwrite its
  // context without releasing it.
  plan_close(stmt);
  return plan_build(stmt, 1, 0, 0);
}

void zql_param_plan_end(dhstmt *stmt) { plan_close(stmt); }

void zql_param_plan_free(dhstmt *stmt) {
  param_plan *p = stmt->req.plan;
  if (p == nullptr) return;
  // The context is released before the block that holds it is freed, and the statement's pointer
  // is cleared so that a later call finds no plan.
  plan_close(stmt);
  os_free(p->cols);
  os_free(p);
  stmt->req.plan = nullptr;
}

sdint4 zql_fill_1row_param(dhstmt *stmt, msgbuf *buf, udint8 row, udint4 first_param,
                           udint4 rec_index, udint4 fe_rec_index, udint8 row_offset,
                           sdint4 *code_out) {
  param_plan *p = stmt->req.plan;
  // Outside the row loop the parameters are resolved for this call.
  const bool own = p == nullptr || !p->active;
  const udint4 n = own ? zql_get_all_param_count(stmt) : p->n;
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  if (n > 0 && rb->data == nullptr) {
    sdint4 r = zql_alloc_cnvt_rowbuf(stmt);
    if (r < 0) {
      zql_diag(stmt, r);
      return -1;
    }
  }
  // Nothing is left to fill, as when the last parameter was already supplied. The row is still
  // marked complete, which is what lets it be flushed.
  if (n < first_param) {
    zql_set_cnvt_rowbuf_row_off(rb);
    return PARAM_ROW_OK;
  }
  if (own) {
    sdint4 r = plan_build(stmt, first_param, rec_index, fe_rec_index);
    if (r != 0) {
      zql_diag(stmt, r);
      return -1;
    }
    p = stmt->req.plan;
  }
  sdint4 r = fill_row(stmt, p, buf, row, first_param, row_offset, code_out);
  if (own) plan_close(stmt);
  return r;
}

sdint4 zql_fill_1row_param_low(dhstmt *stmt, msgbuf *buf, udint8 row, udint4 k, ad_rec *apd,
                               ipd_rec *ipd, udbyte fe, udint4 rec_index, udint4 fe_rec_index,
                               udint8 row_offset, sdint4 *code_out) {
  param_plan *p = stmt->req.plan;
  const bool own = p == nullptr || !p->active;
  zone_info local;
  if (own) init_ctx(stmt->con, &local);
  // The column lives on the stack for this call only, and its contexts with it. fill_value is
  // called directly, so the caller must already have a row buffer with room for the value.
  param_col c;
  resolve(stmt, &c, apd, ipd, fe, own ? &local : &p->ctx);
  c.rec_index = rec_index;
  c.fe_rec_index = fe_rec_index;
  sdint4 r = fill_value(stmt, buf, row, k, c, row_offset, code_out);
  if (own) zql_release_dynamic_zone_info(&local, stmt->con);
  return r;
}

}  // extern "C"
