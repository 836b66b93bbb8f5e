// TLS over a port's socket with OpenSSL bound at run time: the process-wide
// entry-point table, the client context of a login, the switch of a vio to
// TLS and its transport slots, the server context and the HTTPS client
// context of host programs.
//
// Verification is strict: a client verifies the server against the CA of
// its directory (or the system paths when none is configured) and against
// the host name it connected to, in every mode; only a wrong date of the
// peer's own certificate passes the handshake, so that the login can name
// it (-990 expired, -991 not yet valid) and refuse the session. TLS 1.2 and
// security level 2 are the floor; a server's level may only raise it.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

// Start-up codes of a client context (through the err out-parameter).
#define VIO_SSL_ERR_NOT_INIT 2021
#define VIO_SSL_ERR_NO_CA 2022
#define VIO_SSL_ERR_NO_CERT 2023
#define VIO_SSL_ERR_USER 2024
#define VIO_SSL_ERR_NO_KEY 2025
#define VIO_SSL_ERR_CTX 2026
#define VIO_SSL_ERR_VERIFY_PATHS 2027
#define VIO_SSL_ERR_CHAIN 2028
#define VIO_SSL_ERR_KEY 2029
#define VIO_SSL_ERR_KEY_MISMATCH 2030

// Login verification results.
#define VIO_SSL_CERT_EXPIRED (-990)
#define VIO_SSL_CERT_NOT_YET_VALID (-991)

// Lowest security level a context gets, whatever the server sends.
#define VIO_SSL_SEC_LEVEL_FLOOR 2

// Loading: 1 loaded (or already), 0 failed.
ZQL_EXPORT sdint4 vio_load_ssl_lib_low(const char *path);
ZQL_EXPORT sdint4 vio_load_ssl_lib(void);
ZQL_EXPORT sdint4 vio_load_ssl_lib_client(const char *path);
ZQL_EXPORT sdint4 vio_load_ssl_lib_with_path(const char *dir);
ZQL_EXPORT void vio_close_ssl_lib(void);
ZQL_EXPORT sdint4 vio_ssl_libray_init(void);
ZQL_EXPORT sdint4 vio_ssl_load_error_strings(void);

// Client.
ZQL_EXPORT sdint4 vio_ssl_client_init(const char *path);
ZQL_EXPORT void *vio_ssl_client_startup(const char *user, udbyte case_sensitive, sdint4 *err,
                                        const char *ssl_dir, const char *ssl_pwd,
                                        udbyte ssl_sec_level);
// Mode 4: no client certificate; the server is still verified, against
// ca-cert.pem of ssl_dir when that is given and has one, else the system
// paths.
ZQL_EXPORT void *vio_ssl_client_startup_only_encryption(sdint4 *err);
ZQL_EXPORT void *vio_ssl_client_startup_only_encryption_dir(sdint4 *err, const char *ssl_dir);
ZQL_EXPORT void *vio_ssl_client_init_ex(sdint4 *err);
// The host name checked against the server's certificate is the vio's
// peer_host; vio_ssl_client_connect_host names it.
ZQL_EXPORT sdint4 vio_ssl_client_connect(void *ctx, vio *v, udint4 timeout, sdint4 tls_mode);
ZQL_EXPORT sdint4 vio_ssl_client_connect_host(void *ctx, vio *v, udint4 timeout, sdint4 tls_mode,
                                              const char *host);
ZQL_EXPORT sdint4 vio_ssl_client_connect_ex(void *ctx, vio *v, udint4 timeout);
ZQL_EXPORT sdint4 vio_ssl_client_login_verify(vio *v, sdint4 tls_mode);
ZQL_EXPORT void vio_ssl_client_close(void *ctx);
ZQL_EXPORT void vio_ssl_client_destroy(void);
// Frees a TLS object the vio still holds (a closed session, or the
// handshake of mode 2 whose session went on in plain); nothing is sent.
ZQL_EXPORT void vio_ssl_drop(vio *v);

// Transport slots of type 1.
ZQL_EXPORT sdint4 vio_ssl_errno(vio *v);
ZQL_EXPORT sdint8 vio_ssl_recv(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 vio_ssl_peek(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 vio_ssl_send(vio *v, const void *buffer, size_t length);
ZQL_EXPORT sdint4 vio_ssl_setnodelay(vio *v);
ZQL_EXPORT sdint4 vio_ssl_setkeepalive(vio *v, sdint4 on);
ZQL_EXPORT sdint4 vio_ssl_close(vio *v);
ZQL_EXPORT sdint4 vio_ssl_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4 with_mac);
ZQL_EXPORT sdint4 vio_ssl_settimeout(vio *v, sdint4 which, udint4 ms);
ZQL_EXPORT void vio_ssl_free(vio *v);
ZQL_EXPORT sdint4 vio_ssl_reset_linger(vio *v);
ZQL_EXPORT udint4 vio_ssl_type(vio *v);
ZQL_EXPORT sdint8 vio_ssl_fd(vio *v);
// Switches v to type 1 and installs the slots above.
ZQL_EXPORT void vio_ssl_install(vio *v);

// Server (host programs). The certificate directory is "./server_ssl"
// unless vio_ssl_server_set_dir named another one before the init.
ZQL_EXPORT void vio_ssl_server_set_dir(const char *dir);
ZQL_EXPORT sdint4 vio_ssl_server_init(udint4 min_proto_version, udbyte ssl_sec_level);
ZQL_EXPORT sdint4 vio_ssl_server_accept(vio *v, udint4 timeout, sdint4 tls_mode);
ZQL_EXPORT sdint4 vio_ssl_server_login_verify(vio *v, sdint4 tls_mode);
ZQL_EXPORT void vio_ssl_server_destroy(void);

// HTTPS client context (host programs); verifies the server against the
// system paths and the host name given to connect.
ZQL_EXPORT sdint4 vio_ssl_http_init(void);
ZQL_EXPORT sdint4 vio_ssl_http_connect(vio *v, udint4 timeout);
ZQL_EXPORT sdint4 vio_ssl_http_connect_host(vio *v, udint4 timeout, const char *host);
ZQL_EXPORT sdint4 vio_ssl_http_destroy(void);

ZQL_EXPORT void vio_ssl_report_errors(void);
ZQL_EXPORT sdint4 vio_ssl_ctx_use_privatekey_file_pass(void *ctx, const char *key_file,
                                                       const char *password);

// The name a certificate's common name is compared with, from a login's
// user name: "//name" and "/name" give "name"; "/", "//" and names
// without a leading '/' are kept.
ZQL_EXPORT void vio_ssl_cert_user(const char *user, char *out, size_t cap);

ZQL_C_END

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>
namespace comm_tls_internal {
// The files a load tries, in order (libcrypto first, then libssl), for a
// LIBSSL_LOAD_PATH value; empty: the default search.
std::vector<std::string> candidates(const char *path);
// Fills the table through lookup (name, from_libssl) -> address instead of
// the loaded libraries: true when the table is usable.
bool fill_table_with(const std::function<void *(const char *, bool)> &lookup);
// The table's required state after a fill_table_with (tests put it back).
void clear_table();
// The library file the table's libssl came from ("" when not loaded).
std::string loaded_ssl_path();
}  // namespace comm_tls_internal
#endif
