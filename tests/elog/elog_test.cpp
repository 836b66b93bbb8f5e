/*
 * Exercises the event log through its public calls and checks two outputs: what the line hook
 * receives and what lands in the files. The fixture gives each of its tests a scratch directory,
 * gathers hook records in a vector, and afterwards resets the log's process-wide settings, so one
 * test cannot colour the next. Tests that need a file call enable(), which sets the directory,
 * initialises the log and returns the path to read back. Later tests compare message templates
 * with their expected text, check the template table, and cover watched codes, binary dumps, file
 * modes and the clock helper.
 */
#include "err/elog.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "err/elog_tmpl.h"
#include "tests/support/temp.h"

namespace {

// What the hook got for one call: the level and the bare text, without the time, level and id
// prefix that the file line carries.
struct Record {
  sdint4 level;
  std::string text;
};

using testsupport::read_file;

// Splits at each '\n' and drops the line end. A tail without one is not returned but fails the
// EXPECT: "a\nb" gives only "a", with start at 2 and size 3.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n') continue;
    out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  EXPECT_EQ(start, text.size()) << "last record without its line end";
  return out;
}

// Lists one directory without descending, leaving out names that start with a dot. A directory
// that cannot be opened also gives an empty list. A subdirectory counts as an entry, so an empty
// result for the scratch directory also shows that "log" was not created.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  return out;
}

// Collects the records through the line hook; owns a scratch directory.
class ElogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
    // The fixture travels as the context pointer, because the hook is a plain function and collect
    // has no object of its own.
    elog_set_line_hook(&ElogTest::collect, this);
  }
  void TearDown() override {
    // The hook goes first, so that no later reset can call into a fixture that is about to be
    // destroyed. The remaining calls undo whatever a test may have set, with 1 (English) as the
    // log language.
    elog_set_line_hook(nullptr, nullptr);
    elog_disable();
    elog_set_log_dir(nullptr);
    elog_dll_set_elog_flag(0);
    elog_dll_set_inst_name(nullptr);
    elog_dll_hook_init(nullptr);
    elog_set_lang(1);
    elog_kxerr_clear();
  }
  // Copies the line into a std::string, so the record outlives the call. The push_back takes no
  // lock, so records must come from one thread while this hook is set.
  static void collect(sdint4 level, const char *line, void *ctx) {
    static_cast<ElogTest *>(ctx)->records_.push_back({level, line});
  }
  // Enables the log in dir/log; the file path it opened.
  std::string enable(const char *tag = "zqltest") {
    // The directory has to be known before the init call, which opens the file in it. The check
    // below is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    elog_set_log_dir((dir_ + "/log").c_str());
    EXPECT_EQ(elog_dll_var_init(1, 0, "zql", tag, 0, 0), 0);
    return elog_get_file_path();
  }
  testsupport::TempDir tmp_{"zql_elog"};
  std::string dir_;
  std::vector<Record> records_;
};

TEST_F(ElogTest, LevelsBelowInfoAndOutsideTheRangeAreDropped) {
  const struct {
    sdint4 level;
    bool kept;
  } cases[] = {{-1, false},          {ELOG_TRACE, false}, {ELOG_DEBUG, false}, {ELOG_INFO, true},
               {ELOG_WARNING, true}, {ELOG_ERROR, true},  {ELOG_FATAL, true},  {6, false}};
  for (const auto &c : cases) {
    records_.clear();
    elog_report_ex(c.level, "level %d", c.level);
    ASSERT_EQ(records_.size(), c.kept ? 1u : 0u) << c.level;
    if (c.kept) {
      EXPECT_EQ(records_[0].level, c.level);
    }
  }
}

