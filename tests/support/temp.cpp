/*
 * Creates uniquely named temporary files and directories and removes them when their owner goes
 * out of scope, with whole-file helpers beside them. TempDir and TempFile fill path only on
 * success, and an empty path makes their destructors do nothing. disk_base() looks for the
 * opposite kind of place, one outside the usual temporary directories, by comparing resolved
 * paths. remove_tree() is the deletion that TempDir relies on.
 */
#include "tests/support/temp.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string temp_base() {
  const char *base = getenv("TMPDIR");
  return base && base[0] ? base : "/tmp";
}

bool under(const std::string &path, const char *dir) {
  if (dir == nullptr || dir[0] == '\0') return false;
  char real_dir[PATH_MAX];
  // Symbolic links are resolved so that both sides compare alike; a dir that cannot be resolved is
  // compared as given.
  const std::string d = realpath(dir, real_dir) != nullptr ? real_dir : dir;
  // The character after the prefix must be a slash: /tmp/x lies under /tmp, /tmpfoo does not.
  return path == d || (path.size() > d.size() && path.compare(0, d.size(), d) == 0 &&
                       (d.back() == '/' || path[d.size()] == '/'));
}

bool in_os_temp(const std::string &dir) {
  char real[PATH_MAX];
  const std::string p = realpath(dir.c_str(), real) != nullptr ? real : dir;
  return under(p, "/tmp") || under(p, "/var/tmp") || under(p, getenv("TMPDIR"));
}

}  // namespace

std::string disk_base() {
  if (!in_os_temp(ZQL_BINARY_DIR)) return ZQL_BINARY_DIR;
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return ZQL_BINARY_DIR;
  const std::string cache = std::string(home) + "/.cache";
  const std::string base = cache + "/zql-tests";
  // mkdir makes one level at a time, so the parent comes first; the results are ignored, which
  // lets existing directories be reused.
  mkdir(cache.c_str(), 0700);
  mkdir(base.c_str(), 0700);
  return base;
}

TempDir::TempDir(const std::string &tag) {
  // mkdtemp replaces the six X in place, so tmpl holds the real name afterwards.
  std::string tmpl = temp_base() + "/" + tag + "_XXXXXX";
  if (mkdtemp(tmpl.data())) path = tmpl;
}

TempDir::~TempDir() {
  if (!path.empty()) remove_tree(path);
}

TempFile::TempFile(const std::string &tag) {
  std::string tmpl = temp_base() + "/" + tag + "_XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) {
    ::close(fd);
    path = tmpl;
  }
}

TempFile::~TempFile() {
  if (!path.empty()) ::unlink(path.c_str());
}

ChdirGuard::ChdirGuard(const std::string &dir) {
  std::error_code ec;
  old_ = fs::current_path(ec).string();
  // Without a known old directory there would be no way back, so a failed current_path skips the
  // chdir.
  ok_ = !ec && ::chdir(dir.c_str()) == 0;
}

ChdirGuard::~ChdirGuard() {
  if (ok_ && ::chdir(old_.c_str()) != 0) ok_ = false;
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A directory the test left without permissions: give them back, then again.
  for (auto it = fs::recursive_directory_iterator(
           path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left out because permissions() would follow them and could change a directory
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

bool write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return static_cast<bool>(f);
}

bool write_file(const std::string &path, const std::vector<udbyte> &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool read_file(const std::string &path, std::vector<udbyte> *out) {
  std::ifstream f(path, std::ios::binary);
  // On this failure out keeps its old contents.
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace testsupport
