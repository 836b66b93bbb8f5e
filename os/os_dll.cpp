/*
 * Loads shared libraries and remembers, per thread, why attempts failed. An absolute path must
 * pass os_dll_file_is_trusted before dlopen sees it, a relative path is refused, and a bare name
 * may be tried in folders under KX_HOME before the loader's own search. Failed attempts add their
 * reasons to t_last_error. Both load functions clear that text at the start, and kx_dlopen2 clears
 * it again on success, so kx_dlopen_last_error speaks of the calling thread's latest load.
 */
#include "os/os_dll.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/kx_base.h"
#include "base/kx_tls_text.h"
#include "err/elog.h"

namespace {

thread_local kx_tls_text<2048> t_last_error;

void note(const std::string &path, const char *why) {
  if (!t_last_error.empty()) t_last_error += "; ";
  t_last_error += path.c_str();
  t_last_error += ": ";
  t_last_error += why;
}

// The loader's text, which names the file already in most cases.
void note_dlerror(const char *path, const char *err) {
  if (err == nullptr) err = "unknown error";
  size_t n = strlen(path);
  // Keeps "libx.so: cannot open" as it is instead of turning it into "libx.so: libx.so: cannot
  // open".
  if (strncmp(err, path, n) == 0 && err[n] == ':') {
    if (!t_last_error.empty()) t_last_error += "; ";
    t_last_error += err;
  } else {
    note(path, err);
  }
}

void *dlopen_logged(const char *path) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // library's symbols from serving libraries loaded later.
  void *h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror() clears the text on reading: keep it for both readers.
    const char *e = dlerror();
    std::string err = e ? e : "unknown error";
    elog_report_ex(ELOG_WARNING, "fail to load %s, %s", path, err.c_str());
    note_dlerror(path, err.c_str());
  }
  return h;
}

bool owner_ok(const struct stat &st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

void *open_trusted(const char *path) {
  if (!os_dll_file_is_trusted(path)) {
    struct stat st;
    if (::stat(path, &st) != 0) {
      note(path, "no such file");
      elog_report_ex(ELOG_WARNING, "library [%s] not loaded: no such file", path);
    } else {
      note(path, "owner or mode not safe");
      elog_report_ex(ELOG_WARNING, "library [%s] not loaded: owner or mode not safe", path);
    }
    return nullptr;
  }
  return dlopen_logged(path);
}

bool file_exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A relative path would resolve against the working directory.
void *refuse_relative(const char *name) {
  elog_report_ex(ELOG_WARNING, "library [%s] not loaded: relative path", name);
  note(name, "relative path refused");
  return nullptr;
}

}  // namespace

sdint4 os_dll_file_is_trusted(const char *path) {
  if (path == nullptr || path[0] != '/') return 0;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (!owner_ok(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 0;
  // "/usr/lib/libx.so" gives cut 8 and "/usr/lib"; "/libx.so" gives cut 0, where the root must be
  // named outright because the text before the slash is empty.
  size_t cut = static_cast<size_t>(strrchr(path, '/') - path);
  std::string dir = cut == 0 ? std::string("/") : std::string(path, cut);
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0 || !owner_ok(ds)) return 0;
  // A world-writable folder is acceptable only with the sticky bit (/tmp).
  if ((ds.st_mode & S_IWOTH) != 0 && (ds.st_mode & S_ISVTX) == 0) return 0;
  return 1;
}

const char *kx_dlopen_last_error(void) { return t_last_error.c_str(); }

void *kx_dlopen2(const char *name) {
  t_last_error.clear();
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (name[0] == '/') return open_trusted(name);
  if (strchr(name, '/') != nullptr) return refuse_relative(name);
  // A name with a leading dot skips KX_HOME and goes straight to the loader.
  if (name[0] != '.') {
    const char *home = ::getenv("KX_HOME");
    if (home != nullptr && home[0] == '/' && strlen(home) <= 256) {
      std::string base(home);
      if (base.back() != '/') base += '/';
      for (const char *sub : {"bin/", "bin/dependencies/"}) {
        std::string p = base + sub + name;
        if (!file_exists(p)) {
          note(p, "no such file");
          continue;
        }
        // A failed load here does not end the search: the next folder and then the loader still
        // get their turn.
        if (void *h = open_trusted(p.c_str())) {
          t_last_error.clear();
          return h;
        }
      }
    }
  }
  void *h = dlopen_logged(name);
  if (h != nullptr) t_last_error.clear();
  return h;
}

void *kx_dlopen_without_path(const char *path) {
  t_last_error.clear();
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (path[0] == '/') return open_trusted(path);
  if (strchr(path, '/') != nullptr) return refuse_relative(path);
  return dlopen_logged(path);
}

void *kx_dlsym(void *handle, const char *name) {
  // On Linux dlsym takes a null handle as a search of the global scope, so it must not get one.
  if (handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle, name);
}

void kx_dlclose(void *handle) {
  if (handle != nullptr) ::dlclose(handle);
}
