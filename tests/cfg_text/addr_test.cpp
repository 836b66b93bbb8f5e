// Address lists, trace masks and COMMIT_WRITE.
#include <string.h>

#include <string>

#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "os/os_mem.h"
#include "support/hex.h"
#include "text_env.h"

namespace {

// Checks how configuration texts become values: address lists, trace masks, COMMIT_WRITE and the
// instance check slots, and how records and families are released at the end. Most tests run a
// table of texts through one function and compare the return code, the result and, after a
// refusal, that earlier output is untouched. Several tests work on the global records, so they
// clear or restore what they use.
struct AddrRow {
  const char *item;
  sdint4 rc;
  sdint4 v6;
  udint4 prefix;
  const char *bytes;
  const char *rule;
};

const AddrRow k_addr_rows[] = {
#include "addr_ref.inc"
};

// The family flag decides which address member may be read, 16 bytes for IPv6 and 4 for IPv4.
std::string node_bytes(const ini_ip_node *n) {
  return n->is_v6 ? testsupport::hex(n->addr.v6, 16) : testsupport::hex(n->addr.v4, 4);
}

TEST_F(TextEnv, AddressItemsAgainstTheReferences) {
  for (const AddrRow &r : k_addr_rows) {
    ini_ip_lst l{};
    // A known text in the buffer shows whether a refused item wrote to it.
    char out[INI_IP_TEXT_MAX + 1] = "stale";
    sdint4 rc = ini_invited_excluded_ip_validate(&env, r.item, out, &l);
    EXPECT_EQ(rc, r.rc) << r.item << " " << r.rule;
    // Also taken when the code differs from the expected one, so the checks below never follow a
    // node that may not exist.
    if (rc != 0 || r.rc != 0) {
      EXPECT_EQ(l.count, 0u) << r.item;
      EXPECT_STREQ(out, "stale") << r.item;
      continue;
    }
    ASSERT_EQ(l.count, 1u) << r.item;
    EXPECT_EQ(l.first->is_v6, (udint4)r.v6) << r.item;
    EXPECT_EQ(l.first->prefix, r.prefix) << r.item;
    EXPECT_EQ(node_bytes(l.first), r.bytes) << r.item;
    // The text comes back exactly as given, not in a normalised form.
    EXPECT_STREQ(out, r.item);
    ini_ip_lst_destroy(&l);
  }
}

TEST_F(TextEnv, AddressListTextAndReplacement) {
  ini_ip_lst l{};
  char out[INI_IP_TEXT_MAX + 1];
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "10.1.0.0/16, 10.2.3.4", out, &l), 0);
  EXPECT_STREQ(out, "10.1.0.0/16, 10.2.3.4");
  ASSERT_EQ(l.count, 2u);
  // The nodes are linked both ways, in the order of the text.
  EXPECT_EQ(l.last->prev, l.first);
  // A failing text leaves the old list and text as they were.
  EXPECT_EQ(ini_invited_excluded_ip_validate(&env, "10.9.9.9,10.1.2.0/16", out, &l),
            INI_EC_INVALID_IP);
  EXPECT_EQ(top(), "-2158@ini_invited_excluded_ip_validate");
  EXPECT_EQ(l.count, 2u);
  EXPECT_STREQ(out, "10.1.0.0/16, 10.2.3.4");
  // A final comma ends the list and stays in the text.
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "fe80::/10,", out, &l), 0);
  EXPECT_STREQ(out, "fe80::/10,");
  // The two IPv4 nodes are gone, and the final comma has not made an empty node.
  ASSERT_EQ(l.count, 1u);
  EXPECT_EQ(l.first->is_v6, 1u);
  // An empty item inside the list is refused.
  EXPECT_EQ(ini_invited_excluded_ip_validate(&env, "1.1.1.1,,2.2.2.2", out, nullptr),
            INI_EC_INVALID_IP);
  // Check only.
  EXPECT_EQ(ini_invited_excluded_ip_validate(&env, "1.1.1.1", nullptr, nullptr), 0);
  // The copy is deep.
  ini_ip_lst c{};
  ASSERT_EQ(ini_ip_lst_copy(&env, &l, &c), 0);
  ASSERT_EQ(c.count, 1u);
  // An IPv6 address is a block of its own outside the node, so a copy that shared the pointer
  // would be freed twice.
  EXPECT_NE(c.first->addr.v6, l.first->addr.v6);
  EXPECT_EQ(node_bytes(c.first), node_bytes(l.first));
  // An empty text empties both.
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "", out, &l), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.first, nullptr);
  // Emptying l has already released its nodes, so only the copy is left to destroy.
  ini_ip_lst_destroy(&c);
  // An item over 256 characters is refused, not cut.
  std::string longi = "1.1.1.1" + std::string(260, ' ');
  EXPECT_EQ(ini_invited_excluded_ip_validate(&env, longi.c_str(), out, nullptr), INI_EC_INVALID_IP);
}

