/*
 * Answers, sets and classifies configuration parameters by row number. A row is described by
 * kxini_alter_array_1 (pointers to its value in force, file value and default, its range, and its
 * offset in a record) and by kxini_extra_array (its type, width and built-in default). A getter
 * checks the number, answers the built-in default until the started flag is set, then tries the
 * tenant's value and last the process-wide record. A lent source, while one is set, takes over
 * ini_get_value2 and the node role and tenancy questions. The integer and double setters write
 * under the parameter mutex, which is made on first use; the getters read without taking it.
 */
#include "cfg_dll/ini.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini_tenant.h"
#include "err/elog.h"
#include "knl/rt_env.h"
#include "os/os_mem.h"
#include "os/os_sync.h"

// Row numbers whose write_flag ini_mark_infile has set; only the first infile_num entries count.
udint4 infile_arr[360];
udint4 infile_num;

// A plain int, because the inline getter reads it too; the code here goes through flags_word() for
// atomic access.
int ini_value2_flags = 0;

namespace {

// FLAG_STARTED once the records hold values (before, the getters answer the
// built-in defaults); FLAG_LENT while a source is lent. One word, so that the
// hot getter tests both with one load.
constexpr int FLAG_STARTED = 1, FLAG_LENT = 2;
static_assert(FLAG_STARTED == INI_VALUE2_FAST, "the inline getter tests the same word");
inline std::atomic_ref<int> flags_word() { return std::atomic_ref<int>(ini_value2_flags); }

// Holds the source's functions by value. Any of them may be null, so each is tested before it is
// called and has a fallback answer.
ini_seam g_lent = {};

os_mutex2 g_ini_mutex;
// 1 while g_ini_mutex exists. ini_enter reads it without a lock; g_mutex_making serialises making
// and freeing.
std::atomic<int> g_mutex_made{0};
std::mutex g_mutex_making;

// The cast makes a negative number huge (-1 becomes 4294967295), so one comparison rejects both
// ends.
inline bool valid(sdint4 n) { return (udint4)n < KXINI_COUNT; }
inline bool started() { return (flags_word().load(std::memory_order_relaxed) & FLAG_STARTED) != 0; }
inline bool lent() { return (flags_word().load(std::memory_order_relaxed) & FLAG_LENT) != 0; }
// Tests before writing, so that repeated calls leave the shared word alone. The OR keeps FLAG_LENT
// as it is.
inline void start() {
  if (!started()) flags_word().fetch_or(FLAG_STARTED, std::memory_order_relaxed);
}
inline udint4 u32_at(const void *p) { return *(const udint4 *)p; }
inline double dbl_at(const void *p) { return *(const double *)p; }

// The caller must have checked n. Rows that are not integers give 0 here; their double default is
// read straight from dflt.
udint4 builtin(sdint4 n) {
  const kxini_extra &x = kxini_extra_array[n];
  return x.type == INI_TYPE_INT ? (udint4)x.dflt : 0;
}

// The text of a row in one record: through the pointer for a long list.
const char *text_at(sdint4 n, void *field) {
  // For a list row the field holds a char pointer, not the text itself, so it has to be followed
  // once more.
  if (kxini_extra_array[n].type == INI_TYPE_LIST) {
    // LOAD_HTABLE is read from load_htable_all, not through its own pointer. The address of the
    // field tells which of the two records is meant.
    if (n == INI_LOAD_HTABLE && field == kxini_alter_array_1[n].value)
      return global_ini_info.load_htable_all;
    if (n == INI_LOAD_HTABLE && field == kxini_alter_array_1[n].file_value)
      return temp_ini_info.load_htable_all;
    const char *p = *(char **)field;
    return p ? p : "";
  }
  return (const char *)field;
}

// Stands in for the value in force while a source is lent: one without global_value yields the
// built-in default, not the record's value.
sdint4 lent_global(sdint4 para) {
  return g_lent.global_value ? g_lent.global_value(para) : ini_default_value(para);
}

// The null test on ctx comes first and also ends a recursion: is_dpc_mp and ini_get_dpc_tenancy
// may call ini_get_value, which comes back here, but with a null ctx.
bool multi_tenant_mp(void *ctx) { return ctx != nullptr && is_dpc_mp() && ini_get_dpc_tenancy(); }

// Per-thread copy of a tenant text: the node may be freed once its mutex is
// released.
thread_local char t_text[INI_TENANT_TEXT_SIZE];

// The result is either this thread's t_text, overwritten by its next tenant text read, or a
// pointer into the live record, which a later set changes. A caller that keeps the text must copy
// it.
const char *str_value(void *ctx, sdint4 n, udint4 selector) {
  if (!valid(n) || !started()) return "";
  const kxini_alterable &r = kxini_alter_array_1[n];
  if (multi_tenant_mp(ctx) && ini_tenant_read_text(ctx, n, selector, t_text)) return t_text;
  return text_at(n, selector == INI_TENANT_FILE ? r.file_value : r.value);
}

}  // namespace

