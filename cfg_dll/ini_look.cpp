// The view message, the temporary parameter file and the comparison of two
// parameter files. The comparison reads caller-named paths, so it takes only
// regular files inside CONFIG_PATH, opened without following a last link or
// waiting on a FIFO.
#include "cfg_dll/ini_look.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_para.h"
#include "cfg_dll/ini_sess.h"
#include "cfg_dll/ini_view.h"
#include "cfg_dll/ini_write.h"
#include "knl/kxstr.h"
#include "knl/mem2_pool.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "pub/utl_path.h"

namespace {

// Packs the shown parameters into a binary message, writes the parameters as text to a new
// temporary file, and lists where two parameter files differ. The first two jobs load the file's
// values with ini_read_tmp_ini_info and use them between ini_enter and ini_leave, so each exit in
// between must call ini_leave. The comparison runs apart from that: each file is confined, read
// whole and decoded into a table indexed by parameter number, then the two tables are compared row
// by row as text.
constexpr sdint4 EC_MEM = -503;
constexpr sdint4 EC_SPACE = -523;
constexpr sdint4 EC_ACCESS = -140;
constexpr sdint4 EC_BAD_PATH = -8078;
constexpr sdint4 EC_TOO_BIG = -7119;
constexpr sdint4 EC_UNDEFINED = -2;
constexpr off_t kDiffFileMax = 102400;

void push(void *env, sdint4 code, const char *loc) {
  kxerr_stk_push((rt_env *)env, code, loc, KXERR_TYPE_DEFAULT);
}

const void *sess_rec(void *env, sdint4 n) {
  // Null, for a missing environment, a parameter that is not of session kind or a session without
  // a record, makes put_number repeat the value in force as the session value.
  if (env == nullptr || kxini_alter_array_1[n].kind != INI_KIND_SESSION) return nullptr;
  const ini_host_sess *s = (const ini_host_sess *)((rt_env *)env)->sess;
  return s != nullptr ? s->ini_rec : nullptr;
}

// Writes three values in fixed order, in force, session, file: 24 bytes for a double, 12 for any
// other number. Nothing is checked against the end of the buffer, so ini_msg_len_calc must count
// the same bytes.
udint4 put_number(void *env, sdint4 n, udbyte *m, udint4 pos) {
  const kxini_alterable &r = kxini_alter_array_1[n];
  const void *rec = sess_rec(env, n);
  if (kxini_extra_array[n].type == INI_TYPE_DOUBLE) {
    const double force = ini_get_double_value(env, n);
    const double sess = rec != nullptr ? ini_get_sess_value_double(rec, n) : force;
    double file = ini_get_tmp_ini_double_value(env, n);
    // Negating the range test also catches a NaN, which then gives way to the value in force like
    // any value out of range.
    if (!(file >= (double)r.min && file <= (double)r.max)) file = force;
    for (double v : {force, sess, file}) {
      udint8 bits;
      memcpy(&bits, &v, 8);
      kx_le_put_u64(m + pos, bits);
      pos += 8;
    }
    return pos;
  }
  const udint4 force = (udint4)ini_get_value2(env, n);
  const udint4 sess = rec != nullptr ? ini_get_sess_value(rec, n) : force;
  udint4 file = ini_get_tmp_ini_value(env, n);
  if (file < r.min || file > r.max) file = force;
  for (udint4 v : {force, sess, file}) {
    kx_le_put_u32(m + pos, v);
    pos += 4;
  }
  return pos;
}

// A whole text written to a new file; false when a step fails.
bool write_new(const char *path, const char *text, size_t len) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < len;) {
    const ssize_t k = write(fd, text + at, len - at);
    if (k < 0 && errno == EINTR) continue;
    ok = k > 0;
    if (ok) at += (size_t)k;
  }
  ok = ok && fsync(fd) == 0;
  // The descriptor is closed even after a failed step, and a failed close fails the whole write. A
  // partly written file is left for the caller to remove.
  ok = close(fd) == 0 && ok;
  return ok;
}

