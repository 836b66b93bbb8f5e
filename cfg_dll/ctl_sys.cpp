// The control-file service: the path list and its mutex, getting and
// flushing images, the safety copy, backups and their pruning, tablespace
// ids and the edits of an image.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/kxini_gen.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "pub/utl_path.h"

// Keeps the control-file path in a mutex-guarded list and reads, writes and backs up images
// through it. ctl_sys_init must run first. A successful ctl_info_get returns with the mutex held;
// the caller may edit and flush the image and must end with ctl_info_destory, which frees it and
// releases the mutex. A flush sends the image through ctl_write_to_file, which prunes old backups,
// makes a safety copy, writes and verifies the bytes, and then stores a new backup.
ctl_sys global_ctl_sys;
// This and the time below hold the last values given to ctl_set_database_startup_info.
// ctl_info_flush_low sets them before it writes, so they change even if the write fails.
udint8 g_startup_cnt;
kxtime g_last_startup_time;

namespace {

// Paths come from strdup; ctl_mem_free is a plain free, so the two match.
void path_list_free(ctl_sys *s) {
  for (ctl_path_node *n = s->head; n != nullptr;) {
    ctl_path_node *nx = n->next;
    ctl_mem_free(n->path);
    ctl_mem_free(n);
    n = nx;
  }
  s->head = s->tail = nullptr;
  s->n_path = 0;
}

// A missing neighbour means the node was first or last, and then the list's own head or tail is
// moved. The node is freed, so a caller that iterates must fetch next beforehand.
void path_list_unlink(ctl_sys *s, ctl_path_node *n) {
  (n->prev != nullptr ? n->prev->next : s->head) = n->next;
  (n->next != nullptr ? n->next->prev : s->tail) = n->prev;
  s->n_path--;
  ctl_mem_free(n->path);
  ctl_mem_free(n);
}

// Returns an unlinked node with its own copy of path, or null with nothing left allocated. Path
// lists and backup lists share it.
ctl_path_node *node_new(const char *path) {
  ctl_path_node *n = static_cast<ctl_path_node *>(ctl_mem_alloc(sizeof(ctl_path_node)));
  if (n == nullptr) return nullptr;
  memset(n, 0, sizeof *n);
  n->path = strdup(path);
  if (n->path == nullptr) {
    ctl_mem_free(n);
    return nullptr;
  }
  return n;
}

// When true, callers pass -1 instead of 0 to kx_sys_halt.
bool halt_code_asm() { return os_asm_conn_connected() != 0; }

}  // namespace

// Shared by the control file and the temporary control files.
sdint4 ctl_sys_list_has(ctl_sys *s, const char *path) {
  for (ctl_path_node *n = s->head; n != nullptr; n = n->next)
    if (strcmp(n->path, path) == 0) return 1;
  return 0;
}

// A result of 0 does not mean the path was added: an empty path, a missing file without force, or
// a list already in use also give 0. Existence is not checked for asm and dfs paths.
sdint4 ctl_sys_list_add(ctl_sys *s, const char *path, sdint4 force) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (!os_file_path_is_asm(path) && !os_file_path_is_dfs(path) && !os_file_is_exist(path) &&
      force != 1)
    return 0;
  // The test of n_path limits the list to one path, so a second, different path is ignored.
  if (ctl_sys_list_has(s, path) || s->n_path != 0) return 0;
  ctl_path_node *n = node_new(path);
  if (n == nullptr) return CTL_EC_NOMEM;
  n->prev = s->tail;
  (s->tail != nullptr ? s->tail->next : s->head) = n;
  s->tail = n;
  s->n_path++;
  return 0;
}

void ctl_sys_list_init(ctl_sys *s) {
  // Has to come before the mutex is created, since it would wipe it.
  memset(s, 0, sizeof *s);
  os_mutex2_create(&s->mutex);
  os_mutex2_set_level(&s->mutex, -51);
  s->tsid_hint = CTL_TSID_FIRST;
}

