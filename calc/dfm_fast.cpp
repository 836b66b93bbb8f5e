// Fast parsers: the layouts that the compiler marks with a fast type (a
// date of three numeric fields in six orders, HH:MI:SS, SS:MI:HH and the
// date-time forms) read field by field without the general element walk,
// and their dispatcher.
#include "calc/dfm_locale.h"
#include "calc/dfm_read.h"

// Reads a text against a format whose layout is known beforehand: char_to_date_fast takes the
// leading literal, picks the reader for the fast type and stores the results once the text has
// been accepted. The readers work through a `fast` object that holds the parse state and a pointer
// to the caller's position, so a field starts where the separator before it ended. Each field
// reader first steps the state to its own format node, so they must run in the order of the
// format. Negative codes are errors, yet a text that ends early can succeed with the remaining
// time fields at 0.
sdint4 dfm_yyyy_digits_for_fast(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len,
                                udint4 pos, sdint4 k, bool *as_yy);

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// A field stops cleanly on a blank or a punctuation character.
inline bool clean_stop(char c) {
  // Bytes from 0x80 up, such as the parts of multi-byte characters, and control characters other
  // than the blanks are no clean stop; a field that ends too early on one is refused just as on a
  // letter.
  const unsigned char u = (unsigned char)c;
  return is_blank(c) || (u >= 0x21 && u <= 0x7E && !is_letter(c) && !is_digit(c));
}

// pos points at the caller's variable, so what a reader has taken stays taken even when it returns
// an error.
struct fast {
  kxtime_info *info;
  kxtime_parse_info *st;
  const char *t;
  udint4 len;
  udint4 *pos;

  sdint4 mode() const { return info->compatible_mode; }
  bool oracle() const { return info->compatible_mode == 2; }
  sdint2 fun() const { return st->dfm->fun_type; }
  const dfm_node *node() const { return st->node; }
  bool at_end() const { return *pos >= len; }

  // A null node means that no element has been read yet, so the first call lands on the format's
  // first element and a later one on the next. The readers use the result without a null test: the
  // layout must have a node for each reader called.
  const dfm_node *advance() {
    const dfm_node *n = st->node ? st->node->next : st->dfm->first;
    kxtime_parse_info_set_dfm_node(st, n);
    return n;
  }
  // Takes at most k digits and leaves the position on the first character not taken. The limit is
  // what splits packed text: on "20240506" calls with 4, 2 and 2 give 2024, 5 and 6. With k at 9
  // or less the value fits in sdint4.
  sdint4 digits(sdint4 k, sdint4 *v) {
    sdint4 n = 0, x = 0;
    while (*pos < len && n < k && is_digit(t[*pos])) {
      x = x * 10 + (t[*pos] - '0');
      ++n;
      ++*pos;
    }
    *v = x;
    return n;
  }
  // Fewer than k digits taken and the reader stopped on a character that
  // does not stop cleanly.
  bool bad_stop(sdint4 n, sdint4 k) const { return n < k && *pos < len && !clean_stop(t[*pos]); }
  // Having no split on record counts as not consumed, which is the case for the first element.
  bool last_not_consumed() const {
    return st->split_count == 0 || st->split_types[st->split_count - 1] != DFM_SPLIT_CONSUMED;
  }
  // Called once a field has given one digit where two are usual. With a separator skipped before
  // it, nothing shows where the field began, so the single digit is ambiguous.
  sdint4 short_field(const dfm_node *n) const {
    // The format has a literal before this element but the text did not: if the split step lets
    // the dashes of YYYY-MM-DD go missing, "2024112" fails here on the day "2".
    if (last_not_consumed() && n->prev && n->prev->literal.match_len > 0) return EC_DFM_NUM_LEN;
    if (at_end() && last_not_consumed() && fun() == DFM_FUN_DATE && n->next)
      return EC_DFM_TOO_SHORT;
    return 0;
  }
  // Tries the cheap match first and falls back to the full check, which alone can fail. Whether
  // the position moved is then recorded, because short_field of the next element depends on it.
  sdint4 separator(const dfm_node *n) {
    if (at_end()) {
      // At the end of the text no split is recorded; an exact element in mode 2 still insists on
      // its literal.
      if (oracle() && n->exact && n->literal.match_len > 0) return EC_DFM_TOO_SHORT;
      return 0;
    }
    const udint4 before = *pos;
    if (!dfm_quick_split(st->dfm, &n->literal, n->exact, t, len, n->next, pos)) {
      sdint4 rc = dfm_date_check_split(info, st, &n->literal, n->exact, t, len, n->next, pos);
      if (rc < 0) return rc;
    }
    kxtime_parse_info_set_split_check_type(st,
                                           *pos > before ? DFM_SPLIT_CONSUMED : DFM_SPLIT_NOTHING);
    return 0;
  }
  // At the end after a field's separator: the remaining fields keep 0.
  bool early_end(sdint4 *rc) {
    // rc is written only when the result is true: 0, or EC_DFM_TOO_SHORT if mode 2 finds an exact
    // element still to come. Callers test rc < 0 first and then return rc as it stands.
    if (!at_end()) return false;
    *rc = dfm_date_str_not_enough_for_digit(info, st, *pos, len);
    return true;
  }

