/*
 * Reads the system information page, page 4 of the SYSTEM file, from the file or its mirror, and
 * can upgrade it and write it back. ini_sysinfo_read_and_check takes the paths from the control
 * file, and ini_sysinfo_read_pages probes page 0 for the page size and checksum policy before it
 * fetches page 4 and picks a copy that passes its check. With modify set, the page is then
 * converted, completed from the parameters, decoded and written to both files. Separate entry
 * points serve DPC nodes, which read a few fields or patch the page from a record. The checksum
 * policy and page check mode are process-wide, and the checks here set them as they go, so the
 * order of steps matters.
 */
#include "cfg_dll/ini_sysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_chk.h"
#include "cfg_dll/ini_derive.h"
#include "err/elog.h"

namespace {

constexpr sdint4 EC_NOT_EXIST = -124;
constexpr sdint4 EC_INVALID_FILE = -122;
constexpr sdint4 EC_CRC = -8136;
constexpr sdint4 EC_SYS_INVALID = -128;

// Returns the code it records, so that a caller can push and return in one statement; as each
// level adds its own function name, the error stack shows the path of a failure.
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
    // Remote storage is beyond stat and open, so absence is looked into only after the open has
    // failed.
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
  // Only a refusal for lack of write permission is retried read-only. Other failures return an
  // invalid handle with *absent still false, which ini_sysinfo_open_file turns into -122 instead
  // of -124.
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
  // O_NONBLOCK was wanted for the open alone; later reads and writes get an ordinary blocking
  // descriptor.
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
  // The policy set here stays in force after the return, so the copy checked last decides it.
  ini_set_value_low(INI_PAGE_CHKSUM_POLICY,
                    kx_le_get_u16(page + INI_SYS_OFF_CHKSUM_POLICY) != 0 ? 1u : 0u, 0);
  const sdint4 known = ini_get_page_check_recorded();
  if (known < 0) ini_set_page_check_recorded(page[INI_SYS_OFF_PAGE_CHECK]);
  const bool ok = ini_check_code(page, size) == 1;
  // A copy that passes leaves its mode recorded for the process. One that fails puts -1 back, so
  // that the mirror is then judged by its own mode and not by that of a damaged page.
  if (known < 0) ini_set_page_check_recorded(ok ? page[INI_SYS_OFF_PAGE_CHECK] : -1);
  return ok;
}

udbyte *aligned_page(udint4 size) {
  void *mem = nullptr;
  if (posix_memalign(&mem, 512, size) != 0) return nullptr;
  memset(mem, 0, size);
  return (udbyte *)mem;
}

// Put into the status word before a probe read, so that afterwards an untouched word can be told
// from one that was cleared to 0 and from one that holds an error.
constexpr udint8 IO_STATUS_UNSET = 0xFFFFFFFFu;

// A read of page 0 counts as good when it succeeded and the storage layer
// below either cleared the I/O status word or never touched it.
bool probe_read(rt_env *env, os_handle fd, udint4 len, udbyte *buf) {
  if (fd == OS_INVALID_HANDLE) return false;
  if (env != nullptr) env->io_status = IO_STATUS_UNSET;
  if (os_file_read_by_offset_low(env, fd, 0, buf, len) == 0) return false;
  return env == nullptr || env->io_status == 0 || env->io_status == IO_STATUS_UNSET;
}

// Page 0 of one copy under the policy in force. Until the page check mode is
// known, the mode recorded in the same copy's page 4 stands for it, so that
// a zeroed code passes only in a database that leaves pages unchecked.
bool header_copy_ok(os_handle fd, udbyte *page0, ini_sys_header *h) {
  // The header fields are filled before anything is verified, so *h means something only when the
  // result is true. The size has to pass its test first, because it then serves as the checked
  // length and to locate page 4.
  h->page_size = kx_le_get_u32(page0 + INI_SYS_OFF_PAGE_SIZE);
  h->extent_size = kx_le_get_u16(page0 + 136);
  h->log_page_size = kx_le_get_u16(page0 + 138);
  if (!ini_sys_page_size_is_valid(h->page_size)) return false;
  const sdint4 known = ini_get_page_check_recorded();
  if (known < 0) {
    // 1 is the strict choice and also what a failed read falls back to, so an unreadable page 4
    // cannot switch the check off.
    udbyte mode = 1;
    if (os_file_read_by_offset_normal(
            fd, (sdint8)INI_SYSINFO_PAGE_NO * h->page_size + INI_SYS_OFF_PAGE_CHECK, &mode, 1) == 0)
      mode = 1;
    ini_set_page_check_recorded(mode);
  }
  const bool ok = ini_check_code(page0, h->page_size) == 1;
  // The borrowed mode is taken back whatever the outcome; it is sysinfo_copy_ok, with page 4
  // itself checked, that records it for good.
  if (known < 0) ini_set_page_check_recorded(-1);
  return ok;
}

