/*
 * Formats log records, adds a time, level and id head, and appends them to a monthly or undated
 * file, passing the text to an optional hook as well. The printf-style and numbered-template entry
 * points meet in vreport, which filters, formats, flattens to one line, calls the hook and then
 * hands the buffer to write_file. The descriptors, names and directory live in one elog_state
 * guarded by its mutex, while the enabled flag, hook, language and process id are atomics that
 * need no lock. Directory, hooks and instance name should be set before elog_dll_var_init, which
 * resolves the directory and opens the file. The watched error codes are a separate small list
 * with its own lock.
 */
#include "err/elog.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/aq_print.h"
#include "base/os_prcs.h"
#include "err/elog_tmpl.h"

namespace {

// Indexed by level, so the order must follow enum elog_level, and wanted must have checked the
// range first.
const char *const k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

std::atomic<elog_line_hook_fn> g_line_hook{nullptr};
std::atomic<void *> g_line_ctx{nullptr};

// Read without the lock on every record; the rest of the state is guarded.
std::atomic<bool> g_enabled{false};

// State behind st(); mu is held while it is read or changed by the writers and setters. A
// descriptor of -1 means closed, and fd is what a writer tests under the lock, because g_enabled
// may have changed since it was read.
struct elog_state {
  std::mutex mu;
  int fd = -1;
  int bin_fd = -1;
  sdint4 month = 0;  // yyyymm of the open monthly file
  bool undated = false;
  bool dump = false;
  bool history = false;
  bool gdb = false;
  bool ulock_inited = false;
  char prog[64] = "";
  char inst_tag[128] = "";
  char inst_name[64] = "";
  char log_dir[512] = "";  // set by elog_set_log_dir
  char cur_dir[512] = "";  // directory of the open file
  char path[1024] = "";    // the open file
  elog_dll_hooks hooks = {nullptr, nullptr};
};

// A function-local static is built on first use, so logging works even from another file's static
// initializers.
elog_state &st() {
  static elog_state s;
  return s;
}

std::atomic<sdint4> g_lang{1};
// 0 means no id was given by the host, and put_head then asks getpid.
std::atomic<sdint4> g_pid{0};

// Guards the codes and changes to the count. The count is atomic as well so that
// elog_kxerr_is_watched can test for an empty list without the lock.
std::mutex g_kxerr_mu;
sdint4 g_kxerr_codes[ELOG_KXERR_MAX];
std::atomic<sdint4> g_kxerr_count{0};

// Null is stored as an empty string, and text longer than the field is cut but still terminated.
void copy_text(char *dst, size_t cap, const char *src) {
  if (src == nullptr) src = "";
  snprintf(dst, cap, "%s", src);
}

// One line per record: trailing breaks go, inner ones become blanks.
size_t one_line(char *s, size_t n) {
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
  for (size_t i = 0; i < n; i++)
    if (s[i] == '\n' || s[i] == '\r') s[i] = ' ';
  return n;
}

// A file name must not lead out of the log directory.
void file_name_part(char *s) {
  for (; *s; s++)
    if (*s == '/' || *s == '\\') *s = '_';
}

// mkdir -p with mode 0775; true when the directory exists afterwards.
bool make_dirs(const char *path) {
  // The path is cut at each slash in turn, so it needs a writable copy. The scan starts at the
  // second character, since a leading slash would give an empty name. "/opt/z/bin/../log" makes or
  // finds /opt, /opt/z, /opt/z/bin, /opt/z/bin/.. and then the whole path.
  char buf[512];
  if (snprintf(buf, sizeof buf, "%s", path) >= (int)sizeof buf) return false;
  for (char *p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(buf, 0775) != 0 && errno != EEXIST) return false;
    *p = '/';
  }
  if (mkdir(buf, 0775) != 0 && errno != EEXIST) return false;
  // EEXIST is also reported for a plain file of that name, so the type is checked at the end.
  struct stat sb;
  return stat(buf, &sb) == 0 && S_ISDIR(sb.st_mode);
}

