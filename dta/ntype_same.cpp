/*
 * Decides whether two type descriptors count as the same type, answering 1 or 0, at several levels
 * of strictness. The loose test compares type families and largely ignores lengths, while the
 * complete tests first ask ntype_check_if_neccessary whether len and prec already settle the
 * matter and go deeper only if not. Records, cursors, arrays and collections are compared by
 * recursion, with the loose and strict variants sharing the two walking templates and passing in
 * their own comparison. The checks for assignment and parameters start from the loose answer and
 * then refuse a target that is too narrow. Questions about classes go through hook slots, which
 * may be empty.
 */
#include "dta/ntype_same.h"

#include <strings.h>

#include <cstring>

#include "dta/dta_hook.h"
#include "dta/ini_seam.h"

namespace {

inline sdint4 b(bool v) { return v ? 1 : 0; }
// Relies on the character codes being the lowest ones, with VARCHAR the last of them.
inline bool is_char(udint2 c) { return c <= NTYPE_VARCHAR; }
inline bool is_bin(udint2 c) { return c == NTYPE_BINARY || c == NTYPE_VARBINARY; }
// BIGINT is left out, so an INT and a BIGINT are not the same type even in the loose test.
inline bool is_int_family(udint2 c) {
  return c == NTYPE_BIT || c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT;
}
inline bool is_dec_family(udint2 c) {
  return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64;
}
inline bool is_ts(udint2 c) { return c == NTYPE_DATETIME || c == NTYPE_DATETIME2; }
inline bool is_ts_tz(udint2 c) { return c == NTYPE_DATETIME_TZ || c == NTYPE_DATETIME2_TZ; }
inline bool is_composite(udint2 c) {
  return c == NTYPE_ARR || c == NTYPE_CLASS || c == NTYPE_RECORD || c == NTYPE_SARR;
}
inline bool is_bfile(const ntype *t) {
  return t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}

// The description has no type of its own, so these casts are valid only after the type code of t
// has been checked.
const ntype_cls_desc *cls_of(const ntype *t) {
  return static_cast<const ntype_cls_desc *>(t->desc);
}
const ntype_arr_desc *arr_of(const ntype *t) {
  return static_cast<const ntype_arr_desc *>(t->desc);
}
const ntype_rec_desc *rec_of(const void *d) { return static_cast<const ntype_rec_desc *>(d); }

// The cursor class: the description slot 5 gives for the class's id. An
// empty slot means no class is the cursor class.
bool is_cursor_class(void *session, const ntype *t) {
  // The id is read through desc, so callers rule out a null desc first. The match is by address,
  // not by content.
  auto fn = DTA_HOOK_FN(dta_hook_class_desc_fn, DTA_HOOK_CLASS_DESC);
  return fn != nullptr && fn(session, cls_of(t)->cls_id) == t->desc;
}

// Property 4 of a class description through slot 14 (filled: tested by the caller).
sdint8 cls_prop4(void *session, const void *desc) {
  auto fn = DTA_HOOK_FN(dta_hook_class_property_fn, DTA_HOOK_CLASS_PROPERTY);
  return fn(session, desc, 4);
}

// To be asked before cls_prop4, which calls the slot without testing it.
bool prop_hook_filled() {
  return DTA_HOOK_FN(dta_hook_class_property_fn, DTA_HOOK_CLASS_PROPERTY) != nullptr;
}

// For most blobs an equal prec is enough. Class blobs also compare the class id, and when a
// collection is involved the id alone does not identify it, so property 4 of its description
// decides.
sdint4 blob_same(void *session, const ntype *a, const ntype *bb) {
  if (a->prec != bb->prec) return 0;
  if (a->prec != NTYPE_PREC_BLOB_CLASS) return 1;
  if (a->cls_id == bb->cls_id) {
    if (a->cls_id != NTYPE_CLS_COLLECTION) return 1;
    if (a->desc == nullptr || bb->desc == nullptr) return 0;
    if (a->desc == bb->desc) return 1;
    if (!prop_hook_filled()) return 0;
    sdint8 pa = cls_prop4(session, a->desc);
    // An answer of -1 does not count as a value; without this test two collections that both
    // answer -1 would pass as the same.
    return b(pa != -1 && pa == cls_prop4(session, bb->desc));
  }
  if (!prop_hook_filled()) return 0;
  // One side is a collection and the other names a class id directly: they match if the
  // collection's property 4 is that id. The next test does the same with the sides exchanged.
  if (a->cls_id == NTYPE_CLS_COLLECTION)
    return b(a->desc != nullptr && (udint8)cls_prop4(session, a->desc) == bb->cls_id);
  if (bb->cls_id == NTYPE_CLS_COLLECTION)
    return b(bb->desc != nullptr && (udint8)cls_prop4(session, bb->desc) == a->cls_id);
  return 0;
}

// Fields of a record description, walked pairwise; at most n_flds pairs and
// never past the end of either chain.
template <class Same>
sdint4 walk_fields(const ntype_rec_desc *fa, const ntype_rec_desc *fb, Same same) {
  // Two missing descriptions are the same; one missing is a difference.
  if (fa == nullptr || fb == nullptr) return b(fa == fb);
  if (fa->n_flds != fb->n_flds) return 0;
  const ntype_fld *x = fa->first, *y = fb->first;
  for (udint2 i = 0; i < fa->n_flds; i++, x = x->next, y = y->next) {
    // A chain shorter than n_flds ends the walk here, and the records match only if both chains
    // end at the same field.
    if (x == nullptr || y == nullptr) return b(x == y);
    if (!same(x, y)) return 0;
  }
  return 1;
}

// Compares two collection descriptions in order: element type, kind, then what the kind adds,
// max_size for kind 1 and the index type for kind 3. A part missing on one side must be missing on
// the other. With skip_unknown an element of unknown type matches any element.
template <class Elem, class Index>
sdint4 cltn_walk(const ntype_cls_desc *ca, const ntype_cls_desc *cb, bool skip_unknown, Elem elem,
                 Index index) {
  if (ca == nullptr || cb == nullptr) return b(ca == cb);
  const ntype_cltn_info *x = ca->cltn, *y = cb->cltn;
  if (x == nullptr || y == nullptr) return b(x == y);
  if (x->elem == nullptr || y->elem == nullptr) {
    if (x->elem != y->elem) return 0;
  } else if (!(skip_unknown &&
               (x->elem->type == NTYPE_UNKNOWN || y->elem->type == NTYPE_UNKNOWN)) &&
             !elem(x->elem, y->elem)) {
    return 0;
  }
  if (x->kind != y->kind) return 0;
  if (x->kind == 1) return b(x->max_size == y->max_size);
  if (x->kind == 3) {
    if (x->index == nullptr || y->index == nullptr) return b(x->index == y->index);
    return index(x->index, y->index);
  }
  return 1;
}

// Case is ignored unless the global setting is 1. Two missing names are equal.
bool name_equal(const char *x, const char *y) {
  if (x == nullptr || y == nullptr) return x == y;
  if (ini_get_value2(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1) return std::strcmp(x, y) == 0;
  return strcasecmp(x, y) == 0;
}

}  // namespace

extern "C" {

// For two character codes. Only where trailing blanks can matter, by the global padding mode or
// the session's compare mode, is VARCHAR kept apart from the other two; CHAR and VARCHAR2 match in
// either case.
sdint4 ntype_char_is_same(void *session, udint2 code_a, udint2 code_b) {
  if (global_dta_var.blank_pad_mode != 1 && dta_var_get_space_compare_mode(session) != 1) return 1;
  if (code_a == NTYPE_VARCHAR || code_b == NTYPE_VARCHAR) return b(code_a == code_b);
  return 1;
}

// An unknown type matches anything. The loose flag affects only pairs of different codes,
// character types and date-times; it is not passed down, so the contents of composites are
// compared by the other functions' own rules.
sdint4 ntype_is_same_low(void *session, const ntype *a, const ntype *bb, sdint4 loose) {
  if (a->type == NTYPE_UNKNOWN || bb->type == NTYPE_UNKNOWN) return 1;
  if (a->type == bb->type) {
    switch (a->type) {
      case NTYPE_INTERVAL_YM:
      case NTYPE_INTERVAL_DT:
        return b(a->prec == bb->prec);
      case NTYPE_VARCHAR:
        // Lengths are not compared, but a BFILE shares the VARCHAR code and must not match a plain
        // VARCHAR.
        return b(is_bfile(a) == is_bfile(bb));
      case NTYPE_BLOB:
        return blob_same(session, a, bb);
      case NTYPE_CLASS:
        // A class without a description matches nothing, not even another one without. Arrays and
        // records test for equal pointers first, so there two missing descriptions do match.
        if (a->desc == nullptr || bb->desc == nullptr) return 0;
        if (cls_of(a)->cls_id != cls_of(bb)->cls_id) return 0;
        if (is_cursor_class(session, a)) return ntype_csr_is_same(session, a, bb);
        // Collections share one class id, so equal ids say nothing yet and their contents must be
        // compared. Other classes are settled by the id.
        if (cls_of(a)->cls_id == NTYPE_CLS_COLLECTION)
          return ntype_cltn_is_same(session, cls_of(a), cls_of(bb));
        return 1;
      case NTYPE_ARR:
        if (a->desc == bb->desc) return 1;
        if (a->desc == nullptr || bb->desc == nullptr) return 0;
        // For this kind only the number of dimensions counts, whereas the SARR case compares the
        // number of elements.
        if (ntype_get_array_dimension(a) != ntype_get_array_dimension(bb)) return 0;
        return ntype_is_same(session, &arr_of(a)->elem, &arr_of(bb)->elem);
      case NTYPE_RECORD:
        if (a->desc == bb->desc) return 1;
        return ntype_fields_is_same(session, rec_of(a->desc), rec_of(bb->desc));
      case NTYPE_SARR:
        if (a->desc == bb->desc) return 1;
        if (a->desc == nullptr || bb->desc == nullptr) return 0;
        if (arr_of(a)->n_elems != arr_of(bb)->n_elems) return 0;
        return ntype_is_same(session, &arr_of(a)->elem, &arr_of(bb)->elem);
      default:
        return 1;
    }
  }
  if (is_char(a->type) && is_char(bb->type)) {
    // The codes differ here, so if one side is a BFILE the other is not.
    if (is_bfile(a) || is_bfile(bb)) return 0;
    return loose ? 1 : ntype_char_is_same(session, a->type, bb->type);
  }
  if ((is_bin(a->type) && is_bin(bb->type)) ||
      (is_int_family(a->type) && is_int_family(bb->type)) ||
      (is_dec_family(a->type) && is_dec_family(bb->type)))
    return 1;
  // The two precisions of a date-time have separate codes. They match in the loose test and differ
  // in the strict one.
  if ((is_ts(a->type) && is_ts(bb->type)) || (is_ts_tz(a->type) && is_ts_tz(bb->type)))
    return b(loose != 0);
  return 0;
}

sdint4 ntype_is_same(void *session, const ntype *a, const ntype *bb) {
  return ntype_is_same_low(session, a, bb, 1);
}

// Returns 0 when the answer in same is final and 1 when the caller has to compare further. It
// looks only at a's code, so both types must have the same code, as the callers check. CHAR(10)
// against CHAR(20) is settled at once as different.
sdint4 ntype_check_if_neccessary(const ntype *a, const ntype *bb, sdint4 *same) {
  *same = 1;
  bool len_eq = a->len == bb->len, prec_eq = a->prec == bb->prec;
  switch (a->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
    case NTYPE_TEXT:
      *same = b(len_eq);
      return 0;
    case NTYPE_VARCHAR:
      // Equal lengths do not settle it, because one of the two may be a BFILE.
      if (len_eq) return 1;
      *same = 0;
      return 0;
    case NTYPE_BIT:
    case NTYPE_TINYINT:
    case NTYPE_SMALLINT:
    case NTYPE_INT:
    case NTYPE_BIGINT:
    case NTYPE_REAL:
    case NTYPE_DOUBLE:
    case NTYPE_BOOLEAN:
    case NTYPE_DATE:
    // For these types the code says everything; len and prec are ignored.
    case NTYPE_ROWID:
      return 0;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      *same = b(len_eq && prec_eq);
      return 0;
    case NTYPE_BLOB:
      // Two class blobs with equal len and prec may still name different classes, so they need the
      // deeper comparison.
      if (len_eq && prec_eq) return b(a->prec == NTYPE_PREC_BLOB_CLASS);
      *same = 0;
      return 0;
    // Len is ignored for these; prec carries the fraction digits, flags or qualifier that tell
    // them apart.
    case NTYPE_TIME:
    case NTYPE_DATETIME:
    case NTYPE_INTERVAL_YM:
    case NTYPE_INTERVAL_DT:
    case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ:
    case NTYPE_DATETIME2:
    case NTYPE_DATETIME2_TZ:
      *same = b(prec_eq);
      return 0;
    case NTYPE_ARR:
    case NTYPE_CLASS:
    case NTYPE_RECORD:
    case NTYPE_SARR:
      // Everything that distinguishes these lies in their descriptions.
      return 1;
    default:
      if (len_eq && prec_eq) return 1;
      *same = 0;
      return 0;
  }
}

// Adds lengths and precisions to the loose test at the top level: CHAR(10) and CHAR(20) differ
// here but not in ntype_is_same. The contents of a composite follow the rules of ntype_is_same.
sdint4 ntype_is_same_complete(void *session, const ntype *a, const ntype *bb) {
  if (a->type != bb->type) return 0;
  sdint4 same = 0;
  if (ntype_check_if_neccessary(a, bb, &same) == 0) return same;
  return ntype_is_same(session, bb, a);
}

// The strict form: composites go to a comparison that stays strict at every depth, and the rest
// use the low test with loose off.
sdint4 ntype_is_same_complete_ex(void *session, const ntype *a, const ntype *bb) {
  if (a->type != bb->type) return 0;
  sdint4 same = 0;
  if (ntype_check_if_neccessary(a, bb, &same) == 0) return same;
  if (is_composite(a->type)) return ntype_is_same_complete_ex_comp(session, a, bb, nullptr);
  return ntype_is_same_low(session, a, bb, 0);
}

// Mirrors the composite cases of ntype_is_same_low but recurses through the strict functions. It
// switches on a's code alone, so the caller must have found the codes equal; the last argument is
// not read.
sdint4 ntype_is_same_complete_ex_comp(void *session, const ntype *a, const ntype *bb, void *) {
  switch (a->type) {
    case NTYPE_CLASS:
      if (a->desc == nullptr || bb->desc == nullptr) return 0;
      if (cls_of(a)->cls_id != cls_of(bb)->cls_id) return 0;
      if (is_cursor_class(session, a)) return ntype_csr_is_same_ex(session, a, bb);
      if (cls_of(a)->cls_id != NTYPE_CLS_COLLECTION) return 1;
      return ntype_cltn_is_same_ex(session, cls_of(a), cls_of(bb));
    case NTYPE_ARR:
      if (a->desc == bb->desc) return 1;
      if (a->desc == nullptr || bb->desc == nullptr) return 0;
      if (ntype_get_array_dimension(a) != ntype_get_array_dimension(bb)) return 0;
      return ntype_is_same_complete_ex(session, &arr_of(a)->elem, &arr_of(bb)->elem);
    case NTYPE_RECORD:
      if (a->desc == bb->desc) return 1;
      return ntype_fields_is_same_ex(session, rec_of(a->desc), rec_of(bb->desc));
    case NTYPE_SARR:
      if (a->desc == bb->desc) return 1;
      if (a->desc == nullptr || bb->desc == nullptr) return 0;
      if (arr_of(a)->n_elems != arr_of(bb)->n_elems) return 0;
      return ntype_is_same_complete_ex(session, &arr_of(a)->elem, &arr_of(bb)->elem);
    default:
      return 0;
  }
}

// Judges by the codes alone. Two arrays of the same kind get 0, because the code cannot tell
// whether their elements agree, but two records or two classes get 1.
sdint4 ntype_is_same_ex(udint2 x, udint2 y) {
  if (x == NTYPE_UNKNOWN || y == NTYPE_UNKNOWN) return 1;
  if (x == y) return b(x != NTYPE_ARR && x != NTYPE_SARR);
  return b((is_char(x) && is_char(y)) || (is_bin(x) && is_bin(y)) ||
           (is_int_family(x) && is_int_family(y)) || (is_dec_family(x) && is_dec_family(y)) ||
           (is_ts(x) && is_ts(y)) || (is_ts_tz(x) && is_ts_tz(y)));
}

sdint4 ntype_fields_is_same(void *session, const ntype_rec_desc *fa, const ntype_rec_desc *fb) {
  // The setting decides whether the lengths and precisions of fields count. Field names are not
  // compared here, unlike in the strict form.
  bool complete = ini_get_value2(session, INI_RECORD_COMPARE_MODE) != 0;
  return walk_fields(fa, fb, [&](const ntype_fld *x, const ntype_fld *y) {
    return complete ? ntype_is_same_complete(session, &x->type, &y->type) != 0
                    : ntype_is_same(session, &x->type, &y->type) != 0;
  });
}

sdint4 ntype_fields_is_same_ex(void *session, const ntype_rec_desc *fa, const ntype_rec_desc *fb) {
  return walk_fields(fa, fb, [&](const ntype_fld *x, const ntype_fld *y) {
    // The strict walk reads members that a plain ntype_fld lacks, so the chain's nodes must really
    // be ntype_fld_ex.
    return ntype_field_is_same_ex(session, reinterpret_cast<const ntype_fld_ex *>(x),
                                  reinterpret_cast<const ntype_fld_ex *>(y)) != 0;
  });
}

sdint4 ntype_field_is_same_ex(void *session, const ntype_fld_ex *fa, const ntype_fld_ex *fb) {
  if (!name_equal(fa->fld.name, fb->fld.name)) return 0;
  if (fa->attr1 != fb->attr1 || fa->attr2 != fb->attr2 || fa->attr3 != fb->attr3 ||
      fa->attr4 != fb->attr4 || fa->attr5 != fb->attr5 || fa->attr6 != fb->attr6 ||
      fa->attr7 != fb->attr7)
    return 0;
  // Only the presence of these two is compared, not what they point to.
  if ((fa->opt1 == nullptr) != (fb->opt1 == nullptr)) return 0;
  if ((fa->opt2 == nullptr) != (fb->opt2 == nullptr)) return 0;
  return ntype_is_same_complete_ex(session, &fa->fld.type, &fb->fld.type);
}

// A cursor whose row is not described fits any other cursor.
sdint4 ntype_csr_is_same(void *session, const ntype *a, const ntype *bb) {
  if (a->desc2 == nullptr || bb->desc2 == nullptr) return 1;
  return ntype_fields_is_same(session, rec_of(a->desc2), rec_of(bb->desc2));
}

// The strict form reverses that rule: if either row description is missing the cursors differ,
// even when both are.
sdint4 ntype_csr_is_same_ex(void *session, const ntype *a, const ntype *bb) {
  if (a->desc2 == nullptr || bb->desc2 == nullptr) return 0;
  return ntype_fields_is_same_ex(session, rec_of(a->desc2), rec_of(bb->desc2));
}

// Elements must agree in length and precision unless one is unknown, while the index type is
// compared loosely.
sdint4 ntype_cltn_is_same(void *session, const ntype_cls_desc *ca, const ntype_cls_desc *cb) {
  return cltn_walk(
      ca, cb, true,
      [&](const ntype *x, const ntype *y) { return ntype_is_same_complete(session, x, y) != 0; },
      [&](const ntype *x, const ntype *y) { return ntype_is_same(session, x, y) != 0; });
}

// Elements and index are both compared strictly, and an unknown element gets no exemption.
sdint4 ntype_cltn_is_same_ex(void *session, const ntype_cls_desc *ca, const ntype_cls_desc *cb) {
  auto strict = [&](const ntype *x, const ntype *y) {
    return ntype_is_same_complete_ex(session, x, y) != 0;
  };
  return cltn_walk(ca, cb, false, strict, strict);
}

// Here t is the target and s the source. After the family test each case checks that t can hold
// what s may contain; types without a case, composites among them, rest on ntype_is_same alone.
sdint4 ntype_is_same_for_assign(void *session, const ntype *t, const ntype *s) {
  if (!ntype_is_same(session, s, t)) return 0;
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_BINARY:
      return b(s->type == t->type && s->len == t->len);
    case NTYPE_VARCHAR:
    case NTYPE_VARBINARY:
      if (ntype_is_fix_clen(session, t)) return 0;
      // A shorter source is enough: CHAR(5) fits VARCHAR(10). When ntype_is_clen holds, the limit
      // is clen instead of len.
      return b(s->len <= (ntype_is_clen(session, t) ? t->clen : t->len));
    case NTYPE_BIT:
      // The integer cases allow widening only, from BIT through TINYINT to SMALLINT. INT takes the
      // whole family and so needs no case.
      return b(s->type == NTYPE_BIT);
    case NTYPE_TINYINT:
      return b(s->type == NTYPE_BIT || s->type == NTYPE_TINYINT);
    case NTYPE_SMALLINT:
      return b(s->type == NTYPE_BIT || s->type == NTYPE_TINYINT || s->type == NTYPE_SMALLINT);
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64: {
      bool tf = t->prec == NTYPE_PREC_FLOAT, sf = s->prec == NTYPE_PREC_FLOAT;
      // The len of a FLOAT counts binary digits, and 0.30103, the decimal logarithm of 2, turns
      // them into decimal ones. FLOAT(50) and FLOAT(53) both give 15 and match; FLOAT(49) gives
      // 14. A FLOAT does not match an ordinary DEC.
      if (tf || sf) return b(tf && sf && (int)(t->len * 0.30103) == (int)(s->len * 0.30103));
      // A DEC with neither precision nor scale is unbounded and takes any DEC that is not a FLOAT.
      if (t->type == NTYPE_DEC && t->len == 0 && t->prec == 0) return 1;
      if (s->len == 0 || s->prec > t->prec) return 0;
      // With the scale already known to fit, the integer digits must fit too. DEC(10, 2) has 8 of
      // them, so it fits DEC(12, 4) with 8 but not DEC(11, 4) with 7.
      return b(t->len == 0 || (sdint4)s->len - s->prec <= (sdint4)t->len - t->prec);
    }
    case NTYPE_TIME:
    case NTYPE_DATETIME:
    case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ:
    case NTYPE_DATETIME2:
    case NTYPE_DATETIME2_TZ:
      // The mask leaves only the fraction digits, so flags in prec do not disturb the comparison.
      return b((s->prec & NTYPE_PREC_FRAC_MASK) <= (t->prec & NTYPE_PREC_FRAC_MASK));
    default:
      return 1;
  }
}

// Stricter than the assignment test: a null or unknown type matches nothing, although
// ntype_is_same lets unknown pass.
sdint4 ntype_is_same_for_pln_param(void *session, const ntype *t, const ntype *s) {
  if (t == nullptr || s == nullptr) return 0;
  if (is_char(t->type)) {
    if (!is_char(s->type))
      return s->type == NTYPE_UNKNOWN ? 0 : ntype_is_same_for_assign(session, t, s);
    // Character types need the same code here, so CHAR(5) is refused for VARCHAR(10), which the
    // assignment test alone would accept.
    if (s->type != t->type) return 0;
    return ntype_is_same_for_assign(session, t, s);
  }
  if (t->type == NTYPE_UNKNOWN || s->type == NTYPE_UNKNOWN) return 0;
  return ntype_is_same_for_assign(session, t, s);
}

}  // extern "C"
