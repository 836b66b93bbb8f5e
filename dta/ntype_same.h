// Type sameness: whether a value moves from one typed place to another
// without a conversion. A loose test (one storage family is the same), an
// exact one (lengths and precisions too), assignment and procedure-parameter
// tests, and the recursive tests of arrays, records, cursors and
// collections. All answer 1 or 0; none allocates or pushes an error.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"
#include "dta/ntype_cls.h"

ZQL_C_BEGIN

// A field as the strict record test reads it: the plain field at the head,
// then the attributes that must be equal and the two pointers that must be
// set in both or in neither. Record descriptions compared with the _ex
// tests are built of these.
typedef struct ntype_fld_ex {
  ntype_fld fld;
  udint4 attr1, attr2;
  const void *opt1, *opt2;
  udint4 attr3, attr4, attr5;
  udint2 attr6;
  udint4 attr7;
} ntype_fld_ex;

ZQL_EXPORT sdint4 ntype_is_same(void *session, const ntype *a, const ntype *b);
sdint4 ntype_is_same_low(void *session, const ntype *a, const ntype *b, sdint4 loose);
ZQL_EXPORT sdint4 ntype_is_same_complete(void *session, const ntype *a, const ntype *b);
ZQL_EXPORT sdint4 ntype_is_same_complete_ex(void *session, const ntype *a, const ntype *b);
ZQL_EXPORT sdint4 ntype_is_same_ex(udint2 code_a, udint2 code_b);
ZQL_EXPORT sdint4 ntype_is_same_for_assign(void *session, const ntype *target, const ntype *source);
ZQL_EXPORT sdint4 ntype_is_same_for_pln_param(void *session, const ntype *target,
                                              const ntype *source);
sdint4 ntype_char_is_same(void *session, udint2 code_a, udint2 code_b);
// Both of a's code. 1: a deeper test decides; 0: *same holds the answer.
sdint4 ntype_check_if_neccessary(const ntype *a, const ntype *b, sdint4 *same);
// Field lists by position (names are not compared by the loose walk).
sdint4 ntype_fields_is_same(void *session, const ntype_rec_desc *fa, const ntype_rec_desc *fb);
sdint4 ntype_fields_is_same_ex(void *session, const ntype_rec_desc *fa, const ntype_rec_desc *fb);
sdint4 ntype_field_is_same_ex(void *session, const ntype_fld_ex *fa, const ntype_fld_ex *fb);
sdint4 ntype_csr_is_same(void *session, const ntype *a, const ntype *b);
sdint4 ntype_csr_is_same_ex(void *session, const ntype *a, const ntype *b);
sdint4 ntype_cltn_is_same(void *session, const ntype_cls_desc *ca, const ntype_cls_desc *cb);
sdint4 ntype_cltn_is_same_ex(void *session, const ntype_cls_desc *ca, const ntype_cls_desc *cb);
sdint4 ntype_is_same_complete_ex_comp(void *session, const ntype *a, const ntype *b, void *x);

ZQL_C_END
