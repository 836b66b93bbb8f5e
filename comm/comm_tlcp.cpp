// TLCP transport over a GmSSL library. See comm_tlcp.h.
#include "comm/comm_tlcp.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "comm/comm_tls.h"
#include "err/elog.h"
#include "os/os_dll.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

namespace {

// Runs TLCP over a socket that is already connected, through function pointers looked up in
// libgmssl.so at run time. A client calls the init, then the startup for a context, then the
// connect, while a host program calls the server init once and the accept for each connection.
// Both ends meet in connect_low, which swaps the vio's slots and does the handshake; from then on
// the vio's calls reach the library with the connection record in v->tlcp. The function table, the
// client flag and the server context are process-wide, and each side's teardown unloads the
// library only when the other side is not in use.
struct gmssl_func_lib_t {
  void *handle;
  int (*tls_recv)(void *, udbyte *, size_t, size_t *);
  int (*tls_send)(void *, const udbyte *, size_t, size_t *);
  int (*tls_ctx_init)(void *, int, int);
  int (*tls_shutdown)(void *);
  int (*tls_init)(void *, const void *);
  int (*tls_set_socket)(void *, int);
  int (*tls_do_handshake)(void *);
  int (*tls_ctx_set_cipher_suites)(void *, const int *, size_t);
  int (*tls_ctx_set_tlcp_server_certificate_and_keys)(void *, const char *, const char *,
                                                      const char *, const char *, const char *);
  int (*tls_ctx_set_ca_certificates)(void *, const char *, int);
  int (*tls_ctx_set_certificate_and_key)(void *, const char *, const char *, const char *);
  int (*gmssl_version_num)(void);
  void (*tls_ctx_cleanup)(void *);
  void (*tls_cleanup)(void *);
};

gmssl_func_lib_t gmssl_func_lib;
// 1 between a successful client init and the client destroy. Together with gmssl_server_ctx it
// tells a teardown whether the other side still needs the library.
sdint4 gmssl_client_init_flag = 0;
void *gmssl_server_ctx = nullptr;
std::string g_server_dir = "./server_gmssl";
#define G gmssl_func_lib

void eprint(const char *text) { aq_fprintf_inner(stderr, "%s", text); }

// Joins dir and file, lets kx_get_valid_file_name write the usable path to out, and accepts it
// only if stat finds it. The callers pass a buffer of KX_PATH_SIZE bytes for out.
bool file_in(const std::string &dir, const char *file, char *out) {
  char name[300];
  int n = snprintf(name, sizeof name, "%s%s%s", dir.c_str(), "/", file);
  // snprintf gives the length it wanted to write, so a path of 400 bytes gives n = 400 and is
  // refused here, although name holds only the part that fitted.
  if (n < 0 || n > 256 || !kx_get_valid_file_name(name, out)) return false;
  struct stat st;
  return stat(out, &st) == 0;
}

// Every entry point a call needs must be there; a library without one
// fails that call.
bool have_ctx_calls() {
  return G.tls_ctx_init && G.tls_ctx_set_cipher_suites && G.tls_ctx_set_ca_certificates &&
         G.tls_ctx_cleanup;
}
bool have_conn_calls() {
  return G.tls_init && G.tls_set_socket && G.tls_do_handshake && G.tls_cleanup && G.tls_recv &&
         G.tls_send && G.tls_shutdown;
}

// The context's memory comes from os_malloc and the library only fills it in, so its contents are
// cleaned up first and the block is then freed here.
void free_ctx(void *ctx) {
  if (G.tls_ctx_cleanup) G.tls_ctx_cleanup(ctx);
  os_free(ctx);
}

// The handshake for both ends: 1 with the connection in v->tlcp, or 0 with the vio's earlier slots
// put back. The context stays the caller's in either case.
sdint4 connect_low(void *ctx, vio *v, udint4 timeout, bool server) {
  if (ctx == nullptr || !have_conn_calls()) return 0;
  const udint4 was = v->type;
  const vio saved = *v;
  vio_gmssl_install(v);
  // Undoes vio_gmssl_install after a failure by copying the whole record back. The two time-out
  // fields are carried over as they stand at that moment instead of being taken from the copy.
  auto restore = [&] {
    const udint4 rt = v->recv_timeout, st = v->send_timeout;
    *v = saved;
    v->tlcp = nullptr;
    v->type = was;
    v->recv_timeout = rt;
    v->send_timeout = st;
  };
  void *conn = os_malloc(VIO_GMSSL_CONN_SIZE);
  if (conn == nullptr) {
    eprint(server ? "GmSSL malloc tls_conn failed\n" : "GmSSL malloc failure\n");
    restore();
    return 0;
  }
  memset(conn, 0, VIO_GMSSL_CONN_SIZE);
  const char *why = nullptr;
  if (server) G.tls_cleanup(conn);
  if (G.tls_init(conn, ctx) != 1) {
    why = "GmSSL tls_init failed\n";
  } else if (G.tls_set_socket(conn, static_cast<int>(v->sd)) != 1) {
    why = "GmSSL tls_set_socket failed\n";
  } else {
    // Both directions are limited for the handshake only. Once it succeeds they are set to 0, so a
    // caller that wants time-outs on the session must set them after the connect.
    v->settimeout(v, 0, timeout);
    v->settimeout(v, 1, timeout);
    if (G.tls_do_handshake(conn) == 1) {
      v->settimeout(v, 0, 0);
      v->settimeout(v, 1, 0);
      v->tlcp = conn;
      return 1;
    }
    why = "GmSSL tls_do_handshake failed\n";
  }
  eprint(why);
  // Reached by each failure after the allocation. The library's state is cleaned up before its
  // memory is freed, and v->tlcp was not yet set, so nothing else refers to conn.
  G.tls_cleanup(conn);
  os_free(conn);
  restore();
  return 0;
}

}  // namespace

