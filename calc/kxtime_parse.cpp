// Free-layout date-time text and the typed entry points over it.
#include "calc/kxtime_parse.h"

#include <string.h>
#include <strings.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime_inl.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"

// Turns date-time text into a kxtime and tells the caller which parts the text held. The entry
// points prepare a kxtime_info with mode, target type and zone, then go through parse_fast for
// fixed layouts and parse_low for the rest. parse_low cuts the text into digit runs and separators
// and hands them to two helpers that share one parse_state, whose field cursor decides what the
// next digits mean. The report word is input as well as output, so callers set it before the
// parse, to 0 or to a time report. Afterwards the typed entry points check the text against the
// target type, fill in a zone and reset the value to that type.
void kxtime_info_set(void *env, kxtime_info *info, sdint4 type) {
  if (env == nullptr) {
    // Without a session the getters give the process-wide settings.
    info->compatible_mode = global_calc_var.compatible_mode;
    info->datetime_fast_restrict = global_calc_var.datetime_fast_restrict;
    info->ifun_datetime_mode = global_calc_var.ifun_datetime_mode;
    info->ora_date_fmt = global_calc_var.oracle_date_fmt;
  } else {
    info->compatible_mode = calc_var_get_compatible_mode(env);
    info->datetime_fast_restrict = calc_var_get_datetime_fast_restrict(env);
    info->ifun_datetime_mode = calc_var_get_ifun_datetime_mode(env);
    info->ora_date_fmt = calc_var_get_oracle_date_fmt(env);
  }
  info->type = (sdint2)type;
  info->tz = KXTIME_TZ_NONE;
  info->op = 1;
  info->inv = -1;
  info->cur_year = 0x7fffffff;
  // The zone is looked up for zoned types only; for the others it stays KXTIME_TZ_NONE.
  if (type == DT_TYPE_TIME_TZ || type == DT_TYPE_DATETIME_TZ || type == DT_TYPE_DATETIME2_TZ)
    info->tz = (sdint2)kxtime_get_timezone(env);
}

// The given zone replaces whatever kxtime_info_set chose, so it is stored after that call; a zoned
// type given no zone falls back to the environment's.
void kxtime_info_set_with_tz(void *env, kxtime_info *info, sdint4 type, sdint4 tz) {
  kxtime_info_set(env, info, type);
  info->tz = (sdint2)tz;
  if ((type == DT_TYPE_TIME_TZ || type == DT_TYPE_DATETIME_TZ || type == DT_TYPE_DATETIME2_TZ) &&
      (sdint2)tz == KXTIME_TZ_NONE)
    info->tz = (sdint2)kxtime_get_timezone(env);
}

// Call this after kxtime_info_set, which puts both members back to 1 and -1.
void kxtime_info_set_op_inv(kxtime_info *info, sdint4 op, sdint4 inv) {
  info->op = (udbyte)op;
  info->inv = (sdint2)inv;
}

