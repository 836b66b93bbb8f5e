// kxap.ini: the path checks of KXAP_INI, the four keys with their ranges
// and the automatic base of their numbers.
#include "cfg_dll/kxap_cfg.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "cfg_dll/ini_line.h"
#include "host_env.h"
#include "support/bounded.h"

namespace {

// Each test writes a kxap.ini, loads it through init with a port from the caller, and reads the
// settings back through the getters. The path is kept in a member so that it can be compared with
// the one the module remembers.
class Kxap : public HostEnv {
 protected:
  sdint4 init(const std::string &text, udint4 port = 5000) {
    path = file("kxap.ini", text);
    capture();
    sdint4 rc = kxap_cfg_init(nullptr, path.c_str(), port);
    release();
    return rc;
  }
  std::string path;
};

TEST_F(Kxap, ReadsTheFourKeys) {
  // Key names are matched without regard to case, and 0x100 is read as 256.
  ASSERT_EQ(init("AP_PORT = 6000\nap_log_flag = 1\nAP_LOG_SIZE = 0x100\nAP_LOG_SWITCH_MODE = 2\n"),
            0)
      << err;
  const kxap_cfg_sys_t *s = kxap_cfg_get_sys();
  EXPECT_EQ(s->AP_PORT, 6000u);
  EXPECT_EQ(kxap_cfg_get_port_num(), 6000u);
  EXPECT_EQ(kxap_cfg_get_log_flag(), 1u);
  EXPECT_EQ(s->AP_LOG_SIZE, 256u);
  EXPECT_EQ(s->AP_LOG_SWITCH_MODE, 2u);
  EXPECT_STREQ(kxap_cfg_get_kxap_ini(), path.c_str());
  // The port given stands until the file names another.
  ASSERT_EQ(init("AP_LOG_SIZE = 0\n", 7000), 0) << err;
  EXPECT_EQ(kxap_cfg_get_port_num(), 7000u);
  // 0 is accepted although 32 is refused further down, so it lies outside the ordinary range as a
  // value of its own.
  EXPECT_EQ(kxap_cfg_get_sys()->AP_LOG_SIZE, 0u);
  // No path: no file, and 0.
  EXPECT_EQ(kxap_cfg_init(nullptr, "", 7001), 0);
  EXPECT_EQ(kxap_cfg_get_port_num(), 7001u);
  EXPECT_STREQ(kxap_cfg_get_kxap_ini(), "");
}

TEST_F(Kxap, PathChecks) {
  struct Case {
    std::string path;
    sdint4 rc;
    const char *on_stdout;
  } cases[] = {
      {dir / "none/kxap.ini", -802, "Invalid parameter KXAP_INI, kxap_ini file path not exist.\n"},
      {file("ap.ini", "AP_PORT = 6000\n"), -103, "Invalid kxap_ini file path.\n"},
      {file("kxap.ini.bak", "AP_PORT = 6000\n"), 0, nullptr},
      {file("OLD_KXAP.INI", "AP_PORT = 6000\n"), 0, nullptr},
      {"/" + std::string(251, 'p') + "/kxap.ini", -803, nullptr},
  };
  // The name has to contain kxap.ini in either case, with anything before or after it, so the .bak
  // and OLD_ names pass and ap.ini does not. The long path has 261 characters.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    capture();
    EXPECT_EQ(kxap_cfg_init(nullptr, c.path.c_str(), 1), c.rc);
    release();
    if (c.on_stdout != nullptr) {
      EXPECT_EQ(out, c.on_stdout);
    }
    if (c.rc == 0) {
      // The caller passed port 1, so 6000 proves that the file was read.
      EXPECT_EQ(kxap_cfg_get_port_num(), 6000u);
    }
  }
}

TEST_F(Kxap, Refusals) {
  struct Case {
    const char *text;
    sdint4 rc;
  } cases[] = {
      {"AP_PORT = 80\n", -803},         {"AP_PORT = 65535\n", -803},
      {"AP_LOG_SIZE = 32\n", -803},     {"AP_LOG_SIZE = 2049\n", -803},
      {"AP_LOG_FLAG = 2\n", -803},      {"AP_LOG_SWITCH_MODE = 3\n", -803},
      {"AP_PORT = 6k\n", -803},         {"AP_PORT = 4294968320\n", -803},  // 2^32 + 1024 is no port
      {"AP_NONE = 1\n", -802},          {"DFS_HOST = h\n", -802},          // another file's key
      {"[AP]\nAP_PORT = 6000\n", -803},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), c.rc);
    char code[64];
    // The message carries the same code that the call returns, so the two are checked against each
    // other.
    snprintf(code, sizeof code, "kxap_ini read error! code:%d\n", c.rc);
    EXPECT_NE(err.find(code), std::string::npos) << err;
  }
}

// Automatic base, as glibc strtoul with base 0.
TEST_F(Kxap, NumbersTakeTheirBaseFromTheirPrefix) {
  // The values sit on both sides of the lower limit and on the upper one: 02000 is octal for 1024
  // and passes, 01777 is 1023 and fails, while 0177776 and 0xFFFE are both 65534.
  for (const char *t : {"02000", "0x800", "1024", "01777", "65534", "0177776", "0xFFFE"}) {
    SCOPED_TRACE(t);
    char gate[32];
    snprintf(gate, sizeof gate, "%s", t);
    const unsigned long v = strtoul(t, nullptr, 0);
    // The expected result comes from strtoul and the range, not from a table, so a number read as
    // decimal despite its prefix would show.
    const bool ok = ini_is_integer(gate) && v >= 1024 && v <= 65534;
    ASSERT_EQ(init(std::string("AP_PORT = ") + t + "\n"), ok ? 0 : -803) << err;
    if (ok) {
      EXPECT_EQ(kxap_cfg_get_port_num(), v);
    }
  }
}

TEST_F(Kxap, FifoIsRefusedAtOnce) {
  // Named kxap.ini so that it passes the name check and is refused for being a FIFO.
  const std::string fifo = dir / "kxap.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  bool blocked = false;
  capture();
  sdint4 rc = testsupport::call_bounded([&] { return kxap_cfg_init(nullptr, fifo.c_str(), 1); },
                                        fifo, &blocked);
  release();
  EXPECT_FALSE(blocked);
  EXPECT_EQ(rc, -140);
}

}  // namespace
