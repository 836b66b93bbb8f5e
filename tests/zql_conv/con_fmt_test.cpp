// The compiled formats a login stores, as conversions use them. They are
// shared by every statement of the connection, and statements may convert
// on different threads at once.
// Each thread here reads and writes date-time text at a precision of its
// own through one connection's formats and must get what it gets alone;
// the ThreadSanitizer build (scripts/tsan.sh) reports any write into the
// shared formats.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr sdint4 OK = EC_ZQL_SUCCESS;

// A connection with the formats a login stores (kinds 0 DATE, 2 TIMESTAMP),
// English words of a UTF-8 client.
struct Con {
  dhcon con{};
  Con(const char *date, const char *ts) {
    con.cnvt_info.svr_lang_id = 1;
    con.cnvt_info.local_code = PG_UTF8;
    strcpy(con.dtfmt.dt_fmt_text[0], date);
    strcpy(con.dtfmt.dt_fmt_text[2], ts);
    EXPECT_EQ(zql_parse_dtfmt_dec(date, &con.dtfmt.parsed[0], 46, 0, '.'), OK);
    EXPECT_EQ(zql_parse_dtfmt_dec(ts, &con.dtfmt.parsed[2], 46, 2, '.'), OK);
  }
  ~Con() { zql_con_dtfmt_free(&con.dtfmt); }
};

// One statement's conversions: the text into a column of the case's type
// and back out as text.
struct Case {
  dtype t;
  std::string in;
  std::string out;  // FF stands for six digits in a login's format
};

std::string round_trip(const Case &c, zone_info *z) {
  udbyte rec[32];
  slength w = 0, chars = 0, bytes = 0;
  sdint4 rc = zql_ctype2dtype(c.in.data(), (slength)c.in.size(), RAZA_C_NCHAR, rec, sizeof rec,
                              &c.t, z, &w, &chars, &bytes);
  if (rc != OK) return "<in " + std::to_string(rc) + ">";
  char buf[128];
  udint4 used = 0;
  slength n = 0, total = 0;
  rc =
      zql_dtype2ctype(&c.t, rec, (udint4)w, RAZA_C_NCHAR, buf, sizeof buf, z, 1, &used, &n, &total);
  if (rc != OK) return "<out " + std::to_string(rc) + ">";
  return std::string(buf, (size_t)n);
}

TEST(SharedConnectionFormats, StatementsConvertOnThreadsAtTheirOwnPrecision) {
  Con c("DD MON YYYY", "DD.MM.YYYY HH24:MI:SS.FF");
  const Case cases[] = {
      {{DT_DATETIME, 0, 3, nullptr}, "05.03.2024 10:20:30.1234", "05.03.2024 10:20:30.123000"},
      {{DT_DATETIME, 0, 6, nullptr}, "05.03.2024 10:20:30.123456", "05.03.2024 10:20:30.123456"},
      {{DT_DATETIME, 0, 1, nullptr}, "05.03.2024 10:20:30.5", "05.03.2024 10:20:30.500000"},
      {{DT_DATE, 0, 0, nullptr}, "31 jan 2024", "31 JAN 2024"},
  };
  constexpr int kThreads = 4, kRounds = 2000;
  // Each case alone first: the expected texts are right.
  for (const Case &k : cases) {
    zone_info z;
    zql_init_zone_info(&z, &c.con);
    zql_set_dynamic_zone_info(&z, &c.con, nullptr);
    EXPECT_EQ(round_trip(k, &z), k.out) << k.in;
    zql_release_dynamic_zone_info(&z, &c.con);
  }
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> th;
  std::string first_wrong[kThreads];
  for (int t = 0; t < kThreads; t++)
    th.emplace_back([&, t] {
      const Case &k = cases[t];
      zone_info z;
      zql_init_zone_info(&z, &c.con);
      zql_set_dynamic_zone_info(&z, &c.con, nullptr);
      while (!go) std::this_thread::yield();
      for (int r = 0; r < kRounds; r++) {
        std::string got = round_trip(k, &z);
        if (got != k.out) {
          if (first_wrong[t].empty()) first_wrong[t] = got;
          wrong++;
        }
      }
      zql_release_dynamic_zone_info(&z, &c.con);
    });
  go = true;
  for (auto &x : th) x.join();
  EXPECT_EQ(wrong, 0);
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(first_wrong[t], "") << "wanted " << cases[t].out;
}

