// Load paths of the cluster-resource layer: one version-1 disk file, or a
// comma-separated list of directories holding the copies of a set.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define DCR3_MAX_LOAD_DIRS 8

// 1 valid, 0 invalid: a text without commas that is not a directory, or up
// to 8 directories (one trailing '/' ignored) no two equal ignoring case.
sdint4 dcr3_check_multipath_validate(const char *path);

ZQL_C_END
