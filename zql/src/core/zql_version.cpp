// The library's version as built, for programs that check at run time
// against the header they were compiled with.
#include "base/kx_base.h"
#include "zql/zql.h"

extern "C" ZQL_EXPORT const char *zql_version(void) { return ZQL_VERSION_STRING; }
