// The decimal record, its stored form, settings, validation, moves between
// the forms, precision checks and dumps.
#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/xdec.h"
#include "calc/xdec_impl.h"
#include "calc/xdec_inl.h"
#include "err/elog.h"
#include "err/halt.h"

// Converts decimals between a stored byte form and the xdec record, and keeps the record's sign,
// weight and digit counts in step with its bytes. Byte 0 holds sign and weight, the rest base-100
// digit pairs, complemented for negative values. Routines that rebuild a value unpack it into an
// xmag, work on plain pairs and give it to pack, which normalises, checks the weight and rewrites
// the record. Bytes from storage enter through xdec_move_from_nrec, which checks only their
// length; xdec_validate checks their content separately. The length limits are process-wide and
// follow the setting xdec_sys_init reads.
sdint4 g_xdec_max_len = 40;
// Until xdec_sys_init runs, both lengths hold the values of the enhanced mode.
sdint4 g_xdec_calcing_len = 21;
char local_currency[4] = {0, 0, 0, 0};

const xdec xdec_zero = {XDEC_SIGN_ZERO, 0, 0, 0, 1, {0x80}};
const xdec xdec_max_ulint64_val = {
    XDEC_SIGN_POS,
    20,
    0,
    9,
    11,
    {0xCA, 0x13, 0x2D, 0x44, 0x2D, 0x08, 0x26, 0x0A, 0x38, 0x11, 0x10}};
// Ten pairs give len 12 here but 11 in the positive constant above, because a negative form
// shorter than 20 pairs also stores the terminator 102.
const xdec xdec_min_int64_val = {
    XDEC_SIGN_NEG,
    19,
    0,
    9,
    12,
    {0x35, 0x5C, 0x4F, 0x44, 0x1D, 0x62, 0x21, 0x2F, 0x18, 0x2B, 0x5D, 0x66}};

// +9223372036854775808, the magnitude of the most negative 64-bit integer.
static const udbyte k_2p63_bytes[11] = {0xCA, 0x0A, 0x17, 0x22, 0x49, 0x04,
                                        0x45, 0x37, 0x4E, 0x3B, 0x09};

