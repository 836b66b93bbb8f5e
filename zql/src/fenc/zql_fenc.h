// Column encryption in the client: the server describes an encrypted column
// or parameter with a key id and a key name; the client fetches the column
// key encrypted for it (FECK, command 80), decrypts that with the private
// key of the key name from the key directory, and encrypts parameter values
// and decrypts fetched values with it. Decrypted column keys (per key id and
// login user) and loaded private keys live in two bounded process-wide
// caches. See docs/column-encryption.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

#define ZQL_FENC_KEY_MAX 128u    // bytes of a decrypted column key
#define ZQL_FENC_FECK_MAX 1024u  // bytes of a FECK
#define ZQL_FENC_OUT_MAX 32767u  // room of an encryption or decryption
#define ZQL_FENC_COL_KEYS 1000u  // column keys kept
#define ZQL_FENC_PRIV_KEYS 100u  // private keys kept
#define ZQL_FENC_NAME_MAX 135u   // bytes of a key name as the cache keeps it
// Command-80 reply fields.
#define RPL_FECK_CIPHER 64u
#define RPL_FECK_LEN 68u
#define RPL_FECK_DATA 70u

// Both caches, empty; 70000. The first call registers the command-80 reply
// check. zql_fenc_deinit frees every entry and the loaded keys.
sdint4 zql_fenc_init(void);
void zql_fenc_deinit(void);
// Stores both in the start-up's table (zql_init_upper_table), and the
// parameter encryption in the statements' (zql_stmt_upper_table), which sit
// below this layer and cannot call them; done when the library loads.
void zql_fenc_install(void);

// Where the private keys are: an absolute directory, owned by the process's
// user (or root) and closed to group and others. Null or "" goes back to
// the default, KX_HOME's "femks"; without KX_HOME there is none and every
// key file is missing (-70108). The working directory is never used.
void zql_fenc_set_key_dir(const char *dir);

// Command 80 for a key id; 70000.
sdint4 zql_req_fe_get_feck(msgbuf *buf, udint4 key_id);
// The reply: with a negative return code the server's text converted into
// err (RESP_ERR_BUF_SIZE bytes) and the code; else cipher id, FECK length
// and the FECK (room for ZQL_FENC_FECK_MAX bytes); 70000.
sdint4 zql_resp_fe_get_feck(msgbuf *buf, const con_cnvt_info *cnvt, char *err, udint4 *cipher_out,
                            udint4 *len_out, udbyte *feck_out);
// Bounds of the reply: 70000 or -70101.
sdint4 zql_validate_fe_get_feck(msgbuf *buf);
// One command-80 exchange for the statement's connection; a failure is
// recorded on the statement (with the server's text) and returned.
sdint4 zql_fe_get_feck(dhstmt *stmt, udint4 key_id, udbyte *feck_out, udint4 *len_out,
                       udint4 *cipher_out);
// Decrypts a FECK with the key name's private key into key_out
// (ZQL_FENC_KEY_MAX bytes), *key_len_out its length; 70000, -70107 or
// -70108 (a key name other than [A-Za-z0-9_-], 1 to 128 characters, too).
sdint4 zql_decrypt_feck(const char *key_name, const udbyte *feck, udint4 feck_len, udbyte *key_out,
                        udint4 *key_len_out);

// Encrypts (decrypts) data with the column key of info's key id for the
// connection's login user into out (cap bytes: the value rows give
// ZQL_FENC_OUT_MAX, the parameter rows their whole room, so that they can
// tell a value too long for a row, -70111); *out_len the result. 70000, -70107, -70108, or -70109
// (-70110) when the cipher fails.
sdint4 zql_fenc_encrypt(dhstmt *stmt, const udbyte *data, udint4 len, const col_fenc_info *info,
                        udbyte *out, udint4 cap, udint4 *out_len);
sdint4 zql_fenc_decrypt(dhstmt *stmt, const udbyte *data, udint4 len, const col_fenc_info *info,
                        udbyte *out, udint4 cap, udint4 *out_len);

// The forms the parameter rows and the column fill call (their slots start
// at these): the length, or a negative code.
sdint4 zql_fenc_param_encrypt(dhstmt *stmt, const ipd_rec *ipd, const udbyte *in, slength in_len,
                              udbyte *out, slength cap);
sdint4 zql_fenc_col_decrypt(dhstmt *stmt, const ird_rec *ird, const udbyte *in, udint4 in_len,
                            udbyte *out);

// Entries held now (tests).
udint4 zql_fenc_col_key_count(void);
udint4 zql_fenc_priv_key_count(void);
// Tests: raise (delta above 0) or lower (else) by one the in-use counter of a cached
// entry, as a thread working with it outside the cache's lock does; 1 when
// the entry is cached, else 0.
sdint4 zql_fenc_test_hold_col_key(udint4 key_id, const char *user, sdint4 delta);
sdint4 zql_fenc_test_hold_priv_key(const char *name, sdint4 delta);

ZQL_C_END
