// MPP sites: the record, kxmpp.ini, loading, the lookups and the system
// state; see mpp_cfg.h. kxmpp.ctl is mpp_ctl.cpp, the maps and encodings
// mpp_hash.cpp.
#include "cfg_dll/mpp_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/mpp_text.h"
#include "err/elog.h"

extern "C" {
// Keeps one shared record of the sites in a cluster and answers lookups on it. mpp_cfg_sys_init
// resets the record, reads the ctl file, validates it and moves each site to the slot numbered by
// its seqno. The ini route instead appends sites through callbacks, in the order they are created,
// without that move. Lookups that take a seqno or walk order[] use the seqno as a slot number, so
// they depend on the move; the two that scan all slots do not.
mpp_cfg_sys_t mpp_cfg_sys;
// Guards mpp_cfg_sys. The find functions take no lock themselves, which is what lets
// mpp_cfg_create and mpp_cfg_add_value call them while holding it.
os_mutex2 mpp_cfg_sys_spin;
}

namespace {

// Indexed by the system state, 0 to 5: state 0 alone lets logins through. A reader must check the
// state against 6 before indexing.
const udbyte k_login_map[6] = {1, 0, 0, 0, 0, 0};
const udbyte k_hash_opt_map[6] = {1, 0, 0, 0, 0, 0};

using mpp_text::copy_text;
using mpp_text::is_own_instance;
using mpp_text::upper;

// The buffer must hold MPP_PATH_MAX + 16 bytes, since snprintf is given that size whatever the
// caller passes. With no directory configured, the result is the bare file name, relative to the
// working directory.
void path_in(char *buffer, sdint4 row, const char *file) {
  const char *dir = ini_get_str_value(nullptr, row);
  if (dir == nullptr || dir[0] == '\0')
    snprintf(buffer, MPP_PATH_MAX + 16, "%s", file);
  else
    snprintf(buffer, MPP_PATH_MAX + 16, "%s%s%s", dir, "/", file);
}

// Seqno 0 is a real site, so a free slot is marked by MPP_SEQNO_FREE and not by zero.
bool used(const mpp_cfg &s) { return s.seqno != MPP_SEQNO_FREE; }

// Adapts mpp_cfg_create to the section callback. The new site goes out through h1, and only on
// success, so a refused section leaves h1 as it was.
sdint4 fam_create(rt_env *env, void *, const char *name, void **h1, void **, const char *path) {
  mpp_cfg *site = nullptr;
  sdint4 rc = mpp_cfg_create(env, name, &site, path);
  if (rc == 0) *h1 = site;
  return rc;
}

// h1 is the site that fam_create handed out. A null one means the key has no section to belong to,
// and it is refused before it is used as a site.
sdint4 fam_add_value(rt_env *, void *, void *h1, void *, const char *key, const char *value,
                     const char *) {
  if (h1 == nullptr) return INI_EC_INVALID_INI;
  return mpp_cfg_add_value((mpp_cfg *)h1, key, value);
}

const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

}  // namespace

