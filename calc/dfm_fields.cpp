// Field readers of a format-model parse: the year elements with the
// completion of short years by compatible mode, the YYYY/YY digit
// look-ahead, DD, TZH and TZM, the zone assembly, the day-of-year and
// seconds-of-day reconciliations and the fraction digits.
#include <string.h>

#include "calc/dfm_locale.h"
#include "calc/dfm_read.h"

namespace {

// Turns the text of single format elements into year, day, zone and fraction values and reconciles
// values that were given twice. A reader expects state->node to be its element; it takes digits
// through accept_digits, completes or checks the value by compatible mode and op, and stores it in
// the field record together with a code or flag that later steps test. The YY and YYYY readers may
// first lay the coming elements over the text on a copy of the state, to learn how many digits
// belong to the year. Zone, day-of-year and seconds-of-day functions work on the filled record
// afterwards.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Counts without taking. Callers that must detect a field that is too long pass their limit plus
// one, so the scan stays short.
udint4 digit_run(const char *t, udint4 len, udint4 pos, udint4 cap) {
  udint4 n = 0;
  while (pos + n < len && n < cap && is_digit(t[pos + n])) ++n;
  return n;
}

inline bool has_literal(const dfm_node *n) { return n && n->literal.match_len > 0; }
// An empty literal also counts as ignorable.
bool ignorable(const dfm_literal &l) {
  for (sdint4 i = 0; i < l.match_len; ++i)
    if (!is_blank(l.match[i])) return false;
  return true;
}
// True when the literal itself begins with a digit. Digit runs prove nothing then: with the quoted
// literal "1" after YYYY, the five digits of "20241" are a year and its literal.
bool quoted_digit(const dfm_literal &l) {
  return l.quoted && l.seg_count >= 1 && l.seg_kind[0] == DFM_SEG_QUOTED &&
         l.seg_start[0] < l.match_len && is_digit(l.match[l.seg_start[0]]);
}
inline sdint4 mode_of(const kxtime_info *i) { return i->compatible_mode; }
inline sdint2 fun_of(const kxtime_parse_info *s) { return s->dfm->fun_type; }

// 69 becomes 2069 and 70 becomes 1970.
inline sdint4 pivot70(sdint4 v) { return v <= 69 ? 2000 + v : 1900 + v; }
inline sdint4 pivot50(sdint4 v) { return v <= 49 ? 2000 + v : 1900 + v; }
// 519 becomes 2519 and 520 becomes 1520.
inline sdint4 three_digit(sdint4 v) { return v <= 519 ? 2000 + v : 1000 + v; }
inline bool in_year_range(sdint4 y) { return y >= KXTIME_YEAR_MIN && y <= KXTIME_YEAR_MAX; }

// Picks the century by which half both two-digit years lie in, e being the current year. With e =
// 2024, 75 gives 1975 and 30 gives 2030; with e = 2060, 10 gives 2110.
sdint4 rr_rule(sdint4 v, sdint4 e) {
  const sdint4 c = e / 100, r = e % 100;
  if (v >= 50 && r < 50) return (c - 1) * 100 + v;
  if (v < 50 && r >= 50) return (c + 1) * 100 + v;
  return c * 100 + v;
}

// Algorithms 1: the digits of an element with nominal count d (l in mode 7
// for Y, YY and YYY); missing is the element's code for a missing digit.
sdint4 accept_digits(const kxtime_info *info, const kxtime_parse_info *st, const dfm_node *node,
                     sdint4 d, sdint4 l, sdint4 missing, const char *t, udint4 len, udint4 *pos,
                     sdint4 *value, sdint4 *count) {
  const sdint4 mode = mode_of(info);
  const dfm_literal &lit = node->literal;
  const bool lit_follows = lit.match_len > 0;
  sdint4 limit = d;
  // Set only in the last branch below: in modes 3, 4 and 7 and for the MySQL function an exact
  // element is not held to its digit count here.
  bool exact_applies = false;
  if (*pos >= len) return EC_DFM_TOO_SHORT;
  if (fun_of(st) == DFM_FUN_MYSQL || mode == 4) {
    if (lit_follows && !ignorable(lit) && !quoted_digit(lit)) {
      const sdint4 cap = (node->code == DFM_YY && mode == 7) ? l : d;
      if (!is_digit(t[*pos])) return missing;
      // Counting one digit past the limit exposes a field that is too long before anything is
      // taken: "20245-" has a run of 5 against a limit of 4.
      if ((sdint4)digit_run(t, len, *pos, (udint4)cap + 1) > cap) return EC_DFM_NUM_LEN;
    }
    if (mode == 7) limit = l;
  } else if (mode == 7) {
    if (lit_follows && !quoted_digit(lit)) {
      if (!is_digit(t[*pos])) return missing;
      if ((sdint4)digit_run(t, len, *pos, (udint4)l + 1) > l) return EC_DFM_NUM_LEN;
      limit = l;
    } else if (!lit_follows) {
      // Packed elements must be complete, as a short one would shift all that follow. The last
      // element may be short.
      if (node->next && (sdint4)digit_run(t, len, *pos, (udint4)d) < d) return EC_DFM_NUM_LEN;
    }
  } else if (mode == 3) {
    if (lit_follows && !quoted_digit(lit)) {
      if (!is_digit(t[*pos])) return missing;
      if ((sdint4)digit_run(t, len, *pos, (udint4)d + 1) > d) return EC_DFM_NUM_LEN;
    }
  } else {
    exact_applies = node->exact != 0;
  }
  if (!is_digit(t[*pos])) return exact_applies ? EC_DFM_NUM_LEN : missing;
  sdint4 v = 0, n = 0;
  while (*pos < len && n < limit && is_digit(t[*pos])) {
    v = v * 10 + (t[*pos] - '0');
    ++n;
    ++*pos;
  }
  // The position has already moved when this fails; value and count are left unwritten.
  if (exact_applies && n != d) return EC_DFM_NUM_LEN;
  *value = v;
  *count = n;
  return 0;
}

// A YY met walking back from the element before node while every step
// after the elements walked consumed nothing.
bool yy_behind(const kxtime_parse_info *st, const dfm_node *node) {
  // Walks splits and nodes backwards in step: the last recorded split belongs to the element just
  // before node. The two lists must therefore match from the end.
  sdint4 j = (sdint4)st->split_count - 1;
  for (const dfm_node *p = node ? node->prev : nullptr; p && j >= 0; p = p->prev, --j) {
    if (st->split_types[j] != DFM_SPLIT_NOTHING) return false;
    if (p->code == DFM_YY) return true;
  }
  return false;
}

inline bool last_split_nothing(const kxtime_parse_info *st) {
  // With no split on record the answer is false.
  return st->split_count > 0 && st->split_types[st->split_count - 1] == DFM_SPLIT_NOTHING;
}

// Algorithms 2 of the day and zone readers: a short field in Oracle mode.
sdint4 short_field(const kxtime_info *info, const kxtime_parse_info *st, const dfm_node *node,
                   sdint4 n, udint4 pos, udint4 len) {
  // Two digits can never be short, and modes other than 2 do not apply the rule.
  if (n >= 2 || mode_of(info) != 2) return 0;
  // The format puts a literal before this element and the text had nothing there, so one digit
  // cannot be told from half of a packed pair.
  if (last_split_nothing(st) && node->prev && has_literal(node->prev)) return EC_DFM_NUM_LEN;
  if (pos >= len && last_split_nothing(st) && fun_of(st) == DFM_FUN_DATE) {
    if (node->next) return EC_DFM_TOO_SHORT;
    // Last element, one digit, nothing between the fields: if a YY was widened to four digits
    // earlier, it has probably taken digits that belong here.
    if (st->word == DFM_YSTATE_YY_AS_YYYY && yy_behind(st, node)) return EC_DFM_TOO_SHORT;
  }
  return 0;
}

// ---- look-ahead ----

struct trial_out {
  sdint4 parts = 0;
  sdint4 year_digits = 0;
  udint4 pos = 0;
  const dfm_node *last = nullptr;
  udbyte first_split = 0;
};

bool is_fraction(sdint4 c) { return (c >= DFM_FF1 && c <= DFM_FF9) || c == DFM_FF_DEFAULT; }

// One trial from the year node: lays at most k elements over the text.
bool trial(const kxtime_info *info, const kxtime_parse_info *state, const dfm_node *year,
           sdint4 year_len, sdint4 k, bool yy_variant, const char *t, udint4 len, udint4 pos,
           trial_out *o) {
  // Everything below works on the copy, so a failed trial leaves the real state as it was. The
  // splits are cleared so that the first one recorded is the one after the year.
  kxtime_parse_info copy = *state;
  kxtime_parse_info_clear_n_split(&copy);
  const sdint4 mode = mode_of(info);
  const sdint2 fun = fun_of(state);
  const dfm_node *node = year;
  for (;;) {
    kxtime_parse_info_set_dfm_node(&copy, node);
    o->last = node;
    // The year's length is the hypothesis under test; the other elements have fixed lengths.
    const sdint4 elen = node == year ? year_len : dfm_type_get_digit_len_for_year(node->code);
    sdint4 n = (sdint4)digit_run(t, len, pos, (udint4)elen);
    if (n == 0) return false;
    // The rules of a field shorter than its length.
    auto short_ok = [&](sdint4 got) {
      if (got >= elen) return true;
      if (node->exact) return false;
      // A YY laid out with length 4 must find two or four digits outside the date function; three
      // fit neither reading.
      if (node->code == DFM_YY && mode != 7 && fun != DFM_FUN_DATE && got != 2 && got != 4)
        return false;
      // Years and fractions may be short anywhere. In the YY trial a fraction that lacks two or
      // more digits loses this freedom, since a year of four digits may have used up the two that
      // are missing.
      const bool exempt = node->code == DFM_YYYY || node->code == DFM_SYYYY ||
                          (is_fraction(node->code) && !(yy_variant && elen - got >= 2));
      return exempt || !last_split_nothing(&copy) || !has_literal(node->prev);
    };
    const dfm_literal &lit = node->literal;
    // With a quoted literal the test waits, because the field may still have to give digits back.
    if (!lit.quoted && !short_ok(n)) return false;
    pos += (udint4)n;
    if (lit.quoted) {
      // A quoted literal may begin with digits that the field took: when
      // the literal does not match where the field ended, those digits are
      // given back to it and the literal is matched from there.
      const udint4 before = pos;
      const bool ended_exact = pos >= len && node->exact && lit.match_len != 0;
      bool ok =
          !ended_exact && len - pos >= lit.match_len &&
          (dfm_quick_split(state->dfm, &lit, node->exact, t, len, node->next, &pos) ||
           dfm_date_check_split(info, &copy, &lit, node->exact, t, len, node->next, &pos) >= 0);
      bool consumed = pos > before;
      if (!ok) {
        sdint4 q = 0;
        while (q < lit.match_len && lit.match[q] >= '0' && lit.match[q] <= '9') ++q;
        // The field must keep at least one digit. With length 4, text "2415" and the quoted
        // literal "15", the field first takes all four, the literal fails at the end of the text,
        // q is 2, and the year keeps "24" while the literal matches from position 2.
        if (q >= n) return false;
        n -= q;
        pos = before - (udint4)q;
        if (!dfm_quick_split(state->dfm, &lit, node->exact, t, len, node->next, &pos) &&
            dfm_date_check_split(info, &copy, &lit, node->exact, t, len, node->next, &pos) < 0)
          return false;
        consumed = true;
      }
      // Tested with the final count, after digits have been given back.
      if (!short_ok(n)) return false;
      if (node == year) o->year_digits = n;
      kxtime_parse_info_set_split_check_type(&copy,
                                             consumed ? DFM_SPLIT_CONSUMED : DFM_SPLIT_NOTHING);
      if (copy.split_count == 1) o->first_split = copy.split_types[0];
      // In the date function a short field directly followed by the next one leaves the border
      // unknown.
      if (n < elen && !consumed && fun == DFM_FUN_DATE && node->next) return false;
      ++o->parts;
      o->pos = pos;
      if (o->parts == k) return true;
      node = node->next;
      // Another part is still needed, so the trial fails if the format or the text runs out or the
      // next element has no digit length.
      if (!node || dfm_type_get_digit_len_for_year(node->code) < 0 || pos >= len) return false;
      continue;
    }
    if (node == year) o->year_digits = n;
    // The text ends right after this field. Success then depends on the count: "240506" against
    // YYMMDD with a year of 4 digits gives 2405 and 06, two parts of the three needed.
    if (pos >= len) {
      if (mode == 2 && node->exact && has_literal(node)) return false;
      if (n < elen && last_split_nothing(&copy) && fun == DFM_FUN_DATE) {
        if (node->next) return false;
        if (yy_variant && yy_behind(&copy, node)) return false;
      }
      ++o->parts;
      o->pos = pos;
      return o->parts == k;
    }
    const udint4 before = pos;
    if (!dfm_quick_split(state->dfm, &node->literal, node->exact, t, len, node->next, &pos) &&
        dfm_date_check_split(info, &copy, &node->literal, node->exact, t, len, node->next, &pos) <
            0)
      return false;
    const bool consumed = pos > before;
    kxtime_parse_info_set_split_check_type(&copy,
                                           consumed ? DFM_SPLIT_CONSUMED : DFM_SPLIT_NOTHING);
    if (copy.split_count == 1) o->first_split = copy.split_types[0];
    if (n < elen && !consumed && fun == DFM_FUN_DATE && node->next) return false;
    ++o->parts;
    o->pos = pos;
    if (o->parts == k) return true;
    node = node->next;
    if (!node || dfm_type_get_digit_len_for_year(node->code) < 0 || pos >= len) return false;
  }
}

bool only_blanks(const char *t, udint4 len, udint4 pos) {
  return dfm_split_jump_ignore(t, len, pos) >= len;
}

bool month_like(sdint4 c) { return c == DFM_MM || c == DFM_MM2; }
bool day_like(sdint4 c) { return c == DFM_DD || c == DFM_DD3; }

// K for the YYYY look-ahead of the general parser.
sdint4 yyyy_parts(const dfm_node *node, const dfm_date_fields *f) {
  // The count says how many elements must fit for the year's length to be believed. A quoted
  // literal already marks the end of the year, so the year alone is enough.
  if (node->literal.quoted) return 1;
  const dfm_node *nx = node->next;
  if (!nx) return 1;
  const bool m = f && f->month_set, d = f && f->day_set;
  if (!m && d && month_like(nx->code)) return 2;
  // With neither month nor day read, both are included if they follow: YYYYMMDD gives 3, and
  // YYYYMM followed by an hour gives 2.
  if (!m && !d && (month_like(nx->code) || day_like(nx->code))) {
    if (!nx->literal.quoted && nx->next && (month_like(nx->next->code) || day_like(nx->next->code)))
      return 3;
    return 2;
  }
  if (m && !d && day_like(nx->code)) return 2;
  return 1;
}

}  // namespace

