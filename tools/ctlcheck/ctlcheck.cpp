// zql_ctlcheck FILE: reads a control file with every check of the server's
// reader and prints its header, tablespaces, data files, huge paths, huge
// tablespaces and the offsets of its areas. zql_ctlcheck --mpp FILE (or a
// FILE named kxmpp.ctl): the MPP control file through the server's reader,
// its header, error sites, site records in file order and both maps, in the
// lines of tests/cfg_dll/mpp_ctl_read.py. Exit 0 when the file is valid, 1
// when a check failed, 2 on a usage error.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/kx_le.h"
#include "calc/kxtime_unix.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/mpp_cfg.h"

namespace {

void put_time(const char *what, const kxtime &t) {
  kxtime_org o;
  kxtime_to_org_fmt(&t, &o);
  const unsigned us = o.usec[0] | o.usec[1] << 8 | o.usec[2] << 16;
  printf(" %s=%04d-%02d-%02d %02d:%02d:%02d.%06u", what, o.year, o.month, o.day, o.hour, o.minute,
         o.second, us);
}

void put_map(const char *tag, const udint2 *map) {
  printf("%s first=", tag);
  for (int i = 0; i < 12; i++) printf("%s%u", i ? "," : "", map[i]);
  std::vector<unsigned> counts(0x10000, 0);
  for (int i = 0; i < MPP_MAP_SLOTS; i++) counts[map[i]]++;
  printf(" counts=");
  bool first = true;
  for (unsigned v = 0; v < counts.size(); v++) {
    if (counts[v] == 0) continue;
    printf("%s%u:%u", first ? "" : ",", v, counts[v]);
    first = false;
  }
  printf("\n");
}

int check_mpp(const char *path) {
  // Mode 2: the file alone, without the mail sites it is validated against.
  mpp_cfg_sys_mutex_create();
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  mpp_cfg_sys.mode = 2;
  const sdint4 rc = mpp_cfg_read_from_ctl(path, 0);
  if (rc != 0) {
    printf("refused: code %d\n", rc);
    return 1;
  }
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  udbyte hdr[MPP_CTL_HDR_LEN] = {};
  if (FILE *f = fopen(path, "rb")) {
    if (fread(hdr, 1, sizeof hdr, f) != sizeof hdr) memset(hdr, 0, sizeof hdr);
    fclose(f);
  }
  printf("header: body_len=%u state=%u twopc=%u n_site=%u n_err=%u check=0x%02x failover=%u\n",
         kx_le_get_u16(hdr + MPP_CTL_OFF_BODY_LEN), r->state, r->twopc_flag, r->n_site, r->n_err,
         r->hdr_check, hdr[MPP_CTL_OFF_FAILOVER]);
  printf("err:");
  for (udint4 i = 0; i < r->n_err; i++) printf(" %u", r->err_list[i]);
  printf("\n");
  for (udint4 k = 0; k < r->n_site; k++)
    printf("site seqno=%u name=%s inst=%s\n", r->sites[k].seqno, r->sites[k].name,
           r->sites[k].inst_name);
  put_map("cur_map", r->cur_map);
  put_map("old_map", r->old_map);
  printf("valid\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool mpp_flag = argc == 3 && strcmp(argv[1], "--mpp") == 0;
  if (argc != 2 && !mpp_flag) {
    fprintf(stderr, "usage: %s [--mpp] CONTROL_FILE\n", argv[0]);
    return 2;
  }
  const char *path = argv[argc - 1];
  const char *base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  if (mpp_flag || strcmp(base, "kxmpp.ctl") == 0) return check_mpp(path);
  ctl_info *c = nullptr;
  const sdint4 rc = ctl_read_from_file(nullptr, path, &c, 0);
  if (rc != 0) {
    printf("%s: refused, code %d (%s)\n", path, rc,
           rc == CTL_EC_PATH ? "cannot be opened" : "invalid control file");
    return 1;
  }
  // The area offsets are not kept in the image: take them from the header.
  udbyte hdr[CTL_HDR_LEN] = {};
  if (FILE *f = fopen(path, "rb")) {
    if (fread(hdr, 1, sizeof hdr, f) != sizeof hdr) memset(hdr, 0, sizeof hdr);
    fclose(f);
  }
  printf("header: name=%s body_len=%u checksum=0x%02x svr_mode=%u oguid=%u sguid=%u\n", c->name,
         kx_le_get_u32(hdr + CTL_OFF_BODY_LEN), hdr[CTL_OFF_CHKSUM], c->svr_mode, c->oguid,
         c->sguid);
  printf("versions: global=V%u.%u.%u.%u db=%u pseg=%u sys_word=%u rpkg_level=%u\n",
         c->global_version >> 24, c->global_version >> 16 & 0xFF, c->global_version >> 8 & 0xFF,
         c->global_version & 0xFF, c->db_version, c->pseg_version, c->sys_word, c->rpkg_level);
  printf("ids: next_tsid=%u max_tsid=%u next_htsid=%u hpc_node=%u max_nfiles=%u\n", c->next_tsid,
         c->max_tsid, c->next_htsid, c->hpc_node, c->max_nfiles);
  printf("startup: count=%llu", (unsigned long long)c->startup_cnt);
  put_time("last", c->last_startup_time);
  printf("\n");
  printf(
      "areas: hts_off=%u time_flag=0x%02x time_off=%u hts_flag_byte=%u mdir_flag=%u mdir_off=%u\n",
      kx_le_get_u32(hdr + CTL_OFF_HTS_OFF), hdr[CTL_OFF_TIME_FLAG],
      kx_le_get_u32(hdr + CTL_OFF_TIME_OFF), hdr[CTL_OFF_HTS_FLAG_BYTE], hdr[CTL_OFF_MDIR_FLAG],
      kx_le_get_u32(hdr + CTL_OFF_MDIR_OFF));
  printf("tablespaces: %u\n", c->ts_count);
  for (const ctl_ts *t = c->ts_head; t != nullptr; t = t->next) {
    printf("ts %u name=%s state=%u seqno=%u files=%u huge_paths=%u extra=%s/%u", t->id, t->name,
           t->state, t->vlx_seqno, t->n_files, t->n_huge_paths, t->extra_text, t->extra_len);
    put_time("created", t->create_time);
    put_time("modified", t->modify_time);
    printf("\n");
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next)
      printf("  file %u path=%s mirror=%s flag=%u\n", f->id, f->path, f->mirror_path, f->flag);
    for (const ctl_huge_path *h = t->hpath_head; h != nullptr; h = h->next)
      printf("  huge path %s\n", h->path);
  }
  printf("huge tablespaces: %u\n", c->hts_count);
  for (const ctl_hts *h = c->hts_head; h != nullptr; h = h->next) {
    printf("hts %u name=%s flag=%u paths=%u", h->id, h->name, h->flag, h->n_path);
    for (udint4 i = 0; i < h->n_path; i++) printf("%s%s", i ? "," : " ", h->paths[i]);
    printf("\n");
  }
  ctl_info_destory_low(c);
  printf("%s: valid\n", path);
  return 0;
}
