// Column batches: runs of rows held column by column. Per column one state
// byte per row and one array of fixed-size elements; string-like columns
// hold 16-byte cells (colstr) whose bytes live in a string space of 48
// bytes per row inside the same block, or in blocks of the memory object
// once that space is full. Every single value is read, written, copied and
// addressed through the accessor row (coldata_funs) of its column's family.
//
// A batch, its column data and its memory object are used by one thread at a
// time; nothing here locks. Errors that are pushed go on env's error stack
// under the reporting function's name; the others are only returned.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define BDTA3_EC_OUT_OF_MEMORY (-503)
#define BDTA3_EC_CLASS_SELECT (-7150)  // "Class is forbidden for select item"

// String space reserved per row of a str column, and the cell before it.
#define BDTA3_STR_SPACE_PER_ROW 48
#define BDTA3_STR_ROW_BLOCK 64  // 16-byte cell + 48 bytes of space
#define BDTA3_FLDR_SPACE 1024   // string space of a bulk-loading column
#define BDTA3_REG_N_ARR 512     // register entries before the overflow list

// Families: the rows of g_coldata_funs.
enum bdta3_family {
  BDTA3_FAM_INT = 0,   // 3, 5, 6, 7, 13, 29: signed 32-bit
  BDTA3_FAM_INT64,     // 8
  BDTA3_FAM_STR,       // 0, 1, 2, 12, 17, 18, 19: colstr
  BDTA3_FAM_DEC,       // 9, 24, 25: xdec (30 bytes)
  BDTA3_FAM_FLOAT,     // 10
  BDTA3_FAM_DOUBLE,    // 11
  BDTA3_FAM_DATETIME,  // 14, 15, 16, 22, 23, 26, 27: kxtime (13 bytes)
  BDTA3_FAM_IVYM,      // 20: interval_ym (12)
  BDTA3_FAM_IVDT,      // 21: interval_dt (24)
  BDTA3_FAM_ROWID,     // 28: kxrd (16)
  BDTA3_FAM_BT_P,      // 52: 32-bit word then 16-bit word (6)
  BDTA3_FAM_MVCC,      // 53: 32 raw bytes
  BDTA3_N_FAMILIES
};

// The string cell. Trailing blanks are not stored: n_blanks of them follow
// the len bytes. data lies in the column's string space, in a block of the
// memory object, or (cells filled without copying) in a typed value.
typedef struct colstr {
  udint4 len;
  udint4 n_blanks;
  udbyte *data;
} colstr;

// Element of the bt_p family as get and set take it.
typedef struct __attribute__((packed)) bdta3_bt_p {
  udint4 w;
  udint2 s;
} bdta3_bt_p;

typedef struct bdta3_mvcc {
  udbyte b[32];
} bdta3_mvcc;

struct bdta3_col;
struct bdta3_coldata;

// The accessor row of a family. Element e below is row_sel[row] when the
// slot has a selector, else row.
//   get: element e into out (a dop_data; bdta3_bt_p / bdta3_mvcc for those
//        families); 0, or (str) -503 pushed under "bdta3_get_str".
//   set: in into element row (never through the selector); row must be below
//        the capacity, else the process halts (bt_p and mvcc check nothing);
//        0, or (str) -503 not pushed.
//   cpy: count rows; destination element dst_start + i gets source row
//        pos[src_start + i] (or src_start + i without a position list), which
//        then goes through the source selector; no bound is checked.
//   ptr: the address of element e when the slot is all_not_null or the state
//        byte of e is 1, else null.
typedef sdint4 (*bdta3_get_fn)(rt_env *env, rt_memobj *memobj, struct bdta3_col *slot, udint4 row,
                               void *out);
typedef sdint4 (*bdta3_set_fn)(rt_env *env, rt_memobj *memobj, struct bdta3_col *slot, udint4 row,
                               const void *in);
typedef sdint4 (*bdta3_cpy_fn)(rt_env *env, rt_memobj *memobj, struct bdta3_col *src,
                               udint4 src_start, struct bdta3_col *dst, udint4 dst_start,
                               const udint4 *pos, udint4 count);
typedef void *(*bdta3_ptr_fn)(struct bdta3_col *slot, udint4 row);

