// The initialisation control file; see init_ctl.h.
#include "cfg_dll/init_ctl.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "pub/utl_path.h"

namespace {

// Marks a node type or DCR_SEQNO that was not given; 0 would not do, since node 0 gets type 0 as a
// real value.
constexpr sdint2 kNotGiven = 255;
constexpr sdint4 kDefaultPort = 5236;
constexpr sdint4 kDefaultFileSize = 128;  // MB, ROLL and MAIN
constexpr size_t kSysPathMax = 238;       // leaves room for the 18 characters of a file name

// Picks up the name msg from the calling function, which therefore needs a parameter called that.
#define MSG(...) put_msg(msg, __VA_ARGS__)

void put_msg(char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put_msg(char *msg, const char *fmt, ...) {
  // Callers may pass null to go without a text. Otherwise msg must hold INIT_CTL_MSG_SIZE bytes,
  // and a later message replaces an earlier one.
  if (msg == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  kx_vsnprintf(msg, INIT_CTL_MSG_SIZE, fmt, ap);
  va_end(ap);
}

// a + b + c (+ d) into a path field; false when it passes 256 characters.
// The parts may be other fields of the record that holds out: the text is
// made aside and copied.
bool join(char *out, const char *a, const char *b, const char *c, const char *d = "") {
  char tmp[INIT_CTL_PATH_SIZE];
  int n = snprintf(tmp, sizeof tmp, "%s%s%s%s", a, b, c, d);
  // snprintf returns the length the whole text would have had, which is how a cut is noticed. out
  // is left untouched then.
  if (n < 0 || n >= INIT_CTL_PATH_SIZE) return false;
  memcpy(out, tmp, (size_t)n + 1);
  return true;
}

// The default path of a file or directory under base; -1 when too long.
sdint4 default_path(char *field, const char *base, const char *sep, const char *name,
                    const char *ext, char *msg) {
  // A path already given is kept as it is, so a caller that wants the default must make sure the
  // field is empty.
  if (field[0] != '\0') return 0;
  if (join(field, base, sep, name, ext)) return 0;
  field[0] = '\0';
  MSG("%s is too long.\n", base);
  return INIT_CTL_EC_INVALID;
}

sdint4 create_dir(const char *dir, char *msg) {
  // ASM and DFS paths count as done, with no directory made for them. An empty name is a failure,
  // so a missing directory part is reported and not ignored.
  if (os_file_path_is_asm(dir) || os_file_path_is_dfs(dir)) return 0;
  if (dir[0] != '\0' && os_dir_create_without_log(dir) == 1) return 0;
  MSG("create dir '%s' failed\n", dir);
  return INIT_CTL_EC_INVALID;
}

bool dir_in_huge_path(const char *file, const char *hmain) {
  char dir[KX_PATH_SIZE];
  // A file name without a directory part counts as outside the huge path.
  if (utl_cut_path_filename(file, dir) != 1) return false;
  return init_path_is_parent(dir, hmain) == 1;
}

// dst needs n + 1 bytes for the NUL. The change is limited to a to z, whatever the locale; other
// bytes are copied unchanged.
void upper_copy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != '\0'; i++) {
    char c = src[i];
    dst[i] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
  }
  dst[i] = '\0';
}

const char *sep_of(const init_ctl_cfg *rec) {
  return rec->path_sep[0] != '\0' ? rec->path_sep : "/";
}

// Counts the host set beyond the record's arrays would send every later
// step past them.
bool counts_fit(const init_ctl_cfg *rec) {
  if (rec->n_ctl < 0 || rec->n_ctl > INIT_CTL_FILE_MAX) return false;
  // last_node is an index, with -1 for no node, so it must stay below the maximum, while the file
  // counts may equal theirs. It is checked before the loop uses it as a bound.
  if (rec->last_node < -1 || rec->last_node >= INIT_CTL_NODE_MAX) return false;
  for (sdint4 i = 0; i <= rec->last_node; i++)
    if (rec->nodes[i].n_log < 0 || rec->nodes[i].n_log > INIT_CTL_FILE_MAX) return false;
  return true;
}

// Adapters between the section reader and the two public functions. They drop the record they are
// handed; init_ctl_node_create gets its record from the host hook.
sdint4 fam_create(rt_env *env, void *, const char *name, void **, void **, const char *) {
  return init_ctl_node_create(env, name);
}

sdint4 fam_add_value(rt_env *env, void *, void *, void *, const char *key, const char *value,
                     const char *) {
  return init_ctl_cfg_add_value(env, key, value);
}

const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

}  // namespace

