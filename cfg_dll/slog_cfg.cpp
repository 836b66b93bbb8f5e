// SQL-log configuration: sqllog.ini read into slog_cfg, the per-request
// questions; see slog_cfg.h.
#include "cfg_dll/slog_cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mpp_cfg.h"
#include "knl/mem2_pool.h"
#include "os/os_dir.h"
#include "os/os_interlock.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

extern "C" {
slog_cfg *global_slog_cfg;
os_mutex2 slog_sqllog_ini_mutex;
}

namespace {

// The position in this array is the row number shared by the two bound arrays below and by the
// pointer array in global_apply, so a new key has to go to the same place in all four.
const char *const k_global[SLOG_N_GLOBAL] = {"BUF_TOTAL_SIZE", "BUF_SIZE", "BUF_KEEP_CNT",
                                             "PARAMS_DELAY", "PARAMS_BUF_MAX"};
const udint4 k_global_min[SLOG_N_GLOBAL] = {1024, 50, 1, 0, 1};
const udint4 k_global_max[SLOG_N_GLOBAL] = {1024000, 102400, 100, 2, 1024};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts src to size - 1 bytes and terminates it, so size must be at least 1.
void copy_text(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The host's text-to-number service; false when it refuses or is absent.
bool to_number(const char *text, sdint8 *out) {
  if (global_cfg_hook.str_to_int64 == nullptr) return false;
  return global_cfg_hook.str_to_int64(text, (udint4)strlen(text), out) >= 0;
}

// The comparison is unsigned, so one test also refuses negatives: -1 turns into 2^64 - 1, far
// above the upper bounds passed here.
bool in_range(sdint8 v, udint8 lo, udint8 hi) { return (udint8)v >= lo && (udint8)v <= hi; }

// Has a side effect: a path that passes the checks is created as a directory, and a path is
// adopted by the callers only when that call reports a nonzero result.
bool dir_ready(const char *path) {
  if (path[0] == '\0' || strlen(path) > SLOG_PATH_MAX || is_valid_pathname(path, 0) == 0)
    return false;
  return os_dir_create(path) != 0;
}

// Sets the text and both decoded masks together so that they agree. Callers run
// ini_check_sql_log_mask on the text first.
void set_trace(slog_mode *m, const char *text) {
  sdint8 v = ini_convert_sql_log_mask(text, 1);
  slog_decode_trace_mask_inner((udint4)v, &m->trace_mask1, &m->trace_mask2);
  copy_text(m->trace_text, sizeof m->trace_text, text);
}

// Appends a USERS value as the loader joins them.
void users_append(void *ctx, slog_mode *m, const char *v) {
  if (m->n_users_lines >= SLOG_USERS_LINES) return;
  // The first USERS line of a section discards the list copied from the public settings; later
  // lines of the same section add to it. init_with_public resets the line count for this reason.
  if (m->n_users_lines == 0) m->users[0] = '\0';
  m->n_users_lines++;
  size_t cur = strlen(m->users);
  size_t add = strlen(v) + (cur != 0 ? 1 : 0);
  // A value that would overflow the block is dropped whole, so no user name is cut in half. The
  // line still counts towards SLOG_USERS_LINES.
  if (cur + add > SLOG_BLOCK - 1) return;
  // The list moves from the inline buffer to a heap block once it outgrows it. From then on users
  // differs from users_inline, which is how slog_cfg_mode_clear knows that there is a block to
  // free.
  if (m->users == m->users_inline && cur + add > SLOG_LIST_INLINE - 1) {
    char *b = (char *)mem_malloc_ex(ctx, SLOG_BLOCK, __FILE__, __LINE__);
    if (b == nullptr) return;  // the list stays as it was
    memcpy(b, m->users_inline, cur + 1);
    m->users = b;
  }
  // The separator overwrites the old terminator and the copy brings a new one: "A" plus "B" has
  // cur 1 and add 2 and gives "A:B".
  if (cur != 0) m->users[cur++] = ':';
  memcpy(m->users + cur, v, strlen(v) + 1);
}

// Replaces the pattern rather than joining it. A short value returns to the inline buffer and
// frees the block, a longer one reuses or allocates the block, and one of SLOG_BLOCK bytes or more
// leaves the old pattern in place.
void fuzzy_set(void *ctx, slog_mode *m, const char *v) {
  size_t n = strlen(v);
  if (n < SLOG_LIST_INLINE) {
    if (m->fuzzy != m->fuzzy_inline) mem_free(ctx, m->fuzzy);
    m->fuzzy = m->fuzzy_inline;
  } else if (n < SLOG_BLOCK) {
    if (m->fuzzy == m->fuzzy_inline) {
      char *b = (char *)mem_malloc_ex(ctx, SLOG_BLOCK, __FILE__, __LINE__);
      if (b == nullptr) return;
      m->fuzzy = b;
    }
  } else {
    return;
  }
  memcpy(m->fuzzy, v, n + 1);
}

// One key line of a loaded section or of the head.
void decode_line_to_str(void *ctx, slog_mode *m, const char *line, char *key, char *value) {
  if (ini_is_empty_line(line)) return;
  // An empty value reaches this branch too. The second decoder tells an explicit "USERS=" or
  // "FUZZY_MATCH=" from a malformed line, so a section can clear what it took over from the public
  // settings.
  if (ini_decode_line(line, key, value) == 0 || value[0] == '\0') {
    if (slog_ini_decode_users_line(line, key, value) == 1 && value[0] == '\0') {
      if (strcasecmp(key, "USERS") == 0) m->users[0] = '\0';
      if (strcasecmp(key, "FUZZY_MATCH") == 0) m->fuzzy[0] = '\0';
    }
    return;
  }
  sdint8 n = 0;
  // n is meaningful just when this returns true. A value that is refused leaves the field at its
  // default or inherited setting.
  auto num = [&](udint8 lo, udint8 hi) { return to_number(value, &n) && in_range(n, lo, hi); };
  if (strcasecmp(key, "FILE_PATH") == 0) {
    if (dir_ready(value)) copy_text(m->file_path, sizeof m->file_path, value);
  } else if (strcasecmp(key, "PART_STOR") == 0) {
    if (num(0, 1)) m->part_stor = (udint4)n;
  } else if (strcasecmp(key, "SWITCH_MODE") == 0) {
    if (num(0, 3)) m->switch_mode = (udint4)n;
  } else if (strcasecmp(key, "SWITCH_LIMIT") == 0) {
    // No range test here, because the permitted range depends on SWITCH_MODE, which may come later
    // in the section. slog_cfg_switch_count_adjust settles it when the section ends.
    if (to_number(value, &n)) m->switch_limit = (udint4)n;
  } else if (strcasecmp(key, "ASYNC_FLUSH") == 0) {
    if (num(0, 1)) m->async_flush = (udint4)n;
  } else if (strcasecmp(key, "FILE_NUM") == 0) {
    if (num(2, 1024)) m->file_num = (udint4)n;
  } else if (strcasecmp(key, "ITEMS") == 0) {
    if (ini_check_sql_log_mask(value, 0)) {
      copy_text(m->item_text, sizeof m->item_text, value);
      m->item_mask = (udint8)ini_convert_sql_log_mask(value, 0);
    }
  } else if (strcasecmp(key, "SQL_TRACE_MASK") == 0) {
    if (ini_check_sql_log_mask(value, 1)) set_trace(m, value);
  } else if (strcasecmp(key, "MIN_EXEC_TIME") == 0) {
    if (num(0, 2147483647)) m->min_exec_time = (sdint4)n;
  } else if (strcasecmp(key, "EXECTIME_PREC_FLAG") == 0) {
    if (num(0, 1)) m->exectime_prec_flag = (udint4)n;
  } else if (strcasecmp(key, "USER_MODE") == 0) {
    if (num(0, 2)) m->user_mode = (udint4)n;
  } else if (strcasecmp(key, "USERS") == 0) {
    users_append(ctx, m, value);
  } else if (strcasecmp(key, "FUZZY_MATCH") == 0) {
    fuzzy_set(ctx, m, value);
  }
}

// A value outside the row's bounds is ignored and the present setting stays.
void global_apply(slog_cfg *cfg, sdint4 row, udint4 v) {
  if (!slog_global_in_range(row, v)) return;
  udint4 *f[SLOG_N_GLOBAL] = {&cfg->buf_total_size, &cfg->buf_size, &cfg->buf_keep_cnt,
                              &cfg->params_delay, &cfg->params_buf_max};
  *f[row] = v;
}

// A copy of the public settings under a name; -503 when a block is short.
sdint4 init_with_public(void *ctx, slog_mode *m, const slog_mode *pub, const char *name) {
  *m = *pub;
  // The structure copy also brought over pub's pointers, which lead to pub's own buffers. They are
  // redirected before anything can fail; otherwise clearing m would free blocks that pub owns.
  m->users = m->users_inline;
  m->fuzzy = m->fuzzy_inline;
  m->prev = m->next = nullptr;
  // A count of zero makes the section's first USERS line replace the inherited list instead of
  // extending it.
  m->n_users_lines = 0;
  copy_text(m->name, sizeof m->name, name);
  if (pub->users != pub->users_inline) {
    char *b = (char *)mem_malloc_ex(ctx, SLOG_BLOCK, __FILE__, __LINE__);
    if (b == nullptr) return SLOG_EC_NO_MEMORY;
    memcpy(b, pub->users, SLOG_BLOCK);
    m->users = b;
  }
  if (pub->fuzzy != pub->fuzzy_inline) {
    char *b = (char *)mem_malloc_ex(ctx, SLOG_BLOCK, __FILE__, __LINE__);
    if (b == nullptr) {
      // Gives back the users block obtained above; m itself stays with the caller.
      slog_cfg_mode_clear(ctx, m);
      return SLOG_EC_NO_MEMORY;
    }
    memcpy(b, pub->fuzzy, SLOG_BLOCK);
    m->fuzzy = b;
  }
  return 0;
}

// Appends a default mode to the tail of the list before it is filled in. If a later step fails,
// the mode is still linked and slog_cfg_free releases it.
slog_mode *new_mode(void *ctx, slog_cfg *cfg) {
  slog_mode *m = (slog_mode *)mem_malloc_ex(ctx, sizeof(slog_mode), __FILE__, __LINE__);
  if (m == nullptr) return nullptr;
  slog_cfg_mode_set_default(m);
  m->prev = cfg->last;
  if (cfg->last != nullptr)
    cfg->last->next = m;
  else
    cfg->first = m;
  cfg->last = m;
  cfg->n_mode++;
  return m;
}

sdint4 append_public(void *ctx, slog_cfg *cfg, const slog_mode *pub, const char *name) {
  slog_mode *m = new_mode(ctx, cfg);
  if (m == nullptr) return SLOG_EC_NO_MEMORY;
  // init_with_public clears both links. The back link is saved and put back; the forward link may
  // stay null because this mode is the last one.
  slog_mode *prev = m->prev;
  sdint4 rc = init_with_public(ctx, m, pub, name);
  m->prev = prev;
  return rc;
}

// Names compared without regard to case (ASCII letters).
inline bool same_name(const char *a, const char *b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    // Letters are folded just for bytes that differ, so 'a' against 'A' becomes 65 against 65
    // while equal bytes skip the work.
    if (x != y) {
      if (x >= 'a' && x <= 'z') x = (char)(x - 32);
      if (y >= 'a' && y <= 'z') y = (char)(y - 32);
      if (x != y) return false;
    }
    if (x == '\0') return true;
  }
}

// A union of 0 means that no item was selected, which counts as wanting them, except for the
// client item, which has to be asked for by its own bit.
bool need_write(const slog_cfg *cfg, udint8 item) {
  udint8 u = cfg->item_union;
  if (item == SLOG_ITEM_CLIENT) return (u & SLOG_ITEM_CLIENT) != 0;
  return u == 0 || (u & item) != 0;
}

void set_svr_log_name(const char *names) {
  ini_enter();
  ini_set_str_value(INI_SVR_LOG_NAME, names);
  ini_leave();
}

// The file as a whole image: 1 read, 0 missing or unreadable, -140 not a
// regular file (opened without blocking, so a FIFO never holds the reader).
sdint4 read_image(const char *path, char **out, udint4 *len) {
  // The file mutex covers the read alone; parsing then works on the image in memory. When 1 is
  // returned the caller releases the image with os_free.
  sqllog_ini_enter();
  sdint4 rc = ini_read_file_image(path, 0, out, len);
  sqllog_ini_exit();
  return rc;
}

// Keeps the library's out-of-line copy of the inline item test.
__attribute__((used)) sdint4 (*const k_need_write_item)(udint8) = slog_need_write_item;

}  // namespace

