// kxtimer.ini: reading, validation, changes with a rewrite each time, the
// crash-safe writer and the shared-storage message.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/ntimer_cfg.h"
#include "err/kxerr.h"
#include "knl/mem2_pool.h"
#include "knl/rt_env.h"
#include "support/kill_writer.h"
#include "support/temp.h"

namespace {

// A small date-time host: "Y-M-D h:m:s" or "h:m:s" (on 2000-01-01).
sdint4 t_parse(void *, const char *text, udint4 len, void *out) {
  // The text comes with a length and nothing here promises a closing NUL, so it is copied into a
  // string before sscanf reads it.
  std::string s(text, len);
  int y = 2000, mo = 1, d = 1, h = 0, mi = 0, se = 0;
  // The extra %c catches anything after the seconds: "1:2:3x" converts four items instead of three
  // and is refused.
  char tail;
  // The full form must convert exactly six fields. For "01:00:00" the first sscanf stores 1 in y
  // and stops at the colon, so the date is set back to 2000-1-1 before the time-only form is
  // tried.
  if (sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6 &&
      (y = 2000, mo = 1, d = 1, sscanf(s.c_str(), "%d:%d:%d%c", &h, &mi, &se, &tail) != 3))
    return 1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return 1;
  // The record starts zeroed, so members not set below have a fixed value, and it reaches out by
  // memcpy because a void pointer promises no alignment.
  kxtime t = {};
  t.year = (sdint2)y;
  t.month = (udbyte)mo;
  t.day = (udbyte)d;
  t.hour = (udbyte)h;
  t.minute = (udbyte)mi;
  t.second = (udbyte)se;
  memcpy(out, &t, sizeof t);
  return 0;
}
// Gives the fields from year down to second, so tuple comparison orders times as a calendar does:
// 2001-01-01 00:00:00 comes after 2000-12-31 23:59:59.
std::tuple<int, int, int, int, int, int> key(const void *p) {
  kxtime t;
  memcpy(&t, p, sizeof t);
  return {(int)t.year, (int)t.month, (int)t.day, (int)t.hour, (int)t.minute, (int)t.second};
}
// Returns 1, -1 or 0 from the order of the two keys, so two records that agree down to the second
// count as equal.
sdint4 t_cmp(const void *a, const void *b) {
  return key(a) > key(b) ? 1 : key(a) < key(b) ? -1 : 0;
}
// Looks at the month alone. That is enough for AddDropOpenClose, which makes a time bad by setting
// its month to 13.
sdint4 t_check(const void *p, udint8) {
  kxtime t;
  memcpy(&t, p, sizeof t);
  return t.month >= 1 && t.month <= 12 ? 0 : 1;
}
// The stored form in these tests is the kxtime itself, so decoding is a plain copy and cannot
// fail.
sdint4 t_decode(void *, const void *stored, void *value) {
  memcpy(value, stored, sizeof(kxtime));
  return 0;
}
// Writes date and time into two separate buffers, zero-padded to forms such as 2000-01-01 and
// 04:05:06. The text expected in WriterForms depends on these widths.
sdint4 t_to_str(void *, char *date, char *time, sdint4, void *value) {
  kxtime t;
  memcpy(&t, value, sizeof t);
  sprintf(date, "%04d-%02d-%02d", t.year, t.month, t.day);
  sprintf(time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return 0;
}
int g_once_calls = 0;
sdint4 t_once(void *, const void *, const void *) {
  g_once_calls++;
  return 0;
}
// Accepts a repeat interval only if it begins with "FREQ=", so an empty one is refused too. The -1
// is the host's own answer; RepeatIntervalCheck expects callers to see NTIMER_EC_REPEAT instead.
sdint4 t_repeat(void *, const void *timer) {
  return strncmp(((const ntimer_cfg *)timer)->repeat_interval, "FREQ=", 5) == 0 ? 0 : -1;
}

// Builds a time for a test from text. Text that t_parse refuses fails the test, with the text in
// the message, but still returns a zeroed record.
kxtime at(const char *text) {
  kxtime t = {};
  EXPECT_EQ(t_parse(nullptr, text, (udint4)strlen(text), &t), 0) << text;
  return t;
}

// Runs each test on a kxtimer.ini in its own temporary directory, with the date-time slots of
// global_cfg_hook filled by the small host above. SetUp loads nothing: a test calls init() with a
// text, or ntimer_cfg_sys_init itself when the state of the file is the point.
class Timer : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ini_mutex_create();
    ASSERT_TRUE(dir.ok());
    // From here on kxtimer.ini is looked for in the temporary directory, the same place path()
    // names.
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.c_str()), 0);
    // The hook table is global, so it is saved whole before any slot changes. Tests may then empty
    // or fill slots freely, because TearDown puts the copy back.
    saved = global_cfg_hook;
    global_cfg_hook.dt_parse = t_parse;
    global_cfg_hook.dt_cmp = t_cmp;
    global_cfg_hook.dt_check = t_check;
    global_cfg_hook.dt_decode = t_decode;
    global_cfg_hook.dt_to_str = t_to_str;
    global_cfg_hook.timer_once_check = t_once;
  }
  // The timers are released first, while the test's hooks and the error stack are still in place.
  void TearDown() override {
    ntimer_cfg_sys_destroy();
    global_cfg_hook = saved;
    rt_env_err_stk_free(&env);
    ini_test_reset();
  }
  std::string path() const { return dir / "kxtimer.ini"; }
  // Writes the text as kxtimer.ini and loads it. The destroy must come first, because start-up on
  // an initialised family does nothing and the new text would never be read. With validate 0 the
  // lines are read but the timers are not checked against the rules of their type.
  sdint4 init(const std::string &text, sdint4 validate = 1) {
    ntimer_cfg_sys_destroy();
    EXPECT_TRUE(testsupport::write_file(path(), text));
    return ntimer_cfg_sys_init(&env, validate);
  }
  // Lists the names in list order with a blank after each, such as "T1 t2 ", so one comparison
  // covers order, spelling and number.
  std::string names() const {
    std::string s;
    for (ntimer_cfg *t = g_timer_cfg_sys.first; t != nullptr; t = t->next)
      s += t->name + std::string(" ");
    return s;
  }
  rt_env env;
  testsupport::TempDir dir;
  cfg_hook saved;
};

