// Internal: what the number-format reader shares with the compiler.
#pragma once

#include "calc/nfm.h"

namespace nfm_impl {

enum class table { prefix, postfix_prefix, postfix_postfix };

// True when the restriction table refuses element flag against set.
bool refused(table t, udint4 flag, udint4 set);

}  // namespace nfm_impl
