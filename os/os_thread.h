// Threads: creation, naming, sleeping and the host's thread registry.
#pragma once

#include <pthread.h>

#include "base/kx_base.h"
#include "base/os_prcs.h"  // os_thread_self_id

ZQL_C_BEGIN

typedef pthread_t os_thread_t;
typedef void *(*os_thread_start_fn)(void *arg);

// Thread kinds; the name given to os_thread_create selects one.
enum os_thread_kind {
  OS_THREAD_KIND_WORKER = 0,  // any name not listed
  OS_THREAD_KIND_DETECT = 1,  // connection detection
  OS_THREAD_KIND_LISTENER = 2,
  OS_THREAD_KIND_CONNECT = 3,
  OS_THREAD_KIND_IO = 4,
};

// Starts a detached thread running start(arg); flags 0, or OS_THREAD_JOINABLE
// for a thread that os_thread_join waits for. The name selects the kind and
// stack size and names the thread for the system (first 15 bytes). Halts
// "os_thread_create failure, code = %d" when the thread cannot be created.
#define OS_THREAD_JOINABLE 1
ZQL_EXPORT os_thread_t os_thread_create(os_thread_start_fn start, void *arg, sdint4 flags,
                                        const char *name);

// Sleep ms milliseconds; 0 yields the processor.
ZQL_EXPORT void os_thread_sleep(udint4 ms);
ZQL_EXPORT void os_thread_sleep_low(udint4 ms);

// Host thread registry. Every slot may be null: the call then does nothing
// (thrd_get_sessid gives -1).
typedef struct os_thread_host_hooks {
  void (*reg)(const char *name, const char *desc, sdint4 tid);
  void (*unreg)(sdint4 tid, sdint4 code);
  void (*is_running_set)(void *thread, sdint4 state);
  void (*is_running_reset)(void *thread, sdint4 state);
  void (*suspend_if_necessary)(void *session);
  sdint8 (*get_sessid)(void);
} os_thread_host_hooks;
// Copies the table; null clears every slot.
ZQL_EXPORT void os_thread_hooks_reg(const os_thread_host_hooks *hooks);

// Names the calling thread and registers it with the host.
ZQL_EXPORT void os_thread_vtab_reg_ex(const char *name, const char *desc);
// Removes the calling thread's registration (the thread then returns).
ZQL_EXPORT void os_thread_exit_ex(sdint4 code);
ZQL_EXPORT void os_thread_is_running_set_inner(void *thread, sdint4 state);
ZQL_EXPORT void os_thread_is_running_reset_inner(void *thread, sdint4 state);
// Suspension point of a worker thread: returns when it may go on.
ZQL_EXPORT void os_thread_suspend_if_necessary(void *session);
// Session id of the calling thread, -1 when it has none.
ZQL_EXPORT sdint8 thrd_get_sessid(void);

// Internal to the runtime.
// Kind and stack size that a thread name selects.
sdint4 os_thread_kind_of(const char *name, size_t *stack_size);
// Kind of the calling thread (OS_THREAD_KIND_WORKER for threads not made by
// os_thread_create).
sdint4 os_thread_self_kind(void);
// Replaces pthread_create (tests inject failures); null restores it.
typedef int (*os_thread_create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void os_thread_set_create_fn(os_thread_create_fn fn);
// Waits for the end of a thread started with OS_THREAD_JOINABLE: a library
// that stops its thread before it is unloaded must not leave it running the
// library's code. Halts "os_thread_join failure, code = %d" on a thread that
// cannot be joined.
void os_thread_join(os_thread_t thread);

ZQL_C_END
