/*
 * Checks how a process ends when it halts. The halting calls don't return, so they run in a child
 * process through death tests, and the parent matches the exit status and the standard error text.
 * The expected order is a log record, then the registered hooks, then the plain message. Hooks set
 * inside a child vanish with it, so one test can't disturb the next.
 */
#include "err/halt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/aq_print.h"
#include "err/elog.h"

namespace {

class HaltTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for each child instead of relying on a bare
  // fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Halts in a child process; no core file is left behind.
void no_core() {
  struct rlimit r = {0, 0};
  setrlimit(RLIMIT_CORE, &r);
}

void hook_a(const char *msg, sdint4 code) { fprintf(stderr, "hook a: %s %d\n", msg, code); }
void hook_b(const char *msg, sdint4 code) { fprintf(stderr, "hook b: %s %d\n", msg, code); }
// Copies log records to standard error, the stream death tests match; halts arrive here as level
// 5.
void fatal_to_stderr(sdint4 level, const char *line, void *) {
  fprintf(stderr, "record %d: %s\n", level, line);
}

TEST_F(HaltTest, CodeDecidesPlainEndOrCoreImage) {
  struct Case {
    sdint4 code;
    bool aborts;
    int status;
  };
  // An exit status keeps the low 8 bits, so 801 ends as 33. 256 would come out as 0 and look like
  // success, hence the 1. Negative codes abort, except -109, which exits with 1.
  const Case cases[] = {
      {0, false, 0},    {3, false, 3}, {801, false, 801 & 0xFF}, {256, false, 1},
      {-109, false, 1}, {-1, true, 0}, {-523, true, 0},          {-4546, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    if (c.aborts) {
      EXPECT_EXIT((no_core(), kx_sys_halt("stop here", c.code)), testing::KilledBySignal(SIGABRT),
                  "stop here");
    } else {
      EXPECT_EXIT(kx_sys_halt("stop here", c.code), testing::ExitedWithCode(c.status), "stop here");
    }
  }
}

TEST_F(HaltTest, RecordThenHooksInOrderThenMessage) {
  // The (.*\n)* part lets other log lines, such as a backtrace, stand between the record and the
  // first hook.
  EXPECT_EXIT(
      {
        no_core();
        elog_set_line_hook(fatal_to_stderr, nullptr);
        kx_sys_halt_hook_reg(hook_a);
        kx_sys_halt_hook_reg(hook_b);
        kx_sys_halt("blob data format invalid", -1);
      },
      testing::KilledBySignal(SIGABRT),
      "record 5: blob data format invalid, code = -1\n(.*\n)*hook a: blob data format invalid -1\n"
      "hook b: blob data format invalid -1\nblob data format invalid\n");
}

TEST_F(HaltTest, LowInnerNamesTheEventAndNullMessageIsEmpty) {
  EXPECT_EXIT(
      {
        elog_set_line_hook(fatal_to_stderr, nullptr);
        kx_sys_halt_low_inner("ini rewrite", 7, 0, 47);
      },
      testing::ExitedWithCode(7), "record 5: ini rewrite, code = 7, event = 47\n");
  // An event of -1 is left out of the record, and so is the 0 used in the backtrace test below.
  EXPECT_EXIT(
      {
        elog_set_line_hook(fatal_to_stderr, nullptr);
        kx_sys_halt_low_inner(nullptr, 2, 0, -1);
      },
      testing::ExitedWithCode(2), "record 5: , code = 2\n");
}

TEST_F(HaltTest, BacktraceGoesToTheLogWhenAsked) {
  EXPECT_EXIT(
      {
        elog_set_line_hook(fatal_to_stderr, nullptr);
        kx_sys_halt_low_inner("with stack", 4, 1, 0);
      },
      testing::ExitedWithCode(4), "record 5: with stack, code = 4\nrecord 5:   #0 ");
}

void halting_hook(const char *, sdint4) { kx_sys_halt("second halt", -1); }

// The first halt alone would exit with status 5; SIGABRT shows that the nested halt with -1
// decided the end. The empty pattern accepts any output, so whether hook_a ran is left open.
TEST_F(HaltTest, HookThatHaltsAgainStillEnds) {
  EXPECT_EXIT(
      {
        no_core();
        kx_sys_halt_hook_reg(halting_hook);
        kx_sys_halt_hook_reg(hook_a);
        kx_sys_halt("first halt", 5);
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST_F(HaltTest, HookTableIsBounded) {
  EXPECT_EQ(kx_sys_halt_hook_reg(nullptr), -1);
  // The table is filled in a child so that the parent's stays usable. Status 10 means a hook was
  // refused too early, 11 that one too many was accepted.
  EXPECT_EXIT(
      {
        for (int i = 0; i < KX_HALT_HOOKS_MAX; i++)
          if (kx_sys_halt_hook_reg(hook_a) != 0) _exit(10);
        _exit(kx_sys_halt_hook_reg(hook_b) == -1 ? 0 : 11);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(HaltTest, ErrNonePrintsUnderTheSwitchAndAborts) {
  // Standard output is not matched by death tests: send it to stderr.
  EXPECT_EXIT(
      {
        no_core();
        dup2(2, 1);
        aq_print_set_console(1);
        err_none(7);
      },
      testing::KilledBySignal(SIGABRT), "assert fault 7\n(.*\n)*assert fault 7\n");
  // The ^ demands that the record be the very first output, so nothing may reach standard error
  // ahead of it.
  EXPECT_EXIT(
      {
        no_core();
        elog_set_line_hook(fatal_to_stderr, nullptr);
        err_none(9);
      },
      testing::KilledBySignal(SIGABRT), "^record 5: assert fault 9, code = -1\n");
}

}  // namespace
