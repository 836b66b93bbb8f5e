// The statement's copy of its SQL text: keyword replacement while the text
// is copied into the statement's SQL buffer (listed words outside quotes
// become double-quoted upper-case names). See docs/sql.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

struct hash_table;

// Copies sql into the statement's SQL buffer; with a keyword table for the
// connection, listed words (outside quotes, 1 to 32 bytes) are written as
// double-quoted upper-case names. 70000 or -70017.
sdint4 zql_stmt_cache_sql(dhstmt *stmt, const char *sql);
// The statement's SQL buffer becomes a heap buffer of cap + 1 bytes,
// keeping its contents when keep is set. 70000 or -70017.
sdint4 zql_extend_stmt_sql_buf(dhstmt *stmt, udint4 cap, sdint4 keep);
// Upper-cases the word in place: 1 when it is in the table.
sdint4 zql_key_word_get(struct hash_table *hash, char *word, udint4 len);

ZQL_C_END
