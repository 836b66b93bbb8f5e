// The format compiler: cuts a format text into elements and literals,
// checks the combination and the function type, gives common layouts a fast
// type, and estimates the output length.
#include <string.h>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "calc/dfm_words.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "pub/mbs/kx_mbstr.h"

namespace {

// Turns a format text into a dfm: a lead literal, then a doubly linked list of nodes, each an
// element code with the literal that follows it. The parse_date_fmt entries go through compile,
// which checks the input and copies it into a dfm_ctx; dfm_parse then alternates between matching
// an element and scanning its literal, with ctx->pos as the shared cursor. Repeats and conflicts
// are tested on the finished list, the fast type and straight template are derived next, and
// function type limits come last. dfm_char_get_len compiles into a temporary heap and sums the
// lengths.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The range takes in the space, the double quote and '*', so the literal scan has to test for
// quotes before it asks here.
inline bool is_punct(char c) {
  return c >= 0x20 && c <= 0x7E && !is_letter(c) && !(c >= '0' && c <= '9');
}
// Function types whose literals absorb blanks and that get the semantic check.
inline bool is_typed(sdint4 fun) { return fun == DFM_FUN_DATE || (fun >= 4 && fun <= 7); }
// FF0 and plain FF lie outside this range, so neither of them can end a format of the fraction
// fast type.
inline bool is_ff_digits(sdint4 c) { return c >= DFM_FF1 && c <= DFM_FF9; }

// Each level adds its own name on the way out: a bad literal after an element records
// dfm_elem_get, then dfm_parse, then the entry the caller used.
void push(void *env, sdint4 rc, const char *where) {
  kxerr_stk_push(static_cast<rt_env *>(env), rc, where, KXERR_TYPE_DEFAULT);
}

// Building one literal. The texts never outgrow their fields (every byte
// comes from at most one format character), but each append is bounded.
struct lit_builder {
  dfm_literal *lit;
  sdint4 pending = 0;  // match bytes not yet in a segment

  // Refuses without changing the text when it would pass DFM_TEXT_MAX, so the NUL that ends the
  // scan lands at index DFM_TEXT_MAX at the latest.
  bool print(const char *p, sdint4 n) {
    if (lit->print_len + n > DFM_TEXT_MAX) return false;
    memcpy(lit->print + lit->print_len, p, size_t(n));
    lit->print_len = udbyte(lit->print_len + n);
    return true;
  }
  bool match(const char *p, sdint4 n) {
    if (lit->match_len + n > DFM_TEXT_MAX) return false;
    memcpy(lit->match + lit->match_len, p, size_t(n));
    lit->match_len = udbyte(lit->match_len + n);
    pending += n;
    return true;
  }
  bool both(const char *p, sdint4 n) { return print(p, n) && match(p, n); }
  // The pending run becomes a segment of kind.
  void end_run(udbyte kind) {
    if (pending == 0) return;
    udbyte i = lit->seg_count++;
    // The open run is the last pending bytes of match. For -"T" the opening quote closes a plain
    // run at 0 of length 1, and the closing quote a quoted run at 2 - 1 = 1 of length 1.
    lit->seg_start[i] = udbyte(lit->match_len - pending);
    lit->seg_len[i] = udbyte(pending);
    lit->seg_kind[i] = kind;
    if (kind == DFM_SEG_QUOTED) lit->quoted = 1;
    pending = 0;
  }
  // Drops the match text with its segments and the open run together, because the segments index
  // into match; the print text stays.
  void clear_match() {
    lit->match_len = 0;
    lit->seg_count = 0;
    pending = 0;
  }
  // n spaces as one plain segment.
  bool spaces(sdint4 n) {
    if (lit->match_len + n > DFM_TEXT_MAX) return false;
    memset(lit->match + lit->match_len, ' ', size_t(n));
    lit->match_len = udbyte(lit->match_len + n);
    // Set, not added to: callers come here only with no open run, so the spaces form a segment of
    // their own.
    pending = n;
    end_run(DFM_SEG_PLAIN);
    return true;
  }
};

sdint4 count_blanks(const char *t, sdint4 from, sdint4 to) {
  sdint4 n = 0;
  for (sdint4 i = from; i < to; ++i) n += is_blank(t[i]);
  return n;
}

}  // namespace

