// Exported calls of connections: allocation, attributes and sessions.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_attr.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/rs/zql_more.h"
#include "zql/src/zql_handles.h"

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
      return num("dpointer", (sdint8)(intptr_t)val);
  }
}
arg con_value_out(sdint4 attr, dpointer val, sdint4 buf_len, const sdint4 *len_out) {
  if (zql_con_attr_kind(attr) == ZQL_ATTR_NUM) return out_num("dpointer", (const sdint4 *)val);
  return out_text("dpointer", val, buf_len, len_out);
}

}  // namespace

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

extern "C" ZQL_EXPORT DPRETURN zql_set_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 len) {
  return call("zql_set_con_attr", on_con(con), ptr("dhcon", con),
              code("sdint4", attr, zql_trc_get_con_attr_id), con_value_in(attr, val, len),
              num("sdint4", len))
      .run([&] { return zql_set_con_attr_inner(con, attr, val, len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_con_attr(dhcon *con, sdint4 attr, dpointer val,
                                                sdint4 buf_len, sdint4 *len_out) {
  return call("zql_get_con_attr", on_con(con), ptr("dhcon", con),
              code("sdint4", attr, zql_trc_get_con_attr_id),
              con_value_out(attr, val, buf_len, len_out), num("sdint4", buf_len),
              out_num("sdint4*", len_out))
      .run([&] { return zql_get_con_attr_app(con, attr, val, buf_len, len_out); });
}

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

extern "C" ZQL_EXPORT sdint4 zql_con_is_active(dhcon *con) {
  return call("zql_con_is_active", on_con(con, KEEP), ptr("dhcon", con))
      .run([&] { return zql_con_is_active_inner(con); }, 0);
}

extern "C" ZQL_EXPORT DPRETURN zql_server_is_alive(const char *server, udint2 port) {
  return call("zql_server_is_alive", no_handle(), text("sdbyte*", server, DSQL_NTS, 128),
              num("udint2", port))
      .run([&] { return zql_server_is_alive_inner(server, port); });
}

extern "C" ZQL_EXPORT DPRETURN zql_build_rowid(dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                                               sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  return call("zql_build_rowid", on_con(con), ptr("dhcon", con), num("sdint4", epno),
              num("sdint8", partno), num("udint8", (sdint8)rowno), ptr("sdbyte*", buf),
              num("udint4", buf_len), out_num("udint4*", out_len))
      .run([&] { return zql_build_rowid_inner(con, epno, partno, rowno, buf, buf_len, out_len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_rowid_to_char(dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                                                 sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  return call("zql_rowid_to_char", on_con(con), ptr("dhcon", con), ptr("sdbyte*", rowid),
              num("udint4", rowid_len), out_text("sdbyte*", buf, buf_len, out_len))
      .run([&] { return zql_rowid_to_char_inner(con, rowid, rowid_len, buf, buf_len, out_len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_char_to_rowid(dhcon *con, const sdbyte *text, udint4 text_len,
                                                 sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  return call("zql_char_to_rowid", on_con(con), ptr("dhcon", con),
              zql_api::text("sdbyte*", text, text_len), ptr("sdbyte*", buf), num("udint4", buf_len),
              out_num("udint4*", out_len))
      .run([&] { return zql_char_to_rowid_inner(con, text, text_len, buf, buf_len, out_len); });
}
