// The generic configuration reader and the key table; see ini_other.h.
#include "cfg_dll/ini_other.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "cfg_dll/ini_line.h"
#include "cfg_dll/mp_cfg.h"
#include "err/elog.h"
#include "os/os_mem.h"

// build_index hashes the name of each of the OTHER_INI_COUNT rows, so the included list has to
// fill them all.
extern "C" const other_ini_info other_ini_alter_array[OTHER_INI_COUNT] = {
#include "cfg_dll/ini_other_keys.inc"
};

namespace {

// Callbacks by file type. A zeroed slot means none are registered, and the reader then treats the
// matching lines as accepted with result 0.
ini_other_family g_families[INI_OTHER_TYPE_MAX + 1];

// ---- Key index ---------------------------------------------------------------
// Open addressing over the upper-cased names, built once; a name maps to the
// lowest row that carries it, which is what a scan from row 0 finds.
constexpr udint4 kCells = 1024;
// Holds row numbers, with -1 for a free cell since 0 is a valid row. Probing ends only at a match
// or a free cell, so the table must keep fewer distinct names than kCells.
sdint2 g_index[kCells];
std::once_flag g_index_once;

// 32-bit FNV-1a over the name with a to z folded to upper case. The folding has to match
// strcasecmp, or a name in another case would start probing at the wrong cell.
udint4 fold_upper(const char *s, size_t *len) {
  udint4 h = 2166136261u;
  size_t n = 0;
  for (; s[n] != '\0'; n++) {
    unsigned char c = (unsigned char)s[n];
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
    h = (h ^ c) * 16777619u;
  }
  *len = n;
  return h;
}

void build_index() {
  for (udint4 i = 0; i < kCells; i++) g_index[i] = -1;
  for (sdint4 row = 0; row < OTHER_INI_COUNT; row++) {
    size_t len = 0;
    udint4 c = fold_upper(other_ini_alter_array[row].name, &len) % kCells;
    bool dup = false;
    // Rows are added in ascending order, so when a name is met again the cell already holds its
    // lowest row and the later one is dropped.
    for (; g_index[c] >= 0; c = (c + 1) % kCells)
      if (strcasecmp(other_ini_alter_array[g_index[c]].name, other_ini_alter_array[row].name) ==
          0) {
        dup = true;
        break;
      }
    if (!dup) g_index[c] = (sdint2)row;
  }
}

bool is_one_of(const char *key, const char *const *names) {
  for (; *names != nullptr; names++)
    if (strcasecmp(key, *names) == 0) return true;
  return false;
}

// The monitor key lists end in nullptr, which is where is_one_of stops. They decide whether a
// section describes a group or an instance.
const char *const k_mon_grp_keys[] = {"MON_INST_OGUID", "MON_DW_IP", nullptr};
const char *const k_mon_inst_keys[] = {"MON_INST_ID", "MON_HOST", "MON_PORT", "MON_VOTE_PRIORITY",
                                       nullptr};
const char *const k_gmon_grp_keys[] = {"MON_INST_OGUID",    "MON_DW_IP",     "MON_LOG_PATH",
                                       "MON_MID",           "MON_RAFT_PORT", "MON_STARTUP_CMD",
                                       "MON_RAFT_PRIORITY", nullptr};
const char *const k_gmon_inst_keys[] = {"MON_INST_ID", "MON_HOST", "MON_VOTE_PRIORITY",
                                        "GMON_INST_PORT", nullptr};

// What a file type does with a section line.
enum class Section { kCreate, kPending, kIgnore, kRefuse };

Section section_rule(sdint4 type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 9:
    case 10:
    case 19:
    case 20:
    case 23:
    case 24:
    case 29:
      return Section::kCreate;
    case 18:
    case 26:
      return Section::kPending;
    case 4:
    case 5:
    case 27:
      return Section::kIgnore;
    default:
      // Only section lines are refused for these types. Those that keys_dropped does not name
      // still take key lines, with both handles null.
      return Section::kRefuse;
  }
}

