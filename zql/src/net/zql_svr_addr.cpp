// The address list of a login and the services it is resolved through.
#include "zql/src/net/zql_svr_addr.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_tls_text.h"
#include "comm/comm_zid.h"
#include "os/os_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/zql_handles.h"

namespace {

constexpr sdint4 kIpc = 2;

// The reason of the last refused address text of this thread.
thread_local kx_tls_text<1024> t_why;

// The first reason wins: the innermost check sees the exact fault, and a later, vaguer message
// must not replace it. Code that starts a new attempt therefore clears t_why first.
void why(const std::string &text) {
  if (t_why.empty()) t_why = text.c_str();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// 1 to 5 decimal digits after trailing blanks are cut.
bool parse_port(const char *p, sdint4 n, sdint4 *out) {
  while (n > 0 && blank(p[n - 1])) n--;
  // The copy for the messages is made before the length test and takes a count of zero as an empty
  // string. Leading blanks are not cut, so a port text of " 5236" fails the digit test.
  const std::string text(p, n > 0 ? (size_t)n : 0);
  if (n < 1 || n > 5) {
    why("port '" + text + "' is not a number of 1 to 5 digits");
    return false;
  }
  sdint4 v = 0;
  for (sdint4 i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') {
      why("port '" + text + "' is not a number");
      return false;
    }
    // "5236" grows as 5, 52, 523, 5236. Five digits give at most 99999, so the sum cannot overflow
    // before the range test.
    v = v * 10 + (p[i] - '0');
  }
  // The wire field is 16 bits; a larger value names no port that exists.
  if (v > 65535) {
    why("port " + text + " is above 65535");
    return false;
  }
  *out = v;
  return true;
}

// Writes n characters and a NUL, so n must stay below cap. A refusal leaves out untouched and
// records the reason.
bool put_host(const char *p, sdint4 n, char *out, sdint4 cap) {
  if (n < 1) {
    why("no host before the port");
    return false;
  }
  if (n > ZQL_IP_HOST_MAX || n >= cap) {
    why("host of " + std::to_string(n) + " characters (at most " + std::to_string(ZQL_IP_HOST_MAX) +
        ")");
    return false;
  }
  memcpy(out, p, (size_t)n);
  out[n] = '\0';
  return true;
}

// A zeroed record becomes a usable empty list. The list then points into itself, so a plain byte
// copy of it would still point at the storage of the record it was copied from.
void ensure_inline(svc_addr_list *l) {
  if (l->entries == nullptr) {
    l->entries = l->inline_entries;
    l->marks = l->inline_marks;
    l->cap = 2;
  }
}

}  // namespace

extern "C" ZQL_EXPORT sdint4 zql_resolve_ip_port(const char *text, sdint4 length, char *host_out,
                                                 sdint4 host_cap, sdint4 *port_out) {
  if (text == nullptr || length <= 0 || host_out == nullptr || port_out == nullptr)
    return EC_ZQL_INVALID_CONFIG_VALUE;
  const char *p = text, *end = text + length;
  while (p < end && blank(*p)) p++;
  // Blank text is refused without a recorded reason and before the port is written, so callers
  // must have a general message of their own.
  if (p == end) return EC_ZQL_INVALID_CONFIG_VALUE;
  *port_out = ZQL_NO_PORT;
  // Brackets are tested before the colon search because an IPv6 host contains colons itself.
  // Without brackets the first colon ends the host: "fe80::1" splits into "fe80" and the port text
  // ":1", which is refused.
  if (*p == '[') {
    const char *close = (const char *)memchr(p, ']', (size_t)(end - p));
    if (close == nullptr) why("'[' without ']'");
    if (close == nullptr || !put_host(p + 1, (sdint4)(close - p - 1), host_out, host_cap))
      return EC_ZQL_INVALID_CONFIG_VALUE;
    const char *after = close + 1;
    // A NUL inside the given length counts as the end of the text too.
    if (after == end || *after == '\0') return EC_ZQL_SUCCESS;
    if (*after != ':') {
      why("text after ']' that is not ':port'");
      return EC_ZQL_INVALID_CONFIG_VALUE;
    }
    return parse_port(after + 1, (sdint4)(end - after - 1), port_out) ? EC_ZQL_SUCCESS
                                                                      : EC_ZQL_INVALID_CONFIG_VALUE;
  }
  const char *colon = (const char *)memchr(p, ':', (size_t)(end - p));
  if (colon != nullptr) {
    // Blanks inside the host stay: "host :5236" names "host ".
    if (!put_host(p, (sdint4)(colon - p), host_out, host_cap)) return EC_ZQL_INVALID_CONFIG_VALUE;
    return parse_port(colon + 1, (sdint4)(end - colon - 1), port_out) ? EC_ZQL_SUCCESS
                                                                      : EC_ZQL_INVALID_CONFIG_VALUE;
  }
  // With no port behind it, the host loses its trailing blanks, unlike a host that is followed by
  // a colon.
  const char *e = end;
  while (e > p && blank(e[-1])) e--;
  return put_host(p, (sdint4)(e - p), host_out, host_cap) ? EC_ZQL_SUCCESS
                                                          : EC_ZQL_INVALID_CONFIG_VALUE;
}

