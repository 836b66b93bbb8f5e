// Field access, validation, clock, comparison and text of the packed
// date-time forms. See kxtime_pack.h.
#include "calc/kxtime_pack.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "calc/kxtime.h"
#include "calc/kxtime_parse.h"
#include "os/os_time.h"

namespace {

// Reads and writes date and time fields inside packed bytes, and converts those bytes to and from
// clock seconds, text and day or second counts. The getters and setters go through one bit reader
// and one bit writer; an ns_flag picks a 20-bit microsecond or a 30-bit nanosecond fraction and
// must match the form the bytes were built in. Building clears the bytes and then sets the fields,
// while range checks sit in separate validators the caller has to run. Clock and text conversions
// go through the 8-byte form, whose fields are read as local time.
inline sdint4 frac_width(sdint4 ns_flag) { return ns_flag ? 30 : 20; }
// The bit fields can hold more than a legal fraction (20 bits reach 1048575, 30 bits reach
// 1073741823), so validation compares against these limits.
inline udint4 frac_max(sdint4 ns_flag) { return ns_flag ? 999999999u : 999999u; }

// Time bit positions count from the start of the time part, so a datetime pointer has to pass
// through here before a kx_time_ function gets it.
inline const udbyte *time_of(const udbyte *dt) { return dt + KXDT_TIME_OFFSET; }
inline udbyte *time_of(udbyte *dt) { return dt + KXDT_TIME_OFFSET; }

// One value unpacked; f is in microseconds or nanoseconds, depending on the ns that read_all was
// given.
struct fields {
  sdint4 y, mo, d, h, mi, s, f;
};

// With ns set the fraction reaches into the ninth byte, so dt must then be the 9-byte form.
fields read_all(const udbyte *dt, sdint4 ns) {
  fields x;
  x.y = kxdt_getyear(dt);
  x.mo = kx_date_get_month(dt);
  x.d = kx_date_get_day(dt);
  kx_time_decode_low(time_of(dt), ns, &x.h, &x.mi, &x.s, &x.f);
  return x;
}

// struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes year 2024,
// month 1.
void from_tm(const struct tm &t, sdint4 usec, udbyte *out) {
  kxdt_encode(nullptr, out, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
              t.tm_sec, usec);
}

inline sdint4 cmp3(sdint4 a, sdint4 b) { return a < b ? -1 : a > b ? 1 : 0; }

// Fraction digits with the trailing zeros cut; nothing when it is 0.
sdint4 put_frac(char *text, sdint4 at, sdint4 cap, sdint4 f, sdint4 digits) {
  // A zero fraction adds not even the point, so whole seconds end at the seconds.
  if (f == 0) return at;
  // Leading zeros are padded because they carry value: f 5000 with 6 digits gives ".005000", which
  // is then cut to ".005".
  sdint4 n = snprintf(text + at, (size_t)(cap - at), ".%0*d", digits, f);
  if (n < 0) return at;
  // snprintf returns the length it wanted to write, so a cut-off text needs its end pulled back to
  // the last character stored.
  sdint4 end = at + (n < cap - at ? n : cap - at - 1);
  while (end > at + 2 && text[end - 1] == '0') --end;
  // The cut stops at at + 2, so the point keeps at least one digit after it.
  text[end] = '\0';
  return end;
}

// Prints the raw fields without validating them and returns 1 even for a damaged value, unlike
// kx_date_to_char and kx_time_to_char.
sdint4 dt_to_char(const udbyte *dt, sdint4 ns, char *text) {
  fields x = read_all(dt, ns);
  // The longest output is "-22768-15-31 31:63:63", 21 characters; a point and ten fraction digits
  // bring it to 32, which leaves room in the 40-byte buffer.
  sdint4 n = snprintf(text, KXDT_CHAR_BUF_LEN, "%d-%02d-%02d %02d:%02d:%02d", x.y, x.mo, x.d, x.h,
                      x.mi, x.s);
  if (n < 0) n = 0;
  put_frac(text, n, KXDT_CHAR_BUF_LEN, x.f, ns ? 9 : 6);
  return 1;
}

}  // namespace