extern "C" {

void init_ctl_cfg_init(init_ctl_cfg *rec) {
  if (rec == nullptr) return;
  memset(rec, 0, sizeof *rec);
  rec->path_sep[0] = '/';
  // -1 stands for a size not given, which validation replaces by a default; a 0 would be taken as
  // a given size and compared with the minimum.
  rec->main_size = rec->roll_size = rec->system_size = -1;
  rec->host_a[0] = -1;
  rec->host_a[1] = 1;
  rec->dcr_seqno = kNotGiven;
  const sdint4 host_b[7] = {0, 4096, 8000, 32, 64, 1, 1};
  memcpy(rec->host_b, host_b, sizeof host_b);
  // A record that is never parsed starts with one blank node at index 0, which validation then
  // fills with defaults.
  rec->last_node = 0;
  // With 1, validation appends the database name to the system path.
  rec->db_dir_flag = 1;
}

sdint4 init_ctl_cfg_parse(rt_env *env, init_ctl_cfg *rec, const char *path, char *msg) {
  if (rec == nullptr) return INI_EC_INVALID_INI;
  // Back to no nodes, so the first section read becomes node 0. Apart from parse_flag, the other
  // fields keep what they held before the call. The nodes go into the record that the init_ctl_get
  // hook returns, so the hook must return this same rec.
  rec->last_node = -1;
  rec->parse_flag = 1;
  // A longer path is refused rather than cut: a cut one names another file.
  char file[KX_PATH_SIZE];
  size_t len = path != nullptr ? strlen(path) : 0;
  // Stands as the result when the path is null, empty or too long, since nothing is read then.
  sdint4 rc = INI_EC_CANNOT_ACCESS;
  if (len > 0 && len <= KX_PATH_MAX_LEN) {
    memcpy(file, path, len + 1);
    // The reader reaches the callbacks through this registration, so it comes before the read.
    ini_other_family_set(INI_OTHER_INIT_CTL, &g_family);
    rc = ini_read_other_info_for_posix_low(env, file, INI_OTHER_INIT_CTL, rec);
  }
  if (rc < 0) {
    MSG("invalid control file.\n");
    return rc;
  }
  return 0;
}

init_ctl_node *init_ctl_node_find_by_name(init_ctl_cfg *rec, const char *name) {
  if (rec == nullptr || name == nullptr) return nullptr;
  // The second bound keeps the search inside the array even if the host set last_node too high.
  for (sdint4 i = 0; i <= rec->last_node && i < INIT_CTL_NODE_MAX; i++)
    if (strcasecmp(rec->nodes[i].name, name) == 0) return &rec->nodes[i];
  return nullptr;
}

// The name, the record, duplicates and the room left are all checked before last_node moves, so a
// refused node leaves the record as it was. Names differing only in case are duplicates.
sdint4 init_ctl_node_create(rt_env *env, const char *name) {
  size_t len = name != nullptr ? strlen(name) : 0;
  if (len == 0 || len >= INIT_CTL_NAME_SIZE) return INI_EC_INVALID_OPTION;
  if (global_cfg_hook.init_ctl_get == nullptr) return INI_EC_INVALID_INI;
  init_ctl_cfg *rec = (init_ctl_cfg *)global_cfg_hook.init_ctl_get(env);
  if (rec == nullptr) return INI_EC_INVALID_INI;
  if (init_ctl_node_find_by_name(rec, name) != nullptr) return INI_EC_DUPLICATE;
  if (rec->last_node + 1 >= INIT_CTL_NODE_MAX) {
    aq_printf_inner("EP count of VLX can not exceed %d with current release.\n", INIT_CTL_NODE_MAX);
    return INIT_CTL_EC_INVALID_PARA_VALUE;
  }
  rec->last_node++;
  init_ctl_node *node = &rec->nodes[rec->last_node];
  // Clears what an earlier use of the record may have left in this slot; the type then needs its
  // own marker, as zero is a real type.
  memset(node, 0, sizeof *node);
  upper_copy(node->name, name, INIT_CTL_NAME_SIZE - 1);
  node->type = kNotGiven;
  return 0;
}

sdint4 init_ctl_cfg_add_value(rt_env *env, const char *key, const char *value) {
  if (key == nullptr || value == nullptr) return INI_EC_INVALID_PARA;
  size_t klen = strlen(key), vlen = strlen(value);
  if (klen + vlen > INIT_CTL_KV_MAX) return INIT_CTL_EC_INVALID_PARA_VALUE;
  if (global_cfg_hook.init_key_value == nullptr) return INI_EC_INVALID_INI;
  // The two extra bytes are for the equals sign and the NUL: port and 5236 have 8 characters
  // together and take 10 bytes as port=5236.
  char text[INIT_CTL_KV_MAX + 2];
  memcpy(text, key, klen);
  text[klen] = '=';
  memcpy(text + klen + 1, value, vlen + 1);
  return global_cfg_hook.init_key_value(env, text);
}

// Tells whether path is dir itself or lies below it, by comparing text. The character after the
// match must end the path or be a slash: for /data/HMAIN, /data/HMAIN/x gives 1 and /data/HMAIN2
// gives 0. dir is expected without a closing slash, and an empty dir matches any path that starts
// with one.
sdint4 init_path_is_parent(const char *path, const char *dir) {
  if (path == nullptr || dir == nullptr) return 0;
  size_t n = strlen(dir);
  if (strncmp(path, dir, n) != 0) return 0;
  return path[n] == '\0' || path[n] == '/' ? 1 : 0;
}

sdint4 init_para_str_is_help(const char *text) {
  // HELP counts when it stands alone, in any case; a text such as HELP=1 is an ordinary setting.
  if (text == nullptr || strchr(text, '=') != nullptr) return 0;
  return strcasecmp(text, "HELP") == 0 ? 1 : 0;
}

sdint4 init_cfg_create_parent_dir(const char *path, char *msg) {
  if (path == nullptr) return INIT_CTL_EC_INVALID;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) return 0;
  char dir[KX_PATH_SIZE];
  // A bare file name leaves dir empty, which create_dir refuses with a message.
  if (utl_cut_path_filename(path, dir) != 1) dir[0] = '\0';
  return create_dir(dir, msg);
}

