// Batches and column data: creation, attaching, single cells, clearing,
// releasing strings and freeing, the null section of a packed batch.
#include <cstdio>
#include <cstring>

#include "bdta/bdta3.h"
#include "bdta/bdta3_pool.h"
#include "dta/ntype.h"
#include "err/elog.h"
#include "err/halt.h"

// Lays a batch out as one block of header, type codes and column slots. Slots get separately
// allocated column data: a header with one state byte per row, and an array of values. String
// columns add a byte space behind their cells; once it is full, strings can be blocks of the
// memory object, so the clearing and freeing code first asks where a string lies. Cell access goes
// through the function table picked by type family at creation. An attached slot borrows another
// slot's column data, so freeing and clearing a batch leave that data alone.
#define BDTA3_FILE "dta/bdta3"
#define BDTA3_FL BDTA3_FILE, __LINE__

namespace {

inline udbyte *vals(const bdta3_coldata *cd) { return static_cast<udbyte *>(cd->values); }
inline colstr *cells(const bdta3_coldata *cd) { return static_cast<colstr *>(cd->values); }

// The memory object hands out zeroed blocks: neither pool nor dual kind,
// over a heap marked zero-filling.
inline bool zeroed(const rt_memobj *mo) {
  return mo != nullptr && mo->kind != RT_MEMOBJ_POOL && mo->kind != RT_MEMOBJ_DUAL &&
         mo->zero_fill != 0;
}

// True for a string in the column's own space, between the cells and the offset end. Such bytes
// are part of the values block and must not be released singly.
inline bool in_range(const bdta3_coldata *cd, const udbyte *p, udint4 end) {
  const udbyte *v = vals(cd);
  return p >= v + cd->space_start && p < v + end;
}

// Equal offsets mean that strings may have gone to the memory object; bdta3_coldata_str_free walks
// the cells only then.
inline bool space_full(const bdta3_coldata *cd) { return cd->space_used == cd->space_end; }

// Rounds the type array up to 8 bytes so that the column slots behind it stay aligned: 3 columns
// take 6 bytes, and (6 + 7) & ~7 gives 8.
inline size_t types_size(udint2 n_cols) {
  return ((size_t)n_cols * sizeof(udint2) + 7) & ~size_t(7);
}

// One allocation holds header, types and slots, so releasing the batch pointer gives all three
// back. The type codes are copied; column data is not made here.
bdta3 *create(rt_env *env, rt_memobj *memobj, udint2 n_cols, const udint2 *types, bool always) {
  size_t ts = types_size(n_cols);
  size_t size = sizeof(bdta3) + ts + (size_t)n_cols * sizeof(bdta3_col);
  auto *block = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, size, BDTA3_FL));
  if (block == nullptr) return nullptr;
  auto *b = reinterpret_cast<bdta3 *>(block);
  b->status = 0;
  b->n_cols = n_cols;
  b->n_rows = 0;
  b->types = reinterpret_cast<udint2 *>(block + sizeof(bdta3));
  b->cols = reinterpret_cast<bdta3_col *>(block + sizeof(bdta3) + ts);
  if (n_cols) memcpy(b->types, types, (size_t)n_cols * sizeof(udint2));
  // Freeing and clearing test attached and coldata, so slots in a block that may hold old bytes
  // have to be reset. With always set this happens even in a zero-filled block.
  if (always || !zeroed(memobj)) {
    for (udint2 i = 0; i < n_cols; i++) {
      bdta3_col &c = b->cols[i];
      c.all_not_null = 0;
      c.attached = 0;
      c.row_sel = nullptr;
      c.coldata = nullptr;
    }
  }
  return b;
}

