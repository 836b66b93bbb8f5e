// kxrep.ini: replication settings; see rep_cfg.h.
#include "cfg_dll/rep_cfg.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/aq_print.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/cfg_list.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_para.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/llog_cell.h"
#include "cfg_dll/mal_cfg.h"
#include "os/os_mem.h"
#include "os/os_time.h"
#include "pub/utl_str.h"

// Keeps the replication setup in memory and in kxrep.ini: masters, slaves, the table maps under
// each slave and the columns under each map. Loading sends each row to a decode function, which
// checks it and calls an add function ending in _low; the public add and remove calls can also
// rewrite the file from the lists. A map is in its slave's list, in two hash indexes and, if
// read-only, counted in a compact index, and these have to change together. The functions do not
// lock by themselves, so callers bracket their work with rep_sys_enter and rep_sys_exit.
rep2_sys global_rep2_sys;

namespace {

rep2_sys &S = global_rep2_sys;
// Has to be set again whenever S.dst_index is created or dropped, since rep_sys_is_rep_dst_tab
// finds its cell through it.
llog_cell_mod g_dst_mod;  // the cells of the destination index

// A wildcard destination of -1 becomes 4294967295 here, which is as good a fold as any other; the
// comparison is made on the signed id.
udint4 dst_fold(sdint4 dst_tab) { return (udint4)dst_tab; }

// The read-only test runs at every table access. It reads a compact index
// rather than the maps (hundreds of bytes each, so a thousand of them leave
// the cache): the destination tables above 998 with a read-only map, in an
// open-addressed table of 8-byte slots, and the read-only wildcard maps by
// schema. Every add and removal of a map keeps it; READONLY_MODE is fixed
// when a map is added. A count that falls to 0 keeps its slot until the
// table grows.
struct RoSlot {
  sdint4 tab;  // kRoEmpty: free
  udint4 n;    // read-only maps of the table
};
struct RoWild {
  sdint4 sch;
  udint4 n;
};
constexpr sdint4 kRoEmpty = INT32_MIN;  // at most 998: never looked up
// mask is the slot count less one and shift is 32 less its bit count: 64 slots give mask 63 and
// shift 26. The count has to stay a power of two.
struct RoIndex {
  RoSlot *slots = nullptr;
  udint4 mask = 0;
  udint4 shift = 32;
  udint4 used = 0;      // slots holding a table
  udint4 wild_all = 0;  // read-only wildcards of every schema
  RoWild *wild = nullptr;
  udint4 n_wild = 0;
  udint4 cap_wild = 0;
};
RoIndex g_ro;

// Keeps the top bits of the product, which spreads neighbouring ids. With 64 slots, table 1000
// starts at slot 2 and table 1001 at slot 41. Call it only once slots exist, because the initial
// shift of 32 is not defined for a 32-bit value.
udint4 ro_home(sdint4 tab) { return ((udint4)tab * 0x9E3779B1u) >> g_ro.shift; }

// Linear probing that ends at the first free slot. ro_add keeps at least half of the slots free,
// so the loop ends. The slot returned may have a count of 0, which the caller has to test.
RoSlot *ro_find(sdint4 tab) {
  if (g_ro.slots == nullptr) return nullptr;
  for (udint4 i = ro_home(tab);; i = (i + 1) & g_ro.mask) {
    RoSlot *s = &g_ro.slots[i];
    if (s->tab == tab) return s;
    if (s->tab == kRoEmpty) return nullptr;
  }
}

// Doubles the table, or starts it with 64 slots. The new array is allocated and marked free before
// g_ro is touched, so a failed allocation leaves the old index working.
bool ro_grow() {
  udint4 cap = g_ro.slots != nullptr ? (g_ro.mask + 1) * 2 : 64;
  udint4 bits = 0;
  while ((1u << bits) < cap) bits++;
  RoSlot *slots = (RoSlot *)os_malloc(sizeof(RoSlot) * cap);
  if (slots == nullptr) return false;
  for (udint4 i = 0; i < cap; i++) slots[i] = {kRoEmpty, 0};
  RoSlot *old = g_ro.slots;
  udint4 old_cap = old != nullptr ? g_ro.mask + 1 : 0;
  g_ro.slots = slots;
  g_ro.mask = cap - 1;
  g_ro.shift = 32 - bits;
  g_ro.used = 0;
  for (udint4 i = 0; i < old_cap; i++) {
    // Slots whose count fell to 0 are left behind here, so used can be smaller after growing than
    // before.
    if (old[i].tab == kRoEmpty || old[i].n == 0) continue;
    // The home slot depends on the new shift, so each entry is placed afresh. The ids are
    // distinct, so looking for a free slot is enough.
    udint4 j = ro_home(old[i].tab);
    while (slots[j].tab != kRoEmpty) j = (j + 1) & g_ro.mask;
    slots[j] = old[i];
    g_ro.used++;
  }
  os_free(old);
  return true;
}

// 0, or -503 when the index cannot grow (nothing changed).
sdint4 ro_add(const rep_s_tab_map *m) {
  // ro_remove makes the same tests on the same fields, so the mode and destination ids of a map
  // must not change while it is indexed, or the counts no longer match.
  if (m->readonly_mode != 1) return 0;
  // A destination table of -1 covers a whole schema, and a schema of -1 as well covers every
  // table. Neither has a table id to hash, so they are counted apart.
  if (m->dst_tab_id == -1) {
    if (m->dst_sch_id == -1) {
      g_ro.wild_all++;
      return 0;
    }
    for (udint4 i = 0; i < g_ro.n_wild; i++)
      if (g_ro.wild[i].sch == m->dst_sch_id) {
        g_ro.wild[i].n++;
        return 0;
      }
    if (g_ro.n_wild == g_ro.cap_wild) {
      udint4 cap = g_ro.cap_wild != 0 ? g_ro.cap_wild * 2 : 8;
      RoWild *w = (RoWild *)os_malloc(sizeof(RoWild) * cap);
      if (w == nullptr) return REP_EC_NO_MEMORY;
      // The old entries are copied before their array is freed, and only then is the new one put
      // in place.
      if (g_ro.n_wild != 0) memcpy(w, g_ro.wild, sizeof(RoWild) * g_ro.n_wild);
      os_free(g_ro.wild);
      g_ro.wild = w;
      g_ro.cap_wild = cap;
    }
    g_ro.wild[g_ro.n_wild++] = {m->dst_sch_id, 1};
    return 0;
  }
  // rep_sys_tab_is_readonly answers 0 for these ids without a lookup. Leaving them out also keeps
  // kRoEmpty from ever being stored as a real id.
  if (m->dst_tab_id <= 998) return 0;
  RoSlot *s = ro_find(m->dst_tab_id);
  // This also revives a slot whose count had fallen to 0, so a table that is removed and added
  // again takes no second slot.
  if (s != nullptr) {
    s->n++;
    return 0;
  }
  // Grows before the table would be more than half full: with 64 slots the 32nd table still fits
  // and the 33rd makes it 128. Without slots the capacity counts as 0, so the first table
  // allocates them.
  if ((g_ro.used + 1) * 2 > (g_ro.slots != nullptr ? g_ro.mask + 1 : 0) && !ro_grow())
    return REP_EC_NO_MEMORY;
  udint4 i = ro_home(m->dst_tab_id);
  while (g_ro.slots[i].tab != kRoEmpty) i = (i + 1) & g_ro.mask;
  g_ro.slots[i] = {m->dst_tab_id, 1};
  g_ro.used++;
  return 0;
}

void ro_remove(const rep_s_tab_map *m) {
  if (m->readonly_mode != 1) return;
  if (m->dst_tab_id == -1) {
    if (m->dst_sch_id == -1) {
      g_ro.wild_all--;
      return;
    }
    for (udint4 i = 0; i < g_ro.n_wild; i++)
      if (g_ro.wild[i].sch == m->dst_sch_id) {
        // The last entry fills the hole, as order does not matter. Entries in use thus have a
        // count above 0, and the read-only test need not look at n.
        if (--g_ro.wild[i].n == 0) g_ro.wild[i] = g_ro.wild[--g_ro.n_wild];
        return;
      }
    return;
  }
  // The slot is not marked free: that would cut the probe chain, and tables stored past it could
  // no longer be found.
  if (RoSlot *s = ro_find(m->dst_tab_id)) s->n--;
}

void ro_free() {
  os_free(g_ro.slots);
  os_free(g_ro.wild);
  // Back to the starting values, among them shift 32 and no slots, so the next ro_add allocates
  // afresh.
  g_ro = RoIndex{};
}

void upper(char *s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// The five ids together identify a map. The same source table may go to several destinations, each
// with a map of its own.
bool same_ids(const rep_s_tab_map *m, udint4 rep_id, sdint4 src_sch, sdint4 src_tab, sdint4 dst_sch,
              sdint4 dst_tab) {
  return m->rep_id == rep_id && m->src_sch_id == src_sch && m->src_tab_id == src_tab &&
         m->dst_sch_id == dst_sch && m->dst_tab_id == dst_tab;
}

sdint4 num(const char *t) { return (sdint4)strtol(t, nullptr, 10); }

// A map's ids in a column row: an integer text, or one after a minus sign
// (a wildcard destination is written as -1 and must read back).
bool is_signed_integer(char *t) { return ini_is_integer(t[0] == '-' ? t + 1 : t) != 0; }

void free_cols(rep_s_tab_map *m) {
  // next is read before the column is freed.
  for (rep_col_info *c = m->col_first; c != nullptr;) {
    rep_col_info *next = c->next;
    os_free(c);
    c = next;
  }
  m->col_first = m->col_last = nullptr;
  m->n_col = 0;
}

// Takes the map out of its slave's list and both indexes and frees it.
void drop_map(rep_slave *s, rep_s_tab_map *m) {
  cfg_list::unlink(m, s->map_first, s->map_last, s->n_map);
  // This and the two hash deletes read the map's ids, so they all come before the free.
  ro_remove(m);
  HASH_DELETE(rep_s_tab_map, src_link, S.src_index,
              rep_tab_map_get_fold(m->rep_id, m->src_sch_id, m->src_tab_id), m);
  HASH_DELETE(rep_s_tab_map, dst_link, S.dst_index, dst_fold(m->dst_tab_id), m);
  rep_s_tab_map_free(m);
}

// Builds the text from the lists, so rows keep the order in which they were added. Slaves come
// before maps and maps before columns, because a map row is refused without its slave and a column
// row without its map.
void write_buf(ini_text_buf *b) {
  ini_text_buf_printf(b, "#TiRuso Database REP Configuration file\n#this is comments\n\n");
  ini_text_buf_printf(b, "[%s]\n", "REP_RPS_INST_NAME");
  ini_text_buf_printf(b, "\t%s\n", S.rps_inst_name);
  ini_text_buf_printf(b, "\n[%s]\n", "REP_MASTER_INFO");
  ini_text_buf_printf(b, "\t#REP_ID\n");
  for (rep_master *m = S.master_first; m != nullptr; m = m->next)
    ini_text_buf_printf(b, "\t%d\n", m->llog->id);
  ini_text_buf_printf(b, "\n[%s]\n", "REP_SLAVE_INFO");
  ini_text_buf_printf(b, "\t#REP_ID\tMASTER_INSTNAME\tADD_TICK\n");
  for (rep_slave *s = S.slave_first; s != nullptr; s = s->next)
    ini_text_buf_printf(b, "\t%d\t%s\t%d\n", (sdint4)s->rep_id, s->master_inst_name, s->add_tick);
  ini_text_buf_printf(b, "\n[%s]\n", "REP_SLAVE_TAB_MAP");
  ini_text_buf_printf(b,
                      "\t#REP_ID\tSRC_SCH_ID\tSRC_SCH_NAME\tSRC_TAB_ID\tDST_SRC_ID\tDST_TAB_ID"
                      "\tREADONLY_MODE\n");
  for (rep_slave *s = S.slave_first; s != nullptr; s = s->next)
    for (rep_s_tab_map *m = s->map_first; m != nullptr; m = m->next)
      ini_text_buf_printf(b, "\t%d\t%d\t%s\t%d\t%d\t%d\t%d\n", (sdint4)m->rep_id, m->src_sch_id,
                          m->src_sch_name, m->src_tab_id, m->dst_sch_id, m->dst_tab_id,
                          m->readonly_mode);
  ini_text_buf_printf(b, "\n[%s]\n", "REP_SLAVE_SRC_COL_INFO");
  ini_text_buf_printf(b, "\t#REP_ID\tSRC_TAB_ID\tCOL_ID\tSQL_PL_TYPE\tLEN\tPREC\n");
  // Under every map that has columns: a reload attaches each row to the
  // map of its five ids, so every map keeps its own.
  for (rep_slave *s = S.slave_first; s != nullptr; s = s->next)
    for (rep_s_tab_map *m = s->map_first; m != nullptr; m = m->next)
      for (rep_col_info *c = m->col_first; c != nullptr; c = c->next)
        ini_text_buf_printf(b, "\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", (sdint4)s->rep_id,
                            m->src_sch_id, m->src_tab_id, m->dst_sch_id, m->dst_tab_id, c->col_id,
                            c->sql_pl_type, c->len, c->prec);
}

}  // namespace

extern "C" {

// Source schema 2, table 1001 and rep_id 1 give 131072 + 1001 + 4 = 132077. The destination is
// left out, so maps that differ only there share a fold. Negative ids just wrap in unsigned
// arithmetic. Insert, search and delete all have to use this function.
udint4 rep_tab_map_get_fold(udint4 rep_id, sdint4 src_sch, sdint4 src_tab) {
  return (udint4)src_sch * 65536u + (udint4)src_tab + rep_id * 4u;
}

sdint4 rep_sys_cfg_init(void *ctx) {
  // Resets the list heads without freeing what hangs on them; rep_sys_unload_info is the call that
  // frees the entries.
  memset(&S, 0, sizeof S);
  // The read-only index lives outside S, so the memset does not reach it.
  ro_free();
  os_mutex2_create(&S.mutex);
  if (global_cfg_hook.hash_create != nullptr) {
    S.src_index = (hash_table *)global_cfg_hook.hash_create(ctx, 1000, __FILE__, __LINE__);
    S.dst_index = (hash_table *)global_cfg_hook.hash_create(ctx, 1000, __FILE__, __LINE__);
  }
  // Reached too when the host gave no hash_create. The mutex already exists then, and an index
  // that was created stays in S for rep_sys_cfg_deinit.
  if (S.src_index == nullptr || S.dst_index == nullptr) return REP_EC_NO_MEMORY;
  g_dst_mod.set(S.dst_index);
  return 0;
}

// Call rep_sys_unload_info first: dropping a map works on both hash indexes, which are gone after
// this. The lists themselves are not freed here.
void rep_sys_cfg_deinit(void *ctx) {
  // An empty free slot leaves the indexes to the process.
  if (global_cfg_hook.hash_free != nullptr) {
    if (S.src_index != nullptr) global_cfg_hook.hash_free(ctx, S.src_index);
    if (S.dst_index != nullptr) global_cfg_hook.hash_free(ctx, S.dst_index);
  }
  S.src_index = S.dst_index = nullptr;
  g_dst_mod.set(nullptr);
  ro_free();
  os_mutex2_free(&S.mutex);
}

// Pairs with rep_sys_exit. The add, remove, find and write functions rely on the caller to hold
// the mutex.
void rep_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void rep_sys_exit(void) { os_mutex2_exit(&S.mutex); }
rep2_sys *rep_sys_get(void) { return &S; }
rep2_sys *rep_sys_get_sys(void) { return &S; }
sdint4 rep_sys_validate(void) { return S.rps_inst_name[0] != '\0' ? 1 : 0; }
sdint4 rep_sys_is_open(void) { return 1; }
void *rep_sys_get_master_by_id(void) { return nullptr; }
void rep_debug_record_open_file(void) {}
void rep_debug_record_close_file(void) {}
void rep_debug_record_msg(void) {}

// Turns the caller's own buffer to upper case, so it must be writable. A name longer than
// REP_NAME_MAX is cut, whereas rep_slave_create refuses one.
void rep_sys_set_rps_inst_name(char *name) {
  if (name == nullptr) return;
  upper(name);
  size_t n = strnlen(name, REP_NAME_MAX);
  memcpy(S.rps_inst_name, name, n);
  S.rps_inst_name[n] = '\0';
}

// ---- masters --------------------------------------------------------------

rep_master *rep_master_create(llog_cfg *llog) {
  rep_master *m = (rep_master *)os_malloc(sizeof(rep_master));
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  m->llog = llog;
  return m;
}

rep_master *rep_sys_find_master_replication(sdint4 id) {
  for (rep_master *m = S.master_first; m != nullptr; m = m->next)
    if (m->llog != nullptr && m->llog->id == id) return m;
  return nullptr;
}

// The llog with this id has to exist already. The master keeps only a pointer to it, and removing
// the master frees the master alone.
sdint4 rep_sys_add_master_low(sdint4 id) {
  if (rep_sys_find_master_replication(id) != nullptr) return REP_EC_INVALID_VALUE;
  llog_cfg *l = llog_sys_find_llog(id);
  if (l == nullptr) return REP_EC_INVALID_VALUE;
  rep_master *m = rep_master_create(l);
  if (m == nullptr) return REP_EC_NO_MEMORY;
  cfg_list::append(m, S.master_first, S.master_last, S.n_master);
  return 0;
}

// If the write fails, its code is returned but the master stays in memory. Loading uses the _low
// form, so reading the file does not rewrite it.
sdint4 rep_sys_add_master(sdint4 id, sdint4 write) {
  sdint4 rc = rep_sys_add_master_low(id);
  if (rc == 0 && write) rc = rep_sys_write_to_file();
  return rc;
}

// m must be in the list or null. With null nothing is removed, though the file is still written
// when write is set.
sdint4 rep_sys_remove_master(rep_master *m, sdint4 write) {
  if (m != nullptr) {
    cfg_list::unlink(m, S.master_first, S.master_last, S.n_master);
    os_free(m);
  }
  return write ? rep_sys_write_to_file() : 0;
}

// ---- slaves ---------------------------------------------------------------

rep_slave *rep_slave_create(udint4 id, const char *name, sdint4 add_tick) {
  // The strcpy below relies on this length test.
  if (name == nullptr || strlen(name) > REP_NAME_MAX) return nullptr;
  rep_slave *s = (rep_slave *)os_malloc(sizeof(rep_slave));
  if (s == nullptr) return nullptr;
  memset(s, 0, sizeof *s);
  s->rep_id = id;
  strcpy(s->master_inst_name, name);
  sdint4 seq = mal_cfg_get_seqno_by_inst_name(name);
  // mal_seqno is unsigned, so a negative lookup result is stored as REP_NO_SITE.
  s->mal_seqno = seq < 0 ? (udint2)REP_NO_SITE : (udint2)seq;
  upper(s->master_inst_name);
  s->add_tick = add_tick;
  return s;
}

rep_slave *rep_sys_get_slave_by_id(udint4 id) {
  for (rep_slave *s = S.slave_first; s != nullptr; s = s->next)
    if (s->rep_id == id) return s;
  return nullptr;
}

rep_slave *rep_sys_find_slave_replication(udint4 id) { return rep_sys_get_slave_by_id(id); }

sdint4 rep_sys_add_slave_low(udint4 id, const char *name, sdint4 add_tick) {
  if (rep_sys_get_slave_by_id(id) != nullptr) return REP_EC_INVALID_VALUE;
  // Tested here as well as in rep_slave_create, so that a null from there can only mean that
  // memory ran out.
  if (name == nullptr || strlen(name) > REP_NAME_MAX) return REP_EC_INVALID_VALUE;
  rep_slave *s = rep_slave_create(id, name, add_tick);
  if (s == nullptr) return REP_EC_NO_MEMORY;
  cfg_list::append(s, S.slave_first, S.slave_last, S.n_slave);
  return 0;
}

// Stamps the slave with the current tick; a slave loaded from the file keeps the tick written in
// its row.
sdint4 rep_sys_add_slave(udint4 id, const char *name, sdint4 write) {
  sdint4 rc = rep_sys_add_slave_low(id, name, (sdint4)kx_get_tick_count());
  if (rc == 0 && write) rc = rep_sys_write_to_file();
  return rc;
}

// Each map is dropped through drop_map, so no index is left pointing at freed memory when the
// slave goes.
sdint4 rep_sys_remove_slave(rep_slave *s, sdint4 write) {
  if (s != nullptr) {
    cfg_list::unlink(s, S.slave_first, S.slave_last, S.n_slave);
    while (s->map_first != nullptr) drop_map(s, s->map_first);
    os_free(s);
  }
  return write ? rep_sys_write_to_file() : 0;
}

// Passes 0 for write, so emptying the memory leaves kxrep.ini as it is.
sdint4 rep_sys_unload_info(void) {
  while (S.master_first != nullptr) rep_sys_remove_master(S.master_first, 0);
  while (S.slave_first != nullptr) rep_sys_remove_slave(S.slave_first, 0);
  return 0;
}

// ---- table maps and columns -----------------------------------------------

rep_s_tab_map *rep_s_tab_map_create(udint4 rep_id, sdint4 src_sch, const char *name, sdint4 src_tab,
                                    sdint4 dst_sch, sdint4 dst_tab, sdint4 readonly_mode) {
  // A null name is allowed and leaves src_sch_name empty.
  if (name != nullptr && strlen(name) > REP_NAME_MAX) return nullptr;
  rep_s_tab_map *m = (rep_s_tab_map *)os_malloc(sizeof(rep_s_tab_map));
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  m->rep_id = rep_id;
  m->src_sch_id = src_sch;
  m->src_tab_id = src_tab;
  m->dst_sch_id = dst_sch;
  m->dst_tab_id = dst_tab;
  m->readonly_mode = readonly_mode;
  if (name != nullptr) strcpy(m->src_sch_name, name);
  return m;
}

void rep_s_tab_map_free(rep_s_tab_map *m) {
  if (m == nullptr) return;
  free_cols(m);
  os_free(m);
}

rep_s_tab_map *rep_sys_get_s_tab_map_by_id(udint4 rep_id, sdint4 src_sch, sdint4 src_tab,
                                           sdint4 dst_sch, sdint4 dst_tab) {
  if (S.src_index == nullptr) return nullptr;
  rep_s_tab_map *m;
  // The fold covers only the source side, so same_ids has to pick the right map among those
  // sharing a chain.
  HASH_SEARCH(src_link, S.src_index, rep_tab_map_get_fold(rep_id, src_sch, src_tab), rep_s_tab_map,
              m, same_ids(m, rep_id, src_sch, src_tab, dst_sch, dst_tab));
  return m;
}

// On success the slave's list owns the map and drop_map will free it. On any error the map stays
// with the caller, who has to free it.
sdint4 rep_sys_add_tab_map_low(rep_s_tab_map *m) {
  rep_slave *s = rep_sys_get_slave_by_id(m->rep_id);
  if (s == nullptr || S.src_index == nullptr || S.dst_index == nullptr) return REP_EC_INVALID_VALUE;
  for (rep_s_tab_map *o = s->map_first; o != nullptr; o = o->next)
    if (same_ids(o, m->rep_id, m->src_sch_id, m->src_tab_id, m->dst_sch_id, m->dst_tab_id))
      return REP_EC_INVALID_VALUE;
  // The last step that reports a failure, so it comes before the list and the hash indexes are
  // touched and nothing has to be undone.
  if (ro_add(m) != 0) return REP_EC_NO_MEMORY;
  m->next = nullptr;
  cfg_list::append(m, s->map_first, s->map_last, s->n_map);
  HASH_INSERT(rep_s_tab_map, src_link, S.src_index,
              rep_tab_map_get_fold(m->rep_id, m->src_sch_id, m->src_tab_id), m);
  HASH_INSERT(rep_s_tab_map, dst_link, S.dst_index, dst_fold(m->dst_tab_id), m);
  return 0;
}

// A map that does not exist counts as removed: the result is 0 and the file is not rewritten.
sdint4 rep_sys_remove_tab_map(udint4 rep_id, sdint4 src_sch, sdint4 src_tab, sdint4 dst_sch,
                              sdint4 dst_tab, sdint4 write) {
  rep_slave *s = rep_sys_get_slave_by_id(rep_id);
  rep_s_tab_map *m = s != nullptr
                         ? rep_sys_get_s_tab_map_by_id(rep_id, src_sch, src_tab, dst_sch, dst_tab)
                         : nullptr;
  if (m == nullptr) return 0;
  drop_map(s, m);
  return write ? rep_sys_write_to_file() : 0;
}

rep_col_info *rep_col_info_create(sdint4 col_id, sdint2 type, sdint2 len, sdint2 prec) {
  rep_col_info *c = (rep_col_info *)os_malloc(sizeof(rep_col_info));
  if (c == nullptr) return nullptr;
  memset(c, 0, sizeof *c);
  c->col_id = col_id;
  c->sql_pl_type = type;
  c->len = len;
  c->prec = prec;
  return c;
}

// A column id may occur once per map; a second one is refused and the first stays as it was.
sdint4 rep_sys_add_col_info_low(rep_s_tab_map *m, sdint4 col_id, sdint2 type, sdint2 len,
                                sdint2 prec) {
  for (rep_col_info *c = m->col_first; c != nullptr; c = c->next)
    if (c->col_id == col_id) return REP_EC_INVALID_VALUE;
  rep_col_info *c = rep_col_info_create(col_id, type, len, prec);
  if (c == nullptr) return REP_EC_NO_MEMORY;
  cfg_list::append(c, m->col_first, m->col_last, m->n_col);
  return 0;
}

// ---- questions of the server ----------------------------------------------

sdint4 rep_sys_is_rep_dst_tab(sdint4 tab_id, rep_slave **slave) {
  if (S.dst_index == nullptr) return 0;
  rep_s_tab_map *m = (rep_s_tab_map *)g_dst_mod.cell(S.dst_index, dst_fold(tab_id))->node;
  while (m != nullptr && m->dst_tab_id != tab_id) m = m->dst_link;
  if (m == nullptr) return 0;
  if (slave != nullptr) *slave = rep_sys_get_slave_by_id(m->rep_id);
  return 1;
}

sdint4 rep_sys_tab_is_readonly(sdint4 tab_id, sdint4 sch_id) {
  // A read-only map of the table, or a read-only wildcard of its schema or
  // of every schema (the index above).
  if (S.readonly == 0 || tab_id <= 998) return 0;
  const RoSlot *t = ro_find(tab_id);
  // A slot can outlive its last read-only map, so finding one is not enough; its count has to be
  // above 0.
  if (t != nullptr && t->n != 0) return 1;
  if (g_ro.wild_all != 0) return 1;
  for (udint4 i = 0; i < g_ro.n_wild; i++)
    if (g_ro.wild[i].sch == sch_id) return 1;
  return 0;
}

// Makes REP_INI follow the lists: 1 while there is a master or a slave, else 0. When it already
// agrees, nothing is set and no hook runs. On a change the value in memory and the hook follow
// even if ini_set_para_value reports an error, and that code is returned.
sdint4 rep_sys_open_or_close_if_necessary(void *ctx) {
  bool any = S.master_first != nullptr || S.slave_first != nullptr;
  udint4 on = ini_get_value2(ctx, INI_REP_INI) != 0 ? 1 : 0;
  if (on == (any ? 1u : 0u)) return 0;
  udint4 v = any ? 1 : 0;
  sdint4 rc = ini_set_para_value(ctx, 2, "REP_INI", &v);
  ini_set_value(INI_REP_INI, v);
  if (v == 0 && global_cfg_hook.repl_switched_off != nullptr)
    global_cfg_hook.repl_switched_off(ctx);
  return rc;
}

// ---- the file -------------------------------------------------------------

sdint4 rep_rps_inst_name_decode_line(const char *line) {
  char f[1][INI_FIELD_BUF];
  sdint4 rc = ini_decode_line_to_str_array(nullptr, line, 1, f);
  if (rc != 0) return rc;
  rep_sys_set_rps_inst_name(f[0]);
  return 0;
}

// The id has to name an llog that is already loaded, or rep_sys_add_master_low refuses the row.
sdint4 rep_master_info_decode_line(const char *line) {
  char f[1][INI_FIELD_BUF];
  sdint4 rc = ini_decode_line_to_str_array(nullptr, line, 1, f);
  if (rc != 0) return rc;
  if (!ini_is_integer(f[0])) return REP_EC_INVALID_VALUE;
  return rep_sys_add_master_low(num(f[0]));
}

// The fields are the replication id, the master's instance name and the add tick. The id is
// checked for digits; the tick is converted as it stands.
sdint4 rep_slave_info_decode_line(const char *line) {
  char f[3][INI_FIELD_BUF];
  sdint4 rc = ini_decode_line_to_str_array(nullptr, line, 3, f);
  if (rc != 0) return rc;
  if (!ini_is_integer(f[0])) return REP_EC_INVALID_VALUE;
  return rep_sys_add_slave_low((udint4)num(f[0]), f[1], num(f[2]));
}

sdint4 rep_tab_map_decode_line(const char *line) {
  // Seven fields, or the older six without a schema name. A field the
  // splitter left empty (a three-field row) is a missing one.
  char f[7][INI_FIELD_BUF];
  sdint4 n = 7;
  bool ok = ini_decode_line_to_str_array(nullptr, line, 7, f) == 0;
  for (sdint4 i = 0; ok && i < 7; i++) ok = f[i][0] != '\0';
  if (!ok) {
    n = 6;
    // Splits the line again from the start, since the first attempt may have left f partly filled.
    ok = ini_decode_line_to_str_array(nullptr, line, 6, f) == 0;
    for (sdint4 i = 0; ok && i < 6; i++) ok = f[i][0] != '\0';
  }
  if (!ok) return REP_EC_INVALID_VALUE;
  const char *name = "";
  char *ids[6];
  if (n == 7) {
    // A schema name of -1 in the file stands for no name.
    name = strcmp(f[2], "-1") == 0 ? "" : f[2];
    // Skips the name so both layouts give the same six ids: 1, 101, SALES, 1001, 102, 1002, 1
    // becomes 1, 101, 1001, 102, 1002, 1.
    char *seven[6] = {f[0], f[1], f[3], f[4], f[5], f[6]};
    memcpy(ids, seven, sizeof ids);
  } else {
    for (sdint4 i = 0; i < 6; i++) ids[i] = f[i];
  }
  // A sign is accepted because wildcard destinations are written as -1.
  for (char *t : ids)
    if (!utl_str_is_digit_include_and_sign(t)) return REP_EC_INVALID_VALUE;
  rep_s_tab_map *m = rep_s_tab_map_create((udint4)num(ids[0]), num(ids[1]), name, num(ids[2]),
                                          num(ids[3]), num(ids[4]), num(ids[5]));
  if (m == nullptr) return REP_EC_INVALID_VALUE;
  sdint4 rc = rep_sys_add_tab_map_low(m);
  // A refused map is in no list, so it is freed here.
  if (rc != 0) rep_s_tab_map_free(m);
  return rc;
}

sdint4 rep_src_col_info_decode_line(const char *line) {
  char f[9][INI_FIELD_BUF];
  sdint4 rc = ini_decode_line_to_str_array(nullptr, line, 9, f);
  if (rc != 0) return rc;
  for (sdint4 i = 0; i < 9; i++) {
    // The first five fields are the ids of the map and may be negative; the column id, type,
    // length and precision may not.
    bool ok = i < 5 ? is_signed_integer(f[i]) : ini_is_integer(f[i]) != 0;
    if (!ok) return REP_EC_INVALID_VALUE;
  }
  rep_s_tab_map *m =
      rep_sys_get_s_tab_map_by_id((udint4)num(f[0]), num(f[1]), num(f[2]), num(f[3]), num(f[4]));
  if (m == nullptr) return REP_EC_INVALID_VALUE;
  return rep_sys_add_col_info_low(m, num(f[5]), (sdint2)num(f[6]), (sdint2)num(f[7]),
                                  (sdint2)num(f[8]));
}

// Adds to what is already in memory, and ids that are there are refused as duplicates. Call
// rep_sys_unload_info first to read the file afresh.
sdint4 rep_sys_load_info(void) {
  static const llog_row_section kSections[] = {
      {"REP_RPS_INST_NAME", rep_rps_inst_name_decode_line},
      {"REP_MASTER_INFO", rep_master_info_decode_line},
      {"REP_SLAVE_INFO", rep_slave_info_decode_line},
      {"REP_SLAVE_TAB_MAP", rep_tab_map_decode_line},
      {"REP_SLAVE_SRC_COL_INFO", rep_src_col_info_decode_line}};
  return llog_row_file_load("kxrep.ini", kSections, 5);
}

// Writes the whole file from memory each time, so anything in it that the lists do not hold, such
// as comments added by hand, is lost.
sdint4 rep_sys_write_to_file(void) {
  ini_text_buf b;
  ini_text_buf_init(&b);
  write_buf(&b);
  return llog_row_file_write("kxrep.ini", &b);
}

}  // extern "C"
