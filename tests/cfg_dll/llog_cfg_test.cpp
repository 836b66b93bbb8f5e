// kxllog.ini: reading, refused rows, remote parts, the table map and its
// entries, the writer (its text, round trips, a kill at every step, a FIFO)
// and the page-aligned buffers.
#include "cfg_dll/llog_cfg.h"

#include <stdint.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "llog_rep_env.h"
#include "support/kill_writer.h"

namespace {

// Runs the llog_sys_* calls against a kxllog.ini in a temporary directory and compares return
// codes, console text, file text and the lists under global_llog_sys. The fixture initialises the
// configuration before a test; load() then replaces it from a text, or the add calls build it in
// memory and a write puts it in the file. logs() shows which logs are in the list and in what
// order. That state is global to the process, so the tests unload before they load again, and the
// set-up test restores the hooks it changes.
class Llog : public LlogRepEnv {
 protected:
  void SetUp() override {
    LlogRepEnv::SetUp();
    ASSERT_EQ(llog_sys_cfg_init(nullptr), 0);
  }
  // Reverse order of SetUp: the logs and table entries go while the hash tables still exist, and
  // the ini values, mail sites and timer go last.
  void TearDown() override {
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    LlogRepEnv::TearDown();
  }
  // Unloads first, so ids and paths of an earlier text cannot count as duplicates. Returns the
  // load's code and leaves its console text in err.
  sdint4 load(const std::string &text) {
    llog_sys_unload_info();
    put("kxllog.ini", text);
    return quiet([] { return llog_sys_load_info(); });
  }
  // "id:path" of each log in list order.
  static std::string logs() {
    std::string s;
    for (llog_node *n = global_llog_sys.first; n != nullptr; n = n->next)
      s += std::to_string(n->llog->id) + ":" + n->llog->path + " ";
    return s;
  }
};

// Together with the two heads below, this is the exact text the writer puts around the rows; a
// change to the writer's layout has to be made here too.
const char *kHead = "#TiRuso Database LLOG Configuration file\n#this is comments\n\n";
const char *kInfoHead =
    "\n[LLOG_INFO]\n"
    "\t#ID\tLLOG_PATH\tLOCAL_ARCH_SPACE_LIMIT(G)\tREMOTE_ARCH_FLAG\tREMOTE_ARCH_INSTNAME"
    "\tREMOTE_ARCH_TYPE\tREMOTE_ARCH_TIMER\n";
const char *kMapHead = "\n[LLOG_TAB_MAP]\n\t#LLOG_ID\tSCH_ID\tTAB_ID\n";

TEST_F(Llog, MissingFileThenTheWriteCreatesIt) {
  EXPECT_EQ(llog_sys_load_info(), -140);
  EXPECT_TRUE(get("kxllog.ini").empty());
  // The 1 before nullptr asks for the file to be written at once; with 0 the log stays in memory
  // until a later write.
  ASSERT_EQ(llog_sys_add_llog(1, "/l/one", 0, 0, "NULL", "NULL", "NULL", 1, nullptr), 0);
  // Space limit 0 became 1; a log without a remote part: flag 0 and NULLs.
  EXPECT_EQ(get("kxllog.ini"), std::string(kHead) + kInfoHead +
                                   "\t1\t/l/one\t1\t0\t\tNULL\t\tNULL\t\tNULL\n" + kMapHead);
  // Both paths are built on the SYSTEM_PATH that the base fixture sets to /data/sys.
  EXPECT_STREQ(global_llog_sys.log_path1, "/data/sys/llog_01.log");
  EXPECT_STREQ(global_llog_sys.log_path2, "/data/sys/llog_02.log");
}

TEST_F(Llog, RemotePartsAndTheirRules) {
  ASSERT_EQ(load(std::string(kInfoHead) +
                 "\t-1\t/l/m\t5\t1\tEP02\tSYNC\tNULL\n"  // -1: never remote
                 "\t2\t/l/two\t5\t1\tep02\tsync\tNULL\n"
                 "\t3\t/l/three\t0\t7\tEP01\tASYNC\tt1\n"
                 "\t4\t/l/four\t9\t0\tEP09\tASYNC\tNOPE\n"),  // flag 0: nothing looked up
            0)
      << err;
  EXPECT_EQ(logs(), "-1:/l/m 2:/l/two 3:/l/three 4:/l/four ");
  llog_cfg *m = llog_sys_find_llog(-1), *two = llog_sys_find_llog(2),
           *three = llog_sys_find_llog(3);
  EXPECT_EQ(m->remote, nullptr);
  EXPECT_EQ(m->remote_flag, 0);
  ASSERT_NE(two->remote, nullptr);
  EXPECT_EQ(two->remote->mode, LLOG_REMOTE_SYNC);
  // The row says ep02 and the site is EP02: the name matches in either case, and seqno 1 comes
  // from that second site.
  EXPECT_EQ(two->remote->seqno, 1);
  EXPECT_STREQ(two->remote->timer_name, "");
  ASSERT_NE(three->remote, nullptr);
  EXPECT_EQ(three->remote->mode, LLOG_REMOTE_ASYNC);
  // The row's flag was 7; a nonzero flag is kept as 1.
  EXPECT_EQ(three->remote_flag, 1);
  // The row's spelling is kept, although the timer it matched is named T1.
  EXPECT_STREQ(three->remote->timer_name, "t1");
  EXPECT_EQ(three->space_limit, 1u);
  EXPECT_EQ(llog_sys_find_llog(4)->remote, nullptr);
  EXPECT_EQ(llog_sys_find_llog(5), nullptr);
}

TEST_F(Llog, RefusedRowsNameTheirLine) {
  struct Case {
    const char *what;
    std::string body;  // after "[LLOG_INFO]" on line 1
    sdint4 rc;
    int line;
    const char *loaded;  // logs kept from the rows before
  } cases[] = {
      {"six fields", "1 /a 1 0 NULL NULL\n", -803, 2, ""},
      {"three fields", "1 /a 1\n", -803, 2, ""},
      {"id not digits", "1a /a 1 0 NULL NULL NULL\n", -803, 2, ""},
      {"signed id", "+1 /a 1 0 NULL NULL NULL\n", -803, 2, ""},
      {"duplicate id", "1 /a 1 0 N N N\n1 /b 1 0 N N N\n", -803, 3, "1:/a "},
      {"path in another case", "1 /a/X 1 0 N N N\n2 /A/x 1 0 N N N\n", -803, 3, "1:/a/X "},
      // An unknown instance or timer is a bad value, not a memory shortage.
      {"unknown instance", "1 /a 1 1 EP09 SYNC NULL\n", -803, 2, ""},
      {"unknown timer", "1 /a 1 1 EP01 ASYNC T9\n", -803, 2, ""},
      {"field over 127", "1 /" + std::string(127, 'p') + " 1 0 N N N\n", -803, 2, ""},
      {"other section", "1 /a 1 0 N N N\n[OTHER]\n\n2 /b 1 0 N N N\n", -803, 5, "1:/a "},
      {"map of an unknown log", "1 /a 1 0 N N N\n[LLOG_TAB_MAP]\n2 0 100\n", -803, 4, "1:/a "},
      {"same reference twice", "1 /a 1 0 N N N\n[llog_tab_map]\n1 0 100\n1 0 100\n", -803, 5,
       "1:/a "},
      {"empty section name", "1 /a 1 0 N N N\n[]\n", -803, 3, "1:/a "},
  };
  // Each text breaks one rule. Two paths that differ only in case are the same path, and "field
  // over 127" has a slash plus 127 letters, 128 characters in all.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load("[LLOG_INFO]\n" + c.body), c.rc);
    EXPECT_NE(err.find("Read kxllog.ini error in line " + std::to_string(c.line) + "\n"),
              std::string::npos)
        << err;
    // A refused load is not rolled back: the rows before the bad one stay in the list.
    EXPECT_EQ(logs(), c.loaded);
  }
  // err still holds the output of the last case only, so "empty section name" has to stay at the
  // end of the table.
  EXPECT_NE(err.find("Invalid [subname], empty or length more than 128!\n"), std::string::npos);
}

