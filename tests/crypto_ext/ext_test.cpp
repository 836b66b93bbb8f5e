// External cipher libraries: the test plug-ins of tools/cipher_plugins
// loaded from a folder of the test's own, each bad one refused with its
// message, the good one's ciphers against the openssl command, the folder
// choice, and the storage services over built-in and plug-in ciphers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "err/elog.h"
#include "tests/crypto/crypto_util.h"
#include "tests/support/env.h"
#include "tests/support/temp.h"

namespace {

using cyt_test::bytes;

std::string plugin(const std::string &variant) {
  return std::string(ZQL_BINARY_DIR) + "/cipher_plugins/libzqlplg_" + variant + ".so";
}

// The hook is a plain function that cannot capture the fixture, so the lines are kept in a global
// that SetUp empties for each test.
std::vector<std::string> g_lines;
void on_line(sdint4 level, const char *line, void *) {
  if (level >= ELOG_ERROR) g_lines.push_back(line);
}

bool logged(const std::string &part) {
  for (const auto &l : g_lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Each test builds its own plug-in folder, calls start() on it and reads the registry; stop() or
// TearDown shuts the layer down.
class Ext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    g_lines.clear();
    elog_set_line_hook(on_line, nullptr);
  }
  void TearDown() override {
    // The layer goes down first, while the hook is still in place; then the hook and the folder
    // setting are cleared so that nothing reaches the next test.
    stop();
    elog_set_line_hook(nullptr, nullptr);
    cyt_ext_set_cipher_path(nullptr);
  }
  // A folder holding copies of the variants' libraries.
  std::string folder(const std::string &name, const std::vector<std::string> &variants) {
    const std::string d = dir_ / name;
    mkdir(d.c_str(), 0700);
    for (const auto &v : variants) {
      // Working on copies lets a test rename a library or change its mode without touching the
      // build's own files.
      const std::string cmd = "cp " + plugin(v) + " " + d + "/";
      EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    return d;
  }
  void start(const std::string &cipher_path) {
    // The path has to be set before cyt_sys_init, which loads the libraries from it.
    cyt_ext_set_cipher_path(cipher_path.c_str());
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    // A failed assertion above returns from start() before this line, so stop() does not destroy a
    // layer that never came up.
    started_ = true;
  }
  // May be called repeatedly: tests stop early to look at the state afterwards, and TearDown calls
  // it again.
  void stop() {
    if (started_) cyt_sys_destroy(nullptr);
    started_ = false;
  }
  static bool accepted(udint4 id) { return cyt_find_cipher_by_id(id) != nullptr; }
  // Walks the registry's list of refused ciphers. An id can be accepted and refused at once, when
  // two libraries offer it and one wins.
  static bool refused(udint4 id) {
    for (cyt_ext_node *n = cyt_get_external_ciphers()->refused.first; n; n = n->next)
      if (static_cast<cyt_cipher *>(n->item)->id == id) return true;
    return false;
  }

  testsupport::TempDir dir_{"cyt_ext"};
  // KX_HOME gets no value here, since a missing CIPHER_PATH falls back to it and the developer's
  // own libraries could be loaded.
  testsupport::EnvGuard home_{"KX_HOME", std::nullopt};
  bool started_ = false;
};

TEST_F(Ext, EachBadPluginIsRefusedWithItsMessage) {
  start(folder("libs", {"good", "bad_id", "bad_name", "bad_nocleanup", "bad_ext", "bad_keyid",
                        "bad_extkey", "name_only"}));
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  EXPECT_EQ(reg->loaded, 1);
  // Every library but the one without cipher_cleanup.
  EXPECT_EQ(reg->libs.count, 7);
  for (cyt_ext_node *n = reg->libs.first; n; n = n->next)
    EXPECT_STRNE(static_cast<cyt_crypto *>(n->item)->file_name, "libzqlplg_bad_nocleanup.so");
  // The id is on neither list: a library without cipher_cleanup is dropped as a whole, before its
  // ciphers are considered one by one.
  EXPECT_FALSE(accepted(5251));
  EXPECT_FALSE(refused(5251));

  struct row {
    udint4 id;
    bool ok;
    const char *message;  // a part of its ERROR line, or null
  };
  // Refusal is per cipher, not per library: bad_id loses 4999 but keeps 5101. The messages are
  // matched as substrings, so the text in front of them in the log line does not matter.
  const row rows[] = {
      {5001, true, nullptr},
      {5002, true, nullptr},
      {5003, true, nullptr},
      {5004, true, nullptr},
      {5005, true, nullptr},
      {5006, true, nullptr},
      {4999, false,
       "Load external cipher 'EXT_LOW_ID' (id:4999) in file "
       "'libzqlplg_bad_id.so' failed. Id has been used."},
      {5101, true, nullptr},
      {5201, false,
       "Load external cipher 'aes128_cbc' (id:5201) in file "
       "'libzqlplg_bad_name.so' failed. Name has been used."},
      {5202, true, nullptr},
      {5301, false,
       "(id:5301) in file 'libzqlplg_bad_ext.so' failed. Extend_size must be "
       "less than or equal to 256."},
      {5302, false,
       "Load external cipher 'EXT_TRANS_NOFN' (id:5302) in file "
       "'libzqlplg_bad_ext.so' failed. No necessary functions."},
      {5401, false, nullptr},  // KEY_ID without the key-id entries: no message
      {5501, false,
       "load external cipher 'EXT_EK12' (id:5501) in work mode(64) in file "
       "'libzqlplg_bad_extkey.so' fail, blk_size(12) error."},
      {5502, true, nullptr},
      {5601, true, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.id);
    // Here each id must be on exactly one of the two lists, so both are checked.
    EXPECT_EQ(accepted(r.id), r.ok);
    EXPECT_EQ(refused(r.id), !r.ok);
    if (r.message) {
      EXPECT_TRUE(logged(r.message)) << r.message;
    }
  }
  // This is the cipher that is refused without a message; its name must not turn up in any error
  // line.
  EXPECT_FALSE(logged("EXT_KID_NOFN"));
  // Found by name as built-in ciphers are.
  ASSERT_NE(cyt_find_cipher_by_name("ext_aes256_cbc"), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name("ext_aes256_cbc")->id, 5001u);

  // Libraries by name and kind; the one with a name but no kind has none.
  EXPECT_NE(cyt_find_crypto("OSSL_CARD", 1), nullptr);
  EXPECT_EQ(cyt_find_crypto("ossl_card", 2), nullptr);
  EXPECT_EQ(cyt_find_crypto("nameonly", 1), nullptr);
  EXPECT_EQ(cyt_find_crypto("", 1), nullptr);
  // The length counts all seven loaded libraries, while the name list below returns only two. The
  // caller must size its array by the length and then read no more than n entries.
  EXPECT_EQ(dll_cyt_get_crypto_len(), 7);
  std::vector<std::vector<char>> store(7, std::vector<char>(CYT_NAME_LIST_ITEM_SIZE));
  std::vector<char *> names;
  // The pointers lead into the inner vectors, so store must not be resized while names is in use.
  for (auto &s : store) names.push_back(s.data());
  sdint4 n = 0;
  dll_cyt_get_crypto_name(&n, names.data());
  std::vector<std::string> got(names.begin(), names.begin() + n);
  // Directory order is not fixed, so the names are sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"low_id_card", "ossl_card"}));

  stop();
  // The registry itself outlives the shutdown, so the pointer taken at the start can still be
  // read.
  EXPECT_EQ(reg->loaded, 0);
  EXPECT_EQ(cyt_find_cipher_by_id(5001), nullptr);
}

TEST_F(Ext, SameIdInTwoLibrariesKeepsTheFirst) {
  start(folder("dup", {"good", "dup"}));
  ASSERT_TRUE(accepted(5001));
  // Directory order decides which comes first; the second is refused.
  const std::string first = cyt_find_cipher_by_id(5001)->name;
  const std::string second = first == "EXT_DUP" ? "EXT_AES256_CBC" : "EXT_DUP";
  // The file name stands between the two parts of the message and depends on which library came
  // first, so the parts are looked for separately.
  EXPECT_TRUE(logged("Load external cipher '" + second + "' (id:5001)"));
  EXPECT_TRUE(logged("failed. Name has been used."));
  // The id is now both accepted, from the first library, and refused, from the second.
  EXPECT_TRUE(refused(5001));
}

// The good library's ciphers give what the openssl command gives.
TEST_F(Ext, GoodLibraryCiphersMatchOpenssl) {
  start(folder("libs", {"good"}));
  // cyt_do_encrypt is given no IV, so the command gets sixteen zero bytes to match it.
  const bytes key = cyt_test::pattern(32, 3), iv(16, 0);
  // The lengths cover empty input, a partial block, one full block and several blocks. CBC padding
  // adds 1 to 16 bytes, so 0 gives 16, 16 gives 32 and 100 gives 112, all within the len + 32 of
  // room.
  for (size_t len : {0u, 1u, 16u, 100u}) {
    SCOPED_TRACE(len);
    const bytes plain = cyt_test::pattern(len, 9);
    bytes want, got(len + 32), back(len + 32);
    ASSERT_TRUE(cyt_test::openssl_enc("aes-256-cbc", key, &iv, false, false, plain, &want));
    const sdint4 n =
        cyt_do_encrypt(nullptr, 5001, key.data(), 32, plain.data(), static_cast<udint4>(len),
                       got.data(), static_cast<udint4>(got.size()));
    // A negative result is an error code and would become a huge size in the resize below, so the
    // test ends here.
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, want);
    const sdint4 m =
        cyt_do_decrypt(nullptr, 5001, key.data(), 32, got.data(), static_cast<udint4>(got.size()),
                       back.data(), static_cast<udint4>(back.size()));
    ASSERT_EQ(m, static_cast<sdint4>(len));
    back.resize(len);
    EXPECT_EQ(back, plain);
  }
  const bytes data = cyt_test::pattern(77, 5);
  bytes want;
  ASSERT_TRUE(cyt_test::run_over("openssl dgst -sha256 -binary", data, &want));
  udbyte md[64];
  // The return value is the digest length, 32 for SHA-256, not the size of the buffer.
  ASSERT_EQ(cyt_hash_gen_digest(5002, data.data(), 77, md, sizeof md), 32);
  EXPECT_EQ(bytes(md, md + 32), want);
  ASSERT_TRUE(cyt_test::run_over(
      "openssl dgst -sha256 -binary -mac HMAC -macopt hexkey:" + testsupport::hex(key), data,
      &want));
  ASSERT_EQ(cyt_hash_mac_gen_digest(5003, key.data(), 32, data.data(), 77, md, sizeof md), 32);
  EXPECT_EQ(bytes(md, md + 32), want);
  udbyte r1[32] = {}, r2[32] = {};
  EXPECT_EQ(cyt_rand_bytes("ossl_card", r1, 32), 1);
  EXPECT_EQ(cyt_rand_bytes("ossl_card", r2, 32), 1);
  EXPECT_NE(bytes(r1, r1 + 32), bytes(r2, r2 + 32));
  EXPECT_EQ(cyt_check_external_encryption_algrorithm(nullptr, cyt_find_cipher_by_id(5001)), 0);
  EXPECT_EQ(cyt_check_external_hash_algrorithm(nullptr, cyt_find_cipher_by_id(5002)), 0);
}

// The folder: an existing CIPHER_PATH alone; a missing or relative one
// falls back to KX_HOME's; a path over 256 bytes is skipped.
TEST_F(Ext, FolderChoice) {
  // The two folders hold different libraries, so the ids tell which one was used: 5101 comes from
  // bad_id in cfg, 5001 from the good library under KX_HOME.
  const std::string cfg = folder("cfg", {"bad_id"});
  const std::string home = dir_ / "home";
  mkdir(home.c_str(), 0700);
  mkdir((home + "/bin").c_str(), 0700);
  const std::string kxdir = home + "/bin/external_crypto_libs";
  mkdir(kxdir.c_str(), 0700);
  ASSERT_EQ(system(("cp " + plugin("good") + " " + kxdir + "/").c_str()), 0);
  testsupport::EnvGuard kx("KX_HOME", home);
  struct row {
    std::string cipher_path;
    udint4 present, absent;
  };
  const row rows[] = {
      {cfg, 5101, 5001},
      {cfg + "/", 5101, 5001},
      {dir_ / "missing", 5001, 5101},
      {"cfg", 5001, 5101},  // relative: never the working directory
  };
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // From here the relative name "cfg" would lead to a real folder if the working directory
  // counted, which gives the last row its meaning.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.cipher_path);
    start(r.cipher_path);
    EXPECT_TRUE(accepted(r.present));
    EXPECT_FALSE(accepted(r.absent));
    stop();
  }
  // The old directory is restored before the fixture removes the temporary one.
  ASSERT_EQ(chdir(cwd), 0);

