// A first session: log in to a server given as host:port, check that the
// session is alive, commit, roll back and log out. Every failure prints the
// connection's diagnostic records.
//
//   zql_session_example 127.0.0.1:5236 [user [password]]
#include <stdio.h>

#include "zql/zql.h"

namespace {

void show_diag(dhcon *con, const char *what) {
  fprintf(stderr, "%s failed\n", what);
  for (sdint2 i = 1;; i++) {
    sdint4 code = 0;
    sdbyte text[512];
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_DBC, con, i, &code, text, sizeof text, &len) != 0) break;
    fprintf(stderr, "  [%d] %s\n", code, (const char *)text);
  }
}

bool step(dhcon *con, const char *what, DPRETURN rc) {
  if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) {
    printf("%-8s ok\n", what);
    return true;
  }
  show_diag(con, what);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s host:port [user [password]]\n", argv[0]);
    return 2;
  }
  const char *user = argc > 2 ? argv[2] : "SYSDBA";
  const char *pwd = argc > 3 ? argv[3] : "SYSDBA";
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    return 1;
  }
  bool ok =
      step(con, "login",
           zql_login(con, (const sdbyte *)argv[1], (const sdbyte *)user, (const sdbyte *)pwd));
  if (ok) {
    bool alive = zql_con_is_active(con);
    printf("%-8s %s\n", "alive", alive ? "yes" : "no");
    ok = alive && step(con, "commit", zql_commit(con)) && step(con, "rollback", zql_rollback(con));
    ok = step(con, "logout", zql_logout(con)) && ok;
  }
  zql_free_con(con);
  zql_free_env(env);
  return ok ? 0 : 1;
}
