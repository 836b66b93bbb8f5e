// The prepare reply and the column descriptions. See zql_resp_prep.h and
// docs/replies.md.
//
// A description is read whole through the message reader before any of it
// is stored, so a description cut by the end of the reply, or a name
// longer than its field, changes no record beyond the ones filled before.
#include "zql/src/net/zql_resp_prep.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/types/zql_util.h"

namespace {

constexpr udint4 kNameMax = RPL_NAME_MAX;
static_assert(RPL_NAME_MAX == COL_NAME_MAX, "a name fills its field");
static_assert(sizeof(col_fenc_info) == 136, "the encryption block as the key layer reads it");

// Function codes of the cursor statements.
constexpr udint2 kFcodeCursorUpdate = RPL_FC_CURSOR_UPDATE;
constexpr udint2 kFcodeCursorDelete = RPL_FC_CURSOR_DELETE;

// A description as it lies in the reply.
struct wire_desc {
  sdint4 type, prec, scale_word;
  udint2 flags, nullable, param_mode;
  udint4 attr;
  zql::msg_text names[RPL_DESC_NAMES];  // name, type name, table name, schema name
  zql::msg_text name5;                  // base column name; len 0 when absent
  udint4 lob_table;
  udint2 lob_col;
  udint4 key_id;
  zql::msg_text key_name;
  udint4 size;
  bool long_name;  // a name length above 128
};

// A scale word the item's type gives a meaning to: date-time items carry
// only the bits of RPL_DESC_DT_SCALE_BITS (a TIMESTAMP read under another
// would be shown by whatever bits it happens to share).
bool scale_defined(sdint4 type, sdint4 scale_word) {
  switch (type) {
    case DT_DATE:
    case DT_TIME:
    case DT_DATETIME:
    case DT_TIME_TZ:
    case DT_DATETIME_TZ:
    case DT_DATETIME2:
    case DT_DATETIME2_TZ:
      return scale_word == -1 || ((udint4)scale_word & ~RPL_DESC_DT_SCALE_BITS) == 0;
    default:
      return true;
  }
}

// Reads one description at r's position; false when a name is too long, a
// date-time scale word carries a bit with no meaning, or the description
// runs past the reader (r is then failed).
bool read_desc(zql::msg_reader &r, bool with_name5, wire_desc *d) {
  udint8 start = r.pos();
  zql::msg_reader f = r.sub(RPL_DESC_FIXED);
  d->long_name = false;
  if (!f.ok()) return false;
  d->type = f.i32_at(RPL_DESC_TYPE);
  d->prec = f.i32_at(RPL_DESC_PREC);
  d->scale_word = f.i32_at(RPL_DESC_SCALE);
  d->nullable = f.u16_at(RPL_DESC_NULLABLE);
  d->flags = f.u16_at(RPL_DESC_FLAGS);
  d->attr = f.u32_at(RPL_DESC_ATTR);
  d->param_mode = f.u16_at(RPL_DESC_PARAM_MODE);
  if (!scale_defined(d->type, d->scale_word)) return r.fail();
  udint2 lens[RPL_DESC_NAMES];
  for (int k = 0; k < RPL_DESC_NAMES; k++) {
    lens[k] = f.u16_at(RPL_DESC_NAME_LENS + 2 * k);
    if (lens[k] > kNameMax) d->long_name = true;
  }
  if (d->long_name) return r.fail();
  for (int k = 0; k < RPL_DESC_NAMES; k++) d->names[k] = {r.bytes(lens[k]), lens[k]};
  d->name5 = with_name5 ? r.text16(kNameMax) : zql::msg_text{nullptr, 0};
  d->lob_table = 0;
  d->lob_col = 0;
  if (d->flags & RPL_DESC_F_LOB) {
    d->lob_table = r.u32();
    d->lob_col = r.u16();
  }
  d->key_id = 0;
  d->key_name = {nullptr, 0};
  if (d->flags & RPL_DESC_F_FENC) {
    d->key_id = r.u32();
    d->key_name = r.text16(kNameMax);
  }
  if (!r.ok()) return false;
  d->size = (udint4)(r.pos() - start);
  return true;
}

// The server sends a type description for each item whose wire type is an
// object type, whatever the record becomes.
bool wire_is_obj(const wire_desc &d) {
  dtype t = {d.type, d.prec, d.scale_word, nullptr};
  return zql_dtype_is_obj(&t) != 0;
}

void name_into(const con_cnvt_info *cnvt, const zql::msg_text &t, char *field) {
  zql_resp_s2c(cnvt, 1, t.p, t.len, field, COL_NAME_MAX + 1, COL_NAME_MAX);
}

// Fills rec from a description read whole: false after -70017.
bool apply_desc(dhstmt *stmt, const wire_desc &d, col_desc *rec, const con_cnvt_info *cnvt) {
  rec->unnamed = (sdint2)(d.attr & 0xFFFFu);
  rec->param_mode = (sdint2)d.param_mode;
  rec->nullable = (sdint2)d.nullable;
  sdint4 scale = d.scale_word, char_len = 0;
  if (d.type >= DT_CHAR && d.type <= DT_VARCHAR) {
    // Only the low half is the scale; the high half is the length in
    // characters, which counts for scales 0, 7 and 8.
    scale = (sdint4)((udint4)d.scale_word & 0xFFFFu);
    udint4 hi = (udint4)d.scale_word >> 16;
    if (scale == 0 || scale == 7 || scale == 8) char_len = hi ? (sdint4)hi : d.prec;
  }
  dtype next = {d.type, d.prec, scale, rec->type.comp};
  // A composite part kept from an earlier object type goes once the item
  // is no longer one (the record would otherwise never free it).
  if (next.comp && !zql_dtype_is_obj(&next)) {
    zql_desc_owned_ops()->free_type_desc(&rec->type);
    next.comp = nullptr;
  }
  rec->type = next;
  rec->char_len = char_len;
  name_into(cnvt, d.names[0], rec->name);
  name_into(cnvt, d.names[1], rec->type_name);
  name_into(cnvt, d.names[2], rec->table_name);
  name_into(cnvt, d.names[3], rec->schema_name);
  if (d.name5.len)
    name_into(cnvt, d.name5, rec->base_col_name);
  else
    memcpy(rec->base_col_name, rec->name, sizeof rec->name);

  if (d.flags & RPL_DESC_F_LOB) {
    if (rec->lob == nullptr) {
      rec->lob = (lob_info *)di_malloc(nullptr, sizeof(lob_info), KX_FLINE);
      if (rec->lob == nullptr) {
        rec->lob_flag = 0;
        zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
        return false;
      }
      zql_init_lob_info(rec->lob);
    }
    rec->lob->table_id = d.lob_table;
    rec->lob->col_id = d.lob_col;
    rec->lob_flag = 1;
  } else {
    rec->lob_flag = 0;
  }

  if (d.flags & RPL_DESC_F_STATE2)
    rec->desc_state = 2;
  else
    rec->desc_state = d.type != DT_UNKNOWN ? 1 : 0;

  if (d.flags & RPL_DESC_F_FENC) {
    auto *fi = (col_fenc_info *)rec->fenc_info;
    if (fi == nullptr) {
      fi = (col_fenc_info *)di_malloc(nullptr, sizeof(col_fenc_info), KX_FLINE);
      if (fi == nullptr) {
        rec->fenc_flag = 0;
        zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
        return false;
      }
      rec->fenc_info = fi;
    }
    fi->key_id = d.key_id;
    if (d.key_name.len) memcpy(fi->key_name, d.key_name.p, d.key_name.len);
    fi->key_name[d.key_name.len] = '\0';
    rec->fenc_flag = 1;
    if (!stmt->con->attr.fe_mode) {
      // Without column encryption the client sees the stored bytes.
      if (rec->type.comp) zql_desc_owned_ops()->free_type_desc(&rec->type);
      rec->type = {DT_VARBINARY, 32767, 0, nullptr};
      rec->char_len = 0;
    }
  } else {
    rec->fenc_flag = 0;
  }
  return true;
}

// A count of descriptions that the data cannot hold is refused before the
// descriptor grows for it.
bool counts_fit(udint4 n, udint4 avail) { return (udint8)n * RPL_DESC_FIXED <= avail; }

// The type check of a filled record: 0, or -1 after the record.
sdint4 check_type(dhstmt *stmt, const col_desc *rec, bool allow_boolean) {
  sdint4 t = rec->type.type;
  if (zql_is_support_dtype(t, allow_boolean ? 1 : 0)) return 0;
  zql_diag(stmt, t == DT_BOOLEAN ? EC_ZQL_INVALID_BOOLEAN_TYPE : EC_ZQL_UNKNOWN_DATA_TYPE);
  return -1;
}

// ---- type descriptions ------------------------------------------------------------

sdint4 s_unpack(const udbyte *, udint4, udint4 *, dtype *) { return EC_ZQL_NOT_IMPLEMENTED; }
// Constant-initialised: the object layer installs its reader while the
// library loads, which a later dynamic initialisation would undo.
constinit zql_type_unpack_fn g_installed = s_unpack;
constinit zql_type_unpack_fn g_unpack = s_unpack;

// Reads the next type description at *off into t: true, or false after
// the record.
bool unpack(dhstmt *stmt, const udbyte *data, udint4 avail, udint4 *off, dtype *t) {
  *t = {0, 0, 0, nullptr};
  sdint4 rc = g_unpack(data, avail, off, t);
  if (rc == EC_ZQL_SUCCESS) return true;
  if (t->comp) zql_desc_owned_ops()->free_type_desc(t);
  zql_diag(stmt, rc);
  return false;
}

// Whether a composite part read for a record may hang on its type: the
// same type, or a class for a class-typed BLOB. Another would be freed by
// the record's type as a part it is not.
bool comp_fits(const dtype *rec, const dtype *t) {
  return t->type == rec->type || (zql_dtype_is_cls(rec) && t->type == DT_CLASS);
}

// A part that does not fit its record: the description is refused.
bool refuse_comp(dhstmt *stmt, dtype *t) {
  zql_desc_owned_ops()->free_type_desc(t);
  zql_diag(stmt, EC_ZQL_INVALID_OBJ_DESC);
  return false;
}

// Settings of the descriptor type fields: the connection counts character
// lengths in bytes, one byte a character, until the conversion layer gives
// it its own.
constexpr sdint4 kCharInChars = 0;
constexpr sdint4 kMaxCharBytes = 1;

// ---- parameters -------------------------------------------------------------------

// The next record of the IPD or the column-encryption IPD.
ipd_rec *param_rec(dhstmt *stmt, bool fe, udint4 *np, udint4 *nf) {
  return fe ? zql_desc_ipd_rec(stmt->desc.fe_ipd, ++*nf) : zql_desc_ipd_rec(stmt->desc.ipd, ++*np);
}

// The parameter part of the body: n descriptions, then the type
// descriptions of the object-typed ones. 0 and *off past it, or -1 after a
// record.
sdint4 fill_params(dhstmt *stmt, const udbyte *body, udint4 avail, udint4 n, udint4 *off) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  bool fe_on = stmt->con->attr.fe_mode != 0;
  if (!counts_fit(n, avail)) {
    zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  sdint4 rc = zql_set_desc_count(stmt->desc.ipd, n);
  if (rc == EC_ZQL_SUCCESS && fe_on) rc = zql_set_desc_count(stmt->desc.fe_ipd, n);
  if (rc == EC_ZQL_SUCCESS && fe_on && zql_stmt_init_fe_flag(stmt, n) != EC_ZQL_SUCCESS)
    rc = EC_ZQL_OUT_OF_MEMORY;
  if (rc != EC_ZQL_SUCCESS) {
    zql_diag(stmt, rc);
    return -1;
  }
  zql::msg_reader r(body, avail);
  udint4 np = 0, nf = 0, objs = 0;
  for (udint4 p = 1; p <= n; p++) {
    wire_desc d;
    if (!read_desc(r, false, &d)) {
      zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    // Without column encryption on, an encrypted parameter stays in the
    // IPD, where its encryption flag lets the execute refuse it.
    bool fe = fe_on && (d.flags & RPL_DESC_F_FENC_PARAM);
    ipd_rec *rec = param_rec(stmt, fe, &np, &nf);
    if (fe) zql_stmt_set_fe_flag(stmt, p);
    rec->encrypted = fe ? 1 : 0;
    if (!apply_desc(stmt, d, &rec->col, cnvt)) return -1;
    if (check_type(stmt, &rec->col, true) != 0) return -1;
    rec->described = 1;
    if (wire_is_obj(d)) objs++;
  }
  udint4 end = (udint4)r.pos();
  if (objs) {
    zql::msg_reader again(body, avail);
    udint4 a = 0, b = 0;
    for (udint4 p = 1; p <= n; p++) {
      wire_desc d;
      read_desc(again, false, &d);  // read whole above
      ipd_rec *rec = param_rec(stmt, fe_on && zql_stmt_get_fe_flag(stmt, p), &a, &b);
      if (!wire_is_obj(d)) continue;
      dtype t;
      if (!unpack(stmt, body, avail, &end, &t)) return -1;
      if (zql_dtype_is_obj(&rec->col.type) && !comp_fits(&rec->col.type, &t)) {
        refuse_comp(stmt, &t);
        return -1;
      }
      if (rec->col.type.comp) zql_desc_owned_ops()->free_type_desc(&rec->col.type);
      if (zql_dtype_is_obj(&rec->col.type))
        rec->col.type.comp = t.comp;
      else
        zql_desc_owned_ops()->free_type_desc(&t);
    }
  }
  for (udint4 i = 1; i <= np; i++) {
    ipd_rec *rec = zql_desc_ipd_rec(stmt->desc.ipd, i);
    if (rec->derived)
      zql_dtype_2_desc_type(&rec->col.type, &rec->type, kCharInChars, kMaxCharBytes);
  }
  for (udint4 i = 1; i <= nf; i++) {
    ipd_rec *rec = zql_desc_ipd_rec(stmt->desc.fe_ipd, i);
    if (rec->derived)
      zql_dtype_2_desc_type(&rec->col.type, &rec->type, kCharInChars, kMaxCharBytes);
  }
  zql_set_ipd_rec_unused(stmt->desc.ipd, np + 1);
  zql_set_desc_count(stmt->desc.ipd, np);  // lowering: never fails
  if (fe_on) {
    zql_set_ipd_rec_unused(stmt->desc.fe_ipd, nf + 1);
    zql_set_desc_count(stmt->desc.fe_ipd, nf);
  }
  *off = end;
  return 0;
}

// The statement of the connection whose id on server equals id, or null;
// the statement itself never names its own cursor, nor does a statement
// without a server statement (id -1) match.
dhstmt *find_cursor_stmt(dhstmt *stmt, udint4 id, sdint4 server) {
  dhcon *con = stmt->con;
  dhstmt *found = nullptr;
  os_mutex2_enter(&con->pool_mutex);
  for (dhstmt *s = con->stmt_first; s && !found; s = s->con_next)
    if (s != stmt && zql_stmt_get_stmtid(s, server) != -1 &&
        (udint4)zql_stmt_get_stmtid(s, server) == id)
      found = s;
  os_mutex2_exit(&con->pool_mutex);
  return found;
}

}  // namespace

extern "C" dhstmt *zql_find_cursor_stmt(dhstmt *stmt, udint4 id, sdint4 server) {
  return find_cursor_stmt(stmt, id, server);
}

extern "C" void zql_resp_prep_install_type_unpack(zql_type_unpack_fn fn) {
  g_installed = g_unpack = fn;
}

extern "C" void zql_resp_prep_set_type_unpack(zql_type_unpack_fn fn) {
  g_unpack = fn ? fn : g_installed;
}

extern "C" void zql_set_ipd_rec_unused(dhdesc *desc, udint4 first) {
  udint4 n = zql_get_desc_count(desc);
  for (udint4 i = first ? first : 1; i <= n; i++) {
    ipd_rec *rec = zql_desc_ipd_rec(desc, i);
    if (rec) rec->described = 0;
  }
}

extern "C" sdint4 zql_fill_desc_id_common(dhstmt *stmt, const udbyte *data, udint4 avail,
                                          col_desc *rec, const con_cnvt_info *cnvt,
                                          sdint4 with_name5) {
  zql::msg_reader r(data, avail);
  wire_desc d;
  if (!read_desc(r, with_name5 != 0, &d)) return -1;
  if (!apply_desc(stmt, d, rec, cnvt)) return -2;
  return (sdint4)d.size;
}

extern "C" sdint4 zql_fill_ird_info(dhstmt *stmt, const udbyte *data, udint4 avail, udint4 ncols,
                                    udint4 *consumed_out) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  dhdesc *ird = stmt->desc.ird;
  if (!counts_fit(ncols, avail)) {
    zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  sdint4 rc = zql_set_desc_count(ird, ncols);
  if (rc != EC_ZQL_SUCCESS) {
    zql_diag(stmt, rc);
    return -1;
  }
  bool name5 = stmt->exec.ext_desc != 0;
  zql::msg_reader r(data, avail);
  udint4 objs = 0;
  for (udint4 i = 1; i <= ncols; i++) {
    ird_rec *rec = zql_desc_ird_rec(ird, i);
    wire_desc d;
    if (!read_desc(r, name5, &d)) {
      zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    if (!apply_desc(stmt, d, &rec->col, cnvt)) return -1;
    if (check_type(stmt, &rec->col, false) != 0) return -1;
    if (wire_is_obj(d)) objs++;
    rec->updatable = 2;
    rec->auto_unique = (d.flags & RPL_DESC_F_AUTO_UNIQUE) ? 1 : 0;
  }
  udint4 end = (udint4)r.pos();
  if (objs) {
    zql::msg_reader again(data, avail);
    for (udint4 i = 1; i <= ncols; i++) {
      wire_desc d;
      read_desc(again, name5, &d);  // read whole above
      if (!wire_is_obj(d)) continue;
      ird_rec *rec = zql_desc_ird_rec(ird, i);
      dtype t;
      if (!unpack(stmt, data, avail, &end, &t)) return -1;
      if (zql_dtype_is_obj(&rec->col.type) && rec->col.type.comp == nullptr &&
          !comp_fits(&rec->col.type, &t)) {
        refuse_comp(stmt, &t);
        return -1;
      }
      // A record described before keeps the composite part it has.
      if (rec->col.type.comp || !zql_dtype_is_obj(&rec->col.type))
        zql_desc_owned_ops()->free_type_desc(&t);
      else
        rec->col.type.comp = t.comp;
    }
  }
  if (consumed_out) *consumed_out = end;
  return 0;
}

extern "C" sdint4 zql_resp_prepare_low(dhstmt *stmt, msgbuf *buf, sdint4 *trx_state_out) {
  if (trx_state_out) *trx_state_out = -1;
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  if (buf == nullptr || buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE) {
    zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  zql::msg_reader head = zql::msg_reader::of_reply(buf);
  udint2 fcode = zql_resp_fcode(head.u16_at(RPL_PREP_KIND));
  stmt->diag.dyn_fcode = fcode;
  if (trx_state_out) *trx_state_out = head.i32_at(RPL_PREP_TRX_STATE);
  sdint4 rc = head.i32_at(MSG_HEAD_OFF_RET);
  if (rc < 0) return zql_resp_record_err(&stmt->diag, buf, cnvt);
  sdint4 warned = 0;
  if (rc != 0 && rc != EC_SVR_ROW_WARNINGS) warned = zql_resp_record_warn(&stmt->diag, rc, cnvt);

  sdint4 server = buf->server > 0 ? 1 : 0;
  if (fcode == kFcodeCursorUpdate || fcode == kFcodeCursorDelete)
    stmt->prep.cursor_stmt = find_cursor_stmt(stmt, head.u32_at(RPL_PREP_REF_STMT), server);

  const udbyte *body = buf->reply + MSG_HEAD_SIZE;
  udint4 avail = buf->reply_len - MSG_HEAD_SIZE, off = 0;
  udint2 np = head.u16_at(RPL_PREP_NPARAMS), nc = head.u16_at(RPL_PREP_NCOLS);
  if (np) {
    if (fill_params(stmt, body, avail, np, &off) != 0) return -1;
  } else {
    zql_set_ipd_rec_unused(stmt->desc.ipd, 1);
    if (stmt->con->attr.fe_mode) zql_set_ipd_rec_unused(stmt->desc.fe_ipd, 1);
  }
  if (nc && zql_fill_ird_info(stmt, body + off, avail - off, nc, nullptr) != 0) return -1;
  stmt_set_cur_svr_prepared(stmt, server);
  return warned ? 1 : 0;
}

extern "C" sdint4 zql_resp_prepare(dhstmt *stmt, msgbuf *buf) {
  sdint4 trx = -1;
  sdint4 rc = zql_resp_prepare_low(stmt, buf, &trx);
  zql_resp_switch_con_svr(stmt->con, buf && buf->server > 0 ? 1 : 0, trx);
  return rc;
}
