#include "dcr_dll/dcr3_query.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/kx_le.h"
#include "comm/comm_addr.h"
#include "dcr_dll/dcr3_io.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_disk.h"
#include "err/elog.h"
#include "os/os_thread.h"

namespace {

dcr3_sys_t &S = global_dcr3_sys;

bool v1() { return S.disk_ver < DCR3_DISK_VER; }

void fill_grp_info(udint2 g, const udbyte *grp, dcr_grp_info *out) {
  out->group_seqno = g;
  out->type = dcr_grp_get_group_type(grp);
  out->n_ep = dcr_grp_get_n_ep(grp);
  out->err_n_ep = dcr_grp_get_err_n_ep(grp);
  out->disk_check_err_count = dcr_grp_get_disk_check_err_count(grp);
  out->timestamp = kx_le_get_u64(grp + DCR_GRP_OFF_TIMESTAMP);
  dcr_grp_get_grp_name(grp, out->name);
  out->name[DCR_NAME_LEN] = out->name[DCR_NAME_LEN + 1] = 0;
  dcr_grp_get_ep_arr(grp, out->ep_arr);
  dcr_grp_get_err_ep_arr(grp, out->err_ep_arr);
  memset(out->ep_map, 0xFF, sizeof out->ep_map);
  udbyte n = std::min<udbyte>(out->n_ep, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (out->ep_arr[k] < DCR_MAX_EPS) out->ep_map[out->ep_arr[k]] = k;
}

bool slot_in(const udbyte *arr, udbyte n, udbyte slot) {
  n = std::min<udbyte>(n, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (arr[k] == slot) return true;
  return false;
}

}  // namespace

extern "C" {

sdint4 dcr3_dll_get_hdr_info(dcr_hdr_info *out) {
  if (v1()) return dcr_dll_get_hdr_info(out);
  const udbyte *h = S.area;
  dcr3_sys_enter();
  out->version = dcr_ctl_hdr_get_ver(h);
  out->n_group = dcr_ctl_hdr_get_n_group(h);
  out->sig = dcr_ctl_hdr_get_sig(h);
  out->checksum = dcr_ctl_hdr_get_checksum(h);
  out->oguid = dcr_ctl_hdr_get_oguid(h);
  out->mode = out->version < DCR_VER_MODE ? 0 : S.inited ? S.dcr_mode : dcr_ctl_hdr_get_dcr_mode(h);
  memcpy(out->enc_passwd, h + DCR_CTL_OFF_ENC_PASSWD, DCR_ENC_PASSWD_LEN);
  dcr_hdr_get_vtd_path(h, out->vtd_path);
  out->vtd_path[DCR_PATH_LEN] = 0;
  memcpy(out->disk_path, S.paths[0], DCR_PATH_LEN);
  out->disk_path[DCR_PATH_LEN] = 0;
  udint4 stored = out->checksum;
  dcr3_sys_exit();
  if (out->version >= DCR_VER_HDR_CHECKSUM && stored != dcr_rec_checksum(h, DCR_CTL_OFF_CHECKSUM))
    return DCR3_EC_CHECKSUM;
  return 0;
}

sdint4 dcr3_dll_get_grp_info(udint2 g, dcr_grp_info *out) {
  return dcr3_dll_get_grp_info_ex(g, out, 0);
}

sdint4 dcr3_dll_get_grp_info_ex(udint2 g, dcr_grp_info *out, sdint4 reload) {
  if (v1()) return dcr_dll_get_grp_info(g, out);
  if (g >= DCR_MAX_GROUPS - 1) return DCR3_EC_CHECKSUM;  // no record in the area
  const udint4 off = dcr_grp_area_off(g);
  udbyte *grp = S.area + off;
  dcr3_sys_enter();
  for (int tries = 1;; tries++) {
    if (reload == 1) dcr3_load_from_disk(grp, off, DCR_GRP_LEN, DCR3_KIND_GRP);
    udint4 stored = dcr_grp_get_checksum(grp);
    udint4 computed = dcr_rec_checksum(grp, DCR_GRP_OFF_CHECKSUM);
    if (stored == 0 || stored == computed) break;
    dcr3_sys_exit();
    elog_report_ex(ELOG_WARNING, "dcr_dll_get_grp_info checksum1:%d checksum2:%d", (int)stored,
                   (int)computed);
    if (tries == DCR_GRP_READ_TRIES) return DCR3_EC_CHECKSUM;
    os_thread_sleep_low(DCR_GRP_RETRY_MS);
    dcr3_sys_enter();
  }
  fill_grp_info(g, grp, out);
  dcr3_sys_exit();
  return 0;
}

sdint4 dcr3_dll_set_grp_info(udint2 g, dcr_grp_info *info) {
  if (v1()) return DCR3_EC_VER_MISMATCH;
  if (g >= DCR_MAX_GROUPS - 1) return DCR3_EC_CHECKSUM;
  const udint4 off = dcr_grp_area_off(g);
  udbyte *grp = S.area + off;
  dcr3_sys_enter();
  memset(grp, 0, DCR_GRP_LEN);
  dcr_grp_set_group_type(grp, info->type);
  dcr_grp_set_n_ep(grp, info->n_ep);
  dcr_grp_set_err_n_ep(grp, info->err_n_ep);
  dcr_grp_set_disk_check_err_count(grp, info->disk_check_err_count);
  memcpy(grp + DCR_GRP_OFF_NAME, info->name, DCR_NAME_LEN);
  dcr_grp_set_ep_arr(grp, info->ep_arr);
  dcr_grp_set_err_ep_arr(grp, info->err_ep_arr);
  info->timestamp++;
  kx_le_put_u64(grp + DCR_GRP_OFF_TIMESTAMP, info->timestamp);
  dcr_grp_set_checksum(grp, dcr_rec_checksum(grp, DCR_GRP_OFF_CHECKSUM));
  dcr3_flush_to_disk(off, DCR_GRP_LEN);
  dcr3_sys_exit();
  return 0;
}

sdint4 dcr3_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out) {
  return dcr3_dll_get_ep_info_by_type_ex(type, slot, out, 0);
}

sdint4 dcr3_dll_get_ep_info_by_type_ex(udint2 type, udint2 slot, dcr_ep_info *out, sdint4 reload) {
  if (v1()) return dcr_dll_get_ep_info_by_type(type, slot, out);
  udint4 off = dcr_ep_area_off(type, slot);
  if (off == 0 || slot >= DCR_MAX_EPS) return DCR_EC_NO_GRP_TYPE;
  udbyte *ep = S.area + off;
  dcr3_sys_enter();
  if (reload == 1) dcr3_load_from_disk(ep, off, DCR_EP_LEN, DCR3_KIND_EP);
  if (!dcr_rec_checksum_ok(ep, DCR_EP_CHECK_LEN_V3, dcr_ep_get_ep_checksum(ep))) {
    dcr3_sys_exit();
    return DCR3_EC_CHECKSUM;
  }
  dcr_ep_info_from_rec(ep, slot, dcr_ctl_hdr_get_ver(S.area), out);
  dcr3_sys_exit();
  size_t n = strlen(out->host);
  if (n >= 2 && out->host[0] == '[' && out->host[n - 1] == ']') {
    char inner[DCR_NAME_LEN + 1];
    memcpy(inner, out->host + 1, n - 2);
    inner[n - 2] = 0;
    if (ipv6_validate(inner)) memcpy(out->host, inner, n - 1);
  }
  return 0;
}

sdint4 dcr3_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                      udint2 *seqno_out, udint2 *grp_out) {
  if (v1()) return dcr_dll_get_group_seq_by_type(type, name, slot_out, seqno_out, grp_out);
  if (grp_out != nullptr) *grp_out = (udint2)-1;
  if (S.n_group == 0) return DCR_EC_NO_GRP_TYPE;
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr3_dll_get_grp_info(g, &info) != 0 || info.type != type) continue;
    if (type != DCR_GRP_TYPE_DB || name == nullptr) {
      if (grp_out != nullptr) *grp_out = g;
      return 0;
    }
    udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
    for (udbyte k = 0; k < n; k++) {
      dcr_ep_info ep;
      memset(&ep, 0, sizeof ep);
      sdint4 rc = dcr3_dll_get_ep_info_by_type(type, info.ep_arr[k], &ep);
      if (rc != 0) return rc;
      if (strcasecmp(ep.name, name) == 0) {
        if (slot_out != nullptr) *slot_out = info.ep_arr[k];
        if (seqno_out != nullptr) *seqno_out = ep.ep_seqno;
        if (grp_out != nullptr) *grp_out = g;
        return 0;
      }
    }
  }
  return DCR_EC_NO_GRP_TYPE;
}

