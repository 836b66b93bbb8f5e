// Fitting a value to a column definition.
#include "op/dop_adjust.h"

#include <cstring>
#include <vector>

#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "op/dop_sess.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_bfile.h"

namespace {

// Hands the code back so that a caller can report and return in one statement.
sdint4 push(rt_env *env, sdint4 code, const char *name) {
  kxerr_stk_push(env, code, name, 5);
  return code;
}

// No session, no statement, or the vetoes asked for are clear.
bool vetoes_allow(const rt_env *env, bool first, bool second) {
  // The two arguments choose which vetoes count: with (true, false) a set trunc_veto2 is ignored.
  const dop_sess_rec *s = dop_sess_of(env);
  if (s == nullptr || s->cur_stmt == nullptr) return true;
  return !(first && s->cur_stmt->trunc_veto1) && !(second && s->cur_stmt->trunc_veto2);
}

bool may_cut(rt_env *env, bool first, bool second) {
  return dta_var_get_my_fault_tolerant(env) == 1 && vetoes_allow(env, first, second);
}

const char *text_of(const dop_data *v) {
  return reinterpret_cast<const char *>(nstr_inl::bytes(&v->s));
}

// The steps build on each other: a BFILE text is trimmed first, fixed character-length types leave
// early, then the byte limit is applied, and only then the character limit, which so works on data
// already within t->len.
sdint4 fit_varchar(rt_env *env, rt_memobj *mo, const ntype *t, dop_data *v) {
  static const char kName[] = "dop_adjust_value";
  sdint4 rc;
  if (t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE) {
    // The trimming call takes a 16-bit length, so a longer one is clamped to 0xFFFF. It returns
    // the new length in len, and this cut is made without asking may_cut.
    udint2 len = (udint2)(v->s.len > 0xFFFF ? 0xFFFF : v->s.len);
    rc = utl_trunc_bfile_id_ex(text_of(v), &len);
    if (rc < 0) return push(env, rc, kName);
    if (len < v->s.len && (rc = nstr_trunc_value(env, mo, &v->s, len)) < 0) return rc;
    v->s.n_blanks = 0;
  }
  if (ntype_is_fix_clen(env, t)) return nstr_adjust_char_clen(env, mo, &v->s, t);
  if (v->s.len > t->len) {
    if (!may_cut(env, true, false)) return push(env, NSTR_EC_STR_TRUNCATED, kName);
    if ((rc = nstr_trunc_value(env, mo, &v->s, t->len)) < 0) return rc;
  } else if ((udint8)v->s.len + v->s.n_blanks > t->len) {
    // The data fits and only its blanks go over. With t->len 10, 8 bytes and 5 blanks, mode 2
    // fails, while the other modes keep 2 blanks.
    if (dta_var_get_compatible_mode(env) == 2) return push(env, NSTR_EC_STR_TRUNCATED, kName);
    v->s.n_blanks = t->len - v->s.len;
  }
  // A text never has more characters than bytes, so when bytes plus blanks are within clen the
  // character scan can be skipped.
  if (ntype_is_clen(env, t) && (udint8)t->clen < (udint8)v->s.len + v->s.n_blanks) {
    sdint4 cut = 0;
    sdint4 chars = kx_mbstrlen_end(text_of(v), (sdint4)v->s.len, &cut);
    // Each byte of an incomplete last character counts as one character against the limit.
    if ((udint8)t->clen < (udint8)chars + (udint4)cut + v->s.n_blanks) {
      rc = dop_adjust_clen_value(env, mo, v, (udint4)chars, (udint4)cut, t->clen);
      // The callee has pushed its own entry already, so the error stack shows both function names.
      if (rc < 0) return push(env, rc, kName);
    }
  }
  return 0;
}

// Brings the value to exactly t->len bytes: longer data is cut under fault tolerance alone, with
// no look at the vetoes, and shorter data is padded with zero bytes.
sdint4 fit_binary(rt_env *env, rt_memobj *mo, const ntype *t, dop_data *v) {
  static const char kName[] = "dop_adjust_value";
  sdint4 rc;
  if (v->s.len > t->len) {
    if (dta_var_get_my_fault_tolerant(env) != 1) return push(env, NSTR_EC_STR_TRUNCATED, kName);
    return nstr_trunc_value_for_binary(env, mo, &v->s, t->len);
  }
  if (v->s.len == t->len) return 0;
  if (t->len <= DOP_STR_INLINE) {
    // Short data is inline: pad in place.
    memset(v->s.inl + v->s.len, 0, t->len - v->s.len);
    v->s.data = v->s.inl;
    v->s.len = t->len;
    return 0;
  }
  // The buffer starts zeroed, so whatever lies past the copied data is the padding: 60 bytes for a
  // length of 100 leave 40 zeros.
  std::vector<udbyte> work(t->len, 0);
  if (v->s.len) memcpy(work.data(), nstr_inl::bytes(&v->s), v->s.len);
  rc = binary_assign_const_ex(env, mo, &v->s, t->len, work.data());
  return rc < 0 ? rc : 0;
}

}  // namespace

