// Lengths of batch rows as record images, measured before they are
// written: per cell, per variable-width column over a run of rows, and the
// row limits; and the in-memory size of batch rows.
#include <cstring>

#include "bdta/bdta3_cell.h"
#include "bdta/bdta3_nrec.h"
#include "calc/xdec.h"
#include "dta/dta_cpr.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "dta/ntype.h"
#include "knl/mem2_pool.h"
#include "op/dop_lob.h"

namespace {

// Works out how many bytes batch cells will take in a record, without writing one.
// bdta3_calc_data_len picks the form of a cell: packed by trial compression or bit counting, or
// plain with a length prefix, where encryption may enlarge the value. col_lens does this for a run
// of rows and derives each column's offsets from the lengths of the column before it, so columns
// must be taken in record order. bdta3_calc_rec_len_arr drives that chain and tests the totals
// against the limits only when every variable column is in. Row totals are added to, not set, so
// the caller must prepare them.
constexpr udint4 kStrWork = 1000;
// Both thresholds also size stack buffers, so raising one deepens the frame of the function that
// uses it; longer forms take their work space from the pool.
constexpr udint4 kBinWork = 2048;

// Hands rc back unchanged, so a failure can be recorded and returned in one statement.
sdint4 push(rt_env *env, sdint4 rc, const char *loc) {
  kxerr_stk_push(env, rc, loc, KXERR_TYPE_DEFAULT);
  return rc;
}

// The cell is read only for BLOB and TEXT, whose encrypted size is worked out from the cell's
// data; for the other types s alone decides, so a null cell does no harm there.
udint4 cipher_size(const rec_fld_desc &f, udint4 s, const void *cell) {
  if (f.type.type == NTYPE_BLOB || f.type.type == NTYPE_TEXT)
    return cyt_get_lob_size(f.cipher.cipher_id, f.cipher.hash_id, s,
                            static_cast<const colstr *>(cell)->data,
                            static_cast<char>(f.cipher.mode));
  return cyt_get_cipher_hash_col_size(f.cipher.cipher_id, f.cipher.hash_id, s,
                                      static_cast<char>(f.cipher.mode));
}

// The value's length s of a variable-width cell as the writer stores it;
// -6108 (not pushed) over the declared length.
sdint4 var_len(const ntype &t, const void *cell, udint4 *s) {
  switch (t.type) {
    case NTYPE_DEC:
      *s = static_cast<const xdec *>(cell)->len;
      return 0;
    case NTYPE_BLOB:
    case NTYPE_TEXT:
      *s = dop_lob_size_calc_to_rec(static_cast<const colstr *>(cell)->data);
      return 0;
    default: {
      const colstr *c = static_cast<const colstr *>(cell);
      // Only the stored bytes can fail this test; trailing blanks beyond the declared length are
      // cut further down instead.
      if (c->len > t.len) return BDTA3_EC_STR_TRUNCATED;
      *s = c->len;
      if (t.type == NTYPE_VARCHAR) {
        // Blanks counted apart from the bytes belong to the value, up to the declared length: with
        // t.len 10, 7 bytes and 5 blanks give 12, cut to 10.
        const udint4 b = c->len + c->n_blanks;
        *s = b < t.len ? b : t.len;
      }
      return 0;
    }
  }
}

// The packed length of a string form of n bytes, as the writer decides.
udint4 packed_str_len(rt_env *env, const udbyte *form, udint4 n, udint2 type) {
  udbyte own[3 * kStrWork + 2];
  udbyte *work = own;
  if (n > kStrWork)
    work = static_cast<udbyte *>(mem2_talloc_with_flinfo(env, 3 * static_cast<size_t>(n) + 2,
                                                         nullptr, "dta/bdta3", __LINE__));
  udint2 l = 0, mode = 0;
  // The length is narrowed to 16 bits, so n must stay below 65536.
  dta_compress(form, static_cast<udint2>(n), work, &l, &mode);
  if (work != own) mem2_tfree(env, work);
  // Compression counts only if it saves more than two bytes. For n = 200, a result of 150 gives
  // 150 + 2 = 152, while 198 fails the test (200 < 200) and the plain form is used. Plain CHAR has
  // no prefix, as its length is fixed by the column.
  if (static_cast<udint4>(l) + 2 < n) return l + (l <= 127 ? 1u : 2u);
  return n + (type == NTYPE_CHAR ? 0u : n <= 127 ? 1u : 2u);
}

}  // namespace

