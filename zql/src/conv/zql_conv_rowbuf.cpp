// Plans of database-to-C conversions for row-buffer values. See
// zql_conv_rowbuf.h; the decisions are zql_dtype2ctype's, in its order.
#include "zql/src/conv/zql_conv_rowbuf.h"

#include "calc/calc_var.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/zql_handles.h"

namespace {

bool var_ctype(sdint4 c) { return c == RAZA_C_NCHAR || c == RAZA_C_BINARY || c == RAZA_C_DEFAULT; }
bool chr_type(sdint4 t) { return t == DT_CLOB || (t >= DT_CHAR && t <= DT_VARCHAR); }
bool in_tables(sdint4 c, sdint4 client) {
  return c >= 0 && c < ZQL_CONV_N_CTYPE && client >= 0 && client < ZQL_CONV_N_CLIENT;
}

// The cells with a fast form, resolved by name once.
struct fast_cells {
  zql_d2c_cell int_slong, int_sbigint, bint_sbigint, doub_doub, dec_doub, chr_nchr, dt_nchr,
      date_nchr, int_nchr, doub_nchr, dec_nchr;
  fast_cells()
      : int_slong(zql_conv_d2c_by_name("zql_dint2csint")),
        int_sbigint(zql_conv_d2c_by_name("zql_dint2csbint")),
        bint_sbigint(zql_conv_d2c_by_name("zql_dbint2csbint")),
        doub_doub(zql_conv_d2c_by_name("zql_ddoub2cdoub")),
        dec_doub(zql_conv_d2c_by_name("zql_ddec2cdoub")),
        chr_nchr(zql_conv_d2c_by_name("zql_dchr2cnchr")),
        dt_nchr(zql_conv_d2c_by_name("zql_ddt2cnchr")),
        date_nchr(zql_conv_d2c_by_name("zql_ddate2cnchr")),
        int_nchr(zql_conv_d2c_by_name("zql_dint2cnchr")),
        doub_nchr(zql_conv_d2c_by_name("zql_ddoub2cnchr")),
        dec_nchr(zql_conv_d2c_by_name("zql_ddec2cnchr")) {}
};
const fast_cells &fast() {
  static const fast_cells f;
  return f;
}

// Text of the server is delivered as its bytes: no UTF-16 output and no
// conversion mode that changes them.
bool plain_text(const zone_info *ctx) {
  if (ctx == nullptr) return false;
  if (ctx->local_code == PG_UTF16) return false;
  const sdint4 mode = ctx->cnvt ? ctx->cnvt->s2c_mode : ZQL_CNVT_NONE;
  return mode != ZQL_CNVT_FROM_UTF8 && mode != ZQL_CNVT_TO_UTF8 && mode != ZQL_CNVT_GB18030_TO_GBK;
}

// A TIMESTAMP is written as its default text: single-byte and terminated,
// no format for it or one that writes the same text (fraction digits, not
// mode 3, whose format drops a zero fraction), neither the local zone nor
// the date alone.
bool plain_timestamp(const dtype *t, const zone_info *ctx) {
  if (ctx == nullptr || ctx->local_code == PG_UTF16 || !ctx->term) return false;
  if (ctx->dt_fmt_set[ZQL_FMT_TIMESTAMP] && ctx->dt_fmt[ZQL_FMT_TIMESTAMP]) {
    const sdint4 prec = t->scale & KXTIME_SCALE_PREC_MASK;
    if (!ctx->ts_fmt_is_default || prec < 1 || prec > 9 ||
        calc_var_get_compatible_mode(nullptr) == 3)
      return false;
  }
  return (t->type == DT_DATETIME || t->type == DT_DATETIME2) &&
         (t->scale & (KXTIME_SCALE_LTZ | KXTIME_SCALE_NO_FRAC)) == 0;
}

// A DATE is written as its default text: single-byte and terminated, no
// format for it or "YYYY-MM-DD".
bool plain_date(const dtype *t, const zone_info *ctx) {
  if (ctx == nullptr || ctx->local_code == PG_UTF16 || !ctx->term || t->type != DT_DATE)
    return false;
  return !ctx->dt_fmt_set[ZQL_FMT_DATE] || !ctx->dt_fmt[ZQL_FMT_DATE] || ctx->date_fmt_is_default;
}

sdint4 fast_kind(zql_d2c_cell cell, const dtype *t, const zone_info *ctx) {
  const sdint4 type = t->type;
  const fast_cells &f = fast();
  if (cell == f.int_slong && type == DT_INT) return ZQL_D2C_FAST_INT_SLONG;
  if (cell == f.int_sbigint && type == DT_INT) return ZQL_D2C_FAST_INT_SBIGINT;
  if (cell == f.bint_sbigint && type == DT_BIGINT) return ZQL_D2C_FAST_BINT_SBIGINT;
  if (cell == f.doub_doub && type == DT_DOUBLE) return ZQL_D2C_FAST_DOUB_DOUB;
  if (cell == f.dec_doub && type == DT_DEC) return ZQL_D2C_FAST_DEC_DOUB;
  if (cell == f.chr_nchr && type >= DT_CHAR && type <= DT_VARCHAR && plain_text(ctx))
    return ZQL_D2C_FAST_CHR_NCHR;
  if (cell == f.dt_nchr && plain_timestamp(t, ctx)) return ZQL_D2C_FAST_DT_NCHR;
  if (cell == f.date_nchr && plain_date(t, ctx)) return ZQL_D2C_FAST_DT_NCHR;
  // Numbers as text: single-byte and terminated.
  if (((cell == f.int_nchr && type == DT_INT) || (cell == f.doub_nchr && type == DT_DOUBLE) ||
       (cell == f.dec_nchr && type == DT_DEC)) &&
      ctx != nullptr && ctx->local_code != PG_UTF16 && ctx->term)
    return ZQL_D2C_FAST_NUM_NCHR;
  return ZQL_D2C_FAST_NONE;
}

}  // namespace