// ---- shared ----

extern "C" sdint4 dfm_info_cur_year(kxtime_info *info) {
  // 0x7fffffff marks a year not yet fetched. It is then kept in info, so later completions with
  // the same info use the same current year even if the clock passes New Year.
  if (info->cur_year == 0x7fffffff) info->cur_year = kxtime_get_year(kxtime_now(nullptr, 0));
  return info->cur_year;
}

// Gives -1 for codes without a length here. The year codes are among them, which is why the trial
// receives the year's length separately.
extern "C" sdint4 dfm_type_get_digit_len_for_year(udint2 code) {
  switch (code) {
    case DFM_DD:
    case DFM_HH:
    case DFM_HH24:
    case DFM_HH12:
    case DFM_MI:
    case DFM_MM:
    case DFM_SS:
    case DFM_TZH:
    case DFM_TZM:
      return 2;
    case DFM_SSSSS:
      return 5;
    case DFM_FF_DEFAULT:
      return 9;
    default:
      if (code >= DFM_FF1 && code <= DFM_FF9) return code - 11;
      return -1;
  }
}

extern "C" sdint4 dfm_date_str_not_enough_for_digit(const kxtime_info *info,
                                                    const kxtime_parse_info *state, udint4,
                                                    udint4) {
  // The text has ended at the current node: outside mode 2 the elements left over are simply
  // accepted, in mode 2 only as long as none of them is exact.
  if (info->compatible_mode != 2 || state->node == nullptr) return 0;
  for (const dfm_node *n = state->node->next; n; n = n->next)
    if (n->exact) return EC_DFM_TOO_SHORT;
  return 0;
}