// Scans from ctx->pos to the first byte of the next element and leaves the cursor there. Two texts
// are built side by side: print, for output, and match, split into plain and quoted segments. They
// differ where blanks are absorbed, and where X clears the match text. An unclosed quote gives
// EC_DFM_INVALID.
sdint4 dfm_split_parse_low(dfm_ctx *ctx, dfm *f, dfm_literal *lit, sdint4 *fx, char dec_char) {
  const char *t = ctx->text;
  const sdint4 len = ctx->len;
  const sdint4 fun = f->fun_type;
  const bool mode2 = f->compatible_mode == CALC_COMPAT_ORACLE;
  const bool ts = fun == DFM_FUN_TS || fun == DFM_FUN_TS_TZ;
  const bool mb = f->origin == 1 || f->origin == 2;
  lit_builder b{lit};
  lit->print_len = lit->match_len = 0;
  lit->seg_count = 0;
  lit->quoted = 0;

  sdint4 pos = ctx->pos;
  // S stays at the start of the literal, while P moves behind the last quote or decimal mark.
  // Blanks that went only to the print text are counted again from one of them at the end.
  const sdint4 S = pos;
  const bool absorb = is_typed(fun);
  if (fun == DFM_FUN_MYSQL || (absorb && !*fx)) {
    while (pos < len && is_blank(t[pos])) b.print(t + pos++, 1);
  }
  udbyte kind = DFM_SEG_PLAIN;
  bool in_quote = false, quote_seen = false;
  sdint4 P = S;
  while (pos < len) {
    const char c = t[pos];
    if (mb) {
      // Whole characters are stepped over, so a trailing byte that looks like a quote or a letter
      // is not taken for one. A multi-byte character is accepted only inside quotes, and one cut
      // off by the end of the text is refused.
      sdint4 n = kx_mb_char_get_len_ex(t + pos, udint4(len - pos));
      if (n <= 0 || n > len - pos) return EC_DFM_INVALID;
      if (n > 1) {
        if (!in_quote || !b.both(t + pos, n)) return EC_DFM_INVALID;
        pos += n;
        continue;
      }
    }
    ++pos;
    // A typed format absorbs blanks only while no run is open. For " - " the first blank goes to
    // print alone, but the one after '-' joins the open run, so print is " - " and match is "- ".
    if (is_blank(c) && (fun == DFM_FUN_MYSQL || (absorb && b.pending == 0 && !*fx &&
                                                 !(fun == DFM_FUN_DATE && lit->quoted)))) {
      b.print(&c, 1);
      continue;
    }
    if (c == '"') {
      b.end_run(kind);
      in_quote = !in_quote;
      quote_seen = true;
      kind = in_quote ? DFM_SEG_QUOTED : DFM_SEG_PLAIN;
      P = pos;
      continue;
    }
    if (in_quote) {
      if (!b.both(&c, 1)) return EC_DFM_INVALID;
      continue;
    }
    if (is_blank(c) || is_punct(c)) {
      // pos is already past the '*', so t[pos - 2] is the character before it. Without the dot the
      // '*' is ordinary punctuation.
      if (c == '*' && pos >= 2 && t[pos - 2] == '.') {
        --pos;  // read as the element *
        break;
      }
      if (!b.both(&c, 1)) return EC_DFM_INVALID;
      continue;
    }
    if (c == 'F' || c == 'f') {
      // FX makes no node of its own: it only raises the flag, and the scan of the same literal
      // goes on. From here on blanks of typed formats are no longer absorbed.
      if (pos < len && (t[pos] == 'X' || t[pos] == 'x')) {
        ++pos;
        *fx = 1;
        continue;
      }
      --pos;
      break;
    }
    if (c == 'X' || c == 'x') {
      if (fun == DFM_FUN_DATE || fun == DFM_FUN_MYSQL) return EC_DFM_INVALID;
      // Must run before the mark is appended, since the mark is what remains to be matched. After
      // FX or a quoted part the earlier text still counts, so its run is closed instead.
      if (absorb && !*fx && !lit->quoted)
        b.clear_match();  // what came before stays in the print text only
      else
        b.end_run(kind);
      if (!b.both(&dec_char, 1)) return EC_DFM_INVALID;
      // Closing the mark as a quoted run also sets lit->quoted, which keeps a second X in the same
      // literal from clearing the first.
      b.end_run(DFM_SEG_QUOTED);
      kind = DFM_SEG_PLAIN;
      P = pos;
      if (pos + 1 < len && (t[pos] == 'F' || t[pos] == 'f') &&
          (t[pos + 1] == 'F' || t[pos + 1] == 'f'))
        break;
      continue;
    }
    --pos;  // a letter, a digit or another byte begins the next element
    break;
  }
  ctx->pos = pos;
  if (in_quote) return EC_DFM_INVALID;

  if (b.pending > 0) {
    b.end_run(kind);
  } else {
    // No run is open, so blanks behind the last quote or mark may have reached only the print
    // text. They are put back as match spaces: for a timestamp format, the literal "T" followed by
    // one blank matches T and a space.
    sdint4 n = 0;
    if (mode2 && ts)
      n = count_blanks(t, P, pos);
    else if (!mode2 && lit->match_len > 0)
      n = count_blanks(t, P, pos);
    if (n > 0 && !b.spaces(n)) return EC_DFM_INVALID;
  }
  if (lit->match_len == 0 && !(mode2 && ts)) {
    // A literal made of blanks alone would otherwise have nothing to match. Counting from S takes
    // in the blanks absorbed before the main loop.
    sdint4 n = count_blanks(t, S, pos);
    if (n > 0 && !b.spaces(n)) return EC_DFM_INVALID;
  } else if (lit->match_len > 0 && !lit->quoted && quote_seen && fun == DFM_FUN_DATE) {
    // An empty pair of quotes adds no segment and so leaves the flag unset. For DATE, ""-
    // therefore ends with one plain segment but is still marked as quoted.
    lit->quoted = 1;
  }
  lit->print[lit->print_len] = 0;
  lit->match[lit->match_len] = 0;
  return 0;
}

