// The two hash maps of the site list, their redistribution on add and
// delete, and the full and simple encodings of the list; see mpp_cfg.h.
#include <string.h>
#include <strings.h>

#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/mpp_cfg.h"
#include "os/os_mem.h"

namespace {

mpp_cfg_sys_t *rec(mpp_cfg_sys_t *r) { return r == nullptr ? &mpp_cfg_sys : r; }

bool is_own_instance(const char *inst) {
  const char *own = ini_get_instance_name();
  return own != nullptr && strcasecmp(inst, own) == 0;
}

// The working sites of order, in order: the heirs of deleted map slots.
udint2 working_sites(const mpp_cfg_sys_t *r, udint2 *rest) {
  // With order {2, 0, 1} and site 0 failed, rest becomes {2, 1} and the result is 2. rest must
  // have room for MPP_MAX_SITE entries. The result is 0 when no site works, which callers must not
  // use as a divisor.
  udint2 n = 0;
  for (udint4 k = 0; k < r->n_site && k < MPP_MAX_SITE; k++) {
    const udint2 q = r->order[k];
    if (q < MPP_MAX_SITE && r->sites[q].err == 0) rest[n++] = q;
  }
  return n;
}

// ---- encoding --------------------------------------------------------------

struct Writer {
  // p is the next byte to write and no end is kept, so the buffer must be sized beforehand with
  // the length functions below.
  udbyte *p;
  void u8(udbyte v) { *p++ = v; }
  void u16(udint2 v) { kx_le_put_u16(p, v), p += 2; }
  void u32(udint4 v) { kx_le_put_u32(p, v), p += 4; }
  void text(const char *s) {
    // Text is a 16-bit length and the bytes without a terminator, cut at 128 so that the reader's
    // limit is met.
    const udint2 n = (udint2)strnlen(s, MPP_NAME_MAX);
    u16(n);
    memcpy(p, s, n);
    p += n;
  }
  // Writes exactly width bytes, zero-padded; a string that fills the width has no terminator.
  void fixed(const char *s, size_t width) {
    memset(p, 0, width);
    memcpy(p, s, strnlen(s, width));
    p += width;
  }
};

// Takes 8 bytes plus 2 for each error site. get_head must read the fields in this same order.
void put_head(Writer &w, const mpp_cfg_sys_t *r) {
  w.u16(r->state);
  w.u16(r->n_site);
  w.u8(r->twopc_flag);
  w.u16(r->n_err);
  for (udint4 i = 0; i < r->n_err; i++) w.u16(r->err_list[i]);
  w.u8(r->failover_flag);
}

void put_site(Writer &w, const mpp_cfg &s) {
  w.u16(s.seqno);
  w.text(s.name);
  w.text(s.inst_name);
  w.u32(s.err);
}

udint4 sites_len(const mpp_cfg_sys_t *r) {
  udint4 len = 0;
  for (const mpp_cfg &s : r->sites)
    if (s.seqno != MPP_SEQNO_FREE)
      len += (udint4)(strnlen(s.name, MPP_NAME_MAX) + strnlen(s.inst_name, MPP_NAME_MAX)) + 10;
  return len;
}

// ---- decoding: the whole form is read and checked before anything changes ----

struct MalData {
  char name[MAL_NAME_MAX + 1], host[MAL_HOST_MAX + 1], inst_name[MAL_NAME_MAX + 1],
      inst_host[MAL_HOST_MAX + 1];
  udint2 port, inst_port, seqno;
};

struct SiteData {
  udint2 seqno;
  char name[MPP_NAME_MAX + 1], inst_name[MPP_NAME_MAX + 1];
  udint4 err;
  MalData mal;
};

// The two maps alone take 40,000 bytes, so the decoders keep this on the heap and must delete it
// on each way out.
struct Decoded {
  udint2 state, n_site, n_err;
  udbyte twopc, failover;
  udint2 err_list[MPP_MAX_SITE];
  std::vector<SiteData> sites;
  udint2 old_map[MPP_MAP_SLOTS], cur_map[MPP_MAP_SLOTS];
};

struct Reader {
  const udbyte *p;
  udbyte u8() { return *p++; }
  udint2 u16() {
    udint2 v = kx_le_get_u16(p);
    p += 2;
    return v;
  }
  udint4 u32() {
    udint4 v = kx_le_get_u32(p);
    p += 4;
    return v;
  }
  // A text of at most max bytes; false for a longer length.
  bool text(char *out, udint2 max) {
    // The length is checked before the copy, so out needs max + 1 bytes and is left untouched when
    // false is returned.
    const udint2 n = u16();
    if (n > max) return false;
    memcpy(out, p, n);
    out[n] = '\0';
    p += n;
    return true;
  }
  void fixed(char *out, size_t width) {
    memcpy(out, p, width);
    out[width] = '\0';
    p += width;
  }
};

bool get_head(Reader &in, Decoded &d) {
  d.state = in.u16();
  d.n_site = in.u16();
  d.twopc = in.u8();
  d.n_err = in.u16();
  // Both counts are checked before use: n_err bounds the loop below and n_site the resize in
  // get_sites.
  if (d.n_site > MPP_MAX_SITE || d.n_err > MPP_MAX_SITE) return false;
  for (udint4 i = 0; i < d.n_err; i++) d.err_list[i] = in.u16();
  d.failover = in.u8();
  return true;
}

bool get_sites(Reader &in, Decoded &d, bool with_mal) {
  d.sites.resize(d.n_site);
  for (SiteData &s : d.sites) {
    s.seqno = in.u16();
    // The seqno later serves as an index into sites, so 1,023 is the highest accepted.
    if (s.seqno >= MPP_MAX_SITE) return false;
    if (!in.text(s.name, MPP_NAME_MAX) || !in.text(s.inst_name, MPP_NAME_MAX)) return false;
    s.err = in.u32();
    // The mail part follows each site directly, so with_mal must match what the sender wrote, or
    // all later fields are read at the wrong place.
    if (!with_mal) continue;
    MalData &m = s.mal;
    if (!in.text(m.name, MAL_NAME_MAX)) return false;
    in.fixed(m.host, MAL_HOST_MAX);
    m.port = in.u16();
    if (!in.text(m.inst_name, MAL_NAME_MAX)) return false;
    in.fixed(m.inst_host, MAL_HOST_MAX);
    m.inst_port = in.u16();
    m.seqno = in.u16();
  }
  return true;
}

void put_decoded_head(mpp_cfg_sys_t *r, const Decoded &d) {
  r->state = d.state;
  r->n_site = d.n_site;
  r->twopc_flag = d.twopc;
  r->n_err = d.n_err;
  memcpy(r->err_list, d.err_list, d.n_err * sizeof(udint2));
  r->failover_flag = d.failover;
}

// The slot is chosen by seqno, not by position in the message, which is what the map lookups rely
// on. mal is left to the caller, since the decoders get it from different places.
mpp_cfg *put_site_slot(mpp_cfg_sys_t *r, const SiteData &s) {
  mpp_cfg &slot = r->sites[s.seqno];
  slot.seqno = s.seqno;
  memcpy(slot.name, s.name, sizeof slot.name);
  memcpy(slot.inst_name, s.inst_name, sizeof slot.inst_name);
  slot.err = s.err;
  return &slot;
}

}  // namespace

