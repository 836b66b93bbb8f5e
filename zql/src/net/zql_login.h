// Logging in to one server: the port, the start-up exchange (command 200)
// and the login exchange (command 1) with their request builders, reply
// parsers and bounds checks.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/zql_handles.h"

#ifdef __cplusplus
typedef dhcon::con_svr_info con_svr_info;
#endif

ZQL_C_BEGIN

#define ZQL_CMD_LOGIN 1
#define ZQL_CMD_STARTUP 200
#define ZQL_REPLY_STARTUP 228
#define ZQL_REPLY_LOGIN 163
#define ZQL_REPLY_RADIUS 167
#define ZQL_REPLY_ERROR 187

// The protocol level this client speaks, and its version text.
#define ZQL_CLIENT_PROTOCOL_LEVEL 21
#define ZQL_CLIENT_RELEASE "V1.0.12.06-Build(2026.12.26)"

#define ZQL_RADIUS_TEXT_MAX 512
#define ZQL_LOGIN_CIPHER_MAX 256

#ifdef __cplusplus
// Record of a server (0 primary, 1 standby).
static inline con_svr_info *zql_svr_info(dhcon *con, sdint4 standby) {
  return &con->svr_info[standby ? 1 : 0];
}
#endif

// Resets a server record after its port: defaults of a fresh login.
ZQL_EXPORT void zql_init_key_info(dhcon *con, sdint4 standby);
// Both records set up; the ports are made by the first login.
ZQL_EXPORT void zql_alloc_con_svr_info(dhcon *con);
// Disconnects and frees both ports.
ZQL_EXPORT void zql_free_con_svr_ports(dhcon *con);

ZQL_EXPORT sdint4 zql_try_login(dhcon *con, sdint4 standby);
ZQL_EXPORT sdint4 zql_req_startup(dhcon *con, msgbuf *buf, sdint4 standby);
ZQL_EXPORT sdint4 zql_resp_startup(dhcon *con, msgbuf *buf);
// Bounds checks of the two replies: ZQL_VALIDATE_OK or -70101. The login
// registers them with the reply validation (zql_msg_validate).
ZQL_EXPORT sdint4 zql_validate_startup(msgbuf *buf, dhcon *con);
ZQL_EXPORT void zql_logout_ukey(dhcon *con, sdint4 standby);

ZQL_EXPORT sdint4 zql_req_login(dhcon *con, msgbuf *buf, const udbyte *token, udint4 token_len,
                                sdint4 standby);
ZQL_EXPORT sdint4 zql_resp_login(dhcon *con, msgbuf *buf);
ZQL_EXPORT sdint4 zql_resp_radius_challenge(dhcon *con, msgbuf *buf);
ZQL_EXPORT sdint4 zql_validate_login(msgbuf *buf, dhcon *con);
ZQL_EXPORT sdint4 zql_enc_with_login_cert(dhcon *con, const char *text, udbyte *out,
                                          udint4 *out_len);
ZQL_EXPORT sdint4 zql_set_dtfmt(dhcon *con);
// Registers both checks with the reply validation (done by the first login).
ZQL_EXPORT void zql_login_register_validators(void);

// The client's version text (the release without its letter, cut at '-').
const char *zql_client_version_text(void);

// Key agreement: slots that start at the crypto layer's functions
// (kx_dh_gen_respective_key, kx_dh_gen_common_key); tests may replace them.
typedef struct zql_dh_ops {
  sdint4 (*gen_respective_key)(udbyte *private_out, udbyte *public_out, udint4 *public_len_out);
  sdint4 (*gen_common_key)(const udbyte *own_public, const udbyte *own_private,
                           const udbyte *peer_public, udbyte *key_out);
} zql_dh_ops;
ZQL_EXPORT zql_dh_ops *zql_login_dh_ops(void);

// Whether a message cipher or digest id is one this client trusts; others
// are accepted with a WARNING.
ZQL_EXPORT sdint4 zql_login_cipher_is_strong(udint4 id);

ZQL_C_END
