// Loading sqllog.ini and the per-request questions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/slog_env.h"
#include "support/fail_after.h"
#include "support/test_host.h"

namespace {

using SlogLoad = SlogEnv;

// With no section at all, the keys at the head form one log called <DEFAULT>, whatever name was
// asked for.
TEST_F(SlogLoad, FileWithoutSectionsIsOneDefaultLog) {
  file("FILE_NUM = 7\nUSER_MODE = 1\nUSERS = x\n");
  EXPECT_EQ(load("whatever"), 1);
  ASSERT_EQ(cfg.n_mode, 1u);
  EXPECT_STREQ(mode(0)->name, "<DEFAULT>");
  EXPECT_EQ(mode(0)->file_num, 7u);
  EXPECT_STREQ(mode(0)->users, "x");
  EXPECT_EQ(names(), "<DEFAULT>");
}

// An empty list of names asks for the head only. Reading ends at [a], so neither its FILE_NUM nor
// the global BUF_KEEP_CNT after it is taken.
TEST_F(SlogLoad, EmptyNameStopsAtTheFirstSection) {
  file("FILE_NUM = 7\n[a]\nFILE_NUM = 9\nBUF_KEEP_CNT = 9\n");
  EXPECT_EQ(load(""), 1);
  ASSERT_EQ(cfg.n_mode, 1u);
  EXPECT_STREQ(mode(0)->name, "<DEFAULT>");
  EXPECT_EQ(mode(0)->file_num, 7u);
  EXPECT_EQ(cfg.buf_keep_cnt, 6u);  // after the stop
}

// The logs come in the order of the file, not of the request: "b, a" gives A, then b. Names match
// without regard to case and keep the file's spelling.
TEST_F(SlogLoad, WantedNamesLoadInFileOrderAndStop) {
  file(
      "FILE_NUM = 3\n[A]\nFILE_NUM = 10\n[c]\nFILE_NUM = 11\n[b]\nFILE_NUM = 12\n"
      "[d]\nBUF_KEEP_CNT = 9\n");
  EXPECT_EQ(load("b, a"), 1);
  ASSERT_EQ(cfg.n_mode, 2u);
  EXPECT_STREQ(mode(0)->name, "A");
  // The section's own 10 replaces the 3 it inherited from the head.
  EXPECT_EQ(mode(0)->file_num, 10u);
  EXPECT_STREQ(mode(1)->name, "b");
  EXPECT_EQ(mode(1)->file_num, 12u);
  EXPECT_EQ(names(), "A,b");
  EXPECT_EQ(cfg.buf_keep_cnt, 6u);  // [d] ends the reading
}

TEST_F(SlogLoad, ReservedSectionsAreSkippedWithTheirLines) {
  file("[<public>]\nFILE_NUM = 9\n[<Default>]\nFILE_NUM = 8\n[a]\n");
  // The 0 asks for every section instead of a list of names.
  EXPECT_EQ(slog_cfg_load_info(nullptr, &cfg, 0, nullptr), 1);
  ASSERT_EQ(cfg.n_mode, 1u);
  EXPECT_STREQ(mode(0)->name, "a");
  // 5 is the built-in default: the 9 and 8 under the reserved names must not leak into the head or
  // into the next section.
  EXPECT_EQ(mode(0)->file_num, 5u);
}

TEST_F(SlogLoad, GlobalKeysApplyAnywhereWithinRange) {
  file(
      "[skipped]\nBUF_SIZE = 100\nBUF_TOTAL_SIZE = 0x800\n[a]\nPARAMS_BUF_MAX = 02000\n"
      "BUF_KEEP_CNT = 200000\n");
  EXPECT_EQ(load("a"), 1);
  // Global keys count even inside a section that is not loaded.
  EXPECT_EQ(cfg.buf_size, 100u);
  EXPECT_EQ(cfg.buf_total_size, 2048u);
  EXPECT_EQ(cfg.params_buf_max, 1024u);  // leading 0: octal
  // 200000 is out of range, so the default stays; the line is ignored and the load still succeeds.
  EXPECT_EQ(cfg.buf_keep_cnt, 6u);
  reset();
  file("BUF_SIZE = 200000\n");
  EXPECT_EQ(load(""), 1);
  EXPECT_EQ(cfg.buf_size, 1024u);
}

// A section's first USERS line replaces the list taken from the head and later ones are joined
// with a colon. An empty USERS line clears what was collected, and a section without one keeps the
// head's list.
TEST_F(SlogLoad, UsersLinesJoin) {
  file(
      "USERS = x\n[a]\nUSERS = u1\nUSERS = u2:u3\n[b]\nUSERS = u1\nUSERS = u2\nUSERS =\n"
      "[c]\n");
  EXPECT_EQ(load("a,b,c"), 1);
  ASSERT_EQ(cfg.n_mode, 3u);
  EXPECT_STREQ(mode(0)->users, "u1:u2:u3");
  EXPECT_STREQ(mode(1)->users, "");
  EXPECT_STREQ(mode(2)->users, "x");  // the head's list
}

TEST_F(SlogLoad, LongListsMoveToABlock) {
  std::string body = "[a]\n";
  std::string expect;
  // Forty lines are written but only the first 32 count, so the expected list has 32 * 100
  // characters plus 31 colons, 3231 in all.
  for (int i = 0; i < 40; i++) {
    std::string v(100, (char)('a' + i % 26));
    body += "USERS = " + v + "\n";
    if (i < 32) expect += (expect.empty() ? "" : ":") + v;
  }
  body += "FUZZY_MATCH = " + std::string(600, 'f') + "\n";
  file(body);
  EXPECT_EQ(load("a"), 1);
  // A short list lives in the array inside the mode; a long one moves to a separate block, and the
  // pointer must then point away from that array.
  EXPECT_NE(mode(0)->users, mode(0)->users_inline);
  EXPECT_EQ(std::string(mode(0)->users), expect);  // 32 lines at most
  EXPECT_EQ(std::string(mode(0)->fuzzy), std::string(600, 'f'));
}

// A limit outside the range of its switch mode is replaced by that mode's default, not moved to
// the nearest bound: 500 in mode 1 becomes 100000, not the minimum. Mode 0 leaves the number as it
// is.
TEST_F(SlogLoad, SwitchLimitNormalised) {
  struct {
    const char *lines;
    udint4 limit;
  } cases[] = {
      {"SWITCH_MODE = 1\nSWITCH_LIMIT = 500\n", 100000},
      {"SWITCH_MODE = 1\nSWITCH_LIMIT = 5000\n", 5000},
      {"SWITCH_MODE = 2\nSWITCH_LIMIT = 2001\n", 128},
      {"SWITCH_MODE = 3\nSWITCH_LIMIT = 0\n", 60},
      {"SWITCH_MODE = 0\nSWITCH_LIMIT = 0\n", 0},
      {"SWITCH_MODE = 0\nSWITCH_LIMIT = 99999999\n", 99999999},
  };
  for (const auto &c : cases) {
    reset();
    file(std::string("[a]\n") + c.lines);
    EXPECT_EQ(load("a"), 1);
    EXPECT_EQ(mode(0)->switch_limit, c.limit) << c.lines;
  }
}

// The loader drops each bad line on its own and still returns 1, so every field below must show
// its default. The editor, in contrast, refuses such values.
TEST_F(SlogLoad, BadValuesAreIgnored) {
  file(
      "[a]\nFILE_NUM = 1\nFILE_NUM = x\nSWITCH_MODE = 4\nITEMS = 14\nSQL_TRACE_MASK = 32\n"
      "MIN_EXEC_TIME = -1\nUSER_MODE = 3\nNO_SUCH_KEY = 1\nFILE_PATH = ''\nUSERS = 'open\n");
  EXPECT_EQ(load("a"), 1);
  slog_mode *m = mode(0);
  EXPECT_EQ(m->file_num, 5u);
  EXPECT_EQ(m->switch_mode, 2u);
  EXPECT_STREQ(m->item_text, "0");
  EXPECT_STREQ(m->trace_text, "1");
  EXPECT_EQ(m->min_exec_time, 0);
  EXPECT_EQ(m->user_mode, 0u);
  EXPECT_STREQ(m->file_path, "../log");
  EXPECT_STREQ(m->users, "");
}

// The test makes neither logs nor logs/deep, so the load itself has to create the whole path.
TEST_F(SlogLoad, FilePathDirectoryIsMade) {
  std::string d = dir / "logs/deep";
  file("[a]\nFILE_PATH = " + d + "\n");
  EXPECT_EQ(load("a"), 1);
  EXPECT_EQ(std::string(mode(0)->file_path), d);
  struct stat st;
  EXPECT_EQ(stat(d.c_str(), &st), 0);
}

// Kind n is bit n - 1, so 23 becomes 0x400000. "2" sets only the first mask and "23" only the
// second, and the mask left without a kind then becomes 1; 22 and 27 go into both.
TEST_F(SlogLoad, TraceMaskSplit) {
  struct {
    const char *text;
    udint4 m1, m2;
  } cases[] = {
      {"2:23", 0x2, 0x400000},
      {"22", 0x200000, 0x200000},
      {"1", 1, 1},
      {"2", 0x2, 1},
      {"23", 1, 0x400000},
      {"18:19:20:21", 0, 0},
      {"27", 0x4000000, 0x4000000},
  };
  for (const auto &c : cases) {
    // Starting from 9 shows that both outputs are written even when the result is 0.
    udint4 m1 = 9, m2 = 9;
    slog_decode_trace_mask_inner((udint4)ini_convert_sql_log_mask(c.text, 1), &m1, &m2);
    EXPECT_EQ(m1, c.m1) << c.text;
    EXPECT_EQ(m2, c.m2) << c.text;
  }
}

TEST_F(SlogLoad, Unions) {
  file(
      "[a]\nITEMS = 0\nSQL_TRACE_MASK = 2\nMIN_EXEC_TIME = 50\nPART_STOR = 1\n"
      "[b]\nITEMS = 0\nSQL_TRACE_MASK = 23\nMIN_EXEC_TIME = 20\nEXECTIME_PREC_FLAG = 1\n");
  EXPECT_EQ(load("a,b"), 1);
  // ITEMS 0 stands for items 1 to 12, hence 0xFFF; item 13 would be 0x1000 and has to be named.
  EXPECT_EQ(cfg.item_union, 0xFFFu);
  // The smaller of 50 and 20, so that no log misses a statement it wants.
  EXPECT_EQ(cfg.min_exec_time, 20);
  EXPECT_EQ(cfg.part_stor, 1u);
  EXPECT_EQ(cfg.prec_flag, 1u);
  // Log a decodes to 0x2 and 1, log b to 1 and 0x400000; joined bit by bit they give 0x3 and
  // 0x400001.
  EXPECT_EQ(cfg.trace_mask1, 0x3u);
  EXPECT_EQ(cfg.trace_mask2, 0x400001u);
  // The per-request functions read the configuration through this global pointer, so it is set
  // only while they are asked and cleared before the configuration is reset.
  global_slog_cfg = &cfg;
  EXPECT_EQ(slog_need_write_item(SLOG_ITEM_USER), 1);
  EXPECT_EQ(slog_need_write_item(SLOG_ITEM_CLIENT), 0);  // only where a log names 13
  EXPECT_EQ(slog_get_min_exec_time(), 20);
  global_slog_cfg = nullptr;
  EXPECT_STREQ(cfg.nsess_text, "(EP[0] sess:NULL thrd:NULL user:NULL trxid:NULL stmt:NULL)");

  reset();
  file("[a]\nSQL_TRACE_MASK = 2\n[b]\nSQL_TRACE_MASK = 1\nITEMS = 13:3\n");
  EXPECT_EQ(load("a,b"), 1);
  EXPECT_EQ(cfg.trace_mask1, 1u);  // a log of all kinds makes both 1
  EXPECT_EQ(cfg.trace_mask2, 1u);
  // ITEMS 13:3 adds 0x1000 and 0x4 to the 0xFFF of the other log; the 0x4 was already in it.
  EXPECT_EQ(cfg.item_union, 0xFFFu | 0x1004u);
  global_slog_cfg = &cfg;
  EXPECT_EQ(slog_need_write_item(SLOG_ITEM_CLIENT), 1);
  global_slog_cfg = nullptr;
}

TEST_F(SlogLoad, UserTableKeepsTenUsersALog) {
  std::string users;
  for (int i = 1; i <= 12; i++) users += (i > 1 ? ":" : "") + std::string("u") + std::to_string(i);
  file("[a]\nUSER_MODE = 1\nUSERS = " + users +
       "\n[b]\nUSER_MODE = 2\nUSERS = U1\n[c]\n"
       "USER_MODE = 1\n[d]\nUSER_MODE = 2\n");
  slog_cfg fresh;
  slog_cfg_set_default(&fresh);
  // With the third argument 1 the names come from this parameter.
  ini_set_str_value(INI_SVR_LOG_NAME, "a,b,c,d");
  ASSERT_EQ(slog_cfg_load_info(nullptr, &fresh, 1, nullptr), 1);
  // The user table is wanted in the copy, so the settings are loaded into a separate object first
  // and then copied over.
  ASSERT_EQ(slog_cfg_copy(nullptr, &cfg, &fresh), 0);
  ASSERT_NE(cfg.user_tbl, nullptr);
  size_t entries = 0;
  // Users whose names fall into the same cell are chained, so each chain is followed to its end to
  // count them.
  for (udint4 c = 0; c < cfg.user_tbl->n_cells; c++)
    for (auto *e = (slog_user_ent *)cfg.user_tbl->array[c].node; e != nullptr; e = e->next)
      entries++;
  EXPECT_EQ(entries, 11u);  // ten of a, one of b
  slog_mode *a = mode(0), *b = mode(1), *c = mode(2), *d = mode(3);
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, a, "U10"), 1);  // case ignored
  // u11 is beyond the ten users kept for a log. Mode 1 records only users in the table, so it is
  // not recorded.
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, a, "u11"), 0);
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, b, "u1"), 0);
  // Mode 2 is the reverse: everyone but the listed users is recorded.
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, b, "u2"), 1);
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, c, "u1"), 0);  // empty list, mode 1
  EXPECT_EQ(slog_cfg_user_need_record(&cfg, d, "u1"), 1);  // empty list, mode 2
  sdint4 before = cfg.change_cnt;
  slog_cfg_close(nullptr, &cfg);
  // Closing also counts as a change of the configuration.
  EXPECT_EQ(cfg.change_cnt, before + 1);
  EXPECT_EQ(cfg.user_tbl, nullptr);
}

