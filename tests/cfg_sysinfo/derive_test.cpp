// The system information record filled from page 4, the keys through the
// host's hooks, and the values in force derived from the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_sysinfo.h"
#include "sysfile_fixture.h"

namespace {

// Page 4 of l; the lengths, PAGE_CHECK_ID and the key flag, which the
// image's filler bytes would set, cleared unless l sets them.
std::vector<udbyte> page_of(sysfix::Layout l) {
  // The defaults go in at the front, so an entry of l for the same offset is applied later and
  // wins. They are the length bytes of the name at 1247 and of the text at 380, the check id at 61
  // and the key flag at 671. The layout is taken by value, so the caller's copy keeps its own
  // list.
  l.sysinfo.insert(
      l.sysinfo.begin(),
      {{1247, sysfix::u8(0)}, {380, sysfix::u8(0)}, {61, sysfix::u32(0)}, {671, sysfix::u16(0)}});
  std::vector<udbyte> img = sysfix::image(l);
  // Page 4 is the fifth page of the image: with 8192 byte pages, bytes 32768 up to 40960.
  return {img.begin() + 4 * (size_t)l.page_size, img.begin() + 5 * (size_t)l.page_size};
}

// Fake decryption hooks: each writes its slot number as key bytes, records
// what it was given and answers as told.
struct KeyCalls {
  // Slot numbers in the order the hooks were called; a failing hook is listed too.
  std::vector<int> order;
  // No slot has the number -1, so by default every hook succeeds.
  int fail_at = -1;
  // The key length each hook reports, which may be set larger than the buffer to see whether the
  // caller refuses it.
  udint4 len = 16;
  udint4 db_len_seen = 0, svr_len_seen = 0;
  udbyte db_first_seen = 0;
  sdint4 v1 = 0, v2 = 0;
};
// The hooks are plain functions that ignore their first argument, so they take their instructions
// from this global and leave their findings in it. It must be reset before a new sequence of
// calls, or order would carry on from the last one.
KeyCalls g_keys;

// Fills the key with the slot number, so a key's first byte tells which hook made it. The write is
// capped at room but the length is reported uncapped: with len 129 and room 128, 128 bytes are
// written and 129 is returned. The result is 1 for success and 0 for failure, and the key is
// written in both cases.
sdint4 answer(int slot, udbyte *key, udint4 *len, udint4 room = 128) {
  g_keys.order.push_back(slot);
  memset(key, slot, g_keys.len < room ? g_keys.len : room);
  *len = g_keys.len;
  return g_keys.fail_at == slot ? 0 : 1;
}
// Notes the two version arguments, so a test can see that they reach the server key hook
// unchanged.
sdint4 svr(void *, const udbyte *, udbyte *k, sdint4 v1, sdint4 v2, udint4 *len) {
  g_keys.v1 = v1;
  g_keys.v2 = v2;
  return answer(12, k, len);
}
// Notes the length of the server key it is handed, which shows that the previous hook's result was
// passed on.
sdint4 db(void *, const udbyte *, const udbyte *s, udint4 sl, const udbyte *, udint4, udbyte *k,
          udint4 *len) {
  g_keys.svr_len_seen = sl;
  (void)s;
  return answer(13, k, len);
}
// Shared by the block and redo log hooks. The first byte of d should be 13, the filling of the
// database key hook.
sdint4 from_db(int slot, const udbyte *d, udint4 dl, udbyte *k, udint4 *len) {
  g_keys.db_len_seen = dl;
  g_keys.db_first_seen = d[0];
  return answer(slot, k, len);
}
sdint4 blk(void *, const udbyte *, const udbyte *d, udint4 dl, udbyte *k, udint4 *len) {
  return from_db(14, d, dl, k, len);
}
sdint4 rlog(void *, const udbyte *, const udbyte *d, udint4 dl, udbyte *k, udint4 *len) {
  return from_db(15, d, dl, k, len);
}
// The buffer here holds 64 bytes, not 128, so the fill is capped lower than for the other keys.
sdint4 hmac(void *, const udbyte *, const udbyte *d, udint4 dl, udbyte *k, udint4 *len) {
  g_keys.db_len_seen = dl;
  return answer(31, k, len, 64);
}

class Derive : public sysfix::Case {
 protected:
  Derive() : Case("sysderive") {}
  void SetUp() override {
    Case::SetUp();
    g_keys = KeyCalls{};
  }
  // Called by the tests that need it and not from SetUp, so that the others run without these
  // fakes in place.
  static void set_key_hooks() {
    global_cfg_hook.decrypt_svr_key = svr;
    global_cfg_hook.decrypt_db_key = db;
    global_cfg_hook.decrypt_block_key = blk;
    global_cfg_hook.decrypt_rlog_key = rlog;
    global_cfg_hook.decrypt_hmac_key = hmac;
  }
  // A record filled from a page of l.
  static sysinfo_rec filled(const sysfix::Layout &l) {
    std::vector<udbyte> p = page_of(l);
    sysinfo_rec r{};
    // An EXPECT, because a fatal gtest assertion cannot be used in a function that returns a
    // value. After a failure the record is still returned and the caller's comparisons go on.
    EXPECT_EQ(ini_fill_sysinfo2(nullptr, &r, p.data()), 0);
    return r;
  }
  // Page size as given, extents of 16 pages and log pages of 512 bytes.
  static ini_sys_header header(udint4 size) { return {size, 16, 512}; }
};

TEST_F(Derive, RecordFieldsFromTheirPageOffsets) {
  sysfix::Layout l;
  // Mode 2 is needed because the layout sets a check id at 61, and a nonzero id is refused in mode
  // 1.
  l.page_check = 2;
  // Most values echo their offset or its last digits, so a field read from the wrong place shows
  // up in the comparison. Names are stored as a length byte followed by the characters. The zero
  // tail size at 69 is expected to read back as 8, and 0xFE20 at 513 is -480 as a signed 16-bit
  // number.
  l.sysinfo = {{44, sysfix::u8(1)},
               {45, sysfix::u8(10)},
               {976, sysfix::u8(1)},
               {1239, sysfix::u32(0x1239)},
               {1243, sysfix::u32(0x1243)},
               {1247, {3, 'a', 'e', 's'}},
               {517, sysfix::u32(0x517)},
               {53, sysfix::u8(53)},
               {58, sysfix::u8(58)},
               {59, sysfix::u8(59)},
               {60, sysfix::u8(60)},
               {61, sysfix::u32(0x61)},
               {65, sysfix::u16(0x65)},
               {67, sysfix::u16(0x67)},
               {69, sysfix::u16(0)},
               {977, sysfix::u32(0x977)},
               {47, sysfix::u32(0x47)},
               {2419, sysfix::u32(0x2419)},
               {972, sysfix::u32(0x972)},
               {54, sysfix::u32(0x54)},
               {372, sysfix::u32(0x372)},
               {376, sysfix::u32(0x376)},
               {380, {2, 'h', 'i'}},
               {509, sysfix::u32(0x509)},
               {513, sysfix::u16(0xFE20)},
               {515, sysfix::u8(1)},
               {51, sysfix::u8(51)},
               {52, sysfix::u8(52)},
               {2423, sysfix::u8(23)},
               {2043, sysfix::u8(1)},
               {2374, sysfix::u8(74)},
               {2375, sysfix::u8(75)},
               {2377, sysfix::u8(2)},
               {2376, sysfix::u8(1)},
               {2378, {15, 9, 1, 0, 1, 0, 1, 0, 1, 0, 2}},
               {2389, sysfix::u8(2)},
               {2390, sysfix::u32(0x2390)},
               {2418, sysfix::u8(1)},
               {2427, sysfix::u8(1)},
               {2429, sysfix::u8(1)},
               {2580, sysfix::u8(80)},
               {2581, sysfix::u8(81)},
               {2712, sysfix::u8(1)},
               {3315, sysfix::u8(15)},
               {340, std::vector<udbyte>(32, 0x5A)},
               {671, sysfix::u16(0)}};
  const sysinfo_rec r = filled(l);
  const struct {
    const char *name;
    // All fields are widened to 64 bits for one table. The time zone goes through a signed type
    // first, so that -480 keeps its sign and matches.
    udint8 got, want;
  } cells[] = {
      {"case", r.case_sensitive, 1},
      {"charset", r.charset, 10},
      {"usbkey", r.usbkey_flag, 1},
      {"cipher", r.external_cipher_id, 0x1239},
      {"hash", r.external_hash_id, 0x1243},
      {"priv", r.global_priv_flag, 0x517},
      {"check", r.page_check, 2},
      {"blank", r.blank_pad_mode, 53},
      {"fix", r.char_fix_storage, 58},
      {"forbid", r.sql_log_forbid, 59},
      {"secur", r.secur_flag, 60},
      {"check_id", r.page_check_id, 0x61},
      {"ext", r.db_enc_extend_size, 0x65},
      {"hash_size", r.page_check_hash_size, 0x67},
      {"tail", r.page_tail_size, 8},
      {"pmnt", r.pmnt_magic, 0x977},
      {"dbmagic", r.db_magic, 0x47},
      {"rlog_id", r.rlog_enc_id, 0x2419},
      {"block_id", r.db_block_enc_id, 0x972},
      {"slice", r.page_enc_slice_size, 0x54},
      {"372", r.v372, 0x372},
      {"376", r.v376, 0x376},
      {"509", r.v509, 0x509},
      {"tz", (udint8)(sdint8)r.time_zone, (udint8)-480},
      {"dba", r.restrict_dba, 1},
      {"lic", r.length_in_char, 51},
      {"newhash", r.use_new_hash, 52},
      {"label", r.env_label, 23},
      {"audit", r.audit, 1},
      {"huge", r.huge_with_delta, 74},
      {"rlog_huge", r.rlog_gen_for_huge, 75},
      {"pseg", r.pseg_level, 2},
      {"layout", r.layout_flag, 1},
      {"sec0", r.sec[0], 15},
      {"sec1", r.sec[1], 9},
      {"sec10", r.sec[10], 2},
      {"dpc", r.dpc_mode, 2},
      {"dpc_magic", r.dpc_magic, 0x2390},
      {"svi", r.enable_svi, 1},
      {"raft", r.raft_shadow, 1},
      {"pwdv", r.password_verification, 1},
      {"mac", r.enable_mac, 80},
      {"local", r.restrict_localhost, 81},
      {"tenancy", r.dpc_tenancy, 1},
      {"policy", r.page_chksum_policy, 0},
      {"lockid", r.lockid_mode, 15},
      {"block_key_len", r.block_key_len, 0},
  };
  for (const auto &c : cells) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_STREQ(r.external_crypto_name, "aes");
  EXPECT_STREQ(r.text380, "hi");
  EXPECT_EQ(r.block_key[0], 0x5A);
  EXPECT_EQ(r.block_key[31], 0x5A);
  // The key field is 32 bytes, 340 to 371, and the next field starts at 372. Byte 32 stays zero
  // from the initialisation, which shows that the copy ends there.
  EXPECT_EQ(r.block_key[32], 0);
  // Filling the record also puts some of its values in force as parameters, so these are read back
  // through the parameter calls.
  EXPECT_EQ(ini_get_value2(nullptr, INI_EXTERNAL_CIPHER_ID), 0x1239);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_EXTERNAL_CRYPTO_NAME), "aes");
  EXPECT_EQ(ini_get_value2(nullptr, INI_DPC_TENANCY), 1);
  EXPECT_TRUE(g_keys.order.empty());  // keys in clear: no hook asked
}

