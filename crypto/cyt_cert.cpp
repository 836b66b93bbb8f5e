// Common names and public keys of DER certificates, and their verification
// against the CA file of the server directories.
#include "crypto/cyt_cert.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "base/kx_base.h"
#include "crypto/cyt_bn.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "os/os_file.h"
#include "pub/utl_path.h"

using namespace cyt_internal;

namespace {

// Reads DER certificates through libcrypto's function table and hands out their common name and
// public key. cyt_cert_get_info drives the work: it parses the bytes, reads the name, takes the
// key and picks an export by key type. RSA keys leave as DER, EC and SM2 keys as an uncompressed
// point, and SM2 keys without a legacy type number as the certificate's raw bit string.
// cyt_verify_cert builds a fresh store from the one file cert_ca_file chooses. The libcrypto types
// stay opaque here, and objects from get1 calls are released while those from get0 calls are only
// borrowed.
struct x509_st;
struct evp_pkey;
struct bio_st;
struct ec_key;
struct x509_store;
struct x509_store_ctx;
struct x509_lookup;

using bio_mem_fn = bio_st *(*)(const void *, int);
using bio_free_fn = int (*)(bio_st *);
using d2i_bio_fn = x509_st *(*)(bio_st *, x509_st **);
using x509_free_fn = void (*)(x509_st *);
using subject_fn = void *(*)(const x509_st *);
using text_by_nid_fn = int (*)(void *, int, char *, int);
using pubkey_fn = evp_pkey *(*)(const x509_st *);
using pkey_id_fn = int (*)(const evp_pkey *);
using pkey_free_fn = void (*)(evp_pkey *);
using pkey_is_a_fn = int (*)(const evp_pkey *, const char *);
using get_rsa_fn = rsa_st *(*)(evp_pkey *);
using rsa_free_fn = void (*)(rsa_st *);
using i2d_rsa_fn = int (*)(const rsa_st *, udbyte **);
using get_ec_fn = ec_key *(*)(evp_pkey *);
using ec_get0_fn = const void *(*)(const ec_key *);
using ec_free_fn = void (*)(ec_key *);
using point2hex_fn = char *(*)(const void *, const void *, int, void *);
using crypto_free_fn = void (*)(void *, const char *, int);
using bitstr_fn = void *(*)(const x509_st *);
using asn1_data_fn = const udbyte *(*)(const void *);
using asn1_len_fn = int (*)(const void *);
using store_new_fn = x509_store *(*)(void);
using store_free_fn = void (*)(x509_store *);
using store_ctx_new_fn = x509_store_ctx *(*)(void);
using store_ctx_free_fn = void (*)(x509_store_ctx *);
using lookup_method_fn = void *(*)(void);
using add_lookup_fn = x509_lookup *(*)(x509_store *, void *);
using lookup_ctrl_fn = int (*)(x509_lookup *, int, const char *, long, char **);
using ctx_init_fn = int (*)(x509_store_ctx *, x509_store *, x509_st *, void *);
using verify_fn = int (*)(x509_store_ctx *);

// These repeat libcrypto's own numbers. The calls take plain ints, so a wrong value would still
// compile and fail only at run time.
constexpr int kNidCommonName = 13;
constexpr int kPkeyRsa = 6;
constexpr int kPkeyEc = 408;
constexpr int kPkeySm2 = 1172;
constexpr int kPointUncompressed = 4;
constexpr int kLookupLoadFile = 1;
constexpr int kFiletypePem = 1;

// Must hold before an entry of the table is called; the exported functions test it together with
// their arguments.
bool lib_ready() { return lib()->status >= 0 && lib()->handle; }

// Puts n bytes into the caller's buffer, or a new block when it is too small.
sdint4 deliver(void *mem_ctx, const udbyte *key, udint4 n, udbyte **key_in_out,
               udint4 *len_in_out) {
  udbyte *dst = *key_in_out;
  // With a capacity of 64, a 65-byte key gets a new block. The caller's old buffer is not freed,
  // so the caller must keep its own pointer to it.
  if (!dst || *len_in_out < n) {
    // At least one byte is requested, so that null can only mean the allocation failed, even for
    // an empty key.
    dst = static_cast<udbyte *>(mem_malloc_ex(mem_ctx, n ? n : 1, KX_FLINE));
    // Pointer and length are still untouched here, so the caller's buffer stays valid after this
    // error.
    if (!dst) return CYT_ERR_NO_MEMORY;
    *key_in_out = dst;
  }
  memcpy(dst, key, n);
  *len_in_out = n;
  return 0;
}

// The value 0 to 15 of a hex digit in either case, or -1, which the decoder of the point text uses
// to reject the whole key.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace cyt_internal {

// A bundle of many CAs stays far below this.
constexpr udint8 kCaFileMax = 16u << 20;

// The first name that resolves wins, so server_ukey goes before server_ssl. out is written only
// when 1 is returned.
sdint4 cert_ca_file(char *out) {
  char found[KX_PATH_SIZE];
  bool have = false;
  for (const char *name : {"./server_ukey/ca-cert.pem", "./server_ssl/ca-cert.pem"}) {
    if (kx_get_valid_file_name(name, found)) {
      have = true;
      break;
    }
    // Something that cannot even be examined (a link loop) is no absence:
    // it is said, and no other CA file stands in for it.
    struct stat st;
    if (stat(name, &st) != 0 && errno != ENOENT && errno != ENOTDIR) {
      elog_report_ex(ELOG_WARNING, "CA file %s: cannot be examined (%s), certificates not verified",
                     name, strerror(errno));
      return 0;
    }
  }
  // Plain absence of both files is reported by the return value alone, without a warning.
  if (!have) return 0;
  // Only this file is trusted, by its absolute path; the system CA
  // directory is never added.
  char abs[PATH_MAX];
  // abs may be longer than the caller's buffer; this length test is what keeps the strcpy into out
  // within KX_PATH_SIZE, terminator included.
  if (!realpath(found, abs) || strlen(abs) >= KX_PATH_SIZE) {
    elog_report_ex(ELOG_WARNING, "CA file %s: cannot be resolved, certificates not verified",
                   found);
    return 0;
  }
  // libcrypto opens the file itself and would wait for ever on a FIFO or
  // read a device without end: only a regular file of a sane size is
  // handed to it.
  struct stat st;
  char why[160];
  // The descriptor serves only the check and is closed at once, since the caller needs the path.
  // On failure why holds the reason for the warning.
  int fd = os_file_open_regular(abs, kCaFileMax, &st, why, sizeof why);
  if (fd < 0) {
    elog_report_ex(ELOG_WARNING, "CA file %s: %s, certificates not verified", found, why);
    return 0;
  }
  close(fd);
  strcpy(out, abs);
  return 1;
}

}  // namespace cyt_internal

