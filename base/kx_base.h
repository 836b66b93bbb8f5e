// Internal base header: export macro, source-position arguments and the
// shared scalar types. Every module includes this first.
#pragma once

#include "zql/zql_types.h"

#define ZQL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZQL_EXTERN_C extern "C"
#define ZQL_C_BEGIN extern "C" {
#define ZQL_C_END }
#else
#define ZQL_EXTERN_C
#define ZQL_C_BEGIN
#define ZQL_C_END
#endif

// Every allocation names the caller's source file and line.
#define KX_FLINE __FILE__, __LINE__

// Runtime success code; failures are negative codes of the error table.
#define EC_SUCCESS 0

#define KX_LIKELY(x) __builtin_expect(!!(x), 1)
#define KX_UNLIKELY(x) __builtin_expect(!!(x), 0)
