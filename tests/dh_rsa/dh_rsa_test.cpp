// Session-key agreement, the RSA key blob and certificate checks, on the
// real libcrypto, with certificates the openssl command makes.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "crypto/cyt_bn.h"
#include "crypto/cyt_cert.h"
#include "crypto/cyt_dh.h"
#include "crypto/cyt_rsa.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "tests/crypto/crypto_util.h"
#include "tests/support/bounded.h"
#include "tests/support/temp.h"

using namespace cyt_test;
using namespace cyt_internal;

namespace {

// Adds nothing to Layer. The name groups the tests that need its set-up, while DhWithoutLibcrypto
// is a plain TEST because it has to start up with no library found.
class Dh : public Layer {};

// A leading zero byte comes up in a random 64-byte value on the order of once in 256, so a single
// agreement would nearly always miss the padding paths. The rounds call kx_dh_gen_common_key with
// own public, own private and peer public value, once from each side.
TEST_F(Dh, ThousandAgreementsGiveTheSameKeyAtBothEnds) {
  // The two key buffers start with different bytes: a shared value shorter
  // than 64 bytes that is not right-aligned leaves them different, and a
  // private value with a leading zero that is not padded reads back wrong.
  int short_values = 0;
  for (int i = 0; i < 1000; i++) {
    udbyte a_priv[64], a_pub[64], b_priv[64], b_pub[64], ka[64], kb[64];
    udint4 la = 0, lb = 0;
    ASSERT_EQ(kx_dh_gen_respective_key(a_priv, a_pub, &la), 1);
    ASSERT_EQ(kx_dh_gen_respective_key(b_priv, b_pub, &lb), 1);
    ASSERT_EQ(la, 64u);
    ASSERT_EQ(lb, 64u);
    memset(ka, 0xAA, sizeof ka);
    memset(kb, 0x55, sizeof kb);
    ASSERT_EQ(kx_dh_gen_common_key(a_pub, a_priv, b_pub, ka), 1);
    ASSERT_EQ(kx_dh_gen_common_key(b_pub, b_priv, a_pub, kb), 1);
    ASSERT_EQ(hex(ka, 64), hex(kb, 64)) << "agreement " << i;
    // Counts agreements, not values: a round in which two of these start with zero adds one.
    if (ka[0] == 0 || a_priv[0] == 0 || b_priv[0] == 0 || a_pub[0] == 0) short_values++;
  }
  // Recorded and not asserted, since the keys are random and the count differs from run to run.
  RecordProperty("values_with_leading_zero", short_values);
}

TEST_F(Dh, ValuesFollowTheGroupIndependently) {
  // public = 5^private mod p and key = peer^private mod p, by Python's pow.
  udbyte a_priv[64], a_pub[64], b_priv[64], b_pub[64], key[64];
  udint4 n = 0;
  ASSERT_EQ(kx_dh_gen_respective_key(a_priv, a_pub, &n), 1);
  ASSERT_EQ(kx_dh_gen_respective_key(b_priv, b_pub, &n), 1);
  ASSERT_EQ(kx_dh_gen_common_key(a_pub, a_priv, b_pub, key), 1);
  // Values are big-endian, so their hex can be read by Python as it stands. %0128x pads each
  // result to 128 digits, which keeps leading zeros and fixes the layout: public value at 0 to
  // 127, a space at 128, the key from 129.
  std::string py = "python3 -c \"p=int('" + hex(dh_modulus(), 64) + "',16);a=int('" +
                   hex(a_priv, 64) + "',16);B=int('" + hex(b_pub, 64) +
                   "',16);print('%0128x %0128x'%(pow(5,a,p),pow(B,a,p)))\"";
  bytes out;
  ASSERT_TRUE(run_over(py, {}, &out));
  std::string text(out.begin(), out.end());
  EXPECT_EQ(text.substr(0, 128), hex(a_pub, 64));
  EXPECT_EQ(text.substr(129, 128), hex(key, 64));
}

// The accepted peer values run from 2 to p-2. The others give a key that anyone can predict (0
// stays 0, 1 stays 1, p-1 gives 1 or p-1) or are not below p, and both ends of the range are tried
// from either side.
TEST_F(Dh, DegeneratePeerValuesAreRefused) {
  udbyte priv[64], pub[64], key[64];
  udint4 n = 0;
  ASSERT_EQ(kx_dh_gen_respective_key(priv, pub, &n), 1);
  udbyte zero[64] = {}, one[64] = {}, two[64] = {}, pm1[64], pm2[64], ff[64];
  one[63] = 1;
  two[63] = 2;
  memcpy(pm1, dh_modulus(), 64);
  // Only the last byte changes, with no borrow into the byte before it. This is right while the
  // modulus ends in a byte of at least 2, which a different modulus would have to keep.
  pm1[63] -= 1;
  memcpy(pm2, dh_modulus(), 64);
  pm2[63] -= 2;
  memset(ff, 0xFF, sizeof ff);
  const struct {
    const udbyte *peer;
    sdint4 ok;
  } cases[] = {{zero, 0}, {one, 0}, {two, 1}, {pm2, 1}, {pm1, 0}, {dh_modulus(), 0}, {ff, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(kx_dh_gen_common_key(pub, priv, c.peer, key), c.ok) << hex(c.peer, 64);
  }
}

TEST_F(Dh, MissingBuffersFail) {
  udbyte a[64], b[64], k[64];
  // 7 is a marker: a successful call would store 64, so an unchanged 7 shows that the length was
  // not written.
  udint4 n = 7;
  EXPECT_EQ(kx_dh_gen_respective_key(nullptr, b, &n), 0);
  EXPECT_EQ(n, 7u) << "nothing is touched before both buffers are known";
  // A real key pair is needed from here on, so that each failure below can come only from the one
  // null argument.
  ASSERT_EQ(kx_dh_gen_respective_key(a, b, &n), 1);
  EXPECT_EQ(kx_dh_gen_common_key(b, nullptr, b, k), 0);
  EXPECT_EQ(kx_dh_gen_common_key(b, a, nullptr, k), 0);
  EXPECT_EQ(kx_dh_gen_common_key(b, a, b, nullptr), 0);
}

TEST(DhWithoutLibcrypto, BothFail) {
  const char *absent[] = {"libcrypto-zql-absent.so"};
  // The name list has to be replaced before cyt_sys_init, which looks for the library by these
  // names.
  set_lib_names(absent, 1);
  ASSERT_EQ(cyt_sys_init(nullptr), CYT_LIB_NOT_LOADED);
  udbyte a[64], b[64], k[64] = {};
  udint4 n = 9;
  EXPECT_EQ(kx_dh_gen_respective_key(a, b, &n), 0);
  // Unlike the call with a null buffer, which leaves the length alone, this one has good buffers
  // and sets the length to 0 when there is no library.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(kx_dh_gen_common_key(b, a, b, k), 0);
  udbyte blob[64] = {};
  // The blob also serves as the key pointer, because without the library there is no RSA_new to
  // make a real key.
  EXPECT_EQ(cyt_rsa_read_private_key(blob, blob, sizeof blob), 0);
  // The names outlive this test, so the replacement is taken back before another test starts the
  // layer.
  set_lib_names(nullptr, 0);
}

// ---------------------------------------------------------------------------
// RSA blob

using rsa_new_fn = rsa_st *(*)(void);
using rsa_free_fn = void (*)(rsa_st *);
using rsa_gen_fn = int (*)(rsa_st *, int, bignum *, void *);
using rsa_crypt_fn = int (*)(int, const udbyte *, udbyte *, rsa_st *, int);

// Reaches libcrypto through the pointers in the cyt_get_ssl_lib table, each cast by fn to its real
// signature. Keys from make_key and fresh belong to the caller and go back through drop.
class RsaBlob : public Layer {
 protected:
  // The generator copies the exponent into the key, so e can be freed here. EXPECT is used because
  // ASSERT cannot return from a function that has a result.
  rsa_st *make_key(int bits) {
    cyt_lib_t *l = cyt_get_ssl_lib();
    rsa_st *r = fn<rsa_new_fn>(l->RSA_new)();
    bignum *e = bn_new();
    fn<bn_set_word_fn>(l->BN_set_word)(e, 65537);
    EXPECT_EQ(fn<rsa_gen_fn>(l->RSA_generate_key_ex)(r, bits, e, nullptr), 1);
    bn_free(e);
    return r;
  }
  // An empty key with no numbers in it, for cyt_rsa_read_private_key to fill.
  rsa_st *fresh() { return fn<rsa_new_fn>(cyt_get_ssl_lib()->RSA_new)(); }
  void drop(rsa_st *r) { fn<rsa_free_fn>(cyt_get_ssl_lib()->RSA_free)(r); }
};

// Writes a key, reads it into an empty one and writes that again; equal blobs mean that no field
// was lost or swapped. The first eight bytes are version 0 and the length 00 01 00 00, which is
// 256 in little-endian order.
TEST_F(RsaBlob, A2048BitKeySurvivesTheRoundTrip) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  rsa_st *orig = make_key(2048);
  bytes blob(4096);
  udint4 len = 0;
  ASSERT_EQ(cyt_rsa_write_private_key(orig, blob.data(), static_cast<udint4>(blob.size()), &len),
            1);
  // Version, then n: a 256-byte length and the modulus.
  EXPECT_EQ(hex(blob.data(), 8), "0000000000010000");
  rsa_st *back = fresh();
  ASSERT_EQ(cyt_rsa_read_private_key(back, blob.data(), len), 1);
  bytes again(4096);
  udint4 len2 = 0;
  ASSERT_EQ(cyt_rsa_write_private_key(back, again.data(), static_cast<udint4>(again.size()), &len2),
            1);
  EXPECT_EQ(hex(blob.data(), len), hex(again.data(), len2));

  // sizeof msg counts the closing NUL, so 15 bytes are encrypted and must come back. Encrypting
  // with the original key and decrypting with the one read back shows that the restored private
  // numbers really work.
  const udbyte msg[] = "session secret";
  udbyte ct[256], pt[256];
  ASSERT_EQ(fn<rsa_crypt_fn>(l->RSA_public_encrypt)(sizeof msg, msg, ct, orig, 1), 256);
  ASSERT_EQ(fn<rsa_crypt_fn>(l->RSA_private_decrypt)(256, ct, pt, back, 1),
            static_cast<int>(sizeof msg));
  EXPECT_EQ(memcmp(pt, msg, sizeof msg), 0);

  // One byte short: refused, len_out untouched.
  udint4 untouched = 77;
  // The buffer itself has 4096 bytes; only the stated room is short. The same call with exactly
  // len bytes succeeds below, which places the limit at the byte.
  EXPECT_EQ(cyt_rsa_write_private_key(orig, again.data(), len - 1, &untouched), 0);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(cyt_rsa_write_private_key(orig, again.data(), len, &untouched), 1);
  drop(orig);
  drop(back);
}

TEST_F(RsaBlob, DamagedBlobsAreRefused) {
  rsa_st *orig = make_key(1024);
  bytes blob(2048);
  udint4 len = 0;
  ASSERT_EQ(cyt_rsa_write_private_key(orig, blob.data(), static_cast<udint4>(blob.size()), &len),
            1);
  // Cut to the written length, so that the cases below can count from the true end of the blob.
  blob.resize(len);
  // Takes the blob by value and changes the copy, so every case starts from the undamaged
  // original.
  auto set32 = [](bytes b, size_t at, udint4 v) {
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  // 36 bytes are the least a blob can have: 4 for the version and 4 for the length of each of
  // eight fields. The case of 35 bytes falls one short of that.
  bytes empty36(36, 0);
  // A first length of len would put the end of that field at 8 + len, eight bytes behind the blob.
  // Extra bytes after the eighth field are accepted, so a caller cannot take success as proof that
  // the whole input was used.
  const struct {
    const char *what;
    bytes blob;
    sdint4 ok;
  } cases[] = {
      {"as written", blob, 1},
      {"version 1", set32(blob, 0, 1), 0},
      {"35 bytes", bytes(blob.begin(), blob.begin() + 35), 0},
      {"first length past the end", set32(blob, 4, len), 0},
      {"last field cut short", bytes(blob.begin(), blob.end() - 1), 0},
      {"bytes behind the last field",
       [&] {
         bytes b = blob;
         b.push_back(0);
         return b;
       }(),
       1},
      // Eight empty fields: no number at all, which the key refuses.
      {"36 bytes of empty fields", empty36, 0},
  };
  for (const auto &c : cases) {
    // A new key for each case, so that numbers read in one case cannot complete the key of the
    // next.
    rsa_st *r = fresh();
    EXPECT_EQ(cyt_rsa_read_private_key(r, c.blob.data(), static_cast<udint4>(c.blob.size())), c.ok)
        << c.what;
    drop(r);
  }
  drop(orig);
}

// The field calls take an offset and the end of the room, and return the offset behind the field
// or -1. A field is a 4-byte length and the number: from offset 4 that is 4 + 4 + 63 = 71, so 71
// fits exactly and 70 fails.
TEST_F(RsaBlob, NumberFields) {
  // A 63-byte number padded to 64, and the field form of the blob.
  bytes v(63, 0x11);
  bignum *b = bn_bin2bn(v.data(), 63, nullptr);
  udbyte out[80];
  EXPECT_EQ(cyt_BN_num_bytes(b), 63);
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 64), 64);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(hex(out + 1, 63), hex(v));
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 63), 63);
  EXPECT_EQ(hex(out, 63), hex(v));
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 62), -1) << "never written past the room";
  EXPECT_EQ(cyt_write_bn2bin(b, out, 4, 71), 71);
  EXPECT_EQ(cyt_write_bn2bin(b, out, 4, 70), -1);
  // A null number is written as a bare zero length in bytes 0 to 3. The field at offset 4 stays
  // intact and is read back next.
  EXPECT_EQ(cyt_write_bn2bin(nullptr, out, 0, 4), 4);
  void *r = nullptr;
  EXPECT_EQ(cyt_read_bin2bin(out, 4, 71, &r), 71);
  EXPECT_EQ(cyt_BN_num_bytes(r), 63);
  EXPECT_EQ(cyt_read_bin2bin(out, 4, 70, &r), -1);
  void *none = nullptr;
  // Reads the zero length written above: the offset moves on by 4, but no number is made, so a
  // null pointer survives the round trip.
  EXPECT_EQ(cyt_read_bin2bin(out, 0, 4, &none), 4);
  EXPECT_EQ(none, nullptr);
  bn_free(static_cast<bignum *>(r));
  bn_free(b);
}

