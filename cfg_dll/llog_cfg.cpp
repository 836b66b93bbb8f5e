// kxllog.ini: logical logs and their table map; see llog_cfg.h.
#include "cfg_dll/llog_cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/cfg_list.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/ntimer_cfg.h"
#include "os/os_mem.h"

// Keeps the logical logs and the tables mapped to them in memory, and loads and saves both as rows
// of kxllog.ini. Logs hang on a list in the shared record S; a log and a table entry point at each
// other through two lists of nodes that have to change together. Table entries are also in the
// host's hash and in a private index, which answers the look-ups. llog_sys_cfg_init must come
// first, and a log must exist before a table can be mapped to it. Nothing here takes a lock, so
// callers have to keep changes apart from look-ups.
static_assert(sizeof(llog_remote_arch) == 272, "remote archive part");
static_assert(sizeof(llog_cfg) == LLOG_REC_SIZE, "log record");
static_assert(sizeof(llog_tab_info) == LLOG_TAB_INFO_SIZE, "table entry");
static_assert(sizeof(llog_sys_t) == LLOG_SYS_SIZE, "log family record");
static_assert(sizeof(llog_buf) == 24, "log buffer");

llog_sys_t global_llog_sys;
udint4 global_llog_page_size = 1024;
udint4 global_llog_buf_size = 262144;

