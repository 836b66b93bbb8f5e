/* A stand-in for GmSSL's TLS entry points, for the tests of the TLCP
 * transport only: no cryptography. See README.md. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Written by the init functions and zeroed by the cleanup ones, so that calls on a cleaned-up
   object return -1 instead of working on it. */
#define STANDIN_MAGIC 0x54434c50u /* "PLCT" */
/* Bounds a record's payload both ways: tls_send cuts longer input down to it, and tls_recv refuses
   a longer length. */
#define MAX_RECORD 16384
#define PATH_CAP 128

typedef struct {
  uint32_t magic;
  int protocol;
  int is_client;
  int suite;
  int have_ca;
  int have_cert;
} standin_ctx; /* fits the caller's 504 bytes */

/* The context is borrowed, not copied, so it must outlive the connection. The bytes of buf from
   pos up to held are decoded but not yet handed out; when the two are equal the buffer is used up. */
typedef struct {
  uint32_t magic;
  const standin_ctx *ctx;
  int sock;
  int ready;
  size_t held, pos;
  uint8_t buf[MAX_RECORD];
} standin_conn; /* fits the caller's 61,288 bytes */

/* Sizes of the records sent, from any thread. */
static pthread_mutex_t g_sizes_mu = PTHREAD_MUTEX_INITIALIZER;
/* Holds the first 64 sizes since the last read; later ones are not noted until standin_sent_sizes
   empties the list. */
static size_t g_sizes[64];
static size_t g_nsizes;

size_t standin_sent_sizes(size_t *out, size_t cap) {
  pthread_mutex_lock(&g_sizes_mu);
  size_t n = g_nsizes < cap ? g_nsizes : cap;
  memcpy(out, g_sizes, n * sizeof *out);
  /* The list is emptied even when cap was smaller than the count, so each call starts a new
     measurement. */
  g_nsizes = 0;
  pthread_mutex_unlock(&g_sizes_mu);
  return n;
}

int gmssl_version_num(void) { return 30101; }

/* Looks at the first line only: it must start with the ten characters of a PEM header. The
   certificate itself is not parsed. */
static int pem_file(const char *path) {
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[64] = "";
  int ok = fgets(line, sizeof line, f) != NULL && strncmp(line, "-----BEGIN", 10) == 0;
  fclose(f);
  return ok;
}

/* A stand-in key file begins with "password:<password>". */
static int key_file(const char *path, const char *pass) {
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[256] = "";
  int ok = fgets(line, sizeof line, f) != NULL;
  fclose(f);
  /* Without the newline the rest of the line can be compared exactly: "password:abc" matches the
     password "abc" but not "ab". A null password matches no file. */
  line[strcspn(line, "\n")] = '\0';
  return ok && pass != NULL && strncmp(line, "password:", 9) == 0 && strcmp(line + 9, pass) == 0;
}

int tls_ctx_init(void *c, int protocol, int is_client) {
  standin_ctx *ctx = c;
  if (protocol != 0x0101) return -1;
  memset(ctx, 0, sizeof *ctx);
  ctx->magic = STANDIN_MAGIC;
  ctx->protocol = protocol;
  ctx->is_client = is_client;
  return 1;
}

/* Takes a list of exactly one suite. tls_init checks the stored value again, so a context on which
   this call was left out cannot start a connection. */
int tls_ctx_set_cipher_suites(void *c, const int *suites, size_t n) {
  standin_ctx *ctx = c;
  if (ctx->magic != STANDIN_MAGIC || n != 1 || suites[0] != 0xE013) return -1;
  ctx->suite = suites[0];
  return 1;
}

int tls_ctx_set_ca_certificates(void *c, const char *file, int depth) {
  standin_ctx *ctx = c;
  if (ctx->magic != STANDIN_MAGIC || depth < 1 || !pem_file(file)) return -1;
  ctx->have_ca = 1;
  return 1;
}

int tls_ctx_set_certificate_and_key(void *c, const char *chain, const char *key, const char *pass) {
  standin_ctx *ctx = c;
  if (ctx->magic != STANDIN_MAGIC || !pem_file(chain) || !key_file(key, pass)) return -1;
  ctx->have_cert = 1;
  return 1;
}

/* Signing and encryption keys come in separate files with a password each, and both must match. A
   client context is refused here. */
int tls_ctx_set_tlcp_server_certificate_and_keys(void *c, const char *chain, const char *sign,
                                                 const char *sign_pass, const char *enc,
                                                 const char *enc_pass) {
  standin_ctx *ctx = c;
  if (ctx->magic != STANDIN_MAGIC || ctx->is_client || !pem_file(chain) ||
      !key_file(sign, sign_pass) || !key_file(enc, enc_pass))
    return -1;
  ctx->have_cert = 1;
  return 1;
}

void tls_ctx_cleanup(void *c) { memset(c, 0, sizeof(standin_ctx)); }

int tls_init(void *n, const void *c) {
  standin_conn *conn = n;
  const standin_ctx *ctx = c;
  if (ctx == NULL || ctx->magic != STANDIN_MAGIC || ctx->suite != 0xE013) return -1;
  memset(conn, 0, sizeof *conn);
  conn->magic = STANDIN_MAGIC;
  conn->ctx = ctx;
  /* Zero would be a valid descriptor, so -1 marks the missing socket and the handshake fails until
     tls_set_socket has run. */
  conn->sock = -1;
  return 1;
}