// Tries both sides of each limit: a name of 128 bytes is taken and one of 129 refused, and a
// nonzero check id is taken in mode 2 alone. The event line belongs to the check id refusal; the
// length refusals return the same -128 without it.
TEST_F(Derive, BrokenPagesAreRefused) {
  const struct {
    const char *what;
    std::vector<std::pair<udint4, std::vector<udbyte>>> bytes;
    udbyte check;
    sdint4 rc;
    bool event364;
  } cases[] = {
      {"name of 128", {{1247, sysfix::u8(128)}}, 1, 0, false},
      {"name of 129", {{1247, sysfix::u8(129)}}, 1, -128, false},
      {"text of 255", {{380, sysfix::u8(255)}}, 1, -128, false},
      {"check id without mode 2", {{61, sysfix::u32(7)}}, 1, -128, true},
      {"check id with mode 2", {{61, sysfix::u32(7)}}, 2, 0, false},
  };
  for (const auto &c : cases) {
    sysfix::Layout l;
    l.page_check = c.check;
    l.sysinfo = c.bytes;
    std::vector<udbyte> p = page_of(l);
    sysinfo_rec r{};
    lines_.clear();
    EXPECT_EQ(ini_fill_sysinfo2(nullptr, &r, p.data()), c.rc) << c.what;
    EXPECT_EQ(logged("sysinfo is invalid, page(0, 0, 4) maybe broken"), c.event364) << c.what;
  }
}

