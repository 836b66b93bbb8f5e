// Request builders: the frame every request shares, the requests that carry
// no more than a head, and the writer of texts sent to the server. A builder
// fills the buffer it is given and never sends; the exchange (zql_msg)
// stamps the statement id and sends it. See docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The options of a more-result request.
#define ZQL_MORE_RESULT_BY_APP 0   // the application asks for the next result set
#define ZQL_MORE_RESULT_BY_SELF 1  // the interface moves on (output parameters, execute reply)

// The frame's first three steps: the head zeroed (used 64), the statement
// the exchange takes the id from (null: none, all ones on the wire), the
// command. msgbuf_set_nlen finishes every request.
void zql_req_begin(msgbuf *buf, dhstmt *stmt, udint2 command);

// A head-only request (logout, statement free, commit, rollback, close
// cursor, explain, fast-insert check, alive check). Returns 0.
ZQL_EXPORT sdint4 zql_req_nsimple(msgbuf *buf, udint2 command, dhstmt *stmt);
// Allocation of a server statement: no statement, head byte 20 = 1. The
// reply gives the id (zql_resp_alloc_stmt). Returns 0.
ZQL_EXPORT sdint4 zql_req_alloc_stmt(msgbuf *buf);
// The session's isolation level, head bytes 20-23. Returns 0.
ZQL_EXPORT sdint4 zql_req_sessiso(msgbuf *buf, sdint4 level);
// The next result set of stmt; option is ZQL_MORE_RESULT_BY_APP or _BY_SELF,
// head bytes 20-21. Returns 0.
ZQL_EXPORT sdint4 zql_req_more_result(msgbuf *buf, dhstmt *stmt, udint2 option);
// The change stamps of count tables (command 71): the count at head bytes
// 20-21, the u32 ids in the body in their order. 0, or -70017.
ZQL_EXPORT sdint4 zql_req_table_ts(msgbuf *buf, dhstmt *stmt, udint2 count, const udint4 *ids);

// Texts sent to the server. A text of len bytes in code page from is
// written as NUL-terminated text in the server's code page (cnvt's
// server_code): converted when zql_get_cnvt_mode(from, server_code) is 1, 2
// or 3, as it is otherwise. Texts of at most ZQL_REQ_TEXT_INLINE_MAX bytes
// convert in a buffer on the stack, longer ones in a heap block of 4 x len
// + 1 bytes, freed before the return. Returns 0, or with nothing usable
// written (the request must not be sent):
//   -70009  mode 1: the UTF-8 text does not convert whole (a cut character)
//   -70037  modes 2 and 3: the same
//   -70017  the heap block, or a chunk of the buffer, cannot be allocated
//   -70114  the text cannot fit in a message (ZQL_MSG_MAX_LEN)
sdint4 zql_req_write_text(msgbuf *buf, const con_cnvt_info *cnvt, sdint4 from, const char *text,
                          udint4 len);

#define ZQL_REQ_TEXT_INLINE 2048u
#define ZQL_REQ_TEXT_INLINE_MAX 512u
// Bytes of the work buffer a text of len bytes converts in under mode: the
// stack buffer, or the heap block (0 when the mode does not convert).
udint8 zql_req_text_work_size(sdint4 mode, udint4 len);

ZQL_C_END
