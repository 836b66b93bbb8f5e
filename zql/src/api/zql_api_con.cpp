// Exported calls of connections: allocation, attributes and sessions.
#include <stdint.h>
#include <string.h>

#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_attr.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/rs/zql_more.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_bind_col.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/zql_handles.h"
#include "zql/zql_ctypes.h"

using namespace zql_api;

namespace {

// The value of a connection attribute: a text, a secret or a number.
arg con_value_in(sdint4 attr, dpointer val, sdint4 len) {
  switch (zql_con_attr_kind(attr)) {
    case ZQL_ATTR_SECRET:
      return secret("dpointer", val);
    case ZQL_ATTR_TEXT:
      return text("dpointer", val, len);
    default:
      // A numeric attribute travels in the pointer argument itself, so the pointer's value is
      // shown and nothing is read through it.
      return num("dpointer", (sdint8)(intptr_t)val);
  }
}
arg con_value_out(sdint4 attr, dpointer val, sdint4 buf_len, const sdint4 *len_out) {
  // On the way out a number is stored at the address val, unlike in con_value_in, so it is traced
  // through the pointer as an sdint4. Other kinds are shown as text bounded by the buffer and the
  // returned length.
  if (zql_con_attr_kind(attr) == ZQL_ATTR_NUM) return out_num("dpointer", (const sdint4 *)val);
  return out_text("dpointer", val, buf_len, len_out);
}

// The server parameter query of a login to a server below protocol level
// 16, on a statement of its own, pinned to the primary. The statement is a
// new record (no pooled one, and the login's records stay on the
// connection).
sdint4 ini_query(dhcon *con, zql_ini_row *rows, sdint4 cap, sdint4 *n_out) {
  constexpr sdint4 kRows = 4;
  *n_out = 0;
  // The local arrays hold four rows, one for each name in the query, so a caller offering 10 still
  // gets at most 4.
  if (cap > kRows) cap = kRows;
  dhstmt *s = nullptr;
  if (zql_alloc_stmt_shell(con, &s) != DSQL_SUCCESS || s == nullptr) return -1;
  char names[kRows][sizeof rows[0].name] = {};
  sdint4 values[kRows] = {};
  slength name_ind[kRows] = {}, value_ind[kRows] = {};
  ulength got = 0;
  // Makes one fetch deliver up to cap rows into the bound arrays, so no fetch loop is needed.
  sdint4 rc = zql_set_stmt_attr_inner(s, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)(intptr_t)cap, 0);
  // Each step runs only if the one before it succeeded. The first failure falls through to the
  // freeing of the statement below.
  if (DSQL_SUCCEEDED(rc))
    rc = zql_bind_col_inner(s, 1, RAZA_C_NCHAR, names, sizeof names[0], name_ind, nullptr);
  if (DSQL_SUCCEEDED(rc))
    rc = zql_bind_col_inner(s, 2, RAZA_C_SLONG, values, sizeof values[0], value_ind, nullptr);
  if (DSQL_SUCCEEDED(rc))
    rc = zql_exec_direct_inner(s,
                               "SELECT PARA_NAME, PARA_VALUE FROM V$KX_INI WHERE PARA_NAME IN "
                               "('MPP_INI', 'MAX_EP_SITES', 'DPC_MODE', 'COMPATIBLE_MODE')",
                               1, 0, 0);
  if (DSQL_SUCCEEDED(rc)) {
    rc = zql_fetch_inner(s, &got);
    // No matching parameter is a valid answer: the function returns 0 and *n_out stays 0.
    if (rc == DSQL_NO_DATA) {
      got = 0;
      rc = DSQL_SUCCESS;
    }
    zql_close_cursor_inner(s);
  }
  // Reached on success and failure alike once the statement exists. The rows can still be read
  // afterwards, because they were fetched into arrays of this function.
  zql_free_stmt_inner(s, 0);
  if (!DSQL_SUCCEEDED(rc)) return -2;  // -1 means no statement
  // Rows are copied only after the whole query has succeeded, so on an error the caller's array is
  // untouched and *n_out is 0.
  for (ulength i = 0; i < got && i < (ulength)cap; i++) {
    zql_ini_row &r = rows[(*n_out)++];
    memcpy(r.name, names[i], sizeof r.name);
    // A name that fills its buffer would otherwise lack a terminator.
    r.name[sizeof r.name - 1] = '\0';
    // A negative indicator means there is no value, as with a null, and it is reported as 0.
    r.value = value_ind[i] < 0 ? 0 : values[i];
  }
  return 0;
}

// The login driver below runs the query through what the library's load
// installs.
const struct ini_query_installer {
  // Runs during static initialisation. The order between source files is not fixed there, so the
  // install function must not rely on objects elsewhere that need a constructor to have run.
  ini_query_installer() { zql_login_install_ini_query(ini_query); }
} g_ini_query_installer;

}  // namespace

// Traced and guarded by the environment, since the connection does not exist yet. The new handle
// is shown through con_out as an output.
extern "C" ZQL_EXPORT DPRETURN zql_alloc_con(dhenv *env, dhcon **con_out) {
  return call("zql_alloc_con", on_env(env), ptr("dhenv", env),
              out_handle("dhcon*", (void *const *)con_out))
      .run([&] { return zql_alloc_con_inner(env, con_out); });
}

extern "C" ZQL_EXPORT DPRETURN zql_free_con(dhcon *con) {
  return call("zql_free_con", on_con(con), ptr("dhcon", con)).run([&] {
    return zql_free_con_inner(con);
  });
}

