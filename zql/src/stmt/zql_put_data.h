// Data at execution: a parameter whose length/indicator is -2 or -100 and
// below is not read from the application's buffer. The execution stops with
// 99 at it, keeping the execute message it was building; zql_param_data
// names the parameter, zql_put_data hands its value over in pieces, and the
// next zql_param_data writes the value into the row and resumes the
// execution. A LOB value beyond what the record keeps in memory goes to the
// server ahead of the execute message in put-data messages. The same
// zql_param_data walks the output parameters an execution left to be read
// in pieces. See docs/statements.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"

ZQL_C_BEGIN

struct dhstmt;
struct dtype;
struct zone_info;

// The most bytes a non-LOB value collects, and a LOB value keeps in memory
// before it is streamed.
#define ZQL_DAE_MAX (10u * 1024u * 1024u)
// Put-data pieces: at most this many bytes per message.
#define ZQL_PUT_DATA_PIECE (2u * 1024u * 1024u)
#define ZQL_PUT_DATA2_PIECE (10u * 1024u * 1024u)
// Row entry of a LOB whose data went ahead: this length word, then its head.
#define PARAM_LEN_LOB_HEAD (-7)
// LOB head kinds exchanged with the server.
#define ZQL_LOB_HEAD_KIND 2u
#define ZQL_LOB_HEAD_KIND_WIDE 4u
#define ZQL_LOB_HEAD_MAX 29u

// The statement's data-at-execution record (stmt->req.dae), made at the
// first parameter sent at execution; where the row stopped is stmt->req.dyn.
typedef struct zql_dae {
  udbyte ready;     // zql_param_data may go on
  udbyte current;   // data or NULL was put for the announced parameter
  udbyte null;      // it was put as NULL
  udbyte streamed;  // its LOB data is going to the server in put-data messages
  udbyte failed;    // an error ended the sequence
  udbyte pln_sent;  // the parameters were announced ahead in this execution
  udint8 bulk;      // the execution's row offset
  udbyte *data;     // collected bytes (owned)
  udint4 len;
  udint4 cap;
  udbyte head[ZQL_LOB_HEAD_MAX];  // the LOB head of a streamed value
} zql_dae;

// Inner forms of the two calls. zql_param_data: 99 with the next
// parameter's buffer address in *value, 101 with the next streamed output
// parameter's, 0 or 1 when the execution finished, -1, -2.
// zql_put_data: 0, 1, -1, -2.
sdint4 zql_param_data_inner(struct dhstmt *stmt, dpointer *value);
sdint4 zql_put_data_inner(struct dhstmt *stmt, dpointer data, slength len);

// The record renewed where a row stops again: nothing collected, a fresh
// LOB head, ready. Nothing when the statement has none.
void zql_dae_renew(struct dhstmt *stmt);
// Frees the record (the statement's free).
void zql_destroy_stmt_dyn_info(struct dhstmt *stmt);
// After a failed sequence: the message being built goes back to the
// connection, the row stops waiting and the record is renewed.
void zql_reset_dyn_info(struct dhstmt *stmt);
// Forgets the bytes the record collected (its buffer stays).
void zql_reset_dyn_data_buf(zql_dae *d);

// A fresh LOB head: kind 2, id -1, length 0, group -1, file -1, page -1.
void zql_mk_blob_head(udbyte *head);
// Bytes of a head by its kind: 29 for kind 4, else 21.
udint4 zql_blob_head_len(const udbyte *head);

// A LOB value of the application's buffer too long for the row: sent ahead
// of the execute message and its row entry (length word and head, or an
// empty value below protocol level 10) written into the row buffer: 0, or
// non-zero after a diagnostic.
sdint4 zql_bind_lob_inrow_to_out(struct dhstmt *stmt, struct msgbuf *buf, sdint4 c_type,
                                 const struct dtype *t, const void *data, slength len,
                                 udint4 param_no, udint8 row, udint8 *written);

ZQL_C_END
