// Reader of the client service file. One setting a line, KEY = value, '#'
// starts a comment, keys ignore case. A key that names no option defines a
// service; "[name]" opens the section of a service. A line that cannot be
// read, or a value out of range, is skipped with a warning that names the
// file, the line and the key and says what is kept: the rest of the file
// still counts. A section header that cannot be read (too long, a NUL
// byte, no closing ']') refuses its section: its keys are skipped with it,
// never given to another section or to the global part. A key close to an
// option name still defines a service, with a warning naming the option.
#include "zql/src/core/zql_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "knl/di_mem.h"
#include "os/os_file.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"

namespace {

// Files beyond this are refused whole: a service file is a few KB.
constexpr size_t kFileMax = 4u << 20;

enum opt_kind { K_INT, K_BOOL, K_TEXT, K_ERRS, K_WORDS, K_REMAP, K_SSL, K_LANG };
enum opt_scope { S_GLOB, S_SVC };

struct opt_def {
  std::string_view key;  // a literal: its data() ends with a NUL
  opt_kind kind;
  opt_scope scope;
  size_t off;  // in zql_glob_opts or zql_svc_opts
  sdint4 lo, hi;
  size_t cap;  // text capacity with the NUL
};

#define SO(f) offsetof(zql_svc_opts, f)
#define GO(f) offsetof(zql_glob_opts, f)

// Section options first: their index is their bit in set_mask.
const opt_def kSvcOpts[] = {
    {"TIME_ZONE", K_INT, S_SVC, SO(time_zone), -720, 840, 0},
    {"CONNECT_TIMEOUT", K_INT, S_SVC, SO(connect_timeout), 0, INT_MAX, 0},
    {"LOGIN_ENCRYPT", K_BOOL, S_SVC, SO(login_encrypt), 0, 1, 0},
    {"LOGIN_MODE", K_INT, S_SVC, SO(login_mode), 0, INT_MAX, 0},
    {"EP_SELECTION", K_INT, S_SVC, SO(ep_selection), 0, INT_MAX, 0},
    {"AUTO_RECONNECT", K_INT, S_SVC, SO(auto_reconnect), 0, 2, 0},
    {"SWITCH_TIME", K_INT, S_SVC, SO(switch_time), 0, INT_MAX, 0},
    {"SWITCH_INTERVAL", K_INT, S_SVC, SO(switch_interval), 0, INT_MAX, 0},
    {"LOGIN_VLX_CTRL", K_BOOL, S_SVC, SO(login_vlx_ctrl), 0, 1, 0},
    {"UKEY_LOGIN", K_BOOL, S_SVC, SO(ukey_login), 0, 1, 0},
    {"RW_SEPARATE", K_INT, S_SVC, SO(rw_separate), 0, 4, 0},
    {"RW_PERCENT", K_INT, S_SVC, SO(rw_percent), 0, 100, 0},
    {"PROTOCOL_TYPE", K_INT, S_SVC, SO(protocol_type), 0, 4, 0},
    {"MSG_VALIDATE", K_BOOL, S_SVC, SO(msg_validate), 0, 1, 0},
    {"COMPRESS_MSG", K_BOOL, S_SVC, SO(compress_msg), 0, 1, 0},
    {"PREPARE_OPTIMIZE", K_BOOL, S_SVC, SO(prepare_optimize), 0, 1, 0},
    {"C2P_REBUILD_MODE", K_INT, S_SVC, SO(c2p_rebuild_mode), -1, 1, 0},
    {"QUOTE_REPLACE", K_BOOL, S_SVC, SO(quote_replace), 0, 1, 0},
    {"CHAR_CHECK", K_BOOL, S_SVC, SO(chr_chk), 0, 1, 0},
    {"CHAR_TRUNC", K_BOOL, S_SVC, SO(chr_trunc), 0, 1, 0},
    {"IPV6_ZID_FLAG", K_BOOL, S_SVC, SO(ipv6_zid_flag), 0, 1, 0},
    {"ENABLE_RS_CACHE", K_BOOL, S_SVC, SO(enable_rs_cache), 0, 1, 0},
    {"RS_CACHE_SIZE", K_INT, S_SVC, SO(rs_cache_size), 1, 65536, 0},
    {"RS_REFRESH_FREQ", K_INT, S_SVC, SO(rs_refresh_freq), 0, 86400, 0},
    {"RECONNECTERRORS", K_ERRS, S_SVC, SO(n_reconnect_errs), 0, 0, 0},
    {"SHAKE_CRYPTO", K_TEXT, S_SVC, SO(shake_crypto), 0, 0, ZQL_NAME_MAX + 1},
    {"LOGIN_CERTIFICATE", K_TEXT, S_SVC, SO(login_certificate), 0, 0, ZQL_PATH_MAX + 1},
    {"KEYWORDS", K_WORDS, S_SVC, 0, 0, 0, ZQL_LINE_MAX},
    {"LOGIN_PLAIN_PWD", K_BOOL, S_SVC, SO(login_plain_pwd), 0, 1, 0},
    {"SSL_ALLOW_PLAIN", K_BOOL, S_SVC, SO(ssl_allow_plain), 0, 1, 0},
};
constexpr sdint4 kNumSvcOpts = sizeof kSvcOpts / sizeof kSvcOpts[0];
static_assert(kNumSvcOpts <= 64, "set_mask holds one bit per section option");

const opt_def kGlobOpts[] = {
    {"UDP_MODE", K_INT, S_GLOB, GO(udp_mode), 1, 2, 0},
    {"UDP_TRACE_MODE", K_BOOL, S_GLOB, GO(udp_trace_mode), 0, 1, 0},
    {"UDP_MAX_IDLE", K_INT, S_GLOB, GO(udp_max_idle), 5, 60, 0},
    {"UDP_BTU_COUNT", K_INT, S_GLOB, GO(udp_btu_count), 4, 32, 0},
    {"ZQL_TCP_DETECT", K_BOOL, S_GLOB, GO(tcp_detect), 0, 1, 0},
    {"DEC2DOUB", K_BOOL, S_GLOB, GO(dec2doub), 0, 1, 0},
    {"FNUM2CHAR_MODE", K_INT, S_GLOB, GO(fnum2char_mode), 0, 2, 0},
    {"LANGUAGE", K_LANG, S_GLOB, GO(language), 0, 2, 0},
    {"ZQL_TRACE", K_BOOL, S_GLOB, GO(trace), 0, 1, 0},
    {"ZQL_MSG_TRACE", K_BOOL, S_GLOB, GO(msg_trace), 0, 1, 0},
    {"ZQL_TRACE_FILE", K_TEXT, S_GLOB, GO(trace_file), 0, 0, ZQL_PATH_MAX + 1},
    {"ZQL_MSG_TRACE_FILE", K_TEXT, S_GLOB, GO(msg_trace_file), 0, 0, ZQL_PATH_MAX + 1},
    {"LIBSSL_LOAD_PATH", K_TEXT, S_GLOB, GO(libssl_path), 0, 0, ZQL_PATH_MAX + 1},
    {"WALLET_LOCATION", K_TEXT, S_GLOB, GO(wallet_location), 0, 0, ZQL_PATH_MAX + 1},
    {"IPV6_ZID", K_TEXT, S_GLOB, GO(ipv6_zid), 0, 0, ZQL_NAME_MAX + 1},
    {"ZQL_LOG", K_TEXT, S_GLOB, GO(log), 0, 0, ZQL_PATH_MAX + 1},
    {"CIPHER_PATH", K_TEXT, S_GLOB, 0, 0, 0, ZQL_PATH_MAX + 1},
    {"USER_REMAP", K_REMAP, S_GLOB, 0, 0, 0, 0},
    {"ADDRESS_REMAP", K_REMAP, S_GLOB, 1, 0, 0, 0},
    {"SSL_CONFIG", K_SSL, S_GLOB, 0, 0, 0, 0},
};

char g_sys_dir[ZQL_PATH_MAX + 1] = "/etc";

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) e--;
  return s.substr(b, e - b);
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

