// The date formats of one connection changing while another statement of
// it fetches date-times as text: through the exported zql_set_dtfmt and
// through execute replies that bring a new TIMESTAMP format. A fetch keeps
// the formats it started with, so that every row of one fetch is written by
// one format; formats retired meanwhile are freed once no fetch uses them
// (the ASan build reports a use after free, scripts/tsan.sh an unguarded
// write).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/msg_writer.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_login.h"
#include "zql/zql.h"

namespace {

constexpr int kRows = 40;
constexpr auto kRun = std::chrono::seconds(2);
const std::string kIso = "YYYY-MM-DD HH24:MI:SS.FF";
const std::string kDotted = "DD.MM.YYYY HH24:MI:SS.FF";
// A statement the server answers with the TIMESTAMP format (function code
// 82) instead of running it.
const std::string kSetIso = "SET TIMESTAMP FORMAT ISO";
const std::string kSetDotted = "SET TIMESTAMP FORMAT DOTTED";

bool carries(const zqltestsrv::request &q, const std::string &text) {
  return std::search(q.bytes.begin(), q.bytes.end(), text.begin(), text.end()) != q.bytes.end();
}

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir(dir_.c_str());
    std::string err;
    ASSERT_TRUE(eng_.open("", &err)) << err;
  }
  void TearDown() override {
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
  }
  testsupport::TempDir dir_{"zql_formats"};
  zqltestsrv::engine eng_;  // one connection: the server asks it on one thread
};

DPRETURN run(dhstmt *st, const std::string &sql) {
  return zql_exec_direct(st, (sdbyte *)sql.c_str());
}

TEST_F(Formats, FetchesKeepTheirFormatsWhileTheConnectionsChange) {
  zqltestsrv::config cfg;
  cfg.answer = [this](const zqltestsrv::request &q) {
    for (const std::string *f : {&kSetIso, &kSetDotted})
      if (carries(q, *f)) {
        zqltestsrv::msg_writer w;
        w.stmt(q.stmt).kind(82).text1(f == &kSetIso ? kIso : kDotted);
        return w.done(q.cmd, 0);
      }
    std::vector<udbyte> r = eng_.answer(q);
    return r.empty() ? zqltestsrv::build_plain_reply(q.cmd, 0, 0, "") : r;
  };
  zqltestsrv::server srv{cfg};
  ASSERT_TRUE(srv.start());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *fetcher = nullptr, *setter = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  const std::string at = srv.host() + ":" + std::to_string(srv.port());
  ASSERT_EQ(zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                      (const sdbyte *)"secret123"),
            0);
  ASSERT_EQ(zql_alloc_stmt(con, &fetcher), 0);
  ASSERT_EQ(zql_alloc_stmt(con, &setter), 0);
  ASSERT_EQ(run(fetcher, "CREATE TABLE t(ts TIMESTAMP)"), 0);
  for (int i = 0; i < kRows; i++) {
    char sql[96];
    snprintf(sql, sizeof sql, "INSERT INTO t VALUES ('2026-12-27 01:02:%02d.25')", i);
    ASSERT_EQ(run(fetcher, sql), 0);
  }
  // Each row in either format.
  auto iso = [](int i) {
    char t[40];
    snprintf(t, sizeof t, "2026-12-27 01:02:%02d.250000", i);
    return std::string(t);
  };
  auto dotted = [](int i) {
    char t[40];
    snprintf(t, sizeof t, "27.12.2026 01:02:%02d.250000", i);
    return std::string(t);
  };
  ASSERT_EQ(run(setter, kSetIso), 0);

  char text[kRows][40];
  slength len[kRows];
  ASSERT_EQ(zql_set_stmt_attr(fetcher, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)(intptr_t)kRows, 0), 0);
  ASSERT_EQ(zql_bind_col(fetcher, 1, RAZA_C_CHAR, text, sizeof text[0], len), 0);

  const auto until = std::chrono::steady_clock::now() + kRun;
  std::atomic<bool> done{false};
  std::atomic<int> fetches{0}, mixed{0}, wrong{0}, failed{0}, changes{0};
  std::atomic<int> seen_iso{0}, seen_dotted{0};
  std::string first_wrong;
  std::mutex first_mu;
  std::thread fetch([&] {
    while (std::chrono::steady_clock::now() < until) {
      ulength n = 0;
      if (run(fetcher, "SELECT ts FROM t ORDER BY rowid") != 0 || zql_fetch(fetcher, &n) != 0 ||
          n != kRows) {
        failed++;
        break;
      }
      int a = 0, b = 0;
      for (int i = 0; i < kRows; i++) {
        if (text[i] == iso(i)) {
          a++;
        } else if (text[i] == dotted(i)) {
          b++;
        } else {
          std::lock_guard<std::mutex> g(first_mu);
          if (wrong++ == 0) first_wrong = text[i];
        }
      }
      if (a != 0 && b != 0) mixed++;
      if (a == kRows) seen_iso++;
      if (b == kRows) seen_dotted++;
      fetches++;
      if (zql_close_cursor(fetcher) != 0) failed++;
    }
    done = true;
  });
  // The exported call compiles the five formats again; replies bring the
  // TIMESTAMP format in turn.
  std::thread compile([&] {
    while (!done) {
      if (zql_set_dtfmt(con) != 0) failed++;
      changes++;
    }
  });
  std::thread reply([&] {
    for (int i = 0; !done; i++) {
      if (run(setter, i % 2 ? kSetIso : kSetDotted) != 0) failed++;
      changes++;
    }
  });
  fetch.join();
  compile.join();
  reply.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0) << first_wrong;
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(fetches, 10);
  EXPECT_GT(changes, 10);
  EXPECT_GT(seen_iso + seen_dotted, 0);

  // Alone again, each store shows at the next fetch.
  for (const std::string *f : {&kSetDotted, &kSetIso}) {
    ASSERT_EQ(run(setter, *f), 0);
    ulength n = 0;
    ASSERT_EQ(run(fetcher, "SELECT ts FROM t ORDER BY rowid"), 0);
    ASSERT_EQ(zql_fetch(fetcher, &n), 0);
    EXPECT_EQ(text[3], f == &kSetIso ? iso(3) : dotted(3));
    ASSERT_EQ(zql_close_cursor(fetcher), 0);
  }
  EXPECT_EQ(zql_free_stmt(fetcher), 0);
  EXPECT_EQ(zql_free_stmt(setter), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

}  // namespace
