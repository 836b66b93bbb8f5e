/*
 * Starts threads whose kind and stack size follow from their name, and forwards thread events to
 * optional host callbacks. os_thread_create packs the start data into a heap record and hands it
 * to trampoline, which sets up the new thread before running the caller's function. The callbacks
 * sit in separate atomics, and each forwarding call loads its own once, so the pointer it tests is
 * the one it calls.
 */
#include "os/os_thread.h"

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "err/halt.h"
#include "os/os_mem.h"

namespace {

struct thread_kind_row {
  const char *name;
  sdint4 kind;
  size_t stack;
};

constexpr size_t k_default_stack = 2u << 20;

// Threads the runtime starts by name; any other name is a worker.
constexpr thread_kind_row k_kinds[] = {
    {"vioudp_detect_thread", OS_THREAD_KIND_DETECT, 1u << 20},
    {"comm_rdma_server_connect_thread", OS_THREAD_KIND_CONNECT, 1u << 20},
    {"comm_rdma_listener_thread", OS_THREAD_KIND_LISTENER, 1u << 20},
    {"comm_rdma_mal_listener_thread", OS_THREAD_KIND_LISTENER, 1u << 20},
    {"vtd3_pll_io_thread", OS_THREAD_KIND_IO, 2u << 20},
};

// Null selects pthread_create.
std::atomic<os_thread_create_fn> g_create_fn{nullptr};

// Each slot is atomic by itself, not the set: a call made during os_thread_hooks_reg can meet old
// and new callbacks mixed.
std::atomic<decltype(os_thread_host_hooks::reg)> g_reg{nullptr};
std::atomic<decltype(os_thread_host_hooks::unreg)> g_unreg{nullptr};
std::atomic<decltype(os_thread_host_hooks::is_running_set)> g_running_set{nullptr};
std::atomic<decltype(os_thread_host_hooks::is_running_reset)> g_running_reset{nullptr};
std::atomic<decltype(os_thread_host_hooks::suspend_if_necessary)> g_suspend{nullptr};
std::atomic<decltype(os_thread_host_hooks::get_sessid)> g_sessid{nullptr};

// Threads that do not pass through trampoline keep this initial value.
thread_local sdint4 t_kind = OS_THREAD_KIND_WORKER;

struct start_rec {
  os_thread_start_fn start;
  void *arg;
  sdint4 kind;
  // Linux limits a thread name to 15 bytes plus the NUL and rejects longer ones.
  char name[16];
};

// Owns the record p. It copies and frees it before running the start function, which might end the
// thread without returning here.
void *trampoline(void *p) {
  start_rec rec = *static_cast<start_rec *>(p);
  os_free(p);
  t_kind = rec.kind;
  if (rec.name[0] != '\0') pthread_setname_np(pthread_self(), rec.name);
  return rec.start(rec.arg);
}

[[noreturn]] void create_failed(int rc) {
  char msg[64];
  snprintf(msg, sizeof msg, "os_thread_create failure, code = %d", rc);
  kx_sys_halt(msg, -1);
}

void sleep_ms(udint4 ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // 2500 ms becomes 2 s and 500000000 ns.
  struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into ts, so a sleep interrupted by a signal resumes
  // with what is left instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Compares the full name, before any truncation: "comm_rdma_server_connect_thread" still matches
// although the system shows "comm_rdma_serve". A null name gives the worker defaults, and
// stack_size may be null.
sdint4 os_thread_kind_of(const char *name, size_t *stack_size) {
  for (const auto &row : k_kinds) {
    if (name != nullptr && strcmp(name, row.name) == 0) {
      if (stack_size) *stack_size = row.stack;
      return row.kind;
    }
  }
  if (stack_size) *stack_size = k_default_stack;
  return OS_THREAD_KIND_WORKER;
}

sdint4 os_thread_self_kind(void) { return t_kind; }

void os_thread_set_create_fn(os_thread_create_fn fn) { g_create_fn.store(fn); }

extern "C" os_thread_t os_thread_create(os_thread_start_fn start, void *arg, sdint4 flags,
                                        const char *name) {
  if (start == nullptr) create_failed(EINVAL);
  size_t stack = 0;
  sdint4 kind = os_thread_kind_of(name, &stack);
  // On the heap because this function may return before the new thread has read the record.
  auto *rec = static_cast<start_rec *>(os_malloc(sizeof(start_rec)));
  if (rec == nullptr) create_failed(ENOMEM);
  rec->start = start;
  rec->arg = arg;
  rec->kind = kind;
  snprintf(rec->name, sizeof rec->name, "%s", name ? name : "");

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0)
    rc = pthread_attr_setdetachstate(
        &attr, (flags & OS_THREAD_JOINABLE) ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack);
  pthread_t tid{};
  if (rc == 0) {
    os_thread_create_fn fn = g_create_fn.load();
    // A replacement function receives the same trampoline and record, so it must run them as
    // pthread_create would.
    rc = fn ? fn(&tid, &attr, trampoline, rec) : pthread_create(&tid, &attr, trampoline, rec);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // After a failure no thread took the record, so it is still owned here. After a success it
    // belongs to the new thread and must not be touched.
    os_free(rec);
    create_failed(rc);
  }
  return tid;
}

// The thread's return value is discarded.
void os_thread_join(os_thread_t thread) {
  int rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    char msg[64];
    snprintf(msg, sizeof msg, "os_thread_join failure, code = %d", rc);
    kx_sys_halt(msg, -1);
  }
}

extern "C" void os_thread_sleep(udint4 ms) { sleep_ms(ms); }

extern "C" void os_thread_sleep_low(udint4 ms) { sleep_ms(ms); }

extern "C" void os_thread_hooks_reg(const os_thread_host_hooks *hooks) {
  // A null table becomes one with every slot null, so the stores below also clear old callbacks.
  os_thread_host_hooks h = hooks ? *hooks : os_thread_host_hooks{};
  g_reg.store(h.reg);
  g_unreg.store(h.unreg);
  g_running_set.store(h.is_running_set);
  g_running_reset.store(h.is_running_reset);
  g_suspend.store(h.suspend_if_necessary);
  g_sessid.store(h.get_sessid);
}

extern "C" void os_thread_vtab_reg_ex(const char *name, const char *desc) {
  if (name != nullptr && name[0] != '\0') {
    char sys_name[16];
    snprintf(sys_name, sizeof sys_name, "%s", name);
    pthread_setname_np(pthread_self(), sys_name);
  }
  auto hook = g_reg.load();
  if (hook) hook(name ? name : "", desc ? desc : "", os_thread_self_id());
}

// Only notifies the host; control returns to the caller and the thread keeps running.
extern "C" void os_thread_exit_ex(sdint4 code) {
  auto hook = g_unreg.load();
  if (hook) hook(os_thread_self_id(), code);
}

extern "C" void os_thread_is_running_set_inner(void *thread, sdint4 state) {
  auto hook = g_running_set.load();
  if (hook) hook(thread, state);
}

extern "C" void os_thread_is_running_reset_inner(void *thread, sdint4 state) {
  auto hook = g_running_reset.load();
  if (hook) hook(thread, state);
}

extern "C" void os_thread_suspend_if_necessary(void *session) {
  auto hook = g_suspend.load();
  if (hook) hook(session);
}

extern "C" sdint8 thrd_get_sessid(void) {
  auto hook = g_sessid.load();
  return hook ? hook() : -1;
}
