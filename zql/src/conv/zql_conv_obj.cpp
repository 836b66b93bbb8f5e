// Object and bfile cells. An object crosses the interface as an object
// handle (C CLASS, RECORD, ARRAY, SARRAY: the application's buffer holds
// the handle's pointer) or as a class image in a C BINARY buffer or a
// class-typed BLOB (a BLOB of scale 5): the image's magic, the length of
// the compact description, the description, then the value bytes. A bfile
// crosses as a bfile handle (C BFILE and DEFAULT) or as the text
// directory:file; its stored form is directory:file:id, the id in 10
// characters. The object layer describes types and reads and writes the
// value bytes; the cells decide which checks apply and in which order.
#include <cstdio>
#include <cstring>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "pub/utl_bfile.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/obj/zql_obj_byte.h"
#include "zql/src/zql_handles.h"

extern "C" sdint4 zql_cchr2dvchr(const void *, slength, void *, ulength, const dtype *, zone_info *,
                                 slength *, slength *, slength *);

namespace {

// What a handle's C type puts in the application's buffer.
constexpr slength kHandleLen = 8;
// The class image's head: the magic and the description length.
constexpr udint4 kImageHead = 8;

#define ZQL_C2D_SIG                                                                              \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)
#define ZQL_D2C_SIG                                                                             \
  (const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap, zone_info *ctx, \
   udint4 *src_used, slength *written, slength *total)

void c2d_outs(slength *written, slength w, slength *chars, slength *bytes, slength n) {
  if (written) *written = w;
  if (chars) *chars = n;
  if (bytes) *bytes = n;
}

void d2c_outs(udint4 *used, udint4 u, slength *written, slength w, slength *total, slength t) {
  if (used) *used = u;
  if (written) *written = w;
  if (total) *total = t;
}

// The handle whose pointer the application's buffer holds, when it is one
// of that tag.
template <typename H>
H *handle_at(const void *buf, udint8 tag) {
  if (buf == nullptr) return nullptr;
  H *h = nullptr;
  memcpy(&h, buf, sizeof h);
  return hhead_magic_valid(h, tag) ? h : nullptr;
}

sdint4 code_page(const zone_info *ctx) { return ctx ? ctx->local_code : PG_UTF8; }

// The class-image check of src against t. 1 with the description inside
// src, 2 with it adaptable (the adjustment switch on and the adaptation
// test passed), else -70013; -70017 when the check cannot build the
// description. *desc_len the description's length either way.
sdint4 image_check(const udbyte *src, slength len, const dtype *t, const zone_info *ctx,
                   udbyte **built, udint4 *desc_len) {
  *desc_len = 0;
  if (t->comp == nullptr) return EC_ZQL_CONVERT_FAILURE;  // no class to hold it against
  udbyte *desc = nullptr;
  udint4 n = 0;
  const sdint4 r = zql_is_valid_cls_data(src, (udint8)len, t, &desc, &n);
  if (r < 0) return r;
  *desc_len = n;
  if (r == 1) return 1;
  *built = desc;
  if (r == 2 && ctx != nullptr && ctx->obj_adjust == 1 &&
      zql_can_adjust_obj_data(src + kImageHead, n, t, code_page(ctx)))
    return 2;
  return EC_ZQL_CONVERT_FAILURE;
}

// ---- class images into the database ----

// A class image into a class-typed BLOB: its own when it is one of the
// column's class, or, when adaptable, the same value under the column's
// description.
sdint4 cbin2dblob_cls ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  const auto *p = static_cast<const udbyte *>(src);
  udbyte *built = nullptr;
  udint4 L = 0;
  const sdint4 r = image_check(p, src_len, t, ctx, &built, &L);
  if (r < 0) {
    di_free(nullptr, built);
    return r;
  }
  if ((ulength)src_len > dst_cap) {
    di_free(nullptr, built);
    return EC_ZQL_BUF_NOT_ENOUGH;
  }
  auto *out = static_cast<udbyte *>(dst);
  memcpy(out, p, (size_t)src_len);
  if (r == 2) memcpy(out + kImageHead, built, L);
  di_free(nullptr, built);
  if (written) *written = src_len;
  return EC_ZQL_SUCCESS;
}

// ---- object handles into the database ----

