// The stand-in of the client SQL lexer (zql_seams.sql_words): it cuts a text
// into the words the parameter-marker count walks, in the lexer's word
// types, and nothing more. No rewrites (quoted names keep doubled quotes),
// no hints, no q-quoted strings, no options. The lexer replaces it.
#include <string.h>

#include "base/kx_base.h"
#include "zql/src/core/zql_seam.h"

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool name_part(unsigned char c) { return name_start(c) || is_digit(c) || c == '$' || c == '#'; }

// Integers of up to 40 digits that do not fit 64 bits are decimals; longer
// ones plain words, as the lexer has them.
udbyte int_type(const char *p, size_t n) {
  while (n > 1 && *p == '0') p++, n--;
  if (n > 40) return 0;
  if (n < 19) return 1;
  if (n > 19) return 4;
  return memcmp(p, "9223372036854775807", 19) <= 0 ? 1 : 4;
}

struct cutter {
  zql_sql_word_fn fn;
  void *ctx;
  bool stopped = false;

  bool emit(const char *p, size_t n, udbyte type) {
    if (stopped) return false;
    zql_sql_word w{p, (udint4)n, type};
    if (fn(ctx, &w) != 0) stopped = true;
    return !stopped;
  }
};

// Text between open and its closing byte close (a doubled close stays
// inside): the quote, the contents (when there are any) and the closing
// quote. False for a text that ends first.
bool quoted(cutter &c, const char *&p, char close, udbyte contents_type) {
  const char *open = p++;
  const char *body = p;
  for (;;) {
    if (*p == '\0') return false;
    if (*p == close) {
      if (close != ']' && p[1] == close) {
        p += 2;
        continue;
      }
      break;
    }
    p++;
  }
  if (!c.emit(open, 1, 6)) return true;
  if (p > body && !c.emit(body, (size_t)(p - body), contents_type)) return true;
  c.emit(p, 1, 6);
  p++;
  return true;
}

}  // namespace

extern "C" sdint4 zql_seam_sql_words(const char *sql, zql_sql_word_fn fn, void *ctx) {
  cutter c{fn, ctx};
  const char *p = sql;
  while (*p != '\0' && !c.stopped) {
    const unsigned char ch = (unsigned char)*p;
    const char *start = p;
    if (is_blank(ch)) {
      c.emit(p++, 1, 7);
    } else if (ch == '-' && p[1] == '-') {
      while (*p != '\0' && *p != '\n') p++;
      c.emit(start, (size_t)(p - start), 7);
    } else if (ch == '/' && p[1] == '*') {
      sdint4 depth = 0;
      do {
        if (*p == '\0') return 0;
        if (p[0] == '/' && p[1] == '*') {
          depth++;
          p += 2;
        } else if (p[0] == '*' && p[1] == '/') {
          depth--;
          p += 2;
        } else {
          p++;
        }
      } while (depth > 0);
      c.emit(start, (size_t)(p - start), 7);
    } else if (ch == '\'') {
      if (!quoted(c, p, '\'', 5)) return 0;
    } else if (ch == '"') {
      if (!quoted(c, p, '"', 0)) return 0;
    } else if (ch == '[') {
      if (!quoted(c, p, ']', 0)) return 0;
    } else if (ch == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex((unsigned char)p[2])) {
      p += 2;
      while (is_hex((unsigned char)*p)) p++;
      c.emit(start, (size_t)(p - start), 2);
    } else if (is_digit(ch) || (ch == '.' && is_digit((unsigned char)p[1]))) {
      udbyte type = 1;
      while (is_digit((unsigned char)*p)) p++;
      const size_t int_len = (size_t)(p - start);
      if (*p == '.') {
        type = 4;
        p++;
        while (is_digit((unsigned char)*p)) p++;
      }
      if ((*p == 'e' || *p == 'E') &&
          (is_digit((unsigned char)p[1]) ||
           ((p[1] == '+' || p[1] == '-') && is_digit((unsigned char)p[2])))) {
        type = 3;
        p += 2;
        while (is_digit((unsigned char)*p)) p++;
      }
      if (type == 1) type = int_type(start, int_len);
      c.emit(start, (size_t)(p - start), type);
    } else if (ch == ':' && p[1] == '=') {
      c.emit(p, 2, 0);  // assignment in a block, not a marker
      p += 2;
    } else if (name_start(ch)) {
      while (name_part((unsigned char)*p)) p++;
      c.emit(start, (size_t)(p - start), 0);
    } else {
      c.emit(p++, 1, 0);
    }
  }
  return 1;
}
