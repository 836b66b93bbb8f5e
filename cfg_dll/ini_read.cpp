/*
 * Turns the text of the parameter file into a parameter record, then completes and checks it for
 * start-up. A read sets defaults, decodes the file image line by line and hands each known key to
 * text_rule, or to number_rule when no text rule exists; end_of_file then derives the values that
 * depend on others. The start-up entries work on global_ini_info, start the timer, MAL, archive
 * and MPP configurations in a fixed order and finish with ini_info_valid, which needs the archive
 * counts. The first part checks paths and single text values and keeps the process-wide list of
 * excluded database names.
 */
#include "cfg_dll/ini_read.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "calc/dfm.h"
#include "calc/kxtime_fmts.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_dpc.h"
#include "cfg_dll/ini_get.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_sysinfo.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/mp_cfg.h"
#include "cfg_dll/ntimer_cfg.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_path.h"
#include "pub/utl_str.h"

namespace {

// dir is a whole-component prefix of path.
bool under(const std::string &path, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir == "/") return false;  // a root "temporary" directory means nothing
  // A match has to end at a component border: "/tmp" covers "/tmp" and "/tmp/x" but not
  // "/tmpfiles".
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// The path with the first symbolic link met walking up from it resolved.
std::string resolve_first_link(const std::string &path) {
  // Walks from the last component upwards. With /data/link pointing to /tmp/a, "/data/link/sub/f"
  // strips "f" and "sub", resolves the link and puts them back in reverse order, giving
  // "/tmp/a/sub/f". A path without a link, or with one that realpath cannot resolve, comes back
  // unchanged.
  std::string cur = path;
  std::vector<std::string> stripped;  // last component first
  while (!cur.empty()) {
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A component that does not exist
    // fails here and is stripped like a plain one, so a path still to be created is judged by its
    // parents.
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

// Leaves built alone, because the two callers set it differently: the rebuild to 1, the deinit to
// 0.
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

// Takes a length because an item inside the list text ends at a comma, not at a NUL. The node is
// linked in after both allocations succeeded, so a false return leaves the list as it was.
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

// Returns 1 when the path lies in a temporary directory of the system. With strip_name set the
// path names a file and its directory is judged. A null or empty path, or one without a slash,
// counts as not temporary.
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
  // Tested after the link is resolved, so a directory elsewhere that links into /tmp is caught as
  // well.
  if (under(p, "/tmp") || under(p, "/var/tmp")) return 1;
  const char *tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' && under(p, tmpdir) ? 1 : 0;
}

// Rebuilds the list from comma-separated text. "a,,b," gives three names: "a", the empty name and
// "b". Items over 128 bytes are skipped, and a failed allocation ends the build with the names
// added so far.
void ini_exclude_db_name_calc(const char *text) {
  ini_exclude_list *l = &global_exclude_db_name;
  free_list(l);
  // Set before the text is looked at, so a list computed from empty text also counts as built.
  l->built = 1;
  if (text == nullptr || text[0] == '\0') return;
  const char *s = text;
  for (;;) {
    const char *comma = strchr(s, ',');
    const size_t len = comma != nullptr ? (size_t)(comma - s) : strlen(s);
    // An empty item between commas is a name; after the last comma none.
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
  // The flag makes a second call do nothing, so error paths can call this whether or not a list
  // was built.
  if (global_exclude_db_name.built == 0) return;
  free_list(&global_exclude_db_name);
  global_exclude_db_name.built = 0;
}

sdint4 is_exclude_db_name(const char *name) {
  if (name == nullptr) return 0;
  // Names compare byte for byte when GLOBAL_STR_CASE_SENSITIVE is 1, otherwise without regard to
  // case. The parameter is read at each call, so a change takes effect without rebuilding the
  // list.
  const bool exact = ini_get_value2(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  for (const ini_exclude_node *n = global_exclude_db_name.head; n != nullptr; n = n->next)
    if (exact ? strcmp(n->name, name) == 0 : strcasecmp(n->name, name) == 0) return 1;
  return 0;
}

// Judges a value without storing it. Returns 0 when it is acceptable and INI_EC_TOO_LONG for other
// failures too, not just for length; the two IP lists return their validator's own result. A
// parameter without a case here is accepted at any length.
sdint4 ini_str_para_is_valid(void *ctx, sdint4 n, const char *text) {
  if (text == nullptr) text = "";
  const size_t len = strlen(text);
  bool ok = true, push = true;
  // Refused before the per-parameter rules, whatever the parameter: the file is read line by line,
  // so a value with a line break could not be read back as one value.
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
        // With push off the caller gets the code but no entry is added to the error stack here.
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
        // Called without a target field or list, whereas text_rule passes both, since nothing is
        // to be stored here.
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

// ---- The parameter file reader ---------------------------------------------

namespace {

constexpr sdint4 EC_PATH_LONG = -6108;
constexpr sdint4 EC_OPEN = -140;
constexpr sdint4 EC_EMPTY = -104;
constexpr sdint4 EC_MEM = -503;
constexpr sdint4 EC_INVALID = -803;
// PTX_ROLLBACK values the reader keeps beyond the row's range.
constexpr udint4 PTX_KEEP_BASE = 100000;

const char *uname_release() {
  // Static because the returned text points into it. When uname fails, the empty text compares as
  // release 0.0.0, older than any real one.
  static struct utsname u;
  return uname(&u) == 0 ? u.release : "";
}
const char *(*g_release)(void) = uname_release;

// Compares dotted release numbers; below 0 when a is older than b.
int release_cmp(const char *a, const char *b) {
  // Compares up to three parts as numbers, because as text "2.10" would sort before "2.6".
  // "2.6.32-x" against "2.6.0" differs at the third part, 32 against 0, and gives 1.
  for (int i = 0; i < 3; i++) {
    char *ea, *eb;
    const long x = strtol(a, &ea, 10), y = strtol(b, &eb, 10);
    if (x != y) return x < y ? -1 : 1;
    // Without a dot the pointer stays where the number ended. At the end of the text strtol then
    // yields 0, so "2.6" equals "2.6.0".
    a = *ea == '.' ? ea + 1 : ea;
    b = *eb == '.' ? eb + 1 : eb;
  }
  return 0;
}

void say(sdint4 level, const char *fmt, const char *a, const char *b = nullptr) {
  aq_fprintf_inner(stderr, fmt, a, b);
  elog_report_ex(level, fmt, a, b);
}

// State of one read, passed through the rules. Fields are reached by offset from rec, so the same
// rules fill the global record or another one. file_mode leaves out the steps that act on the
// running process and skips the checks at the end of the file.
struct reader {
  void *ctx;
  ini_info *rec;
  bool file_mode;
  bool in_force;  // the record read is the record in force
  sdint4 dpc;
  // Tell whether the file itself set CLOB_MAX_IFUN_LEN, CLOB_LIKE_MAX_LEN and CLOB_MAX_CALC_LEN;
  // end_of_file derives the last from the other two when the file left it out.
  bool ifun = false, like = false, calc = false;
  // The first rule that sets this ends the line loop, and the value becomes the result of the
  // read.
  sdint4 rc = 0;

  char *field(sdint4 n) const { return (char *)rec + kxini_alter_array_1[n].offset; }
  udint4 get(sdint4 n) const {
    udint4 v;
    memcpy(&v, field(n), sizeof v);
    return v;
  }
  // Writes four bytes whatever the field is, so n must name a 4-byte parameter; put_d is the
  // 8-byte counterpart.
  void put(sdint4 n, udint4 v) const { memcpy(field(n), &v, sizeof v); }
  double get_d(sdint4 n) const {
    double v;
    memcpy(&v, field(n), sizeof v);
    return v;
  }
  void put_d(sdint4 n, double v) const { memcpy(field(n), &v, sizeof v); }
  const char *str(sdint4 n) const { return field(n); }
  // A text into its field; false (nothing stored) when it does not fit.
  bool put_s(sdint4 n, const char *text) const {
    // The length must stay below the width to leave room for the NUL, and width 0 marks a
    // parameter without a text field. Clearing the full width first leaves no tail of a longer
    // earlier value.
    const size_t len = strlen(text), width = kxini_extra_array[n].width;
    if (width == 0 || len >= width) return false;
    memset(field(n), 0, width);
    memcpy(field(n), text, len);
    return true;
  }
  void noted(sdint4 n) const {
    if (file_mode) ini_mark_infile(n);
  }
};

bool remote(const char *p) { return os_file_path_is_asm(p) || os_file_path_is_dfs(p); }

void upper(char *s) {
  for (; *s != '\0'; s++) *s = (char)toupper((unsigned char)*s);
}

// A path value: stored and cut when it fits.
void put_path(reader &r, sdint4 n, const char *v) {
  // A path that is too long leaves the earlier value or the default in place, without a message.
  if (strlen(v) > 256 || !r.put_s(n, v)) return;
  cut_path_end_dir(r.field(n));
}

// RS_CACHE_TABLES and CLT_CACHE_TABLES: one more value of the list.
void add_cache_value(reader &r, sdint4 n, const char *v) {
  // Each line of the file adds one value, so the list grows over repeated keys. The text, the
  // count and the length array have to stay in step.
  const bool rs = n == INI_RS_CACHE_TABLES;
  char **list = rs ? &r.rec->rs_cache_tables : &r.rec->clt_cache_tables;
  char *inl = rs ? r.rec->rs_cache_tables_buf : r.rec->clt_cache_tables_buf;
  udint4 *count = rs ? &r.rec->rs_cache_tables_cnt : &r.rec->clt_cache_tables_cnt;
  udint2 *lens = rs ? r.rec->rs_cache_tables_len : r.rec->clt_cache_tables_len;
  if (v[0] == '\0' || *count >= INI_CACHE_VALUES_MAX) return;
  if (*list == nullptr) *list = inl;
  const size_t cur = strlen(*list), len = strlen(v);
  // Length of the list after the addition, without its NUL. Adding "T2" to "T1" needs 2 + 1 + 2 =
  // 5 and gives "T1,T2".
  const size_t need = cur + (cur != 0 ? 1 : 0) + len;
  if (need >= INI_CACHE_LIST_SIZE) {
    // Dropped, and so not counted: a count beyond the text would make the
    // writer read values that are not there.
    elog_report_ex(ELOG_WARNING, "%s value dropped: the list would exceed %d characters\n",
                   kxini_alter_array_1[n].name, INI_CACHE_LIST_SIZE - 1);
    return;
  }
  // The list starts in the buffer inside the record and moves to the heap once it outgrows it. The
  // heap block has the full list size at once, so later additions need no further move.
  if (need >= INI_LIST_INLINE && *list == inl) {
    char *heap = (char *)os_malloc(INI_CACHE_LIST_SIZE);
    if (heap == nullptr) return;
    memcpy(heap, inl, cur + 1);
    *list = heap;
  }
  char *p = *list + cur;
  if (cur != 0) *p++ = ',';
  memcpy(p, v, len + 1);
  lens[(*count)++] = (udint2)len;
}

// LOAD_TABLE and LOAD_HTABLE: the value into the list's storage.
void put_load(char **list, char *inl, const char *v) {
  // Unlike the cache lists, a new value replaces the old one. Long values get a heap block of
  // their own. A short value reuses an existing block when the text there is at least as long,
  // which proves the room; otherwise the block is freed and the inline buffer serves again.
  const size_t len = strlen(v);
  if (*list == nullptr) *list = inl;
  if (len >= INI_LIST_INLINE) {
    char *heap = (char *)os_malloc(len + 1);
    // Returning before the old block is freed keeps the earlier value usable when memory runs out.
    if (heap == nullptr) return;
    if (*list != inl) os_free(*list);
    *list = heap;
  } else if (*list != inl && strlen(*list) < len) {
    if (*list != inl) os_free(*list);
    *list = inl;
  }
  memcpy(*list, v, len + 1);
}

void append_htable_all(char *all, const char *v) {
  // Collects the values of repeated LOAD_HTABLE lines in one fixed buffer. A value that does not
  // fit whole is cut to the room left: with 10 bytes free before the final NUL, the comma and 9
  // characters go in. With less than 2 bytes free nothing is added.
  const size_t cur = strlen(all), len = strlen(v);
  const size_t sep = cur != 0 ? 1 : 0;
  if (cur + sep + len <= INI_LIST_INLINE - 1) {
    if (sep) all[cur] = ',';
    memcpy(all + cur + sep, v, len + 1);
  } else if (INI_LIST_INLINE - 1 - cur >= 2) {
    all[cur] = ',';
    const size_t take = INI_LIST_INLINE - 1 - cur - 1;
    memcpy(all + cur + 1, v, take);
    all[INI_LIST_INLINE - 1] = '\0';
  }
}

void illegal(const char *name) {
  say(ELOG_WARNING, "Global parameter value of %s is illegal!\n", name);
}

// The text rules; false when n has none (the number rules apply).
bool text_rule(reader &r, sdint4 n, const char *key, const char *v) {
  // A true return means the key is a text parameter and is dealt with, even when its value was
  // refused; returning false for one would send its text to the number rules. A refused value
  // keeps what the field held unless the case says otherwise, and r.rc is set where the read must
  // stop.
  const size_t len = strlen(v);
  rt_env *env = (rt_env *)r.ctx;
  switch (n) {
    case INI_CTL_PATH: {
      if (len > 256 || !r.put_s(n, v)) return true;
      cut_path_end_dir(r.field(n));
      char dir[KX_PATH_SIZE];
      // SYSTEM_PATH is derived when it is still empty, so a line above this one keeps its value.
      // CONFIG_PATH and DFS_PATH are overwritten regardless, so their own lines take effect when
      // they follow CTL_PATH in the file.
      if (r.str(INI_SYSTEM_PATH)[0] == '\0' && utl_path_get_dir(r.str(n), dir, sizeof dir) == 0)
        r.put_s(INI_SYSTEM_PATH, dir);
      r.put_s(INI_CONFIG_PATH, r.str(INI_SYSTEM_PATH));
      char name[KX_PATH_SIZE];
      if (utl_cut_path(r.str(INI_SYSTEM_PATH), name) != 0) {
        std::string dfs = std::string("$/") + name;
        r.put_s(INI_DFS_PATH, dfs.c_str());
      }
      // The control file list belongs to the process, so reading into another record, or in file
      // mode, must not add to it.
      if (r.in_force && !r.file_mode) {
        ctl_sys_add_file(r.str(n), 0);
        if (utl_path_get_dir(r.str(n), dir, sizeof dir) == 0) {
          std::string temp = std::string(dir) + "/kxtemp.ctl";
          temp_ctl_sys_add_file(temp.c_str(), 1);
        }
      }
      return true;
    }
    case INI_CTL_BAK_PATH:
    case INI_SYSTEM_PATH:
    case INI_TEMP_PATH:
    case INI_BAK_PATH:
    case INI_AUD_PATH:
    case INI_DCR_PATH:
    case INI_XBOX_DUMP_PATH:
    case INI_BCT_PATH:
      put_path(r, n, v);
      return true;
    case INI_CONFIG_PATH:
    case INI_TRACE_PATH:
      // A value that begins with '+' is ignored and the field stays as it was.
      if (v[0] != '+') put_path(r, n, v);
      return true;
    case INI_DFS_PATH:
      if (os_file_path_is_dfs(v)) put_path(r, n, v);
      return true;
    case INI_INSTANCE_NAME:
      // The wider limit here is not the final one: ini_info_valid later demands 1 to 16 characters
      // at start-up. The name is stored in upper case.
      if (len <= 128 && utl_is_valid_db_or_ins_name(v) && r.put_s(n, v)) {
        upper(r.field(n));
      } else {
        aq_fprintf_inner(stderr, "invalid instance name: %s\n", v);
        elog_report_ex(ELOG_ERROR, "Instance_name %s is illegal!\n", v);
        // Stops the read, as an unusable name is not replaced by a default.
        r.rc = -9401;
      }
      return true;
    case INI_INSTANCE_ADDR:
      if (len > 128 || !r.put_s(n, v)) {
        aq_fprintf_inner(stderr, "invalid instance address: %s\n", v);
        r.rc = -9424;
      } else {
        upper(r.field(n));
      }
      return true;
    case INI_LISTEN_IP:
    case INI_DCRS_IP:
    case INI_AP_IP:
      if (len <= 64) r.put_s(n, v);
      return true;
    case INI_RLOG_HASH_NAME:
    case INI_LDAP_HOST:
    case INI_IPV6_ZID:
    case INI_EP_GROUP_NAME:
    case INI_AP_GROUP_NAME:
    case INI_UNIX_SOCKET_PATHNAME:
      if (len <= 128) r.put_s(n, v);
      return true;
    case INI_TRC_LOG_MODULE:
      if (len <= 127) r.put_s(n, v);
      return true;
    case INI_ALLOWED_CLIENT_VERSIONS:
      if (len <= 511) r.put_s(n, v);
      return true;
    case INI_EXCLUDE_DB_NAME:
      // The excluded names live in one list for the process, so it is rebuilt just for the record
      // in force. The list is built from the stored field, after put_s accepted the text.
      if (len <= 32767 && r.put_s(n, v) && r.in_force && !r.file_mode)
        ini_exclude_db_name_calc(r.str(n));
      return true;
    case INI_EXCLUDE_RESERVED_WORDS:
      if (len <= 32767) r.put_s(n, v);
      return true;
    case INI_REDO_UNTIL_LSN:
      if (len <= 31) r.put_s(n, v);  // a 32-byte field with its NUL
      return true;
    case INI_LOG_FILE_POSTFIX_NAME:
      if (len >= 1 && len <= 10) r.put_s(n, v);
      return true;
    case INI_SVR_LOG_NAME:
      if (len <= 256 && r.put_s(n, v)) r.noted(n);
      return true;
    case INI_SVR_LOG_FILE_PATH:
      if (len <= 256 && is_valid_pathname(v, 0) && r.put_s(n, v)) {
        cut_path_end_dir(r.field(n));
        r.noted(n);
      }
      return true;
    case INI_SQL_TRACE_MASK:
      if (len <= 128 && ini_check_sql_log_mask(v, 1) && r.put_s(n, v)) {
        // The bits are the decoded form of the text and must change with it;
        // ini_init_pha_para_value reads the bits of the global record, not the text.
        r.rec->sql_trace_bits = (udint8)ini_convert_sql_log_mask(v, 1);
        r.noted(n);
      }
      return true;
    case INI_COMM_ENCRYPT_NAME:
    case INI_AUTH_ENCRYPT_NAME:
      if (len == 0) return true;
      // A security setting that cannot be used stops the start rather than
      // being replaced or emptied.
      if (len > 128 || (n == INI_COMM_ENCRYPT_NAME && cyt_find_cipher_by_name(v) == nullptr) ||
          !r.put_s(n, v)) {
        say(ELOG_ERROR, "Global parameter value of %s is illegal!\n", kxini_alter_array_1[n].name);
        r.rc = EC_INVALID;
      }
      return true;
    case INI_RANDOM_CRYPTO:
      if (len == 0) return true;
      if (len > 128) {
        illegal("RANDOM_CRYPTO");
        // Here an overlong value empties the field, where the neighbouring cases keep the earlier
        // one.
        r.put_s(n, "");
      } else {
        r.put_s(n, v);
      }
      return true;
    case INI_SQLTUNE_CATEGORY:
      if (len == 0) return true;
      if (len > 128) {
        aq_fprintf_inner(stderr, "Global parameter length of SQLTUNE_CATEGORY must less than %d!\n",
                         128);
        elog_report_ex(ELOG_WARNING,
                       "Global parameter length of SQLTUNE_CATEGORY must less than %d!\n", 128);
      } else {
        r.put_s(n, v);
      }
      return true;
    case INI_BLOCK_ENCRYPTION_MODE:
      if (len == 0) return true;
      if (cyt_get_aes_cipher(v) < 0)
        elog_report_ex(ELOG_WARNING,
                       "Global parameter value of BLOCK_ENCRYPTION_MODE is illegal!\n");
      else
        r.put_s(n, v);
      return true;
    case INI_NLS_DATE_FORMAT:
    case INI_NLS_TIME_FORMAT:
    case INI_NLS_TIMESTAMP_FORMAT:
    case INI_NLS_TIME_TZ_FORMAT:
    case INI_NLS_TIMESTAMP_TZ_FORMAT:
      if (len == 0) return true;
      // Just the length is checked here. Whether the format can be parsed is decided by
      // ini_info_valid, which empties a bad one.
      if (len > 75) {
        char msg[128];
        snprintf(msg, sizeof msg, "Global parameter value of %s must less than %d!\n",
                 kxini_alter_array_1[n].name, 75);
        say(ELOG_WARNING, "%s", msg);
      } else {
        r.put_s(n, v);
      }
      return true;
    case INI_NLS_NUMERIC_CHARACTERS:
      if (len == 0) return true;
      if (len < 2 || len > 75) {
        aq_fprintf_inner(stderr,
                         "Global parameter length of NLS_NUMERIC_CHARACTERS must between %d and "
                         "%d\n",
                         2, 75);
        elog_report_ex(ELOG_WARNING,
                       "Global parameter length of NLS_NUMERIC_CHARACTERS must between %d and %d\n",
                       2, 75);
      } else if (nls_numeric_character_is_valid(v, (udint4)len, 0) == 0) {
        say(ELOG_WARNING, "ERROR: NLS_NUMERIC_CHARACTERS value : %s is illegal!\n", v);
      } else {
        // Two characters are kept even if the value is longer.
        char two[3] = {v[0], v[1], '\0'};
        r.put_s(n, two);
      }
      return true;
    case INI_PESUDO_TRXID_NAME:
      // The two pseudo column names must differ. A value equal to the other name is passed on as
      // empty text, so of two equal lines the first one wins.
      ini_set_pseudo_trxid_name(r.ctx, r.rec,
                                strcmp(v, r.str(INI_PESUDO_PHYROWID_NAME)) == 0 ? "" : v);
      return true;
    case INI_PESUDO_PHYROWID_NAME:
      ini_set_pseudo_phyrowid_name(r.ctx, r.rec,
                                   strcmp(v, r.str(INI_PESUDO_TRXID_NAME)) == 0 ? "" : v);
      return true;
    case INI_HA_OTHER_INST_IP:
    case INI_HA_INST_CHECK_IP:
      if (len > 64) return true;
      // Both keys go through the same setter into the same record, so the later line is applied on
      // top of the earlier one.
      if (ini_ha_inst_check_ip_set(r.rec, v) != 0)
        aq_fprintf_inner(stderr, "set ha_inst_check_ip [%s] failed\n", v);
      return true;
    case INI_COMMIT_WRITE: {
      sdint4 wait = 1;
      // A bad value falls back to the default text and mode together. The error stack is cleared
      // because the read goes on and must not leave an error behind.
      if (ini_commit_write_str_validate(env, v, &wait) < 0) {
        say(ELOG_ERROR, "Global parameter value of %s is illegal, use default value!\n", key);
        r.put_s(n, "IMMEDIATE,WAIT");
        r.rec->commit_write_mode = 1;
        kxerr_stk_clear(env);
      } else {
        std::string t;
        // Blanks are dropped so the stored form is uniform: "IMMEDIATE, WAIT" is kept as
        // "IMMEDIATE,WAIT".
        for (const char *c = v; *c != '\0'; c++)
          if (*c != ' ' && *c != '\t') t += *c;
        r.put_s(n, t.c_str());
        r.rec->commit_write_mode = (udint4)wait;
      }
      return true;
    }
    case INI_ELOG_ERR_ARR:
      if (ini_elog_err_arr_init(r.ctx, v) < 0) {
        say(ELOG_ERROR, "Global parameter value of %s is illegal, use default value!\n", key);
        r.put_s(n, "");
        // Run again with empty text, so that the array matches the emptied field after the failed
        // attempt.
        ini_elog_err_arr_init(r.ctx, "");
        kxerr_stk_clear(env);
      } else {
        r.put_s(n, v);
      }
      return true;
    case INI_INVITED_IP:
    case INI_EXCLUDED_IP: {
      void **slot = n == INI_INVITED_IP ? &r.rec->invited_ip_list : &r.rec->excluded_ip_list;
      // The list is created at first use and zeroed. The record owns it, and the next read into
      // the same record destroys it before parsing.
      if (*slot == nullptr) {
        *slot = os_malloc(sizeof(ini_ip_lst));
        if (*slot != nullptr) memset(*slot, 0, sizeof(ini_ip_lst));
      }
      if (ini_invited_excluded_ip_validate(env, v, r.field(n), (ini_ip_lst *)*slot) < 0) {
        say(ELOG_ERROR, "Global parameter value of %s is illegal, use default value!\n", key);
        kxerr_stk_clear(env);
      }
      return true;
    }
    case INI_DB_FILE_NAME_CONVERT: {
      if (len == 0) return true;
      // The text goes to separate long storage, and the flag selects that of the temporary record.
      // The parsed pairs go to the list below, which the record owns; a failure there ends the
      // read.
      ini_set_long_str_value(n, r.rec == &temp_ini_info, v, (udint4)len);
      if (r.rec->fname_convert_list == nullptr) {
        r.rec->fname_convert_list = os_malloc(sizeof(ini_convert_lst));
        if (r.rec->fname_convert_list == nullptr) {
          r.rc = EC_MEM;
          return true;
        }
        memset(r.rec->fname_convert_list, 0, sizeof(ini_convert_lst));
      }
      const sdint4 rc =
          ini_file_name_convert_insert(env, v, (ini_convert_lst *)r.rec->fname_convert_list);
      if (rc < 0) r.rc = rc;
      return true;
    }
    case INI_RS_CACHE_TABLES:
    case INI_CLT_CACHE_TABLES:
      add_cache_value(r, n, v);
      return true;
    case INI_LOAD_TABLE:
      if (len != 0) put_load(&r.rec->load_table, r.rec->load_table_buf, v);
      return true;
    case INI_LOAD_HTABLE:
      if (len == 0) return true;
      // The last line wins in load_htable, while load_htable_all and the inserted entries build up
      // over repeated lines.
      put_load(&r.rec->load_htable, r.rec->load_htable_buf, v);
      append_htable_all(r.rec->load_htable_all, v);
      ini_load_htab_insert(v, r.rec);
      return true;
    default:
      return false;
  }
}

// A number of the file: strtoul's base detection ("010" is octal 8), but
// trailing junk or a value beyond 32 bits makes it malformed.
bool parse_u32(const char *v, udint4 *out) {
  while (*v == ' ' || *v == '\t') v++;
  // A sign is refused by hand because strtoull accepts "-1" and wraps it to a huge value.
  if (*v == '\0' || *v == '-' || *v == '+') return false;
  errno = 0;
  char *end = nullptr;
  // Base 0 takes "0x10" as 16, and "08" stops at the 8 and is malformed. errno was cleared above
  // because strtoull sets it on overflow but does not reset it on success.
  const unsigned long long x = strtoull(v, &end, 0);
  if (end == v || errno == ERANGE || x > 0xFFFFFFFFull) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end != '\0') return false;
  *out = (udint4)x;
  return true;
}

bool negative(const char *v) {
  while (*v == ' ' || *v == '\t') v++;
  // True for a complete negative number. "-5" is one and makes number_rule use the minimum; "-5x"
  // is not, fails in parse_u32 as well and ends as the default.
  if (*v != '-') return false;
  char *end = nullptr;
  strtol(v, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  return end != v + 1 && *end == '\0';
}

void replaced(const reader &r, const char *key, const char *which) {
  // In file mode the value is corrected without a message.
  if (r.file_mode) return;
  aq_fprintf_inner(stderr, "Global parameter value of %s is illegal, use %s value!\n", key, which);
  elog_report_ex(ELOG_ERROR, "Global parameter value of %s is illegal, use %s value!\n", key,
                 which);
}

void number_rule(reader &r, sdint4 n, const char *key, const char *v) {
  const kxini_alterable &d = kxini_alter_array_1[n];
  const kxini_extra &x = kxini_extra_array[n];
  // While the system file supplies these parameters, a line for one of them in the parameter file
  // has no effect.
  if (global_sysinfo_load != 0 && ini_is_secini(n)) return;  // the system file's
  if (x.type == INI_TYPE_DOUBLE) {
    char *end = nullptr;
    // Text that does not start with a number leaves the field unchanged. Otherwise the value is
    // clamped to the row's limits, and text after the number is ignored, unlike for integers.
    double dv = strtod(v, &end);
    if (end == v) return;
    if (dv < (double)d.min) dv = d.min;
    if (dv > (double)d.max) dv = d.max;
    r.put_d(n, dv);
    r.noted(n);
    return;
  }
  if (x.type != INI_TYPE_INT) return;
  const udint4 dflt = (udint4)x.dflt;
  udint4 v32 = 0;
  // Settles the value in order: negative gives the minimum, malformed gives the default, out of
  // range gives a bound or the default. Special rules for single parameters follow on the
  // corrected value.
  if (negative(v)) {
    v32 = d.min;
    replaced(r, key, "min");
  } else if (!parse_u32(v, &v32)) {
    v32 = dflt;
    replaced(r, key, "default");
  } else if (v32 > d.max || v32 < d.min) {
    // TEMP_SIZE is kept at any size, and PTX_ROLLBACK also from 100000 to 101000, although both
    // lie outside their row's range.
    const bool keep = n == INI_TEMP_SIZE || (n == INI_PTX_ROLLBACK && v32 >= PTX_KEEP_BASE &&
                                             v32 <= PTX_KEEP_BASE + 1000);
    if (!keep) {
      const char *which;
      // Zero below a positive minimum and anything wrong for a 0/1 switch mean the default, not
      // the nearest bound. With limits 5 to 50, 0 gives the default, 3 gives 5 and 70 gives 50.
      if (v32 == 0 || (d.min == 0 && d.max == 1)) {
        which = "default";
      } else {
        which = v32 > d.max ? "max" : "min";
      }
      // For parameters where ini_maybe_zero allows it, 0 is replaced as usual but without the
      // message.
      const bool silent = v32 == 0 && ini_maybe_zero(n, 0);
      // Picks by letter: 'd' is "default", and the second letter tells "max" from "min". A new
      // word in which has to keep these letters distinct.
      v32 = which[0] == 'd' ? dflt : which[1] == 'a' ? d.max : d.min;
      if (!silent) replaced(r, key, which);
    }
  } else if (n == INI_PARALLEL_POLICY && (v32 & 3) == 3) {
    v32 = dflt;
    replaced(r, key, "default");
  }
  // After the range rules, so that 0 has become the default and an
  // out-of-range value its bound.
  if (n == INI_ISOLATION_LEVEL && v32 != 0 && v32 != 1 && v32 != 3) {
    aq_fprintf_inner(stderr, "Read ini error: name:%s value:%d\n", key, (int)v32);
    // There is no fallback here: the read fails and the field keeps its earlier value.
    r.rc = -3503;
    return;
  }
  // Bit 4 with neither low bit set gains bit 1, so 4 becomes 5 and 12 becomes 13. File mode keeps
  // the number as written.
  if (n == INI_PARALLEL_POLICY && !r.file_mode && (v32 & 7) == 4) v32 |= 1;
  if (n == INI_DIRECT_IO && release_cmp(g_release(), "2.6.0") < 0) v32 = 0;
  if (n == INI_RS_CAN_CACHE && r.dpc != 0) v32 = 0;
  if (n == INI_RS_BDTA_FLAG && v32 != 2) v32 = 0;
  // Remembered for end_of_file; set as well when the line's value had to be corrected.
  if (n == INI_CLOB_MAX_IFUN_LEN) r.ifun = true;
  if (n == INI_CLOB_LIKE_MAX_LEN) r.like = true;
  if (n == INI_CLOB_MAX_CALC_LEN) r.calc = true;
  r.put(n, v32);
  r.noted(n);
  // Mirrored into the temporary record, so both agree on this parameter whichever is being read.
  if (n == INI_REDOS_ENABLE_SELECT && r.rec != &temp_ini_info) {
    memcpy((char *)&temp_ini_info + d.offset, &v32, sizeof v32);
  }
}

bool dir_ok(const char *p) {
  return global_cfg_hook.dir_exist != nullptr && global_cfg_hook.dir_exist(p) != 0;
}
bool file_ok(const char *p) {
  return global_cfg_hook.file_exist != nullptr && global_cfg_hook.file_exist(p) != 0;
}

// Every path in the list must pass; the first failure is printed and ends the checks. The list
// order matters: SYSTEM_PATH is checked before the paths that are filled in from it.
sdint4 path_checks(reader &r) {
  static const sdint4 kAll[] = {INI_CTL_PATH,  INI_CTL_BAK_PATH, INI_SYSTEM_PATH, INI_CONFIG_PATH,
                                INI_TEMP_PATH, INI_BAK_PATH,     INI_BCT_PATH};
  static const sdint4 kSp[] = {INI_SYSTEM_PATH, INI_CONFIG_PATH, INI_TEMP_PATH, INI_BCT_PATH};
  const sdint4 *list = r.dpc == INI_DPC_MODE_SP ? kSp : kAll;
  const size_t count = r.dpc == INI_DPC_MODE_SP ? 4 : 7;
  for (size_t i = 0; i < count; i++) {
    const sdint4 n = list[i];
    // Points into the record, so a default stored by put_s below is seen through p at once.
    char *p = r.field(n);
    bool ok = true;
    sdint4 strip = 0;
    if (n == INI_CTL_PATH) {
      ok = remote(p) || file_ok(p);
      // CTL_PATH names a file, so the temporary directory test has to look at its directory.
      strip = 1;
    } else if (n == INI_BCT_PATH && (p[0] == '\0' || strcasestr(p, "(null)") != nullptr)) {
      // Needs no existence check of its own, because SYSTEM_PATH comes earlier in both lists and
      // has passed.
      r.put_s(n, r.str(INI_SYSTEM_PATH));
    } else {
      if (p[0] == '\0' && (n == INI_BAK_PATH || n == INI_CTL_BAK_PATH)) {
        std::string d =
            std::string(r.str(INI_SYSTEM_PATH)) + (n == INI_BAK_PATH ? "/bak" : "/ctl_bak");
        r.put_s(n, d.c_str());
      }
      if (!remote(p) && !dir_ok(p)) {
        // A missing backup directory is just a warning; a missing directory of the other kinds
        // fails the read.
        if (n == INI_BAK_PATH) {
          aq_fprintf_inner(stderr, "Read ini warning, default backup path [%s] does not exist. \n",
                           p);
        } else if (n == INI_CTL_BAK_PATH) {
          aq_fprintf_inner(
              stderr, "Read ini warning, default kx.ctl backup path [%s] does not exist. \n", p);
        } else {
          ok = false;
        }
      }
    }
    // Applies to each path of the list, including those filled in above.
    if (ok && ini_path_is_os_tmpdir(p, strip) != 0) ok = false;
    if (!ok) {
      aq_fprintf_inner(stderr, "Read ini error, name:%s, value:%s\n", kxini_alter_array_1[n].name,
                       p);
      return EC_INVALID;
    }
  }
  return 0;
}

void derived_sizes(reader &r) {
  // Brings parameters that depend on each other into agreement, once the whole file is read, so
  // the order of lines does not matter. Steps that read a value changed by an earlier step rely on
  // the order here.
  auto lower_to = [&](sdint4 n, udint4 v) {
    if (r.get(n) > v) r.put(n, v);
  };
  // Keeps a block no larger than its buffer and the global size above the buffer. With buffer and
  // global both 300 the global size becomes 600; with 100 and 80 it becomes 500, the floor.
  auto hash_like = [&](sdint4 blk, sdint4 buf, sdint4 global) {
    lower_to(blk, r.get(buf));
    if (r.get(buf) >= r.get(global)) r.put(global, std::max<udint4>(2 * r.get(buf), 500));
  };
  hash_like(INI_HJ_BLK_SIZE, INI_HJ_BUF_SIZE, INI_HJ_BUF_GLOBAL_SIZE);
  hash_like(INI_HAGR_BLK_SIZE, INI_HAGR_BUF_SIZE, INI_HAGR_BUF_GLOBAL_SIZE);
  if (r.get(INI_MAX_BUFFER) < r.get(INI_BUFFER)) r.put(INI_MAX_BUFFER, r.get(INI_BUFFER));
  if (r.get(INI_SORT_BUF_SIZE) >= r.get(INI_SORT_BUF_GLOBAL_SIZE))
    r.put(INI_SORT_BUF_GLOBAL_SIZE, std::max<udint4>(2 * r.get(INI_SORT_BUF_SIZE), 100));
  lower_to(INI_SORT_BLK_SIZE, r.get(INI_SORT_BUF_SIZE));
  const udint4 olap = r.get(INI_OLAP_FLAG);
  // A rate of practically zero means not set, and the default depends on OLAP_FLAG. The tolerance
  // stands in for an exact comparison of doubles.
  if (fabs(r.get_d(INI_SEL_RATE_EQU)) < 1e-8) r.put_d(INI_SEL_RATE_EQU, olap == 1 ? 0.2 : 0.025);
  if (fabs(r.get_d(INI_SEL_RATE_SINGLE)) < 1e-8)
    r.put_d(INI_SEL_RATE_SINGLE, olap == 1 ? 0.38 : 0.05);
  // LKUP_CPU is set for these two modes whatever the file says, and is never below SCAN_CPU; with
  // other modes the value stays.
  if (olap == 2 || olap == 0) {
    const udint4 base = olap == 2 ? 2500 : 8333;
    r.put(INI_LKUP_CPU, std::max(base, r.get(INI_SCAN_CPU)));
  }
  struct stat st;
  const char *trace = r.str(INI_TRACE_PATH);
  if (trace[0] == '\0' || stat(trace, &st) != 0 || !S_ISDIR(st.st_mode))
    ini_set_trace_default_path(r.ctx);
  // The reserve may take at most half of the stack, which also keeps the subtraction below from
  // wrapping. Stack 1024 and reserve 600 give reserve 512 and a limit of 512 * 1024 = 524288.
  if (r.get(INI_WORK_THRD_RESERVE_SIZE) > r.get(INI_WORK_THRD_STACK_SIZE) / 2)
    r.put(INI_WORK_THRD_RESERVE_SIZE, r.get(INI_WORK_THRD_STACK_SIZE) / 2);
  r.rec->work_thrd_stack_limit =
      (udint8)(r.get(INI_WORK_THRD_STACK_SIZE) - r.get(INI_WORK_THRD_RESERVE_SIZE)) * 1024;
  const udint4 cm = r.get(INI_COMPATIBLE_MODE);
  // The same settings are written by ini_dpc_adjust_related_param_value after a parameter message,
  // so a change here has to be made there too.
  if (cm == 1) {
    r.put(INI_DROP_CASCADE_VIEW, 1);
    r.put(INI_ENABLE_DIST_VIEW_UPDATE, 1);
    r.put(INI_COUNT_64BIT, 0);
    r.put(INI_SLCT_ERR_PROCESS_FLAG, 0);
    r.put(INI_VIEW_PULLUP_FLAG, 0);
    r.put(INI_ENABLE_RQ_TO_INV, 0);
    r.put(INI_SUBQ_CVT_SPL_FLAG, r.get(INI_SUBQ_CVT_SPL_FLAG) & ~16u);
    r.put(INI_NUMBER_MODE, 0);
  } else if (cm == 3 && r.get(INI_MS_PARSE_PERMIT) == 0) {
    r.put(INI_MS_PARSE_PERMIT, 2);
  }
  const udint4 phc = r.get(INI_PHC_MODE_ENFORCE);
  // Bits 2, 4 and 8 become the index, hash and merge switches: 6 turns index and hash on and merge
  // off. 0 and 15 leave the three switches as read.
  if (phc != 0 && phc != 15) {
    r.put(INI_ENABLE_INDEX_JOIN, (phc >> 1) & 1);
    r.put(INI_ENABLE_HASH_JOIN, (phc >> 2) & 1);
    r.put(INI_ENABLE_MERGE_JOIN, (phc >> 3) & 1);
  }
  if (r.dpc != 0) {
    r.put(INI_DDL_AUTO_COMMIT, 1);
  } else {
    if (r.get(INI_DDL_AUTO_COMMIT) == 0) r.put(INI_ID_RECYCLE_FLAG, 0);
    // Lowers the limit in the shared table, not just in this record. The value was checked against
    // the old limit, so a 2 that passed then is brought down here.
    kxini_alter_array_1[INI_BDTA_PACKAGE_COMPRESS].max = 1;
    if (r.get(INI_BDTA_PACKAGE_COMPRESS) == 2) r.put(INI_BDTA_PACKAGE_COMPRESS, 1);
  }
  if ((r.get(INI_STHD_FLAG) & 2) != 0) r.put(INI_STHD_GRP_NUM, r.get(INI_WORKER_THREADS));
  // Keeps MPP_INI as it stands after the read in a parameter of its own, apart from the live one.
  ini_set_value(INI_MPP_FILE_INI, r.get(INI_MPP_INI));
  ini_set_value(INI_DPC_MODE, (udint4)r.dpc);
  udint2 ep = 0, real = 0, max_ep = 0;
  udint4 max_hp = 0;
  ini_get_old_rowid_info((rt_env *)r.ctx, &ep, &real, &max_hp, &max_ep);
  ini_adjust_parallel_policy_value(&global_ini_info);
}

void end_of_file(reader &r) {
  // Derived just when the file did not set CLOB_MAX_CALC_LEN itself. CLOB_MAX_IFUN_LEN is rounded
  // up to units of 1024, so 5000 gives 5; the larger of that and CLOB_LIKE_MAX_LEN is used, but at
  // least the row's minimum.
  if (!r.calc) {
    udint4 p = 0;
    if (r.ifun) p = (r.get(INI_CLOB_MAX_IFUN_LEN) + 1023) / 1024;
    if (r.like && r.get(INI_CLOB_LIKE_MAX_LEN) > p) p = r.get(INI_CLOB_LIKE_MAX_LEN);
    if (p != 0)
      r.put(INI_CLOB_MAX_CALC_LEN, std::max(p, kxini_alter_array_1[INI_CLOB_MAX_CALC_LEN].min));
  }
  // Zero means derive it: two percent of the buffer counted in pages. With BUFFER 1000 and
  // 8192-byte pages that is 0.02 * (1000 * 1024 / 8) = 2560. The test on kb avoids a division by
  // zero for a page size under 1024.
  if (r.get(INI_SMALL_TABLE_THRESHOLD) == 0) {
    const udint4 kb = r.get(INI_GLOBAL_PAGE_SIZE) / 1024;
    if (kb != 0)
      r.put(INI_SMALL_TABLE_THRESHOLD, (udint4)(0.02 * ((double)r.get(INI_BUFFER) * 1024 / kb)));
  }
  if (r.file_mode) return;
  const sdint4 rc = path_checks(r);
  // An error from the line loop came first and is kept. derived_sizes runs in either case.
  if (rc < 0 && r.rc == 0) r.rc = rc;
  derived_sizes(r);
}

// A regular file, opened without waiting on a FIFO.
int open_regular(const char *path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the one that will be read. The caller
  // closes the descriptor that is returned.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

void ini_read_set_release(const char *(*release)(void)) {
  // Replaces the source of the kernel release used by the DIRECT_IO rule; null restores uname.
  g_release = release != nullptr ? release : uname_release;
}

// Reads one file into rec. The list pointers in rec must be null or own their blocks, since what
// an earlier read left there is destroyed first. Returns 0 or a negative code; a failure after the
// defaults are set leaves rec partly filled.
sdint4 ini_read_info_for_posix_low(void *ctx, const char *path, ini_info *rec, sdint4 file_mode,
                                   sdint4 dpc_mode) {
  const char *fn = "ini_read_info_for_posix_low";
  rt_env *env = (rt_env *)ctx;
  ini_set_default_value_low(rec, dpc_mode);
  ini_load_htab_destroy(rec);
  for (void **slot : {&rec->invited_ip_list, &rec->excluded_ip_list}) {
    if (*slot != nullptr) {
      ini_ip_lst_destroy((ini_ip_lst *)*slot);
      os_free(*slot);
      *slot = nullptr;
    }
  }
  if (rec->fname_convert_list != nullptr) {
    ini_file_name_convert_lst_destroy((ini_convert_lst *)rec->fname_convert_list);
    os_free(rec->fname_convert_list);
    rec->fname_convert_list = nullptr;
  }
  ini_set_infile_value();
  if (path == nullptr || strlen(path) > 256) {
    kxerr_stk_push(env, EC_PATH_LONG, fn, KXERR_TYPE_DEFAULT);
    return EC_PATH_LONG;
  }
  char dir[KX_PATH_SIZE];
  sdint4 rc = utl_path_get_dir(path, dir, sizeof dir);
  if (rc < 0) {
    kxerr_stk_push(env, rc, fn, KXERR_TYPE_DEFAULT);
    return rc;
  }
  reader r{ctx, rec, file_mode != 0, rec == &global_ini_info, dpc_mode};
  // A starting value: a CTL_PATH or CONFIG_PATH line in the file can still replace it.
  if (strcasecmp(dir, path) != 0) r.put_s(INI_CONFIG_PATH, dir);
  snprintf(global_ini_info.ini_path, sizeof global_ini_info.ini_path, "%s", path);
  const int fd = open_regular(path);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "open ini file %s failed!\n", path);
    elog_report_ex(ELOG_WARNING, "open ini file %s failed!\n", path);
    kxerr_stk_push(env, EC_OPEN, fn, KXERR_TYPE_DEFAULT);
    return EC_OPEN;
  }
  struct stat st;
  fstat(fd, &st);
  if (st.st_size == 0) {
    close(fd);
    aq_fprintf_inner(stderr, "ini file %s is empty!\n", path);
    elog_report_ex(ELOG_WARNING, "ini file %s is empty!\n", path);
    kxerr_stk_push(env, EC_EMPTY, fn, KXERR_TYPE_DEFAULT);
    return EC_EMPTY;
  }
  // Capped so that positions fit the 32-bit counters; the extra byte allocated below holds the
  // closing NUL.
  const udint4 size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : (udint4)st.st_size;
  char *image = (char *)os_malloc((size_t)size + 1);
  char *line = (char *)os_malloc(INI_LINE_BUF);
  char *key = (char *)os_malloc(INI_LINE_BUF);
  char *value = (char *)os_malloc(INI_LINE_BUF);
  udint4 got = 0;
  if (image == nullptr || line == nullptr || key == nullptr || value == nullptr) {
    rc = EC_MEM;
  } else {
    // read may return less than asked, so it is repeated. The loop also ends on an error or when
    // the file shrank meanwhile, and parsing then covers just the bytes that arrived.
    while (got < size) {
      const ssize_t k = read(fd, image + got, size - got);
      if (k <= 0) break;
      got += (udint4)k;
    }
    image[got] = '\0';
  }
  close(fd);
  if (rc < 0) {
    os_free(image);
    os_free(line);
    os_free(key);
    os_free(value);
    kxerr_stk_push(env, rc, fn, KXERR_TYPE_DEFAULT);
    return rc;
  }
  // Lines are applied in file order, so a later line for the same scalar replaces an earlier one.
  // The loop stops at the first error a rule records.
  for (udint4 pos = 0; pos < got && r.rc == 0;) {
    udint4 next = got;
    // Leaves one byte of the line buffer for the NUL.
    const udint4 max = std::min<udint4>(INI_LINE_BUF - 1, got - pos);
    ini_read_line(image, pos, line, max, &next, got);
    // If the line reader did not advance, jump to the end instead of looping on the same position.
    pos = next > pos ? next : got;
    if (ini_is_empty_line(line) || ini_decode_line(line, key, value) == 0) continue;
    const sdint4 n = ini_get_kxini_array_index(key);
    // An unknown key is skipped silently, and so are these two known ones.
    if (n < 0 || n == INI_MONITOR_TIME || n == INI_MONITOR_SYNC_EVENT) continue;
    if (kxini_extra_array[n].secret) {
      // Key material comes from the system file only.
      elog_report_ex(ELOG_WARNING, "%s cannot be set in the parameter file, line ignored\n",
                     kxini_alter_array_1[n].name);
      continue;
    }
    if (!text_rule(r, n, key, value)) number_rule(r, n, key, value);
  }
  end_of_file(r);
  os_free(image);
  os_free(line);
  os_free(key);
  os_free(value);
  return r.rc;
}

sdint4 ini_read_info_for_posix(void *ctx, const char *path, ini_info *rec, sdint4 file_mode,
                               sdint4 dpc_mode) {
  const sdint4 rc = ini_read_info_for_posix_low(ctx, path, rec, file_mode, dpc_mode);
  // The failed read may have built the excluded names already, so they are released with it.
  if (rc < 0) ini_get_exclude_db_name_deinit();
  return rc;
}

sdint4 ini_read_info_low(void *ctx, const char *path) {
  // Has to come before the memset, which would wipe the pointers to what the record owns. The
  // zeroed record then meets the reader's demand for null list pointers.
  ini_clear_trash(&global_ini_info);
  memset(&global_ini_info, 0, sizeof global_ini_info);
  ini_mutex_create();
  ini_set_default_value(ctx, &default_ini_info);
  return ini_read_info_for_posix(ctx, path, &global_ini_info, 0, 0);
}

void ini_info_valid_for_nls_format(void *ctx, sdint4 which, char *value, const char *name) {
  if (value == nullptr || value[0] == '\0') return;
  // The parse is a trial: its result is thrown away with the heap, and just the return code
  // counts. If no heap can be made, the value stays unchecked.
  mem_heap *heap = mem_heap_create_low(ctx, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 0);
  if (heap == nullptr) return;
  dfm *f = nullptr;
  const sdint4 rc = parse_date_fmt_with_len(ctx, value, (sdint4)strlen(value), heap, 9, '.',
                                            kxtime_get_fun_type_by_idx(which), 3, &f);
  mem_heap_free(ctx, heap);
  if (rc < 0) {
    say(ELOG_WARNING, "ERROR: %s value : %s is illegal!\n", name, value);
    kxerr_stk_clear((rt_env *)ctx);
    // A bad format is emptied with a warning and the start goes on; the error stack is cleared for
    // the same reason.
    value[0] = '\0';
  }
}

// Final checks on the global record. Some conflicts are repaired in place, others fail the start
// with EC_INVALID. It must run after the archive configuration is loaded, because it asks for the
// archive counts.
sdint4 ini_info_valid(void *ctx) {
  ini_info &g = global_ini_info;
  static const struct {
    sdint4 which, n;
  } kFormats[] = {{0, INI_NLS_DATE_FORMAT},
                  {1, INI_NLS_TIME_FORMAT},
                  {2, INI_NLS_TIMESTAMP_FORMAT},
                  {3, INI_NLS_TIMESTAMP_TZ_FORMAT},
                  {4, INI_NLS_TIME_TZ_FORMAT}};
  for (const auto &f : kFormats)
    ini_info_valid_for_nls_format(ctx, f.which, (char *)&g + kxini_alter_array_1[f.n].offset,
                                  kxini_alter_array_1[f.n].name);
  auto val = [](sdint4 n) { return (udint4)ini_get_value2(nullptr, n); };
  auto fail = [&](const char *msg) {
    aq_fprintf_inner(stderr, "%s", msg);
    kxerr_stk_push((rt_env *)ctx, EC_INVALID, "ini_info_valid", KXERR_TYPE_DEFAULT);
    return EC_INVALID;
  };
  // With UTHR_FLAG 1 both thread counts are capped at 64.
  if (val(INI_UTHR_FLAG) == 1) {
    if (val(INI_TASK_THREADS) > 64) ini_set_value(INI_TASK_THREADS, 64);
    if (val(INI_WORKER_THREADS) > 64) ini_set_value(INI_WORKER_THREADS, 64);
  }
  const size_t name_len = strlen(g.instance_name);
  // The message prints 17 because it is worded as "less than"; 16 is the longest name accepted.
  if (name_len < 1 || name_len > 16) {
    char msg[128];
    snprintf(msg, sizeof msg,
             "ERROR: the length of instance_name must less than %d and more than 0\n", 17);
    return fail(msg);
  }
  if (val(INI_DW_PORT) != 0 && ini_get_str_value(nullptr, INI_DCR_PATH)[0] != '\0')
    return fail("ERROR: when dw_port configured, cannot configure DCR_PATH\n");
  const udint4 non_local = arch_cfg_get_sync_cnt() + arch_cfg_get_async_cnt() +
                           arch_cfg_get_realtime_cnt() + arch_cfg_get_timely_cnt();
  // Archives that are not local need a channel, either MAL or the shared memory one.
  if (val(INI_ARCH_INI) != 0 && non_local != 0 && val(INI_MAL_INI) == 0 &&
      val(INI_NETSVR_SHM_KEY) == 0)
    return fail("ERROR: has configured non-local archive, but not configured mal_ini in kx.ini\n");
  if (val(INI_MPP_INI) != 0 && val(INI_MAL_INI) == 0)
    return fail("ERROR: has configured mpp_ini, but not configured mal_ini in kx.ini\n");
  if (val(INI_SVR_LOG) == 2 && val(INI_SVR_LOG_FILE_NUM) < 2)
    ini_set_value(INI_SVR_LOG_FILE_NUM, 5);
  if (val(INI_HASH_ACTIVE_TRX_VIEW) < 10) ini_set_value(INI_HASH_ACTIVE_TRX_VIEW, 0);
  if (val(INI_DFS_INI) != 0) {
    ini_set_value(INI_HUGE_WITH_DELTA, 1);
    ini_set_value(INI_RLOG_GEN_FOR_HUGE, 1);
    if (val(INI_ISOLATION_LEVEL) == 0 && val(INI_DFS_HUGE_SUPPORT) != 0)
      ini_set_value(INI_ISOLATION_LEVEL, 1);
    const char *dfs = ini_get_str_value(nullptr, INI_DFS_PATH);
    if (os_file_type_via_path(dfs) != 4 || os_file_is_valid(dfs) == 0)
      return fail("ERROR: invalid dfs_path\n");
  }
  const udint4 recv = val(INI_MAX_RECV_WR);
  // The send count has to stay below the receive count. With both 64, send becomes 32; with
  // receive 1 the halving gives 0, which is raised to 1.
  if (val(INI_MAX_SEND_WR) >= recv) {
    const udint4 send = recv / 2 != 0 ? recv / 2 : 1;
    ini_set_value(INI_MAX_SEND_WR, send);
    elog_report_ex(ELOG_INFO,
                   "MAX_SEND_WR is bigger than MAX_RECV_WR, MAX_SEND_WR adjust to value %d, "
                   "MAX_RECV_WR %d",
                   (int)send, (int)recv);
  }
  // Read again, because the step above may have lowered it. CQ_MOD must then stay below it: 40
  // against 32 becomes 31.
  const udint4 send = val(INI_MAX_SEND_WR);
  if (val(INI_CQ_MOD) >= send) {
    const udint4 cq = send - 1 != 0 ? send - 1 : 1;
    ini_set_value(INI_CQ_MOD, cq);
    elog_report_ex(ELOG_INFO,
                   "CQ_MOD is bigger than MAX_SEND_WR, CQ_MOD adjust to value %d, MAX_SEND_WR %d",
                   (int)cq, (int)send);
  }
  return 0;
}

}  // extern "C"

namespace {

// MPP as both start-ups read it.
sdint4 mpp_step(void) {
  const cfg_upper *up = cfg_upper_get();
  // The reset runs even with MPP off, so nothing of an earlier configuration remains. Both hooks
  // may be null, and MPP without MAL fails before the init.
  if (up->mpp_cfg_sys_reset != nullptr) up->mpp_cfg_sys_reset();
  if (ini_get_value2(nullptr, INI_MPP_INI) == 0) return 0;
  if (ini_get_value2(nullptr, INI_MAL_INI) == 0) return -9501;
  return up->mpp_cfg_sys_init != nullptr ? up->mpp_cfg_sys_init(nullptr, 1, 0) : 0;
}

sdint4 arch_step(void *ctx, sdint4 arch_flag) {
  return arch_cfg_sys_init(ctx, nullptr, 1, arch_flag);
}

}  // namespace

extern "C" {

sdint4 ini_read_info(void *ctx, const char *path, sdint4 arch_flag) {
  rt_env *env = (rt_env *)ctx;
  sdint4 rc = ini_read_info_low(ctx, path);
  if (rc < 0) return rc;
  // Adds this function's entry to the error stack and passes the code through, so each step can
  // return in one line.
  auto failed = [&](sdint4 code) {
    kxerr_stk_push(env, code, "ini_read_info", KXERR_TYPE_DEFAULT);
    return code;
  };
  // Done before the other configurations start, so they see parallelism already off when UTHR_FLAG
  // is set.
  if (ini_get_value2(nullptr, INI_UTHR_FLAG) != 0) ini_set_value(INI_PARALLEL_POLICY, 0);
  if (ini_get_value2(nullptr, INI_TIMER_INI) != 0 && (rc = ntimer_cfg_sys_init(ctx, 1)) < 0)
    return failed(rc);
  mal_cfg_sys_pre_init();
  if (ini_get_value2(nullptr, INI_MAL_INI) != 0 &&
      (rc = mal_cfg_sys_init(ctx, nullptr, 1, nullptr)) < 0)
    return failed(rc);
  if (ini_get_value2(nullptr, INI_KXTHRD_INI) == 1 &&
      (rc = kxthd_cpu_cfg_sys_init(env, nullptr)) < 0)
    return rc;
  // Needs to precede ini_info_valid, which counts the archives set up here.
  if ((rc = arch_step(ctx, arch_flag)) < 0) return failed(rc);
  if ((rc = mpp_step()) < 0) return failed(rc);
  if (ini_get_value2(nullptr, INI_DPC_MODE) != 0 && (rc = mp_cfg_sys_init(env, nullptr)) < 0)
    return failed(rc);
  if ((rc = ini_info_valid(ctx)) < 0) return failed(rc);
  return 0;
}

sdint4 ini_read_info_for_startup(void *ctx, const char *path, sdint4 dpc_mode,
                                 sdint4 keep_dw_port) {
  rt_env *env = (rt_env *)ctx;
  auto failed = [&](sdint4 code) {
    kxerr_stk_push(env, code, "ini_read_info_for_startup", KXERR_TYPE_DEFAULT);
    return code;
  };
  // Same order as in ini_read_info_low: release what the record owns, then zero it, then read. The
  // difference is dpc_mode, which also chooses the defaults.
  ini_clear_trash(&global_ini_info);
  memset(&global_ini_info, 0, sizeof global_ini_info);
  ini_mutex_create();
  ini_set_default_value_low(&default_ini_info, dpc_mode);
  sdint4 rc = ini_read_info_for_posix(ctx, path, &global_ini_info, 0, dpc_mode);
  if (rc < 0) return failed(rc);
  // The log module gets its settings as soon as the parameters are known, ahead of the
  // configurations below, which may report errors of their own.
  elog_dll_set_elog_flag(ini_get_value2(nullptr, INI_ELOG_FLAG));
  elog_dll_set_inst_name(global_ini_info.instance_name);
  elog_dll_set_gdb_flag(ini_get_value2(nullptr, INI_GDB_THREAD_INFO));
  elog_dll_set_ulock_inited(1);
  if (ini_get_value2(nullptr, INI_UTHR_FLAG) != 0) ini_set_value(INI_PARALLEL_POLICY, 0);
  if (ini_get_value2(nullptr, INI_TIMER_INI) != 0 && (rc = ntimer_cfg_sys_init(ctx, 0)) < 0)
    return failed(rc);
  mal_cfg_sys_pre_init();
  if (ini_get_value2(nullptr, INI_MAL_INI) != 0) {
    // MAL and the shared memory channel exclude each other, which is checked before MAL is
    // started.
    if (ini_get_value2(nullptr, INI_NETSVR_SHM_KEY) != 0) {
      aq_fprintf_inner(stderr, "MAL_INI and NETSVR_SHM_KEY cannot set at the same time\n");
      return failed(INI_EC_TOO_LONG);
    }
    if ((rc = mal_cfg_sys_init(ctx, nullptr, 1, nullptr)) < 0) {
      aq_fprintf_inner(stderr, "MAL sys initialization failed!\n");
      return failed(rc);
    }
  }
  // Cleared before ini_info_valid, so a caller that does not keep the port cannot fail on its
  // conflict with DCR_PATH.
  if (keep_dw_port == 0) ini_set_value(INI_DW_PORT, 0);
  if ((rc = arch_step(ctx, 0)) < 0) return failed(rc);
  if ((rc = mpp_step()) < 0) return failed(rc);
  if (is_dpc_sys() && (rc = mp_cfg_sys_init(env, nullptr)) < 0) return failed(rc);
  if (ini_get_value2(nullptr, INI_KXTHRD_INI) == 1 &&
      (rc = kxthd_cpu_cfg_sys_init(env, nullptr)) < 0)
    return failed(rc);
  if ((rc = ini_info_valid(ctx)) < 0) return failed(rc);
  // With more than one VLX_NODE the number of IO groups is raised to at least 32, after the checks
  // have passed.
  if (ini_get_value2(nullptr, INI_VLX_NODE) > 1 && ini_get_value2(nullptr, INI_IO_THR_GROUPS) < 32)
    ini_set_value(INI_IO_THR_GROUPS, 32);
  return 0;
}

// Accepts a bare path or "PATH=path". A null argument is treated as an empty path, which then
// fails in the read.
sdint4 kx_ini_path_process(void *ctx, const char *arg, sdint4 keep_dw_port) {
  if (arg == nullptr) arg = "";
  const char *eq = strchr(arg, '=');
  const char *path = arg;
  if (eq != nullptr) {
    const size_t klen = (size_t)(eq - arg);
    // Compares just the characters before the first '=', so case does not matter and "pa=/x"
    // passes too. A bare path that contains '=' is refused; written as "PATH=/a=b/kx.ini" it
    // works, since the rest after the first '=' is taken whole.
    if (klen > 4 || strncasecmp(arg, "PATH", klen) != 0) {
      kxerr_stk_push((rt_env *)ctx, -103, "kx_ini_path_process", KXERR_TYPE_DEFAULT);
      return -103;
    }
    path = eq + 1;
  }
  sdint4 rc = ini_read_info_for_startup(ctx, path, 0, keep_dw_port);
  // The timer check needs the configuration loaded during start-up, so it runs last and just when
  // TIMER_INI is on.
  if (rc == 0 && ini_get_value2(nullptr, INI_TIMER_INI) != 0) rc = ntimer_cfg_sys_check(ctx);
  return rc;
}

}  // extern "C"
