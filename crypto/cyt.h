// Crypto layer: cipher and hash table, the run-time libcrypto binding, key
// sets and block modes, encryption, digests, random values and encodings.
// libcrypto is never linked: every entry point is looked up by name.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

// Describes ciphers and hashes by numeric id, binds libcrypto at run time and offers encryption,
// digests and random values on top. An id or name leads to a cyt_cipher record, whose lib field
// can tie it to an external cipher library. Raw keys are expanded into key sets, which a cache can
// hold, and the block mode functions consume those sets. Multi-step work runs init, then the data
// calls, then a final or cleanup call, while the cyt_do_ functions take key and data together. The
// table of libcrypto entry points is shared state that must be loaded before a slot is called.
ZQL_C_BEGIN

// ---------------------------------------------------------------------------
// Cipher table

// Cipher types.
#define CYT_TYPE_BLOCK 1
#define CYT_TYPE_STREAM 2
#define CYT_TYPE_HASH 4
#define CYT_TYPE_HMAC 5

// Algorithm codes (id & CYT_ALG_MASK); SM4 ids are 0x40 | mode.
#define CYT_ALG_MASK 0x1FFFFF80u
#define CYT_MODE_MASK 0x7Fu
#define CYT_ALG_SM4 0x40u
#define CYT_ALG_DES 0x80u
#define CYT_ALG_DESEDE 0x100u
#define CYT_ALG_DESEDE_3KEY 0x1300u
#define CYT_ALG_AES128 0x200u
#define CYT_ALG_AES192 0x400u
#define CYT_ALG_AES256 0x800u
#define CYT_ALG_RC4 0x1000u
#define CYT_ALG_MD5 0x1100u
#define CYT_ALG_SHA1 0x1200u
#define CYT_ALG_SHA224 0x880u
#define CYT_ALG_SHA256 0x900u
#define CYT_ALG_SHA384 0x980u
#define CYT_ALG_SHA512 0xA00u
#define CYT_ALG_SM3 0xA80u

// Work modes.
#define CYT_MODE_DEFAULT 0
#define CYT_MODE_ECB 1
#define CYT_MODE_CBC 2
#define CYT_MODE_CFB 4
#define CYT_MODE_CFB1 5
#define CYT_MODE_CFB8 6
#define CYT_MODE_OFB 8
#define CYT_MODE_CBC_NOPAD 0x10
#define CYT_MODE_ECB_NOPAD 0x20
#define CYT_MODE_EXTKEY 64
#define CYT_MODE_STOREKEY 65
#define CYT_MODE_TRANS 66
#define CYT_MODE_KEY_ID 67
#define CYT_MODE_AUTH_HASH 68
#define CYT_MODE_UPDATE_KEY 69
#define CYT_MODE_ZBMM 70

// Ids from here on belong to external cipher libraries.
#define CYT_EXTERNAL_ID_MIN 5000u
#define CYT_SIZE_UNKNOWN 0xFFFFFFFFu
#define CYT_SYSCIPS_COUNT 56
#define CYT_NAME_LIST_ITEM_SIZE 129

struct cyt_crypto;

typedef struct cyt_cipher {
  // Algorithm bits joined with a mode in the low 7 bits: AES-256 in CBC is 0x800 | 2 = 0x802, and
  // masking gives back 0x800 and 2. SM4 breaks the pattern, because 0x40 lies inside
  // CYT_MODE_MASK: its CBC id 0x42 has algorithm bits 0 and equals CYT_MODE_TRANS, so SM4 has to
  // be told apart before the masks are trusted.
  udint4 id;
  const char *name;
  udint4 type;  // only the low byte counts
  udint4 block_size;
  // For a hash this is the number of bytes a digest buffer needs, for example 32 for SHA-256.
  udint4 key_size;  // digest length for hashes
  udint4 ext_size;
  udint4 work_mode;  // only the low byte counts
  // Uses the forward declaration above, since cyt_crypto is only defined further down.
  struct cyt_crypto *lib;
} cyt_cipher;

// The id ranges do not overlap: the highest id that the algorithm codes above can form is 0x1300 |
// 0x7F = 4991, below CYT_EXTERNAL_ID_MIN. A new built-in algorithm code has to keep that gap, or
// its ids would fall among the external ones.
ZQL_EXPORT cyt_cipher *cyt_find_cipher_by_id(udint4 id);
ZQL_EXPORT cyt_cipher *cyt_find_cipher_by_name(const char *name);
ZQL_EXPORT cyt_cipher *cyt_get_syscips(sdint4 *count_out);
ZQL_EXPORT sdint4 cyt_get_syscips_length(void);
ZQL_EXPORT udint4 cyt_get_login_cipher_suite_id(sdint4 index);
ZQL_EXPORT const char *cyt_get_work_mode(udint4 mode);

