// The running process: its id, the calling thread's kernel id and the
// executable path. Below the event log, which writes the first two in every
// record and finds its directory from the third.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define OS_PRCS_PATH_MAX 255

// The process id.
ZQL_EXPORT sdint4 os_prcs_get_cur_id(void);
// The kernel id of the calling thread; cached per thread and taken anew in
// the child of a fork.
ZQL_EXPORT sdint4 os_thread_self_id(void);
// Writes the executable's path into out, which must hold
// OS_PRCS_PATH_MAX + 1 bytes; 1, or 0 (out "") when it cannot be read or is
// longer than OS_PRCS_PATH_MAX bytes.
ZQL_EXPORT sdint4 os_prcs_get_real_path(char *out);

// As os_prcs_get_real_path with the capacity of out given (NUL included).
sdint4 os_prcs_get_real_path_low(char *out, size_t size);

ZQL_C_END