TEST_F(ElogTest, NothingWrittenBeforeEnableThenOneLineARecord) {
  elog_set_log_dir((dir_ + "/log").c_str());
  elog_report_ex(ELOG_ERROR, "before enable");
  // Setting the directory and reporting an error create nothing on disk, not even the "log"
  // subdirectory; that waits for the init call.
  EXPECT_TRUE(files_in(dir_).empty());

  std::string path = enable();
  elog_report_ex(ELOG_WARNING, "first %s", "record");
  elog_report_ex(ELOG_DEBUG, "dropped");
  // The inner line end must become a space and the trailing ones must vanish, so this call still
  // gives a single file line ending in " two lines".
  elog_report_ex(ELOG_ERROR, "two\nlines\r\n\n");
  elog_report_ex(ELOG_INFO, "%s", "");
  std::vector<std::string> lines = lines_of(read_file(path));
  // Four calls follow enable, and the DEBUG one is dropped.
  ASSERT_EQ(lines.size(), 3u);
  // "yyyy-mm-dd hh:mm:ss.mmm [LEVEL] [pid:tid] text"
  EXPECT_EQ(lines[0][4], '-');
  // The date and time take 19 characters, at 0 to 18, so the point before the milliseconds sits at
  // index 19.
  EXPECT_EQ(lines[0][19], '.');
  EXPECT_NE(lines[0].find(" [WARNING] ["), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "first record");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 10), " two lines") << lines[1];
  EXPECT_NE(lines[2].find(" [INFO] ["), std::string::npos);
  // An empty text is still a record: it reaches the hook and gets its own line in the file.
  EXPECT_EQ(records_.back().text, "");

  elog_disable();
  elog_report_ex(ELOG_ERROR, "after disable");
  EXPECT_EQ(lines_of(read_file(path)).size(), 3u);
}

TEST_F(ElogTest, RecordsOfManyThreadsStayWhole) {
  // Four threads would otherwise push into records_ at once without a lock, so this test relies on
  // the file alone.
  elog_set_line_hook(nullptr, nullptr);
  std::string path = enable("threads");
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t] {
      // Each thread has its own letter and length: 200 'a', 500 'b', 800 'c' and 1100 'd'. Text
      // mixed from two threads, or cut short, then fails the comparison below.
      std::string pad(200 + t * 300, (char)('a' + t));
      for (int i = 0; i < kEach; i++)
        elog_report_ex(ELOG_INFO, "t%d i%d %s end", t, i, pad.c_str());
    });
  for (auto &t : ts) t.join();
  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), (size_t)kThreads * kEach);
  // The next expected i for each thread. Lines of different threads may interleave freely, but
  // within one thread they must run 0, 1, 2 and so on.
  int next[kThreads] = {};
  for (const auto &line : lines) {
    // Finds the end of the "[pid:tid]" prefix. Adding 2 skips "] ", so sscanf starts at the 't' of
    // the message.
    size_t at = line.find("] t");
    ASSERT_NE(at, std::string::npos) << line;
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.c_str() + at + 2, "t%d i%d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "records of one thread out of order";
    // The leading space fixes the start of the padding, so a run that is too long fails as well as
    // one that is too short.
    std::string want = " " + std::string(200 + t * 300, (char)('a' + t)) + " end";
    EXPECT_EQ(line.substr(line.size() - want.size()), want);
  }
}

TEST_F(ElogTest, LongTextIsCutNotSpilled) {
  std::string path = enable();
  // Three times the limit: the rest must be discarded, leaving one file line and a hook text of
  // ELOG_LINE_MAX - 1 characters, rather than continuing in further lines.
  std::string big(3 * ELOG_LINE_MAX, 'z');
  elog_report_ex(ELOG_INFO, "%s", big.c_str());
  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(records_.back().text.size(), (size_t)ELOG_LINE_MAX - 1);
}

TEST_F(ElogTest, FileNamesMonthlyOrUndated) {
  sdint4 y, mo;
  elog_time_now(&y, &mo, nullptr, nullptr, nullptr, nullptr, nullptr);
  char month[16];
  // Year and month are zero-padded, so year 2024 and month 3 give "202403".
  snprintf(month, sizeof month, "%04d%02d", y, mo);
  const struct {
    int undated;
    const char *tag;
    const char *inst;
    std::string name;
  } cases[] = {
      {0, "kxwatcher_INST1", nullptr, std::string("kxwatcher_INST1_") + month + ".log"},
      {1, "kxwatcher_INST1", nullptr, "kxwatcher_INST1.log"},
      {1, "", "DB1", "zql_DB1.log"},
      {1, "", nullptr, "zql.log"},
      // A tag cannot move the file out of the log directory.
      {1, "../../evil", nullptr, ".._.._evil.log"},
  };
  // The flag and the instance name are set before enable, since the path it returns depends on
  // them. A non-empty tag names the file; with an empty tag the name is "zql" plus the instance,
  // if there is one.
  for (const auto &c : cases) {
    elog_dll_set_elog_flag(c.undated);
    elog_dll_set_inst_name(c.inst);
    std::string path = enable(c.tag);
    EXPECT_EQ(path, dir_ + "/log/" + c.name);
    elog_disable();
  }
}