namespace xdec_impl {

namespace {

// Stored byte to digit pair; bytes outside the digit range give 0 (the
// validator refuses them, the readers must merely stay in bounds).
struct digit_tables {
  unsigned char pos[256];
  unsigned char neg[256];
  constexpr digit_tables() : pos(), neg() {
    for (int b = 0; b < 256; b++) {
      pos[b] = (b >= 1 && b <= 100) ? (unsigned char)(b - 1) : 0;
      // Example: pair 12 is stored as 13 in a positive value and as 89 in a negative one. The
      // terminator 102 also maps to 0, so readers have to stop at it themselves.
      neg[b] = (b >= 2 && b <= 101) ? (unsigned char)(101 - b) : 0;
    }
  }
};
constexpr digit_tables k_dig;

}  // namespace

int unpack(const xdec *x, xmag *m) {
  int len = x->len;
  // A corrupt length must not carry the loops below past the stored bytes.
  if (len > XDEC_MAX_REC_LEN) len = XDEC_MAX_REC_LEN;
  const udbyte *v = x->value;
  m->n = 0;
  m->w = 0;
  if (len < 2 || v[0] == 0x80) return 0;
  int b0 = v[0];
  int n = 0;
  unsigned char *d = m->d;
  if (b0 > 0x80) {
    m->w = b0 - 193;
    for (int i = 1; i < len; i++) d[n++] = k_dig.pos[v[i]];
    m->n = n;
    if (d[0] == 0 || d[n - 1] == 0) normalise(m);
    return 0;
  }
  m->w = 62 - b0;
  // A full form of 20 pairs has no terminator, so the length has to end the loop as well.
  for (int i = 1; i < len && v[i] != 102; i++) d[n++] = k_dig.neg[v[i]];
  m->n = n;
  if (n == 0 || d[0] == 0 || d[n - 1] == 0) normalise(m);
  // A negative form whose pairs are all zero reports no sign, so no negative zero reaches the
  // arithmetic.
  return m->n ? 1 : 0;
}

void normalise(xmag *m) {
  int lead = 0;
  while (lead < m->n && m->d[lead] == 0) lead++;
  // Zero has one working form, n and w both 0; other routines test n alone.
  if (lead == m->n) {
    m->n = 0;
    m->w = 0;
    return;
  }
  if (lead) {
    memmove(m->d, m->d + lead, m->n - lead);
    m->n -= lead;
    // Each leading pair dropped lowers the weight by one: pairs {0, 5} at weight 0 become {5} at
    // weight -1, still 0.05. Trailing pairs can go without touching the weight.
    m->w -= lead;
  }
  while (m->n > 0 && m->d[m->n - 1] == 0) m->n--;
}

// Cuts the value to working precision, rounding half away from zero on the magnitude. With c = 21
// it keeps 20 pairs; with c = 20 it keeps 38 significant digits, whichever half of the first pair
// they start in. Shorter values pass through unrounded.
void calc_over(xmag *m, int c) {
  normalise(m);
  if (m->n < c) return;
  int carry, last;
  // With c = 20 and a two-digit first pair, 19 whole pairs make 38 digits, so pair 20 is only
  // looked at for rounding.
  if (m->d[0] >= 10 || c == 21) {
    carry = m->d[c - 1] >= 50 ? 1 : 0;
    m->n = c - 1;
    last = c - 2;
  } else {
    // A one-digit first pair leaves room for the tens digit of pair 20: 1 + 18 * 2 + 1 = 38. Only
    // the units digit is rounded off, so the carry is 10 within the pair: 47 becomes 40, then 50.
    int u = m->d[c - 1] % 10;
    m->d[c - 1] = (unsigned char)(m->d[c - 1] - u);
    carry = u >= 5 ? 10 : 0;
    m->n = c;
    last = c - 1;
  }
  for (int i = last; carry && i >= 0; i--) {
    int v = m->d[i] + carry;
    if (v >= 100) {
      m->d[i] = (unsigned char)(v - 100);
      carry = 1;
    } else {
      m->d[i] = (unsigned char)v;
      carry = 0;
    }
  }
  // The carry ran through every kept pair, so all of them are now zero and the value is exactly
  // one unit of the next higher weight.
  if (carry) {
    m->d[0] = 1;
    m->n = 1;
    m->w += 1;
  }
  normalise(m);
}

namespace {

using xdec_inl::len_prec_of;

}  // namespace

void len_prec(const xmag *m, int *ndigits, int *rscale) {
  if (m->n == 0) {
    *ndigits = 0;
    *rscale = 0;
    return;
  }
  // Example: 12.5 is pairs {12, 50} at weight 0, which gives 3 digits and scale 1. For 0.05 the
  // zero after the point counts too: 2 digits, scale 2.
  len_prec_of(m->n, m->w, m->d[0], m->d[m->n - 1], ndigits, rscale);
}

// The magnitude is changed in place by normalising, so callers must not rely on its old layout.
// Example: 12.5 is written as 193, 13, 51 and -12.5 as 62, 89, 51, 102.
int pack(int neg, xmag *m, xdec *out) {
  normalise(m);
  if (m->n == 0) {
    *out = xdec_zero;
    return 0;
  }
  if (m->n > XDEC_MAX_PAIRS) m->n = XDEC_MAX_PAIRS;  // callers round first
  int w = m->w;
  // These limits keep byte 0 within 129..255 for positive and 1..126 for negative values. One step
  // further would produce 0x80, the mark of zero, or the bytes 0 and 127 that xdec_validate
  // refuses.
  if (w < -64 || w > (neg ? 61 : 62)) {
    *out = xdec_zero;
    return XDEC_RC_OVERFLOW;
  }
  int nd, rs;
  len_prec(m, &nd, &rs);
  out->weight = (sdint2)w;
  out->ndigits = (udbyte)nd;
  out->rscale = (udbyte)rs;
  int n = m->n;
  if (!neg) {
    out->sign = XDEC_SIGN_POS;
    out->value[0] = (udbyte)(193 + w);
    for (int i = 0; i < n; i++) out->value[1 + i] = (udbyte)(m->d[i] + 1);
    out->len = (udbyte)(n + 1);
  } else {
    out->sign = XDEC_SIGN_NEG;
    out->value[0] = (udbyte)(62 - w);
    // Complementing the pairs makes larger magnitudes sort lower bytewise. The terminator is above
    // every pair byte, so -12 (62, 89, 102) sorts after -12.5 (62, 89, 51, 102).
    for (int i = 0; i < n; i++) out->value[1 + i] = (udbyte)(101 - m->d[i]);
    if (n < XDEC_MAX_PAIRS) {
      out->value[1 + n] = 102;
      out->len = (udbyte)(n + 2);
    } else {
      out->len = (udbyte)(n + 1);
    }
  }
  out->value[out->len] = 0;
  return 0;
}

// An odd exponent is the tens place of its pair and an even one the units. Example: digits 1, 2, 5
// from exponent 1 give pairs {12, 50} at weight 0, which is 12.5.
void mag_from_digits(xmag *m, const unsigned char *dig, int n, int e_first) {
  int pw = floor_half(e_first);
  m->w = pw;
  m->n = 0;
  memset(m->d, 0, sizeof m->d);
  int e = e_first;
  for (int i = 0; i < n; i++, e--) {
    int idx = pw - floor_half(e);
    // Digits beyond the array's capacity are dropped without rounding.
    if (idx >= kMagCap) break;
    if (idx + 1 > m->n) m->n = idx + 1;
    m->d[idx] = (unsigned char)(m->d[idx] + ((e & 1) ? dig[i] * 10 : dig[i]));
  }
  normalise(m);
}

// Zeros at either end do not count: {12, 50} has 3 significant digits and the single pair {10} has
// 1. The magnitude must be normalised, or an end pair of zero would be miscounted.
int sig_digits(const xmag *m) {
  if (m->n == 0) return 0;
  int first = m->d[0] >= 10 ? 2 : 1;
  if (m->n == 1) return (m->d[0] >= 10 && m->d[0] % 10 == 0) ? 1 : first;
  int last = m->d[m->n - 1] % 10 == 0 ? 1 : 2;
  return first + 2 * (m->n - 2) + last;
}

}  // namespace xdec_impl