// An explicit directory wins; otherwise the path is built from the executable's own.
// "/opt/z/bin/srv" loses its last part and gives "/opt/z/bin/../log". Returns false when the
// executable path is unknown, has no slash, or the result would not fit.
bool resolve_dir(elog_state &s, char *out, size_t cap) {
  if (s.log_dir[0] != '\0') return snprintf(out, cap, "%s", s.log_dir) < (int)cap;
  char exe[OS_PRCS_PATH_MAX + 1];
  sdint4 ok = s.hooks.get_real_path ? s.hooks.get_real_path(exe) : os_prcs_get_real_path(exe);
  if (!ok) return false;
  exe[sizeof exe - 1] = '\0';
  char *slash = strrchr(exe, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  return snprintf(out, cap, "%s/../log", exe[0] ? exe : "") < (int)cap;
}

// The instance tag takes the whole name; without it the program name is used, joined to the
// instance name if there is one. Program "srv" with instance "db1" gives "srv_db1", and the May
// 2024 file is then srv_db1_202405.log. Slashes are replaced last, so they are caught from
// whichever source supplied the name.
void file_stem(const elog_state &s, char *out, size_t cap) {
  if (s.inst_tag[0] != '\0')
    snprintf(out, cap, "%s", s.inst_tag);
  else if (s.inst_name[0] != '\0')
    snprintf(out, cap, "%s_%s", s.prog[0] ? s.prog : "zql", s.inst_name);
  else
    snprintf(out, cap, "%s", s.prog[0] ? s.prog : "zql");
  file_name_part(out);
}

// tm_year counts from 1900 and tm_mon from 0: May 2024 is 124 and 4, giving 2024 * 100 + 5 =
// 202405.
sdint4 month_of(const struct tm &tm) { return (tm.tm_year + 1900) * 100 + tm.tm_mon + 1; }

// Caller holds mu. Resetting both descriptors to -1 is what stops writers that are already waiting
// for the lock.
void close_files(elog_state &s) {
  if (s.fd >= 0) close(s.fd);
  if (s.bin_fd >= 0) close(s.bin_fd);
  s.fd = s.bin_fd = -1;
  s.path[0] = '\0';
}

// Opens the file of the given month (or the undated one); caller holds mu.
bool open_file(elog_state &s, sdint4 month) {
  char stem[192];
  file_stem(s, stem, sizeof stem);
  char path[sizeof s.path];
  int n = s.undated ? snprintf(path, sizeof path, "%s/%s.log", s.cur_dir, stem)
                    : snprintf(path, sizeof path, "%s/%s_%06d.log", s.cur_dir, stem, month);
  if (n < 0 || n >= (int)sizeof path) return false;
  // Never through a link planted in place of the file.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  // The old file is closed after the new one has opened, so a failure above leaves fd, month and
  // path as they were.
  if (s.fd >= 0) close(s.fd);
  s.fd = fd;
  s.month = month;
  memcpy(s.path, path, sizeof path);
  return true;
}

// Room kept before the text for the record head.
constexpr size_t k_head_room = 96;

// Wall clock broken down in local time, cached per second and thread.
void local_now(struct tm *tm, int *ms) {
  static thread_local time_t t_sec = -1;
  static thread_local struct tm t_tm;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != t_sec) {
    localtime_r(&ts.tv_sec, &t_tm);
    t_sec = ts.tv_sec;
  }
  *tm = t_tm;
  *ms = (int)(ts.tv_nsec / 1000000);
}

// "yyyy-mm-dd hh:mm:ss.mmm [LEVEL] [pid:tid] " ending at end; returns its
// start. The date is formatted once a second, the ids once a thread.
char *put_head(char *end, sdint4 level, sdint4 *month) {
  static thread_local time_t t_sec = -1;
  static thread_local char t_stamp[32];
  static thread_local size_t t_stamp_len = 0;
  static thread_local sdint4 t_month = 0;
  static thread_local sdint4 t_tid = 0;
  static thread_local sdint4 t_pid_given = 0;
  static thread_local char t_ids[40];
  static thread_local size_t t_ids_len = 0;

  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != t_sec) {
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    int n = snprintf(t_stamp, sizeof t_stamp, "%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    t_stamp_len = n > 0 ? (size_t)n : 0;
    t_month = month_of(tm);
    t_sec = ts.tv_sec;
  }
  // The ids change only in a new thread, in the child of a fork, or when
  // the host names another process id.
  sdint4 tid = os_thread_self_id();
  sdint4 pid = g_pid.load(std::memory_order_relaxed);
  if (t_ids_len == 0 || tid != t_tid || pid != t_pid_given) {
    t_pid_given = pid;
    int n = snprintf(t_ids, sizeof t_ids, "[%d:%d] ", pid != 0 ? pid : (sdint4)getpid(), tid);
    t_ids_len = n > 0 ? (size_t)n : 0;
    t_tid = tid;
  }
  *month = t_month;

  char *p = end - t_ids_len;
  memcpy(p, t_ids, t_ids_len);
  size_t lvl = strlen(k_level_names[level]);
  p -= lvl + 3;
  p[0] = '[';
  memcpy(p + 1, k_level_names[level], lvl);
  p[lvl + 1] = ']';
  p[lvl + 2] = ' ';
  int ms = (int)(ts.tv_nsec / 1000000);
  // Three digits and a blank, written by hand on every record: 47 ms gives 47 / 100 = 0, 47 / 10 %
  // 10 = 4 and 47 % 10 = 7, so "047 ".
  p -= 4;
  p[0] = (char)('0' + ms / 100);
  p[1] = (char)('0' + ms / 10 % 10);
  p[2] = (char)('0' + ms % 10);
  p[3] = ' ';
  p -= t_stamp_len;
  memcpy(p, t_stamp, t_stamp_len);
  return p;
}

