// The queries both disk generations answer alike. A generation is handed in
// as two small tables: how its area is reached (base, lock, record reads and
// writes) and its own public record queries. The record reads and the walks
// over groups and endpoints built on them are written once here; what a
// generation does differently is a field of its table.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/dcr_rec.h"

namespace dcr_query {

// One generation's area as a query reaches it.
struct area_view {
  udbyte *area;  // the control header at 0, groups and endpoints after it
  void (*enter)(void);
  void (*exit)(void);
  // Reads [off, off + len) of the area from the disks into dst, the lock
  // held; kind is that of dcr3_io.h.
  void (*load)(udbyte *dst, udint4 off, udint4 len, sdint4 kind);
  // Writes the area bytes [off, off + len) to the disks, the lock held.
  void (*flush)(udint4 off, udint4 len);
  // Bytes an endpoint's checksum covers for this generation's readers.
  udint4 ep_check_len;
  // Version 3 keeps a group timestamp (read, and stored on every write)
  // and logs each group read that fails its checksum.
  bool grp_timestamps;
  bool warn_bad_grp;
};

// The control header into out, re-read first when reload; disk_path is the
// path the layer opened. The mode is the header's (from version 260 on),
// or *layer_mode when given. 0 or -13217.
sdint4 hdr_read(const area_view &v, bool reload, const char *disk_path, const udint2 *layer_mode,
                dcr_hdr_info *out);
// Group g, re-read first (and on each retry) when reload, tried six times
// one second apart with the lock released between. 0 or -13217.
sdint4 grp_read(const area_view &v, udint2 g, bool reload, dcr_grp_info *out);
// Stores group g from info (with its timestamp when the generation keeps
// one) and writes that record alone. 0.
sdint4 grp_write(const area_view &v, udint2 g, const dcr_grp_info *info);
// An endpoint by type and slot, re-read first when reload. 0, -13203
// (no endpoint area for the type) or -13217 at once.
sdint4 ep_read(const area_view &v, udint2 type, udint2 slot, bool reload, dcr_ep_info *out);
// The disk-check error count of group g as the area holds it.
sdint4 disk_err_cnt(const area_view &v, udint2 g);

// One generation's public record queries, which the walks below call.
struct ops {
  sdint4 (*get_hdr)(dcr_hdr_info *out);
  sdint4 (*get_grp)(udint2 g, dcr_grp_info *out, sdint4 reload);
  sdint4 (*set_grp)(udint2 g, dcr_grp_info *info);
  sdint4 (*get_ep)(udint2 type, udint2 slot, dcr_ep_info *out);
  udint2 (*n_group)(void);  // read afresh on every step of a walk
};

sdint4 get_vtd_path(const ops &q, char *dst);
sdint4 group_get_ok_ep_arr_ex(const ops &q, udint2 g, udbyte *n_ep_out, udbyte *n_ok_out,
                              udbyte *ok_arr, udbyte *ep_arr, udbyte *ep_map, sdint4 reload);
sdint4 group_get_err_ep_arr(const ops &q, udint2 g, udbyte *n_err_out, udbyte *err_arr,
                            udbyte *ep_map);
sdint4 group_append_err_ep(const ops &q, udint2 g, udbyte pos);
sdint4 group_remove_err_ep(const ops &q, udint2 g, udbyte pos);
sdint4 group_err_ep_clear(const ops &q, udint2 g);
sdint4 find_group_seqno(const ops &q, udint2 type, udint2 slot);
sdint4 get_ep_info_by_name(const ops &q, udint2 type, const char *name, dcr_ep_info *out);
sdint4 get_group_seq_by_type(const ops &q, udint2 type, const char *name, udint2 *slot_out,
                             udint2 *seqno_out, udint2 *grp_out);
sdint4 get_group_seq_by_name(const ops &q, const char *name, udbyte *grp_out);
sdint4 get_n_group(const ops &q, udint2 type);

}  // namespace dcr_query
