// Number format models: the element table, the restriction tables, the
// NLS parameter string and the format compiler.
#include "calc/nfm.h"

#include <cstring>

#include "calc/nfm_impl.h"
#include "knl/rt_env.h"

namespace {

// One spelling of a format element, the flag bit it sets and the class that says where it may
// stand. An NFM_CLASS_BOTH element counts as prefix before the digits and as postfix after them.
struct element {
  const char *text;
  udint4 flag;
  sdint4 cls;
};

// Compared without regard to case; "RN" and "rn" by their first letter.
const element kElements[] = {
    {"0", NFM_0, NFM_CLASS_BODY},          {"9", NFM_9, NFM_CLASS_BODY},
    {"X", NFM_X, NFM_CLASS_BODY},          {"V", NFM_V, NFM_CLASS_BODY},
    {",", NFM_COMMA, NFM_CLASS_BODY},      {".", NFM_DOT, NFM_CLASS_BODY},
    {"G", NFM_G, NFM_CLASS_BODY},          {"D", NFM_D, NFM_CLASS_BODY},
    {"FM", NFM_FM, NFM_CLASS_PREFIX},      {"$", NFM_DOLLAR, NFM_CLASS_BOTH},
    {"B", NFM_B, NFM_CLASS_BOTH},          {"S", NFM_S, NFM_CLASS_BOTH},
    {"TM9", NFM_TM9, NFM_CLASS_PREFIX},    {"TME", NFM_TME, NFM_CLASS_PREFIX},
    {"EEEE", NFM_EEEE, NFM_CLASS_POSTFIX}, {"MI", NFM_MI, NFM_CLASS_POSTFIX},
    {"PR", NFM_PR, NFM_CLASS_POSTFIX},     {"RN", NFM_RN, NFM_CLASS_PREFIX},
    {"C", NFM_C, NFM_CLASS_BOTH},          {"L", NFM_L, NFM_CLASS_BOTH},
};

// One rule: flag may not join a set that already holds a bit of forbidden. Only elements read
// earlier are in the set, so order matters: "FM$9" passes, while "$FM9" fails on the NFM_FM row.
struct restrict_row {
  udint4 flag;
  udint4 forbidden;
};

// The rows for "$", "C" and "L" forbid this whole set in all three tables, which keeps a format to
// one currency element wherever it stands.
constexpr udint4 kCur = NFM_DOLLAR | NFM_C | NFM_L;

// An element in front of the digits, tested against the prefix flags so far. A "$" or "B" between
// digits is tested here too.
const restrict_row kPrefixRestrict[] = {
    {NFM_DOLLAR, kCur},      {NFM_B, NFM_B},          {NFM_S, kCur | NFM_B | NFM_S},
    {NFM_TM9, kCur | NFM_B}, {NFM_TME, kCur | NFM_B}, {NFM_FM, kCur | NFM_B | NFM_TM9 | NFM_TME},
    {NFM_C, kCur},           {NFM_L, kCur},
};
// An element after the digits, tested against the prefix flags: "S9MI" fails because MI forbids an
// earlier S. A row with 0 forbids nothing, the same as having no row.
const restrict_row kPostfixPrefixRestrict[] = {
    {NFM_EEEE, 0},   {NFM_L, kCur},     {NFM_C, kCur},  {NFM_DOLLAR, kCur | NFM_MI | NFM_PR},
    {NFM_RN, 0},     {NFM_RN_LOWER, 0}, {NFM_S, NFM_S}, {NFM_PR, NFM_S},
    {NFM_MI, NFM_S}, {NFM_B, NFM_B},
};
constexpr udint4 kSigns = NFM_S | NFM_MI | NFM_PR;
// An element after the digits, tested against the postfix flags so far. Order counts here as well:
// "9EEEES" passes, but "9SEEEE" fails because EEEE forbids a sign before it.
const restrict_row kPostfixPostfixRestrict[] = {
    {NFM_EEEE, kSigns | NFM_EEEE},
    {NFM_S, kSigns},
    {NFM_PR, kSigns},
    {NFM_MI, kSigns},
    {NFM_C, kCur | kSigns | NFM_EEEE},
    {NFM_L, kCur | kSigns | NFM_EEEE},
    {NFM_DOLLAR, kCur | kSigns | NFM_EEEE},
    {NFM_B, NFM_EEEE},
};

// A flag without a row in the table is not refused, so a new element needs its own rows to be
// restricted.
template <size_t N>
bool refused(const restrict_row (&rows)[N], udint4 flag, udint4 set) {
  for (const restrict_row &r : rows)
    if (r.flag == flag && (r.forbidden & set) != 0) return true;
  return false;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

// Both strings must end together, so a partly read element such as "TM" does not match "TM9".
bool eq_nocase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  return *a == *b;
}

void push(void *session, sdint4 code, const char *where) {
  kxerr_stk_push(static_cast<rt_env *>(session), code, where, KXERR_TYPE_DEFAULT);
}

// ---- NLS parameter string ----

bool nls_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// 0 for "+", "-", digits, "<" and ">".
bool nls_str_char_is_valid(unsigned char c) {
  return !(c == '+' || c == '-' || (c >= '0' && c <= '9') || c == '<' || c == '>');
}

bool nls_numeric_char_ok(unsigned char c, bool lenient) {
  if (c >= 0x80) return false;  // one byte only
  if (lenient) return true;
  return c != 'E' && c != 'e' && nls_str_char_is_valid(c);
}

// Byte 0 is the decimal character and byte 1 the group character, and they must differ. Only these
// two are checked; a value of up to 75 bytes passes whatever follows them. The length test comes
// first and guards the reads.
bool nls_numeric_character_is_valid(const char *v, sdint4 len, bool lenient) {
  return len >= 2 && len <= 75 && v[0] != v[1] &&
         nls_numeric_char_ok((unsigned char)v[0], lenient) &&
         nls_numeric_char_ok((unsigned char)v[1], lenient);
}

// Bytes of the character starting with lead byte c (UTF-8 lengths).
sdint4 char_len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  return 2;
}