namespace {

// These tests are plain ASCII and do not depend on the locale.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The order matters: the cursor steps through these values, and tests such as f <= F_SECOND or pos
// <= F_HOUR compare them as positions in the text.
enum field {
  F_YEAR = 1,
  F_MONTH,
  F_DAY,
  F_HOUR,
  F_MINUTE,
  F_SECOND,
  F_FRAC,
  F_TZ_HOUR,
  F_TZ_MINUTE,
  F_END,  // after the zone minutes; also the signed year
};

// State kept from one digit run to the next, because a field group may be spread over several runs
// or packed into one.
struct parse_state {
  const kxtime_info *info;
  kxtime *v;
  sdint4 mode;
  // The field the next digits belong to; at the end of the parse it shows how far the text got.
  sdint4 f;
  sdint4 *report;
  sdint4 frac_digits;
  char zone_sign;  // '+', '-' or 0
  // Offset in minutes with its sign: +05:30 is 330.
  sdint4 zone;
  // Set while a leading sign waits for its year; cleared once the year is read.
  bool signed_year;
  bool zone_seen;
};

// Year of nd digits: range and completion of short years by mode.
bool set_year(parse_state &st, sdint4 value, sdint4 nd, bool negative) {
  sdint4 y = value;
  if (!negative) {
    switch (st.mode) {
      case CALC_COMPAT_MYSQL:
        // Two digits only: 69 becomes 2069 and 70 becomes 1970. Year 0 is not refused in this
        // mode.
        if (nd == 2) y = value < 70 ? 2000 + value : 1900 + value;
        break;
      case CALC_COMPAT_PG:
        // One or two digits are completed the same way as in MySQL mode, with 69 giving 2069 and
        // 70 giving 1970; a longer year of value 0 is refused.
        if (nd <= 2)
          y = value > 69 ? 1900 + value : 2000 + value;
        else if (value == 0)
          return false;
        break;
      case CALC_COMPAT_MSSQL:
        // The turning point here is 50: 49 becomes 2049 and 50 becomes 1950. Three-digit years are
        // refused.
        if (nd <= 2)
          y = value > 49 ? 1900 + value : 2000 + value;
        else if (nd == 3 || value == 0)
          return false;
        break;
      default:
        // The remaining modes take the year as written, so 24 means the year 24.
        if (value == 0) return false;
        break;
    }
  } else {
    y = -value;
  }
  // Checked after completion and before storing, so a refused year never reaches v.
  if (y < KXTIME_YEAR_MIN || y > KXTIME_YEAR_MAX) return false;
  st.v->year = (sdint2)y;
  return true;
}

// Reads the fields of one run of digits (d, k) from the current field on.
// next_char is the character after the run (0 at the end of the text).
bool kxtime_from_char_ex_new2_low(parse_state &st, const char *d, sdint4 k, bool last,
                                  char next_char, char dec_char) {
  sdint4 i = 0;
  // Consumes n digits and moves i on; the caller makes sure that n digits are left.
  auto take = [&](sdint4 n) {
    sdint4 v = 0;
    for (sdint4 j = 0; j < n; j++) v = v * 10 + (d[i + j] - '0');
    i += n;
    return v;
  };
  // Takes two digits unless a single one is left, so the run "123" read from the hour on gives 12
  // and then 3.
  auto take12 = [&]() { return take(k - i == 1 ? 1 : 2); };
  if (k == 0) {
    // A text may end with a zone sign (the zone stays unset) or before
    // the zone minutes.
    if (last && st.f == F_TZ_HOUR && st.zone_sign != 0) *st.report |= KXTIME_R_ZONE;
    // Anywhere else an empty run means that a field is missing.
    return last && (st.f == F_TZ_HOUR || st.f == F_TZ_MINUTE || st.f == F_HOUR);
  }
  // One run can fill several fields: "20240105" passes through year, month and day before the loop
  // ends.
  while (i < k) {
    switch (st.f) {
      case F_YEAR:
      case F_END: {
        bool negative = false;
        sdint4 nd;
        // parse_low leaves the sign in the run, so d[0] is the sign and the digits start at 1.
        if (st.f == F_END) {
          if (!st.signed_year) return false;  // digits after the zone minutes
          negative = d[0] == '-';
          i = 1;
          nd = k - 1 < 4 ? k - 1 : 4;
          if (nd == 0) return false;
        } else if (st.mode == CALC_COMPAT_MSSQL || st.mode == CALC_COMPAT_MYSQL ||
                   st.mode == CALC_COMPAT_PG) {
          // In these three modes the length of the run settles the year's width: 6 digits are
          // yymmdd, 4 or 8 start with a full year, and a shorter year needs something after it.
          if (k == 6)
            nd = 2;
          else if (k == 4 || k == 8)
            nd = 4;
          else if (k >= 1 && k <= (st.mode == CALC_COMPAT_MSSQL ? 2 : 3) && !last)
            nd = k;
          else
            return false;
        } else {
          nd = k < 4 ? k : 4;
        }
        st.signed_year = false;
        if (!set_year(st, take(nd), nd, negative)) return false;
        st.f = F_MONTH;
        if (i == k) {
          // A year followed by a separator is fine, since the month comes with the next run; a
          // text that ends here is refused except in the case below.
          if (!last) return true;
          // A bare four-digit year is a date in SQL Server mode.
          if (st.mode == CALC_COMPAT_MSSQL && nd == 4 && !negative) {
            st.v->month = 1;
            st.v->day = 1;
            st.f = F_HOUR;
            return true;
          }
          return false;
        }
        break;
      }
      case F_MONTH: {
        sdint4 m = take12();
        if (m < 1 || m > 12) return false;
        st.v->month = (udbyte)m;
        st.f = F_DAY;
        // A text cannot stop after its month: "2024-01" is refused.
        if (i == k && last) return false;
        break;
      }
      case F_DAY: {
        sdint4 day = take12();
        // The adjustment may change day, so it runs before the check, and the adjusted day is the
        // one stored.
        kxtime_glgl_adjust_low(st.mode, st.v->year, st.v->month, &day);
        if (kxtime_date_check_low(st.mode, st.v->year, st.v->month, day) != 0) return false;
        st.v->day = (udbyte)day;
        st.f = F_HOUR;
        break;
      }
      case F_HOUR:
      case F_MINUTE:
      case F_SECOND: {
        sdint4 x = take12();
        if (x > (st.f == F_HOUR ? 23 : 59)) return false;
        if (st.f == F_HOUR) {
          st.v->hour = (udbyte)x;
          st.f = F_MINUTE;
          break;
        }
        if (st.f == F_MINUTE) {
          st.v->minute = (udbyte)x;
          st.f = F_SECOND;
          break;
        }
        st.v->second = (udbyte)x;
        // No fraction follows when the run ends and the next character is not the decimal
        // character. Digits left over in the same run count as the fraction: after a 14-digit date
        // and time, "123" means .123.
        st.f = (i == k && next_char != dec_char) ? F_TZ_HOUR : F_FRAC;
        break;
      }
      case F_FRAC: {
        sdint4 n = k - i;
        // Nine digits are full nanosecond precision; a longer fraction is refused rather than cut.
        if (n > 9) return false;
        sdint4 ns = take(n);
        // Scales to nanoseconds: "5" becomes 500000000.
        for (sdint4 j = n; j < 9; j++) ns *= 10;
        if (st.info->ifun_datetime_mode == 0) {
          // In this mode digits below the microsecond are cut, not rounded: 123456789 becomes
          // 123456000.
          ns -= ns % 1000;
          st.frac_digits = 6;
        } else {
          st.frac_digits = 9;
        }
        kxtime_set_frac_low(st.v, (udint4)ns);
        st.f = F_TZ_HOUR;
        break;
      }
      case F_TZ_HOUR: {
        *st.report |= KXTIME_R_ZONE;
        sdint4 h = take12();
        // Without a sign read earlier by the separator code, digits in this place are refused.
        if (h > 14 || (st.zone_sign != '+' && st.zone_sign != '-')) return false;
        st.zone = st.zone_sign == '-' ? -h * 60 : h * 60;
        if (st.zone < KXTIME_TZ_MIN || st.zone > KXTIME_TZ_MAX) return false;
        st.v->tz = (sdint2)st.zone;
        st.zone_seen = true;
        st.f = F_TZ_MINUTE;
        break;
      }
      case F_TZ_MINUTE: {
        sdint4 m = take12();
        if (m > 59 || i != k) return false;
        // The minutes move away from zero in the direction of the sign: -05:30 is -300 - 30 =
        // -330.
        sdint4 z = st.zone_sign == '-' ? st.zone - m : st.zone + m;
        if (z < KXTIME_TZ_MIN || z > KXTIME_TZ_MAX) return false;
        st.zone = z;
        st.v->tz = (sdint2)z;
        st.f = F_END;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Passes the separator between two runs; *i is on the first non-digit and
// ends on the next digit (or the end).
bool kxtime_from_char_jump_separator(parse_state &st, const char *t, sdint4 n, sdint4 *i,
                                     char dec_char, bool *t_seen) {
  // One separator character is allowed between two runs, with any number of blanks around it, so
  // "2024 - 01 - 05" passes and "2024--01" does not.
  bool one = false;
  sdint4 p = *i;
  for (; p < n && !is_digit(t[p]); p++) {
    char c = t[p];
    if (is_blank(c)) continue;
    if (one) return false;
    one = true;
    // A separator at the very start can only be a sign, and a text read as time only does not
    // accept '-'.
    if (p == 0 && c != '+' && !(c == '-' && st.f != F_HOUR)) return false;
    if (c == 'T' || c == 't') {
      // T is accepted once, and only between the day and the hour.
      if (st.f != F_HOUR || *t_seen) return false;
      *t_seen = true;
    } else if (st.f <= F_SECOND) {
      // Up to the seconds other characters may separate the fields, but '-' may not stand before
      // the hour.
      if (c == '-' && st.f == F_HOUR) return false;
    } else if (st.f == F_FRAC) {
      if (c != dec_char) return false;
    } else if (st.f == F_TZ_HOUR) {
      if (c != '+' && c != '-') return false;
      // The sign is kept here because the digits of the zone arrive with a later run.
      st.zone_sign = c;
    } else if (st.f == F_TZ_MINUTE) {
      if (c == '+' || c == '-')
        st.zone_sign = c;
      else if (c != ':')
        return false;
    } else {
      return false;
    }
  }
  *i = p;
  return true;
}

sdint4 parse_low(void *env, const char *text, slength len, const kxtime_info *info, kxtime *v,
                 sdint4 *report, char dec_char, sdint4 *frac_digits, sdint4 *pos, int depth) {
  // Returns 1 when the text was read and 0 when refused. After a refusal v and *report may already
  // hold partial results, so callers must not use them.
  if (text == nullptr || v == nullptr) return 0;
  // A negative length means the text ends in NUL; otherwise it need not.
  if (len < 0) len = (slength)strlen(text);
  slength b = 0, e = len;
  while (b < e && is_blank(text[b])) b++;
  while (e > b && is_blank(text[e - 1])) e--;
  if (b == e) {
    // Blank text counts as read: it yields midnight of 1900-01-01 with the blank report, and the
    // entry points decide whether that is acceptable.
    kxtime_store_low(v, 1900, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
    *report = KXTIME_R_BLANK;
    if (frac_digits != nullptr) *frac_digits = 0;
    if (pos != nullptr) *pos = F_YEAR;
    return 1;
  }
  // Measured after trimming, so surrounding blanks do not count; it also keeps the copy below
  // inside its buffer.
  if (e - b > KXTIME_TEXT_MAX) return 0;
  char buf[KXTIME_TEXT_MAX + 1];
  sdint4 n = (sdint4)(e - b);
  memcpy(buf, text + b, (size_t)n);
  buf[n] = '\0';
  v->tz = KXTIME_TZ_NONE;

  // A colon near the start marks a time-only text. Text under a DATE prefix is exempt.
  if (*report != KXTIME_R_DATE) {
    const char *colon = (const char *)memchr(buf, ':', (size_t)n);
    if (colon != nullptr &&
        !kxtime_check_hour_valid_by_colon(env, buf, (sdint4)(colon - buf), report))
      return 0;
  }
  // Longer words come before the words they start with. With DATE ahead of DATETIME, a DATETIME
  // text would match DATE, find no quote after it and be refused.
  struct prefix {
    const char *word;
    sdint4 report;
  } static const prefixes[] = {
      {"DATETIME", KXTIME_R_DATETIME},
      {"TIMESTAMP", KXTIME_R_DATETIME},
      {"DATE", KXTIME_R_DATE},
      {"TIME", KXTIME_R_TIME},
  };
  // Clearing this bit turns an ASCII lower-case letter into upper case, so one comparison serves
  // both.
  const char c0 = (char)(buf[0] & ~0x20);
  for (const prefix &p : prefixes) {
    if (c0 != 'D' && c0 != 'T') break;  // every prefix starts with D or T
    size_t m = strlen(p.word);
    if ((size_t)n >= m && strncasecmp(buf, p.word, m) == 0) {
      // Only one prefix is allowed; the depth test stops a second one inside the quotes.
      if (depth > 0 || !kxtime_cut_prefix(buf, (sdint4)m)) return 0;
      *report = p.report;
      sdint4 fd = 0;
      sdint4 rc = parse_low(env, buf, -1, info, v, report, dec_char, &fd, pos, depth + 1);
      if (frac_digits != nullptr) *frac_digits = fd;
      return rc;
    }
  }

  parse_state st{};
  st.info = info;
  st.v = v;
  st.mode = info->compatible_mode;
  st.report = report;
  sdint4 utc = 0;
  // The closing Z has to go before the scan, which refuses letters other than T.
  n = kxtime_from_char_skip_end_z(buf, n, &utc);
  buf[n] = '\0';
  // A time-only text starts at the hour, so its digits supply no date; the reset calls prepare v
  // before the time fields are read.
  if (*report == KXTIME_R_TIME) {
    if (info->type == DT_TYPE_TIME || info->type == DT_TYPE_TIME_TZ)
      kxtime_reset(env, v, DT_TYPE_TIME_TZ);
    else
      kxtime_reset_ex(env, v, DT_TYPE_TIME_TZ);
    if (st.mode == CALC_COMPAT_MSSQL) *report = KXTIME_R_DATETIME;
    st.f = F_HOUR;
  } else {
    *report = KXTIME_R_DATETIME;
    st.f = F_YEAR;
  }
  // The text may stop before the seconds, so fields it never reaches have to be 0.
  v->hour = v->minute = v->second = 0;
  kxtime_set_frac_low(v, 0);

  bool t_seen = false;
  // Digits are collected and handed over only when the run is complete, because reading it depends
  // on its length and on the character after it.
  sdint4 run = 0, run_len = 0;
  sdint4 i = 0;
  while (i < n) {
    char c = buf[i];
    if (is_digit(c)) {
      sdint4 j = i + 1;
      while (j < n && is_digit(buf[j])) j++;
      if (run_len == 0) run = i;
      run_len += j - i;
      i = j;
      continue;
    }
    if (i == 0 && st.f == F_YEAR && (c == '-' || c == '+')) {
      if (st.mode == CALC_COMPAT_MSSQL) return 0;
      st.f = F_END;
      st.signed_year = true;
      // The sign becomes the first character of the run, which is where the year code looks for
      // it.
      run = 0;
      run_len = 1;
      i++;
      continue;
    }
    if (is_alpha(c) && c != 'T' && c != 't') return 0;
    if (run_len > 0) {
      // The run is read before the separator, since its fields move the cursor that decides which
      // separators are legal.
      if (!kxtime_from_char_ex_new2_low(st, buf + run, run_len, false, c, dec_char)) return 0;
      run_len = 0;
    }
    if (!kxtime_from_char_jump_separator(st, buf, n, &i, dec_char, &t_seen)) return 0;
  }
  // Called even with an empty run, which decides whether a text may end on a separator.
  if (!kxtime_from_char_ex_new2_low(st, buf + run, run_len, true, '\0', dec_char)) return 0;
  if (st.f == F_END && st.signed_year) return 0;
  // After a T both hour and minute are required: "2024-01-05T10" is refused and "2024-01-05T10:30"
  // passes.
  if (t_seen && st.f <= F_MINUTE) return 0;
  if (utc) {
    // A text cannot name its zone twice: Z after an explicit offset is refused. Z alone means
    // offset 0.
    if (*report & KXTIME_R_ZONE) return 0;
    *report |= KXTIME_R_ZONE;
    v->tz = 0;
  }
  if (st.mode == CALC_COMPAT_MYSQL && st.f == F_HOUR) *report = KXTIME_R_DATE;
  if (frac_digits != nullptr) *frac_digits = st.frac_digits;
  if (pos != nullptr) *pos = st.f;
  return 1;
}

// The subtraction is unsigned, so characters below '0' wrap to large numbers and the single test >
// 9 catches them too.
inline udint4 digit_of(char c) { return (udint4)(unsigned char)c - (udint4)'0'; }

// Two digits at p as a number, or a value above 99 when either is not a digit.
inline udint4 two_digits(const char *p) {
  udint4 a = digit_of(p[0]), b = digit_of(p[1]);
  return (a > 9 || b > 9) ? 100u : a * 10 + b;
}

// Indexed by the number of fraction digits: three digits use 1000000, so "123" becomes 123000000
// nanoseconds.
const udint4 frac_scale[10] = {0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

// The common layouts: YYYY-MM-DD, then optionally a blank or T and HH:MI,
// :SS and a fraction of 1..9 digits, between blanks. Returns 1 with every
// output set exactly as parse_low sets it for the same text, or 0 to leave
// the text to parse_low (another layout, a field out of range: every
// refusal is parse_low's).
inline sdint4 parse_fast(const char *text, slength len, const kxtime_info *info, kxtime *v,
                         sdint4 *report, char dec_char, sdint4 *frac_digits, sdint4 *pos) {
  // A time report read first makes the text a time; the colon of these
  // layouts stands at 13, so the colon rule changes nothing else.
  if (text == nullptr || v == nullptr || *report == KXTIME_R_TIME) return 0;
  if (len < 0) len = (slength)strlen(text);
  const char *p = text, *e = text + len;
  while (p < e && is_blank(*p)) p++;
  while (e > p && is_blank(e[-1])) e--;
  const size_t n = (size_t)(e - p);
  // The length picks the layout: 10 is a bare date, 16 adds hours and minutes, 19 adds seconds,
  // and 21 to 29 add a point with 1 to 9 digits. Length 20 would be a point with no digits.
  if (n != 10 && n != 16 && n != 19 && (n < 21 || n > 29)) return 0;
  // "YYYY-MM-" in one word: six digits and two dashes, then the digit pairs
  // side by side (10 * first + second in the first byte of each pair).
  udint8 w;
  // memcpy reads from any alignment, and the length test has made sure that 8 bytes exist. The
  // code below takes the first character to be in the lowest byte.
  memcpy(&w, p, 8);
  // Turns the characters '0' to '9' into 0 to 9 and anything else into a larger byte.
  const udint8 x = w ^ 0x3030303030303030ull;
  constexpr udint8 digit_bits = 0x0080800080808080ull;  // bytes 0-3, 5, 6
  // Adding 0x76 sets the top bit of a byte holding 10 or more, since 0x0A + 0x76 = 0x80; bytes
  // already above 0x7F are caught by the "or". The second test wants a dash in bytes 4 and 7.
  if ((((x + 0x7676767676767676ull) | x) & digit_bits) != 0 ||
      (w & 0xFF0000FF00000000ull) != 0x2D00002D00000000ull)
    return 0;
  const udint8 d = x & 0x00FFFF00FFFFFFFFull;  // the dashes out, or they carry
  // "2024" puts 20 in byte 0 and 24 in byte 2, so the year is 20 * 100 + 24. A pair reaches at
  // most 99, so no byte overflows into the next.
  const udint8 pairs = d * 10 + (d >> 8);
  const sdint4 mode = info->compatible_mode;
  const sdint4 year = (sdint4)((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
  // Year 0 is refused in every mode but MySQL.
  if (year == 0 && mode != CALC_COMPAT_MYSQL) return 0;
  const udint4 month = (udint4)(pairs >> 40) & 0xFF;
  // Month 0 wraps to a huge unsigned number, so one comparison refuses both 0 and anything above
  // 12.
  if (month - 1u > 11u) return 0;
  sdint4 day = (sdint4)two_digits(p + 8);
  if (day > 31) return 0;
  // Days 1 to 28 exist in every month, and the gap days only in 1582.
  if (year <= 1582 || day == 0 || day > 28) {
    // These are the same two calls parse_low makes for the day, so both paths agree on rare dates.
    kxtime_glgl_adjust_low(mode, year, (sdint4)month, &day);
    if (kxtime_date_check_low(mode, year, (sdint4)month, day) != 0) return 0;
  }
  udint4 hour = 0, minute = 0, second = 0, ns = 0;
  // f follows the cursor parse_low would end on: the hour after a bare date, the second after
  // HH:MI, and the zone hour once seconds were read.
  sdint4 f = F_HOUR, fd = 0;
  if (n >= 16) {
    const char sep = p[10];
    if (sep != ' ' && sep != 'T' && sep != 't') return 0;
    hour = two_digits(p + 11);
    minute = two_digits(p + 14);
    if (hour > 23 || p[13] != ':' || minute > 59) return 0;
    f = F_SECOND;
    if (n >= 19) {
      second = two_digits(p + 17);
      // A decimal character of NUL would make the end of the text a fraction.
      if (p[16] != ':' || second > 59 || dec_char == '\0') return 0;
      f = F_TZ_HOUR;
      if (n >= 21) {
        // Any other decimal character is left to parse_low.
        if (p[19] != dec_char || (dec_char != '.' && dec_char != ',')) return 0;
        const size_t nd = n - 20;
        for (size_t k = 0; k < nd; k++) {
          udint4 dk = digit_of(p[20 + k]);
          if (dk > 9) return 0;
          ns = ns * 10 + dk;
        }
        // With at most nine digits the scaled value stays at or below 999999999 and fits udint4.
        ns *= frac_scale[nd];
        if (info->ifun_datetime_mode == 0) {
          ns -= ns % 1000;
          fd = 6;
        } else {
          fd = 9;
        }
      }
    }
  }
  // Nothing is stored before this point, so after a 0 return parse_low starts with untouched
  // outputs.
  kxtime_store_low(v, year, (sdint4)month, day, (sdint4)hour, (sdint4)minute, (sdint4)second,
                   (sdint4)ns, KXTIME_TZ_NONE);
  // MySQL reports a text that ends after its day as a date.
  *report = (mode == CALC_COMPAT_MYSQL && f == F_HOUR) ? KXTIME_R_DATE : KXTIME_R_DATETIME;
  if (frac_digits != nullptr) *frac_digits = fd;
  if (pos != nullptr) *pos = f;
  return 1;
}

}  // namespace

sdint4 kxtime_check_hour_valid_by_colon(void *env, const char *text, sdint4 colon_pos,
                                        sdint4 *report) {
  // A first colon at position 2 or less follows an hour of one or two digits, as in "12:30", so
  // the text is a time.
  if (colon_pos <= 2) {
    *report = KXTIME_R_TIME;
    return 1;
  }
  // In MySQL mode three digits straight before the first colon are refused, as in "123:45:00". The
  // position is at least 3 here, so the look back stays inside the text.
  if (calc_var_get_compatible_mode(env) == CALC_COMPAT_MYSQL && is_digit(text[colon_pos - 1]) &&
      is_digit(text[colon_pos - 2]) && is_digit(text[colon_pos - 3]))
    return 0;
  return 1;
}

// Reduces a prefixed literal in place to what stands between its quotes: "DATE '2024-01-05'"
// becomes "2024-01-05". Returns 0 when either quote is missing.
sdint4 kxtime_cut_prefix(char *buf, sdint4 prefix_len) {
  sdint4 p = prefix_len;
  while (buf[p] == ' ') p++;
  if (buf[p] != '\'' || buf[p + 1] == '\0') return 0;
  p++;
  size_t n = strlen(buf + p);
  if (n == 0 || buf[p + n - 1] != '\'') return 0;
  // Source and target overlap, hence memmove. The length n - 1 leaves out the closing quote; an
  // empty pair of quotes gives an empty text, which parse_low reports as blank.
  memmove(buf, buf + p, n - 1);
  sdint4 end = (sdint4)n - 1;
  while (end > 0 && buf[end - 1] == ' ') end--;
  buf[end] = '\0';
  return 1;
}

// Leaves the text as it is and returns the shorter length; the caller writes the new terminator.
// Blanks before the Z go too, but just one Z is taken.
sdint4 kxtime_from_char_skip_end_z(const char *text, sdint4 len, sdint4 *utc) {
  *utc = 0;
  while (len > 0 && is_blank(text[len - 1])) len--;
  if (len > 0 && (text[len - 1] == 'Z' || text[len - 1] == 'z')) {
    *utc = 1;
    len--;
    while (len > 0 && is_blank(text[len - 1])) len--;
  }
  return len;
}

sdint4 kxtime_from_char_ex_new2_with_nls(void *env, const char *text, slength len,
                                         const kxtime_info *info, kxtime *v, sdint4 *report,
                                         char dec_char, sdint4 *frac_digits, sdint4 *pos) {
  if (parse_fast(text, len, info, v, report, dec_char, frac_digits, pos)) return 1;
  // The digit count is cleared here because parse_low does not store one when it refuses the text.
  if (frac_digits != nullptr) *frac_digits = 0;
  return parse_low(env, text, len, info, v, report, dec_char, frac_digits, pos, 0);
}

// A return of 0 means the quick path did not decide, not that the text is invalid.
sdint4 kxtime_from_char_fast(const char *text, slength len, const kxtime_info *info, kxtime *v,
                             sdint4 *report, char dec_char, sdint4 *frac_digits, sdint4 *pos) {
  return parse_fast(text, len, info, v, report, dec_char, frac_digits, pos);
}

// Skips the quick path and gives the full parser's own answer.
sdint4 kxtime_from_char_ex_new2_general(void *env, const char *text, slength len,
                                        const kxtime_info *info, kxtime *v, sdint4 *report,
                                        char dec_char, sdint4 *frac_digits, sdint4 *pos) {
  if (frac_digits != nullptr) *frac_digits = 0;
  return parse_low(env, text, len, info, v, report, dec_char, frac_digits, pos, 0);
}

sdint4 kxtime_from_char_ex_new2(void *env, const char *text, slength len, const kxtime_info *info,
                                kxtime *v, sdint4 *report, sdint4 *frac_digits, sdint4 *pos) {
  return kxtime_from_char_ex_new2_with_nls(env, text, len, info, v, report, '.', frac_digits, pos);
}

// Returns 1 or 0 rather than an error code, and blank text counts as read.
sdint4 kxtime_from_char(void *env, const char *text, slength len, kxtime *v) {
  kxtime_info info;
  kxtime_info_set(env, &info, DT_TYPE_UNKNOWN);
  // Must start at 0, because a time report left in it would make the parser read the text as a
  // time.
  sdint4 r = 0;
  return kxtime_from_char_ex_new2(env, text, len, &info, v, &r, nullptr, nullptr);
}

sdint4 kxtime_from_char_ex_info(void *env, const char *text, slength len, const kxtime_info *info,
                                kxtime *v) {
  if (text == nullptr || len == 0) {
    // Null and empty text get the same default value and code that blank text gets from the
    // parser.
    kxtime_store_low(v, 1900, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
    return EC_DT_BLANK;
  }
  sdint4 r = 0;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, nullptr, nullptr))
    return EC_DT_INVALID_DATETIME;
  return (r & KXTIME_R_BLANK) ? EC_DT_BLANK : 0;
}

sdint4 kxtime_from_char_ex(void *env, const char *text, slength len, kxtime *v) {
  kxtime_info info;
  kxtime_info_set(env, &info, DT_TYPE_UNKNOWN);
  // The common layouts straight away (never blank, so 0).
  sdint4 r = 0;
  // The length test keeps empty text away from the quick path, so that it reaches the blank
  // handling in the call below.
  if (len != 0 && parse_fast(text, len, &info, v, &r, '.', nullptr, nullptr)) return 0;
  return kxtime_from_char_ex_info(env, text, len, &info, v);
}

namespace {

// A DATE target refuses a time-only text and a TIME target a date-only one.
// Date-only is the report's bit, or a date-time parse that ended right
// after the day (the report keeps 0 for it outside MySQL mode).
inline bool type_check(sdint4 type, sdint4 r, sdint4 pos) {
  // Callers sort out blank text before relying on this, because a blank text reports F_YEAR as its
  // position and would look like a date-only one.
  if (type == DT_TYPE_DATE && (r & KXTIME_R_TIME)) return false;
  if (type == DT_TYPE_TIME && ((r & KXTIME_R_DATE) || ((r & KXTIME_R_TIME) == 0 && pos <= F_HOUR)))
    return false;
  return true;
}

inline bool type_is_zoned(sdint4 t) {
  return t == DT_TYPE_TIME_TZ || t == DT_TYPE_DATETIME_TZ || t == DT_TYPE_DATETIME2_TZ;
}

// Parses, checks against info->type, supplies a zone and resets v to the target type. adjust
// decides whether blank text may pass as a value.
sdint4 ex2_low(void *env, const char *text, slength len, const kxtime_info *info, kxtime *v,
               sdint4 *frac_digits, bool adjust) {
  sdint4 r = 0, fd = 0, pos = 0;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, &fd, &pos))
    return EC_DT_INVALID_DATETIME;
  if (frac_digits != nullptr) *frac_digits = fd;
  if (r & KXTIME_R_BLANK) {
    // Blank text passes as 1900-01-01 only with adjust, in SQL Server mode, and for a target other
    // than the zoned time. The mode comes from env here, not from info.
    if (!adjust || calc_var_get_compatible_mode(env) != CALC_COMPAT_MSSQL ||
        info->type == DT_TYPE_TIME_TZ)
      return EC_DT_BLANK;
    if (info->type == DT_TYPE_DATETIME_TZ || info->type == DT_TYPE_DATETIME2_TZ) v->tz = 0;
    return 0;
  }
  if (!type_check(info->type, r, pos)) return EC_DT_INVALID_DATETIME;
  // Done before the reset, so kxtime_reset already sees the default zone when the text named none.
  if (!(r & KXTIME_R_ZONE)) v->tz = KXTIME_TZ_DEFAULT;
  return kxtime_reset(env, v, info->type);
}

// Unlike ex2_low, this lets the text influence the resulting type and precision. *type is set at
// once, but *prec only after the checks have passed, so callers should not read it after an error.
sdint4 chg_dtype_low(void *env, const char *text, slength len, const kxtime_info *info, kxtime *v,
                     sdint4 *type, sdint4 *prec, bool adjust) {
  *type = info->type;
  sdint4 r = 0, fd = 0, pos = 0;
  bool time_target = info->type == DT_TYPE_TIME || info->type == DT_TYPE_TIME_TZ;
  sdint4 time_mode = time_target ? calc_var_get_time_mode(env) : 0;
  // Setting the report beforehand makes the parser start at the hour, so digits without a colon
  // are read as a time and not as a year. parse_fast steps aside for such a report.
  if (time_target && time_mode == 1 &&
      (info->compatible_mode == CALC_COMPAT_ORACLE || info->compatible_mode == CALC_COMPAT_MYSQL))
    r = KXTIME_R_TIME;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, &fd, &pos))
    return EC_DT_INVALID_DATETIME;
  if (r & KXTIME_R_BLANK) {
    if (!adjust || info->compatible_mode != CALC_COMPAT_MSSQL || info->type == DT_TYPE_TIME_TZ)
      return EC_DT_BLANK;
    if (info->type == DT_TYPE_DATETIME_TZ || info->type == DT_TYPE_DATETIME2_TZ) v->tz = 0;
    return 0;
  }
  // With this setting a time target in PostgreSQL mode needs more than an hour: a text that stops
  // before its minutes is refused.
  if (time_target && time_mode == 1 && info->compatible_mode == CALC_COMPAT_PG && pos <= F_MINUTE)
    return EC_DT_INVALID_DATETIME;
  if (!type_check(info->type, r, pos)) return EC_DT_INVALID_DATETIME;
  *prec = fd;
  return kxtime_from_char_adjust_dtype_prec(info, r, v, type, prec);
}

}  // namespace

sdint4 kxtime_from_char_ex2(void *env, const char *text, slength len, sdint4 type, kxtime *v,
                            sdint4 *frac_digits) {
  kxtime_info info;
  kxtime_info_set(env, &info, type);
  return ex2_low(env, text, len, &info, v, frac_digits, false);
}

sdint4 kxtime_from_char_ex2_with_info(void *env, const char *text, slength len,
                                      const kxtime_info *info, kxtime *v, sdint4 *frac_digits) {
  return ex2_low(env, text, len, info, v, frac_digits, false);
}

// Same as the variant above, except that blank text may become 1900-01-01 in SQL Server mode.
sdint4 kxtime_from_char_ex2_with_adjust(void *env, const char *text, slength len,
                                        const kxtime_info *info, kxtime *v, sdint4 *frac_digits) {
  return ex2_low(env, text, len, info, v, frac_digits, true);
}

// Differs from ex2_low in two ways: a text without a zone is not given KXTIME_TZ_DEFAULT, and
// blank text ends in EC_DT_BLANK whatever the mode.
sdint4 kxtime_from_char_ex3(void *env, const char *text, slength len, const kxtime_info *info,
                            kxtime *v, sdint4 *frac_digits) {
  sdint4 r = 0, fd = 0, pos = 0;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, &fd, &pos))
    return EC_DT_INVALID_DATETIME;
  if (frac_digits != nullptr) *frac_digits = fd;
  if ((r & KXTIME_R_BLANK) == 0 && !type_check(info->type, r, pos)) return EC_DT_INVALID_DATETIME;
  if (r & KXTIME_R_BLANK) return EC_DT_BLANK;
  return kxtime_reset(env, v, info->type);
}

// Returns 1 or 0; blank text counts as read and takes the zone from info.
sdint4 kxtime_from_char_with_tz_info(void *env, const char *text, slength len,
                                     const kxtime_info *info, kxtime *v) {
  sdint4 r = 0;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, nullptr, nullptr)) return 0;
  // Checked even when the text names its own zone, so info->tz has to be in range for any text.
  if (info->tz < KXTIME_TZ_MIN || info->tz > KXTIME_TZ_MAX) return 0;
  if (!(r & KXTIME_R_ZONE)) v->tz = info->tz;
  return 1;
}