using namespace xdec_impl;

sdint4 xdec_sys_init(void *session) {
  xdec_init_rmb_flag();
  sdint4 enh = calc_var_get_xdec_enhanced(session);
  if (enh) {
    // The two lengths must change together: calc_over keeps up to 40 digits for a working length
    // of 21 and 38 for 20.
    g_xdec_calcing_len = 21;
    g_xdec_max_len = 40;
  } else {
    g_xdec_calcing_len = 20;
    g_xdec_max_len = 38;
  }
  return enh;
}

void xdec_init_rmb_flag(void) {
  // Clearing all four bytes first leaves a terminating zero after the two or three bytes copied
  // below.
  memset(local_currency, 0, sizeof local_currency);
  switch (global_calc_var.char_code) {
    case 1:
      memcpy(local_currency, "\xEF\xBF\xA5", 3);
      break;
    case 0:
      memcpy(local_currency, "\xA3\xA4", 2);
      break;
    default:
      memcpy(local_currency, "\xA3\xDC", 2);
      break;
  }
}

sdint4 xdec_get_max_def_len(void) { return g_xdec_max_len; }

void xdec_fill_zero(xdec *x) { *x = xdec_zero; }

sdint4 xdec_fill_one(xdec *x) {
  memset(x, 0, sizeof *x);
  x->sign = XDEC_SIGN_POS;
  x->ndigits = 1;
  x->len = 2;
  x->value[0] = 0xC1;
  x->value[1] = 0x02;
  return 0;
}

void xdec_fill_max_with_len_prec(xdec *x, sdint4 prec, sdint4 scale) {
  // Undefined for prec < 1 or scale > prec: those give the widest 1-digit value.
  if (prec < 1 || prec > 40 || scale > prec || scale < 0) {
    prec = 1;
    scale = 0;
  }
  unsigned char nines[40];
  memset(nines, 9, sizeof nines);
  xmag m;
  // Example: prec 5 and scale 2 put the first nine at exponent 2, which gives 999.99.
  mag_from_digits(&m, nines, prec, prec - scale - 1);
  pack(0, &m, x);
}

void xdec_copy(xdec *dst, const xdec *src) { memmove(dst, src, sizeof *dst); }

