// Loopback test server: start-up, login, the engine and plain replies, a
// thread per connection.
#include "tools/testsrv/testsrv.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "base/kx_base.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "knl/di_mem.h"
#include "knl/mem2_pool.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv_tls.h"
#include "tools/testsrv/testsrv_ukey.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"

namespace zqltestsrv {

namespace {

using writer = msg_writer;

// The NUL-terminated text at the start of a request's body.
std::string request_sql(const std::vector<udbyte> &m) {
  std::string sql;
  // The body starts after the 64-byte head. The loop also ends at the end of the message, so text
  // without its NUL is taken whole.
  for (size_t i = 64; i < m.size() && m[i] != 0; i++) sql += static_cast<char>(m[i]);
  return sql;
}

// A cursor name is the session's once: another statement of the session
// naming it (without regard to case) gets kCursorNameCode.
std::vector<udbyte> cursor_name_reply(const request &rq, std::map<udint4, std::string> &names) {
  // The check skips the requesting statement's own entry, so a statement may repeat its name or
  // take a new one, which replaces the old. A refused name is not stored, and the statement keeps
  // the one it had.
  std::string name = request_sql(rq.bytes);
  for (auto &ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  for (const auto &e : names) {
    if (e.first != rq.stmt && e.second == name) {
      std::vector<udbyte> r =
          build_error_reply(rq.cmd, kCursorNameCode, "cursor name " + name + " is in use", 0);
      // build_error_reply leaves bytes 0 to 3 zero. The statement's handle is written there
      // afterwards, as in the other error replies to a statement.
      kx_le_put_u32(&r[0], rq.stmt);
      return r;
    }
  }
  names[rq.stmt] = name;
  writer w;
  w.at32(0, rq.stmt);
  return w.done(rq.cmd, 0);
}

}  // namespace

// The error text goes last, behind three empty counted parts. word20 fills the four head bytes
// from offset 20, which the start-up error uses for its character set and the other callers here
// leave 0.
std::vector<udbyte> build_error_reply(udint2 code, sdint4 ret, const std::string &text,
                                      udint4 word20) {
  writer w;
  w.at32(20, word20);
  w.err(text);
  return w.done(code, ret);
}

// The head's fields tell the client which optional parts the body has, so the appends below must
// stay in this order and under the same conditions as the bytes set here. A scripted start-up
// error replaces the whole reply.
std::vector<udbyte> build_startup_reply(const config &c, const udbyte *dh_public,
                                        const std::vector<udbyte> *ext_value,
                                        const std::vector<udbyte> *device_challenge) {
  if (c.startup_error != 0)
    return build_error_reply(ZQL_REPLY_STARTUP, c.startup_error, c.error_text, c.error_charset);
  writer w;
  w.at32(20, c.tls_mode);
  w.at32(24, 30);
  w.at32(28, c.charset);
  w.at32(32, static_cast<udint4>(c.cpr_mode < 0 ? 0 : c.cpr_mode));
  w.at32(36, 0);
  // A public key passed in wins over an external value, and the configured number counts only when
  // neither was agreed. The byte can therefore be 1 with no key at hand, and the key block below
  // then carries 64 zero bytes so that the body keeps its layout.
  w.b[40] = dh_public   ? 1
            : ext_value ? 2
                        : static_cast<udbyte>(c.key_exchange < 0 ? 0 : c.key_exchange);
  w.b[41] = c.cipher_parts;
  w.b[42] = 0;
  w.b[43] = c.cpr_algo;
  w.b[45] = c.crc_mode;
  w.b[47] = c.svr_flag47;
  w.at16(48, c.protocol_level);
  w.b[50] = 2;
  w.err("");
  // Up to level 20 the version text travels here. Above that, build_login_reply appends it at its
  // end instead.
  if (c.protocol_level <= 20) w.text4(c.version);
  if (device_challenge) w.raw(device_challenge->data(), device_challenge->size());
  if (c.cipher_parts != 0) w.u32(c.cipher_id);
  if (w.b[40] == 1) {
    w.u32(64);
    if (dh_public)
      w.raw(dh_public, 64);
    else
      w.b.resize(w.b.size() + 64, 0);
  }
  if (ext_value) {
    w.u32(static_cast<udint4>(ext_value->size()));
    w.raw(ext_value->data(), ext_value->size());
  }
  if (c.cipher_parts == 2) w.u32(c.hash_id);
  // The suite number follows only a stamp. With send_stamp off, neither is in the body, whatever
  // the configured suite.
  if (c.send_stamp) {
    w.u64(c.stamp);
    if (c.suite >= 0) w.u16(static_cast<udint2>(c.suite));
  }
  return w.done(ZQL_REPLY_STARTUP, 0);
}

// A negative login_ret turns the answer into an error reply carrying error_text. Otherwise the
// fixed head fields come first and then the body, whose later parts depend on the protocol level.
std::vector<udbyte> build_login_reply(const config &c) {
  if (c.login_ret < 0) return build_error_reply(ZQL_REPLY_ERROR, c.login_ret, c.error_text, 0);
  writer w;
  w.at32(20, 65535);
  w.at32(24, 7);
  w.b[28] = 1;
  w.at32(29, static_cast<udint4>(c.reply_isolation));
  w.b[33] = 0;
  w.at16(35, static_cast<udint2>(c.svr_mode));
  w.at16(37, static_cast<udint2>(c.svr_state));
  w.b[39] = c.lit2param;
  w.at16(40, 480);
  w.b[42] = c.standby_host.empty() ? 0 : 1;
  w.b[43] = 1;
  w.at32(44, 3);
  w.at16(48, 9);
  w.b[50] = c.ctl_node;
  w.b[51] = 1;
  w.b[52] = c.rank_flag;
  w.b[53] = c.heartbeat;
  w.b[63] = 1;
  w.err("");
  w.text4(c.instance);
  w.text4(c.schema);
  w.text4(c.last_ip);
  w.text4(c.last_time);
  w.u32(0);
  w.u32(0);
  w.u32(7);
  w.text4(c.text5);
  w.text4(c.catalog);
  if (!c.standby_host.empty()) {
    w.text4(c.standby_host);
    // The port sits in the low 16 bits below a set bit 16: port 5000 (0x1388) goes out as 0x11388.
    // This block is present only when byte 42 of the head was set to 1 above.
    w.u32(0x10000u | c.standby_port);
    w.u16(9);
  }
  // The short form ends here, after the optional standby block, and leaves out the session id and
  // all that follows it.
  if (c.short_login_reply) return w.done(ZQL_REPLY_LOGIN, c.login_ret);
  w.u64(static_cast<udint8>(c.sess_id));
  w.u8(c.dt_fmt_source);
  // Five counted texts go out whatever the configuration holds, since the fields behind them are
  // found by position. With two formats configured, slots 0 and 1 carry them and slots 2 to 4 are
  // empty; fixed_formats empties all five.
  for (int k = 0; k < 5; k++)
    w.text1(!c.fixed_formats && k < static_cast<int>(c.formats.size()) ? c.formats[k] : "");
  w.text1(c.real_user);
  if (c.protocol_level > 3) {
    w.u8(c.ora_date_fmt);
    if (c.protocol_level >= 9) {
      w.u32(c.rowid_a);
      w.u32(c.rowid_b);
      w.u32(c.rowid_c);
    }
  }
  w.u16(c.separators);
  w.u16(1);
  w.u32(c.compat_mode);
  if (c.protocol_level > 20) w.text4(c.version);
  return w.done(ZQL_REPLY_LOGIN, c.login_ret);
}

// A failure carries the error text. A success carries body_len bytes of a repeating pattern, i * 7
// cut to a byte, so byte 36 is 252 and byte 37 is 259 - 256 = 3. A receiver can thus check both
// the length and the content.
std::vector<udbyte> build_plain_reply(udint2 cmd, sdint4 ret, udint4 body_len,
                                      const std::string &text) {
  writer w;
  if (ret < 0)
    w.err(text);
  else
    for (udint4 i = 0; i < body_len; i++) w.u8(static_cast<udbyte>(i * 7));
  return w.done(cmd, ret);
}

// Connects without logging in. The port block stays in svr_info between calls: the first call
// allocates it, and a later one disconnects it before it is initialised again. A failed connect
// adds the port's error text to the connection's diagnostics.
sdint4 connect_only_login(dhcon *con, sdint4 standby) {
  auto &r = con->svr_info[standby ? 1 : 0];
  if (r.port == nullptr) {
    r.port = static_cast<comm_port *>(di_malloc(nullptr, sizeof(comm_port), KX_FLINE));
    if (r.port == nullptr) return -70017;
  } else {
    comm_server_disconnect_port(r.port);
  }
  comm_port_init(r.port);
  if (!comm_server_connect_port(nullptr, r.port, r.host, r.svr_port)) {
    zql_diag_add_rec(&con->diag, -70019, -1, -1, r.port->err_text, con->cnvt_info.lang_id,
                     con->cnvt_info.local_code);
    return -70019;
  }
  return 70000;
}

std::string fault_text(sdint4 code) {
  switch (code) {
    case -3934:
      return "The operation is not supported in current trx read policy(follower)";
    case -3887:
      return "An error occurs during tablespace moving, try again";
    default:
      return "scripted error " + std::to_string(code);
  }
}

// "SET SCHEMA name": the session's schema becomes name, as the server
// tells it in the execute reply (function code 68 and the name).
static bool parse_set_schema(const std::string &sql, std::string *name) {
  static const char kHead[] = "SET SCHEMA ";
  const size_t n = sizeof kHead - 1;
  // The head is matched without regard to case and something must follow it. The name is then
  // taken as it stands: "set schema App" gives "App", with no trimming or folding.
  if (sql.size() <= n || strncasecmp(sql.c_str(), kHead, n) != 0) return false;
  *name = sql.substr(n);
  return true;
}

static std::vector<udbyte> set_schema_reply(const request &rq, const std::string &name) {
  writer w;
  w.at32(0, rq.stmt);
  w.kind(68);
  w.text4(name);
  return w.done(rq.cmd, 0);
}

// Accepts only the exact call with one decimal number, and writes *id only on success. For
// "SP_CANCEL_SESSION_OPERATION(42)" the head is 28 characters and the whole 31, so the number is
// the 31 - 28 - 1 = 2 characters in between.
bool parse_cancel_sql(const std::string &sql, sdint8 *id) {
  static const std::string kHead = "SP_CANCEL_SESSION_OPERATION(";
  // The extra 2 stands for at least one character of the number and the closing bracket, so num
  // below is not empty and num[0] can be read.
  if (sql.size() < kHead.size() + 2 || sql.compare(0, kHead.size(), kHead) != 0 ||
      sql.back() != ')')
    return false;
  const std::string num = sql.substr(kHead.size(), sql.size() - kHead.size() - 1);
  size_t i = num[0] == '-' ? 1 : 0;
  // A lone minus sign is refused. Twenty characters are enough for the longest 64-bit value,
  // -9223372036854775808; a number of that length that is still out of range is caught by errno
  // after strtoll.
  if (i == num.size() || num.size() > 20) return false;
  for (size_t k = i; k < num.size(); k++)
    if (num[k] < '0' || num[k] > '9') return false;
  errno = 0;
  const long long v = strtoll(num.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *id = v;
  return true;
}

server::server(config cfg)
    : cfg_(std::move(cfg)), next_sess_(cfg_.first_sess_id), faults_(cfg_.faults) {}
server::~server() { stop(); }

// The engine is opened before any socket listens, so that no connection is taken without it, and
// the accepting thread starts last. On failure start_error_ holds the reason.
bool server::start() {
  if (cfg_.engine) {
    engine_ = std::make_unique<engine>();
    engine_->count_rows_from(cfg_.counts_from);
    engine_->result_mode(cfg_.result_mode);
    engine_->hide_total(cfg_.unknown_total);
    engine_->batch_rowids(cfg_.batch_rowids);
    engine_->rs_cache(cfg_.rs_cache);
    engine_->read_only(cfg_.read_only);
    engine_->lob_inrow_max(cfg_.lob_inrow_max);
    engine_->bfile_dir(cfg_.bfile_dir);
    if (cfg_.kx_ini.empty())
      engine_->server_params({{"COMPATIBLE_MODE", static_cast<sdint4>(cfg_.compat_mode)}});
    else
      engine_->server_params(cfg_.kx_ini);
    if (!engine_->open(cfg_.db_path, &start_error_)) {
      engine_.reset();
      return false;
    }
  }
  if (!ls_.open(cfg_.where, cfg_.fixed_port, 16)) {
    start_error_ = "cannot listen";
    return false;
  }
  if (cfg_.udp || cfg_.ipc) {
    side_ = std::make_unique<side_listeners>();
    // These connections have no socket of their own to pass, so serve gets -1 for it and works on
    // the given port.
    if (!side_->open(cfg_.udp, cfg_.ipc, [this](comm_port *p) { serve(-1, p); })) {
      start_error_ = "cannot listen for reliable UDP or IPC";
      side_.reset();
      return false;
    }
  }
  th_ = std::thread([this] { run(); });
  return true;
}

// Ends the server in a fixed order: the flag, the acceptor, the socket connections, the side
// listeners and last the listening socket. The threads use this object's members, so each is
// joined before those can go away.
void server::stop() {
  stop_ = true;
  // The shutdown wakes the acceptor's poll, while the descriptor stays valid until that thread has
  // been joined. It is closed only at the end.
  if (ls_.fd() >= 0) ::shutdown(ls_.fd(), SHUT_RDWR);
  // The acceptor ends first: a connection it took after the shutdown below
  // would keep its thread waiting.
  if (th_.joinable()) th_.join();
  std::list<std::unique_ptr<conn>> cs;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A connection that is done has already closed its descriptor, and the number may by now
    // belong to something else, so it is not shut down.
    for (auto &c : conns_)
      if (!c->done) ::shutdown(c->fd, SHUT_RDWR);
    // The list is moved out so that the joins run without mu_. Each connection thread takes mu_ on
    // its way out, and joining it with the lock held would deadlock.
    cs.swap(conns_);
  }
  for (auto &c : cs)
    if (c->th.joinable()) c->th.join();
  if (side_) side_->close();
  ls_.close();
}

udint2 server::udp_port() const { return side_ ? side_->udp_port() : 0; }

seen server::last() {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

std::vector<request> server::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

size_t server::count(udint2 cmd) {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (const auto &r : requests_)
    if (r.cmd == cmd) n++;
  return n;
}

std::vector<sdint8> server::cancels() {
  std::lock_guard<std::mutex> g(mu_);
  return cancels_;
}

std::vector<udbyte> server::cancel_reply(const request &rq, sdint8 id) {
  bool found = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The id is recorded before the lookup, so cancels() also lists requests that named no
    // session.
    cancels_.push_back(id);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      found = true;
      // Nothing running: nothing to stop.
      if (it->second->busy) {
        // The pointer leads to a session on the stack of its serve call. It stays valid here
        // because mu_ is held, and that call must take mu_ to remove its entry before the session
        // goes away.
        it->second->cancel = true;
        if (engine_ && cfg_.cancel_interrupts) engine_->interrupt(it->second);
      }
    }
  }
  if (!found) {
    std::vector<udbyte> r =
        build_error_reply(rq.cmd, kNoSessionCode, "no session " + std::to_string(id), 0);
    kx_le_put_u32(&r[0], rq.stmt);
    return r;
  }
  // A procedure call that changed nothing, as the engine answers one.
  writer w;
  w.at32(0, rq.stmt);
  w.kind(28);
  return w.done(rq.cmd, 0);
}

// Returns 1 when the time has passed, 0 when a cancel came first and -1 when the server stops.
// With no time to wait, the cancel flag is not looked at.
int server::wait_slow(int ms, session &ss) {
  if (ms <= 0) return stop_ ? -1 : 1;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return -1;
    // The exchange takes the flag and clears it in one step, so one cancel ends one wait.
    if (ss.cancel.exchange(false)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return stop_ ? -1 : 1;
}

void server::script(const stmt_faults &f) {
  std::lock_guard<std::mutex> g(mu_);
  faults_ = f;
}

stmt_faults server::faults() {
  std::lock_guard<std::mutex> g(mu_);
  return faults_;
}

// Returns -1 to drop the connection, 1 to fail with *code and 0 to answer normally. *slow is set
// in each case and is not used up. A drop works once and is tested first, so it does not consume a
// scripted failure; with fail_next 2, the next two statement requests fail and the third is
// answered.
int server::take_fault(udint2 cmd, int *slow, sdint4 *code) {
  std::lock_guard<std::mutex> g(mu_);
  stmt_faults &f = faults_;
  *slow = f.slow_cmd != 0 && f.slow_cmd == cmd ? f.slow_ms : 0;
  if (f.drop_cmd != 0 && f.drop_cmd == cmd) {
    f.drop_cmd = 0;
    return -1;
  }
  const bool stmt_req =
      cmd == CMD_PREPARE || cmd == CMD_EXECUTE || cmd == CMD_EXECUTE2 || cmd == CMD_EXEC_DIR;
  if (stmt_req && f.fail_next > 0) {
    f.fail_next--;
    *code = f.fail_code;
    return 1;
  }
  return 0;
}

// Written whole and renamed into place: a reader never sees half a file,
// also when the server is killed while it writes.
void server::write_counts() {
  // The counts are built anew from requests_ on each call, so the caller must hold mu_, as serve
  // does.
  std::map<udint2, size_t> n;
  for (const auto &r : requests_) n[r.cmd]++;
  std::string text;
  for (const auto &e : n) text += std::to_string(e.first) + " " + std::to_string(e.second) + "\n";
  const std::string tmp = cfg_.counts_path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  // Buffered bytes may reach the file only at fclose, so both results must be good before the
  // rename. Otherwise the earlier counts file stays as it was.
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) == 0 && ok) rename(tmp.c_str(), cfg_.counts_path.c_str());
}

