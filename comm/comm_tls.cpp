// TLS transport over OpenSSL loaded at run time. See comm_tls.h.
#include "comm/comm_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "base/os_prcs.h"
#include "comm/comm_inet.h"
#include "err/elog.h"
#include "os/os_dll.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "pub/utl_path.h"

namespace {

// OpenSSL values the table's callers pass; the library is not included.
constexpr int kFiletypePem = 1;
constexpr int kVerifyPeer = 1;
constexpr int kVerifyClientOnce = 4;
// These three are commands for SSL_CTX_ctrl. OpenSSL offers the matching setters as macros over
// that call, so there is no symbol of their own to look up.
constexpr int kCtrlSessCacheSize = 42;
constexpr int kCtrlMinProtoVersion = 123;
constexpr int kCtrlReadAhead = 41;
// Protocol numbers grow with the version, so vio_ssl_server_init can tell by a plain comparison
// whether a requested minimum lies above this one.
constexpr long kTls12 = 0x0303;
constexpr int kNidCommonName = 13;
// Results of SSL_get_error, not errno values, although handshake and io store them in errno for
// the caller.
constexpr int kErrSsl = 1;
constexpr int kErrWantRead = 2;
constexpr int kErrWantWrite = 3;
constexpr int kErrSyscall = 5;
// The certificate date errors. vio_ssl_verify_callback lets these four pass for the peer's own
// certificate and login_verify turns the same four into login errors, so the two lists must stay
// equal: a code let through but not mapped there would give 0, as a good certificate does.
constexpr long kVNotYetValid = 9;
constexpr long kVExpired = 10;
constexpr long kVNotBeforeField = 13;
constexpr long kVNotAfterField = 14;

using fn_v = void *(*)();
// The entry points, in table order: name, where it lives (c libcrypto,
// s libssl) and its kind (R required, O optional, A alternative).
#define TLS_ENTRIES(X)                            \
  X(ERR_get_error_line_data, c, R)                \
  X(ERR_error_string_n, c, R)                     \
  X(ERR_remove_state, c, R)                       \
  X(BIO_new_file, c, R)                           \
  X(BIO_free, c, R)                               \
  X(PEM_read_bio_X509, c, R)                      \
  X(X509_STORE_CTX_get_current_cert, c, R)        \
  X(X509_STORE_CTX_get_error, c, R)               \
  X(X509_STORE_CTX_get_error_depth, c, R)         \
  X(X509_get_subject_name, c, R)                  \
  X(X509_NAME_oneline, c, R)                      \
  X(X509_verify_cert_error_string, c, R)          \
  X(X509_get_issuer_name, c, R)                   \
  X(X509_NAME_get_text_by_NID, c, R)              \
  X(X509_free, c, R)                              \
  X(CRYPTO_set_id_callback, c, O)                 \
  X(CRYPTO_set_locking_callback, c, O)            \
  X(CRYPTO_num_locks, c, O)                       \
  X(SSL_library_init, s, A)                       \
  X(SSL_load_error_strings, s, A)                 \
  X(OPENSSL_init_ssl, s, A)                       \
  X(SSL_CTX_ctrl, s, R)                           \
  X(TLSv1_server_method, s, R)                    \
  X(TLSv1_client_method, s, R)                    \
  X(TLS_server_method, s, O)                      \
  X(TLS_client_method, s, O)                      \
  X(SSL_CTX_new, s, R)                            \
  X(SSL_CTX_set_verify, s, R)                     \
  X(SSL_CTX_load_verify_locations, s, R)          \
  X(SSL_CTX_set_default_verify_paths, s, R)       \
  X(SSL_CTX_free, s, R)                           \
  X(SSL_CTX_use_certificate_chain_file, s, R)     \
  X(SSL_CTX_use_PrivateKey_file, s, R)            \
  X(SSL_CTX_check_private_key, s, R)              \
  X(SSL_new, s, R)                                \
  X(SSL_clear, s, R)                              \
  X(SSL_get_session, s, R)                        \
  X(SSL_SESSION_set_timeout, s, R)                \
  X(SSL_set_fd, s, R)                             \
  X(SSL_set_accept_state, s, R)                   \
  X(SSL_set_connect_state, s, R)                  \
  X(SSL_do_handshake, s, R)                       \
  X(SSL_connect, s, R)                            \
  X(SSL_free, s, R)                               \
  X(SSL_read, s, R)                               \
  X(SSL_peek, s, R)                               \
  X(SSL_write, s, R)                              \
  X(SSL_set_shutdown, s, R)                       \
  X(SSL_shutdown, s, R)                           \
  X(SSL_get_error, s, R)                          \
  X(SSL_get_verify_result, s, R)                  \
  X(PEM_read_bio_PrivateKey, c, R)                \
  X(SSL_CTX_use_PrivateKey, s, R)                 \
  X(EVP_PKEY_free, c, R)                          \
  X(SSL_set_not_resumable_session_callback, s, O) \
  X(SSL_CTX_set_default_passwd_cb, s, R)          \
  X(SSL_CTX_set_security_level, s, R)             \
  /* the order of the TLS 1.3 suites */           \
  X(SSL_CTX_set_ciphersuites, s, O)               \
  /* the server-name check */                     \
  X(SSL_set1_host, s, R)                          \
  X(SSL_get0_param, s, R)                         \
  X(X509_VERIFY_PARAM_set1_ip_asc, c, R)

// One untyped pointer for each line of TLS_ENTRIES, beside the two library handles. A new entry
// point needs only a line in that list; its signature is given where it is called.
struct ssl_func_lib_t {
  void *crypto_handle;
  void *ssl_handle;
#define TLS_SLOT(n, w, k) void *n;
  TLS_ENTRIES(TLS_SLOT)
#undef TLS_SLOT
};

// Describes one slot so that loops can fill, check and clear the table: the symbol to look up,
// which library has it, whether it may be absent, and where its pointer lies in ssl_func_lib_t.
struct slot_info {
  const char *name;
  bool in_ssl;
  char kind;
  size_t offset;
};
// The first letters of the stringised arguments become the fields: X(SSL_new, s, R) gives the name
// "SSL_new", in_ssl true, kind 'R' and the offset of the SSL_new slot.
#define TLS_INFO(n, w, k) {#n, #w[0] == 's', #k[0], offsetof(ssl_func_lib_t, n)},
const slot_info kSlots[] = {TLS_ENTRIES(TLS_INFO)};
#undef TLS_INFO

ssl_func_lib_t ssl_func_lib;
// This flag, ssl_server_ctx and sslctx_http stand for the three users of the one loaded library.
// Each destroy function looks at the other two before it unloads.
sdint4 ssl_client_init_flag = 0;
void *ssl_server_ctx = nullptr;
void *sslctx_http = nullptr;
// The mutexes lent to OpenSSL, lock_count of them. Null means that no callbacks are installed.
os_mutex2 *lock_cs = nullptr;
int lock_count = 0;
std::string g_ssl_path;
std::string g_server_dir = "./server_ssl";

void *&slot(const slot_info &s) {
  return *reinterpret_cast<void **>(reinterpret_cast<char *>(&ssl_func_lib) + s.offset);
}

// Nothing checks the cast, so the signature written at each CALL must match the library's function
// exactly. The pointer must not be null: optional slots are tested before they are used.
template <typename F>
F fn(void *p) {
  return reinterpret_cast<F>(p);
}
#define L ssl_func_lib
// Calls an entry point of the table by name with the given signature.
#define CALL(name, sig) fn<sig>(L.name)

using ctx_fn = void *(*)(const void *);
using method_fn = const void *(*)();
using verify_cb = int (*)(int, void *);

void eprint(const char *text) { aq_fprintf_inner(stderr, "%s", text); }

// Writes the usable path to out and tells whether it exists. A name longer than 256 bytes is
// refused by the length snprintf wanted, so a cut-off name is not looked up.
bool file_exists(const char *dir, const char *file, char *out) {
  char name[300];
  int n = snprintf(name, sizeof name, "%s%s%s", dir, "/", file);
  if (n < 0 || n > 256) return false;
  if (!kx_get_valid_file_name(name, out)) return false;
  struct stat st;
  return stat(out, &st) == 0;
}

// Every path of a load is tried through the loader's own search (plus
// KX_HOME for bare names); the working directory is never searched, so the
// "./lib" names of other builds are not tried.
const char *const kDefaultCrypto[] = {"libcrypto-3.so", "libcrypto.so", "libcrypto.so.3"};
const char *const kDefaultSsl[] = {"libssl-3.so", "libssl.so", "libssl.so.3"};

// "/opt/tls" becomes "/opt/tls/", and a path that already ends in a slash is kept.
std::string with_slash(const char *dir) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// Tries the names in order and takes the first that opens. *taken is written only on success.
// Names built from a caller's path go to the loader without a further search; bare names go
// through kx_dlopen2.
void *open_first(const std::vector<std::string> &names, bool by_path, std::string *taken) {
  for (const auto &n : names) {
    if (by_path && n.size() > 256) continue;
    void *h = by_path ? kx_dlopen_without_path(n.c_str()) : kx_dlopen2(n.c_str());
    if (h != nullptr) {
      *taken = n;
      return h;
    }
  }
  return nullptr;
}

// Fills every slot first and judges afterwards. False leaves the table partly filled, so a caller
// must clear it, as vio_load_ssl_lib_low and fill_table_with do.
bool fill_table(const std::function<void *(const char *, bool)> &lookup) {
  for (const auto &s : kSlots) slot(s) = lookup(s.name, s.in_ssl);
  for (const auto &s : kSlots)
    if (s.kind == 'R' && slot(s) == nullptr) return false;
  // The alternatives: either OPENSSL_init_ssl alone, or both of the older initialisation calls.
  // One of the older pair without the other is not enough.
  return L.OPENSSL_init_ssl != nullptr ||
         (L.SSL_library_init != nullptr && L.SSL_load_error_strings != nullptr);
}

void clear_slots() {
  for (const auto &s : kSlots) slot(s) = nullptr;
}

bool loaded() { return L.crypto_handle != nullptr && L.ssl_handle != nullptr; }

unsigned long vio_ssl_thread_id() { return static_cast<unsigned long>(os_thread_self_id()); }

// Called by OpenSSL for its own lock number n: bit 0 of mode set means take the lock, clear means
// release it. Numbers outside the array are ignored.
void vio_ssl_locking_callback(int mode, int n, const char *, int) {
  if (lock_cs == nullptr || n < 0 || n >= lock_count) return;
  if (mode & 1)
    os_mutex2_enter(&lock_cs[n]);
  else
    os_mutex2_exit(&lock_cs[n]);
}

// OpenSSL before 1.1.0 relies on the program for its locks. Later libraries lock by themselves and
// no longer have these symbols, so the optional slots are null and nothing is done. A second call
// finds lock_cs set and returns.
void install_locks() {
  if (lock_cs != nullptr || L.CRYPTO_num_locks == nullptr || L.CRYPTO_set_id_callback == nullptr ||
      L.CRYPTO_set_locking_callback == nullptr)
    return;
  int n = CALL(CRYPTO_num_locks, int (*)())();
  if (n <= 0) return;
  lock_cs = static_cast<os_mutex2 *>(os_malloc(sizeof(os_mutex2) * static_cast<size_t>(n)));
  if (lock_cs == nullptr) return;
  // The mutexes and their count must be ready before the callbacks are registered, because from
  // then on another thread may ask for a lock.
  for (int i = 0; i < n; i++) os_mutex2_create(&lock_cs[i]);
  lock_count = n;
  CALL(CRYPTO_set_id_callback, void (*)(unsigned long (*)()))(vio_ssl_thread_id);
  CALL(CRYPTO_set_locking_callback, void (*)(void (*)(int, int, const char *, int)))
  (vio_ssl_locking_callback);
}

// Withdraws the callbacks before the mutexes are freed, so OpenSSL cannot be led to a destroyed
// lock. It calls through the table and must therefore run before the libraries are closed.
void remove_locks() {
  if (lock_cs == nullptr) return;
  CALL(CRYPTO_set_id_callback, void (*)(unsigned long (*)()))(nullptr);
  CALL(CRYPTO_set_locking_callback, void (*)(void (*)(int, int, const char *, int)))(nullptr);
  for (int i = 0; i < lock_count; i++) os_mutex2_free(&lock_cs[i]);
  os_free(lock_cs);
  lock_cs = nullptr;
  lock_count = 0;
}

// Prefers the method that negotiates the version with the peer; set_floor then sets the lowest
// version allowed.
const void *client_method() {
  return L.TLS_client_method ? CALL(TLS_client_method, method_fn)()
                             : CALL(TLSv1_client_method, method_fn)();
}
const void *server_method() {
  return L.TLS_server_method ? CALL(TLS_server_method, method_fn)()
                             : CALL(TLSv1_server_method, method_fn)();
}

long ctx_ctrl(void *ctx, int cmd, long larg) {
  return CALL(SSL_CTX_ctrl, long (*)(void *, int, long, void *))(ctx, cmd, larg, nullptr);
}

// The floor every context gets: TLS 1.2 and security level 2, raised by a
// higher level the caller names.
bool set_floor(void *ctx, udbyte level, bool client = true) {
  // A result below 1 means that the library did not take the minimum version. The context is then
  // unusable, and the callers free it.
  if (ctx_ctrl(ctx, kCtrlMinProtoVersion, kTls12) < 1) return false;
  // The higher of the two wins: with the floor at 2, a level of 0 gives 2 and a level of 3 gives
  // 3.
  int lv = level > VIO_SSL_SEC_LEVEL_FLOOR ? level : VIO_SSL_SEC_LEVEL_FLOOR;
  CALL(SSL_CTX_set_security_level, void (*)(void *, int))(ctx, lv);
  // The default suites, AES-128 first: the cheapest of them where the
  // processor has AES instructions, and as strong as TLS 1.3 requires.
  // A client reads whole records at once; the transport never waits on
  // its socket while the library may hold bytes.
  if (client) ctx_ctrl(ctx, kCtrlReadAhead, 1);
  if (L.SSL_CTX_set_ciphersuites) CALL(SSL_CTX_set_ciphersuites, int (*)(void *, const char *))
  (ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  return true;
}

// A failed check refuses the handshake, with one exception: a wrong date
// of the peer's own certificate, which the login verification then turns
// into its error, so that the session is refused with a reason.
int vio_ssl_verify_callback(int preverify_ok, void *store) {
  if (preverify_ok) return 1;
  int err = CALL(X509_STORE_CTX_get_error, int (*)(void *))(store);
  int depth = CALL(X509_STORE_CTX_get_error_depth, int (*)(void *))(store);
  // Depth 0 is the peer's own certificate, so an expired issuer at depth 1 is still refused.
  // Returning 1 lets the handshake go on while the error stays recorded, which is how login_verify
  // finds it through SSL_get_verify_result.
  if (depth <= 0 && (err == kVNotYetValid || err == kVExpired || err == kVNotBeforeField ||
                     err == kVNotAfterField))
    return 1;
  char subject[256] = "";
  // The certificate and its name belong to the verification context and are not freed here.
  // Without a current certificate the subject stays empty in the report.
  if (void *cert = CALL(X509_STORE_CTX_get_current_cert, void *(*)(void *))(store)) {
    void *nm = CALL(X509_get_subject_name, void *(*)(void *))(cert);
    CALL(X509_NAME_oneline, char *(*)(void *, char *, int))(nm, subject, sizeof subject);
  }
  const char *why = CALL(X509_verify_cert_error_string, const char *(*)(long))(err);
  elog_report_ex(ELOG_WARNING, "TLS peer certificate refused at depth %d: %s (%s)", depth,
                 why ? why : "", subject);
  return 0;
}

// Gives a password of length 0, so that loading an encrypted key fails. Without a callback OpenSSL
// would ask for the password on the terminal and hold up the process.
int get_password_cb(char *, int, int, void *) { return 0; }

// A non-zero answer tells OpenSSL that the new session may not be resumed.
int vio_ssl_set_not_resumable_session_callback(void *, int) { return 1; }

// Both sides verify every name they meet; the client names the host it
// connected to (an address is checked as an address).
bool expect_host(void *ssl, const char *host) {
  // Without a name there is nothing to check the certificate against, so handshake treats this as
  // a failure and does not connect.
  if (host == nullptr || host[0] == '\0') return false;
  unsigned char addr[16];
  std::string h = host;
  // An IPv6 address may come in brackets, as in a URL; they are removed because inet_pton and the
  // address check take the bare form.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // inet_pton serves only to tell an address from a name, and addr is not used further. An address
  // must match an IP entry of the certificate, which the address call asks for.
  if (inet_pton(AF_INET, h.c_str(), addr) == 1 || inet_pton(AF_INET6, h.c_str(), addr) == 1) {
    void *param = CALL(SSL_get0_param, void *(*)(void *))(ssl);
    return CALL(X509_VERIFY_PARAM_set1_ip_asc, int (*)(void *, const char *))(param, h.c_str()) ==
           1;
  }
  return CALL(SSL_set1_host, int (*)(void *, const char *))(ssl, h.c_str()) == 1;
}

struct sock_timeouts {
  timeval rcv{0, 0}, snd{0, 0};
};

// The fields start at zero, so a failed getsockopt gives zero, which the socket options read as no
// time-out.
sock_timeouts get_sock_timeouts(const vio *v) {
  sock_timeouts t;
  socklen_t l = sizeof t.rcv;
  getsockopt(static_cast<int>(v->sd), SOL_SOCKET, SO_RCVTIMEO, &t.rcv, &l);
  l = sizeof t.snd;
  getsockopt(static_cast<int>(v->sd), SOL_SOCKET, SO_SNDTIMEO, &t.snd, &l);
  return t;
}

void set_sock_timeouts(const vio *v, const sock_timeouts &t) {
  setsockopt(static_cast<int>(v->sd), SOL_SOCKET, SO_RCVTIMEO, &t.rcv, sizeof t.rcv);
  setsockopt(static_cast<int>(v->sd), SOL_SOCKET, SO_SNDTIMEO, &t.snd, sizeof t.snd);
}

// 1500 ms becomes 1 s and 500000 us, for both directions. 0 ms becomes a zero timeval, which lets
// the socket wait without limit.
sock_timeouts ms_timeouts(udint4 ms) {
  sock_timeouts t;
  t.rcv.tv_sec = ms / 1000;
  t.rcv.tv_usec = (ms % 1000) * 1000;
  t.snd = t.rcv;
  return t;
}

// The handshake runs under the connect time-out (a peer that never answers
// does not hold the caller); the socket's own time-outs are put back after.
sdint4 handshake(void *ctx, vio *v, udint4 timeout, sdint4 tls_mode, bool server, const char *host,
                 bool use_connect) {
  // Without a context or the libraries the vio is left exactly as it was, an earlier session
  // included.
  if (ctx == nullptr || !loaded()) return 0;
  const udint4 was_type = v->type;
  // The copy is taken before vio_ssl_drop frees an earlier session, so saved.ssl may point at a
  // freed object. That is why restore sets v->ssl to null after it has copied the record back.
  const vio saved = *v;
  vio_ssl_drop(v);
  // Only modes 1 and 4 send the port's traffic through TLS. In another mode the handshake still
  // runs and v->ssl is kept, but the send and receive slots stay as they were.
  if (tls_mode == 1 || tls_mode == 4) vio_ssl_install(v);
  auto restore = [&] {
    void *none = nullptr;
    *v = saved;
    v->ssl = none;
    v->type = was_type;
  };
  void *ssl = CALL(SSL_new, void *(*)(void *))(ctx);
  if (ssl == nullptr) {
    eprint("SSL_new failure\n");
    vio_ssl_report_errors();
    restore();
    return 0;
  }
  v->ssl = ssl;
  // In mode 2 the server asks for sessions that cannot be resumed, where the library offers the
  // call.
  if (server && tls_mode == 2 && L.SSL_set_not_resumable_session_callback)
    CALL(SSL_set_not_resumable_session_callback, void (*)(void *, int (*)(void *, int)))
  (ssl, vio_ssl_set_not_resumable_session_callback);
  CALL(SSL_clear, int (*)(void *))(ssl);
  // A fresh connection has no session yet.
  if (void *sess = CALL(SSL_get_session, void *(*)(const void *))(ssl))
    CALL(SSL_SESSION_set_timeout, long (*)(void *, long))(sess, static_cast<long>(timeout));
  CALL(SSL_set_fd, int (*)(void *, int))(ssl, static_cast<int>(v->sd));
  bool ok = true;
  // A refused host name skips the handshake loop but takes the common failure path below, so the
  // session is freed and the vio restored in one place.
  if (!server) ok = expect_host(ssl, host);
  if (server)
    CALL(SSL_set_accept_state, void (*)(void *))(ssl);
  else
    CALL(SSL_set_connect_state, void (*)(void *))(ssl);
  // Read before the connect time-out replaces them, and put back right after the loop whether the
  // handshake succeeded or not.
  const sock_timeouts before = get_sock_timeouts(v);
  set_sock_timeouts(v, ms_timeouts(timeout));
  int r = 0;
  if (ok) {
    for (;;) {
      r = use_connect ? CALL(SSL_connect, int (*)(void *))(ssl)
                      : CALL(SSL_do_handshake, int (*)(void *))(ssl);
      // A client makes one attempt. Only the server side goes round again, and only for want-read
      // and want-write.
      if (r > 0 || !server) break;
      int e = CALL(SSL_get_error, int (*)(const void *, int))(ssl, r);
      errno = e;
      if (e != kErrWantRead && e != kErrWantWrite) break;
      os_thread_sleep(0);
    }
  }
  set_sock_timeouts(v, before);
  if (ok && r > 0) return 1;
  eprint(use_connect ? "SSL_connect failure\n" : "SSL_do_handshake failure\n");
  vio_ssl_report_errors();
  // The session is freed before restore, which forgets the pointer. The errors are reported
  // earlier still, while their text can be read from the queue.
  CALL(SSL_free, void (*)(void *))(ssl);
  restore();
  return 0;
}

// 0 means that there is no date error to report, which includes other modes and a missing session.
// Other verification errors need no mapping, because vio_ssl_verify_callback has already refused
// the handshake for them.
sdint4 login_verify(vio *v, sdint4 tls_mode) {
  if (tls_mode != 1 && tls_mode != 4) return 0;
  if (v->ssl == nullptr) return 0;
  long r = CALL(SSL_get_verify_result, long (*)(const void *))(v->ssl);
  if (r == kVNotYetValid || r == kVNotBeforeField) return VIO_SSL_CERT_NOT_YET_VALID;
  if (r == kVExpired || r == kVNotAfterField) return VIO_SSL_CERT_EXPIRED;
  return 0;
}

// A read or write: want-read and want-write retry, unless the socket's own
// time-out passed (a TLS port times out as a plain one does).
template <typename Op>
sdint8 io(vio *v, Op op) {
  // A port whose session was dropped fails like a closed descriptor instead of calling into
  // OpenSSL with null.
  if (v->ssl == nullptr) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    // Cleared so that the value read after op() comes from this attempt. It is saved in os_err
    // before SSL_get_error runs, because errno is overwritten with the TLS code next.
    errno = 0;
    int r = op();
    // Zero is returned as it came; only a negative result is examined further.
    if (r >= 0) return r;
    int os_err = errno;
    int e = CALL(SSL_get_error, int (*)(const void *, int))(v->ssl, r);
    errno = e;
    if (e != kErrWantRead && e != kErrWantWrite) return r;
    // The socket gave up waiting, so its time-out has passed. EAGAIN replaces the want-read or
    // want-write code, and the caller sees what a plain socket would show.
    if (os_err == EAGAIN || os_err == EWOULDBLOCK) {
      errno = EAGAIN;
      return r;
    }
    os_thread_sleep(0);
  }
}

}  // namespace