namespace {

llog_sys_t &S = global_llog_sys;

// The table look-up runs at every table access. Beside the host's table
// hash (kept for the host) the entries are in a compact index: 16-byte
// slots of (schema, table, entry), open-addressed, so a look-up reads one
// or two slots and no entry. Kept as entries come and go.
struct TabSlot {
  sdint4 sch;
  sdint4 tab;
  llog_tab_info *t;  // null: free
};
// Capacity is a power of two and mask is capacity minus one. At least half of the slots stay free,
// which is what ends the probe loops.
struct TabIndex {
  TabSlot *slots = nullptr;
  udint4 mask = 0;
  udint4 shift = 64;
  udint4 n = 0;
};
TabIndex g_idx;

// Multiplies the joined 64-bit key and keeps the top bits as the slot number: with 64 slots shift
// is 58, leaving 6 bits, 0 to 63. The casts to unsigned stop a table id of -1 from spreading its
// sign over the schema half.
udint4 idx_home(sdint4 sch, sdint4 tab) {
  udint8 k = (udint8)(udint4)sch << 32 | (udint4)tab;
  return (udint4)((k * 0x9E3779B97F4A7C15ull) >> g_idx.shift);
}

// A free slot ends the search, so a removal may not simply leave a hole in a run of used slots;
// idx_remove closes it.
TabSlot *idx_find(sdint4 sch, sdint4 tab) {
  if (g_idx.slots == nullptr) return nullptr;
  for (udint4 i = idx_home(sch, tab);; i = (i + 1) & g_idx.mask) {
    TabSlot *s = &g_idx.slots[i];
    if (s->t == nullptr) return nullptr;
    if (s->sch == sch && s->tab == tab) return s;
  }
}

// Needs a free slot, which idx_reserve provides, and does not look for an equal key. It leaves
// g_idx.n alone because the rehash also calls it; whoever adds a new entry raises the count.
void idx_put(llog_tab_info *t) {
  udint4 i = idx_home(t->sch_id, t->tab_id);
  while (g_idx.slots[i].t != nullptr) i = (i + 1) & g_idx.mask;
  g_idx.slots[i] = {t->sch_id, t->tab_id, t};
}

// Room for one more entry; false when memory is short (nothing changed).
bool idx_reserve() {
  udint4 cap = g_idx.slots != nullptr ? g_idx.mask + 1 : 0;
  // Grows before the table gets more than half full: with 64 slots the 32nd entry still fits (64
  // <= 64), while the 33rd (66 > 64) doubles it to 128.
  if ((g_idx.n + 1) * 2 <= cap) return true;
  udint4 ncap = cap != 0 ? cap * 2 : 64, bits = 0;
  while ((1u << bits) < ncap) bits++;
  TabSlot *slots = (TabSlot *)calloc(ncap, sizeof(TabSlot));
  if (slots == nullptr) return false;
  TabSlot *old = g_idx.slots;
  // The new array, mask and shift must all be in place before the old entries are put back,
  // because idx_put works on g_idx and home slots differ under the new shift.
  g_idx.slots = slots;
  g_idx.mask = ncap - 1;
  g_idx.shift = 64 - bits;
  for (udint4 i = 0; i < cap; i++)
    if (old[i].t != nullptr) idx_put(old[i].t);
  free(old);
  return true;
}

// Linear probing: the slots after a removed one move back over it.
void idx_remove(const llog_tab_info *t) {
  TabSlot *s = idx_find(t->sch_id, t->tab_id);
  // An entry that was never indexed, or whose key belongs to another entry, leaves the index as it
  // is.
  if (s == nullptr || s->t != t) return;
  udint4 i = (udint4)(s - g_idx.slots);
  for (udint4 j = (i + 1) & g_idx.mask; g_idx.slots[j].t != nullptr; j = (j + 1) & g_idx.mask) {
    udint4 k = idx_home(g_idx.slots[j].sch, g_idx.slots[j].tab);
    // An entry may stay at j if its home k lies after the hole i and up to j, going round the end.
    // With i = 5 and j = 7, home 6 stays but home 5 moves into the hole. After a wrap, with i = 62
    // and j = 0, home 63 stays and home 62 moves.
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    g_idx.slots[i] = g_idx.slots[j];
    i = j;
  }
  g_idx.slots[i] = {0, 0, nullptr};
  g_idx.n--;
}

void idx_free() {
  free(g_idx.slots);
  g_idx = TabIndex{};
}

// Just the low 16 bits of the table id go in, so tables 1 and 65537 of schema 2 share the fold
// 0x20001. Insert and delete must both use this fold, or the entry is not found in its chain.
udint4 tab_fold(sdint4 sch_id, sdint4 tab_id) {
  return ((udint4)sch_id << 16) | ((udint4)tab_id & 0xFFFFu);
}

// A text into a field of size bytes; false when it does not fit.
bool put_text(char *field, size_t size, const char *text) {
  size_t n = text != nullptr ? strlen(text) : 0;
  // A text of exactly size characters is refused too, as the NUL needs the last byte. A null text
  // is stored as an empty one.
  if (n >= size) return false;
  memcpy(field, text != nullptr ? text : "", n);
  field[n] = '\0';
  return true;
}

// Fields of a row: all present and none empty (the splitter leaves the
// tail of a three-field row empty instead of failing).
sdint4 split_row(const char *line, sdint4 n, char (*f)[INI_FIELD_BUF]) {
  sdint4 rc = ini_decode_line_to_str_array(nullptr, line, n, f);
  if (rc != 0) return rc;
  for (sdint4 i = 0; i < n; i++)
    if (f[i][0] == '\0') return LLOG_EC_INVALID_VALUE;
  return 0;
}

// Accepts "-1" or plain digits. Without this check strtol would turn a word into 0 and the row
// would become log 0.
bool is_id_text(const char *t) {
  if (strcmp(t, "-1") == 0) return true;
  if (*t == '\0') return false;
  for (; *t != '\0'; t++)
    if (*t < '0' || *t > '9') return false;
  return true;
}

void unlink_node(llog_node *n) { cfg_list::unlink(n, S.first, S.last, S.n_llog); }

llog_node *list_node_of(const llog_cfg *llog) {
  for (llog_node *n = S.first; n != nullptr; n = n->next)
    if (n->llog == llog) return n;
  return nullptr;
}

void free_record(llog_cfg *llog) {
  free(llog->remote);
  free(llog);
}

}  // namespace

