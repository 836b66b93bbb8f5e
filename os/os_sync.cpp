/*
 * Wraps pthread primitives so that callers need not handle most errors: a failing call goes
 * through check or halt_rc and ends the process with the call's name and code. Creating a shared
 * mutex and trying to enter one are the calls that report failure by returning 0. Events and
 * semaphores each pair a mutex and condition variable with a plain word (is_set, count), which is
 * read and written under the mutex once the object is created. Create must finish before another
 * thread uses an object, and free needs it to be idle.
 */
#include "os/os_sync.h"

#include <time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Relaxed updates suffice because the count orders no other data.
std::atomic<sdint8> g_mutex2_count{0};

// Must differ from the -1 that enter and exit store, or a live mutex would look freed.
constexpr sdint4 k_freed_owner = -2;

// kx_sys_halt must not return, since leaving a noreturn function is undefined.
[[noreturn]] void halt_rc(const char *what, int rc) {
  char msg[96];
  snprintf(msg, sizeof msg, "%s failure, code = %d", what, rc);
  kx_sys_halt(msg, -1);
}

inline void check(const char *what, int rc) {
  if (KX_UNLIKELY(rc != 0)) halt_rc(what, rc);
}

// Robust and error-checking: a dead owner is reported, and an unlock by a
// thread that does not hold the lock fails instead of corrupting it.
int init_robust(pthread_mutex_t *m, bool shared) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // With this type a second lock by the holder returns EDEADLK instead of hanging.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0 && shared) rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  // Reached on success and on failure: an initialised mutex no longer needs its attributes, and rc
  // still holds the first error.
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// Mutex and condition variable on the monotonic clock.
int init_mutex_cond(pthread_mutex_t *m, pthread_cond_t *c) {
  int rc = pthread_mutex_init(m, nullptr);
  if (rc != 0) return rc;
  pthread_condattr_t attr;
  rc = pthread_condattr_init(&attr);
  if (rc == 0) {
    // Has to be the clock that deadline_after reads, or timed waits would compare against an
    // unrelated time base.
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
  }
  // Undoes the mutex when the condition variable failed, so the caller gets both objects or
  // neither.
  if (rc != 0) pthread_mutex_destroy(m);
  return rc;
}