namespace comm_tls_internal {

// All libcrypto names come first and all libssl names after them. vio_load_ssl_lib_low cuts the
// list by position, after 3 names for the defaults and after 2 for a path, so a change to either
// list must keep that split right.
std::vector<std::string> candidates(const char *path) {
  std::vector<std::string> out;
  if (path == nullptr || path[0] == '\0') {
    for (const char *n : kDefaultCrypto) out.emplace_back(n);
    for (const char *n : kDefaultSsl) out.emplace_back(n);
    return out;
  }
  std::string d = with_slash(path);
  for (const char *n : {"libcrypto-3.so", "libcrypto.so", "libssl-3.so", "libssl.so"})
    out.push_back(d + n);
  return out;
}

// Fills the table from any lookup function, without opening a library. On failure every slot is
// cleared; the handles are not touched, so loaded() does not change.
bool fill_table_with(const std::function<void *(const char *, bool)> &lookup) {
  bool ok = fill_table(lookup);
  if (!ok) clear_slots();
  return ok;
}

void clear_table() { clear_slots(); }

// The name under which libssl was opened, or an empty string while the pair is not loaded.
std::string loaded_ssl_path() { return loaded() ? g_ssl_path : std::string(); }

}  // namespace comm_tls_internal

ZQL_C_BEGIN

