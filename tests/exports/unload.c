/* Loads libzql.so with dlopen, runs one session against a server, frees the
 * handles, closes the library and checks that it is gone from the process:
 * nothing of it (unique symbols, threads, thread or exit destructors) may
 * keep it mapped. Then loads it again and runs a second session, so that a
 * library torn down at unload starts afresh.
 *   unload <path of libzql.so> host:port */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zql/zql.h>

typedef struct calls {
  DPRETURN (*alloc_env)(dhenv **);
  DPRETURN (*alloc_con)(dhenv *, dhcon **);
  DPRETURN (*login)(dhcon *, const sdbyte *, const sdbyte *, const sdbyte *);
  DPRETURN (*logout)(dhcon *);
  DPRETURN (*free_con)(dhcon *);
  DPRETURN (*free_env)(dhenv *);
  DPRETURN (*get_diag_rec)(sdint2, dhandle, sdint2, sdint4 *, sdbyte *, sdint2, sdint2 *);
} calls;

static void *bind(void *lib, const char *name) {
  void *f = dlsym(lib, name);
  if (f == NULL) {
    fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
    exit(1);
  }
  return f;
}

/* 1 when a mapping of the process is of the library's file. */
static int mapped(const char *path) {
  char line[4096];
  const char *base = strrchr(path, '/');
  int found = 0;
  FILE *f = fopen("/proc/self/maps", "r");
  if (f == NULL) return 0;
  base = base ? base + 1 : path;
  while (fgets(line, sizeof line, f))
    if (strstr(line, base)) found = 1;
  fclose(f);
  return found;
}

static int session(const char *path, const char *server) {
  calls c;
  dhenv *env = NULL;
  dhcon *con = NULL;
  DPRETURN rc;
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* Function pointers from dlsym: POSIX guarantees the conversion. */
  *(void **)&c.alloc_env = bind(lib, "zql_alloc_env");
  *(void **)&c.alloc_con = bind(lib, "zql_alloc_con");
  *(void **)&c.login = bind(lib, "zql_login");
  *(void **)&c.logout = bind(lib, "zql_logout");
  *(void **)&c.free_con = bind(lib, "zql_free_con");
  *(void **)&c.free_env = bind(lib, "zql_free_env");
  *(void **)&c.get_diag_rec = bind(lib, "zql_get_diag_rec");
  if (c.alloc_env(&env) != DSQL_SUCCESS || c.alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    return 1;
  }
  rc = c.login(con, (const sdbyte *)server, (const sdbyte *)"SYSDBA", (const sdbyte *)"SYSDBA");
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) {
    sdint4 code = 0;
    sdbyte text[512];
    sdint2 len = 0;
    fprintf(stderr, "login failed (%d)\n", (int)rc);
    for (sdint2 i = 1; c.get_diag_rec(DSQL_HANDLE_DBC, con, i, &code, text, sizeof text, &len) == 0;
         i++)
      fprintf(stderr, "  [%d] %s\n", (int)code, (const char *)text);
    return 1;
  }
  if (c.logout(con) != DSQL_SUCCESS) {
    fprintf(stderr, "logout failed\n");
    return 1;
  }
  c.free_con(con);
  c.free_env(env);
  if (dlclose(lib) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    return 1;
  }
  if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) != NULL) {
    fprintf(stderr, "the library is still loaded after dlclose\n");
    return 1;
  }
  if (mapped(path)) {
    fprintf(stderr, "the library is still mapped after dlclose\n");
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s libzql.so host:port\n", argv[0]);
    return 2;
  }
  for (int round = 1; round <= 2; round++) {
    if (session(argv[1], argv[2]) != 0) {
      fprintf(stderr, "round %d failed\n", round);
      return 1;
    }
  }
  printf("loaded, used and unloaded twice: ok\n");
  return 0;
}