char *dup_text(std::string_view s) {
  char *p = (char *)di_malloc(nullptr, s.size() + 1, KX_FLINE);
  if (p == nullptr) return nullptr;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

enum num_rc { N_OK, N_NAN, N_RANGE };

// An optionally signed decimal integer within lo..hi.
num_rc read_int(std::string_view v, sdint4 lo, sdint4 hi, sdint4 *out) {
  size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
  if (i == v.size()) return N_NAN;
  for (size_t j = i; j < v.size(); j++)
    if (v[j] < '0' || v[j] > '9') return N_NAN;
  if (v.size() > 20) return N_RANGE;
  char buf[24];
  memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  errno = 0;
  long long x = strtoll(buf, nullptr, 10);
  if (errno != 0 || x < lo || x > hi) return N_RANGE;
  *out = (sdint4)x;
  return N_OK;
}

bool parse_int(std::string_view v, sdint4 lo, sdint4 hi, sdint4 *out) {
  return read_int(v, lo, hi, out) == N_OK;
}

std::string range_text(sdint4 lo, sdint4 hi) {
  char b[64];
  if (hi == INT_MAX)
    kx_snprintf(b, sizeof b, "out of range (%d or more)", lo);
  else
    kx_snprintf(b, sizeof b, "out of range %d..%d", lo, hi);
  return b;
}

bool parse_bool(std::string_view v, sdint4 *out) {
  if (ieq(v, "1") || ieq(v, "ON") || ieq(v, "YES") || ieq(v, "TRUE")) return *out = 1, true;
  if (ieq(v, "0") || ieq(v, "OFF") || ieq(v, "NO") || ieq(v, "FALSE")) return *out = 0, true;
  return false;
}

// Why the parentheses of a value do not pair, or null. Values never nest.
const char *paren_problem(std::string_view v) {
  int depth = 0;
  for (char c : v) {
    if (c == '(' && ++depth > 1) return "'(' inside parentheses";
    if (c == ')' && --depth < 0) return "')' without '('";
  }
  return depth > 0 ? "unclosed parenthesis" : nullptr;
}

// Drops one pair of surrounding parentheses.
std::string_view strip_parens(std::string_view v) {
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') return trim(v.substr(1, v.size() - 2));
  return v;
}

// Comma-separated items, each trimmed; false when one is empty.
bool split_list(std::string_view v, std::vector<std::string_view> *items) {
  items->clear();
  if (v.empty()) return false;
  size_t b = 0;
  for (;;) {
    size_t c = v.find(',', b);
    std::string_view it = trim(v.substr(b, c == std::string_view::npos ? v.size() - b : c - b));
    if (it.empty()) return false;
    items->push_back(it);
    if (c == std::string_view::npos) return true;
    b = c + 1;
  }
}

// "(a,b),(c,d,e)": groups of n_lo..n_hi items.
bool split_groups(std::string_view v, size_t n_lo, size_t n_hi,
                  std::vector<std::vector<std::string_view>> *out) {
  out->clear();
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) i++;
    if (i == v.size()) break;
    if (v[i] != '(') return false;
    size_t e = v.find(')', i);
    if (e == std::string_view::npos) return false;
    std::vector<std::string_view> items;
    if (!split_list(v.substr(i + 1, e - i - 1), &items)) return false;
    if (items.size() < n_lo || items.size() > n_hi) return false;
    out->push_back(std::move(items));
    i = e + 1;
  }
  return !out->empty();
}

