// Loopback test server: one connection at a time, start-up and login.
#include "tools/testsrv/testsrv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "knl/mem2_pool.h"
#include "zql/src/net/zql_login.h"

namespace zqltestsrv {

namespace {

struct writer {
  std::vector<udbyte> b = std::vector<udbyte>(64, 0);
  void u1(udbyte v) { b.push_back(v); }
  void u2(udint2 v) {
    b.resize(b.size() + 2);
    kx_le_put_u16(&b[b.size() - 2], v);
  }
  void u4(udint4 v) {
    b.resize(b.size() + 4);
    kx_le_put_u32(&b[b.size() - 4], v);
  }
  void u8(udint8 v) {
    b.resize(b.size() + 8);
    kx_le_put_u64(&b[b.size() - 8], v);
  }
  void raw(const void *p, size_t n) {
    auto *q = static_cast<const udbyte *>(p);
    b.insert(b.end(), q, q + n);
  }
  void text4(const std::string &s) {
    u4(static_cast<udint4>(s.size()));
    raw(s.data(), s.size());
  }
  void text1(const std::string &s) {
    u1(static_cast<udbyte>(s.size()));
    raw(s.data(), s.size());
  }
  void put2(size_t off, udint2 v) { kx_le_put_u16(&b[off], v); }
  void put4(size_t off, udint4 v) { kx_le_put_u32(&b[off], v); }
  void err_block(const std::string &text) {
    u4(0);
    u4(0);
    u4(0);
    text4(text);
  }
  std::vector<udbyte> done(udint2 code, sdint4 ret) {
    put2(4, code);
    put4(6, static_cast<udint4>(b.size() - 64));
    put4(10, static_cast<udint4>(ret));
    return b;
  }
};

}  // namespace

std::vector<udbyte> build_error_reply(udint2 code, sdint4 ret, const std::string &text,
                                      udint4 word20) {
  writer w;
  w.put4(20, word20);
  w.err_block(text);
  return w.done(code, ret);
}

std::vector<udbyte> build_startup_reply(const config &c, const udbyte *dh_public) {
  if (c.startup_error != 0)
    return build_error_reply(ZQL_REPLY_STARTUP, c.startup_error, c.error_text, c.error_charset);
  writer w;
  w.put4(20, c.tls_mode);
  w.put4(24, 30);
  w.put4(28, c.charset);
  w.put4(32, static_cast<udint4>(c.cpr_mode < 0 ? 0 : c.cpr_mode));
  w.put4(36, 0);
  w.b[40] = dh_public ? 1 : static_cast<udbyte>(c.key_exchange < 0 ? 0 : c.key_exchange);
  w.b[41] = c.cipher_parts;
  w.b[42] = 0;
  w.b[43] = c.cpr_algo;
  w.b[45] = c.crc_mode;
  w.b[47] = c.svr_flag47;
  w.put2(48, c.protocol_level);
  w.b[50] = 2;
  w.err_block("");
  if (c.protocol_level <= 20) w.text4(c.version);
  if (c.cipher_parts != 0) w.u4(c.cipher_id);
  if (w.b[40] == 1) {
    w.u4(64);
    if (dh_public)
      w.raw(dh_public, 64);
    else
      w.b.resize(w.b.size() + 64, 0);
  }
  if (c.cipher_parts == 2) w.u4(c.hash_id);
  if (c.send_stamp) {
    w.u8(c.stamp);
    if (c.suite >= 0) w.u2(static_cast<udint2>(c.suite));
  }
  return w.done(ZQL_REPLY_STARTUP, 0);
}

std::vector<udbyte> build_login_reply(const config &c) {
  if (c.login_ret < 0) return build_error_reply(ZQL_REPLY_ERROR, c.login_ret, c.error_text, 0);
  writer w;
  w.put4(20, 65535);
  w.put4(24, 7);
  w.b[28] = 1;
  w.put4(29, static_cast<udint4>(c.reply_isolation));
  w.b[33] = 0;
  w.put2(35, static_cast<udint2>(c.svr_mode));
  w.put2(37, static_cast<udint2>(c.svr_state));
  w.put2(40, 480);
  w.b[42] = c.standby_host.empty() ? 0 : 1;
  w.b[43] = 1;
  w.put4(44, 3);
  w.put2(48, 9);
  w.b[50] = c.ctl_node;
  w.b[51] = 1;
  w.b[52] = 0;
  w.b[53] = c.heartbeat;
  w.b[63] = 1;
  w.err_block("");
  w.text4(c.instance);
  w.text4(c.schema);
  w.text4(c.last_ip);
  w.text4(c.last_time);
  w.u4(0);
  w.u4(0);
  w.u4(7);
  w.text4(c.text5);
  w.text4(c.catalog);
  if (!c.standby_host.empty()) {
    w.text4(c.standby_host);
    w.u4(0x10000u | c.standby_port);
    w.u2(9);
  }
  if (c.short_login_reply) return w.done(ZQL_REPLY_LOGIN, c.login_ret);
  w.u8(0);
  w.u1(c.dt_fmt_source);
  for (int k = 0; k < 5; k++) w.text1(k < static_cast<int>(c.formats.size()) ? c.formats[k] : "");
  w.text1(c.real_user);
  if (c.protocol_level > 3) {
    w.u1(0);
    if (c.protocol_level >= 9) {
      w.u4(c.rowid_a);
      w.u4(c.rowid_b);
      w.u4(c.rowid_c);
    }
  }
  w.u2(c.separators);
  w.u2(1);
  w.u4(c.compat_mode);
  if (c.protocol_level > 20) w.text4(c.version);
  return w.done(ZQL_REPLY_LOGIN, c.login_ret);
}

server::server(config cfg) : cfg_(std::move(cfg)) {}
server::~server() { stop(); }

bool server::start() {
  if (cfg_.where == listen_on::unix_socket) {
    char tmpl[] = "/tmp/zql_testsrv_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    host_ = dir_ + "/s";
    lfd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", host_.c_str());
    if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
  } else {
    bool v6 = cfg_.where == listen_on::ipv6;
    lfd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (lfd_ < 0) return false;
    int one = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t sl;
    if (v6) {
      auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      sl = sizeof *a;
      host_ = "::1";
    } else {
      auto *a = reinterpret_cast<sockaddr_in *>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sl = sizeof *a;
      host_ = "127.0.0.1";
    }
    if (::bind(lfd_, reinterpret_cast<sockaddr *>(&ss), sl) != 0) return false;
    getsockname(lfd_, reinterpret_cast<sockaddr *>(&ss), &sl);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  }
  if (::listen(lfd_, 8) != 0) return false;
  th_ = std::thread([this] { run(); });
  return true;
}

void server::stop() {
  stop_ = true;
  if (th_.joinable()) th_.join();
  if (lfd_ >= 0) ::close(lfd_);
  lfd_ = -1;
  if (!dir_.empty()) {
    unlink(host_.c_str());
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

seen server::last() {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

void server::run() {
  auto last_activity = std::chrono::steady_clock::now();
  while (!stop_) {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      if (std::chrono::steady_clock::now() - last_activity >
          std::chrono::milliseconds(cfg_.idle_stop_ms))
        return;
      continue;
    }
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
    last_activity = std::chrono::steady_clock::now();
  }
}

void server::serve(int fd) {
  const config &c = cfg_;
  std::vector<udbyte> m;
  // The library's own framing on the server's side of the socket.
  comm_port sp;
  comm_port_init2(&sp, cfg_.where == listen_on::unix_socket ? VIO_TYPE_UNIX : VIO_TYPE_TCP, 0);
  kx_vio_setsocket(&sp.vio, fd);
  udint4 cap = 65536;
  auto *rbuf = static_cast<udbyte *>(mem_malloc_ex(nullptr, cap, KX_FLINE));
  struct release {
    comm_port *p;
    udbyte **b;
    ~release() {
      mem_free(nullptr, *b);
      p->vio.sd = 0;  // the caller closes the socket
      comm_port_deinit(nullptr, p);
    }
  } rel{&sp, &rbuf};
  auto recv_msg = [&] {
    udint4 len = 0;
    if (comm_msg_recv(nullptr, &sp, &len, &rbuf, cap) != 0 || len < 64) return false;
    udint4 body = kx_le_get_u32(rbuf + 6);
    if (body > len - 64) return false;
    m.assign(rbuf, rbuf + 64 + body);
    if (sp.crc_mode == 2) sp.crc_mode = 1;  // the tail starts with the server's next message
    return true;
  };
  auto send_msg = [&](std::vector<udbyte> r) {
    size_t n = r.size();
    r.resize(n + 4);
    return comm_msg_send(nullptr, &sp, r.data(), static_cast<udint4>(n)) == 0;
  };
  udbyte priv[64], pub[64], key[64];
  bool agreed = false, radius_sent = false;
  udint2 suite = 0;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto wait_readable = [&] {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  };
  while (wait_readable() && recv_msg()) {
    udint2 cmd = kx_le_get_u16(&m[4]);
    std::vector<udbyte> reply;
    if (cmd == ZQL_CMD_STARTUP) {
      {
        std::lock_guard<std::mutex> g(mu_);
        seen_.startup_req = m;
      }
      if (c.fault_at == fault::close_at_startup) return;
      // body: version, device byte, key block, suites
      size_t off = 64;
      udint4 vl = kx_le_get_u32(&m[off]);
      off += 4 + vl + 1;
      const udbyte *peer = nullptr;
      if (m[28] == 1 && off + 68 <= m.size() && kx_le_get_u32(&m[off]) == 64) peer = &m[off + 4];
      agreed = false;
      if (peer && c.key_exchange != 0) {
        udint4 n = 0;
        if (zql_login_dh_ops()->gen_respective_key(priv, pub, &n) &&
            zql_login_dh_ops()->gen_common_key(pub, priv, peer, key))
          agreed = true;
      }
      suite = c.suite >= 0 ? static_cast<udint2>(c.suite)
                           : (c.protocol_level >= 15 && c.protocol_level <= 17 ? 1 : 0);
      config rc = c;
      if (rc.cpr_mode < 0) rc.cpr_mode = static_cast<sdint4>(kx_le_get_u32(&m[24]));
      reply = build_startup_reply(rc, agreed ? pub : nullptr);
      if (c.mutate_startup) c.mutate_startup(reply);
      if (!send_msg(reply)) return;
      // What the reply granted applies from the login on.
      if (c.startup_error == 0) {
        if (rc.cpr_mode != 0)
          comm_port_set_msg_cpr(&sp, static_cast<udint2>(rc.cpr_mode), c.cpr_algo);
        if (rc.cpr_mode == 2) comm_port_set_local_flag(&sp);
        sp.crc_mode = c.crc_mode;
        if (c.cipher_parts != 0) sp.cipher_id = static_cast<sdint4>(c.cipher_id);
        if (c.cipher_parts == 2 && c.hash_id != 0xFFFFFFFFu) {
          sp.hash_id = static_cast<sdint4>(c.hash_id);
          const cyt_cipher *hc = cyt_find_cipher_by_id(c.hash_id);
          sp.digest_len = hc ? hc->key_size : 0;
        }
        if (agreed) memcpy(sp.session_key, key, 64);
      }
      continue;
    } else if (cmd == ZQL_CMD_LOGIN) {
      if (c.fault_at == fault::close_at_login) return;
      seen s;
      s.login_req = m;
      const bool enc = agreed && (c.cipher_parts == 0 || c.cipher_id == 0xFFFFFFFFu);
      s.creds_encrypted = enc;
      size_t off = 64;
      auto take = [&](std::string &out, bool secret) {
        if (off + 4 > m.size()) return;
        udint4 n = kx_le_get_u32(&m[off]);
        off += 4;
        if (n > m.size() - off) return;
        if (secret && enc && n > 0) {
          udint4 id = cyt_get_login_cipher_suite_id(suite);
          const cyt_cipher *ci = cyt_find_cipher_by_id(id);
          std::vector<udbyte> plain(n + 64);
          sdint4 r = ci ? cyt_do_decrypt(nullptr, id, key, ci->key_size, &m[off], n, plain.data(),
                                         static_cast<udint4>(plain.size()))
                        : -1;
          out.assign(reinterpret_cast<char *>(plain.data()), r > 0 ? static_cast<size_t>(r) : 0);
        } else {
          out.assign(reinterpret_cast<const char *>(&m[off]), n);
        }
        off += n;
      };
      take(s.user, true);
      take(s.password, true);
      take(s.app, false);
      {
        std::lock_guard<std::mutex> g(mu_);
        s.startup_req = seen_.startup_req;
        s.logins = seen_.logins + 1;
        seen_ = s;
      }
      config rc = c;
      if (!c.radius_text.empty() && !radius_sent) {
        radius_sent = true;
        writer w;
        w.put2(35, static_cast<udint2>(c.svr_mode));
        w.put2(37, static_cast<udint2>(c.svr_state));
        w.b[50] = c.ctl_node;
        w.err_block("");
        w.text4(c.radius_text);
        reply = w.done(ZQL_REPLY_RADIUS, 0);
      } else {
        const std::string &want = !c.radius_text.empty() ? c.radius_answer : c.expect_password;
        if (!want.empty() && s.password != want) {
          rc.login_ret = -2501;
          rc.error_text = "Invalid user name or password";
        }
        reply = build_login_reply(rc);
        if (c.mutate_login) c.mutate_login(reply);
      }
    } else {
      reply = build_error_reply(ZQL_REPLY_ERROR, -6001, "unknown command", 0);
    }
    if (!send_msg(reply)) return;
  }
}

}  // namespace zqltestsrv
