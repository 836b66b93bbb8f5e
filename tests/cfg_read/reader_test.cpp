// The parameter file reader: numbers and their replacement, the text rules,
// the lists, the end-of-file steps, the path checks, the whole-record
// validation and the start-up entry points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/ini_sysinfo.h"
#include "err/elog.h"
#include "support/child_proc.h"
#include "support/temp.h"

namespace {

sdint4 exists_dir(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
sdint4 exists_file(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}
const char *old_kernel() { return "2.4.20"; }

// kx.ini files in a scratch directory outside the temporary directories
// (the path checks refuse those), the host's file tests and the event-log
// lines captured.
class Reader : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    std::string tmpl = testsupport::disk_base() + "/kxini_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    write("", "kx.ctl");  // CTL_PATH must name a file
    global_cfg_hook.dir_exist = exists_dir;
    global_cfg_hook.file_exist = exists_file;
    elog_set_line_hook(on_line, this);
    aq_print_set_console(1);
    ctl_sys_init();
    temp_ctl_sys_init();
  }
  void TearDown() override {
    temp_ctl_sys_destory();
    ctl_sys_destory();
    elog_set_line_hook(nullptr, nullptr);
    ini_read_set_release(nullptr);
    ini_get_exclude_db_name_deinit();
    ini_clear_trash(&global_ini_info);
    ini_clear_trash(&temp_ini_info);
    ini_derive_reset();
    testsupport::run_command("rm -rf '" + dir_ + "'");
    IniRecords::TearDown();
  }
  std::string write(const std::string &text, const std::string &name = "kx.ini") {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A file with valid paths first, then body.
  std::string with_paths(const std::string &body) {
    mkdir((dir_ + "/bak").c_str(), 0700);
    return write("INSTANCE_NAME = KX01\nSYSTEM_PATH = " + dir_ + "\nCTL_PATH = " + dir_ +
                 "/kx.ctl\nTEMP_PATH = " + dir_ + "\n" + body);
  }
  sdint4 read(const std::string &path, sdint4 file_mode = 0, sdint4 dpc = 0) {
    lines_.clear();
    return ini_read_info_for_posix(nullptr, path.c_str(),
                                   file_mode ? &temp_ini_info : &global_ini_info, file_mode, dpc);
  }
  bool logged(const std::string &part) const {
    for (const auto &l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  udint4 v(sdint4 n) const { return (udint4)ini_get_value2(nullptr, n); }
  std::string dir_;
  std::vector<std::string> lines_;

 private:
  static void on_line(sdint4, const char *line, void *self) {
    ((Reader *)self)->lines_.push_back(line);
  }
};

TEST_F(Reader, NumbersAndTheirReplacement) {
  const struct {
    const char *line;
    sdint4 n;
    udint4 want;
    const char *message;  // the replacement named, or null for none
  } cases[] = {
      {"PORT_NUM = 0x1F40", INI_PORT_NUM, 8000, nullptr},
      {"PORT_NUM = 010", INI_PORT_NUM, 1024, "use min value"},  // octal 8, below 1,024
      {"PORT_NUM = 70000", INI_PORT_NUM, 65534, "use max value"},
      {"PORT_NUM = -5", INI_PORT_NUM, 1024, "use min value"},
      {"port_num = 6000", INI_PORT_NUM, 6000, nullptr},
      {"BUFFER = 0", INI_BUFFER, 8000, "use default value"},
      {"RESULT_SET_LIMIT = 0", INI_RESULT_SET_LIMIT, 10000, nullptr},
      {"TEMP_SIZE = 10", INI_TEMP_SIZE, 10, nullptr},
      // Malformed: trailing junk, beyond 32 bits, no digits.
      {"PORT_NUM = 6000abc", INI_PORT_NUM, 5236, "use default value"},
      {"PORT_NUM = 4294967304", INI_PORT_NUM, 5236, "use default value"},
      {"PORT_NUM = abc", INI_PORT_NUM, 5236, "use default value"},
      {"PORT_NUM = 6000   ", INI_PORT_NUM, 6000, nullptr},
      {"PTX_ROLLBACK = 100500", INI_PTX_ROLLBACK, 100500, nullptr},
      {"PTX_ROLLBACK = 7", INI_PTX_ROLLBACK, 0, "use default value"},
      {"PARALLEL_POLICY = 4", INI_PARALLEL_POLICY, 5, nullptr},
      {"ISOLATION_LEVEL = 0", INI_ISOLATION_LEVEL, 1, "use default value"},
      {"ISOLATION_LEVEL = 5", INI_ISOLATION_LEVEL, 3, "use max value"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(read(with_paths(std::string(c.line) + "\n")), 0) << c.line;
    EXPECT_EQ(v(c.n), c.want) << c.line;
    EXPECT_EQ(logged("is illegal, use"), c.message != nullptr) << c.line;
    if (c.message != nullptr) {
      EXPECT_TRUE(logged(c.message)) << c.line;
    }
  }
  // A later out-of-range line is still reported after a silent default.
  ASSERT_EQ(read(with_paths("RESULT_SET_LIMIT = 0\nPORT_NUM = 70000\n")), 0);
  EXPECT_TRUE(logged("Global parameter value of PORT_NUM is illegal, use max value!"));
  // Skipped without a message: no parameter, no '=', no value.
  ASSERT_EQ(read(with_paths("NO_SUCH_KEY = 1\nPORT_NUM\nBUFFER =\n")), 0);
  EXPECT_FALSE(logged("is illegal"));
  EXPECT_EQ(v(INI_BUFFER), 8000u);
  // DIRECT_IO needs a 2.6 kernel.
  ini_read_set_release(old_kernel);
  ASSERT_EQ(read(with_paths("DIRECT_IO = 1\n")), 0);
  EXPECT_EQ(v(INI_DIRECT_IO), 0u);
}

TEST_F(Reader, StopsKeepWhatWasReadAndEndStepsRun) {
  ASSERT_EQ(read(with_paths("PORT_NUM = 6000\nISOLATION_LEVEL = 2\nBUFFER = 9000\n")), -3503);
  EXPECT_EQ(v(INI_PORT_NUM), 6000u);
  EXPECT_EQ(v(INI_BUFFER), 8000u);  // after the stop
  EXPECT_EQ(v(INI_MAX_BUFFER), 8000u);
  EXPECT_STREQ(global_ini_info.bak_path, (dir_ + "/bak").c_str());  // end steps ran
  const struct {
    std::string body;
    sdint4 rc;
  } cases[] = {
      {"INSTANCE_NAME = 9BAD\n", -9401},
      {"INSTANCE_ADDR = " + std::string(129, 'a') + "\n", -9424},
      {"AUTH_ENCRYPT_NAME = " + std::string(129, 'a') + "\n", -803},
      {"COMM_ENCRYPT_NAME = NO_SUCH_CIPHER\n", -803},
      {"COMM_ENCRYPT_NAME = AES256_CFB\n", 0},
      {"DB_FILE_NAME_CONVERT = 'a','b','c'\n", -915},
      {"DB_FILE_NAME_CONVERT = 'a,'b'\n", -3503},
  };
  for (const auto &c : cases) EXPECT_EQ(read(with_paths(c.body)), c.rc) << c.body.substr(0, 40);
}

TEST_F(Reader, TextRulesAndLists) {
  const std::string long_tab(600, 't');
  ASSERT_EQ(read(with_paths("instance_name = kx02\nLOAD_HTABLE = T1\nLOAD_HTABLE = T2\n"
                            "RS_CACHE_TABLES = A\nRS_CACHE_TABLES = B\nRS_CACHE_TABLES =\n"
                            "LOAD_TABLE = " +
                            long_tab + "\nLOG_FILE_POSTFIX_NAME = " + std::string(11, 'x') +
                            "\nNLS_NUMERIC_CHARACTERS = ..\n"
                            "COMMIT_WRITE = IMMEDIATE, NOWAIT\nGLOBAL_SVR_KEY = 1234\n"
                            "EXCLUDE_DB_NAME = a,B\n")),
            0);
  EXPECT_STREQ(global_ini_info.instance_name, "KX02");
  EXPECT_STREQ(global_ini_info.load_htable, "T2");
  EXPECT_STREQ(global_ini_info.load_htable_all, "T1,T2");
  ASSERT_NE(global_ini_info.load_table_list, nullptr);
  EXPECT_EQ(((ini_load_lst *)global_ini_info.load_table_list)->count, 2u);
  EXPECT_STREQ(global_ini_info.rs_cache_tables, "A,B");
  EXPECT_EQ(global_ini_info.rs_cache_tables_cnt, 2u);
  EXPECT_EQ(std::string(global_ini_info.load_table), long_tab);
  EXPECT_STREQ(global_ini_info.log_file_postfix_name, "log");
  EXPECT_STREQ(global_ini_info.nls_numeric_characters, ".,");
  EXPECT_TRUE(logged("NLS_NUMERIC_CHARACTERS value : .. is illegal"));
  EXPECT_STREQ(global_ini_info.commit_write, "IMMEDIATE,NOWAIT");
  EXPECT_EQ(global_ini_info.commit_write_mode, 0u);
  EXPECT_EQ(global_ini_info.global_svr_key_len, 0u);  // key rows are not kx.ini lines
  EXPECT_EQ(global_ini_info.global_svr_key[0], 0);
  EXPECT_TRUE(logged("GLOBAL_SVR_KEY cannot be set in the parameter file"));
  EXPECT_EQ(is_exclude_db_name("a"), 1);

  // A cache list value that would pass 32,767 characters is dropped and not
  // counted; the list keeps only the values it holds.
  std::string body;
  const std::string value(4000, 'q');
  for (int i = 0; i < 9; i++) body += "CLT_CACHE_TABLES = " + value + "\n";
  ASSERT_EQ(read(with_paths(body)), 0);
  EXPECT_EQ(global_ini_info.clt_cache_tables_cnt, 8u);
  EXPECT_EQ(strlen(global_ini_info.clt_cache_tables), 8 * 4000u + 7);
  EXPECT_TRUE(logged("CLT_CACHE_TABLES value dropped"));
}

TEST_F(Reader, PathsAndTheirChecks) {
  // CTL_PATH with SYSTEM_PATH unset: both from its directory.
  ASSERT_EQ(read(write("INSTANCE_NAME = KX\nCTL_PATH = " + dir_ + "/kx.ctl\nTEMP_PATH = " + dir_ +
                       "/\n")),
            0);
  EXPECT_STREQ(global_ini_info.system_path, dir_.c_str());
  EXPECT_STREQ(global_ini_info.config_path, dir_.c_str());
  EXPECT_STREQ(global_ini_info.temp_path, dir_.c_str());  // one trailing '/' cut
  EXPECT_STREQ(global_ini_info.ctl_bak_path, (dir_ + "/ctl_bak").c_str());
  // A TEMP_PATH under /tmp fails the read after the read error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(with_paths("TEMP_PATH = /tmp/kxtemp\n")), -803);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Read ini error, name:TEMP_PATH, value:/tmp/kxtemp"),
            std::string::npos);
  // A missing SYSTEM_PATH directory fails; a missing backup path only warns.
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(with_paths("BAK_PATH = " + dir_ + "/nobak\n")), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("default backup path"), std::string::npos);
  EXPECT_EQ(read(with_paths("SYSTEM_PATH = " + dir_ + "/nodir\n")), -803);
}

TEST_F(Reader, OpeningTheFile) {
  const std::string fifo = dir_ + "/fifo.ini", sub = dir_ + "/sub.ini", dangling = dir_ + "/d.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/none").c_str(), dangling.c_str()), 0);
  const struct {
    std::string path;
    sdint4 rc;
  } cases[] = {
      {write(""), -104},
      {fifo, -140},  // without waiting for a writer
      {sub, -140},
      {dangling, -140},
      {dir_ + "/missing.ini", -140},
      {"/" + std::string(256, 'p'), -6108},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.path), c.rc) << c.path.substr(0, 60);
}

