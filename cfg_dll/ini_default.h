// The built-in defaults of every parameter, written into a parameter record:
// the catalogue's constants, the long lists emptied (their heap buffers
// freed), and the few defaults that follow from the server's situation.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/kxini_gen.h"

ZQL_C_BEGIN

// Every default into rec for the DPC role dpc_mode (0 none, 1 MP, 2 BP,
// 3 SP, 4 BS). Key rows are left alone, and so are the security rows once
// the system file is loaded.
void ini_set_default_value_low(ini_info *rec, sdint4 dpc_mode);
// ini_set_default_value_low for the DPC role in force.
void ini_set_default_value(void *ctx, ini_info *rec);
// ini_set_default_value for default_ini_info, then for temp_ini_info.
void ini_set_default_value_for_init(void *ctx);

ZQL_C_END