udint2 dcr3_dll_get_version(void) {
  if (v1()) return dcr_dll_get_version();
  return DCR_CTL_VERSION;
}

sdint4 dcr3_dll_get_vtd_path(char *dst) {
  if (v1()) return dcr_dll_get_vtd_path(dst);
  dcr_hdr_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_hdr_info(&info);
  if (rc != 0) return rc;
  size_t n = strnlen(info.vtd_path, DCR_PATH_LEN);
  memcpy(dst, info.vtd_path, n);
  dst[n] = 0;
  return 0;
}

sdint4 dcr3_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out, udbyte *ok_arr,
                                       udbyte *ep_arr, udbyte *ep_map, sdint4 reload) {
  if (v1()) return dcr_dll_group_get_ok_ep_arr_ex(g, n_ep_out, n_ok_out, ok_arr, ep_arr, ep_map);
  if (n_ep_out != nullptr) *n_ep_out = 0;
  *n_ok_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info_ex(g, &info, reload);
  if (rc != 0) return rc;
  if (n_ep_out != nullptr) *n_ep_out = info.n_ep;
  udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS), ok = 0;
  for (udbyte k = 0; k < n; k++)
    if (!slot_in(info.err_ep_arr, info.err_n_ep, info.ep_arr[k])) ok_arr[ok++] = info.ep_arr[k];
  *n_ok_out = ok;
  if (ep_arr != nullptr) memcpy(ep_arr, info.ep_arr, DCR_MAX_EPS);
  memcpy(ep_map, info.ep_map, DCR_MAX_EPS);
  return 0;
}