  // k is the number of elements from the year to the end of the date, handed to the look-ahead; 0
  // means that the year comes last and simply takes up to four digits.
  sdint4 year(sdint4 k, sdint4 *out) {
    *out = 0;
    const dfm_node *n = advance();
    sdint4 sign = 1;
    if (n->code == DFM_SYYYY && !at_end()) {
      const char c = t[*pos];
      if (c == '-') {
        sign = -1;
        ++*pos;
      } else if (oracle() && n->exact) {
        // An exact signed year in mode 2 must carry a sign for the date function, while the
        // timestamp functions refuse a plus.
        if (fun() == DFM_FUN_DATE) {
          if (c != '+') return EC_DFM_LITERAL;
          ++*pos;
        } else if (fun() == DFM_FUN_TS || fun() == DFM_FUN_TS_TZ) {
          if (c == '+') return EC_DFM_LITERAL;
        } else if (c == '+') {
          ++*pos;
        }
      } else if (c == '+') {
        ++*pos;
      }
    }
    // The look-ahead has to run before any digit is taken, since it tries the whole date from the
    // current position. It can lower the count to 2 for a text such as "240506".
    sdint4 want = 4;
    bool as_yy = false;
    if (n->code != DFM_SYYYY && k > 0 && !at_end())
      want = dfm_yyyy_digits_for_fast(info, st, t, len, *pos, k, &as_yy);
    // Tested again after the sign, so a lone "-" counts as too short and not as a bad year.
    if (at_end()) return EC_DFM_TOO_SHORT;
    sdint4 v = 0;
    const sdint4 d = digits(want, &v);
    if (bad_stop(d, want)) return EC_DFM_NUM_LEN;
    if (n->exact && d < want) return EC_DFM_NUM_LEN;
    if (d == 0) return EC_DT_YEAR;
    v *= sign;
    const sdint4 op = info->op;
    // The completion looks at the digits typed, d, as well as the value: under this op "07"
    // becomes 2007, whereas "007" stays 7 and "000" is refused.
    if (op == 3) {
      if (v >= 0 && d <= 2)
        v = v <= 69 ? v + 2000 : v + 1900;
      else if (v == 0)
        return EC_DT_YEAR;
    } else if (mode() == 7 && op == 2) {
      if (v == 0) v = -1;
    } else {
      // The range test comes before completion, so it sees the signed value as typed; negative
      // years skip the completion below.
      if (v < KXTIME_YEAR_MIN || v > KXTIME_YEAR_MAX) return EC_DT_YEAR;
      if (v >= 0) {
        if (mode() == 7) {
          if (v <= 99 && d <= 2)
            v = v <= 69 ? v + 2000 : v + 1900;
          else if (v == 0)
            return EC_DT_YEAR;
        } else if (mode() == 4) {
          // Exactly two digits are completed here: "05" becomes 2005 but "5" stays 5, and 0 is
          // accepted.
          if (v <= 99 && d == 2) v = v <= 69 ? v + 2000 : v + 1900;
        } else if (mode() == 3) {
          // The pivot lies at 49: "49" gives 2049 and "50" gives 1950. Three digits are refused
          // whatever their value.
          if (d <= 2)
            v = v <= 49 ? v + 2000 : v + 1900;
          else if (d == 3)
            return EC_DT_CONVERT;
          else if (v == 0)
            return EC_DT_YEAR;
        } else if (as_yy) {
          // The century comes from the current year: with 2031 as the current year, "24" gives
          // 2031 / 100 * 100 + 24 = 2024.
          if (d <= 2) v += dfm_info_cur_year(info) / 100 * 100;
        } else if (v == 0) {
          return EC_DT_YEAR;
        }
      }
    }
    *out = v;
    return separator(n);
  }

