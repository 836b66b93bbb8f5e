// The conversion context of one conversion, filled from its connection.
#include <cstring>

#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/zql_handles.h"

extern "C" {

void zql_init_zone_info(zone_info *ctx, const dhcon *con) {
  memset(ctx, 0, sizeof *ctx);
  ctx->local_code = zql_mdl_get_local_code();
  ctx->lang_id = zql_mdl_get_lang_id();
  ctx->client_kind = 1;
  ctx->chr_chk = (udbyte)(zql_mdl_get_chr_chk() != 0);
  ctx->chr_trunc = (udbyte)(zql_mdl_get_chr_trunc() != 0);
  ctx->term = 1;
  ctx->src_port = -1;
  ctx->space_trunc = 1;
  ctx->fnum2char_mode = (udbyte)zql_mdl_get_fnum2char_mode();
  ctx->num_chars = (udint2)('.' | (',' << 8));
  if (con == nullptr) return;
  ctx->cnvt = &con->cnvt_info;
  ctx->local_code = con->cnvt_info.local_code;
  ctx->lang_id = con->cnvt_info.lang_id;
  if (con->env) ctx->client_kind = con->env->client_kind;
  ctx->chr_chk = (udbyte)(con->svc_conf.chr_chk != 0);
  ctx->chr_trunc = (udbyte)(con->svc_conf.chr_trunc != 0);
  ctx->protocol_level = con->login.protocol_level;
  ctx->svr_tz = con->login.svr_tz;
  // The old rowid layout of the login; values beyond the fields' width
  // would pack other rowids, so they are clamped to what the fields hold.
  ctx->rowid_max_hpno =
      con->login.rowid_max_hpno > 0x7FFFFFFFu ? 0x7FFFFFFF : (sdint4)con->login.rowid_max_hpno;
  ctx->rowid_max_epno =
      (udint2)(con->login.rowid_max_epno > 0xFFFFu ? 0xFFFF : con->login.rowid_max_epno);
  ctx->rowid_epno_bits =
      (udint2)(con->login.rowid_epno_bits > 64u ? 64 : con->login.rowid_epno_bits);
  ctx->rowid_hpno_shift =
      (udint2)(con->login.rowid_real_bits > 63u ? 63 : con->login.rowid_real_bits);
}

void zql_set_dynamic_zone_info(zone_info *ctx, const dhcon *con, const dtype *col) {
  (void)col;
  if (con == nullptr) return;
  // The login stores its formats by the connection's kinds (DATE, TIME,
  // TIMESTAMP, TIMESTAMP WITH TIME ZONE, TIME WITH TIME ZONE); the context
  // orders the two zoned kinds the other way round.
  static const int kConKind[ZQL_FMT_N] = {0, 1, 2, 4, 3};
  const zql_fmt_set *set = zql_con_dtfmt_pin(&con->dtfmt);
  ctx->dt_fmt_pin = set;
  for (int k = 0; k < ZQL_FMT_N; ++k) {
    const void *slot = set ? set->slot[kConKind[k]] : con->dtfmt.parsed[kConKind[k]];
    const void *f = zql_dtfmt_compiled(slot);
    ctx->dt_fmt[k] = f;
    ctx->dt_fmt_slot[k] = slot;
    ctx->dt_fmt_set[k] = (udbyte)(f != nullptr);
  }
  ctx->ts_fmt_is_default =
      (udbyte)(ctx->dt_fmt_set[ZQL_FMT_TIMESTAMP] &&
               (set ? set->ts_default != 0
                    : strcmp(con->dtfmt.dt_fmt_text[2], "YYYY-MM-DD HH24:MI:SS.FF") == 0));
  ctx->date_fmt_is_default = (udbyte)(ctx->dt_fmt_set[ZQL_FMT_DATE] &&
                                      (set ? set->date_default != 0
                                           : strcmp(con->dtfmt.dt_fmt_text[0], "YYYY-MM-DD") == 0));
  ctx->sess_tz = con->login.svr_tz;
  ctx->svr_compat_mode = con->compatible_mode;
}

void zql_release_dynamic_zone_info(zone_info *ctx, const dhcon *con) {
  if (con != nullptr) zql_con_dtfmt_unpin(&con->dtfmt, ctx->dt_fmt_pin);
  ctx->dt_fmt_pin = nullptr;
  for (int k = 0; k < ZQL_FMT_N; ++k) {
    ctx->dt_fmt_set[k] = 0;
    ctx->dt_fmt[k] = nullptr;
    ctx->dt_fmt_slot[k] = nullptr;
  }
  ctx->ts_fmt_is_default = 0;
  ctx->date_fmt_is_default = 0;
}

}  // extern "C"