// Here a missing value still costs one byte, unlike in the main part of the record, where a
// variable-width one costs nothing.
sdint4 bdta3_calc_app_data_len(rt_env *env, const void *cell, const rec_desc *d, udint2 c,
                               udint4 *len) {
  const rec_fld_desc &f = d->flds[c];
  if (!cell) {
    *len = 1;
    return 0;
  }
  // Index n_flds lies one past the regular fields and is measured as plain even if its descriptor
  // is flagged as encrypted.
  const bool enc = f.encrypted && c != d->n_flds;
  udint4 s = 0;
  const sdint4 w = nrec_fixed_width(&f.type);
  // DEC is kept out of the fixed branch because its length comes from the cell, not from the type.
  if (w >= 0 && f.type.type != NTYPE_DEC) {
    s = static_cast<udint4>(w);
  } else {
    sdint4 rc = var_len(f.type, cell, &s);
    if (rc < 0) return push(env, rc, "bdta3_calc_app_data_len");
  }
  // Encryption comes first, because the prefix depends on the enlarged size: 31 bytes take a
  // one-byte prefix and give 32, while 32 bytes take two and give 34.
  if (enc) s = cipher_size(f, s, cell);
  *len = s + (s > 31 ? 2 : 1);
  return 0;
}

sdint4 bdta3_calc_unpacked_data_len(rt_env *env, const void *cell, const rec_desc *d, udint2 c,
                                    udint4 *len) {
  const rec_fld_desc &f = d->flds[c];
  // Positions from n_main_flds on are app entries with another prefix rule, so they leave before
  // any of the main-part rules apply.
  if (f.rec_pos >= d->n_main_flds) return bdta3_calc_app_data_len(env, cell, d, c, len);
  const bool enc = f.encrypted && c != d->n_flds;
  const sdint4 w = nrec_fixed_width(&f.type);
  // This test stands before the null test on purpose of layout: a fixed-width column keeps its
  // full width even without a value, and moving the null test up would shorten the row.
  if (w >= 0) {
    // A fixed-width column behind the first variable one: its width, no
    // prefix, as the writer stores it.
    *len = enc ? cipher_size(f, static_cast<udint4>(w), cell) : static_cast<udint4>(w);
    return 0;
  }
  if (!cell) {
    *len = 0;
    return 0;
  }
  udint4 s = 0;
  sdint4 rc = var_len(f.type, cell, &s);
  if (rc < 0) return push(env, rc, "bdta3_calc_unpacked_data_len");
  // The prefix grows later here than for app entries: 127 bytes give 128, and 128 bytes give 130.
  // As there, it is chosen from the encrypted size.
  if (enc) s = cipher_size(f, s, cell);
  *len = s + (s <= 127 ? 1 : 2);
  return 0;
}

namespace {

// The packed length of a cell whose record form may be long: binaries,
// LOBs and the other variable types.
__attribute__((noinline)) sdint4 long_form_len(rt_env *env, const void *cell, const rec_fld_desc &f,
                                               udint4 *len, sdint4 cpr_last) {
  static const char kLoc[] = "bdta3_calc_packed_data_len";
  const udint2 type = f.type.type;
  // This buffer can hold a whole record form, so it lives in a function that is kept from being
  // inlined; otherwise each call of bdta3_calc_packed_data_len would carry it in its frame, even
  // for an INT.
  udbyte form[NREC_MAX_LEN + 64];
  udint4 n = 0;
  sdint4 rc = bdta3_to_rec_fld(env, form, cell, &f.type, &n);
  if (rc < 0) return push(env, rc, kLoc);
  if (ntype_is_binary(type)) {
    udbyte own[kBinWork + 16];
    udbyte *work = own;
    if (n > kBinWork)
      work = static_cast<udbyte *>(mem2_talloc_with_flinfo(env, static_cast<size_t>(n) + 16,
                                                           nullptr, "dta/bdta3", __LINE__));
    udint2 l = 0;
    const sdint4 kind =
        dta_compress_binary(form, static_cast<udint2>(n), work, &l, f.type.len, cpr_last);
    if (work != own) mem2_tfree(env, work);
    // kind 0 means the plain form is kept and n counts, except for VARBINARY with cpr_last set,
    // where the length reported by dta_compress_binary is used even then.
    udint4 s = kind ? l : (type == NTYPE_VARBINARY && cpr_last ? l : n);
    // A plain BINARY goes without a prefix, since its length is fixed; a compressed one needs it,
    // as does VARBINARY in either form.
    if (kind || type == NTYPE_VARBINARY) s += s <= 127 ? 1 : 2;
    *len = s;
    return 0;
  }
  *len = packed_str_len(env, form, n, type);
  return 0;
}

}  // namespace