typedef struct coldata_funs {
  bdta3_get_fn get;
  bdta3_set_fn set;
  bdta3_cpy_fn cpy;
  bdta3_ptr_fn ptr;
  udint4 elem_size;
} coldata_funs;

ZQL_EXPORT extern const coldata_funs g_coldata_funs[BDTA3_N_FAMILIES];

// Column data: one block of this header and `capacity` state bytes, and a
// second block, the value array. For the str family the value array is
// capacity cells followed by the string space; space_start, space_used and
// space_end are byte offsets from `values` (all 0 for other families).
// space_used == space_end marks the space full: every further non-empty
// string goes to a block of the memory object until the space is reset.
typedef struct bdta3_coldata {
  const coldata_funs *funs;  // null for a type without a family
  udint4 capacity;
  udint4 space_used;
  udint4 space_end;
  udint4 space_freed;  // bytes released inside the space while not full
  udint4 space_start;
  udbyte *states;  // capacity state bytes, right after this header
  void *values;    // value array, or null
  udbyte recreated;
} bdta3_coldata;

// Column slot of a batch.
typedef struct bdta3_col {
  udint4 all_not_null;  // every row holds a value: ptr skips the state byte
  udint4 attached;      // coldata belongs to another batch
  udint2 *row_sel;      // selector of get, ptr and the source side of cpy
  bdta3_coldata *coldata;
} bdta3_col;

// The batch: one block of this header, the type codes (padded to 8 bytes)
// and the slots. Writers set n_rows themselves.
typedef struct bdta3 {
  udint4 status;  // 0 after creation and clearing; the host's
  udint2 n_cols;
  udint4 n_rows;
  udint2 *types;
  bdta3_col *cols;
} bdta3;

// Register of column data made by bdta3_col_data_create.
typedef struct bdta3_reg_node {
  bdta3_coldata *coldata;
  udint8 zero;
  struct bdta3_reg_node *prev;
  struct bdta3_reg_node *next;
} bdta3_reg_node;

typedef struct bdta3_reginfo {
  udint2 n_arr;
  bdta3_coldata *arr[BDTA3_REG_N_ARR];
  udint4 n_nodes;
  bdta3_reg_node *head;
  bdta3_reg_node *tail;
} bdta3_reginfo;

// The family row of a type code, or -1 (119 and codes without a family).
sdint4 bdta3_family_of(udint2 type);

// ---- accessors, by family ----
#define BDTA3_DECLARE_FAMILY(f)                                                                \
  ZQL_EXPORT sdint4 bdta3_get_##f(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, \
                                  void *out);                                                  \
  ZQL_EXPORT sdint4 bdta3_set_##f(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, \
                                  const void *in);                                             \
  ZQL_EXPORT sdint4 bdta3_cpy_##f(rt_env *env, rt_memobj *memobj, bdta3_col *src,              \
                                  udint4 src_start, bdta3_col *dst, udint4 dst_start,          \
                                  const udint4 *pos, udint4 count);                            \
  ZQL_EXPORT void *bdta3_ptr_##f(bdta3_col *slot, udint4 row);
BDTA3_DECLARE_FAMILY(int)
BDTA3_DECLARE_FAMILY(int64)
BDTA3_DECLARE_FAMILY(str)
BDTA3_DECLARE_FAMILY(dec)
BDTA3_DECLARE_FAMILY(float)
BDTA3_DECLARE_FAMILY(double)
BDTA3_DECLARE_FAMILY(datetime)
BDTA3_DECLARE_FAMILY(ivym)
BDTA3_DECLARE_FAMILY(ivdt)
BDTA3_DECLARE_FAMILY(rowid)
BDTA3_DECLARE_FAMILY(bt_p)
BDTA3_DECLARE_FAMILY(mvcc)
#undef BDTA3_DECLARE_FAMILY

// The str get that allocates nothing: a value over 48 bytes keeps its data
// pointer on the cell's bytes.
ZQL_EXPORT sdint4 bdta3_get_str2(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                 void *out);

// ---- batches and column data ----
// A batch without rows or column data; null when the block cannot be had
// (nothing pushed).
ZQL_EXPORT bdta3 *bdta3_create(rt_env *env, rt_memobj *memobj, udint2 n_cols, const udint2 *types);
// The same; every slot is cleared field by field whatever the memory object.
ZQL_EXPORT bdta3 *bdta3_create_without_zero_cols(rt_env *env, rt_memobj *memobj, udint2 n_cols,
                                                 const udint2 *types);
