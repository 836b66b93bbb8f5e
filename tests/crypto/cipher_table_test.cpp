// Cipher table: lookups, name checks, name lists and size rules.
#include <algorithm>
#include <string>
#include <vector>

#include "crypto_util.h"
#include "err/elog.h"

namespace {

// Pins the built-in cipher table to literal numbers, along with what the lookups, predicates, size
// rules, name checks and name lists derive from its rows. The tests do not use the Layer fixture
// and register no external library, so they see the built-in rows alone. Two helpers serve the
// later tests: LogCapture gathers log lines while it is in scope, and cipher_names turns the
// caller-allocated list interface into strings.
TEST(CipherTable, LookupsByIdAndNameAgreeOnEveryRow) {
  sdint4 n = 0;
  cyt_cipher *rows = cyt_get_syscips(&n);
  ASSERT_EQ(n, 56);
  EXPECT_EQ(cyt_get_syscips_length(), 56);
  for (sdint4 i = 0; i < n; i++) {
    // Comparing addresses means a lookup has to hand out the table's own row. It also rules out
    // duplicates: if two rows shared an id, or a name apart from case, one of them would fail
    // here.
    EXPECT_EQ(cyt_find_cipher_by_id(rows[i].id), &rows[i]) << rows[i].name;
    std::string lower = rows[i].name;
    for (auto &ch : lower) ch = static_cast<char>(tolower(ch));
    EXPECT_EQ(cyt_find_cipher_by_name(lower.c_str()), &rows[i]) << rows[i].name;
  }
  EXPECT_EQ(cyt_find_cipher_by_name("aes256_cbc")->id, 0x802u);
  EXPECT_EQ(cyt_find_cipher_by_id(0x41), &rows[0]);
  EXPECT_EQ(cyt_find_cipher_by_id(5000), nullptr);
  // 0x803 lies between the valid ids 0x802 and 0x804, so a plain range test would miss the gap.
  // AES256 is just the start of several names, and a name has to match in full.
  EXPECT_EQ(cyt_find_cipher_by_id(0x803), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name("AES256"), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name(nullptr), nullptr);
}

TEST(CipherTable, IdSchemeSplitsAlgorithmAndMode) {
  // The second numbering that several callers switch on.
  const struct {
    udint4 id, alg7;
  } cases[] = {{0x42, 0},   {0x81, 1},    {0x101, 2},   {0x201, 4},   {0x401, 8},
               {0x801, 16}, {0x1301, 38}, {0x1000, 32}, {0x880, 17},  {0x900, 18},
               {0x980, 19}, {0xA00, 20},  {0xA80, 21},  {0x1100, 34}, {0x1200, 36}};
  // The shift drops the low seven bits, which hold the mode: 0x1301 is 38 * 128 + 1, so algorithm
  // 38 and mode 1. SM4 ids give 0 because their 0x40 bit is dropped too.
  for (const auto &c : cases) EXPECT_EQ((c.id >> 7) & 0x3FFFFF, c.alg7) << std::hex << c.id;
  EXPECT_EQ(0x60u & CYT_ALG_MASK, 0u);
  EXPECT_EQ(cyt_get_login_cipher_suite_id(0), 0x84u);
  EXPECT_EQ(cyt_get_login_cipher_suite_id(1), 0x804u);
}

TEST(CipherTable, WorkModeNames) {
  // A number without a name, such as 3, reads as UNKNOWN. Higher bits are ignored: 0x141 has the
  // low byte 0x41, which is 65, so SPECIAL.
  const struct {
    udint4 mode;
    const char *name;
  } cases[] = {{0, "DEFAULT"},    {1, "ECB"},        {2, "CBC"},      {4, "CFB"},
               {5, "CFB1"},       {6, "CFB8"},       {8, "OFB"},      {16, "CBC_NOPAD"},
               {32, "ECB_NOPAD"}, {64, "EXTKEY"},    {65, "SPECIAL"}, {66, "SPECIAL"},
               {67, "KEY_ID"},    {68, "SPECIAL"},   {69, "SPECIAL"}, {70, "ZBMM"},
               {3, "UNKNOWN"},    {0x141, "SPECIAL"}};
  for (const auto &c : cases) EXPECT_STREQ(cyt_get_work_mode(c.mode), c.name) << c.mode;
}

TEST(CipherTable, Predicates) {
  auto by = [](const char *n) { return cyt_find_cipher_by_name(n); };
  // The no-padding CBC mode answers 0 although it is chained, so 0 does not tell a caller that no
  // IV plays a part.
  EXPECT_EQ(cyt_cipher_need_iv(by("AES128_CBC_NOPAD")), 0);
  EXPECT_EQ(cyt_cipher_need_iv(by("AES128_CBC")), 1);
  EXPECT_EQ(cyt_cipher_need_iv(by("AES128_ECB")), 0);
  EXPECT_EQ(cyt_cipher_is_ECB(by("SM4_ECB_NOPAD")), 1);
  EXPECT_EQ(cyt_cipher_is_ECB(by("SM4_CBC")), 0);
  EXPECT_EQ(cyt_cipher_is_encrypt(by("RC4")), 1);
  EXPECT_EQ(cyt_cipher_is_sym_block_encrypt(by("RC4")), 0);
  EXPECT_EQ(cyt_cipher_is_hash(by("SM3")), 1);
  EXPECT_EQ(cyt_cipher_is_encrypt(by("SM3")), 0);
  EXPECT_EQ(cyt_cipher_is_nopad(by("DES_CBC_NOPAD")), 1);
  EXPECT_EQ(cyt_cipher_is_nopad(by("DES_CFB")), 0);

  // Modes only external libraries declare.
  cyt_cipher ext = {5001, "X", 4, 0, 32, 0, 68, nullptr};
  // The work mode overrides the type: type 4 is that of a hash, but mode 68 makes the row a
  // hash_auth instead.
  EXPECT_EQ(cyt_cipher_is_hash(&ext), 0);
  EXPECT_EQ(cyt_cipher_is_hash_auth(&ext), 1);
  ext.work_mode = 64;
  EXPECT_EQ(cyt_cipher_is_nopad(&ext), 1);
  EXPECT_EQ(cyt_cipher_is_extkey(&ext), 1);
  ext.work_mode = 0x145;  // only the low byte counts
  EXPECT_EQ(cyt_check_update_key(&ext), 1);
  EXPECT_EQ(cyt_cipher_is_storekey(&ext), 0);
  ext.type = 5;
  EXPECT_EQ(cyt_cipher_is_hmac(&ext), 1);
  EXPECT_EQ(cyt_cipherid_is_zbmm(0x802), 0);
  EXPECT_EQ(cyt_cipherid_is_zbmm(9999), 0);
}

TEST(CipherTable, TextColumnAndLobSizes) {
  // Padding adds between one byte and a whole block: 32 bytes of AES give 48, 31 give 32 and none
  // give 16. Stream modes, and whole blocks without padding, keep their length. Near the 32-bit
  // limit 0xFFFFFFF0 plus a 16-byte block would wrap, so the size is unknown, while the 8-byte DES
  // block still fits and gives 0xFFFFFFF8.
  const struct {
    udint4 id, len, size;
  } text[] = {{0x802, 32, 48},
              {0x802, 31, 32},
              {0x804, 31, 31},
              {0x42, 0, 16},
              {0x41, 17, 32},
              {0x44, 5, 5},
              {0x50, 32, 32},
              {0x1000, 7, 7},
              {0x81, 8, 16},
              {0x1302, 7, 8},
              {0x805, 3, 3},
              {0x820, 32, 32},
              {0x900, 10, CYT_SIZE_UNKNOWN},
              {0x43, 1, CYT_SIZE_UNKNOWN},
              {0x803, 1, CYT_SIZE_UNKNOWN},
              {6000, 1, CYT_SIZE_UNKNOWN},
              {0x802, 0xFFFFFFF5u, CYT_SIZE_UNKNOWN},
              {0x42, 0xFFFFFFF0u, CYT_SIZE_UNKNOWN},
              {0x81, 0xFFFFFFF0u, 0xFFFFFFF8u}};
  for (const auto &c : text)
    EXPECT_EQ(cyt_get_cipher_text_size(c.id, c.len), c.size) << std::hex << c.id << " " << c.len;

  // 16 bytes under 0x802 become 32, the flag 'M' adds 4 and the SHA256 digest adds 32.
  EXPECT_EQ(cyt_get_cipher_hash_col_size(0x802, 0x900, 16, 'M'), 32u + 4 + 32);
  EXPECT_EQ(cyt_get_cipher_hash_col_size(0x802, 0xFFFFFFFF, 16, 'N'), 32u);
  // Cipher 0x804 keeps the length at 10, so the rest is the digest. An id that is no hash adds 0
  // and does not make the size unknown.
  const struct {
    udint4 hash, add;
  } digests[] = {{0x880, 28},  {0x900, 32},  {0xA80, 32}, {0x980, 48}, {0xA00, 64},
                 {0x1100, 16}, {0x1200, 20}, {0x802, 0},  {7000, 0}};
  for (const auto &d : digests)
    EXPECT_EQ(cyt_get_cipher_hash_col_size(0x804, d.hash, 10, 'N'), 10 + d.add) << d.hash;

  // A first byte of 1 marks an in-row value, whose 13-byte head is not encrypted: 100 - 13 = 87
  // bytes are padded to 96. Otherwise the length stays 100, plus 4 under 'M'.
  udbyte inrow[1] = {1}, plain[1] = {0};
  EXPECT_EQ(cyt_get_lob_size(0x801, 0xFFFFFFFF, 100, inrow, 'N'), 13u + 96);
  EXPECT_EQ(cyt_get_lob_size(0x801, 0xFFFFFFFF, 100, plain, 'M'), 104u);
  EXPECT_EQ(cyt_get_lob_size(0x801, 0xFFFFFFFF, 100, plain, 'N'), 100u);
  // A head shorter than the in-row head is not subtracted into a wrap.
  EXPECT_EQ(cyt_get_lob_size(0x801, 0xFFFFFFFF, 5, inrow, 'N'), 5u);
}

// The text is read as word, key bits and mode. The word itself is not checked, so xyz-192-ofb
// gives 0x400 + 8, and cfb and cfb128 both mean mode 4.
TEST(CipherTable, AesCipherFromText) {
  const struct {
    const char *text;
    sdint4 id;
  } cases[] = {{"aes-256-cfb8", 0x806}, {"AES-128-CFB128", 0x204},
               {"aes-128-cfb", 0x204},  {"xyz-192-ofb", 0x408},
               {"aes-192-ECB", 0x401},  {"aes-256-cbc", 0x802},
               {"aes-128-cfb1", 0x205}, {"aes-512-cbc", -1},
               {"aes-128-cbcx", -1},    {"aes-128", -1},
               {"aes128cbc", -1},       {"aes-128-", -1},
               {"aes-12-cbc", -1},      {"", -1}};
  for (const auto &c : cases) EXPECT_EQ(cyt_get_aes_cipher(c.text), c.id) << c.text;
  EXPECT_EQ(cyt_get_aes_cipher(nullptr), -1);
}

TEST(CipherTable, EncryptNameChecks) {
  udint4 id = 0, ext = 99;
  EXPECT_EQ(cyt_check_encrypt_name("  AES128_ECB  ", 32, &id), 1);
  EXPECT_EQ(id, 0x201u);
  // The plain check refuses names without padding; the _low variant takes them when its last
  // argument is 1.
  EXPECT_EQ(cyt_check_encrypt_name("AES128_ECB_NOPAD", 32, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name_low("AES128_ECB_NOPAD", 32, &id, &ext, 1), 1);
  EXPECT_EQ(id, 0x220u);
  EXPECT_EQ(ext, 0u);
  EXPECT_EQ(cyt_check_encrypt_name_low("aes128_cbc", 16, &id, &ext, 0), 1);
  EXPECT_EQ(ext, 16u);
  // The number is the longest key allowed, in bytes: AES256 needs 32, so 16 refuses it. SHA256
  // fails because it is a hash.
  EXPECT_EQ(cyt_check_encrypt_name("AES256_CBC", 16, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name("SHA256", 256, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name("RC4", 16, &id), 1);
  EXPECT_EQ(cyt_check_external_encrypt_name("SM4_CBC", 16, &id), 1);
  EXPECT_EQ(id, 0x42u);

  const std::string blanks(130, ' ');
  const char *bad[] = {"", "   ", "NO_SUCH_CIPHER", nullptr};
  for (const char *b : bad) EXPECT_EQ(cyt_check_encrypt_name(b, 256, &id), 0) << (b ? b : "null");
  // 255 bytes with blanks around a real name pass; 256 do not.
  std::string padded = std::string(120, ' ') + "DES_CBC" + std::string(128, ' ');
  ASSERT_EQ(padded.size(), 255u);
  EXPECT_EQ(cyt_check_encrypt_name(padded.c_str(), 8, &id), 1);
  EXPECT_EQ(cyt_check_encrypt_name((padded + " ").c_str(), 8, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name(std::string(129, 'A').c_str(), 256, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name((blanks + "X").c_str(), 256, &id), 0);
}

TEST(CipherTable, HashNameChecks) {
  udint4 id = 0, size = 0;
  EXPECT_EQ(cyt_check_hash_name(" SHA256 ", 64, &id, &size), 1);
  EXPECT_EQ(id, 0x900u);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(cyt_check_hash_name("sm3", 32, &id, &size), 1);
  // For hashes the limit is on the digest, and SHA512 has 64 bytes.
  EXPECT_EQ(cyt_check_hash_name("SHA512", 63, &id, &size), 0);
  EXPECT_EQ(cyt_check_hash_name("AES128_CBC", 64, &id, &size), 0);
  std::string long_name = "MD5" + std::string(253, ' ');
  ASSERT_EQ(long_name.size(), 256u);
  EXPECT_EQ(cyt_check_hash_name(long_name.c_str(), 64, &id, &size), 0);
  long_name.pop_back();
  EXPECT_EQ(cyt_check_hash_name(long_name.c_str(), 64, &id, &size), 1);
  EXPECT_EQ(cyt_is_hash_inner("inner"), 1);
  EXPECT_EQ(cyt_is_hash_inner("INNERX"), 0);
}

// The hook keeps this object's address, so it must not be copied or moved while in use. Two must
// not overlap either, because the destructor sets the hook to null and does not restore an earlier
// one.
struct LogCapture {
  std::vector<std::pair<sdint4, std::string>> lines;
  static void hook(sdint4 level, const char *line, void *ctx) {
    static_cast<LogCapture *>(ctx)->lines.emplace_back(level, line);
  }
  LogCapture() { elog_set_line_hook(hook, this); }
  ~LogCapture() { elog_set_line_hook(nullptr, nullptr); }
  bool has(sdint4 level, const std::string &text) const {
    for (const auto &l : lines)
      if (l.first == level && l.second.find(text) != std::string::npos) return true;
    return false;
  }
};

// A built-in hash name is refused as a setting: the call warns and falls back to the id passed
// second, or to SHA512 with a second message when that id is 0. A null or empty name counts as not
// set and logs nothing. Each block has its own LogCapture, so its line count starts at zero.
TEST(CipherTable, PasswordHashRefusesBuiltInNames) {
  {
    LogCapture log;
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id("SHA256", 0), 0xA00u);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.has(ELOG_WARNING, "Invalid AUTH_ENCRYPT_NAME, ignore it."));
    EXPECT_TRUE(log.has(ELOG_INFO, "Using SHA512 as password hash!"));
  }
  {
    LogCapture log;
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id("", 0x900), 0x900u);
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id(nullptr, 0x900), 0x900u);
    EXPECT_TRUE(log.lines.empty());
  }
  {
    LogCapture log;
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id("MD5", 0x980), 0x980u);
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

std::vector<std::string> cipher_names(udint4 flags) {
  // This capacity is an upper bound, counted before hashes are left out: for flags 0 it is 56,
  // while 49 names come back.
  sdint4 cap = dll_cyt_lst_len(flags);
  std::vector<std::vector<char>> store(static_cast<size_t>(cap),
                                       std::vector<char>(CYT_NAME_LIST_ITEM_SIZE));
  std::vector<char *> ptrs;
  for (auto &s : store) ptrs.push_back(s.data());
  sdint4 n = -1;
  dll_cyt_get_cipher_name(&n, ptrs.data(), flags);
  std::vector<std::string> out;
  for (sdint4 i = 0; i < n; i++) out.emplace_back(ptrs[static_cast<size_t>(i)]);
  return out;
}

TEST(CipherTable, NameListsByPadFlag) {
  // The low half of the flags picks the source, with 1 for library ciphers and 2 for both sources.
  // The high half picks the padding, so 0x20001 splits into 2 and 1.
  EXPECT_EQ(dll_cyt_lst_len(0), 56);
  EXPECT_EQ(dll_cyt_lst_len(1), 0);
  EXPECT_EQ(dll_cyt_lst_len(2), 56);
  EXPECT_EQ(dll_cyt_lst_len(3), 0);
  EXPECT_EQ(cyt_get_pad_flag(0x20001), 2);
  EXPECT_EQ(cyt_get_list_flag(0x20001), 1);

  // The 14 names without padding and the 35 others make 49 ciphers, and 7 hashes bring the table
  // to 56. RC4 is among the 35 although it pads nothing.
  auto nopad = cipher_names(1u << 16);
  ASSERT_EQ(nopad.size(), 14u);
  EXPECT_EQ(nopad.front(), "SM4_ECB_NOPAD");
  EXPECT_EQ(nopad.back(), "AES256_CBC_NOPAD");
  auto padded = cipher_names(2u << 16);
  EXPECT_EQ(padded.size(), 35u);
  EXPECT_NE(std::find(padded.begin(), padded.end(), "RC4"), padded.end());
  EXPECT_EQ(cipher_names(0).size(), 49u);
  EXPECT_EQ(cipher_names(1).size(), 0u);  // no external library

  std::vector<std::vector<char>> store(56, std::vector<char>(CYT_NAME_LIST_ITEM_SIZE));
  std::vector<char *> ptrs;
  for (auto &s : store) ptrs.push_back(s.data());
  sdint4 n = 0;
  dll_cyt_get_hash_name(&n, ptrs.data(), 0);
  ASSERT_EQ(n, 7);
  const char *want[] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SM3"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(ptrs[static_cast<size_t>(i)], want[i]);
  dll_cyt_get_hash_name(&n, ptrs.data(), 1);
  EXPECT_EQ(n, 0);
}

}  // namespace
