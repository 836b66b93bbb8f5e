/* The library's version. The build reads its version from this header, so
 * the macros, zql_version() and the SONAME (libzql.so.<major>) agree.
 * Compiles as C99 and as C++. */
#ifndef ZQL_VERSION_H
#define ZQL_VERSION_H

#define ZQL_VERSION_MAJOR 1
#define ZQL_VERSION_MINOR 0
#define ZQL_VERSION_PATCH 0
#define ZQL_VERSION_STRING "1.0.0"
/* major * 10000 + minor * 100 + patch, for #if tests. */
#define ZQL_VERSION_NUMBER (ZQL_VERSION_MAJOR * 10000 + ZQL_VERSION_MINOR * 100 + ZQL_VERSION_PATCH)

#endif
