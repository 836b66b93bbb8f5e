// The zone-region table: its rows, lookups with and without the index,
// and the offsets against the system's tzdata at one instant (2012-07-01
// 12:00 UTC, the northern summer the table's offsets describe), with the
// rows where the table keeps another offset listed one by one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <set>
#include <string>

#include "calc/calc_var.h"
#include "calc/kx_tz.h"
#include "calc/kxtime.h"
#include "pub/hash_table.h"
#include "tests/support/env.h"

namespace {

hash_table *make_hash(void *, udint4 n, const char *, sdint4) { return hash_create_from_os(n); }
void drop_hash(void *, hash_table *t) { hash_table_free_from_os(t); }

std::string lookup(const char *name) {
  char off[8] = {};
  return kxtime_time_zone_is_valid(name, off) ? off : "";
}

TEST(ZoneRegions, RowsAreUniqueAndWellFormed) {
  EXPECT_EQ(global_time_zone_count, 533);
  std::set<std::string> names;
  for (sdint4 i = 0; i < global_time_zone_count; i++) {
    const time_zone_region &r = global_time_zone[i];
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    const std::string o = r.offset;
    ASSERT_EQ(o.size(), 6u) << r.name;
    EXPECT_TRUE((o[0] == '+' || o[0] == '-') && o[3] == ':') << r.name;
  }
}

TEST(ZoneRegions, LookupWithAndWithoutTheIndex) {
  kxtime_time_zone_deinit(nullptr);  // nothing built: nothing happens
  for (bool indexed : {false, true}) {
    calc_hook saved = global_calc_hook;
    if (indexed) {
      global_calc_hook.create_hash = make_hash;
      global_calc_hook.free_hash = drop_hash;
      ASSERT_EQ(kxtime_time_zone_init(nullptr), 0);
      EXPECT_EQ(global_time_zone_info.built, 1);
      EXPECT_EQ(global_time_zone_info.n_entries, 533);
    }
    EXPECT_EQ(lookup("asia/shanghai"), "+08:00") << indexed;
    EXPECT_EQ(lookup("ASIA/SHANGHAI"), "+08:00") << indexed;
    EXPECT_EQ(lookup("GB"), "") << indexed;
    EXPECT_EQ(lookup("GB-Eire GMT"), "+00:00") << indexed;
    EXPECT_EQ(lookup("Pacific/Chatham"), "+12:45") << indexed;
    EXPECT_EQ(lookup("Mars/Olympus"), "") << indexed;
    if (indexed) {
      kxtime_time_zone_deinit(nullptr);
      EXPECT_EQ(global_time_zone_info.hash, nullptr);
      EXPECT_EQ(global_time_zone_info.head, nullptr);
      global_time_zone_info.built = 0;
    }
    global_calc_hook = saved;
  }
}

// The offset of a tzdata zone at the instant t, in minutes.
int tz_minutes(const std::string &zone, time_t t) {
  testsupport::EnvGuard tz("TZ", (":" + zone).c_str());
  tzset();
  struct tm out;
  localtime_r(&t, &out);
  return (int)(out.tm_gmtoff / 60);
}

TEST(ZoneRegions, OffsetsAgainstTzdata) {
  struct stat st;
  if (stat("/usr/share/zoneinfo/UTC", &st) != 0) GTEST_SKIP() << "no tzdata on this machine";
  // Where the table keeps an offset tzdata does not give at that instant:
  // zones whose rules changed after the table was made, or a typing slip
  // of the table (Canada/Newfoundland).
  const std::map<std::string, std::string> kept = {
      {"Africa/El_Aaiun", "+00:00"},     {"America/Port-au-Prince", "-05:00"},
      {"Antarctica/Vostok", "+06:00"},   {"Asia/Gaza", "+02:00"},
      {"Asia/Kashgar", "+08:00"},        {"Asia/Urumqi", "+08:00"},
      {"Canada/Newfoundland", "-01:29"}, {"Pacific/Fakaofo", "+14:00"},
  };
  const time_t t = 1341144000;  // 2012-07-01 12:00:00 UTC
  int compared = 0;
  for (sdint4 i = 0; i < global_time_zone_count; i++) {
    const time_zone_region &r = global_time_zone[i];
    if (stat(("/usr/share/zoneinfo/" + std::string(r.name)).c_str(), &st) != 0) continue;
    const int m = tz_minutes(r.name, t);
    char text[16];
    snprintf(text, sizeof text, "%c%02d:%02d", m < 0 ? '-' : '+', abs(m) / 60, abs(m) % 60);
    auto k = kept.find(r.name);
    if (k != kept.end())
      EXPECT_NE(text, k->second) << r.name << ": tzdata now agrees with the table";
    else
      EXPECT_EQ(text, std::string(r.offset)) << r.name;
    compared++;
  }
  tzset();
  EXPECT_GT(compared, 500);
}

}  // namespace
