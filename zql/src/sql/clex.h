// The client SQL lexer: cuts a NUL-terminated SQL text into a doubly linked
// list of typed words. Nothing is lost: blanks and comments are words too,
// so writing all words back gives the text again, apart from the rewrites
// of quoted names, bit and hexadecimal strings, comment closers and (with
// escapes on) string contents. A hand-written scanner: at each position the
// longest match of the rules wins, and of two matches of the same length
// the rule listed first (see docs/sql.md). Every word lives in the caller's
// arena heap, freed with it.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct mem_heap;
struct rt_env;
struct rt_memobj;

enum {
  SQLWORD_NORMAL = 0,  // keywords, names, operators, markers, hints, bit/hex strings
  SQLWORD_INT = 1,     // fits a signed 64-bit integer
  SQLWORD_HEX = 2,     // 0x and hexadecimal digits
  SQLWORD_FLOAT = 3,   // with an exponent
  SQLWORD_DEC = 4,     // with a point, or 19 to 40 digits beyond 64 bits
  SQLWORD_STR = 5,     // contents of a single- or q-quoted string
  SQLWORD_QUOTE = 6,   // quote or bracket around a string or name
  SQLWORD_COMMENT = 7  // one space character, a line or a block comment
};

typedef struct sqlword {
  char *text;  // len bytes and a NUL, in the same block behind the record
  udint4 len;
  udbyte type;
  struct sqlword *prev;
  struct sqlword *next;
} sqlword;

typedef struct sqlword_lst {
  sdint4 count;
  sqlword *first;
  sqlword *last;
} sqlword_lst;

// Lexical errors (the context's code; the entry calls answer 0).
#define CLEX_ERR_BIT_STR (-2)    // "Bit string not terminated properly"
#define CLEX_ERR_HEX_STR (-3)    // "Hexadecimal integer not terminated properly"
#define CLEX_ERR_STR (-4)        // "String  not terminated properly"
#define CLEX_ERR_IDENT_LEN (-5)  // "Invalid length for identifier"
#define CLEX_ERR_COMMENT (-6)    // "Comment not terminated properly"
#define CLEX_ERR_IDENT (-7)      // "Identifier not terminated properly"
#define CLEX_ERR_NO_MEM (-503)   // the heap gave no memory
#define CLEX_ERR_TOO_LONG (-2317)

#define CLEX_ERR_MSG_LEN 1024
#define CLEX_LIT_INLINE 32767
// Longest text: its length plus 10 must not exceed this.
#define CLEX_TEXT_MAX 2147483548u

// The context of one entry call; only the word list survives it.
typedef struct clex_ctx {
  struct rt_env *env;
  sdint4 err_code;
  char err_msg[CLEX_ERR_MSG_LEN];
  sdint4 err_line;
  sdint4 err_col;  // always 0
  char lit_inline[CLEX_LIT_INLINE];
  char *lit;  // lit_inline or a heap block
  udint4 lit_len;
  udint4 lit_cap;
  struct mem_heap *heap;
  sdint4 comment_depth;
  sdint4 str_continued;
  sdint4 escape;
  sdint4 nested_comments;
  sdint4 bquote;
  sdint4 dq_strings;
  sdint4 code_page;
  const char *input;  // the text being scanned
  size_t input_len;
  sqlword_lst *lst;
  sdint4 n_const;
} clex_ctx;

// ---- entry points (all 1 on success, 0 on any failure unless said) ----

sdint4 clex_get_word_lst(struct rt_env *env, struct mem_heap *heap, const char *sql,
                         sqlword_lst **lst_out);
sdint4 clex_get_word_lst_without_escape_mark(struct rt_env *env, struct mem_heap *heap,
                                             const char *sql, sdint4 dq_strings, sdint4 escape,
                                             sdint4 code_page, sqlword_lst **lst_out,
                                             sdint4 *n_const_out);
