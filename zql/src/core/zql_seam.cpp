// Stand-ins for the services of layers not yet built, and the hook-up of
// those that are. See zql_seam.h.
#include "zql/src/core/zql_seam.h"

#include <string.h>

#include "base/kx_base.h"
#include "calc/dfm_locale.h"
#include "comm/comm_gss.h"
#include "comm/comm_tlcp.h"
#include "comm/comm_tls.h"
#include "comm/comm_zid.h"
#include "crypto/cyt.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mout.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/fenc/zql_fenc.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/sql/zql_sql_rw.h"

namespace {

// The transport layer takes the zone-id setting itself; the flag only says
// whether it is set.
sdint4 s_comm_init(void *mem, sdint4 check, sdint4, const char *zone_setting, sdint4 ipv6_lsnr,
                   sdint4 a, sdint4 b, sdint4 c) {
  comm_init(mem, check, zone_setting, ipv6_lsnr, a, b, c);
  return 0;
}
void s_comm_destroy(void) { comm_destroy(zql_mdl_get_env()); }
void s_void(void) {}
// A library that does not load only disables its logins (-70070, -70073).
sdint4 s_auth_init(void) {
  kx_auth_init();
  return 0;
}
sdint4 s_ssl_init(const char *path) {
  vio_ssl_client_init(path);
  return 0;
}
sdint4 s_gmssl_init(void) {
  vio_gmssl_client_init();
  return 0;
}
sdint4 s_cyt_init(void *mem) { return cyt_sys_init(mem); }
void s_cyt_destroy(void *mem) { cyt_sys_destroy(mem); }
sdint4 s_udp_init(void *udp_sys, sdint4 side) {
  ((udbyte *)udp_sys)[0] = (udbyte)side;
  return 0;
}
void s_udp_deinit(void *udp_sys) { ((udbyte *)udp_sys)[1] = 0; }

// UTF-8 to the connection's code page through the character-set module.
// The output is cut on a whole character and terminated; out_len gets the
// length of the whole text in the target page.
sdint4 s_utf8_to_local(const char *src, sdint4 len, sdint4 cp, char *dst, sdint4 cap,
                       sdint4 *out_len) {
  slength n = len < 0 ? (slength)strlen(src) : (slength)len;
  slength whole = 0;
  if (kx_get_utf8_to_local_byte_num(src, n, cp, &whole) < 0) return EC_ZQL_CONVERT_FAILURE;
  if (out_len) *out_len = (sdint4)whole;
  if (dst == nullptr || cap <= 0) return 0;
  slength chars = 0, used = 0, written = 0;
  sdint4 rc = kx_UtfToLocal(src, n, cp, dst, (slength)cap - 1, &chars, &used, &written);
  if (rc < 0) {
    dst[0] = '\0';
    return EC_ZQL_CONVERT_FAILURE;
  }
  dst[written] = '\0';
  return 0;
}

const zql_seams kStandIns = {
    s_comm_init,          s_comm_destroy,
    s_auth_init,          kx_auth_destroy,
    s_ssl_init,           vio_ssl_client_destroy,
    s_gmssl_init,         vio_gmssl_client_destroy,
    s_cyt_init,           s_cyt_destroy,
    zql_fenc_init,        zql_fenc_deinit,
    kxtime_init_date_str, s_void,
    s_udp_init,           s_udp_deinit,
    zql_tcp_detect_stop,  s_utf8_to_local,
    zql_sql_words,        zql_obj_desc_comp,
};

zql_seams g_seams = kStandIns;

}  // namespace

extern "C" zql_seams *zql_seam_table(void) { return &g_seams; }
extern "C" void zql_seam_reset(void) { g_seams = kStandIns; }

extern "C" sdint4 zql_utf8_to_local(const char *src, sdint4 len, sdint4 code_page, char *dst,
                                    sdint4 cap, sdint4 *out_len) {
  if (src == nullptr) {
    if (out_len) *out_len = 0;
    if (dst && cap > 0) dst[0] = '\0';
    return 0;
  }
  return g_seams.utf8_to_local(src, len, code_page, dst, cap, out_len);
}