// ---------------------------------------------------------------------------
// Certificates

std::unique_ptr<TempDir> g_certs_dir;  // fixture directory, made once
// Path of that directory, used by sh and file and as the working directory of each test.
std::string g_certs;

// The outer parentheses put the output of the whole command chain under one redirection. The cd
// happens in the child shell, so the test's own working directory does not move.
bool sh(const std::string &cmd) {
  return system(("cd " + g_certs + " && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// Each test runs inside the fixture directory, because the CA file is looked up relative to the
// working directory. The directory is shared by the suite, so a test that moves or adds a CA file
// has to restore the old state before it ends.
class Certs : public Layer {
 protected:
  static void SetUpTestSuite() {
    g_certs_dir = std::make_unique<TempDir>("zql_cyt");
    g_certs = g_certs_dir->path;
    // The steps are joined by && and the first failure stops the suite. The expired certificate
    // goes through openssl ca, which takes explicit dates and needs the small database and ca.cnf.
    // The SM2 request has to be verified with the distid it was signed with. rsa.pub holds the
    // bare RSAPublicKey, while ec.pub and sm2.pub hold the full public key structure.
    const char *script =
        "mkdir -p server_ssl db && : > db/index.txt && echo 05 > db/serial && "
        "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=db/index.txt\\nserial=db/serial\\n"
        "new_certs_dir=db\\ndefault_md=sha256\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > ca.cnf "
        "&& "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out server_ssl/ca-cert.pem "
        "-subj /CN=testca -days 30 && "
        "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj /CN=rsauser && "
        "openssl x509 -req -in rsa.csr -CA server_ssl/ca-cert.pem -CAkey ca.key -set_serial 2 "
        "-days 30 "
        "-outform DER -out rsa.der && "
        "openssl x509 -inform DER -in rsa.der -pubkey -noout | openssl rsa -pubin "
        "-RSAPublicKey_out "
        "-outform DER -out rsa.pub && "
        "openssl ecparam -name prime256v1 -genkey -noout -out ec.key && "
        "openssl req -new -key ec.key -out ec.csr -subj /CN=ecuser && "
        "openssl x509 -req -in ec.csr -CA server_ssl/ca-cert.pem -CAkey ca.key -set_serial 3 -days "
        "30 "
        "-outform DER -out ec.der && "
        "openssl x509 -inform DER -in ec.der -pubkey -noout | openssl pkey -pubin -outform DER "
        "-out ec.pub && "
        "openssl genpkey -algorithm SM2 -out sm2.key && "
        "openssl req -new -key sm2.key -out sm2.csr -subj /CN=sm2user -sm3 -sigopt "
        "distid:1234567812345678 && "
        "openssl x509 -req -in sm2.csr -vfyopt distid:1234567812345678 -CA server_ssl/ca-cert.pem "
        "-CAkey ca.key -set_serial 4 -days 30 -outform DER -out sm2.der && "
        "openssl x509 -inform DER -in sm2.der -pubkey -noout | openssl pkey -pubin -outform DER "
        "-out sm2.pub && "
        "openssl req -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj /CN=olduser && "
        "openssl ca -batch -config ca.cnf -cert server_ssl/ca-cert.pem -keyfile ca.key -in old.csr "
        "-startdate 20200101000000Z -enddate 20200201000000Z -out old.pem && "
        "openssl x509 -in old.pem -outform DER -out old.der && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout o.key -subj /CN=outsider -days 30 "
        "-outform DER -out outsider.der && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout n.key -subj /O=nocn -days 30 -outform "
        "DER "
        "-out nocn.der && rm -f *.key";
    ASSERT_TRUE(sh(script));
  }
  static void TearDownTestSuite() { g_certs_dir.reset(); }
  void SetUp() override {
    Layer::SetUp();
    // The old directory is saved before the change, since TearDown needs it to go back.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(g_certs.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    Layer::TearDown();
  }
  static bytes file(const std::string &name) {
    bytes b;
    EXPECT_TRUE(read_file(g_certs + "/" + name, &b)) << name;
    return b;
  }
  char cwd_[PATH_MAX];
};

TEST_F(Certs, NamesKeysAndTrust) {
  // The structure ends with the uncompressed point: one byte 04, then 32 bytes each for x and y,
  // 65 in all. That point is what cyt_cert_get_info returns for both curve types.
  auto tail65 = [](const bytes &spki) { return bytes(spki.end() - 65, spki.end()); };
  const struct {
    const char *der;
    sdint4 ok;
    const char *cn;
    bytes key;
  } cases[] = {
      {"rsa.der", 1, "rsauser", file("rsa.pub")},
      {"ec.der", 1, "ecuser", tail65(file("ec.pub"))},
      {"sm2.der", 1, "sm2user", tail65(file("sm2.pub"))},
      {"old.der", 0, nullptr, {}},       // expired
      {"outsider.der", 0, nullptr, {}},  // not issued by the CA
      {"nocn.der", 0, nullptr, {}},      // no common name
  };
  for (const auto &c : cases) {
    bytes der = file(c.der);
    char cn[CYT_CERT_CN_SIZE] = {};
    udbyte room[512];
    // key and key_len go both ways: the caller's buffer and its size on entry, the place and
    // length of the key on return.
    udbyte *key = room;
    udint4 key_len = sizeof room;
    EXPECT_EQ(
        cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key, &key_len),
        c.ok)
        << c.der;
    // A refused certificate has no name or key to compare.
    if (!c.ok) continue;
    EXPECT_STREQ(cn, c.cn);
    EXPECT_EQ(key, room) << "the caller's buffer is used when it is large enough";
    EXPECT_EQ(hex(key, key_len), hex(c.key)) << c.der;
  }
  bytes junk = file("rsa.der");
  // Half of a good certificate: the outer DER length now points past the end, so parsing fails
  // before trust comes into question.
  junk.resize(junk.size() / 2);
  char cn[CYT_CERT_CN_SIZE];
  udbyte *key = nullptr;
  udint4 key_len = 0;
  EXPECT_EQ(
      cyt_cert_get_info(nullptr, junk.data(), static_cast<udint4>(junk.size()), cn, &key, &key_len),
      0);
}

TEST_F(Certs, ShortBufferGetsANewBlock) {
  bytes der = file("sm2.der");
  bytes expect = file("sm2.pub");
  // The key takes 65 bytes. With 32 the function has to hand out a block of its own, with 65 the
  // caller's buffer is just enough.
  for (udint4 cap : {32u, 65u}) {
    udbyte room[65];
    udbyte *key = room;
    udint4 key_len = cap;
    char cn[CYT_CERT_CN_SIZE];
    ASSERT_EQ(
        cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key, &key_len),
        1);
    EXPECT_EQ(key_len, 65u);
    EXPECT_EQ(key == room, cap == 65) << cap;
    EXPECT_EQ(hex(key, 65), hex(expect.data() + expect.size() - 65, 65));
    // A block that is not the caller's buffer now belongs to the caller and is released with
    // mem_free.
    if (key != room) mem_free(nullptr, key);
  }
}

// The same certificate meets three states of the directory: another CA, no CA, and its own CA
// again. The last call succeeds, which shows that the refusals came from the CA file and not from
// the certificate.
TEST_F(Certs, OnlyTheConfiguredCaIsTrusted) {
  bytes der = file("rsa.der");
  char cn[CYT_CERT_CN_SIZE];
  udbyte room[512];
  udbyte *key = room;
  udint4 key_len = sizeof room;
  // A CA file under server_ukey wins over server_ssl: here it is another CA.
  ASSERT_TRUE(
      sh("mkdir -p server_ukey && openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null "
         "-out server_ukey/ca-cert.pem -subj /CN=otherca -days 30"));
  EXPECT_EQ(
      cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key, &key_len),
      0);
  // Both places have to be empty here, so server_ukey goes as well as server_ssl.
  ASSERT_TRUE(sh("rm -rf server_ukey && mv server_ssl away"));
  EXPECT_EQ(
      cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key, &key_len),
      0)
      << "without a CA file nothing verifies";
  // Needed by the last check and by the other tests, which share this directory.
  ASSERT_TRUE(sh("mv away server_ssl"));
  EXPECT_EQ(
      cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key, &key_len),
      1);
}