// A daily timer that passes validation, used as the starting file by several tests. It sets no end
// time or dates, so those take their defaults.
const char *kDaily =
    "[T1]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\n"
    "FREQ_MINUTE_INTERVAL = 0\nSTART_TIME = 01:00:00\n";

TEST_F(Timer, MissingFileIsCreatedEmpty) {
  ASSERT_EQ(ntimer_cfg_sys_init(&env, 1), 0);
  EXPECT_EQ(g_timer_cfg_sys.count, 0u);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Initialised: a second start-up does nothing.
  EXPECT_EQ(ntimer_cfg_sys_init(&env, 1), 0);
  // Without this the next start-up would return 0 at once and never try the directory that does
  // not exist.
  ntimer_cfg_sys_destroy();
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (dir / "no/dir").c_str()), 0);
  EXPECT_EQ(ntimer_cfg_sys_init(&env, 1), NTIMER_EC_CANNOT_ACCESS);
}

// Opening a FIFO for reading normally waits for a writer, and this one has none, so a reader that
// did not guard against it would hang the test here.
TEST_F(Timer, FifoAndDirectoryDoNotBlock) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(ntimer_cfg_sys_init(&env, 1), NTIMER_EC_CANNOT_ACCESS);
  // The FIFO has to go first, since mkdir fails on a name that exists.
  unlink(path().c_str());
  ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
  EXPECT_EQ(ntimer_cfg_sys_init(&env, 1), NTIMER_EC_CANNOT_ACCESS);
}

TEST_F(Timer, ReadsTimersWithDefaults) {
  ASSERT_EQ(init(std::string(kDaily) + "[t2]\nTYPE = 0x1\nDESCRIBE = first one\n", 0), 0);
  EXPECT_EQ(names(), "T1 t2 ");
  // The file says "t2" and the search says "T2": names match in any case, while the list keeps the
  // spelling of the file.
  ntimer_cfg *t2 = ntimer_cfg_find_by_name("T2");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->type, 1);
  // An interval missing from the file is held as -1, which keeps it apart from a written 0.
  EXPECT_EQ(t2->month_week_interval, -1);
  EXPECT_EQ(t2->sub_interval, -1);
  EXPECT_EQ(t2->minute_interval, -1);
  EXPECT_STREQ(t2->describe, "first one");
  // Neither time is in the file, so both must hold the same default.
  EXPECT_EQ(key(&t2->start_time), key(&t2->end_time));
  EXPECT_EQ(std::get<0>(key(&t2->during_end_date)), 2000);
  EXPECT_EQ(ntimer_cfg_find_by_name("T3"), nullptr);
}

