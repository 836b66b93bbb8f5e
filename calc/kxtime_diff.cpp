// Date differences: whole and fractional days with the 1582 gap taken out,
// the rounded and the exact DATEDIFF, and date-times subtracted into
// intervals. See kxtime_week.h.
#include <limits.h>

#include "calc/calc_var.h"
#include "calc/kxtime_inl.h"
#include "calc/kxtime_week.h"
#include "err/kxerr.h"

namespace {

// Subtracts one date-time from another, giving day counts, DATEDIFF numbers or interval values.
// diff_parts does the shared work: it takes whole days from kxtime_diff_day_low and builds hours,
// minutes and seconds on them. rounded then adds or takes one by the next smaller field, which
// kxtime_datediff and the interval functions rely on, while kxtime_parse_bigdatediff starts from
// the unrounded counts. The interval functions compute a - b by passing b as the start, and the
// zoned ones first bring both values to UTC.
sdint4 mode_of(void *env) { return calc_var_get_compatible_mode(env); }

sdint8 ns_of(const kxtime &v) { return (sdint8)kxtime_frac_low(v); }
sdint8 secs_of_day(const kxtime &v) { return v.hour * 3600 + v.minute * 60 + v.second; }

// Rounding by the next smaller unit: above lim adds one, below -lim takes one.
sdint8 by(sdint8 diff, sdint8 lim) { return diff > lim ? 1 : diff < -lim ? -1 : 0; }

// The whole days end - start of the calendar parts, without rounding.
sdint8 whole_days(sdint4 mode, kxtime start, kxtime end) {
  // start and end are copies, so the gap adjustment made through these pointers leaves the
  // caller's values as they were.
  return kxtime_diff_day_low(mode, &end, &start);
}

struct parts {
  sdint8 years, months, days, hours, minutes, seconds, nanos;
};

// The totals count boundaries crossed, not elapsed units, with signed field differences correcting
// each step down. From 23:59 to 00:01 the next day, days is 1, hours 24 - 23 = 1 and minutes 60 +
// (1 - 59) = 2.
parts diff_parts(sdint4 mode, const kxtime &s, const kxtime &e) {
  parts p;
  p.years = e.year - s.year;
  p.months = p.years * 12 + (e.month - s.month);
  p.days = whole_days(mode, s, e);
  p.hours = p.days * 24 + (e.hour - s.hour);
  p.minutes = p.hours * 60 + (e.minute - s.minute);
  p.seconds = p.minutes * 60 + (e.second - s.second);
  // Unlike the fields above, this is no running total but the bare difference of the fractions. It
  // can oppose seconds in sign: 1 second with -500000000 here means half a second.
  p.nanos = ns_of(e) - ns_of(s);
  return p;
}

// The rounded count of one part.
sdint8 rounded(sdint4 mode, sdint4 part, const kxtime &s, const kxtime &e, sdint4 frac) {
  const parts p = diff_parts(mode, s, e);
  switch (part) {
    case KXTIME_UNIT_YEAR:
      // January 2020 to July 2021 is 1 year with a month difference of 6, so 2; December 2020 to
      // January 2021 is 1 with -11, so 0.
      return p.years + by(e.month - s.month, 5);
    case KXTIME_UNIT_MONTH:
      return p.months + by(e.day - s.day, 14);
    case KXTIME_UNIT_DAY:
      return p.days + by(e.hour - s.hour, 11);
    case KXTIME_UNIT_HOUR:
      return p.hours + by(e.minute - s.minute, 29);
    case KXTIME_UNIT_MINUTE:
      return p.minutes + by(e.second - s.second, 29);
    case KXTIME_UNIT_SECOND:
      return p.seconds + (frac ? by(p.nanos, 499999999) : 0);
    case KXTIME_UNIT_MSEC:  // microseconds here
      // The remainder below a microsecond rounds half away from zero in both directions: 1500 ns
      // gives 1 + 1 = 2, and -1500 ns gives -2.
      return p.seconds * 1000000 + p.nanos / 1000 + by(p.nanos % 1000, 499);
    case KXTIME_UNIT_WEEK:
      // Days are rounded first, then divided toward zero, so 6 days with an hour difference of 12
      // make one week.
      return (p.days + by(e.hour - s.hour, 11)) / 7;
    default:
      // A part without a case yields this number as an ordinary result; there is no error code to
      // test for.
      return 4294967295LL;
  }
}

// The unit kxtime_datediff_adjust compares below a part.
sdint4 smaller_unit(sdint4 part) {
  switch (part) {
    case KXTIME_UNIT_YEAR:
      return 2;
    case KXTIME_UNIT_MONTH:
      return 3;
    case KXTIME_UNIT_DAY:
    case KXTIME_UNIT_DAY2:
    case KXTIME_UNIT_DAY3:
    case KXTIME_UNIT_WEEK:
      return 4;
    case KXTIME_UNIT_HOUR:
      return 5;
    case KXTIME_UNIT_MINUTE:
      return 6;
    case KXTIME_UNIT_SECOND:
      return 7;
    default:
      return 0;
  }
}

// Both values at UTC: a missing zone is the session's; min_shift gives the
// minutes a value moves by.
template <class Shift>
sdint4 to_utc(void *env, kxtime v, kxtime *out, Shift &&shift) {
  // The zone is an offset in minutes. Both sources are narrowed to 16 bits, so a negative offset
  // keeps its sign in z.
  sdint4 z = v.tz == (sdint2)KXTIME_TZ_NONE ? (sdint2)kxtime_get_timezone(env) : v.tz;
  sdint4 rc = kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, shift(v, z), out);
  if (rc != 0) return rc;
  // The fields now hold UTC, so the old zone must go or a later reader would apply it again.
  out->tz = 0;
  return 0;
}

}  // namespace

