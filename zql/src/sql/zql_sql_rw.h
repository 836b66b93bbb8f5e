// The rewrites of SQL text before it reaches the server: keyword
// replacement while the text is copied into the statement, quote
// replacement (double-quoted texts become single-quoted strings) and the
// literal-to-parameter rewrite (every literal of the text becomes a marker
// and a typed value sent beside it). A rewrite never turns a literal into
// SQL text: the contents of strings it copies keep their quotes doubled.
// See docs/sql.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/sql/clex.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Lexer heap of one rewrite run, on the caller's stack.
#define ZQL_SQL_RW_HEAP_BUF 8192
// Values of one text at most.
#define ZQL_C2P_MAX_VALUES 196607u
// Longest value of a string or hexadecimal literal.
#define ZQL_C2P_VAL_MAX 8188u

// ---- quote replacement -----------------------------------------------------

// The text rebuilt with double-quoted texts as single-quoted strings (a
// single quote inside one doubled) into *out (di_malloc, the caller frees).
// 0, or -1 with a record on the statement (-70104 for a text that does not
// lex, -70017).
sdint4 zql_sql_quote_replace(dhstmt *stmt, const char *sql, char **out);

// ---- literal-to-parameter rewrite ------------------------------------------

// Fills the record from the statement and its connection, empty buffers.
void zql_init_c2p_info(dhstmt *stmt, c2p_info *c2p);
void zql_free_c2p_ptrs(c2p_info *c2p);
void zql_reset_c2p_info(dhstmt *stmt, c2p_info *c2p);
void zql_destroy_c2p_info(c2p_info *c2p);

// The rewrite of sql into the record: 0, -1 (a text that does not lex, a
// value that does not convert, too many values, no memory) or -2 (nothing
// to rewrite: no literal, or a statement of another kind than INSERT,
// UPDATE, SELECT, DELETE, EXPLAIN and CALL). Records nothing. On 0 the
// builder fields (sql, n_params, the two blocks) are set.
sdint4 zql_gen_c2p_sql(c2p_info *c2p, const char *sql);
// Appends to the rewritten text. 70000 or -70017.
sdint4 zql_c2p_add_word(c2p_info *c2p, const char *text, udint4 len);
// One literal (len bytes of the given word type) to a value, its type
// entry and a marker. 70000 or the value's code.
sdint4 zql_c2p_add_val(c2p_info *c2p, const char *text, udint4 len, udbyte type);
// A type 0 word that is <, =, >, !=, >=, <= or <>.
sdint4 zql_opt_node_is_op(const char *text, udint4 len, udbyte type);
// True, with the constant in *out, when the next word is such an operator
// and the one after it a constant.
sdint4 zql_opt_deal_val_node_as_normal(const sqlword *w, const sqlword **out);

// The statement's text rewritten before a prepare in column-encryption
// mode: -1 (-70104 recorded), -2 nothing to rewrite, 0 with the rewritten
// text in *sql_out.
sdint4 zql_c2p_prepare(dhstmt *stmt, const char **sql_out, udint4 *len_out);

// ---- the lexer for the parameter-marker count --------------------------------

// One word of an SQL text as the client SQL lexer cuts it. Types: 0 normal
// (names, keywords, operators, markers, the contents of quoted names), 1
// integer, 2 hexadecimal, 3 floating, 4 decimal, 5 string contents, 6 a
// quote or bracket around a string or name, 7 a blank or comment.
typedef struct zql_sql_word {
  const char *text;  // not terminated
  udint4 len;
  udbyte type;
} zql_sql_word;
// Receives the words in order; non-zero stops the cut.
typedef sdint4 (*zql_sql_word_fn)(void *ctx, const zql_sql_word *w);

// Lexes sql and hands every word to fn in order: 1 when the whole text was
// lexed (also when fn stopped it), 0 when not (an open quote or comment).
sdint4 zql_sql_words(const char *sql, zql_sql_word_fn fn, void *ctx);

ZQL_C_END
