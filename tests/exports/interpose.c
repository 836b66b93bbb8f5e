/* A program that defines functions with the names of functions the library
 * calls on its way to a session: the exported runtime's send calls and the
 * call interface's internal login and exchange. The library binds its own
 * calls to itself, so none of these runs and the login succeeds.
 *   interpose host:port */
#include <stdio.h>
#include <stdlib.h>
#include <zql/zql.h>

/* Any call from the library into one of these is the fault under test; the
 * arguments do not matter, the process ends at once. Visible as an
 * application's functions are (this build hides names by default). */
#define ZQL_TRAP(name)                                               \
  __attribute__((visibility("default"))) int name(void);             \
  int name(void) {                                                   \
    fprintf(stderr, "the library called the program's " #name "\n"); \
    abort();                                                         \
  }
ZQL_TRAP(data_send_inet)
ZQL_TRAP(comm_inet_msg_send)
ZQL_TRAP(comm_msg_send)
ZQL_TRAP(comm_msg_recv)
ZQL_TRAP(zql_try_login)
ZQL_TRAP(zql_msg)
ZQL_TRAP(msgbuf_init)

static int show_diag(dhcon *con, const char *what) {
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  fprintf(stderr, "%s failed\n", what);
  for (sdint2 i = 1; zql_get_diag_rec(DSQL_HANDLE_DBC, con, i, &code, text, sizeof text, &len) == 0;
       i++)
    fprintf(stderr, "  [%d] %s\n", (int)code, (const char *)text);
  return 1;
}

int main(int argc, char **argv) {
  dhenv *env = NULL;
  dhcon *con = NULL;
  DPRETURN rc;
  if (argc != 2) {
    fprintf(stderr, "usage: %s host:port\n", argv[0]);
    return 2;
  }
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    return 1;
  }
  rc = zql_login(con, (const sdbyte *)argv[1], (const sdbyte *)"SYSDBA", (const sdbyte *)"SYSDBA");
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return show_diag(con, "login");
  if (zql_commit(con) != DSQL_SUCCESS) return show_diag(con, "commit");
  if (zql_logout(con) != DSQL_SUCCESS) return show_diag(con, "logout");
  zql_free_con(con);
  zql_free_env(env);
  printf("login with the program's own functions of the library's names: ok\n");
  return 0;
}
