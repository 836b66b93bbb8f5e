#include "os/os_sync.h"

#include <cstdio>

extern "C" sdint4 os_mutex2_create(os_mutex2 *m) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // Error checking makes an unlock by a non-owner fail instead of corrupting the lock.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) kx_sys_halt("mutex_init failure in os_mutex_create", -1);
  m->level = 0;
  m->owner = -1;
  return 1;
}

extern "C" sdint4 os_mutex2_free(os_mutex2 *m) {
  if (pthread_mutex_destroy(&m->mutex) != 0) kx_sys_halt("os_mutex_free failure", -1);
  return 1;
}

extern "C" void os_mutex2_set_level(os_mutex2 *m, sdint4 level) { (void)m; (void)level; }

extern "C" void os_mutex2_enter_failed(int rc) {
  char msg[64];
  snprintf(msg, sizeof msg, "os_mutex_enter failure, code = %d", rc);
  kx_sys_halt(msg, -1);
}

extern "C" void os_mutex2_exit_failed(int rc) {
  char msg[64];
  snprintf(msg, sizeof msg, "os_mutex_exit failure, code = %d", rc);
  kx_sys_halt(msg, -1);
}
