// Operations on typed values (dta/dop.h): create, free, copy, duplicate,
// assign, clear, measure and compare for sameness; copies into a bind
// history within its budget; the value spaces of a calculation.
//
// Nodes come from the caller's memory object (source "dta/dop"); string
// data over 48 bytes from the memory object given to the string operations
// (op/nstr.h). Functions that can fail take the session record first and
// return 0 or a negative code; constructors return null.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define DOP_EC_OUT_OF_MEMORY (-503)

// The source name every node allocation gives its memory object.
#define DOP_SRC_FILE "dta/dop"

// Node sizes of codes 0-29 as they stand (0 for codes 4, 13 and 29, whose
// truth or nothing lives in the state word).
#define DOP_NODE_SIZE_N 30
ZQL_EXPORT extern const udint4 dop_node_size_array[DOP_NODE_SIZE_N];

// Bytes a node of the code takes, never reading past the table: the table's
// size for codes 0-29 but at least the 8 bytes of a state word and its
// payload word, 80 for REF (42, read as text), 32 for a row version (53),
// 88 for a class image (119), 8 for every other code (ARR 117 and the
// short class form included).
ZQL_EXPORT udint4 dop_node_size(udint2 code);

// The class image form of code 119: the state, the class word, the
// object's bytes as a string value.
typedef struct dop_cls {
  udint4 state;
  udint4 cls;
  dop_str str;
} dop_cls;

// ---- Creating, freeing, copying -------------------------------------------
// A null value (state 0, a string empty on its inline bytes) of the code's
// node size; null when memory is short (nothing pushed).
ZQL_EXPORT dop_data *dop_null_data_create(rt_env *env, rt_memobj *memobj, udint2 code);
// String data first, then the node back to the memory object. Null ignored.
ZQL_EXPORT void dop_data_free(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code);
// A new node holding a copy of v (string data copied); null when memory is
// short.
ZQL_EXPORT dop_data *dop_data_copy(rt_env *env, rt_memobj *memobj, udint2 code, const dop_data *v);
// A copy into a bind history heap that the heap's total size keeps within
// BP_ITEM_MAXSIZE kilobytes: string data beyond what is left is cut (the
// bound value itself is untouched). Null with *rc -503 when refused or memory
// is short, or the string store's code; pushed as "dop_data_copy_for_bp".
// The copy holds the bound value in clear: it goes to no trace or log, and
// dop_data_free_for_bp zeroes it.
ZQL_EXPORT dop_data *dop_data_copy_for_bp(rt_env *env, mem_heap *heap, udint2 code,
                                          const dop_data *v, sdint4 *rc);
// Overwrites a history copy's bytes (string data included) with zeros; the
// memory goes with the heap.
ZQL_EXPORT void dop_data_free_for_bp(rt_env *env, mem_heap *heap, udint2 code, dop_data *v);

// Copies src over an existing dst, state included whatever it is. n_slots:
// the 8-byte slots of a RECORD or SARR (121, 122); the plain form passes all
// ones and must not be used for those codes. 0, or nstr_assign's code.
ZQL_EXPORT sdint4 dop_data_duplicate_low(rt_env *env, rt_memobj *memobj, dop_data *dst,
                                         const dop_data *src, udint2 code, udint4 n_slots);
ZQL_EXPORT sdint4 dop_data_duplicate(rt_env *env, rt_memobj *memobj, dop_data *dst,
                                     const dop_data *src, udint2 code);
ZQL_EXPORT sdint4 dop_data_duplicate_ex(rt_env *env, rt_memobj *memobj, dop_data *dst,
                                        const dop_data *src, udint2 code, udint4 n_slots);
// dst takes src's state; its value too unless the state is null-like (0, 3,
// 5, 6, 8). 0, or the string copy's code (pushed as "dop_assign").
ZQL_EXPORT sdint4 dop_assign(rt_env *env, rt_memobj *memobj, const dop_data *src, dop_data *dst,
                             const ntype *t);