sdint4 dfm_split_parse(dfm_ctx *ctx, dfm *f, dfm_node *node, char dec_char) {
  sdint4 rc = dfm_split_parse_low(ctx, f, &node->literal, &ctx->fx, dec_char);
  // ctx->fx is never lowered, so the node whose literal holds FX and all nodes after it get
  // fx_seen. The element before FX is not itself made exact; dfm_elem_get passes that on to the
  // next one.
  if (rc == 0 && ctx->fx) node->fx_seen = 1;
  return rc;
}

sdint4 dfm_elem_get(void *env, dfm_ctx *ctx, dfm *f, udint2 code) {
  dfm_node *node = dfm_node_create(env, ctx->heap);
  if (!node) return EC_OUT_OF_MEMORY;
  node->code = code;
  sdint4 rc = dfm_split_parse(ctx, f, node, f->dec_char);
  if (rc != 0) {
    push(env, rc, "dfm_elem_get");
    return rc;
  }
  dfm_node *prev = f->last;
  // The node is linked only after its literal has parsed, so a failure leaves the list and the
  // count as they were.
  node->prev = prev;
  if (prev)
    prev->next = node;
  else
    f->first = node;
  f->last = node;
  f->count++;
  if (code == DFM_FM) {
    // Later nodes copy fm from their predecessor, so FM holds to the end of the format; a second
    // FM sets it again and does not switch it off.
    node->fm = 1;
  } else if (prev) {
    node->fm = prev->fm;
    node->exact = (prev->exact || prev->fx_seen) ? 1 : 0;
    if (prev->code == DFM_RR) prev->rr_followed = 1;
  } else {
    node->fm = 0;
    // The first node has no predecessor to inherit from, so it takes the FX found in the lead
    // literal.
    node->exact = f->fx;
  }
  // Tests the match text, so this is also set when RR ends the format.
  if (code == DFM_RR && node->literal.match_len == 0) node->rr_adjacent = 1;
  return 0;
}

sdint4 dfm_elem_parse(void *env, dfm_ctx *ctx, dfm *f) {
  udint2 code = dfm_elem_match_new(env, ctx);
  const sdint4 fun = ctx->fun_type;
  if (code == DFM_NONE) {
    push(env, EC_DFM_INVALID, "dfm_elem_parse");
    return EC_DFM_INVALID;
  }
  if (fun != DFM_FUN_GENERAL && fun != DFM_FUN_MYSQL) {
    if (kxtime_is_mysql_fmt(code)) {
      push(env, EC_DFM_INVALID, "dfm_elem_parse");
      return EC_DFM_INVALID;
    }
    // The spelled forms are folded before the node is made, so the semantic check sees plain J: J
    // and JSP in one typed format count as a repeat.
    if (is_typed(fun) && code >= DFM_JSP_LOWER && code <= DFM_JSP_UPPER) code = DFM_J;
  }
  return dfm_elem_get(env, ctx, f, code);
}

// ---- Element combinations ----