// The object of a C-to-database cell, checked as every composite column
// checks it: a set value, not nested, of the column's type; -70001 otherwise.
sdint4 obj_for_column(const void *src, const dtype *t, const dhobj **out) {
  const dhobj *o = handle_at<const dhobj>(src, DSQL_HANDLE_OBJECT);
  if (o == nullptr || o->nested || o->state == ZQL_OBJ_READ || o->type == nullptr ||
      t->comp == nullptr || !zql_type_is_same(o->type, t))
    return EC_ZQL_INVALID_DATA_BUF;
  *out = o;
  return EC_ZQL_SUCCESS;
}

sdint4 ccls2dcls_low ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  const dhobj *o = nullptr;
  sdint4 r = obj_for_column(src, t, &o);
  if (r < 0) return r;
  udint4 pos = 0;
  const udint4 cap = dst_cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (udint4)dst_cap;
  r = zql_comp_data_to_byte(static_cast<udbyte *>(dst), cap, ctx, o, &pos);
  if (r == EC_ZQL_BUF_NOT_ENOUGH) return EC_ZQL_BUF_NOT_ENOUGH_WARN;
  if (r != EC_ZQL_SUCCESS) return r;
  if (written) *written = pos;
  return EC_ZQL_SUCCESS;
}

// A stored bfile value beyond its names: two colons and the 10-character id.
constexpr slength kBfileExtra = 12;

}  // namespace

