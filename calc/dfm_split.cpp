// Separator checks, the look-ahead and the parse state.
#include "calc/dfm_split.h"

#include "calc/calc_var.h"

namespace {

// Matches the separators between date format elements against the input text, moving a position
// past what they take, and keeps the small parse state that goes with it. dfm_date_check_split is
// the main path: it picks the MySQL rule or the Oracle-style rule by the format's fun_type, then
// lets a last step settle whether a sign near the new position belongs to the next element. The
// Oracle-style rule walks the literal segment by segment, comparing quoted text strictly and other
// separators loosely. A separate check decides whether elements left over after the text ended may
// be missing. Most exported functions only forward to the inline versions ending in _i.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Covers printable ASCII other than letters and digits, so a space counts here too, while control
// characters and bytes above 0x7E do not.
inline bool is_punct(char c) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0x20 && c <= 0x7E && !letter && !(c >= '0' && c <= '9');
}
// Folds ASCII letters only; other bytes compare as they are.
inline char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

// Must run before the state is used for a format. The split_types entries are not wiped, since
// split_count 0 already puts them out of use; word 0 means that no year-reading state is set yet.
void kxtime_parse_info_init(kxtime_parse_info *state, const dfm *f) {
  state->dfm = f;
  state->node = nullptr;
  state->split_count = 0;
  state->word = 0;
}

void kxtime_parse_info_clear_n_split(kxtime_parse_info *state) { state->split_count = 0; }

void kxtime_parse_info_set_dfm_node(kxtime_parse_info *state, const dfm_node *node) {
  state->node = node;
}

// Once DFM_TEXT_MAX entries are held, further ones are dropped silently, which keeps the write
// inside the array.
void kxtime_parse_info_set_split_check_type(kxtime_parse_info *state, sdint4 type) {
  if (state->split_count >= DFM_TEXT_MAX) return;
  state->split_types[state->split_count++] = udbyte(type);
}