// Parameter text into TIMESTAMP columns with the login's default
// TIMESTAMP format: text of the canonical shape is read straight, and must
// give what the general reader by the format gives (value or refusal), in
// every compatible mode and at every precision.
TEST(SharedConnectionFormats, DefaultTimestampTextReadStraightAsByTheFormat) {
  Con c("YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS.FF");
  zone_info straight, general;
  zql_init_zone_info(&straight, &c.con);
  zql_set_dynamic_zone_info(&straight, &c.con, nullptr);
  ASSERT_EQ(straight.ts_fmt_is_default, 1);
  general = straight;
  general.ts_fmt_is_default = 0;
  std::vector<std::string> texts = {
      "2024-03-05 10:20:30",        "2024-03-05 10:20:30.1",      "2024-03-05 10:20:30.123456",
      "2024-03-05 10:20:30.999999", "2024-02-29 23:59:59",        "2023-02-29 10:00:00",
      "2024-04-31 10:00:00",        "2024-13-01 10:00:00",        "2024-00-10 10:00:00",
      "2024-01-00 10:00:00",        "0000-01-01 00:00:00",        "0001-01-01 00:00:00",
      "9999-12-31 23:59:59.999999", "1582-10-10 00:00:00",        "1582-10-15 00:00:00",
      "2024-03-05 24:00:00",        "2024-03-05 10:60:00",        "2024-03-05 10:20:60",
      "2024-03-05 10:20:30.",       "2024-03-05 10:20:30.1234567"};
  std::mt19937 g(31);
  auto r = [&](unsigned m) { return (unsigned)(g() % m); };
  for (int i = 0; i < 3000; i++) {
    // Fields of the canonical shape with values in and out of range.
    char t[40];
    int n = snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", r(10000), r(14), r(33), r(26),
                     r(62), r(62));
    static const unsigned kPow[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const int nfrac = (int)r(7);
    if (nfrac > 0) n += snprintf(t + n, sizeof t - (size_t)n, ".%0*u", nfrac, r(kPow[nfrac]));
    texts.emplace_back(t, (size_t)n);
  }
  const sdint4 saved = global_calc_var.compatible_mode;
  for (sdint4 mode : {0, 1, 2, 3, 4}) {
    global_calc_var.compatible_mode = mode;
    for (sdint4 prec : {0, 3, 6, 9})
      for (const std::string &s : texts) {
        const dtype t{DT_DATETIME, 0, prec, nullptr};
        udbyte a[32] = {}, b[32] = {};
        slength wa = 0, wb = 0, ch = 0, by = 0;
        sdint4 ra = zql_ctype2dtype(s.data(), (slength)s.size(), RAZA_C_NCHAR, a, sizeof a, &t,
                                    &straight, &wa, &ch, &by);
        sdint4 rb = zql_ctype2dtype(s.data(), (slength)s.size(), RAZA_C_NCHAR, b, sizeof b, &t,
                                    &general, &wb, &ch, &by);
        ASSERT_EQ(ra, rb) << s << " mode " << mode << " precision " << prec;
        ASSERT_EQ(wa, wb) << s;
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << s << " mode " << mode << " precision " << prec;
      }
  }
  global_calc_var.compatible_mode = saved;
}

