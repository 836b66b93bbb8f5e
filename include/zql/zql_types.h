/* Shared scalar types and return codes of the zql interface.
 * Compiles as C99 and as C++. */
#ifndef ZQL_TYPES_H
#define ZQL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t sdint2;
typedef uint16_t udint2;
typedef int32_t sdint4;
typedef uint32_t udint4;
typedef int64_t sdint8;
typedef uint64_t udint8;
typedef signed char sdbyte;
typedef unsigned char udbyte;
typedef int64_t slength;
typedef uint64_t ulength;

typedef void *dpointer;
typedef void *dhandle;

typedef sdint2 DPRETURN;

/* Return codes of exported calls. */
#define DSQL_SUCCESS 0
#define DSQL_SUCCESS_WITH_INFO 1
#define DSQL_ERROR (-1)
#define DSQL_INVALID_HANDLE (-2)
#define DSQL_NEED_DATA 99
#define DSQL_NO_DATA 100

/* A code is a success when its value with the lowest bit cleared is 0. */
#define DSQL_SUCCEEDED(rc) ((((int)(rc)) & (~1)) == 0)

/* At the call interface a length of -3 means NUL-terminated text and an
 * indicator of -1 means NULL. */
#define DSQL_NTS (-3)
#define DSQL_NULL_DATA (-1)

/* Handle type tags: the first 64-bit word of every handle. */
#define DSQL_HANDLE_ENV 1
#define DSQL_HANDLE_DBC 2
#define DSQL_HANDLE_STMT 3
#define DSQL_HANDLE_DESC 4
#define DSQL_HANDLE_LOB_LOCATOR 5
#define DSQL_HANDLE_OBJECT 6
#define DSQL_HANDLE_OBJDESC 7
#define DSQL_HANDLE_BFILE 8

#ifdef __cplusplus
}
#endif

#endif