extern "C" sdint4 dfm_check_yy_to_yyyy(const kxtime_info *info, const dfm_node *yy,
                                       sdint2 fun_type) {
  // Answers whether a YY may stand for a four-digit year at all: mode 2 only and never for an
  // exact element. The timestamp functions also rule it out when the element's literal opens with
  // a quoted segment.
  if (info->compatible_mode != 2 || yy->exact) return 0;
  if (fun_type == DFM_FUN_DATE) return 1;
  if (fun_type == DFM_FUN_TS || fun_type == DFM_FUN_TS_TZ) {
    const dfm_literal &l = yy->literal;
    return (l.quoted && l.seg_count >= 1 && l.seg_kind[0] == DFM_SEG_QUOTED) ? 0 : 1;
  }
  return 0;
}

// ---- year readers ----

namespace {

// Algorithms 6 for an unsigned or positive value.
sdint4 complete_yyyy(const kxtime_info *info, sdint4 v, sdint4 n, sdint4 *year) {
  const sdint4 mode = info->compatible_mode, op = info->op;
  // Throughout this function n, the digits typed, matters beside v: "07" is a short year, "007" is
  // not.
  if (op == 3) {
    if (n <= 2)
      v = pivot70(v);
    else if (v == 0)
      return EC_DT_YEAR;
  } else if (mode == 7 && op == 2) {
  } else if (mode == 7) {
    // "7" becomes 2007, "007" stays 7 and "000" is refused.
    if (v < 100 && n <= 2)
      v = pivot70(v);
    else if (v == 0)
      return EC_DT_YEAR;
  } else if (mode == 4) {
    // One digit is not completed: "5" stays 5 and "05" becomes 2005.
    if (v < 100 && n == 2) v = pivot70(v);
  } else if (mode == 3) {
    if (n <= 2)
      v = pivot50(v);
    else if (n == 3)
      return EC_DT_CONVERT;
    else if (v == 0)
      return EC_DT_YEAR;
  } else if (v == 0) {
    return EC_DT_YEAR;
  }
  *year = v;
  return 0;
}

// Algorithms 8 for Y (d 1), YY (2) and YYY (3).
sdint4 complete_short(kxtime_info *info, sdint4 d, sdint4 v, sdint4 n, sdint4 *year) {
  const sdint4 mode = info->compatible_mode, op = info->op;
  if (op == 3) {
    // Under this op only one or two digits can be completed, so a YYY with three digits is
    // refused.
    if (n >= 3) return EC_DT_YEAR;
    *year = pivot70(v);
  } else if (mode == 7 && op == 2) {
    *year = n == 3 ? three_digit(v) : n == 4 ? v : pivot70(v);
  } else if (mode == 7 && op == 1) {
    // More digits than the element names can arrive here, because accept_digits allows four in
    // mode 7. Such a value stands as typed, as "005" does with 5.
    if (v >= 100)
      *year = v;
    else if (n >= 3) {
      if (v == 0) return EC_DT_YEAR;
      *year = v;
    } else
      *year = pivot70(v);
  } else if (mode == 4 && op == 1) {
    *year = n == 2 ? pivot70(v) : v;
  } else if (mode == 3 && op == 1) {
    if (n <= 2)
      *year = pivot50(v);
    else if (n == 3)
      return EC_DT_CONVERT;
    else {
      if (v == 0) return EC_DT_YEAR;
      *year = v;
    }
  } else {
    // The digits left out come from the current year. With 2024, Y "7" gives 2027, YY "31" gives
    // 2031 and YYY "123" gives 2123; a YY that was widened to three or four digits stands as
    // typed.
    const sdint4 e = dfm_info_cur_year(info);
    if (d == 1)
      *year = e / 10 * 10 + v;
    else if (d == 2)
      *year = n >= 3 ? v : e / 100 * 100 + v;
    else
      *year = e / 1000 * 1000 + v;
  }
  return 0;
}

sdint4 read_rr(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len, udint4 *pos,
               dfm_date_fields *f, bool rrrr) {
  const dfm_node *node = st->node;
  bool two = false;
  sdint4 d = 4;
  if (!rrrr) {
    // An adjacent element follows, so exactly two digits have to be taken. Otherwise an element
    // that is not exact may take up to four.
    two = node->rr_followed && node->rr_adjacent;
    if (node->exact || two) d = 2;
  }
  sdint4 v = 0, n = 0;
  sdint4 rc = accept_digits(info, st, node, d, d, EC_DT_YEAR, t, len, pos, &v, &n);
  if (rc < 0) return rc;
  if (two && n != 2) return EC_DFM_NUM_LEN;
  const sdint4 e = dfm_info_cur_year(info);
  if (two)
    f->year = rr_rule(v, e);
  else
    f->year = (n == 4 || v >= 100) ? v : rr_rule(v, e);
  f->year_code = rrrr ? DFM_RRRR : DFM_RR;
  return 0;
}

sdint4 read_short(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len, udint4 *pos,
                  dfm_date_fields *f, sdint4 d, sdint2 code) {
  const dfm_node *node = st->node;
  sdint4 digits = d;
  if (code == DFM_YY) {
    st->word = DFM_YSTATE_YY;
    // Two digits or fewer need no trial: only a run of three or more can hold a longer year.
    if (*pos < len && dfm_check_yy_to_yyyy(info, node, fun_of(st)) &&
        digit_run(t, len, *pos, 4) >= 3) {
      sdint4 k = 1;
      const sdint2 fun = fun_of(st);
      // k stays 1 when nothing after the year can confirm its length: a quoted literal, no next
      // element, or a date whose month and day are already known.
      if (!(node->literal.quoted || !node->next ||
            (fun == DFM_FUN_DATE && f->month_set && f->day_set))) {
        bool m = f->month_set, dd = f->day_set;
        for (const dfm_node *p = node->next; p && dfm_elem_is_need_digit_param(p->code);
             p = p->next) {
          // Counted before the stop conditions, so the element that ends the walk still has to
          // fit. For the date function the walk ends once month and day are covered and a literal
          // gives a clear border.
          ++k;
          if (p->literal.quoted) break;
          if (month_like(p->code)) m = true;
          if (day_like(p->code)) dd = true;
          if (fun == DFM_FUN_DATE && m && dd && p->literal.seg_count > 0) break;
        }
      }
      trial_out o;
      // "2024-05-06" against YY-MM-DD fits with four digits and gives 2024. "240506" against
      // YYMMDD does not fit, so the year keeps its two digits.
      if (trial(info, st, node, 4, k, true, t, len, *pos, &o)) {
        digits = o.year_digits;
        st->word = DFM_YSTATE_YY_AS_YYYY;
      }
    }
  }
  // Mode 7 lets a short year element take up to four digits.
  const sdint4 l = info->compatible_mode == 7 ? 4 : digits;
  sdint4 v = 0, n = 0;
  sdint4 rc = accept_digits(info, st, node, digits, l, EC_DT_YEAR, t, len, pos, &v, &n);
  if (rc < 0) return rc;
  // The element's own d is passed, not the widened count, because it decides which part of the
  // current year is filled in.
  rc = complete_short(info, d, v, n, &f->year);
  if (rc < 0) return rc;
  f->year_code = code;
  return 0;
}

// The YYYY look-ahead: the digits D, possibly code 50 (*as_yy).
sdint4 yyyy_lookahead(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len,
                      udint4 pos, sdint4 k, bool *as_yy) {
  const dfm_node *node = st->node;
  const sdint2 fun = fun_of(st);
  *as_yy = false;
  // Only the timestamp functions in mode 2 can read YYYY as two digits. In all other cases, and
  // when fewer than three digits follow, the normal four apply.
  if (info->compatible_mode != 2 || node->exact || (fun != DFM_FUN_TS && fun != DFM_FUN_TS_TZ) ||
      node->code == DFM_SYYYY || quoted_digit(node->literal) || digit_run(t, len, pos, 4) < 3)
    return 4;
  trial_out o1;
  // Four digits are tried first and win if both readings fit. The count returned is what the year
  // really took, which can be below 4.
  if (trial(info, st, node, 4, k, false, t, len, pos, &o1)) return o1.year_digits;
  trial_out o2;
  // "240506" against YYYYMMDD fails with four digits but gives 24, 05 and 06 with two, so 2 is
  // returned. What follows the last part must be nothing, a further element or text that can be
  // skipped.
  if (trial(info, st, node, 2, k, false, t, len, pos, &o2) && o2.parts == k &&
      (o2.pos >= len || (o2.last && o2.last->next) || only_blanks(t, len, o2.pos))) {
    st->word = DFM_YSTATE_YYYY_AS_YY;
    *as_yy = fun == DFM_FUN_TS_TZ && o2.first_split == DFM_SPLIT_NOTHING;
    return 2;
  }
  return 4;
}

}  // namespace

