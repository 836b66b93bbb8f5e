// The three dispatchers and the per-row routines of the n-row cells.
#include <cstring>

#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/types/zql_util.h"

namespace {

// DEFAULT counts as text here, so zql_ctype2dtype resolves DSQL_NTS and tests for empty input
// under it too, while both read dispatchers skip their blank-text refusal for it.
bool var_ctype(sdint4 c) { return c == RAZA_C_NCHAR || c == RAZA_C_BINARY || c == RAZA_C_DEFAULT; }

bool chr_type(sdint4 t) { return t == DT_CLOB || (t >= DT_CHAR && t <= DT_VARCHAR); }

// Bounds both indices of the flattened cell maps. Each index is checked alone because an oversized
// one could still land inside the array, on another type's cell.
bool in_tables(sdint4 c, sdint4 client) {
  return c >= 0 && c < ZQL_CONV_N_CTYPE && client >= 0 && client < ZQL_CONV_N_CLIENT;
}

// DEFAULT on a DEC of precision and scale 0 is DOUBLE when DEC2DOUB is on.
sdint4 dec2doub_rule(const dtype *t, sdint4 client, sdint4 c) {
  // Both length and scale must be 0: a DEC(10, 2) stays DEFAULT whatever the setting. The setting
  // is read last, once the type tests have passed.
  if (client == DT_DEC && c == RAZA_C_DEFAULT && t->len == 0 && t->scale == 0 &&
      zql_mdl_get_dec2doub() == 1)
    return RAZA_C_DOUBLE;
  return c;
}

}  // namespace

