// The wallet reader over fixtures written from the file layout, and the
// generic file head.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "err/elog.h"
#include "pub/kxfile.h"
#include "pub/mout.h"
#include "tests/crypto/crypto_util.h"
#include "tests/support/bounded.h"
#include "tests/support/env.h"
#include "tests/support/temp.h"
#include "tests/wallet/wallet_writer.h"
#include "tests/wallet/wide_key.h"
#include "zql/src/net/zql_wallet.h"

using namespace cyt_test;
using namespace wallet_test;
using cyt_internal::fn;

namespace {

// The WARNING lines of the event log while it lives.
class Warnings {
 public:
  Warnings() {
    // The hook is a plain function pointer, so the lambda captures nothing and finds its object
    // through ctx. The log keeps that address, which is why the class cannot be copied.
    elog_set_line_hook(
        [](sdint4 level, const char *line, void *ctx) {
          if (level == ELOG_WARNING) static_cast<Warnings *>(ctx)->lines_.push_back(line);
        },
        this);
  }
  // Takes the hook off before lines_ is destroyed; a later log line would otherwise be written
  // through a dead object.
  ~Warnings() { elog_set_line_hook(nullptr, nullptr); }
  Warnings(const Warnings &) = delete;
  Warnings &operator=(const Warnings &) = delete;
  void clear() { lines_.clear(); }
  std::string all() const {
    std::string t;
    for (const auto &l : lines_) t += l + "\n";
    return t;
  }
  // Both texts must be in the same line. The default for b is empty and found in every line, so
  // has(a) tests a alone.
  bool has(const std::string &a, const std::string &b = "") const {
    for (const auto &l : lines_)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<std::string> lines_;
};

TEST(FileHead, BuildThenCheck) {
  udbyte head[KXF_HEAD_SIZE];
  udint4 crc = kxf_build_head(head, KXF_TYPE_WALLET);
  EXPECT_EQ(memcmp(head, "KXFILE", 6), 0);
  EXPECT_EQ(crc, utl_calc_crc32(head, 60));
  EXPECT_EQ(kxf_file_is_valid(head, KXF_TYPE_WALLET), 1);
  EXPECT_EQ(kxf_file_is_valid(head, 0x63000005), 0);
  // The checksum covers bytes 0 to 59, so one flipped bit in any of them must make the head
  // invalid.
  for (int i = 0; i < 60; i++) {
    udbyte copy[KXF_HEAD_SIZE];
    memcpy(copy, head, sizeof copy);
    copy[i] ^= 0x01;
    EXPECT_EQ(kxf_file_is_valid(copy, KXF_TYPE_WALLET), 0) << "byte " << i;
  }
  // A right CRC over another type is still not a wallet.
  udbyte other[KXF_HEAD_SIZE];
  // Builds a head that is right in itself, so the refusal below comes from the type alone.
  kxf_build_head(other, 0x63000005);
  EXPECT_EQ(kxf_file_is_valid(other, KXF_TYPE_WALLET), 0);
  EXPECT_EQ(kxf_file_is_valid(other, 0x63000005), 1);
  // Valid types run from 0x63000000 to 0x63000006. One past the end is refused even when the head
  // is checked against the very type it was built with.
  kxf_build_head(other, 0x63000007);
  EXPECT_EQ(kxf_file_is_valid(other, 0x63000007), 0);
  const struct {
    udint4 type;
    sdint4 valid;
  } types[] = {{0x62FFFFFF, 0}, {0x63000000, 1}, {0x63000006, 1}, {0x63000007, 0}};
  for (const auto &t : types)
    EXPECT_EQ(kxf_file_type_is_valid(t.type), t.valid) << std::hex << t.type;
}

TEST(FileHead, FieldsAndNegativeClock) {
  // The expected text is the UTC time, so the zone is fixed for the test and does not depend on
  // the machine.
  testsupport::EnvGuard tz("TZ", std::string("UTC"));
  udbyte head[KXF_HEAD_SIZE];
  kxf_internal::build_head_at(head, 0x63000002, 1700000000);  // 2023-11-14 22:13:20 UTC
  udint4 type = 0, version = 0;
  char text[KXF_TIME_TEXT_SIZE];
  kxf_resolve_head_info(head, &type, &version, text);
  EXPECT_EQ(type, 0x63000002u);
  EXPECT_EQ(version, 0x01000000u);
  EXPECT_STREQ(text, "2023-11-14 22:13:20");
  // The time takes seven bytes from offset 14: e7 07 is the year 2023 with its low byte first,
  // then 0b, 0e, 16, 0d and 14 are month 11, day 14 and 22:13:20. It ends at byte 20, and the
  // bytes up to the checksum stay zero.
  EXPECT_EQ(hex(head + 14, 7), "e7070b0e160d14");
  for (int i = 21; i < 60; i++) EXPECT_EQ(head[i], 0) << i;
  kxf_internal::build_head_at(head, 0x63000002, -5);
  // A time before 1970 is not stored as such: the text becomes that of 2147483647 seconds, the
  // largest signed 32-bit value. Outputs that are not wanted may be null.
  kxf_resolve_head_info(head, nullptr, nullptr, text);
  EXPECT_STREQ(text, "2038-01-19 03:14:07");
}

// ---------------------------------------------------------------------------

class Wallet : public Layer {
 protected:
  // One 2048-bit key for the suite, kept as its blob between tests.
  static bytes key_blob_;
  cyt_internal::rsa_st *rsa_ = nullptr;
  void SetUp() override {
    Layer::SetUp();
    // The first test to run makes the key and writes it to the blob; later tests read it back, so
    // a 2048-bit key is generated once. The blob is cut to the n bytes written because its size is
    // passed as the length when it is read.
    if (key_blob_.empty()) {
      rsa_ = new_rsa_key(2048);
      ASSERT_NE(rsa_, nullptr);
      key_blob_.resize(4096);
      udint4 n = 0;
      ASSERT_EQ(cyt_rsa_write_private_key(rsa_, key_blob_.data(), 4096, &n), 1);
      key_blob_.resize(n);
    } else {
      rsa_ = fn<rsa_new_fn>(cyt_get_ssl_lib()->RSA_new)();
      ASSERT_EQ(
          cyt_rsa_read_private_key(rsa_, key_blob_.data(), static_cast<udint4>(key_blob_.size())),
          1);
    }
    tmp_ = std::make_unique<TempDir>("zql_cyt");
    dir_ = tmp_->path;
  }
  void TearDown() override {
    tmp_.reset();
    // The key belongs to the fixture and is freed while the layer is still up, the reverse of the
    // order in SetUp.
    free_rsa_key(rsa_);
    Layer::TearDown();
  }
  static options base() {
    options o;
    o.creds = {{1, "orcl_main", "scott", "Tiger#2024"}, {2, "report", "rep_user", "R3port!pw"}};
    return o;
  }
  void put(const bytes &file, mode_t mode = 0600) {
    std::string p = path();
    write_file(p, file);
    // Set after the write, so the mode is exact whatever the umask is, and a file left by an
    // earlier put gets it too.
    chmod(p.c_str(), mode);
  }
  std::string path() const { return dir_ + "/kxwallet.prikey"; }
  // The reader's code for the wallet in dir, as the login reads it.
  sdint4 read_code(const std::string &dir) {
    mkstore_ctl_info info;
    mkstore_ctl_info_init(nullptr, &info);
    // Mode 0 is the login's way of reading: no wallet password is set here, and errors are
    // returned without being printed.
    info.tool_mode = 0;
    info.local_code = PG_UTF8;
    sdint4 rc = mkstore_parse_cmd_wrl(&info, dir.c_str());
    // The file is read only if the directory was accepted. The info is destroyed on both paths, so
    // the code is kept in rc first.
    if (rc == 0) rc = mkstore_ctl_read_from_file(&info);
    mkstore_ctl_info_destroy(&info);
    return rc;
  }
  std::unique_ptr<TempDir> tmp_;
  std::string dir_;
};
bytes Wallet::key_blob_;

TEST_F(Wallet, CredentialsOfBothVersions) {
  Warnings w;
  for (udint4 version : {1u, 2u}) {
    options o = base();
    o.version = version;
    put(write_wallet(o, rsa_));
    char user[257], pwd[257];
    const struct {
      const char *dir_suffix, *service, *user, *pwd;
    } cases[] = {
        {"", "orcl_main", "scott", "Tiger#2024"},
        {"/", "ORCL_Main", "scott", "Tiger#2024"},  // trailing separator; name without case
        {"", "report", "rep_user", "R3port!pw"},
        {"", "absent", "", ""},  // read, but no credential for it
    };
    for (const auto &c : cases) {
      // The result 1 says that the wallet could be read, not that the service was found; an absent
      // service also gives 1, with both texts empty.
      EXPECT_EQ(mkstore_file_find_service(nullptr, PG_UTF8, (dir_ + c.dir_suffix).c_str(),
                                          c.service, user, pwd),
                1)
          << version << " " << c.service;
      EXPECT_STREQ(user, c.user);
      EXPECT_STREQ(pwd, c.pwd);
    }
  }
  // One line for each version, both from the absent service. The lookups that found their
  // credential must have logged nothing.
  EXPECT_EQ(w.all(), "wallet " + path() + " holds no credential for service absent\n" + "wallet " +
                         path() + " holds no credential for service absent\n");
}

TEST_F(Wallet, EveryDamageHasItsCode) {
  // Patches one 32-bit field of a finished file. The bytes are taken by value, so good stays as
  // written for the other cases.
  auto edit = [](bytes f, size_t at, udint4 v) {
    put32(f, at, v);
    return f;
  };
  bytes good = write_wallet(base(), rsa_);
  // Has the writer itself build the flaw in, for damage that cannot be made by patching a finished
  // file at a fixed offset.
  auto with = [&](auto change) {
    options o = base();
    change(o);
    return write_wallet(o, rsa_);
  };
  bytes grown = good;
  grown.push_back(0);
  bytes other_type = good;
  // Rebuilds the whole head with a matching checksum, so that only the type is wrong.
  kxf_build_head(other_type.data(), 0x63000005);
  bytes body_flip = good;
  body_flip[good.size() - 3] ^= 0x40;
  bytes month13 = good;
  // The head takes 64 bytes and the creation time starts 8 bytes after it, two bytes of year and
  // then the month, which puts the month at byte 74.
  month13[64 + 8 + 2] = 13;
  bytes stamp_moved = good;  // a valid time, but another body key
  // Flips the lowest bit of the seconds, the last of the seven time bytes. That swaps 58 with 59
  // at the top, so the value stays in range and the time check alone cannot catch it.
  stamp_moved[84 + 6] ^= 1;
  // A wider key than the field was made for, and a cipher text it opens to
  // far more than the field holds.
  auto *wide = fn<rsa_new_fn>(cyt_get_ssl_lib()->RSA_new)();
  bytes wide_blob = from_hex(kWideKeyBlob);
  ASSERT_EQ(cyt_rsa_read_private_key(wide, wide_blob.data(), static_cast<udint4>(wide_blob.size())),
            1);
  options wide_opts = base();
  // Gives the writer a finished cipher text in place of a password. A 2048-bit key works on 256
  // bytes and cannot open to 326; a 3072-bit key works on 384 and can.
  wide_opts.creds = {{1, "orcl_main", "scott", "", 0, false, from_hex(kWideKeyCipher)}};
  bytes wide_key = write_wallet(wide_opts, wide);
  free_rsa_key(wide);
  // The code tells the kinds of damage apart: -86529 for a broken layout or checksum, -86540 for
  // the version, -86530 for an algorithm id of the wrong kind, -86524 for a password that is too
  // long and -86522 for its digest. Passwords of 96 and 97 bytes stand on either side of the
  // limit.
  const struct {
    const char *what;
    bytes file;
    sdint4 code;
  } cases[] = {
      {"as written", good, 0},
      {"120 bytes", bytes(good.begin(), good.begin() + 120), -86529},
      {"one byte longer", grown, -86529},
      {"stored length 0", edit(good, 108, 0), -86529},
      {"head of another type", other_type, -86529},
      {"version 3", edit(good, 64, 3), -86540},
      {"creation month 13", month13, -86529},
      {"body cipher is a hash", edit(good, 96, 0x900), -86530},
      {"digest id is a cipher", edit(good, 100, 0x802), -86530},
      {"stored body CRC", body_flip, -86529},
      {"plain body CRC", with([](options &o) { o.bad_plain_crc = true; }), -86529},
      {"digest field one byte short", with([](options &o) { o.digest_len_delta = -1; }), -86529},
      {"protected password one byte long", with([](options &o) { o.creds[1].enc_len_delta = 1; }),
       -86529},
      {"password over 96 bytes", with([](options &o) { o.creds[0].pwd = std::string(97, 'p'); }),
       -86524},
      {"password of 96 bytes", with([](options &o) { o.creds[0].pwd = std::string(96, 'p'); }), 0},
      {"password digest", with([](options &o) { o.creds[1].bad_digest = true; }), -86522},
      {"bytes after the last field", with([](options &o) { o.trailing = {0}; }), -86529},
      {"key time stamp changed", stamp_moved, -86529},
      {"3072-bit key opening to 326 bytes", wide_key, -86524},
  };
  char user[257], pwd[257];
  Warnings w;
  for (const auto &c : cases) {
    put(c.file);
    w.clear();
    EXPECT_EQ(read_code(dir_), c.code) << c.what;
    // Looks up the first credential in each case. Those that damage creds[1] thus show that one
    // bad entry refuses the whole wallet and not just its own service.
    EXPECT_EQ(mkstore_file_find_service(nullptr, PG_UTF8, dir_.c_str(), "orcl_main", user, pwd),
              c.code == 0)
        << c.what;
    if (c.code) {
      // The buffers are shared by all cases and hold scott and its password after the first one,
      // so empty texts here prove that a refused read clears them.
      EXPECT_STREQ(user, "");
      EXPECT_STREQ(pwd, "");
      // Each refusal names the file and its code; no credential leaks.
      EXPECT_TRUE(w.has("wallet " + path() + ": ", "(mkstore" + std::to_string(c.code) + ")"))
          << c.what << "\n"
          << w.all();
    } else {
      EXPECT_EQ(w.all(), "") << c.what;
    }
    for (const char *secret : {"Tiger#2024", "R3port!pw", "scott", "rep_user"})
      EXPECT_EQ(w.all().find(secret), std::string::npos) << c.what;
  }
}

// Reads with a time limit: a reader blocked on a FIFO is released and
// reported.
sdint4 find_bounded(const std::string &dir, const std::string &fifo, char *user, char *pwd,
                    bool *blocked) {
  return testsupport::call_bounded(
      [&] { return mkstore_file_find_service(nullptr, PG_UTF8, dir.c_str(), "report", user, pwd); },
      fifo, blocked);
}

// What is at the wallet's path but is no wallet file: never waited on, no
// credential, and a warning naming the file and why.
TEST_F(Wallet, UnusableFilesWarnAndGiveNoCredential) {
  std::string p = path();
  const struct {
    const char *what;
    // Runs just before its case, when the path is free. False is accepted as a skip only for the
    // unreadable file; from another case it ends the test as a failed set-up.
    std::function<bool()> make;  // false: skip
    const char *why;
    sdint4 code;
  } cases[] = {
      {"absent", [] { return true; }, "does not exist", -86506},
      {"FIFO", [&] { return mkfifo(p.c_str(), 0600) == 0; }, "a FIFO, not a regular file", -86529},
      {"directory", [&] { return mkdir(p.c_str(), 0700) == 0; }, "a directory, not a regular file",
       -86529},
      {"symlink loop", [&] { return symlink(p.c_str(), p.c_str()) == 0; }, "cannot be opened (",
       -86516},
      {"/dev/zero", [&] { return symlink("/dev/zero", p.c_str()) == 0; },
       "a character device, not a regular file", -86529},
      {"unreadable",
       [&] {
         if (geteuid() == 0) return false;  // root reads any file
         put(write_wallet(base(), rsa_));
         return chmod(p.c_str(), 0) == 0;
       },
       "cannot be opened (", -86516},
  };
  Warnings w;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away what the case before left at the path; mkfifo, mkdir and symlink all fail if the
    // name already exists.
    testsupport::remove_tree(p);
    if (!c.make()) {
      ASSERT_STREQ(c.what, "unreadable") << "could not set the case up";
      continue;
    }
    w.clear();
    EXPECT_EQ(read_code(dir_), c.code);
    // Filled beforehand, so that the checks for empty texts show that the call wrote to both.
    char user[257] = "x", pwd[257] = "x";
    bool blocked = false;
    // The result is 0 here, unlike the 1 for a wallet that was read but lacks the service. The
    // FIFO's path is passed only in its own case, the one where a reader could block.
    EXPECT_EQ(find_bounded(dir_, std::string(c.what) == "FIFO" ? p : "", user, pwd, &blocked), 0);
    EXPECT_FALSE(blocked);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(pwd, "");
    EXPECT_TRUE(w.has("wallet " + p + ": " + c.why)) << w.all();
  }
  testsupport::remove_tree(p);
}

// Every cipher the header takes as a body cipher: the padded block modes
// (ECB, CBC) as well as the stream-like ones and those without padding.
TEST_F(Wallet, EveryBodyCipher) {
  sdint4 n = 0;
  const cyt_cipher *all = cyt_get_syscips(&n);
  int tried = 0;
  for (sdint4 i = 0; i < n; i++) {
    const cyt_cipher &c = all[i];
    // The low byte of the type holds the kind of algorithm; entries that are neither block nor
    // stream ciphers are passed over.
    udint4 type = c.type & 0xFF;
    if (type != CYT_TYPE_BLOCK && type != CYT_TYPE_STREAM) continue;
    SCOPED_TRACE(c.name);
    options o = base();
    o.cipher = c.id;
    // Without padding a block cipher takes only whole blocks, so the writer has to bring the body
    // to a multiple of the block size.
    if (cyt_cipher_is_nopad(&c)) o.body_align = c.block_size;
    put(write_wallet(o, rsa_));
    EXPECT_EQ(read_code(dir_), 0);
    char user[257], pwd[257];
    EXPECT_EQ(mkstore_file_find_service(nullptr, PG_UTF8, dir_.c_str(), "report", user, pwd), 1);
    EXPECT_STREQ(user, "rep_user");
    EXPECT_STREQ(pwd, "R3port!pw");
    tried++;
  }
  // Keeps the test from passing when the loop skipped everything: at least 41 ciphers must have
  // been through it.
  EXPECT_GT(tried, 40);
}

TEST_F(Wallet, DirectoryAndFile) {
  put(write_wallet(base(), rsa_));
  // This makes 241 characters, and 257 with /kxwallet.prikey after it. The directory does not
  // exist either, so its own code, -86505, shows that the length is checked before existence.
  std::string long_dir = "/" + std::string(240, 'd');
  const struct {
    std::string dir;
    sdint4 code;
  } cases[] = {
      {dir_ + "/absent", -86504},
      {dir_ + "/kxwallet.prikey", -86504},  // a file, not a directory
      {"", -86504},
      {long_dir, -86505},
      {"/", -86504},
  };
  for (const auto &c : cases) EXPECT_EQ(read_code(c.dir), c.code) << c.dir;
  std::string empty = dir_ + "/empty";
  mkdir(empty.c_str(), 0700);
  // The directory exists this time, so the code is that of a missing file, -86506, and not the
  // -86504 of a missing directory.
  EXPECT_EQ(read_code(empty), -86506);
}

TEST_F(Wallet, ReadableByOthersIsReadWithAWarning) {
  put(write_wallet(base(), rsa_), 0644);
  std::string logged;
  // Only EXPECTs stand between here and the call that clears the hook: an ASSERT could return
  // early and leave the log with the address of a dead string.
  elog_set_line_hook(
      [](sdint4 level, const char *line, void *ctx) {
        if (level == ELOG_WARNING) *static_cast<std::string *>(ctx) += line;
      },
      &logged);
  char user[257], pwd[257];
  EXPECT_EQ(mkstore_file_find_service(nullptr, PG_UTF8, dir_.c_str(), "report", user, pwd), 1);
  chmod(path().c_str(), 0600);
  // Copies what the 0644 file logged. The second lookup reads the same wallet with mode 0600 and
  // must add nothing to it.
  std::string before = logged;
  EXPECT_EQ(mkstore_file_find_service(nullptr, PG_UTF8, dir_.c_str(), "report", user, pwd), 1);
  elog_set_line_hook(nullptr, nullptr);
  EXPECT_NE(before.find("readable by group or others"), std::string::npos) << before;
  EXPECT_EQ(logged, before) << "no warning for a file only its owner reads";
  EXPECT_STREQ(user, "rep_user");
}

TEST_F(Wallet, CodePages) {
  // A UTF-8 wallet read by a GB18030 (or GBK) process: the service name is
  // converted on the way in, user and password on the way out.
  options o = base();
  o.creds.push_back({3, "\xE6\x9C\x8D\xE5\x8A\xA1", "\xE7\x94\xA8\xE6\x88\xB7",
                     "pw\xE5\xAF\x86"});  // 服务 用户 pw密
  put(write_wallet(o, rsa_));
  // The same service, user and password in GB bytes. These characters have the same codes in GBK
  // and GB18030, so one set of expected texts serves both.
  const char *svc_gb = "\xB7\xFE\xCE\xF1", *user_gb = "\xD3\xC3\xBB\xA7", *pwd_gb = "pw\xC3\xDC";
  char user[257], pwd[257];
  for (sdint4 local : {PG_GB18030, PG_GBK}) {
    EXPECT_EQ(mkstore_file_find_service(nullptr, local, dir_.c_str(), svc_gb, user, pwd), 1)
        << local;
    EXPECT_STREQ(user, user_gb);
    EXPECT_STREQ(pwd, pwd_gb);
  }
  // A GBK wallet read by a GB18030 process: taken as the same code page.
  o.code_page = PG_GBK;
  o.creds = {{4, svc_gb, user_gb, pwd_gb}};
  put(write_wallet(o, rsa_));
  EXPECT_EQ(mkstore_file_find_service(nullptr, PG_GBK, dir_.c_str(), svc_gb, user, pwd), 1);
  EXPECT_STREQ(user, user_gb);
}

TEST_F(Wallet, ToolModeChecksThePasswordAndPrints) {
  put(write_wallet(base(), rsa_));
  // The two passwords differ only in the case of their letters: the check must tell them apart.
  const struct {
    const char *pwd;
    sdint4 code;
  } cases[] = {{"Wallet#Pass1", 0}, {"wallet#pass1", -86531}};
  for (const auto &c : cases) {
    mkstore_ctl_info info;
    mkstore_ctl_info_init(nullptr, &info);
    info.language = KX_LANG_EN;
    info.wallet_pwd = strdup(c.pwd);
    ASSERT_EQ(mkstore_parse_cmd_wrl(&info, dir_.c_str()), 0);
    EXPECT_STREQ(info.bak_path, (dir_ + "/kxwallet.prikey.bak").c_str());
    // Captures just the read, so the comparison below covers everything it printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mkstore_ctl_read_from_file(&info), c.code) << c.pwd;
    std::string err = testing::internal::GetCapturedStderr();
    if (c.code)
      EXPECT_EQ(err, "mkstore-86531: Invalid MAC for Wallet. Wallet verification failed.\n");
    else
      EXPECT_EQ(info.svc_count, 2u);
    mkstore_ctl_info_destroy(&info);
  }
}

TEST(WalletMessages, TableAndLanguages) {
  sdint4 n = 0;
  const mkstore_err_row *rows = mkstore_get_err_info(&n);
  // The codes run downwards from -86500 to -86541, which makes 42 rows; the first and the last are
  // checked.
  ASSERT_EQ(n, 42);
  EXPECT_EQ(rows[0].code, -86500);
  EXPECT_EQ(rows[41].code, -86541);
  EXPECT_STREQ(rows[36].text_en, "DI Dudere Zaruz entries: ");
  for (sdint4 i = 0; i < n; i++) {
    // The flag must agree with the %s in all three languages. A text without it would drop the
    // argument, and one with it under a cleared flag would be formatted with no argument to fill
    // it.
    bool arg = strstr(rows[i].text_en, "%s") != nullptr;
    EXPECT_EQ(rows[i].has_arg != 0, arg) << rows[i].code;
    EXPECT_EQ(strstr(rows[i].text_cn, "%s") != nullptr, arg) << rows[i].code;
    EXPECT_EQ(strstr(rows[i].text_tw, "%s") != nullptr, arg) << rows[i].code;
  }
  mkstore_ctl_info info;
  mkstore_ctl_info_init(nullptr, &info);
  // One error in several languages and code pages. The two KX_LANG_CN cases expect the same
  // characters, first as UTF-8 and then as GB18030 bytes, so the text has to be converted to
  // local_code before it is printed.
  const struct {
    sdint4 language, code_page;
    const char *expect;
  } cases[] = {
      {KX_LANG_EN, PG_UTF8, "mkstore-86506: /w (No such file)\n"},
      {KX_LANG_CN, PG_UTF8,
       "mkstore-86506: "
       "/w\xEF\xBC\x88\xE6\x96\x87\xE4\xBB\xB6\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\xEF\xBC\x89\n"},
      {KX_LANG_CN, PG_GB18030,
       "mkstore-86506: /w\xA3\xA8\xCE\xC4\xBC\xFE\xB2\xBB\xB4\xE6\xD4\xDA\xA3\xA9\n"},
      {KX_LANG_TW, PG_BIG5,
       "mkstore-86506: /w\xA1\x5D\xC0\xC9\xAE\xD7\xA4\xA3\xA6\x73\xA6\x62\xA1\x5E\n"},
  };
  for (const auto &c : cases) {
    info.language = c.language;
    info.local_code = c.code_page;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mkstore_report_error(&info, -86506, "/w"), -86506);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expect) << c.language << " " << c.code_page;
  }
  // With tool mode off the code is still returned to the caller, but nothing may reach stderr.
  info.tool_mode = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mkstore_report_error(&info, -86506, "/w"), -86506);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the login reader prints nothing";
  mkstore_ctl_info_destroy(&info);
}

}  // namespace
