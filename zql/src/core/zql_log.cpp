// Destination of the call interface's warnings. The state is plain data
// (no destructor), so a warning or the shut-down at unload never meets a
// destroyed object.
#include "zql/src/core/zql_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "err/elog.h"
#include "zql/src/core/zql_conf.h"

namespace {

enum dest { D_STDERR, D_OFF, D_FILE };

struct log_state {
  pthread_mutex_t mu;
  dest d;
  int fd;
  bool holding;
  sdint4 n_held;
  sdint4 dropped;
  char *held[ZQL_LOG_HOLD_MAX];
  char where[ZQL_PATH_MAX + 1];
};

log_state g_log = {PTHREAD_MUTEX_INITIALIZER, D_STDERR, -1, false, 0, 0, {}, ZQL_LOG_STDERR};

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

// One line at the destination; the caller holds the lock.
void emit_locked(const char *text) {
  char line[ELOG_LINE_MAX + 96];
  if (g_log.d == D_STDERR) {
    sdint4 n = kx_snprintf(line, sizeof line, "zql: WARNING: %s\n", text);
    write_all(STDERR_FILENO, line, (size_t)n);
  } else if (g_log.d == D_FILE && g_log.fd >= 0) {
    sdint4 y, mo, d, h, mi, s, ms;
    elog_time_now(&y, &mo, &d, &h, &mi, &s, &ms);
    sdint4 n =
        kx_snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d [WARNING] [%d] %s\n", y,
                    mo, d, h, mi, s, ms, (int)getpid(), text);
    write_all(g_log.fd, line, (size_t)n);
  }
}

void free_held_locked() {
  for (sdint4 i = 0; i < g_log.n_held; i++) free(g_log.held[i]);
  g_log.n_held = 0;
  g_log.dropped = 0;
}

// A file of ours, appended to: never through a link, never a FIFO or a
// device (an open that waits for a reader would hang the start-up). *err:
// errno, or -1 for something that is no regular file.
int open_file(const char *path, int *err) {
  int fd = open(
      path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = -1;
    close(fd);
    return -1;
  }
  // An older file of ours may have been readable by others.
  if (st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(fd, 0600);
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

extern "C" void zql_log_warn(const char *fmt, ...) {
  char text[ELOG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // One line, and nothing a terminal would take as a command: a service
  // file may hold any bytes.
  for (char *p = text; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7f) *p = '?';
  elog_report_ex(ELOG_WARNING, "%s", text);
  pthread_mutex_lock(&g_log.mu);
  if (g_log.holding) {
    char *copy = g_log.n_held < ZQL_LOG_HOLD_MAX ? strdup(text) : nullptr;
    if (copy != nullptr)
      g_log.held[g_log.n_held++] = copy;
    else
      g_log.dropped++;
  } else {
    emit_locked(text);
  }
  pthread_mutex_unlock(&g_log.mu);
}

extern "C" void zql_log_hold(void) {
  pthread_mutex_lock(&g_log.mu);
  g_log.holding = true;
  pthread_mutex_unlock(&g_log.mu);
}

extern "C" sdint4 zql_log_set(const char *where) {
  if (where == nullptr || where[0] == '\0') where = ZQL_LOG_STDERR;
  dest d = D_FILE;
  int fd = -1, err = 0;
  if (strcasecmp(where, ZQL_LOG_STDERR) == 0)
    d = D_STDERR;
  else if (strcasecmp(where, ZQL_LOG_OFF) == 0)
    d = D_OFF;
  else if ((fd = open_file(where, &err)) < 0)
    d = D_STDERR;

  pthread_mutex_lock(&g_log.mu);
  int old = g_log.fd;
  g_log.d = d;
  g_log.fd = fd;
  if (d == D_FILE)
    kx_snprintf(g_log.where, sizeof g_log.where, "%s", where);
  else
    kx_snprintf(g_log.where, sizeof g_log.where, "%s", d == D_OFF ? ZQL_LOG_OFF : ZQL_LOG_STDERR);
  for (sdint4 i = 0; i < g_log.n_held; i++) emit_locked(g_log.held[i]);
  if (g_log.dropped > 0) {
    char note[96];
    kx_snprintf(note, sizeof note, "%d more warnings of the start-up not shown", g_log.dropped);
    emit_locked(note);
  }
  free_held_locked();
  g_log.holding = false;
  pthread_mutex_unlock(&g_log.mu);
  if (old >= 0) close(old);

  if (err != 0) {
    zql_log_warn("%s %s: cannot be opened (%s); warnings go to standard error", ZQL_LOG_ENV, where,
                 err < 0 ? "not a regular file" : strerror(err));
    return -1;
  }
  return 0;
}

extern "C" void zql_log_reset(void) {
  pthread_mutex_lock(&g_log.mu);
  int old = g_log.fd;
  g_log.fd = -1;
  g_log.d = D_STDERR;
  g_log.holding = false;
  free_held_locked();
  kx_snprintf(g_log.where, sizeof g_log.where, "%s", ZQL_LOG_STDERR);
  pthread_mutex_unlock(&g_log.mu);
  if (old >= 0) close(old);
}

extern "C" const char *zql_log_where(void) { return g_log.where; }