void server::run() {
  auto last_activity = std::chrono::steady_clock::now();
  while (!stop_) {
    size_t open = 0;
    {
      // Connections that ended give their threads back.
      std::lock_guard<std::mutex> g(mu_);
      // The join under mu_ is short: a thread sets done under the same lock as its last act, so
      // whoever sees the flag waits only for its return.
      for (auto it = conns_.begin(); it != conns_.end();) {
        if ((*it)->done) {
          (*it)->th.join();
          it = conns_.erase(it);
        } else {
          ++it;
          open++;
        }
      }
    }
    open_ = static_cast<int>(open);
    if (open > 0) last_activity = std::chrono::steady_clock::now();
    pollfd p{ls_.fd(), POLLIN, 0};
    // The 20 ms limit bounds how long an ended thread, a stop or an expired idle limit goes
    // unnoticed. An open connection renews last_activity on every pass, so the idle time runs only
    // while there is none.
    if (::poll(&p, 1, 20) <= 0) {
      // Idle from the first connection on: the client may take longer to
      // start than the limit, and is refused by then.
      if (accepted_ > 0 && std::chrono::steady_clock::now() - last_activity >
                               std::chrono::milliseconds(cfg_.idle_stop_ms))
        return;
      continue;
    }
    if (stop_) return;
    int fd = ::accept(ls_.fd(), nullptr, nullptr);
    if (fd < 0) continue;
    accepted_++;
    last_activity = std::chrono::steady_clock::now();
    // The connection is taken and closed at once. It still counts as accepted and as a try, but
    // gets no thread and no session.
    if (cfg_.fault_at == fault::refuse) {
      note_try();
      ::close(fd);
      continue;
    }
    // The lock is held until c->th is assigned, and the new thread needs it to set done. The list
    // holds pointers, so c stays good when other entries are erased or stop() swaps the list out.
    std::lock_guard<std::mutex> g(mu_);
    conns_.push_back(std::make_unique<conn>());
    conn *c = conns_.back().get();
    c->fd = fd;
    c->th = std::thread([this, c] {
      serve(c->fd);
      // Closing the descriptor and setting done happen under one lock, so stop() cannot shut down
      // a number that has just been closed.
      std::lock_guard<std::mutex> g2(mu_);
      ::close(c->fd);
      c->done = true;
    });
  }
}

