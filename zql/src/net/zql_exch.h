// The exchange of one request and its reply on a connection: statement id
// stamping, primary or standby choice, framing codes to client codes,
// reply checks, failover to another server, the asynchronous pair, the
// disconnect calls, and the TCP detect thread.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"
#include "zql/zql.h"

ZQL_C_BEGIN

struct zql_sync_tsk;
struct zql_con_bufs;

// The exchange's part of a connection (con->exch): the shared mutex, the
// switch, the synchronisation tasks and the message buffers.
typedef struct con_exch_state {
  os_shared_mutex *shared_mutex;  // held by the exchange while it talks to a server
  os_shared_mutex shared_mutex_rec;
  volatile sdint4 ex_mutex_owner;  // thread id holding shared_mutex, 0 none
  udbyte con_inited;               // zql_init_con ran; zql_deinit_con not yet
  udbyte trx_dirty;                // work the server has not committed
  udbyte trx_clean;
  udbyte xa_active;  // a global transaction branch is open
  // A switch found work of an open transaction on the lost server: the
  // next commit must not report it committed.
  udbyte trx_lost;
  volatile sdint4 switching;    // the exchange is switching servers
  os_event2 switch_event;       // waited on while switching
  os_event2 sync_event;         // waited on while another thread runs the tasks
  volatile sdint4 sync_runner;  // thread id of the task runner, -1 none
  sdint4 n_sync_tsk;
  udbyte sync_lost;  // a task could not be queued: the pair drifted
  struct zql_sync_tsk *sync_first;
  struct zql_sync_tsk *sync_last;
  struct zql_con_bufs *bufs;  // the embedded buffer (kind 1) and the pool
} con_exch_state;

// Read/write routing of a connection (con->route), with what the login
// learned that the reply checks need (the login sets those). rw_sep_on,
// rw_percent and cur_server of con->addr drive the routing.
typedef struct con_route_state {
  volatile sdint8 rw_primary_count;  // transactions ended on each server
  volatile sdint8 rw_standby_count;
  sdint4 resp_level;          // protocol level agreed at login
  udbyte resp_lob64[2];       // per server: LOB lengths travel as 64-bit values
  sdint4 resp_svr_isolation;  // isolation level of the primary's session
} con_route_state;

// Longest message the exchange sends, head included.
#define ZQL_MSG_MAX_LEN 0x1FFFFF80u

// The transport seam: framing of one message, 0 or a framing code (-6007
// -6008 -6009 -6148 -6153 -1). Both start at the port's framing; a test
// may put a transport of its own in between.
typedef struct zql_exch_hooks {
  sdint4 (*msg_send)(void *mem, comm_port *port, udbyte *msg, udint4 len);
  sdint4 (*msg_recv)(void *mem, comm_port *port, udint4 *len_io, udbyte **buf_io, udint4 cap);
} zql_exch_hooks;

zql_exch_hooks *zql_exch_hooks_table(void);
void zql_exch_hooks_reset(void);

// What a switch needs of the statements layer, which sits above the
// exchange: it installs them when the library loads.
typedef struct zql_exch_stmt_calls {
  // Rebuilds the prepared statements on the new server: 0 or negative.
  sdint4 (*rebuild)(dhcon *con);
  // Allocates the statement on the primary when a prepare lost its
  // standby: 0 or negative.
  sdint4 (*alloc_on_primary)(dhstmt *stmt);
  // Replays an SQL text on a server without queueing it again (a task that
  // was queued without its request): 0 or negative.
  sdint4 (*replay_sql)(dhstmt *stmt, sdint4 server, udint8 login_gen, const char *sql);
} zql_exch_stmt_calls;
void zql_exch_install_stmt_calls(const zql_exch_stmt_calls *calls);
// Through what was installed: without it, 0 (nothing to rebuild) and -1.
sdint4 zql_exch_rebuild_stmts(dhcon *con);
sdint4 zql_exch_stmt_alloc(dhstmt *stmt);
sdint4 zql_exch_replay_sql(dhstmt *stmt, sdint4 server, udint8 login_gen, const char *sql);

// The pause between the rounds of a switch or of a login. A test takes the
// pauses over with a function of its own (they are not slept then); null
// sleeps again.
void zql_set_pause(void (*pause)(udint4 ms));
void zql_pause_ms(udint4 ms);

// The statement's server id on server 0/1 (a dhstmt); all ones for none.
udint4 zql_exch_stmt_id(void *stmt, sdint4 server);

