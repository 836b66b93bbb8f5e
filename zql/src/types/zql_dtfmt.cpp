// Format slots: a date-time format text compiled by the date format model
// into a heap of its own. See zql_dtfmt.h.
#include "zql/src/types/zql_dtfmt.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "calc/dfm_read.h"
#include "knl/mem_heap.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

namespace {

// The heap's first block holds the slot and, as a rule, the whole format.
constexpr size_t kHeapFirst = 8096;
// Fractional digits a format's FF stands for when it names none.
constexpr udint2 kFracDigits = 6;

// Prepared copies of fmt, one per word language (0, 1), word set (the four
// of charset_of) and precision (-1..9; only -1 unless the format has an FF
// without digits): made on first use under g_prepare, then only read, so
// that statements converting on several threads never write a format
// another one reads. They live in the slot's heap.
constexpr int kLangs = 2, kCharsets = 4, kPrecs = 11;

struct slot {
  mem_heap *heap;
  dfm *fmt;
  bool ff_default;
  std::atomic<const dfm *> prepared[kLangs][kCharsets][kPrecs];
  // The compiler's reference and one per connection format set holding it.
  std::atomic<int> refs;
};

std::mutex g_prepare;  // making a prepared copy: the heap is not shared-safe

// The model's function type of each connection format kind.
sdint2 fun_type_of(sdint4 kind) {
  switch (kind) {
    case 0:
      return dfm_fun_type_of(14, 0);  // DATE
    case 1:
      return dfm_fun_type_of(15, 0);  // TIME
    case 3:
      return dfm_fun_type_of(23, 0);  // TIMESTAMP WITH TIME ZONE
    case 4:
      return dfm_fun_type_of(22, 0);  // TIME WITH TIME ZONE
    default:
      return dfm_fun_type_of(16, 0);  // TIMESTAMP
  }
}

}  // namespace