// ---- Values by number ------------------------------------------------------

sdint4 ini_default_value(sdint4 n) { return valid(n) ? (sdint4)builtin(n) : 0; }

// Precedence is tenant, then session, then the value in force. A tenant read that returns 0 has no
// value to give and falls through to the next source.
udint4 ini_get_value(void *ctx, void *session, sdint4 n) {
  if (!valid(n)) return 0;
  if (!started()) return builtin(n);
  const kxini_alterable &r = kxini_alter_array_1[n];
  udint8 v;
  if (multi_tenant_mp(ctx) && ini_tenant_read(ctx, n, INI_TENANT_IN_FORCE, &v, nullptr))
    return (udint4)v;
  // Without a session buffer even a session parameter answers with the process-wide value.
  if ((r.kind == 3 || r.kind == INI_KIND_SESSION) && session != nullptr)
    return ini_get_sess_value(session, n);
  return u32_at(r.value);
}

namespace {

// The tenant's value is asked for only if the source itself calls n a tenant parameter and tenancy
// is on. If one of these functions is missing, the global answer is given.
__attribute__((noinline)) sdint4 value2_lent(void *ctx, sdint4 n) {
  if (ctx != nullptr && g_lent.is_tenant_para && g_lent.is_tenant_para(n) == 1 &&
      ini_get_dpc_tenancy() && g_lent.tenant_value)
    return g_lent.tenant_value(ctx, n);
  return lent_global(n);
}

// The host's test (slot 33) is asked only when a tenant is bound and
// DPC_TENANCY is set: without either the answer is the value in force anyway.
__attribute__((noinline)) sdint4 value2_env(void *ctx, sdint4 n) {
  if (global_ini_info.dpc_tenancy != 0 && ((rt_env *)ctx)->tenant_ini != nullptr &&
      global_cfg_hook.env_reads_tenant(ctx) == 1) {
    udint8 v;
    if (ini_tenant_read(ctx, n, INI_TENANT_IN_FORCE, &v, nullptr)) return (sdint4)(udint4)v;
  }
  return (sdint4)u32_at(kxini_alter_array_1[n].value);
}

}  // namespace

// Called per batch by the value and batch code: the value in force in a
// load or two, everything else out of line.
sdint4 ini_get_value2(void *ctx, sdint4 n) {
  // The word is loaded once, so all the tests below see the same state. Equality with FLAG_STARTED
  // (1) means started and not lent: 3 is started but lent, 2 is lent before the start, and both
  // leave the fast path.
  const int flags = flags_word().load(std::memory_order_relaxed);
  if (KX_LIKELY(flags == FLAG_STARTED && valid(n))) {
    if (ctx != nullptr && global_cfg_hook.env_reads_tenant != nullptr) return value2_env(ctx, n);
    return (sdint4)u32_at(kxini_alter_array_1[n].value);
  }
  // A lent source wins even before the records are started.
  if (flags & FLAG_LENT) return value2_lent(ctx, n);
  return valid(n) ? (sdint4)builtin(n) : 0;
}

// The argument what selects the answer: 0 the value in force, 1 the minimum, 2 the maximum,
// anything else the default. The range comes from the descriptor and is therefore available before
// the start too.
udint4 ini_get_value_ex(void *ctx, sdint4 n, sdint4 what) {
  if (!valid(n)) return 0;
  const kxini_alterable &r = kxini_alter_array_1[n];
  switch (what) {
    case 0:
      if (!started()) return builtin(n);
      // Only integer rows ask the tenant here, because the answer is taken from the integer output
      // of the read.
      if (kxini_extra_array[n].type == INI_TYPE_INT && multi_tenant_mp(ctx)) {
        udint8 v;
        if (ini_tenant_read(ctx, n, INI_TENANT_IN_FORCE, &v, nullptr)) return (udint4)v;
      }
      return u32_at(r.value);
    case 1:
      return r.min;
    case 2:
      return r.max;
    default:
      return started() ? u32_at(r.default_value) : builtin(n);
  }
}

double ini_get_double_value(void *ctx, sdint4 n) {
  if (!valid(n)) return 0;
  if (!started()) return kxini_extra_array[n].dflt;
  double d;
  if (multi_tenant_mp(ctx) && ini_tenant_read(ctx, n, INI_TENANT_IN_FORCE, nullptr, &d)) return d;
  return dbl_at(kxini_alter_array_1[n].value);
}

const char *ini_get_str_value(void *ctx, sdint4 n) {
  return str_value(ctx, n, INI_TENANT_IN_FORCE);
}

