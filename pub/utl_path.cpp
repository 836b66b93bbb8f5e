/*
 * Checks, cuts and resolves path texts. File-name and directory cutting into fixed-size outputs,
 * and the file lookup, write through one bounded copy that empties the output when the text is too
 * long, so nothing is shortened. Those cutting calls accept both '/' and '\', while the sized
 * directory call knows '/' only. The lookup tries the name as given, then the bin directory under
 * KX_HOME.
 */
#include "pub/utl_path.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/kx_base.h"
#include "os/os_file.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Copies n bytes and a NUL into out of KX_PATH_SIZE bytes; false (out
// empty) when they do not fit.
bool put(char *out, const char *s, size_t n) {
  if (n >= KX_PATH_SIZE) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, s, n);
  out[n] = '\0';
  return true;
}

const char *last_sep(const char *path) {
  const char *a = strrchr(path, '/');
  const char *b = strrchr(path, '\\');
  return a > b ? a : b;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

sdint4 is_valid_pathname(const char *path, sdint4 flag) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Paths that os_file recognises as asm or dfs are judged by their own registered check; the
  // length and ';' rules below apply to the rest.
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) {
    auto f = os_file_vtab_slot(path, is_valid_path);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  size_t n = strnlen(path, KX_PATH_MAX_LEN + 1);
  if (n > KX_PATH_MAX_LEN) return 0;
  return memchr(path, ';', n) == nullptr ? 1 : 0;
}

sdint4 is_absolute_dir(const char *path) {
  return path != nullptr && (path[0] == '+' || path[0] == '$' || path[0] == '/') ? 1 : 0;
}

sdint4 is_valid_absolute_path(const char *path) {
  if (!is_absolute_dir(path) || path[1] == '\0') return 0;
  // One character other than '.' and '/' is enough: "/a" passes, "/.." and "//" do not.
  for (const char *p = path + 1; *p != '\0'; p++)
    if (*p != '.' && *p != '/') return 1;
  return 0;
}

sdint4 is_root_dir(const char *path) {
  if (path == nullptr) return 0;
  return strcmp(path, "/") == 0 || strcmp(path, "+") == 0 || strcmp(path, "$/") == 0 ? 1 : 0;
}

void cut_path_end_dir(char *path) {
  if (path == nullptr) return;
  size_t n = strlen(path);
  // The length test keeps a lone "/" intact; "/a/" becomes "/a".
  if (n >= 2 && is_sep(path[n - 1])) path[n - 1] = '\0';
}

sdint4 utl_cut_path(const char *path, char *out) {
  if (out == nullptr) return 0;
  if (path == nullptr) return put(out, "", 0);
  const char *s = last_sep(path);
  const char *name = s != nullptr ? s + 1 : (path[0] == '+' || path[0] == '$') ? path + 1 : path;
  return put(out, name, strlen(name)) ? 1 : 0;
}

sdint4 utl_cut_path_filename(const char *path, char *out) {
  if (out == nullptr) return 0;
  if (path == nullptr) return put(out, "", 0);
  const char *s = last_sep(path);
  // A separator in first place is itself the directory, so "/a" gives "/" and not an empty text.
  if (s == path) return put(out, path, 1) ? 1 : 0;
  if (s != nullptr) return put(out, path, static_cast<size_t>(s - path)) ? 1 : 0;
  if (path[0] == '+' || path[0] == '$') return put(out, path, 1) ? 1 : 0;
  // One byte above KX_PATH_SIZE: a 256-byte directory still fits with the added '/' and the NUL,
  // and the '/' is dropped again below.
  char cwd[KX_PATH_SIZE + 1];
  if (!get_current_dir(cwd, sizeof cwd)) return put(out, "", 0);
  size_t n = strlen(cwd);
  if (n > 1) n--;  // no trailing '/', as for the other directory parts
  return put(out, cwd, n) ? 1 : 0;
}

sdint4 utl_path_get_dir(const char *path, char *out, sdint4 size) {
  if (path == nullptr || out == nullptr || size <= 0) return -6108;
  const char *s = strrchr(path, '/');
  // Without '/' the whole text is kept: "a/b" gives "a", "/a" gives "/", "a" gives "a".
  size_t n = s == nullptr ? strlen(path) : s == path ? 1 : static_cast<size_t>(s - path);
  if (n + 1 > static_cast<size_t>(size)) {
    out[0] = '\0';
    return -6108;
  }
  memcpy(out, path, n);
  out[n] = '\0';
  return 0;
}

sdint4 get_current_dir(char *buf, sdint4 size) {
  if (buf == nullptr || size < 3) return 0;
  // getcwd gets one byte less than the buffer, which leaves room for the '/' appended below.
  if (::getcwd(buf, static_cast<size_t>(size) - 1) == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  size_t n = strlen(buf);
  if (buf[n - 1] != '/') {
    buf[n] = '/';
    buf[n + 1] = '\0';
  }
  return 1;
}

sdint4 get_env_kxhome(char *buf) {
  if (buf == nullptr) return 0;
  buf[0] = '\0';
  const char *home = ::getenv("KX_HOME");
  if (home == nullptr) return 0;
  size_t n = strlen(home);
  if (n == 0 || n > KX_PATH_MAX_LEN) return 0;
  memcpy(buf, home, n + 1);
  return 1;
}

// stat accepts directories too. out must not share storage with name, as it is emptied before name
// is read; a name that exists but is too long fails without trying KX_HOME.
sdint4 kx_get_valid_file_name(const char *name, char *out) {
  if (name == nullptr || out == nullptr || name[0] == '\0') return 0;
  out[0] = '\0';
  struct stat st;
  if (::stat(name, &st) == 0) return put(out, name, strlen(name)) ? 1 : 0;
  char home[KX_PATH_SIZE];
  if (!get_env_kxhome(home)) return 0;
  std::string p(home);
  if (p.back() != '/') p += '/';
  p += "bin/";
  p += name;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return put(out, p.data(), p.size()) ? 1 : 0;
}

// With ',' and exact set, "a,,b" gives three items and "a," two, the last empty; without exact,
// two and one. After an error count_out holds the number of items already stored.
sdint4 utl_path_arg_decode(const char *text, char sep, sdint4 max, sdint4 exact, sdint4 *count_out,
                           char *items_out) {
  if (count_out != nullptr) *count_out = 0;
  if (text == nullptr || max < 0 || (items_out == nullptr && max > 0)) return -5402;
  sdint4 count = 0;
  const char *p = text;
  for (;;) {
    const char *end = strchr(p, sep);
    if (end == nullptr) end = p + strlen(p);
    const char *a = p;
    const char *b = end;
    while (a < b && is_blank(*a)) a++;
    while (b > a && is_blank(b[-1])) b--;
    size_t n = static_cast<size_t>(b - a);
    bool last = *end == '\0';
    // A blank text holds no item, even when empty items are kept.
    bool keep = n > 0 || (exact != 0 && !(last && p == text));
    if (keep) {
      if (n > KX_PATH_MAX_LEN) return -3503;
      if (count >= max) return -5402;
      char *slot = items_out + static_cast<size_t>(count) * KX_PATH_SIZE;
      memcpy(slot, a, n);
      slot[n] = '\0';
      count++;
      if (count_out != nullptr) *count_out = count;
    }
    if (last) break;
    p = end + 1;
  }
  return 0;
}
