// Logging in to one server: port, start-up exchange, then the login
// exchange of zql_login_msg.cpp.
#include "zql/src/net/zql_login.h"

#include <errno.h>
#include <string.h>

#include <mutex>
#include <string>

#include "base/kx_base.h"
#include "comm/comm_inet.h"
#include "comm/comm_ipc.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "comm/comm_rdma.h"
#include "comm/comm_rudp.h"
#include "crypto/cyt.h"
#include "crypto/cyt_dh.h"
#include "crypto/cyt_ext.h"
#include "err/elog.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mout.h"
#include "pub/utl_misc.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login_priv.h"
#include "zql/src/net/zql_login_tls.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/types/zql_util.h"

namespace zql_login_impl {

// Sets a reader over the head and as much body as the head's length field states, so bytes
// received past that are left out. A body longer than what arrived is refused: of 100 bytes
// received behind a 64-byte head, a stated body of 36 passes and one of 37 fails. On false, *out
// is left as it was.
bool reply_of(msgbuf *buf, zql::msg_reader *out) {
  if (buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE) return false;
  udint8 body = kx_le_get_u32(buf->reply + MSG_HEAD_OFF_LEN);
  // The length test above keeps this subtraction from wrapping for a reply shorter than its head.
  if (body > buf->reply_len - MSG_HEAD_SIZE) return false;
  *out = zql::msg_reader(buf->reply, MSG_HEAD_SIZE + body, RPL_BODY);
  return true;
}

// Spells a client text in the server's code page, the way c2s_mode selects, and returns its length
// without the closing zero, or -1. One byte of cap is kept for that zero, so a cap of 513 takes
// 512 bytes and refuses 513. The plain copy returns -1 without touching dst, so callers must test
// the result and not dst.
sdint4 conv_c2s(const con_cnvt_info &ci, const char *src, udint4 len, char *dst, udint4 cap) {
  if (cap == 0) return -1;
  slength chars = 0, used = 0, out = 0;
  const slength room = static_cast<slength>(cap) - 1;
  sdint4 r;
  switch (ci.c2s_mode) {
    case 1:
      r = kx_UtfToLocal(src, len, ci.server_code, dst, room, &chars, &used, &out);
      break;
    case 2:
      r = kx_LocalToUtf(src, len, ci.local_code, dst, room, &chars, &used, &out);
      break;
    case 3:
      r = kx_GbkToGb18030(src, len, dst, room, &chars, &used, &out);
      break;
    default:
      if (len >= cap) return -1;
      memcpy(dst, src, len);
      dst[len] = 0;
      return static_cast<sdint4>(len);
  }
  // A text that does not convert whole, or does not fit, is not sent cut.
  if (r != MBS_OK || used != static_cast<slength>(len) || out > room) {
    dst[0] = 0;
    return -1;
  }
  dst[out] = 0;
  return static_cast<sdint4>(out);
}

// cap must be at least 1: cap - 1 is unsigned and would wrap to the largest value for 0.
udint4 conv_s2c(const con_cnvt_info &ci, const udbyte *src, udint4 len, char *dst, udint4 cap) {
  return zql_resp_s2c(&ci, 1, src, len, dst, cap, cap - 1);
}

// Sets the server's code page and the conversion modes that follow from it.
// A field is written only when it changes: a server switch of a shared
// connection runs beside threads still reading the last reply with these
// values, and a switch to a server of the same code page changes nothing.
void set_server_code(con_cnvt_info *ci, sdint4 code) {
  if (ci->server_code != code) ci->server_code = code;
  // Both modes start at 0, so a server code of 0 turns conversion off, and conv_c2s then copies
  // the bytes as they are.
  sdint4 c2s = 0, s2c = 0;
  if (code != 0) {  // 0: not known yet
    c2s = zql_need_cnvt(ci->local_code, code, ZQL_CNVT_DIR_TO_SERVER);
    s2c = zql_need_cnvt(ci->local_code, code, ZQL_CNVT_DIR_FROM_SERVER);
  }
  if (ci->c2s_mode != c2s) ci->c2s_mode = c2s;
  if (ci->s2c_mode != s2c) ci->s2c_mode = s2c;
}

// The text of the error is read with the connection's present conversion settings. A reply that
// names the server's character set must therefore go through set_server_code first, as
// zql_resp_startup does.
void rec_reply_err(dhcon *con, msgbuf *buf) {
  zql_resp_record_err(&con->diag, buf, &con->cnvt_info);
}

// Empties the buffer for a new request but carries the server index over the reset, because
// zql_resp_startup later reads buf->server to pick the record it fills.
void start_request(msgbuf *buf, udint2 command, udint4 stmt_id) {
  sdint4 server = buf->server;
  msgbuf_reset(buf);
  buf->server = server;
  msgbuf_set_stmt_id(buf, stmt_id);
  msgbuf_set_ncmd(buf, command);
}

// Sends the finished request and waits for its reply. It returns 0 with a reply of at least a full
// head, or a client code already put in the diagnostics, so callers add no record of their own.
sdint4 exchange(dhcon *con, sdint4 standby, msgbuf *buf) {
  comm_port *port = zql_svr_info(con, standby)->port;
  if (port == nullptr) {
    zql_diag(con, EC_ZQL_COMM_FAILURE);
    return EC_ZQL_COMM_FAILURE;
  }
  msgbuf_set_nlen(buf);
  // A transport failure is a lost connection; other framing codes are
  // recorded as they are.
  sdint4 rc = zql_exch_send(port, buf);
  if (rc != 0) {
    rc = zql_map_comm_code(rc);
    zql_diag(con, rc);
    return rc;
  }
  rc = zql_exch_recv(con, buf, port, 0);
  if (rc != 0 || buf->reply_len < MSG_HEAD_SIZE) {
    msgbuf_reply_clear(buf);
    // Worked out before the next line gives rc a new value, since a short reply (rc 0) must not
    // count as a time-out. The port's own text goes into the record for a time-out alone.
    const bool late = rc != 0 && port->err_code == ETIMEDOUT;
    rc = rc == 0 ? EC_ZQL_COMM_FAILURE : zql_map_comm_code(rc);  // 0: a reply shorter than its head
    zql_diag(con, rc, late ? port->err_text : nullptr);
    return rc;
  }
  return 0;
}

// Protocol type 4 is the Unix socket (see vio_type_of), where a port number means nothing, so the
// host stands alone. The other types give host and port, such as "db1:7000".
std::string where_of(const dhcon *con, const con_svr_info *s) {
  if (con->svc_conf.protocol_type == 4) return s->host;
  return std::string(s->host) + ":" + std::to_string(s->svr_port);
}

}  // namespace zql_login_impl