sdint4 bdta3_calc_packed_data_len(rt_env *env, const void *cell, const rec_desc *d, udint2 c,
                                  udint4 *len, sdint4 cpr_last) {
  static const char kLoc[] = "bdta3_calc_packed_data_len";
  const rec_fld_desc &f = d->flds[c];
  const udint2 type = f.type.type;
  if (!cell) {
    *len = 0;
    return 0;
  }
  if (type == NTYPE_INT) {
    // The value is tested as unsigned, so a negative number has its high bits set and takes all 4
    // bytes. 255 takes 1 byte, 256 takes 2 and 65536 takes 4.
    const udint4 v = static_cast<udint4>(*static_cast<const sdint4 *>(cell));
    *len = (v >> 8) == 0 ? 1 : (v >> 16) == 0 ? 2 : 4;
    return 0;
  }
  if (type == NTYPE_BIGINT) {
    // The smallest form is 2 bytes, not 1 as for INT: 65535 takes 2, 65536 takes 4, and any
    // negative value takes 8.
    const udint8 v = static_cast<udint8>(*static_cast<const sdint8 *>(cell));
    *len = (v >> 32) != 0 ? 8 : (v >> 16) != 0 ? 4 : 2;
    return 0;
  }
  if (type == NTYPE_CHAR || type == NTYPE_VARCHAR || type == NTYPE_VARCHAR2) {
    // The 6-bit length of the record form, counted from the cell: its
    // bytes, then blanks of 6 bits each.
    const colstr *s = static_cast<const colstr *>(cell);
    if (s->len > f.type.len) {
      // Two entries are pushed, the first under the name of the conversion that this shortcut does
      // not call, so the error stack looks the same as on the paths that do call it.
      push(env, BDTA3_EC_STR_TRUNCATED, "bdta3_to_rec_fld");
      return push(env, BDTA3_EC_STR_TRUNCATED, kLoc);
    }
    const udint4 room = f.type.len - s->len;
    // CHAR is always filled to its declared length, VARCHAR gets its counted blanks as far as they
    // fit, and VARCHAR2 gets none.
    const udint4 pad = type == NTYPE_CHAR      ? room
                       : type == NTYPE_VARCHAR ? (s->n_blanks < room ? s->n_blanks : room)
                                               : 0;
    const udint4 n = s->len + pad;
    // Bits are rounded up to whole bytes. For a CHAR of length 20 holding 4 bytes that need 24
    // bits, pad is 16, so 24 + 96 = 120 bits make 15 bytes; 15 + 2 < 20 holds and the result is
    // 16. This choice must stay in step with packed_str_len.
    const udint4 l = (dta_compress_bits(s->data, s->len) + 6 * pad + 7) / 8;
    if (l + 2 < n)
      *len = l + (l <= 127 ? 1u : 2u);
    else
      *len = n + (type == NTYPE_CHAR ? 0u : n <= 127 ? 1u : 2u);
    return 0;
  }
  if (type == NTYPE_DOUBLE) {
    // Always tested for range, as the record form is.
    double x = *static_cast<const double *>(cell);
    if (ntype_is_double_overflow(x) < 0) {
      push(env, BDTA3_EC_DATA_OVERFLOW, "bdta3_to_rec_fld");
      return push(env, BDTA3_EC_DATA_OVERFLOW, kLoc);
    }
    udbyte out[8];
    udint2 l = 0;
    dta_compress_float(&x, out, &l);
    *len = l;
    return 0;
  }
  if (type == NTYPE_DEC || type == NTYPE_DATE ||
      (nrec_fixed_width(&f.type) >= 0 && !ntype_is_binary(type))) {
    // Forms of a few bytes: no room for a long one on the stack.
    udbyte form[64];
    udint4 n = 0;
    sdint4 rc = bdta3_to_rec_fld(env, form, cell, &f.type, &n);
    if (rc < 0) return push(env, rc, kLoc);
    if (type == NTYPE_DEC) {
      *len = n + 1;
    } else if (type == NTYPE_DOUBLE) {
      double x;
      std::memcpy(&x, form, 8);
      udbyte out[8];
      udint2 l = 0;
      dta_compress_float(&x, out, &l);
      *len = l;
    } else if (type == NTYPE_DATE) {
      udbyte out[2];
      *len = dta_compress_date(form, out) ? 2 : 3;
    } else {
      *len = n;
    }
    return 0;
  }
  return long_form_len(env, cell, f, len, cpr_last);
}