sdint4 dcr3_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr, udbyte *ep_map) {
  if (v1()) return dcr_dll_group_get_ok_ep_arr(g, n_ok_out, ok_arr, ep_map);
  return dcr3_dll_group_get_ok_ep_arr_ex(g, nullptr, n_ok_out, ok_arr, nullptr, ep_map, 0);
}

sdint4 dcr3_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr, udbyte *ep_map) {
  if (v1()) return dcr_dll_group_get_err_ep_arr(g, n_err_out, err_arr, ep_map);
  *n_err_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  *n_err_out = info.err_n_ep;
  if (info.err_n_ep != 0) memcpy(err_arr, info.err_ep_arr, DCR_MAX_EPS);
  memcpy(ep_map, info.ep_map, DCR_MAX_EPS);
  return 0;
}

sdint4 dcr3_dll_get_disk_err_cnt(udint2 g) {
  if (v1()) return dcr_dll_get_disk_err_cnt(g);
  if (g >= DCR_MAX_GROUPS - 1) return 0;
  dcr3_sys_enter();
  sdint4 n = dcr_grp_get_disk_check_err_count(S.area + dcr_grp_area_off(g));
  dcr3_sys_exit();
  return n;
}

sdint4 dcr3_dll_find_group_seqno(udint2 type, udint2 slot) {
  if (v1()) return dcr_dll_find_group_seqno(type, slot);
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr3_dll_get_grp_info(g, &info) != 0) continue;
    if (info.type == type && slot < DCR_MAX_EPS && slot_in(info.ep_arr, info.n_ep, (udbyte)slot))
      return g;
  }
  return -1;
}

sdint4 dcr3_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out) {
  if (v1()) return dcr_dll_get_ep_info_by_name(type, name, out);
  sdint4 g = dcr3_dll_find_group_seqno(type, 0);
  if (g < 0) return DCR_EC_NO_EP_NAME;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info((udint2)g, &info);
  if (rc != 0) return rc;
  udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
  for (udint2 s = 0; s < n; s++)
    if (dcr3_dll_get_ep_info_by_type(type, s, out) == 0 && strcasecmp(out->name, name) == 0)
      return 0;
  return DCR_EC_NO_EP_NAME;
}

sdint4 dcr3_dll_get_group_seq_by_name(const char *name, udbyte *grp_out) {
  if (v1()) return dcr_dll_get_group_seq_by_name(name, grp_out);
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr3_dll_get_grp_info(g, &info) == 0 && strcasecmp(info.name, name) == 0) {
      *grp_out = (udbyte)g;
      return 0;
    }
  }
  return DCR_EC_NO_GRP_NAME;
}

sdint4 dcr3_dll_group_append_err_ep(udint2 g, udbyte pos) {
  if (v1()) return dcr_dll_group_append_err_ep(g, pos);
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  // The arrays hold 16 entries; nothing beyond them is touched.
  if (pos >= DCR_MAX_EPS || info.err_n_ep >= DCR_MAX_EPS) return 0;
  udbyte slot = info.ep_arr[pos];
  if (slot_in(info.err_ep_arr, info.err_n_ep, slot)) return 0;
  info.err_ep_arr[info.err_n_ep++] = slot;
  return dcr3_dll_set_grp_info(g, &info);
}

sdint4 dcr3_dll_group_remove_err_ep(udint2 g, udbyte pos) {
  if (v1()) return dcr_dll_group_remove_err_ep(g, pos);
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  if (pos >= DCR_MAX_EPS || info.err_n_ep == 0) return 0;
  udbyte slot = info.ep_arr[pos];
  udbyte n = std::min<udbyte>(info.err_n_ep, DCR_MAX_EPS);
  udbyte k = 0;
  while (k < n && info.err_ep_arr[k] != slot) k++;
  if (k == n) return 0;
  memmove(info.err_ep_arr + k, info.err_ep_arr + k + 1, (size_t)(n - k - 1));
  info.err_n_ep = (udbyte)(n - 1);
  return dcr3_dll_set_grp_info(g, &info);
}

sdint4 dcr3_dll_group_err_ep_clear(udint2 g) {
  if (v1()) return dcr_dll_group_err_ep_clear(g);
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info(g, &info);
  if (rc != 0) return rc;
  info.err_n_ep = 0;
  memset(info.err_ep_arr, 0xFF, DCR_MAX_EPS);
  return dcr3_dll_set_grp_info(g, &info);
}

sdint4 dcr3_dll_get_n_group(udint2 type) {
  if (v1()) return dcr_dll_get_n_group(type);
  sdint4 n = 0;
  for (udint2 g = 0; g < S.n_group; g++) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    if (dcr3_dll_get_grp_info(g, &info) == 0 && info.type == type) n++;
  }
  return n;
}

udbyte dcr3_dll_get_ep_seqno_by_dcr_seqno(udint4 pos, const udbyte *arr) {
  return dcr_dll_get_ep_seqno_by_dcr_seqno(pos, arr);
}

}  // extern "C"
