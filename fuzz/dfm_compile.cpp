// Date format texts from arbitrary bytes: the compiler must refuse or build a
// well-formed format, never read past the text (an exact-size copy), and a
// compiled format must check separators in, and read, any text without
// reading past it, and write any value within its measured length.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "calc/dfm_read.h"
#include "calc/dfm_split.h"
#include "knl/mem_heap.h"

namespace {

void check_literal(const dfm_literal &l) {
  if (l.print_len > DFM_TEXT_MAX || l.match_len > DFM_TEXT_MAX) abort();
  if (l.print[l.print_len] != 0 || l.match[l.match_len] != 0) abort();
  // Segments cover the match text in order without gaps.
  sdint4 at = 0;
  for (sdint4 i = 0; i < l.seg_count; ++i) {
    if (l.seg_start[i] != at || l.seg_len[i] == 0) abort();
    if (l.seg_kind[i] != DFM_SEG_PLAIN && l.seg_kind[i] != DFM_SEG_QUOTED) abort();
    at += l.seg_len[i];
  }
  if (at != l.match_len) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const sdint4 fun = data[0] % 8;
  const sdint4 mode = (data[0] >> 3) % 9;
  const udbyte origins[] = {1, 2, 3, 5, 6};
  const udbyte origin = origins[data[1] % 5];
  const udint2 msecs[] = {0xFFFF, 0, 3, 6, 9, 0x2006, 0x000A};
  const udint2 msec = msecs[(data[1] / 5) % 7];
  global_calc_var.ro6_todate_fmt = data[2] & 1;
  global_calc_var.oracle_date_fmt = (data[2] >> 1) & 1;
  global_calc_var.compatible_mode = mode;
  // The format, then after a NUL (if any) a text to read with it.
  const char *body = (const char *)data + 3;
  size_t rest = size - 3;
  const void *nul = memchr(body, 0, rest);
  size_t flen = nul ? size_t((const char *)nul - body) : rest;
  std::unique_ptr<char[]> fmt(new char[flen ? flen : 1]);
  memcpy(fmt.get(), body, flen);

  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
  if (!heap) return 0;
  dfm *f = nullptr;
  sdint4 rc = parse_date_fmt_with_len(nullptr, fmt.get(), sdint4(flen), heap, msec, '.',
                                      sdint2(fun), origin, &f);
  if (flen > DFM_TEXT_MAX && rc == 0) abort();
  if (rc == 0) {
    if (!f) abort();
    check_literal(f->lead);
    sdint4 count = 0;
    for (const dfm_node *n = f->first; n; n = n->next, ++count) {
      if (n->code < 1 || n->code > DFM_ELEM_MAX || n->code == DFM_FX) abort();
      if (n->next && n->next->prev != n) abort();
      check_literal(n->literal);
    }
    if (count != f->count || count > DFM_TEXT_MAX) abort();
    if (f->fast_type != -1 && (f->fast_type < 1 || f->fast_type > 12)) abort();
    // Walk the text through every literal.
    const char *text = nul ? (const char *)nul + 1 : "";
    size_t tlen = nul ? rest - flen - 1 : 0;
    std::unique_ptr<char[]> t(new char[tlen ? tlen : 1]);
    memcpy(t.get(), text, tlen);
    kxtime_info info;
    kxtime_info_set(nullptr, &info, 16);
    kxtime_parse_info st;
    kxtime_parse_info_init(&st, f);
    udint4 pos = 0;
    for (const dfm_node *n = f->first; n; n = n->next) {
      kxtime_parse_info_set_dfm_node(&st, n);
      udint4 before = pos;
      if (dfm_date_check_split(&info, &st, &n->literal, n->exact, t.get(), udint4(tlen), n->next,
                               &pos) < 0)
        break;
      if (pos > tlen) abort();
      kxtime_parse_info_set_split_check_type(&st, pos > before ? 1 : 2);
      if (pos < tlen) ++pos;  // stands for the element's reader
    }
    dfm_date_check_remain_node(f->first, &info);
    // Read the text by the format for the function type's target.
    static const sdint4 types[8] = {16, 14, 16, 16, 16, 23, 15, 22};
    kxtime_info rd;
    kxtime_info_set(nullptr, &rd, types[fun]);
    rd.compatible_mode = (data[2] >> 2) % 9;
    rd.cur_year = 2026;
    rd.datetime_fast_restrict = (data[2] >> 6) & 1;
    kxtime v;
    sdint4 r =
        types[fun] == 22 || types[fun] == 23
            ? char_to_datetime_tz_simple_with_alen(nullptr, t.get(), udint4(tlen), f, &rd, &v)
            : char_to_date_simple_with_alen(nullptr, t.get(), udint4(tlen), f, &rd, &v);
    if (r > 0) abort();
    // Write a value by it: the text stays within the measured length.
    if (r != 0) kxtime_encode_without_check(&v, 2024, 2, 29, 23, 59, 58, 123456789, 480);
    // The measure counts nothing for the MySQL-derived week and day
    // elements (63..74); formats with them are only bounded.
    sdint4 need = f->lead.print_len;
    bool measured = true;
    for (const dfm_node *n = f->first; n; n = n->next) {
      need += dfm_get_len_by_dfm_elem(f, n);
      if (n->code >= DFM_W1 && n->code <= DFM_W4) measured = false;
    }
    std::unique_ptr<char[]> out(new char[8192]);
    if (dfm_char_get(nullptr, &rd, v, f, out.get()) == 0) {
      const size_t n = strlen(out.get());
      if (n >= 8192 || (measured && n > size_t(need))) abort();
    }
  } else if (f) {
    abort();
  }
  mem_heap_free(nullptr, heap);
  return 0;
}