TEST_F(Derive, EncryptedKeysThroughTheHooksInOrder) {
  sysfix::Layout l;
  // A nonzero key flag marks the keys as encrypted, which brings the hooks into play.
  l.sysinfo = {{671, sysfix::u16(1)}};
  std::vector<udbyte> p = page_of(l);
  set_key_hooks();
  sysinfo_rec r{};
  ASSERT_EQ(ini_fill_sysinfo2_low(nullptr, &r, p.data(), 5, 6), 0);
  // Server key, database key, then block, redo log and hmac keys. The order matters, since the
  // database key is decrypted with the server key and the later ones are derived from the database
  // key.
  EXPECT_EQ(g_keys.order, (std::vector<int>{12, 13, 14, 15, 31}));
  EXPECT_EQ(g_keys.v1, 5);
  EXPECT_EQ(g_keys.v2, 6);
  EXPECT_EQ(g_keys.svr_len_seen, 16u);
  EXPECT_EQ(g_keys.db_first_seen, 13);  // the later keys come from the database key
  EXPECT_EQ(r.svr_key[0], 12);
  EXPECT_EQ(r.block_key[0], 14);
  EXPECT_EQ(r.rlog_key[0], 15);
  EXPECT_EQ(r.hmac_key[0], 31);
  EXPECT_EQ(r.hmac_key_len, 16u);

  const struct {
    int slot;
    const char *message;
  } fails[] = {{12, "Server key decrypt failed!!"},
               {13, "DB key decrypt failed!!"},
               {14, "Global DB block key decrypt failed!!"},
               {15, "Global rlog key decrypt failed!!"},
               {31, "Global hmac key decrypt failed!!"}};
  for (const auto &f : fails) {
    g_keys = KeyCalls{};
    g_keys.fail_at = f.slot;
    lines_.clear();
    sysinfo_rec q{};
    EXPECT_EQ(ini_fill_sysinfo2(nullptr, &q, p.data()), -128) << f.slot;
    // The failing slot being last shows that filling stops there: when 13 fails, 14, 15 and 31 are
    // not called.
    EXPECT_EQ(g_keys.order.back(), f.slot);
    EXPECT_TRUE(logged(f.message)) << f.slot;
    EXPECT_TRUE(logged("Server exit!!")) << f.slot;
  }
  // A length beyond the key's buffer would overrun the copies in force.
  g_keys = KeyCalls{};
  // The hooks all answer with success here, so the refusal can come from the reported length
  // alone.
  g_keys.len = 129;
  sysinfo_rec big{};
  EXPECT_EQ(ini_fill_sysinfo2(nullptr, &big, p.data()), -128);
  // An empty slot is never called.
  g_keys = KeyCalls{};
  // Just the last slot is emptied, yet no hook runs at all: the slots are checked before the first
  // call, and the result is -803 and not the -128 of a failed decryption.
  global_cfg_hook.decrypt_hmac_key = nullptr;
  sysinfo_rec e{};
  EXPECT_EQ(ini_fill_sysinfo2(nullptr, &e, p.data()), -803);
  EXPECT_TRUE(g_keys.order.empty());
}