extern "C" {

// ---- record and lock --------------------------------------------------------

void mpp_cfg_sys_mutex_create(void) { os_mutex2_create(&mpp_cfg_sys_spin); }
void mpp_cfg_sys_mutex_free(void) { os_mutex2_free(&mpp_cfg_sys_spin); }
void mpp_cfg_sys_enter(void) { os_mutex2_enter(&mpp_cfg_sys_spin); }
void mpp_cfg_sys_exit(void) { os_mutex2_exit(&mpp_cfg_sys_spin); }
mpp_cfg_sys_t *mpp_cfg_sys_get(void) { return &mpp_cfg_sys; }
udint4 mpp_cfg_has_mppctl(void) { return mpp_cfg_sys.loaded; }
// Clears just the loaded flag: the sites stay in place and lookups still find them, but
// mpp_cfg_check_can_login now refuses.
void mpp_cfg_sys_destroy(void) { mpp_cfg_sys.loaded = 0; }
void mpp_cfg_set_n_site(udint2 n) { mpp_cfg_sys.n_site = n; }
// Stores the pointer and copies nothing, so site should be a slot of the shared record.
// mpp_cfg_sys_adjust later re-aims it by seqno.
void mpp_cfg_sys_set_self(mpp_cfg *site) { mpp_cfg_sys.self = site; }

void mpp_cfg_init(mpp_cfg *site, const char *name) {
  memset(site, 0, sizeof *site);
  copy_text(site->name, sizeof site->name, name == nullptr ? "" : name);
  site->seqno = MPP_SEQNO_FREE;
  site->err = 0;
}

// Empties the slots alone; n_site, order, err_list and self keep their values, unlike after
// mpp_cfg_sys_reset.
void mpp_cfg_sys_clear(void) {
  for (mpp_cfg &s : mpp_cfg_sys.sites) mpp_cfg_init(&s, "");
}

void mpp_cfg_sys_reset(mpp_cfg_sys_t *r) {
  memset(r, 0, sizeof *r);
  // Zero would name site 0 in all three arrays, so the memset is not enough and each entry gets
  // the free mark.
  for (udint4 i = 0; i < MPP_MAX_SITE; i++) {
    r->sites[i].seqno = MPP_SEQNO_FREE;
    r->order[i] = MPP_SEQNO_FREE;
    r->err_list[i] = MPP_SEQNO_FREE;
  }
}

void mpp_cfg_get_ctl_path(char *buffer) { path_in(buffer, INI_SYSTEM_PATH, "kxmpp.ctl"); }
void mpp_cfg_get_ini_path(char *buffer) { path_in(buffer, INI_CONFIG_PATH, "kxmpp.ini"); }

// ---- the text form ------------------------------------------------------------

sdint4 mpp_cfg_create(void *, const char *name, mpp_cfg **out_site, const char *file) {
  // Scanning one byte past the limit tells a name of exactly MPP_NAME_MAX bytes from a longer one
  // without reading the rest of it.
  const size_t len = name == nullptr ? 0 : strnlen(name, MPP_NAME_MAX + 1);
  if (len == 0 || len > MPP_NAME_MAX) {
    fprintf(stderr, "[subname] is invalid in %s\n", file);
    elog_report_ex(ELOG_ERROR, "[subname] is invalid in %s\n", file);
    return MPP_EC_BAD_SECTION;
  }
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg_sys_enter();
  const udint4 max = ini_get_value2(nullptr, INI_MAX_EP_SITES);
  // Two limits apply: the configured site maximum, and the size of the sites array, which holds
  // even if the setting is larger.
  if (r->n_site >= max || r->n_site >= MPP_MAX_SITE) {
    mpp_cfg_sys_exit();
    return MPP_EC_TOO_MANY;
  }
  // Compares without regard to case, so two sections that differ only in case count as duplicates.
  // The lock is held from here until the slot is counted, so two creators cannot take the same
  // slot.
  if (mpp_cfg_find_by_service(name) != nullptr) {
    mpp_cfg_sys_exit();
    fprintf(stderr, "subname[%s] is duplicated in %s\n", name, file);
    elog_report_ex(ELOG_ERROR, "subname[%s] is duplicated in %s\n", name, file);
    return MPP_EC_DUPLICATE;
  }
  // The next slot is the current count, so sites lie in creation order here, whatever their seqno
  // will be.
  mpp_cfg *site = &r->sites[r->n_site];
  mpp_cfg_init(site, name);
  r->n_site++;
  *out_site = site;
  mpp_cfg_sys_exit();
  return 0;
}

sdint4 mpp_cfg_add_value(mpp_cfg *site, const char *key, const char *value) {
  const size_t len = value == nullptr ? 0 : strnlen(value, MPP_NAME_MAX + 1);
  if (len == 0 || len > MPP_NAME_MAX) return MPP_EC_INVALID_VALUE;
  char text[MPP_NAME_MAX + 1];
  copy_text(text, sizeof text, value);
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  mpp_cfg_sys_enter();
  sdint4 rc = 0;
  // An unknown key shows up as a null info. The type test comes before the rows are told apart, so
  // a non-numeric text for a numeric key gives the invalid value code.
  const sdint4 row = ini_get_other_ini_array_index(key);
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  if (info == nullptr) {
    rc = MPP_EC_INVALID_KEY;
  } else if (info->is_string == 0 && ini_is_integer(text) == 0) {
    rc = MPP_EC_INVALID_VALUE;
  } else if (row == MPP_ROW_SEQ_NO) {
    // Base 10: "0x400" passes the integer test and reads as 0.
    site->seqno = (udint2)strtoul(text, nullptr, 10);
    // The entry belongs to the site created last, so a site's keys have to be added before the
    // next site is created.
    if (r->n_site != 0) r->order[r->n_site - 1] = site->seqno;
  } else if (row == MPP_ROW_INST_NAME) {
    if (mpp_cfg_find_by_inst_name(text) != nullptr) {
      rc = MPP_EC_SAME_INST;
    } else {
      upper(text);
      copy_text(site->inst_name, sizeof site->inst_name, text);
      // self points to the slot in creation order for now; it is found by comparing the
      // upper-cased name with this server's own instance.
      if (is_own_instance(site->inst_name)) r->self = site;
    }
  } else {
    // The key table also knows keys that do not belong to a site; they end here.
    rc = MPP_EC_INVALID_KEY;
  }
  mpp_cfg_sys_exit();
  return rc;
}

// Does not reset or validate the record, so sites are added to those already there. A null path
// selects kxmpp.ini in the configuration directory.
sdint4 mpp_cfg_read_ini(void *ctx, const char *path) {
  char file[MPP_PATH_MAX + 16];
  if (path != nullptr)
    copy_text(file, MPP_PATH_MAX + 1, path);
  else
    mpp_cfg_get_ini_path(file);
  // The callbacks must be registered before the reader runs, as it reaches this record through
  // them.
  ini_other_family_set(INI_OTHER_MPP, &g_family);
  return ini_read_other_info_for_posix_low((rt_env *)ctx, file, INI_OTHER_MPP, nullptr);
}

void mpp_cfg_to_buf(ini_text_buf *text, const mpp_cfg *site) {
  ini_text_buf_printf(text, "\n[%s]\n", site->name);
  ini_text_buf_printf(text, "    mpp_inst_name = %s\n", site->inst_name);
  ini_text_buf_printf(text, "    mpp_seq_no    = %d\n", (int)site->seqno);
}

sdint4 mpp_cfg_write_to_file(void) {
  // A growing buffer: 1,024 sites with the longest names pass 160,000 bytes.
  ini_text_buf text;
  ini_text_buf_init(&text);
  ini_text_buf_printf(&text, "#TiRuso Database MPP Configuration file\n#this is comments\n");
  for (udint4 i = 0; i < mpp_cfg_sys.n_site && i < MPP_MAX_SITE; i++)
    mpp_cfg_to_buf(&text, &mpp_cfg_sys.sites[i]);
  char path[MPP_PATH_MAX + 16];
  mpp_cfg_get_ini_path(path);
  // Append failures are remembered in the buffer and tested once here. A failed buffer never
  // reaches ini_file_replace, so an incomplete text cannot replace the existing file.
  sdint4 rc = text.failed ? MPP_EC_OPEN_WRITE : 0;
  if (rc == 0 && ini_file_replace(nullptr, path, text.data, text.len) != 0) rc = MPP_EC_OPEN_WRITE;
  ini_text_buf_free(&text);
  return rc;
}

// ---- loading --------------------------------------------------------------------

sdint4 mpp_cfg_sys_init(const char *path, sdint4 set_self, udint2 mode) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // The reset also zeroes mode, so mode has to be stored after it, here and again on the failure
  // path below.
  mpp_cfg_sys_reset(r);
  r->mode = mode;
  r->state = 0;
  char file[MPP_PATH_MAX + 16];
  if (path != nullptr) {
    if (strlen(path) > MPP_PATH_MAX) return MPP_EC_PATH;
    copy_text(file, MPP_PATH_MAX + 1, path);
  } else {
    mpp_cfg_get_ctl_path(file);
  }
  struct stat st;
  // A missing file has its own code and leaves loaded at 0, which is what mpp_cfg_has_mppctl
  // reports.
  if (stat(file, &st) != 0) {
    r->loaded = 0;
    return MPP_EC_NO_CTL;
  }
  sdint4 rc = mpp_cfg_read_from_ctl(file, set_self);
  // Mode 2 takes the sites as read: no checks, no mal links from validation and no move to the
  // seqno slots.
  if (rc >= 0 && mode != 2) {
    rc = mpp_cfg_sys_validate();
    // The move runs only after validation, because its swap loop needs distinct seqnos. Two sites
    // that both have seqno 1 would be swapped with each other forever.
    if (rc == 0) mpp_cfg_sys_adjust();
  }
  if (rc < 0) {
    // A refused file leaves no site behind.
    mpp_cfg_sys_reset(r);
    r->mode = mode;
    return rc;
  }
  r->loaded = 1;
  return 0;
}