sdint4 bdta3_calc_data_len(rt_env *env, const void *cell, const rec_desc *d, udint2 c, udint4 *len,
                           sdint4 cpr_last) {
  // App entries are never compressed by the writer, cpr or not.
  const bool app = d->flds[c].rec_pos >= d->n_main_flds;
  // cpr_last packs the last regular column even when its own cpr flag is off. It is also handed on
  // for the other packed columns, where it matters for binaries.
  if (!app && (d->flds[c].cpr || (cpr_last && c == d->n_flds - 1)))
    return bdta3_calc_packed_data_len(env, cell, d, c, len, cpr_last);
  return bdta3_calc_unpacked_data_len(env, cell, d, c, len);
}

// Measures the uncompressed, unencrypted value, with a flat two-byte allowance (one for DEC)
// whatever the length. It cannot fail: neither the declared length nor the VARCHAR blanks are
// checked against a limit.
void bdta3_calc_var_data_inner_len(void *, const void *cell, const rec_desc *d, udint2 c,
                                   udint4 *len) {
  const ntype &t = d->flds[c].type;
  if (!cell) {
    *len = 0;
    return;
  }
  switch (t.type) {
    case NTYPE_DEC:
      *len = static_cast<const xdec *>(cell)->len + 1u;
      return;
    case NTYPE_BLOB:
    case NTYPE_TEXT:
      *len = dop_lob_size_calc_to_rec(static_cast<const colstr *>(cell)->data) + 2;
      return;
    default: {
      const sdint4 w = nrec_fixed_width(&t);
      // CHAR and BINARY are counted by the bytes in the cell, not by their declared width, so they
      // skip this branch.
      if (w >= 0 && t.type != NTYPE_CHAR && t.type != NTYPE_BINARY) {
        *len = static_cast<udint4>(w) + 2;
        return;
      }
      const colstr *s = static_cast<const colstr *>(cell);
      *len = s->len + (t.type == NTYPE_VARCHAR ? s->n_blanks : 0) + 2;
      return;
    }
  }
}

namespace {

// bdta3_get_fld_ptr without the accessor call.
inline const void *cell_of(const bdta3 *batch, udint4 row, udint2 col) {
  const bdta3_col &c = batch->cols[col];
  const udint4 e = c.row_sel ? c.row_sel[row] : row;
  const bdta3_coldata *cd = c.coldata;
  // Any state but 1 counts as no value. When all_not_null is set, the states are not consulted at
  // all.
  if (!c.all_not_null && cd->states[e] != 1) return nullptr;
  return static_cast<const udbyte *>(cd->values) + static_cast<size_t>(e) * cd->funs->elem_size;
}

sdint4 col_lens(rt_env *env, bdta3 *batch, udint4 first, udint4 end, udint2 bc, udint2 c,
                const rec_desc *d, udint4 *row_lens, udint4 *inner_lens, const udint4 *prev_lens,
                const udint4 *prev_offs, udint4 start_off, udint4 *lens, udint4 *offs,
                sdint4 cpr_last, const char *loc) {
  for (udint4 r = first; r < end; r++) {
    // The output arrays are indexed from 0 at row first, not by batch row number.
    const udint4 k = r - first;
    const void *cell = cell_of(batch, r, bc);
    udint4 l = 0;
    sdint4 rc = bdta3_calc_data_len(env, cell, d, c, &l, cpr_last);
    if (rc < 0) return push(env, rc, loc);
    row_lens[k] += l;
    lens[k] = l;
    // With start_off 10 and column lengths 5 and 3, the offsets are 10 and 15, and the next column
    // starts at 18. A column without a value still gets an offset, which keeps the chain unbroken.
    offs[k] = prev_lens ? prev_offs[k] + prev_lens[k] : start_off;
    if (inner_lens) {
      udint4 in = 0;
      bdta3_calc_var_data_inner_len(nullptr, cell, d, c, &in);
      inner_lens[k] += in;
    }
  }
  return 0;
}

}  // namespace