// Types whose key lines go nowhere: 4 and 5 decode and drop them; the types
// without a family (0, 7, 8, 11-17, above 29) skip them.
bool keys_dropped(sdint4 type) {
  return type == 4 || type == 5 || type <= 0 || type == 7 || type == 8 ||
         (type >= 11 && type <= 17) || type > INI_OTHER_TYPE_MAX;
}

struct Reader {
  rt_env *env;
  const char *path;
  sdint4 type;
  void *record;
  // h1 and h2 are set by the family's create for the current section and handed to add_value for
  // its keys; grp and inst do the same for the monitor types.
  void *h1 = nullptr;
  void *h2 = nullptr;
  void *grp = nullptr;
  void *inst = nullptr;
  // The kind of the monitor section being filled, 0 before the first one.
  sdint4 mon_state = 0;
  char pending[INI_LINE_BUF] = {0};

  // Indexes without a check. Types outside the table do not get here: section_rule refuses their
  // sections and keys_dropped their keys.
  const ini_other_family &fam() const { return g_families[type]; }

  sdint4 section(const char *name) {
    switch (type) {
      case INI_OTHER_MP:
        return mp_cfg_inst_create(name, path);
      case INI_OTHER_MONITOR:
      case INI_OTHER_GRPMON:
        // A monitor section's name does not tell what it is, so it waits here until the first
        // listed key decides. A second section line before such a key replaces the name, and
        // nothing is created for the first.
        snprintf(pending, sizeof pending, "%s", name);
        return 0;
      default:
        // Cleared first, so keys cannot land in the previous section's objects when create sets no
        // handles.
        h1 = h2 = nullptr;
        return fam().create != nullptr ? fam().create(env, record, name, &h1, &h2, path) : 0;
    }
  }

  sdint4 mon_key(const char *key, const char *value) {
    bool grpmon = type == INI_OTHER_GRPMON;
    sdint4 kind = 0;
    if (is_one_of(key, grpmon ? k_gmon_grp_keys : k_mon_grp_keys))
      kind = INI_MON_GROUP;
    else if (is_one_of(key, grpmon ? k_gmon_inst_keys : k_mon_inst_keys))
      kind = INI_MON_INST;
    // A key on neither list goes to the current group, which is null before the first one. The
    // pending name stays, still waiting for a listed key.
    if (kind == 0)
      return fam().mon_add_value != nullptr
                 ? fam().mon_add_value(env, record, INI_MON_GROUP, grp, key, value)
                 : 0;
    void **entry = kind == INI_MON_GROUP ? &grp : &inst;
    // For example, [G1] then MON_DW_IP creates a group, and [I1] then MON_HOST an instance. A
    // further MON_DW_IP without a new section finds no pending name and the wrong kind:
    // INI_OTHER_GRPMON skips it, INI_OTHER_MONITOR fails with INI_EC_INVALID_PARA.
    if (pending[0] != '\0') {
      *entry = nullptr;
      if (fam().mon_create != nullptr) {
        sdint4 rc = fam().mon_create(env, record, kind, pending, entry, path);
        if (rc < 0) return rc;
      }
      pending[0] = '\0';
    } else if (mon_state != kind) {
      return grpmon ? 0 : INI_EC_INVALID_PARA;
    }
    mon_state = kind;
    return fam().mon_add_value != nullptr
               ? fam().mon_add_value(env, record, kind, *entry, key, value)
               : 0;
  }

  sdint4 key_line(const char *key, const char *value) {
    switch (type) {
      case INI_OTHER_MP:
        return mp_cfg_add_value(key, value);
      case INI_OTHER_THRD:
        return kxthd_cpu_cfg_add_value(key, value);
      case INI_OTHER_MONITOR:
      case INI_OTHER_GRPMON:
        return mon_key(key, value);
      default:
        return fam().add_value != nullptr ? fam().add_value(env, record, h1, h2, key, value, path)
                                          : 0;
    }
  }
};

