// Encryption and decryption entry points on both routes, against the
// openssl command.
#include <atomic>
#include <string>
#include <thread>

#include "base/aq_print.h"
#include "crypto_util.h"

namespace {

using namespace cyt_test;

// The openssl enc name of a table row.
std::string openssl_name(const cyt_cipher &c) {
  // Splits the id into its two parts: 0x1301 gives CYT_ALG_DESEDE_3KEY and mode 1.
  udint4 alg = c.id & CYT_ALG_MASK, mode = c.id & CYT_MODE_MASK;
  std::string base;
  switch (alg) {
    case 0:
      base = "sm4";
      // SM4 ids carry the bit 0x40 below the algorithm mask. Without this step 0x42 would give
      // mode 0x42 and match no case, instead of mode 2 for CBC.
      mode &= 0x3F;
      break;
    case CYT_ALG_DES:
      base = "des";
      break;
    case CYT_ALG_DESEDE:
      base = "des-ede";
      break;
    case CYT_ALG_DESEDE_3KEY:
      base = "des-ede3";
      break;
    case CYT_ALG_AES128:
      base = "aes-128";
      break;
    case CYT_ALG_AES192:
      base = "aes-192";
      break;
    case CYT_ALG_AES256:
      base = "aes-256";
      break;
    case CYT_ALG_RC4:
      return "rc4";
    default:
      // An empty name makes the caller's assertion fail, so a new algorithm in the table cannot
      // slip through untested.
      return "";
  }
  bool ede = alg == CYT_ALG_DESEDE || alg == CYT_ALG_DESEDE_3KEY;
  // Modes with and without padding share an openssl name, since padding is switched off by a
  // separate option. Triple DES in ECB mode has no suffix there: the bare des-ede3 means ECB.
  switch (mode) {
    case 1:
    case 0x20:
      return ede ? base : base + "-ecb";
    case 2:
    case 0x10:
      return base + "-cbc";
    case 4:
      return base + "-cfb";
    case 5:
      return base + "-cfb1";
    case 6:
      return base + "-cfb8";
    case 8:
      return base + "-ofb";
    default:
      return "";
  }
}

// Tells whether route 0, which works from expanded key sets, can serve a row. It has no SM4, whose
// algorithm bits are 0, and neither CFB1 nor CFB8, which are modes 5 and 6.
bool key_set_route_has(const cyt_cipher &c) {
  udint4 alg = c.id & CYT_ALG_MASK, mode = c.work_mode & 0xFF;
  return alg != 0 && mode != 5 && mode != 6;
}

class Entry : public Layer {};

TEST_F(Entry, EveryTableCipherMatchesOpensslOnEveryRoute) {
  sdint4 n = 0;
  cyt_cipher *rows = cyt_get_syscips(&n);
  int checked = 0;
  for (sdint4 i = 0; i < n; i++) {
    const cyt_cipher &c = rows[i];
    if (!cyt_cipher_is_encrypt(&c)) continue;
    SCOPED_TRACE(c.name);
    std::string name = openssl_name(c);
    ASSERT_FALSE(name.empty());
    bool nopad = cyt_cipher_is_nopad(&c);
    // RC4 has block size 0. Taking 1 keeps the IV and the test lengths usable, so its lengths
    // become 0, 13 and 2.
    udint4 block = c.block_size ? c.block_size : 1;
    bytes key = pattern(c.key_size, static_cast<udbyte>(i));
    bytes iv = default_iv(block);
    // Without padding the length has to be whole blocks. With padding the cases are nothing, a
    // partial block, and two full blocks, where a whole block of padding is added: 32 bytes of AES
    // become 48.
    for (udint4 len :
         nopad ? std::vector<udint4>{block * 3} : std::vector<udint4>{0, 13, block * 2}) {
      bytes in = pattern(len, static_cast<udbyte>(len));
      bytes want;
      // The IV goes to openssl for chained modes, with or without padding, and is left out for ECB
      // (modes 1 and 0x20) and RC4.
      ASSERT_TRUE(openssl_enc(
          name, key,
          c.block_size && (c.work_mode & 0xFF) != 1 && (c.work_mode & 0xFF) != 0x20 ? &iv : nullptr,
          nopad, false, in, &want))
          << name;
      for (sdint4 route : {1, 0}) {
        cyt_set_enc_type(route);
        bool works = route == 1 || key_set_route_has(c);
        bytes out(want.size() + 16);
        sdint4 r = cyt_do_encrypt(nullptr, c.id, key.data(), c.key_size, in.data(), len, out.data(),
                                  static_cast<udint4>(out.size()));
        if (!works) {
          EXPECT_EQ(r, -1) << "route " << route;
          continue;
        }
        ASSERT_EQ(r, static_cast<sdint4>(want.size())) << "route " << route;
        // The size function must predict what encryption really writes, as callers use it to size
        // their buffers.
        EXPECT_EQ(r, static_cast<sdint4>(cyt_get_cipher_text_size(c.id, len)));
        EXPECT_EQ(hex(out.data(), want.size()), hex(want)) << "route " << route;
        // The buffer is as large as the cipher text, not the plain text, because decryption
        // refuses a capacity below its input.
        bytes back(want.size());
        r = cyt_do_decrypt(nullptr, c.id, key.data(), c.key_size, want.data(),
                           static_cast<udint4>(want.size()), back.data(),
                           static_cast<udint4>(back.size()));
        ASSERT_EQ(r, static_cast<sdint4>(len)) << "route " << route;
        EXPECT_EQ(hex(back.data(), len), hex(in));
        checked++;
      }
    }
  }
  // Guards against a loop that skipped its rows and so passed without comparing anything.
  EXPECT_GT(checked, 0);
}

TEST_F(Entry, LongKeysUseTheirFirstBytesAlikeOnBothRoutes) {
  bytes key = pattern(64, 5), in = pattern(20);
  bytes out[2] = {bytes(48), bytes(48)};
  // The route doubles as the index into out, so out[0] comes from the key sets and out[1] from
  // EVP.
  for (sdint4 route : {0, 1}) {
    cyt_set_enc_type(route);
    ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, key.data(), 64, in.data(), 20, out[route].data(), 48),
              32);
  }
  EXPECT_EQ(hex(out[0].data(), 32), hex(out[1].data(), 32));
  bytes want, iv = default_iv(16), key32(key.begin(), key.begin() + 32);
  ASSERT_TRUE(openssl_enc("aes-256-cbc", key32, &iv, false, false, in, &want));
  EXPECT_EQ(hex(out[0].data(), 32), hex(want));
  // The padding was 12 bytes of 12.
  bytes plain(32);
  // 0x810 is AES256 CBC without padding, so it decrypts the same cipher text but leaves the
  // padding in place. It returns 32 bytes where 0x802 would return 20.
  ASSERT_EQ(cyt_do_decrypt(nullptr, 0x810, key.data(), 64, out[0].data(), 32, plain.data(), 32),
            32);
  EXPECT_EQ(hex(plain.data() + 20, 12), hex(bytes(12, 12)));
}