TEST_F(TextEnv, CidrSplitNormalisesDottedGroups) {
  // Leading blanks and a zone such as %eth0 are dropped. Dotted groups lose their leading zeros
  // and stay decimal, so 010 becomes 10, also in the IPv4 tail of an IPv6 address; plain IPv6
  // groups are kept. Without a slash the prefix is an empty text.
  struct Case {
    const char *item;
    const char *addr;
    const char *prefix;
  } cases[] = {
      {"  001.010.000.005/8 ", "1.10.0.5", "8"},
      {"fe80::1%eth0/64", "fe80::1", "64"},
      {"0::0", "0::0", ""},
      {"::ffff:001.2.3.4", "::ffff:1.2.3.4", ""},
  };
  char addr[INI_IP_ITEM_MAX + 1];
  char prefix[INI_IP_ITEM_MAX + 1];
  for (const Case &c : cases) {
    ASSERT_EQ(ini_ip_cidr_split(&env, c.item, (udint4)strlen(c.item), addr, prefix), 0) << c.item;
    EXPECT_STREQ(addr, c.addr) << c.item;
    EXPECT_STREQ(prefix, c.prefix) << c.item;
  }
  // The length 5 covers two blanks and "/24", so no address is left before the slash.
  EXPECT_EQ(ini_ip_cidr_split(&env, "  /24", 5, addr, prefix), INI_EC_INVALID_IP);
  EXPECT_EQ(top(), "-2158@ini_ip_cidr_split");
}

TEST(IniSqlLogMask, ChecksAndBits) {
  // Number n sets bit n - 1, so 1:3:25 gives 1 + 4 + 16777216 = 16777221. Kind 1 takes numbers up
  // to 31, kind 0 up to 13. A repeated number is refused, and so is a text that starts with 0,
  // though 1:0 passes and its 0 adds no bit.
  struct Case {
    const char *text;
    sdint4 kind;
    sdint4 valid;
    sdint8 mask;
  } cases[] = {
      {"1:3:25", 1, 1, (1 << 0) | (1 << 2) | (1 << 24)},
      {"3", 1, 1, 1 << 2},
      {"31", 1, 1, 1ll << 30},
      {"1:3:1", 1, 0, -843},
      {"100:2", 1, 0, -843},
      {"32", 1, 0, -843},
      {"0", 1, 0, -843},
      {"1:0", 0, 1, 1},
      {"13", 0, 1, 1 << 12},
      {"14", 0, 0, -843},
      {"0:1", 0, 0, -843},
      {"1:", 1, 0, -843},
      {"", 1, 0, -843},
      {"a", 1, 0, -843},
      {"1:0003", 1, 1, (1 << 0) | (1 << 2)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ini_check_sql_log_mask(c.text, c.kind), c.valid) << c.text;
    // Bits 0 to 30 keep a valid mask positive, so the negative error code cannot be mistaken for
    // one.
    EXPECT_EQ(ini_convert_sql_log_mask(c.text, c.kind), c.mask) << c.text;
  }
  // An invalid text is never taken for the mask of "1".
  EXPECT_NE(ini_convert_sql_log_mask("1:1", 1), ini_convert_sql_log_mask("1", 1));
  EXPECT_EQ(ini_get_mask_num(1), 31);
  EXPECT_EQ(ini_get_mask_num(0), 13);
}

