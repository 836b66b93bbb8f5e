// The client SQL lexer. See clex.h and docs/sql.md, "The lexer".
//
// One pass over the text. At each position of the initial state the first
// byte picks the few rules that can start there, and of those the longest
// match is taken (the first listed on a tie). Constructs that span several
// rules (comments, hints, strings, quoted names) collect their text in the
// literal buffer until their end, in a state of their own.
#include "zql/src/sql/clex.h"

#include <string.h>

#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "pub/mbs/kx_cvt.h"

namespace {

// ---- byte classes ---------------------------------------------------------------

enum : udbyte {
  C_SPACE = 1,  // space, tab, form feed, CR, LF
  C_BLANK = 2,  // space, tab, form feed
  C_NL = 4,     // CR, LF
  // May start a name: ASCII letters, "_", "#", "$" and the bytes from 0x80 up.
  C_NSTART = 8,
  C_DIGIT = 16,
  C_OP = 32,
  C_HEX = 64,
  C_PUNCT = 128,  // ( ) , ; ] { } ~ . :
};

// Class bits of each byte value, filled at compile time. A byte may hold several: "7" is C_DIGIT
// and C_HEX, "b" is C_NSTART and C_HEX. Quotes, the backslash, "[" and NUL have none, so a skip
// over any class stops at the end of the text.
struct classes {
  udbyte t[256];
  constexpr classes() : t{} {
    t[(udbyte)' '] = t[(udbyte)'\t'] = t[(udbyte)'\f'] = C_SPACE | C_BLANK;
    t[(udbyte)'\r'] = t[(udbyte)'\n'] = C_SPACE | C_NL;
    for (int c = 'a'; c <= 'z'; c++) t[c] |= C_NSTART;
    for (int c = 'A'; c <= 'Z'; c++) t[c] |= C_NSTART;
    // Bytes of multibyte characters count as name characters, so such names stay whole without a
    // look at the code page.
    for (int c = 0x80; c <= 0xFF; c++) t[c] |= C_NSTART;
    t[(udbyte)'_'] |= C_NSTART;
    t[(udbyte)'#'] |= C_NSTART;
    t[(udbyte)'$'] |= C_NSTART;
    for (int c = '0'; c <= '9'; c++) t[c] |= C_DIGIT | C_HEX;
    for (int c = 'a'; c <= 'f'; c++) t[c] |= C_HEX;
    for (int c = 'A'; c <= 'F'; c++) t[c] |= C_HEX;
    for (const char *p = "!%&*+-/<=>?@^|"; *p; p++) t[(udbyte)*p] |= C_OP;
    for (const char *p = "(),;]{}~.:"; *p; p++) t[(udbyte)*p] |= C_PUNCT;
  }
};
constexpr classes kCls;

// The cast matters: where char is signed, a byte from 0x80 up would otherwise give a negative
// index.
inline bool is(char c, udbyte cls) { return (kCls.t[(udbyte)c] & cls) != 0; }
inline bool is_nchar(char c) { return is(c, C_NSTART | C_DIGIT); }
inline char up(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// The upper-case keyword kw at p, in either case (the text is NUL-ended, so
// a mismatch stops before its end).
bool kw_at(const char *p, const char *kw) {
  // Matches a prefix only: "TOP" also matches at the start of "TOPIC", so callers test what
  // follows. kw must be given in upper case, as only the text is folded.
  for (; *kw; p++, kw++)
    if (up(*p) != *kw) return false;
  return true;
}

const char *skip(const char *p, udbyte cls) {
  while (is(*p, cls)) p++;
  return p;
}

// ---- the scanner ----------------------------------------------------------------

struct scanner {
  // Settings, literal buffer, error fields and word list all live in the context; the scanner
  // itself adds only its position. A method that returns 0 has left p behind what it consumed.
  clex_ctx *c;
  const char *base;
  const char *p;  // current position; *end == '\0'
  const char *end;

  // The line is counted from the text before p, so callers that search ahead move p before they
  // fail. Only "\n" counts as a line end, and the column is left at 0. A message too long for
  // err_msg is cut.
  sdint4 fail(sdint4 code, const char *msg) {
    c->err_code = code;
    size_t n = strlen(msg);
    if (n >= sizeof c->err_msg) n = sizeof c->err_msg - 1;
    memcpy(c->err_msg, msg, n);
    c->err_msg[n] = '\0';
    sdint4 line = 1;
    for (const char *q = base; q < p; q++)
      if (*q == '\n') line++;
    c->err_line = line;
    c->err_col = 0;
    return code;
  }
  sdint4 no_mem() { return fail(CLEX_ERR_NO_MEM, "Out of memory"); }

  // Appends one word (sqlword_lst_add_type).
  sdint4 add(const char *text, size_t len, udbyte type) {
    // Keeps len within udint4, the type of the length stored in the word.
    if (len > 0xFFFFFFFEu) return no_mem();
    // The word and its text share one allocation, the text right behind the struct. Both live as
    // long as the heap, independent of the input and of the literal buffer.
    auto *w =
        static_cast<sqlword *>(clex_mem_heap_alloc(c->env, c->heap, sizeof(sqlword) + len + 1));
    if (w == nullptr) return no_mem();
    w->text = reinterpret_cast<char *>(w + 1);
    if (len) memcpy(w->text, text, len);
    w->text[len] = '\0';
    w->len = (udint4)len;
    w->type = type;
    w->next = nullptr;
    sqlword_lst *l = c->lst;
    // Linked at the tail, so list order is text order; prev is kept for unlinking and for walking
    // back.
    w->prev = l->last;
    if (l->last)
      l->last->next = w;
    else
      l->first = w;
    l->last = w;
    l->count++;
    // A range test: it relies on SQLWORD_INT to SQLWORD_STR being numbered without a gap for other
    // types.
    if (type >= SQLWORD_INT && type <= SQLWORD_STR) c->n_const++;
    return 0;
  }
  sdint4 add_to(const char *to, udbyte type) {
    sdint4 rc = add(p, (size_t)(to - p), type);
    p = to;
    return rc;
  }

  // ---- literal buffer ----
  void lit_reset() { c->lit_len = 0; }
  sdint4 lit_add(const char *s, size_t n) {
    // The ">=" keeps one byte spare at all times. Growth is in whole steps and greater than n: up
    // to step - 1 bytes add one step, exactly step bytes add two. The old buffer is not given
    // back; it stays in the heap.
    if ((size_t)c->lit_len + n >= c->lit_cap) {
      const size_t step = CLEX_LIT_INLINE;
      size_t grow = n <= step - 1 ? step : (n / step + 1) * step;
      size_t cap = (size_t)c->lit_cap + grow;
      if (cap > 0xFFFFFFFFu) return no_mem();
      auto *b = static_cast<char *>(clex_mem_heap_alloc(c->env, c->heap, cap));
      if (b == nullptr) return no_mem();
      memcpy(b, c->lit, c->lit_len);
      c->lit = b;
      c->lit_cap = (udint4)cap;
    }
    memcpy(c->lit + c->lit_len, s, n);
    c->lit_len += (udint4)n;
    return 0;
  }
  sdint4 lit_set(const char *s) {
    lit_reset();
    return lit_add(s, strlen(s));
  }
  // Appends from p up to to and moves there.
  sdint4 lit_to(const char *to) {
    sdint4 rc = lit_add(p, (size_t)(to - p));
    p = to;
    return rc;
  }
  // Splits a quoted construct into opening mark, contents and closing mark: 'ab' becomes the words
  // ', ab and '. Joining the words puts the marks back, while the contents can be read or replaced
  // alone.
  sdint4 three(const char *open, udbyte open_type, udbyte mid_type, const char *close) {
    sdint4 rc = add(open, strlen(open), open_type);
    if (rc == 0) rc = add(c->lit, c->lit_len, mid_type);
    if (rc == 0) rc = add(close, strlen(close), open_type);
    return rc;
  }

  // "'", blanks, one newline, spaces, "'" at p: the end of the match, or null.
  const char *continuation(const char *q) const {
    // Matches the gap in a string continued on another line, as in 'ab' newline 'cd', starting at
    // the quote after ab and ending past the quote before cd. Only blanks may come before the
    // first newline; after it any white space may follow, further newlines included.
    if (*q != '\'') return nullptr;
    q = skip(q + 1, C_BLANK);
    if (!is(*q, C_NL)) return nullptr;
    q = skip(q + 1, C_SPACE);
    return *q == '\'' ? q + 1 : nullptr;
  }

  // ---- number rules 15 to 19 ----
  sdint4 integer(const char *to) {
    // Leading zeros are dropped but one digit stays: 007 gives 7 and 000 gives 0. The word can
    // therefore be shorter than the source text.
    const char *s = p;
    while (to - s > 1 && *s == '0') s++;
    const size_t n = (size_t)(to - s);
    udbyte type;
    // Up to 18 digits fit a signed 64-bit integer. At 19 digits the byte compare with its maximum
    // is a numeric compare, because the lengths are equal: a last digit of 8 instead of 7 makes a
    // SQLWORD_DEC. Above 40 digits the text goes out as written, zeros included, as a
    // SQLWORD_NORMAL.
    if (n <= 18)
      type = SQLWORD_INT;
    else if (n == 19)
      type = memcmp(s, "9223372036854775807", 19) > 0 ? SQLWORD_DEC : SQLWORD_INT;
    else if (n <= 40)
      type = SQLWORD_DEC;
    else
      return add_to(to, SQLWORD_NORMAL);
    p = to;
    return add(s, n, type);
  }
  sdint4 number() {
    const char *q = p;
    // Needs a hex digit after the x; without one, "0xg" becomes the number 0 and the name xg.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && is(q[2], C_HEX))
      return add_to(skip(q + 2, C_HEX), SQLWORD_HEX);
    const char *d = skip(q, C_DIGIT);  // end of the leading digits (may be q)
    // Keeps a range apart: "1..5" gives 1, ".." and 5, where the point rule below would take "1."
    // first.
    if (d > q && d[0] == '.' && d[1] == '.') return integer(d);
    const char *m = d;  // end of the mantissa
    bool point = false;
    // "1." is a number by itself, but a leading point needs a digit after it, as in ".5".
    if (*m == '.' && (d > q || is(m[1], C_DIGIT))) {
      point = true;
      m = skip(m + 1, C_DIGIT);
    }
    if (*m == 'e' || *m == 'E') {
      // The exponent counts only if a digit follows its optional sign: "1e+5" is one
      // SQLWORD_FLOAT, while "1e" falls through and gives 1 and the name e.
      const char *e = m + 1;
      if (*e == '+' || *e == '-') e++;
      if (is(*e, C_DIGIT)) return add_to(skip(e, C_DIGIT), SQLWORD_FLOAT);
    }
    // The limit of 100 counts all characters, the point among them.
    if (point) return add_to(m, m - p <= 100 ? SQLWORD_DEC : SQLWORD_NORMAL);
    return integer(d);
  }

  // ---- keyword rules 24 to 26: kw1, separators, kw2 ----
  // The end of the longest match, or null.
  const char *multi(const char *q, const char *kw2) const {
    // Walks the separators after the first keyword: white space and line comments opened by "--"
    // or "//". kw2 is tried at each position once a separator has been seen, so "STARTWITH" does
    // not match here.
    const size_t n2 = strlen(kw2);
    const char *best = nullptr;
    bool active = false, comment = false;
    for (const char *i = q;; i++) {
      if (comment) active = true;
      // Inside a line comment kw2 is tried as well, and a later match replaces an earlier one. In
      // "START --WITH", newline, "WITH" the first hit lies in the comment, the second after it,
      // and the second is returned.
      if (active && kw_at(i, kw2)) best = i + n2;
      if (*i == '\0') break;
      if (comment) {
        if (is(*i, C_NL)) comment = false;  // the newline is a separator itself
        continue;
      }
      if (!active && i != q) break;
      if (is(*i, C_SPACE)) {
        active = true;
        continue;
      }
      if ((i[0] == '-' && i[1] == '-') || (i[0] == '/' && i[1] == '/')) {
        comment = true;
        // Steps over the second mark of the pair, so the comment's text starts on the next turn.
        i++;
        continue;
      }
      break;
    }
    return best;
  }

  // ---- rules 27 to 30: ":" NEW|OLD "." name ----
  const char *new_old(const char *q) const {
    // White space may stand around each part, so ": new . id" is one word. The name may be
    // double-quoted, but then it must start with a C_NSTART byte and hold name characters only;
    // otherwise there is no match and the caller takes the colon by itself.
    q = skip(q + 1, C_SPACE);
    if (!kw_at(q, "NEW") && !kw_at(q, "OLD")) return nullptr;
    q = skip(q + 3, C_SPACE);
    if (*q != '.') return nullptr;
    q = skip(q + 1, C_SPACE);
    if (is(*q, C_NSTART)) {
      while (is_nchar(*++q)) {
      }
      return q;
    }
    if (*q == '"' && is(q[1], C_NSTART)) {
      q += 2;
      while (is_nchar(*q)) q++;
      return *q == '"' ? q + 1 : nullptr;
    }
    return nullptr;
  }

  // TOP n [, m] and FETCH FIRST n.
  const char *top(const char *q) const {
    // The white space test keeps "TOPIC" a plain name. q[3] is readable because the caller has
    // matched three characters before it.
    if (!is(q[3], C_SPACE)) return nullptr;
    q = skip(q + 3, C_SPACE);
    if (!is(*q, C_DIGIT)) return nullptr;
    // Without a second number the match ends here, with the white space after the first number
    // inside it: "TOP 10 x" gives "TOP 10 " and x. "TOP 10, 5" is one word up to the 5.
    q = skip(skip(q, C_DIGIT), C_SPACE);
    if (*q == ',') {
      const char *r = skip(q + 1, C_SPACE);
      if (is(*r, C_DIGIT)) return skip(r, C_DIGIT);
    }
    return q;
  }
  // Unlike top, the match ends right after the digits, and white space is required between all
  // three parts.
  const char *fetch_first(const char *q) const {
    if (!is(q[5], C_SPACE)) return nullptr;
    q = skip(q + 5, C_SPACE);
    if (!kw_at(q, "FIRST") || !is(q[5], C_SPACE)) return nullptr;
    q = skip(q + 5, C_SPACE);
    return is(*q, C_DIGIT) ? skip(q, C_DIGIT) : nullptr;
  }

  // Takes the plain name first, then lets a phrase win if it is longer. "STARTED" stays a name
  // because multi finds no separator after START; "START WITH" becomes one word.
  sdint4 name() {
    const char *q = p + 1;
    while (is_nchar(*q)) q++;
    const char *best = q;
    const char *m = nullptr;
    const char u = up(*p);
    if (u == 'S' && kw_at(p, "START"))
      m = multi(p + 5, "WITH");
    else if (u == 'P' && kw_at(p, "PACKAGE"))
      m = multi(p + 7, "BODY");
    else if (u == 'T' && kw_at(p, "TYPE"))
      m = multi(p + 4, "BODY");
    else if (u == 'T' && kw_at(p, "TOP"))
      m = top(p);
    else if (u == 'F' && kw_at(p, "FETCH"))
      m = fetch_first(p);
    if (m != nullptr && m > best) best = m;
    return add_to(best, SQLWORD_NORMAL);
  }

  // ---- operators (rule 14, step 5) ----
  sdint4 op() {
    // An operator followed by a byte outside C_OP is complete, which spares the table search for
    // "a=1".
    if (!is(p[1], C_OP)) return add_to(p + 1, SQLWORD_NORMAL);
    static const char kTwo[][3] = {"++", "--", "<<", ">>", "<=", ">=", "==", "=>", "!=", "<>",
                                   "*=", "/=", "%=", "+=", "|=", "-=", "&=", "^=", "&&", "||"};
    for (const auto &t : kTwo) {
      if (p[0] == t[0] && p[1] == t[1]) {
        // The two three-byte operators, "<<=" and ">>=". Any pair absent from the table is split:
        // "=-" gives "=" and then "-".
        if ((t[0] == '<' || t[0] == '>') && t[1] == t[0] && p[2] == '=')
          return add_to(p + 3, SQLWORD_NORMAL);
        return add_to(p + 2, SQLWORD_NORMAL);
      }
    }
    return add_to(p + 1, SQLWORD_NORMAL);
  }

  // White space may stand between the percent sign and the attribute name, and it becomes part of
  // the word. With no attribute name, "%=" and a plain "%" are left to op().
  sdint4 percent() {  // rule 20, else an operator
    static const char *const kAttr[] = {"TOOMANYROWS", "ROWCOUNT", "ISOPEN", "FOUND",
                                        "NOTFOUND",    "TYPE",     "ROWTYPE"};
    const char *q = skip(p + 1, C_SPACE);
    const char *best = nullptr;
    for (const char *a : kAttr)
      if (kw_at(q, a) && (best == nullptr || q + strlen(a) > best)) best = q + strlen(a);
    return best ? add_to(best, SQLWORD_NORMAL) : op();
  }

  // ---- the states of the multi-rule constructs ----
  sdint4 block_comment() {  // after "/*"
    c->comment_depth = 0;
    lit_set("/*");
    p += 2;
    for (;;) {
      const char ch = *p;
      if (ch == '\0') return fail(CLEX_ERR_COMMENT, "Comment not terminated properly");
      sdint4 rc;
      if (ch == '/' && p[1] == '*') {
        if (c->nested_comments) {
          c->comment_depth++;
          rc = lit_to(p + 2);
        } else {
          rc = lit_to(p + 1);
        }
      } else if (ch == '*') {
        const char *q = p;
        while (*q == '*') q++;
        if (*q == '/') {
          p = q + 1;
          rc = lit_add("*/", 2);
          if (rc) return rc;
          if (c->comment_depth > 0 && c->nested_comments) {
            c->comment_depth--;
            continue;
          }
          return add(c->lit, c->lit_len, SQLWORD_COMMENT);
        }
        rc = lit_to(p + 1);
      } else if (ch == '/') {
        rc = lit_to(p + 1);
      } else {
        const char *q = p + 1;
        while (*q && *q != '*' && *q != '/') q++;
        rc = lit_to(q);
      }
      if (rc) return rc;
    }
  }

  sdint4 hint() {  // after "/*+"
    lit_set("/*+");
    p += 3;
    for (;;) {
      const char ch = *p;
      if (ch == '\0') return fail(CLEX_ERR_COMMENT, "Comment not terminated properly");
      sdint4 rc;
      if (ch == '*') {
        const char *q = p;
        while (*q == '*') q++;
        if (*q == '/') {
          if ((rc = lit_to(q + 1)) != 0) return rc;
          return add(c->lit, c->lit_len, SQLWORD_NORMAL);
        }
        rc = lit_to(p + 1);
      } else if (ch == '/') {
        rc = lit_to(p + 1);
      } else {
        const char *q = p + 1;
        while (*q && *q != '*' && *q != '/') q++;
        rc = lit_to(q);
      }
      if (rc) return rc;
    }
  }

  // Bit and hexadecimal strings, after B' or X'.
  sdint4 bit_hex(bool bit) {
    // The whole literal is one word, with prefix, quotes and any continuation gap in it; a
    // lower-case prefix is stored in upper case. The digits are not checked: anything up to the
    // next quote is taken.
    lit_set(bit ? "B'" : "X'");
    p += 2;
    for (;;) {
      if (*p == '\0')
        return bit ? fail(CLEX_ERR_BIT_STR, "Bit string not terminated properly")
                   : fail(CLEX_ERR_HEX_STR, "Hexadecimal integer not terminated properly");
      sdint4 rc;
      if (*p == '\'') {
        if (const char *q = continuation(p)) {
          rc = lit_to(q);
        } else {
          if ((rc = lit_to(p + 1)) != 0) return rc;
          return add(c->lit, c->lit_len, SQLWORD_NORMAL);
        }
      } else {
        const char *q = strchr(p, '\'');
        // With no quote left, p goes to the end, and the next turn reports the failure with the
        // last line as its position.
        rc = lit_to(q ? q : end);
      }
      if (rc) return rc;
    }
  }

  // Collects the raw contents, doubled quotes and backslashes included; decoding waits until the
  // end is known.
  sdint4 string() {  // after "'"
    c->str_continued = 0;
    lit_reset();
    p++;
    for (;;) {
      const char ch = *p;
      sdint4 rc;
      if (ch == '\0') return fail(CLEX_ERR_STR, "String  not terminated properly");
      if (ch == '\'') {
        if (const char *q = continuation(p)) {
          // The gap with its two quotes goes into the buffer as written, so the joined words still
          // form a valid continued string.
          c->str_continued = 1;
          rc = lit_to(q);
        } else if (p[1] == '\'') {
          rc = lit_to(p + 2);
        } else {
          p++;
          // A continued string is neither decoded nor typed SQLWORD_STR, so it does not count in
          // n_const.
          if (c->str_continued) return three("'", SQLWORD_NORMAL, SQLWORD_NORMAL, "'");
          unescape();
          return three("'", SQLWORD_QUOTE, SQLWORD_STR, "'");
        }
      } else if (ch == '\\') {
        // With escapes on, the backslash and the next byte are taken together, so that \' does not
        // end the string. With escapes off it is an ordinary character.
        if (c->escape == 1) {
          // Taking two bytes here would carry p past the closing NUL.
          if (p[1] == '\0') {
            p++;
            return fail(CLEX_ERR_STR, "String  not terminated properly");
          }
          rc = lit_to(p + 2);
        } else {
          rc = lit_to(p + 1);
        }
      } else {
        const char *q = p + 1;
        while (*q && *q != '\'' && *q != '\\') q++;
        rc = lit_to(q);
      }
      if (rc) return rc;
    }
  }

  // The contents end at "]" directly followed by a quote. A "]" found earlier is held back until
  // the next byte shows which case applies.
  sdint4 q_quote() {  // after q'[
    lit_reset();
    p += 3;
    for (;;) {
      const char *q = strchr(p, ']');
      if (q == nullptr) {
        p = end;
        return fail(CLEX_ERR_STR, "String  not terminated properly");
      }
      sdint4 rc = lit_to(q);
      if (rc) return rc;
      p++;  // the "]", pending
      if (*p == '\0') return fail(CLEX_ERR_STR, "String  not terminated properly");
      if (*p == '\'') {
        p++;
        unescape();
        return three("q'[", SQLWORD_QUOTE, SQLWORD_STR, "]'");
      }
      if (*p == ']') {
        p++;
        // Two brackets in a row are stored as one.
        rc = lit_add("]", 1);
      } else {
        // A single bracket inside the text belongs to the contents: "a]b" is kept whole, and the
        // scan goes on behind it.
        rc = lit_add("]", 1);
        const char *r = p;
        while (*r && *r != '\'' && *r != ']') r++;
        if (rc == 0) rc = lit_to(r);
      }
      if (rc) return rc;
    }
  }

  // Double-quoted (bq false) or backquoted names.
  sdint4 quoted_name(bool bq) {
    // Backquoted names leave as double-quoted ones, so the contents are rewritten on the way to
    // suit the new marks.
    lit_reset();
    p++;
    const char close = bq ? '`' : '"';
    for (;;) {
      const char ch = *p;
      sdint4 rc;
      if (ch == '\0') return fail(CLEX_ERR_IDENT, "Identifier not terminated properly");
      if (ch == close) {
        if (p[1] == close) {
          // A doubled backquote becomes one, since it needs no doubling between double quotes. A
          // doubled double quote stays doubled in a name, where it still stands between double
          // quotes, and becomes one when the text is taken as a string.
          rc = (bq || c->dq_strings) ? lit_add(p, 1) : lit_add(p, 2);
          p += 2;
        } else {
          p++;
          // Comes before the length test, so a double-quoted string may be empty or longer than
          // 128 bytes.
          if (!bq && c->dq_strings) return three("'", SQLWORD_QUOTE, SQLWORD_NORMAL, "'");
          // Measures the stored bytes, so a doubled quote counts as two and a multibyte character
          // as its number of bytes.
          if (c->lit_len == 0 || c->lit_len > 128)
            return fail(CLEX_ERR_IDENT_LEN, "Invalid length for identifier");
          return three("\"", SQLWORD_QUOTE, SQLWORD_NORMAL, "\"");
        }
      } else if (bq && ch == '"') {
        // `a"b` becomes "a""b"; left single, the quote would end the name early.
        rc = lit_add("\"\"", 2);
        p++;
      } else if (ch == '\\') {
        rc = lit_to(p + 1);
      } else {
        const char *q = p + 1;
        while (*q && *q != close && *q != '\\' && !(bq && *q == '"')) q++;
        rc = lit_to(q);
      }
      if (rc) return rc;
    }
  }

  // The first "]" ends the name; there is no way to write one inside it.
  sdint4 bracket() {
    lit_reset();
    p++;
    const char *q = strchr(p, ']');
    if (q == nullptr) {
      p = end;
      return fail(CLEX_ERR_IDENT, "Identifier not terminated properly");
    }
    sdint4 rc = lit_to(q);
    p++;
    return rc ? rc : three("[", SQLWORD_QUOTE, SQLWORD_NORMAL, "]");
  }

  // Unescaping of string contents (clex_scanstr), in place.
  void unescape() {
    // Works in place because each escape only shortens the text. With escapes off the contents
    // stay raw, so a doubled quote remains two characters.
    if (c->escape != 1 || c->lit_len == 0) return;
    char *s = c->lit;
    udint4 len = c->lit_len, off = 0;
    while (off < len) {
      const udint4 rem = len - off;
      // Steps over whole multibyte characters, because in code pages such as GBK a trailing byte
      // can have the value of a backslash. Code page 0 treats each byte as a character.
      sdint4 m = c->code_page ? kx_mbchar_len_rem(c->code_page, (const udbyte *)s + off, rem) : 1;
      if (m >= 2) {
        // A character cut off by the end of the text must not carry off past len.
        off += (udint4)m < rem ? (udint4)m : rem;
        continue;
      }
      const char ch = s[off];
      // A backslash or quote as the very last byte has no partner and is kept.
      if ((ch == '\'' || ch == '\\') && off + 1 < len) {
        if (ch == '\\') {
          const char n = s[off + 1];
          // \0 puts a NUL byte into the word, so its length must come from len, not strlen. A
          // letter with no meaning of its own stands for itself: \q gives q.
          s[off] = n == '0'   ? '\0'
                   : n == 'b' ? '\b'
                   : n == 'n' ? '\n'
                   : n == 'r' ? '\r'
                   : n == 't' ? '\t'
                              : n;
        }
        // For the four bytes a, \, n, b at off 1, the newline is already in place and one byte
        // moves from 3 to 2, leaving len 3. The step after it passes the decoded byte, so a
        // decoded backslash is not read again.
        memmove(s + off + 1, s + off + 2, len - off - 2);
        len--;
      }
      off++;
    }
    c->lit_len = len;
  }

  // One step of the initial state.
  sdint4 step() {
    // Each successful step consumes at least one byte, which is what ends the loop in clex_scan.
    // Case order matters: comments are recognised before op() could take their marks as operators.
    const char ch = *p;
    switch (ch) {
      case '-':
      case '/':
        if (p[1] == ch) {
          const char *q = p + 2;
          while (*q && !is(*q, C_NL)) q++;
          // Stops before the newline, which then becomes a word of its own.
          return add_to(q, SQLWORD_COMMENT);
        }
        if (ch == '/' && p[1] == '*') return p[2] == '+' ? hint() : block_comment();
        return op();
      case '\'':
        return string();
      case '"':
        return quoted_name(false);
      case '`':
        return c->bquote == 1 ? quoted_name(true) : add_to(p + 1, SQLWORD_NORMAL);
      case '[':
        return bracket();
      case '%':
        return percent();
      case '@':
        if (p[1] == '@' && is(p[2], C_NSTART)) {
          const char *q = p + 3;
          while (is_nchar(*q)) q++;
          // The limit of 128 includes the two "@" signs.
          if (q - p > 128) {
            p = q;
            return fail(CLEX_ERR_IDENT_LEN, "Invalid length for identifier");
          }
          return add_to(q, SQLWORD_NORMAL);
        }
        return op();
      case ':':
        // Tried first because it is the longest rule starting with a colon; ":=", "::" and the
        // lone colon follow.
        if (const char *q = new_old(p)) return add_to(q, SQLWORD_NORMAL);
        if (p[1] == '=' || p[1] == ':') return add_to(p + 2, SQLWORD_NORMAL);
        return add_to(p + 1, SQLWORD_NORMAL);
      case '.':
        if (is(p[1], C_DIGIT)) return number();
        if (p[1] == '.' || p[1] == '*') return add_to(p + 2, SQLWORD_NORMAL);
        return add_to(p + 1, SQLWORD_NORMAL);
      case 'B':
      case 'b':
      case 'X':
      case 'x':
        // The quote must follow the letter directly; "b 'x'" is a name, white space and a string.
        if (p[1] == '\'') return bit_hex(up(ch) == 'B');
        return name();
      case 'Q':
      case 'q':
        if (p[1] == '\'' && p[2] == '[') return q_quote();
        return name();
      default:
        break;
    }
    // White space goes out byte by byte as SQLWORD_COMMENT, so joining the list restores it and
    // unlink_comments removes it together with real comments.
    if (is(ch, C_SPACE)) return add_to(p + 1, SQLWORD_COMMENT);
    if (is(ch, C_DIGIT)) return number();
    if (is(ch, C_NSTART)) return name();
    if (is(ch, C_OP)) return op();
    return add_to(p + 1, SQLWORD_NORMAL);  // punctuation and any other byte
  }
};

}  // namespace

// ---- building blocks ------------------------------------------------------------

extern "C" void clex_error_init(clex_ctx *ctx) {
  ctx->err_code = 0;
  ctx->err_line = 0;
  ctx->err_col = 0;
  ctx->err_msg[0] = '\0';
}

extern "C" void clex_init(rt_env *env, clex_ctx *ctx, mem_heap *heap, sdint4 escape,
                          sdint4 code_page, sdint4 nested_comments, sdint4 bquote,
                          sdint4 dq_strings) {
  ctx->env = env;
  ctx->heap = heap;
  ctx->escape = escape;
  ctx->code_page = code_page;
  ctx->nested_comments = nested_comments;
  ctx->bquote = bquote;
  ctx->dq_strings = dq_strings;
  ctx->n_const = 0;
  ctx->comment_depth = 0;
  ctx->str_continued = 0;
  // Points into the context itself, so a context must not be copied or moved while in use.
  ctx->lit = ctx->lit_inline;
  ctx->lit_len = 0;
  ctx->lit_cap = CLEX_LIT_INLINE;
  ctx->input = nullptr;
  ctx->input_len = 0;
  // May come back null; clex_scan and lex test for that, as clex_init returns nothing.
  ctx->lst = static_cast<sqlword_lst *>(clex_mem_heap_alloc(env, heap, sizeof(sqlword_lst)));
  if (ctx->lst) {
    ctx->lst->count = 0;
    ctx->lst->first = ctx->lst->last = nullptr;
  }
  clex_error_init(ctx);
}

// The text is not copied: it must outlive the scan and have a NUL at sql[len], since the rules
// look ahead until they meet it. A text that is too long is reported by the return value only;
// err_code is not set.
extern "C" sdint4 clex_scanner_init(const char *sql, size_t len, clex_ctx *ctx) {
  if (len > CLEX_TEXT_MAX - 10) return CLEX_ERR_TOO_LONG;
  ctx->input = sql;
  ctx->input_len = len;
  ctx->lit = ctx->lit_inline;
  ctx->lit_len = 0;
  ctx->lit_cap = CLEX_LIT_INLINE;
  return 0;
}

// Stops at the first error. Words added before it stay in the list, and the error fields describe
// the place.
extern "C" sdint4 clex_scan(clex_ctx *ctx) {
  if (ctx->lst == nullptr) {
    ctx->err_code = CLEX_ERR_NO_MEM;
    return CLEX_ERR_NO_MEM;
  }
  scanner s{ctx, ctx->input, ctx->input, ctx->input + ctx->input_len};
  while (s.p < s.end) {
    sdint4 rc = s.step();
    if (rc != 0) return rc;
  }
  return 0;
}

// Lets go of the input and of a grown literal buffer, whose memory belongs to the heap. The words
// hold their own copies, so the list stays usable.
extern "C" void clex_scanner_deinit(clex_ctx *ctx) {
  ctx->lit = ctx->lit_inline;
  ctx->lit_len = 0;
  ctx->lit_cap = CLEX_LIT_INLINE;
  ctx->input = nullptr;
  ctx->input_len = 0;
}

// ---- entry points ---------------------------------------------------------------

namespace {

// Lexes sql into ctx: 0 or the error code.
sdint4 lex(clex_ctx *ctx, const char *sql) {
  if (ctx->lst == nullptr) return CLEX_ERR_NO_MEM;
  sdint4 rc = clex_scanner_init(sql, strlen(sql), ctx);
  if (rc != 0) return rc;
  rc = clex_scan(ctx);
  // Runs after a failed scan too; it leaves the error fields and the list alone.
  clex_scanner_deinit(ctx);
  return rc;
}

// Also takes out white space, which carries the same type. The words are only unlinked; their
// memory stays with the heap.
void unlink_comments(sqlword_lst *l) {
  for (sqlword *w = l->first; w != nullptr;) {
    // Saved first, because unlinking clears the word's own pointers.
    sqlword *next = w->next;
    if (w->type == SQLWORD_COMMENT) {
      if (w->prev)
        w->prev->next = w->next;
      else
        l->first = w->next;
      if (w->next)
        w->next->prev = w->prev;
      else
        l->last = w->prev;
      w->prev = w->next = nullptr;
      l->count--;
    }
    w = next;
  }
}

}  // namespace

// Returns 1 on success and 0 on any failure; on 0 the outputs are not written. Comments nest here.
// The list belongs to the caller's heap and ends with it.
extern "C" sdint4 clex_get_word_lst_low(rt_env *env, mem_heap *heap, const char *sql, sdint4 escape,
                                        sdint4 code_page, sdint4 bquote, sdint4 dq_strings,
                                        sqlword_lst **lst_out, sdint4 *n_const_out) {
  if (heap == nullptr || sql == nullptr) return 0;
  clex_ctx ctx;
  clex_init(env, &ctx, heap, escape, code_page, 1, bquote, dq_strings);
  if (lex(&ctx, sql) != 0) return 0;
  if (lst_out) *lst_out = ctx.lst;
  if (n_const_out) *n_const_out = ctx.n_const;
  return 1;
}

extern "C" sdint4 clex_get_word_lst(rt_env *env, mem_heap *heap, const char *sql,
                                    sqlword_lst **lst_out) {
  // Escapes, backquoted names and double-quoted strings are all off, so backslashes stay as
  // written and a backquote is a word by itself.
  return clex_get_word_lst_low(env, heap, sql, 0, 0, 0, 0, lst_out, nullptr);
}

extern "C" sdint4 clex_get_word_lst_without_escape_mark(rt_env *env, mem_heap *heap,
                                                        const char *sql, sdint4 dq_strings,
                                                        sdint4 escape, sdint4 code_page,
                                                        sqlword_lst **lst_out,
                                                        sdint4 *n_const_out) {
  return clex_get_word_lst_low(env, heap, sql, escape, code_page, 0, dq_strings, lst_out,
                               n_const_out);
}

extern "C" sqlword_lst *clex_get_word_lst_ex2(rt_env *env, mem_heap *heap, const char *sql,
                                              sdint4 *comment_err, sdint4 *failed,
                                              sdint4 nested_comments, sdint4 *str_err,
                                              sdint4 *ident_err) {
  clex_ctx ctx;
  clex_init(env, &ctx, heap, 0, 0, nested_comments, 0, 0);
  // A null text is reported with the out-of-memory code, without a scan.
  sdint4 rc = sql == nullptr ? CLEX_ERR_NO_MEM : lex(&ctx, sql);
  // The three specific flags are set only for errors met while scanning; a text that is too long
  // shows in failed alone.
  const bool scanned = rc != CLEX_ERR_TOO_LONG && ctx.lst != nullptr;
  if (failed) *failed = rc < 0 ? 1 : 0;
  if (comment_err) *comment_err = scanned && rc == CLEX_ERR_COMMENT;
  if (str_err) *str_err = scanned && rc == CLEX_ERR_STR;
  if (ident_err) *ident_err = scanned && rc == CLEX_ERR_IDENT_LEN;
  // Returned even after an error, then holding the words before it; null if the list could not be
  // allocated.
  return ctx.lst;
}

extern "C" sqlword_lst *clex_get_word_lst_ex(rt_env *env, mem_heap *heap, const char *sql,
                                             sdint4 *comment_err, sdint4 *failed,
                                             sdint4 nested_comments, sdint4 *str_err,
                                             sdint4 *ident_err) {
  // A local flag, since the caller may pass a null failed while the result is needed below.
  sdint4 f = 0;
  sqlword_lst *l =
      clex_get_word_lst_ex2(env, heap, sql, comment_err, &f, nested_comments, str_err, ident_err);
  if (failed) *failed = f;
  // After a failure the partial list keeps its comments and white space.
  if (f == 0 && l != nullptr) unlink_comments(l);
  return l;
}

// Leaves out the closing NUL, so a buffer for clex_get_sql_by_word_lst needs one byte more.
extern "C" size_t clex_word_lst_text_len(const sqlword_lst *lst) {
  size_t n = 0;
  for (const sqlword *w = lst ? lst->first : nullptr; w; w = w->next) n += w->len;
  return n;
}

// Joins the words without separators; spacing survives only if the white space words are still in
// the list. A null list gives an empty text.
extern "C" sdint4 clex_get_sql_by_word_lst(const sqlword_lst *lst, char *out) {
  if (out == nullptr) return 0;
  char *o = out;
  for (const sqlword *w = lst ? lst->first : nullptr; w; w = w->next) {
    memcpy(o, w->text, w->len);
    o += w->len;
  }
  *o = '\0';
  return 1;
}

// Rewrites backquoted names as double-quoted ones. The result can be longer than the input, as
// each double quote inside backquotes is doubled, so out needs room beyond strlen(sql) + 1. On
// failure out is not written.
extern "C" sdint4 clex_get_word_lst_with_bquote(const char *sql, char *out) {
  if (out == nullptr || sql == nullptr) return 0;
  // A private environment record of the calling thread; nothing
  // process-wide (no reseeding of the C library's generator).
  rt_env env;
  rt_env_init(&env);
  mem_heap *heap = clex_mem_heap_create(&env);
  if (heap == nullptr) return 0;
  sqlword_lst *l = nullptr;
  sdint4 ok = clex_get_word_lst_low(&env, heap, sql, 0, 0, 1, 0, &l, nullptr);
  if (ok) clex_get_sql_by_word_lst(l, out);
  // Only after the join, as the words live in this heap.
  clex_mem_heap_free(&env, heap);
  return ok;
}

// ---- navigation -----------------------------------------------------------------

extern "C" sqlword *clex_get_first_noncomment_node(const sqlword_lst *lst) {
  // White space words carry the comment type, so this and the two walks below land on the nearest
  // word with content, or null.
  sqlword *w = lst ? lst->first : nullptr;
  while (w && w->type == SQLWORD_COMMENT) w = w->next;
  return w;
}
extern "C" sqlword *clex_get_next_noncomment_node(const sqlword *w) {
  sqlword *n = w ? w->next : nullptr;
  while (n && n->type == SQLWORD_COMMENT) n = n->next;
  return n;
}
extern "C" sqlword *clex_get_prev_noncomment_node(const sqlword *w) {
  sqlword *n = w ? w->prev : nullptr;
  while (n && n->type == SQLWORD_COMMENT) n = n->prev;
  return n;
}
// Defined by exclusion: a type other than these three counts as a constant. w must not be null.
extern "C" sdint4 clex_node_is_const(const sqlword *w) {
  return w->type != SQLWORD_NORMAL && w->type != SQLWORD_QUOTE && w->type != SQLWORD_COMMENT;
}
extern "C" sdint4 clex_node_is_comment(const sqlword *w) { return w->type == SQLWORD_COMMENT; }

// ---- heaps ----------------------------------------------------------------------

#define CLEX_SRC "kxclientlex/src/clex_heap"

extern "C" mem_heap *clex_mem_heap_create(rt_env *env) {
  // __LINE__ is the line of this wrapper, so allocations are recorded under it and not under the
  // caller's line.
  return mem_heap_create_low(env, nullptr, nullptr, 256, nullptr, CLEX_SRC, __LINE__, 1);
}
extern "C" mem_heap *clex_mem_heap_create_fast(rt_env *env, size_t size, void *buf) {
  return mem_heap_create_low(env, nullptr, nullptr, size, buf, CLEX_SRC, __LINE__, 0);
}
extern "C" void *clex_mem_heap_alloc(rt_env *env, mem_heap *heap, size_t len) {
  return mem_heap_alloc_low(env, heap, len, 0, CLEX_SRC, __LINE__);
}
extern "C" char *clex_mem_heap_strdup(rt_env *env, mem_heap *heap, const char *text) {
  // text must not be null; a failed allocation returns null.
  const size_t n = strlen(text);
  auto *d = static_cast<char *>(clex_mem_heap_alloc(env, heap, n + 1));
  if (d) memcpy(d, text, n + 1);
  return d;
}
extern "C" void clex_mem_heap_free(rt_env *env, mem_heap *heap) { mem_heap_free(env, heap); }

extern "C" rt_memobj *clex_mem_rt_memobj_create(rt_env *env, size_t size) {
  return rt_memobj_heap_create_fast_ex(env, nullptr, size, nullptr, 1, CLEX_SRC, __LINE__);
}
extern "C" void clex_mem_rt_memobj_free(rt_env *env, rt_memobj *mo) { rt_memobj_destroy(env, mo); }
extern "C" void *clex_rt_mem_alloc(rt_env *env, rt_memobj *mo, size_t size) {
  // A null object or one without an alloc function gives null, the same answer as a failed
  // allocation, so callers need one test.
  if (mo == nullptr || mo->alloc == nullptr) return nullptr;
  return mo->alloc(env, mo->backing, (udint4)size, CLEX_SRC, __LINE__);
}
extern "C" void clex_rt_mem_free(rt_env *env, rt_memobj *mo, void *p) {
  // Releases through the object that made the allocation, so mo must be the one given to
  // clex_rt_mem_alloc. Null arguments are ignored.
  if (p == nullptr || mo == nullptr || mo->backing == nullptr || mo->free == nullptr) return;
  mo->free(env, mo->backing, p);
}