extern "C" {

// ---- maps -----------------------------------------------------------------------

udint2 mpp_cfg_get_ep_seqno_by_hash_fold(udint4 fold, sdint4 use_old) {
  // After adjustment the site a slot names sits at the index of its seqno,
  // so the slot's entry is that site's seqno.
  const udint2 *map = use_old != 0 ? mpp_cfg_sys.old_map : mpp_cfg_sys.cur_map;
  return map[fold % MPP_MAP_SLOTS];
}

void mpp_cfg_get_mal_site_arr_by_hash_map(udint2 n, udint4 count, const udint4 *folds, udint2 *out,
                                          sdint4 use_old) {
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  const udint2 *map = use_old != 0 ? r->old_map : r->cur_map;
  // The answer of each site taken once (mail seqno, reduced mod n), so a row
  // costs a map load and a table load. A slot naming no site or a site
  // without a mail site answers 0xFFFF (reduced as well).
  udint2 tab[MPP_MAX_SITE];
  // The value for "no site", reduced the same way as a real answer: for n = 4 it is 65,535 % 4 =
  // 3. n = 1 gives 0, and n = 0 means no reduction and gives 0xFFFF, so there is no division by
  // zero.
  const udint2 none = n > 1 ? (udint2)(0xFFFF % n) : n == 1 ? 0 : 0xFFFF;
  for (udint2 &t : tab) t = none;
  // Sites marked failed are entered too, because old_map may still name them.
  for (udint4 k = 0; k < r->n_site && k < MPP_MAX_SITE; k++) {
    const udint2 q = r->order[k];
    if (q >= MPP_MAX_SITE) continue;
    const mal_cfg *m = r->sites[q].mal;
    const udint2 v = m != nullptr ? m->seqno : 0xFFFF;
    tab[q] = n > 1 ? (udint2)(v % n) : n == 1 ? 0 : v;
  }
  for (udint4 i = 0; i < count; i++) {
    const udint2 e = map[folds[i] % MPP_MAP_SLOTS];
    out[i] = e < MPP_MAX_SITE ? tab[e] : none;
  }
}

void mpp_cfg_hash_map_init(udint2 n, const udint2 *seqnos, udint4 count, udint2 *scratch,
                           udint2 *map) {
  // Round robin: seqnos {0, 1, 2} give 0, 1, 2, 0, 1, 2 and so on. scratch needs count entries;
  // since map is written only at the end, seqnos may lie inside map.
  if (n == 0) return;
  for (udint4 i = 0; i < count; i++) scratch[i] = seqnos[i % n];
  memcpy(map, scratch, count * sizeof(udint2));
}

void mpp_cfg_hashmap_add_one_site(udint2 seqno, udint2 n, udint2 *map) {
  // Slots move only to the new site, not between the old ones. For n = 2 the map 0, 1, 0, 1, 0, 1
  // with new site 2 becomes 0, 1, 2, 1, 0, 2, as slots 2, 5, 8 and so on are taken. n is the count
  // without the new site; 0 hands it the whole map.
  for (udint4 i = n; i < MPP_MAP_SLOTS; i += n + 1u) map[i] = seqno;
}

void mpp_cfg_hashmap_add_multi_sites(udint2 count, const udint2 *seqnos, udint2 n, udint2 *map) {
  if (count == 0) return;
  // In each run of n + count slots the last count go to the new sites: with n = 2 and two sites
  // these are slots 2, 3, 6, 7. Adding them one by one gives another map, with the first site
  // starting at slots 2, 5, 8. The inner bound cuts the last run at the end of the map.
  const udint4 period = (udint4)n + count;
  for (udint4 base = 0; base + n < MPP_MAP_SLOTS; base += period)
    for (udint4 j = 0; j < count && base + n + j < MPP_MAP_SLOTS; j++)
      map[base + n + j] = seqnos[j];
}

void mpp_cfg_hashmap_delete_one_site_low(udint2 seqno, udint2 n, const udint2 *rest, udint2 *map) {
  // With no heir the map keeps naming the deleted site.
  if (n == 0) return;
  udint4 k = 0;
  // k advances only on a replaced slot, so the heirs share evenly. Deleting 1 from 0, 1, 2, 0, 1,
  // 2 with heirs {0, 2} gives 0, 0, 2, 0, 2, 2. Slots of the other sites stay where they are.
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++)
    if (map[i] == seqno) map[i] = rest[k++ % n];
}

