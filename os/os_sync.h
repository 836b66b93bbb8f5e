// Process-local robust mutex and the other locks of the operating-system layer.
#pragma once

#include <errno.h>
#include <pthread.h>

#include "err/elog.h"
#include "err/halt.h"
#include "pub/kx_base.h"

ZQL_C_BEGIN

typedef struct os_mutex2 {
  pthread_mutex_t mutex;
  sdint4 level;           // lock-order word; no effect
  volatile sdint4 owner;  // -1 on enter and exit
} os_mutex2;

// 1 on success; a failure halts "mutex_init failure in os_mutex_create".
ZQL_EXPORT sdint4 os_mutex2_create(os_mutex2 *m);
// 1 on success; a failure halts "os_mutex_free failure".
ZQL_EXPORT sdint4 os_mutex2_free(os_mutex2 *m);
ZQL_EXPORT void os_mutex2_set_level(os_mutex2 *m, sdint4 level);

// Out of line so that the halt texts live in one place.
ZQL_EXPORT __attribute__((noreturn)) void os_mutex2_enter_failed(int rc);
ZQL_EXPORT __attribute__((noreturn)) void os_mutex2_exit_failed(int rc);

static inline void os_mutex2_enter(os_mutex2 *m) {
  int rc = pthread_mutex_lock(&m->mutex);
  if (KX_UNLIKELY(rc != 0)) {
    if (rc == EOWNERDEAD) {
      elog_report_ex(ELOG_INFO, "os_mutex2_enter return EOWNERDEAD");
      pthread_mutex_consistent(&m->mutex);
    } else {
      os_mutex2_enter_failed(rc);
    }
  }
  m->owner = -1;
}

static inline void os_mutex2_exit(os_mutex2 *m) {
  m->owner = -1;
  int rc = pthread_mutex_unlock(&m->mutex);
  if (KX_UNLIKELY(rc != 0)) os_mutex2_exit_failed(rc);
}

ZQL_C_END
