// Descriptors: header, record blocks, the records of each kind, and the
// descriptors of a statement.
#include "zql/src/desc/zql_desc.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// Frees an owned part that is one single allocation. A part with inner pointers needs its own
// function in the g_owned slot.
void free_block(void *p) { di_free(nullptr, p); }

void *dup_bytes(const void *p, size_t n) {
  void *c = di_malloc(nullptr, n, KX_FLINE);
  if (c) memcpy(c, p, n);
  return c;
}
void *dup_fenc_block(const void *info) { return dup_bytes(info, sizeof(col_fenc_info)); }
// Composite parts are the object layer's, which installs its two calls as
// the library loads; where it is not linked none is ever made.
void free_comp_block(dtype *t) {
  di_free(nullptr, t->comp);
  t->comp = nullptr;
}
// dup_col_owned takes null for a failed copy, so a column with a composite part makes the copy
// fail instead of sharing the source's pointer.
void *no_comp_copy(const dtype *) { return nullptr; }

// Constant-initialised: the object layer stores its slots while the
// library loads, which a later dynamic initialisation would undo.
constinit desc_owned_ops g_owned = {zql_free_lob_info, zql_reset_lob_info, zql_dup_lob_info,
                                    free_block,        dup_fenc_block,     free_comp_block,
                                    no_comp_copy,      zql_deinit_dtfmt};

// The stride of every walk over a block. Kinds 3, 4 and 5 share ad_rec, so a kind with another
// layout needs its own case here.
size_t rec_size(sdint4 kind) {
  switch (kind) {
    case DESC_IRD:
      return sizeof(ird_rec);
    case DESC_IPD:
      return sizeof(ipd_rec);
    default:
      return sizeof(ad_rec);
  }
}

// Relies on the numbering of the kinds: ARD, APD and explicit are 3, 4 and 5, above the two
// implementation kinds.
bool is_app_kind(sdint4 kind) { return kind >= DESC_ARD; }

// The records follow the block head at the next multiple of 8.
constexpr size_t kBlockHead = (sizeof(desc_rec_block) + 7) & ~(size_t)7;

// What a column or parameter description owns.
void free_col_owned(col_desc *c) {
  if (c->lob) g_owned.free_lob_info(c->lob);
  c->lob = nullptr;
  c->lob_flag = 0;
  if (c->fenc_info) g_owned.free_fenc_info(c->fenc_info);
  c->fenc_info = nullptr;
  c->fenc_flag = 0;
  // The test reads the type, so this must run before anything overwrites c->type. A comp on a type
  // that is not an object is not owned and is only cleared.
  if (c->type.comp && zql_dtype_is_obj(&c->type)) g_owned.free_type_desc(&c->type);
  c->type.comp = nullptr;
}

// Reads both parsed pointers, so the record must be zeroed or initialised earlier; raw memory
// would be taken for formats to release.
void free_ad_formats(ad_rec *r) {
  r->dt_fmt[0] = r->dt_fmt2[0] = '\0';
  if (r->dt_fmt_parsed) g_owned.deinit_dtfmt(r->dt_fmt_parsed);
  if (r->dt_fmt2_parsed) g_owned.deinit_dtfmt(r->dt_fmt2_parsed);
  r->dt_fmt_parsed = r->dt_fmt2_parsed = nullptr;
}

void clear_out_state(ipd_rec *r) {
  r->out_read_pos = 0;
  r->out_rows = 0;
  di_free(nullptr, r->out_null_flags);
  r->out_null_flags = nullptr;
}

void init_ipd_type(desc_type *t) {
  memset(t, 0, sizeof *t);
  t->verbose_type = t->concise_type = DT_UNKNOWN;
  t->interval_precision = 9;
}

// The description of a parameter nobody described yet.
void init_ipd_col(col_desc *c) {
  c->unnamed = 1;
  c->param_mode = 0;
  c->nullable = 0;
  c->type.type = DT_UNKNOWN;
  c->type.len = 32767;
  c->type.scale = 0;
  c->type.comp = nullptr;
  c->char_len = 0;
  c->desc_state = 0;
  c->name[0] = c->base_col_name[0] = c->type_name[0] = c->table_name[0] = c->schema_name[0] = '\0';
  c->lob_flag = 0;
  c->lob = nullptr;
  c->fenc_flag = 0;
  c->fenc_info = nullptr;
}

