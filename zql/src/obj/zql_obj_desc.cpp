// Object descriptors: describing a named type through the server,
// wrapping a type, attributes, child descriptors and release.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/rs/zql_get_data.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/types/zql_util.h"

namespace {

// Builds, queries and releases the descriptors through which a client looks at a composite type. A
// descriptor is made from the server's description of a named type, or wraps a type the caller
// already has, sharing its composite part or copying it; it is filled first and then linked into
// the connection's list. Attribute queries read the type tree, and nested types get child
// descriptors that point into that tree and hang on the top descriptor. Children are released with
// the top descriptor, which is refused while it or a child still counts objects.
constexpr size_t kNameMax = 128;

// A new descriptor of a record's object type on the record's connection,
// its failure recorded on the descriptor of the record.
sdint4 record_obj_desc(dhdesc *d, const dtype *t, void **out) {
  dhobjdesc *o = nullptr;
  // The copying variant is used, so the new descriptor owns its type and does not depend on the
  // record keeping t. On failure *out keeps its old value.
  const sdint4 rc = zql_get_obj_desc_with_new_desc(&d->diag, d->con, t, &o);
  if (DSQL_SUCCEEDED(rc)) *out = o;
  return rc;
}

// The library's load stores it.
const struct desc_installer {
  desc_installer() { zql_obj_desc_install(); }
} g_desc_installer;

// The owner word holds the parent for a child and the connection for a top descriptor, so is_child
// must be tested before the cast. Children hang directly on the top descriptor, so one step is
// enough.
dhobjdesc *top_of(dhobjdesc *d) { return d->is_child ? (dhobjdesc *)d->owner : d; }

// Callers link a descriptor after its type is in place, so a half-built one does not show on the
// list and a failed build needs no unlinking.
void con_link(dhcon *con, dhobjdesc *d) {
  con_obj_lists *l = &con->obj;
  os_mutex2_enter(&con->pool_mutex);
  d->next = nullptr;
  d->prev = l->desc_last;
  if (l->desc_last)
    l->desc_last->next = d;
  else
    l->desc_first = d;
  l->desc_last = d;
  ++l->n_desc;
  os_mutex2_exit(&con->pool_mutex);
}

// A missing neighbour means that the list's own first or last pointer moves instead. d must be on
// the list, since the count drops without a check.
void con_unlink(dhcon *con, dhobjdesc *d) {
  con_obj_lists *l = &con->obj;
  os_mutex2_enter(&con->pool_mutex);
  if (d->prev)
    d->prev->next = d->next;
  else
    l->desc_first = d->next;
  if (d->next)
    d->next->prev = d->prev;
  else
    l->desc_last = d->prev;
  d->prev = d->next = nullptr;
  --l->n_desc;
  os_mutex2_exit(&con->pool_mutex);
}

// The result is not on the connection's list yet: the caller either links it or hands it to
// free_top, which leaves the list alone.
dhobjdesc *new_top(dhcon *con) {
  auto *d = (dhobjdesc *)di_malloc(nullptr, sizeof(dhobjdesc), KX_FLINE);
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof *d);
  zql_init_obj_desc(con, nullptr, d);
  return d;
}

void free_top(dhobjdesc *d) {
  zql_deinit_obj_desc(d);
  di_free(nullptr, d);
}

// Doubles every double quote, then every single quote.
bool escape(const char *in, char *out, size_t cap) {
  // Two stages, because the name sits in a double-quoted identifier inside a single-quoted SQL
  // string: a"b'c becomes a""b'c and then a""b''c. A name of 128 double quotes grows to 256 bytes
  // and still fits tmp with its terminator.
  char tmp[2 * kNameMax + 1];
  size_t n = 0;
  for (const char *p = in; *p; ++p) {
    if (n + 2 >= sizeof tmp) return false;
    if (*p == '"') tmp[n++] = '"';
    tmp[n++] = *p;
  }
  tmp[n] = '\0';
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (m + 2 >= cap) return false;
    if (tmp[i] == '\'') out[m++] = '\'';
    out[m++] = tmp[i];
  }
  out[m] = '\0';
  return true;
}

bool present(const char *s) { return s && *s; }

