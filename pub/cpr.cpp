/*
 * Compresses and expands buffers through zlib and snappy libraries that are opened at run time. A
 * load call finds the library, builds a table of its entry points and publishes it through an
 * atomic pointer. The data calls read that pointer without a lock and return CPR_NOT_LOADED while
 * it is null, so loading has to come first. Unloading withdraws the tables but leaves them and
 * their libraries in place for calls in progress.
 */
#include "pub/cpr.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/kx_base.h"
#include "err/elog.h"
#include "os/os_dll.h"

namespace {

// zlib's and snappy's entry points, by their C signatures.
typedef int (*compress2_fn)(unsigned char *, unsigned long *, const unsigned char *, unsigned long,
                            int);
typedef int (*uncompress_fn)(unsigned char *, unsigned long *, const unsigned char *,
                             unsigned long);
typedef int (*snpy_compress_fn)(const char *, size_t, char *, size_t *);
typedef int (*snpy_uncompress_fn)(const char *, size_t, char *, size_t *);
typedef size_t (*snpy_max_fn)(size_t);

// These must equal the libraries' own values, since their headers are not included.
constexpr int Z_OK_ = 0;
constexpr int Z_BUF_ERROR_ = -5;
constexpr int Z_DEFAULT_COMPRESSION_ = -1;
constexpr int SNAPPY_OK_ = 0;

struct zlib_api {
  compress2_fn compress2;
  uncompress_fn uncompress;
  bool accelerated;
};

struct snpy_api {
  snpy_compress_fn compress;
  snpy_uncompress_fn uncompress;
  snpy_max_fn max_len;
};

// Published once loaded; never freed, since a caller may still hold one.
std::atomic<const zlib_api *> g_zlib{nullptr};
std::atomic<const snpy_api *> g_snpy{nullptr};
// The loaders' own copies of the published pointers, read and written under g_load_mutex.
const zlib_api *g_zlib_loaded;
const snpy_api *g_snpy_loaded;
// Entry tables of unloaded libraries: a caller may still be inside one.
std::vector<const void *> *g_retired;
std::mutex g_load_mutex;
// Guarded by g_load_mutex, which cpr_zlib_load holds while the directory is scanned.
std::string g_accel_dev_dir = "/sys/class/uacce";

// The accelerator framework lists one entry per device.
bool accel_devices_reported() {
  DIR *d = ::opendir(g_accel_dev_dir.c_str());
  // A missing or unreadable directory counts as no device.
  if (d == nullptr) return false;
  bool any = false;
  while (dirent *e = ::readdir(d)) {
    // Skips "." and "..", which are present even in an empty directory.
    if (e->d_name[0] != '.') {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// Takes over the handle h: it is closed if a symbol is missing, and otherwise stays open because
// the table's pointers lead into the library. A null h is passed through, so an open call can be
// nested directly in the argument.
const zlib_api *zlib_from(void *h, bool accelerated) {
  if (h == nullptr) return nullptr;
  auto c = reinterpret_cast<compress2_fn>(kx_dlsym(h, "compress2"));
  auto u = reinterpret_cast<uncompress_fn>(kx_dlsym(h, "uncompress"));
  if (c == nullptr || u == nullptr) {
    elog_report_ex(ELOG_WARNING, "zlib library lacks compress2 or uncompress");
    kx_dlclose(h);
    return nullptr;
  }
  return new zlib_api{c, u, accelerated};
}

const zlib_api *load_zlib() {
  const char *accel = ::getenv("KX_KAEZIP_PATH");
  // The accelerated library is tried only for an absolute directory and with a device listed. If
  // neither file there loads, the search goes on with the ordinary names below.
  if (accel != nullptr && accel[0] == '/' && accel_devices_reported()) {
    std::string dir(accel);
    if (dir.back() != '/') dir += '/';
    for (const char *n : {"libz.so", "libz.so.1"}) {
      // A setting of "/x" tries "/x/libz.so" and then "/x/libz.so.1".
      std::string p = dir + n;
      if (const zlib_api *z = zlib_from(kx_dlopen_without_path(p.c_str()), true)) return z;
    }
  }
  for (const char *n : {"libz.so", "libz.so.1"}) {
    if (const zlib_api *z = zlib_from(kx_dlopen2(n), false)) return z;
  }
  return nullptr;
}

const snpy_api *load_snpy() {
  for (const char *n : {"libsnappy.so", "libsnappy.so.1"}) {
    void *h = kx_dlopen2(n);
    if (h == nullptr) continue;
    auto c = reinterpret_cast<snpy_compress_fn>(kx_dlsym(h, "snappy_compress"));
    auto u = reinterpret_cast<snpy_uncompress_fn>(kx_dlsym(h, "snappy_uncompress"));
    auto m = reinterpret_cast<snpy_max_fn>(kx_dlsym(h, "snappy_max_compressed_length"));
    if (c != nullptr && u != nullptr && m != nullptr) return new snpy_api{c, u, m};
    // An incomplete library is closed and the next name tried.
    kx_dlclose(h);
  }
  return nullptr;
}

}  // namespace

sdint4 cpr_zlib_load(void) {
  if (g_zlib.load(std::memory_order_acquire) != nullptr) return 1;
  std::lock_guard<std::mutex> g(g_load_mutex);
  // Tested again under the mutex because another thread may have loaded it since the check above.
  // A failure is not remembered, so the next call searches again.
  if (g_zlib_loaded == nullptr) g_zlib_loaded = load_zlib();
  // Release pairs with the acquire loads elsewhere: a thread that sees the pointer also sees the
  // filled table.
  g_zlib.store(g_zlib_loaded, std::memory_order_release);
  return g_zlib_loaded != nullptr ? 1 : 0;
}

sdint4 cpr_snpy_load(void) {
  if (g_snpy.load(std::memory_order_acquire) != nullptr) return 1;
  std::lock_guard<std::mutex> g(g_load_mutex);
  if (g_snpy_loaded == nullptr) g_snpy_loaded = load_snpy();
  g_snpy.store(g_snpy_loaded, std::memory_order_release);
  return g_snpy_loaded != nullptr ? 1 : 0;
}

sdint4 cpr_zlib_is_loaded(void) { return g_zlib.load(std::memory_order_acquire) != nullptr; }
sdint4 cpr_snpy_is_loaded(void) { return g_snpy.load(std::memory_order_acquire) != nullptr; }

sdint4 cpr_zlib_is_accelerated(void) {
  const zlib_api *z = g_zlib.load(std::memory_order_acquire);
  // 0 covers both an ordinary library and none loaded.
  return z != nullptr && z->accelerated ? 1 : 0;
}

void cpr_unload(void) {
  std::lock_guard<std::mutex> g(g_load_mutex);
  // New calls fail from here on, while those that already read a pointer finish with it.
  g_zlib.store(nullptr, std::memory_order_release);
  g_snpy.store(nullptr, std::memory_order_release);
  if (g_retired == nullptr) g_retired = new std::vector<const void *>;
  // Retired tables stay allocated, and a later load builds a new one.
  if (g_zlib_loaded != nullptr) g_retired->push_back(g_zlib_loaded);
  if (g_snpy_loaded != nullptr) g_retired->push_back(g_snpy_loaded);
  g_zlib_loaded = nullptr;
  g_snpy_loaded = nullptr;
}

// Affects only a later search; a zlib already loaded is not chosen again.
void cpr_set_accel_dev_dir(const char *dir) {
  std::lock_guard<std::mutex> g(g_load_mutex);
  g_accel_dev_dir = dir != nullptr ? dir : "/sys/class/uacce";
}

sdint4 cpr_compress(void *out, udint4 *out_len, const void *in, udint4 in_len) {
  const zlib_api *z = g_zlib.load(std::memory_order_acquire);
  if (z == nullptr) return CPR_NOT_LOADED;
  if (out_len == nullptr || (out == nullptr && *out_len > 0) || (in == nullptr && in_len > 0))
    return CPR_ERROR;
  udint4 cap = *out_len;
  // zlib writes the length through an unsigned long pointer, which can be wider than udint4, so it
  // works on a local copy.
  unsigned long n = cap;
  int rc = z->compress2(static_cast<unsigned char *>(out), &n,
                        static_cast<const unsigned char *>(in), in_len, Z_DEFAULT_COMPRESSION_);
  if (rc == Z_OK_) {
    *out_len = static_cast<udint4>(n);
    return CPR_OK;
  }
  // Reports the larger of the library's length and the capacity: capacity 100 with n 160 stores
  // 160, and with n 40 it stays 100.
  if (rc == Z_BUF_ERROR_) {
    *out_len = n > cap ? static_cast<udint4>(n) : cap;
    return CPR_BUF_TOO_SMALL;
  }
  return CPR_ERROR;
}

sdint4 cpr_uncompress(void *out, udint4 *out_len, const void *in, udint4 in_len) {
  const zlib_api *z = g_zlib.load(std::memory_order_acquire);
  if (z == nullptr) return CPR_NOT_LOADED;
  if (out_len == nullptr || (out == nullptr && *out_len > 0) || (in == nullptr && in_len > 0))
    return CPR_ERROR;
  unsigned long n = *out_len;
  int rc = z->uncompress(static_cast<unsigned char *>(out), &n,
                         static_cast<const unsigned char *>(in), in_len);
  // Too small an output buffer is reported as CPR_ERROR too, unlike in cpr_compress, and *out_len
  // keeps its old value.
  if (rc != Z_OK_) return CPR_ERROR;
  *out_len = static_cast<udint4>(n);
  return CPR_OK;
}

sdint4 cpr_snpy_compress(const void *in, udint4 in_len, void *out, udint4 *out_len) {
  const snpy_api *s = g_snpy.load(std::memory_order_acquire);
  if (s == nullptr) return CPR_NOT_LOADED;
  // Unlike the zlib calls, this refuses a null out even when the capacity is 0.
  if (out_len == nullptr || out == nullptr || (in == nullptr && in_len > 0)) return CPR_ERROR;
  size_t n = *out_len;
  // snappy refuses a capacity below its worst case, however well the data would compress, so size
  // the buffer with cpr_snpy_max_compressed_length.
  if (s->compress(static_cast<const char *>(in), in_len, static_cast<char *>(out), &n) !=
      SNAPPY_OK_)
    return CPR_ERROR;
  *out_len = static_cast<udint4>(n);
  return CPR_OK;
}

sdint4 cpr_snpy_uncompress(const void *in, udint4 in_len, void *out, udint4 *out_len) {
  const snpy_api *s = g_snpy.load(std::memory_order_acquire);
  if (s == nullptr) return CPR_NOT_LOADED;
  // A null in is refused even at length 0, since a snappy stream holds at least its length header.
  if (out_len == nullptr || (out == nullptr && *out_len > 0) || in == nullptr) return CPR_ERROR;
  size_t n = *out_len;
  // snappy checks the stored length against the capacity before writing.
  if (s->uncompress(static_cast<const char *>(in), in_len, static_cast<char *>(out), &n) !=
      SNAPPY_OK_)
    return CPR_ERROR;
  *out_len = static_cast<udint4>(n);
  return CPR_OK;
}

// The wide signed result leaves room for -1 and for bounds above the input length. snappy's bound
// is 32 + len + len/6, so 600 gives 732.
sdint8 cpr_snpy_max_compressed_length(udint4 len) {
  const snpy_api *s = g_snpy.load(std::memory_order_acquire);
  if (s == nullptr) return -1;
  return static_cast<sdint8>(s->max_len(len));
}