TEST_F(Reader, FileModeFillsTheFileRecord) {
  ASSERT_EQ(kxini_alter_array_1[INI_TIME_ZONE].write_flag, 0u);
  ASSERT_EQ(read(with_paths("PORT_NUM = 70000\nBUFFER = 9000\nTIME_ZONE = 480\n"), 1), 0);
  EXPECT_EQ(temp_ini_info.port_num, 65534u);
  EXPECT_EQ(temp_ini_info.buffer, 9000u);
  EXPECT_EQ(global_ini_info.buffer, 0u);  // the record in force untouched
  EXPECT_FALSE(logged("is illegal"));     // no messages in file mode
  EXPECT_EQ(kxini_alter_array_1[INI_TIME_ZONE].write_flag, 1u);
  bool noted = false;
  for (udint4 i = 0; i < infile_num; i++) noted |= infile_arr[i] == (udint4)INI_TIME_ZONE;
  EXPECT_TRUE(noted);
  ini_set_infile_value();
  EXPECT_EQ(kxini_alter_array_1[INI_TIME_ZONE].write_flag, 0u);
}

TEST_F(Reader, EveryRowOutOfRange) {
  // Every integer row of the catalogue one above its maximum (rows whose
  // maximum is the largest number have no such value): each ends within its
  // range and its replacement is reported; TEMP_SIZE keeps its value.
  std::string body;
  std::vector<sdint4> rows;
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    const kxini_alterable &d = kxini_alter_array_1[n];
    if (kxini_extra_array[n].type != INI_TYPE_INT || kxini_extra_array[n].secret) continue;
    if (n == INI_ISOLATION_LEVEL || n == INI_MONITOR_TIME || n == INI_MONITOR_SYNC_EVENT) continue;
    if (d.max == 0xFFFFFFFFu) continue;
    body += std::string(d.name) + " = " + std::to_string((udint8)d.max + 1) + "\n";
    rows.push_back(n);
  }
  ASSERT_GT(rows.size(), 500u);
  const sdint4 rc = read(with_paths(body));
  EXPECT_TRUE(rc == 0 || rc == -803) << rc;
  int reported = 0;
  for (sdint4 n : rows) {
    const kxini_alterable &d = kxini_alter_array_1[n];
    const std::string msg = std::string("Global parameter value of ") + d.name + " is illegal";
    if (n == INI_TEMP_SIZE) continue;
    if (logged(msg)) reported++;
    const udint4 got = *(const udint4 *)d.value;
    // Derived steps may move a value afterwards, but never above its range.
    EXPECT_LE(got, d.max) << d.name;
  }
  EXPECT_EQ(reported, (int)rows.size() - 1);
}

