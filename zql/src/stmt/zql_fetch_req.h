// Requests of a statement's cursor and of data at execution: more rows
// (command 7), the cursor's name (27) and a piece of a parameter sent at
// execution (14, 26); those for LOB columns are the LOB layer's
// (zql_lob_req.h). Each builder only fills the buffer; see
// docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The LOB head a put-data piece of command 26 carries: 29 bytes when its
// kind (first byte) is 4, the 64-bit length form, else 21.
#define ZQL_PUT_DATA2_HEAD_WIDE 29u
#define ZQL_PUT_DATA2_HEAD 21u
#define ZQL_PUT_DATA2_KIND_WIDE 4u

// row_count rows from first_row (counted from 0), at most the statement's
// fetch package size (KiB) a reply. Returns 0.
ZQL_EXPORT sdint4 zql_req_fetch(dhstmt *stmt, udint8 first_row, udint8 row_count, msgbuf *buf);

// The cursor name, len bytes in the statement's SQL code page, as
// NUL-terminated text in the server's page, then the low byte of flag as a
// u32 (callers pass 1). Returns the text writer's result: 0, or -70009 /
// -70037 (the name does not convert whole), -70017, -70114; it records no
// diagnostic itself.
ZQL_EXPORT sdint4 zql_req_set_cur_name(msgbuf *buf, dhstmt *stmt, const char *name, udint4 len,
                                       udint4 flag);

// The parameter number at head offset 20 of both put-data requests.
ZQL_EXPORT void zql_put_data_set_head(msgbuf *buf, udint2 param_no);
// A piece of parameter param_no: length bytes holding chars characters
// (the byte length for binary data). zql_req_put_data2 sends the LOB head
// of the parameter's value before the piece. Return 0, or -70114 when the
// piece cannot fit in one message, -70017.
ZQL_EXPORT sdint4 zql_req_put_data(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length,
                                   udint4 chars, udint2 param_no);
ZQL_EXPORT sdint4 zql_req_put_data2(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length,
                                    udint4 chars, udint2 param_no, const udbyte *lob_head);

ZQL_C_END
