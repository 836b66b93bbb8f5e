/*
 * Independent helpers that turn text into numbers, draw random values, query the operating system
 * and split connect strings. A fast generator held per thread serves doubles, while kernel bytes
 * feed the unbiased integers, so a kernel failure surfaces there as an error code. The
 * connect-string splitter trims the text, then consumes user, password, server and options
 * strictly left to right through bounded writers that remember overflow until the end. System
 * error texts are heap blocks the caller hands back; other texts go into caller buffers.
 */
#include "pub/utl_misc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pwd.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "base/kx_base.h"
#include "err/kxerr.h"
#include "os/os_mem.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

udint4 utl_version_to_number(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  if (*p == 'V' || *p == 'v') p++;
  udint4 number = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (*p != '.') return 0;
      p++;
    }
    if (!is_digit(*p)) return 0;
    udint4 v = static_cast<udint4>(*p++ - '0');
    if (is_digit(*p)) v = v * 10 + static_cast<udint4>(*p++ - '0');
    if (is_digit(*p)) return 0;  // 100 and beyond
    number = number << 8 | v;
  }
  if (*p == '.') return 0;  // a fifth part
  return number;
}

sdint4 kx_check_passwd_policy(sdint4 value) {
  // Only 15 and 31 pass: they are the two values up to 31 whose low four bits are all set.
  return (value >= 0 && value <= 31 && (value & 0xF) == 0xF) ? 1 : 0;
}

// ---- random numbers ----------------------------------------------------

namespace {

udint8 splitmix64(udint8 &s) {
  udint8 z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct Xoshiro {
  udint8 s[4];
  Xoshiro() {
    udint8 seed = 0;
    // Without blocking, the kernel may have no seed to give early after boot; clock and thread id
    // then stand in, the id separating threads that start at the same instant.
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      seed = static_cast<udint8>(ts.tv_nsec) ^ (static_cast<udint8>(ts.tv_sec) << 32) ^
             static_cast<udint8>(gettid());
    }
    // splitmix64 maps distinct states to distinct words, so at most one word is zero; an all-zero
    // state would make next() return 0 forever.
    for (auto &w : s) w = splitmix64(seed);
  }
  static udint8 rotl(udint8 x, int k) { return (x << k) | (x >> (64 - k)); }
  udint8 next() {
    udint8 r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
};

}  // namespace

double utl_rand(void) {
  thread_local Xoshiro gen;
  // Keeps the top 53 bits, which a double holds exactly; the largest, 2^53 - 1, scales to just
  // below 1.
  return static_cast<double>(gen.next() >> 11) * 0x1.0p-53;
}

sdint4 utl_rand_bytes(void *buf, udint4 len) {
  if (buf == nullptr && len != 0) return EC_INVALID_PARAM_VALUE;
  udbyte *p = static_cast<udbyte *>(buf);
  udint4 done = 0;
  while (done < len) {
    ssize_t n = getrandom(p + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      memset(buf, 0, len);
      return EC_INTERNAL_ERR_DURING_EXEC;
    }
    done += static_cast<udint4>(n);
  }
  return EC_SUCCESS;
}

// A plain remainder would favour small results, so surplus draws are rejected. For bound 10, 2^32
// leaves 6, limit becomes 4294967289 and the six values above it are redrawn. out is written only
// on success.
sdint4 utl_rand_uniform(udint4 bound, udint4 *out) {
  if (bound == 0 || out == nullptr) return EC_INVALID_PARAM_VALUE;
  // Values in the incomplete top range are drawn again.
  udint4 limit = static_cast<udint4>(0x100000000ull - 0x100000000ull % bound) - 1;
  for (;;) {
    udint4 v;
    sdint4 rc = utl_rand_bytes(&v, sizeof v);
    if (rc != EC_SUCCESS) return rc;
    if (0x100000000ull % bound == 0 || v <= limit) {
      *out = v % bound;
      return EC_SUCCESS;
    }
  }
}

// ---- names and texts of the system --------------------------------------

sdint4 utl_get_os_login_name(char *buf, udint4 buf_size) {
  if (buf == nullptr || buf_size == 0) return 0;
  buf[0] = '\0';
  char work[4096];
  passwd pw, *res = nullptr;
  // A missing entry returns 0 with res null, so both are tested. The strings of pw point into work
  // and must be copied before return.
  if (getpwuid_r(geteuid(), &pw, work, sizeof work, &res) != 0 || res == nullptr ||
      pw.pw_name == nullptr)
    return 0;
  size_t n = strlen(pw.pw_name);
  if (n >= buf_size) return 0;
  memcpy(buf, pw.pw_name, n + 1);
  return 1;
}

char *utl_strerror(sdint4 err) {
  char work[256];
  const char *text = strerror_r(err, work, sizeof work);
  size_t n = strlen(text);
  char *out = static_cast<char *>(os_malloc(n + 1));
  if (out != nullptr) memcpy(out, text, n + 1);
  return out;
}

void utl_strerror_free(char *text) { os_free(text); }

char *ip_get_first_local_ip(char *buf, udint4 buf_size) {
  if (buf == nullptr || buf_size < UTL_IPV4_TEXT_LEN) return nullptr;
  // Stored first so that each later failure can return buf as it stands.
  strcpy(buf, "127.0.0.1");
  char host[256];
  if (gethostname(host, sizeof host) != 0) return buf;
  host[sizeof host - 1] = '\0';
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return buf;
  for (addrinfo *a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, buf_size) != nullptr) break;
    strcpy(buf, "127.0.0.1");
  }
  freeaddrinfo(res);
  return buf;
}

