// The login driver: address list, failover state, start position, rounds
// of one-server logins, ranking against LOGIN_MODE, and the finish (standby
// of a read/write-separated connection, warnings, logged-in mark).
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/zql.h"

ZQL_C_BEGIN

struct dhcon;

#define ZQL_SWITCH_LEVEL_NONE 65535
#define ZQL_SVC_ELE_LIFE_SEC 20

// One row of the server parameter query.
typedef struct zql_ini_row {
  char name[129];
  sdint4 value;
} zql_ini_row;

// The private failover store of the driver (the module's state of
// services, or one of its own before start-up); clock in seconds. Pauses
// between rounds are zql_pause_ms (net/zql_exch.h).
void zql_svc_ele_set_clock(sdint8 (*now_sec)(void));
// The next round-robin seed the driver takes (tests).
void zql_svc_ele_set_seed(udint4 next);
void zql_svc_ele_clear_all(void);

// The rank of a server for a login mode: 0 best .. 11, or 65535 when the
// server is not acceptable. 0, or -1 for a null output.
ZQL_EXPORT sdint4 zql_adjust_switch_level(sdint4 login_mode, sdint4 svr_mode, sdint4 svr_state,
                                          sdint4 rank_flag, udint4 *level_out);
// One warning about the logged-in server's mode and state; 1 when recorded.
ZQL_EXPORT sdint4 zql_add_warn_if_necessary(struct dhcon *con);
ZQL_EXPORT sdint4 zql_login_standby(struct dhcon *con);
// Server parameters of servers below protocol level 16; always 0.
ZQL_EXPORT sdint4 zql_get_ini_info(struct dhcon *con);
// The parameter query runs through a statement of the connection, a layer
// above this one, which installs it when the library loads. It fills a row
// array of cap: 0 with the rows fetched, -1 when no statement could be
// allocated (also without an installed query), another negative code when
// the query failed.
typedef sdint4 (*zql_ini_query_fn)(struct dhcon *con, zql_ini_row *rows, sdint4 cap, sdint4 *n_out);
void zql_login_install_ini_query(zql_ini_query_fn query);
ZQL_EXPORT sdint4 zql_extend_con_svr_opt(struct dhcon *con, udint4 length);

// zql_login_opts, the options record of zql_login2: include/zql/zql.h.

sdint4 zql_login_inner(struct dhcon *con, const char *server, const char *user, const char *pwd);
sdint4 zql_login2_inner(struct dhcon *con, const zql_login_opts *opts);

ZQL_C_END
