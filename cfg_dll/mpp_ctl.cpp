// kxmpp.ctl and the run-time changes of the site list that rewrite it; see
// mpp_cfg.h.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/mpp_cfg.h"
#include "cfg_dll/mpp_text.h"
#include "err/elog.h"
#include "os/os_mem.h"

namespace {

using mpp_text::copy_text;
using mpp_text::is_own_instance;
using mpp_text::upper;

// Reads exactly len bytes; false on a failed or short read.
bool read_all(int fd, udbyte *p, size_t len) {
  // A read may return fewer bytes than asked for, so the loop goes on from where the last one
  // stopped. End of file (0) and an error (negative) both end it with false, and a len of 0
  // succeeds without reading.
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= (size_t)n;
  }
  return true;
}

// The second bound keeps the scan inside the array even when n_err holds a larger number.
bool listed(const mpp_cfg_sys_t *r, udint2 seqno) {
  for (udint4 i = 0; i < r->n_err && i < MPP_MAX_SITE; i++)
    if (r->err_list[i] == seqno) return true;
  return false;
}

// Takes seqno out of a list of n entries: the last moves into its place and
// the vacated entry becomes free. False when it is not there.
bool take_out(udint2 *list, udint2 *n, udint2 seqno) {
  for (udint4 i = 0; i < *n && i < MPP_MAX_SITE; i++) {
    if (list[i] != seqno) continue;
    // The order of the list is not kept: taking 7 out of {4, 7, 9, 2} leaves {4, 2, 9}. Applied to
    // order, removing the first entry therefore makes the former last site the master. When seqno
    // is the last entry it is copied onto itself and then freed.
    list[i] = list[*n - 1];
    list[*n - 1] = MPP_SEQNO_FREE;
    (*n)--;
    return true;
  }
  return false;
}

// A copy of the record, to put back when a change cannot be written.
struct Saved {
  // Taken under the lock, after the checks and before the first change. Callers must test copy for
  // null first, because restore() then does nothing and a failed write could not be undone. The
  // raw byte copy also brings back self and the mal pointers, which stay valid because the record
  // is put back at the same address.
  mpp_cfg_sys_t *copy = (mpp_cfg_sys_t *)os_malloc(sizeof(mpp_cfg_sys_t));
  Saved() {
    if (copy != nullptr) memcpy(copy, &mpp_cfg_sys, sizeof mpp_cfg_sys);
  }
  ~Saved() { os_free(copy); }
  void restore() const {
    if (copy != nullptr) memcpy(&mpp_cfg_sys, copy, sizeof mpp_cfg_sys);
  }
};

}  // namespace