// Bits are numbered from the lowest bit of the first byte. The bytes holding the field are
// gathered into one word, low byte first, then shifted and masked. The month (position 15, width
// 4) starts at bit 7 of byte 1 and takes (7 + 4 + 7) / 8 = 2 bytes.
udint4 kxdt_getbit(const udbyte *bytes, udint4 pos, udint4 width) {
  if (width == 0 || width > 32) return 0;
  const udbyte *p = bytes + pos / 8;
  udint4 sh = pos % 8;
  udint4 nbytes = (sh + width + 7) / 8;
  if (nbytes > 5) return 0;
  udint8 w = 0;
  for (udint4 i = 0; i < nbytes; ++i) w |= (udint8)p[i] << (8 * i);
  // The 1 has to be 64 bits wide, as a shift by width 32 would be undefined on a 32-bit value.
  return (udint4)((w >> sh) & ((1ull << width) - 1));
}

// Reads the covering bytes, replaces the field and writes them back, so neighbouring fields in the
// same bytes survive. A width outside 1..32 leaves the bytes unchanged.
void kxdt_setbit(udbyte *bytes, udint4 pos, udint4 width, udint4 value) {
  if (width == 0 || width > 32) return;
  udbyte *p = bytes + pos / 8;
  udint4 sh = pos % 8;
  udint4 nbytes = (sh + width + 7) / 8;
  if (nbytes > 5) return;
  udint8 w = 0;
  for (udint4 i = 0; i < nbytes; ++i) w |= (udint8)p[i] << (8 * i);
  udint8 mask = ((1ull << width) - 1) << sh;
  // Bits of value beyond the width are masked off: 16 written to the 4-bit month stores 0 instead
  // of spilling into the day.
  w = (w & ~mask) | (((udint8)value << sh) & mask);
  for (udint4 i = 0; i < nbytes; ++i) p[i] = (udbyte)(w >> (8 * i));
}

// Both functions return pointers into the caller's own buffer; the date part needs no offset
// because it comes first.
udbyte *kxdt_get_date_from_datetime(udbyte *bytes) { return bytes; }
udbyte *kxdt_get_time_from_datetime(udbyte *bytes) { return bytes + KXDT_TIME_OFFSET; }

// The year is a 15-bit number in which stored values above 9999 stand for negative years: -5 is
// stored as 32763, and 32763 - 32768 gives -5 back.
sdint4 kxdt_getyear(const udbyte *date) {
  // The mask drops the top bit of byte 1, which is the lowest bit of the month.
  sdint4 v = (sdint4)((date[0] | (date[1] << 8)) & 0x7FFF);
  return v <= 9999 ? v : v - 32768;
}
sdint4 kx_date_get_year(const udbyte *date) { return kxdt_getyear(date); }
sdint4 kx_date_get_month(const udbyte *date) {
  return (sdint4)kxdt_getbit(date, KXDT_POS_MONTH, 4);
}
sdint4 kx_date_get_day(const udbyte *date) { return (sdint4)kxdt_getbit(date, KXDT_POS_DAY, 5); }
sdint4 kx_time_get_hour(const udbyte *time) { return (sdint4)kxdt_getbit(time, KXDT_POS_HOUR, 5); }
sdint4 kx_time_get_min(const udbyte *time) { return (sdint4)kxdt_getbit(time, KXDT_POS_MIN, 6); }
sdint4 kx_time_get_sec(const udbyte *time) { return (sdint4)kxdt_getbit(time, KXDT_POS_SEC, 6); }
// Despite its name this returns microseconds, or nanoseconds when ns_flag is set.
sdint4 kx_time_get_msec_low(const udbyte *time, sdint4 ns_flag) {
  return (sdint4)kxdt_getbit(time, KXDT_POS_FRAC, (udint4)frac_width(ns_flag));
}
sdint4 kx_time_get_msec(const udbyte *time) { return kx_time_get_msec_low(time, 0); }

// The date part opens both datetime forms, so dt itself serves as the date pointer; the time
// getters below have to move it first.
sdint4 kxdt_get_year_low(const udbyte *dt) { return kxdt_getyear(dt); }
sdint4 kxdt_get_month_low(const udbyte *dt) { return kx_date_get_month(dt); }
sdint4 kxdt_get_day_low(const udbyte *dt) { return kx_date_get_day(dt); }
sdint4 kxdt_get_hour_low(const udbyte *dt) { return kx_time_get_hour(time_of(dt)); }
sdint4 kxdt_get_min_low(const udbyte *dt) { return kx_time_get_min(time_of(dt)); }
sdint4 kxdt_get_sec_low(const udbyte *dt) { return kx_time_get_sec(time_of(dt)); }
sdint4 kxdt_get_msec_low(const udbyte *dt, sdint4 ns_flag) {
  return kx_time_get_msec_low(time_of(dt), ns_flag);
}