TEST_F(Llog, RowsBeforeTheFirstSectionAndCommentsAreSkipped) {
  ASSERT_EQ(load("stray row that is no log\n  # note\n; note\n[llog_info]\n1 /a 1 0 N N N # c\n"
                 "[LLOG_TAB_MAP]\n1 -1 7\n"),
            0)
      << err;
  EXPECT_EQ(logs(), "1:/a ");
  // A table entry of schema -1 marks its log.
  EXPECT_EQ(llog_sys_find_llog(1)->wildcard, 1u);
}

TEST_F(Llog, TableEntriesLiveWhileALogRefersToThem) {
  ASSERT_EQ(load("[LLOG_INFO]\n1 /a 1 0 N N N\n2 /b 1 0 N N N\n[LLOG_TAB_MAP]\n"
                 "1 3 100\n2 3 100\n1 3 65636\n"),
            0)
      << err;
  // 100 and 65636 share their low 16 bits, so their cell: the chain tells
  // them apart.
  llog_tab_info *t = llog_sys_find_tab_info_by_tabid(3, 100);
  ASSERT_NE(t, nullptr);
  // One entry serves both logs: the rows "1 3 100" and "2 3 100" each add a reference to it.
  EXPECT_EQ(t->n_ref, 2u);
  llog_tab_info *u = llog_sys_find_tab_info_by_tabid(3, 65636);
  ASSERT_NE(u, nullptr);
  EXPECT_NE(t, u);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(4, 100), nullptr);
  EXPECT_EQ(llog_sys_find_llog(1)->wildcard, 0u);

  EXPECT_EQ(llog_sys_remove_tab_info(2, 3, 65636, 0), -803);  // log 2 does not refer to it
  EXPECT_EQ(llog_sys_remove_tab_info(1, 3, 100, 0), 0);
  // Same address as before: losing one of two references neither frees nor rebuilds the entry.
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(3, 100), t);
  EXPECT_EQ(t->n_ref, 1u);
  EXPECT_EQ(t->ref_first->llog, llog_sys_find_llog(2));
  // Log 1 had tables 100 and 65636 and keeps the second.
  EXPECT_EQ(llog_sys_find_llog(1)->n_tab, 1u);
  // The last reference gone, the entry goes.
  EXPECT_EQ(llog_sys_remove_tab_info(2, 3, 100, 0), 0);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(3, 100), nullptr);
  EXPECT_EQ(llog_sys_remove_tab_info(2, 3, 100, 0), -803);
  // Removing a log frees the entries only it referred to.
  llog_sys_remove_llog(1);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(3, 65636), nullptr);
  EXPECT_EQ(logs(), "2:/b ");
  llog_sys_remove_llog(1);  // unknown: nothing
  EXPECT_EQ(llog_sys_add_tab_info(9, 0, 1, 0), -803);
  // With no log left nothing is found.
  llog_sys_remove_llog(2);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(3, 65636), nullptr);
}

