/*
 * Adapters that let the parameter code ask for cluster groups and endpoints without knowing the
 * layer behind them. dcr3_cfg_upper_fill puts them into the caller's table; a later call through a
 * slot runs one dcr3_dll query, and where a record comes back, the adapter copies the wanted
 * fields out of its local copy. Negative query codes are passed on as they come, except by
 * n_group, which turns them into 0. The adapters keep no state.
 */
#include "dcr_dll/dcr3_upper.h"

#include <cstring>

#include "dcr_dll/dcr3_query.h"

namespace {

udint4 n_group(udint2 type) {
  sdint4 n = dcr3_dll_get_n_group(type);
  return n > 0 ? (udint4)n : 0;
}

// The range test comes before ep is narrowed to 16 bits; otherwise 65536 would be looked up as
// endpoint 0.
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

// *n_ep is the group's full count even when max is smaller, so a caller must not read past max
// slots.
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

sdint4 group_by_type(udint2 type, const char *name, udint2 *slot_out, udint2 *grp_out) {
  return dcr3_dll_get_group_seq_by_type(type, name, slot_out, nullptr, grp_out);
}

// slots needs room for up to DCR_MAX_EPS bytes; only the first *n_out are written.
sdint4 group_eps(udint2 group, sdint4 which, udint4 *n_out, udbyte *slots) {
  udbyte n = 0, map[DCR_MAX_EPS];
  udbyte arr[DCR_MAX_EPS];
  memset(arr, 0xFF, sizeof arr);
  sdint4 rc = which == 0 ? dcr3_dll_group_get_ok_ep_arr(group, &n, arr, map)
                         : dcr3_dll_group_get_err_ep_arr(group, &n, arr, map);
  if (rc < 0) return rc;
  if (n > DCR_MAX_EPS) n = DCR_MAX_EPS;
  memcpy(slots, arr, n);
  *n_out = n;
  return 0;
}

sdint4 ep_name(udint2 type, udint2 slot, char *name, udint4 name_size, udint2 *seqno) {
  if (slot >= DCR_MAX_EPS) return -13209;
  dcr_ep_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = dcr3_dll_get_ep_info_by_type(type, slot, &info);
  if (rc < 0) return rc;
  if (name_size > 0) {
    size_t n = strnlen(info.name, name_size - 1);
    memcpy(name, info.name, n);
    name[n] = 0;
  }
  *seqno = info.ep_seqno;
  return 0;
}

}  // namespace

extern "C" void dcr3_cfg_upper_fill(cfg_upper *up) {
  up->dcr_get_n_group = n_group;
  up->dcr_get_ep_info_by_type = ep_by_type;
  up->dcr_find_group_seqno = find_group;
  up->dcr_get_grp_info = grp_info;
  up->dcr_get_group_seq_by_type = group_by_type;
  up->dcr_group_get_ep_arr = group_eps;
  up->dcr_get_ep_name_by_type = ep_name;
}
