/*
 * Answers the cluster-resource queries by sending each call to one of two generations. The disk
 * version in the shared state picks the version-1 twin or the shared dcr_query code. That code
 * reaches the in-memory area through view() for single records, and through the k_ops function
 * table for searches and edits built on them. Calls that follow the version-3 path need the area
 * and mutex that dcr3_sys_init sets up.
 */
#include "dcr_dll/dcr3_query.h"

#include "dcr_dll/dcr3_io.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_query_common.h"

namespace {

dcr3_sys_t &S = global_dcr3_sys;

// Tests disk_ver and not inited, so dcr3_sys_init can already use the version-3 queries on the
// area it has just read, before it marks the layer ready.
bool v1() { return S.disk_ver < DCR3_DISK_VER; }

// The in-memory area as the shared queries reach it: a record is read from
// the copies only when asked, and group records carry a timestamp.
dcr_query::area_view view() {
  // Built anew for each call because S.area changes when the layer is destroyed and initialised
  // again.
  return {S.area,
          dcr3_sys_enter,
          dcr3_sys_exit,
          [](udbyte *dst, udint4 off, udint4 len, sdint4 kind) {
            // The load's result is dropped, so a round that ended without a majority under the
            // command flag is not reported to the shared query.
            dcr3_load_from_disk(dst, off, len, kind);
          },
          dcr3_flush_to_disk,
          DCR_EP_CHECK_LEN_V3,
          true,
          true};
}

// Searches and edits go through this file's own entry points, so a group they store also gets its
// timestamp raised. The group count is read from the state at call time, which lets the table
// itself stay constant.
const dcr_query::ops k_ops = {
    dcr3_dll_get_hdr_info,        dcr3_dll_get_grp_info_ex,   dcr3_dll_set_grp_info,
    dcr3_dll_get_ep_info_by_type, []() { return S.n_group; },
};

}  // namespace

extern "C" {

sdint4 dcr3_dll_get_hdr_info(dcr_hdr_info *out) {
  if (v1()) return dcr_dll_get_hdr_info(out);
  // Until inited is set the state's mode has not yet been taken from the area, so no mode pointer
  // is passed during start-up.
  return dcr_query::hdr_read(view(), false, S.paths[0], S.inited ? &S.dcr_mode : nullptr, out);
}

sdint4 dcr3_dll_get_grp_info(udint2 g, dcr_grp_info *out) {
  return dcr3_dll_get_grp_info_ex(g, out, 0);
}

sdint4 dcr3_dll_get_grp_info_ex(udint2 g, dcr_grp_info *out, sdint4 reload) {
  if (v1()) return dcr_dll_get_grp_info(g, out);
  if (g >= DCR_MAX_GROUPS - 1) return DCR3_EC_CHECKSUM;  // no record in the area
  // Just the value 1 asks for a reload; another nonzero value reads memory alone.
  return dcr_query::grp_read(view(), g, reload == 1, out);
}

sdint4 dcr3_dll_set_grp_info(udint2 g, dcr_grp_info *info) {
  if (v1()) return DCR3_EC_VER_MISMATCH;
  if (g >= DCR_MAX_GROUPS - 1) return DCR3_EC_CHECKSUM;
  // Loads choose among differing copies by timestamp, so a record stored without this step could
  // not win over the old one. The caller's struct is changed before the write, whatever the write
  // returns.
  info->timestamp++;
  return dcr_query::grp_write(view(), g, info);
}

sdint4 dcr3_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out) {
  return dcr3_dll_get_ep_info_by_type_ex(type, slot, out, 0);
}

sdint4 dcr3_dll_get_ep_info_by_type_ex(udint2 type, udint2 slot, dcr_ep_info *out, sdint4 reload) {
  if (v1()) return dcr_dll_get_ep_info_by_type(type, slot, out);
  return dcr_query::ep_read(view(), type, slot, reload == 1, out);
}

sdint4 dcr3_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                      udint2 *seqno_out, udint2 *grp_out) {
  if (v1()) return dcr_dll_get_group_seq_by_type(type, name, slot_out, seqno_out, grp_out);
  return dcr_query::get_group_seq_by_type(k_ops, type, name, slot_out, seqno_out, grp_out);
}