TEST_F(Entry, RoutesByCipher) {
  bytes key = pattern(32), in = pattern(24);
  udbyte out[64];
  alignas(16) udbyte rec[CYT_KEY_SET_SIZE];

  // Single DES takes key sets also when EVP serves the rest.
  EXPECT_EQ(cyt_cipher_is_supported(0x84), 0);
  EXPECT_EQ(cyt_cipher_is_supported(0x1000), 0);
  EXPECT_EQ(cyt_cipher_is_supported(0xA0), 0);
  EXPECT_EQ(cyt_cipher_is_supported(0x42), 1);
  ASSERT_EQ(cyt_encrypt_init(nullptr, 0x84, key.data(), 8, rec, 0), 1);
  // An EVP record starts with eight zero bytes, so a non-zero start shows that a schedule was
  // built.
  EXPECT_NE(hex(rec, 8), hex(bytes(8, 0))) << "a key schedule, not the EVP form";
  // A length of 40 is passed for a 32-byte buffer, so the call may read no more than the cipher's
  // own 32 key bytes.
  ASSERT_EQ(cyt_encrypt_init(nullptr, 0x804, key.data(), 40, rec, 0), 1);
  EXPECT_EQ(hex(rec, 8), hex(bytes(8, 0)));
  EXPECT_EQ(hex(rec + 8, 32), hex(key));
  EXPECT_EQ(rec[8 + 32], 0);
  udint2 stored;
  // The EVP record is 8 zero bytes, 256 bytes of room for the key, and then the key length in two
  // bytes at offset 264.
  memcpy(&stored, rec + 8 + 256, 2);
  EXPECT_EQ(stored, 32) << "min(key size, key length)";

  // The same SM4 and CFB1 calls that fail here succeed below once EVP is back, so it is the route
  // that decides and not the input.
  cyt_set_enc_type(0);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x42, key.data(), 16, in.data(), 24, out, 64), -1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x205, key.data(), 16, in.data(), 24, out, 64), -1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x406, key.data(), 24, in.data(), 24, out, 64), -1);
  cyt_set_enc_type(1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x42, key.data(), 16, in.data(), 24, out, 64), 32);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x205, key.data(), 16, in.data(), 24, out, 64), 24);
}

