// A writer of wallet fixtures, made from the file layout (the library has
// only the reader): head, header, the plain password digest field, and the
// body encrypted under SHA-256(key time stamp + password digest).
#pragma once

#include <string>
#include <vector>

#include "base/utl_crc.h"
#include "crypto/cyt.h"
#include "crypto/cyt_bn.h"
#include "crypto/cyt_rsa.h"
#include "pub/kxfile.h"

namespace wallet_test {

using bytes = std::vector<udbyte>;

struct cred {
  udint4 id;
  std::string service, user, pwd;
  int enc_len_delta = 0;    // protected password longer or shorter than 256 + digest
  bool bad_digest = false;  // the digest of another password
  bytes cipher = {};        // stored instead of the encrypted password when given
};

struct options {
  udint4 version = 2, cipher = 260, hash = 0x1200, code_page = 1;
  std::string wallet_pwd = "Wallet#Pass1";
  std::vector<cred> creds;
  std::string pem = "-----BEGIN RSA PUBLIC KEY-----\nfixture\n-----END RSA PUBLIC KEY-----\n";
  int digest_len_delta = 0;  // a password digest field of the wrong length
  bool bad_plain_crc = false;
  bytes trailing;  // bytes after the last field of the plain body
  // Non-zero: the public key text is lengthened until the encrypted part of
  // the body is a multiple of this (a cipher without padding needs whole blocks).
  size_t body_align = 0;
  udbyte key_stamp[12] = {0xEA, 0x07, 6, 15, 10, 30, 45, 0x20, 0xA1, 0x07, 0xE8, 0x03};
};

inline void u32(bytes &b, udint4 v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<udbyte>(v >> (8 * i)));
}
inline void field(bytes &b, const udbyte *p, size_t n) {
  u32(b, static_cast<udint4>(n));
  b.insert(b.end(), p, p + n);
}
inline void field(bytes &b, const std::string &s) {
  field(b, reinterpret_cast<const udbyte *>(s.data()), s.size());
}
inline void put32(bytes &b, size_t at, udint4 v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<udbyte>(v >> (8 * i));
}

inline bytes digest(udint4 hash, const std::string &s) {
  bytes out(64);
  sdint4 n = cyt_hash_gen_digest(hash, reinterpret_cast<const udbyte *>(s.data()),
                                 static_cast<udint4>(s.size()), out.data(), 64);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

using rsa_crypt_fn = int (*)(int, const udbyte *, udbyte *, cyt_internal::rsa_st *, int);
using rsa_new_fn = cyt_internal::rsa_st *(*)(void);
using rsa_free_fn = void (*)(cyt_internal::rsa_st *);
using rsa_gen_fn = int (*)(cyt_internal::rsa_st *, int, cyt_internal::bignum *, void *);

inline void free_rsa_key(cyt_internal::rsa_st *rsa) {
  cyt_internal::fn<rsa_free_fn>(cyt_get_ssl_lib()->RSA_free)(rsa);
}

// A fresh RSA key (public exponent 65537); null when libcrypto made none.
inline cyt_internal::rsa_st *new_rsa_key(int bits) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  auto *rsa = cyt_internal::fn<rsa_new_fn>(l->RSA_new)();
  auto *e = cyt_internal::bn_new();
  cyt_internal::fn<cyt_internal::bn_set_word_fn>(l->BN_set_word)(e, 65537);
  const int made = cyt_internal::fn<rsa_gen_fn>(l->RSA_generate_key_ex)(rsa, bits, e, nullptr);
  cyt_internal::bn_free(e);
  if (made == 1) return rsa;
  free_rsa_key(rsa);
  return nullptr;
}

