// String cells: filling from text, blanks, typed strings, compares, reading
// with room to grow, fitting for loading.
#include "bdta/bdta3_cell.h"

#include <cstring>

#include "bdta/dta_cmp_val.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_bfile.h"

namespace {

// Fills the string cells of a batch column, compares them, and converts them to and from typed
// strings. The filling functions settle the row's state first, then take bytes from the column's
// string space and store a length without the trailing blanks plus a separate blank count. The
// compares work on that split form: some look at the count, others leave it out. The functions for
// loading change only the length and the count and never rewrite the bytes. A row's index must lie
// within the column's capacity before its cell is touched.
inline colstr *cell_of(bdta3_col *slot, udint4 row) {
  return static_cast<colstr *>(slot->coldata->values) + row;
}

// Counts bytes from the end, stopping at n, so text of nothing but blanks gives n and n 0 reads no
// byte. For "ab  " with n 4 the result is 2.
inline udint4 trailing_blanks(const udbyte *p, udint4 n) {
  udint4 b = 0;
  while (b < n && p[n - 1 - b] == ' ') b++;
  return b;
}

// A row that becomes NULL: its state 0, and the slot no longer all not null
// (ptr would otherwise hand out the row's stale cell).
inline void set_null(bdta3_col *slot, udint4 row) {
  slot->coldata->states[row] = 0;
  slot->all_not_null = 0;
}

// The length alone decides where the bytes are: a value short enough for the inline buffer is read
// there, whatever its data pointer says.
inline const udbyte *sbytes(const dop_str *v) {
  return v->len <= DOP_STR_INLINE ? v->inl : v->data;
}

// Fills the cell with len bytes (plus a count) from the string space.
bool put(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row, const udbyte *bytes,
         udint4 len, udint4 n_blanks) {
  colstr *c = cell_of(slot, row);
  c->len = len;
  c->n_blanks = n_blanks;
  c->data = bdta3_col_space_alloc(ctx, memobj, slot->coldata, len);
  // Null means out of memory even for len 0, so an empty value also needs a non-null pointer from
  // the space.
  if (c->data == nullptr) return false;
  if (len) memcpy(c->data, bytes, len);
  return true;
}

// The text's rule for NULL: none, or empty in compatible mode 2. True when
// the row became NULL.
bool text_null(rt_env *ctx, bdta3_col *slot, udint4 row, const char *text) {
  // The null test has to come first because text[0] is read next. Text made only of blanks is not
  // empty here: it stays a value with length 0 and a blank count, also in mode 2.
  if (text == nullptr || (text[0] == '\0' && dta_var_get_compatible_mode(ctx) == 2)) {
    set_null(slot, row);
    return true;
  }
  slot->coldata->states[row] = 1;
  return false;
}

}  // namespace

