#include "cfg_dll/ini_sysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_chk.h"
#include "err/elog.h"

namespace {

constexpr sdint4 EC_NOT_EXIST = -124;
constexpr sdint4 EC_INVALID_FILE = -122;
constexpr sdint4 EC_CRC = -8136;

sdint4 push(rt_env *env, sdint4 code, const char *fn) {
  kxerr_stk_push(env, code, fn, KXERR_TYPE_DEFAULT);
  return code;
}

void report(const char *fmt, const char *path) {
  elog_report_ex(ELOG_ERROR, fmt, path);
  aq_fprintf_inner(stderr, fmt, path);
}

bool remote_path(const char *p) { return os_file_path_is_dfs(p) || os_file_path_is_asm(p); }

// A local path is opened only when it names a regular file, without waiting
// on a FIFO; read-write when allowed, else read-only. OS_INVALID_HANDLE with
// *absent set when nothing regular is there.
os_handle open_regular_rw(const char *path, bool *absent) {
  *absent = false;
  if (remote_path(path)) {
    os_handle h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
    if (h == OS_INVALID_HANDLE && !os_file_is_exist(path)) *absent = true;
    return h;
  }
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    *absent = true;
    return OS_INVALID_HANDLE;
  }
  int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return OS_INVALID_HANDLE;
  // The path may have changed between the two looks.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *absent = true;
    return OS_INVALID_HANDLE;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

void close_handle(os_handle *h) {
  if (*h != OS_INVALID_HANDLE) os_file_close(*h);
  *h = OS_INVALID_HANDLE;
}

// A copy of page 4 under the checksum policy it records. While the page
// check mode is not known yet, the copy's own mode stands for it.
bool sysinfo_copy_ok(udbyte *page, udint4 size) {
  ini_set_value_low(INI_PAGE_CHKSUM_POLICY,
                    kx_le_get_u16(page + INI_SYS_OFF_CHKSUM_POLICY) != 0 ? 1u : 0u, 0);
  const sdint4 known = ini_get_page_check_recorded();
  if (known < 0) ini_set_page_check_recorded(page[INI_SYS_OFF_PAGE_CHECK]);
  const bool ok = ini_check_code(page, size) == 1;
  if (known < 0) ini_set_page_check_recorded(ok ? page[INI_SYS_OFF_PAGE_CHECK] : -1);
  return ok;
}

}  // namespace

extern "C" {

sdint4 ini_sys_page_size_is_valid(udint4 size) {
  return size == 4096 || size == 8192 || size == 16384 || size == 32768;
}

sdint4 ini_sysinfo_open_file(rt_env *env, const char *path, const char *mirror_path, os_handle *fd,
                             os_handle *mirror_fd) {
  *fd = *mirror_fd = OS_INVALID_HANDLE;
  bool absent = false;
  if (path == nullptr || path[0] == '\0') absent = true;
  if (!absent) *fd = open_regular_rw(path, &absent);
  if (absent) {
    report("%s not exist\n", path != nullptr ? path : "");
    return push(env, EC_NOT_EXIST, "ini_sysinfo_open_file");
  }
  if (*fd == OS_INVALID_HANDLE) return push(env, EC_INVALID_FILE, "ini_sysinfo_open_file");
  if (mirror_path != nullptr && mirror_path[0] != '\0') {
    bool mirror_absent = false;
    *mirror_fd = open_regular_rw(mirror_path, &mirror_absent);
  }
  return 0;
}

void ini_sysinfo_close_file(os_handle *fd, os_handle *mirror_fd) {
  close_handle(fd);
  close_handle(mirror_fd);
}

sdint4 ini_page_read(rt_env *env, os_handle fd, os_handle mirror_fd, udint4 len, sdint8 offset,
                     udbyte *buf, udbyte *mirror_buf, sdint4 *ok, sdint4 *mirror_ok) {
  *ok = fd != OS_INVALID_HANDLE && os_file_read_by_offset_low(env, fd, offset, buf, len) != 0;
  *mirror_ok = mirror_fd != OS_INVALID_HANDLE && mirror_buf != nullptr &&
               os_file_read_by_offset_low(env, mirror_fd, offset, mirror_buf, len) != 0;
  if (!*ok && !*mirror_ok) return push(env, EC_INVALID_FILE, "ini_page_read");
  return 0;
}

sdint4 ini_sysinfo_page_read(rt_env *env, os_handle fd, os_handle mirror_fd, udint4 page_size,
                             sdint4 *use_mirror, udbyte *buf, udbyte *mirror_buf) {
  sdint4 ok = 0, mirror_ok = 0;
  sdint4 rc = ini_page_read(env, fd, mirror_fd, page_size, (sdint8)INI_SYSINFO_PAGE_NO * page_size,
                            buf, mirror_buf, &ok, &mirror_ok);
  if (rc < 0) return push(env, rc, "ini_sysinfo_page_read");
  if (ok && sysinfo_copy_ok(buf, page_size)) {
    *use_mirror = 0;
    return 0;
  }
  if (mirror_ok && sysinfo_copy_ok(mirror_buf, page_size)) {
    *use_mirror = 1;
    return 0;
  }
  return push(env, EC_CRC, "ini_sysinfo_page_read");
}

sdint4 ini_get_sys_page_size(rt_env *env, const char *path, udint4 *page_size) {
  const char *fn = "ini_get_sys_page_size";
  bool absent = path == nullptr || path[0] == '\0';
  os_handle fd = absent ? OS_INVALID_HANDLE : open_regular_rw(path, &absent);
  if (absent) {
    report("%s not exist!\n", path != nullptr ? path : "");
    return push(env, EC_NOT_EXIST, fn);
  }
  if (fd == OS_INVALID_HANDLE) {
    report("Open file[%s] failed!\n", path);
    return push(env, EC_INVALID_FILE, fn);
  }
  void *mem = nullptr;
  if (posix_memalign(&mem, 512, INI_SYS_PROBE_LEN) != 0) {
    os_file_close(fd);
    return push(env, EC_INVALID_FILE, fn);
  }
  udbyte *buf = (udbyte *)mem;
  sdint4 rc = 0;
  if (os_file_read_by_offset_low(env, fd, 0, buf, INI_SYS_PROBE_LEN) == 0) {
    report("Read file[%s] failed!\n", path);
    rc = push(env, EC_INVALID_FILE, fn);
  } else {
    const udint4 size = kx_le_get_u32(buf + INI_SYS_OFF_PAGE_SIZE);
    if (page_size != nullptr) *page_size = size;
    if (!ini_sys_page_size_is_valid(size)) {
      elog_report_ex(ELOG_ERROR, "Invalid page_size[%d] in file[%s]!\n", (int)size, path);
      aq_fprintf_inner(stderr, "Invalid page_size[%d] in file[%s]!\n", (int)size, path);
      rc = push(env, EC_INVALID_FILE, fn);
    }
  }
  free(mem);
  os_file_close(fd);
  return rc;
}

}  // extern "C"