void report_open_failure(rt_env *env, const char *path) {
  fprintf(stderr, "Can not open ini file %s!\n", path);
  elog_report_ex(ELOG_ERROR, "Can not open ini file %s!\n", path);
  kxerr_stk_push(env, INI_EC_CANNOT_ACCESS, "ini_read_other_info_for_posix_low",
                 KXERR_TYPE_DEFAULT);
}

}  // namespace

extern "C" {

sdint4 ini_get_other_ini_array_index(const char *name) {
  if (name == nullptr || name[0] == '\0') return -1;
  // The index is built on the first lookup; threads arriving meanwhile wait until it is complete.
  std::call_once(g_index_once, build_index);
  size_t len = 0;
  udint4 c = fold_upper(name, &len) % kCells;
  // Nothing is ever removed from the index, so the first free cell proves that the name is absent.
  for (; g_index[c] >= 0; c = (c + 1) % kCells)
    if (strcasecmp(other_ini_alter_array[g_index[c]].name, name) == 0) return g_index[c];
  return -1;
}

const other_ini_info *ini_get_other_ini_info_by_index(sdint4 index) {
  if (index < 0 || index >= OTHER_INI_COUNT) return nullptr;
  return &other_ini_alter_array[index];
}

// The structure is copied, so the caller's may go away afterwards. Null clears the slot.
void ini_other_family_set(sdint4 type, const ini_other_family *family) {
  if (type < 0 || type > INI_OTHER_TYPE_MAX) return;
  if (family != nullptr)
    g_families[type] = *family;
  else
    memset(&g_families[type], 0, sizeof g_families[type]);
}

void ini_other_family_destroy(sdint4 type) {
  if (type < 0 || type > INI_OTHER_TYPE_MAX) return;
  // The registration stays in place, so a second call runs the hook again.
  if (g_families[type].destroy != nullptr) g_families[type].destroy();
}

sdint4 ini_read_other_text(rt_env *env, const char *path, const char *text, udint4 len, sdint4 type,
                           void *record) {
  // One block holds line, key and value at INI_LINE_BUF bytes each and then the section name, so a
  // single free releases them all.
  char *bufs = (char *)os_malloc(3 * INI_LINE_BUF + INI_SUBNAME_MAX + 1);
  if (bufs == nullptr) {
    kxerr_stk_push(env, -503, "ini_read_other_info_for_posix_low", KXERR_TYPE_DEFAULT);
    return -503;
  }
  char *line = bufs;
  char *key = line + INI_LINE_BUF;
  char *value = key + INI_LINE_BUF;
  char *name = value + INI_LINE_BUF;
  Reader rd{env, path, type, record};
  udint4 pos = 0;
  sdint4 line_no = 0;
  sdint4 rc = 0;
  bool no_section = true;
  bool monitor = type == INI_OTHER_MONITOR || type == INI_OTHER_GRPMON;
  while (pos < len) {
    udint4 rest = len - pos;
    ini_read_line(text, pos, line, rest < INI_LINE_MAX ? rest : INI_LINE_MAX, &pos, len);
    line_no++;
    if (ini_is_empty_line(line)) continue;
    if (ini_decode_subname(line, name)) {
      // The decoder recognised a section line but left the name empty, which covers both an empty
      // and an overlong name.
      if (name[0] == '\0') {
        fputs(monitor || type == INI_OTHER_WATCHER
                  ? "Invalid [group_name], empty or length more than 16!\n"
                  : "Invalid [subname], empty or length more than 128!\n",
              stderr);
        rc = INI_EC_INVALID_VALUE;
        break;
      }
      Section rule = section_rule(type);
      if (rule == Section::kRefuse) {
        rc = INI_EC_INVALID_VALUE;
        break;
      }
      // Only the heading is passed over; the lines below it are still read.
      if (rule == Section::kIgnore) continue;
      sdint4 r = rd.section(name);
      if (r < 0) {
        rc = r;
        break;
      }
      // The last accepted section or key supplies the final result: returns of 0, then 3, then a
      // blank line give 3. An empty text gives 0.
      rc = r;
      no_section = false;
      continue;
    }
    if (keys_dropped(type) && type != 4 && type != 5) continue;
    // Timer keys ahead of the first section have no timer to belong to and are skipped.
    if (type == INI_OTHER_TIMER && no_section) continue;
    sdint4 split = type == INI_OTHER_TIMER ? ini_decode_line_ex(line, key, value)
                                           : ini_decode_line(line, key, value);
    // A line that does not split into key and value is skipped, not treated as an error.
    if (!split || keys_dropped(type)) continue;
    // Key and value lie in the buffers that the next line overwrites and the end frees, so a
    // callback must copy what it wants to keep.
    sdint4 r = rd.key_line(key, value);
    if (r < 0) {
      rc = r;
      break;
    }
    rc = r;
  }
  os_free(bufs);
  if (rc >= 0) return rc;
  fprintf(stderr, "Read ini file(%s) error in line %d, code(%d)\n", path, line_no, rc);
  elog_report_ex(ELOG_ERROR, "Read ini file(%s) error in line %d, code(%d)\n", path, line_no, rc);
  kxerr_report_ex(env, KXERR_TYPE_DEFAULT, 0, "ini_read_other_info_for_posix_low",
                  "Read ini file(%s) error in line %d, code(%d)", path, line_no, rc);
  return rc;
}

sdint4 ini_read_file_image(const char *path, sdint4 flags, char **out, udint4 *len) {
  *out = nullptr;
  *len = 0;
  // Non-blocking open, so a FIFO cannot hold the reader; only a regular
  // file is read.
  int fd = path != nullptr ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags) : -1;
  // A null path ends up here too. The 0 means not opened, as distinct from opened but not usable
  // below.
  if (fd < 0) return 0;
  struct stat st;
  // The size limit also ensures that size + 1 below fits in a udint4.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFF) {
    close(fd);
    return INI_EC_CANNOT_ACCESS;
  }
  udint4 size = (udint4)st.st_size;
  char *text = (char *)os_malloc(size + 1);
  if (text == nullptr) {
    close(fd);
    return -503;
  }
  udint4 got = 0;
  // read may deliver less than asked, so it repeats until size bytes are in. The file can shrink
  // after fstat, which is why *len reports what arrived; bytes appended later are not read.
  while (got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (udint4)n;
  }
  close(fd);
  // The extra byte allocated above takes this NUL, which *len does not count. The caller releases
  // the text with os_free.
  text[got] = '\0';
  *out = text;
  *len = got;
  return 1;
}

sdint4 ini_read_other_info_for_posix_low(rt_env *env, const char *path, sdint4 type, void *record) {
  char *text = nullptr;
  udint4 got = 0;
  sdint4 rc = ini_read_file_image(path, 0, &text, &got);
  // Running out of memory is told apart first, so it is not reported as a file that cannot be
  // opened.
  if (rc == -503) {
    kxerr_stk_push(env, -503, "ini_read_other_info_for_posix_low", KXERR_TYPE_DEFAULT);
    return -503;
  }
  if (rc != 1) {
    report_open_failure(env, path != nullptr ? path : "");
    return INI_EC_CANNOT_ACCESS;
  }
  // Errors in the text have already been reported with their line number, so the code is only
  // passed on.
  rc = ini_read_other_text(env, path, text, got, type, record);
  os_free(text);
  return rc;
}

sdint4 ini_read_other_info_for_posix(rt_env *env, const char *path, sdint4 type) {
  return ini_read_other_info_for_posix_low(env, path, type, nullptr);
}

}  // extern "C"