// ---- tool connect strings -------------------------------------------------

namespace {

struct Part {
  char *out;
  size_t size;
  size_t n = 0;
  bool over = false;
  // Holds one byte back for the NUL. After overflow the input is still consumed, so a syntax error
  // further on is reported in preference to truncation.
  void put(char c) {
    if (n + 1 < size) {
      out[n++] = c;
    } else {
      over = true;
    }
  }
  void end() { out[n] = '\0'; }
};

// Reads a name up to one of the stop characters; a leading '"' quotes it.
// Returns false on an unclosed quote.
bool read_part(const char *&p, const char *end, const char *stops, Part &part) {
  if (p < end && *p == '"') {
    p++;
    for (;;) {
      if (p >= end) return false;
      if (*p == '"') {
        if (p + 1 < end && p[1] == '"') {
          part.put('"');
          p += 2;
          continue;
        }
        p++;
        break;
      }
      part.put(*p++);
    }
  } else {
    while (p < end && strchr(stops, *p) == nullptr) part.put(*p++);
  }
  part.end();
  return true;
}

}  // namespace

void utl_init_uid_ext(utl_uid_ext *opts) {
  if (opts == nullptr) return;
  opts->opts[0] = '\0';
  opts->has_opts = 0;
}

// For "a/b"/pw@h:1{x} the user is a/b, the password pw, the server h:1 and the options x.
sdint4 utl_resolve_userid_low(const char *text, char *user, char *pwd, char *server,
                              utl_uid_ext *opts, sdint4 flag) {
  if (user == nullptr || pwd == nullptr || server == nullptr) return EC_INVALID_PARAM_VALUE;
  user[0] = pwd[0] = server[0] = '\0';
  utl_init_uid_ext(opts);
  if (text == nullptr) return EC_INVALID_PARAM_VALUE;
  const char *p = text, *end = text + strlen(text);
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;

  Part u{user, UTL_UID_NAME_LEN}, w{pwd, UTL_UID_PWD_LEN}, s{server, UTL_UID_SERVER_LEN};
  char opt_scratch[1];
  Part o{opts ? opts->opts : opt_scratch, opts ? sizeof opts->opts : sizeof opt_scratch};
  if (!read_part(p, end, "/@{", u) || u.n == 0) return EC_INVALID_PARAM_VALUE;
  if (p < end && *p == '/') {
    p++;
    if (!read_part(p, end, "@{", w)) return EC_INVALID_PARAM_VALUE;
  }
  if (p < end && *p == '@') {
    p++;
    while (p < end && *p != '{') s.put(*p++);
    s.end();
  }
  if (p < end && *p == '{') {
    p++;
    while (p < end && *p != '}') o.put(*p++);
    if (p >= end) return EC_INVALID_PARAM_VALUE;
    p++;
    o.end();
    if (opts != nullptr) opts->has_opts = 1;
  }
  if (p != end) return EC_INVALID_PARAM_VALUE;
  // Without opts the braces are still checked but their text is dropped, so overflow of the
  // one-byte scratch does not count.
  if (u.over || w.over || s.over || (opts != nullptr && o.over)) {
    user[0] = pwd[0] = server[0] = '\0';
    utl_init_uid_ext(opts);
    return EC_STR_TRUNCATED;
  }
  return EC_SUCCESS;
}