extern "C" {

// ---- file mutex and the live record ----------------------------------------

void sqllog_ini_mutex_create(void) { os_mutex2_create(&slog_sqllog_ini_mutex); }
void sqllog_ini_mutex_free(void) { os_mutex2_free(&slog_sqllog_ini_mutex); }
void sqllog_ini_enter(void) { os_mutex2_enter(&slog_sqllog_ini_mutex); }
void sqllog_ini_exit(void) { os_mutex2_exit(&slog_sqllog_ini_mutex); }

// The buffer must hold SLOG_PATH_MAX + 16 bytes. Without a configured directory the bare file name
// is used, relative to the working directory.
void slog_get_sqllog_ini_path(char *buffer) {
  const char *dir = ini_get_str_value(nullptr, INI_CONFIG_PATH);
  if (dir == nullptr || dir[0] == '\0')
    snprintf(buffer, SLOG_PATH_MAX + 16, "%s", "sqllog.ini");
  else
    snprintf(buffer, SLOG_PATH_MAX + 16, "%s%s%s", dir, "/", "sqllog.ini");
}

sdint4 slog_cfg_init(void *ctx) {
  slog_cfg *cfg = (slog_cfg *)mem_malloc_ex(ctx, sizeof(slog_cfg), __FILE__, __LINE__);
  if (cfg == nullptr) return SLOG_EC_NO_MEMORY;
  // Defaults are filled in before the pointer is published, so global_slog_cfg does not lead to an
  // uninitialised record. On -503 it is left as it was.
  slog_cfg_set_default(cfg);
  global_slog_cfg = cfg;
  return 0;
}

// Frees the record alone. The modes and the user table hang off it, so slog_cfg_free or
// slog_cfg_close has to run first.
void slog_cfg_deinit(void *ctx) {
  mem_free(ctx, global_slog_cfg);
  global_slog_cfg = nullptr;
}

slog_cfg *slog_get_cfg(void) { return global_slog_cfg; }

// Overwrites the list and table pointers without freeing them, so it is meant for a new or already
// emptied record. The highest possible min_exec_time is the starting point for the minimum taken
// in slog_cfg_load_info.
void slog_cfg_set_default(slog_cfg *cfg) {
  memset(cfg, 0, sizeof *cfg);
  cfg->min_exec_time = 2147483647;
  cfg->buf_total_size = 10240;
  cfg->buf_size = 1024;
  cfg->buf_keep_cnt = 6;
  cfg->params_delay = 0;
  cfg->params_buf_max = 512;
  cfg->trace_mask1 = 1;
  cfg->trace_mask2 = 1;
}

// Zeroes the mode without releasing blocks, so a used mode needs slog_cfg_mode_clear first.
// switch_limit stays 0 here, and slog_cfg_switch_count_adjust turns that into 128 for switch mode
// 2.
void slog_cfg_mode_set_default(slog_mode *m) {
  memset(m, 0, sizeof *m);
  copy_text(m->name, sizeof m->name, "<DEFAULT>");
  copy_text(m->file_path, sizeof m->file_path, "../log");
  m->switch_mode = 2;
  m->file_num = 5;
  m->async_flush = 1;
  copy_text(m->item_text, sizeof m->item_text, "0");
  copy_text(m->trace_text, sizeof m->trace_text, "1");
  m->trace_mask1 = 1;
  m->trace_mask2 = 1;
  m->users = m->users_inline;
  m->fuzzy = m->fuzzy_inline;
}

// Frees the heap blocks but not the mode. The pointers go back to the inline buffers, so a second
// call frees nothing.
void slog_cfg_mode_clear(void *ctx, slog_mode *m) {
  if (m->users != m->users_inline) mem_free(ctx, m->users);
  if (m->fuzzy != m->fuzzy_inline) mem_free(ctx, m->fuzzy);
  m->users = m->users_inline;
  m->fuzzy = m->fuzzy_inline;
  m->users_inline[0] = '\0';
  m->fuzzy_inline[0] = '\0';
}

// A limit outside its mode's range is replaced by that mode's default, not clamped: in mode 3,
// 40000 becomes 60 and not 30000. Mode 0 leaves the limit alone. Run it once both mode and limit
// are known; repeating it changes nothing.
void slog_cfg_switch_count_adjust(slog_mode *m) {
  udint4 v = m->switch_limit;
  switch (m->switch_mode) {
    case 1:
      if (v < 1000 || v > 10000000) m->switch_limit = 100000;
      break;
    case 2:
      if (v < 1 || v > 2000) m->switch_limit = 128;
      break;
    case 3:
      if (v < 1 || v > 30000) m->switch_limit = 60;
      break;
    default:
      break;
  }
}

sdint4 slog_is_global_key(const char *key, sdint4 *row) {
  for (sdint4 i = 0; i < SLOG_N_GLOBAL; i++) {
    if (strcasecmp(key, k_global[i]) == 0) {
      if (row != nullptr) *row = i;
      return 1;
    }
  }
  return 0;
}

sdint4 slog_global_in_range(sdint4 row, udint4 v) {
  return row >= 0 && row < SLOG_N_GLOBAL && v >= k_global_min[row] && v <= k_global_max[row];
}

// Splits one value into two groups plus bits that go into both. If just one group has bits, the
// other gets 1 as a filler: 2 gives masks 2 and 1, and 0x400000 gives 1 and 0x400000. A value with
// shared bits alone gets no filler, so 0x4000000 gives 0x4000000 twice; 0 gives 0 twice.
void slog_decode_trace_mask_inner(udint4 value, udint4 *mask1, udint4 *mask2) {
  udint4 low = value & 0x1FFFFu;
  udint4 high = value & 0x0BC00001u;
  udint4 shared = value & 0x74200000u;
  udint4 m1 = low, m2 = high;
  if (low == 0)
    m1 = high != 0 ? 1 : 0;
  else if (high == 0)
    m2 = 1;
  *mask1 = m1 | shared;
  *mask2 = m2 | shared;
}

// Returns the number of names stored; out needs SLOG_ARR_MAX rows. Empty and blank pieces are
// skipped and duplicates are kept: " a, ,b" split at ',' gives "a" and "b".
sdint4 slog_ini_get_str_arr(const char *text, char (*out)[SLOG_NAME_MAX + 1], char sep) {
  sdint4 n = 0;
  const char *p = text;
  while (*p != '\0' && n < SLOG_ARR_MAX) {
    const char *e = strchr(p, sep);
    if (e == nullptr) e = p + strlen(p);
    size_t len = (size_t)(e - p);
    // The length is tested before blanks are trimmed, so the trimmed name fits its row; a piece
    // that is too long is skipped, not cut.
    if (len != 0 && len <= SLOG_NAME_MAX) {
      const char *b = p, *f = e;
      while (b < f && is_blank(*b)) b++;
      while (f > b && is_blank(f[-1])) f--;
      if (f > b) {
        memcpy(out[n], b, (size_t)(f - b));
        out[n][f - b] = '\0';
        n++;
      }
    }
    if (*e == '\0') break;
    p = e + 1;
  }
  return n;
}

// Returns 1 for a line with a key and a well-formed value, even an empty one, which
// decode_line_to_str relies on. key and value need INI_LINE_MAX + 1 bytes each.
sdint4 slog_ini_decode_users_line(const char *line, char *key, char *value) {
  key[0] = value[0] = '\0';
  if (line == nullptr || line[0] == '\0' || line[0] == '=') return 0;
  const char *eq = strchr(line, '=');
  if (eq == nullptr) return 0;
  const char *b = line, *e = eq;
  while (b < e && is_blank(*b)) b++;
  while (e > b && is_blank(e[-1])) e--;
  if (e == b) return 0;
  size_t kl = (size_t)(e - b) < INI_LINE_MAX ? (size_t)(e - b) : INI_LINE_MAX;
  memcpy(key, b, kl);
  key[kl] = '\0';
  const char *v = eq + 1;
  while (is_blank(*v)) v++;
  size_t o = 0;
  // In quotes, '#' and ';' are ordinary characters and a doubled quote stands for one: 'a''b'
  // gives a'b. Text after the closing quote is ignored. Without quotes, '#' or ';' ends the value.
  if (*v == '\'') {
    for (v++;; v++) {
      // The line ended before the closing quote: the value is emptied and the line refused, though
      // key keeps its text.
      if (*v == '\0') {
        value[0] = '\0';
        return 0;
      }
      if (*v == '\'') {
        if (v[1] != '\'') break;
        v++;
      }
      // Characters over the limit are dropped, but the scan goes on to find the closing quote.
      if (o < INI_LINE_MAX) value[o++] = *v;
    }
    value[o] = '\0';
    return 1;
  }
  while (*v != '\0' && *v != '#' && *v != ';' && o < INI_LINE_MAX) value[o++] = *v++;
  while (o > 0 && is_blank(value[o - 1])) o--;
  value[o] = '\0';
  return 1;
}

// ---- loading ---------------------------------------------------------------

sdint4 slog_cfg_load_info(void *ctx, slog_cfg *cfg, sdint4 only_named, slog_mode *out_default) {
  // Lines before the first section header fill pub, and each accepted section starts as a copy of
  // pub and then overrides it. With only_named 0 the sections are loaded and the head is handed to
  // out_default; with 1 just those named in SVR_LOG_NAME are taken and the summary fields of cfg
  // are computed. Returns 1 when the file was read, 0 when it was missing or unreadable, negative
  // on failure.
  char path[SLOG_PATH_MAX + 16];
  slog_get_sqllog_ini_path(path);
  char *image = nullptr;
  udint4 len = 0;
  sdint4 rc = read_image(path, &image, &len);
  if (rc < 0) return rc;
  if (rc == 0) {
    if (only_named == 0) return 0;
    // Without a file the server's own parameters supply a single mode. The summary fields it sets
    // must be ready before the session text is built from them.
    rc = slog_cfg_use_kx_cfg(ctx, cfg);
    if (rc < 0) return rc;
    slog_build_nsess_log_infos(ctx, cfg);
    set_svr_log_name("<DEFAULT>");
    return 0;
  }
  char *bufs = (char *)os_malloc(3 * INI_LINE_BUF);
  if (bufs == nullptr) {
    os_free(image);
    return SLOG_EC_NO_MEMORY;
  }
  char *line = bufs, *key = bufs + INI_LINE_BUF, *value = bufs + 2 * INI_LINE_BUF;
  slog_mode pub;
  slog_cfg_mode_set_default(&pub);
  char wanted[SLOG_ARR_MAX][SLOG_NAME_MAX + 1];
  sdint4 n_wanted = 0;
  if (only_named == 1)
    n_wanted = slog_ini_get_str_arr(ini_get_str_value(nullptr, INI_SVR_LOG_NAME), wanted, ',');
  // Loaded names, bounded by what SVR_LOG_NAME holds: a name that does not
  // fit whole is left out of the list.
  char names[257] = "";
  slog_mode *cur = &pub;
  bool loading = true;
  sdint4 n_loaded = 0;
  rc = 1;
  udint4 pos = 0;
  while (pos < len) {
    udint4 next = pos;
    ini_read_line(image, pos, line, INI_LINE_MAX, &next, len);
    // Ends the loop if the reader made no progress, which would otherwise repeat forever.
    if (next <= pos) break;
    pos = next;
    if (ini_is_empty_line(line)) continue;
    sdint4 row = -1;
    // Global keys are tested before section headers and the loading flag, so they take effect in
    // the head and even inside a skipped section.
    if (ini_decode_line(line, key, value) == 1 && slog_is_global_key(key, &row)) {
      global_apply(cfg, row, (udint4)strtoul(value, nullptr, 0));
      continue;
    }
    char name[INI_SUBNAME_MAX + 1];
    if (line[0] == '[' && ini_decode_subname(line, name) == 1) {
      if (loading) {
        // A header closes the section before it, so its limit can now be settled. For the head
        // this happens before the first copy: a default limit of 0 becomes 128, and a section that
        // then sets just SWITCH_MODE=1 ends up with 100000, since 128 is below 1000.
        slog_cfg_switch_count_adjust(cur);
        // Nothing more is needed when no name was asked for, as the head alone is used then, or
        // when the wanted number of sections is loaded. The rest of the file, global keys
        // included, is not read.
        if ((only_named == 1 && n_wanted == 0) || (n_wanted != 0 && n_loaded == n_wanted)) {
          loading = false;
          cur = nullptr;
          break;
        }
      }
      // The two reserved names are skipped as sections, along with their lines.
      bool take = name[0] != '\0' && strcasecmp(name, "<DEFAULT>") != 0 &&
                  strcasecmp(name, "<PUBLIC>") != 0;
      if (take && only_named == 1) {
        bool found = false;
        for (sdint4 i = 0; i < n_wanted && !found; i++) found = strcasecmp(wanted[i], name) == 0;
        take = found;
      }
      loading = take;
      if (!take) continue;
      if (only_named == 1 && strlen(names) + strlen(name) + 1 <= 256) {
        strcat(names, name);
        strcat(names, ",");
      }
      rc = append_public(ctx, cfg, &pub, name);
      if (rc < 0) break;
      cur = cfg->last;
      n_loaded++;
      continue;
    }
    if (loading) decode_line_to_str(ctx, cur, line, key, value);
  }
  // The last section has no header after it, so its limit is settled here. After the early stop
  // above, loading is false and this is skipped.
  if (rc >= 0 && loading && cur != nullptr) slog_cfg_switch_count_adjust(cur);
  os_free(bufs);
  os_free(image);
  // pub may own heap blocks and is cleared on each way out from here on. Modes already appended
  // stay in cfg for its owner to free.
  if (rc < 0) {
    slog_cfg_mode_clear(ctx, &pub);
    return rc;
  }
  if (only_named == 0) {
    if (out_default != nullptr) {
      // A deep copy, so pub can be cleared right after; the caller has to clear out_default.
      rc = init_with_public(ctx, out_default, &pub, "<DEFAULT>");
      if (rc < 0) {
        slog_cfg_mode_clear(ctx, &pub);
        return rc;
      }
    }
    slog_cfg_mode_clear(ctx, &pub);
    return 1;
  }
  // No section was taken, so the head's settings become the one mode and cfg does not end up
  // without modes.
  if (cfg->n_mode == 0) {
    slog_cfg_switch_count_adjust(&pub);
    rc = append_public(ctx, cfg, &pub, "<DEFAULT>");
    if (rc < 0) {
      slog_cfg_mode_clear(ctx, &pub);
      return rc;
    }
    copy_text(names, sizeof names, "<DEFAULT>");
  } else if (names[0] != '\0') {
    // Drops the comma left after the last name: "A,B," becomes "A,B".
    names[strlen(names) - 1] = '\0';
  }
  // min_exec_time is not reset with these, so cfg has to arrive with the default of 2147483647; an
  // older, lower value would survive the minimum below.
  cfg->part_stor = 0;
  cfg->item_union = 0;
  cfg->prec_flag = 0;
  for (slog_mode *m = cfg->first; m != nullptr; m = m->next) {
    cfg->part_stor |= m->part_stor;
    cfg->item_union |= m->item_mask;
    if (m->min_exec_time < cfg->min_exec_time) cfg->min_exec_time = m->min_exec_time;
    cfg->prec_flag |= m->exectime_prec_flag;
  }
  // A mode with mask 0 selects no particular item, so the union must not be narrowed by the
  // others: modes with 0 and 0x200 give 0xFFF, not 0x200.
  for (slog_mode *m = cfg->first; m != nullptr; m = m->next)
    if (m->item_mask == 0) cfg->item_union |= 0xFFF;
  cfg->trace_mask1 = cfg->trace_mask2 = 0;
  for (slog_mode *m = cfg->first; m != nullptr; m = m->next) {
    // A mode with bit 0 in both masks settles the union as 1 and 1, whatever the other modes hold.
    // Bit 0 in one mask alone may be just the filler from slog_decode_trace_mask_inner.
    if ((m->trace_mask1 & 1) != 0 && (m->trace_mask2 & 1) != 0) {
      cfg->trace_mask1 = cfg->trace_mask2 = 1;
      break;
    }
    cfg->trace_mask1 |= m->trace_mask1;
    cfg->trace_mask2 |= m->trace_mask2;
  }
  // Writes back the names in effect, so the parameter no longer lists sections that were not found
  // in the file.
  set_svr_log_name(names);
  slog_build_nsess_log_infos(ctx, cfg);
  slog_cfg_mode_clear(ctx, &pub);
  return 1;
}

sdint4 slog_cfg_use_kx_cfg(void *ctx, slog_cfg *cfg) {
  slog_mode *m = new_mode(ctx, cfg);
  if (m == nullptr) return SLOG_EC_NO_MEMORY;
  m->min_exec_time = ini_get_value2(ctx, INI_SVR_LOG_MIN_EXEC_TIME);
  m->async_flush = (udint4)ini_get_value2(ctx, INI_SVR_LOG_ASYNC_FLUSH);
  m->file_num = (udint4)ini_get_value2(ctx, INI_SVR_LOG_FILE_NUM);
  const char *mask = ini_get_str_value(ctx, INI_SQL_TRACE_MASK);
  if (mask != nullptr && ini_check_sql_log_mask(mask, 1)) set_trace(m, mask);
  udint4 count = (udint4)ini_get_value2(ctx, INI_SVR_LOG_SWITCH_COUNT);
  // This range belongs to switch mode 2, the default. For SVR_LOG 2 the limit is worked out again
  // from count below: 5000 gives 128 here, then 5000.
  m->switch_limit = count >= 1 && count <= 2000 ? count : 128;
  const char *fp = ini_get_str_value(ctx, INI_SVR_LOG_FILE_PATH);
  if (fp != nullptr && dir_ready(fp)) copy_text(m->file_path, sizeof m->file_path, fp);
  sdint4 svr_log = ini_get_value2(ctx, INI_SVR_LOG);
  if (svr_log == 2) {
    m->switch_mode = 1;
    m->switch_limit = count >= 1000 && count <= 10000000 ? count : 100000;
  } else if (svr_log == 3) {
    // Kind 27 (0x4000000) is shared by both trace groups: the text names it
    // so that it reads back to the same two masks (docs/sqllog.md).
    m->switch_mode = 0;
    // The text counts kinds from 1 while the mask counts bits from 0: item 10 is bit 9, or 0x200.
    copy_text(m->item_text, sizeof m->item_text, "10");
    m->item_mask = 0x200;
    copy_text(m->trace_text, sizeof m->trace_text, "27");
    m->trace_mask1 = m->trace_mask2 = 0x4000000;
  }
  // With a single mode the summary is a plain copy. An item_union of 0 is left as it is, since
  // need_write reads it as a wish for the items other than the client one.
  cfg->part_stor = 0;
  cfg->min_exec_time = m->min_exec_time;
  cfg->item_union = m->item_mask;
  cfg->trace_mask1 = m->trace_mask1;
  cfg->trace_mask2 = m->trace_mask2;
  return 0;
}

// Builds the prefix for log lines that have no session, such as "(EP[0] sess:NULL thrd:NULL)". It
// reads item_union, so that has to be final first; the text is empty when no field applies.
void slog_build_nsess_log_infos(void *, slog_cfg *cfg) {
  char *t = cfg->nsess_text;
  t[0] = '\0';
  const udint8 any = SLOG_ITEM_EP | SLOG_ITEM_SESS | SLOG_ITEM_USER | SLOG_ITEM_TRXID |
                     SLOG_ITEM_STMT | 0x40 | 0x80 | SLOG_ITEM_THRD;
  bool some = need_write(cfg, SLOG_ITEM_CLIENT);
  for (udint8 b = 1; b <= SLOG_ITEM_THRD && !some; b <<= 1)
    if ((b & any) != 0 && need_write(cfg, b)) some = true;
  if (!some) return;
  size_t n = 0;
  auto put = [&](const char *s) {
    int w = snprintf(t + n, SLOG_NSESS_MAX + 1 - n, "%s", s);
    // snprintf returns the length it wanted to write, so n is held at SLOG_NSESS_MAX; a longer
    // text is cut and later pieces add nothing.
    if (w > 0) n = n + (size_t)w < SLOG_NSESS_MAX ? n + (size_t)w : SLOG_NSESS_MAX;
  };
  if (need_write(cfg, SLOG_ITEM_EP)) {
    sdint4 node = ini_get_value2(nullptr, INI_MPP_INI) != 0
                      ? (sdint4)mpp_cfg_get_self_seqno()
                      : ini_get_value2(nullptr, INI_VLX_SEQNO);
    char ep[32];
    snprintf(ep, sizeof ep, " EP[%d]", node);
    put(ep);
  }
  if (need_write(cfg, SLOG_ITEM_SESS)) put(" sess:NULL");
  if (need_write(cfg, SLOG_ITEM_THRD)) put(" thrd:NULL");
  if (need_write(cfg, SLOG_ITEM_USER)) put(" user:NULL");
  if (need_write(cfg, SLOG_ITEM_TRXID)) put(" trxid:NULL");
  if (need_write(cfg, SLOG_ITEM_STMT)) put(" stmt:NULL");
  if (need_write(cfg, SLOG_ITEM_CLIENT)) put(" client_info:NULL");
  if (n == 0) return;  // items 7 and 8 alone have no field here
  // Each piece starts with a blank, so the first blank gives way to the bracket without moving the
  // text.
  t[0] = '(';
  put(")");
}

// Moves the modes instead of copying them: dst takes over the list and src is left without one, so
// the modes have one owner. dst keeps its own change_cnt. The two records must be different, as
// dst is emptied first.
sdint4 slog_cfg_copy(void *ctx, slog_cfg *dst, slog_cfg *src) {
  slog_cfg_free(ctx, dst);
  sdint4 keep = dst->change_cnt;
  *dst = *src;
  dst->change_cnt = keep;
  // The table of src is not taken over; slog_cfg_add_user builds a new one for dst from the moved
  // modes.
  dst->user_tbl = nullptr;
  src->first = src->last = nullptr;
  src->n_mode = 0;
  return slog_cfg_add_user(ctx, dst);
}

// Releases the modes and the user table, whose entries point at those modes. The global settings
// and change_cnt stay, so the record can be filled again.
void slog_cfg_free(void *ctx, slog_cfg *cfg) {
  slog_mode *m = cfg->first;
  while (m != nullptr) {
    slog_mode *next = m->next;
    slog_cfg_mode_clear(ctx, m);
    mem_free(ctx, m);
    m = next;
  }
  cfg->first = cfg->last = nullptr;
  cfg->n_mode = 0;
  slog_cfg_del_user_tbl(ctx, cfg);
}

void slog_cfg_close(void *ctx, slog_cfg *cfg) {
  slog_cfg_free(ctx, cfg);
  // The count rises after the modes are gone, and slog_cfg_copy preserves it, so it keeps growing
  // across reloads.
  os_interlock_inc(&cfg->change_cnt);
}

sdint4 slog_cfg_add_user(void *ctx, slog_cfg *cfg) {
  char users[SLOG_ARR_MAX][SLOG_NAME_MAX + 1];
  for (slog_mode *m = cfg->first; m != nullptr; m = m->next) {
    // A mode without a user filter needs no entries, since slog_cfg_user_need_record answers
    // before looking at the table.
    if (m->user_mode == 0) continue;
    sdint4 n = slog_ini_get_str_arr(m->users, users, ':');
    if (n == 0) continue;
    if (cfg->user_tbl == nullptr) {
      cfg->user_tbl = kx_hash_create(ctx, SLOG_ARR_MAX, __FILE__, __LINE__);
      if (cfg->user_tbl == nullptr) return SLOG_EC_NO_MEMORY;
    }
    // One entry per mode and name, so a user listed in two modes has two entries. If memory runs
    // out, the entries made so far stay in the table for slog_cfg_del_user_tbl to free.
    for (sdint4 i = 0; i < n; i++) {
      slog_user_ent *e =
          (slog_user_ent *)mem_malloc_ex(ctx, sizeof(slog_user_ent), __FILE__, __LINE__);
      if (e == nullptr) return SLOG_EC_NO_MEMORY;
      copy_text(e->user, sizeof e->user, users[i]);
      copy_text(e->mode, sizeof e->mode, m->name);
      e->fold = kx_hash_get_fold(e->user);
      e->of = m;
      HASH_INSERT(slog_user_ent, next, cfg->user_tbl, e->fold, e);
    }
  }
  return 0;
}

void slog_cfg_del_user_tbl(void *ctx, slog_cfg *cfg) {
  hash_table *t = cfg->user_tbl;
  if (t == nullptr) return;
  // The entries are chained through their own next field and are freed one by one before the table
  // that holds the chain heads.
  for (udint4 c = 0; c < t->n_cells; c++) {
    slog_user_ent *e = (slog_user_ent *)t->array[c].node;
    while (e != nullptr) {
      slog_user_ent *next = e->next;
      mem_free(ctx, e);
      e = next;
    }
  }
  kx_hash_table_free(ctx, t);
  cfg->user_tbl = nullptr;
}

// ---- per-request questions -------------------------------------------------

sdint4 slog_cfg_user_need_record(slog_cfg *cfg, slog_mode *mode, const char *user) {
  // Mode 1 records the listed users, and other nonzero modes record those not listed. With the
  // list "A:B", mode 1 gives 1 for A and 0 for C, while mode 2 gives 0 and 1. A null user counts
  // as not listed.
  if (mode->user_mode == 0) return 1;
  const slog_user_ent *e = nullptr;
  if (cfg->user_tbl != nullptr && user != nullptr) {
    const udint4 fold = kx_hash_get_fold(user);
    // The mode matches by pointer or by name, so a copy of a mode at another address still finds
    // its users.
    HASH_SEARCH(next, cfg->user_tbl, fold, const slog_user_ent, e,
                e->fold == fold && same_name(e->user, user) &&
                    (e->of == mode || same_name(e->mode, mode->name)));
  }
  if (mode->user_mode == 1) return e != nullptr ? 1 : 0;
  return e != nullptr ? 0 : 1;
}

sdint4 slog_get_min_exec_time(void) {
  // Without a record the answer equals the default, the highest possible threshold.
  return global_slog_cfg != nullptr ? global_slog_cfg->min_exec_time : 2147483647;
}

}  // extern "C"