TEST_F(Entry, BadInputFailsOnEitherRoute) {
  bytes key = pattern(32), in = pattern(40);
  udbyte out[64];
  for (sdint4 route : {1, 0}) {
    SCOPED_TRACE(route);
    cyt_set_enc_type(route);
    // The padded cases turn on exact sizes: 16 bytes under 0x802 need 32, so 31 is refused, and
    // decryption wants room for its whole input even though the plain text is shorter. The
    // wrapping length must be refused by arithmetic alone, before any data is read, since the
    // input holds just 40 bytes.
    const struct {
      const char *what;
      bool enc;
      udint4 id, len, cap;
    } cases[] = {
        {"unknown id", true, 0x803, 16, 64},
        {"hash id", true, 0x900, 16, 64},
        {"unknown SM4-range id", true, 0x43, 16, 64},
        {"NOPAD partial block", true, 0x820, 15, 64},
        {"NOPAD partial block decrypting", false, 0x210, 17, 64},
        {"DES NOPAD partial block", true, 0xA0, 7, 64},
        {"padded decryption of nothing", false, 0x802, 0, 64},
        {"padded decryption of a partial block", false, 0x202, 20, 64},
        {"encryption capacity below the cipher text", true, 0x802, 16, 31},
        {"decryption capacity below the input", false, 0x802, 32, 31},
        {"RC4 capacity below the data", true, 0x1000, 20, 19},
        {"CFB capacity below the data", true, 0x104, 20, 19},
        {"external id, no library", true, 5001, 16, 64},
        {"a length whose padded size wraps", true, 0x802, 0xFFFFFFF5u, 64},
    };
    for (const auto &c : cases) {
      sdint4 r = c.enc
                     ? cyt_do_encrypt(nullptr, c.id, key.data(), 32, in.data(), c.len, out, c.cap)
                     : cyt_do_decrypt(nullptr, c.id, key.data(), 32, in.data(), c.len, out, c.cap);
      EXPECT_EQ(r, -1) << c.what;
    }
    // Zero is a whole number of blocks, so without padding it succeeds with a result of 0. Padded
    // decryption of nothing fails, because at least one block of padding must be there.
    EXPECT_EQ(cyt_do_encrypt(nullptr, 0x820, key.data(), 32, in.data(), 0, out, 64), 0);
    EXPECT_EQ(
        cyt_do_encrypt_with_iv(nullptr, 5001, key.data(), 32, in.data(), 16, out, 64, nullptr, 0),
        -1);
    EXPECT_EQ(cyt_encrypt(0x802, nullptr, in.data(), 16, out, 64), -1);
  }
}

TEST_F(Entry, CallerIvChangesChainedModesOnly) {
  bytes key = pattern(16), in = pattern(32), iv = pattern(16, 99);
  for (sdint4 route : {1, 0}) {
    cyt_set_enc_type(route);
    udbyte plain_cbc[48], with_iv_cbc[48], def_cbc[48];
    ASSERT_EQ(cyt_do_encrypt(nullptr, 0x202, key.data(), 16, in.data(), 32, plain_cbc, 48), 48);
    ASSERT_EQ(cyt_do_encrypt_with_iv(nullptr, 0x202, key.data(), 16, in.data(), 32, with_iv_cbc, 48,
                                     iv.data(), 16),
              48);
    // A null IV of length 0 means the default one, so this has to equal the call without an IV.
    ASSERT_EQ(cyt_do_encrypt_with_iv(nullptr, 0x202, key.data(), 16, in.data(), 32, def_cbc, 48,
                                     nullptr, 0),
              48);
    EXPECT_NE(hex(plain_cbc, 48), hex(with_iv_cbc, 48));
    EXPECT_EQ(hex(plain_cbc, 48), hex(def_cbc, 48));
    bytes want;
    ASSERT_TRUE(openssl_enc("aes-128-cbc", key, &iv, false, false, in, &want));
    EXPECT_EQ(hex(with_iv_cbc, 48), hex(want));
    udbyte back[48];
    ASSERT_EQ(cyt_do_decrypt_with_iv(nullptr, 0x202, key.data(), 16, with_iv_cbc, 48, back, 48,
                                     iv.data(), 16),
              32);
    EXPECT_EQ(hex(back, 32), hex(in));

    udbyte a[48], b[48];
    // 0x201 is ECB, which chains nothing. The caller's IV must be accepted and have no effect.
    ASSERT_EQ(cyt_do_encrypt(nullptr, 0x201, key.data(), 16, in.data(), 32, a, 48), 48);
    ASSERT_EQ(
        cyt_do_encrypt_with_iv(nullptr, 0x201, key.data(), 16, in.data(), 32, b, 48, iv.data(), 16),
        48);
    EXPECT_EQ(hex(a, 48), hex(b, 48));
  }
}

