/*
 * Serves the host's file calls from plain files under root_ and lets a test make chosen calls
 * fail. The constructor registers the functions of table(); opening or creating a file enters its
 * descriptor in open_ under an invented handle, by which later calls find it. Calls with an Op of
 * their own first ask fault() what to do. mu_ guards the faults and the open files, and is
 * recursive because close holds it while calling helpers that lock it again.
 */
#include "tests/support/fault_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testsupport {

// The table holds plain function pointers, which can't capture an object, so they reach the
// back-end through this pointer. Only one FaultFs can therefore be in use at a time, whatever its
// kind.
FaultFs *FaultFs::self_ = nullptr;

FaultFs::FaultFs(Kind kind, const std::string &root, int copies)
    : n_copy(copies), kind_(kind), root_(root) {
  self_ = this;
  os_file_vtab t = table();
  if (kind == kAsm)
    os_file_asm_vtab_reg(&t);
  else
    os_file_dfs_vtab_reg(&t);
}

FaultFs::~FaultFs() {
  if (kind_ == kAsm)
    os_file_asm_vtab_reg(nullptr);
  else
    os_file_dfs_vtab_reg(nullptr);
  // Files the test left open are closed here, after the functions have been unregistered.
  for (const Open &o : open_) ::close(o.fd);
  self_ = nullptr;
}

void FaultFs::add(const Fault &f) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  faults_.push_back(f);
}

void FaultFs::clear() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  faults_.clear();
}

std::string FaultFs::local(const std::string &path) const {
  // With root "/tmp/r", "+DG/kx.ctl" becomes "/tmp/r/DG/kx.ctl" and "$/a/b" becomes "/tmp/r/a/b";
  // a path with neither prefix is appended whole.
  size_t skip = path.rfind("$/", 0) == 0 ? 2 : path.rfind('+', 0) == 0 ? 1 : 0;
  return root_ + "/" + path.substr(skip);
}

std::string FaultFs::path_of(os_handle h) const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (const Open &o : open_)
    if (o.h == h) return o.path;
  return "";
}

int FaultFs::fault(Op op, const std::string &path, os_handle h, int copy) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  // Counted before the faults are looked at, so calls() includes the calls that fail.
  calls_[op]++;
  int result = 0;
  // Each matching fault is used up in turn, and the last one that decides sets the result. With
  // skip = 2 and times = 1, calls 1 and 2 pass, call 3 is hit and call 4 passes again.
  for (Fault &f : faults_) {
    if (f.op != op || (!f.path.empty() && f.path != path) || (f.handle != 0 && f.handle != h) ||
        (f.copy >= 0 && f.copy != copy) || f.times == 0)
      continue;
    if (f.skip > 0) {
      f.skip--;
      continue;
    }
    if (f.times > 0) f.times--;
    // The sleep happens with mu_ held, so calls from other threads that need the lock wait as
    // well.
    if (f.what == kDelay)
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
    else
      result = f.what == kFail ? 1 : f.what == kShort ? 2 : 3;
  }
  return result;
}

// Handles run -2, -3, ... for kAsm and 1000, 1001, ... otherwise. next_ only grows, so a closed
// handle is not given out again by the same object.
os_handle FaultFs::add_open(int fd, const std::string &path) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  // Storage-server handles are below -1; distributed ones 0 .. 0x3FFFFFFF.
  os_handle h = kind_ == kAsm ? -2 - next_++ : 1000 + next_++;
  open_.push_back({h, fd, path});
  return h;
}

int FaultFs::fd_of(os_handle h) const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (const Open &o : open_)
    if (o.h == h) return o.fd;
  return -1;
}