TEST_F(TextEnv, CommitWriteTexts) {
  // Either word may be missing, but BATCH or IMMEDIATE must come before WAIT or NOWAIT. Case,
  // blanks and line ends do not matter. Without a second word the result is to wait, so "batch"
  // gives 1.
  struct Case {
    const char *text;
    sdint4 rc;
    sdint4 wait;
  } cases[] = {
      {" batch ,\tnowait\r\n", 0, 0},
      {"IMMEDIATE,WAIT", 0, 1},
      {"WAIT", 0, 1},
      {"NOWAIT", 0, 0},
      {"batch", 0, 1},
      {"nowait,batch", -843, -1},
      {"BATCH,WAIT,WAIT", -843, -1},
      {"BAT", -843, -1},
      {"WAIT,", -843, -1},
      {"", -843, -1},
  };
  for (const Case &c : cases) {
    // Starting at -1, which is no valid mode, shows that a refused text leaves the caller's value
    // alone.
    sdint4 wait = -1;
    EXPECT_EQ(ini_commit_write_str_validate(&env, c.text, &wait), c.rc) << c.text;
    EXPECT_EQ(wait, c.wait) << c.text;
  }
  EXPECT_EQ(top(), "-843@ini_commit_write_str_validate");
}

// The flag follows the text in force; a refused text changes neither, and a
// caller's record gets the text and its mode without touching the one in
// force.
TEST_F(TextEnv, CommitWriteValueAndCallerRecords) {
  // Kept as a copy, since the calls below change the text in force; the last line of the test puts
  // it back.
  const std::string before = ini_get_str_value(nullptr, INI_COMMIT_WRITE);
  EXPECT_EQ(ini_set_commit_write_value(&env, "BATCH,NOWAIT"), 0);
  EXPECT_EQ(ini_get_commit_write_value(&env), 0);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_COMMIT_WRITE), "BATCH,NOWAIT");
  EXPECT_EQ(ini_set_commit_write_value(&env, "NOWAIT,BATCH"), -843);
  EXPECT_EQ(top(), "-843@ini_set_commit_write_value");
  EXPECT_EQ(ini_get_commit_write_value(&env), 0);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_COMMIT_WRITE), "BATCH,NOWAIT");
  EXPECT_EQ(ini_set_commit_write_value(&env, "IMMEDIATE,WAIT"), 0);
  EXPECT_EQ(ini_get_commit_write_value(&env), 1);

  static ini_info rec;
  // The filler makes bytes that were not written visible; the zero found in the last byte of
  // commit_write proves that the whole field was cleared, not just the text ended.
  memset(&rec, 0x5A, sizeof rec);
  EXPECT_EQ(ini_set_ini_info_value_string(&env, &rec, INI_COMMIT_WRITE, "WAIT"), 0);
  EXPECT_STREQ(rec.commit_write, "WAIT");
  EXPECT_EQ(rec.commit_write[sizeof rec.commit_write - 1], 0);  // cleared to its width
  EXPECT_EQ(rec.commit_write_mode, 1u);
  // The mode in the record follows its text, here from 1 back to 0.
  EXPECT_EQ(ini_set_ini_info_value_string(&env, &rec, INI_COMMIT_WRITE, "NOWAIT"), 0);
  EXPECT_EQ(rec.commit_write_mode, 0u);
  EXPECT_EQ(
      ini_set_ini_info_value_string(&env, &rec, INI_COMMIT_WRITE, std::string(200, 'W').c_str()),
      INI_EC_TOO_LONG);
  EXPECT_STREQ(rec.commit_write, "NOWAIT");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_COMMIT_WRITE), "IMMEDIATE,WAIT");

  EXPECT_EQ(ini_set_ini_info_value(&rec, INI_NTYPE_MAX_OBJ_NUM, 77), 0);
  EXPECT_EQ(ini_get_sess_value(&rec, INI_NTYPE_MAX_OBJ_NUM), 77u);
  // Wrong type, number or record: refused, nothing written.
  EXPECT_EQ(ini_set_ini_info_value(&rec, INI_COMMIT_WRITE, 1), -1);
  EXPECT_EQ(ini_set_ini_info_value_double(&rec, INI_NTYPE_MAX_OBJ_NUM, 1.5), -1);
  EXPECT_EQ(ini_set_ini_info_value(&rec, KXINI_COUNT, 1), -1);
  EXPECT_EQ(ini_set_ini_info_value(nullptr, INI_NTYPE_MAX_OBJ_NUM, 1), -1);
  EXPECT_STREQ(rec.commit_write, "NOWAIT");
  EXPECT_EQ(ini_set_str_value(INI_COMMIT_WRITE, before.c_str()), 0);
}

