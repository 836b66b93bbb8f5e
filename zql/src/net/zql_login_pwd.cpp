// The password change a login carries (zql_login2's new password): only a
// device of user keys can make it. The device protects the new password
// under the user's key, command 25 takes it to the server, and the reply
// comes sealed under the same key.
#include <string.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_priv.h"

using namespace zql_login_impl;

namespace {

// Room for the protected new password.
constexpr udint4 kProtectedMax = 4096;
// The longest reply body a user key opens.
constexpr udint4 kUkeyBodyMax = 32704;

cyt_crypto *ukey_lib(const dhcon *con) {
  const con_svr_info *s = &con->svr_info[0];
  return s->ukey_name[0] ? cyt_find_crypto(s->ukey_name, 2) : nullptr;
}

}  // namespace

extern "C" {

void zql_login_set_new_pwd(dhcon *con, const char *new_pwd) {
  con_svr_info *s = &con->svr_info[0];
  explicit_bzero(s->new_password, sizeof s->new_password);
  if (new_pwd != nullptr) kx_snprintf(s->new_password, sizeof s->new_password, "%s", new_pwd);
}

bool zql_login_keeps_ukey(const dhcon *con, sdint4 standby, sdint4 rc) {
  return standby == 0 && rc >= 0 && rc != 99 && con->login.device_mode == 2 &&
         con->login.device_key_handle != nullptr && con->svr_info[0].new_password[0] != '\0';
}

void zql_login_forget_new_pwd(dhcon *con) {
  if (con->login.device_key_handle != nullptr || con->login.device_handle != nullptr)
    zql_logout_ukey(con, 0);
  explicit_bzero(con->svr_info[0].new_password, sizeof con->svr_info[0].new_password);
}

sdint4 zql_req_passwd_chg(msgbuf *buf, const udbyte *data, udint4 length) {
  start_request(buf, CMD_PASSWD_CHG, 0);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write(buf, data, length);
  if (msgbuf_status(buf) != 0) return -1;
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_resp_nsimple_for_zb(dhcon *con, msgbuf *buf) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  if (reply_ret(c) < 0) {
    rec_reply_err(con, buf);
    return -1;
  }
  // The body is sealed under the user key; what it holds is not read.
  cyt_crypto *lib = ukey_lib(con);
  const udint4 body = static_cast<udint4>(c.remaining());
  std::string plain(kUkeyBodyMax + 1, '\0');
  udint4 n = kUkeyBodyMax + 1;
  if (lib == nullptr || lib->cipher_user_auth_check_digest == nullptr ||
      !reinterpret_cast<cyt_plg_auth_check_digest_fn>(lib->cipher_user_auth_check_digest)(
          nullptr, con->login.device_key_handle, c.bytes(body), body,
          reinterpret_cast<udbyte *>(&plain[0]), &n)) {
    zql_diag(con, EC_ZQL_CRYPTO_DEVICE_FAILURE);
    return -1;
  }
  if (n > kUkeyBodyMax) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  return 0;
}

sdint4 zql_chg_user_pwd(dhcon *con) {
  con_svr_info *s = &con->svr_info[0];
  if (s->new_password[0] == '\0') return 0;
  // The change runs once: the new password and the key kept for it go,
  // whatever the outcome.
  struct done {
    dhcon *con;
    udbyte *prot;
    ~done() {
      explicit_bzero(prot, kProtectedMax);
      zql_login_forget_new_pwd(con);
    }
  };
  udbyte prot[kProtectedMax];
  done guard{con, prot};
  cyt_crypto *lib = con->login.device_mode == 2 ? ukey_lib(con) : nullptr;
  udint4 n = sizeof prot;
  if (lib == nullptr || lib->cipher_user_auth_update == nullptr ||
      !reinterpret_cast<cyt_plg_auth_update_fn>(lib->cipher_user_auth_update)(
          nullptr, con->login.device_key_handle, reinterpret_cast<const udbyte *>(s->new_password),
          static_cast<udint4>(strlen(s->new_password)), prot, &n) ||
      n > sizeof prot) {
    zql_diag(con, EC_ZQL_CHANGE_PWD_FAILURE);
    zql_disconn(con);
    return -1;
  }
  msgbuf *buf = zql_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    zql_disconn(con);
    return -1;
  }
  buf->server = 0;
  sdint4 rc = -1;
  if (zql_req_passwd_chg(buf, prot, n) != 0)
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
  else if (zql_msg_without_switch(con, buf, 0) == EC_ZQL_SUCCESS)
    rc = zql_resp_nsimple_for_zb(con, buf);
  zql_release_con_msgbuf(con, buf);
  if (rc < 0) zql_disconn(con);
  return rc;
}

}  // extern "C"
