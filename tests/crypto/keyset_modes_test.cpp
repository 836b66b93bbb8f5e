// Key sets, the key cache and the block modes of the key-set route.
#include "crypto_util.h"

namespace {

using namespace cyt_test;

// A bare key-set buffer on a 16-byte boundary. It is not initialised here, so the tests that
// compare all sizeof b bytes also rely on generation writing the whole buffer, not just the part a
// cipher uses.
struct alignas(16) KeySet {
  udbyte b[CYT_KEY_SET_SIZE];
};

class KeySets : public Layer {
 protected:
  // Goes through the fixture's context, so each new id, key and direction also lands in the cache
  // that later tests count. A failure is only recorded, since ASSERT cannot be used in a function
  // that returns a value; the caller then goes on with an unset buffer.
  KeySet make(udint4 id, const bytes &key, sdint4 encrypt, sdint4 full_key = 0) {
    KeySet ks;
    EXPECT_EQ(cyt_gen_key_set(ctx(), id, key.data(), static_cast<udint4>(key.size()), ks.b, encrypt,
                              full_key),
              1);
    return ks;
  }
};

// A stream cipher has block size 0 but still a key size, as 0x1000 shows; an id that is no cipher
// of the key-set route gives 0 for both.
TEST(KeySizes, BlockAndKeySizesByAlgorithm) {
  const struct {
    udint4 alg, block, key;
  } cases[] = {{0x80, 8, 8},    {0x100, 8, 16},  {0x1300, 8, 24}, {0x200, 16, 16}, {0x400, 16, 24},
               {0x800, 16, 32}, {0x1000, 0, 16}, {0x40, 0, 0},    {0x900, 0, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(cyt_get_block_size(c.alg), c.block) << std::hex << c.alg;
    // The key size is asked with a mode bit set, so the mode must not disturb it. The block size
    // below is the opposite: 0x800 gives 16, but 0x802 gives 0.
    EXPECT_EQ(cyt_get_key_size(c.alg | 1), c.key) << std::hex << c.alg;
  }
  EXPECT_EQ(cyt_get_block_size(0x802), 0u) << "takes the algorithm bits, not the id";
}

TEST_F(KeySets, PaddedEcbAddsAFullBlockOrCompletesTheLast) {
  bytes key = pattern(16, 3);
  KeySet enc = make(0x201, key, 1), dec = make(0x201, key, 0);
  bytes in = pattern(16), out(32);
  udint4 n = 0;
  ASSERT_EQ(cyt_ecb_encrypt(0x200, in.data(), 16, out.data(), &n, enc.b), 1);
  ASSERT_EQ(n, 32u);
  // ECB blocks do not depend on each other, so the second output block must equal a lone
  // encryption of sixteen bytes of value 16.
  bytes pad_block(16, 16), expect(16);
  ASSERT_EQ(cyt_encrypt_single_block(0x200, pad_block.data(), expect.data(), enc.b), 1);
  EXPECT_EQ(hex(out.data() + 16, 16), hex(expect));

  // 15 bytes leave room for one pad byte, so the output is a single block whose last plain byte is
  // 1.
  ASSERT_EQ(cyt_ecb_encrypt(0x200, in.data(), 15, out.data(), &n, enc.b), 1);
  ASSERT_EQ(n, 16u);
  bytes plain(16);
  ASSERT_EQ(cyt_decrypt_single_block(0x200, out.data(), plain.data(), dec.b), 1);
  EXPECT_EQ(plain[15], 1);
  EXPECT_EQ(hex(plain.data(), 15), hex(in.data(), 15));
}

// Encrypts a chosen last plain block without padding, then asks the padded
// decryption to take it apart.
TEST_F(KeySets, PaddedDecryptionAcceptsOnlyWellFormedPadding) {
  struct Case {
    const char *what;
    udint4 alg;  // DES (block 8) or AES128 (block 16)
    // Overwrites the end of the pattern, so the bytes before it stay ordinary data.
    bytes tail;  // the last bytes of the last plain block
    bool ok;
    // Pad bytes taken off the length; compared only when ok is true.
    udint4 removed;
  };
  const Case cases[] = {
      {"one byte of 1", 0x200, {1}, true, 1},
      {"four bytes of 4", 0x200, {4, 4, 4, 4}, true, 4},
      {"a full block of 16", 0x200, bytes(16, 16), true, 16},
      {"last byte 0", 0x200, {0}, false, 0},
      {"last byte 0 under DES", 0x80, {0}, false, 0},
      {"last byte 9 over an 8-byte value", 0x80, {9}, false, 0},
      {"last byte 17 over two AES blocks", 0x200, {17}, false, 0},
      {"one pad byte differs", 0x200, {3, 2, 3}, false, 0},
      {"first pad byte differs", 0x80, {7, 8, 8, 8, 8, 8, 8, 8}, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes key = pattern(c.alg == 0x80 ? 8 : 16, 9);
    // AES gets two blocks so that a pad value of 17 fits inside the 32 bytes of data and has to be
    // refused because it exceeds the block, not because it exceeds the input. DES gets one block,
    // where 9 exceeds both.
    bytes plain = pattern(c.alg == 0x80 ? 8 : 32, 5);
    std::copy(c.tail.begin(), c.tail.end(), plain.end() - static_cast<long>(c.tail.size()));
    const udint4 l = static_cast<udint4>(plain.size());
    for (udint4 mode : {1u, 2u}) {
      // The unpadded ids are 0x20 for ECB and 0x10 for CBC, so AES gives 0x220 and 0x210. The
      // decryption set is made under the padded id, 0x201 or 0x202.
      udint4 nopad_id = (c.alg | (mode == 1 ? 0x20 : 0x10));
      KeySet enc = make(nopad_id, key, 1), dec = make(c.alg | mode, key, 0);
      bytes cipher(l), back(l);
      udint4 n = 0;
      const udbyte *iv = reinterpret_cast<const udbyte *>("0123456789abcdef");
      if (mode == 1) {
        ASSERT_EQ(cyt_ecb_encrypt_nopad(c.alg, plain.data(), l, cipher.data(), &n, enc.b), 1);
        EXPECT_EQ(cyt_ecb_decrypt(c.alg, cipher.data(), l, back.data(), &n, dec.b), c.ok ? 1 : 0);
      } else {
        ASSERT_EQ(cyt_cbc_encrypt_nopad(c.alg, plain.data(), l, cipher.data(), &n, enc.b, iv), 1);
        EXPECT_EQ(cyt_cbc_decrypt(c.alg, cipher.data(), l, back.data(), &n, dec.b, iv),
                  c.ok ? 1 : 0);
      }
      if (c.ok) {
        // For the tail 4, 4, 4, 4 this is 32 - 4 = 28; a full pad block leaves 16.
        EXPECT_EQ(n, l - c.removed);
      }

      // Through the entry point (EVP for AES, key sets for DES) the same
      // bytes are judged the same way.
      udbyte out[64];
      // The entry point returns the plain length itself, or -1 for bad padding, where the mode
      // functions return 1 or 0 and report the length through n.
      EXPECT_EQ(
          cyt_do_decrypt_with_iv(nullptr, c.alg | mode, key.data(), static_cast<udint4>(key.size()),
                                 cipher.data(), l, out, sizeof out, iv, 16),
          c.ok ? static_cast<sdint4>(l - c.removed) : -1);
    }
  }
}

TEST_F(KeySets, NoPaddingNeedsWholeBlocks) {
  bytes key = pattern(16);
  KeySet enc = make(0x220, key, 1);
  bytes in = pattern(32), out(32);
  const udbyte *iv = in.data();
  // A value no call here would produce, so the 0 checked after the first call must have been
  // written by it.
  udint4 n = 77;
  EXPECT_EQ(cyt_ecb_encrypt_nopad(0x200, in.data(), 0, out.data(), &n, enc.b), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(cyt_cbc_encrypt_nopad(0x200, in.data(), 0, out.data(), &n, enc.b, iv), 1);
  EXPECT_EQ(n, 0u);
  // Lengths of 15 and 20 are not multiples of 16. The encryption set can stand in for a decryption
  // set in these calls because they fail whatever the schedule.
  EXPECT_EQ(cyt_ecb_encrypt_nopad(0x200, in.data(), 15, out.data(), &n, enc.b), 0);
  EXPECT_EQ(cyt_cbc_decrypt_nopad(0x200, in.data(), 15, out.data(), &n, enc.b, iv), 0);
  // Empty input is fine without padding but not with it: padded data holds at least one block.
  EXPECT_EQ(cyt_ecb_decrypt(0x200, in.data(), 0, out.data(), &n, enc.b), 0);
  EXPECT_EQ(cyt_cbc_decrypt(0x200, in.data(), 20, out.data(), &n, enc.b, iv), 0);
  // Missing pointers fail rather than crash.
  EXPECT_EQ(cyt_ecb_encrypt(0x200, nullptr, 16, out.data(), &n, enc.b), 0);
  EXPECT_EQ(cyt_cbc_encrypt(0x200, in.data(), 16, out.data(), &n, enc.b, nullptr), 0);
  EXPECT_EQ(cyt_cbc_encrypt(0x200, in.data(), 16, out.data(), nullptr, enc.b, iv), 0);
  EXPECT_EQ(cyt_cfb_encrypt(0x200, in.data(), 16, out.data(), nullptr, iv), 0);
  EXPECT_EQ(cyt_ecb_encrypt(0x40, in.data(), 16, out.data(), &n, enc.b), 0) << "no SM4 key set";
}

// Five bytes is less than a block of either cipher, 8 for 0x100 and 16 for 0x400, so the partial
// block path is what runs.
TEST_F(KeySets, CfbAndOfbKeepTheLengthAndOfbIsItsOwnInverse) {
  bytes key = pattern(24, 4), iv = pattern(16, 8), in = pattern(5);
  for (udint4 alg : {0x100u, 0x400u}) {
    // One encryption set serves every call in the loop, since CFB and OFB run the block cipher
    // forwards in both directions.
    KeySet ks = make(alg | 4, key, 1);
    bytes out(5), back(5);
    ASSERT_EQ(cyt_cfb_encrypt(alg, in.data(), 5, out.data(), ks.b, iv.data()), 1);
    ASSERT_EQ(cyt_cfb_decrypt(alg, out.data(), 5, back.data(), ks.b, iv.data()), 1);
    EXPECT_EQ(back, in);
    ASSERT_EQ(cyt_ofb_encrypt(alg, in.data(), 5, out.data(), ks.b, iv.data()), 1);
    ASSERT_EQ(cyt_ofb_encrypt(alg, out.data(), 5, back.data(), ks.b, iv.data()), 1);
    EXPECT_EQ(back, in);
    // With length 0 the data pointers are not needed, so null is accepted.
    EXPECT_EQ(cyt_cfb_encrypt(alg, nullptr, 0, nullptr, ks.b, iv.data()), 1);
  }
}

TEST_F(KeySets, TwoKeyTripleDesIsThreeKeyWithTheFirstKeyAgain) {
  bytes k12 = pattern(16, 11), k121 = k12;
  // Builds K1 K2 K1. Encrypt-decrypt-encrypt with that 24-byte key is by definition the same as
  // two-key operation with K1 K2.
  k121.insert(k121.end(), k12.begin(), k12.begin() + 8);
  // 24 bytes of input plus a full 8-byte pad block come to 32, which the output buffers just hold.
  bytes in = pattern(24), a(32), b(32);
  // Route 0 works with key sets and route 1 with EVP; both must agree on the equivalence. The loop
  // ends with route 1 selected.
  for (sdint4 route : {0, 1}) {
    cyt_set_enc_type(route);
    for (udint4 mode : {1u, 2u, 4u, 8u}) {
      sdint4 na =
          cyt_do_encrypt(nullptr, 0x100 | mode, k12.data(), 16, in.data(), 24, a.data(), 32);
      sdint4 nb =
          cyt_do_encrypt(nullptr, 0x1300 | mode, k121.data(), 24, in.data(), 24, b.data(), 32);
      ASSERT_GT(na, 0);
      ASSERT_EQ(na, nb);
      EXPECT_EQ(hex(a.data(), na), hex(b.data(), nb)) << "route " << route << " mode " << mode;
    }
  }
}

TEST_F(KeySets, CacheKeepsOneEntryPerCipherKeyAndDirection) {
  bytes key = pattern(16, 21);
  // The counts below are absolute, so the test needs a cache that starts empty.
  EXPECT_EQ(cyt_internal::cache_count(), 0);
  KeySet e1 = make(0x201, key, 1), d1 = make(0x201, key, 0);
  EXPECT_EQ(cyt_internal::cache_count(), 2);
  EXPECT_NE(hex(e1.b, 244), hex(d1.b, 244)) << "ECB decrypts with the decryption schedule";
  make(0x201, key, 1);
  EXPECT_EQ(cyt_internal::cache_count(), 2) << "a hit adds nothing";

  // The same key under another id adds two more entries, even though their contents turn out
  // equal: entries are told apart by id and direction, not by the bytes of the schedule.
  KeySet ce = make(0x204, key, 1), cd = make(0x204, key, 0);
  EXPECT_EQ(cyt_internal::cache_count(), 4);
  EXPECT_EQ(hex(ce.b, sizeof ce.b), hex(cd.b, sizeof cd.b))
      << "CFB uses the encryption schedule both ways";
  EXPECT_EQ(hex(ce.b, 244), hex(e1.b, 244));

  KeySet got;
  EXPECT_EQ(cyt_cache_get_keyset(0x201, key.data(), 16, 0, got.b), 1);
  EXPECT_EQ(hex(got.b, sizeof got.b), hex(d1.b, sizeof d1.b));
  // Nothing was generated for 0x202, and a lookup only finds what is stored; it does not build a
  // set.
  EXPECT_EQ(cyt_cache_get_keyset(0x202, key.data(), 16, 0, got.b), 0);
  // The search goes the other way, from the bytes of a key set back to its entry, and the
  // direction has to match as well.
  cyt_cache_entry *e = cyt_search_key_set(d1.b, 0x201, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->key_len, 16);
  EXPECT_EQ(cyt_search_key_set(d1.b, 0x201, 1), nullptr);
  cyt_enter();
  cyt_leave();
}

TEST_F(KeySets, Rc4UsesSixteenKeyBytesUnlessTheFullKeyIsAsked) {
  // key16 is the first 16 bytes of key20, so equal states for both show that the last four bytes
  // were ignored.
  bytes key20 = pattern(20, 2), key16(key20.begin(), key20.begin() + 16);
  KeySet s20 = make(0x1000, key20, 1, 0), s16 = make(0x1000, key16, 1, 0);
  KeySet full = make(0x1000, key20, 1, 1);
  EXPECT_EQ(hex(s20.b, sizeof s20.b), hex(s16.b, sizeof s16.b));
  EXPECT_NE(hex(full.b, sizeof full.b), hex(s20.b, sizeof s20.b));
  // The cached short-key state is not handed out for a full-key request.
  KeySet again = make(0x1000, key20, 1, 1);
  EXPECT_EQ(hex(again.b, sizeof again.b), hex(full.b, sizeof full.b));
  KeySet none;
  // Ids without a key set are refused with 0 even though the key itself is usable.
  EXPECT_EQ(cyt_gen_key_set(ctx(), 0x42, key16.data(), 16, none.b, 1, 0), 0);
  EXPECT_EQ(cyt_gen_key_set(ctx(), 0x900, key16.data(), 16, none.b, 1, 0), 0);
  EXPECT_EQ(cyt_gen_key_set(ctx(), 6000, key16.data(), 16, none.b, 1, 0), 0);
}

TEST_F(KeySets, FullCacheEvictsTheLeastRecentlyUsed) {
  // Puts the counter into the first four bytes of a zero key, so each i gives a different key.
  auto key_of = [](udint4 i) {
    bytes k(16, 0);
    memcpy(k.data(), &i, sizeof i);
    return k;
  };
  KeySet ks;
  const udint4 total = 9000;  // more than 10 MiB of entries
  for (udint4 i = 0; i < total; i++) {
    bytes k = key_of(i);
    ASSERT_EQ(cyt_gen_key_set(ctx(), 0x201, k.data(), 16, ks.b, 1, 0), 1);
    // Looking key 0 up counts as a use. At i = 100, 200 and so on up to 8900 it is renewed, and
    // the assertion also shows that it has survived the evictions so far.
    if (i > 0 && i % 100 == 0) {  // key 0 stays recently used
      bytes k0 = key_of(0);
      ASSERT_EQ(cyt_cache_get_keyset(0x201, k0.data(), 16, 1, ks.b), 1) << i;
    }
  }
  sdint4 count = cyt_internal::cache_count();
  EXPECT_LT(count, static_cast<sdint4>(total));
  // Eviction must trim the cache, not empty it: at least half the entries that fit into the target
  // size should remain.
  EXPECT_GT(count, static_cast<sdint4>(CYT_CACHE_TARGET / (2 * sizeof(cyt_cache_entry))));
  bytes k0 = key_of(0), k1 = key_of(1), last = key_of(total - 1);
  EXPECT_EQ(cyt_cache_get_keyset(0x201, k0.data(), 16, 1, ks.b), 1);
  // Key 1 was used once, right at the start, so it is among the first to go, while key 0 of nearly
  // the same age stays.
  EXPECT_EQ(cyt_cache_get_keyset(0x201, k1.data(), 16, 1, ks.b), 0);
  EXPECT_EQ(cyt_cache_get_keyset(0x201, last.data(), 16, 1, ks.b), 1);
}

// Uses no fixture because it needs a start with a null context. Key sets are still generated then,
// but nothing is stored, and the count reads -1 instead of 0.
TEST(KeyCache, NoContextNoCache) {
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(cyt_internal::cache_count(), -1);
  bytes key = pattern(16);
  KeySet ks;
  EXPECT_EQ(cyt_gen_key_set(nullptr, 0x201, key.data(), 16, ks.b, 1, 0), 1);
  EXPECT_EQ(cyt_cache_get_keyset(0x201, key.data(), 16, 1, ks.b), 0);
  // Pairs with the start above; a start left open would trip the later tests that expect a count
  // of 0.
  cyt_sys_destroy(nullptr);
}

}  // namespace