sdint4 xdec_is_integer(const xdec *x) {
  return (x->sign == XDEC_SIGN_ZERO || x->rscale == 0) ? 1 : 0;
}

// The weight limits are the ones pack applies; a change to either must be made in both.
sdint4 xdec_is_overflow(udbyte sign, sdint4 weight) {
  if (sign == XDEC_SIGN_ZERO) return 0;
  if (weight < -64) return 1;
  if (sign == XDEC_SIGN_NEG) return weight > 61 ? 1 : 0;
  return weight > 62 ? 1 : 0;
}

sdint4 xdec_is_8000000000000000(const xdec *x) {
  // The cheap field tests come first, so the bytes are compared only for a value that already has
  // the right size.
  return (x->sign == XDEC_SIGN_POS && x->ndigits == 19 && x->rscale == 0 && x->weight == 9 &&
          x->len == 11 && memcmp(x->value, k_2p63_bytes, 11) == 0)
             ? 1
             : 0;
}

sdint4 xdec_in_ulint64(const xdec *x) {
  if (x->sign != XDEC_SIGN_POS) return 0;
  // Weight 9 is the pair at 10^18. A lower weight stays below 10^18 and a higher one starts at
  // 10^20, so only weight 9 needs the full comparison. Fraction digits do not disqualify a value.
  if (x->weight < 9) return 1;
  if (x->weight > 9) return 0;
  return xdec_cmp(x, &xdec_max_ulint64_val) <= 0 ? 1 : 0;
}

namespace {

// Unpacks the form: for the forms without the shortcut below.
__attribute__((noinline)) void set_len_prec_unpacked(xdec *x) {
  xmag m;
  unpack(x, &m);
  int nd, rs;
  len_prec(&m, &nd, &rs);
  x->ndigits = (udbyte)nd;
  x->rscale = (udbyte)rs;
}

}  // namespace

// Derives ndigits and rscale from value and len, which must both be set beforehand.
void xdec_set_len_prec(xdec *x) {
  // A form whose first and last pairs are not zero (every canonical one)
  // is what unpack would give without normalising: its counts come from the
  // stored bytes without unpacking them.
  int len = x->len < XDEC_MAX_REC_LEN ? x->len : XDEC_MAX_REC_LEN;
  const udbyte *v = x->value;
  if (len >= 2 && v[0] != 0x80) {
    int b0 = v[0], n, w, first, last;
    if (b0 > 0x80) {
      n = len - 1;
      w = b0 - 193;
      first = k_dig.pos[v[1]];
      last = k_dig.pos[v[n]];
    } else {
      n = 0;
      while (n + 1 < len && v[n + 1] != 102) n++;
      w = 62 - b0;
      // A terminator right after byte 0 leaves no pairs; the zeros send such a form to the
      // unpacking path.
      first = n ? k_dig.neg[v[1]] : 0;
      last = n ? k_dig.neg[v[n]] : 0;
    }
    // A zero here is a real zero pair or a byte outside the digit range; either way the value
    // needs normalising before it can be counted.
    if (first != 0 && last != 0) {
      int nd, rs;
      len_prec_of(n, w, first, last, &nd, &rs);
      x->ndigits = (udbyte)nd;
      x->rscale = (udbyte)rs;
      return;
    }
  }
  set_len_prec_unpacked(x);
}

void xdec_remove_zero(xdec *x) {
  xmag m;
  int neg = unpack(x, &m);
  // Dropping leading zero pairs lowers the weight, which can push it below -64; the record then
  // becomes zero.
  if (pack(neg, &m, x) != 0) *x = xdec_zero;
}

