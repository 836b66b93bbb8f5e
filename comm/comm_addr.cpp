/*
 * Checks and compares IPv4 and IPv6 address texts and takes apart host:port strings and "/" lists.
 * One scanner, v4_check, serves the IPv4 checks with different limits, while ipv6_validate strips
 * brackets, zone and prefix and lets ipv6_substr count the groups. Containment tests validate the
 * address first; the IPv6 one brings both texts to plain groups and compares them one by one, and
 * ip_is_included rewrites an IPv4 text as a mapped IPv6 one when the families differ.
 */
#include "comm/comm_addr.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/kx_base.h"

namespace {

// Longest address text the routines look at (a zone or prefix included).
constexpr size_t kMaxText = 256;

// isxdigit is undefined for a negative char, so a byte above 127 has to be made unsigned first.
inline bool is_hex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
inline bool is_dig(char c) { return c >= '0' && c <= '9'; }

// n is the length without the NUL, so n == cap already fails: a 15 character address needs a cap
// of 16. A text that does not fit leaves out empty, never cut short.
bool copy_to(char *out, udint4 cap, const char *src, size_t n) {
  if (out == nullptr || cap == 0) return false;
  if (n >= cap) {
    out[0] = 0;
    return false;
  }
  memcpy(out, src, n);
  out[n] = 0;
  return true;
}

// Dotted IPv4 text. max_part: 255 or 254. stars: 0 none, 1 a trailing run of
// "*" parts, 2 a "*" after two numeric parts accepts at once.
sdint4 v4_check(const char *t, sdint4 max_part, sdint4 stars) {
  if (t == nullptr) return 0;
  sdint4 parts = 0, numeric = 0;
  bool star_seen = false;
  const char *p = t;
  for (;;) {
    if (*p == '*' && stars != 0) {
      if (p[1] != '.' && p[1] != 0) return 0;
      // What follows the star's own dot is not read: "10.1.*" and "10.1.*.*" both pass with two
      // numeric parts, while "10.*" fails.
      if (stars == 2) return numeric >= 2 ? 1 : 0;
      star_seen = true;
      p++;
    } else {
      // After a star only stars may follow, so "10.*.*.*" passes and "10.*.1.2" does not.
      if (star_seen) return 0;
      const char *s = p;
      sdint4 v = 0;
      while (is_dig(*p)) {
        v = v * 10 + (*p - '0');
        p++;
        // Leaving at the fourth digit keeps v below 10000, so a long run of digits cannot overflow
        // it.
        if (p - s > 3) return 0;
      }
      sdint4 n = static_cast<sdint4>(p - s);
      // Leading zeros are refused: "0" is a part, "01" is not.
      if (n == 0 || (n > 1 && *s == '0') || v > max_part) return 0;
      numeric++;
    }
    parts++;
    if (*p == 0) break;
    if (*p != '.') return 0;
    p++;
    if (parts == 4) return *p == 0 ? 1 : 0;  // one dot after the last part
    if (*p == 0) return 0;
  }
  if (parts != 4) return 0;
  return (stars == 0 && strlen(t) < 7) ? 0 : 1;
}

// Strips the brackets and cuts at the zone or prefix into buf; false when
// the text is malformed or too long.
bool v6_core(const char *text, char *buf) {
  size_t n = strlen(text);
  // buf must hold kMaxText bytes; this bound leaves room for the NUL.
  if (n >= kMaxText) return false;
  const char *s = text;
  if (*s == '[') {
    if (n < 2 || s[n - 1] != ']') return false;
    s++;
    n -= 2;
  }
  memcpy(buf, s, n);
  buf[n] = 0;
  char *cut = strpbrk(buf, "%/");
  if (cut != nullptr) *cut = 0;
  return true;
}

// Splits at ':' into at most 16 groups.
sdint4 split_groups(char *s, char **out, sdint4 max) {
  sdint4 n = 0;
  char *p = s;
  for (;;) {
    // Tested before the store, so out is not written past max; -1 says there were more groups.
    if (n == max) return -1;
    out[n++] = p;
    char *c = strchr(p, ':');
    if (c == nullptr) break;
    *c = 0;
    p = c + 1;
  }
  return n;
}

// Leading zeros are skipped but the last character stays, so "0db8" equals "DB8" and "0000" equals
// "0".
bool group_equal(const char *a, const char *b) {
  while (*a == '0' && a[1] != 0) a++;
  while (*b == '0' && b[1] != 0) b++;
  return strcasecmp(a, b) == 0;
}

// Normal form: dotted tail as hex groups, "::" expanded to eight groups.
bool v6_normal(const char *text, char *out, size_t cap) {
  char tmp[kMaxText * 2];
  if (!ip46_to_ip6(text, tmp, sizeof tmp)) return false;
  udint4 len;
  return simple_format_ipv6_str(tmp, out, static_cast<udint4>(cap), &len) == 1;
}

}  // namespace