// The memset forgets an earlier heap block without freeing it, so a list already in use has to go
// through zql_reset_con_svc instead.
extern "C" void zql_init_con_svc(svc_addr_list *list) {
  memset(list, 0, sizeof *list);
  ensure_inline(list);
}

extern "C" ZQL_EXPORT sdint4 zql_set_ip_info(svc_addr_list *list, const char *host, sdint4 port,
                                             sdint4 default_port) {
  if (list == nullptr || host == nullptr) return EC_ZQL_INVALID_CONFIG_VALUE;
  size_t hl = strlen(host);
  if (hl == 0 || hl > ZQL_IP_HOST_MAX) return EC_ZQL_INVALID_CONFIG_VALUE;
  ensure_inline(list);
  if (list->count == list->cap) {
    // Entries and marks share one block, so a single free releases both. Going from 2 to 4 places
    // allocates four ip_info records followed by four mark bytes.
    udint4 ncap = list->cap + 2;
    size_t bytes = sizeof(ip_info) * ncap + ncap;
    auto *blk = (udbyte *)os_malloc(bytes);
    if (blk == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    auto *ents = (ip_info *)blk;
    udbyte *marks = blk + sizeof(ip_info) * ncap;
    memset(marks, 0, ncap);
    memcpy(ents, list->entries, sizeof(ip_info) * list->count);
    // The old entries are freed only after they have been copied, and only when they are a heap
    // block; the inline array is part of the list itself.
    if (list->entries != list->inline_entries) os_free(list->entries);
    list->entries = ents;
    list->marks = marks;
    list->cap = ncap;
  }
  ip_info *e = &list->entries[list->count];
  memset(e, 0, sizeof *e);
  memcpy(e->host, host, hl);
  // ZQL_NO_PORT is -1 and would become 65535 in the 16-bit field, so the default has to replace it
  // before the cast.
  e->port = (udint2)(port == ZQL_NO_PORT ? default_port : port);
  list->marks[list->count] = 0;
  list->count++;
  return EC_ZQL_SUCCESS;
}

extern "C" ZQL_EXPORT sdint4 zql_deal_conf_ip_strs(svc_addr_list *list, const conf_svc_node *node,
                                                   sdint4 default_port) {
  if (list == nullptr || node == nullptr) return EC_ZQL_INVALID_CONFIG_VALUE;
  const char *s = node->svr_list ? node->svr_list : "";
  // A service without any address names nothing to log in to.
  if (*s == '\0') {
    why(std::string("service ") + node->name + " has no server address");
    return EC_ZQL_INVALID_CONFIG_VALUE;
  }
  for (;;) {
    const char *comma = strchr(s, ',');
    sdint4 n = comma ? (sdint4)(comma - s) : (sdint4)strlen(s);
    // A trailing comma is allowed: "a,b," ends here after two entries. In "a,,b" the empty piece
    // is followed by a comma, goes on to the parser and is refused.
    if (comma == nullptr && n == 0) break;  // nothing after the last comma
    char host[ZQL_IP_HOST_MAX + 2];
    sdint4 port;
    // Cleared for each address, so that the reason found below belongs to this address and not to
    // an earlier one.
    t_why.clear();
    sdint4 rc = zql_resolve_ip_port(s, n, host, sizeof host, &port);
    if (rc == EC_ZQL_SUCCESS) rc = zql_set_ip_info(list, host, port, default_port);
    if (rc != EC_ZQL_SUCCESS) {
      // The reason is copied into its own string first because t_why is overwritten with the
      // longer text built around it. The assignment bypasses why(), which would keep the shorter
      // reason.
      std::string inner = t_why.empty() ? "not a valid address" : t_why.c_str();
      t_why = (std::string("service ") + node->name + ", address '" + std::string(s, (size_t)n) +
               "': " + inner)
                  .c_str();
      return rc;
    }
    if (comma == nullptr) break;
    s = comma + 1;
  }
  return EC_ZQL_SUCCESS;
}

// The node still belongs to the module's list, so the pointer must not be used after the
// configuration lock is released. With two services of the same name the first in the list is
// found.
extern "C" ZQL_EXPORT conf_svc_node *zql_find_conf_svc_node(const char *name) {
  if (name == nullptr) return nullptr;
  for (conf_svc_node *n = zql_mdl_get_svc_name_lst(); n; n = n->next)
    if (strcasecmp(n->name, name) == 0) return n;
  return nullptr;
}

namespace {

// Tries the whole text as a service name, then parses it as an address. With a service db1
// configured, "db1" and "db1:5236" both give that service's addresses; without it they give the
// host db1, with the default port or 5236. *out stays null for a literal address. The caller holds
// the configuration read lock.
sdint4 resolve_locked(svc_addr_list *list, const char *name, sdint4 dport, conf_svc_node **out) {
  *out = nullptr;
  if (name == nullptr) return EC_ZQL_INVALID_CONFIG_VALUE;
  if (conf_svc_node *n = zql_find_conf_svc_node(name)) {
    *out = n;
    return zql_deal_conf_ip_strs(list, n, dport);
  }
  char host[ZQL_IP_HOST_MAX + 2];
  sdint4 port;
  sdint4 rc = zql_resolve_ip_port(name, (sdint4)strlen(name), host, sizeof host, &port);
  if (rc != EC_ZQL_SUCCESS) return rc;
  // A dot or colon in the host marks a literal address, so no second service lookup is made. A
  // service whose name contains a dot is still found by the lookup of the whole text above.
  if (strchr(host, '.') != nullptr || strchr(host, ':') != nullptr)
    return zql_set_ip_info(list, host, port, dport);
  // A name without a port has already been looked up whole, so only a host that had a port cut off
  // is worth another search.
  if (port != ZQL_NO_PORT) {
    if (conf_svc_node *n = zql_find_conf_svc_node(host)) {
      // The service's own addresses; the port given with its name is not used.
      *out = n;
      return zql_deal_conf_ip_strs(list, n, dport);
    }
  }
  return zql_set_ip_info(list, host, port, dport);
}

}  // namespace

// Appends to whatever the list holds; zql_choose_con_addrs empties it beforehand.
extern "C" ZQL_EXPORT sdint4 zql_resolve_svc_name(svc_addr_list *list, const char *name,
                                                  sdint4 default_port, os_rwlock **lock_out,
                                                  conf_svc_node **svc_node_out) {
  if (lock_out) *lock_out = nullptr;
  if (svc_node_out) *svc_node_out = nullptr;
  if (list == nullptr) return EC_ZQL_INVALID_CONFIG_VALUE;
  ensure_inline(list);
  kx_snprintf(list->svc_name, sizeof list->svc_name, "%s", name ? name : "");
  os_rwlock *lock = zql_refresh_cfg_val();
  conf_svc_node *node = nullptr;
  sdint4 rc = resolve_locked(list, name, default_port, &node);
  // The out parameters are still null here, so a caller that gets an error has no lock to release.
  if (rc != EC_ZQL_SUCCESS) {
    zql_rw_unlock_r(lock);
    return rc;
  }
  if (lock_out)
    *lock_out = lock;
  else
    zql_rw_unlock_r(lock);
  if (svc_node_out) *svc_node_out = node;
  return rc;
}

// Old contents of the inline entries may stay, since count is 0 and zql_set_ip_info zeroes an
// entry before filling it. The marks need no free of their own, as they lie in the same block as
// the entries.
extern "C" ZQL_EXPORT void zql_reset_con_svc(svc_addr_list *list) {
  if (list == nullptr) return;
  if (list->entries != nullptr && list->entries != list->inline_entries) os_free(list->entries);
  list->entries = list->inline_entries;
  list->marks = list->inline_marks;
  list->inline_marks[0] = list->inline_marks[1] = 0;
  list->svc_name[0] = '\0';
  list->count = 0;
  list->cap = 2;
}

// Must run after zql_set_svc_conf, because the service's section can change rw_separate.
extern "C" ZQL_EXPORT void zql_adjust_svc_conf_if_necessary(dhcon *con) {
  if (con != nullptr && con->svc_conf.rw_separate != 0) con->svc_conf.login_mode = 1;
}

namespace {

// Accepts null, which is what a connection without a service record passes. kw_hash is the node's
// own table and must not be freed separately.
void free_con_svc_rec(con_svc_rec *r) {
  if (r == nullptr) return;
  comm_zid_adapt_free(nullptr, r->zid_list);
  zql_rs_cache_free(static_cast<rs_cache_info *>(r->rs_cache));
  conf_svc_node_free(r->node);  // also frees the keyword table
  os_free(r);
}

// The per-connection directory's kx_svc.conf. 1 when it supplied the
// service (rc holds the outcome), 0 when the global file must be asked.
sdint4 from_con_dir(dhcon *con, const char *name, sdint4 dport, sdint4 *rc) {
  char path[ZQL_PATH_MAX + 2 + sizeof ZQL_SVC_FILE_NAME];
  sdint4 n = kx_snprintf(path, sizeof path, "%s%c%s", con->addr.cfg_dir, '/', ZQL_SVC_FILE_NAME);
  // A path that does not fit, a file that does not load and a file without the service all return
  // 0, which sends the caller to the global file. Once the service is found here, its errors are
  // final.
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  global_conf tmp;
  if (conf_get_global_conf_value_with_path(nullptr, path, &tmp) != 0) {
    conf_destroy_global_conf(&tmp);
    return 0;
  }
  // prev trails one node behind, because unlinking from the singly linked list needs the
  // predecessor.
  conf_svc_node *prev = nullptr, *node = tmp.svc_list;
  for (; node; prev = node, node = node->next)
    if (strcasecmp(node->name, name) == 0) break;
  if (node == nullptr) {
    conf_destroy_global_conf(&tmp);
    return 0;
  }
  *rc = zql_deal_conf_ip_strs(&con->addr.svc_addrs, node, dport);
  // The node is still linked into tmp at this point, so destroying tmp frees it as well.
  if (*rc != EC_ZQL_SUCCESS) {
    conf_destroy_global_conf(&tmp);
    return 1;
  }
  auto *rec = (con_svc_rec *)os_malloc(sizeof(con_svc_rec));
  if (rec == nullptr) {
    conf_destroy_global_conf(&tmp);
    *rc = EC_ZQL_OUT_OF_MEMORY;
    return 1;
  }
  memset(rec, 0, sizeof *rec);
  // Detach the node so that freeing the temporary file keeps it.
  if (prev)
    prev->next = node->next;
  else
    tmp.svc_list = node->next;
  // The count has to follow the unlinking, and both must be done before tmp is destroyed.
  tmp.n_svc--;
  node->next = nullptr;
  conf_destroy_global_conf(&tmp);
  // From here the record owns the node, so a later failure releases everything through
  // free_con_svc_rec.
  rec->node = node;
  if (node->keywords != nullptr && node->kw_hash == nullptr &&
      zql_mdl_set_key_words_low(&node->kw_hash, node->keywords) != 0) {
    free_con_svc_rec(rec);
    *rc = EC_ZQL_OUT_OF_MEMORY;
    return 1;
  }
  rec->kw_hash = node->kw_hash;
  // The service's own result-set cache; without one (no memory) its
  // connections use the process-wide cache.
  rec->rs_cache = node->opts.enable_rs_cache
                      ? zql_rs_cache_new(node->opts.rs_cache_size, node->opts.rs_refresh_freq)
                      : nullptr;
  if (node->opts.ipv6_zid_flag != 2 && zql_mdl()->g.ipv6_zid[0] != '\0')
    rec->zid_list = comm_zid_adapt_create(nullptr, 0, zql_mdl()->g.ipv6_zid);
  // The previous record is replaced only when the new one is complete; a failure above leaves the
  // connection's old record in place.
  free_con_svc_rec(con->addr.con_svc);
  con->addr.con_svc = rec;
  zql_set_svc_conf(node, con);
  *rc = EC_ZQL_SUCCESS;
  return 1;
}

}  // namespace

extern "C" sdint4 zql_choose_con_addrs(dhcon *con, const char *server, sdint4 default_port) {
  if (con == nullptr) return EC_ZQL_INVALID_PARAM_VALUE;
  // The IPC protocol ignores the given server, so even null is accepted with it. Read/write
  // separation modes 1 and 4 are refused.
  if (con->svc_conf.protocol_type == kIpc) {
    if (con->svc_conf.rw_separate == 1 || con->svc_conf.rw_separate == 4)
      return EC_ZQL_IPC_RW_SEPARATE;
    server = "localhost";
  }
  t_why.clear();
  if (server == nullptr || strlen(server) > ZQL_NAME_MAX) return EC_ZQL_INVALID_PARAM_VALUE;
  // The length limit applies to the name as given, not to the remap target. The target is not
  // looked up again, so remaps do not chain.
  if (const zql_remap *r = zql_mdl_get_address_remap_node(server)) server = r->dst;
  char name[ZQL_PATH_MAX + 1];  // a remap target may be longer than a login name
  kx_snprintf(name, sizeof name, "%s", server);
  // The reset also clears svc_name, so the name has to be stored after it.
  zql_reset_con_svc(&con->addr.svc_addrs);
  kx_snprintf(con->addr.svc_addrs.svc_name, sizeof con->addr.svc_addrs.svc_name, "%s", name);
  if (con->addr.cfg_dir[0] != '\0') {
    sdint4 rc = EC_ZQL_SUCCESS;
    if (from_con_dir(con, name, default_port, &rc)) {
      if (rc == EC_ZQL_SUCCESS) zql_adjust_svc_conf_if_necessary(con);
      return rc;
    }
  }
  os_rwlock *lock = nullptr;
  conf_svc_node *node = nullptr;
  sdint4 rc = zql_resolve_svc_name(&con->addr.svc_addrs, name, default_port, &lock, &node);
  if (rc != EC_ZQL_SUCCESS) return rc;
  // The node lies in the shared configuration, so its settings are applied before the read lock is
  // released.
  if (node != nullptr) zql_set_svc_conf(node, con);
  zql_rw_unlock_r(lock);
  zql_adjust_svc_conf_if_necessary(con);
  return EC_ZQL_SUCCESS;
}

// The text lives in thread storage and changes with the next login attempt of the same thread, so
// a caller that keeps it must copy it.
const char *zql_addr_last_error(void) { return t_why.c_str(); }

// Each freed pointer is set to null or back to inline storage, so a second call finds nothing to
// free. The connection record itself is left to the caller.
extern "C" void zql_con_svc_free(dhcon *con) {
  if (con == nullptr) return;
  zql_reset_con_svc(&con->addr.svc_addrs);
  free_con_svc_rec(con->addr.con_svc);
  con->addr.con_svc = nullptr;
  if (con->addr.svr_opt != nullptr && con->addr.svr_opt != con->addr.svr_opt_inline)
    os_free(con->addr.svr_opt);
  con->addr.svr_opt = nullptr;
  con->addr.svr_opt_cap = con->addr.svr_opt_len = 0;
}
