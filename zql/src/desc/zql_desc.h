// Descriptors: the header that applies to all records of a descriptor
// (d->hdr), the three record layouts, their storage in blocks that never
// move, and the life of the six descriptors every statement owns
// (stmt->desc). The handle records themselves are in zql_handles.h.
//
// Records are numbered from 1; number 0 is the bookmark record, which lives
// in the header. A record address taken from a lookup stays valid until the
// descriptor is freed: growth appends a block and never moves one.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_types_int.h"

ZQL_C_BEGIN

struct dhdesc;
struct dhstmt;
struct dhcon;

// Kinds of descriptor (the kind word of the header).
#define DESC_IRD 1       // implementation row descriptor, ird_rec
#define DESC_IPD 2       // implementation parameter descriptor, ipd_rec
#define DESC_ARD 3       // application row descriptor, ad_rec
#define DESC_APD 4       // application parameter descriptor, ad_rec
#define DESC_EXPLICIT 5  // allocated by the application on a connection, ad_rec

// The record count is 16 bits wide: 65,535 records at most.
#define DESC_MAX_RECS 65535u
// Each growth takes this many records more than asked for.
#define DESC_GROW_AHEAD 3u

// Date-time format texts of an application record: 75 bytes and a NUL.
#define AD_DTFMT_MAX 75
// Names of a column or parameter: 128 bytes and a NUL.
#define COL_NAME_MAX 128

// Piecewise read position of a value returned completely.
#define DESC_READ_DONE (-2)

// One block of records: this head, then the records right after it.
typedef struct desc_rec_block {
  udint2 n_recs;
  void *recs;  // the first record, 8-byte aligned, inside this allocation
  struct desc_rec_block *next;
} desc_rec_block;

// Record 0.
typedef struct desc_bookmark {
  udbyte bound;
  void *data_ptr;
  slength buf_len;
  slength *ind_ptr;
  slength *oct_len_ptr;
  slength *second_ptr;
  slength read_pos;  // 0 nothing read yet, DESC_READ_DONE all returned
} desc_bookmark;

// One record of an ARD, APD or explicit descriptor. The object descriptor,
// data and length pointers belong to the application.
typedef struct ad_rec {
  udbyte bound;  // the application set a field or bound the record
  char dt_fmt[AD_DTFMT_MAX + 1];
  void *dt_fmt_parsed;  // owned: the parsed form of dt_fmt (format kind 2), or null
  char dt_fmt2[AD_DTFMT_MAX + 1];
  void *dt_fmt2_parsed;  // owned: format kind 3, or null
  void *data_ptr;
  slength *ind_ptr;
  slength *oct_len_ptr;
  slength *second_ptr;  // set by the extended column binding only
  desc_type type;       // concise type a C type code
  zone_info conv_ctx;   // the conversions of the record's values, from the connection
  void *loc_info;       // the connection's locale settings, set when bound
  sdint2 con_word[2];   // copied from the connection when bound
  sdint4 charset;       // code page of the bound text; 12 for UTF-16
  void *obj_desc;       // the application's object descriptor
  udbyte not_char;      // 0 when bound as RAZA_C_CHAR, 1 otherwise
  udbyte widen;         // binding sends CHAR as VARCHAR and BINARY as VARBINARY
  sdint8 work;
} ad_rec;

// A result column or parameter as the server describes it. The fields from
// lob_flag on own memory and are never copied with the description.
typedef struct col_desc {
  sdint2 unnamed;     // 1 unnamed, 0 named
  sdint2 param_mode;  // 0 input, 1 output, 2 input-output
  sdint2 nullable;
  dtype type;         // type.comp owned for an object type
  sdint4 char_len;    // length in characters, 0 unless counted so
  udbyte desc_state;  // 0 not described (type 54), 1 type known, 2 flagged by the server
  char name[COL_NAME_MAX + 1];
  char base_col_name[COL_NAME_MAX + 1];
  char type_name[COL_NAME_MAX + 1];
  char table_name[COL_NAME_MAX + 1];
  char schema_name[COL_NAME_MAX + 1];
  udbyte lob_flag;
  struct lob_info *lob;  // owned
  udbyte fenc_flag;
  void *fenc_info;  // owned: the column-encryption block
} col_desc;

// The column-encryption block of a described column or parameter
// (col_desc.fenc_info).
typedef struct col_fenc_info {
  udint4 key_id;
  char key_name[COL_NAME_MAX + 1];
} col_fenc_info;