// buf holds k_head_room bytes, then the text of len bytes, then room for
// the line end.
void write_file(sdint4 level, char *buf, size_t len) {
  sdint4 month;
  char *head = put_head(buf + k_head_room, level, &month);
  char *end = buf + k_head_room + len;
  *end++ = '\n';
  size_t total = (size_t)(end - head);

  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  // The log may have been disabled between the caller's check of g_enabled and this lock.
  if (s.fd < 0) return;
  // The first record of another month switches the file. If the new file cannot be opened the
  // record is dropped, and the next one tries again because s.month is unchanged.
  if (!s.undated && month != s.month && !open_file(s, month)) return;
  // O_APPEND keeps each record whole against other writers of the file.
  const char *p = head;
  while (total > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Other
    // errors drop the rest of the record silently, as the log has nowhere to report them.
    ssize_t w = write(s.fd, p, total);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    total -= (size_t)w;
  }
}

// Cheap test made before any formatting. The range check also keeps level a valid index into
// k_level_names, and a hook alone is enough to want the record.
bool wanted(sdint4 level) {
  if (level < ELOG_INFO || level > ELOG_FATAL) return false;
  return g_enabled.load(std::memory_order_relaxed) ||
         g_line_hook.load(std::memory_order_relaxed) != nullptr;
}

