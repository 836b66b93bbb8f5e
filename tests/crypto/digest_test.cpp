// Digests on both routes against coreutils and openssl dgst; keyed digests
// through an external library.
#include <string>

#include "base/aq_print.h"
#include "crypto_util.h"

namespace {

using namespace cyt_test;

// Compares the digest functions with command-line tools, once through EVP (route 1) and once
// through the low-level functions (route 0). cyt_set_enc_type switches the route for the calls
// that follow, and the Layer fixture sets it back to 1 after the test. Data goes through one-shot
// calls, through init, update and final steps, and through a check that recomputes the digest.
// Keyed digests have no built-in form, so FakeMac is put into the registry of external ciphers by
// hand.
class Digest : public Layer {};

// Reduces either output format to the bare hex digest: coreutils print it first, followed by
// blanks, while openssl prints it after "= ". A tool that fails gives an empty string, which the
// caller asserts against.
std::string reference(const std::string &tool, const bytes &data) {
  bytes out;
  if (!run_over(tool, data, &out)) return "";
  std::string s(out.begin(), out.end());
  size_t eq = s.find("= ");
  if (eq != std::string::npos) s = s.substr(eq + 2);  // openssl dgst
  return s.substr(0, s.find_first_of(" \n"));
}

TEST_F(Digest, EveryHashMatchesItsReference) {
  const struct {
    udint4 id;
    const char *tool;
    bool low_level;
  } cases[] = {{0x1100, "md5sum", true},           {0x1200, "sha1sum", true},
               {0x880, "sha224sum", true},         {0x900, "sha256sum", true},
               {0x980, "sha384sum", true},         {0xA00, "sha512sum", true},
               {0xA80, "openssl dgst -sm3", false}};
  // The lengths cover empty input, a part of one block, and several blocks.
  for (udint4 len : {0u, 3u, 1000u}) {
    bytes data = pattern(len, 17);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.tool);
      std::string want = reference(c.tool, data);
      ASSERT_FALSE(want.empty());
      // In a hash row key_size holds the digest length, for example 32 for 0x900.
      udint4 dlen = cyt_find_cipher_by_id(c.id)->key_size;
      for (sdint4 route : {1, 0}) {
        cyt_set_enc_type(route);
        udbyte out[64];
        sdint4 r = cyt_hash_gen_digest(c.id, data.data(), len, out, sizeof out);
        if (route == 0 && !c.low_level) {
          EXPECT_EQ(r, -1) << "SM3 has no low-level route";
          continue;
        }
        ASSERT_EQ(r, static_cast<sdint4>(dlen)) << route;
        EXPECT_EQ(hex(out, dlen), want) << route;
        EXPECT_EQ(cyt_hash_check_digest(c.id, data.data(), len, out, dlen), 1);
      }
    }
  }
}

TEST_F(Digest, AbcAndCapacities) {
  const udbyte abc[] = {'a', 'b', 'c'};
  const char *want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  for (sdint4 route : {1, 0}) {
    cyt_set_enc_type(route);
    udbyte out[32];
    ASSERT_EQ(cyt_hash_gen_digest(0x900, abc, 3, out, 32), 32);
    EXPECT_EQ(hex(out, 32), want);
    // One byte too few gives -1 on the EVP route but 0 on the other, so a caller has to test for
    // the expected length and not for -1. The failed call must also leave out untouched, since the
    // checks below still compare against the digest in it.
    EXPECT_EQ(cyt_hash_gen_digest(0x900, abc, 3, out, 31), route == 1 ? -1 : 0);
    // A check with another length fails even when the bytes it covers agree.
    EXPECT_EQ(cyt_hash_check_digest(0x900, abc, 3, out, 20), 0);
    EXPECT_EQ(cyt_hash_check_digest(0x900, abc, 3, out, 32), 1);
    out[31] ^= 1;
    EXPECT_EQ(cyt_hash_check_digest(0x900, abc, 3, out, 32), 0);
    EXPECT_EQ(cyt_hash_check_digest(0x900, abc, 3, out, 5000), 0);
    EXPECT_EQ(cyt_hash_gen_digest(0x802, abc, 3, out, 32), -1);
    EXPECT_EQ(cyt_hash_gen_digest(0x1000, abc, 3, out, 32), -1);
    EXPECT_EQ(cyt_hash_gen_digest(6000, abc, 3, out, 32), -1);
    EXPECT_EQ(cyt_hash_gen_digest_ex(0x802, nullptr, 0, abc, 3, out, 32), -1);
    // Without a key the _ex forms fall back to the plain hash, while cyt_hash_mac_gen_digest
    // refuses a built-in id.
    EXPECT_EQ(cyt_hash_gen_digest_ex(0x900, nullptr, 0, abc, 3, out, 32), 32);
    EXPECT_EQ(cyt_hash_gen_digest_ex2(0x900, nullptr, 0, abc, 3, out, 32, 1), 32);
    EXPECT_EQ(cyt_hash_check_digest_ex(0x900, nullptr, 0, abc, 3, out, 32), 1);
    EXPECT_EQ(cyt_hash_mac_gen_digest(0x900, nullptr, 0, abc, 3, out, 32), -1);
    EXPECT_EQ(cyt_hash_final(0x900, nullptr, out, 32), 0);
  }
}