  // dir + "/" + name longer than 256: not loaded.
  const std::string lng = folder("l", {});
  // The name makes the full path exactly 257 characters. With a folder path of 40 there are 213
  // x's, so 40 + 1 + 213 + 3 = 257. Dropping one x below gives 256, which still loads.
  const std::string name = std::string(256 - lng.size() - 1 - 3 + 1, 'x') + ".so";
  ASSERT_EQ(system(("cp " + plugin("good") + " " + lng + "/" + name).c_str()), 0);
  start(lng);
  EXPECT_EQ(cyt_get_external_ciphers()->libs.count, 0);
  stop();
  ASSERT_EQ(system(("mv " + lng + "/" + name + " " + lng + "/" + name.substr(1)).c_str()), 0);
  start(lng);
  EXPECT_EQ(cyt_get_external_ciphers()->libs.count, 1);
  stop();
  // A library others may write is not loaded.
  const std::string open_dir = folder("open", {"good"});
  chmod((open_dir + "/libzqlplg_good.so").c_str(), 0777);
  start(open_dir);
  EXPECT_EQ(cyt_get_external_ciphers()->libs.count, 0);
}

// ---- storage services ----

bytes page(udbyte type, udint4 oid, udint2 a = 1, udint2 b = 2, udint4 c = 3) {
  bytes p(64, 0);
  kx_le_put_u16(p.data(), a);
  kx_le_put_u16(p.data() + 2, b);
  kx_le_put_u32(p.data() + 4, c);
  p[20] = type;
  kx_le_put_u32(p.data() + 58, oid);
  return p;
}