extern "C" {

sdint4 dop_should_adjust_value_for_fbtr(const ntype *t) {
  udint2 c = t->type;
  udint2 frac = t->prec & NTYPE_PREC_FRAC_MASK;
  if (c <= NTYPE_BIT) return 1;
  // A decimal with neither length nor prec has nothing to be fitted to; likewise 6 fractional
  // digits, or 9 for the DATETIME2 types, leave nothing to round.
  if (c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64)
    return t->len != 0 || t->prec != 0;
  if (c == NTYPE_TIME || c == NTYPE_DATETIME || c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ)
    return frac != 6;
  if (c == NTYPE_DATETIME2 || c == NTYPE_DATETIME2_TZ) return frac != 9;
  return 0;
}

sdint4 dop_adjust_value(rt_env *env, rt_memobj *mo, const ntype *t, dop_data *v, void *host_arg) {
  static const char kName[] = "dop_adjust_value";
  if (DOP_IS_NULL(v->state) || v->state == DOP_STATE_LOW_MARK || t->type > NTYPE_DATETIME2_TZ)
    return 0;
  sdint4 rc = 0;
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
      rc = nstr_adjust_n_blanks(env, mo, &v->s, t);
      // A positive code is passed on here and for decimals, so callers must test for below 0, not
      // for nonzero.
      return rc < 0 ? push(env, rc, kName) : rc;
    case NTYPE_VARCHAR:
      return fit_varchar(env, mo, t, v);
    case NTYPE_BIT:
      if (v->i.v != 0) v->i.v = 1;
      return 0;
    case NTYPE_TINYINT:
    case NTYPE_SMALLINT:
      rc = t->type == NTYPE_TINYINT ? ntype_is_tint_overflow(v->i.v)
                                    : ntype_is_sint_overflow(v->i.v);
      return rc < 0 ? push(env, rc, kName) : 0;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      rc = xdec_format(env, &v->dec.v, t->len, t->prec);
      return rc < 0 ? push(env, rc, kName) : rc;
    case NTYPE_BLOB:
    case NTYPE_TEXT: {
      // Both hooks are optional; without them the LOB is accepted as it stands.
      auto check = DTA_HOOK_FN(dta_hook_lob_check_fn, DTA_HOOK_LOB_CHECK);
      if (check != nullptr) {
        rc = check(env, nstr_inl::bytes(&v->s), v->s.len, 0, static_cast<sdint4 *>(host_arg));
        if (rc < 0) return push(env, rc, kName);
      }
      auto fit = DTA_HOOK_FN(dta_hook_vec_fit_fn, DTA_HOOK_VEC_FIT);
      if (t->type == NTYPE_BLOB && (t->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR && fit != nullptr) {
        sdint4 r2 = fit(env, v, t);
        if (r2 < 0) return push(env, r2, kName);
      }
      return 0;
    }
    case NTYPE_DATETIME2:
    case NTYPE_DATETIME2_TZ:
      // At 9 digits there is nothing to round; 8 or fewer go on to the rounding below.
      if ((t->prec & NTYPE_PREC_FRAC_MASK) > 8) return 0;
      [[fallthrough]];
    case NTYPE_TIME:
    case NTYPE_DATETIME:
    case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ: {
      kxtime out;
      // Rounds into a local, so a failure leaves the value's time untouched.
      rc = kxtime_round_by_prec(env, v->dt.v, t->prec, &out);
      if (rc < 0) return push(env, rc, kName);
      v->dt.v = out;
      return 0;
    }
    case NTYPE_BINARY:
      return fit_binary(env, mo, t, v);
    case NTYPE_VARBINARY:
      // Shorter data stays as it is; unlike BINARY, there is no padding.
      if (v->s.len <= t->len) return 0;
      if (!may_cut(env, true, true)) return push(env, NSTR_EC_STR_TRUNCATED, kName);
      return nstr_trunc_value_for_binary(env, mo, &v->s, t->len);
    default:
      return 0;
  }
}

sdint4 dop_adjust_clen_value(rt_env *env, rt_memobj *mo, dop_data *v, udint4 c, udint4 t,
                             udint4 limit) {
  static const char kName[] = "dop_adjust_clen_value";
  udint4 n = v->s.len;
  // With 6 characters, 1 cut byte, limit 10 and 5 blanks, the data takes 7 places and 3 blanks
  // remain.
  if (c + t <= limit) {
    // Only the blanks overflow.
    if (dta_var_get_compatible_mode(env) == 2) return push(env, NSTR_EC_STR_TRUNCATED, kName);
    v->s.n_blanks = limit - c - t;
    return 0;
  }
  if (!may_cut(env, true, true)) return push(env, NSTR_EC_STR_TRUNCATED, kName);
  udint4 keep;
  if (c <= limit) {
    // All complete characters fit, so only some of the cut bytes go. With n 14, t 3, c 9 and limit
    // 10, 11 bytes of whole characters plus 1 cut byte give 12.
    keep = (n - t) + (limit - c);
  } else {
    // The complete characters alone exceed the limit, so the cut falls on a character boundary:
    // with three-byte characters and limit 4, at byte 12. The cut bytes are left out of the
    // search.
    sdint4 off = kx_mbget_byte_offset(text_of(v), n - t, limit);
    if (off < 0) return push(env, off, kName);
    keep = (udint4)off;
  }
  if (keep > n) keep = n;
  sdint4 rc = nstr_trunc_value(env, mo, &v->s, keep);
  return rc < 0 ? push(env, rc, kName) : 0;
}

}  // extern "C"