TEST_F(Llog, TheWrittenFileReadsBackInOrder) {
  ASSERT_EQ(llog_sys_add_llog(7, "/l/seven", 30, 1, "EP01", "ASYNC", "T1", 0, nullptr), 0);
  ASSERT_EQ(llog_sys_add_llog(-1, "/l/m", 2, 1, "EP02", "SYNC", "NULL", 0, nullptr), 0);
  // A synchronous log has no timer, so the unknown "x" is not refused. It is written back as NULL,
  // and "Sync" as SYNC.
  ASSERT_EQ(llog_sys_add_llog(3, "/l/three", 4, 1, "EP02", "Sync", "x", 0, nullptr), 0);
  for (auto [id, sch, tab] : std::vector<std::array<int, 3>>{
           {3, 1, 2000}, {7, 1, 2000}, {7, -1, -1}, {-1, 5, 1}, {3, 0, 999}})
    ASSERT_EQ(llog_sys_add_tab_info(id, sch, tab, 0), 0);
  ASSERT_EQ(llog_sys_write_to_file(), 0);
  const std::string text = get("kxllog.ini");
  // Logs come in the order they were added, not by id. Map rows are grouped by log in that order,
  // then by when they were added: "3 1 2000" went in first but follows the rows of logs 7 and -1.
  EXPECT_EQ(text, std::string(kHead) + kInfoHead +
                      "\t7\t/l/seven\t30\t1\t\tEP01\t\tASYNC\t\tT1\n"
                      "\t-1\t/l/m\t2\t0\t\tNULL\t\tNULL\t\tNULL\n"
                      "\t3\t/l/three\t4\t1\t\tEP02\t\tSYNC\t\tNULL\n" +
                      kMapHead +
                      "\t7\t1\t2000\n\t7\t-1\t-1\n\t-1\t5\t1\n\t3\t1\t2000\n\t3\t0\t999\n");
  llog_sys_unload_info();
  EXPECT_EQ(llog_sys_get()->n_llog, 0u);
  ASSERT_EQ(quiet([] { return llog_sys_load_info(); }), 0) << err;
  EXPECT_EQ(logs(), "7:/l/seven -1:/l/m 3:/l/three ");
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(1, 2000)->n_ref, 2u);
  // Writing what was just read must give the same bytes, so repeated loads and writes do not alter
  // the file.
  ASSERT_EQ(llog_sys_write_to_file(), 0);
  EXPECT_EQ(get("kxllog.ini"), text);
}

