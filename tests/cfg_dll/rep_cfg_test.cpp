// kxrep.ini: reading (both map forms, refused rows), the writer (its text,
// columns under every map, round trips, a kill at every step, a FIFO), the
// indexes, the read-only test and REP_INI kept in step.
#include "cfg_dll/rep_cfg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "llog_rep_env.h"
#include "support/kill_writer.h"

namespace {

// Counted outside the fixture because the hook is a lambda without captures. SetUp puts it back to
// 0 for each test.
int g_off_calls;

// Fixture with an empty replication list on top of logical logs 1 and 2. Tests fill the list
// either from a kxrep.ini text through load() or by direct calls, then compare the lists, the
// indexes or the file written back.
class Rep : public LlogRepEnv {
 protected:
  // The logs come first because a master is tied to the logical log of the same id: ids 1 and 2
  // can be added, while 3 or 9 is refused.
  void SetUp() override {
    LlogRepEnv::SetUp();
    ASSERT_EQ(llog_sys_cfg_init(nullptr), 0);
    for (int id : {1, 2})
      ASSERT_EQ(llog_sys_add_llog_low(id, ("/l/" + std::to_string(id)).c_str(), 1, 0, "N", "N", "N",
                                      nullptr),
                0);
    ASSERT_EQ(rep_sys_cfg_init(nullptr), 0);
    g_off_calls = 0;
  }
  // Reverse order of SetUp. Masters hold pointers to logical logs, so the replication lists go
  // before the logs do.
  void TearDown() override {
    rep_sys_unload_info();
    rep_sys_cfg_deinit(nullptr);
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    LlogRepEnv::TearDown();
  }
  // The old lists are dropped first; otherwise rows of an earlier load would be refused as
  // duplicates.
  sdint4 load(const std::string &text) {
    rep_sys_unload_info();
    put("kxrep.ini", text);
    return quiet([] { return rep_sys_load_info(); });
  }
  static rep2_sys &R() { return *rep_sys_get(); }
  // "rep_id/src_sch.src_tab>dst_sch.dst_tab(name)[cols]" of every map.
  static std::string maps() {
    // Walks slaves, maps and columns in list order, so a comparison with the result also checks
    // that file order is kept. A map without a name shows as "()" and one without columns as "[]".
    std::string s;
    for (rep_slave *sl = R().slave_first; sl != nullptr; sl = sl->next)
      for (rep_s_tab_map *m = sl->map_first; m != nullptr; m = m->next) {
        s += std::to_string(m->rep_id) + "/" + std::to_string(m->src_sch_id) + "." +
             std::to_string(m->src_tab_id) + ">" + std::to_string(m->dst_sch_id) + "." +
             std::to_string(m->dst_tab_id) + "(" + m->src_sch_name + ")[";
        for (rep_col_info *c = m->col_first; c != nullptr; c = c->next)
          s += std::to_string(c->col_id) + ",";
        s += "] ";
      }
    return s;
  }
};

// Laid out exactly as the writer does it, tabs and heading lines included, so that the round trip
// can be compared byte for byte. Column rows have nine fields, more than their heading names: five
// that identify the map, then column id, type, length and precision. The masters stand as 2, 1 to
// show that they are not sorted.
const char *kFile =
    "#TiRuso Database REP Configuration file\n#this is comments\n\n"
    "[REP_RPS_INST_NAME]\n\tRPS1\n"
    "\n[REP_MASTER_INFO]\n\t#REP_ID\n\t2\n\t1\n"
    "\n[REP_SLAVE_INFO]\n\t#REP_ID\tMASTER_INSTNAME\tADD_TICK\n\t7\tEP02\t1234\n\t8\tEP77\t-5\n"
    "\n[REP_SLAVE_TAB_MAP]\n"
    "\t#REP_ID\tSRC_SCH_ID\tSRC_SCH_NAME\tSRC_TAB_ID\tDST_SRC_ID\tDST_TAB_ID\tREADONLY_MODE\n"
    "\t7\t150\tSRC\t1001\t160\t2001\t1\n"
    "\t7\t150\tSRC\t1001\t161\t2002\t0\n"
    "\t7\t151\t\t1002\t-1\t-1\t1\n"
    "\t8\t150\tSRC\t1001\t160\t2001\t0\n"
    "\n[REP_SLAVE_SRC_COL_INFO]\n\t#REP_ID\tSRC_TAB_ID\tCOL_ID\tSQL_PL_TYPE\tLEN\tPREC\n"
    "\t7\t150\t1001\t160\t2001\t0\t2\t4\t0\n"
    "\t7\t150\t1001\t160\t2001\t1\t9\t50\t0\n"
    "\t7\t150\t1001\t161\t2002\t0\t2\t4\t0\n"
    "\t7\t151\t1002\t-1\t-1\t3\t8\t8\t2\n";

TEST_F(Rep, TheFileReadsAndWritesBackTheSame) {
  ASSERT_EQ(load(kFile), 0) << err;
  EXPECT_STREQ(R().rps_inst_name, "RPS1");
  EXPECT_EQ(rep_sys_validate(), 1);
  ASSERT_EQ(R().n_master, 2u);
  // Master 2 stands first in the file, so it is first in the list, and it is bound to the log the
  // fixture added under that id.
  EXPECT_EQ(R().master_first->llog, llog_sys_find_llog(2));
  EXPECT_EQ(rep_sys_find_master_replication(1), R().master_last);
  rep_slave *s7 = rep_sys_get_slave_by_id(7), *s8 = rep_sys_find_slave_replication(8);
  ASSERT_NE(s7, nullptr);
  // EP02 resolves to site 1. EP77 resolves to none, which still loads the slave, with REP_NO_SITE.
  EXPECT_EQ(s7->mal_seqno, 1);
  EXPECT_EQ(s7->add_tick, 1234);
  EXPECT_EQ(s8->mal_seqno, REP_NO_SITE);
  // Each map keeps its own columns, the second map of a source table too.
  EXPECT_EQ(maps(),
            "7/150.1001>160.2001(SRC)[0,1,] 7/150.1001>161.2002(SRC)[0,] "
            "7/151.1002>-1.-1()[3,] 8/150.1001>160.2001(SRC)[] ");
  // Naming the destination as well is needed here, since source table 150.1001 has two maps under
  // slave 7.
  EXPECT_EQ(rep_sys_get_s_tab_map_by_id(7, 150, 1001, 161, 2002)->col_first->len, 4);
  ASSERT_EQ(rep_sys_write_to_file(), 0);
  EXPECT_EQ(get("kxrep.ini"), kFile);
}

TEST_F(Rep, NamesAndTheOlderMapForm) {
  // A lower-case RPS and instance name are kept in upper case; a schema name
  // "-1" is no name, written between two tabs and read back in six fields.
  ASSERT_EQ(load("[rep_rps_inst_name]\nrps_a\n[REP_SLAVE_INFO]\n7 ep02 0\n"
                 "[REP_SLAVE_TAB_MAP]\n7 150 -1 1001 160 2001 1\n7 1 2 3 4 0\n"),
            0)
      << err;
  EXPECT_STREQ(R().rps_inst_name, "RPS_A");
  EXPECT_STREQ(rep_sys_get_slave_by_id(7)->master_inst_name, "EP02");
  EXPECT_EQ(rep_sys_get_slave_by_id(7)->mal_seqno, 1);
  // The first row has seven fields with "-1" as the name. The second is the older form of six
  // fields without a name: slave 7, source 1.2, destination 3.4, mode 0.
  EXPECT_EQ(maps(), "7/150.1001>160.2001()[] 7/1.2>3.4()[] ");
  ASSERT_EQ(rep_sys_write_to_file(), 0);
  const std::string text = get("kxrep.ini");
  EXPECT_NE(text.find("\t7\t150\t\t1001\t160\t2001\t1\n"), std::string::npos) << text;
  ASSERT_EQ(load(text), 0) << err;
  EXPECT_EQ(maps(), "7/150.1001>160.2001()[] 7/1.2>3.4()[] ");
}

TEST_F(Rep, RefusedRowsNameTheirLine) {
  struct Case {
    const char *what;
    const char *text;
    int line;
    unsigned slaves;  // kept from the rows before
  } cases[] = {
      {"five-field map", "[REP_SLAVE_INFO]\n7 EP02 0\n[REP_SLAVE_TAB_MAP]\n7 1 2 3 4\n", 4, 1},
      {"three-field map", "[REP_SLAVE_INFO]\n7 EP02 0\n[REP_SLAVE_TAB_MAP]\n7 1 S\n", 4, 1},
      {"map before its slave", "[REP_SLAVE_TAB_MAP]\n7 1 S 2 3 4 0\n[REP_SLAVE_INFO]\n7 EP02 0\n",
       2, 0},
      {"map number with a letter", "[REP_SLAVE_INFO]\n7 E 0\n[REP_SLAVE_TAB_MAP]\n7 1 S 2x 3 4 0\n",
       4, 1},
      {"same map twice", "[REP_SLAVE_INFO]\n7 E 0\n[REP_SLAVE_TAB_MAP]\n7 1 2 3 4 0\n7 1 2 3 4 1\n",
       5, 1},
      {"same slave twice", "[REP_SLAVE_INFO]\n7 E 0\n7 F 0\n", 3, 1},
      {"slave id signed", "[REP_SLAVE_INFO]\n-7 E 0\n", 2, 0},
      {"slave row short", "[REP_SLAVE_INFO]\n7 E\n", 2, 0},
      {"same master twice", "[REP_MASTER_INFO]\n1\n1\n", 3, 0},
      {"master without a log", "[REP_MASTER_INFO]\n3\n", 2, 0},
      {"column of no map", "[REP_SLAVE_INFO]\n7 E 0\n[REP_SLAVE_SRC_COL_INFO]\n7 1 2 3 4 0 1 1 1\n",
       4, 1},
      {"same column twice",
       "[REP_SLAVE_INFO]\n7 E 0\n[REP_SLAVE_TAB_MAP]\n7 1 2 3 4 0\n[REP_SLAVE_SRC_COL_INFO]\n"
       "7 1 2 3 4 0 1 1 1\n7 1 2 3 4 0 2 2 2\n",
       7, 1},
      {"column type signed",
       "[REP_SLAVE_INFO]\n7 E 0\n[REP_SLAVE_TAB_MAP]\n7 1 2 3 4 0\n[REP_SLAVE_SRC_COL_INFO]\n"
       "7 1 2 3 4 0 -1 1 1\n",
       6, 1},
      {"row of another section", "[REP_SLAVE_INFO]\n7 E 0\n[REP_OTHER]\n# c\nx\n", 5, 1},
      {"empty section name", "[REP_SLAVE_INFO]\n7 E 0\n[]\n", 3, 1},
      {"two names in one row", "[REP_RPS_INST_NAME]\nA B\n", 2, 0},
  };
  // The text of all cases is gathered because the section-name message is looked for once, after
  // the loop.
  std::string all_err;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.text), -803);
    all_err += err;
    EXPECT_NE(err.find("Read kxrep.ini error in line " + std::to_string(c.line) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(R().n_slave, c.slaves);
  }
  EXPECT_NE(all_err.find("Invalid [subname], empty or length more than 128!\n"), std::string::npos);
  // Rows ahead of the first section are passed over, not refused, so this load succeeds.
  EXPECT_EQ(load("stray row\n[REP_MASTER_INFO]\n1\n"), 0) << err;  // before any section
  rep_sys_unload_info();
  ASSERT_EQ(unlink(path("kxrep.ini").c_str()), 0);
  // A file that cannot be opened gives -140, distinct from the -803 for bad content.
  EXPECT_EQ(rep_sys_load_info(), -140);
}