// Used by the fast parsers with the layout's count of parts.
sdint4 dfm_yyyy_digits_for_fast(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len,
                                udint4 pos, sdint4 k, bool *as_yy) {
  return yyyy_lookahead(info, st, t, len, pos, k, as_yy);
}

extern "C" sdint4 dfm_date_set_year_by_rr_flag(DFM_READER_ARGS) {
  return read_rr(info, state, text, len, pos, f, false);
}

extern "C" sdint4 dfm_date_set_year_by_rrrr_flag(DFM_READER_ARGS) {
  return read_rr(info, state, text, len, pos, f, true);
}

extern "C" sdint4 dfm_date_set_year_by_y_flag(DFM_READER_ARGS) {
  return read_short(info, state, text, len, pos, f, 1, DFM_Y);
}
extern "C" sdint4 dfm_date_set_year_by_yy_flag(DFM_READER_ARGS) {
  return read_short(info, state, text, len, pos, f, 2, DFM_YY);
}
extern "C" sdint4 dfm_date_set_year_by_yyy_flag(DFM_READER_ARGS) {
  return read_short(info, state, text, len, pos, f, 3, DFM_YYY);
}

extern "C" sdint4 dfm_date_set_year_by_yyyy_flag(DFM_READER_ARGS) {
  // Set before the look-ahead, which may replace it when it settles on two digits.
  state->word = DFM_YSTATE_YYYY;
  bool as_yy = false;
  const sdint4 d = yyyy_lookahead(info, state, text, len, *pos, yyyy_parts(state->node, f), &as_yy);
  sdint4 v = 0, n = 0;
  sdint4 rc = accept_digits(info, state, state->node, d, d, EC_DT_YEAR, text, len, pos, &v, &n);
  if (rc < 0) return rc;
  // Only then does the current century complete the year, and the code stored is that of YY. A
  // two-digit reading without this flag goes through complete_yyyy, where mode 2 normally leaves
  // "24" as the year 24.
  if (as_yy) {
    if (info->op == 3) {
      if (n >= 3) return EC_DT_YEAR;
      f->year = pivot70(v);
    } else {
      f->year = n <= 2 ? dfm_info_cur_year(info) / 100 * 100 + v : v;
    }
    f->year_code = DFM_YY;
    return 0;
  }
  rc = complete_yyyy(info, v, n, &f->year);
  if (rc < 0) return rc;
  f->year_code = DFM_YYYY;
  return 0;
}

