// The parameter file writer: which rows the text holds, their forms, the
// lists and control-file paths, the DPC SP form, and running out of memory.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/ini_write.h"
#include "knl/kxstr.h"
#include "knl/rt_memobj.h"
#include "support/child_proc.h"
#include "support/temp.h"

#ifdef ZQL_HAVE_INIH
#include <ini.h>
#endif

namespace {

// Allocations of the wrapped pool fail from the n-th on (-1: never).
int g_allocs_left = -1;
// Holds the pool's own allocator while mo_->alloc points to failing_alloc. It must be set before
// the swap, because failing_alloc calls through it without checking for null.
rt_memobj_alloc_fn g_pool_alloc;
// The count stays at 0 once it gets there, so the failure lasts until a test resets it. With
// g_allocs_left = 1 the first request is served and lowers the count to 0, and the second and
// later ones get null. A count of -1 passes requests on and is not lowered.
void *failing_alloc(void *ctx, void *backing, size_t size, const char *file, sdint4 line) {
  if (g_allocs_left == 0) return nullptr;
  if (g_allocs_left > 0) g_allocs_left--;
  return g_pool_alloc(ctx, backing, size, file, line);
}

// Each test starts with default values in both records, an initialised control-file list and a
// directory of its own. Tests change the file values in the record, call text() or gen() to run
// the writer over them, and often pass the result through save() to the reader for a round trip.
class Writer : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    mo_ = rt_memobj_vpool_create_ex(nullptr, "kxini", 64 * 1024, KX_FLINE);
    ASSERT_NE(mo_, nullptr);
    ctl_sys_init();
    ini_set_default_value_low(&default_ini_info, 0);
    ini_set_default_value_low(&temp_ini_info, 0);
    // mkdtemp puts the real name over the X's in place, so the template has to be a writable
    // string, and dir_ is copied from it only afterwards.
    std::string tmpl = testsupport::disk_base() + "/kxwrite_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The reader derives CONFIG_PATH from the file's place when it is empty.
    strcpy(temp_ini_info.config_path, dir_.c_str());
  }
  // The mode goes back to NONE before ctl_sys_destory because one test leaves it at SP. The trash
  // is cleared and the pool destroyed before the base class tears down the records.
  void TearDown() override {
    g_allocs_left = -1;
    ini_set_value(INI_DPC_MODE, INI_DPC_MODE_NONE);  // the control-file list exists off SP nodes
    ctl_sys_destory();
    ini_load_htab_destroy(&temp_ini_info);
    ini_clear_trash(&temp_ini_info);
    rt_memobj_destroy(nullptr, mo_);
    testsupport::run_command("rm -rf '" + dir_ + "'");
    IniRecords::TearDown();
  }
  // Returns the writer's code instead of asserting on it, and hands out whatever text there is.
  // The text is copied before kxstr_free releases the buffer, and a null text becomes "" because a
  // std::string can't be built from null.
  sdint4 gen(std::string *out) {
    kxstr *s = kxstr_create(nullptr, mo_, 64 * 1024);
    EXPECT_NE(s, nullptr);
    const sdint4 rc = ini_gen_ini_cache_in_mem(nullptr, mo_, s);
    const char *t = kxstr_getstr(nullptr, mo_, s);
    *out = t != nullptr ? t : "";
    kxstr_free(nullptr, mo_, s);
    return rc;
  }
  std::string text() {
    std::string t;
    EXPECT_EQ(gen(&t), 0);
    return t;
  }
  // Each "NAME = value" line, in order.
  static std::vector<std::pair<std::string, std::string>> lines(const std::string &t) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) {
      // Splits at the first " = ", so a value may hold another one. A blank list value such as
      // "LOAD_TABLE = " gives an empty second part, since substr at the very end of a string is
      // allowed.
      const size_t eq = l.find(" = ");
      if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
      out.emplace_back(l.substr(0, eq), l.substr(eq + 3));
    }
    return out;
  }
  // Compares whole names, so a CTL_BAK_PATH line doesn't count as CTL_PATH.
  static size_t count(const std::string &t, const std::string &name) {
    size_t n = 0;
    for (auto &l : lines(t)) n += l.first == name;
    return n;
  }
  std::string save(const std::string &t) {
    const std::string p = dir_ + "/kx.ini";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path. A second call in the same test overwrites the first file.
    std::ofstream(p, std::ios::binary) << t;
    return p;
  }
  rt_memobj *mo_ = nullptr;
  std::string dir_;
};

