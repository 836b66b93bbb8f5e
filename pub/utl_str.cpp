/*
 * Byte-wise helpers that measure, convert, escape, trim and test texts, without allocation or
 * shared state. Trimming and name checks rest on the small ASCII predicates at the top, which do
 * not depend on the locale. Calls that copy into a sized buffer refuse a text that does not fit
 * instead of shortening it, while the in-place ones rely on the caller's buffer bounds.
 */
#include "pub/utl_str.h"

#include <string.h>
#include <strings.h>

#include "base/kx_base.h"
#include "err/kxerr.h"

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

udint4 kx_mb_len(const char *text, sdint4 wide) {
  if (text == nullptr) return 0;
  if (!wide) return static_cast<udint4>(strlen(text));
  // Steps in pairs so that a zero byte inside a UTF-16 unit does not end the text: 41 00 00 00
  // gives 2.
  udint4 n = 0;
  while (text[n] != '\0' || text[n + 1] != '\0') n += 2;
  return n;
}

void kx_mb_set_end(char *text, udint4 len, sdint4 wide) {
  if (text == nullptr) return;
  text[len] = '\0';
  if (wide) text[len + 1] = '\0';
}

char *kx_strupr(char *text) {
  if (text == nullptr) return nullptr;
  for (char *p = text; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

sdint4 kxupper(sdint4 c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

sdint4 kx_strncmp_ncs(void *ctx, const char *a, const char *b, udint4 n) {
  // Equal pointers cover two nulls, so below at most one side is null.
  if (n == 0 || a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  return strncasecmp(a, b, n);
}

sdint4 dup_chr(const char *src, char *dst, udint4 dst_size, char ch) {
  if (dst == nullptr || dst_size == 0) return EC_STR_TRUNCATED;
  udint4 n = 0;
  for (const char *p = src ? src : ""; *p; p++) {
    udint4 need = (*p == ch) ? 2 : 1;
    // Using >= keeps a byte for the NUL: "a'b" with the quote doubled needs 5 bytes and returns 4,
    // and a 4-byte buffer fails.
    if (n + need >= dst_size) {
      dst[0] = '\0';
      return EC_STR_TRUNCATED;
    }
    dst[n++] = *p;
    if (*p == ch) dst[n++] = ch;
  }
  dst[n] = '\0';
  return static_cast<sdint4>(n);
}

sdint4 str_from_int(sdint4 value, udint4 limit, char *buf, udint4 *len_out) {
  // Fits the longest text, "-2147483648".
  char tmp[11];
  udint4 n = 0;
  // Negating as unsigned avoids the overflow that -2147483648 would cause in sdint4.
  udint4 mag = value < 0 ? 0u - static_cast<udint4>(value) : static_cast<udint4>(value);
  do {
    tmp[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (value < 0) tmp[n++] = '-';
  udint4 room = limit < 11 ? limit : 11;
  if (n > room || buf == nullptr) return EC_DATA_LOSE;
  // Digits were produced lowest first, so they are copied in reverse.
  for (udint4 i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
  if (len_out != nullptr) *len_out = n;
  return EC_SUCCESS;
}

char *utl_trim_space_left(const char *text, udint4 len) {
  if (text == nullptr) return nullptr;
  udint4 i = 0;
  while (i < len && is_space(text[i])) i++;
  return const_cast<char *>(text + i);
}

// last is the address of the final character, not of a terminator; a NUL, when written, lands at
// or before last.
char *utl_trim_space_right(char *start, char *last) {
  if (start == nullptr || last == nullptr || last < start) return start;
  if (!is_space(*last)) return start;
  char *p = last;
  while (p >= start && is_space(*p)) {
    // Stops at start before stepping back, so p never points in front of the text.
    if (p == start) {
      *p = '\0';
      return start;
    }
    p--;
  }
  p[1] = '\0';
  return start;
}

sdint4 utl_trunc_str_ex(const char *text, char *out, udint4 out_size, udint4 len, udint4 *out_len) {
  if (out_len != nullptr) *out_len = 0;
  if (out == nullptr || out_size == 0) return EC_STR_TRUNCATED;
  // A null text counts as empty; otherwise len bytes must be readable, as a NUL does not end the
  // scan.
  udint4 b = 0, e = text ? len : 0;
  while (b < e && is_space(text[b])) b++;
  while (e > b && is_space(text[e - 1])) e--;
  if (e - b >= out_size) {
    out[0] = '\0';
    return EC_STR_TRUNCATED;
  }
  if (e > b) memcpy(out, text + b, e - b);
  out[e - b] = '\0';
  if (out_len != nullptr) *out_len = e - b;
  return EC_SUCCESS;
}

sdint4 utl_check_line_break(const char *text, udint4 len) {
  if (text == nullptr) return 1;
  return memchr(text, '\n', len) == nullptr ? 1 : 0;
}

udint4 utl_get_chr_count(const char *text, udint4 len, char byte) {
  if (text == nullptr) return 0;
  udint4 n = 0;
  for (udint4 i = 0; i < len; i++) n += text[i] == byte;
  return n;
}

sdint4 utl_is_valid_db_or_ins_name(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (!is_alpha(name[0]) && name[0] != '_' && name[0] != '$') return 0;
  for (const char *p = name + 1; *p; p++)
    if (!is_alpha(*p) && !is_digit(*p) && *p != '_' && *p != '$') return 0;
  return 1;
}

sdint4 utl_str_is_digit_include_and_sign(const char *text) {
  if (text == nullptr) return 0;
  if (*text == '\0') return 1;
  const char *p = text;
  if (*p == '+' || *p == '-') p++;
  int dots = 0, digits = 0;
  for (; *p; p++) {
    if (is_digit(*p)) {
      digits++;
    } else if (*p == '.' && dots == 0) {
      dots++;
    } else {
      return 0;
    }
  }
  // Signs and dots alone fail: "+" and "." give 0, while "5." and "-.5" give 1.
  return digits > 0 ? 1 : 0;
}

sdint4 utl_is_id_in(udint4 n, const udint2 *ids, udint2 id) {
  if (ids == nullptr) return 0;
  for (udint4 i = 0; i < n; i++)
    if (ids[i] == id) return 1;
  return 0;
}
