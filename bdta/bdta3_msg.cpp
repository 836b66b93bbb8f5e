// Column shells, the first row with a value, and cells from message values.
#include "bdta/bdta3_msg.h"

#include <cmath>
#include <cstring>

#include "bdta/bdta3_cell.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_var.h"
#include "err/elog.h"
#include "op/dop_pack.h"
#include "pub/mbs/kx_rowid.h"

namespace {

constexpr const char *kFile = "dta/bdta3";
constexpr const char *kName = "bdta3_from_msg";

// Tells whether memory from mo arrives already zeroed. A null mo gives false, so the caller then
// clears the block itself.
bool zeroed(const rt_memobj *mo) {
  return mo != nullptr && mo->kind != RT_MEMOBJ_POOL && mo->kind != RT_MEMOBJ_DUAL &&
         mo->zero_fill != 0;
}

// Bytes a fixed-width type reads from a message; 0 for the others. The
// stored widths, but BOOLEAN comes as one byte and a DEC has no fixed
// message width.
udint4 msg_width(udint2 code) {
  // A width of 0 switches off the length test in bdta3_from_msg. For types 9, 24 and 25
  // xdec_validate judges the length instead.
  if (code == 13) return 1;
  if (code == 9 || code == 24 || code == 25) return 0;
  return dop_data_calc_fix_len(code);
}

// row is an element of the value array; row_sel is not applied.
template <class T>
T *cell(bdta3_coldata *cd, udint4 row) {
  return reinterpret_cast<T *>(static_cast<udbyte *>(cd->values) +
                               static_cast<size_t>(cd->funs->elem_size) * row);
}

template <class T>
T le(const udbyte *b) {
  // Message bytes need not be aligned for T, hence the memcpy. They are taken in the host's byte
  // order.
  T v;
  memcpy(&v, b, sizeof v);
  return v;
}

sdint4 decode(rt_env *ctx, rt_memobj *mo, const udbyte *b, udint2 len, bdta3_col *slot, udint4 row,
              const ntype *t) {
  // Only the value is written at this level. bdta3_from_msg sets the state afterwards, so a cell
  // half written by a failing decode still reads as null.
  bdta3_coldata *cd = slot->coldata;
  const udint2 code = t->type;
  switch (code) {
    case 0:
    case 1:
    case 2: {
      if (len > t->len) return BDTA3_EC_STR_TRUNCATED;
      sdint4 rc = bdta3_set_str_from_str_with_len(ctx, mo, slot, row, b, len);
      if (rc < 0) return rc;
      colstr *c = cell<colstr>(cd, row);
      // Type 1 notes its missing blanks instead of storing them: 3 bytes in a column of length 10
      // give n_blanks 7. The count starts from the length the cell holds after the setter ran.
      if (code == 1 && c->len < t->len) c->n_blanks = t->len - c->len;
      return 0;
    }
    case 17:
    case 18:
      if (len > t->len) return BDTA3_EC_STR_TRUNCATED;
      return bdta3_set_str_from_binary(ctx, mo, slot, row, b, len);
    // Unlike 17 and 18, these types are not tested against the declared length.
    case 12:
    case 19:
      return bdta3_set_str_from_binary(ctx, mo, slot, row, b, len);
    case 3:
      *cell<sdint4>(cd, row) = b[0];
      return 0;
    // Types 3 and 5 both read one byte into a 4-byte cell, but only type 5 keeps the sign: 0xFF
    // becomes 255 under type 3 and -1 here.
    case 5:
      *cell<sdint4>(cd, row) = static_cast<sdbyte>(b[0]);
      return 0;
    case 6:
      *cell<sdint4>(cd, row) = le<sdint2>(b);
      return 0;
    case 7:
      *cell<sdint4>(cd, row) = le<sdint4>(b);
      return 0;
    case 8:
      *cell<sdint8>(cd, row) = le<sdint8>(b);
      return 0;
    case 9:
    case 24:
    case 25: {
      // The bytes are checked before they are moved into the cell, and only then is the number
      // fitted to the declared length and precision. The code of xdec_format is returned, and a
      // positive one reaches the caller of bdta3_from_msg.
      sdint4 rc = xdec_validate(b, len);
      if (rc < 0) return rc;
      xdec *x = cell<xdec>(cd, row);
      rc = xdec_move_from_nrec(ctx, x, b, len);
      if (rc < 0) return rc;
      rc = xdec_format(ctx, x, t->len, t->prec);
      if (x->len < 1 || x->len > 21) xdec_validate_for_calc(ctx, x, kName);
      return rc;
    }
    case 10: {
      float v = le<float>(b);
      *cell<float>(cd, row) = v;
      // The value is already in the cell when it is tested; the error leaves the row null. A float
      // mode other than 0 accepts NaN and overflow.
      if (!dta_var_get_float_mode(ctx) && std::isnan(v)) return NTYPE_EC_DATA_OVERFLOW;
      if (!dta_var_get_float_mode(ctx) && ntype_is_double_overflow(v))
        return NTYPE_EC_DATA_OVERFLOW;
      return 0;
    }
    case 11: {
      double v = le<double>(b);
      *cell<double>(cd, row) = v;
      if (!dta_var_get_float_mode(ctx) && (std::isnan(v) || ntype_is_double_overflow(v)))
        return NTYPE_EC_DATA_OVERFLOW;
      return 0;
    }
    case 13:  // the byte is the state; no cell
      return 0;
    case 14:
      kx_date_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 15:
      kx_time_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 16:
      kxdt_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 22:
      kx_time_tz_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 23:
      kxdt_tz_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 26:
      kxdt2_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 27:
      kxdt2_tz_decode_fast(b, cell<kxtime>(cd, row));
      return 0;
    case 20:
      *cell<interval_ym>(cd, row) = kx_interval_ym_read_from_rec(b);
      return 0;
    case 21:
      kx_interval_dt_read_from_rec(cell<interval_dt>(cd, row), b);
      return 0;
    case 28: {
      kxrd *rd = cell<kxrd>(cd, row);
      // The 12 bytes are big-endian: 2 for epno, 4 for hpno and 6 for row. 00 01, 00 00 00 10, 00
      // 00 00 00 00 05 gives epno 1, hpno 16 and row 5.
      rd->epno = static_cast<udint2>(b[0] << 8 | b[1]);
      rd->hpno = static_cast<udint4>(b[2]) << 24 | static_cast<udint4>(b[3]) << 16 |
                 static_cast<udint4>(b[4]) << 8 | b[5];
      udint8 r = 0;
      for (int i = 6; i < 12; i++) r = r << 8 | b[i];
      // With all 12 bytes 0xFF the 48-bit row is widened to 64 one bits, so it is stored as -1 and
      // not as 2^48 - 1. If either other part differs, row keeps its 48-bit value.
      if (rd->epno == 0xFFFF && rd->hpno == 0xFFFFFFFFu && r == 0xFFFFFFFFFFFFull) r = ~0ull;
      rd->row = static_cast<sdint8>(r);
      return 0;
    }
    default:
      return BDTA3_EC_INVALID_TYPE;
  }
}

}  // namespace

