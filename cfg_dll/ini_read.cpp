#include "cfg_dll/ini_read.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "crypto/cyt.h"
#include "knl/rt_env.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_path.h"

namespace {

// dir is a whole-component prefix of path.
bool under(const std::string &path, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir == "/") return false;  // a root "temporary" directory means nothing
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// The path with the first symbolic link met walking up from it resolved.
std::string resolve_first_link(const std::string &path) {
  std::string cur = path;
  std::vector<std::string> stripped;  // last component first
  while (!cur.empty()) {
    struct stat st;
    if (lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char buf[PATH_MAX];
      if (realpath(cur.c_str(), buf) == nullptr) return path;
      std::string out = buf;
      for (auto it = stripped.rbegin(); it != stripped.rend(); ++it) out += "/" + *it;
      return out;
    }
    const size_t slash = cur.rfind('/');
    if (slash == std::string::npos) break;
    stripped.push_back(cur.substr(slash + 1));
    cur.resize(slash);
  }
  return path;
}

void free_list(ini_exclude_list *l) {
  for (ini_exclude_node *n = l->head; n != nullptr;) {
    ini_exclude_node *next = n->next;
    os_free(n->name);
    os_free(n);
    n = next;
  }
  l->head = l->tail = nullptr;
  l->count = 0;
}

bool append(ini_exclude_list *l, const char *s, size_t len) {
  ini_exclude_node *n = (ini_exclude_node *)os_malloc(sizeof *n);
  char *name = (char *)os_malloc(len + 1);
  if (n == nullptr || name == nullptr) {
    os_free(n);
    os_free(name);
    return false;
  }
  memcpy(name, s, len);
  name[len] = '\0';
  *n = ini_exclude_node{name, 0, l->tail, nullptr};
  if (l->tail != nullptr)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
  l->count++;
  return true;
}

}  // namespace

ini_exclude_list global_exclude_db_name = {0, nullptr, nullptr, 0};

extern "C" {

sdint4 ini_path_is_os_tmpdir(const char *path, sdint4 strip_name) {
  if (path == nullptr || path[0] == '\0' || strchr(path, '/') == nullptr) return 0;
  std::string p;
  if (strip_name != 0) {
    std::vector<char> dir(strlen(path) + PATH_MAX + 2);
    if (utl_cut_path_filename(path, dir.data()) == 0) return 0;
    p = dir.data();
  } else {
    p = path;
  }
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  p = resolve_first_link(p);
  if (under(p, "/tmp") || under(p, "/var/tmp")) return 1;
  const char *tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' && under(p, tmpdir) ? 1 : 0;
}

void ini_exclude_db_name_calc(const char *text) {
  ini_exclude_list *l = &global_exclude_db_name;
  free_list(l);
  l->built = 1;
  if (text == nullptr || text[0] == '\0') return;
  const char *s = text;
  for (;;) {
    const char *comma = strchr(s, ',');
    const size_t len = comma != nullptr ? (size_t)(comma - s) : strlen(s);
    // An empty piece between commas is a name; after the last comma none.
    if (len <= 128 && (len > 0 || comma != nullptr)) {
      if (!append(l, s, len)) return;
    }
    if (comma == nullptr) break;
    s = comma + 1;
    if (*s == '\0') break;
  }
}

ini_exclude_list *ini_get_exclude_db_name(void) { return &global_exclude_db_name; }

void ini_get_exclude_db_name_deinit(void) {
  if (global_exclude_db_name.built == 0) return;
  free_list(&global_exclude_db_name);
  global_exclude_db_name.built = 0;
}

sdint4 is_exclude_db_name(const char *name) {
  if (name == nullptr) return 0;
  const bool exact = ini_get_value2(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  for (const ini_exclude_node *n = global_exclude_db_name.head; n != nullptr; n = n->next)
    if (exact ? strcmp(n->name, name) == 0 : strcasecmp(n->name, name) == 0) return 1;
  return 0;
}

sdint4 ini_str_para_is_valid(void *ctx, sdint4 n, const char *text) {
  if (text == nullptr) text = "";
  const size_t len = strlen(text);
  bool ok = true, push = true;
  if (strchr(text, '\n') != nullptr) {
    ok = false;
  } else {
    switch (n) {
      case INI_INSTANCE_NAME:
        ok = len >= 1 && len <= 16;
        break;
      case INI_RS_CACHE_TABLES:
      case INI_LOAD_TABLE:
      case INI_LOAD_HTABLE:
      case INI_CLT_CACHE_TABLES:
      case INI_ALLOWED_CLIENT_VERSIONS:
        ok = len <= 512;
        break;
      case INI_PESUDO_TRXID_NAME:
      case INI_PESUDO_PHYROWID_NAME:
      case INI_EXCLUDE_DB_NAME:
      case INI_EXCLUDE_RESERVED_WORDS:
        ok = len <= 32767;
        break;
      case INI_LDAP_HOST:
      case INI_COMM_ENCRYPT_NAME:
      case INI_SQL_TRACE_MASK:
      case INI_SVR_LOG_FILE_PATH:
      case INI_IPV6_ZID:
      case INI_AUTH_ENCRYPT_NAME:
      case INI_TRC_LOG_MODULE:
        ok = len <= 128;
        break;
      case INI_SQLTUNE_CATEGORY:
        ok = len <= 128;
        push = false;
        break;
      case INI_SVR_LOG_NAME:
      case INI_TRACE_PATH:
        ok = len <= 256;
        break;
      case INI_DB_FILE_NAME_CONVERT:
        ok = len <= 2048;
        break;
      case INI_LOG_FILE_POSTFIX_NAME:
        ok = len >= 1 && len <= 10;
        break;
      case INI_NLS_NUMERIC_CHARACTERS:
        ok = nls_numeric_character_is_valid(text, (udint4)len, 0) != 0;
        push = false;
        break;
      case INI_RANDOM_CRYPTO:
        ok = cyt_check_random_crypto(text) != 0;
        push = false;
        break;
      case INI_BLOCK_ENCRYPTION_MODE:
        ok = cyt_get_aes_cipher(text) >= 0;
        push = false;
        break;
      case INI_INVITED_IP:
      case INI_EXCLUDED_IP:
        return ini_invited_excluded_ip_validate((rt_env *)ctx, text, nullptr, nullptr);
      default:
        break;
    }
  }
  if (ok) return 0;
  if (push)
    kxerr_stk_push((rt_env *)ctx, INI_EC_TOO_LONG, "ini_str_para_is_valid", KXERR_TYPE_DEFAULT);
  return INI_EC_TOO_LONG;
}

}  // extern "C"