// The env argument of these wrappers is ignored; they do nothing but forward to the _low getters.
sdint4 kxdt_get_year(void *, const udbyte *dt) { return kxdt_get_year_low(dt); }
sdint4 kxdt_get_month(void *, const udbyte *dt) { return kxdt_get_month_low(dt); }
sdint4 kxdt_get_day(void *, const udbyte *dt) { return kxdt_get_day_low(dt); }
sdint4 kxdt_get_hour(void *, const udbyte *dt) { return kxdt_get_hour_low(dt); }
sdint4 kxdt_get_min(void *, const udbyte *dt) { return kxdt_get_min_low(dt); }
sdint4 kxdt_get_sec(void *, const udbyte *dt) { return kxdt_get_sec_low(dt); }
sdint4 kxdt_get_msec(void *, const udbyte *dt) { return kxdt_get_msec_low(dt, 0); }
// Both datetime forms place year to second at the same bits, so the kxdt2 getters differ from the
// kxdt ones in the fraction alone.
sdint4 kxdt2_get_year(void *, const udbyte *dt) { return kxdt_get_year_low(dt); }
sdint4 kxdt2_get_month(void *, const udbyte *dt) { return kxdt_get_month_low(dt); }
sdint4 kxdt2_get_day(void *, const udbyte *dt) { return kxdt_get_day_low(dt); }
sdint4 kxdt2_get_hour(void *, const udbyte *dt) { return kxdt_get_hour_low(dt); }
sdint4 kxdt2_get_min(void *, const udbyte *dt) { return kxdt_get_min_low(dt); }
sdint4 kxdt2_get_sec(void *, const udbyte *dt) { return kxdt_get_sec_low(dt); }
sdint4 kxdt2_get_msec(void *, const udbyte *dt) { return kxdt_get_msec_low(dt, 1); }

// The 16th bit written is the sign of a negative year and lands on the month's lowest bit. After
// changing the year of an existing value, set the month again: with year 2024 a month of 3 would
// read back as 2.
void kx_date_set_year(udbyte *date, sdint4 year) {
  kxdt_setbit(date, KXDT_POS_YEAR, 16, (udint4)year);
}
void kx_date_set_month(udbyte *date, sdint4 month) {
  kxdt_setbit(date, KXDT_POS_MONTH, 4, (udint4)month);
}
void kx_date_set_day(udbyte *date, sdint4 day) { kxdt_setbit(date, KXDT_POS_DAY, 5, (udint4)day); }
void kx_time_set_hour(udbyte *time, sdint4 hour) {
  kxdt_setbit(time, KXDT_POS_HOUR, 5, (udint4)hour);
}
void kx_time_set_min(udbyte *time, sdint4 minute) {
  kxdt_setbit(time, KXDT_POS_MIN, 6, (udint4)minute);
}
void kx_time_set_sec(udbyte *time, sdint4 second) {
  kxdt_setbit(time, KXDT_POS_SEC, 6, (udint4)second);
}
// ns_flag decides how many bits are overwritten, so a nanosecond write needs the 6-byte time part.
void kx_time_set_msec_low(udbyte *time, sdint4 fraction, sdint4 ns_flag) {
  kxdt_setbit(time, KXDT_POS_FRAC, (udint4)frac_width(ns_flag), (udint4)fraction);
}
void kx_time_set_msec(udbyte *time, sdint4 usec) { kx_time_set_msec_low(time, usec, 0); }

void kxdt_set_year(udbyte *dt, sdint4 year) { kx_date_set_year(dt, year); }
void kxdt_set_month(udbyte *dt, sdint4 month) { kx_date_set_month(dt, month); }
void kxdt_set_day(udbyte *dt, sdint4 day) { kx_date_set_day(dt, day); }
void kxdt_set_hour(udbyte *dt, sdint4 hour) { kx_time_set_hour(time_of(dt), hour); }
void kxdt_set_min(udbyte *dt, sdint4 minute) { kx_time_set_min(time_of(dt), minute); }
void kxdt_set_sec(udbyte *dt, sdint4 second) { kx_time_set_sec(time_of(dt), second); }
void kxdt_set_msec_low(udbyte *dt, sdint4 fraction, sdint4 ns_flag) {
  kx_time_set_msec_low(time_of(dt), fraction, ns_flag);
}
void kxdt_set_msec(udbyte *dt, sdint4 usec) { kxdt_set_msec_low(dt, usec, 0); }
void kxdt2_set_msec(udbyte *dt, sdint4 nsec) { kxdt_set_msec_low(dt, nsec, 1); }

