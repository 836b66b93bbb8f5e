// Result values of the test server's engine: SQLite's values in the stored
// forms of the columns' types, and the two forms rows go out in (row
// buffers, packed batches), and the output block of a procedure call.
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/engine.h"

struct sqlite3_stmt;

namespace zqltestsrv {

// One value in the stored form of its type (a LOB's data without its
// head, which depends on the connection).
struct engine_cell {
  bool null = true;
  std::string v;
};

// The type values of a described type are written in: a column without a
// declared type is described as VARCHAR and sent as text.
engine_type engine_value_type(engine_type t);

// Column col of st's current row in the stored form of t. False with the
// reason: a type the engine does not serve, a text that is not a number
// or a date, a LOB above what one row holds.
bool engine_store(sqlite3_stmt *st, int col, engine_type t, engine_cell *out, std::string *why);

// One value as rows and output blocks carry it: a u16 length (0xFFFE
// NULL, 0xFFFF then a u32 length), then the bytes; a LOB with its in-row
// head.
void engine_put_value(std::vector<udbyte> &m, engine_type t, const engine_cell &c, udint2 level);

// Bytes row i of ncols cells takes in the row form at level.
size_t engine_row_len(const std::vector<engine_type> &types, const engine_cell *row, udint2 level);

// Rows in the row form: row length (0 when it does not fit 16 bits), the
// rowid, the field offsets, the fields. The rowid is the row's id in ids
// (SQLite's rowid of a row of one table), or without ids its 1-based
// number (rowno the number of the first): the id as a u64 little-endian,
// then (from level 9) 4 zero bytes.
void engine_put_rows(std::vector<udbyte> &m, const std::vector<engine_type> &types,
                     const engine_cell *rows, udint8 n, udint8 rowno, udint2 level,
                     const udint8 *ids = nullptr);

// The same rows as packed batch packets (plain form, at most
// BDTA3_PKT_MAX_ROWS rows each); with ids a rowid column after the
// columns, each rowid the 12 bytes of the row form. False with the reason.
bool engine_put_batches(std::vector<udbyte> &m, const std::vector<engine_type> &types,
                        const engine_cell *rows, udint8 n, std::string *why,
                        const udint8 *ids = nullptr);

// The id a 12-byte rowid of the rows stands for, or false when it is not
// one of them.
bool engine_rowid_id(const udbyte *p, size_t n, udint8 *id);

}  // namespace zqltestsrv
