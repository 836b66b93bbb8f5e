// The login request (command 1), its reply (163), the RADIUS challenge (167)
// and the reply's bounds check.
#include <string.h>

#include <string>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/utl_misc.h"
#include "pub/utl_rowid.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_priv.h"
#include "zql/src/net/zql_resp.h"

using namespace zql_login_impl;

namespace {

constexpr udint4 kTextMax = 512;

struct cursor {
  const udbyte *p;
  udint4 off, end;
  bool ok = true;
  udint4 left() const { return ok ? end - off : 0; }
  bool need(udint4 n) {
    if (!ok || n > end - off) ok = false;
    return ok;
  }
  udbyte u1() { return need(1) ? p[off++] : 0; }
  udint2 u2() {
    if (!need(2)) return 0;
    off += 2;
    return rd2(p + off - 2);
  }
  udint4 u4() {
    if (!need(4)) return 0;
    off += 4;
    return rd4(p + off - 4);
  }
  const udbyte *bytes(udint4 n) {
    if (!need(n)) return nullptr;
    off += n;
    return p + off - n;
  }
  // u32 length and at most max bytes; false when out of bounds.
  bool text(udint4 max, const udbyte **t, udint4 *n) {
    *n = u4();
    if (!ok || *n > max) return ok = false;
    *t = bytes(*n);
    return ok;
  }
};

void put_text(char *dst, const udbyte *src, udint4 n) {
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Session protection the password can rely on: TLS over the whole session
// or a message cipher for every body.
bool session_protected(const con_svr_info *s, const comm_port *port) {
  return s->tls_mode == 1 || s->tls_mode == 3 || s->tls_mode == 4 || port->cipher_id != -1;
}

const char *const kFixedFmt[5] = {"DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
                                  "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};

void store_fmt(dhcon *con, int kind, const char *text, udint4 n) {
  if (n >= sizeof con->dt_fmt_text[kind]) n = sizeof con->dt_fmt_text[kind] - 1;
  memcpy(con->dt_fmt_text[kind], text, n);
  con->dt_fmt_text[kind][n] = 0;
}

// ASCII letters to upper case; multi-byte characters of the local page are
// passed over whole so that their trail bytes stay as they are.
void upper_local(char *t, sdint4 page) {
  const bool dbcs = page == PG_GBK || page == PG_BIG5 || page == PG_GB18030;
  for (size_t i = 0; t[i];) {
    auto b = static_cast<udbyte>(t[i]);
    if (dbcs && b >= 0x81) {
      size_t w = 2;
      if (page == PG_GB18030 && t[i + 1] >= '0' && t[i + 1] <= '9') w = 4;
      for (size_t k = 0; k < w && t[i]; k++) i++;
      continue;
    }
    if (b >= 'a' && b <= 'z') t[i] = static_cast<char>(b - 32);
    i++;
  }
}

sdint4 write_secret(dhcon *con, msgbuf *buf, const comm_port *port, const char *text, udint4 len) {
  udbyte out[ZQL_LOGIN_CIPHER_MAX + 64];
  udint4 out_len = 0;
  if (con->attr.login_cert[0]) {
    std::string t(text, len);
    if (zql_enc_with_login_cert(con, t.c_str(), out, &out_len) != 0) return -1;
  } else {
    udint4 id = cyt_get_login_cipher_suite_id(con->login_cipher_suite);
    const cyt_cipher *c = cyt_find_cipher_by_id(id);
    udint4 need = cyt_get_cipher_text_size(id, len);
    if (c == nullptr || need > ZQL_LOGIN_CIPHER_MAX) {
      rec_err(con, -70082);
      return -1;
    }
    sdint4 r =
        cyt_do_encrypt(nullptr, id, port->session_key, c->key_size,
                       reinterpret_cast<const udbyte *>(text), len, out, ZQL_LOGIN_CIPHER_MAX);
    if (r < 0) {
      rec_err(con, -70082);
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

sdint4 zql_req_login(dhcon *con, msgbuf *buf, const udbyte *token, udint4 token_len,
                     sdint4 standby) {
  standby = standby ? 1 : 0;
  con_svr_info *s = zql_svr_info(con, standby);
  con_svr_info *pri = zql_svr_info(con, 0);
  comm_port *port = s->port;
  if (port == nullptr) {
    rec_err(con, -70019);
    return -1;
  }
  buf->server = standby;
  start_request(buf, ZQL_CMD_LOGIN, 0);
  udbyte *h = msgbuf_head(buf);
  wr4(h + 20, s->svr_flag47 == 1 && con->env ? static_cast<udint4>(con->env->client_kind) : 1);
  wr4(h + 24, static_cast<udint4>(s->isolation));
  wr4(h + 28, static_cast<udint4>(con->cnvt_info.lang_id));
  h[32] = s->read_only == 1 ? 1 : 0;
  wr2(h + 33, static_cast<udint2>(con->svc_conf.time_zone));
  wr4(h + 35, static_cast<udint4>(con->attr.con_timeout));
  h[39] = static_cast<udbyte>(s->mpp_login);
  h[40] = static_cast<udbyte>(con->svc_conf.rw_separate);
  h[41] = 1;
  h[42] = static_cast<udbyte>(con->attr.os_auth);
  h[43] = 1;
  h[44] = 1;

  char user[kTextMax + 1], pwd[kTextMax + 1], app[kTextMax + 1];
  const char *pw_src = con->radius_pending ? s->radius_answer : s->password;
  if (conv_c2s(con->cnvt_info, s->user, static_cast<udint4>(strlen(s->user)), user, sizeof user) <
          0 ||
      conv_c2s(con->cnvt_info, pw_src, static_cast<udint4>(strlen(pw_src)), pwd, sizeof pwd) < 0) {
    rec_err(con, -70096);
    return -1;
  }
  if (conv_c2s(con->cnvt_info, con->attr.app_name, static_cast<udint4>(strlen(con->attr.app_name)),
               app, sizeof app) < 0) {
    rec_err(con, -70053);
    return -1;
  }
  const bool no_pwd = con->attr.os_auth != 0 || con->device_mode == 2;
  auto ul = static_cast<udint4>(strlen(user)), pl = static_cast<udint4>(strlen(pwd));
  sdint4 rc = 0;
  if (port->login_key_only == 0) {
    con->plain_pwd_refused = 0;
    if (!no_pwd && pl > 0 && !session_protected(s, port) && con->svc_conf.login_plain_pwd != 1) {
      con->plain_pwd_refused = 1;
      rec_err(con, -70082,
              "The password is not sent in clear: the server granted neither TLS nor a session key "
              "(LOGIN_PLAIN_PWD allows it)");
      rc = -1;
    } else {
      msgbuf_write_4bytes(buf, ul);
      msgbuf_write(buf, user, ul);
      if (no_pwd) {
        msgbuf_write_4bytes(buf, 0);
      } else {
        msgbuf_write_4bytes(buf, pl);
        msgbuf_write(buf, pwd, pl);
      }
    }
  } else {
    if (con->login_cipher_suite == 0 && !con->attr.login_cert[0])
      elog_report_ex(ELOG_WARNING, "login texts are encrypted with the weak cipher DES_CFB");
    rc = write_secret(con, buf, port, user, ul);
    if (rc == 0) {
      if (con->attr.os_auth != 0)
        msgbuf_write_4bytes(buf, 0);
      else
        rc = write_secret(con, buf, port, pwd, pl);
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
  if (strncmp(pri->user, "///", 3) == 0) {
    msgbuf_write_4bytes(buf, token ? token_len : 0);
    if (token) msgbuf_write(buf, token, token_len);
  }
  if (con->device_mode != 0) {
    // Device signatures come with the device plug-ins.
    rec_err(con, -70094);
    return -1;
  }
  msgbuf_write_1byte(buf, standby ? 1 : 0);
  const udint4 on = con->svr_opt != nullptr ? con->svr_opt_len : 0;
  if (on > 0xFFFFu) {
    rec_err(con, -70053);
    return -1;
  }
  msgbuf_write_2bytes(buf, static_cast<udint2>(on));
  if (on) msgbuf_write(buf, con->svr_opt, on);
  if (msgbuf_status(buf) != 0) {
    rec_err(con, MSGBUF_EC_NO_MEMORY);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_enc_with_login_cert(dhcon *con, const char *text, udbyte *out, udint4 *out_len) {
  using bio_new_file_fn = void *(*)(const char *, const char *);
  using pem_read_fn = void *(*)(void *, void **, void *, void *);
  using rsa_enc_fn = int (*)(int, const udbyte *, udbyte *, void *, int);
  using rsa_get0_fn = void (*)(const void *, const void **, const void **, const void **);
  using bn_bits_fn = int (*)(const void *);
  using free_fn = void (*)(void *);
  cyt_lib_t *l = cyt_get_ssl_lib();
  sdint4 rc = -1;
  if (l && l->BIO_new_file && l->PEM_read_bio_RSA_PUBKEY && l->RSA_public_encrypt && l->RSA_free &&
      l->BIO_free && l->RSA_get0_key && l->BN_num_bits) {
    void *bio = reinterpret_cast<bio_new_file_fn>(l->BIO_new_file)(con->attr.login_cert, "r");
    void *rsa = bio ? reinterpret_cast<pem_read_fn>(l->PEM_read_bio_RSA_PUBKEY)(bio, nullptr,
                                                                                nullptr, nullptr)
                    : nullptr;
    if (rsa) {
      const void *n = nullptr;
      reinterpret_cast<rsa_get0_fn>(l->RSA_get0_key)(rsa, &n, nullptr, nullptr);
      // The reply room is 256 bytes: larger keys would write past it.
      if (n && reinterpret_cast<bn_bits_fn>(l->BN_num_bits)(n) <= 2048) {
        const char *t = text ? text : "";
        int r = reinterpret_cast<rsa_enc_fn>(l->RSA_public_encrypt)(
            static_cast<int>(strlen(t)), reinterpret_cast<const udbyte *>(t), out, rsa, 1);
        if (r > 0) {
          *out_len = ZQL_LOGIN_CIPHER_MAX;
          rc = 0;
        }
      }
      reinterpret_cast<free_fn>(l->RSA_free)(rsa);
    }
    if (bio) reinterpret_cast<free_fn>(l->BIO_free)(bio);
  }
  if (rc != 0) rec_err(con, -70082);
  return rc;
}

sdint4 zql_set_dtfmt(dhcon *) {
  // The format texts stay stored; their parser comes with the date-format
  // layer, which reads dt_fmt_text and the separators.
  return 0;
}

sdint4 zql_resp_radius_challenge(dhcon *con, msgbuf *buf) {
  reply_view r;
  if (!reply_of(buf, &r)) {
    rec_err(con, -70101);
    return -1;
  }
  con->radius_pending = 1;
  con_svr_info *s = zql_svr_info(con, buf->server == 1);
  s->svr_state = static_cast<sdint2>(rd2(r.p + 37));
  s->svr_mode = static_cast<sdint2>(rd2(r.p + 35));
  s->ctl_node = r.p[50];
  s->rank_flag = r.p[52];
  udint4 off = skip_err_block(r.p, r.len, nullptr, nullptr);
  cursor c{r.p, off, r.len, off != 0};
  udint4 n = c.u4();
  const udbyte *t = n <= ZQL_RADIUS_TEXT_MAX ? c.bytes(n) : nullptr;
  if (!c.ok || n > ZQL_RADIUS_TEXT_MAX) {
    rec_err(con, -70101);
    return -1;
  }
  char text[ZQL_RADIUS_TEXT_MAX];
  const con_cnvt_info &ci = con->cnvt_info;
  if (ci.s2c_mode == 1) {
    // The challenge comes as UTF-16 under this mode.
    slength chars = 0, used = 0, out = 0;
    kx_Utf16ToLocal(reinterpret_cast<const char *>(t), n, ci.local_code, text, sizeof text - 1,
                    &chars, &used, &out);
    text[out >= 0 && out < static_cast<slength>(sizeof text) ? out : 0] = 0;
  } else {
    // Mode 2 reads it in the page of the message language.
    zql_resp_s2c(&ci, 0, t, n, text, sizeof text, sizeof text - 1);
  }
  rec_err(con, 70016, text);
  return 99;
}

sdint4 zql_validate_login(msgbuf *buf, dhcon *con) {
  reply_view r;
  if (!reply_of(buf, &r)) return -70101;
  if (r.code() == ZQL_REPLY_RADIUS) return ZQL_VALIDATE_OK;
  udint4 off = check_err_block(r.p, r.len);
  if (off == 0) return -70101;
  if (r.code() == ZQL_REPLY_ERROR) return ZQL_VALIDATE_OK;
  if (r.code() != ZQL_REPLY_LOGIN || r.ret() < 0) return -70101;
  cursor c{r.p, off, r.len};
  const udbyte *t;
  udint4 n;
  for (udint4 max : {128u, 128u, 64u, 32u})
    if (!c.text(max, &t, &n)) return -70101;
  c.bytes(12);
  if (!c.text(40, &t, &n) || !c.text(128, &t, &n)) return -70101;
  if (r.p[42] != 0) {
    if (!c.text(128, &t, &n)) return -70101;
    c.bytes(6);
  }
  if (!c.ok) return -70101;
  if (c.left() > 0) {
    c.bytes(8);
    if (c.left() > 0) {
      c.u1();
      if (c.left() > 0) {
        for (int k = 0; k < 5; k++) c.bytes(c.u1());
        if (c.left() > 0) {
          udbyte ul = c.u1();
          if (ul > 128) return -70101;
          c.bytes(ul);
        }
      }
    }
  }
  const udint2 level = con->protocol_level;
  if (c.ok && c.left() > 0 && level > 3) {
    c.u1();
    if (level >= 9) c.bytes(12);
  }
  if (c.ok && c.left() > 0) {
    c.u2();
    if (c.left() > 0) {
      udint2 k = c.u2();
      c.bytes(4u * k);
    }
  }
  if (c.ok && c.left() > 0 && level >= 21 && !c.text(128, &t, &n)) return -70101;
  return c.ok ? ZQL_VALIDATE_OK : -70101;
}

sdint4 zql_resp_login(dhcon *con, msgbuf *buf) {
  reply_view r;
  if (!reply_of(buf, &r)) {
    rec_err(con, -70101);
    return -1;
  }
  if (r.code() == ZQL_REPLY_RADIUS) return zql_resp_radius_challenge(con, buf);
  con->radius_pending = 0;
  const sdint4 standby = buf->server == 1;
  con_svr_info *s = zql_svr_info(con, standby);
  comm_port *port = s->port;
  if (con->device_mode == 2) {
    // The device body check comes with the device plug-ins.
    if (r.ret() < 0)
      rec_reply_err(con, buf);
    else
      rec_err(con, -70102);
    return -1;
  }
  if (r.ret() < 0) {
    rec_reply_err(con, buf);
    return -1;
  }
  if (r.code() != ZQL_REPLY_LOGIN) {
    rec_err(con, -70101);
    return -1;
  }
  sdint4 result = 0;
  if (r.ret() != 0 && r.ret() != 121 && zql_is_valid_warn_code(r.ret())) {
    rec_err(con, r.ret());
    result = 1;
  }
  const udbyte *h = r.p;
  s->max_row_size = static_cast<sdint4>(rd4(h + 20));
  s->login_word24 = static_cast<sdint4>(rd4(h + 24));
  s->ddl_autocommit = h[28];
  auto iso = static_cast<sdint4>(rd4(h + 29));
  if (iso != s->isolation) {
    rec_err(con, 70006);
    s->isolation = iso;
  }
  s->case_sensitive = h[33];
  s->reply_flag34 = h[34];
  s->svr_mode = static_cast<sdint2>(rd2(h + 35));
  s->svr_state = static_cast<sdint2>(rd2(h + 37));
  con->conn_flag39 = h[39];
  con->svr_tz = static_cast<sdint2>(rd2(h + 40));
  con->rw_on = h[42];
  s->login_flag43 = h[43];
  con->stmt_default = static_cast<sdint4>(rd4(h + 44));
  s->login_word48 = static_cast<sdint2>(rd2(h + 48));
  s->ctl_node = h[50];
  s->login_flag51 = h[51];
  s->rank_flag = h[52];
  if (port) {
    port->heartbeat = h[53];
    if (h[53] != 0) {
      port->vio.settimeout(&port->vio, 0, h[53] * 1000u);
      if (zql_mdl_get_tcp_detect()) port->vio.settimeout(&port->vio, 1, 0);
    }
    port->stamp_on = h[63];
  }
  con->conn_flag54 = h[54];

  udint4 off = skip_err_block(r.p, r.len, nullptr, nullptr);
  cursor c{r.p, off, r.len, off != 0};
  auto bad = [&] {
    rec_err(con, -70101);
    return -1;
  };
  const udbyte *inst, *schema, *t, *cat;
  udint4 inst_n, schema_n, n, cat_n;
  if (!c.text(ZQL_NAME_MAX, &inst, &inst_n) || !c.text(ZQL_NAME_MAX, &schema, &schema_n))
    return bad();
  if (!c.text(64, &t, &n)) return bad();
  put_text(s->last_login_ip, t, n);
  if (!c.text(32, &t, &n)) return bad();
  put_text(s->last_login_time, t, n);
  s->failed_login_count = c.u4();
  s->login_word_b = c.u4();
  s->pwd_grace_time = c.u4();
  if (!c.text(40, &t, &n)) return bad();
  put_text(s->login_text5, t, n);
  if (!c.text(ZQL_NAME_MAX, &cat, &cat_n)) return bad();
  if (con->rw_on) {
    if (!c.text(ZQL_NAME_MAX, &t, &n)) return bad();
    put_text(con->standby_host, t, n);
    con->standby_port = static_cast<udint2>(c.u4());
    con->standby_companion = c.u2();
    if (!c.ok) return bad();
  }
  if (c.left() > 0) {
    c.bytes(8);
    if (c.left() > 0) {
      if (c.u1() == 1) {
        for (int k = 0; k < 5; k++)
          store_fmt(con, k, kFixedFmt[k], static_cast<udint4>(strlen(kFixedFmt[k])));
        con->dt_fmt_source = 1;
        con->num_decimal_sep = '.';
      }
      if (c.left() > 0) {
        for (int k = 0; k < 5; k++) {
          udbyte fl = c.u1();
          const udbyte *f = c.bytes(fl);
          if (!c.ok) return bad();
          if (fl != 0) {
            store_fmt(con, k, reinterpret_cast<const char *>(f), fl);
            con->dt_fmt_source = 2;
          }
        }
        if (c.left() > 0) {
          udbyte ul = c.u1();
          const udbyte *u = ul <= ZQL_NAME_MAX ? c.bytes(ul) : nullptr;
          if (!c.ok || ul > ZQL_NAME_MAX) return bad();
          if (ul != 0) {
            put_text(s->real_user, u, ul);
            s->real_user_set = 1;
          }
        }
      }
    }
    if (!c.ok) return bad();
  }
  const udint2 level = con->protocol_level;
  if (c.left() > 0 && level > 3) {
    s->ora_date_fmt = c.u1();
    if (level >= 9) {
      udint4 a = c.u4(), b = c.u4(), cc = c.u4();
      if (!c.ok) return bad();
      auto sa = static_cast<sdint4>(a), sc = static_cast<sdint4>(cc);
      con->rowid_max_hpno = utl_rowid_get_max_hpno_org(b, sa, sc);
      con->rowid_epno_bits = utl_rowid_get_n_bits_for_epno_org(b, sa, sc);
      con->rowid_real_bits = utl_rowid_get_n_bits_for_real_org(b, sa, sc);
      con->rowid_max_epno = utl_rowid_get_max_epno_org(con->rowid_epno_bits, sa, sc);
    }
    if (!c.ok) return bad();
  }
  if (c.left() > 0) {
    udint2 sep = c.u2();
    if (!c.ok) return bad();
    con->num_decimal_sep = static_cast<udint2>(sep & 0xFF);
    con->num_group_sep = static_cast<udint2>(sep >> 8);
    if (con->num_decimal_sep != '.') zql_set_dtfmt(con);
    if (c.left() > 0) {
      udint2 k = c.u2();
      con->n_login_vals = 0;
      for (udint2 i = 0; i < k && c.ok; i++) {
        udint4 v = c.u4();
        if (i == 0)
          con->compatible_mode = static_cast<sdint4>(v);
        else if (con->n_login_vals < sizeof con->login_vals / sizeof con->login_vals[0])
          con->login_vals[con->n_login_vals++] = v;
      }
      if (!c.ok) return bad();
    }
  }
  if (c.left() > 0 && level > 20) {
    if (!c.text(ZQL_NAME_MAX, &t, &n)) return bad();
    put_text(s->svr_version, t, n);
    std::string v(s->svr_version);
    v += '-';
    s->svr_version_no = utl_version_to_number(v.c_str());
    if (s->svr_version_no <= 0x6FFFFFFu) {
      rec_err(con, -70030);
      return -1;
    }
  }

  // What the reply checks of later exchanges need.
  con->resp_lob64[standby] = s->login_flag51;
  if (!standby) con->resp_svr_isolation = s->isolation;
  if (schema_n == 0) {
    const char *u = s->real_user_set ? s->real_user : s->user;
    snprintf(s->current_schema, sizeof s->current_schema, "%s", u);
    upper_local(s->current_schema, con->cnvt_info.local_code);
  } else {
    conv_s2c(con->cnvt_info, schema, schema_n, s->current_schema, sizeof s->current_schema);
  }
  conv_s2c(con->cnvt_info, inst, inst_n, s->instance_name, sizeof s->instance_name);
  conv_s2c(con->cnvt_info, cat, cat_n, s->current_catalog, sizeof s->current_catalog);
  return result;
}

}  // extern "C"
