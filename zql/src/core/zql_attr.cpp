// Environment, connection and statement attributes. Integer values travel
// in the pointer argument; texts as a pointer and a byte length (-3 for a
// NUL-terminated text) in the connection's code page. Attributes that need
// a server answer -70025 until a login exists.
#include <stdint.h>
#include <string.h>

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"

namespace {

void con_diag(dhcon *c, sdint4 code) {
  zql_diag_add_code(&c->diag, code, c->cnvt_info.lang_id, c->cnvt_info.local_code);
}
void stmt_diag(dhstmt *s, sdint4 code) {
  zql_diag_add_code(&s->diag, code, s->con->cnvt_info.lang_id, s->con->cnvt_info.local_code);
}

sdint8 as_int(dpointer v) { return (sdint8)(intptr_t)v; }

// Stores a text; 0, or the client code of the refusal.
sdint4 set_text(char *dst, size_t cap, dpointer v, sdint4 len) {
  if (v == nullptr) {
    if (len != 0 && len != DSQL_NTS) return EC_ZQL_INVALID_NULL_PTR;
    dst[0] = '\0';
    return 0;
  }
  if (len < 0 && len != DSQL_NTS) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  size_t n = len == DSQL_NTS ? strnlen((const char *)v, cap) : (size_t)len;
  if (n >= cap) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  memcpy(dst, v, n);
  dst[n] = '\0';
  return 0;
}

// Reads a text: 0, 1 cut (70004 recorded by the caller), or a client code.
sdint4 get_text(const char *t, dpointer buf, sdint4 buf_len, sdint4 *len_out) {
  sdint4 n = (sdint4)strlen(t);
  if (len_out) *len_out = n;
  if (buf == nullptr) return buf_len == 0 ? 0 : EC_ZQL_INVALID_NULL_PTR;
  if (buf_len < 0) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  if (buf_len == 0) return n ? 1 : 0;
  sdint4 k = n < buf_len ? n : buf_len - 1;
  memcpy(buf, t, (size_t)k);
  ((char *)buf)[k] = '\0';
  return k < n ? 1 : 0;
}

sdint4 put_int4(sdint4 v, dpointer buf, sdint4 *len_out) {
  if (buf == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  memcpy(buf, &v, sizeof v);
  if (len_out) *len_out = sizeof v;
  return 0;
}

sdint4 put_int8(sdint8 v, dpointer buf, sdint4 *len_out) {
  if (buf == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  memcpy(buf, &v, sizeof v);
  if (len_out) *len_out = sizeof v;
  return 0;
}

// Client code to the call's result, recording it.
template <class H, class F>
sdint4 finish(H *h, sdint4 code, F diag) {
  if (code == 0) return DSQL_SUCCESS;
  if (code == 1) {
    diag(h, EC_ZQL_STR_TRUNC);
    return DSQL_SUCCESS_WITH_INFO;
  }
  diag(h, code);
  return DSQL_ERROR;
}

struct int_range {
  sdint4 attr;
  sdint4 con_attr_blk::*field;
  sdint8 lo, hi;
};

const int_range kConInts[] = {
    {RAZA_ATTR_ACCESS_MODE, &con_attr_blk::access_mode, 0, 1},
    {RAZA_ATTR_AUTOCOMMIT, &con_attr_blk::autocommit, 0, 1},
    {RAZA_ATTR_LOGIN_TIMEOUT, &con_attr_blk::login_timeout, 0, INT32_MAX},
    {RAZA_ATTR_TXN_ISOLATION, &con_attr_blk::isolation, 1, 8},
    {RAZA_ATTR_CONNECTION_TIMEOUT, &con_attr_blk::con_timeout, 0, INT32_MAX},
    {RAZA_ATTR_LOGIN_PORT, &con_attr_blk::login_port, 1, 65535},
    {RAZA_ATTR_STMT_POOL, &con_attr_blk::stmt_pool, 0, 1},
    {RAZA_ATTR_MPP_LOGIN, &con_attr_blk::mpp_login, 0, 1},
    {RAZA_ATTR_OS_AUTH_TYPE, &con_attr_blk::os_auth, 0, INT32_MAX},
    {RAZA_ATTR_DDL_AUTOCOMMIT, &con_attr_blk::ddl_autocommit, 0, 1},
    {12422, &con_attr_blk::attr_12422, INT32_MIN, INT32_MAX},
    {RAZA_ATTR_ORA_DATE_FMT, &con_attr_blk::ora_date_fmt, 0, 1},
    {12425, &con_attr_blk::attr_12425, INT32_MIN, INT32_MAX},
    {12427, &con_attr_blk::attr_12427, INT32_MIN, INT32_MAX},
    {RAZA_ATTR_FE_MODE, &con_attr_blk::fe_mode, 0, 1},
    {12433, &con_attr_blk::attr_12433, INT32_MIN, INT32_MAX},
};

struct text_attr {
  sdint4 attr;
  size_t off;  // in con_attr_blk
  size_t cap;
  bool readonly;
  bool secret;
};

#define TA(id, f, ro, sec) \
  { id, offsetof(con_attr_blk, f), sizeof(con_attr_blk::f), ro, sec }
const text_attr kConTexts[] = {
    TA(RAZA_ATTR_LOGIN_SERVER, login_server, false, false),
    TA(RAZA_ATTR_APP_NAME, app_name, false, false),
    TA(RAZA_ATTR_LOGIN_USER, login_user, true, false),
    TA(RAZA_ATTR_SSL_PATH, ssl_path, false, false),
    TA(RAZA_ATTR_SSL_PWD, ssl_pwd, false, true),
    TA(RAZA_ATTR_UKEY_NAME, ukey_name, false, false),
    TA(RAZA_ATTR_UKEY_PIN, ukey_pin, false, true),
    TA(RAZA_ATTR_LOGIN_CERTIFICATE, login_cert, false, false),
};
#undef TA

// Known only from a server: read-only, or read and written through it.
const sdint4 kConServer[] = {
    RAZA_ATTR_CURRENT_CATALOG,
    RAZA_ATTR_MAX_ROW_SIZE,
    RAZA_ATTR_CURRENT_SCHEMA,
    RAZA_ATTR_INSTANCE_NAME,
    RAZA_ATTR_SERVER_VERSION,
    RAZA_ATTR_LAST_LOGIN_IP,
    RAZA_ATTR_LAST_LOGIN_DT,
    RAZA_ATTR_PWD_LIFE_REMAINING,
    12429,
    12430,
};
const sdint4 kConServerReadonly[] = {
    RAZA_ATTR_MAX_ROW_SIZE,
    RAZA_ATTR_INSTANCE_NAME,
    RAZA_ATTR_SERVER_VERSION,
    RAZA_ATTR_LAST_LOGIN_IP,
    RAZA_ATTR_LAST_LOGIN_DT,
    RAZA_ATTR_PWD_LIFE_REMAINING,
    12430,
};

template <size_t N>
bool in(const sdint4 (&t)[N], sdint4 v) {
  for (sdint4 x : t)
    if (x == v) return true;
  return false;
}

const int_range *find_int(sdint4 attr) {
  for (const auto &e : kConInts)
    if (e.attr == attr) return &e;
  return nullptr;
}
const text_attr *find_text(sdint4 attr) {
  for (const auto &e : kConTexts)
    if (e.attr == attr) return &e;
  return nullptr;
}

bool valid_isolation(sdint8 v) { return v == 1 || v == 2 || v == 4 || v == 8; }

sdint4 con_set(dhcon *c, sdint4 attr, dpointer v, sdint4 len) {
  if (const int_range *r = find_int(attr)) {
    sdint8 x = as_int(v);
    if (x < r->lo || x > r->hi || (attr == RAZA_ATTR_TXN_ISOLATION && !valid_isolation(x)))
      return EC_ZQL_INVALID_ATTR_VALUE;
    // Session settings of a logged-in connection go through its server.
    if (c->logged_in && (attr == RAZA_ATTR_ACCESS_MODE || attr == RAZA_ATTR_AUTOCOMMIT ||
                         attr == RAZA_ATTR_TXN_ISOLATION))
      return EC_ZQL_NOT_IMPLEMENTED;
    c->attr.*(r->field) = (sdint4)x;
    return 0;
  }
  if (const text_attr *t = find_text(attr)) {
    if (t->readonly) return EC_ZQL_ATTR_READONLY;
    return set_text((char *)&c->attr + t->off, t->cap, v, len);
  }
  if (in(kConServerReadonly, attr)) return EC_ZQL_ATTR_READONLY;
  if (in(kConServer, attr)) return c->logged_in ? EC_ZQL_NOT_IMPLEMENTED : EC_ZQL_CONN_NOT_OPENED;
  return EC_ZQL_INVALID_ATTR;
}

sdint4 con_get(dhcon *c, sdint4 attr, dpointer buf, sdint4 buf_len, sdint4 *len_out,
               bool exported) {
  if (const int_range *r = find_int(attr)) return put_int4(c->attr.*(r->field), buf, len_out);
  if (const text_attr *t = find_text(attr)) {
    // Key passwords and PINs are written, never read back by applications.
    if (t->secret && exported) return EC_ZQL_OPERATION_NOT_SUPPORT;
    return get_text((const char *)&c->attr + t->off, buf, buf_len, len_out);
  }
  if (in(kConServer, attr)) return c->logged_in ? EC_ZQL_NOT_IMPLEMENTED : EC_ZQL_CONN_NOT_OPENED;
  return EC_ZQL_INVALID_ATTR;
}

// ---- statement table ----

enum stmt_field_kind { SF_I8, SF_PTR, SF_U8, SF_BYTE, SF_I4 };
struct stmt_attr_def {
  sdint4 attr;
  stmt_field_kind kind;
  size_t off;  // in dhstmt
  sdint8 lo, hi;
  sdint4 bad_code;
};

#define SA(id, kind, f, lo, hi, bad) \
  { id, kind, offsetof(dhstmt, f), lo, hi, bad }
const stmt_attr_def kStmtAttrs[] = {
    SA(RAZA_ATTR_CURSOR_TYPE, SF_I8, attr.cursor_type, 0, 3, EC_ZQL_INVALID_CURSOR_TYPE),
    SA(RAZA_ATTR_CONCURRENCY, SF_I8, attr.concurrency, 1, 4, EC_ZQL_INVALID_CONCURRENCY),
    SA(RAZA_ATTR_CURSOR_SCROLLABLE, SF_I8, attr.cursor_scrollable, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_CURSOR_SENSITIVITY, SF_I8, attr.cursor_sensitivity, 0, 2,
       EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_ENABLE_AUTO_IPD, SF_I8, attr.enable_auto_ipd, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_MAX_ROWS, SF_I8, attr.max_rows, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_NOSCAN, SF_I8, attr.noscan, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_QUERY_TIMEOUT, SF_I8, attr.query_timeout, 0, INT32_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_RETRIEVE_DATA, SF_I8, attr.retrieve_data, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_MAX_LENGTH, SF_I8, attr.max_length, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_ASYNC_ENABLE, SF_I8, attr.async_enable, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_USE_BOOKMARKS, SF_I8, attr.use_bookmarks, 0, 2, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_FETCH_BOOKMARK_PTR, SF_PTR, attr.fetch_bookmark_ptr, 0, 0, 0),
    SA(RAZA_ATTR_METADATA_ID, SF_BYTE, attr.metadata_id, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_LOB_CNVT, SF_I4, attr.lob_cnvt, INT32_MIN, INT32_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_ROW_ARRAY_SIZE, SF_U8, dh.row_array_size, 1, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_ROW_BIND_TYPE, SF_U8, dh.row_bind_type, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_ROW_BIND_OFFSET_PTR, SF_PTR, dh.row_bind_offset_ptr, 0, 0, 0),
    SA(RAZA_ATTR_ROW_OPERATION_PTR, SF_PTR, dh.row_operation_ptr, 0, 0, 0),
    SA(RAZA_ATTR_ROW_STATUS_PTR, SF_PTR, dh.row_status_ptr, 0, 0, 0),
    SA(RAZA_ATTR_ROWS_FETCHED_PTR, SF_PTR, dh.rows_fetched_ptr, 0, 0, 0),
    SA(RAZA_ATTR_PARAMSET_SIZE, SF_U8, dh.paramset_size, 1, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_PARAM_BIND_TYPE, SF_U8, dh.param_bind_type, 0, INT64_MAX,
       EC_ZQL_INVALID_ATTR_VALUE),
    SA(RAZA_ATTR_PARAM_BIND_OFFSET_PTR, SF_PTR, dh.param_bind_offset_ptr, 0, 0, 0),
    SA(RAZA_ATTR_PARAM_OPERATION_PTR, SF_PTR, dh.param_operation_ptr, 0, 0, 0),
    SA(RAZA_ATTR_PARAM_STATUS_PTR, SF_PTR, dh.param_status_ptr, 0, 0, 0),
    SA(RAZA_ATTR_PARAMS_PROCESSED_PTR, SF_PTR, dh.params_processed_ptr, 0, 0, 0),
};
#undef SA

// The descriptors these name come with the descriptor layer.
const sdint4 kStmtDescAttrs[] = {RAZA_ATTR_APP_ROW_DESC, RAZA_ATTR_APP_PARAM_DESC,
                                 RAZA_ATTR_IMP_ROW_DESC, RAZA_ATTR_IMP_PARAM_DESC};

const stmt_attr_def *find_stmt(sdint4 attr) {
  for (const auto &e : kStmtAttrs)
    if (e.attr == attr) return &e;
  return nullptr;
}

sdint4 stmt_set(dhstmt *s, sdint4 attr, dpointer v) {
  const stmt_attr_def *d = find_stmt(attr);
  if (d == nullptr) return in(kStmtDescAttrs, attr) ? EC_ZQL_NOT_IMPLEMENTED : EC_ZQL_INVALID_ATTR;
  char *p = (char *)s + d->off;
  if (d->kind == SF_PTR) {
    memcpy(p, &v, sizeof v);
    return 0;
  }
  sdint8 x = as_int(v);
  if (d->kind == SF_U8 && (intptr_t)v < 0) return d->bad_code;  // above INT64_MAX
  if (x < d->lo || x > d->hi) return d->bad_code;
  switch (d->kind) {
    case SF_I8:
      memcpy(p, &x, 8);
      break;
    case SF_U8: {
      ulength u = (ulength)x;
      memcpy(p, &u, 8);
      break;
    }
    case SF_BYTE:
      *(udbyte *)p = (udbyte)x;
      break;
    case SF_I4: {
      sdint4 i = (sdint4)x;
      memcpy(p, &i, 4);
      break;
    }
    default:
      break;
  }
  return 0;
}

sdint4 stmt_get(dhstmt *s, sdint4 attr, dpointer buf, sdint4 *len_out) {
  const stmt_attr_def *d = find_stmt(attr);
  if (d == nullptr) return in(kStmtDescAttrs, attr) ? EC_ZQL_NOT_IMPLEMENTED : EC_ZQL_INVALID_ATTR;
  if (buf == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  const char *p = (const char *)s + d->off;
  sdint8 x = 0;
  switch (d->kind) {
    case SF_I8:
    case SF_U8:
    case SF_PTR:
      memcpy(&x, p, 8);
      break;
    case SF_BYTE:
      x = *(const udbyte *)p;
      break;
    case SF_I4: {
      sdint4 i;
      memcpy(&i, p, 4);
      x = i;
      break;
    }
  }
  return put_int8(x, buf, len_out);
}

}  // namespace

// ---- inner forms ----------------------------------------------------------------

extern "C" sdint4 zql_set_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 len) {
  (void)len;
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  if (attr != RAZA_ATTR_CLIENT_KIND) {
    zql_diag_add_code(&env->diag, EC_ZQL_INVALID_ATTR, env->lang_id, env->local_code);
    return DSQL_ERROR;
  }
  env->client_kind = (sdint4)as_int(val);
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_get_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                                         sdint4 *len_out) {
  (void)buf_len;
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  sdint4 code = attr != RAZA_ATTR_CLIENT_KIND ? EC_ZQL_INVALID_ATTR
                                              : put_int4(env->client_kind, val, len_out);
  if (code == 0) return DSQL_SUCCESS;
  zql_diag_add_code(&env->diag, code, env->lang_id, env->local_code);
  return DSQL_ERROR;
}

extern "C" ZQL_EXPORT sdint4 zql_set_con_attr_inner(dhcon *c, sdint4 attr, dpointer val,
                                                    sdint4 len) {
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&c->diag);
  return finish(c, con_set(c, attr, val, len), con_diag);
}

extern "C" ZQL_EXPORT sdint4 zql_get_con_attr_inner(dhcon *c, sdint4 attr, dpointer buf,
                                                    sdint4 buf_len, sdint4 *len_out) {
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&c->diag);
  return finish(c, con_get(c, attr, buf, buf_len, len_out, false), con_diag);
}

