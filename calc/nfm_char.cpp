// A decimal written by a compiled number format (TO_CHAR).
//
// The body (digits, V, X, Roman numerals, text minimum, scientific) is
// written first; the sign, currency and fill-mode steps then edit that text
// in place. The sign always comes from the caller's value, never from the
// rounded copy, so -0.04 under '9.9' prints ' -.0'.
#include <cstdio>
#include <cstring>

#include "calc/nfm.h"
#include "calc/xdec_impl.h"
#include "knl/rt_env.h"

namespace {

// The digit loops stop two short of this bound because one turn stores a base-100 pair as two
// characters. Buffers holding integer and fraction digits together are sized 2 * kDig + 2, so
// changing it resizes them too.
constexpr int kDig = 400;

// The value's decimal digits: integer digits without leading zeros (none
// for a value below 1), fraction digits without trailing zeros.
struct digits {
  char i[kDig];
  int ni = 0;
  char f[kDig];
  int nf = 0;
  bool zero = true;
};

// The decimal is unpacked into base-100 pairs, m.w being the exponent of the first pair. 105.5 has
// pairs 1, 5 and 50 with m.w 1: the integer loop writes "1" and then "05", the fraction loop
// writes "50", and the trailing zero is cut to leave "5". The sign is not kept here, so callers
// read it from the decimal.
void get_digits(const xdec *x, digits *d) {
  xdec_impl::xmag m;
  xdec_impl::unpack(x, &m);
  d->ni = d->nf = 0;
  d->zero = m.n == 0;
  if (m.n == 0) return;
  // Runs down to exponent 0 even when the stored pairs end earlier; missing pairs count as 00,
  // which restores the trailing zeros of a number such as 1000000.
  for (int e = m.w; e >= 0 && d->ni < kDig - 2; --e) {
    int k = m.w - e;
    int pair = k < m.n ? m.d[k] : 0;
    if (d->ni > 0 || pair >= 10) d->i[d->ni++] = (char)('0' + pair / 10);
    if (d->ni > 0 || pair % 10 != 0) d->i[d->ni++] = (char)('0' + pair % 10);
  }
  int last_e = m.w - m.n + 1;
  for (int e = -1; e >= last_e && d->nf < kDig - 2; --e) {
    int k = m.w - e;
    // k is negative when the first stored pair lies further right than this position, as in
    // 0.0001, and the gap is filled with zeros.
    int pair = k >= 0 && k < m.n ? m.d[k] : 0;
    d->f[d->nf++] = (char)('0' + pair / 10);
    d->f[d->nf++] = (char)('0' + pair % 10);
  }
  while (d->nf > 0 && d->f[d->nf - 1] == '0') --d->nf;
}

// Rounds the digit string s (n digits) to keep digits, half up; true on a
// carry out of the first digit (s then holds "1" and zeros, keep + 1 long).
bool round_digits(char *s, int n, int keep) {
  if (keep >= n) return false;
  bool up = s[keep] >= '5';
  if (!up) return false;
  int k = keep - 1;
  while (k >= 0 && s[k] == '9') s[k--] = '0';
  if (k >= 0) {
    ++s[k];
    return false;
  }
  // Only a run of nines reaches this point: "996" kept to 2 digits becomes "00" and then "100".
  // With keep 0 there is nothing to move and s becomes "1". The caller must have room for the
  // extra digit and must move its decimal point or exponent.
  memmove(s + 1, s, (size_t)keep);
  s[0] = '1';
  return true;
}

// Text being edited, NUL-terminated.
struct text {
  char b[NFM_OUT_MAX + 64];
  int n = 0;
  void insert(int pos, const char *s, int len) {
    // An insertion that does not fit is dropped whole, so the text stays terminated and is never
    // cut in the middle of a piece.
    if (n + len >= (int)sizeof b) return;
    memmove(b + pos + len, b + pos, (size_t)(n - pos));
    memcpy(b + pos, s, (size_t)len);
    n += len;
    b[n] = 0;
  }
  void insert(int pos, char c) { insert(pos, &c, 1); }
  void insert_blanks(int pos, int k) {
    for (int j = 0; j < k; ++j) insert(pos, ' ');
  }
  void append(const char *s, int len) { insert(n, s, len); }
  void append(char c) { insert(n, c); }
};

// Work area, filled from the back.
struct area {
  char b[1024];
  int p = 1024;
  void put(char c) {
    if (p > 0) b[--p] = c;
  }
  void put(const char *s, int len) {
    for (int k = len - 1; k >= 0; --k) put(s[k]);
  }
  int len() const { return 1024 - p; }
};

void hashes(text *t, int k) {
  t->n = 0;
  // The cap leaves room for the currency width that prefix_postfix may add. That step recognises
  // an overflow by the last character being '#'.
  for (int j = 0; j < k && t->n < NFM_OUT_MAX - 20; ++j) t->b[t->n++] = '#';
  t->b[t->n] = 0;
}

// "E+05": at least two exponent digits.
int exp_text(int e, char *out) {
  int a = e < 0 ? -e : e;
  // 5 gives "E+05", -12 gives "E-12" and 123 gives "E+123".
  return snprintf(out, 16, a > 9 ? "E%c%d" : "E%c%02d", e < 0 ? '-' : '+', a);
}

// Scientific rule for EEEE (eeee) and TME.
void sci(const num_to_char_fmt *f, const digits &d, bool eeee, text *t) {
  char s[2 * kDig + 2];
  int ns = 0, e = 0;
  if (!d.zero) {
    if (d.ni > 0) {
      e = d.ni - 1;
      memcpy(s, d.i, (size_t)d.ni);
      ns = d.ni;
      memcpy(s + ns, d.f, (size_t)d.nf);
      ns += d.nf;
    } else {
      int z = 0;
      while (z < d.nf && d.f[z] == '0') ++z;
      // For 0.0042 the fraction digits are "0042", so z is 2, e is -3 and s starts at "42".
      e = -(z + 1);
      memcpy(s, d.f + z, (size_t)(d.nf - z));
      ns = d.nf - z;
    }
    while (ns > 1 && s[ns - 1] == '0') --ns;
  } else {
    s[0] = '0';
    ns = 1;
  }
  int nfrac = eeee ? f->n_frac : ns - 1;
  if (eeee) {
    // A carry makes the number one power of ten larger. 9.96 with one fraction digit turns "996"
    // into "100" and e from 0 into 1; two digits are kept, giving 1.0E+01.
    if (round_digits(s, ns, 1 + nfrac)) ++e;
    while (ns < 1 + nfrac) s[ns++] = '0';
    ns = 1 + nfrac;
  }
  char ex[16];
  int nex = exp_text(e, ex);
  t->n = 0;
  t->b[0] = 0;
  // The V body has no decimal character, so the digits run together ahead of the exponent.
  if (eeee && f->body_kind == NFM_BODY_V) {
    t->append(s, ns);
  } else {
    // Digit elements before the first separator of the integer part.
    int before_sep = -1;
    for (int k = 0; k < f->n_int; ++k)
      if (f->int_elems[k] == ',') {
        before_sep = k;
        break;
      }
    // The mantissa has a single integer digit, so a separator is written only when it follows the
    // first digit element. If it stands further right, one blank takes its place.
    if (eeee && before_sep > 1) t->append(' ');
    t->append(s[0]);
    if (eeee && before_sep == 1) t->append(f->group_char);
    // A format with a decimal element shows the character even when it has no fraction digits
    // after it.
    if (nfrac > 0 || (eeee && f->dec_kind != 0)) t->append(f->dec_char);
    t->append(s + 1, nfrac);
  }
  t->append(ex, nex);
  // Exponents below 100, negative ones included, get a leading blank.
  if (eeee && e < 100) t->insert(0, ' ');
}

// Digits body, kinds 1 and 3. False on overflow (t holds the "#" text).
void common(const num_to_char_fmt *f, digits d, text *t) {
  area a;
  const int n = f->n_frac;
  // Fraction.
  if (d.nf > n) {
    char all[2 * kDig + 2];
    memcpy(all, d.i, (size_t)d.ni);
    memcpy(all + d.ni, d.f, (size_t)d.nf);
    int tot = d.ni + d.nf;
    // Integer and fraction are rounded as one string so that a carry can cross the decimal point.
    // 0.96 with one fraction digit is "96" kept to 1, which becomes "10" with a carry: integer
    // "1", fraction "0".
    bool carry = round_digits(all, tot, d.ni + n);
    int ni = d.ni + (carry ? 1 : 0);
    memcpy(d.i, all, (size_t)ni);
    d.ni = ni;
    memcpy(d.f, all + ni, (size_t)n);
    d.nf = n;
    // Leading zeros the carry may not have removed (0.96 -> "1").
    int lz = 0;
    while (lz < d.ni && d.i[lz] == '0') ++lz;
    memmove(d.i, d.i + lz, (size_t)(d.ni - lz));
    d.ni -= lz;
    bool z = d.ni == 0;
    for (int k = 0; k < d.nf && z; ++k) z = d.f[k] == '0';
    // A value that rounds to nothing must take the zero branch below, which decides differently
    // where a '0' or a blank is shown.
    if (z) d.zero = true;
  }
  for (int k = n - 1; k >= 0; --k) a.put(k < d.nf ? d.f[k] : '0');
  if (f->body_kind == NFM_BODY_DIGITS && f->dec_kind != 0) a.put(f->dec_char);
  // Integer part, right to left.
  int left = d.ni;  // integer digits still to write
  bool first_nine = true, wrote = false;
  const bool fm_only = f->prefix == NFM_FM;
  for (int k = f->n_int - 1; k >= 0; --k) {
    char e = f->int_elems[k];
    // A '0' element further left forces zeros and separators in every position after it. Under
    // '0,999' the value 5 prints 0,005, while under '9,999' the unused positions become blanks.
    bool zero_left = memchr(f->int_elems, '0', (size_t)k) != nullptr;
    char c;
    if (!d.zero) {
      if (e == '0')
        c = left > 0 ? d.i[--left] : '0';
      else if (e == '9')
        c = left > 0 ? d.i[--left] : (zero_left ? '0' : ' ');
      else
        c = left > 0 || zero_left ? f->group_char : ' ';
    } else {
      if (e == '0') {
        c = '0';
      } else if (e == '9') {
        // Only the rightmost '9' may show the single 0 of a zero value: '999' gives two blanks and
        // 0. When fraction digits follow, that 0 is blanked as well, so '9.9' gives .0, unless FM
        // is the only prefix element and this '9' ends its group.
        if (first_nine) {
          bool ends_group = k == f->n_int - 1 || f->int_elems[k + 1] == ',';
          bool blank = (f->dec_kind != 0 && n > 0 && !zero_left && !(fm_only && ends_group)) ||
                       (f->body_kind == NFM_BODY_V && n > 0 && !zero_left);
          c = blank ? ' ' : '0';
          first_nine = false;
        } else {
          c = zero_left ? '0' : ' ';
        }
      } else {
        c = !wrote || zero_left ? f->group_char : ' ';
      }
    }
    a.put(c);
    wrote = true;
  }
  // Integer digits are left over, so the value does not fit. The extra '#' stands for the sign
  // column: 100 under '99' gives "###".
  if (left > 0) {
    hashes(t, a.len() + 1);
    return;
  }
  memcpy(t->b, a.b + a.p, (size_t)a.len());
  t->n = a.len();
  t->b[t->n] = 0;
}

// Writes the shortest plain text, and changes to the scientific form when TME is asked for or when
// the plain text would pass 64 characters.
void tm(const num_to_char_fmt *f, const xdec *x, const digits &d, text *t) {
  if (f->prefix & NFM_TME) {
    sci(f, d, false, t);
    return;
  }
  const bool neg = x->sign == XDEC_SIGN_NEG;
  const bool below1 = d.ni == 0;
  const int p = (d.ni > 0 ? d.ni : 0) + d.nf, s = d.nf;
  int est;
  // est is the plain length: the digits, plus a minus sign, a decimal character and the "0" before
  // it where they apply. 0.5 has one digit and gives 3, -0.5 gives 4, -12.5 gives 5.
  if (neg || below1) {
    if (neg && below1)
      est = p + 3;
    else if (neg)
      est = s > 0 ? p + 2 : p + 1;
    else
      est = p + 2;
  } else {
    est = p + (s > 0 ? 1 : 0);
  }
  if (est > 64) {
    sci(f, d, false, t);
    return;
  }
  char buf[200];
  sdint4 len = 0;
  if (xdec_to_char2_with_nls(x, buf, (sdint4)sizeof buf - 1, f->dec_char, &len) < 0) len = 0;
  buf[len] = 0;
  // The minus is dropped here because prefix_postfix adds the sign again from the caller's flag.
  const char *b = buf[0] == '-' ? buf + 1 : buf;
  t->n = 0;
  t->append(b, (int)strlen(b));
}

// Values that fit 64 bits are formatted by snprintf; larger ones are converted digit by digit. A
// negative value or one with too many hexadecimal digits becomes w + 1 '#' characters, which is
// not an error.
sdint4 hex(const num_to_char_fmt *f, const xdec *x, const digits &d, text *t) {
  const int w = f->x_count + f->x_zeros;
  char dig[96];
  int nd = 0;
  sdint8 v = 0;
  if (xdec_get_int64(x, &v) == 0) {
    if (v < 0) {
      hashes(t, w + 1);
      return 0;
    }
    nd = snprintf(dig, sizeof dig, f->x_upper ? "%llX" : "%llx", (unsigned long long)v);
  } else if (x->sign == XDEC_SIGN_NEG || d.ni > 92) {
    // Negative, or above 16^75 (91 digits): more than any format holds.
    hashes(t, w + 1);
    return 0;
  } else {
    // Beyond 64 bits: the integer digits, rounded half up, divided by 16
    // in place until nothing is left; exact at any length.
    unsigned char n10[kDig];
    int n = d.ni;
    for (int k = 0; k < n; ++k) n10[k] = (unsigned char)(d.i[k] - '0');
    if (d.nf > 0 && d.f[0] >= '5') {
      int k = n - 1;
      while (k >= 0 && n10[k] == 9) n10[k--] = 0;
      if (k >= 0) {
        ++n10[k];
      } else {
        // Rounding carried out of the first digit, as in 999.5, so the number grows by one decimal
        // digit.
        memmove(n10 + 1, n10, (size_t)n);
        n10[0] = 1;
        ++n;
      }
    }
    char rev[sizeof dig];
    int nr = 0, first = 0;
    // Each pass divides the whole number by 16 and yields one hexadecimal digit, lowest first;
    // first skips the zeros that appear at the front. 255 leaves 15 with remainder F, then 0 with
    // remainder F. The digits are put in reading order afterwards.
    while (first < n && nr < (int)sizeof rev) {
      int r = 0;
      for (int k = first; k < n; ++k) {
        int v = r * 10 + n10[k];
        n10[k] = (unsigned char)(v / 16);
        r = v % 16;
      }
      rev[nr++] = (f->x_upper ? "0123456789ABCDEF" : "0123456789abcdef")[r];
      while (first < n && n10[first] == 0) ++first;
    }
    for (int k = 0; k < nr; ++k) dig[k] = rev[nr - 1 - k];
    nd = nr;
  }
  const int width = f->x_zeros > 0 ? w : f->x_count;
  if (nd > width) {
    hashes(t, w + 1);
    return 0;
  }
  t->n = 0;
  // This blank is the sign column, since prefix_postfix adds no sign to a hexadecimal body. 255
  // under '0XXX' gives a blank and 00FF; under 'XXXX' the padding is blanks.
  t->append(' ');
  for (int k = nd; k < width; ++k) t->append(f->x_zeros > 0 ? '0' : ' ');
  t->append(dig, nd);
  return 0;
}

const char *const kRnM[] = {"", "M", "MM", "MMM"};
const char *const kRnC[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
const char *const kRnX[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
const char *const kRnI[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

sdint4 roman(const num_to_char_fmt *f, const xdec *x, text *t) {
  sdint4 v = 0;
  if (xdec_get_int(x, &v) != 0) return NFM_RC_INVALID_NUMBER;
  // Numerals exist only for 1 to 3999. Anything else fills the field with 15 '#', the length of
  // the longest numeral, MMMDCCCLXXXVIII for 3888.
  if (v < 1 || v > 3999) {
    hashes(t, 15);
    return 0;
  }
  char r[32];
  // Each decimal place picks its own piece: 1994 takes M, CM, XC and IV, and the seven letters are
  // then padded on the left to 15.
  int n = snprintf(r, sizeof r, "%s%s%s%s", kRnM[v / 1000], kRnC[v / 100 % 10], kRnX[v / 10 % 10],
                   kRnI[v % 10]);
  if (f->body_kind == NFM_BODY_RN_LOWER)
    for (int k = 0; k < n; ++k) r[k] = (char)(r[k] + 32);
  t->n = 0;
  for (int k = n; k < 15; ++k) t->append(' ');
  t->append(r, n);
  return 0;
}

// Edits the finished body in a fixed order: currency, blanking by B, sign, trailing currency,
// trailing sign, then FM trimming. start marks the first visible character, and each step relies
// on the position left by the one before.
void prefix_postfix(const num_to_char_fmt *f, bool neg, bool value_zero, text *t) {
  const udint4 pre = f->prefix, post = f->postfix;
  const int kind = f->body_kind;
  // An overflow is only widened by the room the currency would take; the body already counted the
  // sign column.
  if (t->n > 0 && t->b[t->n - 1] == '#') {
    int more = (pre & NFM_DOLLAR)       ? 1
               : ((pre | post) & NFM_C) ? 7
               : ((pre | post) & NFM_L) ? 10
                                        : 0;
    for (int k = 0; k < more; ++k) t->append('#');
    return;
  }
  int start = 0;
  while (start < t->n && t->b[start] == ' ') ++start;
  if (pre & NFM_DOLLAR) {
    // start stays on the '$', so a sign inserted later lands in front of it, as in -$5.
    t->insert(start, kind == NFM_BODY_X ? ' ' : '$');
  } else if (pre & (NFM_L | NFM_C)) {
    const char *cur = (pre & NFM_L) ? f->local_cur : f->iso_cur;
    const int width = (pre & NFM_L) ? 10 : 7;
    const int cl = (int)strlen(cur);
    if (kind == NFM_BODY_X) {
      t->insert_blanks(start, width);
      start += width;
    } else {
      t->insert(start, cur, cl);
      int pad = width - cl > 0 ? width - cl : 0;
      // The blanks go in before the currency, which right-aligns it in its field. start then moves
      // past them so that the sign touches the currency.
      t->insert_blanks(start, pad);
      start += pad;
    }
  }
  bool normal = true;
  if ((pre & NFM_B) && kind != NFM_BODY_X) {
    bool nonzero_digit = false;
    for (int k = 0; k < t->n; ++k)
      if (t->b[k] >= '1' && t->b[k] <= '9') nonzero_digit = true;
    // B also blanks a value that is not zero but shows no digit from 1 to 9 after rounding.
    // Clearing normal makes the later sign steps write blanks, so the width is kept.
    if (value_zero || !nonzero_digit) {
      memset(t->b, ' ', (size_t)t->n);
      start = t->n;
      normal = false;
    }
  }
  // Hexadecimal and Roman bodies take no sign here; the others get one unless a postfix element
  // will carry it.
  if (kind < NFM_BODY_X || kind > NFM_BODY_RN_LOWER) {
    if (pre & NFM_S) {
      t->insert(start, !normal ? ' ' : (neg ? '-' : '+'));
    } else if ((post & (NFM_S | NFM_MI | NFM_PR)) == 0) {
      if (neg && normal)
        t->insert(start, '-');
      else if (kind != NFM_BODY_TM)
        t->insert(start, ' ');
    }
  }
  if (post & (NFM_C | NFM_L)) {
    const char *cur = (post & NFM_C) ? f->iso_cur : f->local_cur;
    const int width = (post & NFM_C) ? 7 : 10;
    const int cl = (int)strlen(cur);
    char *e = (post & NFM_EEEE) ? strrchr(t->b, 'E') : nullptr;
    // In scientific text the currency goes between the mantissa and the exponent, where the reader
    // expects it too. The padding still goes to the front.
    if (e != nullptr)
      t->insert((int)(e - t->b), cur, cl);
    else
      t->append(cur, cl);
    if (width > cl) t->insert_blanks(start, width - cl);
  }
  if (post & NFM_MI) t->append(neg && normal ? '-' : ' ');
  if (post & NFM_S) t->append(!normal ? ' ' : (neg ? '-' : '+'));
  if (post & NFM_PR) {
    if (neg && normal) {
      t->insert(start, '<');
      t->append('>');
    } else {
      // Blanks take the place of the brackets, so both signs print at the same width.
      t->insert(start, ' ');
      t->append(' ');
    }
  }
  if (pre & NFM_FM) {
    int a = 0, b = t->n;
    while (a < b && t->b[a] == ' ') ++a;
    while (b > a && t->b[b - 1] == ' ') --b;
    memmove(t->b, t->b + a, (size_t)(b - a));
    t->n = b - a;
    t->b[t->n] = 0;
    // Trailing zeros are cut only when the text still ends in one, so a visible trailing sign or
    // currency protects them.
    if (kind == NFM_BODY_DIGITS && !(post & NFM_EEEE) && f->n_frac > 0 && t->n > 0 &&
        memchr(t->b, f->dec_char, (size_t)t->n) != nullptr && t->b[t->n - 1] == '0') {
      int run = 0;
      while (run < t->n && run < f->n_frac && t->b[t->n - 1 - run] == '0') ++run;
      int cut = 0;
      // Of the trailing zeros, only as many as stand under '9' elements are removed. With fraction
      // elements "09" the text 2.00 loses one zero and becomes 2.0. The decimal character stays,
      // so 0.0 under 'FM9.9' ends as "0."
      for (int k = f->n_frac - run; k < f->n_frac; ++k)
        if (f->frac_elems[k] == '9') ++cut;
      t->n -= cut;
      t->b[t->n] = 0;
    }
  }
}

}  // namespace

extern "C" {

sdint4 xdec_to_char_with_fmt_low(void *, const xdec *x, char *out, const num_to_char_fmt *f,
                                 sdint4 *out_len) {
  text t;
  digits d;
  get_digits(x, &d);
  const bool neg = x->sign == XDEC_SIGN_NEG;
  // Taken before rounding; prefix_postfix finds values that only round to zero by looking at the
  // text.
  const bool value_zero = d.zero;
  sdint4 rc = 0;
  switch (f->body_kind) {
    case NFM_BODY_DIGITS:
    case NFM_BODY_V:
      if (f->postfix & NFM_EEEE)
        sci(f, d, true, &t);
      else
        common(f, d, &t);
      break;
    case NFM_BODY_TM:
      tm(f, x, d, &t);
      break;
    case NFM_BODY_X:
      rc = hex(f, x, d, &t);
      break;
    case NFM_BODY_RN:
    case NFM_BODY_RN_LOWER:
      rc = roman(f, x, &t);
      break;
    default:
      return NFM_RC_INVALID_FORMAT;
  }
  // On an error out and *out_len are left as they were.
  if (rc != 0) return rc;
  prefix_postfix(f, neg, value_zero, &t);
  int n = t.n < NFM_OUT_MAX - 1 ? t.n : NFM_OUT_MAX - 1;
  memcpy(out, t.b, (size_t)n);
  out[n] = 0;
  if (out_len) *out_len = n;
  return 0;
}

sdint4 xdec_to_char_with_fmt(void *session, const xdec *x, char *out, const char *fmt_text,
                             sdint4 fmt_len, const char *nls, sdint4 *out_len) {
  num_to_char_fmt f;
  sdint4 rc = xdec_to_char_fmt_parse(session, fmt_text, fmt_len, nls, &f);
  if (rc == 0) rc = xdec_to_char_with_fmt_low(session, x, out, &f, out_len);
  if (rc != 0)
    kxerr_stk_push(static_cast<rt_env *>(session), rc, "xdec_to_char_with_fmt", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 xdec_to_char_with_nls(void *session, const xdec *x, char *out, const char *fmt_text,
                             sdint4 fmt_len, const char *nls_text, sdint4 nls_len, const char *nls,
                             sdint4 *out_len) {
  num_to_char_fmt f;
  num_to_char_fmt_create(&f);
  // nls is applied before the parameter string, so a setting in the string wins. nls must hold two
  // characters once its first is not NUL.
  if (nls != nullptr && nls[0] != 0) {
    f.dec_char = nls[0];
    f.group_char = nls[1];
  }
  sdint4 rc = 0;
  if (nls_text != nullptr) rc = num_to_char_nls_str_parse(nls_text, nls_len, &f, 1);
  if (rc == 0) rc = num_to_char_fmt_str_parse(session, fmt_text, fmt_len, &f);
  if (rc == 0 && (f.body_kind < NFM_BODY_DIGITS || f.body_kind > NFM_BODY_RN_LOWER))
    rc = NFM_RC_INVALID_FORMAT;
  if (rc == 0) rc = xdec_to_char_with_fmt_low(session, x, out, &f, out_len);
  if (rc != 0)
    kxerr_stk_push(static_cast<rt_env *>(session), rc, "xdec_to_char_with_nls", KXERR_TYPE_DEFAULT);
  return rc;
}

}  // extern "C"
