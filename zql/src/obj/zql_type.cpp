// Composite parts of client type descriptors and their serialised forms.
#include "zql/src/obj/zql_type.h"

#include <string.h>
#include <strings.h>

#include "base/kx_cp_id.h"
#include "base/kx_le.h"
#include "dta/ntype.h"
#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// Builds, reads, writes, compares, copies and frees the trees of parts that describe arrays,
// records and classes and hang on a dtype's comp pointer. The request form names a class without
// its fields, the reply form brings them along, and the compact form stands at the head of a class
// image, where it is checked against a type. Parts are allocated zeroed, and reading and copying
// attach them before filling them, so a tree that fails halfway can go to zql_free_type_desc.
// Copies are deep, because freeing a dtype frees the whole tree below it. When the library loads,
// entry points are stored in tables of other layers.
template <class T>
T *alloc_zero() {
  auto *p = (T *)di_malloc(nullptr, sizeof(T), KX_FLINE);
  if (p) memset(p, 0, sizeof(T));
  return p;
}

bool is_arr(sdint4 type) { return type == DT_ARRAY || type == DT_SARRAY; }

// Adds at the tail, since the order of the fields is part of the type. The list takes the node
// over, and free_flds releases it.
void fld_append(fld_list *l, fld_node *n) {
  n->next = nullptr;
  n->prev = l->last;
  if (l->last)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  ++l->count;
}

// Nested fields are released by recursion through zql_free_type_desc. The list ends empty with a
// count of 0, so it could be filled again.
void free_flds(fld_list *l) {
  while (fld_node *n = l->first) {
    l->first = n->next;
    --l->count;
    zql_free_type_desc(&n->type);
    di_free(nullptr, n);
  }
  l->last = nullptr;
}

// A null name gives the empty string. A longer name is cut to cap - 1 bytes without an error, so
// dst is terminated either way.
void set_name(char *dst, size_t cap, const char *name) {
  size_t n = name ? strnlen(name, cap - 1) : 0;
  if (n) memcpy(dst, name, n);
  dst[n] = '\0';
}

// ---- request form -------------------------------------------------------------

struct writer {
  udbyte *dst;
  udint4 cap;
  udint8 pos;
  // pos moves on even when nothing is stored, so a null dst just measures. A piece is stored whole
  // or not at all; once one does not fit, pos is past cap and the later ones are dropped too. pos
  // has 64 bits, so the sum in the test does not wrap.
  void put(const void *p, udint4 n) {
    if (dst && pos + n <= cap) memcpy(dst + pos, p, n);
    pos += n;
  }
  void u16(udint2 v) {
    udbyte b[2];
    kx_le_put_u16(b, v);
    put(b, 2);
  }
  void u32(udint4 v) {
    udbyte b[4];
    kx_le_put_u32(b, v);
    put(b, 4);
  }
  void name(const char *s, size_t cap_) {
    // A name goes out as its u16 length and the bytes without a terminator: AB gives 02 00 41 42.
    udint2 n = (udint2)strnlen(s, cap_);
    u16(n);
    put(s, n);
  }
};

// Writes depth first, with a limit on nesting so that the recursion ends. A composite type without
// its part is refused, but a BLOB of object scale is written as three plain words before that test
// and needs no part.
sdint4 pack(writer &w, const dtype *t, sdint4 level, sdint4 depth) {
  if (depth > ZQL_TYPE_MAX_DEPTH) return EC_ZQL_INVALID_COMM_MSG;
  if (t->type == DT_BLOB && t->scale == DT_BLOB_OBJ_SCALE) {
    w.u32(DT_BLOB);
    w.u32((udint4)t->len);
    w.u32(DT_BLOB_OBJ_SCALE);
    return EC_ZQL_SUCCESS;
  }
  if (zql_dtype_is_obj_low(t->type) && t->comp == nullptr) return EC_ZQL_INVALID_OBJ_DESC;
  switch (t->type) {
    case DT_ARRAY:
    case DT_SARRAY: {
      const arr_desc *a = zql_dtype_arr(t);
      // The order is type code, name, two zero words, count, element. A static array of 10 with an
      // empty name and a scalar element takes 4 + 2 + 8 + 4 + 12 = 30 bytes; a dynamic array
      // writes a count of 0.
      w.u32((udint4)t->type);
      w.name(a->name, ZQL_ARR_NAME_BUF);
      w.u32(0);
      w.u32(0);
      w.u32(t->type == DT_SARRAY ? (udint4)a->count : 0);
      return pack(w, &a->elem, level, depth + 1);
    }
    case DT_RECORD: {
      const rec_desc *r = zql_dtype_rec(t);
      w.u32(DT_RECORD);
      w.name(r->name, ZQL_REC_NAME_BUF);
      w.u32(0);
      w.u32(0);
      w.u16(r->n_fld);
      for (const fld_node *n = r->flds.first; n; n = n->next) {
        sdint4 rc = pack(w, &n->type, level, depth + 1);
        if (rc != EC_ZQL_SUCCESS) return rc;
      }
      return EC_ZQL_SUCCESS;
    }
    case DT_CLASS: {
      // A class goes out by name, kind and cls_ref, so there is no recursion into its fields. A
      // collection adds ten bytes, which are zero when its coll_info is absent.
      const cls_desc *c = zql_dtype_cls(t);
      w.u32(DT_CLASS);
      w.name(c->name, ZQL_CLS_NAME_BUF);
      w.u32((udint4)c->kind);
      w.u32((udint4)c->cls_ref);
      if (c->kind == ZQL_CLS_KIND_COLL) {
        const coll_info *ci = c->coll;
        w.u32(ci ? (udint4)ci->word1 : 0);
        w.u32(ci ? (udint4)ci->word2 : 0);
        w.u16(ci ? ci->word3 : 0);
      }
      return EC_ZQL_SUCCESS;
    }
    default:
      w.u32((udint4)t->type);
      // Below protocol level 2 a DT_DEC of scale 129 is sent with length 20 and scale 0; in other
      // cases the type's own numbers are sent.
      if (level < 2 && t->type == DT_DEC && t->scale == 129) {
        w.u32(20);
        w.u32(0);
      } else {
        w.u32((udint4)t->len);
        w.u32((udint4)t->scale);
      }
      return EC_ZQL_SUCCESS;
  }
}