sdint4 vio_load_ssl_lib_low(const char *path) {
  // The first successful load decides: a later call with another path gets 1 and keeps the
  // libraries already open.
  if (loaded()) return 1;
  const bool by_path = path != nullptr && path[0] != '\0';
  std::vector<std::string> all = comm_tls_internal::candidates(path);
  const size_t split = by_path ? 2 : sizeof kDefaultCrypto / sizeof kDefaultCrypto[0];
  std::vector<std::string> cry(all.begin(), all.begin() + static_cast<long>(split));
  std::vector<std::string> ssl(all.begin() + static_cast<long>(split), all.end());
  std::string taken;
  // libcrypto is opened first because libssl depends on it, and the symbols of both must come from
  // a matching pair.
  if (L.crypto_handle == nullptr) {
    L.crypto_handle = open_first(cry, by_path, &taken);
    if (L.crypto_handle == nullptr) {
      elog_report_dlerror("libcrypto.so");
      return 0;
    }
  }
  if (L.ssl_handle == nullptr) {
    L.ssl_handle = open_first(ssl, by_path, &taken);
    if (L.ssl_handle == nullptr) {
      elog_report_dlerror("libssl.so");
      // Gives libcrypto back so that a failed load leaves neither handle, and a later call can try
      // another path from the start.
      kx_dlclose(L.crypto_handle);
      L.crypto_handle = nullptr;
      return 0;
    }
    // taken has been overwritten by the second open, so this is the name of libssl and not of
    // libcrypto.
    g_ssl_path = taken;
  }
  // Each symbol is looked up in the library its table line names. The handles are process-wide, so
  // the lambda needs no capture.
  bool ok = fill_table([](const char *name, bool in_ssl) {
    return kx_dlsym(in_ssl ? L.ssl_handle : L.crypto_handle, name);
  });
  if (!ok) {
    // Closes both handles and clears the partly filled table, so loaded() does not report a
    // library that lacks a required symbol.
    vio_close_ssl_lib();
    return 0;
  }
  return 1;
}

