// Address lists, trace masks, COMMIT_WRITE and the shutdown release; see
// ini_addr.h.
#include "cfg_dll/ini_addr.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "os/os_mem.h"

namespace {

// Pushes with the default error type; callers pass the name of the function that failed as loc.
void push(rt_env *env, sdint4 code, const char *loc) {
  kxerr_stk_push(env, code, loc, KXERR_TYPE_DEFAULT);
}

// A decimal number of digits only; false when empty or not digits. Values
// beyond 2^32 saturate.
bool read_decimal(const char *b, const char *e, udint8 *out) {
  if (b == e) return false;
  udint8 v = 0;
  for (const char *p = b; p < e; p++) {
    if (*p < '0' || *p > '9') return false;
    // Once v reaches 2^33, further digits are checked but not added, so a long number can't wrap
    // round to a small, acceptable one.
    if (v < (1ull << 33)) v = v * 10 + (udint8)(*p - '0');
  }
  *out = v;
  return true;
}

// is_v6 tells which union member is live; IPv4 bytes must not be freed as a pointer. A zeroed node
// counts as IPv4, so it can be freed before it is filled.
void free_node(ini_ip_node *n) {
  if (n->is_v6) os_free(n->addr.v6);
  os_free(n);
}

// Links the node itself, so ini_ip_lst_destroy frees it from here on. Both links are overwritten,
// which ini_ip_lst_copy needs because its nodes arrive with the source's pointers.
void append(ini_ip_lst *l, ini_ip_node *n) {
  n->prev = l->last;
  n->next = nullptr;
  if (l->last != nullptr)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  l->count++;
}

}  // namespace