// Besides checking, this links each site to its mal entry, which the mal lookups and host
// comparisons need later. It expects the sites in slots 0 to n_site - 1, as they lie before
// mpp_cfg_sys_adjust.
sdint4 mpp_cfg_sys_validate(void) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  if (r->n_site == 0) return MPP_EC_NO_SITE;
  if (r->n_site > MPP_MAX_SITE) return MPP_EC_SEQNO;
  static_assert(MPP_MAX_SITE <= 1024, "seen[] below");
  bool seen[MPP_MAX_SITE] = {};
  for (udint4 i = 0; i < r->n_site; i++) {
    mpp_cfg &s = r->sites[i];
    // This range test must come before seen[] is indexed; it also catches a site that never got a
    // seqno, since the free mark is out of range.
    if (s.seqno >= MPP_MAX_SITE) return MPP_EC_SEQNO;
    if (s.inst_name[0] == '\0') return MPP_EC_INST;
    mal_cfg *mal = mal_cfg_get_by_inst_name(s.inst_name);
    if (mal == nullptr) {
      fprintf(stderr, "mpp instance name(%s) not found in mal cfg\n", s.inst_name);
      return MPP_EC_INST;
    }
    s.mal = mal;
    if (seen[s.seqno]) return MPP_EC_SAME;
    seen[s.seqno] = true;
    // Each site is compared only with those after it, which covers every pair once. Case is
    // ignored, as in the lookups.
    for (udint4 j = i + 1; j < r->n_site; j++) {
      if (strcasecmp(s.inst_name, r->sites[j].inst_name) == 0) {
        fprintf(stderr, "same mpp instance name %s\n", s.inst_name);
        return MPP_EC_SAME;
      }
    }
  }
  // Every map entry must name a configured site. An entry of 0 means site 0, so it passes only if
  // a site has that seqno.
  for (udint2 v : r->cur_map)
    if (v >= MPP_MAX_SITE || !seen[v]) return MPP_EC_MAP;
  // Error sites index the slots: each must be a configured site, once.
  bool listed[MPP_MAX_SITE] = {};
  // Keeps n_site - n_err from going below zero where the usable sites are counted.
  if (r->n_err > r->n_site) return MPP_EC_SEQNO;
  for (udint4 i = 0; i < r->n_err; i++) {
    udint2 e = r->err_list[i];
    if (e >= MPP_MAX_SITE || !seen[e] || listed[e]) return MPP_EC_SEQNO;
    listed[e] = true;
  }
  return 0;
}

