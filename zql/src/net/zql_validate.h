// Reply validation: before any parser reads a reply, every length, count
// and offset it will follow is checked against the bytes that arrived.
// Validation only reads; its one write is the statement's stream_out flag.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"

ZQL_C_BEGIN

// Named by declaration: zql_login.h, which zql_handles.h includes, includes
// this header.
typedef struct dhcon dhcon;
typedef struct dhstmt dhstmt;

// Returns 70000 at once when the connection's MSG_VALIDATE is 0; otherwise
// 70000 when the reply in buf is acceptable for command, -70101 when not.
ZQL_EXPORT sdint4 zql_msg_validate(udint2 command, msgbuf *buf, dhcon *con);

// Validates the reply for the command of the request head. A refused reply
// gives -70101 and, with disconnect set, ends the connection through
// zql_disconn. Recording -70101 is the caller's.
sdint4 zql_msg_check_reply(dhcon *con, msgbuf *buf, sdint4 disconnect);

// The exchange layer's disconnect (zql_exch.cpp).
ZQL_EXPORT void zql_disconn(dhcon *con);

// What output-parameter checks read of a statement's bound parameters, in
// parameter order: zql_out_param_vparams (zql_resp_out.h) reads the IPD and
// APD as the output delivery does, so the block is measured with the
// parameters it is delivered to.
typedef struct zql_vparam {
  udbyte returns;  // mode output or input-output
  udbyte is_lob;   // database type BLOB or CLOB
  udbyte stream;   // bound as a stream (parameter type 8 or 16)
} zql_vparam;

// The start-up and login replies are checked by the login's validators
// (zql_login.h). The column-key reply's belongs to column encryption, a
// layer above, which installs it when the library loads; without it the
// reply gets the header-only check. fn returns 70000 or -70101.
typedef sdint4 (*zql_col_key_check_fn)(msgbuf *buf);
void zql_validate_install_col_key_check(zql_col_key_check_fn fn);

ZQL_C_END

#ifdef __cplusplus
namespace zql {
class msg_reader;
// Moves r past one type description in wire form, checked as validation
// checks it; false (r failed) for a malformed or too deeply nested one.
// The prepare parser reads type descriptions with the same walk.
bool skip_type_desc(msg_reader &r);
// Moves r past the output parameter values of an execute reply, as
// validation walks them for stmt (the parameter hook says which parameters
// return one) at protocol level level; sets the statement's stream_out
// flag. False (r failed) when the values run past the reader. The execute
// parser measures the block with the same walk.
bool skip_out_block(msg_reader &r, dhstmt *stmt, sdint4 level);
}  // namespace zql
#endif
