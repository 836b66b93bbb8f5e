// Requests of LOB locators and bfiles: the length of a LOB (command 29), a
// piece of it (32), a write (30), a truncation (31) and a piece of a bfile
// (32 with head byte 20 = 1); of fetched LOB columns, a piece of a value
// (15) and the values of many rows at once (24). Each builder only fills the buffer; the LOB
// layer sends it to the locator's server (length, read) or the primary
// (write, truncate) and reads the reply. See docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/lob/zql_bfile.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/lob/zql_lob_rs.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// A LOB read asks for this much a piece: characters of a CLOB, bytes else.
#define LOB_READ_PIECE_CLOB 8192u
#define LOB_READ_PIECE_BLOB 32768u
// Bits of the piece flags of a write.
#define LOB_WRITE_FIRST_PIECE 0x01u
#define LOB_WRITE_LAST_PIECE 0x02u

// The capabilities a LOB request of loc is built with: row identity (table
// id, column id and rowid travel) and wide lengths (64-bit lengths and
// positions; without them the requests end with the 8-byte all-ones
// trailer). Length and read take those of the server the value came from,
// write and truncate the primary's.
typedef struct lob_req_caps {
  udbyte row_identity;  // login_flag43
  udbyte wide_len;      // login_flag51
} lob_req_caps;
lob_req_caps zql_lob_req_caps(const dhloblctr *loc, sdint4 primary);

// The rowid as a request carries it: the 12 bytes from protocol level 9,
// the 8-byte old form below (with the connection's rowid layout). *len_out
// is 12 or 8. 0, or -70100 when the old form cannot hold it.
sdint4 zql_lob_req_rowid(const dhcon *con, const udbyte *rowid, udbyte *out, udint4 *len_out);

// Every LOB builder returns 70000, or with a message that must not be sent:
//   -70100  the rowid does not fit the old form (protocol level below 9)
//   -70113  a position or length above 32 bits for a server without wide
//           lengths (it would be cut and land elsewhere)
//   -70114  the data cannot fit in one message (write)
//   -70017  a chunk of the buffer cannot be allocated
// clob is 1 when the LOB is a CLOB (measured and read in characters).
ZQL_EXPORT sdint4 zql_req_get_lob_len(dhloblctr *loc, msgbuf *buf, udbyte clob);
// A piece from offset (bytes, characters of a CLOB, as the LOB layer counts).
ZQL_EXPORT sdint4 zql_req_read_lob(dhloblctr *loc, msgbuf *buf, udint8 offset, udbyte clob);
// length bytes of data at offset; first_piece and last_piece mark the
// pieces of one write.
ZQL_EXPORT sdint4 zql_req_lob_write(dhloblctr *loc, msgbuf *buf, udbyte first_piece,
                                    udbyte last_piece, udint8 offset, const void *data,
                                    udint4 length, udbyte clob);
ZQL_EXPORT sdint4 zql_req_lob_trunc(dhloblctr *loc, msgbuf *buf, udint8 new_length, udbyte clob);

// length bytes of the bfile from offset (from 0); flag is the body's first
// byte (callers pass 0). Returns 0, or -70017 when a chunk cannot be had.
ZQL_EXPORT sdint4 zql_req_read_bfile(const bfile_name *bfile, msgbuf *buf, udint8 offset,
                                     udint4 length, udbyte flag);

// LOB values of fetched columns, for the statement whose cursor holds them.
// length bytes (characters of a CLOB) of a column value from its current
// storage position. Returns 0, or -70017.
ZQL_EXPORT sdint4 zql_req_get_data(msgbuf *buf, const lob_info *info, dhstmt *stmt, udbyte clob,
                                   udint4 length);

// The values of count entries in one request; size_kb is the size hint
// (zql_lob_req_size_kb). The entries' rows, columns and lengths stay with
// the cursor. Returns 0, or -70114 for more than 65,535 entries (the count
// is 16 bits), -70017.
ZQL_EXPORT sdint4 zql_req_get_data_arr(msgbuf *buf, udint4 count, const lob_req_elem *entries,
                                       dhstmt *stmt, udint4 size_kb);

ZQL_C_END