// A logout forgets the login's formats; a conversion that pinned the set
// before keeps its formats until it lets go (ASan reports a slot freed
// under it).
TEST(ConFormats, ClearedByLogoutWhilePinnedSetLives) {
  Con c("YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS.FF");
  con_dtfmt &d = c.con.dtfmt;
  zql_con_dtfmt_begin(&d);
  ASSERT_EQ(zql_con_dtfmt_publish(&d), OK);
  const zql_fmt_set *pinned = zql_con_dtfmt_pin(&d);
  ASSERT_NE(pinned, nullptr);
  ASSERT_TRUE(pinned->ts_default);

  ASSERT_EQ(zql_clear_dtfmt(&d), OK);
  for (int k = 0; k < ZQL_DTFMT_KINDS; k++) {
    EXPECT_EQ(d.parsed[k], nullptr) << k;
    EXPECT_STREQ(d.dt_fmt_text[k], "") << k;
  }
  const zql_fmt_set *now = zql_con_dtfmt_pin(&d);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, pinned);
  for (void *slot : now->slot) EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(now->ts_default);
  zql_con_dtfmt_unpin(&d, now);

  const dfm *ts = static_cast<const dfm *>(zql_dtfmt_compiled(pinned->slot[2]));
  ASSERT_NE(ts, nullptr);
  EXPECT_NE(ts->first, nullptr);
  zql_con_dtfmt_unpin(&d, pinned);

  // A new connection's record starts empty, whatever was there.
  zql_con_dtfmt_free(&d);
  memset(&d, 0x5A, sizeof d);
  zql_init_dtfmt(&d);
  EXPECT_EQ(zql_con_dtfmt_pin(&d), nullptr);
  for (int k = 0; k < ZQL_DTFMT_KINDS; k++) {
    EXPECT_EQ(d.parsed[k], nullptr) << k;
    EXPECT_STREQ(d.dt_fmt_text[k], "") << k;
  }
}

// DATE columns fetched as text: the column loops write a DATE's default
// text themselves only when the connection's DATE format is "YYYY-MM-DD"
// (or none), and then write what the cell writes by the format, in every
// compatible mode; the other values are the cell's.
TEST(SharedConnectionFormats, DefaultDateTextWrittenStraightAsByTheFormat) {
  const dtype t{DT_DATE, 0, 0, nullptr};
  struct Fmt {
    const char *date;
    bool straight;
  };
  for (const Fmt &f :
       {Fmt{"YYYY-MM-DD", true}, Fmt{"DD.MM.YYYY", false}, Fmt{"YYYY-MM-DD HH24", false}}) {
    Con c(f.date, "YYYY-MM-DD HH24:MI:SS.FF");
    zone_info z;
    zql_init_zone_info(&z, &c.con);
    zql_set_dynamic_zone_info(&z, &c.con, nullptr);
    zql_d2c_plan p;
    zql_d2c_resolve(&t, RAZA_C_NCHAR, 16, &z, &p);
    EXPECT_EQ(p.fast == ZQL_D2C_FAST_DT_NCHR, f.straight) << f.date;
    zql_release_dynamic_zone_info(&z, &c.con);
  }
  Con c("YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS.FF");
  zone_info z;
  zql_init_zone_info(&z, &c.con);
  zql_set_dynamic_zone_info(&z, &c.con, nullptr);
  ASSERT_EQ(z.date_fmt_is_default, 1);
  std::mt19937 g(7);
  const sdint4 saved = global_calc_var.compatible_mode;
  int written = 0;
  for (sdint4 mode : {0, 1, 2, 3, 4}) {
    global_calc_var.compatible_mode = mode;
    std::mt19937 g2(g());
    for (int i = 0; i < 4000; i++) {
      // Records of every year, month and day the bits hold, valid or not.
      const udint4 bits = g2();
      const udbyte rec[KX_DATE_LEN] = {(udbyte)bits, (udbyte)(bits >> 8), (udbyte)(bits >> 16)};
      for (slength cap : {16, 11, 10}) {
        char a[32], b[32];
        memset(a, 0x5A, sizeof a);
        memset(b, 0x5A, sizeof b);
        slength ta = -1;
        const bool fast = zql_rbconv::dt_nchr(rec, KX_DATE_LEN, DT_DATE, 0, a, cap, &ta);
        if (!fast) continue;
        written++;
        udint4 used = 0;
        slength n = 0, total = 0;
        ASSERT_EQ(
            zql_dtype2ctype(&t, rec, KX_DATE_LEN, RAZA_C_NCHAR, b, cap, &z, 1, &used, &n, &total),
            OK)
            << std::hex << bits;
        ASSERT_EQ(ta, total);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << std::string(b, (size_t)n) << " mode " << mode;
      }
    }
  }
  global_calc_var.compatible_mode = saved;
  EXPECT_GT(written, 2000);
  zql_release_dynamic_zone_info(&z, &c.con);
}

}  // namespace
