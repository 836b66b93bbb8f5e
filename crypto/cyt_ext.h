// External cipher libraries: the plug-in interface, the loader that
// registers a site's libraries under ids from 5000, and the storage
// services that host programs use with them (slice and page keys, key ids,
// key update, user checks, the page-encryption checks and the card test).
// See docs/crypto.md.
#pragma once

#include "base/kx_base.h"
#include "crypto/cyt.h"

ZQL_C_BEGIN

// ---- what a plug-in exports (all ids 32-bit; non-zero is success unless
// said otherwise) ----
typedef udint4 (*cyt_plg_get_count_fn)(void);
typedef sdint4 (*cyt_plg_get_info_fn)(udint4 seq, udint4 *id, char **name, udbyte *type,
                                      udint4 *blk_size, udint4 *kh_size);
typedef sdint4 (*cyt_plg_get_info_ex_fn)(udint4 seq, udint4 *id, char **name, udbyte *type,
                                         udint4 *blk_size, udint4 *kh_size, udbyte *work_mode);
// para 0: *value is a work-mode byte; para 1: a udint4 extend size.
typedef sdint4 (*cyt_plg_get_para_fn)(udint4 id, udint4 para, void *value);
typedef sdint4 (*cyt_plg_get_key_id_fn)(udint4 id, udbyte *key, udint4 cap, udint4 *len);
typedef sdint4 (*cyt_plg_free_key_id_fn)(udint4 id, udbyte *key, udint4 len);
typedef void (*cyt_plg_get_name_fn)(char **name, udint4 *len);
typedef void (*cyt_plg_get_type_fn)(sdint4 *kind);
typedef sdint4 (*cyt_plg_update_init_fn)(udint4 id, void **session, const udbyte *t1, udint4 l1,
                                         const udbyte *t2, udint4 l2);
typedef sdint4 (*cyt_plg_update_fn)(udint4 id, void *session, const udbyte *data, udint4 len,
                                    udbyte *out);
typedef sdint4 (*cyt_plg_auth_verify_fn)(void *reserved, void *handle, const udbyte *t1, udint4 l1,
                                         const udbyte *t2, udint4 l2, void *r1, void *r2);
typedef sdint4 (*cyt_plg_auth_destroy_fn)(void *reserved, void *handle);
// A device's user key (login mode 2): made for the user name, with the
// data the start-up request carries (*len: room in, bytes out); the
// signature of a challenge under the key and the password; a reply body
// opened under the key (*out_len: room in, plain bytes out). 0 is failure.
typedef sdint4 (*cyt_plg_auth_gen_key_fn)(void *reserved, void **handle, udbyte *data, udint4 *len,
                                          const udbyte *user, udint4 user_len);
typedef sdint4 (*cyt_plg_auth_sign_fn)(void *reserved, void *handle, const udbyte *data, udint4 len,
                                       const udbyte *pwd, udint4 pwd_len, udbyte *out,
                                       udint4 *out_len);
typedef sdint4 (*cyt_plg_auth_check_digest_fn)(void *reserved, void *handle, const udbyte *body,
                                               udint4 len, udbyte *out, udint4 *out_len);
// A new password protected under the user key for the server (*out_len:
// room in, bytes out); 0 is failure.
typedef sdint4 (*cyt_plg_auth_update_fn)(void *reserved, void *handle, const udbyte *pwd,
                                         udint4 pwd_len, udbyte *out, udint4 *out_len);
// Session-key agreement through the library: the own value into data
// (*len: room in, bytes out) with a session made for it, then the common
// key of the peer's value, which the library keeps in the session; the
// message layer hands the session to the library's ciphers as their key.
typedef sdint4 (*cyt_plg_gen_respective_key_fn)(void **session, udbyte *data, udint4 *len, void *r1,
                                                void *r2);
typedef sdint4 (*cyt_plg_gen_common_key_fn)(void *session, const udbyte *peer, udint4 peer_len,
                                            void *r1, void *r2);
typedef void (*cyt_plg_trans_destroy_key_fn)(void *session);
// Devices: login with a PIN (a device handle), the device's mode (1
// certificate), its certificate (*len: room in, bytes out), a signature
// over the server's challenge (*sig_len likewise), logout.
typedef sdint4 (*cyt_plg_login_fn)(void **device, const char *pin, udint4 pin_len);
typedef sdint4 (*cyt_plg_logout_fn)(void *device);
typedef sdint4 (*cyt_plg_read_cert_fn)(void *device, udbyte *cert, udint4 *len);
typedef sdint4 (*cyt_plg_sign_ex_fn)(void *device, void *r1, void *r2, void *r3, const udbyte *data,
                                     udint4 len, udbyte *sig, udint4 *sig_len);
typedef sdint4 (*cyt_plg_sign_fn)(void *r1, void *r2, void *r3, const udbyte *data, udint4 len,
                                  udbyte *sig, udint4 *sig_len);

