// The service file against hostile or unlucky input: very many services,
// long service names, secrets on mistyped lines, and paths that are no
// readable regular file.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bounded.h"
#include "zql_fixture.h"

namespace {

using zqltest::CoreFixture;

// Every record of the event log, whatever its level.
std::mutex g_all_mu;
std::vector<std::string> g_all;

void all_lines(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_all_mu);
  g_all.emplace_back(line);
}

std::string many_services(int n) {
  std::string text;
  text.reserve((size_t)n * 32);
  char line[64];
  for (int i = 0; i < n; i++) {
    snprintf(line, sizeof line, "S%06d = (127.0.0.1:%d, [::1]:5237)\n", i, 1 + i % 65535);
    text += line;
  }
  return text;
}

TEST_F(CoreFixture, HundredThousandServicesReadInLinearTime) {
  constexpr int kN = 100000;
  // Duplicates and a section at the end make every lookup go through all
  // the names before them.
  write_conf(many_services(kN) + "s000007 = h\nS099999 = h\n[S050000]\nLOGIN_MODE = 1\n");
  global_conf c;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(conf_get_global_conf_value(0, &c), 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Well under a second in Release; the bound leaves room for a loaded
  // machine and the sanitizers. The quadratic reader took minutes.
  EXPECT_LT(secs, 5.0);
  EXPECT_EQ(c.n_svc, kN);
  ASSERT_NE(c.svc_list, nullptr);
  EXPECT_STREQ(c.svc_list->name, "S000000");
  EXPECT_STREQ(c.svc_list->svr_list, "127.0.0.1:1,[::1]:5237");
  conf_svc_node *mid = conf_find_svc(&c, "s050000");
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->opts.login_mode, 1);
  EXPECT_EQ(conf_find_svc(&c, "S049999")->opts.login_mode, 4);
  conf_svc_node *last = nullptr;
  sdint4 n = 0;
  for (conf_svc_node *s = c.svc_list; s; s = s->next, n++) last = s;
  EXPECT_EQ(n, kN);
  EXPECT_STREQ(last->name, "S099999");
  EXPECT_STREQ(last->svr_list, "127.0.0.1:34465,[::1]:5237");
  EXPECT_TRUE(warned(":100001: duplicate service s000007"));
  EXPECT_TRUE(warned(":100002: duplicate service S099999"));
  conf_destroy_global_conf(&c);
}

TEST_F(CoreFixture, StartUpReadsTheFileOnce) {
  write_conf("IPV6_ZID_FLAG = 1\nIPV6_ZID = eth3\nNO EQUALS SIGN\n");
  ASSERT_EQ(zql_init(), 0);
  sdint4 n = 0;
  for (const auto &w : warnings()) n += w.find(":3: ") != std::string::npos;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(zql_mdl()->s.ipv6_zid_flag, 1);
  EXPECT_STREQ(zql_mdl()->g.ipv6_zid, "eth3");
}

TEST_F(CoreFixture, ServiceNamesUpToTheirOwnLimit) {
  std::string n65(65, 'a'), n128(128, 'b'), n129(129, 'c'), k65(65, 'K');
  write_conf(n65 + " = h1\n" + n128 + " = h2:7\n" + n129 + " = h3\n" + "[" + n128 +
             "]\nLOGIN_MODE = 0\n" + k65 + " = 1\n");
  global_conf c;
  ASSERT_EQ(conf_get_global_conf_value(0, &c), 0);
  conf_svc_node *a = conf_find_svc(&c, n65.c_str());
  conf_svc_node *b = conf_find_svc(&c, std::string(128, 'B').c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a->svr_list, "h1");
  EXPECT_STREQ(b->svr_list, "h2:7");
  EXPECT_EQ(b->opts.login_mode, 0);  // its section
  EXPECT_EQ(conf_find_svc(&c, n129.c_str()), nullptr);
  EXPECT_EQ(c.n_svc, 2);
  EXPECT_TRUE(warned(":3: key too long (129 characters, at most 128): "));
  // Inside a section a long key names no option.
  EXPECT_TRUE(warned(":6: unknown option " + k65));
  conf_destroy_global_conf(&c);
}