extern "C" {

sdint4 bdta3_col_data_shell_create(rt_env *ctx, rt_memobj *mo, bdta3_col *slot, udint2 type,
                                   udint4 capacity) {
  // Header and state bytes share one block, with one state byte per row directly behind the
  // header.
  auto *block = static_cast<udbyte *>(
      rt_memobj_alloc(ctx, mo, sizeof(bdta3_coldata) + capacity, kFile, __LINE__));
  slot->coldata = reinterpret_cast<bdta3_coldata *>(block);
  if (!block) return BDTA3_EC_OUT_OF_MEMORY;
  slot->all_not_null = 0;
  slot->attached = 0;
  slot->row_sel = nullptr;
  bdta3_coldata *cd = slot->coldata;
  cd->funs = nullptr;
  cd->capacity = capacity;
  cd->space_used = cd->space_end = cd->space_freed = cd->space_start = 0;
  cd->states = block + sizeof(bdta3_coldata);
  cd->values = nullptr;
  cd->recreated = 0;
  // State 0 is null, so a new column starts with all rows null.
  if (!zeroed(mo)) memset(cd->states, 0, capacity);
  // Type 119 and types without a family keep funs and values null and still return 0.
  // bdta3_from_msg tests both pointers before it decodes into a column.
  sdint4 fam = type == 119 ? -1 : bdta3_family_of(type);
  if (fam < 0) return 0;
  cd->funs = &g_coldata_funs[fam];
  // Cells are allocated only for strings, types 24 and 25 at 30 bytes each, and type 28 at 16. For
  // the rest size stays 0 and the shell goes out with values null.
  size_t size = 0;
  if (fam == BDTA3_FAM_STR)
    size = sizeof(colstr) * static_cast<size_t>(capacity);
  else if (type == 24 || type == 25)
    size = 30ull * capacity;
  else if (type == 28)
    size = 16ull * capacity;
  if (size == 0) return 0;
  cd->values = rt_memobj_alloc(ctx, mo, size, kFile, __LINE__);
  if (!cd->values) return BDTA3_EC_OUT_OF_MEMORY;
  // All space marks start right behind the cells, so the string space is empty: 100 cells of 16
  // bytes put them at 1600.
  if (fam == BDTA3_FAM_STR)
    cd->space_used = cd->space_start = cd->space_end = static_cast<udint4>(size);
  return 0;
}

// The result is a row number, not an element, even with a selector. Any state other than 0 counts,
// and n means that no such row was found.
udint4 bdta3_col_get_first_not_null_line(void *, bdta3_col *slot, udint4 n) {
  const udbyte *st = slot->coldata->states;
  for (udint4 i = 0; i < n; i++)
    if (st[slot->row_sel ? slot->row_sel[i] : i] != 0) return i;
  return n;
}

sdint4 bdta3_from_msg(rt_env *ctx, rt_memobj *mo, const udbyte *bytes, udint2 len, bdta3 *batch,
                      udint4 row, udint2 col, const ntype *t, udint4 empty_as_null) {
  bdta3_coldata *cd = col < batch->n_cols ? batch->cols[col].coldata : nullptr;
  const udint2 code = t->type;
  sdint4 rc = 0;
  // A column number out of range, a column without data and a row beyond the capacity all end
  // here, before any state byte is touched.
  if (!cd || row >= cd->capacity) {
    elog_report_ex(ELOG_ERROR, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", kName, __LINE__);
    kxerr_stk_push(ctx, BDTA3_EC_MSG_ROW_BEYOND, kName, KXERR_TYPE_DEFAULT);
    return BDTA3_EC_MSG_ROW_BEYOND;
  }
  // Only types 0 to 2 turn an empty value into NULL; without the flag it is decoded as a string of
  // length 0.
  if (len == 0 && empty_as_null && code <= 2) {
    cd->states[row] = 0;
    return 0;
  }
  if (len == BDTA3_MSG_NULL_LEN) {
    // For type 13 the state byte is the value itself and 0 is one of its values, so NULL needs the
    // separate state 2.
    cd->states[row] = code == 13 ? 2 : 0;
    return 0;
  }
  // Until it decoded the row reads as NULL.
  cd->states[row] = 0;
  // The cell is written at the column's own width: a type of another
  // family (a DEC into INTEGER cells) would write past the array.
  const sdint4 fam = code > 28 || code == 4 ? -1 : bdta3_family_of(code);
  // The negative family is caught first, so it never indexes g_coldata_funs. The length test
  // follows because decode reads fixed-width values without looking at len.
  if (fam < 0 || !cd->funs || cd->funs != &g_coldata_funs[fam] || !cd->values)
    rc = BDTA3_EC_INVALID_TYPE;
  else if (len < msg_width(code))
    rc = BDTA3_EC_MSG_VALUE_SHORT;
  else
    rc = decode(ctx, mo, bytes, len, &batch->cols[col], row, t);
  if (rc < 0) {
    cd->states[row] = 0;
    kxerr_stk_push(ctx, rc, kName, KXERR_TYPE_DEFAULT);
    return rc;
  }
  cd->states[row] = code == 13 ? bytes[0] : 1;
  return rc;
}

}  // extern "C"