TEST_F(Reader, WholeRecordValidation) {
  ASSERT_EQ(read(with_paths("INSTANCE_NAME = " + std::string(17, 'K') + "\n")), 0);
  EXPECT_EQ(ini_info_valid(nullptr), -803);
  ASSERT_EQ(read(with_paths("MAX_SEND_WR = 512\nMAX_RECV_WR = 512\nCQ_MOD = 300\n")), 0);
  ASSERT_EQ(ini_info_valid(nullptr), 0);
  EXPECT_EQ(v(INI_MAX_SEND_WR), 256u);
  EXPECT_EQ(v(INI_CQ_MOD), 255u);
  ASSERT_EQ(read(with_paths("MPP_INI = 1\n")), 0);
  EXPECT_EQ(ini_info_valid(nullptr), -803);
  ASSERT_EQ(read(with_paths("NLS_DATE_FORMAT = QQQQ-NOT-A-FORMAT\nHASH_ACTIVE_TRX_VIEW = 5\n")), 0);
  EXPECT_EQ(ini_info_valid(nullptr), 0);
  EXPECT_STREQ(global_ini_info.nls_date_format, "");
  EXPECT_EQ(v(INI_HASH_ACTIVE_TRX_VIEW), 0u);

  // The refusals, each with its text on the error stream.
  // One synchronous destination in the archive record.
  arch_cfg_sys_init_env();
  arch_cfg *sync = nullptr;
  ASSERT_EQ(arch_cfg_create(nullptr, "SYNC1", &sync), 0);
  sync->arch_type = ARCH_TYPE_SYNC;
  const struct {
    std::string body;
    const char *text;
  } refusals[] = {
      {"DW_PORT = 5000\nDCR_PATH = " + dir_ + "\n", "cannot configure DCR_PATH"},
      {"ARCH_INI = 1\n", "has configured non-local archive"},
      {"DFS_INI = 1\n", "invalid dfs_path"},
  };
  for (const auto &c : refusals) {
    ASSERT_EQ(read(with_paths(c.body)), 0) << c.text;
    // The file can give DFS_PATH only a distributed path.
    ini_set_str_value(INI_DFS_PATH, "/local/dfs");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ini_info_valid(nullptr), -803) << c.text;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.text), std::string::npos) << c.text;
  }
  ASSERT_EQ(read(with_paths("ARCH_INI = 1\nMAL_INI = 1\nSVR_LOG = 2\n")), 0);
  ini_set_value(INI_SVR_LOG_FILE_NUM, 1);
  EXPECT_EQ(ini_info_valid(nullptr), 0);
  EXPECT_EQ(v(INI_SVR_LOG_FILE_NUM), 5u);
  arch_cfg_sys_destroy();
}