// One result column.
typedef struct ird_rec {
  col_desc col;
  udbyte auto_unique;
  sdint2 updatable;  // always 2
  slength read_pos;  // what get-data returned of the current row's value
} ird_rec;

// One parameter.
typedef struct ipd_rec {
  udbyte described;        // the server described this parameter
  udbyte encrypted;        // a record of the column-encryption IPD
  sdint2 bind_param_type;  // 1 input, 2 input-output, 4 output
  col_desc col;
  udbyte derived;  // type follows from the described type until the application sets a field
  desc_type type;  // concise type a database type code
  // output read state
  udint8 out_read_pos;  // DESC_READ_DONE when returned completely
  udint4 out_rows;
  udbyte *out_null_flags;  // owned, one byte per output row
} ipd_rec;

// The descriptor's part of dhdesc (d->hdr).
typedef struct desc_hdr {
  sdint4 kind;
  void *owner;  // the statement (kinds 1..4), the connection (5), null in a cache
  ulength array_size;
  udint2 *array_status_ptr;
  ulength *bind_offset_ptr;
  ulength bind_type;  // 0 column-wise, else the size of one bound row
  ulength ind_bind_type;
  udint2 count;  // the highest record number in use
  ulength *rows_processed_ptr;
  sdint8 *param_affect_rows_ptr;
  udint2 cap;  // records allocated, never below count
  desc_rec_block *first;
  desc_rec_block *last;
  desc_bookmark bookmark;
  // explicit descriptors only
  os_mutex2 lock;  // guards the statements that use the descriptor
  udint4 n_stmt;
} desc_hdr;

// How the parts records own are released, reset before a fetch and copied.
// The LOB slots are the LOB layer's; the object layer stores its two type
// slots when the library loads. The others start at stand-ins for the
// blocks the prepare reply makes today (an encryption block of one
// allocation, a composite part that is the wire form of its type
// description, parsed formats freed whole); the layer that makes them
// another way stores its own functions. A copy is null when memory runs
// out.
typedef struct desc_owned_ops {
  void (*free_lob_info)(struct lob_info *lob);
  void (*reset_lob_info)(struct lob_info *lob);
  struct lob_info *(*dup_lob_info)(const struct lob_info *lob);
  void (*free_fenc_info)(void *info);
  void *(*dup_fenc_info)(const void *info);
  void (*free_type_desc)(dtype *t);        // the composite part of an object type
  void *(*dup_type_comp)(const dtype *t);  // a copy of t->comp
  void (*deinit_dtfmt)(void *parsed);
} desc_owned_ops;
desc_owned_ops *zql_desc_owned_ops(void);

// ---- life of a descriptor ---------------------------------------------------

// Kind and owner, header defaults, no records, bookmark cleared, diagnostic
// area of handle type 4; the tag is written last.
void zql_init_desc(struct dhdesc *desc, void *owner, sdint4 kind);
// zql_init_desc as an explicit descriptor of con, with its own lock.
void zql_init_desc_u(struct dhdesc *desc, struct dhcon *con);
// Releases the records and the diagnostic area; the tag is cleared first.
void zql_deinit_desc(struct dhdesc *desc);
void zql_deinit_desc_u(struct dhdesc *desc);
// Releases what records 1..count own and every block; capacity 0, the
// count as it was.
void zql_free_desc_recs_ary(struct dhdesc *desc);

// ---- records and counts ------------------------------------------------------

udint2 zql_get_desc_count(const struct dhdesc *desc);
// EC_ZQL_SUCCESS; EC_ZQL_TOO_MANY_PARAMS above 65,535 records or
// EC_ZQL_OUT_OF_MEMORY, both with nothing changed. Raising the count above
// the capacity grows it to min(n + 3, 65,535); lowering it keeps the
// records above it with their contents.
sdint4 zql_set_desc_count(struct dhdesc *desc, udint4 n);
// Grows the capacity to new_cap by one appended block (nothing to do when
// it is not larger): EC_ZQL_SUCCESS or EC_ZQL_OUT_OF_MEMORY, unchanged.
sdint4 zql_realloc_desc_recs(struct dhdesc *desc, udint4 new_cap);
// Initialises n records of one block, first the address of the first.
void zql_init_desc_recs(struct dhdesc *desc, void *first, udint4 n);
void zql_reset_desc_recs(struct dhdesc *desc, void *first, udint4 n);
// Empties the descriptor keeping its blocks; the count becomes 0.
void zql_reset_desc(struct dhdesc *desc);
// Record 0 of an application descriptor: cleared, then bound to data when
// data is not null (the length pointers as given).
void zql_desc_bind_bookmark(struct dhdesc *desc, void *data, slength buf_len, slength *ind,
                            slength *oct_len, slength *second);

