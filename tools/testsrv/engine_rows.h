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

// Where a LOB value lives, for its head: the LOB store's id, the table and
// column ids and the row's SQLite rowid (all ones when the value has no
// place, an expression's); out of the row, its length (bytes of a BLOB,
// characters of a CLOB) and no data in the cell.
struct engine_lob_place {
  bool outrow = false;
  sdint8 id = -1;
  udint4 table = 0xFFFFFFFFu;
  udint2 col = 0xFFFF;
  udint8 rowid = ~0ull;
  udint8 len = 0;
};

// One value in the stored form of its type (a LOB's data without its
// head, which depends on the connection).
struct engine_cell {
  bool null = true;
  std::string v;
  engine_lob_place lob;
};

// LOB values above this many bytes stay out of the row (the most a row
// carries of one).
constexpr size_t kEngineLobInRowMax = 32768;

// Characters of UTF-8 text (bytes that do not continue a character).
udint8 engine_utf8_chars(const char *p, size_t n);

// The type values of a described type are written in: a column without a
// declared type is described as VARCHAR and sent as text.
engine_type engine_value_type(engine_type t);

// Column col of st's current row in the stored form of t. False with the
// reason: a type the engine does not serve, a text that is not a number
// or a date, a LOB above what one row holds.
// A LOB above lob_inrow_max bytes is left out of the row: only its length
// is kept (out->lob.outrow), the caller gives it its place.
bool engine_store(sqlite3_stmt *st, int col, engine_type t, engine_cell *out, std::string *why,
                  size_t lob_inrow_max = kEngineLobInRowMax);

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
// columns, each rowid the 12 bytes of the row form; LOB cells carry their
// heads as at protocol level level. False with the reason.
bool engine_put_batches(std::vector<udbyte> &m, const std::vector<engine_type> &types,
                        const engine_cell *rows, udint8 n, udint2 level, std::string *why,
                        const udint8 *ids = nullptr);

// The id a 12-byte rowid of the rows stands for, or false when it is not
// one of them.
bool engine_rowid_id(const udbyte *p, size_t n, udint8 *id);

}  // namespace zqltestsrv
