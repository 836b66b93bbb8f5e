// Locks, events and semaphores of the operating-system layer. Every failure
// other than a dead owner ends the process through kx_sys_halt.
#pragma once

#include <errno.h>
#include <pthread.h>

#include "base/kx_base.h"
#include "err/elog.h"
#include "err/halt.h"

ZQL_C_BEGIN

// Process-local robust mutex.
typedef struct os_mutex2 {
  pthread_mutex_t mutex;
  sdint4 level;           // lock-order word; no effect
  volatile sdint4 owner;  // -1 on enter and exit; -2 once freed
} os_mutex2;

// 1 on success; a failure halts "mutex_init failure in os_mutex_create".
ZQL_EXPORT sdint4 os_mutex2_create(os_mutex2 *m);
// 1 on success; a failure (a mutex held, or freed twice) halts
// "os_mutex_free failure".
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

// Live os_mutex2 records of the process (created and not yet freed).
sdint8 os_mutex2_get_count(void);

// Process-shared robust mutex: the record may live in shared memory.
typedef struct os_shared_mutex {
  pthread_mutex_t mutex;
} os_shared_mutex;

// 1 on success; 0 with the system's error text in err_text (err_size bytes
// with the NUL; err_text may be null) on failure.
ZQL_EXPORT sdint4 os_shared_mutex_create(os_shared_mutex *m, char *err_text, size_t err_size);
// 1; a failure halts "os_shared_mutex_free failure".
ZQL_EXPORT sdint4 os_shared_mutex_free(os_shared_mutex *m);
// A dead owner is logged "os_shared_mutex_enter return EOWNERDEAD" and the
// mutex made consistent; other failures halt
// "os_shared_mutex_enter failure, code = %d".
ZQL_EXPORT void os_shared_mutex_enter(os_shared_mutex *m);
// 1 when taken without waiting, 0 when another holds it.
ZQL_EXPORT sdint4 os_shared_mutex_try_enter(os_shared_mutex *m);
// A failure (not the owner, not held) halts "os_shared_mutex_exit failure, code = %d".
ZQL_EXPORT void os_shared_mutex_exit(os_shared_mutex *m);

// Read/write lock; writers are preferred so that readers cannot starve them.
typedef struct os_rwlock {
  pthread_rwlock_t lock;
} os_rwlock;

// Failures halt "os_rwlock_create failure, code = %d", "os_rwlock_free failure,
// code = %d", "os_rwlock_enter failure, code = %d", "os_rwlock_exit failure, code = %d".
ZQL_EXPORT sdint4 os_rwlock_create(os_rwlock *l);
ZQL_EXPORT sdint4 os_rwlock_free(os_rwlock *l);
ZQL_EXPORT void os_rwlock_enter_s(os_rwlock *l);  // shared (read)
ZQL_EXPORT void os_rwlock_enter_x(os_rwlock *l);  // exclusive (write)
ZQL_EXPORT void os_rwlock_exit(os_rwlock *l);

// Process-local manual-reset event: set stays set until reset.
typedef struct os_event2 {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  volatile sdint4 is_set;
} os_event2;

// All halt on failure ("os_event2_<call> failure, code = %d").
ZQL_EXPORT void os_event2_create(os_event2 *e);
ZQL_EXPORT void os_event2_free(os_event2 *e);
ZQL_EXPORT void os_event2_set(os_event2 *e);
ZQL_EXPORT void os_event2_reset(os_event2 *e);
// Returns at once when the event is set.
ZQL_EXPORT void os_event2_wait(os_event2 *e);
// 1 when the event is or becomes set within ms milliseconds (monotonic
// clock), 0 on time-out; a negative ms waits without limit.
ZQL_EXPORT sdint4 os_event2_wait_timeout(os_event2 *e, sdint4 ms);

// Process-local counting semaphore.
typedef struct os_semaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  sdint4 count;
  sdint4 waiters;
} os_semaphore;

// All halt on failure ("os_semaphore_<call> failure, code = %d"); a negative
// initial count or a count that would pass 2^31-1 is a failure.
ZQL_EXPORT void os_semaphore_create2(os_semaphore *s, sdint4 count);
ZQL_EXPORT void os_semaphore_free(os_semaphore *s);
// Waits until the count is positive, then decrements it.
ZQL_EXPORT void os_semaphore_p(os_semaphore *s);
// Increments the count and wakes one waiter.
ZQL_EXPORT void os_semaphore_v(os_semaphore *s);

ZQL_C_END