// Like ini_get_value, but for the value held for the file (file_value, or the tenant's
// INI_TENANT_FILE). The two differ after a set that touched only one of them. Sessions play no
// part.
udint4 ini_get_tmp_ini_value(void *ctx, sdint4 n) {
  if (!valid(n) || !started()) return valid(n) ? builtin(n) : 0;
  udint8 v;
  if (multi_tenant_mp(ctx) && ini_tenant_read(ctx, n, INI_TENANT_FILE, &v, nullptr))
    return (udint4)v;
  return u32_at(kxini_alter_array_1[n].file_value);
}

double ini_get_tmp_ini_double_value(void *ctx, sdint4 n) {
  if (!valid(n)) return 0;
  if (!started()) return kxini_extra_array[n].dflt;
  double d;
  if (multi_tenant_mp(ctx) && ini_tenant_read(ctx, n, INI_TENANT_FILE, nullptr, &d)) return d;
  return dbl_at(kxini_alter_array_1[n].file_value);
}

const char *ini_get_tmp_ini_str_value(void *ctx, sdint4 n) {
  return str_value(ctx, n, INI_TENANT_FILE);
}

// A session buffer keeps a parameter at the same offset as the ini_info record does, so one offset
// serves both. The kind of the row is not checked: the caller must know that the buffer holds this
// parameter.
udint4 ini_get_sess_value(const void *buf, sdint4 n) {
  if (!valid(n) || buf == nullptr) return 0;
  return u32_at((const char *)buf + kxini_alter_array_1[n].offset);
}

double ini_get_sess_value_double(const void *buf, sdint4 n) {
  if (!valid(n) || buf == nullptr) return 0;
  return dbl_at((const char *)buf + kxini_alter_array_1[n].offset);
}

// Only these two texts are read from the session buffer. Others give the process-wide text; with
// the null context no tenant is asked.
const char *ini_get_sess_value_string(const void *buf, sdint4 n) {
  if ((n == INI_SQLTUNE_CATEGORY || n == INI_BLOCK_ENCRYPTION_MODE) && buf != nullptr)
    return (const char *)buf + kxini_alter_array_1[n].offset;
  return ini_get_str_value(nullptr, n);
}

double ini_get_default_double_value(sdint4 n) {
  if (!valid(n)) return 0;
  return started() ? dbl_at(kxini_alter_array_1[n].default_value) : kxini_extra_array[n].dflt;
}

void ini_set_value(sdint4 n, udint4 v) { ini_set_value_low(n, v, 1); }

// Changes the value in force only and does not check it against min and max; that is left to the
// caller. Before the start, ini_enter makes the mutex and so sets the started flag, which lets the
// getters see the new value instead of the default.
void ini_set_value_low(sdint4 n, udint4 v, sdint4 log) {
  if (!valid(n)) return;
  const kxini_alterable &r = kxini_alter_array_1[n];
  ini_enter();
  udint4 old = u32_at(r.value);
  // The old value is read and reported inside the mutex, so that the logged pair belongs to this
  // change. Secret rows are never written to the log, and setting an equal value logs nothing.
  if (log == 1 && old != v && r.write_flag == 1 && !kxini_extra_array[n].secret)
    elog_st_report_cn(103, 0, 3, r.name, (int)old, (int)v);
  *(udint4 *)r.value = v;
  ini_leave();
}

void ini_set_double_value_low(sdint4 n, double v, sdint4 log) {
  if (!valid(n)) return;
  const kxini_alterable &r = kxini_alter_array_1[n];
  ini_enter();
  double old = dbl_at(r.value);
  if (log == 1 && old != v && r.write_flag == 1 && !kxini_extra_array[n].secret)
    elog_report_ex(ELOG_INFO, "INI parameter %s changed, the original value %f, new value %f\n",
                   r.name, old, v);
  *(double *)r.value = v;
  ini_leave();
}

// The value in force stays as it is, and nothing is logged.
void ini_set_file_value(sdint4 n, udint4 v) {
  if (!valid(n)) return;
  ini_enter();
  *(udint4 *)kxini_alter_array_1[n].file_value = v;
  ini_leave();
}

// A null text clears the parameter. The text need not be terminated; len decides how much is
// taken.
sdint4 ini_set_str_value_with_len(sdint4 n, const char *text, udint4 len) {
  if (!valid(n)) return 0;
  if (text == nullptr) {
    text = "";
    len = 0;
  }
  if (kxini_extra_array[n].type == INI_TYPE_LIST) {
    ini_set_long_str_value(n, 0, text, len);
    return 0;
  }
  const kxini_extra &x = kxini_extra_array[n];
  // The width includes the terminator, so a field of width 257 takes at most 256 bytes. Widening
  // len first keeps len + 1 from wrapping to 0.
  if (x.type != INI_TYPE_STR || (size_t)len + 1 > x.width) return INI_EC_TOO_LONG;
  // One trailing slash is dropped: "/log/" (len 5) is stored as "/log". A lone "/" stays, since
  // len must be above 1.
  if (n == INI_SVR_LOG_FILE_PATH && len > 1 && text[len - 1] == '/') len--;
  start();
  char *field = (char *)kxini_alter_array_1[n].value;
  // memmove, because text may point into the field that is being set.
  memmove(field, text, len);
  field[len] = '\0';
  return 0;
}