bool copy_text(char *dst, size_t cap, std::string_view v) {
  if (v.size() >= cap) return false;
  memcpy(dst, v.data(), v.size());
  dst[v.size()] = '\0';
  return true;
}

// A server list: entries host, host:port or [ipv6]:port separated by ','.
// On success *out holds the entries trimmed and joined by ',' alone and the
// result is null; otherwise it says what is wrong.
const char *read_svr_list(std::string_view v, std::string *out) {
  out->clear();
  if (const char *p = paren_problem(v)) return p;
  v = strip_parens(v);
  if (v.empty()) return "no server";
  size_t b = 0;
  for (;;) {
    size_t c = v.find(',', b);
    std::string_view it = trim(v.substr(b, c == std::string_view::npos ? v.size() - b : c - b));
    if (it.empty()) return "empty entry";
    if (it.find_first_of(" \t") != std::string_view::npos) return "blank inside an entry";
    if (it.find_first_of("()") != std::string_view::npos) return "parenthesis inside the list";
    size_t port_at = std::string_view::npos;
    if (it.front() == '[') {
      size_t e = it.find(']');
      if (e == std::string_view::npos) return "'[' without ']'";
      if (e == 1) return "empty IPv6 address";
      if (e + 1 < it.size()) {
        if (it[e + 1] != ':') return "text after ']' other than :port";
        port_at = e + 2;
      }
    } else {
      size_t colon = it.find(':');
      if (colon == 0) return "no host before ':'";
      if (colon != std::string_view::npos) port_at = colon + 1;
    }
    if (port_at != std::string_view::npos) {
      sdint4 port;
      if (!parse_int(it.substr(port_at), 1, 65535, &port)) return "port not in 1..65535";
    }
    if (!out->empty()) *out += ',';
    out->append(it);
    if (c == std::string_view::npos) return nullptr;
    b = c + 1;
  }
}

std::string join(const std::vector<std::string_view> &items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++) {
    if (i) s += ',';
    s.append(items[i]);
  }
  return s;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '$';
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// A text of the file that a warning may show can carry a key password
// (SSL_CONFIG), a mapped user's password (USER_REMAP) or another secret. Such a
// text keeps its leading name and its punctuation; every other run of
// characters is shown as "****". A three-part group is the shape of
// SSL_CONFIG even when its key is mistyped.
bool may_hold_secret(std::string_view s) {
  std::string u;
  u.reserve(s.size());
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      u += upper_ascii(c);
  for (const char *w : {"SSLCONFIG", "USERREMAP", "PWD", "PASSW", "SECRET"})
    if (u.find(w) != std::string::npos) return true;
  for (size_t open = s.find('('); open != std::string_view::npos; open = s.find('(', open + 1)) {
    size_t close = s.find(')', open);
    std::string_view g =
        s.substr(open, close == std::string_view::npos ? s.size() - open : close - open);
    if (std::count(g.begin(), g.end(), ',') >= 2) return true;
  }
  return false;
}

// A text of the file as a warning shows it: at most ZQL_NAME_MAX bytes
// ("..." marks a cut), secrets masked.
std::string shown(std::string_view s) {
  const char *cut = "";
  if (s.size() > ZQL_NAME_MAX) {
    s = s.substr(0, ZQL_NAME_MAX);
    cut = "...";
  }
  if (!may_hold_secret(s)) return std::string(s) + cut;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '[')) i++;
  while (i < s.size() && name_char(s[i])) i++;
  std::string out(s.substr(0, i));
  bool in_run = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    bool keep = c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == '=' || c == '[' ||
                c == ']';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += "****";
      in_run = true;
    }
  }
  return out + cut;
}

// Optimal-string-alignment distance of two keys ignoring case (a swap of
// two neighbours counts one), or limit + 1 once it is above limit. Only the
// band |i - j| <= limit is computed, and a row above the limit ends it, so
// a key far from every option costs a few cells an option.
int near_distance(std::string_view a, std::string_view b, int limit) {
  const int n = (int)a.size(), m = (int)b.size(), inf = limit + 1;
  if (n > ZQL_KEY_MAX || m > ZQL_KEY_MAX || abs(n - m) > limit) return inf;
  int rows[3][ZQL_KEY_MAX + 1];
  int *p2 = rows[0], *p1 = rows[1], *c = rows[2];
  for (int j = 0; j <= m; j++) {
    p2[j] = inf;
    p1[j] = j <= limit ? j : inf;
  }
  for (int i = 1; i <= n; i++) {
    for (int j = 0; j <= m; j++) c[j] = inf;
    c[0] = i <= limit ? i : inf;
    int best = c[0];
    char ai = upper_ascii(a[i - 1]);
    for (int j = std::max(1, i - limit); j <= std::min(m, i + limit); j++) {
      char bj = upper_ascii(b[j - 1]);
      int v = std::min({p1[j] + 1, c[j - 1] + 1, p1[j - 1] + (ai != bj)});
      if (i > 1 && j > 1 && ai == upper_ascii(b[j - 2]) && upper_ascii(a[i - 2]) == bj)
        v = std::min(v, p2[j - 2] + 1);
      c[j] = std::min(v, inf);
      best = std::min(best, c[j]);
    }
    if (best > limit) return inf;
    int *t = p2;
    p2 = p1;
    p1 = c;
    c = t;
  }
  return p1[m];
}