extern "C" ZQL_EXPORT sdint4 zql_set_stmt_attr_inner(dhstmt *s, sdint4 attr, dpointer val,
                                                     sdint4 len) {
  (void)len;
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  return finish(s, stmt_set(s, attr, val), stmt_diag);
}

extern "C" ZQL_EXPORT sdint4 zql_get_stmt_attr_inner(dhstmt *s, sdint4 attr, dpointer buf,
                                                     sdint4 buf_len, sdint4 *len_out) {
  (void)buf_len;
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  return finish(s, stmt_get(s, attr, buf, len_out), stmt_diag);
}

// ---- exported --------------------------------------------------------------------

namespace {

bool con_attr_is_text(sdint4 attr) {
  const text_attr *t = find_text(attr);
  return t != nullptr || attr == RAZA_ATTR_CURRENT_CATALOG || attr == RAZA_ATTR_CURRENT_SCHEMA ||
         attr == RAZA_ATTR_INSTANCE_NAME || attr == RAZA_ATTR_SERVER_VERSION ||
         attr == RAZA_ATTR_LAST_LOGIN_IP || attr == RAZA_ATTR_LAST_LOGIN_DT || attr == 12429 ||
         attr == 12430;
}
bool con_attr_is_secret(sdint4 attr) {
  const text_attr *t = find_text(attr);
  return t != nullptr && t->secret;
}

void trc_con_value(zql_trc_blk &b, sdint4 attr, dpointer v, sdint4 len) {
  if (con_attr_is_secret(attr))
    b.secret("dpointer", v);
  else if (con_attr_is_text(attr))
    b.text("dpointer", v, len, 0);
  else
    b.num("dpointer", as_int(v));
}

}  // namespace