// Each file has one line the reader must refuse. Validation is off, so the code comes from reading
// the line and not from the later checks on the whole timer.
TEST_F(Timer, RefusedLines) {
  struct Case {
    std::string file;
    sdint4 rc;
  } cases[] = {
      {"[T1]\n[t1]\n", NTIMER_EC_DUPLICATE},
      {"[T1]\nFREQ_MINUTE_INTERVAL = 1441\n", NTIMER_EC_INVALID_VALUE},
      {"[T1]\nFREQ_MINUTE_INTERVAL = 0x5A1\n", NTIMER_EC_INVALID_VALUE},  // 1441
      {"[T1]\nFREQ_SUB_INTERVAL = 0200\n", NTIMER_EC_INVALID_VALUE},      // octal 128
      {"[T1]\nTYPE = 11\n", NTIMER_EC_INVALID_VALUE},
      {"[T1]\nTYPE = 1a\n", NTIMER_EC_INVALID_VALUE},
      {"[T1]\nSTART_TIME = noon\n", NTIMER_EC_INVALID_VALUE},
      {"[T1]\nDESCRIBE = " + std::string(129, 'd') + "\n", NTIMER_EC_INVALID_VALUE},
      {"[T1]\nNO_SUCH_KEY = 1\n", NTIMER_EC_INVALID_KEY},
      {"[T1]\nMAL_HOST = 192.0.2.1\n", NTIMER_EC_INVALID_KEY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // The capture keeps messages about refused lines out of the test output. It has to end in
    // every round, because gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(c.file, 0), c.rc);
    testing::internal::GetCapturedStderr();
    // Nothing may stay behind, not even a good timer read before the bad line, as with [T1] in the
    // duplicate case.
    EXPECT_EQ(g_timer_cfg_sys.count, 0u);
    EXPECT_EQ(g_timer_cfg_sys.first, nullptr);
  }
  // At the limits.
  EXPECT_EQ(init("[T1]\nFREQ_MINUTE_INTERVAL = 1440\nFREQ_SUB_INTERVAL = 0177\nDESCRIBE = " +
                     std::string(128, 'd') + "\n",
                 0),
            0);
  // 0177 is octal: 64 + 56 + 7 = 127, the largest value taken, one below the 0200 refused above.
  EXPECT_EQ(g_timer_cfg_sys.first->sub_interval, 127);
  // A key line without a timer, through the callback (the reader skips
  // such lines in this file).
  testing::internal::CaptureStderr();
  EXPECT_EQ(ntimer_cfg_add_value(&env, nullptr, "TYPE", "1"), NTIMER_EC_NO_SECTION);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid [timer_name] or the file contains unrecognized characters!\n");
}

// Each body becomes the only timer [T] and is loaded with validation on. Cases come largely in
// pairs on either side of a rule, such as FREQ_SUB_INTERVAL 31 and 32 for type 4, so a moved limit
// shows up in one of them.
TEST_F(Timer, ValidationCodes) {
  struct Case {
    const char *body;
    sdint4 rc;
  } cases[] = {
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_MINUTE_INTERVAL = 0\n", 0},
      // Daily with minute interval 0: valid whatever the end time holds.
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_MINUTE_INTERVAL = 0\n"
       "START_TIME = 2001-1-1 10:00:00\nEND_TIME = 2000-1-1 09:00:00\n",
       0},
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_MINUTE_INTERVAL = 5\n"
       "START_TIME = 10:00:00\nEND_TIME = 09:00:00\n",
       NTIMER_EC_START_TIME},
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_MINUTE_INTERVAL = 5\n"
       "END_TIME = 09:00:00\nDURING_START_DATE = 2001-1-2 00:00:00\n"
       "DURING_END_DATE = 2001-1-1 00:00:00\n",
       NTIMER_EC_START_DATE},
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_MINUTE_INTERVAL = 5\n"
       "END_TIME = 09:00:00\nDURING_START_DATE = 2001-1-2 00:00:00\nNO_END_DATE_FLAG = 1\n",
       0},
      {"TYPE = 2\nFREQ_MINUTE_INTERVAL = 0\n", NTIMER_EC_MONTH_WEEK},
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 0\n", NTIMER_EC_MONTH_WEEK},
      // Intervals left unset pass the "above" tests.
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\n", 0},
      // Daily needs no day interval.
      {"TYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\n", 0},
      {"TYPE = 3\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\nFREQ_MINUTE_INTERVAL = 0\n",
       NTIMER_EC_INVALID_PARA},
      {"TYPE = 3\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 3\nFREQ_MINUTE_INTERVAL = 0\n",
       0},
      {"TYPE = 4\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 32\nFREQ_MINUTE_INTERVAL = 0\n",
       NTIMER_EC_INVALID_PARA},
      {"TYPE = 4\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 31\nFREQ_MINUTE_INTERVAL = 0\n",
       0},
      {"TYPE = 5\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 8\nFREQ_MINUTE_INTERVAL = 0\n",
       NTIMER_EC_INVALID_PARA},
      {"TYPE = 9\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 7\nFREQ_MINUTE_INTERVAL = 0\n",
       0},
      {"TYPE = 1\n", 0},
      {"TYPE = 1\nDURING_START_DATE = 2001-1-2 00:00:00\nDURING_END_DATE = 2001-1-1 00:00:00\n",
       NTIMER_EC_START_DATE},
      // Type 10 without the host's check: valid.
      {"TYPE = 10\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(init(std::string("[T]\n") + c.body, 1), c.rc);
    // A failure releases the whole family.
    EXPECT_EQ(g_timer_cfg_sys.inited, c.rc == 0 ? 1 : 0);
    if (c.rc != 0) {
      EXPECT_EQ(g_timer_cfg_sys.first, nullptr);
    }
  }
}

