// Rows of the error-code table, sorted by code.
#pragma once

#include "err/kxerr.h"

extern const kxerr_inf g_kxerr_inf_rows[];
extern const sdint4 g_kxerr_inf_n_rows;