// Takes up to four digits without a look-ahead. Despite the name, state->node must be set, since
// accept_digits reads its literal and exact flag.
extern "C" sdint4 dfm_date_get_yyyy_without_node(DFM_READER_ARGS, sdint4) {
  sdint4 v = 0, n = 0;
  sdint4 rc = accept_digits(info, state, state->node, 4, 4, EC_DT_YEAR, text, len, pos, &v, &n);
  if (rc < 0) return rc;
  rc = complete_yyyy(info, v, n, &f->year);
  if (rc < 0) return rc;
  f->year_code = DFM_YYYY;
  return 0;
}

extern "C" sdint4 dfm_date_set_year_by_syyyy_flag(DFM_READER_ARGS) {
  const dfm_node *node = state->node;
  if (*pos >= len) return EC_DFM_TOO_SHORT;
  sdint4 sign = 1;
  const char c = text[*pos];
  const sdint2 fun = fun_of(state);
  if (c == '-') {
    sign = -1;
    ++*pos;
  } else if (node->exact && info->compatible_mode == 2) {
    // For an exact element the date function demands a sign and the timestamp functions refuse a
    // plus. An element that is not exact takes either sign or none.
    if (fun == DFM_FUN_DATE) {
      if (c != '+') return EC_DFM_LITERAL;
      ++*pos;
    } else if (fun == DFM_FUN_TS || fun == DFM_FUN_TS_TZ) {
      if (c == '+') return EC_DFM_LITERAL;
    } else if (c == '+') {
      ++*pos;
    }
  } else if (c == '+') {
    ++*pos;
  }
  sdint4 v = 0, n = 0;
  sdint4 rc = accept_digits(info, state, node, 4, 4, EC_DT_YEAR, text, len, pos, &v, &n);
  if (rc < 0) return rc;
  // "-0" is not negative: it goes the way of a plain 0 and is refused or completed by the same
  // rules.
  if (sign < 0 && v != 0) {
    const bool unchecked = info->op == 3 || (info->compatible_mode == 7 && info->op == 2);
    if (!unchecked && !in_year_range(-v)) return EC_DT_YEAR;
    f->year = -v;
  } else {
    rc = complete_yyyy(info, v, n, &f->year);
    if (rc < 0) return rc;
  }
  f->year_code = DFM_SYYYY;
  return 0;
}

