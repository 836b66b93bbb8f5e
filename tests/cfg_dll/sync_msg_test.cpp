// The synchronisation messages: which parameters each node role sends, the
// entry forms with and without names, the file value rule, and when
// ini_sync_msg_build builds nothing.
#include <string.h>

#include <string>
#include <vector>

#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sync.h"
#include "ini_fixture.h"
#include "knl/mem2_pool.h"

namespace {

// The tests set parameters through the ini setters, have the sync builders pack them into a
// message, and decode that message with read_msg into Entry values to compare with what was set.
// What goes into a message depends on the node role, each row's sync flags and kind, and the list
// handed over by a hook, so a test sets those first. All of this is global state, shared by the
// tests through the fixture. A buffer that a builder hands out belongs to the test, which releases
// it with mem_free.
struct Entry {
  sdint4 n;
  std::string name;
  udint4 vlen;  // as sent (names form) or as the type gives
  // In each pair, index 0 is the value in force and index 1 the file value.
  udint4 u[2];
  double d[2];
  std::string t[2];
};

// Reads a message the way a receiver does; fails the test on a bad layout.
std::vector<Entry> read_msg(const udbyte *m, udint4 len, bool names) {
  std::vector<Entry> out;
  udint4 at = 0;
  while (at < len) {
    Entry e{};
    if (names) {
      udint2 nl;
      // The names form has a 2-byte name length, the name, a 4-byte value length and then the
      // values, so a 7-byte name puts them 6 + 7 = 13 bytes in. Fields follow each other without
      // padding, hence memcpy and not a cast.
      memcpy(&nl, m + at, 2);
      e.name.assign((const char *)m + at + 2, nl);
      memcpy(&e.vlen, m + at + 2 + nl, 4);
      at += 6 + nl;
      e.n = ini_get_kxini_array_index(e.name.c_str());
    } else {
      memcpy(&e.n, m + at, 4);
      at += 4;
    }
    EXPECT_GE(e.n, 0);
    // A negative number cannot index the parameter table, and without the type the length of the
    // entry is unknown, so reading stops here.
    if (e.n < 0) return out;
    const udbyte type = kxini_extra_array[e.n].type;
    const udint4 start = at;
    if (type == INI_TYPE_STR || type == INI_TYPE_LIST) {
      // Each text has its own 4-byte length and no terminator: "v7" and "v8,v9" take 4 + 2 + 4 + 5
      // = 15 bytes.
      for (std::string &t : e.t) {
        udint4 tl;
        memcpy(&tl, m + at, 4);
        t.assign((const char *)m + at + 4, tl);
        at += 4 + tl;
      }
    } else if (type == INI_TYPE_DOUBLE) {
      memcpy(e.d, m + at, 16);
      at += 16;
    } else {
      memcpy(e.u, m + at, 8);
      at += 8;
    }
    if (names) {
      // The sent length covers both values together, including the length fields of texts.
      EXPECT_EQ(e.vlen, at - start) << e.name;
    }
    // Overwriting vlen gives it the same meaning in the numbers form, which sends no length.
    e.vlen = at - start;
    out.push_back(e);
  }
  // An entry that runs past the end leaves at above len, which ends the loop but fails here.
  EXPECT_EQ(at, len);
  return out;
}

class SyncMsg : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    // Integer rows start with the same default in force and in the file, so a difference in a
    // message comes from the test itself.
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) {
        ini_set_value_low(n, ini_default_value(n), 0);
        ini_set_file_value(n, ini_default_value(n));
      }
  }
  void TearDown() override {
    // The RAFT count is a global outside the parameter table, so a count of 2 left by one test
    // would let the next one build a message.
    arch_cfg_sys.raft_cnt = 0;
    IniRecords::TearDown();
  }
  // Both parameters are written each time, so a new role fully replaces the one before it.
  static void role(sdint4 dpc_mode, udint4 vlx_node) {
    ini_set_value_low(INI_DPC_MODE, (udint4)dpc_mode, 0);
    ini_set_value_low(INI_VLX_NODE, vlx_node, 0);
  }
};

