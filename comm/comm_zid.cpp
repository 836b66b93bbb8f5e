// Zone-id lists, the local-address list, MAC addresses, module start-up.
#include "comm/comm_zid.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_addr.h"
#include "comm/comm_inet.h"
#include "comm/comm_port.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "os/os_interlock.h"

namespace {

// Null until a list with at least one name has been created; the lookups below take null as "no
// zones".
zid_adapt *g_zid_adapt;
sdint4 g_ipv6_lsnr;

// Two buffers: readers use cur under the mutex, while a refresh fills building without it and
// comm_set_localhost then swaps the two. For that reason refreshes must not overlap. refs counts
// the comm_localhost_init calls that have not been released yet.
struct local_list {
  comm_local_ip *cur;
  udint4 count, capacity;
  comm_local_ip *building;
  udint4 b_count, b_capacity;
  volatile sdint4 refs;
  os_mutex2 mutex;
};
local_list *g_localhost;
// Guards creation and the last release of the list.
pthread_mutex_t g_localhost_guard = PTHREAD_MUTEX_INITIALIZER;

constexpr udint4 kLocalStep = 1024;

bool blank(char c) { return c == ' ' || c == '\t'; }

void free_cache(void *mem, zid_cache_ent *e) {
  while (e != nullptr) {
    // The next pointer is read before the entry that holds it is freed.
    zid_cache_ent *n = e->next;
    mem_free(mem, e);
    e = n;
  }
}

// Interfaces with an IPv4 address, as SIOCGIFCONF lists them (room for n).
sdint4 ifconf_list(ifreq *reqs, sdint4 n) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  ifconf ifc;
  ifc.ifc_len = static_cast<int>(sizeof(ifreq) * static_cast<size_t>(n));
  ifc.ifc_req = reqs;
  int r = ioctl(fd, SIOCGIFCONF, &ifc);
  // close may overwrite errno, so the ioctl's code is kept for the caller.
  int e = errno;
  close(fd);
  errno = e;
  if (r < 0) return -1;
  // The ioctl replaced ifc_len with the number of bytes it filled in; dividing by the record size
  // gives the entry count, at most n.
  return ifc.ifc_len / static_cast<int>(sizeof(ifreq));
}

// Expects six bytes at m and writes 17 characters plus the terminator, so cap should be at least
// 18.
void fmt_mac(const udbyte *m, char *out, size_t cap, bool upper) {
  snprintf(out, cap, upper ? "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" : "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x",
           m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Makes room for 1024 more entries, for example 1024 to 2048, and carries over the ones already
// collected. When the allocation fails, the old buffer and its count stay as they were.
sdint4 localhost_grow(local_list *l) {
  udint4 cap = l->b_capacity + kLocalStep;
  auto *n =
      static_cast<comm_local_ip *>(mem_malloc_ex(nullptr, sizeof(comm_local_ip) * cap, KX_FLINE));
  if (n == nullptr) return COMM_EC_NO_MEMORY;
  if (l->b_count > 0) memcpy(n, l->building, sizeof(comm_local_ip) * l->b_count);
  mem_free(nullptr, l->building);
  l->building = n;
  l->b_capacity = cap;
  return 0;
}

// Gives an empty string for a family other than IPv4 and IPv6, which callers use as "no address".
void addr_text(const sockaddr *sa, char *out, size_t cap) {
  out[0] = 0;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, out,
              static_cast<socklen_t>(cap));
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, out,
              static_cast<socklen_t>(cap));
}

const char *strip_mapped(const char *t) { return strncasecmp(t, "::FFFF:", 7) == 0 ? t + 7 : t; }

}  // namespace