TEST_F(Writer, DefaultsOnlyFileHoldsEveryShownFlagOneRowAndReadsBackTheSame) {
  const std::string t = text();
  // rfind with position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(t.rfind("#TiRuso Database Server Configuration file\n#this is comments\n\n", 0), 0u);
  std::set<std::string> written;
  sdint4 last_class = -1;
  for (auto &l : lines(t)) {
    written.insert(l.first);
    const sdint4 n = ini_get_kxini_array_index(l.first.c_str());
    ASSERT_GE(n, 0) << l.first;
    // Equal class numbers may follow one another; only a step back to a lower class fails.
    EXPECT_GE((sdint4)kxini_alter_array_1[n].class_no, last_class) << "class order at " << l.first;
    last_class = kxini_alter_array_1[n].class_no;
  }
  // The first loop sees only rows that were written. This one goes over the whole table, so it
  // also catches a row that should be there and is not, or the reverse.
  for (sdint4 n = 0; n < ini_get_para_num(); n++) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    // CTL_PATH comes from the control-file paths, none here.
    const bool want =
        n != INI_CTL_PATH && r.write_flag == 1 && r.visibility != 1 && !kxini_extra_array[n].secret;
    EXPECT_EQ(written.count(r.name), want ? 1u : 0u) << r.name << " flag " << r.write_flag;
  }
  // Read back as the file record, written again: the same text.
  ASSERT_EQ(ini_read_info_for_posix(nullptr, save(t).c_str(), &temp_ini_info, 1, 0), 0);
  // An equal text shows that the reader took in each written line and that nothing was added or
  // lost on the way.
  EXPECT_EQ(text(), t);
}

// Every plain row's line, heading included, is what printf makes of the
// row's format, for numbers up to the largest 32-bit value.
TEST_F(Writer, PlainLinesAreThePrintfOfTheirFormats) {
  std::vector<sdint4> rows;
  for (sdint4 n = 0; n < ini_get_para_num(); n++) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    if (r.write_flag != 1 || r.visibility == 1 || kxini_extra_array[n].secret) continue;
    if (n == INI_CTL_PATH || kxini_extra_array[n].type == INI_TYPE_LIST) continue;
    rows.push_back(n);
    // The row number picks the value, so the int rows share out all five. Row 7, for instance,
    // gets pick[2] = 4294967295, which would come out as -1 if it were printed as signed.
    const udint4 pick[] = {0u, 7u, 4294967295u, 1000000u, 65535u};
    if (kxini_extra_array[n].type == INI_TYPE_INT) *(udint4 *)r.file_value = pick[n % 5];
    // "a b%d" needs 6 bytes with its terminator, hence the width test. Its %d must come out as
    // plain text, which shows that a value is not itself used as a format. Odd rows get this text
    // and even rows an empty one.
    if (kxini_extra_array[n].type == INI_TYPE_STR && kxini_extra_array[n].width > 8)
      strcpy((char *)r.file_value, n % 2 ? "a b%d" : "");
  }
  const std::string t = text();
  for (sdint4 n : rows) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    char want[8192];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (kxini_extra_array[n].type) {
      case INI_TYPE_INT:
        snprintf(want, sizeof want, r.write_format, r.name, *(udint4 *)r.file_value);
        break;
      case INI_TYPE_DOUBLE:
        snprintf(want, sizeof want, r.write_format, r.name, *(double *)r.file_value);
        break;
      default:
        snprintf(want, sizeof want, r.write_format, r.name, (const char *)r.file_value);
    }
