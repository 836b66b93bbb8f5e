/* The public headers as a C99 program sees them. */
#include <stddef.h>

#include "zql/zql.h"

typedef char ssl_pwd_at_263[offsetof(zql_login_opts, ssl_pwd) == 263 ? 1 : -1];
typedef char svr_opt_at_1677[offsetof(zql_login_opts, svr_opt) == 1677 ? 1 : -1];

/* zql.h brings the C types and the codes by name. */
typedef char c_types_in_zql_h[RAZA_C_DOUBLE == 6 ? 1 : -1];
typedef char codes_in_zql_h[EC_ZQL_ERROR == -70000 && EC_SVR_EMPTY_RESULT == 100 &&
                                    EC_ZQL_RADIUS_CHALLENGE == 70016
                                ? 1
                                : -1];

int zql_api_c99_login_opts_size(void);
int zql_api_c99_login_opts_size(void) { return (int)sizeof(zql_login_opts); }