extern "C" {

// Without a configured directory the bare name is used, which is then relative to the working
// directory.
void llog_row_file_path(const char *name, char *out, size_t size) {
  const char *dir = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  if (dir == nullptr || dir[0] == '\0')
    kx_snprintf(out, size, "%s", name);
  else
    kx_snprintf(out, size, "%s%s%s", dir, "/", name);
}

sdint4 llog_row_file_read(const char *path, char **text, udint4 *len) {
  sdint4 rc = ini_read_file_image(path, O_NOCTTY, text, len);
  // The image reader answers 1 for success and 0 for a file it could not read; its other codes go
  // through unchanged.
  if (rc == 1) return 0;
  return rc == 0 ? LLOG_EC_CANNOT_ACCESS : rc;
}

sdint4 llog_sys_cfg_init(void *ctx) {
  memset(&S, 0, sizeof S);
  idx_free();
  if (global_cfg_hook.hash_create == nullptr) return LLOG_EC_NO_MEMORY;
  S.tab_hash = (hash_table *)global_cfg_hook.hash_create(ctx, 1000, __FILE__, __LINE__);
  S.hash2 = (hash_table *)global_cfg_hook.hash_create(ctx, 1000, __FILE__, __LINE__);
  if (S.tab_hash == nullptr || S.hash2 == nullptr) {
    // S was zeroed above, so the cleanup can tell which of the two tables was made and frees just
    // that one.
    llog_sys_cfg_deinit(ctx);
    return LLOG_EC_NO_MEMORY;
  }
  const char *sys = ini_get_str_value(ctx, INI_SYSTEM_PATH);
  if (sys == nullptr) sys = "";
  kx_snprintf(S.log_path1, sizeof S.log_path1, "%s%sllog_01.log", sys, "/");
  kx_snprintf(S.log_path2, sizeof S.log_path2, "%s%sllog_02.log", sys, "/");
  return 0;
}

void llog_sys_cfg_deinit(void *ctx) {
  // An empty free slot leaves the tables to the process.
  if (global_cfg_hook.hash_free != nullptr) {
    if (S.tab_hash != nullptr) global_cfg_hook.hash_free(ctx, S.tab_hash);
    if (S.hash2 != nullptr) global_cfg_hook.hash_free(ctx, S.hash2);
  }
  S.tab_hash = nullptr;
  S.hash2 = nullptr;
  idx_free();
}

llog_sys_t *llog_sys_get(void) { return &S; }

llog_cfg *llog_sys_find_llog(sdint4 id) {
  for (llog_node *n = S.first; n != nullptr; n = n->next)
    if (n->llog->id == id) return n->llog;
  return nullptr;
}

llog_tab_info *llog_sys_find_tab_info_by_tabid(sdint4 sch_id, sdint4 tab_id) {
  // With no logs at all the answer comes without touching the index. An id of -1 is looked up as
  // an ordinary key: a question for (5, 7) does not find an entry (5, -1).
  if (S.n_llog == 0 || S.tab_hash == nullptr) return nullptr;
  const TabSlot *s = idx_find(sch_id, tab_id);
  return s != nullptr ? s->t : nullptr;
}

// Makes a record without putting it on the list. Null stands for any failure, be it memory, a text
// that is too long or an unknown instance or timer, so a caller that needs the reason must check
// first, as llog_sys_add_llog_low does.
llog_cfg *llog_cfg_create(sdint4 id, const char *path, udint4 space_limit, udint4 remote_flag,
                          const char *inst_name, const char *type, const char *timer_name) {
  llog_cfg *l = (llog_cfg *)calloc(1, sizeof(llog_cfg));
  if (l == nullptr) return nullptr;
  l->id = id;
  if (!put_text(l->path, sizeof l->path, path)) {
    free(l);
    return nullptr;
  }
  l->space_limit = space_limit == 0 ? 1 : space_limit;
  // Log -1 stays local whatever its remote flag says; its instance, type and timer are ignored.
  if (id == -1 || remote_flag == 0) return l;
  llog_remote_arch *r = (llog_remote_arch *)calloc(1, sizeof(llog_remote_arch));
  if (r == nullptr || !put_text(r->inst_name, sizeof r->inst_name, inst_name)) {
    free(r);
    free(l);
    return nullptr;
  }
  l->remote = r;
  l->remote_flag = 1;
  sdint4 seq = mal_cfg_get_seqno_by_inst_name(r->inst_name);
  if (seq < 0) {
    free_record(l);
    return nullptr;
  }
  r->seqno = (udint2)seq;
  if (type != nullptr && strcasecmp(type, "SYNC") == 0) {
    r->mode = LLOG_REMOTE_SYNC;
    return l;
  }
  // Any type other than SYNC, a null one included, counts as ASYNC and then needs an existing
  // timer.
  r->mode = LLOG_REMOTE_ASYNC;
  if (!put_text(r->timer_name, sizeof r->timer_name, timer_name) ||
      ntimer_cfg_find_by_name(r->timer_name) == nullptr) {
    free_record(l);
    return nullptr;
  }
  return l;
}

sdint4 llog_sys_add_llog_low(sdint4 id, const char *path, udint4 space_limit, udint4 remote_flag,
                             const char *inst_name, const char *type, const char *timer_name,
                             llog_cfg **out) {
  if (path == nullptr) return LLOG_EC_INVALID_VALUE;
  // Ids and paths must both be unique, and paths are compared without case: "/log/A" and "/LOG/a"
  // count as the same log.
  for (llog_node *n = S.first; n != nullptr; n = n->next)
    if (n->llog->id == id || strcasecmp(n->llog->path, path) == 0) return LLOG_EC_INVALID_VALUE;
  if (strlen(path) >= LLOG_PATH_SIZE) return LLOG_EC_INVALID_VALUE;
  // A log that names what does not exist is a bad value, not a memory
  // shortage: the checks come before the record is made.
  if (id != -1 && remote_flag != 0) {
    if (inst_name == nullptr || strlen(inst_name) >= LLOG_INST_NAME_SIZE ||
        mal_cfg_get_seqno_by_inst_name(inst_name) < 0)
      return LLOG_EC_INVALID_VALUE;
    if ((type == nullptr || strcasecmp(type, "SYNC") != 0) &&
        (timer_name == nullptr || strlen(timer_name) >= LLOG_TIMER_NAME_SIZE ||
         ntimer_cfg_find_by_name(timer_name) == nullptr))
      return LLOG_EC_INVALID_VALUE;
  }
  llog_cfg *l = llog_cfg_create(id, path, space_limit, remote_flag, inst_name, type, timer_name);
  llog_node *n = l != nullptr ? (llog_node *)calloc(1, sizeof(llog_node)) : nullptr;
  if (n == nullptr) {
    if (l != nullptr) free_record(l);
    return LLOG_EC_NO_MEMORY;
  }
  n->llog = l;
  cfg_list::append(n, S.first, S.last, S.n_llog);
  if (out != nullptr) *out = l;
  return 0;
}

sdint4 llog_sys_add_llog(sdint4 id, const char *path, udint4 space_limit, udint4 remote_flag,
                         const char *inst_name, const char *type, const char *timer_name,
                         sdint4 write, llog_cfg **out) {
  sdint4 rc =
      llog_sys_add_llog_low(id, path, space_limit, remote_flag, inst_name, type, timer_name, out);
  // If the write fails its code is returned, but the log stays in memory and out is already set.
  if (rc == 0 && write) rc = llog_sys_write_to_file();
  return rc;
}

llog_tab_info *llog_tab_info_create(sdint4 sch_id, sdint4 tab_id, llog_cfg *llog) {
  llog_tab_info *t = (llog_tab_info *)calloc(1, sizeof(llog_tab_info));
  if (t == nullptr) return nullptr;
  t->sch_id = sch_id;
  t->tab_id = tab_id;
  if (llog_tab_info_add_llog_ref(t, llog) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

sdint4 llog_tab_info_add_llog_ref(llog_tab_info *tab, llog_cfg *llog) {
  // The two lists always change together, so the entry's (a few logs)
  // answers for the log's (perhaps thousands of tables) as well.
  for (llog_node *n = tab->ref_first; n != nullptr; n = n->next)
    if (n->llog == llog) return LLOG_EC_INVALID_VALUE;
  llog_node *rn = (llog_node *)calloc(1, sizeof(llog_node));
  llog_tab_node *tn = (llog_tab_node *)calloc(1, sizeof(llog_tab_node));
  // Both nodes are allocated before either is linked, so a shortage leaves the two lists unchanged
  // and in step.
  if (rn == nullptr || tn == nullptr) {
    free(rn);
    free(tn);
    return LLOG_EC_NO_MEMORY;
  }
  rn->llog = llog;
  cfg_list::append(rn, tab->ref_first, tab->ref_last, tab->n_ref);
  tn->tab = tab;
  cfg_list::append(tn, llog->tab_first, llog->tab_last, llog->n_tab);
  if (tab->sch_id == -1 || tab->tab_id == -1) llog->wildcard = 1;
  return 0;
}

sdint4 llog_sys_add_tab_info_low(sdint4 id, sdint4 sch_id, sdint4 tab_id) {
  llog_cfg *l = llog_sys_find_llog(id);
  if (l == nullptr || S.tab_hash == nullptr) return LLOG_EC_INVALID_VALUE;
  llog_tab_info *t = llog_sys_find_tab_info_by_tabid(sch_id, tab_id);
  // One table may feed several logs: mapping (5, 1001) to logs 1 and 2 gives a single entry with
  // two references, and one table node in either log.
  if (t != nullptr) return llog_tab_info_add_llog_ref(t, l);
  // Room is made first, so idx_put cannot fail once the entry is in the host's hash.
  if (!idx_reserve()) return LLOG_EC_NO_MEMORY;
  t = llog_tab_info_create(sch_id, tab_id, l);
  if (t == nullptr) return LLOG_EC_NO_MEMORY;
  HASH_INSERT(llog_tab_info, next, S.tab_hash, tab_fold(sch_id, tab_id), t);
  idx_put(t);
  g_idx.n++;
  return 0;
}

sdint4 llog_sys_add_tab_info(sdint4 id, sdint4 sch_id, sdint4 tab_id, sdint4 write) {
  sdint4 rc = llog_sys_add_tab_info_low(id, sch_id, tab_id);
  if (rc == 0 && write) rc = llog_sys_write_to_file();
  return rc;
}

// Takes the entry out of both look-ups while its key can still be read. The logs' table nodes are
// not touched, so they must be gone before this call or they would point at freed memory.
void llog_tab_info_destroy(llog_tab_info **tab) {
  if (tab == nullptr || *tab == nullptr) return;
  llog_tab_info *t = *tab;
  if (S.tab_hash != nullptr)
    HASH_DELETE(llog_tab_info, next, S.tab_hash, tab_fold(t->sch_id, t->tab_id), t);
  idx_remove(t);
  for (llog_node *n = t->ref_first; n != nullptr;) {
    llog_node *next = n->next;
    free(n);
    n = next;
  }
  free(t);
  *tab = nullptr;
}

void llog_tab_info_remove_llog(llog_tab_info **tab, llog_cfg *llog) {
  if (tab == nullptr || *tab == nullptr) return;
  llog_tab_info *t = *tab;
  for (llog_node *n = t->ref_first; n != nullptr; n = n->next) {
    if (n->llog != llog) continue;
    cfg_list::unlink(n, t->ref_first, t->ref_last, t->n_ref);
    free(n);
    break;
  }
  // An entry lives as long as a log refers to it. When the last reference goes it is freed and the
  // caller's pointer becomes null.
  if (t->n_ref == 0) llog_tab_info_destroy(tab);
}

void llog_remove_free_tab_info_node(llog_cfg *llog, llog_tab_node *node) {
  cfg_list::unlink(node, llog->tab_first, llog->tab_last, llog->n_tab);
  free(node);
}

sdint4 llog_sys_remove_tab_info(sdint4 id, sdint4 sch_id, sdint4 tab_id, sdint4 write) {
  llog_cfg *l = llog_sys_find_llog(id);
  llog_tab_info *t = l != nullptr ? llog_sys_find_tab_info_by_tabid(sch_id, tab_id) : nullptr;
  llog_tab_node *tn = nullptr;
  if (t != nullptr)
    for (tn = l->tab_first; tn != nullptr && tn->tab != t; tn = tn->next) {
    }
  if (tn == nullptr) return LLOG_EC_INVALID_VALUE;
  // The log's node goes before the entry's reference, because dropping the last reference frees
  // the entry that the node points at.
  llog_remove_free_tab_info_node(l, tn);
  llog_tab_info_remove_llog(&t, l);
  return write ? llog_sys_write_to_file() : 0;
}

void llog_cfg_destroy(llog_cfg **llog) {
  if (llog == nullptr || *llog == nullptr) return;
  llog_cfg *l = *llog;
  while (l->tab_first != nullptr) {
    // The entry is read out first, since the next call frees the node that holds it. Every pass
    // takes one node off, so the loop ends.
    llog_tab_info *t = l->tab_first->tab;
    llog_remove_free_tab_info_node(l, l->tab_first);
    llog_tab_info_remove_llog(&t, l);
  }
  free_record(l);
  *llog = nullptr;
}

void llog_sys_remove_llog(sdint4 id) {
  for (llog_node *n = S.first; n != nullptr; n = n->next) {
    if (n->llog->id != id) continue;
    llog_cfg *l = n->llog;
    unlink_node(n);
    free(n);
    llog_cfg_destroy(&l);
    // The search must stop here: the node has been freed and its next pointer may not be read.
    return;
  }
}

void llog_sys_del_llog(llog_cfg *llog, sdint4 write) {
  if (llog == nullptr) return;
  llog_node *n = list_node_of(llog);
  if (n != nullptr) {
    unlink_node(n);
    free(n);
  }
  free_record(llog);
  if (write) llog_sys_write_to_file();
}

sdint4 llog_sys_unload_info(void) {
  while (S.first != nullptr) llog_sys_remove_llog(S.first->llog->id);
  return 0;
}

// All seven fields must be filled, so a local log carries placeholders, as in "1 /log/a 10 0 NULL
// NULL NULL".
sdint4 llog_info_decode_line(const char *line) {
  char f[7][INI_FIELD_BUF];
  sdint4 rc = split_row(line, 7, f);
  if (rc != 0) return rc;
  if (!is_id_text(f[0])) return LLOG_EC_INVALID_VALUE;
  sdint4 id = (sdint4)strtol(f[0], nullptr, 10);
  udint4 limit = (udint4)strtoul(f[2], nullptr, 10);
  udint4 flag = (udint4)strtoul(f[3], nullptr, 10);
  return llog_sys_add_llog_low(id, f[1], limit, flag, f[4], f[5], f[6], nullptr);
}

// The row is refused if its log is not loaded yet, so in the file the LLOG_INFO rows have to come
// before the map rows that name them.
sdint4 llog_tab_map_decode_line(const char *line) {
  char f[3][INI_FIELD_BUF];
  sdint4 rc = split_row(line, 3, f);
  if (rc != 0) return rc;
  return llog_sys_add_tab_info_low((sdint4)strtol(f[0], nullptr, 10),
                                   (sdint4)strtol(f[1], nullptr, 10),
                                   (sdint4)strtol(f[2], nullptr, 10));
}

// Walks the file line by line and hands each row to the decoder of the section it stands in. It
// stops at the first error, and rows decoded before that stay in effect.
sdint4 llog_row_file_load(const char *name, const llog_row_section *sections, udint4 n) {
  char path[1024];
  llog_row_file_path(name, path, sizeof path);
  char *text = nullptr;
  udint4 len = 0;
  sdint4 rc = llog_row_file_read(path, &text, &len);
  if (rc != 0) return rc;
  // One block holds both the line and, behind it, the section name, so a single free releases
  // them.
  char *line = (char *)os_malloc(INI_LINE_BUF + INI_SUBNAME_MAX + 1);
  if (line == nullptr) {
    os_free(text);
    return LLOG_EC_NO_MEMORY;
  }
  char *sub = line + INI_LINE_BUF;
  bool in_section = false;
  sdint4 (*decode)(const char *) = nullptr;
  udint4 pos = 0;
  sdint4 line_no = 0;
  while (pos < len && rc == 0) {
    udint4 rest = len - pos;
    ini_read_line(text, pos, line, rest < INI_LINE_MAX ? rest : INI_LINE_MAX, &pos, len);
    line_no++;
    if (ini_is_empty_line(line)) continue;
    if (ini_decode_subname(line, sub)) {
      if (sub[0] == '\0') {
        aq_fprintf_inner(stderr, "Invalid [subname], empty or length more than 128!\n");
        rc = LLOG_EC_INVALID_VALUE;
        break;
      }
      in_section = true;
      // Under a section name that is not in the list decode stays null, and the first row there
      // fails the load. Rows before the first section are skipped instead.
      decode = nullptr;
      for (udint4 i = 0; i < n && decode == nullptr; i++)
        if (strcasecmp(sub, sections[i].name) == 0) decode = sections[i].decode;
      continue;
    }
    if (!in_section) continue;
    rc = decode != nullptr ? decode(line) : LLOG_EC_INVALID_VALUE;
  }
  os_free(line);
  os_free(text);
  if (rc != 0) aq_fprintf_inner(stderr, "Read %s error in line %d\n", name, line_no);
  return rc;
}

// Takes over the buffer's contents and frees them on success and failure alike. If building the
// text ran out of memory the file is not touched, so a cut-off text cannot replace it.
sdint4 llog_row_file_write(const char *name, ini_text_buf *b) {
  sdint4 rc = 0;
  if (b->failed) {
    rc = LLOG_EC_NO_MEMORY;
  } else {
    char path[1024];
    llog_row_file_path(name, path, sizeof path);
    if (ini_file_replace(nullptr, path, b->data, b->len) != 0) rc = LLOG_EC_CANNOT_ACCESS;
  }
  ini_text_buf_free(b);
  return rc;
}

sdint4 llog_sys_load_info(void) {
  static const llog_row_section kSections[] = {{"LLOG_INFO", llog_info_decode_line},
                                               {"LLOG_TAB_MAP", llog_tab_map_decode_line}};
  return llog_row_file_load("kxllog.ini", kSections, 2);
}

sdint4 llog_sys_write_to_file(void) {
  ini_text_buf b;
  ini_text_buf_init(&b);
  ini_text_buf_printf(&b, "#TiRuso Database LLOG Configuration file\n#this is comments\n\n");
  ini_text_buf_printf(&b, "\n[%s]\n", "LLOG_INFO");
  ini_text_buf_printf(&b,
                      "\t#ID\tLLOG_PATH\tLOCAL_ARCH_SPACE_LIMIT(G)\tREMOTE_ARCH_FLAG"
                      "\tREMOTE_ARCH_INSTNAME\tREMOTE_ARCH_TYPE\tREMOTE_ARCH_TIMER\n");
  for (llog_node *n = S.first; n != nullptr; n = n->next) {
    const llog_cfg *l = n->llog;
    const llog_remote_arch *r = l->remote;
    // The word NULL keeps the column filled; an empty field would make split_row refuse the row at
    // the next load.
    const char *inst = r != nullptr ? r->inst_name : "NULL";
    const char *type = r == nullptr ? "NULL" : r->mode == LLOG_REMOTE_SYNC ? "SYNC" : "ASYNC";
    const char *timer = r != nullptr && r->mode == LLOG_REMOTE_ASYNC ? r->timer_name : "NULL";
    ini_text_buf_printf(&b, "\t%d\t%s\t%d\t%d\t\t%s\t\t%s\t\t%s\n", l->id, l->path,
                        (sdint4)l->space_limit, (sdint4)l->remote_flag, inst, type, timer);
  }
  ini_text_buf_printf(&b, "\n[%s]\n", "LLOG_TAB_MAP");
  ini_text_buf_printf(&b, "\t#LLOG_ID\tSCH_ID\tTAB_ID\n");
  // Written after the logs, the order the loader needs. A table mapped to two logs gives two rows.
  for (llog_node *n = S.first; n != nullptr; n = n->next)
    for (llog_tab_node *t = n->llog->tab_first; t != nullptr; t = t->next)
      ini_text_buf_printf(&b, "\t%d\t%d\t%d\n", n->llog->id, t->tab->sch_id, t->tab->tab_id);
  return llog_row_file_write("kxllog.ini", &b);
}

llog_buf *llog_sys_buf_create(void) {
  llog_buf *b = (llog_buf *)calloc(1, sizeof(llog_buf));
  if (b == nullptr) return nullptr;
  udint4 page = global_llog_page_size != 0 ? global_llog_page_size : 1;
  b->raw = malloc((size_t)page + global_llog_buf_size);
  if (b->raw == nullptr) {
    free(b);
    return nullptr;
  }
  uintptr_t p = (uintptr_t)b->raw;
  // Rounds up to a page boundary, for which the allocation has one extra page. With 1,024-byte
  // pages a block at 5008 gives data at 5120, so 112 bytes are skipped and the full capacity still
  // fits.
  b->data = (udbyte *)((p + page - 1) / page * page);
  b->cap = global_llog_buf_size;
  b->used = 0;
  return b;
}

sdint4 llog_sys_buf_append_if_necessary(llog_buf *buf, udint4 n) {
  if (buf->cap >= n) return 0;
  udint8 page = global_llog_page_size != 0 ? global_llog_page_size : 1;
  // Whole pages: 262,145 bytes asked for become 263,168. The sum is done in 64 bits, so a request
  // near 4 GB is refused by the next check rather than wrapping to a small size.
  udint8 cap = ((udint8)n + page - 1) / page * page;
  if (cap > 0xFFFFFFFFu) return LLOG_EC_NO_MEMORY;
  void *raw = malloc((size_t)(page + cap));
  if (raw == nullptr) return LLOG_EC_NO_MEMORY;
  // The old block is freed after the new one is there, so a shortage leaves the buffer usable.
  free(buf->raw);
  buf->raw = raw;
  uintptr_t p = (uintptr_t)raw;
  buf->data = (udbyte *)((p + page - 1) / page * page);
  buf->cap = (udint4)cap;
  return 0;
}

void llog_sys_buf_free(llog_buf *buf) {
  if (buf == nullptr) return;
  // raw is the address malloc gave; data may lie inside that block and must not be freed.
  free(buf->raw);
  free(buf);
}

}  // extern "C"
