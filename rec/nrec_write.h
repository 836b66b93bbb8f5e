// Writing tuples as record images and inner records (layout: nrec.h).
#pragma once

#include "base/kx_base.h"
#include "rec/tuple4.h"
#include "rec/tuple4_fill.h"

ZQL_C_BEGIN

// Bytes of the main, app and object-table parts the writer would build;
// *code 0.
ZQL_EXPORT udint4 tuple4_get_data_size_for_nrec(const tuple4 *tp, const rec_desc *desc,
                                                sdint4 *code);
// The whole image: data + 2 + ceil(n_main_flds / 4) + trailer. A cluster
// record's dropped default app values are counted, so the image may be
// shorter.
ZQL_EXPORT udint4 tuple4_get_size_for_nrec(const tuple4 *tp, const rec_desc *desc, sdint4 *code);

// The image at buf (tuple4_get_size_for_nrec bytes), or null with the code
// pushed ("tuple4_convert_to_nrec") and in *code: -2665 when it reaches
// max_rec_len, -6148 when encryption fails, -503, the field writers' codes.
ZQL_EXPORT udbyte *tuple4_convert_to_nrec(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                          const rec_desc *desc, udbyte *buf, sdint4 *code);
// One main column at *cursor (its code set in buf's bitmap); 0 or a code.
sdint4 tuple4_write_data_to_nrec(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                 const rec_desc *desc, udbyte *buf, udbyte **cursor, udint2 pos);
// Fill-info item `item` as the main column at its column's record
// position, with code 0 (3 for NULL): its manual value (not encrypted),
// else its stored form, else its value. 0 or a code (pushed,
// "tuple4_write_data_to_nrec_low"; -6803 for a pseudo-column).
sdint4 tuple4_fillinfo_write_data_to_nrec(rt_env *env, rt_memobj *memobj, const tuple4_fillinfo *fi,
                                          udint2 item, const rec_desc *desc, udbyte *buf,
                                          udbyte **cursor);
// One app entry (position pos) at *cursor; 0 or a code (pushed,
// "tuple4_write_app_data_to_nrec").
sdint4 tuple4_write_app_data_to_nrec(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                     const rec_desc *desc, udbyte *buf, udbyte **cursor,
                                     udint2 pos);
// App entries first .. end - 1; -2665 (pushed,
// "tuple4_convert_app_data_to_nrec") when the bytes from start reach
// max_rec_len after an entry.
sdint4 tuple4_convert_app_data_to_nrec(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                       const rec_desc *desc, udbyte *buf, const udbyte *start,
                                       udbyte **cursor, udint2 first, udint2 end);
// The bytes one variable-width main column adds for value v (manual 1: a
// manual value, its own length); 0 for NULL.
udint4 tuple4_get_napp_unfixed_data_size_for_nrec_ex(void *unused, const rec_fld_desc *col,
                                                     const dop_data *v, sdint4 manual);
// Items start .. count - 1 of a fill info, as the fill-info size takes them.
typedef struct tuple4_fill_items {
  udint2 start;
  udint2 count;
} tuple4_fill_items;
// The variable-width main-column bytes those items add to an image (each
// its manual value, else its stored form, else its value; NULL adds
// nothing); pseudo-columns and fixed-width columns add nothing here.
udint4 tuple4_fillinfo_get_unfixed_size_for_nrec(const tuple4_fillinfo *fi,
                                                 const tuple4_fill_items *items,
                                                 const rec_desc *desc);
// Upper bound of the inner record the key columns of a stored image give:
// 24 without keys, else 24 + ceil(k / 4) and per key its width (fixed
// offset) or 2 + the larger of its stored and decoded lengths (2 for
// NULL). 0 for an image the locators find damaged.
udint4 tuple4_inner_rec_len_by_nrec(rt_env *env, const udbyte *rec, const rec_desc *desc);
// Step 2 of app-column trimming (cluster records): 0 or a code.
sdint4 tuple4_adjust_last_nnull_app_data_pos(rt_env *env, const tuple4 *tp, const rec_desc *desc,
                                             udint2 *end);

// The inner record of the key columns at buf, or null with the failing
// column's code pushed and in *code (the process goes on).
ZQL_EXPORT udbyte *tuple4_convert_to_inner_nrec(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                                                const rec_desc *desc, udbyte *buf, sdint4 *code);

ZQL_C_END
