// The login side of a connection: init, reset, login marks, logout,
// teardown, commit and rollback, kill, liveness, and the queue of
// synchronisation tasks replayed on the other server of a read/write pair.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Kind of a synchronisation task.
#define ZQL_SYNC_TSK_SQL 1
// One task: head then data (server byte, login generation, SQL text).
typedef struct zql_sync_tsk {
  void *data;
  sdint4 kind;
  struct zql_sync_tsk *next;
  struct zql_sync_tsk *prev;
} zql_sync_tsk;

// Used length that makes the IPC transport send only the head (logout).
#define ZQL_IPC_LOGOUT_USED 2097153u

// The connection's message buffers: the embedded one and the pool.
typedef struct zql_con_bufs {
  msgbuf embedded;
  msgbuf_pool pool;
} zql_con_bufs;

ZQL_EXPORT sdint4 zql_init_con(dhenv *env, dhcon *con);
ZQL_EXPORT void zql_reset_con(dhcon *con);
ZQL_EXPORT void zql_init_con_cnvt_info(dhcon *con);
ZQL_EXPORT void zql_init_msg_reg_low(udint8 record[8]);
ZQL_EXPORT void zql_set_con_login(dhcon *con);
ZQL_EXPORT void zql_set_con_logout(dhcon *con);
ZQL_EXPORT void zql_deinit_con(dhcon *con);
ZQL_EXPORT void zql_free_con_svr(dhcon *con, sdint4 keep_primary);
// The read/write routing counters zeroed, the next request on the primary.
void zql_clear_rw_run_info(dhcon *con);
// Read/write separation off: the standby's port released and its record
// reset, the routing cleared; every request goes to the primary.
void zql_rw_standby_off(dhcon *con);
// The primary's port closed and set up again unconnected, separation off
// and the synchronisation tasks dropped.
void zql_clear_con_port(dhcon *con);

ZQL_EXPORT DPRETURN zql_logout(dhcon *con);
ZQL_EXPORT sdint4 zql_logout_inner(dhcon *con);
ZQL_EXPORT sdint4 zql_logout_low(dhcon *con);
ZQL_EXPORT DPRETURN zql_commit(dhcon *con);
ZQL_EXPORT DPRETURN zql_rollback(dhcon *con);
ZQL_EXPORT sdint4 zql_commit_inner(dhcon *con);
// An execution left a transaction open on the server (autocommit off):
// commit and rollback then go to the server.
void zql_con_mark_trx_work(dhcon *con);
ZQL_EXPORT sdint4 zql_rollback_inner(dhcon *con);
ZQL_EXPORT sdint4 zql_kill_con(dhcon *con);
ZQL_EXPORT DPRETURN zql_server_is_alive(const char *server, udint2 port);
ZQL_EXPORT sdint4 zql_server_is_alive_inner(const char *server, udint2 port);
ZQL_EXPORT sdint4 zql_con_is_active(dhcon *con);
// 1 while the session answers, else 0 (also for an invalid handle).
sdint4 zql_con_is_active_inner(dhcon *con);

// Queues a task at the tail: 0, or -70017 (recorded, nothing queued).
ZQL_EXPORT sdint4 zql_add_one_sync_tsk(dhcon *con, sdint4 kind, sdint4 server, udint8 login_gen,
                                       const char *sql);
// The same with the request that ran sql (req_len bytes, head included),
// which the exchange sends again on server to replay the task.
sdint4 zql_add_sync_tsk_req(dhcon *con, sdint4 server, udint8 login_gen, const char *sql,
                            const udbyte *req, udint4 req_len);
// Whether a server refused the replay of a session setting in buf's reply
// (a missing head, a negative return code or a schema reply without a
// schema): 1, else 0 with a schema it reports kept as server's current
// schema.
sdint4 zql_resp_syn_rw(dhcon *con, sdint4 server, struct msgbuf *buf);
ZQL_EXPORT void zql_destroy_all_sync_tsk(dhcon *con);
ZQL_EXPORT void zql_destroy_all_sync_tsk_low(dhcon *con);
// True when the queue is empty afterwards, or this thread is the runner.
ZQL_EXPORT sdint4 zql_deal_sync_tsks(dhcon *con);

// A buffer of the connection's pool stamped with its login generation;
// null when none can be allocated (-70017 recorded).
msgbuf *zql_alloc_con_msgbuf(dhcon *con);
void zql_release_con_msgbuf(dhcon *con, msgbuf *buf);

// The reply checks and the commit/rollback reply parsers of the reply
// layer, in the exchange's hook form.
sdint4 zql_conn_check_reply(udint2 cmd, msgbuf *buf, dhcon *con);
sdint4 zql_conn_resp_trx(dhcon *con, msgbuf *buf, sdint4 rollback);

// The login driver's slots, as the connection record and the exchange fill
// them: credentials into the primary record, and one address tried with
// the one-server login (70000, 70016 for a challenge, or the code of the
// first diagnostic, whose text stays on the connection).
struct ip_info;
struct zql_svr_answer;
void zql_conn_set_cred(dhcon *con, const char *user, const char *pwd);
sdint4 zql_conn_login_switch(dhcon *con, const struct ip_info *addr, struct zql_svr_answer *ans);
// The answer to a RADIUS challenge into the primary record (null wipes it),
// and a pending challenge dropped: its port closed, the flag and answer
// cleared.
void zql_conn_set_radius_answer(dhcon *con, const char *answer);
void zql_conn_drop_challenge(dhcon *con);
// The standby login of a read/write-separated connection (cur_server set to
// 1 by the caller): the standby's record from the login reply with the
// primary's user, password, compression and user key, a port, the
// one-server login. 0, or the failure's code (recorded on the connection,
// but -70017 of a missing port); on failure the standby's port is gone.
sdint4 zql_conn_standby_login(dhcon *con);

// Stores the exchange's TCP detect thread stop (zql_tcp_detect_stop) in
// the start-up's table (zql_init_upper_table), which sits below this layer
// and cannot call it; done when the library loads.
void zql_conn_install(void);

ZQL_C_END