// Absolute deadline for a non-negative ms. For example, 2750 ms from 10.6 s gives 12 s and
// 1350000000 ns, which the carry turns into 13.35 s. One carry is enough because both nanosecond
// parts are below a second.
struct timespec deadline_after(sdint4 ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

extern "C" sdint4 os_mutex2_create(os_mutex2 *m) {
  if (m == nullptr || init_robust(&m->mutex, false) != 0)
    kx_sys_halt("mutex_init failure in os_mutex_create", -1);
  m->level = 0;
  m->owner = -1;
  g_mutex2_count.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

extern "C" sdint4 os_mutex2_free(os_mutex2 *m) {
  // Destroying a freed mutex again is undefined for pthreads: catch it here.
  if (m == nullptr || m->owner == k_freed_owner || pthread_mutex_destroy(&m->mutex) != 0)
    kx_sys_halt("os_mutex_free failure", -1);
  // Marks the record for the test above, which reads owner before it touches the pthread mutex.
  m->owner = k_freed_owner;
  g_mutex2_count.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

extern "C" void os_mutex2_set_level(os_mutex2 *m, sdint4 level) {
  (void)m;
  (void)level;
}

sdint8 os_mutex2_get_count(void) { return g_mutex2_count.load(); }

extern "C" void os_mutex2_enter_failed(int rc) { halt_rc("os_mutex_enter", rc); }

extern "C" void os_mutex2_exit_failed(int rc) { halt_rc("os_mutex_exit", rc); }

extern "C" sdint4 os_shared_mutex_create(os_shared_mutex *m, char *err_text, size_t err_size) {
  int rc = m == nullptr ? EINVAL : init_robust(&m->mutex, true);
  if (rc == 0) {
    // Leaves no stale text from an earlier failure in the caller's buffer.
    if (err_text != nullptr && err_size > 0) err_text[0] = '\0';
    return 1;
  }
  if (err_text != nullptr && err_size > 0) {
    char buf[128];
    // The GNU form returns the text and may leave buf unused, so the returned pointer is what gets
    // copied.
    const char *text = strerror_r(rc, buf, sizeof buf);
    snprintf(err_text, err_size, "%s", text);
  }
  return 0;
}

extern "C" sdint4 os_shared_mutex_free(os_shared_mutex *m) {
  if (m == nullptr || pthread_mutex_destroy(&m->mutex) != 0)
    kx_sys_halt("os_shared_mutex_free failure", -1);
  return 1;
}

extern "C" void os_shared_mutex_enter(os_shared_mutex *m) {
  int rc = pthread_mutex_lock(&m->mutex);
  if (rc == 0) return;
  // EDEADLK, a relock by the holder, also halts here, while os_shared_mutex_try_enter answers 0
  // for it.
  if (rc != EOWNERDEAD) halt_rc("os_shared_mutex_enter", rc);
  elog_report_ex(ELOG_INFO, "os_shared_mutex_enter return EOWNERDEAD");
  // EOWNERDEAD means the lock is now held by this thread. Unlocking without this call would make
  // the mutex permanently unusable, and later enters would halt.
  pthread_mutex_consistent(&m->mutex);
}

extern "C" sdint4 os_shared_mutex_try_enter(os_shared_mutex *m) {
  int rc = pthread_mutex_trylock(&m->mutex);
  if (rc == 0) return 1;
  // Held already, by another or by the caller itself.
  if (rc == EBUSY || rc == EDEADLK) return 0;
  if (rc != EOWNERDEAD) halt_rc("os_shared_mutex_enter", rc);
  elog_report_ex(ELOG_INFO, "os_shared_mutex_enter return EOWNERDEAD");
  pthread_mutex_consistent(&m->mutex);
  return 1;
}

extern "C" void os_shared_mutex_exit(os_shared_mutex *m) {
  check("os_shared_mutex_exit", pthread_mutex_unlock(&m->mutex));
}

extern "C" sdint4 os_rwlock_create(os_rwlock *l) {
  pthread_rwlockattr_t attr;
  int rc = pthread_rwlockattr_init(&attr);
  if (rc == 0) {
    // Non-recursive: a thread that already reads and asks to read again can deadlock behind a
    // waiting writer.
    rc = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    if (rc == 0) rc = pthread_rwlock_init(&l->lock, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  check("os_rwlock_create", rc);
  return 1;
}

extern "C" sdint4 os_rwlock_free(os_rwlock *l) {
  check("os_rwlock_free", pthread_rwlock_destroy(&l->lock));
  return 1;
}

extern "C" void os_rwlock_enter_s(os_rwlock *l) {
  check("os_rwlock_enter", pthread_rwlock_rdlock(&l->lock));
}

extern "C" void os_rwlock_enter_x(os_rwlock *l) {
  check("os_rwlock_enter", pthread_rwlock_wrlock(&l->lock));
}

extern "C" void os_rwlock_exit(os_rwlock *l) {
  check("os_rwlock_exit", pthread_rwlock_unlock(&l->lock));
}

extern "C" void os_event2_create(os_event2 *e) {
  check("os_event2_create", init_mutex_cond(&e->mutex, &e->cond));
  e->is_set = 0;
}

// No thread may still be waiting on the event when it is freed.
extern "C" void os_event2_free(os_event2 *e) {
  check("os_event2_free", pthread_cond_destroy(&e->cond));
  check("os_event2_free", pthread_mutex_destroy(&e->mutex));
}

extern "C" void os_event2_set(os_event2 *e) {
  check("os_event2_set", pthread_mutex_lock(&e->mutex));
  e->is_set = 1;
  // Broadcasting with the mutex held keeps woken waiters from returning before the unlock. The
  // result is checked only after that unlock.
  int rc = pthread_cond_broadcast(&e->cond);
  check("os_event2_set", pthread_mutex_unlock(&e->mutex));
  check("os_event2_set", rc);
}

// A waiter already woken by a set, but not yet holding the mutex again, finds is_set 0 after a
// reset and goes back to waiting.
extern "C" void os_event2_reset(os_event2 *e) {
  check("os_event2_reset", pthread_mutex_lock(&e->mutex));
  e->is_set = 0;
  check("os_event2_reset", pthread_mutex_unlock(&e->mutex));
}

// Waits always take the mutex: a waiter that saw the flag alone could free
// the event while the setter is still broadcasting on it.
extern "C" void os_event2_wait(os_event2 *e) {
  // The loop re-tests the flag because a condition wait may wake spuriously.
  check("os_event2_wait", pthread_mutex_lock(&e->mutex));
  while (!e->is_set) check("os_event2_wait", pthread_cond_wait(&e->cond, &e->mutex));
  check("os_event2_wait", pthread_mutex_unlock(&e->mutex));
}

extern "C" sdint4 os_event2_wait_timeout(os_event2 *e, sdint4 ms) {
  if (ms < 0) {
    os_event2_wait(e);
    return 1;
  }
  // Taken before the lock, so time spent getting the mutex counts towards ms. Being absolute, it
  // is not extended by spurious wake-ups.
  struct timespec until = deadline_after(ms);
  check("os_event2_wait_timeout", pthread_mutex_lock(&e->mutex));
  while (!e->is_set) {
    int rc = pthread_cond_timedwait(&e->cond, &e->mutex, &until);
    if (rc == ETIMEDOUT) break;
    check("os_event2_wait_timeout", rc);
  }
  // Read again after a time-out, so a set that arrived just as the time ran out still returns 1.
  // With ms 0 this amounts to a poll.
  sdint4 set = e->is_set ? 1 : 0;
  check("os_event2_wait_timeout", pthread_mutex_unlock(&e->mutex));
  return set;
}

extern "C" void os_semaphore_create2(os_semaphore *s, sdint4 count) {
  // A negative count would slip past the count == 0 test in os_semaphore_p.
  if (count < 0) halt_rc("os_semaphore_create2", EINVAL);
  check("os_semaphore_create2", init_mutex_cond(&s->mutex, &s->cond));
  s->count = count;
  s->waiters = 0;
}

extern "C" void os_semaphore_free(os_semaphore *s) {
  check("os_semaphore_free", pthread_cond_destroy(&s->cond));
  check("os_semaphore_free", pthread_mutex_destroy(&s->mutex));
}

extern "C" void os_semaphore_p(os_semaphore *s) {
  check("os_semaphore_p", pthread_mutex_lock(&s->mutex));
  // Raised under the mutex before the wait releases it, so os_semaphore_v cannot miss a sleeper.
  // The wait loops because another caller may take the unit before the woken thread runs.
  s->waiters++;
  while (s->count == 0) check("os_semaphore_p", pthread_cond_wait(&s->cond, &s->mutex));
  s->waiters--;
  s->count--;
  check("os_semaphore_p", pthread_mutex_unlock(&s->mutex));
}

extern "C" void os_semaphore_v(os_semaphore *s) {
  check("os_semaphore_v", pthread_mutex_lock(&s->mutex));
  // Tested before the increment, which would otherwise overflow a signed integer.
  if (s->count == INT_MAX) {
    pthread_mutex_unlock(&s->mutex);
    halt_rc("os_semaphore_v", EOVERFLOW);
  }
  s->count++;
  // One new unit can satisfy one waiter, so a signal is enough. With count 0 and one waiter, count
  // becomes 1, the waiter wakes and takes it back to 0.
  int rc = s->waiters > 0 ? pthread_cond_signal(&s->cond) : 0;
  check("os_semaphore_v", pthread_mutex_unlock(&s->mutex));
  check("os_semaphore_v", rc);
}