void vreport(sdint4 level, const char *fmt, va_list ap) {
  if (fmt == nullptr || !wanted(level)) return;
  // Head, text and line end share one stack buffer. The text is at most ELOG_LINE_MAX - 1
  // characters, so the '\n' added by write_file always has room.
  char buf[k_head_room + ELOG_LINE_MAX + 1];
  char *text = buf + k_head_room;
  int n = vsnprintf(text, ELOG_LINE_MAX, fmt, ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had: 5000 for a text cut to 4095
  // characters, so the length is clamped before use.
  size_t len = one_line(text, (size_t)n >= ELOG_LINE_MAX ? ELOG_LINE_MAX - 1 : (size_t)n);
  elog_line_hook_fn hook = g_line_hook.load(std::memory_order_acquire);
  // Runs without mu held, so the hook may call functions here that take the lock. A hook that logs
  // a wanted record comes back to itself through this line.
  if (hook != nullptr) hook(level, text, g_line_ctx.load(std::memory_order_relaxed));
  if (g_enabled.load(std::memory_order_acquire)) write_file(level, buf, len);
}

void report(sdint4 level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report(sdint4 level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(level, fmt, ap);
  va_end(ap);
}

// Writes through report when the template cannot be used and through vreport otherwise. The caller
// owns ap and ends it.
void st_report(sdint4 event_id, sdint4 argc, bool cn, va_list ap) {
  const elog_tmpl *t = elog_tmpl_find(event_id);
  if (t == nullptr) {
    report(ELOG_WARNING, "unknown event-log template %d", event_id);
    return;
  }
  // The count must match before ap is read, since the template's format would otherwise fetch
  // arguments that were not passed.
  if (argc != t->argc) {
    report(ELOG_WARNING, "event-log template %d takes %d arguments, %d given", event_id, t->argc,
           argc);
    return;
  }
  const char *text = t->text;
  if (cn) {
    // Language 0 and 2 pick their own text when the template has one; language 1 or a missing
    // translation keeps the default text.
    sdint4 lang = g_lang.load();
    if (lang == 0 && t->text_cn != nullptr) text = t->text_cn;
    if (lang == 2 && t->text_tw != nullptr) text = t->text_tw;
  }
  vreport(t->level, text, ap);
}

}  // namespace

extern "C" void elog_set_line_hook(elog_line_hook_fn hook, void *ctx) {
  // The context is stored before the hook, and the release store pairs with the acquire load in
  // vreport, so a thread that sees the new hook also sees its context.
  g_line_ctx.store(ctx, std::memory_order_relaxed);
  g_line_hook.store(hook, std::memory_order_release);
}

extern "C" void elog_report_vex(sdint4 level, const char *fmt, va_list ap) {
  vreport(level, fmt, ap);
}

extern "C" void elog_report_ex(sdint4 level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(level, fmt, ap);
  va_end(ap);
}

extern "C" void elog_report_print(sdint4 level, const char *fmt, ...) {
  if (fmt == nullptr) return;
  va_list ap, ap2;
  va_start(ap, fmt);
  // vreport uses up ap, so the second formatting needs a copy taken beforehand.
  va_copy(ap2, ap);
  vreport(level, fmt, ap);
  // Formatted again because vreport keeps its text to itself. Printing does not depend on the
  // level or on the log being enabled.
  char text[ELOG_LINE_MAX];
  int n = vsnprintf(text, sizeof text, fmt, ap2);
  va_end(ap2);
  va_end(ap);
  if (n < 0) return;
  one_line(text, (size_t)n >= sizeof text ? sizeof text - 1 : (size_t)n);
  aq_printf_inner("%s\n", text);
}

extern "C" void elog_st_report(sdint4 event_id, sdint4 argc, ...) {
  va_list ap;
  va_start(ap, argc);
  st_report(event_id, argc, false, ap);
  va_end(ap);
}

extern "C" void elog_st_report_cn(sdint4 event_id, sdint4 reserved, sdint4 argc, ...) {
  va_list ap;
  va_start(ap, argc);
  st_report(event_id, argc, true, ap);
  va_end(ap);
}

extern "C" void elog_info_report(sdint4 info_class, sdint4 sub, sdint4 argc, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(ELOG_INFO, fmt, ap);
  va_end(ap);
}

extern "C" void elog_report_dlerror(const char *name) {
  // dlerror clears the stored error as it returns it, so it is read once and kept, before anything
  // else could call the loader.
  const char *err = dlerror();
  report(ELOG_WARNING, "fail to load %s, %s", name ? name : "", err ? err : "unknown error");
}

extern "C" void elog_report_binary(const void *buf, sdint4 len, sdint4 flag) {
  if (buf == nullptr || len <= 0 || !g_enabled.load()) return;
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.fd < 0) return;
  // Opened at the first dump and kept until the log is closed. Its name carries no month, so dumps
  // go on in the same file across a month change.
  if (s.bin_fd < 0) {
    char stem[192], path[sizeof s.path];
    file_stem(s, stem, sizeof stem);
    int n = snprintf(path, sizeof path, "%s/%s.bin", s.cur_dir, stem);
    if (n < 0 || n >= (int)sizeof path) return;
    s.bin_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (s.bin_fd < 0) return;
  }
  // Bytes go out as given, with no head, length or separator; a reader must know the record
  // layout.
  const char *p = static_cast<const char *>(buf);
  size_t left = (size_t)len;
  while (left > 0) {
    ssize_t w = write(s.bin_fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= (size_t)w;
  }
}

extern "C" void elog_time_now(sdint4 *year, sdint4 *month, sdint4 *day, sdint4 *hour,
                              sdint4 *minute, sdint4 *second, sdint4 *millisecond) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  if (year) *year = tm.tm_year + 1900;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec;
  if (millisecond) *millisecond = (sdint4)(ts.tv_nsec / 1000000);
}

// Can be called again to reconfigure: the old files are closed before the new set-up starts. The
// names are stored even when enable is 0.
extern "C" sdint4 elog_dll_var_init(sdint4 enable, sdint4 dump, const char *prog_name,
                                    const char *inst_tag, sdint4 pid, sdint4 history) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  s.dump = dump != 0;
  s.history = history != 0;
  g_pid.store(pid);
  copy_text(s.prog, sizeof s.prog, prog_name);
  copy_text(s.inst_tag, sizeof s.inst_tag, inst_tag);
  if (!enable) {
    // Cleared before the files are closed; a writer that had already passed the check finds fd at
    // -1 under the lock.
    g_enabled.store(false);
    close_files(s);
    return 0;
  }
  // A failed set-up leaves the log off rather than writing to an older file.
  g_enabled.store(false);
  close_files(s);
  char dir[sizeof s.cur_dir];
  if (!resolve_dir(s, dir, sizeof dir)) return -1;
  bool made = s.hooks.dir_create ? s.hooks.dir_create(dir) == 1 : make_dirs(dir);
  if (!made) return -1;
  // open_file builds its path from cur_dir, so this must come before it.
  memcpy(s.cur_dir, dir, sizeof dir);
  struct tm tm;
  int ms;
  local_now(&tm, &ms);
  if (!open_file(s, month_of(tm))) return -1;
  // Set last, when the file is open, so other threads do not start writing during set-up.
  g_enabled.store(true, std::memory_order_release);
  return 0;
}