void ctl_sys_list_destroy(ctl_sys *s) {
  path_list_free(s);
  os_mutex2_free(&s->mutex);
}

// Reads each path in order under the mutex; 0 with the mutex held.
sdint4 ctl_sys_list_get(void *ctx, ctl_sys *s, ctl_info **out, sdint4 strict, bool skip_missing) {
  *out = nullptr;
  os_mutex2_enter(&s->mutex);
  for (ctl_path_node *n = s->head; n != nullptr; n = n->next) {
    // Skipping matters most in strict mode, where ctl_read_from_file halts if a file cannot be
    // opened.
    if (skip_missing && !os_file_is_exist(n->path)) continue;
    if (ctl_read_from_file(ctx, n->path, out, strict) == 0) return 0;
  }
  // The mutex is released here on failure only. After success the caller releases it, for the
  // global list through ctl_info_destory.
  os_mutex2_exit(&s->mutex);
  return CTL_EC_INVALID;
}

// Writes the image to every path; a path whose write fails leaves the list.
// A flush that wrote no path (an empty list included) is an error.
sdint4 ctl_sys_list_flush(void *ctx, ctl_sys *s, ctl_info *image) {
  // Stays in place if the loop does not run, which turns an empty list into an error.
  sdint4 last = CTL_EC_PATH;
  bool wrote = false;
  for (ctl_path_node *n = s->head; n != nullptr;) {
    // Fetched first because a failed write frees n.
    ctl_path_node *nx = n->next;
    sdint4 rc = ctl_write_to_file(ctx, n->path, image);
    if (rc < 0) {
      elog_report_ex(ELOG_INFO, "ctl_write_to_file failed in ctl_info_flush, code: %d, path: %s\n",
                     rc, n->path);
      last = rc;
      path_list_unlink(s, n);
    } else {
      wrote = true;
    }
    n = nx;
  }
  // One written path is enough for success, even if others failed and were dropped.
  return wrote ? 0 : last;
}

void ctl_sys_init(void) {
  if (is_dpc_sp()) return;
  ctl_sys_list_init(&global_ctl_sys);
}

// Null when is_dpc_sp holds, as no list is set up in that case; callers must check.
ctl_sys *ctl_sys_get(void) { return is_dpc_sp() ? nullptr : &global_ctl_sys; }

void ctl_sys_destory(void) {
  if (is_dpc_sp()) return;
  ctl_sys_list_destroy(&global_ctl_sys);
}

void ctl_sys_enter(void) { os_mutex2_enter(&global_ctl_sys.mutex); }
void ctl_sys_exit(void) { os_mutex2_exit(&global_ctl_sys.mutex); }

sdint4 ctl_sys_file_exist(const char *path) { return ctl_sys_list_has(&global_ctl_sys, path); }

sdint4 ctl_sys_add_file(const char *path, sdint4 force) {
  return ctl_sys_list_add(&global_ctl_sys, path, force);
}

// Missing files are not skipped, so with strict equal to 1 an absent control file halts.
sdint4 ctl_info_get_low(void *ctx, ctl_info **out, sdint4 strict) {
  return ctl_sys_list_get(ctx, &global_ctl_sys, out, strict, false);
}

// Makes six attempts with five waits of 500 between them, then halts. Failed attempts give the
// mutex back, so other threads can use the list during a wait. Reading is not strict, since a
// strict read would halt at the first failed open.
sdint4 ctl_info_get(void *ctx, ctl_info **out) {
  for (int i = 0; i < 6; i++) {
    if (i > 0) os_thread_sleep(500);
    if (ctl_info_get_low(ctx, out, 0) == 0) return 0;
  }
  kx_sys_halt(
      "ctl_info_get failed! Check if kx.ctl exists and verify kxserver user has privilege to "
      "access it. Maybe can repair it by using backup control file kx.ctl.bak in ctl_path or "
      "system_path",
      halt_code_asm() ? -1 : 0);
}

