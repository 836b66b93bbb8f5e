// Queries of the cluster-resource layer on either generation: below disk
// version 12289 (an uninitialised layer included) each goes to its
// version-1 twin of dcr_disk.h; at 12289 it reads the in-memory area of
// dcr3_sys.h under the layer mutex.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/dcr_rec.h"

ZQL_C_BEGIN

// 0 or -13217 (the header's checksum, for header versions above 258).
ZQL_EXPORT sdint4 dcr3_dll_get_hdr_info(dcr_hdr_info *out);
// A group by number, read from the copies first when reload is 1: 0 or
// -13217 after six attempts one second apart.
ZQL_EXPORT sdint4 dcr3_dll_get_grp_info_ex(udint2 g, dcr_grp_info *out, sdint4 reload);
ZQL_EXPORT sdint4 dcr3_dll_get_grp_info(udint2 g, dcr_grp_info *out);
// Stores the group, its timestamp raised by one (in info too), and writes
// the record to every copy. Version 3 only: -11033 otherwise.
ZQL_EXPORT sdint4 dcr3_dll_set_grp_info(udint2 g, dcr_grp_info *info);
// An endpoint by group type and slot: 0 or -13217 at once.
ZQL_EXPORT sdint4 dcr3_dll_get_ep_info_by_type_ex(udint2 type, udint2 slot, dcr_ep_info *out,
                                                  sdint4 reload);
ZQL_EXPORT sdint4 dcr3_dll_get_ep_info_by_type(udint2 type, udint2 slot, dcr_ep_info *out);
// The first group of the type (for DB with a name: the group holding the
// endpoint of that name). 0, -13203 or an endpoint read's code.
ZQL_EXPORT sdint4 dcr3_dll_get_group_seq_by_type(udint2 type, const char *name, udint2 *slot_out,
                                                 udint2 *seqno_out, udint2 *grp_out);
ZQL_EXPORT sdint4 dcr3_dll_get_vtd_path(char *dst);
// The working endpoints of a group (its endpoint array less the failed
// ones), the endpoint array and the index map; reload 1 reads the group from
// the copies first. 0 or the group read's code.
ZQL_EXPORT sdint4 dcr3_dll_group_get_ok_ep_arr_ex(udint2 g, udbyte *n_ep_out, udbyte *n_ok_out,
                                                  udbyte *ok_arr, udbyte *ep_arr, udbyte *ep_map,
                                                  sdint4 reload);
ZQL_EXPORT sdint4 dcr3_dll_group_get_ok_ep_arr(udint2 g, udbyte *n_ok_out, udbyte *ok_arr,
                                               udbyte *ep_map);
ZQL_EXPORT sdint4 dcr3_dll_group_get_err_ep_arr(udint2 g, udbyte *n_err_out, udbyte *err_arr,
                                                udbyte *ep_map);
ZQL_EXPORT sdint4 dcr3_dll_get_disk_err_cnt(udint2 g);
// Group number of the first group of the type holding the slot, or -1.
ZQL_EXPORT sdint4 dcr3_dll_find_group_seqno(udint2 type, udint2 slot);
ZQL_EXPORT sdint4 dcr3_dll_get_ep_info_by_name(udint2 type, const char *name, dcr_ep_info *out);
ZQL_EXPORT sdint4 dcr3_dll_get_group_seq_by_name(const char *name, udbyte *grp_out);
// Failed-endpoint edits by position in the endpoint array; a change
// rewrites the group (timestamp raised). 0 or a code.
ZQL_EXPORT sdint4 dcr3_dll_group_append_err_ep(udint2 g, udbyte pos);
ZQL_EXPORT sdint4 dcr3_dll_group_remove_err_ep(udint2 g, udbyte pos);
ZQL_EXPORT sdint4 dcr3_dll_group_err_ep_clear(udint2 g);
ZQL_EXPORT sdint4 dcr3_dll_get_n_group(udint2 type);
ZQL_EXPORT udbyte dcr3_dll_get_ep_seqno_by_dcr_seqno(udint4 pos, const udbyte *arr);
// 261 in version 3, else the version-1 twin's answer.
ZQL_EXPORT udint2 dcr3_dll_get_version(void);

ZQL_C_END