// Letters and digits only, in capitals: "login-mode" and "LoginMode" both
// give LOGINMODE.
std::string squashed(std::string_view s) {
  std::string u;
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      u += upper_ascii(c);
  return u;
}

// The characters of a key as a set (letters folded, digits, '_', the rest
// in one bit). Every character of one key that the other lacks costs an
// edit, so the larger of the two differences bounds the distance from
// below: most keys are ruled out without a table.
udint8 char_set(std::string_view s) {
  udint8 m = 0;
  for (char c : s) {
    char u = upper_ascii(c);
    int bit = u >= 'A' && u <= 'Z'   ? u - 'A'
              : c >= '0' && c <= '9' ? 26 + (c - '0')
              : c == '_'             ? 36
                                     : 37;
    m |= 1ull << bit;
  }
  return m;
}

// The option a key that names none was probably meant to be: the same
// letters and digits apart from case and separators, or, for keys of six
// characters or more, one edit away (two for options of eight or more).
// Null when none is that close.
const char *near_option(std::string_view key) {
  struct name {
    std::string_view key;
    std::string squashed;
    udint8 chars;
  };
  static const std::vector<name> names = [] {
    std::vector<name> v;
    for (const opt_def &d : kSvcOpts) v.push_back({d.key, squashed(d.key), char_set(d.key)});
    for (const opt_def &d : kGlobOpts) v.push_back({d.key, squashed(d.key), char_set(d.key)});
    return v;
  }();
  if (key.size() > ZQL_KEY_MAX) return nullptr;
  // Once for every service of a file: no allocation, and the length and
  // character-set bounds rule most options out before any table.
  char sq_buf[ZQL_KEY_MAX];
  size_t sq_len = 0;
  for (char c : key)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      sq_buf[sq_len++] = upper_ascii(c);
  std::string_view sq(sq_buf, sq_len);
  const udint8 chars = key.size() >= 6 ? char_set(key) : 0;
  const char *best = nullptr;
  int best_d = INT_MAX;
  for (const name &o : names) {
    int limit = o.key.size() >= 8 ? 2 : 1, dist = limit + 1;
    size_t len_gap =
        key.size() > o.key.size() ? key.size() - o.key.size() : o.key.size() - key.size();
    if (!sq.empty() && sq == std::string_view(o.squashed)) {
      dist = 0;
    } else if (key.size() >= 6 && len_gap <= (size_t)limit) {
      int lb = std::max(std::popcount(chars & ~o.chars), std::popcount(o.chars & ~chars));
      if (lb <= limit) dist = near_distance(key, o.key, limit);
    }
    if (dist <= limit && dist < best_d) {
      best = o.key.data();
      best_d = dist;
    }
  }
  return best;
}