bool tag_ok(const char *tag) {
  if (tag == nullptr || tag[0] == '\0') return false;
  // Only letters, digits and '_' pass, so a tag cannot bring a '/' or '.' into the file name. The
  // cast is needed because isalnum is undefined for negative values other than EOF.
  for (const char *p = tag; *p != '\0'; p++)
    if (!isalnum((unsigned char)*p) && *p != '_') return false;
  return true;
}

// The canonical path when it ends in ".ini" and lies inside CONFIG_PATH.
sdint4 confined(const char *path, std::string *out) {
  if (path == nullptr || strlen(path) > 256) return EC_BAD_PATH;
  const char *dot = strrchr(path, '.');
  if (dot == nullptr || strcasecmp(dot, ".ini") != 0) return EC_BAD_PATH;
  char canon[PATH_MAX], base[PATH_MAX];
  const char *cfg = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  if (cfg == nullptr || cfg[0] == '\0' || realpath(cfg, base) == nullptr) return EC_BAD_PATH;
  if (realpath(path, canon) == nullptr) return errno == ENOENT ? EC_ACCESS : EC_BAD_PATH;
  const size_t bl = strlen(base);
  // The prefix must end at a path separator: with base /opt/cfg, /opt/cfg/a.ini is inside but
  // /opt/cfgx/a.ini is not. The second test serves the root directory, whose canonical form
  // already ends in '/'.
  const bool inside = strncmp(canon, base, bl) == 0 && (canon[bl] == '/' || base[bl - 1] == '/');
  if (!inside) return EC_BAD_PATH;
  *out = canon;
  return 0;
}

sdint4 read_small(const std::string &path, std::string *text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return EC_ACCESS;
  struct stat st;
  sdint4 rc = 0;
  // Type and size are taken from the open descriptor, so they describe the file being read even if
  // the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) rc = EC_ACCESS;
  if (rc == 0 && st.st_size > kDiffFileMax) rc = EC_TOO_BIG;
  if (rc == 0) {
    text->resize((size_t)st.st_size);
    size_t at = 0;
    while (at < text->size()) {
      const ssize_t k = read(fd, text->data() + at, text->size() - at);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      at += (size_t)k;
    }
    text->resize(at);
  }
  close(fd);
  return rc;
}

}  // namespace

sdint4 ini_msg_build(void *env, udint4 header_len, udbyte **msg, udint4 *msg_len) {
  *msg = nullptr;
  *msg_len = 0;
  const char *name = ini_get_instance_name();
  const udint4 nl = name != nullptr ? (udint4)(strlen(name) & 0xFFFF) : 0;
  ini_enter();
  // A failure here does not stop the build: the message is still made and handed over, and the
  // code is returned with it. The caller must therefore look at *msg as well as at the result.
  const sdint4 rc = ini_read_tmp_ini_info(env);
  // The first header_len bytes are reserved and left unwritten for the caller. Then come a 16-bit
  // name length, the instance name, and for each shown parameter its 16-bit number and value.
  const udint4 len = header_len + 2 + nl + ini_msg_len_calc(env);
  udbyte *m = (udbyte *)mem_malloc_ex(env, len, KX_FLINE);
  if (m == nullptr) {
    ini_leave();
    push(env, EC_MEM, "ini_msg_build");
    return EC_MEM;
  }
  udint4 pos = header_len;
  kx_le_put_u16(m + pos, (uint16_t)nl);
  memcpy(m + pos + 2, name, nl);
  pos += 2 + nl;
  for (sdint4 n = 0; n < ini_get_para_num(); n++) {
    if (!ini_msg_is_shown(n)) continue;
    kx_le_put_u16(m + pos, (uint16_t)n);
    pos += 2;
    const udbyte type = kxini_extra_array[n].type;
    if (n == INI_CTL_PATH) {
      const ctl_sys *c = ctl_sys_get();
      if (c == nullptr) continue;
      kx_le_put_u32(m + pos, c->n_path);
      pos += 4;
      for (const ctl_path_node *p = c->head; p != nullptr; p = p->next)
        pos = ini_msg_build_string(env, n, pos, len, p->path, m);
    } else if (type == INI_TYPE_STR || type == INI_TYPE_LIST) {
      pos = ini_msg_build_string(env, n, pos, len, nullptr, m);
    } else {
      pos = put_number(env, n, m, pos);
    }
  }
  ini_leave();
  *msg = m;
  *msg_len = pos;
  return rc;
}