#pragma GCC diagnostic pop
    // Looks for the formatted piece as a whole, so a wrong heading, spacing or line end fails as
    // well as a wrong value.
    EXPECT_NE(t.find(want), std::string::npos) << r.name;
  }
}

TEST_F(Writer, ChangedValuesSurviveAReadBack) {
  const sdint4 flag2_int = ini_get_kxini_array_index("ERROR_COMPATIBLE_FLAG");
  *(udint4 *)kxini_alter_array_1[INI_MAX_SESSIONS].file_value = 77;
  *(udint4 *)kxini_alter_array_1[flag2_int].file_value = 3;
  *(double *)kxini_alter_array_1[INI_CKPT_FLUSH_RATE].file_value = 0.125;
  strcpy((char *)kxini_alter_array_1[INI_INSTANCE_NAME].file_value, "KXW1");
  const std::string t = text();
  // Puts the defaults back before the read, so the values checked below can only have come from
  // the file.
  ini_set_default_value_low(&temp_ini_info, 0);
  ASSERT_EQ(ini_read_info_for_posix(nullptr, save(t).c_str(), &temp_ini_info, 1, 0), 0);
  EXPECT_EQ(*(udint4 *)kxini_alter_array_1[INI_MAX_SESSIONS].file_value, 77u);
  EXPECT_EQ(*(udint4 *)kxini_alter_array_1[flag2_int].file_value, 3u);
  // 0.125 is a power of two and short in decimal, so it can pass through text and still be
  // compared exactly.
  EXPECT_EQ(*(double *)kxini_alter_array_1[INI_CKPT_FLUSH_RATE].file_value, 0.125);
  EXPECT_STREQ((char *)kxini_alter_array_1[INI_INSTANCE_NAME].file_value, "KXW1");
  EXPECT_EQ(text(), t);
}

// A flag-2 row is written while its file value differs from the default.
TEST_F(Writer, FlagTwoRowsAppearWhenChangedAndGoWhenChangedBack) {
  const sdint4 i = ini_get_kxini_array_index("ERROR_COMPATIBLE_FLAG");
  const sdint4 d = ini_get_kxini_array_index("LPQ_MOTION_FACTOR");
  const sdint4 s = ini_get_kxini_array_index("EP_GROUP_NAME");
  // One row of each kind, int, double and string, because each is compared with its default in its
  // own way.
  for (sdint4 n : {i, d, s}) ASSERT_EQ(kxini_alter_array_1[n].write_flag, 2u);
  udint4 *iv = (udint4 *)kxini_alter_array_1[i].file_value;
  double *dv = (double *)kxini_alter_array_1[d].file_value;
  char *sv = (char *)kxini_alter_array_1[s].file_value;
  const double dflt = *dv;
  // Has to be a copy: sv points into the record that the cases overwrite.
  const std::string sdflt = sv;
  // The lambdas capture nothing, so they convert to plain function pointers. The three counts are
  // the lines expected for the int, double and string row.
  struct Case {
    const char *what;
    void (*set)(udint4 *, double *, char *);
    size_t ints, dbls, strs;
  };
  const Case cases[] = {
      {"defaults", [](udint4 *, double *, char *) {}, 0, 0, 0},
      {"all changed", [](udint4 *a, double *b, char *c) { *a = 5, *b = 2.5, strcpy(c, "G2"); }, 1,
       1, 1},
      {"text differs in case only", [](udint4 *, double *, char *c) { strcpy(c, "kxgroup"); }, 0, 0,
       1},
      {"-0.0 equals 0.0", [](udint4 *, double *b, char *) { *b = -0.0; }, 0, 0, 0},
      {"NaN always differs", [](udint4 *, double *b, char *) { *b = NAN; }, 0, 1, 0},
  };
  // The -0.0 case only means something while the default is 0.0.
  ASSERT_EQ(dflt, 0.0);
  for (const Case &c : cases) {
    *iv = 0, *dv = dflt, strcpy(sv, sdflt.c_str());
    // The line before puts all three rows back to their defaults, so a case doesn't inherit the
    // changes of the one before it.
    c.set(iv, dv, sv);
    const std::string t = text();
    EXPECT_EQ(count(t, "ERROR_COMPATIBLE_FLAG"), c.ints) << c.what;
    EXPECT_EQ(count(t, "LPQ_MOTION_FACTOR"), c.dbls) << c.what;
    EXPECT_EQ(count(t, "EP_GROUP_NAME"), c.strs) << c.what;
  }
}

