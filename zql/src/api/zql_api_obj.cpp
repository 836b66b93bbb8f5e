// Exported calls of object descriptors and objects.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/obj/zql_obj.h"

using namespace zql_api;

namespace {

// The inner forms check the handles themselves: a nested object is
// refused as invalid by the calls that change an object.
target inner_checks() { return no_handle(); }

}  // namespace

// The wrapper does no work of its own: call() takes the traced name, the handle check and the
// arguments, and run() takes the body, whose return code goes back to the caller unchanged. The
// type names such as "udbyte*" are plain strings that the compiler does not compare with the
// parameters, so a changed parameter type needs its label changed by hand.
extern "C" ZQL_EXPORT DPRETURN zql_desc_obj(dhcon *con, const udbyte *schema, const udbyte *name,
                                            dhobjdesc **obj_desc) {
  return call("zql_desc_obj", inner_checks(), ptr("dhcon", con), text("udbyte*", schema, -3),
              text("udbyte*", name, -3), out_handle("dhobjdesc**", (void *const *)obj_desc))
      .run([&] { return zql_desc_obj_inner(con, schema, name, obj_desc); });
}

// Because the traced name is shared with zql_desc_obj, a trace line of this call is told apart by
// its third text argument, qual, which stands between schema and name.
extern "C" ZQL_EXPORT DPRETURN zql_desc_obj2(dhcon *con, const udbyte *schema, const udbyte *qual,
                                             const udbyte *name, dhobjdesc **obj_desc) {
  // Traced under the name of the two-part form.
  return call("zql_desc_obj", inner_checks(), ptr("dhcon", con), text("udbyte*", schema, -3),
              text("udbyte*", qual, -3), text("udbyte*", name, -3),
              out_handle("dhobjdesc**", (void *const *)obj_desc))
      .run([&] { return zql_desc_obj2_inner(con, schema, qual, name, obj_desc); });
}

extern "C" ZQL_EXPORT DPRETURN zql_free_obj_desc(dhobjdesc *obj_desc) {
  // The descriptor is handed over as a bare pointer before the body frees it, so nothing here
  // reads through it afterwards.
  return call("zql_free_obj_desc", inner_checks(), ptr("dhobjdesc", obj_desc)).run([&] {
    return zql_free_obj_desc_inner(obj_desc);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_obj_desc_attr(dhobjdesc *obj_desc, udint4 fld_no,
                                                     udint2 attr_id, dpointer buf, udint4 buf_len,
                                                     slength *len) {
  return call("zql_get_obj_desc_attr", inner_checks(), ptr("dhobjdesc", obj_desc),
              num("udint4", fld_no), num("udint2", attr_id), ptr("dpointer", buf),
              num("udint4", buf_len), out_num("slength*", len))
      .run([&] {
        // The inner function reports lengths as sdint8 while the caller's variable is an slength,
        // so the result passes through a local and is converted. Handing len over with a cast
        // would write 8 bytes even where slength is narrower.
        sdint8 n = 0;
        // A null len is passed on as a null length pointer, so the inner function can tell that no
        // length was asked for.
        sdint4 rc = zql_get_obj_desc_attr_inner(obj_desc, fld_no, attr_id, buf, buf_len,
                                                len ? &n : nullptr);
        // The caller's length changes on success alone. If it held 7 and the call fails, it still
        // holds 7; if the call succeeds without setting n, it becomes 0.
        if (len && DSQL_SUCCEEDED(rc)) *len = (slength)n;
        return rc;
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_alloc_obj(dhcon *con, dhobj **obj) {
  // The new handle is traced through the address of the caller's slot, since the slot has no
  // meaningful value until the body has run.
  return call("zql_alloc_obj", inner_checks(), ptr("dhcon", con),
              out_handle("dhobj**", (void *const *)obj))
      .run([&] { return zql_alloc_obj_inner(con, obj); });
}

extern "C" ZQL_EXPORT DPRETURN zql_free_obj(dhobj *obj) {
  return call("zql_free_obj", inner_checks(), ptr("dhobj", obj)).run([&] {
    return zql_free_obj_inner(obj);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_bind_obj_desc(dhobj *obj, dhobjdesc *obj_desc) {
  return call("zql_bind_obj_desc", inner_checks(), ptr("dhobj", obj), ptr("dhobjdesc", obj_desc))
      .run([&] { return zql_bind_obj_desc_inner(obj, obj_desc); });
}

extern "C" ZQL_EXPORT DPRETURN zql_unbind_obj_desc(dhobj *obj) {
  return call("zql_unbind_obj_desc", inner_checks(), ptr("dhobj", obj)).run([&] {
    return zql_unbind_obj_desc_inner(obj);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type,
                                               dpointer val, slength val_len) {
  // The C type is unsigned here but signed in the statement calls. The 16 bits are the same, yet a
  // negative code arrives as 65536 plus its value, for example -2 as 65534.
  return call("zql_set_obj_val", inner_checks(), ptr("dhobj", obj), num("udint4", fld_no),
              code("udint2", c_type, zql_trc_get_c_type), ptr("dpointer", val),
              num("slength", val_len))
      .run([&] { return zql_set_obj_val_inner(obj, fld_no, c_type, val, val_len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_indtab_node(dhobj *obj, udint2 key_c_type, dpointer key,
                                                   slength key_len, udint2 val_c_type, dpointer val,
                                                   slength val_len) {
  // Key and value each carry their own C type, pointer and length. The two triples have the same
  // parameter types, so the compiler would accept them swapped; the key must stay first here and
  // in the inner call.
  return call("zql_set_indtab_node", inner_checks(), ptr("dhobj", obj),
              code("udint2", key_c_type, zql_trc_get_c_type), ptr("dpointer", key),
              num("slength", key_len), code("udint2", val_c_type, zql_trc_get_c_type),
              ptr("dpointer", val), num("slength", val_len))
      .run([&] {
        return zql_set_indtab_node_inner(obj, key_c_type, key, key_len, val_c_type, val, val_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type,
                                               dpointer buf, udint4 buf_len, slength *len) {
  return call("zql_get_obj_val", inner_checks(), ptr("dhobj", obj), num("udint4", fld_no),
              code("udint2", c_type, zql_trc_get_c_type), ptr("dpointer", buf),
              num("udint4", buf_len), out_num("slength*", len))
      .run([&] {
        sdint8 n = 0;
        sdint4 rc = zql_get_obj_val_inner(obj, fld_no, c_type, buf, buf_len, len ? &n : nullptr);
        // As in zql_get_obj_desc_attr, a failed call leaves the caller's length as it was, so it
        // must not be read without checking the return code.
        if (len && DSQL_SUCCEEDED(rc)) *len = (slength)n;
        return rc;
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_obj_attr(dhobj *obj, udint4 fld_no, udint2 attr_id,
                                                dpointer buf, udint4 buf_len, slength *len) {
  return call("zql_get_obj_attr", inner_checks(), ptr("dhobj", obj), num("udint4", fld_no),
              num("udint2", attr_id), ptr("dpointer", buf), num("udint4", buf_len),
              out_num("slength*", len))
      .run([&] {
        // Starting from 0 keeps an uninitialised value from reaching the caller when the inner
        // function succeeds without setting a length.
        sdint8 n = 0;
        sdint4 rc = zql_get_obj_attr_inner(obj, fld_no, attr_id, buf, buf_len, len ? &n : nullptr);
        if (len && DSQL_SUCCEEDED(rc)) *len = (slength)n;
        return rc;
      });
}