const sdint4 global_dfm_conflict_elem_arr[73][11] = {
    /* 1 AD */ {2, 3, 4, 48},
    /* 2 A.D. */ {1, 3, 4, 48},
    /* 3 BC */ {1, 2, 4, 48},
    /* 4 B.C. */ {1, 2, 3, 48},
    /* 5 CC */ {5},
    /* 6 SCC */ {6},
    /* 7 D */ {8, 11, 53},
    /* 8 DAY */ {7, 11},
    /* 9 DD */ {9},
    /* 10 DDD */ {10},
    /* 11 DY */ {7, 8, 53},
    /* 12 FF1 */ {57, 13, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 13 FF2 */ {57, 12, 14, 15, 16, 17, 18, 19, 20, 54},
    /* 14 FF3 */ {57, 12, 13, 15, 16, 17, 18, 19, 20, 54},
    /* 15 FF4 */ {57, 12, 13, 14, 16, 17, 18, 19, 20, 54},
    /* 16 FF5 */ {57, 12, 13, 14, 15, 17, 18, 19, 20, 54},
    /* 17 FF6 */ {57, 12, 13, 14, 15, 16, 18, 19, 20, 54},
    /* 18 FF7 */ {57, 12, 13, 14, 15, 16, 17, 19, 20, 54},
    /* 19 FF8 */ {57, 12, 13, 14, 15, 16, 17, 18, 20, 54},
    /* 20 FF9 */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 54},
    /* 21 HH */ {22, 23},
    /* 22 HH24 */ {21, 23, 33, 34, 35, 36},
    /* 23 HH12 */ {22, 21},
    /* 24 IW */ {24},
    /* 25 I */ {25},
    /* 26 IY */ {26},
    /* 27 IYY */ {27},
    /* 28 IYYY */ {28},
    /* 29 MI */ {29},
    /* 30 MM */ {31, 32},
    /* 31 MONTH */ {30, 32},
    /* 32 MON */ {30, 31},
    /* 33 AM */ {34, 35, 36, 22},
    /* 34 A.M. */ {33, 35, 36, 22},
    /* 35 PM */ {33, 34, 36, 22},
    /* 36 P.M. */ {33, 34, 35, 22},
    /* 37 Q */ {37},
    /* 38 RR */ {39, 48, 49, 50, 51},
    /* 39 RRRR */ {38, 48, 49, 50, 51},
    /* 40 SS */ {40},
    /* 41 SSSSS */ {41},
    /* 42 WW */ {42},
    /* 43 W */ {43},
    /* 44 Y,YYY */ {48, 47, 49, 50, 51, 38, 39, 53},
    /* 45 YEAR */ {45},
    /* 46 SYEAR */ {46},
    /* 47 YYYY */ {48, 49, 50, 51, 38, 39},
    /* 48 SYYYY */ {47, 49, 50, 51, 38, 39, 1, 2, 3, 4, 53},
    /* 49 YYY */ {47, 48, 50, 51, 38, 39, 53},
    /* 50 YY */ {47, 48, 49, 51, 38, 39, 53},
    /* 51 Y */ {47, 48, 49, 50, 38, 39, 53},
    /* 52 DS */ {9, 31, 32, 30, 39, 53},
    /* 53 DL */ {8, 9, 31, 32, 30, 47, 52},
    /* 54 * */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 20},
    /* 55 TZH */ {55},
    /* 56 TZM */ {56},
    /* 57 FF */ {12, 13, 14, 15, 16, 17, 18, 19, 20, 54},
    // FF9 is not listed, and the FF1..FF9 rows do not list 58: FF9 and FF
    // may stand in one format.
    /* 58 FF */ {57, 12, 13, 14, 15, 16, 17, 18, 19, 54},
    /* 59 DDTH */ {59},
    /* 60 FM */ {60},
    /* 61 J */ {61},
    /* 62 FX */ {62},
    /* 63..70 */ {63},
    {64},
    {65},
    {66},
    {67},
    {68},
    {69},
    {70},
    /* 71..73 */ {75},
    {76},
    {77},
};

// The arguments may come in either order. HH24 beside a meridian word has its own error code;
// other pairs share the general one.
sdint4 dfm_semantic_conflict(sdint4 a, sdint4 b) {
  auto meridian = [](sdint4 c) { return c >= DFM_AM && c <= DFM_PM_DOT; };
  if ((a == DFM_HH24 && meridian(b)) || (b == DFM_HH24 && meridian(a))) return EC_DFM_HH24_MERIDIAN;
  return EC_DFM_INVALID;
}