ZQL_C_BEGIN

sdint4 vio_load_gmssl_lib(void) {
  if (G.handle != nullptr) return 1;
  // The working directory is never searched ("./lib" of other builds).
  void *h = kx_dlopen2("libgmssl.so");
  if (h == nullptr) {
    elog_report_dlerror("libgmssl.so");
    return 0;
  }
  G.handle = h;
// The slot name and the symbol name are the same token, and decltype supplies the cast. A symbol
// that is not found leaves its slot null without failing the load; have_ctx_calls, have_conn_calls
// and the single null checks catch it later.
#define TAKE(n) G.n = reinterpret_cast<decltype(G.n)>(kx_dlsym(h, #n))
  TAKE(tls_recv);
  TAKE(tls_send);
  TAKE(tls_ctx_init);
  TAKE(tls_shutdown);
  TAKE(tls_init);
  TAKE(tls_set_socket);
  TAKE(tls_do_handshake);
  TAKE(tls_ctx_set_cipher_suites);
  TAKE(tls_ctx_set_tlcp_server_certificate_and_keys);
  TAKE(tls_ctx_set_ca_certificates);
  TAKE(tls_ctx_set_certificate_and_key);
  TAKE(gmssl_version_num);
  TAKE(tls_ctx_cleanup);
  TAKE(tls_cleanup);
#undef TAKE
  return 1;
}

// Zeroing the table also clears G.handle, so the next load opens the library afresh and the null
// checks stop calls into unmapped code.
void vio_close_gmssl_lib(void) {
  kx_dlclose(G.handle);
  memset(&G, 0, sizeof G);
}

sdint4 vio_gmssl_client_init(void) {
  if (gmssl_client_init_flag != 1) {
    if (!vio_load_gmssl_lib()) return 0;
    // Lets the transport layer close a TLCP context without linking to this code. The client
    // destroy takes the hook out again.
    comm_get_transport_plugins()->tlcp_ctx_close = vio_gmssl_client_close;
    gmssl_client_init_flag = 1;
  }
  return 1;
}

void vio_gmssl_client_destroy(void) {
  if (gmssl_client_init_flag != 1) return;
  comm_get_transport_plugins()->tlcp_ctx_close = nullptr;
  // A live server context still needs the table, so the unload is then left to
  // vio_gmssl_server_destroy.
  if (gmssl_server_ctx == nullptr) vio_close_gmssl_lib();
  gmssl_client_init_flag = 0;
}