extern "C" {

// Subtracts b's day from a's. The adjustment works through the pointers, so callers that need
// their dates unchanged must pass copies.
sdint4 kxtime_diff_day_low(sdint4 mode, kxtime *a, kxtime *b) {
  kxtime_glgl_adjust_ignore(mode, a);
  kxtime_glgl_adjust_ignore(mode, b);
  sdint4 d = kxtime_ndays_of_date_inl(a->year, a->month, a->day) -
             kxtime_ndays_of_date_inl(b->year, b->month, b->day);
  if (!kxtime_mode_is_proleptic(mode)) {
    const sdint4 ga = kxtime_glgl_low(a->year, a->month, a->day);
    const sdint4 gb = kxtime_glgl_low(b->year, b->month, b->day);
    const sdint4 c = kxtime_date_cmp(*a, *b);
    // The day count numbers the ten missing October days too, so a difference across the gap is
    // ten too large in size, and the correction runs toward zero. For a = 1582-10-15 and b =
    // 1582-10-04 the count gives 11, and 11 - 10 = 1.
    if (c <= 0 && ga < 0 && gb > 0) d += 10;
    if (c > 0 && gb < 0 && ga > 0) d -= 10;
  }
  return d;
}

sdint4 kxtime_diff_day(void *env, kxtime *a, kxtime *b) {
  return kxtime_diff_day_low(mode_of(env), a, b);
}

double kxtime_diff_day_double_low(sdint4 mode, kxtime *a, kxtime *b) {
  const sdint4 d = kxtime_diff_day_low(mode, a, b);
  // The time parts are signed, so an earlier clock time in a takes from the whole days: one day
  // apart with a at 12:00 and b at 18:00 gives 1 - 21600 / 86400 = 0.75.
  return d + (double)(secs_of_day(*a) - secs_of_day(*b)) / 86400.0 +
         (double)(ns_of(*a) - ns_of(*b)) / 8.64e13;
}

double kxtime_diff_day_double(void *env, kxtime *a, kxtime *b) {
  return kxtime_diff_day_double_low(mode_of(env), a, b);
}

// frac matters for the second part alone: zero ignores the fractions, anything else rounds by
// them.
sdint8 kxtime_datediff_low(void *env, sdint4 part, kxtime start, kxtime end, sdint4 frac) {
  return rounded(mode_of(env), part, start, end, frac);
}

sdint8 kxtime_datediff(void *env, sdint4 part, kxtime start, kxtime end) {
  return kxtime_datediff_low(env, part, start, end, 1);
}

// With adjust zero the result is the number of boundaries crossed, so 31 December to 1 January is
// one year. On an unknown part *out is not written.
sdint4 kxtime_parse_bigdatediff(void *env, sdint4 mode, sdint4 part, kxtime start, kxtime end,
                                sdint4 adjust, sdint8 *out) {
  const parts p = diff_parts(mode, start, end);
  sdint8 n;
  switch (part) {
    case KXTIME_UNIT_YEAR:
      n = p.years;
      break;
    case KXTIME_UNIT_MONTH:
      n = p.months;
      break;
    case KXTIME_UNIT_DAY:
    case KXTIME_UNIT_DAY2:
    case KXTIME_UNIT_DAY3:
      n = p.days;
      break;
    case KXTIME_UNIT_HOUR:
      n = p.hours;
      break;
    case KXTIME_UNIT_MINUTE:
      n = p.minutes;
      break;
    case KXTIME_UNIT_SECOND:
      n = p.seconds;
      break;
    case KXTIME_UNIT_MSEC:
      // Here this part means milliseconds, whereas in rounded the same constant yields
      // microseconds.
      n = p.seconds * 1000 + p.nanos / 1000000;
      break;
    case KXTIME_UNIT_USEC:
      n = p.seconds * 1000000 + p.nanos / 1000;
      break;
    case KXTIME_UNIT_QUARTER:
      // (month + 11) / 3 less 4 equals (month - 1) / 3, so both branches count quarter boundaries.
      // November 2020 to February 2021 is 8084 + 4 - 8080 - 4 - 3 = 1.
      if (adjust && end.month < start.month)
        n = (sdint8)end.year * 4 + (end.month + 11) / 3 - (sdint8)start.year * 4 - 4 -
            (start.month - 1) / 3;
      else
        n = ((sdint8)end.year * 4 + (end.month - 1) / 3) -
            ((sdint8)start.year * 4 + (start.month - 1) / 3);
      break;
    case KXTIME_UNIT_WEEK: {
      const sdint8 d = p.days;
      if (d == 0) {
        n = 0;
        break;
      }
      kxtime s2 = start, e2 = end;
      const sdint4 ws = kxtime_day_of_week(env, &s2), we = kxtime_day_of_week(env, &e2);
      // Moves both ends to a common weekday before dividing, which counts week boundaries instead
      // of spans of seven days. With weekday 7 to weekday 1 on the next day, (7 + 1 - 1) / 7 = 1.
      n = (ws + d - we) / 7;
      sdint4 flag = 0;
      if (!adjust && !kxtime_mode_is_proleptic(mode) &&
          kxtime_glgl_need_adjust_for_diff(start, end, &flag)) {
        if (flag == 1)
          n = (ws + d - we + ws) / 7 + 2;
        else if (flag == 2)
          n = (ws + d - we - we) / 7 - 2;
        else
          n = n < 0 ? n - 2 : n + 2;
      }
      break;
    }
    default:
      return EC_INVALID_PARAM_VALUE;
  }
  // The three parts left out are final as computed; smaller_unit has no case for them.
  if (adjust && part != KXTIME_UNIT_QUARTER && part != KXTIME_UNIT_MSEC && part != KXTIME_UNIT_USEC)
    kxtime_datediff_adjust(start, end, smaller_unit(part), &n);
  *out = n;
  return 0;
}

sdint4 kxtime_parse_datediff(void *env, sdint4 mode, sdint4 part, kxtime start, kxtime end,
                             sdint4 *out) {
  sdint8 n = 0;
  sdint4 rc = kxtime_parse_bigdatediff(env, mode, part, start, end, 0, &n);
  if (rc != 0) return rc;
  // Fine units leave 32 bits quickly: 25 days are 2160000000 milliseconds, above INT_MAX. *out
  // stays unwritten then.
  if (n < INT_MIN || n > INT_MAX) return EC_DT_DIVIDE_OVERFLOW;
  *out = (sdint4)n;
  return 0;
}

sdint4 datetime_sub_datetime_into_interval_ym(void *env, kxtime a, kxtime b, interval_ym *out,
                                              udint4 word) {
  out->type = word;
  switch (IV_WORD_KIND(word)) {
    case IV_YEAR:
      out->year = (sdint4)kxtime_datediff(env, KXTIME_UNIT_YEAR, b, a);
      out->month = 0;
      return 0;
    case IV_YEAR_TO_MONTH: {
      const sdint8 m = kxtime_datediff(env, KXTIME_UNIT_MONTH, b, a);
      // Division and remainder both truncate toward zero, so the two fields share a sign: -14
      // months become -1 year and -2 months.
      out->year = (sdint4)(m / 12);
      out->month = (sdint4)(m % 12);
      return 0;
    }
    case IV_MONTH:
      out->year = 0;
      out->month = (sdint4)kxtime_datediff(env, KXTIME_UNIT_MONTH, b, a);
      return 0;
    default:
      return EC_IV_INVALID;
  }
}

sdint4 datetime_sub_datetime_into_interval_dt(void *env, kxtime a, kxtime b, interval_dt *out,
                                              udint4 word) {
  *out = interval_dt{};
  // Fields outside the requested kind stay zero from the clearing above.
  out->type = word;
  const sdint4 kind = IV_WORD_KIND(word);
  auto fits = [](sdint8 v) { return v >= INT_MIN && v <= INT_MAX; };
  constexpr sdint8 kUsMin = 60000000LL, kUsHour = 3600000000LL, kUsDay = 86400000000LL;
  sdint8 us = 0;
  switch (kind) {
    case IV_DAY:
      out->day = (sdint4)kxtime_datediff(env, KXTIME_UNIT_DAY, b, a);
      break;
    case IV_DAY_TO_HOUR: {
      const sdint8 h = kxtime_datediff(env, KXTIME_UNIT_HOUR, b, a);
      out->day = (sdint4)(h / 24);
      out->hour = (sdint4)(h % 24);
      break;
    }
    case IV_DAY_TO_MINUTE: {
      const sdint8 m = kxtime_datediff(env, KXTIME_UNIT_MINUTE, b, a);
      // The calendar spans about 5.4 million days, or 7.7 billion minutes, which exceeds 32 bits;
      // its 129 million hours do not, so the hour kinds need no such test.
      if (!fits(m)) return EC_IV_OVERFLOW;
      out->day = (sdint4)(m / 1440);
      out->hour = (sdint4)(m / 60 - (sdint8)out->day * 24);
      out->minute = (sdint4)(m % 60);
      break;
    }
    case IV_HOUR:
      out->hour = (sdint4)kxtime_datediff(env, KXTIME_UNIT_HOUR, b, a);
      break;
    case IV_HOUR_TO_MINUTE: {
      const sdint8 m = kxtime_datediff(env, KXTIME_UNIT_MINUTE, b, a);
      if (!fits(m)) return EC_IV_OVERFLOW;
      out->hour = (sdint4)(m / 60);
      out->minute = (sdint4)(m % 60);
      break;
    }
    case IV_MINUTE: {
      const sdint8 m = kxtime_datediff(env, KXTIME_UNIT_MINUTE, b, a);
      if (!fits(m)) return EC_IV_OVERFLOW;
      out->minute = (sdint4)m;
      break;
    }
    case IV_DAY_TO_SECOND:
    case IV_HOUR_TO_SECOND:
    case IV_MINUTE_TO_SECOND:
    case IV_SECOND: {
      // This part comes back in microseconds, the scale of the three constants above. Fields are
      // peeled off largest first, each step leaving its remainder in rest.
      us = kxtime_datediff(env, KXTIME_UNIT_MSEC, b, a);
      sdint8 rest = us;
      if (kind == IV_DAY_TO_SECOND) {
        out->day = (sdint4)(rest / kUsDay);
        rest %= kUsDay;
      }
      if (kind == IV_DAY_TO_SECOND || kind == IV_HOUR_TO_SECOND) {
        const sdint8 h = rest / kUsHour;
        if (!fits(h)) return EC_IV_OVERFLOW;
        out->hour = (sdint4)h;
        rest %= kUsHour;
      }
      if (kind != IV_SECOND) {
        const sdint8 m = rest / kUsMin;
        if (!fits(m)) return EC_IV_OVERFLOW;
        out->minute = (sdint4)m;
        rest %= kUsMin;
      }
      const sdint8 s = rest / 1000000;
      if (!fits(s)) return EC_IV_OVERFLOW;
      out->second = (sdint4)s;
      out->fraction = (sdint4)(rest % 1000000);
      if (IV_WORD_FRAC(word) == 0) {
        // Without fraction digits, half a second or more rounds away from zero. The fields come
        // from one signed value, so step has their sign and a carry cannot mix signs. 1 day
        // 23:59:59.600000 goes to second 60, then minute 60, then hour 24, and ends as 2 days
        // 00:00:00.
        const sdint4 step = out->fraction >= 500000 ? 1 : out->fraction <= -500000 ? -1 : 0;
        out->fraction = 0;
        if (step != 0) {
          sdint8 sec = (sdint8)out->second + step;
          out->second = (sdint4)sec;
          // Carries where the kind has the larger fields.
          if (kind != IV_SECOND && (sec >= 60 || sec <= -60)) {
            out->second = 0;
            sdint8 min = (sdint8)out->minute + step;
            out->minute = (sdint4)min;
            if (kind != IV_MINUTE_TO_SECOND && (min >= 60 || min <= -60)) {
              out->minute = 0;
              sdint8 hr = (sdint8)out->hour + step;
              out->hour = (sdint4)hr;
              if (kind == IV_DAY_TO_SECOND && (hr >= 24 || hr <= -24)) {
                out->hour = 0;
                out->day += step;
              }
            }
          }
        }
      }
      break;
    }
    default:
      return EC_IV_INVALID;
  }
  return interval_dt_validate(out, word);
}

sdint4 datetime_sub_datetime_into_ivdt(void *env, kxtime a, kxtime b, interval_dt *out) {
  return datetime_sub_datetime_into_interval_dt(env, a, b, out, IV_WORD(IV_DAY_TO_SECOND, 9, 6));
}

sdint4 datetime_sub_datetime_into_interval_dttz(void *env, kxtime a, kxtime b, interval_dt *out,
                                                udint4 word) {
  // UTC is local time less the offset: 08:00 at +480 minutes moves back to 00:00.
  auto minus_zone = [](const kxtime &, sdint4 z) { return (sdint8)-z; };
  kxtime ua, ub;
  sdint4 rc = to_utc(env, a, &ua, minus_zone);
  if (rc == 0) rc = to_utc(env, b, &ub, minus_zone);
  if (rc != 0) return rc;
  return datetime_sub_datetime_into_interval_dt(env, ua, ub, out, word);
}

sdint4 time_sub_time_into_interval_dttz(void *env, kxtime a, kxtime b, interval_dt *out,
                                        udint4 word) {
  // A time stays within its day: one that would fall before midnight moves
  // forward by a day less its zone instead.
  auto within_day = [](const kxtime &v, sdint4 z) {
    // 01:30 at +120 gives 60 - 120 < 0, so it moves by 1440 - 120 = 1320 minutes to 23:30 of the
    // same date, not the date before.
    return (sdint8)(v.hour * 60 - z < 0 ? 1440 - z : -z);
  };
  kxtime ua, ub;
  sdint4 rc = to_utc(env, a, &ua, within_day);
  if (rc == 0) rc = to_utc(env, b, &ub, within_day);
  if (rc != 0) return rc;
  return datetime_sub_datetime_into_interval_dt(env, ua, ub, out, word);
}

}  // extern "C"
