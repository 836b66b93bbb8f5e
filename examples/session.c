/* A first session in C: log in to a server given as host:port, check that
 * the session is alive, commit, roll back and log out. Every failure prints
 * the connection's diagnostic records.
 *
 *   zql_session_example_c 127.0.0.1:5236 [user [password]]
 *   zql_session_example_c [::1]:5236 */
#include <stdio.h>

#include "zql/zql.h"

static void show_diag(dhcon *con, const char *what) {
  sdint2 i;
  fprintf(stderr, "%s failed\n", what);
  for (i = 1;; i++) {
    sdint4 code = 0;
    sdbyte text[512];
    sdint2 len = 0;
    DPRETURN rc = zql_get_diag_rec(DSQL_HANDLE_DBC, con, i, &code, text, sizeof text, &len);
    if (!DSQL_SUCCEEDED(rc)) break; /* 100: no more records */
    fprintf(stderr, "  [%d] %s\n", (int)code, (const char *)text);
  }
}

/* 1 when rc is a success (0, or 1 with information), else the diagnostics
 * and 0. */
static int step(dhcon *con, const char *what, DPRETURN rc) {
  if (DSQL_SUCCEEDED(rc)) {
    printf("%-8s ok\n", what);
    return 1;
  }
  show_diag(con, what);
  return 0;
}

int main(int argc, char **argv) {
  const char *user = argc > 2 ? argv[2] : "SYSDBA";
  const char *pwd = argc > 3 ? argv[3] : "SYSDBA";
  dhenv *env = NULL;
  dhcon *con = NULL;
  int ok;
  if (argc < 2) {
    fprintf(stderr, "usage: %s host:port [user [password]]\n", argv[0]);
    return 2;
  }
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    if (env != NULL) zql_free_env(env);
    return 1;
  }
  ok = step(con, "login",
            zql_login(con, (const sdbyte *)argv[1], (const sdbyte *)user, (const sdbyte *)pwd));
  if (ok) {
    int alive = zql_con_is_active(con) == 1;
    printf("%-8s %s\n", "alive", alive ? "yes" : "no");
    ok = alive && step(con, "commit", zql_commit(con)) && step(con, "rollback", zql_rollback(con));
    ok = step(con, "logout", zql_logout(con)) && ok;
  }
  zql_free_con(con);
  zql_free_env(env);
  return ok ? 0 : 1;
}
