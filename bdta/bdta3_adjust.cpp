// Fitting the values of a batch column to the definition of the column they
// go to: strings padded, cut or refused, BFILE ids dropped, BIT values made 0
// or 1, decimals and date-times rounded. Cells change in place; row counts
// and state bytes never do. String steps only change a cell's two counts.
#include "bdta/bdta3_adjust.h"

#include <cstring>

#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "cfg_dll/ini_get.h"
#include "dta/dta_var.h"
#include "dta/ntype.h"
#include "op/dop_data.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_bfile.h"

namespace {

// Maps a row of the batch to its element. The adjusters below count batch rows, while state bytes
// and values are indexed by element, so both have to go through here.
udint4 phys(const bdta3_col *slot, udint4 r) { return slot->row_sel ? slot->row_sel[r] : r; }

// Only the state byte decides. The slot's all_not_null is not consulted, so the state bytes must
// be filled in even for a slot that has it set.
bool present(const bdta3_col *slot, udint4 r) { return slot->coldata->states[phys(slot, r)] != 0; }

// The step between elements is the family's elem_size, not sizeof(T). The column data therefore
// needs an accessor row and a value array, and T must be that family's element type. No bound is
// checked.
template <class T>
T *cell(const bdta3_col *slot, udint4 r) {
  const bdta3_coldata *cd = slot->coldata;
  return reinterpret_cast<T *>(static_cast<udbyte *>(cd->values) +
                               static_cast<size_t>(cd->funs->elem_size) * phys(slot, r));
}

bool oracle_mode(rt_env *ctx) { return dta_var_get_compatible_mode(ctx) == 2; }
bool tolerant(rt_env *ctx) { return dta_var_get_my_fault_tolerant(ctx) == 1; }

// Keeps at most m bytes, then moves blanks at the new end into the blank count, because a cut can
// expose blanks that were inside the text. With m = 4, "ab  cd" becomes len 2 and n_blanks 2. The
// former blank count is dropped, and an all-blank text ends with len 0.
inline void trunc_cell(colstr *c, udint4 m) {
  udint4 end = m < c->len ? m : c->len;
  udint4 blanks = 0;
  while (blanks < end && c->data[end - 1 - blanks] == ' ') blanks++;
  c->len = end - blanks;
  c->n_blanks = blanks;
}

bool is_bfile(const ntype *t) { return t->type == 2 && t->len == 512 && t->prec == 6; }

// The general byte rules of CHAR (fixed) and VARCHAR (variable), one loop
// per selector use and rule so that the row loop carries no choice of its
// own (the column adjustment runs once per row batch of a load).
template <bool kSel, bool kFixed>
sdint4 adjust_rows(colstr *cells, const udbyte *states, const udint2 *sel, udint4 n, udint4 L,
                   bool ft, bool oracle) {
  // An error return leaves the rows before it already changed. A selector may name one element
  // twice: the second visit finds len + n_blanks within L and changes nothing.
  for (udint4 r = 0; r < n; r++) {
    const udint4 p = kSel ? sel[r] : r;
    if (states[p] == 0) continue;
    colstr *c = &cells[p];
    if (c->len > L) {
      if (!ft) return BDTA3_EC_STR_TRUNCATED;
      // Text and blanks together now fill exactly L bytes, so a fixed column needs no further
      // padding.
      trunc_cell(c, static_cast<udint2>(L));
      continue;
    }
    udint4 room = L - c->len;
    if (kFixed) {
      // Surplus blanks are refused in compatibility mode 2 even when fault tolerance is on; that
      // setting only covers text that is itself too long.
      if (c->n_blanks > room && oracle) return BDTA3_EC_STR_TRUNCATED;
      // Pads or cuts to the full width without touching bytes: for L = 10 and len 7 the blank
      // count becomes 3.
      c->n_blanks = room;
    } else if (c->n_blanks > room) {
      if (oracle) return BDTA3_EC_STR_TRUNCATED;
      c->n_blanks = room;
    }
  }
  return 0;
}

// The two settings are read once a call: they cannot change within it.
sdint4 adjust_bytes(rt_env *ctx, bdta3_col *slot, udint4 n, udint4 L, bool fixed) {
  const bool ft = tolerant(ctx), oracle = oracle_mode(ctx);
  const udbyte *states = slot->coldata->states;
  const udint2 *sel = slot->row_sel;
  auto *cells = static_cast<colstr *>(slot->coldata->values);
  if (sel)
    return fixed ? adjust_rows<true, true>(cells, states, sel, n, L, ft, oracle)
                 : adjust_rows<true, false>(cells, states, sel, n, L, ft, oracle);
  return fixed ? adjust_rows<false, true>(cells, states, sel, n, L, ft, oracle)
               : adjust_rows<false, false>(cells, states, sel, n, L, ft, oracle);
}

// Hands rc back so that a caller can push and return in one statement. Only the bldr adjustment
// pushes; the other adjusters here just return their code.
sdint4 push(rt_env *ctx, sdint4 rc, const char *name) {
  kxerr_stk_push(ctx, rc, name, 5);
  return rc;
}

}  // namespace