// Start and end compared as Python's datetime compares them (timer_ref.py).
TEST_F(Timer, ComparisonsFollowTheReference) {
  // One row of the reference table: four texts put into a timer as they stand, and the code
  // expected for them.
  struct Ref {
    const char *start_time, *end_time, *start_date, *end_date;
    sdint4 rc;
  } refs[] = {
#include "timer_ref.inc"
  };
  for (const Ref &r : refs) {
    // The minute interval is 5 and not 0 because with 0 a daily timer is valid whatever its end
    // time, and the time comparison would go untested.
    std::string body = std::string("[T]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\n") +
                       "FREQ_MINUTE_INTERVAL = 5\nSTART_TIME = " + r.start_time +
                       "\nEND_TIME = " + r.end_time + "\nDURING_START_DATE = " + r.start_date +
                       "\nDURING_END_DATE = " + r.end_date + "\n";
    EXPECT_EQ(init(body, 1), r.rc) << body;
  }
}

// This slot is not filled by SetUp. Once it is set, a type 10 timer needs an interval the host
// accepts: the missing one and "bad" fail, while "FREQ=DAILY" passes and also shows that an equals
// sign may stand inside a value.
TEST_F(Timer, RepeatIntervalCheck) {
  global_cfg_hook.timer10_check = t_repeat;
  EXPECT_EQ(init("[T]\nTYPE = 10\n"), NTIMER_EC_REPEAT);
  EXPECT_EQ(init("[T]\nTYPE = 10\nREPEAT_INTERVAL = bad\n"), NTIMER_EC_REPEAT);
  EXPECT_EQ(init("[T]\nTYPE = 10\nREPEAT_INTERVAL = FREQ=DAILY\n"), 0);
}

// Empties one slot at a time and fills it again before the next, so each NTIMER_EC_NO_HOOK can
// come only from the slot under test.
TEST_F(Timer, EmptyDateTimeSlotsAreNotCalled) {
  global_cfg_hook.dt_check = nullptr;
  EXPECT_EQ(init(kDaily), NTIMER_EC_NO_HOOK);
  global_cfg_hook.dt_check = t_check;
  global_cfg_hook.timer_once_check = nullptr;
  EXPECT_EQ(init("[T]\nTYPE = 1\n"), NTIMER_EC_NO_HOOK);
  global_cfg_hook.timer_once_check = t_once;
  global_cfg_hook.dt_parse = nullptr;
  // The section has no time line at all, yet the empty parse slot is still reported.
  EXPECT_EQ(init("[T]\n"), NTIMER_EC_NO_HOOK);
  global_cfg_hook.dt_parse = t_parse;
  ASSERT_EQ(init(kDaily), 0);
  global_cfg_hook.dt_to_str = nullptr;
  // The writer is called between enter and exit here, as in the other tests that call it directly
  // from the test body.
  ntimer_cfg_sys_enter();
  EXPECT_EQ(ntimer_cfg_sys_write_to_file(&env), NTIMER_EC_NO_HOOK);
  ntimer_cfg_sys_exit();
}

