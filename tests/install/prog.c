/* A program built against an installed zql: it checks that the library it
 * runs with is the version its header names, and that handles work. */
#include <stdio.h>
#include <string.h>
#include <zql/zql.h>

int main(void) {
  dhenv *env = NULL;
  dhcon *con = NULL;
  if (strcmp(zql_version(), ZQL_VERSION_STRING) != 0) {
    fprintf(stderr, "library %s, header %s\n", zql_version(), ZQL_VERSION_STRING);
    return 1;
  }
#ifdef EXPECT_VERSION
  if (strcmp(zql_version(), EXPECT_VERSION) != 0) {
    fprintf(stderr, "library %s, build %s\n", zql_version(), EXPECT_VERSION);
    return 1;
  }
#endif
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "handles failed\n");
    return 1;
  }
  zql_free_con(con);
  zql_free_env(env);
  printf("zql %s ok\n", zql_version());
  return 0;
}
