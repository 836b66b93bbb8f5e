// kxcssm.ini: keys, addresses, validation and their streams.
#include "cfg_dll/cssm_cfg.h"

#include <stdlib.h>

#include <string>

#include "cfg_dll/ini_line.h"
#include "monitor_env.h"

namespace {

// Fixture that turns a configuration text into one call of cssm_cfg_sys_init. init writes the text
// to a file, runs the loader between capture and release, and the tests then read the return code,
// the filled sys and the captured out and err.
class Cssm : public MonEnv {
 protected:
  sdint4 init(const std::string &text) {
    std::string p = file("kxcssm.ini", text);
    capture();
    // sys is not cleared between calls, so a test that calls init repeatedly hands the loader what
    // the previous call left there.
    sdint4 rc = cssm_cfg_sys_init(nullptr, &sys, p.c_str());
    release();
    return rc;
  }
  cssm_cfg_sys sys{};
};

TEST_F(Cssm, ReadsTheClusterServices) {
  ASSERT_EQ(init("CSSM_OGUID = 9223372036854775807\n"
                 "CSSM_CSS_IP = 192.0.2.1:9341\n"
                 "CSSM_CSS_IP = 192.0.2.1:9342\n"
                 "CSSM_CSS_IP = [fe80::1]:9341\n"
                 "CSSM_LOG_PATH = /var/log/cssm/\n"
                 "CSSM_LOG_INTERVAL = 1\n"
                 "CSSM_MESSAGE_CHECK = 1\n"),
            0)
      << err;
  // 2^63 - 1, the largest signed 64-bit value; Refusals sends one more and expects -803.
  EXPECT_EQ(sys.oguid, 9223372036854775807LL);
  ASSERT_EQ(sys.n_addr, 3u);
  // The brackets that part an IPv6 address from its port are not stored with the host.
  EXPECT_STREQ(sys.host[2], "fe80::1");
  EXPECT_EQ(sys.port[1], 9342u);
  // The trailing slash of the configured path is dropped.
  EXPECT_STREQ(sys.log_path, "/var/log/cssm");
  EXPECT_EQ(sys.log_interval, 1);
  // The text does not set CSSM_LOG_FILE_SIZE, so 64 is the default.
  EXPECT_EQ(sys.log_file_size, 64);
  EXPECT_EQ(sys.message_check, 1);
}

TEST_F(Cssm, Refusals) {
  // A valid address put before most cases, because a file without one is refused with -803 anyway
  // and would hide the reason under test.
  const std::string ip = "CSSM_CSS_IP = 192.0.2.1:9341\n";
  struct Case {
    std::string text;
    sdint4 rc;
    // Selects the stream searched for the message: the address count goes to stdout, the other
    // refusals to stderr.
    bool on_stdout;
    const char *message;
  } cases[] = {
      {"CSSM_OGUID = 1\n", -803, true,
       "the number of CSSM_IP must between 1 and 16 in kxcssm.ini!\n"},
      {ip + ip, -803, false, "Has same CSSM_IP value kxcssm.ini!\n"},
      {ip + "CSSM_CSS_IP = 192.0.2.1:9341\n", -803, false, "Has same CSSM_IP value"},
      {"CSSM_CSS_IP = [10.0.0.1]:9341\n", -803, false, "Read ini file("},
      {"CSSM_CSS_IP = 192.0.2.1\n", -803, false, "Read ini file("},
      {ip + "CSSM_FOO = 1\n", -802, false,
       "Invalid para_name:[CSSM_FOO] or the file contains unrecognized characters!\n"},
      {ip + "MON_DW_IP = a:1\n", -802, false, "Read ini file("},
      {ip + "CSSM_OGUID = 9223372036854775808\n", -803, false, "Invalid CSSM_OGUID value!\n"},
      {ip + "CSSM_OGUID = 99999999999999999999\n", -803, false, "Read ini file("},
      {ip + "CSSM_OGUID = 12a\n", -803, false, "Read ini file("},
      {ip + "CSSM_LOG_INTERVAL = 3\n", -803, false,
       "CSSM_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n"},
      {ip + "CSSM_LOG_FILE_SIZE = 2049\n", -803, false,
       "CSSM_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n"},
      {ip + "CSSM_LOG_SPACE_LIMIT = 100\n", -803, false,
       "CSSM_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n"},
      {ip + "CSSM_MESSAGE_CHECK = 2\n", -803, false,
       "CSSM_MESSAGE_CHECK value is invalid(must be 0 or 1)!\n"},
      {ip + "CSSM_LOG_PATH = '/a;b'\n", -803, false, "CSSM_LOG_PATH is invalid!\n"},
      {ip + "CSSM_LOG_PATH = /" + std::string(129, 'p') + "\n", -803, false, "Read ini file("},
      {ip + "[S]\n", -803, false, "Read ini file("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), c.rc);
    EXPECT_NE((c.on_stdout ? out : err).find(c.message), std::string::npos)
        << "out: " << out << "err: " << err;
  }
  EXPECT_EQ(cssm_cfg_sys_init(nullptr, &sys, ""), -7039);
  // A null path has a return code of its own, apart from the -802 and -803 given for bad content.
  EXPECT_EQ(cssm_cfg_sys_init(nullptr, &sys, nullptr), -7039);
}

TEST_F(Cssm, SixteenServicesAtMost) {
  std::string text;
  // Ports 9000 to 9015 keep the entries distinct; repeated ones would be refused as duplicates
  // first.
  for (int i = 0; i < CSSM_ADDR_MAX; i++)
    text += "CSSM_CSS_IP = 192.0.2.1:" + std::to_string(9000 + i) + "\n";
  EXPECT_EQ(init(text), 0) << err;
  EXPECT_EQ(sys.n_addr, 16u);
  // A seventeenth address gives the same message as having none.
  EXPECT_EQ(init(text + "CSSM_CSS_IP = 192.0.2.1:9999\n"), -803);
  EXPECT_NE(out.find("the number of CSSM_IP must between 1 and 16"), std::string::npos);
}

// Decimal numbers after the integer test; glibc strtoul base 10 is the
// reference ("010" is 10, "0x10" reads 0).
TEST_F(Cssm, NumbersAreDecimal) {
  const char *texts[] = {"0", "5", "010", "0x10", "3600", "3601", "00005"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    char gate[32];
    snprintf(gate, sizeof gate, "%s", t);
    bool integer = ini_is_integer(gate) != 0;
    unsigned long want = strtoul(gate, nullptr, 10);
    // Restates the accepted set: 0, 1 or 5 to 3600. "010" reads as 10 and passes, while 3601
    // fails.
    bool ok = integer && (want <= 1 || (want >= 5 && want <= 3600));
    EXPECT_EQ(init(std::string("CSSM_CSS_IP = h:1\nCSSM_LOG_INTERVAL = ") + t + "\n"),
              ok ? 0 : -803);
    if (ok) {
      EXPECT_EQ(sys.log_interval, (sdint4)want);
    }
  }
}

}  // namespace