sdint4 vio_load_ssl_lib(void) { return vio_load_ssl_lib_low(nullptr); }
sdint4 vio_load_ssl_lib_client(const char *path) { return vio_load_ssl_lib_low(path); }
// Unlike the client variant, this one refuses an empty directory instead of falling back to the
// default names.
sdint4 vio_load_ssl_lib_with_path(const char *dir) {
  if (dir == nullptr || dir[0] == '\0') return 0;
  return vio_load_ssl_lib_low(dir);
}

// Closes libssl before the libcrypto it depends on, then clears the slots so that the null checks
// stop later calls. Contexts and sessions must be freed before this, as the code that frees them
// goes away.
void vio_close_ssl_lib(void) {
  kx_dlclose(L.ssl_handle);
  kx_dlclose(L.crypto_handle);
  L.ssl_handle = nullptr;
  L.crypto_handle = nullptr;
  clear_slots();
  g_ssl_path.clear();
}

// OPENSSL_init_ssl takes the place of SSL_library_init where it exists; fill_table has made sure
// that one of the two is there.
sdint4 vio_ssl_libray_init(void) {
  if (L.OPENSSL_init_ssl) return CALL(OPENSSL_init_ssl, int (*)(udint8, const void *))(0, nullptr);
  return CALL(SSL_library_init, int (*)())();
}

