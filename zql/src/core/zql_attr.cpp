// Environment, connection and statement attributes (inner forms; the
// exported calls are in zql/src/api/). Integer values travel in the pointer
// argument; texts as a pointer and a byte length (-3 for a NUL-terminated
// text) in the connection's code page. Attributes that need a server answer
// -70025 until a login exists.
#include "zql/src/core/zql_attr.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "base/kx_base.h"
#include "base/kx_cp_id.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/zql_handles.h"

namespace {

// Sets and reads attributes of environment, connection and statement handles by number. The entry
// points check the handle and clear its diagnostics before the work is done; finish() then turns
// most inner codes into the call's result and records errors on the handle. Connection attributes
// are looked up in tables of integers, texts and server values, in that order, and statement
// attributes in a table of setter and getter functions. Once a connection is logged in, some
// settings are read from the server's record and can no longer be changed here.
sdint8 as_int(dpointer v) { return (sdint8)(intptr_t)v; }

// Stores a text; 0, or the client code of the refusal.
sdint4 set_text(char *dst, size_t cap, dpointer v, sdint4 len) {
  // A null pointer clears the attribute, but only with length 0 or DSQL_NTS; with any other length
  // the call contradicts itself and is refused.
  if (v == nullptr) {
    if (len != 0 && len != DSQL_NTS) return EC_ZQL_INVALID_NULL_PTR;
    dst[0] = '\0';
    return 0;
  }
  if (len < 0 && len != DSQL_NTS) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  // The scan stops after cap bytes, so a text without a NUL in that range yields n == cap and
  // fails the next test.
  size_t n = len == DSQL_NTS ? strnlen((const char *)v, cap) : (size_t)len;
  // One byte is kept for the NUL: a field of 32 bytes takes 31 and refuses 32. A text that is too
  // long is refused whole, and the old value stays.
  if (n >= cap) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  memcpy(dst, v, n);
  dst[n] = '\0';
  return 0;
}

// Reads a text: 0, 1 cut (70004 recorded by the caller), or a client code.
sdint4 get_text(const char *t, dpointer buf, sdint4 buf_len, sdint4 *len_out) {
  sdint4 n = (sdint4)strlen(t);
  // The full length is reported before any check of the buffer, so even a cut or refused read
  // tells the caller what is needed: this length plus one byte for the NUL.
  if (len_out) *len_out = n;
  // A null buffer with length 0 is a plain query for the length and succeeds.
  if (buf == nullptr) return buf_len == 0 ? 0 : EC_ZQL_INVALID_NULL_PTR;
  if (buf_len < 0) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  // With no room even for the NUL nothing is written, and the text counts as cut unless it is
  // empty.
  if (buf_len == 0) return n ? 1 : 0;
  // For a text of 5 bytes, a buffer of 6 takes it whole and gives 0; a buffer of 5 gets 4 bytes
  // and the NUL and gives 1. The cut counts bytes, not characters.
  sdint4 k = n < buf_len ? n : buf_len - 1;
  memcpy(buf, t, (size_t)k);
  ((char *)buf)[k] = '\0';
  return k < n ? 1 : 0;
}

// Writes 4 bytes without asking for the buffer's size, so the caller must provide them. memcpy
// lets the buffer have any alignment.
sdint4 put_int4(sdint4 v, dpointer buf, sdint4 *len_out) {
  if (buf == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  memcpy(buf, &v, sizeof v);
  if (len_out) *len_out = sizeof v;
  return 0;
}

// The 8-byte form, which stmt_get() uses for all its values.
sdint4 put_int8(sdint8 v, dpointer buf, sdint4 *len_out) {
  if (buf == nullptr) return EC_ZQL_INVALID_NULL_PTR;
  memcpy(buf, &v, sizeof v);
  if (len_out) *len_out = sizeof v;
  return 0;
}

// Client code to the call's result, recording it on the handle.
sdint4 finish(const void *h, sdint4 code) {
  if (code == 0) return DSQL_SUCCESS;
  // 1 is get_text()'s mark for a cut text, not a client code. The caller did receive data, so the
  // call still counts as a success, with the truncation recorded.
  if (code == 1) {
    zql_handle_diag(h, EC_ZQL_STR_TRUNC);
    return DSQL_SUCCESS_WITH_INFO;
  }
  zql_handle_diag(h, code);
  return DSQL_ERROR;
}

// An integer attribute, its field and its allowed range. The bounds are 64 bits wide so that the
// test comes before the value is narrowed: with 64-bit pointers, 4294967297 is refused, whereas
// cast to 32 bits first it would pass as 1.
struct int_range {
  sdint4 attr;
  sdint4 con_attr_blk::*field;
  sdint8 lo, hi;
};

// con_set() and con_get() stop at the first table that knows a number, so an attribute belongs
// either here or in one of the later lists. The entries from INT32_MIN to INT32_MAX still refuse
// what doesn't fit the field. The isolation range is only a first filter; valid_isolation() does
// the rest.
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

// A text attribute as a place inside con_attr_blk. readonly stops con_set(); secret stops only
// reads made for an application.
struct text_attr {
  sdint4 attr;
  size_t off;  // in con_attr_blk
  size_t cap;
  bool readonly;
  bool secret;
};

// Offset and capacity come from the same member, so they can't disagree. The member has to be a
// char array: for a pointer, sizeof would give the pointer's size.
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
// Each of these is in kConServer as well, which con_get() relies on. Being in this list makes
// con_set() answer "read-only" whether or not there is a login.
const sdint4 kConServerReadonly[] = {
    RAZA_ATTR_MAX_ROW_SIZE,
    RAZA_ATTR_INSTANCE_NAME,
    RAZA_ATTR_SERVER_VERSION,
    RAZA_ATTR_LAST_LOGIN_IP,
    RAZA_ATTR_LAST_LOGIN_DT,
    RAZA_ATTR_PWD_LIFE_REMAINING,
    12430,
};

// The texts among them.
const sdint4 kConServerTexts[] = {
    RAZA_ATTR_CURRENT_CATALOG,
    RAZA_ATTR_CURRENT_SCHEMA,
    RAZA_ATTR_INSTANCE_NAME,
    RAZA_ATTR_SERVER_VERSION,
    RAZA_ATTR_LAST_LOGIN_IP,
    RAZA_ATTR_LAST_LOGIN_DT,
    12429,
    12430,
};

// What the server told the session: the login reply, and the execute
// replies that change a setting (SET SCHEMA); the primary's record, the
// one the catalog calls use too. False for any other attribute.
bool svr_value(const dhcon *c, sdint4 attr, dpointer buf, sdint4 buf_len, sdint4 *len_out,
               sdint4 *code) {
  const con_svr_info &s = c->svr_info[0];
  // The text cases only choose t and share the copy at the end; the two numbers are written at
  // once as 4 bytes.
  const char *t = nullptr;
  switch (attr) {
    case RAZA_ATTR_CURRENT_CATALOG:
      t = s.current_catalog;
      break;
    case RAZA_ATTR_CURRENT_SCHEMA:
      t = s.current_schema;
      break;
    case RAZA_ATTR_INSTANCE_NAME:
      t = s.instance_name;
      break;
    case RAZA_ATTR_SERVER_VERSION:
      t = s.svr_version;
      break;
    case RAZA_ATTR_LAST_LOGIN_IP:
      t = s.last_login_ip;
      break;
    case RAZA_ATTR_LAST_LOGIN_DT:
      t = s.last_login_time;
      break;
    case RAZA_ATTR_MAX_ROW_SIZE:
      *code = put_int4(s.max_row_size, buf, len_out);
      return true;
    case RAZA_ATTR_PWD_LIFE_REMAINING:
      *code = put_int4(s.pwd_life_remaining, buf, len_out);
      return true;
    default:
      // code stays untouched here. 12429 and 12430 take this path, as they are in kConServer but
      // have no case above, and con_get() then answers EC_ZQL_NOT_IMPLEMENTED.
      return false;
  }
  *code = get_text(t, buf, buf_len, len_out);
  return true;
}

// The settings a server may answer differently than asked (the login
// reply's isolation with 70006, its DDL autocommit and date-format mode)
// or change later (SET TRANSACTION): once logged in, the primary's.
bool svr_setting(const dhcon *c, sdint4 attr, sdint4 *v) {
  const con_svr_info &s = c->svr_info[0];
  switch (attr) {
    case RAZA_ATTR_ACCESS_MODE:
      *v = s.read_only;
      return true;
    case RAZA_ATTR_TXN_ISOLATION:
      *v = s.isolation;
      return true;
    case RAZA_ATTR_DDL_AUTOCOMMIT:
      *v = s.ddl_autocommit;
      return true;
    case RAZA_ATTR_ORA_DATE_FMT:
      *v = s.ora_date_fmt;
      return true;
    default:
      // For the other integers, autocommit among them, con_get() goes on to the value stored in
      // the connection.
      return false;
  }
}

// N is deduced from the array, so a list can grow without a count to keep in step.
template <size_t N>
bool in(const sdint4 (&t)[N], sdint4 v) {
  for (sdint4 x : t)
    if (x == v) return true;
  return false;
}

// Null isn't an error here: it tells the caller to try the next kind of attribute.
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

// The range 1 to 8 in kConInts also lets 3, 5, 6 and 7 through; this leaves just the four
// single-bit levels.
bool valid_isolation(sdint8 v) { return v == 1 || v == 2 || v == 4 || v == 8; }

// Stores a connection attribute, or gives the code of the refusal and leaves the old value as it
// was. len matters only for texts.
sdint4 con_set(dhcon *c, sdint4 attr, dpointer v, sdint4 len) {
  if (const int_range *r = find_int(attr)) {
    sdint8 x = as_int(v);
    // The value is checked before the login state, so a bad value gets the same answer before and
    // after login.
    if (x < r->lo || x > r->hi || (attr == RAZA_ATTR_TXN_ISOLATION && !valid_isolation(x)))
      return EC_ZQL_INVALID_ATTR_VALUE;
    // Session settings of a logged-in connection go through its server.
    if (c->logged_in && (attr == RAZA_ATTR_ACCESS_MODE || attr == RAZA_ATTR_AUTOCOMMIT ||
                         attr == RAZA_ATTR_TXN_ISOLATION || attr == RAZA_ATTR_DDL_AUTOCOMMIT ||
                         attr == RAZA_ATTR_ORA_DATE_FMT))
      return EC_ZQL_NOT_IMPLEMENTED;
    // The cast loses nothing, as each range in kConInts lies within 32 bits. Integers not named in
    // the test above, such as the login timeout, are still stored after login.
    c->attr.*(r->field) = (sdint4)x;
    return 0;
  }
  if (const text_attr *t = find_text(attr)) {
    if (t->readonly) return EC_ZQL_ATTR_READONLY;
    return set_text((char *)&c->attr + t->off, t->cap, v, len);
  }
  // Must come before the next test, because the read-only attributes are in kConServer too and
  // would otherwise be answered by login state.
  if (in(kConServerReadonly, attr)) return EC_ZQL_ATTR_READONLY;
  if (in(kConServer, attr)) return c->logged_in ? EC_ZQL_NOT_IMPLEMENTED : EC_ZQL_CONN_NOT_OPENED;
  return EC_ZQL_INVALID_ATTR;
}

sdint4 con_get(dhcon *c, sdint4 attr, dpointer buf, sdint4 buf_len, sdint4 *len_out,
               bool exported) {
  if (const int_range *r = find_int(attr)) {
    // After login the server's value wins over the stored one, which may be only what was asked
    // for. Before login, or for a setting svr_setting() doesn't know, the stored value is given.
    if (sdint4 v; c->logged_in && svr_setting(c, attr, &v)) return put_int4(v, buf, len_out);
    return put_int4(c->attr.*(r->field), buf, len_out);
  }
  if (const text_attr *t = find_text(attr)) {
    // Key passwords and PINs are written, never read back by applications.
    if (t->secret && exported) return EC_ZQL_OPERATION_NOT_SUPPORT;
    return get_text((const char *)&c->attr + t->off, buf, buf_len, len_out);
  }
  if (in(kConServer, attr)) {
    // The server's record is read only once a login has taken place.
    if (!c->logged_in) return EC_ZQL_CONN_NOT_OPENED;
    sdint4 code = 0;
    return svr_value(c, attr, buf, buf_len, len_out, &code) ? code : EC_ZQL_NOT_IMPLEMENTED;
  }
  return EC_ZQL_INVALID_ATTR;
}

// ---- statement table ----

// Which of the statement's descriptors holds an attribute.
enum desc_of { ROW_APP, ROW_IMP, PARAM_APP, PARAM_IMP };

// The header of the descriptor that holds the row and parameter array
// sizes, bind types and offsets, operation and status arrays, rows fetched
// and parameters processed: the ARD or APD in use (the statement's own or
// an explicit one), or the IRD or IPD. The one place these attributes are
// routed.
desc_hdr &app_desc(dhstmt *s, desc_of which) {
  // The descriptor is looked up on each call, so after an application descriptor is exchanged the
  // next access already goes to the new one. A reference from here shouldn't be kept across such a
  // change.
  switch (which) {
    case ROW_APP:
      return s->desc.cur_ard->hdr;
    case ROW_IMP:
      return s->desc.ird->hdr;
    case PARAM_APP:
      return s->desc.cur_apd->hdr;
    default:
      return s->desc.ipd->hdr;
  }
}

// One attribute. The setter stores a value already checked against
// [lo, hi] (bad 0: a pointer, any value); the getter reads it back as an
// 8-byte word.
struct stmt_attr_ent {
  sdint4 attr;
  void (*set)(dhstmt *, dpointer);
  sdint8 (*get)(dhstmt *);
  sdint8 lo, hi;
  // Also switches the range test: stmt_set() skips it when this is 0. An integer entry therefore
  // needs a code other than 0, or its bounds have no effect.
  sdint4 bad;  // code of a value out of range
};

// Casts the pointer argument to the type of the field. An integer goes through 64 bits and is then
// narrowed, so the bounds in the table must fit the field's type.
template <class T>
void store(T &f, dpointer v) {
  if constexpr (std::is_pointer_v<T>)
    f = (T)v;
  else
    f = (T)as_int(v);
}
// The reverse of store(): a pointer or an integer of any width becomes one 8-byte word, and a
// negative value keeps its sign.
template <class T>
sdint8 load(const T &f) {
  if constexpr (std::is_pointer_v<T>)
    return (sdint8)(intptr_t)f;
  else
    return (sdint8)f;
}

// A field of the statement's own attributes, or of its descriptors.
template <auto F>
void set_own(dhstmt *s, dpointer v) {
  // F is a pointer to a member given as a template argument, so each table row gets its own plain
  // function and needs no stored state.
  store(s->attr.*F, v);
}
template <auto F>
sdint8 get_own(dhstmt *s) {
  return load(s->attr.*F);
}
template <desc_of W, auto F>
void set_desc(dhstmt *s, dpointer v) {
  store(app_desc(s, W).*F, v);
}
template <desc_of W, auto F>
sdint8 get_desc(dhstmt *s) {
  return load(app_desc(s, W).*F);
}

// A field of another sub-record of the statement.
template <auto Sub, auto F>
void set_sub(dhstmt *s, dpointer v) {
  store((s->*Sub).*F, v);
}
template <auto Sub, auto F>
sdint8 get_sub(dhstmt *s) {
  return load((s->*Sub).*F);
}

// The setter and the getter are made from one field name, so they can't end up on different
// fields. The same holds for the two macros below.
#define OWN(id, f, lo, hi, bad) \
  { id, set_own<&stmt_attr_blk::f>, get_own<&stmt_attr_blk::f>, lo, hi, bad }
#define DESC(id, w, f, lo, hi, bad) \
  { id, set_desc<w, &desc_hdr::f>, get_desc<w, &desc_hdr::f>, lo, hi, bad }
#define SUB(id, sub, rec, f, lo, hi, bad) \
  { id, set_sub<&dhstmt::sub, &rec::f>, get_sub<&dhstmt::sub, &rec::f>, lo, hi, bad }
// Row and parameter attributes often share a field name and differ only in the descriptor: the row
// operation pointer and the row status pointer are both array_status_ptr, the first in the ARD and
// the second in the IRD. Array sizes start at 1, so 0 is refused. Entries that end in 0, 0, 0 are
// pointers and take any value, null included.
const stmt_attr_ent kStmtAttrs[] = {
    OWN(RAZA_ATTR_CURSOR_TYPE, cursor_type, 0, 3, EC_ZQL_INVALID_CURSOR_TYPE),
    OWN(RAZA_ATTR_CONCURRENCY, concurrency, 1, 4, EC_ZQL_INVALID_CONCURRENCY),
    OWN(RAZA_ATTR_CURSOR_SCROLLABLE, cursor_scrollable, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_CURSOR_SENSITIVITY, cursor_sensitivity, 0, 2, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_ENABLE_AUTO_IPD, enable_auto_ipd, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_MAX_ROWS, max_rows, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_NOSCAN, noscan, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_QUERY_TIMEOUT, query_timeout, 0, INT32_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_RETRIEVE_DATA, retrieve_data, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_MAX_LENGTH, max_length, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_ASYNC_ENABLE, async_enable, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_USE_BOOKMARKS, use_bookmarks, 0, 2, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_FETCH_BOOKMARK_PTR, fetch_bookmark_ptr, 0, 0, 0),
    OWN(RAZA_ATTR_METADATA_ID, metadata_id, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_LOB_CNVT, lob_cnvt, INT32_MIN, INT32_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    OWN(RAZA_ATTR_FETCH_PACKAGE_SIZE, fetch_pkg_size, 32, 65536, EC_ZQL_INVALID_ATTR_VALUE),
    SUB(RAZA_ATTR_SQL_CHARSET, req, stmt_req_state, sql_charset, PG_UTF8, PG_ISO_8859_11,
        EC_ZQL_INVALID_ATTR_VALUE),
    SUB(RAZA_ATTR_QUOTE_REPLACE, st, stmt_state, quote_replace, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SUB(RAZA_ATTR_IGN_BP_ERR, req, stmt_req_state, ign_bp_err, 0, 1, EC_ZQL_INVALID_ATTR_VALUE),
    SUB(RAZA_ATTR_BP_MAX_ERRS, req, stmt_req_state, bp_max_errs, 0, INT32_MAX,
        EC_ZQL_INVALID_ATTR_VALUE),
    DESC(RAZA_ATTR_ROW_ARRAY_SIZE, ROW_APP, array_size, 1, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    DESC(RAZA_ATTR_ROW_BIND_TYPE, ROW_APP, bind_type, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    DESC(RAZA_ATTR_ROW_BIND_OFFSET_PTR, ROW_APP, bind_offset_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_ROW_OPERATION_PTR, ROW_APP, array_status_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_ROW_STATUS_PTR, ROW_IMP, array_status_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_ROWS_FETCHED_PTR, ROW_IMP, rows_processed_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_PARAMSET_SIZE, PARAM_APP, array_size, 1, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    DESC(RAZA_ATTR_PARAM_BIND_TYPE, PARAM_APP, bind_type, 0, INT64_MAX, EC_ZQL_INVALID_ATTR_VALUE),
    DESC(RAZA_ATTR_PARAM_BIND_OFFSET_PTR, PARAM_APP, bind_offset_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_PARAM_OPERATION_PTR, PARAM_APP, array_status_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_PARAM_STATUS_PTR, PARAM_IMP, array_status_ptr, 0, 0, 0),
    DESC(RAZA_ATTR_PARAMS_PROCESSED_PTR, PARAM_IMP, rows_processed_ptr, 0, 0, 0),
};
#undef OWN
#undef DESC
#undef SUB

const stmt_attr_ent *find_stmt(sdint4 attr) {
  for (const auto &e : kStmtAttrs)
    if (e.attr == attr) return &e;
  return nullptr;
}

// The descriptors in use: the application ones can be explicit
// descriptors of the connection, the implementation ones are the
// statement's own.
sdint4 stmt_set(dhstmt *s, sdint4 attr, dpointer v) {
  // The value is a descriptor handle here, not a number, and zql_stmt_set_app_desc() does the
  // exchange; its result is passed on as the code.
  if (attr == RAZA_ATTR_APP_ROW_DESC || attr == RAZA_ATTR_APP_PARAM_DESC)
    return zql_stmt_set_app_desc(s, attr == RAZA_ATTR_APP_ROW_DESC, (dhdesc *)v);
  if (attr == RAZA_ATTR_IMP_ROW_DESC || attr == RAZA_ATTR_IMP_PARAM_DESC)
    return EC_ZQL_ATTR_READONLY;
  const stmt_attr_ent *e = find_stmt(attr);
  if (e == nullptr) return EC_ZQL_INVALID_ATTR;
  sdint8 x = as_int(v);
  // The test comes before the setter, which stores without checking. Cursor type and concurrency
  // report codes of their own, most others the general one.
  if (e->bad != 0 && (x < e->lo || x > e->hi)) return e->bad;
  e->set(s, v);
  return 0;
}

// Null means that the attribute isn't one of the four descriptors, and stmt_get() then turns to
// the table.
dhdesc *desc_in_use(dhstmt *s, sdint4 attr) {
  switch (attr) {
    case RAZA_ATTR_APP_ROW_DESC:
      return s->desc.cur_ard;
    case RAZA_ATTR_APP_PARAM_DESC:
      return s->desc.cur_apd;
    case RAZA_ATTR_IMP_ROW_DESC:
      return s->desc.ird;
    case RAZA_ATTR_IMP_PARAM_DESC:
      return s->desc.ipd;
    default:
      return nullptr;
  }
}

// Writes 8 bytes for each attribute, even for a flag of 0 or 1, and the buffer's length isn't
// looked at, so the caller must always provide 8.
sdint4 stmt_get(dhstmt *s, sdint4 attr, dpointer buf, sdint4 *len_out) {
  if (dhdesc *d = desc_in_use(s, attr)) return put_int8((sdint8)(intptr_t)d, buf, len_out);
  const stmt_attr_ent *e = find_stmt(attr);
  if (e == nullptr) return EC_ZQL_INVALID_ATTR;
  return put_int8(e->get(s), buf, len_out);
}

}  // namespace

// ---- inner forms ----------------------------------------------------------------

extern "C" sdint4 zql_set_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 len) {
  (void)len;
  // Comes before anything touches the handle's fields. An invalid handle has no diagnostics to
  // write to, so the return value alone tells of it.
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  if (attr != RAZA_ATTR_CLIENT_KIND) return finish(env, EC_ZQL_INVALID_ATTR);
  env->client_kind = (sdint4)as_int(val);
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_get_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                                         sdint4 *len_out) {
  (void)buf_len;
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  // The value is given as 4 bytes, unlike the 8 of a statement attribute.
  return finish(env, attr != RAZA_ATTR_CLIENT_KIND ? EC_ZQL_INVALID_ATTR
                                                   : put_int4(env->client_kind, val, len_out));
}

extern "C" ZQL_EXPORT sdint4 zql_set_con_attr_inner(dhcon *c, sdint4 attr, dpointer val,
                                                    sdint4 len) {
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&c->diag);
  return finish(c, con_set(c, attr, val, len));
}

// Passes false for exported, so key passwords and PINs can be read through this form. Calls made
// for an application belong in zql_get_con_attr_app().
extern "C" ZQL_EXPORT sdint4 zql_get_con_attr_inner(dhcon *c, sdint4 attr, dpointer buf,
                                                    sdint4 buf_len, sdint4 *len_out) {
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&c->diag);
  return finish(c, con_get(c, attr, buf, buf_len, len_out, false));
}

extern "C" ZQL_EXPORT sdint4 zql_set_stmt_attr_inner(dhstmt *s, sdint4 attr, dpointer val,
                                                     sdint4 len) {
  (void)len;
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  // Stops before the attribute is touched and returns the error directly, without going through
  // finish().
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  return finish(s, stmt_set(s, attr, val));
}

extern "C" sdint4 zql_get_stmt_attr_inner(dhstmt *s, sdint4 attr, dpointer buf, sdint4 buf_len,
                                          sdint4 *len_out) {
  (void)buf_len;
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  return finish(s, stmt_get(s, attr, buf, len_out));
}

// The form for applications: a secret text is refused with EC_ZQL_OPERATION_NOT_SUPPORT, and all
// else reads as in the inner form.
extern "C" sdint4 zql_get_con_attr_app(dhcon *c, sdint4 attr, dpointer buf, sdint4 buf_len,
                                       sdint4 *len_out) {
  if (!hhead_magic_valid(c, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&c->diag);
  return finish(c, con_get(c, attr, buf, buf_len, len_out, true));
}

// Tells how an attribute's value travels, without needing a handle. ZQL_ATTR_NUM is also the
// answer for an unknown number, so it doesn't prove that the attribute exists.
extern "C" sdint4 zql_con_attr_kind(sdint4 attr) {
  if (const text_attr *t = find_text(attr)) return t->secret ? ZQL_ATTR_SECRET : ZQL_ATTR_TEXT;
  return in(kConServerTexts, attr) ? ZQL_ATTR_TEXT : ZQL_ATTR_NUM;
}