void vio_gmssl_dir_user(const char *user, char *out, size_t cap) {
  if (cap == 0) return;
  const char *u = user ? user : "";
  const char *name = strlen(u) > 1 && u[0] == '/' && u[1] != '/' ? u + 1 : u;
  snprintf(out, cap, "%s", name);
}

// Builds a client context from the CA, certificate and key files of one directory. On null, *err
// tells which step failed; a context that is returned must go to vio_gmssl_client_close. The
// case-sensitivity argument is not used.
void *vio_gmssl_client_startup(const char *user, udbyte, sdint4 *err, const char *ssl_dir,
                               const char *ssl_pwd) {
  *err = 0;
  if (gmssl_client_init_flag != 1) {
    *err = VIO_SSL_ERR_NOT_INIT;
    return nullptr;
  }
  if (ssl_pwd == nullptr || ssl_pwd[0] == '\0') {
    eprint("must provide ssl client key file password!\n");
    *err = VIO_SSL_ERR_KEY;
    return nullptr;
  }
  std::string dir;
  // A directory given by the caller is used as it is, and the user name then plays no part.
  // Otherwise "/bob" leads to ./client_gmssl/bob, while "//bob" keeps its slashes and is refused
  // below.
  if (ssl_dir != nullptr && ssl_dir[0] != '\0') {
    dir = ssl_dir;
  } else {
    char name[260];
    vio_gmssl_dir_user(user, name, sizeof name);
    // A user name never picks another directory than its own.
    if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
      eprint("stat private key fail.\n");
      *err = VIO_SSL_ERR_NO_CA;
      return nullptr;
    }
    dir = std::string("./client_gmssl") + "/" + name;
  }
  char ca[KX_PATH_SIZE], cert[KX_PATH_SIZE], key[KX_PATH_SIZE];
  if (!file_in(dir, "rootcacert.pem", ca)) {
    eprint("stat private key fail.\n");
    *err = VIO_SSL_ERR_NO_CA;
    return nullptr;
  }
  if (!file_in(dir, "clientcert.pem", cert)) {
    eprint("stat private cert fail.\n");
    *err = VIO_SSL_ERR_NO_CERT;
    return nullptr;
  }
  if (!file_in(dir, "clientkey.pem", key)) {
    eprint("stat key file fail.\n");
    *err = VIO_SSL_ERR_NO_KEY;
    return nullptr;
  }
  *err = VIO_SSL_ERR_CTX;
  // *err already holds the context error here, so the returns from this point to the success path
  // need not set it again.
  if (!have_ctx_calls() || G.tls_ctx_set_certificate_and_key == nullptr) {
    eprint("GmSSL tls_ctx_init fail.\n");
    return nullptr;
  }
  void *ctx = os_malloc(VIO_GMSSL_CTX_SIZE);
  if (ctx == nullptr) {
    eprint("GmSSL client malloc TLS_CTX fail.\n");
    return nullptr;
  }
  memset(ctx, 0, VIO_GMSSL_CTX_SIZE);
  const int suites[] = {VIO_GMSSL_SUITE};
  const char *why = nullptr;
  // The chain stops at the first call that does not give 1, and why then names that call. The
  // context must be initialised before the setters may touch it.
  if (G.tls_ctx_init(ctx, VIO_GMSSL_PROTOCOL, 1) != 1)
    why = "GmSSL tls_ctx_init fail.\n";
  else if (G.tls_ctx_set_cipher_suites(ctx, suites, 1) != 1)
    why = "GmSSL tls_ctx_set_cipher_suites fail.\n";
  else if (G.tls_ctx_set_ca_certificates(ctx, ca, VIO_GMSSL_CA_DEPTH) != 1)
    why = "GmSSL tls_ctx_set_ca_certificates fail.\n";
  else if (G.tls_ctx_set_certificate_and_key(ctx, cert, key, ssl_pwd) != 1)
    why = "GmSSL tls_ctx_set_certificate_and_key fail.\n";
  if (why != nullptr) {
    eprint(why);
    free_ctx(ctx);
    return nullptr;
  }
  *err = 0;
  return ctx;
}