namespace {

inline udint4 dfm_split_jump_ignore_i(const char *text, udint4 len, udint4 start) {
  while (start < len && is_blank(text[start])) ++start;
  // A start beyond the end is pulled back to len, so callers can compare the result with len by
  // equality.
  return start < len ? start : len;
}

// Blanks count for nothing on either side, and the other characters must agree in order. With the
// literal " - " and the text "-5", the blank of the literal is skipped, "-" meets "-", the last
// blank is skipped, and *pos ends at 1, on the digit. A mismatch leaves *pos unchanged.
inline sdint4 dfm_date_check_split_same_for_mysql_i(const char *match, udint4 mlen,
                                                    const char *text, udint4 len, udint4 *pos) {
  udint4 i = *pos, j = 0;
  // Text that has already ended passes, whatever the literal holds.
  if (i >= len) return 0;
  for (;;) {
    i = dfm_split_jump_ignore_i(text, len, i);
    if (i == len) {
      // Only blanks were left in the text, so the rest of the literal may hold nothing but blanks.
      for (udint4 k = j; k < mlen; ++k)
        if (!is_blank(match[k])) return EC_DFM_LITERAL;
      break;
    }
    while (j < mlen && is_blank(match[j])) ++j;
    if (j == mlen) break;
    if (text[i] != match[j]) return EC_DFM_LITERAL;
    ++i;
    ++j;
    if (j == mlen || i == len) break;
  }
  *pos = dfm_split_jump_ignore_i(text, len, i);
  return 0;
}

// Strict comparison of n characters, ignoring ASCII case. *pos moves only when all of them match.
inline sdint4 dfm_date_check_split_same_for_ora_i(const char *chars, udint4 n, const char *text,
                                                  udint4 len, udint4 *pos) {
  udint4 i = *pos;
  // Ended text is reported as too short, even for n = 0, whereas a rest shorter than n counts as a
  // literal mismatch. Testing this first also keeps the unsigned len - i from wrapping.
  if (i >= len) return EC_DFM_TOO_SHORT;
  if (len - i < n) return EC_DFM_LITERAL;
  for (udint4 k = 0; k < n; ++k)
    if (up(text[i + k]) != up(chars[k])) return EC_DFM_LITERAL;
  *pos = i + n;
  return 0;
}

// Takes at most n blanks or punctuation characters without looking at which ones the literal has,
// and never fails. For the literal "-", the text "/05" moves by one and "05" does not move at all.
inline sdint4 dfm_date_check_split_lax_for_ora_i(const char *, udint4 n, const char *text,
                                                 udint4 len, udint4 *pos) {
  udint4 i = *pos, k = 0;
  while (k < n && i < len && (is_blank(text[i]) || is_punct(text[i]))) {
    ++i;
    ++k;
  }
  *pos = i;
  return 0;
}

// Returns 1 when blanks ahead of a segment must stay in the text. That happens only for
// DFM_FUN_DATE with a literal that has a quoted part, where the strict comparison has to see those
// blanks.
inline sdint4 dfm_split_one_seg_reg_prefix_ignore_for_ora_i(const dfm_literal *lit,
                                                            sdint4 fun_type) {
  return fun_type == DFM_FUN_DATE ? sdint4(lit->quoted != 0) : 0;
}

// Tells whether strict comparison applies. For DFM_FUN_DATE the quoted flag decides for the whole
// literal and i is not used. Otherwise own selects segment i itself, or with own 0 the segment
// before it, so passing seg_count asks about the last segment.
inline sdint4 dfm_split_one_seg_need_same_for_ora_i(const dfm_literal *lit, sdint4 fun_type,
                                                    sdint4 i, sdint4 own) {
  if (fun_type == DFM_FUN_DATE) return lit->quoted != 0;
  if (own) return i >= 0 && i < lit->seg_count && lit->seg_kind[i] == DFM_SEG_QUOTED;
  return i > 0 && i - 1 < lit->seg_count && lit->seg_kind[i - 1] == DFM_SEG_QUOTED;
}

// Outside DFM_FUN_DATE, a segment directly before a quoted one gets 0, and the caller then takes
// no separator characters for it.
inline sdint4 dfm_split_one_seg_normal_need_cmp_for_ora_i(const kxtime_info *,
                                                          const dfm_literal *lit, sdint4 fun_type,
                                                          sdint4 i) {
  if (fun_type != DFM_FUN_DATE && i + 1 < lit->seg_count && lit->seg_kind[i + 1] == DFM_SEG_QUOTED)
    return 0;
  return 1;
}

// Leading blanks of the text are skipped freely, except for DFM_FUN_DATE in Oracle mode, where the
// literal's printed form must itself start with a blank.
inline sdint4 dfm_date_str_split_jump_prefix_ignore_for_ora_i(const dfm_literal *lit,
                                                              sdint4 fun_type,
                                                              sdint4 compatible_mode) {
  if (fun_type != DFM_FUN_DATE || compatible_mode != CALC_COMPAT_ORACLE) return 1;
  return lit->print_len > 0 && is_blank(lit->print[0]);
}

// Blanks are dropped first, so the strict or loose check starts at the first other character. The
// exact flag is unused because the caller handles exact literals before it gets here.
inline sdint4 dfm_date_check_split_one_seg_for_ora_i(const kxtime_info *info,
                                                     const kxtime_parse_info *state,
                                                     const dfm_literal *lit, sdint4 i, sdint4,
                                                     const char *text, udint4 len, udint4 *pos) {
  const sdint4 fun = state->dfm->fun_type;
  if (!dfm_split_one_seg_reg_prefix_ignore_for_ora_i(lit, fun))
    *pos = dfm_split_jump_ignore_i(text, len, *pos);
  const char *seg = lit->match + lit->seg_start[i];
  const udint4 n = lit->seg_len[i];
  if (dfm_split_one_seg_need_same_for_ora_i(lit, fun, i, 1))
    return dfm_date_check_split_same_for_ora_i(seg, n, text, len, pos);
  if (!dfm_split_one_seg_normal_need_cmp_for_ora_i(info, lit, fun, i)) return 0;
  return dfm_date_check_split_lax_for_ora_i(seg, n, text, len, pos);
}

inline sdint4 dfm_date_check_split_for_ora_i(const kxtime_info *info,
                                             const kxtime_parse_info *state, const dfm_literal *lit,
                                             sdint4 exact, const char *text, udint4 len,
                                             udint4 *pos) {
  // An exact literal is compared as a whole, and no blanks are skipped before or after it.
  if (exact) return dfm_date_check_split_same_for_ora_i(lit->match, lit->match_len, text, len, pos);
  udint4 i = *pos;
  if (dfm_date_str_split_jump_prefix_ignore_for_ora_i(lit, state->dfm->fun_type,
                                                      info->compatible_mode))
    i = dfm_split_jump_ignore_i(text, len, i);
  for (sdint4 s = 0; s < lit->seg_count; ++s) {
    sdint4 rc = dfm_date_check_split_one_seg_for_ora_i(info, state, lit, s, exact, text, len, &i);
    if (rc < 0) {
      *pos = i;
      return rc;
    }
  }
  *pos = dfm_split_jump_ignore_i(text, len, i);
  return 0;
}

// Decides who owns a sign around the position reached. First it looks at the character still to be
// read; if that is no sign, it checks whether the separator itself swallowed a "-" that the next
// element needs.
inline void dfm_date_check_split_before_next_node_i(
    const kxtime_info *, const kxtime_parse_info *state, const dfm_literal *lit, sdint4 exact,
    const char *text, udint4 len, const dfm_node *next, udint4 consumed, udint4 *pos) {
  const sdint4 fun = state->dfm->fun_type;
  if (fun == DFM_FUN_MYSQL || !next) return;
  const udint4 p = *pos;
  if (p < len) {
    const char c = text[p];
    if (c == '+') {
      // The plus carries no information for such an element, so it is dropped here, unless the
      // element is exact and must meet its characters unchanged.
      if (dfm_elem_is_need_digit_param(next->code) && !next->exact) *pos = p + 1;
      return;
    }
    if (c == '-') {
      // Only a minute-of-zone element has the "-" skipped; for others it stays in the text for the
      // element's own reader.
      if (next->code == DFM_TZM && !next->exact) *pos = p + 1;
      return;
    }
  }
  // From here on the question is whether to hand back a "-" already taken. That needs a separator
  // that took at least as many characters as the literal has, and the non-empty literal also makes
  // the match_len - 1 index below valid.
  if (exact || lit->match_len == 0 || consumed < lit->match_len) return;
  if (p == 0 || text[p - 1] != '-') return;
  if (next->code != DFM_TZH && next->code != DFM_SYYYY) return;
  // A "-" matched by strictly compared text belongs to the literal and is not handed back.
  if (dfm_split_one_seg_need_same_for_ora_i(lit, fun, lit->seg_count, 0)) return;
  // Take a literal of one blank, held as one unquoted segment, before TZH. In "12 -05" the blank
  // is skipped and the loose check takes "-", so 2 characters were consumed for a length of 1 and
  // the position steps back to "-". In "12-05" the lengths are equal, but the literal ends in a
  // blank, so the "-" is handed back too. With the literal "-" it stays a separator.
  if (consumed > lit->match_len ||
      (consumed == lit->match_len && is_blank(lit->match[lit->match_len - 1])))
    *pos = p - 1;  // the next element reads the "-" as its sign
}

}  // namespace