extern "C" {

// ---- the file ------------------------------------------------------------------

sdint4 mpp_cfg_read_from_ctl(const char *path, sdint4 set_self) {
  // Only a regular file: a FIFO would block the start-up.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return MPP_EC_PATH;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return MPP_EC_PATH;
  }
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg_sys_enter();
  udbyte *body = nullptr;
  // Once the lock is taken each return has to go through here, or the lock and the descriptor
  // would stay held.
  auto done = [&](sdint4 rc) {
    os_free(body);
    close(fd);
    mpp_cfg_sys_exit();
    return rc;
  };
  udbyte hdr[MPP_CTL_HDR_LEN];
  if (!read_all(fd, hdr, sizeof hdr)) return done(MPP_EC_BAD_CTL);
  const udint4 body_len = kx_le_get_u16(hdr + MPP_CTL_OFF_BODY_LEN);
  r->state = kx_le_get_u16(hdr + MPP_CTL_OFF_STATE);
  r->twopc_flag = hdr[MPP_CTL_OFF_2PC];
  r->n_site = kx_le_get_u16(hdr + MPP_CTL_OFF_N_SITE);
  r->hdr_check = hdr[MPP_CTL_OFF_CHECK];
  // The writer stores this flag in byte 10, but loading does not take it over: it starts at 0.
  r->failover_flag = 0;
  udbyte check = 0;
  // Covers bytes 0 to 8: length, state, two-phase flag and both counts. The check byte itself, the
  // failover flag and the body are outside it.
  for (udint4 i = 0; i < MPP_CTL_OFF_CHECK; i++) check ^= hdr[i];
  if (body_len == 0 || check != r->hdr_check) return done(MPP_EC_BAD_CTL);
  if (r->n_site < 1 || r->n_site > MPP_MAX_SITE) return done(MPP_EC_SEQNO);
  body = (udbyte *)os_malloc(body_len);
  if (body == nullptr) return done(MPP_EC_NO_MEMORY);
  if (!read_all(fd, body, body_len)) return done(MPP_EC_BAD_CTL);
  if (body_len < (udint4)r->n_site * 264u) return done(MPP_EC_BAD_CTL);
  // Every access stays within the body read.
  const udint4 n_err = kx_le_get_u16(hdr + MPP_CTL_OFF_N_ERR);
  // n_err is bounded first because the loop below fills err_list, which has 1,024 entries. The
  // rest is the exact layout: one site without errors needs 258 + 40,000 = 40,258 bytes.
  if (n_err > MPP_MAX_SITE ||
      body_len < 2 * n_err + MPP_CTL_REC_LEN * (udint4)r->n_site + 4 * MPP_MAP_SLOTS)
    return done(MPP_EC_BAD_CTL);
  const udbyte *p = body;
  // The error list has to be in the record before the sites are read, since listed() derives each
  // site's err from it.
  for (udint4 i = 0; i < n_err; i++, p += 2) r->err_list[i] = kx_le_get_u16(p);
  r->n_err = (udint2)n_err;
  const udint4 max = ini_get_value2(nullptr, INI_MAX_EP_SITES);
  for (udint4 k = 0; k < r->n_site; k++, p += MPP_CTL_REC_LEN) {
    char name[MPP_NAME_MAX + 1], inst[MPP_NAME_MAX + 1];
    // A name of the full 128 bytes has no terminator in the file, so one is added here.
    memcpy(name, p, MPP_NAME_MAX);
    name[MPP_NAME_MAX] = '\0';
    memcpy(inst, p + MPP_NAME_MAX, MPP_NAME_MAX);
    inst[MPP_NAME_MAX] = '\0';
    // Looked up before slot k receives the name; afterwards the site would be found as its own
    // duplicate. The instance name below is checked before it is stored for the same reason.
    if (mpp_cfg_find_by_service(name) != nullptr) {
      fprintf(stderr, "config [%s] is duplicated in %s\n", name, path);
      elog_report_ex(ELOG_ERROR, "config [%s] is duplicated in %s\n", name, path);
      return done(MPP_EC_DUPLICATE);
    }
    // A site goes to the slot of its position in the file, not to the slot of its seqno; that
    // placement is left to the adjustment.
    mpp_cfg &s = r->sites[k];
    copy_text(s.name, sizeof s.name, name);
    if (mpp_cfg_find_by_inst_name_ex2(inst) != nullptr) return done(MPP_EC_SAME_INST);
    upper(inst);
    copy_text(s.inst_name, sizeof s.inst_name, inst);
    s.seqno = kx_le_get_u16(p + 2 * MPP_NAME_MAX);
    // The configured maximum is enforced in mode 0 only.
    if (r->mode == 0 && s.seqno >= max) return done(MPP_EC_SEQNO_RANGE);
    r->order[k] = s.seqno;
    if (set_self != 0 && is_own_instance(s.inst_name)) r->self = &s;
    s.err = listed(r, s.seqno) ? 1 : 0;
  }
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++, p += 2) r->cur_map[i] = kx_le_get_u16(p);
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++, p += 2) r->old_map[i] = kx_le_get_u16(p);
  return done(0);
}

