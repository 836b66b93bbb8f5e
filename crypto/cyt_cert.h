// Public keys and common names of DER certificates (RSA, EC, SM2), verified
// against the configured CA file.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define CYT_CERT_CN_SIZE 129
#define CYT_ERR_CERT_KEY (-2421)
#define CYT_ERR_NO_MEMORY (-503)

// 1 with the common name in cn_out (CYT_CERT_CN_SIZE bytes) and the public
// key in *key_in_out, 0 on failure. *key_len_in_out holds the capacity of
// *key_in_out; a longer key comes in a new block of mem_malloc_ex(mem_ctx)
// stored in *key_in_out, which the caller frees with mem_free. On return
// *key_len_in_out holds the key's length.
ZQL_EXPORT sdint4 cyt_cert_get_info(void *mem_ctx, const udbyte *der, udint4 der_len, char *cn_out,
                                    udbyte **key_in_out, udint4 *key_len_in_out);
// The uncompressed point of an EC or SM2 key (an EVP_PKEY); 0 or more, or
// -2421 / -503.
ZQL_EXPORT sdint4 cyt_sm2_cert_get_pubkey(void *mem_ctx, void *pkey, udbyte **key_in_out,
                                          udint4 *key_len_in_out);
// The raw bit string of a certificate's public key (an X509); 0, -2421 or -503.
ZQL_EXPORT sdint4 cyt_sm2_cert_get_pubkey_for_KEYMGMT(void *mem_ctx, void *x509,
                                                      udbyte **key_in_out, udint4 *key_len_in_out);
// 0 when the certificate (an X509) verifies against the CA file, else -1.
ZQL_EXPORT sdint4 cyt_verify_cert(void *x509);

ZQL_C_END

#ifdef __cplusplus
namespace cyt_internal {
// The CA file verification would use into out (KX_PATH_SIZE bytes): 1, or 0
// when there is none.
sdint4 cert_ca_file(char *out);
}  // namespace cyt_internal
#endif