// In milliseconds, 10 minutes by default: how long a node waits for node 0 to upgrade the page.
udint4 g_upgrade_wait_ms = 600000;

// Turns any nonzero result into 1, because the page writers compare with exactly 1. A function put
// into ini_sys_io_fns instead must also return 1 for success.
sdint4 sys_write(os_handle fd, sdint8 offset, const void *buf, udint4 len) {
  return os_file_write_by_offset(fd, offset, buf, len) != 0 ? 1 : 0;
}
sdint4 sys_flush(os_handle fd) { return os_file_flush(fd) != 0 ? 1 : 0; }

// Byte offsets within page 4. LAYOUT_UPGRADED at OFF_LAYOUT marks a page already converted, and
// AREA_LEN is the most that the area moved by the conversion can hold.
constexpr udint4 OFF_NOT_STARTED = 981;
constexpr udint4 OFF_LAYOUT = 2373;
constexpr udbyte LAYOUT_UPGRADED = 17;
constexpr udint4 AREA_LEN = 148;

}  // namespace

sdint4 global_sysinfo_load = 0;
sdint4 sysinfo_load_assert = 0;
ini_sys_io ini_sys_io_fns = {sys_write, sys_flush};

extern "C" {

// path and mirror_path must each hold CTL_PATH_LEN + 1 bytes and are emptied first; on an SP node
// they stay empty and the result is 0. With a null image the control information is loaded here
// and destroyed again, while an image passed in stays the caller's.
sdint4 ini_sysinfo_get_system_path(rt_env *env, void *image, char *path, char *mirror_path) {
  const char *fn = "ini_sysinfo_get_system_path";
  path[0] = mirror_path[0] = '\0';
  if (is_dpc_sp()) return 0;
  ctl_info *c = (ctl_info *)image;
  if (c == nullptr) {
    sdint4 rc = ctl_info_get(env, &c);
    if (rc < 0) return push(env, rc, fn);
  }
  const ctl_fil *f = ctl_find_file_by_id(c, 0, 0);
  if (f != nullptr) {
    snprintf(path, CTL_PATH_LEN + 1, "%s", f->path);
    snprintf(mirror_path, CTL_PATH_LEN + 1, "%s", f->mirror_path);
  }
  // Both paths have been copied out by now; after this f is only compared with null, not followed.
  if (image == nullptr) ctl_info_destory(c);
  if (f == nullptr) {
    elog_report_ex(ELOG_ERROR, "FIL_TS_SYSTEM_ID can not find in ctl file.\n");
    aq_fprintf_inner(stderr, "FIL_TS_SYSTEM_ID can not find in ctl file.\n");
    return push(env, EC_NOT_EXIST, fn);
  }
  return 0;
}

sdint4 ini_sysinfo_bp_size_read(rt_env *env, const char *path, const char *mirror_path,
                                udint4 *page_size, udint2 *extent_size, udint2 *log_page_size) {
  const char *fn = "ini_sysinfo_bp_size_read";
  os_handle fd, mfd;
  sdint4 rc = ini_sysinfo_open_file(env, path, mirror_path, &fd, &mfd);
  if (rc < 0) return push(env, rc, fn);
  udbyte *b = aligned_page(INI_SYS_PROBE_LEN), *mb = aligned_page(INI_SYS_PROBE_LEN);
  sdint4 ok = 0, mok = 0;
  if (b == nullptr || mb == nullptr) {
    rc = EC_INVALID_FILE;
  } else {
    rc = ini_page_read(env, fd, mfd, INI_SYS_PROBE_LEN, 0, b, mb, &ok, &mok);
  }
  if (rc == 0) {
    // The choice rests on the read alone, without a checksum: the mirror's bytes are used when the
    // main file could not be read. The outputs are written before the size is tested, so after
    // -128 they hold the rejected values.
    const udbyte *p = ok ? b : mb;
    *page_size = kx_le_get_u32(p + INI_SYS_OFF_PAGE_SIZE);
    *extent_size = kx_le_get_u16(p + 136);
    *log_page_size = kx_le_get_u16(p + 138);
    if (!ini_sys_page_size_is_valid(*page_size)) {
      elog_st_report(365, 2, path, " or its mirror file");
      aq_fprintf_inner(stderr, "System information is invalid,please check %s or its mirror file\n",
                       path);
      rc = EC_SYS_INVALID;
    }
  }
  free(b);
  free(mb);
  ini_sysinfo_close_file(&fd, &mfd);
  return rc < 0 ? push(env, rc, fn) : 0;
}

namespace {

// Page 4 of a DPC node's files, checked; the copy in use in *page.
sdint4 dpc_page4(rt_env *env, const char *path, const char *mirror_path, udint4 size,
                 std::vector<udbyte> *page) {
  // size gives both the read length and the offset of page 4, so a wrong one is refused before a
  // file is opened. On success the page is copied into the vector, which lets the buffers and
  // handles be released here on every path.
  if (!ini_sys_page_size_is_valid(size)) return EC_INVALID_FILE;
  os_handle fd, mfd;
  sdint4 rc = ini_sysinfo_open_file(env, path, mirror_path, &fd, &mfd);
  if (rc < 0) return rc;
  udbyte *b = aligned_page(size), *mb = aligned_page(size);
  sdint4 use_mirror = 0;
  rc = b == nullptr || mb == nullptr
           ? EC_INVALID_FILE
           : ini_sysinfo_page_read(env, fd, mfd, size, &use_mirror, b, mb);
  if (rc == 0) page->assign(use_mirror ? mb : b, (use_mirror ? mb : b) + size);
  free(b);
  free(mb);
  ini_sysinfo_close_file(&fd, &mfd);
  return rc;
}

}  // namespace

sdint4 ini_sysinfo_bp_magic_read(rt_env *env, const char *path, const char *mirror_path,
                                 udint4 page_size, udint4 *pmnt_magic, udint4 *db_magic,
                                 udbyte *dpc_mode, udbyte *huge_with_delta,
                                 udbyte *rlog_gen_for_huge, udbyte *page_check) {
  // The page has at least 4096 bytes, so the numeric offsets used below, up to 2712, lie inside
  // it.
  std::vector<udbyte> p;
  sdint4 rc = dpc_page4(env, path, mirror_path, page_size, &p);
  if (rc < 0) return push(env, rc, "ini_sysinfo_bp_magic_read");
  *pmnt_magic = kx_le_get_u32(&p[977]);
  *db_magic = kx_le_get_u32(&p[47]);
  *dpc_mode = p[2389];
  *huge_with_delta = p[2374];
  *rlog_gen_for_huge = p[2375];
  *page_check = p[INI_SYS_OFF_PAGE_CHECK];
  // Beyond filling the outputs, this changes process-wide state: the DPC magic and two parameters.
  // ini_sysinfo_mp_magic_read hands the magic to its caller instead.
  ini_set_dpc_magic(kx_le_get_u32(&p[2390]));
  ini_set_value_low(INI_RAFT_SHADOW, p[2427], 0);
  ini_set_value_low(INI_DPC_TENANCY, p[2712], 0);
  return 0;
}

sdint4 ini_sysinfo_mp_magic_read(rt_env *env, const char *path, const char *mirror_path,
                                 udint4 page_size, udbyte *dpc_mode, udint4 *dpc_magic) {
  std::vector<udbyte> p;
  sdint4 rc = dpc_page4(env, path, mirror_path, page_size, &p);
  if (rc < 0) return push(env, rc, "ini_sysinfo_mp_magic_read");
  *dpc_mode = p[2389];
  *dpc_magic = kx_le_get_u32(&p[2390]);
  return 0;
}

void ini_set_sysinfo_load(void) { sysinfo_load_assert = 1; }

sdint4 ini_pre_check_db_first_startup(rt_env *env, const udbyte *page, udint4 db_version) {
  // The flag counts only up to version 0x7000A; from 0x7000B on, a page with the flag at 1 is let
  // through.
  if (db_version <= 0x7000A && page[OFF_NOT_STARTED] == 1) {
    elog_report_print(ELOG_ERROR,
                      "Current database has not been started normally after "
                      "initialization, cannot upgrade!\n");
    return push(env, -1, "ini_pre_check_db_first_startup");
  }
  return 0;
}

void ini_sysinfo_modify_if_neccessary(udbyte *page) {
  // Clears bytes 51 to 371 when either marker value is found. It runs before the upgrade and
  // before the page is decoded, so the fields in that range are then read as 0.
  if (page[52] == 100 || page[51] == 34) memset(page + 51, 0, 321);
}

void ini_sysinfo_set_upgrade_wait_ms(udint4 ms) { g_upgrade_wait_ms = ms; }

sdint4 ini_sysinfo_modify_for_rpkg_upgrade(rt_env *env, os_handle fd, os_handle mirror_fd,
                                           udbyte *page, udint4 page_size, udint4 upgrade_level,
                                           sdint4 use_mirror) {
  const char *fn = "ini_sysinfo_modify_for_rpkg_upgrade";
  if (upgrade_level > 3 || page[OFF_LAYOUT] == LAYOUT_UPGRADED) return 0;
  // A node with a nonzero sequence number does not convert the page itself. It rereads the copy in
  // use until node 0 has done so, and page then holds node 0's result in place of what the caller
  // had read.
  if (ini_get_value2(nullptr, INI_VLX_SEQNO) != 0) {
    const os_handle src = use_mirror ? mirror_fd : fd;
    const sdint8 off = (sdint8)INI_SYSINFO_PAGE_NO * page_size;
    // waited counts the sleeps, not the time spent reading: at the default limit that is 6000
    // rounds of 100 ms.
    for (udint4 waited = 0;; waited += 100) {
      if (os_file_read_by_offset_low(env, src, off, page, page_size) == 0)
        return push(env, EC_INVALID_FILE, fn);
      // A page caught while node 0 writes it fails its check: wait on.
      if (page[OFF_LAYOUT] == LAYOUT_UPGRADED && ini_check_code(page, page_size) == 1) break;
      if (waited >= g_upgrade_wait_ms) {
        elog_report_print(ELOG_ERROR, "Wait ep[seqno: 0] upgrade system page(0,0,4) timed out.");
        return push(env, EC_SYS_INVALID, fn);
      }
      usleep(100 * 1000);
    }
    elog_report_ex(ELOG_INFO, "Wait ep[seqno: 0] upgrade system page(0,0,4) success.");
    return 0;
  }
  // Moves a length-prefixed area from 2020 to 1892. The target bytes 1894 to 2041 cover the old
  // length word and the first 20 source bytes, so the data goes through a local buffer before the
  // range is cleared. With len 30, bytes 2022 to 2051 end up at 1894 to 1923. A length above 148
  // is refused while the page is still untouched.
  const udint4 len = kx_le_get_u16(page + 2020);
  if (len > AREA_LEN) return push(env, EC_SYS_INVALID, fn);
  udbyte area[AREA_LEN] = {0};
  memcpy(area, page + 2022, len);
  memset(page + 1894, 0, AREA_LEN);
  memcpy(page + 1894, area, len);
  kx_le_put_u16(page + 1892, (udint2)len);
  // Has to be read now, since offset 2170 lies in the range that is cleared from 2044 on.
  const udbyte audit = upgrade_level != 0 ? page[2170] : 0;
  memset(page + 982, 0, 1239 - 982);
  // Stops just short of 1892, where the moved length word has already been stored.
  memset(page + 1376, 0, 1892 - 1376);
  page[2042] = 0;
  page[2043] = audit;
  // The policy word says how the page's codes are laid out; a page cleared of
  // it would no longer pass its own check.
  const udint2 policy = kx_le_get_u16(page + INI_SYS_OFF_CHKSUM_POLICY);
  memset(page + 2044, 0, page_size - 2044);
  kx_le_put_u16(page + INI_SYS_OFF_CHKSUM_POLICY, policy);
  kx_le_put_u16(page + 2020, 0);
  // Must come after the clearing, which covers this byte too. Later calls see the mark and leave
  // the page alone, so the area is not moved a second time.
  page[OFF_LAYOUT] = LAYOUT_UPGRADED;
  elog_report_ex(ELOG_INFO, "Upgrade system page(0,0,4) success.");
  return 0;
}

void ini_sysinfo_modify_for_secini(udbyte *page) {
  // The order is the page format: row i lives at byte 2378 + i, so INI_SEC_PRIV_MODE is at 2388,
  // and ini_sysinfo_modify_para writes rec->sec to the same bytes. A twelfth row would land on
  // 2389, which is read elsewhere as dpc_mode.
  static const sdint4 kRows[11] = {
      INI_PWD_POLICY,           INI_PWD_MIN_LEN,         INI_ENABLE_OBJ_REUSE,
      INI_ENABLE_REMOTE_OSAUTH, INI_ENABLE_LOCAL_OSAUTH, INI_ENABLE_STRICT_CHECK,
      INI_MAC_LABEL_OPTION,     INI_AUTO_ENCRYPT,        INI_ENABLE_EXTERNAL_CALL,
      INI_ENABLE_DDL_ANY_PRIV,  INI_SEC_PRIV_MODE};
  // Byte 2379 is the slot of INI_PWD_MIN_LEN; 0 there is taken to mean that the settings have not
  // been stored yet. Otherwise the page keeps its own values and the parameters are not consulted.
  if (page[2379] == 0) {
    for (int i = 0; i < 11; i++) page[2378 + i] = (udbyte)ini_get_value2(nullptr, kRows[i]);
    page[2418] = (udbyte)ini_get_value2(nullptr, INI_ENABLE_SVI);
  }
  sysinfo_load_assert = 1;
}

sdint4 ini_sysinfo_write_back(rt_env *env, ini_sys_pages *p, udint4 page_size) {
  udbyte *page = p->use_mirror ? p->mirror_page : p->page;
  // The page may have been changed since it was read, so its code is computed afresh before the
  // write.
  if (page[INI_SYS_OFF_PAGE_CHECK] != 0) ini_set_check_code(page, page_size);
  const sdint8 off = (sdint8)INI_SYSINFO_PAGE_NO * page_size;
  const os_handle in_use = p->use_mirror ? p->mirror_fd : p->fd;
  const os_handle other = p->use_mirror ? p->fd : p->mirror_fd;
  // The copy in use is written last, after the other has been written and flushed. A failure on
  // the first file returns at once and leaves the copy that was read intact on disk.
  for (os_handle h : {other, in_use}) {
    if (h == OS_INVALID_HANDLE) continue;
    if (ini_sys_io_fns.write(h, off, page, page_size) != 1 || ini_sys_io_fns.flush(h) != 1) {
      aq_fprintf_inner(stderr, "Write file error\n");
      return push(env, -4548, "ini_sysinfo_write_back");
    }
  }
  return 0;
}

sdint4 ini_sys_page_size_is_valid(udint4 size) {
  return size == 4096 || size == 8192 || size == 16384 || size == 32768;
}

sdint4 ini_sysinfo_open_file(rt_env *env, const char *path, const char *mirror_path, os_handle *fd,
                             os_handle *mirror_fd) {
  *fd = *mirror_fd = OS_INVALID_HANDLE;
  // The main file is required, and -124 means it is absent while -122 means it is there but would
  // not open. The mirror is optional: if it cannot be opened its handle just stays invalid and the
  // result is still 0, so callers must allow for that.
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
  // One readable copy is enough. ok and mirror_ok tell which buffers were filled, and nothing is
  // said about their contents.
  if (!*ok && !*mirror_ok) return push(env, EC_INVALID_FILE, "ini_page_read");
  return 0;
}

sdint4 ini_sysinfo_page_read(rt_env *env, os_handle fd, os_handle mirror_fd, udint4 page_size,
                             sdint4 *use_mirror, udbyte *buf, udbyte *mirror_buf) {
  sdint4 ok = 0, mirror_ok = 0;
  sdint4 rc = ini_page_read(env, fd, mirror_fd, page_size, (sdint8)INI_SYSINFO_PAGE_NO * page_size,
                            buf, mirror_buf, &ok, &mirror_ok);
  if (rc < 0) return push(env, rc, "ini_sysinfo_page_read");
  // The main copy wins when both pass. *use_mirror is set only on success, and a copy that was
  // read but fails its check is passed over just like one that could not be read.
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

void ini_sys_pages_release(ini_sys_pages *p) {
  ini_sysinfo_close_file(&p->fd, &p->mirror_fd);
  free(p->page);
  free(p->mirror_page);
  p->page = p->mirror_page = nullptr;
}

sdint4 ini_sysinfo_read_pages(rt_env *env, const char *path, const char *mirror_path,
                              ini_sys_header *header, ini_sys_pages *out) {
  const char *fn = "ini_sysinfo_read_pages";
  memset(out, 0, sizeof *out);
  // Zeroed handles would look like descriptor 0, and the release after a failure would close it.
  out->fd = out->mirror_fd = OS_INVALID_HANDLE;
  sdint4 rc = ini_sysinfo_open_file(env, path, mirror_path, &out->fd, &out->mirror_fd);
  if (rc < 0) return push(env, rc, fn);
  const bool dfs = ini_get_value2(nullptr, INI_DFS_INI) != 0;
  if (dfs) os_dfs_set_dfi_read_extra_check_flag(0);
  udbyte *p0 = aligned_page(INI_SYS_PROBE_LEN), *m0 = aligned_page(INI_SYS_PROBE_LEN);
  // Every exit below goes through here, which frees the probe buffers and turns the DFS extra
  // check back on. On failure it also releases out; on success the handles and pages are the
  // caller's, to be given to ini_sys_pages_release.
  auto done = [&](sdint4 code) {
    free(p0);
    free(m0);
    if (dfs) os_dfs_set_dfi_read_extra_check_flag(1);
    if (code < 0) {
      ini_sys_pages_release(out);
      push(env, code, fn);
    }
    return code;
  };
  if (p0 == nullptr || m0 == nullptr) return done(EC_INVALID_FILE);
  // The probes change the I/O page size, the status word and the page check switch. The values
  // saved here are put back after each round, before the header is checked.
  const udint4 io_size =
      global_cfg_hook.io_page_size_get != nullptr ? global_cfg_hook.io_page_size_get() : 0;
  const udint8 status = env != nullptr ? env->io_status : 0;
  const udint4 page_check = global_ini_info.enable_page_check;
  // Declared outside the policy loop, so the second round starts at the length the first one ended
  // with.
  udint4 len = INI_SYS_PROBE_LEN;
  bool found = false;
  // The policy cannot be known before a page has been checked, so policy 1 is tried first and 0
  // after it, on fresh reads. If neither copy passes under either, the file is reported as
  // invalid.
  for (udint4 policy : {1u, 0u}) {
    ini_set_value_low(INI_PAGE_CHKSUM_POLICY, policy, 0);
    out->policy = policy;
    global_ini_info.enable_page_check = 1;
    bool ok = false, mok = false;
    // Halves the length until one of the copies can be read, and tells the storage layer the new
    // I/O size each time. After a failure at 16384 it tries 8192, then 4096, and then stops.
    for (;; len /= 2) {
      if (global_cfg_hook.io_page_size_set != nullptr) global_cfg_hook.io_page_size_set(len);
      ok = probe_read(env, out->fd, len, p0);
      mok = probe_read(env, out->mirror_fd, len, m0);
      if (ok || mok || len <= 4096) break;
    }
    if (global_cfg_hook.io_page_size_set != nullptr) global_cfg_hook.io_page_size_set(io_size);
    if (env != nullptr) env->io_status = status;
    global_ini_info.enable_page_check = page_check;
    if (!ok && !mok) {
      if (policy == 0) return done(EC_INVALID_FILE);
      continue;
    }
    // The mirror is checked only if the main copy fails, so header ends up with the fields of the
    // copy that passed.
    if ((ok && header_copy_ok(out->fd, p0, header)) ||
        (mok && header_copy_ok(out->mirror_fd, m0, header))) {
      found = true;
      break;
    }
  }
  if (!found) {
    const char *p = path != nullptr ? path : "";
    elog_st_report(365, 2, p,
                   " or its mirror file, please check the version of kxserver which may be not "
                   "compatible with the previous version");
    aq_fprintf_inner(stderr,
                     "System information is invalid,please check %s or its mirror file, please "
                     "check the version of kxserver which may be not compatible with the previous "
                     "version\n",
                     p);
    return done(EC_SYS_INVALID);
  }
  const udint4 size = header->page_size;
  if (global_cfg_hook.io_page_size_set != nullptr) global_cfg_hook.io_page_size_set(size);
  // Pages of 4096 bytes run under policy 0 whichever round matched. Checking page 4 sets the
  // policy from the page's own word, which is why 0 is set once more after the read.
  if (size == 4096) out->policy = 0;
  ini_set_value_low(INI_PAGE_CHKSUM_POLICY, out->policy, 0);
  out->page = aligned_page(size);
  out->mirror_page = aligned_page(size);
  if (out->page == nullptr || out->mirror_page == nullptr) return done(EC_INVALID_FILE);
  rc = ini_sysinfo_page_read(env, out->fd, out->mirror_fd, size, &out->use_mirror, out->page,
                             out->mirror_page);
  if (size == 4096) ini_set_value_low(INI_PAGE_CHKSUM_POLICY, 0, 0);
  if (rc < 0) return done(rc);
  const udbyte *in_use = out->use_mirror ? out->mirror_page : out->page;
  // Page 4 must name the same policy that page 0 passed under. A page that is sound by itself but
  // disagrees is refused with -8136.
  if ((kx_le_get_u16(in_use + INI_SYS_OFF_CHKSUM_POLICY) != 0 ? 1u : 0u) != out->policy)
    return done(EC_CRC);
  return done(0);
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
  // Looks at this one file only, with no mirror and no checksum. *page_size is stored before it is
  // tested, so a caller also sees the size that was refused.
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

sdint4 ini_sysinfo_read(rt_env *env, const char *path, const char *mirror_path,
                        ini_sys_header *header, sysinfo_rec *rec, sdint4 modify,
                        udint4 upgrade_level, udint4 db_version) {
  const char *fn = "ini_sysinfo_read";
  ini_sys_pages p;
  sdint4 rc = ini_sysinfo_read_pages(env, path, mirror_path, header, &p);
  if (rc < 0) return push(env, rc, fn);
  const udint4 size = header->page_size;
  udbyte *page = p.use_mirror ? p.mirror_page : p.page;
  // Without modify the page is only decoded. With it the order counts: the startup test comes
  // before any change, the upgrade clears the bytes that ini_sysinfo_modify_for_secini then fills,
  // and the page is written only after it could be decoded into rec.
  if (modify == 0) {
    rc = ini_fill_sysinfo2(env, rec, page);
  } else {
    rc = ini_pre_check_db_first_startup(env, page, db_version);
    if (rc >= 0) {
      ini_sysinfo_modify_if_neccessary(page);
      rc = ini_sysinfo_modify_for_rpkg_upgrade(env, p.fd, p.mirror_fd, page, size, upgrade_level,
                                               p.use_mirror);
    }
    if (rc >= 0) {
      ini_sysinfo_modify_for_secini(page);
      rc = ini_fill_sysinfo2(env, rec, page);
    }
    if (rc >= 0) rc = ini_sysinfo_write_back(env, &p, size);
  }
  ini_sys_pages_release(&p);
  return rc < 0 ? push(env, rc, fn) : rc;
}

sdint4 ini_sysinfo_read_and_check(rt_env *env, sdint4 modify, sysinfo_rec *rec) {
  const char *fn = "ini_sysinfo_read_and_check";
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(env, &c);
  if (rc < 0) return push(env, rc, fn);
  char path[CTL_PATH_LEN + 1], mirror[CTL_PATH_LEN + 1];
  rc = ini_sysinfo_get_system_path(env, c, path, mirror);
  sysinfo_rec own;
  // A caller that wants only the side effects passes null; the local record stands in and is
  // cleared at the end. A record passed in is not cleared here, even on failure.
  if (rec == nullptr) {
    memset(&own, 0, sizeof own);
    rec = &own;
  }
  ini_sys_header h = {};
  if (rc >= 0)
    rc = ini_sysinfo_read(env, path, mirror, &h, rec, modify, c->rpkg_level, c->db_version);
  if (rc >= 0)
    rc = ini_sysinfo_adjust_global_ini(env, &h, rec, c->global_version, c->db_version,
                                       c->pseg_version, c->hpc_node, c->sys_word, c->rpkg_level,
                                       modify);
  ctl_info_destory(c);
  if (rec == &own) ini_sysinfo_rec_clear(&own);
  return rc < 0 ? push(env, rc, fn) : 0;
}

sdint4 ini_sysinfo_modify_para(os_handle fd, os_handle mirror_fd, udbyte *page, udint4 size,
                               const sysinfo_rec *rec) {
  // Values are compared at the width they are stored in and only differences are counted. A second
  // call with the same record finds none and returns without touching the disk.
  udint4 changes = 0;
  auto put8 = [&](udint4 off, udint4 v) {
    if (page[off] != (udbyte)v) {
      page[off] = (udbyte)v;
      changes++;
    }
  };
  auto put16 = [&](udint4 off, udint4 v) {
    if (kx_le_get_u16(page + off) != (udint2)v) {
      kx_le_put_u16(page + off, (udint2)v);
      changes++;
    }
  };
  put8(44, rec->case_sensitive);
  put8(45, rec->charset);
  put8(53, rec->blank_pad_mode);
  put8(58, rec->char_fix_storage);
  put8(59, rec->sql_log_forbid);
  put8(60, rec->secur_flag);
  if (kx_le_get_u32(page + 61) != rec->page_check_id) {
    kx_le_put_u32(page + 61, rec->page_check_id);
    changes++;
  }
  put16(65, rec->db_enc_extend_size);
  put16(67, rec->page_check_hash_size);
  // A stored 0 is read as 8: the same tail.
  if (!(kx_le_get_u16(page + 69) == 0 && rec->page_tail_size == 8)) put16(69, rec->page_tail_size);
  put16(513, (udint2)rec->time_zone);
  put8(51, rec->length_in_char);
  put8(2423, rec->env_label);
  put8(2377, rec->pseg_level);
  for (udint4 i = 0; i < 11; i++) put8(2378 + i, rec->sec[i]);
  put8(2580, rec->enable_mac);
  put16(INI_SYS_OFF_CHKSUM_POLICY, rec->page_chksum_policy);
  if (changes == 0) return 0;
  if (page[INI_SYS_OFF_PAGE_CHECK] != 0) {
    // The code must be laid out under the policy just stored in the page, since a reader will
    // check it under that one. The process-wide policy is switched for the computation and then
    // put back.
    const udint4 saved = global_ini_info.page_chksum_policy;
    global_ini_info.page_chksum_policy = rec->page_chksum_policy != 0 ? 1 : 0;
    ini_set_check_code(page, size);
    global_ini_info.page_chksum_policy = saved;
  }
  const sdint8 off = (sdint8)INI_SYSINFO_PAGE_NO * size;
  // Both files receive the same page, the main file first. An error is only returned here; the
  // caller pushes it on the error stack.
  for (os_handle h : {fd, mirror_fd}) {
    if (h == OS_INVALID_HANDLE) continue;
    if (ini_sys_io_fns.write(h, off, page, size) != 1 || ini_sys_io_fns.flush(h) != 1) {
      aq_fprintf_inner(stderr, "Write file error\n");
      return -4548;
    }
  }
  return 0;
}

sdint4 ini_sysinfo_modify_bp_from_mp(rt_env *env, udint4 page_size, const sysinfo_rec *rec) {
  const char *fn = "ini_sysinfo_modify_bp_from_mp";
  if (!ini_sys_page_size_is_valid(page_size)) return push(env, EC_INVALID_FILE, fn);
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get_low(env, &c, 0);
  if (rc < 0) return push(env, rc, fn);
  char path[CTL_PATH_LEN + 1], mirror[CTL_PATH_LEN + 1];
  rc = ini_sysinfo_get_system_path(env, c, path, mirror);
  ctl_info_destory(c);
  if (rc < 0) return push(env, rc, fn);
  os_handle fd, mfd;
  rc = ini_sysinfo_open_file(env, path, mirror, &fd, &mfd);
  if (rc < 0) return push(env, rc, fn);
  udbyte *b = aligned_page(page_size), *mb = aligned_page(page_size);
  sdint4 use_mirror = 0;
  rc = b == nullptr || mb == nullptr
           ? EC_INVALID_FILE
           : ini_sysinfo_page_read(env, fd, mfd, page_size, &use_mirror, b, mb);
  // Whichever copy passed its check is the base for the patch, so when something changes, a bad
  // copy is replaced by a good one as well.
  if (rc >= 0) rc = ini_sysinfo_modify_para(fd, mfd, use_mirror ? mb : b, page_size, rec);
  free(b);
  free(mb);
  ini_sysinfo_close_file(&fd, &mfd);
  return rc < 0 ? push(env, rc, fn) : 0;
}

sdint4 ini_sysinfo_read_for_bp(rt_env *env, udint4 page_size, sdint4 size_arg, sdint4 flag,
                               udint4 *page_size_out, udint4 *pmnt_magic, udint4 *db_magic,
                               udbyte *dpc_mode, udbyte *huge_with_delta, udbyte *rlog_gen_for_huge,
                               udbyte *page_check) {
  const char *fn = "ini_sysinfo_read_for_bp";
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get_low(env, &c, 0);
  if (rc < 0) return push(env, rc, fn);
  char path[CTL_PATH_LEN + 1], mirror[CTL_PATH_LEN + 1];
  rc = ini_sysinfo_get_system_path(env, c, path, mirror);
  ctl_info_destory(c);
  if (rc < 0) return push(env, rc, fn);
  udint4 size = 0;
  udint2 ext = 0, log = 0;
  rc = ini_sysinfo_bp_size_read(env, path, mirror, &size, &ext, &log);
  // With size_arg and flag both 1, a failure to read the size is not an error: the result is 0
  // with *dpc_mode and the page size at 0, and the other outputs are left as they were.
  if (rc < 0 && !(size_arg == 1 && flag == 1)) return push(env, rc, fn);
  if (size_arg == 1 && rc < 0) {
    *dpc_mode = 0;
    if (page_size_out != nullptr) *page_size_out = 0;
    return 0;
  }
  // With size_arg 1 the file's own page size locates page 4, otherwise the caller's does, while
  // page_size_out reports the file's in both cases. Given 8192 for a file that says 16384, page 4
  // is sought at 4 * 8192 = 32768 and 16384 is reported.
  const udint4 use = size_arg == 1 ? size : page_size;
  if (page_size_out != nullptr) *page_size_out = size;
  rc = ini_sysinfo_bp_magic_read(env, path, mirror, use, pmnt_magic, db_magic, dpc_mode,
                                 huge_with_delta, rlog_gen_for_huge, page_check);
  return rc < 0 ? push(env, rc, fn) : 0;
}

}  // extern "C"