extern "C" ZQL_EXPORT DPRETURN zql_set_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 len) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_env_attr");
    b.ptr("dhenv", env);
    b.num("sdint4", attr);
    b.num("dpointer", as_int(val));
    b.num("sdint4", len);
    b.write();
  }
  sdint4 rc = zql_set_env_attr_inner((dhenv *)env, attr, val, len);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_env_attr", rc);
    b.ptr("dhenv", env);
    b.num("sdint4", attr);
    b.num("dpointer", as_int(val));
    b.num("sdint4", len);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_env_attr(dhenv *env, sdint4 attr, dpointer val,
                                                sdint4 buf_len, sdint4 *len_out) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_env_attr");
    b.ptr("dhenv", env);
    b.num("sdint4", attr);
    b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  sdint4 rc = zql_get_env_attr_inner((dhenv *)env, attr, val, buf_len, len_out);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_env_attr", rc);
    b.ptr("dhenv", env);
    b.num("sdint4", attr);
    b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_set_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 len) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_con_attr");
    b.ptr("dhcon", con);
    b.num_named("sdint4", attr, zql_trc_get_con_attr_id(attr));
    trc_con_value(b, attr, val, len);
    b.num("sdint4", len);
    b.write();
  }
  sdint4 rc = zql_set_con_attr_inner((dhcon *)con, attr, val, len);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_con_attr", rc);
    b.ptr("dhcon", con);
    b.num_named("sdint4", attr, zql_trc_get_con_attr_id(attr));
    trc_con_value(b, attr, val, len);
    b.num("sdint4", len);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_con_attr(dhcon *con, sdint4 attr, dpointer val,
                                                sdint4 buf_len, sdint4 *len_out) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_con_attr");
    b.ptr("dhcon", con);
    b.num_named("sdint4", attr, zql_trc_get_con_attr_id(attr));
    b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  sdint4 rc;
  auto *c = (dhcon *)con;
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) {
    rc = DSQL_INVALID_HANDLE;
  } else {
    zql_diag_clear(&c->diag);
    rc = finish(c, con_get(c, attr, val, buf_len, len_out, true), con_diag);
  }
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_con_attr", rc);
    b.ptr("dhcon", con);
    b.num_named("sdint4", attr, zql_trc_get_con_attr_id(attr));
    if (rc >= 0 && con_attr_is_text(attr))
      b.text("dpointer", val, DSQL_NTS, 0);
    else if (rc >= 0 && val)
      b.num("dpointer", *(sdint4 *)val);
    else
      b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_set_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 len) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_stmt_attr");
    b.ptr("dhstmt", stmt);
    b.num_named("sdint4", attr, zql_trc_get_stmt_attr_id(attr));
    b.num("dpointer", as_int(val));
    b.num("sdint4", len);
    b.write();
  }
  sdint4 rc = zql_set_stmt_attr_inner((dhstmt *)stmt, attr, val, len);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_set_stmt_attr", rc);
    b.ptr("dhstmt", stmt);
    b.num_named("sdint4", attr, zql_trc_get_stmt_attr_id(attr));
    b.num("dpointer", as_int(val));
    b.num("sdint4", len);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 buf_len, sdint4 *len_out) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_stmt_attr");
    b.ptr("dhstmt", stmt);
    b.num_named("sdint4", attr, zql_trc_get_stmt_attr_id(attr));
    b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  sdint4 rc = zql_get_stmt_attr_inner((dhstmt *)stmt, attr, val, buf_len, len_out);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_stmt_attr", rc);
    b.ptr("dhstmt", stmt);
    b.num_named("sdint4", attr, zql_trc_get_stmt_attr_id(attr));
    b.ptr("dpointer", val);
    b.num("sdint4", buf_len);
    b.ptr("sdint4*", len_out);
    b.write();
  }
  return (DPRETURN)rc;
}

