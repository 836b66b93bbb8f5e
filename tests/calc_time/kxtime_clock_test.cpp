/*
 * Checks how kxtime values are taken from the clock and from Unix seconds, how the cached current
 * time is refreshed, and how zones are chosen, printed and looked up by name. Clock results are
 * compared with libc conversions made under the same process zone, which TzGuard sets for a scope.
 * The zone tests change global variables, so they save them first and put them back. ZoneIndex
 * does this for the region lookup, which must answer alike before and after its hash index is
 * built.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/time.h>

#include <vector>

#include "calc/kx_tz.h"
#include "pub/hash_table.h"
#include "pub/utl_hash.h"
#include "time_support.h"

namespace {

// Both functions cut a fraction to the wanted digits and return nanoseconds: 999999 us at 5 digits
// becomes 999990 us, hence 999990000. A count of -1, or one above what the unit holds, keeps the
// whole value, so 1 us at 12 digits is 1000.
TEST(KxtimeClock, PrecisionOfMicroAndMilliseconds) {
  struct Case {
    sdint4 digits, usec, want;
  } cases[] = {
      {5, 999999, 999990000}, {0, 999999, 0},         {-1, 5, 5000},
      {6, 123456, 123456000}, {9, 123456, 123456000}, {3, 123456, 123000000},
      {1, 123456, 100000000}, {12, 1, 1000},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kxtime_get_prec_nanosec2(c.digits, c.usec), c.want) << c.digits << " " << c.usec;
  struct MsCase {
    sdint4 digits, msec, want;
  } ms[] = {
      {3, 999, 999000000}, {2, 999, 990000000}, {1, 999, 900000000}, {0, 999, 0}, {-1, 7, 7000000}};
  for (const MsCase &c : ms)
    EXPECT_EQ(kxtime_get_prec_nanosec1(c.digits, c.msec), c.want) << c.digits;
}

// Reads the clock around a call and accepts a result between the two.
template <typename F>
void expect_now_between(F now, const char *tzname, bool utc_plus_8) {
  // The guard covers the whole function, so the call under test and localtime_r below see the same
  // zone.
  TzGuard tz(tzname);
  for (int attempt = 0; attempt < 3; attempt++) {
    // The clock reads the fine time; time() may run a tick behind it and
    // miss a second boundary the call saw.
    struct timeval b0, b1;
    gettimeofday(&b0, nullptr);
    kxtime v = now();
    gettimeofday(&b1, nullptr);
    time_t t0 = b0.tv_sec, t1 = b1.tv_sec;
    // Only when both readings fall in the same second is the second of v known exactly; otherwise
    // the expected fields would be ambiguous.
    if (t0 != t1) continue;  // crossed a second: read again
    struct tm want;
    if (utc_plus_8) {
      // Adding 480 minutes (28800 s) and splitting the sum as UTC gives the wall time at +08:00,
      // whatever the process zone is.
      time_t s = t0 + 480 * 60;
      gmtime_r(&s, &want);
    } else {
      localtime_r(&t0, &want);
    }
    EXPECT_EQ(v.year, want.tm_year + 1900);
    EXPECT_EQ(v.month, want.tm_mon + 1);
    EXPECT_EQ(v.day, want.tm_mday);
    EXPECT_EQ(v.hour, want.tm_hour) << tzname;
    EXPECT_EQ(v.minute, want.tm_min);
    EXPECT_EQ(v.second, want.tm_sec);
    return;
  }
  ADD_FAILURE() << "clock never stayed within one second";
}

// Asia/Kolkata is at +05:30, so a conversion that handled whole hours only would fail on the
// minutes.
TEST(KxtimeClock, NowInLocalTimeAndInAZone) {
  for (const char *zone : {"UTC", "Asia/Kolkata", "America/New_York", "Australia/Lord_Howe"}) {
    expect_now_between([] { return kxtime_now(nullptr, 0); }, zone, false);
    expect_now_between([] { return kxtime_now_ltz(nullptr, 12, 480); }, zone, true);
  }
  kxtime v = kxtime_now(nullptr, 0);
  EXPECT_EQ(kxtime_get_msec(v), 0u);
  // The plain local reading carries 1000 in tz instead of the process offset, while the ltz form
  // stores the offset it was given.
  EXPECT_EQ(v.tz, 1000);
  kxtime l = kxtime_now_ltz(nullptr, 0, 480);
  EXPECT_EQ(l.tz, 480);
  EXPECT_EQ(kxtime_get_msec(l), 0u);
  // Repeated reads make it unlikely that a fraction passes because it happened to end in zeros.
  // Three digits leave whole milliseconds, and 12 digits still leave whole microseconds.
  for (int i = 0; i < 5; i++) {
    kxtime f = kxtime_now(nullptr, 3);
    EXPECT_EQ(kxtime_get_msec(f) % 1000000, 0u);
    kxtime g = kxtime_now_ltz(nullptr, 12, 0);
    EXPECT_EQ(kxtime_get_msec(g) % 1000, 0u);
  }
}

TEST(KxtimeClock, OsZoneIncludesDaylightSaving) {
  struct Case {
    const char *tz;
  } cases[] = {{"UTC"}, {"Asia/Kolkata"}, {"America/New_York"}, {"Europe/London"}};
  for (const Case &c : cases) {
    TzGuard g(c.tz);
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    kxtime v = kxtime_now_os_tz(nullptr, 0);
    // tm_gmtoff is in seconds and includes daylight saving at that moment, so New York gives -240
    // in summer and -300 in winter.
    EXPECT_EQ(v.tz, lt.tm_gmtoff / 60) << c.tz;
  }
  TzGuard g("Asia/Kolkata");
  EXPECT_EQ(kxtime_now_os_tz(nullptr, 0).tz, 330);
}

// The offset must be the one in force at the given instant, not at the time of the run: noon UTC
// becomes 08:00 in July but 07:00 in January. The microseconds are cut to the scale, so 654321 at
// 3 digits is 654000000 ns.
TEST(KxtimeClock, FromUnixTime) {
  TzGuard g("America/New_York");
  // 2021-07-01 12:00:00 UTC is 08:00 EDT.
  kxtime v = kxtime_from_unix_time_2(nullptr, 1625140800, 654321, 3);
  EXPECT_EQ(kt_str(v), kt_str(KT(2021, 7, 1, 8, 0, 0, 654000000)));
  kxtime w = kxtime_from_unix_time_2(nullptr, 1609502400, 654321, 0);  // 2021-01-01 12:00 UTC, EST
  EXPECT_EQ(kt_str(w), kt_str(KT(2021, 1, 1, 7, 0, 0, 0)));
  // 400000000000 seconds is over 12,000 years. The result then has year and month 0, which callers
  // can tell from a real date.
  kxtime far = kxtime_from_unix_time_2(nullptr, 400000000000LL, 0, 0);  // beyond year 9999
  EXPECT_EQ(far.year, 0);
  EXPECT_EQ(far.month, 0);
  EXPECT_EQ(far.tz, 1000);
}

// The zone is in minutes and is added before the split, and the fields follow struct tm (month
// from 0, year from 1900). For 1735689599 with 480 the sum is 1735718399, which is 2025-01-01
// 07:59:59, so mon is 0 and year 125.
TEST(KxtimeClock, FastSecondToDate) {
  struct Case {
    sdint8 s;
    sdint2 tz;
    int sec, min, hour, mday, mon, year;
  } cases[] = {
      {0, 0, 0, 0, 0, 1, 0, 70},
      {0, 330, 0, 0, 5, 1, 0, 70},
      {951782400, 0, 0, 0, 0, 29, 1, 100},  // 2000-02-29
      {951868799, 0, 59, 59, 23, 29, 1, 100},
      {1735689599, 480, 59, 59, 7, 1, 0, 125},  // 2024-12-31 23:59:59 UTC
  };
  for (const Case &c : cases) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    EXPECT_EQ(kxtime_fast_second_to_date(c.s, &t, c.tz), 0);
    EXPECT_EQ(t.tm_sec, c.sec);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_hour, c.hour) << c.s;
    EXPECT_EQ(t.tm_mday, c.mday) << c.s;
    EXPECT_EQ(t.tm_mon, c.mon) << c.s;
    EXPECT_EQ(t.tm_year, c.year) << c.s;
  }
}

TEST(KxtimeClock, LocalTimeAndCacheRefresh) {
  sdint8 t0 = time(nullptr);
  sdint8 lt = kx_local_time(nullptr);
  EXPECT_GE(lt, t0);
  EXPECT_LE(lt, t0 + 2);
  TzGuard g("UTC");
  // The counter is read before the refresh and checked relative to that, so earlier refreshes in
  // the same process do not matter. One refresh moves the start word by one and leaves the end
  // word equal to it.
  sdint4 start = global_cur_kxtime_start_word;
  kxtime v = kx_set_current_time(nullptr, 123456789);
  EXPECT_EQ(global_cur_kxtime_start_word, start + 1);
  EXPECT_EQ(global_cur_kxtime_end_word, global_cur_kxtime_start_word);
  // Only the first 13 bytes are compared, so bytes beyond them cannot make equal times look
  // different.
  EXPECT_EQ(memcmp(kx_get_current_time(), &v, 13), 0);
  kxtime c = kx_get_current_time_with_check();
  EXPECT_EQ(memcmp(&c, &v, 13), 0);
  EXPECT_EQ(kx_get_current_local_time(), 123456789);
  char want[KXTIME_CHAR_BUF_LEN];
  kxtime_to_char(nullptr, v, DT_TYPE_DATETIME, -1, want);
  EXPECT_STREQ(global_cur_dt_str, want);
  EXPECT_EQ(kxtime_get_msec(v), 0u);
  EXPECT_EQ(v.tz, 1000);
}

// A session's zone wins over the global one, which serves when the environment or its session is
// null. The result is an unsigned 16-bit pattern: -300 comes back as 65536 - 300 = 65236, and the
// cast to sdint2 recovers the sign.
TEST(KxtimeZone, SessionAndDefaultZone) {
  calc_var saved = global_calc_var;
  EXPECT_EQ(kxtime_get_timezone(nullptr), 480);
  global_calc_var.time_zone = -300;
  EXPECT_EQ(kxtime_get_timezone(nullptr), 65236);
  EXPECT_EQ((sdint2)kxtime_get_timezone(nullptr), -300);
  calc_env no_sess{nullptr};
  EXPECT_EQ((sdint2)kxtime_get_timezone(&no_sess), -300);
  calc_sess_rec rec{330};
  calc_env env{&rec};
  EXPECT_EQ(kxtime_get_timezone(&env), 330);
  global_calc_var = saved;
}

// Offsets from -779 to 840 minutes are accepted, and so is 1000, printed as 16 * 60 + 40. Only the
// low 16 bits count, so 65536 + 60 reads as 60. A refused offset leaves the output untouched.
TEST(KxtimeZone, ZoneText) {
  struct Case {
    sdint4 tz;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {-330, 0, "-05:30"},      {0, 0, "+00:00"},          {840, 0, "+14:00"},
      {-779, 0, "-12:59"},      {480, 0, "+08:00"},        {1000, 0, "+16:40"},
      {841, EC_DT_TZ, nullptr}, {-780, EC_DT_TZ, nullptr}, {65536 + 60, 0, "+01:00"},
  };
  for (const Case &c : cases) {
    char out[KXTIME_TZ_STR_LEN + 4];
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(kxtime_tz_to_str(c.tz, out), c.rc) << c.tz;
    if (c.text != nullptr)
      EXPECT_STREQ(out, c.text);
    else
      EXPECT_EQ(out[0], 'Q');
    EXPECT_EQ(out[KXTIME_TZ_STR_LEN], 'Q');
  }
}

// Builds the region index the way a host does: a table from the calc hook's
// create-hash slot, each entry chained by the BKDR fold of its upper-cased name.
struct hash_table *test_create_hash(void *mem, udint4 n_cells, const char *file, sdint4 line) {
  return kx_hash_create(mem, n_cells, file, line);
}

void test_free_hash(void *mem, struct hash_table *t) { kx_hash_table_free(mem, t); }

// Copies of the globals are taken when the fixture is constructed, before build() changes them.
// The entries vector owns the nodes that the hash table links, so it has to outlive the table.
class ZoneIndex : public ::testing::Test {
 protected:
  calc_hook saved_hook = global_calc_hook;
  time_zone_info saved_info = global_time_zone_info;
  std::vector<time_zone_entry> entries;

  void build() {
    calc_dll_hook_init(nullptr, nullptr, test_create_hash, test_free_hash, nullptr, nullptr,
                       nullptr);
    hash_table *h = global_calc_hook.create_hash(nullptr, 1000, KX_FLINE);
    ASSERT_NE(h, nullptr);
    // The vector gets its full size before the first insert, because the table keeps pointers to
    // its elements and growth would move them.
    entries.assign(global_time_zone_count, time_zone_entry{});
    for (sdint4 i = 0; i < global_time_zone_count; i++) {
      std::string up = global_time_zone[i].name;
      // toupper is undefined for negative values, hence the cast to unsigned char.
      for (char &ch : up) ch = (char)toupper((unsigned char)ch);
      time_zone_entry *e = &entries[i];
      e->region = &global_time_zone[i];
      e->fold = utl_hash_get_bkdr_fold(up.data(), (udint4)up.size());
      HASH_INSERT(time_zone_entry, hash_next, h, e->fold, e);
    }
    global_time_zone_info.hash = h;
    global_time_zone_info.n_entries = global_time_zone_count;
    global_time_zone_info.built = 1;
  }

  void TearDown() override {
    // Only a table made by this test is freed. That has to happen before the hooks are restored,
    // since free_hash must match the create_hash that built it.
    if (global_time_zone_info.hash != nullptr && global_time_zone_info.hash != saved_info.hash)
      global_calc_hook.free_hash(nullptr, global_time_zone_info.hash);
    global_time_zone_info = saved_info;
    global_calc_hook = saved_hook;
  }
};

// The first pass runs before build() and the second after it, with the same expectations. A null
// offset means the name is refused and out keeps its text. Case is ignored, but GB alone does not
// match although a longer name starts with it.
TEST_F(ZoneIndex, RegionNamesWithAndWithoutTheIndex) {
  struct Case {
    const char *name;
    const char *offset;
  } cases[] = {
      {"asia/shanghai", "+08:00"},
      {"ASIA/SHANGHAI", "+08:00"},
      {"Asia/Kolkata", nullptr},
      {"asia/calcutta", "+05:30"},
      {"GB-Eire GMT", "+00:00"},
      {"GB", nullptr},
      {"canada/newfoundland", "-01:29"},
      {"", nullptr},
      {"utc", "+00:00"},
  };
  for (int indexed = 0; indexed < 2; indexed++) {
    if (indexed) build();
    for (const Case &c : cases) {
      char out[16] = "untouched";
      EXPECT_EQ(kxtime_time_zone_is_valid(c.name, out), c.offset ? 1 : 0)
          << c.name << " indexed " << indexed;
      EXPECT_STREQ(out, c.offset ? c.offset : "untouched") << c.name;
    }
  }
}

TEST_F(ZoneIndex, OverlongNamesAreRefused) {
  for (int indexed = 0; indexed < 2; indexed++) {
    if (indexed) build();
    std::string ok(151, 'a');
    std::string too_long(152, 'a');
    // A valid name followed by 20000 spaces is refused, so neither trimming nor a prefix match may
    // let it through.
    std::string huge = std::string("Asia/Shanghai") + std::string(20000, ' ');
    char out[16] = "untouched";
    EXPECT_EQ(kxtime_time_zone_is_valid(ok.c_str(), out), 0);
    EXPECT_EQ(kxtime_time_zone_is_valid(too_long.c_str(), out), 0);
    EXPECT_EQ(kxtime_time_zone_is_valid(huge.c_str(), out), 0);
    EXPECT_EQ(kxtime_time_zone_is_valid(nullptr, out), 0);
    EXPECT_STREQ(out, "untouched");
  }
}

}  // namespace