udint4 dfm_split_jump_ignore(const char *text, udint4 len, udint4 start) {
  return dfm_split_jump_ignore_i(text, len, start);
}

sdint4 dfm_date_check_split_same_for_mysql(const char *match, udint4 mlen, const char *text,
                                           udint4 len, udint4 *pos) {
  return dfm_date_check_split_same_for_mysql_i(match, mlen, text, len, pos);
}

sdint4 dfm_date_check_split_same_for_ora(const char *chars, udint4 n, const char *text, udint4 len,
                                         udint4 *pos) {
  return dfm_date_check_split_same_for_ora_i(chars, n, text, len, pos);
}

sdint4 dfm_date_check_split_lax_for_ora(const char *chars, udint4 n, const char *text, udint4 len,
                                        udint4 *pos) {
  return dfm_date_check_split_lax_for_ora_i(chars, n, text, len, pos);
}

sdint4 dfm_split_one_seg_reg_prefix_ignore_for_ora(const dfm_literal *lit, sdint4 fun_type) {
  return dfm_split_one_seg_reg_prefix_ignore_for_ora_i(lit, fun_type);
}

sdint4 dfm_split_one_seg_need_same_for_ora(const dfm_literal *lit, sdint4 fun_type, sdint4 i,
                                           sdint4 own) {
  return dfm_split_one_seg_need_same_for_ora_i(lit, fun_type, i, own);
}

sdint4 dfm_split_one_seg_normal_need_cmp_for_ora(const kxtime_info *info, const dfm_literal *lit,
                                                 sdint4 fun_type, sdint4 i) {
  return dfm_split_one_seg_normal_need_cmp_for_ora_i(info, lit, fun_type, i);
}

sdint4 dfm_date_str_split_jump_prefix_ignore_for_ora(const dfm_literal *lit, sdint4 fun_type,
                                                     sdint4 compatible_mode) {
  return dfm_date_str_split_jump_prefix_ignore_for_ora_i(lit, fun_type, compatible_mode);
}

