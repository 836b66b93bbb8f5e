// The running process: id and executable path.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define OS_PRCS_PATH_MAX 255

// The process id.
ZQL_EXPORT sdint4 os_prcs_get_cur_id(void);
// Writes the executable's path into out, which must hold
// OS_PRCS_PATH_MAX + 1 bytes; 1, or 0 (out "") when it cannot be read or is
// longer than OS_PRCS_PATH_MAX bytes.
ZQL_EXPORT sdint4 os_prcs_get_real_path(char *out);

// As os_prcs_get_real_path with the capacity of out given (NUL included).
sdint4 os_prcs_get_real_path_low(char *out, size_t size);

ZQL_C_END
