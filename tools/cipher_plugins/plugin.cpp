// Test plug-ins of the external cipher interface, wrapping libcrypto. One
// source, built once per variant (PLG_<VARIANT>):
//   GOOD      "ossl_card", a cipher library: AES-256-CBC (5001), SHA-256
//             (5002), HMAC-SHA-256 (5003), X25519 transport key agreement
//             (5004), key ids (5005), an update-key cipher (5006), random
//             values and a user check
//   UKEY      "ossl_ukey", an authentication device: login with PIN
//             "123456", the certificate and key of ZQL_TEST_UKEY_CERT and
//             ZQL_TEST_UKEY_KEY, RSA-SHA-256 signatures; with
//             ZQL_TEST_UKEY_MODE=2 a device of user keys (login, sealed
//             replies, password change)
//   BAD_ID, BAD_NAME, BAD_NOCLEANUP, BAD_EXT, BAD_KEYID, BAD_EXTKEY, DUP,
//   NAME_ONLY: one refusal each (see the table below)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#define API extern "C" __attribute__((visibility("default")))

namespace {

struct cipher_row {
  uint32_t id;
  const char *name;
  uint8_t type, mode;
  uint32_t blk, kh, ext;
};

// type: 1 block cipher, 4 hash, 5 keyed hash; mode as the work modes.
const cipher_row kRows[] = {
#if defined(PLG_GOOD)
    {5001, "EXT_AES256_CBC", 1, 2, 16, 32, 16},
    {5002, "EXT_SHA256", 4, 0, 0, 32, 0},
    {5003, "EXT_HMAC_SHA256", 5, 0, 0, 32, 0},
    {5004, "EXT_TRANS", 1, 66, 16, 32, 16},
    {5005, "EXT_KID_AES", 1, 67, 16, 32, 16},
    {5006, "EXT_UPDATE", 1, 69, 16, 32, 16},
#elif defined(PLG_BAD_ID)
    {4999, "EXT_LOW_ID", 1, 2, 16, 32, 16},
    {5101, "EXT_OK_B", 1, 2, 16, 32, 16},
#elif defined(PLG_BAD_NAME)
    {5201, "aes128_cbc", 1, 2, 16, 32, 16},
    {5202, "EXT_OK_N", 1, 2, 16, 32, 16},
#elif defined(PLG_BAD_NOCLEANUP)
    {5251, "EXT_NO_CLEANUP", 1, 2, 16, 32, 16},
#elif defined(PLG_BAD_EXT)
    {5301, "EXT_BIG_EXT", 1, 2, 16, 32, 300},
    {5302, "EXT_TRANS_NOFN", 1, 66, 16, 32, 16},
#elif defined(PLG_BAD_KEYID)
    {5401, "EXT_KID_NOFN", 1, 67, 16, 32, 16},
#elif defined(PLG_BAD_EXTKEY)
    {5501, "EXT_EK12", 1, 64, 12, 32, 0},
    {5502, "EXT_EK16", 1, 64, 16, 32, 0},
#elif defined(PLG_DUP)
    {5001, "EXT_DUP", 1, 2, 16, 32, 16},
#elif defined(PLG_NAME_ONLY)
    {5601, "EXT_NONAME", 1, 2, 16, 32, 16},
#endif
    {0, nullptr, 0, 0, 0, 0, 0},
};

const cipher_row *row_of(uint32_t id) {
  for (const cipher_row *r = kRows; r->name; r++)
    if (r->id == id) return r;
  return nullptr;
}

struct session {
  uint32_t id = 0;
  std::vector<unsigned char> key;
  std::string data;  // digest and keyed-digest input
  EVP_PKEY *own = nullptr;
  std::vector<unsigned char> common;
};

[[maybe_unused]] std::vector<unsigned char> read_file(const char *path) {
  std::vector<unsigned char> out;
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) return out;
  unsigned char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
  fclose(f);
  return out;
}

