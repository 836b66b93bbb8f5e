// Result types of binary operators.
#include "dta/ntype_match.h"

#include <cstring>

#include "calc/kxtime_interval.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "knl/rt_env.h"

namespace {

constexpr udint2 kTextLen = 32630;  // a TEXT result
constexpr udint2 kMaxVarchar = 32767;
constexpr udint2 kDaySecond = 0x696;  // INTERVAL DAY(9) TO SECOND(6)

// Relies on the character codes being the lowest ones, so a single upper bound is enough.
bool is_char(udint2 c) { return c <= NTYPE_VARCHAR; }
bool is_fix_char(udint2 c) { return c == NTYPE_CHAR || c == NTYPE_VARCHAR2; }
bool is_int_family(udint2 c) { return c == 3 || (c >= 5 && c <= 7); }
bool is_int_or_big(udint2 c) { return ntype_is_integer(c) != 0; }
bool is_dec_family(udint2 c) {
  return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64;
}
bool is_numeric(udint2 c) { return ntype_is_digit(c) != 0; }
// Only the low byte marks a vector. The high byte carries the element format, which
// ntype_match_for_vector ranks, so a comparison of the whole prec would miss vectors with a
// format.
bool is_vector(const ntype *t) {
  return t->type == NTYPE_BLOB && (t->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR;
}
bool is_jsonb(const ntype *t) { return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_JSONB; }
bool is_float_dec(const ntype *t) { return is_dec_family(t->type) && t->prec == NTYPE_PREC_FLOAT; }
// A character descriptor whose length is not known yet. The string rules answer it with the
// largest length or with CHAR of length 0, never with the plain sum of lengths.
bool unknown_len(const ntype *t) {
  return (t->type == NTYPE_CHAR && t->len == 0 && t->prec == 0) ||
         (t->type == NTYPE_VARCHAR && t->len == 0 && t->prec == NTYPE_PREC_FIX_CLEN);
}
bool is_arith(udint2 op) {
  return op == NTYPE_OP_MUL || op == NTYPE_OP_ADD || op == NTYPE_OP_DIV || op == NTYPE_OP_MOD ||
         op == NTYPE_OP_SUB;
}
bool is_bit3(udint2 op) {
  return op == NTYPE_OP_BITAND || op == NTYPE_OP_BITOR || op == NTYPE_OP_BITXOR;
}
bool is_bitop(udint2 op) {
  return is_bit3(op) || op == NTYPE_OP_BITNOT || op == NTYPE_OP_INT1011 || op == NTYPE_OP_INT1012;
}
bool is_interval(udint2 c) { return ntype_is_interval(c) != 0; }
// The high byte of an interval's prec is its qualifier, and this accepts only the pure DAY one. A
// wider day-time interval such as 0x696 fails the test.
bool is_day_interval(const ntype *t) {
  return t->type == NTYPE_INTERVAL_DT && (t->prec >> 8) == NTYPE_IV_DAY;
}
// A character or numeric operand of date-time arithmetic.
bool is_plain(udint2 c) { return is_char(c) || is_numeric(c); }

// Writes three fields only, so whatever clen already holds in out stays there.
void set(ntype *out, udint2 code, udint2 len, udint2 prec = 0) {
  out->type = code;
  out->len = len;
  out->prec = prec;
}
// A decimal with length 0 has no fixed precision. dec_rules gives this same result for an operand
// of length 0, so the property carries on through a chain of operators.
void set_dec00(ntype *out) { set(out, NTYPE_DEC, 0, 0); }
// cast_out is optional for callers, so every write to it goes through this null check.
void set_cast(ntype *cast_out, const ntype *t) {
  if (cast_out != nullptr) *cast_out = *t;
}

// Decimal digits of the integer kinds.
sdint4 int_digits(udint2 c) {
  // The digits of the largest value: 127 has 3, 32767 has 5, 2147483647 has 10, and the 8-byte
  // maximum, which is the default case, has 19.
  switch (c) {
    case 3:
      return 1;
    case 5:
      return 3;
    case 6:
      return 5;
    case 7:
      return 10;
    default:
      return 19;
  }
}

sdint4 text_len(const ntype *t) { return ntype_get_char_len(t); }

// Rule S: string plus string.
void str_plus_str(void *session, const ntype *l, const ntype *r, ntype *out, sdint4 str_plus_mode) {
  sdint4 mode = ini_get_value2(session, INI_COMPATIBLE_MODE);
  // Outside modes 1 and 3, and without the caller's str_plus_mode, '+' on strings is numeric
  // addition and gives a decimal.
  if (mode != 1 && mode != 3 && str_plus_mode != 1) {
    set_dec00(out);
    return;
  }
  udint2 len = (udint2)(l->len + r->len);
  const sdint4 limit = global_dta_var.str_len_limit;
  // An operand of unknown length makes the sum meaningless, so the result takes the configured
  // limit, as it does when the sum exceeds that limit.
  if ((sdint4)len > limit || unknown_len(l) || unknown_len(r)) len = (udint2)limit;
  set(out, NTYPE_VARCHAR, len, 0);
}

// The character rule of concatenation: c a character operand, o the other.
void strcon_for_char(void *session, const ntype *c, const ntype *o, ntype *out) {
  // The session may be null here, which counts as the flag not being set.
  const rt_env *env = static_cast<const rt_env *>(session);
  const bool keep_char = env != nullptr && (env->flag & NTYPE_SESS_FLAG_CHAR_CONCAT) != 0;
  // Mode 2 turns two fixed-type operands into the widest VARCHAR whatever their lengths. It has to
  // come before the length rules below, and the session flag switches it off.
  if (is_fix_char(o->type) && is_fix_char(c->type) && dta_var_get_compatible_mode(session) == 2 &&
      !keep_char) {
    set(out, NTYPE_VARCHAR, kMaxVarchar);
    return;
  }
  if (is_char(o->type)) {
    // Added in 32 bits and then capped: 20000 + 20000 gives 40000 and so 32767.
    sdint4 len = (sdint4)c->len + (sdint4)o->len;
    if (len > kMaxVarchar) len = kMaxVarchar;
    const bool pad = ini_get_value2(session, INI_BLANK_PAD_MODE) == 1 ||
                     ini_get_value2(session, INI_SPACE_COMPARE_MODE) == 1;
    const bool unknown = unknown_len(c) || unknown_len(o);
    // A blank-padded result is kept only when both sides are CHAR or VARCHAR2. One VARCHAR operand
    // is enough to make the result VARCHAR.
    if (pad && is_fix_char(c->type) && is_fix_char(o->type)) {
      set(out, NTYPE_CHAR, (udint2)len);
      if (ntype_is_varchar2(session, out)) out->type = NTYPE_VARCHAR2;
      // Must follow the VARCHAR2 choice because it puts the type back to CHAR. CHAR with length
      // and prec 0 is what unknown_len recognises, so a further concatenation still sees an
      // unknown length.
      if (unknown) set(out, NTYPE_CHAR, 0);
    } else {
      set(out, NTYPE_VARCHAR, len == 0 ? kMaxVarchar : (udint2)len);
      // A known length plus an unknown one leaves a nonzero sum that is too small, so it is
      // replaced by the maximum.
      if (unknown) out->len = kMaxVarchar;
    }
    return;
  }
  if (o->type == NTYPE_BLOB) {
    set(out, NTYPE_VARCHAR, kMaxVarchar);
    return;
  }
  if (o->type == NTYPE_TEXT) {
    set(out, NTYPE_TEXT, kTextLen);
    return;
  }
  // The signed 16-bit cast is the overflow test: 32760 + 20 = 32780 becomes negative, and the
  // length falls back to 32767.
  sdint2 sum = (sdint2)(udint2)(c->len + text_len(o));
  set(out, NTYPE_VARCHAR, sum < 0 || unknown_len(c) ? kMaxVarchar : (udint2)sum);
}

// The text rule of concatenation: t a TEXT operand, o the other.
void strcon_for_text(const ntype *t, const ntype *o, ntype *out) {
  // A BLOB turns even TEXT into VARCHAR, so it is tested before the branch that keeps TEXT.
  if (o->type == NTYPE_BLOB) {
    set(out, NTYPE_VARCHAR, kMaxVarchar);
  } else if (is_char(o->type) || o->type == NTYPE_TEXT) {
    set(out, NTYPE_TEXT, kTextLen);
  } else {
    // With a non-character operand such as a number the result is VARCHAR, not TEXT. A sum above
    // 32767 turns negative here and is replaced by the maximum.
    sdint2 sum = (sdint2)(udint2)(t->len + text_len(o));
    set(out, NTYPE_VARCHAR, sum < 0 ? kMaxVarchar : (udint2)sum);
  }
}

// Rule 14a: a DEC n with a binary operand b.
void dec_with_binary(void *session, const ntype *n, const ntype *b, bool n_left, udint2 op,
                     ntype *out) {
  // Indexed by byte length: the decimal digits of the largest unsigned value of that size, such as
  // 3 for one byte (255) and 10 for four (4294967295). Length 0 counts like 8 bytes.
  static const sdint4 k_digits[9] = {20, 3, 5, 8, 10, 13, 15, 17, 20};  // [0]: see docs
  if (is_float_dec(n) || ini_get_value2(session, INI_NUMBER_MODE) == 1) {
    set_dec00(out);
    return;
  }
  // A decimal without a fixed precision has nothing to widen and is returned as it is.
  if (n->len == 0) {
    *out = *n;
    return;
  }
  const sdint4 d = k_digits[b->len > 8 ? 8 : b->len];
  const sdint4 scale = n->prec;
  // Makes room for the binary value's digits in front of the unchanged scale. DEC(10,2) with 4
  // bytes has d = 10, so len is 12 and the result DEC(12,2).
  sdint4 len = n->len > d + scale ? n->len : d + scale;
  // Only a decimal on the left of '*' adds the digits: DEC(10,2) times 4 bytes gives length 20.
  // With the operands swapped the length stays 12.
  if (n_left && op == NTYPE_OP_MUL) len = n->len + d;
  if (len > 38) len = 38;
  set(out, NTYPE_DEC, (udint2)len, (udint2)scale);
}

// At least one operand must be a decimal and the other a decimal or an integer;
// ntype_match_for_digit ensures this. For a decimal, len is the precision and prec the scale.
sdint4 dec_rules(const ntype *l, const ntype *r, udint2 op, ntype *out, sdint4 calc_prec) {
  const bool ld = is_dec_family(l->type), rd = is_dec_family(r->type);
  if (is_bitop(op)) {
    // Bit operators work on whole numbers, so a decimal with a scale is refused and the others are
    // computed as BIGINT.
    if ((ld && l->prec != 0) || (rd && r->prec != 0)) return NTYPE_EC_MISMATCH;
    set(out, NTYPE_BIGINT, 8);
    return 0;
  }
  if (!is_arith(op)) return NTYPE_EC_MISMATCH;
  // Exact precision is worked out only when the caller asks for it and both operands have a fixed
  // one. Otherwise the result is the open decimal.
  if (calc_prec != 1 || is_float_dec(l) || is_float_dec(r) || l->len == 0 || r->len == 0) {
    set_dec00(out);
    return 0;
  }
  sdint4 len = 0, prec = 0;
  const bool div = op == NTYPE_OP_DIV;
  if (ld && rd) {
    const sdint4 p1 = l->len, s1 = l->prec, i1 = p1 - s1;
    const sdint4 p2 = r->len, s2 = r->prec, i2 = p2 - s2;
    switch (op) {
      case NTYPE_OP_ADD:
      case NTYPE_OP_SUB: {
        // One extra integer digit holds the carry. DEC(10,2) + DEC(8,4) has integer parts 8 and 4,
        // so i = 9, s = 4 and the result is DEC(13,4).
        sdint4 s = s1 > s2 ? s1 : s2, i = (i1 > i2 ? i1 : i2) + 1;
        if (i + s <= 38) {
          len = i + s;
          prec = s;
        } else {
          len = 38;
          // At the limit the carry digit is given up first: 39 - i is 38 less the larger integer
          // part. Two DEC(38,10) give i = 29 and keep scale 10.
          prec = 39 - i;
        }
        break;
      }
      case NTYPE_OP_MUL:
        // Integer digits and scales both add up: DEC(10,2) * DEC(5,1) gives 8 + 4 and 3, so
        // DEC(15,3).
        ntype_adjust_dec_define(i1 + i2, s1 + s2, &len, &prec, 0);
        break;
      case NTYPE_OP_DIV: {
        // The quotient's scale grows with the divisor's precision and is at least 6. DEC(10,2) /
        // DEC(5,1) gives b = 8 and 9 integer digits, so DEC(17,8).
        sdint4 b = p2 + 1 + s1;
        ntype_adjust_dec_define(i1 + s2, b > 6 ? b : 6, &len, &prec, 1);
        break;
      }
      default:  // '%'
        prec = s1 > s2 ? s1 : s2;
        len = (i1 > i2 ? i1 : i2) + 1 + prec;
        break;
    }
  } else {
    const ntype *d = ld ? l : r;
    const ntype *n = ld ? r : l;
    // The integer operand takes part only through its digit count k, which stands for its integer
    // part; it adds no scale to products and quotients.
    const sdint4 p = d->len, s = d->prec, i = p - s, k = int_digits(n->type);
    switch (op) {
      case NTYPE_OP_ADD:
      case NTYPE_OP_SUB: {
        // DEC(10,2) + INT compares 10 digits with 8, adds the carry and the scale, and gives
        // length 13. Past 38 only the length is cut, not the scale.
        sdint4 m = (k > i ? k : i) + 1 + s;
        len = m < 38 ? m : 38;
        // With the integer on the left the larger prec of the two descriptors is used, which
        // equals the decimal's scale as long as the integer's prec does not exceed it.
        prec = ld ? s : ntype_get_max_prec(l, r);
        break;
      }
      case NTYPE_OP_MUL:
        ntype_adjust_dec_define(i + k, s, &len, &prec, 0);
        break;
      case NTYPE_OP_DIV:
        // Division depends on the side. DEC(10,2) / INT gives 8 integer digits and scale 6, so
        // DEC(14,6); INT / DEC(10,2) gives 12 and 11, so DEC(23,11).
        if (ld)
          ntype_adjust_dec_define(i, s + 1 > 6 ? s + 1 : 6, &len, &prec, 1);
        else
          ntype_adjust_dec_define(k + s, p + 1 > 6 ? p + 1 : 6, &len, &prec, 1);
        break;
      default:  // '%'
        len = p;
        prec = s;
        break;
    }
  }
  (void)div;
  set(out, NTYPE_DEC, (udint2)len, (udint2)prec);
  return 0;
}

void copy_whole(ntype *out, const ntype *t) { *out = *t; }

}  // namespace

// ---- the family rules ----

sdint4 ntype_match_for_string_concat(void *session, const ntype *l, const ntype *r, udint2,
                                     ntype *out) {
  auto refused = [](udint2 c) { return c == NTYPE_BOOLEAN || c > 100; };
  if (refused(l->type) || refused(r->type)) return NTYPE_EC_MISMATCH;
  // The helpers take the character or TEXT operand first and the other second, so the right-hand
  // cases swap the arguments. The left operand is tested first, and an operand that is neither
  // reaches the last branches.
  if (is_char(l->type)) {
    strcon_for_char(session, l, r, out);
  } else if (l->type == NTYPE_TEXT) {
    strcon_for_text(l, r, out);
  } else if (is_char(r->type)) {
    strcon_for_char(session, r, l, out);
  } else if (r->type == NTYPE_TEXT) {
    strcon_for_text(r, l, out);
  } else if (l->type == NTYPE_BLOB || r->type == NTYPE_BLOB) {
    set(out, NTYPE_VARCHAR, kMaxVarchar);
  } else {
    // A sum with its top bit set is above 32767 and is replaced by the VARCHAR maximum.
    udint2 sum = (udint2)(text_len(l) + text_len(r));
    set(out, NTYPE_VARCHAR, (sum & 0x8000) != 0 ? kMaxVarchar : sum);
  }
  return 0;
}

sdint4 ntype_match_for_date(void *session, const ntype *l, const ntype *r, udint2 op, ntype *out,
                            ntype *cast_out) {
  if (op == NTYPE_OP_ADD) {
    // Addition is commutative, so the date-time operand may stand on either side. When both
    // qualify, the left one is t and the right one has to pass the operand checks below.
    auto is_t = [](udint2 c) {
      return c == 14 || c == 15 || c == 16 || c == 22 || c == 23 || c == 26 || c == 27;
    };
    const ntype *t, *x;
    if (is_t(l->type)) {
      t = l;
      x = r;
    } else if (is_t(r->type)) {
      t = r;
      x = l;
    } else {
      return NTYPE_EC_MISMATCH;
    }
    switch (t->type) {
      case 16:
      case 23:
      case 26:
      case 27:
        // An interval is reported in cast_out as its own type. For a string or number cast_out is
        // left as it came in, which from ntype_match means zeroed.
        if (is_interval(x->type)) {
          copy_whole(out, t);
          set_cast(cast_out, x);
          return 0;
        }
        if (is_plain(x->type)) {
          copy_whole(out, t);
          return 0;
        }
        return NTYPE_EC_MISMATCH;
      case 15:
      case 22:
        // These kinds take a day-time interval with a part below the day. A pure DAY interval, a
        // year-month one, a number or a string is refused.
        if (x->type == NTYPE_INTERVAL_DT && !is_day_interval(x)) {
          copy_whole(out, t);
          set_cast(cast_out, x);
          return 0;
        }
        return NTYPE_EC_MISMATCH;
      default:  // 14
        // The reverse of the previous case: only whole-day or year-month intervals can be added,
        // together with plain numbers and strings.
        if (is_day_interval(x) || x->type == NTYPE_INTERVAL_YM) {
          copy_whole(out, t);
          set_cast(cast_out, x);
          return 0;
        }
        if (is_plain(x->type)) {
          copy_whole(out, t);
          return 0;
        }
        return NTYPE_EC_MISMATCH;
    }
  }
  if (op != NTYPE_OP_SUB) return NTYPE_EC_MISMATCH;
  const udint2 rc = r->type;
  // Subtraction is not commutative, so the result can only keep the left type. The fixed return of
  // 0 lets the cases below return the call directly.
  auto keep_left = [&](bool with_cast) {
    copy_whole(out, l);
    if (with_cast) set_cast(cast_out, r);
    return 0;
  };
  switch (l->type) {
    case 14:
      if (is_day_interval(r) || rc == NTYPE_INTERVAL_YM) return keep_left(true);
      if (rc == 14) {
        set(out, NTYPE_INT, 4);
        return 0;
      }
      if (is_plain(rc)) return keep_left(false);
      if (rc == 16 || rc == 26) {
        set(out, NTYPE_DOUBLE, 8);
        return 0;
      }
      if (rc == 23) {
        set(out, NTYPE_INTERVAL_DT, 24, kDaySecond);
        return 0;
      }
      return NTYPE_EC_MISMATCH;
    case 15:
      if (rc == NTYPE_INTERVAL_DT && !is_day_interval(r)) return keep_left(true);
      if (rc == 15) {
        set(out, NTYPE_INTERVAL_DT, 24, kDaySecond);
        return 0;
      }
      return NTYPE_EC_MISMATCH;
    case 16:
    case 26:
      if (is_interval(rc)) return keep_left(true);
      if (is_plain(rc)) return keep_left(false);
      if (rc == 14 || rc == 16 || rc == 26) {
        // Without the Oracle date format the difference is a DOUBLE. With it, only two operands
        // that both carry the ORA_DATE bit still give a DOUBLE; the rest give an interval.
        if (!ini_enable_oracle_date_fmt()) {
          set(out, NTYPE_DOUBLE, 8);
          return 0;
        }
        if ((l->prec & NTYPE_PREC_ORA_DATE) && (rc == 16 || rc == 26) &&
            (r->prec & NTYPE_PREC_ORA_DATE)) {
          set(out, NTYPE_DOUBLE, 8);
          return 0;
        }
        // The interval's seconds take the finer fraction of the two operands: 3 and 6 give 0x690 |
        // 6 = 0x696.
        udint2 fl = l->prec & NTYPE_PREC_FRAC_MASK, fr = r->prec & NTYPE_PREC_FRAC_MASK;
        set(out, NTYPE_INTERVAL_DT, 24, (udint2)(0x690 | (fl > fr ? fl : fr)));
        return 0;
      }
      if (rc == 23 || rc == 27) {
        set(out, NTYPE_INTERVAL_DT, 24, kDaySecond);
        return 0;
      }
      return NTYPE_EC_MISMATCH;
    case 22:
      if (rc == NTYPE_INTERVAL_DT) return keep_left(true);
      if (rc == 22) {
        set(out, NTYPE_INTERVAL_DT, 24, kDaySecond);
        return 0;
      }
      return NTYPE_EC_MISMATCH;
    case 23:
    case 27:
      if (is_interval(rc)) return keep_left(true);
      if (rc == 14 || rc == 16 || rc == 23 || rc == 26 || rc == 27) {
        set(out, NTYPE_INTERVAL_DT, 24, kDaySecond);
        return 0;
      }
      if (is_plain(rc)) return keep_left(false);
      return NTYPE_EC_MISMATCH;
    default:
      return NTYPE_EC_MISMATCH;
  }
}

sdint4 ntype_match_for_interval(void *, const ntype *l, const ntype *r, udint2 op, ntype *out,
                                ntype *) {
  switch (op) {
    case NTYPE_OP_ADD:
    case NTYPE_OP_SUB: {
      // Year-month and day-time intervals do not mix, in either order.
      if (l->type != r->type) return NTYPE_EC_MISMATCH;
      udint4 word = 0;
      // The helper derives the qualifier that covers both operands. The low byte is then set to
      // 0x96, the widest digits used here, instead of being taken from an operand.
      get_interval_op_prec(l->prec, r->prec, &word);
      set(out, l->type, l->len, (udint2)((IV_WORD_KIND(word) << 8) | 0x96));
      return 0;
    }
    case NTYPE_OP_MUL:
    case NTYPE_OP_DIV: {
      const ntype *iv;
      // A number may stand on either side of '*', but only on the right of '/'. The qualifier byte
      // is kept and the digits are widened, so 0x624 becomes 0x696.
      if (is_interval(l->type) && is_numeric(r->type))
        iv = l;
      else if (op == NTYPE_OP_MUL && is_numeric(l->type) && is_interval(r->type))
        iv = r;
      else
        return NTYPE_EC_MISMATCH;
      set(out, iv->type, iv->len, (udint2)((iv->prec & 0xFF00) | 0x96));
      return 0;
    }
    default:
      return NTYPE_EC_MISMATCH;
  }
}

sdint4 ntype_match_for_digit(void *session, const ntype *l, const ntype *r, udint2 op, ntype *out,
                             sdint4 calc_prec) {
  const udint2 lc = l->type, rc = r->type;
  // Bit operators with a non-integer operand are allowed only for decimals, and BITNOT not even
  // for those. AND, OR and XOR go on to dec_rules, which also checks the scale.
  if (is_bitop(op) && !(is_int_or_big(lc) && is_int_or_big(rc))) {
    if (op == NTYPE_OP_BITNOT) return NTYPE_EC_MISMATCH;
    if (lc == NTYPE_BIT || rc == NTYPE_BIT) return NTYPE_EC_MISMATCH;
    auto ok = [](udint2 c) { return is_int_or_big(c) || is_dec_family(c); };
    if (!ok(lc) || !ok(rc)) return NTYPE_EC_MISMATCH;
    if (op == NTYPE_OP_INT1011 || op == NTYPE_OP_INT1012) {
      set(out, NTYPE_BIGINT, 8);
      return 0;
    }
  }
  const bool arith = is_arith(op);
  if (is_int_family(lc)) {
    // Small integers are not kept small: TINYINT with TINYINT already gives INT.
    if (rc >= 5 && rc <= 7) {
      set(out, NTYPE_INT, 4);
      return 0;
    }
    // ntype_match settles BIT operands before it calls this method, so this branch matters to
    // direct callers only.
    if (rc == NTYPE_BIT) {
      if (arith) return NTYPE_EC_MISMATCH;
      set(out, NTYPE_BIT, 1);
      return 0;
    }
    if (rc == NTYPE_BIGINT) {
      set(out, NTYPE_BIGINT, 8);
      return 0;
    }
  }
  if (lc == NTYPE_BIGINT && is_int_or_big(rc)) {
    set(out, NTYPE_BIGINT, 8);
    return 0;
  }
  if ((is_int_or_big(lc) && is_dec_family(rc)) || (is_dec_family(lc) && is_int_or_big(rc)) ||
      (is_dec_family(lc) && is_dec_family(rc)))
    return dec_rules(l, r, op, out, calc_prec);
  // An integer on the left of REAL widens to DOUBLE, except for '%', which stays REAL.
  if (is_int_or_big(lc) && rc == NTYPE_REAL) {
    if (op == NTYPE_OP_MOD) {
      set(out, NTYPE_REAL, 4);
      return 0;
    }
    if (!arith) return NTYPE_EC_MISMATCH;
    set(out, NTYPE_DOUBLE, 8);
    return 0;
  }
  // Has to stay below the integer and decimal rules, which also serve bit operators. Everything
  // after it is arithmetic only.
  if (!arith) return NTYPE_EC_MISMATCH;
  if (is_int_or_big(lc) && rc == NTYPE_DOUBLE) {
    set(out, NTYPE_DOUBLE, 8);
    return 0;
  }
  if (is_dec_family(lc) && (rc == NTYPE_REAL || rc == NTYPE_DOUBLE)) {
    if (is_float_dec(l) || ini_get_value2(session, INI_NUMBER_MODE) == 1)
      set_dec00(out);
    else
      set(out, NTYPE_DOUBLE, 8);
    return 0;
  }
  // The left operand decides here: REAL with an integer or decimal on the right stays REAL, and
  // only DOUBLE widens it.
  if (lc == NTYPE_REAL) {
    if (rc == NTYPE_DOUBLE)
      set(out, NTYPE_DOUBLE, 8);
    else
      set(out, NTYPE_REAL, 4);
    return 0;
  }
  if (lc == NTYPE_DOUBLE) {
    set(out, NTYPE_DOUBLE, 8);
    return 0;
  }
  return NTYPE_EC_MISMATCH;
}

sdint4 ntype_match_for_binary(void *, const ntype *l, const ntype *r, udint2 op, ntype *out) {
  if (op != NTYPE_OP_ADD) return NTYPE_EC_MISMATCH;
  set(out, NTYPE_VARBINARY, (udint2)(l->len + r->len), 0);
  return 0;
}

sdint4 ntype_match_for_vector(void *session, const ntype *l, const ntype *r, udint2 op, ntype *out,
                              ntype *cast_out) {
  // Division has its own error code for vectors, so this test comes before the operand types are
  // looked at.
  if (op != NTYPE_OP_ADD && op != NTYPE_OP_SUB && op != NTYPE_OP_MUL) return NTYPE_EC_VECTOR_OP;
  auto stringish = [](udint2 c) { return is_char(c) || c == NTYPE_TEXT || c == NTYPE_NULL; };
  if (is_vector(l)) {
    if (stringish(r->type)) {
      copy_whole(out, l);
      set_cast(cast_out, r);
      return 0;
    }
    if (!is_vector(r)) return NTYPE_EC_MISMATCH;
    const sdint4 fl = l->prec >> 8, fr = r->prec >> 8;
    // Format 0 means that none is given. The operand that has a format wins, or the left one if
    // neither has, and cast_out is not written.
    if (fl == 0 || fr == 0) {
      copy_whole(out, fr != 0 ? r : l);
      return 0;
    }
    sdint4 rank_l = 0, rank_r = 0;
    auto rank =
        reinterpret_cast<dta_hook_vec_fmt_rank_fn>(global_dta_hook.slot[DTA_HOOK_VEC_FMT_RANK]);
    if (rank != nullptr) {  // an empty slot ranks every format alike
      rank_l = rank(fl);
      // The right format is ranked only if the left one succeeded, so bad holds the first failure.
      // That code is both pushed and returned.
      if (rank_l >= 0) rank_r = rank(fr);
      sdint4 bad = rank_l < 0 ? rank_l : rank_r;
      if (bad < 0) {
        kxerr_stk_push(static_cast<rt_env *>(session), bad, "ntype_match_for_vector",
                       KXERR_TYPE_DEFAULT);
        return bad;
      }
    }
    // Equal ranks, including the case of an empty hook slot, keep the left operand. The winner's
    // type also goes to cast_out.
    const ntype *w = rank_r > rank_l ? r : l;
    copy_whole(out, w);
    set_cast(cast_out, w);
    return 0;
  }
  if (!is_vector(r)) return NTYPE_EC_MISMATCH;
  // A string or NULL on the left is accepted for '+' and '*' only; '-' needs the vector on the
  // left.
  if (stringish(l->type) && (op == NTYPE_OP_ADD || op == NTYPE_OP_MUL)) {
    copy_whole(out, r);
    set_cast(cast_out, l);
    return 0;
  }
  return NTYPE_EC_MISMATCH;
}

// ---- helpers ----

ntype ntype_get_calc_result_for_int_chr(void *session, const ntype *number, const ntype *string) {
  ntype res{};
  const sdint4 c = string->len;
  // Picks the smallest kind that holds any number of that many digits: 99 fits one byte, 9999 two,
  // nine digits INT and eighteen BIGINT. Longer strings need a decimal.
  udint2 picked = c <= 2 ? 5 : c <= 4 ? 6 : c <= 9 ? 7 : c <= 18 ? 8 : 9;
  if (number->type == NTYPE_DEC_INT || number->type == NTYPE_DEC_INT64) {
    set_dec00(&res);
    return res;
  }
  // Works because the codes rise with the width. SMALLINT with VARCHAR(8) picks 7 and becomes INT,
  // while BIGINT with CHAR(2) stays BIGINT.
  udint2 code = picked > number->type ? picked : number->type;
  if (code == NTYPE_DEC) {
    set_dec00(&res);
    return res;
  }
  res.type = code;
  ntype_adjust(session, &res);
  return res;
}

// Brings len, and where it carries no meaning prec, to the fixed value of the type code. Date-time
// and interval kinds return early because their prec holds fraction digits or a qualifier that
// must survive.
void ntype_adjust(void *session, ntype *t) {
  const udint2 c = t->type;
  switch (c) {
    case 117:
    case 118:
    case 119:
    case 121:
    case 122:
    case 9:
    case 12:
    case 24:
    case 25:
      return;  // composites, DEC, BLOB (JSON, JSONB, VECTOR among them)
    case 15:
      t->len = 5;
      return;
    case 16:
      t->len = 8;
      return;
    case 20:
      t->len = 12;
      return;
    case 21:
      t->len = 24;
      return;
    case 22:
      t->len = 7;
      return;
    case 23:
      t->len = 10;
      return;
    case 26:
      t->len = 9;
      return;
    case 27:
      t->len = 11;
      return;
    default:
      break;
  }
  // BFILE and XMLTYPE are told apart from plain VARCHAR and TEXT by prec alone, so they must leave
  // before prec is cleared.
  if (c == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE) return;
  if (c == NTYPE_TEXT && t->prec == NTYPE_PREC_XMLTYPE) return;
  if (ntype_is_clen(session, t)) return;
  t->prec = 0;
  if (c > 28) return;
  switch (c) {
    case NTYPE_TINYINT:
      t->len = 1;
      break;
    case NTYPE_VARCHAR:
      // A VARCHAR keeps its own length, but never one of 0.
      if (t->len == 0) t->len = 1;
      break;
    case NTYPE_SMALLINT:
      t->len = 2;
      break;
    case NTYPE_INT:
    case NTYPE_REAL:
      t->len = 4;
      break;
    case NTYPE_BIGINT:
    case NTYPE_DOUBLE:
      t->len = 8;
      break;
    case NTYPE_DATE:
      t->len = 3;
      break;
    case NTYPE_ROWID:
      t->len = 12;
      break;
    default:
      break;
  }
}

// Fits a integer digits and b scale digits into 38. The scale gives way first: a = 30, b = 12
// gives length 38 and scale 8.
void ntype_adjust_dec_define(sdint4 a, sdint4 b, sdint4 *len, sdint4 *prec, sdint4 division) {
  if (a + b <= 38) {
    *len = a + b;
    *prec = b;
    return;
  }
  *len = 38;
  if (a <= 38) {
    *prec = 38 - a;
    // Division keeps at least 6 decimals at the cost of integer digits: a = 36, b = 10 leaves 2,
    // which is raised to 6.
    if (division != 0 && *prec < 6) *prec = 6;
  } else {
    *prec = (division != 0 || b > 6) ? 6 : b;
  }
}

void ntype_interval_expand_prec(udint2 *prec) {
  // Bits 4 to 7 hold the leading digits. Values up to 8 are raised to 9, so 0x624 becomes 0x694,
  // while 9 and above stay.
  if (((*prec >> 4) & 0xF) <= 8) *prec = (udint2)((*prec & ~0xF0u) | 0x90u);
}

udint2 ntype_get_max_prec(const ntype *a, const ntype *b) {
  return a->prec > b->prec ? a->prec : b->prec;
}

// Called by ntype_match when one operand is NULL, to check that the other type suits the operator
// at all. An unknown type passes for every operator.
sdint4 ntype_match_check_with_op(void *session, const ntype *t, udint2 op) {
  const udint2 c = t->type;
  if (c == NTYPE_UNKNOWN) return 0;
  bool ok;
  switch (op) {
    case NTYPE_OP_MOD:
      ok = is_numeric(c);
      break;
    case NTYPE_OP_BITAND:
    case NTYPE_OP_BITXOR:
    case NTYPE_OP_BITOR:
    case NTYPE_OP_BITNOT:
    case NTYPE_OP_INT1011:
    case NTYPE_OP_INT1012:
      ok = is_int_or_big(c);
      break;
    case NTYPE_OP_MUL:
    case NTYPE_OP_DIV:
      ok = is_numeric(c) || is_vector(t);
      break;
    case NTYPE_OP_ADD:
      ok = is_char(c) || is_vector(t) || is_numeric(c) || ntype_is_datetime(session, c);
      break;
    case NTYPE_OP_SUB:
      ok = is_numeric(c) || ntype_is_datetime(session, c) || is_vector(t);
      break;
    case NTYPE_OP_CONCAT:
      ok = is_char(c);
      break;
    default:
      ok = false;
  }
  return ok ? 0 : NTYPE_EC_MISMATCH;
}

// ---- the dispatch ----

sdint4 ntype_match(void *session, const ntype *l, const ntype *r, udint2 op, ntype *out,
                   ntype *cast_out, void *, sdint4 str_plus_mode, sdint4 calc_prec) {
  // Both results are cleared before the operands are read, so out and cast_out must not point at l
  // or r. A zeroed cast_out is what a caller sees when no rule sets it.
  memset(out, 0, sizeof *out);
  if (cast_out != nullptr) memset(cast_out, 0, sizeof *cast_out);
  const udint2 lc = l->type, rc = r->type;
  if (lc == NTYPE_NULL || rc == NTYPE_NULL) {
    // NULL adopts the type of the other operand; if both are NULL, the right one is copied.
    const ntype *o = lc == NTYPE_NULL ? r : l;
    out->type = o->type;
    out->len = o->len;
    out->prec = o->prec;
    out->clen = o->clen;
    if (op == NTYPE_OP_CONCAT) {
      // Non-character operands become VARCHAR of their text length here, so the operator check
      // below, which wants a character type, accepts them.
      if (out->type > NTYPE_VARCHAR) {
        if (out->type == NTYPE_BOOLEAN || out->type > 100) return NTYPE_EC_MISMATCH;
        udint2 len = (out->type == NTYPE_TEXT || out->type == NTYPE_BLOB) ? kMaxVarchar
                                                                          : (udint2)text_len(out);
        set(out, NTYPE_VARCHAR, len, 0);
      }
    } else if (out->type == NTYPE_ROWID) {
      return NTYPE_EC_MISMATCH;
    }
    // Goes before the general check because the vector rules depend on the side and also fill
    // cast_out. They overwrite the copy made above.
    if (is_vector(l) || is_vector(r))
      return ntype_match_for_vector(session, l, r, op, out, cast_out);
    sdint4 rc2 = ntype_match_check_with_op(session, out, op);
    if (rc2 < 0) return rc2;
    // Gets the original operands instead of out, so the result may change from the copied string
    // type to a decimal, depending on the mode.
    if (op == NTYPE_OP_ADD && is_char(out->type)) str_plus_str(session, l, r, out, str_plus_mode);
    return 0;
  }
  // Concatenation has its own refusals and must be decided before the ROWID and BIT tests, which
  // would turn operands away.
  if (op == NTYPE_OP_CONCAT) return ntype_match_for_string_concat(session, l, r, op, out);
  if (lc == NTYPE_ROWID || rc == NTYPE_ROWID) return NTYPE_EC_MISMATCH;
  if (lc == NTYPE_BIT || rc == NTYPE_BIT) {
    if (is_arith(op)) return NTYPE_EC_MISMATCH;
    set(out, NTYPE_BIT, 1);
    return 0;
  }
  // The result stays unknown with length 0, whatever the operator, and no type rule is applied.
  if (lc == 31 || lc == NTYPE_UNKNOWN || rc == 31 || rc == NTYPE_UNKNOWN) {
    out->type = NTYPE_UNKNOWN;
    return 0;
  }
  auto dt = [&](udint2 c) { return ntype_is_datetime(session, c) || ntype_is_date_tz(c); };
  // Date-times go before intervals: a date-time plus an interval is a date-time, and
  // ntype_match_for_interval would refuse the pair.
  if (dt(lc) || dt(rc)) return ntype_match_for_date(session, l, r, op, out, cast_out);
  // Must precede the numeric rules and the mixed ones at the end, since an interval may be
  // multiplied or divided by a number.
  if (is_interval(lc) || is_interval(rc))
    return ntype_match_for_interval(session, l, r, op, out, cast_out);
  if (is_numeric(lc) && is_numeric(rc))
    return ntype_match_for_digit(session, l, r, op, out, calc_prec);
  if (is_vector(l) || is_vector(r)) return ntype_match_for_vector(session, l, r, op, out, cast_out);
  if (is_char(lc) && is_char(rc)) {
    switch (op) {
      case NTYPE_OP_MUL:
      case NTYPE_OP_DIV:
      case NTYPE_OP_MOD:
      case NTYPE_OP_SUB:
        set_dec00(out);
        return 0;
      case NTYPE_OP_ADD:
        str_plus_str(session, l, r, out, str_plus_mode);
        return 0;
      default:
        return NTYPE_EC_MISMATCH;
    }
  }
  // Only '+' is settled here; other operators on TEXT fall through to the tests below.
  if (((is_char(lc) || lc == NTYPE_TEXT) && rc == NTYPE_TEXT) ||
      (lc == NTYPE_TEXT && is_char(rc))) {
    if (op == NTYPE_OP_ADD) {
      set(out, NTYPE_TEXT, kTextLen);
      return 0;
    }
  }
  // Has to come before the mixed numeric part, which refuses a BLOB operand. An operator not
  // listed falls through to the general tests.
  if (is_jsonb(l) || is_jsonb(r)) {
    switch (op) {
      case NTYPE_OP_SUB:
      case NTYPE_OP_MOD:
      case NTYPE_OP_MUL:
      case NTYPE_OP_ADD:
      case NTYPE_OP_DIV:
        set(out, NTYPE_DOUBLE, 8);
        return 0;
      case NTYPE_OP_BITAND:
      case NTYPE_OP_BITOR:
      case NTYPE_OP_BITXOR:
      case NTYPE_OP_INT1011:
      case NTYPE_OP_INT1012:
        set(out, NTYPE_BIGINT, 8);
        return 0;
      default:
        break;
    }
  }
  const bool ln = is_numeric(lc), rn = is_numeric(rc);
  if (!ln && !rn) {
    if (ntype_is_binary(lc) && ntype_is_binary(rc))
      return ntype_match_for_binary(session, l, r, op, out);
    return NTYPE_EC_MISMATCH;
  }
  // Exactly one operand is numeric from here on, since two were handled above and none just
  // before. n is the number and o the other operand.
  const ntype *n = ln ? l : r;
  const ntype *o = ln ? r : l;
  if (o->type == NTYPE_TEXT || o->type == NTYPE_BLOB) return NTYPE_EC_MISMATCH;
  if (op == NTYPE_OP_MOD) {
    set(out, NTYPE_BIGINT, 8);
    return 0;
  }
  if (is_bit3(op)) {
    if (is_int_or_big(n->type)) {
      copy_whole(out, n);
      return 0;
    }
    if (is_dec_family(n->type)) {
      set(out, NTYPE_BIGINT, 8);
      return 0;
    }
    return NTYPE_EC_MISMATCH;
  }
  if (op == NTYPE_OP_INT1011 || op == NTYPE_OP_INT1012) {
    if (is_int_or_big(n->type) || is_dec_family(n->type)) {
      set(out, NTYPE_BIGINT, 8);
      return 0;
    }
    return NTYPE_EC_MISMATCH;
  }
  // The side is passed on because a product gets a different length when the decimal stands on the
  // left.
  if (ntype_is_binary(o->type) && is_dec_family(n->type)) {
    dec_with_binary(session, n, o, ln, op, out);
    return 0;
  }
  if ((is_int_or_big(n->type) || is_dec_family(n->type)) && is_char(o->type)) {
    *out = ntype_get_calc_result_for_int_chr(session, n, o);
    return 0;
  }
  // What remains keeps the number's own type, for example a REAL or DOUBLE with a string, or an
  // integer with a binary value.
  copy_whole(out, n);
  return 0;
}