sdint4 vio_gmssl_client_connect(void *ctx, vio *v, udint4 timeout) {
  return connect_low(ctx, v, timeout, false);
}

void vio_gmssl_client_close(void *ctx) {
  if (ctx != nullptr) free_ctx(ctx);
}

sdint4 vio_gmssl_errno(vio *) { return errno; }

sdint8 vio_gmssl_recv(vio *v, void *buffer, size_t length) {
  if (v->tlcp == nullptr || G.tls_recv == nullptr) return -1;
  size_t got = 0;
  int r = G.tls_recv(v->tlcp, static_cast<udbyte *>(buffer), length, &got);
  // The library reports success as 1 and the byte count apart, while a vio receive gives the count
  // itself. Any other result is passed on unchanged.
  return r == 1 ? static_cast<sdint8>(got) : r;
}

// Sends the whole buffer in pieces: 40000 bytes go as 16352, 16352 and 7296. If a later piece
// fails, the library's code is returned and not the count already sent; a length of 0 gives 0
// without a library call.
sdint8 vio_gmssl_send(vio *v, const void *buffer, size_t length) {
  if (v->tlcp == nullptr || G.tls_send == nullptr) return -1;
  const auto *p = static_cast<const udbyte *>(buffer);
  size_t done = 0;
  while (done < length) {
    size_t chunk = length - done > VIO_GMSSL_SEND_MAX ? VIO_GMSSL_SEND_MAX : length - done;
    size_t sent = 0;
    int r = G.tls_send(v->tlcp, p + done, chunk, &sent);
    if (r != 1) return r;
    // Advances by what the library took, not by the piece offered, so a short send goes on from
    // the right byte.
    done += sent;
  }
  return static_cast<sdint8>(done);
}

// Looks at the socket itself without waiting or consuming. The bytes seen are protocol records as
// they arrive, not decrypted data.
sdint8 vio_gmssl_peek(vio *v, void *buffer, size_t length) {
  if (v->sd <= 0) return -1;
  return ::recv(static_cast<int>(v->sd), buffer, length, MSG_PEEK | MSG_DONTWAIT);
}

sdint4 vio_gmssl_setnodelay(vio *v) { return vio_ssl_setnodelay(v); }
sdint4 vio_gmssl_setkeepalive(vio *v, sdint4 on) { return vio_ssl_setkeepalive(v, on); }
sdint4 vio_gmssl_peer_addr(vio *v, char *h, udint2 *p, sdint4 m) {
  return vio_ssl_peer_addr(v, h, p, m);
}
sdint4 vio_gmssl_settimeout(vio *v, sdint4 which, udint4 ms) {
  return vio_ssl_settimeout(v, which, ms);
}
sdint4 vio_gmssl_reset_linger(vio *) { return 0; }

// Ends the session before the descriptor is closed, because tls_shutdown still uses the socket.
// The closed type makes a second call return 0, and the connection's memory stays until
// vio_gmssl_free.
sdint4 vio_gmssl_close(vio *v) {
  if (v->type == VIO_TYPE_CLOSED) return 0;
  if (v->tlcp != nullptr && have_conn_calls()) {
    // With a server context and no client init, tls_shutdown is skipped. Once the client side is
    // initialised it is called for accepted connections too.
    const bool server_only = gmssl_client_init_flag != 1 && gmssl_server_ctx != nullptr;
    if (!server_only && G.tls_shutdown(v->tlcp) != 1) eprint("gmssl shutdown failed\n");
    G.tls_cleanup(v->tlcp);
  }
  int r = 0;
  if (v->sd > 0) {
    r = ::close(static_cast<int>(v->sd));
    if (r < 0) aq_fprintf_inner(stderr, "close() failed, error: %d\n", errno);
    v->sd = 0;
  }
  v->type = VIO_TYPE_CLOSED;
  return r;
}

void vio_gmssl_free(vio *v) {
  os_free(v->tlcp);
  v->tlcp = nullptr;
}