sdint4 mpp_ctl_write_to_file(const char *path, const mpp_cfg_sys_t *r) {
  if (path == nullptr || r == nullptr) return MPP_EC_PATH;
  udint4 n_used = 0;
  for (const mpp_cfg &s : r->sites)
    if (s.seqno != MPP_SEQNO_FREE) n_used++;
  const udint4 n_err = r->n_err;
  // Each map takes 20,000 bytes. With no errors, 98 sites give 25,284 + 40,000 = 65,284 bytes,
  // which fits; 99 give 65,542, which does not.
  const udint4 body_len = 2 * n_err + MPP_CTL_REC_LEN * n_used + 4 * MPP_MAP_SLOTS;
  // body_len is 16 bits on disk: a longer body would be misread, so the
  // file is refused before anything is written.
  if (n_used != r->n_site || n_err > MPP_MAX_SITE || body_len > MPP_CTL_BODY_MAX)
    return MPP_EC_SEQNO;
  // The zero fill pads short names to 128 bytes and clears the unused part of the header.
  std::vector<udbyte> img(MPP_CTL_HDR_LEN + body_len, 0);
  udbyte *h = img.data();
  kx_le_put_u16(h + MPP_CTL_OFF_BODY_LEN, (udint2)body_len);
  // The state in memory is not kept: a reloaded file starts with state 0.
  kx_le_put_u16(h + MPP_CTL_OFF_STATE, 0);
  h[MPP_CTL_OFF_2PC] = r->twopc_flag;
  kx_le_put_u16(h + MPP_CTL_OFF_N_SITE, r->n_site);
  kx_le_put_u16(h + MPP_CTL_OFF_N_ERR, (udint2)n_err);
  udbyte check = 0;
  // Must follow the fields above, as the reader recomputes it over the same nine bytes. For one
  // site, no errors and flag 0 the non-zero bytes are 42 9D (length 40,258) and 01, so the check
  // is DE.
  for (udint4 i = 0; i < MPP_CTL_OFF_CHECK; i++) check ^= h[i];
  h[MPP_CTL_OFF_CHECK] = check;
  h[MPP_CTL_OFF_FAILOVER] = r->failover_flag;
  udbyte *p = h + MPP_CTL_HDR_LEN;
  for (udint4 i = 0; i < n_err; i++, p += 2) kx_le_put_u16(p, r->err_list[i]);
  // Sites are written in slot order, so a reload builds order from the slots and not from the
  // order held in memory.
  for (const mpp_cfg &s : r->sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    memcpy(p, s.name, strnlen(s.name, MPP_NAME_MAX));
    memcpy(p + MPP_NAME_MAX, s.inst_name, strnlen(s.inst_name, MPP_NAME_MAX));
    kx_le_put_u16(p + 2 * MPP_NAME_MAX, s.seqno);
    p += MPP_CTL_REC_LEN;
  }
  // cur_map comes first here, while the full message encoding sends old_map first.
  for (udint2 v : r->cur_map) kx_le_put_u16(p, v), p += 2;
  for (udint2 v : r->old_map) kx_le_put_u16(p, v), p += 2;
  return ini_file_replace(nullptr, path, (const char *)img.data(), img.size()) == 0 ? 0
                                                                                    : MPP_EC_PATH;
}

sdint4 mpp_ctl_flush_to_file(const char *dir) {
  char path[MPP_PATH_MAX + 16];
  if (dir != nullptr)
    snprintf(path, sizeof path, "%s%s%s", dir, "/", "kxmpp.ctl");
  else
    mpp_cfg_get_ctl_path(path);
  return mpp_ctl_write_to_file(path, &mpp_cfg_sys);
}

// ---- sites at run time -------------------------------------------------------------