int aes(bool enc, const session *s, const unsigned char *in, uint32_t len, unsigned char *out,
        uint32_t cap) {
  if (s->key.size() < 32) return -1;
  // CBC with padding: the next whole block, as cipher_get_cipher_text_size says.
  if (enc && (static_cast<uint64_t>(len) / 16 + 1) * 16 > cap) return -1;
  if (!enc && len > cap + 16u) return -1;
  unsigned char iv[16] = {};
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  std::vector<unsigned char> tmp(len + 32);
  bool ok = c && EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, s->key.data(), iv, enc) == 1 &&
            EVP_CipherUpdate(c, tmp.data(), &n, in, static_cast<int>(len)) == 1 &&
            EVP_CipherFinal_ex(c, tmp.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok || static_cast<uint32_t>(n + m) > cap) return -1;
  memcpy(out, tmp.data(), static_cast<size_t>(n + m));
  return n + m;
}

[[maybe_unused]] int g_common_calls = 0;
int g_trans_inits = 0;  // transport-cipher sessions made (messages sealed or opened)

}  // namespace

// ---- every library ----

API uint32_t cipher_get_count(void) {
  uint32_t n = 0;
  for (const cipher_row *r = kRows; r->name; r++) n++;
  return n;
}

API int cipher_get_info_ex(uint32_t seq, uint32_t *id, char **name, uint8_t *type, uint32_t *blk,
                           uint32_t *kh, uint8_t *mode) {
  if (seq < 1 || seq > cipher_get_count()) return 0;
  const cipher_row &r = kRows[seq - 1];
  *id = r.id;
  *name = const_cast<char *>(r.name);
  *type = r.type;
  *blk = r.blk;
  *kh = r.kh;
  *mode = r.mode;
  return 1;
}

API int cipher_get_para(uint32_t id, uint32_t para, void *value) {
  const cipher_row *r = row_of(id);
  if (!r) return 0;
  if (para == 1 && r->ext) {
    *static_cast<uint32_t *>(value) = r->ext;
    return 1;
  }
  return 0;
}

API int cipher_encrypt_init(uint32_t id, const unsigned char *key, uint32_t len, void **out) {
  auto *s = new session;
  s->id = id;
  // A transport cipher's key is the key-agreement session: its common key.
  const cipher_row *r = row_of(id);
  if (r && r->mode == 66 && len == sizeof(void *)) {
    const session *t = nullptr;
    memcpy(&t, key, sizeof t);
    if (!t || t->common.empty()) {
      delete s;
      return 0;
    }
    s->key = t->common;
    *out = s;
    g_trans_inits++;
    return 1;
  }
  s->key.assign(key, key + len);
  // Keys shorter than 32 bytes are padded with zeros (slice keys, key ids).
  if (s->key.size() < 32) s->key.resize(32, 0);
  *out = s;
  return 1;
}

API int cipher_decrypt_init(uint32_t id, const unsigned char *key, uint32_t len, void **out) {
  return cipher_encrypt_init(id, key, len, out);
}

API uint32_t cipher_get_cipher_text_size(uint32_t id, uint32_t, uint32_t plain) {
  const cipher_row *r = row_of(id);
  if (r && r->type == 1) return (plain / 16 + 1) * 16;
  return plain;
}

API int cipher_encrypt(uint32_t, void *s, const unsigned char *in, uint32_t len, unsigned char *out,
                       uint32_t cap) {
  return aes(true, static_cast<session *>(s), in, len, out, cap);
}

API int cipher_decrypt(uint32_t, void *s, const unsigned char *in, uint32_t len, unsigned char *out,
                       uint32_t cap) {
  return aes(false, static_cast<session *>(s), in, len, out, cap);
}

API int cipher_hash_init(uint32_t id, void **out) {
  auto *s = new session;
  s->id = id;
  *out = s;
  return 1;
}

API int cipher_hash_update(uint32_t, void *s, const unsigned char *data, uint32_t len) {
  static_cast<session *>(s)->data.append(reinterpret_cast<const char *>(data), len);
  return 1;
}

API int cipher_hash_final(uint32_t, void *sv, unsigned char *out, uint32_t cap) {
  auto *s = static_cast<session *>(sv);
  unsigned char md[32];
  unsigned int n = 0;
  if (cap < 32 || EVP_Digest(s->data.data(), s->data.size(), md, &n, EVP_sha256(), nullptr) != 1)
    return -1;
  memcpy(out, md, n);
  return static_cast<int>(n);
}

#if !defined(PLG_BAD_NOCLEANUP)
API void cipher_cleanup(uint32_t, void *s) {
  auto *x = static_cast<session *>(s);
  if (x && x->own) EVP_PKEY_free(x->own);
  delete x;
}
#endif