extern "C" {

// Splits text at the separator, trims blanks and skips empty pieces, so "eth0, ,eth1" gives two
// names. names_out needs ZID_MAX_NAMES slots; once they are filled, the rest of the text is
// ignored. The text itself is not changed.
sdint4 comm_decode_str_by_seperator(const char *text, char names_out[][ZID_NAME_SLOT],
                                    char separator) {
  if (text == nullptr) return 0;
  sdint4 n = 0;
  const char *p = text;
  while (*p != 0 && n < ZID_MAX_NAMES) {
    const char *end = strchr(p, separator);
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    const char *s = p, *e = p + len;
    // The length is measured before trimming, so surrounding blanks count towards the limit of
    // 128. A piece that is too long is dropped as a whole, not cut.
    bool too_long = len > 128;
    while (s < e && blank(*s)) s++;
    while (e > s && blank(e[-1])) e--;
    if (e > s && !too_long) {
      memcpy(names_out[n], s, static_cast<size_t>(e - s));
      names_out[n][e - s] = 0;
      n++;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return n;
}

sdint4 kx_vio_get_zid(char names_out[][ZID_NAME_SLOT]) {
  ifreq reqs[ZID_MAX_NAMES];
  sdint4 n = ifconf_list(reqs, ZID_MAX_NAMES);
  if (n <= 0) return 0;
  // An interface name may fill all IFNAMSIZ bytes without a terminator, so the precision bounds
  // the read.
  for (sdint4 i = 0; i < n; i++)
    snprintf(names_out[i], ZID_NAME_SLOT, "%.*s", IFNAMSIZ, reqs[i].ifr_name);
  return n;
}

// Chooses the zone names from the setting and the system's interfaces. Without check the setting
// is taken as it is; with check it is reduced to names the system has. The result is the count
// written to names_out, which needs room for ZID_MAX_NAMES names; 0 means that no zone list is
// wanted.
sdint4 comm_zid_adapt_get_arr(sdint4 check, const char *setting, char names_out[][ZID_NAME_SLOT]) {
  char parsed[ZID_MAX_NAMES][ZID_NAME_SLOT];
  sdint4 np = (setting != nullptr && setting[0] != 0)
                  ? comm_decode_str_by_seperator(setting, parsed, ',')
                  : 0;
  if (check == 0) {
    memcpy(names_out, parsed, sizeof(parsed[0]) * static_cast<size_t>(np));
    return np;
  }
  char sys[ZID_MAX_NAMES][ZID_NAME_SLOT];
  sdint4 ns = kx_vio_get_zid(sys);
  if (setting == nullptr || setting[0] == 0) {
    // With no setting, a list is built only for two or more entries; a single one leaves no choice
    // of zone.
    if (ns < 2) return 0;
    memcpy(names_out, sys, sizeof(sys[0]) * static_cast<size_t>(ns));
    return ns;
  }
  // When the system list could not be read or is empty, there is nothing to check against and the
  // setting stands.
  if (ns == 0) {
    memcpy(names_out, parsed, sizeof(parsed[0]) * static_cast<size_t>(np));
    return np;
  }
  // Keeps the setting's order: "eth1,eth9" on a system with lo, eth0 and eth1 gives eth1. If no
  // name matches, as with "eth9" alone, all system names are used instead.
  sdint4 k = 0;
  for (sdint4 i = 0; i < np; i++)
    if (comm_zid_in_arr(sys, static_cast<udint4>(ns), parsed[i]))
      memcpy(names_out[k++], parsed[i], ZID_NAME_SLOT);
  if (k > 0) return k;
  memcpy(names_out, sys, sizeof(sys[0]) * static_cast<size_t>(ns));
  return ns;
}

// Returns null both when no names result and when memory runs out. The same mem must be passed to
// the later add, change and free calls, because cache entries are allocated from and released to
// it.
zid_adapt *comm_zid_adapt_create(void *mem, sdint4 check, const char *setting) {
  char names[ZID_MAX_NAMES][ZID_NAME_SLOT];
  sdint4 n = comm_zid_adapt_get_arr(check, setting, names);
  if (n <= 0) return nullptr;
  auto *l = static_cast<zid_adapt *>(mem_malloc_ex(mem, sizeof(zid_adapt), KX_FLINE));
  if (l == nullptr) return nullptr;
  memset(l, 0, sizeof *l);
  l->count = static_cast<udint4>(n);
  memcpy(l->names, names, sizeof(names[0]) * static_cast<size_t>(n));
  l->mem = mem;
  os_mutex2_create(&l->mutex);
  return l;
}

// Nobody may hold or wait for the list's mutex any more, since it is destroyed here along with the
// list.
void comm_zid_adapt_free(void *mem, zid_adapt *list) {
  if (list == nullptr) return;
  free_cache(mem, list->cache_first);
  os_mutex2_free(&list->mutex);
  mem_free(mem, list);
}

// Changes an existing list in place, so pointers handed out by comm_get_zid_adapt stay valid. The
// names are worked out before the lock is taken, which keeps the system calls outside it.
zid_adapt *comm_zid_adapt_para_change(void *mem, sdint4 check, const char *setting,
                                      zid_adapt *list) {
  if (list == nullptr) return comm_zid_adapt_create(mem, check, setting);
  char names[ZID_MAX_NAMES][ZID_NAME_SLOT];
  sdint4 n = comm_zid_adapt_get_arr(check, setting, names);
  if (n < 0) n = 0;
  os_mutex2_enter(&list->mutex);
  // The cached zones were checked against the old names, so the whole chain is detached here. It
  // is freed after the unlock, when no search can reach it any more.
  zid_cache_ent *old = list->cache_first;
  list->cache_first = list->cache_last = nullptr;
  list->cache_count = 0;
  memset(list->names, 0, sizeof list->names);
  memcpy(list->names, names, sizeof(names[0]) * static_cast<size_t>(n));
  list->count = static_cast<udint4>(n);
  os_mutex2_exit(&list->mutex);
  free_cache(mem, old);
  return list;
}

void comm_global_zid_adapt_init(void *mem, sdint4 check, const char *setting) {
  // A second call keeps the existing list and ignores its setting;
  // comm_global_zid_adapt_para_change is the way to alter it.
  if (g_zid_adapt == nullptr) g_zid_adapt = comm_zid_adapt_create(mem, check, setting);
}

void comm_global_zid_adapt_para_change(void *mem, sdint4 check, const char *setting) {
  g_zid_adapt = comm_zid_adapt_para_change(mem, check, setting, g_zid_adapt);
}

void comm_global_zid_adapt_free(void *mem) {
  comm_zid_adapt_free(mem, g_zid_adapt);
  g_zid_adapt = nullptr;
}

zid_adapt *comm_get_zid_adapt(void) { return g_zid_adapt; }

sdint4 kx_vio_is_ipv6_link_local(const char *host) {
  if (host == nullptr || strchr(host, ':') == nullptr) return 0;
  return strncasecmp(host, "fe80:", 5) == 0 ? 1 : 0;
}

// Looks up the address in host_in_out and, on a hit, overwrites it with host, '%' and the cached
// zone: "fe80::1" with zone eth0 becomes "fe80::1%eth0". host_in_out needs ZID_NAME_SLOT bytes.
// Without a hit, or when the result would not fit, it stays unchanged and the call gives 0.
sdint4 comm_search_zid_from_lst(zid_adapt *list, char *host_in_out, const char *host) {
  if (list == nullptr) return 0;
  sdint4 found = 0;
  os_mutex2_enter(&list->mutex);
  for (zid_cache_ent *e = list->cache_first; e != nullptr; e = e->next) {
    if (strcasecmp(e->host, host_in_out) == 0) {
      // Building the text in a separate buffer lets host and host_in_out be the same string.
      char tmp[ZID_NAME_SLOT];
      int n = snprintf(tmp, sizeof tmp, "%s%%%s", host, e->zone);
      if (n >= 0 && static_cast<size_t>(n) < sizeof tmp) {
        memcpy(host_in_out, tmp, static_cast<size_t>(n) + 1);
        found = 1;
      }
      break;
    }
  }
  os_mutex2_exit(&list->mutex);
  return found;
}

// Remembers the zone through which an address was reached, for comm_search_zid_from_lst. The first
// zone stored for an address stays until the names change; a later call with another zone is
// ignored. A zone outside the list's names is not stored, and neither is an entry for which memory
// runs out.
void comm_add_ipv6_zid_lst(void *mem, const char *host, const char *zone, zid_adapt *list) {
  if (list == nullptr || host == nullptr || zone == nullptr) return;
  if (strlen(host) >= ZID_NAME_SLOT || strlen(zone) >= ZID_NAME_SLOT) return;
  os_mutex2_enter(&list->mutex);
  bool cached = false;
  for (zid_cache_ent *e = list->cache_first; e != nullptr && !cached; e = e->next)
    cached = strcasecmp(e->host, host) == 0;
  if (!cached && comm_zid_in_arr(list->names, list->count, zone)) {
    auto *e = static_cast<zid_cache_ent *>(mem_malloc_ex(mem, sizeof(zid_cache_ent), KX_FLINE));
    if (e != nullptr) {
      snprintf(e->host, sizeof e->host, "%s", host);
      snprintf(e->zone, sizeof e->zone, "%s", zone);
      e->next = nullptr;
      // New entries go to the end; an empty chain has a null cache_last, so the entry then becomes
      // the first one too.
      e->prev = list->cache_last;
      if (list->cache_last != nullptr)
        list->cache_last->next = e;
      else
        list->cache_first = e;
      list->cache_last = e;
      list->cache_count++;
    }
  }
  os_mutex2_exit(&list->mutex);
}

// Compares without regard to case and takes no lock; when names belongs to a zid_adapt, the caller
// holds its mutex.
sdint4 comm_zid_in_arr(char names[][ZID_NAME_SLOT], udint4 count, const char *name) {
  for (udint4 i = 0; i < count; i++)
    if (strcasecmp(names[i], name) == 0) return 1;
  return 0;
}

void comm_init(void *mem, sdint4 check, const char *zone_setting, sdint4 ipv6_lsnr, sdint4 rdma_a,
               sdint4 rdma_b, sdint4 rdma_c) {
  (void)rdma_a, (void)rdma_b, (void)rdma_c;  // the RDMA start-up comes with its transport
  comm_inet_init();
  comm_global_zid_adapt_init(mem, check, zone_setting);
  comm_localhost_init();
  g_ipv6_lsnr = ipv6_lsnr;
}

// The zone list is freed at once, however often comm_init ran, while the local-address list goes
// with its last reference.
void comm_destroy(void *mem) {
  comm_inet_destroy();
  comm_global_zid_adapt_free(mem);
  comm_localhost_destroy();
}

// Sets up the zone list alone. The local-address list is not built here, so comm_is_local_ip then
// knows just the loopback and wildcard addresses unless comm_localhost_init was called as well.
void comm_sys_init(void *mem, sdint4 use_rdma, sdint4 check, const char *zone_setting,
                   sdint4 rdma_a, sdint4 rdma_b, sdint4 rdma_c) {
  (void)use_rdma, (void)rdma_a, (void)rdma_b, (void)rdma_c;
  comm_global_zid_adapt_init(mem, check, zone_setting);
}

sdint4 comm_get_ipv6_lsnr(void) { return g_ipv6_lsnr; }

// ---- local addresses --------------------------------------------------------

sdint4 comm_localhost_init(void) {
  pthread_mutex_lock(&g_localhost_guard);
  if (g_localhost != nullptr) {
    // The list exists already: the call takes another reference, which a comm_localhost_destroy
    // must give back, and does not read the addresses again.
    os_interlock_inc(&g_localhost->refs);
    pthread_mutex_unlock(&g_localhost_guard);
    return 0;
  }
  auto *l = static_cast<local_list *>(mem_malloc_ex(nullptr, sizeof(local_list), KX_FLINE));
  comm_local_ip *a = static_cast<comm_local_ip *>(
      mem_malloc_ex(nullptr, sizeof(comm_local_ip) * kLocalStep, KX_FLINE));
  comm_local_ip *b = static_cast<comm_local_ip *>(
      mem_malloc_ex(nullptr, sizeof(comm_local_ip) * kLocalStep, KX_FLINE));
  if (l == nullptr || a == nullptr || b == nullptr) {
    mem_free(nullptr, l);
    mem_free(nullptr, a);
    mem_free(nullptr, b);
    pthread_mutex_unlock(&g_localhost_guard);
    return COMM_EC_NO_MEMORY;
  }
  memset(l, 0, sizeof *l);
  l->cur = a;
  l->capacity = kLocalStep;
  l->building = b;
  l->b_capacity = kLocalStep;
  l->refs = 1;
  os_mutex2_create(&l->mutex);
  // The refresh works through g_localhost, so the pointer has to be set before it. Its result is
  // not passed on: init also succeeds when the list is still empty.
  g_localhost = l;
  comm_get_local_ip_list();
  pthread_mutex_unlock(&g_localhost_guard);
  return 0;
}

void comm_localhost_destroy(void) {
  pthread_mutex_lock(&g_localhost_guard);
  local_list *l = g_localhost;
  // The count drops under the guard, so an init running at the same time either gets its reference
  // first or finds null and builds a new list. Readers do not take the guard and must be done
  // before the last release.
  if (l != nullptr && os_interlock_dec(&l->refs) == 0) {
    g_localhost = nullptr;
    mem_free(nullptr, l->cur);
    mem_free(nullptr, l->building);
    os_mutex2_free(&l->mutex);
    mem_free(nullptr, l);
  }
  pthread_mutex_unlock(&g_localhost_guard);
}

// Collects the addresses into the building buffer and publishes them with one swap, so readers see
// the old list or the new one, not a half-filled mix. Without a list it does nothing.
sdint4 comm_get_local_ip_list(void) {
  if (g_localhost == nullptr) return 0;
  sdint4 rc = comm_get_local_ip_by_getifaddrs();
  if (rc < 0) return rc;
  comm_set_localhost();
  return 0;
}

sdint4 comm_get_local_ip_by_getifaddrs(void) {
  ifaddrs *ifa = nullptr;
  if (getifaddrs(&ifa) != 0) {
    aq_fprintf_inner(stderr, "Failed to get the address information\n");
    elog_report_ex(ELOG_WARNING, "Failed to get the address information");
    // Nothing was collected, so the swap that follows finds an empty buffer and the previous list
    // stays in use.
    return 0;
  }
  sdint4 rc = 0;
  for (ifaddrs *p = ifa; p != nullptr && rc == 0; p = p->ifa_next) {
    // An interface without an address is listed with a null pointer.
    if (p->ifa_addr == nullptr) continue;
    sdint4 fam = p->ifa_addr->sa_family;
    if (fam != AF_INET && fam != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN];
    addr_text(p->ifa_addr, text, sizeof text);
    rc = comm_localhost_add_ip(fam == AF_INET ? 1 : 0, text);
  }
  freeifaddrs(ifa);
  return rc;
}

// Collects the addresses the machine's own host name resolves to. They go into the building
// buffer, so they become visible only after comm_set_localhost.
sdint4 comm_get_local_ip_by_getaddrinfo(void) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return 0;
  // A name cut to the buffer's size may come back without a terminator.
  name[sizeof name - 1] = 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return 0;
  sdint4 rc = 0;
  for (addrinfo *p = res; p != nullptr && rc == 0; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN];
    addr_text(p->ai_addr, text, sizeof text);
    if (text[0] != 0) rc = comm_localhost_add_ip(p->ai_family == AF_INET ? 1 : 0, text);
  }
  freeaddrinfo(res);
  return rc;
}

// Appends one address to the building buffer, taking no lock. Empty, overlong and already
// collected texts, and IPv4 addresses that comm_check_local_ipv4 rejects, are skipped with 0, so 0
// does not mean that the address was added.
sdint4 comm_localhost_add_ip(udint4 is_ipv4, const char *text) {
  local_list *l = g_localhost;
  if (l == nullptr || text == nullptr || text[0] == 0) return 0;
  if (is_ipv4 && !comm_check_local_ipv4(text)) return 0;
  if (strlen(text) > 64) return 0;
  for (udint4 i = 0; i < l->b_count; i++)
    if (strcasecmp(l->building[i].text, text) == 0) return 0;
  if (l->b_count == l->b_capacity && localhost_grow(l) != 0) return COMM_EC_NO_MEMORY;
  comm_local_ip *e = &l->building[l->b_count++];
  e->is_ipv4 = is_ipv4;
  snprintf(e->text, sizeof e->text, "%s", text);
  return 0;
}

sdint4 comm_check_local_ipv4(const char *text) {
  if (text == nullptr) return 0;
  const char *last = strrchr(text, '.');
  if (last == nullptr) return 0;
  int d = atoi(last + 1), a = atoi(text);
  return (d >= 1 && d <= 254 && a != 127) ? 1 : 0;
}

void comm_set_localhost(void) {
  local_list *l = g_localhost;
  // An empty collection is not published, so a failed read does not wipe a good list.
  if (l == nullptr || l->b_count == 0) return;
  os_mutex2_enter(&l->mutex);
  // Each capacity moves with its buffer, since one of them may have grown while the other did not.
  // Resetting b_count makes the former list the empty buffer of the next refresh.
  comm_local_ip *t = l->cur;
  udint4 cap = l->capacity;
  l->cur = l->building;
  l->count = l->b_count;
  l->capacity = l->b_capacity;
  l->building = t;
  l->b_capacity = cap;
  l->b_count = 0;
  os_mutex2_exit(&l->mutex);
}

// Copies at most cap entries under the mutex; the copy stays valid whatever a later refresh does.
// A longer list is cut without notice.
udint4 comm_localhost_snapshot(comm_local_ip *out, udint4 cap) {
  local_list *l = g_localhost;
  if (l == nullptr) return 0;
  os_mutex2_enter(&l->mutex);
  udint4 n = l->count < cap ? l->count : cap;
  memcpy(out, l->cur, sizeof(comm_local_ip) * n);
  os_mutex2_exit(&l->mutex);
  return n;
}

// Gives the first address the resolver returns. The result is 0 in every case; an empty text_out
// tells that nothing was found. text_out needs 65 bytes. The lookup may block on a name server.
sdint4 comm_get_ip_addr_by_hostname(const char *host, char *text_out) {
  text_out[0] = 0;
  if (host == nullptr || host[0] == 0) return 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  addr_text(res->ai_addr, text_out, 65);
  freeaddrinfo(res);
  return 0;
}

// Recognises the loopback and wildcard addresses. The common spellings are settled by text alone,
// without a lookup; other names are resolved and compared with the two IPv6 forms.
sdint4 comm_is_special_local_ip(const char *host) {
  if (host == nullptr || host[0] == 0) return 0;
  if (strcasecmp(host, "localhost") == 0 || strncmp(host, "127", 3) == 0 ||
      strcmp(host, "0.0.0.0") == 0)
    return 1;
  char text[65];
  comm_get_ip_addr_by_hostname(host, text);
  const char *t = strip_mapped(text);
  return (strcmp(t, "::1") == 0 || strcmp(t, "::") == 0) ? 1 : 0;
}

sdint4 comm_is_local_ip(const char *host) {
  char text[65];
  // The lookup may be slow, so it is done before the list's mutex is taken. A null, empty or
  // unresolvable host leaves the text empty and counts as not local.
  comm_get_ip_addr_by_hostname(host, text);
  const char *t = strip_mapped(text);
  if (t[0] == 0) return 0;
  if (strcmp(t, "127.0.0.1") == 0 || strcmp(t, "0.0.0.0") == 0 || strcmp(t, "::1") == 0 ||
      strcmp(t, "::") == 0)
    return 1;
  if (ip_validate(t) && strncmp(t, "127", 3) == 0) return 1;
  local_list *l = g_localhost;
  if (l == nullptr) return 0;
  sdint4 hit = 0;
  os_mutex2_enter(&l->mutex);
  for (udint4 i = 0; i < l->count && !hit; i++) hit = ip_is_included(t, l->cur[i].text);
  os_mutex2_exit(&l->mutex);
  return hit;
}

// ---- MAC addresses ----------------------------------------------------------

sdint4 kx_vio_get_eth_name_by_ip(const char *address, char *name_out, sdint4 *is_self_out) {
  name_out[0] = 0;
  *is_self_out = 0;
  ifreq reqs[16];
  sdint4 n = ifconf_list(reqs, 16);
  if (n < 0) return -1;
  const char *dot = strrchr(address, '.');
  size_t prefix = dot != nullptr ? static_cast<size_t>(dot - address) + 1 : strlen(address);
  for (sdint4 i = 0; i < n; i++) {
    char text[INET_ADDRSTRLEN];
    addr_text(&reqs[i].ifr_addr, text, sizeof text);
    bool self = strcmp(text, address) == 0;
    if (self || strncmp(text, address, prefix) == 0) {
      snprintf(name_out, IFNAMSIZ, "%s", reqs[i].ifr_name);
      *is_self_out = self ? 1 : 0;
      return 0;
    }
  }
  return 0;
}

sdint4 comm_get_mac(sdint4 count, char macs_out[][COMM_MAC_SLOT]) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "comm_get_mac socket: %s\n", strerror(errno));
    return 0;
  }
  ifreq reqs[16];
  ifconf ifc;
  ifc.ifc_len = sizeof reqs;
  ifc.ifc_req = reqs;
  if (ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
    aq_fprintf_inner(stderr, "comm_get_mac ioctl SIOCGIFCONF: %s\n", strerror(errno));
    close(fd);
    return 0;
  }
  sdint4 n = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
  char all[16][COMM_MAC_SLOT];
  sdint4 got = 0;
  for (sdint4 i = 0; i < n; i++) {
    // The list's records hold an address in the union that the hardware address is returned in, so
    // the query uses a fresh record with just the name.
    ifreq r;
    memset(&r, 0, sizeof r);
    memcpy(r.ifr_name, reqs[i].ifr_name, IFNAMSIZ);
    if (ioctl(fd, SIOCGIFHWADDR, &r) < 0) continue;
    fmt_mac(reinterpret_cast<udbyte *>(r.ifr_hwaddr.sa_data), all[got++], COMM_MAC_SLOT, true);
  }
  close(fd);
  // The loopback interface reports an all-zero address and is often listed first. A caller who
  // wants a single address gets the second one then; with a larger count the zeros stay in the
  // result.
  if (count == 1 && got >= 2 && strcmp(all[0], "00:00:00:00:00:00") == 0) {
    memcpy(macs_out[0], all[1], COMM_MAC_SLOT);
    return 1;
  }
  sdint4 k = got < count ? got : count;
  for (sdint4 i = 0; i < k; i++) memcpy(macs_out[i], all[i], COMM_MAC_SLOT);
  return k;
}