// Two timers that show what the writer drops or replaces. Type 1 gets no FREQ lines and its
// NO_END_DATE_FLAG is written as 0 although the file said 1. Start and end times lose their date.
// For the daily timer the flag stays 1 and the end date becomes 9999-12-31 23:59:59.
TEST_F(Timer, WriterForms) {
  ASSERT_EQ(init("[ONCE]\nTYPE = 1\nNO_END_DATE_FLAG = 1\nEND_TIME = 2001-2-3 04:05:06\n"
                 "[DAY]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\n"
                 "FREQ_MINUTE_INTERVAL = 0\nSTART_TIME = 2001-1-1 10:20:30\n"
                 "NO_END_DATE_FLAG = 1\nDESCRIBE = daily\nIS_VALID = 1\n"),
            0);
  ntimer_cfg_sys_enter();
  ASSERT_EQ(ntimer_cfg_sys_write_to_file(&env), 0);
  ntimer_cfg_sys_exit();
  const std::string text = testsupport::read_file(path());
  // Compared byte for byte, trailing blanks included. Names are padded to 20 characters, except
  // the longer FREQ_MONTH_WEEK_INTERVAL, and eight blanks follow each value. The two blanks before
  // 00:00:00 are what remains when the date part is left empty.
  const std::string want =
      "#TiRuso Database Timer Configuration file\n#this is comments\n\n"
      "[ONCE]\n"
      "\tTYPE                 = 1        \n"
      "\tREPEAT_INTERVAL      =         \n"
      "\tSTART_TIME           =  00:00:00        \n"
      "\tEND_TIME             =  04:05:06        \n"
      "\tDURING_START_DATE    = 2000-01-01 00:00:00        \n"
      "\tDURING_END_DATE      = 2000-01-01 00:00:00        \n"
      "\tNO_END_DATE_FLAG     = 0        \n"
      "\tDESCRIBE             =         \n"
      "\tIS_VALID             = 0        \n"
      "\n"
      "[DAY]\n"
      "\tTYPE                 = 2        \n"
      "\tFREQ_MONTH_WEEK_INTERVAL        = 1        \n"
      "\tFREQ_SUB_INTERVAL    = 0        \n"
      "\tFREQ_MINUTE_INTERVAL = 0        \n"
      "\tREPEAT_INTERVAL      =         \n"
      "\tSTART_TIME           =  10:20:30        \n"
      "\tEND_TIME             =  00:00:00        \n"
      "\tDURING_START_DATE    = 2000-01-01 00:00:00        \n"
      "\tDURING_END_DATE      = 9999-12-31 23:59:59        \n"
      "\tNO_END_DATE_FLAG     = 1        \n"
      "\tDESCRIBE             = daily        \n"
      "\tIS_VALID             = 1        \n"
      "\n";
  EXPECT_EQ(text, want);
  // Read back by the reader: the same timers.
  ASSERT_EQ(ntimer_cfg_sys_destroy(), 0);
  ASSERT_EQ(ntimer_cfg_sys_init(&env, 1), 0);
  EXPECT_EQ(names(), "ONCE DAY ");
  ntimer_cfg *d = ntimer_cfg_find_by_name("day");
  EXPECT_STREQ(d->describe, "daily");
  EXPECT_EQ(d->is_valid, 1u);
  // Element 3 of the key is the hour, 10 from 10:20:30; the date in front of it was not written.
  EXPECT_EQ(std::get<3>(key(&d->start_time)), 10);
}