ZQL_C_BEGIN

sdint4 cyt_verify_cert(void *x509) {
  if (!x509 || !lib_ready()) return -1;
  char ca[KX_PATH_SIZE];
  // Having no usable CA file counts as a failed verification, not as a skipped one.
  if (!cert_ca_file(ca)) return -1;
  cyt_lib_t *l = lib();
  // Both objects are created before either is tested, so the release code below copes with one of
  // them being null.
  x509_store *store = fn<store_new_fn>(l->X509_STORE_new)();
  x509_store_ctx *ctx = fn<store_ctx_new_fn>(l->X509_STORE_CTX_new)();
  sdint4 rc = -1;
  if (store && ctx) {
    // The lookup belongs to the store and goes away with it, so it is not freed here.
    x509_lookup *lk = fn<add_lookup_fn>(l->X509_STORE_add_lookup)(
        store, fn<lookup_method_fn>(l->X509_LOOKUP_file)());
    // The order matters: the CA file must be loaded before the context is set up. The last
    // argument of the init call passes no extra chain, so intermediate certificates have to come
    // from the CA file too.
    if (lk &&
        fn<lookup_ctrl_fn>(l->X509_LOOKUP_ctrl)(lk, kLookupLoadFile, ca, kFiletypePem, nullptr) ==
            1 &&
        fn<ctx_init_fn>(l->X509_STORE_CTX_init)(ctx, store, static_cast<x509_st *>(x509),
                                                nullptr) == 1) {
      // X509_verify_cert can also return a negative value on error, so only exactly 1 is taken as
      // success.
      rc = fn<verify_fn>(l->X509_verify_cert)(ctx) == 1 ? 0 : -1;
    }
  }
  // The context refers to the store and is therefore released first.
  if (ctx) {
    fn<store_ctx_free_fn>(l->X509_STORE_CTX_cleanup)(ctx);
    fn<store_ctx_free_fn>(l->X509_STORE_CTX_free)(ctx);
  }
  if (store) fn<store_free_fn>(l->X509_STORE_free)(store);
  return rc;
}