#if defined(PLG_GOOD) || defined(PLG_UKEY) || defined(PLG_BAD_ID) || defined(PLG_NAME_ONLY)
API void crypto_get_name(char **name, uint32_t *len) {
#if defined(PLG_UKEY)
  static const char *n = "ossl_ukey";
#elif defined(PLG_GOOD)
  static const char *n = "ossl_card";
#elif defined(PLG_NAME_ONLY)
  static const char *n = "nameonly";
#else
  static const char *n = "low_id_card";
#endif
  *name = const_cast<char *>(n);
  *len = static_cast<uint32_t>(strlen(n));
}
#endif

#if defined(PLG_GOOD) || defined(PLG_UKEY) || defined(PLG_BAD_ID)
API void crypto_get_type(int *kind) {
#if defined(PLG_UKEY)
  *kind = 2;
#else
  *kind = 1;
#endif
}
#endif

#if defined(PLG_GOOD)
// ---- keyed digests ----
API int cipher_hash_mac_init(uint32_t id, const unsigned char *key, uint32_t len, void **out) {
  return cipher_encrypt_init(id, key, len, out) ? (static_cast<session *>(*out)->key.resize(len), 1)
                                                : 0;
}
API int cipher_hash_mac_update(uint32_t, const unsigned char *data, uint32_t len, void *s) {
  static_cast<session *>(s)->data.append(reinterpret_cast<const char *>(data), len);
  return 1;
}
API int cipher_hash_mac_final(uint32_t, void *sv, unsigned char *out, uint32_t cap) {
  auto *s = static_cast<session *>(sv);
  unsigned int n = 0;
  unsigned char md[32];
  if (cap < 32 ||
      !HMAC(EVP_sha256(), s->key.data(), static_cast<int>(s->key.size()),
            reinterpret_cast<const unsigned char *>(s->data.data()), s->data.size(), md, &n))
    return -1;
  memcpy(out, md, n);
  return static_cast<int>(n);
}

// ---- random values ----
API int cipher_gen_random(unsigned char *buf, uint32_t len) {
  return RAND_bytes(buf, static_cast<int>(len)) == 1 ? 1 : 0;
}

// ---- transport key agreement (X25519): the own value, then the common
// key, kept in the session ----
API int cipher_gen_respective_key(void **out, unsigned char *data, uint32_t *len, void *, void *) {
  EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY *k = nullptr;
  bool ok = c && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_keygen(c, &k) == 1;
  EVP_PKEY_CTX_free(c);
  size_t n = 32;
  if (!ok || *len < 32 || EVP_PKEY_get_raw_public_key(k, data, &n) != 1) {
    EVP_PKEY_free(k);
    return 0;
  }
  auto *s = new session;
  s->own = k;
  *len = static_cast<uint32_t>(n);
  *out = s;
  return 1;
}

API int cipher_gen_common_key(void *sv, const unsigned char *peer, uint32_t n, void *, void *) {
  auto *s = static_cast<session *>(sv);
  if (!s || !s->own) return 0;
  EVP_PKEY *p = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, n);
  EVP_PKEY_CTX *c = p ? EVP_PKEY_CTX_new(s->own, nullptr) : nullptr;
  size_t len = 32;
  s->common.resize(32);
  const bool ok = c && EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, p) == 1 &&
                  EVP_PKEY_derive(c, s->common.data(), &len) == 1;
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(p);
  if (ok) g_common_calls++;
  return ok ? 1 : 0;
}

API void cipher_trans_destroy_key(void *s) { cipher_cleanup(0, s); }

// Common keys derived so far (tests).
API int plg_test_common_calls(void) { return g_common_calls; }
// Messages sealed or opened under an agreed key so far (tests).
API int plg_test_trans_inits(void) { return g_trans_inits; }

// ---- key ids: 32 random bytes; ZQL_TEST_KID_LEN gives another length,
// ZQL_TEST_KID_FREE_FAIL makes the release fail ----
API int cipher_get_key_id(uint32_t, unsigned char *key, uint32_t cap, uint32_t *len) {
  const char *e = getenv("ZQL_TEST_KID_LEN");
  const uint32_t n = e ? static_cast<uint32_t>(atoi(e)) : 32;
  if (n > cap || RAND_bytes(key, static_cast<int>(n)) != 1) return -1;
  *len = n;
  return 0;
}
API int cipher_free_key_id(uint32_t, unsigned char *, uint32_t) {
  return getenv("ZQL_TEST_KID_FREE_FAIL") ? -1 : 0;
}