TEST_F(Rep, TheReadOnlyTest) {
  ASSERT_EQ(rep_sys_add_slave_low(7, "EP02", 0), 0);
  // Numbers the maps in the order of the add calls. Source tables must differ, and each removal
  // below has to name the right number: 2 is 5.1500, 4 and 5 are the wildcards, 6 and 7 are the
  // maps of table 3000.
  sdint4 src = 0;  // each map its own source table
  auto add = [&src](sdint4 dst_sch, sdint4 dst_tab, sdint4 ro) {
    ASSERT_EQ(rep_sys_add_tab_map_low(rep_s_tab_map_create(7, 1, "", ++src, dst_sch, dst_tab, ro)),
              0);
  };
  add(5, 998, 1);
  add(5, 1500, 1);
  add(5, 1600, 0);
  add(6, -1, 1);  // every table of schema 6
  // A read-only map counts by table id whatever schema is asked for, so 1500 is read-only in
  // schema 9 too. A wildcard counts for its schema only: 1700 is read-only in 6 but not in 5. Ids
  // up to 998 are never read-only, even with a map of their own.
  struct Case {
    sdint4 tab, sch;
    sdint4 ro;
  } cases[] = {{998, 5, 0},  {1500, 5, 1}, {1500, 9, 1}, {1600, 5, 0}, {1700, 6, 1},
               {1700, 5, 0}, {999, 6, 1},  {998, 6, 0},  {-1, 6, 0}};
  // Table 1500 already has a read-only map, yet the answer is 0 until the switch is set.
  EXPECT_EQ(rep_sys_tab_is_readonly(1500, 5), 0);  // the switch is off
  R().readonly = 1;
  for (const Case &c : cases)
    EXPECT_EQ(rep_sys_tab_is_readonly(c.tab, c.sch), c.ro) << c.tab << " in " << c.sch;
  // A wildcard of every schema makes every table above 998 read-only.
  add(-1, -1, 1);
  EXPECT_EQ(rep_sys_tab_is_readonly(1700, 5), 1);
  EXPECT_EQ(rep_sys_tab_is_readonly(999, 12345), 1);
  EXPECT_EQ(rep_sys_tab_is_readonly(998, 12345), 0);

  rep_slave *s = nullptr;
  // This index takes any destination table, read-only or not: the map of 1600 has mode 0.
  EXPECT_EQ(rep_sys_is_rep_dst_tab(1600, &s), 1);
  EXPECT_EQ(s, rep_sys_get_slave_by_id(7));
  EXPECT_EQ(rep_sys_is_rep_dst_tab(1601, nullptr), 0);
  // A removed map leaves both indexes.
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 2, 5, 1500, 0), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(1500, 6), 1);  // still the wildcards
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 5, -1, -1, 0), 0);
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 4, 6, -1, 0), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(1500, 6), 0);
  EXPECT_EQ(rep_sys_get_s_tab_map_by_id(7, 1, 2, 5, 1500), nullptr);
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 2, 5, 1500, 0), 0);  // gone: nothing
  // Maps 2, 4 and 5 are gone, which leaves 1 and 3.
  EXPECT_EQ(rep_sys_get_slave_by_id(7)->n_map, 2u);

  // Two read-only maps of one table: it stays read-only until both are gone.
  add(5, 3000, 1);
  add(8, 3000, 1);
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 6, 5, 3000, 0), 0);
  // The map in schema 8 remains, and it covers table 3000 in schema 5 as well because the match is
  // by table id.
  EXPECT_EQ(rep_sys_tab_is_readonly(3000, 5), 1);
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 7, 8, 3000, 0), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(3000, 5), 0);
  // Many tables, every other one read-only, through removals and re-adds.
  for (int i = 0; i < 400; i++) add(9, 5000 + i, i % 2);
  // Takes out tables with i % 4 == 1, half of the read-only ones. The first table of the run was
  // source number 8, hence 8 + i.
  for (int i = 1; i < 400; i += 4)
    EXPECT_EQ(rep_sys_remove_tab_map(7, 1, 8 + i, 9, 5000 + i, 0), 0);
  // Odd i were added read-only and i % 4 == 1 was removed, so only i % 4 == 3 may still answer 1.
  for (int i = 0; i < 400; i++)
    EXPECT_EQ(rep_sys_tab_is_readonly(5000 + i, 9), i % 4 == 3 ? 1 : 0) << i;
  // The new maps get fresh source numbers, so they are additions and not duplicates of the removed
  // ones.
  for (int i = 1; i < 400; i += 4) add(9, 5000 + i, 1);
  EXPECT_EQ(rep_sys_tab_is_readonly(5001, 9), 1);
  // Wildcards of two schemas, one removed.
  add(10, -1, 1);
  // Read right after the add, while src is still the number of the schema 10 wildcard.
  const sdint4 w10 = src;
  add(11, -1, 1);
  EXPECT_EQ(rep_sys_remove_tab_map(7, 1, w10, 10, -1, 0), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(9999, 10), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(9999, 11), 1);
}