  // Reads a numeric month or, in mode 2 with an element that is not exact, an English month name.
  // The other modes differ mainly in how strictly they count digits before reading.
  sdint4 month(sdint4 *out) {
    *out = 0;
    const dfm_node *n = advance();
    sdint4 exact = n->exact;
    const sdint4 m = mode();
    // These modes drop the exact flag when a literal follows, and look ahead over three characters
    // instead: "1-" and "12-" pass, "123-" is refused before anything is taken.
    if ((m == 3 || m == 4 || m == 7) && n->literal.match_len > 0) {
      exact = 0;
      if (at_end() || !is_digit(t[*pos])) return EC_DFM_MONTH;
      sdint4 run = 0;
      while (*pos + run < len && run < 3 && is_digit(t[*pos + run])) ++run;
      if (run == 3) return EC_DFM_NUM_LEN;
    } else if (m == 7 && n->next) {
      // With no literal to mark the border, a packed month needs both digits, or the next field
      // would start one character off.
      exact = 0;
      sdint4 run = 0;
      while (*pos + run < len && run < 2 && is_digit(t[*pos + run])) ++run;
      if (run < 2) return EC_DFM_NUM_LEN;
    }
    if (at_end()) return EC_DFM_TOO_SHORT;
    sdint4 v = 0;
    const sdint4 d = digits(2, &v);
    bool names = false;
    // Fewer than two digits with text left: the stopping character decides between a short number,
    // a month name and an error. A digit followed by a letter, as in "1a", is refused, so a name
    // is tried only where no digit was taken.
    if (d < 2 && !at_end()) {
      if (clean_stop(t[*pos])) {
        if (exact) return EC_DFM_NUM_LEN;
        if (d == 0) {
          if (!oracle()) return EC_DFM_MONTH;
          names = true;
        }
      } else {
        if (exact || !oracle() || d > 0) return EC_DFM_NUM_LEN;
        names = true;
      }
    } else if (d < 2 && exact) {
      return EC_DFM_NUM_LEN;
    }
    if (names) {
      // Names are looked up for the English language setting alone, and the position moves by the
      // length that the lookup reports.
      if (st->dfm->lang != DFM_LANG_EN) return EC_DFM_MONTH;
      sdint4 took = 0;
      v = kxtime_dfm_get_month_no(1, st->dfm->charset, t + *pos, (sdint4)(len - *pos), &took);
      if (v == 0) return EC_DFM_MONTH;
      *pos += (udint4)took;
    } else {
      // Mode 2 has its own error code for a month out of range and applies the short-field rule;
      // the other modes accept a single digit without it.
      if (oracle()) {
        if (v < 1 || v > 12) return EC_DFM_MONTH;
        if (d == 1) {
          sdint4 rc = short_field(n);
          if (rc < 0) return rc;
        }
      } else {
        if (v == 0) {
          // This one combination turns a zero month into January.
          if (m == 7 && info->op == 2)
            v = 1;
          else
            return EC_DT_MONTH;
        }
        if (v > 12) return EC_DT_MONTH;
      }
    }
    *out = v;
    return separator(n);
  }

  // Day, minute and second: up to two digits, the short-field rules.
  sdint4 two(sdint4 missing, sdint4 *out, bool time_field) {
    *out = 0;
    // The value is passed on as read, 0 to 99, without a range test; `missing` is the code
    // returned when no digit is found.
    const dfm_node *n = advance();
    if (at_end()) return EC_DFM_TOO_SHORT;
    sdint4 v = 0;
    const sdint4 d = digits(2, &v);
    // The digits read so far are stored even though the call fails, so the output is not 0 after
    // this error.
    if (bad_stop(d, 2)) {
      *out = v;
      return EC_DFM_NUM_LEN;
    }
    if (n->exact && d < 2) return EC_DFM_NUM_LEN;
    if (d == 0) return missing;
    if (d == 1) {
      sdint4 rc = short_field(n);
      if (rc < 0) return rc;
    }
    *out = v;
    if (time_field && at_end()) {
      if (oracle() && n->exact && n->literal.match_len > 0) return EC_DFM_TOO_SHORT;
      return 0;
    }
    return separator(n);
  }