// The hardware addresses of the Ethernet interfaces, in the order the system
// lists them (read from the interface list, not from a shell command).
sdint4 comm_get_mac_ex(sdint4 count, char macs_out[][COMM_MAC_EX_SLOT], sdint4 kind) {
  (void)kind;
  ifaddrs *ifa = nullptr;
  if (getifaddrs(&ifa) != 0) return 0;
  sdint4 n = 0;
  for (ifaddrs *p = ifa; p != nullptr && n < count; p = p->ifa_next) {
    // getifaddrs gives the hardware address in a separate AF_PACKET entry for each interface.
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET) continue;
    auto *ll = reinterpret_cast<sockaddr_ll *>(p->ifa_addr);
    // Leaves out loopback, whose type differs, and hardware addresses that are not six bytes long.
    // The text is lower case here, unlike that of comm_get_mac.
    if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
    fmt_mac(ll->sll_addr, macs_out[n++], COMM_MAC_EX_SLOT, false);
  }
  freeifaddrs(ifa);
  return n;
}

// 1 when one running interface's description holds the pattern followed by
// a blank. The description has the lines the interface tool would print:
// "<name>: flags=<...>", "inet <addr>  netmask <mask> ", "inet6 <addr> ",
// "ether <mac> ".
sdint4 comm_net_check(const char *pattern) {
  if (pattern == nullptr || pattern[0] == 0) return 0;
  ifaddrs *ifa = nullptr;
  if (getifaddrs(&ifa) != 0) return 0;
  std::string want = std::string(pattern) + " ";
  sdint4 hit = 0;
  for (ifaddrs *p = ifa; p != nullptr && !hit; p = p->ifa_next) {
    if (!(p->ifa_flags & IFF_RUNNING)) continue;
    std::string block = std::string(p->ifa_name) + ": flags=<RUNNING> \n";
    // The system lists one entry per address, so the inner loop gathers all entries with this
    // interface's name into one block.
    for (ifaddrs *q = ifa; q != nullptr; q = q->ifa_next) {
      if (q->ifa_addr == nullptr || strcmp(q->ifa_name, p->ifa_name) != 0) continue;
      char text[INET6_ADDRSTRLEN];
      if (q->ifa_addr->sa_family == AF_INET) {
        char mask[INET_ADDRSTRLEN] = "";
        addr_text(q->ifa_addr, text, sizeof text);
        if (q->ifa_netmask != nullptr) addr_text(q->ifa_netmask, mask, sizeof mask);
        block += "inet " + std::string(text) + "  netmask " + mask + " \n";
      } else if (q->ifa_addr->sa_family == AF_INET6) {
        addr_text(q->ifa_addr, text, sizeof text);
        block += "inet6 " + std::string(text) + " \n";
      } else if (q->ifa_addr->sa_family == AF_PACKET) {
        auto *ll = reinterpret_cast<sockaddr_ll *>(q->ifa_addr);
        if (ll->sll_halen == 6) {
          char mac[COMM_MAC_EX_SLOT];
          fmt_mac(ll->sll_addr, mac, sizeof mac, false);
          block += "ether " + std::string(mac) + " \n";
        }
      }
    }
    hit = block.find(want) != std::string::npos ? 1 : 0;
  }
  freeifaddrs(ifa);
  return hit;
}

