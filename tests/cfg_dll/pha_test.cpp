// The optimizer record's computed words and sources, and the compatibility
// adjustments of the global record.
#include <string.h>

#include "cfg_dll/ini_pha.h"
#include "ini_fixture.h"

namespace {

// Fixture that keeps two sources apart. rec is a private copy of the global record, so rec_set
// changes only the copy and ini_set_value_low only the global one. Giving them different values
// shows which of the two an output field is read from.
class Pha : public IniRecords {
 protected:
  // The integer parameters go to their defaults before the copy is taken, so both records start
  // equal and a test sets only what it is about.
  void SetUp() override {
    IniRecords::SetUp();
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    rec = global_ini_info;
  }
  // Writes four raw bytes at the parameter's offset and skips the setter. It suits four-byte
  // fields only; a double needs its own memcpy.
  void rec_set(sdint4 n, udint4 v) {
    memcpy((char *)&rec + kxini_alter_array_1[n].offset, &v, sizeof v);
  }
  // The 0xAB fill makes a field that the call leaves unwritten show up as garbage instead of
  // passing as 0.
  ini_pha_para fill() {
    ini_pha_para p;
    memset(&p, 0xAB, sizeof p);
    ini_init_pha_para_value(nullptr, &rec, &p);
    return p;
  }
  ini_info rec;
};

// Hash adds 4, index 2 and merge 8 to the enforce value, and a switch at 0 clears its bit. An
// enforce value of 0 counts as 1, so hash alone gives 1 + 4 = 5. With 16, hash and merge the word
// is 16 + 4 + 8 = 28, without the 1.
TEST_F(Pha, JoinMethodWord) {
  struct Case {
    udint4 enforce, hash, index, merge, want;
  } cases[] = {
      {0, 1, 0, 0, 5},   {0, 1, 1, 1, 15}, {1, 0, 0, 0, 1},
      {0, 0, 0, 0, 1},   {14, 0, 0, 0, 0},  // enforce bits are cleared by switches at 0
      {16, 1, 0, 1, 28}, {6, 0, 1, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.enforce << c.hash << c.index << c.merge);
    rec_set(INI_PHC_MODE_ENFORCE, c.enforce);
    rec_set(INI_ENABLE_HASH_JOIN, c.hash);
    rec_set(INI_ENABLE_INDEX_JOIN, c.index);
    rec_set(INI_ENABLE_MERGE_JOIN, c.merge);
    EXPECT_EQ(fill().JOIN_WORD, c.want);
  }
}

// Policies 1 and 5 pass the configured degree of 12 on, policy 2 does so only in an SP system, and
// 0 and 3 give 1. The policy comes from the copy but the DPC mode from the global record, hence
// the two setters in the loop.
TEST_F(Pha, ParallelDegreeQueryInfoAndOptimizerMode) {
  rec_set(INI_MAX_PARALLEL_DEGREE, 12);
  struct Case {
    udint4 policy, dpc_mode, degree;
  } cases[] = {{1, 0, 12}, {2, 0, 1}, {2, INI_DPC_MODE_SP, 12}, {5, 0, 12}, {0, 0, 1}, {3, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.policy << " " << c.dpc_mode);
    rec_set(INI_PARALLEL_POLICY, c.policy);
    ini_set_value_low(INI_DPC_MODE, c.dpc_mode, 0);
    EXPECT_EQ(fill().PARALLEL_DEGREE, c.degree);
  }

  rec_set(INI_QUERY_INFO_BITS, 0x1FF);
  // The policy left over from the loop is 3. Policy 4 would force optimizer mode 1 and spoil the
  // table below.
  rec_set(INI_OPTIMIZER_MODE, 0);
  ini_set_value_low(INI_DPC_MODE, 0, 0);
  EXPECT_EQ(fill().QUERY_INFO_WORD, 0u);  // outside a DPC system
  ini_set_value_low(INI_DPC_MODE, INI_DPC_MODE_SP, 0);
  // Bit 0x100 of 0x1FF does not reach the word.
  EXPECT_EQ(fill().QUERY_INFO_WORD, 0xFFu);

  ini_set_value_low(INI_DPC_MODE, 0, 0);  // a DPC system would force mode 1
  struct Mode {
    udint4 new_motion, mpp_ini, qib, want;
  } modes[] = {{0, 0, 0, 0},  {0, 0, 64, 0}, {1, 0, 0, 1}, {0, 1, 0, 1},
               {0, 1, 64, 1}, {1, 1, 64, 1}};  // outside a DPC system the query-info word is 0
  for (const Mode &m : modes) {
    SCOPED_TRACE(testing::Message() << m.new_motion << m.mpp_ini << m.qib);
    rec_set(INI_NEW_MOTION, m.new_motion);
    rec_set(INI_QUERY_INFO_BITS, m.qib);
    ini_set_value_low(INI_MPP_INI, m.mpp_ini, 0);
    EXPECT_EQ(fill().OPTIMIZER_MODE, m.want);
  }
}

// The low five bits are computed afresh and higher bits of the base are kept: base 31 with every
// switch off gives 8, and 0x100 with the first switch gives 0x100 + 8 + 1 = 0x109. Bit 8 is set in
// every case. The dblink switch adds 2; the other two switches are only tested together, where
// they add 4 and 16.
TEST_F(Pha, SubqueryWord) {
  struct Case {
    udint4 base, rq_spl, multi_in, rq_inv, dblink, want;
  } cases[] = {
      {0, 0, 0, 0, 0, 8},         {0, 1, 1, 1, 1, 31}, {31, 0, 0, 0, 0, 8},
      {0x100, 1, 0, 0, 0, 0x109}, {0, 0, 0, 0, 1, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    rec_set(INI_SUBQ_CVT_SPL_FLAG, c.base);
    rec_set(INI_ENABLE_RQ_TO_SPL, c.rq_spl);
    rec_set(INI_MULTI_IN_CVT_EXISTS, c.multi_in);
    rec_set(INI_ENABLE_RQ_TO_INV, c.rq_inv);
    rec_set(INI_ENABLE_DBLINK_TO_INV, c.dblink);
    EXPECT_EQ(fill().SUBQ_WORD, c.want);
  }
}

// Wider than one byte on purpose: the record must keep only the low byte, 0x34.
sdint4 audit_word(void *) { return 0x1234; }

TEST_F(Pha, SourcesConversionsAndKeptFields) {
  rec_set(INI_ISO_IGNORE, 3);  // s
  ini_set_value_low(INI_ISO_IGNORE, 4, 0);
  rec_set(INI_PWD_POLICY, 9);  // g
  ini_set_value_low(INI_PWD_POLICY, 10, 0);
  rec_set(INI_BASE_SCAN_CPU, 0xFFFFFFFFu);  // converted unsigned
  const double rate = 0.125;
  // Eight bytes, so rec_set cannot be used. 0.125 is exact in binary, which makes the equality
  // check below valid.
  memcpy((char *)&rec + kxini_alter_array_1[INI_SEL_RATE_EQU].offset, &rate, sizeof rate);
  rec_set(INI_MERGE_OPT_FLAG, 6);
  ini_pha_para p = fill();
  EXPECT_EQ(p.ISO_IGNORE, 3u);
  EXPECT_EQ(p.PWD_POLICY, 10u);
  EXPECT_EQ(p.BASE_SCAN_CPU, 4294967295.0);
  EXPECT_EQ(p.SEL_RATE_EQU, 0.125);
  EXPECT_EQ(p.MERGE_OPT_FLAG, 6u);
  EXPECT_EQ(p.AUDIT, 0u);  // slot 10 empty: not called
  EXPECT_EQ(p.ZERO_U4, 0u);
  EXPECT_EQ(p.ZERO_D1, 0.0);
  EXPECT_EQ(p.ZERO_D2, 0.0);

  global_cfg_hook.host_value = audit_word;
  ini_set_value_low(INI_MPP_INI, 1, 0);
  // 77 differs from the 6 in rec, so a field that was written again would show. The function is
  // called directly because fill() would start from a new record and lose the 77.
  p.MERGE_OPT_FLAG = 77;
  ini_init_pha_para_value(nullptr, &rec, &p);
  EXPECT_EQ(p.AUDIT, 0x34u);
  EXPECT_EQ(p.MERGE_OPT_FLAG, 77u);  // kept while MPP_INI is set
}

// Either condition is enough: a DPC mode in the global record or policy 4 in the copy. The reset
// clears NEW_MOTION, three flags and bit 0x40 of HASH_PLL_OPT_FLAG (0x41 becomes 0x01).
// DPC_OPT_FLAG goes the other way and keeps its 5 only in those cases.
TEST_F(Pha, DpcSystemOrLpqResetsTheMotionFields) {
  rec_set(INI_NEW_MOTION, 1);
  rec_set(INI_HASH_PLL_OPT_FLAG, 0x41);
  rec_set(INI_USE_MD_STAT, 1);
  rec_set(INI_HASH_CMP_OPT_FLAG, 1);
  rec_set(INI_MERGE_OPT_FLAG, 1);
  rec_set(INI_DPC_OPT_FLAG, 5);
  rec_set(INI_OPTIMIZER_MODE, 0);
  struct Case {
    udint4 dpc_mode, policy;
    bool reset;
  } cases[] = {{0, 0, false}, {INI_DPC_MODE_BP, 0, true}, {0, 4, true}, {INI_DPC_MODE_SP, 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpc_mode << " " << c.policy);
    ini_set_value_low(INI_DPC_MODE, c.dpc_mode, 0);
    rec_set(INI_PARALLEL_POLICY, c.policy);
    const ini_pha_para p = fill();
    EXPECT_EQ(p.NEW_MOTION, c.reset ? 0u : 1u);
    EXPECT_EQ(p.OPTIMIZER_MODE, c.reset ? 1u : 1u);  // NEW_MOTION 1 gives 1 as well
    EXPECT_EQ(p.HASH_PLL_OPT_FLAG, c.reset ? 0x01u : 0x41u);
    EXPECT_EQ(p.USE_MD_STAT + p.HASH_CMP_OPT_FLAG + p.MERGE_OPT_FLAG, c.reset ? 0u : 3u);
    EXPECT_EQ(p.DPC_OPT_FLAG, c.reset ? 5u : 0u);
  }
}

// These adjustments work on the global record in place, so rec and fill() play no part.
TEST_F(Pha, CompatibilityAdjustments) {
  auto v = [](sdint4 n) { return ini_get_value(nullptr, nullptr, n); };
  ini_set_value_low(INI_COMPATIBLE_MODE, 1, 0);
  // Mode 1 takes bit 0x10 out, so 0x31 becomes 0x21.
  ini_set_value_low(INI_SUBQ_CVT_SPL_FLAG, 0x31, 0);
  for (sdint4 n : {INI_COUNT_64BIT, INI_SLCT_ERR_PROCESS_FLAG, INI_VIEW_PULLUP_FLAG,
                   INI_ENABLE_RQ_TO_INV, INI_NUMBER_MODE})
    ini_set_value_low(n, 1, 0);
  ini_set_value_low(INI_DDL_AUTO_COMMIT, 0, 0);
  // With flag 2 the group number follows the worker threads, 33 here. With flag 1, set further
  // down, it stays at its own value of 4.
  ini_set_value_low(INI_STHD_FLAG, 2, 0);
  ini_set_value_low(INI_WORKER_THREADS, 33, 0);
  ini_dpc_adjust_related_param_value(nullptr);
  EXPECT_EQ(v(INI_SUBQ_CVT_SPL_FLAG), 0x21u);
  EXPECT_EQ(v(INI_DROP_CASCADE_VIEW), 1u);
  EXPECT_EQ(v(INI_ENABLE_DIST_VIEW_UPDATE), 1u);
  for (sdint4 n : {INI_COUNT_64BIT, INI_SLCT_ERR_PROCESS_FLAG, INI_VIEW_PULLUP_FLAG,
                   INI_ENABLE_RQ_TO_INV, INI_NUMBER_MODE})
    EXPECT_EQ(v(n), 0u) << n;
  EXPECT_EQ(v(INI_DDL_AUTO_COMMIT), 1u);
  EXPECT_EQ(v(INI_STHD_GRP_NUM), 33u);

  struct Ms {
    udint4 before, after;
  } ms[] = {{0, 2}, {1, 1}, {2, 2}};
  // In mode 3 only a parse permit of 0 is raised, to 2; values 1 and 2 stay.
  ini_set_value_low(INI_COMPATIBLE_MODE, 3, 0);
  ini_set_value_low(INI_STHD_FLAG, 1, 0);
  ini_set_value_low(INI_STHD_GRP_NUM, 4, 0);
  for (const Ms &m : ms) {
    ini_set_value_low(INI_MS_PARSE_PERMIT, m.before, 0);
    ini_dpc_adjust_related_param_value(nullptr);
    EXPECT_EQ(v(INI_MS_PARSE_PERMIT), m.after) << m.before;
  }
  EXPECT_EQ(v(INI_STHD_GRP_NUM), 4u);
  // Another mode leaves the mode-1 parameters alone.
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  // The mode-1 pass has already cleared this parameter, so it is set again to give mode 2
  // something to leave alone.
  ini_set_value_low(INI_COUNT_64BIT, 1, 0);
  ini_dpc_adjust_related_param_value(nullptr);
  EXPECT_EQ(v(INI_COUNT_64BIT), 1u);
}

}  // namespace
