// zql_alloc_handle and zql_free_handle: the handle type picks the record.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

namespace {

// The handle a new one of type is made in: none for an environment, the
// environment for a connection, the connection for every other kind.
target parent_of(sdint2 type, dhandle in) {
  // This switch must agree with alloc_by_type, which casts in to the type chosen here without
  // looking at it again. A new handle type needs a case in both.
  switch (type) {
    case DSQL_HANDLE_ENV:
      return no_handle();
    case DSQL_HANDLE_DBC:
      return on_kind(H_ENV, in, CLEAR);
    case DSQL_HANDLE_STMT:
    case DSQL_HANDLE_DESC:
    case DSQL_HANDLE_LOB_LOCATOR:
    case DSQL_HANDLE_OBJECT:
    case DSQL_HANDLE_OBJDESC:
    case DSQL_HANDLE_BFILE:
      return on_kind(H_CON, in, CLEAR);
    default:
      // A type outside the list says nothing about what in points to, so KEEP is used and no
      // diagnostics are cleared through that pointer.
      return on_kind(H_BAD, in, KEEP);
  }
}

// Relies on in having been checked against parent_of first, as the casts verify nothing. For an
// environment, in is ignored.
sdint4 alloc_by_type(sdint2 type, dhandle in, dhandle *out) {
  switch (type) {
    case DSQL_HANDLE_ENV:
      return zql_alloc_env_inner((dhenv **)out);
    case DSQL_HANDLE_DBC:
      return zql_alloc_con_inner((dhenv *)in, (dhcon **)out);
    case DSQL_HANDLE_STMT:
      return zql_alloc_stmt_inner((dhcon *)in, (dhstmt **)out);
    case DSQL_HANDLE_DESC:
      // An explicit descriptor of the connection.
      if (out == nullptr) {
        // out is tested before the line that sets it to null, which would otherwise write through
        // a null pointer. The error is recorded on the connection, because no new handle exists
        // that could hold it.
        zql_handle_diag(in, EC_ZQL_INVALID_NULL_PTR);
        return DSQL_ERROR;
      }
      *out = nullptr;
      // The caller's handle was set to null just before, so a stale address from an earlier use
      // does not survive if the allocation fails without writing to out.
      return zql_alloc_desc_shell((dhcon *)in, (dhdesc **)out);
    case DSQL_HANDLE_LOB_LOCATOR:
    case DSQL_HANDLE_BFILE:
      if (out == nullptr) {
        zql_handle_diag(in, EC_ZQL_INVALID_NULL_PTR);
        return DSQL_ERROR;
      }
      *out = nullptr;
      // Locators and bfiles share the null test and the reset of out and part only here, where
      // type selects the allocator.
      return type == DSQL_HANDLE_BFILE ? zql_alloc_bfile((dhcon *)in, (dhbfile **)out)
                                       : zql_alloc_lob((dhcon *)in, (dhloblctr **)out);
    case DSQL_HANDLE_OBJECT:
      return zql_alloc_obj_inner((dhcon *)in, (dhobj **)out);
    default:
      // Children of a connection whose records come with their layers.
      if (out) *out = nullptr;
      // With out null the caller gets the null pointer error, whatever the type; the other code is
      // used only when there was a place to return a handle.
      zql_handle_diag(in, out == nullptr ? EC_ZQL_INVALID_NULL_PTR : EC_ZQL_NOT_IMPLEMENTED);
      return DSQL_ERROR;
  }
}

// Explicit descriptors, locators, bfiles and objects are records of their
// connection.
target freed(sdint2 type, dhandle h) {
  // Statements are matched as H_STMT_ANY, so one that has become unusable can still be freed.
  // Environments and connections are cleared on entry; the other kinds keep their records, as the
  // record itself is about to go.
  switch (type) {
    case DSQL_HANDLE_ENV:
      return on_kind(H_ENV, h, CLEAR);
    case DSQL_HANDLE_DBC:
      return on_kind(H_CON, h, CLEAR);
    case DSQL_HANDLE_STMT:
      return on_kind(H_STMT_ANY, h, KEEP);
    case DSQL_HANDLE_DESC:
      return on_kind(H_DESC, h, KEEP);
    case DSQL_HANDLE_LOB_LOCATOR:
      return on_kind(H_LOB, h, KEEP);
    case DSQL_HANDLE_BFILE:
      return on_kind(H_BFILE, h, KEEP);
    case DSQL_HANDLE_OBJECT:
      return on_kind(H_OBJ, h, KEEP);
    default:
      return on_kind(H_BAD, h, KEEP);
  }
}

// Each case casts h to the type that freed() chose for the same handle type, so the two switches
// have to stay in step.
sdint4 free_by_type(sdint2 type, dhandle h) {
  switch (type) {
    case DSQL_HANDLE_ENV:
      return zql_free_env_inner((dhenv *)h);
    case DSQL_HANDLE_DBC:
      return zql_free_con_inner((dhcon *)h);
    case DSQL_HANDLE_DESC:
      return zql_free_desc_inner((dhdesc *)h);
    case DSQL_HANDLE_LOB_LOCATOR:
      return zql_free_lob_inner((dhloblctr *)h);
    case DSQL_HANDLE_BFILE:
      return zql_free_bfile_inner((dhbfile *)h);
    case DSQL_HANDLE_OBJECT:
      return zql_free_obj_inner((dhobj *)h);
    default:
      // DSQL_HANDLE_STMT has no case of its own and arrives here. This depends on freed() giving
      // H_BAD for unknown types, so that they are turned away before this body runs; otherwise any
      // pointer would be freed as a statement.
      return zql_free_stmt_inner((dhstmt *)h, 1);
  }
}

}  // namespace

extern "C" ZQL_EXPORT DPRETURN zql_alloc_handle(sdint2 type, dhandle in, dhandle *out) {
  // The target is built from in, the parent, and never from the handle being made. That one
  // appears only as the output, listed through its address because it is filled later.
  return call("zql_alloc_handle", parent_of(type, in),
              code("sdint2", type, zql_trc_get_handle_type), ptr("dhandle", in),
              out_handle("dhandle*", out))
      .run([&] { return alloc_by_type(type, in, out); });
}

extern "C" ZQL_EXPORT DPRETURN zql_free_handle(sdint2 type, dhandle h) {
  // h is passed by value, so the caller's variable is not reset and must not be used after a
  // successful free.
  return call("zql_free_handle", freed(type, h), code("sdint2", type, zql_trc_get_handle_type),
              ptr("dhandle", h))
      .run([&] { return free_by_type(type, h); });
}