// ---- diagnostics, exported ------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_get_diag_rec(sdint2 type, dhandle h, sdint2 rec_num,
                                                sdint4 *err_code, sdbyte *err_msg, sdint2 buf_sz,
                                                sdint2 *msg_len) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_diag_rec");
    b.num_named("sdint2", type, zql_trc_get_handle_type(type));
    b.ptr("dhandle", h);
    b.num("sdint2", rec_num);
    b.ptr("sdint4*", err_code);
    b.ptr("sdbyte*", err_msg);
    b.num("sdint2", buf_sz);
    b.ptr("sdint2*", msg_len);
    b.write();
  }
  sdint4 rc = zql_get_diag_rec_inner(type, h, rec_num, err_code, err_msg, buf_sz, msg_len);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_diag_rec", rc);
    b.num_named("sdint2", type, zql_trc_get_handle_type(type));
    b.ptr("dhandle", h);
    b.num("sdint2", rec_num);
    if (rc >= 0 && err_code)
      b.num("sdint4*", *err_code);
    else
      b.ptr("sdint4*", err_code);
    if (rc >= 0 && rc != DSQL_NO_DATA)
      b.text("sdbyte*", err_msg, DSQL_NTS, 0);
    else
      b.ptr("sdbyte*", err_msg);
    b.num("sdint2", buf_sz);
    b.ptr("sdint2*", msg_len);
    b.write();
  }
  return (DPRETURN)rc;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_diag_field(sdint2 type, dhandle h, sdint2 rec_num,
                                                  sdint2 diag_id, dpointer diag_info,
                                                  slength buf_len, slength *info_len) {
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_diag_field");
    b.num_named("sdint2", type, zql_trc_get_handle_type(type));
    b.ptr("dhandle", h);
    b.num("sdint2", rec_num);
    b.num_named("sdint2", diag_id, zql_trc_get_diag_field_id(diag_id));
    b.ptr("dpointer", diag_info);
    b.num("slength", buf_len);
    b.ptr("slength*", info_len);
    b.write();
  }
  sdint4 rc = zql_get_diag_field_inner(type, h, rec_num, diag_id, diag_info, buf_len, info_len);
  if (zql_trc_on()) {
    zql_trc_blk b("zql_get_diag_field", rc);
    b.num_named("sdint2", type, zql_trc_get_handle_type(type));
    b.ptr("dhandle", h);
    b.num("sdint2", rec_num);
    b.num_named("sdint2", diag_id, zql_trc_get_diag_field_id(diag_id));
    b.ptr("dpointer", diag_info);
    b.num("slength", buf_len);
    b.ptr("slength*", info_len);
    b.write();
  }
  return (DPRETURN)rc;
}
