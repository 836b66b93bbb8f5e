// Kerberos logins through the GSS-API of MIT Kerberos, loaded at run time:
// the service name of a server, the client's context token from the
// user's default credential and its short user name, and the server's
// acceptance of a token (host programs).
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define AUTH_METHOD_KERBEROS 2
// Longest short user name a login takes.
#define AUTH_USER_NAME_MAX 125
// Longest host name in a service name.
#define AUTH_HOST_NAME_MAX 256

// One authentication attempt.
typedef struct auth_info {
  udint4 token_len;
  udbyte *token;  // owned
  void *cred;
  void *ctx;
  sdint4 cred_held;
  sdint4 ctx_held;
  // Server side: the client's principal as the accepted context names it.
  char client_name[AUTH_HOST_NAME_MAX + 1];
} auth_info;

// 1, or 0 when the library is absent (Kerberos logins then fail).
ZQL_EXPORT sdint4 kx_auth_init(void);
ZQL_EXPORT void kx_auth_destroy(void);
// "zedazazu@" and the host as given (no address-to-name lookup), into
// name_out (at least AUTH_HOST_NAME_MAX + 10 bytes); 1 or 0.
ZQL_EXPORT sdint4 auth_get_service_name(const char *host, char *name_out);
ZQL_EXPORT auth_info *auth_gen_client_auth_info(sdint4 method, const char *host);
// The credential's principal up to its first '/' or '@'; 1, or 0 when it
// cannot be read or is longer than max_len.
ZQL_EXPORT sdint4 auth_get_cred_user_name(auth_info *info, udint4 max_len, char *name_out);
ZQL_EXPORT void auth_info_free(auth_info *info);
// Accepts a client's token for this machine's service name (its node
// name); null when it is refused.
ZQL_EXPORT auth_info *auth_gen_server_auth_info(sdint4 method, udint4 token_len,
                                                const udbyte *token);
// The short name of a principal text ("a/b@R" gives "a"); 1, or 0 when it
// is longer than max_len.
ZQL_EXPORT sdint4 auth_short_name(const char *principal, size_t len, udint4 max_len,
                                  char *name_out);

ZQL_C_END