extern "C" {

// The part of BINARY into BLOB a class-typed BLOB takes (zql_cbin2dblob
// hands it over).
sdint4 zql_cbin2dblob_cls ZQL_C2D_SIG {
  return cbin2dblob_cls(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}

// A class image into a CLASS or ARRAY column: the value bytes alone.
sdint4 zql_cbin2dcls ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  const auto *p = static_cast<const udbyte *>(src);
  udbyte *built = nullptr;
  udint4 L = 0;
  const sdint4 r = image_check(p, src_len, t, ctx, &built, &L);
  di_free(nullptr, built);
  if (r < 0) return r;
  const slength n = src_len - (slength)kImageHead - (slength)L;
  if (n <= 0) return EC_ZQL_CONVERT_FAILURE;
  if ((ulength)n > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH_WARN;
  memcpy(dst, p + kImageHead + L, (size_t)n);
  if (written) *written = n;
  return EC_ZQL_SUCCESS;
}

// An object handle into a class-typed BLOB: its class image.
sdint4 zql_ccls2dblob ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  const dhobj *o = handle_at<const dhobj>(src, DSQL_HANDLE_OBJECT);
  if (o == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  if (t->scale != DT_BLOB_OBJ_SCALE || t->comp == nullptr || o->type == nullptr ||
      !zql_type_is_same(o->type, t))
    return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (o->nested || o->state != ZQL_OBJ_SET) return EC_ZQL_INVALID_DATA_BUF;
  const udint4 cap = dst_cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (udint4)dst_cap;
  const sdint4 n = zql_obj_to_cls_image(ctx, o, static_cast<udbyte *>(dst), cap);
  if (n == EC_ZQL_BUF_NOT_ENOUGH) return EC_ZQL_BUF_NOT_ENOUGH_WARN;
  if (n < 0) return n;
  if (written) *written = n;
  return EC_ZQL_SUCCESS;
}

// Object handles into CLASS, RECORD, ARRAY and SARRAY columns: one rule.
sdint4 zql_ccls2dcls ZQL_C2D_SIG {
  return ccls2dcls_low(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}
sdint4 zql_crec2drec ZQL_C2D_SIG {
  return ccls2dcls_low(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}
sdint4 zql_carr2darr ZQL_C2D_SIG {
  return ccls2dcls_low(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}
sdint4 zql_csarr2dsarr ZQL_C2D_SIG {
  return ccls2dcls_low(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}

// Text directory:file into a BFILE column. The text is first a VARCHAR of
// the column's length in the server's code page.
sdint4 zql_cchr2dbfile ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  char work[DT_BFILE_LEN];
  slength n = 0;
  const dtype vc{DT_VARCHAR, DT_BFILE_LEN, 0, nullptr};
  if (zql_cchr2dvchr(src, src_len, work, sizeof work, &vc, ctx, &n, nullptr, nullptr) !=
      EC_ZQL_SUCCESS)
    return EC_ZQL_INVALID_CONVERT_STR;
  (void)t;
  udint4 len = (udint4)n;
  sdint4 empty = 0;
  if (!utl_is_valid_bfile_str(work, &len, &empty)) return EC_ZQL_INVALID_CONVERT_STR;
  if (empty) return EC_ZQL_EMPTY_STR_CAST;
  if (len > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, work, len);
  if (written) *written = (slength)len;
  return EC_ZQL_SUCCESS;
}

// A bfile handle into a BFILE column: directory:file:id. An id that does
// not fit 10 characters (a negative one below -999999999) would read back
// as another: -70012.
sdint4 zql_cbfile2dbfile ZQL_C2D_SIG {
  c2d_outs(written, 0, src_chars, src_bytes, src_len);
  (void)t;
  (void)ctx;
  const dhbfile *b = handle_at<const dhbfile>(src, DSQL_HANDLE_BFILE);
  if (b == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  const size_t nd = strnlen(b->name.dir, sizeof b->name.dir);
  const size_t nf = strnlen(b->name.file, sizeof b->name.file);
  if (nd == 0 || nf == 0) return EC_ZQL_EMPTY_STR_CAST;
  const sdint4 id = (sdint4)b->name.open_id;
  if (id < -999999999) return EC_ZQL_DATA_OUT_OF_RANGE;
  const slength w = (slength)(nd + nf) + kBfileExtra;
  if ((ulength)w > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
  auto *out = static_cast<char *>(dst);
  memcpy(out, b->name.dir, nd);
  out[nd] = ':';
  memcpy(out + nd + 1, b->name.file, nf);
  out[nd + 1 + nf] = ':';
  char idtext[UTL_BFILE_ID_LEN + 1];
  snprintf(idtext, sizeof idtext, "%*d", UTL_BFILE_ID_LEN, (int)id);
  memcpy(out + nd + nf + 2, idtext, UTL_BFILE_ID_LEN);
  if (written) *written = w;
  return EC_ZQL_SUCCESS;
}

// ---- database values into C ----

// A CLASS or ARRAY value into C BINARY: the class image of the column's type.
sdint4 zql_dcls2cbin ZQL_D2C_SIG {
  (void)ctx;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  if (t->comp == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  const udint4 L = zql_calc_type_desc_len(t);
  const slength whole = (slength)src_len + L + kImageHead;
  d2c_outs(src_used, 0, written, 0, total, whole);
  if (dst == nullptr) return EC_ZQL_STR_TRUNC;
  if (dst_cap < whole) return EC_ZQL_BUF_NOT_ENOUGH;
  auto *out = static_cast<udbyte *>(dst);
  kx_le_put_u32(out, ZQL_CLS_IMAGE_MAGIC);
  kx_le_put_u32(out + 4, L);
  zql_get_type_desc(t, out + kImageHead);
  if (src_len) memcpy(out + kImageHead + L, src, src_len);
  d2c_outs(src_used, src_len, written, whole, total, whole);
  return EC_ZQL_SUCCESS;
}

// A class-typed BLOB's value (a class image of the handle's type) into an
// object handle.
sdint4 zql_dblob2ccls ZQL_D2C_SIG {
  (void)t;
  (void)dst_cap;
  dhobj *o = handle_at<dhobj>(dst, DSQL_HANDLE_OBJECT);
  if (o == nullptr || o->type == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  const auto *p = static_cast<const udbyte *>(src);
  udbyte *built = nullptr;
  udint4 L = 0;
  const sdint4 r = zql_is_valid_cls_data(p, src_len, o->type, &built, &L);
  if (r < 0) return r;
  // With 1 the description is the value's own; with 0 and 2 a built one.
  if (r != 1) {
    di_free(nullptr, built);
    return EC_ZQL_INVALID_DATA_BUF;
  }
  zql_obj_prepare_read(o, -1);
  const sdint4 rc =
      zql_comp_data_from_byte(p + kImageHead + L, src_len - kImageHead - L, o, nullptr);
  if (rc != EC_ZQL_SUCCESS) {
    zql_clear_obj_val(o);
    return rc;
  }
  (void)ctx;
  d2c_outs(src_used, src_len, written, kHandleLen, total, kHandleLen);
  return EC_ZQL_SUCCESS;
}

}  // extern "C"

namespace {

// A composite column's value into an object handle of the column's type.
sdint4 dcls2ccls_low ZQL_D2C_SIG {
  (void)ctx;
  (void)dst_cap;
  dhobj *o = handle_at<dhobj>(dst, DSQL_HANDLE_OBJECT);
  if (o == nullptr || o->type == nullptr || t->comp == nullptr || !zql_type_is_same(o->type, t))
    return EC_ZQL_INVALID_DATA_BUF;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  zql_obj_prepare_read(o, -1);
  const sdint4 rc = zql_comp_data_from_byte(static_cast<const udbyte *>(src), src_len, o, nullptr);
  if (rc != EC_ZQL_SUCCESS) {
    zql_clear_obj_val(o);
    return rc;
  }
  d2c_outs(src_used, src_len, written, kHandleLen, total, kHandleLen);
  return EC_ZQL_SUCCESS;
}

}  // namespace

extern "C" {

sdint4 zql_dcls2ccls ZQL_D2C_SIG {
  return dcls2ccls_low(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}
sdint4 zql_drec2crec ZQL_D2C_SIG {
  return dcls2ccls_low(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}
sdint4 zql_darr2carr ZQL_D2C_SIG {
  return dcls2ccls_low(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}
sdint4 zql_dsarr2csarr ZQL_D2C_SIG {
  return dcls2ccls_low(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}

// A stored bfile value into a bfile handle: its names and id, and the
// server it came from.
sdint4 zql_dbfile2cbfile ZQL_D2C_SIG {
  (void)t;
  (void)dst_cap;
  dhbfile *b = handle_at<dhbfile>(dst, DSQL_HANDLE_BFILE);
  if (b == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  bfile_name nm{};
  udint8 id = 0;
  if (utl_get_bfile_info(static_cast<const char *>(src ? src : ""), src_len, nm.dir, sizeof nm.dir,
                         nm.file, sizeof nm.file, &id) != 0)
    return EC_ZQL_INVALID_CONVERT_STR;
  nm.open_id = (udint4)id;
  b->name = nm;
  b->server = ctx ? ctx->src_port : -1;
  d2c_outs(src_used, src_len, written, kHandleLen, total, kHandleLen);
  return EC_ZQL_SUCCESS;
}

// n rows: element i of the bound column holds the pointer of the handle
// row first + i fills. An element too short for a pointer is refused for
// the whole call; without a data base only the lengths are stored (70004).
sdint4 zql_dbfile2cbfile_ex(const bdta3_col *col, udint4 first, udint4 n, const dtype *t,
                            zone_info *ctx, sdint4 *used_lens, slength *written_lens,
                            col_bind_buf *bind, row_err_info *err) {
  sdint4 rc = zql_rows::check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  if (bind->base != nullptr && bind->elem_len < kHandleLen) return EC_ZQL_BUF_NOT_ENOUGH;
  const zql_rows::loop L(col, err, bind);
  const void *vals = n ? col->coldata->values : nullptr;
  for (udint4 i = 0; i < n; ++i) {
    const udint4 row = first + i;
    if (!L.valid(col, row, err, i)) continue;
    const colstr &v = zql_rows::values<colstr>(vals, row);
    if (L.base == nullptr) {
      L.lens(i, kHandleLen, 0);
      if (written_lens) written_lens[i] = 0;
      zql_set_err_info_code(err, EC_ZQL_STR_TRUNC, i);
      continue;
    }
    udint4 used = 0;
    slength w = 0, whole = 0;
    rc = zql_dbfile2cbfile(v.data, v.len, t, L.base + (size_t)i * L.elem, bind->elem_len, ctx,
                           &used, &w, &whole);
    if (rc < 0) {
      zql_set_err_info_code(err, rc, i);
      continue;
    }
    L.lens(i, whole, w);
    if (used_lens) used_lens[i] = (sdint4)(used + v.n_blanks);
    if (written_lens) written_lens[i] = w;
    zql_rows::record(err, rc, i);
  }
  return EC_ZQL_SUCCESS;
}

}  // extern "C"

const zql_conv_cell_def zql_conv_obj_cells[] = {
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbin2dcls),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_ccls2dblob),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_ccls2dcls),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_crec2drec),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_carr2darr),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_csarr2dsarr),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cchr2dbfile),    // by the dispatcher
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbfile2dbfile),  // by the dispatcher
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dcls2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dblob2ccls),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dcls2ccls),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_drec2crec),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_darr2carr),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dsarr2csarr),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbfile2cbfile),        // by the dispatcher
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbfile2cbfile_ex),  // by the dispatcher
};
const sdint4 zql_conv_obj_n_cells = sizeof zql_conv_obj_cells / sizeof zql_conv_obj_cells[0];