// Asks libcrypto for the point as hex text and decodes that to bytes. On a 256-bit curve the text
// has 130 digits, giving 65 bytes: the format byte 04, then X and Y of 32 bytes each.
sdint4 cyt_sm2_cert_get_pubkey(void *mem_ctx, void *pkey, udbyte **key_in_out,
                               udint4 *key_len_in_out) {
  if (!pkey || !key_in_out || !key_len_in_out || !lib_ready()) return CYT_ERR_CERT_KEY;
  cyt_lib_t *l = lib();
  // get1 returns a reference of our own, released at the end; the point and group below are
  // borrowed from it and must not be used after that.
  ec_key *ec = fn<get_ec_fn>(l->EVP_PKEY_get1_EC_KEY)(static_cast<evp_pkey *>(pkey));
  if (!ec) return CYT_ERR_CERT_KEY;
  sdint4 rc = CYT_ERR_CERT_KEY;
  const void *point = fn<ec_get0_fn>(l->EC_KEY_get0_public_key)(ec);
  const void *group = fn<ec_get0_fn>(l->EC_KEY_get0_group)(ec);
  char *text = point && group ? fn<point2hex_fn>(l->EC_POINT_point2hex)(group, point,
                                                                        kPointUncompressed, nullptr)
                              : nullptr;
  if (text) {
    size_t n = strlen(text);
    // Two digits make one byte, so an odd count cannot be a valid point.
    if (n % 2 == 0 && n / 2 <= 0xFFFFu) {
      udbyte bin[0x8000];
      // Tested before the loop, so that nothing is written past the end of bin.
      bool good = n / 2 <= sizeof bin;
      for (size_t i = 0; good && i < n / 2; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
          good = false;
        else
          bin[i] = static_cast<udbyte>(hi << 4 | lo);
      }
      if (good) rc = deliver(mem_ctx, bin, static_cast<udint4>(n / 2), key_in_out, key_len_in_out);
    }
    // The text was allocated by libcrypto and has to go back to its allocator, not to mem_free.
    fn<crypto_free_fn>(l->CRYPTO_free)(text, KX_FLINE);
  }
  if (l->EC_KEY_free) fn<ec_free_fn>(l->EC_KEY_free)(ec);
  return rc;
}

// Copies the key bits straight from the certificate, without needing an EC_KEY. The bit string is
// borrowed from the certificate, so only the copy made by deliver outlives it.
sdint4 cyt_sm2_cert_get_pubkey_for_KEYMGMT(void *mem_ctx, void *x509, udbyte **key_in_out,
                                           udint4 *key_len_in_out) {
  if (!x509 || !key_in_out || !key_len_in_out || !lib_ready()) return CYT_ERR_CERT_KEY;
  cyt_lib_t *l = lib();
  void *bits = fn<bitstr_fn>(l->X509_get0_pubkey_bitstr)(static_cast<x509_st *>(x509));
  if (!bits) return CYT_ERR_CERT_KEY;
  const udbyte *data = fn<asn1_data_fn>(l->ASN1_STRING_get0_data)(bits);
  int n = fn<asn1_len_fn>(l->ASN1_STRING_length)(bits);
  // A negative length must be caught before the cast, which would turn it into a huge unsigned
  // size.
  if (!data || n < 0) return CYT_ERR_CERT_KEY;
  return deliver(mem_ctx, data, static_cast<udint4>(n), key_in_out, key_len_in_out);
}