TEST_F(Rep, RepIniFollowsTheListsAndTellsTheHost) {
  // Needed because this test reads and changes REP_INI, which lives in the parameter records.
  for (ini_info *r : {&default_ini_info, &global_ini_info, &temp_ini_info})
    ini_set_default_value_low(r, 0);
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, dir.path.c_str()), 0);
  strcpy(global_ini_info.ini_path, path("kx.ini").c_str());
  global_cfg_hook.repl_switched_off = [](void *) { g_off_calls++; };
  ASSERT_EQ(rep_sys_add_slave(7, "ep02", 1), 0);
  // One slave is enough to turn REP_INI on. The host is told only about switching off, so the
  // counter stays at 0.
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(nullptr), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_REP_INI), 1);
  EXPECT_EQ(g_off_calls, 0);
  ASSERT_EQ(rep_sys_add_tab_map_low(rep_s_tab_map_create(7, 1, "", 2, 3, 4, 0)), 0);
  // The last slave goes with its maps; no master is left.
  EXPECT_EQ(rep_sys_remove_slave(rep_sys_get_slave_by_id(7), 1), 0);
  EXPECT_EQ(rep_sys_get_s_tab_map_by_id(7, 1, 2, 3, 4), nullptr);
  // Both lists are empty now, so REP_INI returns to 0 and the hook runs once. The repeated call
  // finds nothing to change and must not run it again.
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(nullptr), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_REP_INI), 0);
  EXPECT_EQ(g_off_calls, 1);
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(nullptr), 0);  // in step: nothing
  EXPECT_EQ(g_off_calls, 1);
  // An empty hook slot is not called.
  global_cfg_hook.repl_switched_off = nullptr;
  // Turned on by hand with empty lists, to force another switch-off while the hook slot is empty.
  ini_set_value(INI_REP_INI, 1);
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(nullptr), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_REP_INI), 0);
  ini_clear_trash(&temp_ini_info);
}

