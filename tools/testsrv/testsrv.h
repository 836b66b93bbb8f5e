// A loopback server that speaks the server side of the start-up and login
// exchanges and answers every other request, for tests and benchmarks. It
// listens only on 127.0.0.1, [::1] or a Unix socket in a temporary
// directory, on an ephemeral port, serves each connection in its own
// thread, and stops by itself when idle.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/listen_ipc_rudp.h"
#include "tools/testsrv/loopback.h"
#include "tools/testsrv/msg_writer.h"

struct dhcon;

namespace zqltestsrv {

class engine;
class ukey_session;

// One message the server received, as the client's framing delivered it.
struct request {
  udint4 stmt = 0;  // bytes 0-3
  udint2 cmd = 0;
  udint4 len = 0;  // head included
  udint8 body_sum = 0;
  std::vector<udbyte> bytes;
  // The protocol level of the connection: the one its start-up reply
  // granted, the server's own on a connection without start-up.
  udint2 level = 0;
};

// What the server does to a connection at a step.
enum class fault {
  none,
  close_at_startup,  // close instead of answering the start-up request
  close_at_login,    // close instead of answering the login request
  refuse,            // close each connection as soon as it is accepted
};

// Scripted faults of the requests after the login, for retry, time-out and
// lost-connection tests; they come before answer and the engine.
struct stmt_faults {
  // The next fail_next statement requests (prepare 5, execute 6 and 13,
  // prepare and execute 91) get an error reply with fail_code and its
  // server text, then they are served again.
  int fail_next = 0;
  sdint4 fail_code = -3934;
  // The reply to a request of slow_cmd (0: none) waits slow_ms first.
  udint2 slow_cmd = 0;
  int slow_ms = 0;
  // The next request of drop_cmd (0: none) closes its connection
  // unanswered; once.
  udint2 drop_cmd = 0;
};

// The server's text of a scripted error code.
std::string fault_text(sdint4 code);

// Cancellation: a request whose SQL text (a prepare that executes, or an
// execute of a text) is "SP_CANCEL_SESSION_OPERATION(<id>)" is answered by
// the server itself, before the scripted faults, answer and the engine. A
// reply of session <id> then waiting under slow_cmd goes out at once as
// error kCancelledCode; an id no connection has gets kNoSessionCode.
constexpr sdint4 kCancelledCode = -5401;
constexpr sdint4 kNoSessionCode = -5402;
// Cursor names (command 27, while reply_ret is 0): a name another
// statement of the session has already is refused with this code.
constexpr sdint4 kCursorNameCode = -5403;
// The id named by such a text; false for any other text.
bool parse_cancel_sql(const std::string &sql, sdint8 *id);

struct config {
  listen_on where = listen_on::ipv4;
  // The TCP port to listen on; 0: an ephemeral one. A server started again
  // with other settings keeps its address.
  udint2 fixed_port = 0;
  // start-up reply
  udint4 tls_mode = 0;
  udint4 charset = 1;    // success numbering: 0 GB18030, 1 UTF-8, 2 EUC-KR
  sdint4 cpr_mode = -1;  // -1: grant what the client asked for
  udbyte cpr_algo = 0;
  sdint4 key_exchange = -1;  // -1: agree a key when the client offers one
  udbyte cipher_parts = 0;   // byte 41
  udint4 cipher_id = 0xFFFFFFFFu;
  udint4 hash_id = 0xFFFFFFFFu;
  udbyte crc_mode = 0;
  udbyte svr_flag47 = 0;
  // An external key exchange the client offers through this cipher
  // library (loaded in the process) is agreed through it too; the port's
  // messages then go under cipher_id with the library's session.
  std::string shake_crypto;
  udint2 protocol_level = 21;
  std::string version = "8.1.3.62";
  bool send_stamp = true;
  udint8 stamp = 0x1122334455667788ull;
  sdint4 suite = 1;          // -1: none sent
  sdint4 startup_error = 0;  // non-zero: error form with this code
  udint4 error_charset = 0;  // error-form charset word
  // login reply
  sdint2 svr_mode = 0;
  sdint2 svr_state = 4;
  udbyte rank_flag = 0;  // byte 52, also in a challenge
  // Byte 39: 1 asks the client to send the literals of its direct
  // executions as parameters.
  udbyte lit2param = 0;
  udbyte ctl_node = 1;
  sdint4 reply_isolation = 1;
  udbyte ora_date_fmt = 0;  // from protocol level 4
  sdint4 login_ret = 0;     // negative: error reply 187; positive: a warning code
  std::string error_text = "server says no";
  std::string instance = "INST1";
  std::string schema = "";  // empty: the client derives it
  std::string catalog = "CAT1";
  std::string last_ip = "127.0.0.1";
  std::string last_time = "2026-12-26 06:00:00";
  std::string text5 = "t5";
  std::string standby_host;  // non-empty: read/write separation with this standby
  udint2 standby_port = 5237;
  // Engine mode, a standby: executions that write are answered with
  // kStandbyWriteCode (the login reply's server mode is svr_mode's).
  bool read_only = false;
  std::string real_user;
  // The formats the login reply announces after its format source, kinds
  // 0..4 (DATE, TIME, TIMESTAMP, TIMESTAMP WITH TIME ZONE, TIME WITH TIME
  // ZONE): the ISO forms, which write what the default text forms write (a
  // TIME without its fraction).
  // fixed_formats sends them empty, so that source 1 leaves the client its
  // fixed set.
  std::vector<std::string> formats = {"YYYY-MM-DD", "HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS.FF",
                                      "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", "HH24:MI:SS.FF TZH:TZM"};
  bool fixed_formats = false;
  // The session id the login reply carries; the server gives each
  // connection its own, from first_sess_id on.
  sdint8 sess_id = 0;
  sdint8 first_sess_id = 1;
  bool short_login_reply = false;  // nothing after the current catalog
  udbyte heartbeat = 0;
  udbyte dt_fmt_source = 1;
  udint2 separators = '.' | ',' << 8;
  udint4 compat_mode = 2;
  udint4 rowid_a = 0, rowid_b = 0, rowid_c = 0;
  // Engine mode: the server parameters (name, value) of its view V$KX_INI,
  // which logins to a server below protocol level 16 query; empty:
  // COMPATIBLE_MODE alone, with compat_mode's value.
  std::vector<std::pair<std::string, sdint4>> kx_ini;
  std::string expect_password;  // non-empty: a different one gives -2501
  // RADIUS: the first login of a connection with the expected password (or
  // any, when none is set) gets a challenge; the next one there must carry
  // the answer, else -2501.
  std::string radius_text;
  std::string radius_answer;
  // A device of user keys (login mode 2) through this library, loaded in
  // the process: the start-up reply of a mode-2 start-up carries a
  // challenge; the login must carry its signature under the user's key
  // and password (expect_password, or the one the user changed to; none:
  // any), else -2501; the login reply and the reply to a password change
  // (command 25) come sealed under the key. A change the server takes is
  // kept for the user (changed_password) until the server ends.
  std::string ukey_lib;
  // The reply to a password change: a negative code refuses it with
  // error_text; else passwd_chg_body plain bytes, sealed (broken with
  // passwd_chg_flip).
  sdint4 passwd_chg_ret = 0;
  udint4 passwd_chg_body = 0;
  bool passwd_chg_flip = false;
  fault fault_at = fault::none;
  // Crafted replies: called with the whole reply before it is sent.
  std::function<void(std::vector<udbyte> &)> mutate_startup;
  std::function<void(std::vector<udbyte> &)> mutate_login;
  // The reply to any request but start-up and login (a client may send them
  // on a bare connection, without either); an empty reply closes the
  // connection instead. Unset: build_plain_reply with the server's
  // reply_ret and reply_body.
  std::function<std::vector<udbyte>(const request &)> answer;
  // The bytes of a reply as they go out, on a session without cipher,
  // compression or CRC tail: called with the framed reply (check byte set)
  // to a request of command cmd, it may damage, cut, extend or empty it;
  // the bytes are then written as they are. It returns false to close the
  // connection after them; otherwise the server waits for the next request
  // (so a cut or empty reply is a server that stalls).
  std::function<bool(udint2 cmd, std::vector<udbyte> &wire)> on_wire;
  // The acceptor ends once no connection has been open for this long,
  // counted from the first connection.
  int idle_stop_ms = 20000;
  // Engine mode: requests the engine serves (statement allocation, prepare,
  // execute, commit, rollback, close, free) run on an SQLite database, in
  // memory or in the file db_path; answer, when set, still comes first.
  bool engine = false;
  // Listeners beside the socket: reliable UDP on 127.0.0.1 (udp_port()) and
  // System V IPC in the key directory (KX_HOME, else the working directory).
  bool udp = false;
  bool ipc = false;
  std::string db_path;
  // Engine mode: an insert, update or delete run for at least this many
  // parameter rows (an array) also reports the rows each row changed; 0:
  // never, 1: every execution of one.
  udint8 counts_from = 2;
  // Engine mode: the form query rows go out in (0 row buffers, 2 packed
  // batches), and whether replies tell a result's total only with its last
  // row (INT64_MAX before it, as a server still stepping the result).
  udbyte result_mode = 0;
  bool unknown_total = false;
  // Engine mode, batches: the result of a query of one table carries a
  // rowid column after its columns (the rows' bookmarks).
  bool batch_rowids = false;
  // Engine mode: a query's reply that holds its whole result ends with the
  // result-set cache block (the tables read and their change stamps), and
  // command 71 answers the stamps of tables.
  bool rs_cache = false;
  // Engine mode: LOB values above this many bytes (at most 32,768) stay out
  // of the row, read and written through their LOB ids; bfiles are files
  // under bfile_dir/<directory>/<file> (empty: none are served).
  size_t lob_inrow_max = 32768;
  std::string bfile_dir;
  // Engine mode: a cancel of a session stops the statement the engine runs
  // for it (sqlite3_interrupt), which then fails with kCancelledCode. Off,
  // a cancel cuts only a slow reply's wait and executions always finish.
  bool cancel_interrupts = false;
  // The faults scripted from the start (script() replaces them later).
  stmt_faults faults;
  // Non-empty: before each reply, the requests received so far per
  // command go to this file, a line "command count" each (for servers in
  // other processes).
  std::string counts_path;
};

// What the server saw of the last login.
struct seen {
  std::vector<udbyte> startup_req;
  std::vector<udbyte> login_req;
  std::string user, password, app;
  bool creds_encrypted = false;
  int logins = 0;
};

class server {
 public:
  explicit server(config cfg);
  ~server();
  server(const server &) = delete;
  server &operator=(const server &) = delete;
  // False when the socket could not be made or the engine's database
  // could not be opened (the reason in start_error()).
  bool start();
  const std::string &start_error() const { return start_error_; }
  // Closes the listener and every connection at once (a server that goes
  // away in the middle of a session); connects are refused from then on.
  void stop();
  // Host text for the client ("127.0.0.1", "::1" or the socket path) and port.
  const std::string &host() const { return ls_.host(); }
  udint2 port() const { return ls_.port(); }
  // The reliable-UDP port (0 without cfg().udp).
  udint2 udp_port() const;
  seen last();
  // Every message received so far, in order, and those of one command.
  std::vector<request> requests();
  size_t count(udint2 cmd);
  int accepted() const { return accepted_; }
  // When this server received each login request, and refused each
  // connection (fault::refuse), as numbers of a counter every server of the
  // process shares: the order a client tried several servers in.
  std::vector<udint8> tries();
  // Socket connections being served now.
  int open_sessions() const { return open_; }
  // The session ids the cancel requests named so far, in order, and how
  // many replies a cancel ended.
  std::vector<sdint8> cancels();
  int cancelled() const { return cancelled_; }
  config &cfg() { return cfg_; }
  // The password user changed to (command 25); empty when none.
  std::string changed_password(const std::string &user);
  // Replaces the scripted faults while the server runs; faults() is what
  // is left of them (fail_next counts down, drop_cmd clears once used).
  void script(const stmt_faults &f);
  stmt_faults faults();

