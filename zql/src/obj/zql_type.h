// Composite parts of client type descriptors (arrays, static arrays,
// records, classes and collection classes), their three serialised forms
// (the description a request carries, the one a reply carries, and the
// compact description inside class images), the class-image check, the
// adaptation test, type equality, deep copy, release and field lookup.
//
// A dtype owns its comp; a composite part owns its element type, key type,
// collection information and field nodes. Fields carry no names: a field is
// its position. Every reader is bounded by the length it is given and by
// ZQL_TYPE_MAX_DEPTH levels of nesting.
#pragma once

#include "base/kx_base.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/types/zql_util.h"

ZQL_C_BEGIN

struct dhcon;
struct msgbuf;

// Name buffers, terminator included.
#define ZQL_ARR_NAME_BUF 132
#define ZQL_REC_NAME_BUF 130
#define ZQL_CLS_NAME_BUF 132
#define ZQL_SCHEMA_NAME_BUF 136
// Levels of composite types a description may nest; one more is refused.
#define ZQL_TYPE_MAX_DEPTH 32
// Magic of a class image: u32 magic, u32 L, L bytes of compact description,
// then the value bytes.
#define ZQL_CLS_IMAGE_MAGIC 0x04A7E4FFu
// The kind of a collection class; the collection kinds.
#define ZQL_CLS_KIND_COLL 4
#define ZQL_COLL_NESTED_TABLE 1
#define ZQL_COLL_VARRAY 2
#define ZQL_COLL_INDEX_TABLE 3
// The runtime's "Invalid data type": a copy asked of a type with no composite part.
#define ZQL_RC_INVALID_DATA_TYPE (-6119)

typedef struct fld_node {
  dtype type;
  struct fld_node *prev, *next;
} fld_node;

typedef struct fld_list {
  udint4 count;
  fld_node *first, *last;
} fld_list;

// Array (117) and static array (122).
typedef struct arr_desc {
  char name[ZQL_ARR_NAME_BUF];
  sdint4 count;  // elements of a static array; 0 for an array
  dtype elem;
} arr_desc;

// Record (121).
typedef struct rec_desc {
  char name[ZQL_REC_NAME_BUF];
  udint2 n_fld;  // as the server described it
  fld_list flds;
} rec_desc;

typedef struct coll_info {
  sdint4 word1, word2;  // carried back to the server unchanged
  udint2 word3;
  udint2 kind;  // ZQL_COLL_*
  sdint4 param;
  dtype key;  // index tables only
  dtype elem;
} coll_info;

// Class (119) and class-typed BLOB.
typedef struct cls_desc {
  char name[ZQL_CLS_NAME_BUF];
  sdint4 schema_id;  // -1 until read
  sdint4 kind;       // ZQL_CLS_KIND_COLL for a collection; -1 until read
  sdint4 cls_ref;    // the server's word, sent back unchanged; -1 until read
  udint4 n_fld;      // as the server described it
  coll_info *coll;   // kind 4 only
  fld_list flds;     // empty for kind 4
  char schema[ZQL_SCHEMA_NAME_BUF];
} cls_desc;

// The character length of a character type as the server described it
// (its len, except for the BFILE form); 0 for other types.
sdint4 zql_dtype_char_len(const dtype *t);
static inline cls_desc *zql_dtype_cls(const dtype *t) { return (cls_desc *)t->comp; }
static inline rec_desc *zql_dtype_rec(const dtype *t) { return (rec_desc *)t->comp; }
static inline arr_desc *zql_dtype_arr(const dtype *t) { return (arr_desc *)t->comp; }
// The collection information of a collection class, else null.
coll_info *zql_dtype_coll(const dtype *t);

// ---- building (tests, benchmarks, the test server) ----------------------------
// Each returns 70000 or -70017 and leaves t complete or unchanged.

void zql_dtype_scalar(dtype *t, sdint4 type, sdint4 len, sdint4 scale);
sdint4 zql_dtype_make_rec(dtype *t, const char *name);
sdint4 zql_dtype_make_cls(dtype *t, const char *name, sdint4 kind);
// A collection class of the given collection kind; elem (and key for an
// index table) are copied deeply.
sdint4 zql_dtype_make_coll(dtype *t, const char *name, udint2 coll_kind, const dtype *key,
                           const dtype *elem);
// Array (count 0) or static array (count > 0) of a deep copy of elem.
sdint4 zql_dtype_make_arr(dtype *t, const char *name, sdint4 count, const dtype *elem);
// Appends a deep copy of f to a record or non-collection class and raises
// its declared field count.
sdint4 zql_dtype_add_fld(dtype *t, const dtype *f);

// ---- wire forms ----------------------------------------------------------------