// The last argument of the add and remove calls decides whether kxrep.ini is written: 0 changes
// memory only, 1 also writes. Refusals give -803 and leave the lists as they were.
TEST_F(Rep, ChangesAndTheirCodes) {
  EXPECT_EQ(rep_sys_validate(), 0);
  EXPECT_EQ(rep_sys_add_master(1, 0), 0);
  EXPECT_EQ(rep_sys_add_master(1, 0), -803);
  EXPECT_EQ(rep_sys_add_master(9, 0), -803);  // no logical log 9
  EXPECT_EQ(rep_sys_add_slave(7, "EP01", 0), 0);
  EXPECT_EQ(rep_sys_add_slave(7, "EP02", 0), -803);
  EXPECT_EQ(rep_sys_add_slave(8, std::string(129, 'x').c_str(), 0), -803);
  rep_s_tab_map *orphan = rep_s_tab_map_create(9, 1, "", 2, 3, 4, 0);
  EXPECT_EQ(rep_sys_add_tab_map_low(orphan), -803);
  // A refused map still belongs to the caller and has to be freed here. An accepted one, such as m
  // below, passes to its slave and must not be freed by the test.
  rep_s_tab_map_free(orphan);
  rep_s_tab_map *m = rep_s_tab_map_create(7, 1, "S", 2, 3, 4, 0);
  ASSERT_EQ(rep_sys_add_tab_map_low(m), 0);
  EXPECT_EQ(rep_sys_add_col_info_low(m, 1, 2, 3, 4), 0);
  // Only the column id decides: the same id with another type, length and precision is refused,
  // and the count stays at 1.
  EXPECT_EQ(rep_sys_add_col_info_low(m, 1, 5, 6, 7), -803);
  EXPECT_EQ(m->n_col, 1u);
  char name[] = "rps";
  rep_sys_set_rps_inst_name(name);
  // This is the first write of the test. It puts out the whole state, so the name set just before
  // appears as well, in upper case.
  EXPECT_EQ(rep_sys_remove_master(rep_sys_find_master_replication(1), 1), 0);
  const std::string text = get("kxrep.ini");
  EXPECT_NE(
      text.find("[REP_RPS_INST_NAME]\n\tRPS\n\n[REP_MASTER_INFO]\n\t#REP_ID\n\n[REP_SLAVE_INFO]"),
      std::string::npos)
      << text;
  EXPECT_EQ(R().n_master, 0u);
  // Removing nothing is accepted and returns 0.
  EXPECT_EQ(rep_sys_remove_master(nullptr, 0), 0);
}