TEST(ExtStore, PageKindsAndKeys) {
  struct row {
    udbyte type;
    udint4 oid;
    udint4 kind;
  };
  // For type 21 the object id decides the kind: 5 gives kind 4 and 100 gives kind 1. The other
  // types are tried with id 0 only.
  const row rows[] = {
      {21, 100, 1},        {21, 5, 4},          {21, 0x0200006F, 4}, {21, 0x02000400, 4},
      {21, 0x01000010, 4}, {21, 0x020003E7, 1}, {17, 0, 2},          {33, 0, 2},
      {30, 0, 3},          {34, 0, 5},          {18, 0, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.oid));
    udint4 kind = 0, oid = 0;
    bytes p = page(r.type, r.oid);
    EXPECT_EQ(cyt_get_enc_obj(p.data(), &kind, &oid), r.type);
    EXPECT_EQ(kind, r.kind);
  }
  udint4 kind = 0, oid = 0;
  cyt_get_enc_obj(page(34, 0, 7, 9).data(), &kind, &oid);
  // For type 34 the object id comes from the first two fields, not from offset 58: 7 and 9 give
  // 0x00070009.
  EXPECT_EQ(oid, 7u << 16 | 9u);
  // The block number packs the three fields as 16, 16 and 32 bits: 1, 2 and 3 give
  // 0x0001000200000003.
  EXPECT_EQ(cyt_get_enc_blkno(page(20, 0, 1, 2, 3).data()), 1ull << 48 | 2ull << 32 | 3ull);

  cyt_cipher z{5999, "Z", 1, 16, 16, 0, CYT_MODE_ZBMM, nullptr};
  udbyte key[16];
  // The fill makes it visible whether a call wrote to the key at all.
  memset(key, 0xAA, sizeof key);
  sdint4 plain = -1;
  EXPECT_EQ(cyt_generate_zbmm_key(&z, page(18, 0).data(), key, &plain), 0);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(bytes(key, key + 16), bytes(16, 0xAA));  // no key written
  // The 16-byte key is the kind (4 for object 5), the object id and the 64-bit block number, one
  // after the other.
  EXPECT_EQ(cyt_generate_zbmm_key(&z, page(21, 5, 1, 2, 3).data(), key, &plain), 0);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(kx_le_get_u32(key), 4u);
  EXPECT_EQ(kx_le_get_u32(key + 4), 5u);
  EXPECT_EQ(kx_le_get_u64(key + 8), 1ull << 48 | 2ull << 32 | 3ull);
  // Without a page the key is zeroed, and the caller may pass null for the plain flag.
  EXPECT_EQ(cyt_generate_zbmm_key(&z, nullptr, key, nullptr), 0);
  EXPECT_EQ(bytes(key, key + 16), bytes(16, 0));
  cyt_generate_zbmm_rlogkey(key, 0x1122334455667788ull);
  EXPECT_EQ(kx_le_get_u64(key), 0u);
  EXPECT_EQ(kx_le_get_u64(key + 8), 0x1122334455667788ull);

  udbyte slice[9];
  cyt_write_key(0x0102, 0x0304, 0x05060708, slice);
  cyt_update_store_slice_id(9, slice);
  // The fields are written little-endian, 0x0102 as 02 01 and 0x05060708 as 08 07 06 05; the slice
  // number then goes into the ninth byte.
  EXPECT_EQ(testsupport::hex(bytes(slice, slice + 9)), "020104030807060509");
  // A built-in id has no slice key: the key stays as it was.
  memset(slice, 0x55, sizeof slice);
  EXPECT_EQ(cyt_get_extkey(0x802, 1, 2, 3, slice), 0);
  EXPECT_EQ(bytes(slice, slice + 9), bytes(9, 0x55));
}

