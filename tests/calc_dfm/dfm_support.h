// Helpers of the format-model tests: settings guards, a zero-filled heap per
// compile, and texts copied into heap blocks of their exact size so that
// AddressSanitizer catches a read past the end.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "knl/mem_heap.h"

struct SettingGuard {
  sdint4 *field;
  sdint4 saved;
  SettingGuard(sdint4 *f, sdint4 value) : field(f), saved(*f) { *f = value; }
  ~SettingGuard() { *field = saved; }
  SettingGuard(const SettingGuard &) = delete;
  SettingGuard &operator=(const SettingGuard &) = delete;
};

// The bytes of s in a block of exactly s.size() bytes (plus the NUL when asked).
struct ExactText {
  std::unique_ptr<char[]> buf;
  size_t len;
  ExactText(const std::string &s, bool nul)
      : buf(new char[s.size() + (nul ? 1 : 0)]), len(s.size()) {
    memcpy(buf.get(), s.data(), s.size());
    if (nul) buf[s.size()] = 0;
  }
  const char *get() const { return buf.get(); }
};

// One compile in a heap of its own.
struct Compiled {
  mem_heap *heap = nullptr;
  dfm *f = nullptr;
  sdint4 rc = 0;

  Compiled(const std::string &text, sdint4 fun, sdint4 mode = 0, udbyte origin = 6,
           udint2 msec = 0xFFFF, char dec = '.', void *env = nullptr) {
    SettingGuard g(&global_calc_var.compatible_mode, mode);
    heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
    ExactText t(text, false);
    rc = parse_date_fmt_with_len(env, t.get(), sdint4(t.len), heap, msec, dec, sdint2(fun), origin,
                                 &f);
  }
  ~Compiled() { mem_heap_free(nullptr, heap); }
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;

  std::vector<const dfm_node *> nodes() const {
    std::vector<const dfm_node *> v;
    for (const dfm_node *n = f ? f->first : nullptr; n; n = n->next) v.push_back(n);
    return v;
  }
  const dfm_node *node(size_t i) const { return nodes().at(i); }
  std::vector<sdint4> codes() const {
    std::vector<sdint4> v;
    for (const dfm_node *n : nodes()) v.push_back(n->code);
    return v;
  }
};

inline std::string print_of(const dfm_literal &l) { return std::string(l.print, l.print_len); }
inline std::string match_of(const dfm_literal &l) { return std::string(l.match, l.match_len); }
// Segments as "start:len:kind" joined by blanks.
inline std::string segs_of(const dfm_literal &l) {
  std::string s;
  for (sdint4 i = 0; i < l.seg_count; ++i) {
    if (i) s += ' ';
    s += std::to_string(l.seg_start[i]) + ":" + std::to_string(l.seg_len[i]) + ":" +
         std::to_string(l.seg_kind[i]);
  }
  return s;
}
