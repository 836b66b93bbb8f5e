// Temporary files and directories under $TMPDIR (else /tmp) that remove
// themselves, and whole-file reads and writes.
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"

namespace testsupport {

// A fresh directory, removed with everything in it at the end (entries the
// test made unreadable included). path is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string &tag = "zql");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  bool ok() const { return !path.empty(); }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
  const char *c_str() const { return path.c_str(); }
  std::string path;
};

// A fresh empty file, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string &tag = "zql");
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  bool ok() const { return !path.empty(); }
  const char *c_str() const { return path.c_str(); }
  std::string path;
};

// Works in another directory for one scope.
class ChdirGuard {
 public:
  explicit ChdirGuard(const std::string &dir);
  ~ChdirGuard();
  ChdirGuard(const ChdirGuard &) = delete;
  ChdirGuard &operator=(const ChdirGuard &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// A directory for files that the server's path checks must not take for
// temporary ones (they refuse /tmp, /var/tmp and $TMPDIR): the build tree,
// or $HOME/.cache/zql-tests when the build tree lies under one of those (a
// clone in /tmp). Made when missing.
std::string disk_base();

// Removes a tree, entries without permissions included.
void remove_tree(const std::string &path);

bool write_file(const std::string &path, const std::string &data);
bool write_file(const std::string &path, const std::vector<udbyte> &data);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
bool read_file(const std::string &path, std::vector<udbyte> *out);

}  // namespace testsupport