TEST_F(Entry, PreparedContexts) {
  bytes key = pattern(16, 7), in = pattern(20);
  alignas(16) udbyte enc[CYT_KEY_SET_SIZE], dec[CYT_KEY_SET_SIZE];
  // Key records are prepared once and reused through the context. The context holds pointers to
  // enc and dec and does not contain them, so both arrays must outlive its use.
  cyt_cache_info ctx{};
  ctx.cipher_id = 0x1000;
  ctx.mode = 'M';
  memcpy(ctx.key, key.data(), 16);
  ctx.key_len = 16;
  ASSERT_EQ(cyt_encrypt_init(nullptr, 0x1000, key.data(), 16, enc, 0), 1);
  ASSERT_EQ(cyt_decrypt_init(nullptr, 0x1000, key.data(), 16, dec, 0), 1);
  ctx.enc_key = enc;
  ctx.dec_key = dec;
  udbyte a[20], b[20], back[20];
  // RC4 changes its state as it runs, so the call must not advance the record kept in the context.
  // Otherwise the second value would differ, and decryption would no longer line up.
  ASSERT_EQ(cyt_do_encrypt_ex(&ctx, in.data(), 20, a, 20), 20);
  ASSERT_EQ(cyt_do_encrypt_ex(&ctx, in.data(), 20, b, 20), 20);
  EXPECT_EQ(hex(a, 20), hex(b, 20)) << "every value starts from the same RC4 state";
  ASSERT_EQ(cyt_do_decrypt_ex(&ctx, a, 20, back, 20), 20);
  EXPECT_EQ(hex(back, 20), hex(in));
  EXPECT_EQ(cyt_do_encrypt_ex(&ctx, in.data(), 20, a, 19), -1);
  // The bare record advances.
  ASSERT_EQ(cyt_encrypt(0x1000, enc, in.data(), 20, b, 20), 20);
  ASSERT_EQ(cyt_encrypt(0x1000, enc, in.data(), 20, back, 20), 20);
  EXPECT_NE(hex(b, 20), hex(back, 20));

  // Clearing resets the pointers and wipes the key and its length. The records are arrays on the
  // stack, and enc is filled again below for another cipher.
  cyt_clear_cache_info(&ctx);
  EXPECT_EQ(ctx.enc_key, nullptr);
  EXPECT_EQ(ctx.dec_key, nullptr);
  EXPECT_EQ(ctx.key_len, 0);
  EXPECT_EQ(ctx.key[0], 0);
  EXPECT_EQ(cyt_do_encrypt_ex(&ctx, in.data(), 20, a, 20), -1);
  EXPECT_EQ(cyt_do_encrypt_ex(nullptr, in.data(), 20, a, 20), -1);

  // A block cipher through a context equals the one-shot call.
  cyt_cache_info aes{};
  aes.cipher_id = 0x802;
  ASSERT_EQ(cyt_encrypt_init(nullptr, 0x802, key.data(), 16, enc, 0), 1);
  // One record can serve both directions here because the EVP form holds the key itself and no
  // direction-dependent schedule.
  aes.enc_key = aes.dec_key = enc;
  udbyte c1[32], c2[32];
  ASSERT_EQ(cyt_do_encrypt_ex(&aes, in.data(), 20, c1, 32), 32);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, key.data(), 16, in.data(), 20, c2, 32), 32);
  EXPECT_EQ(hex(c1, 32), hex(c2, 32));
  ASSERT_EQ(cyt_do_decrypt_ex(&aes, c1, 32, back, 20), -1) << "capacity below the input";
  cyt_clear_cache_info(&aes);

  // No key record is made for a hash id, and clearing such a context frees
  // nothing as if it were a digest context.
  cyt_cache_info hash{};
  hash.cipher_id = 0x900;
  // Init reports failure as 0, unlike the encryption calls, which return -1.
  EXPECT_EQ(cyt_encrypt_init(nullptr, 0x900, key.data(), 16, enc, 0), 0);
  hash.enc_key = hash.dec_key = enc;
  cyt_clear_cache_info(&hash);
  EXPECT_EQ(hash.enc_key, nullptr);
}