sdint4 kxtime_from_char_with_tz(void *env, const char *text, slength len, sdint4 tz, kxtime *v) {
  kxtime_info info;
  // The unknown type is not a zoned one, so the given tz is kept as passed and not replaced by the
  // environment's zone.
  kxtime_info_set_with_tz(env, &info, DT_TYPE_UNKNOWN, tz);
  return kxtime_from_char_with_tz_info(env, text, len, &info, v);
}

// Same zone rule as kxtime_from_char_with_tz_info, but with error codes; blank text is reported
// before the zone in info is checked.
sdint4 kxtime_from_char_with_tz2(void *env, const char *text, slength len, const kxtime_info *info,
                                 kxtime *v) {
  sdint4 r = 0;
  if (!kxtime_from_char_ex_new2(env, text, len, info, v, &r, nullptr, nullptr))
    return EC_DT_INVALID_DATETIME;
  if (r & KXTIME_R_BLANK) return EC_DT_BLANK;
  if (info->tz < KXTIME_TZ_MIN || info->tz > KXTIME_TZ_MAX) return EC_DT_TZ;
  if (!(r & KXTIME_R_ZONE)) v->tz = info->tz;
  return 0;
}

sdint4 kxtime_from_char_with_chg_dtype(void *env, const char *text, slength len,
                                       const kxtime_info *info, kxtime *v, sdint4 *type,
                                       sdint4 *prec) {
  return chg_dtype_low(env, text, len, info, v, type, prec, false);
}

