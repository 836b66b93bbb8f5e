/*
 * Checks the console print functions against a process-wide on/off switch: output to stdout and
 * stderr appears only while the switch is on, and other streams are written either way. FdCapture
 * redirects a descriptor into a temporary file so that a test can compare what really arrived
 * there. The ConsoleSwitch fixture turns the switch off after each test, so that no test inherits
 * another's setting.
 */
#include "base/aq_print.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Captures what is written to a descriptor (1 or 2) while alive.
class FdCapture {
 public:
  // Flushing first sends text that is already buffered to the real descriptor, so it cannot end up
  // in the capture.
  explicit FdCapture(int fd) : fd_(fd) {
    fflush(nullptr);
    tmp_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(tmp_), fd_);
  }
  ~FdCapture() {
    restore();
    fclose(tmp_);
  }
  std::string text() {
    restore();
    std::string out;
    rewind(tmp_);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  // The flush has to come before dup2: text still buffered belongs in the temporary file and would
  // otherwise go to the real stream. Setting saved_ to -1 makes the destructor's call do nothing
  // after text() has already restored.
  void restore() {
    if (saved_ < 0) return;
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_ = -1;
  FILE *tmp_;
};

class ConsoleSwitch : public ::testing::Test {
 protected:
  void TearDown() override { aq_print_set_console(0); }
};

TEST_F(ConsoleSwitch, StandardStreamsOnlyWhenOnOtherStreamsAlways) {
  enum Target { kStdout, kStderr, kFile };
  struct Case {
    Target target;
    int console;
    bool written;
  };
  const Case cases[] = {
      {kStdout, 0, false}, {kStdout, 1, true}, {kStderr, 0, false},
      {kStderr, 1, true},  {kFile, 0, true},   {kFile, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " console " << c.console);
    aq_print_set_console(c.console);
    std::string got;
    sdint4 rc;
    if (c.target == kFile) {
      FILE *f = tmpfile();
      rc = aq_fprintf_inner(f, "%s=%d\n", "k", 7);
      rewind(f);
      char buf[32] = {};
      size_t n = fread(buf, 1, sizeof buf - 1, f);
      got.assign(buf, n);
      fclose(f);
    } else {
      FdCapture cap(c.target == kStdout ? 1 : 2);
      rc = c.target == kStdout ? aq_printf_inner("%s=%d\n", "k", 7)
                               : aq_fprintf_inner(stderr, "%s=%d\n", "k", 7);
      got = cap.text();
    }
    EXPECT_EQ(got, c.written ? "k=7\n" : "");
    // "k=7" and the line feed are 4 characters. A suppressed print returns 0, unlike a refused
    // argument, which returns -1.
    EXPECT_EQ(rc, c.written ? 4 : 0);
  }
}

TEST_F(ConsoleSwitch, StartsOffAndTracksTheLastSetting) {
  EXPECT_EQ(aq_print_get_console(), 0);
  aq_print_set_console(5);
  EXPECT_EQ(aq_print_get_console(), 1);
  aq_print_set_console(0);
  EXPECT_EQ(aq_print_get_console(), 0);
}

TEST_F(ConsoleSwitch, NullFormatOrStreamIsRefused) {
  aq_print_set_console(1);
  FILE *f = tmpfile();
  EXPECT_EQ(aq_fprintf_inner(f, nullptr), -1);
  EXPECT_EQ(aq_fprintf_inner(nullptr, "%d", 1), -1);
  EXPECT_EQ(aq_printf_inner(nullptr), -1);
  EXPECT_EQ(ftell(f), 0);
  fclose(f);
}

// Configuration writers pass whole file texts through "%s".
TEST_F(ConsoleSwitch, WholeTextThroughPercentS) {
  // The text comes to 100022 bytes, and its "%" must survive because it is in the argument, not in
  // the format.
  std::string big(100000, 'a');
  big += "\n[SECTION]\nKEY = 100%\n";
  FILE *f = tmpfile();
  EXPECT_EQ(aq_fprintf_inner(f, "%s", big.c_str()), (sdint4)big.size());
  EXPECT_EQ(ftell(f), (long)big.size());
  fclose(f);
}

}  // namespace
