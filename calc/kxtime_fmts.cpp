// Default format models and MySQL format conversion. See kxtime_fmts.h.
#include "calc/kxtime_fmts.h"

#include <string.h>

#include "calc/calc_var.h"
#include "knl/mem_heap.h"

namespace {

// Keeps a process-wide table of compiled default formats and, separately, rewrites MySQL %-codes
// as format model text. kxtime_fmts_init creates the heap that owns the compiled formats and must
// run before kxtime_fmt_init, which refuses to work without it. kxtime_fmt_get then reads the
// table until kxtime_fmts_deinit frees the heap. The conversion uses none of this state.
constexpr sdint4 kFmtMax = 75;  // longest format model text

const char *const kDefaults[KXTIME_FMT_KINDS] = {
    "DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
    "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};

mem_heap *g_heap = nullptr;
// Indexed by language, then kind. The pointers live on g_heap and die with it.
dfm *g_fmts[2][KXTIME_FMT_KINDS] = {};

// The word character set of the process's settings.
sdint4 word_charset() {
  const sdint4 cc = global_calc_var.char_code;
  return cc == 0 ? 0 : cc == 1 ? 1 : 2;
}

struct code_map {
  char code;
  const char *out;
};
// Codes are case-sensitive: 'm' is the month number, 'M' its name, and 'i' minutes, 'I' hours.
const code_map kCodes[] = {
    {'%', "%"},     {'a', "DY"},   {'D', "DD4"},
    {'b', "MON"},   {'H', "HH24"}, {'c', "MM2"},
    {'I', "HH12"},  {'h', "HH12"}, {'d', "DD"},
    {'M', "MONTH"}, {'e', "DD3"},  {'S', "SS"},
    {'s', "SS"},    {'f', "FF"},   {'T', "hh24:mi:ss"},
    {'i', "MI"},    {'U', "W1"},   {'j', "DDD"},
    {'V', "W3"},    {'k', "HHK"},  {'W', "DAY"},
    {'l', "HHL"},   {'X', "Y2"},   {'m', "MM"},
    {'Y', "YYYY"},  {'p', "AM"},   {'r', "hh12:mi:ss AM"},
    {'u', "W2"},    {'v', "W4"},   {'w', "D2"},
    {'x', "Y3"},    {'y', "YY"},
};

bool append(char *out, sdint4 *len, const char *s, sdint4 n) {
  // The limit leaves the last of the buffer's 76 bytes for the terminator.
  if (*len + n > kFmtMax) return false;
  memcpy(out + *len, s, (size_t)n);
  *len += n;
  return true;
}

}  // namespace

extern "C" {

sdint2 kxtime_get_fun_type_by_idx(sdint4 kind) {
  static const sdint2 kTypes[KXTIME_FMT_KINDS] = {1, 6, 4, 5, 7};
  return kind >= 0 && kind < KXTIME_FMT_KINDS ? kTypes[kind] : 1;
}

sdint4 kxtime_dt_fmt_is_for_xdec_and_date(const kxtime_dt_fmt_desc *desc) {
  return desc->kind == 1 || desc->kind == 2 ? 1 : 0;
}

sdint4 kxtime_fmt_init(void *env, const char *text, sdint4 kind, char dec) {
  if (g_heap == nullptr || kind < 0 || kind >= KXTIME_FMT_KINDS) return EC_INVALID_PARAM_VALUE;
  if (text == nullptr || text[0] == '\0') text = kDefaults[kind];
  const sdint2 fun_type = kxtime_get_fun_type_by_idx(kind);
  sdint4 rc = 0;
  for (sdint4 lang = 0; lang < 2; lang++) {
    dfm *f = nullptr;
    rc = parse_date_fmt_prec_lang(env, text, g_heap, &f, lang, word_charset(), 0xFFFF, dec,
                                  fun_type, 5);
    // A failed compile empties the slot, so kxtime_fmt_get returns null, not the format set
    // earlier. Since rc is overwritten per language, a null slot is the way to detect a failure in
    // the first one.
    g_fmts[lang][kind] = rc == 0 ? f : nullptr;
  }
  return rc;
}

sdint4 kxtime_fmts_init(void *env, const char *date, const char *time, const char *timestamp,
                        const char *timestamp_tz, const char *time_tz, const char *dec) {
  if (g_heap == nullptr)
    g_heap = mem_heap_create_low(nullptr, nullptr, nullptr, 2048, nullptr, __FILE__, __LINE__, 0);
  if (g_heap == nullptr) return EC_OUT_OF_MEMORY;
  const char d = dec != nullptr && dec[0] != '\0' ? dec[0] : '.';
  const char *texts[KXTIME_FMT_KINDS] = {date, time, timestamp, timestamp_tz, time_tz};
  sdint4 rc = 0;
  // A failing kind does not stop the rest from being compiled.
  for (sdint4 k = 0; k < KXTIME_FMT_KINDS; k++) rc = kxtime_fmt_init(env, texts[k], k, d);
  return rc;
}

dfm *kxtime_fmt_get(sdint4 kind, sdint4 lang) {
  if (kind < 0 || kind >= KXTIME_FMT_KINDS || lang < 0 || lang > 1) return nullptr;
  return g_fmts[lang][kind];
}

void kxtime_fmts_deinit(void *) {
  if (g_heap != nullptr) mem_heap_free(nullptr, g_heap);
  g_heap = nullptr;
  // Without this, kxtime_fmt_get would hand out pointers into the freed heap.
  memset(g_fmts, 0, sizeof g_fmts);
}

sdint4 kxtime_copy_split(const char *text, char *out, sdint4 *out_len, sdint4 start, sdint4 end) {
  const sdint4 n = end - start;
  // The 2 is for the quotes. No terminator is written here; kxtime_convert_fmt adds it at the end.
  if (*out_len + n + 2 > kFmtMax) return -1;
  out[(*out_len)++] = '"';
  memcpy(out + *out_len, text + start, (size_t)n);
  *out_len += n;
  out[(*out_len)++] = '"';
  return 0;
}

sdint4 kxtime_convert_fmt(const char *mysql, char *out) {
  sdint4 len = 0;
  out[0] = '\0';
  if (mysql == nullptr || mysql[0] == '\0') return 0;
  // The cap cannot shorten a result unnoticed: two input characters yield at least one of output,
  // so 4096 overrun the 75 allowed and give -1.
  const sdint4 n = (sdint4)strnlen(mysql, 4096);
  sdint4 run = 0;  // start of the literal run
  for (sdint4 i = 0; i < n; i++) {
    if (mysql[i] != '%') continue;
    // Text before a code is flushed quoted, so its letters are not read as format elements: %Y-%m
    // becomes YYYY"-"MM, length 9.
    if (i > run && kxtime_copy_split(mysql, out, &len, run, i) != 0) return -1;
    if (i + 1 == n) {
      // A '%' at the very end stays as literal text.
      if (kxtime_copy_split(mysql, out, &len, i, i + 1) != 0) return -1;
      run = n;
      break;
    }
    const char c = mysql[i + 1];
    const char *rep = nullptr;
    // A code not in the table drops its '%' and goes out as the bare character, unquoted.
    for (const auto &m : kCodes)
      if (m.code == c) rep = m.out;
    bool ok =
        rep != nullptr ? append(out, &len, rep, (sdint4)strlen(rep)) : append(out, &len, &c, 1);
    if (!ok) return -1;
    i++;
    run = i + 1;
  }
  if (run < n && kxtime_copy_split(mysql, out, &len, run, n) != 0) return -1;
  out[len] = '\0';
  return len;
}

}  // extern "C"