// ---- the loader ----

// The configured plug-in folder (the service file's CIPHER_PATH); null or
// "" unsets it. Read by the next cyt_load_external_libs.
void cyt_ext_set_cipher_path(const char *path);
// The folder the last load chose ("" when none).
const char *cyt_ext_chosen_dir(void);
ZQL_EXPORT sdint4 cyt_load_one_external_lib(const char *dir, const char *file_name);
ZQL_EXPORT sdint4 external_ciphers_load(cyt_crypto *record, const char *path);
ZQL_EXPORT void crypto_engine_unload(cyt_crypto *record);
ZQL_EXPORT sdint4 cyt_check_external_crypto_info(const char *name, sdint4 kind);
ZQL_EXPORT sdint4 cyt_check_external_cipher_info(cyt_cipher *c, const char *file_name);
ZQL_EXPORT sdint4 cyt_check_external_work_mode(const cyt_cipher *c);
ZQL_EXPORT kx_external_ciphers *cyp_get_external_ciphers(void);
ZQL_EXPORT sdint4 dll_cyt_get_crypto_len(void);
// names: as many buffers of CYT_NAME_LIST_ITEM_SIZE bytes as
// dll_cyt_get_crypto_len reported.
ZQL_EXPORT void dll_cyt_get_crypto_name(sdint4 *count_out, char **names);

// ---- storage services ----

#define CYT_SLICE_KEY_LEN 9
#define CYT_ZBMM_KEY_LEN 16
#define CYT_ERR_NO_CIPHER (-2183)
#define CYT_ERR_BLOCK_CHECK (-2165)
#define CYT_ERR_CT_LEN (-2276)
#define CYT_ERR_ENC_ALGO (-2277)
#define CYT_ERR_HASH_ALGO (-2278)
#define CYT_ERR_KID_FREE (-2294)
#define CYT_ERR_KID_GEN (-2295)
#define CYT_ERR_USER_CHECK (-200)

ZQL_EXPORT void cyt_write_key(udint2 first, udint2 second, udint4 third, udbyte *key_out);
ZQL_EXPORT void cyt_update_store_slice_id(udbyte slice, udbyte *key);
ZQL_EXPORT sdint4 cyt_get_extkey(udint4 id, udint2 first, udint2 second, udint4 third,
                                 udbyte *key_out);
ZQL_EXPORT udint8 cyt_get_enc_blkno(const udbyte *page);
ZQL_EXPORT udbyte cyt_get_enc_obj(const udbyte *page, udint4 *kind_out, udint4 *object_id_out);
ZQL_EXPORT sdint4 cyt_generate_zbmm_key(const cyt_cipher *c, const udbyte *page, udbyte *key_out,
                                        sdint4 *plain_out);
ZQL_EXPORT void cyt_generate_zbmm_rlogkey(udbyte *key_out, udint8 number);
ZQL_EXPORT sdint4 cyt_generate_kid(const cyt_cipher *c, udbyte *key_out, udint4 cap,
                                   udint4 *len_out);
ZQL_EXPORT sdint4 cyt_free_kid(const cyt_cipher *c, udbyte *key, udint4 len);
ZQL_EXPORT sdint4 cyt_generate_rand_key(const char *crypto_name, const cyt_cipher *c,
                                        udbyte *key_out, udint4 cap, udint4 *len_out);
ZQL_EXPORT sdint4 cyt_generate_key(const char *crypto_name, const cyt_cipher *c, udbyte *key_out,
                                   udint4 cap, udint4 *len_out);
ZQL_EXPORT sdint4 cyt_do_update(void *reserved, udint4 id, const udbyte *t1, udint4 l1,
                                const udbyte *t2, udint4 l2, const udbyte *data, udint4 len,
                                udbyte *out);
ZQL_EXPORT sdint4 cyt_get_state(void);
ZQL_EXPORT sdint4 cyt_set_state(sdint4 state);
ZQL_EXPORT void cyt_update_init(kx_external_ciphers *record);
ZQL_EXPORT void cyt_update_deinit(kx_external_ciphers *record);
ZQL_EXPORT sdint4 cyt_enc_obj_user_check(udint4 id, const char *text1, const char *text2,
                                         void *handle);
ZQL_EXPORT sdint4 cyt_enc_obj_user_free(udint4 id, void *handle);
ZQL_EXPORT sdint4 cyt_check_external_encryption_algrorithm(void *reserved, const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_check_external_hash_algrorithm(void *reserved, const cyt_cipher *c);
ZQL_EXPORT sdint4 cyt_check_block_algrorithm(void *mem_ctx, const udbyte *key, udint4 key_len,
                                             udint4 id, udint4 slice_size, sdint4 strict);
ZQL_EXPORT void cyt_check_encrypt_card(void *mem_ctx, const udbyte *key, udint4 key_len, udint4 id,
                                       udint4 slice_size);

ZQL_C_END