// Services by name (ignoring case) while a file is read: open addressing,
// kept at most half full.
class svc_index {
 public:
  conf_svc_node *find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    udint8 h = fold(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const slot &s = slots_[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == h && strncasecmp(s.node->name, name.data(), name.size()) == 0 &&
          s.node->name[name.size()] == '\0')
        return s.node;
    }
  }
  bool add(conf_svc_node *n, std::string_view name) {
    if ((used_ + 1) * 2 > slots_.size() && !grow()) return false;
    place(fold(name), n);
    used_++;
    return true;
  }

 private:
  struct slot {
    udint8 hash;
    conf_svc_node *node;
  };
  static udint8 fold(std::string_view s) {
    udint8 h = 1469598103934665603ull;  // FNV-1a
    for (char c : s) h = (h ^ (udbyte)upper_ascii(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void place(udint8 h, conf_svc_node *n) {
    size_t i = h & mask_;
    while (slots_[i].node != nullptr) i = (i + 1) & mask_;
    slots_[i] = {h, n};
  }
  bool grow() {
    std::vector<slot> old;
    old.swap(slots_);
    try {
      slots_.assign(old.empty() ? 64 : old.size() * 2, slot{0, nullptr});
    } catch (const std::bad_alloc &) {
      slots_.swap(old);
      return false;
    }
    mask_ = slots_.size() - 1;
    for (const slot &s : old)
      if (s.node) place(s.hash, s.node);
    return true;
  }
  std::vector<slot> slots_;
  size_t mask_ = 0, used_ = 0;
};

// The section options a node sets, over dst.
void apply_set_opts(udint8 set_mask, const zql_svc_opts *src, zql_svc_opts *dst);

struct reader {
  reader(global_conf *c, const char *p) : conf(c), path(p), tail(&c->svc_list) {}

  global_conf *conf;
  const char *path;
  sdint4 line_no = 0;
  bool secrets = false;
  conf_svc_node **tail;  // the list is empty when reading starts
  svc_index index;
  std::string list_buf;
  std::string section;  // the open section's name as written

  // Every warning of a line: "<file>:<line>: <text>". Texts from the file
  // pass through shown() before they get here.
  void say(const std::string &text) { zql_log_warn("%s:%d: %s", path, line_no, text.c_str()); }

  static std::string kv(std::string_view key, std::string_view val) {
    return shown(std::string(key) + " = " + std::string(val));
  }

  static std::string like(std::string_view key) {
    const char *o = near_option(key);
    return o ? std::string("; looks like option ") + o : std::string();
  }

  conf_svc_node *new_node(std::string_view name, std::string_view list) {
    auto *n = (conf_svc_node *)di_malloc(nullptr, sizeof(conf_svc_node), KX_FLINE);
    if (n == nullptr) return nullptr;
    // The options are filled once the global part is complete.
    memset(n, 0, offsetof(conf_svc_node, opts));
    memset(&n->set_mask, 0, sizeof *n - offsetof(conf_svc_node, set_mask));
    copy_text(n->name, sizeof n->name, name);
    n->svr_list = dup_text(list);
    if (n->svr_list == nullptr || !index.add(n, name)) {
      di_free(nullptr, n->svr_list);
      di_free(nullptr, n);
      return nullptr;
    }
    *tail = n;
    tail = &n->next;
    conf->n_svc++;
    return n;
  }

  // What an option keeps when a line's value is refused: its value so far
  // (bit: its index in the section table, -1 for a process option).
  std::string kept(const opt_def &d, sdint4 bit, const conf_svc_node *sec) const {
    bool own = sec != nullptr && bit >= 0 && ((sec->set_mask >> bit) & 1u);
    const zql_svc_opts *so = own ? &sec->opts : &conf->s;
    const char *base = d.scope == S_SVC ? (const char *)so : (const char *)&conf->g;
    auto count = [](sdint4 n, const char *what) {
      return n == 0 ? std::string("none") : std::to_string(n) + " " + what;
    };
    switch (d.kind) {
      case K_INT:
      case K_BOOL:
        if (d.key == "TIME_ZONE" && !own && !(conf->s_set_mask & 1u))
          return "the process's time zone";
        return std::to_string(*(const sdint4 *)(base + d.off));
      case K_LANG: {
        static const char *const langs[] = {"0 (CN)", "1 (EN)", "2 (TW)"};
        sdint4 x = *(const sdint4 *)(base + d.off);
        return x >= 0 && x <= 2 ? langs[x] : "the process's language";
      }
      case K_TEXT: {
        const char *t = base + d.off;
        if (d.key == "CIPHER_PATH") {
          if (!(conf->flags & CONF_FLAG_CIPHER_PATH)) return "the earlier value";
          t = conf->cipher_path;
        }
        if (t == nullptr || t[0] == '\0') return "empty";
        // Appended, not "\"" + s: gcc 12 warns wrongly on the prepend at -O3.
        std::string q(1, '"');
        q += shown(t);
        q += '"';
        return q;
      }
      case K_ERRS:
        return count(so->n_reconnect_errs, "codes");
      case K_WORDS:
        if (sec != nullptr && sec->keywords != nullptr) return "the earlier words";
        return conf->keywords != nullptr ? (sec ? "the global words" : "the earlier words")
                                         : "none";
      case K_REMAP:
        return count(d.off ? conf->n_address_remap : conf->n_user_remap, "pairs");
      case K_SSL:
        return count(conf->n_ssl_users, "entries");
    }
    return "the earlier value";
  }

  // Applies one option; false with *why when the value is refused.
  bool apply(const opt_def &d, std::string_view v, conf_svc_node *sec, std::string *why) {
    zql_svc_opts *so = sec ? &sec->opts : &conf->s;
    char *base = d.scope == S_SVC ? (char *)so : (char *)&conf->g;
    auto refuse = [why](std::string w) {
      *why = std::move(w);
      return false;
    };
    if (d.kind != K_TEXT && d.kind != K_INT && d.kind != K_BOOL) {
      if (const char *p = paren_problem(v)) return refuse(p);
    }
    switch (d.kind) {
      case K_INT: {
        sdint4 x;
        num_rc rc = read_int(v, d.lo, d.hi, &x);
        if (rc == N_NAN) return refuse(v.empty() ? "empty, not a number" : "not a number");
        if (rc == N_RANGE) return refuse(range_text(d.lo, d.hi));
        *(sdint4 *)(base + d.off) = x;
        return true;
      }
      case K_BOOL: {
        sdint4 x;
        if (!parse_bool(v, &x)) return refuse("not a boolean (1/0, on/off, yes/no, true/false)");
        *(sdint4 *)(base + d.off) = x;
        return true;
      }
      case K_LANG: {
        sdint4 x;
        if (ieq(v, "CN"))
          x = 0;
        else if (ieq(v, "EN"))
          x = 1;
        else if (ieq(v, "TW"))
          x = 2;
        else if (!parse_int(v, 0, 2, &x))
          return refuse("not a language (0/CN, 1/EN, 2/TW)");
        *(sdint4 *)(base + d.off) = x;
        return true;
      }
      case K_TEXT:
        if (v.size() >= d.cap)
          return refuse("longer than " + std::to_string(d.cap - 1) + " characters");
        if (d.key == "ZQL_LOG" && v.empty()) return refuse("empty (stderr, off or a file path)");
        if (d.key == "CIPHER_PATH") {
          if (conf->flags & CONF_FLAG_CIPHER_PATH) {
            char *p = dup_text(v);
            if (p == nullptr) return refuse("out of memory");
            di_free(nullptr, conf->cipher_path);
            conf->cipher_path = p;
          }
          return true;
        }
        return copy_text(base + d.off, d.cap, v);
      case K_ERRS: {
        std::vector<std::string_view> items;
        if (!split_list(strip_parens(v), &items))
          return refuse(v.empty() ? "empty" : "empty entry");
        if (items.size() > ZQL_RECONN_ERR_MAX)
          return refuse("more than " + std::to_string(ZQL_RECONN_ERR_MAX) + " codes");
        sdint4 codes[ZQL_RECONN_ERR_MAX];
        for (size_t i = 0; i < items.size(); i++)
          if (!parse_int(items[i], INT_MIN, INT_MAX, &codes[i]))
            return refuse("code " + std::to_string(i + 1) + " is not a number");
        so->n_reconnect_errs = (sdint4)items.size();
        memcpy(so->reconnect_errs, codes, items.size() * sizeof codes[0]);
        return true;
      }
      case K_WORDS: {
        std::vector<std::string_view> items;
        if (!split_list(strip_parens(v), &items))
          return refuse(v.empty() ? "empty" : "empty entry");
        for (auto w : items) {
          if (w.size() > ZQL_NAME_MAX)
            return refuse("a word longer than " + std::to_string(ZQL_NAME_MAX) + " characters");
          if (w.find_first_of(" \t'\"") != std::string_view::npos)
            return refuse("a word with a blank or a quote");
        }
        char *t = dup_text(join(items));
        if (t == nullptr) return refuse("out of memory");
        char **slot = sec ? &sec->keywords : &conf->keywords;
        di_free(nullptr, *slot);
        *slot = t;
        return true;
      }
      case K_REMAP: {
        std::vector<std::vector<std::string_view>> groups;
        if (!split_groups(v, 2, 2, &groups))
          return refuse("not pairs (source,target) separated by commas");
        auto *arr = (zql_remap *)di_malloc(nullptr, groups.size() * sizeof(zql_remap), KX_FLINE);
        if (arr == nullptr) return refuse("out of memory");
        for (size_t i = 0; i < groups.size(); i++) {
          if (!copy_text(arr[i].src, sizeof arr[i].src, groups[i][0]) ||
              !copy_text(arr[i].dst, sizeof arr[i].dst, groups[i][1])) {
            di_free(nullptr, arr);
            return refuse("pair " + std::to_string(i + 1) + " too long (source " +
                          std::to_string(ZQL_NAME_MAX) + ", target " +
                          std::to_string(ZQL_PATH_MAX) + " characters)");
          }
        }
        zql_remap **slot = d.off ? &conf->address_remap : &conf->user_remap;
        sdint4 *count = d.off ? &conf->n_address_remap : &conf->n_user_remap;
        di_free(nullptr, *slot);
        *slot = arr;
        *count = (sdint4)groups.size();
        return true;
      }
      case K_SSL: {
        std::vector<std::vector<std::string_view>> groups;
        if (!split_groups(v, 2, 3, &groups))
          return refuse("not groups (user,directory[,key password]) separated by commas");
        auto *arr =
            (zql_ssl_user *)di_malloc(nullptr, groups.size() * sizeof(zql_ssl_user), KX_FLINE);
        if (arr == nullptr) return refuse("out of memory");
        memset(arr, 0, groups.size() * sizeof(zql_ssl_user));
        for (size_t i = 0; i < groups.size(); i++) {
          bool ok =
              copy_text(arr[i].user, sizeof arr[i].user, groups[i][0]) &&
              copy_text(arr[i].dir, sizeof arr[i].dir, groups[i][1]) &&
              (groups[i].size() < 3 || copy_text(arr[i].pwd, sizeof arr[i].pwd, groups[i][2]));
          if (!ok) {
            memset(arr, 0, groups.size() * sizeof(zql_ssl_user));
            di_free(nullptr, arr);
            return refuse("group " + std::to_string(i + 1) + " too long");
          }
          if (groups[i].size() == 3) secrets = true;
        }
        if (conf->ssl_users) memset(conf->ssl_users, 0, conf->n_ssl_users * sizeof(zql_ssl_user));
        di_free(nullptr, conf->ssl_users);
        conf->ssl_users = arr;
        conf->n_ssl_users = (sdint4)groups.size();
        return true;
      }
    }
    return refuse("unreadable");
  }

  void header(std::string_view ln, conf_svc_node **sec) {
    *sec = nullptr;  // keys of a refused section are skipped with it
    section.clear();
    std::string_view name;
    const char *why = nullptr;
    if (ln.back() != ']') {
      why = "no closing ']'";
    } else {
      name = trim(ln.substr(1, ln.size() - 2));
      if (name.empty())
        why = "empty name";
      else if (name.size() > ZQL_NAME_MAX)
        why = "name longer than 128 characters";
    }
    if (why != nullptr) {
      say("bad section header " + shown(ln) + ": " + why +
          "; its keys are skipped up to the next section");
      return;
    }
    conf_svc_node *n = index.find(name);
    if (n == nullptr) n = new_node(name, "");
    *sec = n;
    section = shown(name);
  }

  void line(std::string_view ln, conf_svc_node **sec, bool *in_section) {
    size_t hash = ln.find('#');
    if (hash != std::string_view::npos) ln = ln.substr(0, hash);
    ln = trim(ln);
    if (ln.empty()) return;
    if (ln.front() == '[') {
      *in_section = true;
      header(ln, sec);
      return;
    }
    size_t eq = ln.find('=');
    if (eq == std::string_view::npos) {
      say("no '=' in " + shown(ln) + "; line skipped");
      return;
    }
    std::string_view key = trim(ln.substr(0, eq)), val = trim(ln.substr(eq + 1));
    if (key.empty()) {
      say("no key before '=' in " + shown(ln) + "; line skipped");
      return;
    }
    // Service names may be longer than option keys: no option name comes
    // near ZQL_KEY_MAX, so a longer key is a service or unknown.
    if (key.size() > ZQL_NAME_MAX) {
      say("key too long (" + std::to_string(key.size()) + " characters, at most " +
          std::to_string(ZQL_NAME_MAX) + "): " + shown(key) + "; line skipped");
      return;
    }
    if (*in_section && *sec == nullptr) {
      say(shown(key) + ": under a refused section header; line skipped");
      return;
    }
    if (key.size() <= ZQL_KEY_MAX) {
      for (sdint4 i = 0; i < kNumSvcOpts; i++) {
        if (!ieq(key, kSvcOpts[i].key)) continue;
        std::string why;
        if (!apply(kSvcOpts[i], val, *sec, &why)) {
          say(kv(key, val) + ": " + why + "; keeps " + kept(kSvcOpts[i], i, *sec));
          return;
        }
        if (*sec)
          (*sec)->set_mask |= 1ull << i;
        else
          conf->s_set_mask |= 1ull << i;
        return;
      }
      for (const opt_def &d : kGlobOpts) {
        if (!ieq(key, d.key)) continue;
        if (*sec) {
          say(shown(key) + ": a process option, read only in the global part, not in section [" +
              section + "]; line skipped");
          return;
        }
        std::string why;
        if (!apply(d, val, nullptr, &why))
          say(kv(key, val) + ": " + why + "; keeps " + kept(d, -1, nullptr));
        return;
      }
    }
    if (*in_section) {
      say("unknown option " + shown(key) + " in section [" + section + "]" + like(key) +
          "; line skipped");
      return;
    }
    // A service: its value is the server list.
    for (char c : key) {
      if (!name_char(c)) {
        say("bad service name " + shown(key) + " (letters, digits, '_', '-', '.', '$')" +
            like(key) + "; line skipped");
        return;
      }
    }
    if (const char *why = read_svr_list(val, &list_buf)) {
      say(kv(key, val) + ": bad server list: " + why + like(key) + "; service not defined");
      return;
    }
    if (index.find(key) != nullptr) {
      say("duplicate service " + shown(key) + "; the first definition stands");
      return;
    }
    if (const char *o = near_option(key))
      say(kv(key, val) + ": looks like option " + o + "; taken as a service");
    new_node(key, list_buf);
  }

  // A line that is not read. When it is a section header, the section is
  // refused whole: its keys must not fall to the section before it, or to
  // every service from the global part.
  void skip(std::string_view ln, const std::string &why, conf_svc_node **sec, bool *in_section) {
    ln = trim(ln);
    if (ln.empty() || ln.front() != '[') {
      say(why + "; skipped");
      return;
    }
    *in_section = true;
    *sec = nullptr;
    section.clear();
    say(why + ", a section header; its keys are skipped up to the next section");
  }

  void run(const char *text, size_t len) {
    conf_svc_node *sec = nullptr;
    bool in_section = false;
    size_t b = 0;
    if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) b = 3;  // UTF-8 byte order mark
    while (b < len) {
      const char *nl = (const char *)memchr(text + b, '\n', len - b);
      size_t e = nl ? (size_t)(nl - text) : len;
      line_no++;
      if (e - b > ZQL_LINE_MAX) {
        skip(std::string_view(text + b, e - b),
             "line longer than " + std::to_string(ZQL_LINE_MAX) + " bytes", &sec, &in_section);
      } else if (memchr(text + b, '\0', e - b) != nullptr) {
        skip(std::string_view(text + b, e - b), "NUL byte in the line", &sec, &in_section);
      } else {
        line(std::string_view(text + b, e - b), &sec, &in_section);
      }
      b = e + 1;
    }
    // Sections override the globals: start every service from them.
    for (conf_svc_node *n = conf->svc_list; n; n = n->next) {
      if (n->set_mask == 0) {
        n->opts = conf->s;
        continue;
      }
      zql_svc_opts own = n->opts;
      n->opts = conf->s;
      apply_set_opts(n->set_mask, &own, &n->opts);
    }
  }
};

// 0 read, 1 not there or not usable (defaults stand). Anything at the path
// that cannot be read as a regular file gets a WARNING naming it and why;
// only a path where nothing is gives no word. The open never waits: a FIFO
// without a writer would block a plain open for ever.
sdint4 read_file(const char *path, global_conf *conf) {
  struct stat st;
  char why[160];
  int fd = os_file_open_regular(path, kFileMax, &st, why, sizeof why);
  if (fd < 0) {
    if (fd != OS_FREG_ABSENT) zql_log_warn("%s: %s, defaults used", path, why);
    return 1;
  }
  std::string text((size_t)st.st_size, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t r = read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      zql_log_warn("%s: read failed (%s), defaults used", path, strerror(errno));
      close(fd);
      return 1;
    }
    if (r == 0) break;
    got += (size_t)r;
  }
  close(fd);
  text.resize(got);
  conf->found = 1;
  kx_snprintf(conf->path, sizeof conf->path, "%s", path);
  conf->st_mtime_ns = (sdint8)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  conf->st_size = (sdint8)st.st_size;
  conf->st_ino = (udint8)st.st_ino;
  reader r(conf, path);
  r.run(text.data(), text.size());
  if (r.secrets && (st.st_mode & 077))
    zql_log_warn("%s holds key passwords and is readable by group or others", path);
  return 0;
}

