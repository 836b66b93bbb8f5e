// Describing the columns of a statement's result from its IRD: how many
// there are, one column's name and type, and one attribute of one column.
// A statement only parsed on the client (PREPARE_OPTIMIZE) is prepared on
// the server first, so the calls work between prepare and execute. Column
// 0 is the bookmark column, described by fixed values. See
// docs/statements.md, "Column description".
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The highest column number zql_desc_column takes.
#define COLDESC_MAX_COL 2048

// ---- derivations the descriptor-field calls share -----------------------------

// The descriptor type fields of result column rec of stmt, with the
// connection's two type-mapping settings (character lengths in bytes, one
// byte a character, until the conversion layer gives the connection its
// own).
void zql_ird_desc_type(const dhstmt *stmt, const ird_rec *rec, desc_type *out);
// The literal prefix and suffix of a database type: "'" around character
// types and CLOB, "0x" before BLOB and the binary types, "interval '" and
// "' <qualifier>" around intervals (the qualifier in bits 8..15 of the
// scale word, the word that holds the interval's precisions; an unknown
// qualifier has no suffix); "" for the others.
const char *zql_dtype_literal_prefix(const dtype *t);
const char *zql_dtype_literal_suffix(const dtype *t);
// 10 for the exact and decimal numbers (type codes 5 to 9), 2 for FLOAT and
// DOUBLE, else 0.
sdint4 zql_dtype_num_prec_radix(sdint4 type);
// 1 when the connection gives names (column, table, schema) in lower case.
sdint4 zql_con_names_lower(const dhcon *con);

// ---- inner forms of the exported calls ------------------------------------------

// The record count of the IRD into *count (may be null): 0, -1, -2.
sdint4 zql_number_columns_inner(dhstmt *stmt, sdint2 *count);
// Name, concise type, length, scale and nullability of column (any output
// may be null): 0, 1 (70004: the name was cut), -1, -2.
sdint4 zql_desc_column_inner(dhstmt *stmt, sdint2 column, sdbyte *name, sdint2 name_len,
                             sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                             sdint2 *dec_digits, sdint2 *nullable);
// One attribute of column: a text into text (text_len bytes, the full
// length into *text_out_len) or a number into *number: 0, 1 (70004), -1,
// -2.
sdint4 zql_col_attr_inner(dhstmt *stmt, udint2 column, udint2 attribute, dpointer text,
                          sdint2 text_len, sdint2 *text_out_len, slength *number);

ZQL_C_END