TEST_F(Digest, StepwiseEqualsOneShot) {
  bytes data = pattern(300);
  for (sdint4 route : {1, 0}) {
    cyt_set_enc_type(route);
    // Init takes the address of the pointer. Given memory, both routes work; given null further
    // down, just the EVP route succeeds, and its context then needs its own cleanup.
    alignas(16) udbyte area[CYT_HASH_CTX_SIZE];
    void *ctx = area;
    ASSERT_EQ(cyt_hash_init(0xA00, &ctx), 1);
    cyt_hash_update(0xA00, ctx, data.data(), 100);
    cyt_hash_update(0xA00, ctx, data.data() + 100, 200);
    // A null context has to be ignored. If this byte reached the digest, a and b would differ.
    cyt_hash_update(0xA00, nullptr, data.data(), 1);
    udbyte a[64], b[64];
    ASSERT_EQ(cyt_hash_final(0xA00, ctx, a, 64), 64);
    cyt_cleanup(0xA00, ctx);
    ASSERT_EQ(cyt_hash_gen_digest(0xA00, data.data(), 300, b, 64), 64);
    EXPECT_EQ(hex(a, 64), hex(b, 64));
    void *none = nullptr;
    EXPECT_EQ(cyt_hash_init(0xA00, &none), route == 1 ? 1 : 0)
        << "the low-level route needs memory";
    if (route == 1) cyt_cleanup(0xA00, none);
    EXPECT_EQ(cyt_hash_init(0x802, &ctx), 0);
  }
}

// Its init succeeds with a null state, so the layer has to judge by the return value and not by
// the pointer. calls counts inits alone.
struct FakeMac {
  static inline int calls = 0;
  static sdint4 init(udint4, const udbyte *, udint4, void **s) {
    calls++;
    *s = nullptr;
    return 1;
  }
  static sdint4 update(udint4, const udbyte *, udint4, void *) { return 1; }
  static sdint4 final(udint4, void *, udbyte *out, udint4 cap) {
    if (cap < 8) return -1;
    memset(out, 0x77, 8);
    return 8;
  }
  static void cleanup(udint4, void *) {}
};

TEST_F(Digest, KeyedDigestsGoToTheirLibrary) {
  cyt_crypto lib{};
  lib.name = "zqlmac";
  lib.kind = 1;
  lib.cipher_hash_mac_init = FakeMac::init;
  lib.cipher_hash_mac_update = FakeMac::update;
  lib.cipher_hash_mac_final = FakeMac::final;
  lib.cipher_cleanup = FakeMac::cleanup;
  cyt_cipher mac{5100, "ZQL_TEST_MAC", 5, 0, 8, 0, 0, &lib};
  cyt_ext_node ln{&lib, nullptr, nullptr, nullptr}, cn{&mac, nullptr, nullptr, nullptr};
  // The registry stores pointers to the locals above, so it has to be emptied before they go out
  // of scope.
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  reg->libs = {1, &ln, &ln};
  reg->ciphers = {1, &cn, &cn};
  reg->loaded = 1;

  const udbyte key[4] = {1, 2, 3, 4}, data[5] = {9, 9, 9, 9, 9};
  udbyte out[16];
  EXPECT_EQ(cyt_hash_gen_digest_ex(5100, key, 4, data, 5, out, 16), 8);
  EXPECT_EQ(hex(out, 8), hex(bytes(8, 0x77)));
  // The library's own -1 for a capacity below 8 has to reach the caller.
  EXPECT_EQ(cyt_hash_gen_digest_ex(5100, key, 4, data, 5, out, 4), -1);
  EXPECT_EQ(cyt_hash_check_digest_ex(5100, key, 4, data, 5, bytes(8, 0x77).data(), 8), 1);
  udint4 id = 0, size = 0;
  EXPECT_EQ(cyt_check_hash_name("zql_test_mac", 64, &id, &size), 1);
  EXPECT_EQ(id, 5100u);

  aq_print_set_console(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cyt_hash_gen_digest_ex2(5100, key, 4, data, 5, out, 16, 1), 8);
  std::string text = testing::internal::GetCapturedStdout();
  aq_print_set_console(0);
  EXPECT_NE(text.find("length: 5"), std::string::npos) << text;
  EXPECT_EQ(text.find("0909"), std::string::npos) << "no data is printed";
  EXPECT_EQ(text.find("7777"), std::string::npos) << "no digest is printed";

  // A library without the final entry is not called at all.
  lib.cipher_hash_mac_final = nullptr;
  // The earlier digests have already counted, so the counter restarts before the call that must
  // not reach init.
  FakeMac::calls = 0;
  EXPECT_EQ(cyt_hash_mac_gen_digest(5100, key, 4, data, 5, out, 16), -1);
  EXPECT_EQ(FakeMac::calls, 0);
  // With the registry empty, id 5100 is unknown again. This also drops the pointers before
  // TearDown shuts the layer down.
  memset(reg, 0, sizeof *reg);
  EXPECT_EQ(cyt_hash_gen_digest_ex(5100, key, 4, data, 5, out, 16), -1);
}

}  // namespace