using namespace zql_login_impl;

// ---- key agreement --------------------------------------------------------

namespace {
// The key agreement of a login goes through this table, one for the whole process.
// zql_login_dh_ops hands out the table itself and not a copy, so replacing an entry changes the
// later logins of all connections.
zql_dh_ops g_dh_ops = {kx_dh_gen_respective_key, kx_dh_gen_common_key};
}  // namespace

extern "C" {

zql_dh_ops *zql_login_dh_ops(void) { return &g_dh_ops; }

// The algorithm comes from the bits of the id, the mode from the low byte of the cipher's work
// mode. A listed digest is strong whatever its mode, a listed block cipher unless it runs in ECB:
// AES256 in ECB gives 0. An unknown id gives 0 too. In this file the answer leads to a log warning
// and does not stop a login.
sdint4 zql_login_cipher_is_strong(udint4 id) {
  const cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (c == nullptr) return 0;
  udint4 alg = id & CYT_ALG_MASK, mode = c->work_mode & 0xFF;
  switch (alg) {
    case CYT_ALG_SHA256:
    case CYT_ALG_SHA384:
    case CYT_ALG_SHA512:
    case CYT_ALG_SM3:
      return 1;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256:
    case CYT_ALG_SM4:
      return mode != CYT_MODE_ECB && mode != CYT_MODE_ECB_NOPAD;
    default:
      return 0;
  }
}

// Drops one leading character that is not a digit, and everything from the first dash: "V1.2.3-45"
// becomes "1.2.3". The text is built on the first call and kept in a static, so the pointer stays
// good for later use and must not be freed.
const char *zql_client_version_text(void) {
  static const std::string text = [] {
    std::string r = ZQL_CLIENT_RELEASE;
    if (!r.empty() && (r[0] < '0' || r[0] > '9')) r.erase(0, 1);
    size_t dash = r.find('-');
    if (dash != std::string::npos) r.resize(dash);
    return r;
  }();
  return text.c_str();
}

// ---- server records and ports ---------------------------------------------

void zql_init_key_info(dhcon *con, sdint4 standby) {
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  // The port pointer is saved around this clearing, or a port still held by the record would be
  // lost without being closed. The rest goes, host and user included, so the caller fills those in
  // afterwards.
  memset(s, 0, sizeof *s);
  s->port = port;
  s->svr_port = ZQL_DEFAULT_PORT;
  s->isolation = 1;
  s->read_only = 0;
  s->svr_mode = -1;
  s->svr_state = -1;
  s->login_word48 = -1;
  s->mpp_login = 0;
  // This is the mode to ask for. zql_resp_startup overwrites it with the mode granted, so a later
  // start-up on a record not initialized again asks for what the server granted last.
  s->cpr_mode = zql_mdl_get_compress_msg() ? 2 : 0;
}

void zql_alloc_con_svr_info(dhcon *con) {
  for (int i = 0; i < 2; i++) {
    // Must come before zql_init_key_info, which keeps whatever port pointer it finds; in fresh
    // memory that would be a stray value.
    con->svr_info[i].port = nullptr;
    zql_init_key_info(con, i);
  }
  con->dtfmt.num_decimal_sep = '.';
  con->dtfmt.num_group_sep = ',';
}

// Closes and frees a record's port. The library session goes back while the port still holds it,
// and the session key is wiped before the memory is released. The record's pointer ends up null,
// so a second call returns at once.
void zql_deinit_comm_port(dhcon *con, con_svr_info *record) {
  comm_port *p = record->port;
  if (p == nullptr) return;
  comm_server_disconnect_port(p);
  comm_port_free_psess(p, con->svc_conf.shake_crypto);
  comm_port_deinit(nullptr, p);
  memset(p->session_key, 0, sizeof p->session_key);
  di_free(nullptr, p);
  record->port = nullptr;
  // The record's address tells which private key slot belongs to it; a record that is not the
  // second one of the connection counts as the primary.
  const size_t i = record == &con->svr_info[1] ? 1 : 0;
  memset(con->login.dh_private[i], 0, sizeof con->login.dh_private[i]);
}

void zql_free_con_svr_ports(dhcon *con) {
  for (con_svr_info &s : con->svr_info) zql_deinit_comm_port(con, &s);
}

// Undoes device_block in reverse: the user key is destroyed first, then the device is logged out.
// The library is found by the name in the server record, so call this before zql_init_key_info
// clears that name. Both handles end up null, which makes a repeated call do nothing.
void zql_logout_ukey(dhcon *con, sdint4 standby) {
  const con_svr_info *s = zql_svr_info(con, standby);
  cyt_crypto *lib = s->ukey_name[0] ? cyt_find_crypto(s->ukey_name, 2) : nullptr;
  if (lib && con->login.device_key_handle && lib->cipher_user_auth_destroy_key)
    reinterpret_cast<cyt_plg_auth_destroy_fn>(lib->cipher_user_auth_destroy_key)(
        nullptr, con->login.device_key_handle);
  if (lib && con->login.device_handle && lib->crypto_logout)
    reinterpret_cast<cyt_plg_logout_fn>(lib->crypto_logout)(con->login.device_handle);
  con->login.device_key_handle = nullptr;
  con->login.device_handle = nullptr;
}

}  // extern "C"

