// Object descriptors (handle type 7) and object values (handle type 6).
//
// A top-level descriptor belongs to a connection and describes one type,
// its own embedded dtype (or one borrowed from a descriptor record); child
// descriptors describe object-typed fields and hang on the top-level one.
// An object is bound to a descriptor, which gives it its type and slots; it
// holds either values the application set (state 1: references to the
// application's buffers and objects) or values read from a database value
// (state 2: private copies of the database forms and nested objects).
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/obj/zql_obj_list.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

struct dhobj;

// The states of an object's values.
#define ZQL_OBJ_EMPTY 0
#define ZQL_OBJ_SET 1   // set by the application
#define ZQL_OBJ_READ 2  // read from a database value

// Attributes of zql_get_obj_desc_attr and zql_get_obj_attr.
// (the others are in zql/zql.h): the stored scale word, the collection
// parameter.
#define ZQL_ATTR_OBJ_RAW_SCALE 10
#define ZQL_ATTR_OBJ_COLL_PARAM 11

typedef struct dhobjdesc {
  hhead head;
  diag_area diag;
  os_mutex2 mutex;  // the child list and the bound-object list
  udbyte is_child;
  void *owner;  // dhcon of a top-level descriptor, the top-level descriptor of a child
  dtype *type;  // &own for a top-level descriptor, the field's type for a child
  udbyte borrowed;
  struct dhobjdesc *prev, *next;  // the owner's list
  udint4 n_child;
  struct dhobjdesc *child_first, *child_last;
  udint4 n_obj;
  struct dhobj *obj_first, *obj_last;
  dtype own;  // top-level descriptors only (children are allocated without it)
} dhobjdesc;

// A state-1 slot: a reference to the application's value (for an
// object-typed field, ptr is the application's dhobj).
typedef struct obj_val_ref {
  udint2 c_type;
  void *ptr;
  sdint8 len;
} obj_val_ref;

// A state-2 scalar slot: a private copy of the database form, which
// follows the holder in its block. A pooled holder lies in the top-level
// object's arena and goes with it.
typedef struct obj_val_hold {
  udbyte *data;
  sdint8 len;
  udbyte pooled;
} obj_val_hold;

// A run of present scalar elements of one length read into an array or a
// collection, kept packed: the values of elements first .. first+count-1,
// len bytes each, back to back in vals; the slots of the run stay null.
// One run an object, in the top-level object's arena; the elements outside
// it have holders.
typedef struct obj_val_pack {
  udint4 first, count, len;
  udbyte *vals;
} obj_val_pack;

// Elements the application set from one C array of integers (state 1):
// slots first .. first+count-1 refer, in order, to the consecutive values
// of width bytes from base, each of C type c_type, as their references
// say. The writer copies them as one block; a set that breaks the order
// ends the run there.
typedef struct obj_set_run {
  udint4 first, count;
  const udbyte *base;
  udint2 c_type;
  udbyte width;
} obj_set_run;

// An index-table node. Set by the application: key C type, key (pointer,
// or the integer in key_int), value reference. Read from a value: the key
// copy (key_len -1 for integer keys) and the value in val (a holder or a
// nested object).
typedef struct indtab_node {
  udint2 key_c_type;
  void *key;
  sdint8 key_int;
  sdint8 key_len;
  udint2 val_c_type;
  void *val;
  sdint8 val_len;
  struct indtab_node *prev, *next;
} indtab_node;

typedef struct dhobj {
  hhead head;
  diag_area diag;
  os_mutex2 mutex;
  dhobjdesc *desc;  // bound descriptor, or null
  const dtype *type;
  udbyte nested;
  sdint2 state;  // ZQL_OBJ_*
  void *owner;   // dhcon of a top-level object, the parent of a nested one
  sdint4 tz;     // column time zone of a read value; -1 none
  udint4 n_slot;
  void **slots;     // one per field or element; null: NULL
  udint4 slot_cap;  // slots made; those from n_slot on are null
  udbyte borrowed;
  udint4 n_node;  // index-table nodes set by the application
  indtab_node *node_first, *node_last;
  struct dhobj *con_prev, *con_next;
  struct dhobj *desc_prev, *desc_next;
  void *arena;               // blocks of the pooled holders of a read value (top-level objects)
  const obj_val_pack *pack;  // the packed run of a read value, or null
  obj_set_run run;           // the run of set elements (count 0: none)
} dhobj;

// Logout and connection free: every object, then every descriptor.
void zql_con_release_objs(dhcon *con);

// The connection above a descriptor or an object (top-level or nested).
dhcon *zql_obj_desc_con(const dhobjdesc *d);
dhcon *zql_obj_con(const dhobj *o);

// ---- descriptors (untraced forms of the exported calls) -------------------------

sdint4 zql_desc_obj_inner(dhcon *con, const udbyte *schema, const udbyte *name, dhobjdesc **out);
sdint4 zql_desc_obj2_inner(dhcon *con, const udbyte *schema, const udbyte *qual, const udbyte *name,
                           dhobjdesc **out);
