// Keyword replacement, quote replacement and the literal-to-parameter
// rewrite. See zql_sql_rw.h and docs/sql.md.
#include "zql/src/sql/zql_sql_rw.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/kx_le.h"
#include "calc/xdec.h"
#include "knl/di_mem.h"
#include "knl/mem_heap.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/types/zql_util.h"
#include "zql/zql_ctypes.h"

namespace {

// Compares without regard to case, so WHERE and where match the same keyword. The length test
// comes first because strncasecmp over w->len bytes alone would take a word for a longer keyword
// that begins with it. A null w gives false, so callers can pass a neighbour that may not exist.
bool same(const sqlword *w, const char *kw) {
  return w != nullptr && w->type == SQLWORD_NORMAL && strlen(kw) == w->len &&
         strncasecmp(w->text, kw, w->len) == 0;
}
bool is_quote(const sqlword *w, const char *q) {
  return w != nullptr && w->type == SQLWORD_QUOTE && strcmp(w->text, q) == 0;
}

// A growable byte area of the rewrite (di_malloc).
bool reserve(char **buf, udint4 *cap, size_t used, size_t need, size_t step) {
  // Answers true without touching the buffer when it has room. Otherwise the contents move to a
  // new block, so a pointer taken into the old one is stale after the call. With used 1000, need
  // 101 and step 2048 against a capacity of 1024, the new block has 3149 bytes.
  if (used + need <= *cap) return true;
  const size_t n = used + need + step;
  // Capacities are kept in 32 bits, so a larger size is refused here and not cut off in the cast
  // below.
  if (n > 0xFFFFFFFFu) return false;
  auto *p = static_cast<char *>(di_malloc(nullptr, n, __FILE__, __LINE__));
  if (p == nullptr) return false;
  if (used) memcpy(p, *buf, used);
  // The old block is released only after the new one was obtained and filled. On failure the
  // caller still holds its old buffer and capacity, and zql_free_c2p_ptrs can release them.
  di_free(nullptr, *buf);
  *buf = p;
  *cap = static_cast<udint4>(n);
  return true;
}

// One lexer run over a heap on the stack.
struct lex_run {
  // The heap's first block. The words of lst and their texts live in the heap, so none of them may
  // be used after the lex_run goes out of scope.
  alignas(16) char buf[ZQL_SQL_RW_HEAP_BUF];
  mem_heap *heap = nullptr;
  sqlword_lst *lst = nullptr;
  sdint4 n_const = 0;

  bool run(const char *sql, sdint4 dq_strings, sdint4 escape, sdint4 code_page) {
    heap = clex_mem_heap_create_fast(nullptr, sizeof buf, buf);
    return heap != nullptr &&
           clex_get_word_lst_without_escape_mark(nullptr, heap, sql, dq_strings, escape, code_page,
                                                 &lst, &n_const) == 1;
  }
  // Ends the life of the whole word list at once; this also covers the early returns in the
  // callers.
  ~lex_run() { clex_mem_heap_free(nullptr, heap); }
};

// Bytes of text with every byte of dup written twice.
size_t doubled_len(const char *t, size_t n, const char *dup) {
  // Starts from n and adds one for each byte that put_doubled will write twice, so the two
  // functions must apply the same test.
  size_t k = n;
  for (size_t i = 0; i < n; i++)
    if (strchr(dup, t[i]) && t[i]) k++;
  return k;
}
char *put_doubled(char *o, const char *t, size_t n, const char *dup) {
  for (size_t i = 0; i < n; i++) {
    *o++ = t[i];
    // strchr also finds the terminating NUL of dup, so without the test on t[i] a NUL byte in the
    // text would be doubled as well. With dup "'" the text it's becomes it''s.
    if (t[i] && strchr(dup, t[i])) *o++ = t[i];
  }
  return o;
}

}  // namespace

// ---- quote replacement ------------------------------------------------------------