// Record n (1-based) of the descriptor's kind, or null for 0, a number
// above the capacity or a chain that ends first.
void *zql_desc_nth_rec(const struct dhdesc *desc, udint4 n);
ad_rec *zql_desc_ad_rec(const struct dhdesc *desc, udint4 n);
ird_rec *zql_desc_ird_rec(const struct dhdesc *desc, udint4 n);
ipd_rec *zql_desc_ipd_rec(const struct dhdesc *desc, udint4 n);

// ---- records of one kind -------------------------------------------------------

void zql_init_ad_rec(struct dhdesc *desc, ad_rec *rec);
// The bound buffers of an application record as the row helpers take them
// (zql_get_nth_row_ad_data).
void zql_ad_bind_rec(const ad_rec *rec, struct zql_bind_rec *out);
void zql_set_ad_rec_type_info(ad_rec *rec, sdint4 c_type);
void zql_reset_ipd_rec(ipd_rec *rec);
// Before a fetch, a positioned operation or closing a cursor (IRD or IPD).
void zql_reset_desc_ids_for_fetch(struct dhdesc *desc);
// All parameters unbound: described records take their type from the
// description again (the two connection settings of zql_dtype_2_desc_type),
// every record is derived and input again.
void zql_reset_ipd_for_unbind(struct dhdesc *ipd, sdint4 char_in_chars, sdint4 max_char_bytes);

// ---- parameter counts ------------------------------------------------------------

udint4 zql_get_param_count(const struct dhdesc *ipd);
udint4 zql_get_fe_param_count(const struct dhdesc *fe_ipd);
// The IPD's, plus the column-encryption IPD's when the connection's
// column encryption is on.
udint4 zql_get_all_param_count(const struct dhstmt *stmt);

// ---- copies ------------------------------------------------------------------------

// Resets target (an IRD) and gives it source's records 1..count. Every
// copy owns its own LOB information, encryption block and composite part,
// so either descriptor can be reset or freed without the other.
// EC_ZQL_SUCCESS; EC_ZQL_OUT_OF_MEMORY with target reset to no records.
sdint4 zql_copy_ird(const struct dhdesc *source, struct dhdesc *target);

// ---- values of a row ---------------------------------------------------------------
// A row: its 16-bit length (0 when the server did not count it), the rowid
// (12 bytes, 8 below protocol level 9), one 16-bit offset of each field's
// length prefix from the row start, then the fields. A prefix 0xFFFF is
// followed by a 32-bit length, 0xFFFE is NULL, any other value is the
// length of the bytes that follow.

// The row's length, counted over its fields when it does not carry one.
udint4 zql_get_nth_rec_len(const struct dhcon *con, const udbyte *row, udint4 ncols);
// The row's rowid in its 12-byte binary form into out; returns out.
udbyte *zql_get_rowid(const struct dhcon *con, const udbyte *row, udbyte *out);
// Field n (0-based) of a row with the 8-byte rowid: the address of its
// bytes, their length in *out_len, or DESC_FLD_NULL for NULL.
#define DESC_FLD_NULL (-2)
ZQL_EXPORT const udbyte *zql_get_nth_fld(const udbyte *row, udint4 n, udint4 ncols,
                                         slength *out_len);

// ---- the statement's descriptors ---------------------------------------------------

// Makes the six descriptors of a new statement (owner stmt) and points the
// current ARD and APD at its own: 0, or EC_ZQL_OUT_OF_MEMORY with nothing
// made.
sdint4 zql_stmt_desc_init(struct dhstmt *stmt);
// Releases them; called from the one free of a statement.
void zql_stmt_desc_free(struct dhstmt *stmt);
// Statements of con that use the explicit descriptor go back to their own
// ARD or APD; the caller holds con's pool_mutex.
void zql_desc_detach_stmts(struct dhcon *con, struct dhdesc *desc);

ZQL_C_END