class ExtLayer : public Ext {};

TEST_F(ExtLayer, BlockChecksAndTheCardTest) {
  start(folder("libs", {"good"}));
  const bytes key = cyt_test::pattern(32, 1);
  struct row {
    const char *what;
    udint4 id, slice;
    sdint4 strict, want;
  };
  // The strict flag turns AES256_CBC on 64-byte slices from a pass into CYT_ERR_CT_LEN. AES256_CFB
  // passes either way, as a stream mode can keep the output as long as the input.
  const row rows[] = {
      {"AES256_CBC slice 64", 0x802, 64, 0, 0},
      {"AES256_CBC slice 64 strict", 0x802, 64, 1, CYT_ERR_CT_LEN},
      {"AES256_CBC slice 16", 0x802, 16, 0, CYT_ERR_BLOCK_CHECK},
      {"AES256_CFB slice 64", 0x804, 64, 0, 0},
      {"AES256_CFB slice 64 strict", 0x804, 64, 1, 0},
      {"AES256_ECB no slice", 0x801, 0, 0, 0},
      {"AES256_ECB_NOPAD no slice", 0x820, 0, 0, 0},
      {"unknown id", 4321, 0, 0, CYT_ERR_NO_CIPHER},
      {"SHA256 is no cipher", 0x900, 0, 0, CYT_ERR_NO_CIPHER},
      {"plug-in AES no slice", 5001, 0, 0, 0},
      {"plug-in key ids", 5005, 0, 0, 0},
      {"transport cipher on slices", 5004, 64, 0, CYT_ERR_BLOCK_CHECK},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(cyt_check_block_algrorithm(nullptr, key.data(), 32, r.id, r.slice, r.strict), r.want);
  }
  // An empty key: no test at all, even for an unknown id.
  const udbyte none[32] = {};
  cyt_check_encrypt_card(nullptr, none, 32, 4321, 0);
  cyt_check_encrypt_card(nullptr, key.data(), 32, 0x802, 64);
  // A failed check ends the process instead of returning a code. The death test runs it in a child
  // process and matches its error output, so this test carries on.
  EXPECT_DEATH(cyt_check_encrypt_card(nullptr, key.data(), 32, 4321, 0),
               "Server block encrypt error!");
}