sdint4 init_cfg_ctl_path_validate(init_ctl_cfg *rec, char *msg) {
  if (is_dpc_sp()) return 0;
  if (rec->n_ctl == 0) {
    // default_path keeps a field that is not empty, so leftover text in the slot must go first.
    // The count is raised only once the path is in place.
    rec->ctl_paths[0][0] = '\0';
    sdint4 rc = default_path(rec->ctl_paths[0], rec->sys_path, sep_of(rec), "kx", ".ctl", msg);
    if (rc != 0) return rc;
    rec->n_ctl = 1;
  }
  for (sdint4 i = 0; i < rec->n_ctl; i++) {
    sdint4 rc = init_cfg_create_parent_dir(rec->ctl_paths[i], msg);
    if (rc != 0) return rc;
  }
  return 0;
}

sdint4 init_cfg_inst_log_path_validate(rt_env *env, init_ctl_cfg *rec, sdint4 n, char *msg) {
  if (is_dpc_sp()) return 0;
  init_ctl_node *node = &rec->nodes[n];
  // A single log file is refused, while none at all is accepted and gives two default files.
  if (node->n_log == 1) {
    MSG("the log file number must be equal to or more than 2.\n");
    return INIT_CTL_EC_INVALID;
  }
  if (node->n_log == 0) {
    const char *postfix = ini_get_str_value(env, INI_LOG_FILE_POSTFIX_NAME);
    for (sdint4 k = 1; k <= 2; k++) {
      char tmp[INIT_CTL_PATH_SIZE];
      // The two digits are the node index and the file number. With database name TIRUSO and
      // postfix log, node 0 gets TIRUSO01.log and TIRUSO02.log, node 1 gets TIRUSO11.log and
      // TIRUSO12.log.
      int len = snprintf(tmp, sizeof tmp, "%s%s%s%01d%01d.%s", rec->sys_path, "/", rec->db_name, n,
                         k, postfix);
      if (len >= 0 && len < INIT_CTL_PATH_SIZE)
        memcpy(node->log_paths[k - 1], tmp, (size_t)len + 1);
      if (len < 0 || len >= INIT_CTL_PATH_SIZE) {
        node->log_paths[k - 1][0] = '\0';
        MSG("%s%s%s01.%s is too long, more than 256.\n", rec->sys_path, "/", rec->db_name, postfix);
        return INIT_CTL_EC_INVALID;
      }
    }
    node->n_log = 2;
  }
  for (sdint4 k = 0; k < node->n_log; k++) {
    sdint4 rc = init_cfg_create_parent_dir(node->log_paths[k], msg);
    if (rc != 0) return rc;
  }
  return 0;
}

