/*
 * Turns an error code into readable text in one of three languages. The row is found by binary
 * search, its "%s" marks are filled into a UTF-8 work buffer, and the result is converted to the
 * local code page when one is set, or copied and cut to fit the caller's buffer. Language,
 * converter and loaded flag are process-wide atomics, while the conversion record is a plain
 * global that must be set before other threads format texts. The loaded flag is only stored and
 * reported here; lookups work without it.
 */
#include "err/kxerr.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_locale.h"
#include "err/kxerr_table.h"

kxerr_ucvt g_kxerr_cvt_space = {nullptr, nullptr, 1};
kxerr_ucvt *g_kxerr_cvt = &g_kxerr_cvt_space;

namespace {

std::atomic<int> g_loaded{0};
// -1 means not chosen yet; the first kxerr_get_lang replaces it.
std::atomic<int> g_lang{-1};
std::atomic<kxerr_mbs_cvt_fn> g_mbs_cvt{nullptr};

int lang_from_locale() { return kx_locale_lang(kx_locale_messages()); }

// Bytes of s[0..n) that end on a UTF-8 character boundary.
size_t utf8_cut(const char *s, size_t len, size_t n) {
  // Also keeps the loop below from reading s[n] outside the text.
  if (n >= len) return len;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  // Example: "a中" is 61 E4 B8 AD. With n = 3 the loop steps back over AD and B8 to E4, and 1 is
  // returned, so only "a" stays.
  return n;
}

// Bounded appender. n stays at or below cap, so cap - n cannot wrap. Once a piece is cut, full
// blocks later pieces; otherwise a short one could still fit and follow the gap.
struct Out {
  char *p;
  size_t cap;  // room for text, the NUL excluded
  size_t n = 0;
  bool full = false;
  void put(const char *s, size_t len) {
    if (full) return;
    if (len > cap - n) {
      len = utf8_cut(s, len, cap - n);
      full = true;
    }
    memcpy(p + n, s, len);
    n += len;
  }
};

// Expands "%s" with the arguments and "%%" to '%'; other text is copied.
size_t expand(const char *text, char *out, size_t cap, sdint4 argc, va_list ap) {
  Out o{out, cap};
  sdint4 used = 0;
  for (const char *s = text; *s && !o.full;) {
    const char *pct = strchr(s, '%');
    if (pct == nullptr) {
      o.put(s, strlen(s));
      break;
    }
    o.put(s, static_cast<size_t>(pct - s));
    if (pct[1] == '%') {
      o.put("%", 1);
      s = pct + 2;
    } else if (pct[1] == 's') {
      // argc is the only guard on va_arg: reading more arguments than were passed is undefined.
      // The row's n_args is not consulted.
      if (used < argc) {
        const char *arg = va_arg(ap, const char *);
        used++;
        if (arg != nullptr) o.put(arg, strlen(arg));
      }
      s = pct + 2;
    } else {
      // Any other '%' is plain text, including one at the very end, where s then points at the NUL
      // and the loop stops.
      o.put("%", 1);
      s = pct + 1;
    }
  }
  // There is room for this NUL because cap excludes it: work holds KXERR_MSG_MAX + 1 bytes.
  out[o.n] = '\0';
  return o.n;
}

bool needs_local_cvt(const char *s, size_t n) {
  if (g_kxerr_cvt == nullptr || g_kxerr_cvt->local_code == 1) return false;
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
  return false;
}

sdint4 format_desc(sdint4 code, sdint4 lang, char *buf, sdint4 buf_len, sdint4 argc, va_list ap) {
  if (buf == nullptr || buf_len <= 0) return 0;
  // Must come before lang is used as an index below.
  if (lang < 0 || lang >= KXERR_N_LANG) lang = KXERR_LANG_EN;
  char work[KXERR_MSG_MAX + 1];
  const kxerr_inf *row = kxerr_inf_find(code);
  size_t n;
  if (row == nullptr) {
    static const char *const unknown[KXERR_N_LANG] = {"未知的错误码%d", "Unknown error code %d",
                                                      "未知的錯誤碼%d"};
    n = static_cast<size_t>(kx_snprintf(work, sizeof work, unknown[lang], code));
  } else {
    n = expand(row->desc[lang], work, KXERR_MSG_MAX, argc, ap);
  }
  if (needs_local_cvt(work, n)) {
    sdint4 out_len = 0;
    sdint4 rc;
    if (g_kxerr_cvt->utf_to_local != nullptr) {
      rc = g_kxerr_cvt->utf_to_local(work, static_cast<sdint4>(n), g_kxerr_cvt->local_code, buf,
                                     buf_len - 1, &out_len);
    } else if (kxerr_mbs_cvt_fn mbs = g_mbs_cvt.load(std::memory_order_acquire)) {
      slength chars = 0, used = 0, written = 0;
      rc = mbs(work, static_cast<slength>(n), g_kxerr_cvt->local_code, buf, buf_len - 1, &chars,
               &used, &written);
      // Only a whole conversion counts; a cut one falls back to the UTF-8 text.
      if (rc == 0 && used != static_cast<slength>(n)) rc = -1;
      out_len = static_cast<sdint4>(written);
    } else {
      rc = -1;
    }
    // The length is checked before the NUL is stored, so a bad length from a converter cannot
    // write outside buf. On failure the copy below overwrites whatever the converter left.
    if (rc >= 0 && out_len >= 0 && out_len < buf_len) {
      buf[out_len] = '\0';
      return out_len;
    }
    // A failed conversion hands out the text as it is.
  }
  // With buf_len 8 and "未知的…", 7 bytes would split the third character, so 6 are kept.
  size_t m = utf8_cut(work, n, static_cast<size_t>(buf_len - 1));
  memcpy(buf, work, m);
  buf[m] = '\0';
  return static_cast<sdint4>(m);
}

}  // namespace

