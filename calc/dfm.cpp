// Date format model records, the element matcher and the element classes.
#include "calc/dfm.h"

#include <string.h>

#include "calc/calc_var.h"
#include "knl/mem_heap.h"

namespace {

// Gives zeroed memory or null. Heaps made with zero_fill skip the memset; for others it is done
// here, because the create functions set only the non-zero fields and rely on zero for the rest,
// such as count and the list pointers of a dfm.
void *heap_take(void *env, mem_heap *heap, size_t size) {
  if (!heap) return nullptr;
  void *p = mem_heap_alloc_low(env, heap, size, 0, __FILE__, __LINE__);
  if (p && !heap->zero_fill) memset(p, 0, size);
  return p;
}

inline char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The n characters at s are the letters of w (upper case), any case.
inline bool is(const char *s, const char *w, sdint4 n) {
  // Reads n characters of s without a bound of its own, so callers test the remaining length
  // first. Only s is folded, so a lower-case letter in w could not match.
  for (sdint4 i = 0; i < n; ++i)
    if (up(s[i]) != w[i]) return false;
  return true;
}

}  // namespace

// 0xFFFF has to be let through by name, since its low 12 bits are far above 9. The top four bits
// are ignored: 0x1006 counts as precision 6, while 0x000A is refused.
sdint4 dfm_msec_word_valid(udint2 msec) { return msec == 0xFFFF || (msec & 0xFFF) <= 9; }

dfm_ctx *dfm_ctx_create(void *env, mem_heap *heap, udint2 msec, sdint2 fun_type) {
  if (!dfm_msec_word_valid(msec)) return nullptr;
  dfm_ctx *ctx = static_cast<dfm_ctx *>(heap_take(env, heap, sizeof(dfm_ctx)));
  if (!ctx) return nullptr;
  ctx->heap = heap;
  ctx->msec = msec == 0xFFFF ? sdint2(-1) : sdint2(msec & 0xFFF);
  ctx->fun_type = fun_type;
  return ctx;
}

dfm *dfm_create(void *env, mem_heap *heap, sdint2 fun_type, udbyte origin) {
  dfm *f = static_cast<dfm *>(heap_take(env, heap, sizeof(dfm)));
  if (!f) return nullptr;
  // Zero is not the neutral value of these fields: DFM_FAST_NONE and the default precision are
  // both -1, so they are written out over the zeroed record.
  f->fast_type = DFM_FAST_NONE;
  f->lang = 1;
  f->charset = 0;
  f->msec = -1;
  f->dec_char = '.';
  f->compatible_mode = calc_var_get_compatible_mode(env);
  f->fun_type = fun_type;
  f->origin = origin;
  return f;
}

dfm_node *dfm_node_create(void *env, mem_heap *heap) {
  return static_cast<dfm_node *>(heap_take(env, heap, sizeof(dfm_node)));
}

void dfm_set_lang(dfm *f, sdint4 lang, sdint4 charset) {
  f->lang = lang == 2 ? 0 : lang;
  f->charset = charset;
}

void dfm_set_msec(dfm *f, sdint2 msec) { f->msec = msec; }

