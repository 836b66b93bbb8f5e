// Object values: allocation, binding, setting and reading fields, the
// values' states and their release.
#include "zql/src/obj/zql_obj.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/types/zql_util.h"

namespace {

// Gives zeroed memory and runs no constructor, so T must be a plain struct for which all-zero
// bytes are a valid start. Returns null when the allocation fails.
template <class T>
T *alloc_zero(size_t n = sizeof(T)) {
  auto *p = (T *)di_malloc(nullptr, n, KX_FLINE);
  if (p) memset(p, 0, n);
  return p;
}

// Nested objects belong to the object that holds them, so the functions that bind, set or free by
// handle refuse them here. Reading accepts them, as it checks the magic alone.
bool valid_top(const dhobj *o) { return hhead_magic_valid(o, DSQL_HANDLE_OBJECT) && !o->nested; }

bool is_indtab(const dtype *t) {
  const coll_info *c = zql_dtype_coll(t);
  return c && c->kind == ZQL_COLL_INDEX_TABLE;
}

// Arrays and collections grow as elements come.
bool grows(const dtype *t) { return t->type == DT_ARRAY || zql_dtype_coll(t) != nullptr; }

// The slots a newly bound object starts with.
udint4 fixed_slots(const dtype *t) {
  // Growing types are tested first: a collection can also be a class type, and would otherwise get
  // one slot per class field. A record of three fields starts with three null slots, an array with
  // none.
  if (grows(t)) return 0;
  if (t->comp && t->type == DT_RECORD) return zql_dtype_rec(t)->flds.count;
  if (t->comp && zql_dtype_is_cls(t)) return zql_dtype_cls(t)->flds.count;
  if (t->comp && t->type == DT_SARRAY) return (udint4)zql_dtype_arr(t)->count;
  return 1;
}

// The type decides what v points to: a nested dhobj for a composite field, otherwise an
// obj_val_hold. Passing the wrong type would make one be released as the other. A pooled hold lies
// in an arena and goes with it, so it is left alone.
void free_hold_or_obj(const dtype *ft, void *v) {
  if (v == nullptr) return;
  if (ft && zql_dtype_is_obj(ft) && ft->comp) {
    auto *n = (dhobj *)v;
    zql_free_obj_val(n);
    zql_deinit_obj(n);
    di_free(nullptr, n);
  } else {
    auto *h = (obj_val_hold *)v;
    if (!h->pooled) di_free(nullptr, h);
  }
}

// The bytes of a value of c_type that a run of set elements may take
// (the integers the writer copies as they are), else 0.
udbyte run_width(udint2 c_type) {
  return c_type == RAZA_C_SLONG ? 4 : c_type == RAZA_C_SBIGINT ? 8 : 0;
}

// Keeps o->run true after slot i was set to val of c_type (null: NULL).
void note_run(dhobj *o, udint4 i, udint2 c_type, const void *val) {
  // The run says that slots first .. first+count-1 point at adjacent integers starting at base.
  // Setting slots 0, 1 and 2 to &a[0], &a[1] and &a[2] as RAZA_C_SBIGINT gives count 3 and width
  // 8. Pointing slot 1 elsewhere afterwards cuts count to 1, and the slots behind it are then
  // handled one by one.
  obj_set_run &r = o->run;
  const udbyte w = val ? run_width(c_type) : 0;
  // For i below first the unsigned difference becomes huge, so it matches neither test below and
  // the run stays as it is.
  const udint4 k = i - r.first;  // wraps below the run
  const bool own = w != 0 && w == r.width && c_type == r.c_type;
  if (k < r.count) {
    if (own && (const udbyte *)val == r.base + (size_t)k * w) return;
    r.count = k;  // the elements from i on leave the run
  } else if (r.count != 0 && k == r.count && own && (const udbyte *)val == r.base + (size_t)k * w) {
    ++r.count;
    return;
  }
  // A new run starts just when there is none, including when the code above has cut the old one to
  // zero. An existing shorter run is kept rather than replaced.
  if (r.count == 0 && w != 0) {
    r.first = i;
    r.count = 1;
    r.base = (const udbyte *)val;
    r.c_type = c_type;
    r.width = w;
  }
}

// Frees the nodes made by zql_set_indtab_node_inner, but not their keys and values, which are the
// application's. Nodes that were read hang in the slots instead and are released by release_slots.
void free_nodes_set(dhobj *o) {
  while (indtab_node *n = o->node_first) {
    o->node_first = n->next;
    di_free(nullptr, n);
  }
  o->node_last = nullptr;
  o->n_node = 0;
}

// Empties slots 0 .. n-1; those of the packed run pk (or null) are null
// already, and a read of many elements is mostly its run.
void wipe_slots(void **slots, udint4 n, const obj_val_pack *pk) {
  if (pk == nullptr || pk->first >= n) {
    memset(slots, 0, (size_t)n * sizeof(void *));
    return;
  }
  memset(slots, 0, (size_t)pk->first * sizeof(void *));
  // The sum is taken in 64 bits so that it cannot wrap. With n 10 and a pack of first 2 and count
  // 5, slots 0-1 and 7-9 are cleared and 2-6 are skipped.
  const udint8 end = (udint8)pk->first + pk->count;
  if (end < n) memset(slots + end, 0, (size_t)(n - end) * sizeof(void *));
}

// Releases what the slots hold (not the slot array), and empties the
// slots when wipe is set (the array stays).
void release_slots(dhobj *o, bool wipe) {
  // Must run while type, state and arena are still intact: type and state tell what the slots
  // point to, and both the pack and the pooled holds are read from the arena.
  const obj_val_pack *pk = o->pack;
  o->pack = nullptr;  // in the arena
  if (o->slots == nullptr) return;
  if (o->state == ZQL_OBJ_SET) {
    // In the set state a slot holds an obj_val_ref made here. The reference is freed, the value it
    // points to is not.
    for (udint4 i = 0; i < o->n_slot; ++i) di_free(nullptr, o->slots[i]);
  } else if (o->state == ZQL_OBJ_READ && !o->borrowed) {
    const bool itab = is_indtab(o->type);
    const bool one_type = grows(o->type) || o->type->type == DT_SARRAY;
    const dtype *elem = one_type ? zql_get_obj_nth_fld_type(o->type, 0) : nullptr;
    // Scalar values read lie in the top-level object's arena: elements of
    // a scalar type have nothing of their own to release.
    const bool nothing_own = one_type && !itab && elem && !(zql_dtype_is_obj(elem) && elem->comp);
    for (udint4 i = 0; i < o->n_slot && !nothing_own; ++i) {
      void *v = o->slots[i];
      if (v == nullptr) continue;
      const dtype *ft = one_type ? elem : zql_get_obj_nth_fld_type(o->type, i);
      if (itab) {
        auto *n = (indtab_node *)v;
        // A node that was read owns its key buffer when key_len is zero or more; with a negative
        // length the key pointer is not freed.
        if (n->key_len >= 0) di_free(nullptr, n->key);
        free_hold_or_obj(ft, n->val);
        di_free(nullptr, n);
      } else {
        free_hold_or_obj(ft, v);
      }
    }
  }
  // Without wipe the slots keep stale pointers, so the caller has to free the array at once, as
  // zql_free_obj_val and zql_clear_obj_val do.
  if (wipe) wipe_slots(o->slots, o->n_slot, pk);
}

// Header at the start of an arena block, with the values behind it. The list runs from the newest
// block to the oldest. Both used and cap count the header, so an empty block has used equal to
// kArenaHead.
struct arena_blk {
  arena_blk *next;
  size_t used, cap;
};

// Rounded up to 8, so that the first value behind the header is as well aligned as the later ones.
constexpr size_t kArenaHead = (sizeof(arena_blk) + 7) & ~(size_t)7;
constexpr size_t kArenaBlock = 64u << 10;
// What a cleared object keeps for its next value: one arena block of the
// usual size, and a slot array of up to this many slots.
constexpr udint4 kKeepSlots = 1u << 16;

void free_blocks(arena_blk *b) {
  while (b) {
    arena_blk *n = b->next;
    di_free(nullptr, b);
    b = n;
  }
}

void free_arena(dhobj *o) {
  free_blocks((arena_blk *)o->arena);
  o->arena = nullptr;
}

// Empties the arena, keeping its newest block when it has the usual size.
void reset_arena(dhobj *o) {
  auto *b = (arena_blk *)o->arena;
  if (b == nullptr) return;
  // The older blocks go in either case; b is the newest one. Pointers handed out earlier are
  // invalid after this, even those into the block that is kept, because its room is used again.
  free_blocks(b->next);
  b->next = nullptr;
  if (b->cap > kArenaHead + kArenaBlock) {
    di_free(nullptr, b);
    o->arena = nullptr;
    return;
  }
  b->used = kArenaHead;
}

void desc_link(dhobjdesc *d, dhobj *o) {
  // The descriptor's mutex guards its object list and n_obj, as objects of one descriptor may be
  // bound and unbound from different threads.
  os_mutex2_enter(&d->mutex);
  o->desc_next = nullptr;
  o->desc_prev = d->obj_last;
  if (d->obj_last)
    d->obj_last->desc_next = o;
  else
    d->obj_first = o;
  d->obj_last = o;
  ++d->n_obj;
  os_mutex2_exit(&d->mutex);
}

void desc_unlink(dhobjdesc *d, dhobj *o) {
  os_mutex2_enter(&d->mutex);
  if (o->desc_prev)
    o->desc_prev->desc_next = o->desc_next;
  else
    d->obj_first = o->desc_next;
  if (o->desc_next)
    o->desc_next->desc_prev = o->desc_prev;
  else
    d->obj_last = o->desc_prev;
  o->desc_prev = o->desc_next = nullptr;
  --d->n_obj;
  os_mutex2_exit(&d->mutex);
}

void unbind(dhobj *o) {
  // An object that is not bound is left alone, so unbinding twice does no harm and also counts as
  // success.
  if (o->desc == nullptr) return;
  desc_unlink(o->desc, o);
  // The values go before type and state are reset, since releasing the slots depends on both.
  zql_free_obj_val(o);
  o->desc = nullptr;
  o->type = nullptr;
  o->state = ZQL_OBJ_EMPTY;
  o->tz = -1;
}

// Keys of an index table compare as integers for INT and BIGINT, else as
// texts without regard to case.
bool key_int_type(const dtype *key) { return key->type == DT_INT || key->type == DT_BIGINT; }

bool same_key(const dtype *kt, const indtab_node *n, const void *key, sdint8 key_len) {
  // Integer keys are passed in the pointer itself, not behind it, and are compared as 32 bits.
  if (key_int_type(kt)) return (sdint4)n->key_int == (sdint4)(intptr_t)key;
  // Text keys must have equal length before the comparison without case: "Ab" matches "AB" but not
  // "ABC". A null key matches nothing.
  if (n->key == nullptr || key == nullptr || n->key_len != key_len) return false;
  return strncasecmp((const char *)n->key, (const char *)key, (size_t)key_len) == 0;
}

}  // namespace

