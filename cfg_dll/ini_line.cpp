// Line syntax of the configuration files; see ini_line.h.
#include "cfg_dll/ini_line.h"

#include <string.h>

#include "cfg_dll/ini.h"
#include "os/os_mem.h"

namespace {

// Cuts a configuration file image into lines and takes them apart into keys, values, section names
// or fields, and builds two linked lists of strings. In the usual order ini_read_line copies one
// line without its leading blanks, ini_is_empty_line filters out comments, and a decoder splits
// the rest. The two KEY = value decoders share decode_key and differ in how they read the value.
// Output buffers come without a size, so they must be as large as ini_line.h demands.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies [b, e) into out, cutting trailing blanks but never the first byte.
void copy_trimmed(const char *b, const char *e, char *out) {
  while (e - b > 1 && is_blank(e[-1])) e--;
  size_t n = (size_t)(e - b);
  memcpy(out, b, n);
  out[n] = '\0';
}

void push(rt_env *env, sdint4 code, const char *loc) {
  kxerr_stk_push(env, code, loc, KXERR_TYPE_DEFAULT);
}

char *dup_range(const char *b, size_t n) {
  char *p = (char *)os_malloc(n + 1);
  if (p == nullptr) return nullptr;
  memcpy(p, b, n);
  p[n] = '\0';
  return p;
}

}  // namespace