// Calls f on each record 1..n of the descriptor, block by block.
template <class F>
void each_rec(dhdesc *d, udint4 n, F f) {
  size_t sz = rec_size(d->hdr.kind);
  for (desc_rec_block *b = d->hdr.first; b && n > 0; b = b->next) {
    // The last block visited may be used in part: with blocks of 8 and 4 records and n = 10, the
    // first gives 8 and the second 2.
    udint4 k = b->n_recs < n ? b->n_recs : n;
    for (udint4 i = 0; i < k; i++) f((char *)b->recs + i * sz);
    n -= k;
  }
}

// Runs g(first, k) on the first n records, one call per block.
template <class G>
void each_block(dhdesc *d, udint4 n, G g) {
  // The same clipping as each_rec, but f's per-record call becomes one call on a run of adjacent
  // records, which is what the init and reset functions take.
  for (desc_rec_block *b = d->hdr.first; b && n > 0; b = b->next) {
    udint4 k = b->n_recs < n ? b->n_recs : n;
    g(b->recs, k);
    n -= k;
  }
}

}  // namespace

// Hands out the live table, not a copy. A stored function applies at once to every descriptor,
// also to parts made before, so the slots that make and release a part must be changed together.
extern "C" desc_owned_ops *zql_desc_owned_ops(void) { return &g_owned; }

// ---- life of a descriptor ---------------------------------------------------

extern "C" void zql_init_desc(dhdesc *d, void *owner, sdint4 kind) {
  desc_hdr &h = d->hdr;
  h.kind = kind;
  h.owner = owner;
  h.count = h.cap = 0;
  h.array_size = 1;
  h.array_status_ptr = nullptr;
  h.bind_offset_ptr = nullptr;
  h.rows_processed_ptr = nullptr;
  h.param_affect_rows_ptr = nullptr;
  h.bind_type = h.ind_bind_type = 0;
  // The chain is dropped, not freed, so a descriptor that still has blocks must go through
  // zql_free_desc_recs_ary first.
  h.first = h.last = nullptr;
  memset(&h.bookmark, 0, sizeof h.bookmark);
  zql_init_diag(&d->diag, DSQL_HANDLE_DESC, d);
  hhead_set_magic(d, DSQL_HANDLE_DESC);
}

extern "C" void zql_init_desc_u(dhdesc *d, dhcon *con) {
  zql_init_desc(d, con, DESC_EXPLICIT);
  d->hdr.n_stmt = 0;
  di_create_mutex(nullptr, &d->hdr.lock, KX_FLINE);
}

extern "C" void zql_deinit_desc(dhdesc *d) {
  hhead_bzero(d);  // every later call sees an invalid handle
  zql_free_desc_recs_ary(d);
  zql_deinit_diag(&d->diag);
}

extern "C" void zql_deinit_desc_u(dhdesc *d) {
  zql_deinit_desc(d);
  di_free_mutex(nullptr, &d->hdr.lock);
}

// Leaves the count alone while the capacity becomes 0. Lookups test the capacity, so from here
// zql_desc_nth_rec returns null for every number.
extern "C" void zql_free_desc_recs_ary(dhdesc *d) {
  sdint4 kind = d->hdr.kind;
  // Every allocated record, not only those up to the count: a lowered
  // count keeps the records above it with what they own.
  each_rec(d, d->hdr.cap, [&](void *r) {
    if (kind == DESC_IRD)
      free_col_owned(&((ird_rec *)r)->col);
    else if (kind == DESC_IPD) {
      free_col_owned(&((ipd_rec *)r)->col);
      clear_out_state((ipd_rec *)r);
    } else {
      free_ad_formats((ad_rec *)r);
      ((ad_rec *)r)->obj_desc = nullptr;
    }
  });
  // The records lie inside these blocks, so the pass above has to finish first, and next is read
  // before its block is freed.
  for (desc_rec_block *b = d->hdr.first; b;) {
    desc_rec_block *next = b->next;
    di_free(nullptr, b);
    b = next;
  }
  d->hdr.first = d->hdr.last = nullptr;
  d->hdr.cap = 0;
}