// Returns 0 for a date that exists in the calendar, and also for the all-zero date that the clear
// functions produce.
sdint4 kxdt_date_validate(void *env, const udbyte *date) {
  sdint4 y = kxdt_getyear(date), m = kx_date_get_month(date), d = kx_date_get_day(date);
  if (y == 0 && m == 0 && d == 0) return 0;
  // The month is checked before the next test hands it to kxtime_month_end_day, so that call sees
  // a month of 1..12.
  if (y < KXTIME_YEAR_MIN || y > KXTIME_YEAR_MAX || m < 1 || m > 12) return EC_DT_INVALID_PACKED;
  if (d < 1 || d > kxtime_month_end_day(env, y, m)) return EC_DT_INVALID_PACKED;
  return 0;
}

// The fields are unsigned bit groups, so upper limits suffice; without them an hour could read as
// 31 and a minute or second as 63.
sdint4 kxdt_time_validate_low(const udbyte *time, sdint4 ns_flag) {
  if (kx_time_get_hour(time) > 23 || kx_time_get_min(time) > 59 || kx_time_get_sec(time) > 59 ||
      (udint4)kx_time_get_msec_low(time, ns_flag) > frac_max(ns_flag))
    return EC_DT_INVALID_PACKED;
  return 0;
}
sdint4 kxdt_time_validate(const udbyte *time) { return kxdt_time_validate_low(time, 0); }
sdint4 kxdt2_time_validate(const udbyte *time) { return kxdt_time_validate_low(time, 1); }

// The date is judged first and its error code wins; the time part is looked at only when the date
// passed.
sdint4 kxdt_datetime_validate_low(void *env, const udbyte *dt, sdint4 ns_flag) {
  sdint4 rc = kxdt_date_validate(env, dt);
  return rc ? rc : kxdt_time_validate_low(time_of(dt), ns_flag);
}
sdint4 kxdt_datetime_validate(void *env, const udbyte *dt) {
  return kxdt_datetime_validate_low(env, dt, 0);
}
sdint4 kxdt2_datetime_validate(void *env, const udbyte *dt) {
  return kxdt_datetime_validate_low(env, dt, 1);
}

void kxdt_clear_dt_info(udbyte *dt, sdint4 ns_flag) {
  memset(dt, 0, ns_flag ? KXDT2_LEN : KXDT_LEN);
}
void kxdt_clear_date_info(udbyte *date) { memset(date, 0, KX_DATE_LEN); }

// Clearing first also zeroes the bits no field uses (3 of the 64 in kxdt, 1 of the 72 in kxdt2),
// so values with equal fields have equal bytes.
void kxdt_encode_low(void *, udbyte *dt, sdint4 ns_flag, sdint4 year, sdint4 month, sdint4 day,
                     sdint4 hour, sdint4 minute, sdint4 second, sdint4 fraction) {
  kxdt_clear_dt_info(dt, ns_flag);
  // The year has to come before the month, since its write also covers the month's lowest bit.
  kxdt_set_year(dt, year);
  kxdt_set_month(dt, month);
  kxdt_set_day(dt, day);
  kxdt_set_hour(dt, hour);
  kxdt_set_min(dt, minute);
  kxdt_set_sec(dt, second);
  kxdt_set_msec_low(dt, fraction, ns_flag);
}
void kxdt_encode(void *env, udbyte *dt, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                 sdint4 minute, sdint4 second, sdint4 usec) {
  kxdt_encode_low(env, dt, 0, year, month, day, hour, minute, second, usec);
}
void kxdt2_encode(void *env, udbyte *dt, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                  sdint4 minute, sdint4 second, sdint4 nsec) {
  kxdt_encode_low(env, dt, 1, year, month, day, hour, minute, second, nsec);
}
// Same rule as kxdt_encode_low, applied to the 3 bytes of a bare date: clear, then year before
// month.
void kxdt_date_encode(udbyte *date, sdint4 year, sdint4 month, sdint4 day) {
  kxdt_clear_date_info(date);
  kx_date_set_year(date, year);
  kx_date_set_month(date, month);
  kx_date_set_day(date, day);
}

