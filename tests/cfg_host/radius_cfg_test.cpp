// kxradius.ini: the three keys, the port's decimal reading, the field
// bounds, the secret kept out of every text and log, the file's rights.
#include "cfg_dll/radius_cfg.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host_env.h"
#include "support/bounded.h"

namespace {

// Checks the RADIUS settings reader by writing a small ini file, loading it and asking for the
// values one at a time. init() is the usual path: it writes the file, sets its rights, and runs
// the load between capture() and release(), so that err, all() and logged() can be examined
// afterwards. The loaded record is the global g_radius_sys, which outlives a test. TearDown
// therefore zeroes it, or a test that expects nothing loaded would see its predecessor's values.
class Radius : public HostEnv {
 protected:
  void TearDown() override {
    memset(&g_radius_sys, 0, sizeof g_radius_sys);
    HostEnv::TearDown();
  }
  // The explicit chmod makes the rights exact whatever the umask. EXPECT is used because ASSERT
  // cannot return from a function that yields a value.
  sdint4 init(const std::string &text, mode_t mode = 0600) {
    std::string p = file(RADIUS_INI_FILE_NAME, text);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    capture();
    sdint4 rc = radius_cfg_sys_init(nullptr);
    release();
    return rc;
  }
};

TEST_F(Radius, NoFileLoadsNothing) {
  capture();
  EXPECT_EQ(radius_cfg_sys_init(nullptr), 0);
  release();
  char text[RADIUS_SECRET_MAX + 1];
  // 3 is not an item, yet it gives -992 here and -802 once a file is loaded: the loaded check
  // comes before the type check.
  for (sdint4 type : {RADIUS_ITEM_SERVER, RADIUS_ITEM_PORT, RADIUS_ITEM_SECRET, 3})
    EXPECT_EQ(radius_cfg_get_value(type, text), -992) << type;
}

TEST_F(Radius, ReadsTheThreeKeys) {
  // Key case and the section name do not matter, and the quotes keep # and ; from starting a
  // comment.
  ASSERT_EQ(init("[any section]\n"
                 "radius_server = 192.0.2.10\n"
                 "RADIUS_PORT = 1812x\n"
                 "Radius_Secret = 'sh#ar;ed'\n"),
            0)
      << err;
  char text[RADIUS_SECRET_MAX + 1];
  ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_SERVER, text), 0);
  EXPECT_STREQ(text, "192.0.2.10");
  sdint4 port = 0;
  ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_PORT, &port), 0);
  EXPECT_EQ(port, 1812);
  ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_SECRET, text), 0);
  EXPECT_STREQ(text, "sh#ar;ed");
  EXPECT_EQ(radius_cfg_get_value(3, text), -802);
  EXPECT_EQ(radius_cfg_get_value(-1, text), -802);
  EXPECT_EQ(g_radius_item_arr[1].value, &g_radius_sys.port);
}

// Decimal up to the first non-digit; glibc strtoul with base 10 is the
// reference.
TEST_F(Radius, PortIsDecimalUpToTheFirstNonDigit) {
  // By the reference, 01812 is 1812 and not octal, 0x714 stops at x and gives 0, 18 12 gives 18,
  // and 4294967295 becomes -1 in sdint4.
  for (const char *t : {"1812", "1812x", "01812", "0x714", "18 12", "65536", "4294967295", "x1"}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(init(std::string("RADIUS_PORT = ") + t + "\n"), 0) << err;
    // None of the texts yields -7, so a getter that returned 0 without writing would show.
    sdint4 port = -7;
    ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_PORT, &port), 0);
    EXPECT_EQ(port, (sdint4)strtoul(t, nullptr, 10));
  }
}

// A value longer than its field is refused, not cut: the read fails and
// nothing counts as loaded.
TEST_F(Radius, ValuesAreBoundedByTheirFields) {
  const std::string secret(RADIUS_SECRET_MAX, 's');
  const std::string server(RADIUS_SERVER_MAX, 'h');
  ASSERT_EQ(init("RADIUS_SERVER = " + server + "\nRADIUS_SECRET = " + secret + "\n"), 0) << err;
  char text[RADIUS_SECRET_MAX + 1];
  ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_SECRET, text), 0);
  EXPECT_EQ(text, secret);
  ASSERT_EQ(radius_cfg_get_value(RADIUS_ITEM_SERVER, text), 0);
  EXPECT_EQ(text, server);
  struct Case {
    std::string text;
    sdint4 rc;
  } cases[] = {
      {"RADIUS_SERVER = " + server + "h\n", -803},
      {"RADIUS_SECRET = " + secret + "s\n", -803},
      {"RADIUS_TIMEOUT = 3\n", -802},
      {"RADIUS_SERVER = 192.0.2.10\nRADIUS_SECRET = " + std::string(4000, 'z') + "\n", -803},
  };
  // A good load came just before, so loaded being 0 also proves that a failed read drops the
  // earlier values.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(init(c.text), c.rc);
    EXPECT_EQ(g_radius_sys.loaded, 0);
    EXPECT_EQ(radius_cfg_get_value(RADIUS_ITEM_SERVER, text), -992);
    EXPECT_NE(err.find("Read ini file("), std::string::npos) << err;
  }
}

TEST_F(Radius, SecretIsNeverPrintedOrLogged) {
  const std::string secret = "k7Qv-secret-value";
  for (const std::string &text :
       {"RADIUS_SECRET = " + secret + "\nRADIUS_NONE = 1\n",
        "RADIUS_SECRET = " + secret + std::string(RADIUS_SECRET_MAX, 'x') + "\n",
        "RADIUS_SECRET = " + secret + "\nRADIUS_PORT = 1812\n"}) {
    // The result is ignored: the texts cover a failure after the secret, a failure on the secret
    // itself, and a success. Mode 0644 brings the rights warning into the searched output too.
    init(text, 0644);
    EXPECT_EQ(all().find(secret), std::string::npos) << all();
  }
}

// The secret is only as safe as the file's rights: a file others may read
// is still read, with a WARNING in the event log.
TEST_F(Radius, FileReadableByOthersGetsAWarning) {
  struct Case {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0644, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(init("RADIUS_SERVER = 192.0.2.10\n", c.mode), 0) << err;
    EXPECT_EQ(g_radius_sys.loaded, 1);
    EXPECT_EQ(logged(ELOG_WARNING, "readable by group or others"), c.warned);
  }
}

TEST_F(Radius, FifoIsRefusedAtOnce) {
  const std::string fifo = dir / RADIUS_INI_FILE_NAME;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bool blocked = false;
  capture();
  // Opening a FIFO for reading normally waits for a writer, so the call runs under a bound that
  // reports blocking instead of hanging the test.
  sdint4 rc =
      testsupport::call_bounded([] { return radius_cfg_sys_init(nullptr); }, fifo, &blocked);
  release();
  EXPECT_FALSE(blocked);
  EXPECT_EQ(rc, -140);
  EXPECT_EQ(g_radius_sys.loaded, 0);
}

}  // namespace
