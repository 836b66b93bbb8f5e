// Editing of sqllog.ini: the text model, the strict merge of a configuration
// text, the deletion of a log and the writer; see slog_cfg.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/slog_cfg.h"
#include "knl/mem2_pool.h"
#include "os/os_mem.h"

namespace {

// Index into sqllog_mode.val, k_keys and k_range alike, so an entry must keep the same place in
// the three of them; k_lines names its key and may be ordered freely.
enum {
  K_SQL_TRACE_MASK,
  K_ITEMS,
  K_USERS,
  K_FILE_PATH,
  K_FILE_NUM,
  K_SWITCH_MODE,
  K_SWITCH_LIMIT,
  K_MIN_EXEC_TIME,
  K_PART_STOR,
  K_USER_MODE,
  K_ASYNC_FLUSH,
  K_EXECTIME_PREC_FLAG,
  K_FUZZY_MATCH,
};

const char *const k_keys[SLOG_N_KEY] = {"SQL_TRACE_MASK", "ITEMS",         "USERS",
                                        "FILE_PATH",      "FILE_NUM",      "SWITCH_MODE",
                                        "SWITCH_LIMIT",   "MIN_EXEC_TIME", "PART_STOR",
                                        "USER_MODE",      "ASYNC_FLUSH",   "EXECTIME_PREC_FLAG",
                                        "FUZZY_MATCH"};

// Numeric ranges by key (unsigned 64-bit compare); texts have none here.
struct range {
  udint8 lo, hi;
};
// The {0, 0} entries stand for the text keys and are not consulted, as add_value checks those by
// length or content. The others include both ends: FILE_NUM takes 2 and 1024, but not 1 or 1025.
const range k_range[SLOG_N_KEY] = {{0, 0}, {0, 0},        {0, 0},          {0, 0}, {2, 1024},
                                   {0, 3}, {1, 10000000}, {0, 2147483647}, {0, 1}, {0, 2},
                                   {0, 1}, {0, 1},        {0, 0}};

// Keys whose value skips the numeric conversion in add_value and has its own check there.
bool is_text_key(sdint4 k) {
  return k == K_USERS || k == K_FILE_PATH || k == K_ITEMS || k == K_SQL_TRACE_MASK ||
         k == K_FUZZY_MATCH;
}

// The case of the key is ignored and -1 means an unknown key. Since the writer takes its spelling
// from k_lines, a key read in lower case is written back in capitals.
sdint4 key_index(const char *key) {
  for (sdint4 i = 0; i < SLOG_N_KEY; i++)
    if (strcasecmp(key, k_keys[i]) == 0) return i;
  return -1;
}

// Indexed by the row that slog_is_global_key gives. Each format must hold exactly one %s, because
// put_value passes it the value text as the sole argument.
const char *const k_global_line[SLOG_N_GLOBAL] = {
    "BUF_TOTAL_SIZE          = %s         #SQLs Log Buffer Total Size(K)(1024~1024000)\n",
    "    BUF_SIZE                = %s          #SQLs Log Buffer Size(K)(50~409600)\n",
    "    BUF_KEEP_CNT            = %s             #SQLs Log buffer keeped count(1~100)\n",
    "    PARAMS_DELAY            = %s             #SQLs Log about param is delay record(0/1)\n",
    ("    PARAMS_BUF_MAX            = %s             #SQLs Log param_delay buf max "
     "valueSize(K) (1~1024)\n")};

// Written order of the value lines and their formats.
struct line_fmt {
  sdint4 key;
  const char *fmt;
};
// The order here decides the order in the file, and key leads back to the slot of val; a new key
// needs an entry here too or its value is lost on rewriting.
const line_fmt k_lines[SLOG_N_KEY] = {
    {K_FILE_PATH, "    FILE_PATH    = %s\n"},
    {K_PART_STOR, "    PART_STOR    = %s\n"},
    {K_SWITCH_MODE, "    SWITCH_MODE    = %s\n"},
    {K_SWITCH_LIMIT, "    SWITCH_LIMIT    = %s\n"},
    {K_ASYNC_FLUSH, "    ASYNC_FLUSH    = %s\n"},
    {K_FILE_NUM, "    FILE_NUM    = %s\n"},
    {K_ITEMS, "    ITEMS    = %s\n"},
    {K_SQL_TRACE_MASK, "    SQL_TRACE_MASK  = %s\n"},
    {K_MIN_EXEC_TIME, "    MIN_EXEC_TIME = %s\n"},
    {K_USER_MODE, "    USER_MODE   = %s\n"},
    {K_USERS, "    USERS = %s\n"},
    {K_EXECTIME_PREC_FLAG, "    EXECTIME_PREC_FLAG = %s\n"},
    {K_FUZZY_MATCH, "    FUZZY_MATCH = %s\n"},
};

// The file text is bounded; the largest text the writer produces.
constexpr size_t k_text_max = 4194303;
// A USERS line is written in pieces of at most this many characters (split
// at ':'), since a reader takes at most 4,095 of a line and joins the lines.
constexpr size_t k_users_piece = 3968;

// Copies n bytes, which may be fewer than s holds, and adds the terminator. The caller owns the
// result, which goes back through mem_free with the same ctx; null means memory is short.
char *dup_text(void *ctx, const char *s, size_t n) {
  char *p = (char *)mem_malloc_ex(ctx, n + 1, __FILE__, __LINE__);
  if (p == nullptr) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// The zero fill is what makes the values absent and the list of kept lines empty. A name longer
// than 128 characters is cut. The log is not linked into a model yet.
sqllog_mode *mode_new(void *ctx, const char *name) {
  sqllog_mode *m = (sqllog_mode *)mem_malloc_ex(ctx, sizeof(sqllog_mode), __FILE__, __LINE__);
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  size_t n = strnlen(name, SLOG_NAME_MAX);
  memcpy(m->name, name, n);
  m->name[n] = '\0';
  return m;
}

void extra_free(void *ctx, sqllog_line *l) {
  mem_free(ctx, l->key);
  mem_free(ctx, l->text);
  mem_free(ctx, l);
}

// Does not touch the neighbours, so a log still in a living model must go through mode_unlink
// first.
void mode_free(void *ctx, sqllog_mode *m) {
  for (char *v : m->val) mem_free(ctx, v);
  for (sqllog_line *l = m->extra_first; l != nullptr;) {
    sqllog_line *next = l->next;
    extra_free(ctx, l);
    l = next;
  }
  mem_free(ctx, m);
}

// Used for the <DEFAULT> log, which has to stand at the head: the strict merge takes model->first
// for it, and the writer gives it no section header.
void mode_push_front(sqllog_ini *model, sqllog_mode *m) {
  m->prev = nullptr;
  m->next = model->first;
  if (model->first != nullptr)
    model->first->prev = m;
  else
    model->last = m;
  model->first = m;
  model->n_mode++;
}

void mode_push_back(sqllog_ini *model, sqllog_mode *m) {
  m->next = nullptr;
  m->prev = model->last;
  if (model->last != nullptr)
    model->last->next = m;
  else
    model->first = m;
  model->last = m;
  model->n_mode++;
}

// Takes the log out of the list without freeing it; ownership passes to the caller.
void mode_unlink(sqllog_ini *model, sqllog_mode *m) {
  if (m->prev != nullptr)
    m->prev->next = m->next;
  else
    model->first = m->next;
  if (m->next != nullptr)
    m->next->prev = m->prev;
  else
    model->last = m->prev;
  model->n_mode--;
}

sqllog_mode *mode_find(sqllog_ini *model, const char *name) {
  for (sqllog_mode *m = model->first; m != nullptr; m = m->next)
    if (strcasecmp(m->name, name) == 0) return m;
  return nullptr;
}

// Drops the kept lines of a key once the model holds a value of it, so an
// old line never overrides the new value when the file is read.
void extra_drop_key(void *ctx, sqllog_mode *m, const char *key) {
  // pp holds the address of the link that leads to the current line, so removing the first line
  // and a later one is the same assignment. extra_last is rebuilt on the way as the last survivor,
  // and stays null when none is left.
  sqllog_line **pp = &m->extra_first;
  m->extra_last = nullptr;
  while (*pp != nullptr) {
    sqllog_line *l = *pp;
    // A line kept with an empty key could not be decoded, so no new value can replace it and it
    // stays.
    if (l->key[0] != '\0' && strcasecmp(l->key, key) == 0) {
      *pp = l->next;
      extra_free(ctx, l);
    } else {
      m->extra_last = l;
      pp = &l->next;
    }
  }
}

// Appends at the end so that the kept lines are written back in the order they were read. The log
// owns both copies.
sdint4 extra_keep(void *ctx, sqllog_mode *m, const char *key, const char *line) {
  sqllog_line *l = (sqllog_line *)mem_malloc_ex(ctx, sizeof(sqllog_line), __FILE__, __LINE__);
  if (l == nullptr) return SLOG_EC_NO_MEMORY;
  l->key = dup_text(ctx, key, strlen(key));
  l->text = dup_text(ctx, line, strlen(line));
  l->next = nullptr;
  // Both copies are tried before the test, so extra_free releases whichever one was made, and the
  // list is left unchanged.
  if (l->key == nullptr || l->text == nullptr) {
    extra_free(ctx, l);
    return SLOG_EC_NO_MEMORY;
  }
  if (m->extra_last != nullptr)
    m->extra_last->next = l;
  else
    m->extra_first = l;
  m->extra_last = l;
  return 0;
}

// Both buffers must hold SLOG_NAME_MAX + 1 bytes and may not be null. A null log stands for the
// global keys, reported under <PUBLIC>.
void set_err(const sqllog_mode *m, const char *key, char *err_mode, char *err_key) {
  snprintf(err_mode, SLOG_NAME_MAX + 1, "%s", m != nullptr ? m->name : "<PUBLIC>");
  snprintf(err_key, SLOG_NAME_MAX + 1, "%s", key);
}

// USERS as the loader joins it: the first line of a decoding replaces the
// list, later lines are appended after ':', an empty one empties it.
sdint4 users_join(void *ctx, sqllog_mode *m, const char *value) {
  char **slot = &m->val[K_USERS];
  if (value[0] == '\0') return slog_add_sqllog_ini_inner(ctx, slot, "");
  // Lines past the 32nd leave the list as it is and are not an error.
  if (m->n_users_lines >= SLOG_USERS_LINES) return 0;
  bool first = m->n_users_lines == 0;
  m->n_users_lines++;
  // The first line of a decoding replaces what an earlier decoding left: with A:B from the file, a
  // merged text with USERS lines C and D gives C, then C:D. After an emptied list there is nothing
  // to join to, so no leading ':' arises.
  if (first || *slot == nullptr || (*slot)[0] == '\0')
    return slog_add_sqllog_ini_inner(ctx, slot, value);
  std::string joined = std::string(*slot) + ":" + value;
  // A join that would exceed 32,767 characters is dropped whole and the shorter list stays.
  if (joined.size() > SLOG_BLOCK - 1) return 0;
  return slog_add_sqllog_ini_inner(ctx, slot, joined.c_str());
}

// Validates and stores one value; *stored tells whether it was taken.
sdint4 add_value(void *ctx, sqllog_mode *m, const char *key, const char *value, char *err_mode,
                 char *err_key, bool *stored) {
  *stored = false;
  sdint4 k = key_index(key);
  sdint8 n = 0;
  bool valid = true;
  // An unknown key is converted as well, so a missing hook or a failing conversion is returned
  // ahead of SLOG_EC_INVALID_CONFIG.
  if (k < 0 || !is_text_key(k)) {
    if (global_cfg_hook.str_to_int64 == nullptr) return SLOG_EC_NO_HOOK;
    // SLOG_EC_INVALID_ITEM from the conversion is held back as valid = false, so that the log and
    // key can be reported below; other negative codes end the call at once.
    sdint4 rc = global_cfg_hook.str_to_int64(value, (udint4)strlen(value), &n);
    if (rc == SLOG_EC_INVALID_ITEM)
      valid = false;
    else if (rc < 0)
      return rc;
  }
  if (k < 0) return SLOG_EC_INVALID_CONFIG;
  size_t len = strlen(value);
  if (valid) {
    switch (k) {
      case K_SQL_TRACE_MASK:
        valid = ini_check_sql_log_mask(value, 1) != 0;
        break;
      case K_ITEMS:
        valid = ini_check_sql_log_mask(value, 0) != 0;
        break;
      case K_USERS:
      case K_FUZZY_MATCH:
        valid = len <= 2048;
        break;
      case K_FILE_PATH:
        valid = len >= 1 && len <= 256;
        break;
      default:
        // A negative number turns into a huge unsigned one and fails the upper bound: -1 becomes
        // 18446744073709551615, above the 2147483647 of MIN_EXEC_TIME.
        valid = (udint8)n >= k_range[k].lo && (udint8)n <= k_range[k].hi;
        break;
    }
  }
  if (!valid) {
    // Null buffers mark the lenient reading: a bad value yields 0 with *stored false, and the
    // decoder then keeps the line as text.
    if (err_mode == nullptr || err_key == nullptr) return 0;
    set_err(m, key, err_mode, err_key);
    return SLOG_EC_INVALID_ITEM;
  }
  sdint4 rc =
      k == K_USERS ? users_join(ctx, m, value) : slog_add_sqllog_ini_inner(ctx, &m->val[k], value);
  if (rc < 0) return rc;
  *stored = true;
  // Done after the store has succeeded, so a failure for lack of memory does not cost the log its
  // old lines.
  extra_drop_key(ctx, m, k_keys[k]);
  return rc;
}

// Writes a value so that the line decoder gives it back: quoted when it
// holds ';' or '#', a quote at its start, or blanks at either end.
void put_value(ini_text_buf *b, const char *fmt, const char *v) {
  size_t n = strlen(v);
  // A quote inside the value alone needs no quoting, so it's is written as it stands. The n > 0
  // test keeps v[n - 1] from reading before an empty value.
  bool quote = strpbrk(v, ";#") != nullptr || v[0] == '\'' ||
               (n > 0 && (v[0] == ' ' || v[0] == '\t' || v[n - 1] == ' ' || v[n - 1] == '\t'));
  if (!quote) {
    ini_text_buf_printf(b, fmt, v);
    return;
  }
  // Quotes inside are doubled: a;b becomes 'a;b', and it's;b becomes 'it''s;b'.
  std::string q = "'";
  for (const char *p = v; *p != '\0'; p++) {
    if (*p == '\'') q += '\'';
    q += *p;
  }
  q += '\'';
  ini_text_buf_printf(b, fmt, q.c_str());
}

void put_users(ini_text_buf *b, const char *fmt, const char *v) {
  size_t n = strlen(v);
  if (n <= k_users_piece) {
    put_value(b, fmt, v);
    return;
  }
  size_t start = 0;
  while (start < n) {
    size_t end = n;
    if (n - start > k_users_piece) {
      // Cuts at the last ':' within the next 3,968 characters. With n 5,000 and that ':' at offset
      // 3,960, the first piece is 0 to 3,959 and the second starts at 3,961 with 1,039 characters;
      // the ':' goes into neither. Without a usable ':' the whole rest becomes one line.
      size_t cut = std::string(v + start, k_users_piece).rfind(':');
      end = cut == std::string::npos || cut == 0 ? n : start + cut;
    }
    put_value(b, fmt, std::string(v + start, end - start).c_str());
    start = end < n ? end + 1 : n;
  }
}

// 1 read, 0 no file, -140 a file that cannot be read or is not a regular
// file: the editor never replaces what it could not read.
sdint4 read_file(const char *path, char **out, udint4 *len) {
  sqllog_ini_enter();
  sdint4 rc = ini_read_file_image(path, 0, out, len);
  // Saved before the mutex is released, since that call may change errno, which decides below
  // between no file and an unreadable one.
  int err = errno;
  sqllog_ini_exit();
  if (rc == 0) return err == ENOENT || err == ENOTDIR ? 0 : SLOG_EC_CANNOT_ACCESS;
  return rc;
}

}  // namespace

extern "C" {

// The zero fill makes a model without values or logs; free it with slog_sqllog_ini_free. Null when
// memory is short.
sqllog_ini *slog_sqllog_ini_new(void *ctx) {
  sqllog_ini *m = (sqllog_ini *)mem_malloc_ex(ctx, sizeof(sqllog_ini), __FILE__, __LINE__);
  if (m != nullptr) memset(m, 0, sizeof *m);
  return m;
}

void slog_sqllog_ini_free(void *ctx, sqllog_ini *model) {
  if (model == nullptr) return;
  for (char *g : model->glob) mem_free(ctx, g);
  for (sqllog_mode *m = model->first; m != nullptr;) {
    sqllog_mode *next = m->next;
    mode_free(ctx, m);
    m = next;
  }
  mem_free(ctx, model);
}

// The copy is made before the old text is freed, so the slot keeps its value when memory is short,
// and value may even be the slot's own text. A null value is stored as an empty string, which the
// writer still writes as a line, unlike a null slot.
sdint4 slog_add_sqllog_ini_inner(void *ctx, char **slot, const char *value) {
  char *copy = dup_text(ctx, value != nullptr ? value : "", value != nullptr ? strlen(value) : 0);
  if (copy == nullptr) return SLOG_EC_NO_MEMORY;
  mem_free(ctx, *slot);
  *slot = copy;
  return 0;
}

// The caller can't see whether the value was taken: with null error buffers an invalid one also
// returns 0.
sdint4 slog_add_sqllog_ini(void *ctx, sqllog_mode *mode, const char *key, const char *value,
                           char *err_mode, char *err_key) {
  bool stored = false;
  return add_value(ctx, mode, key, value, err_mode, err_key, &stored);
}

// Reads the image line by line into the current log. The lenient reading keeps a line it can't
// take as text and goes on; the strict one stops at the first bad line, leaving the earlier
// changes in the model, so the caller has to discard it on failure. Strict callers must pass both
// error buffers.
sdint4 slog_decode_sqllog_ini_inner(void *ctx, sqllog_ini *model, const char *image, udint4 length,
                                    sdint4 strict, char *err_mode, char *err_key) {
  if (!strict) {
    err_mode = nullptr;
    err_key = nullptr;
  }
  sqllog_mode *cur = nullptr;
  // A strict merge goes into the <DEFAULT> log that reading the file put at the head. When there
  // was no file the model is still empty, and the log is made here.
  if (!strict || model->first == nullptr) {
    cur = mode_new(ctx, "<DEFAULT>");
    if (cur == nullptr) return SLOG_EC_NO_MEMORY;
    mode_push_front(model, cur);
  } else {
    cur = model->first;
  }
  // Restarts the count so that the first USERS line of this text replaces the list taken from the
  // file instead of extending it.
  for (sqllog_mode *m = model->first; m != nullptr; m = m->next) m->n_users_lines = 0;
  char *bufs = (char *)os_malloc(3 * INI_LINE_BUF);
  if (bufs == nullptr) return SLOG_EC_NO_MEMORY;
  char *line = bufs, *key = bufs + INI_LINE_BUF, *value = bufs + 2 * INI_LINE_BUF;
  bool skipping = false;
  sdint4 rc = 0;
  udint4 pos = 0;
  while (pos < length) {
    udint4 next = pos;
    ini_read_line(image, pos, line, INI_LINE_MAX, &next, length);
    // Ends the loop if the reader did not advance, which would otherwise repeat the same line
    // endlessly.
    if (next <= pos) break;
    pos = next;
    if (ini_is_empty_line(line)) continue;
    sdint4 row = -1;
    bool decoded = ini_decode_line(line, key, value) == 1;
    // Global keys are looked for ahead of the section and skipping tests, so they count wherever
    // they stand, even inside a skipped section.
    if (decoded && slog_is_global_key(key, &row)) {
      // Base 0 also takes hexadecimal and octal, so 0x400 is tested as 1024; the slot gets the
      // text as written, not the number.
      if (slog_global_in_range(row, (udint4)strtoul(value, nullptr, 0))) {
        if (slog_add_sqllog_ini_inner(ctx, &model->glob[row], value) < 0) {
          rc = SLOG_EC_NO_MEMORY;
          break;
        }
        rc = 0;
      } else if (strict) {
        set_err(nullptr, key, err_mode, err_key);
        rc = SLOG_EC_INVALID_ITEM;
        break;
      } else if (!skipping && extra_keep(ctx, cur, key, line) < 0) {
        rc = SLOG_EC_NO_MEMORY;
        break;
      }
      continue;
    }
    char name[INI_SUBNAME_MAX + 1];
    if (line[0] == '[' && ini_decode_subname(line, name) == 1) {
      // These names can't be used for a section. The lenient reading skips the lines below such a
      // header until a section with a new name begins.
      if (name[0] == '\0' || strcasecmp(name, "<DEFAULT>") == 0 ||
          strcasecmp(name, "<PUBLIC>") == 0) {
        if (strict) {
          rc = SLOG_EC_INVALID_CONFIG;
          break;
        }
        skipping = true;
        continue;
      }
      sqllog_mode *m = mode_find(model, name);
      if (m != nullptr) {
        // On a repeated name the lenient reading lets the first section win and skips the later
        // one, while the strict merge goes on into the log that is there, which is how an existing
        // log is edited.
        skipping = !strict;
        if (strict) cur = m;
        continue;
      }
      m = mode_new(ctx, name);
      if (m == nullptr) {
        rc = SLOG_EC_NO_MEMORY;
        break;
      }
      mode_push_back(model, m);
      cur = m;
      skipping = false;
      continue;
    }
    if (skipping) continue;
    // Just USERS and FUZZY_MATCH may be given empty, which clears them. For other log keys an
    // empty value is an error in a strict merge and a kept line otherwise.
    if (!decoded || value[0] == '\0') {
      char k2[INI_LINE_BUF], v2[INI_LINE_BUF];
      if (slog_ini_decode_users_line(line, k2, v2) == 1 && v2[0] == '\0' &&
          (strcasecmp(k2, "USERS") == 0 || strcasecmp(k2, "FUZZY_MATCH") == 0)) {
        sdint4 k = key_index(k2);
        // Stored directly without add_value, so the count of USERS lines stays: the lines A,
        // empty, B end as B.
        if (slog_add_sqllog_ini_inner(ctx, &cur->val[k], "") < 0) {
          rc = SLOG_EC_NO_MEMORY;
          break;
        }
        extra_drop_key(ctx, cur, k_keys[k]);
        rc = 0;
        continue;
      }
      if (strict) {
        rc = SLOG_EC_INVALID_CONFIG;
        break;
      }
      // The empty key shields the line from extra_drop_key, so it is written back whatever values
      // come later.
      if (extra_keep(ctx, cur, "", line) < 0) {
        rc = SLOG_EC_NO_MEMORY;
        break;
      }
      continue;
    }
    bool stored = false;
    sdint4 r = add_value(ctx, cur, key, value, err_mode, err_key, &stored);
    if (strict && r < 0) {
      rc = r;
      break;
    }
    if (r == SLOG_EC_NO_MEMORY) {
      rc = r;
      break;
    }
    // Reached for unknown keys and invalid values. The line is kept under its key, so a valid
    // value of a known key read or merged later removes it.
    if (!stored && !strict && extra_keep(ctx, cur, key, line) < 0) {
      rc = SLOG_EC_NO_MEMORY;
      break;
    }
    // In the lenient reading this may be a negative code for a line that was merely kept, and the
    // next line can overwrite it.
    rc = r;
  }
  os_free(bufs);
  return rc;
}

sdint4 slog_decode_sqllog_ini(void *ctx, const char *path, sqllog_ini *model) {
  char *image = nullptr;
  udint4 len = 0;
  sdint4 rc = read_file(path, &image, &len);
  if (rc <= 0) return rc;
  sdint4 r = slog_decode_sqllog_ini_inner(ctx, model, image, len, 0, nullptr, nullptr);
  os_free(image);
  // Other codes of the lenient reading tell about single lines that were kept as text, so the file
  // still counts as read.
  return r == SLOG_EC_NO_MEMORY ? r : 1;
}

sdint4 slog_decode_sqllog_cfg(void *ctx, sqllog_ini *model, const char *text, char *err_mode,
                              char *err_key) {
  char *image = (char *)os_malloc(SLOG_BLOCK);
  if (image == nullptr) return SLOG_EC_NO_MEMORY;
  udint4 n = 0;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
    // Turns the one-line form into the lines of a file: [L1]FILE_NUM=5;USER_MODE=1 becomes an
    // empty line, then [L1], FILE_NUM=5 and USER_MODE=1 on lines of their own. The empty line is
    // passed over by the decoder.
    const char *piece = *p == ';' ? "\n" : *p == '[' ? "\n[" : *p == ']' ? "]\n" : nullptr;
    udint4 w = piece != nullptr ? (udint4)strlen(piece) : 1;
    // Tested before the copy, and low enough to leave room in the block for the terminator.
    if (n + w > 32761) {
      os_free(image);
      return SLOG_EC_INVALID_CONFIG;
    }
    if (piece != nullptr) {
      memcpy(image + n, piece, w);
    } else {
      image[n] = *p;
    }
    n += w;
  }
  image[n] = '\0';
  sdint4 rc = slog_decode_sqllog_ini_inner(ctx, model, image, n, 1, err_mode, err_key);
  os_free(image);
  return rc;
}

sdint4 slog_write_sqllog_ini(void *ctx, const char *path, sqllog_ini *model) {
  (void)ctx;
  ini_text_buf b;
  ini_text_buf_init(&b);
  for (sdint4 i = 0; i < SLOG_N_GLOBAL; i++)
    if (model->glob[i] != nullptr) put_value(&b, k_global_line[i], model->glob[i]);
  // The text is built in memory first, and the loop ends early once the buffer has failed or grown
  // too long; the file is not touched in either case.
  for (sqllog_mode *m = model->first; m != nullptr && !b.failed && b.len <= k_text_max;
       m = m->next) {
    // The <DEFAULT> values go out without a header and belong to it merely by standing before the
    // first section, hence its place at the head of the list.
    if (strcasecmp(m->name, "<DEFAULT>") != 0) ini_text_buf_printf(&b, "\n[%s]\n", m->name);
    for (const line_fmt &lf : k_lines) {
      const char *v = m->val[lf.key];
      if (v == nullptr) continue;
      if (lf.key == K_USERS)
        put_users(&b, lf.fmt, v);
      else
        put_value(&b, lf.fmt, v);
    }
    for (sqllog_line *l = m->extra_first; l != nullptr; l = l->next)
      ini_text_buf_printf(&b, "    %s\n", l->text);
  }
  if (b.failed) {
    ini_text_buf_free(&b);
    return SLOG_EC_NO_MEMORY;
  }
  if (b.len > k_text_max) {
    ini_text_buf_free(&b);
    return SLOG_EC_TOO_LONG;
  }
  // The mutex covers the replacement alone; the text is complete by then.
  sqllog_ini_enter();
  sdint4 rc = ini_file_replace(nullptr, path, b.data != nullptr ? b.data : "", b.len);
  sqllog_ini_exit();
  ini_text_buf_free(&b);
  return rc < 0 ? SLOG_EC_WRITE : 0;
}

// Action 1 merges text as a configuration; another action deletes the log that text names. The
// work is done on a model, and the file is replaced after the change has succeeded, so a rejected
// text leaves it as it was. The error buffers are used by the merge alone.
sdint4 slog_set_sqllog_ini(void *ctx, sdint4 action, const char *text, char *err_mode,
                           char *err_key) {
  char path[SLOG_PATH_MAX + 16];
  slog_get_sqllog_ini_path(path);
  sqllog_ini *model = slog_sqllog_ini_new(ctx);
  if (model == nullptr) return SLOG_EC_NO_MEMORY;
  // A result of 0 means there is no file and is not an error: a merge then creates one, while a
  // deletion finds no log and ends with SLOG_EC_NO_MODE.
  sdint4 rc = slog_decode_sqllog_ini(ctx, path, model);
  if (rc < 0) {
    slog_sqllog_ini_free(ctx, model);
    return rc;
  }
  if (action == 1) {
    rc = slog_decode_sqllog_cfg(ctx, model, text, err_mode, err_key);
    if (rc < 0) {
      slog_sqllog_ini_free(ctx, model);
      return rc;
    }
  } else {
    // A null text becomes an empty name, which matches no log because the decoder does not create
    // one without a name.
    sqllog_mode *m = mode_find(model, text != nullptr ? text : "");
    if (m == nullptr) {
      slog_sqllog_ini_free(ctx, model);
      return SLOG_EC_NO_MODE;
    }
    mode_unlink(model, m);
    mode_free(ctx, m);
  }
  rc = slog_write_sqllog_ini(ctx, path, model);
  slog_sqllog_ini_free(ctx, model);
  return rc;
}

}  // extern "C"