// ---- key update: out = data XOR the first text's bytes; 1 when changed ----
API int cipher_encrypt_update_init(uint32_t id, void **out, const unsigned char *t1, uint32_t l1,
                                   const unsigned char *, uint32_t) {
  if (l1 == 0) return -1;
  return cipher_encrypt_init(id, t1, l1, out) ? (static_cast<session *>(*out)->key.resize(l1), 0)
                                              : -1;
}
API int cipher_encrypt_update(uint32_t, void *sv, const unsigned char *data, uint32_t len,
                              unsigned char *out) {
  auto *s = static_cast<session *>(sv);
  for (uint32_t i = 0; i < len; i++) out[i] = data[i] ^ s->key[i % s->key.size()];
  return 1;
}

// ---- the user check of encrypted objects: the two texts equal ----
API int cipher_user_auth_verify(void *, void *, const unsigned char *t1, uint32_t l1,
                                const unsigned char *t2, uint32_t l2, void *, void *) {
  return l1 == l2 && (l1 == 0 || memcmp(t1, t2, l1) == 0) ? 1 : 0;
}
API int cipher_user_auth_destroy_key(void *, void *) { return 1; }
#endif

#if defined(PLG_UKEY)
// ---- the device ----
namespace {
struct device {
  EVP_PKEY *key = nullptr;
};
int g_logins = 0;
}  // namespace

API int crypto_login(void **out, const char *pin, uint32_t len) {
  if (len != 6 || memcmp(pin, "123456", 6) != 0) return 0;
  std::vector<unsigned char> pem = read_file(getenv("ZQL_TEST_UKEY_KEY"));
  BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY *k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  if (!k) return 0;
  auto *d = new device;
  d->key = k;
  *out = d;
  g_logins++;
  return 1;
}

API int crypto_logout(void *dv) {
  auto *d = static_cast<device *>(dv);
  if (d) EVP_PKEY_free(d->key);
  delete d;
  if (g_logins > 0) g_logins--;
  return 1;
}

// ZQL_TEST_UKEY_MODE=2 makes the device one of user keys.
API int cipher_get_auth_type(void) {
  const char *e = getenv("ZQL_TEST_UKEY_MODE");
  return e ? atoi(e) : 1;
}

// ---- user keys: the key is SHA-256 of "ukey:" and the user name; its
// data for the server is SHA-256 of the key. A challenge is signed with
// HMAC-SHA-256 under the password over key and challenge; a body is
// sealed as HMAC-SHA-256 of the plain bytes under the key, then the plain
// bytes in AES-256-CTR under the key (IV 0) ----
namespace {
struct user_key {
  unsigned char k[32];
};
// The client and a test server in the same process make keys at once.
std::atomic<int> g_user_keys{0};

bool ctr(const unsigned char *key, const unsigned char *in, uint32_t len, unsigned char *out) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  const unsigned char iv[16] = {0};
  int n = 0;
  const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key, iv) == 1 &&
                  EVP_EncryptUpdate(c, out, &n, in, static_cast<int>(len)) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}
}  // namespace

API int cipher_user_auth_gen_key(void *, void **out, unsigned char *data, uint32_t *len,
                                 const unsigned char *user, uint32_t ul) {
  if (*len < 32) return 0;
  auto *u = new user_key;
  std::string t = "ukey:" + std::string(reinterpret_cast<const char *>(user), ul);
  SHA256(reinterpret_cast<const unsigned char *>(t.data()), t.size(), u->k);
  SHA256(u->k, 32, data);
  *len = 32;
  *out = u;
  g_user_keys++;
  return 1;
}

API int cipher_user_auth_destroy_key(void *, void *h) {
  if (h) {
    delete static_cast<user_key *>(h);
    g_user_keys--;
  }
  return 1;
}