ZQL_EXPORT sdint4 cyt_cipher_is_encrypt(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_sym_block_encrypt(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_hash(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_hash_auth(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_hmac(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_nopad(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_ECB(const cyt_cipher *c);
// ECB encrypts each block on its own and has no use for an IV; CBC, CFB and OFB start their chain
// from one. The block mode functions below mirror this in their parameters.
ZQL_EXPORT sdint4 cyt_cipher_need_iv(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_trans(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_extkey(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_storekey(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_check_update_key(const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_cipher_is_zbmm(const cyt_cipher *c);
// Takes a bare id, for callers that have not looked up the record which cyt_cipher_is_zbmm wants.
ZQL_EXPORT sdint4 cyt_cipherid_is_zbmm(udint4 id);
ZQL_EXPORT sdint4 cyt_is_valid_on_pad(const cyt_cipher *c, sdint4 pad_flag);

// Differs from cyt_check_encrypt_name in its two extra parameters: ext_out for a further size and
// allow_nopad for the names of unpadded modes.
ZQL_EXPORT sdint4 cyt_check_encrypt_name_low(const char *name, udint4 max_key_len, udint4 *id_out,
                                             udint4 *ext_out, sdint4 allow_nopad);
ZQL_EXPORT sdint4 cyt_check_encrypt_name(const char *name, udint4 max_key_len, udint4 *id_out);
ZQL_EXPORT sdint4 cyt_check_external_encrypt_name(const char *name, udint4 max_key_len,
                                                  udint4 *id_out);
ZQL_EXPORT sdint4 cyt_check_hash_name(const char *name, udint4 max_len, udint4 *id_out,
                                      udint4 *size_out);
ZQL_EXPORT udint4 cyt_get_user_passwd_def_hash_id(const char *name, udint4 default_id);
ZQL_EXPORT sdint4 cyt_is_hash_inner(const char *name);
ZQL_EXPORT sdint4 cyt_get_aes_cipher(const char *text);

ZQL_EXPORT sdint4 cyt_get_pad_flag(udint4 flags);
ZQL_EXPORT sdint4 cyt_get_list_flag(udint4 flags);
// Call this first and with the same flags as dll_cyt_get_cipher_name: that function gets no
// capacity, so an array sized for other flags could be too short.
ZQL_EXPORT sdint4 dll_cyt_lst_len(udint4 flags);
// names: as many buffers of CYT_NAME_LIST_ITEM_SIZE bytes as dll_cyt_lst_len reported.
ZQL_EXPORT void dll_cyt_get_cipher_name(sdint4 *count_out, char **names, udint4 flags);
ZQL_EXPORT void dll_cyt_get_hash_name(sdint4 *count_out, char **names, sdint4 list);

// Padded modes produce more bytes than they take in, so size the output from here and not from
// plain_len. cyt_do_encrypt_evp depends on it, as it is given no output capacity to check.
ZQL_EXPORT udint4 cyt_get_cipher_text_size(udint4 id, udint4 plain_len);
ZQL_EXPORT udint4 cyt_get_cipher_hash_col_size(udint4 cipher_id, udint4 hash_id, udint4 plain_len,
                                               char mode_char);
ZQL_EXPORT udint4 cyt_get_lob_size(udint4 cipher_id, udint4 hash_id, udint4 len, const udbyte *data,
                                   char mode_char);

// ---------------------------------------------------------------------------
// External cipher libraries: the registry that the lookups and entry points
// consult. It stays unloaded until the plug-in loader registers a library.

typedef sdint4 (*cyt_ext_init_fn)(udint4 id, const udbyte *key, udint4 key_len, void **session);
// There is no output length parameter, so the return value is the only place where the number of
// bytes written can be reported.
typedef sdint4 (*cyt_ext_crypt_fn)(udint4 id, void *session, const udbyte *in, udint4 len,
                                   udbyte *out, udint4 out_cap);
typedef udint4 (*cyt_ext_text_size_fn)(udint4 id, udint4 reserved, udint4 plain_len);
// Has no key parameters, which is why the keyed hash slot cipher_hash_mac_init uses
// cyt_ext_init_fn instead.
typedef sdint4 (*cyt_ext_hash_init_fn)(udint4 id, void **session);
typedef sdint4 (*cyt_ext_hash_update_fn)(udint4 id, void *session, const udbyte *data, udint4 len);
typedef sdint4 (*cyt_ext_hash_final_fn)(udint4 id, void *session, udbyte *out, udint4 out_cap);
typedef void (*cyt_ext_cleanup_fn)(udint4 id, void *session);
// The session comes last here but second in cyt_ext_hash_update_fn. The two types cannot be
// swapped, and a cast between them would pass the session as data.
typedef sdint4 (*cyt_ext_mac_update_fn)(udint4 id, const udbyte *data, udint4 len, void *session);
typedef sdint4 (*cyt_ext_gen_random_fn)(udbyte *buf, udint4 len);

// Table of the entry points of one external library. Slots with a function type can be called
// directly; the void * ones carry no signature and must be cast to the exact type that the library
// uses. Test a slot before calling it, since a library need not offer every operation.
typedef struct cyt_crypto {
  void *handle;
  const char *name;
  // Part of the lookup: cyt_find_crypto takes a kind next to the name.
  sdint4 kind;  // 1 cipher library, 2 authentication device
  char *file_name;
  void *cipher_get_count;
  void *cipher_get_info;
  void *cipher_get_info_ex;
  void *cipher_get_para;
  void *cipher_get_key_id;
  void *cipher_free_key_id;
  cyt_ext_init_fn cipher_encrypt_init;
  cyt_ext_text_size_fn cipher_get_cipher_text_size;
  cyt_ext_crypt_fn cipher_encrypt;
  cyt_ext_init_fn cipher_decrypt_init;
  cyt_ext_crypt_fn cipher_decrypt;
  cyt_ext_hash_init_fn cipher_hash_init;
  cyt_ext_hash_update_fn cipher_hash_update;
  cyt_ext_hash_final_fn cipher_hash_final;
  cyt_ext_cleanup_fn cipher_cleanup;
  void *cipher_asym_sign;
  void *cipher_asym_verify;
  void *cipher_asym_sign_ex;
  void *cipher_asym_verify_ex;
  void *crypto_login;
  void *crypto_logout;
  void *crypto_read_cert;
  cyt_ext_gen_random_fn cipher_gen_random;
  void *crypto_get_name;
  void *crypto_get_type;
  void *crypto_encrypt;
  void *crypto_decrypt;
  void *cipher_gen_respective_key;
  void *cipher_gen_common_key;
  void *cipher_trans_destroy_key;
  void *cipher_encrypt_update_init;
  void *cipher_encrypt_update;
  void *cipher_user_auth_gen_key;
  void *cipher_user_auth_destroy_key;
  void *cipher_user_auth_sign;
  void *cipher_user_auth_verify;
  void *cipher_user_auth_gen_digest;
  void *cipher_user_auth_check_digest;
  void *cipher_user_auth_update;
  void *cipher_user_auth_final;
  void *cipher_get_auth_type;
  // Shares the type of the cipher init slots because a keyed hash also starts from a key and its
  // length.
  cyt_ext_init_fn cipher_hash_mac_init;
  cyt_ext_mac_update_fn cipher_hash_mac_update;
  cyt_ext_hash_final_fn cipher_hash_mac_final;
} cyt_crypto;

typedef struct cyt_ext_node {
  // Untyped, because the same node serves the libs, ciphers and refused lists. Only the list that
  // holds a node tells what item points to, so a node must not be moved between lists without
  // regard to its content.
  void *item;
  void *spare;
  struct cyt_ext_node *prev;
  struct cyt_ext_node *next;
} cyt_ext_node;

typedef struct cyt_ext_list {
  // Has to change together with first and last; an empty list has count 0 and both pointers null.
  sdint4 count;
  cyt_ext_node *first;
  cyt_ext_node *last;
} cyt_ext_list;

// The key-update state of the storage services (a word under its mutex).
typedef struct cyt_update_state {
  os_mutex2 lock;
  sdint4 state;
  udint8 word1;
  udint8 word2;
  // Check this before taking lock: using a mutex that has not been made is undefined.
  sdint4 ready;  // the mutex is made
} cyt_update_state;

// One registry for external libraries and their ciphers. The lists are separate, so dropping a
// library also means dealing with the entries in ciphers whose lib field points to it, or those
// pointers would dangle.
typedef struct kx_external_ciphers {
  cyt_ext_list libs;
  sdint4 loaded;
  cyt_ext_list ciphers;
  cyt_ext_list refused;
  cyt_update_state update;
} kx_external_ciphers;

ZQL_EXPORT kx_external_ciphers *cyt_get_external_ciphers(void);
ZQL_EXPORT cyt_crypto *cyt_find_crypto(const char *name, sdint4 kind);
ZQL_EXPORT sdint4 cyt_load_external_libs(void);
ZQL_EXPORT void cyt_unload_external_libs(void *mem_ctx);

// ---------------------------------------------------------------------------
// libcrypto table

#define CYT_LIB_NOT_LOADED (-115)
// Tells a library that was opened but is incomplete from one that could not be opened at all. A C
// slot can cause it too: a library with SHA224_Init but without SHA224_Final is incomplete, while
// one with neither is not.
#define CYT_LIB_MISSING_ENTRY (-116)

// Slots in table order; G is R (required), C (required when the group lead
// L is present), E (the EVP group), O (optional), N (never filled).
// clang-format off
#define CYT_LIB_ENTRIES(X)                                             \
  X(DES_set_key_unchecked, R, 0) X(DES_ecb_encrypt, R, 0)              \
  X(AES_set_encrypt_key, R, 0) X(AES_set_decrypt_key, R, 0)            \
  X(AES_ecb_encrypt, R, 0)                                             \
  X(MD5_Init, R, 0) X(MD5_Update, R, 0) X(MD5_Final, R, 0)             \
  X(SHA1_Init, R, 0) X(SHA1_Update, R, 0) X(SHA1_Final, R, 0)          \
  X(SHA224_Init, O, 0) X(SHA224_Update, C, SHA224_Init)                \
  X(SHA224_Final, C, SHA224_Init)                                      \
  X(SHA256_Init, O, 0) X(SHA256_Update, C, SHA256_Init)                \
  X(SHA256_Final, C, SHA256_Init)                                      \
  X(SHA384_Init, O, 0) X(SHA384_Update, C, SHA384_Init)                \
  X(SHA384_Final, C, SHA384_Init)                                      \
  X(SHA512_Init, O, 0) X(SHA512_Update, C, SHA512_Init)                \
  X(SHA512_Final, C, SHA512_Init)                                      \
  X(RC4_set_key, R, 0) X(RC4, R, 0)                                    \
  X(RSA_new, R, 0) X(RSA_generate_key, R, 0)                           \
  X(RSA_public_encrypt, R, 0) X(RSA_private_decrypt, R, 0)             \
  X(RSA_free, R, 0) X(RSAPublicKey_dup, R, 0)                          \
  X(RSA_generate_key_ex, R, 0)                                         \
  X(RSA_get0_key, O, 0) X(RSA_set0_key, C, RSA_get0_key)               \
  X(RSA_set0_factors, C, RSA_get0_key)                                 \
  X(RSA_set0_crt_params, C, RSA_get0_key)                              \
  X(RSA_get0_factors, C, RSA_get0_key)                                 \
  X(RSA_get0_crt_params, C, RSA_get0_key)                              \
  X(BIO_new, R, 0) X(BIO_s_file, R, 0) X(BIO_ctrl, R, 0)               \
  X(BIO_read, R, 0) X(PEM_write_bio_RSA_PUBKEY, R, 0)                  \
  X(BIO_free, R, 0) X(PEM_read_bio_RSA_PUBKEY, R, 0)                   \
  X(PEM_write_bio_RSAPublicKey, R, 0)                                  \
  X(PEM_read_bio_RSAPublicKey, R, 0)                                   \
  X(PEM_write_bio_RSAPrivateKey, R, 0)                                 \
  X(PEM_read_bio_RSAPrivateKey, R, 0)                                  \
  X(PEM_read_bio_PrivateKey, R, 0) X(EVP_PKEY_set1_RSA, R, 0)          \
  X(PEM_write_bio_PKCS8PrivateKey, R, 0)                               \
  X(d2i_X509, R, 0) X(d2i_X509_bio, R, 0)                              \
  X(X509_get_subject_name, R, 0) X(X509_NAME_get_text_by_NID, R, 0)    \
  X(X509_free, R, 0) X(X509_get0_pubkey, O, 0)                         \
  X(EVP_PKEY_id, O, 0) X(EVP_PKEY_get0_RSA, O, 0)                      \
  X(i2d_RSAPublicKey, O, 0) X(EVP_PKEY_free, O, 0)                     \
  X(EVP_PKEY_new, O, 0) X(EVP_PKEY_get1_EC_KEY, R, 0)                  \
  X(EC_KEY_get0_public_key, R, 0) X(EC_KEY_get0_group, R, 0)           \
  X(EC_POINT_point2hex, R, 0) X(CRYPTO_free, R, 0)                     \
  X(BIO_new_mem_buf, R, 0) X(X509_LOOKUP_hash_dir, R, 0)               \
  X(X509_get0_pubkey_bitstr, R, 0) X(ASN1_STRING_get0_data, R, 0)      \
  X(ASN1_STRING_length, R, 0) X(X509_verify_cert, R, 0)                \
  X(X509_verify_cert_error_string, R, 0)                               \
  X(X509_STORE_CTX_get_error, R, 0) X(X509_STORE_new, R, 0)            \
  X(X509_STORE_CTX_new, R, 0) X(X509_STORE_CTX_init, R, 0)             \
  X(X509_STORE_CTX_cleanup, R, 0) X(X509_STORE_CTX_free, R, 0)         \
  X(X509_STORE_free, R, 0) X(X509_LOOKUP_ctrl, R, 0)                   \
  X(X509_STORE_add_lookup, R, 0) X(X509_LOOKUP_file, R, 0)             \
  X(X509_STORE_add_cert, O, 0) X(X509_get_pubkey, O, 0)                \
  X(EVP_PKEY_get1_RSA, O, 0) X(EVP_PKEY_is_a, O, 0)                    \
  X(BN_new, R, 0) X(BN_bin2bn, R, 0) X(BN_bn2bin, R, 0)                \
  X(BN_num_bits, R, 0) X(BN_free, R, 0) X(BN_set_word, R, 0)           \
  X(DH_generate_key, R, 0) X(DH_compute_key, R, 0) X(DH_check, R, 0)   \
  X(DH_new, R, 0) X(DH_free, R, 0) X(DH_set0_pqg, O, 0)                \
  X(DH_set0_key, C, DH_set0_pqg) X(DH_get0_key, C, DH_set0_pqg)        \
  X(RAND_seed, R, 0) X(RAND_add, R, 0) X(RAND_bytes, R, 0)             \
  X(RAND_cleanup, O, 0)                                                \
  X(CRYPTO_set_locking_callback, O, 0) X(CRYPTO_num_locks, O, 0)       \
  X(CRYPTO_set_id_callback, O, 0) X(CRYPTO_THREADID_set_callback, O, 0) \
  X(CRYPTO_THREADID_set_numeric, O, 0)                                 \
  X(BIO_new_file, R, 0) X(BIO_s_mem, R, 0)                             \
  X(EVP_PKEY_set_alias_type, O, 0)                                     \
  X(EC_KEY_new, C, EVP_PKEY_set_alias_type)                            \
  X(EC_KEY_generate_key, C, EVP_PKEY_set_alias_type)                   \
  X(PEM_write_bio_ECPrivateKey, C, EVP_PKEY_set_alias_type)            \
  X(EC_KEY_free, C, EVP_PKEY_set_alias_type)                           \
  X(EC_GROUP_new_by_curve_name, C, EVP_PKEY_set_alias_type)            \
  X(EC_KEY_set_group, C, EVP_PKEY_set_alias_type)                      \
  X(EC_GROUP_free, C, EVP_PKEY_set_alias_type)                         \
  X(PEM_write_bio_EC_PUBKEY, C, EVP_PKEY_set_alias_type)               \
  X(EVP_PKEY_set1_EC_KEY, C, EVP_PKEY_set_alias_type)                  \
  X(PEM_read_bio_EC_PUBKEY, C, EVP_PKEY_set_alias_type)                \
  X(EVP_PKEY_CTX_new, C, EVP_PKEY_set_alias_type)                      \
  X(EVP_PKEY_CTX_free, C, EVP_PKEY_set_alias_type)                     \
  X(EVP_PKEY_encrypt_init, C, EVP_PKEY_set_alias_type)                 \
  X(EVP_PKEY_decrypt_init, C, EVP_PKEY_set_alias_type)                 \
  X(EVP_PKEY_encrypt, C, EVP_PKEY_set_alias_type)                      \
  X(EVP_PKEY_decrypt, C, EVP_PKEY_set_alias_type)                      \
  X(PEM_read_bio_PUBKEY, C, EVP_PKEY_set_alias_type)                   \
  X(EVP_sm3, E, 0) X(EVP_MD_CTX_new, E, 0) X(EVP_DigestInit_ex, E, 0)  \
  X(EVP_DigestUpdate, E, 0) X(EVP_DigestFinal_ex, E, 0)                \
  X(EVP_MD_CTX_free, E, 0) X(EVP_CIPHER_CTX_new, E, 0)                 \
  X(EVP_EncryptInit_ex, E, 0) X(EVP_EncryptUpdate, E, 0)               \
  X(EVP_EncryptFinal_ex, E, 0) X(EVP_DecryptInit_ex, E, 0)             \
  X(EVP_DecryptUpdate, E, 0) X(EVP_DecryptFinal_ex, E, 0)              \
  X(EVP_CIPHER_CTX_set_padding, E, 0) X(EVP_CIPHER_CTX_free, E, 0)     \
  X(EVP_sm4_ecb, E, 0) X(EVP_sm4_cbc, E, 0) X(EVP_sm4_cfb128, E, 0)    \
  X(EVP_sm4_ofb, E, 0)                                                 \
  X(EVP_aes_256_ecb, E, 0) X(EVP_aes_256_cbc, E, 0)                    \
  X(EVP_aes_256_cfb1, E, 0) X(EVP_aes_256_cfb8, E, 0)                  \
  X(EVP_aes_256_cfb128, E, 0) X(EVP_aes_256_ofb, E, 0)                 \
  X(EVP_aes_192_ecb, E, 0) X(EVP_aes_192_cbc, E, 0)                    \
  X(EVP_aes_192_cfb1, E, 0) X(EVP_aes_192_cfb8, E, 0)                  \
  X(EVP_aes_192_cfb128, E, 0) X(EVP_aes_192_ofb, E, 0)                 \
  X(EVP_aes_128_ecb, E, 0) X(EVP_aes_128_cbc, E, 0)                    \
  X(EVP_aes_128_cfb1, E, 0) X(EVP_aes_128_cfb8, E, 0)                  \
  X(EVP_aes_128_cfb128, E, 0) X(EVP_aes_128_ofb, E, 0)                 \
  X(EVP_des_ecb, N, 0) X(EVP_des_cbc, N, 0) X(EVP_des_cfb64, N, 0)     \
  X(EVP_des_ofb, N, 0) X(EVP_rc4, N, 0)                                \
  X(EVP_des_ede, E, 0) X(EVP_des_ede_ecb, E, 0)                        \
  X(EVP_des_ede_cfb64, E, 0) X(EVP_des_ede_ofb, E, 0)                  \
  X(EVP_des_ede_cbc, E, 0) X(EVP_des_ede3, E, 0)                       \
  X(EVP_des_ede3_ecb, E, 0) X(EVP_des_ede3_cfb64, E, 0)                \
  X(EVP_des_ede3_ofb, E, 0) X(EVP_des_ede3_cbc, E, 0)                  \
  X(EVP_md5, E, 0) X(EVP_md5_sha1, E, 0) X(EVP_sha1, E, 0)             \
  X(EVP_sha224, E, 0) X(EVP_sha256, E, 0) X(EVP_sha384, E, 0)          \
  X(EVP_sha512, E, 0) X(EVP_sha512_224, E, 0) X(EVP_sha512_256, E, 0)
// clang-format on

typedef struct cyt_lib_t {
  void *handle;
  // A status of 0 does not mean that every slot is filled: O slots may be null, C slots are null
  // along with their lead, and N slots stay null.
  sdint4 status;  // 0, -115 or -116
// Turns each list entry into one untyped pointer, so X(RC4, R, 0) becomes "void *RC4;". Group and
// lead are dropped here and matter only where the list is expanded for loading.
#define CYT_LIB_SLOT(name, group, lead) void *name;
  // The fields follow the order of the list, so an entry added to CYT_LIB_ENTRIES changes the
  // layout, and everything that uses this struct must be rebuilt. The slots have no signature;
  // cast each to the type libcrypto documents before calling it.
  CYT_LIB_ENTRIES(CYT_LIB_SLOT)
#undef CYT_LIB_SLOT
} cyt_lib_t;

ZQL_EXPORT sdint4 cyt_load_ssl_lib(void);
ZQL_EXPORT sdint4 cyt_load_ssl_lib_check_funaddr(void);
// Look at status before using a slot, and test O, C and E slots for null one by one. The pointers
// lead into the loaded library, so copies of them must not be used after cyt_ssl_lib_destroy.
ZQL_EXPORT cyt_lib_t *cyt_get_ssl_lib(void);
ZQL_EXPORT void cyt_ssl_lib_destroy(void);
// Why the last cyt_load_ssl_lib failed: every name tried with the loader's
// text, or the library taken and the first entry it lacks. Copied into out
// (cap bytes, cut); "" after a load that succeeded. Returns out.
ZQL_EXPORT char *cyt_get_ssl_lib_error(char *out, size_t cap);
ZQL_EXPORT sdint4 cyt_get_enc_type(void);
ZQL_EXPORT void cyt_set_enc_type(sdint4 value);
ZQL_EXPORT sdint4 cyt_get_g_cyt_inited(void);
ZQL_EXPORT sdint4 cyt_sys_init(void *mem_ctx);
ZQL_EXPORT void cyt_sys_destroy(void *mem_ctx);
// Older libcrypto versions need the application to supply locks and thread ids, while newer ones
// lock internally and do not export these setters. The matching table slots are therefore O and
// may be null.
ZQL_EXPORT sdint4 cyt_multi_thread_setup(void);
ZQL_EXPORT void cyt_multi_thread_cleanup(void *mem_ctx);
// Has the shape of a CRYPTO_THREADID callback: the id is not returned but stored in the record,
// which is what the CRYPTO_THREADID_set_numeric slot is for.
ZQL_EXPORT void cyt_threadid_fun_callback(void *id_record);
// Older form of the callback that returns the thread id itself, for libraries that offer only
// CRYPTO_set_id_callback. The plain unsigned long is part of libcrypto's callback type.
ZQL_EXPORT unsigned long cyt_threadid_fun_callback_deprecated(void);
// libcrypto calls this for both locking and unlocking: the CRYPTO_LOCK bit in mode means lock, its
// absence unlock. The index runs from 0 to CRYPTO_num_locks() - 1, so that many locks must exist
// before the callback is installed. The plain int parameters match libcrypto's type and should
// stay.
ZQL_EXPORT void cyt_set_locking_fun_callback(int mode, int index, const char *file, int line);

// ---------------------------------------------------------------------------
// Key sets, key cache and block modes

#define CYT_KEY_SET_SIZE 1032
// Upper bound for key_len wherever a key is stored inline. The udint2 length fields could count
// further than the array reaches, so the length has to be checked before the copy.
#define CYT_KEY_MAX 256
#define CYT_CACHE_CELLS 10000
#define CYT_CACHE_TARGET 0xA00000u

// One expanded key along with the raw key it came from. An entry can be on two lists at once,
// chain and the newer/older pair, so it must leave both before its memory is released or reused.
typedef struct cyt_cache_entry {
  sdint4 cipher_id;
  udbyte key[CYT_KEY_MAX];
  // Lets a lookup skip most entries without comparing keys. Equal hashes prove nothing, so
  // cipher_id, key_len, the key bytes and encrypt must still match.
  udint4 hash;
  udint2 key_len;
  // Aligned for code that loads the expanded key in 16-byte units. With 4-byte udint4 and 2-byte
  // udint2 the fields before it end at offset 266, so it starts at 272. The alignment holds only
  // if the memory for the entry itself starts on a 16-byte boundary.
  alignas(16) udbyte key_set[CYT_KEY_SET_SIZE];
  // Belongs to the identity of an entry, because ciphers such as AES expand the same key
  // differently for each direction.
  sdint4 encrypt;  // 1 encryption, 0 decryption
  sdint4 full_key;
  // A single link: taking an entry out of the chain requires finding its predecessor first.
  struct cyt_cache_entry *chain;
  struct cyt_cache_entry *newer;
  struct cyt_cache_entry *older;
} cyt_cache_entry;

// key_set_out has no length parameter, so the caller must provide CYT_KEY_SET_SIZE bytes whatever
// the cipher. The encrypt flag selects the direction, and a set made for one direction does not
// serve the other with AES.
ZQL_EXPORT sdint4 cyt_gen_key_set(void *mem_ctx, udint4 cipher_id, const udbyte *key,
                                  udint4 key_len, udbyte *key_set_out, sdint4 encrypt,
                                  sdint4 full_key);
// Takes an algorithm code and not a full id. From id 0x802 pass 0x802 & CYT_ALG_MASK = 0x800; an
// SM4 id would mask to 0, so pass CYT_ALG_SM4 for it.
ZQL_EXPORT udint4 cyt_get_block_size(udint4 algorithm);
ZQL_EXPORT udint4 cyt_get_key_size(udint4 id);
ZQL_EXPORT void cyt_cache_init(void *mem_ctx);
ZQL_EXPORT void cyt_cache_deinit(void *mem_ctx);
// A hit arrives in the caller's buffer, which must hold a whole key set. The parameters before it
// form the search key, direction included; full_key is not among them.
ZQL_EXPORT sdint4 cyt_cache_get_keyset(udint4 cipher_id, const udbyte *key, udint4 key_len,
                                       sdint4 encrypt, udbyte *key_set_out);
ZQL_EXPORT void cyt_cache_insert_keyset(void *mem_ctx, udint4 cipher_id, const udbyte *key,
                                        udint4 key_len, const udbyte *key_set, sdint4 encrypt);
// Searches the other way round: from an expanded key set to the entry that also holds the raw key
// and its length.
ZQL_EXPORT cyt_cache_entry *cyt_search_key_set(const udbyte *key_set, udint4 cipher_id,
                                               sdint4 encrypt);
ZQL_EXPORT void cyt_enter(void);
ZQL_EXPORT void cyt_leave(void);
ZQL_EXPORT udbyte *cyt_malloc_key_sch(void *mem_ctx, void *heap);

// Has no length parameter: exactly one block is read and written, 16 bytes for AES and SM4, 8 for
// DES, so both buffers must be at least that long.
ZQL_EXPORT sdint4 cyt_encrypt_single_block(udint4 algorithm, const udbyte *in, udbyte *out,
                                           const udbyte *key_set);
ZQL_EXPORT sdint4 cyt_decrypt_single_block(udint4 algorithm, const udbyte *in, udbyte *out,
                                           const udbyte *key_set);
// The output length comes back separately because padding makes it differ from len; out needs room
// for the padding as well.
ZQL_EXPORT sdint4 cyt_ecb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, const udbyte *key_set);
ZQL_EXPORT sdint4 cyt_ecb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, const udbyte *key_set);
// Without padding nothing in the output records the true length of the text, so a caller that
// fills up the last block has to remember the original length itself.
ZQL_EXPORT sdint4 cyt_ecb_encrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                        udint4 *out_len, const udbyte *key_set);
ZQL_EXPORT sdint4 cyt_ecb_decrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                        udint4 *out_len, const udbyte *key_set);
// The IV is one cipher block long and has to be the same for decryption. A wrong IV damages only
// the first block in CBC, so the rest still looks right.
ZQL_EXPORT sdint4 cyt_cbc_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, const udbyte *key_set, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_cbc_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, const udbyte *key_set, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_cbc_encrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                        udint4 *out_len, const udbyte *key_set, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_cbc_decrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                        udint4 *out_len, const udbyte *key_set, const udbyte *iv);
// There is no out_len because CFB works like a stream cipher: 5 bytes in give 5 bytes out, and no
// padding is added.
ZQL_EXPORT sdint4 cyt_cfb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  const udbyte *key_set, const udbyte *iv);
// CFB by definition runs the block cipher forward in both directions, so decryption also needs a
// key set made for encryption.
ZQL_EXPORT sdint4 cyt_cfb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  const udbyte *key_set, const udbyte *iv);
// OFB combines the data with a key stream that depends only on key and IV. Using the same pair for
// two texts reveals how they differ, so the IV must not repeat under one key.
ZQL_EXPORT sdint4 cyt_ofb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  const udbyte *key_set, const udbyte *iv);
// The same operation as encryption in OFB, since applying the key stream twice restores the text;
// it likewise needs the encryption key set.
ZQL_EXPORT sdint4 cyt_ofb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                                  const udbyte *key_set, const udbyte *iv);

// ---------------------------------------------------------------------------
// Encryption and decryption

#define CYT_DEFAULT_KEY_LEN 32
// Longer than any single IV of the built-in block ciphers, whose blocks are 8 or 16 bytes.
#define CYT_DEFAULT_IV_LEN 32

// Prepared context of a column or stored-value key.
typedef struct cyt_cache_info {
  udint4 cipher_id;
  char mode;
  udbyte key[CYT_KEY_MAX];
  // Number of valid bytes in key; the rest of the array has no meaning and must not enter a
  // comparison or a key expansion.
  udint2 key_len;
  udint4 state;
  // Encryption and decryption have separate records, because one expanded key cannot serve both
  // directions for every cipher.
  udbyte *enc_key;
  udbyte *dec_key;
} cyt_cache_info;

// First step of the multi-call path: the record filled here goes to cyt_encrypt_low or
// cyt_encrypt, and cyt_cleanup ends its use. The id must be the same in all of these calls, as the
// record is interpreted by it.
ZQL_EXPORT sdint4 cyt_encrypt_init(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                                   udbyte *key_record_out, sdint4 full_key);
ZQL_EXPORT sdint4 cyt_decrypt_init(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                                   udbyte *key_record_out, sdint4 full_key);
// out_len: the output capacity on entry, the output length on return.
ZQL_EXPORT sdint4 cyt_encrypt_low(udint4 id, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, udbyte *key_record, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_decrypt_low(udint4 id, const udbyte *in, udint4 len, udbyte *out,
                                  udint4 *out_len, udbyte *key_record, const udbyte *iv);
// Unlike cyt_encrypt_low it takes no IV, and the capacity goes in by value, so only the return
// value can report the output length.
ZQL_EXPORT sdint4 cyt_encrypt(udint4 id, udbyte *key_record, const udbyte *in, udint4 len,
                              udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_decrypt(udint4 id, udbyte *key_record, const udbyte *in, udint4 len,
                              udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_encrypt_low_evp(udint4 id, const udbyte *in, udint4 len, udbyte *out,
                                      udint4 *out_len, const udbyte *key_record, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_decrypt_low_evp(udint4 id, const udbyte *in, udint4 len, udbyte *out,
                                      udint4 *out_len, const udbyte *key_record, const udbyte *iv);
ZQL_EXPORT sdint4 cyt_encrypt_init_evp(udint4 id, const udbyte *key, udint4 key_len,
                                       udbyte *key_record_out);
// The EVP slots for single DES and RC4 are never filled, so these ciphers cannot be served from
// the table's EVP group and depend on the low-level DES and RC4 entries.
ZQL_EXPORT const void *cyt_evp_get_cipher(udint4 id);
ZQL_EXPORT sdint4 cyt_do_encrypt(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                                 const udbyte *in, udint4 len, udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_do_decrypt(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                                 const udbyte *in, udint4 len, udbyte *out, udint4 out_cap);
// Takes the length of the IV along with it, so that the size can be checked; the forms without
// iv_len must rely on the caller to supply a full block.
ZQL_EXPORT sdint4 cyt_do_encrypt_with_iv(void *mem_ctx, udint4 id, const udbyte *key,
                                         udint4 key_len, const udbyte *in, udint4 len, udbyte *out,
                                         udint4 out_cap, const udbyte *iv, udint4 iv_len);
ZQL_EXPORT sdint4 cyt_do_decrypt_with_iv(void *mem_ctx, udint4 id, const udbyte *key,
                                         udint4 key_len, const udbyte *in, udint4 len, udbyte *out,
                                         udint4 out_cap, const udbyte *iv, udint4 iv_len);
// The context is not const, so a call may alter it; threads that share one need their own
// ordering.
ZQL_EXPORT sdint4 cyt_do_encrypt_ex(cyt_cache_info *context, const udbyte *in, udint4 len,
                                    udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_do_decrypt_ex(cyt_cache_info *context, const udbyte *in, udint4 len,
                                    udbyte *out, udint4 out_cap);
ZQL_EXPORT void cyt_clear_cache_info(cyt_cache_info *context);
// out must hold cyt_get_cipher_text_size(id, len) bytes (len when decrypting).
ZQL_EXPORT sdint4 cyt_do_encrypt_evp(void *reserved, udint4 id, const udbyte *key, udint4 reserved2,
                                     const udbyte *in, udint4 len, udbyte *out);
// The position that holds the key length in cyt_do_decrypt is reserved here, so key must be as
// long as the cipher requires, for example 32 bytes for AES-256 and 16 for SM4.
ZQL_EXPORT sdint4 cyt_do_decrypt_evp(void *reserved, udint4 id, const udbyte *key, udint4 reserved2,
                                     const udbyte *in, udint4 len, udbyte *out);
ZQL_EXPORT sdint4 cyt_gen_des_key(udint4 id, const udbyte *key, udint4 key_len,
                                  udbyte *key_record_out);
ZQL_EXPORT void cyt_cleanup(udint4 id, void *context);
ZQL_EXPORT sdint4 cyt_do_encrypt_for_eval(void *mem_ctx, udint4 id, const udbyte *key,
                                          udint4 key_len, const udbyte *in, udint4 len, udbyte *out,
                                          udint4 out_cap);
ZQL_EXPORT sdint4 cyt_cipher_is_supported(udint4 id);
ZQL_EXPORT const udbyte *cyt_get_global_default_key(void);
ZQL_EXPORT void cyt_set_check_flag(sdint4 value);

// The default key and IV are settings: 32 bytes each, 1 when taken, 0 when
// the length is wrong. The IV must be printable text.
sdint4 cyt_set_global_default_key(const udbyte *key, udint4 len);
// The length must be exactly 32 even though a block mode uses at most 16 of these bytes: a
// 16-character text would fill an AES block but is refused with 0.
sdint4 cyt_set_global_default_iv(const char *iv, udint4 len);

// ---------------------------------------------------------------------------
// Digests

#define CYT_HASH_CTX_SIZE 256  // room for the largest low-level context (SHA512)

// The context pointer goes in as well as out, so it must hold a defined value before the call,
// unlike the context_out of cyt_hash_init_evp.
ZQL_EXPORT sdint4 cyt_hash_init(udint4 id, void **context_in_out);
// May be called repeatedly: feeding "ab" and then "c" gives the digest of "abc". It returns
// nothing, so a failure cannot be reported at this point.
ZQL_EXPORT void cyt_hash_update(udint4 id, void *context, const udbyte *data, udint4 len);
// Ends the computation; out_cap must cover the digest, for example 64 bytes for SHA-512. Start
// again with an init call before hashing other data.
ZQL_EXPORT sdint4 cyt_hash_final(udint4 id, void *context, udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_hash_init_evp(udint4 id, void **context_out);
ZQL_EXPORT void cyt_hash_update_evp(void *context, const udbyte *data, udint4 len);
// Takes only contexts from cyt_hash_init_evp. The low-level and EVP contexts have different
// layouts, so the two families must not be mixed within one computation.
ZQL_EXPORT sdint4 cyt_hash_final_evp(udint4 id, void *context, udbyte *out, udint4 out_cap);
ZQL_EXPORT sdint4 cyt_hash_gen_digest(udint4 id, const udbyte *data, udint4 len, udbyte *out,
                                      udint4 out_cap);
ZQL_EXPORT sdint4 cyt_hash_mac_gen_digest(udint4 id, const udbyte *key, udint4 key_len,
                                          const udbyte *data, udint4 len, udbyte *out,
                                          udint4 out_cap);
ZQL_EXPORT sdint4 cyt_hash_gen_digest_ex(udint4 id, const udbyte *key, udint4 key_len,
                                         const udbyte *data, udint4 len, udbyte *out,
                                         udint4 out_cap);
// The caller passes the length of the expected digest, so a value of another size than the
// algorithm produces can be recognised as a mismatch.
ZQL_EXPORT sdint4 cyt_hash_check_digest(udint4 id, const udbyte *data, udint4 len,
                                        const udbyte *expected, udint4 expected_len);
ZQL_EXPORT sdint4 cyt_hash_check_digest_ex(udint4 id, const udbyte *key, udint4 key_len,
                                           const udbyte *data, udint4 len, const udbyte *expected,
                                           udint4 expected_len);
ZQL_EXPORT sdint4 cyt_hash_gen_digest_ex2(udint4 id, const udbyte *key, udint4 key_len,
                                          const udbyte *data, udint4 len, udbyte *out,
                                          udint4 out_cap, sdint4 print);
ZQL_EXPORT sdint4 cyt_hash_gen_digest_ex_for_eval(udint4 id, const udbyte *key, udint4 key_len,
                                                  const udbyte *data, udint4 len, udbyte *out,
                                                  udint4 out_cap);

// ---------------------------------------------------------------------------
// Random values and text encodings

ZQL_EXPORT sdint4 cyt_rand_bytes(const char *crypto_name, udbyte *buf, sdint4 len);
ZQL_EXPORT sdint4 cyt_check_random_crypto(const char *crypto_name);
ZQL_EXPORT void cyt_rand_init(void);
ZQL_EXPORT void cyt_rand_destroy(void *mem_ctx);
// In libcrypto's RAND_add the entropy argument is an estimate in bytes, not bits, and should not
// exceed what buf really contributes.
ZQL_EXPORT void cyt_rand_add(const void *buf, sdint4 len, double entropy);
// Has no estimate parameter: libcrypto's RAND_seed counts the whole buffer as full entropy, so
// pass weak data to cyt_rand_add with a lower figure instead.
ZQL_EXPORT void cyt_rand_seed(const void *buf, sdint4 len);
// 1 with len characters of 0-9A-Za-z in out, 0 when the generator failed
// (out is then zeroed).
ZQL_EXPORT sdint4 cyt_gen_rand_str(const char *crypto_name, char *out, sdint4 len);
ZQL_EXPORT sdint4 cyt_str_need_encode(const udbyte *data, udint4 len);
ZQL_EXPORT udint4 cyt_calc_encode_size(udint4 len);
// Capacity and resulting length are separate parameters here, while cyt_encrypt_low uses one
// variable for both. Size out with cyt_calc_encode_size, since encoding makes the text longer.
ZQL_EXPORT sdint4 cyt_encode_str(void *mem_ctx, const udbyte *in, udint4 in_len, udbyte *out,
                                 udint4 out_cap, udint4 *out_len);
ZQL_EXPORT sdint4 cyt_decode_str(void *mem_ctx, const udbyte *in, udint4 in_len, udbyte *out,
                                 udint4 out_cap, udint4 *out_len);
ZQL_EXPORT udbyte cyt_encryption_char(udbyte c);
// out must hold strlen(text) + 1 bytes.
ZQL_EXPORT sdint4 cyt_encryption_for_txt(const char *text, char *out);

// The C part has to end here, because the namespace below exists only for C++ and its functions
// are not part of the C interface.
ZQL_C_END

// Internal to the crypto layer and its tests.
#ifdef __cplusplus
namespace cyt_internal {
// Replaces the library names the loader tries (null restores the default).
void set_lib_names(const char *const *names, int count);
// Name and group letter of slot i, null past the end.
const char *lib_slot_name(int i, char *group_out, const char **lead_out);
}  // namespace cyt_internal
#endif
