// Encrypted column values: stored fields against fields built by
// python3-cryptography and the openssl command (gen_crypt_vectors.py), the
// check value and key source of manual keys, digests and folds, LOB heads,
// damaged fields and the validation of decrypted values.
#include "rec/nrec_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/kxtime.h"
#include "crypto/cyt_priv.h"
#include "dta/ini_seam.h"
#include "pub/utl_hash.h"
#include "tests/support/hex.h"
#include "tests/support/test_host.h"

namespace {

using bytes = std::vector<udbyte>;
using testsupport::from_hex;
using testsupport::hex;

struct Vector {
  udint4 cipher, hash;
  const char *key, *plain, *field;
};
const Vector kVectors[] = {
#include "crypt_vectors.inc"
};

constexpr udint4 kAes128Cbc = 0x202;
constexpr udint4 kSha256 = 0x900;
constexpr udint4 kCheck = 0x5EC0C0DEu;

udint4 u32_at(const bytes &b, size_t off) {
  udint4 v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

cyt_col_desc make_desc(udint4 cipher, udint4 hash, const bytes &key, udbyte mode = 0) {
  cyt_col_desc d{};
  d.cipher_id = cipher;
  d.mode = mode;
  if (!key.empty()) std::memcpy(d.key, key.data(), key.size());
  d.key_len = static_cast<udint2>(key.size());
  d.hash_id = hash;
  d.digest_len =
      hash == CYT_COL_NO_HASH ? 0 : static_cast<udint2>(cyt_find_cipher_by_id(hash)->key_size);
  d.check_value = kCheck;
  return d;
}

// The session of hook slot 6; its manual key may be taken away.
cyt_manual_key g_key;
cyt_sess_info g_sess{&g_key};
void *session_of_id(udint8) { return &g_sess; }

class NrecCrypt : public ::testing::Test {
 protected:
  void SetUp() override {
    static int ctx;
    ASSERT_EQ(cyt_sys_init(&ctx), 0);
    rt_env_err_stk_create(host.env());
    key16 = from_hex("00112233445566778899aabbccddeeff");
    g_key = {};
    std::memcpy(g_key.key, key16.data(), 16);
    g_key.key_len = 16;
    g_key.check_value = 0xC4EC4EC4u;
    g_sess.manual_key = &g_key;
  }
  void TearDown() override {
    rt_env_err_stk_free(host.env());
    static int ctx;
    cyt_sys_destroy(&ctx);
  }
  rt_env *env() { return host.env(); }

  // The stored field of plain, or empty on failure.
  bytes enc(const cyt_col_desc &d, const ntype *t, const bytes &plain) {
    bytes out(plain.size() + NREC_ENCRYPT_EXTRA, 0xEE);
    udint2 n = 0;
    nrec_encrypt_it(env(), &d, t, plain.data(), static_cast<udint2>(plain.size()), out.data(), &n);
    if (n == NREC_ENC_FAIL) return {};
    out.resize(n);
    return out;
  }
  // Decrypts with the field length as capacity; the code, plain in *plain.
  sdint4 dec(const cyt_col_desc &d, const ntype *t, const bytes &fld, bytes *plain) {
    plain->assign(fld.size() + 1, 0xEE);
    udint2 n = 0;
    sdint4 rc = nrec_decrypt_it(env(), &d, t, fld.data(), static_cast<udint2>(fld.size()), &n,
                                plain->data());
    if (rc == 0) plain->resize(n);
    last_len = n;
    return rc;
  }
  bytes col_enc(const cyt_col_desc &d, const bytes &plain) {
    bytes out(plain.size() + NREC_ENCRYPT_EXTRA);
    udint4 n = 0;
    cyt_col_data_encrypt_it(env(), &d, nullptr, plain.data(), static_cast<udint4>(plain.size()),
                            out.data(), &n);
    if (n == 0xFFFFFFFFu) return {};
    out.resize(n);
    return out;
  }
  sdint4 col_dec(const cyt_col_desc &d, const bytes &stored, bytes *plain) {
    plain->assign(stored.size() + 1, 0);
    sdint4 n = 0;
    cyt_col_data_decrypt_it(env(), &d, nullptr, stored.data(), static_cast<udint4>(stored.size()),
                            &n, plain->data());
    if (n >= 0) plain->resize(static_cast<size_t>(n));
    return n;
  }

  testsupport::TestHost host;
  bytes key16;
  udint2 last_len = 0;
};

TEST_F(NrecCrypt, FieldsMatchTheReferenceAndReadBack) {
  for (const Vector &v : kVectors) {
    SCOPED_TRACE(testing::Message() << std::hex << v.cipher << "/" << v.hash << " " << v.plain);
    const bytes key = from_hex(v.key), plain = from_hex(v.plain), field = from_hex(v.field);
    cyt_col_desc d = make_desc(v.cipher, v.hash, key);
    EXPECT_EQ(hex(enc(d, nullptr, plain)), hex(field));
    bytes back;
    ASSERT_EQ(dec(d, nullptr, field, &back), 0);
    EXPECT_EQ(hex(back), hex(plain));

    // Column data: the same cipher text and digest, then the fold.
    bytes col = col_enc(d, plain);
    ASSERT_EQ(col.size(), field.size() + 4);
    EXPECT_EQ(hex(bytes(col.begin(), col.end() - 4)), hex(field));
    EXPECT_EQ(u32_at(col, field.size()),
              hash_get_fold_ex(plain.data(), static_cast<udint4>(plain.size())));
    ASSERT_EQ(col_dec(d, col, &back), static_cast<sdint4>(plain.size()));
    EXPECT_EQ(hex(back), hex(plain));
  }
}

TEST_F(NrecCrypt, ManualKeyFromDescriptorOrSession) {
  const Vector &v = kVectors[0];
  const bytes plain = from_hex(v.plain), field = from_hex(v.field);
  // A descriptor key: the field is followed by the descriptor's check value.
  cyt_col_desc d = make_desc(v.cipher, v.hash, from_hex(v.key), CYT_COL_MODE_MANUAL);
  bytes m = enc(d, nullptr, plain);
  ASSERT_EQ(m.size(), field.size() + 4);
  EXPECT_EQ(u32_at(m, field.size()), kCheck);
  bytes back;
  ASSERT_EQ(dec(d, nullptr, m, &back), 0);
  EXPECT_EQ(hex(back), hex(plain));

  // Key length 0: the session's key and check value.
  cyt_col_desc s = make_desc(kAes128Cbc, kSha256, {}, CYT_COL_MODE_MANUAL);
  host.hook(DTA_HOOK_SESSION_OF_ID, &session_of_id);
  bytes sm = enc(s, nullptr, plain);
  ASSERT_EQ(sm.size(), 16 + 32 + 4u);
  EXPECT_EQ(u32_at(sm, 48), g_key.check_value);
  cyt_col_desc plain_desc = make_desc(kAes128Cbc, kSha256, key16);
  EXPECT_EQ(hex(bytes(sm.begin(), sm.end() - 4)), hex(enc(plain_desc, nullptr, plain)));
  ASSERT_EQ(dec(s, nullptr, sm, &back), 0);
  EXPECT_EQ(hex(back), hex(plain));

  // Column data of mode M takes the session key even when the descriptor has one.
  bytes cm = col_enc(d, plain);
  ASSERT_EQ(cm.size(), 16 + 32 + 4 + 4u);
  EXPECT_EQ(u32_at(cm, 52), g_key.check_value);
  EXPECT_EQ(hex(bytes(cm.begin(), cm.begin() + 48)), hex(enc(plain_desc, nullptr, plain)));
  ASSERT_EQ(col_dec(d, cm, &back), static_cast<sdint4>(plain.size()));
}

TEST_F(NrecCrypt, MissingSessionOrKeyFails) {
  const bytes plain = from_hex("0102030405");
  cyt_col_desc s = make_desc(kAes128Cbc, kSha256, {}, CYT_COL_MODE_MANUAL);
  host.hook(DTA_HOOK_SESSION_OF_ID, &session_of_id);
  const bytes good = enc(s, nullptr, plain), good_col = col_enc(s, plain);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(good_col.empty());

  for (int no_session = 0; no_session < 2; no_session++) {
    SCOPED_TRACE(no_session ? "no session" : "no manual key");
    if (no_session)
      host.clear_hook(DTA_HOOK_SESSION_OF_ID);
    else
      g_sess.manual_key = nullptr;
    EXPECT_TRUE(enc(s, nullptr, plain).empty());
    EXPECT_TRUE(col_enc(s, plain).empty());
    bytes back;
    host.clear_errors();
    EXPECT_EQ(dec(s, nullptr, good, &back), EC_FAIL_TO_DECRYPT);
    EXPECT_EQ(last_len, NREC_DEC_FAIL_LEN);
    EXPECT_EQ(host.top_code(), EC_FAIL_TO_DECRYPT);
    EXPECT_EQ(host.top_loc(), "nrec_decrypt_it_with_length");
    EXPECT_EQ(col_dec(s, good_col, &back), -1);
  }
}

TEST_F(NrecCrypt, WrongCheckValueFailsBeforeDecrypting) {
  cyt_col_desc d = make_desc(kAes128Cbc, kSha256, key16, CYT_COL_MODE_MANUAL);
  bytes fld = enc(d, nullptr, from_hex("a1a2a3"));
  fld.back() ^= 1;
  bytes back;
  EXPECT_EQ(dec(d, nullptr, fld, &back), EC_FAIL_TO_DECRYPT);
  EXPECT_EQ(back[0], 0xEE) << "nothing was decrypted";
  host.hook(DTA_HOOK_SESSION_OF_ID, &session_of_id);
  bytes col = col_enc(d, from_hex("a1a2a3"));
  col.back() ^= 1;
  EXPECT_EQ(col_dec(d, col, &back), -1);
}

TEST_F(NrecCrypt, DamagedFieldsFail) {
  cyt_col_desc d = make_desc(kAes128Cbc, kSha256, key16);
  const bytes plain = from_hex("0a0b0c0d0e0f10111213");
  const bytes fld = enc(d, nullptr, plain), col = col_enc(d, plain);
  struct Case {
    const char *what;
    size_t flip;  // byte index from the start, or cut to this length when cut is set
    bool cut;
  } cases[] = {
      {"digest byte", 20, false},          {"cipher byte", 3, false},
      {"last cipher block", 15, false},    {"cut into the digest", 40, true},
      {"cut to the cipher", 16, true},     {"cut to nothing", 0, true},
      {"shorter than a digest", 10, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bytes f = fld, cd = col, back;
    if (c.cut) {
      f.resize(c.flip);
      cd.resize(c.flip);
    } else {
      f[c.flip] ^= 0x40;
      cd[c.flip] ^= 0x40;
    }
    EXPECT_EQ(dec(d, nullptr, f, &back), EC_FAIL_TO_DECRYPT);
    EXPECT_EQ(col_dec(d, cd, &back), -1);
  }
  // A fold that does not match the plain value.
  bytes cd = col, back;
  cd.back() ^= 1;
  EXPECT_EQ(col_dec(d, cd, &back), -1);
}

TEST_F(NrecCrypt, CapacityAndSizeBounds) {
  cyt_col_desc d = make_desc(kAes128Cbc, CYT_COL_NO_HASH, key16);
  const bytes plain(20, 0x33);
  bytes fld = enc(d, nullptr, plain);
  ASSERT_EQ(fld.size(), 32u);
  // The plain text does not fit a capacity below its length.
  bytes out(64, 0);
  udint2 cap = 19;
  EXPECT_EQ(nrec_decrypt_it_with_length(env(), &d, nullptr, fld.data(), 32, &cap, out.data()),
            EC_FAIL_TO_DECRYPT);
  EXPECT_EQ(cap, NREC_DEC_FAIL_LEN);
  cap = 20;
  EXPECT_EQ(nrec_decrypt_it_with_length(env(), &d, nullptr, fld.data(), 32, &cap, out.data()), 0);
  EXPECT_EQ(cap, 20);
  // A stored field of length 0 (so a capacity of 0) fails instead of halting.
  cap = 0;
  EXPECT_EQ(nrec_decrypt_it_with_length(env(), &d, nullptr, fld.data(), 32, &cap, out.data()),
            EC_FAIL_TO_DECRYPT);
  bytes back;
  EXPECT_EQ(dec(d, nullptr, {}, &back), EC_FAIL_TO_DECRYPT);
  // A cipher text above 65,535 bytes: padding makes 65,535 plain bytes 65,536.
  bytes big(65535, 1), bout(65535 + NREC_ENCRYPT_EXTRA);
  udint2 n = 0;
  EXPECT_EQ(nrec_encrypt_it(env(), &d, nullptr, big.data(), 65535, bout.data(), &n), NREC_ENC_FAIL);
  EXPECT_EQ(n, NREC_ENC_FAIL);
  // An unknown cipher encrypts nothing.
  cyt_col_desc bad = make_desc(0x7777, CYT_COL_NO_HASH, key16);
  EXPECT_TRUE(enc(bad, nullptr, plain).empty());
  EXPECT_TRUE(col_enc(bad, plain).empty());
}

TEST_F(NrecCrypt, ModeUWaitsForTheReadyFlag) {
  cyt_col_desc d = make_desc(kAes128Cbc, kSha256, key16, CYT_COL_MODE_READY);
  const bytes plain = from_hex("cafe");
  const bytes fld = enc(d, nullptr, plain), col = col_enc(d, plain);
  bytes back;
  EXPECT_EQ(dec(d, nullptr, fld, &back), EC_FAIL_TO_DECRYPT);
  // Its callers test -1; 65,534 would pass for a plain length.
  EXPECT_EQ(col_dec(d, col, &back), -1);
  d.ready = 1;
  EXPECT_EQ(dec(d, nullptr, fld, &back), 0);
  EXPECT_EQ(col_dec(d, col, &back), 2);
}

TEST_F(NrecCrypt, LobHeads) {
  ntype blob{};
  blob.type = NTYPE_BLOB;
  cyt_col_desc d = make_desc(kAes128Cbc, kSha256, key16, CYT_COL_MODE_MANUAL);

  // Kind 1: the 13-byte head in clear, then the data enciphered.
  bytes in_row(13 + 7);
  in_row[0] = 1;
  for (size_t i = 1; i < in_row.size(); i++) in_row[i] = static_cast<udbyte>(i);
  bytes f1 = enc(d, &blob, in_row);
  ASSERT_EQ(f1.size(), 13 + 16 + 32 + 4u);
  EXPECT_EQ(hex(bytes(f1.begin(), f1.begin() + 13)),
            hex(bytes(in_row.begin(), in_row.begin() + 13)));
  cyt_col_desc plain_desc = make_desc(kAes128Cbc, kSha256, key16);
  EXPECT_EQ(hex(bytes(f1.begin() + 13, f1.end() - 4)),
            hex(enc(plain_desc, nullptr, bytes(in_row.begin() + 13, in_row.end()))));
  bytes back;
  ASSERT_EQ(dec(d, &blob, f1, &back), 0);
  EXPECT_EQ(hex(back), hex(in_row));

  // Kind 2 and others: the head copied (21 or 29 bytes), nothing enciphered.
  for (udbyte kind : {udbyte{2}, udbyte{3}}) {
    const size_t head = kind == 2 ? 21 : 29;
    bytes h(head, 0x5A);
    h[0] = kind;
    bytes f = enc(d, &blob, h);
    ASSERT_EQ(f.size(), head + 4);
    EXPECT_EQ(hex(bytes(f.begin(), f.begin() + static_cast<long>(head))), hex(h));
    ASSERT_EQ(dec(d, &blob, f, &back), 0);
    EXPECT_EQ(hex(back), hex(h));
    // A cipher or hash id the crypto layer does not know.
    cyt_col_desc u = d;
    u.cipher_id = 0x7777;
    EXPECT_EQ(dec(u, &blob, f, &back), EC_FAIL_TO_DECRYPT);
    u = d;
    u.hash_id = 0x7778;
    EXPECT_EQ(dec(u, &blob, f, &back), EC_FAIL_TO_DECRYPT);
    // A head cut short.
    EXPECT_TRUE(enc(d, &blob, bytes(h.begin(), h.begin() + 12)).empty());
    EXPECT_EQ(dec(d, &blob, bytes(f.begin(), f.begin() + 16), &back), EC_FAIL_TO_DECRYPT);
  }
}

// What a wrong manual key looks like: plain bytes that are no valid value.
TEST_F(NrecCrypt, DecryptedValuesAreValidated) {
  cyt_col_desc d = make_desc(kAes128Cbc, CYT_COL_NO_HASH, key16, CYT_COL_MODE_MANUAL);
  kxtime t13{};
  t13.year = 2024;
  t13.month = 13;
  t13.day = 1;
  bytes date(3);
  kxdt_date_encode_fast(t13, date.data());
  ntype date_t{};
  date_t.type = NTYPE_DATE;
  bytes fld = enc(d, nullptr, date), back;
  // Without a type nothing is validated.
  EXPECT_EQ(dec(d, nullptr, fld, &back), 0);
  host.clear_errors();
  EXPECT_EQ(dec(d, &date_t, fld, &back), EC_FAIL_TO_DECRYPT);
  ASSERT_EQ(host.depth(), 2);
  EXPECT_EQ(host.top_code(), EC_FAIL_TO_DECRYPT);
  host.clear_errors();
  EXPECT_EQ(cyt_data_validate(env(), &date_t, date.data(), 3, nullptr), 0);
  EXPECT_EQ(host.top_code(), -6133);
  EXPECT_EQ(host.top_loc(), "cyt_data_validate");

  ntype dec_t{};
  dec_t.type = NTYPE_DEC;
  const bytes bad_dec = from_hex("c10201");  // a trailing 1 is no stored decimal
  host.clear_errors();
  EXPECT_EQ(dec(d, &dec_t, enc(d, nullptr, bad_dec), &back), EC_FAIL_TO_DECRYPT);
  ASSERT_EQ(host.depth(), 2);
  host.clear_errors();
  EXPECT_EQ(cyt_data_validate(env(), &dec_t, bad_dec.data(), 3, nullptr), 0);
  EXPECT_EQ(host.top_code(), -6151);
}

TEST_F(NrecCrypt, ValidationByType) {
  kxtime ok{};
  ok.year = 2024;
  ok.month = 2;
  ok.day = 29;
  ok.hour = 23;
  bytes date(3);
  kxdt_date_encode_fast(ok, date.data());
  struct Case {
    udint2 code;
    bytes plain;
    sdint4 valid;
    sdint4 pushed;  // 0: nothing pushed
  } cases[] = {
      {NTYPE_DATE, date, 1, 0},
      {NTYPE_DATE, bytes(date.begin(), date.begin() + 2), 0, 0},  // wrong length
      {NTYPE_TIME, bytes(3), 0, 0},
      {NTYPE_DATETIME, bytes(5), 0, 0},
      {NTYPE_DATETIME2, bytes(8), 0, 0},
      {NTYPE_INTERVAL_YM, bytes(11), 0, 0},
      {NTYPE_INTERVAL_DT, bytes(12), 0, 0},
      {NTYPE_ROWID, bytes(12, 0xFF), 1, 0},
      {NTYPE_ROWID, bytes(16), 0, 0},
      {2 /* VARCHAR */, from_hex("ffff"), 1, 0},
      {NTYPE_DEC, from_hex("80"), 1, 0},
      {NTYPE_DEC, from_hex("7f"), 0, -6151},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << hex(c.plain));
    ntype t{};
    t.type = c.code;
    host.clear_errors();
    EXPECT_EQ(
        cyt_data_validate(env(), &t, c.plain.data(), static_cast<udint4>(c.plain.size()), nullptr),
        c.valid);
    EXPECT_EQ(host.top_code(), c.pushed);
  }
  // A valid value is handed out with state 1.
  ntype t{};
  t.type = NTYPE_DATE;
  dop_data v{};
  ASSERT_EQ(cyt_data_validate(env(), &t, date.data(), 3, &v), 1);
  EXPECT_EQ(v.state, DOP_STATE_VALUE);
  EXPECT_EQ(v.dt.v.year, 2024);
  EXPECT_EQ(v.dt.v.month, 2);
  EXPECT_EQ(v.dt.v.day, 29);
}

// SHOW_ENCRYPT off (the default) prints nothing; on, it prints lengths and
// ids but never the plain text, the key or the cipher text.
TEST_F(NrecCrypt, ShowEncryptNeverPrintsValues) {
  const bytes plain = from_hex("5345435245545345435245545345");
  cyt_col_desc d = make_desc(kAes128Cbc, kSha256, key16);
  for (sdint4 show : {0, 1}) {
    host.ini.set(INI_SHOW_ENCRYPT, show);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bytes fld = enc(d, nullptr, plain);
    bytes col = col_enc(d, plain);
    std::string out =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_FALSE(fld.empty());
    if (show == 0) {
      EXPECT_EQ(out, "");
    }
    for (const std::string &secret :
         {hex(plain), testsupport::hex_upper(plain.data(), plain.size()), hex(key16),
          testsupport::hex_upper(key16.data(), 16), hex(bytes(fld.begin(), fld.begin() + 16)),
          testsupport::hex_upper(fld.data(), 16), std::string("SECRETSECRET")}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
  }
}

}  // namespace

namespace {

// Stored fields are outside input: every truncation and every single-bit
// flip of a field gives a code or a plain value, and never a read or write
// past the field or the output (ASan).
TEST_F(NrecCrypt, MutatedFieldsNeverOverrun) {
  host.hook(DTA_HOOK_SESSION_OF_ID, &session_of_id);
  ntype blob{};
  blob.type = NTYPE_BLOB;
  ntype date{};
  date.type = NTYPE_DATE;
  bytes lob(13 + 30, 0x21);
  lob[0] = 1;
  struct Case {
    udbyte mode;
    udint4 hash;
    const ntype *t;
    bytes plain;
  } cases[] = {
      {0, kSha256, nullptr, bytes(40, 0x42)},
      {CYT_COL_MODE_MANUAL, kSha256, &date, bytes{0x10, 0x20, 0x30}},
      {CYT_COL_MODE_MANUAL, CYT_COL_NO_HASH, &blob, lob},
  };
  for (const Case &c : cases) {
    cyt_col_desc d = make_desc(kAes128Cbc, c.hash, key16, c.mode);
    const bytes fld = enc(d, c.t, c.plain);
    ASSERT_FALSE(fld.empty());
    const bytes col = c.t ? bytes{} : col_enc(d, c.plain);
    auto try_field = [&](const bytes &f, const bytes &cd) {
      // Exact-size copies so that ASan sees any read past the end.
      std::vector<udbyte> *heap = new std::vector<udbyte>(f);
      std::vector<udbyte> out(f.size() + 1);
      udint2 n = 0;
      nrec_decrypt_it(env(), &d, c.t, heap->data(), static_cast<udint2>(heap->size()), &n,
                      out.data());
      EXPECT_TRUE(n == NREC_DEC_FAIL_LEN || n <= f.size());
      delete heap;
      if (!cd.empty()) {
        std::vector<udbyte> o2(cd.size());
        sdint4 m = 0;
        cyt_col_data_decrypt_it(env(), &d, nullptr, cd.data(), static_cast<udint4>(cd.size()), &m,
                                o2.data());
        EXPECT_LE(m, static_cast<sdint4>(cd.size()));
      }
    };
    for (size_t cut = 0; cut < fld.size(); cut++)
      try_field(bytes(fld.begin(), fld.begin() + static_cast<long>(cut)),
                col.empty() ? bytes{} : bytes(col.begin(), col.begin() + static_cast<long>(cut)));
    for (size_t i = 0; i < fld.size(); i++) {
      for (int bit = 0; bit < 8; bit++) {
        bytes f = fld, cd = col;
        f[i] ^= static_cast<udbyte>(1u << bit);
        if (i < cd.size()) cd[i] ^= static_cast<udbyte>(1u << bit);
        try_field(f, cd);
      }
    }
  }
}

}  // namespace