// The exchange with read/write routing and failover: 70000 or a negative
// client code (also recorded on the connection). The reply stays in buf.
ZQL_EXPORT sdint4 zql_msg(dhcon *con, msgbuf *buf);
// The same without read/write routing (the buffer's server, else primary).
ZQL_EXPORT sdint4 zql_msg_without_rw_switch(dhcon *con, msgbuf *buf);
// One exchange on server 0 or 1 without failover; the statement id is left
// as built. Takes the shared mutex unless this thread holds it.
ZQL_EXPORT sdint4 zql_msg_without_switch(dhcon *con, msgbuf *buf, sdint4 standby);

// Asynchronous pair: send marks the request in flight on the connection and
// the pending code and buffer on the statement; recv returns 70000 with the
// code still pending while no reply is there, else receives and checks it.
ZQL_EXPORT sdint4 zql_async_msg_send(dhstmt *stmt, dhcon *con, msgbuf *buf, sdint4 fcode);
ZQL_EXPORT sdint4 zql_async_msg_recv(dhstmt *stmt, dhcon *con, msgbuf *buf, sdint4 switch_allowed);
// The pending function code of an asynchronous request on a statement (0 none).
sdint4 zql_async_pending(const dhstmt *stmt);

// Marks the port dead and disconnects; the low form also makes the
// statements unusable and closes both servers' ports.
ZQL_EXPORT void zql_disconn(dhcon *con);
ZQL_EXPORT void zql_disconn_low(dhcon *con);
ZQL_EXPORT void zql_set_port_alive_false(dhcon *con);

// Switches the primary record to host:port and logs in there: 70000, or the
// code of the first diagnostic with its text in text_out (cap bytes).
ZQL_EXPORT sdint4 zql_switch_server(dhcon *con, char *text_out, sdint4 cap, const char *host,
                                    udint2 port);
// Tries every switch address for SWITCH_TIME rounds SWITCH_INTERVAL ms
// apart and rebuilds the prepared statements there: 70000, -70019 when no
// server took the login, -1 when the rebuild failed (recorded). Threads
// that call it during another's switch wait for that outcome. Caller does
// not hold the mutex.
ZQL_EXPORT sdint4 zql_comm_switch(dhcon *con);
// Whether the connection holds work of an open transaction (an XA branch,
// work the server reported, or statements run without autocommit since the
// last commit or rollback). Read under the shared mutex.
sdint4 zql_exch_trx_held(const dhcon *con);

// The client code of what comm_msg_send / comm_msg_recv(_low) returned:
// 0 is 70000; -6007 (send or receive failed, a failed check byte or CRC
// included) and the receive time-out -6029 are -70019; -6008 -70069; -6009
// -70068; -6148 -70082; -6153 -70083; -1 (unknown transport type) -70020.
// A client code (-70000..-70118) stays as it is; any other negative code
// is a failed exchange too: -70019. Every exchange
// of the library, the login's included, maps through here.
sdint4 zql_map_comm_code(sdint4 comm_code);

// The one send and receive path of a message, used by every exchange and by
// the login: through the framing slots (msg_send, msg_recv) of the table.
// Send: the first chunk in place on IPC, else the send block with room for
// the CRC-32 tail; 0, a framing code, or -70017 when no block could be made.
// Bytes already waiting on a stream socket without heartbeats mean the
// server sent more than its last reply: the port is closed and the send
// fails with -6007 before anything goes out.
sdint4 zql_exch_send(comm_port *port, msgbuf *buf);
// Receive of exactly one message into buf's reply area (an earlier reply is
// dropped first; a large reply comes in a heap block the buffer owns). With
// wait_alive a receive time-out is waited out while the TCP detect thread
// finds the server alive. The port's recv_deadline_us bounds it: past it
// the port is closed (a late reply must not answer the next request) and
// the result is -6007 with err_code 110. 0 or a framing code.
sdint4 zql_exch_recv(dhcon *con, msgbuf *buf, comm_port *port, sdint4 wait_alive);
// The receive bound ms from now (0 for 0: none).
udint8 zql_exch_deadline(udint4 ms);

// Login time-out used when the connection's is 0 (ms): a login is never
// unbounded. Later exchanges are bounded by the connection time-out
// (attribute 113, ms), and by nothing when it is 0.
#define ZQL_LOGIN_TIMEOUT_DFLT 5000u

// ---- TCP detect thread ----
// Started on first use when TCP_DETECT is on. check() asks it whether a
// server answers a connect (2,000 ms); verdicts are kept for a second so
// that many waiting exchanges cost one probe. 1 alive, 0 down.
sdint4 zql_tcp_detect_check(const char *host, udint2 port);
sdint4 zql_tcp_detect_running(void);
// Stops the thread and frees its queue; the library shut-down calls it first.
void zql_tcp_detect_stop(void);
// Probes run so far (tests).
udint8 zql_tcp_detect_probe_count(void);

ZQL_C_END