sdint4 dfm_date_check_split_one_seg_for_ora(const kxtime_info *info, const kxtime_parse_info *state,
                                            const dfm_literal *lit, sdint4 i, sdint4 exact,
                                            const char *text, udint4 len, udint4 *pos) {
  return dfm_date_check_split_one_seg_for_ora_i(info, state, lit, i, exact, text, len, pos);
}

sdint4 dfm_date_check_split_for_ora(const kxtime_info *info, const kxtime_parse_info *state,
                                    const dfm_literal *lit, sdint4 exact, const char *text,
                                    udint4 len, udint4 *pos) {
  return dfm_date_check_split_for_ora_i(info, state, lit, exact, text, len, pos);
}

void dfm_date_check_split_before_next_node(const kxtime_info *info, const kxtime_parse_info *state,
                                           const dfm_literal *lit, sdint4 exact, const char *text,
                                           udint4 len, const dfm_node *next, udint4 consumed,
                                           udint4 *pos) {
  dfm_date_check_split_before_next_node_i(info, state, lit, exact, text, len, next, consumed, pos);
}

// On success *pos is where the next element starts reading. The consumed count passed on includes
// skipped blanks, which is what lets the sign step notice that more was taken than the literal
// holds. The MySQL rule does not use exact, and next may be null after the last element.
sdint4 dfm_date_check_split(const kxtime_info *info, const kxtime_parse_info *state,
                            const dfm_literal *lit, sdint4 exact, const char *text, udint4 len,
                            const dfm_node *next, udint4 *pos) {
  const udint4 start = *pos;
  sdint4 rc;
  if (state->dfm->fun_type == DFM_FUN_MYSQL)
    rc = dfm_date_check_split_same_for_mysql_i(lit->match, lit->match_len, text, len, pos);
  else
    rc = dfm_date_check_split_for_ora_i(info, state, lit, exact, text, len, pos);
  if (rc < 0) return rc;
  if (next)
    dfm_date_check_split_before_next_node_i(info, state, lit, exact, text, len, next, *pos - start,
                                            pos);
  return 0;
}

// Returns 1 when the text may end before this element. Date elements are always required, time,
// meridiem, fraction and zone elements are required only when exact, and codes not listed may be
// missing.
sdint4 dfm_node_can_ignore(const dfm_node *node, const kxtime_info *) {
  const sdint4 c = node->code;
  switch (c) {
    case DFM_AD:
    case DFM_AD_DOT:
    case DFM_BC:
    case DFM_BC_DOT:
    case DFM_D:
    case DFM_DAY:
    case DFM_DD:
    case DFM_DDD:
    case DFM_DY:
    case DFM_MM:
    case DFM_MONTH:
    case DFM_MON:
    case DFM_RR:
    case DFM_RRRR:
    case DFM_Y_YYY:
    case DFM_YYYY:
    case DFM_SYYYY:
    case DFM_YYY:
    case DFM_YY:
    case DFM_Y:
    case DFM_DS:
    case DFM_DL:
    case DFM_DDTH:
    case DFM_J:
    case DFM_MM2:
    case DFM_DD3:
    case DFM_DD4:
      return 0;
    case DFM_HH:
    case DFM_HH24:
    case DFM_HH12:
    case DFM_MI:
    case DFM_AM:
    case DFM_AM_DOT:
    case DFM_PM:
    case DFM_PM_DOT:
    case DFM_SS:
    case DFM_SSSSS:
    case DFM_TZH:
    case DFM_TZM:
      return !node->exact;
    default:
      if (c >= DFM_FF1 && c <= DFM_FF9) return !node->exact;
      return 1;
  }
}

// Call it with the first element left when the text has run out. If only HH24 and MI remain and
// neither is exact, the result is 0; if a DD remains anywhere in the list, it is EC_DFM_TOO_SHORT.
// The early returns accept any remainder outside Oracle mode and for the other op and type values.
sdint4 dfm_date_check_remain_node(const dfm_node *node, const kxtime_info *info) {
  if (!node) return 0;
  if (info->compatible_mode != CALC_COMPAT_ORACLE) return 0;
  if (info->op != 1 && info->op != 2) return 0;
  if (info->type == 15 || info->type == 22) return 0;
  for (; node; node = node->next)
    if (!dfm_node_can_ignore(node, info)) return EC_DFM_TOO_SHORT;
  return 0;
}
