// Runs the loopback test server until it has been idle for a while; prints
// where it listens as "host port", the host in the form a login takes
// ("[::1]" for IPv6), so that "host:port" is a server text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "tools/testsrv/testsrv.h"

namespace {

// The least wait for the first connection.
constexpr int kFirstClientMs = 60000;

// Goes to stdout for --help and to stderr after an argument error, each time as plain data and not
// as a format string, so a percent sign in it needs no doubling. The defaults it quotes (20000,
// -3934, 2, 32768) are copies of the initial values in config and stmt_faults; change both
// together.
const char kUsage[] =
    "usage: zql_testsrv_run [--ipv6 | --unix] [--idle-ms N] [--engine [--db FILE]]\n"
    "                       [--fail-next N [--fail-code C]] [--slow CMD MS] [--drop-at CMD]\n"
    "                       [--counts-from N] [--counts FILE]\n"
    "                       [--result-mode 0|2] [--unknown-total] [--batch-rowids]\n"
    "                       [--rs-cache] [--format K TEXT]... [--fixed-formats]\n"
    "                       [--first-session N] [--lob-inrow N] [--bfile-dir DIR]\n"
    "                       [--standby HOST PORT] [--read-only]\n"
    "  Serves logins on 127.0.0.1 (--ipv6: [::1]; --unix: a Unix socket under /tmp)\n"
    "  on an ephemeral port, prints \"host port\" on one line and stops once,\n"
    "  after its first connection, no session is open and no connection and no\n"
    "  request has come for N ms (default 20000); the first connection it awaits\n"
    "  for N ms and at least a minute.\n"
    "  --engine runs the statements it receives on an SQLite database, in memory\n"
    "  or in FILE (created when missing; several servers may share it).\n"
    "  --fail-next N answers the next N prepare and execute requests (commands 5,\n"
    "  6, 13, 91) with error C (default -3934), --slow delays every reply to\n"
    "  command CMD by MS ms, --drop-at closes the connection at the next request\n"
    "  of command CMD, unanswered. --counts-from N: an insert, update or delete\n"
    "  run for N parameter rows or more reports each row's count (default 2,\n"
    "  0 never). --counts FILE: before each reply, the requests received so far\n"
    "  per command, a line \"command count\" each. --result-mode: query rows go\n"
    "  out as row buffers (0, the default) or packed batches (2). --unknown-total:\n"
    "  replies tell a result's total only with its last row (INT64_MAX before).\n"
    "  --batch-rowids: batches of a query of one table carry a rowid column.\n"
    "  --rs-cache: whole query results carry the tables they read and their\n"
    "    change stamps; command 71 answers the stamps.\n"
    "  --lob-inrow N: LOB values above N bytes (at most 32768, the default) stay\n"
    "  out of the row. --bfile-dir DIR: bfiles are the files DIR/<dir>/<file>.\n"
    "  --format K TEXT: the login announces TEXT as its date format of kind K\n"
    "  (0 DATE, 1 TIME, 2 TIMESTAMP, 3 TIMESTAMP WITH TIME ZONE, 4 TIME WITH\n"
    "  TIME ZONE; ISO forms by default); --fixed-formats: none, so the client\n"
    "  keeps its fixed set.\n"
    "  Cancellation: each connection gets a session id (from N with\n"
    "  --first-session, default 1) that its login reply carries. A request that\n"
    "  runs SP_CANCEL_SESSION_OPERATION(id) is answered at once (also under --slow\n"
    "  and --fail-next); a reply of session id waiting under --slow then goes out\n"
    "  at once as error -5401, and an id no connection has gets error -5402.\n"
    "  A statement the engine is running for session id stops and fails with\n"
    "  -5401 as well.\n"
    "  Cursor names (command 27): a name another statement of the session holds\n"
    "  (without regard to case) gets error -5403.\n"
    "  Read/write separation: --standby makes the login reply name the standby at\n"
    "  HOST:PORT; --read-only serves as that standby (server mode 2): an execution\n"
    "  that would write gets error -710.\n";

// Takes the text only when strtol consumed all of it: "250" passes, while "", "250ms" and "-1"
// fail. The upper limit is 24 hours in milliseconds, which fits an int. On failure *out keeps its
// value, so a default already stored there survives.
bool parse_ms(const char *s, int *out) {
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 86400000) return false;
  *out = static_cast<int>(v);
  return true;
}