sdint4 ini_set_str_value(sdint4 n, const char *text) {
  return ini_set_str_value_with_len(n, text, text ? (udint4)strlen(text) : 0);
}

namespace {

// The buffer inside the record that a list uses while its text is short. Null means that n is not
// a list parameter.
char *inline_buf(ini_info *rec, sdint4 n) {
  switch (n) {
    case INI_RS_CACHE_TABLES:
      return rec->rs_cache_tables_buf;
    case INI_LOAD_TABLE:
      return rec->load_table_buf;
    case INI_LOAD_HTABLE:
      return rec->load_htable_buf;
    case INI_CLT_CACHE_TABLES:
      return rec->clt_cache_tables_buf;
    case INI_DB_FILE_NAME_CONVERT:
      return rec->db_file_name_convert_buf;
    default:
      return nullptr;
  }
}

char **list_ptr(ini_info *rec, sdint4 n) {
  switch (n) {
    case INI_RS_CACHE_TABLES:
      return &rec->rs_cache_tables;
    case INI_LOAD_TABLE:
      return &rec->load_table;
    case INI_LOAD_HTABLE:
      return &rec->load_htable;
    case INI_CLT_CACHE_TABLES:
      return &rec->clt_cache_tables;
    case INI_DB_FILE_NAME_CONVERT:
      return &rec->db_file_name_convert;
    default:
      return nullptr;
  }
}

// Must name the same parameters as inline_buf and list_ptr: ini_info_free uses both results for
// these numbers without a null test.
const sdint4 k_lists[] = {INI_RS_CACHE_TABLES, INI_LOAD_TABLE, INI_LOAD_HTABLE,
                          INI_CLT_CACHE_TABLES, INI_DB_FILE_NAME_CONVERT};

}  // namespace

// Stores a list text in the file record or in the record in force. A list starts in its inline
// buffer and moves to the heap when the text no longer fits; the pointer in the record shows which
// is in use. When memory runs out the call returns without storing the text.
void ini_set_long_str_value(sdint4 n, sdint4 to_file, const char *text, udint4 len) {
  ini_info *rec = to_file ? &temp_ini_info : &global_ini_info;
  char **pp = list_ptr(rec, n);
  if (pp == nullptr) return;
  if (text == nullptr) {
    text = "";
    len = 0;
  }
  char *inl = inline_buf(rec, n);
  // Taken before the next line fills in the pointer, since the choice of storage below depends on
  // whether there was any.
  bool none = *pp == nullptr;
  if (none && n != INI_DB_FILE_NAME_CONVERT) *pp = inl;
  if (n == INI_RS_CACHE_TABLES || n == INI_CLT_CACHE_TABLES) {
    if (len >= INI_CACHE_LIST_SIZE) return;  // ignored: the stored value stays
    // A cache list gets one heap block of the full INI_CACHE_LIST_SIZE the first time it outgrows
    // the inline buffer. Later texts of any accepted length reuse it, so the block is not
    // replaced.
    if (len >= INI_LIST_INLINE && *pp == inl) {
      char *heap = (char *)os_malloc(INI_CACHE_LIST_SIZE);
      if (heap == nullptr) return;
      *pp = heap;
    }
  } else if (none) {  // DB_FILE_NAME_CONVERT without storage
    // The load lists come here as well if their pointer was null. Room is then chosen by length
    // alone, as there is no old text to measure.
    if (len < INI_LIST_INLINE) {
      *pp = inl;
    } else {
      char *heap = (char *)os_malloc((size_t)len + 1);
      if (heap == nullptr) return;
      *pp = heap;
    }
  } else if (len >= INI_LIST_INLINE && len >= strlen(*pp)) {
    char *heap = (char *)os_malloc((size_t)len + 1);
    if (heap == nullptr) return;
    // The inline buffer is part of the record and must not be passed to os_free.
    if (*pp != inl) os_free(*pp);
    *pp = heap;
  }
  start();
  memmove(*pp, text, len);
  (*pp)[len] = '\0';
}

sdint4 ini_dynamic_version_inc(void) { return 0; }