TEST_F(Derive, SizesFollowThePageSize) {
  sysinfo_rec r{};
  r.page_tail_size = 8;
  r.layout_flag = 1;
  r.sec[1] = 8;
  ini_sys_header h = header(8192);
  // Passes the packed version 0x07010203, database version 0x7000B, segment version 3 and one
  // node; the getters below must return them.
  ASSERT_EQ(ini_sysinfo_adjust_global_ini(nullptr, &h, &r, 0x07010203, 0x7000B, 3, 1, 0, 0, 0), 0);
  EXPECT_EQ(ini_get_max_data_len(), 3900u);
  EXPECT_EQ(ini_max_data_len_calc(), 3900u);
  EXPECT_EQ(ini_get_max_innr_data_len(), 1560u);
  EXPECT_EQ(ini_get_page_free_size(), 8082u);
  EXPECT_EQ(ini_get_max_rec_len(), 4041u);
  // An extent count of 128 with 16 pages each gives the 2048 pages of the next check.
  EXPECT_EQ(ini_get_value2(nullptr, INI_GLOBAL_EXTENT_N), 128);
  EXPECT_EQ(ini_get_value2(nullptr, INI_GLOBAL_PAGE_N), 128 * 16);
  // The tail starts at 8192 - 8 = 8184, and the mask below clears the low 13 bits, the offset
  // within a page.
  EXPECT_EQ(ini_get_value2(nullptr, INI_GLOBAL_PAGE_TAIL_POS), 8184);
  EXPECT_EQ((udint4)ini_get_value2(nullptr, INI_GLOBAL_PAGE_SIZE_MASK), 0xFFFFE000u);
  EXPECT_EQ(kxini_alter_array_1[INI_TEMP_SIZE].min, 32u);
  EXPECT_EQ(ini_get_value_ex(nullptr, INI_TEMP_SIZE, 3), 32u);  // its default
  EXPECT_EQ(ini_get_global_page_size(), 8192u);
  EXPECT_EQ(ini_get_global_extent_size(), 16u);
  EXPECT_EQ(ini_get_global_log_page_size(), 512u);
  EXPECT_EQ(ini_get_db_version(), 0x7000Bu);
  EXPECT_EQ(ini_get_pseg_version(), 3u);
  EXPECT_EQ(ini_sizes_derived(), 1u);
  EXPECT_EQ(global_sysinfo_load, 1);
  char v[16];
  // The limit counts characters without the terminator, hence the size less one. A limit of 4 cuts
  // the text to V7.1, which takes five bytes of v.
  ini_get_global_version_str(v, sizeof v - 1);
  EXPECT_STREQ(v, "V7.1.2.3");
  ini_get_global_version_str(v, 4);
  EXPECT_STREQ(v, "V7.1");

  // With block codes each 4096 byte block adds a code to the fixed 8 bytes: 8 * 4 + 8 = 40 when
  // the hash size is 0, and 8 * 2 + 8 = 24 when it is 2. A 4096 byte page stays at 8, and policy 0
  // adds a single hash, 8 + 4 = 12.
  EXPECT_EQ(ini_get_def_page_tail_size(32768, 1, 0), 40u);
  EXPECT_EQ(ini_get_def_page_tail_size(32768, 1, 2), 2 * 8 + 8u);
  EXPECT_EQ(ini_get_def_page_tail_size(4096, 1, 0), 8u);
  EXPECT_EQ(ini_get_def_page_tail_size(8192, 0, 4), 12u);
  EXPECT_EQ(ini_get_def_page_tail_size(-1, 0, 0), 8u);  // 8192, policy 0, hash 0 in force
  EXPECT_EQ(ini_calc_page_tail_size(8), 8u);
  ini_set_value(INI_PAGE_CHKSUM_POLICY, 1);
  EXPECT_EQ(ini_calc_page_tail_size(8), 8 + 2 * 4u);
  ini_set_value(INI_DB_ENC_EXTEND_SIZE, 16);
  ini_set_value(INI_PAGE_ENC_SLICE_SIZE, 4096);
  // An 8192 byte page has two blocks and two encryption slices, so 8 + 8 + 32 = 48.
  EXPECT_EQ(ini_calc_page_tail_size(8), 8 + 2 * 4 + 2 * 16u);
}