// Steps 1 and 2 of column data creation: the header block with the state
// bytes, and the slot pointing to it.
bdta3_coldata *coldata_head(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 capacity) {
  auto *block = static_cast<udbyte *>(
      rt_memobj_alloc(env, memobj, sizeof(bdta3_coldata) + capacity, BDTA3_FL));
  // Set before the null check, so after a failed allocation the slot holds null and not its
  // earlier pointer. The cleanup in bdta3_col_data_recreate depends on this.
  slot->coldata = reinterpret_cast<bdta3_coldata *>(block);
  if (block == nullptr) return nullptr;
  slot->all_not_null = 0;
  slot->attached = 0;
  slot->row_sel = nullptr;
  bdta3_coldata *cd = slot->coldata;
  cd->funs = nullptr;
  cd->capacity = capacity;
  cd->space_used = cd->space_end = cd->space_freed = cd->space_start = 0;
  // The state bytes share the header's block and go with it. They are not cleared here.
  cd->states = block + sizeof(bdta3_coldata);
  cd->values = nullptr;
  cd->recreated = 0;
  return cd;
}

// Makes header, function table and values in that order. A failure after the first step leaves the
// slot pointing to a header without values, which the caller still has to deal with.
sdint4 coldata_create(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint2 type, udint4 capacity,
                      bool zero_str_states, const char *name) {
  bdta3_coldata *cd = coldata_head(env, memobj, slot, capacity);
  if (cd == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  sdint4 fam = bdta3_family_of(type);
  if (type == NTYPE_CLASS) {
    kxerr_stk_push(env, BDTA3_EC_CLASS_SELECT, name, KXERR_TYPE_DEFAULT);
    return BDTA3_EC_CLASS_SELECT;
  }
  // A type without a family counts as success, but its column data has neither function table nor
  // values, so the single-cell functions must not be used on it.
  if (fam < 0) return 0;
  cd->funs = &g_coldata_funs[fam];
  size_t size;
  if (fam == BDTA3_FAM_STR) {
    // The space offsets are 32-bit: a capacity whose space they cannot
    // address gets no memory either.
    if (capacity > 0xFFFFFFFFu / BDTA3_STR_ROW_BLOCK) return BDTA3_EC_OUT_OF_MEMORY;
    // The release functions skip a string cell with state 0; with stale state bytes they would
    // take garbage for string pointers.
    if (zero_str_states && !zeroed(memobj)) memset(cd->states, 0, capacity);
    size = (size_t)capacity * BDTA3_STR_ROW_BLOCK;
  } else {
    size = (size_t)capacity * cd->funs->elem_size;
  }
  cd->values = rt_memobj_alloc(env, memobj, size, BDTA3_FL);
  if (cd->values == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  if (fam == BDTA3_FAM_STR) {
    // Offsets count from the start of values: the cells come first, the string bytes follow. If a
    // cell takes 16 bytes, 100 rows put the start at 1600. Other families keep all offsets at 0,
    // which later code uses to tell them apart.
    cd->space_start = cd->space_used = (udint4)sizeof(colstr) * capacity;
    cd->space_end = BDTA3_STR_ROW_BLOCK * capacity;
  }
  return 0;
}

// The first BDTA3_REG_N_ARR entries go to the fixed array, later ones to the tail of a doubly
// linked list.
void reg_enter(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg, bdta3_coldata *cd) {
  if (reg->n_arr < BDTA3_REG_N_ARR) {
    reg->arr[reg->n_arr++] = cd;
    return;
  }
  auto *node =
      static_cast<bdta3_reg_node *>(rt_memobj_alloc(env, memobj, sizeof(bdta3_reg_node), BDTA3_FL));
  if (node == nullptr) return;  // stays unregistered; the caller still gets 0
  node->coldata = cd;
  node->zero = 0;
  node->prev = reg->tail;
  node->next = nullptr;
  if (reg->tail)
    reg->tail->next = node;
  else
    reg->head = node;
  reg->tail = node;
  reg->n_nodes++;
}

// Does not return: going on would let the functions of one family read the values of another. The
// step is reported as 0 when there is no function table.
[[noreturn]] void attach_mismatch(udint2 type, const bdta3_col *src, const bdta3_coldata *cd,
                                  sdint4 line) {
  udint4 step = cd && cd->funs ? cd->funs->elem_size : 0;
  elog_report_ex(ELOG_WARNING,
                 "unexpected datatype, expect datatype[%d], col_attached[%d], actual col step "
                 "len[%d]",
                 (sdint4)type, (sdint4)src->attached, (sdint4)step);
  fprintf(stderr, "Server internal error at %s:%u\n", BDTA3_FILE, (unsigned)line);
  fprintf(stderr, "System Halt!\n");
  fflush(stderr);
  err_none(-1);
}

}  // namespace

bdta3 *bdta3_create(rt_env *env, rt_memobj *memobj, udint2 n_cols, const udint2 *types) {
  return create(env, memobj, n_cols, types, false);
}

bdta3 *bdta3_create_without_zero_cols(rt_env *env, rt_memobj *memobj, udint2 n_cols,
                                      const udint2 *types) {
  return create(env, memobj, n_cols, types, true);
}

sdint4 bdta3_col_data_create_low(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint2 type,
                                 udint4 capacity) {
  return coldata_create(env, memobj, slot, type, capacity, true, "bdta3_col_data_create_low");
}

// Unlike bdta3_col_data_create_low, leaves string state bytes as allocated; they must be set
// before anything reads them, the release functions included.
sdint4 bdta3_col_data_create_low2(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint2 type,
                                  udint4 capacity) {
  return coldata_create(env, memobj, slot, type, capacity, false, "bdta3_col_data_create_low2");
}

// The register then answers for the column data through bdta3_reginfo_free, so the same data must
// not also be released through bdta3_free2.
sdint4 bdta3_col_data_create(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg, bdta3_col *slot,
                             udint2 type, udint4 capacity) {
  sdint4 rc = bdta3_col_data_create_low(env, memobj, slot, type, capacity);
  if (rc < 0) {
    kxerr_stk_push(env, rc, "bdta3_col_data_create", KXERR_TYPE_DEFAULT);
    return rc;
  }
  reg_enter(env, memobj, reg, slot->coldata);
  return 0;
}

// Puts new, empty column data in the slot and gives it the register entry of the old one. Rows are
// not copied. The old column data is not released here and is no longer registered.
sdint4 bdta3_col_data_recreate(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg, bdta3_col *slot,
                               udint2 type, udint4 capacity) {
  // The whole slot is kept, since creation also resets its flags and row selector.
  bdta3_col old = *slot;
  sdint4 rc = bdta3_col_data_create_low(env, memobj, slot, type, capacity);
  if (rc < 0) {
    // What was made goes with the memory object; the slot keeps its data.
    if (slot->coldata) {
      // Values go first, because the header holds the only pointer to them.
      if (slot->coldata->values) rt_memobj_release(env, memobj, slot->coldata->values);
      rt_memobj_release(env, memobj, slot->coldata);
    }
    *slot = old;
    return rc;
  }
  bdta3_coldata *cd = slot->coldata;
  cd->recreated = 1;
  for (udint2 i = 0; i < reg->n_arr; i++) {
    if (reg->arr[i] == old.coldata) {
      reg->arr[i] = cd;
      return 0;
    }
  }
  for (bdta3_reg_node *n = reg->head; n; n = n->next) {
    if (n->coldata == old.coldata) {
      n->coldata = cd;
      return 0;
    }
  }
  // The old data was not in the register. The slot already has the new column data by now, so -1
  // does not mean that nothing changed.
  return -1;
}

// Makes string column data whatever the type says. The string space has one size,
// BDTA3_FLDR_SPACE, and does not grow with the capacity.
sdint4 bdta3_col_data_create_for_fldr(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint2 type,
                                      udint4 capacity) {
  (void)type;
  bdta3_coldata *cd = coldata_head(env, memobj, slot, capacity);
  if (cd == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  // Has to follow coldata_head, which sets the flag to 0.
  slot->all_not_null = 1;
  if (!zeroed(memobj)) memset(cd->states, 0, capacity);
  cd->funs = &g_coldata_funs[BDTA3_FAM_STR];
  // Keeps start + BDTA3_FLDR_SPACE within 32 bits, as space_end must hold that sum.
  if (capacity > (0xFFFFFFFFu - BDTA3_FLDR_SPACE) / sizeof(colstr)) return BDTA3_EC_OUT_OF_MEMORY;
  udint4 start = (udint4)sizeof(colstr) * capacity;
  cd->values = rt_memobj_alloc(env, memobj, (size_t)start + BDTA3_FLDR_SPACE, BDTA3_FL);
  if (cd->values == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  cd->space_start = cd->space_used = start;
  cd->space_end = start + BDTA3_FLDR_SPACE;
  return 0;
}

bdta3 *bdta3_create_with_col_data(rt_env *env, rt_memobj *memobj, udint2 n_cols,
                                  const udint2 *types, udint4 capacity) {
  bdta3 *b = bdta3_create(env, memobj, n_cols, types);
  if (b == nullptr) return nullptr;
  for (udint2 i = 0; i < n_cols; i++)
    if (bdta3_col_data_create_low(env, memobj, &b->cols[i], b->types[i], capacity) < 0)
      return nullptr;
  return b;
}

// Shares src's column data without a copy, so that data must stay alive while this batch uses it.
// The attached flag keeps bdta3_free2 and bdta3_clear from releasing it. The slot's earlier
// coldata pointer is overwritten, not released.
bdta3_col *bdta3_col_attach(bdta3 *batch, udint2 col, bdta3_col *src, udint2 *row_sel) {
  bdta3_col *slot = &batch->cols[col];
  slot->row_sel = row_sel;
  slot->coldata = src->coldata;
  slot->all_not_null = 0;
  slot->attached = 1;
  udint2 type = batch->types[col];
  // The test compares functions and not table addresses, so another table with the same get and
  // cpy passes. NTYPE_CLASS is let through without a test.
  if (type != NTYPE_CLASS) {
    sdint4 fam = bdta3_family_of(type);
    const bdta3_coldata *cd = slot->coldata;
    const coldata_funs *f = cd ? cd->funs : nullptr;
    if (fam < 0 || f == nullptr || f->get != g_coldata_funs[fam].get ||
        f->cpy != g_coldata_funs[fam].cpy)
      attach_mismatch(type, src, cd, __LINE__);
  }
  return slot;
}

// ---- single cells ----

sdint4 bdta3_put_fld_data(rt_env *env, bdta3 *batch, const dop_data *value, rt_memobj *memobj,
                          udint4 row, udint2 col) {
  return bdta3_col_put_fld_data(env, &batch->cols[col], value, memobj, row);
}

sdint4 bdta3_col_put_fld_data(rt_env *env, bdta3_col *slot, const dop_data *value,
                              rt_memobj *memobj, udint4 row) {
  // Needs column data with a function table; nothing is tested here.
  return slot->coldata->funs->set(env, memobj, slot, row, value);
}

sdint4 bdta3_get_fld_data(rt_env *env, bdta3 *batch, rt_memobj *memobj, dop_data *value, udint4 row,
                          udint2 col) {
  bdta3_col *slot = &batch->cols[col];
  const coldata_funs *f = slot->coldata->funs;
  if (f == &g_coldata_funs[BDTA3_FAM_STR]) return bdta3_get_str(env, memobj, slot, row, value);
  return f->get(env, memobj, slot, row, value);
}

dop_data *bdta3_get_fld_data2(rt_env *env, bdta3 *batch, rt_memobj *memobj, dop_data *value,
                              udint4 row, udint2 col) {
  (void)memobj;
  return bdta3_col_get_fld_data2(env, &batch->cols[col], value, row);
}

// The getter is given null as its memory object; bdta3_get_fld_data2 drops the one it receives.
dop_data *bdta3_col_get_fld_data2(rt_env *env, bdta3_col *slot, dop_data *value, udint4 row) {
  const coldata_funs *f = slot->coldata->funs;
  if (f == &g_coldata_funs[BDTA3_FAM_STR])
    bdta3_get_str2(env, nullptr, slot, row, value);
  else
    f->get(env, nullptr, slot, row, value);
  return value;
}

// The destination's function table handles both slots, so src must hold values of the same family.
sdint4 bdta3_cpy_fld_data(rt_env *env, rt_memobj *memobj, bdta3_col *src, udint4 src_row,
                          bdta3 *batch, udint4 row, udint2 col) {
  bdta3_col *dst = &batch->cols[col];
  return dst->coldata->funs->cpy(env, memobj, src, src_row, dst, row, nullptr, 1);
}

void *bdta3_get_fld_ptr(bdta3 *batch, udint4 row, udint2 col) {
  return bdta3_col_get_fld_ptr(&batch->cols[col], row);
}

void *bdta3_col_get_fld_ptr(bdta3_col *slot, udint4 row) {
  return slot->coldata->funs->ptr(slot, row);
}

// ---- rows, clearing, strings ----

sdint4 bdta3_is_empty(const bdta3 *batch) { return batch->n_rows == 0 ? 1 : 0; }

// Only string columns need work: their space is rewound or their block released. For the others
// the smaller n_rows is enough. Rewinding by length relies on the last row's string being the last
// one put in the space.
void bdta3_delete_last_row(rt_env *env, rt_memobj *memobj, bdta3 *batch) {
  if (batch->n_rows == 0) return;
  udint4 r = batch->n_rows - 1;
  for (udint2 i = 0; i < batch->n_cols; i++) {
    udint2 type = batch->types[i];
    // The bound test comes first to keep the lookup inside the flag array.
    if (type >= NTYPE_N_CODES || !ntype_represent_nstr_flag_arr[type]) continue;
    bdta3_coldata *cd = batch->cols[i].coldata;
    if (cd == nullptr || cd->values == nullptr || cd->states[r] == 0) continue;
    cd->states[r] = 0;
    colstr &c = cells(cd)[r];
    // With the start at 1600 and 1650 used, a 20-byte string gives 1630. A length of 80 is more
    // than the 50 bytes in use and gives 1600.
    if (!space_full(cd)) {
      // Never below the start, whatever the cell says.
      cd->space_used =
          c.len <= cd->space_used - cd->space_start ? cd->space_used - c.len : cd->space_start;
    } else if (c.data != nullptr && in_range(cd, c.data, cd->space_used)) {
      // Here the string's own offset, not its length, becomes the new end of the used part. An
      // empty string took no bytes.
      if (c.len != 0) cd->space_used = (udint4)(c.data - vals(cd));
    } else if (c.data != nullptr) {
      rt_memobj_release(env, memobj, c.data);
    }
  }
  batch->n_rows = r;
}

// Empties the string space by rewinding it, then releases the strings outside it. Rows inside the
// space keep state, length and pointer although their bytes may be overwritten, so the caller must
// treat them as gone.
void bdta3_coldata_str_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 rows) {
  if (cd->space_end == 0 || cd->values == nullptr) return;
  // With 0 the row count is worked out from the size of the space. An empty batch passed on by
  // bdta3_clear or bdta3_free2 gets here too.
  if (rows == 0) rows = (cd->space_end - cd->space_start) / BDTA3_STR_SPACE_PER_ROW;
  // Read before the rewind, after which the space no longer looks full.
  bool was_full = space_full(cd);
  cd->space_used = cd->space_start;
  cd->space_freed = 0;
  if (!was_full) return;  // no string went to the memory object
  // Every string outside the space is released, whatever row it is in:
  // strings handed out after the space filled are not always in later rows
  // (a row set again, a row copied over).
  colstr *c = cells(cd);
  for (udint4 r = rows; r-- > 0;) {
    if (cd->states[r] == 0) continue;
    if (c[r].len == 0 || (c[r].data != nullptr && in_range(cd, c[r].data, cd->space_end))) continue;
    rt_memobj_release(env, memobj, c[r].data);  // null is ignored
    // State and pointer are cleared so that a second pass does not release the same block again.
    cd->states[r] = 0;
    c[r].data = nullptr;
  }
}

// Strings are found through the cells in values, and values through the header, so the release
// order runs from the inside out.
void bdta3_coldata_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 rows) {
  if (cd->funs == &g_coldata_funs[BDTA3_FAM_STR]) bdta3_coldata_str_free(env, memobj, cd, rows);
  if (cd->values) rt_memobj_release(env, memobj, cd->values);
  rt_memobj_release(env, memobj, cd);
}

// Releases the column data the batch owns, then the one block with its types and slots. Attached
// data stays with its owner.
void bdta3_free2(rt_env *env, rt_memobj *memobj, bdta3 *batch) {
  if (batch == nullptr) return;
  // A slot without column data is passed over, not taken for the end: the
  // columns after it are freed too.
  for (udint2 i = 0; i < batch->n_cols; i++) {
    bdta3_col &c = batch->cols[i];
    if (c.attached || c.coldata == nullptr) continue;
    bdta3_coldata_free(env, memobj, c.coldata, batch->n_rows);
    c.coldata = nullptr;
  }
  rt_memobj_release(env, memobj, batch);
}

// Afterwards no batch slot may use the registered column data, as the slots themselves are not
// updated.
void bdta3_reginfo_free(rt_env *env, rt_memobj *memobj, bdta3_reginfo *reg) {
  if (reg == nullptr) return;
  // Rows 0: a string column's whole space is walked for its strings.
  auto release = [&](bdta3_coldata *cd) {
    if (cd == nullptr) return;
    if (cd->funs == &g_coldata_funs[BDTA3_FAM_STR]) bdta3_coldata_str_free(env, memobj, cd, 0);
    bdta3_coldata_dealloc(env, memobj, cd);
  };
  for (udint2 i = 0; i < reg->n_arr; i++) release(reg->arr[i]);
  while (bdta3_reg_node *n = reg->head) {
    release(n->coldata);
    // The next pointer is read while the node still exists; the node itself goes last.
    reg->head = n->next;
    if (reg->head)
      reg->head->prev = nullptr;
    else
      reg->tail = nullptr;
    reg->n_nodes--;
    rt_memobj_release(env, memobj, n);
  }
  rt_memobj_release(env, memobj, reg);
}

void bdta3_free(rt_env *env, rt_memobj *memobj, void *block) {
  // Only a memory object with a backing and a release function gives single
  // blocks back; the others release everything with their backing.
  if (block == nullptr || memobj == nullptr || memobj->backing == nullptr ||
      memobj->free == nullptr)
    return;
  rt_memobj_release(env, memobj, block);
}

// Readies the batch for refilling and keeps its column data. State bytes are in general not reset,
// so refilling has to set the state of each row.
void bdta3_clear(rt_env *env, rt_memobj *memobj, bdta3 *batch) {
  for (udint2 i = 0; i < batch->n_cols; i++) {
    bdta3_col &c = batch->cols[i];
    c.all_not_null = 0;
    if (!c.attached && c.coldata && c.coldata->space_end != 0)
      bdta3_coldata_str_free(env, memobj, c.coldata, batch->n_rows);
  }
  batch->status = 0;
  batch->n_rows = 0;
}

// Frees one string cell. Freed bytes of the space are not reused singly but summed in space_freed
// until everything handed out is free. A cell with state 0 is left alone, so a repeated call does
// nothing.
void bdta3_col_space_free(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd, udint4 row) {
  if (cd->space_used == 0 || cd->states[row] == 0) return;
  colstr &c = cells(cd)[row];
  if (c.data == nullptr || !in_range(cd, c.data, cd->space_end)) {
    if (c.len != 0 && c.data != nullptr) rt_memobj_release(env, memobj, c.data);
  } else if (!space_full(cd)) {
    cd->space_freed += c.len;
    // With the start at 1600 and 1650 used, freeing 20 and then 30 bytes gives 1600 + 50 = 1650,
    // and the space starts over.
    if (cd->space_start + cd->space_freed == cd->space_used) {
      cd->space_used = cd->space_start;
      cd->space_freed = 0;
    }
  }
  cd->states[row] = 0;
  c.len = 0;
  c.data = nullptr;
}

void bdta3_row_space_free(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 row) {
  for (udint2 i = 0; i < batch->n_cols; i++) {
    bdta3_coldata *cd = batch->cols[i].coldata;
    if (cd && cd->space_used != 0) bdta3_col_space_free(env, memobj, cd, row);
  }
}

void bdta3_col_clear_ex(rt_env *env, rt_memobj *memobj, bdta3_col *slot, udint4 first,
                        udint4 count) {
  bdta3_coldata *cd = slot->coldata;
  if (cd->space_used == 0) return;
  // From row 0 the whole space is rewound at once, so strings in rows from count on must not be
  // needed either. A count of 0 makes the callee work out the row count.
  if (first == 0) {
    bdta3_coldata_str_free(env, memobj, cd, count);
    return;
  }
  for (udint4 r = first; r < first + count; r++) bdta3_col_space_free(env, memobj, cd, r);
}

// ---- null section ----

void bdta3_pack_colnull(udbyte *buf, udint4 *pos, const udint2 *row_sel, const bdta3_coldata *cd,
                        udint4 first, udint4 n, udbyte flag) {
  // Value 1 in flag leaves the section out and pos unchanged, value 2 selects one bit per row;
  // otherwise each row takes a byte.
  if (flag & 1) return;
  udbyte *out = buf + *pos;
  if (flag & 2) {
    // 10 rows take (10 + 7) / 8 = 2 bytes. Bits start at 1 and null rows are cleared: a null in
    // row 9 clears bit 1 of byte 1. Unused bits of the last byte stay 1.
    udint4 nb = (n + 7) / 8;
    memset(out, 0xFF, nb);
    for (udint4 i = 0; i < n; i++) {
      udint4 r = row_sel ? row_sel[first + i] : first + i;
      if (cd->states[r] == 0) out[i / 8] &= (udbyte) ~(1u << (i % 8));
    }
    *pos += nb;
    return;
  }
  // The byte form keeps the exact state, while the bitmap only tells 0 from the rest.
  if (row_sel == nullptr) {
    memcpy(out, cd->states + first, n);
  } else {
    for (udint4 i = 0; i < n; i++) out[i] = cd->states[row_sel[first + i]];
  }
  *pos += n;
}

// Fills rows 0 to n - 1, so n and flag must be those used for packing. Value 1 in flag is not
// looked at: no section was written then, and this must not be called.
void bdta3_unpack_colnull(const udbyte *buf, udint4 *pos, bdta3_coldata *cd, udint4 n,
                          udbyte flag) {
  const udbyte *in = buf + *pos;
  if (flag & 2) {
    for (udint4 i = 0; i < n; i++) cd->states[i] = (in[i / 8] >> (i % 8)) & 1;
    *pos += (n + 7) / 8;
    return;
  }
  memcpy(cd->states, in, n);
  *pos += n;
}

// ---- cells and string values ----

void bdta3_colstr_to_nstr_fast(const colstr *cell, dop_str *value) {
  // The value borrows the cell's bytes through data, even when a short string is also copied to
  // inl, so the bytes must outlive that use.
  value->state = DOP_STATE_VALUE;
  value->len = cell->len;
  value->n_blanks = cell->n_blanks;
  value->data = cell->data;
  if (cell->len <= DOP_STR_INLINE && cell->data) memcpy(value->inl, cell->data, cell->len);
}

// For a short string the cell points into the value's own inline buffer, so the value must stay in
// place while the cell is used.
void bdta3_colstr_from_nstr_fast(dop_str *value, colstr *cell) {
  cell->len = value->len;
  cell->n_blanks = value->n_blanks;
  cell->data = value->len <= DOP_STR_INLINE ? value->inl : value->data;
}

void bdta3_colstr_assign_fast(colstr *cell, udbyte *data, udint4 len, udint4 n_blanks) {
  cell->data = data;
  cell->len = len;
  cell->n_blanks = n_blanks;
}
