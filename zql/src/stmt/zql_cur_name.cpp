// Cursor names. See zql_cur_name.h and docs/statements.md.
#include "zql/src/stmt/zql_cur_name.h"

#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_fetch_req.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

constexpr char kDefaultPrefix[] = "KX7CUR";

// An exchange failure on diag, with the text the exchange left on the
// connection for that code.
sdint4 fail_exch(dhcon *con, diag_area *diag, sdint4 code) {
  const diag_rec *last = zql_get_diag_nth_rec(&con->diag, zql_diag_count(&con->diag));
  zql_diag(diag, con, code, last && last->code == code ? last->msg : nullptr);
  return DSQL_ERROR;
}

// The same name: equal length and bytes without regard to case. A prefix
// of the current name is another name.
bool same_name(const char *cur, const char *name, size_t n) {
  return strlen(cur) == n && strncasecmp(cur, name, n) == 0;
}

bool rw_pair(const dhstmt *s) { return s->con->addr.rw_sep_on && s->svr_stmt_id2 != -1; }

}  // namespace

extern "C" {

void zql_create_default_cursorname(dhstmt *s, sdint4 server) {
  if (server == 0)
    kx_snprintf(s->st.cur_name, sizeof s->st.cur_name, "%s%ld", kDefaultPrefix,
                static_cast<long>(s->svr_stmt_id));
  else
    kx_snprintf(s->st.cur_name2, sizeof s->st.cur_name2, "%s%ld", kDefaultPrefix,
                static_cast<long>(s->svr_stmt_id2));
}

sdint4 zql_rw_syn_simple_op(dhcon *con, diag_area *diag, msgbuf *buf, sdint4 *accepted) {
  *accepted = 1;
  zql_diag_clear(diag);
  buf->server = 0;
  msgbuf_switch_comm_svr(buf);
  sdint4 rc = zql_msg_without_rw_switch(con, buf);
  if (rc < 0) return fail_exch(con, diag, rc);
  if (zql_resp_nsimple(diag, buf, &con->cnvt_info) < 0) {
    zql_diag_clear(diag);
    *accepted = 0;
  }
  return DSQL_SUCCESS;
}

sdint4 zql_set_cursor_name_inner(dhstmt *s, const char *name, sdint2 len) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (name == nullptr || len > ZQL_CUR_NAME_MAX || (len < 0 && len != DSQL_NTS))
    return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
  // A terminated name longer than the record holds is refused the same way.
  const size_t n = len == DSQL_NTS ? strnlen(name, ZQL_CUR_NAME_MAX + 1) : (size_t)len;
  if (n > ZQL_CUR_NAME_MAX) return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
  if (n == 0) return zql_diag(s, EC_ZQL_CURSOR_NAME_EXISTS);
  // The server names its statement once it has one.
  if (zql_stmt_svr_alloc(s, 0) != 0) return DSQL_ERROR;
  const bool rw = rw_pair(s);
  if (same_name(s->st.cur_name, name, n) || (rw && same_name(s->st.cur_name2, name, n)))
    return zql_diag(s, EC_ZQL_CURSOR_NAME_EXISTS);
  dhcon *con = s->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  sdint4 rc = zql_req_set_cur_name(b, s, name, (udint4)n, 1);
  if (rc < 0) {
    zql_release_con_msgbuf(con, b);
    return zql_diag(s, rc);
  }
  b->server = 0;
  rc = zql_msg(con, b);
  if (rc < 0) {
    zql_release_con_msgbuf(con, b);
    return fail_exch(con, &s->diag, rc);
  }
  sdint4 res = zql_resp_nsimple(&s->diag, b, &con->cnvt_info);
  if (res < 0) {
    zql_release_con_msgbuf(con, b);
    return DSQL_ERROR;
  }
  if (rw) {
    sdint4 accepted = 1;
    sdint4 r = zql_rw_syn_simple_op(con, &s->diag, b, &accepted);
    if (r < 0) {
      // The primary has the new name already: keep it, and keep the
      // statement where that name is known.
      s->st.primary_only = 1;
      res = r;
    } else if (!accepted) {
      s->st.primary_only = 1;
    } else if (res == 0) {
      s->st.primary_only = 0;
    }
  }
  zql_release_con_msgbuf(con, b);
  memcpy(s->st.cur_name, name, n);
  s->st.cur_name[n] = '\0';
  if (rw) {
    memcpy(s->st.cur_name2, name, n);
    s->st.cur_name2[n] = '\0';
  }
  return res;
}

sdint4 zql_get_cursor_name_inner(dhstmt *s, char *buf, sdint2 buf_len, sdint2 *len_out) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (buf == nullptr || buf_len < 0) return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
  // Every statement has a name: the default one comes with its server
  // statement.
  if (zql_stmt_svr_alloc(s, 0) != 0) return DSQL_ERROR;
  const size_t n = strlen(s->st.cur_name);
  if (len_out) *len_out = (sdint2)n;
  if (buf_len == 0) {
    zql_diag(s, EC_ZQL_STR_TRUNC);
    return DSQL_SUCCESS_WITH_INFO;
  }
  if (n < (size_t)buf_len) {
    memcpy(buf, s->st.cur_name, n + 1);
    return DSQL_SUCCESS;
  }
  memcpy(buf, s->st.cur_name, (size_t)buf_len - 1);
  buf[buf_len - 1] = '\0';
  zql_diag(s, EC_ZQL_STR_TRUNC);
  return DSQL_SUCCESS_WITH_INFO;
}

}  // extern "C"
