// The names of the client's return codes, the server's warning codes and
// the command and reply codes of the wire protocol, made from the lists in
// zql_codes.def and zql_cmds.def. Code outside the tables uses these names,
// never the numbers.
#pragma once

#include "base/kx_base.h"
#include "zql/zql.h"  // EC_ZQL_SUCCESS, spelt as a macro for applications

ZQL_C_BEGIN

// Every list is of int, also those without a negative value, so that the
// names compare with sdint4 codes without a change of signedness.
#ifdef __cplusplus
#define ZQL_CODES_INT : int
#else
#define ZQL_CODES_INT
#endif

// The public macro would expand inside the list; it stays defined for every
// includer and must agree with the list (checked below).
#pragma push_macro("EC_ZQL_SUCCESS")
#undef EC_ZQL_SUCCESS

enum zql_code ZQL_CODES_INT {
#define ZQL_CODE(name, value) name = (value),
#include "zql/src/core/zql_codes.def"
};

enum zql_svr_warn ZQL_CODES_INT {
#define ZQL_SVR_WARN(name, value) name = (value),
#include "zql/src/core/zql_codes.def"
};

// The ranges of the three message tables.
enum zql_code_range ZQL_CODES_INT {
  ZQL_ERR_FIRST = EC_ZQL_ERROR,             // -70000
  ZQL_ERR_LAST = EC_ZQL_UNDEFINED_70118,    // -70118
  ZQL_WARN_FIRST = EC_ZQL_SUCCESS,          // 70000
  ZQL_WARN_LAST = EC_ZQL_RADIUS_CHALLENGE,  // 70016
  SVR_WARN_FIRST = EC_SVR_EMPTY_RESULT,     // 100
  SVR_WARN_LAST = EC_SVR_WARN_128,          // 128
  ZQL_SUCCESS_OF_LIST = EC_ZQL_SUCCESS,
};

#pragma pop_macro("EC_ZQL_SUCCESS")

#ifdef __cplusplus
static_assert(EC_ZQL_SUCCESS == ZQL_SUCCESS_OF_LIST, "public EC_ZQL_SUCCESS differs from the list");
#endif

enum zql_cmd ZQL_CODES_INT {
#define ZQL_CMD(name, value, traced) name = (value),
#include "zql/src/core/zql_cmds.def"
};

enum zql_reply ZQL_CODES_INT {
#define ZQL_REPLY(name, value) name = (value),
#include "zql/src/core/zql_cmds.def"
};

ZQL_C_END