void kx_date_decode(void *, const udbyte *date, sdint4 *year, sdint4 *month, sdint4 *day) {
  *year = kxdt_getyear(date);
  *month = kx_date_get_month(date);
  *day = kx_date_get_day(date);
}
void kx_time_decode_low(const udbyte *time, sdint4 ns_flag, sdint4 *hour, sdint4 *minute,
                        sdint4 *second, sdint4 *fraction) {
  *hour = kx_time_get_hour(time);
  *minute = kx_time_get_min(time);
  *second = kx_time_get_sec(time);
  *fraction = kx_time_get_msec_low(time, ns_flag);
}
void kx_time_decode(const udbyte *time, sdint4 *hour, sdint4 *minute, sdint4 *second,
                    sdint4 *usec) {
  kx_time_decode_low(time, 0, hour, minute, second, usec);
}
// Takes the fields apart without validating, so a damaged value yields out-of-range numbers rather
// than an error.
void kxdt_decode(void *env, const udbyte *dt, sdint4 *year, sdint4 *month, sdint4 *day,
                 sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *usec) {
  kx_date_decode(env, dt, year, month, day);
  kx_time_decode_low(time_of(dt), 0, hour, minute, second, usec);
}
void kxdt2_decode(void *env, const udbyte *dt, sdint4 *year, sdint4 *month, sdint4 *day,
                  sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *nsec) {
  kx_date_decode(env, dt, year, month, day);
  kx_time_decode_low(time_of(dt), 1, hour, minute, second, nsec);
}

void kxdt_from_time_ex(void *, sdint8 secs, sdint4 usec, udbyte *out) {
  time_t t = (time_t)secs;
  struct tm tm_v;
  // If the seconds cannot be turned into a calendar date, the output becomes the all-zero value
  // and the caller gets no error code.
  if (localtime_r(&t, &tm_v) == nullptr) {
    kxdt_clear_dt_info(out, 0);
    return;
  }
  from_tm(tm_v, usec, out);
}
void kxdt_from_time(void *env, sdint8 secs, udbyte *out) { kxdt_from_time_ex(env, secs, 0, out); }

// Whole seconds, with a fraction of 0; kxdt_now_ex adds the microseconds.
kxdt kxdt_now(void *env) {
  kxdt r;
  kxdt_from_time(env, kx_local_time(env), r.b);
  return r;
}

kxdt kxdt_now_ex(void *env) {
  sdint8 secs = kx_local_time(env);
  // Zeroed first, because the result of the clock call is ignored: if it stores nothing, the
  // fraction is 0.
  struct timeval tv = {};
  (void)utl_gettimeofday(&tv, nullptr);
  kxdt r;
  kxdt_from_time_ex(env, secs, (sdint4)tv.tv_usec, r.b);
  return r;
}

// The fraction is dropped; char_to_time adds it back from the packed bytes. mktime gives -1 for a
// time it cannot represent.
sdint8 kxdt_to_time(void *, const udbyte *dt) {
  fields x = read_all(dt, 0);
  struct tm t = {};
  t.tm_year = x.y - 1900;
  t.tm_mon = x.mo - 1;
  t.tm_mday = x.d;
  t.tm_hour = x.h;
  t.tm_min = x.mi;
  t.tm_sec = x.s;
  // A negative value makes mktime work out daylight saving itself; a fixed 0 would shift summer
  // times by the saving.
  t.tm_isdst = -1;
  return (sdint8)mktime(&t);
}

sdint4 kx_get_millisec(void) {
  struct timeval tv = {};
  (void)utl_gettimeofday(&tv, nullptr);
  return (sdint4)(tv.tv_usec / 1000);
}

// secs may be null. When it is given, seconds and microseconds come from the same clock reading
// and belong together.
sdint4 kx_get_micro_sec(sdint8 *secs) {
  struct timeval tv = {};
  (void)utl_gettimeofday(&tv, nullptr);
  if (secs) *secs = (sdint8)tv.tv_sec;
  return (sdint4)tv.tv_usec;
}

sdint8 kx_get_time_with_micro(void) {
  sdint8 secs = 0;
  sdint4 usec = kx_get_micro_sec(&secs);
  // Microseconds stay below 1048576, so they fit in the 20 low bits and never touch the seconds: 1
  // second and 5 microseconds give 1048581.
  return (sdint8)(((udint8)secs << KX_TIME_MICRO_SHIFT) | (udint8)usec);
}