// Releases what the record owns, not the record itself. Each list goes back to its empty inline
// buffer, so the record stays usable and a second call frees nothing twice.
void ini_info_free(ini_info *rec) {
  if (rec == nullptr) return;
  for (sdint4 n : k_lists) {
    char **pp = list_ptr(rec, n);
    char *inl = inline_buf(rec, n);
    if (*pp != nullptr && *pp != inl) os_free(*pp);
    *pp = inl;
    inl[0] = '\0';
  }
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    const kxini_extra &x = kxini_extra_array[n];
    if (!x.secret) continue;
    char *field = (char *)rec + kxini_alter_array_1[n].offset;
    // explicit_bzero, because an ordinary memset of a field that is not read again may be
    // optimised away. A text is wiped over its full width, not just up to its terminator.
    explicit_bzero(field, x.type == INI_TYPE_STR ? x.width : sizeof(udint4));
  }
}

// ---- Node roles --------------------------------------------------------------

sdint4 ini_get_dpc_mode(void) {
  // While a source is lent its answer counts, and a source without dpc_mode means no role at all;
  // the record is not consulted.
  if (lent()) return g_lent.dpc_mode ? g_lent.dpc_mode() : INI_DPC_MODE_NONE;
  return (sdint4)ini_get_value(nullptr, nullptr, INI_DPC_MODE);
}

sdint4 ini_get_dpc_tenancy(void) {
  // Brings any non-zero answer of the source down to 1.
  if (lent()) return g_lent.dpc_tenancy && g_lent.dpc_tenancy() != 0 ? 1 : 0;
  return (sdint4)ini_get_value(nullptr, nullptr, INI_DPC_TENANCY);
}

sdint4 ini_get_dpc_log_interval(void) {
  return (sdint4)ini_get_value(nullptr, nullptr, INI_DPC_LOG_INTERVAL);
}
udint4 ini_get_dpc_magic(void) { return global_ini_info.dpc_magic; }
void ini_set_dpc_magic(udint4 v) { global_ini_info.dpc_magic = v; }

// The position in the table plus one is the mode number, so the order is fixed: "sp" is found at
// index 2 and gives 3. 0 means null or unknown.
sdint4 ini_get_dpc_mode_by_name(const char *name) {
  static const char *const k_names[] = {"MP", "BP", "SP", "BS"};
  if (name == nullptr) return 0;
  for (int i = 0; i < 4; i++)
    if (strcasecmp(name, k_names[i]) == 0) return i + 1;
  return 0;
}

namespace {
// Bit m of the mask stands for mode m. With 0x1E (bits 1 to 4) mode 3 gives 1 and mode 0 gives 0.
// The range test comes first so that the shift is always defined.
inline sdint4 mode_in(unsigned mask) {
  sdint4 m = ini_get_dpc_mode();
  return m >= 0 && m < 8 && (mask >> m) & 1u ? 1 : 0;
}
}  // namespace

sdint4 is_dpc_sys(void) { return mode_in(0x1E); }
sdint4 is_dpc_mp(void) { return ini_get_dpc_mode() == INI_DPC_MODE_MP ? 1 : 0; }
sdint4 is_dpc_bp(void) { return mode_in(1u << 2); }
sdint4 is_dpc_sp(void) { return mode_in(1u << 3); }
sdint4 is_dpc_bs(void) { return mode_in(1u << 4); }
sdint4 is_dpc_bp_or_mp(void) { return mode_in((1u << 1) | (1u << 2)); }
sdint4 is_dpc_mp_or_bs(void) { return mode_in((1u << 1) | (1u << 4)); }
sdint4 is_dpc_bp_or_bs(void) { return mode_in((1u << 2) | (1u << 4)); }
sdint4 is_dpc_sp_or_bs(void) { return mode_in((1u << 3) | (1u << 4)); }
sdint4 is_dpc_sp_or_mp(void) { return mode_in((1u << 1) | (1u << 3)); }
// The mask has bits 2, 3 and 4, so a BS node answers 1 here too.
sdint4 is_dpc_sp_or_bp(void) { return mode_in((1u << 2) | (1u << 3) | (1u << 4)); }
sdint4 is_dpc_bp_or_mp_or_bs(void) { return mode_in((1u << 1) | (1u << 2) | (1u << 4)); }
sdint4 is_dpc_sp_or_mp_or_bs(void) { return mode_in((1u << 1) | (1u << 3) | (1u << 4)); }

// ---- Descriptors and names ---------------------------------------------------

kxini_alterable *ini_get_kxini_alterable_by_index(sdint4 n) {
  return valid(n) ? &kxini_alter_array_1[n] : nullptr;
}
kxini_alterable *ini_get_ini_info_by_index(sdint4 n) { return ini_get_kxini_alterable_by_index(n); }

// FNV-1a over the name with ASCII letters raised to upper case, so that names equal under
// strcasecmp hash alike. The order of kxini_name_index depends on this function: change one and
// the other must be rebuilt.
static udint4 name_hash(const char *name) {
  udint4 h = 0x811C9DC5u;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    unsigned c = *p;
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (h ^ c) * 0x01000193u;
  }
  return h;
}