extern "C" {

// Frees the nodes but not the list struct, which may lie on the stack, and leaves it empty for
// reuse. A null list is accepted.
void ini_ip_lst_destroy(ini_ip_lst *list) {
  if (list == nullptr) return;
  while (list->first != nullptr) {
    ini_ip_node *n = list->first;
    list->first = n->next;
    free_node(n);
  }
  list->last = nullptr;
  list->count = 0;
}

// Only cuts and normalises; ini_ip_tobytes decides whether the parts are valid. Blanks, prefix and
// zone suffix are split off: " fe80::1%eth0/64" gives fe80::1 and 64.
sdint4 ini_ip_cidr_split(rt_env *env, const char *item, udint4 item_len, char *addr, char *prefix) {
  static const char loc[] = "ini_ip_cidr_split";
  addr[0] = prefix[0] = '\0';
  const char *b = item;
  const char *e = item + item_len;
  while (b < e && *b == ' ') b++;
  while (e > b && e[-1] == ' ') e--;
  const char *slash = (const char *)memchr(b, '/', (size_t)(e - b));
  const char *ae = slash != nullptr ? slash : e;
  // Refuses an item without an address, such as "/24". The length limit keeps the copies below
  // within the 257-byte outputs.
  if (ae == b || e - b > INI_IP_ITEM_MAX) {
    push(env, INI_EC_INVALID_IP, loc);
    return INI_EC_INVALID_IP;
  }
  if (*b != '%') {
    const char *pct = (const char *)memchr(b, '%', (size_t)(ae - b));
    if (pct != nullptr) ae = pct;
    bool dotted = memchr(b, '.', (size_t)(ae - b)) != nullptr;
    size_t n = 0;
    for (const char *p = b; p < ae; p++) {
      if (dotted && *p == '0') {
        char before = n > 0 ? addr[n - 1] : '.';
        bool keep = p + 1 == ae || (before != '.' && before != ':') || p[1] == '.';
        if (!keep) continue;
      }
      addr[n++] = *p;
    }
    addr[n] = '\0';
  }
  if (slash != nullptr) {
    size_t n = (size_t)(e - slash - 1);
    memcpy(prefix, slash + 1, n);
    prefix[n] = '\0';
  }
  return 0;
}

sdint4 ini_ip_tobytes(rt_env *env, const char *addr, const char *prefix, ini_ip_node *node) {
  static const char loc[] = "ini_ip_tobytes";
  udbyte buf[16];
  bool v6 = false;
  if (inet_pton(AF_INET, addr, buf) != 1) {
    if (inet_pton(AF_INET6, addr, buf) != 1) {
      push(env, INI_EC_INVALID_IP, loc);
      return INI_EC_INVALID_IP;
    }
    v6 = true;
  }
  udint8 bits = 0;
  if (prefix != nullptr && prefix[0] != '\0') {
    // A prefix must leave at least two IPv4 host bits or one IPv6 host bit; a single address has
    // no prefix and stores 0.
    udint8 maxbits = v6 ? 127 : 30;
    bool ok = read_decimal(prefix, prefix + strlen(prefix), &bits) && bits >= 1 && bits <= maxbits;
    // No bit may be set after the prefix.
    size_t width = v6 ? 16 : 4;
    for (size_t i = 0; ok && i < width; i++) {
      size_t first = i * 8;
      udbyte mask =
          first >= bits ? 0xFF : (bits - first >= 8 ? 0 : (udbyte)(0xFF >> (bits - first)));
      if (buf[i] & mask) ok = false;
    }
    if (!ok) {
      push(env, INI_EC_INVALID_IP, loc);
      return INI_EC_INVALID_IP;
    }
  }
  if (node == nullptr) return 0;
  node->prefix = (udint4)bits;
  if (v6) {
    node->addr.v6 = (udbyte *)os_malloc(16);
    if (node->addr.v6 == nullptr) {
      push(env, -503, loc);
      return -503;
    }
    memcpy(node->addr.v6, buf, 16);
    node->is_v6 = 1;
  } else {
    memcpy(node->addr.v4, buf, 4);
    node->is_v6 = 0;
  }
  return 0;
}

// Builds the copy aside and swaps it in at the end, so dst keeps its old list when memory runs
// out. A null src empties dst.
sdint4 ini_ip_lst_copy(rt_env *env, const ini_ip_lst *src, ini_ip_lst *dst) {
  ini_ip_lst fresh = {0, nullptr, nullptr};
  for (const ini_ip_node *s = src != nullptr ? src->first : nullptr; s != nullptr; s = s->next) {
    ini_ip_node *n = (ini_ip_node *)os_malloc(sizeof *n);
    if (n != nullptr) {
      *n = *s;
      if (s->is_v6) {
        // The struct copy took over the source's pointer; without 16 bytes of its own, both lists
        // would free the same address.
        n->addr.v6 = (udbyte *)os_malloc(16);
        if (n->addr.v6 == nullptr) {
          os_free(n);
          n = nullptr;
        } else {
          memcpy(n->addr.v6, s->addr.v6, 16);
        }
      }
    }
    if (n == nullptr) {
      ini_ip_lst_destroy(&fresh);
      push(env, -503, "ini_ip_lst_copy");
      return -503;
    }
    append(&fresh, n);
  }
  ini_ip_lst_destroy(dst);
  *dst = fresh;
  return 0;
}

// Each item goes through ini_ip_cidr_split and then ini_ip_tobytes, while fresh and out gather the
// results. Nothing reaches the caller before the last item has passed, so text_out may even be
// text itself.
sdint4 ini_invited_excluded_ip_validate(rt_env *env, const char *text, char *text_out,
                                        ini_ip_lst *list) {
  static const char loc[] = "ini_invited_excluded_ip_validate";
  size_t len = strlen(text);
  if (len == 0) {
    if (text_out != nullptr) text_out[0] = '\0';
    ini_ip_lst_destroy(list);
    return 0;
  }
  if (len > INI_IP_TEXT_MAX) {
    push(env, INI_EC_INVALID_IP, loc);
    return INI_EC_INVALID_IP;
  }
  char out[INI_IP_TEXT_MAX + 1];
  size_t out_n = 0;
  char addr[INI_IP_ITEM_MAX + 1];
  char prefix[INI_IP_ITEM_MAX + 1];
  ini_ip_lst fresh = {0, nullptr, nullptr};
  size_t pos = 0;
  sdint4 rc = 0;
  while (pos < len) {
    const char *comma = (const char *)memchr(text + pos, ',', len - pos);
    size_t item_len = (comma != nullptr ? (size_t)(comma - text) : len) - pos;
    rc = item_len > INI_IP_ITEM_MAX
             ? INI_EC_INVALID_IP
             : ini_ip_cidr_split(env, text + pos, (udint4)item_len, addr, prefix);
    ini_ip_node *node = nullptr;
    if (rc == 0 && list != nullptr) {
      node = (ini_ip_node *)os_malloc(sizeof *node);
      if (node == nullptr) {
        rc = -503;
      } else {
        memset(node, 0, sizeof *node);
        // Linked in before it is parsed, so that destroying fresh on failure frees this node too;
        // the zeroing makes that valid.
        append(&fresh, node);
      }
    }
    if (rc == 0) rc = ini_ip_tobytes(env, addr, prefix, node);
    if (rc != 0) break;
    memcpy(out + out_n, text + pos, item_len);
    out_n += item_len;
    if (comma == nullptr) break;
    out[out_n++] = ',';
    pos = (size_t)(comma - text) + 1;
  }
  if (rc != 0) {
    ini_ip_lst_destroy(&fresh);
    push(env, rc, loc);
    return rc;
  }
  out[out_n] = '\0';
  if (list != nullptr) {
    ini_ip_lst_destroy(list);
    *list = fresh;
  }
  if (text_out != nullptr) memcpy(text_out, out, out_n + 1);
  return 0;
}

sdint4 ini_get_mask_num(sdint4 kind) { return kind == 1 ? 31 : 13; }

sdint4 ini_check_sql_log_mask(const char *text, sdint4 kind) {
  size_t len = text != nullptr ? strlen(text) : 0;
  if (len == 0 || len > 128) return 0;
  udint8 top = (udint8)ini_get_mask_num(kind);
  udint8 seen = 0;
  const char *p = text;
  for (;;) {
    const char *colon = strchr(p, ':');
    const char *e = colon != nullptr ? colon : text + len;
    udint8 v = 0;
    if (!read_decimal(p, e, &v)) return 0;
    // The number 0 is accepted only in last place and only when kind isn't 1, so "0" passes for
    // kind 0 but "0:3" fails.
    udint8 low = (colon == nullptr && kind != 1) ? 0 : 1;
    if ((colon != nullptr && e - p > 2) || v < low || v > top) return 0;
    if (v > 0) {
      // seen has one bit per number met, so "3:5:3" fails at the second 3. The range test above
      // keeps the shift below 32.
      if (seen & (1ull << v)) return 0;
      seen |= 1ull << v;
    }
    if (colon == nullptr) return 1;
    p = colon + 1;
  }
}

// "1:3" sets bits 0 and 2 and gives 5; a lone 0 gives 0. The check must come first, because the
// loop ignores read_decimal's result and shifts without a range test.
sdint8 ini_convert_sql_log_mask(const char *text, sdint4 kind) {
  if (!ini_check_sql_log_mask(text, kind)) return INI_EC_BAD_PARA_VALUE;
  sdint8 mask = 0;
  for (const char *p = text;;) {
    const char *colon = strchr(p, ':');
    const char *e = colon != nullptr ? colon : p + strlen(p);
    udint8 v = 0;
    read_decimal(p, e, &v);
    if (v > 0) mask |= (sdint8)1 << (v - 1);
    if (colon == nullptr) return mask;
    p = colon + 1;
  }
}

sdint4 ini_commit_write_str_validate(rt_env *env, const char *text, sdint4 *wait) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto word_is = [&](const char *b, const char *e, const char *w) {
    while (b < e && space(*b)) b++;
    while (e > b && space(e[-1])) e--;
    return (size_t)(e - b) == strlen(w) && strncasecmp(b, w, (size_t)(e - b)) == 0;
  };
  size_t len = text != nullptr ? strlen(text) : 0;
  bool ok = len >= 4 && len <= 128;
  sdint4 w = 1;
  if (ok) {
    const char *comma = strchr(text, ',');
    const char *end = text + len;
    if (comma == nullptr) {
      ok = word_is(text, end, "IMMEDIATE") || word_is(text, end, "BATCH") ||
           word_is(text, end, "WAIT") || word_is(text, end, "NOWAIT");
      if (word_is(text, end, "NOWAIT")) w = 0;
    } else if (strchr(comma + 1, ',') != nullptr) {
      ok = false;
    } else {
      // With a comma the order is fixed: "batch, NOWAIT" passes and gives 0, while "NOWAIT,BATCH"
      // is refused. wait is written only when the text is accepted.
      ok = (word_is(text, comma, "IMMEDIATE") || word_is(text, comma, "BATCH")) &&
           (word_is(comma + 1, end, "WAIT") || word_is(comma + 1, end, "NOWAIT"));
      if (word_is(comma + 1, end, "NOWAIT")) w = 0;
    }
  }
  if (!ok) {
    push(env, INI_EC_BAD_PARA_VALUE, "ini_commit_write_str_validate");
    return INI_EC_BAD_PARA_VALUE;
  }
  if (wait != nullptr) *wait = w;
  return 0;
}

