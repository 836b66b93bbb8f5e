// Module state: options in force, the services of the file, the key-mark
// table and the copies each connection takes.
#include "zql/src/core/zql_mdl.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "err/elog.h"
#include "knl/di_mem.h"
#include "pub/hash_table.h"
#include "pub/utl_str.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/zql_handles.h"

namespace {

// One record serves the whole process: zql_mdl_set_default fills it, zql_mdl_load_conf lays the
// file's values over the defaults, and connections copy their options out of it. The plain getters
// read it without a lock. After the start-up, zql_refresh_cfg_val changes only the service list,
// the retired list and the file's identity, and does so under cfg_lock; the environment count has
// g_env_mu instead.
zql_module g_mdl;
// The environment count outlives a start-up: an environment freed after the
// last shut-down still counts down safely.
pthread_mutex_t g_env_mu = PTHREAD_MUTEX_INITIALIZER;

// Cells of a keyword table.
constexpr udint4 kKwCells = 500;

// One word in a cell's chain. The length is kept so that a lookup can reject most chain entries
// before comparing bytes.
struct kw_node {
  kw_node *next;
  udint4 len;
  char word[ZQL_NAME_MAX + 1];  // upper case
};

// The hash is taken from the upper-case form, at insert and at lookup alike; folding a word as
// typed would look in another cell and miss it.
udint4 kw_fold(const char *upper) { return kx_hash_get_fold(upper); }

// Writes n + 1 bytes, so the target needs room for the terminator; callers first limit n to
// ZQL_NAME_MAX.
void upper_copy(char *dst, const char *src, size_t n) {
  for (size_t i = 0; i < n; i++) dst[i] = (char)kxupper((unsigned char)src[i]);
  dst[n] = '\0';
}

}  // namespace

extern "C" zql_module *zql_mdl(void) { return &g_mdl; }

// Runs before the service file is read, since zql_mdl_load_conf and the later start-up steps
// overwrite part of what is set here.
extern "C" void zql_mdl_set_default(void) {
  zql_glob_opts_default(&g_mdl.g);
  zql_svc_opts_default(&g_mdl.s);
  pthread_mutex_lock(&g_env_mu);  // environments may still be freed meanwhile
  // Environments left over from an earlier start keep the options frozen; with none left, a new
  // start begins unfrozen.
  __atomic_store_n(&g_mdl.frozen, g_mdl.n_env > 0 ? 1 : 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_env_mu);
  g_mdl.msgcpr_fun_id = 255;
  g_mdl.lang_id = 1;
  g_mdl.local_code = 1;
  // Classes of a byte: 1 for letters, digits, underscore and everything from 128 up, 2 for a
  // single quote, 3 for a double quote, 0 for the rest. Counting the high bytes as 1 keeps the
  // non-ASCII bytes of a UTF-8 name in the same class as its letters.
  for (int c = 0; c < 256; c++) {
    udbyte v = 0;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
        c >= 128)
      v = 1;
    else if (c == '\'')
      v = 2;
    else if (c == '"')
      v = 3;
    g_mdl.key_mark[c] = v;
  }
  memset(g_mdl.udp_sys, 0, sizeof g_mdl.udp_sys);
  rt_env_init(&g_mdl.env);
  const char *app = "";
  char exe[ZQL_PATH_MAX + 1];
  // readlink adds no terminator, hence the byte held back for it. A target of /usr/bin/app gives
  // "app"; when the link cannot be read the name stays empty.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    const char *slash = strrchr(exe, '/');
    app = slash ? slash + 1 : exe;
  }
  kx_snprintf(g_mdl.app_name, sizeof g_mdl.app_name, "%s", app);
  struct utsname u;
  kx_snprintf(g_mdl.os_name, sizeof g_mdl.os_name, "%s", uname(&u) == 0 ? u.sysname : "Linux");
}