sdint4 init_cfg_inst_path_validate_low(init_ctl_cfg *rec, sdint4 n, char *msg) {
  init_ctl_node *node = &rec->nodes[n];
  const char *sep = sep_of(rec);
  if (node->name[0] == '\0') snprintf(node->name, sizeof node->name, "%s", "ZEDAZAZU");
  // Just node 0 gets a default type; on other nodes the marker stays.
  if (n == 0 && node->type == kNotGiven) node->type = 0;
  if (node->port == 0) node->port = kDefaultPort;
  // Must come before the kx.ini and sqllog.ini defaults, which are built under node_path.
  if (node->node_path[0] == '\0') memcpy(node->node_path, rec->sys_path, sizeof node->node_path);
  sdint4 rc = default_path(node->kxini_path, node->node_path, sep, "kx.ini", "", msg);
  if (rc != 0) return rc;
  if (node->temp_path[0] == '\0') memcpy(node->temp_path, rec->sys_path, sizeof node->temp_path);
  // Relies on hmain_path being filled already, which init_ctl_cfg_validate does before it goes
  // through the nodes.
  if (init_path_is_parent(node->temp_path, rec->hmain_path) == 1) {
    MSG("Invalid TEMP_DBF_PATH, cannot set dbf path in huge path\n");
    return INIT_CTL_EC_HUGE_PATH;
  }
  rc = default_path(node->sqllog_path, node->node_path, sep, "sqllog.ini", "", msg);
  if (rc != 0) return rc;
  // The temporary and backup directories are made for node 0 alone; for other nodes the paths are
  // filled in and checked.
  if (n == 0) {
    rc = create_dir(node->temp_path, msg);
    if (rc != 0) return rc;
  }
  if (is_dpc_sp()) return 0;
  rc = default_path(node->bak_path, rec->sys_path, sep, "bak", "", msg);
  if (rc != 0) return rc;
  if (os_file_path_is_dfs(node->bak_path)) {
    MSG("bak_path cannot be set in dfs.\n");
    return INIT_CTL_EC_HUGE_PATH;
  }
  if (n == 0) return create_dir(node->bak_path, msg);
  return 0;
}

sdint4 init_cfg_inst_path_validate(rt_env *env, init_ctl_cfg *rec, char *msg) {
  // A record without any node is treated as having one, so the loop still sets up node 0.
  if (rec->last_node == -1) rec->last_node = 0;
  for (sdint4 n = 0; n <= rec->last_node; n++) {
    sdint4 rc = init_cfg_inst_log_path_validate(env, rec, n, msg);
    if (rc != 0) return rc;
    rc = init_cfg_inst_path_validate_low(rec, n, msg);
    if (rc != 0) return rc;
  }
  return 0;
}

// Applies from two nodes up. It runs after the defaults are filled in: a missing port has become
// 5236 by then, whereas mal_host and mal_port get no default in validation and must have been
// given.
sdint4 init_cfg_validate_for_rac(init_ctl_cfg *rec, char *msg) {
  if (rec->last_node < 1) return 0;
  for (sdint4 n = 0; n <= rec->last_node; n++) {
    const init_ctl_node *node = &rec->nodes[n];
    if (node->name[0] == '\0' || node->kxini_path[0] == '\0' || node->node_path[0] == '\0' ||
        node->port == 0 || node->mal_host[0] == '\0' || node->mal_port == 0) {
      MSG("inst_name, kxini_path, port, mal_host or mal_port error!\n");
      return INIT_CTL_EC_INVALID;
    }
  }
  return 0;
}

