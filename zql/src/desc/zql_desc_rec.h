// Whole records and whole descriptors: setting the type, lengths and
// buffers of one record, reading the name and type of one record, and
// copying one descriptor into another with the conversions between
// application and implementation records. See docs/descriptors.md,
// "Records and copies".
//
// The _inner calls check the handle (-2) and record their failures in the
// descriptor's diagnostic area (the target's for a copy).
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Record rec_num (0: the bookmark record) of an application descriptor or
// an IPD. 0; -1 with -70026 (asynchronous call pending), -70045 (record 0
// of an IPD), -70048 (an IRD), -70056 (type fields that do not fit
// together, record 0 not binary), or the descriptor's growth failure.
sdint4 zql_set_desc_rec_inner(dhdesc *desc, udint2 rec_num, sdint2 type, sdint2 sub_type,
                              slength length, sdint2 precision, sdint2 scale, dpointer data,
                              slength *string_length_ptr, slength *indicator_ptr);

// Name and type of record rec_num; every output may be null. 0; 1 with
// 70004 when the name was cut; 100 above the count, nothing written; -1
// with -70026 or -70045 (record 0 of an IPD, or of an IRD whose statement
// does not use bookmarks).
sdint4 zql_get_desc_rec_inner(dhdesc *desc, udint2 rec_num, sdbyte *name, sdint2 buf_len,
                              sdint2 *name_len, sdint2 *type, sdint2 *sub_type, slength *length,
                              sdint2 *precision, sdint2 *scale, sdint2 *nullable);

// source into target. 0 (also for a descriptor onto itself); -2 when
// either handle is invalid; -1 on the target with -70048 (target an IRD),
// -70057 (source an IRD of a statement neither prepared nor with an open
// cursor), or the failure of zql_copy_desc_low.
sdint4 zql_copy_desc_inner(dhdesc *source, dhdesc *target);

// The copy itself, without handle checks: target is reset, takes source's
// header fields, count and records, each record converted by the two
// kinds. Target owns its own copies of everything records own (composite
// parts, parsed formats), so either descriptor can be reset or freed
// first (formats parsed again, zql_desc_parse_dtfmt).
// EC_ZQL_SUCCESS; EC_ZQL_CANNOT_MODIFY_DESC for an IRD target, unchanged;
// EC_ZQL_OUT_OF_MEMORY (or the format parser's code) with target reset to
// no records.
sdint4 zql_copy_desc_low(const dhdesc *source, dhdesc *target);

// The type a bound parameter that the server did not describe is sent with,
// from its IPD record's type fields (apd: its application record, whose
// object descriptor gives an object type its composite part). 70000, or
// -70086 for an object type without a valid object descriptor.
sdint4 zql_set_dtype_info(dtype *out, const ad_rec *apd, const ipd_rec *ipd);
// The composite part of the type an object descriptor (tag 7) describes,
// for zql_set_dtype_info: the object layer sits above this one and stores
// its function as the library loads (zql_type_install); without it an
// object type has none.
void zql_bind_set_obj_desc_comp(void *(*fn)(const void *obj_desc));

ZQL_C_END