namespace {

// The longest user name a user key is made for, as the server spells it.
constexpr udint4 kUkeyUserMax = 512;

// The device block of the start-up request: the device logged in with the
// PIN, its mode, and its certificate (mode 1). 0, or -1 after a record.
sdint4 device_block(dhcon *con, con_svr_info *s, msgbuf *buf) {
  // Device libraries are looked up with kind 2, key-exchange libraries elsewhere in this file with
  // kind 1.
  cyt_crypto *lib = cyt_find_crypto(s->ukey_name, 2);
  if (lib == nullptr || lib->crypto_login == nullptr) {
    zql_diag(con, EC_ZQL_INVALID_UKEY_NAME);
    return -1;
  }
  if (!reinterpret_cast<cyt_plg_login_fn>(lib->crypto_login)(
          &con->login.device_handle, s->ukey_pin, static_cast<udint4>(strlen(s->ukey_pin)))) {
    // A login that failed leaves no handle behind, or zql_logout_ukey would later log out a device
    // that was not logged in.
    con->login.device_handle = nullptr;
    zql_diag(con, EC_ZQL_INVALID_UKEY_PIN);
    return -1;
  }
  // A library that cannot tell its mode is taken as a certificate device, mode 1.
  const sdint4 mode = lib->cipher_get_auth_type
                          ? reinterpret_cast<sdint4 (*)(void)>(lib->cipher_get_auth_type)()
                          : 1;
  if (mode != 1 && mode != 2) {
    zql_diag(con, EC_ZQL_INVALID_UKEY_NAME);
    return -1;
  }
  std::string cert(RPL_DEVICE_CERT_MAX, '\0');
  // n goes in as the room in cert and comes back as the length used. Both branches refuse a
  // returned length above the room, because msgbuf_write below reads n bytes from cert.
  udint4 n = RPL_DEVICE_CERT_MAX;
  if (mode == 1) {
    if (lib->crypto_read_cert == nullptr ||
        !reinterpret_cast<cyt_plg_read_cert_fn>(lib->crypto_read_cert)(
            con->login.device_handle, reinterpret_cast<udbyte *>(&cert[0]), &n) ||
        n > RPL_DEVICE_CERT_MAX) {
      zql_diag(con, EC_ZQL_INVALID_UKEY_CERT);
      return -1;
    }
  } else {
    // A user key made for the user name as the server spells it; its data
    // goes where a certificate would.
    char user[kUkeyUserMax + 1];
    const sdint4 ul =
        conv_c2s(con->cnvt_info, s->user, static_cast<udint4>(strlen(s->user)), user, sizeof user);
    // Reached when the name does not convert whole or takes more than 512 bytes in the server's
    // code page. A key for a shortened name would belong to another user.
    if (ul < 0) {
      zql_diag(con, EC_ZQL_INVALID_USER_OR_PWD);
      return -1;
    }
    if (lib->cipher_user_auth_gen_key == nullptr ||
        !reinterpret_cast<cyt_plg_auth_gen_key_fn>(lib->cipher_user_auth_gen_key)(
            nullptr, &con->login.device_key_handle, reinterpret_cast<udbyte *>(&cert[0]), &n,
            reinterpret_cast<const udbyte *>(user), static_cast<udint4>(ul)) ||
        n > RPL_DEVICE_CERT_MAX) {
      zql_diag(con, EC_ZQL_INVALID_UKEY_NAME);
      return -1;
    }
  }
  // Set once the device data is at hand. The validator and the parser of the reply both use it to
  // decide whether a device part follows, and in which form.
  con->login.device_mode = mode;
  // The block is a u8 mode, a u32 length with the library name, then a u32 length with the
  // certificate or key data. Without a device zql_req_startup writes a single 0 byte in its place.
  msgbuf_write_1byte(buf, static_cast<udbyte>(mode));
  const auto nl = static_cast<udint4>(strlen(s->ukey_name));
  msgbuf_write_4bytes(buf, nl);
  msgbuf_write(buf, s->ukey_name, nl);
  msgbuf_write_4bytes(buf, n);
  msgbuf_write(buf, cert.data(), n);
  return 0;
}

// Ends the session but keeps the port in the record for another attempt, unlike
// zql_deinit_comm_port, which frees it. The private key of an unfinished key agreement is wiped as
// well.
void disconnect(dhcon *con, sdint4 standby) {
  comm_port *p = zql_svr_info(con, standby)->port;
  if (p) comm_server_disconnect_port(p);
  memset(con->login.dh_private[standby ? 1 : 0], 0, 64);
}

// Has to run before the start-up request, which is sent before anything is agreed: no cipher or
// digest (-1), no compression (function 255), and no key material from the session before.
void reset_negotiated(comm_port *p) {
  p->cipher_id = -1;
  p->hash_id = -1;
  p->digest_len = 0;
  p->login_key_only = 0;
  p->crc_mode = 0;
  comm_port_set_msg_cpr(p, 0, 255);
  memset(p->session_key, 0, sizeof p->session_key);
  memset(p->dh_public, 0, sizeof p->dh_public);
  p->dh_public_len = 0;
  p->heartbeat = 0;
  p->stamp_on = 0;
  p->startup_stamp = 0;
}

// Types outside 1 to 4, 0 included, fall back to TCP.
udint4 vio_type_of(sdint4 protocol_type) {
  switch (protocol_type) {
    case 1:
      return VIO_TYPE_UDP;
    case 2:
      return VIO_TYPE_IPC;
    case 3:
      return VIO_TYPE_RDMA;
    case 4:
      return VIO_TYPE_UNIX;
    default:
      return VIO_TYPE_TCP;
  }
}

// A port for the connection's transport, not connected yet; null when out
// of memory.
comm_port *new_port(dhcon *con) {
  auto *p = static_cast<comm_port *>(di_malloc(nullptr, sizeof(comm_port), KX_FLINE));
  if (p != nullptr) zql_init_comm_port_low(p, con);
  return p;
}

// Reliable UDP takes the module's settings, and the first UDP login starts
// the liveness thread that probes idle ports.
void start_udp() {
  vioudp_register();
  udp_sys *sys = vioudp_get_sys();
  vioudp_set_conf(sys, zql_mdl_get_enable_udp(), zql_mdl_get_udp_max_idle(),
                  zql_mdl_get_udp_btu_count(), zql_mdl_get_udp_trace_mode());
  vioudp_enter(sys);
  // A thread state other than 0 means there is nothing to start, so a later UDP login that finds
  // the thread there just renews the settings above.
  if (__atomic_load_n(&sys->thread_state, __ATOMIC_ACQUIRE) == 0) vioudp_detect_thread_create(sys);
  vioudp_leave(sys);
}

// An unknown value gives -1, which zql_resp_startup drops in favour of the character set it had.
// The error form of the reply numbers the sets from 1 and not from 0, so it cannot use this
// function.
sdint4 charset_page(udint4 v) {
  return v == 0 ? PG_GB18030 : v == 1 ? PG_UTF8 : v == 2 ? PG_EUC_KR : -1;
}

// Client codes count downwards, so ZQL_ERR_FIRST is the upper bound and ZQL_ERR_LAST the lower. A
// code outside the two is taken as the server's own.
bool is_client_code(sdint4 code) { return code <= ZQL_ERR_FIRST && code >= ZQL_ERR_LAST; }

// Why an exchange of the port ended, from what the stream left on it.
std::string transport_reason(const comm_port *p) {
  // Code 0 means the stream ended without an error. Time-outs are worded here, codes from CR_FIRST
  // to CR_LAST bring their text on the port, and the rest are treated as errno values.
  udint4 e = p->err_code;
  if (e == 0) return "the server closed the connection";
  if (e == ETIMEDOUT || e == EAGAIN) return "no reply in time (time-out)";
  if (e >= CR_FIRST && e <= CR_LAST) return p->err_text;
  char sys[128];
  // This form of strerror_r returns the text, which need not lie in sys, so the returned pointer
  // is what gets copied into the string.
  return strerror_r(static_cast<int>(e), sys, sizeof sys);
}

// Gives the first record of a failed one-server login (record first: a
// standby's login follows the records of the primary's) its detail, unless
// a step below wrote one: where, which step, and the code with its text
// (a server's refusal keeps the server's code and text).
void describe_failure(dhcon *con, sdint4 standby, const char *step, bool transport, sdint4 first) {
  diag_rec *r = zql_get_diag_nth_rec(&con->diag, first);
  if (r == nullptr || r->detail != nullptr) return;
  const con_svr_info *s = zql_svr_info(con, standby);
  // The detail comes out as "db1:7000: the server refused the login: [code] text" for a server's
  // code, and as "db1:7000: start-up: [code] text (reason)" for a client's, the reason being added
  // when the exchange itself failed.
  std::string d = where_of(con, s) + ": ";
  std::string text;
  if (r->msg != nullptr) {
    text.assign(r->msg, static_cast<size_t>(r->msg_len));
  } else if (const char *t = zql_msg_text(r->code, KX_LANG_EN)) {
    text = t;
  }
  if (!is_client_code(r->code)) {
    d += "the server refused the ";
    d += step;
    d += ": [" + std::to_string(r->code) + "] " + text;
  } else {
    d += step;
    d += ": [" + std::to_string(r->code) + "] " + text;
    if (transport && s->port != nullptr) d += " (" + transport_reason(s->port) + ")";
  }
  zql_diag_set_detail(&con->diag, first, d.c_str());
}

void warn_weak(const char *what, udint4 id) {
  // An id of all ones means that no algorithm was chosen, which is not a weak choice and gives no
  // warning.
  if (id == 0xFFFFFFFFu || zql_login_cipher_is_strong(id)) return;
  const cyt_cipher *c = cyt_find_cipher_by_id(id);
  zql_log_warn("server chose the weak %s %s (id %u)", what, c && c->name ? c->name : "?", id);
}

}  // namespace

