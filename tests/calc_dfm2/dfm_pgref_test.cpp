// The writer and the general reader against PostgreSQL 15's to_char and
// to_timestamp on the same values, texts and formats (vectors written by
// tools/pgref/dfm_ref.py). Where the two differ by design, the difference is
// named below with what PostgreSQL gives instead; any other disagreement
// fails.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "dfm2_support.h"

namespace {

// kind 'C' marks a value to be written as text; other kinds are texts to be read. pg is what
// PostgreSQL gave for in and fmt.
struct Vec {
  char kind;
  std::string in, fmt, pg;
};

// Each line is kind|in|fmt|pg; blank lines and lines starting with # are skipped. A file that
// cannot be opened yields an empty vector, which the size check in the test turns into a failure
// instead of a silent pass.
std::vector<Vec> load() {
  std::vector<Vec> v;
  std::ifstream f(ZQL_SOURCE_DIR "/tests/calc_dfm2/pg_ref.txt");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    Vec x;
    std::stringstream s(line);
    std::string kind;
    std::getline(s, kind, '|');
    std::getline(s, x.in, '|');
    std::getline(s, x.fmt, '|');
    // Read to the end of the line without a delimiter, so PostgreSQL's text may itself contain
    // '|'. The input and the format may not.
    std::getline(s, x.pg);
    x.kind = kind[0];
    v.push_back(x);
  }
  return v;
}

// Parts missing from the text keep their zeros, so a bare date becomes midnight.
kxtime parse_value(const std::string &s) {
  sdint4 y = 0, m = 0, d = 0, h = 0, mi = 0, se = 0;
  char frac[16] = "";
  sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%9s", &y, &m, &d, &h, &mi, &se, frac);
  std::string f = frac;
  // Padding on the right turns the digits into nanoseconds: "5" becomes 500000000, and no fraction
  // at all becomes nine zeros, so stoi always has digits to read.
  f.resize(9, '0');
  return value_of(y, m, d, h, mi, se, std::stoi(f));
}

// Widens to nine characters with spaces on the right and never shortens, since the new size is at
// least the old one.
std::string pad9(std::string s) {
  s.resize(std::max<size_t>(s.size(), 9), ' ');
  return s;
}

// One difference: the formats it concerns, why, and PostgreSQL's text made
// from ours (and the input).
struct Difference {
  char kind;
  const char *fmt;
  const char *why;
  // Maps our text to the one PostgreSQL must have given, so a listed difference is still checked
  // exactly and does not merely excuse the row.
  std::function<std::string(const std::string &ours, const std::string &in)> pg;
};