// Accepts only the canonical form, returning 0 for it, so that equal values have equal bytes.
sdint4 xdec_validate(const udbyte *b, sdint4 len) {
  if (b == nullptr || len < 1 || len > XDEC_MAX_REC_LEN) return XDEC_RC_INVALID_DEC;
  int b0 = b[0];
  if (b0 == 0x80) return len == 1 ? 0 : XDEC_RC_INVALID_DEC;
  if (len < 2 || b0 == 0 || b0 == 127) return XDEC_RC_INVALID_DEC;
  if (b0 > 0x80) {
    if (b[1] < 2 || b[1] > 100) return XDEC_RC_INVALID_DEC;
    // Byte 1 is a zero pair in positive coding, which may not end the form; the test above already
    // bars it from the front.
    if (b[len - 1] == 1) return XDEC_RC_INVALID_DEC;
    for (int i = 1; i < len; i++)
      if (b[i] < 1 || b[i] > 100) return XDEC_RC_INVALID_DEC;
    return 0;
  }
  // In negative coding 101 is the zero pair, refused at both ends for the same reason.
  if (b[1] == 101 || b[len - 1] == 101) return XDEC_RC_INVALID_DEC;
  // Nor may the last digit before the terminator be a zero pair: the form
  // would not be canonical and would sort apart from its equal value.
  if (len >= 3 && b[len - 1] == 102 && b[len - 2] == 101) return XDEC_RC_INVALID_DEC;
  for (int i = 1; i < len; i++) {
    int v = b[i];
    if (i == len - 1) {
      if (v == 102) {
        if (i == 1) return XDEC_RC_INVALID_DEC;  // terminator without digits
        continue;
      }
      // Only a form of the full length may end in a digit pair; any shorter negative form needs
      // its terminator.
      if (len == XDEC_MAX_REC_LEN && v >= 2 && v <= 101) continue;
      return XDEC_RC_INVALID_DEC;
    }
    if (v < 2 || v > 101) return XDEC_RC_INVALID_DEC;
  }
  return 0;
}

static void xdec_report_bad(void *session, const char *what, const char *dump) {
  elog_report_ex(ELOG_ERROR, "%s error. %s", what, dump);
  (void)session;
}

// Looks at the length alone, not at the digit bytes. Setting 0 turns the check off, 2 halts after
// the report, and other values report and replace the record by zero.
void xdec_validate_for_calc(void *session, xdec *x, const char *name) {
  sdint4 dv = calc_var_get_data_validate(session);
  if (dv == 0 || (x->len >= 1 && x->len <= XDEC_MAX_REC_LEN)) return;
  char dump[XDEC_DUMP_SIZE];
  xdec_dump(x, dump);
  xdec_report_bad(session, name ? name : "xdec", dump);
  if (dv == 2) kx_sys_halt(name ? name : "xdec", -1);
  *x = xdec_zero;
}

sdint4 xdec_write_to_rec(void *session, const xdec *x, udbyte *dst, udint2 *out_len) {
  if (x->len == 0 || x->len > XDEC_MAX_REC_LEN) {
    char dump[XDEC_DUMP_SIZE];
    xdec_dump(x, dump);
    xdec_report_bad(session, "xdec_write_to_rec", dump);
    if (calc_var_get_data_validate(session) == 2) kx_sys_halt("xdec_check_format error", -1);
    // A record of impossible length is stored as zero and the call still returns 0, so the error
    // report is the only sign of it.
    dst[0] = 0x80;
    if (out_len) *out_len = 1;
    return 0;
  }
  memcpy(dst, x->value, x->len);
  if (out_len) *out_len = x->len;
  return 0;
}

// A length outside the stored form's: reported, the record zero. Apart so
// that the reader of every field keeps a small frame.
__attribute__((noinline, cold)) static sdint4 move_from_nrec_bad(void *session, xdec *x,
                                                                 const udbyte *src, sdint4 len) {
  char dump[XDEC_DUMP_SIZE];
  // A null source is dumped with length 0, so its bytes are not read.
  xdec_value_dump(src, src ? len : 0, dump);
  xdec_report_bad(session, "xdec_move_from_nrec", dump);
  if (calc_var_get_data_validate(session) == 2) kx_sys_halt("xdec_move_from_nrec error", -1);
  *x = xdec_zero;
  return XDEC_RC_PREC_LENGTH;
}

sdint4 xdec_move_from_nrec(void *session, xdec *x, const udbyte *src, sdint4 len) {
  if (src == nullptr || len < 1 || len > XDEC_MAX_REC_LEN)
    return move_from_nrec_bad(session, x, src, len);
  xdec_inl::copy_form(x->value, src, (udint4)len);
  // The zero after the last byte matches what pack writes.
  x->value[len] = 0;
  x->len = (udbyte)len;
  int b0 = src[0];
  if (b0 == 0x80) {
    x->sign = XDEC_SIGN_ZERO;
    x->weight = 0;
  } else if (b0 >= 128) {
    x->sign = XDEC_SIGN_POS;
    x->weight = (sdint2)(b0 - 193);
  } else {
    x->sign = XDEC_SIGN_NEG;
    x->weight = (sdint2)(62 - b0);
  }
  // Has to come last, because it reads the value and len stored above.
  xdec_set_len_prec(x);
  return 0;
}

