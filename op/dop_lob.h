// LOB heads between their 47-byte in-memory form (the start of a LOB
// value's data, see op/nstr.h) and their stored form in a record field:
// kind 1 (in-row data) stores 13 head bytes and the data, kind 2 21 bytes,
// kind 4 21 bytes and the 64-bit length (in-memory bytes 39-46).
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// The stored size of an in-memory head: 13 plus its data length (kind 1),
// 21 (kind 2), 29 (kind 4); 0 for another kind.
ZQL_EXPORT udint4 dop_lob_size_calc_to_rec(const udbyte *head);
// The in-memory size of a stored head of fld_len bytes: its data length plus
// 34 for kind 1, else 47. 0 when fld_len cannot hold the head.
ZQL_EXPORT udint4 dop_lob_size_calc_from_rec(const udbyte *fld, udint4 fld_len);
// The same for the unload tool, 0 when fld_len does not match the head:
// kind 2 must be 21, kind 4 29, kind 1 13 plus a data length that is not
// all ones; other kinds give 47.
ZQL_EXPORT udint4 dop_lob_size_calc_from_rec_for_kxdul(const udbyte *fld, udint4 fld_len);
// Writes the stored head, and the in-row data unless head_only is 1;
// returns the bytes written (0 for an unknown kind).
ZQL_EXPORT udint4 dop_lob_data_to_rec(udbyte *fld, const udbyte *head, sdint4 head_only);
// Reads a stored head of fld_len bytes (and its in-row data) into the
// in-memory form, its locator marked invalid; returns the in-memory size.
ZQL_EXPORT udint4 dop_lob_data_from_rec(udbyte *head, const udbyte *fld, udint4 fld_len);

ZQL_C_END
