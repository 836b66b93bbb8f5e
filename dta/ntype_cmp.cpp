/*
 * Works out the common type of two operands, either for comparing them or for merging two
 * alternatives into one result. ntype_of_cmp first settles null, unknown, procedural and JSON
 * operands, then takes a type from ntype_cmp_map and derives length and precision by type family.
 * ntype_of_case keeps an identical type, otherwise asks dtype_case_map, and pairs a class with a
 * BLOB of the same class. The early tests must stay ahead of the table lookups, since type codes
 * are used as indexes. Results go to the caller's descriptor, some rules depend on server
 * parameters, and a nonzero return means that no common type was found.
 */
#include "dta/ntype_cmp.h"

#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "dta/ntype_cls.h"
#include "dta/ntype_match.h"
#include "dta/ntype_name.h"
#include "dta/ntype_same.h"
#include "knl/rt_env.h"

namespace {

// Relies on the character types having the lowest codes, from 0 to NTYPE_VARCHAR.
inline bool is_char(udint2 c) { return c <= NTYPE_VARCHAR; }
inline bool is_bin(udint2 c) { return c == NTYPE_BINARY || c == NTYPE_VARBINARY; }
inline bool is_dec_family(udint2 c) {
  return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64;
}
inline bool is_ts(udint2 c) { return c == NTYPE_DATETIME || c == NTYPE_DATETIME2; }
// Such a value has the type code of an ordinary VARCHAR; only the special length and precision
// together tell it apart.
inline bool is_bfile(const ntype *t) {
  return t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}
inline bool is_class_blob(const ntype *t) {
  return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_CLASS;
}
// Only the low byte marks a vector. The high byte carries its format, so comparing the whole prec
// would miss vectors that have one.
inline bool is_vector(const ntype *t) {
  return t->type == NTYPE_BLOB && (t->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR;
}
inline bool is_jsonb(const ntype *t) {
  return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_JSONB;
}
inline bool is_json(const ntype *t) {
  return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_JSON;
}
// (0, 0, 0) and (2, 0, 8): a character type whose length is not known yet.
inline bool len_unknown(const ntype *t) {
  return t->len == 0 && ((t->type == NTYPE_CHAR && t->prec == 0) ||
                         (t->type == NTYPE_VARCHAR && t->prec == NTYPE_PREC_FIX_CLEN));
}
// Codes from 117 up have no entry in the table and get length 0.
inline udint2 fixed_len(udint2 code) { return code < 117 ? ntype_cmp_fixed_len[code] : 0; }
// The larger length is read as signed, so 0 and values from 0x8000 up mean no usable length and
// become NTYPE_MAX_STR_LEN. Lengths 10 and 20 give 20; 0 and 0 give the maximum.
inline udint2 max_len(udint2 a, udint2 b) {
  sdint2 m = (sdint2)(a > b ? a : b);
  return m <= 0 ? NTYPE_MAX_STR_LEN : (udint2)m;
}
inline udint2 frac(udint2 p) { return p & NTYPE_PREC_FRAC_MASK; }

void varchar2(void *session, ntype *out) {
  if (out->type == NTYPE_CHAR && ntype_is_varchar2(session, out)) out->type = NTYPE_VARCHAR2;
}

// If both vectors have a format, the one ranked higher by the hook supplies the precision and a
// tie keeps the left one. If only one has a format, that one wins. A negative rank is an error,
// which is pushed and returned with *prec left unset.
sdint4 vector_prec(void *session, const ntype *l, const ntype *r, udint2 *prec) {
  if (is_vector(l) && is_vector(r)) {
    const sdint4 fl = l->prec >> 8, fr = r->prec >> 8;
    if (fl != 0 && fr != 0) {
      auto rank = DTA_HOOK_FN(dta_hook_vec_fmt_rank_fn, DTA_HOOK_VEC_FMT_RANK);
      sdint4 rl = 0, rr = 0;
      if (rank != nullptr) {  // an empty slot ranks every format alike
        rl = rank(fl);
        // The right format is ranked only after the left one succeeded, so the error reported is
        // the first that occurred.
        if (rl >= 0) rr = rank(fr);
        sdint4 bad = rl < 0 ? rl : rr;
        if (bad < 0) {
          kxerr_stk_push(static_cast<rt_env *>(session), bad, "ntype_of_cmp", KXERR_TYPE_DEFAULT);
          return bad;
        }
      }
      *prec = rr > rl ? r->prec : l->prec;
      return 0;
    }
  }
  *prec = (is_vector(r) && (r->prec >> 8) != 0) ? r->prec : l->prec;
  return 0;
}

}  // namespace

extern "C" {

// Answers 1 if the table resolves the pair to a itself, so that b is the side to convert. The
// range test protects the table index.
sdint4 ntype_digit_need_cast3(udint2 a, udint2 b) {
  return a <= 28 && b <= 28 && ntype_cast3_digit_cmp_map[a][b] == a ? 1 : 0;
}

// Writes out only if the pair resolves to the left type and the codes differ. The return value is
// 0 in every case, so moved is the only signal; it is never cleared here and must be set to 0 by
// the caller.
sdint4 ntype_of_digit_cmp(const ntype *left, const udint2 *right_code, ntype *out, sdint4 *moved) {
  const udint2 l = left->type, r = *right_code;
  if (l == r || l > 28 || r > 28) return 0;
  const sdint4 c = ntype_cast3_digit_cmp_map[l][r];
  if (c == 29 || c != l) return 0;
  out->type = left->type;
  out->len = left->len;
  out->prec = left->prec;
  out->clen = left->clen;
  if (moved != nullptr) *moved = 1;
  return 0;
}

sdint4 ntype_of_cmp_is_json(void *session, const ntype *l, const ntype *r, sdint4 *jsonb) {
  *jsonb = 0;
  switch (ini_get_value2(session, INI_JSON_MODE)) {
    case 1:
      // In mode 1 JSONB compares only with JSONB, and a JSON operand is refused on either side. In
      // mode 2 one JSONB operand is enough to make the comparison JSONB.
      if (is_jsonb(l) != is_jsonb(r) || is_json(l) || is_json(r)) return NTYPE_EC_INCOMPARABLE;
      if (is_jsonb(l) && is_jsonb(r)) *jsonb = 1;
      return 0;
    case 2:
      if (is_jsonb(l) || is_jsonb(r)) *jsonb = 1;
      return 0;
    default:
      return 0;
  }
}

udint2 ntype_get_cmp_dt_prec(void *, udint2 code, udint2 a, udint2 b) {
  // The larger fraction wins. The local time zone flag is kept if either side has it, unless the
  // result type has a zone of its own, while the ORA_DATE flag needs both sides. Fractions 3 and 6
  // with one local flag give 6 plus that flag.
  udint2 p = frac(a) > frac(b) ? frac(a) : frac(b);
  if (!ntype_is_date_tz(code) && ((a | b) & NTYPE_PREC_LOCAL_TZ)) p |= NTYPE_PREC_LOCAL_TZ;
  if (is_ts(code) && (a & NTYPE_PREC_ORA_DATE) && (b & NTYPE_PREC_ORA_DATE))
    p |= NTYPE_PREC_ORA_DATE;
  return p;
}

sdint4 ntype_get_interval_prec(const ntype *a, const ntype *b, ntype *out) {
  if (ntype_is_interval(a->type)) {
    // Two intervals with differing precision get a fixed wide value instead of a merged one: in
    // the layout used by ntype_adjust_interval_prec, both have 9 leading and 6 fractional digits.
    // out->type must already be set, as it picks between them.
    if (ntype_is_interval(b->type) && a->prec != b->prec)
      out->prec = out->type == NTYPE_INTERVAL_YM ? 0x196 : 0x696;
    else
      out->prec = a->prec;
  } else {
    out->prec = b->prec;
  }
  return 0;
}

sdint4 ntype_of_cmp(void *session, const ntype *left, const ntype *right, ntype *out) {
  *out = ntype{};
  // A fixed-length character operand is looked up as CHAR, but left and right keep their own type,
  // length and precision for the steps below.
  const udint2 lc = ntype_is_fix_clen(session, left) ? NTYPE_CHAR : left->type;
  const udint2 rc = ntype_is_fix_clen(session, right) ? NTYPE_CHAR : right->type;

  if (lc == NTYPE_NULL && rc == NTYPE_NULL) {
    out->type = NTYPE_INT;
    return 0;
  }
  // The null side adapts to the other one, whose descriptor becomes the result. Procedural types
  // and class-typed BLOBs are refused even against null.
  if (lc == NTYPE_NULL || rc == NTYPE_NULL) {
    const ntype *o = lc == NTYPE_NULL ? right : left;
    if (ntype_is_pltype(o->type) || is_class_blob(o)) return NTYPE_EC_MISMATCH;
    *out = *o;
    if (is_char(out->type)) {
      if (!len_unknown(o)) {
        if ((sdint2)out->len <= 0) out->len = NTYPE_MAX_STR_LEN;
        varchar2(session, out);
      }
      out->prec = 0;
    }
    return 0;
  }
  // An undetermined operand is no error: the result is UNKNOWN with return 0.
  if (lc == NTYPE_UNKNOWN || rc == NTYPE_UNKNOWN || lc == NTYPE_NONE || rc == NTYPE_NONE) {
    out->type = NTYPE_UNKNOWN;
    return 0;
  }
  // Besides refusing these types, the test against 29 keeps both codes within the range used to
  // index ntype_cmp_map.
  if ((ntype_is_pltype(lc) && lc != NTYPE_BOOLEAN) ||
      (ntype_is_pltype(rc) && rc != NTYPE_BOOLEAN) || lc > 29 || rc > 29 || is_bfile(left) ||
      is_bfile(right))
    return NTYPE_EC_MISMATCH;
  // This has to come before the JSON test, because in mode 2 a single JSONB operand would
  // otherwise turn the pair into a JSONB comparison.
  if ((is_jsonb(left) && is_vector(right)) || (is_vector(left) && is_jsonb(right)))
    return NTYPE_EC_MISMATCH;
  sdint4 jsonb = 0;
  if (sdint4 rc_json = ntype_of_cmp_is_json(session, left, right, &jsonb)) return rc_json;
  if (jsonb) {
    out->type = NTYPE_BLOB;
    out->prec = NTYPE_PREC_BLOB_JSONB;
    return 0;
  }

  const udint2 t = (udint2)ntype_cmp_map[lc][rc];
  out->type = t;
  out->len = fixed_len(t);
  // NTYPE_NULL in the table means no ordinary common type. Two TEXTs, two BLOBs that are neither
  // class-typed nor vectors, and a vector with a vector or text are still accepted; the rest is a
  // mismatch.
  if (t == NTYPE_NULL) {
    if (lc == NTYPE_TEXT && rc == NTYPE_TEXT) {
      // The 16-bit len cannot hold more; a wrapped product would be tiny.
      udint8 n = (udint8)(ini_get_value2(session, INI_CLOB_MAX_CALC_LEN) & 0xFFFF) * 1024u;
      *out = ntype{};
      out->type = NTYPE_TEXT;
      out->len = n > NTYPE_CMP_TEXT_LEN_MAX ? NTYPE_CMP_TEXT_LEN_MAX : (udint2)n;
      return 0;
    }
    if (lc == NTYPE_BLOB && rc == NTYPE_BLOB && !is_class_blob(left) && !is_class_blob(right) &&
        !is_vector(left) && !is_vector(right)) {
      *out = ntype{};
      out->type = NTYPE_BLOB;
      out->len = 0x8000;
      return 0;
    }
    auto texty = [](udint2 c) { return is_char(c) || c == NTYPE_TEXT; };
    const bool lv = is_vector(left), rv = is_vector(right);
    if ((lv && rv) || (lv && texty(rc)) || (rv && texty(lc))) {
      udint2 prec = 0;
      // With only one vector both pointers name it, so it is matched against itself and its own
      // precision comes out.
      const ntype *vl = lv ? left : right, *vr = rv ? right : left;
      if (sdint4 e = vector_prec(session, vl, vr, &prec)) return e;
      *out = ntype{};
      out->type = NTYPE_BLOB;
      out->len = 0x8000;
      out->clen = lv ? left->clen : right->clen;
      out->prec = prec;
      return 0;
    }
    return NTYPE_EC_MISMATCH;
  }

  if (t == NTYPE_DEC) {
    const bool ld = is_dec_family(lc), rd = is_dec_family(rc);
    out->len = 0;
    out->prec = 0;
    // Integer digits and scale are maximised separately so that neither side loses digits.
    // DEC(10,2) and DEC(12,6) need 8 and 6 places, giving DEC(14,6). If the sum exceeds 38, or a
    // side is not decimal or has no length, length and precision stay 0.
    if (ld && rd && left->len != 0 && right->len != 0) {
      const sdint4 s = left->prec > right->prec ? left->prec : right->prec;
      const sdint4 il = (sdint4)left->len - left->prec, ir = (sdint4)right->len - right->prec;
      const sdint4 i = il > ir ? il : ir;
      if (s + i <= 38) {
        out->len = (udint2)(i + s);
        out->prec = (udint2)s;
      }
    }
  } else if (is_char(t)) {
    // An unknown length cannot be merged: VARCHAR falls back to the maximum, other character
    // results become CHAR with length 0, which remains unknown.
    if (len_unknown(left) || len_unknown(right)) {
      if (t == NTYPE_VARCHAR) {
        out->len = NTYPE_MAX_STR_LEN;
      } else {
        out->type = NTYPE_CHAR;
        out->len = 0;
      }
    } else {
      out->len = max_len(left->len, right->len);
      varchar2(session, out);
    }
    out->prec = 0;
  } else if (is_bin(t)) {
    // Unlike max_len, a length of 0 is kept here; only values that are negative when read as
    // signed become the maximum.
    sdint2 m = (sdint2)(left->len > right->len ? left->len : right->len);
    out->len = m < 0 ? NTYPE_MAX_STR_LEN : (udint2)m;
    out->prec = 0;
  } else if (ntype_is_interval(t)) {
    ntype_get_interval_prec(left, right, out);
  } else if (ntype_is_datetime_with_prec(session, t)) {
    out->prec = ntype_get_cmp_dt_prec(session, t, left->prec, right->prec);
  }

  const sdint4 as_dec = ini_get_value2(session, INI_CMP_AS_DECIMAL);
  if (as_dec != 0 && lc != rc && (ntype_is_integer(out->type) || out->type == NTYPE_BIGINT)) {
    const ntype *ch = is_char(lc) ? left : is_char(rc) ? right : nullptr;
    bool to_dec = false;
    if (as_dec == 2)
      to_dec = ch != nullptr;
    else
      to_dec = out->type == NTYPE_BIGINT &&
               ((is_char(lc) && left->len >= 19) || (is_char(rc) && right->len >= 19));
    if (to_dec) {
      out->type = NTYPE_DEC;
      out->len = 0;
      out->prec = 0;
    }
  }
  return 0;
}

// The precision with the larger fraction is taken over whole, flags included, and a tie keeps that
// of a. The local flag is removed first and put back only if out is a timestamp without the
// ORA_DATE flag, so out->type must be set beforehand. Fraction 6 against local fraction 3 gives
// local 6.
void ntype_adjust_datetime_prec(const ntype *a, const ntype *b, ntype *out) {
  if (a->prec == b->prec) {
    out->prec = a->prec;
    return;
  }
  udint2 pa = a->prec, pb = b->prec;
  bool local = false;
  if (is_ts(a->type) && (pa & NTYPE_PREC_LOCAL_TZ)) {
    pa &= (udint2)~NTYPE_PREC_LOCAL_TZ;
    local = true;
  }
  if (is_ts(b->type) && (pb & NTYPE_PREC_LOCAL_TZ)) {
    pb &= (udint2)~NTYPE_PREC_LOCAL_TZ;
    local = true;
  }
  udint2 p = frac(pb) > frac(pa) ? pb : pa;
  if (is_ts(out->type) && local && !(p & NTYPE_PREC_ORA_DATE)) p |= NTYPE_PREC_LOCAL_TZ;
  out->prec = p;
}

// The high byte is the qualifier, followed by four bits of leading digits and four of fraction,
// each maximised by itself. 0x0324 and 0x0342 give 0x0344; the qualifier argument is used only if
// the high bytes differ.
udint2 ntype_adjust_interval_prec(udint2 pa, udint2 pb, udint2 qualifier) {
  if (pa == pb) return pa;
  const udint2 lead = ((pa >> 4) & 0xF) > ((pb >> 4) & 0xF) ? (pa >> 4) & 0xF : (pb >> 4) & 0xF;
  const udint2 fr = (pa & 0xF) > (pb & 0xF) ? pa & 0xF : pb & 0xF;
  const udint2 q = (pa >> 8) == (pb >> 8) ? (udint2)(pa >> 8) : qualifier;
  return (udint2)((q << 8) | (lead << 4) | fr);
}

sdint4 ntype_of_case(void *session, const ntype *a, const ntype *b, sdint4 mode, ntype *out) {
  *out = ntype{};
  // The other side is taken as it stands, without the length repair that ntype_of_cmp does. If
  // both sides are undetermined, b is returned.
  if (a->type == NTYPE_UNKNOWN || a->type == NTYPE_NULL || b->type == NTYPE_UNKNOWN ||
      b->type == NTYPE_NULL) {
    *out = (a->type == NTYPE_UNKNOWN || a->type == NTYPE_NULL) ? *b : *a;
    varchar2(session, out);
    return 0;
  }
  bool table = false;
  if (a->type == b->type) {
    if (a->type < 30 && !is_class_blob(a) && !is_class_blob(b)) {
      if (a->len == b->len && a->prec == b->prec)
        *out = *a;
      else
        table = true;
    } else if (ntype_is_same(session, a, b)) {
      *out = *a;
    } else if (a->type <= 28) {
      table = true;
    } else {
      goto class_path;
    }
  } else if (a->type > 28 || b->type > 28) {
    goto class_path;
  } else {
    table = true;
  }

  if (table) {
    udint2 c = (udint2)dtype_case_map[a->type][b->type];
    out->type = c;
    // The table has no common type for the pair; out->type is left as NTYPE_NULL along with the
    // error.
    if (c == NTYPE_NULL) return NTYPE_EC_INVALID_TYPE;
    // This must precede the length step, since a VARCHAR result takes the larger length even if
    // one side's is unknown, while CHAR would end up with length 0.
    if (mode == 1 && c == NTYPE_CHAR &&
        !(dta_var_get_compatible_mode(session) == 1 && b->type <= NTYPE_VARCHAR2))
      c = out->type = NTYPE_VARCHAR;
    if (is_char(c) || is_bin(c)) {
      // String-held types supply their own length; for others the width of their character form
      // counts.
      auto side = [](const ntype *t) {
        return ntype_represent_nstr_flag_arr[t->type] ? t->len : (udint2)ntype_get_char_len(t);
      };
      const udint2 la = side(a), lb = side(b);
      if (is_bin(c) || c == NTYPE_VARCHAR || (!len_unknown(a) && !len_unknown(b))) {
        sdint2 m = (sdint2)(la > lb ? la : lb);
        out->len = m < 0 ? NTYPE_MAX_STR_LEN : (udint2)m;
      } else {
        out->type = NTYPE_CHAR;
        out->len = 0;
      }
      out->prec = 0;
    } else if (c == NTYPE_DEC) {
      out->len = 0;
      out->prec = 0;
    } else if (c == NTYPE_TEXT) {
      out->len = 0x8000;
      out->prec = 0;
    } else {
      out->len = fixed_len(c);
      switch (c) {
        case NTYPE_TIME:
        case NTYPE_DATETIME:
        case NTYPE_TIME_TZ:
        case NTYPE_DATETIME_TZ:
        case NTYPE_DATETIME2:
        case NTYPE_DATETIME2_TZ:
          // Timestamps carry flags in their precision, so a plain maximum would compare flags
          // instead of fractions; without a timestamp the maximum is enough.
          if (is_ts(a->type) || is_ts(b->type))
            ntype_adjust_datetime_prec(a, b, out);
          else
            out->prec = a->prec > b->prec ? a->prec : b->prec;
          break;
        case NTYPE_INTERVAL_YM:
          out->prec = ntype_adjust_interval_prec(a->prec, b->prec, NTYPE_IV_YEAR_TO_MONTH);
          break;
        case NTYPE_INTERVAL_DT:
          out->prec = ntype_adjust_interval_prec(a->prec, b->prec, NTYPE_IV_DAY_TO_SECOND);
          break;
        default:
          out->prec = 0;
      }
    }
  }
  varchar2(session, out);
  return 0;

class_path:
  // Both orders are tried because the test expects the class first. Whichever side is the BLOB
  // becomes the result.
  if (ntype_is_same_class_blob(a, b)) {
    *out = *b;
  } else if (ntype_is_same_class_blob(b, a)) {
    *out = *a;
  } else {
    out->type = NTYPE_NULL;
    return NTYPE_EC_INVALID_TYPE;
  }
  varchar2(session, out);
  return 0;
}

}  // extern "C"