// ---- reply form ------------------------------------------------------------------

struct reader {
  const udbyte *data;
  udint4 len;
  udint8 pos;
  // pos has 64 bits, so adding a 32-bit length read from the data cannot wrap and slip past the
  // test.
  bool has(udint8 n) const { return pos + n <= len; }
  bool u16(udint2 *v) {
    if (!has(2)) return false;
    *v = kx_le_get_u16(data + pos);
    pos += 2;
    return true;
  }
  bool u32(udint4 *v) {
    if (!has(4)) return false;
    *v = kx_le_get_u32(data + pos);
    pos += 4;
    return true;
  }
  bool i32(sdint4 *v) { return u32((udint4 *)v); }
  bool skip(udint4 n) {
    if (!has(n)) return false;
    pos += n;
    return true;
  }
  // A name into buf of cap bytes (terminator included).
  bool name(char *buf, size_t cap) {
    udint2 n;
    // A name that does not fit is refused rather than cut. cap counts the terminator, so a cap of
    // 129 admits 128 bytes.
    if (!u16(&n) || n >= cap || !has(n)) return false;
    memcpy(buf, data + pos, n);
    buf[n] = '\0';
    pos += n;
    return true;
  }
};

constexpr sdint4 kBad = EC_ZQL_INVALID_COMM_MSG;

sdint4 unpack(reader &r, dtype *t, sdint4 depth);