namespace {
// One counter for all servers of the process, so the tries of several servers can be put in order
// against each other.
std::atomic<udint8> g_try_seq{0};
}  // namespace

void server::note_try() {
  const udint8 n = ++g_try_seq;
  std::lock_guard<std::mutex> g(mu_);
  tries_.push_back(n);
}

std::vector<udint8> server::tries() {
  std::lock_guard<std::mutex> g(mu_);
  return tries_;
}

std::string server::changed_password(const std::string &user) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = passwords_.find(user);
  return it == passwords_.end() ? std::string() : it->second;
}

// A password change under the session's user key: the new password is
// kept for the user and the reply sealed; without a user key's login, or
// a new password the key does not open, -2501. Empty: the seal failed.
std::vector<udbyte> server::passwd_chg_reply(const request &rq, const ukey_session &ukey,
                                             const std::string &user) {
  const config &c = cfg_;
  const std::vector<udbyte> &m = rq.bytes;
  std::string pwd;
  // The body is a u32 length and the sealed password. A message too short for the prefix gives 0
  // here and is refused below, where the size is tested before m.size() - 68 is computed, as that
  // would wrap.
  const udint4 n = m.size() >= 68 ? rd32(&m[64]) : 0;
  if (c.passwd_chg_ret < 0) return build_error_reply(rq.cmd, c.passwd_chg_ret, c.error_text, 0);
  if (!ukey.logged_in() || m.size() < 68 || n > m.size() - 68 ||
      !ukey.open_new_pwd(&m[68], n, &pwd))
    return build_error_reply(rq.cmd, -2501, "password change refused", 0);
  {
    std::lock_guard<std::mutex> g(mu_);
    passwords_[user] = pwd;
  }
  std::vector<udbyte> reply = build_plain_reply(rq.cmd, 0, c.passwd_chg_body, "");
  if (!ukey.seal(reply, c.passwd_chg_flip)) return {};
  return reply;
}

