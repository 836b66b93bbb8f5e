// The names of the client's return codes, the server's warning codes and
// the command and reply codes of the wire protocol, made from the lists in
// zql_codes.def and zql_cmds.def. Code outside the tables uses these names,
// never the numbers.
#pragma once

#include "base/kx_base.h"
#include "zql/zql.h"  // the public code lists and EC_ZQL_SUCCESS

ZQL_C_BEGIN

// Every list is of int, also those without a negative value, so that the
// names compare with sdint4 codes without a change of signedness.
#ifdef __cplusplus
#define ZQL_CODES_INT : int
#else
#define ZQL_CODES_INT
#endif

// The client codes and the server's warnings are the enums of the public
// zql/zql_codes.h (written from zql_codes.def by scripts/gen_codes_header.py),
// which zql.h includes; EC_ZQL_SUCCESS is zql.h's macro.

// The ranges of the three message tables.
enum zql_code_range ZQL_CODES_INT {
  ZQL_ERR_FIRST = EC_ZQL_ERROR,             // -70000
  ZQL_ERR_LAST = EC_ZQL_UNDEFINED_70118,    // -70118
  ZQL_WARN_FIRST = EC_ZQL_SUCCESS,          // 70000
  ZQL_WARN_LAST = EC_ZQL_RADIUS_CHALLENGE,  // 70016
  SVR_WARN_FIRST = EC_SVR_EMPTY_RESULT,     // 100
  SVR_WARN_LAST = EC_SVR_WARN_128,          // 128
};

enum zql_cmd ZQL_CODES_INT {
#define ZQL_CMD(name, value, traced) name = (value),
#include "zql/src/core/zql_cmds.def"
};

enum zql_reply ZQL_CODES_INT {
#define ZQL_REPLY(name, value) name = (value),
#include "zql/src/core/zql_cmds.def"
};

ZQL_C_END