TEST_F(TextEnv, ClearTrashFreesEveryListOfARecord) {
  ini_info *rec = &temp_ini_info;
  ASSERT_EQ(ini_load_htab_insert("T", rec), 0);
  auto *l = new ini_ip_lst{};
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "fe80::/10,1.2.3.4", nullptr, l), 0);
  // The list record is a plain heap block of the module's allocator.
  ini_ip_lst *held = (ini_ip_lst *)os_malloc(sizeof(ini_ip_lst));
  *held = *l;
  // The nodes now belong to held. Only the list record may go here, as destroying the list would
  // free nodes that ini_clear_trash has yet to release.
  delete l;
  rec->invited_ip_list = held;
  ini_clear_trash(rec);
  EXPECT_EQ(rec->invited_ip_list, nullptr);
  EXPECT_EQ(rec->load_table_list, nullptr);
}

}  // namespace

namespace {

// Texts fill the slots in order and are joined with a slash. A null or a text over 64 characters
// returns 100 and takes no slot.
TEST_F(TextEnv, InstanceCheckSlots) {
  ini_info *rec = &global_ini_info;
  memset(rec->ha_other_inst_ip, 0, sizeof rec->ha_other_inst_ip);
  char all[INI_HA_SLOTS * INI_HA_SLOT_SIZE];
  ini_ha_inst_check_ip_to_str(all);
  EXPECT_STREQ(all, "");
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, "10.0.0.1"), 0);
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, "10.0.0.2"), 0);
  ini_ha_inst_check_ip_to_str(all);
  EXPECT_STREQ(all, "10.0.0.1/10.0.0.2");
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, std::string(65, 'a').c_str()), 100);
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, nullptr), 100);
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, std::string(64, 'a').c_str()), 0);
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, "x4"), 0);
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, "x5"), 0);
  // The two short addresses, the 64-character text, x4 and x5 hold all five slots, so a sixth text
  // is refused.
  EXPECT_EQ(ini_ha_inst_check_ip_set(rec, "x6"), 100);
  char one[INI_HA_SLOT_SIZE];
  // Slots count from 0, so 4 is the fifth; 5 gives an empty text.
  ini_ha_inst_check_ip_get(4, one);
  EXPECT_STREQ(one, "x5");
  ini_ha_inst_check_ip_get(5, one);
  EXPECT_STREQ(one, "");
  ini_ha_inst_check_ip_to_str(all);
  EXPECT_EQ(std::string(all), "10.0.0.1/10.0.0.2/" + std::string(64, 'a') + "/x4/x5");
}