void vio_gmssl_install(vio *v) {
  kx_vio_reset(v, VIO_TYPE_TLCP);
  v->vio_errno = vio_gmssl_errno;
  v->recv = vio_gmssl_recv;
  v->peek = vio_gmssl_peek;
  v->send = vio_gmssl_send;
  v->setnodelay = vio_gmssl_setnodelay;
  v->setkeepalive = vio_gmssl_setkeepalive;
  v->close = vio_gmssl_close;
  v->peer_addr = vio_gmssl_peer_addr;
  v->settimeout = vio_gmssl_settimeout;
  v->free = vio_gmssl_free;
  v->reset_linger = vio_gmssl_reset_linger;
}

// Read by vio_gmssl_server_init only, so a change after it has no effect on the existing context.
// Null brings the default back.
void vio_gmssl_server_set_dir(const char *dir) { g_server_dir = dir ? dir : "./server_gmssl"; }

sdint4 vio_gmssl_server_init(const char *sign_key_password, const char *enc_key_password) {
  if (sign_key_password == nullptr || sign_key_password[0] == '\0' || enc_key_password == nullptr ||
      enc_key_password[0] == '\0') {
    eprint("GmSSL: must provide password for signkey.pem and enckey.pem\n");
    return -1;
  }
  if (!vio_load_gmssl_lib()) return -1;
  char certs[KX_PATH_SIZE], sign[KX_PATH_SIZE], enc[KX_PATH_SIZE], ca[KX_PATH_SIZE];
  if (!file_in(g_server_dir, "double_certs.pem", certs) ||
      !file_in(g_server_dir, "signkey.pem", sign) || !file_in(g_server_dir, "enckey.pem", enc))
    return -1;
  // The CA file is optional: without it the CA step below is skipped and ca is not read.
  const bool with_ca = file_in(g_server_dir, "cacert.pem", ca);
  if (!have_ctx_calls() || G.tls_ctx_set_tlcp_server_certificate_and_keys == nullptr) return -1;
  void *ctx = os_malloc(VIO_GMSSL_CTX_SIZE);
  if (ctx == nullptr) {
    eprint("GmSSL malloc TLS_CTX failed\n");
    return -1;
  }
  memset(ctx, 0, VIO_GMSSL_CTX_SIZE);
  const int suites[] = {VIO_GMSSL_SUITE};
  const char *why = nullptr;
  if (G.tls_ctx_init(ctx, VIO_GMSSL_PROTOCOL, 0) != 1)
    why = "GmSSL tls_ctx_init failed\n";
  else if (G.tls_ctx_set_cipher_suites(ctx, suites, 1) != 1)
    why = "GmSSL tls_ctx_set_cipher_suites failed\n";
  else if (G.tls_ctx_set_tlcp_server_certificate_and_keys(ctx, certs, sign, sign_key_password, enc,
                                                          enc_key_password) != 1)
    why = "GmSSL tls_ctx_set_tlcp_server_certificate_and_keys failed\n";
  else if (with_ca && G.tls_ctx_set_ca_certificates(ctx, ca, VIO_GMSSL_CA_DEPTH) != 1)
    why = "GmSSL tls_ctx_set_ca_certificates failed\n";
  if (why != nullptr) {
    eprint(why);
    free_ctx(ctx);
    gmssl_server_ctx = nullptr;
    return -1;
  }
  // Stored only after every step succeeded, since a non-null value is what lets
  // vio_gmssl_server_accept start a handshake.
  gmssl_server_ctx = ctx;
  return 0;
}

sdint4 vio_gmssl_server_accept(vio *v, udint4 timeout) {
  if (gmssl_server_ctx == nullptr) return 0;
  return connect_low(gmssl_server_ctx, v, timeout, true);
}

sdint4 vio_gmssl_server_destroy(void) {
  if (gmssl_server_ctx != nullptr) free_ctx(gmssl_server_ctx);
  gmssl_server_ctx = nullptr;
  // The context is freed above while tls_ctx_cleanup is still mapped; only then may the library
  // go, and only if the client side is not initialised.
  if (gmssl_client_init_flag != 1) vio_close_gmssl_lib();
  return 0;
}

ZQL_C_END