extern "C" void elog_dll_hook_init(const elog_dll_hooks *hooks) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  // The structure is copied, so the caller need not keep it. The callbacks are used at the next
  // elog_dll_var_init; null restores the defaults.
  s.hooks = hooks ? *hooks : elog_dll_hooks{nullptr, nullptr};
}

extern "C" void elog_dll_set_elog_flag(sdint4 flag) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  // An unchanged flag must not reopen the file.
  if (s.undated == (flag != 0)) return;
  s.undated = flag != 0;
  // An open log moves to the other file name at once; a closed one picks the flag up when it is
  // next enabled.
  if (s.fd >= 0) {
    struct tm tm;
    int ms;
    local_now(&tm, &ms);
    open_file(s, month_of(tm));
  }
}

extern "C" void elog_dll_set_inst_name(const char *name) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  // An open file keeps its name; the new one is used the next time a file is opened, at a month
  // change for example.
  copy_text(s.inst_name, sizeof s.inst_name, name);
}

extern "C" void elog_dll_set_gdb_flag(sdint4 flag) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  s.gdb = flag != 0;
}

extern "C" void elog_dll_set_ulock_inited(sdint4 flag) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  s.ulock_inited = flag != 0;
}

extern "C" sdint4 elog_kxerr_set(sdint4 code, sdint4 op) {
  std::lock_guard<std::mutex> g(g_kxerr_mu);
  sdint4 n = g_kxerr_count.load();
  if (op == 1) {
    // Looked up before the limit is tested, so adding a code already held succeeds even when the
    // list is full.
    for (sdint4 i = 0; i < n; i++)
      if (g_kxerr_codes[i] == code) return 0;
    if (n >= ELOG_KXERR_MAX) return ELOG_EC_KXERR_FULL;
    g_kxerr_codes[n] = code;
    g_kxerr_count.store(n + 1);
    return 0;
  }
  if (op == 0) {
    for (sdint4 i = 0; i < n; i++) {
      if (g_kxerr_codes[i] != code) continue;
      // The last code fills the hole, so the order is not kept: removing 5 from 5, 7, 9 leaves 9,
      // 7. When the code is itself the last, it is copied onto itself and dropped by the count.
      g_kxerr_codes[i] = g_kxerr_codes[n - 1];
      g_kxerr_count.store(n - 1);
      break;
    }
    return 0;
  }
  return -1;
}

extern "C" void elog_kxerr_clear(void) {
  std::lock_guard<std::mutex> g(g_kxerr_mu);
  g_kxerr_count.store(0);
}

sdint4 elog_kxerr_is_watched(sdint4 code) {
  // Most processes watch nothing: skip the lock.
  if (g_kxerr_count.load(std::memory_order_relaxed) == 0) return 0;
  // The count is read again under the lock, as the list may have changed since the quick test.
  std::lock_guard<std::mutex> g(g_kxerr_mu);
  for (sdint4 i = 0; i < g_kxerr_count.load(); i++)
    if (g_kxerr_codes[i] == code) return 1;
  return 0;
}

void elog_set_log_dir(const char *dir) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  // Read by resolve_dir at the next elog_dll_var_init; a file already open stays where it is.
  copy_text(s.log_dir, sizeof s.log_dir, dir);
}

void elog_set_lang(sdint4 lang) { g_lang.store(lang); }

sdint4 elog_is_enabled(void) { return g_enabled.load() ? 1 : 0; }

const char *elog_get_file_path(void) {
  // The buffer lives as long as the process; callers copy it.
  return st().path;
}

sdint4 elog_get_gdb_flag(void) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  return s.gdb ? 1 : 0;
}

void elog_disable(void) {
  elog_state &s = st();
  std::lock_guard<std::mutex> g(s.mu);
  g_enabled.store(false);
  close_files(s);
}

// Each frame goes through report as its own FATAL record, so the hook receives the stack too.
void elog_write_backtrace(void) {
  if (!wanted(ELOG_FATAL)) return;
  void *frames[64];
  int n = backtrace(frames, 64);
  char **names = backtrace_symbols(frames, n);
  // Frame 0 is this function and is skipped, so numbering starts at the caller: frames[1] is
  // printed as #0. Without symbol names, which need memory, the raw addresses are written.
  for (int i = 1; i < n; i++) {
    if (names != nullptr)
      report(ELOG_FATAL, "  #%d %s", i - 1, names[i]);
    else
      report(ELOG_FATAL, "  #%d %p", i - 1, frames[i]);
  }
  // backtrace_symbols returns the array and its strings as one block, so a single free releases
  // both, and a null result is fine here.
  free(names);
}