// A CA file that is no regular file: nothing verifies, nothing waits, and
// the event log says which file and why.
TEST_F(Certs, UnusableCaFilesWarnAndVerifyNothing) {
  bytes der = file("rsa.der");
  std::string logged;
  // The hook is a plain function pointer, so the lambda captures nothing and reaches the string
  // through ctx. Only warnings are collected.
  elog_set_line_hook(
      [](sdint4 level, const char *line, void *ctx) {
        if (level == ELOG_WARNING) *static_cast<std::string *>(ctx) += std::string(line) + "\n";
      },
      &logged);
  const std::string p = "server_ukey/ca-cert.pem";
  // Opening a FIFO without a writer would wait, and /dev/zero would never end. The loop is a link
  // whose relative target is its own name in the same directory. Its expected text stops at the
  // bracket, leaving the reason that follows unchecked.
  const struct {
    const char *what;
    std::function<bool()> make;
    const char *why;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(p.c_str(), 0600) == 0; }, "a FIFO, not a regular file"},
      {"directory", [&] { return mkdir(p.c_str(), 0700) == 0; }, "a directory, not a regular file"},
      {"symlink loop", [&] { return symlink("ca-cert.pem", p.c_str()) == 0; },
       "cannot be examined ("},
      {"/dev/zero", [&] { return symlink("/dev/zero", p.c_str()) == 0; },
       "a character device, not a regular file"},
  };
  ASSERT_EQ(mkdir("server_ukey", 0700), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left at this path, as mkfifo, mkdir and symlink all fail on an
    // existing name.
    testsupport::remove_tree(p);
    ASSERT_TRUE(c.make());
    logged.clear();
    bool blocked = false;
    // Run under a bound, so that a call stuck on the file is reported through blocked and does not
    // hang the test run.
    const auto rc = testsupport::call_bounded(
        [&] {
          char cn[CYT_CERT_CN_SIZE];
          udbyte room[512];
          udbyte *key = room;
          udint4 key_len = sizeof room;
          return cyt_cert_get_info(nullptr, der.data(), static_cast<udint4>(der.size()), cn, &key,
                                   &key_len);
        },
        p, &blocked);
    EXPECT_EQ(rc, 0) << "the CA file of server_ssl does not stand in";
    EXPECT_FALSE(blocked);
    EXPECT_NE(logged.find("CA file ./" + p + ": " + c.why), std::string::npos) << logged;
  }
  // The hook holds a pointer to the local string, so it has to be removed before this test
  // returns.
  elog_set_line_hook(nullptr, nullptr);
  // While server_ukey exists it wins over server_ssl, and the other tests would find their good
  // certificates refused.
  testsupport::remove_tree("server_ukey");
}

}  // namespace