// Unlike ctl_info_get it keeps the mutex through its passes and returns an error instead of
// halting. On success the mutex stays held.
sdint4 ctl_info_get_for_backup(void *ctx, ctl_info **out) {
  *out = nullptr;
  ctl_sys *s = &global_ctl_sys;
  os_mutex2_enter(&s->mutex);
  for (int pass = 1; pass <= 6; pass++) {
    // Starts as true for an empty list, so the loop ends after one pass instead of waiting for a
    // file nobody registered.
    bool last_existed = s->head == nullptr;
    for (ctl_path_node *n = s->head; n != nullptr; n = n->next) {
      last_existed = os_file_is_exist(n->path) != 0;
      if (last_existed) {
        if (ctl_read_from_file(ctx, n->path, out, 0) == 0) return 0;
        elog_report_ex(ELOG_WARNING, "ctl_info_get_for_backup, ctl_file[%s] exist, but failed",
                       n->path);
      } else {
        elog_report_ex(ELOG_WARNING, "ctl_info_get_for_backup, ctl_file[%s] not exist!", n->path);
      }
    }
    // A further pass is made only if the last path was missing. A file that exists but cannot be
    // read ends the attempts at once.
    if (last_existed || pass == 6) break;
    os_thread_sleep((udint4)((pass ^ 2) * 10));
  }
  os_mutex2_exit(&s->mutex);
  elog_report_ex(ELOG_WARNING, "ctl_info_get_for_backup failed");
  return CTL_EC_INVALID;
}

// Counterpart of ctl_info_get. An image obtained without the mutex must go to ctl_info_destory_low
// instead, or this would release a mutex the caller does not hold.
void ctl_info_destory(ctl_info *image) {
  ctl_info_destory_low(image);
  os_mutex2_exit(&global_ctl_sys.mutex);
}

sdint4 ctl_info_flush_low(void *ctx, ctl_info *image) {
  ctl_set_database_startup_info(image->startup_cnt, &image->last_startup_time);
  return ctl_sys_list_flush(ctx, &global_ctl_sys, image);
}

// Halts if no path could be written, so the error does not depend on the caller looking at the
// result. It takes no mutex itself; the one held since ctl_info_get protects the list.
sdint4 ctl_info_flush(void *ctx, ctl_info *image) {
  sdint4 rc = ctl_info_flush_low(ctx, image);
  if (rc < 0) {
    char msg[128];
    kx_snprintf(msg, sizeof msg, "ctl_info_flush failed! code: %d", rc);
    kx_sys_halt(msg, halt_code_asm() ? -1 : 0);
  }
  return rc;
}

void ctl_set_database_startup_info(udint8 count, const kxtime *time) {
  g_startup_cnt = count;
  g_last_startup_time = *time;
}

void ctl_get_database_startup_info(udint8 *count_out, kxtime *time_out) {
  *count_out = g_startup_cnt;
  *time_out = g_last_startup_time;
}

// --- writing one path --------------------------------------------------------