TEST_F(Derive, TempSizeBoundsComputedWithoutWrapping) {
  const struct {
    // The minimum is the page size divided by 256. The maximum for 4096 is 4 * 2^31 = 2^33,
    // divided by 1024, less one: 8388607.
    udint4 page_size, value, want_min, want_max, want_value;
    const char *message;
  } cases[] = {
      // (page size / 1024) x 2^31: a 32-bit product would wrap for every size.
      {4096, 100, 16, 8388607, 100, nullptr},
      {32768, 100, 128, 67108863, 128, "use min value!"},
      {8192, 20000000, 32, 16777215, 16777215, "use max value!"},
  };
  for (const auto &c : cases) {
    ini_derive_reset();
    lines_.clear();
    // Set before the sizes are derived, because it is the derivation that moves a value outside
    // the new bounds: 100 is below the minimum of 128 for 32768 byte pages and becomes 128.
    ini_set_value(INI_TEMP_SIZE, c.value);
    sysinfo_rec r{};
    r.page_tail_size = 8;
    r.sec[1] = 8;
    ini_sys_header h = header(c.page_size);
    ASSERT_EQ(ini_sysinfo_adjust_global_ini(nullptr, &h, &r, 0, 0, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(kxini_alter_array_1[INI_TEMP_SIZE].min, c.want_min) << c.page_size;
    EXPECT_EQ(kxini_alter_array_1[INI_TEMP_SIZE].max, c.want_max) << c.page_size;
    EXPECT_EQ((udint4)ini_get_value2(nullptr, INI_TEMP_SIZE), c.want_value) << c.page_size;
    if (c.message != nullptr) {
      EXPECT_TRUE(logged(c.message)) << c.page_size;
    }
  }
}

TEST_F(Derive, SettingsInForceFromTheRecord) {
  const struct {
    const char *what;
    // In these rows the result is the recorded policy with its low four bits set: 3 gives 15, 16
    // gives 31 and 31 stays.
    udbyte pwd_policy;
    udint4 nodes;
    // Zero timeouts stay zero, while nonzero ones that are too low are raised: 30 becomes 60 and
    // 10 becomes 15. A suspend time of 0 becomes 5 in the first row but stays 0 where the timeouts
    // are zero too.
    udint4 io_timeout, slot_wait, dw_suspend;
    sdint4 want_policy, want_mpp, want_io, want_slot, want_dw;
  } cases[] = {
      {"policy 3", 3, 1, 30, 10, 0, 15, 1, 60, 15, 5},
      {"policy 31, two nodes", 31, 2, 0, 0, 0, 31, 0, 0, 0, 0},
      {"policy 16", 16, 0, 60, 30, 4, 31, 1, 60, 30, 4},
  };
  for (const auto &c : cases) {
    ini_derive_reset();
    // These three start at values that a second node must change: MPP_INI goes to 0, TASK_THREADS
    // from 4 to 16 and ENABLE_FREQROOTS to 0. With one node or none they stay.
    ini_set_value(INI_MPP_INI, 1);
    ini_set_value(INI_TASK_THREADS, 4);
    ini_set_value(INI_ENABLE_FREQROOTS, 1);
    ini_set_value(INI_IO_TIMEOUT, c.io_timeout);
    ini_set_value(INI_VLX_SLOT_WAIT_TIMEOUT, c.slot_wait);
    ini_set_value(INI_DW_SUSPEND_TIME, c.dw_suspend);
    sysinfo_rec r{};
    r.page_tail_size = 8;
    r.sec[0] = c.pwd_policy;
    r.sec[1] = 9;
    ini_sys_header h = header(8192);
    ASSERT_EQ(ini_sysinfo_adjust_global_ini(nullptr, &h, &r, 0, 0, 0, c.nodes, 0, 0, 0), 0);
    EXPECT_EQ(ini_get_value2(nullptr, INI_PWD_POLICY), c.want_policy) << c.what;
    // The setting must reach the file record as well as the one in force, or the two would
    // disagree.
    EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_PWD_POLICY), (udint4)c.want_policy) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_PWD_MIN_LEN), 9) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_MPP_INI), c.want_mpp) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_VLX_NODE), c.nodes > 1 ? 2 : 1) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_TASK_THREADS), c.nodes > 1 ? 16 : 4) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_ENABLE_FREQROOTS), c.nodes > 1 ? 0 : 1) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_IO_TIMEOUT), c.want_io) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_VLX_SLOT_WAIT_TIMEOUT), c.want_slot) << c.what;
    EXPECT_EQ(ini_get_value2(nullptr, INI_DW_SUSPEND_TIME), c.want_dw) << c.what;
  }
  // The security modes switch audit and encryption on.
  for (udbyte mode : {1, 2}) {
    ini_derive_reset();
    // All three start at 0, so a 1 afterwards comes from the mode. Mode 1 turns on audit and the
    // DBA restriction, mode 2 audit and encryption.
    ini_set_value(INI_ENABLE_AUDIT, 0);
    ini_set_value(INI_RESTRICT_DBA, 0);
    ini_set_value(INI_ENABLE_ENCRYPT, 0);
    sysinfo_rec r{};
    r.page_tail_size = 8;
    r.sec[10] = mode;
    ini_sys_header h = header(8192);
    ASSERT_EQ(ini_sysinfo_adjust_global_ini(nullptr, &h, &r, 0, 0, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(ini_get_value2(nullptr, INI_ENABLE_AUDIT), 1) << (int)mode;
    EXPECT_EQ(ini_get_value2(nullptr, INI_RESTRICT_DBA), mode == 1 ? 1 : 0) << (int)mode;
    EXPECT_EQ(ini_get_value2(nullptr, INI_ENABLE_ENCRYPT), mode == 2 ? 1 : 0) << (int)mode;
  }
}

TEST_F(Derive, SecuritySettingOutOfRangeStopsTheStart) {
  // A reference into the shared catalogue, so the lowered maximum is seen by all code until it is
  // put back at the end. The checks in between are all EXPECTs; an ASSERT would return early and
  // leave 48 behind for later tests.
  kxini_alterable &row = kxini_alter_array_1[INI_PWD_MIN_LEN];
  const udint4 saved = row.max;
  row.max = 48;
  ini_set_value(INI_PWD_MIN_LEN, 8);
  EXPECT_EQ(ini_set_secini(INI_PWD_MIN_LEN, 49), -803);
  EXPECT_EQ(ini_get_value2(nullptr, INI_PWD_MIN_LEN), 8);  // not replaced, not kept silently
  EXPECT_EQ(ini_set_secini(INI_PWD_MIN_LEN, 12), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_PWD_MIN_LEN), 12);
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_PWD_MIN_LEN), 12u);
  EXPECT_TRUE(logged("ini parameter PWD_MIN_LEN changed, the original value 8, new value 12"));
  sysinfo_rec r{};
  r.page_tail_size = 8;
  r.sec[1] = 60;
  ini_sys_header h = header(8192);
  // The same refusal by way of the page record: 60 is above the maximum of 48, the error is passed
  // up, and the loaded flag is still 0 afterwards.
  EXPECT_EQ(ini_sysinfo_adjust_global_ini(nullptr, &h, &r, 0, 0, 0, 1, 0, 0, 0), -803);
  EXPECT_EQ(global_sysinfo_load, 0);
  row.max = saved;
}

