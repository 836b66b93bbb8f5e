// The parameter file writer. Which rows go into the file and in which form is
// decided by the descriptor rows; only the control-file paths and the five
// long lists are not plain fields and are written by number.
#include "cfg_dll/ini_write.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "knl/rt_env.h"

namespace {

constexpr const char *kHeader = "#TiRuso Database Server Configuration file\n#this is comments\n\n";
constexpr sdint4 kClasses = 31;

struct writer {
  void *env;
  rt_memobj *mo;
  kxstr *s;
  sdint4 rc = 0;

  bool append(const char *text) { return append_n(text, strlen(text)); }

  bool append_n(const char *text, size_t len) {
    if (rc < 0) return false;
    rc = kxstr_append_with_length(env, mo, s, text, len);
    if (rc < 0) {
      kxerr_stk_push((rt_env *)env, rc, "ini_gen_ini_cache_in_mem", KXERR_TYPE_DEFAULT);
      return false;
    }
    return true;
  }

  // The two formats of nearly every row, "[#heading\n]%s = %u\n" and
  // "...%s = %s\n", put together without printf (the same bytes: printf
  // was most of the writer's time). false when the format is another one
  // or the line does not fit the buffer; the caller then uses line().
  bool plain_line(const kxini_alterable *r, udint4 u, const char *text, bool *done) {
    *done = false;
    const char *f = r->write_format;
    const char *conv = strstr(f, "%s = %");
    if (conv == nullptr || memchr(f, '%', (size_t)(conv - f)) != nullptr) return true;
    // A number goes only into %u, a text only into %s.
    const bool is_u = text == nullptr;
    if (strcmp(conv + 6, is_u ? "u\n" : "s\n") != 0) return true;
    char num[16];
    if (is_u) {
      char *p = num + sizeof num - 1;
      *p = '\0';
      do {
        *--p = (char)('0' + u % 10);
        u /= 10;
      } while (u != 0);
      text = p;
    }
    const size_t pre = (size_t)(conv - f), nl = strlen(r->name), vl = strlen(text);
    char buf[4096];
    if (pre + nl + vl + 4 > sizeof buf) return true;
    char *p = buf;
    memcpy(p, f, pre);
    p += pre;
    memcpy(p, r->name, nl);
    p += nl;
    memcpy(p, " = ", 3);
    p += 3;
    memcpy(p, text, vl);
    p += vl;
    *p++ = '\n';
    *done = true;
    return append_n(buf, (size_t)(p - buf));
  }