  // HH24 allows 0 to 23, other hour elements 0 to 12, each with its own error code, which also
  // serves for a missing digit.
  sdint4 hour(sdint4 *out) {
    *out = 0;
    const dfm_node *n = advance();
    const bool h24 = n->code == DFM_HH24;
    const sdint4 range_rc = h24 ? EC_DT_HOUR : EC_DFM_HOUR12;
    if (at_end()) return EC_DFM_TOO_SHORT;
    sdint4 v = 0;
    const sdint4 d = digits(2, &v);
    if (bad_stop(d, 2)) {
      *out = v;
      return EC_DFM_NUM_LEN;
    }
    if (n->exact && d < 2) return EC_DFM_NUM_LEN;
    if (d == 0) return range_rc;
    if (d == 1) {
      sdint4 rc = short_field(n);
      if (rc < 0) return rc;
    }
    *out = v;
    if (at_end()) {
      if (oracle() && n->exact && n->literal.match_len > 0) return EC_DFM_TOO_SHORT;
    } else {
      sdint4 rc = separator(n);
      if (rc < 0) return rc;
    }
    // Tested after the separator, so a faulty separator is reported ahead of an hour out of range.
    // The hour has been stored by then.
    if (v > (h24 ? 23 : 12)) return range_rc;
    return 0;
  }

  // Walks the letters of the layout and calls the matching reader for each. Every output is zeroed
  // first, so a failure leaves the fields not reached at 0.
  sdint4 date(sdint4 order, sdint4 *y, sdint4 *m, sdint4 *d) {
    // order: 1 YMD, 2 YDM, 3 MDY, 4 MYD, 5 DMY, 6 DYM.
    static const char *const layouts[] = {"", "ymd", "ydm", "mdy", "myd", "dmy", "dym"};
    const char *l = layouts[order];
    *y = *m = *d = 0;
    for (sdint4 i = 0; i < 3; ++i) {
      sdint4 rc;
      if (l[i] == 'y') {
        // Elements left from the year on: 3 for "ymd", 2 for "myd". In "dmy" nothing follows that
        // could show where the year ends, so the look-ahead is skipped.
        const sdint4 k = i == 0 ? 3 : i == 1 ? 2 : 0;
        rc = year(k, y);
      } else if (l[i] == 'm') {
        rc = month(m);
      } else {
        rc = two(EC_DT_DAY, d, false);
      }
      if (rc < 0) return rc;
    }
    return 0;
  }
};

fast make(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len, udint4 *pos) {
  return fast{info, st, t, len, pos};
}

// The canonical text of fast type 9, "dddd-dd-dd dd:dd:dd" with the
// format's own separator characters and nothing after it, read straight:
// for such a text every rule of the field readers comes down to the digits
// (a four-digit year other than 0 stands as read in every mode, the year's
// look-ahead gives it its four digits), so only the month's and the hour's
// ranges are left to test. false: the text is not of that shape, or a range
// fails; the field readers then decide.
bool fast9_canonical(const kxtime_info *info, const dfm *f, const char *t, udint4 len, sdint4 *y,
                     sdint4 *mo, sdint4 *d, sdint4 *h, sdint4 *mi, sdint4 *s) {
  // The length test must come first because the text is read at fixed offsets below, and the count
  // of 6 lets the loop follow the node list without null tests.
  if (len != 19 || f->lead.match_len != 0 || f->count != 6) return false;
  static const udbyte sep_at[5] = {4, 7, 10, 13, 16};
  const dfm_node *n = f->first;
  for (sdint4 i = 0; i < 6; ++i, n = n->next) {
    if (n->exact) return false;
    if (i == 5) break;
    const dfm_literal &l = n->literal;
    if (l.match_len != 1 || l.seg_count != 1 || l.seg_kind[0] != DFM_SEG_PLAIN ||
        t[sep_at[i]] != l.match[0])
      return false;
  }
  if (f->first->code != DFM_YYYY) return false;
  auto dg = [&](sdint4 at) -> sdint4 {
    // A character below '0' wraps to a large unsigned number, so one comparison covers both ends
    // of the digit range.
    const unsigned a = unsigned(t[at] - '0'), b = unsigned(t[at + 1] - '0');
    return a < 10 && b < 10 ? sdint4(a * 10 + b) : -1;
  };
  const sdint4 y1 = dg(0), y2 = dg(2), m = dg(5), dd = dg(8), hh = dg(11), mm = dg(14), ss = dg(17);
  // A failed pair is -1, whose sign bit survives the OR, so one test covers all seven pairs. The
  // outputs are still untouched here, which lets the caller go on to the field readers.
  if ((y1 | y2 | m | dd | hh | mm | ss) < 0) return false;
  const sdint4 year = y1 * 100 + y2;
  if (year == 0 || m < 1 || m > 12 || info->op != 1) return false;
  const sdint4 hour_code = f->first->next->next->next->code;
  if (hh > (hour_code == DFM_HH24 ? 23 : 12)) return false;
  *y = year;
  *mo = m;
  *d = dd;
  *h = hh;
  *mi = mm;
  *s = ss;
  return true;
}

}  // namespace