extern "C" sdint4 dfm_date_set_year_by_ygyyy_flag(DFM_READER_ARGS) {
  if (*pos >= len) return EC_DT_YEAR;
  sdint4 v = 0, n = 0, commas = 0;
  bool last_comma = false;
  while (*pos < len) {
    const char c = text[*pos];
    if (c == ',') {
      // Commas may stand anywhere among the digits but not side by side; "2,024" and "2024" both
      // give 2024.
      if (last_comma) return EC_DFM_LITERAL;
      last_comma = true;
      ++commas;
    } else if (is_digit(c)) {
      // A fifth digit is an error here and not the start of the next field, so v never exceeds
      // 9999.
      if (n == 4) return EC_DFM_LITERAL;
      v = v * 10 + (c - '0');
      ++n;
      last_comma = false;
    } else {
      break;
    }
    ++*pos;
  }
  if (n == 0) return EC_DT_YEAR;
  // Only an exact element insists on one comma, wherever it stands.
  if (state->node->exact && commas != 1) return EC_DFM_LITERAL;
  const sdint4 mode = info->compatible_mode, op = info->op;
  if (op == 3) {
    if (n >= 3) return EC_DT_YEAR;
    v = pivot70(v);
  } else if (mode == 7 && op == 2) {
  } else if (mode == 7 && op == 1) {
    if (v < 100 && n <= 2)
      v = pivot70(v);
    else if (v == 0)
      return EC_DT_YEAR;
  } else if (mode == 4 && op == 1) {
    if (v < 100 && n == 2) v = pivot70(v);
  } else if (mode == 3 && op == 1) {
    if (n <= 2)
      v = pivot50(v);
    else if (n == 3)
      return EC_DT_CONVERT;
    else if (v == 0)
      return EC_DT_YEAR;
  }
  f->year = v;
  f->year_code = DFM_Y_YYY;
  return 0;
}

