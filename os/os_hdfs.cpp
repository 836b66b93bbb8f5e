/*
 * Serves '$/' paths from HDFS through libhdfs, which is loaded at run time rather than linked.
 * os_hdfs_vtab_get loads the library, connects to the name node and fills a function table; the
 * storage layer then calls the h_ functions through that table. A handle is an index into a shared
 * vector of open files, and one mutex guards that vector and the connection state. A file is open
 * either for reading, at any offset, or for writing, at its end only.
 */
#include "os/os_hdfs.h"

#include <fcntl.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/kx_base.h"
#include "err/elog.h"
#include "os/os_dll.h"

namespace {

// libhdfs' C interface, as its header declares it.
typedef void *hdfs_fs;
typedef void *hdfs_file;
// The library allocates this struct and the code reads it in place, so field order and types must
// match the library's own declaration.
struct hdfs_file_info {
  int kind;  // 'F' file, 'D' directory
  char *name;
  long last_mod;
  sdint8 size;
  short replication;
  sdint8 block_size;
  char *owner;
  char *group;
  short permissions;
  long last_access;
};

struct hdfs_api {
  hdfs_fs (*connect)(const char *, uint16_t);
  hdfs_file (*open)(hdfs_fs, const char *, int, int, short, sdint4);
  int (*close)(hdfs_fs, hdfs_file);
  sdint4 (*pread)(hdfs_fs, hdfs_file, sdint8, void *, sdint4);
  sdint4 (*write)(hdfs_fs, hdfs_file, const void *, sdint4);
  int (*hsync)(hdfs_fs, hdfs_file);
  int (*exists)(hdfs_fs, const char *);
  int (*del)(hdfs_fs, const char *, int);
  int (*mkdir)(hdfs_fs, const char *);
  hdfs_file_info *(*info)(hdfs_fs, const char *);
  void (*free_info)(hdfs_file_info *, int);
};

struct open_file {
  hdfs_file f = nullptr;
  std::string path;
  sdint8 written = 0;  // HDFS files are written at their end only
  bool writing = false;
};

// Not recursive: file_of, put_file and info_size expect the caller to hold it and must not lock it
// themselves.
std::mutex g_mu;
hdfs_api g_api;
hdfs_fs g_fs;
std::vector<open_file> *g_files;
os_file_vtab g_tab;
bool g_ready;

template <class F>
bool sym(void *h, const char *name, F &out) {
  out = reinterpret_cast<F>(kx_dlsym(h, name));
  return out != nullptr;
}

// The result points into the argument, so it lives only as long as path does.
const char *hpath(const char *path) { return path + 1; }  // "$/a" -> "/a"

// The pointer is good only while g_mu is held, since a later push_back may move the elements. A
// closed slot has a null f and yields null, like an index out of range.
open_file *file_of(os_handle h) {
  if (g_files == nullptr || h < 0 || static_cast<size_t>(h) >= g_files->size()) return nullptr;
  open_file *f = &(*g_files)[static_cast<size_t>(h)];
  return f->f != nullptr ? f : nullptr;
}

// Takes the first closed slot before growing the vector: with 0, 1 and 2 in use, closing 1 makes
// the next file handle 1 again.
os_handle put_file(open_file of) {
  if (g_files == nullptr) g_files = new std::vector<open_file>;
  for (size_t i = 0; i < g_files->size(); i++) {
    if ((*g_files)[i].f == nullptr) {
      (*g_files)[i] = of;
      return static_cast<os_handle>(i);
    }
  }
  // Keeps indexes below OS_FILE_DFS_BIT, which the layer above adds to the handle.
  if (g_files->size() >= OS_FILE_DFS_BIT - 1) return OS_INVALID_HANDLE;
  g_files->push_back(of);
  return static_cast<os_handle>(g_files->size() - 1);
}

// Returns -1 when the path cannot be examined, and then leaves *kind untouched.
sdint8 info_size(const char *p, int *kind) {
  hdfs_file_info *i = g_api.info(g_fs, p);
  if (i == nullptr) return -1;
  sdint8 n = i->size;
  if (kind != nullptr) *kind = i->kind;
  g_api.free_info(i, 1);
  return n;
}

os_handle h_open(const char *path, sdint4 mode, sdint4 flags) {
  std::lock_guard<std::mutex> g(g_mu);
  bool write = mode == OS_FILE_MODE_WRITE;
  // O_APPEND keeps the existing content, which O_WRONLY alone would truncate. Modes other than
  // OS_FILE_MODE_WRITE open for reading only. The zeros select the configured buffer size,
  // replication and block size.
  hdfs_file f = g_api.open(g_fs, hpath(path), write ? O_WRONLY | O_APPEND : O_RDONLY, 0, 0, 0);
  if (f == nullptr) return OS_INVALID_HANDLE;
  open_file of;
  of.f = f;
  of.path = hpath(path);
  of.writing = write;
  of.written = write ? info_size(hpath(path), nullptr) : 0;
  return put_file(of);
}

os_handle h_create(const char *path, sdint8 size, sdint4 n_copy, sdint4 mode) {
  std::lock_guard<std::mutex> g(g_mu);
  // hdfsExists returns 0 when the path exists.
  if (g_api.exists(g_fs, hpath(path)) == 0) return OS_INVALID_HANDLE;  // exclusive
  hdfs_file f = g_api.open(g_fs, hpath(path), O_WRONLY, 0, static_cast<short>(n_copy), 0);
  if (f == nullptr) return OS_INVALID_HANDLE;
  open_file of;
  of.f = f;
  of.path = hpath(path);
  of.writing = true;
  std::vector<char> zeros(64 * 1024);
  // Fills the file with zeros in 64 KiB pieces: a size of 100000 takes writes of 65536 and 34464.
  // Later writes on this handle continue at offset size.
  for (sdint8 left = size; left > 0;) {
    sdint4 n = left > static_cast<sdint8>(zeros.size()) ? static_cast<sdint4>(zeros.size())
                                                        : static_cast<sdint4>(left);
    if (g_api.write(g_fs, f, zeros.data(), n) != n) {
      g_api.close(g_fs, f);
      g_api.del(g_fs, hpath(path), 0);
      return OS_INVALID_HANDLE;
    }
    left -= n;
    of.written += n;
  }
  return put_file(of);
}

sdint4 h_close(os_handle h) {
  std::lock_guard<std::mutex> g(g_mu);
  open_file *f = file_of(h);
  if (f == nullptr) return 0;
  int rc = g_api.close(g_fs, f->f);
  *f = open_file();
  return rc == 0 ? 1 : 0;
}

// Succeeds only when len bytes were read; reaching the end of the file earlier returns 0, with buf
// possibly partly filled.
sdint4 h_read(os_handle h, sdint8 off, void *buf, udint4 len) {
  hdfs_file f;
  {
    // Only the lookup is locked, so reads can overlap; a caller must not close the handle while
    // its read is running.
    std::lock_guard<std::mutex> g(g_mu);
    open_file *of = file_of(h);
    if (of == nullptr || of->writing) return 0;
    f = of->f;
  }
  auto *p = static_cast<char *>(buf);
  while (len > 0) {
    // The library takes a signed 32-bit length, so requests are capped at 1 GiB; pread may also
    // return less than asked, hence the loop.
    sdint4 want = len > 0x40000000u ? 0x40000000 : static_cast<sdint4>(len);
    sdint4 n = g_api.pread(g_fs, f, off, p, want);
    if (n <= 0) return 0;
    p += n;
    off += n;
    len -= static_cast<udint4>(n);
  }
  return 1;
}

sdint4 h_write(os_handle h, sdint8 off, const void *buf, udint4 len) {
  std::lock_guard<std::mutex> g(g_mu);
  open_file *of = file_of(h);
  // With 4096 bytes written, only offset 4096 is accepted; 512 bytes there move the end to 4608.
  if (of == nullptr || !of->writing || off != of->written) return 0;
  sdint4 n = g_api.write(g_fs, of->f, buf, static_cast<sdint4>(len));
  if (n < 0 || static_cast<udint4>(n) != len) return 0;
  of->written += n;
  return 1;
}

sdint8 h_size(os_handle h) {
  std::lock_guard<std::mutex> g(g_mu);
  open_file *of = file_of(h);
  if (of == nullptr) return -1;
  // HDFS may report an outdated length for a file still being written, so the own count is used.
  return of->writing ? of->written : info_size(of->path.c_str(), nullptr);
}

sdint4 h_flush(os_handle h) {
  std::lock_guard<std::mutex> g(g_mu);
  open_file *of = file_of(h);
  if (of == nullptr) return 0;
  return !of->writing || g_api.hsync(g_fs, of->f) == 0 ? 1 : 0;
}

sdint4 h_delete(const char *path) {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_api.exists(g_fs, hpath(path)) != 0) return 1;
  return g_api.del(g_fs, hpath(path), 0) == 0 ? 1 : 0;
}

