// Text read by a compiled number format (TO_NUMBER).
//
// The text is reduced to a plain number ("-" and the digits with the
// decimal character and exponent) while its signs, currency and group
// characters are checked against the format; the plain text is then read
// by the decimal reader. Only digit and hexadecimal formats can be read.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "calc/calc_var.h"
#include "calc/nfm.h"
#include "calc/nfm_impl.h"
#include "knl/rt_env.h"

namespace {

// Counts the digits, the decimal character, the E and the exponent sign, but not the leading
// minus, which is added in a larger buffer later. Longer numbers are refused, not cut.
constexpr int kNumMax = 40;

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

bool is_digit(int kind, char c) {
  if (c >= '0' && c <= '9') return true;
  return kind == NFM_BODY_X && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
}

// True when s (up to end) begins with word, without regard to case.
bool starts_nocase(const char *s, int end, const char *word) {
  int n = (int)strlen(word);
  // An empty word never matches, so a currency set to empty text cannot be found in the input.
  if (n == 0 || n > end) return false;
  for (int k = 0; k < n; ++k)
    if (upper(s[k]) != upper(word[k])) return false;
  return true;
}

// State of one pass over the text. tpre and tpost collect the elements the text really shows, in
// the same flags the format uses, so that check_sets can compare the two. num receives the plain
// number; grp keeps the integer digits together with their separators for check_groups. dec_pos
// and exp_pos are positions in num, -1 while not seen, and leading holds until the first digit,
// group or decimal character.
struct reader {
  const num_to_char_fmt *f;
  char group;
  int kind;
  bool eeee;
  udint4 tpre = 0, tpost = 0;
  int sign = 2;  // 2 none, 1 negative, 0 positive
  char num[kNumMax + 1];
  int n = 0;
  char grp[NFM_TEXT_MAX + 1];
  int ng = 0;
  int dec_pos = -1, exp_pos = -1;
  bool dec_seen = false, post_cur = false, exp_sign = false, leading = true;
  bool strict = false;  // compatible mode 2: the elements the text shows are checked

  // A prefix element the text shows; false when mode 2 refuses it.
  bool show_prefix(udint4 flag) {
    if (strict) {
      using nfm_impl::refused;
      using nfm_impl::table;
      if (refused(table::prefix, flag, tpre)) return false;
      // The pair is looked up only when exactly one postfix flag has been seen: clearing the
      // lowest set bit must leave nothing. A bracket or trailing sign is recorded before the
      // prefix elements, so it can already be there.
      if (tpost != 0 && (tpost & (tpost - 1)) == 0 && refused(table::postfix_prefix, tpost, flag))
        return false;
    }
    tpre |= flag;
    return true;
  }
  // A postfix element; the PR brackets and a trailing sign are checked
  // against an empty prefix set.
  bool show_postfix(udint4 flag, bool sign_like) {
    if (strict) {
      using nfm_impl::refused;
      using nfm_impl::table;
      if (refused(table::postfix_prefix, flag, sign_like ? 0 : tpre) ||
          refused(table::postfix_postfix, flag, tpost & ~(NFM_S | NFM_MI | NFM_PR)))
        return false;
    }
    tpost |= flag;
    return true;
  }

