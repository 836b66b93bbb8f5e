// Internal seam of the text-to-integer readers.
#pragma once

#include "base/kx_base.h"

// MY_STRICT_TABLES as the MySQL cast rule reads it (bit value 2 clear: text
// that is not a number becomes 0). The server parameter file is not part of
// the call interface; hosts and tests set the value here.
void xdec_seam_set_my_strict_tables(sdint4 v);