sdint4 unpack_flds(reader &r, fld_list *l, udint2 n, sdint4 depth) {
  for (udint2 i = 0; i < n; ++i) {
    auto *f = alloc_zero<fld_node>();
    if (f == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    // The node joins the list before it is read, so that after a failure the part already built
    // hangs in the tree and is freed with it.
    fld_append(l, f);
    sdint4 rc = unpack(r, &f->type, depth + 1);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  return EC_ZQL_SUCCESS;
}

// Reads one type of the reply form with the types nested in it. On failure t may hold a half-built
// tree that the caller has to free with zql_free_type_desc; t is reset first, so that holds even
// when the first read fails.
sdint4 unpack(reader &r, dtype *t, sdint4 depth) {
  *t = dtype{0, 0, 0, nullptr};
  if (depth > ZQL_TYPE_MAX_DEPTH) return kBad;
  udint4 code;
  if (!r.u32(&code)) return kBad;
  t->type = (sdint4)code;
  switch (t->type) {
    case DT_ARRAY:
    case DT_SARRAY: {
      auto *a = alloc_zero<arr_desc>();
      if (a == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      t->comp = a;
      if (!r.name(a->name, ZQL_ARR_NAME_BUF)) return kBad;
      // Both kinds of array have 20 bytes between the name and the element. A static array has its
      // count in the last four of them, and a dynamic one passes over them all.
      if (t->type == DT_ARRAY) {
        if (!r.skip(20)) return kBad;
      } else {
        if (!r.skip(16) || !r.i32(&a->count)) return kBad;
        if (a->count < 0) return kBad;
      }
      return unpack(r, &a->elem, depth + 1);
    }
    case DT_RECORD: {
      auto *rc = alloc_zero<rec_desc>();
      if (rc == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      t->comp = rc;
      if (!r.name(rc->name, ZQL_REC_NAME_BUF) || !r.skip(16) || !r.u16(&rc->n_fld)) return kBad;
      return unpack_flds(r, &rc->flds, rc->n_fld, depth);
    }
    case DT_CLASS: {
      auto *c = alloc_zero<cls_desc>();
      if (c == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      // The ids start at -1 so that a class whose reading breaks off does not show 0 as if it had
      // been read.
      c->schema_id = c->kind = c->cls_ref = -1;
      t->comp = c;
      if (!r.name(c->name, ZQL_CLS_NAME_BUF) || !r.i32(&c->schema_id) || !r.skip(4) ||
          !r.i32(&c->kind) || !r.i32(&c->cls_ref))
        return kBad;
      // A collection has types in place of a field list: the key type for an index table, then the
      // element type. Reading a key for another kind would take the element for it and lose the
      // place in the data.
      if (c->kind == ZQL_CLS_KIND_COLL) {
        auto *ci = alloc_zero<coll_info>();
        if (ci == nullptr) return EC_ZQL_OUT_OF_MEMORY;
        c->coll = ci;
        if (!r.i32(&ci->word1) || !r.i32(&ci->word2) || !r.u16(&ci->word3) || !r.u16(&ci->kind) ||
            !r.i32(&ci->param))
          return kBad;
        if (ci->kind == ZQL_COLL_INDEX_TABLE) {
          sdint4 rc = unpack(r, &ci->key, depth + 1);
          if (rc != EC_ZQL_SUCCESS) return rc;
        }
        return unpack(r, &ci->elem, depth + 1);
      }
      udint2 n;
      if (!r.u16(&n)) return kBad;
      c->n_fld = n;
      return unpack_flds(r, &c->flds, n, depth);
    }
    default: {
      // Codes that are not supported are refused before length and scale are read, and DT_BOOLEAN
      // gets an error code of its own.
      if (!zql_is_support_dtype(t->type, 0))
        return t->type == DT_BOOLEAN ? EC_ZQL_INVALID_BOOLEAN_TYPE : EC_ZQL_UNKNOWN_DATA_TYPE;
      if (!r.i32(&t->len) || !r.i32(&t->scale)) return kBad;
      return EC_ZQL_SUCCESS;
    }
  }
}

// ---- compact description -----------------------------------------------------------

struct cwriter {
  // The pointer moves without a bound, so the buffer must have the size that compact_len gives for
  // the same type.
  udbyte *p;
  void u8(udbyte v) { *p++ = v; }
  void u16(udint2 v) {
    kx_le_put_u16(p, v);
    p += 2;
  }
  void i32(sdint4 v) {
    kx_le_put_u32(p, (udint4)v);
    p += 4;
  }
};

// A type written as a plain scalar: no composite part to describe.
bool compact_scalar(const dtype *t) { return t->comp == nullptr || !zql_dtype_is_obj(t); }

// compact_len walks the same branches to size the buffer, and adjust reads the same layout back,
// so the three must change together. A record of two scalars takes 4 + 6 + 6 = 16 bytes.
void compact(cwriter &w, const dtype *t) {
  if (zql_dtype_is_cls(t) && t->comp) {
    const cls_desc *c = zql_dtype_cls(t);
    w.u16(DT_CLASS);
    if (c->kind == ZQL_CLS_KIND_COLL && c->coll) {
      // The byte after the class code tells a collection, 1, from a plain class, 0, and so what
      // follows it.
      w.u8(1);
      w.u16(c->coll->kind);
      w.i32(c->coll->param);
      if (c->coll->kind == ZQL_COLL_INDEX_TABLE) compact(w, &c->coll->key);
      compact(w, &c->coll->elem);
    } else {
      w.u8(0);
      w.u16((udint2)c->flds.count);
      for (const fld_node *n = c->flds.first; n; n = n->next) compact(w, &n->type);
    }
    return;
  }
  // Length and scale are written as zero, so BLOB types that differ in these alone get equal
  // descriptions.
  if (t->type == DT_BLOB) {
    w.u16(DT_BLOB);
    w.u16(0);
    w.u16(0);
    return;
  }
  if (!compact_scalar(t)) {
    switch (t->type) {
      case DT_RECORD: {
        const rec_desc *r = zql_dtype_rec(t);
        w.u16(DT_RECORD);
        w.u16((udint2)r->flds.count);
        for (const fld_node *n = r->flds.first; n; n = n->next) compact(w, &n->type);
        return;
      }
      case DT_ARRAY:
        w.u16(DT_ARRAY);
        compact(w, &zql_dtype_arr(t)->elem);
        return;
      case DT_SARRAY:
        w.u16(DT_SARRAY);
        w.i32(zql_dtype_arr(t)->count);
        compact(w, &zql_dtype_arr(t)->elem);
        return;
      default:
        break;
    }
  }
  w.u16((udint2)t->type);
  bool by_chars = t->type >= DT_CHAR && t->type <= DT_VARCHAR && (t->scale == 7 || t->scale == 8);
  w.u16((udint2)(by_chars ? zql_dtype_char_len(t) : t->len));
  w.u16((udint2)t->scale);
}

// The fixed parts are 9 bytes for a collection (code 2, flag 1, kind 2, param 4), 5 for a class, 4
// for a record, 6 for a static and 2 for a dynamic array; the nested types are added to them. A
// scalar or a BLOB takes 6.
udint4 compact_len(const dtype *t) {
  if (zql_dtype_is_cls(t) && t->comp) {
    const cls_desc *c = zql_dtype_cls(t);
    if (c->kind == ZQL_CLS_KIND_COLL && c->coll) {
      udint4 n = 9 + compact_len(&c->coll->elem);
      if (c->coll->kind == ZQL_COLL_INDEX_TABLE) n += compact_len(&c->coll->key);
      return n;
    }
    udint4 n = 5;
    for (const fld_node *f = c->flds.first; f; f = f->next) n += compact_len(&f->type);
    return n;
  }
  if (t->type == DT_BLOB || compact_scalar(t)) return 6;
  switch (t->type) {
    case DT_RECORD: {
      udint4 n = 4;
      for (const fld_node *f = zql_dtype_rec(t)->flds.first; f; f = f->next)
        n += compact_len(&f->type);
      return n;
    }
    case DT_ARRAY:
      return 2 + compact_len(&zql_dtype_arr(t)->elem);
    case DT_SARRAY:
      return 6 + compact_len(&zql_dtype_arr(t)->elem);
    default:
      return 6;
  }
}

// ---- adaptation ---------------------------------------------------------------------

struct creader {
  const udbyte *d;
  udint4 len;
  // The position belongs to the caller, so a description that lies within longer data can be
  // tested, and after a match the caller finds the position just behind it.
  udint4 *pos;
  bool u8(udbyte *v) {
    if (*pos + 1u > len) return false;
    *v = d[(*pos)++];
    return true;
  }
  bool u16(udint2 *v) {
    if ((udint8)*pos + 2 > len) return false;
    *v = kx_le_get_u16(d + *pos);
    *pos += 2;
    return true;
  }
  bool i32(sdint4 *v) {
    if ((udint8)*pos + 4 > len) return false;
    *v = kx_le_get_i32(d + *pos);
    *pos += 4;
    return true;
  }
};

bool adjust_flds(creader &r, const fld_list *l, sdint4 cp, sdint4 depth);

// Walks the description and the type in step and stops at the first difference. After a mismatch
// the position is wherever the walk ended and tells the caller nothing.
bool adjust(creader &r, const dtype *t, sdint4 cp, sdint4 depth) {
  if (depth > ZQL_TYPE_MAX_DEPTH) return false;
  udint2 code;
  if (!r.u16(&code)) return false;
  if (zql_dtype_is_cls(t) && t->comp) {
    const cls_desc *c = zql_dtype_cls(t);
    udbyte flag;
    if (code != DT_CLASS || !r.u8(&flag)) return false;
    if (c->kind == ZQL_CLS_KIND_COLL && c->coll) {
      udint2 kind;
      sdint4 param;
      if (flag != 1 || !r.u16(&kind) || !r.i32(&param)) return false;
      // The collection's kind and param must be equal; the key and element types below may still
      // adapt by the rules for their own type.
      if (kind != c->coll->kind || param != c->coll->param) return false;
      if (kind == ZQL_COLL_INDEX_TABLE && !adjust(r, &c->coll->key, cp, depth + 1)) return false;
      return adjust(r, &c->coll->elem, cp, depth + 1);
    }
    udint2 n;
    if (flag != 0 || !r.u16(&n) || n != c->flds.count) return false;
    return adjust_flds(r, &c->flds, cp, depth);
  }
  if (!compact_scalar(t) && t->type != DT_BLOB) {
    switch (t->type) {
      case DT_ARRAY:
        return code == DT_ARRAY && adjust(r, &zql_dtype_arr(t)->elem, cp, depth + 1);
      case DT_SARRAY: {
        sdint4 n;
        if (code != DT_SARRAY || !r.i32(&n) || n != zql_dtype_arr(t)->count) return false;
        return adjust(r, &zql_dtype_arr(t)->elem, cp, depth + 1);
      }
      case DT_RECORD: {
        udint2 n;
        const rec_desc *rd = zql_dtype_rec(t);
        if (code != DT_RECORD || !r.u16(&n) || n != rd->flds.count) return false;
        return adjust_flds(r, &rd->flds, cp, depth);
      }
      default:
        break;
    }
  }
  udint2 len, scale;
  if (!r.u16(&len) || !r.u16(&scale)) return false;
  if (t->type == DT_BLOB)
    return code == DT_BLOB && len == (udint2)t->len && scale == (udint2)t->scale;
  if (t->type == DT_VARCHAR) {
    if (t->scale == 7 || t->scale == 8) {
      // A type of scale 7 asks for DT_VARCHAR in the description, one of scale 8 for DT_CHAR or
      // DT_VARCHAR2. The length must then be the same and the described scale 0.
      bool kind_ok = t->scale == 7 ? code == DT_VARCHAR : (code == DT_CHAR || code == DT_VARCHAR2);
      return kind_ok && len == (udint2)t->len && scale == 0;
    }
    udint2 expect;
    // The description is expected to hold the type's length widened for the code page: 100 becomes
    // 400 under PG_UTF8 and 200 under another one. Lengths from 8191 under PG_UTF8, or 16383
    // otherwise, expect 32767 instead; 8190 still gives 32760.
    if (cp == PG_UTF8 && t->len < 8191)
      expect = (udint2)(t->len * 4);
    else if (cp != PG_UTF8 && t->len < 16383)
      expect = (udint2)(t->len * 2);
    else
      expect = 32767;
    return len == expect && scale == (udint2)t->scale;
  }
  // The type's numbers are cut to 16 bits as they were when the description was written. Without
  // the casts a scale of -1 would not match its stored form, 65535.
  return code == (udint2)t->type && len == (udint2)t->len && scale == (udint2)t->scale;
}

bool adjust_flds(creader &r, const fld_list *l, sdint4 cp, sdint4 depth) {
  // The caller has compared the field counts already, so walking the type's list alone is enough.
  for (const fld_node *n = l->first; n; n = n->next)
    if (!adjust(r, &n->type, cp, depth + 1)) return false;
  return true;
}

// ---- copy ---------------------------------------------------------------------------

sdint4 copy_flds(fld_list *dst, const fld_list *src) {
  for (const fld_node *n = src->first; n; n = n->next) {
    auto *f = alloc_zero<fld_node>();
    if (f == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    // Attached before its type is copied, so a failure further down is released together with the
    // list.
    fld_append(dst, f);
    sdint4 rc = zql_copy_dtype_with_new_desc(&f->type, &n->type);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  return EC_ZQL_SUCCESS;
}

// A type that is not composite loses its comp pointer here, so that the new tree does not share
// memory with the source. zql_copy_dtype_with_new_desc on its own would keep such a pointer.
sdint4 copy_sub(dtype *dst, const dtype *src) {
  if (src->comp == nullptr || !zql_dtype_is_obj(src)) {
    *dst = *src;
    dst->comp = nullptr;
    return EC_ZQL_SUCCESS;
  }
  return zql_copy_dtype_with_new_desc(dst, src);
}

}  // namespace

extern "C" {

// Gives 0 for a type that is not one of the three character types, and for a DT_VARCHAR whose
// length and scale are the BFILE pair.
sdint4 zql_dtype_char_len(const dtype *t) {
  if (t->type == DT_CHAR || t->type == DT_VARCHAR2) return t->len;
  if (t->type == DT_VARCHAR)
    return ((udint2)t->len == DT_BFILE_LEN && (udint2)t->scale == DT_BFILE_SCALE) ? 0 : t->len;
  return 0;
}

// Null unless t is a class of the collection kind with its coll_info present, so callers can use
// the result as their test for a collection.
coll_info *zql_dtype_coll(const dtype *t) {
  if (!zql_dtype_is_cls(t) || t->comp == nullptr) return nullptr;
  const cls_desc *c = zql_dtype_cls(t);
  return c->kind == ZQL_CLS_KIND_COLL ? c->coll : nullptr;
}

// Overwrites t without freeing a composite part it may hold, as the make functions below do too; a
// type that is reused has to be freed first.
void zql_dtype_scalar(dtype *t, sdint4 type, sdint4 len, sdint4 scale) {
  *t = dtype{type, len, scale, nullptr};
}

sdint4 zql_dtype_make_rec(dtype *t, const char *name) {
  auto *r = alloc_zero<rec_desc>();
  if (r == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  set_name(r->name, sizeof r->name, name);
  *t = dtype{DT_RECORD, 0, 0, r};
  return EC_ZQL_SUCCESS;
}

// t is written on success alone. The ids stay at -1, since a class made here has none from the
// server.
sdint4 zql_dtype_make_cls(dtype *t, const char *name, sdint4 kind) {
  auto *c = alloc_zero<cls_desc>();
  if (c == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  set_name(c->name, sizeof c->name, name);
  c->schema_id = -1;
  c->kind = kind;
  c->cls_ref = -1;
  *t = dtype{DT_CLASS, 0, 0, c};
  return EC_ZQL_SUCCESS;
}

// Key and element are deep copies, so the caller keeps its own types. The key is used for an index
// table alone, and a null one leaves the key type zero. The class is built in a local, so t is
// unchanged after a failure.
sdint4 zql_dtype_make_coll(dtype *t, const char *name, udint2 coll_kind, const dtype *key,
                           const dtype *elem) {
  dtype c;
  sdint4 rc = zql_dtype_make_cls(&c, name, ZQL_CLS_KIND_COLL);
  if (rc != EC_ZQL_SUCCESS) return rc;
  auto *ci = alloc_zero<coll_info>();
  // Stored before the null test: with a null coll, zql_free_type_desc releases just the class.
  zql_dtype_cls(&c)->coll = ci;
  if (ci == nullptr) {
    zql_free_type_desc(&c);
    return EC_ZQL_OUT_OF_MEMORY;
  }
  ci->kind = coll_kind;
  rc = copy_sub(&ci->elem, elem);
  if (rc == EC_ZQL_SUCCESS && coll_kind == ZQL_COLL_INDEX_TABLE && key)
    rc = copy_sub(&ci->key, key);
  if (rc != EC_ZQL_SUCCESS) {
    zql_free_type_desc(&c);
    return rc;
  }
  *t = c;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_dtype_make_arr(dtype *t, const char *name, sdint4 count, const dtype *elem) {
  auto *a = alloc_zero<arr_desc>();
  if (a == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  set_name(a->name, sizeof a->name, name);
  a->count = count;
  // The count picks the kind: 10 gives DT_SARRAY, while 0 or a negative number gives DT_ARRAY.
  dtype r{count > 0 ? DT_SARRAY : DT_ARRAY, 0, 0, a};
  sdint4 rc = copy_sub(&a->elem, elem);
  if (rc != EC_ZQL_SUCCESS) {
    zql_free_type_desc(&r);
    return rc;
  }
  *t = r;
  return EC_ZQL_SUCCESS;
}

// Takes a record or a class that is not a collection. The field's type is copied before the node
// is linked, so a failed call leaves t as it was.
sdint4 zql_dtype_add_fld(dtype *t, const dtype *f) {
  fld_list *l;
  if (t->type == DT_RECORD && t->comp)
    l = &zql_dtype_rec(t)->flds;
  else if (zql_dtype_is_cls(t) && t->comp && zql_dtype_cls(t)->kind != ZQL_CLS_KIND_COLL)
    l = &zql_dtype_cls(t)->flds;
  else
    return EC_ZQL_INVALID_DB_TYPE;
  auto *n = alloc_zero<fld_node>();
  if (n == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  sdint4 rc = copy_sub(&n->type, f);
  if (rc != EC_ZQL_SUCCESS) {
    di_free(nullptr, n);
    return rc;
  }
  fld_append(l, n);
  // n_fld has to stay equal to the number of nodes, because pack writes a record's n_fld and then
  // walks the list; a difference would put the reader out of step.
  if (t->type == DT_RECORD)
    ++zql_dtype_rec(t)->n_fld;
  else
    ++zql_dtype_cls(t)->n_fld;
  return EC_ZQL_SUCCESS;
}

// Returns the full length even when cap is smaller, so the caller must compare the two before
// using dst. A null dst measures. A length above 0x7FFFFFFF is refused, since it would turn into a
// negative number and look like an error code.
sdint4 zql_type_pack_buf(const dtype *t, sdint4 protocol_level, udbyte *dst, udint4 cap) {
  writer w{dst, cap, 0};
  sdint4 rc = pack(w, t, protocol_level, 0);
  if (rc != EC_ZQL_SUCCESS) return rc;
  if (w.pos > 0x7FFFFFFF) return EC_ZQL_INVALID_COMM_MSG;
  return (sdint4)w.pos;
}

// Without a connection level 2 is assumed, so the special form of DT_DEC for lower levels is not
// used.
sdint4 zql_type_pack_op(dhcon *con, const dtype *t, udbyte *dst, udint4 cap) {
  return zql_type_pack_buf(t, con ? con->login.protocol_level : 2, dst, cap);
}

// Packs twice, first to learn the length and then into a buffer of just that size. An error
// returns before buf is touched; success returns the number of bytes added.
sdint4 zql_type_pack(dhcon *con, msgbuf *buf, const dtype *t) {
  sdint4 n = zql_type_pack_op(con, t, nullptr, 0);
  if (n <= 0) return n;
  auto *tmp = (udbyte *)di_malloc(nullptr, (size_t)n, KX_FLINE);
  if (tmp == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  zql_type_pack_op(con, t, tmp, (udint4)n);
  msgbuf_write(buf, tmp, (udint4)n);
  di_free(nullptr, tmp);
  return n;
}

// The offset moves on success alone, so a caller can read several types in a row. After a failure
// t may own part of a tree and still has to be freed.
sdint4 zql_type_unpack(const udbyte *data, udint4 len, udint4 *offset_io, dtype *t) {
  reader r{data, len, *offset_io};
  if (data == nullptr || *offset_io > len) {
    *t = dtype{0, 0, 0, nullptr};
    return kBad;
  }
  sdint4 rc = unpack(r, t, 0);
  if (rc == EC_ZQL_SUCCESS) *offset_io = (udint4)r.pos;
  return rc;
}

udint4 zql_calc_type_desc_len(const dtype *t) { return compact_len(t); }

// buf must have room for zql_calc_type_desc_len(t) bytes, since nothing is checked while writing.
udint4 zql_get_type_desc(const dtype *t, udbyte *buf) {
  cwriter w{buf};
  compact(w, t);
  return (udint4)(w.p - buf);
}

// Returns 1 for an image of exactly this type, 2 for an image whose description has the same
// length but other content, 0 when neither holds, or a negative code. With 1, *desc_out points
// into data and must not be freed; with 0 or 2 it is t's own description on the heap, and the
// caller frees it.
sdint4 zql_is_valid_cls_data(const udbyte *data, udint8 data_len, const dtype *t, udbyte **desc_out,
                             udint4 *desc_len_out) {
  udint4 l = zql_calc_type_desc_len(t);
  // Built on the stack when small: an image of this very type (checked
  // per value by the conversions) then needs no allocation.
  udbyte local[1024];
  udbyte *built = l <= sizeof local ? local : (udbyte *)di_malloc(nullptr, l, KX_FLINE);
  if (built == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  zql_get_type_desc(t, built);
  *desc_len_out = l;
  sdint4 kind = 0;
  // The length is tested first, so the two header words are read from data long enough to have
  // them. The strict comparison also asks for at least one byte of value behind the description:
  // with l at 16, data needs 25 bytes.
  if ((udint8)l + 8 < data_len && kx_le_get_u32(data) == ZQL_CLS_IMAGE_MAGIC &&
      kx_le_get_u32(data + 4) == l)
    kind = memcmp(data + 8, built, l) == 0 ? 1 : 2;
  if (kind == 1) {
    if (built != local) di_free(nullptr, built);
    *desc_out = (udbyte *)data + 8;
    return 1;
  }
  // The description is handed to the caller and must outlive this call, so one built on the stack
  // moves to the heap; a larger one is there already.
  if (built == local) {
    built = (udbyte *)di_malloc(nullptr, l ? l : 1, KX_FLINE);
    if (built == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    memcpy(built, local, l);
  }
  *desc_out = built;
  return kind;
}

sdint4 zql_can_adjust_obj_data_low(const udbyte *desc, udint4 desc_len, udint4 *pos, const dtype *t,
                                   sdint4 code_page) {
  creader r{desc, desc_len, pos};
  return adjust(r, t, code_page, 0);
}

sdint4 zql_can_adjust_obj_data(const udbyte *desc, udint4 desc_len, const dtype *t,
                               sdint4 code_page) {
  udint4 pos = 0;
  return zql_can_adjust_obj_data_low(desc, desc_len, &pos, t, code_page);
}

// Two null lists are the same, and a null list differs from one that exists. Equal counts let the
// paired walk end on both sides at once.
sdint4 zql_field_is_same(const fld_list *a, const fld_list *b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->count != b->count) return 0;
  for (const fld_node *x = a->first, *y = b->first; x && y; x = x->next, y = y->next)
    if (!zql_type_is_same(&x->type, &y->type)) return 0;
  return 1;
}

// Compares by structure: names, schema ids and cls_ref play no part. Two collections are the same
// when their collection kind and element type are.
sdint4 zql_cls_is_same(const cls_desc *a, const cls_desc *b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind) return 0;
  if (a->kind == ZQL_CLS_KIND_COLL) {
    if (a->coll == nullptr || b->coll == nullptr) return a->coll == b->coll;
    return a->coll->kind == b->coll->kind && zql_type_is_same(&a->coll->elem, &b->coll->elem);
  }
  return zql_field_is_same(&a->flds, &b->flds);
}

// Types with different codes can still be the same when both codes are class codes and the classes
// match. Scalars of one code are the same whatever their length and scale.
sdint4 zql_type_is_same(const dtype *a, const dtype *b) {
  if (a->type != b->type) {
    bool ca = zql_dtype_is_cls(a), cb = zql_dtype_is_cls(b);
    return ca && cb && zql_cls_is_same(zql_dtype_cls(a), zql_dtype_cls(b));
  }
  switch (a->type) {
    case DT_ARRAY:
    case DT_SARRAY:
      if (a->comp == nullptr || b->comp == nullptr) return a->comp == b->comp;
      if (a->type == DT_SARRAY && zql_dtype_arr(a)->count != zql_dtype_arr(b)->count) return 0;
      return zql_type_is_same(&zql_dtype_arr(a)->elem, &zql_dtype_arr(b)->elem);
    case DT_CLASS:
      return zql_cls_is_same(zql_dtype_cls(a), zql_dtype_cls(b));
    case DT_RECORD:
      if (a->comp == nullptr || b->comp == nullptr) return a->comp == b->comp;
      return zql_field_is_same(&zql_dtype_rec(a)->flds, &zql_dtype_rec(b)->flds);
    default:
      return 1;
  }
}

// src supplies the type code and comp the part to copy. The result is a bare part, which has to
// hang on a dtype of the same code for zql_free_type_desc to release it. *out stays null on
// failure.
sdint4 zql_clone_obj_desc(const dtype *src, const void *comp, void **out) {
  *out = nullptr;
  if (!zql_dtype_is_obj(src) || comp == nullptr) return ZQL_RC_INVALID_DATA_TYPE;
  // The new part hangs on this local as soon as it is allocated, so the one free at the end
  // releases whatever was built before a failure.
  dtype tmp{src->type, src->len, src->scale, nullptr};
  sdint4 rc = EC_ZQL_SUCCESS;
  if (is_arr(src->type)) {
    auto *s = (const arr_desc *)comp;
    auto *a = alloc_zero<arr_desc>();
    if (a == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    tmp.comp = a;
    memcpy(a->name, s->name, sizeof a->name);
    a->count = s->count;
    rc = copy_sub(&a->elem, &s->elem);
  } else if (src->type == DT_RECORD) {
    auto *s = (const rec_desc *)comp;
    auto *r = alloc_zero<rec_desc>();
    if (r == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    tmp.comp = r;
    memcpy(r->name, s->name, sizeof r->name);
    r->n_fld = s->n_fld;
    rc = copy_flds(&r->flds, &s->flds);
  } else {
    auto *s = (const cls_desc *)comp;
    auto *c = alloc_zero<cls_desc>();
    if (c == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    tmp.comp = c;
    memcpy(c->name, s->name, sizeof c->name);
    // The schema name is not copied along with its id, so the copy starts with an empty one, and
    // an attribute query fetches it by this id.
    c->schema_id = s->schema_id;
    c->kind = s->kind;
    c->cls_ref = s->cls_ref;
    c->n_fld = s->n_fld;
    if (s->kind == ZQL_CLS_KIND_COLL && s->coll) {
      auto *ci = alloc_zero<coll_info>();
      if (ci == nullptr) {
        rc = EC_ZQL_OUT_OF_MEMORY;
      } else {
        c->coll = ci;
        // Copied member by member, because a copy of the whole struct would bring the source's key
        // and elem pointers along, and freeing after a failure would then release the source's
        // parts.
        ci->word1 = s->coll->word1;
        ci->word2 = s->coll->word2;
        ci->word3 = s->coll->word3;
        ci->kind = s->coll->kind;
        ci->param = s->coll->param;
        if (ci->kind == ZQL_COLL_INDEX_TABLE) rc = copy_sub(&ci->key, &s->coll->key);
        if (rc == EC_ZQL_SUCCESS) rc = copy_sub(&ci->elem, &s->coll->elem);
      }
    }
    if (rc == EC_ZQL_SUCCESS) rc = copy_flds(&c->flds, &s->flds);
  }
  if (rc != EC_ZQL_SUCCESS) {
    zql_free_type_desc(&tmp);
    return rc;
  }
  *out = tmp.comp;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_copy_dtype_with_new_desc(dtype *dst, const dtype *src) {
  *dst = *src;
  if (!zql_dtype_is_obj(src) || src->comp == nullptr) return EC_ZQL_SUCCESS;
  // After the plain copy dst points at src's part. It is cleared before the clone, so that a
  // failure leaves dst with no part instead of a shared one that would be freed twice.
  dst->comp = nullptr;
  void *c;
  sdint4 rc = zql_clone_obj_desc(src, src->comp, &c);
  if (rc == EC_ZQL_SUCCESS) dst->comp = c;
  return rc;
}

// Null stands for a failed allocation as well as for a type that has no part to copy.
void *zql_dup_type_comp(const dtype *t) {
  void *c = nullptr;
  return zql_clone_obj_desc(t, t->comp, &c) == EC_ZQL_SUCCESS ? c : nullptr;
}

// Frees the tree below t but not t itself, which keeps its code, length and scale. comp ends null,
// so a second call does nothing. The key of a collection without one is zeroed and returns at
// once.
void zql_free_type_desc(dtype *t) {
  if (t->comp == nullptr) return;
  if (zql_dtype_is_cls(t)) {
    auto *c = zql_dtype_cls(t);
    if (c->coll) {
      zql_free_type_desc(&c->coll->key);
      zql_free_type_desc(&c->coll->elem);
      di_free(nullptr, c->coll);
    }
    free_flds(&c->flds);
    di_free(nullptr, c);
  } else if (is_arr(t->type)) {
    zql_free_type_desc(&zql_dtype_arr(t)->elem);
    di_free(nullptr, t->comp);
  } else if (t->type == DT_RECORD) {
    free_flds(&zql_dtype_rec(t)->flds);
    di_free(nullptr, t->comp);
  }
  t->comp = nullptr;
}

// n counts from 0. An array or a collection gives its element whatever n is, a record or class its
// nth field, and a type without a part gives itself for 0. The bound is tested before the walk, so
// the walk cannot run off the list.
const dtype *zql_get_obj_nth_fld_type(const dtype *t, udint4 n) {
  if (zql_dtype_is_obj(t) && t->comp) {
    if (is_arr(t->type)) return &zql_dtype_arr(t)->elem;
    const fld_list *l;
    if (zql_dtype_is_cls(t)) {
      const cls_desc *c = zql_dtype_cls(t);
      if (c->kind == ZQL_CLS_KIND_COLL) return c->coll ? &c->coll->elem : nullptr;
      l = &c->flds;
    } else {
      l = &zql_dtype_rec(t)->flds;
    }
    if (n >= l->count) return nullptr;
    const fld_node *f = l->first;
    while (n-- > 0) f = f->next;
    return &f->type;
  }
  return n == 0 ? t : nullptr;
}

sdint4 zql_indtab_valid_key_type(sdint4 c) { return (c >= 0 && c <= 4) || (c >= 8 && c <= 11); }

sdint4 zql_dtype_key_is_str(sdint4 type) {
  // The range is tested first because type is used as an index; a code outside the table gives 0.
  return type >= 0 && type < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[type] != 0;
}

}  // extern "C"

// ---- the slots of other layers ---------------------------------------------------------

extern "C" void *zql_obj_desc_comp(const void *d) {
  const auto *od = (const dhobjdesc *)d;
  // Reads through type and not own, so it works for a child as well as for a top descriptor. A
  // null descriptor gives null.
  return od && od->type ? od->type->comp : nullptr;
}

extern "C" void zql_type_install(void) {
  zql_bind_set_obj_desc_comp(zql_obj_desc_comp);
  zql_resp_prep_install_type_unpack(zql_type_unpack);
  desc_owned_ops *o = zql_desc_owned_ops();
  // These two belong together: a part made by zql_dup_type_comp is released by zql_free_type_desc.
  o->free_type_desc = zql_free_type_desc;
  o->dup_type_comp = zql_dup_type_comp;
  zql_stmt_upper *u = zql_stmt_upper_table();
  u->type_is_same = zql_type_is_same;
  u->type_pack = zql_type_pack_op;
}

namespace {
// The library's load stores them.
const struct type_installer {
  // The object is not used by name; its constructor is its purpose, and removing it would leave
  // the other layers' slots unset. The language does not fix the order of such constructors across
  // source files, so the install step must not count on another one having run.
  type_installer() { zql_type_install(); }
} g_type_installer;
}  // namespace
