// Interval text: literals and bare values read, literals and padded values
// written, interval type names, zone offsets read.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/kx_base.h"
#include "calc/kxtime_interval.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"

namespace {

inline bool is_blank(char c) { return c == ' '; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool kind_is_ym(sdint4 k) { return k >= 0 && k <= 2; }
inline bool kind_is_dt(sdint4 k) { return k >= 3 && k <= 12; }

// Longest literal copied for splitting; longer texts are read as bare values.
const size_t kLiteralMax = 511;

}  // namespace

// Skips leading signs and blanks and returns the offset of the first other character, which may be
// the terminator. Each '-' flips *sign, so "- -5" leaves it unchanged. The caller must set *sign
// beforehand, since it is only multiplied here.
sdint4 optok(const char *text, sdint4 *sign) {
  sdint4 n = 0;
  for (;; n++) {
    char c = text[n];
    if (c == '-')
      *sign = -*sign;
    else if (c != '+' && !is_blank(c))
      return n;
  }
}

// Reads one unsigned number and returns the index of the character that ended it, or -1 on a stray
// character. An empty field counts as 0. Callers add one to the returned index to reach the next
// field.
sdint4 separate_one_from_dtstr(const char *text, sdint4 *value, char separator) {
  sdint4 p = 0;
  while (is_blank(text[p])) p++;
  if (text[p] == separator || text[p] == '\0') {
    *value = 0;
    return p;
  }
  if (!is_digit(text[p])) return -1;
  sdint8 v = 0;
  while (text[p] != separator && text[p] != '\0' && !is_blank(text[p])) {
    if (!is_digit(text[p])) return -1;
    // Once v has passed INT32_MAX further digits are checked but not added, so a digit run of any
    // length cannot overflow the sum. The result is then held at INT32_MAX.
    if (v <= INT32_MAX) v = v * 10 + (text[p] - '0');
    p++;
  }
  *value = v > INT32_MAX ? INT32_MAX : (sdint4)v;
  if (!is_blank(text[p])) return p;
  // Blanks before a separator are skipped. If another character follows, the last blank acts as
  // the separator: "5  12" returns 2, and the next field starts at 3.
  sdint4 last_blank = p;
  while (is_blank(text[p])) {
    last_blank = p;
    p++;
  }
  if (text[p] == separator || text[p] == '\0') return p;
  return last_blank;
}

// Reads up to six fraction digits, skipping blanks between them, and scales them to microseconds.
// "5" gives 500000 and returns 1; "1234567" gives 123456, returns 6 and leaves 7 in *round_digit.
// Text after the sixth digit is not validated.
sdint4 separate_fraction_from_dtstr(const char *text, sdint4 *usec, char separator,
                                    sdint4 *round_digit) {
  *round_digit = 0;
  *usec = 0;
  sdint4 p = 0, n = 0, v = 0;
  if (text[0] == separator || text[0] == '\0') return 0;
  while (text[p] != separator && text[p] != '\0' && n < 6) {
    if (is_digit(text[p])) {
      v = v * 10 + (text[p] - '0');
      n++;
    } else if (!is_blank(text[p])) {
      return -1;
    }
    p++;
  }
  if (n == 6) {
    if (is_digit(text[p])) *round_digit = text[p] - '0';
    *usec = v;
    return 6;
  }
  // Missing places are filled with zeros, so "25" becomes 250000, while the return value still
  // tells how many digits were given.
  for (sdint4 i = n; i < 6; i++) v *= 10;
  *usec = v;
  return n;
}

namespace {

// Reads the bare day-time fields of a kind; fields and codes unsigned.
sdint4 dt_fields_from_str(const char *text, udint4 word, interval_dt *r, bool strict_minutes) {
  sdint4 kind = (sdint4)IV_WORD_KIND(word);
  sdint4 lead = (sdint4)IV_WORD_LEAD(word);
  // The precision is capped at 9 so that a larger one in the type word cannot index past the
  // table.
  sdint4 maximum = max_lead[lead > 9 ? 9 : lead];
  // Both tables are indexed by kind and give the first and last field to read: 0 day, 1 hour, 2
  // minute, 3 second. Kind 8 spans 1 to 2, hour to minute. The entries for kinds 0 to 2 are
  // placeholders, as the caller filters those kinds out.
  static const sdint4 first[13] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  static const sdint4 last[13] = {0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
  static const char seps[4] = {' ', ':', ':', '.'};
  static const sdint4 limits[4] = {0, 23, 59, 59};
  static const sdint4 codes[4] = {0, EC_DT_HOUR, EC_DT_MINUTE, EC_DT_SECOND};
  sdint4 f[4] = {0, 0, 0, 0};
  sdint4 usec = 0, digits = 0, round_digit = 0;
  sdint4 p = 0;
  if (text[0] == '\0') return EC_IV_INVALID;
  for (sdint4 i = first[kind]; i <= last[kind]; i++) {
    bool is_last = i == last[kind];
    // The last field runs to the end of the text, except seconds, where a point may introduce the
    // fraction.
    char sep = is_last ? (i == 3 ? '.' : '\0') : seps[i];
    // This r is an offset relative to text + p. It hides the result pointer of the same name until
    // the loop body ends.
    sdint4 r = separate_one_from_dtstr(text + p, &f[i], sep);
    if (r < 0) return EC_IV_INVALID;
    // The leading field is bounded by its precision and not by the clock, so an interval of
    // minutes alone may hold 90. The fields after it must stay within 23 or 59.
    if (i == first[kind]) {
      if (f[i] > maximum) return EC_IV_INVALID;
    } else if (f[i] > limits[i]) {
      // For hour to second, the strict callers get the general error for a bad minute instead of
      // the minute's own code.
      if (strict_minutes && i == 2 && kind == IV_HOUR_TO_SECOND) return EC_IV_INVALID;
      return codes[i];
    }
    char c = text[p + r];
    // Text that ends early leaves the remaining fields at zero: "5" read as day to second is five
    // days.
    if (c == '\0') break;
    if (is_last) {
      if (c == '.' && i == 3) {
        digits = separate_fraction_from_dtstr(text + p + r + 1, &usec, '\0', &round_digit);
        if (digits < 0) return EC_IV_INVALID;
      }
      break;  // what follows blanks after the last field is not examined
    }
    // Steps over the separator. For "5 12:30" the day ends at index 1, so the hour is read from 2
    // and the minute from 5.
    p += r + 1;
  }
  r->day = f[0];
  r->hour = f[1];
  r->minute = f[2];
  r->second = f[3];
  r->fraction = usec;
  // Rounding to the declared fraction precision is needed only when fraction digits were read. It
  // gets pointers to all the fields because rounding up 59.9 seconds has to carry. The values are
  // still unsigned at this point.
  if (digits > 0) {
    sdint4 rc = kx_interval_round(&r->day, &r->hour, &r->minute, &r->second, &r->fraction, digits,
                                  round_digit, (sdint4)IV_WORD_FRAC(word), maximum, kind);
    if (rc != 0) return rc;
  }
  return 0;
}

// Common reader behind the plain and the strict entry points. For a kind that is not day-time, the
// strict variant fails, while the plain one returns success with a cleared value that carries the
// type word. Kind 13 is refused in both.
sdint4 dt_from_str_low(const char *text, udint4 word, interval_dt *r, sdint4 *sign, bool variant) {
  sdint4 kind = (sdint4)IV_WORD_KIND(word);
  kxdt_clear_interval_dt_info(r);
  if (kind == 13 || (variant && !kind_is_dt(kind))) return EC_IV_INVALID;
  if (!kind_is_dt(kind)) {
    r->type = word;
    return 0;
  }
  const char *rest = text + optok(text, sign);
  sdint4 rc = dt_fields_from_str(rest, word, r, variant);
  if (rc != 0) return rc;
  // The fields were read unsigned, so the sign goes on each of them: "-1 02" as day to hour
  // becomes day -1 and hour -2. The writers below rely on the fields sharing one sign.
  r->day *= *sign;
  r->hour *= *sign;
  r->minute *= *sign;
  r->second *= *sign;
  r->fraction *= *sign;
  r->type = word;
  return 0;
}

// Year-month counterpart of dt_from_str_low, with the same treatment of kinds outside its class.
sdint4 ym_from_str_low(const char *text, udint4 word, interval_ym *r, sdint4 *sign, bool variant) {
  sdint4 kind = (sdint4)IV_WORD_KIND(word);
  kxdt_clear_interval_ym_info(r);
  if (kind == 13 || (variant && !kind_is_ym(kind))) return EC_IV_INVALID;
  if (!kind_is_ym(kind)) {
    r->type = word;
    return 0;
  }
  // Leading hyphens are consumed as signs here, so a hyphen met later can only be the one between
  // years and months.
  const char *rest = text + optok(text, sign);
  if (rest[0] == '\0') return EC_IV_INVALID;
  sdint4 lead = (sdint4)IV_WORD_LEAD(word);
  sdint4 maximum = max_lead[lead > 9 ? 9 : lead];
  sdint4 y = 0, m = 0;
  if (kind == IV_YEAR_TO_MONTH) {
    sdint4 p = separate_one_from_dtstr(rest, &y, '-');
    if (p < 0) return EC_IV_INVALID;
    if (y > maximum) return EC_IV_INVALID;
    // The month part is optional: "3" read as year to month gives three years and zero months.
    if (rest[p] == '-') {
      if (separate_one_from_dtstr(rest + p + 1, &m, '\0') < 0) return EC_IV_INVALID;
      if (m > 11) return EC_IV_MONTH;
    }
  } else {
    sdint4 v;
    if (separate_one_from_dtstr(rest, &v, '\0') < 0) return EC_IV_INVALID;
    // A single field is checked against its precision alone. An interval of 14 months is accepted
    // as it stands and is not turned into years.
    if (v > maximum) return EC_IV_INVALID;
    (kind == IV_MONTH ? m : y) = v;
  }
  r->year = y * *sign;
  r->month = m * *sign;
  r->type = word;
  return 0;
}

}  // namespace

// The word is only read, although it is passed by pointer. *sign is both input and output: signs
// in the text are combined with the value the caller put there.
sdint4 kx_get_dt_from_str(const char *text, udint4 *word, interval_dt *result, sdint4 *sign) {
  return dt_from_str_low(text, *word, result, sign, false);
}

sdint4 kx_get_ym_from_str(const char *text, udint4 *word, interval_ym *result, sdint4 *sign) {
  return ym_from_str_low(text, *word, result, sign, false);
}

// Strict form: the sign starts at plus, and a type word that is not day-time is an error.
sdint4 kx_dt_from_char_ex(const char *text, interval_dt *result, udint4 word) {
  sdint4 sign = 1;
  return dt_from_str_low(text, word, result, &sign, true);
}

sdint4 kx_ym_from_char_ex(const char *text, interval_ym *result, udint4 word) {
  sdint4 sign = 1;
  return ym_from_str_low(text, word, result, &sign, true);
}

// Matches a keyword after leading blanks. On success it returns 1 and sets *pos_after just behind
// the keyword; otherwise it returns 0 and leaves *pos_after alone. The comparison is
// case-sensitive, so the text must already be in upper case, and the keyword must not be empty.
sdint4 kx_process_sub_cast_string(const char *text, const char *keyword, sdint4 *pos_after) {
  sdint4 p = 0;
  while (is_blank(text[p])) p++;
  size_t n = strlen(keyword);
  if (strncmp(text + p, keyword, n) != 0) return 0;
  char last = keyword[n - 1];
  char next = text[p + n];
  // The keyword must end at a word boundary: "DAY(" matches DAY but "DAYS" does not. A keyword
  // that itself ends in a blank, quote or parenthesis, such as "TO ", brings its own boundary.
  if (last != '\'' && last != '(' && last != ' ' && next != '\'' && next != '(' && next != ' ' &&
      next != '\0')
    return 0;
  *pos_after = p + (sdint4)n;
  return 1;
}

namespace {

// Digits between two positions, blanks trimmed at both ends; -1 when empty
// or not all digits.
sdint4 digits_value(const char *s, sdint4 from, sdint4 to) {
  while (from < to && is_blank(s[from])) from++;
  while (to > from && is_blank(s[to - 1])) to--;
  // At most nine digits are taken, so the largest value, 999999999, fits sdint4.
  if (from >= to || to - from > 9) return -1;
  sdint4 v = 0;
  for (sdint4 i = from; i < to; i++) {
    if (!is_digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool only_blanks(const char *s, sdint4 from, sdint4 to) {
  for (sdint4 i = from; i < to; i++) {
    if (!is_blank(s[i])) return false;
  }
  return true;
}

}  // namespace

// Reads an optional "(n)". Without parentheses it succeeds with the default and *pos_after 0, so
// the caller's cursor stays put. Otherwise only blanks may stand before the opening one, and
// *pos_after lands behind the closing one.
sdint4 kx_process_precison_cast_string(void *env, const char *text, sdint4 *pos_after,
                                       sdint4 *value, sdint4 dflt, sdint4 maximum, void *arena) {
  const char *open = strchr(text, '(');
  const char *close = strchr(text, ')');
  if (open == nullptr && close == nullptr) {
    *value = dflt;
    *pos_after = 0;
    return 1;
  }
  if (open == nullptr || close == nullptr || close < open) return 0;
  sdint4 o = (sdint4)(open - text), c = (sdint4)(close - text);
  if (!only_blanks(text, 0, o)) return 0;
  sdint4 v = digits_value(text, o + 1, c);
  // A default of 9 marks a leading precision in the calls from read_qualifier, and there zero is
  // refused. The fraction precision comes with default 6 and may be zero.
  if (v < 0 || (dflt == 9 && v == 0) || v > maximum) return 0;
  *value = v;
  *pos_after = c + 1;
  return 1;
}

// Reads "(lead, frac)". Without a comma the text is handed to the one-number reader, and the
// fraction takes its default: "(3)" gives lead 3 and the default fraction.
sdint4 kx_process_precison_second_cast_string(void *env, const char *text, sdint4 *pos_after,
                                              sdint4 *lead, sdint4 lead_dflt, sdint4 lead_max,
                                              sdint4 *frac, sdint4 frac_dflt, sdint4 frac_max,
                                              void *arena) {
  const char *comma = strchr(text, ',');
  if (comma == nullptr) {
    *frac = frac_dflt;
    return kx_process_precison_cast_string(env, text, pos_after, lead, lead_dflt, lead_max, arena);
  }
  const char *open = strchr(text, '(');
  const char *close = strchr(text, ')');
  if (open == nullptr || close == nullptr || !(open < comma && comma < close)) return 0;
  sdint4 o = (sdint4)(open - text), k = (sdint4)(comma - text), c = (sdint4)(close - text);
  if (!only_blanks(text, 0, o)) return 0;
  sdint4 p = digits_value(text, o + 1, k);
  sdint4 s = digits_value(text, k + 1, c);
  if (p < 0 || s < 0 || p > lead_max || s > frac_max) return 0;
  *lead = p;
  *frac = s;
  *pos_after = c + 1;
  return 1;
}

namespace {

// Reads a qualifier that must reach the end of q; the classes allowed are
// chosen by the caller. Returns 1 with the type word.
sdint4 read_qualifier(const char *q, bool ym_class, udint4 *word) {
  struct Lead {
    const char *kw;
    sdint4 kind;
  };
  static const Lead ym_leads[] = {{"YEAR", IV_YEAR}, {"MONTH", IV_MONTH}};
  static const Lead dt_leads[] = {
      {"DAY", IV_DAY}, {"HOUR", IV_HOUR}, {"MINUTE", IV_MINUTE}, {"SECOND", IV_SECOND}};
  // Searching one class only keeps the two apart: a MONTH qualifier finds no entry in the day-time
  // table.
  const Lead *leads = ym_class ? ym_leads : dt_leads;
  size_t n_leads = ym_class ? 2 : 4;
  // The start value is -1 because 0 is a valid kind.
  sdint4 pos = 0, kind = -1;
  for (size_t i = 0; i < n_leads; i++) {
    if (kx_process_sub_cast_string(q, leads[i].kw, &pos)) {
      kind = leads[i].kind;
      break;
    }
  }
  if (kind < 0) return 0;
  const char *rest = q + pos;
  // These precisions apply where the qualifier gives none.
  sdint4 p = 9, s = 6, adv = 0;
  if (kind == IV_SECOND) {
    if (!kx_process_precison_second_cast_string(nullptr, rest, &adv, &p, 9, 9, &s, 6, 6, nullptr))
      return 0;
  } else if (!kx_process_precison_cast_string(nullptr, rest, &adv, &p, 9, 9, nullptr)) {
    return 0;
  }
  rest += adv;
  sdint4 to_pos;
  // SECOND and MONTH have no finer field to run to, so a TO after them is left unread and fails
  // the end-of-text test below.
  if (kind != IV_SECOND && kind != IV_MONTH && kx_process_sub_cast_string(rest, "TO ", &to_pos)) {
    rest += to_pos;
    struct Trail {
      const char *kw;
      sdint4 lead_kind, kind;
    };
    // The same trailing keyword serves several leading kinds, so a row must match on both. MINUTE
    // TO HOUR has no row and is refused.
    static const Trail trails[] = {
        {"MONTH", IV_YEAR, IV_YEAR_TO_MONTH},       {"HOUR", IV_DAY, IV_DAY_TO_HOUR},
        {"MINUTE", IV_DAY, IV_DAY_TO_MINUTE},       {"SECOND", IV_DAY, IV_DAY_TO_SECOND},
        {"MINUTE", IV_HOUR, IV_HOUR_TO_MINUTE},     {"SECOND", IV_HOUR, IV_HOUR_TO_SECOND},
        {"SECOND", IV_MINUTE, IV_MINUTE_TO_SECOND},
    };
    sdint4 to_kind = -1;
    for (const Trail &t : trails) {
      if (t.lead_kind == kind && kx_process_sub_cast_string(rest, t.kw, &to_pos)) {
        to_kind = t.kind;
        break;
      }
    }
    if (to_kind < 0) return 0;
    rest += to_pos;
    kind = to_kind;
    // A trailing SECOND takes a single number, its fraction precision. "DAY(3) TO SECOND(2)"
    // therefore ends with p = 3 and s = 2.
    if (kind == IV_DAY_TO_SECOND || kind == IV_HOUR_TO_SECOND || kind == IV_MINUTE_TO_SECOND) {
      adv = 0;
      if (!kx_process_precison_cast_string(nullptr, rest, &adv, &s, 6, 6, nullptr)) return 0;
      rest += adv;
    }
  }
  while (is_blank(*rest)) rest++;
  if (*rest != '\0') return 0;
  *word = IV_WORD(kind, p, s);
  return 1;
}

// Holds a literal split in place. Two members point into the struct's own buffer, so a copied
// struct would still refer to the buffer of the one it came from.
struct literal_parts {
  char copy[kLiteralMax + 1];
  const char *value;  // inside copy, NUL-terminated
  const char *qualifier;
  sdint4 sign;
};

}  // namespace

// Splits "INTERVAL sign 'value' qualifier" inside the caller's buffer, which needs kLiteralMax + 1
// bytes. For "interval -'1-2' year to month" the value is "1-2", the cursor stands at "YEAR TO
// MONTH" and *sign is flipped. It returns 0 if the text lacks this shape, and no error is pushed.
sdint4 kx_interval_cast_str_low(void *env, const char *text, char *copy, const char **value,
                                const char **cursor, const char **end, sdint4 *sign, void *arena) {
  // Looks at no more than 512 characters, enough to tell that a text is too long to be copied.
  size_t len = strnlen(text, kLiteralMax + 1);
  if (len > kLiteralMax) return 0;
  // The copy is in upper case because the keyword matching is exact. The cast is needed since
  // toupper is undefined for negative char values.
  for (size_t i = 0; i < len; i++) copy[i] = (char)toupper((unsigned char)text[i]);
  while (len > 0 && is_blank(copy[len - 1])) len--;
  copy[len] = '\0';
  if (len <= 1) return 0;
  sdint4 pos;
  if (!kx_process_sub_cast_string(copy, "INTERVAL", &pos)) return 0;
  char *p = copy + pos;
  while (*p == '+' || *p == '-' || is_blank(*p)) {
    if (*p == '-') *sign = -*sign;
    p++;
  }
  if (*p != '\'') return 0;
  char *v = p + 1;
  // The first quote after the opening one ends the value. Writing a terminator over it makes the
  // value a string of its own.
  char *q = strchr(v, '\'');
  if (q == nullptr) return 0;
  *q = '\0';
  char *rest = q + 1;
  while (is_blank(*rest)) rest++;
  // A literal without a qualifier is refused, because its fields could not be told apart.
  if (*rest == '\0') return 0;
  *value = v;
  *cursor = rest;
  *end = copy + len;
  return 1;
}

namespace {

bool split_literal(const char *text, literal_parts *lp) {
  const char *end;
  // The splitter only flips the sign, so it has to start at plus.
  lp->sign = 1;
  return kx_interval_cast_str_low(nullptr, text, lp->copy, &lp->value, &lp->qualifier, &end,
                                  &lp->sign, nullptr) == 1;
}

}  // namespace

sdint4 kx_interval_cast_ym_string(void *env, const char *text, udint4 *lit_word, interval_ym *v,
                                  void *arena) {
  literal_parts lp;
  if (!split_literal(text, &lp)) return 0;
  // A cheap first test. MINUTE also passes it and is then turned away by the year-month table in
  // read_qualifier.
  if (lp.qualifier[0] != 'Y' && lp.qualifier[0] != 'M') return 0;
  if (!read_qualifier(lp.qualifier, true, lit_word)) return 0;
  // The value is read by the literal's own qualifier, not by the type the caller wants. A sign
  // before the quote combines with one inside, so INTERVAL -'-5' YEAR yields plus five years.
  return kx_get_ym_from_str(lp.value, lit_word, v, &lp.sign) == 0 ? 1 : 0;
}

sdint4 kx_interval_cast_dt_string(void *env, const char *text, udint4 *lit_word, interval_dt *v,
                                  void *arena) {
  literal_parts lp;
  if (!split_literal(text, &lp)) return 0;
  char c = lp.qualifier[0];
  if (c != 'D' && c != 'H' && c != 'M' && c != 'S') return 0;
  // Only day-time qualifiers: a MONTH literal is no day-time value.
  if (!read_qualifier(lp.qualifier, false, lit_word)) return 0;
  return kx_get_dt_from_str(lp.value, lit_word, v, &lp.sign) == 0 ? 1 : 0;
}

// Reads a literal and converts it to the type in word. The caller picks the class by which pointer
// is not null; ym wins if both are given, and 0 is returned if neither is.
sdint4 kx_interval_cast_string(void *env, const char *text, udint4 word, interval_ym *ym,
                               interval_dt *dt) {
  udint4 lit_word = 0;
  if (ym != nullptr) {
    interval_ym v;
    if (!kx_interval_cast_ym_string(env, text, &lit_word, &v, nullptr)) return 0;
    // The wanted type is stored in the destination first, as the cast receives it in no other
    // argument.
    ym->type = word;
    return cast_interval_ym(ym, &v, 1) == 0 ? 1 : 0;
  }
  if (dt != nullptr) {
    interval_dt v;
    if (!kx_interval_cast_dt_string(env, text, &lit_word, &v, nullptr)) return 0;
    dt->type = word;
    return cast_interval_dt(dt, &v, 1) == 0 ? 1 : 0;
  }
  return 0;
}

// Tries the text as a literal first, then as a bare value laid out by word. An error is pushed
// only when the second reading fails too, and its code is the one returned.
sdint4 kx_interval_ym_from_char(void *env, const char *text, interval_ym *result, udint4 word) {
  if (kx_interval_cast_string(env, text, word, result, nullptr) == 1) return 0;
  sdint4 sign = 1;
  sdint4 rc = kx_get_ym_from_str(text, &word, result, &sign);
  if (rc != 0) kxerr_stk_push((rt_env *)env, rc, "kx_interval_ym_from_char", 5);
  return rc;
}

// Works like kx_interval_ym_from_char, with the day-time readers.
sdint4 kx_interval_dt_from_char(void *env, const char *text, interval_dt *result, udint4 word) {
  if (kx_interval_cast_string(env, text, word, nullptr, result) == 1) return 0;
  sdint4 sign = 1;
  sdint4 rc = kx_get_dt_from_str(text, &word, result, &sign);
  if (rc != 0) kxerr_stk_push((rt_env *)env, rc, "kx_interval_dt_from_char", 5);
  return rc;
}

// Reads the offset as a signed interval and totals it in minutes. As the sign sits on both fields,
// "-5:30" gives -300 - 30 = -330. *minutes is written only when the total is in range.
sdint4 kxtime_check_time_zone(const char *text, sdint2 *minutes) {
  interval_dt v;
  udint4 word = 0x899;
  sdint4 sign = 1;
  if (kx_get_dt_from_str(text, &word, &v, &sign) != 0) return EC_DT_TZ;
  // The hour may have nine digits: sum in a wide type, check, then narrow.
  sdint8 z = (sdint8)v.hour * 60 + v.minute;
  if (z < KXTIME_TZ_MIN || z > KXTIME_TZ_MAX) return EC_DT_TZ;
  *minutes = (sdint2)z;
  return 0;
}

// Formats the type name and returns its length. The table is indexed by kind; a kind above 12
// gives an empty string and 0. buf must hold KX_INTERVAL_NAME_BUF_LEN bytes.
sdint4 interval_ntype_to_name(udint4 word, char *buf) {
  static const char *const fmts[13] = {
      "INTERVAL YEAR(%d)",
      "INTERVAL YEAR(%d) TO MONTH",
      "INTERVAL MONTH(%d)",
      "INTERVAL DAY(%d)",
      "INTERVAL DAY(%d) TO HOUR",
      "INTERVAL DAY(%d) TO MINUTE",
      "INTERVAL DAY(%d) TO SECOND(%d)",
      "INTERVAL HOUR(%d)",
      "INTERVAL HOUR(%d) TO MINUTE",
      "INTERVAL HOUR(%d) TO SECOND(%d)",
      "INTERVAL MINUTE(%d)",
      "INTERVAL MINUTE(%d) TO SECOND(%d)",
      "INTERVAL SECOND(%d, %d)",
  };
  udint4 kind = IV_WORD_KIND(word);
  if (kind > 12) {
    buf[0] = '\0';
    return 0;
  }
  // Both precisions are passed for each format; printf ignores the second where the format has one
  // placeholder.
  int n = snprintf(buf, KX_INTERVAL_NAME_BUF_LEN, fmts[kind], (int)IV_WORD_LEAD(word),
                   (int)IV_WORD_FRAC(word));
  // On truncation snprintf returns the length it would have needed, so the result is cut back to
  // what is really in the buffer.
  return n < 0 ? 0 : (n >= KX_INTERVAL_NAME_BUF_LEN ? KX_INTERVAL_NAME_BUF_LEN - 1 : n);
}

namespace {

// Appends formatted text to a buffer of KX_INTERVAL_CHAR_BUF_LEN bytes. len stays at or below the
// last index, where the terminator goes; text that does not fit is cut without notice.
struct text_out {
  char *buf;
  size_t len;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (len >= KX_INTERVAL_CHAR_BUF_LEN - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, KX_INTERVAL_CHAR_BUF_LEN - len, fmt, ap);
    va_end(ap);
    if (n > 0)
      len += (size_t)n < KX_INTERVAL_CHAR_BUF_LEN - len ? (size_t)n
                                                        : KX_INTERVAL_CHAR_BUF_LEN - len - 1;
  }
};

void add_type_tail(text_out &o, udint4 word) {
  char name[KX_INTERVAL_NAME_BUF_LEN];
  sdint4 n = interval_ntype_to_name(word, name);
  // Skips the nine characters of "INTERVAL ", which the callers have already written ahead of the
  // value.
  if (n > 9) o.add("%s", name + 9);
}

// Writes the fraction cut, not rounded, to the type's precision: 45000 microseconds become
// "045000", and precision 3 leaves ".045". usec must not be negative, or the minus would take up a
// place.
void add_fraction(text_out &o, sdint8 usec, udint4 word) {
  sdint4 s = (sdint4)IV_WORD_FRAC(word);
  if (s == 0) return;
  char digits[24];
  snprintf(digits, sizeof(digits), "%06lld", (long long)usec);
  if (s > 6) s = 6;
  digits[s] = '\0';
  o.add(".%s", digits);
}

// Writes a year-month literal; a word of 0 means the value's own type. With sign_inside, minus one
// year two months starts '-1-2', otherwise -'1-2'. Kinds of the other class get no quoted value,
// only the type name.
sdint4 ym_to_char_low(const interval_ym *v, char *buf, udint4 word, bool sign_inside) {
  if (word == 0) word = v->type;
  sdint8 y = v->year, m = v->month;
  bool neg = y < 0 || m < 0;
  // Both fields share a sign, so they are flipped together and one minus is printed. The wide type
  // lets even the lowest 32-bit value be negated.
  if (neg) {
    y = -y;
    m = -m;
  }
  text_out o{buf, 0};
  buf[0] = '\0';
  o.add("INTERVAL ");
  const char *in = sign_inside && neg ? "-" : "";
  if (neg && !sign_inside) o.add("-");
  switch (IV_WORD_KIND(word)) {
    case IV_YEAR_TO_MONTH:
      o.add("'%s%lld-%lld' ", in, (long long)y, (long long)m);
      break;
    case IV_MONTH:
      o.add("'%s%lld' ", in, (long long)m);
      break;
    case IV_YEAR:
      o.add("'%s%lld' ", in, (long long)y);
      break;
    default:
      break;
  }
  add_type_tail(o, word);
  return 1;
}

// Field layout of a day-time kind as printf pieces, with the leading width.
void dt_value(text_out &o, const sdint8 f[5], udint4 word, const char *in, sdint4 lead_width) {
  sdint4 kind = (sdint4)IV_WORD_KIND(word);
  // A width of 0 means no padding at all, and it also selects the plain formats for later fields.
  // One day, two hours, three minutes prints as "1 2:3" with width 0 and as "01 02:03" with width
  // 2.
  int w = lead_width;
  long long d = f[0], h = f[1], m = f[2], s = f[3];
  switch (kind) {
    case IV_DAY:
      o.add("%s%0*lld", in, w, d);
      break;
    case IV_DAY_TO_HOUR:
      o.add(lead_width ? "%s%0*lld %02lld" : "%s%0*lld %lld", in, w, d, h);
      break;
    case IV_DAY_TO_MINUTE:
      o.add(lead_width ? "%s%0*lld %02lld:%02lld" : "%s%0*lld %lld:%lld", in, w, d, h, m);
      break;
    case IV_DAY_TO_SECOND:
      o.add(lead_width ? "%s%0*lld %02lld:%02lld:%02lld" : "%s%0*lld %lld:%lld:%lld", in, w, d, h,
            m, s);
      break;
    case IV_HOUR:
      o.add("%s%0*lld", in, w, h);
      break;
    case IV_HOUR_TO_MINUTE:
      o.add(lead_width ? "%s%0*lld:%02lld" : "%s%0*lld:%lld", in, w, h, m);
      break;
    case IV_HOUR_TO_SECOND:
      o.add(lead_width ? "%s%0*lld:%02lld:%02lld" : "%s%0*lld:%lld:%lld", in, w, h, m, s);
      break;
    case IV_MINUTE:
      o.add("%s%0*lld", in, w, m);
      break;
    case IV_MINUTE_TO_SECOND:
      o.add(lead_width ? "%s%0*lld:%02lld" : "%s%0*lld:%lld", in, w, m, s);
      break;
    case IV_SECOND:
      o.add("%s%0*lld", in, w, s);
      break;
    default:
      return;
  }
  if (kind == IV_DAY_TO_SECOND || kind == IV_HOUR_TO_SECOND || kind == IV_MINUTE_TO_SECOND ||
      kind == IV_SECOND)
    add_fraction(o, f[4], word);
}

// Copies the fields into f as magnitudes and returns whether the interval was negative. One
// negative field flips all five, which is right as long as none has the opposite sign.
bool dt_negated(const interval_dt *v, sdint8 f[5]) {
  f[0] = v->day;
  f[1] = v->hour;
  f[2] = v->minute;
  f[3] = v->second;
  f[4] = v->fraction;
  bool neg = false;
  for (int i = 0; i < 5; i++) neg |= f[i] < 0;
  if (neg) {
    for (int i = 0; i < 5; i++) f[i] = -f[i];
  }
  return neg;
}

sdint4 dt_to_char_low(const interval_dt *v, char *buf, udint4 word, bool sign_inside) {
  if (word == 0) word = v->type;
  sdint8 f[5];
  bool neg = dt_negated(v, f);
  text_out o{buf, 0};
  buf[0] = '\0';
  o.add("INTERVAL ");
  if (neg && !sign_inside) o.add("-");
  // For a kind outside the day-time class the quotes are left out along with the value.
  if (kind_is_dt((sdint4)IV_WORD_KIND(word))) {
    o.add("'");
    dt_value(o, f, word, sign_inside && neg ? "-" : "", 0);
    o.add("' ");
  }
  add_type_tail(o, word);
  return 1;
}

}  // namespace

// Puts the minus before the opening quote; the _ora_fmt form puts it inside.
sdint4 kx_interval_ym_to_char(const interval_ym *v, char *buf, udint4 word) {
  return ym_to_char_low(v, buf, word, false);
}

sdint4 kx_interval_ym_to_char_ora_fmt(const interval_ym *v, char *buf, udint4 word) {
  return ym_to_char_low(v, buf, word, true);
}

sdint4 kx_interval_dt_to_char(const interval_dt *v, char *buf, udint4 word) {
  return dt_to_char_low(v, buf, word, false);
}

sdint4 kx_interval_dt_to_char_ora_fmt(const interval_dt *v, char *buf, udint4 word) {
  return dt_to_char_low(v, buf, word, true);
}

// Writes the bare value without INTERVAL, quotes or type name, and with an explicit sign even when
// positive. One day 02:03:04.5 with lead 2 and fraction 3 gives "+01 02:03:04.500".
sdint4 kx_interval_dt_to_char_oracle(const interval_dt *v, char *buf, udint4 word) {
  if (word == 0) word = v->type;
  sdint8 f[5];
  bool neg = dt_negated(v, f);
  text_out o{buf, 0};
  buf[0] = '\0';
  o.add("%c", neg ? '-' : '+');
  sdint4 lead = (sdint4)IV_WORD_LEAD(word);
  // A leading precision of 0 is raised to 1, because width 0 would switch dt_value to its unpadded
  // formats.
  dt_value(o, f, word, "", lead > 0 ? lead : 1);
  return 1;
}