sdint4 zql_desc_obj_low(dhcon *con, const char *schema, const char *qual, const char *name,
                        dhobjdesc **out);
// The describe text for the names (schema, qualifier null or empty when
// absent), quotes doubled: the bytes written into buf of cap, or -70023.
sdint4 zql_desc_obj_sql(const char *schema, const char *qual, const char *name, char *buf,
                        udint4 cap);
sdint4 zql_free_obj_desc_inner(dhobjdesc *d);
sdint4 zql_get_obj_desc_attr_inner(dhobjdesc *d, udint4 fld, udint2 attr, void *val, udint4 buf_len,
                                   sdint8 *len_out);
// Wraps t in a new top-level descriptor that borrows t->comp.
sdint4 zql_get_obj_desc(diag_area *diag, dhcon *con, const dtype *t, dhobjdesc **out);
// The same with a deep copy of t, owned by the descriptor.
sdint4 zql_get_obj_desc_with_new_desc(diag_area *diag, dhcon *con, const dtype *t, dhobjdesc **out);
// Stores the object descriptor of an IRD or IPD record's object type
// (RAZA_DESC_OBJ_DESCRIPTOR) in the descriptor layer's slot
// (zql_desc_set_obj_ops), which sits below this layer and cannot call it.
// Done when the library loads; again after a test put the stand-ins back.
void zql_obj_desc_install(void);
void zql_init_obj_desc(dhcon *con, dhobjdesc *parent, dhobjdesc *d);
void zql_deinit_obj_desc(dhobjdesc *d);

// ---- objects ------------------------------------------------------------------------

sdint4 zql_alloc_obj_inner(dhcon *con, dhobj **out);
sdint4 zql_free_obj_inner(dhobj *o);
sdint4 zql_bind_obj_desc_inner(dhobj *o, dhobjdesc *d);
sdint4 zql_unbind_obj_desc_inner(dhobj *o);
sdint4 zql_set_obj_val_inner(dhobj *o, udint4 fld, udint2 c_type, void *val, sdint8 len);
sdint4 zql_set_indtab_node_inner(dhobj *o, udint2 key_c_type, void *key, sdint8 key_len,
                                 udint2 val_c_type, void *val, sdint8 val_len);
sdint4 zql_get_obj_val_inner(dhobj *o, udint4 fld, udint2 c_type, void *buf, udint4 buf_len,
                             sdint8 *len_out);
sdint4 zql_get_obj_attr_inner(dhobj *o, udint4 fld, udint2 attr, void *val, udint4 buf_len,
                              sdint8 *len_out);

void zql_init_obj(void *owner, udbyte nested, const dtype *t, dhobj *o, sdint2 state);
void zql_deinit_obj(dhobj *o);
// Slots of a newly bound object: 70000 or -70017.
sdint4 zql_gen_obj_val_fld(dhobj *o);
// Grows o's slot array by n empty slots: 70000 or -70017 (old slots
// kept). The array keeps room beyond its slots (slot_cap): reads and sets
// into an object that had as many elements before make no new array.
sdint4 zql_inc_obj_val_fld(dhobj *o, udint4 n);
void zql_clear_obj_val(dhobj *o);
void zql_free_obj_val(dhobj *o);
// A holder of n bytes of database form for a value read into the object
// tree of root (its top-level object), from root's arena; null when memory
// runs out.
obj_val_hold *zql_obj_pool_hold(dhobj *root, udint4 n);
// count holders of n bytes each, one after the other in root's arena at a
// stride of ZQL_OBJ_HOLD_STRIDE(n) bytes, left for the caller to fill; null
// when memory runs out.
#define ZQL_OBJ_HOLD_STRIDE(n) ((sizeof(obj_val_hold) + (size_t)(n) + 7) & ~(size_t)7)
obj_val_hold *zql_obj_pool_holds(dhobj *root, udint4 n, udint4 count);
// n bytes (8-aligned) from root's arena, or null; zql_obj_pool_unbytes
// gives back the last n of the last of them.
void *zql_obj_pool_bytes(dhobj *root, size_t n);
void zql_obj_pool_unbytes(dhobj *root, size_t n);
// The value of slot i (below n_slot) of a read object: its holder, or for
// an element of the packed run tmp filled to show it; null for NULL.
const obj_val_hold *zql_obj_read_hold(const dhobj *o, udint4 i, obj_val_hold *tmp);
// Gives back the last count holders of the last zql_obj_pool_holds (n the
// same), which were not used.
void zql_obj_pool_unhold(dhobj *root, udint4 n, udint4 count);
// The C type an object-typed field's value takes (RAZA_C_CLASS, _ARRAY,
// _RECORD, _SARRAY), or -1 for a scalar.
sdint4 zql_obj_ctype_of(const dtype *t);

ZQL_C_END
