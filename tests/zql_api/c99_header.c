/* The public headers as a C99 program sees them. */
#include <stddef.h>

#include "zql/zql.h"
#include "zql/zql_ctypes.h"

typedef char ssl_pwd_at_263[offsetof(zql_login_opts, ssl_pwd) == 263 ? 1 : -1];
typedef char svr_opt_at_1677[offsetof(zql_login_opts, svr_opt) == 1677 ? 1 : -1];

int zql_api_c99_login_opts_size(void);
int zql_api_c99_login_opts_size(void) { return (int)sizeof(zql_login_opts); }
