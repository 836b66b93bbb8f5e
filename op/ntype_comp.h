// String components of a composite value's data area (an array of 8-byte
// slots laid out by ntype_get_obj_off): clearing and initialising them.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

struct rt_memobj;

// Clears every string component of data that is not NULL; data null: nothing.
ZQL_EXPORT void ntype_static_comp_clear_data(void *session, struct rt_memobj *memobj,
                                             const ntype *t, void *data);
// Clears the string values at the count slot offsets, each with its own
// memory object when it has one, else memobj; data null: nothing.
ZQL_EXPORT void ntype_static_comp_clear_data_2(void *session, struct rt_memobj *memobj,
                                               udint4 count, const udint4 *slots, void *data);
// Makes the string values at the count slot offsets empty NULL values whose
// memory object is memobj when set_memobj is nonzero, else none (x unread).
ZQL_EXPORT void ntype_static_comp_init_data(void *x, struct rt_memobj *memobj, udint4 count,
                                            const udint4 *slots, void *data, sdint4 set_memobj);

ZQL_C_END