// Puts each site in the slot of its seqno by swapping. Seqnos 2, 0, 1 in slots 0 to 2 become 1, 0,
// 2 and then 0, 1, 2, all while i is 0. Gaps are fine: a free slot's mark is past the range and
// ends the loop.
void mpp_cfg_sys_adjust(void) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // Has to precede the swaps: self still points to its old slot here, and afterwards that slot may
  // hold another site.
  if (r->self != nullptr && r->self->seqno < MPP_MAX_SITE) r->self = &r->sites[r->self->seqno];
  for (udint4 i = 0; i < MPP_MAX_SITE; i++) {
    while (r->sites[i].seqno != i && r->sites[i].seqno < MPP_MAX_SITE) {
      mpp_cfg tmp = r->sites[r->sites[i].seqno];
      // The target index is read from sites[i], so slot i must be overwritten last.
      r->sites[r->sites[i].seqno] = r->sites[i];
      r->sites[i] = tmp;
    }
  }
}

// ---- lookups ------------------------------------------------------------------------

mpp_cfg *mpp_cfg_get_by_ep_seqno(udint2 seqno) {
  // A free slot is returned too, so a non-null result does not prove that the site is configured;
  // compare its seqno.
  return seqno < MPP_MAX_SITE ? &mpp_cfg_sys.sites[seqno] : nullptr;
}