// Fills peer_mac from peer_host, or leaves it empty when the address cannot be found. A peer on
// this machine gets the machine's own MAC; an IPv4 neighbour is looked up in the system's ARP
// table. Other IPv6 peers stay empty, since ARP covers IPv4 only.
void kx_vio_get_mac(vio *v) {
  v->peer_mac[0] = 0;
  const char *peer = v->peer_host;
  char v4[VIO_PEER_HOST_SIZE];
  if (strchr(peer, ':') != nullptr) {
    if (strcmp(peer, "::1") == 0 || strstr(peer, "::ffff:127.0.0.1") != nullptr) {
      char macs[1][COMM_MAC_SLOT];
      if (comm_get_mac(1, macs) == 1) snprintf(v->peer_mac, sizeof v->peer_mac, "%s", macs[0]);
      return;
    }
    const char *m = strstr(peer, "::ffff:");
    if (m == nullptr) return;
    snprintf(v4, sizeof v4, "%s", m + 7);
  } else {
    if (strcmp(peer, "127.0.0.1") == 0) {
      char macs[1][COMM_MAC_SLOT];
      if (comm_get_mac(1, macs) == 1) snprintf(v->peer_mac, sizeof v->peer_mac, "%s", macs[0]);
      return;
    }
    snprintf(v4, sizeof v4, "%s", peer);
  }
  char ifname[IFNAMSIZ];
  sdint4 self = 0;
  // ARP knows directly attached neighbours, so a peer that matches no interface, for example one
  // behind a router, ends here with an empty MAC.
  if (kx_vio_get_eth_name_by_ip(v4, ifname, &self) != 0 || ifname[0] == 0) return;
  // The machine has no ARP entry for its own address, so its interface's MAC is used.
  if (self) {
    char macs[1][COMM_MAC_SLOT];
    if (comm_get_mac(1, macs) == 1) snprintf(v->peer_mac, sizeof v->peer_mac, "%s", macs[0]);
    return;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) {
    arpreq req;
    memset(&req, 0, sizeof req);
    auto *sin = reinterpret_cast<sockaddr_in *>(&req.arp_pa);
    sin->sin_family = AF_INET;
    if (inet_pton(AF_INET, v4, &sin->sin_addr) == 1) {
      snprintf(req.arp_dev, sizeof req.arp_dev, "%s", ifname);
      // ATF_COM marks a resolved entry; without it the hardware address is not filled in yet and
      // the table file is tried next.
      if (ioctl(fd, SIOCGARP, &req) == 0 && (req.arp_flags & ATF_COM)) {
        fmt_mac(reinterpret_cast<udbyte *>(req.arp_ha.sa_data), v->peer_mac, sizeof v->peer_mac,
                true);
        close(fd);
        return;
      }
    }
    close(fd);
  }
  FILE *f = fopen("/proc/net/arp", "r");
  if (f == nullptr) return;
  char line[512];
  size_t al = strlen(v4);
  bool title = true;
  while (fgets(line, sizeof line, f) != nullptr) {
    // The first line of the table holds the column titles.
    if (title) {
      title = false;
      continue;
    }
    if (strncmp(line, v4, al) != 0 || line[al] != ' ') continue;
    const char *c = strchr(line, ':');
    // The first colon on the line stands after the MAC's first two digits, so the MAC starts two
    // characters before it. The length test makes sure that all 17 characters are there to copy.
    if (c != nullptr && c - line >= 2 && strlen(c - 2) >= 17) {
      memcpy(v->peer_mac, c - 2, 17);
      v->peer_mac[17] = 0;
    }
    break;
  }
  fclose(f);
}

}  // extern "C"