  // Turned while the server runs.
  std::atomic<int> delay_ms{0};       // before each reply
  std::atomic<sdint4> reply_ret{0};   // return code of the plain reply
  std::atomic<udint4> reply_body{0};  // body bytes of a plain reply that succeeds

 private:
  struct conn {
    int fd;
    std::thread th;
    bool done = false;
  };
  // A session as a cancel reaches it: busy while a request is being
  // answered; cancel is set by a cancel that came meanwhile.
  struct session {
    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
  };
  void run();
  // fd a socket, or -1 with given a connected port of side_.
  void serve(int fd, comm_port *given = nullptr);
  bool pause();
  bool wait_ms(int ms);
  // The wait of a slow reply: 1 waited out, 0 cut short by a cancel of
  // the session, -1 the server stops.
  int wait_slow(int ms, session &ss);
  // The reply to a cancel request naming id.
  std::vector<udbyte> cancel_reply(const request &rq, sdint8 id);
  void write_counts();
  std::vector<udbyte> passwd_chg_reply(const request &rq, const ukey_session &ukey,
                                       const std::string &user);
  // What the script does to a request of cmd: 0 serve, 1 fail, -1 drop;
  // *slow the wait before the reply.
  int take_fault(udint2 cmd, int *slow, sdint4 *code);
  config cfg_;
  listener ls_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> cancelled_{0};
  std::atomic<sdint8> next_sess_;
  std::map<sdint8, session *> sessions_;  // under mu_
  std::vector<sdint8> cancels_;           // under mu_
  std::vector<udint8> tries_;             // under mu_
  void note_try();
  std::thread th_;
  std::mutex mu_;
  std::list<std::unique_ptr<conn>> conns_;
  seen seen_;
  std::vector<request> requests_;
  stmt_faults faults_;
  std::map<std::string, std::string> passwords_;  // changed ones, by user; under mu_
  std::unique_ptr<engine> engine_;
  std::string start_error_;
  std::unique_ptr<side_listeners> side_;
};

// Builds a start-up reply or a login reply as the server sends it (tests
// use them to craft malformed replies from a sound one).
// ext_value: the server's value of an external key exchange (byte 40 = 2).
// device_challenge: the device challenge field (a user key's: u16 length
// and bytes).
std::vector<udbyte> build_startup_reply(const config &c, const udbyte *dh_public,
                                        const std::vector<udbyte> *ext_value = nullptr,
                                        const std::vector<udbyte> *device_challenge = nullptr);
std::vector<udbyte> build_login_reply(const config &c);
std::vector<udbyte> build_error_reply(udint2 code, sdint4 ret, const std::string &text,
                                      udint4 word20);
// The reply to any other request: the request's command and the return
// code; on success body_len bytes (byte i is i * 7), on failure the error
// block with the text.
std::vector<udbyte> build_plain_reply(udint2 cmd, sdint4 ret, udint4 body_len,
                                      const std::string &text);

// The client's side of a bare connection, for the exchange's try_login
// slot: connecting the record's port to its address is the whole login
// (70000, or -70019 with a record).
sdint4 connect_only_login(dhcon *con, sdint4 standby);

}  // namespace zqltestsrv
