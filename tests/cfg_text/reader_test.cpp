// The generic reader: what reaches the families, in file order, and how a
// read fails.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "support/temp.h"
#include "text_env.h"

namespace {

// A family that records every call; a key named FAIL answers its value as a
// code.
struct Recorder {
  // These are static because the family is a set of plain function pointers, with no object passed
  // to them.
  static std::vector<std::string> trace;
  static int n_handles;

  // The handles are running numbers cast to pointers and are never dereferenced. The first section
  // gets 1, so a 0 in the trace means that no section was open. " rec" shows that the caller's
  // record arrived.
  static sdint4 create(rt_env *, void *rec, const char *name, void **h1, void **h2, const char *) {
    trace.push_back(std::string("create ") + name + (rec ? " rec" : ""));
    *h1 = (void *)(intptr_t)++n_handles;
    *h2 = nullptr;
    return 0;
  }
  // The handle in the trace ties a key to its section. The call is recorded before the code is
  // returned, so a failing key appears in the trace too.
  static sdint4 add(rt_env *, void *, void *h1, void *, const char *key, const char *value,
                    const char *) {
    trace.push_back("add " + std::to_string((intptr_t)h1) + " " + key + "=" + value);
    return strcmp(key, "FAIL") == 0 ? (sdint4)atoi(value) : 0;
  }
  // Groups and instances draw from the same counter, so a number in the trace names one entry
  // whatever its kind.
  static sdint4 mon_create(rt_env *, void *, sdint4 kind, const char *name, void **out,
                           const char *) {
    trace.push_back(std::string(kind == INI_MON_GROUP ? "grp " : "inst ") + name);
    *out = (void *)(intptr_t)++n_handles;
    return 0;
  }
  static sdint4 mon_add(rt_env *, void *, sdint4 kind, void *entry, const char *key,
                        const char *value) {
    trace.push_back(std::string(kind == INI_MON_GROUP ? "gadd " : "iadd ") +
                    std::to_string((intptr_t)entry) + " " + key + "=" + value);
    return 0;
  }
  static std::string joined() {
    std::string s;
    for (const std::string &t : trace) s += (s.empty() ? "" : "; ") + t;
    return s;
  }
};
std::vector<std::string> Recorder::trace;
int Recorder::n_handles = 0;

// Registers the recorder for each file type, so a test can read text as any type and compare the
// calls that reach it.
class Reader : public TextEnv {
 protected:
  void SetUp() override {
    TextEnv::SetUp();
    Recorder::trace.clear();
    Recorder::n_handles = 0;
    ini_other_family fam{Recorder::create, Recorder::add, Recorder::mon_create, Recorder::mon_add,
                         nullptr};
    for (sdint4 t = 0; t <= INI_OTHER_TYPE_MAX; t++) ini_other_family_set(t, &fam);
  }
  void TearDown() override {
    // The family table is global, so the entries are cleared again to keep the recorder out of
    // later tests.
    for (sdint4 t = 0; t <= INI_OTHER_TYPE_MAX; t++) ini_other_family_set(t, nullptr);
    TextEnv::TearDown();
  }
  sdint4 read(const std::string &text, sdint4 type, void *rec = nullptr) {
    std::string path = dir / "f.ini";
    EXPECT_TRUE(testsupport::write_file(path, text));
    return ini_read_other_info_for_posix_low(&env, path.c_str(), type, rec);
  }
  // Returns the message of error entry 0, or an empty text when there is no entry or no message,
  // so callers can search it without a check.
  std::string report() const {
    const kxerr_stk_ent *e = kxerr_stk_get_nth(&env, 0);
    return e != nullptr && e->msg != nullptr ? e->msg : "";
  }
  testsupport::TempDir dir;
};

// The early key arrives with handle 0, keys keep the case they were written in, and comments and
// quotes are already resolved: 'h''1' arrives as h'1. "[S2] junk" is neither a section nor a key
// line, so it is skipped and does not open S2 a second time.
TEST_F(Reader, CallsReachTheFamilyInFileOrder) {
  int rec = 0;
  const char *text =
      "# mail sites\n"
      "MAL_CHECK_INTERVAL = 30\n"
      "[S1]  # first\n"
      "MAL_HOST = 'h''1' ; c\n"
      "\n"
      "MAL_PORT = 5000\n"
      "[S2]\n"
      "mal_port=5001\n"
      "[S2] junk\n"
      "not a key line\n";
  EXPECT_EQ(read(text, INI_OTHER_MAL, &rec), 0);
  EXPECT_EQ(Recorder::joined(),
            "add 0 MAL_CHECK_INTERVAL=30; create S1 rec; add 1 MAL_HOST=h'1; "
            "add 1 MAL_PORT=5000; create S2 rec; add 2 mal_port=5001");
}

// The type number decides how a section line is treated: it creates an entry, is ignored as for
// type 27, or fails with -803 as for type 21. Calls made before such a failure are not taken back,
// so A=1 stays in the trace of type 21. Types 4 and 7 pass no keys on at all.
TEST_F(Reader, WhatEachFileTypeDoesWithSectionsAndEarlyKeys) {
  struct Case {
    sdint4 type;
    const char *text;
    sdint4 rc;
    const char *trace;
  } cases[] = {
      // Timers skip keys before the first section and split without quotes.
      {6, "A = 1\n[T]\nB = 'x';y\n", 0, "create T; add 1 B='x';y"},
      {2, "A = 1\n[D]\nB = 2\n", 0, "add 0 A=1; create D; add 1 B=2"},
      {4, "[X]\nA = 1\n", 0, ""},
      {27, "[X]\nA = 1\n", 0, "add 0 A=1"},
      {21, "A = 1\n[X]\n", -803, "add 0 A=1"},
      {22, "[X]\n", -803, ""},
      {28, "[X]\n", -803, ""},
      {7, "A = 1\n", 0, ""},
      {7, "[X]\n", -803, ""},
      {30, "[X]\n", -803, ""},
      {29, "[N]\nA = 1\n", 0, "create N; add 1 A=1"},
      {9, "[I]\nA = 1\n", 0, "create I; add 1 A=1"},
      {10, "[C]\nA = 1\n", 0, "create C; add 1 A=1"},
      {1, "", 0, ""},
      {1, "# only\n; comments\n\n", 0, ""},
  };
  for (const Case &c : cases) {
    // Both are reset for each row, since the expected handles count from 1.
    Recorder::trace.clear();
    Recorder::n_handles = 0;
    EXPECT_EQ(read(c.text, c.type), c.rc) << c.type << " " << c.text;
    EXPECT_EQ(Recorder::joined(), c.trace) << c.type << " " << c.text;
  }
}

// A section line alone creates nothing here, because its kind is not yet known: MON_DW_IP makes G1
// a group, MON_HOST makes I1 an instance. MON_LOG_FLAG is a group key even inside I1, so it goes
// to group 1 while the keys around it go to instance 2. Before any group exists it arrives with
// handle 0.
TEST_F(Reader, MonitorFilesCreateOnTheFirstDecidingKey) {
  const char *text =
      "MON_LOG_FLAG = 1\n"
      "[G1]\n"
      "MON_DW_IP = 1.2.3.4\n"
      "MON_INST_OGUID = 5\n"
      "[I1]\n"
      "MON_HOST = h\n"
      "MON_LOG_FLAG = 0\n"
      "MON_PORT = 6000\n";
  EXPECT_EQ(read(text, INI_OTHER_MONITOR), 0);
  EXPECT_EQ(Recorder::joined(),
            "gadd 0 MON_LOG_FLAG=1; grp G1; gadd 1 MON_DW_IP=1.2.3.4; gadd 1 MON_INST_OGUID=5; "
            "inst I1; iadd 2 MON_HOST=h; gadd 1 MON_LOG_FLAG=0; iadd 2 MON_PORT=6000");
  // A group key after the section became an instance: refused in
  // kxmonitor.ini, skipped in kxgrpmon.ini.
  const char *wrong = "[G1]\nMON_HOST = h\nMON_DW_IP = x\n";
  Recorder::trace.clear();
  EXPECT_EQ(read(wrong, INI_OTHER_MONITOR), INI_EC_INVALID_PARA);
  EXPECT_NE(report().find("error in line 3, code(-802)"), std::string::npos) << report();
  Recorder::trace.clear();
  Recorder::n_handles = 0;
  EXPECT_EQ(read(wrong, INI_OTHER_GRPMON), 0);
  EXPECT_EQ(Recorder::joined(), "inst G1; iadd 1 MON_HOST=h");
}

TEST_F(Reader, FailuresCarryTheLineNumber) {
  struct Case {
    sdint4 type;
    std::string text;
    sdint4 rc;
    sdint4 line;
  } cases[] = {
      {1, "# c\n\n[]\n", -803, 3},
      {1, "[ok]\n[" + std::string(129, 'n') + "]\n", -803, 2},
      {19, "[" + std::string(128, 'n') + "]\n\n[]\n", -803, 3},
      {1, "[S]\nA = 1\n;\nFAIL = -801\nB = 2\n", -801, 4},
      {25, "\n[S]\n", -803, 2},
  };
  for (const Case &c : cases) {
    // Without clearing, the report could still hold the failure of an earlier row.
    kxerr_stk_clear(&env);
    EXPECT_EQ(read(c.text, c.type), c.rc) << c.text;
    std::string want =
        "error in line " + std::to_string(c.line) + ", code(" + std::to_string(c.rc) + ")";
    EXPECT_NE(report().find(want), std::string::npos) << report();
    // A position of 0 means that the message begins with this text.
    EXPECT_EQ(report().find("Read ini file("), 0u) << report();
  }
  // A positive family result is passed back.
  EXPECT_EQ(read("[S]\nFAIL = 7\n", 1), 7);
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a reader
// that opened it in the plain way would hang the test. The directory and the link without a target
// must give the same code as a missing file.
TEST_F(Reader, FilesThatAreNotRegularGiveMinus140WithoutBlocking) {
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string dangling = dir / "dangling";
  ASSERT_EQ(symlink((dir / "none").c_str(), dangling.c_str()), 0);
  for (const std::string &p : {fifo, sub, dangling, dir / "missing"}) {
    kxerr_stk_clear(&env);
    EXPECT_EQ(ini_read_other_info_for_posix(&env, p.c_str(), INI_OTHER_MAL), INI_EC_CANNOT_ACCESS)
        << p;
    // The call goes through the outer function, but the error entry names the inner one that
    // raised it.
    EXPECT_EQ(top(), "-140@ini_read_other_info_for_posix_low") << p;
  }
}

// Rows are reached by number, so a row inserted or removed in the middle shifts the ones behind it
// and fails here. The string rows listed have 0 for both limits. The limits are unsigned 64-bit
// values because the OGUID rows go up to 9223372036854775807, and those rows print with %lld.
TEST(IniKeyTable, RowsThatCarryMeaning) {
  struct Case {
    sdint4 index;
    const char *name;
    sdint4 is_string;
    udint8 min, max;
    const char *format;
  } cases[] = {
      {0, "MAL_INST_NAME", 1, 0, 0, "\tMAL_INST_NAME        = %s        \n"},
      {2, "MAL_PORT", 0, 1024, 65534, "\tMAL_PORT             = %d        \n"},
      {6, "MAL_CONN_FAIL_INTERVAL", 0, 2, 1800, "\tMAL_CONN_FAIL_INTERVAL = %d      \n"},
      {30, "ARCH_SPACE_LIMIT", 0, 1024, 2147483647, "\tARCH_SPACE_LIMIT     = %u        \n"},
      {66, "TIMER_NAME", 1, 0, 0, "\tTIMER_NAME           = %s        \n"},
      {68, "FREQ_MONTH_WEEK_INTERVAL", 0, 0, 100,
       "\tFREQ_MONTH_WEEK_INTERVAL        = %d        \n"},
      {79, "DW_TYPE", 1, 0, 0, "\tDW_TYPE              = %s        \n"},
      {87, "KXDCR_PATH", 1, 0, 0, "\tKXDCR_PATH                   = %s    \n"},
      {111, "KXDCR_VLX_RESTART_MAXTIME", 0, 30, 65534, "\tKXDCR_VLX_RESTART_MAXTIME    = %d    \n"},
      {112, "DW_TCP_PORT", 0, 1024, 65534, "\tDW_TCP_PORT          = %d        \n"},
      {131, "INST_SERVICE_IP_CHECK", 0, 0, 1, "\tINST_SERVICE_IP_CHECK= %d        \n"},
      {228, "DCR_N_GRP", 0, 0, 16, "\tDCR_N_GRP                = %d        \n"},
      {229, "DCR_OGUID", 0, 0, 9223372036854775807ull, "\tDCR_OGUID                = %lld      \n"},
      {249, "CSSM_OGUID", 0, 0, 9223372036854775807ull,
       "\tCSSM_OGUID               = %lld       \n"},
      {267, "MDW_UDP_TYPE", 0, 0, 1, "\tMDW_UDP_TYPE            = %d        \n"},
      {283, "MP_RECONN_TIMEOUT", 0, 0, 4294967294ull, "\tMP_RECONN_TIMEOUT    = %u        \n"},
      {301, "NETUSR_ADDR", 1, 0, 0, "\tNETUSR_ADDR          = %s        \n"},
  };
  for (const Case &c : cases) {
    const other_ini_info *r = ini_get_other_ini_info_by_index(c.index);
    // ASSERT leaves the test at once, since the lines below read through r.
    ASSERT_NE(r, nullptr) << c.index;
    EXPECT_STREQ(r->name, c.name) << c.index;
    EXPECT_EQ(r->is_string, c.is_string) << c.name;
    EXPECT_EQ(r->min, c.min) << c.name;
    EXPECT_EQ(r->max, c.max) << c.name;
    EXPECT_STREQ(r->write_format, c.format) << c.name;
  }
  // 302 is the first number past the table, and -1 checks the lower end.
  EXPECT_EQ(ini_get_other_ini_info_by_index(302), nullptr);
  EXPECT_EQ(ini_get_other_ini_info_by_index(-1), nullptr);
}

// A plain scan returns the first row with a name, so where a name occurs more than once the index
// must give the lowest row too. Each name is looked up as written and in lower case.
TEST(IniKeyTable, IndexGivesTheRowOfAScanFromRowZero) {
  auto scan = [](const char *name) {
    for (sdint4 i = 0; i < OTHER_INI_COUNT; i++)
      if (strcasecmp(other_ini_alter_array[i].name, name) == 0) return i;
    return -1;
  };
  for (sdint4 i = 0; i < OTHER_INI_COUNT; i++) {
    std::string lower = other_ini_alter_array[i].name;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // have.
    for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
    EXPECT_EQ(ini_get_other_ini_array_index(other_ini_alter_array[i].name),
              scan(other_ini_alter_array[i].name));
    EXPECT_EQ(ini_get_other_ini_array_index(lower.c_str()), scan(lower.c_str()));
  }
  EXPECT_EQ(ini_get_other_ini_array_index("mal_port"), 2);
  EXPECT_EQ(ini_get_other_ini_array_index("NO_SUCH_KEY"), -1);
  EXPECT_EQ(ini_get_other_ini_array_index(""), -1);
  EXPECT_EQ(ini_get_other_ini_array_index(nullptr), -1);
}

}  // namespace