// A text attribute into val of buf_len: 0, or 1 cut with 70004.
sdint4 put_text(dhobjdesc *d, const char *s, void *val, udint4 buf_len, sdint8 *len_out) {
  size_t n = strlen(s);
  // The full length is reported even when the text is cut, so a caller can size a second buffer:
  // SALES into 4 bytes stores SAL and a terminator and reports 5.
  if (len_out) *len_out = (sdint8)n;
  if (n < buf_len) {
    memcpy(val, s, n + 1);
    return DSQL_SUCCESS;
  }
  if (buf_len > 0) {
    memcpy(val, s, buf_len - 1);
    ((char *)val)[buf_len - 1] = '\0';
  }
  zql_diag(d, EC_ZQL_STR_TRUNC);
  return DSQL_SUCCESS_WITH_INFO;
}

// The schema name of a class, fetched once by its schema id.
sdint4 fetch_schema(dhobjdesc *d, cls_desc *c) {
  dhcon *con = zql_obj_desc_con(d);
  dhstmt *s = nullptr;
  sdint4 rc = zql_alloc_stmt_inner(con, &s);
  if (!DSQL_SUCCEEDED(rc)) {
    char text[1024];
    sdint4 code = zql_diag_first_code(&con->diag, text, sizeof text);
    if (code) zql_diag(&d->diag, con, code, text);
    return rc;
  }
  char sql[96];
  snprintf(sql, sizeof sql, "SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=%d", c->schema_id);
  char name[ZQL_SCHEMA_NAME_BUF] = {0};
  slength ind = 0;
  rc = zql_prepare_inner(s, sql, 1);
  if (DSQL_SUCCEEDED(rc))
    rc = zql_bind_param_inner(s, 1, 4, RAZA_C_NCHAR, RAZA_VARCHAR, 128, 0, name, 129, &ind, nullptr,
                              0);
  if (DSQL_SUCCEEDED(rc)) rc = zql_exec_inner(s);
  if (!DSQL_SUCCEEDED(rc)) {
    // The message is copied to d here because the statement that holds it is freed below.
    char text[1024];
    sdint4 code = zql_diag_first_code(&s->diag, text, sizeof text);
    if (code) zql_diag(&d->diag, con, code, text);
  } else if (ind >= 0) {
    // Reached for a name that is not null; a null one leaves schema empty, and the next request
    // asks the server again. The name is kept in the class description, so other descriptors
    // sharing that description find it without a query.
    memcpy(c->schema, name, sizeof name);
    c->schema[sizeof c->schema - 1] = '\0';
  }
  zql_free_stmt_inner(s, 0);
  return rc;
}

// Attribute 4: the child descriptor of field fld (from 1).
sdint4 child_of(dhobjdesc *d, udint4 fld, void *val, sdint8 *len_out) {
  if (!zql_dtype_is_obj(d->type) || d->type->comp == nullptr)
    return zql_diag(d, EC_ZQL_INVALID_ATTR);
  // Fields count from 1 here and from 0 in the lookup, so field 0 is turned into a bad index
  // before the subtraction could wrap.
  const dtype *ft = fld ? zql_get_obj_nth_fld_type(d->type, fld - 1) : nullptr;
  if (ft == nullptr || !zql_dtype_is_obj(ft) || ft->comp == nullptr)
    return zql_diag(d, EC_ZQL_INVALID_DESC_INDEX);
  // A child of a child also goes on the top descriptor's list, under its mutex, so release finds
  // the whole family in one flat list.
  dhobjdesc *top = top_of(d);
  os_mutex2_enter(&top->mutex);
  // Matching goes by the address of the type, not its content: asking for the same field again
  // gives the same child, while another field of an equal type gets its own.
  dhobjdesc *c = top->child_first;
  while (c && c->type != ft) c = c->next;
  if (c == nullptr) {
    // The allocation stops before the own member, since a child's type lives in the top
    // descriptor's tree. Code that handles children must not touch own or copy a whole dhobjdesc.
    c = (dhobjdesc *)di_malloc(nullptr, offsetof(dhobjdesc, own), KX_FLINE);
    if (c == nullptr) {
      os_mutex2_exit(&top->mutex);
      return zql_diag(d, EC_ZQL_OUT_OF_MEMORY);
    }
    memset(c, 0, offsetof(dhobjdesc, own));
    zql_init_obj_desc(nullptr, top, c);
    c->type = (dtype *)ft;
    c->prev = top->child_last;
    if (top->child_last)
      top->child_last->next = c;
    else
      top->child_first = c;
    top->child_last = c;
    ++top->n_child;
  }
  os_mutex2_exit(&top->mutex);
  memcpy(val, &c, sizeof c);
  if (len_out) *len_out = 8;
  return DSQL_SUCCESS;
}

}  // namespace

