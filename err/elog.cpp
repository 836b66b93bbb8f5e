#include "err/elog.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<elog_line_hook_fn> g_line_hook{nullptr};
std::atomic<void *> g_line_ctx{nullptr};
}  // namespace

extern "C" void elog_set_line_hook(elog_line_hook_fn hook, void *ctx) {
  g_line_ctx.store(ctx);
  g_line_hook.store(hook);
}

extern "C" void elog_report_vex(sdint4 level, const char *fmt, va_list ap) {
  if (level < ELOG_INFO || fmt == nullptr) return;
  elog_line_hook_fn hook = g_line_hook.load();
  if (hook == nullptr) return;
  char line[4096];
  vsnprintf(line, sizeof line, fmt, ap);
  hook(level, line, g_line_ctx.load());
}

extern "C" void elog_report_ex(sdint4 level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  elog_report_vex(level, fmt, ap);
  va_end(ap);
}
