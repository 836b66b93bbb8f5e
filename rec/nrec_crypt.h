// Encrypted column values as they are stored: the record-field form read
// and written by the record images, and the column-data form that adds a
// fold of the plain value. The ciphers, keys and digests are the crypto
// layer's; this file owns the order of the parts of a stored field
// (cipher text | digest | check value) and the checks on the way back.
#pragma once

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define CYT_COL_KEY_MAX 257
#define CYT_COL_MODE_MANUAL 77  // 'M': the key is the client's (or the session's)
#define CYT_COL_MODE_READY 85   // 'U': decryption waits for the ready flag
#define CYT_COL_NO_HASH 0xFFFFFFFFu

// Room the record writers give an encrypted field beyond its plain length.
#define NREC_ENCRYPT_EXTRA 324

#define NREC_ENC_FAIL 0xFFFFu      // nrec_encrypt_it's failure length
#define NREC_DEC_FAIL_LEN 0xFFFEu  // out length after a failed decryption

#define EC_FAIL_TO_DECRYPT (-6153)

// One per encrypted column, held by the record description.
typedef struct cyt_col_desc {
  udint4 cipher_id;
  udbyte mode;  // CYT_COL_MODE_MANUAL, CYT_COL_MODE_READY or any other
  udbyte key[CYT_COL_KEY_MAX];
  udint2 key_len;  // 0 in a manual descriptor: the session's key is used
  udint4 hash_id;  // CYT_COL_NO_HASH: no digest
  udint2 digest_len;
  udint4 check_value;       // stored after a manually keyed field
  cyt_cache_info *enc_ctx;  // prepared encryption context, or null
  cyt_cache_info *dec_ctx;  // prepared decryption context, or null
  udbyte ready;             // mode U: nonzero when decryption may proceed
} cyt_col_desc;

// A session's manual key, a host object.
typedef struct cyt_manual_key {
  udbyte key[CYT_COL_KEY_MAX];
  udint2 key_len;
  udint4 check_value;
} cyt_manual_key;

// The session object that hook slot 6 (DTA_HOOK_SESSION_OF_ID) answers for
// the calling thread's session id begins with this record; a null key means
// the session holds no manual key.
typedef struct cyt_sess_info {
  const cyt_manual_key *manual_key;
} cyt_sess_info;

// Encrypts plain (plain_len bytes) into out, which holds plain_len +
// NREC_ENCRYPT_EXTRA bytes. *out_len: the stored field length, or
// NREC_ENC_FAIL (nothing is pushed). t may be null (no LOB path).
ZQL_EXPORT udint2 nrec_encrypt_it(rt_env *env, const cyt_col_desc *desc, const ntype *t,
                                  const udbyte *plain, udint2 plain_len, udbyte *out,
                                  udint2 *out_len);
// Decrypts a stored field of fld_len bytes into out. *io_len: the output
// capacity on entry, the plain length on return. 0, or -6153 pushed with
// *io_len = NREC_DEC_FAIL_LEN. A capacity of 0 fails the same way.
ZQL_EXPORT sdint4 nrec_decrypt_it_with_length(rt_env *env, const cyt_col_desc *desc, const ntype *t,
                                              const udbyte *fld, udint2 fld_len, udint2 *io_len,
                                              udbyte *out);
// As above with the field length as the capacity.
ZQL_EXPORT sdint4 nrec_decrypt_it(rt_env *env, const cyt_col_desc *desc, const ntype *t,
                                  const udbyte *fld, udint2 fld_len, udint2 *io_len, udbyte *out);

// Column data: cipher text | digest | fold | check value (mode M). out holds
// plain_len + NREC_ENCRYPT_EXTRA bytes. *out_len: the stored length or
// 0xFFFFFFFF. unused is not read.
ZQL_EXPORT void cyt_col_data_encrypt_it(rt_env *env, const cyt_col_desc *desc, void *unused,
                                        const udbyte *plain, udint4 plain_len, udbyte *out,
                                        udint4 *out_len);
// *out_len: the plain length, or -1 on any failure (a mode U descriptor not
// ready included). out holds len bytes.
ZQL_EXPORT void cyt_col_data_decrypt_it(rt_env *env, const cyt_col_desc *desc, void *unused,
                                        const udbyte *stored, udint4 len, sdint4 *out_len,
                                        udbyte *out);

// 1 when the len plain bytes are a valid stored value of t (which is how a
// wrong manual key shows), else 0; a failed check pushes its code under
// "cyt_data_validate", a wrong length pushes nothing. When v is given and
// the check passes, it receives the decoded value (state 1).
ZQL_EXPORT sdint4 cyt_data_validate(rt_env *env, const ntype *t, const udbyte *plain, udint4 len,
                                    dop_data *v);

ZQL_C_END