extern "C" {

// Pass a connection for a top descriptor or a parent for a child. In the top case type points into
// d itself, so such a descriptor must not be moved by a plain memory copy.
void zql_init_obj_desc(dhcon *con, dhobjdesc *parent, dhobjdesc *d) {
  d->is_child = parent != nullptr;
  d->owner = parent ? (void *)parent : (void *)con;
  d->borrowed = 0;
  d->prev = d->next = nullptr;
  d->n_child = d->n_obj = 0;
  d->child_first = d->child_last = nullptr;
  d->obj_first = d->obj_last = nullptr;
  if (parent == nullptr) {
    d->own = dtype{DT_UNKNOWN, 0, 0, nullptr};
    d->type = &d->own;
  } else {
    d->type = nullptr;
  }
  zql_init_diag(&d->diag, DSQL_HANDLE_OBJDESC, d);
  os_mutex2_create(&d->mutex);
  hhead_set_magic(d, DSQL_HANDLE_OBJDESC);
}

void zql_deinit_obj_desc(dhobjdesc *d) {
  hhead_bzero(d);
  // A borrowed type belongs to whoever supplied it, and a child's type to the top descriptor's
  // tree; freeing either here would lead to a second free.
  if (d->type && !d->borrowed && !d->is_child) zql_free_type_desc(d->type);
  d->type = nullptr;
  os_mutex2_enter(&d->mutex);
  while (dhobjdesc *c = d->child_first) {
    d->child_first = c->next;
    --d->n_child;
    // A child has no owned type and no children of its own, so this short form of the release is
    // enough for it.
    hhead_bzero(c);
    zql_deinit_diag(&c->diag);
    os_mutex2_free(&c->mutex);
    di_free(nullptr, c);
  }
  d->child_last = nullptr;
  os_mutex2_exit(&d->mutex);
  os_mutex2_free(&d->mutex);
  zql_deinit_diag(&d->diag);
}

// Returns the statement's length, or a negative code for a missing name, a part too long to escape
// or a buffer too small. Schema S and name T give SELECT SF_DESCRIBE_TYPE('"S"."T"'); qual goes
// between them when all three are present.
sdint4 zql_desc_obj_sql(const char *schema, const char *qual, const char *name, char *buf,
                        udint4 cap) {
  char s[2 * 2 * kNameMax + 1], q[sizeof s], n[sizeof s];
  if (!present(name) || !escape(name, n, sizeof n)) return EC_ZQL_INVALID_PARAM_VALUE;
  bool hs = present(schema), hq = present(qual);
  if ((hs && !escape(schema, s, sizeof s)) || (hq && !escape(qual, q, sizeof q)))
    return EC_ZQL_INVALID_PARAM_VALUE;
  int w;
  if (hs && hq)
    w = snprintf(buf, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\".\"%s\".\"%s\"')", s, q, n);
  else if (hs || hq)
    w = snprintf(buf, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\".\"%s\"')", hs ? s : q, n);
  else
    w = snprintf(buf, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\"')", n);
  // snprintf returns the length it wanted, so a value of cap or more means that the text was cut,
  // and a cut statement must not run.
  if (w < 0 || (udint4)w >= cap) return EC_ZQL_INVALID_PARAM_VALUE;
  return w;
}

sdint4 zql_desc_obj_low(dhcon *con, const char *schema, const char *qual, const char *name,
                        dhobjdesc **out) {
  *out = nullptr;
  dhstmt *s = nullptr;
  sdint4 rc = zql_alloc_stmt_inner(con, &s);
  if (!DSQL_SUCCEEDED(rc)) return DSQL_ERROR;
  dhobjdesc *d = new_top(con);
  if (d == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    zql_free_stmt_inner(s, 0);
    return DSQL_ERROR;
  }
  char sql[1024];
  udbyte small[512];
  udbyte *data = small;
  sdint4 code = zql_desc_obj_sql(schema, qual, name, sql, sizeof sql);
  sdint4 read_rc = DSQL_ERROR;
  // True while a failure's message is expected on the statement. It turns false where a message
  // has been put on con already, so that no second one is added, and where the query gave no row.
  bool copy_stmt_diag = true;
  if (code < 0) {
    zql_diag(con, code);
    copy_stmt_diag = false;
    goto fail;
  }
  rc = zql_exec_direct_inner(s, sql, 1, -1, 0);
  if (!DSQL_SUCCEEDED(rc)) goto fail;
  rc = zql_fetch_inner(s, nullptr);
  if (rc == DSQL_NO_DATA) {
    copy_stmt_diag = false;
    goto fail;
  }
  if (!DSQL_SUCCEEDED(rc)) goto fail;
  {
    slength ind = 0;
    // A buffer length of 0 asks for the length alone, which decides where the data goes: 300 bytes
    // fit the stack buffer, 2000 are allocated. A null column gives a negative ind and fails.
    rc = zql_get_data_inner(s, 1, RAZA_C_BINARY, small, 0, &ind, nullptr, 0);
    if (!DSQL_SUCCEEDED(rc) || ind < 0) goto fail;
    if (ind > (slength)sizeof small) {
      data = (udbyte *)di_malloc(nullptr, (size_t)ind, KX_FLINE);
      if (data == nullptr) {
        zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
        copy_stmt_diag = false;
        goto fail;
      }
    }
    slength cap = ind > (slength)sizeof small ? ind : (slength)sizeof small, got = 0;
    read_rc = zql_get_data_inner(s, 1, RAZA_C_BINARY, data, cap, &got, nullptr, 0);
    if (!DSQL_SUCCEEDED(read_rc) || got < 0) goto fail;
    udint4 off = 0;
    // A failed unpack may leave part of a tree in own; free_top releases it, because type points
    // there. The length is held to cap, so the unpacker stays inside the buffer.
    code = zql_type_unpack(data, (udint4)(got < cap ? got : cap), &off, &d->own);
    if (code != EC_ZQL_SUCCESS) {
      zql_diag(con, code);
      copy_stmt_diag = false;
      goto fail;
    }
  }
  con_link(con, d);
  *out = d;
  if (data != small) di_free(nullptr, data);
  zql_free_stmt_inner(s, 0);
  return read_rc == DSQL_SUCCESS_WITH_INFO ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
fail:
  if (copy_stmt_diag) {
    char text[1024];
    sdint4 c = zql_diag_first_code(&s->diag, text, sizeof text);
    if (c) zql_diag(con, c, text);
  }
  free_top(d);
  if (data != small) di_free(nullptr, data);
  zql_free_stmt_inner(s, 0);
  return DSQL_ERROR;
}

sdint4 zql_desc_obj2_inner(dhcon *con, const udbyte *schema, const udbyte *qual, const udbyte *name,
                           dhobjdesc **out) {
  // This check comes first, since clearing diagnostics on something that is not a connection would
  // write into foreign memory.
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  sdint4 code = 0;
  // The scan stops after 129 bytes, so 128 bytes pass and a longer name is refused without reading
  // to its end. escape counts on this limit for its buffer.
  auto too_long = [](const udbyte *p) {
    return p && strnlen((const char *)p, kNameMax + 1) > kNameMax;
  };
  // The first condition that holds picks the code: a busy connection is reported before bad
  // arguments, and those before a closed connection.
  if (con->async_busy)
    code = EC_ZQL_INVALID_FUNC_SEQUENCE;
  else if (name == nullptr || *name == 0 || too_long(name) || too_long(schema) || too_long(qual))
    code = EC_ZQL_INVALID_PARAM_VALUE;
  else if (out == nullptr)
    code = EC_ZQL_INVALID_NULL_PTR;
  else if (!__atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE))
    code = EC_ZQL_CONN_NOT_OPENED;
  if (code) {
    zql_diag(con, code);
    return DSQL_ERROR;
  }
  return zql_desc_obj_low(con, (const char *)schema, (const char *)qual, (const char *)name, out);
}

