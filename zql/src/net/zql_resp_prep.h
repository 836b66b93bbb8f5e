// The prepare reply: the server's descriptions of a statement's parameters
// and result columns become records of its implementation descriptors (the
// IPD, the column-encryption IPD and the IRD), with the type descriptions
// of object-typed items; a cursor statement is linked to the statement
// whose cursor it names. zql_fill_ird_info also serves the execute and
// more-result replies, whose column descriptions have the same form.
//
// Every read is bounded by the bytes that arrived, validation or not: a
// description or type description that runs past them records -70101.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Runs zql_resp_prepare_low, then the read/write routing decision with the
// reply's transaction state word; returns the result of the low part.
ZQL_EXPORT sdint4 zql_resp_prepare(dhstmt *stmt, msgbuf *buf);
// -1 after a record (the server's error, a descriptor count, a type, a
// description the reply does not hold), 0, or 1 when a server warning was
// recorded. *trx_state_out receives the state word (-1 without a head).
ZQL_EXPORT sdint4 zql_resp_prepare_low(dhstmt *stmt, msgbuf *buf, sdint4 *trx_state_out);

// Fills one record from the description at data (avail bytes there).
// Returns the description's size; -1 when a name length is above 128 or
// the description runs past avail (nothing recorded; fields before the
// fault are filled), -2 after -70017 is recorded on stmt (LOB information
// or encryption block not allocated).
ZQL_EXPORT sdint4 zql_fill_desc_id_common(dhstmt *stmt, const udbyte *data, udint4 avail,
                                          col_desc *rec, const con_cnvt_info *cnvt,
                                          sdint4 with_name5);

// Sets the IRD to ncols records from the column descriptions and their
// type descriptions at data (avail bytes): 0 and the bytes consumed, or -1
// after a record.
ZQL_EXPORT sdint4 zql_fill_ird_info(dhstmt *stmt, const udbyte *data, udint4 avail, udint4 ncols,
                                    udint4 *consumed_out);

// The statement of stmt's connection whose id on server (0 or 1) is id, or
// null: never stmt itself, never a statement without a server statement.
// Takes the connection's pool_mutex.
dhstmt *zql_find_cursor_stmt(dhstmt *stmt, udint4 id, sdint4 server);

// Clears the described flag of records first .. the record count.
ZQL_EXPORT void zql_set_ipd_rec_unused(dhdesc *desc, udint4 first);

// ---- seam: type descriptions -------------------------------------------------

// Reads one type description at data + *offset_io (len bytes in all) into
// type_out, moving *offset_io past it: 70000, or an error code. The object
// layer, above, installs its zql_type_unpack when the library loads (until
// then a type description is refused with -70054); tests put their own in.
typedef sdint4 (*zql_type_unpack_fn)(const udbyte *data, udint4 len, udint4 *offset_io,
                                     dtype *type_out);
void zql_resp_prep_install_type_unpack(zql_type_unpack_fn fn);
// null restores the installed one.
void zql_resp_prep_set_type_unpack(zql_type_unpack_fn fn);

ZQL_C_END