// Column data of the type code's family: 0, -503 (not pushed) or -7150
// (pushed) for type 119; a code without a family gives 0 and column data
// without an accessor row or value array.
ZQL_EXPORT sdint4 bdta3_col_data_create_low(rt_env *env, rt_memobj *memobj, bdta3_col *slot,
                                            udint2 type, udint4 capacity);
// The same without zeroing the state bytes of str columns.
ZQL_EXPORT sdint4 bdta3_col_data_create_low2(rt_env *env, rt_memobj *memobj, bdta3_col *slot,
                                             udint2 type, udint4 capacity);
// bdta3_col_data_create_low, a failure pushed under its name, then entered in
// the register.
ZQL_EXPORT sdint4 bdta3_col_data_create(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg,
                                        bdta3_col *slot, udint2 type, udint4 capacity);
// New column data for the slot, swapped for the old one in the register: 0,
// or -1 when the old one is not registered (the new one stays in the slot). When
// the new column data cannot be made the slot keeps the old one and the
// failure is returned. The old column data is not freed.
ZQL_EXPORT sdint4 bdta3_col_data_recreate(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg,
                                          bdta3_col *slot, udint2 type, udint4 capacity);
// A str column of 1024 bytes of string space, whatever the type code, with
// all_not_null set: 0 or -503.
ZQL_EXPORT sdint4 bdta3_col_data_create_for_fldr(rt_env *env, rt_memobj *memobj, bdta3_col *slot,
                                                 udint2 type, udint4 capacity);
// A batch whose every column has column data of the capacity, or null.
ZQL_EXPORT bdta3 *bdta3_create_with_col_data(rt_env *env, rt_memobj *memobj, udint2 n_cols,
                                             const udint2 *types, udint4 capacity);
// Makes column col of the batch share src's column data; a family that does
// not serve the batch's type code halts the process (type 119 is not checked).
ZQL_EXPORT bdta3_col *bdta3_col_attach(bdta3 *batch, udint2 col, bdta3_col *src, udint2 *row_sel);

// Single cells through the accessor row; no bound is checked.
ZQL_EXPORT sdint4 bdta3_put_fld_data(rt_env *env, bdta3 *batch, const dop_data *value,
                                     rt_memobj *memobj, udint4 row, udint2 col);
ZQL_EXPORT sdint4 bdta3_col_put_fld_data(rt_env *env, bdta3_col *slot, const dop_data *value,
                                         rt_memobj *memobj, udint4 row);
ZQL_EXPORT sdint4 bdta3_get_fld_data(rt_env *env, bdta3 *batch, rt_memobj *memobj, dop_data *value,
                                     udint4 row, udint2 col);
ZQL_EXPORT dop_data *bdta3_get_fld_data2(rt_env *env, bdta3 *batch, rt_memobj *memobj,
                                         dop_data *value, udint4 row, udint2 col);
ZQL_EXPORT dop_data *bdta3_col_get_fld_data2(rt_env *env, bdta3_col *slot, dop_data *value,
                                             udint4 row);
ZQL_EXPORT sdint4 bdta3_cpy_fld_data(rt_env *env, rt_memobj *memobj, bdta3_col *src, udint4 src_row,
                                     bdta3 *batch, udint4 row, udint2 col);
ZQL_EXPORT void *bdta3_get_fld_ptr(bdta3 *batch, udint4 row, udint2 col);
ZQL_EXPORT void *bdta3_col_get_fld_ptr(bdta3_col *slot, udint4 row);

ZQL_EXPORT sdint4 bdta3_is_empty(const bdta3 *batch);
ZQL_EXPORT void bdta3_delete_last_row(rt_env *env, rt_memobj *memobj, bdta3 *batch);
// Empties the batch for reuse, keeping its column data and capacities.
ZQL_EXPORT void bdta3_clear(rt_env *env, rt_memobj *memobj, bdta3 *batch);
ZQL_EXPORT void bdta3_col_clear_ex(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 first,
                                   udint4 count);

ZQL_EXPORT void bdta3_coldata_str_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd,
                                       udint4 rows);
