// LOB heads, LOB locators and bfiles: parsing the head a row carries,
// filling a locator from a fetched value, and the operations of locators
// (length, read, write, truncate, assign, compare) and bfiles (construct,
// name, read). Every operation answers with a client code and records its
// failures in the handle's diagnostics; the exported calls of
// zql/src/api/zql_api_lob.cpp wrap them. See docs/lobs.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Head kinds.
#define LOB_HEAD_INROW 1u
#define LOB_HEAD_OUTROW 2u
#define LOB_HEAD_OUTROW64 4u
// Bytes of the data a locator keeps of an in-row value.
#define LOB_INROW_MAX LOB_INFO_DATA_MAX
// Write pieces: bytes of binary data, bytes of whole characters.
#define LOB_WRITE_PIECE_BIN 15360u
#define LOB_WRITE_PIECE_CHR 7680u
// Bytes a bfile read asks for at most a step.
#define BFILE_READ_PIECE 31616u

// The length of a head the connection's server writes: in-row 13 bytes, or
// 43 / 47 with row identity (below / from protocol level 9); out-of-row 21,
// or 43 / 47 with row identity or a 64-bit length.
udint4 zql_lob_head_len(const dhcon *con, udbyte kind, sdint4 row_identity);
// An in-row head of avail bytes into info: where the data begins (the head
// length), or -1 when the head, or the data its length names, does not fit
// in avail.
ZQL_EXPORT sdint4 zql_read_inrow_lob_info(const dhcon *con, lob_info *info, const udbyte *head,
                                          udint4 avail, sdint4 row_identity);
// An out-of-row head (kind 2 or 4): 0, or -1 when it does not fit in avail.
ZQL_EXPORT sdint4 zql_read_outrow_lob_info(const dhcon *con, lob_info *info, const udbyte *head,
                                           udint4 avail, sdint4 row_identity);

// Allocation (zql_alloc_handle): a locator or bfile of the connection,
// initialised. 0, or -1 with -70017 on the connection.
sdint4 zql_alloc_lob(dhcon *con, dhloblctr **out);
sdint4 zql_alloc_bfile(dhcon *con, dhbfile **out);
// Empties a locator: not filled, no type, server -1, LOB information
// initialised; the diagnostics stay.
void zql_init_lob(dhloblctr *loc);
void zql_init_bfile(dhbfile *bfile);

// Fills loc from a fetched value (len bytes at value, its head first; null
// for NULL) of a column of type t on server; ird_info (may be null) is the
// column's LOB information from its description. 0; -2 when loc is not a
// locator; -1 (locator emptied, -70101 recorded) for a head that does not
// fit or in-row data over 32 KiB.
ZQL_EXPORT sdint4 zql_fill_loblctr_info(dhloblctr *loc, const udbyte *value, udint4 len,
                                        const lob_info *ird_info, const dtype *t,
                                        sdint4 row_identity, sdint4 server);

// The locator's diagnostics cleared, then one record of code (column and
// row -1 when they do not apply; text null for the code's own) in the
// connection's language and code page.
void zql_lob_diag_add_rec(dhloblctr *loc, sdint4 code, sdint8 col, sdint8 row, const char *text);

// ---- locator operations (the handle checked by the caller) ----------------
sdint4 zql_lob_get_length_inner(dhloblctr *loc, sdint8 *len);
// Reads from start (1-based; bytes of a BLOB, characters of a CLOB) at most
// count units (0: as many as fit) into buf as c_type (RAZA_C_BINARY for a
// BLOB; RAZA_C_NCHAR, RAZA_C_CHAR or RAZA_C_WCHAR for a CLOB). units_out the
// units read, bytes_out (may be null) the bytes written. 0, 1 (70004: the
// buffer filled before the value ended), 100 (nothing at start), -1.
sdint4 zql_lob_read_inner(dhloblctr *loc, udint8 start, sdint2 c_type, slength count, void *buf,
                          slength buf_len, slength *units_out, slength *bytes_out,
                          sdint4 utf16_target);
sdint4 zql_lob_write_inner(dhloblctr *loc, udint8 start, sdint2 c_type, const void *data,
                           ulength len, ulength *written, sdint4 utf16_source);
sdint4 zql_lob_truncate_inner(dhloblctr *loc, udint8 len, udint8 *new_len);
sdint4 zql_lob_assign_inner(dhloblctr *src, dhloblctr *dst);
sdint4 zql_lob_is_equal_inner(dhloblctr *a, dhloblctr *b, sdint4 *equal);

// ---- bfile operations ------------------------------------------------------
sdint4 zql_bfile_construct_inner(dhbfile *bfile, const udbyte *dir, const udbyte *file);
sdint4 zql_bfile_get_name_inner(dhbfile *bfile, udbyte *dir, udint4 dir_cap, udint4 *dir_len,
                                udbyte *file, udint4 file_cap, udint4 *file_len);
sdint4 zql_bfile_read_inner(dhbfile *bfile, udint8 start, sdint2 c_type, slength count, void *buf,
                            slength buf_len, slength *read_len);

// ---- replies (the reply in buf; failures recorded in the handle) ----------
// Each returns 0 (100 where noted), or -1 after a record: the server's
// error, or -70101 for a reply whose lengths disagree with its size (never
// read past).
ZQL_EXPORT sdint4 zql_resp_get_lob_len(dhloblctr *loc, msgbuf *buf);
// 100: nothing more to read. The piece goes to the locator's data area;
// extra_out (may be null) the word after the piece, -1 without one.
ZQL_EXPORT sdint4 zql_resp_read_lob(dhloblctr *loc, msgbuf *buf, sdint4 *extra_out);
// The same, a piece of at most cap bytes copied straight to dst instead:
// *direct_len its bytes (0: the piece went to the data area as above).
sdint4 zql_resp_read_lob_to(dhloblctr *loc, msgbuf *buf, sdint4 *extra_out, void *dst, udint4 cap,
                            udint4 *direct_len);
ZQL_EXPORT sdint4 zql_resp_lob_write(dhloblctr *loc, msgbuf *buf, udint4 *written_out);
// Get-data reply: the last-piece flag and the current position (file,
// page, offset in the page) into info, *len_out the piece's length, the
// piece copied to dst. 0; -1 after a record in diag: the server's error,
// or -70101 for a piece longer than buf_len or than the reply holds.
ZQL_EXPORT sdint4 zql_resp_get_data(diag_area *diag, lob_info *info, msgbuf *buf, void *dst,
                                    udint4 buf_len, udint4 *len_out, const con_cnvt_info *cnvt);
// One get-data exchange (command 15) on stmt's results server: the next
// piece of the column's out-of-row value info describes, from its current
// position, at most length bytes (units of a CLOB's bytes, whole
// characters) into buf (buf_len bytes); *len_out the piece's bytes and
// info's position moved past it. 0, or -1 after a record in diag (a
// failed exchange with column col and row row).
ZQL_EXPORT sdint4 lob_get_data(lob_info *info, dhstmt *stmt, dhcon *con, diag_area *diag,
                               sdint8 row, sdint8 col, udbyte clob, udint4 length, void *buf,
                               udint4 buf_len, udint4 *len_out);
ZQL_EXPORT sdint4 zql_resp_lob_trunc(dhloblctr *loc, msgbuf *buf, udint8 *len_out);
// 100 ends the file (last_out 1, lengths 0). A piece longer than buf_len:
// -70101.
ZQL_EXPORT sdint4 zql_resp_read_bfile(dhbfile *bfile, msgbuf *buf, void *dst, udint4 buf_len,
                                      udint4 *len_out, udbyte *last_out);

ZQL_C_END
