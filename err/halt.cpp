#include "err/halt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/aq_print.h"
#include "err/elog.h"

namespace {
std::atomic<kx_halt_hook_fn> g_halt_hooks[KX_HALT_HOOKS_MAX];
std::atomic<int> g_halt_hook_count{0};
std::atomic<long> g_halting_tid{0};

[[noreturn]] void end_process(sdint4 code) {
  fflush(stdout);
  fflush(stderr);
  if (code == 0) _exit(0);
  if (code > 0) _exit((code & 0xFF) != 0 ? code & 0xFF : 1);
  if (code == -109) _exit(1);
  abort();
}
}  // namespace

extern "C" sdint4 kx_sys_halt_hook_reg(kx_halt_hook_fn hook) {
  if (hook == nullptr) return -1;
  int n = g_halt_hook_count.load();
  do {
    if (n >= KX_HALT_HOOKS_MAX) return -1;
    // Claim the slot first so that concurrent registrations never share it.
  } while (!g_halt_hook_count.compare_exchange_weak(n, n + 1));
  g_halt_hooks[n].store(hook);
  return 0;
}

extern "C" void kx_sys_halt_low_inner(const char *msg, sdint4 code, sdint4 backtrace,
                                      sdint4 event_id) {
  const char *text = msg ? msg : "";
  long self = syscall(SYS_gettid);
  long none = 0;
  if (!g_halting_tid.compare_exchange_strong(none, self)) {
    // A hook that halts again ends at once; another thread waits for the
    // first halt to end the process.
    if (none == self) end_process(code);
    for (;;) pause();
  }
  if (event_id > 0)
    elog_report_ex(ELOG_FATAL, "%s, code = %d, event = %d", text, code, event_id);
  else
    elog_report_ex(ELOG_FATAL, "%s, code = %d", text, code);
  if (backtrace) elog_write_backtrace();
  int n = g_halt_hook_count.load();
  for (int i = 0; i < n; i++) {
    kx_halt_hook_fn hook = g_halt_hooks[i].load();
    if (hook != nullptr) hook(text, code);
  }
  // Written whatever the console switch says: it is the process's last word.
  fprintf(stderr, "%s\n", text);
  end_process(code);
}

extern "C" void kx_sys_halt(const char *msg, sdint4 code) {
  kx_sys_halt_low_inner(msg, code, 1, 0);
}

extern "C" void err_none(sdint4 code) {
  aq_printf_inner("assert fault %d\n", code);
  char msg[48];
  snprintf(msg, sizeof msg, "assert fault %d", code);
  kx_sys_halt_low_inner(msg, -1, 1, 0);
}