sdint4 vio_ssl_load_error_strings(void) {
  if (L.OPENSSL_init_ssl)
    return CALL(OPENSSL_init_ssl, int (*)(udint8, const void *))(0x200002, nullptr);
  // The older call returns nothing, so success is reported for it.
  CALL(SSL_load_error_strings, void (*)())();
  return 1;
}

sdint4 vio_ssl_client_init(const char *path) {
  // Repeated calls succeed without loading again, and their path is ignored.
  if (ssl_client_init_flag == 1) return 1;
  if (!vio_load_ssl_lib_low(path)) return 0;
  if (!vio_ssl_libray_init() || !vio_ssl_load_error_strings()) return 0;
  install_locks();
  comm_get_transport_plugins()->ssl_ctx_close = vio_ssl_client_close;
  // Set last, so that a failed step leaves the client uninitialised and the call can be repeated.
  // Libraries that were loaded stay open and are found again by the next attempt.
  ssl_client_init_flag = 1;
  return 1;
}

// Strips one or two leading slashes: "/bob" and "//bob" both give "bob", while "/" and "//" are
// kept because nothing would be left. A name longer than the buffer is cut to cap - 1 characters.
void vio_ssl_cert_user(const char *user, char *out, size_t cap) {
  if (cap == 0) return;
  const char *u = user ? user : "";
  size_t n = strlen(u);
  const char *name = u;
  if (n > 1 && u[0] == '/') {
    if (u[1] != '/')
      name = u + 1;
    else if (n > 2)
      name = u + 2;
  }
  snprintf(out, cap, "%s", name);
}

// Builds the context for a login with a client certificate. The files and the user name are
// checked before the context exists, so those failures have nothing to free; *err tells the steps
// apart. The caller owns the result and gives it to vio_ssl_client_close.
void *vio_ssl_client_startup(const char *user, udbyte case_sensitive, sdint4 *err,
                             const char *ssl_dir, const char *ssl_pwd, udbyte ssl_sec_level) {
  *err = 0;
  if (ssl_client_init_flag != 1) {
    *err = VIO_SSL_ERR_NOT_INIT;
    return nullptr;
  }
  char name[260];
  vio_ssl_cert_user(user, name, sizeof name);
  std::string dir;
  // A given directory is used as it stands, without the checks on the name. The name still matters
  // then, because it must match the certificate below.
  if (ssl_dir != nullptr && ssl_dir[0] != '\0') {
    dir = ssl_dir;
  } else {
    // A user name never picks another directory than its own.
    if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
      eprint("stat private key fail.\n");
      *err = VIO_SSL_ERR_NO_CA;
      return nullptr;
    }
    dir = std::string("./client_ssl") + "/" + name;
  }
  char ca[KX_PATH_SIZE], cert[KX_PATH_SIZE], key[KX_PATH_SIZE];
  if (!file_exists(dir.c_str(), "ca-cert.pem", ca)) {
    eprint("stat private key fail.\n");
    *err = VIO_SSL_ERR_NO_CA;
    return nullptr;
  }
  if (!file_exists(dir.c_str(), "client-cert.pem", cert)) {
    eprint("stat private cert fail.\n");
    *err = VIO_SSL_ERR_NO_CERT;
    return nullptr;
  }
  // The certificate's common name must be the user's.
  char cn[129] = "";
  bool have_cn = false;
  if (void *bio = CALL(BIO_new_file, void *(*)(const char *, const char *))(cert, "r")) {
    void *x = CALL(PEM_read_bio_X509, void *(*)(void *, void *, void *, void *))(bio, nullptr,
                                                                                 nullptr, nullptr);
    if (x != nullptr) {
      // The subject name is part of the certificate and goes with it, so only x is freed. The
      // common name must be copied to cn before that.
      void *sn = CALL(X509_get_subject_name, void *(*)(void *))(x);
      have_cn = CALL(X509_NAME_get_text_by_NID, int (*)(void *, int, char *, int))(
                    sn, kNidCommonName, cn, sizeof cn) >= 0;
      CALL(X509_free, void (*)(void *))(x);
    }
    CALL(BIO_free, int (*)(void *))(bio);
  }
  // A file that cannot be opened or parsed and a certificate without a common name end here too,
  // as user errors. For user "BOB" and common name "bob" the comparison succeeds only when
  // case_sensitive is 0.
  if (!have_cn || (case_sensitive ? strcmp(cn, name) : strcasecmp(cn, name)) != 0) {
    eprint(case_sensitive ? "case sense user compare fail.\n"
                          : "case insense user compare fail.\n");
    *err = VIO_SSL_ERR_USER;
    return nullptr;
  }
  if (!file_exists(dir.c_str(), "client-key.pem", key)) {
    eprint("stat key file fail.\n");
    *err = VIO_SSL_ERR_NO_KEY;
    return nullptr;
  }
  void *ctx = CALL(SSL_CTX_new, ctx_fn)(client_method());
  if (ctx == nullptr || !set_floor(ctx, ssl_sec_level)) {
    vio_ssl_report_errors();
    if (ctx) CALL(SSL_CTX_free, void (*)(void *))(ctx);
    *err = VIO_SSL_ERR_CTX;
    return nullptr;
  }
  // Frees the context, so it serves only the failures after this point; the check above has to
  // handle a null context itself.
  auto fail = [&](sdint4 code, const char *text) -> void * {
    if (text) eprint(text);
    CALL(SSL_CTX_free, void (*)(void *))(ctx);
    *err = code;
    return nullptr;
  };
  CALL(SSL_CTX_set_verify, void (*)(void *, int, verify_cb))
  (ctx, kVerifyPeer, vio_ssl_verify_callback);
  CALL(SSL_CTX_set_default_passwd_cb, void (*)(void *, int (*)(char *, int, int, void *)))
  (ctx, get_password_cb);
  // The directory's CA file is the trust store. The system's default paths are tried only if that
  // file cannot be loaded, and the startup fails if both do.
  if (CALL(SSL_CTX_load_verify_locations, int (*)(void *, const char *, const char *))(
          ctx, ca, nullptr) != 1 &&
      CALL(SSL_CTX_set_default_verify_paths, int (*)(void *))(ctx) != 1) {
    vio_ssl_report_errors();
    return fail(VIO_SSL_ERR_VERIFY_PATHS, "SSL_CTX_set_default_verify_paths fail.\n");
  }
  if (CALL(SSL_CTX_use_certificate_chain_file, int (*)(void *, const char *))(ctx, cert) < 1)
    return fail(VIO_SSL_ERR_CHAIN, "SSL_CTX_use_certificate_chain_file fail.\n");
  // With a password the key is read by the helper, which reports success as 0. Without one OpenSSL
  // reads the file itself, and get_password_cb makes an encrypted key fail.
  if (ssl_pwd != nullptr && ssl_pwd[0] != '\0') {
    if (vio_ssl_ctx_use_privatekey_file_pass(ctx, key, ssl_pwd) != 0)
      return fail(VIO_SSL_ERR_KEY, "vio_ssl_ctx_use_privatekey_file_pass fail.\n");
  } else if (CALL(SSL_CTX_use_PrivateKey_file, int (*)(void *, const char *, int))(
                 ctx, key, kFiletypePem) != 1) {
    return fail(VIO_SSL_ERR_KEY, "SSL_CTX_use_PrivateKey_file fail.\n");
  }
  // Catches a key that does not belong to the certificate here, at start-up, and not in the first
  // handshake.
  if (CALL(SSL_CTX_check_private_key, int (*)(const void *))(ctx) != 1)
    return fail(VIO_SSL_ERR_KEY_MISMATCH, "SSL_CTX_check_private_key fail.\n");
  return ctx;
}

