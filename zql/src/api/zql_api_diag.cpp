// Exported readers of the diagnostics of any handle. They keep the records
// they read, and an unusable statement's records can still be read.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

namespace {

// Builds the target for both readers below from the caller's handle type. It uses KEEP for each
// kind, as clearing on entry would erase the very records the call is about to read.
target read_of(sdint2 type, dhandle h) {
  hkind k = kind_of_type(type);
  // Only the statement kind is widened, to H_STMT_ANY; the other kinds go through as kind_of_type
  // gave them.
  return on_kind(k == H_STMT ? H_STMT_ANY : k, h, KEEP);
}

// A field's value: text, a 4- or 8-byte number, or bytes (the rowid).
arg field_out(sdint2 id, dpointer info, slength buf_len, const slength *info_len) {
  // Only id is examined. info is cast but not read here, because the body has not yet filled it
  // when the arguments are built.
  switch (id) {
    case RAZA_DIAG_PRINT_INFO:
    case RAZA_DIAG_EXPLAIN:
    case RAZA_DIAG_SERVER_STAT:
    case RAZA_DIAG_MESSAGE_TEXT:
    case RAZA_DIAG_DETAIL:
      return out_text("dpointer", info, buf_len, info_len);
    case RAZA_DIAG_DYNAMIC_FUNCTION_CODE:
    case RAZA_DIAG_NUMBER:
    case RAZA_DIAG_EXECID:
    case RAZA_DIAG_ERROR_CODE:
      // The width must match what the field holds: viewing a 4-byte number such as
      // RAZA_DIAG_NUMBER through an sdint8 pointer would take in four bytes that do not belong to
      // it.
      return out_num("dpointer", (const sdint4 *)info);
    case RAZA_DIAG_ROW_COUNT:
    case RAZA_DIAG_COLUMN_NUMBER:
    case RAZA_DIAG_ROW_NUMBER:
      return out_num("dpointer", (const sdint8 *)info);
    default:
      // A field without a case above is listed by address, so an id that is not known here is
      // never read with a guessed type or length.
      return ptr("dpointer", info);
  }
}

}  // namespace

extern "C" ZQL_EXPORT DPRETURN zql_get_diag_rec(sdint2 type, dhandle h, sdint2 rec_num,
                                                sdint4 *err_code, sdbyte *err_msg, sdint2 buf_sz,
                                                sdint2 *msg_len) {
  // buf_sz and msg_len appear twice, once to bound the message text and once as arguments in their
  // own right.
  return call("zql_get_diag_rec", read_of(type, h), code("sdint2", type, zql_trc_get_handle_type),
              ptr("dhandle", h), num("sdint2", rec_num), out_num("sdint4*", err_code),
              out_text("sdbyte*", err_msg, buf_sz, msg_len), num("sdint2", buf_sz),
              out_num("sdint2*", msg_len))
      .run([&] {
        return zql_get_diag_rec_inner(type, h, rec_num, err_code, err_msg, buf_sz, msg_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_diag_field(sdint2 type, dhandle h, sdint2 rec_num,
                                                  sdint2 diag_id, dpointer diag_info,
                                                  slength buf_len, slength *info_len) {
  // The view of diag_info is chosen on each call from diag_id: RAZA_DIAG_ROW_COUNT gives an 8-byte
  // number, RAZA_DIAG_MESSAGE_TEXT gives text bounded by buf_len and info_len.
  return call("zql_get_diag_field", read_of(type, h), code("sdint2", type, zql_trc_get_handle_type),
              ptr("dhandle", h), num("sdint2", rec_num),
              code("sdint2", diag_id, zql_trc_get_diag_field_id),
              field_out(diag_id, diag_info, buf_len, info_len), num("slength", buf_len),
              out_num("slength*", info_len))
      .run([&] {
        return zql_get_diag_field_inner(type, h, rec_num, diag_id, diag_info, buf_len, info_len);
      });
}