TEST_F(TextEnv, StaticParametersChangeInTheFileOnly) {
  // For a static parameter 1 is refused and 2 passes; INI_CTL_BAK_NUM, which is not static, passes
  // with 1.
  EXPECT_EQ(ini_check_memonly(&env, INI_HA_INST_CHECK_IP, 1), INI_EC_STATIC_PARA);
  EXPECT_EQ(top(), "-839@ini_check_memonly");
  EXPECT_EQ(ini_check_memonly(&env, INI_HA_INST_CHECK_IP, 2), 0);
  EXPECT_EQ(ini_check_memonly(&env, INI_CTL_BAK_NUM, 1), 0);
}

TEST_F(TextEnv, ShortMemoryFreesThePartialList) {
  const char *text = "fe80::/10,1.2.3.4,2001:db8::/32";
  ini_ip_lst keep{};
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "9.9.9.9", nullptr, &keep), 0);
  // Every allocation of the check in turn fails; the old list stays and
  // nothing leaks (the leak check of the sanitizer build).
  int failures = 0;
  // With n set, n allocations succeed and the next one fails. The text needs five, so n from 0 to
  // 4 fails and n = 5 passes and ends the loop; the bound of 16 stops it if no call ever succeeds.
  for (sdint8 n = 0; n < 16; n++) {
    os_mem_fail_after(n);
    sdint4 rc = ini_invited_excluded_ip_validate(&env, text, nullptr, &keep);
    // Switched off at once, so the failure cannot reach code outside the call under test.
    os_mem_fail_after(-1);
    if (rc == 0) break;
    EXPECT_EQ(rc, -503) << n;
    EXPECT_EQ(keep.count, 1u) << n;
    failures++;
  }
  EXPECT_EQ(failures, 5);  // three nodes and two IPv6 addresses
  // The successful round replaced the one old node with the three new ones.
  EXPECT_EQ(keep.count, 3u);
  ini_ip_lst_destroy(&keep);
}

}  // namespace

namespace {

int g_destroyed[INI_OTHER_TYPE_MAX + 1];

TEST_F(TextEnv, ShutdownLetsTheFamiliesRelease) {
  for (sdint4 t : {INI_OTHER_MAL, INI_OTHER_ARCH, INI_OTHER_TIMER}) {
    ini_other_family f{};
    // The destroy functions capture nothing, so each has to name its own counter and cannot use t.
    switch (t) {
      case INI_OTHER_MAL:
        f.destroy = [] { g_destroyed[INI_OTHER_MAL]++; };
        break;
      case INI_OTHER_ARCH:
        f.destroy = [] { g_destroyed[INI_OTHER_ARCH]++; };
        break;
      default:
        f.destroy = [] { g_destroyed[INI_OTHER_TIMER]++; };
        break;
    }
    ini_other_family_set(t, &f);
  }
  ini_info *rec = &global_ini_info;
  // Gives the record a load table, so the shutdown has something of its own to free besides
  // calling the families.
  ASSERT_EQ(ini_load_htab_insert("T", rec), 0);
  ini_destroy();
  EXPECT_EQ(g_destroyed[INI_OTHER_MAL], 1);
  EXPECT_EQ(g_destroyed[INI_OTHER_ARCH], 1);
  EXPECT_EQ(g_destroyed[INI_OTHER_TIMER], 0);  // TIMER_INI is 0
  EXPECT_EQ(rec->load_table_list, nullptr);
  // The shutdown is run a second time, so the module's mutex is created anew before it is used
  // again.
  ini_mutex_create();
  ini_set_value(INI_TIMER_INI, 1);
  ini_destroy();
  // With TIMER_INI at 1 the timer family is released too; its count of 1 comes from this second
  // shutdown alone.
  EXPECT_EQ(g_destroyed[INI_OTHER_TIMER], 1);
  // The families are registered process-wide, so they are removed lest a later shutdown call these
  // counters.
  for (sdint4 t : {INI_OTHER_MAL, INI_OTHER_ARCH, INI_OTHER_TIMER})
    ini_other_family_set(t, nullptr);
}

}  // namespace