// The shift keeps the sign and rounds down, so times before 1970 come apart correctly: -48577
// splits into -1 second and 999999 microseconds.
void kx_time_with_micro_split(sdint8 t, sdint8 *secs, sdint4 *usec) {
  *secs = t >> KX_TIME_MICRO_SHIFT;
  *usec = (sdint4)(t & ((1 << KX_TIME_MICRO_SHIFT) - 1));
}

// text must end in NUL. out is written only when the parse code is 0.
sdint4 kxdt_from_char(void *env, const char *text, udbyte *out) {
  kxtime v = {};
  sdint4 rc = kxtime_from_char_ex(env, text, (slength)strlen(text), &v);
  if (rc == 0) kxdt_encode_fast(v, out);
  return rc;
}

// The text goes through the packed form: its fields are taken as local time for the seconds, and
// its fraction fills the low 20 bits.
sdint4 char_to_time(void *env, const char *text, sdint8 *out) {
  udbyte b[KXDT_LEN];
  sdint4 rc = kxdt_from_char(env, text, b);
  if (rc != 0) return rc;
  *out = (sdint8)(((udint8)kxdt_to_time(env, b) << KX_TIME_MICRO_SHIFT) |
                  (udint8)kxdt_get_msec_low(b, 0));
  return 0;
}

// The reverse of char_to_time. Seconds that cannot be converted print as "0-00-00 00:00:00".
sdint4 time_to_char(void *env, sdint8 t, char *text) {
  sdint8 secs;
  sdint4 usec;
  kx_time_with_micro_split(t, &secs, &usec);
  udbyte b[KXDT_LEN];
  kxdt_from_time_ex(env, secs, usec, b);
  return kxdt_to_char(env, b, text, 0);
}

// Dates are compared field by field because the packed bytes run low byte first and hold negative
// years as large numbers, so byte order is not date order.
sdint4 kxdt_date_cmp(void *, const udbyte *a, const udbyte *b) {
  sdint4 c = cmp3(kxdt_getyear(a), kxdt_getyear(b));
  if (!c) c = cmp3(kx_date_get_month(a), kx_date_get_month(b));
  if (!c) c = cmp3(kx_date_get_day(a), kx_date_get_day(b));
  return c;
}

// Both sides must be in the form ns_flag names, or the fractions are read with the wrong width.
sdint4 kxdt_time_cmp_low(const udbyte *a, const udbyte *b, sdint4 ns_flag) {
  sdint4 c = cmp3(kx_time_get_hour(a), kx_time_get_hour(b));
  if (!c) c = cmp3(kx_time_get_min(a), kx_time_get_min(b));
  if (!c) c = cmp3(kx_time_get_sec(a), kx_time_get_sec(b));
  if (!c) c = cmp3(kx_time_get_msec_low(a, ns_flag), kx_time_get_msec_low(b, ns_flag));
  return c;
}
sdint4 kxdt_time_cmp(const udbyte *a, const udbyte *b) { return kxdt_time_cmp_low(a, b, 0); }
sdint4 kxdt2_time_cmp(const udbyte *a, const udbyte *b) { return kxdt_time_cmp_low(a, b, 1); }

sdint4 kxdt_cmp(void *env, const udbyte *a, const udbyte *b) {
  sdint4 c = kxdt_date_cmp(env, a, b);
  return c ? c : kxdt_time_cmp(time_of(a), time_of(b));
}

