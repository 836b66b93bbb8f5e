// The login's TLS, TLCP and Kerberos steps. See zql_login_tls.h.
#include "zql/src/net/zql_login_tls.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "comm/comm_gss.h"
#include "comm/comm_port.h"
#include "comm/comm_tlcp.h"
#include "comm/comm_tls.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_priv.h"
#include "zql/src/zql_handles.h"

namespace {

std::string where(const con_svr_info *s) {
  return std::string(s->host) + ":" + std::to_string(s->svr_port);
}

void rec_detail(dhcon *con, sdint4 code, const std::string &detail) {
  zql_diag(con, code);
  zql_diag_set_detail(&con->diag, -1, detail.c_str());
}

sdint4 secure_tls(dhcon *con, con_svr_info *s, comm_port *port) {
  const sdint4 mode = s->tls_mode;
  sdint4 err = 0;
  void *ctx = mode == 4 ? vio_ssl_client_startup_only_encryption_dir(&err, s->ssl_dir)
                        : vio_ssl_client_startup(s->user, s->case_sensitive, &err, s->ssl_dir,
                                                 s->ssl_pwd, s->ssl_sec_level);
  if (ctx == nullptr) {
    rec_detail(con, EC_ZQL_INIT_SSL_CTX_ERROR,
               where(s) + ": TLS client context not made (code " + std::to_string(err) + ")");
    return -1;
  }
  vio_ssl_client_close(port->ssl_ctx);
  port->ssl_ctx = ctx;
  if (mode == 2)
    zql_log_warn("%s: the server continues the session in plain after the TLS handshake (mode 2)",
                 where(s).c_str());
  if (!vio_ssl_client_connect_host(ctx, &port->vio, port->connect_timeout, mode, s->host)) {
    rec_detail(con, EC_ZQL_COMM_FAILURE, where(s) + ": TLS handshake failed (see the event log)");
    return -1;
  }
  // The dates are checked before any credential goes out.
  sdint4 v = vio_ssl_client_login_verify(&port->vio, mode);
  if (mode == 2) vio_ssl_drop(&port->vio);
  if (v == VIO_SSL_CERT_EXPIRED) {
    zql_diag(con, EC_ZQL_PEER_CERT_EXPIRED);
    return -1;
  }
  if (v == VIO_SSL_CERT_NOT_YET_VALID) {
    zql_diag(con, EC_ZQL_PEER_CERT_NOT_YET_VALID);
    return -1;
  }
  return 0;
}

sdint4 secure_tlcp(dhcon *con, con_svr_info *s, comm_port *port) {
  sdint4 err = 0;
  void *ctx = vio_gmssl_client_startup(s->user, s->case_sensitive, &err, s->ssl_dir, s->ssl_pwd);
  if (ctx == nullptr) {
    rec_detail(con, EC_ZQL_INIT_SSL_CTX_ERROR,
               where(s) + ": TLCP client context not made (code " + std::to_string(err) + ")");
    return -1;
  }
  vio_gmssl_client_close(port->tlcp_ctx);
  port->tlcp_ctx = ctx;
  if (!vio_gmssl_client_connect(ctx, &port->vio, port->connect_timeout)) {
    rec_detail(con, EC_ZQL_COMM_FAILURE, where(s) + ": TLCP handshake failed");
    return -1;
  }
  return 0;
}

// A connection given a certificate directory expects TLS: a start-up reply
// without it (the server's own, or one rewritten on the way) would
// otherwise turn the session plain without a word. It fails as a TLS
// handshake that does not come up, so the driver goes on with the next
// server. Only transports that can carry TLS are asked; SSL_ALLOW_PLAIN
// lets a service go on in plain.
bool plain_refused(dhcon *con, const con_svr_info *s, const comm_port *port) {
  if (s->tls_mode >= 1 && s->tls_mode <= 4) return false;
  if (!con->login.tls_expected || con->svc_conf.ssl_allow_plain == 1) return false;
  const udint4 t = port->vio.type;
  if (t == VIO_TYPE_IPC || t == VIO_TYPE_UDP || t == VIO_TYPE_RDMA) return false;
  rec_detail(con, EC_ZQL_COMM_FAILURE,
             where(s) + ": the server offered no TLS (mode " + std::to_string(s->tls_mode) +
                 ") and the client has a certificate directory (SSL_ALLOW_PLAIN allows a plain "
                 "session)");
  return true;
}

}  // namespace

ZQL_C_BEGIN

sdint4 zql_login_secure_port(dhcon *con, sdint4 standby) {
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  if (plain_refused(con, s, port)) return -1;
  if (s->tls_mode >= 1 && s->tls_mode <= 4) {
    // The connection's directory and key password; the record keeps them
    // for connections made after it (a cancel's).
    snprintf(s->ssl_dir, sizeof s->ssl_dir, "%s", con->attr.ssl_path);
    snprintf(s->ssl_pwd, sizeof s->ssl_pwd, "%s", con->attr.ssl_pwd);
  }
  switch (s->tls_mode) {
    case 1:
    case 2:
    case 4:
      return secure_tls(con, s, port);
    case 3:
      return secure_tlcp(con, s, port);
    default:
      return 0;
  }
}

sdint4 zql_login_is_kerberos(const dhcon *con) {
  const char *u = zql_svr_info(const_cast<dhcon *>(con), 0)->user;
  return strlen(u) > 2 && strncmp(u, "///", 3) == 0 ? 1 : 0;
}

sdint4 zql_login_kerberos_token(dhcon *con, sdint4 standby, void **info_out,
                                const udbyte **token_out, udint4 *token_len_out) {
  *info_out = nullptr;
  con_svr_info *s = zql_svr_info(con, standby);
  auth_info *ai = auth_gen_client_auth_info(AUTH_METHOD_KERBEROS, s->host);
  char name[AUTH_USER_NAME_MAX + 1];
  if (ai == nullptr || !auth_get_cred_user_name(ai, AUTH_USER_NAME_MAX, name)) {
    auth_info_free(ai);
    zql_diag(con, EC_ZQL_KERBEROS_AUTH_FAILED);
    return -1;
  }
  // The session's user is the credential's.
  for (sdint4 i = 0; i < 2; i++) {
    con_svr_info *r = zql_svr_info(con, i);
    snprintf(r->user, sizeof r->user, "///%s", name);
  }
  *info_out = ai;
  *token_out = ai->token;
  *token_len_out = ai->token_len;
  return 0;
}

void zql_login_kerberos_done(void *info) { auth_info_free(static_cast<auth_info *>(info)); }

ZQL_C_END