// Completes the record and checks it, in an order where later paths build on earlier ones: system
// path, data files, huge path, control files, then nodes. It stops at the first error, and
// directories made up to then remain. Call it once per record: with db_dir_flag at 1 a second call
// would append the database name again.
sdint4 init_ctl_cfg_validate(rt_env *env, init_ctl_cfg *rec, char *msg) {
  if (rec == nullptr || !counts_fit(rec)) {
    MSG("invalid control file.\n");
    return INIT_CTL_EC_INVALID;
  }
  const char *sep = sep_of(rec);
  if (os_file_path_is_dfs(rec->sys_path)) {
    MSG("system_path cannot be set in dfs.\n");
    return INIT_CTL_EC_INVALID;
  }
  if (rec->sys_path[0] == '\0') {
    if (get_current_dir(rec->sys_path, sizeof rec->sys_path) != 1) {
      rec->sys_path[0] = '\0';
      MSG("invalid system_path.\n");
      return INIT_CTL_EC_INVALID;
    }
    cut_path_end_dir(rec->sys_path);
  }

  bool dcr_path = rec->dcr_path[0] != '\0';
  bool dcr_seqno = rec->dcr_seqno != kNotGiven;
  // The two DCR settings go together, both or neither, and more than one node requires them. This
  // error goes to stderr and leaves msg alone.
  if (dcr_path != dcr_seqno || (rec->last_node > 0 && !dcr_path)) {
    aq_fprintf_inner(stderr, "DCR_PATH or DCR_SEQNO is invalid!\n");
    return INIT_CTL_EC_INVALID;
  }

  if (rec->db_name[0] == '\0') snprintf(rec->db_name, sizeof rec->db_name, "%s", "TIRUSO");
  // With a system path of /opt/data and no name given, the database directory becomes
  // /opt/data/TIRUSO.
  if (rec->db_dir_flag == 1) {
    char path[INIT_CTL_PATH_SIZE];
    if (!join(path, rec->sys_path, sep, rec->db_name)) {
      MSG("init database path %s is too long, more than 256.\n", rec->sys_path);
      return INIT_CTL_EC_INVALID;
    }
    memcpy(rec->sys_path, path, sizeof path);
  }
  // Measured after the database name is appended, because the default files are placed under this
  // final path: 238 + 18 = 256.
  if (strlen(rec->sys_path) > kSysPathMax) {
    MSG("%s is too long.\n", rec->sys_path);
    return INIT_CTL_EC_INVALID;
  }
  sdint4 rc = create_dir(rec->sys_path, msg);
  if (rc != 0) return rc;

  // The smallest data file: the page size in KiB / 4, in MB.
  sdint4 min_size = (sdint4)((ini_get_value(env, nullptr, INI_GLOBAL_PAGE_SIZE) >> 8) & 0xFFF);
  rc = default_path(rec->system_path, rec->sys_path, sep, "SYSTEM", ".DBF", msg);
  if (rc != 0) return rc;
  // For a page of 8192 bytes min_size is 8192 >> 8 = 32, so a missing size becomes 32 and a given
  // 16 is refused.
  if (rec->system_size == -1) {
    rec->system_size = min_size;
  } else if (rec->system_size < min_size) {
    MSG("invalid system_size.\n");
    return INIT_CTL_EC_INVALID;
  }
  rc = default_path(rec->roll_path, rec->sys_path, sep, "ROLL", ".DBF", msg);
  if (rc != 0) return rc;
  if (rec->roll_size == -1) {
    // The default is not compared with min_size; 128 meets it up to a page of 32768 bytes, where
    // 32768 >> 8 = 128.
    rec->roll_size = kDefaultFileSize;
  } else if (rec->roll_size < min_size) {
    MSG("invalid roll_size.\n");
    return INIT_CTL_EC_INVALID;
  }
  // On BP and BS nodes main_path may stay empty, which is why the huge path check below tests it
  // first.
  if (!is_dpc_bp_or_bs()) {
    rc = default_path(rec->main_path, rec->sys_path, sep, "MAIN", ".DBF", msg);
    if (rc != 0) return rc;
    if (rec->main_size == -1) {
      rec->main_size = kDefaultFileSize;
    } else if (rec->main_size < min_size) {
      MSG("invalid main_size.\n");
      return INIT_CTL_EC_INVALID;
    }
  }

  // Filled before the checks that follow, because an empty huge path would match any absolute
  // directory.
  rc = default_path(rec->hmain_path, rec->sys_path, sep, "HMAIN", "", msg);
  if (rc != 0) return rc;
  if (rec->main_path[0] != '\0' && dir_in_huge_path(rec->main_path, rec->hmain_path)) {
    MSG("Invalid MAIN_DBF_PATH, cannot set dbf in huge path\n");
    return INIT_CTL_EC_HUGE_PATH;
  }
  if (dir_in_huge_path(rec->system_path, rec->hmain_path)) {
    MSG("Invalid SYSTEM_DBF_PATH, cannot set dbf path in huge path\n");
    return INIT_CTL_EC_HUGE_PATH;
  }
  if (dir_in_huge_path(rec->roll_path, rec->hmain_path)) {
    MSG("Invalid ROLL_DBF_PATH, cannot set dbf path in huge path\n");
    return INIT_CTL_EC_HUGE_PATH;
  }

  // Control files come before the nodes, and the check for several nodes comes last because it
  // tests fields that the node step fills.
  rc = init_cfg_ctl_path_validate(rec, msg);
  if (rc != 0) return rc;
  rc = init_cfg_inst_path_validate(env, rec, msg);
  if (rc != 0) return rc;
  return init_cfg_validate_for_rac(rec, msg);
}

}  // extern "C"