extern "C" sdint4 char_to_date_fast_01_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day) {
  fast p = make(info, state, text, len, pos);
  sdint4 rc = p.date(1, year, month, day);
  if (rc < 0) return rc;
  // Not a final error: the dispatcher takes this code as the sign to check the rest as a time. It
  // is given only if the last element is not exact and the restrict setting is off.
  if (state->dfm->fast_type == DFM_FAST_Y_MM_DD && *pos < len && !info->datetime_fast_restrict &&
      !state->node->exact)
    return EC_DT_TOO_LONG;
  return 0;
}

// These orders do not look at text after the date; the dispatcher judges what is left.
#define FAST_DATE(name, order)                                                                \
  extern "C" sdint4 name(kxtime_info *info, kxtime_parse_info *state, const char *text,       \
                         udint4 len, udint4 *pos, sdint4 *year, sdint4 *month, sdint4 *day) { \
    fast p = make(info, state, text, len, pos);                                               \
    return p.date(order, year, month, day);                                                   \
  }
FAST_DATE(char_to_date_fast_02_with_alen, 2)
FAST_DATE(char_to_date_fast_03_with_alen, 3)
FAST_DATE(char_to_date_fast_04_with_alen, 4)
FAST_DATE(char_to_date_fast_05_with_alen, 5)
FAST_DATE(char_to_date_fast_06_with_alen, 6)

extern "C" sdint4 dfm_date_fast_get_hour(kxtime_info *info, kxtime_parse_info *state,
                                         const char *text, udint4 len, udint4 *pos, sdint4 *hour) {
  fast p = make(info, state, text, len, pos);
  return p.hour(hour);
}

extern "C" sdint4 char_to_date_fast_07_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second) {
  fast p = make(info, state, text, len, pos);
  *minute = *second = 0;
  sdint4 rc = p.hour(hour);
  // A text may stop after any field: "12" gives 12:00:00, because minute and second were zeroed
  // beforehand. The test stands before the next reader, which would answer an empty rest with
  // EC_DFM_TOO_SHORT.
  if (rc < 0 || p.early_end(&rc)) return rc;
  rc = p.two(EC_DT_MINUTE, minute, true);
  if (rc < 0 || p.early_end(&rc)) return rc;
  return p.two(EC_DT_SECOND, second, true);
}

extern "C" sdint4 char_to_date_fast_08_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second) {
  fast p = make(info, state, text, len, pos);
  *hour = *minute = 0;
  sdint4 rc = p.two(EC_DT_SECOND, second, false);
  if (rc < 0) return rc;
  // In this order the seconds alone are not enough, but the hour may be left out and stays 0.
  if (p.at_end()) return EC_DFM_TOO_SHORT;
  rc = p.two(EC_DT_MINUTE, minute, false);
  if (rc < 0) return rc;
  if (!p.at_end()) return p.hour(hour);
  return dfm_date_str_not_enough_for_digit(info, state, *pos, len);
}

