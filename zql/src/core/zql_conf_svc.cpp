// The server's archive checks (cfg_dll) look up a subscriber's service in
// the call interface's service file. cfg_dll lies below the call interface,
// so the lookup is installed into its upper-services table when the library
// loads; a host that sets its own table with cfg_upper_set replaces it.
#include <string.h>
#include <strings.h>

#include "cfg_dll/cfg_upper.h"
#include "zql/src/core/zql_conf.h"

extern "C" sdint4 zql_conf_svc_server_lists(const char *service,
                                            sdint4 (*visit)(void *arg, const char *list),
                                            void *arg) {
  global_conf conf;
  memset(&conf, 0, sizeof conf);
  sdint4 rc = 1;
  if (conf_get_global_conf_value(0, &conf) == 0) {
    for (conf_svc_node *n = conf.svc_list; n != nullptr; n = n->next) {
      if (strcasecmp(n->name, service) != 0) continue;
      rc = visit(arg, n->svr_list);
      if (rc != 0) break;
    }
  }
  conf_destroy_global_conf(&conf);
  return rc;
}

namespace {

struct install_svc_lists {
  install_svc_lists() {
    cfg_upper up = *cfg_upper_get();
    if (up.svc_server_lists == nullptr) {
      up.svc_server_lists = zql_conf_svc_server_lists;
      cfg_upper_set(&up);
    }
  }
} g_install_svc_lists;

}  // namespace