sdint4 vio_ssl_ctx_use_privatekey_file_pass(void *ctx, const char *key_file, const char *password) {
  void *bio = CALL(BIO_new_file, void *(*)(const char *, const char *))(key_file, "r");
  if (bio == nullptr) return -1;
  // With a null callback OpenSSL takes the last argument as the password itself, ending at its
  // zero byte. The cast is needed because that parameter is not const.
  void *key = CALL(PEM_read_bio_PrivateKey, void *(*)(void *, void *, void *, void *))(
      bio, nullptr, nullptr, const_cast<char *>(password));
  if (key == nullptr) {
    vio_ssl_report_errors();
    CALL(BIO_free, int (*)(void *))(bio);
    return -1;
  }
  int r = CALL(SSL_CTX_use_PrivateKey, int (*)(void *, void *))(ctx, key);
  CALL(BIO_free, int (*)(void *))(bio);
  // The context holds its own reference to the key, so this gives up only the one taken by reading
  // it, whether or not the context accepted the key.
  CALL(EVP_PKEY_free, void (*)(void *))(key);
  return r == 1 ? 0 : -1;
}

// The context for encryption without a client certificate. A ca-cert.pem in ssl_dir is used when
// it exists; without a directory or that file, the system's default paths decide which servers are
// accepted.
void *vio_ssl_client_startup_only_encryption_dir(sdint4 *err, const char *ssl_dir) {
  *err = 0;
  if (ssl_client_init_flag != 1) {
    *err = VIO_SSL_ERR_NOT_INIT;
    return nullptr;
  }
  void *ctx = CALL(SSL_CTX_new, ctx_fn)(client_method());
  if (ctx == nullptr || !set_floor(ctx, 0)) {
    vio_ssl_report_errors();
    if (ctx) CALL(SSL_CTX_free, void (*)(void *))(ctx);
    *err = VIO_SSL_ERR_CTX;
    return nullptr;
  }
  // No client certificate, but the server is verified all the same.
  CALL(SSL_CTX_set_verify, void (*)(void *, int, verify_cb))
  (ctx, kVerifyPeer, vio_ssl_verify_callback);
  char ca[KX_PATH_SIZE];
  bool have_ca =
      ssl_dir != nullptr && ssl_dir[0] != '\0' && file_exists(ssl_dir, "ca-cert.pem", ca);
  int r = have_ca ? CALL(SSL_CTX_load_verify_locations,
                         int (*)(void *, const char *, const char *))(ctx, ca, nullptr)
                  : CALL(SSL_CTX_set_default_verify_paths, int (*)(void *))(ctx);
  if (r != 1) {
    vio_ssl_report_errors();
    CALL(SSL_CTX_free, void (*)(void *))(ctx);
    *err = VIO_SSL_ERR_VERIFY_PATHS;
    return nullptr;
  }
  return ctx;
}

void *vio_ssl_client_startup_only_encryption(sdint4 *err) {
  return vio_ssl_client_startup_only_encryption_dir(err, nullptr);
}

// Loads, initialises and builds a context in one call. It does not set ssl_client_init_flag, so
// the teardown functions do not know of this context, and the caller must free it while the
// libraries are still loaded.
void *vio_ssl_client_init_ex(sdint4 *err) {
  *err = 0;
  if (!vio_load_ssl_lib() || !vio_ssl_libray_init() || !vio_ssl_load_error_strings()) {
    *err = VIO_SSL_ERR_NOT_INIT;
    return nullptr;
  }
  install_locks();
  void *ctx = CALL(SSL_CTX_new, ctx_fn)(client_method());
  if (ctx == nullptr || !set_floor(ctx, 0)) {
    if (ctx) CALL(SSL_CTX_free, void (*)(void *))(ctx);
    *err = VIO_SSL_ERR_CTX;
    return nullptr;
  }
  CALL(SSL_CTX_set_verify, void (*)(void *, int, verify_cb))
  (ctx, kVerifyPeer, vio_ssl_verify_callback);
  CALL(SSL_CTX_set_default_verify_paths, int (*)(void *))(ctx);
  return ctx;
}

sdint4 vio_ssl_client_connect_host(void *ctx, vio *v, udint4 timeout, sdint4 tls_mode,
                                   const char *host) {
  return handshake(ctx, v, timeout, tls_mode, false, host, false);
}

// Takes the name to verify from the vio, so peer_host must be set before the call; an empty one
// makes the handshake fail in expect_host.
sdint4 vio_ssl_client_connect(void *ctx, vio *v, udint4 timeout, sdint4 tls_mode) {
  return handshake(ctx, v, timeout, tls_mode, false, v->peer_host, false);
}

// Fixed to mode 1, so the vio's slots are always switched for the handshake, and SSL_connect is
// used for it.
sdint4 vio_ssl_client_connect_ex(void *ctx, vio *v, udint4 timeout) {
  return handshake(ctx, v, timeout, 1, false, v->peer_host, true);
}

sdint4 vio_ssl_client_login_verify(vio *v, sdint4 tls_mode) { return login_verify(v, tls_mode); }