TEST_F(ElogTest, UnwritableLogDirectoryLeavesTheLogOff) {
  // A regular file used as a parent directory makes creation fail for every user, root included,
  // which permission bits would not. The third bad path is a single 600-character name, beyond the
  // usual 255-byte limit for a file name.
  std::string file = dir_ + "/plain";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // An open log that is set up again in a bad place does not stay on.
  enable();
  const std::string bad[] = {file + "/log", file + "/deeper/log", std::string(600, 'd')};
  for (const auto &dir : bad) {
    elog_set_log_dir(dir.c_str());
    EXPECT_EQ(elog_dll_var_init(1, 0, "zql", "t", 0, 0), -1) << dir;
    EXPECT_EQ(elog_is_enabled(), 0);
    records_.clear();
    elog_report_ex(ELOG_ERROR, "still observed");
    // The hook works independently of the file: with the log off, the record is still delivered.
    EXPECT_EQ(records_.size(), 1u);
  }
}

// The host hooks are plain function pointers, so their lambdas cannot capture anything; the call
// count and the executable path are kept in globals instead.
sdint4 g_dir_hook_calls = 0;
std::string g_hook_exe;

TEST_F(ElogTest, HostHooksGiveTheDirectoryBesideTheExecutable) {
  g_hook_exe = dir_ + "/bin/kxwatcher";
  elog_dll_hooks hooks = {[](const char *path) -> sdint4 {
                            g_dir_hook_calls++;
                            // The hook answers 1 for success and 0 for failure, the reverse of
                            // mkdir's own convention.
                            return mkdir(path, 0775) == 0 ? 1 : 0;
                          },
                          [](char *out) -> sdint4 {
                            snprintf(out, 256, "%s", g_hook_exe.c_str());
                            return 1;
                          }};
  // The expected path runs through "bin/..", which the system can resolve only if "bin" exists.
  // The "log" directory is left for the hook to make, hence exactly one call.
  ASSERT_EQ(mkdir((dir_ + "/bin").c_str(), 0775), 0);
  elog_dll_hook_init(&hooks);
  elog_dll_set_elog_flag(1);
  // No log directory is set here, so it has to come from the hooks. The 42 must show up as the
  // process id in the line prefix.
  ASSERT_EQ(elog_dll_var_init(1, 0, "kxwatcher", "kxwatcher_I1", 42, 0), 0);
  EXPECT_EQ(g_dir_hook_calls, 1);
  std::string path = elog_get_file_path();
  EXPECT_EQ(path, dir_ + "/bin/../log/kxwatcher_I1.log");
  elog_report_ex(ELOG_INFO, "hello");
  std::string text = read_file(path);
  EXPECT_NE(text.find("[42:"), std::string::npos) << text;
}

TEST_F(ElogTest, ForkedChildWritesItsOwnIds) {
  elog_dll_set_elog_flag(1);
  std::string path = enable("forked");
  elog_report_ex(ELOG_INFO, "parent");
  // The child inherits the open log. Ids remembered from before the fork would put the parent's
  // numbers on the child's line.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    elog_report_ex(ELOG_INFO, "child");
    // _exit ends the child at once, so it never runs the fixture's teardown or the remaining
    // tests.
    _exit(0);
  }
  int status;
  // Waiting also ensures that the child's line is written before the file is read.
  waitpid(pid, &status, 0);
  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  // On Linux the main thread's id equals the process id, and so does that of the single thread in
  // a forked child, so both halves of the prefix match.
  std::string self = "[" + std::to_string(getpid()) + ":" + std::to_string(getpid()) + "] parent";
  std::string child = "[" + std::to_string(pid) + ":" + std::to_string(pid) + "] child";
  EXPECT_NE(lines[0].find(self), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(child), std::string::npos) << lines[1];
}

