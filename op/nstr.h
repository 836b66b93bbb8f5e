// String values: the character, binary and LOB values inside a typed value
// (dop_str of dta/dop.h). Data of up to DOP_STR_INLINE (48) bytes lives in
// the value's inline bytes and its data pointer points at them; 49 bytes and
// more live in a block of exactly the length from a memory object and never
// inline. Trailing blanks (0x20 only) of character data are kept as a count,
// not as bytes: the text of a value is its data followed by n_blanks blanks.
//
// Functions that can fail take the session record first (may be null: no
// error is recorded) and, when they allocate, the memory object next; they
// return 0 or a negative code. An allocation failure gives -503 with the
// value's state set to 0 and the code pushed under the function's name.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define NSTR_EC_OUT_OF_MEMORY (-503)
#define NSTR_EC_STR_TRUNCATED (-6108)
#define NSTR_EC_TOO_LONG_STRING (-6124)
#define NSTR_EC_NOT_INTEGRATED (-6819)

// Longest result of a concatenation.
#define NSTR_ADD_MAX 32767

// The in-memory LOB head at the start of a LOB value's data; in-row data
// follows it.
#define NSTR_LOB_HEAD_LEN 47
#define NSTR_LOB_KIND_INROW 1
#define NSTR_LOB_BLOBID_NONE 0xFFFFFFFFFFFFFFFFull
// Longest stored LOB field.
#define NSTR_LOB_FLD_MAX 65534

// An object LOB value: state, length, then the object's bytes.
typedef struct nblob_obj {
  udint4 state;
  udint4 len;
  dop_str str;
} nblob_obj;

// ---- Storage ------------------------------------------------------------
// A block of len bytes from the memory object (source "op/nstr"); null when
// memory is short.
void *nstr_data_alloc(rt_env *env, rt_memobj *memobj, udint4 len);
// Gives the block back; nothing for null or a memory object without a
// backing or release function.
void nstr_data_free(rt_env *env, rt_memobj *memobj, void *data);

// ---- Storing text or bytes ---------------------------------------------
// State 1. The _no_clear forms do not free the old data first (the caller
// has none). Character forms move the input's trailing blanks into the count.
ZQL_EXPORT sdint4 nstr_assign_const(rt_env *env, rt_memobj *memobj, dop_str *v, const char *text);
ZQL_EXPORT sdint4 nstr_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                       const char *text);
// The count is the input's blanks plus n_blanks, kept as 16 bits.
ZQL_EXPORT sdint4 nstr_assign_const_ex_no_blank(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                udint4 len, udint4 n_blanks, const char *text);
ZQL_EXPORT sdint4 nstr_assign_const_ex_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                udint4 len, const char *text);
// The count is the input's blanks plus n_blanks (32 bits).
ZQL_EXPORT sdint4 nstr_assign_const_ex2_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                 udint4 len, udint4 n_blanks, const char *text);
// Bytes as they are, count 0.
ZQL_EXPORT sdint4 binary_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                         const void *bytes);
ZQL_EXPORT sdint4 binary_assign_const_ex_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                  udint4 len, const void *bytes);
// The text and n blanks stored as bytes, count 0.
ZQL_EXPORT sdint4 nstr_assign_const_with_blank_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                        const char *text, udint4 len, udint4 n);
ZQL_EXPORT sdint4 nstr_assign_with_blank_no_clear_ex(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                     const char *text, udint4 len, udint4 n);
// Room for len bytes, contents left to the caller, count 0.
ZQL_EXPORT sdint4 nstr_skeleton_create(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len);
ZQL_EXPORT sdint4 nstr_pre_assign_space(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len);

// ---- Fast storing: never allocates ---------------------------------------
// State 1; up to 48 bytes are copied inline, longer data is referenced
// where it lies (the value then owns no block).
ZQL_EXPORT void nstr_assign_fast(dop_str *v, udint4 len, const void *bytes);
ZQL_EXPORT void nstr_assign_fast_with_blank(dop_str *v, udint4 len, udint4 n_blanks,
                                            const void *bytes);
ZQL_EXPORT void nstr_assign_fast_fill_blank(dop_str *v, udint4 len, const void *bytes);