sdint4 h_kind_is(const char *path, int kind) {
  std::lock_guard<std::mutex> g(g_mu);
  int k = 0;
  // A missing path gives -1 and fails the first test, leaving k unused.
  return info_size(hpath(path), &k) >= 0 && k == kind ? 1 : 0;
}

sdint4 h_file_exists(const char *path) { return h_kind_is(path, 'F'); }
sdint4 h_dir_exists(const char *path) { return h_kind_is(path, 'D'); }

sdint4 h_mkdir(const char *path) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_api.mkdir(g_fs, hpath(path)) == 0 ? 1 : 0;
}

sdint4 h_valid(const char *path) {
  // More than 2 characters means something must follow the "$/" prefix.
  size_t n = strlen(path);
  return n > 2 && n <= 256 && strchr(path, ';') == nullptr ? 1 : 0;
}

}  // namespace

const os_file_vtab *os_hdfs_vtab_get(const char *name_node, sdint4 port) {
  std::lock_guard<std::mutex> g(g_mu);
  // The first successful connection is kept; later calls ignore their arguments.
  if (g_ready) return &g_tab;
  void *h = nullptr;
  for (const char *n : {"libhdfs.so", "libhdfs.so.0.0.0"}) {
    h = kx_dlopen2(n);
    if (h != nullptr) break;
  }
  if (h == nullptr) return nullptr;  // kx_dlopen2 logged "fail to load ..."
  hdfs_api a{};
  bool ok = sym(h, "hdfsConnect", a.connect) && sym(h, "hdfsOpenFile", a.open) &&
            sym(h, "hdfsCloseFile", a.close) && sym(h, "hdfsPread", a.pread) &&
            sym(h, "hdfsWrite", a.write) && sym(h, "hdfsHSync", a.hsync) &&
            sym(h, "hdfsExists", a.exists) && sym(h, "hdfsDelete", a.del) &&
            sym(h, "hdfsCreateDirectory", a.mkdir) && sym(h, "hdfsGetPathInfo", a.info) &&
            sym(h, "hdfsFreeFileInfo", a.free_info);
  if (!ok) {
    elog_report_ex(ELOG_WARNING, "fail to load %s, %s", "libhdfs.so", "entry point missing");
    kx_dlclose(h);
    return nullptr;
  }
  hdfs_fs fs = a.connect(name_node != nullptr ? name_node : "default", static_cast<uint16_t>(port));
  if (fs == nullptr) {
    elog_report_ex(ELOG_WARNING, "HDFS name node [%s] cannot be reached",
                   name_node != nullptr ? name_node : "default");
    return nullptr;  // the library stays loaded for a later try
  }
  // Globals are set only after loading and connecting succeeded, so a failed try leaves the state
  // unchanged and can be repeated.
  g_api = a;
  g_fs = fs;
  // Slots not set below, such as trunc and free_space, stay null, which makes those operations
  // fail.
  g_tab = os_file_vtab{};
  g_tab.open = h_open;
  g_tab.create = h_create;
  g_tab.close = h_close;
  g_tab.read_by_offset = h_read;
  g_tab.write_by_offset = h_write;
  g_tab.size_in_bytes = h_size;
  g_tab.flush = h_flush;
  g_tab.delete_file = h_delete;
  g_tab.file_is_exist = h_file_exists;
  g_tab.dir_is_exist = h_dir_exists;
  g_tab.path_is_dir = h_dir_exists;
  g_tab.dir_create = h_mkdir;
  g_tab.is_valid_path = h_valid;
  g_ready = true;
  return &g_tab;
}