// Opening a FIFO for reading normally blocks until a writer appears, so getting an answer at all
// is half of the test.
TEST_F(Rep, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("kxrep.ini").c_str(), 0600), 0);
  EXPECT_EQ(rep_sys_load_info(), -140);
  EXPECT_EQ(rep_sys_write_to_file(), -140);
  // The error concerns the write alone. A caller must not take -140 to mean that the master was
  // not added.
  EXPECT_EQ(rep_sys_add_master(1, 1), -140);  // the change stays in memory
  EXPECT_EQ(R().n_master, 1u);
}

// Both texts are fixed before the first kill. The lists in memory hold the new state throughout,
// so every run tries the same change from the old file to the new one.
TEST_F(Rep, AKillAtEveryStepLeavesTheOldFileOrTheNew) {
  ASSERT_EQ(load(kFile), 0) << err;
  const std::string old_text = kFile;
  ASSERT_EQ(rep_sys_remove_tab_map(7, 150, 1001, 161, 2002, 0), 0);
  ASSERT_EQ(rep_sys_add_slave_low(9, "EP01", 77), 0);
  ASSERT_EQ(rep_sys_write_to_file(), 0);
  const std::string new_text = get("kxrep.ini");
  ASSERT_NE(old_text, new_text);
  int kills = testsupport::kill_at_every_step(
      [&] {
        // Each run starts from the old text again; otherwise a file already replaced by an earlier
        // run would hide a broken step.
        testsupport::write_file(path("kxrep.ini"), old_text);
        rep_sys_write_to_file();
      },
      [&](int k) {
        std::string now = get("kxrep.ini");
        // A cut-off or mixed file equals neither text, so the two comparisons are enough to catch
        // it.
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
      });
  // Guards against an empty pass: without at least three interrupted runs the check above would
  // prove little.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(get("kxrep.ini"), new_text);
}

// Runs without the fixture, whose SetUp needs a start that succeeds. The deinit call shows that
// cleaning up after a refused start is allowed. The whole hook table is saved and put back, since
// later tests in the process share it.
TEST(RepSetUp, AnEmptyHashSlotRefusesTheStart) {
  cfg_hook saved = global_cfg_hook;
  global_cfg_hook.hash_create = nullptr;
  EXPECT_EQ(rep_sys_cfg_init(nullptr), -503);
  rep_sys_cfg_deinit(nullptr);
  global_cfg_hook = saved;
}

}  // namespace