TEST_F(ElogTest, TemplatesWriteTheirTextAtTheirLevel) {
  // In elog_st_report the second argument is the number of values that follow; elog_st_report_cn
  // takes one more argument before that count. The 1ULL << 40 case prints 1099511627776, which
  // shows that the offset is handled as 64 bits.
  const struct {
    sdint4 id;
    std::function<void()> call;
    // Callers pass no level; it comes from the template.
    sdint4 level;
    const char *text;
  } cases[] = {
      {46, [] { elog_st_report(46, 2, 7, 4); }, ELOG_FATAL,
       "bdta coldata access row 7 beyond size 4"},
      {13, [] { elog_st_report(13, 3, "c1", 12, "/x/c.so"); }, ELOG_ERROR,
       "Load external cipher 'c1' (id:12) in file '/x/c.so' failed. Id has been used."},
      {15, [] { elog_st_report(15, 4, "c1", 5001, "c.so", 256); }, ELOG_ERROR,
       "Load external cipher 'c1' (id:5001) in file 'c.so' failed. Extend_size must be less than "
       "or equal to 256."},
      {233, [] { elog_st_report(233, 2, "error:0A000086", ""); }, ELOG_ERROR,
       "OpenSSL: error:0A000086:"},
      {50, [] { elog_st_report(50, 5, 1ULL << 40, 512u, 1, 2, 3); }, ELOG_WARNING,
       "VTD recover offset:1099511627776 len:512, copy:1 read:2, check 3 err."},
      {79, [] { elog_st_report(79, 4, "BUFFER", 1.5, 10, 20); }, ELOG_WARNING,
       "INI[BUFFER]'s value(1.500000) is out of range(10 - 20)"},
      {107, [] { elog_st_report(107, 5, "/dev/sdb", 3, 0xabcdu, 2u, 3); }, ELOG_INFO,
       "VTD sys load disk /dev/sdb with id 3. Group info updated: magic abcd, version 2, copy num "
       "3."},
      {201, [] { elog_st_report(201, 8, "A", "B", "mal_port", 6120, "A", 6120, "B", "kxmal.ini"); },
       ELOG_INFO,
       "mal_name 'A' and mal_name 'B' have same ip and mal_port:6120 in mal_name 'A' is same to "
       "port 6120 in mal_name 'B' in kxmal.ini!"},
      {363, [] { elog_st_report(363, 1, "/d/kx.ctl"); }, ELOG_FATAL,
       "ctl_read_from_file open file[/d/kx.ctl] failed!!!"},
      {436, [] { elog_st_report(436, 0); }, ELOG_ERROR,
       "Netcfg must be localhost when netsvr use localhost"},
      {622, [] { elog_st_report(622, 3, 4096ULL, 512, 100); }, ELOG_FATAL,
       "vtd3 read off 4096 len 512 res 100."},
      {637, [] { elog_st_report(637, 3, "ctl_read_from_file", "MAIN", 4); }, ELOG_INFO,
       "ctl_read_from_file.lst_table_spaces add, TS_name[MAIN]TS_id=4"},
      {103, [] { elog_st_report_cn(103, 0, 3, "BUFFER", 100, 200); }, ELOG_INFO,
       "INI parameter BUFFER changed, the original value 100, new value 200"},
  };
  for (const auto &c : cases) {
    records_.clear();
    c.call();
    ASSERT_EQ(records_.size(), 1u) << c.id;
    EXPECT_EQ(records_[0].level, c.level) << c.id;
    EXPECT_EQ(records_[0].text, c.text) << c.id;
  }
}

TEST_F(ElogTest, ChineseTemplateFollowsTheLogLanguage) {
  const struct {
    sdint4 lang;
    const char *text;
  } cases[] = {
      {0, "INI参数BUF已修改，原值为1，新值为2"},
      {1, "INI parameter BUF changed, the original value 1, new value 2"},
      {2, "INI參數BUF已修改，原值為1，新值為2"},
  };
  for (const auto &c : cases) {
    records_.clear();
    // 0 selects simplified Chinese, 1 English and 2 traditional Chinese, and the change applies
    // from the next call on.
    elog_set_lang(c.lang);
    elog_st_report_cn(103, 0, 3, "BUF", 1, 2);
    // The plain call never takes the Chinese text.
    elog_st_report(103, 3, "BUF", 1, 2);
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].text, c.text) << c.lang;
    EXPECT_EQ(records_[1].text, "INI parameter BUF changed, the original value 1, new value 2");
  }
}