// Takes the record over from the caller. local_tz and lang_id must already hold the values of the
// process, because they stand wherever the file sets nothing.
extern "C" void zql_mdl_load_conf(global_conf *conf) {
  g_mdl.conf = *conf;  // the module owns what the record owned
  // After the plain copy both records hold the same pointers; clearing the caller's leaves a
  // single owner for the lists.
  memset(conf, 0, sizeof *conf);
  g_mdl.g = g_mdl.conf.g;
  zql_svc_opts tz_keep = g_mdl.conf.s;
  // Bit 0 of the set mask tells whether the time zone was given, so a zone written explicitly is
  // kept even if it equals the default.
  if (!(g_mdl.conf.s_set_mask & 1u)) tz_keep.time_zone = g_mdl.local_tz;  // TIME_ZONE unset
  g_mdl.s = tz_keep;
  // Services without their own zone inherit the one just settled, so this loop has to follow the
  // assignment to g_mdl.s.
  for (conf_svc_node *n = g_mdl.conf.svc_list; n; n = n->next)
    if (!(n->set_mask & 1u)) n->opts.time_zone = g_mdl.s.time_zone;
  // A negative language means none was chosen, and the language found for the process stays.
  if (g_mdl.g.language >= 0) g_mdl.lang_id = g_mdl.g.language;
  if (g_mdl.conf.keywords) zql_mdl_set_key_words_low(&g_mdl.kw_hash, g_mdl.conf.keywords);
  for (conf_svc_node *n = g_mdl.conf.svc_list; n; n = n->next)
    if (n->keywords) zql_mdl_set_key_words_low(&n->kw_hash, n->keywords);
}

extern "C" void zql_mdl_free(void) {
  conf_destroy_global_conf(&g_mdl.conf);
  // The nodes replaced by refreshes are released here, so no connection may use its svc_node or
  // kw_hash after this call.
  while (g_mdl.retired) {
    conf_svc_node *next = g_mdl.retired->next;
    conf_svc_node_free(g_mdl.retired);
    g_mdl.retired = next;
  }
  zql_mdl_free_key_words_hash_low(g_mdl.kw_hash);
  // The pointer must be cleared: zql_mdl_set_key_words_low creates a table only when it finds
  // null, and a restart would otherwise insert into freed memory.
  g_mdl.kw_hash = nullptr;
}

// The first environment freezes the process options; later ones only raise the count.
extern "C" void zql_mdl_env_enter(void) {
  pthread_mutex_lock(&g_env_mu);
  if (g_mdl.n_env++ == 0) __atomic_store_n(&g_mdl.frozen, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_env_mu);
}

// Reaching zero does not lift the freeze; only zql_mdl_set_default works the flag out again. The
// test keeps the count from going below zero.
extern "C" void zql_mdl_env_leave(void) {
  pthread_mutex_lock(&g_env_mu);
  if (g_mdl.n_env > 0) g_mdl.n_env--;
  pthread_mutex_unlock(&g_env_mu);
}

