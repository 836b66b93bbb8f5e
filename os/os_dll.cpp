#include "os/os_dll.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/kx_base.h"
#include "err/elog.h"

namespace {

bool owner_ok(const struct stat &st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

void *open_trusted(const char *path) {
  if (!os_dll_file_is_trusted(path)) {
    elog_report_ex(ELOG_WARNING, "library [%s] not loaded: owner or mode not safe", path);
    return nullptr;
  }
  void *h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) elog_report_dlerror(path);
  return h;
}

bool file_exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A relative path would resolve against the working directory.
void *refuse_relative(const char *name) {
  elog_report_ex(ELOG_WARNING, "library [%s] not loaded: relative path", name);
  return nullptr;
}

}  // namespace

sdint4 os_dll_file_is_trusted(const char *path) {
  if (path == nullptr || path[0] != '/') return 0;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (!owner_ok(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 0;
  size_t cut = static_cast<size_t>(strrchr(path, '/') - path);
  std::string dir = cut == 0 ? std::string("/") : std::string(path, cut);
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0 || !owner_ok(ds)) return 0;
  // A world-writable folder is acceptable only with the sticky bit (/tmp).
  if ((ds.st_mode & S_IWOTH) != 0 && (ds.st_mode & S_ISVTX) == 0) return 0;
  return 1;
}

void *kx_dlopen2(const char *name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (name[0] == '/') return open_trusted(name);
  if (strchr(name, '/') != nullptr) return refuse_relative(name);
  if (name[0] != '.') {
    const char *home = ::getenv("KX_HOME");
    if (home != nullptr && home[0] == '/' && strlen(home) <= 256) {
      std::string base(home);
      if (base.back() != '/') base += '/';
      for (const char *sub : {"bin/", "bin/dependencies/"}) {
        std::string p = base + sub + name;
        if (!file_exists(p)) continue;
        if (void *h = open_trusted(p.c_str())) return h;
      }
    }
  }
  void *h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) elog_report_dlerror(name);
  return h;
}

void *kx_dlopen_without_path(const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (path[0] == '/') return open_trusted(path);
  if (strchr(path, '/') != nullptr) return refuse_relative(path);
  void *h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) elog_report_dlerror(path);
  return h;
}

void *kx_dlsym(void *handle, const char *name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle, name);
}

void kx_dlclose(void *handle) {
  if (handle != nullptr) ::dlclose(handle);
}
