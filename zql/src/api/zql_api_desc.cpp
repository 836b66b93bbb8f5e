// Exported calls of descriptors: their fields.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

// A number set travels in value itself, so value shows as a pointer.
extern "C" ZQL_EXPORT DPRETURN zql_set_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                  dpointer value, sdint4 buf_len) {
  return call("zql_set_desc_field", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), code("sdint2", field_id, zql_trc_get_desc_field_id),
              ptr("dpointer", value), num("sdint4", buf_len))
      .run([&] { return zql_set_desc_field_inner(desc, rec_num, field_id, value, buf_len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                  dpointer value, sdint4 buf_len,
                                                  sdint4 *string_length) {
  return call("zql_get_desc_field", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), code("sdint2", field_id, zql_trc_get_desc_field_id),
              ptr("dpointer", value), num("sdint4", buf_len), out_num("sdint4*", string_length))
      .run([&] {
        return zql_get_desc_field_inner(desc, rec_num, field_id, value, buf_len, string_length);
      });
}