// The 300 descriptions of 100 characters alone make 30,000 characters, well past the 16,000
// checked. Reading the file back and counting 300 shows that no section was lost on the way.
TEST_F(Timer, WriterBufferGrows) {
  std::string file;
  for (int i = 0; i < 300; i++)
    file +=
        "[TIMER_" + std::to_string(i) + "]\nTYPE = 1\nDESCRIBE = " + std::string(100, 'x') + "\n";
  ASSERT_EQ(init(file), 0);
  ntimer_cfg_sys_enter();
  ASSERT_EQ(ntimer_cfg_sys_write_to_file(&env), 0);
  ntimer_cfg_sys_exit();
  std::string text = testsupport::read_file(path());
  EXPECT_GT(text.size(), 16000u);
  ASSERT_EQ(ntimer_cfg_sys_destroy(), 0);
  ASSERT_EQ(ntimer_cfg_sys_init(&env, 1), 0);
  EXPECT_EQ(g_timer_cfg_sys.count, 300u);
}

TEST_F(Timer, AddDropOpenClose) {
  ASSERT_EQ(init(kDaily), 0);
  ntimer_cfg *out = nullptr;
  kxtime z = at("2000-1-1 00:00:00");
  // After the name come the type, the month/week, day and minute intervals, the repeat text, start
  // time, end time, start date, end date, the no-end-date flag, the description and the valid
  // flag. This name differs from T1 only in case, so it is a duplicate, and out stays null.
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "t1", 1, -1, -1, -1, "", z, z, z, z, 0, "", 0),
            NTIMER_EC_DUPLICATE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 11, -1, -1, -1, "", z, z, z, z, 0, "", 0),
            NTIMER_EC_TYPE);
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 4, 1, 32, 0, "", z, z, z, z, 0, "", 0),
            NTIMER_EC_INVALID_PARA);
  // 128 is one past the range of the day interval, which is enforced even for type 1, where the
  // writer leaves the interval out.
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 128, 0, "", z, z, z, z, 0, "", 0),
            NTIMER_EC_DAY_INTERVAL);
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 0, 1441, "", z, z, z, z, 0, "", 0),
            NTIMER_EC_INVALID_PARA);
  // The flag after the four times is 2 here and is refused; the calls around it pass 0.
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 0, 0, "", z, z, z, z, 2, "", 0),
            NTIMER_EC_INVALID_PARA);
  // Month 13 is what t_check refuses. The bad time moves from argument to argument below, and each
  // position has its own code.
  kxtime bad = z;
  bad.month = 13;
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 0, 0, "", bad, z, z, z, 0, "", 0),
            NTIMER_EC_START_TIME);
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 0, 0, "", z, z, bad, z, 0, "", 0),
            NTIMER_EC_START_DATE);
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 1, -1, 0, 0, "", z, z, z, bad, 0, "", 0),
            NTIMER_EC_END_DATE);
  // A bad end time is tried with type 2 and minute interval 5, since a daily timer with interval 0
  // is valid whatever its end time.
  EXPECT_EQ(ntimer_cfg_add_timer(&env, &out, "T9", 2, 1, 0, 5, "", z, bad, z, z, 0, "", 0),
            NTIMER_EC_END_TIME);
  ASSERT_EQ(ntimer_cfg_add_timer(&env, &out, "T2", 4, 1, 15, 0, "", z, z, z, z, 0, "mid", 0), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(names(), "T1 T2 ");
  // A successful add has already rewritten the file, with no separate call to the writer.
  EXPECT_NE(testsupport::read_file(path()).find("[T2]"), std::string::npos);

  EXPECT_EQ(ntimer_cfg_open_timer_cfg(&env, "nope"), NTIMER_EC_NOT_FOUND);
  ASSERT_EQ(ntimer_cfg_open_timer_cfg(&env, "t2"), 0);
  // Kept so that the refused second open can be shown to leave the file as it was.
  const std::string open_text = testsupport::read_file(path());
  EXPECT_EQ(ntimer_cfg_open_timer_cfg(&env, "T2"), NTIMER_EC_ALREADY_OPEN);
  EXPECT_EQ(testsupport::read_file(path()), open_text);
  ASSERT_EQ(ntimer_cfg_close_timer_cfg(&env, "T2"), 0);
  EXPECT_EQ(ntimer_cfg_close_timer_cfg(&env, "T2"), NTIMER_EC_ALREADY_CLOSED);
  EXPECT_EQ(ntimer_cfg_drop(&env, "nope"), NTIMER_EC_NOT_FOUND);
  ASSERT_EQ(ntimer_cfg_drop(&env, "t1"), 0);
  EXPECT_EQ(names(), "T2 ");
  EXPECT_EQ(testsupport::read_file(path()).find("[T1]"), std::string::npos);
  // Clearing empties the list but leaves the family initialised, unlike destroy, so the add below
  // works without another start-up.
  EXPECT_EQ(ntimer_cfg_clear(), 0);
  EXPECT_EQ(g_timer_cfg_sys.count, 0u);
  EXPECT_EQ(g_timer_cfg_sys.inited, 1);
  // A rewrite that fails: -140, the list keeps the change.
  ASSERT_EQ(ntimer_cfg_add_timer(&env, &out, "T3", 1, -1, -1, -1, "", z, z, z, z, 0, "", 0), 0);
  // Pointing the configuration path at a directory that does not exist makes the next rewrite
  // fail.
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (dir / "gone").c_str()), 0);
  EXPECT_EQ(ntimer_cfg_drop(&env, "T3"), NTIMER_EC_CANNOT_ACCESS);
  EXPECT_EQ(g_timer_cfg_sys.count, 0u);
}

