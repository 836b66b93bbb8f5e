// Replies that bring a result's further rows and results: the fetch reply
// in row form (rows into the cursor's row buffer) and in batch form (packed
// batches into its batch result set, or raw packets for the fast loader),
// the more-result reply (the statement's next result set) and the
// table-stamp reply (modification stamps for the result-set cache).
//
// Every read is bounded by the bytes that arrived: a reply shorter than its
// head, or whose body length claims more than arrived, records -70101
// (the table-stamp reply returns it: it has no statement) and is not read
// further. See docs/results.md.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;

// Row form: the rows of the reply stored in the cursor from first_row
// (zql_fill_cursor), *rows_out their count and the cursor's total the
// reply's. The end of the result (-7036) sets the total and gives 100 with
// no rows; a server warning other than 121 is recorded and the result
// stays 0. 0, 100, -1 after a record (the server's error; -70027 without a
// cursor; -70101), or the failure of zql_fill_cursor.
sdint4 zql_resp_fetch(struct dhstmt *stmt, sdint8 first_row, struct msgbuf *buf, sdint8 *rows_out);
// Batch form: only return codes 0, 100 and 126 carry rows. Result mode 1
// copies the body into the pack buffer; the other modes unpack it into the
// batch result set (zql_resp_rs_bdta_data), replacing the held batch.
// -7036 sets svr_total and gives 100 (last_rows 0: nothing arrived). Any
// other code is recorded (a negative one with its text) and gives -1.
// 0, 100, -1 after a record, or the unpacking's failure.
sdint4 zql_resp_fetch_bdta(struct dhstmt *stmt, struct msgbuf *buf);
// The next result set: the current one is released first (cursor rows,
// cursor_open, the updatable flag, the IRD), whatever the reply says. 0
// when the next result is there (with rows: the cursor opened and its first
// rows stored), 100 when there is none (111: no_more_results set and,
// unless an output parameter is bound as a stream, exec_server -1), -1
// after a record (the server's error; -70101 also for print text or output
// values, which this reply never carries).
sdint4 zql_resp_more_result(struct dhstmt *stmt, struct msgbuf *buf);
// The table stamps: a negative return code as it is; else *count_out
// stamps copied into stamps_out, which holds cap of them, and 70000.
// -70101 when the reply is short or claims more stamps than cap (nothing
// copied). Nothing is recorded: the caller decides.
sdint4 zql_resp_table_ts(struct msgbuf *buf, udint2 *count_out, sdint8 *stamps_out, udint4 cap);

ZQL_C_END
