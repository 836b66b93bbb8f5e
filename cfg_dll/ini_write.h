// The text of kx.ini, built from the file record temp_ini_info.
#pragma once

#include "base/kx_base.h"
#include "knl/kxstr.h"

ZQL_C_BEGIN

struct rt_memobj;

// Appends the whole parameter file to s: the header, then class by class
// (0 to 30, table order inside a class) every row the file holds. The caller
// holds ini_mutex and writes the text out itself. 0, or the code of the first
// append that failed (pushed); the text appended so far stays in s.
sdint4 ini_gen_ini_cache_in_mem(void *env, struct rt_memobj *mo, kxstr *s);

ZQL_C_END
