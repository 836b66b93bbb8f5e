#include "dcr_dll/dcr3_upper.h"

#include <cstring>

#include "dcr_dll/dcr3_query.h"

namespace {

udint4 n_group(udint2 type) {
  sdint4 n = dcr3_dll_get_n_group(type);
  return n > 0 ? (udint4)n : 0;
}

sdint4 ep_by_type(void *, udint2 type, udint4 ep, char *host, udint4 host_size, sdint4 *port) {
  if (ep >= DCR_MAX_EPS) return -13209;
  dcr_ep_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_ep_info_by_type(type, (udint2)ep, &info);
  if (rc < 0) return rc;
  if (host_size > 0) {
    size_t n = strnlen(info.host, host_size - 1);
    memcpy(host, info.host, n);
    host[n] = 0;
  }
  *port = info.lsnr_port;
  return 0;
}

sdint4 find_group(udint2 type, udint2 slot) { return dcr3_dll_find_group_seqno(type, slot); }

sdint4 grp_info(sdint4 group, udint4 *n_ep, udint2 *slots, udint4 max) {
  if (group < 0) return -13209;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_grp_info((udint2)group, &info);
  if (rc < 0) return rc;
  *n_ep = info.n_ep;
  for (udint4 k = 0; k < max && k < info.n_ep && k < DCR_MAX_EPS; k++) slots[k] = info.ep_arr[k];
  return 0;
}

}  // namespace

extern "C" void dcr3_cfg_upper_fill(cfg_upper *up) {
  up->dcr_get_n_group = n_group;
  up->dcr_get_ep_info_by_type = ep_by_type;
  up->dcr_find_group_seqno = find_group;
  up->dcr_get_grp_info = grp_info;
}
