/*
 * Reads, checks and changes configuration records for a disk layer that it reaches only through
 * callbacks. The record functions take an area_view: they lock, load the bytes if asked, verify
 * the checksum and decode into a caller's struct. The query functions take an ops table instead
 * and work on decoded copies without holding a lock themselves. Changes to a group's error list
 * read the group, edit the copy and write the whole record back.
 */
#include "dcr_dll/dcr_query_common.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/kx_le.h"
#include "comm/comm_addr.h"
#include "dcr_dll/dcr3_io.h"
#include "dcr_dll/dcr_disk.h"
#include "err/elog.h"
#include "os/os_thread.h"

namespace dcr_query {

namespace {

// ep_map is the inverse of ep_arr: endpoints {3, 1} give ep_map[3] = 0 and ep_map[1] = 1, with
// 0xFF for slots not in the group. The counts are passed on as stored, so users of the arrays must
// limit them to 16 themselves. Without timestamps, out->timestamp keeps what the caller had there.
void fill_grp_info(udint2 g, const udbyte *grp, bool with_timestamp, dcr_grp_info *out) {
  out->group_seqno = g;
  out->type = dcr_grp_get_group_type(grp);
  out->n_ep = dcr_grp_get_n_ep(grp);
  out->err_n_ep = dcr_grp_get_err_n_ep(grp);
  out->disk_check_err_count = dcr_grp_get_disk_check_err_count(grp);
  if (with_timestamp) out->timestamp = kx_le_get_u64(grp + DCR_GRP_OFF_TIMESTAMP);
  dcr_grp_get_grp_name(grp, out->name);
  out->name[DCR_NAME_LEN] = out->name[DCR_NAME_LEN + 1] = 0;
  dcr_grp_get_ep_arr(grp, out->ep_arr);
  dcr_grp_get_err_ep_arr(grp, out->err_ep_arr);
  memset(out->ep_map, 0xFF, sizeof out->ep_map);
  udbyte n = std::min<udbyte>(out->n_ep, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (out->ep_arr[k] < DCR_MAX_EPS) out->ep_map[out->ep_arr[k]] = k;
}

// n may come straight from the disk, so it is limited to the array length first.
bool slot_in(const udbyte *arr, udbyte n, udbyte slot) {
  n = std::min<udbyte>(n, DCR_MAX_EPS);
  for (udbyte k = 0; k < n; k++)
    if (arr[k] == slot) return true;
  return false;
}

// Reads group g, passing over one whose read fails.
bool read_group(const ops &q, udint2 g, dcr_grp_info *info) {
  // Zeroed first because a layer without timestamps leaves that field unset.
  memset(info, 0, sizeof *info);
  return q.get_grp(g, info, 0) == 0;
}

}  // namespace

sdint4 hdr_read(const area_view &v, bool reload, const char *disk_path, const udint2 *layer_mode,
                dcr_hdr_info *out) {
  udbyte *h = v.area;
  v.enter();
  if (reload) v.load(h, 0, DCR_CTL_HDR_LEN, DCR3_KIND_PLAIN);
  out->version = dcr_ctl_hdr_get_ver(h);
  out->n_group = dcr_ctl_hdr_get_n_group(h);
  out->sig = dcr_ctl_hdr_get_sig(h);
  out->checksum = dcr_ctl_hdr_get_checksum(h);
  out->oguid = dcr_ctl_hdr_get_oguid(h);
  // Versions before DCR_VER_MODE report 0; after that the layer's own mode, if given, wins over
  // the stored one.
  out->mode = out->version < DCR_VER_MODE ? 0
              : layer_mode != nullptr     ? *layer_mode
                                          : dcr_ctl_hdr_get_dcr_mode(h);
  memcpy(out->enc_passwd, h + DCR_CTL_OFF_ENC_PASSWD, DCR_ENC_PASSWD_LEN);
  dcr_hdr_get_vtd_path(h, out->vtd_path);
  out->vtd_path[DCR_PATH_LEN] = 0;
  // Copies the full length regardless of the terminator, so disk_path must point to at least
  // DCR_PATH_LEN bytes.
  memcpy(out->disk_path, disk_path, DCR_PATH_LEN);
  out->disk_path[DCR_PATH_LEN] = 0;
  udint4 stored = out->checksum;
  v.exit();
  // Older headers are accepted without a check. On a mismatch out has already been filled, so
  // callers must go by the return code.
  if (out->version >= DCR_VER_HDR_CHECKSUM && stored != dcr_rec_checksum(h, DCR_CTL_OFF_CHECKSUM))
    return DCR_EC_CHECKSUM;
  return 0;
}

// g is not checked here; the caller must keep it below DCR_MAX_GROUPS. out is written only on
// success.
sdint4 grp_read(const area_view &v, udint2 g, bool reload, dcr_grp_info *out) {
  const udint4 off = dcr_grp_area_off(g);
  udbyte *grp = v.area + off;
  v.enter();
  // Six attempts with five sleeps of 1000 ms between them, so a record that stays bad costs about
  // five seconds. Without reload the image is only compared again, and another thread has to
  // refresh it.
  for (int tries = 1;; tries++) {
    if (reload) v.load(grp, off, DCR_GRP_LEN, DCR3_KIND_GRP);
    udint4 stored = dcr_grp_get_checksum(grp);
    // A stored checksum of 0 marks a record without one, which is accepted as it is.
    if (stored == 0) break;
    udint4 computed = dcr_rec_checksum(grp, DCR_GRP_OFF_CHECKSUM);
    if (stored == computed) break;
    // A writer on another node may be half-way: wait and read again,
    // letting other threads use the layer meanwhile.
    v.exit();
    if (v.warn_bad_grp)
      elog_report_ex(ELOG_WARNING, "dcr_dll_get_grp_info checksum1:%d checksum2:%d", (int)stored,
                     (int)computed);
    // The lock has already been given up here, so this return must not release it again.
    if (tries == DCR_GRP_READ_TRIES) return DCR_EC_CHECKSUM;
    os_thread_sleep_low(DCR_GRP_RETRY_MS);
    v.enter();
  }
  fill_grp_info(g, grp, v.grp_timestamps, out);
  v.exit();
  return 0;
}

// Rebuilds the record in the image and flushes just those bytes, all under one lock. Zeroing first
// keeps old bytes out of fields that are not set, such as the timestamp in a layer without them.
sdint4 grp_write(const area_view &v, udint2 g, const dcr_grp_info *info) {
  const udint4 off = dcr_grp_area_off(g);
  udbyte *grp = v.area + off;
  v.enter();
  memset(grp, 0, DCR_GRP_LEN);
  dcr_grp_set_group_type(grp, info->type);
  dcr_grp_set_n_ep(grp, info->n_ep);
  dcr_grp_set_err_n_ep(grp, info->err_n_ep);
  dcr_grp_set_disk_check_err_count(grp, info->disk_check_err_count);
  memcpy(grp + DCR_GRP_OFF_NAME, info->name, DCR_NAME_LEN);
  dcr_grp_set_ep_arr(grp, info->ep_arr);
  dcr_grp_set_err_ep_arr(grp, info->err_ep_arr);
  if (v.grp_timestamps) kx_le_put_u64(grp + DCR_GRP_OFF_TIMESTAMP, info->timestamp);
  // Comes after the other fields, since it is computed from the finished record.
  dcr_grp_set_checksum(grp, dcr_rec_checksum(grp, DCR_GRP_OFF_CHECKSUM));
  v.flush(off, DCR_GRP_LEN);
  v.exit();
  return 0;
}

sdint4 ep_read(const area_view &v, udint2 type, udint2 slot, bool reload, dcr_ep_info *out) {
  udint4 off = dcr_ep_area_off(type, slot);
  // Offset 0 belongs to the control header, so it serves as the mark for a type without endpoint
  // records.
  if (off == 0 || slot >= DCR_MAX_EPS) return DCR_EC_NO_GRP_TYPE;
  udbyte *ep = v.area + off;
  v.enter();
  if (reload) v.load(ep, off, DCR_EP_LEN, DCR3_KIND_EP);
  // The checked length comes from the view because the layers differ in it. out is untouched on a
  // mismatch.
  if (!dcr_rec_checksum_ok(ep, v.ep_check_len, dcr_ep_get_ep_checksum(ep))) {
    v.exit();
    return DCR_EC_CHECKSUM;
  }
  dcr_ep_info_from_rec(ep, slot, dcr_ctl_hdr_get_ver(v.area), out);
  v.exit();
  // ipv6_validate takes the brackets off itself, so testing the inner text
  // also answers for the bracketed one.
  size_t n = strlen(out->host);
  // Takes the brackets off a host only if the text between them is an IPv6 address; other text
  // keeps them. The lock is not needed, as only out is used.
  if (n >= 2 && out->host[0] == '[' && out->host[n - 1] == ']') {
    char inner[DCR_NAME_LEN + 1];
    memcpy(inner, out->host + 1, n - 2);
    inner[n - 2] = 0;
    // n - 1 bytes are the n - 2 inner characters and their terminator.
    if (ipv6_validate(inner)) memcpy(out->host, inner, n - 1);
  }
  return 0;
}

// Reads the image as it stands, without a load or a checksum test; the caller checks g.
sdint4 disk_err_cnt(const area_view &v, udint2 g) {
  v.enter();
  sdint4 n = dcr_grp_get_disk_check_err_count(v.area + dcr_grp_area_off(g));
  v.exit();
  return n;
}

// dst needs DCR_PATH_LEN + 1 bytes and is written only on success.
sdint4 get_vtd_path(const ops &q, char *dst) {
  dcr_hdr_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_hdr(&info);
  if (rc != 0) return rc;
  size_t n = strnlen(info.vtd_path, DCR_PATH_LEN);
  memcpy(dst, info.vtd_path, n);
  dst[n] = 0;
  return 0;
}

// Lists the endpoints that are not in the error list, in group order: endpoints {0, 1, 2} with
// errors {1} give {0, 2} and a count of 2. If the read fails, the counts are 0 and the arrays
// untouched.
sdint4 group_get_ok_ep_arr_ex(const ops &q, udint2 g, udbyte *n_ep_out, udbyte *n_ok_out,
                              udbyte *ok_arr, udbyte *ep_arr, udbyte *ep_map, sdint4 reload) {
  if (n_ep_out != nullptr) *n_ep_out = 0;
  *n_ok_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp(g, &info, reload);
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

sdint4 group_get_err_ep_arr(const ops &q, udint2 g, udbyte *n_err_out, udbyte *err_arr,
                            udbyte *ep_map) {
  *n_err_out = 0;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp(g, &info, 0);
  if (rc != 0) return rc;
  *n_err_out = info.err_n_ep;
  // With no errors err_arr is left as the caller had it, so the count must be looked at first.
  if (info.err_n_ep != 0) memcpy(err_arr, info.err_ep_arr, DCR_MAX_EPS);
  memcpy(ep_map, info.ep_map, DCR_MAX_EPS);
  return 0;
}

sdint4 group_append_err_ep(const ops &q, udint2 g, udbyte pos) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp(g, &info, 0);
  if (rc != 0) return rc;
  // The arrays hold 16 entries; nothing beyond them is touched.
  if (pos >= DCR_MAX_EPS || info.err_n_ep >= DCR_MAX_EPS) return 0;
  // The error list holds slots, not positions: with endpoints {4, 7}, pos 1 records slot 7.
  udbyte slot = info.ep_arr[pos];
  // A slot already listed is not added twice, and nothing is written.
  if (slot_in(info.err_ep_arr, info.err_n_ep, slot)) return 0;
  info.err_ep_arr[info.err_n_ep++] = slot;
  return q.set_grp(g, &info);
}

sdint4 group_remove_err_ep(const ops &q, udint2 g, udbyte pos) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp(g, &info, 0);
  if (rc != 0) return rc;
  if (pos >= DCR_MAX_EPS || info.err_n_ep == 0) return 0;
  udbyte slot = info.ep_arr[pos];
  udbyte n = std::min<udbyte>(info.err_n_ep, DCR_MAX_EPS);
  udbyte k = 0;
  while (k < n && info.err_ep_arr[k] != slot) k++;
  if (k == n) return 0;
  // Closes the gap and keeps the order: removing 5 from {2, 5, 7} moves one byte and leaves {2, 7}
  // with a count of 2.
  memmove(info.err_ep_arr + k, info.err_ep_arr + k + 1, (size_t)(n - k - 1));
  info.err_n_ep = (udbyte)(n - 1);
  return q.set_grp(g, &info);
}

sdint4 group_err_ep_clear(const ops &q, udint2 g) {
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp(g, &info, 0);
  if (rc != 0) return rc;
  info.err_n_ep = 0;
  // 0xFF is no valid slot, as slots stay below 16.
  memset(info.err_ep_arr, 0xFF, DCR_MAX_EPS);
  return q.set_grp(g, &info);
}

// Gives the first matching group number or -1. A group that cannot be read is passed over, so -1
// can also mean that its read failed.
sdint4 find_group_seqno(const ops &q, udint2 type, udint2 slot) {
  for (udint2 g = 0; g < q.n_group(); g++) {
    dcr_grp_info info;
    if (!read_group(q, g, &info)) continue;
    // The range is tested before the cast, which would turn slot 259 into 3.
    if (info.type == type && slot < DCR_MAX_EPS && slot_in(info.ep_arr, info.n_ep, (udbyte)slot))
      return g;
  }
  return -1;
}

// Looks for the group that holds slot 0 of this type and then tries slots 0 to n_ep - 1, ignoring
// case. out is reused for each attempt, so after a failure it may hold another endpoint.
sdint4 get_ep_info_by_name(const ops &q, udint2 type, const char *name, dcr_ep_info *out) {
  sdint4 g = find_group_seqno(q, type, 0);
  if (g < 0) return DCR_EC_NO_EP_NAME;
  dcr_grp_info info;
  memset(&info, 0, sizeof info);
  sdint4 rc = q.get_grp((udint2)g, &info, 0);
  if (rc != 0) return rc;
  udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
  for (udint2 s = 0; s < n; s++)
    if (q.get_ep(type, s, out) == 0 && strcasecmp(out->name, name) == 0) return 0;
  return DCR_EC_NO_EP_NAME;
}

sdint4 get_group_seq_by_type(const ops &q, udint2 type, const char *name, udint2 *slot_out,
                             udint2 *seqno_out, udint2 *grp_out) {
  // 65535 tells the caller that no group was found.
  if (grp_out != nullptr) *grp_out = (udint2)-1;
  if (q.n_group() == 0) return DCR_EC_NO_GRP_TYPE;
  for (udint2 g = 0; g < q.n_group(); g++) {
    dcr_grp_info info;
    if (!read_group(q, g, &info) || info.type != type) continue;
    // The name matters only for database groups. Otherwise the first group of the type is the
    // answer, and slot_out and seqno_out are not written.
    if (type != DCR_GRP_TYPE_DB || name == nullptr) {
      if (grp_out != nullptr) *grp_out = g;
      return 0;
    }
    udbyte n = std::min<udbyte>(info.n_ep, DCR_MAX_EPS);
    for (udbyte k = 0; k < n; k++) {
      dcr_ep_info ep;
      memset(&ep, 0, sizeof ep);
      sdint4 rc = q.get_ep(type, info.ep_arr[k], &ep);
      // An endpoint that cannot be read ends the search with its code, unlike a group, which is
      // skipped.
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

// A byte is enough for the result, as group numbers stay below 256. The first match wins, ignoring
// case.
sdint4 get_group_seq_by_name(const ops &q, const char *name, udbyte *grp_out) {
  for (udint2 g = 0; g < q.n_group(); g++) {
    dcr_grp_info info;
    if (read_group(q, g, &info) && strcasecmp(info.name, name) == 0) {
      *grp_out = (udbyte)g;
      return 0;
    }
  }
  return DCR_EC_NO_GRP_NAME;
}

// Groups that cannot be read are not counted.
sdint4 get_n_group(const ops &q, udint2 type) {
  sdint4 n = 0;
  for (udint2 g = 0; g < q.n_group(); g++) {
    dcr_grp_info info;
    if (read_group(q, g, &info) && info.type == type) n++;
  }
  return n;
}

}  // namespace dcr_query