void conf_init(global_conf *c, sdint4 flags) {
  memset(c, 0, sizeof *c);
  c->flags = flags;
  zql_glob_opts_default(&c->g);
  zql_svc_opts_default(&c->s);
}

// Something is at the path (a dangling link counts as nothing).
bool entry_present(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

extern "C" void zql_svc_opts_default(zql_svc_opts *o) {
  memset(o, 0, sizeof *o);
  o->time_zone = 0;
  o->connect_timeout = 5000;
  o->login_encrypt = 1;
  o->login_mode = 4;
  o->ep_selection = 0;
  o->auto_reconnect = 0;
  o->switch_time = 3;
  o->switch_interval = 200;
  o->login_vlx_ctrl = 0;
  o->ukey_login = 0;
  o->rw_separate = 0;
  o->rw_percent = 25;
  o->protocol_type = 0;
  o->msg_validate = 1;
  o->compress_msg = 0;
  o->prepare_optimize = 0;
  o->c2p_rebuild_mode = -1;
  o->quote_replace = 0;
  o->chr_chk = 1;
  o->chr_trunc = 1;
  o->ipv6_zid_flag = 0;
  o->enable_rs_cache = 0;
  o->rs_cache_size = 100;
  o->rs_refresh_freq = 30;
}

extern "C" void zql_glob_opts_default(zql_glob_opts *o) {
  memset(o, 0, sizeof *o);
  o->udp_mode = 2;
  o->udp_trace_mode = 0;
  o->udp_max_idle = 15;
  o->udp_btu_count = 8;
  o->tcp_detect = 0;
  o->dec2doub = 0;
  o->fnum2char_mode = 1;
  o->language = -1;
  kx_snprintf(o->trace_file, sizeof o->trace_file, "zql_trace.log");
  kx_snprintf(o->msg_trace_file, sizeof o->msg_trace_file, "zql_msg_trc.log");
  kx_snprintf(o->log, sizeof o->log, "%s", ZQL_LOG_STDERR);
}

extern "C" void conf_set_sys_dir(const char *dir) {
  kx_snprintf(g_sys_dir, sizeof g_sys_dir, "%s", dir ? dir : "/etc");
}

extern "C" sdint4 conf_svc_opt_count(void) { return kNumSvcOpts; }
extern "C" const char *conf_svc_opt_name(sdint4 i) {
  return i >= 0 && i < kNumSvcOpts ? kSvcOpts[i].key.data() : nullptr;
}

extern "C" ZQL_EXPORT sdint4 conf_get_global_conf_value(sdint4 flags, global_conf *record) {
  if (record == nullptr) return -1;
  conf_init(record, flags);
  char path[sizeof record->path];
  const char *dir = getenv("KX_SVC_PATH");
  if (dir != nullptr && dir[0] != '\0' && strlen(dir) <= ZQL_PATH_MAX) {
    kx_snprintf(path, sizeof path, "%s%c%s", dir, '/', ZQL_SVC_FILE_NAME);
    if (entry_present(path)) return read_file(path, record);
  }
  kx_snprintf(path, sizeof path, "%s%c%s", g_sys_dir, '/', ZQL_SVC_FILE_NAME);
  return read_file(path, record);
}

extern "C" ZQL_EXPORT sdint4 conf_get_global_conf_value_with_path(void *consumer, const char *path,
                                                                  global_conf *conf_out) {
  (void)consumer;
  if (conf_out == nullptr) return -1;
  conf_init(conf_out, CONF_FLAG_CIPHER_PATH);
  if (path == nullptr || path[0] == '\0' || strlen(path) > ZQL_PATH_MAX) return -1;
  struct stat st;
  char file[sizeof conf_out->path];
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    kx_snprintf(file, sizeof file, "%s%c%s", path, '/', ZQL_SVC_FILE_NAME);
  else
    kx_snprintf(file, sizeof file, "%s", path);
  return read_file(file, conf_out);
}

extern "C" ZQL_EXPORT void conf_svc_node_free(conf_svc_node *node) {
  if (node == nullptr) return;
  di_free(nullptr, node->svr_list);
  di_free(nullptr, node->keywords);
  zql_mdl_free_key_words_hash_low(node->kw_hash);
  di_free(nullptr, node);
}

extern "C" ZQL_EXPORT void conf_destroy_global_conf(global_conf *record) {
  if (record == nullptr) return;
  conf_svc_node *n = record->svc_list;
  while (n) {
    conf_svc_node *next = n->next;
    conf_svc_node_free(n);
    n = next;
  }
  record->svc_list = nullptr;
  record->n_svc = 0;
  di_free(nullptr, record->cipher_path);
  di_free(nullptr, record->keywords);
  di_free(nullptr, record->user_remap);
  di_free(nullptr, record->address_remap);
  if (record->ssl_users) memset(record->ssl_users, 0, record->n_ssl_users * sizeof(zql_ssl_user));
  di_free(nullptr, record->ssl_users);
  record->cipher_path = record->keywords = nullptr;
  record->user_remap = record->address_remap = nullptr;
  record->ssl_users = nullptr;
  record->n_user_remap = record->n_address_remap = record->n_ssl_users = 0;
}

extern "C" conf_svc_node *conf_find_svc(global_conf *conf, const char *name) {
  if (conf == nullptr || name == nullptr) return nullptr;
  for (conf_svc_node *n = conf->svc_list; n; n = n->next)
    if (strcasecmp(n->name, name) == 0) return n;
  return nullptr;
}

namespace {

void apply_set_opts(udint8 set_mask, const zql_svc_opts *src, zql_svc_opts *dst) {
  for (sdint4 i = 0; i < kNumSvcOpts; i++) {
    if (!(set_mask & (1ull << i))) continue;
    const opt_def &d = kSvcOpts[i];
    if (d.kind == K_WORDS) continue;
    if (d.kind == K_ERRS) {
      dst->n_reconnect_errs = src->n_reconnect_errs;
      memcpy(dst->reconnect_errs, src->reconnect_errs, sizeof dst->reconnect_errs);
    } else if (d.kind == K_TEXT) {
      const char *t = (const char *)src + d.off;
      size_t n = strnlen(t, d.cap - 1);
      memcpy((char *)dst + d.off, t, n);
      ((char *)dst)[d.off + n] = '\0';
    } else {
      memcpy((char *)dst + d.off, (const char *)src + d.off, sizeof(sdint4));
    }
  }
}

}  // namespace

// Applies the section bits of a node over a copy (zql_set_svc_conf).
extern "C" void conf_apply_svc_opts(const conf_svc_node *node, zql_svc_opts *dst) {
  apply_set_opts(node->set_mask, &node->opts, dst);
}