os_file_vtab FaultFs::table() {
  os_file_vtab t{};
  t.open = [](const char *path, sdint4, sdint4) -> os_handle {
    FaultFs *s = self_;
    if (s->fault(kOpen, path, 0, -1)) return OS_INVALID_HANDLE;
    int fd = ::open(s->local(path).c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? OS_INVALID_HANDLE : s->add_open(fd, path);
  };
  t.create = [](const char *path, sdint8 size, sdint4, sdint4 mode) -> os_handle {
    FaultFs *s = self_;
    if (s->fault(kCreate, path, 0, -1)) return OS_INVALID_HANDLE;
    // O_EXCL makes creating a file that already exists fail.
    int fd = ::open(s->local(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return OS_INVALID_HANDLE;
    if (size > 0 && ftruncate(fd, size) != 0) {
      ::close(fd);
      return OS_INVALID_HANDLE;
    }
    return s->add_open(fd, path);
  };
  t.close = [](os_handle h) -> sdint4 {
    FaultFs *s = self_;
    std::lock_guard<std::recursive_mutex> g(s->mu_);
    // An injected fault changes only the return value: the descriptor is closed and its entry
    // removed all the same.
    int f = s->fault(kClose, s->path_of(h), h, -1);
    for (size_t i = 0; i < s->open_.size(); i++)
      if (s->open_[i].h == h) {
        ::close(s->open_[i].fd);
        s->open_.erase(s->open_.begin() + (long)i);
        return f ? 0 : 1;
      }
    return 0;
  };
  auto read = [](os_handle h, sdint4 copy, sdint8 off, void *buf, udint4 len) -> sdint4 {
    FaultFs *s = self_;
    // The copy number matters only for matching faults; the bytes come from the same file for each
    // copy.
    int f = s->fault(kRead, s->path_of(h), h, copy);
    if (f == 1) return 0;
    // A short read of 8192 bytes fills the first 4096 and then reports failure, since n differs
    // from len.
    udint4 want = f == 2 ? len / 2 : len;
    ssize_t n = pread(s->fd_of(h), buf, want, off);
    // The flipped bit leaves the return value at success, so the caller gets damaged data without
    // an error.
    if (f == 3 && len > 0) static_cast<unsigned char *>(buf)[len - 1] ^= 0x01;
    return n == (ssize_t)len ? 1 : 0;
  };
  // Counts as a read of copy 0, so a fault naming copy 0 hits it too.
  t.read_by_offset = [](os_handle h, sdint8 off, void *buf, udint4 len) -> sdint4 {
    return self_->table().nth_copy_read_by_offset(h, 0, off, buf, len);
  };
  t.nth_copy_read_by_offset = read;
  t.write_by_offset = [](os_handle h, sdint8 off, const void *buf, udint4 len) -> sdint4 {
    FaultFs *s = self_;
    // Copy is -1 here, so a fault that names a mirror copy never matches a write.
    int f = s->fault(kWrite, s->path_of(h), h, -1);
    if (f == 1) return 0;
    // A short write leaves the first half in the file and returns 0.
    udint4 n = f == 2 ? len / 2 : len;
    return pwrite(s->fd_of(h), buf, n, off) == (ssize_t)len ? 1 : 0;
  };
  t.size_in_bytes = [](os_handle h) -> sdint8 {
    struct stat st;
    return fstat(self_->fd_of(h), &st) == 0 ? (sdint8)st.st_size : -1;
  };
  t.flush = [](os_handle h) -> sdint4 {
    FaultFs *s = self_;
    if (s->fault(kFlush, s->path_of(h), h, -1)) return 0;
    return fsync(s->fd_of(h)) == 0 ? 1 : 0;
  };
  t.trunc = [](os_handle h, sdint8 len) -> sdint4 {
    FaultFs *s = self_;
    if (s->fault(kTrunc, s->path_of(h), h, -1)) return 0;
    return ftruncate(s->fd_of(h), len) == 0 ? 1 : 0;
  };
  t.delete_file = [](const char *path) -> sdint4 {
    // A file that is already gone counts as deleted.
    return ::unlink(self_->local(path).c_str()) == 0 || errno == ENOENT ? 1 : 0;
  };
  t.file_is_exist = [](const char *path) -> sdint4 {
    struct stat st;
    return ::stat(self_->local(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
  };
  t.dir_is_exist = [](const char *path) -> sdint4 {
    struct stat st;
    return ::stat(self_->local(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
  };
  t.path_is_dir = t.dir_is_exist;
  t.dir_create = [](const char *path) -> sdint4 {
    return ::mkdir(self_->local(path).c_str(), 0775) == 0 || errno == EEXIST ? 1 : 0;
  };
  t.is_valid_path = [](const char *) -> sdint4 { return 1; };
  t.get_file_n_copy = [](os_handle, sdint4 *word, sdint4 *n) -> sdint4 {
    *word = 0;
    *n = self_->n_copy;
    return 1;
  };
  t.conn_connected = []() -> sdint4 { return self_->connected ? 1 : 0; };
  return t;
}

}  // namespace testsupport