// Within each letter the longer spellings are tried before their own prefixes; otherwise "MONTH"
// would be taken as MON with "TH" left over. Letters match in any case unless a branch compares s
// directly, and each read past s[0] is guarded by n.
udint2 dfm_elem_match_low(void *env, const char *s, sdint4 n, sdint4 *consumed) {
  *consumed = 1;
  if (n <= 0) return DFM_NONE;
  auto take = [&](sdint4 k, udint2 code) {
    *consumed = k;
    return code;
  };
  // With a single character left c1 is 0, which equals no letter, so a test on c1 also proves that
  // two characters are there.
  char c1 = n >= 2 ? up(s[1]) : 0;
  switch (up(s[0])) {
    case '*':
      return take(1, DFM_STAR);
    case 'A':
      if (n >= 4 && s[1] == '.' && s[3] == '.') {
        if (up(s[2]) == 'D') return take(4, DFM_AD_DOT);
        if (up(s[2]) == 'M') return take(4, DFM_AM_DOT);
      }
      if (c1 == 'D') return take(2, DFM_AD);
      if (c1 == 'M') return take(2, DFM_AM);
      return DFM_NONE;
    case 'B':
      if (n >= 4 && s[1] == '.' && up(s[2]) == 'C' && s[3] == '.') return take(4, DFM_BC_DOT);
      if (c1 == 'C') return take(2, DFM_BC);
      return DFM_NONE;
    case 'C':
      if (c1 == 'C') return take(2, DFM_CC);
      return DFM_NONE;
    case 'D':
      // DDTH goes ahead of DAY, DDD and DD; if DD were tried first, "TH" would stay behind as text
      // of its own.
      if (n >= 4 && is(s, "DDTH", 4)) return take(4, DFM_DDTH);
      if (n >= 3) {
        if (is(s, "DAY", 3)) return take(3, DFM_DAY);
        if (is(s, "DDD", 3)) return take(3, DFM_DDD);
        if (c1 == 'D' && s[2] == '3') return take(3, DFM_DD3);
        if (c1 == 'D' && s[2] == '4') return take(3, DFM_DD4);
      }
      if (n >= 2) {
        if (s[1] == '2') return take(2, DFM_D2);
        if (c1 == 'L') return take(2, DFM_DL);
        if (c1 == 'S') return take(2, DFM_DS);
        if (c1 == 'Y') return take(2, DFM_DY);
        if (c1 == 'D') return take(2, DFM_DD);
      }
      return take(1, DFM_D);
    case 'F':
      // The digit is added to the code before FF1: "FF6" gives 12 - 1 + 6 = 17. "FF0" fails the
      // range test, so it is taken as plain FF with two characters and the 0 stays in the text.
      if (c1 == 'F' && n >= 3 && s[2] >= '1' && s[2] <= '9')
        return take(3, udint2(DFM_FF1 - 1 + (s[2] - '0')));
      if (c1 == 'M') return take(2, DFM_FM);
      if (c1 == 'X') return take(2, DFM_FX);
      if (c1 == 'F') return take(2, DFM_FF_DEFAULT);
      return DFM_NONE;
    case 'H':
      if (c1 != 'H') return DFM_NONE;
      // Both digits are needed: "HH2" falls through to plain HH and leaves the 2. K and L are
      // compared without folding, so "HHk" is also plain HH with the k left over.
      if (n >= 4 && s[2] == '2' && s[3] == '4') return take(4, DFM_HH24);
      if (n >= 4 && s[2] == '1' && s[3] == '2') return take(4, DFM_HH12);
      if (n >= 3 && s[2] == 'K') return take(3, DFM_HHK);
      if (n >= 3 && s[2] == 'L') return take(3, DFM_HHL);
      // A setting read through env turns plain HH into the 24-hour element, so the same text can
      // compile to different codes.
      return take(2, calc_var_get_ro6_todate_fmt(env) ? DFM_HH24 : DFM_HH);
    case 'I':
      if (n >= 4 && is(s, "IYYY", 4)) return take(4, DFM_IYYY);
      if (n >= 3 && is(s, "IYY", 3)) return take(3, DFM_IYY);
      if (c1 == 'W') return take(2, DFM_IW);
      if (c1 == 'Y') return take(2, DFM_IY);
      return take(1, DFM_I);
    case 'J':
      // The case of the first two letters picks the style: "jsp" is lower, "Jsp" is capitalised
      // and "JSP" is upper. The case of the P is not looked at.
      if (n >= 3 && up(s[1]) == 'S' && up(s[2]) == 'P') {
        if (s[0] == 'j') return take(3, DFM_JSP_LOWER);
        return take(3, s[1] == 's' ? DFM_JSP_CAP : DFM_JSP_UPPER);
      }
      return take(1, DFM_J);
    case 'M':
      if (n >= 5 && is(s, "MONTH", 5)) return take(5, DFM_MONTH);
      if (n >= 3 && c1 == 'M' && s[2] == '2') return take(3, DFM_MM2);
      if (n >= 3 && is(s, "MON", 3)) return take(3, DFM_MON);
      if (c1 == 'I') return take(2, DFM_MI);
      if (c1 == 'M') return take(2, DFM_MM);
      // MS is FF3 and takes the character after it too, when there is one.
      if (c1 == 'S') return take(n >= 3 ? 3 : 2, DFM_FF1 + 2);
      return DFM_NONE;
    case 'P':
      if (n >= 4 && s[1] == '.' && up(s[2]) == 'M' && s[3] == '.') return take(4, DFM_PM_DOT);
      if (c1 == 'M') return take(2, DFM_PM);
      return DFM_NONE;
    case 'Q':
      return take(1, DFM_Q);
    case 'R':
      if (n >= 4 && is(s, "RRRR", 4)) return take(4, DFM_RRRR);
      if (c1 == 'R') return take(2, DFM_RR);
      return DFM_NONE;
    case 'S':
      // Five S must be tried before two: "SSSSS" is one element, whereas "SSSS" is read as SS
      // twice.
      if (n >= 5) {
        if (is(s, "SSSSS", 5)) return take(5, DFM_SSSSS);
        if (is(s, "SYEAR", 5)) return take(5, DFM_SYEAR);
        if (is(s, "SYYYY", 5)) return take(5, DFM_SYYYY);
      }
      if (n >= 3 && is(s, "SCC", 3)) return take(3, DFM_SCC);
      if (c1 == 'S') return take(2, DFM_SS);
      return DFM_NONE;
    case 'T':
      if (n >= 3 && c1 == 'Z') {
        if (up(s[2]) == 'H') return take(3, DFM_TZH);
        if (up(s[2]) == 'M') return take(3, DFM_TZM);
      }
      return DFM_NONE;
    case 'W':
      if (c1 == 'W') return take(2, DFM_WW);
      if (n >= 2 && s[1] >= '1' && s[1] <= '4') {
        // A table is needed because the codes are not consecutive: W1 and W2 are 63 and 64, W3 and
        // W4 are 73 and 74.
        static const udint2 w[] = {DFM_W1, DFM_W2, DFM_W3, DFM_W4};
        return take(2, w[s[1] - '1']);
      }
      return take(1, DFM_W);
    case 'Y':
      if (n >= 5 && s[1] == ',' && is(s + 2, "YYY", 3)) return take(5, DFM_Y_YYY);
      if (n >= 4 && is(s, "YEAR", 4)) return take(4, DFM_YEAR);
      if (n >= 4 && is(s, "YYYY", 4)) return take(4, DFM_YYYY);
      if (n >= 3 && is(s, "YYY", 3)) return take(3, DFM_YYY);
      if (c1 == 'Y') return take(2, DFM_YY);
      if (n >= 2 && s[1] == '2') return take(2, DFM_Y2);
      if (n >= 2 && s[1] == '3') return take(2, DFM_Y3);
      return take(1, DFM_Y);
    default:
      return DFM_NONE;
  }
}