extern "C" {

// Writes the fixed head fields and then the body: version text, device block, key exchange data,
// cipher suites. The body parts follow each other without offsets, so their order is part of the
// protocol. Returns 0, or -1 with a record written; on -1 the buffer may hold half a request and
// must not be sent.
sdint4 zql_req_startup(dhcon *con, msgbuf *buf, sdint4 standby) {
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  const zql_svc_opts &o = con->svc_conf;
  buf->server = standby ? 1 : 0;
  start_request(buf, CMD_STARTUP, 0);
  // A named key-exchange library wins over the built-in agreement: with shake_crypto set and
  // login_encrypt 1 the request asks for kind 2 with 3 parts, and no DH value is written.
  const bool ext = o.shake_crypto[0] != 0;
  const bool dh = !ext && o.login_encrypt == 1;
  msgbuf_set_field_4bytes(buf, RQL_STARTUP_WORD20, 0);
  msgbuf_set_field_4bytes(buf, RQL_STARTUP_CPR_MODE, static_cast<udint4>(s->cpr_mode));
  msgbuf_set_field_1byte(buf, RQL_STARTUP_KX, ext ? 2 : dh ? 1 : 0);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_KX_PARTS, ext ? 3 : dh ? 2 : 0);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_BYTE30, 2);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_CPR_FUN,
                         s->cpr_mode != 0 ? zql_mdl_get_msgcpr_fun_id() : 255);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_CERT, con->attr.login_cert[0] ? 1 : 0);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_BYTE33, 0);
  msgbuf_set_field_1byte(buf, RQL_STARTUP_BYTE34, 1);
  msgbuf_set_field_2bytes(buf, RQL_STARTUP_LEVEL, ZQL_CLIENT_PROTOCOL_LEVEL);

  const char *ver = zql_client_version_text();
  msgbuf_write_4bytes(buf, static_cast<udint4>(strlen(ver)));
  msgbuf_write(buf, ver, static_cast<udint4>(strlen(ver)));

  // The device the connection names (its library and PIN).
  if (!s->ukey_name[0] && con->attr.ukey_name[0]) {
    // Copied into the server record because device_block and zql_logout_ukey both look the library
    // up by the name there. A device the record already names is kept.
    snprintf(s->ukey_name, sizeof s->ukey_name, "%s", con->attr.ukey_name);
    snprintf(s->ukey_pin, sizeof s->ukey_pin, "%s", con->attr.ukey_pin);
  }
  if (s->ukey_name[0]) {
    if (device_block(con, s, buf) != 0) return -1;
  } else {
    if (o.ukey_login == 1) {
      zql_diag(con, EC_ZQL_UKEY_NOT_CONFIGURED);
      return -1;
    }
    // Clears the mode of an earlier login, or the reply would be searched for a device part that
    // this request did not ask for.
    con->login.device_mode = 0;
    msgbuf_write_1byte(buf, 0);
  }

  if (ext) {
    cyt_crypto *lib = cyt_find_crypto(o.shake_crypto, 1);
    if (port == nullptr || lib == nullptr || lib->cipher_gen_respective_key == nullptr ||
        lib->cipher_gen_common_key == nullptr) {
      zql_diag(con, EC_ZQL_INVALID_COMM_ENGINE);
      return -1;
    }
    udbyte data[RPL_STARTUP_KX_MAX];
    udint4 n = sizeof data;
    // Gives back the session of an earlier login before the call below stores a new one in the
    // same field.
    comm_port_free_psess(port, o.shake_crypto);
    if (!reinterpret_cast<cyt_plg_gen_respective_key_fn>(lib->cipher_gen_respective_key)(
            &port->ext_session, data, &n, nullptr, nullptr) ||
        n > sizeof data) {
      zql_diag(con, EC_ZQL_COMM_FAILURE);
      return -1;
    }
    const auto nl = static_cast<udint2>(strlen(o.shake_crypto));
    msgbuf_write_2bytes(buf, nl);
    msgbuf_write(buf, o.shake_crypto, nl);
    msgbuf_write_4bytes(buf, n);
    msgbuf_write(buf, data, n);
  }
  if (dh) {
    // Anything but 64 coming back in n is a failure. The private half stays in con->login, and the
    // public half is sent and also kept on the port, since gen_common_key needs both once the
    // reply is in.
    udint4 n = 0;
    if (port == nullptr ||
        !zql_login_dh_ops()->gen_respective_key(con->login.dh_private[buf->server], port->dh_public,
                                                &n) ||
        n != 64) {
      zql_diag(con, EC_ZQL_COMM_FAILURE);
      return -1;
    }
    port->dh_public_len = 64;
    msgbuf_write_4bytes(buf, 64);
    msgbuf_write(buf, port->dh_public, 64);
  }

  // Offers just the suites whose cipher this client can find, index 1 ahead of index 0. With both
  // present the body ends with the count 2, then 1 and 0; with none it ends with the count 0.
  udint2 suites[2];
  udint2 n = 0;
  for (sdint4 idx : {1, 0})
    if (cyt_find_cipher_by_id(cyt_get_login_cipher_suite_id(idx)) != nullptr)
      suites[n++] = static_cast<udint2>(idx);
  msgbuf_write_2bytes(buf, n);
  for (udint2 i = 0; i < n; i++) msgbuf_write_2bytes(buf, suites[i]);
  // The writes above are not tested one by one, so this test must stay behind the last of them.
  if (msgbuf_status(buf) != 0) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

