// The plain types the statement record of zql_handles.h is made of: the
// SQL buffer and cursor-name sizes, the bulk calls' record, the parameter
// row buffer, the data-at-execution position, the literals turned into
// parameters and the add-batch rows. Their operations stay with their
// layers (zql/src/stmt).
#pragma once

#include "base/kx_base.h"
#include "zql/src/types/zql_util.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;

// The inline SQL buffer, and the largest heap buffer a new prepare keeps.
#define ZQL_STMT_SQL_INLINE 256u
#define ZQL_STMT_SQL_KEEP_MAX 1024u
// Cursor names: 128 bytes and a NUL.
#define ZQL_CUR_NAME_MAX 128

// The bulk insert, update and delete calls own what this record holds;
// inactive it is all 0 but the -1 words. They name the words they use.
typedef struct stmt_bulk_op_info {
  udbyte active;
  sdint2 w16[2];            // -1 inactive
  struct dhstmt *aux_stmt;  // owned: freed with the record
  sdint8 w64[2];            // -1 inactive
  sdint8 row;
  void *data;  // owned (di_malloc): freed with the record
} stmt_bulk_op_info;

// Parameter values are encoded here and moved into the message in blocks of
// complete rows, so that an interrupted row (data at execution, a failing
// row of a batch) is dropped without touching the message. Bytes 0..row_off
// are complete rows, row_off..used the row being encoded. The statement
// has none while data is null.
#define CNVT_ROWBUF_FIRST (48u * 1024u)
// The writer looks at the free room once before each value, never while it
// writes one, so every value written in row must fit in this: 32,767 bytes,
// their length word and one spare. Longer values go ahead of the message
// or are refused.
#define CNVT_ROWBUF_FREE_MIN 32770u
typedef struct cnvt_rowbuf {
  udbyte *data;    // owned
  udint4 cap;      // 48 KiB, 96 KiB, 4 MiB + 32 KiB or 64 MiB + 32 KiB
  udint4 used;     // bytes written
  udint4 row_off;  // end of the last complete row, at most used
} cnvt_rowbuf;

// Where a row stopped for a value the application sends with put-data.
// The put-data layer writes that parameter's row entry; the row loop then
// resumes with the parameter after it, in the same message.
typedef struct stmt_dyn_info {
  udbyte active;
  udbyte state[2];      // the put-data layer's
  udint8 row;           // 0-based row of the parameter arrays
  udint4 param_no;      // the parameter that needs data (from 1)
  udint4 rec_index;     // records of the ordinary APD/IPD pair consumed, its own included
  udint4 fe_rec_index;  // records of the column-encryption pair consumed, its own included
  struct msgbuf *buf;   // the message being built
  udint8 row_offset;    // the execution's offset into the parameter arrays
} stmt_dyn_info;

typedef struct c2p_info {
  // What the request builder sends (zql_req_exec_c2p).
  const char *sql;  // the rewritten text
  udint4 sql_len;
  sdint4 code_page;
  udint4 n_params;
  const void *desc_block;  // written as it stands: 13 bytes per value
  udint4 desc_len;
  const void *val_block;  // a u16 length and the bytes per value
  udint4 val_len;
  // The rewrite's own buffers and state (zql/src/sql/zql_sql_rw.h); the
  // pointers above point into the buffers.
  udbyte inited;
  udint2 kind;  // 0 none, 1 INSERT, 2 UPDATE, 3 SELECT, 4 DELETE, 5 EXPLAIN, 6 CALL
  char *text;
  udint4 text_cap;
  udbyte *vals;
  udint4 vals_cap;
  udbyte *types;
  udint4 types_cap;
  slength *lens;  // column-encryption mode: the bound literals' length indicators
  sdint4 svr_code_page;
  udbyte escape;
  sdint4 lex_code_page;
  udbyte fe_mode;
  udbyte explain;
  udbyte neg_pending;
  udbyte num_lit;       // integers and floats go as decimals
  sdint4 rebuild_mode;  // -1 not set, 0, 1
} c2p_info;

typedef struct add_batch_info {
  const void *rows;  // rows already encoded
  udint4 len;
  udint8 n_rows;
} add_batch_info;

ZQL_C_END
