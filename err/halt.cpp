#include "err/halt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "err/elog.h"

namespace {
kx_halt_hook_fn g_halt_hooks[KX_HALT_HOOKS_MAX];
std::atomic<int> g_halt_hook_count{0};
}  // namespace

extern "C" sdint4 kx_sys_halt_hook_reg(kx_halt_hook_fn hook) {
  if (hook == nullptr) return -1;
  int n = g_halt_hook_count.load();
  if (n >= KX_HALT_HOOKS_MAX) return -1;
  g_halt_hooks[n] = hook;
  g_halt_hook_count.store(n + 1);
  return 0;
}

extern "C" void kx_sys_halt_low_inner(const char *msg, sdint4 code, sdint4 backtrace,
                                      sdint4 event_id) {
  const char *text = msg ? msg : "";
  elog_report_ex(ELOG_FATAL, "%s, code = %d", text, code);
  int n = g_halt_hook_count.load();
  for (int i = 0; i < n; i++) g_halt_hooks[i](text, code);
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  if (code == 0 || code == -109 || code > 0) _exit(code > 0 ? (code & 0xFF ? code & 0xFF : 1) : 1);
  abort();
}

extern "C" void kx_sys_halt(const char *msg, sdint4 code) {
  kx_sys_halt_low_inner(msg, code, 1, 0);
}