sdint4 dfm_semantic_check(dfm_ctx *, dfm *f) {
  // All codes are collected before any row is read, so the order of elements in the format does
  // not matter.
  bool held[DFM_ELEM_MAX + 1] = {};
  for (const dfm_node *n = f->first; n; n = n->next) {
    if (n->code > DFM_ELEM_MAX || held[n->code]) return EC_DFM_INVALID;
    held[n->code] = true;
  }
  for (const dfm_node *n = f->first; n; n = n->next) {
    if (n->code < 1 || n->code > 73) continue;
    // A pair listed in one row is enough, because the row of each held element is read: Y,YYY
    // lists YYYY but not the reverse, and the two are still refused. Short rows end at a zero; the
    // SYYYY row fills all 11 places and ends with the array.
    for (sdint4 other : global_dfm_conflict_elem_arr[n->code - 1]) {
      if (other == 0) break;
      // A row naming its own code never conflicts: repeats were refused above.
      if (other != n->code && other <= DFM_ELEM_MAX && held[other])
        return dfm_semantic_conflict(n->code, other);
    }
  }
  return 0;
}

// ---- Fast types ----

namespace {

// Only the match text counts: in " -" the absorbed blank is in the print text, and the literal
// still passes as a separator.
inline bool lit_sep(const dfm_literal &l) {
  return l.match_len == 1 && strchr("-./:", l.match[0]) != nullptr;
}
inline bool lit_empty(const dfm_literal &l) { return l.match_len == 0; }
inline bool lit_blanks(const dfm_literal &l) {
  if (l.match_len == 0) return false;
  for (sdint4 i = 0; i < l.match_len; ++i)
    if (!is_blank(l.match[i])) return false;
  return true;
}
inline bool is_y(sdint4 c) { return c == DFM_YYYY || c == DFM_SYYYY; }
inline bool is_hh(sdint4 c) { return c >= DFM_HH && c <= DFM_HH12; }

sdint2 choose_fast_type(const dfm *f) {
  const dfm_node *n[7];
  sdint4 k = 0;
  for (const dfm_node *p = f->first; p && k < 7; p = p->next) n[k++] = p;
  // A format of more than seven nodes stops the copy at 7 and fails the count test. The caller
  // must pass at least one node, or n[k - 1] would be read before the array.
  if (k != f->count || !lit_empty(n[k - 1]->literal)) return DFM_FAST_NONE;
  auto c = [&](sdint4 i) { return sdint4(n[i]->code); };
  auto l = [&](sdint4 i) -> const dfm_literal & { return n[i]->literal; };
  if (k == 3) {
    if (lit_sep(l(0)) && lit_sep(l(1))) {
      if (is_y(c(0)) && c(1) == DFM_MM && c(2) == DFM_DD) return DFM_FAST_Y_MM_DD;
      if (is_y(c(0)) && c(1) == DFM_DD && c(2) == DFM_MM) return DFM_FAST_Y_DD_MM;
      if (c(0) == DFM_MM && c(1) == DFM_DD && is_y(c(2))) return DFM_FAST_MM_DD_Y;
      if (c(0) == DFM_MM && is_y(c(1)) && c(2) == DFM_DD) return DFM_FAST_MM_Y_DD;
      if (c(0) == DFM_DD && c(1) == DFM_MM && is_y(c(2))) return DFM_FAST_DD_MM_Y;
      if (c(0) == DFM_DD && is_y(c(1)) && c(2) == DFM_MM) return DFM_FAST_DD_Y_MM;
      if (is_hh(c(0)) && c(1) == DFM_MI && c(2) == DFM_SS) return DFM_FAST_HH_MI_SS;
      if (c(0) == DFM_SS && c(1) == DFM_MI && is_hh(c(2))) return DFM_FAST_SS_MI_HH;
    } else if (lit_empty(l(0)) && lit_empty(l(1))) {
      if (is_y(c(0)) && c(1) == DFM_MM && c(2) == DFM_DD) return DFM_FAST_YMD_PACKED;
    }
    return DFM_FAST_NONE;
  }
  bool ymdhms = k >= 6 && is_y(c(0)) && c(1) == DFM_MM && c(2) == DFM_DD && is_hh(c(3)) &&
                c(4) == DFM_MI && c(5) == DFM_SS;
  if (!ymdhms) return DFM_FAST_NONE;
  if (k == 6) {
    // The date part must be separated throughout or packed throughout; YYYY-MMDD followed by a
    // time gets no fast type.
    bool seps = lit_sep(l(0)) && lit_sep(l(1));
    bool packed = lit_empty(l(0)) && lit_empty(l(1));
    if (!(seps || packed)) return DFM_FAST_NONE;
    if (!(lit_sep(l(2)) || lit_blanks(l(2))) || !lit_sep(l(3)) || !lit_sep(l(4)))
      return DFM_FAST_NONE;
    return seps ? DFM_FAST_DATETIME : DFM_FAST_YMD_PACKED_TIME;
  }
  if (k == 7) {
    // Unlike the six-element case, blanks may stand in any gap here. YYYY-MM-DD HH24:MI:SS.FF6
    // passes with the literals '-', '-', ' ', ':', ':' and '.'.
    for (sdint4 i = 0; i < 6; ++i)
      if (!lit_sep(l(i)) && !lit_blanks(l(i))) return DFM_FAST_NONE;
    if (is_ff_digits(c(6)) || c(6) == DFM_STAR) return DFM_FAST_DATETIME_FRAC;
  }
  return DFM_FAST_NONE;
}

// The canonical shape of fast type 9 (see dfm::straight): YYYY first, no FX
// anywhere, and one plain separator character after each of the first five
// elements.
void set_straight(dfm *f) {
  if (f->fast_type != DFM_FAST_DATETIME || f->fx || f->lead.match_len != 0 || f->count != 6 ||
      f->first->code != DFM_YYYY)
    return;
  char text[20] = "0000-00-00 00:00:00";
  static const udbyte sep_at[5] = {4, 7, 10, 13, 16};
  sdint4 i = 0;
  for (const dfm_node *n = f->first; n; n = n->next, ++i) {
    // An FX in the middle of the format leaves f->fx at 0 and shows only here, on the elements
    // after it.
    if (n->exact) return;
    if (i == 5) break;
    const dfm_literal &l = n->literal;
    if (l.match_len != 1 || l.seg_count != 1 || l.seg_kind[0] != DFM_SEG_PLAIN) return;
    // The separators overwrite the default ones, so YYYY/MM/DD HH24:MI:SS gives 0000/00/00
    // 00:00:00.
    text[sep_at[i]] = l.match[0];
  }
  static const udbyte word_at[3] = {0, 8, 11};
  // Three 8-byte words cover the 19 characters: the last starts at 11 and overlaps the second, so
  // that it ends on index 18 and leaves out the NUL.
  for (sdint4 w = 0; w < 3; ++w) {
    udint8 v = 0;
    // Text byte 0 ends up in the lowest byte whatever the host byte order: "0000-00-" becomes
    // 0x2D30302D30303030. Code comparing input with the template must load it the same way.
    for (sdint4 b = 7; b >= 0; --b) v = v << 8 | (udbyte)text[word_at[w] + b];
    f->straight_tmpl[w] = v;
  }
  f->straight_hh_max = f->first->next->next->next->code == DFM_HH24 ? 23 : 12;
  f->straight = 1;
}

// Element restrictions of the function type.
sdint4 check_fun_type(void *env, const dfm *f) {
  const sdint4 fun = f->fun_type;
  if (fun == DFM_FUN_TEXT || fun == DFM_FUN_GENERAL) return 0;
  bool strict = false;
  // In Oracle mode a DATE format refuses fraction elements only while the session setting is 1. In
  // the other modes a to-date format skips the element limits altogether.
  if (f->compatible_mode == CALC_COMPAT_ORACLE)
    strict = fun == DFM_FUN_DATE && calc_var_get_oracle_date_fmt(env) == 1;
  else if (f->origin == DFM_ORIGIN_TO_DATE)
    return 0;
  const bool zoned = fun == DFM_FUN_TS_TZ || fun == DFM_FUN_TIME_TZ;
  const bool time = fun == DFM_FUN_TIME || fun == DFM_FUN_TIME_TZ;
  for (const dfm_node *n = f->first; n; n = n->next) {
    const sdint4 c = n->code;
    // Zone elements are settled first, so a time type with a zone accepts TZH and TZM without
    // asking dfm_elem_is_time.
    if (c == DFM_TZH || c == DFM_TZM) {
      if (!zoned) return EC_DFM_INVALID;
    } else if (time && !dfm_elem_is_time(c)) {
      return EC_DFM_INVALID;
    }
    if (strict && (c == DFM_FF_DEFAULT || is_ff_digits(c))) return EC_DFM_INVALID;
  }
  return 0;
}

}  // namespace