int tls_set_socket(void *n, int sock) {
  standin_conn *conn = n;
  if (conn->magic != STANDIN_MAGIC || sock < 0) return -1;
  conn->sock = sock;
  return 1;
}

static int put_all(int fd, const void *p, size_t n) {
  const uint8_t *b = p;
  while (n > 0) {
    /* send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed peer
       into an error return instead of a SIGPIPE that would end the test process. */
    ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
    if (w <= 0) return 0;
    b += w;
    n -= (size_t)w;
  }
  return 1;
}

static int get_all(int fd, void *p, size_t n) {
  uint8_t *b = p;
  while (n > 0) {
    ssize_t r = recv(fd, b, n, 0);
    /* A peer that closes before n bytes have come counts as a failure; tls_recv therefore handles
       the end of the stream itself. */
    if (r <= 0) return 0;
    b += r;
    n -= (size_t)r;
  }
  return 1;
}

/* Client: "TLCPSTANDIN" protocol suite; server: the same back. */
int tls_do_handshake(void *n) {
  standin_conn *conn = n;
  if (conn->magic != STANDIN_MAGIC || conn->sock < 0) return -1;
  /* The name fills bytes 0 to 10 and byte 11 stays zero. Protocol 0x0101 and suite 0xE013 then
     give 01 01 E0 13 in bytes 12 to 15. */
  uint8_t hello[16] = "TLCPSTANDIN";
  hello[12] = (uint8_t)(conn->ctx->protocol >> 8);
  hello[13] = (uint8_t)conn->ctx->protocol;
  hello[14] = (uint8_t)(conn->ctx->suite >> 8);
  hello[15] = (uint8_t)conn->ctx->suite;
  uint8_t peer[16];
  /* The client writes first and the server reads first, so the two never wait for each other. The
     server answers before comparing, which lets both sides see a mismatch. */
  if (conn->ctx->is_client) {
    if (!put_all(conn->sock, hello, sizeof hello) || !get_all(conn->sock, peer, sizeof peer))
      return -1;
  } else {
    if (!get_all(conn->sock, peer, sizeof peer) || !put_all(conn->sock, hello, sizeof hello))
      return -1;
  }
  if (memcmp(peer, hello, sizeof hello) != 0) return -1;
  conn->ready = 1;
  return 1;
}

int tls_send(void *n, const uint8_t *in, size_t len, size_t *sent) {
  standin_conn *conn = n;
  if (conn->magic != STANDIN_MAGIC || !conn->ready) return -1;
  /* One call sends at most one record, and the caller has to go on from *sent. Of 20,000 bytes the
     first call takes 16,384 and the second the other 3,616. */
  size_t k = len < MAX_RECORD ? len : MAX_RECORD;
  uint8_t rec[4 + MAX_RECORD];
  rec[0] = (uint8_t)(k >> 24);
  rec[1] = (uint8_t)(k >> 16);
  rec[2] = (uint8_t)(k >> 8);
  rec[3] = (uint8_t)k;
  /* The XOR makes the bytes on the wire differ from the plain ones; tls_recv undoes it with the
     same value. */
  for (size_t i = 0; i < k; i++) rec[4 + i] = in[i] ^ 0x5a;
  if (!put_all(conn->sock, rec, 4 + k)) return -1;
  pthread_mutex_lock(&g_sizes_mu);
  /* Noted after the record went out, and without its four header bytes. */
  if (g_nsizes < sizeof g_sizes / sizeof g_sizes[0]) g_sizes[g_nsizes++] = k;
  pthread_mutex_unlock(&g_sizes_mu);
  *sent = k;
  return 1;
}

int tls_recv(void *n, uint8_t *out, size_t len, size_t *got) {
  standin_conn *conn = n;
  if (conn->magic != STANDIN_MAGIC || !conn->ready) return -1;
  /* A new record is read only once the last one is used up. A record of 10 bytes read with len 4
     comes out as 4, 4 and 2. */
  if (conn->pos == conn->held) {
    uint8_t h[4];
    /* The first header byte is read alone to tell a close between records, which returns 0, from a
       break inside one, which returns -1. */
    ssize_t r = recv(conn->sock, h, 1, 0);
    if (r == 0) return 0;
    if (r < 0 || !get_all(conn->sock, h + 1, 3)) return -1;
    size_t k = (size_t)h[0] << 24 | (size_t)h[1] << 16 | (size_t)h[2] << 8 | h[3];
    if (k == 0 || k > MAX_RECORD || !get_all(conn->sock, conn->buf, k)) return -1;
    for (size_t i = 0; i < k; i++) conn->buf[i] ^= 0x5a;
    conn->held = k;
    conn->pos = 0;
  }
  size_t k = conn->held - conn->pos < len ? conn->held - conn->pos : len;
  memcpy(out, conn->buf + conn->pos, k);
  conn->pos += k;
  *got = k;
  return 1;
}

int tls_shutdown(void *n) {
  standin_conn *conn = n;
  if (conn->magic != STANDIN_MAGIC || !conn->ready) return -1;
  /* Closes the sending half only, so the peer reads to the end of the stream. The descriptor stays
     open for its owner, while ready at 0 stops further tls_send and tls_recv calls here. */
  shutdown(conn->sock, SHUT_WR);
  conn->ready = 0;
  return 1;
}

void tls_cleanup(void *n) {
  standin_conn *conn = n;
  conn->magic = 0;
  conn->ready = 0;
}