extern "C" sdint4 char_to_date_fast_09_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second,
                                                 sdint4 *frac) {
  fast p = make(info, state, text, len, pos);
  *hour = *minute = *second = 0;
  sdint4 rc = p.date(1, year, month, day);
  // A date alone is accepted as midnight unless a later element is exact.
  if (rc < 0 || p.early_end(&rc)) return rc;
  rc = p.hour(hour);
  if (rc < 0 || p.early_end(&rc)) return rc;
  rc = p.two(EC_DT_MINUTE, minute, true);
  if (rc < 0 || p.early_end(&rc)) return rc;
  rc = p.two(EC_DT_SECOND, second, true);
  if (rc < 0 || p.early_end(&rc)) return rc;
  // frac is not written on this path or on the early ends above, so the caller has to preset it.
  if (state->node->next == nullptr) return 0;
  // The fraction: no separator step follows; the dispatcher judges the rest.
  const dfm_node *n = p.advance();
  if (n->code == DFM_STAR) {
    if (frac) *frac = 0;
    return 0;
  }
  const sdint4 want = dfm_type_get_digit_len_for_year(n->code);
  const sdint4 m = p.mode();
  // Modes 3, 4 and 7 ignore the exact flag for the fraction, so fewer digits than the element
  // names are accepted there.
  const bool exact = n->exact && m != 3 && m != 4 && m != 7;
  if (p.at_end()) return EC_DFM_TOO_SHORT;
  sdint4 v = 0;
  const sdint4 d = p.digits(want, &v);
  if (d == 0) {
    if (exact) return EC_DFM_LITERAL;
    if (frac) *frac = 0;
    return 0;
  }
  if (exact && d < want) return EC_DFM_LITERAL;
  sdint4 ns = 0;
  // The digit count goes along with the value because leading zeros matter: "05" is 50000000
  // nanoseconds and "5" is 500000000.
  kxtime_fractional_seconds((udint4)v, d, n->code, &ns);
  if (frac) *frac = ns;
  return 0;
}

extern "C" sdint4 char_to_date_fast_07_with_alen_no_restrict(kxtime_info *,
                                                             kxtime_parse_info *state,
                                                             const char *t, udint4 len,
                                                             udint4 *pos) {
  // Clearing the node keeps the dispatcher's test for an exact last element from applying to the
  // rest. The time is only checked: there are no outputs, so the result keeps a time of 0.
  kxtime_parse_info_set_dfm_node(state, nullptr);
  if (*pos >= len) return 0;
  // A separator run: blanks free, at most one punctuation character apart
  // from a '+' that ends the run.
  auto run = [&](udint4 *taken) -> sdint4 {
    const udint4 start = *pos;
    sdint4 punct = 0;
    bool last_plus = false;
    while (*pos < len) {
      const char c = t[*pos];
      if (is_blank(c)) {
        last_plus = false;
      } else if (clean_stop(c)) {
        ++punct;
        last_plus = c == '+';
      } else {
        break;
      }
      ++*pos;
    }
    // A closing plus is taken but not counted: ":+" leaves 1 and passes, "::" leaves 2 and fails.
    // A blank after the plus makes it count again.
    if (last_plus) --punct;
    if (taken) *taken = *pos - start;
    return punct > 1 ? EC_DFM_LITERAL : 0;
  };
  auto field = [&](sdint4 missing, sdint4 *v) -> sdint4 {
    sdint4 n = 0, x = 0;
    while (*pos < len && n < 2 && is_digit(t[*pos])) {
      x = x * 10 + (t[*pos] - '0');
      ++n;
      ++*pos;
    }
    if (n < 2 && *pos < len && !clean_stop(t[*pos]) && !is_digit(t[*pos])) return EC_DFM_NUM_LEN;
    if (n == 0) return missing;
    *v = x;
    return 0;
  };
  sdint4 h = 0, m = 0, s = 0;
  sdint4 rc = run(nullptr);
  if (rc < 0) return rc;
  if ((rc = field(EC_DT_HOUR, &h)) < 0) return rc;
  if (h > 23) return EC_DT_HOUR;
  if (*pos >= len) return 0;
  if ((rc = run(nullptr)) < 0) return rc;
  if ((rc = field(EC_DT_MINUTE, &m)) < 0) return rc;
  if (*pos >= len) return 0;
  if ((rc = run(nullptr)) < 0) return rc;
  if ((rc = field(EC_DT_SECOND, &s)) < 0) return rc;
  if ((rc = kxtime_time_validate(h, m, s, 0)) < 0) return rc;
  if (*pos >= len) return 0;
  udint4 taken = 0;
  if ((rc = run(&taken)) < 0) return rc;
  // The seconds stop at two digits, so in "10:20:305" the third digit meets an empty separator run
  // and is refused.
  if (taken == 0) return EC_DFM_LITERAL;
  if (*pos < len && !is_digit(t[*pos]) && !clean_stop(t[*pos])) return EC_DFM_NUM_LEN;
  sdint4 n = 0;
  // Digits are counted, not added up. A tenth one stays in the text for the dispatcher's final
  // test.
  while (*pos < len && n < 9 && is_digit(t[*pos])) {
    ++n;
    ++*pos;
  }
  if (n == 0) return EC_DT_MSEC;
  if (*pos < len && !clean_stop(t[*pos]) && !is_digit(t[*pos])) return EC_DFM_NUM_LEN;
  return 0;
}