TEST_F(Llog, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("kxllog.ini").c_str(), 0600), 0);
  // Nothing opens the other end: a blocking open would never return.
  EXPECT_EQ(llog_sys_load_info(), -140);
  // The same code as for a file that cannot be read, and again the call has to return without a
  // reader at the other end.
  EXPECT_EQ(llog_sys_write_to_file(), -140);
}

TEST_F(Llog, AKillAtEveryStepLeavesTheOldFileOrTheNew) {
  ASSERT_EQ(llog_sys_add_llog(1, "/l/one", 1, 0, "N", "N", "N", 1, nullptr), 0);
  const std::string old_text = get("kxllog.ini");
  // Written with 0, this log reaches the file only through the next call, whose 1 writes log and
  // table entry together. Old and new text therefore differ by both.
  ASSERT_EQ(llog_sys_add_llog(2, "/l/two", 1, 1, "EP01", "SYNC", "N", 0, nullptr), 0);
  ASSERT_EQ(llog_sys_add_tab_info(2, 1, 1000, 1), 0);
  const std::string new_text = get("kxllog.ini");
  ASSERT_NE(old_text, new_text);
  // The first function puts the old text back before each write, so every kill starts from the
  // same file; the second checks what the kill left.
  int kills = testsupport::kill_at_every_step(
      [&] {
        testsupport::write_file(path("kxllog.ini"), old_text);
        llog_sys_write_to_file();
      },
      [&](int k) {
        std::string now = get("kxllog.ini");
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
      });
  // Guards against a pass in which hardly a step was interrupted.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(get("kxllog.ini"), new_text);
}

TEST_F(Llog, ALargeConfigurationIsWrittenWhole) {
  // Far beyond the 1,000,000 bytes of a fixed text block.
  for (int i = 0; i < 200; i++)
    ASSERT_EQ(llog_sys_add_llog(i, ("/l/" + std::string(100, 'p') + std::to_string(i)).c_str(), 1,
                                0, "N", "N", "N", 0, nullptr),
              0);
  // The map rows alone come to 1,233,890 bytes: 5 fixed characters a row, 245,000 digits of log
  // ids and 488,890 digits of table ids.
  for (int t = 0; t < 100000; t++) ASSERT_EQ(llog_sys_add_tab_info_low(t % 200, 1, t), 0);
  ASSERT_EQ(llog_sys_write_to_file(), 0);
  EXPECT_GT(get("kxllog.ini").size(), 1000000u);
  llog_sys_unload_info();
  ASSERT_EQ(quiet([] { return llog_sys_load_info(); }), 0) << err;
  // 99999 is 499 * 200 + 199, so the last table belongs to log 199; finding it shows the end of
  // the file was read back.
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(1, 99999)->ref_first->llog->id, 199);
}

