// Reply frame: return codes, the error block and its text, server warnings,
// and the parsers of replies that carry nothing beyond the frame (header
// only, statement allocation, commit, rollback, explain), with the
// read/write-split routing decision taken when a transaction ends.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Reply fields and error-block limits are named in zql_layouts.h.
// Converted error text: at most 4,096 bytes and the NUL.
#define RESP_ERR_CONV_MAX 4096u
#define RESP_ERR_BUF_SIZE 4097u

// True exactly for the server warnings that become diagnostic records.
ZQL_EXPORT sdint4 zql_is_valid_warn_code(sdint4 code);
// True when a transaction state word says the transaction has ended.
ZQL_EXPORT sdint4 zql_trx_is_over(sdint4 state);

// Server text to client text by the connection's receive mode. from_server
// picks the source page for mode 2: nonzero always takes server_code (names,
// plan texts); zero takes the page of the message language (error texts).
// Writes at most limit bytes (and at most cap - 1) and a NUL; a text that
// does not convert is cut where the conversion stopped. Returns the bytes
// written.
udint4 zql_resp_s2c(const con_cnvt_info *cnvt, sdint4 from_server, const udbyte *src, udint4 len,
                    char *dst, udint4 cap, udint4 limit);

// Converts the message text of the error block into buffer (cap bytes, at
// least RESP_ERR_BUF_SIZE for a whole text; always NUL-terminated). Returns
// the offset, from the start of the reply, just past the text. Every length
// is checked against reply_len: a block that runs past the reply leaves an
// empty text and returns reply_len.
ZQL_EXPORT udint4 zql_resp_get_err_msg(const udbyte *reply, udint4 reply_len,
                                       const con_cnvt_info *cnvt, char *buffer, udint4 cap);

// Records the reply's negative return code with the server's text in area
// (column -1, row -1). A reply too short to carry a header records -70101.
// Always -1.
sdint4 zql_resp_record_err(diag_area *area, const msgbuf *buf, const con_cnvt_info *cnvt);
// Records a server warning code (no text: the table gives it). 1 when the
// code is one of the warnings, else 0.
sdint4 zql_resp_record_warn(diag_area *area, sdint4 code, const con_cnvt_info *cnvt);

// Header-only reply: 0 for a return code of 0 or more, -1 after one record
// for a negative one.
ZQL_EXPORT sdint4 zql_resp_nsimple(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt);
// Put-data2 reply: checked as a header-only reply, then the LOB head of the
// stored value into head_out (29 bytes when its kind is 4, else 21). 0, or
// -1 after one record (-70101 for a reply shorter than its head).
ZQL_EXPORT sdint4 zql_resp_put_data2(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt,
                                     udbyte *head_out);

// Statement-allocation reply. A negative return code converts the text into
// buffer (cap bytes) and is returned unchanged; otherwise the id is stored by
// the buffer's server index, byte 20 becomes ext_desc, and 70000 is returned.
ZQL_EXPORT sdint4 zql_resp_alloc_stmt(dhstmt *stmt, msgbuf *buf, char *buffer, udint4 cap);
// The same reply for the other server of a read/write pair: 0, or -1 after
// a record on the connection: the server's error, or -70030 when byte 20
// differs from the ext_desc held (the id is stored before that check).
ZQL_EXPORT sdint4 zql_resp_alloc_stmt_for_rwseparate(dhstmt *stmt, msgbuf *buf);

// Commit and rollback replies: 0, or -1 after an error record on the
// connection; the routing decision runs in both cases.
ZQL_EXPORT sdint4 zql_resp_commit(dhcon *con, msgbuf *buf);
ZQL_EXPORT sdint4 zql_resp_rollback(dhcon *con, msgbuf *buf);

// Chooses the server of the next transaction once one has ended.
ZQL_EXPORT void zql_resp_switch_con_svr(dhcon *con, sdint4 server_index, sdint4 trx_state);

// Explain reply: the plan text becomes the statement's explain text. 0, or
// -1 after a record (the server's error, -70101 for a plan that runs past
// the reply, -70017 when the text buffer cannot be allocated).
ZQL_EXPORT sdint4 zql_resp_get_explain(dhstmt *stmt, msgbuf *buf);

// The diagnostic function code of header offset 20: a server statement kind
// (128..271) goes through the kind table; a smaller value is the code itself.
udint2 zql_resp_fcode(udint2 field);

ZQL_C_END
