// Exported calls of the library and its environments.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

// Start-up and shut-down open and close the trace themselves and take no
// handle: they write no block.
extern "C" ZQL_EXPORT sdint4 zql_init(void) { return zql_init_inner(); }
extern "C" ZQL_EXPORT void zql_deinit(void) { zql_deinit_inner(); }

extern "C" ZQL_EXPORT DPRETURN zql_alloc_env(dhenv **env_out) {
  // An environment has no parent, so there is no handle to check or to hold a diagnostic. A
  // failure can reach the caller only through the return code.
  return call("zql_alloc_env", no_handle(), out_handle("dhenv*", (void *const *)env_out)).run([&] {
    return zql_alloc_env_inner(env_out);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_free_env(dhenv *env) {
  // env arrives by value, so the caller's own variable still holds the old address after a
  // successful free and must not be used again.
  return call("zql_free_env", on_env(env), ptr("dhenv", env)).run([&] {
    return zql_free_env_inner(env);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 len) {
  // The attribute value is carried in the pointer itself, so (dpointer)3 is listed as 3. The cast
  // goes through intptr_t first, which holds a pointer in full, and then to the width num is
  // given.
  return call("zql_set_env_attr", on_env(env), ptr("dhenv", env), num("sdint4", attr),
              num("dpointer", (sdint8)(intptr_t)val), num("sdint4", len))
      .run([&] { return zql_set_env_attr_inner(env, attr, val, len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_env_attr(dhenv *env, sdint4 attr, dpointer val,
                                                sdint4 buf_len, sdint4 *len_out) {
  // Unlike in zql_set_env_attr, val is an address here, and it is listed as a pointer to a 4-byte
  // number. Using the setter's cast would list the address of the buffer instead of the attribute.
  return call("zql_get_env_attr", on_env(env), ptr("dhenv", env), num("sdint4", attr),
              out_num("dpointer", (const sdint4 *)val), num("sdint4", buf_len),
              out_num("sdint4*", len_out))
      .run([&] { return zql_get_env_attr_inner(env, attr, val, buf_len, len_out); });
}
