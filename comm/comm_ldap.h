// Password checks against an LDAP directory: one process-wide connection,
// protocol version 3 and StartTLS, then a simple bind per user. libldap is
// loaded at run time. Binds share the one connection: callers serialise
// them.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define KX_EC_LDAP_AUTH_FAILED (-2513)
#define KX_LDAP_PORT 389

typedef struct kx_ldap_lib {
  void *handle;
  void *(*ldap_init)(const char *host, int port);
  void *(*ldap_open)(const char *host, int port);
  int (*ldap_bind_s)(void *ld, const char *who, const char *cred, int method);
  int (*ldap_simple_bind_s)(void *ld, const char *who, const char *passwd);
  int (*ldap_sasl_bind_s)(void *ld, const char *dn, const char *mechanism, const void *cred,
                          void *server_controls, void *client_controls, void **server_cred);
  int (*ldap_unbind)(void *ld);
  int (*ldap_set_option)(void *ld, int option, const void *value);
  int (*ldap_start_tls_s)(void *ld, void *server_controls, void *client_controls);
} kx_ldap_lib;

// The entry table, null until vio_load_ldap_lib allocated it.
ZQL_EXPORT kx_ldap_lib *kx_ldap_get_lib(void);
// 1 when the library and all eight entries are there, else 0 (the argument
// is not used).
ZQL_EXPORT sdint4 vio_load_ldap_lib(const char *path);
// Connects to server ("host" or "host:port"; port 389 by default), protocol
// version 3, StartTLS. 0, also for an empty server (nothing done), or -2513.
ZQL_EXPORT sdint4 vio_ldap_init(const char *server);
// 0 when dn binds with password, else -2513; an empty dn or password is
// refused before any bind (an empty password would be an unauthenticated
// bind, which directories accept). The dn is taken as it is: values in it
// must be escaped by the caller (RFC 4514).
ZQL_EXPORT sdint4 kx_ldap_auth_ssl(const char *dn, const char *password);
ZQL_EXPORT void vio_ldap_destroy(void);

ZQL_C_END
