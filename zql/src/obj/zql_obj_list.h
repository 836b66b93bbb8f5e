// The connection's part of the object layer: its objects and object
// descriptors, guarded by the connection's pool_mutex.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhobj;
struct dhobjdesc;

typedef struct con_obj_lists {
  udint4 n_obj;
  struct dhobj *obj_first, *obj_last;
  udint4 n_desc;
  struct dhobjdesc *desc_first, *desc_last;
} con_obj_lists;

ZQL_C_END