// Days from 1 January of y0 to date: 0 for that day itself and -1 for a date before it, however
// far back. 2024-03-01 counted from 2023 gives 365 + 31 + 28 + 0 + 1 = 425.
sdint4 kx_date_n_days_from_year(void *env, const udbyte *date, sdint4 y0) {
  udbyte jan1[KX_DATE_LEN];
  kxdt_date_encode(jan1, y0, 1, 1);
  sdint4 c = kxdt_date_cmp(env, date, jan1);
  if (c <= 0) return c < 0 ? -1 : 0;
  sdint4 y = kxdt_getyear(date), m = kx_date_get_month(date), d = kx_date_get_day(date);
  if (m < 1 || m > 12) m = m < 1 ? 1 : 12;  // a damaged month reads no table slot outside
  sdint4 n = 365 * (y - y0);
  // Covers the leap days of the full years y0 to y - 1; the one in the date's own year is added at
  // the end, and only from March on.
  for (sdint4 k = y0; k < y; ++k) n += kxtime_is_leap_year(env, k) ? 1 : 0;
  static const sdint4 day_of_manth_array[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (sdint4 k = 1; k < m; ++k) n += day_of_manth_array[k];
  n += d - 1;
  if (m >= 3 && kxtime_is_leap_year(env, y)) n += 1;
  return n;
}

// Counting from the earlier of the two years keeps valid dates clear of the -1 result. 2024-03-01
// minus 2023-12-31 is 425 - 364 = 61; the result is positive when a is later.
sdint4 kx_date_diff_day(void *env, const udbyte *a, const udbyte *b) {
  sdint4 ya = kxdt_getyear(a), yb = kxdt_getyear(b);
  sdint4 y0 = ya < yb ? ya : yb;
  return kx_date_n_days_from_year(env, a, y0) - kx_date_n_days_from_year(env, b, y0);
}
sdint4 kxdt_diff_day(void *env, const udbyte *a, const udbyte *b) {
  return kx_date_diff_day(env, a, b);
}

sdint4 kx_time_nsecs_from_midnight(const udbyte *time) {
  return kx_time_get_hour(time) * 3600 + kx_time_get_min(time) * 60 + kx_time_get_sec(time);
}
sdint4 kx_time_diff_sec(const udbyte *a, const udbyte *b) {
  return kx_time_nsecs_from_midnight(a) - kx_time_nsecs_from_midnight(b);
}

// Whole seconds from b to a, ignoring fractions, held at the ends of the sdint4 range instead of
// wrapping.
sdint4 kxdt_diff_sec(void *env, const udbyte *a, const udbyte *b) {
  sdint4 d = kxdt_diff_day(env, a, b);
  // 24855 days are 2147472000 seconds, the largest day count whose product still fits in sdint4.
  if (d > 24855) return 2147483647;
  if (d < -24855) return (sdint4)-2147483648LL;
  sdint4 t = kx_time_diff_sec(time_of(a), time_of(b));
  sdint4 s = 86400 * d;
  // The room left is found by subtraction, so the test itself cannot overflow: at 24855 days, up
  // to 11647 more seconds fit.
  if (s > 0 && t > 0 && t > 2147483647 - s) return 2147483647;
  if (s < 0 && t < 0 && t < (sdint4)-2147483648LL - s) return (sdint4)-2147483648LL;
  return s + t;
}

// Numbers the day from the start of year 1 with the Gregorian leap rule and takes the remainder by
// 7. For 2024-01-01 that is 1 + 2023 + 505 - 20 + 5 = 2514, remainder 1, a Monday.
sdint4 kx_date_day_of_week(void *env, const udbyte *date) {
  sdint8 y = kxdt_getyear(date);
  sdint4 m = kx_date_get_month(date), d = kx_date_get_day(date);
  sdint8 days_before = 0;
  // This range test also guards the table index; January and a damaged month add no days.
  if (m >= 2 && m <= 12) {
    days_before = global_days_befor_month[m - 1];
    if (m >= 3 && kxtime_is_leap_year(env, (sdint4)y)) days_before += 1;
  }
  sdint8 w = days_before + d + (y - 1) + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
  return (sdint4)((udint4)w % 7u);
}
sdint4 kxdt_day_of_week(void *env, const udbyte *dt) { return kx_date_day_of_week(env, dt); }

sdint4 kxdt_to_char(void *, const udbyte *dt, char *text, sdint4) {
  return dt_to_char(dt, 0, text);
}
sdint4 kxdt2_to_char(void *, const udbyte *dt, char *text, sdint4) {
  return dt_to_char(dt, 1, text);
}

// Validates first and returns 0 with text untouched for a bad date. The all-zero date is accepted
// and prints as "0-00-00".
sdint4 kx_date_to_char(void *env, const udbyte *date, char *text) {
  if (kxdt_date_validate(env, date) != 0) return 0;
  snprintf(text, KXDT_CHAR_BUF_LEN, "%d-%02d-%02d", kxdt_getyear(date), kx_date_get_month(date),
           kx_date_get_day(date));
  return 1;
}

// As for dates, an invalid time returns 0 and leaves text alone. The fraction is read as
// microseconds.
sdint4 kx_time_to_char(const udbyte *time, char *text) {
  if (kxdt_time_validate(time) != 0) return 0;
  sdint4 h, mi, s, f;
  kx_time_decode(time, &h, &mi, &s, &f);
  sdint4 n = snprintf(text, KXDT_CHAR_BUF_LEN, "%02d:%02d:%02d", h, mi, s);
  put_frac(text, n, KXDT_CHAR_BUF_LEN, f, 6);
  return 1;
}

namespace {

struct style_fmt {
  sdint2 style;
  const char *plain;
  const char *zoned;  // null: the same as plain
};

// Searched from the top by number, so the order of the rows is free as long as no style number
// appears twice.
const style_fmt k_styles[] = {
    {0, "mon dd yyyy hh:mi AM", "mon dd yyyy hh:mi AM TZH:TZM"},
    {100, "mon dd yyyy hh:mi AM", "mon dd yyyy hh:mi AM TZH:TZM"},
    {1, "mm/dd/yy", nullptr},
    {2, "yy.mm.dd", nullptr},
    {3, "dd/mm/yy", nullptr},
    {4, "dd.mm.yy", nullptr},
    {5, "dd-mm-yy", nullptr},
    {6, "dd mon yy", nullptr},
    {7, "Mon dd, yy", nullptr},
    {8, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
    {24, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
    {108, "hh24:mi:ss", "hh24:mi:ss TZH:TZM"},
    {9, "mon dd yyyy hh:mi:ss.ms AM", "mon dd yyyy hh:mi:ss.ms AM TZH:TZM"},
    {109, "mon dd yyyy hh:mi:ss.ms AM", "mon dd yyyy hh:mi:ss.ms AM TZH:TZM"},
    {10, "mm-dd-yy", nullptr},
    {11, "yy/mm/dd", nullptr},
    {12, "yymmdd", nullptr},
    {13, "dd mon yyyy hh24:mi:ss.ms", "dd mon yyyy hh24:mi:ss.ms TZH:TZM"},
    {113, "dd mon yyyy hh24:mi:ss.ms", "dd mon yyyy hh24:mi:ss.ms TZH:TZM"},
    {14, "hh24:mi:ss.ms", "hh24:mi:ss.ms TZH:TZM"},
    {114, "hh24:mi:ss.ms", "hh24:mi:ss.ms TZH:TZM"},
    {20, "yyyy-mm-dd hh24:mi:ss", "yyyy-mm-dd hh24:mi:ss TZH:TZM"},
    {120, "yyyy-mm-dd hh24:mi:ss", "yyyy-mm-dd hh24:mi:ss TZH:TZM"},
    {21, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
    {25, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
    {121, "yyyy-mm-dd hh24:mi:ss.ms", "yyyy-mm-dd hh24:mi:ss.ms TZH:TZM"},
    {22, "mm/dd/yy hh:mi:ss AM", "mm/dd/yy hh:mi:ss AM TZH:TZM"},
    {23, "yyyy-mm-dd", nullptr},
    {101, "mm/dd/yyyy", nullptr},
    {102, "yyyy.mm.dd", nullptr},
    {103, "dd/mm/yyyy", nullptr},
    {104, "dd.mm.yyyy", nullptr},
    {105, "dd-mm-yyyy", nullptr},
    {106, "dd mon yyyy", nullptr},
    {107, "Mon dd, yyyy", nullptr},
    {110, "mm-dd-yyyy", nullptr},
    {111, "yyyy/mm/dd", nullptr},
    {112, "yyyymmdd", nullptr},
    {126, "yyyy-mm-dd\"T\"hh24:mi:ss.fftzh:tzm", "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"tzh:tzm\""},
    {127, "yyyy-mm-dd\"T\"hh24:mi:ss.ff", "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"Z\""},
    {130, "dd mon yyyy hh:mi:ss.ms AM", "dd mon yyyy hh:mi:ss.ms AM TZH:TZM"},
    {131, "dd/mm/yyyy hh:mi:ss.ms AM", "dd/mm/yyyy hh:mi:ss.ms AM TZH:TZM"},
};

}  // namespace

const char *kxdt_fmt_str_by_style(sdint4 style, sdint4 kind) {
  // 131 is the highest style in the table, so a new row above it needs this limit raised too.
  if (style < 0 || style > 131) return nullptr;
  for (const style_fmt &s : k_styles) {
    if (s.style != style) continue;
    // Kind 3 falls back to the plain model where a row has no zoned one: style 23 gives
    // "yyyy-mm-dd" for every kind.
    return kind == 3 && s.zoned ? s.zoned : s.plain;
  }
  return nullptr;
}