TEST_F(SlogLoad, ListSplitter) {
  char out[SLOG_ARR_MAX][SLOG_NAME_MAX + 1];
  EXPECT_EQ(slog_ini_get_str_arr("", out, ','), 0);
  // Blanks around a piece are trimmed and empty pieces take no slot, so b follows a directly.
  EXPECT_EQ(slog_ini_get_str_arr(" a ,, \t,b", out, ','), 2);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "b");
  // A piece that is too long is dropped whole rather than cut, and c takes the first slot.
  std::string longer = std::string(129, 'x') + ",c";
  EXPECT_EQ(slog_ini_get_str_arr(longer.c_str(), out, ','), 1);
  EXPECT_STREQ(out[0], "c");
}

// An empty value is a success, since an empty USERS line has a meaning of its own, while an open
// quote or a missing key is a failure. Inside quotes a semicolon is plain text and a doubled quote
// stands for one.
TEST_F(SlogLoad, UsersLineDecoder) {
  char k[INI_LINE_BUF], v[INI_LINE_BUF];
  struct {
    const char *line;
    sdint4 rc;
    const char *value;
  } cases[] = {
      {"USERS =", 1, ""},
      {"USERS =   ", 1, ""},
      {"USERS = a # c", 1, "a"},
      {"USERS = 'a;b' x", 1, "a;b"},
      {"USERS = 'it''s'", 1, "it's"},
      {"USERS = 'open", 0, ""},
      {"= a", 0, ""},
      {"USERS", 0, ""},
      {"", 0, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(slog_ini_decode_users_line(c.line, k, v), c.rc) << c.line;
    // The value is compared only after a success.
    if (c.rc == 1) {
      EXPECT_STREQ(v, c.value) << c.line;
    }
  }
}

// Without a file the load returns 0 and builds one log from the parameters instead. SVR_LOG 3
// gives trace kind 27, that is 0x4000000, and item mask 0x200.
TEST_F(SlogLoad, NoFileTakesTheParameters) {
  IniFake fake;
  fake.set(INI_SVR_LOG, 3);
  fake.set(INI_SVR_LOG_FILE_NUM, 9);
  fake.set(INI_SVR_LOG_SWITCH_COUNT, 5000);
  EXPECT_EQ(load("a"), 0);
  ASSERT_EQ(cfg.n_mode, 1u);
  slog_mode *m = mode(0);
  EXPECT_EQ(m->switch_mode, 0u);
  EXPECT_EQ(m->file_num, 9u);
  EXPECT_EQ(m->item_mask, 0x200u);
  EXPECT_EQ(cfg.item_union, 0x200u);
  EXPECT_EQ(m->trace_mask1, 0x4000000u);
  EXPECT_EQ(cfg.trace_mask2, 0x4000000u);
  // The text reads back to the masks it stands for.
  udint4 m1 = 0, m2 = 0;
  // The trace text and the masks must agree, so the text is decoded again and compared with them.
  slog_decode_trace_mask_inner((udint4)ini_convert_sql_log_mask(m->trace_text, 1), &m1, &m2);
  EXPECT_EQ(m1, m->trace_mask1);
  EXPECT_EQ(m2, m->trace_mask2);
  EXPECT_STREQ(cfg.nsess_text, "");
  EXPECT_EQ(names(), "<DEFAULT>");

  reset();
  fake.set(INI_SVR_LOG, 2);
  EXPECT_EQ(load("a"), 0);
  EXPECT_EQ(mode(0)->switch_mode, 1u);
  // The limit comes from INI_SVR_LOG_SWITCH_COUNT, set to 5000 above.
  EXPECT_EQ(mode(0)->switch_limit, 5000u);
  EXPECT_EQ(slog_cfg_load_info(nullptr, &cfg, 0, nullptr), 0);
}

TEST_F(SlogLoad, NodeNumberOfTheNoSessionText) {
  testsupport::TestHost host;
  host.ini.set(INI_MPP_INI, 1);
  host.set_self_seqno(3);
  file("ITEMS = 2:13\n");
  EXPECT_EQ(load(""), 1);
  // EP[3] shows the node number given to the host, and client_info appears because item 13 is
  // named.
  EXPECT_STREQ(cfg.nsess_text, "(EP[3] client_info:NULL)");
}

TEST_F(SlogLoad, MemoryShortGives503) {
  file("USERS = " + std::string(600, 'u') + "\n[a]\n[b]\nUSER_MODE = 1\nUSERS = p:q\n");
  sdint4 rc = SLOG_EC_NO_MEMORY;
  int n = 0;
  // Each round lets the shortage strike one step later until a load gets through, so every failure
  // point is passed in turn; the bound of 100 ends the loop if none does.
  for (; rc == SLOG_EC_NO_MEMORY && n < 100; n++) {
    reset();
    testsupport::FailAfter fail(n);
    rc = load("a,b");
  }
  EXPECT_EQ(rc, 1);
  // n also counts the successful round, so more than 3 means at least three failures were really
  // met.
  EXPECT_GT(n, 3);
  // The user table: its table, then its second entry.
  for (int k : {0, 1}) {
    reset();
    ASSERT_EQ(load("a,b"), 1);
    slog_cfg fresh;
    slog_cfg_set_default(&fresh);
    {
      // The inner braces end the shortage before the half-built copy is freed.
      testsupport::FailAfter fail(k);
      EXPECT_EQ(slog_cfg_copy(nullptr, &fresh, &cfg), SLOG_EC_NO_MEMORY) << k;
    }
    // A copy that failed must still be in a state that can be freed.
    slog_cfg_free(nullptr, &fresh);
  }
}

// Opening a FIFO for reading normally waits for a writer, so the loader must not hang here. It
// reports an error and does not fall back to the parameters, hence no log at all.
TEST_F(SlogLoad, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(load("a"), SLOG_EC_CANNOT_ACCESS);
  EXPECT_EQ(cfg.n_mode, 0u);
}

TEST_F(SlogLoad, PublicSettingsForTheListing) {
  file("FILE_NUM = 7\nFUZZY_MATCH = " + std::string(700, 'z') + "\n[a]\n[b]\nFILE_NUM = 8\n");
  // Receives the head's settings apart from the logs, since with sections present the head is not
  // a log of its own.
  slog_mode def;
  EXPECT_EQ(slog_cfg_load_info(nullptr, &cfg, 0, &def), 1);
  EXPECT_EQ(cfg.n_mode, 2u);
  EXPECT_STREQ(def.name, "<DEFAULT>");
  EXPECT_EQ(def.file_num, 7u);
  EXPECT_EQ(mode(0)->file_num, 7u);
  EXPECT_EQ(mode(1)->file_num, 8u);
  EXPECT_NE(def.fuzzy, mode(0)->fuzzy);  // every copy owns its block
  EXPECT_EQ(std::string(mode(0)->fuzzy), std::string(700, 'z'));
  // The caller owns what def holds, here the block with its 700-character text, and has to release
  // it.
  slog_cfg_mode_clear(nullptr, &def);
}

}  // namespace