// A currency symbol of at most 10 bytes of whole characters; *len becomes
// the bytes accepted.
bool nls_get_l_currency_with_check(const char *v, sdint4 *len, bool lenient) {
  sdint4 n = *len < 10 ? *len : 10, used = 0;
  while (used < n) {
    sdint4 cl = char_len((unsigned char)v[used]);
    // A character that would cross the 10-byte limit is dropped whole. With four 3-byte characters
    // the loop stops at used = 9, since the fourth would end at 12, and *len becomes 9.
    if (used + cl > n || used + cl > *len) {
      if (used == 0) return false;
      break;
    }
    if (cl == 1 && !lenient && !nls_str_char_is_valid((unsigned char)v[used])) return false;
    used += cl;
  }
  // A lone "E" is refused in strict mode, while a longer symbol such as "EUR" passes.
  if (!lenient && used == 1 && (v[0] == 'E' || v[0] == 'e')) return false;
  if (used == 0) return false;
  *len = used;
  return true;
}

// Each code must be three letters: the NLS parser copies exactly four bytes, the NUL included.
const struct {
  const char *name, *code;
} kTerritories[] = {
    {"CHINA", "CNY"},  {"TAIWAN", "TWD"}, {"AMERICA", "USD"}, {"UNITED KINGDOM", "GBP"},
    {"CANADA", "CAD"}, {"FRANCE", "EUR"}, {"GERMANY", "EUR"}, {"ITALY", "EUR"},
    {"JAPAN", "JPY"},  {"KOREA", "KRW"},  {"BRAZIL", "BRL"},  {"PORTUGAL", "EUR"},
    {"SPAIN", "EUR"},
};