const udint4 k_vlx_list[] = {INI_COMPATIBLE_MODE, INI_VLX_SEQNO /* read-only */, 5000,
                             INI_KXSTUB_KEY /* key material */, INI_HA_INST_CHECK_PORT};
// The count goes out through n. The array is static, so the caller does not own it.
const udint4 *vlx_paras(udint4 *n) {
  *n = sizeof k_vlx_list / sizeof k_vlx_list[0];
  return k_vlx_list;
}

// Flags decide whether a row is sent, and the lists raise its level to 2. BF_SIZE has flags 7 and
// is sent in all three roles, but only the DPC role finds it in a list, hence levels 1, 2, 1.
// Flags 1 send VLX_SEQNO only from a VLX node, flags 4 send DPC_2PC only under DPC.
TEST_F(SyncMsg, WhatEachNodeRoleSends) {
  global_cfg_hook.vlx_sync_paras = vlx_paras;
  struct Case {
    sdint4 n;
    sdint4 all_plain, all_dpc, all_vlx;  // ini_need_sync_for_all
    sdint4 lvl_plain, lvl_dpc, lvl_vlx;  // ini_get_sync_level
  } cases[] = {
      {INI_COMPATIBLE_MODE, 1, 1, 1, 1, 2, 2},  // flags 7, in the check list and slot 28's list
      {INI_BF_SIZE, 1, 1, 1, 1, 2, 1},          // flags 7, check list only
      {INI_VLX_SEQNO, 0, 0, 1, 0, 0, 2},        // flags 1, in slot 28's list
      {INI_DPC_2PC, 0, 1, 0, 0, 1, 0},          // flags 4
      {INI_MAX_SESSIONS, 0, 0, 0, 0, 0, 0},     // flags 0
      {-1, 0, 0, 0, 0, 0, 0},
      {KXINI_COUNT, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    role(INI_DPC_MODE_NONE, 0);
    EXPECT_EQ(ini_need_sync_for_all(nullptr, c.n), c.all_plain);
    EXPECT_EQ(ini_get_sync_level(nullptr, c.n), c.lvl_plain);
    role(INI_DPC_MODE_SP, 0);
    EXPECT_EQ(ini_need_sync_for_all(nullptr, c.n), c.all_dpc);
    EXPECT_EQ(ini_get_sync_level(nullptr, c.n), c.lvl_dpc);
    role(INI_DPC_MODE_NONE, 2);
    EXPECT_EQ(ini_need_sync_for_all(nullptr, c.n), c.all_vlx);
    EXPECT_EQ(ini_get_sync_level(nullptr, c.n), c.lvl_vlx);
  }
  role(INI_DPC_MODE_NONE, 0);
  // The mail, archive and statistics switches are never sent, whatever their flags.
  for (sdint4 n :
       {INI_MAIL_INI, INI_MAL_INI, INI_ARCH_INI, INI_AUTO_STAT_OBJ, INI_MONITOR_MODIFICATIONS}) {
    const udbyte f = kxini_alter_array_1[n].sync_flags;
    // With flags 7 the row would otherwise be sent, so a 0 can only come from the exclusion by
    // number. The saved flags go back because the table is global.
    kxini_alter_array_1[n].sync_flags = 7;
    EXPECT_EQ(ini_need_sync_for_all(nullptr, n), 0) << n;
    kxini_alter_array_1[n].sync_flags = f;
  }
  // The role is plain here, so the answer comes from the hook's list and not from the node's role.
  EXPECT_EQ(ini_is_necessary_for_vlx(nullptr, INI_HA_INST_CHECK_PORT), 1);
  global_cfg_hook.vlx_sync_paras = nullptr;  // empty slot: no list
  EXPECT_EQ(ini_is_necessary_for_vlx(nullptr, INI_HA_INST_CHECK_PORT), 0);
}

TEST_F(SyncMsg, EntriesCarryTheValueInForceAndTheFileValue) {
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  // 9 is out of range, so the entry must repeat the value in force and carry 2, 2. For BF_SIZE the
  // file value 71 is accepted and the entry carries 70, 71.
  ini_set_file_value(INI_COMPATIBLE_MODE, 9);  // above its maximum of 8
  ini_set_value_low(INI_BF_SIZE, 70, 0);
  ini_set_file_value(INI_BF_SIZE, 71);
  ini_set_double_value_low(INI_UNDO_RETENTION, 1.5, 0);
  const double f = 2.5;
  // The file value is raw storage, so the double is copied in as its 8 bytes.
  memcpy(kxini_alter_array_1[INI_UNDO_RETENTION].file_value, &f, 8);
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "v7");
  strcpy((char *)kxini_alter_array_1[INI_ALLOWED_CLIENT_VERSIONS].file_value, "v8,v9");
  EXPECT_EQ(ini_calc_msg_len_by_index(nullptr, INI_ALLOWED_CLIENT_VERSIONS), 8u + 2 + 5);
  EXPECT_EQ(ini_calc_msg_len_by_index(nullptr, INI_UNDO_RETENTION), 16u);
  EXPECT_EQ(ini_calc_msg_len_by_index(nullptr, INI_BF_SIZE), 8u);
  EXPECT_EQ(ini_calc_msg_len_by_index(nullptr, -1), 0u);

  for (sdint4 names : {1, 0}) {
    SCOPED_TRACE(names);
    udint4 len = 0;
    udbyte *buf = nullptr;
    ini_sync_msg_build_for_all(nullptr, names, &len, &buf);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, ini_sync_msg_len_calc_for_all(nullptr, names));
    const std::vector<Entry> es = read_msg(buf, len, names != 0);
    size_t want = 0;
    // The expected number of entries is counted with the same predicate that WhatEachNodeRoleSends
    // checks row by row.
    for (sdint4 n = 0; n < KXINI_COUNT; ++n) want += ini_need_sync_for_all(nullptr, n);
    EXPECT_EQ(es.size(), want);
    for (size_t i = 1; i < es.size(); ++i) EXPECT_LT(es[i - 1].n, es[i].n);  // number order
    for (const Entry &e : es) {
      if (names) {
        EXPECT_EQ(e.name, kxini_alter_array_1[e.n].name);
      }
      if (e.n == INI_COMPATIBLE_MODE) {
        EXPECT_TRUE(e.u[0] == 2 && e.u[1] == 2);
      }
      if (e.n == INI_BF_SIZE) {
        EXPECT_TRUE(e.u[0] == 70 && e.u[1] == 71);
      }
      if (e.n == INI_UNDO_RETENTION) {
        EXPECT_TRUE(e.d[0] == 1.5 && e.d[1] == 2.5);
      }
      if (e.n == INI_ALLOWED_CLIENT_VERSIONS) {
        EXPECT_TRUE(e.t[0] == "v7" && e.t[1] == "v8,v9");
      }
    }
    mem_free(nullptr, buf);
  }
  // The low builder stops at an entry that does not fit the size it is given.
  std::vector<udbyte> small(20);
  // An integer entry in the numbers form takes 4 + 8 = 12 bytes, so 20 bytes hold one and not two.
  // The start value 99 shows that the builder sets the length itself.
  udint4 len = 99;
  ini_sync_msg_build_for_all_low(nullptr, (udint4)small.size(), 0, small.data(), &len);
  EXPECT_LE(len, small.size());
  EXPECT_EQ(read_msg(small.data(), len, false).size(), len / 12);
}

