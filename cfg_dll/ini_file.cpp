// Crash-safe file replacement; see ini_file.h.
#include "cfg_dll/ini_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "os/os_mem.h"

namespace {

std::atomic<void (*)(sdint4)> g_probe{nullptr};
std::atomic<udint4> g_seq{0};

void probe(sdint4 step) {
  void (*p)(sdint4) = g_probe.load();
  if (p != nullptr) p(step);
}

std::string dir_of(const std::string &p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

// Follows symbolic links to the file that is to be replaced.
bool resolve(const char *path, std::string *out) {
  std::string cur = path;
  // The limit ends a circle of links, which is then reported as a failure.
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    // A name that lstat cannot examine counts as found, so a new file, or the target of a dangling
    // link, can be created.
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = cur;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    // A relative link is read from the directory the link lies in, not from the working directory.
    cur = buf[0] == '/' ? std::string(buf) : dir_of(cur) + "/" + buf;
  }
  return false;
}

bool write_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    probe(INI_FILE_STEP_WRITE);
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    // A short write loops for the rest; zero bytes written counts as failure so that the loop
    // cannot spin.
    if (n <= 0) return false;
    data += n;
    len -= (size_t)n;
  }
  return true;
}

}  // namespace

extern "C" {

void ini_file_set_probe(void (*p)(sdint4 step)) { g_probe.store(p); }

void ini_text_buf_init(ini_text_buf *b) { memset(b, 0, sizeof *b); }

void ini_text_buf_free(ini_text_buf *b) {
  os_free(b->data);
  memset(b, 0, sizeof *b);
}

void ini_text_buf_printf(ini_text_buf *b, const char *fmt, ...) {
  // After one failure further appends do nothing, so a caller can test failed once at the end.
  if (b->failed) return;
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap while measuring, so the real output needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    b->failed = 1;
    va_end(ap2);
    return;
  }
  // One byte is added for the NUL, which len leaves out so the next append writes over it. An
  // empty buffer taking 300 characters needs 301 and doubles 256 to 512.
  size_t need = b->len + (size_t)n + 1;
  if (need > b->cap) {
    size_t cap = b->cap != 0 ? b->cap : 256;
    while (cap < need) cap *= 2;
    char *d = (char *)os_malloc(cap);
    if (d == nullptr) {
      b->failed = 1;
      va_end(ap2);
      return;
    }
    if (b->len > 0) memcpy(d, b->data, b->len);
    os_free(b->data);
    b->data = d;
    b->cap = cap;
  }
  vsnprintf(b->data + b->len, b->cap - b->len, fmt, ap2);
  va_end(ap2);
  b->len += (size_t)n;
}

sdint4 ini_file_replace(rt_env *env, const char *path, const char *data, size_t len) {
  return ini_file_replace_mode(env, path, data, len, -1);
}

sdint4 ini_file_replace_mode(rt_env *env, const char *path, const char *data, size_t len,
                             sdint4 mode_in) {
  auto fail = [&](const std::string &tmp) {
    if (!tmp.empty()) unlink(tmp.c_str());
    kxerr_stk_push(env, -9728, "ini_file_replace", KXERR_TYPE_DEFAULT);
    return (sdint4)-9728;
  };
  std::string target;
  if (path == nullptr || !resolve(path, &target)) return fail("");
  mode_t mode = 0644;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail("");
    mode = st.st_mode & 07777;
  }
  if (mode_in >= 0) mode = (mode_t)mode_in & 07777;
  std::string dir = dir_of(target);
  std::string base =
      target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; tries++) {
    tmp = dir + "/." + base + ".tmp" + std::to_string(getpid()) + "." +
          std::to_string(g_seq.fetch_add(1));
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail("");
  }
  if (fd < 0) return fail("");
  // open applies the umask, so fchmod sets the exact mode: 0664 under umask 022 would otherwise
  // end as 0644.
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, data, len);
  if (ok) {
    probe(INI_FILE_STEP_FSYNC);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = fsync(fd) == 0;
  }
  // close stands first so it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  if (ok) {
    probe(INI_FILE_STEP_RENAME);
    ok = rename(tmp.c_str(), target.c_str()) == 0;
  }
  if (!ok) return fail(tmp);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    probe(INI_FILE_STEP_FSYNC);
    // Its result is not used, since the new file is already in place.
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // extern "C"