// Writes the request form of t into dst of cap bytes (dst null: only the
// length); returns the length it needs, or a negative code (-70017 never:
// nothing is allocated; -70101 nesting deeper than ZQL_TYPE_MAX_DEPTH).
// protocol_level below 2 writes FLOAT (DEC, scale 129) as DEC 20, 0.
sdint4 zql_type_pack_buf(const dtype *t, sdint4 protocol_level, udbyte *dst, udint4 cap);
// The same appended to a message buffer; the bytes written, or a negative
// code. The connection gives the protocol level.
sdint4 zql_type_pack(struct dhcon *con, struct msgbuf *buf, const dtype *t);
// The parameter descriptions' form: the bytes (written into dst when cap
// allows; dst null asks only the length), or a negative code.
sdint4 zql_type_pack_op(struct dhcon *con, const dtype *t, udbyte *dst, udint4 cap);

// Reads one reply-form description at data + *offset_io (len bytes in all)
// into t (cleared first), moving *offset_io past it on success: 70000,
// -70087 (BOOLEAN), -70099 (another type this interface does not hold),
// -70017, or -70101 for a description that runs past len, a name longer
// than its buffer or nesting deeper than ZQL_TYPE_MAX_DEPTH. On failure
// what was read stays attached to t; release it with zql_free_type_desc.
// Matches zql_type_unpack_fn of the prepare reply.
sdint4 zql_type_unpack(const udbyte *data, udint4 len, udint4 *offset_io, dtype *t);

// ---- compact description and class images ----------------------------------------

udint4 zql_calc_type_desc_len(const dtype *t);
// Writes the compact description into buf (at least zql_calc_type_desc_len
// bytes); returns the bytes written.
udint4 zql_get_type_desc(const dtype *t, udbyte *buf);
// The class-image check: 1 when data is an image of t (*desc_out points
// into data), 2 an image of another type, 0 no image; with 0 and 2
// *desc_out is an allocation of the built description (L bytes) that the
// caller releases with di_free. -70017 when the description cannot be built.
sdint4 zql_is_valid_cls_data(const udbyte *data, udint8 data_len, const dtype *t, udbyte **desc_out,
                             udint4 *desc_len_out);
// True when a value stored under the compact description desc (desc_len
// bytes) can be read as t; code_page is the conversion's pg_encoding.
sdint4 zql_can_adjust_obj_data(const udbyte *desc, udint4 desc_len, const dtype *t,
                               sdint4 code_page);
// The same from the cursor *pos, moved past the part consumed.
sdint4 zql_can_adjust_obj_data_low(const udbyte *desc, udint4 desc_len, udint4 *pos, const dtype *t,
                                   sdint4 code_page);

// ---- equality, copy, release, lookup ------------------------------------------------

sdint4 zql_type_is_same(const dtype *a, const dtype *b);
sdint4 zql_field_is_same(const fld_list *a, const fld_list *b);
sdint4 zql_cls_is_same(const cls_desc *a, const cls_desc *b);
// dst = src with a deep copy of the composite part of an object type:
// 70000, or a negative code with dst->comp null.
sdint4 zql_copy_dtype_with_new_desc(dtype *dst, const dtype *src);
// A deep copy of src's composite part into *out: 70000, -70017, or -6119
// for a type that is not an object type.
sdint4 zql_clone_obj_desc(const dtype *src, const void *comp, void **out);
// A copy of t->comp or null (desc_owned_ops.dup_type_comp).
void *zql_dup_type_comp(const dtype *t);
// Releases t->comp and clears it.
void zql_free_type_desc(dtype *t);
// The type of field n (from 0): an array's or collection's element for any
// n; a record's or class's field n below its node count; a scalar itself
// for n 0; else null.
const dtype *zql_get_obj_nth_fld_type(const dtype *t, udint4 n);
// C types allowed as index-table keys.
sdint4 zql_indtab_valid_key_type(sdint4 c_type);
// Key types held as strings (the others travel as u32 integers).
sdint4 zql_dtype_key_is_str(sdint4 type);

// The composite part of the type an object descriptor (a dhobjdesc)
// describes, or null.
void *zql_obj_desc_comp(const void *obj_desc);
// Stores zql_obj_desc_comp in the statements' slot
// (zql_bind_set_obj_desc_comp), zql_type_unpack in the prepare parser's
// (zql_resp_prep_install_type_unpack), the free and copy of composite parts
// in the descriptors' (zql_desc_owned_ops) and the comparison and wire form
// in the parameter rows' (zql_stmt_upper_table): those sit below this layer
// and cannot call it. Done when the library loads.
void zql_type_install(void);

ZQL_C_END