TEST_F(Reader, StartUpEntryPoints) {
  const std::string p = with_paths("PORT_NUM = 6001\n");
  ASSERT_EQ(ini_read_info(nullptr, p.c_str(), 0), 0);
  EXPECT_EQ(v(INI_PORT_NUM), 6001u);
  ASSERT_EQ(kx_ini_path_process(nullptr, ("PATH=" + p).c_str(), 1), 0);
  EXPECT_EQ(kx_ini_path_process(nullptr, ("pa=" + p).c_str(), 1), 0);
  EXPECT_EQ(kx_ini_path_process(nullptr, ("=" + p).c_str(), 1), 0);
  EXPECT_EQ(kx_ini_path_process(nullptr, ("FILE=" + p).c_str(), 1), -103);
  EXPECT_EQ(kx_ini_path_process(nullptr, p.c_str(), 1), 0);
  const std::string both = with_paths("MAL_INI = 1\nNETSVR_SHM_KEY = 7\n");
  EXPECT_EQ(ini_read_info_for_startup(nullptr, both.c_str(), 0, 1), -838);
  const std::string mpp = with_paths("MPP_INI = 1\n");
  EXPECT_EQ(ini_read_info(nullptr, mpp.c_str(), 0), -9501);
  // With mail on, the site list is loaded from SYSTEM_PATH/kxmpp.ctl.
  write("[S1]\nMAL_INST_NAME = KX01\nMAL_HOST = 192.0.2.1\nMAL_PORT = 61141\n", "kxmal.ini");
  const std::string mpp_mal = with_paths("MPP_INI = 1\nMAL_INI = 1\n");
  EXPECT_EQ(ini_read_info(nullptr, mpp_mal.c_str(), 0), -2211);
  // A DPC role: its defaults, mp.ini read, and DPC_MODE in force at the end.
  write("[MP1]\nMP_HOST = 10.0.0.1\nMP_PORT = 5236\n", "mp.ini");
  const std::string bp = with_paths("DW_PORT = 5000\n");
  ASSERT_EQ(ini_read_info_for_startup(nullptr, bp.c_str(), INI_DPC_MODE_BP, 0), 0);
  EXPECT_EQ(v(INI_DPC_MODE), (udint4)INI_DPC_MODE_BP);
  EXPECT_EQ(default_ini_info.parallel_policy, 1u);
  EXPECT_EQ(v(INI_DW_PORT), 0u);  // keep_dw_port 0
  EXPECT_EQ(v(INI_DDL_AUTO_COMMIT), 1u);
}

TEST_F(Reader, StartUpReadsTheArchiveFile) {
  const std::string arch = with_paths("ARCH_INI = 1\nCONFIG_PATH = " + dir_ + "\n");
  write("ARCH_DEST = /x\n", "kxarch.ini");  // a section key before any section
  EXPECT_EQ(ini_read_info(nullptr, arch.c_str(), 0), -104);
  write("", "kxarch.ini");
  ASSERT_EQ(ini_read_info(nullptr, arch.c_str(), 0), 0);
  EXPECT_EQ(arch_cfg_sys.loaded, 1);
  arch_cfg_sys_destroy();
}

}  // namespace