extern "C" sdint4 zql_parse_dtfmt_dec(const char *text, void **parsed, sdint4, sdint4 kind,
                                      char dec) {
  *parsed = nullptr;
  mem_heap *h =
      mem_heap_create_low2(nullptr, nullptr, nullptr, kHeapFirst, nullptr, KX_FLINE, 1, 0);
  if (h == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  auto *s = static_cast<slot *>(mem_heap_alloc_low(nullptr, h, sizeof(slot), 0, KX_FLINE));
  if (s == nullptr) {
    mem_heap_free(nullptr, h);
    return EC_ZQL_OUT_OF_MEMORY;
  }
  new (s) slot();
  s->refs.store(1, std::memory_order_relaxed);
  s->heap = h;
  s->fmt = nullptr;
  const sdint4 len = text ? (sdint4)strlen(text) : 0;
  if (parse_date_fmt_with_len(nullptr, text ? text : "", len, h, kFracDigits, dec,
                              fun_type_of(kind), 0, &s->fmt) != 0 ||
      s->fmt == nullptr) {
    mem_heap_free(nullptr, h);
    return EC_ZQL_INVALID_DATE_STR;
  }
  for (const dfm_node *n = s->fmt->first; n; n = n->next)
    if (n->code == DFM_FF_DEFAULT) s->ff_default = true;
  *parsed = s;
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_parse_dtfmt(const char *text, void **parsed, sdint4 max_items, sdint4 kind) {
  return zql_parse_dtfmt_dec(text, parsed, max_items, kind, '.');
}

extern "C" void zql_deinit_dtfmt(void *parsed) {
  auto *s = static_cast<slot *>(parsed);
  if (s != nullptr && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    mem_heap_free(nullptr, s->heap);
}

extern "C" const void *zql_dtfmt_compiled(const void *parsed) {
  return parsed ? static_cast<const slot *>(parsed)->fmt : nullptr;
}

namespace {

sdint4 charset_of(sdint4 code_page) {
  return code_page == 1 ? 1 : code_page == 3 ? 1000 : code_page == 6 ? 2 : 0;
}
int charset_index(sdint4 code_page) {
  return code_page == 1 ? 1 : code_page == 3 ? 2 : code_page == 6 ? 3 : 0;
}

// The slot's copy of its format for these words and precision, made on
// first use; null when there is none to be had (the caller copies).
const dfm *prepared(const slot *cs, sdint4 lang, sdint4 code_page, sdint4 msec) {
  const sdint4 l = lang == 2 ? 0 : lang;
  if (l < 0 || l >= kLangs || msec < -1 || msec > 9) return nullptr;
  slot *s = const_cast<slot *>(cs);
  auto &cell = s->prepared[l][charset_index(code_page)][s->ff_default ? msec + 1 : 0];
  if (const dfm *p = cell.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> g(g_prepare);
  if (const dfm *p = cell.load(std::memory_order_relaxed)) return p;
  auto *p = static_cast<dfm *>(mem_heap_alloc_low(nullptr, s->heap, sizeof(dfm), 0, KX_FLINE));
  if (p == nullptr) return nullptr;
  *p = *s->fmt;  // the nodes stay shared: nothing writes them after compiling
  dfm_set_lang(p, lang, charset_of(code_page));
  if (s->ff_default) dfm_set_msec(p, (sdint2)msec);
  cell.store(p, std::memory_order_release);
  return p;
}

}  // namespace

extern "C" void zql_set_dfm_info(dfm *f, sdint4 lang_id, sdint4 code_page, sdint4 msec) {
  if (f == nullptr) return;
  dfm_set_lang(f, lang_id, charset_of(code_page));
  if (msec != -1) dfm_set_msec(f, (sdint2)msec);
}

extern "C" sdint4 zql_dfm_format(const void *fmt, sdint4 kind, const zql_dt_fields *f, char *buf,
                                 slength cap) {
  const dfm *d = static_cast<const dfm *>(fmt);
  kxtime v;
  kxtime_encode_without_check(&v, kind == 1 ? 1900 : f->year, kind == 1 ? 1 : f->month,
                              kind == 1 ? 1 : f->day, kind == 0 ? 0 : f->hour,
                              kind == 0 ? 0 : f->minute, kind == 0 ? 0 : f->second,
                              kind == 2 ? (sdint4)f->fraction : 0, KXTIME_TZ_NONE);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, kind == 0 ? 14 : kind == 1 ? 15 : 16);
  // The writer has no bound of its own: a 75-character format writes far
  // less than this.
  char out[4096];
  sdint4 need = d->lead.print_len;
  for (const dfm_node *n = d->first; n; n = n->next) need += dfm_get_len_by_dfm_elem(d, n);
  if (need >= (sdint4)sizeof out) return EC_ZQL_BUF_NOT_ENOUGH;
  sdint4 rc = dfm_char_get(nullptr, &info, v, d, out);
  if (rc < 0) return rc;
  const size_t n = strlen(out);
  if (cap <= 0 || n >= (size_t)cap) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(buf, out, n + 1);
  return EC_ZQL_SUCCESS;
}

extern "C" const dfm *zql_zone_dfm(const zone_info *ctx, sdint4 kind, sdint4 msec, dfm *local) {
  if (ctx == nullptr || kind < 0 || kind >= ZQL_FMT_N || !ctx->dt_fmt_set[kind] ||
      ctx->dt_fmt[kind] == nullptr)
    return nullptr;
  const dfm *f = static_cast<const dfm *>(ctx->dt_fmt[kind]);
  // A column's digit count from the wire (the low 12 bits of its scale
  // word) may exceed the nine a value holds: it means all nine. A format
  // never takes more (its compiler refuses them).
  if (msec != -1) {
    msec &= KXTIME_SCALE_PREC_MASK;
    if (msec > 9) msec = 9;
  }
  const sdint4 lang = ctx->cnvt ? ctx->cnvt->svr_lang_id : ctx->lang_id;
  const slot *s = static_cast<const slot *>(ctx->dt_fmt_slot[kind]);
  if (s != nullptr && s->fmt == f)
    if (const dfm *p = prepared(s, lang, ctx->local_code, msec)) return p;
  const sdint4 charset = charset_of(ctx->local_code);
  // As dfm_set_lang stores it.
  const sdint4 lang_stored = lang == 2 ? 0 : lang;
  if (f->lang == lang_stored && f->charset == charset && (msec == -1 || f->msec == msec)) return f;
  *local = *f;  // the nodes stay shared: nothing writes them after compiling
  zql_set_dfm_info(local, lang, ctx->local_code, msec);
  return local;
}

// ---- the published set ----------------------------------------------------------

namespace {

// The published word: the set's address in the low 48 bits (user space
// addresses of the platforms built for), the pins taken since it was
// published above them. A pin is one increment of the word, so that it
// cannot meet a set already retired: the setter swaps the word whole and
// moves the pins it held onto the set's own count. An unpin takes its pin
// back off the word while the set is still published, else off the count;
// whoever brings the count to zero after the swap frees the set.
constexpr int kPinShift = 48;
constexpr udint8 kPin = 1ull << kPinShift;
constexpr udint8 kAddrMask = kPin - 1;
static_assert(sizeof(void *) == 8, "the published word holds an address");

std::atomic_ref<udint8> word_of(const con_dtfmt *d) {
  return std::atomic_ref<udint8>(const_cast<udint8 &>(d->published));
}
zql_fmt_set *set_of(udint8 w) { return reinterpret_cast<zql_fmt_set *>(w & kAddrMask); }
std::atomic_ref<sdint8> refs_of(const zql_fmt_set *set) {
  return std::atomic_ref<sdint8>(const_cast<sdint8 &>(set->refs));
}

void set_free(zql_fmt_set *set) {
  for (void *p : set->slot) zql_deinit_dtfmt(p);
  delete set;
}

// Replaces the published word by w and retires the set it held.
void swap_in(con_dtfmt *d, udint8 w) {
  const udint8 old = word_of(d).exchange(w, std::memory_order_acq_rel);
  zql_fmt_set *set = set_of(old);
  if (set == nullptr) return;
  const sdint8 pins = static_cast<sdint8>(old >> kPinShift);
  if (refs_of(set).fetch_add(pins, std::memory_order_acq_rel) + pins == 0) set_free(set);
}

}  // namespace

extern "C" void zql_init_rw_lock(con_dtfmt *d) {
  std::atomic_ref<udint4>(d->set_lock).store(0, std::memory_order_release);
}

extern "C" void zql_deinit_rw_lock(con_dtfmt *d) {
  zql_con_dtfmt_begin(d);
  zql_init_rw_lock(d);
}

extern "C" void zql_con_dtfmt_begin(con_dtfmt *d) {
  std::atomic_ref<udint4> lock(d->set_lock);
  while (lock.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
}

extern "C" sdint4 zql_con_dtfmt_publish(con_dtfmt *d) {
  sdint4 rc = EC_ZQL_SUCCESS;
  auto *set = new (std::nothrow) zql_fmt_set{};
  // An address beyond the word's 48 bits is not one of a supported
  // platform's heaps; the previous set stays rather than a torn one.
  if (set != nullptr && (reinterpret_cast<udint8>(set) & ~kAddrMask) != 0) {
    delete set;
    set = nullptr;
  }
  if (set == nullptr) {
    rc = EC_ZQL_OUT_OF_MEMORY;
  } else {
    for (int k = 0; k < ZQL_DTFMT_KINDS; k++) {
      set->slot[k] = d->parsed[k];
      if (auto *s = static_cast<slot *>(d->parsed[k]))
        s->refs.fetch_add(1, std::memory_order_relaxed);
    }
    set->ts_default = (udbyte)(zql_dtfmt_compiled(set->slot[2]) != nullptr &&
                               strcmp(d->dt_fmt_text[2], "YYYY-MM-DD HH24:MI:SS.FF") == 0);
    set->date_default = (udbyte)(zql_dtfmt_compiled(set->slot[0]) != nullptr &&
                                 strcmp(d->dt_fmt_text[0], "YYYY-MM-DD") == 0);
    swap_in(d, reinterpret_cast<udint8>(set));
  }
  zql_init_rw_lock(d);
  return rc;
}

extern "C" const zql_fmt_set *zql_con_dtfmt_pin(const con_dtfmt *d) {
  std::atomic_ref<udint8> w = word_of(d);
  // Once published the word keeps a set until the connection is freed.
  if ((w.load(std::memory_order_acquire) & kAddrMask) == 0) return nullptr;
  return set_of(w.fetch_add(kPin, std::memory_order_acquire));
}

extern "C" void zql_con_dtfmt_unpin(const con_dtfmt *d, const zql_fmt_set *set) {
  if (set == nullptr) return;
  std::atomic_ref<udint8> w = word_of(d);
  udint8 cur = w.load(std::memory_order_relaxed);
  // A set still published has this pin on the word (an address is not
  // reused while it is pinned).
  while (set_of(cur) == set)
    if (w.compare_exchange_weak(cur, cur - kPin, std::memory_order_release,
                                std::memory_order_relaxed))
      return;
  if (refs_of(set).fetch_sub(1, std::memory_order_acq_rel) == 1)
    set_free(const_cast<zql_fmt_set *>(set));
}

extern "C" void zql_init_dtfmt(con_dtfmt *d) {
  d->dt_fmt_source = 0;
  memset(d->dt_fmt_text, 0, sizeof d->dt_fmt_text);
  for (void *&p : d->parsed) p = nullptr;
  d->published = 0;
  d->set_lock = 0;
}

extern "C" sdint4 zql_clear_dtfmt(con_dtfmt *d) {
  zql_con_dtfmt_begin(d);
  for (sdint4 k = 0; k < ZQL_DTFMT_KINDS; k++) {
    zql_deinit_dtfmt(d->parsed[k]);
    d->parsed[k] = nullptr;
    d->dt_fmt_text[k][0] = '\0';
  }
  return zql_con_dtfmt_publish(d);
}

extern "C" void zql_con_dtfmt_free(con_dtfmt *d) {
  zql_deinit_rw_lock(d);
  for (void *&p : d->parsed) {
    zql_deinit_dtfmt(p);
    p = nullptr;
  }
  swap_in(d, 0);
}
