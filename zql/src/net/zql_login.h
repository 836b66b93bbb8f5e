// Logging in to one server: the port, the start-up exchange (command 200)
// and the login exchange (command 1) with their request builders, reply
// parsers and bounds checks.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_validate.h"  // the reply checks, for the users of this header
#include "zql/zql.h"

ZQL_C_BEGIN

struct comm_port;

// One record a server the connection talks to (con->svr_info: [0] primary,
// [1] standby): its address and credentials, what the start-up reply
// granted and what the login reply told about the session.
typedef struct con_svr_info {
  struct comm_port *port;  // null until the first connect
  char host[66];
  udint2 svr_port;
  char user[ZQL_NAME_MAX + 1];
  char password[ZQL_NAME_MAX + 1];
  char radius_answer[ZQL_NAME_MAX + 1];
  // The password the login changes to once logged in (zql_login2); only
  // the primary's is used, and emptied once the change ran.
  char new_password[ZQL_NAME_MAX + 1];
  sdint4 isolation;
  sdint4 read_only;
  sdint4 cpr_mode;
  sdint4 tls_mode;
  sdint4 mpp_login;
  sdint4 pwd_life_remaining;
  char svr_version[ZQL_NAME_MAX + 1];
  udint4 svr_version_no;
  sdint4 svr_charset;
  udbyte case_sensitive;
  // login reply
  sdint4 max_row_size;
  // Values the login keeps for attributes and later layers without giving
  // them a meaning; the names say where the reply carries them.
  sdint4 login_word24;  // head u32 at 24, after max_row_size
  udbyte ddl_autocommit;
  udbyte reply_flag34;  // head byte 34, after case_sensitive
  udbyte login_flag43;  // head byte 43: LOBs are identified by table, column and rowid
  udbyte login_flag51;  // head byte 51: LOB lengths and offsets travel as 64-bit values
  sdint2 login_word48;  // head u16 at 48, after stmt_default; -1 after a
                        // reset
  char instance_name[ZQL_NAME_MAX + 1];
  char current_schema[ZQL_NAME_MAX + 1];
  char last_login_ip[65];
  char last_login_time[33];
  // The session's id on the server (login reply), which a cancel from
  // another session names.
  sdint8 sess_id;
  udint4 failed_login_count;
  udint4 login_word_b;  // body u32 between failed_login_count and
                        // pwd_grace_time
  udint4 pwd_grace_time;
  char login_text5[41];  // body text after the three counters
  char current_catalog[ZQL_NAME_MAX + 1];
  char real_user[ZQL_NAME_MAX + 1];
  udbyte real_user_set;
  udbyte ora_date_fmt;
  sdint2 svr_mode;   // 0 normal, 1 primary, 2 standby; -1 unknown
  sdint2 svr_state;  // 3 mount, 4 open, 5 suspend; -1 unknown
  udbyte rank_flag;
  udbyte ctl_node;
  char ssl_dir[ZQL_PATH_MAX + 1];
  char ssl_pwd[ZQL_NAME_MAX + 1];
  char ukey_name[129];
  char ukey_pin[ZQL_NAME_MAX + 1];
  udbyte svr_random[128];
  udint4 svr_random_len;
  udbyte rs_format;
  udbyte svr_flag47;  // start-up head byte 47: the login head word 20 carries
                      // the client kind
  udbyte ssl_sec_level;
  udint8 startup_stamp;
} con_svr_info;

// What the start-up negotiated and the connection side of the login reply
// (con->login).
typedef struct con_login_state {
  // negotiated at start-up
  udint2 protocol_level;
  udint2 login_cipher_suite;
  sdint4 device_mode;  // 0 none, 1 certificate, 2 user key
  void *device_handle;
  void *device_key_handle;
  udbyte dh_private[2][64];  // own key-agreement value of each port, cleared once used
  udbyte plain_pwd_refused;  // the last login stopped before sending a password in clear
  // The connection has a certificate directory (RAZA_ATTR_SSL_PATH, or the
  // login user's SSL_CONFIG entry): a start-up reply without TLS is refused
  // (zql_login_secure_port). conf_ssl_dir is the directory the driver took
  // from SSL_CONFIG, dropped again before the next login.
  udbyte tls_expected;
  char conf_ssl_dir[ZQL_PATH_MAX + 1];
  // login reply, connection side
  udbyte rw_on;  // the server named a standby for read/write separation
  char standby_host[ZQL_NAME_MAX + 1];
  udint2 standby_port;
  udint2 standby_companion;
  sdint2 svr_tz;
  sdint4 stmt_default;
  // Kept for the statements layer, not interpreted here (see above).
  udbyte conn_flag39;  // head byte 39, after svr_state
  udbyte conn_flag54;  // head byte 54, after the keep-alive interval
  sdint4 compat_mode;
  udint4 rowid_max_hpno;
  udint4 rowid_max_epno;
  udint4 rowid_epno_bits;
  udint4 rowid_real_bits;
  udint4 n_login_vals;  // values after the compatibility mode, not interpreted
  udint4 login_vals[8];
} con_login_state;

