// Date-time to text by a compiled format: every element printed from the
// decoded value, with the literal that follows it. Numbers are plain ASCII
// digits; words come from the locale-word tables of the format's language.
#include <string.h>

#include "calc/calc_var.h"
#include "calc/dfm_locale.h"
#include "calc/dfm_read.h"
#include "calc/dfm_words.h"
#include "calc/kxtime_inl.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"

namespace {

inline bool zoned(sdint4 type) {
  return type == DT_TYPE_TIME_TZ || type == DT_TYPE_DATETIME_TZ || type == DT_TYPE_DATETIME2_TZ;
}

// Accepts the same codes as dfm_elem_is_time. TZH and TZM are not among them, so the type check in
// dfm_char_get_low handles them separately.
bool time_elem(sdint4 c) {
  return (c >= DFM_FF1 && c <= DFM_FF9) || c == DFM_HH || c == DFM_HH24 || c == DFM_HH12 ||
         c == DFM_MI || (c >= DFM_AM && c <= DFM_PM_DOT) || c == DFM_SS || c == DFM_FF_DEFAULT;
}

// Writers: each returns the new output position.
inline char *put_n(char *p, udint4 v, sdint4 width) {
  // Digits are collected from the last to the first and then copied out reversed. Width is a
  // minimum, not a limit: 12345 at width 4 gives five digits. The do loop makes 0 print as one
  // digit. Twelve bytes cover the ten digits of a udint4, and width may not exceed twelve.
  char tmp[12];
  sdint4 n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < width) tmp[n++] = '0';
  while (n) *p++ = tmp[--n];
  return p;
}
// n-digit form: leading zeros to width, none under FM.
inline char *put_w(char *p, sdint4 v, sdint4 width, bool fm) {
  // The sign is dropped here, so an element that shows one writes it before the call.
  return put_n(p, (udint4)(v < 0 ? -v : v), fm ? 1 : width);
}
inline char *put_s(char *p, const char *s) {
  // The terminating NUL is not copied; dfm_char_get_low adds one after the last element.
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}
inline char *put_bytes(char *p, const char *s, size_t n) {
  memcpy(p, s, n);
  return p + n;
}