// Walks the reply without storing anything, in the same order as zql_resp_startup; a change to the
// layout must be made in both. A reply with another code or a non-zero return code passes once its
// error block reads well, and is left to the parser to report.
sdint4 zql_validate_startup(msgbuf *buf, dhcon *con) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) return EC_ZQL_INVALID_COMM_MSG;
  if (!zql::read_err_block(c, true, nullptr)) return EC_ZQL_INVALID_COMM_MSG;
  if (reply_code(c) != ZQL_REPLY_STARTUP || reply_ret(c) != 0) return EC_ZQL_SUCCESS;
  const udbyte kx = c.u8_at(RPL_STARTUP_KX), ciphers = c.u8_at(RPL_STARTUP_CIPHERS);
  // Servers up to level 20 send their version text first; above that the body starts with the next
  // part.
  if (c.u16_at(RPL_STARTUP_LEVEL) <= 20) c.text32(RPL_STARTUP_VERSION_MAX);
  if (c.remaining() > 0 && con->login.device_mode != 0) {
    if (con->login.device_mode == 2)
      c.text16(RPL_STARTUP_DEVICE_MAX);
    else
      c.skip(RPL_STARTUP_DEVICE_FIXED);
  }
  if (ciphers != 0) c.u32();
  if (kx == 1) {
    // Fails the reader by hand, so that the single test of c.ok() below reports a wrong length
    // like a body that ends too soon.
    if (c.u32() != RPL_STARTUP_DH_LEN) c.fail();
    c.skip(RPL_STARTUP_DH_LEN);
  } else if (kx == 2) {
    c.text32(RPL_STARTUP_KX_MAX);
  }
  if (ciphers == 2) c.u32();
  if (!c.ok()) return EC_ZQL_INVALID_COMM_MSG;
  udint8 rest = c.remaining();
  // What is left may be nothing, the 8-byte start-up stamp, or the stamp with a 2-byte suite and
  // possibly more. So 1 to 7 bytes and 9 bytes are refused, being a field cut short.
  if (rest != 0 && rest != 8 && rest < 10) return EC_ZQL_INVALID_COMM_MSG;
  return EC_ZQL_SUCCESS;
}

