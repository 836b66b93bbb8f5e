/*
 * Serves files on three kinds of storage through one set of calls: local files, and two back-ends
 * reached through tables of function pointers registered at run time. The start of a path or the
 * value of a handle picks the target. Local handles are plain descriptors, handles below -1 belong
 * to one back-end, and those with OS_FILE_DFS_BIT set belong to the other, whose own handle is the
 * value without that bit. A back-end's files can be opened only once its table is registered.
 * Local transfers repeat interrupted calls and carry unaligned direct I/O through an aligned
 * buffer.
 */
#include "os/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/kx_base.h"
#include "err/elog.h"

namespace {

// --- back-end tables --------------------------------------------------------

enum { BK_ASM = 0, BK_DFS = 1 };

std::atomic<const os_file_vtab *> g_vtab[2];
std::mutex g_vtab_mutex;
// Tables replaced by a later registration stay alive: a reader may hold one.
std::vector<const os_file_vtab *> *g_vtab_retired;

// The acquire load pairs with the exchange in vtab_reg, so a reader that sees a new pointer also
// sees the copied slots behind it.
const os_file_vtab *vtab(int kind) { return g_vtab[kind].load(std::memory_order_acquire); }

// Publishes a private copy, so the caller's table need not outlive the call. A null table, or one
// of zero bytes throughout, takes the back-end away again. The mutex orders registrations and
// guards g_vtab_retired; readers take no lock.
void vtab_reg(int kind, const os_file_vtab *tab) {
  std::lock_guard<std::mutex> g(g_vtab_mutex);
  const os_file_vtab *copy = nullptr;
  static const os_file_vtab empty = {};
  if (tab != nullptr && memcmp(tab, &empty, sizeof empty) != 0) copy = new os_file_vtab(*tab);
  const os_file_vtab *old = g_vtab[kind].exchange(copy, std::memory_order_acq_rel);
  if (old != nullptr) {
    if (g_vtab_retired == nullptr) g_vtab_retired = new std::vector<const os_file_vtab *>;
    g_vtab_retired->push_back(old);
  }
}

// The slot of a back-end, or null when the back-end or the slot is absent.
#define VSLOT(kind, name) (vtab(kind) != nullptr ? vtab(kind)->name : nullptr)

const char *bk_name(int kind) {
  return kind == BK_ASM ? "storage server" : "distributed file system";
}

void log_absent(int kind, const char *what, const char *path) {
  elog_report_ex(ELOG_WARNING, "%s: no %s for [%s]", what, bk_name(kind), path ? path : "");
}

// -1 local, else the back-end kind of the path.
int path_backend(const char *path) {
  if (os_file_path_is_asm(path)) return BK_ASM;
  if (os_file_path_is_dfs(path)) return BK_DFS;
  return -1;
}

// Splits the integer range: below -1 is BK_ASM, non-negative with OS_FILE_DFS_BIT set is BK_DFS,
// and the rest is local. The invalid handle -1 thus falls to the local functions, which deal with
// it.
int handle_backend(os_handle h) {
  if (h < -1) return BK_ASM;
  if (h >= 0 && (h & OS_FILE_DFS_BIT) != 0) return BK_DFS;
  return -1;
}

os_handle dfs_inner(os_handle h) { return h & ~OS_FILE_DFS_BIT; }

// Marks a back-end handle with the bit. One that already carries the bit would come back from
// dfs_inner as a different handle, so it is turned into the invalid one.
os_handle dfs_outer(os_handle h) {
  if (h < 0) return OS_INVALID_HANDLE;
  if ((h & OS_FILE_DFS_BIT) != 0) return OS_INVALID_HANDLE;  // out of the back-end's range
  return h | OS_FILE_DFS_BIT;
}

// Turns what a back-end returned into a handle for callers. BK_ASM must return a value below -1: a
// 5, say, would later be taken for local descriptor 5, so it becomes OS_INVALID_HANDLE.
os_handle bk_handle(int kind, os_handle h) {
  if (kind == BK_DFS) return dfs_outer(h);
  return h < -1 ? h : OS_INVALID_HANDLE;
}

os_handle bk_inner(int kind, os_handle h) { return kind == BK_DFS ? dfs_inner(h) : h; }

// --- local helpers ------------------------------------------------------------

std::atomic<int> g_direct_io{0};
std::atomic<int> g_fast_extend{0};
std::atomic<int> g_dfs_page_size{0};
std::atomic<int> g_dfs_extra_check{0};

int open_local(const char *path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  return os_file_fd_above_std(fd);
}

bool is_device_mode(mode_t m) { return S_ISBLK(m) || S_ISCHR(m); }

// Opens with O_DIRECT|O_DSYNC; a file system without direct I/O gets O_DSYNC.
int open_direct(const char *path, int flags) {
  int fd = open_local(path, flags | O_DIRECT | O_DSYNC, 0);
  if (fd < 0 && errno == EINVAL) {
    elog_report_ex(ELOG_WARNING, "direct I/O refused for [%s], using synchronous I/O", path);
    fd = open_local(path, flags | O_DSYNC, 0);
  }
  return fd;
}

bool aligned(const void *p, sdint8 off, size_t len) {
  return (reinterpret_cast<uintptr_t>(p) % OS_FILE_DIO_ALIGN) == 0 &&
         off % OS_FILE_DIO_ALIGN == 0 && len % OS_FILE_DIO_ALIGN == 0;
}

// Exact pread; false on error or end of file before len bytes.
bool pread_all(int fd, sdint8 off, void *buf, size_t len) {
  auto *p = static_cast<char *>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    off += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, sdint8 off, const void *buf, size_t len) {
  const auto *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t n = ::pwrite(fd, p, len, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    off += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct aligned_buf {
  void *p = nullptr;
  explicit aligned_buf(size_t n) {
    // A size of 0 asks for one unit instead, since posix_memalign may answer 0 with null. After a
    // failure p is reset, so that null is the one sign of failure and the destructor can still
    // call free.
    if (posix_memalign(&p, OS_FILE_DIO_ALIGN, n == 0 ? OS_FILE_DIO_ALIGN : n) != 0) p = nullptr;
  }
  ~aligned_buf() { free(p); }
};

// A direct read of any buffer, offset and length: widened to whole units and
// bounced through an aligned buffer. Plain handles, and direct ones given
// aligned arguments, never get here.
bool bounce_read(int fd, sdint8 off, void *buf, udint4 len) {
  // Example with a unit of 512: off 700 and len 100 give start 512 and end 800, rounded up to
  // 1024, so span is 512. The caller's bytes begin at 700 - 512 = 188 in the buffer, and at least
  // 288 bytes must arrive.
  sdint8 start = off - off % OS_FILE_DIO_ALIGN;
  sdint8 end = off + len;
  end = (end + OS_FILE_DIO_ALIGN - 1) / OS_FILE_DIO_ALIGN * OS_FILE_DIO_ALIGN;
  size_t span = static_cast<size_t>(end - start);
  aligned_buf b(span);
  if (b.p == nullptr) return false;
  // The widened tail may lie past the end of the file: a short read there is
  // fine as long as the caller's bytes came.
  auto *p = static_cast<char *>(b.p);
  size_t got = 0;
  while (got < span) {
    ssize_t n = ::pread(fd, p + got, span - got, start + static_cast<sdint8>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got % OS_FILE_DIO_ALIGN != 0) break;  // end of file inside a unit
  }
  if (static_cast<sdint8>(got) < off - start + len) return false;
  memcpy(buf, p + (off - start), len);
  return true;
}

// The direct flag is asked only when the kernel refuses the arguments, so a
// plain read costs one pread.
bool local_read(int fd, sdint8 off, void *buf, udint4 len) {
  if (len == 0) return true;
  if (pread_all(fd, off, buf, len)) return true;
  if (errno != EINVAL || !os_file_is_direct(fd) || aligned(buf, off, len)) return false;
  return bounce_read(fd, off, buf, len);
}

// Direct writes need whole units at aligned offsets; only the buffer is
// bounced (a partial unit would need a read-modify-write the caller owns).
bool local_write(int fd, sdint8 off, const void *buf, udint4 len) {
  if (len == 0) return true;
  if (pwrite_all(fd, off, buf, len)) return true;
  if (errno != EINVAL || !os_file_is_direct(fd) || aligned(buf, off, len)) return false;
  if (off % OS_FILE_DIO_ALIGN != 0 || len % OS_FILE_DIO_ALIGN != 0) {
    elog_report_ex(ELOG_ERROR, "direct write of %u bytes at %lld is not in %d-byte units", len,
                   static_cast<long long>(off), OS_FILE_DIO_ALIGN);
    errno = EINVAL;
    return false;
  }
  aligned_buf b(len);
  if (b.p == nullptr) return false;
  memcpy(b.p, buf, len);
  return pwrite_all(fd, off, b.p, len);
}

bool local_flush(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Character devices and pipes cannot be flushed; nothing is pending there.
  return rc == 0 || errno == EINVAL || errno == EROFS;
}

// Writes zeros in pieces of up to 1 MiB. On a direct handle the last piece is rounded up, so the
// file can end beyond off + len: with a unit of 512, 1000 bytes are written as 1024. Both callers
// therefore cut the file to its exact size afterwards.
bool write_zeros(int fd, sdint8 off, sdint8 len) {
  const size_t chunk = 1 << 20;
  aligned_buf b(chunk);
  if (b.p == nullptr) return false;
  memset(b.p, 0, chunk);
  while (len > 0) {
    size_t n = len > static_cast<sdint8>(chunk) ? chunk : static_cast<size_t>(len);
    // Keep whole units for direct handles; the last unit is padded in size.
    size_t w = os_file_is_direct(fd)
                   ? (n + OS_FILE_DIO_ALIGN - 1) / OS_FILE_DIO_ALIGN * OS_FILE_DIO_ALIGN
                   : n;
    if (w > chunk) w = chunk;
    if (!pwrite_all(fd, off, b.p, w)) return false;
    off += n;
    len -= static_cast<sdint8>(n);
  }
  return true;
}

// Creates a new local file of size bytes and returns its descriptor. O_EXCL makes an existing file
// an error, so the unlink after a failure concerns a file that this call created. With zero set
// the bytes are really written; otherwise os_file_extend reserves the space.
os_handle create_local(const char *path, mode_t mode, sdint8 size, bool zero) {
  int fd = open_local(path, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd < 0) return OS_INVALID_HANDLE;
  bool ok = true;
  if (size > 0) {
    ok = zero ? write_zeros(fd, 0, size) && ::ftruncate(fd, size) == 0
              : os_file_extend(fd, 0, size) != 0;
  }
  if (!ok) {
    // close and unlink may overwrite errno, so the first cause is kept for the log and the caller.
    int e = errno;
    ::close(fd);
    ::unlink(path);
    errno = e;
    elog_report_ex(ELOG_ERROR, "cannot create [%s] of %lld bytes, errno %d", path,
                   static_cast<long long>(size), e);
    return OS_INVALID_HANDLE;
  }
  return fd;
}

}  // namespace

// --- tables -------------------------------------------------------------------

void os_file_asm_vtab_reg(const os_file_vtab *tab) { vtab_reg(BK_ASM, tab); }
void os_file_dfs_vtab_reg(const os_file_vtab *tab) {
  vtab_reg(BK_DFS, tab);
  // Settings given before the back-end arrived reach it now.
  if (auto f = VSLOT(BK_DFS, set_page_size); f && g_dfs_page_size.load() != 0)
    f(g_dfs_page_size.load());
  if (auto f = VSLOT(BK_DFS, set_read_extra_check_flag)) f(g_dfs_extra_check.load());
}

// Null for a local path and for a back-end without a table. The pointer stays valid after a later
// registration, because replaced tables are kept.
const os_file_vtab *os_file_vtab_of_path(const char *path) {
  int kind = path_backend(path);
  return kind < 0 ? nullptr : vtab(kind);
}

// --- path kinds ------------------------------------------------------------------

sdint4 os_file_path_is_asm(const char *path) { return path != nullptr && path[0] == '+'; }

sdint4 os_file_path_is_dfs(const char *path) {
  return path != nullptr && path[0] == '$' && path[1] == '/';
}

sdint4 os_file_type_via_path(const char *path) {
  if (os_file_path_is_asm(path)) return OS_FILE_TYPE_ASM;
  if (os_file_path_is_dfs(path)) return OS_FILE_TYPE_DFS;
  struct stat st;
  if (path != nullptr && ::stat(path, &st) == 0 && is_device_mode(st.st_mode))
    return OS_FILE_TYPE_DEVICE;
  return OS_FILE_TYPE_OTHER;
}

sdint4 os_file_type_via_id(os_handle h) {
  if (h == OS_INVALID_HANDLE) return OS_FILE_TYPE_NONE;
  if (h < 0) return OS_FILE_TYPE_ASM;
  if ((h & OS_FILE_DFS_BIT) != 0) return OS_FILE_TYPE_DFS;
  struct stat st;
  if (::fstat(h, &st) == 0 && is_device_mode(st.st_mode)) return OS_FILE_TYPE_DEVICE;
  return OS_FILE_TYPE_OTHER;
}

// --- local files ------------------------------------------------------------------

int os_file_fd_above_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // A descriptor from 0 to 2 turns up when the process runs with a standard stream closed; left
  // there, the file would receive whatever is printed to that stream. The duplicate gets the
  // lowest free number from 3 up, and the original is closed either way.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  ::close(fd);
  errno = e;
  return moved < 0 ? -1 : moved;
}

// Tries read and write first and settles for read-only when permissions or a read-only file system
// forbid writing, so a valid handle does not promise that writes work. The path is always taken as
// local.
os_handle os_file_open_normal(const char *path) {
  if (path == nullptr || path[0] == '\0') return OS_INVALID_HANDLE;
  int fd = open_local(path, O_RDWR, 0);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = open_local(path, O_RDONLY, 0);
  return fd;
}

os_handle os_file_create_normal(const char *path) {
  return os_file_create_normal_with_copy(path, 0, 1, 0664);
}

// Creates a new, empty file. A local one gets the permission bits of mode less the process umask,
// and an existing local file makes the call fail. n_copy goes to a back-end and has no effect on a
// local file.
os_handle os_file_create_normal_with_copy(const char *path, sdint4 flags, sdint4 n_copy,
                                          sdint4 mode) {
  if (path == nullptr || path[0] == '\0') return OS_INVALID_HANDLE;
  int kind = path_backend(path);
  if (kind >= 0) {
    auto f = VSLOT(kind, create);
    if (f == nullptr) {
      log_absent(kind, "os_file_create_normal_with_copy", path);
      return OS_INVALID_HANDLE;
    }
    return bk_handle(kind, f(path, 0, n_copy, mode));
  }
  return open_local(path, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 07777));
}