sdint4 bdta3_calc_1st_var_col_len_for_rec(rt_env *env, bdta3 *batch, udint4 first, udint4 end,
                                          udint2 bc, udint2 c, const rec_desc *d, udint4 *row_lens,
                                          udint4 *inner_lens, udint4 start_off, udint4 *lens,
                                          udint4 *offs, sdint4 cpr_last) {
  return col_lens(env, batch, first, end, bc, c, d, row_lens, inner_lens, nullptr, nullptr,
                  start_off, lens, offs, cpr_last, "bdta3_calc_1st_var_col_len_for_rec");
}

sdint4 bdta3_calc_col_len_for_rec(rt_env *env, bdta3 *batch, udint4 first, udint4 end, udint2 bc,
                                  udint2 c, const rec_desc *d, udint4 *row_lens, udint4 *inner_lens,
                                  const udint4 *prev_lens, const udint4 *prev_offs, udint4 *lens,
                                  udint4 *offs, sdint4 cpr_last) {
  return col_lens(env, batch, first, end, bc, c, d, row_lens, inner_lens, prev_lens, prev_offs, 0,
                  lens, offs, cpr_last, "bdta3_calc_col_len_for_rec");
}

sdint4 bdta3_calc_rec_len_arr(rt_env *env, bdta3 *batch, udint4 first, udint4 end,
                              const bdta3_rec_holder *holder, udint4 *row_lens, udint4 *inner_lens,
                              const udint4 *inner_flags, udint4 **lens, udint4 **offs,
                              udint4 start_off, sdint4 cpr_last) {
  static const char kLoc[] = "bdta3_calc_rec_len_arr";
  const rec_desc *d = holder->desc;
  for (udint2 p = d->first_var_pos; p < d->n_flds; p++) {
    // The walk goes by record position, while c serves both as descriptor index and as batch
    // column, so the batch must hold its columns in descriptor order.
    const udint2 c = d->pos_to_fld[p];
    const udint4 k = p - d->first_var_pos;
    udint4 *in = inner_lens && inner_flags && inner_flags[c] ? inner_lens : nullptr;
    const sdint4 rc =
        k == 0 ? bdta3_calc_1st_var_col_len_for_rec(env, batch, first, end, c, c, d, row_lens, in,
                                                    start_off, lens[0], offs[0], cpr_last)
               : bdta3_calc_col_len_for_rec(env, batch, first, end, c, c, d, row_lens, in,
                                            lens[k - 1], offs[k - 1], lens[k], offs[k], cpr_last);
    if (rc < 0) return push(env, rc, kLoc);
  }
  const udint4 max_rec = bdta3_nrec_max_rec_len(env);
  const udint4 limit = static_cast<udint4>(global_dta_var.rec_len_limit);
  // MAX_SEC_INDEX_SIZE 0 is unset: no limit of its own.
  const udint4 sec =
      d->cluster ? 0 : static_cast<udint4>(ini_get_value2(env, INI_MAX_SEC_INDEX_SIZE));
  const udint4 innr = inner_lens ? bdta3_nrec_max_innr_data_len(env) : 0;
  const udint4 hdr = 2 + (d->n_flds + 2u) / 4;
  for (udint4 r = first; r < end; r++) {
    const udint4 k = r - first;
    const udint4 n = row_lens[k];
    // The two data limits apply without the header; for 10 fields hdr is 2 + 12 / 4 = 5. A total
    // not above hdr gives 0, since the unsigned subtraction would otherwise wrap to a huge length.
    const udint4 data = n > hdr ? n - hdr : 0;
    if (n > max_rec || data > limit || (sec && data > sec) || (inner_lens && inner_lens[k] > innr))
      return push(env, EC_REC_TOO_LONG, kLoc);
  }
  return 0;
}

udint4 bdta3_calc_single_row_size(const bdta3 *batch) {
  udint4 n = 0;
  for (udint2 i = 0; i < batch->n_cols; i++) {
    // Types reported with a length of zero or less add nothing to the row size.
    const sdint4 l = ntype_get_bdta_len_low(batch->types[i]);
    if (l > 0) n += static_cast<udint4>(l);
  }
  return n;
}

udint8 bdta3_calc_size(const bdta3 *batch) {
  // One factor is widened before the multiplication, so the product is formed in 64 bits.
  return static_cast<udint8>(bdta3_calc_single_row_size(batch)) * batch->n_rows;
}