extern "C" {

sdint4 ip_validate(const char *text) { return v4_check(text, 255, 0); }
sdint4 ip_validate_ex(const char *text) { return v4_check(text, 254, 1); }
sdint4 ip46_validate_ex(const char *text) { return v4_check(text, 254, 2); }

// Counts hex groups of one to four digits and notes a "::", refusing a second one. It adds to the
// caller's counters, so these must start at 0, and it leaves the judgement of the total to the
// caller. A text ending in a single ':' passes here.
sdint4 ipv6_substr(const char *text, sdint4 *groups_in_out, sdint4 *double_colon_in_out) {
  const char *p = text;
  if (p[0] == ':') {
    if (p[1] != ':' || p[2] == ':') return 0;
    *double_colon_in_out = 1;
    p += 2;
  }
  while (*p != 0) {
    sdint4 n = 0;
    while (is_hex(*p)) {
      p++;
      n++;
    }
    if (n == 0 || n > 4) return 0;
    (*groups_in_out)++;
    if (*p == 0) break;
    if (*p != ':') return 0;
    p++;
    if (*p == ':') {
      if (*double_colon_in_out) return 0;
      *double_colon_in_out = 1;
      p++;
      if (*p == ':') return 0;
    }
  }
  return 1;
}

sdint4 ipv6_validate(const char *text) {
  if (text == nullptr || *text == 0) return 0;
  char buf[kMaxText];
  if (!v6_core(text, buf) || buf[0] == 0) return 0;
  size_t n = strlen(buf);
  sdint4 groups = 0, dc = 0;
  if (strchr(buf, '.') != nullptr) {
    char *last = strrchr(buf, ':');
    if (last == nullptr || !ip46_validate_ex(last + 1)) return 0;
    // Cuts the tail off but keeps the ':' before it, which ipv6_substr accepts at the end.
    last[1] = 0;
    if (!ipv6_substr(buf, &groups, &dc)) return 0;
    return ((!dc && groups == 6) || (dc && groups <= 5)) ? 1 : 0;
  }
  if (n >= 2 && buf[n - 1] == '*' && buf[n - 2] == ':') {
    buf[n - 1] = 0;
    if (!ipv6_substr(buf, &groups, &dc)) return 0;
    // The star takes the place of the eighth group: "fe80::*" counts one group and a "::" and
    // passes.
    return ((!dc && groups == 7) || (dc && groups < 7)) ? 1 : 0;
  }
  // A single colon at the end leaves a group out.
  if (buf[n - 1] == ':' && (n < 2 || buf[n - 2] != ':')) return 0;
  if (!ipv6_substr(buf, &groups, &dc)) return 0;
  return ((!dc && groups == 8) || (dc && groups < 8)) ? 1 : 0;
}

sdint4 ipv6_get_raw_ip(const char *text, char *out, udint4 out_cap) {
  if (out != nullptr && out_cap > 0) out[0] = 0;
  if (!ipv6_validate(text)) return 0;
  char buf[kMaxText];
  // The result needs no test, since ipv6_validate has just accepted the same text through v6_core.
  v6_core(text, buf);
  return copy_to(out, out_cap, buf, strlen(buf)) ? 1 : 0;
}

// Reads 16 bytes in network order: ten zero bytes and two of 0xFF mark the mapped form, with the
// IPv4 address in the last four.
sdint4 is_ipv4_mapped_ipv6(const udbyte *a) {
  for (int i = 0; i < 10; i++)
    if (a[i] != 0) return 0;
  return (a[10] == 0xFF && a[11] == 0xFF) ? 1 : 0;
}

sdint4 ip46_to_ip6(const char *text, char *out, udint4 out_cap) {
  const char *last = strrchr(text, ':');
  if (last == nullptr || strchr(text, '.') == nullptr)
    return copy_to(out, out_cap, text, strlen(text)) ? 1 : 0;
  const char *tail = last + 1;
  size_t head = static_cast<size_t>(tail - text);
  char part[4][8];
  sdint4 np = 0;
  const char *p = tail;
  while (np < 4) {
    size_t k = strcspn(p, ".");
    // A part that would overflow its slot means this is no plain dotted tail, so the text is
    // passed on unchanged.
    if (k >= sizeof part[0]) return copy_to(out, out_cap, text, strlen(text)) ? 1 : 0;
    memcpy(part[np], p, k);
    part[np][k] = 0;
    np++;
    if (p[k] == 0) break;
    p += k + 1;
  }
  char conv[32];
  auto oct = [](const char *s) { return static_cast<unsigned>(atoi(s)) & 0xFF; };
  if (np == 4 && strcmp(part[2], "*") == 0 && strcmp(part[3], "*") == 0)
    snprintf(conv, sizeof conv, "%02x%02x:*", oct(part[0]), oct(part[1]));
  else if (np == 4 && strchr(tail, '*') == nullptr)
    snprintf(conv, sizeof conv, "%02x%02x:%02x%02x", oct(part[0]), oct(part[1]), oct(part[2]),
             oct(part[3]));
  else
    return copy_to(out, out_cap, text, strlen(text)) ? 1 : 0;
  size_t cl = strlen(conv);
  if (out == nullptr || head + cl >= out_cap) return 0;
  memcpy(out, text, head);
  memcpy(out + head, conv, cl + 1);
  return 1;
}

// Replaces "::" by the zero groups it stands for. In "fe80::1" one group stands on each side, so 8
// - 2 = 6 zeros give "fe80:0:0:0:0:0:0:1". length_out is written only on success.
sdint4 simple_format_ipv6_str(const char *text, char *out, udint4 out_cap, udint4 *length_out) {
  sdint4 colons = 0;
  for (const char *p = text; *p; p++) colons += *p == ':';
  if (colons > 7) return 0;
  const char *dc = strstr(text, "::");
  size_t tl = strlen(text);
  if (dc == nullptr) {
    if (!copy_to(out, out_cap, text, tl)) return 0;
    *length_out = static_cast<udint4>(tl);
    return 1;
  }
  // Groups present on each side of "::".
  auto count = [](const char *s, size_t n) {
    sdint4 g = 0;
    if (n == 0) return 0;
    g = 1;
    for (size_t i = 0; i < n; i++) g += s[i] == ':';
    return g;
  };
  size_t ln = static_cast<size_t>(dc - text);
  const char *right = dc + 2;
  size_t rn = strlen(right);
  sdint4 have = count(text, ln) + count(right, rn);
  sdint4 zeros = 8 - have;
  if (zeros < 1) zeros = 1;
  char res[kMaxText * 2];
  size_t o = 0;
  // Two characters for each zero group, the colon before the right side and the NUL bound what is
  // written to res below.
  if (ln + rn + static_cast<size_t>(zeros) * 2 + 2 >= sizeof res) return 0;
  memcpy(res, text, ln);
  o = ln;
  for (sdint4 i = 0; i < zeros; i++) {
    if (o > 0) res[o++] = ':';
    res[o++] = '0';
  }
  if (rn > 0) {
    res[o++] = ':';
    memcpy(res + o, right, rn);
    o += rn;
  }
  res[o] = 0;
  if (!copy_to(out, out_cap, res, o)) return 0;
  *length_out = static_cast<udint4>(o);
  return 1;
}

sdint4 ipv4_is_included(const char *address, const char *pattern) {
  if (!ip_validate(address) || pattern == nullptr) return 0;
  if (strcasecmp(address, pattern) == 0) return 1;
  const char *a = address, *p = pattern;
  for (int i = 0; i < 4; i++) {
    size_t an = strcspn(a, "."), pn = strcspn(p, ".");
    if (pn == 1 && *p == '*') return 1;
    if (an != pn || strncmp(a, p, an) != 0) return 0;
    if (i < 3) {
      if (a[an] != '.' || p[pn] != '.') return 0;
      a += an + 1;
      p += pn + 1;
    }
  }
  return 1;
}

sdint4 ipv6_is_included(const char *address, const char *pattern) {
  if (!ipv6_validate(address) || !ipv6_validate(pattern)) return 0;
  if (strcasecmp(address, pattern) == 0) return 1;
  char na[kMaxText * 2], np[kMaxText * 2];
  if (!v6_normal(address, na, sizeof na) || !v6_normal(pattern, np, sizeof np)) return 0;
  char *ga[16], *gp[16];
  sdint4 ca = split_groups(na, ga, 16), cp = split_groups(np, gp, 16);
  if (ca < 0 || cp < 0) return 0;
  // A closing "*" covers exactly one group, as "::" has been expanded before. "fe80::*" becomes
  // "fe80:0:0:0:0:0:0:*", which takes "fe80::1" but not "fe80::1:1", whose seventh group is 1.
  for (sdint4 i = 0; i < cp; i++) {
    bool last = i == cp - 1;
    if (last && strcmp(gp[i], "*") == 0) return 1;
    if (i >= ca) return 0;
    if (group_equal(ga[i], gp[i])) continue;
    if (last && strchr(gp[i], '%') != nullptr && strstr(gp[i], ga[i]) != nullptr) return 1;
    return 0;
  }
  return ca == cp ? 1 : 0;
}

sdint4 ip_is_included(const char *address, const char *pattern) {
  if (address == nullptr || pattern == nullptr) return 0;
  bool a6 = strchr(address, ':') != nullptr, p6 = strchr(pattern, ':') != nullptr;
  if (!a6 && !p6) return ipv4_is_included(address, pattern);
  if (a6 && p6) return ipv6_is_included(address, pattern);
  char mapped[kMaxText + 8];
  const char *v4 = a6 ? pattern : address;
  if (strlen(v4) >= kMaxText) return 0;
  snprintf(mapped, sizeof mapped, "%s%s", "::FFFF:", v4);
  return a6 ? ipv6_is_included(address, mapped) : ipv6_is_included(mapped, pattern);
}

// Does not check ranges or stray characters, so callers validate first. With fewer than four parts
// it returns 0 after having written those it found.
sdint4 ipv4_addr_split(const char *text, sdint4 *a, sdint4 *b, sdint4 *c, sdint4 *d) {
  sdint4 *out[4] = {a, b, c, d};
  const char *p = text;
  for (int i = 0; i < 4; i++) {
    *out[i] = atoi(p);
    if (i < 3) {
      p = strchr(p, '.');
      if (p == nullptr) return 0;
      p++;
    }
  }
  return 1;
}

sdint4 ipv4_get_broadcast_address(const char *address, const char *mask, char *out,
                                  udint4 out_cap) {
  if (out != nullptr && out_cap > 0) out[0] = 0;
  if (!ip_validate(address) || !ip_validate(mask)) return 0;
  sdint4 a[4], m[4];
  ipv4_addr_split(address, &a[0], &a[1], &a[2], &a[3]);
  ipv4_addr_split(mask, &m[0], &m[1], &m[2], &m[3]);
  udint4 av = 0, mv = 0;
  for (int i = 0; i < 4; i++) {
    av = av << 8 | static_cast<udint4>(a[i]);
    mv = mv << 8 | static_cast<udint4>(m[i]);
  }
  udint4 low = mv & (~mv + 1);  // lowest set bit; 0 for an empty mask
  udint4 host = low ? low - 1 : 0xFFFFFFFFu;
  udint4 bc = (av & mv) | host;
  char res[20];
  snprintf(res, sizeof res, "%d.%d.%d.%d", static_cast<int>(bc >> 24),
           static_cast<int>(bc >> 16 & 255), static_cast<int>(bc >> 8 & 255),
           static_cast<int>(bc & 255));
  return copy_to(out, out_cap, res, strlen(res)) ? 1 : 0;
}

// Splits at the last colon, so the colons of a bracketed IPv6 host do no harm: "[::1]:80" gives
// "::1" and 80. An IPv6 host without brackets is refused, as is a name other than localhost.
sdint4 utl_cfg_split_ip_port(const char *text, char *host_out, udint4 host_cap, udint2 *port_out) {
  if (host_out != nullptr && host_cap > 0) host_out[0] = 0;
  if (port_out != nullptr) *port_out = 0;
  if (text == nullptr || host_out == nullptr || port_out == nullptr) return COMM_EC_INVALID_INI;
  const char *colon = strrchr(text, ':');
  if (colon == nullptr || colon == text) return COMM_EC_INVALID_INI;
  const char *port = colon + 1;
  size_t pn = strlen(port);
  // Five digits at most keep pv under 100000, so the range test below sees the true value.
  if (pn < 1 || pn > 5) return COMM_EC_INVALID_INI;
  udint4 pv = 0;
  for (size_t i = 0; i < pn; i++) {
    if (!is_dig(port[i])) return COMM_EC_INVALID_INI;
    pv = pv * 10 + static_cast<udint4>(port[i] - '0');
  }
  if (pv > 65535) return COMM_EC_INVALID_INI;
  const char *h = text;
  size_t hn = static_cast<size_t>(colon - text);
  char host[kMaxText];
  if (*h == '[') {
    if (hn < 2 || h[hn - 1] != ']') return COMM_EC_INVALID_INI;
    h++;
    hn -= 2;
    if (hn >= sizeof host) return COMM_EC_INVALID_INI;
    memcpy(host, h, hn);
    host[hn] = 0;
    if (!ipv6_validate(host)) return COMM_EC_INVALID_INI;
  } else {
    if (hn >= sizeof host) return COMM_EC_INVALID_INI;
    memcpy(host, h, hn);
    host[hn] = 0;
    if (strcasecmp(host, "localhost") != 0 && !ip_validate(host)) return COMM_EC_INVALID_INI;
  }
  // The port is stored only once the host has fitted, so a failure leaves both outputs cleared.
  if (!copy_to(host_out, host_cap, host, hn)) return COMM_EC_INVALID_INI;
  *port_out = static_cast<udint2>(pv);
  return 0;
}

// Counts separators plus one, so empty parts count too: "a//b" has three.
sdint4 utl_cfg_get_ip_port_num(const char *list, udint2 *count_out) {
  *count_out = 0;
  if (list == nullptr || *list == 0) return 0;
  udint2 n = 1;
  for (const char *p = list; *p; p++) n += *p == '/';
  *count_out = n;
  return 0;
}

sdint4 utl_cfg_get_ip_port_str(const char *list, udint2 *count_out, char *slots, udint4 max_slots) {
  *count_out = 0;
  if (list == nullptr || *list == 0) return 0;
  udint2 n = 0;
  utl_cfg_get_ip_port_num(list, &n);
  // Tested before the first copy, since the loop writes n slots without looking at max_slots
  // again.
  if (n > max_slots) return COMM_EC_INVALID_INI;
  const char *p = list;
  for (udint2 i = 0; i < n; i++) {
    size_t k = strcspn(p, "/");
    if (k >= COMM_IP_PORT_SLOT) return COMM_EC_INVALID_INI;
    memcpy(slots + static_cast<size_t>(i) * COMM_IP_PORT_SLOT, p, k);
    slots[static_cast<size_t>(i) * COMM_IP_PORT_SLOT + k] = 0;
    // After the last part this steps past the NUL, but the loop ends before p is read again.
    p += k + 1;
  }
  *count_out = n;
  return 0;
}

}  // extern "C"