API int cipher_user_auth_sign(void *, void *h, const unsigned char *data, uint32_t len,
                              const unsigned char *pwd, uint32_t pl, unsigned char *out,
                              uint32_t *out_len) {
  auto *u = static_cast<user_key *>(h);
  if (!u || *out_len < 32) return 0;
  std::vector<unsigned char> m(u->k, u->k + 32);
  m.insert(m.end(), data, data + len);
  unsigned int n = 32;
  if (!HMAC(EVP_sha256(), pwd, static_cast<int>(pl), m.data(), m.size(), out, &n)) return 0;
  *out_len = n;
  return 1;
}

API int cipher_user_auth_gen_digest(void *, void *h, const unsigned char *plain, uint32_t len,
                                    unsigned char *out, uint32_t *out_len) {
  auto *u = static_cast<user_key *>(h);
  unsigned int n = 32;
  if (!u || *out_len < len + 32 || !HMAC(EVP_sha256(), u->k, 32, plain, len, out, &n) ||
      !ctr(u->k, plain, len, out + 32))
    return 0;
  *out_len = len + 32;
  return 1;
}

API int cipher_user_auth_check_digest(void *, void *h, const unsigned char *body, uint32_t len,
                                      unsigned char *out, uint32_t *out_len) {
  auto *u = static_cast<user_key *>(h);
  if (!u || len < 32 || *out_len < len - 32 || !ctr(u->k, body + 32, len - 32, out)) return 0;
  unsigned char tag[32];
  unsigned int n = 32;
  if (!HMAC(EVP_sha256(), u->k, 32, out, len - 32, tag, &n) || memcmp(tag, body, 32) != 0) return 0;
  *out_len = len - 32;
  return 1;
}

// ---- a new password: sealed as a body is, under SHA-256 of "pwd:" and
// the key; the device takes only passwords it can sign with later (12 to
// 48 bytes) ----
namespace {
void pwd_key(const user_key *u, unsigned char *k) {
  unsigned char m[36] = {'p', 'w', 'd', ':'};
  memcpy(m + 4, u->k, 32);
  SHA256(m, sizeof m, k);
}
}  // namespace

API int cipher_user_auth_update(void *, void *h, const unsigned char *pwd, uint32_t len,
                                unsigned char *out, uint32_t *out_len) {
  auto *u = static_cast<user_key *>(h);
  unsigned char k[32];
  unsigned int n = 32;
  if (!u || len < 12 || len > 48 || *out_len < len + 32) return 0;
  pwd_key(u, k);
  if (!HMAC(EVP_sha256(), k, 32, pwd, len, out, &n) || !ctr(k, pwd, len, out + 32)) return 0;
  *out_len = len + 32;
  return 1;
}

// The server's side of a new password (tests).
API int plg_test_open_update(void *h, const unsigned char *in, uint32_t len, unsigned char *out,
                             uint32_t *out_len) {
  auto *u = static_cast<user_key *>(h);
  unsigned char k[32], tag[32];
  unsigned int n = 32;
  if (!u || len < 32 || *out_len < len - 32) return 0;
  pwd_key(u, k);
  if (!ctr(k, in + 32, len - 32, out) || !HMAC(EVP_sha256(), k, 32, out, len - 32, tag, &n) ||
      memcmp(tag, in, 32) != 0)
    return 0;
  *out_len = len - 32;
  return 1;
}

// User keys made and not destroyed (tests).
API int plg_test_user_keys(void) { return g_user_keys; }

API int crypto_read_cert(void *, unsigned char *cert, uint32_t *len) {
  std::vector<unsigned char> c = read_file(getenv("ZQL_TEST_UKEY_CERT"));
  if (c.empty() || c.size() > *len) return 0;
  memcpy(cert, c.data(), c.size());
  *len = static_cast<uint32_t>(c.size());
  return 1;
}

API int cipher_asym_sign_ex(void *dv, void *, void *, void *, const unsigned char *data,
                            uint32_t len, unsigned char *out, uint32_t *out_len) {
  auto *d = static_cast<device *>(dv);
  if (!d) return 0;
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  size_t n = *out_len;
  const bool ok = c && EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, d->key) == 1 &&
                  EVP_DigestSign(c, out, &n, data, len) == 1;
  EVP_MD_CTX_free(c);
  if (!ok) return 0;
  *out_len = static_cast<uint32_t>(n);
  return 1;
}

// Devices logged in now (tests).
API int plg_test_logins(void) { return g_logins; }
#endif
