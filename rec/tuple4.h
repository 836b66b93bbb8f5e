// Tuples: the typed values of one row laid out for a record description,
// one cell per described column and then the hidden cells the trailer
// carries, addressed from the end:
//
//   0 .. n-1    the columns
//   [object id] VARBINARY 16 (object tables with the id stored)
//   [row info]  BLOB (object tables)
//   [BIGINT]    has_bigint (never together with an object table)
//   n_slots-2   row version (code 53)
//   n_slots-1   rowid (code 28)
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "rec/nrec.h"

ZQL_C_BEGIN

typedef struct tuple4 {
  udint4 state;  // 1: the tuple owns its values' heap data
  udint2 n_slots;
  dop_data **flds;
  dop_data **stored_flds;  // has_stored_form: a differing entry is the column's stored form
  dop_data **cyt_manual;   // manual (client-encrypted) values, null until needed
} tuple4;

// Slots of desc's tuples: n_flds + 2, + has_bigint, + 2 (1 without the id
// slot) for object tables.
udint2 tuple4_n_slots(const rec_desc *desc);
// 1 for object-table descriptions (cluster records with objtab 1).
sdint4 tuple4_is_objtab(const rec_desc *desc);
// The code a stored form is freed under: stored forms are string cells, so
// a column of another type has its stored form freed as VARBINARY.
udint2 tuple4_stored_code(udint2 code);
// Bytes of a value cell of the code (its node size rounded up to 8).
udint4 tuple4_cell_size(udint2 code);

// One allocation of desc->space_size bytes laid out by the description's
// offsets (space_arr_off, space_arr2_off, each column's val_off; the hidden
// cells after the last column cell); a description with space_size 0 is
// laid out in slot order (tuple4_space_create_org). Null when memory is
// short (nothing pushed).
ZQL_EXPORT tuple4 *tuple4_space_create(rt_env *env, rt_memobj *memobj, const rec_desc *desc);
tuple4 *tuple4_space_create_org(rt_env *env, rt_memobj *memobj, const rec_desc *desc);
// tuple4_space_create; on success *str_flag = desc->str_flag.
tuple4 *tuple4_space_create_with_str_flag(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                          void **str_flag);
// tuple4_space_create; when *str_flag is null it also gets a string-flag
// array of n_slots bytes (0 no string, 1 inline string, 2 heap string; the
// object id 1, the row info 2). Null, the tuple freed, when that fails.
tuple4 *tuple4_space_create_with_str_flag_org(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                              udbyte **str_flag);
// n + with_bigint + 2 slots with cells for the hidden slots only; the column
// slots are the caller's (tuple4_set_nth_fld). state 0, no stored forms.
tuple4 *tuple4_space_without_data_create(rt_env *env, rt_memobj *memobj, udint2 n,
                                         sdint4 with_bigint);

// A bare tuple header (no arrays, cyt_manual null) from an arena heap or a
// memory object; null when memory is short.
tuple4 *tuple4_heap_alloc(rt_env *env, struct mem_heap *heap);
tuple4 *tuple4_memobj_alloc(rt_env *env, rt_memobj *memobj);

// flds[i] = v; stored_flds[i] = stored, or v when stored is null.
ZQL_EXPORT void tuple4_set_nth_fld(tuple4 *tp, const rec_desc *desc, udint2 i, dop_data *v,
                                   dop_data *stored);

ZQL_EXPORT void tuple4_set_nth_fld_without_check(tuple4 *tp, const rec_desc *desc, udint2 i,
                                                 dop_data *v, dop_data *stored);
// Column i's type; -15 the row info (BLOB), -14 the object id (VARBINARY 16,
// 1,024 with no_oid_slot), -1 the rowid (ROWID 12); null for other
// numbers.
const ntype *tuple4_get_nth_fld_ntype(const rec_desc *desc, sdint4 i);
// The object id cell holds the 16 bytes (present, inline); the row-info
// cell the 47 bytes of a LOB head.
void tuple4_set_oid_val(tuple4 *tp, const udbyte *id);
void tuple4_set_rowinfo_val(tuple4 *tp, const udbyte *head);
sdint4 tuple4_check_outtext(void);

// A value cell of the code (strings empty; DEC and intervals null; other
// codes uninitialised); null for a code without a cell.
dop_data *tuple4_fld_data_alloc_low(rt_env *env, rt_memobj *memobj, udint2 code);

dop_data *tuple4_fld_data_alloc(rt_env *env, rt_memobj *memobj, const ntype *t);
// A 24-byte cell, uninitialised.
dop_data *tuple4_fld_rowid_data_alloc(rt_env *env, rt_memobj *memobj);
// Releases any cell as raw memory (null: nothing).
void tuple4_fld_rowid_data_free(rt_env *env, rt_memobj *memobj, dop_data *v);
void tuple4_fld_data_free(rt_env *env, rt_memobj *memobj, dop_data *v, const ntype *t);
// A version-query cell for ids -4 .. -10 (-10 holding "N"): 1, 0 when it
// cannot be had or for any other id (nothing taken).
sdint4 tuple4_fld_fback_data_alloc(rt_env *env, rt_memobj *memobj, sdint2 id, dop_data **out);
// Releases such a cell (-10: its text first): 1, or 0 for any other id.
sdint4 tuple4_fld_fback_data_free(rt_env *env, rt_memobj *memobj, sdint2 id, dop_data *v);
const udint4 *fback_get_pseudo_col_len_arr(void);

// Makes the tuple ready for the next row (nothing under no_clear_mark).
void tuple4_clear_data(rt_env *env, rt_memobj *memobj, tuple4 *tp, const rec_desc *desc);
// Only the differing stored forms go.
void tuple4_clear_cpr_fld_data(rt_env *env, rt_memobj *memobj, tuple4 *tp, const rec_desc *desc);
// Releases the tuple and what it owns (only the block under no_clear_mark;
// nothing without a description).
ZQL_EXPORT void tuple4_free(rt_env *env, rt_memobj *memobj, tuple4 *tp, const rec_desc *desc);
// Without a description: unless mark is NREC_NO_CLEAR_MARK and for a
// tuple of state 1, the manual values go, and every slot whose string flag
// is nonzero loses its differing stored form and its data; then the block.
void tuple4_free_no_desc(rt_env *env, rt_memobj *memobj, tuple4 *tp, udint4 mark,
                         const udbyte *str_flag);
// A copy of src; null with the failing copy's code pushed ("tuple4_duplicate").
ZQL_EXPORT tuple4 *tuple4_duplicate(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                    const tuple4 *src);

// Frees one manual value and empties its entry.
void tuple4_manual_free(rt_env *env, rt_memobj *memobj, tuple4 *tp, udint2 i);

ZQL_C_END