extern "C" sdint4 zql_sql_quote_replace(dhstmt *s, const char *sql, char **out) {
  *out = nullptr;
  lex_run lx;
  // Lexes with double-quoted texts as strings and escapes off, so a backslash in a string is an
  // ordinary byte here.
  if (!lx.run(sql, 1, 0, 0)) return zql_diag(s, EC_ZQL_SQL_LEXICAL_ERROR);
  // Doubling only grows the contents of double-quoted texts and q-quotes.
  size_t n = 1;
  // Twice each word's length is an upper bound, as put_doubled writes at most two bytes for one;
  // the 1 in n is for the NUL.
  for (const sqlword *w = lx.lst->first; w; w = w->next) n += 2 * (size_t)w->len;
  auto *o = static_cast<char *>(di_malloc(nullptr, n, __FILE__, __LINE__));
  if (o == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  char *p = o;
  for (const sqlword *w = lx.lst->first; w; w = w->next) {
    const sqlword *prev = w->prev;
    if (w->type == SQLWORD_NORMAL && is_quote(prev, "'")) {
      // A double-quoted text between the single quotes it now has: its
      // single quotes doubled, so that it stays one string.
      p = put_doubled(p, w->text, w->len, "'");
    } else if (w->type == SQLWORD_STR && is_quote(prev, "q'[")) {
      p = put_doubled(p, w->text, w->len, "]");  // as it was written
    } else {
      // Copied by length and not as a C string. Quote marks, blanks and comments take this path
      // too, so the layout of the statement is kept.
      memcpy(p, w->text, w->len);
      p += w->len;
    }
  }
  *p = '\0';
  *out = o;
  // The text in *out was allocated here with di_malloc and now belongs to the caller. On a failure
  // *out stays null.
  return 0;
}

// ---- the rewrite record -------------------------------------------------------------

extern "C" void zql_init_c2p_info(dhstmt *s, c2p_info *c) {
  // Zeroes the record without releasing the buffers it points to, so a record already in use has
  // to go through zql_reset_c2p_info.
  memset(c, 0, sizeof *c);
  dhcon *con = s->con;
  c->inited = 1;
  // A character set given with the request wins over the connection's local one; 0 means none was
  // given.
  c->code_page = s->req.sql_charset ? s->req.sql_charset : con->cnvt_info.local_code;
  c->svr_code_page = con->cnvt_info.server_code;
  c->lex_code_page = c->code_page;
  c->fe_mode = con->attr.fe_mode ? 1 : 0;
  c->rebuild_mode = con->svc_conf.c2p_rebuild_mode;
  // The escape and numeric-literal bytes of the login reply are not kept
  // on the connection yet: both off.
  c->escape = 0;
  c->num_lit = 0;
}

// Releases the buffers and zeroes their capacities, so that a later reserve allocates afresh and
// does not take the freed blocks for free room. Since sql, desc_block and val_block are set to
// these same buffers by zql_gen_c2p_sql, they end here too.
extern "C" void zql_free_c2p_ptrs(c2p_info *c) {
  di_free(nullptr, c->text);
  di_free(nullptr, c->vals);
  di_free(nullptr, c->types);
  di_free(nullptr, c->lens);
  c->text = nullptr;
  c->vals = c->types = nullptr;
  c->lens = nullptr;
  c->text_cap = c->vals_cap = c->types_cap = 0;
}

// The release must come first: the init clears the pointers, and the old buffers could then no
// longer be freed.
extern "C" void zql_reset_c2p_info(dhstmt *s, c2p_info *c) {
  zql_free_c2p_ptrs(c);
  zql_init_c2p_info(s, c);
}

extern "C" void zql_destroy_c2p_info(c2p_info *c) {
  zql_free_c2p_ptrs(c);
  memset(c, 0, sizeof *c);
}

extern "C" sdint4 zql_c2p_add_word(c2p_info *c, const char *t, udint4 n) {
  // One byte more than the word is reserved for the NUL, which sql_len does not count. The text is
  // thus a valid C string after each call, and the next word overwrites the NUL.
  if (!reserve(&c->text, &c->text_cap, c->sql_len, (size_t)n + 1, 2048))
    return EC_ZQL_OUT_OF_MEMORY;
  memcpy(c->text + c->sql_len, t, n);
  c->sql_len += n;
  c->text[c->sql_len] = '\0';
  return EC_ZQL_SUCCESS;
}

namespace {

sdint4 hex_bytes(const char *t, udint4 n, udbyte *out, udint4 *out_len) {
  // Two bytes of prefix and at least one digit are required; a bare 0x is refused.
  if (n < 3) return EC_ZQL_CONVERT_FAILURE;
  t += 2;
  n -= 2;
  // The result has (n + 1) / 2 bytes, so the size is checked before anything is written to out.
  if ((n + 1) / 2 > ZQL_C2P_VAL_MAX) return EC_ZQL_STR_TRUNC_ERROR;
  auto nib = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  udint4 k = 0, i = 0;
  // Treats the number as if it had a leading zero. For 0xABC the three digits A, B, C give the
  // byte 0A from the first one, then BC from the pair, so two bytes in all.
  if (n % 2) {  // an odd count: the first digit alone
    const int v = nib(t[0]);
    if (v < 0) return EC_ZQL_CONVERT_FAILURE;
    out[k++] = (udbyte)v;
    i = 1;
  }
  for (; i < n; i += 2) {
    const int hi = nib(t[i]), lo = nib(t[i + 1]);
    if (hi < 0 || lo < 0) return EC_ZQL_CONVERT_FAILURE;
    out[k++] = (udbyte)(hi << 4 | lo);
  }
  *out_len = k;
  return 0;
}

// The string in the server's code page.
sdint4 to_server(const c2p_info *c, const char *t, udint4 n, char *out, udint4 *out_len) {
  const sdint4 mode = zql_get_cnvt_mode(c->code_page, c->svr_code_page);
  // Other modes need no conversion here, so the bytes are copied as they are, after the length
  // check.
  if (mode != ZQL_CNVT_FROM_UTF8 && mode != ZQL_CNVT_TO_UTF8 && mode != ZQL_CNVT_GBK_TO_GB18030) {
    if (n > ZQL_C2P_VAL_MAX) return EC_ZQL_STR_TRUNC_ERROR;
    memcpy(out, t, n);
    *out_len = n;
    return 0;
  }
  slength chars = 0, used = 0, written = 0;
  const slength room = ZQL_C2P_VAL_MAX + 1;  // one more: a longer result is refused
  sdint4 r;
  if (mode == ZQL_CNVT_FROM_UTF8)
    r = kx_UtfToLocal(t, n, c->svr_code_page, out, room, &chars, &used, &written);
  else if (mode == ZQL_CNVT_TO_UTF8)
    r = kx_LocalToUtf(t, n, c->code_page, out, room, &chars, &used, &written);
  else
    r = kx_GbkToGb18030(t, n, out, room, &chars, &used, &written);
  // The output room is one byte above the limit, so a result that is too long shows up as written
  // above ZQL_C2P_VAL_MAX and is told apart from one that fits exactly.
  if (written > (slength)ZQL_C2P_VAL_MAX) return EC_ZQL_STR_TRUNC_ERROR;
  if (r < 0 || used != (slength)n) {
    // Input left over with the output full up to the limit means the value is too long. Input left
    // over with room to spare means the text breaks off or is malformed in its code page, which
    // gets the other codes.
    if (used < (slength)n && written >= (slength)ZQL_C2P_VAL_MAX) return EC_ZQL_STR_TRUNC_ERROR;
    return mode == ZQL_CNVT_FROM_UTF8 ? EC_ZQL_UTF_NOT_INTEGRATED : EC_ZQL_STR_NOT_INTEGRATED;
  }
  *out_len = (udint4)written;
  return 0;
}

}  // namespace

// Adds one literal as a parameter: a 13-byte descriptor to types, a length and the value bytes to
// vals, and a marker to the text. The value is built completely before either array is written, so
// a literal that does not convert adds nothing. A pending minus is taken into a number here, and
// neg_pending is cleared by each numeric branch.
extern "C" sdint4 zql_c2p_add_val(c2p_info *c, const char *t, udint4 n, udbyte type) {
  if (c->types_cap - c->desc_len < 13) {
    if (!reserve(reinterpret_cast<char **>(&c->types), &c->types_cap, c->desc_len, 13, 2048))
      return EC_ZQL_OUT_OF_MEMORY;
  }
  udint4 dt = 0, prec = 0, scale = 0;
  // The value's bytes: numbers in v, texts up to ZQL_C2P_VAL_MAX + 8 in big.
  udbyte small[32];
  char *big = nullptr;
  const udbyte *val = small;
  udint4 vlen = 0;
  const bool neg = c->neg_pending != 0;
  char num[256];
  // With num_lit on and fe_mode off, integers and floats are sent as decimals too; otherwise their
  // own branches below choose the binary type.
  const bool as_dec = type == SQLWORD_DEC ||
                      (c->num_lit && !c->fe_mode && (type == SQLWORD_INT || type == SQLWORD_FLOAT));
  sdint4 rc = 0;
  // Leaves room for the NUL in num; a numeric literal may have at most 255 characters.
  if ((type == SQLWORD_INT || type == SQLWORD_FLOAT || type == SQLWORD_DEC) && n >= sizeof num)
    return EC_ZQL_CONVERT_FAILURE;
  if (type <= SQLWORD_DEC && type != SQLWORD_HEX && type != SQLWORD_NORMAL) {
    memcpy(num, t, n);
    num[n] = '\0';
  }
  // In fe_mode a decimal travels as its own text, so -3.14 becomes a five-byte varchar. The sign
  // was not part of the word and is put in front.
  if (type == SQLWORD_DEC && c->fe_mode) {
    dt = RAZA_VARCHAR;
    prec = ZQL_C2P_VAL_MAX;
    udint4 k = 0;
    if (neg) small[k++] = '-';
    if (n + k > sizeof small) {
      big = static_cast<char *>(di_malloc(nullptr, n + k, __FILE__, __LINE__));
      if (big == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      if (neg) big[0] = '-';
      memcpy(big + k, t, n);
      val = reinterpret_cast<udbyte *>(big);
    } else {
      memcpy(small + k, t, n);
    }
    vlen = n + k;
    c->neg_pending = 0;
  } else if (as_dec) {
    xdec x, y;
    if (xdec_from_char(&x, num, (sdint4)n) < 0) return EC_ZQL_CONVERT_FAILURE;
    // The sign is applied after parsing because the lexer hands over the minus as a separate word.
    if (neg) {
      if (xdec_neg(&x, &y) < 0) return EC_ZQL_DATA_OUT_OF_RANGE;
      x = y;
    }
    udint2 l = 0;
    // Writes the decimal in its record form, whose length comes back in l and becomes the value
    // length.
    if (xdec_write_to_rec(nullptr, &x, small, &l) < 0) return EC_ZQL_CONVERT_FAILURE;
    vlen = l;
    dt = RAZA_DEC;
    c->neg_pending = 0;
  } else if (type == SQLWORD_INT) {
    errno = 0;
    char *e = nullptr;
    long long v = strtoll(num, &e, 10);
    if (errno != 0 || e == num || *e != '\0') return EC_ZQL_CONVERT_FAILURE;
    // The sign goes in before the range test, so -2147483648 is still a 4-byte integer: the word
    // 2147483648 is negated first and then equals INT32_MIN. Without the minus the same digits
    // become a BIGINT of 8 bytes.
    if (neg) v = -v;
    c->neg_pending = 0;
    if (v >= INT32_MIN && v <= INT32_MAX) {
      dt = RAZA_INT;
      prec = 4;
      kx_le_put_u32(small, (udint4)(sdint4)v);
      vlen = 4;
    } else {
      dt = RAZA_BIGINT;
      prec = 8;
      kx_le_put_u64(small, (udint8)v);
      vlen = 8;
    }
  } else if (type == SQLWORD_FLOAT) {
    errno = 0;
    char *e = nullptr;
    double v = strtod(num, &e);
    if (e == num || *e != '\0') return EC_ZQL_CONVERT_FAILURE;
    if (neg) v = -v;
    c->neg_pending = 0;
    udint8 bits;
    // Takes the bit pattern of the double, so that the put below can write it in little-endian
    // order on any host.
    memcpy(&bits, &v, 8);
    kx_le_put_u64(small, bits);
    vlen = 8;
    dt = RAZA_DOUBLE;
    prec = 8;
  } else if (type == SQLWORD_HEX || type == SQLWORD_STR) {
    // The buffer covers the longest allowed value and the one extra byte that to_server may fill
    // before it refuses a result.
    big = static_cast<char *>(di_malloc(nullptr, ZQL_C2P_VAL_MAX + 8, __FILE__, __LINE__));
    if (big == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    if (type == SQLWORD_HEX) {
      dt = RAZA_VARBINARY;
      rc = hex_bytes(t, n, reinterpret_cast<udbyte *>(big), &vlen);
    } else {
      dt = RAZA_VARCHAR;
      if (c->fe_mode) {
        if (n > ZQL_C2P_VAL_MAX)
          rc = EC_ZQL_STR_TRUNC_ERROR;
        else
          memcpy(big, t, vlen = n);
      } else {
        rc = to_server(c, t, n, big, &vlen);
      }
    }
    prec = ZQL_C2P_VAL_MAX;
    val = reinterpret_cast<udbyte *>(big);
  } else {
    return EC_ZQL_CONVERT_FAILURE;
  }
  if (rc == 0 && !reserve(reinterpret_cast<char **>(&c->vals), &c->vals_cap, c->val_len,
                          (size_t)vlen + 2, (size_t)vlen + 8194))
    rc = EC_ZQL_OUT_OF_MEMORY;
  if (rc == 0) {
    // The descriptor is 13 bytes: a zero byte, then type, precision and scale as little-endian
    // 32-bit numbers. Descriptors and values are appended in step, so the n-th of one belongs to
    // the n-th of the other and to the n-th marker.
    udbyte *e = c->types + c->desc_len;
    e[0] = 0;
    kx_le_put_u32(e + 1, dt);
    kx_le_put_u32(e + 5, prec);
    kx_le_put_u32(e + 9, scale);
    c->desc_len += 13;
    // A value is stored as a 16-bit little-endian length followed by its bytes. The integer 5
    // takes six bytes: 04 00 05 00 00 00.
    kx_le_put_u16(c->vals + c->val_len, (udint2)vlen);
    memcpy(c->vals + c->val_len + 2, val, vlen);
    c->val_len += vlen + 2;
    rc = c->fe_mode ? zql_c2p_add_word(c, " :<?> ", 6) : zql_c2p_add_word(c, "?", 1);
    if (rc >= 0) c->n_params++;
  }
  di_free(nullptr, big);
  return rc < 0 ? rc : EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_opt_node_is_op(const char *t, udint4 n, udbyte type) {
  if (type != SQLWORD_NORMAL) return 0;
  static const char *const kOps[] = {"<", "=", ">", "!=", ">=", "<=", "<>"};
  // Both length and bytes must agree, so < does not match the beginning of <=.
  for (const char *op : kOps)
    if (strlen(op) == n && memcmp(op, t, n) == 0) return 1;
  return 0;
}

// Recognises a word followed by a comparison operator and a constant, as in 1 = 1 or ROWNUM <= 10,
// with blanks and comments allowed between them. The callers then copy the whole span as text. On
// 0 *out is left untouched.
extern "C" sdint4 zql_opt_deal_val_node_as_normal(const sqlword *w, const sqlword **out) {
  const sqlword *op = clex_get_next_noncomment_node(w);
  if (op == nullptr || !zql_opt_node_is_op(op->text, op->len, op->type)) return 0;
  const sqlword *v = clex_get_next_noncomment_node(op);
  if (v == nullptr || !clex_node_is_const(v)) return 0;
  *out = v;
  return 1;
}

// ---- the literal rewrite ------------------------------------------------------------

namespace {

// The walk over the word list with its state. Literals become parameters through value, while the
// other words, and literals that must stay literal, go to the text through put. The methods answer
// 0 or a negative number, and the first negative one ends the rewrite.
struct rewrite {
  c2p_info *c;
  // Set by LIMIT and cleared by a semicolon; meanwhile numbers and quoted strings stay in the
  // text.
  bool limit = false;
  // 0 at first, 1 right after ORDER or GROUP, 2 once BY followed. The 2 lasts until a semicolon,
  // and numbers and quoted strings then stay in the text: the 2 in ORDER BY 2 names a column,
  // which a parameter could not do.
  int order = 0;
  bool blank = false;  // rebuild mode 0: a dropped blank separated two words
  // Set to -2 when the statement does not begin with a known keyword; zql_gen_c2p_sql reads it
  // after the walk.
  sdint4 res = 0;

  sdint4 put(const char *t, size_t n) {
    // A blank owed from dropped comments is paid just before the next word. At the start of the
    // text it is dropped, so the result has no leading blank.
    if (blank && c->sql_len > 0) {
      blank = false;
      if (zql_c2p_add_word(c, " ", 1) < 0) return -1;
    }
    blank = false;
    return zql_c2p_add_word(c, t, (udint4)n) < 0 ? -1 : 0;
  }
  sdint4 word(const sqlword *w) { return put(w->text, w->len); }

  // A pending minus that is not taken into a value goes back to the text.
  sdint4 flush_neg() {
    if (!c->neg_pending) return 0;
    // Cleared before the write, so that the minus is not taken into a later value as well.
    c->neg_pending = 0;
    return put("-", 1);
  }

  // The words from a to b inclusive, as they stand (strings through
  // copy_quoted).
  sdint4 copy_span(const sqlword *a, const sqlword *b) {
    // Used for comparisons that must stay literal: no parameter is made from any word of the span.
    // Comments are treated as in walk, according to the rebuild mode.
    for (const sqlword *w = a;; w = w->next) {
      if (w->type == SQLWORD_COMMENT) {
        if (c->rebuild_mode == -1) {
          if (put(w->text, w->len)) return -1;
        } else if (c->rebuild_mode == 0) {
          blank = true;
        }
      } else if (w->type == SQLWORD_QUOTE && w->next && w->next->next) {
        if (copy_quoted(w)) return -1;
        w = w->next->next;
      } else if (word(w)) {
        return -1;
      }
      if (w == b || w->next == nullptr) return 0;
    }
  }

  // A quote, its contents and its closing quote into the text. Strings
  // keep the form the server reads as the same string.
  sdint4 copy_quoted(const sqlword *q) {
    const sqlword *body = q->next, *close = body->next;
    if (word(q)) return -1;
    if (body->type == SQLWORD_STR) {
      // Decides which closing mark counts: inside q'[ it is the bracket, in a plain string the
      // single quote. With escapes on, the plain contents it's are written back as it''s.
      const bool qq = strcmp(q->text, "q'[") == 0;
      // Contents unescaped by the lexer get their quotes (and backslashes)
      // doubled again; raw contents are copied as they were written.
      // An unescaped NUL goes back as "\0".
      const char *dup = c->escape == 1 ? (qq ? "]'\\" : "'\\") : (qq ? "]" : "");
      // doubled_len counts a NUL once, but it may be written as two bytes; the added body->len
      // covers a text made of nothing else.
      const size_t n = doubled_len(body->text, body->len, dup) + body->len;
      if (!reserve(&c->text, &c->text_cap, c->sql_len, n + 1, 2048)) return -1;
      char *e = c->text + c->sql_len;
      for (udint4 i = 0; i < body->len; i++) {
        const char ch = body->text[i];
        if (ch == '\0' && c->escape == 1) {
          *e++ = '\\';
          *e++ = '0';
        } else {
          e = put_doubled(e, &ch, 1, dup);
        }
      }
      // The contents were written past put, straight into the reserved room, so the length and the
      // NUL are brought up to date by hand.
      c->sql_len = (udint4)(e - c->text);
      c->text[c->sql_len] = '\0';
    } else if (word(body)) {
      return -1;
    }
    return word(close);
  }

  // Reads a typed literal from its keyword: the word after it (null at the
  // end of the list) in *end, or false.
  bool typed(const sqlword *kw, const sqlword **end) {
    const bool interval = same(kw, "INTERVAL");
    // The state says what is expected next: 1 an optional sign, 2 the opening quote, 3 the
    // contents, 4 the closing quote, 5 a unit, 6 an optional parenthesis, 7 to 11 the precision
    // inside it, 12 a complete literal. DATE, TIME and the like go from 4 straight to 12; INTERVAL
    // alone uses 1 and 5 to 11.
    int st = interval ? 1 : 2;
    bool to_seen = false;
    const sqlword *last = kw;  // the literal's last word so far
    for (const sqlword *w = clex_get_next_noncomment_node(kw);;
         w = clex_get_next_noncomment_node(w)) {
    again:
      if (w == nullptr) {
        if (st != 12) return false;
        *end = last->next;
        return true;
      }
      // For INTERVAL '1-2' YEAR(4) TO MONTH followed by a comma, the states run 1, 3, 4, 5, 6, 7,
      // 8, 11, 12, then TO leads back to 5 and MONTH to 6. The comma moves 6 to 12 and ends the
      // literal, with MONTH as its last word.
      switch (st) {
        case 1:
          if (same(w, "-") || same(w, "+")) {
            st = 2;
            last = w;
            continue;
          }
          [[fallthrough]];
        case 2:
          if (!is_quote(w, "'")) return false;
          st = 3;
          last = w;
          continue;
        case 3:
          if (w->type != SQLWORD_STR) return false;
          st = 4;
          last = w;
          continue;
        case 4:
          if (!is_quote(w, "'")) return false;
          st = interval ? 5 : 12;
          last = w;
          continue;
        case 5:
          if (!same(w, "YEAR") && !same(w, "MONTH") && !same(w, "DAY") && !same(w, "HOUR") &&
              !same(w, "MINUTE") && !same(w, "SECOND"))
            return false;
          st = 6;
          last = w;
          continue;
        case 6:
          if (same(w, "(")) {
            st = 7;
            last = w;
            continue;
          }
          st = 12;
          // The word was not consumed, so the same word is looked at again under the new state; a
          // plain continue would skip it.
          goto again;
        case 7:
          if (w->type == SQLWORD_INT) {
            st = 8;
            last = w;
            continue;
          }
          if (same(w, "*")) {
            st = 9;
            last = w;
            continue;
          }
          return false;
        case 8:
          if (same(w, "CHAR") || same(w, "BYTE")) {
            st = 11;
            last = w;
            continue;
          }
          // After the first number comes either a comma with a second number or the closing
          // parenthesis. The word itself is checked by the state it is passed on to.
          st = same(w, ",") ? 9 : 11;
          goto again;
        case 9:
          if (!same(w, ",")) return false;
          st = 10;
          last = w;
          continue;
        case 10:
          if (w->type != SQLWORD_INT) return false;
          st = 11;
          last = w;
          continue;
        case 11:
          if (!same(w, ")")) return false;
          st = 12;
          last = w;
          continue;
        default:  // 12
          // One TO is allowed, as in DAY TO SECOND; a second one no longer belongs to the literal
          // and ends it.
          if (same(w, "TO") && !to_seen) {
            to_seen = true;
            st = 5;
            last = w;
            continue;
          }
          *end = last->next;  // blanks before the next word stay
          return true;
      }
    }
  }

  // The typed literal from kw up to end as one string value.
  sdint4 typed_value(const sqlword *kw, const sqlword *end) {
    size_t n = 0;
    for (const sqlword *w = kw; w != end; w = w->next)
      if (w->type != SQLWORD_COMMENT) n += w->len + 1;
    auto *t = static_cast<char *>(di_malloc(nullptr, n + 1, __FILE__, __LINE__));
    if (t == nullptr) return -1;
    size_t k = 0;
    for (const sqlword *w = kw; w != end; w = w->next) {
      if (w->type == SQLWORD_COMMENT) continue;
      if (k) t[k++] = ' ';
      memcpy(t + k, w->text, w->len);
      k += w->len;
    }
    sdint4 rc = value(t, k, SQLWORD_STR);
    di_free(nullptr, t);
    return rc;
  }

  sdint4 value(const char *t, size_t n, udbyte type) {
    // Pays the owed blank as put does, because the marker is written by zql_c2p_add_val and does
    // not pass through put.
    if (blank && c->sql_len > 0) {
      blank = false;
      if (zql_c2p_add_word(c, " ", 1) < 0) return -1;
    }
    blank = false;
    return zql_c2p_add_val(c, t, (udint4)n, type) < 0 ? -1 : 0;
  }

  // A string's value: the contents as the server reads them. Raw contents
  // (escapes off) still have their quotes doubled.
  sdint4 string_value(const sqlword *body) {
    // With escapes on, the contents were already resolved by the lexer, and without a doubled
    // quote there is nothing to undo, so both go on as they are.
    if (c->escape == 1 || strstr(body->text, "''") == nullptr)
      return value(body->text, body->len, SQLWORD_STR);
    auto *t = static_cast<char *>(di_malloc(nullptr, body->len + 1, __FILE__, __LINE__));
    if (t == nullptr) return -1;
    size_t k = 0;
    for (udint4 i = 0; i < body->len; i++) {
      t[k++] = body->text[i];
      // Skips the second quote of a pair: the raw contents it''s, five bytes, become the four
      // bytes it's. The result is never longer than the input.
      if (body->text[i] == '\'' && i + 1 < body->len && body->text[i + 1] == '\'') i++;
    }
    sdint4 rc = value(t, k, SQLWORD_STR);
    di_free(nullptr, t);
    return rc;
  }

  // Rewrites the words from w; the next word to walk in *next.
  sdint4 normal(const sqlword *w, const sqlword **next) {
    *next = w->next;
    // Kind 0 means a statement is about to begin, and 5 that EXPLAIN was read and the explained
    // statement follows. EXPLAIN SELECT therefore sets 5 and then 3, while explain stays 1.
    if (c->kind == 0 || c->kind == 5) {
      static const char *const kKinds[] = {"INSERT", "UPDATE",  "SELECT",
                                           "DELETE", "EXPLAIN", "CALL"};
      for (int k = 0; k < 6; k++) {
        if (same(w, kKinds[k])) {
          c->kind = (udint2)(k + 1);
          if (k == 4) c->explain = 1;
          return word(w);
        }
      }
      // The rewrite does not apply to such a statement. The walk goes on, but res keeps the -2
      // even if a later word matches a keyword.
      res = -2;
      return 0;
    }
    if (same(w, "DATETIME") || same(w, "TIMESTAMP") || same(w, "DATE") || same(w, "TIME") ||
        same(w, "INTERVAL")) {
      const sqlword *end = nullptr;
      // A word such as DATE may also be a plain name. If no complete literal follows, nothing has
      // been written yet and the word falls through to the ordinary handling.
      if (typed(w, &end)) {
        *next = end;
        return typed_value(w, end);
      }
    }
    if (same(w, "LIMIT")) {
      limit = true;
    } else if (same(w, ";")) {
      limit = false;
      order = 0;
      // The next statement has to start with one of the known keywords again.
      c->kind = 0;
    } else if (same(w, "-") && !limit && order != 2) {
      // The word before tells a sign from a subtraction. In a = -5 the minus follows = and is held
      // back for the value -5; in a - 5 it follows a name, stays in the text, and 5 becomes the
      // parameter.
      const sqlword *p = clex_get_prev_noncomment_node(w);
      const sqlword *n = clex_get_next_noncomment_node(w);
      static const char *const kBefore[] = {"<",  "=",  ">",  "(",  ",",
                                            "<=", "<>", ">=", "!=", "where"};
      bool before = false;
      for (const char *b : kBefore) before = before || same(p, b);
      if (before && n != nullptr &&
          (n->type == SQLWORD_INT || n->type == SQLWORD_FLOAT || n->type == SQLWORD_DEC)) {
        c->neg_pending = 1;
        // Nothing is written yet: either the number takes the sign, or flush_neg puts it back into
        // the text.
        return 0;
      }
    } else if (same(w, "ROWNUM")) {
      const sqlword *v = nullptr;
      // A comparison such as ROWNUM <= 10 keeps its constant in the text; next moves past the
      // constant so it is not handled a second time.
      if (zql_opt_deal_val_node_as_normal(w, &v)) {
        *next = v->next;
        return copy_span(w, v);
      }
    }
    if (order == 0) {
      if (same(w, "ORDER") || same(w, "GROUP")) order = 1;
    } else if (order == 1) {
      // ORDER or GROUP without BY right after it, blanks and comments aside, was not a clause
      // start and is forgotten.
      order = same(w, "BY") ? 2 : 0;
    }
    return word(w);
  }

  sdint4 walk(const sqlword_lst *l) {
    for (const sqlword *w = l->first; w != nullptr;) {
      // The default step is one word. Branches that consume several words set next themselves.
      const sqlword *next = w->next;
      sdint4 rc = 0;
      const bool comment = w->type == SQLWORD_COMMENT;
      switch (w->type) {
        case SQLWORD_NORMAL:
          rc = normal(w, &next);
          break;
        case SQLWORD_INT:
        case SQLWORD_HEX:
        case SQLWORD_FLOAT:
        case SQLWORD_DEC: {
          const sqlword *v = nullptr;
          if (limit || order == 2) {
            rc = flush_neg();
            if (rc == 0) rc = word(w);
          } else if (zql_opt_deal_val_node_as_normal(w, &v)) {
            // In where -1 = 1 the minus was held back, but the comparison stays literal, so the
            // sign must return to the text before the span is copied.
            rc = flush_neg();
            if (rc == 0) rc = copy_span(w, v);
            next = v->next;
          } else {
            rc = value(w->text, w->len, w->type);
          }
          break;
        }
        case SQLWORD_QUOTE: {
          const sqlword *body = w->next;
          // A quote comes with its contents and its closing quote; fewer words after it end the
          // rewrite.
          if (body == nullptr || body->next == nullptr) return -1;
          next = body->next->next;
          // Contents of type SQLWORD_NORMAL are a quoted name, which cannot be a parameter, so its
          // three words go into the text.
          if (body->type == SQLWORD_NORMAL || limit || order == 2)
            rc = copy_quoted(w);
          else
            rc = string_value(body);
          break;
        }
        case SQLWORD_COMMENT:
          if (c->rebuild_mode == -1)
            rc = word(w);
          else if (c->rebuild_mode == 0)
            blank = true;  // one blank where the dropped ones separated two words
          break;
        default:
          return -1;
      }
      if (rc < 0) return -1;
      if (c->n_params > ZQL_C2P_MAX_VALUES) return -1;
      // Mode 1 drops the original spacing and puts one blank after each step. While a minus is
      // pending nothing was written for it, so no blank follows either.
      if (c->rebuild_mode == 1 && !comment && !c->neg_pending && zql_c2p_add_word(c, " ", 1) < 0)
        return -1;
      w = next;
    }
    return 0;
  }
};

}  // namespace

// Answers 0 when the record holds the rewritten text and its parameters, -1 on an error, and -2
// when the rewrite does not apply: no constants, an unknown statement kind, or no literal that
// became a parameter.
extern "C" sdint4 zql_gen_c2p_sql(c2p_info *c, const char *sql) {
  lex_run lx;
  if (!lx.run(sql, 0, c->escape, c->lex_code_page)) return -1;
  if (lx.n_const == 0) return -2;
  const size_t len = strlen(sql);
  const size_t k = (size_t)lx.n_const;
  c->sql_len = c->desc_len = c->val_len = c->n_params = 0;
  c->kind = 0;
  c->neg_pending = 0;
  c->explain = 0;
  // First sizes taken from the constant count to save regrowth: 6 bytes is the length of the
  // longer marker, 13 that of a descriptor. Three constants give 39 descriptor bytes and 900 value
  // bytes. The later appends still check their room.
  if (!reserve(&c->text, &c->text_cap, 0, len + 1024 + 6 * k, 0) ||
      !reserve(reinterpret_cast<char **>(&c->types), &c->types_cap, 0, 13 * k, 0) ||
      !reserve(reinterpret_cast<char **>(&c->vals), &c->vals_cap, 0, 300 * k, 0))
    return -1;
  c->text[0] = '\0';
  rewrite rw{c};
  if (rw.walk(lx.lst) < 0) return -1;
  if (rw.res == -2 || c->n_params == 0) return -2;
  // Set only after the walk, since a growing buffer moves. The three pointers share the record's
  // own buffers and last until these are released.
  c->sql = c->text;
  c->desc_block = c->types;
  c->val_block = c->vals;
  return 0;
}

extern "C" sdint4 zql_c2p_prepare(dhstmt *s, const char **sql_out, udint4 *len_out) {
  c2p_info *c = &s->req.c2p;
  // Releases the previous rewrite of this request, so a text handed out by an earlier call is no
  // longer valid.
  zql_reset_c2p_info(s, c);
  sdint4 rc = zql_gen_c2p_sql(c, s->st.sql);
  if (rc == -1) return zql_diag(s, EC_ZQL_SQL_LEXICAL_ERROR);
  // Not an error, so no diagnostic is recorded. sql_out and len_out are left as they were.
  if (rc == -2) return -2;
  *sql_out = c->sql;
  *len_out = c->sql_len;
  return 0;
}

// ---- the lexer for the parameter-marker count --------------------------------------

extern "C" sdint4 zql_sql_words(const char *sql, zql_sql_word_fn fn, void *ctx) {
  // The words live in this stack block and the heap over it, so the callback must copy a text it
  // wants to keep.
  alignas(16) char buf[ZQL_SQL_RW_HEAP_BUF];
  mem_heap *heap = clex_mem_heap_create_fast(nullptr, sizeof buf, buf);
  sqlword_lst *l = nullptr;
  sdint4 ok = heap != nullptr && clex_get_word_lst(nullptr, heap, sql, &l) == 1;
  if (ok) {
    for (const sqlword *w = l->first; w; w = w->next) {
      const zql_sql_word x{w->text, w->len, w->type};
      // A nonzero answer from the callback stops the walk early, but the function still returns 1,
      // as the text did lex. For a text that does not lex the callback is not called at all.
      if (fn(ctx, &x) != 0) break;
    }
  }
  clex_mem_heap_free(nullptr, heap);
  return ok;
}