TEST_F(Derive, RedoUntilLsnAndRowidCache) {
  // A single character that is not a digit makes the whole text count as 0, even after valid
  // digits. The largest 64-bit number is accepted, and one more gives 0 instead of wrapping.
  const struct {
    const char *text;
    udint8 want;
  } cases[] = {{"", 0},
               {"12345678901234", 12345678901234ull},
               {"123a4", 0},
               {"a", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 0}};
  for (const auto &c : cases) {
    ASSERT_EQ(ini_set_str_value(INI_REDO_UNTIL_LSN, c.text), 0);
    EXPECT_EQ(ini_get_redo_until_lsn(), c.want) << c.text;
  }
  ini_set_value(INI_MAX_EP_SITES, 8);
  ini_set_value(INI_MPP_INI, 1);
  udint2 ep = 0, real = 0, max_ep = 0;
  udint4 max_hp = 0;
  ini_get_old_rowid_info(nullptr, &ep, &real, &max_hp, &max_ep);
  // Eight sites need 3 bits, and the highest site number is 7. Had the later change to 64 been
  // taken up, the second call would not return 3 again.
  EXPECT_EQ(ep, 3);
  EXPECT_EQ(max_ep, 7);
  ini_set_value(INI_MAX_EP_SITES, 64);  // computed once
  udint2 ep2 = 0;
  ini_get_old_rowid_info(nullptr, &ep2, &real, &max_hp, &max_ep);
  EXPECT_EQ(ep2, 3);
}