// The position moves even when nothing matches, by one character, so a loop over the text makes
// progress. At the end of the text it would step past len.
udint2 dfm_elem_match_new(void *env, dfm_ctx *ctx) {
  sdint4 took = 1;
  udint2 code = dfm_elem_match_low(env, ctx->text + ctx->pos, ctx->len - ctx->pos, &took);
  ctx->pos += took;
  // Only FF without digits is resolved: precision 3 gives 12 - 1 + 3 = 14, which is FF3. A
  // precision of -1 leaves DFM_FF_DEFAULT in place, and the writer then settles it from the
  // format's own msec.
  if (code == DFM_FF_DEFAULT && ctx->msec >= 0)
    code = ctx->msec == 0 ? udint2(DFM_FF0) : udint2(DFM_FF1 - 1 + ctx->msec);
  return code;
}

sdint4 dfm_elem_is_need_digit_param(sdint4 c) {
  switch (c) {
    case DFM_D:
    case DFM_DD:
    case DFM_DDD:
    case DFM_HH:
    case DFM_HH24:
    case DFM_HH12:
    case DFM_MI:
    case DFM_MM:
    case DFM_RR:
    case DFM_RRRR:
    case DFM_SS:
    case DFM_SSSSS:
    case DFM_Y_YYY:
    case DFM_YYYY:
    case DFM_SYYYY:
    case DFM_YYY:
    case DFM_YY:
    case DFM_Y:
    case DFM_DL:
    case DFM_TZH:
    case DFM_TZM:
    case DFM_FF0:
    case DFM_FF_DEFAULT:
    case DFM_DDTH:
    case DFM_J:
      return 1;
    default:
      // FF1 to FF9 are tested as a range because the enum names only the two ends. The
      // MySQL-derived codes 63 to 74 all end here and answer 0.
      return c >= DFM_FF1 && c <= DFM_FF9;
  }
}

sdint4 dfm_to_date_support(sdint4 c) {
  switch (c) {
    case DFM_CC:
    case DFM_SCC:
    case DFM_IW:
    case DFM_I:
    case DFM_IY:
    case DFM_IYY:
    case DFM_IYYY:
    case DFM_Q:
    case DFM_WW:
    case DFM_W:
    case DFM_YEAR:
    case DFM_SYEAR:
      return 0;
    // This is a list of exclusions, so a newly added element code counts as supported until it is
    // named above.
    default:
      return 1;
  }
}

// W1 (63) and W4 (74) are the ends of the MySQL-derived block, so the range also takes in D2, HHK,
// Y2 and the others between them. It depends on the enum keeping that order.
sdint4 kxtime_is_mysql_fmt(sdint4 c) { return c >= DFM_W1 && c <= DFM_W4; }

sdint4 dfm_elem_is_time(sdint4 c) {
  // The range 12 to 23 holds FF1 to FF9, HH, HH24 and HH12, and the next one the four meridian
  // codes. SSSSS is outside the class.
  if (c >= DFM_FF1 && c <= DFM_HH12) return 1;
  if (c >= DFM_AM && c <= DFM_PM_DOT) return 1;
  return c == DFM_MI || c == DFM_SS || c == DFM_FF_DEFAULT;
}