  // One line by the row's format. A value too long for the 4 KiB line buffer
  // is formatted into a buffer of its size rather than cut: a list written
  // short would lose values at the next read.
  bool line(const kxini_alterable *r, ...) {
    char buf[4096];
    va_list ap, again;
    va_start(ap, r);
    va_copy(again, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = vsnprintf(buf, sizeof buf, r->write_format, ap);
    bool ok = n >= 0;
    if (ok && (size_t)n < sizeof buf) {
      ok = append(buf);
    } else if (ok) {
      std::string big((size_t)n + 1, '\0');
      vsnprintf(big.data(), big.size(), r->write_format, again);
      ok = append(big.c_str());
    }
#pragma GCC diagnostic pop
    va_end(again);
    va_end(ap);
    return ok;
  }
};

const char *list_text(sdint4 n) {
  const char *p = *(char *const *)kxini_alter_array_1[n].file_value;
  return p != nullptr ? p : "";
}

bool write_ctl_path(writer &w, const kxini_alterable &r) {
  if (is_dpc_sp()) return w.append("#file location\n");
  const ctl_sys *c = ctl_sys_get();
  for (const ctl_path_node *p = c != nullptr ? c->head : nullptr; p != nullptr; p = p->next)
    if (!w.line(&r, r.name, p->path != nullptr ? p->path : "")) return false;
  return true;
}

// The cache lists: one line per value, taken by its recorded length (a value
// may hold a comma). Lengths that do not describe the text (a list set
// without them) fall back to one value per comma-separated piece.
bool write_cache_list(writer &w, sdint4 n, udint4 count, const udint2 *lens) {
  const kxini_alterable &r = kxini_alter_array_1[n];
  const char *text = list_text(n);
  if (text[0] == '\0' || count == 0) return w.line(&r, r.name, "");
  const size_t len = strlen(text);
  size_t sum = count - 1;
  for (udint4 i = 0; i < count && count <= INI_CACHE_VALUES_MAX; i++) sum += lens[i];
  std::string piece;
  if (count <= INI_CACHE_VALUES_MAX && sum == len) {
    size_t pos = 0;
    for (udint4 i = 0; i < count; i++) {
      piece.assign(text + pos, lens[i]);
      if (!w.line(&r, r.name, piece.c_str())) return false;
      pos += lens[i] + 1;
    }
    return true;
  }
  for (const char *p = text;; p++) {
    if (*p != ',' && *p != '\0') {
      piece += *p;
      continue;
    }
    if (!w.line(&r, r.name, piece.c_str())) return false;
    if (*p == '\0') return true;
    piece.clear();
  }
}

bool write_load_htable(writer &w, const kxini_alterable &r) {
  const ini_load_lst *l = (const ini_load_lst *)temp_ini_info.load_table_list;
  if (l == nullptr || l->count == 0) return w.line(&r, r.name, "");
  for (const ini_load_node *p = l->first; p != nullptr; p = p->next)
    if (!w.line(&r, r.name, p->name)) return false;
  return true;
}

bool write_plain(writer &w, sdint4 n, const kxini_alterable &r) {
  const bool changed_only = r.write_flag == 2;
  switch (kxini_extra_array[n].type) {
    case INI_TYPE_STR: {
      const char *v = (const char *)r.file_value;
      if (changed_only && strcmp(v, (const char *)r.default_value) == 0) return true;
      bool done = false;
      const bool ok = w.plain_line(&r, 0, v, &done);
      return done ? ok : w.line(&r, r.name, v);
    }
    case INI_TYPE_DOUBLE: {
      const double v = *(const double *)r.file_value;
      if (changed_only && v == *(const double *)r.default_value) return true;
      return w.line(&r, r.name, v);
    }
    default: {
      const udint4 v = *(const udint4 *)r.file_value;
      if (changed_only && v == *(const udint4 *)r.default_value) return true;
      bool done = false;
      const bool ok = w.plain_line(&r, v, nullptr, &done);
      return done ? ok : w.line(&r, r.name, v);
    }
  }
}

bool write_row(writer &w, sdint4 n) {
  const kxini_alterable &r = kxini_alter_array_1[n];
  switch (n) {
    case INI_CTL_PATH:
      return write_ctl_path(w, r);
    case INI_RS_CACHE_TABLES:
      return write_cache_list(w, n, temp_ini_info.rs_cache_tables_cnt,
                              temp_ini_info.rs_cache_tables_len);
    case INI_CLT_CACHE_TABLES:
      return write_cache_list(w, n, temp_ini_info.clt_cache_tables_cnt,
                              temp_ini_info.clt_cache_tables_len);
    case INI_LOAD_TABLE:
    case INI_DB_FILE_NAME_CONVERT:
      return w.line(&r, r.name, list_text(n));
    case INI_LOAD_HTABLE:
      return write_load_htable(w, r);
    default:
      return write_plain(w, n, r);
  }
}

bool skipped(sdint4 n, bool sp) {
  const kxini_alterable &r = kxini_alter_array_1[n];
  // Key rows have no line: their values come from the system file only.
  if (kxini_extra_array[n].secret || r.write_format == nullptr) return true;
  if (r.visibility == 1 || r.write_flag == 0) return true;
  return sp && ini_index_invalid_for_sp(n) == 0;
}

// The rows of classes 0 to 30 in writing order (class, then table order),
// found once: the classes of the descriptor rows never change.
sdint2 g_order[KXINI_COUNT];
sdint4 g_order_len;
std::once_flag g_order_once;

void build_order() {
  for (sdint4 c = 0; c < kClasses; c++)
    for (sdint4 n = 0; n < ini_get_para_num(); n++)
      if (kxini_alter_array_1[n].class_no == c) g_order[g_order_len++] = (sdint2)n;
}

}  // namespace

sdint4 ini_gen_ini_cache_in_mem(void *env, rt_memobj *mo, kxstr *s) {
  writer w{env, mo, s};
  if (!w.append(kHeader)) return w.rc;
  std::call_once(g_order_once, build_order);
  const bool sp = is_dpc_sp() != 0;
  for (sdint4 i = 0; i < g_order_len; i++) {
    const sdint4 n = g_order[i];
    if (skipped(n, sp)) continue;
    if (!write_row(w, n)) return w.rc;
  }
  return 0;
}