// One setting: name and value out (value NUL-terminated, at most 128
// bytes). *pos moves past it. 1 a setting, 0 the end, -1 refused.
int nls_next(const char *t, sdint4 len, sdint4 *pos, char *name, char *val, sdint4 *val_len) {
  sdint4 p = *pos;
  while (p < len && nls_blank(t[p])) ++p;
  if (p >= len) return 0;
  sdint4 eq = p;
  while (eq < len && t[eq] != '=') ++eq;
  // No '=' in the rest of the text, or nothing in front of it.
  if (eq >= len || eq == p) return -1;
  // Blanks before '=' are trimmed, so "NAME = x" gives "NAME". Blanks inside a name stay and make
  // the callers' comparisons fail.
  sdint4 e = eq;
  while (e > p && nls_blank(t[e - 1])) --e;
  // At most 31 bytes of name, which with the NUL fit the callers' name buffers.
  if (e - p >= 32 || e == p) return -1;
  memcpy(name, t + p, (size_t)(e - p));
  name[e - p] = 0;
  p = eq + 1;
  while (p < len && nls_blank(t[p])) ++p;
  sdint4 n = 0;
  if (p < len && t[p] == '\'') {
    ++p;
    for (;;) {
      if (p >= len) return -1;  // no closing quote
      if (t[p] == '\'') {
        // Two quotes in a row stand for one: 'a''b' yields a'b. A single quote ends the value.
        if (p + 1 < len && t[p + 1] == '\'') {
          if (n >= NFM_NLS_MAX) return -1;
          val[n++] = '\'';
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      if (n >= NFM_NLS_MAX) return -1;
      val[n++] = t[p++];
    }
  } else {
    // An unquoted value runs to the next blank and may not contain a quote. It may be empty, as in
    // "NAME=", which still returns 1 and leaves the decision to the caller.
    while (p < len && !nls_blank(t[p])) {
      if (t[p] == '\'') return -1;
      if (n >= NFM_NLS_MAX) return -1;
      val[n++] = t[p++];
    }
  }
  val[n] = 0;
  *val_len = n;
  *pos = p;
  return 1;
}

// ---- compiler ----

enum { ST_START = 1, ST_PREFIX, ST_BODY, ST_POSTFIX, ST_AFTER_X };

// State of one compile. Digits gather in cur until a separator, a decimal element, V or the end of
// the body moves them into the integer or fraction part of f.
struct ctx {
  void *session;
  num_to_char_fmt *f;
  sdint4 state = ST_START;
  char cur[NFM_FMT_MAX + 1];  // the digit group being filled
  sdint4 n_cur = 0;
  bool have_cur = false;
  bool int_done = false;  // the integer part is closed (decimal element or V)
  // Once one of these is set, the other style is refused: "," goes with "." and G goes with D.
  bool comma_seen = false, g_seen = false;
  // Flags of the elements accepted so far. An element is appended after it is parsed, so during
  // parsing the last entry is the element before it.
  udint4 seq[NFM_FMT_MAX + 1];
  sdint4 n_seq = 0;
};

// Appends the group to the integer part, after any earlier groups and separators. It does nothing
// without pending digits, as in ".9".
void close_cur_into_int(ctx &c) {
  if (!c.have_cur) return;
  memcpy(c.f->int_elems + c.f->n_int, c.cur, (size_t)c.n_cur);
  c.f->n_int += c.n_cur;
  c.n_cur = 0;
  c.have_cur = false;
}

// Writes from the start of frac_elems, not after what is there, so it may run only once per
// format, when the body closes.
void cur_into_frac(ctx &c) {
  memcpy(c.f->frac_elems, c.cur, (size_t)c.n_cur);
  c.f->n_frac = c.n_cur;
  c.n_cur = 0;
  c.have_cur = false;
}

// Takes one body element. For "9,99.0" the comma stores "9,", the dot appends "99" to make "9,99",
// and the last "0" waits in cur until after_body_parse moves it to the fraction. Plain digits
// leave body_kind unset, which is how a later X can still follow them.
sdint4 body_parse(ctx &c, udint4 flag, char written) {
  num_to_char_fmt *f = c.f;
  const bool after_x = f->body_kind == NFM_BODY_X;
  const bool after_dec = f->dec_kind != 0;
  const bool after_v = f->body_kind == NFM_BODY_V;
  switch (flag) {
    case NFM_0:
    case NFM_9:
      if (after_x) return NFM_RC_INVALID_FORMAT;
      c.cur[c.n_cur++] = flag == NFM_0 ? '0' : '9';
      c.have_cur = true;
      return 0;
    case NFM_X:
      if (f->body_kind != NFM_BODY_UNSET && f->body_kind != NFM_BODY_X)
        return NFM_RC_INVALID_FORMAT;
      if (f->x_count == 0) {
        // Only zeros may stand before the first X. "00XX" gives x_zeros 2 and x_count 2; "9X" is
        // refused.
        for (sdint4 i = 0; i < c.n_cur; ++i)
          if (c.cur[i] != '0') return NFM_RC_INVALID_FORMAT;
        f->x_zeros = c.n_cur;
        f->x_upper = written == 'X';
        // With a prefix other than FM, the element just before the first X must be FM or 0: "$0X"
        // passes, "$X" does not.
        if ((f->prefix & ~NFM_FM) != 0) {
          udint4 before = c.n_seq > 0 ? c.seq[c.n_seq - 1] : 0;
          if (before != NFM_FM && before != NFM_0) return NFM_RC_INVALID_FORMAT;
        }
        c.n_cur = 0;
      } else if (written == 'x') {
        // One lower-case x anywhere selects lower case, and a later X does not switch it back.
        f->x_upper = 0;
      }
      f->body_kind = NFM_BODY_X;
      ++f->x_count;
      return 0;
    case NFM_V:
      if (after_x || after_dec || after_v) return NFM_RC_INVALID_FORMAT;
      close_cur_into_int(c);
      c.int_done = true;
      f->body_kind = NFM_BODY_V;
      return 0;
    case NFM_COMMA:
    case NFM_G: {
      const bool comma = flag == NFM_COMMA;
      if (after_x || after_dec || after_v || (comma ? c.g_seen : c.comma_seen))
        return NFM_RC_INVALID_FORMAT;
      // The first separator needs a digit before it, so ",9" is refused; a further one of the same
      // kind may follow directly, as in "9,,9".
      if (!c.have_cur && !(comma ? c.comma_seen : c.g_seen)) return NFM_RC_INVALID_FORMAT;
      if (comma) {
        // A literal comma replaces a group character taken from NLS settings; G keeps it. The dot
        // and D treat dec_char the same way.
        f->group_char = ',';
        c.comma_seen = true;
      } else {
        c.g_seen = true;
      }
      f->sep_kind = comma ? 1 : 2;
      f->body_kind = NFM_BODY_DIGITS;
      close_cur_into_int(c);
      // G is stored as ',' too; sep_kind tells the two apart.
      f->int_elems[f->n_int++] = ',';
      return 0;
    }
    case NFM_DOT:
    case NFM_D: {
      const bool dot = flag == NFM_DOT;
      if (after_x || after_dec || after_v || (dot ? c.g_seen : c.comma_seen))
        return NFM_RC_INVALID_FORMAT;
      if (dot) f->dec_char = '.';
      f->dec_kind = dot ? 1 : 2;
      f->body_kind = NFM_BODY_DIGITS;
      close_cur_into_int(c);
      c.int_done = true;
      return 0;
    }
  }
  return NFM_RC_INVALID_FORMAT;
}

// Closes the body, once: at the last element or just before the first postfix element. Digits
// after a decimal element or V become the fraction, other digits the integer part.
sdint4 after_body_parse(ctx &c, bool last) {
  num_to_char_fmt *f = c.f;
  switch (f->body_kind) {
    case NFM_BODY_UNSET:
    case NFM_BODY_DIGITS:
      if (f->dec_kind != 0) {
        cur_into_frac(c);
      } else {
        close_cur_into_int(c);
        f->body_kind = NFM_BODY_DIGITS;
      }
      return 0;
    case NFM_BODY_V:
      cur_into_frac(c);
      return 0;
    case NFM_BODY_X:
      // An X body must end the format, so "XXMI" is refused.
      if (!last) return NFM_RC_INVALID_FORMAT;
      c.state = ST_AFTER_X;
      return 0;
  }
  return 0;
}

sdint4 prefix_parse(ctx &c, udint4 flag, bool last) {
  num_to_char_fmt *f = c.f;
  // Only FM and S may come before RN.
  if ((flag == NFM_RN || flag == NFM_RN_LOWER) && (f->prefix & ~(NFM_FM | NFM_S)) != 0)
    return NFM_RC_INVALID_FORMAT;
  if (refused(kPrefixRestrict, flag, f->prefix)) return NFM_RC_INVALID_FORMAT;
  // These elements stand for the whole number, so nothing may follow them and they set body_kind
  // themselves. TM9 and TME share one kind; their prefix flags tell them apart.
  if (flag == NFM_TM9 || flag == NFM_TME || flag == NFM_RN || flag == NFM_RN_LOWER) {
    if (!last) return NFM_RC_INVALID_FORMAT;
    f->body_kind = flag == NFM_RN         ? NFM_BODY_RN
                   : flag == NFM_RN_LOWER ? NFM_BODY_RN_LOWER
                                          : NFM_BODY_TM;
  }
  f->prefix |= flag;
  return 0;
}

sdint4 postfix_parse(ctx &c, udint4 flag) {
  num_to_char_fmt *f = c.f;
  if (refused(kPostfixPrefixRestrict, flag, f->prefix) ||
      refused(kPostfixPostfixRestrict, flag, f->postfix) || c.state == ST_AFTER_X)
    return NFM_RC_INVALID_FORMAT;
  // A trailing "$" or "B" is recorded as a prefix flag, so "99$" leaves the same flags as "$99".
  if (flag == NFM_DOLLAR || flag == NFM_B)
    f->prefix |= flag;
  else
    f->postfix |= flag;
  return 0;
}

// Drives the states from prefix through body to postfix, with no way back. An element of class
// BOTH is a prefix until the first body element. last matters because nothing else would close a
// body that has no postfix.
sdint4 parse_low(ctx &c, udint4 flag, sdint4 cls, char written, bool last) {
  const bool pre = cls == NFM_CLASS_PREFIX || cls == NFM_CLASS_BOTH;
  const bool post = cls == NFM_CLASS_POSTFIX || cls == NFM_CLASS_BOTH;
  sdint4 rc = 0;
  switch (c.state) {
    case ST_START:
    case ST_PREFIX:
      if (pre) {
        c.state = ST_PREFIX;
        return prefix_parse(c, flag, last);
      }
      if (cls != NFM_CLASS_BODY) return NFM_RC_INVALID_FORMAT;
      c.state = ST_BODY;
      rc = body_parse(c, flag, written);
      if (rc == 0 && last) rc = after_body_parse(c, true);
      return rc;
    case ST_BODY:
      if (post) {
        // Between digits, "$" and "B" set their prefix flag and the body goes on: "9$9" is valid.
        // S there ends the body, so "9S9" fails at the second 9.
        if ((flag == NFM_DOLLAR || flag == NFM_B) && !last) {
          if (refused(kPrefixRestrict, flag, c.f->prefix)) return NFM_RC_INVALID_FORMAT;
          c.f->prefix |= flag;
          return 0;
        }
        rc = after_body_parse(c, false);
        if (rc != 0) return rc;
        c.state = ST_POSTFIX;
        return postfix_parse(c, flag);
      }
      if (cls == NFM_CLASS_PREFIX) return NFM_RC_INVALID_FORMAT;
      rc = body_parse(c, flag, written);
      if (rc == 0 && last) rc = after_body_parse(c, true);
      return rc;
    case ST_POSTFIX:
      if (!post) return NFM_RC_INVALID_FORMAT;
      return postfix_parse(c, flag);
    default:
      return NFM_RC_INVALID_FORMAT;
  }
}

}  // namespace

// Opens the file-local tables to other code; a value other than the first two selects the postfix
// table.
bool nfm_impl::refused(table t, udint4 flag, udint4 set) {
  switch (t) {
    case table::prefix:
      return ::refused(kPrefixRestrict, flag, set);
    case table::postfix_prefix:
      return ::refused(kPostfixPrefixRestrict, flag, set);
    default:
      return ::refused(kPostfixPostfixRestrict, flag, set);
  }
}

extern "C" {

// *flag is 0 when nothing matches; the compiler reads that as an element still incomplete.
void fun_get_fmt_element_flag(const char *text, udint4 *flag, sdint4 *cls) {
  *flag = 0;
  *cls = 0;
  // The one-character body elements first: most of a format.
  if (text[0] != 0 && text[1] == 0) {
    // These results must stay equal to the matching kElements rows, which are not consulted for
    // them.
    switch (text[0]) {
      case '9':
        *flag = NFM_9;
        *cls = NFM_CLASS_BODY;
        return;
      case '0':
        *flag = NFM_0;
        *cls = NFM_CLASS_BODY;
        return;
      case ',':
        *flag = NFM_COMMA;
        *cls = NFM_CLASS_BODY;
        return;
      case '.':
        *flag = NFM_DOT;
        *cls = NFM_CLASS_BODY;
        return;
    }
  }
  for (const element &e : kElements) {
    if (eq_nocase(text, e.text)) {
      *flag = e.flag == NFM_RN && text[0] == 'r' ? NFM_RN_LOWER : e.flag;
      *cls = e.cls;
      return;
    }
  }
}

const char *ndec_get_currency(const char *territory) {
  if (territory == nullptr) return nullptr;
  for (const auto &t : kTerritories)
    if (eq_nocase(territory, t.name)) return t.code;
  return nullptr;
}

// Must run before the parsers: they append at n_int and test body_kind, dec_kind and the flags
// without resetting them.
void num_to_char_fmt_create(num_to_char_fmt *fmt) {
  memset(fmt, 0, sizeof *fmt);
  fmt->body_kind = NFM_BODY_UNSET;
  fmt->group_char = ',';
  fmt->dec_char = '.';
  memcpy(fmt->local_cur, local_currency, sizeof local_currency);
  // The NUL goes behind all the bytes of local_currency, so local_cur must be at least one byte
  // longer than that array.
  fmt->local_cur[sizeof local_currency] = 0;
  memcpy(fmt->iso_cur, "CNY", 4);
}

// Run it after num_to_char_fmt_create, which would wipe its results, and before the format is
// compiled, so that a literal "." or "," can override them. Each setting may appear once and an
// unknown name is refused. On failure, settings already read stay in fmt.
sdint4 num_to_char_nls_str_parse(const char *text, sdint4 len, num_to_char_fmt *fmt,
                                 sdint4 to_char) {
  if (text == nullptr || len < 0 || len > NFM_NLS_MAX) return NFM_RC_INVALID_NLS;
  const bool lenient = to_char != 0;
  bool had_num = false, had_iso = false, had_cur = false;
  sdint4 pos = 0;
  for (;;) {
    char name[33], val[NFM_NLS_MAX + 1];
    sdint4 vlen = 0;
    int r = nls_next(text, len, &pos, name, val, &vlen);
    if (r == 0) return 0;
    if (r < 0) return NFM_RC_INVALID_NLS;
    if (eq_nocase(name, "NLS_NUMERIC_CHARACTERS")) {
      if (had_num || !nls_numeric_character_is_valid(val, vlen, lenient)) return NFM_RC_INVALID_NLS;
      had_num = true;
      fmt->dec_char = val[0];
      fmt->group_char = val[1];
    } else if (eq_nocase(name, "NLS_ISO_CURRENCY")) {
      const char *code = vlen > 0 ? ndec_get_currency(val) : nullptr;
      if (had_iso || code == nullptr) return NFM_RC_INVALID_NLS;
      had_iso = true;
      memcpy(fmt->iso_cur, code, 4);
    } else if (eq_nocase(name, "NLS_CURRENCY")) {
      sdint4 n = vlen;
      // n may come back smaller than vlen; only the accepted bytes are copied.
      if (had_cur || vlen == 0 || !nls_get_l_currency_with_check(val, &n, lenient))
        return NFM_RC_INVALID_NLS;
      had_cur = true;
      memcpy(fmt->local_cur, val, (size_t)n);
      fmt->local_cur[n] = 0;
    } else {
      return NFM_RC_INVALID_NLS;
    }
  }
}

// Accepts only the date language and the numeric characters. Unlike num_to_char_nls_str_parse it
// allows repeats, the last one winning. lang and dchar may be null, and stay untouched when their
// setting is absent, so the caller must preset them.
sdint4 to_char_nls_parse(const char *text, sdint4 len, sdint4 to_char, sdint4 *lang, char *dchar) {
  if (text == nullptr || len < 0 || len > NFM_NLS_MAX) return NFM_RC_INVALID_NLS;
  sdint4 pos = 0;
  for (;;) {
    char name[33], val[NFM_NLS_MAX + 1];
    sdint4 vlen = 0;
    int r = nls_next(text, len, &pos, name, val, &vlen);
    if (r == 0) return 0;
    if (r < 0) return NFM_RC_INVALID_NLS;
    if (eq_nocase(name, "NLS_DATE_LANGUAGE")) {
      if (eq_nocase(val, "AMERICAN") || eq_nocase(val, "ENGLISH")) {
        if (lang) *lang = 1;
      } else if (eq_nocase(val, "SIMPLIFIED CHINESE")) {
        if (lang) *lang = 0;
      } else {
        return NFM_RC_INVALID_NLS;
      }
    } else if (eq_nocase(name, "NLS_NUMERIC_CHARACTERS")) {
      if (!nls_numeric_character_is_valid(val, vlen, to_char != 0)) return NFM_RC_INVALID_NLS;
      if (dchar) *dchar = val[0];
    } else {
      return NFM_RC_INVALID_NLS;
    }
  }
}

// Grows pend byte by byte and takes the first match. This works because no element begins with
// another one; a new element that did would never be reached. fmt must be freshly created.
sdint4 num_to_char_fmt_str_parse(void *session, const char *fmt_text, sdint4 len,
                                 num_to_char_fmt *fmt) {
  if (fmt_text == nullptr || len <= 0 || len > NFM_FMT_MAX) {
    push(session, NFM_RC_INVALID_FORMAT, "num_to_char_fmt_str_parse");
    return NFM_RC_INVALID_FORMAT;
  }
  ctx c;
  c.session = session;
  c.f = fmt;
  char pend[8];
  sdint4 n_pend = 0;
  bool found = false;
  for (sdint4 i = 0; i < len; ++i) {
    pend[n_pend++] = fmt_text[i];
    pend[n_pend] = 0;
    udint4 flag;
    sdint4 cls;
    fun_get_fmt_element_flag(pend, &flag, &cls);
    if (flag == 0) {
      found = false;
      // The longest element, "EEEE", has four bytes, so four without a match cannot become one.
      if (n_pend >= 4) {
        push(session, NFM_RC_INVALID_FORMAT, "num_to_char_fmt_str_parse");
        return NFM_RC_INVALID_FORMAT;
      }
      continue;
    }
    found = true;
    // pend[0] carries the case as written, which decides between X and x.
    sdint4 rc = parse_low(c, flag, cls, pend[0], i == len - 1);
    if (rc != 0) {
      push(session, rc, "num_to_char_fmt_str_parse_low");
      return rc;
    }
    c.seq[c.n_seq++] = flag;
    n_pend = 0;
  }
  // The text ended inside an element, as in "9T".
  if (!found) {
    push(session, NFM_RC_INVALID_FORMAT, "num_to_char_fmt_str_parse");
    return NFM_RC_INVALID_FORMAT;
  }
  return 0;
}

// A non-empty nls holds the decimal character, then the group character. On a parse error the
// error stack gets the inner entry first, then one from here.
sdint4 xdec_to_char_fmt_parse(void *session, const char *fmt_text, sdint4 len, const char *nls,
                              num_to_char_fmt *fmt) {
  num_to_char_fmt_create(fmt);
  if (nls != nullptr && nls[0] != 0) {
    fmt->dec_char = nls[0];
    fmt->group_char = nls[1];
  }
  sdint4 rc = num_to_char_fmt_str_parse(session, fmt_text, len, fmt);
  // A format of prefix elements alone, such as "FM", compiles without a body kind, so the kind is
  // tested here.
  if (rc == 0 && (fmt->body_kind < NFM_BODY_DIGITS || fmt->body_kind > NFM_BODY_RN_LOWER))
    rc = NFM_RC_INVALID_FORMAT;
  if (rc != 0) push(session, rc, "xdec_to_char_fmt_parse");
  return rc;
}

}  // extern "C"