// Flag 0 means "only when the file read held it"; hidden rows never.
TEST_F(Writer, FlagZeroRowsFollowTheFileReadAndHiddenRowsNeverAppear) {
  const sdint4 mem_only = ini_get_kxini_array_index("GLOBAL_EXTENT_N");
  ASSERT_EQ(kxini_alter_array_1[mem_only].write_flag, 0u);
  ASSERT_EQ(kxini_alter_array_1[INI_DFS_PATH].visibility, 1);
  EXPECT_EQ(count(text(), "GLOBAL_EXTENT_N"), 0u);
  // Marks the rows as if a file had held them. DFS_PATH is marked too, to show that being hidden
  // outweighs the mark.
  ini_mark_infile(mem_only);
  ini_mark_infile(INI_DFS_PATH);
  const std::string t = text();
  EXPECT_EQ(count(t, "GLOBAL_EXTENT_N"), 1u);
  EXPECT_NE(t.find("#mem only\nGLOBAL_EXTENT_N = "), std::string::npos) << "its heading";
  EXPECT_EQ(count(t, "DFS_PATH"), 0u);
  // After this call the marks no longer count, and the flag-0 row leaves the text again.
  ini_set_infile_value();
  EXPECT_EQ(count(text(), "GLOBAL_EXTENT_N"), 0u);
}

TEST_F(Writer, KeyRowsAreNeverWritten) {
  // Flag 1 would normally put a row into the text, so if these rows stay out it is because they
  // are secret and not because of their flag.
  for (sdint4 n = 0; n < ini_get_para_num(); n++)
    if (ini_is_secret(n)) kxini_alter_array_1[n].write_flag = 1;
  strcpy((char *)kxini_alter_array_1[INI_GLOBAL_SVR_KEY].file_value, "k3y");
  const std::string t = text();
  for (sdint4 n = 0; n < ini_get_para_num(); n++)
    if (ini_is_secret(n)) {
      EXPECT_EQ(count(t, kxini_alter_array_1[n].name), 0u) << kxini_alter_array_1[n].name;
      // The table is shared by all tests in the process, so the forced flag must not stay behind.
      kxini_alter_array_1[n].write_flag = 0;
    }
  // Searches for the value itself, which would also find it under another name or in a heading.
  EXPECT_EQ(t.find("k3y"), std::string::npos);
}