void mpp_cfg_hashmap_delete_multi_sites_low(udint2 n_del, const udint2 *dels, udint2 n,
                                            const udint2 *rest, udint2 *map) {
  if (n == 0) return;
  // One flag for each 16-bit value, so any map entry can be looked up without a range check,
  // MPP_SEQNO_FREE included.
  bool del[0x10000] = {};
  for (udint4 j = 0; j < n_del; j++) del[dels[j]] = true;
  udint4 k = 0;
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++)
    if (del[map[i]]) map[i] = rest[k++ % n];
}

void mpp_cfg_hashmap_delete_one_site(mpp_cfg_sys_t *record, udint2 seqno) {
  mpp_cfg_sys_t *r = rec(record);
  udint2 rest[MPP_MAX_SITE];
  // The count of heirs found, which is n_site - n_err while the list agrees
  // with itself; never an entry beyond those written.
  const udint2 n = working_sites(r, rest);
  mpp_cfg_hashmap_delete_one_site_low(seqno, n, rest, r->cur_map);
}

void mpp_cfg_hashmap_delete_err_sites(mpp_cfg_sys_t *record) {
  mpp_cfg_sys_t *r = rec(record);
  // Starts again from old_map, so the result does not depend on earlier changes of cur_map. All
  // failed sites are replaced in one pass, which needs their err marks already set.
  memcpy(r->cur_map, r->old_map, sizeof r->cur_map);
  if (r->n_err == 0) return;
  udint2 rest[MPP_MAX_SITE];
  const udint2 n = working_sites(r, rest);
  mpp_cfg_hashmap_delete_multi_sites_low(r->n_err, r->err_list, n, rest, r->cur_map);
}