sdint4 ini_ha_inst_check_ip_set(ini_info *record, const char *text) {
  if (record == nullptr || text == nullptr || strlen(text) > INI_HA_SLOT_SIZE - 1) return 100;
  static_assert(sizeof record->ha_other_inst_ip >= INI_HA_SLOTS * INI_HA_SLOT_SIZE, "slots");
  for (sdint4 i = 0; i < INI_HA_SLOTS; i++) {
    char *slot = record->ha_other_inst_ip + i * INI_HA_SLOT_SIZE;
    if (slot[0] == '\0') {
      strcpy(slot, text);
      return 0;
    }
  }
  return 100;
}

void ini_ha_inst_check_ip_get(sdint4 slot, char *out) {
  out[0] = '\0';
  if (slot < 0 || slot >= INI_HA_SLOTS) return;
  memcpy(out, global_ini_info.ha_other_inst_ip + slot * INI_HA_SLOT_SIZE, INI_HA_SLOT_SIZE);
  out[INI_HA_SLOT_SIZE - 1] = '\0';
}

// The separators need no extra room: five texts of 64 characters, four slashes and the NUL make
// 325 bytes, exactly 5 * 65.
void ini_ha_inst_check_ip_to_str(char *buf) {
  size_t n = 0;
  buf[0] = '\0';
  for (sdint4 i = 0; i < INI_HA_SLOTS; i++) {
    char slot[INI_HA_SLOT_SIZE];
    ini_ha_inst_check_ip_get(i, slot);
    if (slot[0] == '\0') continue;
    if (n > 0) buf[n++] = '/';
    size_t len = strlen(slot);
    memcpy(buf + n, slot, len + 1);
    n += len;
  }
}

