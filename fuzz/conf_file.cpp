// Random bytes as the client service file: the reader must skip what it
// cannot use, keep every text within its field, and free all it took.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_log.h"

namespace {

// Plain arrays: the exit handler that removes the file runs after static
// strings are gone.
char dir[] = "/tmp/zql_fuzz_conf_XXXXXX";
char path[sizeof dir + sizeof ZQL_SVC_FILE_NAME + 1];

const char *conf_path() {
  if (!path[0]) {
    if (!mkdtemp(dir)) abort();
    zql_log_set(ZQL_LOG_OFF);  // a warning for nearly every input: not on the console
    snprintf(path, sizeof path, "%s/%s", dir, ZQL_SVC_FILE_NAME);
    atexit([] {
      unlink(path);
      rmdir(dir);
    });
  }
  return path;
}

void check(bool ok) {
  if (!ok) abort();
}

bool bounded(const char *s, size_t cap) { return memchr(s, 0, cap) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(conf_path(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  global_conf c;
  sdint4 rc = conf_get_global_conf_value_with_path(nullptr, conf_path(), &c);
  check(rc == 0 && c.found == 1);
  sdint4 n = 0;
  for (conf_svc_node *s = c.svc_list; s; s = s->next, ++n) {
    check(bounded(s->name, sizeof s->name) && s->svr_list != nullptr);
    check(s->opts.n_reconnect_errs >= 0 && s->opts.n_reconnect_errs <= ZQL_RECONN_ERR_MAX);
    check(conf_find_svc(&c, s->name) != nullptr);
  }
  check(n == c.n_svc);
  for (sdint4 i = 0; i < c.n_user_remap; ++i)
    check(bounded(c.user_remap[i].src, sizeof c.user_remap[i].src));
  for (sdint4 i = 0; i < c.n_ssl_users; ++i)
    check(bounded(c.ssl_users[i].pwd, sizeof c.ssl_users[i].pwd));
  check(bounded(c.g.ipv6_zid, sizeof c.g.ipv6_zid));
  conf_destroy_global_conf(&c);
  return 0;
}
