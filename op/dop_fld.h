// Typed values in record fields: the byte form of every type code in a
// field (little-endian numbers, big-endian rowids, the stored LOB head), the
// checked and the unchecked writer, the field reader, and the validating
// reader of the same forms arriving in a message.
//
// TIMESTAMP columns of the local-time-zone kind (NTYPE_PREC_LOCAL_TZ) hold
// values in the session's zone and fields in the library's time_zone: the
// writers shift by (time_zone - session zone) minutes, the readers back,
// only for a session whose zone differs.
//
// Errors are pushed with the function's name unless said otherwise. Bad
// stored data never ends the process: it gives a code.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define DOP_EC_DATA_OVERFLOW (-6102)
#define DOP_EC_STR_TRUNCATED (-6108)
#define DOP_EC_INVALID_TYPE (-6119)
#define DOP_EC_TOO_LONG_STRING (-6124)
#define DOP_EC_TZ_OUT_OF_RANGE (-6146)
// A field or message value shorter than its type's fixed form.
#define DOP_EC_INVALID_VALUE (-6803)

// A field length of 0xFFFE stands for NULL.
#define DOP_FLD_LEN_NULL 0xFFFEu

// rt_env.flag bits the readers look at: the host checks stored values, and
// the unload tool reads records (answers codes for unknown types and cut
// characters instead of carrying on).
#define DOP_ENV_FLAG_CHECK_STORED 0x1000u
#define DOP_ENV_FLAG_UNLOAD 0x2000u

// Zones a message may carry in minutes, and the mark of none.
#define DOP_TZ_MIN (-779)
#define DOP_TZ_MAX 840
#define DOP_TZ_NONE 1000

// Writes v into fld; *fld_len is set only when a field was written (0 for
// codes 4 and above 28). Null states, 5, 6 and an unknown BOOLEAN write
// nothing. mode 1 lets the host's 8-byte rowid form be used.
ZQL_EXPORT sdint4 dop_to_rec_fld_inner(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t,
                                       udint2 *fld_len, sdint4 mode);
// A TIMESTAMP (8 bytes) or, for any other code, the 9-byte form, shifted
// for local-time-zone columns.
ZQL_EXPORT sdint4 dop_dt_to_rec_fld(rt_env *env, udbyte *fld, const kxtime *v, const ntype *t,
                                    udint2 *fld_len);
// A BLOB or TEXT value: mem_form 0 the stored head, else the in-memory head
// and data; keep_locator 0 turns the locator's rowid into the host's 8-byte
// form (host slot 21; kept when the slot is empty).
ZQL_EXPORT sdint4 dop_to_rec_blob_fld(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t,
                                      sdint4 mem_form, sdint4 keep_locator, udint2 *fld_len);
// Without column checks: the field length, -1 when nothing is written, or
// the code (below -1) of a LOB value that cannot be written: -6124 for one
// too long or too short for its head, or the host's check's code.
ZQL_EXPORT sdint4 dop_to_urec_fld(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t);
// Exactly the declared length of a CHAR, VARCHAR, BINARY or VARBINARY
// value's data (the caller passes no shorter data); others write nothing.
ZQL_EXPORT void dop_to_rec_fld_with_truncate(udbyte *fld, const dop_data *v, const ntype *t,
                                             udint2 *fld_len);
// The field length the checked writer gives; 0 or -6108 (not pushed).
ZQL_EXPORT sdint4 dop_get_rec_len(const dop_data *v, const ntype *t, udint2 *fld_len);

// Reads a field of fld_len bytes (DOP_FLD_LEN_NULL: NULL) into v; a field
// shorter than its type's fixed form gives -6803 (bad stored data is never
// read past).
ZQL_EXPORT sdint4 dop_from_rec_fld(rt_env *env, rt_memobj *memobj, const udbyte *fld,
                                   udint2 fld_len, dop_data *v, const ntype *t);
// A column kept in its stored form: the bytes as a binary string.
ZQL_EXPORT sdint4 dop_from_outtext_fld(rt_env *env, rt_memobj *memobj, const udbyte *fld,
                                       udint2 fld_len, dop_data *v, const ntype *t);
// Reads a value sent in a message in its field form, checking it against
// the column: lengths, ranges, NaN and infinity (unless FLOAT_MODE), dates,
// zones, decimals; codes 4, 29-41 and above 42 give -6119, a fixed-width
// value shorter than its form -6803.
ZQL_EXPORT sdint4 dop_from_msg(rt_env *env, rt_memobj *memobj, const udbyte *bytes, udint4 len,
                               dop_data *v, const ntype *t, sdint4 empty_is_null);

// Reads a written field back and compares it with the value it came from:
// 1 when they agree (or the type or kind 3 is not checked), 0 when the
// read-back differs.
ZQL_EXPORT sdint4 dop_to_rec_fld_validate(rt_env *env, const ntype *t, const dop_data *v,
                                          const udbyte *fld, udint2 fld_len, sdint4 kind);
// 1 when the read-back rb stands for the same column value as v, else 0.
ZQL_EXPORT sdint4 dop_to_rec_fld_validate_same(rt_env *env, const ntype *t, const dop_data *v,
                                               const dop_data *rb);

ZQL_C_END