extern "C" ZQL_EXPORT sdint4 zql_mdl_get_enable_udp(void) { return g_mdl.g.udp_mode; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_udp_trace_mode(void) { return g_mdl.g.udp_trace_mode; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_udp_max_idle(void) { return g_mdl.g.udp_max_idle; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_udp_btu_count(void) { return g_mdl.g.udp_btu_count; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_compress_msg(void) { return g_mdl.s.compress_msg; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_tcp_detect(void) { return g_mdl.g.tcp_detect; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_dec2doub(void) { return g_mdl.g.dec2doub; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_chr_chk(void) { return g_mdl.s.chr_chk; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_chr_trunc(void) { return g_mdl.s.chr_trunc; }
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_fnum2char_mode(void) { return g_mdl.g.fnum2char_mode; }
extern "C" ZQL_EXPORT const char *zql_mdl_get_libssl_path(void) { return g_mdl.g.libssl_path; }
extern "C" ZQL_EXPORT udbyte zql_mdl_get_msgcpr_fun_id(void) { return g_mdl.msgcpr_fun_id; }
// There is no session pool: this flag is 0, a take yields null and a put returns -1.
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_use_sess_pool(void) { return 0; }
comm_port *zql_get_sess_from_pool(const char *) { return nullptr; }
sdint4 zql_put_sess_to_pool(dhcon *) { return -1; }
extern "C" ZQL_EXPORT rt_env *zql_mdl_get_env(void) { return &g_mdl.env; }
extern "C" ZQL_EXPORT void *zql_mdl_get_udp_info(void) { return g_mdl.udp_sys; }

// The record keeps its side (1: the client) until the reliable-UDP layer
// takes it over.
extern "C" void zql_mdl_init_udp_info(void) { g_mdl.udp_sys[0] = 1; }
extern "C" void zql_mdl_deinit_udp_info(void) { g_mdl.udp_sys[1] = 0; }
extern "C" ZQL_EXPORT const char *zql_mdl_get_app_name(void) { return g_mdl.app_name; }
extern "C" ZQL_EXPORT const char *zql_mdl_get_os(void) { return g_mdl.os_name; }
extern "C" ZQL_EXPORT const udbyte *zql_mdl_get_key_mark_array(void) { return g_mdl.key_mark; }
// Walk the list while holding the lock from zql_refresh_cfg_val. A refresh links the old list in
// front of the retired one, so an unlocked walk could run on into older nodes.
extern "C" ZQL_EXPORT conf_svc_node *zql_mdl_get_svc_name_lst(void) { return g_mdl.conf.svc_list; }
extern "C" sdint4 zql_mdl_get_lang_id(void) { return g_mdl.lang_id; }
extern "C" sdint4 zql_mdl_get_local_code(void) { return g_mdl.local_code; }

// A failed lookup still returns 0 with an empty name; -1 means only an unusable buffer. Names
// longer than the buffer are cut.
extern "C" ZQL_EXPORT sdint4 zql_get_host_name(char *buf, sdint4 cap) {
  if (buf == nullptr || cap < 1) return -1;
  char tmp[256];
  if (gethostname(tmp, sizeof tmp) != 0) tmp[0] = '\0';
  // gethostname need not terminate a name it had to cut.
  tmp[sizeof tmp - 1] = '\0';
  kx_snprintf(buf, (size_t)cap, "%s", tmp);
  return 0;
}

// The path is given whole or not at all: 10 characters need a cap of at least 11, otherwise the
// result is an empty string and -1.
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_wallet_dir(char *out, sdint4 cap) {
  if (out == nullptr || cap < 1) return -1;
  size_t n = strlen(g_mdl.g.wallet_location);
  if (n >= (size_t)cap) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out, g_mdl.g.wallet_location, n + 1);
  return 0;
}

// Returns 1 when an entry was found and fits, else 0. Names match without regard to case, and the
// first match decides even if it does not fit. Either output may be null to skip it.
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_ssl_user(const char *user, char *dir_out, sdint4 dir_cap,
                                                  char *pwd_out, sdint4 pwd_cap) {
  if (user == nullptr) return 0;
  for (sdint4 i = 0; i < g_mdl.conf.n_ssl_users; i++) {
    const zql_ssl_user &u = g_mdl.conf.ssl_users[i];
    if (strcasecmp(u.user, user) != 0) continue;
    // Both lengths are checked before either copy, so a 0 leaves both buffers untouched.
    if ((dir_out && strlen(u.dir) >= (size_t)dir_cap) ||
        (pwd_out && strlen(u.pwd) >= (size_t)pwd_cap))
      return 0;
    if (dir_out) memcpy(dir_out, u.dir, strlen(u.dir) + 1);
    if (pwd_out) memcpy(pwd_out, u.pwd, strlen(u.pwd) + 1);
    return 1;
  }
  return 0;
}

// The first match wins, ignoring case. The result points into the module's own array, which a
// refresh leaves in place.
static const zql_remap *find_remap(const zql_remap *arr, sdint4 n, const char *name) {
  if (name == nullptr) return nullptr;
  for (sdint4 i = 0; i < n; i++)
    if (strcasecmp(arr[i].src, name) == 0) return &arr[i];
  return nullptr;
}

extern "C" ZQL_EXPORT const zql_remap *zql_mdl_get_user_remap_node(const char *name) {
  return find_remap(g_mdl.conf.user_remap, g_mdl.conf.n_user_remap, name);
}
extern "C" ZQL_EXPORT const zql_remap *zql_mdl_get_address_remap_node(const char *name) {
  return find_remap(g_mdl.conf.address_remap, g_mdl.conf.n_address_remap, name);
}

// ---- keywords ---------------------------------------------------------------

extern "C" ZQL_EXPORT void zql_mdl_free_key_words_hash_low(hash_table *hash) {
  // The chain nodes come from di_malloc and the table from the OS, so they are released
  // separately, nodes first.
  if (hash == nullptr) return;
  for (udint4 i = 0; i < hash->n_cells; i++) {
    kw_node *n = (kw_node *)hash_get_nth_cell(hash, i)->node;
    while (n) {
      kw_node *next = n->next;
      di_free(nullptr, n);
      n = next;
    }
  }
  hash_table_free_from_os(hash);
}

extern "C" sdint4 zql_mdl_key_word_exists(hash_table *hash, const char *word, sdint4 len) {
  if (hash == nullptr || word == nullptr) return 0;
  // DSQL_NTS marks a terminated string; other negative lengths count as 0 and so match nothing.
  size_t n = len == DSQL_NTS ? strlen(word) : (size_t)(len < 0 ? 0 : len);
  if (n == 0 || n > ZQL_NAME_MAX) return 0;
  char up[ZQL_NAME_MAX + 1];
  upper_copy(up, word, n);
  for (kw_node *k = (kw_node *)hash_get_cell_by_fold(hash, kw_fold(up))->node; k; k = k->next)
    if (k->len == n && memcmp(k->word, up, n) == 0) return 1;
  return 0;
}

// Adds the words of a comma-separated list to the table, creating it on first use. A null text
// still leaves an empty table behind. If memory runs out, the words already added stay.
extern "C" ZQL_EXPORT sdint4 zql_mdl_set_key_words_low(hash_table **hash, const char *text) {
  if (hash == nullptr) return EC_ZQL_INVALID_PARAM_VALUE;
  if (*hash == nullptr) {
    *hash = hash_create_from_os(kKwCells);
    if (*hash == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  }
  if (text == nullptr) return 0;
  const char *p = text;
  // For " select , order by" the first round skips the blank, stops at the comma and trims the
  // end, giving "select" of 6 characters. The second gives "order by" of 8, since blanks inside an
  // entry belong to it.
  while (*p) {
    while (*p == ',' || *p == ' ' || *p == '\t') p++;
    const char *b = p;
    while (*p && *p != ',') p++;
    const char *e = p;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
    size_t n = (size_t)(e - b);
    // Empty and overlong entries are skipped, not cut. The position is already at the comma or the
    // end, so the loop still moves on.
    if (n == 0 || n > ZQL_NAME_MAX) continue;
    // The lookup folds case, so "Select,SELECT" adds one node.
    if (zql_mdl_key_word_exists(*hash, b, (sdint4)n)) continue;
    auto *k = (kw_node *)di_malloc(nullptr, sizeof(kw_node), KX_FLINE);
    if (k == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    k->len = (udint4)n;
    upper_copy(k->word, b, n);
    HASH_INSERT(kw_node, next, *hash, kw_fold(k->word), k);
  }
  return 0;
}

// A connection's own table replaces the module's entirely; the two are not merged. The return
// value tells whether a table applies, even an empty one.
extern "C" ZQL_EXPORT sdint4 zql_mdl_get_enable_keyword_replace(dhcon *con, hash_table **hash_out) {
  hash_table *h = (con && con->kw_hash) ? con->kw_hash : g_mdl.kw_hash;
  if (hash_out) *hash_out = h;
  return h != nullptr;
}

// ---- the file -----------------------------------------------------------------

extern "C" ZQL_EXPORT sdint4 zql_read_cfg_ipv6_zid_flag(void *context, sdint4 *flag_out,
                                                        char *setting_out, sdint4 cap) {
  (void)context;
  // Reads the file afresh into a local record and leaves the module's state alone; the values are
  // copied out before that record is destroyed.
  global_conf c;
  conf_get_global_conf_value(0, &c);
  if (flag_out) *flag_out = c.s.ipv6_zid_flag;
  if (setting_out && cap > 0) kx_snprintf(setting_out, (size_t)cap, "%s", c.g.ipv6_zid);
  conf_destroy_global_conf(&c);
  return 0;
}

// Picks up a changed service file and returns with cfg_lock held shared, on every path. The caller
// reads the service list under it and must release it with zql_rw_unlock_r.
extern "C" ZQL_EXPORT os_rwlock *zql_refresh_cfg_val(void) {
  // The path the module read, else wherever the file is found now.
  char path[sizeof g_mdl.conf.path];
  // The identity of the file is copied under the lock, then compared and read again without it, so
  // slow file access does not block other readers.
  os_rwlock_enter_s(&g_mdl.cfg_lock);
  kx_snprintf(path, sizeof path, "%s", g_mdl.conf.path);
  sdint8 mt = g_mdl.conf.st_mtime_ns, sz = g_mdl.conf.st_size;
  udint8 ino = g_mdl.conf.st_ino;
  sdint4 found = g_mdl.conf.found;
  os_rwlock_exit(&g_mdl.cfg_lock);

  struct stat st;
  bool now = path[0] != '\0' && stat(path, &st) == 0;
  bool changed;
  // The time is compared in nanoseconds: 5 s and 20 ns become 5000000020. The inode also catches a
  // file replaced by another of the same size and time.
  if (found && now)
    changed = (sdint8)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec != mt ||
              (sdint8)st.st_size != sz || (udint8)st.st_ino != ino;
  else
    changed = true;  // appeared, vanished, or never read: look again
  if (changed) {
    global_conf fresh;
    conf_get_global_conf_value(CONF_FLAG_CIPHER_PATH, &fresh);
    // A second check after the read: a file that was missing before and still is counts as changed
    // above, yet there may be nothing new to install.
    bool differs = fresh.found != found || fresh.st_mtime_ns != mt || fresh.st_size != sz ||
                   fresh.st_ino != ino || strcmp(fresh.path, path) != 0;
    if (differs) {
      // The new nodes are completed before the exclusive lock is taken; no other thread can see
      // them yet.
      for (conf_svc_node *n = fresh.svc_list; n; n = n->next) {
        if (!(n->set_mask & 1u)) n->opts.time_zone = g_mdl.s.time_zone;
        if (n->keywords) zql_mdl_set_key_words_low(&n->kw_hash, n->keywords);
      }
      os_rwlock_enter_x(&g_mdl.cfg_lock);
      // Only the services are taken again: process options stay frozen.
      // Connections may still point at the old nodes: they are retired,
      // and freed only with the module.
      conf_svc_node *old = g_mdl.conf.svc_list;
      g_mdl.conf.svc_list = fresh.svc_list;
      g_mdl.conf.n_svc = fresh.n_svc;
      // The module now owns these nodes; without this the destroy call below would still reach
      // them through fresh.
      fresh.svc_list = nullptr;
      if (old) {
        // The old list goes in front of the retired one: old A, B and retired C become A, B, C.
        conf_svc_node *t = old;
        while (t->next) t = t->next;
        t->next = g_mdl.retired;
        g_mdl.retired = old;
      }
      g_mdl.conf.found = fresh.found;
      memcpy(g_mdl.conf.path, fresh.path, sizeof fresh.path);
      g_mdl.conf.st_mtime_ns = fresh.st_mtime_ns;
      g_mdl.conf.st_size = fresh.st_size;
      g_mdl.conf.st_ino = fresh.st_ino;
      os_rwlock_exit(&g_mdl.cfg_lock);
    }
    conf_destroy_global_conf(&fresh);
  }
  os_rwlock_enter_s(&g_mdl.cfg_lock);
  return &g_mdl.cfg_lock;
}

extern "C" ZQL_EXPORT void zql_rw_unlock_r(os_rwlock *lock) {
  if (lock) os_rwlock_exit(lock);
}

// ---- connection copies --------------------------------------------------------

extern "C" ZQL_EXPORT void zql_init_svc_conf(dhcon *con) {
  if (con == nullptr) return;
  con->svc_conf = g_mdl.s;
  con->svc_node = nullptr;
  con->kw_hash = nullptr;
}

// Call it after zql_init_svc_conf, which resets all three fields. The connection borrows the node
// and its keyword table instead of copying them, which is why replaced nodes must stay allocated.
extern "C" ZQL_EXPORT void zql_set_svc_conf(const conf_svc_node *node, dhcon *con) {
  if (node == nullptr || con == nullptr) return;
  conf_apply_svc_opts(node, &con->svc_conf);
  con->svc_node = node;
  con->kw_hash = node->kw_hash;
}

// Code page and language come from the environment when there is one, else from the module. The
// server's language starts out equal to the client's. The last call also drops any chosen service,
// so zql_set_svc_conf has to come afterwards.
extern "C" ZQL_EXPORT void zql_reset_svc_conf(dhcon *con) {
  if (con == nullptr) return;
  con->cnvt_info.local_code = con->env ? con->env->local_code : g_mdl.local_code;
  con->cnvt_info.lang_id = con->env ? con->env->lang_id : g_mdl.lang_id;
  con->cnvt_info.svr_lang_id = con->cnvt_info.lang_id;
  con->cnvt_info.server_code = 0;
  con->cnvt_info.c2s_mode = con->cnvt_info.s2c_mode = 0;
  con->attr.login_port = ZQL_DEFAULT_PORT;
  zql_init_svc_conf(con);
}

extern "C" ZQL_EXPORT void zql_init_svr_ini(dhcon *con) {
  if (con) con->compatible_mode = 0;
}