// Scans all slots and ignores order[], so it works before the sites are moved. Free slots have
// empty names, so an empty name matches the first of them.
mpp_cfg *mpp_cfg_find_by_service(const char *name) {
  for (mpp_cfg &s : mpp_cfg_sys.sites)
    if (strcasecmp(s.name, name) == 0) return &s;
  return nullptr;
}

mpp_cfg *mpp_cfg_find_by_inst_name_ex2(const char *inst) {
  for (mpp_cfg &s : mpp_cfg_sys.sites)
    if (strcasecmp(s.inst_name, inst) == 0) return &s;
  return nullptr;
}

mpp_cfg *mpp_cfg_find_by_service_new(const char *name) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // Sites are tried in the sequence of order[], whose entries serve as slot numbers.
  for (udint4 k = 0; k < r->n_site && k < MPP_MAX_SITE; k++) {
    udint2 q = r->order[k];
    if (q < MPP_MAX_SITE && strcasecmp(r->sites[q].name, name) == 0) return &r->sites[q];
  }
  return nullptr;
}

mpp_cfg *mpp_cfg_find_by_inst_name_ex(mpp_cfg_sys_t *record, const char *inst) {
  mpp_cfg_sys_t *r = record == nullptr ? &mpp_cfg_sys : record;
  // order entries of 0xFFFF (or any entry past the slots) are passed over.
  for (udint4 k = 0; k < r->n_site && k < MPP_MAX_SITE; k++) {
    udint2 q = r->order[k];
    if (q < MPP_MAX_SITE && strcasecmp(r->sites[q].inst_name, inst) == 0) return &r->sites[q];
  }
  return nullptr;
}

mpp_cfg *mpp_cfg_find_by_inst_name(const char *inst) {
  return mpp_cfg_find_by_inst_name_ex(&mpp_cfg_sys, inst);
}

udint2 mpp_cfg_get_n_site(void) {
  mpp_cfg_sys_enter();
  // Sites in error are left out: 5 sites with 2 on the error list give 3.
  udint2 n = (udint2)(mpp_cfg_sys.n_site - mpp_cfg_sys.n_err);
  mpp_cfg_sys_exit();
  return n;
}

udint4 mpp_cfg_get_self_seqno(void) {
  const mpp_cfg *self = mpp_cfg_sys.self;
  return self != nullptr ? self->seqno : MPP_SEQNO_NONE;
}

// The master is whichever site comes first in order[], not the lowest seqno. After a reset with no
// sites this is MPP_SEQNO_FREE.
udint2 mpp_cfg_get_master_seqno(void) { return mpp_cfg_sys.order[0]; }

sdint4 mpp_cfg_get_mal_seqno(udint2 seqno) {
  if (seqno >= MPP_MAX_SITE) return -1;
  const mal_cfg *m = mpp_cfg_sys.sites[seqno].mal;
  return m != nullptr ? m->seqno : -1;
}

// The instance name joins the two configurations: mal seqno to mal entry, then its name to the
// site. Either step failing gives -1.
sdint4 mpp_cfg_get_ep_seqno_by_mal_site(udint2 mal_seqno) {
  const mal_cfg *m = mal_cfg_get_by_seqno(mal_seqno);
  if (m == nullptr) return -1;
  const mpp_cfg *s = mpp_cfg_find_by_inst_name(m->inst_name);
  return s != nullptr ? s->seqno : -1;
}