sdint4 clex_get_word_lst_low(struct rt_env *env, struct mem_heap *heap, const char *sql,
                             sdint4 escape, sdint4 code_page, sdint4 bquote, sdint4 dq_strings,
                             sqlword_lst **lst_out, sdint4 *n_const_out);
// Backquoted names become double-quoted. out must hold strlen(sql) + one
// byte per double quote in sql + 1 (the NUL). 0 for a null out or a text
// that does not lex.
ZQL_EXPORT sdint4 clex_get_word_lst_with_bquote(const char *sql, char *out);
// The list as far as lexing got; the four flags (any may be null): failed
// for any error, and one each for -6, -4 and -5.
sqlword_lst *clex_get_word_lst_ex2(struct rt_env *env, struct mem_heap *heap, const char *sql,
                                   sdint4 *comment_err, sdint4 *failed, sdint4 nested_comments,
                                   sdint4 *str_err, sdint4 *ident_err);
// As _ex2; after a success the blanks and comments are unlinked.
sqlword_lst *clex_get_word_lst_ex(struct rt_env *env, struct mem_heap *heap, const char *sql,
                                  sdint4 *comment_err, sdint4 *failed, sdint4 nested_comments,
                                  sdint4 *str_err, sdint4 *ident_err);
// Writes the texts of all words and a NUL; out must hold the sum of the word
// lengths plus 1 (clex_word_lst_text_len). 0 for a null out.
sdint4 clex_get_sql_by_word_lst(const sqlword_lst *lst, char *out);
// Sum of the word lengths.
size_t clex_word_lst_text_len(const sqlword_lst *lst);

// ---- navigation ----
sqlword *clex_get_first_noncomment_node(const sqlword_lst *lst);
sqlword *clex_get_next_noncomment_node(const sqlword *w);
sqlword *clex_get_prev_noncomment_node(const sqlword *w);
sdint4 clex_node_is_const(const sqlword *w);
sdint4 clex_node_is_comment(const sqlword *w);

// ---- building blocks ----
void clex_init(struct rt_env *env, clex_ctx *ctx, struct mem_heap *heap, sdint4 escape,
               sdint4 code_page, sdint4 nested_comments, sdint4 bquote, sdint4 dq_strings);
void clex_error_init(clex_ctx *ctx);
// 0, or -2317 for a text of len bytes that is too long.
sdint4 clex_scanner_init(const char *sql, size_t len, clex_ctx *ctx);
// Scans the whole text: 0, or the negative code of the first error (the
// words before it stay in the list).
sdint4 clex_scan(clex_ctx *ctx);
// Ends a scan: the literal buffer is the inline one again (a heap block it
// grew into goes with the heap) and the text is forgotten. The words stay.
void clex_scanner_deinit(clex_ctx *ctx);

// ---- heaps of the lexer ----
struct mem_heap *clex_mem_heap_create(struct rt_env *env);
// First block in buf (size bytes) when given; unregistered.
struct mem_heap *clex_mem_heap_create_fast(struct rt_env *env, size_t size, void *buf);
void *clex_mem_heap_alloc(struct rt_env *env, struct mem_heap *heap, size_t len);
char *clex_mem_heap_strdup(struct rt_env *env, struct mem_heap *heap, const char *text);
void clex_mem_heap_free(struct rt_env *env, struct mem_heap *heap);
// A memory object over a new unregistered heap whose zero-filled first
// block has size bytes; null when memory is short. Freed with
// clex_mem_rt_memobj_free, with everything taken from it.
struct rt_memobj *clex_mem_rt_memobj_create(struct rt_env *env, size_t size);
void clex_mem_rt_memobj_free(struct rt_env *env, struct rt_memobj *mo);
// A block from the object's allocation function (null without one); a
// block back through its release function, when it has one and a backing
// (else the block goes with the backing). Null is ignored.
void *clex_rt_mem_alloc(struct rt_env *env, struct rt_memobj *mo, size_t size);
void clex_rt_mem_free(struct rt_env *env, struct rt_memobj *mo, void *p);

ZQL_C_END