void mpp_cfg_recv_fast_hashmap_ex(void) {
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  memcpy(r->cur_map, r->old_map, sizeof r->cur_map);
  if (r->n_err == 0) return;
  const udint4 n_err = r->n_err < MPP_MAX_SITE ? r->n_err : MPP_MAX_SITE;
  // The marks are cleared first so that each step below sees only the failures up to that point,
  // as they were when the sites failed in turn.
  for (udint4 i = 0; i < n_err; i++)
    if (r->err_list[i] < MPP_MAX_SITE) r->sites[r->err_list[i]].err = 0;
  // One error site at a time, in list order: each hands its slots to the
  // sites not marked so far.
  for (udint4 i = 0; i < n_err; i++) {
    const udint2 e = r->err_list[i];
    if (e >= MPP_MAX_SITE) continue;
    // Slots can be passed on twice. With 0, 1, 2, 0, 1, 2 and errors {1, 2}, site 1's slots go to
    // 0 and 2, then all of site 2's go to 0. These are the steps of mpp_cfg_del_err_site, so the
    // list order matters. If every site has failed, the last one listed keeps its slots.
    r->sites[e].err = 1;
    udint2 rest[MPP_MAX_SITE];
    const udint2 n = working_sites(r, rest);
    mpp_cfg_hashmap_delete_one_site_low(e, n, rest, r->cur_map);
  }
}

void mpp_cfg_sync_hashmap_old_hashmap(void) {
  memcpy(mpp_cfg_sys.old_map, mpp_cfg_sys.cur_map, sizeof mpp_cfg_sys.old_map);
}

void mpp_cfg_recv_hashmap_old_hashmap(mpp_cfg_sys_t *record) {
  mpp_cfg_sys_t *r = rec(record);
  memcpy(r->cur_map, r->old_map, sizeof r->cur_map);
}

sdint4 mpp_cfg_hashmap_is_same(void) {
  return memcmp(mpp_cfg_sys.old_map, mpp_cfg_sys.cur_map, sizeof mpp_cfg_sys.cur_map) == 0 ? 1 : 0;
}

// ---- encodings --------------------------------------------------------------------

udint4 mpp_cfg_calc_encode_space(sdint4 with_mal) {
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // An upper bound, not the exact length: the fixed part of the head takes 8 bytes, so 1,032
  // leaves 1,024 to spare. The exact length is what the encoder stores in len_io.
  udint4 len = 2u * r->n_err + 1032 + 4 * MPP_MAP_SLOTS + sites_len(r);
  if (with_mal == 0) return len;
  for (const mpp_cfg &s : r->sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    len += 138;
    if (s.mal != nullptr)
      len += (udint4)(strnlen(s.mal->name, MAL_NAME_MAX) + strnlen(s.mal->inst_name, MAL_NAME_MAX));
  }
  return len;
}

sdint4 mpp_cfg_ep_info_encode(udbyte *buffer, udint4 *len_io, sdint4 with_mal) {
  const mpp_cfg_sys_t *r = &mpp_cfg_sys;
  // Checked for all sites before the first byte is written, so the loop below can use mal without
  // a test.
  if (with_mal == 1)
    for (const mpp_cfg &s : r->sites)
      if (s.seqno != MPP_SEQNO_FREE && s.mal == nullptr) return MPP_EC_NO_MAL;
  // len_io is the offset to start at on entry and the offset just past the data on return, so the
  // form can be appended to a message. It must be set before the call.
  Writer w{buffer + *len_io};
  put_head(w, r);
  for (const mpp_cfg &s : r->sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    put_site(w, s);
    if (with_mal != 1) continue;
    const mal_cfg *m = s.mal;
    w.text(m->name);
    w.fixed(m->host, MAL_HOST_MAX);
    w.u16(m->port);
    w.text(m->inst_name);
    w.fixed(m->inst_host, MAL_HOST_MAX);
    w.u16(m->inst_port);
    w.u16(m->seqno);
  }
  for (udint2 v : r->old_map) w.u16(v);
  for (udint2 v : r->cur_map) w.u16(v);
  *len_io = (udint4)(w.p - buffer);
  return 0;
}