sdint4 mpp_cfg_sys_add(const char *name, const char *inst_name, const char *dir,
                       sdint4 *seqno_out) {
  const size_t nl = name == nullptr ? 0 : strnlen(name, MPP_NAME_MAX + 1);
  // Measuring up to 129 bytes tells a name that is too long from one of exactly 128.
  const size_t il = inst_name == nullptr ? 0 : strnlen(inst_name, MPP_NAME_MAX + 1);
  if (nl == 0 || nl > MPP_NAME_MAX || il == 0 || il > MPP_NAME_MAX) return MPP_EC_INVALID_VALUE;
  mal_cfg *mal = mal_cfg_sys_find_inst(nullptr, inst_name);
  if (mal == nullptr) return MPP_EC_NO_MAL;
  *seqno_out = -1;
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg_sys_enter();
  sdint4 rc = 0;
  if (r->n_site >= MPP_MAX_SITE)
    rc = MPP_EC_TOO_MANY;
  else if (mpp_cfg_find_by_service(name) != nullptr)
    rc = MPP_EC_SAME_MAL;
  else if (mpp_cfg_find_by_inst_name(inst_name) != nullptr)
    rc = MPP_EC_SAME_INST;
  if (rc != 0) {
    mpp_cfg_sys_exit();
    return rc;
  }
  // The lowest free slot is taken and its index becomes the seqno: with slots 0, 1 and 3 in use
  // the new site gets 2.
  udint2 idx = 0;
  while (idx < MPP_MAX_SITE && r->sites[idx].seqno != MPP_SEQNO_FREE) idx++;
  if (idx == MPP_MAX_SITE) {
    mpp_cfg_sys_exit();
    return MPP_EC_TOO_MANY;
  }
  Saved saved;
  if (saved.copy == nullptr) {
    mpp_cfg_sys_exit();
    return MPP_EC_NO_MEMORY;
  }
  mpp_cfg &s = r->sites[idx];
  mpp_cfg_init(&s, name);
  copy_text(s.inst_name, sizeof s.inst_name, inst_name);
  upper(s.inst_name);
  s.mal = mal;
  s.seqno = idx;
  s.err = 0;
  // Needs the count before the increment: the new site takes one slot in every n_site + 1. old_map
  // is left as it is.
  mpp_cfg_hashmap_add_one_site(idx, r->n_site, r->cur_map);
  r->order[r->n_site] = idx;
  r->n_site++;
  rc = mpp_ctl_flush_to_file(dir);
  if (rc != 0)
    saved.restore();
  else
    *seqno_out = idx;
  mpp_cfg_sys_exit();
  return rc;
}

sdint4 mpp_cfg_remove_site(const char *inst_name) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg *s = mpp_cfg_find_by_inst_name(inst_name);
  // The running instance cannot remove its own site; that gives the same code as an unknown name.
  if (s == nullptr || s == r->self) return MPP_EC_INST;
  mpp_cfg_sys_enter();
  Saved saved;
  if (saved.copy == nullptr) {
    mpp_cfg_sys_exit();
    return MPP_EC_NO_MEMORY;
  }
  // Read before mpp_cfg_init resets the slot. The site must also leave order before the map is
  // redistributed, because the heirs are picked from order and it would otherwise inherit its own
  // slots.
  const udint2 seqno = s->seqno;
  if (s->err != 0) take_out(r->err_list, &r->n_err, seqno);
  take_out(r->order, &r->n_site, seqno);
  mpp_cfg_init(s, "");
  s->mal = nullptr;
  mpp_cfg_hashmap_delete_one_site(r, seqno);
  const sdint4 rc = mpp_ctl_flush_to_file(nullptr);
  if (rc != 0) saved.restore();
  mpp_cfg_sys_exit();
  return rc;
}

// Returns -1 when the seqno is already listed or the list is full. Only the list and the mark
// change; redistributing cur_map is up to the caller.
sdint4 mpp_cfg_add_err_site(mpp_cfg_sys_t *record, udint2 seqno) {
  mpp_cfg_sys_t *r = record == nullptr ? &mpp_cfg_sys : record;
  if (listed(r, seqno) || r->n_err >= MPP_MAX_SITE) return -1;
  r->err_list[r->n_err++] = seqno;
  if (seqno < MPP_MAX_SITE) r->sites[seqno].err = 1;
  return 0;
}

// Clears the list entry and the mark but gives the site no map slots back. A seqno that is not
// listed is no error.
sdint4 mpp_cfg_remove_err_site(udint2 seqno) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  take_out(r->err_list, &r->n_err, seqno);
  if (seqno < MPP_MAX_SITE) r->sites[seqno].err = 0;
  return 0;
}

sdint4 mpp_cfg_del_err_site(udint2 seqno) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg_sys_enter();
  // A site already marked failed is not redistributed again, though the file is still rewritten.
  // Marking comes before the redistribution so that the site is not among its own heirs.
  if (seqno < MPP_MAX_SITE && r->sites[seqno].err == 0) {
    printf("delete inst :%d\n", (int)seqno);
    mpp_cfg_add_err_site(r, seqno);
    mpp_cfg_hashmap_delete_one_site(r, seqno);
  }
  mpp_cfg_sys_exit();
  return mpp_ctl_flush_to_file(nullptr);
}

}  // extern "C"