udint2 mpp_cfg_get_phy_mal_site(udint2 n) {
  // 65534 stands for this server's own mal site. The cast matters: n is promoted to int, and a
  // plain -2 would never equal it.
  return n == (udint2)-2 ? (udint2)mal_cfg_get_self_seqno() : n;
}

sdint4 mpp_cfg_get_ep_is_ok(udint2 seqno) {
  if (seqno >= MPP_MAX_SITE) return 0;
  const mpp_cfg &s = mpp_cfg_sys.sites[seqno];
  // The seqno comparison rejects free slots, whose err is 0 as well.
  return s.seqno == seqno && s.err == 0 ? 1 : 0;
}

// Searches upward from the given site, then wraps. For seqno 2 among sites 0 to 3, it tries 3, 0
// and 1. The given site must be configured but may itself be in error.
sdint4 mpp_cfg_get_next_ok_ep(udint2 seqno) {
  if (seqno >= MPP_MAX_SITE || mpp_cfg_sys.sites[seqno].seqno != seqno) return -1;
  for (udint4 i = seqno + 1u; i < MPP_MAX_SITE; i++)
    if (mpp_cfg_get_ep_is_ok((udint2)i)) return (sdint4)i;
  if (mpp_cfg_get_ep_is_ok(0)) return 0;
  for (udint4 i = 1; i < seqno; i++)
    if (mpp_cfg_get_ep_is_ok((udint2)i)) return (sdint4)i;
  return -1;
}

sdint4 mpp_cfg_get_eq_seqno_arr(udint2 max, udint2 *n_out, udint2 *seqnos, sdint4 ok_only) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // In mode 0 the caller's server must itself be a working site; other modes can list sites
  // without a self.
  if (r->mode == 0 && (r->self == nullptr || r->self->err != 0)) return MPP_EC_NO_SELF;
  const udint2 n = (udint2)(ok_only != 0 ? r->n_site - r->n_err : r->n_site);
  *n_out = n;
  // The count is already stored at this point, so a caller with too small an array learns the size
  // it needs.
  if (max < n) return MPP_EC_OUT_OF_SPACE;
  if (n == 0) {
    fprintf(stderr, "No invalid instance in kxmpp.ctl file!\n");
    return MPP_EC_NO_OK_SITE;
  }
  udint2 k = 0;
  // n comes from the counters while the filter reads the err flags. The two must agree, or fewer
  // than n entries are filled.
  for (udint4 i = 0; i < MPP_MAX_SITE && k < n; i++) {
    const mpp_cfg &s = r->sites[i];
    if (!used(s) || (ok_only == 1 && s.err != 0)) continue;
    seqnos[k++] = s.seqno;
  }
  return 0;
}

sdint4 mpp_cfg_get_mal_site_arr(udint2 max, udint2 *n_out, udint2 *mal_seqnos, udint2 own_mal_seqno,
                                sdint4 ok_only) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  if (r->self == nullptr || !mpp_cfg_get_ep_is_ok(r->self->seqno)) return MPP_EC_NO_SELF;
  // The extra 1 is this server's own site, known from the test above to be in good order and so
  // not among the errors: 5 sites with 1 in error leave 3.
  const udint2 n = (udint2)(ok_only != 0 ? r->n_site - 1 - r->n_err : r->n_site - 1);
  *n_out = n;
  if (max < n) return MPP_EC_OUT_OF_SPACE;
  udint2 k = 0;
  for (udint4 i = 0; i < MPP_MAX_SITE && k < n; i++) {
    const mpp_cfg &s = r->sites[i];
    if (!used(s) || (ok_only == 1 && !mpp_cfg_get_ep_is_ok((udint2)i))) continue;
    // The count is cut to the entries written so far, so the caller can tell which part of the
    // array is filled.
    if (s.mal == nullptr) {
      *n_out = k;
      return MPP_EC_MAL_OFF;
    }
    if (s.mal->seqno == own_mal_seqno) continue;
    mal_seqnos[k++] = s.mal->seqno;
  }
  return 0;
}