const char *ordinal(sdint4 d) {
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21 goes on to the switch and gets
  // "st".
  if (d % 100 >= 11 && d % 100 <= 13) return "th";
  switch (d % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

sdint4 days_in_year(sdint4 y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365; }

// 0 Monday .. 6 Sunday, or 0 Sunday .. 6 Saturday.
sdint4 weekday(sdint4 nd, bool sunday_first) {
  // 4 March 2024 was a Monday, so the distance to it modulo 7 is the weekday. The remainder is
  // negative for earlier days and is lifted by 7. Counting from Sunday turns Monday from 0 into 1
  // and Sunday from 6 into 0.
  static const sdint4 monday = kxtime_calc_n_days_from_zero(2024, 3, 4);
  sdint4 w = (nd - monday) % 7;
  if (w < 0) w += 7;
  return sunday_first ? (w + 1) % 7 : w;
}

// Week numbers of the four week modes (0 %U, 1 %u, 2 %V, 3 %v) and the year
// that the week belongs to.
sdint4 week_of(sdint4 y, sdint4 m, sdint4 d, sdint4 mode, sdint4 *year) {
  // Bit 1 starts weeks on Monday, bit 2 counts weeks 1 to 53 by the week's own year, and bit 4
  // makes week 1 begin at the year's first Sunday or Monday instead of needing four days. Flipping
  // bit 4 for even modes turns 0 to 3 into 4, 1, 6 and 3.
  sdint4 fmt = mode & 7;
  if (!(fmt & 1)) fmt ^= 4;
  const bool monday_first = fmt & 1;
  bool week_year = fmt & 2;
  const bool first_weekday = fmt & 4;
  const sdint4 daynr = kxtime_calc_n_days_from_zero(y, m, d);
  sdint4 first = kxtime_calc_n_days_from_zero(y, 1, 1);
  sdint4 wd = weekday(first, !monday_first);
  *year = y;
  sdint4 days;
  // The day lies in the same week as 1 January. If that week belongs to the old year, modes 0 and
  // 1 answer week 0. Otherwise the count restarts from the previous year, and the test for 52
  // weeks below brings the date back to week 1 where that is right.
  if (m == 1 && d <= 7 - wd) {
    if (!week_year && ((first_weekday && wd != 0) || (!first_weekday && wd >= 4))) return 0;
    week_year = true;
    --*year;
    days = days_in_year(*year);
    first -= days;
    // Steps the weekday of 1 January back by one year. Adding 371, a multiple of 7 larger than
    // 366, keeps the sum from going negative.
    wd = (wd + 53 * 7 - days) % 7;
  }
  if ((first_weekday && wd != 0) || (!first_weekday && wd >= 4))
    days = daynr - (first + (7 - wd));
  else
    days = daynr - (first - wd);
  // After 52 full weeks the day may already be in week 1 of the next year. For 30 December 2024 in
  // mode 3, days is 364 and the next 1 January has wd (0 + 366) % 7 = 2, which is below 4, so the
  // result is week 1 of 2025.
  if (week_year && days >= 52 * 7) {
    wd = (wd + days_in_year(*year)) % 7;
    if ((!first_weekday && wd < 4) || (first_weekday && wd == 0)) {
      ++*year;
      return 1;
    }
  }
  return days / 7 + 1;
}

// ISO week and ISO year.
sdint4 iso_week(void *env, sdint4 y, sdint4 m, sdint4 d, sdint4 *iso_year) {
  const sdint4 nd = kxtime_calc_n_days_from_zero(y, m, d);
  // The Thursday of a week decides its ISO year. 30 December 2024 is a Monday, its Thursday is 2
  // January 2025, and (1 / 7) + 1 gives week 1 of 2025.
  const sdint4 th = nd - weekday(nd, false) + 3;
  sdint4 ty = 0, tm = 0, tdd = 0;
  kxtime_get_date_by_ndays_from_zero(env, th, &ty, &tm, &tdd);
  *iso_year = ty;
  return (th - kxtime_calc_n_days_from_zero(ty, 1, 1)) / 7 + 1;
}

}  // namespace

extern "C" sdint4 dfm_dt2JDI(char *buf, sdint4 year, sdint4 month, sdint4 day) {
  // Pads the day number to seven digits. The returned length leaves out the NUL, so the J element
  // can go on writing over it.
  char *p = put_n(buf, (udint4)kxtime_calc_JDI(year, month, day), 7);
  *p = 0;
  return (sdint4)(p - buf);
}

// There is no buffer size to check against, so the caller must provide room for the longest output
// of the format. An error can come after some elements are written and before the NUL, so buf
// holds a usable text only when 0 is returned.
extern "C" sdint4 dfm_char_get_low(void *env, const kxtime_info *info, kxtime v, const dfm *fmt,
                                   sdint4 adjust, char *buf) {
  const sdint4 mode = info->compatible_mode;
  const sdint4 type = info->type;
  // Formats compiled without a definite target type are checked against the type of the value
  // here. Mode 2 checks whatever the origin and can also refuse fractions for a DATE; other modes
  // skip the check for origin 1.
  if (fmt->fun_type == DFM_FUN_TEXT || fmt->fun_type == DFM_FUN_GENERAL) {
    bool check = true, no_ff = false;
    if (mode == 2)
      no_ff = type == DT_TYPE_DATE && info->ora_date_fmt == 1;
    else if (fmt->origin == 1)
      check = false;
    if (check) {
      for (const dfm_node *n = fmt->first; n; n = n->next) {
        const sdint4 c = n->code;
        if ((c == DFM_TZH || c == DFM_TZM) && !zoned(type)) return EC_DFM_INVALID;
        if ((type == DT_TYPE_TIME || type == DT_TYPE_TIME_TZ) && !time_elem(c) &&
            !(type == DT_TYPE_TIME_TZ && (c == DFM_TZH || c == DFM_TZM)))
          return EC_DFM_INVALID;
        if (no_ff && ((c >= DFM_FF1 && c <= DFM_FF9) || c == DFM_FF_DEFAULT)) return EC_DFM_INVALID;
      }
    }
  }
  // When kxtime_glgl_low answers 0 for the date, the day is replaced by 15. This has to come
  // before the decoding so that weekday, day of year and week elements agree with the printed day.
  if (adjust && mode != 3 && mode != 4 && mode != 7) {
    sdint4 day = v.day;
    if (kxtime_glgl_low(v.year, v.month, day) == 0) v.day = 15;
  }
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  const sdint4 ay = y < 0 ? -y : y;
  const sdint4 lang = fmt->lang, cs = fmt->charset;
  char *p = put_bytes(buf, fmt->lead.print, fmt->lead.print_len);
  // Day of year and day of week are worked out on first use and kept for later elements; -1 and 0
  // mark them as not yet known.
  sdint4 doy = -1, dow = 0;
  auto day_of_year = [&]() {
    if (doy < 0) {
      kxtime t = v;
      doy = kxtime_day_of_year(env, t);
    }
    return doy;
  };
  auto day_of_week = [&]() {
    if (dow == 0) dow = dfm_day_of_week(y, mo, d);
    return dow;
  };
  for (const dfm_node *n = fmt->first; n; n = n->next) {
    const bool fm = n->fm != 0;
    sdint4 code = n->code;
    // The default form is settled when writing: precision 3 gives 12 + 3 - 1 = 14 (FF3), precision
    // 0 gives FF0, and -1 or anything else out of range gives nine digits.
    if (code == DFM_FF_DEFAULT) {
      const sdint2 prec = fmt->msec;
      code = prec == 0 ? DFM_FF0 : (prec >= 1 && prec <= 9) ? DFM_FF1 + prec - 1 : DFM_FF9;
    }
    switch (code) {
      case DFM_AD:
      case DFM_AD_DOT:
      case DFM_BC:
      case DFM_BC_DOT:
        // Year 0 belongs to neither era, so the whole conversion fails.
        if (y == 0) return EC_DT_YEAR;
        p = put_s(p, kxtime_dfm_get_ad_bc(lang, cs, y));
        break;
      case DFM_CC:
        p = put_w(p, ay / 100 + 1, 2, fm);
        break;
      case DFM_SCC:
        *p++ = y < 1 ? '-' : ' ';
        p = put_w(p, ay / 100 + 1, 2, fm);
        break;
      case DFM_D:
        p = put_n(p, (udint4)day_of_week(), 1);
        break;
      case DFM_DAY:
        p = put_s(p, kxtime_dfm_get_day(lang, cs, day_of_week()));
        break;
      case DFM_DY:
        p = put_s(p, kxtime_dfm_get_dy(lang, cs, day_of_week()));
        break;
      case DFM_DD:
        p = put_w(p, d, 2, fm);
        break;
      case DFM_DDD:
        p = put_w(p, day_of_year(), 3, fm);
        break;
      case DFM_HH:
      case DFM_HH12:
        // On the 12-hour clock midnight is 12, noon stays 12 and 13 becomes 1.
        p = put_w(p, h == 0 ? 12 : h > 12 ? h - 12 : h, 2, fm);
        break;
      case DFM_HH24:
        p = put_w(p, h, 2, fm);
        break;
      case DFM_IW: {
        sdint4 iy;
        p = put_w(p, iso_week(env, y, mo, d, &iy), 2, fm);
        break;
      }
      case DFM_I:
      case DFM_IY:
      case DFM_IYY:
      case DFM_IYYY: {
        sdint4 iy;
        iso_week(env, y, mo, d, &iy);
        iy = iy < 0 ? -iy : iy;
        static const sdint4 mod[] = {10, 100, 1000, 10000};
        const sdint4 k = code - DFM_I;
        p = k == 0 ? put_n(p, (udint4)(iy % 10), 1) : put_w(p, iy % mod[k], k + 1, fm);
        break;
      }
      case DFM_MI:
        p = put_w(p, mi, 2, fm);
        break;
      case DFM_MM:
        p = put_w(p, mo, 2, fm);
        break;
      case DFM_MONTH:
        p = put_s(p, kxtime_dfm_get_month(lang, cs, mo));
        break;
      case DFM_MON:
        p = put_s(p, kxtime_dfm_get_mon(lang, cs, mo));
        break;
      case DFM_AM:
      case DFM_AM_DOT:
      case DFM_PM:
      case DFM_PM_DOT:
        // The hour alone picks the word: a format written with AM still prints the PM word from 12
        // onwards.
        p = put_s(p, kxtime_dfm_get_am_pm(lang, cs, h >= 12 ? 'P' : 'A'));
        break;
      case DFM_Q:
        // Month 3 gives 5 / 3 = 1 and month 4 gives 6 / 3 = 2.
        p = put_n(p, (udint4)((mo + 2) / 3), 1);
        break;
      case DFM_RR:
      case DFM_YY:
        p = put_w(p, ay % 100, 2, fm);
        break;
      case DFM_RRRR:
      case DFM_YYYY:
        p = put_w(p, ay % 10000, 4, fm);
        break;
      case DFM_SS:
        p = put_w(p, s, 2, fm);
        break;
      case DFM_SSSSS:
        p = put_w(p, h * 3600 + mi * 60 + s, 5, fm);
        break;
      case DFM_WW:
        // Weeks here are blocks of seven days from 1 January, whatever the weekday: day 7 is in
        // week 1 and day 8 in week 2. W does the same within the month.
        p = put_w(p, (day_of_year() - 1) / 7 + 1, 2, fm);
        break;
      case DFM_W:
        p = put_n(p, (udint4)((d - 1) / 7 + 1), 1);
        break;
      case DFM_Y_YYY:
        p = put_n(p, (udint4)(ay / 1000), 1);
        *p++ = ',';
        // The part after the comma keeps its three digits even under FM: 2024 gives "2,024" and 24
        // gives "0,024".
        p = put_n(p, (udint4)(ay % 1000), 3);
        break;
      case DFM_YEAR:
      case DFM_SYEAR: {
        char tmp[KXTIME_YEAR_STR_BUF_LEN];
        sdint4 total = 0;
        // YEAR passes the absolute year and SYEAR the signed one.
        kxtime_syear_to_str(code == DFM_YEAR ? ay : y, tmp, &total, code == DFM_SYEAR);
        p = put_s(p, tmp);
        break;
      }
      case DFM_SYYYY:
        *p++ = y < 0 ? '-' : ' ';
        p = put_w(p, ay % 10000, 4, fm);
        break;
      case DFM_YYY:
        p = put_w(p, ay % 1000, 3, fm);
        break;
      case DFM_Y:
        p = put_n(p, (udint4)(ay % 10), 1);
        break;
      case DFM_DS:
        if (y < 0) *p++ = '-';
        p = put_n(p, (udint4)ay, 1);
        *p++ = '-';
        p = put_w(p, mo, 2, fm);
        *p++ = '-';
        p = put_w(p, d, 2, fm);
        break;
      case DFM_DL: {
        sdint4 n1 = 0;
        if (y < 0) *p++ = '-';
        p = put_n(p, (udint4)ay, 1);
        // The unit words depend on the character set alone, while the weekday also follows the
        // language. A unit with no word is left out and the numbers stay.
        const char *w = dfm_words_unit(cs, DFM_WORD_UNIT_YEAR, &n1);
        if (w) p = put_bytes(p, w, (size_t)n1);
        p = put_n(p, (udint4)mo, 1);
        w = dfm_words_unit(cs, DFM_WORD_UNIT_MONTH, &n1);
        if (w) p = put_bytes(p, w, (size_t)n1);
        p = put_n(p, (udint4)d, 1);
        w = dfm_words_unit(cs, DFM_WORD_UNIT_DAY, &n1);
        if (w) p = put_bytes(p, w, (size_t)n1);
        *p++ = ' ';
        p = put_s(p, kxtime_dfm_get_day(lang, cs, day_of_week()));
        break;
      }
      case DFM_STAR:
        *p++ = '*';
        break;
      case DFM_TZH:
        // An offset in minutes is split over two elements, and only TZH shows the sign: -330 gives
        // "-05" here and "30" for TZM.
        if (tz == KXTIME_TZ_NONE) return EC_DFM_INVALID;
        *p++ = tz < 0 ? '-' : '+';
        p = put_w(p, (tz < 0 ? -tz : tz) / 60, 2, fm);
        break;
      case DFM_TZM:
        if (tz == KXTIME_TZ_NONE) return EC_DFM_INVALID;
        p = put_w(p, (tz < 0 ? -tz : tz) % 60, 2, fm);
        break;
      case DFM_DDTH:
        p = put_w(p, d, 2, fm);
        p = put_s(p, ordinal(d));
        break;
      case DFM_J:
        p += dfm_dt2JDI(p, y, mo, d);
        break;
      case DFM_W1:
      case DFM_W2:
      case DFM_W3:
      case DFM_W4: {
        static const sdint4 modes[] = {0, 1, 2, 3};
        // The codes of W1 to W4 have a gap, so each is mapped by hand to its week mode. The week
        // has two digits regardless of FM.
        const sdint4 k = code == DFM_W1 ? 0 : code == DFM_W2 ? 1 : code == DFM_W3 ? 2 : 3;
        sdint4 wy;
        p = put_n(p, (udint4)week_of(y, mo, d, modes[k], &wy), 2);
        break;
      }
      case DFM_Y2:
      case DFM_Y3: {
        sdint4 wy;
        // Only the year matters here: 30 December 2024 gives 2025 for Y3, because its week already
        // belongs to the next year.
        week_of(y, mo, d, code == DFM_Y2 ? 2 : 3, &wy);
        p = put_n(p, (udint4)(wy < 0 ? -wy : wy), 4);
        break;
      }
      case DFM_D2:
        p = put_n(p, (udint4)(day_of_week() - 1), 1);
        break;
      case DFM_MM2:
        p = put_n(p, (udint4)mo, 1);
        break;
      case DFM_DD3:
        p = put_n(p, (udint4)d, 1);
        break;
      case DFM_HHK:
        p = put_n(p, (udint4)h, 1);
        break;
      case DFM_HHL:
        p = put_n(p, (udint4)(h == 0 ? 12 : h > 12 ? h - 12 : h), 1);
        break;
      case DFM_DD4:
        p = put_n(p, (udint4)d, 1);
        p = put_s(p, ordinal(d));
        break;
      case DFM_JSP_LOWER:
      case DFM_JSP_CAP:
      case DFM_JSP_UPPER: {
        char tmp[KXTIME_JSP_BUF_LEN];
        sdint4 total = 0;
        // An empty string to start with keeps put_s well defined if the conversion writes nothing.
        tmp[0] = 0;
        kxtime_jsp_to_str(env, y, mo, d, code, tmp, &total);
        p = put_s(p, tmp);
        break;
      }
      default:
        // Fractions are handled here because FF2 to FF8 have no names in the enum. Other codes,
        // such as FM and FX, print nothing themselves, but the literal after them is still
        // written.
        if (code == DFM_FF0 || (code >= DFM_FF1 && code <= DFM_FF9)) {
          // The point before an empty fraction goes in compatible mode 3.
          const dfm_node *pr = n->prev;
          // With "SS.FF3" and no fraction the result is "05" rather than "05.000". The point is
          // taken back only if it is the whole unquoted literal of the previous element and also
          // the last character written; p > buf guards the look back.
          if (mode == 3 && (code == DFM_FF0 || ns == 0) && pr && pr->literal.match_len == 1 &&
              pr->literal.match[0] == '.' && !pr->literal.quoted && p > buf && p[-1] == '.') {
            --p;
            break;
          }
          if (code == DFM_FF0) break;
          const sdint4 digits = code - 11;
          sdint4 cut = 0;
          kxtime_fractional_seconds((udint4)ns, 9, code, &cut);
          // Nine digits whatever the value holds: a fraction of a second
          // or more (a value nobody checked) is written as its last nine.
          char nine[9];
          // The remainder keeps the number to nine digits; a tenth would run past the array.
          // Leading zeros matter, since the first digits are then copied: a cut of 5000000 becomes
          // "005000000", and FF3 takes "005".
          put_n(nine, (udint4)cut % 1000000000u, 9);
          p = put_bytes(p, nine, (size_t)digits);
        }
        break;
    }
    p = put_bytes(p, n->literal.print, n->literal.print_len);
  }
  *p = 0;
  return 0;
}

extern "C" sdint4 dfm_char_get(void *env, const kxtime_info *info, kxtime v, const dfm *fmt,
                               char *buf) {
  return dfm_char_get_low(env, info, v, fmt, 1, buf);
}

// Prints the day as stored, without the replacement by 15 that dfm_char_get allows.
extern "C" sdint4 dfm_char_get_without_adjust(void *env, const kxtime_info *info, kxtime v,
                                              const dfm *fmt, char *buf) {
  return dfm_char_get_low(env, info, v, fmt, 0, buf);
}

extern "C" sdint4 date_to_char_with_nls(void *env, const kxtime_info *info, sdint4 lang,
                                        sdint4 charset, kxtime v, const char *fmt_text, udint2 msec,
                                        char dec_char, sdint2 fun_type, udbyte origin, char *buf) {
  // A format that fails to compile thus leaves an empty string in buf.
  buf[0] = 0;
  alignas(16) char scratch[8096];
  // The compiled format lives in a heap that starts on the stack buffer. It must be freed after
  // the writer has finished with f, and this is done on failure as well.
  mem_heap *h =
      mem_heap_create_low2(env, nullptr, nullptr, sizeof scratch, scratch, KX_FLINE, 1, 0);
  dfm *f = nullptr;
  const char *t = fmt_text ? fmt_text : "";
  sdint4 rc = parse_date_fmt_lang_with_len(env, t, (sdint4)strlen(t), h, lang, charset, msec,
                                           dec_char, fun_type, origin, &f);
  if (rc == 0) rc = dfm_char_get(env, info, v, f, buf);
  mem_heap_free(env, h);
  // The writer returns its codes without pushing them, so they are put on the session error stack
  // here.
  if (rc < 0) {
    kxerr_stk_push(static_cast<rt_env *>(env), rc, "date_to_char_with_nls", KXERR_TYPE_DEFAULT);
    return rc;
  }
  return 0;
}

extern "C" sdint4 date_to_char(void *env, const kxtime_info *info, sdint4 lang, sdint4 charset,
                               kxtime v, const char *fmt_text, udint2 msec, udbyte origin,
                               char *buf) {
  // The text function type makes the writer check the elements against the type of the value,
  // except for origin 1 outside mode 2.
  return date_to_char_with_nls(env, info, lang, charset, v, fmt_text, msec, '.', DFM_FUN_TEXT,
                               origin, buf);
}