extern "C" {

sdint4 ini_is_newline(const char *p, const char *end) {
  if (p >= end) return 0;
  if (*p == '\n') return 1;
  // A CR as the last byte of the image is a line end of width 1; p[1] is read only when it lies
  // before end.
  if (*p == '\r') return (p + 1 < end && p[1] == '\n') ? 2 : 1;
  return 0;
}

sdint4 ini_is_empty_line(const char *line) {
  while (is_blank(*line)) line++;
  return (*line == '\0' || *line == ';' || *line == '#') ? 1 : 0;
}

sdint4 ini_read_line(const char *text, udint4 pos, char *line, udint4 max, udint4 *next,
                     udint4 text_len) {
  const char *end = text + text_len;
  udint4 cur = pos;
  udint4 used = 0;
  line[0] = '\0';
  // Skipped blanks count against max although they are not stored. The key and section decoders do
  // not skip leading blanks themselves, so they depend on this step.
  while (used < max && cur < text_len && is_blank(text[cur])) {
    cur++;
    used++;
  }
  if (used == max) {
    *next = cur;
    return 0;
  }
  // The bytes up to the line end or the limit, copied at once.
  const udint4 room = max - used, left = text_len - cur, lim = left < room ? left : room;
  const char *from = text + cur;
  const char *lf = (const char *)memchr(from, '\n', lim);
  udint4 n = lf != nullptr ? (udint4)(lf - from) : lim;
  // Searching for a CR before the LF handles CR LF and a lone CR alike. For two blanks, A=1, CR LF
  // and B, read from 0 with ample max, the LF is at offset 4 and the CR at 3: A=1 is copied and
  // *next becomes 7.
  const char *cr = (const char *)memchr(from, '\r', n);
  if (cr != nullptr) n = (udint4)(cr - from);
  memcpy(line, from, n);
  line[n] = '\0';
  cur += n;
  sdint4 w = ini_is_newline(text + cur, end);
  if (w > 0) {
    *next = cur + (udint4)w;
    return 1;
  }
  // A last line without a line end is copied whole yet answers 0, so 0 alone does not mean that
  // bytes were dropped.
  if (cur >= text_len) {
    *next = text_len;
    return 0;
  }
  while (cur < text_len && (w = ini_is_newline(text + cur, end)) == 0) cur++;
  *next = cur < text_len ? cur + (udint4)w : text_len;
  return 0;
}

// Splits at the first '=', so later ones belong to the value. With only blanks behind the '=' the
// line is refused and key cleared again; *after_eq is set on success only.
static sdint4 decode_key(const char *line, char *key, const char **after_eq) {
  key[0] = '\0';
  if (line[0] == '\0' || line[0] == '=') return 0;
  const char *eq = strchr(line, '=');
  if (eq == nullptr) return 0;
  copy_trimmed(line, eq, key);
  const char *p = eq + 1;
  while (is_blank(*p)) p++;
  if (*p == '\0') {
    key[0] = '\0';
    return 0;
  }
  *after_eq = p;
  return 1;
}

sdint4 ini_decode_line(const char *line, char *key, char *value) {
  value[0] = '\0';
  const char *p = nullptr;
  if (!decode_key(line, key, &p)) return 0;
  if (*p == '\'') {
    p++;
    size_t n = 0;
    for (;;) {
      if (*p == '\0') {
        value[n] = '\0';
        // A lone opening quote at the end of the line passes as an empty value; text without its
        // closing quote refuses the line and clears both buffers.
        if (n == 0) return 1;
        key[0] = value[0] = '\0';
        return 0;
      }
      if (*p == '\'') {
        // A doubled quote stands for one: 'it''s' gives it's. A single quote closes the value, and
        // the rest of the line is ignored.
        if (p[1] != '\'') break;
        p++;
      }
      value[n++] = *p++;
    }
    value[n] = '\0';
    return 1;
  }
  // KEY = # note stops at once and answers 1 with an empty value, unlike KEY = with nothing behind
  // it, which decode_key refuses.
  const char *e = p;
  while (*e != '\0' && *e != '#' && *e != ';') e++;
  copy_trimmed(p, e, value);
  return 1;
}

sdint4 ini_decode_line_ex(const char *line, char *key, char *value) {
  value[0] = '\0';
  const char *p = nullptr;
  if (!decode_key(line, key, &p)) return 0;
  const char *e = p;
  while (*e != '\0' && *e != '#') e++;
  copy_trimmed(p, e, value);
  return 1;
}

sdint4 ini_decode_subname(const char *line, char *name) {
  name[0] = '\0';
  if (line[0] != '[') return 0;
  const char *p = line + 1;
  while (*p != ']') {
    if (*p == '\0' || *p == '[') return 0;
    p++;
  }
  const char *close = p++;
  while (is_blank(*p)) p++;
  if (*p != '\0' && *p != '#' && *p != ';') return 0;
  size_t n = (size_t)(close - line - 1);
  if (n >= 1 && n <= INI_SUBNAME_MAX) {
    memcpy(name, line + 1, n);
    name[n] = '\0';
  }
  return 1;
}

sdint4 ini_is_integer(char *text) {
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  if (n == 0) return 0;
  const char *p = text;
  // The length test makes a bare 0x fail on its x. Only decimal digits may follow the prefix, so
  // 0x10 passes and 0x1F does not.
  if (n > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  for (; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

// One field at *pp: 1 taken, 0 none before the end, -1 too long.
static sdint4 take_field(const char **pp, char *out) {
  const char *p = *pp;
  while (is_blank(*p)) p++;
  if (*p == '\0') {
    *pp = p;
    return 0;
  }
  const char *b = p;
  while (*p != '\0' && !is_blank(*p)) p++;
  size_t n = (size_t)(p - b);
  if (n > INI_FIELD_BUF - 1) return -1;
  memcpy(out, b, n);
  out[n] = '\0';
  *pp = p;
  return 1;
}

static bool rest_is_comment(const char *p) {
  while (is_blank(*p)) p++;
  return *p == '\0' || *p == '#' || *p == ';';
}

sdint4 ini_decode_line_to_str_array(rt_env *env, const char *line, sdint4 n,
                                    char (*fields)[INI_FIELD_BUF]) {
  static const char loc[] = "ini_decode_line_to_str_array";
  const char *p = line;
  for (sdint4 i = 0; i < n; i++) {
    sdint4 r = take_field(&p, fields[i]);
    if (r < 0) {
      push(env, INI_EC_INVALID_VALUE, loc);
      return INI_EC_INVALID_VALUE;
    }
    if (r == 0) {
      // The line may end after exactly three fields, or anywhere when INI_LLOG_INI is 2. Clearing
      // from i on keeps leftovers of an earlier line out of the result.
      if (i == 3 || ini_get_value2(nullptr, INI_LLOG_INI) == 2) {
        for (sdint4 j = i; j < n; j++) fields[j][0] = '\0';
        return 0;
      }
      push(env, INI_EC_INVALID_VALUE, loc);
      return INI_EC_INVALID_VALUE;
    }
  }
  if (!rest_is_comment(p)) {
    push(env, INI_EC_INVALID_VALUE, loc);
    return INI_EC_INVALID_VALUE;
  }
  return 0;
}

sdint4 ini_decode_line_to_str(rt_env *env, const char *line, char *out) {
  static const char loc[] = "ini_decode_line_to_str";
  const char *p = line;
  out[0] = '\0';
  sdint4 r = take_field(&p, out);
  if (r < 0 || (r > 0 && !rest_is_comment(p))) {
    out[0] = '\0';
    push(env, INI_EC_INVALID_VALUE, loc);
    return INI_EC_INVALID_VALUE;
  }
  return 0;
}

sdint4 ini_path_get_name(const char *path, char *out) {
  const char *s = strrchr(path, '/');
  strcpy(out, s != nullptr ? s : path);
  return 0;
}

udint4 ini_find_prime(udint4 n) {
  if (n <= 3) return n;
  // 64 bits keep d * d and the step of 2 from wrapping for a large n. Setting the low bit skips
  // even numbers: 8 starts at 9, which 3 divides, and ends at 11.
  udint8 m = n | 1u;
  for (;; m += 2) {
    bool prime = true;
    for (udint8 d = 2; d * d <= m; d++)
      if (m % d == 0) {
        prime = false;
        break;
      }
    if (prime) return (udint4)m;
  }
}

sdint4 ini_load_htab_insert(const char *name, ini_info *record) {
  ini_load_lst *l = (ini_load_lst *)record->load_table_list;
  if (l == nullptr) {
    l = (ini_load_lst *)os_malloc(sizeof *l);
    if (l == nullptr) return -503;
    memset(l, 0, sizeof *l);
    // The list is attached before its first node exists, so it stays on the record, empty, when
    // the allocations below fail; ini_load_htab_destroy frees it.
    record->load_table_list = l;
  }
  ini_load_node *node = (ini_load_node *)os_malloc(sizeof *node);
  char *copy = node != nullptr ? dup_range(name, strlen(name)) : nullptr;
  if (copy == nullptr) {
    os_free(node);
    return -503;
  }
  node->name = copy;
  node->word = 0;
  node->prev = l->last;
  node->next = nullptr;
  if (l->last != nullptr)
    l->last->next = node;
  else
    l->first = node;
  l->last = node;
  l->count++;
  return 0;
}

void ini_load_htab_destroy(ini_info *record) {
  ini_load_lst *l = (ini_load_lst *)record->load_table_list;
  if (l == nullptr) return;
  while (l->first != nullptr) {
    ini_load_node *node = l->first;
    l->first = node->next;
    os_free(node->name);
    os_free(node);
  }
  os_free(l);
  record->load_table_list = nullptr;
}

void ini_file_name_convert_lst_destroy(ini_convert_lst *list) {
  if (list == nullptr) return;
  while (list->first != nullptr) {
    ini_convert_node *node = list->first;
    list->first = node->next;
    os_free(node->text);
    os_free(node);
  }
  // The list structure belongs to the caller and is not freed; the resets make it usable for new
  // entries.
  list->last = nullptr;
  list->count = 0;
}

static sdint4 convert_append(ini_convert_lst *list, const char *b, size_t n) {
  ini_convert_node *node = (ini_convert_node *)os_malloc(sizeof *node);
  char *copy = node != nullptr ? dup_range(b, n) : nullptr;
  // Linking waits until both allocations have succeeded, so a failure leaves the list unchanged.
  if (copy == nullptr) {
    os_free(node);
    return -503;
  }
  node->text = copy;
  node->prev = list->last;
  node->next = nullptr;
  if (list->last != nullptr)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  list->count++;
  return 0;
}

sdint4 ini_file_name_convert_insert(rt_env *env, const char *text, ini_convert_lst *list) {
  static const char loc[] = "ini_file_name_convert_insert";
  size_t len = strlen(text);
  if (len > 0 && text[len - 1] == ',') {
    push(env, INI_EC_CONVERT_SYNTAX, loc);
    return INI_EC_CONVERT_SYNTAX;
  }
  size_t commas = 0;
  for (const char *p = text; *p != '\0'; p++) commas += *p == ',';
  // Patterns form pairs, so commas plus one must be even: a,b,c,d has 3 commas and passes, a,b,c
  // has 2 and gets -915, as does an empty text.
  if (commas % 2 == 0) {
    push(env, INI_EC_CONVERT_ODD, loc);
    return INI_EC_CONVERT_ODD;
  }
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const char *p = text;
  for (;;) {
    const char *comma = strchr(p, ',');
    const char *b = p;
    const char *e = comma != nullptr ? comma : text + len;
    // A pattern before a comma loses white space on both sides, the last one only its leading
    // blanks.
    if (comma != nullptr) {
      while (b < e && space(*b)) b++;
      while (e > b && space(e[-1])) e--;
    } else {
      while (is_blank(*b)) b++;
    }
    if ((size_t)(e - b) > INI_CONVERT_PATTERN_MAX) {
      // This also drops entries the list held before the call.
      ini_file_name_convert_lst_destroy(list);
      return INI_EC_CONVERT_SYNTAX;
    }
    if (convert_append(list, b, (size_t)(e - b)) != 0) {
      ini_file_name_convert_lst_destroy(list);
      return -503;
    }
    if (comma == nullptr) return 0;
    p = comma + 1;
  }
}

}  // extern "C"