const kxerr_inf *kxerr_inf_find(sdint4 code) {
  const kxerr_inf *first = g_kxerr_inf_rows, *last = g_kxerr_inf_rows + g_kxerr_inf_n_rows;
  const kxerr_inf *it =
      std::lower_bound(first, last, code, [](const kxerr_inf &r, sdint4 c) { return r.code < c; });
  return (it != last && it->code == code) ? it : nullptr;
}

sdint4 kxerr_inf_count(void) { return g_kxerr_inf_n_rows; }

const kxerr_inf *kxerr_inf_nth(sdint4 i) {
  return (i >= 0 && i < g_kxerr_inf_n_rows) ? &g_kxerr_inf_rows[i] : nullptr;
}

void kxerr_set_mbs_cvt(kxerr_mbs_cvt_fn fn) { g_mbs_cvt.store(fn, std::memory_order_release); }

void kxerr_sys_load(void) { g_loaded.store(1, std::memory_order_release); }
void kxerr_sys_unload(void) { g_loaded.store(0, std::memory_order_release); }
sdint4 kxerr_sys_is_loaded(void) { return g_loaded.load(std::memory_order_acquire); }

sdint4 kxerr_get_lang(void) {
  int l = g_lang.load(std::memory_order_relaxed);
  if (l < 0) {
    int expected = -1;
    // The exchange succeeds only while the value is still -1, so a language set meanwhile by
    // another thread wins, and the reload picks it up.
    g_lang.compare_exchange_strong(expected, lang_from_locale());
    l = g_lang.load(std::memory_order_relaxed);
  }
  return l;
}

void kxerr_set_lang(sdint4 lang) {
  if (lang >= 0 && lang < KXERR_N_LANG) g_lang.store(lang, std::memory_order_relaxed);
}

sdint4 kxerr_get_err_desc(sdint4 code, sdint4 *len_out, char *buf, sdint4 buf_len, sdint4 argc,
                          ...) {
  va_list ap;
  va_start(ap, argc);
  sdint4 n = format_desc(code, kxerr_get_lang(), buf, buf_len, argc, ap);
  va_end(ap);
  if (len_out != nullptr) *len_out = n;
  // The code is handed back unchanged, whether or not it has a row.
  return code;
}

char *kxerr_get_err_desc_with_langage(sdint4 code, sdint4 lang, char *buf, sdint4 buf_len,
                                      sdint4 argc, ...) {
  va_list ap;
  va_start(ap, argc);
  format_desc(code, lang, buf, buf_len, argc, ap);
  va_end(ap);
  return buf;
}

char *kxerr_set_int(char *buf, sdint4 value) {
  // Twelve bytes hold the longest value, "-2147483648", and its NUL.
  if (buf != nullptr) kx_snprintf(buf, KXERR_INT_BUF_LEN, "%d", value);
  return buf;
}