// Returns 1 at the first pair of sites with the same mal host text. Hosts are compared as text, so
// one machine written in two ways is not recognised.
sdint4 mpp_cfg_have_in_one_site(void) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  for (udint4 a = 0; a < r->n_site && a < MPP_MAX_SITE; a++) {
    udint2 qa = r->order[a];
    if (qa >= MPP_MAX_SITE || r->sites[qa].mal == nullptr) continue;
    for (udint4 b = a + 1; b < r->n_site && b < MPP_MAX_SITE; b++) {
      udint2 qb = r->order[b];
      if (qb >= MPP_MAX_SITE || r->sites[qb].mal == nullptr) continue;
      if (strcasecmp(r->sites[qa].mal->host, r->sites[qb].mal->host) == 0) return 1;
    }
  }
  return 0;
}

sdint4 mpp_cfg_chk_svr(const char *text, udint2 port) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  for (udint4 k = 0; k < r->n_site && k < MPP_MAX_SITE; k++) {
    udint2 q = r->order[k];
    if (q >= MPP_MAX_SITE) continue;
    const mpp_cfg &s = r->sites[q];
    // With a port, text is a host and must match together with its own port, either the mal pair
    // or the instance pair. With port 0, text is a service or instance name.
    if (port != 0) {
      const mal_cfg *m = s.mal;
      if (m == nullptr) continue;
      if ((strcasecmp(m->host, text) == 0 && m->port == port) ||
          (strcasecmp(m->inst_host, text) == 0 && m->inst_port == port))
        return 1;
    } else if (strcasecmp(s.name, text) == 0 || strcasecmp(s.inst_name, text) == 0) {
      return 1;
    }
  }
  return 0;
}

// ---- state and flags -------------------------------------------------------------

sdint4 mpp_cfg_sys_get_state(udint2 *out) {
  mpp_cfg_sys_enter();
  *out = mpp_cfg_sys.state;
  mpp_cfg_sys_exit();
  return 0;
}

sdint4 mpp_cfg_sys_set_state(udint2 state) {
  mpp_cfg_sys_enter();
  mpp_cfg_sys.state = state;
  mpp_cfg_sys_exit();
  return 0;
}

udbyte mpp_cfg_sys_get_2pc_flag(void) {
  mpp_cfg_sys_enter();
  udbyte f = mpp_cfg_sys.twopc_flag;
  mpp_cfg_sys_exit();
  return f;
}

udbyte mpp_cfg_sys_get_failover_flag(void) { return mpp_cfg_sys.failover_flag; }
void mpp_cfg_sys_set_failover_flag(udbyte flag) { mpp_cfg_sys.failover_flag = flag; }

sdint4 mpp_cfg_check_can_login(void) {
  mpp_cfg_sys_enter();
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // The range test stands before the map access, so a state of 6 or more refuses the login instead
  // of reading past the map.
  const bool ok = r->loaded != 0 && r->state < 6 && k_login_map[r->state] != 0;
  mpp_cfg_sys_exit();
  return ok ? 0 : MPP_EC_LOGIN;
}

// Only state 4 blocks DDL; the other states that refuse logins still pass here.
sdint4 mpp_cfg_check_can_ddl(void) { return mpp_cfg_sys.state == 4 ? MPP_EC_DDL : 0; }

// Returns 1 for allowed, the reverse of the two checks above, where 0 means allowed.
sdint4 mpp_cfg_check_can_hash_opt(void) {
  const udint2 s = mpp_cfg_sys.state;
  return s < 6 && k_hash_opt_map[s] != 0 ? 1 : 0;
}

const char *mpp_cfg_get_status_name(udint2 status) {
  // The values are not consecutive: 3 falls to UNKNOWN. The results are string literals, so
  // callers must not free or change them.
  switch (status) {
    case 0:
      return "OK";
    case 1:
      return "ERROR";
    case 2:
      return "RECOVERY";
    case 4:
      return "CORRUPT";
    default:
      return "UNKNOWN";
  }
}

}  // extern "C"
