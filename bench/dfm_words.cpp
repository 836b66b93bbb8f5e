// Month and day word matching of the date formats against a strncasecmp
// loop over the names, the obvious way to read a word.
#include <benchmark/benchmark.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "base/kx_base.h"
#include "calc/dfm_locale.h"

namespace {

// Times the library's month and day word lookups against plain strncasecmp loops over the same
// texts. A builder makes the texts before the timed loop, and the iterations then take them in
// turn. Benchmarks that use the library's words call kxtime_init_date_str before anything else,
// including before loc_texts, which reads its words from the library. The reference lookups return
// a number counted from 1, or 0 when no word matches, and give the matched length through a
// pointer.
const char *const kMonths[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                 "MAY",       "JUNE",     "JULY",     "AUGUST",
                                 "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
// Entry i must shorten kMonths[i], since the index plus one is the month number in both tables.
const char *const kMons[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *const kDays[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                              "THURSDAY", "FRIDAY", "SATURDAY"};

// Texts as a reader meets them: the word, then the rest of the date.
std::vector<std::string> month_texts() {
  std::vector<std::string> v;
  for (int i = 0; i < 12; ++i) {
    v.push_back(std::string(kMonths[i]) + "-05-2024");
    std::string lower = kMons[i];
    // Setting bit 0x20 lowers an ASCII letter, 'J' 0x4A to 'j' 0x6A. The list thus alternates
    // "JANUARY-05-2024" and "jan-05-2024".
    for (char &c : lower) c = (char)(c | 0x20);
    v.push_back(lower + "-05-2024");
  }
  return v;
}

std::vector<std::string> day_texts() {
  std::vector<std::string> v;
  for (int i = 0; i < 7; ++i) {
    std::string s = kDays[i];
    // Starting at 1 keeps the capital, so "SUNDAY" becomes "Sunday, 05".
    for (size_t k = 1; k < s.size(); ++k) s[k] = (char)(s[k] | 0x20);
    v.push_back(s + ", 05");
  }
  return v;
}

// The reference: every full name, then every short name, in month order.
int strncasecmp_month(const char *t, int n, int *matched) {
  // Full names go first because "JANUARY-05-2024" would also match "JAN" and report a length of 3
  // instead of 7. For "feb-05-2024" no full name fits, and the second loop returns 2 with a length
  // of 3.
  for (int m = 0; m < 12; ++m) {
    int len = (int)strlen(kMonths[m]);
    if (n >= len && strncasecmp(t, kMonths[m], (size_t)len) == 0) {
      *matched = len;
      return m + 1;
    }
  }
  // The short names compare three characters, so a shorter text has to leave here. On a return of
  // 0, *matched keeps the caller's value.
  if (n < 3) return 0;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(t, kMons[m], 3) == 0) {
      *matched = 3;
      return m + 1;
    }
  return 0;
}

// Sunday is 1. There is no pass for short names because day_texts supplies full names alone.
int strncasecmp_day(const char *t, int n, int *matched) {
  for (int d = 0; d < 7; ++d) {
    int len = (int)strlen(kDays[d]);
    if (n >= len && strncasecmp(t, kDays[d], (size_t)len) == 0) {
      *matched = len;
      return d + 1;
    }
  }
  return 0;
}

void BM_month_no(benchmark::State &st) {
  kxtime_init_date_str();
  auto v = month_texts();
  size_t i = 0;
  for (auto _ : st) {
    // There are 24 texts, not a power of two, so the index wraps by remainder. The reference
    // benchmark does the same and bears the same cost.
    const std::string &t = v[i++ % v.size()];
    sdint4 len = 0;
    benchmark::DoNotOptimize(kxtime_dfm_get_month_no(1, 0, t.data(), (sdint4)t.size(), &len));
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_month_no);

void BM_month_strncasecmp_loop(benchmark::State &st) {
  auto v = month_texts();
  size_t i = 0;
  for (auto _ : st) {
    const std::string &t = v[i++ % v.size()];
    int len = 0;
    benchmark::DoNotOptimize(strncasecmp_month(t.data(), (int)t.size(), &len));
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_month_strncasecmp_loop);

void BM_day_no(benchmark::State &st) {
  kxtime_init_date_str();
  auto v = day_texts();
  size_t i = 0;
  for (auto _ : st) {
    const std::string &t = v[i++ % v.size()];
    sdint4 len = 0;
    benchmark::DoNotOptimize(kxtime_dfm_get_day_no(1, 0, t.data(), (sdint4)t.size(), &len));
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_day_no);

void BM_day_strncasecmp_loop(benchmark::State &st) {
  auto v = day_texts();
  size_t i = 0;
  for (auto _ : st) {
    const std::string &t = v[i++ % v.size()];
    int len = 0;
    benchmark::DoNotOptimize(strncasecmp_day(t.data(), (int)t.size(), &len));
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_day_strncasecmp_loop);

// Localised month words (UTF-8 table) against a strncasecmp loop over the
// same twelve words.
std::vector<std::string> loc_texts() {
  std::vector<std::string> v;
  // The digits follow the word with no separator, so a lookup has to find the word's end by
  // itself.
  for (int m = 1; m <= 12; ++m) v.push_back(std::string(kxtime_dfm_get_month(0, 1, m)) + "05");
  return v;
}

void BM_loc_month_no(benchmark::State &st) {
  kxtime_init_date_str();
  auto v = loc_texts();
  size_t i = 0;
  for (auto _ : st) {
    const std::string &t = v[i++ % v.size()];
    sdint4 len = 0;
    benchmark::DoNotOptimize(kxtime_dfm_get_month_no(0, 1, t.data(), (sdint4)t.size(), &len));
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_loc_month_no);

void BM_loc_month_strncasecmp_loop(benchmark::State &st) {
  kxtime_init_date_str();
  auto v = loc_texts();
  // Words and byte lengths are fetched once, so the timed loop holds the comparisons and not the
  // table calls or strlen.
  const char *words[12];
  int lens[12];
  for (int m = 0; m < 12; ++m) {
    words[m] = kxtime_dfm_get_month(0, 1, m + 1);
    lens[m] = (int)strlen(words[m]);
  }
  size_t i = 0;
  for (auto _ : st) {
    const std::string &t = v[i++ % v.size()];
    int got = 0, n = (int)t.size();
    // Longest first, so that "1月" does not shadow "10月".
    for (int m = 11; m >= 0; --m)
      if (n >= lens[m] && strncasecmp(t.data(), words[m], (size_t)lens[m]) == 0) {
        got = m + 1;
        break;
      }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_loc_month_strncasecmp_loop);

}  // namespace