// Passing ctx() rather than null brings in the key cache, which the four threads then share.
TEST_F(Entry, ConcurrentCallersShareTheCache) {
  std::vector<std::thread> threads;
  // Workers count failures in an atomic, and the main thread asserts after the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 1500; i++) {
        // Just 40 key seeds occur, so threads keep meeting each other's cached entries: seed 7
        // comes up for t = 0 at i = 1 and again at i = 41.
        bytes key = pattern(16, static_cast<udbyte>((i * 7 + t) % 40));
        bytes in = pattern(static_cast<size_t>(i % 50), static_cast<udbyte>(i));
        udbyte out[80], back[80];
        // The three ids cover different records: a DES schedule, the EVP form for AES, and the RC4
        // state, which must not be changed in the cache while others read it.
        udint4 id = i % 3 == 0 ? 0x82 : (i % 3 == 1 ? 0x202 : 0x1000);
        sdint4 n = cyt_do_encrypt(ctx(), id, key.data(), 16, in.data(),
                                  static_cast<udint4>(in.size()), out, 80);
        sdint4 m = n < 0 ? -1
                         : cyt_do_decrypt(ctx(), id, key.data(), 16, out, static_cast<udint4>(n),
                                          back, 80);
        // The contents are compared only when there are any, as i % 50 also gives empty input.
        if (m != static_cast<sdint4>(in.size()) ||
            (m > 0 && memcmp(back, in.data(), in.size()) != 0))
          failures++;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(cyt_internal::cache_count(), 0);
}

TEST_F(Entry, DirectEvpAndDesKeys) {
  bytes key = pattern(32, 3), in = pattern(20);
  udbyte a[32], b[32];
  // This entry takes no capacity, so the caller must provide the padded size: 20 bytes need 32. A
  // key length of 0 gives the same result as passing 32 below.
  ASSERT_EQ(cyt_do_encrypt_evp(nullptr, 0x802, key.data(), 0, in.data(), 20, a), 32);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, key.data(), 32, in.data(), 20, b, 32), 32);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  udbyte back[32];
  EXPECT_EQ(cyt_do_decrypt_evp(nullptr, 0x802, key.data(), 0, a, 32, back), 20);
  // Single DES is refused on the direct EVP entry, since it is served by key sets.
  EXPECT_EQ(cyt_do_encrypt_evp(nullptr, 0x82, key.data(), 0, in.data(), 20, a), -1);
  EXPECT_EQ(cyt_do_encrypt_evp(nullptr, 0x803, key.data(), 0, in.data(), 20, a), -1);

  alignas(16) udbyte r1[CYT_KEY_SET_SIZE], r2[CYT_KEY_SET_SIZE];
  // Two-key triple DES gets the EVP form, with the raw key at offset 8, while single DES below
  // gets a real schedule.
  ASSERT_EQ(cyt_gen_des_key(0x102, key.data(), 16, r1), 1);
  EXPECT_EQ(hex(r1 + 8, 16), hex(key.data(), 16)) << "the EVP form";
  ASSERT_EQ(cyt_gen_des_key(0x82, key.data(), 8, r1), 1);
  ASSERT_EQ(cyt_gen_key_set(nullptr, 0x82, key.data(), 8, r2, 1, 0), 1);
  // A DES schedule is 16 round keys of 8 bytes each, hence 128 bytes.
  EXPECT_EQ(hex(r1, 128), hex(r2, 128)) << "one DES schedule";
}

TEST_F(Entry, DefaultKeyAndIvAreSettings) {
  bytes in = pattern(20);
  udbyte a[32], b[32];
  const udbyte *def = cyt_get_global_default_key();
  // The default key is copied before it is replaced, so that it can be compared and put back.
  bytes saved(def, def + 32);
  // A null key stands for the default key, so this must match the call that passes the saved copy.
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, nullptr, 0, in.data(), 20, a, 32), 32);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, saved.data(), 32, in.data(), 20, b, 32), 32);
  EXPECT_EQ(hex(a, 32), hex(b, 32));

  bytes other = pattern(32, 200);
  EXPECT_EQ(cyt_set_global_default_key(other.data(), 31), 0);
  ASSERT_EQ(cyt_set_global_default_key(other.data(), 32), 1);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, nullptr, 0, in.data(), 20, b, 32), 32);
  EXPECT_NE(hex(a, 32), hex(b, 32));
  // The old key goes back before the IV is changed, so the difference from a further down can come
  // from the IV alone.
  ASSERT_EQ(cyt_set_global_default_key(saved.data(), 32), 1);

  std::string iv = "CayMYvwpQYT61AiMDA8mc6LKtmdSTWBZ", iv2 = "0123456789abcdefghijklmnopqrstuv";
  EXPECT_EQ(cyt_set_global_default_iv("short", 5), 0);
  // The length is right this time, so it is the newline that gets the value refused.
  std::string bad = iv2;
  bad[3] = '\n';
  EXPECT_EQ(cyt_set_global_default_iv(bad.c_str(), 32), 0);
  ASSERT_EQ(cyt_set_global_default_iv(iv2.c_str(), 32), 1);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, nullptr, 0, in.data(), 20, b, 32), 32);
  EXPECT_NE(hex(a, 32), hex(b, 32));
  // Restores the value that default_iv repeats and that the comparisons with openssl depend on.
  ASSERT_EQ(cyt_set_global_default_iv(iv.c_str(), 32), 1);
}