extern "C" {

sdint4 zql_ctype2dtype(const void *src, slength src_len, sdint2 c_type, void *dst, ulength dst_cap,
                       const dtype *t, zone_info *ctx, slength *written, slength *src_chars,
                       slength *src_bytes) {
  // Cleared before the first check, so a refused call leaves zeros and not the caller's old
  // values.
  if (written) *written = 0;
  if (src_chars) *src_chars = 0;
  if (src_bytes) *src_bytes = 0;
  // A null source with length 0 passes here and reaches the later checks or the cell.
  if (src_len > 0 && src == nullptr) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  if (!zql_is_valid_c_type(c_type) || t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  // BFILE columns are picked out by dtype before the map lookup, and their cells get src_len as
  // the caller gave it, with DSQL_NTS unresolved.
  if (zql_is_bfile_dtype(t)) {
    const char *name = c_type == RAZA_C_NCHAR                                 ? "zql_cchr2dbfile"
                       : (c_type == RAZA_C_DEFAULT || c_type == RAZA_C_BFILE) ? "zql_cbfile2dbfile"
                                                                              : nullptr;
    if (name == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    // The lookup result is called directly, so the names above must stay in step with the cell
    // table.
    return zql_conv_c2d_by_name(name)(src, src_len, dst, dst_cap, t, ctx, written, src_chars,
                                      src_bytes);
  }
  if (c_type < 0 || c_type >= ZQL_CONV_N_CTYPE) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (var_ctype(c_type)) {
    // Resolved before the empty test below, so a terminated "" is treated like an explicit length
    // of 0. Other C types skip this block and pass their length on unchanged.
    if (src_len == DSQL_NTS) {
      if (src == nullptr) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
      src_len = (slength)strlen(static_cast<const char *>(src));
    } else if (src_len < 0) {
      return EC_ZQL_INVALID_STR_OR_BUF_LEN;
    }
    // Empty text is refused for fixed-length types, and in compatibility mode 2 for everything but
    // the object types. Otherwise a length of 0 goes on to the cell.
    if (src_len == 0 &&
        (zql_dtype_is_fix_len(t->type) ||
         (ctx != nullptr && ctx->svr_compat_mode == 2 && !zql_dtype_is_obj_low(t->type))))
      return EC_ZQL_EMPTY_STR_CAST;
  }
  sdint4 client = zql_get_client_dtype(t->type);
  if (!in_tables(c_type, client)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  // This map is laid out by C type first. The two read maps are laid out by client type first, so
  // the index expressions are not interchangeable.
  zql_c2d_cell cell = zql_conv_c2d_map()[c_type * ZQL_CONV_N_CLIENT + client];
  if (cell == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  return cell(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}

sdint4 zql_dtype2ctype(const dtype *t, const void *src, udint4 src_len, sdint2 c_type, void *dst,
                       slength dst_cap, zone_info *ctx, sdint4 flag, udint4 *src_used,
                       slength *written, slength *total) {
  (void)flag;
  if (!zql_is_valid_c_type(c_type) || t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (dst_cap < 0) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  // A length without data would be read from nowhere.
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_STR_OR_BUF_LEN;
  if (zql_is_bfile_dtype(t)) {
    const char *name = c_type == RAZA_C_NCHAR                                 ? "zql_dbfile2cnchr"
                       : (c_type == RAZA_C_DEFAULT || c_type == RAZA_C_BFILE) ? "zql_dbfile2cbfile"
                                                                              : nullptr;
    if (name == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    return zql_conv_d2c_by_name(name)(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
  }
  // Blank text has no value for a non-text target. The zero-length test comes first, so a null
  // source is never scanned.
  if (chr_type(t->type) && !var_ctype(c_type) &&
      (src_len == 0 || zql_is_str_empty(static_cast<const char *>(src), (slength)src_len)))
    return EC_ZQL_ILLEGAL_CHAR;
  sdint4 client = zql_get_client_dtype(t->type);
  // C type 0 serves only to test the client type by itself; an unknown client type skips the rule
  // and is refused on the next line.
  sdint4 c = in_tables(0, client) ? dec2doub_rule(t, client, c_type) : c_type;
  if (!in_tables(c, client)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  zql_d2c_cell cell = zql_conv_d2c_map()[client * ZQL_CONV_N_CTYPE + c];
  if (cell == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  // Cleared only once a cell is found: the refusals above leave the caller's counts as they were.
  if (src_used) *src_used = 0;
  if (written) *written = 0;
  if (total) *total = 0;
  return cell(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}

sdint4 zql_dtype2ctype_ex(const dtype *t, const bdta3_col *col, udint4 first, udint4 n,
                          sdint2 c_type, zone_info *ctx, sdint4 *used_lens, slength *written_lens,
                          col_bind_buf *bind, row_err_info *err) {
  if (t == nullptr || col == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  // The cells read element first + i; through a selector that is not row
  // first + i. A decoded batch never has one.
  if (col->row_sel != nullptr) return EC_ZQL_INVALID_DATA_BUF;
  if (zql_is_bfile_dtype(t)) {
    const char *name = c_type == RAZA_C_NCHAR ? "zql_dbfile2cnchr_ex"
                       : (c_type == RAZA_C_DEFAULT || c_type == RAZA_C_BFILE)
                           ? "zql_dbfile2cbfile_ex"
                           : nullptr;
    if (name == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    return zql_conv_d2c_ex_by_name(name)(col, first, n, t, ctx, used_lens, written_lens, bind, err);
  }
  // Marks blank text rows as failed before the cell runs, without stopping the batch;
  // zql_check_data_valid then returns 0 for those whose flag was set.
  if (chr_type(t->type) && !var_ctype(c_type) && col->coldata != nullptr) {
    const colstr *v = static_cast<const colstr *>(col->coldata->values);
    for (udint4 i = 0; i < n; ++i) {
      udint4 row = first + i;
      // Column data is indexed by the absolute row, the error arrays by the offset in this call:
      // with first 100 and i 3, states[103] goes with fail_flags[3].
      bool is_null = !col->all_not_null && col->coldata->states && col->coldata->states[row] == 0;
      // A row that has already failed is passed over, so it is not counted in n_err twice.
      bool failed = err && err->fail_flags && i < err->flag_cap && err->fail_flags[i] == 1;
      if (is_null || failed || v == nullptr) continue;
      if (v[row].len == 0 ||
          zql_is_str_empty(reinterpret_cast<const char *>(v[row].data), (slength)v[row].len))
        zql_set_err_info_code(err, EC_ZQL_ILLEGAL_CHAR, i);
    }
  }
  sdint4 client = zql_get_client_dtype(t->type);
  sdint4 c = in_tables(0, client) ? dec2doub_rule(t, client, c_type) : c_type;
  if (!in_tables(c, client)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  zql_d2c_ex_cell cell = zql_conv_d2c_ex_map()[client * ZQL_CONV_N_CTYPE + c];
  if (cell == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  return cell(col, first, n, t, ctx, used_lens, written_lens, bind, err);
}

// ---- per-row routines ----

sdint4 zql_check_data_valid(const bdta3_col *col, udint4 row, row_err_info *err,
                            slength *indicators, udint4 i) {
  // Returns 1 when the row is to be converted and 0 when it is to be skipped, either as failed
  // earlier or as null.
  if (err && err->fail_flags && i < err->flag_cap && err->fail_flags[i] == 1) return 0;
  if (col->all_not_null || col->coldata == nullptr || col->coldata->states == nullptr ||
      col->coldata->states[row] != 0)
    return 1;
  // A null is an ordinary result when there is an indicator to hold -1; without one it becomes a
  // row error.
  if (indicators) {
    indicators[i] = -1;
    return 0;
  }
  zql_set_err_info_code(err, EC_ZQL_INVALID_IND_PTR, i);
  return 0;
}

void zql_set_err_info_code(row_err_info *err, sdint4 code, udint4 i) {
  // Codes from 0 to EC_ZQL_SUCCESS record nothing; negative ones are errors and larger ones
  // warnings.
  if (err == nullptr || (code >= 0 && code <= EC_ZQL_SUCCESS)) return;
  // The record carries a 1-based row number: first_row 200 and i 4 give 205.
  if (err->diag)
    zql_diag_add_rec(err->diag, code, err->column, (sdint8)(err->first_row + i + 1), nullptr,
                     err->lang, err->code_page);
  if (code < 0) {
    // flag_cap limits fail_flags only; row_status, when given, must have an entry for every i
    // passed.
    if (err->fail_flags && i < err->flag_cap) err->fail_flags[i] = 1;
    err->n_err++;
    if (err->row_status) err->row_status[i] = ZQL_ROW_STATUS_ERROR;
  } else {
    // A warning leaves fail_flags alone, so the row still counts as valid.
    err->n_warn++;
    if (err->row_status) err->row_status[i] = ZQL_ROW_STATUS_WARNING;
  }
}

void zql_set_err_info_code_ex(row_err_info *err, sdint4 code, udint4 i) {
  // Only the low 16 bits decide: 0 and 1 leave the row alone, while -1 becomes 65535 and fails it.
  // Unlike zql_set_err_info_code, this adds no diagnostic record and has no warning case.
  udint4 low = (udint4)code & 0xFFFF;
  if (err == nullptr || low == 0 || low == 1) return;
  if (err->fail_flags && i < err->flag_cap) err->fail_flags[i] = 1;
  err->n_err++;
  if (err->row_status) err->row_status[i] = ZQL_ROW_STATUS_ERROR;
}

}  // extern "C"