TEST_F(Derive, ServerKeyFromTheKeyFiles) {
  ASSERT_EQ(ini_set_str_value(INI_SYSTEM_PATH, dir_.c_str()), 0);
  std::vector<udbyte> key(40);
  // Bytes 1 to 40, so the key starts with the sequence 1, 2, 3 that is later searched for in the
  // log.
  for (size_t i = 0; i < key.size(); i++) key[i] = (udbyte)(i + 1);
  const std::string prikey = put("kx_service.prikey", key);
  ASSERT_EQ(chmod(prikey.c_str(), 0600), 0);
  udbyte out[128] = {};
  // len carries the buffer size in and the key length out, so it has to be set again before each
  // call.
  udint4 len = sizeof out;
  ASSERT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), 0);
  EXPECT_EQ(std::vector<udbyte>(out, out + len), key);
  EXPECT_FALSE(logged("group or others"));
  // A key file that others can read is still used; the difference is a line in the log.
  ASSERT_EQ(chmod(prikey.c_str(), 0644), 0);
  len = sizeof out;
  ASSERT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), 0);
  EXPECT_TRUE(logged("group or others"));
  // Neither call may have written the key itself to the log.
  for (const auto &l : lines_) EXPECT_EQ(l.find("\x01\x02\x03"), std::string::npos);
  len = 39;  // does not fit
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), -128);
  EXPECT_TRUE(logged("System information is invalid"));

  // With an external cipher: the length word at 1,024, the bytes at 1,028.
  ASSERT_EQ(ini_set_str_value(INI_EXTERNAL_CRYPTO_NAME, "ext"), 0);
  std::vector<udbyte> cfg(1028 + 5, 0);
  kx_le_put_u32(&cfg[1024], 5);
  memcpy(&cfg[1028], "\x09\x08\x07\x06\x05", 5);
  chmod(put("kx_external.config", cfg).c_str(), 0600);
  len = sizeof out;
  ASSERT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), 0);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(out[0], 9);
  // The length word now claims 8188 bytes, where the file holds 5 and the output buffer 128.
  kx_le_put_u32(&cfg[1024], 8188);
  put("kx_external.config", cfg);
  len = sizeof out;
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), -128);
  // With the flag set the call succeeds with an empty key although the bad length is still in the
  // file, so the flag takes precedence over the key files.
  ini_set_value(INI_USBKEY_FLAG, 1);
  len = sizeof out;
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(nullptr, out, &len), 0);
  EXPECT_EQ(len, 0u);
}

}  // namespace