// Stores what the server granted in the server record, the port and the connection, and finishes
// the key agreement. Returns 0, or -1 with a record written. On -1 some fields may already be set,
// so the session must be given up; zql_try_login does this by disconnecting.
sdint4 zql_resp_startup(dhcon *con, msgbuf *buf) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  const sdint4 standby = buf->server == 1;
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  const udint2 code = reply_code(c);
  const sdint4 ret = reply_ret(c);
  // A start-up reply is let through with any return code, an error reply just with a negative one.
  // Anything else is not an answer to this request, so its body is not read as an error text.
  if (!(code == ZQL_REPLY_STARTUP || (code == ZQL_REPLY_ERROR && ret < 0))) {
    zql_diag(con, EC_ZQL_SOCKET_CONN_FAILURE);
    std::string d = where_of(con, s) + ": start-up: the reply is not a start-up reply (reply " +
                    std::to_string(code) + ", return code " + std::to_string(ret) + ")";
    zql_diag_set_detail(&con->diag, -1, d.c_str());
    return -1;
  }
  if (code != ZQL_REPLY_STARTUP || ret != 0) {
    udint4 cs = c.u32_at(RPL_STARTUP_TLS_MODE);  // the character set in this form
    if (cs != 0) {
      // Here 1 is GB18030, 2 UTF-8 and 3 EUC-KR, one higher than in the normal form; 0 tells
      // nothing, and an unknown number keeps the present set. This comes before rec_reply_err so
      // that the error text is converted from the right code page.
      sdint4 page = cs == 1 ? PG_GB18030 : cs == 2 ? PG_UTF8 : cs == 3 ? PG_EUC_KR : s->svr_charset;
      s->svr_charset = page;
      set_server_code(&con->cnvt_info, page);
    }
    rec_reply_err(con, buf);
    return -1;
  }
  if (!zql::read_err_block(c, false, nullptr) || port == nullptr) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  s->tls_mode = c.i32_at(RPL_STARTUP_TLS_MODE);
  s->pwd_life_remaining = c.i32_at(RPL_STARTUP_PWD_LIFE);
  sdint4 page = charset_page(c.u32_at(RPL_STARTUP_CHARSET));
  // An unknown number leaves svr_charset alone, and the next line then applies the set known
  // before.
  if (page > 0) s->svr_charset = page;
  set_server_code(&con->cnvt_info, s->svr_charset);
  s->cpr_mode = c.i32_at(RPL_STARTUP_CPR_MODE);
  if (s->cpr_mode != 0) {
    comm_port_set_msg_cpr(port, static_cast<udint2>(s->cpr_mode), c.u8_at(RPL_STARTUP_CPR_FUN));
    if (s->cpr_mode == 2) comm_port_set_local_flag(port);
  } else {
    comm_port_set_msg_cpr(port, 0, 255);
  }
  s->case_sensitive = c.u32_at(RPL_STARTUP_CASE) != 0;
  const udbyte kx = c.u8_at(RPL_STARTUP_KX), cipher_parts = c.u8_at(RPL_STARTUP_CIPHERS);
  s->rs_format = c.u8_at(RPL_STARTUP_RS_FORMAT);
  port->crc_mode = c.u8_at(RPL_STARTUP_CRC_MODE);
  s->svr_flag47 = c.u8_at(RPL_STARTUP_FLAG47);
  con->login.protocol_level = c.u16_at(RPL_STARTUP_LEVEL);
  con->route.resp_level = con->login.protocol_level;
  s->ssl_sec_level = c.u8_at(RPL_STARTUP_SSL_LEVEL);

  // Above level 20 there is no version text, so the version fields keep what they held and the
  // version test below does not apply.
  if (con->login.protocol_level <= 20) {
    zql::msg_text vt = c.text32();
    // The length is tested before the copy, which also needs room for the closing zero.
    if (!c.ok() || vt.len > ZQL_NAME_MAX) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    memcpy(s->svr_version, vt.p, vt.len);
    s->svr_version[vt.len] = 0;
    std::string v(s->svr_version);
    v += '-';
    s->svr_version_no = utl_version_to_number(v.c_str());
    // 0x6FFFFFF is still refused; 0x7000000 is the lowest version number accepted.
    if (s->svr_version_no <= 0x6FFFFFFu) {
      zql_diag(con, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
      return -1;
    }
  }
  if (c.remaining() > 0 && con->login.device_mode != 0) {
    // Mode 2 sends its own u16 length, while a certificate device gets a fixed 16 bytes. The
    // length is held against svr_random before the copy.
    udint4 n = con->login.device_mode == 2 ? c.u16() : RPL_STARTUP_DEVICE_FIXED;
    const udbyte *t = c.bytes(n);
    if (!c.ok() || n > sizeof s->svr_random) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    memcpy(s->svr_random, t, n);
    s->svr_random_len = n;
  } else if (c.remaining() == 0) {
    s->svr_random_len = 0;
  }
  port->cipher_id = -1;
  port->hash_id = -1;
  port->digest_len = 0;
  port->login_key_only = 0;
  if (cipher_parts != 0) {
    udint4 id = c.u32();
    if (!c.ok()) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    if (id != 0xFFFFFFFFu) {
      const cyt_cipher *ci = cyt_find_cipher_by_id(id);
      // A cipher without padding cannot carry bodies of any length.
      if (ci == nullptr || !cyt_cipher_is_encrypt(ci) || cyt_cipher_is_nopad(ci)) {
        zql_diag(con, EC_ZQL_MSG_DECRYPT_ERROR);
        return -1;
      }
      warn_weak("message cipher", id);
    }
    // All ones becomes -1 here, the same value as when no cipher part was sent, so later tests
    // need to look for -1 alone.
    port->cipher_id = static_cast<sdint4>(id);
  }
  if (kx == 1) {
    // Depends on cipher_id being read already: a key was agreed, but there is no cipher for the
    // messages.
    if (port->cipher_id == -1) port->login_key_only = 1;
    udint4 n = c.u32();
    const udbyte *peer = c.bytes(n);
    if (!c.ok() || n != RPL_STARTUP_DH_LEN) {
      zql_diag(con, !c.ok() ? EC_ZQL_INVALID_COMM_MSG : EC_ZQL_COMM_FAILURE);
      return -1;
    }
    // The agreement refuses a degenerate peer value (below 2, at or above
    // p - 1); the login's own key-agreement slot may be a test double.
    if (!cyt_internal::dh_peer_value_ok(peer) ||
        !zql_login_dh_ops()->gen_common_key(port->dh_public, con->login.dh_private[standby], peer,
                                            port->session_key)) {
      zql_diag(con, EC_ZQL_COMM_FAILURE);
      return -1;
    }
    // The private value has done its work once the common key exists. On the failure paths above
    // it is wiped by disconnect, which zql_try_login calls when it gives up.
    memset(con->login.dh_private[standby], 0, 64);
  } else if (kx == 2) {
    udint4 n = c.u32();
    const udbyte *peer = c.bytes(n);
    if (!c.ok()) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    // Must be the library zql_req_startup began the exchange with, because port->ext_session is
    // that library's own session.
    cyt_crypto *lib = cyt_find_crypto(con->svc_conf.shake_crypto, 1);
    if (lib == nullptr || lib->cipher_gen_common_key == nullptr) {
      zql_diag(con, EC_ZQL_INVALID_COMM_ENGINE);
      return -1;
    }
    // The library keeps the common key in the session, which the message
    // layer hands to its ciphers as their key.
    if (!reinterpret_cast<cyt_plg_gen_common_key_fn>(lib->cipher_gen_common_key)(
            port->ext_session, peer, n, nullptr, nullptr)) {
      zql_diag(con, EC_ZQL_COMM_FAILURE);
      return -1;
    }
  } else {
    // Without an agreement, no key of an earlier session may stay on the port.
    memset(port->session_key, 0, 64);
    memset(port->dh_public, 0, 64);
    // A client that asked for an agreed key does not go on without one
    // unless the session runs inside TLS.
    if (con->svc_conf.login_encrypt == 1 && con->svc_conf.shake_crypto[0] == 0 &&
        s->tls_mode != 1 && s->tls_mode != 3 && s->tls_mode != 4) {
      zql_diag(con, EC_ZQL_COMM_FAILURE,
               "The server did not grant the login encryption the client asked for");
      return -1;
    }
  }
  if (cipher_parts == 2) {
    udint4 id = c.u32();
    if (!c.ok()) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    if (id != 0xFFFFFFFFu) {
      const cyt_cipher *hc = cyt_find_cipher_by_id(id);
      // A plain digest is wanted here; a keyed one (HMAC) is refused like an unknown id.
      if (hc == nullptr || !cyt_cipher_is_hash(hc) || cyt_cipher_is_hmac(hc)) {
        zql_diag(con, EC_ZQL_MSG_DECRYPT_ERROR);
        return -1;
      }
      warn_weak("message digest", id);
      // For a digest, key_size of the cipher entry holds the length of the digest.
      port->digest_len = hc->key_size;
    }
    port->hash_id = static_cast<sdint4>(id);
  }
  bool suite_given = false;
  // Both trailing fields are optional. With 8 bytes left just the stamp is read and the suite
  // falls to the default below; with 10 both are read.
  if (c.remaining() >= 8) {
    s->startup_stamp = c.u64();
    port->startup_stamp = s->startup_stamp;
    if (c.remaining() >= 2) {
      con->login.login_cipher_suite = c.u16();
      suite_given = true;
    }
  }
  // The default suite goes by the server's level: 15 to 17 give suite 1, so level 16 gives 1 and
  // level 18 gives 0.
  if (!suite_given)
    con->login.login_cipher_suite =
        con->login.protocol_level >= 15 && con->login.protocol_level <= 17 ? 1 : 0;
  return 0;
}