// Does one read at the current position. Fewer bytes than size still give 1, and the end of the
// file gives 1 with *read_out 0, so callers must look at the count.
sdint4 os_file_read_normal(os_handle fd, void *buf, udint4 size, udint4 *read_out) {
  if (read_out != nullptr) *read_out = 0;
  if (fd < 0 || (buf == nullptr && size > 0)) return 0;
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  if (read_out != nullptr) *read_out = static_cast<udint4>(n);
  return 1;
}

sdint4 os_file_write_normal(os_handle fd, const void *buf, udint4 len) {
  if (fd < 0 || (buf == nullptr && len > 0)) return 0;
  const auto *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += n;
    len -= static_cast<udint4>(n);
  }
  return 1;
}

// All len bytes must come: a range that runs past the end of the file gives 0. The handle's own
// position does not change.
sdint4 os_file_read_by_offset_normal(os_handle fd, sdint8 offset, void *buf, udint4 len) {
  if (fd < 0 || offset < 0 || (buf == nullptr && len > 0)) return 0;
  return local_read(fd, offset, buf, len) ? 1 : 0;
}

sdint4 os_file_write_by_offset_normal(os_handle fd, sdint8 offset, const void *buf, udint4 len) {
  if (fd < 0 || offset < 0 || (buf == nullptr && len > 0)) return 0;
  return local_write(fd, offset, buf, len) ? 1 : 0;
}