inline bytes write_wallet(const options &o, cyt_internal::rsa_st *rsa) {
  // Plain body.
  bytes pwd_digest = digest(o.hash, o.wallet_pwd);
  bytes plain;
  bytes digest_field = pwd_digest;
  digest_field.resize(
      static_cast<size_t>(static_cast<int>(digest_field.size()) + o.digest_len_delta), 0x5A);
  field(plain, digest_field.data(), digest_field.size());
  size_t digest_part = plain.size();
  bytes blob(4096);
  udint4 blob_len = 0;
  cyt_rsa_write_private_key(rsa, blob.data(), static_cast<udint4>(blob.size()), &blob_len);
  field(plain, blob.data(), blob_len);
  u32(plain, static_cast<udint4>(o.creds.size()));
  auto enc = cyt_internal::fn<rsa_crypt_fn>(cyt_get_ssl_lib()->RSA_public_encrypt);
  for (const auto &c : o.creds) {
    u32(plain, c.id);
    field(plain, c.service);
    field(plain, c.user);
    bytes prot(256);
    if (c.cipher.empty())
      enc(static_cast<int>(c.pwd.size()), reinterpret_cast<const udbyte *>(c.pwd.data()),
          prot.data(), rsa, 1);
    else
      prot = c.cipher;
    bytes d = digest(o.hash, c.bad_digest ? c.pwd + "x" : c.pwd);
    prot.insert(prot.end(), d.begin(), d.end());
    prot.resize(static_cast<size_t>(static_cast<int>(prot.size()) + c.enc_len_delta), 0);
    field(plain, prot.data(), prot.size());
  }
  if (o.version == 2) {
    std::string pem = o.pem;
    if (o.body_align) {
      size_t rest = plain.size() - digest_part + 4 + pem.size() + o.trailing.size();
      pem.append((o.body_align - rest % o.body_align) % o.body_align, '\n');
    }
    field(plain, pem);
  }
  plain.insert(plain.end(), o.trailing.begin(), o.trailing.end());

  // Body key and the stored body.
  bytes key_in(o.key_stamp, o.key_stamp + 12);
  key_in.insert(key_in.end(), digest_field.begin(), digest_field.end());
  udbyte key[32];
  cyt_hash_gen_digest(0x900, key_in.data(), static_cast<udint4>(key_in.size()), key, 32);
  bytes stored(plain.begin(), plain.begin() + static_cast<long>(digest_part));
  udint4 rest = static_cast<udint4>(plain.size() - digest_part);
  bytes ct(cyt_get_cipher_text_size(o.cipher, rest) + 64);
  sdint4 n = cyt_do_encrypt(nullptr, o.cipher, key, 32, plain.data() + digest_part, rest, ct.data(),
                            static_cast<udint4>(ct.size()));
  if (n > 0) stored.insert(stored.end(), ct.begin(), ct.begin() + n);

  bytes file(64);
  kxf_build_head(file.data(), KXF_TYPE_WALLET);
  u32(file, o.version);
  u32(file, static_cast<udint4>(plain.size()));
  const udbyte created[12] = {0xEA, 0x07, 1, 2, 3, 4, 5, 0, 0, 0, 0xE8, 0x03};
  file.insert(file.end(), created, created + 12);
  file.insert(file.end(), o.key_stamp, o.key_stamp + 12);
  u32(file, o.cipher);
  u32(file, o.hash);
  u32(file, utl_calc_crc32(plain.data(), static_cast<udint4>(plain.size())) ^
                (o.bad_plain_crc ? 1u : 0u));
  u32(file, static_cast<udint4>(stored.size()));
  u32(file, utl_calc_crc32(stored.data(), static_cast<udint4>(stored.size())));
  u32(file, o.code_page);
  file.insert(file.end(), stored.begin(), stored.end());
  return file;
}

// The file of a wallet of o under a fresh 2048-bit key, which lives only for
// the call; empty when no key could be made.
inline bytes write_wallet_fresh_key(const options &o) {
  cyt_internal::rsa_st *rsa = new_rsa_key(2048);
  if (rsa == nullptr) return {};
  bytes file = write_wallet(o, rsa);
  free_rsa_key(rsa);
  return file;
}

}  // namespace wallet_test