TEST_F(SyncMsg, NecessaryListsLeaveOutReadOnlyRows) {
  global_cfg_hook.vlx_sync_paras = vlx_paras;
  udint4 len = 1;
  udbyte *buf = nullptr;
  sdint4 code = -1;

  role(INI_DPC_MODE_NONE, 1);
  // The non-null start value shows that the builder clears the pointer when it has nothing to
  // send.
  buf = (udbyte *)1;
  ini_sync_msg_build_for_necessary(nullptr, 1, &len, &buf, &code);
  EXPECT_TRUE(code == INI_SYNC_NONE && len == 0 && buf == nullptr);

  role(INI_DPC_MODE_BP, 0);
  ini_sync_msg_build_for_necessary(nullptr, 0, &len, &buf, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(len, ini_sync_calc_necessary_dpc(nullptr, 0));
  std::vector<Entry> es = read_msg(buf, len, false);
  // In BP mode the source is the check list, and the expected count is its rows that are not
  // read-only.
  size_t writable = 0;
  for (const mpp_kxini_check &c : mpp_kxini_check_arr)
    writable += kxini_alter_array_1[c.para].kind != INI_KIND_READ_ONLY;
  EXPECT_EQ(es.size(), writable);
  // Without this check the equality above would also hold if no row had been left out.
  EXPECT_LT(writable, (size_t)INI_MPP_CHECK_CNT);  // BLANK_PAD_MODE and three more are read-only
  for (const Entry &e : es) EXPECT_NE(e.n, INI_BLANK_PAD_MODE);
  mem_free(nullptr, buf);

  role(INI_DPC_MODE_NONE, 2);
  ini_sync_msg_build_for_necessary(nullptr, 1, &len, &buf, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(len, ini_sync_calc_necessary_vlx(nullptr, 1));
  es = read_msg(buf, len, true);
  // The read-only row, the number without a row and the key are left out.
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].n, INI_COMPATIBLE_MODE);
  EXPECT_EQ(es[1].n, INI_HA_INST_CHECK_PORT);
  mem_free(nullptr, buf);
  EXPECT_EQ(ini_sync_calc_necessary_dw(nullptr, 1), 12u);
}

