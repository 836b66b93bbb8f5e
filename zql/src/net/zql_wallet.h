// Reader of the wallet file kxwallet.prikey: the generic file head, the
// wallet header and an encrypted body holding an RSA private key and the
// credentials of services. The writer is a separate tool; the structures,
// the error table and the message printer here serve both.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define MKSTORE_FILE_NAME "kxwallet.prikey"
#define MKSTORE_BAK_NAME "kxwallet.prikey.bak"
#define MKSTORE_HEADER_SIZE 120
#define MKSTORE_BODY_MAX 67108864u
#define MKSTORE_NAME_MAX 256
#define MKSTORE_PWD_MAX 96
#define MKSTORE_RSA_CIPHER_LEN 256
#define MKSTORE_DIR_MAX 256
#define MKSTORE_DEF_CIPHER 260u
#define MKSTORE_DEF_HASH 4608u
#define MKSTORE_VERSION 2

// Error codes of the wallet.
#define MKSTORE_ERR_NO_WRL (-86500)
#define MKSTORE_ERR_NO_DIR (-86504)
#define MKSTORE_ERR_DIR_LONG (-86505)
#define MKSTORE_ERR_NO_FILE (-86506)
#define MKSTORE_ERR_NOMEM (-86513)
#define MKSTORE_ERR_OPEN (-86516)
#define MKSTORE_ERR_DIGEST (-86521)
#define MKSTORE_ERR_CHECK_DIGEST (-86522)
#define MKSTORE_ERR_DECRYPT (-86524)
#define MKSTORE_ERR_DUP_CMD (-86527)
#define MKSTORE_ERR_CLOSE (-86528)
#define MKSTORE_ERR_CHECK_FILE (-86529)
#define MKSTORE_ERR_CRYPTO (-86530)
#define MKSTORE_ERR_BAD_MAC (-86531)
#define MKSTORE_ERR_CVT (-86538)
#define MKSTORE_ERR_VERSION (-86540)

typedef struct mkstore_service {
  udint4 id;
  char service[MKSTORE_NAME_MAX + 1];
  char user[MKSTORE_NAME_MAX + 1];
  char pwd[MKSTORE_PWD_MAX + 1];
  udbyte *enc_pwd;  // RSA cipher text followed by the digest of the password
  udint4 enc_pwd_len;
  struct mkstore_service *prev;
  struct mkstore_service *next;
} mkstore_service;

typedef struct mkstore_ctl_info {
  void *env;
  sdint4 language;
  sdint4 local_code;
  sdint4 wallet_code;    // -1 until a header was read
  sdint4 cvt_to_wallet;  // target code page, 0 when none
  sdint4 cvt_to_local;
  sdint4 tool_mode;
  char *wallet_pwd;
  udbyte *pwd_digest;
  udint4 pwd_digest_len;
  void *rsa;
  udbyte *rsa_key;
  udint4 rsa_key_len;
  char *rsa_pem;
  udint4 rsa_pem_len;
  char wallet_dir[MKSTORE_DIR_MAX + 1];
  char file_path[MKSTORE_DIR_MAX + 1];
  char bak_path[MKSTORE_DIR_MAX + 1];
  udint4 version;
  udint4 plain_crc;
  udint4 stored_crc;
  udint4 plain_len;
  udint4 stored_len;
  udbyte create_time[12];
  udbyte key_stamp[12];
  udbyte body_key[32];
  udint4 cipher_id;
  udint4 hash_id;
  sdint4 header_read;
  udint4 svc_count;
  mkstore_service *svc_first;
  mkstore_service *svc_last;
} mkstore_ctl_info;

// Empties user_out and password_out (MKSTORE_NAME_MAX + 1 bytes each); 1
// when the wallet was read (the outputs then hold the service's credential,
// or stay empty when it has none), 0 when it cannot be used.
ZQL_EXPORT sdint4 mkstore_file_find_service(void *env, sdint4 local_code, const char *wallet_dir,
                                            const char *service, char *user_out,
                                            char *password_out);

ZQL_EXPORT sdint4 mkstore_ctl_info_init(void *env, mkstore_ctl_info *info);
ZQL_EXPORT void mkstore_ctl_info_destroy(mkstore_ctl_info *info);
ZQL_EXPORT sdint4 mkstore_parse_cmd_wrl(mkstore_ctl_info *info, const char *dir);
ZQL_EXPORT sdint4 mkstore_ctl_read_from_file(mkstore_ctl_info *info);
ZQL_EXPORT sdint4 mkstore_ctl_read_header(mkstore_ctl_info *info, const udbyte *head);
ZQL_EXPORT sdint4 mkstore_ctl_read_wallet_pwd(mkstore_ctl_info *info, const udbyte *body,
                                              udint4 len, udint4 *offset_in_out);
ZQL_EXPORT sdint4 mkstore_check_wallet_pwd(mkstore_ctl_info *info);
ZQL_EXPORT sdint4 mkstore_create_encrypt_key(mkstore_ctl_info *info);
// plain_out holds info->plain_len bytes.
ZQL_EXPORT sdint4 mkstore_ctl_decrypt_buf(mkstore_ctl_info *info, const udbyte *body,
                                          udbyte *plain_out);
ZQL_EXPORT sdint4 mkstore_ctl_read_rsa(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                       udint4 *offset_in_out);
ZQL_EXPORT sdint4 mkstore_ctl_read_credential(mkstore_ctl_info *info, const udbyte *plain,
                                              udint4 len, udint4 *offset_in_out);
ZQL_EXPORT sdint4 mkstore_ctl_read_service(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                           udint4 *offset_in_out, mkstore_service **out);
ZQL_EXPORT sdint4 mkstore_ctl_rsa_decrypt_service_pwd(mkstore_ctl_info *info, mkstore_service *svc);
ZQL_EXPORT sdint4 mkstore_ctl_read_rsa_pem(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                           udint4 *offset_in_out);
// Converts text from one code page to another into out (cap bytes, NUL
// included); 0 or -86538.
ZQL_EXPORT sdint4 mkstore_ctl_data_cvt(sdint4 from_code, sdint4 to_code, const char *in,
                                       udint4 in_len, char *out, udint4 cap);
ZQL_EXPORT mkstore_service *mkstore_find_service_by_name(mkstore_ctl_info *info, const char *name);
ZQL_EXPORT void mkstore_ctl_destroy_service_lst(mkstore_ctl_info *info);
ZQL_EXPORT void mkstore_ctl_destroy_service(mkstore_service *svc);

ZQL_EXPORT void *mkstore_mem_alloc(size_t size);
ZQL_EXPORT void mkstore_mem_free(void *p);

ZQL_EXPORT sdint4 mkstore_set_errinfo(mkstore_ctl_info *info, sdint4 code, const char *argument,
                                      sdint4 is_error, sdint4 newline);
ZQL_EXPORT sdint4 mkstore_report_error(mkstore_ctl_info *info, sdint4 code, const char *argument);
ZQL_EXPORT sdint4 mkstore_report_info(mkstore_ctl_info *info, sdint4 code, sdint4 newline);
ZQL_EXPORT void mkstore_print(const char *text, sdint4 newline);

typedef struct mkstore_err_row {
  sdint4 code;
  udint2 has_arg;
  const char *text_cn;
  const char *text_tw;
  const char *text_en;
} mkstore_err_row;

// The message table, 42 rows.
const mkstore_err_row *mkstore_get_err_info(sdint4 *count_out);

ZQL_C_END