// ---- Copying one value into another ---------------------------------------
// Nothing happens when dst is src. nstr_assign* copy states 0, 3, 5, 6 and 8
// without data and the count as it is; nstr_assign_with_blank* copy states
// 0, 5 and 6 without data and write the counted blanks out as bytes. The
// _by_self forms allocate from dst->owner, which stays the owner.
ZQL_EXPORT sdint4 nstr_assign(rt_env *env, rt_memobj *memobj, dop_str *dst, const dop_str *src);
ZQL_EXPORT sdint4 nstr_assign_by_self(rt_env *env, dop_str *dst, const dop_str *src);
ZQL_EXPORT sdint4 nstr_assign_no_clear(rt_env *env, rt_memobj *memobj, dop_str *dst,
                                       const dop_str *src);
ZQL_EXPORT sdint4 nstr_assign_with_blank(rt_env *env, rt_memobj *memobj, dop_str *dst,
                                         const dop_str *src);
ZQL_EXPORT sdint4 nstr_assign_with_blank_by_self(rt_env *env, dop_str *dst, const dop_str *src);
ZQL_EXPORT sdint4 nstr_assign_with_blank_no_clear(rt_env *env, rt_memobj *memobj, dop_str *dst,
                                                  const dop_str *src);
// Copies the record; an inline source gives an inline copy, a longer one
// shares the source's block.
ZQL_EXPORT void nstr_assign_without_alloc(dop_str *dst, const dop_str *src);
ZQL_EXPORT sdint4 nblob_obj_assign(rt_env *env, rt_memobj *memobj, nblob_obj *dst,
                                   const nblob_obj *src);

// ---- Reading out ----------------------------------------------------------
// The data, the counted blanks and a NUL into buf, never more than cap
// bytes (the text is cut to cap - 1 bytes); NULL gives "". Returns the text
// length written.
ZQL_EXPORT udint4 nstr_set_str_value(char *buf, udint4 cap, const dop_str *v);
// As nstr_set_str_value into buf, or, when length plus count is at least
// cap, into a block of that size plus one from memobj (null when it cannot
// be had, *len_out 0). Returns the buffer used.
ZQL_EXPORT char *nstr_set_str_value_ex_with_retlen(rt_env *env, rt_memobj *memobj, char *buf,
                                                   udint4 cap, const dop_str *v, udint4 *len_out);
ZQL_EXPORT char *nstr_set_str_value_ex(rt_env *env, rt_memobj *memobj, char *buf, udint4 cap,
                                       const dop_str *v);
// Unbounded forms: buf needs length plus count plus one bytes.
ZQL_EXPORT udint4 nstr_get_const_value(const dop_str *v, char *buf);
// The same without the NUL; 0 for NULL.
ZQL_EXPORT udint4 nstr_get_nstr_value_without_zero(const dop_str *v, char *buf);
// Appends the data and the counted blanks to a NUL-terminated text.
ZQL_EXPORT void nstr_append_to_str(char *text, const dop_str *v);

// ---- Clearing, cutting and fitting ----------------------------------------
// Frees the block of a state-1 value over 48 bytes; state 0, length 0, data
// on the inline bytes.
ZQL_EXPORT void nstr_clear(rt_env *env, rt_memobj *memobj, dop_str *v);
// Frees the block of any non-NULL value over 48 bytes; state 0, data on the
// inline bytes, the length kept.
ZQL_EXPORT void nstr_non_reserved_clear(rt_env *env, rt_memobj *memobj, dop_str *v);
// As nstr_non_reserved_clear; flag 2 first checks (strictly) that the data
// and its blanks end on a whole character and pushes and returns the
// check's code.
ZQL_EXPORT sdint4 nstr_non_reserved_clear_check_integrated(rt_env *env, rt_memobj *memobj,
                                                           dop_str *v, sdint4 flag);
// Keeps the first len bytes (len at most the value's length): their trailing
// blanks become the count; a value back under 49 bytes moves inline.
ZQL_EXPORT sdint4 nstr_trunc_value(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len);
ZQL_EXPORT sdint4 nstr_trunc_value_for_binary(rt_env *env, rt_memobj *memobj, dop_str *v,
                                              udint4 len);