void zql_login_register_session_destroy(void) {
  // The hook is shared by the whole process, while zql_try_login calls this for each login that
  // has its buffer, so the flag lets just the first call set it.
  static std::once_flag once;
  std::call_once(once, [] {
    // A port's session with a key-exchange library goes back to it.
    comm_get_transport_plugins()->ext_session_destroy = [](const char *name, void *session) {
      cyt_crypto *lib = cyt_find_crypto(name, 1);
      if (lib && lib->cipher_trans_destroy_key)
        reinterpret_cast<cyt_plg_trans_destroy_key_fn>(lib->cipher_trans_destroy_key)(session);
    };
  });
}

void zql_init_comm_port_low(comm_port *port, dhcon *con) {
  comm_port_init2(port, vio_type_of(con->svc_conf.protocol_type), 0);
}

sdint4 zql_init_comm_port(dhcon *con) {
  // Works on the server the connection currently points at. Returns 1 with a port in the record,
  // or -1 when memory ran out; no diagnostic is written here.
  const sdint4 standby = os_interlock_read(&con->addr.cur_server) == 1 ? 1 : 0;
  con_svr_info *s = zql_svr_info(con, standby);
  // With pooling on, a TCP login takes a pooled session of the same server.
  if (s->port == nullptr && zql_mdl_get_use_sess_pool() &&
      vio_type_of(con->svc_conf.protocol_type) == VIO_TYPE_TCP) {
    const std::string key = std::string(s->host) + ":" + std::to_string(s->svr_port);
    // The pool may have nothing for this host and port; the null it then gives leads to a new port
    // below.
    s->port = zql_get_sess_from_pool(key.c_str());
  }
  if (s->port == nullptr) s->port = new_port(con);
  return s->port == nullptr ? -1 : 1;
}

