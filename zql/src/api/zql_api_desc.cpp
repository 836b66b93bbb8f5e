// Exported calls of descriptors: their fields, whole records and
// descriptor copies.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

// A number set travels in value itself, so value shows as a pointer.
extern "C" ZQL_EXPORT DPRETURN zql_set_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                  dpointer value, sdint4 buf_len) {
  // The descriptor is passed twice: on_kind makes it the handle the call is checked against, and
  // ptr makes it an entry in the traced argument list. Following value here would be wrong: a
  // caller that sets a count of 5 passes the pointer value 5, which is no readable address.
  return call("zql_set_desc_field", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), code("sdint2", field_id, zql_trc_get_desc_field_id),
              ptr("dpointer", value), num("sdint4", buf_len))
      .run([&] { return zql_set_desc_field_inner(desc, rec_num, field_id, value, buf_len); });
}

// The counterpart of zql_set_desc_field, but here value is the address of the caller's buffer and
// string_length is a second output.
extern "C" ZQL_EXPORT DPRETURN zql_get_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                  dpointer value, sdint4 buf_len,
                                                  sdint4 *string_length) {
  // field_id decides what kind of data lands in value, and this call has no table of field types,
  // so value is listed as a bare address. string_length has one fixed type and can be listed as a
  // number.
  return call("zql_get_desc_field", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), code("sdint2", field_id, zql_trc_get_desc_field_id),
              ptr("dpointer", value), num("sdint4", buf_len), out_num("sdint4*", string_length))
      .run([&] {
        return zql_get_desc_field_inner(desc, rec_num, field_id, value, buf_len, string_length);
      });
}

// Sets several fields of one record in a single call. The last three pointers are listed as
// addresses because they are inputs to the record, and what they point to need not hold a result
// yet.
extern "C" ZQL_EXPORT DPRETURN zql_set_desc_rec(dhdesc *desc, udint2 rec_num, sdint2 type,
                                                sdint2 sub_type, slength length, sdint2 precision,
                                                sdint2 scale, dpointer data,
                                                slength *string_length_ptr,
                                                slength *indicator_ptr) {
  // The type names are plain strings that the compiler does not compare with the signature. When a
  // parameter changes, its string, its helper and its place in this list must be changed by hand.
  return call("zql_set_desc_rec", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), num("sdint2", type), num("sdint2", sub_type),
              num("slength", length), num("sdint2", precision), num("sdint2", scale),
              ptr("dpointer", data), ptr("slength*", string_length_ptr),
              ptr("slength*", indicator_ptr))
      .run([&] {
        return zql_set_desc_rec_inner(desc, rec_num, type, sub_type, length, precision, scale, data,
                                      string_length_ptr, indicator_ptr);
      });
}

// An application record leaves nullable as it was.
extern "C" ZQL_EXPORT DPRETURN zql_get_desc_rec(dhdesc *desc, udint2 rec_num, sdbyte *name,
                                                sdint2 buf_len, sdint2 *name_len, sdint2 *type,
                                                sdint2 *sub_type, slength *length,
                                                sdint2 *precision, sdint2 *scale,
                                                sdint2 *nullable) {
  // out_text gets name_len as a pointer, not a value, because the length is known only after the
  // body has run. nullable is listed as an address, since reading it after a call on an
  // application record would show whatever the caller had there before.
  return call("zql_get_desc_rec", on_kind(H_DESC, desc, CLEAR), ptr("dhdesc", desc),
              num("udint2", rec_num), out_text("sdbyte*", name, buf_len, name_len),
              num("sdint2", buf_len), out_num("sdint2*", name_len), out_num("sdint2*", type),
              out_num("sdint2*", sub_type), out_num("slength*", length),
              out_num("sdint2*", precision), out_num("sdint2*", scale), ptr("sdint2*", nullable))
      .run([&] {
        // Five of these outputs are sdint2 pointers, so exchanging two of them, such as precision
        // and scale, still compiles. The order must follow the inner function's parameters.
        return zql_get_desc_rec_inner(desc, rec_num, name, buf_len, name_len, type, sub_type,
                                      length, precision, scale, nullable);
      });
}

// The target's diagnostics are cleared and receive the failure, once the
// source is known to be a descriptor too.
extern "C" ZQL_EXPORT DPRETURN zql_copy_desc(dhdesc *source, dhdesc *target) {
  // The second parameter, not the first, is the checked handle. KEEP leaves the clearing to
  // zql_copy_desc_inner, because clearing at entry would wipe the target's records even when
  // source turns out not to be a descriptor.
  return call("zql_copy_desc", on_kind(H_DESC, target, KEEP), ptr("dhdesc", source),
              ptr("dhdesc", target))
      .run([&] { return zql_copy_desc_inner(source, target); });
}
