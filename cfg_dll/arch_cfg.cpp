// kxarch.ini: the process record, the reader's hooks, the lookups, counts,
// lists and made-up names.
#include "cfg_dll/arch_cfg.h"

#include <string.h>

extern "C" {

arch_cfg_sys_t arch_cfg_sys;

void arch_cfg_sys_init_env(void) { memset(&arch_cfg_sys, 0, sizeof arch_cfg_sys); }

}  // extern "C"