extern "C" {

void bdta3_trunc_value(colstr *c, udint2 m) { trunc_cell(c, m); }

// Fits one cell to C characters rather than bytes. The blank count makes up the difference, one
// character per blank.
sdint4 bdta3_adjust_fix_clen_value(rt_env *ctx, colstr *c, udint2 C) {
  const char *text = reinterpret_cast<const char *>(c->data);
  sdint4 k = dop_data_get_clen(text, static_cast<sdint4>(c->len), nullptr);
  if (k > C) {
    if (!tolerant(ctx)) return BDTA3_EC_STR_TRUNCATED;
    // Turns the character limit into a byte offset, so the cut falls between characters. For C =
    // 3, "ab cd" is cut at byte 3 and ends as len 2 with n_blanks 1, still three characters.
    bdta3_trunc_value(c, static_cast<udint2>(kx_mbsninc(text, C) - text));
    return 0;
  }
  udint4 d = static_cast<udint4>(C - k);
  if (c->n_blanks > d && oracle_mode(ctx)) return BDTA3_EC_STR_TRUNCATED;
  c->n_blanks = d;
  return 0;
}

sdint4 bdta3_col_adjust_vclen_values(bdta3_col *slot, udint4 first, udint4 n, udint2 C) {
  for (udint4 r = first; r < first + n; r++) {
    if (!present(slot, r)) continue;
    colstr *c = cell<colstr>(slot, r);
    udint4 len16 = static_cast<udint2>(c->len), blanks16 = static_cast<udint2>(c->n_blanks);
    // A character takes at least one byte, so a value whose bytes and blanks fit within C cannot
    // exceed it in characters. This spares most short values the scan below.
    if (len16 + blanks16 <= C) continue;
    sdint4 cut = 0;
    sdint4 k =
        kx_mbstrlen_end(reinterpret_cast<const char *>(c->data), static_cast<sdint4>(c->len), &cut);
    // The sum is taken in 64 bits so that it cannot wrap. Values are only checked here, never cut,
    // whatever the fault tolerance setting.
    if (static_cast<udint8>(k) + static_cast<udint4>(cut) + blanks16 > C)
      return BDTA3_EC_STR_TRUNCATED;
  }
  return 0;
}

sdint4 bdta3_col_adjust_clen_values(rt_env *ctx, bdta3_col *slot, udint4 first, udint4 n,
                                    const ntype *t) {
  if (!ntype_is_fix_clen(ctx, t)) return bdta3_col_adjust_vclen_values(slot, first, n, t->clen);
  for (udint4 r = first; r < first + n; r++) {
    if (!present(slot, r)) continue;
    sdint4 rc = bdta3_adjust_fix_clen_value(ctx, cell<colstr>(slot, r), t->clen);
    if (rc < 0) return rc;
  }
  return 0;
}

sdint4 bdta3_col_adjust_bfile_values(bdta3_col *slot, udint4 first, udint4 n) {
  for (udint4 r = first; r < first + n; r++) {
    if (!present(slot, r)) continue;
    colstr *c = cell<colstr>(slot, r);
    udint2 len = static_cast<udint2>(c->len);
    // The length goes in and comes back through the same variable; the cell takes it over only on
    // success.
    sdint4 rc = utl_trunc_bfile_id_ex(reinterpret_cast<const char *>(c->data), &len);
    if (rc < 0) return rc;
    c->len = len;
    c->n_blanks = 0;
  }
  return 0;
}

sdint4 bdta3_col_adjust_bit_values(bdta3_col *slot, udint4 n) {
  for (udint4 r = 0; r < n; r++) {
    if (!present(slot, r)) continue;
    sdint4 *v = cell<sdint4>(slot, r);
    if (*v != 0) *v = 1;
  }
  return 0;
}

sdint4 bdta3_col_adjust_values(rt_env *ctx, bdta3_col *slot, udint4 n, const ntype *t) {
  switch (t->type) {
    case 0:
    case 1:
      return adjust_bytes(ctx, slot, n, t->len, true);
    case 2:
      // This test comes first because a BFILE column is also type 2 and would otherwise get the
      // ordinary length rules.
      if (is_bfile(t)) return bdta3_col_adjust_bfile_values(slot, 0, n);
      if (ntype_is_clen(ctx, t)) return bdta3_col_adjust_clen_values(ctx, slot, 0, n, t);
      return adjust_bytes(ctx, slot, n, t->len, false);
    case 3:
      return bdta3_col_adjust_bit_values(slot, n);
    case 9:
    case 24:
    case 25:
      for (udint4 r = 0; r < n; r++) {
        if (!present(slot, r)) continue;
        // Formats in place to precision t->len and scale t->prec; the first failing row ends the
        // column.
        sdint4 rc = xdec_format(ctx, cell<xdec>(slot, r), t->len, t->prec);
        if (rc < 0) return rc;
      }
      return 0;
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27:
      // Only the low 12 bits of prec are compared, while the whole prec is passed to the rounding.
      // From 9 upward no row is visited.
      if ((t->prec & 0xFFF) >= 9) return 0;
      for (udint4 r = 0; r < n; r++) {
        if (!present(slot, r)) continue;
        kxtime *v = cell<kxtime>(slot, r);
        sdint4 rc = kxtime_round_by_prec(ctx, *v, t->prec, v);
        if (rc < 0) return rc;
      }
      return 0;
    default:
      return 0;
  }
}

// Unlike bdta3_col_adjust_values, this takes fault tolerance from the ini setting, pushes its
// errors, and handles only character and binary types; other types pass unchanged.
sdint4 bdta3_col_adjust_values_for_bldr(rt_env *ctx, bdta3_col *slot, udint4 n, const ntype *t) {
  static const char kChar[] = "bdta3_col_adjust_fix_char_values_for_bldr";
  const bool ft = ini_is_mysql_fault_tolerant(ctx) == 1;
  const udint4 L = t->len;
  switch (t->type) {
    case 0:
    case 1: {
      const bool fix_clen = ntype_is_fix_clen(ctx, t) != 0;
      for (udint4 r = 0; r < n; r++) {
        if (!present(slot, r)) continue;
        colstr *c = cell<colstr>(slot, r);
        if (fix_clen) {
          const char *text = reinterpret_cast<const char *>(c->data);
          sdint4 k = dop_data_get_clen(text, static_cast<sdint4>(c->len), nullptr);
          if (k > t->clen) {
            if (!ft) return push(ctx, BDTA3_EC_STR_TRUNCATED, kChar);
            c->len = static_cast<udint4>(kx_mbsninc(text, t->clen) - text);
            // The kept text already has clen characters, so no padding is left to add.
            c->n_blanks = 0;
          } else {
            c->n_blanks = static_cast<udint4>(t->clen - k);
          }
        } else if (c->len > L) {
          if (!ft) return push(ctx, BDTA3_EC_STR_TRUNCATED, kChar);
          bdta3_trunc_value(c, static_cast<udint2>(L));
        } else {
          // Overwrites the former blank count however large it was; surplus blanks are no error
          // here in any compatibility mode.
          c->n_blanks = L - c->len;
        }
      }
      return 0;
    }
    case 2:
      for (udint4 r = 0; r < n; r++) {
        if (!present(slot, r)) continue;
        sdint4 rc = bdta3_adjust_varchar_value_for_bldr(ctx, cell<colstr>(slot, r), t);
        if (rc < 0) return push(ctx, rc, "bdta3_col_adjust_varchar_values_for_bldr");
      }
      return 0;
    case 17:
    case 18: {
      // The host's refusal of VARBINARY truncation is not known here: none.
      const char *name = t->type == 17 ? "bdta3_col_adjust_fix_bin_values_for_bldr"
                                       : "bdta3_col_adjust_varbin_values_for_bldr";
      for (udint4 r = 0; r < n; r++) {
        if (!present(slot, r)) continue;
        colstr *c = cell<colstr>(slot, r);
        // A shorter value is not padded, for type 17 either. A longer one is cut at byte L without
        // trimming, since a trailing 0x20 is data in a binary value.
        if (c->len <= L) continue;
        if (!ft) return push(ctx, BDTA3_EC_STR_TRUNCATED, name);
        c->len = L;
        c->n_blanks = 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The first group that holds a decides alone, and b must be in the same one: 0 and 2 match, 1 and
// 9 do not. A code in no group matches only itself.
sdint4 bdta3_plsql_type_is_same(udint2 a, udint2 b) {
  if (a == b) return 1;
  auto in = [](udint2 x, udint2 p, udint2 q, udint2 r) { return x == p || x == q || x == r; };
  if (a <= 2) return b <= 2;
  if (ntype_is_binary(a)) return ntype_is_binary(b) ? 1 : 0;
  if (ntype_is_present_by_integer(a)) return ntype_is_present_by_integer(b) ? 1 : 0;
  if (in(a, 9, 24, 25)) return in(b, 9, 24, 25);
  if (ntype_is_define_datetime(a)) return ntype_is_define_datetime(b) ? 1 : 0;
  if (ntype_is_define_datetime_tz(a)) return ntype_is_define_datetime_tz(b) ? 1 : 0;
  return 0;
}

}  // extern "C"