namespace {

// The lengths are checked before the checksum so that a wrong body length cannot lead the sum past
// the end of the buffer.
bool body_matches(const udbyte *file, udint4 len) {
  if (len < CTL_HDR_LEN) return false;
  udint4 body_len = kx_le_get_u32(file);
  if (body_len > len - CTL_HDR_LEN) return false;
  return ctl_calc_chksum(0, file + CTL_HDR_LEN, body_len) == file[CTL_OFF_CHKSUM];
}

// A rename is an entry in the directory, so the directory has to be synced for the new name to
// survive a crash.
bool fsync_dir_of(const char *path) {
  char dir[CTL_PATH_LEN + 2];
  if (!utl_cut_path_filename(path, dir)) return false;
  int d = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  bool ok = ::fsync(d) == 0;
  ::close(d);
  return ok;
}

// A plain file is replaced whole: the new bytes go to a file beside it, are
// synced and read back, and only then renamed over the old one (then the
// directory is synced), so a crash leaves the old file or the new one.
sdint4 write_plain(const char *path, const udbyte *buf, udint4 len) {
  // Placed beside the target because rename does not work across file systems. The process id
  // keeps two processes apart; the unlink removes a leftover with the same name.
  std::string tmp = std::string(path) + ".kxnew" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  os_handle fd = os_file_create_normal_with_copy(tmp.c_str(), 0, 1, 0664);
  if (fd == OS_INVALID_HANDLE) {
    elog_report_ex(ELOG_INFO, "ctl_write_to_file: os file create failed(path: %s)", path);
    return CTL_EC_PATH;
  }
  // The sync must precede the rename, or after a crash the final name could point to data that had
  // not reached the disk.
  if (!os_file_write_by_offset_normal(fd, 0, buf, len) || ::fsync(fd) != 0) {
    elog_report_ex(ELOG_INFO,
                   "ctl_write_to_file: os_file_write_by_offset_normal failed(path: %s, write_len: "
                   "%d)",
                   path, (int)len);
    os_file_close_normal(fd);
    ::unlink(tmp.c_str());
    return CTL_EC_WRITE;
  }
  udbyte *back = static_cast<udbyte *>(calloc(1, len));
  if (back == nullptr || !os_file_read_by_offset_normal(fd, 0, back, len)) {
    elog_report_ex(ELOG_INFO,
                   "ctl_write_to_file: os_file_read_by_offset_normal failed when calculate "
                   "checksum(path: %s, len: %d)",
                   path, (int)len);
    free(back);
    os_file_close_normal(fd);
    ::unlink(tmp.c_str());
    return -1;
  }
  const bool good = body_matches(back, len);
  free(back);
  if (!good) {
    elog_report_ex(ELOG_ERROR, "ctl_write_to_file check sum failed. path: '%s'", path);
    // The rename has not happened yet, so the previous control file is still intact at path.
    kx_sys_halt("ctl_write_to_file check sum failed", -1);
  }
  if (!os_file_close_normal(fd)) {
    elog_report_ex(ELOG_INFO, "ctl_write_to_file: os_file_close_normal failed(path: %s)", path);
    ::unlink(tmp.c_str());
    return -1;
  }
  if (::rename(tmp.c_str(), path) != 0) {
    elog_report_ex(ELOG_INFO,
                   "ctl_write_to_file: os_file_write_by_offset_normal failed(path: %s, write_len: "
                   "%d)",
                   path, (int)len);
    ::unlink(tmp.c_str());
    return CTL_EC_WRITE;
  }
  fsync_dir_of(path);
  return 0;
}

// A device, storage-server or distributed file: written in place.
sdint4 write_storage(const char *path, sdint4 type, ctl_info *image, const udbyte *buf,
                     udint4 len) {
  elog_report_ex(ELOG_INFO, "ctl_write_to_file file: %s", path);
  os_handle fd;
  // A device is opened, not created. Otherwise a missing file is created, after its directory if
  // that is missing too.
  if (type == OS_FILE_TYPE_DEVICE || os_file_is_exist(path)) {
    fd = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
    if (fd == OS_INVALID_HANDLE) {
      elog_report_ex(ELOG_INFO, "ctl_write_to_file: os file open failed(path: %s)", path);
      return CTL_EC_PATH;
    }
  } else {
    char dir[CTL_PATH_LEN + 2];
    if (utl_cut_path_filename(path, dir) && dir[0] != '\0' && !os_dir_is_exist(dir) &&
        !os_dir_create(dir)) {
      elog_report_ex(ELOG_INFO, "ctl_write_to_file: create directory failed(path: %s)", path);
      return CTL_EC_PATH;
    }
    fd = os_file_create_with_copy(nullptr, path, ctl_info_len_calc(image), image->n_copy);
    if (fd == OS_INVALID_HANDLE) {
      elog_report_ex(ELOG_INFO, "ctl_write_to_file: os file create failed(path: %s)", path);
      return CTL_EC_PATH;
    }
  }
  // A failed truncation is only logged: the header gives the body length, so the parser ignores
  // older bytes behind the body.
  if (type == OS_FILE_TYPE_ASM && !os_file_trunc(path, fd, len))
    elog_report_ex(ELOG_INFO, "ctl_write_to_file: os_file_trunc failed(path: %s, offset: %d)", path,
                   (int)len);
  if (!os_file_write_by_offset(fd, 0, buf, len)) {
    elog_report_ex(ELOG_INFO,
                   "ctl_write_to_file: os_file_write_by_offset failed(path: %s, write_len: %d)",
                   path, (int)len);
    os_file_close(fd);
    return CTL_EC_WRITE;
  }
  udbyte *back = static_cast<udbyte *>(calloc(1, len));
  if (back == nullptr || !os_file_read_by_offset(fd, 0, back, len)) {
    elog_report_ex(ELOG_INFO,
                   "ctl_write_to_file: os_file_read_by_offset failed when calculate checksum(path: "
                   "%s, len: %d)",
                   path, (int)len);
    free(back);
    os_file_close(fd);
    return -1;
  }
  const bool good = body_matches(back, len);
  free(back);
  if (!good) {
    elog_report_ex(ELOG_ERROR, "ctl_write_to_file check sum failed. path: '%s'", path);
    kx_sys_halt("ctl_write_to_file check sum failed", -1);
  }
  if (!os_file_close(fd)) {
    elog_report_ex(ELOG_INFO, "ctl_write_to_file: os_file_close failed(path: %s)", path);
    return -1;
  }
  return 0;
}

// Ignores case and looks at the file name alone; ctl_backup uses it to leave out temporary control
// files such as kxtemp1.ctl.
bool name_is_temp(const char *path) {
  char name[CTL_PATH_LEN + 2];
  if (!utl_cut_path(path, name)) return false;
  return strncasecmp(name, "kxtemp", 6) == 0;
}

}  // namespace