sdint4 mpp_cfg_ep_info_decode(const udbyte *buffer) {
  Reader in{buffer};
  Decoded *d = new Decoded;
  // The record is touched only after all checks have passed, so a rejected message leaves the old
  // list in force.
  if (!get_head(in, *d) || !get_sites(in, *d, false)) {
    delete d;
    return MPP_EC_BAD_MSG;
  }
  for (udint2 &v : d->old_map) v = in.u16();
  for (udint2 &v : d->cur_map) v = in.u16();
  mpp_cfg_sys_t *r = &mpp_cfg_sys;
  put_decoded_head(r, *d);
  for (const SiteData &s : d->sites) {
    mpp_cfg *slot = put_site_slot(r, s);
    slot->mal = mal_cfg_get_by_inst_name(slot->inst_name);
    if (is_own_instance(slot->inst_name)) r->self = slot;
  }
  memcpy(r->old_map, d->old_map, sizeof r->old_map);
  memcpy(r->cur_map, d->cur_map, sizeof r->cur_map);
  delete d;
  return 0;
}

sdint4 mpp_cfg_ep_info_decode_ex(const udbyte *buffer, mpp_cfg_sys_t *record, sdint4 with_mal) {
  Reader in{buffer};
  Decoded *d = new Decoded;
  if (!get_head(in, *d) || !get_sites(in, *d, with_mal != 0) ||
      (with_mal != 0 && d->n_site > MAL_MAX_SITE)) {
    delete d;
    return MPP_EC_BAD_MSG;
  }
  for (udint2 &v : d->old_map) v = in.u16();
  for (udint2 &v : d->cur_map) v = in.u16();
  mpp_cfg_sys_t *r = rec(record);
  put_decoded_head(r, *d);
  for (udint4 i = 0; i < d->sites.size(); i++) {
    const SiteData &s = d->sites[i];
    mpp_cfg *slot = put_site_slot(r, s);
    r->order[i] = s.seqno;
    if (with_mal != 0) {
      // The mail slot is the position in the message, unlike the MPP slot, which is the seqno. The
      // mail count grows to cover the slots written but is not lowered.
      mal_cfg *m = &mal_cfg_sys.sites[i];
      memcpy(m->name, s.mal.name, sizeof m->name);
      memcpy(m->host, s.mal.host, sizeof m->host);
      m->port = s.mal.port;
      memcpy(m->inst_name, s.mal.inst_name, sizeof m->inst_name);
      memcpy(m->inst_host, s.mal.inst_host, sizeof m->inst_host);
      m->inst_port = s.mal.inst_port;
      m->seqno = s.mal.seqno;
      if (mal_cfg_sys.n_site <= i) mal_cfg_sys.n_site = (udint2)(i + 1);
      slot->mal = m;
    } else {
      slot->mal = mal_cfg_get_by_inst_name(slot->inst_name);
    }
    if (is_own_instance(slot->inst_name)) mpp_cfg_sys.self = slot;
  }
  // The mail sites were overwritten in place, so their index is rebuilt once after the last of
  // them.
  if (with_mal != 0) mal_cfg_index_rebuild();
  memcpy(r->old_map, d->old_map, sizeof r->old_map);
  memcpy(r->cur_map, d->cur_map, sizeof r->cur_map);
  delete d;
  return 0;
}

udint4 mpp_cfg_sys_calc_simple_len(const mpp_cfg_sys_t *record) {
  const mpp_cfg_sys_t *r = record == nullptr ? &mpp_cfg_sys : record;
  const udint4 n = r->n_site;
  // Exact for what the simple encoder writes: 8 bytes of head, 2 for each error, the sites and the
  // map part. Three sites send 3 * 2 = 6 entries, or 12 bytes; a single site sends one entry.
  return 2u * r->n_err + 8 + sites_len(r) + (n == 1 ? 2 : 2 * n * (n - (n != 0 ? 1 : 0)));
}

