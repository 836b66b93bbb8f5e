// kxnetsvr.ini: network servers and their users, validation, the lookups,
// the packed form and the writer; see netsvr_cfg.h.
#include "cfg_dll/netsvr_cfg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "comm/comm_addr.h"
#include "comm/comm_zid.h"
#include "err/elog.h"
#include "os/os_mem.h"
#include "pub/utl_hash.h"
#include "pub/utl_str.h"

extern "C" {
// Holds the whole network configuration. A server record has one home: the svr_first list, netcfg,
// or self, which validation takes out of the list unless the own node is netcfg itself. A user
// sits in the pending list until validation gives it to a server. The four hash tables only index
// these records, so code that walks or frees everything must visit each home in turn.
nts_cfg_sys_t nts_cfg_sys;
}

namespace {

nts_cfg_sys_t &S = nts_cfg_sys;

// Read from the ini on each name lookup, so a lookup follows the setting as it stands at that
// moment.
bool case_sensitive() { return ini_get_value2(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1; }
bool name_eq(bool cs, const char *a, const char *b) {
  return cs ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

udint4 name_fold(const char *name) { return kx_hash_get_fold(name); }

void upper(char *s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// Takes a length instead of relying on a terminator, so it can copy from views into a received
// message. Longer text is cut: size 4 with "abcdef" and len 6 stores "abc". The size must be at
// least 1, because size - 1 would wrap at 0.
void copy_text(char *dst, size_t size, const char *src, size_t len) {
  if (len > size - 1) len = size - 1;
  memcpy(dst, src, len);
  dst[len] = '\0';
}

void err_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds no newline, so each message brings its own where it wants one.
void err_text(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// A failed validation step: standard error with a newline and the event
// log, through the template where the step has one.
void check_failed(sdint4 tmpl, const char *text) {
  fprintf(stderr, "%s\n", text);
  // Only steps without a template (tmpl 0) are logged here. For the others the caller follows up
  // with elog_st_report, because the arguments differ from template to template.
  if (tmpl == 0) elog_report_ex(ELOG_ERROR, "%s", text);
}

// Hash table membership: a record is in svr_by_id once its number is set,
// in svr_by_name once its name is set (the same for users). The tables start
// at 128 cells and grow when they hold more than two entries a cell, so a
// full network (16,384 users) keeps short chains; a chain keeps its order
// across a growth, so the first match along it stays the same.
struct Counts {
  // Entries per table, counted by the add and delete helpers below because they decide when a
  // table grows. They must be reset whenever the tables are emptied or recreated.
  udint4 svr_id, svr_name, usr_id, usr_name;
};
Counts g_counts;

// Next is a pointer to the member that links the chain. It lets one record sit in an id table and
// a name table at once, each with its own link.
template <class T, T *T::*Next, class Fold>
void grow(hash_table **tab, udint4 n, Fold fold) {
  // For a table of 128 cells the 257th entry brings n = 257 here, so 514 cells are asked for.
  hash_table *bigger = hash_create_from_os(n * 2);
  if (bigger == nullptr) return;  // the old table still answers
  hash_table *old = *tab;
  std::vector<T *> chain;
  // Each chain is gathered first, because relinking overwrites the Next fields that the walk
  // depends on.
  for (udint4 c = 0; c < old->n_cells; c++) {
    chain.clear();
    for (T *e = (T *)old->array[c].node; e != nullptr; e = e->*Next) chain.push_back(e);
    // Insertion is at the head of a cell, so going backwards restores the old order: a chain A, B
    // is pushed as B, then A, and reads A, B again.
    for (size_t i = chain.size(); i-- > 0;) {
      hash_cell *cell = hash_get_cell_by_fold(bigger, fold(chain[i]));
      chain[i]->*Next = (T *)cell->node;
      cell->node = chain[i];
    }
  }
  // Only the old cell array goes; the records now hang from the bigger table.
  hash_table_free_from_os(old);
  *tab = bigger;
}

// Puts the record at the head of its cell, so the newest of several equal keys is met first. The
// key field must already be set, since fold reads it from the record, and the record must not be
// in this table yet, or its link would be overwritten.
template <class T, T *T::*Next, class Fold>
void table_add(hash_table **tab, udint4 *count, T *e, Fold fold) {
  hash_cell *cell = hash_get_cell_by_fold(*tab, fold(e));
  e->*Next = (T *)cell->node;
  cell->node = e;
  if (++*count > (*tab)->n_cells * 2) grow<T, Next>(tab, *count, fold);
}

// A number is its own fold. The searches and deletes pass the plain id as well, and both sides
// have to agree or a record would be sought in the wrong cell.
udint4 svr_id_fold(const netsvr_cfg *s) { return s->id; }
udint4 svr_name_fold(const netsvr_cfg *s) { return name_fold(s->name); }
udint4 usr_id_fold(const netusr_cfg *u) { return u->id; }
udint4 usr_name_fold(const netusr_cfg *u) { return name_fold(u->name); }

void svr_id_add(netsvr_cfg *s) {
  table_add<netsvr_cfg, &netsvr_cfg::id_next>(&S.svr_by_id, &g_counts.svr_id, s, svr_id_fold);
}
// Finds the cell from the number the record holds now, so it must run before the id is changed. A
// record without a number was never added, and returning early keeps the count right.
void svr_id_del(netsvr_cfg *s) {
  if (s->id == NETSVR_ID_NONE) return;
  HASH_DELETE(netsvr_cfg, id_next, S.svr_by_id, s->id, s);
  g_counts.svr_id--;
}
void svr_name_add(netsvr_cfg *s) {
  table_add<netsvr_cfg, &netsvr_cfg::name_next>(&S.svr_by_name, &g_counts.svr_name, s,
                                                svr_name_fold);
}
// Like svr_id_del, this has to run while the old name is still in the record, because the name
// gives the cell.
void svr_name_del(netsvr_cfg *s) {
  if (s->name[0] == '\0') return;
  HASH_DELETE(netsvr_cfg, name_next, S.svr_by_name, name_fold(s->name), s);
  g_counts.svr_name--;
}
void usr_id_add(netusr_cfg *u) {
  table_add<netusr_cfg, &netusr_cfg::id_next>(&S.usr_by_id, &g_counts.usr_id, u, usr_id_fold);
}
// Call it before u->id changes; a user still without a number is not in the table and is passed
// over.
void usr_id_del(netusr_cfg *u) {
  if (u->id == NETSVR_ID_NONE) return;
  HASH_DELETE(netusr_cfg, id_next, S.usr_by_id, u->id, u);
  g_counts.usr_id--;
}
void usr_name_add(netusr_cfg *u) {
  table_add<netusr_cfg, &netusr_cfg::name_next>(&S.usr_by_name, &g_counts.usr_name, u,
                                                usr_name_fold);
}
// Call it before u->name is overwritten; an empty name means the user was never added.
void usr_name_del(netusr_cfg *u) {
  if (u->name[0] == '\0') return;
  HASH_DELETE(netusr_cfg, name_next, S.usr_by_name, name_fold(u->name), u);
  g_counts.usr_name--;
}

// The zero fill gives an empty name, no addresses and null links, but 0 is a number a server may
// have, so "no number yet" needs its own value. The record is in no list or table until the caller
// puts it there.
netsvr_cfg *new_svr(const char *sect_name) {
  netsvr_cfg *s = (netsvr_cfg *)os_malloc(sizeof(netsvr_cfg));
  if (s == nullptr) return nullptr;
  memset(s, 0, sizeof *s);
  s->id = NETSVR_ID_NONE;
  copy_text(s->sect_name, sizeof s->sect_name, sect_name, strlen(sect_name));
  return s;
}

// Both numbers start as unset, which lets validation tell a missing key from a configured 0.
netusr_cfg *new_usr(const char *sect_name) {
  netusr_cfg *u = (netusr_cfg *)os_malloc(sizeof(netusr_cfg));
  if (u == nullptr) return nullptr;
  memset(u, 0, sizeof *u);
  u->id = NETSVR_ID_NONE;
  u->svr_id = NETSVR_ID_NONE;
  copy_text(u->sect_name, sizeof u->sect_name, sect_name, strlen(sect_name));
  return u;
}

// Adds at the tail, so the servers keep the order of the file or message and are written and
// packed in it. The old links are overwritten, so the server must be out of the list already.
void svr_list_append(netsvr_cfg *s) {
  s->prev = S.svr_last;
  s->next = nullptr;
  if (S.svr_last != nullptr)
    S.svr_last->next = s;
  else
    S.svr_first = s;
  S.svr_last = s;
  S.n_svr++;
}

// Unlinks only: the record stays in the hash tables and is not freed. Validation relies on this to
// move the own server from the list to S.self while lookups still find it.
void svr_list_remove(netsvr_cfg *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    S.svr_first = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    S.svr_last = s->prev;
  s->prev = s->next = nullptr;
  S.n_svr--;
}

// Sets the owner along with the links; apply_usr later uses it to take a user away from its former
// server. Both links are overwritten, so the user must have left the pending list first.
void usr_append(netsvr_cfg *s, netusr_cfg *u) {
  u->owner = s;
  u->prev = s->usr_last;
  u->next = nullptr;
  if (s->usr_last != nullptr)
    s->usr_last->next = u;
  else
    s->usr_first = u;
  s->usr_last = u;
  s->n_usr++;
}

// The server passed in must be the user's owner, since its head, tail and count are the ones
// adjusted. The hash entries stay until usr_free removes them.
void usr_remove(netsvr_cfg *s, netusr_cfg *u) {
  if (u->prev != nullptr)
    u->prev->next = u->next;
  else
    s->usr_first = u->next;
  if (u->next != nullptr)
    u->next->prev = u->prev;
  else
    s->usr_last = u->prev;
  u->prev = u->next = nullptr;
  u->owner = nullptr;
  s->n_usr--;
}

// Does not touch the list the user is in; a caller that keeps that list unlinks the user first.
// Pass unhash as false only when the tables are wiped as a whole afterwards, otherwise they would
// keep pointers to freed memory.
void usr_free(netusr_cfg *u, bool unhash) {
  if (unhash) {
    usr_id_del(u);
    usr_name_del(u);
  }
  os_free(u);
}

// Frees the server together with its users. The server itself must already be out of the list, or
// the list must be about to be reset.
void svr_free(netsvr_cfg *s, bool unhash) {
  for (netusr_cfg *u = s->usr_first; u != nullptr;) {
    // Read before the free, since u is gone afterwards.
    netusr_cfg *next = u->next;
    usr_free(u, unhash);
    u = next;
  }
  if (unhash) {
    svr_id_del(s);
    svr_name_del(s);
  }
  os_free(s);
}

// Empties the cells but keeps the array at the size it has grown to, so a later refill starts with
// that room.
void clear_table(hash_table *t) {
  if (t != nullptr) memset(t->array, 0, sizeof(hash_cell) * t->n_cells);
}

bool is_localhost(const char *host) {
  return strcmp(host, "127.0.0.1") == 0 || strcmp(host, "::1") == 0 ||
         strcasecmp(host, "localhost") == 0;
}

// Reader actions of file type 29.
sdint4 fam_create(rt_env *, void *, const char *name, void **h1, void **h2, const char *) {
  // The created record decides how the following keys are handled: one of the two handles is set
  // for a good section and the other stays null, which netsvr_cfg_add_value uses to tell a server
  // section from a user section.
  netsvr_cfg *svr = nullptr;
  netusr_cfg *usr = nullptr;
  sdint4 rc = netsvr_cfg_create(name, &svr, &usr);
  *h1 = svr;
  *h2 = usr;
  return rc;
}

sdint4 fam_add_value(rt_env *, void *record, void *h1, void *h2, const char *key, const char *value,
                     const char *) {
  return netsvr_cfg_add_value((nts_cfg_sys_t *)record, (netsvr_cfg *)h1, (netusr_cfg *)h2, key,
                              value);
}

// Hooks this code into the generic ini reader: a section header leads to fam_create and a key to
// fam_add_value.
const ini_other_family g_family = {fam_create, fam_add_value, nullptr, nullptr, nullptr};

// Splits a NETSVR_ADDR value at '/'; false beyond max parts.
bool split_parts(const char *value, std::vector<std::string> *parts, size_t max) {
  // "a:1/b:2" gives two parts, an empty value gives one empty part, and a trailing slash adds an
  // empty last part. Empty parts are not dropped here; they go on to the address parser.
  const char *p = value;
  for (;;) {
    const char *slash = strchr(p, '/');
    // Tested before adding, so exactly max parts pass and the next one fails.
    if (parts->size() == max) return false;
    parts->emplace_back(p, slash == nullptr ? strlen(p) : (size_t)(slash - p));
    if (slash == nullptr) return true;
    p = slash + 1;
  }
}

struct RangeMsg {
  sdint4 row;
  const char *fmt;
  sdint4 shown;  // the maximum the message names; 0: minimum and maximum
};
const RangeMsg k_range_msgs[] = {
    {NETSVR_ROW_NETSVR_ID, "NETSVR_ID must between 0 and %d!\n", 894},
    {NETSVR_ROW_NETUSR_ID, "NETUSR_ID must between 0 and %d!\n", 16254},
    {NETSVR_ROW_SVR_CELL_NUM, "SVR_CELL_NUM must between 1 and %d!\n", 127},
    {NETSVR_ROW_CLIENT_CELL_NUM, "CLIENT_CELL_NUM must between 1 and %d!\n", 127},
    {NETSVR_ROW_RESVD_LET_PER_CELL, "RESVD_LET_PER_CELL must between %d and %d!\n", 0},
    {NETSVR_ROW_RECV_THREADS, "RECV_THREADS must between %d and %d!\n", 0},
    {NETSVR_ROW_TASK_THREADS, "TASK_THREADS must between %d and %d!\n", 0},
    {NETSVR_ROW_MLNK_PER_ECARD, "MLNK_PER_ECARD must between %d and %d!\n", 0},
};

// Prints the fixed maximum from the table where one is given, otherwise the limits of the ini
// description. A row without an entry prints nothing, and the caller still returns the error.
void range_message(sdint4 row, const other_ini_info *info) {
  for (const RangeMsg &m : k_range_msgs) {
    if (m.row != row) continue;
    if (m.shown != 0)
      err_text(m.fmt, m.shown);
    else
      err_text(m.fmt, (int)info->min, (int)info->max);
    return;
  }
}

sdint4 store_global(nts_cfg_sys_t *record, sdint4 row, sdint4 v) {
  // Without a record the value has passed the checks but is not kept anywhere.
  if (record == nullptr) return 0;
  switch (row) {
    case NETSVR_ROW_SVR_CELL_NUM:
      record->svr_cell_num = v;
      break;
    case NETSVR_ROW_CLIENT_CELL_NUM:
      record->client_cell_num = v;
      break;
    case NETSVR_ROW_RESVD_LET_PER_CELL:
      record->resvd_let_per_cell = v;
      break;
    case NETSVR_ROW_RECV_THREADS:
      record->recv_threads = v;
      break;
    case NETSVR_ROW_TASK_THREADS:
      record->task_threads = v;
      break;
    case NETSVR_ROW_MLNK_PER_ECARD:
      record->mlnk_per_ecard = v;
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

extern "C" {

// ---- set-up ----

sdint4 netsvr_cfg_sys_init_raw(void *, const char *self_name) {
  // A second call changes nothing and reports success; the self name it brings is ignored until
  // the state has been destroyed.
  if (S.inited) return 0;
  memset(&S, 0, sizeof S);
  S.self_usr_id = NETSVR_ID_NONE;
  S.self_svr_id = -1;
  if (self_name != nullptr)
    copy_text(S.self_name, sizeof S.self_name, self_name, strlen(self_name));
  os_mutex2_create(&S.mutex);
  os_mutex2_set_level(&S.mutex, -51);
  S.usr_by_id = hash_create_from_os(128);
  S.usr_by_name = hash_create_from_os(128);
  S.svr_by_id = hash_create_from_os(128);
  S.svr_by_name = hash_create_from_os(128);
  g_counts = Counts{};
  if (S.usr_by_id == nullptr || S.usr_by_name == nullptr || S.svr_by_id == nullptr ||
      S.svr_by_name == nullptr) {
    // Undoes everything made so far and clears the state, so inited stays 0 and a later call can
    // start from the beginning.
    hash_table_free_from_os(S.usr_by_id);
    hash_table_free_from_os(S.usr_by_name);
    hash_table_free_from_os(S.svr_by_id);
    hash_table_free_from_os(S.svr_by_name);
    os_mutex2_free(&S.mutex);
    memset(&S, 0, sizeof S);
    return NETSVR_EC_NO_MEMORY;
  }
  // Registered only once the tables exist, because the callbacks search and fill them.
  ini_other_family_set(INI_OTHER_NETSVR, &g_family);
  S.inited = 1;
  return 0;
}

sdint4 netsvr_cfg_sys_init(void *ctx, const char *self_name, const char *path) {
  sdint4 rc = netsvr_cfg_sys_init_raw(ctx, self_name);
  if (rc < 0) return rc;
  if (path != nullptr) {
    if (strlen(path) > NETSVR_PATH_MAX - 1) return NETSVR_EC_INVALID_VALUE;
    copy_text(S.path, sizeof S.path, path, strlen(path));
  } else {
    const char *dir = ini_get_str_value(ctx, INI_CONFIG_PATH);
    std::string p = std::string(dir == nullptr ? "" : dir) + "/kxnetsvr.ini";
    if (p.size() > NETSVR_PATH_MAX - 1) return NETSVR_EC_INVALID_VALUE;
    copy_text(S.path, sizeof S.path, p.c_str(), p.size());
  }
  // Reading only collects records and checks single values. The rules between records, such as a
  // user naming its server, wait for the validation that follows, so sections may come in any
  // order.
  rc = ini_read_other_info_for_posix_low((rt_env *)ctx, S.path, INI_OTHER_NETSVR, &S);
  if (rc < 0) return rc;
  rc = netsvr_cfg_sys_validate(ctx, self_name);
  if (rc < 0) {
    // Copied first because the destroy call clears S, and S.path with it, before the message is
    // printed.
    std::string file = S.path;
    netsvr_cfg_sys_destroy(ctx);
    fprintf(stderr, "Read %s error.\n", file.c_str());
    return rc;
  }
  return 0;
}

udbyte netsvr_cfg_sys_inited(void) { return S.inited; }

// Does not lock; netsvr_cfg_sys_destroy_ex wraps it in the mutex. With all set to 0 the records
// go, but the mutex, the tables, the path and the own name stay ready for use; otherwise these go
// too and inited drops to 0.
void netsvr_cfg_sys_destroy_low(void *, sdint4 all) {
  for (netsvr_cfg *s = S.svr_first; s != nullptr;) {
    netsvr_cfg *next = s->next;
    // No unhashing record by record, as the tables are wiped in one go below.
    svr_free(s, false);
    s = next;
  }
  if (S.netcfg != nullptr) svr_free(S.netcfg, false);
  // The own server was taken out of the list, so the loop above missed it. When it is the
  // configuration server it has just been freed, and the comparison prevents a second free.
  if (S.self != nullptr && S.self != S.netcfg) svr_free(S.self, false);
  // These users have no server yet, so no svr_free reached them.
  for (netusr_cfg *u = S.pending_first; u != nullptr;) {
    netusr_cfg *next = u->next;
    usr_free(u, false);
    u = next;
  }
  S.svr_first = S.svr_last = nullptr;
  S.pending_first = S.pending_last = nullptr;
  S.self = S.netcfg = nullptr;
  S.n_svr = 0;
  S.n_pending_usr = 0;
  clear_table(S.usr_by_id);
  clear_table(S.usr_by_name);
  clear_table(S.svr_by_id);
  clear_table(S.svr_by_name);
  g_counts = Counts{};
  if (!all) return;
  hash_table_free_from_os(S.usr_by_id);
  hash_table_free_from_os(S.usr_by_name);
  hash_table_free_from_os(S.svr_by_id);
  hash_table_free_from_os(S.svr_by_name);
  os_mutex2_free(&S.mutex);
  memset(&S, 0, sizeof S);
}

// Also releases the mutex, so nobody may hold it or wait for it here.
void netsvr_cfg_sys_destroy(void *ctx) {
  if (!S.inited) return;
  netsvr_cfg_sys_destroy_low(ctx, 1);
}

void netsvr_cfg_sys_destroy_ex(void *ctx) {
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  netsvr_cfg_sys_destroy_low(ctx, 0);
  os_mutex2_exit(&S.mutex);
}

sdint4 netsvr_cfg_sys_refresh(void) { return 0; }
nts_cfg_sys_t *netsvr_cfg_sys_get(void) { return &S; }
void netsvr_cfg_sys_enter(void) { os_mutex2_enter(&S.mutex); }
void netsvr_cfg_sys_exit(void) { os_mutex2_exit(&S.mutex); }

void netsvr_cfg_set_self_usr_id(udint2 usr_id, sdint2 svr_id) {
  S.self_usr_id = usr_id;
  S.self_svr_id = svr_id;
}

void netsvr_cfg_get_self_usr_id(udint2 *usr_out, sdint2 *svr_out) {
  if (usr_out != nullptr) *usr_out = S.self_usr_id;
  if (svr_out != nullptr) *svr_out = S.self_svr_id;
}

// ---- reader callbacks ----

sdint4 netsvr_cfg_create(const char *sect_name, netsvr_cfg **svr_out, netusr_cfg **usr_out) {
  *svr_out = nullptr;
  *usr_out = nullptr;
  if (sect_name == nullptr || sect_name[0] == '\0' || strlen(sect_name) > NETSVR_NAME_MAX) {
    err_text("Invalid netsvr subname\n");
    elog_st_report(439, 0);
    return NETSVR_EC_INVALID_VALUE;
  }
  // Section names are matched without regard to case. The configuration server is kept in S.netcfg
  // and never joins the server list, so n_svr does not count it.
  if (strcasecmp(sect_name, "NETCFG") == 0) {
    if (S.netcfg != nullptr) {
      err_text("Only one NETCFG allowed!\n");
      elog_st_report(440, 0);
      return NETSVR_EC_INVALID_VALUE;
    }
    netsvr_cfg *s = new_svr(sect_name);
    if (s == nullptr) return NETSVR_EC_NO_MEMORY;
    S.netcfg = s;
    *svr_out = s;
    return 0;
  }
  bool is_svr = strcasecmp(sect_name, "NETSVR") == 0;
  if (is_svr || strcasecmp(sect_name, "NETUSR") == 0) {
    // The limit is tested for user sections as well, so once the list is full a NETUSR section is
    // refused too.
    if (S.n_svr >= NETSVR_MAX_SVR) {
      err_text("Too many netsvrs in ini file\n");
      elog_st_report(442, 0);
      return NETSVR_EC_INVALID_VALUE;
    }
    if (is_svr) {
      netsvr_cfg *s = new_svr(sect_name);
      if (s == nullptr) return NETSVR_EC_NO_MEMORY;
      svr_list_append(s);
      *svr_out = s;
      return 0;
    }
    netusr_cfg *u = new_usr(sect_name);
    if (u == nullptr) return NETSVR_EC_NO_MEMORY;
    // A user waits here because its server may be described further down the file, and its
    // NETSVR_ID has not been read yet at this point.
    u->prev = S.pending_last;
    if (S.pending_last != nullptr)
      S.pending_last->next = u;
    else
      S.pending_first = u;
    S.pending_last = u;
    S.n_pending_usr++;
    *usr_out = u;
    return 0;
  }
  err_text("subname [%s] is invalid, the string must begin with NETSVR or NETUSR\n", sect_name);
  elog_st_report(441, 1, sect_name);
  return NETSVR_EC_INVALID_VALUE;
}

sdint4 netsvr_cfg_add_value(nts_cfg_sys_t *record, netsvr_cfg *svr, netusr_cfg *usr,
                            const char *key, const char *value) {
  // This check is what lets every later copy into buf keep the full value.
  if (strlen(value) > NETSVR_VALUE_MAX) return NETSVR_EC_INVALID_VALUE;
  sdint4 row = ini_get_other_ini_array_index(key);
  if (row < 0) return NETSVR_EC_INVALID_KEY;
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  char buf[NETSVR_VALUE_MAX + 1];
  copy_text(buf, sizeof buf, value, strlen(value));
  sdint4 v = 0;
  if (!info->is_string) {
    if (!ini_is_integer(buf)) return NETSVR_EC_INVALID_VALUE;
    // Going through udint4 keeps negative input negative: "-1" becomes 4294967295 and then -1
    // again, which the range test below can refuse. Base 0 means a leading 0x is read as
    // hexadecimal and a leading 0 as octal.
    v = (sdint4)(udint4)strtoul(buf, nullptr, 0);
  }
  // The ini description also covers keys of other files; only the rows from NETSVR_ID to
  // NETUSR_ADDR belong here.
  if (row < NETSVR_ROW_NETSVR_ID || row > NETSVR_ROW_NETUSR_ADDR) return NETSVR_EC_INVALID_KEY;
  if (!info->is_string && (v < (sdint4)info->min || v > (sdint4)info->max)) {
    range_message(row, info);
    return NETSVR_EC_INVALID_VALUE;
  }
  switch (row) {
    case NETSVR_ROW_NETSVR_ID:
      if (svr != nullptr) {
        // In a server section the number must be new, except for the configuration server, which
        // may repeat the number of a server read earlier.
        netsvr_cfg *other = netsvr_cfg_find_by_id_low((udint2)v);
        if (other != nullptr && other != svr && svr != S.netcfg) {
          err_text("Same NETSVR_ID value: %d!\n", v);
          return NETSVR_EC_SAME_SVR;
        }
        // A repeated key moves the server to its new number.
        svr_id_del(svr);
        // The order of delete, assign and add matters: the delete finds the cell by the old number
        // and the add by the new one.
        svr->id = (udint2)v;
        svr_id_add(svr);
      } else if (usr != nullptr) {
        // In a user section the same key names the server the user belongs to. It is only stored;
        // validation checks that such a server exists.
        usr->svr_id = (udint2)v;
      }
      return 0;
    case NETSVR_ROW_NETSVR_NAME: {
      if (svr == nullptr) return 0;
      if (strlen(buf) > NETSVR_NAME_MAX) return NETSVR_EC_INVALID_VALUE;
      // Names are stored in upper case, so "svr1" and "SVR1" in the file clash.
      upper(buf);
      netsvr_cfg *other = netsvr_cfg_find_by_name_low(buf);
      // The same name given again for this server is accepted and leaves the table alone.
      if (other == svr) return 0;
      if (other != nullptr) return NETSVR_EC_SAME_SVR;
      svr_name_del(svr);
      copy_text(svr->name, sizeof svr->name, buf, strlen(buf));
      svr_name_add(svr);
      return 0;
    }
    case NETSVR_ROW_NETSVR_ADDR: {
      if (usr != nullptr) {
        err_text("Netusr cannot configure NETSVR_ADDR\n");
        return NETSVR_EC_INVALID_VALUE;
      }
      if (svr == nullptr) return 0;
      std::vector<std::string> parts;
      if (!split_parts(buf, &parts, NETSVR_MAX_ADDR)) {
        err_text("The number of ip:port reach the limit!\n");
        return NETSVR_EC_INVALID_VALUE;
      }
      // A repeated key replaces the earlier addresses instead of adding to them.
      svr->n_addr = 0;
      for (const std::string &part : parts) {
        char host[NETSVR_HOST_MAX + 1];
        udint2 port = 0;
        sdint4 rc = utl_cfg_split_ip_port(part.c_str(), host, sizeof host, &port);
        if (rc != 0) {
          err_text("Invalid NETSVR_ADDR value: %s!\n", part.c_str());
          return rc;
        }
        for (udint4 i = 0; i < svr->n_addr; i++) {
          if (strcasecmp(svr->addr[i], host) == 0 || svr->port[i] == port) {
            err_text("Configured same ip:port[%s:%d]!\n", host, port);
            return NETSVR_EC_INVALID_VALUE;
          }
        }
        copy_text(svr->addr[svr->n_addr], sizeof svr->addr[0], host, strlen(host));
        svr->port[svr->n_addr] = port;
        // Raised only after host and port are in place, so the count covers complete entries.
        svr->n_addr++;
      }
      return 0;
    }
    case NETSVR_ROW_NETUSR_ID: {
      if (usr == nullptr) return 0;
      netusr_cfg *other = netusr_cfg_find_by_id_low((udint2)v);
      if (other != nullptr && other != usr) {
        err_text("Configured same NETUSR_ID[%d]!\n", v);
        return NETSVR_EC_SAME_USR;
      }
      // As for servers, the user leaves the table under its old number before the new one is
      // stored.
      usr_id_del(usr);
      usr->id = (udint2)v;
      usr_id_add(usr);
      return 0;
    }
    case NETSVR_ROW_NETUSR_NAME: {
      if (usr == nullptr) return 0;
      if (strlen(buf) > NETSVR_NAME_MAX) return NETSVR_EC_INVALID_VALUE;
      upper(buf);
      netusr_cfg *other = netsvr_cfg_find_usr_by_name_low(buf);
      if (other == usr) return 0;
      if (other != nullptr) {
        err_text("Configured same NETUSR_NAME[%s]!\n", buf);
        return NETSVR_EC_SAME_USR;
      }
      usr_name_del(usr);
      copy_text(usr->name, sizeof usr->name, buf, strlen(buf));
      usr_name_add(usr);
      return 0;
    }
    case NETSVR_ROW_NETUSR_ADDR: {
      if (usr == nullptr) return 0;
      // A user has at most one address, so the separator that NETSVR_ADDR allows is an error here.
      if (strchr(buf, '/') != nullptr) {
        err_text("The number of ip:port in NETUSR_ADDR item reach the limit!\n");
        return NETSVR_EC_INVALID_VALUE;
      }
      char host[NETSVR_HOST_MAX + 1];
      udint2 port = 0;
      sdint4 rc = utl_cfg_split_ip_port(buf, host, sizeof host, &port);
      if (rc != 0) {
        err_text("Invalid NETUSR_ADDR value: %s!\n", buf);
        return rc;
      }
      // Compares with this user's own earlier value only: repeating the key with the same address
      // is refused, while a different address replaces it. Addresses of other users are not looked
      // at.
      if (strcasecmp(usr->host, host) == 0 && usr->port == port) {
        err_text("Configured same ip:port[%s:%d]!\n", host, port);
        return NETSVR_EC_INVALID_VALUE;
      }
      copy_text(usr->host, sizeof usr->host, host, strlen(host));
      usr->port = port;
      return 0;
    }
    default:
      // What is left are the settings that belong to no server or user; the number has already
      // passed its range.
      return store_global(record, row, v);
  }
}

// ---- validation ----

sdint4 netsvr_cfg_set_self_cfg_for_netsvr_low(const char *name) {
  // Finds the own node by name and makes S.self point to it. The caller holds the mutex. The
  // lookup goes through the hash table, which also holds the server now in S.self, so running it
  // again with an unchanged name does nothing.
  netsvr_cfg *s = netsvr_cfg_find_by_name_low(name);
  if (s != nullptr) {
    if (s != S.self) {
      // Another record took the own name (a later message): the old own
      // server goes back into the list, where later messages can drop it.
      if (S.self != nullptr && S.self != S.netcfg) svr_list_append(S.self);
      // The own server leaves the list, so list walkers such as the packer and the writer must
      // handle S.self separately. The configuration server was never in the list.
      if (s != S.netcfg) svr_list_remove(s);
      S.self = s;
    }
    return 0;
  }
  // The own node may also be a plain user, in which case S.self is left as it is and no error is
  // raised. An unknown name is an error only while the list holds servers.
  if (netsvr_cfg_find_usr_by_name_low(name) == nullptr && S.n_svr > 0) {
    err_text("Cannot find self[%s] in ini file.\n", name);
    elog_st_report(428, 1, name);
    return NETSVR_EC_INVALID_VALUE;
  }
  return 0;
}

sdint4 netsvr_cfg_sys_validate(void *, const char *self_name) {
  if (!S.inited) return NETSVR_EC_NOT_INITED;
  char text[1024];
  os_mutex2_enter(&S.mutex);
  // Starts as a failure, so every step can jump to out without setting it; only passing all the
  // steps makes it 0.
  sdint4 rc = NETSVR_EC_INVALID_VALUE;
  bool localhost_used = false;
  bool external = false;
  // Taken now because step 1 empties the pending list; the loop below also counts users who joined
  // a server in an earlier run.
  bool had_usr = S.n_pending_usr > 0;
  const char *self = self_name != nullptr ? self_name : S.self_name;
  for (netsvr_cfg *s = S.svr_first; s != nullptr && !had_usr; s = s->next) had_usr = s->n_usr > 0;
  // Steps 1 to 4: every pending user joins its server.
  while (S.pending_first != nullptr) {
    netusr_cfg *u = S.pending_first;
    int uid = u->id, sid = u->svr_id;
    if (u->name[0] == '\0' || !utl_is_valid_db_or_ins_name(u->name) || u->id == NETSVR_ID_NONE ||
        u->svr_id == NETSVR_ID_NONE) {
      snprintf(text, sizeof text, "Netusr[%s:%d] config is not completed netsvr[id:%d]", u->name,
               uid, sid);
      check_failed(429, text);
      elog_st_report(429, 3, u->name, uid, sid);
      goto out;
    }
    // Tested before the search for a server, so a user pointing at the configuration server gets
    // this message and not "cannot find netsvr".
    if (S.netcfg != nullptr && S.netcfg->id == u->svr_id) {
      snprintf(text, sizeof text, "Netusr[%s:%d] cannot belongs to netcfg[id:%d]", u->name, uid,
               sid);
      check_failed(430, text);
      elog_st_report(430, 3, u->name, uid, sid);
      goto out;
    }
    netsvr_cfg *s = nullptr;
    HASH_SEARCH(id_next, S.svr_by_id, u->svr_id, netsvr_cfg, s,
                s->id == u->svr_id && s != S.netcfg);
    if (s == nullptr) {
      snprintf(text, sizeof text, "Netusr[%s:%d] cannot find netsvr[id:%d]", u->name, uid, sid);
      check_failed(431, text);
      elog_st_report(431, 3, u->name, uid, sid);
      goto out;
    }
    // The head moves on first, because usr_append overwrites u->next. From here the server owns
    // the user, so a failure below still leaves it where the clean-up finds it.
    S.pending_first = u->next;
    if (S.pending_first == nullptr) S.pending_last = nullptr;
    S.n_pending_usr--;
    usr_append(s, u);
    if (s->n_usr > NETSVR_MAX_USR) {
      snprintf(text, sizeof text, "Too many netusrs on netsvr[name:%s id:%d]", s->name, (int)s->id);
      check_failed(432, text);
      elog_st_report(432, 2, s->name, (int)s->id);
      goto out;
    }
  }
  // Steps 5 to 7: the servers.
  for (netsvr_cfg *s = S.svr_first; s != nullptr; s = s->next) {
    // An empty name gets through this test on purpose and is reported as incomplete by the next
    // one.
    if (strlen(s->name) > NETSVR_SVR_NAME_MAX ||
        (s->name[0] != '\0' && !utl_is_valid_db_or_ins_name(s->name))) {
      snprintf(text, sizeof text,
               "Netsvr name %s is invalid,the length of the name should be less than or equal to "
               "16, and the name can only consist of _$A-Za-z0-9, the first character can't be a "
               "number",
               s->name);
      check_failed(0, text);
      goto out;
    }
    if (s->name[0] == '\0' || s->id == NETSVR_ID_NONE || s->n_addr == 0) {
      snprintf(text, sizeof text, "Netsvr[%s:%d] config is not completed", s->name, (int)s->id);
      check_failed(433, text);
      elog_st_report(433, 2, s->name, (int)s->id);
      goto out;
    }
    // The port list is rebuilt from the addresses on each run, so ports of an earlier run do not
    // count as duplicates. Ports 5000, 5001, 5000 fail at the third address, when the list holds
    // the first two.
    s->n_port = 0;
    for (udint4 i = 0; i < s->n_addr; i++) {
      for (udint4 j = 0; j < s->n_port; j++) {
        if (s->port_list[j] == s->port[i]) {
          snprintf(text, sizeof text,
                   "Netsvr has the same portnum, Netsvr[%s:%d] config is not completed", s->name,
                   (int)s->id);
          check_failed(434, text);
          elog_st_report(434, 2, s->name, (int)s->id);
          goto out;
        }
      }
      s->port_list[s->n_port++] = s->port[i];
      if (is_localhost(s->addr[i])) localhost_used = true;
      // One server address that is not local to this machine is enough to set this. It matters
      // only together with localhost_used, further down.
      if (!comm_is_local_ip(s->addr[i])) external = true;
    }
  }
  // Steps 8 to 11: the configuration server.
  {
    // The inner block ends the scope of c before the out label: C++ does not let the earlier gotos
    // jump over its initialisation.
    netsvr_cfg *c = S.netcfg;
    if (c == nullptr || c->id == NETSVR_ID_NONE || c->n_addr == 0 || c->name[0] == '\0' ||
        !utl_is_valid_db_or_ins_name(c->name)) {
      snprintf(text, sizeof text, "Netcfg[%s] config is not completed", self);
      // Printed without a newline, unlike the messages that go through check_failed.
      fputs(text, stderr);
      elog_st_report(435, 1, self);
      goto out;
    }
    c->n_port = 0;
    for (udint4 i = 0; i < c->n_addr; i++) {
      for (udint4 j = 0; j < c->n_port; j++) {
        if (c->port_list[j] == c->port[i]) {
          snprintf(text, sizeof text,
                   "Netsvr has the same portnum, Netsvr[%s:%d] config is not completed", c->name,
                   (int)c->id);
          check_failed(434, text);
          elog_st_report(434, 2, c->name, (int)c->id);
          goto out;
        }
      }
      c->port_list[c->n_port++] = c->port[i];
      if (is_localhost(c->addr[i])) localhost_used = true;
    }
    // A loopback address means something only on its own machine. So once one is used, the
    // addresses of the configuration server must be loopback too, and no server may have an
    // address outside this machine.
    if (localhost_used) {
      for (udint4 i = 0; i < c->n_addr; i++) {
        if (strcmp(c->addr[i], "127.0.0.1") != 0 && strcasecmp(c->addr[i], "localhost") != 0) {
          check_failed(436, "Netcfg must be localhost when netsvr use localhost");
          elog_st_report(436, 0);
          goto out;
        }
      }
      if (external) {
        check_failed(437, "Localhost is not allowed when external ip exists");
        elog_st_report(437, 0);
        goto out;
      }
    }
  }
  // Steps 12 to 14: the own node.
  rc = netsvr_cfg_set_self_cfg_for_netsvr_low(self);
  if (rc < 0) goto out;
  // The call above left 0 in rc, and the checks that follow rely on the failure value again.
  rc = NETSVR_EC_INVALID_VALUE;
  // A configuration server with nothing to manage is refused. In this case no server has been
  // moved out of the list, so n_svr is the full number of servers.
  if (S.self != nullptr && S.self == S.netcfg) {
    if (S.n_svr == 0) {
      check_failed(438, "Netcfg requires at least one netsvr");
      elog_st_report(438, 0);
      goto out;
    }
    if (!had_usr) {
      check_failed(0, "Netcfg requires at least one netusr");
      goto out;
    }
  }
  rc = 0;
out:
  os_mutex2_exit(&S.mutex);
  return rc;
}

// ---- lookups ----

netsvr_cfg *netsvr_cfg_find_by_id_low(udint2 id) {
  if (!S.inited) return nullptr;
  netsvr_cfg *s = nullptr;
  HASH_SEARCH(id_next, S.svr_by_id, id, netsvr_cfg, s, s->id == id);
  return s;
}

netsvr_cfg *netsvr_cfg_find_by_id(udint2 id) {
  if (!S.inited) return nullptr;
  os_mutex2_enter(&S.mutex);
  netsvr_cfg *s = netsvr_cfg_find_by_id_low(id);
  os_mutex2_exit(&S.mutex);
  return s;
}

// The fold only picks the cell; name_eq then decides, with or without regard to case as the ini
// says. A null name gives no match.
netsvr_cfg *netsvr_cfg_find_by_name_low(const char *name) {
  if (!S.inited || name == nullptr) return nullptr;
  const bool cs = case_sensitive();
  netsvr_cfg *s = nullptr;
  HASH_SEARCH(name_next, S.svr_by_name, name_fold(name), netsvr_cfg, s, name_eq(cs, s->name, name));
  return s;
}

netsvr_cfg *netsvr_cfg_find_by_name(const char *name) {
  if (!S.inited) return nullptr;
  os_mutex2_enter(&S.mutex);
  netsvr_cfg *s = netsvr_cfg_find_by_name_low(name);
  os_mutex2_exit(&S.mutex);
  return s;
}

// The signed result leaves room for -1 as "not found", since a stored number is never negative.
sdint4 netsvr_cfg_find_id_by_name_low(const char *name) {
  netsvr_cfg *s = netsvr_cfg_find_by_name_low(name);
  return s == nullptr ? -1 : s->id;
}

sdint4 netsvr_cfg_find_id_by_name(const char *name) {
  if (!S.inited) return -1;
  os_mutex2_enter(&S.mutex);
  sdint4 id = netsvr_cfg_find_id_by_name_low(name);
  os_mutex2_exit(&S.mutex);
  return id;
}

netusr_cfg *netusr_cfg_find_by_id_low(udint2 id) {
  if (!S.inited) return nullptr;
  netusr_cfg *u = nullptr;
  HASH_SEARCH(id_next, S.usr_by_id, id, netusr_cfg, u, u->id == id);
  return u;
}

netusr_cfg *netusr_cfg_find_by_id(udint2 id) {
  if (!S.inited) return nullptr;
  os_mutex2_enter(&S.mutex);
  netusr_cfg *u = netusr_cfg_find_by_id_low(id);
  os_mutex2_exit(&S.mutex);
  return u;
}

netusr_cfg *netsvr_cfg_find_usr_by_id_low(udint2 id) { return netusr_cfg_find_by_id_low(id); }
netusr_cfg *netsvr_cfg_find_usr_by_id(udint2 id) { return netusr_cfg_find_by_id(id); }

netusr_cfg *netsvr_cfg_find_usr_by_name_low(const char *name) {
  if (!S.inited || name == nullptr) return nullptr;
  const bool cs = case_sensitive();
  netusr_cfg *u = nullptr;
  HASH_SEARCH(name_next, S.usr_by_name, name_fold(name), netusr_cfg, u, name_eq(cs, u->name, name));
  return u;
}

netusr_cfg *netsvr_cfg_find_usr_by_name(const char *name) {
  if (!S.inited) return nullptr;
  os_mutex2_enter(&S.mutex);
  netusr_cfg *u = netsvr_cfg_find_usr_by_name_low(name);
  os_mutex2_exit(&S.mutex);
  return u;
}

// On a miss svr_id_out keeps the caller's value, unlike in netsvr_cfg_find_usr_id_by_name, which
// sets both outputs to -1 first.
sdint4 netusr_cfg_find_id_by_name_low(const char *name, sdint4 *svr_id_out) {
  netusr_cfg *u = netsvr_cfg_find_usr_by_name_low(name);
  if (u == nullptr) return -1;
  if (svr_id_out != nullptr) *svr_id_out = u->svr_id;
  return u->id;
}

sdint4 netusr_cfg_find_id_by_name(const char *name, sdint4 *svr_id_out) {
  if (!S.inited) return -1;
  os_mutex2_enter(&S.mutex);
  sdint4 id = netusr_cfg_find_id_by_name_low(name, svr_id_out);
  os_mutex2_exit(&S.mutex);
  return id;
}

// Walks the users of one server instead of the table, so a user of that number under another
// server is not returned. A null server gives null, which lets callers pass a lookup result
// straight in.
netusr_cfg *netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg *svr, udint2 id) {
  if (svr == nullptr) return nullptr;
  for (netusr_cfg *u = svr->usr_first; u != nullptr; u = u->next)
    if (u->id == id) return u;
  return nullptr;
}

sdint4 netsvr_cfg_find_usr_id_by_name(const char *name, sdint4 *usr_out, sdint4 *svr_out) {
  *usr_out = -1;
  *svr_out = -1;
  if (!S.inited) return NETSVR_EC_NOT_INITED;
  os_mutex2_enter(&S.mutex);
  netusr_cfg *u = netsvr_cfg_find_usr_by_name_low(name);
  if (u != nullptr) {
    *usr_out = u->id;
    *svr_out = u->svr_id;
  }
  os_mutex2_exit(&S.mutex);
  return u == nullptr ? NETSVR_EC_NO_USR : 0;
}

// Returns the name of the user, and only if it belongs to the given server. Negative numbers are
// refused before the cast, which would turn -1 into 65535.
const char *netsvr_cfg_get_name_by_id(sdint4 svr_id, sdint4 usr_id) {
  if (!S.inited || svr_id < 0 || usr_id < 0) return nullptr;
  os_mutex2_enter(&S.mutex);
  netusr_cfg *u =
      netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg_find_by_id_low((udint2)svr_id), (udint2)usr_id);
  os_mutex2_exit(&S.mutex);
  return u == nullptr ? nullptr : u->name;
}

// A usr_id of -1 asks about the server alone: (3, -1) succeeds whenever server 3 exists. Other
// negative numbers count as an unknown user, as does a user who belongs to a different server.
sdint4 netsvr_cfg_check_addr(sdint4 svr_id, sdint4 usr_id) {
  if (!S.inited || svr_id < 0) return NETSVR_EC_NO_SVR;
  os_mutex2_enter(&S.mutex);
  sdint4 rc = 0;
  if (netsvr_cfg_find_by_id_low((udint2)svr_id) == nullptr) {
    rc = NETSVR_EC_NO_SVR;
  } else if (usr_id != -1) {
    netusr_cfg *u = usr_id < 0 ? nullptr : netusr_cfg_find_by_id_low((udint2)usr_id);
    if (u == nullptr || u->svr_id != svr_id) rc = NETSVR_EC_NO_USR;
  }
  os_mutex2_exit(&S.mutex);
  return rc;
}

netsvr_cfg *netsvr_cfg_get_self(void) { return S.self; }
netsvr_cfg *netsvr_cfg_get_netcfg(void) { return S.netcfg; }
// The null test matters: before the own node is known both pointers may be null and would compare
// equal.
sdint4 netsvr_cfg_self_is_netcfg(void) { return S.self != nullptr && S.self == S.netcfg; }
sdint4 netsvr_cfg_get_netcfg_site_id(void) { return S.netcfg == nullptr ? -1 : S.netcfg->id; }

void netsvr_cfg_get_self_info(sdint4 *id_out, udint4 *n_out, udint2 *ports_out) {
  *id_out = -1;
  *n_out = 0;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  if (S.self != nullptr) {
    *id_out = S.self->id;
    *n_out = S.self->n_port;
    // ports_out needs room for every port of the own server. The list is the one validation built
    // or a received form brought.
    memcpy(ports_out, S.self->port_list, sizeof(udint2) * S.self->n_port);
  }
  os_mutex2_exit(&S.mutex);
}

void netsvr_cfg_get_site_info(udint2 svr_id, udint4 *n_out, char *hosts_out, udint2 *ports_out) {
  *n_out = 0;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  netsvr_cfg *s = netsvr_cfg_find_by_id_low(svr_id);
  if (s != nullptr) {
    *n_out = s->n_addr;
    // hosts_out is a flat array of rows of NETSVR_HOST_MAX + 1 bytes, so host i starts at i times
    // that width. The caller provides room for NETSVR_MAX_ADDR rows and as many ports.
    for (udint4 i = 0; i < s->n_addr; i++) {
      memcpy(hosts_out + i * (NETSVR_HOST_MAX + 1), s->addr[i], NETSVR_HOST_MAX + 1);
      ports_out[i] = s->port[i];
    }
  }
  os_mutex2_exit(&S.mutex);
}

void netsvr_cfg_get_site_id_arr(udint4 *n_out, udint2 *ids_out) {
  *n_out = 0;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  // Walks the list only, so the configuration server is not reported, nor is the own server once
  // validation has moved it to S.self.
  for (netsvr_cfg *s = S.svr_first; s != nullptr && *n_out < NETSVR_MAX_SVR; s = s->next)
    ids_out[(*n_out)++] = s->id;
  os_mutex2_exit(&S.mutex);
}

namespace {
// Appends from *n_out on, so the callers set it to 0 first. A null server yields no users.
void uid_arr(const netsvr_cfg *s, udint4 *n_out, udint2 *ids_out) {
  for (const netusr_cfg *u = s == nullptr ? nullptr : s->usr_first;
       u != nullptr && *n_out < NETSVR_MAX_USR; u = u->next)
    ids_out[(*n_out)++] = u->id;
}
}  // namespace

void netsvr_cfg_get_self_svr_uid_arr(udint4 *n_out, udint2 *ids_out) {
  *n_out = 0;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  uid_arr(S.self, n_out, ids_out);
  os_mutex2_exit(&S.mutex);
}

void netsvr_cfg_get_uid_arr_by_site_id(udint2 svr_id, udint4 *n_out, udint2 *ids_out) {
  *n_out = 0;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  uid_arr(netsvr_cfg_find_by_id_low(svr_id), n_out, ids_out);
  os_mutex2_exit(&S.mutex);
}

sdint4 netsvsr_cfg_get_one_local_usr(sdint4 svr_id, sdint4 usr_id) {
  if (!S.inited || svr_id < 0) return -1;
  os_mutex2_enter(&S.mutex);
  sdint4 found = -1;
  netsvr_cfg *s = netsvr_cfg_find_by_id_low((udint2)svr_id);
  // Takes the first user in list order whose number differs from usr_id; if there is none, the
  // result stays -1.
  for (netusr_cfg *u = s == nullptr ? nullptr : s->usr_first; u != nullptr; u = u->next) {
    if (u->id != usr_id) {
      found = u->id;
      break;
    }
  }
  os_mutex2_exit(&S.mutex);
  return found;
}

void netsvsr_cfg_get_one_far_usr(sdint4 *usr_out, sdint4 *svr_out) {
  *usr_out = -1;
  *svr_out = -1;
  if (!S.inited) return;
  os_mutex2_enter(&S.mutex);
  for (netsvr_cfg *s = S.svr_first; s != nullptr; s = s->next) {
    // The own server can be known in two ways, as a record or through netsvr_cfg_set_self_usr_id.
    // The -1 set at start-up matches no server, because stored numbers are not negative.
    if (s == S.self || s->id == S.self_svr_id || s->usr_first == nullptr) continue;
    *svr_out = s->id;
    *usr_out = s->usr_first->id;
    break;
  }
  os_mutex2_exit(&S.mutex);
}

sdint4 netsvr_cfg_chk_self_ip(void) {
  if (!S.inited) return NETSVR_EC_NOT_LOCAL;
  os_mutex2_enter(&S.mutex);
  sdint4 rc = S.self == nullptr ? NETSVR_EC_NOT_LOCAL : 0;
  // rc is tested first, so a missing own server is never dereferenced. The loop stops at the first
  // address that is not local.
  for (udint4 i = 0; rc == 0 && i < S.self->n_addr; i++)
    if (!comm_is_local_ip(S.self->addr[i])) rc = NETSVR_EC_NOT_LOCAL;
  os_mutex2_exit(&S.mutex);
  return rc;
}

}  // extern "C"

// ---- packed form ----

namespace {

// Writes the low byte first and moves the cursor, so the form is the same on every machine: 0x1234
// becomes 34 12.
void put16(udbyte *&p, udint2 v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
  p += 2;
}
void put32(udbyte *&p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
  p += 4;
}
// Writes no terminator; the length put in front of the text tells the reader where it ends.
void put_text(udbyte *&p, const char *text, udint4 len) {
  memcpy(p, text, len);
  p += len;
}

// A bounded reader of a received form: every read checks what is left.
struct In {
  const udbyte *p;
  udint4 left;
  // Stays false after the first failure, and later reads then return 0 or an empty view. That
  // allows a run of reads to be followed by a single check.
  bool ok = true;
  udint4 u(udint4 width) {
    if (!ok || left < width) {
      ok = false;
      return 0;
    }
    udint4 v = 0;
    // Assembles the low byte first, matching put16 and put32. The width may be 4 at most, the size
    // of v.
    for (udint4 i = 0; i < width; i++) v |= (udint4)p[i] << (8 * i);
    p += width;
    left -= width;
    return v;
  }
  // A text of len bytes, refused above max.
  std::string_view text(udint4 len, udint4 max) {
    if (!ok || len > max || left < len) {
      ok = false;
      return std::string_view();
    }
    // Points into the message without copying it, so the message must outlive the view. The text
    // has no terminator, which is why later code passes sizes or builds a std::string.
    std::string_view s((const char *)p, len);
    p += len;
    left -= len;
    return s;
  }
};

struct PackedUsr {
  udint2 id;
  std::string_view sect_name, name, host;
  udint2 svr_id, port;
};

// One record in decoded form, with its texts still in the message buffer. Nothing is allocated in
// the configuration until apply_svr copies them.
struct PackedSvr {
  udint2 id;
  std::string_view sect_name, name;
  udint4 n_addr;
  std::string_view addr[NETSVR_MAX_ADDR];
  udint2 port[NETSVR_MAX_ADDR];
  udint4 n_port;
  udint2 port_list[NETSVR_MAX_ADDR];
  std::vector<PackedUsr> usrs;
};

// Must read the fields in exactly the order netsvr_cfg_pack writes them.
bool read_svr(In &in, PackedSvr *s) {
  s->id = (udint2)in.u(2);
  s->sect_name = in.text(in.u(2), NETSVR_NAME_MAX);
  s->name = in.text(in.u(2), NETSVR_NAME_MAX);
  s->n_addr = in.u(4);
  // Counts are checked before their loops because they index fixed arrays. A count that could not
  // be read is 0, so its loop is skipped and the final check of ok reports the failure.
  if (s->n_addr > NETSVR_MAX_ADDR) return false;
  for (udint4 i = 0; i < s->n_addr; i++) {
    s->addr[i] = in.text(in.u(2), NETSVR_HOST_MAX);
    s->port[i] = (udint2)in.u(2);
  }
  s->n_port = in.u(4);
  if (s->n_port > NETSVR_MAX_ADDR) return false;
  for (udint4 i = 0; i < s->n_port; i++) s->port_list[i] = (udint2)in.u(2);
  udint4 n_usr = in.u(2);
  if (n_usr > NETSVR_MAX_USR) return false;
  s->usrs.resize(n_usr);
  for (PackedUsr &u : s->usrs) {
    u.id = (udint2)in.u(2);
    u.sect_name = in.text(in.u(2), NETSVR_NAME_MAX);
    u.name = in.text(in.u(2), NETSVR_NAME_MAX);
    u.svr_id = (udint2)in.u(2);
    // The host has a length of one byte, unlike the other texts, which use two; netusr_cfg_pack
    // does the same.
    u.host = in.text(in.u(1), NETSVR_HOST_MAX);
    u.port = (udint2)in.u(2);
  }
  return in.ok;
}

// Sets the changed flag only on a real difference, so receiving an identical form again reports no
// change. Not for the name fields of existing records: those are hash keys and need a delete and
// an add around the copy.
void set_name(char *field, size_t size, std::string_view v, udint4 *changed) {
  if (v != field) {
    copy_text(field, size, v.data(), v.size());
    *changed = 1;
  }
}

void drop_svr(netsvr_cfg *s) {
  svr_list_remove(s);
  svr_free(s, true);
}

// One received user of s: updated in place, or made anew (a user of that
// number under another server leaves it first).
sdint4 apply_usr(netsvr_cfg *s, const PackedUsr &p, udint4 *changed) {
  netusr_cfg *u = netsvr_cfg_find_usr_by_id_low_ex(s, p.id);
  if (u == nullptr) {
    netusr_cfg *elsewhere = netusr_cfg_find_by_id_low(p.id);
    if (elsewhere != nullptr && elsewhere->owner != nullptr) {
      // User numbers are unique across all servers, so the old record goes before the new one
      // takes its number.
      usr_remove(elsewhere->owner, elsewhere);
      usr_free(elsewhere, true);
    }
    u = new_usr(std::string(p.sect_name).c_str());
    if (u == nullptr) return NETSVR_EC_NO_MEMORY;
    // Number and name are filled in before the adds below, which compute the cells from them.
    u->id = p.id;
    copy_text(u->name, sizeof u->name, p.name.data(), p.name.size());
    usr_append(s, u);
    usr_id_add(u);
    usr_name_add(u);
    *changed = 1;
  } else if (p.name != u->name) {
    usr_name_del(u);
    copy_text(u->name, sizeof u->name, p.name.data(), p.name.size());
    usr_name_add(u);
    *changed = 1;
  }
  set_name(u->sect_name, sizeof u->sect_name, p.sect_name, changed);
  // An empty host in the message leaves the known one in place, while the port is always taken
  // over.
  if (!p.host.empty()) set_name(u->host, sizeof u->host, p.host, changed);
  if (u->svr_id != p.svr_id || u->port != p.port) *changed = 1;
  u->svr_id = p.svr_id;
  u->port = p.port;
  return 0;
}

sdint4 apply_svr(void *ctx, const PackedSvr &p, udint4 *changed) {
  // The number identifies a server across messages; a new name under a known number is a rename
  // and keeps the record and its users.
  netsvr_cfg *s = netsvr_cfg_find_by_id_low(p.id);
  if (s != nullptr && p.name != s->name) {
    svr_name_del(s);
    copy_text(s->name, sizeof s->name, p.name.data(), p.name.size());
    svr_name_add(s);
    *changed = 1;
  }
  if (s == nullptr) {
    s = new_svr(std::string(p.sect_name).c_str());
    if (s == nullptr) return NETSVR_EC_NO_MEMORY;
    s->id = p.id;
    copy_text(s->name, sizeof s->name, p.name.data(), p.name.size());
    // The length is compared first because the view has no terminator, and a longer name that
    // merely starts with these letters must not match.
    if (p.sect_name.size() == 6 && strncasecmp(p.sect_name.data(), "NETCFG", 6) == 0) {
      // A new configuration server replaces the old one.
      if (S.netcfg != nullptr) {
        // The own node was the record about to be freed. The unpacker looks it up again by name
        // once all records are in.
        if (S.self == S.netcfg) S.self = nullptr;
        svr_free(S.netcfg, true);
      }
      S.netcfg = s;
    } else {
      svr_list_append(s);
    }
    svr_id_add(s);
    svr_name_add(s);
    *changed = 1;
  }
  set_name(s->sect_name, sizeof s->sect_name, p.sect_name, changed);
  // The counts are compared first, so the loops below only read entries that both sides have.
  bool same = s->n_addr == p.n_addr && s->n_port == p.n_port;
  for (udint4 i = 0; same && i < p.n_addr; i++)
    same = p.addr[i] == s->addr[i] && p.port[i] == s->port[i];
  for (udint4 i = 0; same && i < p.n_port; i++) same = p.port_list[i] == s->port_list[i];
  if (!same) *changed = 1;
  memset(s->addr, 0, sizeof s->addr);
  s->n_addr = p.n_addr;
  for (udint4 i = 0; i < p.n_addr; i++) {
    copy_text(s->addr[i], sizeof s->addr[i], p.addr[i].data(), p.addr[i].size());
    s->port[i] = p.port[i];
  }
  s->n_port = p.n_port;
  memcpy(s->port_list, p.port_list, sizeof s->port_list);
  std::vector<udint2> ids;
  for (const PackedUsr &u : p.usrs) {
    sdint4 rc = apply_usr(s, u, changed);
    if (rc < 0) return rc;
    ids.push_back(u.id);
  }
  // Users of this server that the message did not mention are dropped, which makes the received
  // list complete and not an addition.
  return netsvr_remove_usrs_if_necessary(ctx, s, (udint4)ids.size(), ids.data(), changed);
}

}  // namespace

extern "C" {

// The fixed 11 bytes are the id, two name lengths, the server id and the port at 2 bytes each,
// plus 1 byte for the host length. Any change to netusr_cfg_pack has to be made here too.
udint4 netusr_cfg_len_calc(const netusr_cfg *usr) {
  return 11 + (udint4)strlen(usr->sect_name) + (udint4)strlen(usr->name) +
         (udint4)strlen(usr->host);
}

udint4 netsvr_cfg_len_calc(const netsvr_cfg *svr) {
  // The fixed 16 bytes are the id, two name lengths and the user count at 2 bytes each, plus the
  // address and port counts at 4 each. An address costs 4 more than its text: 2 for its length and
  // 2 for the port.
  udint4 len = 16 + (udint4)strlen(svr->sect_name) + (udint4)strlen(svr->name) + 2 * svr->n_port;
  for (udint4 i = 0; i < svr->n_addr; i++) len += 4 + (udint4)strlen(svr->addr[i]);
  for (const netusr_cfg *u = svr->usr_first; u != nullptr; u = u->next)
    len += netusr_cfg_len_calc(u);
  return len;
}

udint4 netsvr_cfg_sys_len_calc_low(void) {
  // The 8 bytes are the record count and the path length. The servers are then visited as in
  // netsvr_cfg_sys_pack, so that the result fits what it writes.
  udint4 len = 8 + (udint4)strlen(S.path);
  if (S.netcfg != nullptr) len += netsvr_cfg_len_calc(S.netcfg);
  if (S.self != nullptr && S.self != S.netcfg) len += netsvr_cfg_len_calc(S.self);
  for (const netsvr_cfg *s = S.svr_first; s != nullptr; s = s->next) len += netsvr_cfg_len_calc(s);
  return len;
}

udint4 netsvr_cfg_sys_len_calc(void) {
  if (!S.inited) return 0;
  os_mutex2_enter(&S.mutex);
  udint4 len = netsvr_cfg_sys_len_calc_low();
  os_mutex2_exit(&S.mutex);
  return len;
}

udint4 netusr_cfg_pack(udbyte *buf, const netusr_cfg *usr) {
  udbyte *p = buf;
  udint2 n1 = (udint2)strlen(usr->sect_name), n2 = (udint2)strlen(usr->name);
  udbyte n3 = (udbyte)strlen(usr->host);
  put16(p, usr->id);
  put16(p, n1);
  put_text(p, usr->sect_name, n1);
  put16(p, n2);
  put_text(p, usr->name, n2);
  put16(p, usr->svr_id);
  *p++ = n3;
  put_text(p, usr->host, n3);
  put16(p, usr->port);
  return (udint4)(p - buf);
}

udint4 netsvr_cfg_pack(udbyte *buf, const netsvr_cfg *svr) {
  udbyte *p = buf;
  udint2 n1 = (udint2)strlen(svr->sect_name), n2 = (udint2)strlen(svr->name);
  put16(p, svr->id);
  put16(p, n1);
  put_text(p, svr->sect_name, n1);
  put16(p, n2);
  put_text(p, svr->name, n2);
  put32(p, svr->n_addr);
  for (udint4 i = 0; i < svr->n_addr; i++) {
    udint2 n = (udint2)strlen(svr->addr[i]);
    put16(p, n);
    put_text(p, svr->addr[i], n);
    put16(p, svr->port[i]);
  }
  put32(p, svr->n_port);
  for (udint4 i = 0; i < svr->n_port; i++) put16(p, svr->port_list[i]);
  put16(p, (udint2)svr->n_usr);
  for (const netusr_cfg *u = svr->usr_first; u != nullptr; u = u->next) p += netusr_cfg_pack(p, u);
  return (udint4)(p - buf);
}

// len_io is the offset to start writing at and returns the end of the form, so it can follow other
// data in buf. The buffer must hold netsvr_cfg_sys_len_calc_low() bytes beyond that offset.
// Nothing here locks.
sdint4 netsvr_cfg_sys_pack(udbyte *buf, udint4 *len_io) {
  if (S.self == nullptr || S.netcfg == nullptr) return NETSVR_EC_INVALID_VALUE;
  udbyte *p = buf + *len_io;
  udint4 path_len = (udint4)strlen(S.path);
  // n_svr counts the list only. With three servers, one of them the own node, it is 2, and adding
  // the configuration server and the own one gives 4 records. If the own node is the configuration
  // server, only 1 is added.
  put32(p, S.n_svr + (S.self == S.netcfg ? 1 : 2));
  put32(p, path_len);
  put_text(p, S.path, path_len);
  p += netsvr_cfg_pack(p, S.netcfg);
  if (S.self != S.netcfg) p += netsvr_cfg_pack(p, S.self);
  for (const netsvr_cfg *s = S.svr_first; s != nullptr; s = s->next) p += netsvr_cfg_pack(p, s);
  *len_io = (udint4)(p - buf);
  return 0;
}

sdint4 netsvr_remove_usrs_if_necessary(void *, netsvr_cfg *svr, udint4 n, const udint2 *ids,
                                       udint4 *changed) {
  for (netusr_cfg *u = svr->usr_first; u != nullptr;) {
    netusr_cfg *next = u->next;
    bool kept = false;
    for (udint4 i = 0; i < n && !kept; i++) kept = ids[i] == u->id;
    // Unlinked first and freed second; the next pointer was saved above.
    if (!kept) {
      usr_remove(svr, u);
      usr_free(u, true);
      *changed = 1;
    }
    u = next;
  }
  return 0;
}

sdint4 netsvr_remove_svrs_if_necessary(void *, udint4 n, const udint2 *ids, udint4 *changed) {
  // One flag for each possible 16-bit number, so checking a server is a single index instead of a
  // search through ids.
  std::vector<bool> received(65536, false);
  for (udint4 i = 0; i < n; i++) received[ids[i]] = true;
  // Only the list is walked, so the configuration server and the own server survive even when the
  // message does not name them.
  for (netsvr_cfg *s = S.svr_first; s != nullptr;) {
    netsvr_cfg *next = s->next;
    if (!received[s->id]) {
      drop_svr(s);
      *changed = 1;
    }
    s = next;
  }
  return 0;
}

sdint4 netsvr_cfg_sys_unpack(void *ctx, udint4 len, const udbyte *buf, udint4 *changed_out) {
  udint4 changed = 0;
  if (changed_out != nullptr) *changed_out = 0;
  if (!S.inited) return NETSVR_EC_NOT_INITED;
  if (buf == nullptr) return NETSVR_EC_BAD_MSG;
  // The whole form is read and checked before anything changes, then read
  // again and taken in.
  In in{buf, len};
  udint4 count = in.u(4);
  if (!in.ok || count > NETSVR_MAX_RECORDS) return NETSVR_EC_BAD_MSG;
  in.text(in.u(4), NETSVR_PATH_MAX);  // the sender's path: the file here stays ours
  if (!in.ok) return NETSVR_EC_BAD_MSG;
  // Remembers the position of the first record, so the second pass can start there without reading
  // the header again.
  const In records = in;
  // Reused for every record: read_svr overwrites the counts and the entries they cover, and
  // resizes the user vector.
  PackedSvr p;
  for (udint4 i = 0; i < count; i++)
    if (!read_svr(in, &p)) return NETSVR_EC_BAD_MSG;
  in = records;
  os_mutex2_enter(&S.mutex);
  sdint4 rc = 0;
  std::vector<udint2> ids;
  for (udint4 i = 0; i < count; i++) {
    read_svr(in, &p);
    rc = apply_svr(ctx, p, &changed);
    // Leaving early also skips the removal below, which would otherwise drop servers only because
    // their records had not been reached.
    if (rc < 0) break;
    ids.push_back(p.id);
  }
  if (rc == 0) {
    // Runs before the own node is looked up, so the lookup sees the final set of servers.
    // S.self_name is the name given at set-up.
    netsvr_remove_svrs_if_necessary(ctx, (udint4)ids.size(), ids.data(), &changed);
    rc = netsvr_cfg_set_self_cfg_for_netsvr_low(S.self_name);
  }
  os_mutex2_exit(&S.mutex);
  // Reported on failure too, since records taken in before the error stay.
  if (changed_out != nullptr) *changed_out = changed;
  return rc < 0 ? rc : 0;
}

// ---- writer ----

namespace {

void key_line(ini_text_buf *b, const char *key, sdint4 v) {
  ini_text_buf_printf(b, "%-24s= %d\n", key, v);
}

void addr_text(ini_text_buf *b, const char *host, udint2 port) {
  // A host containing a colon is put in brackets so that the port can still be told apart: "::1"
  // with port 5000 becomes [::1]:5000.
  ini_text_buf_printf(b, strchr(host, ':') != nullptr ? "[%s]:%d" : "%s:%d", host, (int)port);
}

void write_svr(ini_text_buf *b, const netsvr_cfg *s) {
  ini_text_buf_printf(b, "\n[%s]\n", s->sect_name);
  key_line(b, "NETSVR_ID", s->id);
  ini_text_buf_printf(b, "%-24s= %s\n", "NETSVR_NAME", s->name);
  if (s->n_addr > 0) {
    ini_text_buf_printf(b, "%-24s= ", "NETSVR_ADDR");
    for (udint4 i = 0; i < s->n_addr; i++) {
      if (i > 0) ini_text_buf_printf(b, "/");
      addr_text(b, s->addr[i], s->port[i]);
    }
    ini_text_buf_printf(b, "\n");
  }
  // Users follow their server in the file, each with its own NETSVR_ID line, because the reader
  // joins them by that number and not by position.
  for (const netusr_cfg *u = s->usr_first; u != nullptr; u = u->next) {
    ini_text_buf_printf(b, "[%s]\n", u->sect_name);
    key_line(b, "NETSVR_ID", u->svr_id);
    key_line(b, "NETUSR_ID", u->id);
    ini_text_buf_printf(b, "%-24s= %s\n", "NETUSR_NAME", u->name);
    if (u->host[0] != '\0') {
      ini_text_buf_printf(b, "%-24s= ", "NETUSR_ADDR");
      addr_text(b, u->host, u->port);
      ini_text_buf_printf(b, "\n");
    }
  }
}

}  // namespace

sdint4 netsvr_cfg_sys_write_to_file(void *ctx, nts_cfg_sys_t *record) {
  if (!S.inited) return NETSVR_EC_NOT_INITED;
  // The mutex taken is the one in S, even when another record is written.
  nts_cfg_sys_t *r = record != nullptr ? record : &S;
  os_mutex2_enter(&S.mutex);
  elog_st_report(443, 0);
  ini_text_buf b;
  ini_text_buf_init(&b);
  const struct {
    const char *key;
    sdint4 v;
  } globals[] = {{"SVR_CELL_NUM", r->svr_cell_num},
                 {"CLIENT_CELL_NUM", r->client_cell_num},
                 {"RESVD_LET_PER_CELL", r->resvd_let_per_cell},
                 {"RECV_THREADS", r->recv_threads},
                 {"TASK_THREADS", r->task_threads},
                 {"MLNK_PER_ECARD", r->mlnk_per_ecard}};
  // A global of 0 counts as not set and is left out of the file.
  for (const auto &g : globals)
    if (g.v != 0) key_line(&b, g.key, g.v);
  // The configuration server and the own server are not in the list, so they are written first;
  // the comparison keeps one that fills both roles from appearing twice.
  if (r->netcfg != nullptr) write_svr(&b, r->netcfg);
  if (r->self != nullptr && r->self != r->netcfg) write_svr(&b, r->self);
  for (const netsvr_cfg *s = r->svr_first; s != nullptr; s = s->next) write_svr(&b, s);
  sdint4 rc = 0;
  // The writing calls above are not checked one by one; the buffer remembers a failure. The file
  // is replaced only when the whole text is there, so a shortage of memory leaves the existing
  // file as it was.
  if (b.failed)
    rc = NETSVR_EC_NO_MEMORY;
  else if (r->path[0] == '\0' || ini_file_replace((rt_env *)ctx, r->path, b.data, b.len) != 0)
    rc = NETSVR_EC_WRITE;
  ini_text_buf_free(&b);
  os_mutex2_exit(&S.mutex);
  return rc;
}

}  // extern "C"
