// String, binary and text cells of one row, as the packet readers and the
// bulk loaders fill them.
#include <cstring>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "dta/dta_var.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_rowid.h"

namespace {

inline colstr *cell_of(bdta3_col *slot, udint4 row) {
  return static_cast<colstr *>(slot->coldata->values) + row;
}

// An empty value is NULL in compatibility mode 2: a row holding a value
// becomes NULL. True when that happened.
bool empty_is_null(rt_env *env, bdta3_col *slot, udint4 row) {
  if (dta_var_get_compatible_mode(env) != 2 || slot->coldata->states[row] != 1) return false;
  slot->coldata->states[row] = 0;
  slot->all_not_null = 0;
  return true;
}

sdint4 store(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row, const udbyte *bytes,
             udint4 len, udint4 n_blanks) {
  colstr *c = cell_of(slot, row);
  c->len = len;
  c->n_blanks = n_blanks;
  udbyte *p = bdta3_col_space_alloc(env, memobj, slot->coldata, len);
  c->data = p;
  if (p == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  if (len) memcpy(p, bytes, len);
  return 0;
}

// The locator part of an in-memory LOB head that no stored record stands
// behind: table id and column id all ones, the undefined rowid, the 64-bit
// length 0 (a kind-1 head has none).
void lob_head_no_locator(udbyte *head) {
  memset(head + 21, 0xFF, 4 + 2);
  kxrd_to_bin(&g_kxrd_undef, head + 27);
  memset(head + 39, 0, 8);
}

}  // namespace

sdint4 bdta3_col_assign_str(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                            const udbyte *bytes, udint4 len, udint4 n_blanks) {
  if (len == 0 && n_blanks == 0) {
    if (empty_is_null(env, slot, row)) return 0;
    return store(env, memobj, slot, row, bytes, 0, 0);
  }
  while (len > 0 && bytes[len - 1] == ' ') {
    len--;
    n_blanks++;
  }
  return store(env, memobj, slot, row, bytes, len, n_blanks);
}

sdint4 bdta3_col_assign_str_integrated(rt_env *env, rt_memobj *memobj, sdint4 code_page,
                                       bdta3_col *slot, udint4 row, const udbyte *bytes, udint4 len,
                                       udint4 limit) {
  udint4 valid = 0, n_blanks = 0;
  sdint4 rc = kx_mbstr_get_valid_bytes_with_blank(reinterpret_cast<const char *>(bytes), len, limit,
                                                  &valid, &n_blanks, code_page);
  if (rc < 0) {
    kxerr_stk_push(env, rc, "bdta3_col_assign_str_integrated", KXERR_TYPE_DEFAULT);
    return rc;
  }
  return bdta3_col_assign_str(env, memobj, slot, row, bytes, valid, n_blanks);
}

sdint4 bdta3_col_assign_bin(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                            const udbyte *bytes, udint4 len) {
  if (len == 0 && empty_is_null(env, slot, row)) return 0;
  return store(env, memobj, slot, row, bytes, len, 0);
}

sdint4 bdta3_col_assign_text(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                             const udbyte *bytes, udint4 len) {
  colstr *c = cell_of(slot, row);
  // The cell length is 32-bit: a text that cannot be described gets no room.
  if (len > 0xFFFFFFFFu - BDTA3_LOB_HEAD_LEN) {
    c->len = 0;
    c->n_blanks = 0;
    c->data = nullptr;
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  c->len = len + BDTA3_LOB_HEAD_LEN;
  c->n_blanks = 0;
  udbyte *p = bdta3_col_space_alloc(env, memobj, slot->coldata, c->len);
  c->data = p;
  if (p == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  p[0] = 1;  // in row
  memset(p + 1, 0xFF, 8);
  kx_le_put_u32(p + 9, len);
  memset(p + 13, 0, 8);  // group, file and page: none in row
  lob_head_no_locator(p);
  if (len) memcpy(p + BDTA3_LOB_HEAD_LEN, bytes, len);
  return 0;
}

udbyte *bdta3_colstr_assign_without_value(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd,
                                          udint4 row, udint4 len, udint4 n_blanks) {
  colstr *c = static_cast<colstr *>(cd->values) + row;
  c->len = len;
  c->n_blanks = n_blanks;
  c->data = bdta3_col_space_alloc(env, memobj, cd, len);
  return c->data;
}

sdint4 bdta3_has_attach_col(const bdta3 *batch) {
  for (udint2 i = 0; i < batch->n_cols; i++)
    if (batch->cols[i].attached == 1) return 1;
  return 0;
}

sdint4 bdta3_is_full(const bdta3 *batch, udint4 n) { return batch->n_rows >= n ? 1 : 0; }