sdint4 dfm_parse(void *env, dfm_ctx *ctx, dfm *f) {
  sdint4 rc = dfm_split_parse_low(ctx, f, &f->lead, &f->fx, f->dec_char);
  if (rc != 0) {
    push(env, rc, "dfm_parse");
    return rc;
  }
  // f->fx records only an FX in the lead. Copying it to ctx lets the scans of later literals see
  // it too.
  if (f->fx) ctx->fx = 1;
  while (ctx->pos < ctx->len) {
    rc = dfm_elem_parse(env, ctx, f);
    if (rc != 0) {
      push(env, rc, "dfm_parse");
      return rc;
    }
  }
  if (is_typed(ctx->fun_type)) {
    rc = dfm_semantic_check(ctx, f);
    if (rc != 0) {
      push(env, rc, "dfm_parse");
      return rc;
    }
    // Fast types leave no room for a lead literal, and the count test meets the need of
    // choose_fast_type for at least one node. set_straight reads the result, so it has to follow.
    if (f->compatible_mode == CALC_COMPAT_ORACLE && f->lead.match_len == 0 && f->count > 0)
      f->fast_type = choose_fast_type(f);
    set_straight(f);
  }
  // Runs even when a fast type was found, so a format can still be refused here; compile then
  // returns the error without touching *out.
  return check_fun_type(env, f);
}