sdint4 zql_desc_obj_inner(dhcon *con, const udbyte *schema, const udbyte *name, dhobjdesc **out) {
  return zql_desc_obj2_inner(con, schema, nullptr, name, out);
}

sdint4 zql_free_obj_desc_inner(dhobjdesc *d) {
  if (!hhead_magic_valid(d, DSQL_HANDLE_OBJDESC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&d->diag);
  if (d->is_child) return zql_diag(d, EC_ZQL_INVALID_OBJ_DESC);
  bool used = false;
  os_mutex2_enter(&d->mutex);
  used = d->n_obj > 0;
  // Each child's count is read under the child's mutex while the top one is held. Code that needs
  // both must take them in this order, or two threads could wait on each other.
  for (dhobjdesc *c = d->child_first; c && !used; c = c->next) {
    os_mutex2_enter(&c->mutex);
    used = c->n_obj > 0;
    os_mutex2_exit(&c->mutex);
  }
  // Released first, because zql_deinit_obj_desc enters this mutex itself and then destroys it.
  os_mutex2_exit(&d->mutex);
  if (used) return zql_diag(d, EC_ZQL_DESC_IN_USE);
  dhcon *con = (dhcon *)d->owner;
  zql_deinit_obj_desc(d);
  // Unlinking reads d's neighbours, so it has to come before the memory is freed.
  con_unlink(con, d);
  di_free(nullptr, d);
  return DSQL_SUCCESS;
}

// Field 0 means the type itself and field 1 its first field. buf_len applies to the text
// attributes; numbers are stored as 2 or 4 bytes and a child descriptor as a pointer, so val must
// have that room.
sdint4 zql_get_obj_desc_attr_inner(dhobjdesc *d, udint4 fld, udint2 attr, void *val, udint4 buf_len,
                                   sdint8 *len_out) {
  if (!hhead_magic_valid(d, DSQL_HANDLE_OBJDESC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&d->diag);
  if (val == nullptr) return zql_diag(d, EC_ZQL_INVALID_DATA_BUF);
  if (attr == 0 || attr > 11) return zql_diag(d, EC_ZQL_INVALID_ATTR);
  const dtype *t = d->type;
  // These three describe the descriptor's own type, so fld is ignored for them.
  const bool by_fld = attr != RAZA_ATTR_OBJ_KEY_TYPE && attr != RAZA_ATTR_OBJ_CLNT_TYPE &&
                      attr != ZQL_ATTR_OBJ_COLL_PARAM;
  if (attr == RAZA_ATTR_OBJ_DESC) return child_of(d, fld, val, len_out);
  if (by_fld && fld > 0) {
    t = zql_get_obj_nth_fld_type(d->type, fld - 1);
    if (t == nullptr) return zql_diag(d, EC_ZQL_INVALID_DESC_INDEX);
  }
  auto put16 = [&](sdint2 v) {
    memcpy(val, &v, 2);
    if (len_out) *len_out = 2;
    return DSQL_SUCCESS;
  };
  auto put32 = [&](sdint4 v) {
    memcpy(val, &v, 4);
    if (len_out) *len_out = 4;
    return DSQL_SUCCESS;
  };
  const coll_info *coll = zql_dtype_coll(t);
  switch (attr) {
    case RAZA_ATTR_OBJ_TYPE:
    case RAZA_ATTR_OBJ_PREC:
    case RAZA_ATTR_OBJ_SCALE: {
      desc_type dt;
      memset(&dt, 0, sizeof dt);
      zql_dtype_2_desc_type(t, &dt, 0, 1);
      return put16(attr == RAZA_ATTR_OBJ_TYPE   ? dt.concise_type
                   : attr == RAZA_ATTR_OBJ_PREC ? (sdint2)dt.octet_length
                                                : dt.scale);
    }
    case RAZA_ATTR_OBJ_FIELD_COUNT:
      if (t->comp && t->type == DT_RECORD) return put32(zql_dtype_rec(t)->n_fld);
      if (t->comp && zql_dtype_is_cls(t) && coll == nullptr)
        return put32((sdint4)zql_dtype_cls(t)->n_fld);
      // Arrays, collections and scalars count as one field, in step with zql_get_obj_nth_fld_type,
      // which gives their element or the type itself.
      return put32(1);
    case RAZA_ATTR_OBJ_NAME:
      if (!zql_dtype_is_obj(t) || t->comp == nullptr) return zql_diag(d, EC_ZQL_INVALID_ATTR);
      return put_text(d,
                      zql_dtype_is_cls(t)    ? zql_dtype_cls(t)->name
                      : t->type == DT_RECORD ? zql_dtype_rec(t)->name
                                             : zql_dtype_arr(t)->name,
                      val, buf_len, len_out);
    case RAZA_ATTR_OBJ_SCHAME: {
      if (!zql_dtype_is_obj(t) || t->comp == nullptr) return zql_diag(d, EC_ZQL_INVALID_ATTR);
      if (!zql_dtype_is_cls(t)) return put_text(d, "", val, buf_len, len_out);
      cls_desc *c = zql_dtype_cls(t);
      if (c->schema[0] == '\0') {
        sdint4 rc = fetch_schema(d, c);
        if (!DSQL_SUCCEEDED(rc)) return rc;
      }
      return put_text(d, c->schema, val, buf_len, len_out);
    }
    case RAZA_ATTR_OBJ_KEY_TYPE: {
      if (t->type != DT_CLASS || coll == nullptr || coll->kind != ZQL_COLL_INDEX_TABLE)
        return put16(-1000);
      desc_type dt;
      memset(&dt, 0, sizeof dt);
      zql_dtype_2_desc_type(&coll->key, &dt, 0, 1);
      return put16(dt.concise_type);
    }
    case RAZA_ATTR_OBJ_CLNT_TYPE:
      return put16(t->type == DT_CLASS && coll ? (sdint2)coll->kind : 0);
    case ZQL_ATTR_OBJ_RAW_SCALE:
      return put32(t->scale);
    default:  // ZQL_ATTR_OBJ_COLL_PARAM
      return put32(t->type == DT_CLASS && coll ? coll->param : 0);
  }
}

// Shares t's composite part instead of copying it. borrowed keeps the release from freeing that
// part, so it must stay alive as long as the descriptor does.
sdint4 zql_get_obj_desc(diag_area *diag, dhcon *con, const dtype *t, dhobjdesc **out) {
  dhobjdesc *d = new_top(con);
  if (d == nullptr) {
    zql_diag(diag, con, EC_ZQL_OUT_OF_MEMORY);
    return DSQL_ERROR;
  }
  d->own = *t;
  d->borrowed = 1;
  // Other class codes are folded into DT_CLASS, because the key type, collection kind and
  // parameter attributes test for exactly that code.
  if (zql_dtype_is_cls(t) && t->type != DT_CLASS) d->own = dtype{DT_CLASS, 0, 0, t->comp};
  con_link(con, d);
  *out = d;
  return DSQL_SUCCESS;
}

sdint4 zql_get_obj_desc_with_new_desc(diag_area *diag, dhcon *con, const dtype *t,
                                      dhobjdesc **out) {
  dhobjdesc *d = new_top(con);
  if (d == nullptr) {
    zql_diag(diag, con, EC_ZQL_OUT_OF_MEMORY);
    return DSQL_ERROR;
  }
  // A failed copy leaves own without a composite part, so free_top cannot free a part that belongs
  // to t.
  sdint4 rc = zql_copy_dtype_with_new_desc(&d->own, t);
  if (rc != EC_ZQL_SUCCESS) {
    zql_diag(diag, con, rc);
    free_top(d);
    return DSQL_ERROR;
  }
  // The rebuilt type must carry the copied part and not t's, or the release would free the
  // caller's description.
  if (zql_dtype_is_cls(t) && t->type != DT_CLASS) d->own = dtype{DT_CLASS, 0, 0, d->own.comp};
  con_link(con, d);
  *out = d;
  return DSQL_SUCCESS;
}

void zql_obj_desc_install(void) {
  const zql_desc_obj_ops ops = {record_obj_desc, nullptr};
  zql_desc_set_obj_ops(&ops);
}

}  // extern "C"