TEST_F(Entry, CheckFlagKeepsResultsAndIgnoresShortCapacitySafely) {
  cyt_set_check_flag(1);
  bytes key = pattern(32), in = pattern(100);
  for (sdint4 route : {1, 0}) {
    cyt_set_enc_type(route);
    // 100 bytes pad to exactly 112, which leaves no spare room in the caller's buffers. The check
    // must not place a guard word there.
    udbyte out[112], back[112];
    ASSERT_EQ(cyt_do_encrypt(nullptr, 0x802, key.data(), 32, in.data(), 100, out, 112), 112);
    ASSERT_EQ(cyt_do_decrypt(nullptr, 0x802, key.data(), 32, out, 112, back, 112), 100);
    EXPECT_EQ(hex(back, 100), hex(in));
    EXPECT_EQ(cyt_do_encrypt(nullptr, 0x802, key.data(), 32, in.data(), 100, out, 111), -1);
  }
}

TEST_F(Entry, PrintingVariantShowsLengthsOnly) {
  bytes key = pattern(16), in = pattern(20, 0xAB);
  udbyte out[32];
  aq_print_set_console(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cyt_do_encrypt_for_eval(nullptr, 0x202, key.data(), 16, in.data(), 20, out, 32), 32);
  std::string text = testing::internal::GetCapturedStdout();
  aq_print_set_console(0);
  EXPECT_NE(text.find("length: 20"), std::string::npos) << text;
  EXPECT_NE(text.find("length: 32"), std::string::npos) << text;
  // Looks for the first four bytes in hex, of the plain text here and of the cipher text below, so
  // even a shortened dump would be caught.
  EXPECT_EQ(text.find(hex(in.data(), 4)), std::string::npos);
  EXPECT_EQ(text.find(hex(out, 4)), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cyt_do_encrypt_for_eval(nullptr, 0x202, key.data(), 16, in.data(), 20, out, 32), 32);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing while the console is off";
  EXPECT_EQ(cyt_do_encrypt_for_eval(nullptr, 0x803, key.data(), 16, in.data(), 20, out, 32), -1);
}

// A stand-in external cipher library whose encryption can be told to write
// past the capacity it is given.
struct FakeLib {
  // Static, so it carries over from test to test, and External::SetUp sets it back to 0.
  static inline int overrun = 0;
  static sdint4 init(udint4, const udbyte *, udint4, void **s) {
    *s = &overrun;
    return 1;
  }
  static sdint4 crypt(udint4, void *, const udbyte *in, udint4 len, udbyte *out, udint4 cap) {
    if (len > cap) return -1;
    // XOR with a fixed byte undoes itself, so the same function serves as encryption and
    // decryption.
    for (udint4 i = 0; i < len; i++) out[i] = in[i] ^ 0x5A;
    // Writes four bytes past the given capacity. Tests set overrun only with the check flag on,
    // where a guard follows the output.
    if (overrun) memset(out + cap, 0xCC, 4);
    return static_cast<sdint4>(len);
  }
  static udint4 size(udint4, udint4, udint4 len) { return len; }
  static void cleanup(udint4, void *) {}
};

// Registers one library with one cipher by linking its own members into the registry. As members
// they last through the test body and TearDown, and derived tests can add entry points to lib or
// more nodes behind cipher_node.
class External : public Layer {
 protected:
  cyt_crypto lib{};
  // Work mode 16 is CBC without padding, which fits a size function that returns the length
  // unchanged.
  cyt_cipher cipher{5001, "ZQL_TEST_XOR", 1, 16, 16, 0, 16, &lib};
  cyt_ext_node lib_node{}, cipher_node{};
  void SetUp() override {
    Layer::SetUp();
    lib.name = "zqltest";
    lib.kind = 1;
    lib.cipher_encrypt_init = lib.cipher_decrypt_init = FakeLib::init;
    lib.cipher_encrypt = lib.cipher_decrypt = FakeLib::crypt;
    lib.cipher_get_cipher_text_size = FakeLib::size;
    lib.cipher_cleanup = FakeLib::cleanup;
    lib_node.item = &lib;
    cipher_node.item = &cipher;
    kx_external_ciphers *reg = cyt_get_external_ciphers();
    reg->libs = {1, &lib_node, &lib_node};
    reg->ciphers = {1, &cipher_node, &cipher_node};
    reg->loaded = 1;
    FakeLib::overrun = 0;
  }
  void TearDown() override {
    // The registry is zeroed before the layer shuts down, because the nodes belong to this fixture
    // and must not be reached or released by the layer.
    memset(cyt_get_external_ciphers(), 0, sizeof(kx_external_ciphers));
    Layer::TearDown();
  }
};