// ---- Entries ----

sdint2 dfm_fun_type_of(sdint4 type, udint2 scale) {
  switch (type) {
    case 14:
      return DFM_FUN_DATE;
    case 15:
      return DFM_FUN_TIME;
    case 22:
      return DFM_FUN_TIME_TZ;
    case 23:
      return DFM_FUN_TS_TZ;
    case 16:
      // 0xFFFF also has the 0x2000 bit set, so it is ruled out first and gives the timestamp type.
      return (scale != 0xFFFF && (scale & 0x2000)) ? DFM_FUN_DATE : DFM_FUN_TS;
    default:
      return DFM_FUN_DATE;
  }
}

namespace {

sdint4 compile(void *env, const char *text, sdint4 len, mem_heap *heap, bool set_lang, sdint4 lang,
               sdint4 charset, udint2 msec, char dec_char, sdint2 fun_type, udbyte origin,
               dfm **out, const char *where) {
  sdint4 rc = 0;
  dfm_ctx *ctx = nullptr;
  dfm *f = nullptr;
  // A text longer than the field, or a precision outside 0..9, is refused.
  if (len < 0 || len > DFM_TEXT_MAX || (len > 0 && !text) || !dfm_msec_word_valid(msec)) {
    rc = EC_DFM_INVALID;
  } else if (!(ctx = dfm_ctx_create(env, heap, msec, fun_type)) ||
             !(f = dfm_create(env, heap, fun_type, origin))) {
    rc = EC_OUT_OF_MEMORY;
  } else {
    if (len > 0) memcpy(ctx->text, text, size_t(len));
    ctx->text[len] = 0;
    ctx->len = len;
    f->dec_char = dec_char;
    if (set_lang) dfm_set_lang(f, lang, charset);
    rc = dfm_parse(env, ctx, f);
  }
  if (rc != 0) {
    push(env, rc, where);
    return rc;
  }
  *out = f;
  return 0;
}

// strlen bounded one past the longest format: a longer text is refused anyway.
sdint4 text_len(const char *text) {
  // A null text counts as empty here, while an overlong one returns DFM_TEXT_MAX + 1, which
  // compile refuses.
  if (!text) return 0;
  const void *z = memchr(text, 0, DFM_TEXT_MAX + 1);
  return z ? sdint4(static_cast<const char *>(z) - text) : DFM_TEXT_MAX + 1;
}

}  // namespace

sdint4 parse_date_fmt_with_len(void *env, const char *text, sdint4 len, mem_heap *heap, udint2 msec,
                               char dec_char, sdint2 fun_type, udbyte origin, dfm **out) {
  return compile(env, text, len, heap, false, 0, 0, msec, dec_char, fun_type, origin, out,
                 "parse_date_fmt_with_len");
}

sdint4 parse_date_fmt_lang_with_len(void *env, const char *text, sdint4 len, mem_heap *heap,
                                    sdint4 lang, sdint4 charset, udint2 msec, char dec_char,
                                    sdint2 fun_type, udbyte origin, dfm **out) {
  return compile(env, text, len, heap, true, lang, charset, msec, dec_char, fun_type, origin, out,
                 "parse_date_fmt_lang_with_len");
}