extern "C" {

sdint4 bdta3_set_str_from_str(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                              const char *text) {
  bdta3_check_row(slot->coldata, row);
  if (text_null(ctx, slot, row, text)) return 0;
  const udbyte *p = reinterpret_cast<const udbyte *>(text);
  udint4 n = (udint4)strlen(text);
  // "ab  " is stored as the two bytes "ab" with len 2 and n_blanks 2; the blanks themselves take
  // no string space.
  udint4 b = trailing_blanks(p, n);
  if (!put(ctx, memobj, slot, row, p, n - b, b)) {
    kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "bdta3_set_str_from_str", KXERR_TYPE_DEFAULT);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  return 0;
}

sdint4 bdta3_set_str_from_str_ex(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                 const char *text, udint4 max) {
  bdta3_check_row(slot->coldata, row);
  if (text_null(ctx, slot, row, text)) return 0;
  const udbyte *p = reinterpret_cast<const udbyte *>(text);
  udint4 n = (udint4)strlen(text);
  udint4 b = trailing_blanks(p, n);
  udint4 L = n - b;
  colstr *c = cell_of(slot, row);
  // The limit applies to stored bytes, not to the blank count: "abc  " with max 3 fits and keeps
  // len 3 and n_blanks 2.
  udint4 room = L <= max ? L : max;
  udbyte *d = bdta3_col_space_alloc(ctx, memobj, slot->coldata, room);
  if (d == nullptr) {
    c->data = nullptr;
    set_null(slot, row);
    kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "bdta3_set_str_from_str_ex", KXERR_TYPE_DEFAULT);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  c->data = d;
  if (L <= max) {
    if (L) memcpy(d, p, L);
    c->len = L;
    c->n_blanks = b;
    return 0;
  }
  udint4 copied = 0;
  kx_mbcpy_chars(text, L, 0xFFFFFFFFu, reinterpret_cast<char *>(d), max, &copied, nullptr);
  // The count is taken afresh from what was copied, which may be less than max when a character
  // would not fit whole. For "ab   cd" and max 4 the copy is "ab  ", giving len 2 and n_blanks 2.
  udint4 tb = trailing_blanks(d, copied);
  c->len = copied - tb;
  c->n_blanks = tb;
  return 0;
}

sdint4 bdta3_set_str_from_str_with_len(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                       const udbyte *bytes, udint4 n) {
  bdta3_check_row(slot->coldata, row);
  if (bytes == nullptr) {
    set_null(slot, row);
    return 0;
  }
  // Only a null pointer makes the row NULL here. Zero bytes at a non-null pointer give an empty
  // value in every compatible mode, unlike the setters that take text.
  slot->coldata->states[row] = 1;
  udint4 b = trailing_blanks(bytes, n);
  return put(ctx, memobj, slot, row, bytes, n - b, b) ? 0 : BDTA3_EC_OUT_OF_MEMORY;
}

sdint4 bdta3_set_str_from_binary(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                                 const udbyte *bytes, udint4 n) {
  bdta3_check_row(slot->coldata, row);
  if (bytes == nullptr) {
    set_null(slot, row);
    return 0;
  }
  slot->coldata->states[row] = 1;
  // Trailing 0x20 bytes are data and remain in len, so that a binary compare, which does not see
  // blank counts, still takes them into account.
  return put(ctx, memobj, slot, row, bytes, n, 0) ? 0 : BDTA3_EC_OUT_OF_MEMORY;
}

sdint4 bdta3_set_clob_from_str(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                               const char *text) {
  static const char kName[] = "bdta3_set_clob_from_str";
  // No cell past the capacity is written: the row is refused.
  if (row >= slot->coldata->capacity) {
    kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, kName, KXERR_TYPE_DEFAULT);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  if (text_null(ctx, slot, row, text)) return 0;
  dop_str v{};
  // The value starts out on its own inline buffer; the assignment below decides by length whether
  // the bytes stay there.
  v.data = v.inl;
  sdint4 rc = nblob_assign_const(ctx, memobj, &v, text, (udint4)strlen(text));
  if (rc < 0) {
    kxerr_stk_push(ctx, rc, kName, KXERR_TYPE_DEFAULT);
    return rc;
  }
  colstr *c = cell_of(slot, row);
  // The inline buffer belongs to this call's stack frame, so short text must be copied into the
  // column's space before returning.
  if (v.len <= DOP_STR_INLINE) {
    if (!put(ctx, memobj, slot, row, v.inl, v.len, 0)) {
      kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, kName, KXERR_TYPE_DEFAULT);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
    return 0;
  }
  // The cell shares the block instead of copying it, so that block must live as long as the row is
  // read. Trailing blanks stay in the bytes, hence count 0.
  c->len = v.len;
  c->n_blanks = 0;
  c->data = v.data;
  return 0;
}

// n is measured from the start of the cell's bytes and replaces the old length; at least n bytes
// must be readable there. With bytes "ab  x" and n 4 the cell ends with len 2 and n_blanks 2.
void bdta3_colstr_trim(colstr *cell, udint4 n) {
  udint4 b = n ? trailing_blanks(cell->data, n) : 0;
  cell->n_blanks = b;
  cell->len = n - b;
}

sdint4 bdta3_colstr_trim_with_blank(rt_env *ctx, bdta3_col *slot, udint4 row, udint4 n,
                                    udint4 extra) {
  colstr *c = cell_of(slot, row);
  bdta3_colstr_trim(c, n);
  // Must follow the trim, which overwrites the count. Any extra blank also keeps the row from
  // being treated as empty below.
  c->n_blanks += extra;
  if (c->len == 0 && c->n_blanks == 0 && dta_var_get_compatible_mode(ctx) == 2 &&
      slot->coldata->states[row] == 1)
    set_null(slot, row);
  return 0;
}

sdint4 bdta3_colstr_from_nstr(rt_env *ctx, rt_memobj *memobj, const dop_str *value, colstr *cell) {
  cell->len = value->len;
  cell->n_blanks = value->n_blanks;
  // An empty value needs no block, but its blank count has already been carried over.
  if (value->len == 0) {
    cell->data = nullptr;
    return 0;
  }
  udbyte *p =
      static_cast<udbyte *>(rt_memobj_alloc(ctx, memobj, value->len, "dta/bdta3", __LINE__));
  cell->data = p;
  if (p == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  memcpy(p, sbytes(value), value->len);
  return 0;
}

sdint4 bdta3_colstr_to_bin_for_trv(rt_env *ctx, rt_memobj *memobj, const colstr *cell,
                                   dop_str *value) {
  // When both share the same bytes, clearing the value first would take away the source of the
  // copy. The value's own length and blank count are then left as they are, even if the cell's
  // differ.
  if (cell->data != nullptr && cell->data == sbytes(value)) return 0;
  nstr_clear(ctx, memobj, value);
  return nstr_assign_const_with_blank_no_clear(
      ctx, memobj, value, reinterpret_cast<const char *>(cell->data), cell->len, cell->n_blanks);
}

sdint4 bdta3_colstr_to_nstr_for_trv(rt_env *ctx, rt_memobj *memobj, const colstr *cell,
                                    dop_str *value) {
  if (cell->data != nullptr && cell->data == sbytes(value)) return 0;
  nstr_clear(ctx, memobj, value);
  return nstr_assign_const_ex2_no_clear(ctx, memobj, value, cell->len, cell->n_blanks,
                                        reinterpret_cast<const char *>(cell->data));
}

sdint4 bdta3_colstr_is_equ_cs(rt_env *, const colstr *a, const colstr *b) {
  if (a->len != b->len) return 0;
  return a->len == 0 || memcmp(a->data, b->data, a->len) == 0;
}

// Byte lengths must match before the flags matter, so texts that the flags would treat alike but
// that differ in byte length are unequal.
sdint4 bdta3_colstr_is_equ(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags) {
  if (a->len != b->len) return 0;
  if (a->len == 0) return 1;
  return kx_mbsncmp_with_flag_f(ctx, reinterpret_cast<const char *>(a->data),
                                reinterpret_cast<const char *>(b->data), a->len, flags) == 0;
}

sdint4 bdta3_colstr_cmp(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags) {
  // The shortcut compares len bytes and ignores the counts, so "ab" with one blank and "ab" with
  // two come out equal.
  if ((flags & 0x100) && a->len == b->len) return dta_cmp_bytes(a->data, b->data, a->len);
  return dta_cmp_str3(ctx, a->data, a->len, a->n_blanks, b->data, b->len, b->n_blanks, flags, 0);
}

sdint4 bdta3_colstr_cmp_with_blank(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags) {
  // Equal counts are required as well, since the byte compare cannot see them; "ab" with one blank
  // and "ab" with two must go on to the full compare.
  if ((flags & 0x100) && a->len == b->len && a->n_blanks == b->n_blanks)
    return dta_cmp_bytes(a->data, b->data, a->len);
  return dta_cmp_str3(ctx, a->data, a->len, a->n_blanks, b->data, b->len, b->n_blanks, flags, 1);
}

sdint4 bdta3_colbin_cmp(rt_env *ctx, const colstr *a, const colstr *b, udint2) {
  // Blank counts are not passed on, so blanks that a text setter moved into the count play no part
  // in this order.
  return dta_cmp_bin3(ctx, a->data, a->len, b->data, b->len);
}

sdint4 bdta3_col_bin_cmp(rt_env *ctx, const colstr *a, const colstr *b) {
  return dta_cmp_bin3(ctx, a->data, a->len, b->data, b->len);
}

bdta3_colstr_cmp_fun bdta3_get_cmp_str_fun(rt_env *ctx, udint2 type_a, udint2 type_b) {
  bool pad = global_dta_var.blank_pad_mode == 1 || dta_var_get_space_compare_mode(ctx) == 1;
  // Tested before the binary types, so a binary a against a VARCHAR b still gets the blank form
  // when padding is on. Without padding b is not consulted, and swapping the two types can change
  // the function chosen.
  if (pad && (type_a == NTYPE_VARCHAR || type_b == NTYPE_VARCHAR))
    return bdta3_colstr_cmp_with_blank;
  if (type_a == NTYPE_BINARY || type_a == NTYPE_VARBINARY) return bdta3_colbin_cmp;
  return bdta3_colstr_cmp;
}

dop_str *bdta3_get_str_data_with_max_len(rt_env *ctx, bdta3 *batch, rt_memobj *memobj,
                                         dop_str *value, udint4 row, udint2 column) {
  // Resets the value to an inline NULL without freeing anything, so a block it owned before must
  // be dealt with by the caller.
  value->state = DOP_STATE_NULL;
  value->len = 0;
  value->n_blanks = 0;
  value->owner = nullptr;
  value->data = value->inl;
  bdta3_col *slot = &batch->cols[column];
  const colstr *c = static_cast<const colstr *>(slot->coldata->funs->ptr(slot, row));
  if (c == nullptr) return value;
  value->state = DOP_STATE_VALUE;
  value->len = c->len;
  value->n_blanks = c->n_blanks;
  if (c->len <= DOP_STR_INLINE) {
    if (c->len) memcpy(value->inl, c->data, c->len);
    return value;
  }
  // Room to grow to 32,767 bytes in place; a longer value (a BLOB) gets its
  // own length, never less than it holds.
  udint4 room =
      batch->types[column] == NTYPE_TEXT || c->len > BDTA3_GROW_ROOM ? c->len : BDTA3_GROW_ROOM;
  // A 100-byte VARCHAR gets 32,767 bytes, a 100-byte TEXT gets 100, and a 40,000-byte value gets
  // 40,000. Only the first len bytes are filled.
  udbyte *p = static_cast<udbyte *>(rt_memobj_alloc(ctx, memobj, room, "dta/bdta3", __LINE__));
  if (p == nullptr) return nullptr;
  memcpy(p, c->data, c->len);
  value->data = p;
  value->owner = memobj;
  return value;
}

}  // extern "C"

namespace {

// Bytes of the first n characters of len bytes whose last cut character
// (cut bytes) counts one character a byte.
udint4 bytes_of_chars(const udbyte *p, udint4 len, udint4 whole, udint4 cut, udint4 n) {
  // n must not exceed whole + cut, or the result would pass len. With len 8, whole 2, cut 2 and n
  // 3 it is 8 - 2 + 1 = 7.
  if (n >= whole) return len - cut + (n - whole);
  sdint4 off = kx_mbget_byte_offset(reinterpret_cast<const char *>(p), len - cut, n);
  return off < 0 ? len - cut : (udint4)off;
}

}  // namespace

extern "C" {

sdint4 bdta3_col_adjust_char_clen_for_bldr(rt_env *ctx, colstr *value, udint4 clen) {
  sdint4 cut = 0;
  sdint4 whole =
      kx_mbstrlen_end(reinterpret_cast<const char *>(value->data), (sdint4)value->len, &cut);
  udint4 m = (udint4)whole + (udint4)cut;
  if (m > clen) {
    if (!ini_is_mysql_fault_tolerant(ctx)) return BDTA3_EC_STR_TRUNCATED;
    // m > clen holds here, which is the bound bytes_of_chars needs.
    value->len = bytes_of_chars(value->data, value->len, (udint4)whole, (udint4)cut, clen);
    value->n_blanks = 0;
    return 0;
  }
  // Pads to exactly clen characters and discards the old count: "ab" with clen 5 gets 3 blanks.
  value->n_blanks = clen - m;
  return 0;
}

sdint4 bdta3_adjust_varchar_value_for_bldr(rt_env *ctx, colstr *value, const ntype *t) {
  if (t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE) {
    udint2 l = (udint2)value->len;
    sdint4 rc = utl_trunc_bfile_id_ex(reinterpret_cast<const char *>(value->data), &l);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, "bdta3_adjust_varchar_value_for_bldr", KXERR_TYPE_DEFAULT);
      return rc;
    }
    value->len = l;
    value->n_blanks = 0;
  }
  // Fixed-width character columns are measured in characters only; the byte limit below is not
  // applied to them.
  if (ntype_is_fix_clen(ctx, t)) return bdta3_col_adjust_char_clen_for_bldr(ctx, value, t->clen);
  udint4 L = t->len;
  if (value->len > L) {
    if (!ini_is_mysql_fault_tolerant(ctx)) return BDTA3_EC_STR_TRUNCATED;
    // The cut is made at a byte and may split a character, which the character count below allows
    // for. "abc  def" cut to 5 bytes becomes len 3 with 2 blanks.
    udint4 b = L ? trailing_blanks(value->data, L) : 0;
    value->len = L - b;
    value->n_blanks = b;
  } else if ((udint8)value->len + value->n_blanks > L) {
    // Surplus blanks are dropped without an error in either mode: len 3 with 4 blanks and L 5
    // keeps 2.
    value->n_blanks = L - value->len;
  }
  if (ntype_is_clen(ctx, t)) {
    udint4 C = t->clen;
    // A character takes at least one byte, so a value within C bytes is within C characters and
    // needs no scan.
    if ((udint8)value->len + value->n_blanks <= C) return 0;
    sdint4 cut = 0;
    udint4 m = (udint4)kx_mbstrlen_end(reinterpret_cast<const char *>(value->data),
                                       (sdint4)value->len, &cut);
    udint4 h = (udint4)cut, o = m + h;
    if ((udint8)o + value->n_blanks <= C) return 0;
    if (C < m) {
      sdint4 off =
          kx_mbget_byte_offset(reinterpret_cast<const char *>(value->data), value->len - h, C);
      value->len = off < 0 ? value->len - h : (udint4)off;
      value->n_blanks = 0;
    } else if (C < o) {
      // All whole characters fit, but only C - m of the split character's bytes do, each counting
      // as one character.
      value->len = value->len - h + (C - m);
      value->n_blanks = 0;
    } else {
      // The text itself fits and only blanks are too many: "ab" with 5 blanks and C 4 keeps 2.
      value->n_blanks = C - o;
    }
  }
  return 0;
}

}  // extern "C"