void vio_ssl_client_close(void *ctx) {
  // The slot is null once the libraries are closed, so a late close does nothing instead of
  // calling unmapped code.
  if (ctx != nullptr && L.SSL_CTX_free != nullptr) CALL(SSL_CTX_free, void (*)(void *))(ctx);
}

void vio_ssl_client_destroy(void) {
  if (ssl_client_init_flag != 1) return;
  comm_get_transport_plugins()->ssl_ctx_close = nullptr;
  // Must come before the unload, because withdrawing the callbacks goes through the table.
  remove_locks();
  // The libraries stay while a server or HTTP context exists; the destroy function of the last
  // user closes them.
  if (ssl_server_ctx == nullptr && sslctx_http == nullptr) vio_close_ssl_lib();
  ssl_client_init_flag = 0;
}

// Forgets the session even when the libraries are already gone and it can no longer be freed
// through them.
void vio_ssl_drop(vio *v) {
  if (v->ssl == nullptr) return;
  if (loaded()) CALL(SSL_free, void (*)(void *))(v->ssl);
  v->ssl = nullptr;
}

// After a failed read or write this is the value io left: an SSL_get_error code, EAGAIN for a
// passed time-out or EBADF for a missing session.
sdint4 vio_ssl_errno(vio *) { return errno; }

sdint8 vio_ssl_recv(vio *v, void *buffer, size_t length) {
  // The library counts in int, so a longer request is cut to the largest int. The caller learns
  // from the return value how much was done and must ask again for the rest.
  int n = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
  return io(v, [&] { return CALL(SSL_read, int (*)(void *, void *, int))(v->ssl, buffer, n); });
}

sdint8 vio_ssl_peek(vio *v, void *buffer, size_t length) {
  int n = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
  return io(v, [&] { return CALL(SSL_peek, int (*)(void *, void *, int))(v->ssl, buffer, n); });
}

sdint8 vio_ssl_send(vio *v, const void *buffer, size_t length) {
  int n = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
  return io(v,
            [&] { return CALL(SSL_write, int (*)(void *, const void *, int))(v->ssl, buffer, n); });
}