udint2 dcr3_dll_get_version(void) {
  if (v1()) return dcr_dll_get_version();
  return DCR_CTL_VERSION;
}

sdint4 dcr3_dll_get_vtd_path(char *dst) {
  if (v1()) return dcr_dll_get_vtd_path(dst);
  return dcr_query::get_vtd_path(k_ops, dst);
}

sdint4 dcr3_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out, udbyte *ok_arr,
                                       udbyte *ep_arr, udbyte *ep_map, sdint4 reload) {
  // The version-1 twin takes no reload argument, so the request is dropped there.
  if (v1()) return dcr_dll_group_get_ok_ep_arr_ex(g, n_ep_out, n_ok_out, ok_arr, ep_arr, ep_map);
  return dcr_query::group_get_ok_ep_arr_ex(k_ops, g, n_ep_out, n_ok_out, ok_arr, ep_arr, ep_map,
                                           reload);
}

sdint4 dcr3_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr, udbyte *ep_map) {
  if (v1()) return dcr_dll_group_get_ok_ep_arr(g, n_ok_out, ok_arr, ep_map);
  // The endpoint count and endpoint array are not wanted here, so null stands in for both outputs.
  return dcr3_dll_group_get_ok_ep_arr_ex(g, nullptr, n_ok_out, ok_arr, nullptr, ep_map, 0);
}

sdint4 dcr3_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr, udbyte *ep_map) {
  if (v1()) return dcr_dll_group_get_err_ep_arr(g, n_err_out, err_arr, ep_map);
  return dcr_query::group_get_err_ep_arr(k_ops, g, n_err_out, err_arr, ep_map);
}

sdint4 dcr3_dll_get_disk_err_cnt(udint2 g) {
  if (v1()) return dcr_dll_get_disk_err_cnt(g);
  // A group number without a record counts as having no disk errors, unlike the group read, which
  // returns a code.
  if (g >= DCR_MAX_GROUPS - 1) return 0;
  return dcr_query::disk_err_cnt(view(), g);
}

sdint4 dcr3_dll_find_group_seqno(udint2 type, udint2 slot) {
  if (v1()) return dcr_dll_find_group_seqno(type, slot);
  return dcr_query::find_group_seqno(k_ops, type, slot);
}

sdint4 dcr3_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out) {
  if (v1()) return dcr_dll_get_ep_info_by_name(type, name, out);
  return dcr_query::get_ep_info_by_name(k_ops, type, name, out);
}

sdint4 dcr3_dll_get_group_seq_by_name(const char *name, udbyte *grp_out) {
  if (v1()) return dcr_dll_get_group_seq_by_name(name, grp_out);
  return dcr_query::get_group_seq_by_name(k_ops, name, grp_out);
}

sdint4 dcr3_dll_group_append_err_ep(udint2 g, udbyte pos) {
  if (v1()) return dcr_dll_group_append_err_ep(g, pos);
  return dcr_query::group_append_err_ep(k_ops, g, pos);
}

sdint4 dcr3_dll_group_remove_err_ep(udint2 g, udbyte pos) {
  if (v1()) return dcr_dll_group_remove_err_ep(g, pos);
  return dcr_query::group_remove_err_ep(k_ops, g, pos);
}

sdint4 dcr3_dll_group_err_ep_clear(udint2 g) {
  if (v1()) return dcr_dll_group_err_ep_clear(g);
  return dcr_query::group_err_ep_clear(k_ops, g);
}

sdint4 dcr3_dll_get_n_group(udint2 type) {
  if (v1()) return dcr_dll_get_n_group(type);
  return dcr_query::get_n_group(k_ops, type);
}

udbyte dcr3_dll_get_ep_seqno_by_dcr_seqno(udint4 pos, const udbyte *arr) {
  // Works on the caller's array alone, so both generations share the version-1 function.
  return dcr_dll_get_ep_seqno_by_dcr_seqno(pos, arr);
}

}  // extern "C"