// The same whole-text check as parse_ms, with both bounds inclusive. Callers narrow the result to
// sdint4, udint2 or size_t without another check, so the bounds they pass must fit the type they
// store into.
bool parse_num(const char *s, long lo, long hi, long *out) {
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  zqltestsrv::config c;
  // As a server: a cancel stops the running statement.
  c.cancel_interrupts = true;
  // Scratch for the parse_num calls in the conditions below; a branch reads it only after its own
  // parse succeeded.
  long v = 0;
  // Each branch tests the option's name, the presence of its values and their validity in one
  // condition. An option with a missing or malformed value therefore matches no branch and ends in
  // the last else, which names the option and not the value: "--idle-ms abc" reports '--idle-ms'.
  // When an option is repeated, the last one wins.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--ipv6") == 0) {
      c.where = zqltestsrv::listen_on::ipv6;
    } else if (strcmp(argv[i], "--unix") == 0) {
      c.where = zqltestsrv::listen_on::unix_socket;
    } else if (strcmp(argv[i], "--engine") == 0) {
      c.engine = true;
    } else if (strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
      // Steps onto the value; the loop's own increment then steps past it.
      c.db_path = argv[++i];
    } else if (strcmp(argv[i], "--counts") == 0 && i + 1 < argc) {
      c.counts_path = argv[++i];
    } else if (strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc &&
               parse_ms(argv[i + 1], &c.idle_stop_ms)) {
      // The condition has already stored the value in idle_stop_ms, so only the skip is left to
      // do.
      i++;
    } else if (strcmp(argv[i], "--fail-next") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], 0, 1000000, &v)) {
      c.faults.fail_next = static_cast<int>(v);
      i++;
    } else if (strcmp(argv[i], "--fail-code") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], -2147483647L, -1, &v)) {
      // The accepted range holds negative codes only, so "--fail-code 3934" is a bad argument. The
      // code alone injects nothing: fail_next stays 0 without --fail-next.
      c.faults.fail_code = static_cast<sdint4>(v);
      i++;
    } else if (strcmp(argv[i], "--slow") == 0 && i + 2 < argc &&
               parse_num(argv[i + 1], 1, 65535, &v) && parse_ms(argv[i + 2], &c.faults.slow_ms)) {
      // The delay was stored by parse_ms in the condition. Command 0 is not accepted because
      // slow_cmd uses 0 for none; the same holds for drop_cmd.
      c.faults.slow_cmd = static_cast<udint2>(v);
      i += 2;
    } else if (strcmp(argv[i], "--drop-at") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], 1, 65535, &v)) {
      c.faults.drop_cmd = static_cast<udint2>(v);
      i++;
    } else if (strcmp(argv[i], "--result-mode") == 0 && i + 1 < argc &&
               (strcmp(argv[i + 1], "0") == 0 || strcmp(argv[i + 1], "2") == 0)) {
      // The condition let through only the one-character texts "0" and "2", so the digit's
      // distance from '0' is the mode.
      c.result_mode = static_cast<udbyte>(argv[++i][0] - '0');
    } else if (strcmp(argv[i], "--first-session") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], 0, 2147483647L, &v)) {
      c.first_sess_id = v;
      i++;
    } else if (strcmp(argv[i], "--lob-inrow") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], 0, 32768, &v)) {
      // With 0, every LOB value of at least one byte stays out of the row.
      c.lob_inrow_max = static_cast<size_t>(v);
      i++;
    } else if (strcmp(argv[i], "--bfile-dir") == 0 && i + 1 < argc) {
      c.bfile_dir = argv[++i];
    } else if (strcmp(argv[i], "--standby") == 0 && i + 2 < argc &&
               parse_num(argv[i + 2], 1, 65535, &v)) {
      c.standby_host = argv[i + 1];
      c.standby_port = static_cast<udint2>(v);
      i += 2;
    } else if (strcmp(argv[i], "--read-only") == 0) {
      c.read_only = true;
      // Two separate settings: read_only makes the engine refuse writes, svr_mode is what the
      // login reply tells the client. Both are needed to appear as a standby.
      c.svr_mode = 2;
    } else if (strcmp(argv[i], "--unknown-total") == 0) {
      c.unknown_total = true;
    } else if (strcmp(argv[i], "--batch-rowids") == 0) {
      c.batch_rowids = true;
    } else if (strcmp(argv[i], "--rs-cache") == 0) {
      c.rs_cache = true;
    } else if (strcmp(argv[i], "--format") == 0 && i + 2 < argc &&
               parse_num(argv[i + 1], 0, 4, &v)) {
      // The range 0 to 4 matches the five default entries of formats, so the index stays inside
      // the vector; a wider range would need more entries there.
      c.formats[static_cast<size_t>(v)] = argv[i + 2];
      i += 2;
    } else if (strcmp(argv[i], "--fixed-formats") == 0) {
      c.fixed_formats = true;
    } else if (strcmp(argv[i], "--counts-from") == 0 && i + 1 < argc &&
               parse_num(argv[i + 1], 0, 2147483647L, &v)) {
      c.counts_from = static_cast<udint8>(v);
      i++;
    } else {
      fprintf(stderr, "zql_testsrv_run: bad argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  cyt_sys_init(nullptr);
  // The constructor takes the config by value, so every option must be set by now; later changes
  // to c do not reach the server.
  zqltestsrv::server s(c);
  // Tested after the loop so that --db and --engine may come in either order, and before start()
  // so that no socket is opened for a rejected command line.
  if (!c.db_path.empty() && !c.engine) {
    fprintf(stderr, "zql_testsrv_run: --db needs --engine\n%s", kUsage);
    return 2;
  }
  if (!s.start()) {
    fprintf(stderr, "zql_testsrv_run: %s\n", s.start_error().c_str());
    return 1;
  }
  std::string host = s.host();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  printf("%s %u\n", host.c_str(), static_cast<unsigned>(s.port()));
  // Stdout is usually block-buffered when it is a pipe; without the flush a parent process waiting
  // for this line would not get it while the server runs.
  fflush(stdout);
  // Idle: no session open, no new connection and no request for
  // idle_stop_ms, counted from the first connection. Until the client comes
  // the server waits at least a minute: a client's own start-up (an
  // instrumented build on a loaded machine) may take longer than the idle
  // limit, and a server gone by then refuses it.
  using clock = std::chrono::steady_clock;
  const auto idle = std::chrono::milliseconds(c.idle_stop_ms);
  // With --idle-ms 500 the first client has 60000 ms to come; with --idle-ms 90000 it has 90000.
  const auto first = std::max(idle, std::chrono::milliseconds(kFirstClientMs));
  auto last = clock::now();
  int accepted = 0;
  size_t requests = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int a = s.accepted();
    size_t r = s.requests().size();
    // The two counters catch a connection or request that came and went between two polls; the
    // open-session test keeps the server up for a client that is connected but silent.
    if (a != accepted || r != requests || s.open_sessions() > 0) {
      accepted = a;
      requests = r;
      last = clock::now();
    }
    // Once a connection has been seen, the shorter limit applies for good. With the default 20000,
    // a last session that closes 5 s into the run lets the server end at about 25 s, give or take
    // a poll.
    if (clock::now() - last > (accepted == 0 ? first : idle)) break;
  }
  s.stop();
  return 0;
}