// A message needs the archive switch plus at least one of mail, RAFT or a shared memory key. The
// switches are set as file values, the key as a value in force. The first flag passed to
// ini_sync_msg_build picks the message for all (1) or the necessary one (0).
TEST_F(SyncMsg, BuildOnlyWithAnArchiveAndAPeerToSendTo) {
  struct Case {
    const char *what;
    udint4 arch, mal, shm;
    bool raft;
    sdint4 code;
  } cases[] = {
      {"nothing set", 0, 0, 0, false, INI_SYNC_NONE},
      {"archive without a peer", 1, 0, 0, false, INI_SYNC_NONE},
      {"mail without the archive", 0, 1, 1, true, INI_SYNC_NONE},
      {"archive and mail", 1, 1, 0, false, 0},
      {"archive and RAFT", 1, 0, 0, true, 0},
      {"archive and shared memory key", 1, 0, 5, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ini_set_file_value(INI_ARCH_INI, c.arch);
    ini_set_file_value(INI_MAL_INI, c.mal);
    ini_set_value_low(INI_NETSVR_SHM_KEY, c.shm, 0);
    arch_cfg_sys.raft_cnt = c.raft ? 2 : 0;
    // All three outputs start with values that no case expects, so each one must really be
    // written.
    udbyte *buf = (udbyte *)1;
    udint4 len = 1;
    sdint4 code = -1;
    EXPECT_EQ(ini_sync_msg_build(nullptr, 1, 0, &buf, &len, &code), c.code);
    EXPECT_EQ(code, c.code);
    if (c.code == INI_SYNC_NONE) {
      EXPECT_TRUE(buf == nullptr && len == 0);
    } else {
      EXPECT_NE(buf, nullptr);
      EXPECT_EQ(len, ini_sync_msg_len_calc_for_all(nullptr, 0));
      mem_free(nullptr, buf);
      // The necessary message of a node that is neither DPC nor in a cluster: none.
      EXPECT_EQ(ini_sync_msg_build(nullptr, 0, 0, &buf, &len, &code), INI_SYNC_NONE);
      EXPECT_TRUE(buf == nullptr && len == 0);
    }
  }
}

}  // namespace