// ---- day and zone ----

namespace {

sdint4 two_digits(kxtime_info *info, kxtime_parse_info *st, const char *t, udint4 len, udint4 *pos,
                  sdint4 missing, sdint4 *v) {
  sdint4 n = 0;
  sdint4 rc = accept_digits(info, st, st->node, 2, 2, missing, t, len, pos, v, &n);
  if (rc < 0) return rc;
  // Checked after the digits are taken, because the rule needs to know whether the text has ended.
  // The value is already stored if this fails.
  return short_field(info, st, st->node, n, *pos, len);
}

}  // namespace

extern "C" sdint4 kxtime_dfm_get_dd_no(DFM_READER_ARGS) {
  sdint4 v = 0;
  sdint4 rc = two_digits(info, state, text, len, pos, EC_DT_DAY, &v);
  if (rc < 0) return rc;
  if (v == 0) {
    // This combination turns a zero day into the first of the month.
    if (info->compatible_mode == 7 && info->op == 2)
      v = 1;
    else
      return EC_DT_DAY;
  }
  // The length of the month is not considered, as the month may not have been read yet.
  if (v > 31) return EC_DT_DAY;
  f->day = v;
  // Besides marking the value, the flag tells the year look-ahead which parts are still to come.
  f->day_set = 1;
  return 0;
}

extern "C" sdint4 dfm_date_set_by_tzh_flag(DFM_READER_ARGS) {
  if (*pos >= len) return EC_DFM_TOO_SHORT;
  udbyte sign = 0;
  if (text[*pos] == '+') {
    // An exact element accepts a minus or no sign, but not a plus.
    if (state->node->exact) return EC_DFM_LITERAL;
    ++*pos;
  } else if (text[*pos] == '-') {
    sign = 1;
    ++*pos;
  }
  sdint4 v = 0;
  sdint4 rc = two_digits(info, state, text, len, pos, EC_DT_TZ, &v);
  if (rc < 0) return rc;
  if (v > 14) return EC_DT_TZ;
  f->tz_hour = (udbyte)v;
  // Also serves as the mark that an hour was read: dfm_date_set_tz takes any value but 2 as set.
  f->tz_sign = sign;
  return 0;
}

extern "C" sdint4 dfm_date_set_by_tzm_flag(DFM_READER_ARGS) {
  if (*pos >= len) return EC_DFM_TOO_SHORT;
  // The sign is skipped and not stored; the direction of the zone comes from the hour part or from
  // the base zone.
  if (text[*pos] == '+' || text[*pos] == '-') {
    if (state->node->exact) return EC_DFM_LITERAL;
    ++*pos;
  }
  sdint4 v = 0;
  sdint4 rc = two_digits(info, state, text, len, pos, EC_DT_TZ, &v);
  if (rc < 0) return rc;
  if (v > 59) return EC_DT_TZ;
  f->tz_min = (udbyte)v;
  f->tz_min_read = 1;
  return 0;
}

extern "C" sdint4 dfm_date_set_tz(const kxtime_info *info, sdint2 *zone, dfm_date_fields f) {
  const bool h = f.tz_sign != 2, m = f.tz_min_read != 0;
  // The base supplies whatever part the text left out: the zone passed in or, if there is none,
  // the one in info.
  const sdint4 b = *zone == KXTIME_TZ_NONE ? info->tz : *zone;
  if (!h && !m) {
    if (*zone == KXTIME_TZ_NONE) *zone = info->tz;
    return 0;
  }
  sdint4 e;
  if (h && m) {
    // 5 and 30 give 330 minutes, with a minus sign -330. The sign is applied to the sum so that
    // the minutes follow the hour's direction.
    e = f.tz_hour * 60 + f.tz_min;
    if (f.tz_sign == 1) e = -e;
  } else if (h) {
    // The hour alone keeps the minutes of the base: a base of 330 and an hour of 3 give 30 + 180 =
    // 210.
    e = b % 60 + f.tz_hour * 60;
    if (f.tz_sign == 1) e = -e;
  } else {
    // The minutes alone keep the hour and sign of the base. Working on the absolute value makes
    // -330 with 45 into 300 + 45 and then -345.
    const sdint4 ab = b < 0 ? -b : b;
    e = ab / 60 * 60 + f.tz_min;
    if (b < 0) e = -e;
  }
  // The sum is tested, since an hour and a minute that are each in range can still exceed the
  // limits together. The zone is left unchanged on failure.
  if (e < KXTIME_TZ_MIN || e > KXTIME_TZ_MAX) return EC_DT_TZ;
  *zone = (sdint2)e;
  return 0;
}

