// zql_dcrcheck DISK: reads a version-1 cluster-resource disk (4099/4100) as
// its readers do and prints the disk header, the control header, each group
// and the endpoints of each group. Exit 0 when every check passes, 1 when a
// header or record fails its checksum (or the disk cannot be read or is not
// such a disk), 2 on a usage error. A voting disk (group id 125) is printed
// as its voting header, each group header and the used slots of each group.
// Given several copies, a comma-separated list, a directory or one copy of a
// mirrored disk set, it checks the copies of that set instead
// (dcrcheck_set.cpp).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd_disk.h"
#include "tools/dcrcheck/dcrcheck_set.h"

namespace {

// Opened once by main and used by read_at, so the printing functions take offsets only and no
// descriptor.
int fd = -1;
// Raised only by verdict; main turns a non-zero total into exit code 1.
int failures = 0;

// The vector's size is the request length, so callers size it first. A short read, as at the end
// of a truncated disk, counts as a failure.
bool read_at(off_t off, std::vector<udbyte> &buf) {
  return pread(fd, buf.data(), buf.size(), off) == (ssize_t)buf.size();
}

// The field length bounds the scan, so a name that fills its field without a terminating zero
// still ends at the field.
std::string text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// Counts as well as names the result, so call it exactly once for each printed check; a second
// call for the same check would count the failure twice.
const char *verdict(bool ok) {
  if (!ok) failures++;
  return ok ? "ok" : "FAILED";
}

// The offset of the checksum field serves as the length, so the sum covers the bytes before the
// field and not the stored value itself.
bool disk_hdr_ok(const std::vector<udbyte> &h) {
  return dcr_disk_hdr_get_checksum(h.data()) == dcr_rec_checksum(h.data(), DCR_DISK_OFF_CHECKSUM);
}

// type and slot come from the group record and together give the endpoint's place relative to
// area. The caller has already checked that slot is below DCR_MAX_EPS and that the type has an
// endpoint area.
void print_endpoint(off_t area, udint2 type, udbyte slot) {
  std::vector<udbyte> e(DCR_EP_LEN);
  if (!read_at(area + dcr_ep_area_off(type, slot), e)) {
    printf("    endpoint %u: cannot be read %s\n", slot, verdict(false));
    return;
  }
  char name[DCR_NAME_LEN], host[DCR_NAME_LEN], vip[DCR_NAME_LEN];
  dcr_ep_get_ep_name(e.data(), name);
  dcr_ep_get_ep_hostname(e.data(), host);
  dcr_ep_get_ep_vip(e.data(), vip);
  udint4 stored = dcr_ep_get_ep_checksum(e.data());
  // A failed checksum does not suppress the record: its fields are printed anyway, with FAILED at
  // the end of the line.
  bool ok = dcr_rec_checksum_ok(e.data(), DCR_EP_CHECK_LEN_V1, stored);
  printf(
      "    endpoint %u: seqno=%u name=\"%s\" host=\"%s\" port=%u vip=\"%s\" check_port=%u "
      "checksum=0x%08x %s\n",
      slot, dcr_ep_get_ep_seqno(e.data()), text(name, sizeof name).c_str(),
      text(host, sizeof host).c_str(), dcr_ep_get_ep_lsnr_port(e.data()),
      text(vip, sizeof vip).c_str(), dcr_ep_get_ep_check_port(e.data()), stored, verdict(ok));
}

// n is read from the disk, so it is capped at DCR_MAX_EPS, the size of the callers' arrays. Values
// 0, 2, 3 with n=2 give "{0,2}"; n=0 gives "{}".
std::string list(const udbyte *a, udbyte n) {
  std::string s;
  for (udbyte k = 0; k < n && k < DCR_MAX_EPS; k++) {
    if (k) s += ',';
    s += std::to_string(a[k]);
  }
  return "{" + s + "}";
}

// Prints the positions of the non-zero bytes, where list prints the values: bytes 0,1,0,1 give
// "{1,3}".
std::string flags(const udbyte *a) {
  std::string s;
  // Appended piece by piece: gcc -O3 misreads a concatenated temporary.
  for (int k = 0; k < VTD_MAX_EPS; k++)
    if (a[k]) {
      // The test is on s and not on k, because the first set position need not be 0.
      if (!s.empty()) s += ',';
      s += std::to_string(k);
    }
  return "{" + s + "}";
}

// The voting header at D + 8 MiB, then each group header and its slots.
void print_voting(off_t d) {
  std::vector<udbyte> v(VTD_HDR_LEN);
  if (!read_at(d + VTD_HEAD_SIZE_DEFAULT, v)) {
    printf("voting header: cannot be read %s\n", verdict(false));
    return;
  }
  udint2 n_group = kx_le_get_u16(v.data() + VTD_HDR_OFF_N_GROUP);
  sdint4 ver = kx_le_get_i32(v.data() + VTD_HDR_OFF_VERSION);
  udint4 stored = kx_le_get_u32(v.data() + VTD_HDR_OFF_CHECKSUM);
  // The signature is compared over five bytes without regard to case. The checksum again covers
  // just the bytes before its own field.
  bool ok = strncasecmp((const char *)v.data(), VTD_HDR_SIG, 5) == 0 && ver == VTD_HDR_VERSION &&
            n_group >= 1 && n_group <= VTD_MAX_GROUPS &&
            stored == dcr_rec_checksum(v.data(), VTD_HDR_OFF_CHECKSUM);
  printf("voting header: signature=\"%s\" version=%d groups=%u checksum=0x%08x %s\n",
         text((const char *)v.data(), 5).c_str(), ver, n_group, stored, verdict(ok));
  std::vector<udbyte> g(VTD_GRP_AREA_LEN);
  // The groups are printed even when the header failed its check, so n_group may be garbage here
  // and the cap is what bounds the loop. Only an unreadable group adds a failure; group and slot
  // contents are shown without a verdict.
  for (udint2 k = 0; k < n_group && k < VTD_MAX_GROUPS; k++) {
    // One read brings in the group header and its slots together, so the slot loop below works on
    // g without touching the disk again.
    if (!read_at(d + VTD_HEAD_SIZE_DEFAULT + VTD_HDR_LEN + (off_t)k * VTD_GRP_AREA_LEN, g)) {
      printf("group %u: cannot be read %s\n", k, verdict(false));
      continue;
    }
    vtd_group_info gi;
    memset(&gi, 0, sizeof gi);
    vtd_group_info_get_low(g.data(), &gi);
    // The type is the first two bytes of this sector and the endpoint count is the byte after
    // them.
    const udbyte *b = g.data() + VTD_SEC_GRP_BINFO * VTD_SECTOR;
    sdint2 type = kx_le_get_i16(b);
    udbyte n_ep = b[2];
    printf("group %u: type=%d (%s) endpoints=%u status=%u,%u summary=%u,%u,%u value=%llu\n", k,
           type, vtd_type_str_get(type), n_ep, gi.sta0, gi.sta1, gi.eps_b0, gi.eps_b1, gi.eps_b2,
           (unsigned long long)gi.eps_value);
    for (udbyte e = 0; e < n_ep && e < VTD_MAX_EPS; e++) {
      // Slots follow the group header at a fixed stride, so slot 2 starts at VTD_GRP_HDR_LEN + 2 *
      // VTD_SLOT_LEN.
      const udbyte *slot = g.data() + VTD_GRP_HDR_LEN + (size_t)e * VTD_SLOT_LEN;
      vtd_blk_info bi;
      memset(&bi, 0, sizeof bi);
      vtd_blk_info_get_low(slot, &bi);
      const udbyte *req = slot + VTD_SEC_REQ * VTD_SECTOR;
      const udbyte *res = slot + VTD_SEC_RES * VTD_SECTOR;
      char cmd[32];
      printf(
          "    slot %u: seqno=%u name=\"%s\" guid=%llu pid=%d ts=%llu status=%s voting=%s "
          "request=%s id=%llu response_code=%d crash_over=%u master=%u work=%u link_lost=%s\n",
          e, bi.vtd_seqno, bi.name, (unsigned long long)bi.guid, bi.pid, (unsigned long long)bi.ts,
          vtd_ep_status_to_str(bi.sys_status), vtd_status_str_get(bi.vtd_status),
          vtd_cmd_str_get(kx_le_get_i16(req + 8), cmd), (unsigned long long)kx_le_get_u64(req),
          kx_le_get_i32(res + 4), bi.crash_over, bi.master_flag, bi.work_sta,
          flags(bi.link_lost).c_str());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DISK | COPY COPY... | DIR[,DIR...]\n", argv[0]);
    return 2;
  }
  // Has to come before the open below: a directory or a comma-separated list cannot be read as one
  // disk.
  if (dcrcheck_is_set(argc, argv)) return dcrcheck_set(argc, argv);
  fd = open(argv[1], O_RDONLY);
  std::vector<udbyte> h(DCR_DISK_HDR_LEN);
  if (fd < 0 || !read_at(0, h)) {
    printf("%s: cannot be read\n", argv[1]);
    return 1;
  }
  udint4 ver = dcr_disk_hdr_get_version(h.data());
  printf("disk header: group_id=%u version=%u magic=0x%08x checksum=0x%08x %s\n",
         dcr_disk_hdr_get_group_id(h.data()), ver, dcr_disk_hdr_get_magic(h.data()),
         dcr_disk_hdr_get_checksum(h.data()), verdict(disk_hdr_ok(h)));
  // A wrong magic ends the run, while a wrong checksum above is only counted and the report goes
  // on.
  if (dcr_disk_hdr_get_magic(h.data()) != DCR_DISK_MAGIC) {
    printf("not a cluster-resource or voting disk\n");
    return 1;
  }
  // Base of everything after the disk header: 0, or DCR_DISK_OFFSET_4100 for a version 4100 disk.
  off_t d = 0;
  if (ver == DCR_DISK_VER_4100) {
    std::vector<udbyte> h2(DCR_DISK_HDR_LEN);
    // The read comes first in the chain, so h2 is examined only once it has been filled.
    bool ok = read_at(DCR_DISK_OFFSET_4100, h2) && disk_hdr_ok(h2) &&
              dcr_disk_hdr_get_magic(h2.data()) == DCR_DISK_MAGIC &&
              dcr_disk_hdr_get_version(h2.data()) == DCR_DISK_VER_4100;
    printf("second disk header at 0x100000: %s\n", verdict(ok));
    // The base moves even if the second header failed, so the rest of the disk is still reported.
    d = DCR_DISK_OFFSET_4100;
  }
  if (dcr_disk_hdr_get_group_id(h.data()) == DCR_DISK_GROUP_ID_VTD) {
    print_voting(d);
    close(fd);
    printf("%d check(s) failed\n", failures);
    return failures ? 1 : 0;
  }
  if (dcr_disk_hdr_get_group_id(h.data()) != DCR_DISK_GROUP_ID_DCR ||
      (ver != DCR_DISK_VER_4099 && ver != DCR_DISK_VER_4100)) {
    printf("not a version-1 cluster-resource disk\n");
    return 1;
  }
  const off_t area = d + DCR_AREA_DISK_OFFSET;
  std::vector<udbyte> c(DCR_CTL_HDR_LEN);
  if (!read_at(area, c)) {
    printf("control header: cannot be read %s\n", verdict(false));
    return 1;
  }
  udint2 cver = dcr_ctl_hdr_get_ver(c.data());
  // Control headers older than DCR_VER_HDR_CHECKSUM pass without a comparison; from that version
  // on the stored sum must match.
  bool ok = cver < DCR_VER_HDR_CHECKSUM ||
            dcr_ctl_hdr_get_checksum(c.data()) == dcr_rec_checksum(c.data(), DCR_CTL_OFF_CHECKSUM);
  char vtd[DCR_PATH_LEN];
  dcr_hdr_get_vtd_path(c.data(), vtd);
  udint2 n_group = dcr_ctl_hdr_get_n_group(c.data());
  printf(
      "control header: signature=0x%08x%s version=%u groups=%u vtd_path=\"%s\" oguid=%llu "
      "mode=%u checksum=0x%08x %s\n",
      dcr_ctl_hdr_get_sig(c.data()), dcr_ctl_hdr_get_sig(c.data()) == DCR_CTL_SIG ? "" : " (wrong)",
      cver, n_group, text(vtd, sizeof vtd).c_str(),
      (unsigned long long)dcr_ctl_hdr_get_oguid(c.data()),
      cver >= DCR_VER_MODE ? dcr_ctl_hdr_get_dcr_mode(c.data()) : 0,
      dcr_ctl_hdr_get_checksum(c.data()), verdict(ok));
  // The cap keeps a damaged group count from running past the group records.
  for (udint2 g = 0; g < n_group && g < DCR_MAX_GROUPS; g++) {
    std::vector<udbyte> r(DCR_GRP_LEN);
    if (!read_at(area + dcr_grp_area_off(g), r)) {
      printf("group %u: cannot be read %s\n", g, verdict(false));
      continue;
    }
    char name[DCR_NAME_LEN];
    dcr_grp_get_grp_name(r.data(), name);
    udbyte eps[DCR_MAX_EPS], errs[DCR_MAX_EPS];
    dcr_grp_get_ep_arr(r.data(), eps);
    dcr_grp_get_err_ep_arr(r.data(), errs);
    udint2 type = dcr_grp_get_group_type(r.data());
    udbyte n_ep = dcr_grp_get_n_ep(r.data());
    udint4 stored = dcr_grp_get_checksum(r.data());
    printf(
        "group %u: type=%u name=\"%s\" endpoints=%s failed=%s disk_check_errors=%d "
        "checksum=0x%08x %s\n",
        g, type, text(name, sizeof name).c_str(), list(eps, n_ep).c_str(),
        list(errs, dcr_grp_get_err_n_ep(r.data())).c_str(),
        dcr_grp_get_disk_check_err_count(r.data()), stored,
        verdict(dcr_rec_checksum_ok(r.data(), DCR_GRP_OFF_CHECKSUM, stored)));
    // An offset of 0 means this group type has no endpoint area; going on would read the control
    // header as an endpoint.
    if (dcr_ep_area_off(type, 0) == 0) continue;
    // eps holds slot numbers, so members {0,2} read slots 0 and 2, not 0 and 1. Both the count and
    // each slot number come from the disk and are bounded separately.
    for (udbyte k = 0; k < n_ep && k < DCR_MAX_EPS; k++)
      if (eps[k] < DCR_MAX_EPS) print_endpoint(area, type, eps[k]);
  }
  close(fd);
  printf("%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