extern "C" {

dhcon *zql_obj_desc_con(const dhobjdesc *d) {
  // One step is enough here because a child descriptor's owner is taken to be the top descriptor,
  // whose owner is the connection. Nested objects differ: zql_obj_con climbs level by level.
  if (d->is_child) d = (const dhobjdesc *)d->owner;
  return (dhcon *)d->owner;
}

dhcon *zql_obj_con(const dhobj *o) {
  while (o->nested) o = (const dhobj *)o->owner;
  return (dhcon *)o->owner;
}

}  // extern "C"

sdint4 zql_diag(dhobj *o, sdint4 code, const char *text) {
  return zql_diag(&o->diag, zql_obj_con(o), code, text);
}
sdint4 zql_diag(dhobjdesc *d, sdint4 code, const char *text) {
  return zql_diag(&d->diag, zql_obj_desc_con(d), code, text);
}

namespace {

// The core's diagnostics find the records of these handles through this.
diag_area *obj_area(sdint2 htype, void *h, const dhcon **con_out) {
  // Handles of a type other than DSQL_HANDLE_OBJECT are taken for descriptors. The magic is
  // checked before the handle is used, and con_out is left unset when null is returned.
  if (htype == DSQL_HANDLE_OBJECT) {
    if (!hhead_magic_valid(h, DSQL_HANDLE_OBJECT)) return nullptr;
    *con_out = zql_obj_con((dhobj *)h);
    return &((dhobj *)h)->diag;
  }
  if (!hhead_magic_valid(h, DSQL_HANDLE_OBJDESC)) return nullptr;
  *con_out = zql_obj_desc_con((dhobjdesc *)h);
  return &((dhobjdesc *)h)->diag;
}

const struct obj_area_installer {
  // Runs during static initialization, so the hook is in place once this module has been loaded.
  obj_area_installer() { zql_diag_install_obj_area(obj_area); }
} g_obj_area_installer;

}  // namespace

