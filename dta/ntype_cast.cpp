/*
 * Decides whether one type descriptor converts to another, and gives the pair a conversion value.
 * Both questions deal with BFILE, JSON, vector and class types by rule, because their codes alone
 * do not identify them, and leave the remaining pairs to maps indexed by source code, then target
 * code. ntype_priority_adjust rewrites those shared maps from server parameters, so it has to run
 * before any lookup that should reflect the settings.
 */
#include "dta/ntype_cast.h"

#include <cstring>
#include <initializer_list>

#include "dta/ini_seam.h"
#include "dta/ntype_cls.h"
#include "dta/ntype_cmp.h"
#include "dta/ntype_same.h"

namespace {

inline sdint4 b(bool v) { return v ? 1 : 0; }
inline bool is_char(udint2 c) { return c <= NTYPE_VARCHAR; }
// The same test exists in ntype.cpp; a change to the BFILE form must be made in both.
inline bool is_bfile(const ntype *t) {
  return t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}
inline bool is_class_blob(const ntype *t) {
  return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_CLASS;
}
inline bool is_vector(const ntype *t) {
  return t->type == NTYPE_BLOB && (t->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR;
}
inline bool is_json_any(const ntype *t) {
  return t->type == NTYPE_BLOB &&
         (t->prec == NTYPE_PREC_BLOB_JSON || t->prec == NTYPE_PREC_BLOB_JSONB);
}
// Call it for class types alone: in arrays and records desc points to a different structure.
const ntype_cls_desc *cls_of(const ntype *t) {
  return static_cast<const ntype_cls_desc *>(t->desc);
}
// Class id of a CLASS, or of a class-typed BLOB's description.
inline bool cls_known(const ntype *t) { return t->desc != nullptr; }

// Accepts the relation in either direction, so the order of x and y does not matter.
bool super_either(void *session, const ntype_cls_desc *x, const ntype_cls_desc *y) {
  if (x == nullptr || y == nullptr) return false;
  return ntype_cls_is_super_cls(session, x, y) || ntype_cls_is_super_cls(session, y, x);
}

// These ids convert on equality alone; the class hierarchy is not consulted for them.
bool special_id(udint8 id) { return id == 6 || id == 7 || id == 8; }

// The source is the BLOB and bb the class. Equal ids pass even if the BLOB has no description,
// whereas related classes need one on both sides. Collections share a single id, so their
// descriptions are compared instead.
sdint4 blob_to_class(void *session, const ntype *a, const ntype *bb) {
  if (!is_class_blob(a) || !cls_known(bb)) return 0;
  const udint8 bid = cls_of(bb)->cls_id;
  if (bid != NTYPE_CLS_COLLECTION) {
    if (special_id(a->cls_id)) return b(a->cls_id == bid);
    if (a->cls_id == bid) return 1;
    return b(super_either(session, cls_of(bb), cls_of(a)));
  }
  if (a->cls_id != NTYPE_CLS_COLLECTION || a->desc == nullptr) return 0;
  return ntype_cltn_is_same(session, cls_of(bb), cls_of(a));
}

sdint4 class_to_blob(void *session, const ntype *a, const ntype *bb, sdint4 class_only) {
  if (!is_class_blob(bb) || !cls_known(a)) return 0;
  const udint8 aid = cls_of(a)->cls_id;
  if (aid == NTYPE_CLS_COLLECTION) {
    if (bb->cls_id != NTYPE_CLS_COLLECTION || bb->desc == nullptr) return 0;
    return ntype_cltn_is_same(session, cls_of(bb), cls_of(a));
  }
  if (special_id(bb->cls_id)) return b(aid == bb->cls_id);
  if (aid == bb->cls_id) return 1;
  if (bb->desc != nullptr) {
    if (ntype_cls_is_super_cls(session, cls_of(a), cls_of(bb))) return 1;
    // The superclass test is repeated with its arguments swapped when class_only is 1, which
    // accepts the opposite direction too.
    if (class_only == 1 && ntype_cls_is_super_cls(session, cls_of(bb), cls_of(a))) return 1;
  }
  if (aid == NTYPE_CLS_GEO2_FIRST && ntype_is_geo2_geography_blob(bb)) return 1;
  if (aid == NTYPE_CLS_GEO2_GEOGRAPHY && ntype_is_geo2_geometry_blob(bb)) return 1;
  return 0;
}

}  // namespace

extern "C" {

sdint4 ntype_can_be_vector_string(ntype t) {
  return b(t.type == NTYPE_CHAR || t.type == NTYPE_VARCHAR2 || t.type == NTYPE_TEXT ||
           (t.type == NTYPE_VARCHAR && !is_bfile(&t)));
}

// A string, JSON or NULL on one side is enough, even if the other is no vector. Callers therefore
// check first that a vector is involved.
sdint4 ntype_can_cast_vector(const ntype *x, const ntype *y) {
  return b((is_vector(x) && is_vector(y)) || ntype_can_be_vector_string(*x) ||
           ntype_can_be_vector_string(*y) || is_json_any(x) || is_json_any(y) ||
           x->type == NTYPE_NULL || y->type == NTYPE_NULL);
}

sdint4 ntype_can_be_json_string(ntype t) {
  return b(t.type == NTYPE_CHAR || t.type == NTYPE_VARCHAR2 || t.type == NTYPE_TEXT ||
           t.type == NTYPE_NULL || t.type == NTYPE_UNKNOWN ||
           (t.type == NTYPE_VARCHAR && !is_bfile(&t)));
}

sdint4 ntype_can_cast_json(const ntype *x) {
  return b(is_json_any(x) || x->type == NTYPE_BOOLEAN || ntype_can_be_json_string(*x) ||
           ntype_is_digit(x->type) || is_vector(x) ||
           (x->type >= NTYPE_DATE && x->type <= NTYPE_DATETIME));
}

// Converts from a to bb. The rules run from special to general and the first match returns, so
// their order is part of the result: vectors and classes, for instance, must be handled before the
// plain BLOB rules see them.
sdint4 ntype_check_cast_ex(void *session, const ntype *a, const ntype *bb, sdint4 implicit,
                           sdint4 class_only) {
  auto blob_or_class = [](const ntype *t) {
    return t->type == NTYPE_BLOB || t->type == NTYPE_CLASS;
  };
  if (class_only == 1 && !(blob_or_class(a) && blob_or_class(bb))) return 0;
  const udint2 ac = a->type, bc = bb->type;
  // Two codes of the table that are neither BLOB nor BFILE: only the
  // sameness of their families, the TEXT and interval rules and the cell
  // decide, so the rules below are skipped.
  if (ac < NTYPE_NULL && bc < NTYPE_NULL && ac != NTYPE_BLOB && bc != NTYPE_BLOB && !is_bfile(a) &&
      !is_bfile(bb)) {
    if (ntype_is_same_ex(ac, bc)) return 1;
    if ((is_char(bc) && ac == NTYPE_TEXT) || (is_char(ac) && bc == NTYPE_TEXT)) return 1;
    if ((bc == NTYPE_BOOLEAN || bc == NTYPE_BIT) && ntype_is_interval(ac)) return 0;
    if (ac == NTYPE_NONE || bc == NTYPE_NONE) return 0;
    // A cell of 1 allows the cast both ways of asking; another nonzero value allows it when
    // explicit and refuses it when implicit.
    const sdint4 cell = ntype_cast_map[ac][bc];
    return implicit ? b(cell == 1) : b(cell != 0);
  }
  if (ac == NTYPE_NULL || bc == NTYPE_NULL || ac == NTYPE_UNKNOWN || bc == NTYPE_UNKNOWN) return 1;
  if (ntype_is_same(session, bb, a)) return 1;
  if (is_vector(a) || is_vector(bb)) return ntype_can_cast_vector(bb, a);
  if (ac == NTYPE_PL116 || bc == NTYPE_PL116) return 0;
  if (ac == NTYPE_CLASS && bc == NTYPE_CLASS)
    return b(cls_known(a) && cls_known(bb) && super_either(session, cls_of(bb), cls_of(a)));
  if (ac == NTYPE_BLOB && bc == NTYPE_CLASS) return blob_to_class(session, a, bb);
  if (ac == NTYPE_CLASS && bc == NTYPE_BLOB) return class_to_blob(session, a, bb, class_only);
  if (is_bfile(a) && is_bfile(bb)) return 1;
  // A BFILE otherwise converts just to an empty string type, which exists in compatible mode 2
  // alone.
  if (is_bfile(a)) return ntype_is_empty_str(session, bb);
  if (is_bfile(bb)) return 0;
  if (is_char(ac) && (bc == NTYPE_CLASS || is_class_blob(bb))) return 1;
  if (is_char(bc)) {
    if (ac == NTYPE_CLASS || ac == NTYPE_TEXT || ac == NTYPE_BLOB) return 1;
  } else if (ac == NTYPE_CLASS || bc == NTYPE_CLASS) {
    // String partners of a CLASS have already returned 1, so no CLASS passes this point.
    return 0;
  }
  if (is_char(ac) && bc == NTYPE_TEXT) return 1;
  if ((bc == NTYPE_BINARY || bc == NTYPE_VARBINARY) && ac == NTYPE_BLOB)
    return b(!is_class_blob(a));
  if ((bc == NTYPE_BOOLEAN || bc == NTYPE_BIT) && ntype_is_interval(ac)) return 0;
  auto composite = [](udint2 c) {
    return c == NTYPE_ARR || c == NTYPE_RECORD || c == NTYPE_SARR || c == NTYPE_NONE;
  };
  if (composite(ac) || composite(bc)) return 0;
  if (ac == NTYPE_BLOB && bc == NTYPE_BLOB) {
    // A class-typed target needs a source with the same class id, and collections also need
    // matching descriptions. Superclasses are not considered between two BLOBs.
    if (is_class_blob(bb)) {
      if (!is_class_blob(a) || a->cls_id != bb->cls_id) return 0;
      if (bb->cls_id != NTYPE_CLS_COLLECTION) return 1;
      if (a->desc == nullptr || bb->desc == nullptr) return 0;
      return ntype_cltn_is_same(session, cls_of(bb), cls_of(a));
    }
    if (is_class_blob(a)) return 0;
  }
  if (is_json_any(bb)) return ntype_can_cast_json(a);
  if (is_json_any(a)) return ntype_can_cast_json(bb);
  // Codes without a row or column (41, 52, 101, 120 ...) convert to nothing.
  if (ac > 28 || bc > 28) return 0;
  const sdint4 cell = ntype_cast_map[ac][bc];
  return implicit ? b(cell == 1) : b(cell != 0);
}

sdint4 ntype_check_cast(void *session, const ntype *a, const ntype *bb, sdint4 implicit) {
  return ntype_check_cast_ex(session, a, bb, implicit, 0);
}

sdint4 ntype_get_cpt_value_low(udint2 x, udint2 y, sdint4 table) {
  if (y == NTYPE_NULL || (x == NTYPE_PL120 && y == NTYPE_PL120)) return 0;
  // Code 29 is a valid row here, unlike in the cast check, which stops at 28.
  if (x > 29 || y > 29) return NTYPE_CPT_NONE;
  return table == 'i' ? ntype_cpt_map[x][y] : ntype_cpt_map2[x][y];
}

sdint4 ntype_get_cpt_value(void *session, const ntype *a, const ntype *bb, sdint4 table) {
  // Neither a BLOB (JSON, vector) nor a VARCHAR (BFILE): the codes decide.
  if (a->type != NTYPE_BLOB && bb->type != NTYPE_BLOB && a->type != NTYPE_VARCHAR &&
      bb->type != NTYPE_VARCHAR)
    return ntype_get_cpt_value_low(a->type, bb->type, table);
  if (is_bfile(a)) {
    if (is_bfile(bb)) return 0;
    // BFILE to NULL falls through and gets 0 from the code lookup.
    if (bb->type != NTYPE_NULL) return NTYPE_CPT_NONE;
  } else if (is_bfile(bb)) {
    return NTYPE_CPT_NONE;
  } else {
    if (is_json_any(bb)) {
      if (is_json_any(a)) return ntype_is_same(session, bb, a) ? 0 : 1000000;
      if (ntype_can_cast_json(a)) return 1000000;
    }
    // Two vectors give 0 whatever their dimensions.
    if (is_vector(bb) && is_vector(a)) return 0;
    if (is_vector(a) || is_vector(bb)) {
      if (ntype_can_cast_vector(bb, a)) return 1000000;
      auto plain_blob = [](const ntype *t) { return t->type == NTYPE_BLOB && !is_vector(t); };
      if (plain_blob(a) || plain_blob(bb)) return NTYPE_CPT_NONE;
    }
  }
  return ntype_get_cpt_value_low(a->type, bb->type, table);
}

// Edits the shared maps in place. Cells set to NTYPE_CPT_NONE or 0 are not restored by a later
// call under different settings.
void ntype_priority_adjust(void *session) {
  const bool to_lob = ini_get_value2(session, INI_BINARY_TO_LOB_FLAG) != 0;
  const sdint4 text = to_lob ? 10000000 : 1000000, blob = to_lob ? 1000000 : 10000000;
  ntype_cpt_map[19][17] = ntype_cpt_map[19][18] = text;
  ntype_cpt_map[12][17] = ntype_cpt_map[12][18] = blob;

  if (ini_get_value2(session, INI_DEC_BIN_CVT_MODE) == 0) {
    const int bin_dec[6][2] = {{17, 9}, {17, 24}, {17, 25}, {18, 9}, {18, 24}, {18, 25}};
    // All three maps are changed together, so that the conversion value, the cast check and the
    // case type agree on refusing binary to decimal.
    for (const auto &c : bin_dec) {
      ntype_cpt_map[c[0]][c[1]] = NTYPE_CPT_NONE;
      ntype_cast_map[c[0]][c[1]] = 0;
      dtype_case_map[c[0]][c[1]] = NTYPE_NULL;
    }
    dtype_case_map[9][17] = NTYPE_NULL;
  }

  const sdint4 mode = ini_get_value2(session, INI_COMPATIBLE_MODE);
  // Affects the conversion values alone; ntype_cast_map is untouched, so ntype_check_cast answers
  // as before.
  if (mode == 4) {
    for (int c : {5, 6, 7, 8, 9, 10, 11, 24, 25})
      ntype_cpt_map[17][c] = ntype_cpt_map[18][c] = NTYPE_CPT_NONE;
  }

  if (ini_get_value2(session, INI_CASE_TYPE_MODE) == 0) {
    for (int c : {0, 1, 2}) dtype_case_map[19][c] = dtype_case_map[c][19] = NTYPE_VARCHAR;
  }

  // The copy must follow the edits above so that the second map inherits them, and precede the
  // mode 2 edits, which are meant for the second map alone.
  std::memcpy(ntype_cpt_map2, ntype_cpt_map, sizeof ntype_cpt_map2);
  if (mode == 2) {
    const int lob_cells[12][2] = {{19, 12}, {19, 17}, {19, 18}, {12, 19}, {12, 0}, {12, 1},
                                  {12, 2},  {17, 19}, {18, 19}, {0, 12},  {1, 12}, {2, 12}};
    for (const auto &c : lob_cells) ntype_cpt_map2[c[0]][c[1]] = NTYPE_CPT_NONE;
  }
}

sdint4 ntype_cast_is_equ(const ntype *a, const ntype *bb) {
  if (!is_char(bb->type)) return 0;
  const udint2 c = a->type;
  // Length counts for string sources alone: len 10 to len 5 gives 1, len 5 to len 10 gives 0, and
  // a DEC gives 1 at any length.
  return b(c == NTYPE_DEC || c == NTYPE_DOUBLE || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64 ||
           (is_char(c) && a->len >= bb->len));
}

sdint4 ntype_need_cast_char_for_assign(const ntype *t, const ntype *s) {
  // A VARCHAR source needs the cast even at equal length; between codes 0 and 1 just the length
  // decides.
  return b(t->type <= NTYPE_VARCHAR2 && (s->type > NTYPE_VARCHAR2 || s->len != t->len));
}

}  // extern "C"