  bool add(char c) {
    if (n >= kNumMax) return false;
    num[n++] = c;
    return true;
  }
};

// The local currency after the digits: nothing after it (to the end or an
// exponent letter) is a digit, the group or decimal character or the
// currency again.
bool l_tail_ok(const reader &r, const char *s, int p, int end) {
  // When this refuses, reduce does not take the currency and the character goes on to the digit,
  // group and decimal tests instead.
  const char *cur = r.f->local_cur;
  int cl = (int)strlen(cur);
  for (int k = p + cl; k < end; ++k) {
    char c = s[k];
    if (c == 'E' || c == 'e') break;
    if (is_digit(r.kind, c) || c == r.group || c == r.f->dec_char) return false;
    if (starts_nocase(s + k, end - k, cur)) return false;
  }
  return true;
}

// Each turn consumes one item, from the front by moving p or from the back by lowering end. The
// order of the tests decides how a character with two possible meanings is read: sign and currency
// come before digits, and the group character before the decimal one. A character that no test
// accepts makes the text invalid.
sdint4 reduce(reader &r, const char *s, int len) {
  int p = 0, end = len;
  while (p < end && s[p] == ' ') ++p;
  // Text that is empty or all blanks is refused; only leading blanks are skipped without a format
  // element for them.
  if (p >= end) return NFM_RC_INVALID_NUMBER;
  const num_to_char_fmt *f = r.f;
  while (p < end) {
    const char c = s[p];
    // Sign.
    if (r.leading && r.kind != NFM_BODY_X && r.sign == 2 && r.tpre == 0) {
      // A sign is taken only before other prefix elements: "-$5" can be read, "$-5" cannot. It is
      // accepted here even when the format has no sign element; check_sets decides later whether
      // the format forbids it.
      if (c == '+' || c == '-') {
        r.sign = c == '-' ? 1 : 0;
        if (!r.show_prefix(NFM_S)) return NFM_RC_INVALID_NUMBER;
        ++p;
        continue;
      }
      // The opening bracket counts only with its partner at the very end. Both are removed
      // together, so the rest of the loop sees just the number.
      if (c == '<' && end - 1 > p && s[end - 1] == '>' && (f->postfix & NFM_PR)) {
        r.sign = 1;
        if (!r.show_postfix(NFM_PR, true)) return NFM_RC_INVALID_NUMBER;
        --end;
        ++p;
        continue;
      }
      const char last = s[end - 1];
      // The trailing sign is taken off before any digit is read, and p does not move. For "5-" end
      // drops from 2 to 1, sign becomes 1, and the next turn reads the 5.
      if (end - 1 > p && (last == '-' || last == '+') && (f->postfix & (NFM_S | NFM_MI))) {
        if (!r.show_postfix((f->postfix & NFM_S) ? NFM_S : NFM_MI, true))
          return NFM_RC_INVALID_NUMBER;
        r.sign = last == '-' ? 1 : 0;
        --end;
        continue;
      }
    }
    // Dollar.
    if (r.leading && c == '$' && (f->prefix & NFM_DOLLAR) && !(r.tpre & NFM_DOLLAR)) {
      if (!r.show_prefix(NFM_DOLLAR)) return NFM_RC_INVALID_NUMBER;
      ++p;
      continue;
    }
    // Currency.
    if (r.leading) {
      if ((f->prefix & NFM_L) && !(r.tpre & NFM_L) && starts_nocase(s + p, end - p, f->local_cur)) {
        if (!r.show_prefix(NFM_L)) return NFM_RC_INVALID_NUMBER;
        p += (int)strlen(f->local_cur);
        continue;
      }
      if ((f->prefix & NFM_C) && !(r.tpre & NFM_C) && starts_nocase(s + p, end - p, f->iso_cur)) {
        if (!r.show_prefix(NFM_C)) return NFM_RC_INVALID_NUMBER;
        p += (int)strlen(f->iso_cur);
        continue;
      }
    } else if (r.kind != NFM_BODY_X && r.exp_pos < 0 && !r.post_cur) {
      if ((f->postfix & NFM_L) && starts_nocase(s + p, end - p, f->local_cur) &&
          l_tail_ok(r, s, p, end)) {
        if (!r.show_postfix(NFM_L, false)) return NFM_RC_INVALID_NUMBER;
        r.post_cur = true;
        p += (int)strlen(f->local_cur);
        continue;
      }
      if ((f->postfix & NFM_C) && starts_nocase(s + p, end - p, f->iso_cur)) {
        if (!r.show_postfix(NFM_C, false)) return NFM_RC_INVALID_NUMBER;
        r.post_cur = true;
        p += (int)strlen(f->iso_cur);
        continue;
      }
    }
    // Digit (an exponent's digits count too).
    if (is_digit(r.kind, c) && !(r.exp_pos >= 0 && r.kind == NFM_BODY_X)) {
      // Group positions are checked only for plain digit formats. With EEEE nothing goes into grp,
      // and the exponent's digits pass through this same branch into num.
      if (r.kind == NFM_BODY_DIGITS && !r.eeee) {
        if (r.post_cur) return NFM_RC_INVALID_NUMBER;
        if (!r.dec_seen) r.grp[r.ng++] = c;
      }
      if (!r.add(c)) return NFM_RC_INVALID_NUMBER;
      r.leading = false;
      ++p;
      continue;
    }
    if (c == r.group) {
      if (r.dec_seen || r.post_cur || (r.kind == NFM_BODY_DIGITS && r.eeee))
        return NFM_RC_INVALID_NUMBER;
      // Separators never reach num; they are remembered in grp only. A hexadecimal format ignores
      // them wherever they stand.
      if (r.kind == NFM_BODY_DIGITS) r.grp[r.ng++] = c;
      r.leading = false;
      ++p;
      continue;
    }
    if (c == f->dec_char) {
      if (r.kind == NFM_BODY_X || r.dec_seen || r.post_cur) return NFM_RC_INVALID_NUMBER;
      r.dec_seen = true;
      // The position is taken before the character is added, so it equals the number of integer
      // digits.
      r.dec_pos = r.n;
      if (!r.add(c)) return NFM_RC_INVALID_NUMBER;
      r.leading = false;
      ++p;
      continue;
    }
    if (!r.leading && r.kind != NFM_BODY_X && (f->postfix & NFM_EEEE)) {
      if ((c == 'E' || c == 'e') && r.exp_pos < 0) {
        if (!r.show_postfix(NFM_EEEE, false)) return NFM_RC_INVALID_NUMBER;
        r.exp_pos = r.n;
        if (!r.add('E')) return NFM_RC_INVALID_NUMBER;
        ++p;
        continue;
      }
      // The exponent's sign is valid only directly after the E, when the E is still the last
      // character in num.
      if ((c == '+' || c == '-') && r.exp_pos >= 0 && !r.exp_sign && r.exp_pos == r.n - 1) {
        r.exp_sign = true;
        if (!r.add(c)) return NFM_RC_INVALID_NUMBER;
        ++p;
        continue;
      }
    }
    return NFM_RC_INVALID_NUMBER;
  }
  return 0;
}

// Compares what the format asks for with what the text showed. A dollar, exponent or currency in
// the format must be present in the text, whatever the mode.
sdint4 check_sets(const reader &r, sdint4 mode) {
  const num_to_char_fmt *f = r.f;
  if ((f->prefix & NFM_DOLLAR) && !(r.tpre & NFM_DOLLAR)) return NFM_RC_INVALID_NUMBER;
  if ((f->postfix & NFM_EEEE) && r.exp_pos < 0) return NFM_RC_INVALID_NUMBER;
  for (udint4 cur : {NFM_L, NFM_C})
    if ((f->prefix & cur) != (r.tpre & cur) || (f->postfix & cur) != (r.tpost & cur))
      return NFM_RC_INVALID_NUMBER;
  // This mode also ties the sign to its place: a format with MI or PR refuses a sign in front, and
  // one with a trailing S requires the trailing sign. In other modes an unsigned text passes with
  // any of them.
  if (mode == CALC_COMPAT_ORACLE) {
    if ((f->postfix & (NFM_MI | NFM_PR)) && (r.tpre & NFM_S)) return NFM_RC_INVALID_NUMBER;
    if ((f->postfix & NFM_S) && !(r.tpost & NFM_S)) return NFM_RC_INVALID_NUMBER;
  }
  return 0;
}

// Walks the text and the integer elements together from the right, so that missing high digits do
// not matter. Under '9,999' the text "1,234" matches element by element and "234" simply stops
// early.
sdint4 check_groups(const reader &r, sdint4 mode) {
  const num_to_char_fmt *f = r.f;
  const bool lax = mode == CALC_COMPAT_PG;
  int j = f->n_int - 1;
  for (int i = r.ng - 1; i >= 0; --i) {
    char c = r.grp[i];
    if (c == r.group) {
      if (j < 0 || f->int_elems[j] != ',') return NFM_RC_INVALID_NUMBER;
      --j;
      continue;
    }
    if (j >= 0 && f->int_elems[j] == ',') {
      // The lax mode lets the text leave separators out, so "1234" can be read by '9,999'.
      if (!lax) return NFM_RC_INVALID_NUMBER;
      while (j >= 0 && f->int_elems[j] == ',') --j;
    }
    if (j < 0) return NFM_RC_INVALID_NUMBER;
    --j;
    // Looks one step ahead: the next element is a separator, so the next character must be one as
    // well. Without this "1234" would get past the comma of '9,999'.
    if (!lax && j >= 0 && f->int_elems[j] == ',' && i > 0 && r.grp[i - 1] != r.group)
      return NFM_RC_INVALID_NUMBER;
  }
  if (!lax)
    for (int k = 0; k <= j; ++k)
      if (f->int_elems[k] == '0') return NFM_RC_INVALID_NUMBER;
  return 0;
}

sdint4 check_len(const reader &r) {
  // Positions in num serve as digit counts, as num holds neither sign nor separators. For
  // "1.25E+03" dec_pos is 1 and exp_pos is 4, giving one integer and two fraction digits. These
  // are upper limits only; fewer digits are accepted.
  const int int_end = r.dec_pos >= 0 ? r.dec_pos : (r.exp_pos >= 0 ? r.exp_pos : r.n);
  if (int_end > r.f->n_int) return NFM_RC_INVALID_NUMBER;
  if (r.dec_pos >= 0) {
    int frac_end = r.exp_pos >= 0 ? r.exp_pos : r.n;
    int nf = frac_end - r.dec_pos - 1;
    if (nf > r.f->n_frac) return NFM_RC_INVALID_NUMBER;
  }
  return 0;
}

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Expects a character that is_digit has already accepted and checks nothing itself.
  return upper(c) - 'A' + 10;
}