sdint4 ini_gen_tmp_ini_path(char *buf, const char *tag) {
  if (!tag_ok(tag)) return EC_BAD_PATH;
  const char *cfg = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  // The name changes once a second, so two calls with one tag in the same second give the same
  // path; write_new then refuses the second file.
  const int secs = (int)time(nullptr);
  const int k = cfg != nullptr && cfg[0] != '\0'
                    ? snprintf(buf, KX_PATH_SIZE, "%s%s##kx_%s_%d.ini", cfg, "/", tag, secs)
                    : snprintf(buf, KX_PATH_SIZE, "##kx_%s_%d.ini", tag, secs);
  // snprintf reports the length it needed, so a result of KX_PATH_SIZE or more means the path was
  // cut, and it is refused. With /opt/cfg, tag a1 and 100 seconds the answer is 24.
  return k < 0 || k >= KX_PATH_SIZE ? EC_BAD_PATH : k;
}

sdint4 ini_gen_tmp_ini_file(const char *path) {
  const char *loc = "ini_gen_tmp_ini_file";
  if (path == nullptr) return EC_ACCESS;
  ini_enter();
  sdint4 rc = ini_read_tmp_ini_info(nullptr);
  if (rc < 0) {
    ini_leave();
    return rc;
  }
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "INI TMP FILE", 64 * 1024, KX_FLINE);
  kxstr *s = mo != nullptr ? kxstr_create(nullptr, mo, 64 * 1024) : nullptr;
  if (s == nullptr) {
    if (mo != nullptr) rt_memobj_destroy(nullptr, mo);
    ini_leave();
    push(nullptr, EC_MEM, loc);
    return EC_MEM;
  }
  rc = ini_gen_ini_cache_in_mem(nullptr, mo, s);
  const char *text = rc == 0 ? kxstr_getstr(nullptr, mo, s) : nullptr;
  if (rc == 0 && text == nullptr) {
    rc = EC_MEM;
    push(nullptr, rc, loc);
  }
  if (rc == 0) {
    struct stat st;
    // lstat also sees a dangling link as an existing name, and any error but ENOENT counts as a
    // refusal. O_EXCL in write_new covers a name that appears after this check.
    if (lstat(path, &st) == 0 || errno != ENOENT) {
      rc = EC_ACCESS;  // never over an existing name
    } else if (!write_new(path, text, strlen(text))) {
      rc = errno == EEXIST || errno == EACCES || errno == EROFS || errno == ENOENT ? EC_ACCESS
                                                                                   : EC_SPACE;
      // Removes the partial file. After EEXIST the file belongs to someone else and must stay,
      // which is why the refusal codes skip this.
      if (rc == EC_SPACE) unlink(path);
    }
    if (rc < 0) push(nullptr, rc, loc);
  }
  ini_leave();
  kxstr_free(nullptr, mo, s);
  rt_memobj_destroy(nullptr, mo);
  return rc;
}

sdint4 ini_diff_ini_concerned(sdint4 n) {
  return n >= 86 && n <= 268 && !ini_para_is_string(n) ? 1 : 0;
}

sdint4 ini_get_concerned_ini_default_value_2str(void *env, ini_diff_entry *entry, sdint4 n) {
  if (!ini_diff_ini_concerned(n)) return EC_UNDEFINED;
  const kxini_alterable &r = kxini_alter_array_1[n];
  // default_value is untyped, so this test picks the pointer type as well as the format. Changing
  // a format changes which parameters differ, since the comparison is of text.
  if (ini_para_is_double(n))
    snprintf(entry->text, INI_DIFF_TEXT, "%.6f", *(const double *)r.default_value);
  else
    snprintf(entry->text, INI_DIFF_TEXT, "%u", *(const udint4 *)r.default_value);
  return 0;
}

