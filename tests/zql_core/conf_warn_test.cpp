// What a mistake in the service file tells the user: each warning names the
// file, the line and the key and says what is kept; where warnings go
// (standard error, a file, nowhere) and what chooses it.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zql/src/core/zql_log.h"
#include "zql_fixture.h"

namespace {

using zqltest::CoreFixture;

// Standard error of this process into a file while it lives.
class StderrCapture {
 public:
  // Points descriptor 2 at the file and keeps a duplicate of the old one for stop(). The flush
  // comes first, so that text still buffered goes to the old destination and not into the capture.
  // Callers check ok() before they rely on the result.
  explicit StderrCapture(const std::string &file) : file_(file) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    // O_TRUNC lets several cases use the same file one after the other without seeing each other's
    // output.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The order matters: if the old descriptor could not be saved, dup2 is not reached, since
    // standard error could not be given back afterwards.
    ok_ = saved_ >= 0 && fd >= 0 && dup2(fd, STDERR_FILENO) >= 0;
    // Descriptor 2 is now a copy that keeps the file open by itself.
    if (fd >= 0) close(fd);
  }
  // Covers the tests that leave early through a failed ASSERT; otherwise the rest of the run would
  // write its errors into the file.
  ~StderrCapture() { stop(); }
  bool ok() const { return ok_; }
  // What was written so far; standard error is given back.
  std::string stop() {
    // Gives the descriptor back once. A second call, such as the destructor's after an explicit
    // stop(), skips this and just reads the file again.
    if (saved_ >= 0) {
      // Has to come before dup2, while the stream still leads to the file.
      fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return testsupport::read_file(file_);
  }

 private:
  std::string file_;
  // The former standard error, or -1 when there is nothing to give back.
  int saved_ = -1;
  bool ok_ = false;
};

struct BadLine {
  // Borrowed, not copied: a text built at run time must live in a named string for as long as the
  // table is used.
  const char *text;  // the file
  int line;          // the line warned of
  std::string want;  // the warning after "<file>:<line>: "
};

// Runs one small file per case and compares the whole text of the warning, so a change of wording
// in the reader has to be made here as well.
TEST_F(CoreFixture, EveryBadLineNamesFileLineKeyAndWhatIsKept) {
  std::string k129(129, 'K'), p300(300, 'p'), long_line(ZQL_LINE_MAX + 1, 'v');
  std::string trace_kv = "ZQL_TRACE_FILE = " + p300;
  // A long line is shown up to ZQL_NAME_MAX characters, followed by dots. "ZQL_TRACE_FILE = "
  // takes 17 of the 128, which leaves 111 of the 300 letters visible.
  std::string trace_shown = trace_kv.substr(0, ZQL_NAME_MAX) + "...";
  // Named strings, because the table keeps only their c_str() pointers; those of temporaries would
  // dangle by the time the loop runs.
  const std::string k129_file = k129 + " = 1\n", long_file = "X = " + long_line + "\n",
                    trace_file = trace_kv + "\n",
                    long_header = "  [" + long_line + "]\nLOGIN_MODE = 1\n";
  // What is kept is the value in force before the bad line, not always the default:
  // CONNECT_TIMEOUT = 7000 followed by -1 keeps 7000, and a bad LOGIN_MODE in [S1] keeps the 1 of
  // the global part. Entries of USER_REMAP and SSL_CONFIG are shown as ****, as they may hold
  // passwords.
  const BadLine cases[] = {
      // numbers
      {"CONNECT_TIMEOUT = 5s\n", 1, "CONNECT_TIMEOUT = 5s: not a number; keeps 5000"},
      {"CONNECT_TIMEOUT = 7000\nCONNECT_TIMEOUT = -1\n", 2,
       "CONNECT_TIMEOUT = -1: out of range (0 or more); keeps 7000"},
      {"RW_PERCENT = 101\n", 1, "RW_PERCENT = 101: out of range 0..100; keeps 25"},
      {"UDP_MAX_IDLE = 99999999999999999999999\n", 1,
       "UDP_MAX_IDLE = 99999999999999999999999: out of range 5..60; keeps 15"},
      {"SWITCH_TIME =\n", 1, "SWITCH_TIME = : empty, not a number; keeps 3"},
      {"TIME_ZONE = 900\n", 1,
       "TIME_ZONE = 900: out of range -720..840; keeps the process's time zone"},
      // booleans and words
      {"LOGIN_ENCRYPT = maybe\n", 1,
       "LOGIN_ENCRYPT = maybe: not a boolean (1/0, on/off, yes/no, true/false); keeps 1"},
      {"LANGUAGE = FR\n", 1,
       "LANGUAGE = FR: not a language (0/CN, 1/EN, 2/TW); keeps the process's language"},
      {"ZQL_LOG =\n", 1, "ZQL_LOG = : empty (stderr, off or a file path); keeps \"stderr\""},
      {trace_file.c_str(), 1,
       trace_shown + ": longer than 256 characters; keeps \"zql_trace.log\""},
      // lists and parentheses
      {"RECONNECTERRORS = (-70019, -6007\n", 1,
       "RECONNECTERRORS = (-70019, -6007: unclosed parenthesis; keeps none"},
      {"RECONNECTERRORS = 1,2\nRECONNECTERRORS = 1,,2\n", 2,
       "RECONNECTERRORS = 1,,2: empty entry; keeps 2 codes"},
      {"RECONNECTERRORS = 1, x\n", 1, "RECONNECTERRORS = 1, x: code 2 is not a number; keeps none"},
      {"ADDRESS_REMAP = (db1, 10.1.1.1:5236\n", 1,
       "ADDRESS_REMAP = (db1, 10.1.1.1:5236: unclosed parenthesis; keeps none"},
      {"ADDRESS_REMAP = db1)\n", 1, "ADDRESS_REMAP = db1): ')' without '('; keeps none"},
      {"USER_REMAP = (a,b), (c)\n", 1,
       "USER_REMAP = (****,****), (****): not pairs (source,target) separated by commas; keeps "
       "none"},
      {"SSL_CONFIG = (alice, /certs/alice, Hidden\n", 1,
       "SSL_CONFIG = (****, ****, ****: unclosed parenthesis; keeps none"},
      // server lists
      {"ORA = (h1:5236, h2\n", 1,
       "ORA = (h1:5236, h2: bad server list: unclosed parenthesis; service not defined"},
      {"ORA = h1:0\n", 1, "ORA = h1:0: bad server list: port not in 1..65535; service not defined"},
      {"ORA = h1,,h2\n", 1, "ORA = h1,,h2: bad server list: empty entry; service not defined"},
      {"ORA = [::1:5236\n", 1,
       "ORA = [::1:5236: bad server list: '[' without ']'; service not defined"},
      {"ORA = h\nora = h2\n", 2, "duplicate service ora; the first definition stands"},
      {"BAD NAME = h\n", 1,
       "bad service name BAD NAME (letters, digits, '_', '-', '.', '$'); line skipped"},
      // lines, keys and headers
      {"LOGIN_MODE 2\n", 1, "no '=' in LOGIN_MODE 2; line skipped"},
      {"= 5\n", 1, "no key before '=' in = 5; line skipped"},
      {k129_file.c_str(), 1,
       "key too long (129 characters, at most 128): " + std::string(128, 'K') +
           "...; line skipped"},
      {long_file.c_str(), 1, "line longer than 4096 bytes; skipped"},
      {long_header.c_str(), 1,
       "line longer than 4096 bytes, a section header; its keys are skipped up to the next "
       "section"},
      {long_header.c_str(), 2, "LOGIN_MODE: under a refused section header; line skipped"},
      {"[S1\n", 1,
       "bad section header [S1: no closing ']'; its keys are skipped up to the next section"},
      {"[]\n", 1, "bad section header []: empty name; its keys are skipped up to the next section"},
      {"[S1\nLOGIN_MODE = 1\n", 2, "LOGIN_MODE: under a refused section header; line skipped"},
      // sections
      {"[S1]\nUDP_MODE = 1\n", 2,
       "UDP_MODE: a process option, read only in the global part, not in section [S1]; line "
       "skipped"},
      {"[S1]\nNO_SUCH = 1\n", 2, "unknown option NO_SUCH in section [S1]; line skipped"},
      {"LOGIN_MODE = 1\n[S1]\nLOGIN_MODE = x\n", 3, "LOGIN_MODE = x: not a number; keeps 1"},
      {"[S1]\nSWITCH_TIME = 5\nSWITCH_TIME = 5x\n", 3, "SWITCH_TIME = 5x: not a number; keeps 5"},
      {"[S1]\nKEYWORDS = a b\n", 2, "KEYWORDS = a b: a word with a blank or a quote; keeps none"},
  };
  const std::string file = dir_ + "/kx_svc.conf";
  for (const BadLine &c : cases) {
    SCOPED_TRACE(std::string(c.text).substr(0, 80));
    write_conf(c.text);
    zqltest::g_warnings.clear();
    global_conf conf;
    ASSERT_EQ(conf_get_global_conf_value(0, &conf), 0);
    conf_destroy_global_conf(&conf);
    const std::string at = file + ":" + std::to_string(c.line) + ": ";
    std::vector<std::string> of_line;
    for (const auto &w : warnings())
      if (w.rfind(at, 0) == 0) of_line.push_back(w.substr(at.size()));
    // Exactly one warning per bad line, neither none nor two; it also guards the access to
    // of_line[0] below.
    ASSERT_EQ(of_line.size(), 1u) << (warnings().empty() ? "no warning" : warnings()[0]);
    EXPECT_EQ(of_line[0], c.want);
    // Looks through the warnings of all lines, since the password of the SSL_CONFIG case must not
    // turn up under another one either.
    for (const auto &w : warnings()) EXPECT_EQ(w.find("Hidden"), std::string::npos) << w;
  }
}

// In the global part an unknown key may be a service, so a likely typing mistake gets a hint but
// still defines the service. Where the key cannot be a service, in a section or with a blank in
// its name, the line is skipped with the same hint.
TEST_F(CoreFixture, MistypedOptionsAreNamedAndStillTakenAsServices) {
  const struct {
    const char *key;
    const char *option;
  } cases[] = {
      {"LOGIN_MOD", "LOGIN_MODE"},            // a letter missing
      {"conect_timeout", "CONNECT_TIMEOUT"},  // ignoring case
      {"LOGIN_MDOE", "LOGIN_MODE"},           // two letters swapped
      {"LoginMode", "LOGIN_MODE"},            // without the underscore
      {"UDPMODE", "UDP_MODE"},
      {"DEC2DOB", "DEC2DOUB"},
      {"SWITCH_INTERVALS", "SWITCH_INTERVAL"},
  };
  std::string text;
  for (const auto &c : cases) text += std::string(c.key) + " = 1\n";
  // Names far from every option get no word.
  text += "ORA_A = h\nDMSERVER = h\nS000001 = h\nLOGIN = h\nSALES_DB = h\n";
  write_conf(text);
  global_conf conf;
  ASSERT_EQ(conf_get_global_conf_value(0, &conf), 0);
  const std::string file = dir_ + "/kx_svc.conf";
  int line = 0;
  for (const auto &c : cases) {
    line++;
    EXPECT_TRUE(warned(file + ":" + std::to_string(line) + ": " + c.key +
                       " = 1: looks like option " + c.option + "; taken as a service"))
        << c.key;
    conf_svc_node *n = conf_find_svc(&conf, c.key);
    ASSERT_NE(n, nullptr) << c.key;
    EXPECT_STREQ(n->svr_list, "1");
  }
  // One warning for each mistyped key and no more, which proves that the five ordinary names after
  // them were passed over in silence.
  EXPECT_EQ(warnings().size(), sizeof cases / sizeof cases[0])
      << (warnings().empty() ? "" : warnings().back());
  conf_destroy_global_conf(&conf);

  // In a section an unknown key is skipped; a mistyped one says which it
  // looks like, and so does a name that cannot be a service.
  write_conf("[S1]\nSWICH_TIME = 2\n\nUDP BTU_COUNT = 5\n");
  zqltest::g_warnings.clear();
  ASSERT_EQ(conf_get_global_conf_value(0, &conf), 0);
  conf_destroy_global_conf(&conf);
  EXPECT_TRUE(warned(file + ":2: unknown option SWICH_TIME in section [S1]; looks like option "
                            "SWITCH_TIME; line skipped"));
  write_conf("UDP BTU_COUNT = 5\n");
  ASSERT_EQ(conf_get_global_conf_value(0, &conf), 0);
  conf_destroy_global_conf(&conf);
  EXPECT_TRUE(warned(file +
                     ":1: bad service name UDP BTU_COUNT (letters, digits, '_', '-', '.', '$'); "
                     "looks like option UDP_BTU_COUNT; line skipped"));
}

// The destination of the start-up's warnings, for a file (ZQL_LOG of the
// file) and an environment value (null: unset).
struct Dest {
  // Shown by the trace when a case fails.
  const char *what;
  std::string in_file;  // empty: no ZQL_LOG line
  // A pointer, so that an unset variable (null) and one set to the empty string can be told apart;
  // both leave the choice to the file.
  const char *env;
  bool to_stderr;
  std::string log_file;  // the file that gets the warning, or empty
};

// Tries the sources against each other: a value in the environment goes before ZQL_LOG in the
// file, and that before standard error, the default. For "off" in the file and b.log in the
// environment, the warning must be in b.log and nowhere else.
TEST_F(CoreFixture, StartUpWarningsGoWhereZqlLogSays) {
  const std::string a = dir_ + "/a.log", b = dir_ + "/b.log";
  const Dest cases[] = {
      {"default", "", nullptr, true, ""},
      {"file option", a, nullptr, false, a},
      {"off", "off", nullptr, false, ""},
      {"OFF ignoring case", "OFF", nullptr, false, ""},
      {"stderr named", "stderr", nullptr, true, ""},
      {"environment over the file", "off", b.c_str(), false, b},
      {"environment off", a, "off", false, ""},
      {"empty environment: the file", a, "", false, a},
  };
  const std::string want = dir_ + "/kx_svc.conf:1: CONNECT_TIMEOUT = 5s: not a number; keeps 5000";
  for (const Dest &d : cases) {
    SCOPED_TRACE(d.what);
    zqltest::g_warnings.clear();
    // Both files are removed first, so that one found after the turn was created by this start-up.
    unlink(a.c_str());
    unlink(b.c_str());
    // The bad line comes before ZQL_LOG: it waits for the destination.
    write_conf("CONNECT_TIMEOUT = 5s\n" +
               (d.in_file.empty() ? "" : "ZQL_LOG = " + d.in_file + "\n"));
    // Set before zql_init, which picks the destination.
    testsupport::EnvGuard env(ZQL_LOG_ENV,
                              d.env ? std::optional<std::string>(d.env) : std::nullopt);
    // Starts before zql_init, since the warnings are written during the start-up, and ends after
    // the shut-down.
    StderrCapture cap(dir_ + "/stderr.txt");
    ASSERT_TRUE(cap.ok());
    ASSERT_EQ(zql_init(), 0);
    zql_deinit();
    std::string err = cap.stop();
    // Compares two truths, so it also fails when the warning shows up on standard error though it
    // should have gone elsewhere.
    EXPECT_EQ(err.find(want) != std::string::npos, d.to_stderr) << err;
    if (d.to_stderr) {
      EXPECT_NE(err.find("zql: WARNING: " + want + "\n"), std::string::npos) << err;
    }
    for (const std::string &f : {a, b}) {
      struct stat st;
      bool there = stat(f.c_str(), &st) == 0;
      // A log file may exist only if it is the chosen one. For stderr and off, log_file is empty,
      // equals neither path, and so both files must be missing.
      EXPECT_EQ(there, f == d.log_file) << f;
      if (!there) continue;
      // The mask removes the file type; what is left must give access to the owner alone.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      std::string log = testsupport::read_file(f);
      // The level is written in brackets in a file, but as "zql: WARNING: " on standard error.
      EXPECT_NE(log.find(" [WARNING] "), std::string::npos) << log;
      EXPECT_NE(log.find(want + "\n"), std::string::npos) << log;
    }
    EXPECT_TRUE(warned(want));  // the event log's observer sees it whatever the destination
  }
  EXPECT_STREQ(zql_log_where(), ZQL_LOG_STDERR);  // back after the shut-down

  // An environment value longer than a path is not taken: the file's is.
  write_conf("ZQL_LOG = " + a + "\n");
  // The slash and ZQL_PATH_MAX letters make 257 characters, one more than the 256 allowed.
  testsupport::EnvGuard env(ZQL_LOG_ENV, "/" + std::string(ZQL_PATH_MAX, 'e'));
  ASSERT_EQ(zql_init(), 0);
  EXPECT_STREQ(zql_log_where(), a.c_str());
  zql_deinit();
  // The complaint about the environment value goes to the destination used in its place, here the
  // file's a.log.
  EXPECT_NE(
      testsupport::read_file(a).find("environment ZQL_LOG longer than 256 characters; ignored, "
                                     "warnings go to " +
                                     a + "\n"),
      std::string::npos);
}

// First the paths that must be refused, where the reason and the waiting warnings both have to
// reach standard error; then an existing regular file, which is taken over.
TEST_F(CoreFixture, AnUnusableLogFileFallsBackToStandardError) {
  const std::string target = dir_ + "/target.log", link = dir_ + "/link.log",
                    sub = dir_ + "/sub.log";
  ASSERT_TRUE(testsupport::write_file(target, ""));
  // The target exists and is writable, so an open that followed the link would succeed and leave
  // text in it.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Nothing reads from this FIFO; an ordinary blocking open for writing would hang the test.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char *why;
  } cases[] = {
      {link, "cannot be opened ("},                // never through a link
      {dir_ + "/fifo.log", "cannot be opened ("},  // no FIFO, reader or not
      {dir_ + "/none/x.log", "cannot be opened ("},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    write_conf("ZQL_LOG = " + c.path + "\nRW_PERCENT = 101\n");
    StderrCapture cap(dir_ + "/stderr.txt");
    ASSERT_TRUE(cap.ok());
    ASSERT_EQ(zql_init(), 0);
    zql_deinit();
    std::string err = cap.stop();
    // Two messages are expected: why the log file is not used, and the bad line of the service
    // file, which must not be lost along with its destination.
    EXPECT_NE(err.find("zql: WARNING: ZQL_LOG " + c.path + ": " + c.why), std::string::npos) << err;
    EXPECT_NE(err.find(":2: RW_PERCENT = 101: out of range 0..100; keeps 25"), std::string::npos)
        << err;
  }
  // Still empty, so nothing was written through the link.
  EXPECT_EQ(testsupport::read_file(target), "");
  // A file of ours that others could read is closed to them.
  ASSERT_TRUE(testsupport::write_file(sub, "old\n"));
  // chmod sets the mode exactly, whatever the umask was when the file was created.
  ASSERT_EQ(chmod(sub.c_str(), 0644), 0);
  write_conf("ZQL_LOG = " + sub + "\nRW_PERCENT = 101\n");
  ASSERT_EQ(zql_init(), 0);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  // Tightened during the start-up already, before the later warning is written.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(zql_log_where(), sub.c_str());
  // Later warnings of the interface go there too.
  zql_log_warn("after the start-up");
  zql_deinit();
  std::string log = testsupport::read_file(sub);
  // The old text is still at position 0: the log is appended to, not truncated.
  EXPECT_EQ(log.rfind("old\n", 0), 0u);
  EXPECT_NE(log.find("RW_PERCENT = 101"), std::string::npos) << log;
  EXPECT_NE(log.find("after the start-up\n"), std::string::npos) << log;
}

// The value is the digit 5 followed by an escape sequence that would clear a terminal. It is no
// number, so the warning has to quote it.
TEST_F(CoreFixture, WarningsAreOneLineWithoutControlCharacters) {
  // A service file may hold any bytes; a terminal must not get them.
  write_conf("CONNECT_TIMEOUT = 5\x1b[2J\n");
  StderrCapture cap(dir_ + "/stderr.txt");
  ASSERT_TRUE(cap.ok());
  ASSERT_EQ(zql_init(), 0);
  zql_deinit();
  std::string err = cap.stop();
  // Not one escape byte may get through, wherever it stands in the output.
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  // One control byte becomes one '?'. The rest of the sequence, "[2J", is printable and stays as
  // written.
  EXPECT_NE(err.find("CONNECT_TIMEOUT = 5?[2J: not a number; keeps 5000\n"), std::string::npos)
      << err;
}

}  // namespace