sdint4 from_hex(const char *s, int n, xdec *out) {
  // Fifteen hexadecimal digits are 60 bits and always fit the signed 64-bit value. Longer input is
  // built up in decimal arithmetic, multiplying by 16 and adding the next digit, where only
  // negative codes stop the loop.
  if (n <= 15) {
    sdint8 v = 0;
    for (int k = 0; k < n; ++k) v = v * 16 + hex_val(s[k]);
    char buf[32];
    int len = snprintf(buf, sizeof buf, "%lld", (long long)v);
    return xdec_from_char_with_nls(out, buf, len, '.');
  }
  xdec acc = xdec_zero, sixteen, dig, t;
  xdec_from_int64(&sixteen, 16, 0);
  for (int k = 0; k < n; ++k) {
    sdint4 rc = xdec_mul(&acc, &sixteen, &t);
    if (rc < 0) return rc;
    xdec_from_int64(&dig, hex_val(s[k]), 0);
    rc = xdec_add(&t, &dig, &acc);
    if (rc < 0) return rc;
  }
  *out = acc;
  return 0;
}

void push(void *session, sdint4 code, const char *where) {
  kxerr_stk_push(static_cast<rt_env *>(session), code, where, KXERR_TYPE_DEFAULT);
}

}  // namespace

extern "C" {

sdint4 char_to_dec_with_fmt_low(void *session, const char *text, sdint4 text_len,
                                const num_to_char_fmt *f, char group_char, xdec *out) {
  *out = xdec_zero;
  // A negative length needs no test of its own, because reduce finds no character and returns the
  // same code.
  if (text == nullptr || text_len > NFM_TEXT_MAX) return NFM_RC_INVALID_NUMBER;
  if (f->body_kind != NFM_BODY_DIGITS && f->body_kind != NFM_BODY_X) return NFM_RC_INVALID_FORMAT;
  reader r;
  r.f = f;
  // A format written with "." always groups by a comma, whatever the NLS settings say; otherwise
  // the caller's character counts.
  r.group = f->dec_kind == 1 ? ',' : group_char;
  r.kind = f->body_kind;
  r.eeee = (f->postfix & NFM_EEEE) != 0;
  const sdint4 mode = calc_var_get_compatible_mode(session);
  r.strict = mode == CALC_COMPAT_ORACLE;
  sdint4 rc = reduce(r, text, text_len);
  if (rc != 0) return rc;
  if ((rc = check_sets(r, mode)) != 0) return rc;
  if (r.kind == NFM_BODY_DIGITS) {
    // Text without integer digits, such as ".5", has nothing to compare and skips the group check,
    // even when the format has a '0' there.
    if (r.ng > 0 && (rc = check_groups(r, mode)) != 0) return rc;
    if (r.n > 0 && (rc = check_len(r)) != 0) return rc;
    if (r.n == 0) return NFM_RC_INVALID_NUMBER;
    char buf[kNumMax + 2];
    int len = 0;
    if (r.sign == 1) buf[len++] = '-';
    memcpy(buf + len, r.num, (size_t)r.n);
    len += r.n;
    rc = xdec_from_char_with_nls(out, buf, len, f->dec_char);
    // The decimal reader's empty-string code is not negative, so it needs its own test to be
    // reported as an invalid number.
    if (rc < 0 || rc == XDEC_RC_EMPTY_STRING) {
      *out = xdec_zero;
      return rc < 0 ? rc : NFM_RC_INVALID_NUMBER;
    }
    return 0;
  }
  if (r.n == 0) return NFM_RC_INVALID_NUMBER;
  // With leading zeros in the format the digit count must be exact: '0XXX' takes "00FF" but not
  // "FF". Without them it is a maximum, so 'XXXX' takes "FF".
  if (f->x_zeros > 0 ? r.n != f->x_zeros + f->x_count : r.n > f->x_count)
    return NFM_RC_INVALID_NUMBER;
  rc = from_hex(r.num, r.n, out);
  if (rc < 0) *out = xdec_zero;
  return rc < 0 ? rc : 0;
}

sdint4 char_to_dec_with_fmt_nls(void *session, const char *text, sdint4 text_len,
                                const char *fmt_text, sdint4 fmt_len, const char *nls_text,
                                sdint4 nls_len, const char *nls, xdec *out) {
  sdint4 rc = 0;
  *out = xdec_zero;
  num_to_char_fmt f;
  char group = ',';
  // The order of the tests decides which code is returned when several arguments are bad: text
  // first, then format, then NLS. f is still unset when one fails, so every later step depends on
  // rc being 0.
  if (text == nullptr || text_len < 0 || text_len > NFM_TEXT_MAX)
    rc = NFM_RC_INVALID_NUMBER;
  else if (fmt_text == nullptr || fmt_len <= 0 || fmt_len > NFM_FMT_MAX)
    rc = NFM_RC_INVALID_FORMAT;
  else if (nls_text != nullptr && (nls_len < 0 || nls_len > NFM_NLS_MAX))
    rc = NFM_RC_INVALID_NLS;
  if (rc == 0) {
    num_to_char_fmt_create(&f);
    // Applied before the parameter string, which may therefore override both characters.
    if (nls != nullptr && nls[0] != 0) {
      f.dec_char = nls[0];
      f.group_char = nls[1];
    }
    if (nls_text != nullptr) rc = num_to_char_nls_str_parse(nls_text, nls_len, &f, 0);
    // Taken once the NLS settings are in place, since char_to_dec_with_fmt_low gets the group
    // character as an argument of its own and does not read it from the record.
    group = f.group_char;
    if (rc == 0) rc = num_to_char_fmt_str_parse(session, fmt_text, fmt_len, &f);
  }
  if (rc == 0) rc = char_to_dec_with_fmt_low(session, text, text_len, &f, group, out);
  if (rc != 0) push(session, rc, "char_to_dec_with_fmt_nls");
  return rc;
}

sdint4 char_to_dec_with_fmt(void *session, const char *text, sdint4 text_len, const char *fmt_text,
                            sdint4 fmt_len, xdec *out, const char *nls) {
  return char_to_dec_with_fmt_nls(session, text, text_len, fmt_text, fmt_len, nullptr, 0, nls, out);
}

}  // extern "C"