TEST_F(Writer, ListRowsGiveALinePerValue) {
  // Empty lists: one line with a blank value each.
  std::string t = text();
  for (const char *name : {"RS_CACHE_TABLES", "CLT_CACHE_TABLES", "LOAD_TABLE", "LOAD_HTABLE",
                           "DB_FILE_NAME_CONVERT"}) {
    EXPECT_EQ(count(t, name), 1u) << name;
    EXPECT_NE(t.find(std::string(name) + " = \n"), std::string::npos) << name;
  }
  EXPECT_NE(t.find("#pre-load table\nLOAD_TABLE = \n"), std::string::npos);

  const std::string big(5000, 'L');  // past the 4 KiB line buffer
  std::ostringstream in;
  in << "CLT_CACHE_TABLES = T1\nCLT_CACHE_TABLES = T2\nCLT_CACHE_TABLES = T3\n"
     << "RS_CACHE_TABLES = R1\nLOAD_HTABLE = H1\nLOAD_HTABLE = H2\n"
     << "DB_FILE_NAME_CONVERT = /a,/b\n";
  ASSERT_EQ(ini_read_info_for_posix(nullptr, save(in.str()).c_str(), &temp_ini_info, 1, 0), 0);
  // Goes straight into the record, after the read, so the 5000-byte value tests the writer alone
  // and doesn't depend on how the reader treats such a line.
  ini_set_long_str_value(INI_LOAD_TABLE, 1, big.c_str(), (udint4)big.size());
  t = text();
  // Keeps order and duplicates, so the comparisons below check the number of lines and their
  // sequence as well as the values.
  auto values = [&](const std::string &name) {
    std::vector<std::string> v;
    for (auto &l : lines(t))
      if (l.first == name) v.push_back(l.second);
    return v;
  };
  EXPECT_EQ(values("CLT_CACHE_TABLES"), (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_EQ(values("RS_CACHE_TABLES"), (std::vector<std::string>{"R1"}));
  EXPECT_EQ(values("LOAD_HTABLE"), (std::vector<std::string>{"H1", "H2"}));
  EXPECT_EQ(values("LOAD_TABLE"), (std::vector<std::string>{big}));
  EXPECT_EQ(values("DB_FILE_NAME_CONVERT"), (std::vector<std::string>{"/a,/b"}));
}

// A cache-list value holding a comma stays one value through a write and a
// read; a list set at run time holds one value per comma-separated piece.
TEST_F(Writer, CacheListValuesHoldingACommaStayWhole) {
  auto values = [&](const std::string &t, const std::string &name) {
    std::vector<std::string> v;
    for (auto &l : lines(t))
      if (l.first == name) v.push_back(l.second);
    return v;
  };
  ASSERT_EQ(ini_read_info_for_posix(nullptr,
                                    save("RS_CACHE_TABLES = 'S.A,S.B'\nRS_CACHE_TABLES = S.C\n"
                                         "CLT_CACHE_TABLES = X,Y\n")
                                        .c_str(),
                                    &temp_ini_info, 1, 0),
            0);
  std::string t = text();
  // The quotes from the input are not part of the value and don't come back in the text.
  EXPECT_EQ(values(t, "RS_CACHE_TABLES"), (std::vector<std::string>{"S.A,S.B", "S.C"}));
  EXPECT_EQ(values(t, "CLT_CACHE_TABLES"), (std::vector<std::string>{"X,Y"}));
  // Read back: the same values, counted the same.
  ini_set_default_value_low(&temp_ini_info, 0);
  ASSERT_EQ(ini_read_info_for_posix(nullptr, save(t).c_str(), &temp_ini_info, 1, 0), 0);
  // The stored string joins values with commas, so "S.A,S.B,S.C" alone looks like three values.
  // The count of 2 shows that the first comma belongs to a value.
  EXPECT_EQ(temp_ini_info.rs_cache_tables_cnt, 2u);
  EXPECT_STREQ(temp_ini_info.rs_cache_tables, "S.A,S.B,S.C");
  EXPECT_EQ(text(), t);
}

TEST_F(Writer, ControlFilePathsAndTheDpcSpForm) {
  const std::string p1 = dir_ + "/kx1.ctl";
  std::ofstream(p1) << "";
  ASSERT_EQ(ctl_sys_add_file(p1.c_str(), 0), 0);
  // The start-up list holds one path; a second node as a list of two holds it.
  std::string p2 = dir_ + "/kx2.ctl";
  // The node lives on the stack and borrows p2's bytes, so both must outlast its time in the list.
  ctl_path_node second{p2.data(), (udint4)p2.size(), ctl_sys_get()->head, nullptr};
  ASSERT_NE(ctl_sys_get()->head, nullptr);
  ctl_sys_get()->head->next = &second;
  std::string t = text();
  // Unlinks the stack node before anything can end the test early and before TearDown destroys the
  // list, which must not meet a node it doesn't own.
  ctl_sys_get()->head->next = nullptr;
  const std::string h = "#TiRuso Database Server Configuration file\n#this is comments\n\n";
  // The path lines come directly after the header, one per node in list order, each under its own
  // heading.
  EXPECT_EQ(t.rfind(h + "#files location\nCTL_PATH = " + dir_ + "/kx1.ctl\n#files location\n" +
                        "CTL_PATH = " + dir_ + "/kx2.ctl\n",
                    0),
            0u)
      << t.substr(0, 300);
  for (const char *name : {"CTL_BAK_PATH", "CTL_BAK_NUM", "BAK_PATH"})
    EXPECT_EQ(count(t, name), 1u);

  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_SP);
  ASSERT_EQ(is_dpc_sp(), 1);
  t = text();
  // On an SP node the heading reads "#file location", not "#files location", and no path rows
  // follow it.
  EXPECT_EQ(t.rfind(h + "#file location\n", 0), 0u);
  for (const char *name : {"CTL_PATH", "CTL_BAK_PATH", "CTL_BAK_NUM", "BAK_PATH", "DFS_PATH"})
    EXPECT_EQ(count(t, name), 0u) << name;
  EXPECT_EQ(count(t, "INSTANCE_NAME"), 1u);
}

// Memory running short at a chunk: -503, and what came before stays.
TEST_F(Writer, MemoryShortAtAChunkGivesOutOfMemory) {
  // 70000 bytes is more than the 65536 the string is created with, so the writer has to allocate.
  // Two such values make it do so more than once, which gives k = 1 a second allocation to fail.
  const std::string big(70000, 'B');  // the text no longer fits the first chunk
  ini_set_long_str_value(INI_LOAD_TABLE, 1, big.c_str(), (udint4)big.size());
  ini_set_long_str_value(INI_DB_FILE_NAME_CONVERT, 1, big.c_str(), (udint4)big.size());
  const std::string full = text();
  g_pool_alloc = mo_->alloc;
  for (int k : {0, 1}) {
    kxstr *s = kxstr_create(nullptr, mo_, 64 * 1024);
    ASSERT_NE(s, nullptr);
    // Swapped in only after kxstr_create, so creating the string doesn't use up the count. k = 0
    // fails the first allocation of the write, and k = 1 lets one through.
    mo_->alloc = failing_alloc;
    g_allocs_left = k;
    EXPECT_EQ(ini_gen_ini_cache_in_mem(nullptr, mo_, s), -503) << k;
    // The real allocator returns before kxstr_getstr and kxstr_free use the same pool.
    mo_->alloc = g_pool_alloc;
    g_allocs_left = -1;
    const std::string part = kxstr_getstr(nullptr, mo_, s);
    EXPECT_LT(part.size(), full.size()) << k;
    // The partial text must be a prefix of the full one: cut short, but with nothing garbled or
    // out of order.
    EXPECT_EQ(full.compare(0, part.size(), part), 0) << k;
    kxstr_free(nullptr, mo_, s);
  }
}

#ifdef ZQL_HAVE_INIH
// inih reads a nonzero return as success. Returning 0 would be reported as an error on that line.
int inih_line(void *user, const char *, const char *name, const char *value) {
  ((std::vector<std::pair<std::string, std::string>> *)user)->emplace_back(name, value);
  return 1;
}

// inih reads the same keys and values, in the same order.
TEST_F(Writer, WrittenFileReadsTheSameWithInih) {
  strcpy((char *)kxini_alter_array_1[INI_INSTANCE_NAME].file_value, "KXW1");
  ini_set_long_str_value(INI_CLT_CACHE_TABLES, 1, "T1,T2", 5);
  // The count is set beside the string so that the two agree: "T1,T2" holds two pieces.
  temp_ini_info.clt_cache_tables_cnt = 2;
  const std::string t = text();
  std::vector<std::pair<std::string, std::string>> ref;
  // A result of 0 means inih found no bad line; a positive one would be the number of the first.
  ASSERT_EQ(ini_parse_string(t.c_str(), inih_line, &ref), 0);
  EXPECT_EQ(ref, lines(t));
}
#endif

}  // namespace