sdint4 vio_ssl_setnodelay(vio *v) {
  int one = 1;
  if (setsockopt(static_cast<int>(v->sd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    eprint("warning: Couldn't set socket option for set nodelay.\n");
    return -1;
  }
  return 0;
}

sdint4 vio_ssl_setkeepalive(vio *v, sdint4 on) {
  int flag = on ? 1 : 0;
  if (setsockopt(static_cast<int>(v->sd), SOL_SOCKET, SO_KEEPALIVE, &flag, sizeof flag) != 0) {
    eprint("warning: Couldn't set socket option for set keeplive.\n");
    return -1;
  }
  return 0;
}

// Closes the descriptor but keeps the session object, which vio_ssl_free releases. The closed type
// turns a second call into a no-op that returns 0.
sdint4 vio_ssl_close(vio *v) {
  if (v->type == VIO_TYPE_CLOSED) return 0;
  if (v->ssl != nullptr && loaded()) {
    int e = CALL(SSL_get_error, int (*)(const void *, int))(v->ssl, 0);
    // OpenSSL does not allow SSL_shutdown after a fatal protocol or system-call error, so the
    // session is then left alone and only the socket is closed.
    if (e != kErrSsl && e != kErrSyscall) {
      CALL(SSL_set_shutdown, void (*)(void *, int))(v->ssl, 3);
      CALL(SSL_shutdown, int (*)(void *))(v->ssl);
    }
  }
  int r = 0;
  if (v->sd > 0) {
    r = ::close(static_cast<int>(v->sd));
    if (r < 0) {
      aq_fprintf_inner(stderr, "close() failed, error: %d\n", errno);
      vio_ssl_report_errors();
    }
    // Cleared even if close() failed, since the number may soon belong to another descriptor and
    // must not be closed again.
    v->sd = 0;
  }
  v->type = VIO_TYPE_CLOSED;
  return r;
}

// Fills the vio's own address buffer and writes host and port as text and number from it. Failure
// is 1 here, not -1, and the last argument is ignored.
sdint4 vio_ssl_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4) {
  socklen_t sl = sizeof v->peer_sockaddr;
  auto *sa = reinterpret_cast<sockaddr *>(v->peer_sockaddr);
  if (getpeername(static_cast<int>(v->sd), sa, &sl) != 0) {
    aq_fprintf_inner(stderr, "getpeername, error: %d", errno);
    return 1;
  }
  comm_sockaddr_text(sa, host_out, port_out);
  return 0;
}

sdint4 vio_ssl_settimeout(vio *v, sdint4 which, udint4 ms) {
  return viosocket_settimeout(v, which, ms);
}

void vio_ssl_free(vio *v) {
  if (v->ssl == nullptr) return;
  // The libraries are gone (a shut-down before the port's release): the
  // object went with them.
  if (!loaded()) {
    v->ssl = nullptr;
    return;
  }
  CALL(SSL_free, void (*)(void *))(v->ssl);
  // Releases the calling thread's OpenSSL error state along with the session.
  CALL(ERR_remove_state, void (*)(unsigned long))(0);
  v->ssl = nullptr;
}

sdint4 vio_ssl_reset_linger(vio *) { return 0; }
udint4 vio_ssl_type(vio *v) { return v->type; }
sdint8 vio_ssl_fd(vio *v) { return v->sd; }

void vio_ssl_install(vio *v) {
  // The reset comes first, so that nothing it writes can undo the slots set below.
  kx_vio_reset(v, VIO_TYPE_SSL);
  v->vio_errno = vio_ssl_errno;
  v->recv = vio_ssl_recv;
  v->peek = vio_ssl_peek;
  v->send = vio_ssl_send;
  v->setnodelay = vio_ssl_setnodelay;
  v->setkeepalive = vio_ssl_setkeepalive;
  v->close = vio_ssl_close;
  v->peer_addr = vio_ssl_peer_addr;
  v->settimeout = vio_ssl_settimeout;
  v->free = vio_ssl_free;
  v->reset_linger = vio_ssl_reset_linger;
}

// Takes effect only if called before vio_ssl_server_init builds the context. Null brings the
// default directory back.
void vio_ssl_server_set_dir(const char *dir) { g_server_dir = dir ? dir : "./server_ssl"; }

sdint4 vio_ssl_server_init(udint4 min_proto_version, udbyte ssl_sec_level) {
  if (!vio_load_ssl_lib()) return -1;
  // An existing context is kept, and the arguments of this call are then ignored.
  // vio_ssl_server_destroy has to come first to change them.
  if (ssl_server_ctx != nullptr) return 0;
  char ca[KX_PATH_SIZE], cert[KX_PATH_SIZE], key[KX_PATH_SIZE];
  const char *d = g_server_dir.c_str();
  if (!file_exists(d, "ca-cert.pem", ca) || !file_exists(d, "server-cert.pem", cert) ||
      !file_exists(d, "server-key.pem", key))
    return -1;
  if (!vio_ssl_libray_init() || !vio_ssl_load_error_strings()) return -1;
  void *ctx = CALL(SSL_CTX_new, ctx_fn)(server_method());
  if (ctx == nullptr) {
    vio_ssl_report_errors();
    return -1;
  }
  auto fail = [&] {
    CALL(SSL_CTX_free, void (*)(void *))(ctx);
    return -1;
  };
  ctx_ctrl(ctx, kCtrlSessCacheSize, 128);
  // The client is asked for its certificate, and only at the first handshake of a connection. A
  // certificate that is sent goes through the same callback as on the client side.
  CALL(SSL_CTX_set_verify, void (*)(void *, int, verify_cb))
  (ctx, kVerifyPeer | kVerifyClientOnce, vio_ssl_verify_callback);
  if (CALL(SSL_CTX_load_verify_locations, int (*)(void *, const char *, const char *))(
          ctx, ca, nullptr) != 1 &&
      CALL(SSL_CTX_set_default_verify_paths, int (*)(void *))(ctx) != 1) {
    vio_ssl_report_errors();
    return fail();
  }
  // The last argument leaves read-ahead off on the server; version, security level and suites are
  // the same as for a client.
  if (!set_floor(ctx, ssl_sec_level, false)) return fail();
  if (CALL(SSL_CTX_use_certificate_chain_file, int (*)(void *, const char *))(ctx, cert) < 1)
    return fail();
  if (CALL(SSL_CTX_use_PrivateKey_file, int (*)(void *, const char *, int))(ctx, key,
                                                                            kFiletypePem) < 1) {
    aq_fprintf_inner(stderr, "get private key from '%s' fail.\n", key);
    return fail();
  }
  if (CALL(SSL_CTX_check_private_key, int (*)(const void *))(ctx) != 1) return fail();
  install_locks();
  // A requested version above the floor raises it.
  if (min_proto_version > static_cast<udint4>(kTls12) &&
      ctx_ctrl(ctx, kCtrlMinProtoVersion, static_cast<long>(min_proto_version)) < 1) {
    aq_fprintf_inner(stderr,
                     "set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x%x failed, please upgrade %s and %s "
                     "version\n",
                     min_proto_version, "libcrypto.so", "libssl.so");
    // Written to the log as well as to stderr. The start goes on, and the minimum that set_floor
    // put in place still holds.
    elog_report_ex(ELOG_WARNING,
                   "set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x%x failed, please upgrade  %s and %s "
                   "version\n",
                   min_proto_version, "libcrypto.so", "libssl.so");
  }
  // Stored only when complete, because a non-null value is what vio_ssl_server_accept takes as
  // ready. Each failure above frees the context and leaves this null.
  ssl_server_ctx = ctx;
  return 0;
}

sdint4 vio_ssl_server_accept(vio *v, udint4 timeout, sdint4 tls_mode) {
  if (ssl_server_ctx == nullptr) return 0;
  // A client without a certificate (mode 4) is not asked for one to fail.
  return handshake(ssl_server_ctx, v, timeout, tls_mode, true, nullptr, false);
}

sdint4 vio_ssl_server_login_verify(vio *v, sdint4 tls_mode) {
  if (ssl_server_ctx == nullptr) return 0;
  // Gives the date errors of the client's certificate, which the callback let through the
  // handshake for this purpose.
  return login_verify(v, tls_mode);
}

void vio_ssl_server_destroy(void) {
  if (ssl_server_ctx != nullptr) CALL(SSL_CTX_free, void (*)(void *))(ssl_server_ctx);
  ssl_server_ctx = nullptr;
  // The context is freed first, while its code is mapped. Locks and libraries go only when neither
  // the client nor the HTTP side is in use.
  if (ssl_client_init_flag != 1 && sslctx_http == nullptr) {
    remove_locks();
    vio_close_ssl_lib();
  }
}

sdint4 vio_ssl_http_init(void) {
  if (sslctx_http != nullptr) return 1;
  // If the client or the server is set up, the libraries are already loaded and initialised, so
  // only the context is built.
  if (ssl_server_ctx == nullptr && ssl_client_init_flag != 1) {
    if (!vio_load_ssl_lib() || !vio_ssl_libray_init() || !vio_ssl_load_error_strings()) return 0;
    install_locks();
  }
  void *ctx = CALL(SSL_CTX_new, ctx_fn)(client_method());
  if (ctx == nullptr || !set_floor(ctx, 0)) {
    vio_ssl_report_errors();
    if (ctx) CALL(SSL_CTX_free, void (*)(void *))(ctx);
    return 0;
  }
  CALL(SSL_CTX_set_verify, void (*)(void *, int, verify_cb))
  (ctx, kVerifyPeer, vio_ssl_verify_callback);
  // There is no CA file for this context, so the system's default paths are its only trust store
  // and a failure here ends the init.
  if (CALL(SSL_CTX_set_default_verify_paths, int (*)(void *))(ctx) != 1) {
    vio_ssl_report_errors();
    CALL(SSL_CTX_free, void (*)(void *))(ctx);
    return 0;
  }
  sslctx_http = ctx;
  return 1;
}

sdint4 vio_ssl_http_connect_host(vio *v, udint4 timeout, const char *host) {
  if (sslctx_http == nullptr) return 0;
  // Mode 1 switches the vio's slots to TLS, and the certificate must match host.
  return handshake(sslctx_http, v, timeout, 1, false, host, true);
}

sdint4 vio_ssl_http_connect(vio *v, udint4 timeout) {
  return vio_ssl_http_connect_host(v, timeout, v->peer_host);
}

sdint4 vio_ssl_http_destroy(void) {
  if (sslctx_http != nullptr) CALL(SSL_CTX_free, void (*)(void *))(sslctx_http);
  sslctx_http = nullptr;
  // The same rule as in the other destroy functions: the last user removes the locks and then
  // closes the libraries.
  if (ssl_server_ctx == nullptr && ssl_client_init_flag != 1) {
    remove_locks();
    vio_close_ssl_lib();
  }
  return 0;
}

// Empties the calling thread's OpenSSL error queue into the log, oldest entry first. Emptying it
// matters beyond the log: SSL_get_error looks at the same queue, and a leftover entry could make a
// later call look like a protocol failure.
void vio_ssl_report_errors(void) {
  if (L.ERR_get_error_line_data == nullptr) return;
  for (;;) {
    const char *file = nullptr, *data = nullptr;
    int line = 0, flags = 0;
    unsigned long e = CALL(ERR_get_error_line_data,
                           unsigned long (*)(const char **, int *, const char **, int *))(
        &file, &line, &data, &flags);
    if (e == 0) break;
    char buf[512];
    CALL(ERR_error_string_n, void (*)(unsigned long, char *, size_t))(e, buf, sizeof buf);
    // The extra data is printed only when the flags mark it as text; otherwise an empty string
    // stands in its place.
    elog_report_ex(ELOG_ERROR, "OpenSSL: %s:%s\n", buf, (flags & 2) && data ? data : "");
  }
}

ZQL_C_END