sdint4 ctl_write_to_file(void *ctx, const char *path, ctl_info *image) {
  // Pruning runs before this write adds its own backup, so afterwards the directory can hold one
  // more than the configured number.
  ctl_del_bak_files_if_necessary(ctx, ini_get_str_value(ctx, INI_CTL_BAK_PATH));
  const sdint4 type = os_file_type_via_path(path);
  const bool plain = type == OS_FILE_TYPE_OTHER;

  // Safety copy of the present file, beside it.
  std::string safety;
  if (type != OS_FILE_TYPE_DEVICE && type != OS_FILE_TYPE_DFS && os_file_is_exist(path)) {
    char dir[CTL_PATH_LEN + 2];
    // The 29 is the slash plus a 28-character name: "kx_" 3, time text 21, ".ctl" 4.
    if (!utl_cut_path_filename(path, dir) || strlen(dir) + 29 > CTL_PATH_LEN) {
      elog_report_ex(ELOG_ERROR, "path of backup control file %s is too long", dir);
      return CTL_EC_TOO_LONG;
    }
    char ts[32];
    ctl_get_local_time_str(ctx, ts);
    char copy[CTL_PATH_LEN + 32];
    kx_snprintf(copy, sizeof copy, "%s%skx_%s.ctl", dir, "/", ts);
    // A failed copy does not stop the write; safety then stays empty and there is nothing to
    // delete at the end.
    if (os_file_copy(path, copy, 0)) {
      elog_info_report(51, 0, 2, "backup control file %s to file %s", path, copy);
      safety = copy;
    }
  }

  const udint4 cap = ctl_info_len_calc(image) + 1024;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding to 512.
  udbyte *buf = static_cast<udbyte *>(aligned_alloc(512, (cap + 511) / 512 * 512));
  if (buf == nullptr) return CTL_EC_NOMEM;
  sdint4 len = ctl_info_serialize(image, buf, cap);
  sdint4 rc;
  if (len < 0) {
    rc = len;
  } else if (plain) {
    char dir[CTL_PATH_LEN + 2];
    if (!os_file_is_exist(path) && utl_cut_path_filename(path, dir) && dir[0] != '\0' &&
        !os_dir_is_exist(dir) && !os_dir_create(dir)) {
      elog_report_ex(ELOG_INFO, "ctl_write_to_file: create directory failed(path: %s)", path);
      rc = CTL_EC_PATH;
    } else {
      rc = write_plain(path, buf, (udint4)len);
    }
  } else {
    rc = write_storage(path, type, image, buf, (udint4)len);
  }
  // Zero versions or no tablespaces are what ctl_parse_image refuses, so such a backup could not
  // be read back. The backup's own result does not change rc.
  if (rc >= 0 && image->db_version != 0 && image->ts_count != 0)
    ctl_backup(ctx, path, ini_get_str_value(ctx, INI_CTL_BAK_PATH), image->n_copy, buf,
               (udint4)len);
  free(buf);
  // A failed write keeps the safety copy: it holds the content from before.
  if (rc >= 0 && !safety.empty()) os_file_delete(safety.c_str());
  return rc;
}