sdint4 ini_check_memonly(rt_env *env, sdint4 number, sdint4 scope) {
  if (number < 0 || number >= KXINI_COUNT) return 0;
  if (kxini_alter_array_1[number].kind == INI_KIND_STATIC && scope != 2) {
    push(env, INI_EC_STATIC_PARA, "ini_check_memonly");
    return INI_EC_STATIC_PARA;
  }
  return 0;
}

// Frees the nodes before the struct that leads to them, and clears the slot so a second call does
// nothing.
static void free_ip_list(void **slot) {
  ini_ip_lst *l = (ini_ip_lst *)*slot;
  if (l == nullptr) return;
  ini_ip_lst_destroy(l);
  os_free(l);
  *slot = nullptr;
}

void ini_clear_trash(ini_info *record) {
  if (record == nullptr) return;
  ini_load_htab_destroy(record);
  if (record->fname_convert_list != nullptr) {
    ini_file_name_convert_lst_destroy((ini_convert_lst *)record->fname_convert_list);
    os_free(record->fname_convert_list);
    record->fname_convert_list = nullptr;
  }
  free_ip_list(&record->invited_ip_list);
  free_ip_list(&record->excluded_ip_list);
  ini_info_free(record);
  if (record == &global_ini_info) ini_info_free(&temp_ini_info);
}

// The record is emptied under the mutex, which is left before it is freed because a held mutex
// can't be destroyed.
void ini_destroy_only_ini(void) {
  ini_enter();
  ini_clear_trash(&global_ini_info);
  ini_leave();
  ini_mutex_free();
}