extern "C" sdint4 char_to_date_fast(void *, const char *text, udint4 len, kxtime_info *info,
                                    kxtime_parse_info *state, sdint4 *year, sdint4 *month,
                                    sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                    sdint4 *frac) {
  const dfm *f = state->dfm;
  sdint4 y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
  // The short cut writes straight to the outputs, which it does only on success, and leaves the
  // state's node and splits as they were.
  if (f->fast_type == DFM_FAST_DATETIME &&
      fast9_canonical(info, f, text, len, year, month, day, hour, minute, second)) {
    *frac = 0;
    return 0;
  }
  udint4 pos = 0;
  sdint4 rc = 0;
  // The lead literal is matched before any element and its split is not recorded here.
  if (!dfm_quick_split(f, &f->lead, f->fx, text, len, f->first, &pos)) {
    rc = dfm_date_check_split(info, state, &f->lead, f->fx, text, len, f->first, &pos);
    if (rc < 0) return rc;
  }
  if (pos >= len) return EC_DFM_TOO_SHORT;
  switch (f->fast_type) {
    case DFM_FAST_Y_MM_DD:
    case DFM_FAST_YMD_PACKED:
      rc = char_to_date_fast_01_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      // The position still stands right after the date, so the time check continues from there and
      // its result replaces the too-long code.
      if (rc == EC_DT_TOO_LONG && f->fast_type == DFM_FAST_Y_MM_DD)
        rc = char_to_date_fast_07_with_alen_no_restrict(info, state, text, len, &pos);
      break;
    case DFM_FAST_Y_DD_MM:
      rc = char_to_date_fast_02_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      break;
    case DFM_FAST_MM_DD_Y:
      rc = char_to_date_fast_03_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      break;
    case DFM_FAST_MM_Y_DD:
      rc = char_to_date_fast_04_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      break;
    case DFM_FAST_DD_MM_Y:
      rc = char_to_date_fast_05_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      break;
    case DFM_FAST_DD_Y_MM:
      rc = char_to_date_fast_06_with_alen(info, state, text, len, &pos, &y, &mo, &d);
      break;
    case DFM_FAST_HH_MI_SS:
    case DFM_FAST_SS_MI_HH: {
      // A time without a date needs one: modes 3 and 7 take 1 January 1900, the others the first
      // day of the current month.
      if (info->compatible_mode == 3 || info->compatible_mode == 7) {
        y = 1900;
        mo = 1;
      } else {
        const kxtime now = kxtime_now(nullptr, 0);
        y = now.year;
        mo = now.month;
      }
      d = 1;
      rc = f->fast_type == DFM_FAST_HH_MI_SS
               ? char_to_date_fast_07_with_alen(info, state, text, len, &pos, &h, &mi, &s)
               : char_to_date_fast_08_with_alen(info, state, text, len, &pos, &h, &mi, &s);
      break;
    }
    case DFM_FAST_DATETIME:
    case DFM_FAST_YMD_PACKED_TIME:
      rc = char_to_date_fast_09_with_alen(info, state, text, len, &pos, &y, &mo, &d, &h, &mi, &s,
                                          nullptr);
      break;
    case DFM_FAST_DATETIME_FRAC:
      rc = char_to_date_fast_09_with_alen(info, state, text, len, &pos, &y, &mo, &d, &h, &mi, &s,
                                          &ns);
      break;
    default:
      return EC_DFM_INVALID;
  }
  if (rc < 0) return rc;
  if (pos < len) {
    // Text left after an exact last element is refused outright; otherwise it is accepted if the
    // skip function reaches the end.
    if (state->node && state->node->exact) return EC_DFM_PICTURE_ENDS;
    if (dfm_split_jump_ignore(text, len, pos) < len) return EC_DFM_PICTURE_ENDS;
  }
  *year = y;
  *month = mo;
  *day = d;
  *hour = h;
  *minute = mi;
  *second = s;
  *frac = ns;
  return 0;
}
