// The built-in defaults written into a parameter record, with those that
// follow from the page size in force, the DPC role, the archive destinations
// and whether the system file is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ini_default.h"
#include "os/os_mem.h"
#include "sysfile_fixture.h"

namespace {

// The RAFT count is the archive record's own.
volatile udint4 &g_raft = arch_cfg_sys.raft_cnt;

class Defaults : public sysfix::Case {
 protected:
  Defaults() : Case("sysdefault") {}
  void SetUp() override {
    Case::SetUp();
    rec_ = std::make_unique<ini_info>();
    memset(rec_.get(), 0, sizeof *rec_);
  }
  void TearDown() override {
    ini_info_free(rec_.get());
    g_raft = 0;
    Case::TearDown();
  }
  std::unique_ptr<ini_info> rec_;
};

TEST_F(Defaults, ZeroedRecordWithoutSystemFile) {
  ini_set_default_value_low(rec_.get(), 0);
  const ini_info &r = *rec_;
  EXPECT_EQ(r.temp_size, 0u);  // no page size in force yet
  EXPECT_EQ(r.pwd_min_len, 8u);
  EXPECT_EQ(r.pwd_policy, 15u);
  EXPECT_EQ(r.lockid_mode, 1u);
  EXPECT_EQ(r.parallel_policy, 0u);
  EXPECT_EQ(r.small_table_threshold, 20480u);
  EXPECT_EQ(r.redos_buf_size, 1024u);
  EXPECT_EQ(r.page_tail_size, 8u);
  EXPECT_EQ(r.buffer, 8000u);
  EXPECT_EQ(r.port_num, 5236u);
  EXPECT_EQ(r.enable_page_check, 3u);
  EXPECT_EQ(r.page_chksum_policy, 1u);
  EXPECT_EQ(r.global_page_size, 8192u);
  EXPECT_EQ(r.commit_write_mode, 0xFFFFFFFFu);
  EXPECT_STREQ(r.commit_write, "IMMEDIATE,WAIT");
  EXPECT_STREQ(r.nls_numeric_characters, ".,");
  EXPECT_STREQ(r.block_encryption_mode, "AES-128-ECB");
  EXPECT_STREQ(r.svr_log_file_path, "../log");
  EXPECT_STREQ(r.instance_name, "");
  EXPECT_EQ(r.rs_cache_tables, r.rs_cache_tables_buf);
  EXPECT_EQ(r.db_file_name_convert, r.db_file_name_convert_buf);
  EXPECT_EQ(r.lpq_motion_factor, 0.0);
}

TEST_F(Defaults, SituationDependentDefaults) {
  global_ini_info.global_page_size = 16384;
  g_raft = 0x10001;  // the low 16 bits count
  ini_set_default_value_low(rec_.get(), 1);
  EXPECT_EQ(rec_->temp_size, 64u);
  EXPECT_EQ(rec_->redos_buf_size, 128u);
  EXPECT_EQ(rec_->parallel_policy, 1u);
  EXPECT_EQ(rec_->query_info_bits, 1u);
  EXPECT_EQ(rec_->lpq_motion_factor, 2.0);
  EXPECT_EQ(rec_->enhanced_bexp_trans_gen & 4, 4u);
  g_raft = 0x10000;
  ini_set_default_value(nullptr, rec_.get());  // DPC role in force: none
  EXPECT_EQ(rec_->redos_buf_size, 1024u);
  EXPECT_EQ(rec_->parallel_policy, 0u);

  // Once the system file is loaded its security values stay.
  rec_->pwd_policy = 31;
  rec_->pwd_min_len = 12;
  global_sysinfo_load = 1;
  ini_set_default_value_low(rec_.get(), 0);
  EXPECT_EQ(rec_->pwd_policy, 31u);
  EXPECT_EQ(rec_->pwd_min_len, 12u);
}

TEST_F(Defaults, RefillFreesListBuffersAndKeepsKeys) {
  // Heap buffers from an earlier read: a refill must not leave them behind
  // (the leak check of the sanitizer build sees one that is dropped).
  ini_set_default_value_low(rec_.get(), 0);
  for (char **list : {&rec_->rs_cache_tables, &rec_->load_table, &rec_->db_file_name_convert}) {
    *list = (char *)os_malloc(40000);
    ASSERT_NE(*list, nullptr);
    strcpy(*list, "A,B");
  }
  rec_->rs_cache_tables_cnt = 2;
  strcpy(rec_->load_htable_all, "X");
  memset(rec_->global_svr_key, 7, 16);
  rec_->global_svr_key_len = 16;
  ini_set_default_value_low(rec_.get(), 0);
  EXPECT_EQ(rec_->rs_cache_tables, rec_->rs_cache_tables_buf);
  EXPECT_EQ(rec_->load_table, rec_->load_table_buf);
  EXPECT_EQ(rec_->db_file_name_convert, rec_->db_file_name_convert_buf);
  EXPECT_STREQ(rec_->rs_cache_tables, "");
  EXPECT_STREQ(rec_->load_htable_all, "");
  EXPECT_EQ(rec_->rs_cache_tables_cnt, 0u);
  EXPECT_EQ(rec_->global_svr_key[15], 7);  // keys come from the system file only
  EXPECT_EQ(rec_->global_svr_key_len, 16u);

  ini_set_default_value_for_init(nullptr);
  EXPECT_EQ(default_ini_info.buffer, 8000u);
  EXPECT_EQ(temp_ini_info.buffer, 8000u);
  EXPECT_STREQ(temp_ini_info.commit_write, "IMMEDIATE,WAIT");
}

}  // namespace