// The whole hash of each slot's name, so that a probe compares names only
// where the hashes agree (the reader looks up every line's key).
static udint4 g_slot_hash[2048];
static std::once_flag g_slot_hash_once;

// Empty slots keep hash 0. That is harmless, as a probe looks for the 0xFFFF mark before it looks
// at the hash.
static void build_slot_hash() {
  for (udint4 i = 0; i < 2048; i++)
    if (kxini_name_index[i] != 0xFFFF)
      g_slot_hash[i] = name_hash(kxini_alter_array_1[kxini_name_index[i]].name);
}

// Open addressing with linear probing: the low 11 bits of the hash give the first slot, and slot
// 2047 is followed by slot 0. An empty slot ends the search, so the index must always keep at
// least one.
sdint4 ini_get_kxini_array_index(const char *name) {
  if (name == nullptr) return -1;
  std::call_once(g_slot_hash_once, build_slot_hash);
  const udint4 h = name_hash(name);
  for (udint4 i = h & 2047u;; i = (i + 1) & 2047u) {
    udint2 n = kxini_name_index[i];
    if (n == 0xFFFF) return -1;
    if (g_slot_hash[i] == h && strcasecmp(kxini_alter_array_1[n].name, name) == 0) return n;
  }
}

// Compares row by row without the index, and so gives the same answer even where the index does
// not match the names.
sdint4 ini_get_kxini_array_index_scan(const char *name) {
  if (name == nullptr) return -1;
  for (sdint4 n = 0; n < KXINI_COUNT; n++)
    if (strcasecmp(kxini_alter_array_1[n].name, name) == 0) return n;
  return -1;
}

const char *ini_get_para_name(sdint4 n) { return valid(n) ? kxini_alter_array_1[n].name : nullptr; }
sdint4 ini_get_para_num(void) { return KXINI_COUNT; }
sdint4 ini_get_kxini_count(void) { return KXINI_COUNT; }

// Either output may be null. For a number out of range both are left untouched, so the caller
// should set them beforehand.
void ini_get_integer_min_max_value(sdint4 n, udint4 *min_out, udint4 *max_out) {
  if (!valid(n)) return;
  if (min_out) *min_out = kxini_alter_array_1[n].min;
  if (max_out) *max_out = kxini_alter_array_1[n].max;
}

ini_info *ini_info_get(void) { return &global_ini_info; }
ini_info *ini_global_ini_info_get(void) { return &global_ini_info; }
ini_info *ini_global_temp_ini_info_get(void) { return &temp_ini_info; }
ini_info *ini_default_ini_info_get(void) { return &default_ini_info; }

// buf needs 257 bytes: 256 are copied whatever the length of the path, and the last is the
// terminator.
void ini_get_ini_path(char *buf) {
  memcpy(buf, global_ini_info.ini_path, 256);
  buf[256] = '\0';
}

// The position is the class number (0 is "files location", 6 is "cpu"), so entries may be added
// only at the end.
const char *ini_get_class_str(sdint4 cls) {
  static const char *const k_classes[] = {"files location",
                                          "instance name",
                                          "memory pool and buffer",
                                          "thread",
                                          "query",
                                          "select rate",
                                          "cpu",
                                          "checkpoint",
                                          "IO",
                                          "database",
                                          "pre-load table",
                                          "redo log",
                                          "redo",
                                          "transaction",
                                          "security",
                                          "compatibility",
                                          "drop table",
                                          "fast insert",
                                          "request trace",
                                          "system trace",
                                          "ecs",
                                          "monitor",
                                          "data watch",
                                          "for test only",
                                          "for context index",
                                          "rdma",
                                          "configuration file",
                                          "VLX",
                                          "mem only",
                                          "backup and restore",
                                          "no use"};
  return cls >= 0 && cls < (sdint4)(sizeof k_classes / sizeof k_classes[0]) ? k_classes[cls]
                                                                            : nullptr;
}

sdint4 ini_para_is_double(sdint4 n) {
  return valid(n) && kxini_extra_array[n].type == INI_TYPE_DOUBLE ? 1 : 0;
}
// Lists count as strings, although their field holds a pointer.
sdint4 ini_para_is_string(sdint4 n) {
  return valid(n) && (kxini_extra_array[n].type == INI_TYPE_STR ||
                      kxini_extra_array[n].type == INI_TYPE_LIST)
             ? 1
             : 0;
}
sdint4 ini_para_is_integer(sdint4 n) {
  return valid(n) && kxini_extra_array[n].type == INI_TYPE_INT ? 1 : 0;
}