TEST_F(Timer, SysCheckReleasesTheFamily) {
  // Validation is off, so T2 gets in without its month/week interval. The later check finds it,
  // and must then release T1 as well.
  ASSERT_EQ(init(std::string(kDaily) + "[T2]\nTYPE = 4\n", 0), 0);
  EXPECT_EQ(ntimer_cfg_sys_check(&env), NTIMER_EC_MONTH_WEEK);
  EXPECT_EQ(g_timer_cfg_sys.inited, 0);
}

TEST_F(Timer, VlxMessage) {
  ASSERT_EQ(init("[A]\nTYPE = 1\n[BC]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 3\n"
                 "FREQ_SUB_INTERVAL = 0\nFREQ_MINUTE_INTERVAL = 0\n",
                 0),
            0);
  udbyte *msg = nullptr;
  udint4 len = ntimer_build_timer_msg_for_vlx(nullptr, &msg);
  // 145 bytes are 2 for the count, 71 for timer A and 72 for BC, whose name is one character
  // longer. The calculation below leaves out the count: 71 + 72 = 143.
  ASSERT_EQ(len, 145u);
  EXPECT_EQ(ntimer_calc_timer_for_vlx(&g_timer_cfg_sys), 143u);
  // Count, then timer A: name, type, the three intervals sign-extended.
  const std::vector<udbyte> head = {2,    0,    1,    0,    'A',  1,    0,    0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<udbyte>(msg, msg + head.size()), head);
  // Start time: year 2000 little-endian, month 1, day 1.
  EXPECT_EQ(msg[19], 0xD0);
  EXPECT_EQ(msg[20], 0x07);
  EXPECT_EQ(msg[21], 1);
  // Timer BC from offset 2 + 71: sub 0, month/week 3, minute 0.
  const udbyte *b = msg + 73;
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(memcmp(b + 2, "BC", 2), 0);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[10], 3);
  EXPECT_EQ(b[14], 0);
  // The message belongs to the caller, who frees it.
  mem_free(nullptr, msg);
}

TEST_F(Timer, WriterIsCrashSafe) {
  ASSERT_EQ(init(kDaily), 0);
  ntimer_cfg_sys_enter();
  // This first write puts the file into the writer's own form, so the old and new texts differ
  // only through the change below and not in layout.
  ASSERT_EQ(ntimer_cfg_sys_write_to_file(&env), 0);
  const std::string old_text = testsupport::read_file(path());
  g_timer_cfg_sys.first->is_valid = 1;
  ASSERT_EQ(ntimer_cfg_sys_write_to_file(&env), 0);
  const std::string new_text = testsupport::read_file(path());
  ntimer_cfg_sys_exit();
  // If the two texts were equal, the check after each kill would prove nothing.
  ASSERT_NE(old_text, new_text);
  int kills = testsupport::kill_at_every_step(
      [&] {
        // Each attempt starts from the old file, whatever the previous one left behind.
        testsupport::write_file(path(), old_text);
        ntimer_cfg_sys_write_to_file(&env);
      },
      [&](int k) {
        std::string now = testsupport::read_file(path());
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
      });
  // Makes sure the rewrite really was interrupted several times; with no kills the check above
  // would not have been put to use.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(testsupport::read_file(path()), new_text);
}

}  // namespace