ZQL_EXPORT void bdta3_coldata_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 rows);
ZQL_EXPORT void bdta3_free2(rt_env *env, rt_memobj *memobj, bdta3 *batch);
// Releases every column data entered in the register (its strings first,
// then its value array and header), every overflow node, then the register
// itself, all through the memory object. Null is ignored.
ZQL_EXPORT void bdta3_reginfo_free(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg);
// One block, given back only by a memory object with a backing and a release
// function. Null is ignored.
ZQL_EXPORT void bdta3_free(rt_env *env, rt_memobj *memobj, void *block);

// Room for n bytes of a string: in the space while n fits strictly before
// its end, else (n > 0) a block of the memory object, marking the space
// full; n == 0 always gets an address. Null when memory is short.
ZQL_EXPORT udbyte *bdta3_col_space_alloc(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd,
                                         udint4 n);
ZQL_EXPORT void bdta3_col_space_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 row);
ZQL_EXPORT void bdta3_row_space_free(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 row);

// Null section of a packed batch. The position is a byte offset in buf,
// read and advanced. pack: flag bit 0 writes nothing; bit 1 a bitmap of
// ceil(n/8) bytes (bit i clear when row first + i, through the selector, has
// state 0); otherwise the n state bytes. unpack: bit 1 reads a bitmap into
// states 1/0 of rows 0 .. n-1, otherwise n state bytes. The caller keeps n
// within the capacity and the buffer.
ZQL_EXPORT void bdta3_pack_colnull(udbyte *buf, udint4 *pos, const udint2 *row_sel,
                                   const bdta3_coldata *cd, udint4 first, udint4 n, udbyte flag);
ZQL_EXPORT void bdta3_unpack_colnull(const udbyte *buf, udint4 *pos, bdta3_coldata *cd, udint4 n,
                                     udbyte flag);

// Cells and string values without copying.
ZQL_EXPORT void bdta3_colstr_to_nstr_fast(const colstr *cell, dop_str *value);
ZQL_EXPORT void bdta3_colstr_from_nstr_fast(dop_str *value, colstr *cell);
ZQL_EXPORT void bdta3_colstr_assign_fast(colstr *cell, udbyte *data, udint4 len, udint4 n_blanks);

// ---- string, binary and text cells of one row ----
// The row's state byte is the caller's, but for an empty value in
// compatibility mode 2: a row of state 1 then becomes NULL (state 0) and the
// slot's all_not_null is cleared, since the empty string is NULL there.

// A string: trailing blanks (0x20) move from the bytes into the blank count;
// the bytes go into the string space. 0, or -503 (not pushed; the cell then
// has its length and blank count and no data).
ZQL_EXPORT sdint4 bdta3_col_assign_str(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                       const udbyte *bytes, udint4 len, udint4 n_blanks);
// The bytes that end on a whole character first (kx_mbstr_get_valid_bytes_with_blank
// with limit as the blanks after the text and code_page handed on as its
// mode; its failure is pushed), then bdta3_col_assign_str.
ZQL_EXPORT sdint4 bdta3_col_assign_str_integrated(rt_env *env, rt_memobj *memobj, sdint4 code_page,
                                                  bdta3_col *slot, udint4 row, const udbyte *bytes,
                                                  udint4 len, udint4 limit);
// A binary value (blank count 0). 0 or -503 (not pushed).
ZQL_EXPORT sdint4 bdta3_col_assign_bin(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                       const udbyte *bytes, udint4 len);
// A TEXT value as an in-row large object: the 47-byte in-memory head (kind 1,
// LOB id all ones, the length at bytes 9-12 little-endian, no locator), then
// the text. 0 or -503 (not pushed).
#define BDTA3_LOB_HEAD_LEN 47
ZQL_EXPORT sdint4 bdta3_col_assign_text(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                        const udbyte *bytes, udint4 len);
// Sets the cell's length and blank count and gives it len bytes of room for
// the caller to fill (null when none can be had).
ZQL_EXPORT udbyte *bdta3_colstr_assign_without_value(rt_env *env, rt_memobj *memobj,
                                                     bdta3_coldata *cd, udint4 row, udint4 len,
                                                     udint4 n_blanks);
// 1 when a slot of the batch is attached, else 0.
ZQL_EXPORT sdint4 bdta3_has_attach_col(const bdta3 *batch);
// 1 when the batch holds at least n rows, else 0.
ZQL_EXPORT sdint4 bdta3_is_full(const bdta3 *batch, udint4 n);

ZQL_C_END
