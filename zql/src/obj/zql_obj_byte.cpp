// The object value byte format, both directions, and class images.
#include "zql/src/obj/zql_obj_byte.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/types/zql_util.h"

namespace {

constexpr sdint4 kBadValue = EC_ZQL_INVALID_DATA_LEN;

bool is_lob(const dtype *t) { return t->type == DT_BLOB || t->type == DT_CLOB; }
// Asked once a field on the hot paths: kept inline.
inline bool is_obj(const dtype *t) {
  return t->comp != nullptr &&
         (t->type == DT_ARRAY || t->type == DT_CLASS || t->type == DT_RECORD ||
          t->type == DT_SARRAY || (t->type == DT_BLOB && t->scale == DT_BLOB_OBJ_SCALE));
}

// The one element type of an array, static array or collection, else null.
const dtype *elem_of(const dtype *t) {
  if (t->comp == nullptr) return nullptr;
  if (t->type == DT_ARRAY || t->type == DT_SARRAY) return &zql_dtype_arr(t)->elem;
  const coll_info *c = zql_dtype_coll(t);
  return c ? &c->elem : nullptr;
}

// The first field node of a record or a class that is no collection, else
// null: fields are walked node by node, never looked up by position.
const fld_node *first_fld(const dtype *t) {
  if (t->comp == nullptr) return nullptr;
  if (zql_dtype_is_cls(t)) return zql_dtype_coll(t) ? nullptr : zql_dtype_cls(t)->flds.first;
  return t->type == DT_RECORD ? zql_dtype_rec(t)->flds.first : nullptr;
}

// Copies n bytes, a constant for the widths of the fixed-size forms.
inline void copy_n(udbyte *dst, const void *src, udint4 n) {
  switch (n) {
    case 1:
      memcpy(dst, src, 1);
      break;
    case 2:
      memcpy(dst, src, 2);
      break;
    case 4:
      memcpy(dst, src, 4);
      break;
    case 8:
      memcpy(dst, src, 8);
      break;
    default:
      memcpy(dst, src, n);
  }
}

// ---- writer ---------------------------------------------------------------------

struct writer {
  udbyte *buf;
  udint4 cap;
  udint4 pos;
  zone_info *ctx;
  bool room(udint8 n) const { return (udint8)pos + n <= cap; }
  bool u8(udbyte v) {
    if (!room(1)) return false;
    buf[pos++] = v;
    return true;
  }
  bool u16(udint2 v) {
    if (!room(2)) return false;
    kx_le_put_u16(buf + pos, v);
    pos += 2;
    return true;
  }
  bool u32(udint4 v) {
    if (!room(4)) return false;
    kx_le_put_u32(buf + pos, v);
    pos += 4;
    return true;
  }
  bool bytes(const void *p, udint4 n) {
    if (!room(n)) return false;
    if (n) memcpy(buf + pos, p, n);
    pos += n;
    return true;
  }
  // Fills the length word at at with the bytes from start to here.
  void close(udint4 at, udint4 start) { kx_le_put_u32(buf + at, pos - start); }
};

constexpr sdint4 kFull = EC_ZQL_BUF_NOT_ENOUGH;

sdint4 write_obj(writer &w, const dhobj *o, sdint4 depth);

// A scalar value converted into its database form after a length word of
// lw bytes.
sdint4 write_scalar(writer &w, const dtype *ft, udint2 c_type, const void *p, sdint8 len) {
  const udint4 at = w.pos;
  if (!w.u8(0) || !w.u8(1)) return kFull;
  const udint4 lw = is_lob(ft) ? 4 : 2;
  if (!w.room(lw)) return kFull;
  const udint4 data = w.pos + lw;
  ulength cap = w.cap - data;
  if (lw == 2 && cap > 0xFFFF) cap = 0xFFFF;
  sdint2 c = (sdint2)c_type;
  // Integers of their own width are their database form (little-endian).
  if (p && ((c == RAZA_C_SLONG && ft->type == DT_INT) ||
            (c == RAZA_C_SBIGINT && ft->type == DT_BIGINT))) {
    const udint4 n = c == RAZA_C_SLONG ? 4 : 8;
    if (cap < n) return kFull;
    kx_le_put_u16(w.buf + w.pos, (udint2)n);
    memcpy(w.buf + data, p, n);
    w.pos = data + n;
    return EC_ZQL_SUCCESS;
  }
  zone_info local, *ctx = w.ctx;
  if (c == RAZA_C_CHAR || c == RAZA_C_WCHAR) {
    local = *w.ctx;
    ctx = &local;
    if (c == RAZA_C_CHAR)
      local.term = 0;
    else
      local.local_code = PG_UTF16;
    c = RAZA_C_NCHAR;
  }
  slength written = 0, chars = 0, used = 0;
  sdint4 rc = zql_ctype2dtype(p, len, c, w.buf + data, cap, ft, ctx, &written, &chars, &used);
  if (rc == EC_ZQL_EMPTY_STR_CAST) {
    w.pos = at;
    w.u8(0);
    w.u8(0);
    return EC_ZQL_SUCCESS;
  }
  if (rc == EC_ZQL_STR_TRUNC_ERROR && cap < 0xFFFF) {
    // Cut by the buffer or by the type: only a conversion with room tells.
    std::vector<udbyte> room(0xFFFF);
    zone_info again = *ctx;
    if (zql_ctype2dtype(p, len, c, room.data(), room.size(), ft, &again, &written, &chars, &used) ==
        EC_ZQL_SUCCESS)
      return kFull;
  }
  if (rc < 0) return rc;
  if (written < 0 || (ulength)written > cap) return kFull;
  if (lw == 4)
    kx_le_put_u32(w.buf + w.pos, (udint4)written);
  else
    kx_le_put_u16(w.buf + w.pos, (udint2)written);
  w.pos = data + (udint4)written;
  return EC_ZQL_SUCCESS;
}

// One field value from a state-1 reference.
sdint4 zql_obj_fld_data_to_byte(writer &w, const dtype *ft, const obj_val_ref *r, sdint4 depth) {
  if (r == nullptr) return w.u8(0) && w.u8(0) ? EC_ZQL_SUCCESS : kFull;
  if (!is_obj(ft)) return write_scalar(w, ft, r->c_type, r->ptr, r->len);
  if (r->c_type != zql_obj_ctype_of(ft)) return EC_ZQL_INVALID_C_TYPE;
  const auto *n = (const dhobj *)r->ptr;
  if (!hhead_magic_valid(n, DSQL_HANDLE_OBJECT) || n->type == nullptr)
    return EC_ZQL_UNKNOWN_OBJ_TYPE;
  if (n->state == ZQL_OBJ_READ || !zql_type_is_same(n->type, ft)) return EC_ZQL_INVALID_C_TYPE;
  if (!w.u8(0) || !w.u8(1)) return kFull;
  return write_obj(w, n, depth + 1);
}

// Elements of an INT or BIGINT array set from C integers of their width
// (their database form as they are) and NULL elements, written in one
// tight pass; the first element of another kind, or one the buffer cannot
// take, is left to zql_obj_fld_data_to_byte from there. The index of that element.
template <udint4 N>
udint4 write_int_elems(writer &w, const dhobj *o) {
  const udint2 c = N == 8 ? RAZA_C_SBIGINT : RAZA_C_SLONG;
  const udint4 head = 0x100u | (N << 16);  // reserved 0, present 1, the u16 length
  constexpr udint4 step = 4 + N;
  // Locals: stores through the byte pointer could otherwise alias them.
  udbyte *const buf = w.buf;
  const udint8 cap = w.cap;
  udint8 pos = w.pos;
  void *const *slots = o->slots;
  const udint4 count = o->n_slot;
  const obj_set_run run = o->run;
  const bool has_run = run.count != 0 && run.c_type == c && run.width == N;
  udint4 i = 0;
  while (i < count) {
    if (has_run && i == run.first && pos + (udint8)run.count * step <= cap) {
      // The run's references point at consecutive values: read them in
      // order, as the references would be followed.
      udbyte *out = buf + pos;
      const udbyte *src = run.base;
      for (udint4 k = 0; k < run.count; ++k) {
        kx_le_put_u32(out + (size_t)k * step, head);
        memcpy(out + (size_t)k * step + 4, src + (size_t)k * N, N);
      }
      pos += (udint8)run.count * step;
      i += run.count;
      continue;
    }
    // Four references at a time while each is of the C type and the four
    // fit (no NULL, no other kind: one test for the four); the room for
    // them is known before the loop gets there.
    udint4 end = has_run && run.first > i ? run.first : count;
    if (end - i >= 4 && pos + (udint8)(end - i) * step <= cap) {
      for (; end - i >= 4; i += 4, pos += 4 * step) {
        const auto *r0 = (const obj_val_ref *)slots[i], *r1 = (const obj_val_ref *)slots[i + 1];
        const auto *r2 = (const obj_val_ref *)slots[i + 2], *r3 = (const obj_val_ref *)slots[i + 3];
        if (!r0 || !r1 || !r2 || !r3) break;
        const void *v0 = r0->ptr, *v1 = r1->ptr, *v2 = r2->ptr, *v3 = r3->ptr;
        if (((r0->c_type ^ c) | (r1->c_type ^ c) | (r2->c_type ^ c) | (r3->c_type ^ c)) != 0 ||
            !v0 || !v1 || !v2 || !v3)
          break;
        udbyte *out = buf + pos;
        kx_le_put_u32(out, head);
        memcpy(out + 4, v0, N);
        kx_le_put_u32(out + step, head);
        memcpy(out + step + 4, v1, N);
        kx_le_put_u32(out + 2 * step, head);
        memcpy(out + 2 * step + 4, v2, N);
        kx_le_put_u32(out + 3 * step, head);
        memcpy(out + 3 * step + 4, v3, N);
      }
      if (i == end) continue;
    }
    const auto *r = (const obj_val_ref *)slots[i];
    if (r == nullptr) {
      if (pos + 2 > cap) break;
      buf[pos] = 0;
      buf[pos + 1] = 0;
      pos += 2;
      ++i;
      continue;
    }
    const void *v = r->ptr;
    if (r->c_type != c || v == nullptr || pos + step > cap) break;
    kx_le_put_u32(buf + pos, head);
    memcpy(buf + pos + 4, v, N);
    pos += step;
    ++i;
  }
  w.pos = (udint4)pos;
  return i;
}

sdint4 write_slots(writer &w, const dhobj *o, sdint4 depth) {
  const dtype *elem = elem_of(o->type);
  udint4 i = 0;
  if (elem && elem->type == DT_INT) i = write_int_elems<4>(w, o);
  if (elem && elem->type == DT_BIGINT) i = write_int_elems<8>(w, o);
  const fld_node *f = elem ? nullptr : first_fld(o->type);
  for (; i < o->n_slot; ++i) {
    const dtype *ft = elem ? elem : f ? &f->type : nullptr;
    if (ft == nullptr) return EC_ZQL_INVALID_DESC_INDEX;
    if (f) f = f->next;
    sdint4 rc = zql_obj_fld_data_to_byte(w, ft, (const obj_val_ref *)o->slots[i], depth);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  return EC_ZQL_SUCCESS;
}

sdint4 write_node(writer &w, const coll_info *ci, const indtab_node *n, sdint4 depth) {
  sdint2 kc = (sdint2)n->key_c_type;
  if (kc == RAZA_C_CHAR) kc = RAZA_C_NCHAR;
  if (!zql_indtab_valid_key_type(kc)) return EC_ZQL_INVALID_C_TYPE;
  if (zql_dtype_key_is_str(ci->key.type)) {
    if (kc != RAZA_C_NCHAR) return EC_ZQL_INVALID_C_TYPE;
    sdint8 kl = n->key_len;
    if (kl == DSQL_NTS) kl = n->key ? (sdint8)strlen((const char *)n->key) : 0;
    if (kl < 0 || kl > 0x7FFFFFFF || (kl > 0 && n->key == nullptr)) return EC_ZQL_INVALID_DATA_LEN;
    if (!w.u32((udint4)kl) || !w.bytes(n->key, (udint4)kl)) return kFull;
  } else {
    if (kc == RAZA_C_NCHAR) return EC_ZQL_INVALID_C_TYPE;
    if (!w.u32((udint4)(sdint4)n->key_int)) return kFull;
  }
  obj_val_ref v{n->val_c_type, n->val, n->val_len};
  return zql_obj_fld_data_to_byte(w, &ci->elem, n->val_len == -1 ? nullptr : &v, depth);
}

// The body of a nested table or varray: element type, slot count, slots.
sdint4 zql_nsttab_varr_to_byte(writer &w, const dhobj *o, const coll_info *ci, sdint4 depth) {
  if (!w.u16((udint2)ci->elem.type) || !w.u32(o->n_slot)) return kFull;
  return write_slots(w, o, depth);
}

// The body of an index table: element type, node count, nodes in list
// order.
sdint4 zql_indtab_to_byte(writer &w, const dhobj *o, const coll_info *ci, sdint4 depth) {
  if (!w.u16((udint2)ci->elem.type) || !w.u32(o->n_node)) return kFull;
  sdint4 rc = EC_ZQL_SUCCESS;
  for (const indtab_node *n = o->node_first; n && rc == EC_ZQL_SUCCESS; n = n->next)
    rc = write_node(w, ci, n, depth);
  return rc;
}

sdint4 zql_cls_to_byte(writer &w, const dhobj *o, sdint4 depth) {
  const udint4 start = w.pos;
  const coll_info *ci = zql_dtype_coll(o->type);
  if (!w.u8(0)) return kFull;
  const udint4 at = w.pos;
  if (!w.u32(0)) return kFull;
  sdint4 rc = EC_ZQL_SUCCESS;
  if (ci == nullptr) {
    rc = write_slots(w, o, depth);
  } else {
    if (!w.u16(ci->kind)) return kFull;
    if (ci->kind == ZQL_COLL_NESTED_TABLE || ci->kind == ZQL_COLL_VARRAY)
      rc = zql_nsttab_varr_to_byte(w, o, ci, depth);
    else if (ci->kind == ZQL_COLL_INDEX_TABLE)
      rc = zql_indtab_to_byte(w, o, ci, depth);
  }
  if (rc != EC_ZQL_SUCCESS) return rc;
  w.close(at, start);
  return EC_ZQL_SUCCESS;
}

// Record, array and static array: the length word, the head of the kind,
// the slots.
sdint4 slots_to_byte(writer &w, const dhobj *o, sdint4 depth, udint4 head_words) {
  const udint4 start = w.pos;
  if (!w.u32(0)) return kFull;
  if (head_words > 0 && !w.u32(o->n_slot)) return kFull;
  for (udint4 k = 1; k < head_words; ++k)
    if (!w.u32(0)) return kFull;
  sdint4 rc = write_slots(w, o, depth);
  if (rc != EC_ZQL_SUCCESS) return rc;
  w.close(start, start);
  return EC_ZQL_SUCCESS;
}
sdint4 zql_record_to_byte(writer &w, const dhobj *o, sdint4 depth) {
  return slots_to_byte(w, o, depth, 0);
}
sdint4 zql_array_to_byte(writer &w, const dhobj *o, sdint4 depth) {
  return slots_to_byte(w, o, depth, 4);
}
sdint4 zql_sarray_to_byte(writer &w, const dhobj *o, sdint4 depth) {
  return slots_to_byte(w, o, depth, 1);
}

// The value of o by its type, nested values one level deeper.
sdint4 write_obj(writer &w, const dhobj *o, sdint4 depth) {
  if (depth > ZQL_OBJ_MAX_DEPTH) return kBadValue;
  const dtype *t = o->type;
  if (t == nullptr) return EC_ZQL_UNKNOWN_OBJ_TYPE;
  if (!is_obj(t)) return EC_ZQL_SUCCESS;
  if (zql_dtype_is_cls(t)) return zql_cls_to_byte(w, o, depth);
  if (t->type == DT_ARRAY) return zql_array_to_byte(w, o, depth);
  if (t->type == DT_SARRAY) return zql_sarray_to_byte(w, o, depth);
  return zql_record_to_byte(w, o, depth);
}

// ---- reader ---------------------------------------------------------------------

constexpr udint4 kCells = 1000;

struct ctx_entry {
  udint4 seq;
  dhobj *obj;
  ctx_entry *chain;
  ctx_entry *next;
};

struct read_ctx {
  ctx_entry *cells[kCells];
  udint4 next_seq;
  udint4 count;
  ctx_entry *first, *last;
};

udint4 cell_of(udint4 n) { return (n ^ 0x62946a4fu) % kCells; }

// The table is made for the first class of a value: arrays and records of
// scalars never pay for it.
sdint4 zql_unpack_add_obj(read_ctx **cp, dhobj *o) {
  if (*cp == nullptr) {
    *cp = (read_ctx *)di_malloc(nullptr, sizeof(read_ctx), KX_FLINE);
    if (*cp == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    memset(*cp, 0, sizeof **cp);
  }
  read_ctx *c = *cp;
  auto *e = (ctx_entry *)di_malloc(nullptr, sizeof(ctx_entry), KX_FLINE);
  if (e == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  e->seq = c->next_seq++;
  e->obj = o;
  udint4 k = cell_of(e->seq);
  e->chain = c->cells[k];
  c->cells[k] = e;
  e->next = nullptr;
  if (c->last)
    c->last->next = e;
  else
    c->first = e;
  c->last = e;
  ++c->count;
  return EC_ZQL_SUCCESS;
}

dhobj *find_obj(const read_ctx *c, udint4 seq) {
  if (c == nullptr) return nullptr;
  for (ctx_entry *e = c->cells[cell_of(seq)]; e; e = e->chain)
    if (e->seq == seq) return e->obj;
  return nullptr;
}

struct reader {
  const udbyte *d;
  udint4 len;
  udint4 pos;
  read_ctx *ctx;
  dhobj *root;  // the object whose arena holds the scalar values
  bool has(udint8 n) const { return (udint8)pos + n <= len; }
  bool u8(udbyte *v) {
    if (!has(1)) return false;
    *v = d[pos++];
    return true;
  }
  bool u16(udint2 *v) {
    if (!has(2)) return false;
    *v = kx_le_get_u16(d + pos);
    pos += 2;
    return true;
  }
  bool u32(udint4 *v) {
    if (!has(4)) return false;
    *v = kx_le_get_u32(d + pos);
    pos += 4;
    return true;
  }
};

sdint4 read_obj(reader &r, dhobj *o, sdint4 depth);

// Bytes of the database form into a private holder of the value's arena.
sdint4 hold(reader &r, udint4 n, void **out) {
  if (!r.has(n)) return kBadValue;
  obj_val_hold *h = zql_obj_pool_hold(r.root, n);
  if (h == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (n) memcpy(h->data, r.d + r.pos, n);
  r.pos += n;
  *out = h;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_cls_fld_data_from_byte(reader &r, dhobj *parent, const dtype *ft, void **slot,
                                  sdint4 depth) {
  *slot = nullptr;
  udbyte reserved, present;
  if (!r.u8(&reserved) || !r.u8(&present)) return kBadValue;
  if (present == 0) return EC_ZQL_SUCCESS;
  if (present != 1) return kBadValue;
  if (is_obj(ft)) {
    auto *n = (dhobj *)di_malloc(nullptr, sizeof(dhobj), KX_FLINE);
    if (n == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    memset(n, 0, sizeof *n);
    zql_init_obj(parent, 1, ft, n, parent->state);
    sdint4 rc = zql_gen_obj_val_fld(n);
    if (rc == EC_ZQL_SUCCESS) rc = read_obj(r, n, depth + 1);
    if (rc != EC_ZQL_SUCCESS) {
      zql_free_obj_val(n);
      zql_deinit_obj(n);
      di_free(nullptr, n);
      return rc;
    }
    *slot = n;
    return EC_ZQL_SUCCESS;
  }
  if (is_lob(ft)) {
    udint4 n;
    if (!r.u32(&n)) return kBadValue;
    return hold(r, n, slot);
  }
  udint2 n;
  if (!r.u16(&n)) return kBadValue;
  return hold(r, n, slot);
}

// Packs the values of up to run elements of head (N bytes each, or n when
// N is 0) from p into vals; stops at the first other head. The count packed.
template <udint4 N>
udint4 pack_run(const udbyte *p, udbyte *vals, udint4 run, udint4 head, udint4 n = N) {
  const udint4 w = N ? N : n, step = 4 + w;
  if (N) {
    // The usual case, every head alike: checked and copied in one pass
    // without an exit, which the compiler widens. The values land in the
    // object's own block before their heads are known good; a run with
    // another head is copied again below, up to that head.
    udint4 other = 0;
    for (udint4 k = 0; k < run; ++k) {
      other |= kx_le_get_u32(p + (size_t)k * step) ^ head;
      memcpy(vals + (size_t)k * N, p + (size_t)k * step + 4, N);
    }
    if (other == 0) return run;
  }
  udint4 i = 0;
  for (; i < run; ++i, p += step, vals += w) {
    if (kx_le_get_u32(p) != head) break;
    if (N)
      memcpy(vals, p + 4, N);
    else
      memcpy(vals, p + 4, w);
  }
  return i;
}

// Scalar elements present with the length of the first one, read in one
// pass into holders reserved together: the same checks as zql_cls_fld_data_from_byte (the
// head bytes 0 and 1, the length, the bytes within the data). The first
// element of another form (NULL, another length, a bad head) ends the run;
// the general reader takes it from there. The elements read, or -70017.
sdint4 read_scalar_run(reader &r, dhobj *o, const dtype *et, udint4 first, udint4 count,
                       udint4 *done) {
  *done = 0;
  if (count < 2 || is_obj(et) || is_lob(et) || !r.has(4)) return EC_ZQL_SUCCESS;
  const udbyte *p = r.d + r.pos;
  if (p[0] != 0 || p[1] != 1) return EC_ZQL_SUCCESS;
  const udint4 n = kx_le_get_u16(p + 2), step = 4 + n;
  const udint8 fit = (udint8)(r.len - r.pos) / step;
  const udint4 run = fit < count ? (udint4)fit : count;
  if (run < 2) return EC_ZQL_SUCCESS;
  const udint4 head = 0x100u | (n << 16);
  if (o->pack == nullptr) {
    // The object's first run: its values packed, the slots left null.
    const size_t top = (sizeof(obj_val_pack) + 7) & ~(size_t)7;
    const size_t want = top + (size_t)run * n;
    auto *blk = (udbyte *)zql_obj_pool_bytes(r.root, want);
    if (blk == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    udbyte *vals = blk + top;
    udint4 i = n == 4   ? pack_run<4>(p, vals, run, head)
               : n == 8 ? pack_run<8>(p, vals, run, head)
                        : pack_run<0>(p, vals, run, head, n);
    const size_t kept = i ? top + (size_t)i * n : 0;
    zql_obj_pool_unbytes(r.root, ((want + 7) & ~(size_t)7) - ((kept + 7) & ~(size_t)7));
    if (i) {
      auto *pk = (obj_val_pack *)blk;
      pk->first = first;
      pk->count = i;
      pk->len = n;
      pk->vals = vals;
      o->pack = pk;
    }
    r.pos += i * step;
    *done = i;
    return EC_ZQL_SUCCESS;
  }
  obj_val_hold *h = zql_obj_pool_holds(r.root, n, run);
  if (h == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  const size_t stride = ZQL_OBJ_HOLD_STRIDE(n);
  void **slot = o->slots + first;
  auto *x = (udbyte *)h;
  udint4 i = 0;
  for (; i < run; ++i, p += step, x += stride) {
    if (kx_le_get_u32(p) != head) break;
    auto *v = (obj_val_hold *)x;
    v->data = (udbyte *)(v + 1);
    v->len = n;
    v->pooled = 1;
    copy_n(v->data, p + 4, n);
    slot[i] = v;
  }
  zql_obj_pool_unhold(r.root, n, run - i);
  r.pos += i * step;
  *done = i;
  return EC_ZQL_SUCCESS;
}

// count elements of type et into slots from first on.
sdint4 read_elems(reader &r, dhobj *o, const dtype *et, udint4 first, udint4 count, sdint4 depth) {
  udint4 i = 0;
  if (sdint4 rc = read_scalar_run(r, o, et, first, count, &i); rc != EC_ZQL_SUCCESS) return rc;
  for (; i < count; ++i) {
    sdint4 rc = zql_cls_fld_data_from_byte(r, o, et, &o->slots[first + i], depth);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  return EC_ZQL_SUCCESS;
}

// The fields of a record or class into its slots, walking the field nodes.
sdint4 read_flds(reader &r, dhobj *o, sdint4 depth) {
  const fld_node *f = first_fld(o->type);
  for (udint4 i = 0; i < o->n_slot; ++i, f = f->next) {
    if (f == nullptr) return kBadValue;
    sdint4 rc = zql_cls_fld_data_from_byte(r, o, &f->type, &o->slots[i], depth);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  return EC_ZQL_SUCCESS;
}

// Each element takes at least its two head bytes: a count the data cannot
// hold is refused before any slot is made.
bool count_fits(const reader &r, udint8 count, udint4 end, udint4 per) {
  return count * per <= (udint8)(end - r.pos);
}

// The end of a composite value of length word l starting at start.
bool value_end(const reader &r, udint4 start, udint4 l, udint4 head, udint4 *end) {
  if (l < head || (udint8)start + l > r.len) return false;
  *end = start + l;
  return true;
}

sdint4 grow(dhobj *o, udint4 n, udint4 *first) {
  *first = o->n_slot;
  return zql_inc_obj_val_fld(o, n);
}

sdint4 read_node(reader &r, dhobj *o, const coll_info *ci, void **slot, sdint4 depth) {
  auto *n = (indtab_node *)di_malloc(nullptr, sizeof(indtab_node), KX_FLINE);
  if (n == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  memset(n, 0, sizeof *n);
  sdint4 rc = EC_ZQL_SUCCESS;
  udint4 k;
  if (!r.u32(&k)) {
    rc = kBadValue;
  } else if (zql_dtype_key_is_str(ci->key.type)) {
    if (!r.has(k)) {
      rc = kBadValue;
    } else if ((n->key = di_malloc(nullptr, (size_t)k + 1, KX_FLINE)) == nullptr) {
      rc = EC_ZQL_OUT_OF_MEMORY;
    } else {
      memcpy(n->key, r.d + r.pos, k);
      ((char *)n->key)[k] = '\0';
      r.pos += k;
      n->key_len = k;
    }
  } else {
    n->key_int = (sdint4)k;
    n->key_len = -1;
  }
  if (rc == EC_ZQL_SUCCESS) rc = zql_cls_fld_data_from_byte(r, o, &ci->elem, &n->val, depth);
  if (rc != EC_ZQL_SUCCESS) {
    if (n->key_len >= 0) di_free(nullptr, n->key);
    di_free(nullptr, n);
    return rc;
  }
  *slot = n;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_cls_from_byte(reader &r, dhobj *o, sdint4 depth) {
  const cls_desc *c = zql_dtype_cls(o->type);
  if (c->kind >= 6 && c->kind <= 8) return EC_ZQL_INVALID_DB_TYPE;
  const udint4 start = r.pos;
  udbyte flag;
  if (!r.u8(&flag)) return kBadValue;
  if (flag != 0) {
    udint4 seq;
    if (!r.u32(&seq)) return kBadValue;
    dhobj *ref = find_obj(r.ctx, seq);
    // Only a class of this very type can lend its values.
    if (ref == nullptr || !zql_type_is_same(ref->type, o->type)) return kBadValue;
    return zql_assign_obj_val(ref->n_slot, ref->slots, ref->pack, o);
  }
  sdint4 rc = zql_unpack_add_obj(&r.ctx, o);
  if (rc != EC_ZQL_SUCCESS) return rc;
  udint4 l, end;
  if (!r.u32(&l) || !value_end(r, start, l, 5, &end)) return kBadValue;
  const coll_info *ci = zql_dtype_coll(o->type);
  if (ci == nullptr) {
    rc = read_flds(r, o, depth);
  } else {
    udint2 kind;
    if (!r.u16(&kind) || kind != ci->kind) return kBadValue;
    if (kind == ZQL_COLL_NESTED_TABLE || kind == ZQL_COLL_VARRAY || kind == ZQL_COLL_INDEX_TABLE) {
      udint2 et;
      udint4 count, first;
      if (!r.u16(&et) || !r.u32(&count)) return kBadValue;
      if (et != (udint2)ci->elem.type) return kBadValue;
      if (!count_fits(r, count, end, kind == ZQL_COLL_INDEX_TABLE ? 6 : 2)) return kBadValue;
      if (grow(o, count, &first) != EC_ZQL_SUCCESS) return EC_ZQL_OUT_OF_MEMORY;
      if (kind != ZQL_COLL_INDEX_TABLE) {
        rc = read_elems(r, o, &ci->elem, first, count, depth);
      } else {
        for (udint4 i = 0; i < count && rc == EC_ZQL_SUCCESS; ++i)
          rc = read_node(r, o, ci, &o->slots[first + i], depth);
      }
    }
  }
  if (rc != EC_ZQL_SUCCESS) return rc;
  return r.pos == end ? EC_ZQL_SUCCESS : kBadValue;
}

// A value's length word: the end of the value, which takes at least head
// bytes.
bool value_head(reader &r, udint4 head, udint4 *end) {
  const udint4 start = r.pos;
  udint4 l;
  return r.u32(&l) && value_end(r, start, l, head, end);
}

sdint4 zql_record_from_byte(reader &r, dhobj *o, sdint4 depth) {
  udint4 end;
  if (!value_head(r, 4, &end)) return kBadValue;
  sdint4 rc = read_flds(r, o, depth);
  if (rc != EC_ZQL_SUCCESS) return rc;
  return r.pos == end ? EC_ZQL_SUCCESS : kBadValue;
}

sdint4 zql_array_from_byte(reader &r, dhobj *o, sdint4 depth) {
  udint4 end, count, w3, w4, w5, first;
  if (!value_head(r, 20, &end) || !r.u32(&count) || !r.u32(&w3) || !r.u32(&w4) || !r.u32(&w5))
    return kBadValue;
  (void)w3;
  udint8 skip = ((udint8)w4 + w5) * 4;
  if ((udint8)r.pos + skip > end) return kBadValue;
  r.pos += (udint4)skip;
  if (!count_fits(r, count, end, 2)) return kBadValue;
  if (grow(o, count, &first) != EC_ZQL_SUCCESS) return EC_ZQL_OUT_OF_MEMORY;
  sdint4 rc = read_elems(r, o, &zql_dtype_arr(o->type)->elem, first, count, depth);
  if (rc != EC_ZQL_SUCCESS) return rc;
  return r.pos == end ? EC_ZQL_SUCCESS : kBadValue;
}

sdint4 zql_sarray_from_byte(reader &r, dhobj *o, sdint4 depth) {
  udint4 end, count;
  if (!value_head(r, 8, &end) || !r.u32(&count)) return kBadValue;
  if (count > o->n_slot) return kBadValue;
  sdint4 rc = read_elems(r, o, &zql_dtype_arr(o->type)->elem, 0, count, depth);
  if (rc != EC_ZQL_SUCCESS) return rc;
  return r.pos == end ? EC_ZQL_SUCCESS : kBadValue;
}

// The value of o by its type, nested values one level deeper.
sdint4 read_obj(reader &r, dhobj *o, sdint4 depth) {
  if (depth > ZQL_OBJ_MAX_DEPTH) return kBadValue;
  const dtype *t = o->type;
  if (t == nullptr) return EC_ZQL_UNKNOWN_OBJ_TYPE;
  if (!is_obj(t)) return EC_ZQL_SUCCESS;
  if (zql_dtype_is_cls(t)) return zql_cls_from_byte(r, o, depth);
  if (t->type == DT_RECORD) return zql_record_from_byte(r, o, depth);
  if (t->type == DT_ARRAY) return zql_array_from_byte(r, o, depth);
  return zql_sarray_from_byte(r, o, depth);
}

}  // namespace

extern "C" {

sdint4 zql_assign_obj_val(udint4 n_slot, void **slots, const obj_val_pack *pack, dhobj *o) {
  if (o->n_slot < n_slot) {
    udint4 first;
    if (grow(o, n_slot - o->n_slot, &first) != EC_ZQL_SUCCESS) return EC_ZQL_OUT_OF_MEMORY;
  }
  if (n_slot) memcpy(o->slots, slots, n_slot * sizeof(void *));
  o->pack = pack;
  o->borrowed = 1;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_comp_data_to_byte(udbyte *buf, udint4 cap, zone_info *ctx, const dhobj *o, udint4 *pos) {
  if (*pos > cap) return kFull;
  zone_info def;
  if (ctx == nullptr) {
    zql_init_zone_info(&def, zql_obj_con(o));
    ctx = &def;
  }
  writer w{buf, cap, *pos, ctx};
  sdint4 rc = write_obj(w, o, 0);
  if (rc == EC_ZQL_SUCCESS) *pos = w.pos;
  return rc;
}

sdint4 zql_comp_data_byte_len(zone_info *ctx, const dhobj *o, udint4 *len_out) {
  udint4 cap = 4096;
  for (;;) {
    auto *tmp = (udbyte *)di_malloc(nullptr, cap, KX_FLINE);
    if (tmp == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    udint4 pos = 0;
    sdint4 rc = zql_comp_data_to_byte(tmp, cap, ctx, o, &pos);
    di_free(nullptr, tmp);
    if (rc == EC_ZQL_SUCCESS) *len_out = pos;
    if (rc != kFull) return rc;
    if (cap >= 0x40000000u) return kFull;
    cap *= 2;
  }
}

sdint4 zql_comp_data_from_byte(const udbyte *data, udint4 len, dhobj *o, udint4 *used_out) {
  if (data == nullptr && len > 0) return kBadValue;
  reader r{data, len, 0, nullptr, o};
  sdint4 rc = read_obj(r, o, 0);
  if (read_ctx *c = r.ctx) {
    while (ctx_entry *e = c->first) {
      c->first = e->next;
      di_free(nullptr, e);
    }
    di_free(nullptr, c);
  }
  if (rc == EC_ZQL_SUCCESS && used_out) *used_out = r.pos;
  return rc;
}

void zql_obj_prepare_read(dhobj *o, sdint4 tz) {
  zql_clear_obj_val(o);
  o->state = ZQL_OBJ_READ;
  o->tz = tz;
}

sdint4 zql_obj_to_cls_image(zone_info *ctx, const dhobj *o, udbyte *buf, udint4 cap) {
  if (o->type == nullptr) return EC_ZQL_UNKNOWN_OBJ_TYPE;
  const udint4 l = zql_calc_type_desc_len(o->type);
  if ((udint8)l + 8 > cap) return kFull;
  kx_le_put_u32(buf, ZQL_CLS_IMAGE_MAGIC);
  kx_le_put_u32(buf + 4, l);
  zql_get_type_desc(o->type, buf + 8);
  udint4 pos = 8 + l;
  sdint4 rc = zql_comp_data_to_byte(buf, cap, ctx, o, &pos);
  return rc == EC_ZQL_SUCCESS ? (sdint4)pos : rc;
}

sdint4 zql_obj_from_cls_image(const udbyte *data, udint4 len, dhobj *o, sdint4 adjust,
                              sdint4 code_page, sdint4 tz) {
  if (o->type == nullptr) return EC_ZQL_UNKNOWN_OBJ_TYPE;
  udbyte *desc = nullptr;
  udint4 l = 0;
  sdint4 kind = zql_is_valid_cls_data(data, len, o->type, &desc, &l);
  if (kind < 0) return kind;
  sdint4 rc = EC_ZQL_SUCCESS;
  if (kind == 0) {
    rc = kBadValue;
  } else if (kind == 2) {
    if (!adjust || !zql_can_adjust_obj_data(data + 8, l, o->type, code_page))
      rc = EC_ZQL_INVALID_C_TYPE;
  }
  if (kind != 1) di_free(nullptr, desc);
  if (rc != EC_ZQL_SUCCESS) return rc;
  zql_obj_prepare_read(o, tz);
  rc = zql_comp_data_from_byte(data + 8 + l, len - 8 - l, o, nullptr);
  if (rc != EC_ZQL_SUCCESS) zql_clear_obj_val(o);
  return rc;
}

}  // extern "C"