// The stored form is copied unchanged, so the output needs len bytes; memmove lets the two areas
// overlap.
sdint4 xdec_compress(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len) {
  memmove(dst, src, len);
  if (out_len) *out_len = len;
  return 0;
}

udbyte *xdec_decompress(void *ignored1, void *ignored2, const udbyte *src, udint2 len, udbyte *dst,
                        udint2 *out_len) {
  (void)ignored1;
  (void)ignored2;
  memmove(dst, src, len);
  if (out_len) *out_len = len;
  return dst;
}

sdint4 xdec_check_float_format(const xdec *x, sdint4 bin_prec) {
  xmag m;
  unpack(x, &m);
  if (m.n == 0) return 1;
  // Binary digits become decimal ones through log10(2), about 0.30103, rounded down, with one more
  // digit allowed below. Example: 53 gives 15, so 16 significant digits pass. The 64-bit product
  // cannot overflow.
  int d = bin_prec > 0 ? (int)((sdint8)bin_prec * 30103 / 100000) : 0;
  return sig_digits(&m) <= d + 1 ? 1 : 0;
}

// Returns 1 when x fits without rounding. The code tells two failures apart: for prec 5 and scale
// 2, 1234.5 has four integer digits and sets the overflow code, while 12.345 returns 0 with code 0
// because only its scale is too long.
sdint4 xdec_check_format(void *session, xdec *x, sdint4 prec, sdint4 scale, sdint4 *code) {
  xdec_validate_for_calc(session, x, "xdec_check_format");
  sdint4 dummy;
  if (code == nullptr) code = &dummy;
  *code = 0;
  if (x->sign == XDEC_SIGN_ZERO || (prec == 0 && scale == 0)) return 1;
  if (scale == XDEC_FLOAT_SCALE) return xdec_check_float_format(x, prec);
  if (prec == 0) return scale >= x->rscale ? 1 : 0;
  if (prec - scale >= (int)x->ndigits - (int)x->rscale) return scale >= x->rscale ? 1 : 0;
  *code = XDEC_RC_OVERFLOW;
  return 0;
}

// The buffer must hold XDEC_DUMP_SIZE bytes.
void xdec_dump(const xdec *x, char *buf) {
  size_t cap = XDEC_DUMP_SIZE, pos = 0;
  pos += (size_t)kx_snprintf(buf, cap, "sign:%d, ndigits:%d, rscale:%d, weight:%d, len:%d, value:{",
                             x->sign, x->ndigits, x->rscale, x->weight, x->len);
  int n = x->len < XDEC_MAX_REC_LEN ? x->len : XDEC_MAX_REC_LEN;
  // pos may run past cap if the formatter returns the untruncated length, so it is tested before
  // each further write.
  for (int i = 0; i < n && pos < cap; i++)
    pos += (size_t)kx_snprintf(buf + pos, cap - pos, "%d, ", x->value[i]);
  if (pos < cap)
    kx_snprintf(buf + pos, cap - pos, "%s", x->len <= XDEC_MAX_REC_LEN ? "0}" : "...}");
}

void xdec_value_dump(const udbyte *bytes, sdint4 len, char *buf) {
  size_t cap = XDEC_DUMP_SIZE, pos = 0;
  pos += (size_t)kx_snprintf(buf, cap, "len:%d, value:{", len);
  int n = len < XDEC_MAX_REC_LEN ? len : XDEC_MAX_REC_LEN;
  // Bytes print as signed numbers here, unlike in xdec_dump: 193 appears as -63.
  for (int i = 0; i < n && bytes && pos < cap; i++)
    pos += (size_t)kx_snprintf(buf + pos, cap - pos, "%d, ", (int)(signed char)bytes[i]);
  if (pos < cap) kx_snprintf(buf + pos, cap - pos, "%s", len > XDEC_MAX_REC_LEN ? "...}" : "0}");
}
