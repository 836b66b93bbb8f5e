/*
 * Keeps one process-wide copy of the registered services, empty until set.
 */
#include "cfg_dll/cfg_upper.h"

namespace {
cfg_upper g_upper = {};
}  // namespace

void cfg_upper_set(const cfg_upper *services) { g_upper = services ? *services : cfg_upper{}; }

const cfg_upper *cfg_upper_get(void) { return &g_upper; }