sdint4 ini_read_info_for_diff_ini_low(void *env, const char *path, ini_diff_entry *table) {
  const char *loc = "ini_read_info_for_diff_ini_low";
  std::string canon, text;
  sdint4 rc = confined(path, &canon);
  if (rc == 0) rc = read_small(canon, &text);
  if (rc < 0) {
    push(env, rc, loc);
    return rc;
  }
  // Only state is reset: 0 means the file does not set the parameter, and text may then hold old
  // bytes.
  for (sdint4 n = 0; n < INI_DIFF_ROWS; n++) table[n].state = 0;
  std::vector<char> line(INI_LINE_BUF), key(INI_LINE_BUF), value(INI_LINE_BUF);
  const udint4 got = (udint4)text.size();
  for (udint4 pos = 0; pos < got;) {
    udint4 next = got;
    const udint4 max = got - pos < INI_LINE_BUF - 1 ? got - pos : INI_LINE_BUF - 1;
    ini_read_line(text.data(), pos, line.data(), max, &next, got);
    // Falling back to the end of the text guarantees that the loop ends even if a read makes no
    // progress.
    pos = next > pos ? next : got;
    if (ini_is_empty_line(line.data()) ||
        ini_decode_line(line.data(), key.data(), value.data()) == 0)
      continue;
    const sdint4 n = ini_get_kxini_array_index(key.data());
    if (n < 0 || n >= INI_DIFF_ROWS || !ini_diff_ini_concerned(n)) continue;
    snprintf(table[n].text, INI_DIFF_TEXT, "%s", value.data());
    // State 2 marks a value too long for text, which then holds only its beginning. A repeated key
    // overwrites the row, so the last line wins.
    table[n].state = strlen(value.data()) < INI_DIFF_TEXT ? 1 : 2;
  }
  return 0;
}

sdint4 ini_read_info_for_diff_ini(void *env, const char *first, const char *second,
                                  ini_diff_entry *first_table, ini_diff_entry *second_table) {
  sdint4 rc = ini_read_info_for_diff_ini_low(env, first, first_table);
  if (rc == 0) rc = ini_read_info_for_diff_ini_low(env, second, second_table);
  if (rc < 0) push(env, rc, "ini_read_info_for_diff_ini");
  return rc;
}

sdint4 ini_diff_ini_file(void *env, rt_memobj *mo, const char *first, const char *second, char *out,
                         udint4 out_len) {
  std::vector<ini_diff_entry> a(INI_DIFF_ROWS), b(INI_DIFF_ROWS);
  sdint4 rc = ini_read_info_for_diff_ini(env, first, second, a.data(), b.data());
  if (rc < 0) {
    push(env, rc, "ini_diff_ini_file");
    return rc;
  }
  kxstr *s = kxstr_create(env, mo, 200);
  if (s == nullptr) return EC_MEM;
  kxstr_init(s);
  for (sdint4 n = 0; n < INI_DIFF_ROWS && rc == 0; n++) {
    if (!ini_diff_ini_concerned(n) || (a[n].state == 0 && b[n].state == 0)) continue;
    // A parameter set in just one file is compared with its default for the other, and an empty
    // value counts as the default too. Rows set in neither file were skipped above.
    for (ini_diff_entry *e : {&a[n], &b[n]})
      if (e->state == 0 || e->text[0] == '\0') {
        rc = ini_get_concerned_ini_default_value_2str(env, e, n);
        if (rc < 0) push(env, rc, "ini_diff_ini_file");
      }
    if (rc < 0 || strcmp(a[n].text, b[n].text) == 0) continue;
    // Only the first file's side is listed. If it sets 5 and the second file omits a parameter
    // whose default is 8, the item is NAME(5); a value too long for the table shows as empty
    // parentheses.
    const std::string item =
        std::string(kxini_alter_array_1[n].name) + "(" + (a[n].state == 2 ? "" : a[n].text) + ") ";
    rc = kxstr_append(env, mo, s, item.c_str());
  }
  if (rc == 0 && out != nullptr && out_len > 0) {
    const char *t = kxstr_get_len(s) != 0 ? kxstr_getstr(env, mo, s) : "";
    if (t == nullptr) {
      rc = EC_MEM;
    } else {
      // Longer results are cut to out_len - 1 bytes and still terminated; without differences out
      // becomes an empty string.
      const size_t n = strnlen(t, out_len - 1);
      memcpy(out, t, n);
      out[n] = '\0';
    }
  }
  kxstr_free(env, mo, s);
  return rc;
}