void zql_d2c_resolve(const dtype *t, sdint2 c_type, slength dst_cap, const zone_info *ctx,
                     zql_d2c_plan *p) {
  *p = {nullptr, 0, 0, false, ZQL_D2C_FAST_NONE};
  if (!zql_is_valid_c_type(c_type) || t == nullptr) {
    p->refuse = EC_ZQL_TYPE_NOT_CONVERTIBLE;
    return;
  }
  if (dst_cap < 0) {
    p->refuse = EC_ZQL_INVALID_STR_OR_BUF_LEN;
    return;
  }
  if (zql_is_bfile_dtype(t)) {
    const char *name = c_type == RAZA_C_NCHAR                                 ? "zql_dbfile2cnchr"
                       : (c_type == RAZA_C_DEFAULT || c_type == RAZA_C_BFILE) ? "zql_dbfile2cbfile"
                                                                              : nullptr;
    if (name == nullptr)
      p->refuse = EC_ZQL_TYPE_NOT_CONVERTIBLE;
    else
      p->cell = zql_conv_d2c_by_name(name);
    return;
  }
  p->chr_check = chr_type(t->type) && !var_ctype(c_type);
  const sdint4 client = zql_get_client_dtype(t->type);
  sdint4 c = c_type;
  if (in_tables(0, client) && client == DT_DEC && c_type == RAZA_C_DEFAULT && t->len == 0 &&
      t->scale == 0 && zql_mdl_get_dec2doub() == 1)
    c = RAZA_C_DOUBLE;
  zql_d2c_cell cell =
      in_tables(c, client) ? zql_conv_d2c_map()[client * ZQL_CONV_N_CTYPE + c] : nullptr;
  if (cell == nullptr) {
    p->late = EC_ZQL_TYPE_NOT_CONVERTIBLE;
    return;
  }
  p->cell = cell;
  p->fast = fast_kind(cell, t, ctx);
}

zql_rbconv::dec_mode zql_rbconv::dec_mode_now() {
  return {calc_var_get_xdec2double_mode(nullptr) != 1, &zql_fast::power100()};
}