const Difference kDifferences[] = {
    {'C', "MONTH", "full month names are not padded to nine characters without FM",
     [](const std::string &o, const std::string &) { return pad9(o); }},
    {'C', "DAY", "full day names are not padded to nine characters without FM",
     [](const std::string &o, const std::string &) { return pad9(o); }},
    {'C', "CC", "the century is year / 100 + 1 (2000 is in the 21st), not counted from year 1",
     [](const std::string &o, const std::string &in) {
       // Only years divisible by 100 differ: 2000 gives 2000 / 100 + 1 = 21 here and 20 in
       // PostgreSQL, while both give 21 for 2024.
       const int y = std::stoi(in.substr(0, 4));
       return y % 100 == 0 ? std::to_string(y / 100) : o;
     }},
    {'C', "DDTH", "the ordinal suffix is always lower case",
     [](const std::string &o, const std::string &) {
       std::string s = o;
       for (char &c : s) c = char(toupper(c));
       return s;
     }},
    {'C', "FMDD-MM", "FM holds for every element after it, not only the next one",
     [](const std::string &o, const std::string &in) {
       // Keeps our day up to and including the dash, then takes the two-digit month from the
       // input: "5-3" for 2024-03-05 becomes "5-03".
       return o.substr(0, o.find('-') + 1) + in.substr(5, 2);
     }},
    {'C', "RR RRRR", "RR and RRRR write the year (PostgreSQL 15's to_char leaves the letters)",
     [](const std::string &, const std::string &) { return std::string("RR RRRR"); }},
    {'C', "A.M. P.M. PM", "A.M. and P.M. write the meridian word without points, as AM and PM do",
     [](const std::string &o, const std::string &) {
       return o.substr(0, 2) == "PM" ? std::string("P.M. P.M. PM") : std::string("A.M. A.M. AM");
     }},
    {'C', "MI SS SSSSS", "SSSSS is written in five digits with leading zeros",
     [](const std::string &o, const std::string &) {
       // The first six characters are the minutes, the seconds and their spaces; going through an
       // integer drops the leading zeros of the rest, so "01 01 03661" becomes "01 01 3661".
       return o.substr(0, 6) + std::to_string(std::stoi(o.substr(6)));
     }},
    {'T', "RR-MM-DD", "RR is read by the RR rule (PostgreSQL 15 takes no year from it)",
     [](const std::string &o, const std::string &) { return "0001" + o.substr(4); }},
    {'T', "Y-MM-DD", "Y takes the current decade (2025 in 2026), not the year nearest 2020",
     [](const std::string &o, const std::string &) { return "200" + o.substr(3); }},
    {'T', "YY-MM-DD", "YY takes the current century, not the year nearest 2020",
     [](const std::string &o, const std::string &in) {
       // PostgreSQL puts 70 to 99 in the 1900s, so for "85" our 2085 has its first two digits
       // replaced by 19. Smaller numbers are left as we read them.
       return std::stoi(in.substr(0, 2)) >= 70 ? "19" + o.substr(2) : o;
     }},
};

std::string ours_text(const Vec &x) {
  return to_text(x.fmt, parse_value(x.in), DT_TYPE_DATETIME, 0, DFM_FUN_TEXT, 6);
}

// A refused format and a refused text both become "ERROR", so vectors agree on the fact of a
// refusal, not on its code. A value that was read is written back in one fixed format to be
// compared as text.
std::string ours_parse(const Vec &x) {
  Compiled c(x.fmt, DFM_FUN_TS, 0, 6, 9);
  if (c.rc != 0) return "ERROR";
  kxtime_info info = info_of(DT_TYPE_DATETIME, 0);
  ExactText t(x.in, false);
  kxtime v;
  if (char_to_date_simple_with_alen(nullptr, t.get(), udint4(t.len), c.f, &info, &v) != 0)
    return "ERROR";
  return to_text("YYYY-MM-DD HH24:MI:SS.FF6", v, DT_TYPE_DATETIME);
}

TEST(DfmPostgresReference, SameTextOrANamedDifference) {
  const std::vector<Vec> vecs = load();
  ASSERT_GT(vecs.size(), 200u) << "tests/calc_dfm2/pg_ref.txt";
  std::map<std::string, int> used;
  for (const Vec &x : vecs) {
    const std::string ours = x.kind == 'C' ? ours_text(x) : ours_parse(x);
    // Equal texts pass before the list is consulted, so a listed format may still have rows on
    // which both sides agree.
    if (ours == x.pg) continue;
    const Difference *d = nullptr;
    for (const Difference &k : kDifferences)
      if (k.kind == x.kind && x.fmt == k.fmt) d = &k;
    if (d == nullptr) {
      ADD_FAILURE() << x.kind << " '" << x.in << "' by '" << x.fmt << "': ours '" << ours
                    << "', PostgreSQL '" << x.pg << "'";
      continue;
    }
    // The expectation does not stop the loop, so the entry is counted below even when its text is
    // wrong and is not reported a second time as unused.
    EXPECT_EQ(d->pg(ours, x.in), x.pg)
        << d->why << ": '" << x.in << "' by '" << x.fmt << "', ours '" << ours << "'";
    ++used[d->fmt];
  }
  // Every difference listed is met by the vectors.
  for (const Difference &k : kDifferences) EXPECT_GT(used[k.fmt], 0) << k.fmt << ": " << k.why;
}

}  // namespace