sdint4 parse_date_fmt(void *env, const char *text, mem_heap *heap, sdint4 type, udint2 scale,
                      udbyte origin, dfm **out) {
  // The scale word serves twice: as the precision word that compile checks and as the input that
  // picks the function type.
  return parse_date_fmt_with_len(env, text, text_len(text), heap, scale, '.',
                                 dfm_fun_type_of(type, scale), origin, out);
}

sdint4 parse_date_fmt_prec_lang(void *env, const char *text, mem_heap *heap, dfm **out, sdint4 lang,
                                sdint4 charset, udint2 msec, char dec_char, sdint2 fun_type,
                                udbyte origin) {
  return parse_date_fmt_lang_with_len(env, text, text_len(text), heap, lang, charset, msec,
                                      dec_char, fun_type, origin, out);
}

// ---- Output length ----

namespace {

// The most bytes the writer produces for each element (63..74: weeks two
// digits, D2 one, DD4 two and a suffix, Y2 and Y3 a signed four-digit
// year; DS signs a year before 1); DL and FF (58) are
// worked out from the format.
const udbyte k_elem_len[DFM_ELEM_MAX + 1] = {
    0,                                         // 0
    10, 10, 10, 10, 4, 4, 2, 10, 2, 3, 10,     // 1..11
    1,  2,  3,  4,  5, 6, 7, 8,  9,            // 12..20 FF1..FF9
    2,  2,  2,  3,  3, 2, 3, 4,                // 21..28
    2,  2,  9,  9,  7, 7, 7, 7,                // 29..36
    2,  2,  4,  2,  5, 4, 4, 7,                // 37..44
    35, 35, 4,  5,  3, 2, 3,                   // 45..51
    11, 19, 1,  3,  2, 0, 0,                   // 52..58 (DL, FF: see below)
    4,  0,  7,  0,                             // 59..62
    2,  2,  1,  2,  2, 2, 2, 4,  5, 5, 2,  2,  // 63..74 MySQL-derived
    78, 78, 78,                                // 75..77
};

}  // namespace

sdint4 dfm_get_len_by_dfm_elem(const dfm *f, const dfm_node *node) {
  const sdint4 c = node->code;
  sdint4 n = c <= DFM_ELEM_MAX ? k_elem_len[c] : 0;
  if (c == DFM_DL) {
    // DL adds the three unit words to its table length: with words of three bytes each, 19 + 9 =
    // 28. A character set without words adds nothing.
    for (sdint4 w = DFM_WORD_UNIT_YEAR; w <= DFM_WORD_UNIT_DAY; ++w) {
      sdint4 wl = 0;
      dfm_words_unit(f->charset, w, &wl);
      n += wl;
    }
  } else if (c == DFM_FF_DEFAULT && f->msec != 0) {
    // Plain FF is 0 in the table and takes its length from the precision word, so 6 gives 6 bytes;
    // a word of 0 leaves it at 0.
    n = udint2(f->msec);
  }
  return n + node->literal.print_len;
}

sdint4 dfm_char_get_len(void *env, sdint4 lang, sdint4 charset, udint2 msec, char dec_char,
                        const char *text, sdint4 *out_len) {
  // The compiled format lives in this heap and is needed only for the sum, so the heap is freed on
  // success and on failure alike. *out_len is written only on success.
  mem_heap *heap =
      mem_heap_create_low2(env, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
  if (!heap) {
    push(env, EC_OUT_OF_MEMORY, "dfm_char_get_len");
    return EC_OUT_OF_MEMORY;
  }
  dfm *f = nullptr;
  sdint4 rc = parse_date_fmt_prec_lang(env, text, heap, &f, lang, charset, msec, dec_char,
                                       DFM_FUN_TEXT, DFM_ORIGIN_TO_DATE);
  if (rc == 0) {
    // For YYYY-MM-DD the sum is 0 for the lead, then 4 + 1, 2 + 1 and 2, in all 10.
    sdint4 sum = f->lead.print_len;
    for (const dfm_node *n = f->first; n; n = n->next) sum += dfm_get_len_by_dfm_elem(f, n);
    *out_len = sum;
  } else {
    push(env, rc, "dfm_char_get_len");
  }
  mem_heap_free(env, heap);
  return rc;
}