TEST(LlogSetUp, AnEmptyHashSlotRefusesTheStart) {
  cfg_hook saved = global_cfg_hook;
  global_cfg_hook.hash_create = nullptr;
  EXPECT_EQ(llog_sys_cfg_init(nullptr), -503);
  // Gives out a table only for 1000 cells and only while tab_hash is null, so the first request
  // succeeds and the second gets null.
  global_cfg_hook.hash_create = [](void *, udint4 n, const char *, sdint4) -> void * {
    return n == 1000 && global_llog_sys.tab_hash == nullptr ? hash_create_from_os(n) : nullptr;
  };
  global_cfg_hook.hash_free = [](void *, void *t) { hash_table_free_from_os((hash_table *)t); };
  EXPECT_EQ(llog_sys_cfg_init(nullptr), -503);  // the second table failed; the first is freed
  EXPECT_EQ(global_llog_sys.tab_hash, nullptr);
  global_cfg_hook = saved;
}

// Look-ups go through an index of their own beside the host's table: every
// entry is found whatever the table's size, through growth and removals.
udint4 g_cells;
TEST_F(Llog, LookupsFindEveryEntryWhateverTheHostsTableSize) {
  for (udint4 cells : {1u, 2u, 3u, 97u, 1009u, 65521u, 2147483647u / 4096}) {
    SCOPED_TRACE(cells);
    // The fixture has already made its tables with another hook. They must go before the hook
    // changes, and each round leaves an initialised state for the next round or TearDown.
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    g_cells = cells;
    global_cfg_hook.hash_create = [](void *, udint4, const char *, sdint4) -> void * {
      return hash_create_from_os(g_cells);
    };
    ASSERT_EQ(llog_sys_cfg_init(nullptr), 0);
    ASSERT_EQ(llog_sys_add_llog_low(1, "/a", 1, 0, "N", "N", "N", nullptr), 0);
    std::vector<std::array<sdint4, 2>> keys;
    udint4 r = 7;
    for (int i = 0; i < 300; i++) {
      // A fixed start value gives the same keys on every run; the product wraps at 32 bits by
      // design.
      r = r * 1103515245u + 12345u;
      // r >> 3 is below 2^29, so taking off 2^28 gives schema ids of both signs.
      keys.push_back({(sdint4)(r >> 3) - (1 << 28), (sdint4)r});
    }
    keys.push_back({-1, -1});
    for (auto [sch, tab] : keys) ASSERT_EQ(llog_sys_add_tab_info_low(1, sch, tab), 0);
    for (auto [sch, tab] : keys) {
      llog_tab_info *t = llog_sys_find_tab_info_by_tabid(sch, tab);
      ASSERT_NE(t, nullptr) << sch << "." << tab;
      EXPECT_TRUE(t->sch_id == sch && t->tab_id == tab);
    }
    // Removes indexes 0, 3, up to 300, which is 101 of the 301 keys and includes the -1, -1 pair.
    // The rest must still be found afterwards.
    for (size_t i = 0; i < keys.size(); i += 3)
      ASSERT_EQ(llog_sys_remove_tab_info(1, keys[i][0], keys[i][1], 0), 0);
    for (size_t i = 0; i < keys.size(); i++)
      EXPECT_EQ(llog_sys_find_tab_info_by_tabid(keys[i][0], keys[i][1]) != nullptr, i % 3 != 0)
          << i;
  }
}

TEST(LlogBuf, PageAlignedAndGrownToThePage) {
  llog_buf *b = llog_sys_buf_create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((uintptr_t)b->data % 1024, 0u);
  EXPECT_EQ(b->cap, 262144u);
  EXPECT_EQ(b->used, 0u);
  // A request equal to the capacity fits and does not grow the buffer.
  EXPECT_EQ(llog_sys_buf_append_if_necessary(b, 262144), 0);
  EXPECT_EQ(b->cap, 262144u);
  EXPECT_EQ(llog_sys_buf_append_if_necessary(b, 300000), 0);
  // 300000 / 1024 is just under 293, and 293 * 1024 is 300032.
  EXPECT_EQ(b->cap, 300032u);
  EXPECT_EQ((uintptr_t)b->data % 1024, 0u);
  b->data[b->cap - 1] = 1;  // the whole capacity lies in the block
  llog_sys_buf_free(b);
}

}  // namespace