sdint4 kxtime_from_char_with_chg_dtype_with_adjust(void *env, const char *text, slength len,
                                                   const kxtime_info *info, kxtime *v, sdint4 *type,
                                                   sdint4 *prec) {
  return chg_dtype_low(env, text, len, info, v, type, prec, true);
}

// Picks the type the text calls for within the target's family. A DATETIME target with a zone in
// the text and 6 fraction digits becomes DATETIME_TZ with precision 6 in microsecond mode.
sdint4 kxtime_from_char_adjust_dtype_prec(const kxtime_info *info, sdint4 report, kxtime *v,
                                          sdint4 *type, sdint4 *prec) {
  sdint4 q = *prec;
  bool zone = (report & KXTIME_R_ZONE) != 0;
  // Nine digits in the fraction, or mode 1 whatever the fraction, select the nanosecond types.
  bool nano = info->ifun_datetime_mode == 1 || q == 9;
  switch (info->type) {
    case DT_TYPE_TIME:
    case DT_TYPE_TIME_TZ:
      *type = zone ? DT_TYPE_TIME_TZ : DT_TYPE_TIME;
      *prec = 6;
      break;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME_TZ:
    case DT_TYPE_DATETIME2:
    case DT_TYPE_DATETIME2_TZ:
      if (zone)
        *type = nano ? DT_TYPE_DATETIME2_TZ : DT_TYPE_DATETIME_TZ;
      else
        *type = nano ? DT_TYPE_DATETIME2 : DT_TYPE_DATETIME;
      *prec = nano ? 9 : 6;
      break;
    default:
      *type = info->type;
      *prec = q > 9 ? 9 : q;
      break;
  }
  // The reset uses the type just chosen, not info->type, so a zone found in the text is matched by
  // a zoned type.
  return kxtime_reset_low(info->compatible_mode, v, *type, 0);
}

