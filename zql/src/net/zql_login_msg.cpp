// The login request (command 1), its reply (163), the RADIUS challenge (167)
// and the reply's bounds check.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "err/elog.h"
#include "os/os_file.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/utl_misc.h"
#include "pub/utl_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_priv.h"
#include "zql/src/net/zql_resp.h"

using namespace zql_login_impl;

namespace {

// Bound in bytes of a login text after conversion to the server's character set; the buffers that
// receive one are a byte longer for the terminator.
constexpr udint4 kTextMax = 512;
// The password a user key signs with (login mode 2), in bytes.
constexpr size_t kUkeyPwdMin = 12, kUkeyPwdMax = 48;
// The longest reply body a user key opens.
constexpr udint4 kUkeyBodyMax = 32704;
// The validator bounds the reply's names by the layout, the parser by its records.
static_assert(RPL_LOGIN_NAME_MAX == ZQL_NAME_MAX, "login names: one bound");

// A text of at most max bytes; false (the reader failed) when it is longer or
// runs past the reply.
bool text(zql::msg_reader &c, udint4 max, const udbyte **t, udint4 *n) {
  // The length word and the bytes are taken in one step, so a false return means the output
  // pointer and length must not be used.
  zql::msg_text v = c.text32(max);
  *t = v.p;
  *n = v.len;
  return c.ok();
}

// The caller must have bounded n already: dst needs n + 1 bytes and nothing is checked here. The
// reply parser does so by reading each text with a maximum first.
void put_text(char *dst, const udbyte *src, udint4 n) {
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Session protection the password can rely on: TLS over the whole session
// or a message cipher for every body.
bool session_protected(const con_svr_info *s, const comm_port *port) {
  // A tls_mode outside 1, 3 and 4 counts as no protection by itself. With tls_mode 2, for example,
  // the answer depends on the port having a message cipher, where -1 stands for none.
  return s->tls_mode == 1 || s->tls_mode == 3 || s->tls_mode == 4 || port->cipher_id != -1;
}

// Indexed by format kind, in the order of the connection's format slots. The login reply selects
// this whole set with a flag byte of 1.
const char *const kFixedFmt[5] = {"DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
                                  "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};

// Stores a format of the login reply and compiles it with '.' as decimal
// character. A format the model refuses leaves its slot empty without
// failing the login: the session works, and only values converted with
// that format report it.
void store_fmt(dhcon *con, int kind, const char *text, udint4 n) {
  // The change runs between begin and publish, the same bracket zql_set_dtfmt uses, so statements
  // converting at the same time keep the set they pinned.
  con_dtfmt &d = con->dtfmt;
  zql_con_dtfmt_begin(&d);
  // An overlong format is cut to the slot, leaving room for the terminator.
  if (n >= sizeof d.dt_fmt_text[kind]) n = sizeof d.dt_fmt_text[kind] - 1;
  memcpy(d.dt_fmt_text[kind], text, n);
  d.dt_fmt_text[kind][n] = 0;
  // The old compiled form is released and its slot cleared before compiling, so a refused or empty
  // format leaves a null pointer and not a stale one.
  zql_deinit_dtfmt(d.parsed[kind]);
  d.parsed[kind] = nullptr;
  // 46 is the character '.'. The server's own separator comes later in the reply, and apply_login
  // compiles the formats again through zql_set_dtfmt when it differs.
  if (n) zql_parse_dtfmt(d.dt_fmt_text[kind], &d.parsed[kind], 46, kind);
  zql_con_dtfmt_publish(&d);
}

// ASCII letters to upper case; multi-byte characters of the local page are
// passed over whole so that their trail bytes stay as they are.
void upper_local(char *t, sdint4 page) {
  // In these pages a trail byte can have the value of an ASCII letter. In GBK the pair 0x81 0x61
  // is one character, and turning 0x61 into 0x41 would make it another.
  const bool dbcs = page == PG_GBK || page == PG_BIG5 || page == PG_GB18030;
  for (size_t i = 0; t[i];) {
    auto b = static_cast<udbyte>(t[i]);
    if (dbcs && b >= 0x81) {
      size_t w = 2;
      // In GB18030 a digit as the second byte marks a four-byte character; any other second byte
      // means two.
      if (page == PG_GB18030 && t[i + 1] >= '0' && t[i + 1] <= '9') w = 4;
      // The step stops at the terminator too, so a character cut off at the end of the text does
      // not carry the index past it.
      for (size_t k = 0; k < w && t[i]; k++) i++;
      continue;
    }
    if (b >= 'a' && b <= 'z') t[i] = static_cast<char>(b - 32);
    i++;
  }
}

// Appends one login text as a 4-byte length and its ciphertext. A configured certificate takes
// precedence over the session key. On failure a diagnostic is recorded, -1 is returned and nothing
// has been appended to the message.
sdint4 write_secret(dhcon *con, msgbuf *buf, const comm_port *port, const char *text, udint4 len) {
  udbyte out[ZQL_LOGIN_CIPHER_MAX + 64];
  udint4 out_len = 0;
  if (con->attr.login_cert[0]) {
    // The copy guarantees a terminator, since the certificate routine measures its text with
    // strlen.
    std::string t(text, len);
    if (zql_enc_with_login_cert(con, t.c_str(), out, &out_len) != 0) return -1;
  } else {
    udint4 id = cyt_get_login_cipher_suite_id(con->login.login_cipher_suite);
    const cyt_cipher *c = cyt_find_cipher_by_id(id);
    // The ciphertext can be longer than the text, so its size is computed and compared with the
    // room in out before anything is encrypted.
    udint4 need = cyt_get_cipher_text_size(id, len);
    if (c == nullptr || need > ZQL_LOGIN_CIPHER_MAX) {
      zql_diag(con, EC_ZQL_MSG_ENCRYPT_ERROR);
      return -1;
    }
    sdint4 r =
        cyt_do_encrypt(nullptr, id, port->session_key, c->key_size,
                       reinterpret_cast<const udbyte *>(text), len, out, ZQL_LOGIN_CIPHER_MAX);
    if (r < 0) {
      zql_diag(con, EC_ZQL_MSG_ENCRYPT_ERROR);
      return -1;
    }
    out_len = static_cast<udint4>(r);
  }
  msgbuf_write_4bytes(buf, out_len);
  msgbuf_write(buf, out, out_len);
  memset(out, 0, sizeof out);
  return 0;
}

}  // namespace

extern "C" {

// Builds the login request for the primary or the standby. The fixed fields are set by offset; the
// variable part is appended in a set order: user, password, application, OS and host names, token,
// device signature, standby mark, server options. The server reads these by position, so a block
// can't be moved or dropped. On -1 the diagnostic is already recorded and the message is
// incomplete.
sdint4 zql_req_login(dhcon *con, msgbuf *buf, const udbyte *token, udint4 token_len,
                     sdint4 standby) {
  // Reduced to 0 or 1 because the value selects the server record and is stored in the message.
  standby = standby ? 1 : 0;
  con_svr_info *s = zql_svr_info(con, standby);
  con_svr_info *pri = zql_svr_info(con, 0);
  comm_port *port = s->port;
  if (port == nullptr) {
    zql_diag(con, EC_ZQL_COMM_FAILURE);
    return -1;
  }
  // The reply handlers read this mark to decide which server record the answer belongs to.
  buf->server = standby;
  start_request(buf, CMD_LOGIN, 0);
  // The environment's client kind is sent only to a server whose svr_flag47 is 1 and when an
  // environment exists; otherwise the field is 1.
  msgbuf_set_field_4bytes(
      buf, RQL_LOGIN_CLIENT_KIND,
      s->svr_flag47 == 1 && con->env ? static_cast<udint4>(con->env->client_kind) : 1);
  msgbuf_set_field_4bytes(buf, RQL_LOGIN_ISOLATION, static_cast<udint4>(s->isolation));
  msgbuf_set_field_4bytes(buf, RQL_LOGIN_LANG, static_cast<udint4>(con->cnvt_info.lang_id));
  msgbuf_set_field_1byte(buf, RQL_LOGIN_READ_ONLY, s->read_only == 1 ? 1 : 0);
  msgbuf_set_field_2bytes(buf, RQL_LOGIN_TIME_ZONE, static_cast<udint2>(con->svc_conf.time_zone));
  msgbuf_set_field_4bytes(buf, RQL_LOGIN_CON_TIMEOUT, static_cast<udint4>(con->attr.con_timeout));
  msgbuf_set_field_1byte(buf, RQL_LOGIN_MPP, static_cast<udbyte>(s->mpp_login));
  msgbuf_set_field_1byte(buf, RQL_LOGIN_RW_SEPARATE,
                         static_cast<udbyte>(con->svc_conf.rw_separate));
  msgbuf_set_field_1byte(buf, RQL_LOGIN_BYTE41, 1);
  msgbuf_set_field_1byte(buf, RQL_LOGIN_OS_AUTH, static_cast<udbyte>(con->attr.os_auth));
  msgbuf_set_field_1byte(buf, RQL_LOGIN_BYTE43, 1);
  msgbuf_set_field_1byte(buf, RQL_LOGIN_BYTE44, 1);

  char user[kTextMax + 1], pwd[kTextMax + 1], app[kTextMax + 1];
  // After a RADIUS challenge the login is sent again with the user's answer in the place of the
  // password. zql_resp_radius_challenge sets the pending mark, and zql_resp_login clears it on any
  // other reply.
  const char *pw_src = con->addr.radius_pending ? s->radius_answer : s->password;
  if (conv_c2s(con->cnvt_info, s->user, static_cast<udint4>(strlen(s->user)), user, sizeof user) <
          0 ||
      conv_c2s(con->cnvt_info, pw_src, static_cast<udint4>(strlen(pw_src)), pwd, sizeof pwd) < 0) {
    zql_diag(con, EC_ZQL_INVALID_USER_OR_PWD);
    return -1;
  }
  if (conv_c2s(con->cnvt_info, con->attr.app_name, static_cast<udint4>(strlen(con->attr.app_name)),
               app, sizeof app) < 0) {
    zql_diag(con, EC_ZQL_INVALID_ATTR_VALUE);
    return -1;
  }
  const bool no_pwd = con->attr.os_auth != 0 || con->login.device_mode == 2;
  // Lengths are taken after conversion, because the byte count in the server's character set can
  // differ from the local one.
  auto ul = static_cast<udint4>(strlen(user)), pl = static_cast<udint4>(strlen(pwd));
  sdint4 rc = 0;
  // Without a login key the texts go into the body as they are, so this branch first checks that
  // something else protects the password.
  if (port->login_key_only == 0) {
    // Cleared for each attempt on this branch, so that a refusal from an earlier server does not
    // stick.
    con->login.plain_pwd_refused = 0;
    // All conditions must hold for a refusal. A non-empty password with tls_mode 0, cipher_id -1
    // and a login_plain_pwd other than 1 is refused; an empty password has nothing to protect and
    // passes.
    if (!no_pwd && pl > 0 && !session_protected(s, port) && con->svc_conf.login_plain_pwd != 1) {
      con->login.plain_pwd_refused = 1;
      zql_diag(
          con, EC_ZQL_MSG_ENCRYPT_ERROR,
          "The password is not sent in clear: the server granted neither TLS nor a session key "
          "(LOGIN_PLAIN_PWD allows it)");
      rc = -1;
    } else {
      msgbuf_write_4bytes(buf, ul);
      msgbuf_write(buf, user, ul);
      if (no_pwd) {
        // A zero length keeps the password's place in the body, so the texts after it are still
        // found.
        msgbuf_write_4bytes(buf, 0);
      } else {
        msgbuf_write_4bytes(buf, pl);
        msgbuf_write(buf, pwd, pl);
      }
    }
  } else {
    if (con->login.login_cipher_suite == 0 && !con->attr.login_cert[0])
      zql_log_warn("login texts are encrypted with the weak cipher DES_CFB");
    // The user name is encrypted in the same way as the password, as a separate text with its own
    // length.
    rc = write_secret(con, buf, port, user, ul);
    if (rc == 0) {
      if (con->attr.os_auth != 0)
        msgbuf_write_4bytes(buf, 0);
      else
        rc = write_secret(con, buf, port, pwd, pl);
    }
    // A certificate that could not be used: the detail names the server
    // too, as every failed step of a login does.
    const diag_rec *r =
        rc != 0 ? zql_get_diag_nth_rec(&con->diag, zql_diag_count(&con->diag)) : nullptr;
    if (r != nullptr && r->detail != nullptr) {
      // The new detail is put together in a string of its own first, since it contains the old
      // detail that it replaces.
      const std::string d = where_of(con, s) + ": login: " + std::string(r->detail, r->detail_len);
      zql_diag_set_detail(&con->diag, -1, d.c_str());
    }
  }
  memset(pwd, 0, sizeof pwd);
  if (rc != 0) return -1;
  auto put = [&](const char *t) {
    auto n = static_cast<udint4>(strlen(t));
    msgbuf_write_4bytes(buf, n);
    msgbuf_write(buf, t, n);
  };
  put(app);
  put(con->os_name);
  put(con->host_name);
  // The token block exists only for a user name starting with "///", and the primary's name
  // decides this for the standby too. Without a token the block is still written, with length 0.
  if (strncmp(pri->user, "///", 3) == 0) {
    msgbuf_write_4bytes(buf, token ? token_len : 0);
    if (token) msgbuf_write(buf, token, token_len);
  }
  if (con->login.device_mode != 0) {
    // The device signs the server's challenge.
    cyt_crypto *lib = cyt_find_crypto(s->ukey_name, 2);
    // The signature buffer has its full size up front, and n goes in as its capacity and comes
    // back as the length written.
    std::string sig(RPL_DEVICE_SIG_MAX, '\0');
    auto *out = reinterpret_cast<udbyte *>(&sig[0]);
    udint4 n = RPL_DEVICE_SIG_MAX;
    sdint4 ok = 0;
    // Mode 1 prefers the extended entry point, which takes the open device handle, and falls back
    // to the plain one when the library lacks it.
    if (lib && con->login.device_mode == 1) {
      if (lib->cipher_asym_sign_ex)
        ok = reinterpret_cast<cyt_plg_sign_ex_fn>(lib->cipher_asym_sign_ex)(
            con->login.device_handle, nullptr, nullptr, nullptr, s->svr_random, s->svr_random_len,
            out, &n);
      else if (lib->cipher_asym_sign)
        ok = reinterpret_cast<cyt_plg_sign_fn>(lib->cipher_asym_sign)(
            nullptr, nullptr, nullptr, s->svr_random, s->svr_random_len, out, &n);
    } else if (lib && con->login.device_mode == 2) {
      // The user key signs with the password, which is not sent.
      const size_t pl = strlen(s->password);
      // The limits are inclusive and apply to the password as stored, before conversion: 12 and 48
      // bytes are accepted, 11 and 49 are refused.
      if (pl < kUkeyPwdMin || pl > kUkeyPwdMax) {
        zql_diag(con, EC_ZQL_INVALID_USER_OR_PWD);
        return -1;
      }
      if (lib->cipher_user_auth_sign)
        ok = reinterpret_cast<cyt_plg_auth_sign_fn>(lib->cipher_user_auth_sign)(
            nullptr, con->login.device_key_handle, s->svr_random, s->svr_random_len,
            reinterpret_cast<const udbyte *>(s->password), static_cast<udint4>(pl), out, &n);
    }
    // ok is still 0 when the library or its entry point is missing or the mode is neither 1 nor 2,
    // so those cases end here together with a failed signing.
    if (!ok || n > RPL_DEVICE_SIG_MAX) {
      zql_diag(con, EC_ZQL_INVALID_UKEY_CERT);
      return -1;
    }
    msgbuf_write_4bytes(buf, n);
    msgbuf_write(buf, out, n);
  }
  msgbuf_write_1byte(buf, standby ? 1 : 0);
  const udint4 on = con->addr.svr_opt != nullptr ? con->addr.svr_opt_len : 0;
  // The length of the options goes out in two bytes. 65535 is the most that fits; 65536 would be
  // written as 0 while the bytes still followed.
  if (on > 0xFFFFu) {
    zql_diag(con, EC_ZQL_INVALID_ATTR_VALUE);
    return -1;
  }
  msgbuf_write_2bytes(buf, static_cast<udint2>(on));
  if (on) msgbuf_write(buf, con->addr.svr_opt, on);
  // The appends above are not checked one by one; a failure in one of them is picked up here,
  // before the message is handed on.
  if (msgbuf_status(buf) != 0) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  // The length can be set only now that the last block is in place.
  msgbuf_set_nlen(buf);
  return 0;
}

// Read whole into memory: libcrypto's own file open would wait for ever on a
// FIFO and read a device without end. A PEM public key is a few kilobytes.
constexpr udint8 kLoginCertMax = 1u << 20;

// Encrypts one terminated text with the RSA public key of the login certificate file, through
// libcrypto functions found at run time. out needs room for 256 bytes. Each failure leaves its
// reason in why, which ends up in both the log and the diagnostic; the file is read again for
// every text.
sdint4 zql_enc_with_login_cert(dhcon *con, const char *text, udbyte *out, udint4 *out_len) {
  using bio_new_mem_fn = void *(*)(const void *, int);
  using pem_read_fn = void *(*)(void *, void **, void *, void *);
  using rsa_enc_fn = int (*)(int, const udbyte *, udbyte *, void *, int);
  using rsa_get0_fn = void (*)(const void *, const void **, const void **, const void **);
  using bn_bits_fn = int (*)(const void *);
  using free_fn = void (*)(void *);
  const char *path = con->attr.login_cert;
  cyt_lib_t *l = cyt_get_ssl_lib();
  sdint4 rc = -1;
  char why[160] = "";
  // The library is loaded at run time, so each function used below must have been found before the
  // first is called.
  if (l && l->BIO_new_mem_buf && l->PEM_read_bio_RSA_PUBKEY && l->RSA_public_encrypt &&
      l->RSA_free && l->BIO_free && l->RSA_get0_key && l->BN_num_bits) {
    struct stat st;
    std::string pem;
    int fd = os_file_open_regular(path, kLoginCertMax, &st, why, sizeof why);
    if (fd >= 0) {
      pem.resize(static_cast<size_t>(st.st_size));
      // From here an empty why means the file was read in full; the steps below test it together
      // with fd.
      if (!os_file_read_by_offset_normal(fd, 0, pem.data(), static_cast<udint4>(pem.size())))
        kx_snprintf(why, sizeof why, "cannot be read");
      else
        why[0] = '\0';
      close(fd);
    }
    // The memory BIO reads straight from pem without copying it, so pem must outlive the BIO.
    void *bio = fd >= 0 && why[0] == '\0' ? reinterpret_cast<bio_new_mem_fn>(l->BIO_new_mem_buf)(
                                                pem.data(), static_cast<int>(pem.size()))
                                          : nullptr;
    void *rsa = bio ? reinterpret_cast<pem_read_fn>(l->PEM_read_bio_RSA_PUBKEY)(bio, nullptr,
                                                                                nullptr, nullptr)
                    : nullptr;
    if (fd >= 0 && why[0] == '\0' && !bio) kx_snprintf(why, sizeof why, "out of memory");
    if (bio && !rsa) kx_snprintf(why, sizeof why, "no RSA public key in PEM form");
    if (rsa) {
      const void *n = nullptr;
      // The modulus still belongs to the key: it must not be freed here and is gone once RSA_free
      // has run.
      reinterpret_cast<rsa_get0_fn>(l->RSA_get0_key)(rsa, &n, nullptr, nullptr);
      // The reply room is 256 bytes: larger keys would write past it.
      if (n && reinterpret_cast<bn_bits_fn>(l->BN_num_bits)(n) <= 2048) {
        const char *t = text ? text : "";
        // Padding 1 is PKCS #1 v1.5, which takes 11 bytes of the block. A 2048-bit key therefore
        // holds a text of up to 245 bytes; a longer one gives a negative result and the reason
        // below.
        int r = reinterpret_cast<rsa_enc_fn>(l->RSA_public_encrypt)(
            static_cast<int>(strlen(t)), reinterpret_cast<const udbyte *>(t), out, rsa, 1);
        if (r > 0) {
          *out_len = ZQL_LOGIN_CIPHER_MAX;
          rc = 0;
        } else {
          kx_snprintf(why, sizeof why, "the login texts do not fit the key");
        }
      } else {
        kx_snprintf(why, sizeof why, "key larger than 2048 bits");
      }
      reinterpret_cast<free_fn>(l->RSA_free)(rsa);
    }
    if (bio) reinterpret_cast<free_fn>(l->BIO_free)(bio);
    if (rc != 0) elog_report_ex(ELOG_WARNING, "login certificate %s: %s, login refused", path, why);
  } else {
    kx_snprintf(why, sizeof why, "the crypto library is not loaded");
    elog_report_ex(ELOG_WARNING, "login certificate %s: %s", path, why);
  }
  if (rc != 0) {
    // The record keeps its code and text; its detail says which file and
    // what is wrong with it.
    zql_diag(con, EC_ZQL_MSG_ENCRYPT_ERROR);
    const std::string d = std::string("login certificate ") + path + ": " + why;
    zql_diag_set_detail(&con->diag, -1, d.c_str());
  }
  return rc;
}

sdint4 zql_set_dtfmt(dhcon *con) {
  // Kind order 0..4 with the current decimal character; the first failure
  // is the result, and every other format is still compiled.
  // Statements converting meanwhile keep the set they pinned.
  sdint4 rc = 0;
  con_dtfmt &d = con->dtfmt;
  zql_con_dtfmt_begin(&d);
  for (sdint4 k = 0; k < ZQL_DTFMT_KINDS; k++) {
    zql_deinit_dtfmt(d.parsed[k]);
    d.parsed[k] = nullptr;
    // An empty text means the kind has no format; its compiled slot stays null.
    if (d.dt_fmt_text[k][0] == '\0') continue;
    // A separator of 0 means none has been set, and '.' stands in for it.
    const char dec = d.num_decimal_sep ? static_cast<char>(d.num_decimal_sep) : '.';
    sdint4 r = zql_parse_dtfmt_dec(d.dt_fmt_text[k], &d.parsed[k], 46, k, dec);
    if (r != EC_ZQL_SUCCESS && rc == 0) rc = r;
  }
  sdint4 p = zql_con_dtfmt_publish(&d);
  // A format that failed to compile outranks a failed publish; the publish result counts only when
  // all formats compiled.
  return rc != 0 ? rc : p == EC_ZQL_SUCCESS ? 0 : p;
}

// Handles the server's demand for a further RADIUS answer. The challenge text reaches the
// application as a diagnostic, and the return value 99 sets this case apart from the -1, 0 and 1
// of an ordinary login reply.
sdint4 zql_resp_radius_challenge(dhcon *con, msgbuf *buf) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  con->addr.radius_pending = 1;
  con_svr_info *s = zql_svr_info(con, buf->server == 1);
  s->svr_state = c.i16_at(RPL_LOGIN_SVR_STATE);
  s->svr_mode = c.i16_at(RPL_LOGIN_SVR_MODE);
  s->ctl_node = c.u8_at(RPL_LOGIN_CTL_NODE);
  s->rank_flag = c.u8_at(RPL_LOGIN_RANK);
  // The error block is read only to move the reader past it; the challenge text follows.
  zql::read_err_block(c, false, nullptr);
  zql::msg_text ch = c.text32(ZQL_RADIUS_TEXT_MAX);
  if (!c.ok()) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  const udbyte *t = ch.p;
  const udint4 n = ch.len;
  char text[ZQL_RADIUS_TEXT_MAX];
  const con_cnvt_info &ci = con->cnvt_info;
  if (ci.s2c_mode == 1) {
    // The challenge comes as UTF-16 under this mode.
    slength chars = 0, used = 0, out = 0;
    // One byte of the buffer is held back for the terminator.
    kx_Utf16ToLocal(reinterpret_cast<const char *>(t), n, ci.local_code, text, sizeof text - 1,
                    &chars, &used, &out);
    // An output length outside the buffer gives an empty challenge instead of a write out of
    // bounds.
    text[out >= 0 && out < static_cast<slength>(sizeof text) ? out : 0] = 0;
  } else {
    // Mode 2 reads it in the page of the message language.
    zql_resp_s2c(&ci, 0, t, n, text, sizeof text, sizeof text - 1);
  }
  zql_diag(con, EC_ZQL_RADIUS_CHALLENGE, text);
  return 99;
}

// Both functions are declared early because zql_resp_login runs them again on a body it has just
// opened.
static sdint4 validate_login(msgbuf *buf, dhcon *con, bool opened);
static sdint4 apply_login(dhcon *con, msgbuf *buf);

// Replies checked from outside count as still sealed, so under device mode 2 a successful one
// passes here and is checked after opening.
sdint4 zql_validate_login(msgbuf *buf, dhcon *con) { return validate_login(buf, con, false); }

// opened: a body sealed under a user key, opened; a sealed one is checked
// only once it is.
static sdint4 validate_login(msgbuf *buf, dhcon *con, bool opened) {
  // Walks the reply in the order apply_login reads it, storing nothing. The two must change
  // together: a field added to one alone would shift everything after it in the other.
  zql::msg_reader c;
  if (!reply_of(buf, &c)) return EC_ZQL_INVALID_COMM_MSG;
  const udint2 code = reply_code(c);
  if (code == ZQL_REPLY_RADIUS) return EC_ZQL_SUCCESS;
  // A refusal comes unsealed even in device mode 2, so only non-negative results are let through
  // unchecked.
  if (con->login.device_mode == 2 && !opened && reply_ret(c) >= 0) return EC_ZQL_SUCCESS;
  if (!zql::read_err_block(c, true, nullptr)) return EC_ZQL_INVALID_COMM_MSG;
  if (code == ZQL_REPLY_ERROR) return EC_ZQL_SUCCESS;
  if (code != ZQL_REPLY_LOGIN || reply_ret(c) < 0) return EC_ZQL_INVALID_COMM_MSG;
  // These are the instance name, the schema, the last login address and the last login time.
  for (udint4 max :
       {RPL_LOGIN_NAME_MAX, RPL_LOGIN_NAME_MAX, RPL_LOGIN_LAST_IP_MAX, RPL_LOGIN_LAST_TIME_MAX})
    c.text32(max);
  // Covers the three words that apply_login stores as failed logins, login_word_b and password
  // grace time.
  c.skip(RPL_LOGIN_WORDS);
  c.text32(RPL_LOGIN_TEXT5_MAX);
  c.text32(RPL_LOGIN_NAME_MAX);
  // The flag is read by offset from the fixed part, which does not move the reader; when it is
  // set, the standby's host, port and companion word follow.
  if (c.u8_at(RPL_LOGIN_RW) != 0) {
    c.text32(RPL_LOGIN_NAME_MAX);
    c.skip(RPL_LOGIN_STANDBY_TAIL);
  }
  if (!c.ok()) return EC_ZQL_INVALID_COMM_MSG;
  // From here on the reply may end at any of the tested points, and a reply that stops there is
  // still valid.
  if (c.remaining() > 0) {
    c.skip(RPL_LOGIN_SKIP);
    if (c.remaining() > 0) {
      c.u8();
      if (c.remaining() > 0) {
        for (int k = 0; k < RPL_LOGIN_FORMATS; k++) c.text8();
        if (c.remaining() > 0) c.text8(RPL_LOGIN_NAME_MAX);
      }
    }
  }
  const udint2 level = con->login.protocol_level;
  if (c.remaining() > 0 && level > 3) {
    c.u8();
    if (level >= 9) c.skip(RPL_LOGIN_ROWID_WORDS);
  }
  if (c.remaining() > 0) {
    c.u16();
    // A 16-bit count times 4 is at most 262140, so the product can't overflow before the reader
    // checks it against the reply.
    if (c.remaining() > 0) c.skip(4u * c.u16());
  }
  if (c.remaining() > 0 && level >= 21) c.text32(RPL_LOGIN_NAME_MAX);
  // One test at the end is enough because a failed read leaves the reader failed.
  return c.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// Sorts the reply by kind: a RADIUS challenge goes to its own handler, a body sealed under a user
// key is opened and validated first, and any other goes straight to apply_login.
sdint4 zql_resp_login(dhcon *con, msgbuf *buf) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  const udint2 code = reply_code(c);
  const sdint4 ret = reply_ret(c);
  if (code == ZQL_REPLY_RADIUS) return zql_resp_radius_challenge(con, buf);
  con->addr.radius_pending = 0;
  const sdint4 standby = buf->server == 1;
  con_svr_info *s = zql_svr_info(con, standby);
  if (con->login.device_mode == 2) {
    if (ret < 0) {
      rec_reply_err(con, buf);
      return -1;
    }
    // The body comes sealed under the user key: opened, checked and read
    // as the reply it holds.
    cyt_crypto *lib = cyt_find_crypto(s->ukey_name, 2);
    const udint4 body = buf->reply_len - MSG_HEAD_SIZE;
    std::string plain(MSG_HEAD_SIZE + kUkeyBodyMax + 1, '\0');
    // The buffer offers one byte more than the longest accepted body, so a body that is too long
    // shows up as n = 32705 instead of being taken for a full one.
    udint4 n = kUkeyBodyMax + 1;
    auto *out = reinterpret_cast<udbyte *>(&plain[0]);
    if (lib == nullptr || lib->cipher_user_auth_check_digest == nullptr ||
        !reinterpret_cast<cyt_plg_auth_check_digest_fn>(lib->cipher_user_auth_check_digest)(
            nullptr, con->login.device_key_handle, buf->reply + MSG_HEAD_SIZE, body,
            out + MSG_HEAD_SIZE, &n)) {
      zql_diag(con, EC_ZQL_CRYPTO_DEVICE_FAILURE);
      return -1;
    }
    if (n > kUkeyBodyMax) {
      zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
      return -1;
    }
    // The opened body gets the original header with its length changed to n, so that the same
    // reader accepts it as an ordinary reply.
    memcpy(out, buf->reply, MSG_HEAD_SIZE);
    kx_le_put_u32(out + MSG_HEAD_OFF_LEN, n);
    // The message is pointed at the local buffer only for the two calls below. The original
    // pointer and length must be put back on every path, or the message would refer to memory that
    // is gone after the return.
    udbyte *const sealed = buf->reply;
    const udint4 sealed_len = buf->reply_len;
    buf->reply = out;
    buf->reply_len = MSG_HEAD_SIZE + n;
    sdint4 rc = validate_login(buf, con, true);
    if (rc != EC_ZQL_SUCCESS) {
      zql_diag(con, rc);
      rc = -1;
    } else {
      rc = apply_login(con, buf);
    }
    buf->reply = sealed;
    buf->reply_len = sealed_len;
    return rc;
  }
  return apply_login(con, buf);
}

// The login reply, opened when it was sealed: the connection's settings.
static sdint4 apply_login(dhcon *con, msgbuf *buf) {
  zql::msg_reader c;
  if (!reply_of(buf, &c)) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  const udint2 code = reply_code(c);
  const sdint4 ret = reply_ret(c);
  const sdint4 standby = buf->server == 1;
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  if (ret < 0) {
    rec_reply_err(con, buf);
    return -1;
  }
  if (code != ZQL_REPLY_LOGIN) {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  sdint4 result = 0;
  // A positive code that is a known warning is recorded and turns the result into 1, but the login
  // goes on. Code 121 is passed over without a record.
  if (ret != 0 && ret != 121 && zql_is_valid_warn_code(ret)) {
    zql_diag(con, ret);
    result = 1;
  }
  s->max_row_size = c.i32_at(RPL_LOGIN_MAX_ROW);
  s->login_word24 = c.i32_at(RPL_LOGIN_WORD24);
  s->ddl_autocommit = c.u8_at(RPL_LOGIN_DDL_AUTOCOMMIT);
  auto iso = c.i32_at(RPL_LOGIN_ISOLATION);
  // The server may grant another isolation level than the one requested. The change is reported,
  // the server's value is kept, and the result stays as it is.
  if (iso != s->isolation) {
    zql_diag(con, EC_ZQL_CONN_ATTR_CHANGED);
    s->isolation = iso;
  }
  s->case_sensitive = c.u8_at(RPL_LOGIN_CASE);
  s->reply_flag34 = c.u8_at(RPL_LOGIN_FLAG34);
  s->svr_mode = c.i16_at(RPL_LOGIN_SVR_MODE);
  s->svr_state = c.i16_at(RPL_LOGIN_SVR_STATE);
  con->login.conn_flag39 = c.u8_at(RPL_LOGIN_FLAG39);
  con->login.svr_tz = c.i16_at(RPL_LOGIN_TIME_ZONE);
  con->login.rw_on = c.u8_at(RPL_LOGIN_RW);
  s->login_flag43 = c.u8_at(RPL_LOGIN_FLAG43);
  con->login.stmt_default = c.i32_at(RPL_LOGIN_STMT_DEFAULT);
  s->login_word48 = c.i16_at(RPL_LOGIN_WORD48);
  s->ctl_node = c.u8_at(RPL_LOGIN_CTL_NODE);
  s->login_flag51 = c.u8_at(RPL_LOGIN_LOB64);
  s->rank_flag = c.u8_at(RPL_LOGIN_RANK);
  const udbyte beat = c.u8_at(RPL_LOGIN_HEARTBEAT);
  if (port) {
    port->heartbeat = beat;
    // A beat of 0 leaves the timeouts of the connection as they were.
    if (beat != 0) {
      port->vio.settimeout(&port->vio, 0, beat * 1000u);
      if (zql_mdl_get_tcp_detect()) port->vio.settimeout(&port->vio, 1, 0);
    }
    port->stamp_on = c.u8_at(RPL_LOGIN_STAMP);
  }
  con->login.conn_flag54 = c.u8_at(RPL_LOGIN_FLAG54);

  // The fields above were read by offset; this moves the reader to the variable part, which is
  // then read strictly in order.
  zql::read_err_block(c, false, nullptr);
  auto bad = [&] {
    zql_diag(con, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  };
  // Instance, schema and catalog stay as pointers into the reply until the end, where they are
  // converted to the local character set.
  const udbyte *inst, *schema, *t, *cat;
  udint4 inst_n, schema_n, n, cat_n;
  if (!text(c, ZQL_NAME_MAX, &inst, &inst_n) || !text(c, ZQL_NAME_MAX, &schema, &schema_n))
    return bad();
  if (!text(c, RPL_LOGIN_LAST_IP_MAX, &t, &n)) return bad();
  put_text(s->last_login_ip, t, n);
  if (!text(c, RPL_LOGIN_LAST_TIME_MAX, &t, &n)) return bad();
  put_text(s->last_login_time, t, n);
  s->failed_login_count = c.u32();
  s->login_word_b = c.u32();
  s->pwd_grace_time = c.u32();
  if (!text(c, RPL_LOGIN_TEXT5_MAX, &t, &n)) return bad();
  put_text(s->login_text5, t, n);
  if (!text(c, ZQL_NAME_MAX, &cat, &cat_n)) return bad();
  if (con->login.rw_on) {
    if (!text(c, ZQL_NAME_MAX, &t, &n)) return bad();
    put_text(con->login.standby_host, t, n);
    con->login.standby_port = static_cast<udint2>(c.u32());
    con->login.standby_companion = c.u16();
    if (!c.ok()) return bad();
  }
  // Cleared first, so a reply that ends here does not leave the number of an earlier session.
  s->sess_id = 0;
  if (c.remaining() > 0) {
    s->sess_id = c.i64();
    if (c.remaining() > 0) {
      // The fixed set is stored first, so that single formats sent after it can replace their
      // slots; dt_fmt_source then goes from 1 to 2.
      if (c.u8() == 1) {
        for (int k = 0; k < 5; k++)
          store_fmt(con, k, kFixedFmt[k], static_cast<udint4>(strlen(kFixedFmt[k])));
        con->dtfmt.dt_fmt_source = 1;
        con->dtfmt.num_decimal_sep = '.';
      }
      if (c.remaining() > 0) {
        for (int k = 0; k < RPL_LOGIN_FORMATS; k++) {
          udbyte fl = c.u8();
          const udbyte *f = c.bytes(fl);
          if (!c.ok()) return bad();
          // A zero length means the server sent nothing for this kind, and the slot keeps what it
          // has.
          if (fl != 0) {
            store_fmt(con, k, reinterpret_cast<const char *>(f), fl);
            con->dtfmt.dt_fmt_source = 2;
          }
        }
        if (c.remaining() > 0) {
          udbyte ul = c.u8();
          // A name over the limit is not read at all, and the test below turns it into a bad
          // reply.
          const udbyte *u = ul <= ZQL_NAME_MAX ? c.bytes(ul) : nullptr;
          if (!c.ok() || ul > ZQL_NAME_MAX) return bad();
          if (ul != 0) {
            put_text(s->real_user, u, ul);
            s->real_user_set = 1;
          }
        }
      }
    }
    if (!c.ok()) return bad();
  }
  const udint2 level = con->login.protocol_level;
  if (c.remaining() > 0 && level > 3) {
    s->ora_date_fmt = c.u8();
    if (level >= 9) {
      // The declarators are evaluated from left to right, so the three words are taken in the
      // order they arrive.
      udint4 a = c.u32(), b = c.u32(), cc = c.u32();
      if (!c.ok()) return bad();
      auto sa = static_cast<sdint4>(a), sc = static_cast<sdint4>(cc);
      con->login.rowid_max_hpno = utl_rowid_get_max_hpno_org(b, sa, sc);
      con->login.rowid_epno_bits = utl_rowid_get_n_bits_for_epno_org(b, sa, sc);
      con->login.rowid_real_bits = utl_rowid_get_n_bits_for_real_org(b, sa, sc);
      // Needs the bit count stored two lines above, so the order of these assignments matters.
      con->login.rowid_max_epno = utl_rowid_get_max_epno_org(con->login.rowid_epno_bits, sa, sc);
    }
    if (!c.ok()) return bad();
  }
  if (c.remaining() > 0) {
    udint2 sep = c.u16();
    if (!c.ok()) return bad();
    // Both separators share one word, the decimal character in the low byte and the group
    // character in the high byte: 0x2C2E gives '.' and ','.
    con->dtfmt.num_decimal_sep = static_cast<udint2>(sep & 0xFF);
    con->dtfmt.num_group_sep = static_cast<udint2>(sep >> 8);
    // The formats above were compiled with '.', so another decimal character means compiling them
    // all again. The result is not used, as a refused format does not fail the login.
    if (con->dtfmt.num_decimal_sep != '.') zql_set_dtfmt(con);
    if (c.remaining() > 0) {
      udint2 k = c.u16();
      con->login.n_login_vals = 0;
      // The first value is the compatibility mode and the rest go to login_vals. Values beyond its
      // capacity are still read, so that the reader arrives at the version text behind them.
      for (udint2 i = 0; i < k && c.ok(); i++) {
        udint4 v = c.u32();
        if (i == 0)
          con->compatible_mode = static_cast<sdint4>(v);
        else if (con->login.n_login_vals <
                 sizeof con->login.login_vals / sizeof con->login.login_vals[0])
          con->login.login_vals[con->login.n_login_vals++] = v;
      }
      if (!c.ok()) return bad();
    }
  }
  if (c.remaining() > 0 && level > 20) {
    if (!text(c, ZQL_NAME_MAX, &t, &n)) return bad();
    put_text(s->svr_version, t, n);
    std::string v(s->svr_version);
    v += '-';
    s->svr_version_no = utl_version_to_number(v.c_str());
    // The lowest version number accepted is 0x7000000. The check applies only when the reply
    // carries a version text and the protocol level is above 20.
    if (s->svr_version_no <= 0x6FFFFFFu) {
      zql_diag(con, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
      return -1;
    }
  }

  // What the reply checks of later exchanges need.
  con->route.resp_lob64[standby] = s->login_flag51;
  // Only the primary's isolation is kept for later checks; a standby login leaves it alone.
  if (!standby) con->route.resp_svr_isolation = s->isolation;
  // Without a schema from the server the user's own is assumed: the real user if the reply named
  // one, otherwise the login name, in upper case.
  if (schema_n == 0) {
    const char *u = s->real_user_set ? s->real_user : s->user;
    snprintf(s->current_schema, sizeof s->current_schema, "%s", u);
    upper_local(s->current_schema, con->cnvt_info.local_code);
  } else {
    conv_s2c(con->cnvt_info, schema, schema_n, s->current_schema, sizeof s->current_schema);
  }
  conv_s2c(con->cnvt_info, inst, inst_n, s->instance_name, sizeof s->instance_name);
  conv_s2c(con->cnvt_info, cat, cat_n, s->current_catalog, sizeof s->current_catalog);
  // 0 for a plain success, 1 when a warning was recorded from the reply's code.
  return result;
}

}  // extern "C"