TEST_F(External, IdsFromFiveThousandGoToTheirLibrary) {
  EXPECT_EQ(cyt_find_cipher_by_id(5001), &cipher);
  EXPECT_EQ(cyt_find_cipher_by_name("zql_test_xor"), &cipher);
  EXPECT_EQ(cyt_get_cipher_text_size(5001, 40), 40u);
  EXPECT_EQ(dll_cyt_lst_len(1), 1);
  // The library is found by name without regard to case, but its kind has to match as well: it was
  // registered as 1, so asking for 2 gives null.
  EXPECT_EQ(cyt_find_crypto("ZQLTEST", 1), &lib);
  EXPECT_EQ(cyt_find_crypto("ZQLTEST", 2), nullptr);
  bytes in = pattern(16);
  udbyte out[16], back[16];
  ASSERT_EQ(cyt_do_encrypt(nullptr, 5001, nullptr, 0, in.data(), 16, out, 16), 16);
  EXPECT_EQ(out[0], in[0] ^ 0x5A);
  cyt_set_check_flag(1);
  ASSERT_EQ(cyt_do_decrypt(nullptr, 5001, nullptr, 0, out, 16, back, 16), 16);
  EXPECT_EQ(hex(back, 16), hex(in));
  EXPECT_EQ(cyt_do_encrypt(nullptr, 5002, nullptr, 0, in.data(), 16, out, 16), -1);
  // The form with an IV refuses external ids even when their library is loaded.
  EXPECT_EQ(cyt_do_encrypt_with_iv(nullptr, 5001, nullptr, 0, in.data(), 16, out, 16, nullptr, 0),
            -1);
}

TEST_F(External, DamagedGuardWordHalts) {
  // In this style the child process runs the test again from its start, SetUp included, rather
  // than going on from a fork. The registry and both flags are therefore set up afresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bytes in = pattern(16);
  udbyte out[16];
  cyt_set_check_flag(1);
  FakeLib::overrun = 1;
  // Encryption and decryption check the guard separately and stop with their own messages.
  EXPECT_DEATH(cyt_do_encrypt(nullptr, 5001, nullptr, 0, in.data(), 16, out, 16), "ENCRYPT ERROR!");
  EXPECT_DEATH(cyt_do_decrypt(nullptr, 5001, nullptr, 0, in.data(), 16, out, 16), "DECRYPT ERROR!");
}

}  // namespace

