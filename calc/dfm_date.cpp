// Text to date-time by a compiled format: the general reader that walks the
// elements of any format, the choice between it and the fast parsers, and
// the entries that build DATE, TIME, TIMESTAMP and zoned values.
#include <string.h>

#include "calc/calc_var.h"
#include "calc/dfm_locale.h"
#include "calc/dfm_read.h"
#include "calc/dfm_words.h"
#include "calc/kxtime_inl.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"

namespace {

// Plain ASCII tests that do not depend on the C locale. upper moves only a to z, so 'a' (97)
// becomes 'A' (65) and every other byte, including the bytes of multibyte text, passes unchanged.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
// For these function types element() checks the hour range as soon as the hour is read. For the
// others the check waits for the completion step, where the meridian is known.
inline bool is_typed(sdint4 fun) { return fun == DFM_FUN_DATE || (fun >= 4 && fun <= 7); }
inline bool zoned(sdint4 type) {
  return type == DT_TYPE_TIME_TZ || type == DT_TYPE_DATETIME_TZ || type == DT_TYPE_DATETIME2_TZ;
}

void push(void *env, sdint4 rc, const char *where) {
  kxerr_stk_push(static_cast<rt_env *>(env), rc, where, KXERR_TYPE_DEFAULT);
}

// Only the text is put in upper case, so w must already be upper case. pos must not exceed len,
// because len - pos is unsigned and would wrap to a huge remainder. An empty word never matches.
bool word_at(const char *t, udint4 len, udint4 pos, const char *w) {
  const size_t n = strlen(w);
  if (n == 0 || len - pos < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (upper(t[pos + i]) != w[i]) return false;
  return true;
}
// Exact, case-sensitive comparison for words in the format's own charset. A length of zero fails
// before w is touched; as in word_at, pos must not exceed len.
bool bytes_at(const char *t, udint4 len, udint4 pos, const char *w, sdint4 n) {
  return n > 0 && (udint4)n <= len - pos && memcmp(t + pos, w, (size_t)n) == 0;
}

// True when the literal after the element opens with a quoted digit. Digits beyond the element's
// width may then belong to that literal, so num must not count them as an overlong number.
bool quoted_digit(const dfm_literal &l) {
  return l.quoted && l.seg_count >= 1 && l.seg_kind[0] == DFM_SEG_QUOTED &&
         l.seg_start[0] < l.match_len && is_digit(l.match[l.seg_start[0]]);
}
bool has_non_blank(const dfm_literal &l) {
  for (sdint4 i = 0; i < l.match_len; ++i)
    if (!is_blank(l.match[i])) return true;
  return false;
}

// The context for reading one element; dfm_date_set builds a new one per node. It owns nothing:
// pos and f belong to the caller, so whatever an element consumed or stored before failing stays
// changed.
struct reader {
  void *env;
  kxtime_info *info;
  kxtime_parse_info *st;
  const char *t;
  udint4 len;
  udint4 *pos;
  dfm_date_fields *f;

  sdint4 mode() const { return info->compatible_mode; }
  sdint2 fun() const { return st->dfm->fun_type; }
  const dfm_node *node() const { return st->node; }
  bool at_end() const { return *pos >= len; }
  // While an element is being read, the newest split record describes a separator before it, since
  // dfm_date_set records an element's own separator only after the element is done.
  bool last_nothing() const {
    return st->split_count > 0 && st->split_types[st->split_count - 1] == DFM_SPLIT_NOTHING;
  }
  // Walks back over the nodes and their split records in step, the newest record paired with the
  // previous node. The first separator that consumed text ends the search, so the result is true
  // only if YY is reached through separators that all matched nothing.
  bool yy_behind() const {
    sdint4 j = (sdint4)st->split_count - 1;
    for (const dfm_node *p = node()->prev; p && j >= 0; p = p->prev, --j) {
      if (st->split_types[j] != DFM_SPLIT_NOTHING) return false;
      if (p->code == DFM_YY) return true;
    }
    return false;
  }

  // A numeric element of width w; missing is its code for no digit.
  sdint4 num(sdint4 w, sdint4 missing, bool fraction, sdint4 *v, sdint4 *count) {
    const dfm_node *n = node();
    const dfm_literal &lit = n->literal;
    const sdint4 m = mode();
    // DS and DL call this in the middle of an element, so the text can end here even though the
    // main loop starts an element only with text left.
    if (at_end()) return EC_DFM_TOO_SHORT;
    // Counts the digits ahead, at most cap of them, without moving *pos.
    auto run = [&](sdint4 cap) {
      sdint4 r = 0;
      while (*pos + r < len && r < cap && is_digit(t[*pos + r])) ++r;
      return r;
    };
    // In these modes a literal after the number marks where it must end, so a longer digit run is
    // an error rather than a split. With w = 2 and text "123-", run(3) gives 3 and the number is
    // refused; looking one digit past the width is enough to know.
    if (!quoted_digit(lit) && (((fun() == DFM_FUN_MYSQL || m == 4) && has_non_blank(lit)) ||
                               ((m == 3 || m == 7) && lit.match_len > 0))) {
      const sdint4 r = run(w + 1);
      if (r == 0) return missing;
      if (r > w) return EC_DFM_NUM_LEN;
    }
    // With no literal before the next element only the width separates the two numbers, so mode 7
    // demands every digit: one digit where w is 2 is refused.
    if (m == 7 && lit.match_len == 0 && n->next && run(w) < w) return EC_DFM_NUM_LEN;
    sdint4 x = 0, c = 0;
    // At most w digits are taken and the rest is left for the next element. Nine digits, the width
    // used for an open fraction, give at most 999999999, which still fits sdint4.
    while (*pos < len && c < w && is_digit(t[*pos])) {
      x = x * 10 + (t[*pos] - '0');
      ++c;
      ++*pos;
    }
    // The exact flag has no effect on digit counts in modes 3, 4 and 7 or for the MySQL function
    // type.
    const bool fx = n->exact && m != 3 && m != 4 && m != 7 && fun() != DFM_FUN_MYSQL;
    // A fraction with no digits is not yet an error here; fraction() sees the count of 0 and
    // decides.
    if (c == 0 && !fraction) return missing;
    if (fx && c < w) return fraction ? EC_DFM_LITERAL : EC_DFM_NUM_LEN;
    // Mode 2 refuses a short number whose start is uncertain because the format's separator before
    // it matched nothing. If HH24:MI:SS reads "12345" with both colons passed over, 12 and 34 are
    // full but the seconds have only "5", so the result is EC_DFM_NUM_LEN.
    if (m == 2 && c < w && c > 0) {
      if (last_nothing() && n->prev && n->prev->literal.match_len > 0) return EC_DFM_NUM_LEN;
      if (at_end() && last_nothing() && fun() == DFM_FUN_DATE &&
          (n->next || (st->word == DFM_YSTATE_YY_AS_YYYY && yy_behind())))
        return EC_DFM_TOO_SHORT;
    }
    *v = x;
    *count = c;
    return 0;
  }

  // Reads the digits with num and lets kxtime_fractional_seconds turn them into f->frac. The count
  // goes along with the value because "5" and "05" both read as 5.
  sdint4 fraction(sdint4 code) {
    sdint4 w = code == DFM_STAR ? 9 : dfm_type_get_digit_len_for_year(code);
    bool unset = false;
    // The default element takes its precision from the format: 0 consumes no text, 1 to 9 acts as
    // the matching FF element, and anything else accepts up to nine digits and fixes the precision
    // afterwards.
    if (code == DFM_FF_DEFAULT) {
      const sdint2 p = st->dfm->msec;
      if (p == 0) {
        f->frac = 0;
        return 0;
      }
      if (p > 0 && p <= 9) {
        w = p;
        code = DFM_FF1 + p - 1;
      } else {
        unset = true;
        w = 9;
      }
    }
    sdint4 v = 0, c = 0;
    sdint4 rc = num(w, EC_DT_MSEC, true, &v, &c);
    if (rc < 0) return rc;
    if (c == 0) {
      // An exact element needs at least one digit in every mode, also in those where num ignores
      // the exact flag.
      if (node()->exact) return EC_DFM_LITERAL;
      f->frac = 0;
      return 0;
    }
    // With an open precision, a tenth digit is an error instead of being left for the next
    // element.
    if (unset && !at_end() && is_digit(t[*pos])) return EC_DFM_LITERAL;
    // The digits are consumed but their value is dropped, so the fraction is zero.
    if (code == DFM_STAR) {
      f->frac = 0;
      return 0;
    }
    // The digit count chooses the element: three digits give DFM_FF1 + 2. This needs the codes
    // from DFM_FF1 to DFM_FF9 to stay consecutive.
    if (unset) code = DFM_FF1 + c - 1;
    return kxtime_fractional_seconds((udint4)v, c, code, &f->frac);
  }

  // Mode 2 with an English format also accepts a month name where digits are expected. In other
  // cases a non-digit falls through to num, which reports the missing number.
  sdint4 month_digits_or_name() {
    sdint4 v = 0, c = 0;
    if (!at_end() && !is_digit(t[*pos])) {
      if (mode() == 2 && st->dfm->lang == DFM_LANG_EN) {
        sdint4 took = 0;
        v = kxtime_dfm_get_month_no(1, st->dfm->charset, t + *pos, (sdint4)(len - *pos), &took);
        if (v == 0) return EC_DFM_MONTH;
        *pos += (udint4)took;
        f->month = v;
        f->month_set = 1;
        return 0;
      }
    }
    sdint4 rc = num(2, mode() == 2 ? EC_DFM_MONTH : EC_DT_MONTH, false, &v, &c);
    if (rc < 0) return rc;
    if (mode() == 2) {
      if (v < 1 || v > 12) return EC_DFM_MONTH;
    } else {
      // In mode 7 with op 2 a month of 0 is read as January; elsewhere 0 fails the range test
      // below.
      if (v == 0 && mode() == 7 && info->op == 2) v = 1;
      if (v < 1 || v > 12) return EC_DT_MONTH;
    }
    f->month = v;
    f->month_set = 1;
    return 0;
  }

  // Any of the four era elements accepts either era, so the text decides and not the element. Only
  // the mark is stored here: 3 makes char_to_date_not_fast negate the year, whether the year came
  // before or after the era.
  sdint4 era(sdint4 code) {
    const dfm *fm = st->dfm;
    if (fm->lang == DFM_LANG_EN) {
      // The order carries meaning: even entries are BC and odd ones AD. An undotted element tries
      // only the first two words, a dotted one all four.
      static const char *const words[] = {"BC", "AD", "B.C.", "A.D."};
      const bool dotted = code == DFM_AD_DOT || code == DFM_BC_DOT;
      for (sdint4 i = 0; i < (dotted ? 4 : 2); ++i) {
        if (word_at(t, len, *pos, words[i])) {
          *pos += (udint4)strlen(words[i]);
          f->era = (i % 2 == 0) ? 3 : 1;
          return 0;
        }
      }
      return EC_DT_INVALID_DATETIME;
    }
    const sdint4 n = kxtime_dfm_get_ad_bc_len(fm->lang, fm->charset);
    const char *bc = kxtime_dfm_get_ad_bc(fm->lang, fm->charset, 0);
    const char *ad = kxtime_dfm_get_ad_bc(fm->lang, fm->charset, 1);
    if (bytes_at(t, len, *pos, bc, (sdint4)strlen(bc))) {
      *pos += (udint4)strlen(bc);
      f->era = 3;
      return 0;
    }
    if (bytes_at(t, len, *pos, ad, (sdint4)strlen(ad))) {
      *pos += (udint4)strlen(ad);
      f->era = 1;
      return 0;
    }
    (void)n;
    return EC_DT_INVALID_DATETIME;
  }

  sdint4 meridian(sdint4 code) {
    const dfm *fm = st->dfm;
    // For the MySQL type a 12-hour hour must already have been read, so a meridian placed before
    // its hour in the format is refused.
    if (fun() == DFM_FUN_MYSQL && f->hour_code != DFM_HH12) return EC_DFM_INVALID;
    // Unlike era(), English text must match the element's own style: a dotted element takes "A.M."
    // but not "AM". The hour is left alone here, since it may not have been read yet.
    const bool dotted = code == DFM_AM_DOT || code == DFM_PM_DOT;
    if (fm->lang == DFM_LANG_EN) {
      const char *a = dotted ? "A.M." : "AM", *p = dotted ? "P.M." : "PM";
      if (word_at(t, len, *pos, a)) {
        *pos += (udint4)strlen(a);
        f->meridian = DFM_AM;
        return 0;
      }
      if (word_at(t, len, *pos, p)) {
        *pos += (udint4)strlen(p);
        f->meridian = DFM_PM;
        return 0;
      }
      return EC_DT_INVALID_DATETIME;
    }
    const char *a = kxtime_dfm_get_am_pm(fm->lang, fm->charset, 'A');
    const char *p = kxtime_dfm_get_am_pm(fm->lang, fm->charset, 'P');
    if (bytes_at(t, len, *pos, a, (sdint4)strlen(a))) {
      *pos += (udint4)strlen(a);
      f->meridian = DFM_AM;
      return 0;
    }
    if (bytes_at(t, len, *pos, p, (sdint4)strlen(p))) {
      *pos += (udint4)strlen(p);
      f->meridian = DFM_PM;
      return 0;
    }
    return EC_DT_INVALID_DATETIME;
  }

  sdint4 dfm_dt_set_JDI() {
    sdint4 v = 0, c = 0;
    while (*pos < len && c < 7 && is_digit(t[*pos])) {
      v = v * 10 + (t[*pos] - '0');
      ++c;
      ++*pos;
    }
    if (c == 0) return EC_DT_INVALID_NUMBER;
    // The day number becomes a count from year zero that steps over the ten days dropped in
    // October 1582. With G = n_days_of_1582_10_15 - 10, n = G gives G - 1, while n = G + 1 gives G
    // + 10, which is 15 October itself.
    sdint4 n = v - n_days_of_JD;
    n = (n - 1 < n_days_of_1582_10_15 - 10) ? n - 1 : n + 9;
    // One unsigned comparison tests both ends: n must lie from -1721058 to 3652437. A smaller n
    // makes the sum negative, which as udint4 is far above the limit.
    if ((udint4)(n + 1721058) > 5373495u) return EC_DT_OVERFLOW;
    sdint4 y = 0, m = 0, d = 0;
    sdint4 rc = kxtime_get_date_by_ndays_from_zero(env, n, &y, &m, &d);
    if (rc < 0) return rc;
    f->year = y;
    f->month = m;
    f->day = d;
    // The whole date counts as given, so later steps do not treat the year as missing and the
    // MySQL completeness test passes.
    f->year_code = DFM_YYYY;
    f->month_set = f->day_set = 1;
    return 0;
  }

  // DS: a year as RRRR, "-", the month, "-", the day.
  sdint4 ds() {
    sdint4 rc = dfm_date_set_year_by_rrrr_flag(info, st, t, len, pos, f);
    if (rc < 0) return rc;
    // The separators are fixed: only "-" is accepted here, whatever the mode. Text that ends early
    // gets a different code from text with a wrong character.
    if (at_end() || t[*pos] != '-') return at_end() ? EC_DFM_TOO_SHORT : EC_DFM_LITERAL;
    ++*pos;
    rc = month_digits_or_name();
    if (rc < 0) return rc;
    if (at_end() || t[*pos] != '-') return at_end() ? EC_DFM_TOO_SHORT : EC_DFM_LITERAL;
    ++*pos;
    sdint4 v = 0, c = 0;
    // num looks at the literal and the exact flag of the whole DS node, for inner numbers too.
    // Here only 1 to 31 is tested; the length of the month is checked once all fields are known.
    rc = num(2, EC_DT_DAY, false, &v, &c);
    if (rc < 0) return rc;
    if (v < 1 || v > 31) return EC_DT_DAY;
    f->day = v;
    f->day_set = 1;
    return 0;
  }

  sdint4 unit(sdint4 which) {
    sdint4 n = 0;
    const char *w = dfm_words_unit(st->dfm->charset, which, &n);
    // The words depend on the charset; a charset that yields no word makes the element fail.
    if (!w || !bytes_at(t, len, *pos, w, n)) return EC_DFM_LITERAL;
    *pos += (udint4)n;
    return 0;
  }

  // DL: year, year word, month, month word, day, day word, a blank, a day name.
  sdint4 dl() {
    sdint4 v = 0, c = 0;
    sdint4 rc = num(4, EC_DT_YEAR, false, &v, &c);
    if (rc < 0) return rc;
    f->year = v;
    f->year_code = DFM_YYYY;
    if ((rc = unit(DFM_WORD_UNIT_YEAR)) < 0) return rc;
    if ((rc = num(2, EC_DT_MONTH, false, &v, &c)) < 0) return rc;
    if (v < 1 || v > 12) return EC_DT_MONTH;
    f->month = v;
    f->month_set = 1;
    if ((rc = unit(DFM_WORD_UNIT_MONTH)) < 0) return rc;
    if ((rc = num(2, EC_DT_DAY, false, &v, &c)) < 0) return rc;
    if (v < 1 || v > 31) return EC_DT_DAY;
    f->day = v;
    f->day_set = 1;
    if ((rc = unit(DFM_WORD_UNIT_DAY)) < 0) return rc;
    if (at_end() || t[*pos] != ' ') return EC_DFM_LITERAL;
    ++*pos;
    sdint4 took = 0;
    // The day name is only recorded. After the date is complete, dfm_day_of_week_check compares
    // the two and refuses a mismatch.
    const sdint4 d = kxtime_dfm_get_day_no(st->dfm->lang, st->dfm->charset, t + *pos,
                                           (sdint4)(len - *pos), &took);
    if (d == 0) return EC_DFM_DOW;
    *pos += (udint4)took;
    f->dow = d;
    f->dow_set = 1;
    return 0;
  }

  // Reads one element and stores its value in f with a set flag or a code. Elements may come in
  // any order, so checks that need several fields, such as day against month or meridian against
  // hour, wait for char_to_date_not_fast.
  sdint4 element() {
    const sdint4 code = node()->code;
    sdint4 v = 0, c = 0, rc;
    switch (code) {
      case DFM_AD:
      case DFM_BC:
      case DFM_AD_DOT:
      case DFM_BC_DOT:
        return era(code);
      case DFM_D:
        if (at_end()) return EC_DFM_TOO_SHORT;
        if ((rc = num(1, EC_DFM_DOW, false, &v, &c)) < 0) return rc;
        if (v < 1 || v > 7) return EC_DFM_DOW;
        f->dow = v;
        f->dow_set = 1;
        return 0;
      case DFM_DAY:
      case DFM_DY: {
        sdint4 took = 0;
        const sdint4 n = (sdint4)(len - *pos);
        v = code == DFM_DAY
                ? kxtime_dfm_get_day_no(st->dfm->lang, st->dfm->charset, t + *pos, n, &took)
                : kxtime_dfm_get_dy_no(st->dfm->lang, st->dfm->charset, t + *pos, n, &took);
        // The name lookups signal no match by 0, and *pos moves only on a match.
        if (v == 0) return EC_DFM_DOW;
        *pos += (udint4)took;
        f->dow = v;
        f->dow_set = 1;
        return 0;
      }
      case DFM_DD:
      case DFM_DDTH:
      case DFM_DD3:
      case DFM_DD4:
        return kxtime_dfm_get_dd_no(info, st, t, len, pos, f);
      case DFM_DDD:
        if ((rc = num(3, EC_DT_DAY_OF_YEAR, false, &v, &c)) < 0) return rc;
        // 366 is accepted for any year here, because the year may come later in the text;
        // dfm_day_of_year_adjust_month_day works with the final year.
        if (v < 1 || v > 366) return EC_DT_DAY_OF_YEAR;
        f->doy = v;
        f->doy_set = 1;
        return 0;
      case DFM_STAR:
      case DFM_FF_DEFAULT:
        return fraction(code);
      // Precision zero consumes no text at all.
      case DFM_FF0:
        f->frac = 0;
        return 0;
      case DFM_HH:
      case DFM_HH12:
        if ((rc = num(2, EC_DFM_HOUR12, false, &v, &c)) < 0) return rc;
        // For the other function types an hour above 12 is refused in the completion step instead,
        // with the same code.
        if (is_typed(fun()) && v > 12) return EC_DFM_HOUR12;
        f->hour = v;
        f->hour_code = DFM_HH12;
        return 0;
      case DFM_HH24:
        if ((rc = num(2, EC_DT_HOUR, false, &v, &c)) < 0) return rc;
        // For the other types the limit depends on the meridian, which may still follow: 12 with
        // one, 23 without.
        if (is_typed(fun()) && v > 23) return EC_DT_HOUR;
        f->hour = v;
        f->hour_code = DFM_HH24;
        return 0;
      case DFM_MI:
        if ((rc = num(2, EC_DT_MINUTE, false, &v, &c)) < 0) return rc;
        if (v > 59) return EC_DT_MINUTE;
        f->minute = v;
        f->minute_set = 1;
        return 0;
      case DFM_SS:
        if ((rc = num(2, EC_DT_SECOND, false, &v, &c)) < 0) return rc;
        if (v > 59) return EC_DT_SECOND;
        f->second = v;
        f->second_set = 1;
        return 0;
      case DFM_SSSSS:
        if ((rc = num(5, EC_DFM_LITERAL, false, &v, &c)) < 0) return rc;
        // A sixth digit would otherwise be left over and read as the start of the next element.
        if (c == 5 && !at_end() && is_digit(t[*pos])) return EC_DFM_NUM_LEN;
        // The last second of a day is 24 * 3600 - 1 = 86399.
        if (v > 86399) return EC_DFM_SEC_OF_DAY;
        f->sod = v;
        f->sod_set = 1;
        return 0;
      case DFM_MM:
      case DFM_MM2:
        return month_digits_or_name();
      case DFM_MONTH:
      case DFM_MON: {
        sdint4 took = 0;
        v = kxtime_dfm_get_month_no(st->dfm->lang, st->dfm->charset, t + *pos, (sdint4)(len - *pos),
                                    &took);
        if (v == 0) return EC_DFM_MONTH;
        *pos += (udint4)took;
        f->month = v;
        f->month_set = 1;
        return 0;
      }
      case DFM_AM:
      case DFM_PM:
      case DFM_AM_DOT:
      case DFM_PM_DOT:
        return meridian(code);
      case DFM_RR:
        return dfm_date_set_year_by_rr_flag(info, st, t, len, pos, f);
      case DFM_RRRR:
        return dfm_date_set_year_by_rrrr_flag(info, st, t, len, pos, f);
      case DFM_Y_YYY:
        return dfm_date_set_year_by_ygyyy_flag(info, st, t, len, pos, f);
      case DFM_YYYY:
        return dfm_date_set_year_by_yyyy_flag(info, st, t, len, pos, f);
      case DFM_SYYYY:
        return dfm_date_set_year_by_syyyy_flag(info, st, t, len, pos, f);
      case DFM_YYY:
        return dfm_date_set_year_by_yyy_flag(info, st, t, len, pos, f);
      case DFM_YY:
        return dfm_date_set_year_by_yy_flag(info, st, t, len, pos, f);
      case DFM_Y:
        return dfm_date_set_year_by_y_flag(info, st, t, len, pos, f);
      case DFM_DS:
        return ds();
      case DFM_DL:
        return dl();
      case DFM_TZH:
        return dfm_date_set_by_tzh_flag(info, st, t, len, pos, f);
      case DFM_TZM:
        return dfm_date_set_by_tzm_flag(info, st, t, len, pos, f);
      case DFM_J:
        return dfm_dt_set_JDI();
      default:
        // The numbered fractions are recognised by range. A code that no case handles consumes
        // nothing and succeeds.
        if (code >= DFM_FF1 && code <= DFM_FF9) return fraction(code);
        return 0;
    }
  }
};

// Verifies the weekday and never corrects the date to fit it. A date of all zeros is compared by
// today's date, and the time fields must also be in range. The caller runs it after the
// day-of-year step so that it sees the final month and day.
sdint4 dfm_day_of_week_check(sdint4 mode, const dfm_date_fields &f) {
  sdint4 y = f.year, m = f.month, d = f.day;
  if (y == 0 && m == 0 && d == 0) {
    const kxtime now = kxtime_now(nullptr, 0);
    y = now.year;
    m = now.month;
    d = now.day;
  } else {
    sdint4 rc = kxtime_date_check_low(mode, y, m, d);
    if (rc < 0) return rc;
  }
  sdint4 rc = kxtime_time_check_low(f.hour, f.minute, f.second, f.frac);
  if (rc < 0) return rc;
  return dfm_day_of_week(y, m, d) == f.dow ? 0 : EC_DFM_DOW;
}

// Reads the element of the state's current node at *pos and the separator
// the format puts after it: 0 or a negative code.
sdint4 dfm_date_set(void *env, kxtime_info *info, kxtime_parse_info *state, const char *text,
                    udint4 len, udint4 *pos, dfm_date_fields *f) {
  const dfm_node *n = state->node;
  reader r{env, info, state, text, len, pos, f};
  sdint4 rc = r.element();
  if (rc < 0) return rc;
  // When the text ends right after an element, its separator may be absent, except for an exact
  // node with a literal in mode 2. No split record is added in that case.
  if (*pos >= len)
    return info->compatible_mode == 2 && n->exact && n->literal.match_len > 0 ? EC_DFM_TOO_SHORT
                                                                              : 0;
  const udint4 before = *pos;
  // The cheap matcher goes first; the full separator rules run only when it does not settle the
  // matter.
  if (!dfm_quick_split(state->dfm, &n->literal, n->exact, text, len, n->next, pos)) {
    rc = dfm_date_check_split(info, state, &n->literal, n->exact, text, len, n->next, pos);
    if (rc < 0) return rc;
  }
  // This record is what last_nothing and yy_behind read for the elements that follow, so it must
  // be made once per element, after the separator has been handled.
  kxtime_parse_info_set_split_check_type(state,
                                         *pos > before ? DFM_SPLIT_CONSUMED : DFM_SPLIT_NOTHING);
  return 0;
}

}  // namespace

// Fills in the values used when the text does not supply a field: day 1 of the current month, or
// January 1900 in modes 3 and 7. The set flags and year_code stay zero, so later steps can tell a
// default from a value that was read.
extern "C" void kxtime_dfm_default(void *, dfm_date_fields *f, const kxtime_info *info) {
  memset(f, 0, sizeof *f);
  const sdint4 m = info->compatible_mode;
  if (m == 3 || m == 7) {
    f->year = 1900;
    f->month = 1;
  } else {
    const kxtime now = kxtime_now(nullptr, 6);
    f->year = now.year;
    f->month = now.month;
  }
  f->day = 1;
  f->tz_sign = 2;
  f->dow = dfm_day_of_week(f->year, f->month, 1);
  // The table holds a common year, so a leap year adds one day after February: 1 March is day 59 +
  // 1 + 1 = 61.
  f->doy = global_days_befor_month[f->month - 1] + 1 +
           (f->month > 2 && kxtime_get_february_days_by_year(m, f->year) == 29 ? 1 : 0);
}

// Reads the elements in format order, then completes and cross-checks the fields. The date and
// time outputs are written only on success, but *zone may already have changed when a zone error
// is returned. The state must be freshly initialised for this format, as the split records start
// from it.
extern "C" sdint4 char_to_date_not_fast(void *env, const char *text, udint4 len, kxtime_info *info,
                                        kxtime_parse_info *state, sdint4 *year, sdint4 *month,
                                        sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                        sdint4 *frac, sdint2 *zone) {
  const dfm *fm = state->dfm;
  dfm_date_fields f;
  kxtime_dfm_default(env, &f, info);
  const sdint4 mode = info->compatible_mode;
  udint4 pos = 0;
  sdint4 rc = dfm_date_check_split(info, state, &fm->lead, fm->fx, text, len, fm->first, &pos);
  if (rc < 0) return rc;
  const dfm_node *n = fm->first;
  for (; n; n = n->next) {
    // Running out of text is not an error by itself; n keeps the first unread node, and
    // dfm_date_check_remain_node judges whether the rest may be missing.
    if (pos >= len) break;
    // dfm_date_set takes its element from the state, so the node has to be set first.
    kxtime_parse_info_set_dfm_node(state, n);
    rc = dfm_date_set(env, info, state, text, len, &pos, &f);
    if (rc < 0) return rc;
  }
  if (n) {
    rc = dfm_date_check_remain_node(n, info);
    if (rc < 0) return rc;
  } else if (pos < len && info->op != 3) {
    // Text is left after the last element. Modes 4 and 7 refuse it only if it starts with a digit
    // and the last separator consumed nothing, as in a number that runs on. Other modes refuse it
    // after an exact last element, or when it holds more than ignorable characters.
    if (mode == 4 || mode == 7) {
      const bool consumed = state->split_count > 0 &&
                            state->split_types[state->split_count - 1] == DFM_SPLIT_CONSUMED;
      if (!consumed && is_digit(text[pos])) return EC_DFM_PICTURE_ENDS;
    } else if ((fm->last && fm->last->exact) || dfm_split_jump_ignore(text, len, pos) < len) {
      return EC_DFM_PICTURE_ENDS;
    }
  }
  // Completion.
  if (f.year_code != 0 && f.year != 0 && f.era == 3 && f.year_code != DFM_SYYYY) {
    f.year = -f.year;
    if (f.year < KXTIME_YEAR_MIN || f.year > KXTIME_YEAR_MAX) return EC_DT_YEAR;
  }
  // Mode 7 with op 2 does not keep the default year: a missing or zero year becomes -1.
  if (mode == 7 && info->op == 2 && (f.year_code == 0 || f.year == 0)) {
    f.year = -1;
    f.year_code = DFM_SYYYY;
  }
  const sdint2 fun = fm->fun_type;
  // Converts the 12-hour clock now that hour and meridian are both known: 12 AM becomes 0, 12 PM
  // stays 12 and 3 PM becomes 15. Without a meridian 12 stays 12, except for the MySQL type, where
  // it is 0.
  if (f.hour_code == DFM_HH12) {
    if (f.hour > 12) return EC_DFM_HOUR12;
    if (f.meridian == DFM_AM) {
      if (f.hour == 12) f.hour = 0;
    } else if (f.meridian == DFM_PM) {
      if (f.hour != 12) f.hour += 12;
    } else if (fun == DFM_FUN_MYSQL && f.hour == 12) {
      f.hour = 0;
    }
  } else if (f.hour_code == DFM_HH24 && !is_typed(fun)) {
    if (f.meridian == DFM_AM) {
      if (f.hour > 12) return EC_DFM_HOUR12;
    } else if (f.meridian == DFM_PM) {
      if (f.hour > 12) return EC_DFM_HOUR12;
      if (f.hour != 12) f.hour += 12;
    } else if (f.hour > 23) {
      return EC_DT_HOUR;
    }
  }
  const sdint4 type = info->type;
  // Types without a date skip this test. It uses the month and day as read or defaulted, before a
  // day of the year may replace them.
  if (type != DT_TYPE_TIME && type != DT_TYPE_TIME_TZ && type != DT_TYPE_UNKNOWN &&
      dfm_day_check_by_month(mode, f.year, f.month, f.day) != 0)
    return EC_DT_PARAM_CHECK;
  // The order matters: the day of the year settles month and day first, then the weekday is
  // checked against that date.
  if (f.doy_set) {
    rc = dfm_day_of_year_adjust_month_day(mode, &f);
    if (rc < 0) return rc;
  }
  if (f.dow_set) {
    rc = dfm_day_of_week_check(mode, f);
    if (rc < 0) return rc;
  }
  if (f.sod_set) {
    rc = dfm_sec_of_day_adjust_time(&f);
    if (rc < 0) return rc;
  }
  // For MySQL date types defaults are not good enough: year, month and day must each have come
  // from the text.
  if (fun == DFM_FUN_MYSQL && type != DT_TYPE_TIME && type != DT_TYPE_TIME_TZ &&
      !(f.year_code && f.month_set && f.day_set))
    return EC_DT_INVALID_DATETIME;
  if (zoned(type) && zone) {
    // In mode 3 a zone that was not given starts as offset 0 before the parsed zone fields are
    // applied.
    if (mode == 3 && *zone == KXTIME_TZ_NONE) *zone = 0;
    rc = dfm_date_set_tz(info, zone, f);
    if (rc < 0) return rc;
  }
  *year = f.year;
  *month = f.month;
  *day = f.day;
  *hour = f.hour;
  *minute = f.minute;
  *second = f.second;
  *frac = f.frac;
  return 0;
}

// Each call gets its own parse state, so one compiled format can serve many calls. The fast
// parsers do not receive zone, so on that path *zone keeps the value the caller put in.
extern "C" sdint4 char_to_date_simple_low(void *env, const char *text, udint4 len, const dfm *fmt,
                                          kxtime_info *info, sdint4 *year, sdint4 *month,
                                          sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                          sdint4 *frac, sdint2 *zone) {
  kxtime_parse_info st;
  kxtime_parse_info_init(&st, fmt);
  if (fmt->fast_type != DFM_FAST_NONE)
    return char_to_date_fast(env, text, len, info, &st, year, month, day, hour, minute, second,
                             frac);
  return char_to_date_not_fast(env, text, len, info, &st, year, month, day, hour, minute, second,
                               frac, zone);
}

namespace {

// The date of a DATE, TIMESTAMP or zoned result.
sdint4 check_date(sdint4 mode, sdint4 *y, sdint4 *m, sdint4 *d) {
  // The adjustment may change the day, so it has to run before the range check.
  kxtime_glgl_adjust_low(mode, *y, *m, d);
  sdint4 rc = kxtime_date_check_low(mode, *y, *m, *d);
  // A date of all zeros that the check refuses is replaced by today's date instead of failing.
  if (rc < 0 && *y == 0 && *m == 0 && *d == 0) {
    const kxtime now = kxtime_now(nullptr, 0);
    *y = now.year;
    *m = now.month;
    *d = now.day;
    return 0;
  }
  return rc;
}

// A TIMESTAMP from the canonical text of a straight format (dfm::straight):
// three overlapping words of the text laid over the format's template, one
// test of all fourteen digits and five separators, then the ranges. From
// 1583 to 9999 every mode reads such a text alike (four digits stand as the
// year, no calendar gap, the Gregorian leap rule), which is what the field
// readers give for it. false: the text or the value is of another kind; the
// general path then decides, and reports what is wrong.
inline bool read_straight(const dfm *f, const char *t, kxtime *out) {
  // Per byte after the XOR with the template: a digit's value (0..9) or 0
  // for a matching separator. Adding 0x76 to a digit byte or 0x7F to a
  // separator byte sets its top bit exactly when it is out of range.
  constexpr udint8 kAdd0 = 0x7F76767F76767676ull;  // "dddd-dd-"
  // Serves both later words: bytes 8 to 15 and bytes 11 to 18 of the text each have their
  // separators at positions 2 and 5.
  constexpr udint8 kAdd1 = 0x76767F76767F7676ull;  // "dd dd:dd"
  constexpr udint8 kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full;
  udint8 w0, w1, w2;
  // Reads bytes 0 to 18 with no length test, so the caller must make sure that the text has 19
  // bytes. memcpy allows any alignment of t.
  memcpy(&w0, t, 8);
  memcpy(&w1, t + 8, 8);
  memcpy(&w2, t + 11, 8);
  w0 ^= f->straight_tmpl[0];
  w1 ^= f->straight_tmpl[1];
  w2 ^= f->straight_tmpl[2];
  // Masking with kLow keeps a sum from carrying into the next byte, and OR-ing the word back
  // catches bytes whose top bit was already set. A digit of 9 gives 0x7F and passes; ';' leaves
  // 0x0B after the XOR, gives 0x81 and fails.
  const udint8 bad =
      (((w0 & kLow) + kAdd0) | w0) | (((w1 & kLow) + kAdd1) | w1) | (((w2 & kLow) + kAdd1) | w2);
  if (bad & kHigh) return false;
  // Each byte i of w * 10 + (w >> 8) is the two-digit number of bytes i
  // and i + 1 (at most 99: no carry into the next byte).
  const udint8 p0 = w0 * 10 + (w0 >> 8), p1 = w1 * 10 + (w1 >> 8), p2 = w2 * 10 + (w2 >> 8);
  auto byte = [](udint8 w, int i) { return sdint4((w >> (8 * i)) & 0xFF); };
  // Pairs are picked by the byte of their first digit, with byte 0 the first character, which
  // relies on little-endian loads. For "2024" bytes 0 and 2 of p0 are 20 and 24, giving 20 * 100 +
  // 24.
  const sdint4 year = byte(p0, 0) * 100 + byte(p0, 2), month = byte(p0, 5), day = byte(p1, 0);
  const sdint4 hour = byte(p1, 3), minute = byte(p1, 6), second = byte(p2, 6);
  // The hour limit comes from the format. No upper test of the year is needed, as four digits
  // cannot exceed 9999.
  if (year < 1583 || month < 1 || month > 12 || day < 1 || hour > f->straight_hh_max ||
      minute > 59 || second > 59)
    return false;
  // Days up to 28 exist in every month, so the month length and the leap rule are worked out only
  // for later days. By that rule 2000 is a leap year and 1900 is not.
  if (day > 28) {
    const bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
    if (day > (month == 2 ? 28 + sdint4(leap) : global_day_by_month[month])) return false;
  }
  kxtime_store_low(out, year, month, day, hour, minute, second, 0, KXTIME_TZ_NONE);
  return true;
}

// Parses into plain fields, then checks and stores only the parts the target type keeps. out is
// written in the last step, so an error leaves it as it was.
sdint4 build(void *env, const char *text, udint4 len, const dfm *fmt, kxtime_info *info,
             kxtime *out, bool zoned_entry) {
  sdint4 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
  // The zoned entry starts from the offset in info, which stays in force if the text names no
  // zone; the other entry starts with none.
  sdint2 zone = zoned_entry ? info->tz : (sdint2)KXTIME_TZ_NONE;
  sdint4 rc =
      char_to_date_simple_low(env, text, len, fmt, info, &y, &m, &d, &h, &mi, &s, &ns, &zone);
  if (rc < 0) return rc;
  const sdint4 mode = info->compatible_mode;
  const sdint4 type = info->type;
  switch (type) {
    case DT_TYPE_DATE:
      if ((rc = check_date(mode, &y, &m, &d)) < 0) return rc;
      // The time of day is dropped for a DATE without going through kxtime_time_check_low.
      kxtime_store_low(out, y, m, d, 0, 0, 0, 0, KXTIME_TZ_NONE);
      return 0;
    case DT_TYPE_TIME:
    case DT_TYPE_TIME_TZ:
      if ((rc = kxtime_time_check_low(h, mi, s, ns)) < 0) return rc;
      if (type == DT_TYPE_TIME_TZ) {
        if (zone == KXTIME_TZ_NONE) zone = info->tz;
        if ((rc = kxtime_tz_check_low(zone)) < 0) return rc;
      }
      // A TIME value is always stored on the date 1900-01-01, whatever date was parsed.
      kxtime_store_low(out, 1900, 1, 1, h, mi, s, ns,
                       type == DT_TYPE_TIME_TZ ? zone : (sdint2)KXTIME_TZ_NONE);
      return 0;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
    case DT_TYPE_DATETIME_TZ:
    case DT_TYPE_DATETIME2_TZ:
      if ((rc = check_date(mode, &y, &m, &d)) < 0) return rc;
      // With op 2 and inv 1 an unzoned timestamp loses its fraction; this happens before the time
      // check, which then sees zero.
      if (!zoned(type) && info->op == 2 && info->inv == 1) ns = 0;
      if ((rc = kxtime_time_check_low(h, mi, s, ns)) < 0) return rc;
      if (zoned(type)) {
        if (zone == KXTIME_TZ_NONE) zone = info->tz;
        if ((rc = kxtime_tz_check_low(zone)) < 0) return rc;
      } else {
        zone = KXTIME_TZ_NONE;
      }
      kxtime_store_low(out, y, m, d, h, mi, s, ns, zone);
      return 0;
    default:
      // For any other type out is not written and the reader's own code is returned.
      return rc;
  }
}

}  // namespace

extern "C" sdint4 char_to_date_simple_with_alen(void *env, const char *text, udint4 len,
                                                const dfm *fmt, kxtime_info *info, kxtime *out) {
  // The length test also protects read_straight, which always reads 19 bytes. If it returns false
  // nothing has been stored, and build parses the text again from the start.
  if (fmt->straight && len == 19 && info->op == 1 &&
      (info->type == DT_TYPE_DATETIME || info->type == DT_TYPE_DATETIME2) &&
      read_straight(fmt, text, out))
    return 0;
  return build(env, text, len, fmt, info, out, false);
}

// Differs from the plain entry in that the zone starts as info->tz, and in that it never tries the
// straight reader.
extern "C" sdint4 char_to_datetime_tz_simple_with_alen(void *env, const char *text, udint4 len,
                                                       const dfm *fmt, kxtime_info *info,
                                                       kxtime *out) {
  return build(env, text, len, fmt, info, out, true);
}

// Builds the value with the zone found in the text, moves it to the zone of info and rounds it.
// Everything is done on a local copy, so *out changes only on success.
extern "C" sdint4 kxtime_ltz_from_char_with_fmt(void *env, const char *text, udint4 len,
                                                const dfm *fmt, kxtime_info *info, kxtime *out,
                                                udint2 scale) {
  kxtime v;
  sdint4 rc = char_to_datetime_tz_simple_with_alen(env, text, len, fmt, info, &v);
  if (rc < 0 || rc == EC_DT_BLANK) return rc;
  // Offsets are in minutes. A value at +08:00 (480) moved to +09:00 (540) gets 540 - 480 = 60
  // minutes added.
  rc = kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, (sdint8)info->tz - v.tz, &v);
  if (rc < 0) return rc;
  // Nine digits is the full precision of the fraction, so there is nothing to round. For the rest
  // the local-zone flag is removed from scale before it is used as a precision.
  if ((scale & KXTIME_SCALE_PREC_MASK) != 9) {
    rc = kxtime_round_by_prec(env, v, scale & ~KXTIME_SCALE_LTZ, &v);
    if (rc < 0) return rc;
  }
  *out = v;
  return 0;
}