sdint4 kxtime_tz_from_char_with_dtype_adjust(void *env, const char *text, slength len,
                                             const kxtime_info *info, kxtime *v, sdint4 *prec) {
  sdint4 type;
  sdint4 rc = kxtime_from_char_with_chg_dtype_with_adjust(env, text, len, info, v, &type, prec);
  // Only negative codes are put on the error stack; EC_DT_BLANK goes back to the caller without an
  // entry.
  if (rc < 0) {
    kxerr_stk_push((rt_env *)env, rc, "kxtime_tz_from_char_with_dtype_adjust", 5);
    return rc;
  }
  if (rc == EC_DT_BLANK) return rc;
  // A text without a zone is taken to be in the zone of info; one with a zone keeps its own.
  if (!type_is_zoned(type)) v->tz = info->tz;
  // The parse may have settled on another type of the family, so v is brought back to the type the
  // caller asked for.
  if (type != info->type) kxtime_reset(env, v, info->type);
  return rc;
}

sdint4 kxtime_ltz_from_char(void *env, const char *text, slength len, const kxtime_info *info,
                            kxtime *v, sdint4 scale) {
  sdint4 type, prec = 0;
  sdint4 rc = kxtime_from_char_with_chg_dtype(env, text, len, info, v, &type, &prec);
  if (rc < 0 || rc == EC_DT_BLANK) return rc;
  if (type_is_zoned(type)) {
    kxtime moved;
    // Moves the value from the zone of the text to that of info: 02:00 at offset 0 with info->tz
    // 480 becomes 10:00. The result goes to a separate variable, so v is not replaced if the step
    // fails.
    rc = kxtime_add_by_fmt(env, *v, KXTIME_UNIT_MINUTE, (sdint8)info->tz - v->tz, &moved);
    if (rc != 0) return rc;
    *v = moved;
  }
  // Rounds only when the text carried more digits than the scale allows. The local-zone flag is
  // taken out of scale first, leaving the rounding call a scale without it.
  if ((scale & KXTIME_SCALE_PREC_MASK) < prec) {
    kxtime rounded;
    rc = kxtime_round_by_prec(env, *v, scale & ~KXTIME_SCALE_LTZ, &rounded);
    if (rc < 0) return rc;
    *v = rounded;
  }
  return 0;
}
