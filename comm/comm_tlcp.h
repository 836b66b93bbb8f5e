// TLCP (SM2 certificates, SM4 and SM3) over a port's socket through a
// GmSSL library loaded at run time: the client context of a login, the
// switch of a vio to TLCP and its transport slots, and the server side of
// host programs.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

// Records the library has its callers allocate.
#define VIO_GMSSL_CTX_SIZE 504
#define VIO_GMSSL_CONN_SIZE 61288
#define VIO_GMSSL_PROTOCOL 0x0101
#define VIO_GMSSL_SUITE 0xE013
#define VIO_GMSSL_CA_DEPTH 4
// Most bytes one call of the library sends.
#define VIO_GMSSL_SEND_MAX 16352

ZQL_EXPORT sdint4 vio_load_gmssl_lib(void);
ZQL_EXPORT void vio_close_gmssl_lib(void);
ZQL_EXPORT sdint4 vio_gmssl_client_init(void);
ZQL_EXPORT void vio_gmssl_client_destroy(void);
ZQL_EXPORT void *vio_gmssl_client_startup(const char *user, udbyte case_sensitive, sdint4 *err,
                                          const char *ssl_dir, const char *ssl_pwd);
ZQL_EXPORT sdint4 vio_gmssl_client_connect(void *ctx, vio *v, udint4 timeout);
ZQL_EXPORT void vio_gmssl_client_close(void *ctx);

ZQL_EXPORT sdint4 vio_gmssl_errno(vio *v);
ZQL_EXPORT sdint8 vio_gmssl_recv(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 vio_gmssl_peek(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 vio_gmssl_send(vio *v, const void *buffer, size_t length);
ZQL_EXPORT sdint4 vio_gmssl_setnodelay(vio *v);
ZQL_EXPORT sdint4 vio_gmssl_setkeepalive(vio *v, sdint4 on);
ZQL_EXPORT sdint4 vio_gmssl_close(vio *v);
ZQL_EXPORT sdint4 vio_gmssl_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4 with_mac);
ZQL_EXPORT sdint4 vio_gmssl_settimeout(vio *v, sdint4 which, udint4 ms);
ZQL_EXPORT void vio_gmssl_free(vio *v);
ZQL_EXPORT sdint4 vio_gmssl_reset_linger(vio *v);
ZQL_EXPORT void vio_gmssl_install(vio *v);

// Server (host programs); the directory is "./server_gmssl" unless
// vio_gmssl_server_set_dir named another one before the init.
ZQL_EXPORT void vio_gmssl_server_set_dir(const char *dir);
ZQL_EXPORT sdint4 vio_gmssl_server_init(const char *sign_key_password,
                                        const char *enc_key_password);
ZQL_EXPORT sdint4 vio_gmssl_server_accept(vio *v, udint4 timeout);
ZQL_EXPORT sdint4 vio_gmssl_server_destroy(void);

// The user name of the default directory: "/name" gives "name"; names that
// begin with "//", "/" alone and names without a leading '/' are kept.
ZQL_EXPORT void vio_gmssl_dir_user(const char *user, char *out, size_t cap);

ZQL_C_END