namespace {

// Size of the stack buffer that the entries below give to their memory heap as its first space.
constexpr size_t kScratch = 8096;

}  // namespace

extern "C" sdint4 char_to_date(void *env, const char *text, udint4 len, const char *fmt_text,
                               sdint4 type, kxtime *out) {
  kxtime_info info;
  kxtime_info_set(env, &info, type);
  alignas(16) char buf[kScratch];
  // The heap starts in buf, so buf must outlive it; the compiled format is built in this heap.
  mem_heap *h = mem_heap_create_low2(env, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 1, 0);
  dfm *f = nullptr;
  sdint4 rc = parse_date_fmt(env, fmt_text, h, type, 9, 1, &f);
  if (rc == 0) rc = char_to_date_simple_with_alen(env, text, len, f, &info, out);
  // Runs on success and failure alike, and only after the text has been read, because f lives in
  // this heap and is invalid from here on.
  mem_heap_free(env, h);
  if (rc < 0) push(env, rc, "char_to_date");
  return rc;
}

// The caller supplies the language, charset and a ready info. The format is compiled again on each
// call and thrown away, so code that reads many values does better to compile once and call
// char_to_date_simple_with_alen.
extern "C" sdint4 char_to_date_with_alen(void *env, sdint4 lang, sdint4 charset, const char *text,
                                         udint4 len, const char *fmt_text, sdint4 fmt_len,
                                         kxtime_info *info, char dec_char, kxtime *out,
                                         sdint2 fun_type, udbyte origin) {
  alignas(16) char buf[kScratch];
  mem_heap *h = mem_heap_create_low2(env, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 1, 0);
  dfm *f = nullptr;
  sdint4 rc = parse_date_fmt_lang_with_len(env, fmt_text, fmt_len, h, lang, charset, 9, dec_char,
                                           fun_type, origin, &f);
  if (rc == 0) rc = char_to_date_simple_with_alen(env, text, len, f, info, out);
  mem_heap_free(env, h);
  if (rc < 0) push(env, rc, "char_to_date_with_alen");
  return rc;
}

// Same course as char_to_date_with_alen, but the function type is fixed to DFM_FUN_TS_TZ and the
// zoned entry is used, so text without a zone takes the offset in info.
extern "C" sdint4 char_to_datetime_tz_with_alen(void *env, sdint4 lang, sdint4 charset,
                                                const char *text, udint4 len, const char *fmt_text,
                                                sdint4 fmt_len, kxtime_info *info, char dec_char,
                                                udbyte origin, kxtime *out) {
  alignas(16) char buf[kScratch];
  mem_heap *h = mem_heap_create_low2(env, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 1, 0);
  dfm *f = nullptr;
  sdint4 rc = parse_date_fmt_lang_with_len(env, fmt_text, fmt_len, h, lang, charset, 9, dec_char,
                                           DFM_FUN_TS_TZ, origin, &f);
  if (rc == 0) rc = char_to_datetime_tz_simple_with_alen(env, text, len, f, info, out);
  mem_heap_free(env, h);
  if (rc < 0) push(env, rc, "char_to_datetime_tz_with_alen");
  return rc;
}