// The stall before a reply; false when the server stops meanwhile.
bool server::pause() { return wait_ms(delay_ms.load()); }

// Sleeps in 2 ms steps so that a stop is noticed soon. Unlike wait_slow, it pays no heed to
// cancels.
bool server::wait_ms(int ms) {
  if (ms <= 0) return !stop_;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !stop_;
}

// Runs one connection to its end: it receives a message, records it, builds a reply by command and
// sends it. Start-up agrees keys and sets the port's compression, checksum and cipher, login
// checks the credentials, and other commands go through the faults, hooks and engine. Any return
// ends the connection, and the local objects' destructors release what it held.
void server::serve(int fd, comm_port *given) {
  const config &c = cfg_;
  std::vector<udbyte> m;
  // The library's own framing on the server's side of the socket, or the
  // connected port of a reliable-UDP or IPC listener.
  comm_port own_port;
  comm_port &sp = given != nullptr ? *given : own_port;
  if (given == nullptr) {
    comm_port_init2(&sp, cfg_.where == listen_on::unix_socket ? VIO_TYPE_UNIX : VIO_TYPE_TCP, 0);
    kx_vio_setsocket(&sp.vio, fd);
  }
  udint4 cap = 65536;
  auto *const own = static_cast<udbyte *>(mem_malloc_ex(nullptr, cap, KX_FLINE));
  udbyte *rbuf = own;
  // Frees the buffer and the port on every return. It holds the address of rbuf, since a receive
  // can point rbuf at another block.
  struct release {
    comm_port *p;
    udbyte **b;
    bool given;
    ~release() {
      mem_free(nullptr, *b);
      if (!given) p->vio.sd = 0;  // the caller closes the socket
      comm_port_free_psess(p, lib);
      comm_port_deinit(nullptr, p);
      if (given) p->vio.close(&p->vio);
    }
    const char *lib;
  } rel{&sp, &rbuf, given != nullptr, c.shake_crypto.c_str()};
  auto recv_msg = [&] {
    udint4 len = 0;
    if (comm_msg_recv(nullptr, &sp, &len, &rbuf, cap) != 0) return false;
    // The head's body length at offset 6 must fit in what was received; len >= 64 is tested first
    // because len - 64 is unsigned. A head that says 100 needs 164 bytes, and anything beyond them
    // is left out of m.
    const bool whole = len >= 64 && rd32(rbuf + 6) <= len - 64;
    if (whole) m.assign(rbuf, rbuf + 64 + rd32(rbuf + 6));
    if (rbuf != own) {  // a larger message came in a block of its own
      mem_free(nullptr, rbuf);
      rbuf = own;
    }
    if (!whole) return false;
    if (sp.crc_mode == 2) sp.crc_mode = 1;  // the tail starts with the server's next message
    return true;
  };
  auto send_msg = [&](std::vector<udbyte> r) {
    size_t n = r.size();
    r.resize(n + 4);
    return comm_msg_send(nullptr, &sp, r.data(), static_cast<udint4>(n)) == 0;
  };
  // A reply through the on_wire hook goes out as the hook leaves it; false
  // ends the connection.
  auto put = [&](udint2 cmd, std::vector<udbyte> r) {
    // The hook path writes to the socket directly and so bypasses the port's encryption, checksum
    // and compression. It is taken only while none of them is on, and the check byte that the head
    // needs is then set by hand.
    const bool plain = sp.cipher_id == -1 && sp.crc_mode == 0 && sp.cpr_mode == 0;
    if (!c.on_wire || !plain || r.size() < 64) return send_msg(std::move(r));
    r[18] = 0;
    r[19] = comm_msg_internal::check_byte(r.data());
    bool keep = c.on_wire(cmd, r);
    // send may take only part of the data, so the loop goes on from where it stopped. The hook's
    // verdict counts only after its bytes have gone out.
    for (size_t off = 0; off < r.size();) {
      ssize_t n = ::send(fd, r.data() + off, r.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return keep;
  };
  udbyte priv[64], pub[64], key[64];
  bool agreed = false, radius_sent = false;
  // The user key of the session's device login, and its user.
  ukey_session ukey(c.ukey_lib);
  std::string login_user;
  udint2 level = c.protocol_level;
  udint2 suite = 0;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (cfg_.where != listen_on::unix_socket) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Between messages the connection waits without a time limit (the 2 s
  // above bound a message begun); stop() shuts the socket down to end it.
  auto wait_readable = [&] {
    if (given != nullptr) return !stop_;  // the transport's receive waits
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, -1) > 0) return !stop_;
      if (errno != EINTR) return false;
    }
    return false;
  };
  // The session's cursor names by statement, upper case.
  std::map<udint4, std::string> cursor_names;
  // The session a cancel names, known to cancels from the first request on.
  session ss;
  const sdint8 sid = next_sess_++;
  // Declared after ss and so destroyed before it: the entry leaves sessions_ while the session
  // still exists, and a cancel cannot reach a dead one.
  struct registration {
    server *srv;
    sdint8 id;
    ~registration() {
      std::lock_guard<std::mutex> g(srv->mu_);
      srv->sessions_.erase(id);
    }
  } reg{this, sid};
  {
    std::lock_guard<std::mutex> g(mu_);
    sessions_[sid] = &ss;
  }
  while (wait_readable() && recv_msg()) {
    // A cancel that arrived too late for the previous request must not hit this one. Setting busy
    // then lets cancel_reply act on the session.
    ss.cancel = false;
    ss.busy = true;
    request rq;
    rq.stmt = rd32(&m[0]);
    rq.cmd = rd16(&m[4]);
    rq.len = static_cast<udint4>(m.size());
    for (size_t i = 64; i < m.size(); i++) rq.body_sum += m[i];
    rq.bytes = m;
    rq.level = level;
    const udint2 cmd = rq.cmd;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(rq);  // a copy: the answer hooks and the engine read rq
      if (!cfg_.counts_path.empty()) write_counts();
    }
    std::vector<udbyte> reply;
    if (cmd == CMD_STARTUP) {
      {
        std::lock_guard<std::mutex> g(mu_);
        seen_.startup_req = m;
      }
      if (c.fault_at == fault::close_at_startup) return;
      // body: version, device byte, key block, suites
      size_t off = 64;
      // With an empty body vl is 0 and off becomes 68, past the 64 bytes of the message, so the
      // bounds tests below find nothing to read. With an 8-byte version off becomes 64 + 4 + 8 =
      // 76.
      udint4 vl = off + 4 <= m.size() ? rd32(&m[off]) : 0;  // a body may be missing
      off += 4 + vl;
      // A device block: its mode, then the library name and the device's
      // data, each u32-prefixed.
      if (off < m.size() && m[off] != 0) {
        const udbyte mode = m[off];
        off++;
        for (int part = 0; part < 2 && off + 4 <= m.size(); part++) {
          const udint4 n = rd32(&m[off]);
          if (part == 1 && mode == 2 && !c.ukey_lib.empty() && n <= m.size() - off - 4)
            ukey.begin(&m[off + 4], n);
          off += 4 + n;
        }
      } else {
        off++;
      }
      const udbyte *peer = nullptr;
      // The 68 bytes are the u32 length, which must be 64, and the client's public key.
      if (m[28] == 1 && off + 68 <= m.size() && rd32(&m[off]) == 64) peer = &m[off + 4];
      // An external exchange: u16 and the library name, u32 and its value.
      std::vector<udbyte> ext_value;
      bool ext_agreed = false;
      if (m[28] == 2 && !c.shake_crypto.empty() && off + 2 <= m.size()) {
        const size_t nl = rd16(&m[off]);
        const size_t at = off + 2 + nl;
        cyt_crypto *lib = cyt_find_crypto(c.shake_crypto.c_str(), 1);
        if (at + 4 <= m.size() && rd32(&m[at]) <= m.size() - at - 4 && lib &&
            lib->cipher_gen_respective_key && lib->cipher_gen_common_key) {
          // Frees the session of an earlier start-up on this connection before the library makes a
          // new one.
          comm_port_free_psess(&sp, c.shake_crypto.c_str());
          ext_value.resize(RPL_STARTUP_KX_MAX);
          udint4 n = static_cast<udint4>(ext_value.size());
          ext_agreed =
              reinterpret_cast<cyt_plg_gen_respective_key_fn>(lib->cipher_gen_respective_key)(
                  &sp.ext_session, ext_value.data(), &n, nullptr, nullptr) &&
              n <= ext_value.size() &&
              reinterpret_cast<cyt_plg_gen_common_key_fn>(lib->cipher_gen_common_key)(
                  sp.ext_session, &m[at + 4], rd32(&m[at]), nullptr, nullptr);
          ext_value.resize(n);
        }
      }
      // Each start-up decides anew. A configured key_exchange of 0 turns the exchange down even
      // when the client sent a key.
      agreed = false;
      if (peer && c.key_exchange != 0) {
        udint4 n = 0;
        if (zql_login_dh_ops()->gen_respective_key(priv, pub, &n) &&
            zql_login_dh_ops()->gen_common_key(pub, priv, peer, key))
          agreed = true;
      }
      // A configured suite wins. Otherwise levels 15 to 17 use 1 and the others 0; the login uses
      // it to choose the cipher of the credentials.
      suite = c.suite >= 0 ? static_cast<udint2>(c.suite)
                           : (c.protocol_level >= 15 && c.protocol_level <= 17 ? 1 : 0);
      config rc = c;
      // A negative setting grants the compression mode the client asked for at offset 24 of its
      // request.
      if (rc.cpr_mode < 0) rc.cpr_mode = static_cast<sdint4>(rd32(&m[24]));
      const std::vector<udbyte> challenge = ukey.challenge_field();
      reply = build_startup_reply(rc, agreed ? pub : nullptr, ext_agreed ? &ext_value : nullptr,
                                  ukey.started() ? &challenge : nullptr);
      if (c.mutate_startup) c.mutate_startup(reply);
      // Read from the finished reply and not from the configuration, because mutate_startup may
      // have changed the level the client is told.
      if (c.startup_error == 0 && reply.size() >= 64) level = rd16(&reply[48]);
      if (!pause() || !put(cmd, std::move(reply))) return;
      // What the reply granted applies from the login on.
      if (c.startup_error == 0) {
        if (rc.cpr_mode != 0)
          comm_port_set_msg_cpr(&sp, static_cast<udint2>(rc.cpr_mode), c.cpr_algo);
        if (rc.cpr_mode == 2) comm_port_set_local_flag(&sp);
        sp.crc_mode = c.crc_mode;
        if (c.cipher_parts != 0) sp.cipher_id = static_cast<sdint4>(c.cipher_id);
        // A hash id of all ones leaves the port's hash and digest length untouched.
        if (c.cipher_parts == 2 && c.hash_id != 0xFFFFFFFFu) {
          sp.hash_id = static_cast<sdint4>(c.hash_id);
          const cyt_cipher *hc = cyt_find_cipher_by_id(c.hash_id);
          sp.digest_len = hc ? hc->key_size : 0;
        }
        if (agreed) memcpy(sp.session_key, key, 64);
        // Comes last, after the start-up reply has gone out and the session key is in place.
        if (!secure_accept(&sp, c.tls_mode)) return;
      }
      continue;
    } else if (cmd == CMD_LOGIN) {
      note_try();
      if (c.fault_at == fault::close_at_login) return;
      seen s;
      s.login_req = m;
      // The credentials have a cipher of their own only if a key was agreed and no message cipher
      // is in force. Otherwise they are read as they stand in the message.
      const bool enc = agreed && (c.cipher_parts == 0 || c.cipher_id == 0xFFFFFFFFu);
      s.creds_encrypted = enc;
      size_t off = 64;
      // Takes the next u32-counted field and moves off past it. A field that does not fit in the
      // message leaves out as it was, and a secret that cannot be decrypted becomes empty.
      auto take = [&](std::string &out, bool secret) {
        if (off + 4 > m.size()) return;
        udint4 n = rd32(&m[off]);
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
      const size_t after_app = off;
      // A Kerberos login is the token's principal.
      bool token_refused = false;
      // The principal is cut at its first '/' or '@' and compared with the name after the slashes:
      // "alice@REALM" matches the user "///alice".
      if (s.user.compare(0, 3, "///") == 0) {
        std::string principal;
        token_refused = !gss_accept_login(m, off, &principal) ||
                        principal.substr(0, principal.find_first_of("/@")) != s.user.substr(3);
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        // seen_ is replaced as a whole, so the start-up request and the login count are carried
        // over first.
        s.startup_req = seen_.startup_req;
        s.logins = seen_.logins + 1;
        seen_ = s;
      }
      config rc = c;
      rc.sess_id = sid;
      login_user = s.user;
      // A password the user changed to replaces the expected one.
      std::string expected = c.expect_password;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = passwords_.find(s.user);
        if (it != passwords_.end()) expected = it->second;
      }
      // A user key's login: the password is not sent but signs the
      // challenge; the signature follows the three client names.
      bool ukey_refused = false;
      if (ukey.started()) {
        size_t at = after_app;
        // Two more counted names follow the application's, and a Kerberos user has the token after
        // them. If the body ends before the signature, n is 0 and the size test below refuses the
        // login.
        for (int k = 0; k < 2 && at + 4 <= m.size(); k++) at += 4 + rd32(&m[at]);
        if (s.user.compare(0, 3, "///") == 0 && at + 4 <= m.size()) at += 4 + rd32(&m[at]);
        const udint4 n = at + 4 <= m.size() ? rd32(&m[at]) : 0;
        ukey_refused = at + 4 + static_cast<size_t>(n) > m.size() ||
                       !ukey.check_login(s.user, m.data() + at + 4, n, expected);
      }
      // A RADIUS server checks the password before it challenges.
      const bool pwd_ok = expected.empty() || s.password == expected;
      // The first login with a good password gets the challenge instead of a login reply. On the
      // next one the password field is compared with radius_answer. An empty expected password
      // accepts any.
      if (!c.radius_text.empty() && !radius_sent && pwd_ok) {
        radius_sent = true;
        writer w;
        w.at16(35, static_cast<udint2>(c.svr_mode));
        w.at16(37, static_cast<udint2>(c.svr_state));
        w.b[50] = c.ctl_node;
        w.b[52] = c.rank_flag;
        w.err("");
        w.text4(c.radius_text);
        reply = w.done(ZQL_REPLY_RADIUS, 0);
      } else {
        const std::string &want =
            !c.radius_text.empty() && radius_sent ? c.radius_answer : expected;
        if (token_refused) {
          rc.login_ret = -2501;
          rc.error_text = "Kerberos token refused";
        } else if (ukey_refused || (!ukey.started() && !want.empty() && s.password != want)) {
          rc.login_ret = -2501;
          rc.error_text = "Invalid user name or password";
        }
        reply = build_login_reply(rc);
        if (c.mutate_login) c.mutate_login(reply);
        // Only an accepted user-key login is sealed, after mutate_login has had its turn. If
        // sealing fails the connection ends without a reply.
        if (ukey.logged_in() && rc.login_ret >= 0 && !ukey.seal(reply)) return;
      }
    } else if (sdint8 id = 0; (cmd == CMD_PREPARE || cmd == CMD_EXEC_DIR) &&
                              parse_cancel_sql(request_sql(m), &id)) {
      // Cancels are handled ahead of the scripted faults, so they neither use up a failure nor get
      // delayed by slow_cmd.
      reply = cancel_reply(rq, id);
    } else {
      int slow = 0;
      sdint4 code = 0;
      // The first source that applies gives the reply: a fault, the password change, the answer
      // hook, SET SCHEMA, a cursor name, then the engine with the plain reply behind it. The order
      // matters, as a hook also sees statements that would otherwise be answered further down.
      const int f = take_fault(cmd, &slow, &code);
      if (f < 0) return;  // a connection lost at this request
      if (f > 0) {
        reply = build_error_reply(cmd, code, fault_text(code), 0);
        kx_le_put_u32(&reply[0], rq.stmt);
      } else if (cmd == CMD_PASSWD_CHG && !c.ukey_lib.empty()) {
        reply = passwd_chg_reply(rq, ukey, login_user);
        if (reply.empty()) return;
      } else if (c.answer) {
        reply = c.answer(rq);
        if (reply.empty()) return;
      } else if (std::string schema;
                 (cmd == CMD_EXEC_DIR ||
                  (cmd == CMD_PREPARE && m.size() > RQL_PREP_EXEC && m[RQL_PREP_EXEC] == 1)) &&
                 parse_set_schema(request_sql(m), &schema)) {
        // A direct execution gets here, and a prepare only when its byte at RQL_PREP_EXEC is 1.
        reply = set_schema_reply(rq, schema);
      } else if (cmd == CMD_CURSOR_SET_NAME && reply_ret == 0) {
        reply = cursor_name_reply(rq, cursor_names);
      } else {
        // The engine's reply, or the plain one for commands it does not serve.
        if (engine_) reply = engine_->answer(rq, &ss);
        if (reply.empty()) reply = build_plain_reply(cmd, reply_ret, reply_body, c.error_text);
        // A statement a cancel interrupted fails as a cancelled one.
        if (reply.size() >= 64 && ss.cancel &&
            static_cast<sdint4>(rd32(&reply[10])) == kEngineErrBase - SQLITE_INTERRUPT) {
          // Both the flag and the engine's interrupt code were needed to get here, so other engine
          // errors keep their own reply. Clearing the flag keeps the wait below from counting the
          // same cancel again.
          ss.cancel = false;
          cancelled_++;
          reply = build_error_reply(cmd, kCancelledCode, "the operation was cancelled", 0);
          kx_le_put_u32(&reply[0], rq.stmt);
        }
      }
      // The delay comes after the reply is built, so a cancel during it replaces the reply but
      // does not undo what the engine has done.
      const int waited = wait_slow(slow, ss);
      if (waited < 0) return;
      if (waited == 0) {
        cancelled_++;
        reply = build_error_reply(cmd, kCancelledCode, "the operation was cancelled", 0);
        kx_le_put_u32(&reply[0], rq.stmt);
      }
    }
    if (!pause() || !put(cmd, std::move(reply))) return;
    // Cleared only once the reply is out. A cancel that finds the session idle from here on
    // succeeds without setting the flag.
    ss.busy = false;
  }
}

}  // namespace zqltestsrv