// --- backups -------------------------------------------------------------------

void ctl_get_local_time_str(void *ctx, char *buffer) {
  kxtime t = kxtime_now(ctx, 6);
  // Joins the four bytes of the fraction, lowest first. Dividing by 1000 then leaves six digits:
  // 123456789 becomes 123456.
  udint4 ns = (udint4)t.frac_lo[0] | (udint4)t.frac_lo[1] << 8 | (udint4)t.frac_lo[2] << 16 |
              (udint4)t.frac_hi << 24;
  // Fixed widths with leading zeros make the text 21 characters long and let names sort by time,
  // on which pruning relies. buffer needs 22 bytes.
  sprintf(buffer, "%04d%02d%02d%02d%02d%02d_%06d", t.year, t.month, t.day, t.hour, t.minute,
          t.second, (int)(ns / 1000));
}

// Stores the bytes already written to the control file under a name with the current time. Returns
// 0 also when it skips a temporary file or an unset directory, and when the write fails, which is
// only logged.
sdint4 ctl_backup(void *ctx, const char *ctl_path, const char *bak_dir, sdint4 n_copy,
                  const udbyte *bytes, udint4 len) {
  if (name_is_temp(ctl_path)) return 0;
  if (bak_dir == nullptr || bak_dir[0] == '\0') return 0;
  char ts[32];
  ctl_get_local_time_str(ctx, ts);
  char name[48];
  kx_snprintf(name, sizeof name, "kx_%s.ctl", ts);
  if (strlen(bak_dir) + strlen(name) + 1 > CTL_PATH_LEN) {
    elog_report_ex(ELOG_ERROR, "path of backup control file %s is too long", bak_dir);
    return CTL_EC_TOO_LONG;
  }
  if (!os_dir_is_exist(bak_dir) && !os_dir_create(bak_dir)) return -1;
  std::string bak = std::string(bak_dir) + "/" + name;
  os_handle fd = os_file_create_normal_with_copy(bak.c_str(), 0, n_copy, 0664);
  if (fd == OS_INVALID_HANDLE) return -1;
  bool ok = os_file_write_by_offset_normal(fd, 0, bytes, len) != 0;
  // The close stands on the left of && so that it runs even after a failed write.
  ok = os_file_close_normal(fd) != 0 && ok;
  if (ok)
    elog_info_report(52, 0, 2, "backup control file %s to file %s succeed", ctl_path, bak.c_str());
  else
    elog_report_ex(ELOG_INFO, "backup control file %s to file %s failed", ctl_path, bak.c_str());
  return 0;
}