// ---- records and counts ------------------------------------------------------

extern "C" udint2 zql_get_desc_count(const dhdesc *d) { return d->hdr.count; }

// On an empty descriptor a count of 5 allocates 8 records, so 6, 7 and 8 need no further
// allocation. For 65,534 the wanted 65,537 is clipped to 65,535.
extern "C" sdint4 zql_set_desc_count(dhdesc *d, udint4 n) {
  if (n > DESC_MAX_RECS) return EC_ZQL_TOO_MANY_PARAMS;
  if (n > d->hdr.cap) {
    udint4 want = n + DESC_GROW_AHEAD;
    sdint4 rc = zql_realloc_desc_recs(d, want < DESC_MAX_RECS ? want : DESC_MAX_RECS);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  // The limit check above makes the cast to 16 bits lossless. Raising the count within the
  // capacity initialises nothing: after 8, 3 and 8 again, records 4 to 8 reappear as they were
  // left.
  d->hdr.count = (udint2)n;
  return EC_ZQL_SUCCESS;
}

// The new block holds only the difference: going from 8 to 12 appends one block of 4, which become
// records 9 to 12. Addresses handed out for 1 to 8 stay good.
extern "C" sdint4 zql_realloc_desc_recs(dhdesc *d, udint4 new_cap) {
  if (new_cap > DESC_MAX_RECS) new_cap = DESC_MAX_RECS;
  if (new_cap <= d->hdr.cap) return EC_ZQL_SUCCESS;
  udint4 n = new_cap - d->hdr.cap;
  size_t bytes = kBlockHead + (size_t)n * rec_size(d->hdr.kind);
  auto *b = (desc_rec_block *)di_malloc(nullptr, bytes, KX_FLINE);
  if (b == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  // The zeroes are needed, not just tidy: zql_init_ad_rec releases the parsed formats it finds,
  // and the IRD branch of zql_init_desc_recs sets only some of the fields.
  memset(b, 0, bytes);
  b->n_recs = (udint2)n;
  b->recs = (char *)b + kBlockHead;
  b->next = nullptr;
  // Initialised before it is linked. The allocation was the only step that can fail, so a failure
  // leaves chain and capacity untouched.
  zql_init_desc_recs(d, b->recs, n);
  if (d->hdr.last)
    d->hdr.last->next = b;
  else
    d->hdr.first = b;
  d->hdr.last = b;
  d->hdr.cap = (udint2)new_cap;
  return EC_ZQL_SUCCESS;
}

// For an IRD or IPD the owned pointers are overwritten, not released, so the caller runs
// free_col_owned (and clear_out_state for an IPD) first. Application records release their own
// parsed formats.
extern "C" void zql_init_desc_recs(dhdesc *d, void *first, udint4 n) {
  sdint4 kind = d->hdr.kind;
  for (udint4 i = 0; i < n; i++) {
    if (kind == DESC_IRD) {
      auto *r = (ird_rec *)first + i;
      r->col.type.comp = nullptr;
      r->col.desc_state = 0;
      r->col.lob_flag = 0;
      r->col.lob = nullptr;
      r->col.fenc_flag = 0;
      r->col.fenc_info = nullptr;
      r->read_pos = 0;
    } else if (kind == DESC_IPD) {
      auto *r = (ipd_rec *)first + i;
      r->described = 0;
      r->bind_param_type = 1;
      init_ipd_col(&r->col);
      r->derived = 1;
      init_ipd_type(&r->type);
      r->out_read_pos = 0;
      r->out_rows = 0;
      r->out_null_flags = nullptr;
    } else {
      zql_init_ad_rec(d, (ad_rec *)first + i);
    }
  }
}

// IPD records take a path of their own because a parameter type set by the application has to
// survive the reset; zql_init_desc_recs would put every type back to unknown.
extern "C" void zql_reset_desc_recs(dhdesc *d, void *first, udint4 n) {
  if (d->hdr.kind != DESC_IPD) {
    zql_init_desc_recs(d, first, n);
    return;
  }
  for (udint4 i = 0; i < n; i++) zql_reset_ipd_rec((ipd_rec *)first + i);
}

// Works on records 1 to count only. Records above a lowered count keep what they own, which
// zql_copy_ird and zql_free_desc_recs_ary allow for.
extern "C" void zql_reset_desc(dhdesc *d) {
  sdint4 kind = d->hdr.kind;
  udint4 n = d->hdr.count;
  if (kind == DESC_IPD) {
    // Release first, initialise second: the second pass overwrites the owned pointers, so the
    // other order would lose the memory.
    each_rec(d, n, [](void *r) {
      free_col_owned(&((ipd_rec *)r)->col);
      clear_out_state((ipd_rec *)r);
    });
    each_block(d, n, [&](void *first, udint4 k) { zql_reset_desc_recs(d, first, k); });
  } else if (kind == DESC_IRD) {
    each_rec(d, n, [](void *r) { free_col_owned(&((ird_rec *)r)->col); });
    each_block(d, n, [&](void *first, udint4 k) { zql_init_desc_recs(d, first, k); });
  } else {
    memset(&d->hdr.bookmark, 0, sizeof d->hdr.bookmark);
    each_block(d, n, [&](void *first, udint4 k) { zql_init_desc_recs(d, first, k); });
  }
  d->hdr.count = 0;
}

// The bound is the capacity, not the count, so a record above the count is returned too and
// callers that care must compare with the count. With blocks of 8 and 4, record 10 leaves 2 after
// the first block and is the second record of the next.
extern "C" void *zql_desc_nth_rec(const dhdesc *d, udint4 n) {
  if (n == 0 || n > d->hdr.cap) return nullptr;
  for (desc_rec_block *b = d->hdr.first; b; b = b->next) {
    if (n <= b->n_recs) return (char *)b->recs + (size_t)(n - 1) * rec_size(d->hdr.kind);
    n -= b->n_recs;
  }
  return nullptr;
}

// These three lookups check the kind before the cast, since the layouts differ in size and fields;
// a descriptor of another kind gives null, just like a number out of range.
extern "C" ad_rec *zql_desc_ad_rec(const dhdesc *d, udint4 n) {
  return is_app_kind(d->hdr.kind) ? (ad_rec *)zql_desc_nth_rec(d, n) : nullptr;
}
extern "C" ird_rec *zql_desc_ird_rec(const dhdesc *d, udint4 n) {
  return d->hdr.kind == DESC_IRD ? (ird_rec *)zql_desc_nth_rec(d, n) : nullptr;
}
extern "C" ipd_rec *zql_desc_ipd_rec(const dhdesc *d, udint4 n) {
  return d->hdr.kind == DESC_IPD ? (ipd_rec *)zql_desc_nth_rec(d, n) : nullptr;
}

// ---- records of one kind -------------------------------------------------------

extern "C" void zql_init_ad_rec(dhdesc *d, ad_rec *r) {
  const dhcon *con = nullptr;  // a descriptor of a cache has no owner
  // The kind decides what owner points at, so it must be set in the header before any record is
  // initialised.
  if (d->hdr.kind == DESC_EXPLICIT)
    con = (const dhcon *)d->hdr.owner;
  else if (d->hdr.owner)
    con = ((const dhstmt *)d->hdr.owner)->con;
  zql_init_zone_info(&r->conv_ctx, con);
  zql_set_ad_rec_type_info(r, RAZA_C_DEFAULT);
  r->data_ptr = nullptr;
  r->ind_ptr = r->oct_len_ptr = r->second_ptr = nullptr;
  r->work = 0;
  r->bound = 0;
  free_ad_formats(r);
}

// Sets the common defaults, then lets the case override them: RAZA_C_TIMESTAMP ends with its own
// code as concise type, verbose type 50, and precision and scale 6. octet_length is written only
// for -1000; otherwise it keeps its value.
extern "C" void zql_set_ad_rec_type_info(ad_rec *r, sdint4 c) {
  desc_type &t = r->type;
  t.verbose_type = t.concise_type = (sdint2)c;
  t.datetime_code = 0;
  t.interval_precision = 0;
  t.precision = t.scale = 0;
  switch (c) {
    case RAZA_C_NCHAR:
    case RAZA_C_BINARY:
    case RAZA_C_DEFAULT:
      t.length = 1;
      return;
    case RAZA_C_DATE:
    case RAZA_C_TIME:
    case RAZA_C_TIMESTAMP:
      t.verbose_type = 50;
      if (c == RAZA_C_TIMESTAMP) t.precision = t.scale = 6;
      t.length = zql_get_fix_ctype_len(c);
      t.datetime_code = (sdint2)zql_get_interval_code_from_ctype(c);
      return;
    case RAZA_C_NUMERIC:
      t.precision = 38;
      t.length = 38;
      return;
    case RAZA_C_INTERVAL_SECOND:
    case RAZA_C_INTERVAL_DAY_TO_SECOND:
    case RAZA_C_INTERVAL_HOUR_TO_SECOND:
    case RAZA_C_INTERVAL_MINUTE_TO_SECOND:
      // Only the intervals that end in seconds get a fraction of 6 digits; the rest of their setup
      // is shared with the other intervals below.
      t.precision = t.scale = 6;
      [[fallthrough]];
    case RAZA_C_INTERVAL_YEAR:
    case RAZA_C_INTERVAL_MONTH:
    case RAZA_C_INTERVAL_DAY:
    case RAZA_C_INTERVAL_HOUR:
    case RAZA_C_INTERVAL_MINUTE:
    case RAZA_C_INTERVAL_YEAR_TO_MONTH:
    case RAZA_C_INTERVAL_DAY_TO_HOUR:
    case RAZA_C_INTERVAL_DAY_TO_MINUTE:
    case RAZA_C_INTERVAL_HOUR_TO_MINUTE:
      t.verbose_type = 51;
      t.length = zql_get_fix_ctype_len(c);
      t.datetime_code = (sdint2)zql_get_interval_code_from_ctype(c);
      t.interval_precision = 2;
      return;
    case -1000:
      t.length = 0;
      t.octet_length = 0;
      return;
    default:
      // A range test, so it depends on the numeric order of the C type codes. Codes outside it
      // that have no case above get length 8.
      t.length = (c >= RAZA_C_SSHORT && c <= RAZA_C_UBIGINT) ? zql_get_fix_ctype_len(c) : 8;
      return;
  }
}

extern "C" void zql_reset_ipd_rec(ipd_rec *r) {
  r->described = 0;
  clear_out_state(r);
  init_ipd_col(&r->col);  // the caller released the owned parts
  // Derived is 0 once the application has set a field; its type and direction then outlive the
  // reset, and only the server's description is dropped.
  if (r->derived) {
    r->bind_param_type = 1;
    init_ipd_type(&r->type);
  }
}

// Returns the read positions to the start of the value. LOB information is reset in place and
// stays allocated; for application descriptors only the bookmark is touched.
extern "C" void zql_reset_desc_ids_for_fetch(dhdesc *d) {
  d->hdr.bookmark.read_pos = 0;
  sdint4 kind = d->hdr.kind;
  each_rec(d, d->hdr.count, [&](void *p) {
    col_desc *c;
    if (kind == DESC_IRD) {
      ((ird_rec *)p)->read_pos = 0;
      c = &((ird_rec *)p)->col;
    } else if (kind == DESC_IPD) {
      clear_out_state((ipd_rec *)p);
      c = &((ipd_rec *)p)->col;
    } else {
      return;
    }
    if (c->lob) g_owned.reset_lob_info(c->lob);
  });
}

extern "C" void zql_reset_ipd_for_unbind(dhdesc *d, sdint4 char_in_chars, sdint4 max_char_bytes) {
  if (d->hdr.kind != DESC_IPD) return;
  d->hdr.bookmark.read_pos = 0;
  each_rec(d, d->hdr.count, [&](void *p) {
    auto *r = (ipd_rec *)p;
    // A record nobody described has no column type to derive from, so its type stays for now;
    // derived = 1 lets the next zql_reset_ipd_rec put it back to the defaults.
    if (r->described) {
      clear_out_state(r);
      zql_dtype_2_desc_type(&r->col.type, &r->type, char_in_chars, max_char_bytes);
    }
    r->derived = 1;
    r->bind_param_type = 1;
  });
}

// ---- parameter counts ------------------------------------------------------------

extern "C" udint4 zql_get_param_count(const dhdesc *ipd) {
  udint4 n = 0;
  each_rec(const_cast<dhdesc *>(ipd), ipd->hdr.count, [&](void *p) {
    if (((ipd_rec *)p)->described) n++;
  });
  return n;
}

extern "C" udint4 zql_get_fe_param_count(const dhdesc *fe_ipd) {
  return zql_get_param_count(fe_ipd);
}

extern "C" udint4 zql_get_all_param_count(const dhstmt *s) {
  udint4 n = zql_get_param_count(s->desc.ipd);
  if (s->con->attr.fe_mode) n += zql_get_fe_param_count(s->desc.fe_ipd);
  return n;
}

// ---- copies ------------------------------------------------------------------------

namespace {

// Gives c copies of the parts it points at (which belong to another
// record): true, or false with none of them (c owns nothing then).
bool dup_col_owned(col_desc *c) {
  lob_info *lob = c->lob;
  void *fenc = c->fenc_info;
  bool obj = c->type.comp && zql_dtype_is_obj(&c->type);
  void *comp = c->type.comp;
  // Cleared before the first copy so that the failure path frees only new copies. If the LOB copy
  // succeeds and the encryption copy fails, free_col_owned releases the new LOB and finds the rest
  // null, and the source keeps its parts.
  c->lob = nullptr;
  c->fenc_info = nullptr;
  c->type.comp = nullptr;
  if (lob && (c->lob = g_owned.dup_lob_info(lob)) == nullptr) goto fail;
  if (fenc && (c->fenc_info = g_owned.dup_fenc_info(fenc)) == nullptr) goto fail;
  if (obj) {
    // The copy function reads the composite part through a dtype, and c's own comp is already
    // null, so a temporary carries the source's pointer.
    dtype src = c->type;
    src.comp = comp;
    if ((c->type.comp = g_owned.dup_type_comp(&src)) == nullptr) goto fail;
  }
  return true;
fail:
  free_col_owned(c);
  return false;
}

}  // namespace

extern "C" sdint4 zql_copy_ird(const dhdesc *src, dhdesc *dst) {
  // The source must be another descriptor: its count is read after this reset and would be 0 if
  // both were the same.
  zql_reset_desc(dst);
  udint4 n = src->hdr.count;
  // Records above dst's count were not reset and may still own parts; a
  // whole-record copy over them would lose those.
  each_rec(dst, n < dst->hdr.cap ? n : dst->hdr.cap,
           [](void *r) { free_col_owned(&((ird_rec *)r)->col); });
  sdint4 rc = zql_set_desc_count(dst, n);
  if (rc != EC_ZQL_SUCCESS) return rc;
  // Both chains walked side by side: a lookup per record would walk from
  // the first block each time.
  const desc_rec_block *sb = src->hdr.first;
  udint4 si = 0;
  bool ok = true;
  each_rec(dst, n, [&](void *r) {
    if (!ok) return;  // the records after a failure own nothing
    // Steps on only when one more record is needed, so the walk does not run off the chain after
    // the last one. The block sizes of the two descriptors may differ, hence the separate index.
    if (si == sb->n_recs) sb = sb->next, si = 0;
    auto *t = (ird_rec *)r;
    *t = ((const ird_rec *)sb->recs)[si++];
    // The assignment above leaves t pointing at the source's parts; this must follow at once,
    // before anything could release them through t.
    ok = dup_col_owned(&t->col);
  });
  if (ok) return EC_ZQL_SUCCESS;
  // The count is already n, so the reset reaches every copy made before the failure.
  zql_reset_desc(dst);
  return EC_ZQL_OUT_OF_MEMORY;
}

// ---- the statement's descriptors ---------------------------------------------------

namespace {
// The order must match the own[] indexes in zql_stmt_desc_init: entries 4 and 5 are the IPD and
// APD of column encryption.
constexpr sdint4 kOwnKinds[6] = {DESC_IRD, DESC_IPD, DESC_ARD, DESC_APD, DESC_IPD, DESC_APD};
}

extern "C" sdint4 zql_stmt_desc_init(dhstmt *s) {
  // The six live in one allocation that the first of them points at.
  auto *own = (dhdesc *)di_malloc(nullptr, sizeof(dhdesc) * 6, KX_FLINE);
  if (own == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  memset(own, 0, sizeof(dhdesc) * 6);
  for (int i = 0; i < 6; i++) {
    own[i].con = s->con;
    zql_init_desc(&own[i], s, kOwnKinds[i]);
  }
  stmt_desc &sd = s->desc;
  // Has to stay own[0]: zql_stmt_desc_free passes this pointer to di_free as the address of the
  // whole allocation.
  sd.ird = &own[0];
  sd.ipd = &own[1];
  sd.ard = &own[2];
  sd.apd = &own[3];
  sd.fe_ipd = &own[4];
  sd.fe_apd = &own[5];
  sd.cur_ard = sd.ard;
  sd.cur_apd = sd.apd;
  return 0;
}

extern "C" void zql_stmt_desc_free(dhstmt *s) {
  stmt_desc &sd = s->desc;
  // Null means never made or already released; the memset at the end makes a second call stop
  // here.
  if (sd.ird == nullptr) return;
  dhdesc *own[6] = {sd.ird, sd.ipd, sd.ard, sd.apd, sd.fe_ipd, sd.fe_apd};
  for (dhdesc *d : own) zql_deinit_desc(d);
  // Frees all six at once, so it comes after the last zql_deinit_desc.
  di_free(nullptr, sd.ird);
  memset(&sd, 0, sizeof sd);
}

extern "C" void zql_desc_detach_stmts(dhcon *con, dhdesc *d) {
  os_mutex2_enter(&d->hdr.lock);
  for (dhstmt *s = con->stmt_first; s; s = s->con_next) {
    // Row and parameter side are tested separately, as one statement may use the same explicit
    // descriptor for both.
    if (s->desc.cur_ard == d) s->desc.cur_ard = s->desc.ard;
    if (s->desc.cur_apd == d) s->desc.cur_apd = s->desc.apd;
  }
  d->hdr.n_stmt = 0;
  os_mutex2_exit(&d->hdr.lock);
}

extern "C" void zql_desc_bind_bookmark(dhdesc *d, void *data, slength buf_len, slength *ind,
                                       slength *oct_len, slength *second) {
  desc_bookmark &b = d->hdr.bookmark;
  // Also sets the read position to 0, so a newly bound bookmark is read from its start. With null
  // data this clearing is the unbinding.
  memset(&b, 0, sizeof b);
  if (data == nullptr) return;
  b.bound = 1;
  b.data_ptr = data;
  b.buf_len = buf_len;
  b.ind_ptr = ind;
  b.oct_len_ptr = oct_len;
  b.second_ptr = second;
}

extern "C" void zql_ad_bind_rec(const ad_rec *ad, zql_bind_rec *b) {
  *b = zql_bind_rec{};
  // Only pointers are copied: the buffers stay the application's, and a later change to the record
  // does not reach b.
  b->data_ptr = ad->data_ptr;
  b->ind_ptr = ad->ind_ptr;
  b->oct_len_ptr = ad->oct_len_ptr;
  b->second_ptr = ad->second_ptr;
  b->octet_length = (slength)ad->type.octet_length;
  b->c_type = ad->type.concise_type;
  b->charset = ad->charset;
}