// A variadic call cannot check its own arguments, and formatting with too few is undefined
// behaviour. The stated count is therefore compared with the template's, and a mismatch or unknown
// id gives one WARNING instead of the template text.
TEST_F(ElogTest, UnknownIdOrWrongCountWritesAWarningNotTheTemplate) {
  const struct {
    std::function<void()> call;
    const char *text;
  } cases[] = {
      {[] { elog_st_report(9999, 0); }, "unknown event-log template 9999"},
      {[] { elog_st_report(-5, 1, 3); }, "unknown event-log template -5"},
      {[] { elog_st_report(46, 1, 7); }, "event-log template 46 takes 2 arguments, 1 given"},
      {[] { elog_st_report(436, 2, 1, 2); }, "event-log template 436 takes 0 arguments, 2 given"},
      {[] { elog_st_report_cn(103, 0, 2, "x", 1); },
       "event-log template 103 takes 3 arguments, 2 given"},
  };
  for (const auto &c : cases) {
    records_.clear();
    c.call();
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].level, ELOG_WARNING);
    EXPECT_EQ(records_[0].text, c.text);
  }
}

// Counts the conversions of a printf format ("%%" is none).
int conversions(const char *fmt) {
  int n = 0;
  for (const char *p = fmt; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    // Steps over the flags, width, precision and length modifiers to the conversion letter. In
    // "%-5.2lf%%" it passes "-5.2l" and counts the 'f', while the "%%" is skipped above, giving 1.
    p++;
    while (*p && strchr("-+ #0123456789.hlLqjzt", *p)) p++;
    if (*p && strchr("diouxXeEfFgGaAcspn", *p)) n++;
  }
  return n;
}

TEST(ElogTemplates, TableIsOrderedAndEveryCountMatchesItsText) {
  size_t count = 0;
  const elog_tmpl *all = elog_tmpl_all(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; i++) {
    const elog_tmpl &t = all[i];
    if (i > 0) {
      // Strictly rising ids rule out duplicates as well as disorder.
      EXPECT_LT(all[i - 1].id, t.id);
    }
    EXPECT_GE(t.level, ELOG_INFO) << t.id;
    EXPECT_LE(t.level, ELOG_FATAL) << t.id;
    EXPECT_EQ(conversions(t.text), t.argc) << t.id << " " << t.text;
    // A translation may be absent, but one that exists must consume the same number of arguments
    // as the English text.
    if (t.text_cn) {
      EXPECT_EQ(conversions(t.text_cn), t.argc) << t.id;
    }
    if (t.text_tw) {
      EXPECT_EQ(conversions(t.text_tw), t.argc) << t.id;
    }
    // Compares addresses: the lookup must return the table's own entry, not merely an equal one.
    EXPECT_EQ(elog_tmpl_find(t.id), &t);
  }
  EXPECT_EQ(elog_tmpl_find(0), nullptr);
}

TEST_F(ElogTest, WatchedCodesHoldTenAtMost) {
  // Fills every slot, with codes from -100 down to -109. Setting -100 again succeeds because it is
  // already held, while the new code -200 is refused.
  for (sdint4 i = 0; i < ELOG_KXERR_MAX; i++) EXPECT_EQ(elog_kxerr_set(-100 - i, 1), 0);
  EXPECT_EQ(elog_kxerr_set(-100, 1), 0) << "a code held already is not a new entry";
  EXPECT_EQ(elog_kxerr_set(-200, 1), ELOG_EC_KXERR_FULL);
  EXPECT_EQ(elog_kxerr_set(-200, 1), -3878);
  EXPECT_EQ(elog_kxerr_is_watched(-200), 0);
  EXPECT_EQ(elog_kxerr_is_watched(-109), 1);
  // Removing one code frees its slot, so -200, refused before, is accepted two lines further on.
  EXPECT_EQ(elog_kxerr_set(-109, 0), 0);
  EXPECT_EQ(elog_kxerr_is_watched(-109), 0);
  EXPECT_EQ(elog_kxerr_set(-200, 1), 0);
  // The second argument is a switch; a value such as 7 is rejected with -1.
  EXPECT_EQ(elog_kxerr_set(-1, 7), -1);
  elog_kxerr_clear();
  EXPECT_EQ(elog_kxerr_is_watched(-200), 0);
  EXPECT_EQ(elog_kxerr_set(-300, 1), 0);
}

TEST_F(ElogTest, DlerrorLineNamesTheLibraryAndTheLoaderText) {
  // Discards any earlier loader error, so the text reported below belongs to the dlopen that
  // follows.
  dlerror();
  EXPECT_EQ(dlopen("libzql-no-such-lib.so", RTLD_NOW), nullptr);
  elog_report_dlerror("libzql-no-such-lib.so");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, ELOG_WARNING);
  // rfind with position 0 tests for a prefix. The name appears twice because the loader's own
  // message starts with it too.
  EXPECT_EQ(records_[0].text.rfind("fail to load libzql-no-such-lib.so, libzql-no-such-lib.so:", 0),
            0u)
      << records_[0].text;
}