// The length test comes first and makes the fixed positions valid: digits at 3 to 16, the
// underscore at 17, digits at 18 to 23 and ".ctl" from 24. The name "kx.ctl" fails on its length.
sdint4 ctl_is_bak_name(const char *name) {
  // kx_ + 14 digits + _ + 6 digits + .ctl
  if (strlen(name) != 28 || strncasecmp(name, "kx_", 3) != 0 || name[17] != '_' ||
      strcasecmp(name + 24, ".ctl") != 0)
    return 0;
  for (int i = 3; i < 24; i++)
    if (i != 17 && (name[i] < '0' || name[i] > '9')) return 0;
  return 1;
}

void ctl_free_bak_files(ctl_bak_list *list) {
  for (ctl_path_node *n = list->head; n != nullptr;) {
    ctl_path_node *nx = n->next;
    ctl_mem_free(n->path);
    ctl_mem_free(n);
    n = nx;
  }
  memset(list, 0, sizeof *list);
}

// Fills list with readable backups, oldest first. Returns 100 if there is no directory to search,
// otherwise 0, even if memory ran out and the list is incomplete. The caller frees it with
// ctl_free_bak_files.
sdint4 ctl_collect_bak_files(void *ctx, const char *dir, ctl_bak_list *list) {
  memset(list, 0, sizeof *list);
  if (dir == nullptr || dir[0] == '\0' || !os_dir_is_exist(dir)) return 100;
  char name[CTL_PATH_LEN + 2];
  os_dir_walk *w = os_dir_get_first_file(dir, ".ctl", name);
  if (w == nullptr) return 0;
  do {
    // Only names of the backup pattern: never the live file or kxtemp*.ctl.
    if (!ctl_is_bak_name(name)) continue;
    std::string full = std::string(dir) + "/" + name;
    ctl_info *img = nullptr;
    // A file that does not parse is left out, so it neither counts towards the limit nor gets
    // deleted by pruning.
    if (ctl_read_from_file(ctx, full.c_str(), &img, 0) != 0) continue;
    // The image served only as a test. It was read without the list's mutex, so the variant that
    // does not unlock is needed.
    ctl_info_destory_low(img);
    ctl_path_node *n = node_new(name);
    if (n == nullptr) break;
    ctl_path_node *at = list->head;
    while (at != nullptr && strcasecmp(at->path, name) <= 0) at = at->next;
    n->next = at;
    // Inserts before the first larger name, or at the end if at is null. Since names contain the
    // time, the head is the oldest backup.
    n->prev = at != nullptr ? at->prev : list->tail;
    (n->prev != nullptr ? n->prev->next : list->head) = n;
    (at != nullptr ? at->prev : list->tail) = n;
    list->count++;
  } while (os_dir_get_next_file(w, dir, ".ctl", name));
  os_dir_close(w);
  return 0;
}

// Deletes from the head until the configured number is left: with 12 backups and a limit of 10,
// the two oldest go.
sdint4 ctl_del_bak_files_if_necessary(void *ctx, const char *dir) {
  ctl_bak_list list;
  if (ctl_collect_bak_files(ctx, dir, &list) == 100) return 100;
  const udint4 keep = (udint4)ini_get_value2(ctx, INI_CTL_BAK_NUM);
  while (list.count > keep && list.head != nullptr) {
    std::string full = std::string(dir) + "/" + list.head->path;
    // A failed deletion ends the loop; the same head would otherwise be tried again without end.
    if (!os_file_delete(full.c_str())) break;
    ctl_path_node *n = list.head;
    list.head = n->next;
    (list.head != nullptr ? list.head->prev : list.tail) = nullptr;
    list.count--;
    ctl_mem_free(n->path);
    ctl_mem_free(n);
  }
  // Releases the remaining list nodes; their files stay on disk.
  ctl_free_bak_files(&list);
  return 0;
}