TEST_F(ExtLayer, KeyIdsUpdateStateAndUserCheck) {
  start(folder("libs", {"good"}));
  const cyt_cipher *kid = cyt_find_cipher_by_id(5005);
  ASSERT_NE(kid, nullptr);
  udbyte key[128];
  udint4 len = 0;
  // For a cipher with key ids the result is an id held by the library, which has to be given back
  // with cyt_free_kid.
  EXPECT_EQ(cyt_generate_key(nullptr, kid, key, sizeof key, &len), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(cyt_free_kid(kid, key, len), 0);
  {
    // The test library reads these variables: an id of 16 bytes instead of 32 must be refused. The
    // guards end with the block, so the later calls behave normally.
    testsupport::EnvGuard l("ZQL_TEST_KID_LEN", "16");
    EXPECT_EQ(cyt_generate_kid(kid, key, sizeof key, &len), CYT_ERR_KID_GEN);
    testsupport::EnvGuard f("ZQL_TEST_KID_FREE_FAIL", "1");
    // The error changes from KID_GEN to KID_FREE, which shows that an id of the wrong length is
    // given back before the call fails, and that a failure to do so is the one reported.
    EXPECT_EQ(cyt_generate_kid(kid, key, sizeof key, &len), CYT_ERR_KID_FREE);
    EXPECT_EQ(cyt_free_kid(kid, key, 32), CYT_ERR_KID_FREE);
  }
  // A random key of the cipher's key size, from the library's alphabet.
  const cyt_cipher *aes = cyt_find_cipher_by_id(5001);
  EXPECT_EQ(cyt_generate_key("ossl_card", aes, key, sizeof key, &len), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(cyt_generate_key(nullptr, aes, key, 16, &len), -1);  // no room

  const udbyte data[4] = {1, 2, 3, 4}, t1[2] = {0xFF, 0x0F};
  udbyte out[4];
  // The data is XORed with t1, repeated as needed: 01^FF = fe, 02^0F = 0d, 03^FF = fc, 04^0F = 0b.
  EXPECT_EQ(cyt_do_update(nullptr, 5006, t1, 2, nullptr, 0, data, 4, out), 1);
  EXPECT_EQ(testsupport::hex(bytes(out, out + 4)), "fe0dfc0b");
  // An empty t1 is refused, and so is a built-in cipher in the next call.
  EXPECT_EQ(cyt_do_update(nullptr, 5006, t1, 0, nullptr, 0, data, 4, out), -1);
  EXPECT_EQ(cyt_do_update(nullptr, 0x802, t1, 2, nullptr, 0, data, 4, out), -1);

  EXPECT_EQ(cyt_get_state(), 0);
  // The result says whether the state changed: 1 the first time, 0 when the same value is set
  // again.
  EXPECT_EQ(cyt_set_state(3), 1);
  EXPECT_EQ(cyt_set_state(3), 0);
  EXPECT_EQ(cyt_get_state(), 3);

  EXPECT_EQ(cyt_enc_obj_user_check(5001, "alice", "alice", nullptr), 0);
  EXPECT_EQ(cyt_enc_obj_user_check(5001, "alice", "bob", nullptr), CYT_ERR_USER_CHECK);
  // Two null names count as a match, but an unknown cipher id fails even when the names are equal.
  EXPECT_EQ(cyt_enc_obj_user_check(5001, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cyt_enc_obj_user_check(4321, "a", "a", nullptr), CYT_ERR_USER_CHECK);
  EXPECT_EQ(cyt_enc_obj_user_free(5001, nullptr), 0);
  stop();
  // Shutting down puts the state back to 0, so a later start does not inherit the 3.
  EXPECT_EQ(cyt_get_state(), 0);
}

}  // namespace