// The protocol level this client speaks, and its version text.
#define ZQL_CLIENT_PROTOCOL_LEVEL 21
#define ZQL_CLIENT_RELEASE "V1.0.12.06-Build(2026.12.26)"

#define ZQL_RADIUS_TEXT_MAX 512
#define ZQL_LOGIN_CIPHER_MAX 256

// Resets a server record after its port: defaults of a fresh login.
ZQL_EXPORT void zql_init_key_info(dhcon *con, sdint4 standby);
// Both records set up; the ports are made by the first login.
ZQL_EXPORT void zql_alloc_con_svr_info(dhcon *con);
// Disconnects and frees both ports.
void zql_free_con_svr_ports(dhcon *con);
// A port of the connection's transport and settings, not connected.
void zql_init_comm_port_low(struct comm_port *port, dhcon *con);
// The record of the current server (the standby while cur_server is 1, else
// the primary) gets a port unless it has one: 1, or -1 when out of memory
// (the record's port stays null).
sdint4 zql_init_comm_port(dhcon *con);
// Disconnects the record's port, returns its cipher session and frees it.
void zql_deinit_comm_port(dhcon *con, con_svr_info *record);

ZQL_EXPORT sdint4 zql_try_login(dhcon *con, sdint4 standby);
ZQL_EXPORT sdint4 zql_req_startup(dhcon *con, msgbuf *buf, sdint4 standby);
ZQL_EXPORT sdint4 zql_resp_startup(dhcon *con, msgbuf *buf);
// Bounds checks of the two replies: ZQL_VALIDATE_OK or -70101. The reply
// validation (zql_msg_validate) calls them.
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
// Gives the transport the key-exchange libraries' session release (done by
// the first login).
void zql_login_register_session_destroy(void);

// The client's version text (the release without its letter, cut at '-').
const char *zql_client_version_text(void);

// The password change a login carries (device user keys only): the pending
// new password, the change run after the login (0, or -1 with the
// connection disconnected and the failure recorded), its request (command
// 25) and the reply opened under the user key (0 or -1 after a record).
void zql_login_set_new_pwd(dhcon *con, const char *new_pwd);
ZQL_EXPORT sdint4 zql_chg_user_pwd(dhcon *con);
ZQL_EXPORT sdint4 zql_req_passwd_chg(msgbuf *buf, const udbyte *data, udint4 length);
ZQL_EXPORT sdint4 zql_resp_nsimple_for_zb(dhcon *con, msgbuf *buf);
// Whether a one-server login that ended with rc keeps the device's user key
// open for the password change after it.
bool zql_login_keeps_ukey(const dhcon *con, sdint4 standby, sdint4 rc);
// Closes a user key kept for a change and drops the pending new password.
void zql_login_forget_new_pwd(dhcon *con);

// Key agreement: slots that start at the crypto layer's functions
// (kx_dh_gen_respective_key, kx_dh_gen_common_key); tests may replace them.
typedef struct zql_dh_ops {
  sdint4 (*gen_respective_key)(udbyte *private_out, udbyte *public_out, udint4 *public_len_out);
  sdint4 (*gen_common_key)(const udbyte *own_public, const udbyte *own_private,
                           const udbyte *peer_public, udbyte *key_out);
} zql_dh_ops;
zql_dh_ops *zql_login_dh_ops(void);

// Whether a message cipher or digest id is one this client trusts; others
// are accepted with a WARNING.
sdint4 zql_login_cipher_is_strong(udint4 id);

ZQL_C_END
