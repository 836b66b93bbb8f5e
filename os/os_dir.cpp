/*
 * Creates, tests, lists and deletes directories. Creation and the existence tests choose by path:
 * one that belongs to a storage back-end goes to that back-end's table of functions, where an
 * absent slot gives 0, and other paths use POSIX calls. Listing, the emptiness test and deletion
 * work on the local file system alone. A file walk starts with os_dir_get_first_file, goes on with
 * os_dir_get_next_file on the same handle, and needs os_dir_close to release the stream.
 */
#include "os/os_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/kx_base.h"
#include "err/elog.h"
#include "os/os_file.h"

struct os_dir_walk {
  DIR *dir;
};

namespace {

bool local_is_dir(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; false with errno on failure.
bool mkdirs(const char *path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Starts at 1 so that a leading slash yields no empty part. For "/a/b" the cuts fall at 2 and 4,
  // giving "/a" and then "/a/b", so each parent exists before its child.
  for (size_t i = 1; i <= p.size(); i++) {
    if (i != p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (::mkdir(part.c_str(), 0775) == 0) continue;
    // The directory was there before, or another process made it meanwhile; a link to a directory
    // passes too, as stat follows it.
    if (errno == EEXIST && local_is_dir(part.c_str())) continue;
    if (errno == EEXIST) errno = ENOTDIR;
    return false;
  }
  return true;
}

sdint4 dir_create(const char *path, bool log) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) {
    auto f = os_file_vtab_slot(path, dir_create);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  if (mkdirs(path)) return 1;
  if (log) elog_report_ex(ELOG_ERROR, "create directory [%s] failed, errno %d", path, errno);
  return 0;
}

// Regular files only; d_type is not filled by every file system.
bool entry_is_regular(DIR *d, const dirent *e) {
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st;
  return ::fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The name must be strictly longer than the suffix: ".log" does not match ".log", while "a.LOG"
// does. A null suffix acts as an empty one and matches every name that is not empty.
bool suffix_match(const char *name, const char *suffix) {
  size_t n = strlen(name);
  size_t s = suffix == nullptr ? 0 : strlen(suffix);
  return n > s && strcasecmp(name + n - s, suffix == nullptr ? "" : suffix) == 0;
}

bool next_match(DIR *d, const char *suffix, char *name_out) {
  for (;;) {
    errno = 0;
    dirent *e = ::readdir(d);
    if (e == nullptr) return false;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (strlen(e->d_name) >= OS_DIR_NAME_SIZE) continue;
    if (!suffix_match(e->d_name, suffix) || !entry_is_regular(d, e)) continue;
    strcpy(name_out, e->d_name);
    return true;
  }
}

// Empties the directory but leaves its own removal to the caller. Each step is relative to an open
// descriptor, so renaming an ancestor during the walk does not redirect it. After a failure it
// goes on and deletes what it can.
bool delete_tree(int parent, const char *name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = ::fdopendir(fd);
  // On success the stream owns fd and closedir closes it; only this failure path closes it by
  // hand.
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent *e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The call stands left of && so that it runs even when ok is already false.
      ok = delete_tree(fd, e->d_name) && ok;
      ok = (::unlinkat(fd, e->d_name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
    } else {
      ok = (::unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT) && ok;
    }
  }
  ::closedir(d);
  return ok;
}

}  // namespace

sdint4 os_dir_is_exist(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) {
    auto f = os_file_vtab_slot(path, dir_is_exist);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  return local_is_dir(path) ? 1 : 0;
}

sdint4 os_path_is_dir(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) {
    auto f = os_file_vtab_slot(path, path_is_dir);
    // A back-end without path_is_dir is asked through dir_is_exist instead.
    if (f == nullptr) f = os_file_vtab_slot(path, dir_is_exist);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  return local_is_dir(path) ? 1 : 0;
}

sdint4 os_dir_create(const char *path) { return dir_create(path, true); }

sdint4 os_dir_create_without_log(const char *path) { return dir_create(path, false); }

sdint4 os_dir_create_ex(const char *path) {
  if (os_dir_is_exist(path)) {
    // os_dir_is_empty uses opendir and cannot look into a back-end, so an existing directory there
    // is accepted as it is.
    if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) return 1;
    return os_dir_is_empty(path);
  }
  return dir_create(path, true);
}

sdint4 os_dir_is_empty(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  DIR *d = ::opendir(path);
  if (d == nullptr) return 0;
  bool empty = true;
  while (dirent *e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty ? 1 : 0;
}

sdint4 os_dir_delete_ex(const char *path, const char *file, sdint4 line) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) return 0;
  struct stat st;
  // lstat does not follow a link, so a link to a directory fails the next test and its target
  // stays.
  if (::lstat(path, &st) != 0) return errno == ENOENT ? 1 : 0;
  if (!S_ISDIR(st.st_mode)) return 0;
  bool ok = delete_tree(AT_FDCWD, path) && ::rmdir(path) == 0;
  if (!ok)
    elog_report_ex(ELOG_ERROR, "delete directory [%s] failed, errno %d (%s:%d)", path, errno,
                   file ? file : "", line);
  return ok ? 1 : 0;
}

sdint4 os_dir_get_raw_dev(const char *dir, char *names, sdint4 room, sdint4 *count_out) {
  if (count_out != nullptr) *count_out = 0;
  if (dir == nullptr || room < 0 || (names == nullptr && room > 0)) return 0;
  DIR *d = ::opendir(dir);
  if (d == nullptr) return 0;
  sdint4 found = 0;
  while (dirent *e = ::readdir(d)) {
    struct stat st;
    if (::fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) continue;
    if (strlen(e->d_name) >= OS_DIR_NAME_SIZE) continue;
    // Counting goes on past room, so the caller learns the size needed: with room 2 and three
    // devices, two names are written, count_out gets 3 and the result is 0.
    if (found < room) strcpy(names + static_cast<size_t>(found) * OS_DIR_NAME_SIZE, e->d_name);
    found++;
  }
  ::closedir(d);
  if (count_out != nullptr) *count_out = found;
  return found <= room ? 1 : 0;
}

os_dir_walk *os_dir_get_first_file(const char *dir, const char *suffix, char *name_out) {
  if (dir == nullptr || name_out == nullptr) return nullptr;
  name_out[0] = '\0';
  DIR *d = ::opendir(dir);
  if (d == nullptr) return nullptr;
  if (!next_match(d, suffix, name_out)) {
    ::closedir(d);
    return nullptr;
  }
  auto *h = new (std::nothrow) os_dir_walk{d};
  if (h == nullptr) ::closedir(d);
  return h;
}

sdint4 os_dir_get_next_file(os_dir_walk *h, const char *dir, const char *suffix, char *name_out) {
  if (h == nullptr || name_out == nullptr) return 0;
  name_out[0] = '\0';
  return next_match(h->dir, suffix, name_out) ? 1 : 0;
}

void os_dir_close(os_dir_walk *h) {
  if (h == nullptr) return;
  ::closedir(h->dir);
  delete h;
}