extern "C" {

// Returns the C type under which a composite value is bound or fetched, or -1 for a scalar.
// zql_get_obj_val_inner uses the sign to choose between handing out an object handle and
// converting data.
sdint4 zql_obj_ctype_of(const dtype *t) {
  if (!zql_dtype_is_obj(t) || t->comp == nullptr) return -1;
  // Classes come before the switch because a collection is a class type too, and is handled as an
  // array.
  if (zql_dtype_is_cls(t)) return zql_dtype_coll(t) ? RAZA_C_ARRAY : RAZA_C_CLASS;
  switch (t->type) {
    case DT_ARRAY:
      return RAZA_C_ARRAY;
    case DT_RECORD:
      return RAZA_C_RECORD;
    case DT_SARRAY:
      return RAZA_C_SARRAY;
    default:
      return -1;
  }
}

// Sets up memory that need not be zeroed. A nested object must get an owner that is itself
// initialized, because its time zone is copied from there; -1 stands for the connection's zone.
void zql_init_obj(void *owner, udbyte nested, const dtype *t, dhobj *o, sdint2 state) {
  o->desc = nullptr;
  o->type = t;
  o->nested = nested;
  o->state = state;
  o->owner = owner;
  o->tz = nested ? ((const dhobj *)owner)->tz : -1;
  o->n_slot = 0;
  o->slots = nullptr;
  o->slot_cap = 0;
  o->borrowed = 0;
  o->n_node = 0;
  o->node_first = o->node_last = nullptr;
  o->con_prev = o->con_next = o->desc_prev = o->desc_next = nullptr;
  o->arena = nullptr;
  o->pack = nullptr;
  o->run.count = 0;
  zql_init_diag(&o->diag, DSQL_HANDLE_OBJECT, o);
  os_mutex2_create(&o->mutex);
  hhead_set_magic(o, DSQL_HANDLE_OBJECT);
}

void zql_deinit_obj(dhobj *o) {
  // The magic goes first, so that a call with this handle fails its check while the rest is taken
  // apart. The object's own memory stays with the caller, who frees it.
  hhead_bzero(o);
  if (o->desc)
    unbind(o);
  else
    zql_free_obj_val(o);
  zql_deinit_diag(&o->diag);
  os_mutex2_free(&o->mutex);
}

sdint4 zql_inc_obj_val_fld(dhobj *o, udint4 n) {
  if (n == 0) return EC_ZQL_SUCCESS;
  // Added in 64 bits, so a large n cannot wrap past the limit below.
  const udint8 want = (udint8)o->n_slot + n;
  if (want > 0x7FFFFFF) return EC_ZQL_OUT_OF_MEMORY;
  // Slots between n_slot and slot_cap are kept null: new room is zeroed below and wipe_slots
  // clears used ones. Raising the count is therefore enough to add null elements.
  if (want <= o->slot_cap) {
    o->n_slot = (udint4)want;
    return EC_ZQL_SUCCESS;
  }
  // Elements set one by one double the room; a read asks for its count.
  udint8 cap = (udint8)o->slot_cap * 2;
  if (cap < want) cap = want;
  if (cap > 0x7FFFFFF) cap = 0x7FFFFFF;
  auto **p = (void **)di_malloc(nullptr, (size_t)cap * sizeof(void *), KX_FLINE);
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (o->n_slot) memcpy(p, o->slots, (size_t)o->n_slot * sizeof(void *));
  memset(p + o->n_slot, 0, (size_t)(cap - o->n_slot) * sizeof(void *));
  di_free(nullptr, o->slots);
  o->slots = p;
  o->slot_cap = (udint4)cap;
  o->n_slot = (udint4)want;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_gen_obj_val_fld(dhobj *o) {
  // Overwrites the slot pointer without freeing it, so the object must have no array yet. Binding
  // meets this because an unbound object has none.
  o->n_slot = 0;
  o->slots = nullptr;
  o->slot_cap = 0;
  o->run.count = 0;
  return zql_inc_obj_val_fld(o, fixed_slots(o->type));
}

obj_val_hold *zql_obj_pool_hold(dhobj *root, udint4 n) { return zql_obj_pool_holds(root, n, 1); }

obj_val_hold *zql_obj_pool_holds(dhobj *root, udint4 n, udint4 count) {
  const size_t stride = ZQL_OBJ_HOLD_STRIDE(n);
  // Null is returned for a count of zero as well as for failure, so callers must not ask for an
  // empty group.
  if (count == 0 || (udint8)stride * count > ((udint8)1 << 40)) return nullptr;
  auto *h = (obj_val_hold *)zql_obj_pool_bytes(root, stride * count);
  // Only a single hold gets its header filled in, with the data directly behind it. For a larger
  // count the caller has to fill in each header, one stride apart.
  if (h != nullptr && count == 1) {
    h->data = (udbyte *)(h + 1);
    h->len = n;
    h->pooled = 1;
  }
  return h;
}

void zql_obj_pool_unbytes(dhobj *root, size_t n) {
  auto *b = (arena_blk *)root->arena;
  // Gives back the latest zql_obj_pool_bytes request, so n must be the same and nothing may have
  // been taken since. The rounding matches: 13 bytes took 16 and return 16.
  if (b != nullptr) b->used -= (n + 7) & ~(size_t)7;
}

const obj_val_hold *zql_obj_read_hold(const dhobj *o, udint4 i, obj_val_hold *tmp) {
  const obj_val_pack *p = o->pack;
  // Elements of the packed run have null slots, so the pack must be asked before the slot, or they
  // would look like NULL values. With first 2 and len 4, element 4 lies at vals + 8. The result
  // may be tmp itself and is then valid no longer than tmp.
  if (p != nullptr && i >= p->first && i - p->first < p->count) {
    tmp->data = p->vals + (size_t)(i - p->first) * p->len;
    tmp->len = p->len;
    tmp->pooled = 1;
    return tmp;
  }
  return (const obj_val_hold *)o->slots[i];
}

void *zql_obj_pool_bytes(dhobj *root, size_t n) {
  if ((udint8)n > ((udint8)1 << 40)) return nullptr;
  const size_t need = (n + 7) & ~(size_t)7;
  auto *b = (arena_blk *)root->arena;
  // When the newest block is too full a new one is put in front, and the rest of the old one stays
  // unused. Blocks do not move, so earlier pointers remain valid. A request above kArenaBlock gets
  // a block of exactly its size.
  if (b == nullptr || b->cap - b->used < need) {
    size_t cap = need > kArenaBlock ? need : kArenaBlock;
    auto *nb = (arena_blk *)di_malloc(nullptr, kArenaHead + cap, KX_FLINE);
    if (nb == nullptr) return nullptr;
    nb->next = b;
    nb->used = kArenaHead;
    nb->cap = kArenaHead + cap;
    root->arena = b = nb;
  }
  void *p = (udbyte *)b + b->used;
  b->used += need;
  return p;
}

void zql_obj_pool_unhold(dhobj *root, udint4 n, udint4 count) {
  const size_t stride = ZQL_OBJ_HOLD_STRIDE(n);
  auto *b = (arena_blk *)root->arena;
  // Undoes the latest zql_obj_pool_holds with the same n and count; another request in between
  // would lose its room instead.
  if (b != nullptr && count > 0) b->used -= stride * count;
}

void zql_clear_obj_val(dhobj *o) {
  const bool growing = o->type && grows(o->type);
  // An index table counts the nodes set in n_slot, with no slots for them:
  // its array goes, as does a large one.
  const bool keep = !growing || (!is_indtab(o->type) && o->slot_cap <= kKeepSlots);
  // The slots come before the arena, because releasing them reads pooled flags and the pack that
  // lie in it.
  release_slots(o, keep);
  reset_arena(o);
  free_nodes_set(o);
  if (!keep) {
    di_free(nullptr, o->slots);
    o->slots = nullptr;
    o->slot_cap = 0;
  }
  // Growing types start again at zero elements, while records, classes and static arrays keep
  // their fixed count of slots, now null.
  if (growing) o->n_slot = 0;
  o->run.count = 0;
  o->borrowed = 0;
  o->state = ZQL_OBJ_EMPTY;
}

// Unlike zql_clear_obj_val this keeps neither arena nor slot array, and leaves state as it is.
// Callers that go on using the object must reset it, as unbind does.
void zql_free_obj_val(dhobj *o) {
  release_slots(o, false);
  free_arena(o);
  free_nodes_set(o);
  di_free(nullptr, o->slots);
  o->slots = nullptr;
  o->n_slot = 0;
  o->slot_cap = 0;
  o->run.count = 0;
}

// ---- exported forms -------------------------------------------------------------

sdint4 zql_alloc_obj_inner(dhcon *con, dhobj **out) {
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  if (con->async_busy) {
    zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
    return DSQL_ERROR;
  }
  if (out == nullptr) {
    zql_diag(con, EC_ZQL_INVALID_NULL_PTR);
    return DSQL_ERROR;
  }
  auto *o = alloc_zero<dhobj>();
  if (o == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return DSQL_ERROR;
  }
  // The object is complete before it enters the connection's list, so a walk over the list does
  // not meet a half-built one.
  zql_init_obj(con, 0, nullptr, o, ZQL_OBJ_EMPTY);
  con_obj_lists *l = &con->obj;
  os_mutex2_enter(&con->pool_mutex);
  o->con_prev = l->obj_last;
  if (l->obj_last)
    l->obj_last->con_next = o;
  else
    l->obj_first = o;
  l->obj_last = o;
  ++l->n_obj;
  os_mutex2_exit(&con->pool_mutex);
  *out = o;
  return DSQL_SUCCESS;
}

sdint4 zql_free_obj_inner(dhobj *o) {
  if (!valid_top(o)) return DSQL_INVALID_HANDLE;
  dhcon *con = (dhcon *)o->owner;
  // Runs before pool_mutex is taken, since unbinding takes the descriptor's mutex. The con_prev
  // and con_next links are used afterwards, so zql_deinit_obj must leave them alone.
  zql_deinit_obj(o);
  con_obj_lists *l = &con->obj;
  os_mutex2_enter(&con->pool_mutex);
  if (o->con_prev)
    o->con_prev->con_next = o->con_next;
  else
    l->obj_first = o->con_next;
  if (o->con_next)
    o->con_next->con_prev = o->con_prev;
  else
    l->obj_last = o->con_prev;
  --l->n_obj;
  os_mutex2_exit(&con->pool_mutex);
  di_free(nullptr, o);
  return DSQL_SUCCESS;
}

sdint4 zql_bind_obj_desc_inner(dhobj *o, dhobjdesc *d) {
  if (!valid_top(o)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  if (!hhead_magic_valid(d, DSQL_HANDLE_OBJDESC)) return zql_diag(o, EC_ZQL_INVALID_OBJ_DESC);
  if (o->desc) return zql_diag(o, EC_ZQL_OBJ_ALREADY_BOUND);
  // Set before the slots are made, as their number comes from the type. If that fails the type is
  // reset, and the object is unbound as before.
  o->type = d->type;
  if (zql_gen_obj_val_fld(o) != EC_ZQL_SUCCESS) {
    o->type = nullptr;
    return zql_diag(o, EC_ZQL_OUT_OF_MEMORY);
  }
  o->desc = d;
  o->state = ZQL_OBJ_EMPTY;
  desc_link(d, o);
  return DSQL_SUCCESS;
}

sdint4 zql_unbind_obj_desc_inner(dhobj *o) {
  if (!valid_top(o)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  unbind(o);
  return DSQL_SUCCESS;
}

sdint4 zql_set_obj_val_inner(dhobj *o, udint4 fld, udint2 c_type, void *val, sdint8 len) {
  if (!valid_top(o)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  if (o->desc == nullptr) return zql_diag(o, EC_ZQL_UNKNOWN_OBJ_TYPE);
  // A read object holds values of its own, a set one holds references. The slots cannot mix the
  // two, so the first set drops what was read.
  if (o->state == ZQL_OBJ_READ) zql_clear_obj_val(o);
  if (fld == 0) return zql_diag(o, EC_ZQL_INVALID_DESC_INDEX);
  if (is_indtab(o->type)) return zql_diag(o, EC_ZQL_INVALID_OPERATION);
  if (grows(o->type)) {
    // Elements may be overwritten or appended, but not skipped: with three elements, 4 adds one
    // and 5 is refused.
    if (fld > o->n_slot + 1) return zql_diag(o, EC_ZQL_INVALID_DESC_INDEX);
    if (fld == o->n_slot + 1 && zql_inc_obj_val_fld(o, 1) != EC_ZQL_SUCCESS)
      return zql_diag(o, EC_ZQL_OUT_OF_MEMORY);
  } else if (fld > o->n_slot) {
    return zql_diag(o, EC_ZQL_INVALID_DESC_INDEX);
  }
  // Taken after the growth above, which may have moved the array.
  void *&slot = o->slots[fld - 1];
  if (len == -1) {
    di_free(nullptr, slot);
    slot = nullptr;
  } else {
    // A slot that is not null holds an earlier reference here and is reused. The value is not
    // copied, so val must stay valid for as long as the object may read it.
    auto *r = (obj_val_ref *)slot;
    if (r == nullptr && (r = alloc_zero<obj_val_ref>()) == nullptr)
      return zql_diag(o, EC_ZQL_OUT_OF_MEMORY);
    r->c_type = c_type;
    r->ptr = val;
    r->len = len;
    slot = r;
  }
  note_run(o, fld - 1, c_type, len == -1 ? nullptr : val);
  o->state = ZQL_OBJ_SET;
  return DSQL_SUCCESS;
}

sdint4 zql_set_indtab_node_inner(dhobj *o, udint2 key_c_type, void *key, sdint8 key_len,
                                 udint2 val_c_type, void *val, sdint8 val_len) {
  if (!valid_top(o)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  if (o->desc == nullptr) return zql_diag(o, EC_ZQL_UNKNOWN_OBJ_TYPE);
  if (o->state == ZQL_OBJ_READ) zql_clear_obj_val(o);
  if (!is_indtab(o->type)) return zql_diag(o, EC_ZQL_OPERATION_NOT_SUPPORT);
  const dtype *kt = &zql_dtype_coll(o->type)->key;
  if (zql_dtype_key_is_str(kt->type) && key_len > kt->len)
    return zql_diag(o, EC_ZQL_INVALID_DATA_LEN);
  // Integer keys travel as 32 bits: a wider one would meet another key.
  if (key_int_type(kt) && (sdint8)(intptr_t)key != (sdint4)(intptr_t)key)
    return zql_diag(o, EC_ZQL_INVALID_DATA_LEN);
  // A key that is already there gets the new value in its old node, so the counts do not change.
  // The search is linear, which makes filling a large table quadratic.
  for (indtab_node *n = o->node_first; n; n = n->next) {
    if (!same_key(kt, n, key, key_len)) continue;
    // The application's value object stays the application's.
    n->val_c_type = val_c_type;
    n->val = val;
    n->val_len = val_len;
    return DSQL_SUCCESS;
  }
  auto *n = alloc_zero<indtab_node>();
  if (n == nullptr) return zql_diag(o, EC_ZQL_OUT_OF_MEMORY);
  n->key_c_type = key_c_type;
  n->key = key;
  n->key_int = (sdint8)(intptr_t)key;
  n->key_len = key_len;
  n->val_c_type = val_c_type;
  n->val = val;
  n->val_len = val_len;
  n->prev = o->node_last;
  if (o->node_last)
    o->node_last->next = n;
  else
    o->node_first = n;
  o->node_last = n;
  ++o->n_node;
  // n_slot serves as the element count here although no slot array exists, so slots must not be
  // indexed for a table in the set state.
  ++o->n_slot;
  o->state = ZQL_OBJ_SET;
  return DSQL_SUCCESS;
}

sdint4 zql_get_obj_val_inner(dhobj *o, udint4 fld, udint2 c_type, void *buf, udint4 buf_len,
                             sdint8 *len_out) {
  if (!hhead_magic_valid(o, DSQL_HANDLE_OBJECT)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  if (!o->nested && o->desc == nullptr) return zql_diag(o, EC_ZQL_UNKNOWN_OBJ_TYPE);
  // Nothing set or read: an error of a valid handle.
  if (o->state == ZQL_OBJ_EMPTY) return zql_diag(o, EC_ZQL_INVALID_DATA_BUF);
  const dtype *ft = zql_get_obj_nth_fld_type(o->type, fld ? fld - 1 : 0);
  if (fld == 0 || fld > o->n_slot || ft == nullptr) return zql_diag(o, EC_ZQL_INVALID_DESC_INDEX);
  // A table that was set has nodes but no slots, so its elements cannot be reached by position.
  if (is_indtab(o->type) && o->state == ZQL_OBJ_SET)
    return zql_diag(o, EC_ZQL_OPERATION_NOT_SUPPORT);
  obj_val_hold packed;
  void *slot =
      o->state == ZQL_OBJ_READ ? (void *)zql_obj_read_hold(o, fld - 1, &packed) : o->slots[fld - 1];
  // For a table that was read the slot holds a node, and the value is one step further.
  if (is_indtab(o->type) && slot) slot = ((indtab_node *)slot)->val;
  const sdint4 want = zql_obj_ctype_of(ft);
  if (want >= 0 && c_type != want) return zql_diag(o, EC_ZQL_INVALID_C_TYPE);
  if (slot == nullptr) {
    if (len_out == nullptr) return zql_diag(o, EC_ZQL_INVALID_IND_PTR);
    *len_out = -1;
    return DSQL_SUCCESS;
  }
  if (want >= 0) {
    if (buf == nullptr) return zql_diag(o, EC_ZQL_INVALID_DATA_BUF);
    void *h = o->state == ZQL_OBJ_READ ? slot : ((obj_val_ref *)slot)->ptr;
    // The handle itself is copied out, so buf needs room for a pointer. A nested object that was
    // read still belongs to this one and ends when this one is cleared or freed.
    memcpy(buf, &h, sizeof h);
    if (len_out) *len_out = 8;
    return DSQL_SUCCESS;
  }
  if (o->state == ZQL_OBJ_SET) {
    const auto *r = (const obj_val_ref *)slot;
    // With no buffer the caller learns the length and gets success with info, so it can ask for
    // the size first and fetch the value second.
    if (buf == nullptr || buf_len == 0) {
      if (len_out) *len_out = r->len;
      zql_diag(o, EC_ZQL_STR_TRUNC);
      return DSQL_SUCCESS_WITH_INFO;
    }
    if (r->len < 0 || (udint8)r->len > buf_len) return zql_diag(o, EC_ZQL_INVALID_STR_OR_BUF_LEN);
    const char *s = (const char *)r->ptr, *b = (const char *)buf;
    // Refuses a buffer that overlaps the stored value, because memcpy requires separate ranges.
    if (s && b < s + r->len && s < b + buf_len) return zql_diag(o, EC_ZQL_INVALID_DATA_BUF);
    udint8 n = (udint8)r->len;
    // A fixed-size value: at most its size, never more than was stored.
    if (zql_ctype_is_fix_len(c_type)) {
      udint8 fix = (udint8)zql_get_fix_ctype_len(c_type);
      // With a fixed size of 4 and a stored length of 8, 4 bytes are copied; with a stored length
      // of 2, just 2.
      if (fix && fix < n) n = fix;
    }
    if (n) memcpy(buf, r->ptr, (size_t)n);
    if (len_out) *len_out = (sdint8)n;
    return DSQL_SUCCESS;
  }
  const auto *h = (const obj_val_hold *)slot;
  if (buf == nullptr || buf_len == 0) {
    if (len_out) *len_out = h->len;
    zql_diag(o, EC_ZQL_STR_TRUNC);
    return DSQL_SUCCESS_WITH_INFO;
  }
  dhcon *con = zql_obj_con(o);
  zone_info ctx;
  zql_init_zone_info(&ctx, con);
  sdint2 c = (sdint2)c_type;
  // Both character types are converted as NCHAR, and the context carries the difference: CHAR
  // clears term, WCHAR switches the target code page to UTF-16.
  if (c == RAZA_C_CHAR) {
    c = RAZA_C_NCHAR;
    ctx.term = 0;
  } else if (c == RAZA_C_WCHAR) {
    c = RAZA_C_NCHAR;
    ctx.local_code = PG_UTF16;
  }
  ctx.svr_tz = (sdint2)(o->tz == -1 ? ctx.svr_tz : o->tz);
  zql_set_dynamic_zone_info(&ctx, con, ft);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_dtype2ctype(ft, h->data, (udint4)h->len, c, buf, buf_len, &ctx, 0, &used,
                              &written, &total);
  // Done before the result is looked at, so that the error return below releases the context too.
  zql_release_dynamic_zone_info(&ctx, con);
  if (rc < 0) return zql_diag(o, rc);
  if (len_out) *len_out = written;
  // A positive code is a warning: the buffer and the length are filled, and the caller gets
  // success with info.
  if (rc != EC_ZQL_SUCCESS) {
    zql_diag(o, rc);
    return DSQL_SUCCESS_WITH_INFO;
  }
  return DSQL_SUCCESS;
}

sdint4 zql_get_obj_attr_inner(dhobj *o, udint4 fld, udint2 attr, void *val, udint4 buf_len,
                              sdint8 *len_out) {
  (void)fld;
  (void)buf_len;
  if (!hhead_magic_valid(o, DSQL_HANDLE_OBJECT)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&o->diag);
  if (val == nullptr) return zql_diag(o, EC_ZQL_INVALID_DATA_BUF);
  if (attr != RAZA_ATTR_OBJ_VAL_COUNT) return zql_diag(o, EC_ZQL_INVALID_ATTR);
  if (o->type == nullptr) return zql_diag(o, EC_ZQL_UNKNOWN_OBJ_TYPE);
  // Records and classes report their declared number of fields and static arrays their declared
  // size, even before a value is set. Growing types report the elements they hold now.
  const dtype *t = o->type;
  udint4 n;
  if (t->comp && t->type == DT_RECORD)
    n = zql_dtype_rec(t)->n_fld;
  else if (t->comp && zql_dtype_is_cls(t) && !zql_dtype_coll(t))
    n = zql_dtype_cls(t)->n_fld;
  else if (grows(t))
    n = o->n_slot;
  else if (t->comp && t->type == DT_SARRAY)
    n = (udint4)zql_dtype_arr(t)->count;
  else
    n = 1;
  memcpy(val, &n, 4);
  if (len_out) *len_out = 4;
  return DSQL_SUCCESS;
}

}  // extern "C"

namespace {
// Freeing a connection in the core releases its objects through this.
const struct release_installer {
  release_installer() { zql_handle_upper_table()->release_objs = zql_con_release_objs; }
} g_release_installer;
}  // namespace

extern "C" {

void zql_con_release_objs(dhcon *con) {
  os_mutex2_enter(&con->pool_mutex);
  con_obj_lists *l = &con->obj;
  // The object leaves the head of the list before the mutex is dropped, and the head is read
  // afresh on each round, so the list may change while an object is being released.
  while (dhobj *o = l->obj_first) {
    l->obj_first = o->con_next;
    --l->n_obj;
    os_mutex2_exit(&con->pool_mutex);
    zql_deinit_obj(o);
    di_free(nullptr, o);
    os_mutex2_enter(&con->pool_mutex);
  }
  l->obj_last = nullptr;
  // Descriptors follow the objects, because releasing a bound object still locks its descriptor
  // and unlinks from it.
  while (dhobjdesc *d = l->desc_first) {
    l->desc_first = d->next;
    --l->n_desc;
    os_mutex2_exit(&con->pool_mutex);
    zql_deinit_obj_desc(d);
    di_free(nullptr, d);
    os_mutex2_enter(&con->pool_mutex);
  }
  l->desc_last = nullptr;
  os_mutex2_exit(&con->pool_mutex);
}

}  // extern "C"