sdint4 ini_para_is_integer_from_name(const char *name) {
  ini_enter();
  sdint4 n = ini_get_kxini_array_index(name);
  ini_leave();
  return n < 0 ? 0 : ini_para_is_integer(n);
}

sdint4 ini_para_is_double_from_name(const char *name) {
  ini_enter();
  sdint4 n = ini_get_kxini_array_index(name);
  ini_leave();
  return n < 0 ? 0 : ini_para_is_double(n);
}

// Tells whether 0 is a legal value of its own for n. It answers 1 only when v is 0 and n is
// listed; any other v gives 0.
sdint4 ini_maybe_zero(sdint4 n, udint4 v) {
  if (v != 0) return 0;
  switch (n) {
    case INI_RESULT_SET_LIMIT:
    case INI_SESSION_RESULT_SET_LIMIT:
    case INI_TS_SAFE_FREE_EXTENTS:
    case INI_AUDIT_SPACE_LIMIT:
    case INI_DW_PORT:
    case INI_HA_INST_CHECK_PORT:
    case INI_ARCH_SPACE_FREE_THRESHOLD:
    case INI_ELOG_ARCH_TIMEOUT:
      return 1;
    default:
      return 0;
  }
}

sdint4 ini_is_secret(sdint4 n) { return valid(n) && kxini_extra_array[n].secret ? 1 : 0; }

// ---- Classification ------------------------------------------------------------

namespace {

// The length is taken from the array type, so a list can grow without a count to maintain.
template <size_t N>
bool in(const sdint4 (&list)[N], sdint4 n) {
  for (sdint4 v : list)
    if (v == n) return true;
  return false;
}

// These lists hold bare row numbers. Inserting or removing a row in the parameter tables shifts
// the numbers after it, and the lists must follow.
const sdint4 k_invisible[] = {425, 551, 552, 554, 555, 556, 557, 583, 627, 628,
                              629, 630, 704, 713, 724, 725, 726, 727, 953, 954};
const sdint4 k_secini[] = {463, 464, 478, 479, 480, 482, 483, 486,
                           491, 495, 497, 731, 910, 973, 978};
const sdint4 k_tenant_forbid[] = {
    14,  16,  45,  121, 179, 186, 187, 280, 281, 283, 313, 340, 444, 461, 500, 514, 541,
    550, 551, 552, 553, 554, 555, 556, 557, 574, 577, 582, 586, 587, 588, 589, 599, 609,
    612, 613, 647, 668, 669, 670, 671, 718, 742, 747, 759, 789, 806, 807, 811, 819, 822,
    828, 852, 853, 858, 865, 876, 912, 922, 951, 952, 963, 976, 977, 987, 1080};
const sdint4 k_xbox[] = {742, 759, 976, 977};

const kxini_option_para k_option_paras[] = {{INI_CTL_PATH, 2},
                                            {INI_GLOBAL_EXTENT_SIZE, 0},
                                            {INI_GLOBAL_PAGE_SIZE, 0},
                                            {INI_GLOBAL_STR_CASE_SENSITIVE, 0},
                                            {INI_GLOBAL_CHARSET, 0},
                                            {INI_LENGTH_IN_CHAR, 0},
                                            {INI_INSTANCE_NAME, 2},
                                            {INI_PORT_NUM, 0},
                                            {INI_TIME_ZONE, 0},
                                            {INI_ENABLE_PAGE_CHECK, 0},
                                            {INI_EXTERNAL_CIPHER_ID, 0},
                                            {INI_EXTERNAL_HASH_ID, 0},
                                            {INI_EXTERNAL_CRYPTO_NAME, 2},
                                            {INI_USBKEY_FLAG, 0},
                                            {INI_DB_BLOCK_ENC_ID, 0},
                                            {INI_PAGE_ENC_SLICE_SIZE, 0},
                                            {INI_RLOG_ENC_KEY, 2},
                                            {INI_BLANK_PAD_MODE, 0},
                                            {INI_MAL_INI, 0},
                                            {INI_ARCH_INI, 0},
                                            {INI_MPP_INI, 0},
                                            {INI_USE_NEW_HASH, 0},
                                            {INI_GLOBAL_PRIV_FLAG, 0},
                                            {INI_CHAR_FIX_STORAGE, 0},
                                            {INI_SQL_LOG_FORBID, 0},
                                            {INI_PAGE_CHECK_ID, 0},
                                            {INI_GLOBAL_ENV_LABEL, 0},
                                            {INI_ENABLE_MAC, 0},
                                            {INI_PAGE_CHKSUM_POLICY, 0}};

}  // namespace

// Anything not listed is visible, including a number outside the table.
sdint4 ini_is_visible(sdint4 n) { return in(k_invisible, n) ? 0 : 1; }
sdint4 ini_is_secini(sdint4 n) { return in(k_secini, n) ? 1 : 0; }