sdint4 mpp_cfg_sys_encode_simple(const mpp_cfg_sys_t *record, udbyte *buffer, udint4 *len_out) {
  const mpp_cfg_sys_t *r = record == nullptr ? &mpp_cfg_sys : record;
  const udint4 n = r->n_site;
  if (n == 0 || n > MPP_SIMPLE_MAX_SITE) return MPP_EC_SEQNO;
  Writer w{buffer};
  put_head(w, r);
  for (const mpp_cfg &s : r->sites)
    if (s.seqno != MPP_SEQNO_FREE) put_site(w, s);
  // n (n - 1) entries hold one full period of a round-robin map with one site deleted: for three
  // sites without site 1 that is 0, 0, 2, 0, 2, 2. At 100 sites it is 9,900 entries, while 101
  // would need 10,100. old_map is not sent.
  const udint4 entries = n == 1 ? 1 : n * (n - 1);
  for (udint4 i = 0; i < entries; i++) w.u16(r->cur_map[i]);
  *len_out = (udint4)(w.p - buffer);
  return 0;
}

sdint4 mpp_cfg_sys_decode_simple(const udbyte *buffer, void *, mpp_cfg_sys_t *record) {
  Reader in{buffer};
  Decoded *d = new Decoded;
  // The site count is checked before get_sites and before entries is computed; with no site,
  // entries would be 0 and the modulo below would divide by zero.
  if (!get_head(in, *d) || d->n_site == 0 || d->n_site > MPP_SIMPLE_MAX_SITE ||
      !get_sites(in, *d, false)) {
    delete d;
    return MPP_EC_BAD_MSG;
  }
  const udint4 n = d->n_site;
  const udint4 entries = n == 1 ? 1 : n * (n - 1);
  for (udint4 i = 0; i < entries; i++) d->cur_map[i] = in.u16();
  // Repeats the entries received over the rest of the map: with three sites slot 6 equals slot 0
  // and slot 7 equals slot 1.
  for (udint4 i = entries; i < MPP_MAP_SLOTS; i++) d->cur_map[i] = d->cur_map[i % entries];
  mpp_cfg_sys_t *r = rec(record);
  put_decoded_head(r, *d);
  for (udint4 i = 0; i < d->sites.size(); i++) {
    mpp_cfg *slot = put_site_slot(r, d->sites[i]);
    r->order[i] = d->sites[i].seqno;
    if (is_own_instance(slot->inst_name)) mpp_cfg_sys.self = slot;
  }
  memcpy(r->cur_map, d->cur_map, sizeof r->cur_map);
  // Only one map was sent, so both maps start equal and mpp_cfg_hashmap_is_same holds afterwards
  // if the record is mpp_cfg_sys.
  memcpy(r->old_map, d->cur_map, sizeof r->old_map);
  delete d;
  return 0;
}

sdint4 mpp_cfg_is_equal(const mpp_cfg *a, const mpp_cfg *b, sdint4 check_err) {
  // Names compare without regard to case. seqno and mal are not compared, and err only on request.
  if (strcasecmp(a->inst_name, b->inst_name) != 0 || strcasecmp(a->name, b->name) != 0) return 0;
  return check_err != 0 && a->err != b->err ? 0 : 1;
}

sdint4 mpp_cfg_sys_is_same(const mpp_cfg_sys_t *x, const mpp_cfg_sys_t *y, sdint4 strict) {
  // State and the two-phase flag are not compared, so records that differ only there count as the
  // same.
  if (x->n_site != y->n_site || x->failover_flag != y->failover_flag) return 0;
  if (strict != 0) {
    if (x->n_err != y->n_err) return 0;
    // The error lists are compared by position, so {1, 2} and {2, 1} differ under strict.
    for (udint4 i = 0; i < x->n_err && i < MPP_MAX_SITE; i++)
      if (x->err_list[i] != y->err_list[i]) return 0;
  }
  for (udint4 k = 0; k < x->n_site && k < MPP_MAX_SITE; k++) {
    const udint2 q = x->order[k];
    // The same sites in another order are a difference, since order[0] is the master. Once the
    // entries agree, q indexes the same slot in both records.
    if (q != y->order[k]) return 0;
    if (q < MPP_MAX_SITE && !mpp_cfg_is_equal(&x->sites[q], &y->sites[q], strict)) return 0;
  }
  return memcmp(x->cur_map, y->cur_map, sizeof x->cur_map) == 0 &&
                 memcmp(x->old_map, y->old_map, sizeof x->old_map) == 0
             ? 1
             : 0;
}

}  // extern "C"