// cn_out is filled before the key is looked at, so it may hold a name although the result is 0;
// callers must test the result first. The length limit exists because the memory BIO takes an int.
sdint4 cyt_cert_get_info(void *mem_ctx, const udbyte *der, udint4 der_len, char *cn_out,
                         udbyte **key_in_out, udint4 *key_len_in_out) {
  if (!der || der_len == 0 || der_len > 0x7FFFFFFFu || !cn_out || !key_in_out || !key_len_in_out ||
      !lib_ready())
    return 0;
  cyt_lib_t *l = lib();
  bio_st *bio = fn<bio_mem_fn>(l->BIO_new_mem_buf)(der, static_cast<int>(der_len));
  if (!bio) return 0;
  x509_st *cert = fn<d2i_bio_fn>(l->d2i_X509_bio)(bio, nullptr);
  // The parsed certificate keeps its own data, so the BIO can go at once, on success and on
  // failure.
  fn<bio_free_fn>(l->BIO_free)(bio);
  if (!cert) return 0;

  sdint4 ok = 0;
  bool owned_key = false;
  evp_pkey *key = nullptr;
  void *subject = fn<subject_fn>(l->X509_get_subject_name)(cert);
  // A certificate without a readable common name is refused.
  if (subject && fn<text_by_nid_fn>(l->X509_NAME_get_text_by_NID)(subject, kNidCommonName, cn_out,
                                                                  CYT_CERT_CN_SIZE) > 0) {
    // X509_get0_pubkey lends the key, while X509_get_pubkey returns a reference; owned_key
    // remembers which of them has to be freed.
    if (l->X509_get0_pubkey) {
      key = fn<pubkey_fn>(l->X509_get0_pubkey)(cert);
    } else if (l->X509_get_pubkey) {
      key = fn<pubkey_fn>(l->X509_get_pubkey)(cert);
      owned_key = key != nullptr;
    }
  }
  if (key && l->EVP_PKEY_id) {
    int type = fn<pkey_id_fn>(l->EVP_PKEY_id)(key);
    bool ec_like = type == kPkeySm2 || type == kPkeyEc;
    bool verified = (ec_like && !l->EVP_PKEY_is_a) || cyt_verify_cert(cert) == 0;
    if (!verified) {
      ok = 0;
    } else if (ec_like) {
      ok = cyt_sm2_cert_get_pubkey(mem_ctx, key, key_in_out, key_len_in_out) >= 0;
    } else if (type == kPkeyRsa) {
      rsa_st *rsa = nullptr;
      bool owned_rsa = false;
      // The same distinction as for the key: only an RSA object from get1 is released below.
      if (l->EVP_PKEY_get0_RSA) {
        rsa = fn<get_rsa_fn>(l->EVP_PKEY_get0_RSA)(key);
      } else if (l->EVP_PKEY_get1_RSA) {
        rsa = fn<get_rsa_fn>(l->EVP_PKEY_get1_RSA)(key);
        owned_rsa = rsa != nullptr;
      }
      if (rsa && l->i2d_RSAPublicKey) {
        auto i2d = fn<i2d_rsa_fn>(l->i2d_RSAPublicKey);
        // The first call, without a buffer, only measures. A 2048-bit key with exponent 65537
        // needs 270 bytes, so a caller's buffer of 256 leads to a new block.
        int need = i2d(rsa, nullptr);
        if (need > 0) {
          udbyte *dst = *key_in_out;
          bool fresh = false;
          if (!dst || *key_len_in_out < static_cast<udint4>(need)) {
            dst =
                static_cast<udbyte *>(mem_malloc_ex(mem_ctx, static_cast<size_t>(need), KX_FLINE));
            fresh = true;
          }
          if (dst) {
            // i2d moves the pointer it is given past the written bytes, so it gets a copy and dst
            // still points to the start.
            udbyte *p = dst;
            // Pointer and length are published only after a complete write. Otherwise a new block
            // is freed here, while the caller's own buffer is left alone.
            if (i2d(rsa, &p) == need) {
              *key_in_out = dst;
              *key_len_in_out = static_cast<udint4>(need);
              ok = 1;
            } else if (fresh) {
              mem_free(mem_ctx, dst);
            }
          }
        }
      }
      if (owned_rsa) fn<rsa_free_fn>(l->RSA_free)(rsa);
    } else if (type == -1 && l->EVP_PKEY_is_a &&
               fn<pkey_is_a_fn>(l->EVP_PKEY_is_a)(key, "SM2") == 1) {
      // libcrypto reports -1 for keys that have no legacy type number, so this kind is recognised
      // by name and its bytes are taken from the certificate.
      ok = cyt_sm2_cert_get_pubkey_for_KEYMGMT(mem_ctx, cert, key_in_out, key_len_in_out) >= 0;
    }
  }
  if (owned_key) fn<pkey_free_fn>(l->EVP_PKEY_free)(key);
  fn<x509_free_fn>(l->X509_free)(cert);
  return ok;
}

ZQL_C_END