// Pads a value to a column's character length (t->clen) within its byte
// length (t->len); -6108 when it does not fit (not pushed).
ZQL_EXPORT sdint4 nstr_adjust_char_clen(rt_env *env, rt_memobj *memobj, dop_str *v, const ntype *t);
// Fits a value to its column: the count becomes the padding; -6108 pushed.
ZQL_EXPORT sdint4 nstr_adjust_n_blanks(rt_env *env, rt_memobj *memobj, dop_str *v, const ntype *t);

// ---- Comparing --------------------------------------------------------------
// -1, 0 or 1; 2 when either value is NULL (the null-aware forms). flags go
// to kx_mbsncmp_with_flag_f (0x100 bytes, 0x200 case-insensitive).
// nstr_cmp sets RT_ENV_FLAG_TRAIL_BLANK_DIFF on env when the values differ
// only in their counts; the _with_blank forms order by the count instead.
ZQL_EXPORT sdint4 nstr_cmp(rt_env *env, const dop_str *l, const dop_str *r, udint4 flags);
ZQL_EXPORT sdint4 nstr_cmp_with_blank(rt_env *env, const dop_str *l, const dop_str *r,
                                      udint4 flags);
ZQL_EXPORT sdint4 nstr_cmp_no_nullflag(rt_env *env, const dop_str *l, const dop_str *r,
                                       udint4 flags);
ZQL_EXPORT sdint4 nstr_cmp_with_blank_no_nullflag(rt_env *env, const dop_str *l, const dop_str *r,
                                                  udint4 flags);
ZQL_EXPORT sdint4 nbin_cmp(rt_env *env, const dop_str *l, const dop_str *r);

// ---- Concatenating ----------------------------------------------------------
// strict: NULL when either input is NULL; else NULL only when both are (a
// single NULL input then gets length and count 0 in place). Over 32,767
// bytes: -6108 with the result's length 0.
ZQL_EXPORT sdint4 nstr_add(rt_env *env, rt_memobj *memobj, dop_str *res, dop_str *l, dop_str *r,
                           sdint4 strict);
ZQL_EXPORT sdint4 nbin_add(rt_env *env, rt_memobj *memobj, dop_str *res, dop_str *l, dop_str *r,
                           sdint4 strict);

// ---- LOB values ---------------------------------------------------------------
// Head bytes: 0 kind (1 in-row), 1-8 blob id (little-endian; its top 16 bits
// the node's EP sequence number while in memory), 9-12 data length, 21-26
// all ones and 27-38 the undefined rowid in its big-endian form (an invalid
// locator), 39-46 zero unless kind 4.
ZQL_EXPORT void nstr_lob_fill_extend_data_invalid(udbyte *head);
// Stored size of a head: 13 plus its data length for in-row data, 21 for
// kind 2, 29 for kind 4, 0 for another kind.
ZQL_EXPORT udint4 nstr_lob_calc_rec_len(const udbyte *head);
// An in-row LOB value of the bytes (and n blanks) with no blob id.
ZQL_EXPORT sdint4 nblob_assign_const(rt_env *env, rt_memobj *memobj, dop_str *v, const void *bytes,
                                     udint4 len);
ZQL_EXPORT sdint4 nblob_assign_const_with_blank(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                const void *bytes, udint4 len, udint4 n);
ZQL_EXPORT void nblob_blobid_append_ep_seq(udbyte *head);
ZQL_EXPORT void nblob_blobid_remove_ep_seq(udbyte *head);
// Reads a stored LOB field of fld_len bytes into v (host slot 24, mode 1).
ZQL_EXPORT sdint4 nstr_lob_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v,
                                           udint4 fld_len, const udbyte *fld);
// Writes v (its len bytes: head and data) as a stored field (host slot 24,
// mode 0): the bytes written, -1 when the host refuses (its code in
// *code_out), -2 over 65,534 bytes (*code_out -6124).
ZQL_EXPORT sdint4 nstr_lob_to_rec_fld(rt_env *env, const dop_str *v, udint4 len, udbyte *fld,
                                      sdint4 *code_out);
// The head only, without the EP tag; the bytes written.
ZQL_EXPORT udint4 nstr_lob_hdr_to_rec_fld(const dop_str *v, udbyte *fld);

ZQL_C_END