// Runs one login: connect, start-up exchange, TLS, login exchange. A negative result means
// failure, with the port disconnected but still in the record. A result of 99 leaves the port open
// for the login to go on, and other results are those of zql_resp_login, also with the port open.
// While radius_pending is set, it resumes on the open port and goes straight to the login request.
sdint4 zql_try_login(dhcon *con, sdint4 standby) {
  standby = standby ? 1 : 0;
  con_svr_info *s = zql_svr_info(con, standby);
  // The number the next record will get: with two records there already this is 3, the one
  // describe_failure later completes.
  const sdint4 first = zql_diag_count(&con->diag) + 1;
  if (s->port == nullptr && (s->port = new_port(con)) == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  comm_port *port = s->port;
  // A user key an earlier login here kept for a password change is its own.
  if (!con->addr.radius_pending) zql_logout_ukey(con, standby);
  // One login time-out bounds the connect, the start-up and the login reply.
  const udint4 limit = con->attr.login_timeout > 0 ? static_cast<udint4>(con->attr.login_timeout)
                                                   : ZQL_LOGIN_TIMEOUT_DFLT;
  port->connect_timeout = limit;
  // A fixed point in time, taken before the connect, so what a slow connect uses up is missing
  // from the time for the two replies.
  const udint8 deadline = zql_exch_deadline(limit);
  // Looks at the port's own transport as well as the configured one, since a port already in the
  // record may have been made for another. The transport has to be registered before the connect
  // below.
  if (port->vio.type == VIO_TYPE_UDP || vio_type_of(con->svc_conf.protocol_type) == VIO_TYPE_UDP)
    start_udp();
  if (port->vio.type == VIO_TYPE_IPC || vio_type_of(con->svc_conf.protocol_type) == VIO_TYPE_IPC)
    comm_ipc_register();
  if (vio_type_of(con->svc_conf.protocol_type) == VIO_TYPE_RDMA) comm_rdma_register();
  if (!con->addr.radius_pending) {
    if (port->vio.type == VIO_TYPE_CLOSED) {
      // What a former TLS or TLCP session left goes with it.
      port->vio.free(&port->vio);
      kx_vio_reset(&port->vio, vio_type_of(con->svc_conf.protocol_type));
    }
    // A port used before keeps what its last session agreed; a new session
    // starts plain.
    reset_negotiated(port);
    // A failure here returns directly, as there is no message buffer to release yet, and it writes
    // its own detail.
    if (!comm_server_connect_port_inner(nullptr, port, s->host, s->svr_port, nullptr)) {
      zql_diag(con, EC_ZQL_SOCKET_CONN_FAILURE);
      char why[COMM_ERR_TEXT_SIZE];
      comm_port_connect_reason(port, why, sizeof why);
      zql_diag_set_detail(&con->diag, -1, (where_of(con, s) + ": " + why).c_str());
      return -1;
    }
  }
  port->vio.reset_linger(&port->vio);
  if (zql_mdl_get_tcp_detect()) {
    port->vio.settimeout(&port->vio, 0, 8000);
    port->vio.settimeout(&port->vio, 1, 8000);
  }
  msgbuf *buf = static_cast<msgbuf *>(di_malloc(nullptr, sizeof(msgbuf), KX_FLINE));
  if (buf == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    disconnect(con, standby);
    return -1;
  }
  msgbuf_init(buf, MSGBUF_KIND_EMBEDDED);
  buf->server = standby;
  // Names the phase under way for describe_failure, so it must be changed before each new phase
  // begins.
  const char *step = "start-up";
  bool transport = false;  // the step failed in its exchange
  port->recv_deadline_us = deadline;
  // The one way out once the buffer exists; it frees the buffer and lifts the deadline, which
  // would otherwise also bound later receives on a port that stays open. The failure is described
  // before the disconnect, because the reason is read from the error left on the port. A result of
  // 99 is not negative and gets no description.
  auto finish = [&](sdint4 rc, bool keep_open) {
    port->recv_deadline_us = 0;
    if (rc < 0) describe_failure(con, standby, step, transport, first);
    zql_deinit_msgbuf(buf);
    di_free(nullptr, buf);
    if (!keep_open) disconnect(con, standby);
    if (!zql_login_keeps_ukey(con, standby, rc)) zql_logout_ukey(con, standby);
    return rc;
  };
  zql_login_register_session_destroy();
  // Comes between an exchange and its parser, so that a reply with a broken layout is refused
  // before any of its values are stored.
  auto validated = [&](udint2 command) {
    if (zql_msg_validate(command, buf, con) == EC_ZQL_SUCCESS) return true;
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return false;
  };

  if (!con->addr.radius_pending) {
    sdint4 rc = zql_req_startup(con, buf, standby);
    if (rc == 0) {
      // The client code is already recorded, so it is reduced to -1 here, and transport marks that
      // the port can tell the reason.
      rc = exchange(con, standby, buf) == 0 ? 0 : -1;
      transport = rc != 0;
    }
    if (rc == 0) rc = validated(CMD_STARTUP) ? 0 : -1;
    if (rc == 0) rc = zql_resp_startup(con, buf);
    if (rc == 99) return finish(99, true);
    if (rc != 0) return finish(rc, false);
    step = "TLS";
    // The start-up reply tells the TLS mode, so this cannot come earlier; and it must come before
    // the login request, which carries the credentials.
    if (zql_login_secure_port(con, standby) != 0) return finish(-1, false);
  }
  void *auth = nullptr;
  const udbyte *token = nullptr;
  udint4 token_len = 0;
  step = "login";
  if (zql_login_is_kerberos(con) &&
      zql_login_kerberos_token(con, standby, &auth, &token, &token_len) != 0)
    return finish(-1, false);
  sdint4 rc = zql_req_login(con, buf, token, token_len, standby);
  // Released after the request has been built from the token and before the result is tested, so
  // that the failure paths below release it too. Without Kerberos auth is null.
  zql_login_kerberos_done(auth);
  if (rc == 99) return finish(99, true);
  if (rc != 0) return finish(rc, false);
  if (exchange(con, standby, buf) != 0) {
    transport = true;
    return finish(-1, false);
  }
  if (!validated(CMD_LOGIN)) return finish(-1, false);
  rc = zql_resp_login(con, buf);
  if (rc == 99) return finish(99, true);
  if (rc < 0) return finish(rc, false);
  // Whether the server is a control node is known from the login reply, hence the test after a
  // login that succeeded. It applies to the primary alone, and a refusal ends the new session.
  if (!standby && con->svc_conf.login_vlx_ctrl == 1 && s->ctl_node == 0) {
    char text[256];
    zql_error_msg_build(con, "只允许登录控制节点", "只允許登錄控制節點",
                        "Only login control nodes are allowed", text, sizeof text);
    zql_diag(con, EC_ZQL_COMM_FAILURE, text);
    return finish(-1, false);
  }
  // rc is not negative here, so no failure is described and the port stays open for the session.
  return finish(rc, true);
}

}  // extern "C"