TEST_F(CoreFixture, SecretsOfBadLinesNeverReachTheLog) {
  {
    std::lock_guard<std::mutex> g(g_all_mu);
    g_all.clear();
  }
  elog_set_line_hook(all_lines, nullptr);
  struct Case {
    const char *line;
    const char *shows;  // a part of the warning
  } cases[] = {
      {"SSL_CONFIG (alice, /certs/alice, Hid1den)", "no '=' in SSL_CONFIG (****, ****, ****)"},
      {"SSL_CONFIG(bob,/certs/bob,Hid2den) = x", "bad service name SSL_CONFIG(****,****,****)"},
      {"USER_REMAP (scott, Hid4den)", "no '=' in USER_REMAP (****, ****)"},
      {"SSL_CONFG (dave, /d, Hid5den)", "no '=' in SSL_CONFG (****, ****, ****)"},
      {"ssl_config = (erin, /e, Hid6den",
       "ssl_config = (****, ****, ****: unclosed parenthesis; keeps none"},
      {"LOGIN_PWD Hid7den", "no '=' in LOGIN_PWD ****"},
      {"[SSL_CONFIG = (carol,/c,Hid3den)", "bad section header [SSL_CONFIG = (****,****,****)"},
  };
  std::string text;
  for (const Case &k : cases) text += std::string(k.line) + "\n";
  std::string long_path(140, 'p');
  text += "SSL_CONFIG (frank, /" + long_path + ", Hid8den) = 1\n";  // key too long
  // unknown in a section (and the refused section ends)
  text += "[S1]\nSSL_CONFIG(gina,/g,Hid9den) = 1\n";
  write_conf(text);
  chmod((dir_ + "/kx_svc.conf").c_str(), 0600);
  global_conf c;
  ASSERT_EQ(conf_get_global_conf_value(CONF_FLAG_CIPHER_PATH, &c), 0);
  conf_destroy_global_conf(&c);
  ASSERT_EQ(zql_init(), 0);  // the start-up's read as well
  elog_set_line_hook(zqltest::log_hook, nullptr);

  std::vector<std::string> all;
  {
    std::lock_guard<std::mutex> g(g_all_mu);
    all = g_all;
  }
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    std::string want = ":" + std::to_string(i + 1) + ": ";
    bool seen = false;
    for (const auto &l : all)
      seen |= l.find(want) != std::string::npos && l.find(cases[i].shows) != std::string::npos;
    EXPECT_TRUE(seen) << cases[i].line;
  }
  bool long_key = false, in_section = false;
  for (const auto &l : all) {
    long_key |= l.find(":8: key too long (") != std::string::npos &&
                l.find("): SSL_CONFIG (****") != std::string::npos;
    in_section |= l.find(":10: unknown option SSL_CONFIG(****") != std::string::npos;
    EXPECT_EQ(l.find("Hid"), std::string::npos) << l;
  }
  EXPECT_TRUE(long_key);
  EXPECT_TRUE(in_section);
  // Plain mistakes are still shown as written.
  write_conf("UDP BTU_COUNT = 5\n");
  ASSERT_EQ(conf_get_global_conf_value(0, &c), 0);
  conf_destroy_global_conf(&c);
  EXPECT_TRUE(warned(":1: bad service name UDP BTU_COUNT"));
}

// Reads with a time limit: a reader blocked on a FIFO is released and
// reported.
sdint4 read_bounded(const std::string &fifo, global_conf *c, bool *blocked) {
  return testsupport::call_bounded([c] { return conf_get_global_conf_value(0, c); }, fifo, blocked);
}

TEST_F(CoreFixture, UnusableFilesWarnAndLeaveTheDefaults) {
  write_conf("UDP_MODE = 1\n", etc_);  // not taken: the entry at KX_SVC_PATH is
  std::string p = dir_ + "/kx_svc.conf";
  struct Case {
    const char *what;
    std::function<bool()> make;  // false: skip
    const char *why;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(p.c_str(), 0600) == 0; }, "a FIFO, not a regular file"},
      {"directory", [&] { return mkdir(p.c_str(), 0700) == 0; }, "a directory, not a regular file"},
      {"symlink loop", [&] { return symlink(p.c_str(), p.c_str()) == 0; }, "cannot be opened ("},
      {"/dev/zero", [&] { return symlink("/dev/zero", p.c_str()) == 0; },
       "a character device, not a regular file"},
      {"unreadable",
       [&] {
         // root reads any file: nothing to check there
         if (geteuid() == 0) return false;
         write_conf("UDP_MODE = 1\n");
         return chmod(p.c_str(), 0) == 0;
       },
       "cannot be opened ("},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (!k.make()) {
      ASSERT_STREQ(k.what, "unreadable") << "could not set the case up";
      continue;
    }
    zqltest::g_warnings.clear();
    global_conf c;
    bool blocked = false;
    EXPECT_EQ(read_bounded(std::string(k.what) == "FIFO" ? p : "", &c, &blocked), 1);
    EXPECT_FALSE(blocked);
    EXPECT_EQ(c.found, 0);
    EXPECT_EQ(c.g.udp_mode, 2);
    conf_destroy_global_conf(&c);
    EXPECT_TRUE(warned(p + ": " + k.why)) << (warnings().empty() ? "" : warnings()[0]);
    ASSERT_EQ(zql_init(), 0);
    EXPECT_EQ(zql_mdl_get_enable_udp(), 2);
    zql_deinit();
  }
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  // Nothing there, and a dangling link: /etc, without a word.
  for (bool dangling : {false, true}) {
    if (dangling) {
      ASSERT_EQ(symlink((dir_ + "/none").c_str(), p.c_str()), 0);
    }
    zqltest::g_warnings.clear();
    global_conf c;
    EXPECT_EQ(conf_get_global_conf_value(0, &c), 0);
    EXPECT_EQ(c.g.udp_mode, 1);
    conf_destroy_global_conf(&c);
    EXPECT_TRUE(warnings().empty()) << warnings()[0];
  }
  // A path given directly: the device, and a FIFO, refused the same way.
  zqltest::g_warnings.clear();
  global_conf c;
  EXPECT_EQ(conf_get_global_conf_value_with_path(nullptr, "/dev/zero", &c), 1);
  conf_destroy_global_conf(&c);
  EXPECT_TRUE(warned("/dev/zero: a character device"));
}

}  // namespace