// ---- Clearing ----------------------------------------------------------------
// Makes a value null, string data freed. States 0, 8 and 3 are left alone,
// and so are codes 4 and 13 (a BOOLEAN keeps its truth). dop_data_clear
// handles codes up to 28, the _ex form up to 119 (a class image too).
ZQL_EXPORT void dop_data_clear(rt_env *env, rt_memobj *memobj, dop_data *v, const ntype *t);
ZQL_EXPORT void dop_data_clear_ex(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code);

// ---- Measuring -------------------------------------------------------------
// Byte length of a value, -1 for null (a BOOLEAN: -1 only when unknown).
ZQL_EXPORT sdint4 dop_data_get_len(const dop_data *v, const ntype *t);
// Data length of a present BLOB, VARBINARY or TEXT value; else 0.
ZQL_EXPORT sdint4 dop_data_get_blob_len(const dop_data *v, const ntype *t);
// Characters of a multibyte text, each byte of a cut last character counted
// as one; *cut_out (optional) those bytes.
ZQL_EXPORT sdint4 dop_data_get_clen(const char *text, sdint4 len, sdint4 *cut_out);
// Node size of a descriptor's type (dop_node_size; RECORD and SARR: their
// slots times 8).
ZQL_EXPORT udint4 dop_calc_node_size(const ntype *t);
// Sum of the node sizes, plus the declared length of string-held types.
ZQL_EXPORT udint4 dop_estimate_row_max_size(const ntype *types, udint4 n);

// ---- Sameness and predicates ---------------------------------------------------
// 1 when two values of one type are the same, else 0. Two nulls are the
// same; a null and a value are not; two NaNs are the same; LOBs never.
ZQL_EXPORT sdint4 dop_is_same(rt_env *env, udint2 code, const dop_data *a, const dop_data *b);
// 1 when a LOB value's head says in-row data (kind 1), or the value is null.
ZQL_EXPORT sdint4 dop_lob_is_in_row(const dop_data *v);
ZQL_EXPORT sdint4 dop_is_supstore(udint2 code);      // 419, 420
ZQL_EXPORT sdint4 dop_lea_need_rt_cls(udint2 code);  // 441 .. 444

// ---- Value spaces of a calculation -------------------------------------------------
// The host's calculation descriptor as read here: a list of items and a
// flag word whose bit DOP_CALC_FLAG_SYS admits the system items -15 and -14.
#define DOP_CALC_FLAG_SYS 0x2u
typedef struct dop_calc_item {
  sdint2 no;
  udint2 type;
  struct dop_calc_item *next;
} dop_calc_item;

typedef struct dop_calc_desc {
  dop_calc_item *first;
  udint4 flags;
} dop_calc_desc;

// vals is the tuple's array of value pointers, one slot per item position
// (every item counted). An item takes a value when its number is negative
// and it is not a system item, or system items are admitted.
// 0, or -503 as soon as one creation fails (not pushed).
ZQL_EXPORT sdint4 dop_data_space_create_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                                 const dop_calc_desc *calc);
// The same; free_flags gets one byte per position (1: a chosen string-held
// item) and *n_out the number of positions.
ZQL_EXPORT sdint4 dop_data_space_create_for_calc_with_free_flag(rt_env *env, rt_memobj *memobj,
                                                                dop_data **vals,
                                                                const dop_calc_desc *calc,
                                                                udint4 *n_out, udbyte *free_flags);
ZQL_EXPORT void dop_data_space_free_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                             const dop_calc_desc *calc);
// Positions below n with their flag set: string data and node freed.
ZQL_EXPORT void dop_data_space_free_for_calc_with_free_flag(rt_env *env, rt_memobj *memobj,
                                                            dop_data **vals, udint4 n,
                                                            const udbyte *free_flags);
ZQL_EXPORT void dop_data_space_clear_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                              const dop_calc_desc *calc);

ZQL_C_END