// How val is shown depends on attr: con_value_in picks number, text or secret. The inner form
// receives the raw pointer and length whatever was traced.
extern "C" ZQL_EXPORT DPRETURN zql_set_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 len) {
  return call("zql_set_con_attr", on_con(con), ptr("dhcon", con),
              code("sdint4", attr, zql_trc_get_con_attr_id), con_value_in(attr, val, len),
              num("sdint4", len))
      .run([&] { return zql_set_con_attr_inner(con, attr, val, len); });
}

// Goes to the _app form of the getter, not to an _inner one like the neighbouring calls. The
// length appears twice in the trace: it bounds the text shown for val and is an output of its own.
extern "C" ZQL_EXPORT DPRETURN zql_get_con_attr(dhcon *con, sdint4 attr, dpointer val,
                                                sdint4 buf_len, sdint4 *len_out) {
  return call("zql_get_con_attr", on_con(con), ptr("dhcon", con),
              code("sdint4", attr, zql_trc_get_con_attr_id),
              con_value_out(attr, val, buf_len, len_out), num("sdint4", buf_len),
              out_num("sdint4*", len_out))
      .run([&] { return zql_get_con_attr_app(con, attr, val, buf_len, len_out); });
}

// Both user and password are passed to the trace as secrets; only the server name is given as
// text. The three strings have no length parameters, so they must be null-terminated.
extern "C" ZQL_EXPORT DPRETURN zql_login(dhcon *con, const sdbyte *server, const sdbyte *user,
                                         const sdbyte *password) {
  return call("zql_login", on_con(con), ptr("dhcon", con), text("sdbyte*", server, DSQL_NTS),
              secret("sdbyte*", user), secret("sdbyte*", password))
      .run([&] {
        return zql_login_inner(con, (const char *)server, (const char *)user,
                               (const char *)password);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_login2(dhcon *con, const sdbyte *server, const sdbyte *user,
                                          const sdbyte *password, const zql_login_opts *options) {
  return call("zql_login2", on_con(con), ptr("dhcon", con), text("sdbyte*", server, DSQL_NTS),
              secret("sdbyte*", user), secret("sdbyte*", password), ptr("zql_login_opts*", options))
      .run([&] {
        // The options have to be on the connection before the login reads them. Any nonzero result
        // ends the call here, and no login is tried.
        sdint4 rc = zql_login2_inner(con, options);
        if (rc != 0) return rc;
        return zql_login_inner(con, (const char *)server, (const char *)user,
                               (const char *)password);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_logout(dhcon *con) {
  return call("zql_logout", on_con(con), ptr("dhcon", con)).run([&] {
    return zql_logout_inner(con);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_commit(dhcon *con) {
  return call("zql_commit", on_con(con), ptr("dhcon", con)).run([&] {
    return zql_commit_inner(con);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_rollback(dhcon *con) {
  return call("zql_rollback", on_con(con), ptr("dhcon", con)).run([&] {
    return zql_rollback_inner(con);
  });
}

// Returns a plain sdint4 instead of a DPRETURN, so callers should not test the result with the
// macros for return codes.
extern "C" ZQL_EXPORT sdint4 zql_con_is_active(dhcon *con) {
  return call("zql_con_is_active", on_con(con, KEEP), ptr("dhcon", con))
      .run([&] { return zql_con_is_active_inner(con); }, 0);
}

// Needs no connection, so no handle is involved. The server name is traced up to 128 characters.
extern "C" ZQL_EXPORT DPRETURN zql_server_is_alive(const char *server, udint2 port) {
  return call("zql_server_is_alive", no_handle(), text("sdbyte*", server, DSQL_NTS, 128),
              num("udint2", port))
      .run([&] { return zql_server_is_alive_inner(server, port); });
}

// The row number is cast to signed for the trace alone, where a value above the signed range would
// look negative; the inner form gets it unchanged. The buffer is traced as an address, because a
// row id is binary.
extern "C" ZQL_EXPORT DPRETURN zql_build_rowid(dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                                               sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  return call("zql_build_rowid", on_con(con), ptr("dhcon", con), num("sdint4", epno),
              num("sdint8", partno), num("udint8", (sdint8)rowno), ptr("sdbyte*", buf),
              num("udint4", buf_len), out_num("udint4*", out_len))
      .run([&] { return zql_build_rowid_inner(con, epno, partno, rowno, buf, buf_len, out_len); });
}

// Input and output are treated differently in the trace: the binary row id as an address, the
// resulting characters as text bounded by buf_len and *out_len.
extern "C" ZQL_EXPORT DPRETURN zql_rowid_to_char(dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                                                 sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  return call("zql_rowid_to_char", on_con(con), ptr("dhcon", con), ptr("sdbyte*", rowid),
              num("udint4", rowid_len), out_text("sdbyte*", buf, buf_len, out_len))
      .run([&] { return zql_rowid_to_char_inner(con, rowid, rowid_len, buf, buf_len, out_len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_char_to_rowid(dhcon *con, const sdbyte *text, udint4 text_len,
                                                 sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  // The parameter named text hides the trace helper of that name, so the helper has to be called
  // with its namespace.
  return call("zql_char_to_rowid", on_con(con), ptr("dhcon", con),
              zql_api::text("sdbyte*", text, text_len), ptr("sdbyte*", buf), num("udint4", buf_len),
              out_num("udint4*", out_len))
      .run([&] { return zql_char_to_rowid_inner(con, text, text_len, buf, buf_len, out_len); });
}