sdint4 ini_is_kxinit_option_ini(sdint4 n) {
  for (const kxini_option_para &p : k_option_paras)
    if ((sdint4)p.para == n) return 1;
  return 0;
}

// A tenant is refused the union of three sets: the security list, the options of k_option_paras
// and the extra numbers of k_tenant_forbid.
sdint4 ini_is_dpc_tenant_forbid_ini(sdint4 n) {
  return ini_is_secini(n) || ini_is_kxinit_option_ini(n) || in(k_tenant_forbid, n) ? 1 : 0;
}

sdint4 ini_is_xbox(sdint4 n) { return in(k_xbox, n) ? 1 : 0; }

sdint4 ini_can_not_modify(sdint4 n) {
  if (!valid(n)) return 0;
  const kxini_alterable &r = kxini_alter_array_1[n];
  return r.kind == INI_KIND_READ_ONLY || r.visibility == 1 ? 1 : 0;
}

sdint4 ini_is_sys_para(sdint4 n) {
  return valid(n) && kxini_alter_array_1[n].kind == INI_KIND_DYNAMIC ? 1 : 0;
}

sdint4 ini_get_str_add_as_null(sdint4 k) { return k == 3 || k == 4 || k == 7 ? 1 : 0; }

// The sense is negative: 0 for the four backup and DFS parameters named here, 1 for every other
// number.
sdint4 ini_index_invalid_for_sp(sdint4 n) {
  return n == INI_CTL_BAK_PATH || n == INI_CTL_BAK_NUM || n == INI_BAK_PATH || n == INI_DFS_PATH
             ? 0
             : 1;
}

const kxini_option_para *ini_get_option_paras(void) { return k_option_paras; }
sdint4 ini_get_option_paras_count(void) {
  return (sdint4)(sizeof k_option_paras / sizeof k_option_paras[0]);
}

// A non-zero write_flag means already marked, so a row enters the array once. When the array is
// full the flag stays 0 too, which keeps flags and array in step. The mark is also what lets the
// setters log a change.
void ini_mark_infile(sdint4 n) {
  if (!valid(n) || kxini_alter_array_1[n].write_flag != 0) return;
  if (infile_num >= sizeof infile_arr / sizeof infile_arr[0]) return;
  kxini_alter_array_1[n].write_flag = 1;
  infile_arr[infile_num++] = (udint4)n;
}

// Goes through the array instead of the whole table, so it clears just the flags that
// ini_mark_infile set.
void ini_set_infile_value(void) {
  for (udint4 i = 0; i < infile_num; i++) kxini_alter_array_1[infile_arr[i]].write_flag = 0;
  infile_num = 0;
}

// ---- The parameter mutex -------------------------------------------------------

void ini_mutex_create(void) {
  std::lock_guard<std::mutex> g(g_mutex_making);
  // Checked again under the lock: two threads may both have seen 0 in ini_enter, and only the
  // first may create the mutex.
  if (g_mutex_made.load(std::memory_order_acquire)) return;
  os_mutex2_create(&g_ini_mutex);
  // Stored after the creation and with release order, so that a thread that reads 1 also sees a
  // finished mutex.
  g_mutex_made.store(1, std::memory_order_release);
  start();
}

// No thread may hold the mutex or wait for it at this point. The mark is cleared before the mutex
// is freed, so a thread that then reads 0 waits on g_mutex_making and afterwards makes a new one.
// FLAG_LENT survives.
void ini_mutex_free(void) {
  std::lock_guard<std::mutex> g(g_mutex_making);
  if (!g_mutex_made.load(std::memory_order_acquire)) return;
  g_mutex_made.store(0, std::memory_order_release);
  os_mutex2_free(&g_ini_mutex);
  flags_word().fetch_and(~FLAG_STARTED,
                         std::memory_order_relaxed);  // torn down: the defaults again
}

// Works without any set-up call. The first entry creates the mutex, and with it sets the started
// flag.
void ini_enter(void) {
  if (!g_mutex_made.load(std::memory_order_acquire)) ini_mutex_create();
  os_mutex2_enter(&g_ini_mutex);
}

void ini_leave(void) { os_mutex2_exit(&g_ini_mutex); }

// ---- A lent source ---------------------------------------------------------------

void ini_seam_set(const ini_seam *seam) {
  // The struct is copied, so the caller's may go away, but the functions it points to must stay
  // callable until the source is withdrawn with a null seam. The started flag is not touched, so
  // the getters then answer from the records or the defaults as before.
  if (seam) {
    g_lent = *seam;
    flags_word().fetch_or(FLAG_LENT, std::memory_order_relaxed);
  } else {
    flags_word().fetch_and(~FLAG_LENT, std::memory_order_relaxed);
    g_lent = ini_seam{};
  }
}