namespace {

using namespace cyt_test;

struct FakeExtras {
  static sdint4 random(udbyte *buf, udint4 len) {
    memset(buf, 'k', len);  // 'k' % 62 picks one character
    return 1;
  }
  static sdint4 hash_init(udint4, void **s) {
    *s = nullptr;
    return 1;
  }
  static sdint4 hash_update(udint4, void *, const udbyte *, udint4) { return 1; }
  static sdint4 hash_final(udint4, void *, udbyte *out, udint4 cap) {
    if (cap < 4) return -1;
    memcpy(out, "\x01\x02\x03\x04", 4);
    return 4;
  }
};

TEST_F(External, ModesThatOnlyLibrariesDeclare) {
  struct Row {
    udint4 id, type, mode;
    sdint4 external_name_ok;
  };
  // The last column is the verdict of the external name check: modes 65, 66, 69 and 70 are
  // refused, while 1 and 67 pass. The general name check below accepts all six.
  const Row rows[] = {{5010, 1, 1, 1},  {5011, 1, 65, 0}, {5012, 1, 66, 0},
                      {5013, 1, 69, 0}, {5014, 1, 70, 0}, {5015, 1, 67, 1}};
  std::vector<cyt_cipher> ciphers;
  std::vector<std::string> names;
  // The names are completed before any c_str() is taken. Adding to the vector later could move the
  // strings and leave the rows with stale pointers.
  for (const auto &r : rows) names.push_back("EXT_" + std::to_string(r.id));
  for (size_t i = 0; i < std::size(rows); i++)
    ciphers.push_back({rows[i].id, names[i].c_str(), rows[i].type, 16, 16, 0, rows[i].mode, &lib});
  // Sized in one go, so the addresses linked into the list below stay valid.
  std::vector<cyt_ext_node> nodes(ciphers.size());
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  // The new nodes are chained by hand behind the fixture's cipher, and last and count have to be
  // updated to match: 1 + 6 = 7. These locals end before TearDown, which zeroes the registry
  // without following the links.
  cyt_ext_node *prev = &cipher_node;
  for (size_t i = 0; i < ciphers.size(); i++) {
    nodes[i].item = &ciphers[i];
    prev->next = &nodes[i];
    nodes[i].prev = prev;
    prev = &nodes[i];
  }
  reg->ciphers.last = prev;
  reg->ciphers.count = 1 + static_cast<sdint4>(ciphers.size());

  for (const auto &r : rows) {
    udint4 id = 0;
    EXPECT_EQ(cyt_check_external_encrypt_name(("EXT_" + std::to_string(r.id)).c_str(), 16, &id),
              r.external_name_ok)
        << r.id;
    EXPECT_EQ(cyt_check_encrypt_name(("EXT_" + std::to_string(r.id)).c_str(), 16, &id), 1) << r.id;
  }
  EXPECT_EQ(cyt_cipherid_is_zbmm(5014), 1);
  EXPECT_EQ(cyt_cipherid_is_zbmm(5013), 0);
  EXPECT_EQ(dll_cyt_lst_len(2), 56 + 7);

  std::vector<std::vector<char>> store(63, std::vector<char>(CYT_NAME_LIST_ITEM_SIZE));
  std::vector<char *> ptrs;
  for (auto &b : store) ptrs.push_back(b.data());
  sdint4 n = 0;
  // The high half 2 asks for padded names and the low half 2 for both sources. That gives 35
  // built-in names and the 6 new ones; ZQL_TEST_XOR has no padding and is left out.
  dll_cyt_get_cipher_name(&n, ptrs.data(), 2u << 16 | 2);
  ASSERT_EQ(n, 35 + 6);
  EXPECT_STREQ(ptrs[0], "SM4_ECB");
  EXPECT_STREQ(ptrs[35], "EXT_5010") << "external ciphers follow in load order";
  // Names without padding, from libraries alone: just the fixture's cipher remains.
  dll_cyt_get_cipher_name(&n, ptrs.data(), 1u << 16 | 1);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(ptrs[0], "ZQL_TEST_XOR");
}

TEST_F(External, RandomAndDigestsFromALibrary) {
  lib.cipher_gen_random = FakeExtras::random;
  lib.cipher_hash_init = FakeExtras::hash_init;
  lib.cipher_hash_update = FakeExtras::hash_update;
  lib.cipher_hash_final = FakeExtras::hash_final;
  EXPECT_EQ(cyt_check_random_crypto("ZQLTEST"), 1);
  udbyte buf[8] = {0};
  EXPECT_EQ(cyt_rand_bytes("zqltest", buf, 8), 1);
  EXPECT_EQ(buf[7], 'k');
  char s[6];
  ASSERT_EQ(cyt_gen_rand_str("zqltest", s, 6), 1);
  // The six characters fill the array with no terminator, so the length is given. 'k' is 107, and
  // 107 % 62 = 45 picks 'j'.
  EXPECT_EQ(
      std::string(s, 6),
      std::string(6, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"['k' % 62]));

  cyt_cipher hash{5200, "EXT_HASH", 4, 0, 4, 0, 0, &lib};
  // Appended behind the fixture's cipher, so the registry's last pointer moves to this node and
  // its count becomes 2.
  cyt_ext_node node{&hash, nullptr, &cipher_node, nullptr};
  cipher_node.next = &node;
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  reg->ciphers = {2, &cipher_node, &node};
  udbyte out[8];
  EXPECT_EQ(cyt_hash_gen_digest(5200, buf, 8, out, 8), 4);
  EXPECT_EQ(
      cyt_hash_check_digest(5200, buf, 8, reinterpret_cast<const udbyte *>("\x01\x02\x03\x04"), 4),
      1);
  EXPECT_EQ(cyt_hash_gen_digest_ex(5200, nullptr, 0, buf, 8, out, 8), 4);
  // 16 bytes pad to 32, and the 4 comes from the digest size in the external row.
  EXPECT_EQ(cyt_get_cipher_hash_col_size(0x802, 5200, 16, 'N'), 32u + 4);
  udint4 id = 0, size = 0;
  EXPECT_EQ(cyt_check_hash_name("ext_hash", 4, &id, &size), 1);
  EXPECT_EQ(size, 4u);
}

}  // namespace