TEST_F(ElogTest, BinaryDumpOnlyWhileEnabled) {
  // A zero byte, a line end and a byte above 127 would each show up any text handling; the dump
  // must hold them unchanged.
  const char bytes[] = {'\x00', '\x01', '\n', '\xff'};
  elog_report_binary(bytes, sizeof bytes, 0);
  EXPECT_TRUE(files_in(dir_).empty());
  elog_dll_set_elog_flag(1);
  enable("dump");
  elog_report_binary(bytes, sizeof bytes, 0);
  elog_report_binary(bytes, sizeof bytes, 0);
  // A null pointer or a negative length adds nothing, so the file holds just the two valid dumps,
  // 8 bytes in all. The expected strings are built with an explicit length because the data starts
  // with a zero byte.
  elog_report_binary(nullptr, 4, 0);
  elog_report_binary(bytes, -1, 0);
  EXPECT_EQ(read_file(dir_ + "/log/dump.bin"), std::string(bytes, 4) + std::string(bytes, 4));
}

// The log and its dump are created 0640 (whatever the umask lets through)
// and never written through a link planted in their place.
TEST_F(ElogTest, FilesAre0640AndALinkInTheirPlaceIsRefused) {
  elog_dll_set_elog_flag(1);
  // With the mask at 0, the modes on disk are exactly those the log asked for. The dump file
  // appears only at the first dump, so that call too must come before the mask is restored. An
  // ASSERT between the two umask calls could return early and leave the whole process with mask 0.
  mode_t old_mask = umask(0);
  std::string path = enable("modes");
  const char byte = 'x';
  elog_report_binary(&byte, 1, 0);
  elog_disable();
  umask(old_mask);
  for (const char *name : {"modes.log", "modes.bin"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/log/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }

  std::string target = dir_ + "/target";
  ASSERT_TRUE(testsupport::write_file(target, std::string("keep\n")));
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/log/linked.log").c_str()), 0);
  elog_set_log_dir((dir_ + "/log").c_str());
  // The link's target exists and is writable, so the refusal is due to the link itself.
  EXPECT_EQ(elog_dll_var_init(1, 0, "zql", "linked", 0, 0), -1);
  EXPECT_EQ(elog_is_enabled(), 0);
  elog_report_ex(ELOG_ERROR, "not through the link");
  // The dump beside an open log: not through a link either.
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/log/dumped.bin").c_str()), 0);
  enable("dumped");
  elog_report_binary(&byte, 1, 0);
  elog_report_ex(ELOG_ERROR, "logged");
  // Neither the log nor the dump reached the target. The refused dump also leaves the open log
  // working, as the next check shows.
  EXPECT_EQ(read_file(target), "keep\n");
  EXPECT_NE(read_file(dir_ + "/log/dumped.log").find("logged"), std::string::npos);
}

TEST_F(ElogTest, InfoReportAndNullFormats) {
  elog_info_report(51, 1, 1, "safety copy %s", "kx.ctl.bak");
  elog_report_ex(ELOG_ERROR, nullptr);
  elog_report_print(ELOG_ERROR, nullptr);
  elog_info_report(51, 1, 0, nullptr);
  // Only the first call counts: a null format produces no record at all, not an empty one.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, ELOG_INFO);
  EXPECT_EQ(records_[0].text, "safety copy kx.ctl.bak");
}

TEST(ElogTime, SevenIntegersOfTheLocalTime) {
  sdint4 v[7];
  time_t before = time(nullptr);
  elog_time_now(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
  struct tm tm;
  localtime_r(&before, &tm);
  // tm_year counts from 1900, so 124 means 2024. The finer fields are checked only against limits,
  // because the clock moves between the two readings.
  EXPECT_EQ(v[0], tm.tm_year + 1900);
  EXPECT_GE(v[1], 1);
  EXPECT_LE(v[1], 12);
  EXPECT_LE(v[3], 23);
  EXPECT_LE(v[6], 999);
  EXPECT_GE(v[6], 0);
  // Every output is optional, so passing null for all of them must be accepted.
  elog_time_now(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