void ini_destroy(void) {
  ini_enter();
  ini_clear_trash(&global_ini_info);
  ini_other_family_destroy(INI_OTHER_ARCH);
  // Read before ini_mutex_free, since afterwards the getter would answer the built-in default and
  // not the value in force.
  if (ini_get_value2(nullptr, INI_TIMER_INI) != 0) ini_other_family_destroy(INI_OTHER_TIMER);
  ini_other_family_destroy(INI_OTHER_MAL);
  ini_leave();
  ini_mutex_free();
}

}  // extern "C"

// ---- Commit-write values and writes into a caller's record ----------------

namespace {

// -1 until derived from the COMMIT_WRITE in force.
std::atomic<sdint4> g_commit_wait{-1};

// The bounds are tested before the table is read, and the type test keeps a double from being
// written over a four-byte field. field_of relies on both.
bool row_ok(ini_info *record, sdint4 n, udbyte type) {
  return record != nullptr && n >= 0 && n < KXINI_COUNT && kxini_extra_array[n].type == type;
}

udbyte *field_of(ini_info *record, sdint4 n) {
  return reinterpret_cast<udbyte *>(record) + kxini_alter_array_1[n].offset;
}

}  // namespace

// The flag changes only after the text was checked and stored, so a refused text leaves it and the
// COMMIT_WRITE in force as they were.
sdint4 ini_set_commit_write_value(rt_env *env, const char *text) {
  sdint4 wait = 1;
  sdint4 rc = ini_commit_write_str_validate(env, text, &wait);
  if (rc < 0) {
    push(env, rc, "ini_set_commit_write_value");
    return rc;
  }
  rc = ini_set_str_value(INI_COMMIT_WRITE, text);
  if (rc < 0) return rc;
  g_commit_wait = wait;
  return 0;
}

// Derives the flag on first use and keeps it; after that only ini_set_commit_write_value changes
// it, not a plain ini_set_str_value.
sdint4 ini_get_commit_write_value(rt_env *env) {
  sdint4 w = g_commit_wait.load();
  if (w >= 0) return w;
  // An unset or unreadable text waits, as IMMEDIATE alone does.
  w = 1;
  const char *text = ini_get_str_value(nullptr, INI_COMMIT_WRITE);
  if (text == nullptr || text[0] == '\0' || ini_commit_write_str_validate(env, text, &w) < 0) w = 1;
  g_commit_wait = w;
  return w;
}

sdint4 ini_set_ini_info_value(ini_info *record, sdint4 n, udint4 v) {
  if (!row_ok(record, n, INI_TYPE_INT)) return -1;
  memcpy(field_of(record, n), &v, sizeof v);
  ini_dynamic_version_inc();
  return 0;
}

sdint4 ini_set_ini_info_value_double(ini_info *record, sdint4 n, double v) {
  if (!row_ok(record, n, INI_TYPE_DOUBLE)) return -1;
  memcpy(field_of(record, n), &v, sizeof v);
  ini_dynamic_version_inc();
  return 0;
}

// Every refusal comes before the field is cleared, so the old value survives it. text must not
// point into that field, as the clearing would wipe it before the copy.
sdint4 ini_set_ini_info_value_string(rt_env *env, ini_info *record, sdint4 n, const char *text) {
  if (!row_ok(record, n, INI_TYPE_STR)) return -1;
  const udint4 width = kxini_extra_array[n].width;
  const size_t len = text != nullptr ? strlen(text) : 0;
  if (len + 1 > width) return INI_EC_TOO_LONG;
  sdint4 wait = 1;
  if (n == INI_COMMIT_WRITE) {
    const sdint4 rc = ini_commit_write_str_validate(env, text, &wait);
    if (rc < 0) return rc;
  }
  char *f = reinterpret_cast<char *>(field_of(record, n));
  memset(f, 0, width);
  if (len) memcpy(f, text, len);
  // Only this record's mode follows the text; the flag behind ini_get_commit_write_value stays as
  // it is.
  if (n == INI_COMMIT_WRITE) record->commit_write_mode = (udint4)wait;
  ini_dynamic_version_inc();
  return 0;
}