sdint4 os_file_trunc_normal(os_handle fd, sdint8 len) {
  if (fd < 0 || len < 0) return 0;
  int rc;
  do {
    rc = ::ftruncate(fd, len);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && local_flush(fd) ? 1 : 0;
}

// Flushes before closing, because a late write error would otherwise go unseen, and closes even
// when the flush fails; the result is then 0. Closing OS_INVALID_HANDLE succeeds, so callers may
// close without a test.
sdint4 os_file_close_normal(os_handle fd) {
  if (fd == OS_INVALID_HANDLE) return 1;
  if (fd < 0) return 0;
  bool flushed = local_flush(fd);
  // close is never retried: the descriptor is gone even when it says EINTR.
  bool closed = ::close(fd) == 0 || errno == EINTR;
  return flushed && closed ? 1 : 0;
}

// --- any back-end -------------------------------------------------------------------

os_handle os_file_open_real(const char *path, sdint4 mode, sdint4 flags, const char *file,
                            sdint4 line) {
  if (path == nullptr || path[0] == '\0') return OS_INVALID_HANDLE;
  int kind = path_backend(path);
  if (kind >= 0) {
    auto f = VSLOT(kind, open);
    if (f == nullptr) {
      log_absent(kind, "os_file_open_real", path);
      return OS_INVALID_HANDLE;
    }
    return bk_handle(kind, f(path, mode, flags));
  }
  int acc = mode == OS_FILE_MODE_READ ? O_RDONLY : mode == OS_FILE_MODE_WRITE ? O_WRONLY : O_RDWR;
  struct stat st;
  bool exists = ::stat(path, &st) == 0;
  // A read-only open of a directory would succeed, so it is turned down here.
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return OS_INVALID_HANDLE;
  }
  bool device = exists && is_device_mode(st.st_mode);
  // Devices are opened direct whatever the flags say; for other files the caller's flag or the
  // global switch decides.
  bool direct = device || (flags & OS_FILE_FLAG_DIRECT) != 0 || g_direct_io.load() != 0;
  int fd = direct ? open_direct(path, acc) : open_local(path, acc, 0);
  if (fd < 0 && mode == OS_FILE_MODE_RW_FALLBACK &&
      (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = direct ? open_direct(path, O_RDONLY) : open_local(path, O_RDONLY, 0);
  if (fd < 0)
    elog_report_ex(ELOG_INFO, "open [%s] failed, errno %d (%s:%d)", path, errno, file ? file : "",
                   line);
  return fd;
}

// Reads from whichever storage owns the handle. A back-end gets its own handle, with the mark
// stripped for BK_DFS, and any nonzero answer becomes 1.
sdint4 os_file_read_by_offset(os_handle h, sdint8 offset, void *buf, udint4 len) {
  int kind = handle_backend(h);
  if (kind < 0) return os_file_read_by_offset_normal(h, offset, buf, len);
  auto f = VSLOT(kind, read_by_offset);
  if (f == nullptr || offset < 0 || (buf == nullptr && len > 0)) return 0;
  return f(bk_inner(kind, h), offset, buf, len) != 0 ? 1 : 0;
}

sdint4 os_file_read_by_offset_low(void *session, os_handle h, sdint8 offset, void *buf,
                                  udint4 len) {
  return os_file_read_by_offset(h, offset, buf, len);
}

sdint4 os_file_write_by_offset(os_handle h, sdint8 offset, const void *buf, udint4 len) {
  int kind = handle_backend(h);
  if (kind < 0) return os_file_write_by_offset_normal(h, offset, buf, len);
  auto f = VSLOT(kind, write_by_offset);
  if (f == nullptr || offset < 0 || (buf == nullptr && len > 0)) return 0;
  return f(bk_inner(kind, h), offset, buf, len) != 0 ? 1 : 0;
}

sdint4 os_file_nth_copy_read_by_offset(sdint4 flags, os_handle h, sdint4 copy, sdint8 offset,
                                       void *buf, udint4 len) {
  int kind = handle_backend(h);
  if (kind >= 0) {
    // Without this slot, and for local files, copy is left aside and the ordinary read is used.
    if (auto f = VSLOT(kind, nth_copy_read_by_offset)) {
      if (offset < 0 || (buf == nullptr && len > 0)) return 0;
      return f(bk_inner(kind, h), copy, offset, buf, len) != 0 ? 1 : 0;
    }
  }
  return os_file_read_by_offset(h, offset, buf, len);
}

sdint4 os_file_flush(os_handle h) {
  int kind = handle_backend(h);
  bool ok;
  if (kind < 0) {
    ok = h >= 0 && local_flush(h);
  } else {
    auto f = VSLOT(kind, flush);
    ok = f != nullptr && f(bk_inner(kind, h)) != 0;
  }
  if (!ok) elog_report_ex(ELOG_ERROR, "os_file_flush of handle %d failed, errno %d", h, errno);
  return ok ? 1 : 0;
}

sdint8 os_file_size_in_bytes(os_handle h) {
  int kind = handle_backend(h);
  if (kind >= 0) {
    auto f = VSLOT(kind, size_in_bytes);
    return f != nullptr ? f(bk_inner(kind, h)) : -1;
  }
  if (h < 0) return -1;
  struct stat st;
  if (::fstat(h, &st) != 0) return -1;
  // fstat gives no usable size for a block device, hence the request to the driver.
  if (S_ISBLK(st.st_mode)) {
    // Asked of the device, not by seeking: the handle's position stays.
    uint64_t bytes = 0;
    return ::ioctl(h, BLKGETSIZE64, &bytes) == 0 ? static_cast<sdint8>(bytes) : -1;
  }
  return st.st_size;
}

sdint4 os_file_close(os_handle h) {
  int kind = handle_backend(h);
  if (kind < 0) return os_file_close_normal(h);
  auto f = VSLOT(kind, close);
  return f != nullptr && f(bk_inner(kind, h)) != 0 ? 1 : 0;
}

sdint4 os_file_trunc(const char *path, os_handle h, sdint8 len) {
  int kind = handle_backend(h);
  // The path has a say only when the handle looks local; a back-end path then sends the call to
  // that back-end.
  if (kind < 0 && path != nullptr && path_backend(path) >= 0) kind = path_backend(path);
  if (kind < 0) return os_file_trunc_normal(h, len);
  auto f = VSLOT(kind, trunc);
  return f != nullptr && len >= 0 && f(bk_inner(kind, h), len) != 0 ? 1 : 0;
}

// Creates a new file of size bytes. Locally the space is set aside through os_file_extend, so a
// full disk shows up now and not at a later write.
os_handle os_file_create_with_copy(void *ctx, const char *path, sdint8 size, sdint4 n_copy) {
  if (path == nullptr || path[0] == '\0' || size < 0) return OS_INVALID_HANDLE;
  int kind = path_backend(path);
  if (kind >= 0) {
    auto f = VSLOT(kind, create);
    if (f == nullptr) {
      log_absent(kind, "os_file_create_with_copy", path);
      return OS_INVALID_HANDLE;
    }
    return bk_handle(kind, f(path, size, n_copy, 0664));
  }
  return create_local(path, 0664, size, false);
}

// On a back-end this is os_file_create_with_copy with a single copy, and init is left aside. For a
// local file a nonzero init writes real zeros unless fast extend is on; reserved space reads as
// zeros as well.
os_handle os_file_create_with_init(void *ctx, const char *path, sdint8 size, sdint4 kind_arg,
                                   sdint4 init) {
  if (path == nullptr || path[0] == '\0' || size < 0) return OS_INVALID_HANDLE;
  int kind = path_backend(path);
  if (kind >= 0) return os_file_create_with_copy(ctx, path, size, 1);
  return create_local(path, 0664, size, init != 0 && g_fast_extend.load() == 0);
}

sdint4 os_file_delete(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  int kind = path_backend(path);
  if (kind >= 0) {
    auto f = VSLOT(kind, delete_file);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  return ::unlink(path) == 0 || errno == ENOENT ? 1 : 0;
}

sdint4 os_file_is_exist(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  int kind = path_backend(path);
  if (kind >= 0) {
    auto f = VSLOT(kind, file_is_exist);
    return f != nullptr && f(path) != 0 ? 1 : 0;
  }
  struct stat st;
  return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

// A back-end path is accepted by its form alone, without asking whether the file exists; a local
// one must be an existing regular file or device.
sdint4 os_file_is_valid(const char *path) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (path_backend(path) >= 0) return 1;
  struct stat st;
  return ::stat(path, &st) == 0 && (S_ISREG(st.st_mode) || is_device_mode(st.st_mode)) ? 1 : 0;
}

sdint4 os_file_get_fs_stat(const char *path, sdint8 *total_out, sdint8 *free_out) {
  if (path == nullptr || path[0] == '\0') return 0;
  struct statvfs vfs;
  int rc = ::statvfs(path, &vfs);
  if (rc != 0 && errno == ENOENT) {
    // A file still to be created: ask about its directory.
    const char *slash = strrchr(path, '/');
    // "/data/x.dat" asks about "/data", "/x.dat" about "/" and "x.dat" about ".".
    std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    rc = ::statvfs(dir.c_str(), &vfs);
  }
  if (rc != 0) return 0;
  if (total_out != nullptr) *total_out = static_cast<sdint8>(vfs.f_blocks) * vfs.f_frsize;
  // f_bavail leaves out the blocks reserved for root, so this is what an ordinary process can
  // fill. The counts are in f_frsize units: 1000 blocks of 4096 give 4096000 bytes.
  if (free_out != nullptr) *free_out = static_cast<sdint8>(vfs.f_bavail) * vfs.f_frsize;
  return 1;
}

// Returns 1 when bytes do not fit and 0 when they do; an exact fit passes. The answer is a
// snapshot: others may use up the space before the caller writes.
sdint4 os_file_check_overflow(const char *path, sdint4 unused, sdint8 bytes) {
  sdint8 avail = 0;
  int kind = path_backend(path);
  bool known;
  if (kind >= 0) {
    auto f = VSLOT(kind, free_space);
    known = f != nullptr && f(path, &avail) != 0;
  } else {
    known = os_file_get_fs_stat(path, nullptr, &avail) != 0;
  }
  // Space that cannot be confirmed is treated as missing: the caller then
  // refuses to write instead of running out half-way.
  return !known || avail < bytes ? 1 : 0;
}

sdint4 os_file_check_postfix(const char *name) {
  if (name == nullptr) return 0;
  size_t n = strlen(name);
  // A bare ".txt" has four characters and is turned down; "a.TXT" passes, since case is ignored.
  if (n <= 4) return 0;
  const char *s = name + n - 4;
  return strcasecmp(s, ".txt") == 0 || strcasecmp(s, ".log") == 0 || strcasecmp(s, ".ini") == 0 ? 1
                                                                                                : 0;
}

// Copies in pieces of 1 MiB between any two kinds of storage. A local target takes its name only
// after all bytes are written and flushed; a back-end target is deleted before the copy and again
// if the copy fails.
sdint4 os_file_copy(const char *src, const char *dst, sdint4 flags) {
  if (src == nullptr || dst == nullptr || src[0] == '\0' || dst[0] == '\0') return 0;
  os_handle in = os_file_open_real(src, OS_FILE_MODE_READ, 0, KX_FLINE);
  if (in == OS_INVALID_HANDLE) return 0;
  // The size is taken once: bytes added to the source later are not copied, and a local source
  // that shrinks makes a read fail.
  sdint8 size = os_file_size_in_bytes(in);
  if (size < 0) {
    os_file_close(in);
    return 0;
  }
  // A local target is written beside itself and renamed over it, so a failed
  // copy leaves the old target whole.
  bool local_dst = path_backend(dst) < 0;
  std::string tmp = local_dst ? std::string(dst) + ".kxcpXXXXXX" : std::string(dst);
  os_handle out;
  if (local_dst) {
    static std::atomic<unsigned> seq{0};
    out = OS_INVALID_HANDLE;
    // The process number and the counter make a clash unlikely, and O_EXCL catches one that
    // happens: EEXIST moves on to the next number, up to 100 tries, while another error ends the
    // loop.
    for (int i = 0; i < 100 && out == OS_INVALID_HANDLE; i++) {
      tmp = std::string(dst) + ".kxcp" + std::to_string(::getpid()) + "_" +
            std::to_string(seq.fetch_add(1));
      out = open_local(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0664);
      if (out < 0 && errno != EEXIST) break;
    }
  } else {
    os_file_delete(dst);
    out = os_file_create_with_copy(nullptr, dst, 0, 1);
  }
  if (out == OS_INVALID_HANDLE) {
    os_file_close(in);
    return 0;
  }
  const udint4 chunk = 1 << 20;
  std::vector<char> buf(chunk);
  bool ok = true;
  for (sdint8 off = 0; ok && off < size;) {
    udint4 n = size - off > chunk ? chunk : static_cast<udint4>(size - off);
    ok = os_file_read_by_offset(in, off, buf.data(), n) &&
         os_file_write_by_offset(out, off, buf.data(), n);
    off += n;
  }
  os_file_close(in);
  // The close stands before the test of ok so that it runs in any case. For a local file it also
  // flushes, so the data is written out before the rename makes it visible.
  ok = os_file_close(out) != 0 && ok;
  if (local_dst) {
    // The temporary file lies in the target's directory, so rename swaps it in as one step and
    // readers find the old file or the new one, never a part.
    if (ok) ok = ::rename(tmp.c_str(), dst) == 0;
    if (!ok) ::unlink(tmp.c_str());
  } else if (!ok) {
    os_file_delete(dst);
  }
  if (!ok) elog_report_ex(ELOG_ERROR, "copy of [%s] to [%s] failed", src, dst);
  return ok ? 1 : 0;
}

// --- back-end services --------------------------------------------------------------

sdint4 os_asm_get_file_create_time(const char *path, sdint8 *times_out) {
  auto f = VSLOT(BK_ASM, get_file_create_time);
  if (f == nullptr || times_out == nullptr) return -4546;
  return f(path, times_out);
}

sdint4 os_asm_sys_ver_get(void) {
  auto f = VSLOT(BK_ASM, sys_ver_get);
  return f != nullptr ? f() : 0;
}

sdint4 os_asm_conn_connected(void) {
  auto f = VSLOT(BK_ASM, conn_connected);
  return f != nullptr && f() != 0 ? 1 : 0;
}

sdint4 os_asm3_get_file_n_copy(os_handle h, sdint4 *word_out, sdint4 *n_out) {
  // Only BK_ASM handles are asked. Others, and a back-end without the slot, are reported as
  // holding one copy, with success.
  if (auto f = VSLOT(BK_ASM, get_file_n_copy); f != nullptr && h < -1) return f(h, word_out, n_out);
  if (word_out != nullptr) *word_out = 0;
  if (n_out != nullptr) *n_out = 1;
  return 1;
}

void os_dfs_set_dfi_page_size(sdint4 size) {
  g_dfs_page_size.store(size);
  if (auto f = VSLOT(BK_DFS, set_page_size)) f(size);
}

void os_dfs_set_dfi_read_extra_check_flag(sdint4 flag) {
  g_dfs_extra_check.store(flag != 0);
  if (auto f = VSLOT(BK_DFS, set_read_extra_check_flag)) f(flag != 0);
}

void os_dll_set_fast_extend_with_ds(sdint4 value) { g_fast_extend.store(value != 0); }

// --- local services -------------------------------------------------------------------

void os_file_set_direct_io(sdint4 on) { g_direct_io.store(on != 0); }

sdint4 os_file_is_direct(os_handle fd) {
  if (fd < 0) return 0;
  int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_DIRECT) != 0 ? 1 : 0;
}

// Makes the range from offset to offset + len part of the file without changing bytes already
// there. posix_fallocate does so at once where the file system supports it; the rest of the
// function is the substitute.
sdint4 os_file_extend(os_handle fd, sdint8 offset, sdint8 len) {
  if (fd < 0 || offset < 0 || len < 0) return 0;
  if (len == 0) return 1;
  int rc = ::posix_fallocate(fd, offset, len);
  if (rc == 0) return 1;
  if (rc != EOPNOTSUPP && rc != EINVAL) {
    // posix_fallocate returns its error instead of setting errno.
    errno = rc;
    return 0;
  }
  // No reservation on this file system: write the zeros instead.
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  sdint8 end = offset + len;
  if (end <= st.st_size) return 1;
  // Only the part past the present end is written, so existing data survives: size 1000, offset
  // 800 and len 400 give end 1200 and from 1000, hence 200 zeros.
  sdint8 from = st.st_size > offset ? st.st_size : offset;
  return write_zeros(fd, from, end - from) && ::ftruncate(fd, end) == 0 ? 1 : 0;
}

// These locks belong to the open file description, not to the process: two separate opens conflict
// even within one process, and closing another open of the same file does not drop them. len 0
// locks to the end of the file however far it grows. Without wait, a conflicting lock gives 0 at
// once.
sdint4 os_file_lock_range(os_handle fd, sdint8 offset, sdint8 len, sdint4 exclusive, sdint4 wait) {
  if (fd < 0 || offset < 0 || len < 0) return 0;
  struct flock fl = {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 1 : 0;
}

// Releases just the given range; a lock that reaches beyond it stays in force for the rest.
sdint4 os_file_unlock_range(os_handle fd, sdint8 offset, sdint8 len) {
  if (fd < 0 || offset < 0 || len < 0) return 0;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 1 : 0;
}

// --- reading a regular file -----------------------------------------------------

namespace {

const char *kind_of(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// Lets a failure be worded and returned in one statement. fmt must hold exactly one %s for arg;
// text that exceeds cap is cut off and still ends in NUL.
int refuse(int code, char *why, size_t cap, const char *fmt, const char *arg) {
  if (why != nullptr && cap > 0) snprintf(why, cap, fmt, arg);
  return code;
}

}  // namespace

// Opens a file for reading only if it is a regular one of at most max_size bytes, 0 meaning no
// limit. Returns a descriptor that the caller must close, or an OS_FREG_ code with the reason in
// why. On success st_out describes the open file.
int os_file_open_regular(const char *path, udint8 max_size, struct stat *st_out, char *why,
                         size_t cap) {
  if (why != nullptr && cap > 0) why[0] = '\0';
  if (path == nullptr || path[0] == '\0' || st_out == nullptr)
    return refuse(OS_FREG_ABSENT, why, cap, "%s", "does not exist");
  // O_NONBLOCK: a FIFO without a writer would hold a plain open for ever;
  // O_NOCTTY: a terminal named by mistake does not become ours.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return refuse(OS_FREG_ABSENT, why, cap, "%s", "does not exist");
    return refuse(OS_FREG_OPEN, why, cap, "cannot be opened (%s)", strerror(err));
  }
  fd = os_file_fd_above_std(fd);
  if (fd < 0) return refuse(OS_FREG_OPEN, why, cap, "cannot be opened (%s)", strerror(errno));
  // Examining the descriptor instead of the path ties the checks below to the very file that was
  // opened, even if the name passes to another one meanwhile.
  if (fstat(fd, st_out) != 0) {
    int err = errno;
    ::close(fd);
    return refuse(OS_FREG_STAT, why, cap, "cannot be examined (%s)", strerror(err));
  }
  if (!S_ISREG(st_out->st_mode)) {
    ::close(fd);
    return refuse(OS_FREG_NOT_REG, why, cap, "%s, not a regular file", kind_of(st_out->st_mode));
  }
  if (max_size != 0 && static_cast<udint8>(st_out->st_size) > max_size) {
    ::close(fd);
    if (why != nullptr && cap > 0)
      snprintf(why, cap, "file larger than %llu bytes", static_cast<unsigned long long>(max_size));
    return OS_FREG_TOO_LARGE;
  }
  int fl = fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open; the caller gets an ordinary blocking descriptor with
  // its other flags kept.
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}