extern "C" sdint4 dfm_day_of_year_adjust_month_day(sdint4 mode, dfm_date_fields *f) {
  // Month and day are both known, so nothing is filled in: the date is encoded, which can itself
  // fail, and its day of the year has to equal the given one.
  if (f->month_set && f->day_set) {
    kxtime v;
    sdint4 rc = kxtime_encode(nullptr, &v, f->year, f->month, f->day, f->hour, f->minute, f->second,
                              f->frac, KXTIME_TZ_NONE);
    if (rc < 0) return rc;
    sdint4 y = v.year, m = v.month, d = v.day;
    kxtime_glgl_adjust_day(mode, y, m, &d);
    sdint4 doy = global_days_befor_month[m - 1] + d;
    // From March on a leap year is one day ahead of the table: 1 March is day 60, or 61 after a 29
    // February.
    if (m > 2 && kxtime_get_february_days_by_year(mode, y) == 29) ++doy;
    return doy == f->doy ? 0 : EC_DT_PARAM_CHECK;
  }
  // At least one of the two is missing. Both are computed from the day of the year, one already
  // read has to agree, and both end up set. The year must be final before this call.
  sdint4 m = 0, d = 0;
  sdint4 rc = kxtime_info_from_day_of_year(mode, f->doy, f->year, &m, &d);
  if (rc < 0) return rc;
  if (f->month_set && f->month != m) return EC_DT_PARAM_CHECK;
  if (f->day_set && f->day != d) return EC_DT_PARAM_CHECK;
  f->month = m;
  f->month_set = 1;
  f->day = d;
  f->day_set = 1;
  return 0;
}

extern "C" sdint4 dfm_sec_of_day_adjust_time(dfm_date_fields *f) {
  const sdint4 s = f->sod;
  // With all three parts read, one comparison of the total is enough.
  if (f->hour_code && f->minute_set && f->second_set)
    return f->hour * 3600 + f->minute * 60 + f->second == s ? 0 : EC_DT_PARAM_CHECK;
  // 45296 splits into 12, 34 and 56. Parts already read have to match these and the others are
  // filled in; the hour is compared on the 24-hour scale, so it must be in that form by now.
  const sdint4 h = s / 3600, m = s % 3600 / 60, c = s % 60;
  if (f->hour_code) {
    if (f->hour != h) return EC_DT_PARAM_CHECK;
  } else {
    f->hour = h;
    // The code doubles as the mark that an hour is present, so it has to be set along with the
    // value.
    f->hour_code = DFM_HH24;
  }
  if (f->minute_set) {
    if (f->minute != m) return EC_DT_PARAM_CHECK;
  } else {
    f->minute = m;
    f->minute_set = 1;
  }
  if (f->second_set) {
    if (f->second != c) return EC_DT_PARAM_CHECK;
  } else {
    f->second = c;
    f->second_set = 1;
  }
  return 0;
}

extern "C" sdint4 kxtime_fractional_seconds(udint4 v, sdint4 n, sdint4 code, sdint4 *out) {
  static const udint4 p10[] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};
  *out = 0;
  if (v == 0 || code == DFM_STAR) return 0;
  sdint4 p = code - 11;
  // Codes outside the range from one to nine places count as nine, so nothing is cut off.
  if (p < 1 || p > 9) p = 9;
  if (n > 9) n = 9;
  // Surplus digits are cut, not rounded: 1239 with n = 4 and p = 3 becomes 1230 and then, times
  // 100000, 123000000 nanoseconds.
  if (n > p) v = v / p10[n - p] * p10[n - p];
  if (v == 0) return 0;
  // n includes leading zeros, so 5 read from "05" is scaled by 10000000 and not by 100000000.
  if (n <= 8) v *= p10[9 - n];
  *out = (sdint4)v;
  return 0;
}

extern "C" sdint4 dfm_day_of_week(sdint4 year, sdint4 month, sdint4 day) {
  // By the Julian day number: Julian weekdays before the gap, a day of the
  // gap counted as 15 October.
  kxtime_glgl_adjust_day(0, year, month, &day);
  // Julian day 0 is a Monday, so adding 1 puts Sunday at remainder 0 and the result runs from 1
  // for Sunday to 7 for Saturday. For 1 January 2000, day 2451545, the remainder is 6 and the
  // result 7.
  sdint4 w = (kxtime_calc_JDI(year, month, day) + 1) % 7;
  // In C++ the remainder of a negative day number is negative or zero, so it is moved back into 0
  // to 6.
  if (w < 0) w += 7;
  return w + 1;
}
